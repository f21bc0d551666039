/*
 * Builds the compact transport bar from theme pictures and keeps its buttons, sliders, status and
 * meters in a row. Button clicks run local slots that re-emit them as the bar's own signals, while
 * setPosition(), setRange() and setPlayState() push playback state the other way. Volume is the
 * exception: the slider's value passes through the volume() signal into trackVolume(), which
 * commands the global preview engine directly. Clicks have no effect until connectButtons() has
 * run, and after shutdown() the bar paints plain grey.
 */
#include "qtransportmini.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "kv_ctrl_base/audio/qaudiowidget.h"
#include "kv_ctrl_base/statusitem/qstatusminiwidget.h"

namespace {

QString themeImage(const char* folder, const char* name)
{
  return themeImagePath(folder, name);
}

// Returns the last column inside the widget, not the one past it: left 10 and width 20 give 29.
int right(const QWidget* w) { return w->geometry().left() + w->geometry().width() - 1; }

// After the previous widget: its last column plus the offset, its top plus the offset.
void after(QTransportButton* b, const QWidget* previous)
{
  // Because right() is inclusive, a layoutX() of 1 puts the button flush against its neighbour,
  // and 0 overlaps it by one column.
  b->move(right(previous) + b->layoutX(), previous->geometry().top() + b->layoutY());
}

}  // namespace

QTransportMini::QTransportMini(QWidget* parent) : QWidget(parent)
{
  initLookResources();
  locked = true;
  fullScreen = false;
  if (parent) {
    const QMetaObject* meta = parent->metaObject();
    // The parent is looked up by signature at run time, so any QWidget can host the bar; a parent
    // without the signal is simply left unconnected.
    if (meta->indexOfSignal("callReposition()") >= 0)
      connect(this, SIGNAL(callReposition()), parent, SIGNAL(callReposition()));
    if (meta->indexOfSignal("mouseRelease(QMouseEvent*)") >= 0)
      connect(this, SIGNAL(mouseRelease(QMouseEvent*)), parent, SIGNAL(mouseRelease(QMouseEvent*)));
  }
  int useMask = 0;
  // The mask is optional: while useMask stays 0, maskPicture stays null and the play buttons get
  // no mask.
  getLayoutValue("button", "mask_mini", "use", useMask);
  if (useMask) maskPicture = new QPixmap(readPicture(themeImage("idle", "mask_mini")));
  setMouseTracking(true);
  // The bar paints every pixel of its rectangle (over black, as the
  // transport beneath it): a new position or timecode repaints the bar's
  // changed part, not the transport and the window under it.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  backgroundPicture = new QPixmap(readPicture(themeImage("fill", "transport_bkgnd_mini")));
  basePicture = new QPixmap(readPicture(themeImage("fill", "transport_base_mini")));

  positionSlider = new QTransportSlider(Qt::Horizontal, this);
  positionSlider->setRange(0, 100);
  positionSlider->setOpacity(1.0);

  status = new QStatusMiniWidget(this);
  status->setElementName("mini_tc_status");
  connect(status, SIGNAL(gotoTC(unsigned long)), this, SIGNAL(gotoTC(unsigned long)));

  openButton = makeButton("mini_open", "Open File");
  // The tip names what a click does, not the state shown: the mini_unlock button is visible while
  // unlocked, and clicking it locks. The bar starts locked, so this one is hidden and mini_lock is
  // visible.
  unlockButton = makeButton("mini_unlock", "Lock");
  unlockButton->hide();
  lockButton = makeButton("mini_lock", "Unlock");
  fullScreenButton = makeButton("mini_fullscreen", "Full Screen Mode");
  restoreButton = makeButton("mini_restorescreen", "Restore Screen");
  restoreButton->hide();
  reversePlayButton = makeButton("mini_reverse_play", "Play Reverse");
  pauseButton = makeButton("mini_pause", "Pause");
  forwardPlayButton = makeButton("mini_forward_play", "Play");
  if (maskPicture) {
    for (QTransportButton* b : {reversePlayButton, pauseButton, forwardPlayButton}) b->setMaskImage(maskPicture);
  }

  audio = new QAudioWidget(this);
  // The parent hears sliderMoved() rather than valueChanged(), so positions set during playback do
  // not come back to it as seeks while nobody holds the handle.
  if (parent && parent->metaObject()->indexOfSlot("onSliderMoved(int)") >= 0)
    connect(positionSlider, SIGNAL(sliderMoved(int)), parent, SLOT(onSliderMoved(int)));

  volumeSlider = new QCustomSlider(Qt::Horizontal, this);
  volumeSlider->setRange(0, 200);
  volumeSlider->setSingleStep(1);
  volumeSlider->setPageStep(1);
  volumeSlider->setStyleSheet(QTransportCommand::volumeStyleSheet());
  // Set before valueChanged() is connected, so the starting value of 100 sends no volume command
  // to the engine.
  volumeSlider->setValue(100);
  connect(volumeSlider, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChanged(int)));
  connect(volumeSlider, SIGNAL(sliderMoved(int)), this, SLOT(onSliderMoved(int)));
  connect(volumeSlider, SIGNAL(sliderPressed()), this, SLOT(onSliderCaptured()));
  connect(volumeSlider, SIGNAL(snapRelease()), this, SLOT(onSliderReleased()));
  // The bar listens to its own signal, so one emission of volume() serves outside listeners and
  // the engine alike.
  connect(this, SIGNAL(volume(int)), this, SLOT(trackVolume(int)));

  // resizeEvent() does the whole layout; Qt delivers it before the bar is first shown.
  resize(1080, 54);
  // Reaches only the parent connected above, since no one else can connect to the bar before its
  // constructor returns.
  emit callReposition();
}

QTransportMini::~QTransportMini()
{
  delete basePicture;
  delete backgroundPicture;
  delete maskPicture;
}

QTransportButton* QTransportMini::makeButton(const char* id, const char* tip)
{
  QTransportButton* b = new QTransportButton(id, this);
  b->setFixedOpacity(1.0, true);
  if (tip) b->setToolTip(QString::fromLatin1(tip));
  return b;
}

// Compares the id with each table entry in turn; the match is case-sensitive, and an unknown id
// gives null.
QTransportButton* QTransportMini::button(const QString& id) const
{
  const struct {
    const char* id;
    QTransportButton* b;
  } all[] = {{"mini_open", openButton},
             {"mini_lock", lockButton},
             {"mini_unlock", unlockButton},
             {"mini_fullscreen", fullScreenButton},
             {"mini_restorescreen", restoreButton},
             {"mini_reverse_play", reversePlayButton},
             {"mini_pause", pauseButton},
             {"mini_forward_play", forwardPlayButton}};
  for (const auto& e : all)
    if (id == QLatin1String(e.id)) return e.b;
  return nullptr;
}

// Call this once: connect() adds a further connection on every call, so after a second one a
// single click would run each slot twice. A null receiver, or one without onClickOpen(), only
// leaves the open button unconnected.
void QTransportMini::connectButtons(QObject* receiver)
{
  openButton->show();
  if (receiver && receiver->metaObject()->indexOfSlot("onClickOpen()") >= 0)
    connect(openButton, SIGNAL(clicked()), receiver, SLOT(onClickOpen()));
  connect(lockButton, SIGNAL(clicked()), this, SLOT(onClickUnlock()));
  connect(unlockButton, SIGNAL(clicked()), this, SLOT(onClickLock()));
  connect(fullScreenButton, SIGNAL(clicked()), this, SLOT(onClickFullScreenUp()));
  connect(restoreButton, SIGNAL(clicked()), this, SLOT(onClickFullScreenDown()));
  connect(reversePlayButton, SIGNAL(clicked()), this, SLOT(onClickRevPlay()));
  connect(pauseButton, SIGNAL(clicked()), this, SLOT(onClickPause()));
  connect(forwardPlayButton, SIGNAL(clicked()), this, SLOT(onClickFwdPlay()));
}

// Swaps the visible half of the pair before emitting, so receivers already see the new button. The
// locked flag is not touched here; the owner sets it through setLocked().
void QTransportMini::onClickUnlock()
{
  unlockButton->show();
  lockButton->hide();
  emit clickUnlock();
}

void QTransportMini::onClickLock()
{
  unlockButton->hide();
  lockButton->show();
  emit clickLock();
}

// Same swap as for the lock pair; fullScreen likewise changes only through setFullScreen().
void QTransportMini::onClickFullScreenUp()
{
  fullScreenButton->hide();
  restoreButton->show();
  emit clickFullScreenUp();
}

void QTransportMini::onClickFullScreenDown()
{
  fullScreenButton->show();
  restoreButton->hide();
  emit clickFullScreenDown();
}

void QTransportMini::onClickRevPlay() { emit clickRevPlay(); }
void QTransportMini::onClickPause() { emit clickPause(); }
void QTransportMini::onClickFwdPlay() { emit clickFwdPlay(); }
void QTransportMini::onSliderValueChanged(int value) { emit volume(value); }

// Sends two commands in one block: a get of the volume item, then a set. Whatever else the block
// holds after the first call goes into the second, where only command and value are replaced.
// Without an engine nothing happens.
void QTransportMini::trackVolume(int value)
{
  if (!g_previewEngine) return;
  MEDIACMD cmd;
  std::memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.channel = -1;
  cmd.command = 1;
  cmd.speed = 0x7FFFFFFF;
  cmd.videoMask = cmd.audioMask = cmd.dataMask = 0xFFFFFFFFu;
  cmd.value = cmd.start = cmd.end = -1;
  cmd.command = MCMD_GET_ITEM;
  cmd.item = MCMD_ITEM_VOLUME;
  cmd.audioMask = 0xFFFFFFFFu;
  KVPreview_SetMode(g_previewEngine, &cmd);
  cmd.command = MCMD_SET_ITEM;
  // Scales the slider's 0 to 200 onto 0 to 65535, cutting off the fraction: 100 becomes 32767 and
  // 200 becomes 65535.
  cmd.value = int32_t(value / 200.0 * 65535.0);
  KVPreview_SetMode(g_previewEngine, &cmd);
}

// Clearing the pointers matters twice: paintEvent() tests them to fall back to grey, and the
// destructor deletes them again, which is harmless on null. The mask is kept until the destructor.
void QTransportMini::shutdown()
{
  audio->clearMeterCache();
  delete backgroundPicture;
  backgroundPicture = nullptr;
  delete basePicture;
  basePicture = nullptr;
  update();
}

bool QTransportMini::isActive() const { return pauseButton->isEnabled(); }

// The pause button's enabled state stands for all three play buttons, so they must be switched
// together. An unchanged state returns early and skips the audio refresh; the second argument is
// ignored.
void QTransportMini::setActive(bool active, int)
{
  if (active == pauseButton->isEnabled()) return;
  for (QTransportButton* b : {pauseButton, reversePlayButton, forwardPlayButton}) b->setEnabled(active);
  audio->updatePairActions();
  audio->updateChannelCount();
}

void QTransportMini::setPlayState(int state)
{
  playState = state;
  // State 5 selects reverse play, 6 forward play, and every other value pause. With no engine none
  // of the three is selected.
  QTransportButton* chosen = state == 5 ? reversePlayButton : state == 6 ? forwardPlayButton : pauseButton;
  for (QTransportButton* b : {reversePlayButton, pauseButton, forwardPlayButton})
    b->setSelected(g_previewEngine && b == chosen);
}

void QTransportMini::setPosition(int frame) { positionSlider->setValue(frame); }
void QTransportMini::setRange(int first, int last) { positionSlider->setRange(first, last); }
// Hides the slider instead of disabling it, so it leaves a gap in the bar.
void QTransportMini::setSeekDisabled(bool disabled) { positionSlider->setVisible(!disabled); }
void QTransportMini::setTcTypeText(QString text) { status->setTcTypeText(text); }
void QTransportMini::setTimecodeText(QString text) { status->setTimecodeText(text); }

// The event belongs to Qt and lives only for this call, so receivers must be connected directly,
// not queued, and must not keep the pointer.
void QTransportMini::mouseReleaseEvent(QMouseEvent* event) { emit mouseRelease(event); }

void QTransportMini::paintEvent(QPaintEvent* event)
{
  QPainter painter(this);
  // Qt does not erase an opaque widget first, so without this fill, transparent parts of the
  // pictures would keep old pixels.
  painter.fillRect(event->rect(), Qt::black);
  if (basePicture) {
    painter.drawPixmap(0, 0, *basePicture);
    // Tiling starts on the base picture's last column, overlapping it by one: a 300 pixel wide
    // base tiles from column 299.
    const int from = basePicture->width() - 1;
    if (backgroundPicture && !backgroundPicture->isNull())
      painter.drawTiledPixmap(QRect(from, 0, width() - from, height()), *backgroundPicture);
    // Blackens the full height of the bar behind the status, not just the status's own rectangle.
    QRect column = status->geometry();
    column.setTop(0);
    column.setHeight(height());
    painter.fillRect(column, Qt::black);
  } else {
    painter.fillRect(rect(), QColor(180, 180, 180));
  }
  kvDrawDim(&painter, rect());
}

// Each position is read from the geometry of the widget placed before it, so the order of these
// moves must follow the chain.
void QTransportMini::resizeEvent(QResizeEvent*)
{
  openButton->move(openButton->layoutX() + 6, openButton->layoutY() + 3);
  after(fullScreenButton, openButton);
  // The two halves of a toggle share one place, so swapping them moves nothing else.
  restoreButton->move(fullScreenButton->pos());
  after(lockButton, fullScreenButton);
  unlockButton->move(lockButton->pos());
  // Measured from the full-screen button, not from the lock button, so the theme's offset must
  // leave room for the lock.
  after(reversePlayButton, fullScreenButton);
  after(pauseButton, reversePlayButton);
  after(forwardPlayButton, pauseButton);
  const QPoint statusAt = status->elementPos();
  status->move(right(forwardPlayButton) + statusAt.x(), forwardPlayButton->geometry().top() + statusAt.y());
  audio->setGeometry(right(status), 0, 172, height());
  volumeSlider->setGeometry(right(audio) + 4, status->geometry().top() + 12, 128, 16);
  // The position slider takes what is left, with 12 pixels free at each side: in a 1080 wide bar
  // with the volume slider ending at column 700, it starts at 712 and is 356 wide.
  QRect slider(right(volumeSlider), 0, width() - right(volumeSlider), height());
  slider.adjust(12, 0, -12, 0);
  positionSlider->setGeometry(slider);
}
