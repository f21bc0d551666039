// Stand-in: the transport strip with its command bar, mini transport, views
// and play list. Keeps what it is told, answers its getters from that (else
// neutral values: no rows, empty texts, engine values read from
// g_previewEngine) and logs every call (placeholders/calllog.h); tests emit
// its signals themselves.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

// A forward declaration is enough here, because the header uses the event only through pointers.
class QMouseEvent;

// The state is held in plain members without a lock, so like other widgets it belongs to the GUI
// thread.
class QTransport : public QWidget {
  Q_OBJECT
public:
  // The parent also becomes the receiver of six signals, connected in the constructor. With a null
  // parent none of them is connected.
  explicit QTransport(QWidget* parent);

  int engineTcSource();
  int tcType();
  void showStateSpeed(int state, int speed);
  // Kept only for pictureRect(); neither this widget's geometry nor a signal depends on it.
  void setPictureRect(const QRect& rect) { m_pictureRect = rect; }
  QRect pictureRect() const { return m_pictureRect; }
  void setTimecodeText(QString text);
  QString timecodeText() const { return m_timecodeText; }
  void setMini(bool mini);
  bool isMini() const { return m_mini; }
  bool toggleMini();
  // Writes the same field as setViewType; the two differ only in the name that is logged.
  void selectViewType(int type);
  void setMediaName(QString name);
  void setViewType(int type);
  int viewType() const { return m_viewType; }
  void setSeekDisabled(bool disabled);
  void setRange(int first, int last);
  void setPosition(int frame);
  void refreshView();
  void resetDisplay();
  int markIn();
  int currentTimecode();
  void clearMarks();
  int displayMode();
  void setDisplayMode(int mode);
  void setControlsEnabled(bool enabled);
  bool controlsEnabled() const { return m_controlsEnabled; }
  void setActive(bool mediaOpen);
  void updateStatus();
  // Needs view type 3 and names added earlier through setMediaName; otherwise the text is empty.
  QString playItemFor(QString name);
  void markPlayItem(QString name);
  QString playItemEntry(int row);
  QString playItemText(int row);
  int playItemCount();
  QString metaItemName(int row);
  QString metaItemValue(int row);
  int metaItemCount();
  QString getFileText();
  QString getModeText();
  QString getTcTypeText();
  QString getTcSourceText();
  QString getTimecodeSet();
  int trackItemCount();
  QString trackItemName(int row);
  QString trackItemValue(int row);
  int timecodeItemCount();
  QString timecodeItemText(int row);
  void suspendPlay(bool suspend);
  bool isLocked() const { return m_locked; }
  void setLocked(bool locked);
  void setFullScreen(bool full);
  QRect safeMarkersButtonRect();
  QRect ccButtonRect();
  void hoverPoint(QMouseEvent* event);
  void shutdown();
  void setVolume(int type);
  int volume();
  void reposition();
  void showSelector(bool slideOut);
  // Height of the full strip.
  int stripHeight() const { return 132; }

  // Returned by value, so a caller's list does not change when setMediaName adds to the original
  // later.
  QStringList playList() const { return m_playList; }

signals:
  void fullscreen(bool on);
  void lock();
  void opacityZero(bool zero);
  void mouseRelease(QMouseEvent* event);
  // Emitted by setMini, and so also through toggleMini, when the mini state changes.
  void callReposition();
  void tcSourceChanged(QString tcSource);
  void modeChanged(QString mode);
  void stateSpeedChanged();
  void briscaThemeChanged();
  void viewMode(int mode);
  void clickSafeMarkers();
  void clickCC();
  void clickMode();

public slots:
  void onBriscaThemeChanged();
  void onClickRevFast();
  void onClickRevFive();
  void onClickRevOne();
  void onClickRevPlay();
  void onClickStop();
  void onClickPause();
  void onClickFwdPlay();
  void onClickFwdOne();
  void onClickFwdFive();
  void onClickFwdFast();

private:
  QRect m_pictureRect;
  QString m_timecodeText;
  QString m_mediaName;
  QStringList m_playList;
  bool m_mini = false;
  // Starts locked: isLocked() is true until setLocked(false) is called.
  bool m_locked = true;
  bool m_controlsEnabled = false;
  bool m_active = false;
  bool m_seekDisabled = false;
  bool m_full = false;
  bool m_suspended = false;
  int m_viewType = 0;
  int m_displayMode = 0;
  // Independent values; setPosition does not check the position against the range.
  int m_first = 0, m_last = 0, m_position = 0;
  // -1 means no mark, which keeps frame 0 usable as a mark.
  int m_markIn = -1, m_markOut = -1;
  int m_meterType = 0; // setVolume/volume: the meter type ("metertype")
};
