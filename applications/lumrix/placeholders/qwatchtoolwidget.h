// Stand-in: the "Watch Folder" panel. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QWatchToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QWatchToolWidget(const QString& title, int number, QWidget* owner);


};
