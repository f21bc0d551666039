// Stand-in: the "Export Media" panel. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QExportToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QExportToolWidget(const QString& title, int number, QWidget* owner);


};
