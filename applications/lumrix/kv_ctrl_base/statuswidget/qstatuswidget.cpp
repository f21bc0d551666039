/*
 * Builds the status panel and keeps it in step with the preview engine. Three timers drive it:
 * speed and play mode every 200 ms, the meters every 50 ms, and the audio scale every 500 ms, the
 * last falling back on stored settings when the engine gives no answer. A user's choice takes the
 * other way, from a menu action through a slot to the engine, the meters or a signal for the
 * owner. A click on the large digits swaps them for an entry, whose value leaves as a frame
 * number. The children are placed relative to each other, so their sizes must be set before the
 * layout runs.
 */
#include "qstatuswidget.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QTimer>

#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/audio/audiomodel.h"
#include "kv_ctrl_base/audio/metermenu.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/audio/qloudnessmeterconfig.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/statuswidget/formatsummary.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statusitem/tctypetext.h"
#include "tcconv.h"

namespace {

// Sizes that grow only on high-DPI screens.
void scaleAtHighDpi(QStatusItem* item, int points)
{
  // Below 120 dpi the item keeps the point size it was built with.
  if (screenDpi() >= 120) item->setPointSize(scaleForDpi(points, false));
}

}  // namespace

// Order matters here: labels are sized before their sheets are made, the entry copies the finished
// sheet of the large label, the meter actions exist before the menu that lists them, and the
// meters exist before the timer that drives them.
QStatusWidget::QStatusWidget(QWidget* parent) : QWidget(parent)
{
  initLookResources();
  m_tcLabel = new QStatusLabel("88:88:88:88", this);
  m_ltcLabel = new QStatusLabel("88:88:88:88", this);
  m_vitcLabel = new QStatusLabel("88:88:88:88", this);
  m_formatItem = new QStatusItem("", this);
  // The sizes come before the style sheets because labelSheet() picks the largest font that fits
  // the label's present rectangle; a later resize would not change the font.
  m_tcLabel->resize(206, 46);
  m_ltcLabel->resize(120, 28);
  m_vitcLabel->resize(120, 28);
  m_formatItem->resize(206, 102);
  m_tcLabel->setStyleSheet(labelSheet(m_tcLabel, 255));
  {
    // One sheet serves both small labels, as both are 120 by 28 and so fit the same font size.
    const QString small = labelSheet(m_ltcLabel, 255);
    m_ltcLabel->setStyleSheet(small);
    m_vitcLabel->setStyleSheet(small);
  }
  scaleAtHighDpi(m_formatItem, 10);
  connect(m_tcLabel, SIGNAL(click()), this, SLOT(onClickedTC()));

  m_speedItem = new QStatusItem("0%", this);
  m_typeItem = new QStatusItem("NDF", this);
  scaleAtHighDpi(m_typeItem, 12);
  m_typeItem->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  m_typeItem->resize(40, 18);
  // The word for "NDF", the text the type item starts with; setTcTypeText() moves both together.
  m_tcType = 2;

  m_ltcCaption = new QStatusItem("LTC", this);
  m_vitcCaption = new QStatusItem("VITC", this);
  for (QStatusItem* caption : {m_ltcCaption, m_vitcCaption}) {
    scaleAtHighDpi(caption, 12);
    caption->setTextFlags(Qt::AlignRight | Qt::AlignVCenter);
  }
  m_ltcCaption->resize(40, m_ltcLabel->height());
  m_vitcCaption->resize(40, m_vitcLabel->height());

  m_sourceItem = new QStatusItem("TC", this);
  scaleAtHighDpi(m_sourceItem, 12);
  m_sourceItem->setTextFlags(Qt::AlignHCenter | Qt::AlignVCenter);
  m_sourceItem->resize(18, 18);
  m_sourceItem->setClickableWithMarker(true);
  connect(m_sourceItem, SIGNAL(click(QString,QPoint)), this, SLOT(onClickedTcSource(QString,QPoint)));
  // Source 4 goes with the "TC" tag above and with the first source action, which starts checked.
  m_tcSource = 4;

  m_gotoEdit = new QMaskEdit(this);
  m_gotoEdit->setFrame(false);
  m_gotoEdit->setStyleSheet(m_tcLabel->styleSheet());
  m_gotoEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_gotoEdit->setMaskText(tr("##:##:##:##"), '_');
  m_gotoEdit->setTimecode(0);
  m_gotoEdit->hide();
  connect(m_gotoEdit, SIGNAL(returnPressed()), this, SLOT(gotoTCChanged()));
  connect(m_gotoEdit, SIGNAL(escapePressed()), this, SLOT(gotoTCCancelled()));

  scaleAtHighDpi(m_speedItem, 10);
  m_speedItem->setLabel("Speed");
  m_speedItem->resize(m_tcLabel->width() / 2, 20);
  m_speedItem->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  m_modeItem = new QStatusItem("Normal", this);
  scaleAtHighDpi(m_modeItem, 10);
  m_modeItem->setLabel("Mode");
  m_modeItem->resize(m_tcLabel->width() / 2, 20);
  m_modeItem->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  m_playModeShown = -1;

  makeMeterActions();
  // Texts, handlers and m_sourceActions share one index, which is also the index chooseSource()
  // receives.
  const char* sources[4] = {"TC", "LTC", "VITC", "FRAME"};
  const char* handlers[4] = {SLOT(actSetTc()), SLOT(actSetLtc()), SLOT(actSetVitc()), SLOT(actSetFrame())};
  for (int i = 0; i < 4; ++i) {
    m_sourceActions[i] = new QAction(tr(sources[i]), this);
    m_sourceActions[i]->setCheckable(true);
    m_sourceActions[i]->setChecked(i == 0);
    connect(m_sourceActions[i], SIGNAL(triggered()), this, handlers[i]);
  }
  m_tcSourceMenu = new QMenu;
  m_tcSourceMenu->setStyleSheet(menuStyleSheetBordered(QColor(255, 255, 255), 10));
  for (QAction* action : m_sourceActions) m_tcSourceMenu->addAction(action);
  makeMeterMenu();

  m_meters = new QAudioMeters(this);
  connect(m_meters, SIGNAL(clicked()), this, SLOT(onClickedAudSource()));
  m_meters->setLabelFontSize(6);

  m_audioTimer = new QTimer(this);
  m_audioTimer->setInterval(500);
  connect(m_audioTimer, SIGNAL(timeout()), this, SLOT(checkAudioSource()));
  m_audioTimer->start();
  m_peakTimer = new QTimer(this);
  m_peakTimer->setInterval(50);
  // The tick goes straight to the meters, 20 times a second, without passing through this widget.
  connect(m_peakTimer, SIGNAL(timeout()), m_meters, SLOT(setAudioPeakRms()));
  m_peakTimer->start();
  m_speedShown = 0;
  m_playbackTimer = new QTimer(this);
  m_playbackTimer->setInterval(200);
  connect(m_playbackTimer, SIGNAL(timeout()), this, SLOT(updatePlayback()));
  m_playbackTimer->start();

  m_loudnessDialog = new QLoudnessMeterConfig(this);
  connect(m_loudnessDialog, SIGNAL(accepted()), this, SLOT(onLoudnessMtrCfgAcpt()));

  // The parent may be of any class, so its meta-object is asked first: indexOfSignal() answers -1
  // for a signal the class lacks, and the connection is then left out. The second connection joins
  // signal to signal, so a reposition request here is sent on as the parent's own.
  if (parent) {
    const QMetaObject* meta = parent->metaObject();
    if (meta->indexOfSignal("briscaThemeChanged()") >= 0)
      connect(parent, SIGNAL(briscaThemeChanged()), this, SLOT(onBriscaThemeChanged()));
    if (meta->indexOfSignal("callReposition()") >= 0)
      connect(this, SIGNAL(callReposition()), parent, SIGNAL(callReposition()));
  }
}

QStatusWidget::~QStatusWidget()
{
  // The menus have no parent; the children go with the widget.
  delete m_tcSourceMenu;
  // addMenu() with an existing menu does not take it over, so the pair menu is deleted on its own
  // below; the "Loudness" submenu was created by the meter menu and goes with it.
  delete m_meterMenu;
  delete m_selectAudioMenu;
  delete m_background;
}

// White text on a transparent background; alpha fades the digits alone. The font size is measured
// from the label at the time of the call.
QString QStatusWidget::labelSheet(const QWidget* label, int alpha) const
{
  QString sheet;
  appendStyleColor(sheet, "color", QColor(255, 255, 255, alpha));
  appendStyleColor(sheet, "background-color", QColor(0, 0, 0, 0));
  sheet += QString("font: %1pt \"Tahoma\";").arg(fitTimecodeFontSize(label));
  return sheet;
}

// The leading :: picks the free function; without it the method would call itself without end.
int QStatusWidget::fitTimecodeFontSize(const QWidget* label) { return ::fitTimecodeFontSize(label); }

// Dimming lowers the alpha of the text: a dim of 55 gives 200. The whole sheet is rebuilt, so the
// font size is measured again too.
void QStatusWidget::applyDim()
{
  const int alpha = 255 - getDim();
  m_tcLabel->setStyleSheet(labelSheet(m_tcLabel, alpha));
  const QString small = labelSheet(m_ltcLabel, alpha);
  m_ltcLabel->setStyleSheet(small);
  m_vitcLabel->setStyleSheet(small);
}

void QStatusWidget::setElementName(const char* name)
{
  // Bounded copy: a longer name is cut, never written past the field.
  std::strncpy(m_elementName, name ? name : "", sizeof m_elementName - 1);
  // strncpy() writes no terminator when the name fills the 4095 bytes it may copy, so the last
  // byte is closed by hand.
  m_elementName[sizeof m_elementName - 1] = 0;
  reloadTheme(false);
}

// Reads the background and the panel's position for the present element name, and takes the
// widget's size from the picture. The name must be set first. With notify the owner is asked to
// place the panel again; setElementName() passes false and so leaves that to its caller.
void QStatusWidget::reloadTheme(bool notify)
{
  delete m_background;
  initLookResources();
  const QString name = QString::fromUtf8(m_elementName);
  // With a DPI padding the larger picture is used, whose name carries the suffix; the layout point
  // below is looked up under the plain name in both cases.
  const QString picture = dpiPadding() > 0 ? name + "_retina" : name;
  m_background = new QPixmap(readPicture(themeImagePath("fill", picture)));
  resize(m_background->width(), m_background->height());
  getLayoutPoint("panel", name, m_elementPos);
  if (notify) emit callReposition();
}

void QStatusWidget::setTimecodeText(const QString& text) { m_tcLabel->setText(text); }
void QStatusWidget::setLtcText(const QString& text) { m_ltcLabel->setText(text); }
void QStatusWidget::setVitcText(const QString& text) { m_vitcLabel->setText(text); }
QString QStatusWidget::timecodeText() const { return m_tcLabel->text(); }
QString QStatusWidget::ltcText() const { return m_ltcLabel->text(); }
QString QStatusWidget::vitcText() const { return m_vitcLabel->text(); }

// The type word is set before the text comparison, so it is right even when the shown text stays
// the same. A text the table lacks leaves the word as it was but is still displayed.
void QStatusWidget::setTcTypeText(const QString& text)
{
  tcTypeWordFor(text, m_tcType);
  if (text == m_typeItem->text()) return;
  // "NTSCFILM" has eight characters and the item is 40 pixels wide, hence half the usual point
  // size.
  m_typeItem->setPointSize(scaleForDpi(text == "NTSCFILM" ? 6 : 12, false));
  m_typeItem->setValueText(text);
  // The summary writes the duration as timecode, which depends on the type word just set.
  updateFormatSummary(false);
}

QString QStatusWidget::tcTypeText() const { return m_typeItem->text(); }
QString QStatusWidget::tcSourceText() const { return m_sourceItem->text(); }

// Emits on each call, even for the same text; updatePlayback() limits its own calls to changes of
// the mode.
void QStatusWidget::setModeText(const QString& text)
{
  m_modeItem->setValueText(text);
  emit modeChanged(text);
}

QString QStatusWidget::modeText() const { return m_modeItem->text(); }

int QStatusWidget::tcType() { return getTcType(); }

// The name is not used: the call serves as notice of new media, whose channel count may differ.
void QStatusWidget::setMediaName(const QString&) { refreshMeterChannels(); }

void QStatusWidget::refreshMeterChannels() { m_meters->updateChannelCount(); }

// The wish is kept apart from whether the meters fit, so that layoutChildren() can bring them back
// when the panel grows wide enough.
void QStatusWidget::onShowAudio(bool value)
{
  m_metersWanted = value;
  m_meters->setVisible(value && m_metersFit);
}

// Gathers the facts from the engine and hands them to mediaFormatSummary(). A highlight turns the
// text amber and lasts until clearFormatHighlight(); passing false does not remove it. Without an
// engine both text and colour stay.
void QStatusWidget::updateFormatSummary(bool highlight)
{
  if (!g_previewEngine) return;
  if (highlight) m_formatItem->setColor(QColor(250, 200, 0, 255));
  KVPreviewUpdate(g_previewEngine, 0, 0, 0);
  MediaFormatFacts facts;
  // The cast turns the engine's -1 for a live stream into 0xFFFFFFFF, which is kLiveDuration.
  facts.duration = static_cast<uint32_t>(KVPreview_Duration(g_previewEngine));
  facts.width = KVPreview_SourceWidth(g_previewEngine);
  facts.height = KVPreview_SourceHeight(g_previewEngine);
  facts.bitDepth = KVPreview_SourceBitDepth(g_previewEngine);
  facts.rate = static_cast<uint32_t>(KVPreview_SourceRate(g_previewEngine));
  facts.scale = static_cast<uint32_t>(KVPreview_SourceScale(g_previewEngine));
  facts.frameType = KVPreview_SourceVideoFrameType(g_previewEngine);
  facts.audioChannels = KVPreview_SourceAudioChannels(g_previewEngine, nullptr);
  facts.audioBits = KVPreview_SourceAudioBitsPerSample(g_previewEngine);
  facts.audioFrequency = KVPreview_SourceAudioFrequency(g_previewEngine);
  facts.fourCC = static_cast<uint32_t>(KVPreview_SourceFourCC(g_previewEngine));
  // The type comes from the last known type text, not from a query to the engine.
  facts.tcType = m_tcType;
  m_formatItem->setValueText(mediaFormatSummary(facts));
}

void QStatusWidget::clearFormatHighlight() { m_formatItem->setColor(QColor(255, 255, 255, 255)); }

void QStatusWidget::refreshGotoEntry() { m_gotoEdit->refresh(); }

// Each of the three timers must be stopped, as their slots would otherwise go on calling the
// engine and the meters.
void QStatusWidget::shutdown()
{
  m_playbackTimer->stop();
  m_audioTimer->stop();
  m_peakTimer->stop();
}

// Sums the positions from the widget up to and including its window, whose geometry is already in
// screen coordinates, and stops there. An item at (0,13) in a panel at (100,50) of a window at
// (200,300), with offset (18,0), gives (318,363). A null widget gives the offset alone.
QPoint QStatusWidget::screenPosOf(const QWidget* widget, QPoint offset)
{
  QPoint at = offset;
  for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) at += w->geometry().topLeft();
  return at;
}

// Each child is placed from the geometry of one moved before it, so the order of the moves
// matters. QRect's right() and bottom() are the last pixel inside: the source item, 18 wide at x
// 0, has right() 17, which puts the type item at x 20. With a 40 by 18 type item the large digits
// then start at (67,2).
void QStatusWidget::layoutChildren()
{
  m_sourceItem->move(0, 13);
  m_typeItem->move(m_sourceItem->geometry().right() + 3, m_sourceItem->geometry().top());
  m_ltcCaption->move(m_sourceItem->geometry().left(), m_typeItem->geometry().bottom() + 16);
  m_vitcCaption->move(m_ltcCaption->geometry().bottomLeft());
  m_tcLabel->move(m_typeItem->geometry().right() + 8, m_typeItem->geometry().top() - 11);
  m_ltcLabel->move(m_tcLabel->geometry().bottomLeft());
  m_vitcLabel->move(m_ltcLabel->geometry().bottomLeft());
  // The entry covers the label, shifted up and left by about its own inner margin: a label
  // spanning 67 to 272 across and 2 to 47 down gives an entry from 65 to 270 and from 0 to 46.
  QRect entry = m_tcLabel->geometry();
  entry.setLeft(entry.left() - 2);
  entry.setTop(entry.top() - 2);
  entry.setRight(entry.right() - 2);
  entry.setBottom(entry.bottom() - 1);
  m_gotoEdit->setGeometry(entry);
  // The meters hang on the panel's right edge, 281 pixels wide and 100 high, starting 6 below the
  // top. In a panel 800 wide they span 525 to 805. With the large digits ending at x 272, they
  // stay clear of them from a panel width of 548, or 588 when the DPI padding shifts them 40 to
  // the left.
  QRect meters = rect();
  meters.setLeft(meters.left() + 2);
  meters.setTop(meters.top() + 6);
  meters.setRight(meters.right() + 6);
  meters.setBottom(meters.bottom() - 2);
  meters.setLeft(meters.right() - 280);
  if (dpiPadding() > 0) meters.translate(-40, 0);
  meters.setHeight(100);
  m_meters->setGeometry(meters);
  // A panel too narrow for the meters beside the large timecode keeps the
  // timecode readable: the meters stay hidden there.
  m_metersFit = !meters.intersects(m_tcLabel->geometry());
  m_meters->setVisible(m_metersWanted && m_metersFit);
  m_modeItem->move(m_tcLabel->geometry().right(), m_tcLabel->geometry().top() + 4);
  m_speedItem->move(m_modeItem->geometry().left(), m_modeItem->geometry().bottom() + 4);
  m_formatItem->move(m_ltcLabel->geometry().right() - 20, m_speedItem->geometry().bottom() - 26);
}

// The children get the value before the equality test, so they receive it even when the panel's
// own opacity is unchanged. The panel's value takes effect in paintEvent(), hence the update().
void QStatusWidget::setOpacity(double opacity)
{
  m_modeItem->setOpacity(opacity);
  m_meters->setOpacity(opacity);
  for (QStatusItem* item : {m_speedItem, m_ltcCaption, m_vitcCaption}) item->setOpacity(opacity);
  if (opacity == m_opacity) return;
  m_opacity = opacity;
  update();
}

// Polls the engine and touches the display only on a change. In state 1 or below, or without an
// engine, the speed falls back to 0% once; the mode text keeps its last value when there is no
// engine.
void QStatusWidget::updatePlayback()
{
  if (g_previewEngine && KVPreview_CurState(g_previewEngine) > 1) {
    // The cast cuts toward zero: a speed of 0.755 shows 75%, and -0.5 shows -50%.
    const int percent = static_cast<int>(KVPreview_CurSpeed(g_previewEngine) * 100.0);
    if (percent != m_speedShown) {
      m_speedShown = percent;
      m_speedItem->setValueText(QString("%1%").arg(percent));
      update();
    }
  } else if (m_speedShown != 0) {
    m_speedShown = 0;
    m_speedItem->setValueText("0%");
    update();
  }
  if (!g_previewEngine) return;
  // Only the low four bits name the mode, so 0x12 counts as 2, "Loop". The result lies in 0 to 15
  // and cannot equal the starting -1, so the first poll with an engine writes the text.
  const int mode = KVPreview_PlayMode(g_previewEngine) & 0xF;
  if (mode == m_playModeShown) return;
  m_playModeShown = mode;
  setModeText(mode == 2 ? "Loop" : mode == 4 ? "Palindrome" : "Normal");
}

// Swaps the large label for the entry, preset to the current timecode of the chosen source. Both
// gotoTCChanged() and gotoTCCancelled() undo the swap.
void QStatusWidget::gotoTC()
{
  if (!g_previewEngine) return;
  // The pointer's position in this widget's coordinates, not in those of the entry it is passed on
  // with.
  const QPoint at = mapFromGlobal(QCursor::pos());
  m_tcLabel->hide();
  m_gotoEdit->setTimecode(KVPreview_CurTC(g_previewEngine, m_tcSource, nullptr));
  m_gotoEdit->show();
  m_gotoEdit->setFocus();
  sendClick(m_gotoEdit, at);
}

void QStatusWidget::onClickedTC() { gotoTC(); }

// For LTC and VITC the typed value is a timecode of the recording, so the start timecode from the
// media's metadata is subtracted to get a frame counted from the start of the media. For source 4
// the entry's value goes out as it is.
void QStatusWidget::gotoTCChanged()
{
  m_gotoEdit->hide();
  uint32_t frame = static_cast<uint32_t>(m_gotoEdit->getTimecode());
  if (g_previewEngine && (m_tcSource == 1 || m_tcSource == 2)) {
    // Preset to -1 so that a call that writes no start is recognised below; the typed value is
    // then used unchanged.
    int32_t start = -1;
    KVPreview_SourceMetaDataDWORD(g_previewEngine, m_tcSource == 1 ? 4097 : 4099, &start);
    if (start != -1) {
      const uint32_t s = static_cast<uint32_t>(start);
      auto lastFrame = reinterpret_cast<TcconvDayLastFrameFn>(tcconvProc(5));
      // Ordinal 5 answers the last frame of the day; the day has one more.
      const uint32_t day = lastFrame ? lastFrame(static_cast<uint32_t>(getTcType())) + 1 : 0;
      // A typed value below the start lies past midnight, so one day is added. At 25 frames a
      // second a day has 2160000 frames: with start 2159000 (23:59:20:00) and 500 typed
      // (00:00:20:00), the result is 1500, one minute in.
      frame = frame < s ? frame + day - s : frame - s;
    }
  }
  // The argument selects the signal; gotoTC() without one is the slot that opens the entry.
  emit gotoTC(static_cast<unsigned long>(frame));
  m_tcLabel->show();
}

void QStatusWidget::gotoTCCancelled()
{
  m_gotoEdit->hide();
  m_tcLabel->show();
}

void QStatusWidget::onClickedTCType()
{
  if (!g_previewEngine) return;
  // The item is square, so its height as x offset puts the menu directly at its right side.
  m_tcSourceMenu->popup(screenPosOf(m_sourceItem, QPoint(m_sourceItem->height(), 0)));
}

void QStatusWidget::onClickedTcSource(QString, QPoint) { onClickedTCType(); }

void QStatusWidget::onBriscaThemeChanged()
{
  reloadTheme(true);
  // Called outright because a new background of the same size causes no resize event, which is
  // what otherwise runs the layout.
  layoutChildren();
}

// The index picks the action and the tag, the source is the number the engine is asked with. A
// click toggles a checkable action, so choosing the current source would untick it; setting all
// four restores the tick, and setChecked() does not raise triggered() again. The signal comes
// last, so a listener reading tcSource() gets the new number.
void QStatusWidget::chooseSource(int index, int source)
{
  for (int i = 0; i < 4; ++i) m_sourceActions[i]->setChecked(i == index);
  static const char* texts[4] = {"TC", "LTC", "VITC", "FRAME"};
  m_sourceItem->setValueText(texts[index]);
  m_tcSource = source;
  emit tcSourceChanged(m_sourceItem->text());
}

void QStatusWidget::actSetTc() { chooseSource(0, 4); }
void QStatusWidget::actSetLtc() { chooseSource(1, 1); }
void QStatusWidget::actSetVitc() { chooseSource(2, 2); }
// Asks the engine for source 4 just as "TC" does; the two differ in the tag and in the text the
// signal carries.
void QStatusWidget::actSetFrame() { chooseSource(3, 4); }

void QStatusWidget::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setOpacity(m_opacity);
  if (m_background) painter.drawPixmap(0, 0, *m_background);
  kvDrawDim(&painter, rect());
}

void QStatusWidget::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  // The meters are placed from the right edge and their visibility depends on the width, so each
  // resize needs a new layout.
  layoutChildren();
}

// The empty handlers keep clicks on the bare panel here; QWidget's own would ignore the event and
// let it travel to the parent.
void QStatusWidget::mousePressEvent(QMouseEvent*) {}
void QStatusWidget::mouseReleaseEvent(QMouseEvent*) {}

// ---- Audio meters and their menu -------------------------------------------

namespace {

using PairSlot = void (QStatusWidget::*)();
// Entry k must handle pair k, channels 2k+1 and 2k+2: entry 4 is 9/10. makeMeterActions() joins
// each entry to the action of the same index.
const PairSlot kPairSlots[16] = {
    &QStatusWidget::actAudPair12,   &QStatusWidget::actAudPair34,   &QStatusWidget::actAudPair56,
    &QStatusWidget::actAudPair78,   &QStatusWidget::actAudPair910,  &QStatusWidget::actAudPair1112,
    &QStatusWidget::actAudPair1314, &QStatusWidget::actAudPair1516, &QStatusWidget::actAudPair1718,
    &QStatusWidget::actAudPair1920, &QStatusWidget::actAudPair2122, &QStatusWidget::actAudPair2324,
    &QStatusWidget::actAudPair2526, &QStatusWidget::actAudPair2728, &QStatusWidget::actAudPair2930,
    &QStatusWidget::actAudPair3132};

}  // namespace

// Creates the actions and the pair menu, both of which makeMeterMenu() needs. The starting ticks
// are Peak, Integrated and pair 1/2.
void QStatusWidget::makeMeterActions()
{
  auto make = [this](const char* text, bool checkable, bool checked, void (QStatusWidget::*slot)()) {
    auto* action = new QAction(tr(text), this);
    action->setCheckable(checkable);
    action->setChecked(checked);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  m_peak = make("Peak", true, true, &QStatusWidget::actSetPeak);
  m_ebu9 = make("EBU +9", true, false, &QStatusWidget::actSetLoudness9);
  m_us9 = make("US +9", true, false, &QStatusWidget::actSetLoudnessUS9);
  m_ebu18 = make("EBU +18", true, false, &QStatusWidget::actSetLoudness18);
  m_us18 = make("US +18", true, false, &QStatusWidget::actSetLoudnessUS18);
  m_momentary = make("Momentary", true, false, &QStatusWidget::actAudLoudnessM);
  m_shortTerm = make("Short Term", true, false, &QStatusWidget::actAudLoudnessS);
  m_integrated = make("Integrated", true, true, &QStatusWidget::actAudLoudnessI);
  m_config = make("Config", false, false, &QStatusWidget::onLoudnessMtrCfg);
  m_holdMax = make("Hold Max", true, false, &QStatusWidget::actSetHoldMax);
  m_reset = make("Reset", false, false, &QStatusWidget::resetLoudness);
  for (int k = 0; k < 16; ++k) {
    // The byte array keeps the text alive while make() reads it through the pointer; the action
    // holds its own QString.
    const QByteArray text = QString("Audio %1/%2").arg(2 * k + 1).arg(2 * k + 2).toLatin1();
    m_pairs[k] = make(text.constData(), true, k == 0, kPairSlots[k]);
  }
  m_selectAudioMenu = new QMenu(tr("Select Audio"));
  m_selectAudioMenu->setStyleSheet(menuStyleSheetBordered(QColor(255, 255, 255), 10));
  for (QAction* pair : m_pairs) m_selectAudioMenu->addAction(pair);
}

void QStatusWidget::makeMeterMenu()
{
  m_meterMenu = new QMenu;
  m_meterMenu->setStyleSheet(menuStyleSheetBordered(QColor(255, 255, 255), 10));
  m_meterMenu->addAction(m_peak);
  QMenu* loudness = m_meterMenu->addMenu(tr("Loudness"));
  for (QAction* scale : {m_ebu9, m_us9, m_ebu18, m_us18}) loudness->addAction(scale);
  loudness->addSeparator();
  loudness->addAction(m_config);
  m_meterMenu->addMenu(m_selectAudioMenu);
  m_meterMenu->addSeparator();
  m_meterMenu->addAction(m_holdMax);
  m_meterMenu->addAction(m_reset);
}

// Compares with the text the action displays, which has gone through tr(), so a translated
// interface needs the translated text. It also finds actions that makeMeterMenu() puts in no menu,
// such as "Momentary".
QAction* QStatusWidget::meterAction(const QString& text) const
{
  for (QAction* action : {m_peak, m_ebu9, m_us9, m_ebu18, m_us18, m_momentary, m_shortTerm, m_integrated, m_config,
                          m_holdMax, m_reset})
    if (action->text() == text) return action;
  for (QAction* pair : m_pairs)
    if (pair->text() == text) return pair;
  return nullptr;
}

void QStatusWidget::onClickedAudSource()
{
  if (!g_previewEngine) return;
  const QPoint at = m_meters->geometry().topRight() + QPoint(-12, 3);
  // The hold and window settings belong to the QAudioMeters class, not to one instance, so the
  // ticks are read afresh each time the menu opens.
  m_holdMax->setChecked(QAudioMeters::holdMax());
  metermenu::checkWindow(m_momentary, m_shortTerm, m_integrated);
  m_meterMenu->popup(mapToGlobal(at));
}

void QStatusWidget::actSetPeak()
{
  metermenu::checkOnly({m_peak, m_ebu9, m_us9, m_ebu18, m_us18}, m_peak);
  MEDIACMD cmd;
  audiomodel::peakScaleBlock(&cmd);
  KVPreview_SetMode(g_previewEngine, &cmd);
  m_meters->setMeterMode(0);
}

// The end value gives the range, 0 for +9 and 1 for +18; the meter mode gives the family, 1 for
// EBU and 2 for US. "US +18" thus passes 1 and 2. The loudness window and format stay as they are.
void QStatusWidget::chooseScale(QAction* chosen, int end, int meterMode)
{
  metermenu::checkOnly({m_peak, m_ebu9, m_us9, m_ebu18, m_us18}, chosen);
  MEDIACMD cmd;
  // The position field says "loudness" for either scale; the US flag lives in
  // the meters only.
  audiomodel::loudnessScaleBlock(&cmd, 1, QAudioMeters::loudnessWindow(), end, m_meters->loudnessFormat());
  KVPreview_SetMode(g_previewEngine, &cmd);
  m_meters->setMeterMode(meterMode);
}

void QStatusWidget::actSetLoudness9() { chooseScale(m_ebu9, 0, 1); }
void QStatusWidget::actSetLoudnessUS9() { chooseScale(m_us9, 0, 2); }
void QStatusWidget::actSetLoudness18() { chooseScale(m_ebu18, 1, 1); }
void QStatusWidget::actSetLoudnessUS18() { chooseScale(m_us18, 1, 2); }

// Windows are 1 momentary, 2 short term and 3 integrated. The choice is stored first because
// checkAudioSource() reads it back and hands it to the meters; calling that here saves waiting for
// the next 500 ms tick.
void QStatusWidget::chooseWindow(int window)
{
  QAudioMeters::setLoudnessWindow(window);
  MEDIACMD cmd;
  audiomodel::loudnessScaleBlock(&cmd, 1, window, m_meters->loudnessMode(), m_meters->loudnessFormat());
  mcmdSetMode(nullptr, &cmd);
  checkAudioSource();
}

void QStatusWidget::actAudLoudnessM() { chooseWindow(1); }
void QStatusWidget::actAudLoudnessS() { chooseWindow(2); }
void QStatusWidget::actAudLoudnessI() { chooseWindow(3); }

// Flips the class-wide setting; the menu's tick is taken from it when the menu opens.
void QStatusWidget::actSetHoldMax() { QAudioMeters::setHoldMax(!QAudioMeters::holdMax()); }
void QStatusWidget::resetLoudness() { m_meters->resetMaxLoudness(); }

void QStatusWidget::onLoudnessMtrCfg() { metermenu::openConfig(m_loudnessDialog, m_meters); }

void QStatusWidget::onLoudnessMtrCfgAcpt() { metermenu::acceptConfig(m_loudnessDialog, m_meters); }

void QStatusWidget::checkAudioSource()
{
  QSettings settings("Corvane", "lumrix");
  MEDIACMD cmd;
  audiomodel::loudnessPollBlock(&cmd);
  cmd.speed = m_meters->loudnessFormat();
  mcmdSetMode(nullptr, &cmd);
  if (cmd.value == -1) {
    // No engine or no answer: the meters' own state and the stored choice.
    settings.beginGroup("Audio Meters");
    if (settings.contains("MeterType")) {
      const int mode = m_meters->meterMode();
      // Mode 2, the US family, has no position of its own here and gives -1, so the state word
      // below stays as the meters have it.
      cmd.value = mode == 0 ? 0 : mode == 1 ? 1 : -1;
    } else {
      settings.setValue("MeterType", 0);
      cmd.value = 0;
    }
    if (settings.contains("MeterScale")) {
      const int end = settings.value("end", 0).toInt();
      if (end == 0 || end == 1) cmd.end = end;
    } else {
      settings.setValue("MeterScale", 0);
      cmd.end = 0;
    }
    // Closed before the group is opened again below, since QSettings nests groups and the later
    // keys would land one level deeper.
    settings.endGroup();
  }
  // The meters' state word: 0 for peak, 0x100 | range for loudness; a
  // position the meters cannot name keeps the word they have.
  int code = m_meters->loudnessMode();
  // Position 1 with end 1 gives 0x101, with end 0 it gives 0x100.
  if (cmd.value == 0) code = 0;
  else if (cmd.value > 0) code = (cmd.value << 8) | (cmd.end == 1 ? 1 : 0);
  // On false the poll ends here, which spares the settings a write at every tick.
  if (!m_meters->setLoudnessMode(cmd.value, code, QAudioMeters::loudnessWindow())) return;
  settings.beginGroup("Audio Meters");
  // Updates keys that already exist and creates none.
  auto writeIfPresent = [&settings](const char* key, int value) {
    if (settings.contains(key)) settings.setValue(key, value);
  };
  if (cmd.value == 0) {
    // Peak leaves the stored "end" alone, so the last loudness range survives a switch to peak.
    writeIfPresent("position", 0);
  } else if (cmd.end == 1) {
    writeIfPresent("position", 1);
    writeIfPresent("end", 1);
  } else {
    writeIfPresent("position", 1);
    writeIfPresent("end", 0);
  }
  settings.endGroup();
}

void QStatusWidget::selectAudioPair(int pair) { metermenu::selectPair(m_pairs, pair); }

// One slot per pair, because the action's signal carries no pair number; the argument is the index
// into m_pairs.
void QStatusWidget::actAudPair12() { selectAudioPair(0); }
void QStatusWidget::actAudPair34() { selectAudioPair(1); }
void QStatusWidget::actAudPair56() { selectAudioPair(2); }
void QStatusWidget::actAudPair78() { selectAudioPair(3); }
void QStatusWidget::actAudPair910() { selectAudioPair(4); }
void QStatusWidget::actAudPair1112() { selectAudioPair(5); }
void QStatusWidget::actAudPair1314() { selectAudioPair(6); }
void QStatusWidget::actAudPair1516() { selectAudioPair(7); }
void QStatusWidget::actAudPair1718() { selectAudioPair(8); }
void QStatusWidget::actAudPair1920() { selectAudioPair(9); }
void QStatusWidget::actAudPair2122() { selectAudioPair(10); }
void QStatusWidget::actAudPair2324() { selectAudioPair(11); }
void QStatusWidget::actAudPair2526() { selectAudioPair(12); }
void QStatusWidget::actAudPair2728() { selectAudioPair(13); }
void QStatusWidget::actAudPair2930() { selectAudioPair(14); }
void QStatusWidget::actAudPair3132() { selectAudioPair(15); }

void QStatusWidget::resetAudioPairs() { metermenu::resetPairs(m_pairs); }

int QStatusWidget::currentMeterScale() const
{
  if (m_peak->isChecked()) return 0;
  return m_ebu18->isChecked() ? 2 : 1;
}

// Nothing is sent when the scale is already in force, so asking for 1 while "US +9" is ticked
// keeps the US scale. Values other than 0 and 2 select "EBU +9".
void QStatusWidget::selectMeterScale(int scale)
{
  if (scale == currentMeterScale()) return;
  if (scale == 0) actSetPeak();
  else if (scale == 2) actSetLoudness18();
  else actSetLoudness9();
}
