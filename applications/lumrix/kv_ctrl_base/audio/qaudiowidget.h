// The audio panel: the meters on black with their context menu (scale,
// loudness set-up, monitored pair, hold and reset), kept in step with the
// engine by a 500 ms poll and refreshed every 66 ms.
#pragma once

#include <QWidget>

class QAction;
class QAudioMeters;
class QLoudnessMeterConfig;
class QMenu;
class QTimer;

class QAudioWidget : public QWidget {
  Q_OBJECT
public:
  explicit QAudioWidget(QWidget* parent);
  ~QAudioWidget() override;

  void updatePairActions();
  void updateChannelCount();
  void clearMeterCache();
  void selectAudioPair(int pair);

  QAudioMeters* meters() const { return m_meters; }
  QMenu* contextMenu() const { return m_menu; }
  QMenu* selectAudioMenu() const { return m_selectMenu; }
  // The loudness set-up dialog, made at the first ask.
  QLoudnessMeterConfig* loudnessConfig();
  // The action of that text ("Peak", "EBU +9", "Audio 3/4", ...), or null.
  QAction* action(const QString& text) const;

public slots:
  void onClickedAudSource();
  void actSetPeak();
  void actSetLoudness9();
  void actSetLoudness18();
  void actSetLoudnessUS9();
  void actSetLoudnessUS18();
  void actSetHoldMax();
  void actAudPair12();
  void actAudPair34();
  void actAudPair56();
  void actAudPair78();
  void actAudPair910();
  void actAudPair1112();
  void actAudPair1314();
  void actAudPair1516();
  void actAudPair1718();
  void actAudPair1920();
  void actAudPair2122();
  void actAudPair2324();
  void actAudPair2526();
  void actAudPair2728();
  void actAudPair2930();
  void actAudPair3132();
  void actAudLoudnessM();
  void actAudLoudnessS();
  void actAudLoudnessI();
  void checkAudioSource();
  void resetLoudness();
  void onLoudnessMtrCfg();
  void onLoudnessMtrCfgAcpt();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void setLoudnessScale(QAction* chosen, int meterMode, int range);
  void checkModeOnly(QAction* chosen);
  void setWindow(int window);

  QAudioMeters* m_meters = nullptr;
  QMenu* m_menu = nullptr;
  QAction* m_peak = nullptr;
  QAction* m_ebu9 = nullptr;
  QAction* m_us9 = nullptr;
  QAction* m_ebu18 = nullptr;
  QAction* m_us18 = nullptr;
  QAction* m_integrated = nullptr;
  QAction* m_momentary = nullptr;
  QAction* m_shortTerm = nullptr;
  QAction* m_config_ = nullptr;
  QAction* m_holdMax = nullptr;
  QAction* m_reset = nullptr;
  QMenu* m_selectMenu = nullptr;
  QAction* m_pairs[16] = {};
  QTimer* m_pollTimer = nullptr;
  QTimer* m_refreshTimer = nullptr;
  QLoudnessMeterConfig* m_config = nullptr;
};
