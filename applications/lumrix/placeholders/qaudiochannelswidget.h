// Stand-in: the "Audio Routing" panel. Keeps what it is told and logs every call
// (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QAudioChannelsWidget : public QToolWidget {
  Q_OBJECT
public:
  QAudioChannelsWidget(const QString& title, int number, QWidget* owner);

  void refreshChannels();
  void applySelectedScene();

};
