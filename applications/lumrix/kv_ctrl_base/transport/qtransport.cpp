/*
 * Clicks on the mini bar and the command bar arrive here as slots, which drive the shared preview
 * engine and emit stateSpeedChanged. Going the other way, updateStatus polls the engine, compares
 * the answers with the last ones it saw, and passes changes on to both bars. The command bar is
 * built late: toCommand queues calls for it until commandBar makes it and replays them, while
 * methods that read from it force it to be made. A separate 100 ms timer decides from the pointer
 * and the lock whether the strip is shown or faded out.
 */
#include "qtransport.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kv_ctrl_base/transportmini/qtransportmini.h"
#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "vclock.h"

namespace {

// Height in pixels of the mini bar, which layoutChildren pins to the bottom edge.
constexpr int kMiniHeight = 54;
// The pointer must rest for longer than this before cursorUpdate acts; exactly 1200 ms is not yet
// enough.
constexpr uint32_t kRestMs = 1200;
// Calls kept for a command bar not made yet; past this many it is made (a
// run that never shows it keeps no growing list).
constexpr size_t kMaxPendingCommandCalls = 256;

// Text and five-second step of an engine timecode type; a null text leaves
// the shown text unchanged.
struct TcTypeRow {
  int type;
  const char* text;
  // Distance handed to the relative seek, five times the rate: 125 for type 8 is 5 x 25, and 300
  // for type 64 is 5 x 60.
  int fiveSeconds;
};
constexpr TcTypeRow kTcTypes[] = {
    {1, "FILM", 120}, {2, "NDF", 150},  {4, "DF", 150},      {8, "PAL", 125},   {16, "50", 250},
    {32, "5994", 300}, {34, nullptr, 300}, {64, "60", 300},  {68, "100", 500},  {69, nullptr, 500},
    {128, "NTSCFILM", 120}, {132, nullptr, 120},
};

// Returns null for a type the table does not list, so callers must check: fiveSecondStep then
// falls back to 150 and updateTcTypeText leaves the shown text alone.
const TcTypeRow* tcTypeRow(int type)
{
  for (const TcTypeRow& r : kTcTypes)
    if (r.type == type) return &r;
  return nullptr;
}

// Connects only when the receiver has the slot, so that owners other than
// the main window (tests, tools) raise no connection warnings.
void connectIfSlot(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
  if (!receiver) return;
  // SLOT() puts a code digit in front of the signature, so slot + 1 skips it. Normalizing gives
  // the spelling under which the meta-object stores the slot.
  const QByteArray normal = QMetaObject::normalizedSignature(slot + 1);
  if (receiver->metaObject()->indexOfSlot(normal.constData()) < 0) return;
  QObject::connect(sender, signal, receiver, slot);
}

}  // namespace

QTransport::QTransport(QWidget* parent) : QWidget(parent), mainWindow(parent)
{
  initLookResources();
  // Starting from the real pointer position keeps the first cursor tick from taking it for a
  // movement. The position is in local coordinates, so a move of the widget itself also counts as
  // one.
  lastPointer = mapFromGlobal(QCursor::pos());
  setMouseTracking(true);
  loadBackground();

  miniBar = new QTransportMini(this);
  miniBar->connectButtons(mainWindow);
  connect(miniBar, SIGNAL(clickUnlock()), this, SLOT(onClickUnlock()));
  connect(miniBar, SIGNAL(clickLock()), this, SLOT(onClickLock()));
  connect(miniBar, SIGNAL(clickFullScreenDown()), this, SLOT(onClickFullScreenDown()));
  connect(miniBar, SIGNAL(clickFullScreenUp()), this, SLOT(onClickFullScreenUp()));
  connect(miniBar, SIGNAL(gotoTC(unsigned long)), this, SLOT(gotoTC(unsigned long)));
  miniBar->hide();

  connectIfSlot(this, SIGNAL(fullscreen(bool)), mainWindow, SLOT(onFullScreen(bool)));

  connect(miniBar, SIGNAL(clickRevPlay()), this, SLOT(onClickRevPlay()));
  connect(miniBar, SIGNAL(clickPause()), this, SLOT(onClickPause()));
  connect(miniBar, SIGNAL(clickFwdPlay()), this, SLOT(onClickFwdPlay()));

  connectIfSlot(this, SIGNAL(processVolume(bool)), mainWindow, SLOT(onProcessVolume(bool)));
  connectIfSlot(this, SIGNAL(viewMode(int)), mainWindow, SLOT(onViewMode(int)));

  fullScreen = false;
  locked = true;
  // The type does not change here; the call is made for its side effect, which queues the audio
  // meter setting as the first thing the command bar will be told.
  setViewType(currentViewType);

  cursorTimer = new QTimer(this);
  cursorTimer->setInterval(100);
  connect(cursorTimer, SIGNAL(timeout()), this, SLOT(cursorUpdate()));
  // Set before the timer starts, so the rest period is counted from construction.
  lastActivity = vsyncGetCurMs();
  cursorTimer->start();
  // Only created here. showSelector starts it and animateStep stops it again when the slide
  // reaches its end.
  animationTimer = new QTimer(this);
  animationTimer->setInterval(12);
  connect(animationTimer, SIGNAL(timeout()), this, SLOT(animateStep()));
  selectorShown = true;

  // Under a parent that is not visible yet, this takes effect when the parent is shown. showEvent
  // then makes the command bar, unless setMini(true) was called before that.
  show();
}

// The pixmap is not a QObject, so no parent frees it; the child widgets and timers go with this
// widget. After shutdown the pointer is null and the delete does nothing.
QTransport::~QTransport() { delete background; }

// Builds the bar on the first call and returns the same one afterwards. The order matters: connect
// first, then replay the queued calls, so that signals raised during the replay already reach
// their slots, and set the visibility last.
QTransportCommand* QTransport::commandBar()
{
  if (command) return command;
  // Assigned before the replay below, so a nested toCommand or commandBar call finds this bar
  // instead of queueing again or building a second one.
  command = new QTransportCommand(this);
  connect(command, SIGNAL(gotoTC(unsigned long)), this, SLOT(gotoTC(unsigned long)));
  connect(command, SIGNAL(tcSourceChanged(QString)), this, SLOT(onTcSourceChanged(QString)));
  connectIfSlot(command, SIGNAL(modeChanged(QString)), mainWindow, SLOT(onModeChanged(QString)));
  connectIfSlot(command, SIGNAL(clickOpen()), mainWindow, SLOT(onClickOpen()));
  connectIfSlot(command, SIGNAL(clickMode()), mainWindow, SLOT(onClickMode()));
  connectIfSlot(command, SIGNAL(clickSafeMarkers()), mainWindow, SLOT(onClickSafeMarkers()));
  connectIfSlot(command, SIGNAL(clickDisplay()), mainWindow, SLOT(onClickDisplay()));
  connectIfSlot(command, SIGNAL(clickCC()), mainWindow, SLOT(onClickCC()));
  connect(command, SIGNAL(clickLock()), this, SLOT(onClickLock()));
  connect(command, SIGNAL(clickUnlock()), this, SLOT(onClickUnlock()));
  connect(command, SIGNAL(clickFullScreenDown()), this, SLOT(onClickFullScreenDown()));
  connect(command, SIGNAL(clickFullScreenUp()), this, SLOT(onClickFullScreenUp()));
  // A scrub that began during normal play resumes it on release.
  connect(command->positionSliderWidget(), SIGNAL(snapRelease()), this, SLOT(onSliderReleased()));
  connect(command, SIGNAL(clickPause()), this, SLOT(onClickPause()));
  connect(command, SIGNAL(clickStop()), this, SLOT(onClickStop()));
  connect(command, SIGNAL(clickRevPlay()), this, SLOT(onClickRevPlay()));
  connect(command, SIGNAL(clickRevOne()), this, SLOT(onClickRevOne()));
  connect(command, SIGNAL(clickRevFive()), this, SLOT(onClickRevFive()));
  connect(command, SIGNAL(clickRevFast()), this, SLOT(onClickRevFast()));
  connect(command, SIGNAL(clickFwdPlay()), this, SLOT(onClickFwdPlay()));
  connect(command, SIGNAL(clickFwdOne()), this, SLOT(onClickFwdOne()));
  connect(command, SIGNAL(clickFwdFive()), this, SLOT(onClickFwdFive()));
  connect(command, SIGNAL(clickFwdFast()), this, SLOT(onClickFwdFast()));
  // The bar missed the opacityChanged signals sent before it existed, so the present value is
  // handed over once and later ones follow through the connection.
  command->setOpacity(barOpacity);
  connect(this, SIGNAL(opacityChanged(qreal)), command, SLOT(setOpacity(qreal)));
  // What it was told meanwhile, in the order it was told.
  std::vector<std::function<void(QTransportCommand*)>> calls;
  // Swapping the list out empties it for good: the loop walks a local vector that nothing else can
  // grow, and no call is replayed twice.
  calls.swap(pendingCommand);
  for (const auto& call : calls) call(command);
  command->move(0, 0);
  // A bar made during mini mode, for instance because a getter needed it, stays hidden until
  // setMini(false).
  command->setVisible(!mini);
  return command;
}

// Callables may run long after the caller has returned, so they must capture values and not
// references to locals.
void QTransport::toCommand(std::function<void(QTransportCommand*)> call)
{
  if (command) {
    call(command);
    return;
  }
  pendingCommand.push_back(std::move(call));
  // The call that fills the list is already in it, so commandBar replays it last and in its proper
  // order.
  if (pendingCommand.size() >= kMaxPendingCommandCalls) commandBar();
}

// Used for the first load and for each theme change; the old pixmap is freed before the new one is
// read.
void QTransport::loadBackground()
{
  delete background;
  background = new QPixmap(readPicture(themeImagePath("fill", "transport_bkgnd")));
}

// ---- engine commands ----------------------------------------------------

int QTransport::withModifiers(int step)
{
  // The factors multiply, so Shift with Alt turns a step of 1 into 20, and all three keys give
  // 100. The keys are read at the time of the click.
  if (QApplication::keyboardModifiers() & Qt::ShiftModifier) step *= 10;
  if (QApplication::keyboardModifiers() & Qt::ControlModifier) step *= 5;
  if (QApplication::keyboardModifiers() & Qt::AltModifier) step *= 2;
  return step;
}

// Asks the command bar for the timecode type, through tcType, and so makes the bar if it does not
// exist yet. An unlisted type gets 150, which is five seconds at 30 a second.
int QTransport::fiveSecondStep()
{
  const TcTypeRow* row = tcTypeRow(tcType());
  return row ? row->fiveSeconds : 150;
}

void QTransport::onClickRevFast()
{
  if (!g_previewEngine) return;
  const double s = KVPreview_CurSpeed(g_previewEngine);
  // The first click goes straight to -10 from any speed above it, forward play included; further
  // clicks add another -10. From 1.0 the sequence is -10, -20, -30.
  KVPreview_PlayAtSpeed(g_previewEngine, s > -10.0 ? -10.0 : s - 10.0);
  emit stateSpeedChanged();
}

void QTransport::onClickRevFive()
{
  if (!g_previewEngine) return;
  KVPreview_SeekRelative(g_previewEngine, -withModifiers(fiveSecondStep()));
  emit stateSpeedChanged();
}

void QTransport::onClickRevOne()
{
  if (!g_previewEngine) return;
  KVPreview_SeekRelative(g_previewEngine, -withModifiers(1));
  emit stateSpeedChanged();
}

void QTransport::onClickRevPlay()
{
  if (!g_previewEngine) return;
  KVPreview_PlayAtSpeed(g_previewEngine, -1.0);
  emit stateSpeedChanged();
}

void QTransport::onClickPause()
{
  if (!g_previewEngine) return;
  KVPreview_Pause(g_previewEngine);
  emit stateSpeedChanged();
}

void QTransport::onClickStop()
{
  // Stop also rewinds: the seek to frame 0 comes before the engine is stopped.
  if (!g_previewEngine) return;
  KVPreview_Seek(g_previewEngine, 0);
  emit stateSpeedChanged();
  KVPreview_Stop(g_previewEngine);
}

void QTransport::onClickFwdFast()
{
  if (!g_previewEngine) return;
  const double s = KVPreview_CurSpeed(g_previewEngine);
  // Mirror of onClickRevFast: 1.0 becomes 10, then 20, and a reverse speed such as -20 jumps
  // directly to 10.
  KVPreview_PlayAtSpeed(g_previewEngine, s < 10.0 ? 10.0 : s + 10.0);
  emit stateSpeedChanged();
}

void QTransport::onClickFwdFive()
{
  if (!g_previewEngine) return;
  KVPreview_SeekRelative(g_previewEngine, withModifiers(fiveSecondStep()));
  emit stateSpeedChanged();
}

void QTransport::onClickFwdOne()
{
  if (!g_previewEngine) return;
  KVPreview_SeekRelative(g_previewEngine, withModifiers(1));
  emit stateSpeedChanged();
}

void QTransport::onClickFwdPlay()
{
  if (!g_previewEngine) return;
  KVPreview_Play(g_previewEngine);
  emit stateSpeedChanged();
}

void QTransport::gotoTC(unsigned long frame)
{
  // Without an engine the seek is skipped but the signal still goes out, unlike in the click
  // slots, which return early.
  if (g_previewEngine) KVPreview_Seek(g_previewEngine, (int32_t)frame);
  emit stateSpeedChanged();
}

// Ends a scrub. Play restarts only if onSliderMoved or suspendPlay noted that normal play was
// running, and the note is cleared so a later release does not start it again.
void QTransport::onSliderReleased()
{
  if (resumePlay) onClickFwdPlay();
  resumePlay = false;
}

void QTransport::onSliderMoved(int frame)
{
  if (g_previewEngine) {
    // Only forward play at exactly 1.0 is remembered, since onClickFwdPlay could not restore
    // another speed. Once set, the flag is kept through later moves, whatever state the seeks
    // leave the engine in.
    if (!resumePlay && KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PLAY &&
        KVPreview_CurSpeed(g_previewEngine) == 1.0)
      resumePlay = true;
    KVPreview_Seek(g_previewEngine, frame);
  }
  emit stateSpeedChanged();
}

// With begin true this only notes that normal play is running; it does not pause the engine. With
// false it resumes play if that was noted and otherwise does nothing, so an unmatched end is
// harmless.
void QTransport::suspendPlay(bool begin)
{
  if (begin) {
    if (g_previewEngine && !resumePlay && KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PLAY &&
        KVPreview_CurSpeed(g_previewEngine) == 1.0)
      resumePlay = true;
  } else if (resumePlay) {
    onClickFwdPlay();
    resumePlay = false;
  }
}

// ---- timecode source and type ---------------------------------------------

void QTransport::onTcSourceChanged(QString source)
{
  // Any name other than the three listed gives 3, for which updateStatus shows a plain frame
  // number.
  tcSource = source == "TC" ? 0 : source == "LTC" ? 1 : source == "VITC" ? 2 : 3;
  updateTcTypeText();
  emit tcSourceChanged(source);
}

// Converts the strip's own source number to the engine's: 1 and 2 pass through, while 0 and 3 both
// read engine source 4 and differ only in how updateStatus prints the result.
int QTransport::engineTcSource() const { return tcSource == 1 ? 1 : tcSource == 2 ? 2 : 4; }

void QTransport::updateTcTypeText()
{
  if (!g_previewEngine) return;
  const TcTypeRow* row = tcTypeRow(KVPreview_CurTcType(g_previewEngine, engineTcSource()));
  if (!row || !row->text) return;
  const QString text = QString::fromLatin1(row->text);
  // The text is captured as a QString by value because the lambda may wait in the queue.
  toCommand([text](QTransportCommand* c) { c->setTcType(text); });
  miniBar->setTcTypeText(row->text);
}

// The command bar holds this value, so reading it makes the bar when needed.
int QTransport::tcType() { return commandBar()->tcType(); }

int QTransport::currentTimecode()
{
  // Gives -1 without an engine, the same number lastTc holds before the first poll.
  return g_previewEngine ? KVPreview_CurTC(g_previewEngine, engineTcSource(), nullptr) : -1;
}

// Forces the next updateStatus to send the timecode texts and the position again, provided the
// engine then reports something other than -1 for either value.
void QTransport::invalidateTimecode() { lastTc = lastLtc = -1; }

// ---- status step ----------------------------------------------------------

void QTransport::updateStatus()
{
  // One polling step with three separate checks: timecode, play state with speed, and duration.
  // Each compares against the value from the previous poll, so an idle engine causes no repeated
  // updates of the texts, icon or range.
  if (!g_previewEngine) return;
  char tcText[16], ltcText[16];
  std::memset(tcText, 0, sizeof tcText);
  std::memset(ltcText, 0, sizeof ltcText);
  const int tc = KVPreview_CurTC(g_previewEngine, engineTcSource(), tcText);
  const int ltc = KVPreview_CurTC(g_previewEngine, 1, ltcText);
  // Terminates both buffers whatever the engine wrote, because fromLatin1 reads up to the first
  // zero byte.
  tcText[sizeof tcText - 1] = ltcText[sizeof ltcText - 1] = 0;
  if (tc != lastTc || ltc != lastLtc) {
    lastTc = tc;
    lastLtc = ltc;
    char vitcText[16];
    std::memset(vitcText, 0, sizeof vitcText);
    KVPreview_CurTC(g_previewEngine, 2, vitcText);
    vitcText[sizeof vitcText - 1] = 0;
    QString shown = QString::fromLatin1(tcText);
    if (tcSource == 3) {
      char frames[16];
      // Pads the frame number to eight digits, so frame 1500 is shown as 00001500.
      std::snprintf(frames, sizeof frames, "%08i", tc);
      shown = QString::fromLatin1(frames);
    }
    const QString ltc = QString::fromLatin1(ltcText), vitc = QString::fromLatin1(vitcText);
    // The three strings are captured by value because the call may run after this method has
    // returned.
    toCommand([shown, ltc, vitc](QTransportCommand* c) {
      c->setTcText(shown);
      c->setLtcText(ltc);
      c->setVitcText(vitc);
    });
    miniBar->setTimecodeText(shown);
    // The position comes from engine source 4 whatever source is displayed, so the sliders stay in
    // step with the media while LTC or VITC is shown.
    setPosition(KVPreview_CurTC(g_previewEngine, 4, nullptr));
    emit positionChanged();
  }

  const int state = KVPreview_CurState(g_previewEngine);
  // Speed in hundredths, cut to a whole number so it can be compared exactly from poll to poll:
  // normal play is 100 and fast reverse -1000.
  const int s100 = (int)(KVPreview_CurSpeed(g_previewEngine) * 100.0);
  if (state != lastState || s100 != lastSpeed) {
    // State 1 shows icon 1. State 2 is split by speed: 100 gives 6, 1000 gives 9, -100 gives 5 and
    // -1000 gives 2. Other states keep 0.
    int icon = 0;
    if (state == 1) {
      icon = 1;
    } else if (state == 2) {
      if (s100 >= 0)
        icon = s100 > 100 ? 9 : 6;
      else
        icon = -s100 > 100 ? 2 : 5;
    }
    setStateIcon(icon);
    lastSpeed = s100;
    lastState = state;
  }

  const int d = KVPreview_Duration(g_previewEngine);
  if (d != lastDuration) {
    lastDuration = d;
    toCommand([](QTransportCommand* c) { c->updateFormat(true); });
    // A live stream (length -1) has nothing to seek in.
    setSeekDisabled(d == -1);
    if (d != -1) setRange(0, d);
    // A new duration restarts the count below, so the format highlight stays for another ten
    // unchanged polls.
    stableCount = 0;
  } else if (stableCount < 10) {
    // The count stops at 10, so the highlight is cleared once and not on every later poll.
    if (++stableCount == 10) toCommand([](QTransportCommand* c) { c->clearFormatHighlight(); });
  }
}

void QTransport::setStateIcon(int icon)
{
  miniBar->setPlayState(icon);
  toCommand([icon](QTransportCommand* c) { c->setState(icon); });
}

void QTransport::showStateSpeed(int state, int speed)
{
  // The speed here is on a different scale from the hundredths in updateStatus. The limits are
  // inclusive: 65520 still gives icon 6 and 65521 gives 9, while -65520 gives 5 and -65521 gives
  // 2. lastState and lastSpeed are left alone, so the icon set here stays until the polled state
  // or speed changes.
  int icon;
  if (state == 1)
    icon = 1;
  else if (state == 0)
    icon = 0;
  else if (speed < -65520)
    icon = 2;
  else if (speed < 0)
    icon = 5;
  else if (speed <= 65520)
    icon = 6;
  else
    icon = 9;
  setStateIcon(icon);
}

// ---- operations for the window --------------------------------------------

void QTransport::shutdown()
{
  // The timers stop first so that no tick reaches the bars once they are shut down.
  cursorTimer->stop();
  animationTimer->stop();
  if (command) command->shutdown();
  pendingCommand.clear();
  miniBar->shutdown();
  delete background;
  // paintEvent tests for null, so a late repaint leaves out the background, and the destructor has
  // nothing left to free.
  background = nullptr;
}

void QTransport::setControlsEnabled(bool enabled)
{
  toCommand([enabled](QTransportCommand* c) { c->setControlsEnabled(enabled); });
}

void QTransport::applyDim()
{
  // Every child paints with the dim level in force; repaint them all.
  toCommand([](QTransportCommand* c) {
    c->applyDim();
    c->update();
    for (QWidget* child : c->findChildren<QWidget*>()) child->update();
  });
  update();
}

void QTransport::setPosition(int frame)
{
  miniBar->setPosition(frame);
  toCommand([frame](QTransportCommand* c) { c->setPosition(frame); });
}

void QTransport::resetDisplay()
{
  ++resetCount;
  toCommand([](QTransportCommand* c) { c->updateFormat(false); });
  updateTcTypeText();
}

void QTransport::setMediaName(QString path)
{
  // The list holds each path once, which lets playItemFor find a single position for a name. An
  // empty path is not listed but still reaches the bar.
  if (!path.isEmpty() && !mediaNames.contains(path)) mediaNames << path;
  toCommand([path](QTransportCommand* c) {
    c->setMediaName(path);
    c->updateFormat(false);
  });
}

void QTransport::setSeekDisabled(bool disabled)
{
  toCommand([disabled](QTransportCommand* c) { c->setSeekDisabled(disabled); });
  miniBar->setSeekDisabled(disabled);
}

void QTransport::setRange(int first, int last)
{
  toCommand([first, last](QTransportCommand* c) { c->setRange(first, last); });
  miniBar->setRange(first, last);
}

void QTransport::showSelector(bool shown)
{
  selectorShown = shown;
  animationTimer->start();
}

void QTransport::setActive(bool active)
{
  // Once made, the bar is the authority on its active state; before that, pendingActive answers
  // for it.
  const bool barActive = command ? command->isActive() : pendingActive;
  // A repeated request is dropped, except that activating goes through again while the selector is
  // shown.
  if (barActive == active && !(selectorShown && active)) return;
  miniBar->setActive(active, 0);
  pendingActive = active;
  toCommand([active](QTransportCommand* c) { c->setActive(active, false); });
}

void QTransport::setLocked(bool on)
{
  // Set before either path below, so cursorUpdate already sees the new lock state.
  locked = on;
  miniBar->setLocked(on);
  // The bar only says the lock back (its lock or unlock click).
  if (command)
    command->setLocked(on);
  else if (on)
    onClickLock();
  else
    onClickUnlock();
}

void QTransport::setFullScreen(bool full)
{
  // The fullScreen field is not set here; the two click slots do that when they run.
  miniBar->setFullScreen(full);
  // The bar only says the state back (its full-screen or restore click).
  if (command)
    command->setFullScreen(full);
  else if (full)
    onClickFullScreenUp();
  else
    onClickFullScreenDown();
}

void QTransport::setMini(bool on)
{
  if (on == mini) return;
  // Must be set before the branches below, because commandBar reads it to decide whether the new
  // bar is visible.
  mini = on;
  miniBar->setVisible(on);
  if (command)
    command->setVisible(!on);
  else if (!on)
    commandBar();
  // The two modes are laid out differently, so the owner is asked to place the strip again.
  emit callReposition();
}

bool QTransport::toggleMini()
{
  setMini(!mini);
  return mini;
}

void QTransport::setCaptionLabel(QString text)
{
  toCommand([text](QTransportCommand* c) { c->setCaptionToolTip(text); });
}
QString QTransport::timecodeText() const
{
  // The caption label is kept as the hint of the bar's "cc" button. The cast is needed because
  // reading it may have to make the bar.
  return const_cast<QTransport*>(this)->commandBar()->button("cc")->hintText();
}

QString QTransport::getTcTypeText() { return commandBar()->tcTypeText(); }
QString QTransport::getTcSourceText() { return commandBar()->tcSourceText(); }
QString QTransport::getFileText() { return commandBar()->fileText(); }
QString QTransport::getModeText() { return commandBar()->modeText(); }

QString QTransport::playItemEntry(int row)
{
  // Any view type but 3, or a row outside the list, gives an empty string.
  return currentViewType == 3 && row >= 0 && row < mediaNames.size() ? mediaNames[row] : QString();
}

QString QTransport::playItemText(int row)
{
  const QString entry = playItemEntry(row);
  return entry.isEmpty() ? QString() : QFileInfo(entry).fileName();
}

int QTransport::playItemCount() { return currentViewType == 3 ? mediaNames.size() : 0; }

QString QTransport::playItemFor(QString name)
{
  if (currentViewType != 3) return QString();
  const int i = mediaNames.indexOf(name);
  // Returns the entry after the named one. With a list of a and b, asking for a gives b; asking
  // for b or for an unlisted name gives an empty string.
  return i < 0 || i + 1 >= mediaNames.size() ? QString() : mediaNames[i + 1];
}

// The menus these place are shown under the bar's own buttons.
QRect QTransport::ccButtonRect() const { return const_cast<QTransport*>(this)->commandBar()->ccButtonRect(); }
QRect QTransport::safeMarkersButtonRect() const
{
  return const_cast<QTransport*>(this)->commandBar()->safeMarkersButtonRect();
}
QRect QTransport::displayButtonRect() const
{
  return const_cast<QTransport*>(this)->commandBar()->displayButtonRect();
}

void QTransport::setViewType(int type)
{
  // The audio kind has meters of its own.
  const bool meters = type != 6;
  toCommand([meters](QTransportCommand* c) { c->showAudioMeters(meters); });
  if (type != currentViewType) currentViewType = type;
}

void QTransport::selectViewType(int type)
{
  // Unlike setViewType, a repeated type sends nothing to the command bar.
  if (type != currentViewType) setViewType(type);
}

bool QTransport::setDisplayMode(int mode)
{
  if (command) return command->setDisplayMode(mode);
  // Before the bar exists, pendingDisplayMode supplies the answer callers expect: true if the mode
  // changed. It starts at 0, so asking for mode 0 first returns false.
  if (mode == pendingDisplayMode) return false;
  pendingDisplayMode = mode;
  toCommand([mode](QTransportCommand* c) { c->setDisplayMode(mode); });
  return true;
}

int QTransport::displayMode() const { return command ? command->displayMode() : pendingDisplayMode; }

// ---- lock, full screen, theme ------------------------------------------

void QTransport::onClickLock()
{
  // The lock signal carries no value, so the field must be right before it is emitted for
  // receivers that read isLocked.
  locked = true;
  emit lock();
}

void QTransport::onClickUnlock()
{
  locked = false;
  emit lock();
}

void QTransport::onClickFullScreenUp()
{
  fullScreen = true;
  emit fullscreen(true);
}

void QTransport::onClickFullScreenDown()
{
  fullScreen = false;
  emit fullscreen(false);
}

void QTransport::onBriscaThemeChanged()
{
  loadBackground();
  update();
  emit briscaThemeChanged();
  // The bar, once made, asks for the new layout itself; one made later
  // reads the new theme as it is made.
  if (!command) emit callReposition();
}

// ---- auto-hide and selector slide ---------------------------------------

void QTransport::applyOpacity(double value)
{
  // Listeners learn whether the strip is about to vanish before barOpacity changes; opacityChanged
  // follows after the repaint and passes the new value to the command bar.
  emit opacityZero(value <= 0.0);
  barOpacity = value;
  if (isVisible()) repaint();
  emit opacityChanged(barOpacity);
}

void QTransport::showBar()
{
  // While locked this runs on every 100 ms tick, so the comparison avoids a repaint each time.
  // barOpacity starts at 0, so the first call is what fades the strip in.
  if (barOpacity != fullOpacity) applyOpacity(1.0);
  setCursor(Qt::ArrowCursor);
}

void QTransport::cursorUpdate()
{
  // A locked strip stays visible, and the pointer is not examined at all.
  if (locked) {
    showBar();
    return;
  }
  const QPoint pointer = mapFromGlobal(QCursor::pos());
  const uint32_t now = vsyncGetCurMs();
  // Movement anywhere on the screen, not just over the strip, brings it back and restarts the rest
  // period.
  if (pointer != lastPointer) {
    lastPointer = pointer;
    showBar();
    lastActivity = now;
    return;
  }
  if (vsyncMsElapsed(now, lastActivity) <= kRestMs) return;
  // Restarting the period here means a resting pointer is checked again only after another 1200 ms
  // and not on each tick.
  lastActivity = now;
  if (rect().contains(pointer)) {
    showBar();
  } else {
    if (barOpacity > 0.0) applyOpacity(0.0);
    setCursor(Qt::BlankCursor);
  }
  lastPointer = pointer;
}

void QTransport::animateStep()
{
  // The offset travels between 0 when hidden and -selectorWidth when shown. Each tick moves it one
  // step, and the tick that finds the end reached stops the timer.
  if (selectorShown) {
    if (selectorOffset <= -selectorWidth) {
      animationTimer->stop();
      return;
    }
    selectorOffset -= selectorStep;
  } else {
    if (selectorOffset >= 0) {
      animationTimer->stop();
      return;
    }
    selectorOffset += selectorStep;
  }
  layoutChildren();
}

// ---- widget events --------------------------------------------------------

void QTransport::layoutChildren()
{
  // With a height of 200 the mini bar starts at y = 146 and fills the remaining 54 pixels.
  miniBar->setGeometry(0, height() - kMiniHeight, width(), kMiniHeight);
  if (command) command->move(0, 0);
}

void QTransport::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::NoBrush);
  if (mini) {
    // Mini mode paints solid black and ignores barOpacity; only the tiled background of full size
    // fades.
    painter.fillRect(rect(), QColor(0, 0, 0, 255));
  } else {
    painter.setOpacity(barOpacity);
    if (background && !background->isNull()) painter.drawTiledPixmap(rect(), *background, QPoint(0, 0));
    // Restored so the dim layer below is drawn at full strength and does not fade with the
    // background.
    painter.setOpacity(1.0);
  }
  kvDrawDim(&painter, rect());
}

void QTransport::showEvent(QShowEvent* event)
{
  QWidget::showEvent(event);
  // In full size the bar is part of what is shown.
  if (!mini) commandBar();
}

void QTransport::resizeEvent(QResizeEvent*) { layoutChildren(); }
void QTransport::mouseMoveEvent(QMouseEvent* event) { hoverPoint(event); }
void QTransport::mouseReleaseEvent(QMouseEvent* event) { emit mouseRelease(event); }
// Accepting the event keeps the wheel from being passed on to the parent widget.
void QTransport::wheelEvent(QWheelEvent* event) { event->accept(); }
