// Stand-in: the "Data View" panel: the frame-data view of the source. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QDataViewToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QDataViewToolWidget(const QString& title, int number, QWidget* owner);

  void setDataLine(int width, int height);

signals:
  void fileLoad();
  void reflectOnScope(bool on, int line, int field);

public slots:
  void updateLineSelect(bool on, int line, int field);
};
