// The full-size transport bar: a skinned panel with the ten transport
// buttons, the position slider, the timecode status panel and the row of
// open/mode/captions/display buttons; the QC variant (application id with
// "corvaneqc") adds a volume slider. Size, outline and every position come
// from the current theme.
#ifndef LUMRIX_QTRANSPORTCOMMAND_H
#define LUMRIX_QTRANSPORTCOMMAND_H

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QWidget>

class QCustomSlider;
class QPixmap;
class QStatusWidget;
class QTransportButton;
class QTransportSlider;

class QTransportCommand : public QWidget {
  Q_OBJECT
public:
  explicit QTransportCommand(QWidget* parent);
  ~QTransportCommand() override;

  void shutdown();
  void setControlsEnabled(bool on);
  void setCaptionToolTip(QString text);
  QRect displayButtonRect() const;
  QRect safeMarkersButtonRect() const;
  QRect ccButtonRect() const;
  int tcType();
  QString tcTypeText();
  QString tcSourceText();
  QString fileText();
  QString modeText();
  void setTcType(QString name);
  void setMediaName(QString path);
  void setTcText(QString text);
  void setLtcText(QString text);
  void setVitcText(QString text);
  void updateFormat(bool highlight);
  void clearFormatHighlight();
  void setPosition(int frame);
  void setRange(int first, int last);
  void setSeekDisabled(bool disabled);
  bool isActive() const;
  void setActive(bool active, bool keepModeDisabled);
  void setLocked(bool locked);
  void setFullScreen(bool full);
  void setState(int state);
  bool setDisplayMode(int mode);
  int displayMode() const { return currentDisplayMode; }
  // The status display's audio meters shown or hidden.
  void showAudioMeters(bool show);
  // The status display restyled for the dim level in force.
  void applyDim();
  void setVolume(int) {}
  int volume() const { return 0; }

  // Read by the owner and by tests.
  bool isQcVariant() const { return qcVariant; }
  int state() const { return transportState; }
  double opacity() const { return barOpacity; }
  QTransportSlider* positionSliderWidget() const { return positionSlider; }
  QCustomSlider* volumeSliderWidget() const { return volumeSlider; }
  QStatusWidget* statusWidget() const { return status; }
  // The child button of a theme id ("pause", "open", ...; "safe_markers"
  // for the safe-markers button); null when the variant has none.
  QTransportButton* button(const QString& id) const;
  // Every button the bar may carry, by the id button() takes, with the tool
  // tip that names its function.
  static QList<QPair<QString, QString>> buttonHints();

  // The volume slider's style sheet of the QC variant.
  static QString volumeStyleSheet();

signals:
  void clickRevFast();
  void clickRevFive();
  void clickRevOne();
  void clickRevPlay();
  void clickPause();
  void clickStop();
  void clickFwdFast();
  void clickFwdFive();
  void clickFwdOne();
  void clickFwdPlay();
  void clickMode();
  void clickSafeMarkers();
  void clickDisplay();
  void clickCC();
  void clickOpen();
  void clickLock();
  void clickUnlock();
  void clickFullScreenUp();
  void clickFullScreenDown();
  void tcSourceChanged(QString source);
  void modeChanged(QString mode);
  void gotoTC(unsigned long frame);
  void opacityChanged(qreal opacity);
  void briscaThemeChanged();
  void callReposition();
  void viewMode(int mode);
  void volume(int value);

public slots:
  void setOpacity(qreal opacity);
  void onClickRevFast();
  void onClickRevFive();
  void onClickRevOne();
  void onClickRevPlay();
  void onClickPause();
  void onClickStop();
  void onClickFwdFast();
  void onClickFwdFive();
  void onClickFwdOne();
  void onClickFwdPlay();
  void onClickPicture();
  void onClickVector();
  void onClickWave();
  void onClickWaveRgb();
  void onClickHisto();
  void onClickData();
  void onBriscaThemeChanged();
  void trackVolume(int value);
  void onSliderValueChanged(int value);

private slots:
  void onClickLock();
  void onClickUnlock();
  void onClickFullScreenUp();
  void onClickFullScreenDown();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void buildControls();
  void loadMasks();
  void applyMasks();
  void layoutControls();
  void selectStateButton(QTransportButton* chosen);
  QTransportButton* makeButton(const char* id);

  double barOpacity = 0.0;
  bool controlsEnabled = false;
  bool qcVariant = false;
  QPixmap* basePicture = nullptr;
  QPixmap* smallMaskPicture = nullptr;
  QPixmap* largeMaskPicture = nullptr;
  QTransportButton* openButton = nullptr;
  QTransportButton* modeButton = nullptr;
  QTransportButton* lockButton = nullptr;
  QTransportButton* unlockButton = nullptr;
  QTransportButton* fullScreenButton = nullptr;
  QTransportButton* restoreButton = nullptr;
  int currentDisplayMode = 0;
  QTransportButton* displayButton = nullptr;
  QTransportButton* safeMarkersButton = nullptr;
  QTransportButton* pictureButton = nullptr;
  QTransportButton* vectorButton = nullptr;
  QTransportButton* waveButton = nullptr;
  QTransportButton* waveRgbButton = nullptr;
  QTransportButton* histogramButton = nullptr;
  QTransportButton* dataButton = nullptr;
  QTransportButton* ccButton = nullptr;
  QTransportSlider* positionSlider = nullptr;
  QStatusWidget* status = nullptr;
  int transportState = 0;
  QTransportButton* pauseButton = nullptr;
  QTransportButton* stopButton = nullptr;
  QTransportButton* reversePlayButton = nullptr;
  QTransportButton* reverseOneButton = nullptr;
  QTransportButton* reverseFiveButton = nullptr;
  QTransportButton* reverseFastButton = nullptr;
  QTransportButton* forwardPlayButton = nullptr;
  QTransportButton* forwardOneButton = nullptr;
  QTransportButton* forwardFiveButton = nullptr;
  QTransportButton* forwardFastButton = nullptr;
  QCustomSlider* volumeSlider = nullptr;
};

#endif
