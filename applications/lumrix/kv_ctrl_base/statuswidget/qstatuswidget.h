// The status display inside the command bar: the timecode of the chosen
// source in large digits with the LTC and VITC lines below, the timecode
// type and source tags (the source tag opens the source menu), the play
// speed and mode lines and the media format summary, on the theme's
// background, and the audio meters with their menu (scale, loudness set-up,
// monitored pair, hold, reset) kept in step with the engine by a 500 ms
// poll. A click on the large timecode turns it into an entry; Return there
// asks the transport to go to the typed position.
#ifndef LUMRIX_QSTATUSWIDGET_H
#define LUMRIX_QSTATUSWIDGET_H

#include <QPoint>
#include <QString>
#include <QWidget>

class QAction;
class QAudioMeters;
class QLoudnessMeterConfig;
class QMaskEdit;
class QMenu;
class QPixmap;
class QStatusItem;
class QStatusLabel;
class QTimer;

class QStatusWidget : public QWidget {
  Q_OBJECT
public:
  explicit QStatusWidget(QWidget* parent);
  ~QStatusWidget() override;

  void setElementName(const char* name);
  QPoint elementPos() const { return m_elementPos; }
  int layoutX() const { return m_elementPos.x(); }
  int layoutY() const { return m_elementPos.y(); }
  void setReservedFlag(bool) {}
  void reloadTheme(bool notify);
  void applyDim();
  void setTimecodeText(const QString& text);
  void setLtcText(const QString& text);
  void setVitcText(const QString& text);
  QString timecodeText() const;
  QString ltcText() const;
  QString vitcText() const;
  void setTcTypeText(const QString& text);
  QString tcTypeText() const;
  QString tcSourceText() const;
  void setModeText(const QString& text);
  QString modeText() const;
  QString fileText() const { return QString(); }
  // The timecode type of the entry: the engine's type of source 0, or 4
  // without an engine.
  int tcType();
  int tcTypeWord() const { return m_tcType; }
  int tcSource() const { return m_tcSource; }
  void setMediaName(const QString& baseName);
  void refreshMeterChannels();
  // The audio pair the meters and the engine's monitor follow (0 = 1/2).
  void selectAudioPair(int pair);
  // Pair 1/2 chosen; the pairs the source's channel count allows offered.
  void resetAudioPairs();
  // 0 peak, 1 a "+9" loudness scale, 2 "EBU +18".
  int currentMeterScale() const;
  void selectMeterScale(int scale);
  void updateFormatSummary(bool highlight);
  void clearFormatHighlight();
  void refreshGotoEntry();
  void layoutChildren();
  // Stops the polls; the widget stays as it is painted.
  void shutdown();
  double opacity() const { return m_opacity; }
  static QPoint screenPosOf(const QWidget* widget, QPoint offset);
  static int fitTimecodeFontSize(const QWidget* label);

  // The children, for the owner's layout and for tests.
  QStatusLabel* timecodeLabel() const { return m_tcLabel; }
  QStatusLabel* ltcLabel() const { return m_ltcLabel; }
  QStatusLabel* vitcLabel() const { return m_vitcLabel; }
  QStatusItem* formatItem() const { return m_formatItem; }
  QStatusItem* typeItem() const { return m_typeItem; }
  QStatusItem* sourceItem() const { return m_sourceItem; }
  QStatusItem* speedItem() const { return m_speedItem; }
  QStatusItem* modeItem() const { return m_modeItem; }
  QStatusItem* ltcCaption() const { return m_ltcCaption; }
  QStatusItem* vitcCaption() const { return m_vitcCaption; }
  QMaskEdit* gotoEntry() const { return m_gotoEdit; }
  QMenu* tcSourceMenu() const { return m_tcSourceMenu; }
  QAudioMeters* meters() const { return m_meters; }
  QMenu* meterMenu() const { return m_meterMenu; }
  QMenu* selectAudioMenu() const { return m_selectAudioMenu; }
  QLoudnessMeterConfig* loudnessDialog() const { return m_loudnessDialog; }
  // The meter or pair action of that text ("Peak", "Audio 3/4"), or null.
  QAction* meterAction(const QString& text) const;

signals:
  void click();
  void gotoTC(unsigned long frame);
  void tcSourceChanged(QString source);
  void callReposition();
  void modeChanged(QString mode);

public slots:
  void setOpacity(double opacity);
  void updatePlayback();
  void gotoTC();
  void gotoTCChanged();
  void gotoTCCancelled();
  void onClickedTC();
  void onClickedTCType();
  void onClickedTcSource(QString source, QPoint pt);
  void onClickedAudSource();
  void onShowAudio(bool value);
  void onBriscaThemeChanged();
  void actSetTc();
  void actSetLtc();
  void actSetVitc();
  void actSetFrame();
  void actSetPeak();
  void actSetLoudness9();
  void actSetLoudnessUS9();
  void actSetLoudness18();
  void actSetLoudnessUS18();
  void resetLoudness();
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
  void onLoudnessMtrCfg();
  void onLoudnessMtrCfgAcpt();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QString labelSheet(const QWidget* label, int alpha) const;
  void chooseSource(int index, int source);
  void makeMeterActions();
  void makeMeterMenu();
  void chooseScale(QAction* chosen, int end, int meterMode);
  void chooseWindow(int window);

  int m_playModeShown = -1;
  char m_elementName[4096] = {};
  QPoint m_elementPos;
  QAction* m_sourceActions[4] = {};
  QMenu* m_tcSourceMenu = nullptr;
  double m_opacity = 1.0;
  QPixmap* m_background = nullptr;
  QMaskEdit* m_gotoEdit = nullptr;
  QStatusLabel* m_tcLabel = nullptr;
  QStatusLabel* m_ltcLabel = nullptr;
  QStatusLabel* m_vitcLabel = nullptr;
  QStatusItem* m_formatItem = nullptr;
  QStatusItem* m_typeItem = nullptr;
  QStatusItem* m_ltcCaption = nullptr;
  QStatusItem* m_vitcCaption = nullptr;
  QStatusItem* m_sourceItem = nullptr;
  QStatusItem* m_speedItem = nullptr;
  QStatusItem* m_modeItem = nullptr;
  int m_speedShown = 0;
  int m_tcType = 2;
  int m_tcSource = 4;
  QTimer* m_playbackTimer = nullptr;

  QAction* m_peak = nullptr;
  QAction* m_ebu9 = nullptr;
  QAction* m_us9 = nullptr;
  QAction* m_ebu18 = nullptr;
  QAction* m_us18 = nullptr;
  QAction* m_momentary = nullptr;
  QAction* m_shortTerm = nullptr;
  QAction* m_integrated = nullptr;
  QAction* m_config = nullptr;
  QAction* m_holdMax = nullptr;
  QAction* m_reset = nullptr;
  QAction* m_pairs[16] = {};
  QMenu* m_selectAudioMenu = nullptr;
  QMenu* m_meterMenu = nullptr;
  QAudioMeters* m_meters = nullptr;
  bool m_metersWanted = true;  // shown unless the transport asked otherwise
  bool m_metersFit = true;     // the panel holds them clear of the timecode
  QTimer* m_audioTimer = nullptr;
  QTimer* m_peakTimer = nullptr;
  QLoudnessMeterConfig* m_loudnessDialog = nullptr;
};

#endif
