// The compact transport strip shown instead of the command bar in the mini
// layout: open, full-screen and lock toggles, reverse play, pause and
// forward play, a small timecode status, the audio meters, a volume slider
// and the position slider, laid out from the theme's offsets.
#ifndef LUMRIX_QTRANSPORTMINI_H
#define LUMRIX_QTRANSPORTMINI_H

#include <QString>
#include <QWidget>

class QAudioWidget;
class QCustomSlider;
class QPixmap;
class QStatusMiniWidget;
class QTransportButton;
class QTransportSlider;

class QTransportMini : public QWidget {
  Q_OBJECT
public:
  explicit QTransportMini(QWidget* parent);
  ~QTransportMini() override;

  void connectButtons(QObject* receiver);
  void shutdown();
  void setActive(bool active, int mode);
  bool isActive() const;
  void setPlayState(int state);
  void setPosition(int frame);
  void setRange(int first, int last);
  void setSeekDisabled(bool disabled);
  void setTcTypeText(QString text);
  void setTimecodeText(QString text);
  void setLocked(bool on) { locked = on; }
  void setFullScreen(bool on) { fullScreen = on; }
  void setControlsEnabled(bool) {}

  // Read by the owner and by tests.
  bool isLocked() const { return locked; }
  bool isFullScreen() const { return fullScreen; }
  // The child button of a theme id ("mini_pause", ...); null otherwise.
  QTransportButton* button(const QString& id) const;
  QTransportSlider* positionSliderWidget() const { return positionSlider; }
  QCustomSlider* volumeSliderWidget() const { return volumeSlider; }
  QStatusMiniWidget* statusWidget() const { return status; }
  QAudioWidget* audioWidget() const { return audio; }

signals:
  void briscaThemeChanged();
  void callReposition();
  void mouseRelease(QMouseEvent* event);
  void clickUnlock();
  void clickLock();
  void clickFullScreenDown();
  void clickFullScreenUp();
  void clickRevPlay();
  void clickPause();
  void clickFwdPlay();
  void gotoTC(unsigned long frame);
  void volume(int value);

public slots:
  void onClickUnlock();
  void onClickLock();
  void onClickFullScreenUp();
  void onClickFullScreenDown();
  void onClickRevPlay();
  void onClickPause();
  void onClickFwdPlay();
  void trackVolume(int value);
  void onSliderValueChanged(int value);
  void onSliderMoved(int) {}
  void onSliderCaptured() {}
  void onSliderReleased() {}

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QTransportButton* makeButton(const char* id, const char* tip);

  QPixmap* basePicture = nullptr;
  QPixmap* backgroundPicture = nullptr;
  QPixmap* maskPicture = nullptr;
  bool locked = true;
  bool fullScreen = false;
  int playState = 0;
  QTransportButton* openButton = nullptr;
  QTransportButton* lockButton = nullptr;
  QTransportButton* unlockButton = nullptr;
  QTransportButton* fullScreenButton = nullptr;
  QTransportButton* restoreButton = nullptr;
  QTransportButton* reversePlayButton = nullptr;
  QTransportButton* pauseButton = nullptr;
  QTransportButton* forwardPlayButton = nullptr;
  QStatusMiniWidget* status = nullptr;
  QTransportSlider* positionSlider = nullptr;
  QCustomSlider* volumeSlider = nullptr;
  QAudioWidget* audio = nullptr;
};

#endif
