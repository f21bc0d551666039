#include "qstatuswidget.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/statuswidget/formatsummary.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statusitem/tctypetext.h"
#include "tcconv.h"

namespace {

// Sizes that grow only on high-DPI screens.
void scaleAtHighDpi(QStatusItem* item, int points)
{
  if (screenDpi() >= 120) item->setPointSize(scaleForDpi(points, false));
}

}  // namespace

QStatusWidget::QStatusWidget(QWidget* parent) : QWidget(parent)
{
  initLookResources();
  m_tcLabel = new QStatusLabel("88:88:88:88", this);
  m_ltcLabel = new QStatusLabel("88:88:88:88", this);
  m_vitcLabel = new QStatusLabel("88:88:88:88", this);
  m_formatItem = new QStatusItem("", this);
  m_tcLabel->resize(206, 46);
  m_ltcLabel->resize(120, 28);
  m_vitcLabel->resize(120, 28);
  m_formatItem->resize(206, 102);
  m_tcLabel->setStyleSheet(labelSheet(m_tcLabel, 255));
  {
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

  m_speedShown = 0;
  m_playbackTimer = new QTimer(this);
  m_playbackTimer->setInterval(200);
  connect(m_playbackTimer, SIGNAL(timeout()), this, SLOT(updatePlayback()));
  m_playbackTimer->start();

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
  // The menu has no parent; the children go with the widget.
  delete m_tcSourceMenu;
  delete m_background;
}

QString QStatusWidget::labelSheet(const QWidget* label, int alpha) const
{
  QString sheet;
  appendStyleColor(sheet, "color", QColor(255, 255, 255, alpha));
  appendStyleColor(sheet, "background-color", QColor(0, 0, 0, 0));
  sheet += QString("font: %1pt \"Tahoma\";").arg(fitTimecodeFontSize(label));
  return sheet;
}

int QStatusWidget::fitTimecodeFontSize(const QWidget* label) { return ::fitTimecodeFontSize(label); }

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
  m_elementName[sizeof m_elementName - 1] = 0;
  reloadTheme(false);
}

void QStatusWidget::reloadTheme(bool notify)
{
  delete m_background;
  initLookResources();
  const QString name = QString::fromUtf8(m_elementName);
  const QString picture = dpiPadding() > 0 ? name + "_retina" : name;
  m_background = new QPixmap(QString(":/images/%1/fill/%2.png").arg(ckvTheme(), picture));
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

void QStatusWidget::setTcTypeText(const QString& text)
{
  tcTypeWordFor(text, m_tcType);
  if (text == m_typeItem->text()) return;
  m_typeItem->setPointSize(scaleForDpi(text == "NTSCFILM" ? 6 : 12, false));
  m_typeItem->setValueText(text);
  updateFormatSummary(false);
}

QString QStatusWidget::tcTypeText() const { return m_typeItem->text(); }
QString QStatusWidget::tcSourceText() const { return m_sourceItem->text(); }

void QStatusWidget::setModeText(const QString& text)
{
  m_modeItem->setValueText(text);
  emit modeChanged(text);
}

QString QStatusWidget::modeText() const { return m_modeItem->text(); }

int QStatusWidget::tcType() { return getTcType(); }

void QStatusWidget::setMediaName(const QString&) { refreshMeterChannels(); }

// The audio meters join this widget with the audio panels; until then there
// is no channel count to refresh.
void QStatusWidget::refreshMeterChannels() {}

void QStatusWidget::onShowAudio(bool) {}

void QStatusWidget::onClickedAudSource(QString, QPoint) {}

void QStatusWidget::updateFormatSummary(bool highlight)
{
  if (!g_previewEngine) return;
  if (highlight) m_formatItem->setColor(QColor(250, 200, 0, 255));
  KVPreviewUpdate(g_previewEngine, 0, 0, 0);
  MediaFormatFacts facts;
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
  facts.tcType = m_tcType;
  m_formatItem->setValueText(mediaFormatSummary(facts));
}

void QStatusWidget::clearFormatHighlight() { m_formatItem->setColor(QColor(255, 255, 255, 255)); }

void QStatusWidget::refreshGotoEntry() { m_gotoEdit->refresh(); }

void QStatusWidget::shutdown() { m_playbackTimer->stop(); }

QPoint QStatusWidget::screenPosOf(const QWidget* widget, QPoint offset)
{
  QPoint at = offset;
  for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) at += w->geometry().topLeft();
  return at;
}

void QStatusWidget::layoutChildren()
{
  m_sourceItem->move(0, 13);
  m_typeItem->move(m_sourceItem->geometry().right() + 3, m_sourceItem->geometry().top());
  m_ltcCaption->move(m_sourceItem->geometry().left(), m_typeItem->geometry().bottom() + 16);
  m_vitcCaption->move(m_ltcCaption->geometry().bottomLeft());
  m_tcLabel->move(m_typeItem->geometry().right() + 8, m_typeItem->geometry().top() - 11);
  m_ltcLabel->move(m_tcLabel->geometry().bottomLeft());
  m_vitcLabel->move(m_ltcLabel->geometry().bottomLeft());
  QRect entry = m_tcLabel->geometry();
  entry.setLeft(entry.left() - 2);
  entry.setTop(entry.top() - 2);
  entry.setRight(entry.right() - 2);
  entry.setBottom(entry.bottom() - 1);
  m_gotoEdit->setGeometry(entry);
  m_modeItem->move(m_tcLabel->geometry().right(), m_tcLabel->geometry().top() + 4);
  m_speedItem->move(m_modeItem->geometry().left(), m_modeItem->geometry().bottom() + 4);
  m_formatItem->move(m_ltcLabel->geometry().right() - 20, m_speedItem->geometry().bottom() - 26);
}

void QStatusWidget::setOpacity(double opacity)
{
  for (QStatusItem* item : {m_modeItem, m_speedItem, m_ltcCaption, m_vitcCaption}) item->setOpacity(opacity);
  if (opacity == m_opacity) return;
  m_opacity = opacity;
  update();
}

void QStatusWidget::updatePlayback()
{
  if (g_previewEngine && KVPreview_CurState(g_previewEngine) > 1) {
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
  const int mode = KVPreview_PlayMode(g_previewEngine) & 0xF;
  if (mode == m_playModeShown) return;
  m_playModeShown = mode;
  setModeText(mode == 2 ? "Loop" : mode == 4 ? "Palindrome" : "Normal");
}

void QStatusWidget::gotoTC()
{
  if (!g_previewEngine) return;
  const QPoint at = mapFromGlobal(QCursor::pos());
  m_tcLabel->hide();
  m_gotoEdit->setTimecode(KVPreview_CurTC(g_previewEngine, m_tcSource, nullptr));
  m_gotoEdit->show();
  m_gotoEdit->setFocus();
  sendClick(m_gotoEdit, at);
}

void QStatusWidget::onClickedTC() { gotoTC(); }

void QStatusWidget::gotoTCChanged()
{
  m_gotoEdit->hide();
  uint32_t frame = static_cast<uint32_t>(m_gotoEdit->getTimecode());
  if (g_previewEngine && (m_tcSource == 1 || m_tcSource == 2)) {
    int32_t start = -1;
    KVPreview_SourceMetaDataDWORD(g_previewEngine, m_tcSource == 1 ? 4097 : 4099, &start);
    if (start != -1) {
      const uint32_t s = static_cast<uint32_t>(start);
      auto lastFrame = reinterpret_cast<TcconvDayLastFrameFn>(tcconvProc(5));
      // Ordinal 5 answers the last frame of the day; the day has one more.
      const uint32_t day = lastFrame ? lastFrame(static_cast<uint32_t>(getTcType())) + 1 : 0;
      frame = frame < s ? frame + day - s : frame - s;
    }
  }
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
  m_tcSourceMenu->popup(screenPosOf(m_sourceItem, QPoint(m_sourceItem->height(), 0)));
}

void QStatusWidget::onClickedTcSource(QString, QPoint) { onClickedTCType(); }

void QStatusWidget::onBriscaThemeChanged()
{
  reloadTheme(true);
  layoutChildren();
}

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
  layoutChildren();
}

void QStatusWidget::mousePressEvent(QMouseEvent*) {}
void QStatusWidget::mouseReleaseEvent(QMouseEvent*) {}
