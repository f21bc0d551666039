// Stand-in: the "Wave/Vectorscope" panel. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QWaveVectorToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QWaveVectorToolWidget(const QString& title, int number, QWidget* owner);

  void stopScope();
  void startScope();
  void clearLineSelect();
  void resetLinevalue();
  int updateAllScopes();
  void resizeVideo(int width, int height);
  void setVideoSize(QString name, int width, int height);
  void mediaSelected();
  void ensureDataShown();
  void showLayout();

signals:
  void showScope();
  void showData();
  void snapShot(int size);
  void requestFile(bool dataView, bool layout);
  void videoFlag(QString name, bool on);
  void reflectOnDataView(bool on, int line, int field);

public slots:
  void updateLineSelect(bool on, int line, int field);
};
