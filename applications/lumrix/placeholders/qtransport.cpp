/*
 * Records what the window tells the transport and answers queries from those fields, from fixed
 * values or from the preview engine. Each public method defined here logs its call first, so a
 * method that calls another leaves both entries in order. Media names collect in a play list that
 * the row getters and playItemFor read. Three signals are emitted from here: callReposition,
 * fullscreen and briscaThemeChanged.
 */
#include "placeholders/qtransport.h"

#include <QFileInfo>

#include "kv_app_base/least/appengine.h"
#include "placeholders/calllog.h"

QTransport::QTransport(QWidget* parent) : QWidget(parent)
{
  calllog::call("QTransport::QTransport", parent);
  // The transport's own connections to its owner.
  if (parent) {
    // String-based connections are resolved at run time, so a parent that lacks one of these slots
    // still compiles and only gets a Qt warning. Renaming a slot in the owner needs the same
    // change here.
    connect(this, SIGNAL(clickSafeMarkers()), parent, SLOT(onClickSafeMarkers()));
    connect(this, SIGNAL(clickCC()), parent, SLOT(onClickCC()));
    connect(this, SIGNAL(clickMode()), parent, SLOT(onClickMode()));
    connect(this, SIGNAL(viewMode(int)), parent, SLOT(onViewMode(int)));
    connect(this, SIGNAL(modeChanged(QString)), parent, SLOT(onModeChanged(QString)));
    connect(this, SIGNAL(fullscreen(bool)), parent, SLOT(onFullScreen(bool)));
  }
}

// Constant source number, which currentTimecode passes on to the engine.
int QTransport::engineTcSource()
{
  calllog::call("QTransport::engineTcSource");
  return 4;
}

int QTransport::tcType()
{
  calllog::call("QTransport::tcType");
  // The global engine pointer may be null, before an engine exists for example; the answer is then
  // 4 instead of a call into the engine.
  return g_previewEngine ? KVPreview_CurTcType(g_previewEngine, 0) : 4;
}

void QTransport::showStateSpeed(int state, int speed) { calllog::call("QTransport::showStateSpeed", state, speed); }

void QTransport::setTimecodeText(QString text)
{
  calllog::call("QTransport::setTimecodeText", text);
  m_timecodeText = text;
}

void QTransport::setMini(bool mini)
{
  calllog::call("QTransport::setMini", mini);
  // An unchanged value stops here, so callReposition is emitted only on a real switch and a
  // receiver that sets the same value again cannot start a loop.
  if (mini == m_mini) return;
  m_mini = mini;
  emit callReposition();
}

bool QTransport::toggleMini()
{
  calllog::call("QTransport::toggleMini");
  // Goes through setMini so that the reposition signal is sent as well; the log then shows
  // toggleMini followed by setMini. The return value is the new state.
  setMini(!m_mini);
  return m_mini;
}

void QTransport::selectViewType(int type)
{
  calllog::call("QTransport::selectViewType", type);
  m_viewType = type;
}

void QTransport::setMediaName(QString name)
{
  calllog::call("QTransport::setMediaName", name);
  // A name already in the list keeps its place and is not added twice. Opening A, B and then A
  // again leaves A, B, with A as the current media. Nothing in this class removes entries.
  if (!m_playList.contains(name)) m_playList << name;
  m_mediaName = name;
}

void QTransport::setViewType(int type)
{
  calllog::call("QTransport::setViewType", type);
  m_viewType = type;
}

void QTransport::setSeekDisabled(bool disabled)
{
  calllog::call("QTransport::setSeekDisabled", disabled);
  m_seekDisabled = disabled;
}

// Both ends are stored unchecked: first may exceed last, and the position is not moved into the
// new range.
void QTransport::setRange(int first, int last)
{
  calllog::call("QTransport::setRange", first, last);
  m_first = first;
  m_last = last;
}

void QTransport::setPosition(int frame)
{
  calllog::call("QTransport::setPosition", frame);
  m_position = frame;
}

void QTransport::refreshView() { calllog::call("QTransport::refreshView"); }
void QTransport::resetDisplay() { calllog::call("QTransport::resetDisplay"); }

int QTransport::markIn()
{
  calllog::call("QTransport::markIn");
  return m_markIn;
}

int QTransport::currentTimecode()
{
  calllog::call("QTransport::currentTimecode");
  // Without an engine the result is -1 rather than a frame number, so callers have to test for it
  // before using the value.
  return g_previewEngine ? KVPreview_CurTC(g_previewEngine, engineTcSource(), nullptr) : -1;
}

void QTransport::clearMarks()
{
  calllog::call("QTransport::clearMarks");
  // -1 stands for an unset mark, which is also the initial value of both fields.
  m_markIn = m_markOut = -1;
}

int QTransport::displayMode()
{
  calllog::call("QTransport::displayMode");
  return m_displayMode;
}

void QTransport::setDisplayMode(int mode)
{
  calllog::call("QTransport::setDisplayMode", mode);
  m_displayMode = mode;
}

void QTransport::setControlsEnabled(bool enabled)
{
  calllog::call("QTransport::setControlsEnabled", enabled);
  m_controlsEnabled = enabled;
}

void QTransport::setActive(bool mediaOpen)
{
  calllog::call("QTransport::setActive", mediaOpen);
  m_active = mediaOpen;
}

void QTransport::updateStatus() { calllog::call("QTransport::updateStatus"); }

// Finds the entry that follows the given name, and only while the view type is 3. With the list A,
// B, C the name A gives B; C, as the last entry, and an unknown name both give an empty text. The
// list does not wrap round.
QString QTransport::playItemFor(QString name)
{
  calllog::call("QTransport::playItemFor", name);
  if (m_viewType != 3) return QString();
  const int i = m_playList.indexOf(name);
  // indexOf returns -1 for an unknown name; without this test that case would wrongly yield row 0.
  if (i < 0 || i + 1 >= m_playList.size()) return QString();
  return m_playList[i + 1];
}

void QTransport::markPlayItem(QString name) { calllog::call("QTransport::markPlayItem", name); }

QString QTransport::playItemEntry(int row)
{
  calllog::call("QTransport::playItemEntry", row);
  // A row outside the list, negative ones included, gives an empty text, so callers may probe past
  // the end.
  return row >= 0 && row < m_playList.size() ? m_playList[row] : QString();
}

QString QTransport::playItemText(int row)
{
  calllog::call("QTransport::playItemText", row);
  // Same bounds as playItemEntry, but only the file name is shown: "/media/a.mov" becomes "a.mov".
  return row >= 0 && row < m_playList.size() ? QFileInfo(m_playList[row]).fileName() : QString();
}

int QTransport::playItemCount()
{
  calllog::call("QTransport::playItemCount");
  return m_playList.size();
}

QString QTransport::metaItemName(int row)
{
  calllog::call("QTransport::metaItemName", row);
  return QString();
}

QString QTransport::metaItemValue(int row)
{
  calllog::call("QTransport::metaItemValue", row);
  return QString();
}

int QTransport::metaItemCount()
{
  calllog::call("QTransport::metaItemCount");
  return 0;
}

QString QTransport::getFileText()
{
  calllog::call("QTransport::getFileText");
  // Only the last suffix is removed, so "/media/clip.v2.mov" gives "clip.v2". Before any media
  // name is set the result is empty.
  return QFileInfo(m_mediaName).completeBaseName();
}

QString QTransport::getModeText()
{
  calllog::call("QTransport::getModeText");
  return QString();
}

QString QTransport::getTcTypeText()
{
  calllog::call("QTransport::getTcTypeText");
  return QString();
}

QString QTransport::getTcSourceText()
{
  calllog::call("QTransport::getTcSourceText");
  return "TC";
}

QString QTransport::getTimecodeSet()
{
  calllog::call("QTransport::getTimecodeSet");
  return QString();
}

int QTransport::trackItemCount()
{
  calllog::call("QTransport::trackItemCount");
  return 0;
}

QString QTransport::trackItemName(int row)
{
  calllog::call("QTransport::trackItemName", row);
  return QString();
}

QString QTransport::trackItemValue(int row)
{
  calllog::call("QTransport::trackItemValue", row);
  return QString();
}

int QTransport::timecodeItemCount()
{
  calllog::call("QTransport::timecodeItemCount");
  return 0;
}

QString QTransport::timecodeItemText(int row)
{
  calllog::call("QTransport::timecodeItemText", row);
  return QString();
}

void QTransport::suspendPlay(bool suspend)
{
  calllog::call("QTransport::suspendPlay", suspend);
  m_suspended = suspend;
}

void QTransport::setLocked(bool locked)
{
  calllog::call("QTransport::setLocked", locked);
  m_locked = locked;
}

void QTransport::setFullScreen(bool full)
{
  calllog::call("QTransport::setFullScreen", full);
  m_full = full;
  // Sent on every call, even when the value has not changed, unlike callReposition in setMini. A
  // connected slot that calls setFullScreen again would recurse.
  emit fullscreen(full);
}

QRect QTransport::safeMarkersButtonRect()
{
  calllog::call("QTransport::safeMarkersButtonRect");
  return QRect(0, 0, 32, 32);
}

QRect QTransport::ccButtonRect()
{
  calllog::call("QTransport::ccButtonRect");
  // Starts at x = 40, which leaves 8 pixels after the 32 pixel wide safe markers button; a point
  // inside one rectangle is never inside the other.
  return QRect(40, 0, 32, 32);
}

void QTransport::hoverPoint(QMouseEvent* event) { calllog::call("QTransport::hoverPoint", event); }

void QTransport::shutdown() { calllog::call("QTransport::shutdown"); }

void QTransport::setVolume(int type)
{
  calllog::call("QTransport::setVolume", type);
  // The argument is a meter type and not a loudness; volume() returns the same number.
  m_meterType = type;
}

int QTransport::volume()
{
  calllog::call("QTransport::volume");
  return m_meterType;
}

void QTransport::reposition() { calllog::call("QTransport::reposition"); }

void QTransport::showSelector(bool slideOut) { calllog::call("QTransport::showSelector", slideOut); }

void QTransport::onBriscaThemeChanged()
{
  calllog::call("QTransport::onBriscaThemeChanged");
  // Passes the theme change on, so that listeners need to connect only to the transport.
  emit briscaThemeChanged();
}

void QTransport::onClickRevFast() { calllog::call("QTransport::onClickRevFast"); }
void QTransport::onClickRevFive() { calllog::call("QTransport::onClickRevFive"); }
void QTransport::onClickRevOne() { calllog::call("QTransport::onClickRevOne"); }
void QTransport::onClickRevPlay() { calllog::call("QTransport::onClickRevPlay"); }
void QTransport::onClickStop() { calllog::call("QTransport::onClickStop"); }
void QTransport::onClickPause() { calllog::call("QTransport::onClickPause"); }
void QTransport::onClickFwdPlay() { calllog::call("QTransport::onClickFwdPlay"); }
void QTransport::onClickFwdOne() { calllog::call("QTransport::onClickFwdOne"); }
void QTransport::onClickFwdFive() { calllog::call("QTransport::onClickFwdFive"); }
void QTransport::onClickFwdFast() { calllog::call("QTransport::onClickFwdFast"); }
