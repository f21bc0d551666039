// Stand-in: the settings panel. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QConfigToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QConfigToolWidget(const QString& title, int number, QWidget* owner);

  void updateColorSettings();
  void reloadCfgSettings(bool busy);

signals:
  void loadFile(QString file);
  void checkNDI();
};
