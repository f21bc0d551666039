/*
 * Builds a media transport bar: a widget painted from a theme picture that holds buttons, a
 * position slider, an optional volume slider and a status widget, and turns clicks into signals.
 * The constructor picks one of two variants from the layout's appid, builds the controls, then
 * takes size and outline from the base picture; layoutControls places everything on a resize or
 * theme change. Transport clicks only go out as signals, and the selected button follows setState,
 * while a display mode click selects its button first. setControlsEnabled, setSeekDisabled and
 * setActive share the enabled state, so each depends on what the others left.
 */
#include "qtransportcommand.h"

#include <QBitmap>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"

namespace {

QString themeImage(const char* folder, const char* name)
{
  return themeImagePath(folder, name);
}

// Right and bottom are the last column and row.
int right(const QWidget* w) { return w->geometry().left() + w->geometry().width() - 1; }
// A widget with top 10 and height 30 ends on row 39, so an offset of 1 from here starts directly
// below it, on row 40.
int bottom(const QWidget* w) { return w->geometry().top() + w->geometry().height() - 1; }
QPoint point(const QTransportButton* b) { return QPoint(b->layoutX(), b->layoutY()); }

// After the previous widget: its last column plus the point, its top plus the point.
void chainRight(QTransportButton* b, const QWidget* previous)
{
  // With the previous widget at left 100 and 30 wide, its last column is 129; a point of (5, 2)
  // gives x 134, two rows below its top. An x of 1 makes the two touch.
  b->move(right(previous) + b->layoutX(), previous->geometry().top() + b->layoutY());
}

// On the previous widget's place, shifted by the point.
void chainOver(QTransportButton* b, const QWidget* previous)
{
  // The previous widget's size plays no part, so a pair such as lock and unlock can share one
  // spot.
  b->move(previous->geometry().left() + b->layoutX(), previous->geometry().top() + b->layoutY());
}

// What each button does, shown as its tool tip. The safe-markers button
// has no theme picture of its own (id ""); button() names it "safe_markers".
constexpr struct {
  // Must equal the id given to makeButton: hintFor compares the whole string, so an id changed in
  // one place only loses its tip.
  const char* id;
  const char* hint;
} kHints[] = {
    {"open", "Open"},
    {"mode", "Play Mode"},
    {"cc", "Captions"},
    {"full", "Full Screen"},
    {"restore", "Restore Screen"},
    {"lock", "Lock"},
    {"unlock", "Unlock"},
    {"", "Safe Markers"},
    {"display", "Display"},
    {"picture", "Picture"},
    {"vector", "Vectorscope"},
    {"wave", "Waveform"},
    {"wave_rgb", "RGB Parade"},
    {"histogram", "Histogram"},
    {"data", "Data View"},
    {"reverse_fast", "Fast Reverse"},
    {"reverse_five", "Back Five Seconds"},
    {"reverse_one", "Back One Frame"},
    {"reverse_play", "Play Reverse"},
    {"pause", "Pause"},
    {"stop", "Stop"},
    {"forward_play", "Play"},
    {"forward_one", "Forward One Frame"},
    {"forward_five", "Forward Five Seconds"},
    {"forward_fast", "Fast Forward"},
};

// The empty id is a real entry here and finds the safe-markers hint. An id outside the table gets
// an empty string.
QString hintFor(const char* id)
{
  for (const auto& h : kHints)
    if (std::strcmp(h.id, id) == 0) return QTransportCommand::tr(h.hint);
  return QString();
}

}  // namespace

// Lists the whole table in its order, whichever variant is running, so button() may answer null
// for some of these ids.
QList<QPair<QString, QString>> QTransportCommand::buttonHints()
{
  QList<QPair<QString, QString>> list;
  for (const auto& h : kHints)
    list.append({*h.id ? QString::fromLatin1(h.id) : QStringLiteral("safe_markers"), tr(h.hint)});
  return list;
}

// Groove and sub-page use the same 3px left margin, so the filled part before the handle starts in
// line with the groove.
QString QTransportCommand::volumeStyleSheet()
{
  return withPicturesRead(QString(
      "QSlider::horizontal { min-height: 16; min-width: 116; background: rgba(0,0,0,0); }\n"
      "QSlider::groove:horizontal { margin-left: 3px; background-image: url(:/images/volume.png); }\n"
      "QSlider::handle:horizontal { width: 2px; height: 16px; background-image: url(:/images/volume_knob.png); "
      "background-repeat: no-repeat; background-position: center; }\n"
      "QSlider::sub-page:horizontal { margin-left: 3px; background-image: url(:/images/volume_sub.png); "
      "background-repeat: no-repeat; background-position: left; }\n"));
}

QTransportCommand::QTransportCommand(QWidget* parent) : QWidget(parent)
{
  initLookResources();
  char appid[260];
  // Zeroed so that strstr below searches a valid empty string if no appid is written into the
  // buffer.
  std::memset(appid, 0, sizeof appid);
  getLayoutString("appid", "appid", "value", appid, sizeof appid);
  // Has to be settled before buildControls, which creates different buttons for each variant.
  // Later methods test the same flag to know which button pointers they may use.
  qcVariant = std::strstr(appid, "corvaneqc") != nullptr;
  buildControls();
  // Needs the finished controls, as it calls them without a null test. The display buttons stay
  // disabled, even through setActive, until this is called with true.
  setControlsEnabled(false);
  resize(basePicture->size());
  if (!basePicture->mask().isNull()) {
    setMask(basePicture->mask());
  }
  // The parent is matched by signal name, not by class, so any widget can host the bar; a signal
  // it lacks is simply not connected.
  if (parent) {
    const QMetaObject* meta = parent->metaObject();
    if (meta->indexOfSignal("briscaThemeChanged()") >= 0)
      connect(parent, SIGNAL(briscaThemeChanged()), this, SLOT(onBriscaThemeChanged()));
    if (meta->indexOfSignal("callReposition()") >= 0)
      connect(this, SIGNAL(callReposition()), parent, SIGNAL(callReposition()));
    if (meta->indexOfSignal("viewMode(int)") >= 0) connect(this, SIGNAL(viewMode(int)), parent, SIGNAL(viewMode(int)));
  }
}

QTransportCommand::~QTransportCommand()
{
  // Only the pixmaps need deleting here. The controls are child widgets and Qt deletes them with
  // the bar; a mask pointer may be null, which delete accepts.
  delete basePicture;
  delete smallMaskPicture;
  delete largeMaskPicture;
}

QTransportButton* QTransportCommand::makeButton(const char* id)
{
  QTransportButton* b = new QTransportButton(id, this);
  b->setHint(hintFor(id));
  // Fans every change of the bar's opacity out to the button, so setOpacity needs no list of
  // buttons.
  connect(this, SIGNAL(opacityChanged(qreal)), b, SLOT(setOpacity(double)));
  return b;
}

void QTransportCommand::loadMasks()
{
  // The flags start at 0, so a theme that sets no value gets no mask.
  int useSmall = 0, useLarge = 0;
  getLayoutValue("button", "mask_small", "use", useSmall);
  getLayoutValue("button", "mask_large", "use", useLarge);
  // The old picture goes first, which lets a theme change call this again. A null pointer
  // afterwards means "no mask" to applyMasks.
  delete smallMaskPicture;
  smallMaskPicture = useSmall ? new QPixmap(readPicture(themeImage("idle", "mask_small"))) : nullptr;
  delete largeMaskPicture;
  largeMaskPicture = useLarge ? new QPixmap(readPicture(themeImage("idle", "mask_large"))) : nullptr;
}

// The large mask belongs to the two play buttons and the small one to the other eight transport
// buttons. Either may be missing without affecting the other.
void QTransportCommand::applyMasks()
{
  if (largeMaskPicture) {
    reversePlayButton->setMaskImage(largeMaskPicture);
    forwardPlayButton->setMaskImage(largeMaskPicture);
  }
  if (smallMaskPicture) {
    for (QTransportButton* b : {reverseFastButton, reverseFiveButton, reverseOneButton, pauseButton, stopButton,
                                forwardOneButton, forwardFiveButton, forwardFastButton})
      b->setMaskImage(smallMaskPicture);
  }
}

void QTransportCommand::buildControls()
{
  basePicture = new QPixmap(readPicture(themeImage("fill", "transport_base")));
  loadMasks();

  positionSlider = new QTransportSlider(Qt::Horizontal, this);
  // Only a starting range; setRange replaces it.
  positionSlider->setRange(0, 330);
  if (parentWidget() && parentWidget()->metaObject()->indexOfSlot("onSliderMoved(int)") >= 0)
    connect(positionSlider, SIGNAL(sliderMoved(int)), parentWidget(), SLOT(onSliderMoved(int)));

  openButton = makeButton("open");
  connect(openButton, SIGNAL(clicked()), this, SIGNAL(clickOpen()));
  modeButton = makeButton("mode");
  connect(modeButton, SIGNAL(clicked()), this, SIGNAL(clickMode()));
  ccButton = makeButton("cc");
  connect(ccButton, SIGNAL(clicked()), this, SIGNAL(clickCC()));
  fullScreenButton = makeButton("full");
  // An explicit hide keeps a child hidden when the bar itself is shown. The restore, lock and
  // unlock buttons below start the same way.
  fullScreenButton->hide();
  connect(fullScreenButton, SIGNAL(clicked()), this, SLOT(onClickFullScreenUp()));
  restoreButton = makeButton("restore");
  restoreButton->hide();
  connect(restoreButton, SIGNAL(clicked()), this, SLOT(onClickFullScreenDown()));
  lockButton = makeButton("lock");
  lockButton->hide();
  connect(lockButton, SIGNAL(clicked()), this, SLOT(onClickLock()));
  unlockButton = makeButton("unlock");
  unlockButton->hide();
  connect(unlockButton, SIGNAL(clicked()), this, SLOT(onClickUnlock()));

  if (!qcVariant) {
    safeMarkersButton = makeButton("");
    // With an empty id there is no theme picture to name, so picture and mask come from fixed
    // resources.
    safeMarkersButton->setImage(":/images/label_select_black.png");
    const QPixmap mask = readPicture(":/images/label_select_mask.png");
    // The pixmap is a local and ends with this block; QTransportButton has no member for a mask,
    // so the pointer is needed only during the call.
    safeMarkersButton->setMaskImage(&mask);
    connect(safeMarkersButton, SIGNAL(clicked()), this, SIGNAL(clickSafeMarkers()));
  }
  if (qcVariant) {
    displayButton = makeButton("display");
    connect(displayButton, SIGNAL(clicked()), this, SIGNAL(clickDisplay()));
    volumeSlider = new QCustomSlider(Qt::Horizontal, this);
    volumeSlider->setRange(0, 200);
    volumeSlider->setSingleStep(1);
    volumeSlider->setPageStep(1);
    volumeSlider->setStyleSheet(volumeStyleSheet());
    volumeSlider->setValue(100);
  } else {
    // Each row holds the address of the member to fill, so one loop can create, store and connect
    // the six buttons.
    struct Mode {
      QTransportButton** field;
      const char* id;
      const char* slot;
    } modes[] = {
        {&pictureButton, "picture", SLOT(onClickPicture())}, {&vectorButton, "vector", SLOT(onClickVector())},
        {&waveButton, "wave", SLOT(onClickWave())},          {&waveRgbButton, "wave_rgb", SLOT(onClickWaveRgb())},
        {&histogramButton, "histogram", SLOT(onClickHisto())}, {&dataButton, "data", SLOT(onClickData())},
    };
    for (const Mode& m : modes) {
      *m.field = makeButton(m.id);
      connect(*m.field, SIGNAL(clicked()), this, m.slot);
    }
    // Agrees with currentDisplayMode 0 below. setDisplayMode ignores a request for the present
    // mode, so the first selection has to be made by hand.
    pictureButton->setSelected(true);
  }
  currentDisplayMode = 0;

  // Same scheme as the display table, for buttons both variants have. These ten alone are set to
  // click on press.
  struct Transport {
    QTransportButton** field;
    const char* id;
    const char* slot;
  } transport[] = {
      {&reverseFastButton, "reverse_fast", SLOT(onClickRevFast())},
      {&reverseFiveButton, "reverse_five", SLOT(onClickRevFive())},
      {&reverseOneButton, "reverse_one", SLOT(onClickRevOne())},
      {&reversePlayButton, "reverse_play", SLOT(onClickRevPlay())},
      {&pauseButton, "pause", SLOT(onClickPause())},
      {&stopButton, "stop", SLOT(onClickStop())},
      {&forwardPlayButton, "forward_play", SLOT(onClickFwdPlay())},
      {&forwardOneButton, "forward_one", SLOT(onClickFwdOne())},
      {&forwardFiveButton, "forward_five", SLOT(onClickFwdFive())},
      {&forwardFastButton, "forward_fast", SLOT(onClickFwdFast())},
  };
  for (const Transport& t : transport) {
    *t.field = makeButton(t.id);
    (*t.field)->setClickOnPress(true);
    connect(*t.field, SIGNAL(clicked()), this, t.slot);
  }

  status = new QStatusWidget(this);
  status->setElementName("tc_status");
  status->setReservedFlag(true);
  // Comes after the transport loop because applyMasks uses the ten buttons without testing them.
  applyMasks();

  connect(status, SIGNAL(gotoTC(unsigned long)), this, SIGNAL(gotoTC(unsigned long)));
  connect(status, SIGNAL(tcSourceChanged(QString)), this, SIGNAL(tcSourceChanged(QString)));
  connect(status, SIGNAL(modeChanged(QString)), this, SIGNAL(modeChanged(QString)));
  connect(this, SIGNAL(opacityChanged(qreal)), status, SLOT(setOpacity(double)));
  // Connected only now, after setValue(100), so building the bar neither emits volume nor sends
  // anything to the engine.
  if (volumeSlider) {
    connect(volumeSlider, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChanged(int)));
    connect(this, SIGNAL(volume(int)), this, SLOT(trackVolume(int)));
  }

  for (QTransportButton* b : {openButton, modeButton, ccButton, fullScreenButton, restoreButton, lockButton})
    b->setFixedOpacity(1.0, true);
  // The float 0.8 widened to double is about 0.80000001, not exactly the double 0.8.
  unlockButton->setFixedOpacity(double(0.8f), true);
  restoreButton->hide();
  lockButton->hide();
  // Stop is also the button setState selects for state 0, so the picture and transportState start
  // in step.
  stopButton->setSelected(true);
  transportState = 0;
}

// Null has two meanings: an unknown id, or a known one whose button this variant does not build.
// Callers have to test the result.
QTransportButton* QTransportCommand::button(const QString& id) const
{
  const struct {
    const char* id;
    QTransportButton* b;
  } all[] = {{"open", openButton},           {"mode", modeButton},
             {"lock", lockButton},           {"unlock", unlockButton},
             {"full", fullScreenButton},     {"restore", restoreButton},
             {"display", displayButton},     {"safe_markers", safeMarkersButton},
             {"picture", pictureButton},     {"vector", vectorButton},
             {"wave", waveButton},           {"wave_rgb", waveRgbButton},
             {"histogram", histogramButton}, {"data", dataButton},
             {"cc", ccButton},               {"pause", pauseButton},
             {"stop", stopButton},           {"reverse_play", reversePlayButton},
             {"reverse_one", reverseOneButton}, {"reverse_five", reverseFiveButton},
             {"reverse_fast", reverseFastButton}, {"forward_play", forwardPlayButton},
             {"forward_one", forwardOneButton}, {"forward_five", forwardFiveButton},
             {"forward_fast", forwardFastButton}};
  for (const auto& e : all)
    if (id == QLatin1String(e.id)) return e.b;
  return nullptr;
}

void QTransportCommand::layoutControls()
{
  // A layout request before the buttons exist is ignored.
  if (!reverseFastButton) return;
  int relative = 0;
  getLayoutValue("align", "relative", "value", relative);
  // Measured from the bar's last row: at height 80 that is row 79, so a layout y of -19 puts the
  // status at row 60.
  status->move(status->layoutX(), rect().bottom() + status->layoutY());
  status->layoutChildren();
  // Left to right order of the row. The loops below rely on it, since each button is placed from
  // the one before it and must follow it.
  QTransportButton* row[] = {reverseFastButton, reverseFiveButton, reverseOneButton, reversePlayButton,
                             pauseButton,       stopButton,        forwardPlayButton, forwardOneButton,
                             forwardFiveButton, forwardFastButton};
  QTransportButton* displayRow[] = {vectorButton, waveButton, waveRgbButton, histogramButton, dataButton};
  // In relative mode one button starts each chain and the rest hang off it, so moving the first
  // moves the whole row. Otherwise most transport buttons take only x from their neighbour and
  // keep their own y.
  if (relative) {
    reverseFastButton->move(point(reverseFastButton));
    for (int i = 1; i < 10; ++i) chainRight(row[i], row[i - 1]);
    openButton->move(point(openButton));
    chainRight(modeButton, openButton);
    chainRight(lockButton, modeButton);
    chainOver(unlockButton, lockButton);
    chainRight(fullScreenButton, lockButton);
    chainOver(restoreButton, fullScreenButton);
    chainRight(ccButton, restoreButton);
    if (qcVariant) {
      chainRight(displayButton, ccButton);
    } else {
      chainRight(pictureButton, ccButton);
      // Shares the picture button's origin, shifted by its own point, and is left out of the chain
      // so it does not push the display row along.
      chainOver(safeMarkersButton, pictureButton);
      const QWidget* previous = pictureButton;
      for (QTransportButton* b : displayRow) {
        chainRight(b, previous);
        previous = b;
      }
    }
    const int x = reverseFastButton->geometry().left() - 4;
    const int y = reverseFastButton->geometry().top() - 26;
    // Ends 136 columns before the last forward button's last column. With x 16 and that column at
    // 600 the width is 449 and the slider's last column 464; the volume slider then covers 468 to
    // 595.
    positionSlider->setGeometry(x, y, right(forwardFastButton) - 136 - x + 1, 16);
    if (volumeSlider) volumeSlider->setGeometry(right(positionSlider) + 4, positionSlider->geometry().top(), 128, 16);
    return;
  }
  reverseFastButton->move(point(reverseFastButton));
  // Covers the buttons up to pause (index 4). Stop breaks the row, as it sits below pause, and
  // forward play continues from stop's right edge.
  for (int i = 1; i < 5; ++i) row[i]->move(right(row[i - 1]) + row[i]->layoutX(), row[i]->layoutY());
  stopButton->move(pauseButton->geometry().left() + stopButton->layoutX(), bottom(pauseButton) + stopButton->layoutY());
  forwardPlayButton->move(right(stopButton) + forwardPlayButton->layoutX(), forwardPlayButton->layoutY());
  for (int i = 7; i < 10; ++i) row[i]->move(right(row[i - 1]) + row[i]->layoutX(), row[i]->layoutY());
  // The second row hangs from the first: open below fast reverse, lock below one frame forward.
  // Those two must therefore be placed already.
  openButton->move(reverseFastButton->geometry().left() + openButton->layoutX(),
                   bottom(reverseFastButton) + openButton->layoutY());
  chainRight(modeButton, openButton);
  lockButton->move(forwardOneButton->geometry().left() + lockButton->layoutX(),
                   bottom(forwardOneButton) + lockButton->layoutY());
  chainOver(unlockButton, lockButton);
  chainRight(fullScreenButton, lockButton);
  chainOver(restoreButton, fullScreenButton);
  chainRight(ccButton, restoreButton);
  // The buttons placed below exist only in the other variant.
  if (qcVariant) return;
  pictureButton->move(point(pictureButton));
  // Fixed offsets from the picture button instead of a layout point: with that button at (300, 40)
  // this one goes to (278, 44).
  safeMarkersButton->move(pictureButton->geometry().left() - 22, pictureButton->geometry().top() + 4);
  const QWidget* previous = pictureButton;
  for (QTransportButton* b : displayRow) {
    chainRight(b, previous);
    previous = b;
  }
}

void QTransportCommand::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(barOpacity);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPixmap(0, 0, *basePicture);
  // Comes last so that it lies over the picture; the painter still carries barOpacity when handed
  // over.
  kvDrawDim(&painter, rect());
}

void QTransportCommand::resizeEvent(QResizeEvent*) { layoutControls(); }

void QTransportCommand::onBriscaThemeChanged()
{
  delete basePicture;
  basePicture = new QPixmap(readPicture(themeImage("fill", "transport_base")));
  resize(basePicture->size());
  // A widget mask stays until it is replaced, so a new picture without one has to clear the old
  // outline.
  if (basePicture->mask().isNull()) {
    clearMask();
  } else {
    setMask(basePicture->mask());
  }
  // Listeners connected directly run here, with the new base picture in place but before the
  // buttons have reloaded.
  emit briscaThemeChanged();
  status->onBriscaThemeChanged();
  for (QTransportButton* b : {openButton, modeButton, lockButton, unlockButton, fullScreenButton, restoreButton, ccButton})
    b->onBriscaThemeChanged();
  if (qcVariant) {
    displayButton->onBriscaThemeChanged();
  } else {
    // safeMarkersButton is not in this list because its picture is a fixed resource, not part of
    // the theme.
    for (QTransportButton* b : {pictureButton, vectorButton, waveButton, waveRgbButton, histogramButton, dataButton})
      b->onBriscaThemeChanged();
  }
  for (QTransportButton* b : {pauseButton, stopButton, reversePlayButton, reverseOneButton, reverseFiveButton,
                              reverseFastButton, forwardPlayButton, forwardOneButton, forwardFiveButton,
                              forwardFastButton})
    b->onBriscaThemeChanged();
  loadMasks();
  applyMasks();
  emit callReposition();
  // The resize above cannot be relied on for this: an unchanged size sends no resize event, while
  // the new theme may still have other layout points.
  layoutControls();
}

void QTransportCommand::setOpacity(qreal value)
{
  // An unchanged value stops here, sparing a repaint and a signal to every button and the status.
  if (value == barOpacity) return;
  barOpacity = value;
  update();
  emit opacityChanged(value);
}

// The transport slots only pass the click on. They select nothing, so the highlight moves once the
// owner reports the new state through setState.
void QTransportCommand::onClickRevFast() { emit clickRevFast(); }
void QTransportCommand::onClickRevFive() { emit clickRevFive(); }
void QTransportCommand::onClickRevOne() { emit clickRevOne(); }
void QTransportCommand::onClickRevPlay() { emit clickRevPlay(); }
void QTransportCommand::onClickPause() { emit clickPause(); }
void QTransportCommand::onClickStop() { emit clickStop(); }
void QTransportCommand::onClickFwdFast() { emit clickFwdFast(); }
void QTransportCommand::onClickFwdFive() { emit clickFwdFive(); }
void QTransportCommand::onClickFwdOne() { emit clickFwdOne(); }
void QTransportCommand::onClickFwdPlay() { emit clickFwdPlay(); }
// setLocked and setFullScreen call these four slots too, so a change made in code sends the same
// signal as a click.
void QTransportCommand::onClickLock() { emit clickLock(); }
void QTransportCommand::onClickUnlock() { emit clickUnlock(); }
void QTransportCommand::onClickFullScreenUp() { emit clickFullScreenUp(); }
void QTransportCommand::onClickFullScreenDown() { emit clickFullScreenDown(); }

// Display clicks emit viewMode only on a real change. Mode 0 is current from the start, so a first
// click on the picture button emits nothing. The numbers are the indexes of byMode in
// setDisplayMode.
void QTransportCommand::onClickPicture()
{
  if (setDisplayMode(0)) emit viewMode(0);
}
void QTransportCommand::onClickVector()
{
  if (setDisplayMode(1)) emit viewMode(1);
}
void QTransportCommand::onClickWave()
{
  if (setDisplayMode(2)) emit viewMode(2);
}
void QTransportCommand::onClickWaveRgb()
{
  if (setDisplayMode(3)) emit viewMode(3);
}
void QTransportCommand::onClickHisto()
{
  if (setDisplayMode(4)) emit viewMode(4);
}
void QTransportCommand::onClickData()
{
  if (setDisplayMode(5)) emit viewMode(5);
}

// The emitted volume signal also reaches trackVolume, which passes the value to the engine.
void QTransportCommand::onSliderValueChanged(int value) { emit volume(value); }

void QTransportCommand::trackVolume(int value)
{
  if (!g_previewEngine) return;
  MEDIACMD cmd;
  // Clears whatever fields are not set by name below.
  std::memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.channel = -1;
  // Command and item are both set again before the first send, so the values given here never
  // reach the engine.
  cmd.command = 1;
  cmd.flags = 0;
  cmd.speed = 0x7FFFFFFF;
  cmd.videoMask = cmd.audioMask = cmd.dataMask = 0xFFFFFFFFu;
  cmd.item = 0;
  cmd.value = -1;
  cmd.start = cmd.end = -1;
  cmd.command = 14;
  cmd.item = MCMD_ITEM_VOLUME;
  // Two sends share one struct: the first goes out with value -1, the second with the new command
  // and the scaled volume.
  KVPreview_SetMode(g_previewEngine, &cmd);
  cmd.command = 15;
  // Scales the slider's 0 to 200 onto 0 to 65535, dropping the fraction: 100 gives 32767 and 200
  // gives 65535. Dividing by 200.0 keeps it from being an integer division.
  cmd.value = int32_t(value / 200.0 * 65535.0);
  KVPreview_SetMode(g_previewEngine, &cmd);
}

void QTransportCommand::shutdown() { status->shutdown(); }

void QTransportCommand::setControlsEnabled(bool on)
{
  // Remembered for setActive, which leaves the display buttons alone while this is false.
  controlsEnabled = on;
  if (qcVariant) {
    displayButton->setEnabled(on);
    return;
  }
  // Stays usable whatever the argument; only setActive can switch it off.
  safeMarkersButton->setEnabled(true);
  for (QTransportButton* b : {pictureButton, vectorButton, waveButton, waveRgbButton, histogramButton, dataButton})
    b->setEnabled(on);
}

// Replaces the "Captions" hint taken from the table.
void QTransportCommand::setCaptionToolTip(QString text) { ccButton->setHint(text); }

// A button the variant lacks answers an empty rectangle.
QRect QTransportCommand::displayButtonRect() const { return displayButton ? displayButton->geometry() : QRect(); }
QRect QTransportCommand::safeMarkersButtonRect() const
{
  return safeMarkersButton ? safeMarkersButton->geometry() : QRect();
}
QRect QTransportCommand::ccButtonRect() const { return ccButton->geometry(); }

// These values live in the status widget; the bar keeps no copy that could go stale.
int QTransportCommand::tcType() { return status->tcType(); }
QString QTransportCommand::tcTypeText() { return status->tcTypeText(); }
QString QTransportCommand::tcSourceText() { return status->tcSourceText(); }
QString QTransportCommand::fileText() { return status->fileText(); }
QString QTransportCommand::modeText() { return status->modeText(); }
void QTransportCommand::setTcType(QString name) { status->setTcTypeText(name); }

void QTransportCommand::setMediaName(QString path)
{
  if (!status) return;
  // baseName drops the folder and everything from the first dot, so "/media/clip.v2.mov" shows as
  // "clip".
  status->setMediaName(QFileInfo(path).baseName());
  status->resetAudioPairs();
}

void QTransportCommand::showAudioMeters(bool show)
{
  if (status) status->onShowAudio(show);
}

void QTransportCommand::applyDim()
{
  if (status) status->applyDim();
}

void QTransportCommand::setTcText(QString text) { status->setTimecodeText(text); }
void QTransportCommand::setLtcText(QString text) { status->setLtcText(text); }
void QTransportCommand::setVitcText(QString text) { status->setVitcText(text); }
void QTransportCommand::updateFormat(bool highlight) { status->updateFormatSummary(highlight); }
void QTransportCommand::clearFormatHighlight() { status->clearFormatHighlight(); }
void QTransportCommand::setPosition(int frame) { positionSlider->setValue(frame); }
void QTransportCommand::setRange(int first, int last) { positionSlider->setRange(first, last); }

void QTransportCommand::setSeekDisabled(bool disabled)
{
  // The slider's hidden flag doubles as the record that seeking is off: setActive reads it before
  // enabling the seek buttons. Hiding the slider for another reason would disable seeking too.
  positionSlider->setVisible(!disabled);
  for (QTransportButton* b : {reverseOneButton, reverseFiveButton, reverseFastButton, forwardOneButton,
                              forwardFiveButton, forwardFastButton})
    b->setEnabled(!disabled);
}

// There is no separate flag; the pause button's enabled state is the record. Qt also reports it as
// disabled while the bar itself is disabled.
bool QTransportCommand::isActive() const { return pauseButton->isEnabled(); }

void QTransportCommand::setActive(bool active, bool keepModeDisabled)
{
  // Without a change of state nothing below runs, so keepModeDisabled has an effect only in a call
  // that switches the bar on.
  if (active == pauseButton->isEnabled()) return;
  modeButton->setEnabled(keepModeDisabled ? false : active);
  for (QTransportButton* b : {ccButton, stopButton, pauseButton, reversePlayButton}) b->setEnabled(active);
  // The slider hidden by a source that cannot seek, not the bar itself
  // being out of view (it animates in and out): a bar made active while
  // hidden would keep its seek buttons off when it shows.
  const bool seek = !positionSlider->isHidden() && active;
  for (QTransportButton* b : {reverseOneButton, reverseFiveButton, reverseFastButton, forwardOneButton,
                              forwardFiveButton, forwardFastButton})
    b->setEnabled(seek);
  forwardPlayButton->setEnabled(active);
  if (!controlsEnabled) return;
  if (qcVariant) {
    displayButton->setEnabled(active);
  } else {
    for (QTransportButton* b : {safeMarkersButton, pictureButton, vectorButton, waveButton, waveRgbButton,
                                histogramButton, dataButton})
      b->setEnabled(active);
  }
}

// Sends the matching signal and nothing more; no locked state is stored and no button is shown or
// hidden.
void QTransportCommand::setLocked(bool locked)
{
  if (locked)
    onClickLock();
  else
    onClickUnlock();
}

void QTransportCommand::setFullScreen(bool full)
{
  if (full)
    onClickFullScreenUp();
  else
    onClickFullScreenDown();
}

void QTransportCommand::setState(int state)
{
  transportState = state;
  // The index is the state number: 0 stop, 1 pause, 2 to 5 reverse, 6 to 9 forward. This order
  // differs from the one on screen, so the arrays in layoutControls cannot stand in for it.
  QTransportButton* byState[] = {stopButton,      pauseButton,      reverseFastButton, reverseFiveButton,
                                 reverseOneButton, reversePlayButton, forwardPlayButton, forwardOneButton,
                                 forwardFiveButton, forwardFastButton};
  // A state out of range selects stop, though transportState keeps the number: 12 is stored as 12.
  selectStateButton(state >= 0 && state <= 9 ? byState[state] : stopButton);
}

void QTransportCommand::selectStateButton(QTransportButton* chosen)
{
  // With no engine, stop is selected whatever state was asked for.
  if (!g_previewEngine) chosen = stopButton;
  // Going through all ten keeps exactly one selected, with no need to remember the previous one.
  for (QTransportButton* b : {pauseButton, stopButton, reversePlayButton, reverseOneButton, reverseFiveButton,
                              reverseFastButton, forwardPlayButton, forwardOneButton, forwardFiveButton,
                              forwardFastButton})
    b->setSelected(b == chosen);
}

// Answers whether the mode changed and emits nothing itself, which leaves viewMode to the click
// slots.
bool QTransportCommand::setDisplayMode(int mode)
{
  if (mode == currentDisplayMode) return false;
  currentDisplayMode = mode;
  // This variant has no mode buttons, so recording the number is all there is to do.
  if (qcVariant) return true;
  QTransportButton* byMode[] = {pictureButton, vectorButton, waveButton, waveRgbButton, histogramButton, dataButton};
  // Mode 0 and any number outside 1 to 5 select the picture button; a mode of 7 is still
  // remembered as 7.
  QTransportButton* chosen = mode >= 1 && mode <= 5 ? byMode[mode] : pictureButton;
  for (QTransportButton* b : byMode) b->setSelected(b == chosen);
  return true;
}
