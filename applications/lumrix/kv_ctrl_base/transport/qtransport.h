// The transport strip of the main window: carries the command bar and the
// mini transport, turns their clicks into engine calls on g_previewEngine,
// polls the engine on the window's status timer (timecode texts, sliders,
// state icon, media length) and fades out when the pointer rests away from
// it while unlocked. It never opens or closes media itself.
#ifndef LUMRIX_QTRANSPORT_H
#define LUMRIX_QTRANSPORT_H

#include <stdint.h>

#include <functional>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QMouseEvent;
class QPixmap;
class QTimer;
class QTransportCommand;
class QTransportMini;

class QTransport : public QWidget {
  Q_OBJECT
public:
  explicit QTransport(QWidget* parent);
  ~QTransport() override;

  void shutdown();
  void setControlsEnabled(bool enabled);
  void applyDim();
  void setPosition(int frame);
  void refreshView() {}
  void resetDisplay();
  void setMediaName(QString path);
  void setSeekDisabled(bool disabled);
  void setRange(int first, int last);
  int engineTcSource() const;
  void updateStatus();
  void showSelector(bool shown);
  void setActive(bool active);
  void setLocked(bool locked);
  void setFullScreen(bool full);
  void setMini(bool mini);
  bool toggleMini();
  void setCaptionLabel(QString text);
  // The caption channel's name, shown on the captions button.
  void setTimecodeText(QString text) { setCaptionLabel(text); }
  QString timecodeText() const;
  QString getTcTypeText();
  QString getTcSourceText();
  QString getFileText();
  QString getModeText();
  void suspendPlay(bool begin);
  // No view panel in this system: no track, timecode or metadata rows.
  QString trackItemName(int) { return QString(); }
  QString trackItemValue(int) { return QString(); }
  QString timecodeItemText(int) { return QString(); }
  QString metaItemName(int) { return QString(); }
  QString metaItemValue(int) { return QString(); }
  QString getTimecodeSet() { return QString(); }
  int trackItemCount() { return 0; }
  int timecodeItemCount() { return 0; }
  int metaItemCount() { return 0; }
  // The play list: every media name shown, in order, once each.
  QString playItemEntry(int row);
  QString playItemText(int row);
  int playItemCount();
  QString playItemFor(QString name);
  void markPlayItem(QString) {}
  QStringList playList() const { return mediaNames; }
  int tcType();
  QRect ccButtonRect() const;
  QRect safeMarkersButtonRect() const;
  QRect displayButtonRect() const;
  void setViewType(int type);
  bool setDisplayMode(int mode);
  int displayMode() const;
  void showStateSpeed(int state, int speed);
  void invalidateTimecode();
  int lastTimecode() const { return lastTc; }
  int currentTimecode();
  void setVolume(int) {}
  int volume() const { return 0; }
  void selectViewType(int type);
  int viewType() const { return currentViewType; }
  void reposition() {}
  int markIn() const { return markInFrame; }
  int markOut() const { return markOutFrame; }
  void clearMarks() { markInFrame = markOutFrame = -1; }
  bool isLocked() const { return locked; }
  bool isMini() const { return mini; }
  bool isFullScreen() const { return fullScreen; }
  // The container's rectangle, kept for the window; nothing here reads it.
  void setPictureRect(const QRect& rect) { pictureRect = rect; }

  // The full command bar, made at its first use: its first show, a call
  // that reads it, or makeCommandBar (the window's deferred start work).
  // Until then what it is told is kept, in order, and told at its making,
  // so the mini bar shown at start does not wait for it.
  QTransportCommand* commandBar();
  void makeCommandBar() { commandBar(); }
  bool commandBarMade() const { return command != nullptr; }

  // Read by tests.
  QTransportMini* miniTransport() const { return miniBar; }
  double opacity() const { return barOpacity; }
  int timecodeSource() const { return tcSource; }
  bool resumePending() const { return resumePlay; }
  // Media-information refreshes for a new source or a signal change.
  int displayResets() const { return resetCount; }

signals:
  void opacityChanged(qreal opacity);
  void fullscreen(bool on);
  void lock();
  void opacityZero(bool zero);
  void briscaThemeChanged();
  void callReposition();
  void viewMode(int mode);
  void mouseRelease(QMouseEvent* event);
  void tcSourceChanged(QString source);
  void stateSpeedChanged();
  void modeChanged(QString mode);
  void positionChanged();
  void processVolume(bool up);

public slots:
  void hoverPoint(QMouseEvent*) {}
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
  void gotoTC(unsigned long frame);
  void onBriscaThemeChanged();

private slots:
  void animateStep();
  void cursorUpdate();
  void onClickLock();
  void onClickUnlock();
  void onClickFullScreenUp();
  void onClickFullScreenDown();
  void onClickMetaData() { setViewType(2); }
  void onClickTrackInfo() { setViewType(0); }
  void onClickRealTime() { setViewType(1); }
  void onClickPlayList() { setViewType(3); }
  void onClickControl() { setViewType(5); }
  void onSliderReleased();
  void onSliderMoved(int frame);
  void onTcSourceChanged(QString source);

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  // A call for the command bar: now when it is made, else kept for its making.
  void toCommand(std::function<void(QTransportCommand*)> call);
  void loadBackground();
  void layoutChildren();
  void updateTcTypeText();
  void setStateIcon(int icon);
  void applyOpacity(double value);
  void showBar();
  int fiveSecondStep();
  static int withModifiers(int step);

  QPixmap* background = nullptr;
  QTransportCommand* command = nullptr;
  QTransportMini* miniBar = nullptr;
  QWidget* mainWindow = nullptr;
  QTimer* cursorTimer = nullptr;
  QTimer* animationTimer = nullptr;
  bool selectorShown = true;
  double selectorWidth = 0.0, selectorOffset = 0.0, selectorStep = 0.0;
  uint32_t lastActivity = 0;
  QPoint lastPointer;
  int tcSource = 0;
  int currentViewType = 0;
  int lastTc = -1;
  int lastLtc = -1;
  int lastDuration = -1;
  int stableCount = 0;
  double barOpacity = 0.0;
  double fullOpacity = 1.0;
  int lastState = 0;
  int lastSpeed = 0;
  bool locked = true;
  bool mini = false;
  bool fullScreen = false;
  bool resumePlay = false;
  int resetCount = 0;
  int markInFrame = -1, markOutFrame = -1;
  QRect pictureRect;
  QStringList mediaNames;
  // The command bar's calls kept until it is made, and what its callers
  // read back of them meanwhile (its display mode, its active state).
  std::vector<std::function<void(QTransportCommand*)>> pendingCommand;
  int pendingDisplayMode = 0;
  bool pendingActive = true;
};

#endif
