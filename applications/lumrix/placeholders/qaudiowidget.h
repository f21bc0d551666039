// Stand-in: the audio meters of the mini transport. Logs every call
// (placeholders/calllog.h).
#pragma once

#include <QWidget>

class QAudioWidget : public QWidget {
  Q_OBJECT
public:
  explicit QAudioWidget(QWidget* parent);

  void clearMeterCache();
  void updatePairActions();
  void updateChannelCount();
};
