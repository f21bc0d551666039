// Stand-in: the "Audio Meters" panel. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QAudioToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QAudioToolWidget(const QString& title, int number, QWidget* owner);

  void refreshSource();

};
