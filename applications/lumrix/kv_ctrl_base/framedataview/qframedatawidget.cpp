/*
 * Runs the sample panel, which shows the raw words of a small block of the frame at a chosen start
 * pixel and line. Timer ticks and editor changes both lead to refreshData, which sends a sample
 * request and hands the answer to the grid and pixel viewer or, with Show ANC on, to the packet
 * view. The format in the answer feeds back into the editor ranges and the headers. The block's
 * position is shared through the global frameDataArea and announced by dataLineChanged. After
 * shutdown the buffers are gone and refreshData returns before it reaches them.
 */
#include "kv_ctrl_base/framedataview/qframedatawidget.h"

#include <string.h>

#include <algorithm>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qglassbutton.h"
#include "kv_ctrl_base/controls/qlineselectedit.h"
#include "kv_ctrl_base/framedataview/framedataarea.h"
#include "kv_ctrl_base/framedataview/qframeancview.h"
#include "kv_ctrl_base/framedataview/qframedataview.h"
#include "kv_ctrl_base/framedataview/qframepixelviewer.h"
#include "kv_ctrl_base/framedataview/samplerequest.h"
#include "kvpreview.h"

using namespace framedata;

// The panel writes the block's place here piece by piece: line and sizes when the editors change,
// x from each answer, and show from the check box.
FrameDataArea frameDataArea;

namespace {

int monotonicMs()
{
  static QElapsedTimer t;
  if (!t.isValid()) t.start();
  // Never 0, the "not yet" of the last refresh time.
  return int(t.elapsed()) + 1;
}

// One clock serves every panel in the process.
int (*g_clock)() = monotonicMs;

QString editorSheet(int level)
{
  // A single arg call fills all the %1 marks, so borders and text share one grey level.
  return QStringLiteral("QLineEdit { border:2px inset; border-color: rgb(%1, %1, %1); color:rgb(%1, %1, %1); "
                        "background-color: rgb(0, 0, 0); } QLineEdit:focus { border:2px inset; border-color: rgb(%1, "
                        "%1, %1); color:rgb(%1, %1, %1); background-color: rgb(0, 0, 0); } ")
      .arg(level);
}

QString labelSheet(int alpha)
{
  QString s;
  appendStyleColor(s, "color", getSettingsColor(alpha));
  appendStyleColor(s, "background-color", QColor(0, 0, 0, 0));
  s += QStringLiteral("font: %1pt \"Tahoma\";").arg(scaleForDpi(10, true));
  return s;
}

int atLeast0(int v) { return v < 0 ? 0 : v; }

} // namespace

void QFrameDataWidget::setClock(int (*clock)()) { g_clock = clock ? clock : monotonicMs; }

QFrameDataWidget::QFrameDataWidget(QWidget* parent) : QWidget(parent)
{
  m_dim = getDim();
  m_pointSize = dpiPadding() > 0 ? 6 : 8;
  // Raw bytes rather than a plain MEDIACMD, because the words of the answer arrive in the
  // request's own data member.
  m_request.reset(new uint8_t[kRequestBytes]);
  initSampleRequest(reinterpret_cast<MEDIACMD*>(m_request.get()));
  m_samples.reset(new unsigned short[kDataBytes / 2]);
  memset(m_samples.get(), 0, kDataBytes);

  m_header = new QFrameDataHeader(QFrameDataHeader::Columns, this);
  m_scroll = new QScrollArea(this);
  m_viewer = new QFramePixelViewer(QSize(16, 32), this);
  // Building the grid also resizes this panel to the grid's size.
  m_grid = new QFrameDataView(this);
  m_grid->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The ancillary-data packet view takes this place.
  m_ancView = new QFrameAncView(m_grid->gridRect().adjusted(0, 0, 6, 6), this);
  m_ancView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_ancView->hide();
  m_scroll->setWidgetResizable(false);
  m_scroll->setFrameShape(QFrame::NoFrame);
  QPalette pal = m_scroll->palette();
  pal.setColor(QPalette::Dark, Qt::black);
  m_scroll->setPalette(pal);
  m_scroll->setBackgroundRole(QPalette::Dark);
  // No sideways bar is needed: layoutControls makes the area 24 pixels wider than the grid, which
  // leaves room for the vertical bar.
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_scroll->setWidget(m_grid);

  m_header->setPointSize(m_pointSize);
  m_header->setCellRect(m_grid->cellRect(m_pointSize));
  m_header->setFirst(0);
  m_header->setCount(32);

  m_pixelLabel = new QLabel(tr("Start Pixel"), this);
  m_lineLabel = new QLabel(tr("Start Line"), this);
  for (QLabel* l : {m_pixelLabel, m_lineLabel}) {
    l->setObjectName(QStringLiteral("label"));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setStyleSheet(labelSheet(255));
  }
  m_pixelEdit = new QLineSelectEdit(this);
  m_pixelEdit->setRange(0, 1887);
  m_pixelEdit->setValue(0);
  m_lineEdit = new QLineSelectEdit(this);
  setLineRange(0, 1047);
  m_lineEdit->setValue(0);
  // Connected only after the first values are set. The slots end in refreshData, which uses
  // m_timer, and that is created near the end of this constructor.
  connect(m_pixelEdit, SIGNAL(valueChanged(int)), this, SLOT(onStartPixelChanged(int)));
  connect(m_lineEdit, SIGNAL(valueChanged(int)), this, SLOT(onStartLineChanged(int)));
  m_pixelEdit->setStyleSheet(editorSheet(255 - getDim()));
  m_lineEdit->setStyleSheet(editorSheet(255 - getDim()));

  m_showArea = new QCheckBox(tr("Show Area"), this);
  m_showArea->setObjectName(QStringLiteral("ignore_font2"));
  connect(m_showArea, SIGNAL(toggled(bool)), this, SLOT(onBoxSelectChanged(bool)));
  m_hexButton = new QRadioButton(tr("Hex"), this);
  m_hexButton->setObjectName(QStringLiteral("radio_button"));
  m_hexButton->setChecked(true);
  connect(m_hexButton, SIGNAL(clicked()), this, SLOT(onShowHex()));
  m_decButton = new QRadioButton(tr("Dec"), this);
  m_decButton->setObjectName(QStringLiteral("radio_button"));
  connect(m_decButton, SIGNAL(clicked()), this, SLOT(onShowDec()));
  m_freeze = new QGlassButton(this);
  m_reset = new QGlassButton(this);
  m_freeze->setLabel(tr("Freeze"));
  m_reset->setLabel(tr("Reset"));
  for (QGlassButton* b : {m_freeze, m_reset}) {
    b->setObjectName(QStringLiteral("glass_button"));
    b->setSelected(true);
    b->setColor(QColor(0, 255, 0));
    b->setFocusPolicy(Qt::NoFocus);
  }
  connect(m_freeze, SIGNAL(clicked()), this, SLOT(onFreeze()));
  connect(m_reset, SIGNAL(clicked()), this, SLOT(onAncReset()));
  m_freeze->hide();
  m_reset->hide();
  m_showAnc = new QCheckBox(tr("Show ANC"), this);
  m_showAnc->setObjectName(QStringLiteral("ignore_font2"));
  m_showAnc->setFocusPolicy(Qt::NoFocus);
  m_showAnc->setStyleSheet(editorSheet(255 - getDim()));
  connect(m_showAnc, SIGNAL(clicked()), this, SLOT(onBlockData()));

  // Styles made after the widgets that use them, so destroyed after them.
  for (QWidget* w : std::initializer_list<QWidget*>{m_showArea, m_showAnc, m_hexButton, m_decButton,
                                                    m_scroll->verticalScrollBar()}) {
    QBriscaKVStyle* s = new QBriscaKVStyle();
    // setStyle takes no ownership, so the panel has to be the parent that frees each style.
    s->setParent(this);
    w->setStyle(s);
  }

  m_timer = new QTimer(this);
  connect(m_timer, SIGNAL(timeout()), this, SLOT(updateData()));
  setInterval(100);
  layoutControls();
}

QFrameDataWidget::~QFrameDataWidget()
{
  if (m_timer) m_timer->stop();
}

void QFrameDataWidget::setInterval(int ms)
{
  // Kept besides the timer's own period because refreshData also uses it as the least gap between
  // loads of a moving picture.
  m_interval = ms;
  m_timer->setInterval(ms);
}

void QFrameDataWidget::setFrameSize(int width, int height)
{
  m_width = width;
  m_height = height;
  const int spp = m_spp > 0 ? m_spp : 2;
  m_pixelEdit->setRange(0, atLeast0(width - 32 / spp));
  setLineRange(0, atLeast0(height - 32));
}

void QFrameDataWidget::setLineRange(int minimum, int maximum)
{
  // stepStartLine checks its moves against these copies, so change the line range through this
  // method and not on the editor directly.
  m_lineMin = minimum;
  m_lineMax = maximum;
  m_lineEdit->setRange(minimum, maximum);
}

void QFrameDataWidget::setActive(bool on)
{
  m_active = on;
  if (on) {
    // start() on a running timer would begin its period again, hence the test.
    if (!m_timer->isActive()) m_timer->start();
    m_freeze->show();
  } else {
    if (m_timer->isActive()) m_timer->stop();
    m_freeze->hide();
  }
}

void QFrameDataWidget::shutdown()
{
  if (m_shut) return;
  // The flag is set and the timer stopped before the buffers go, because refreshData tests the
  // flag before it touches them. The grid widget itself stays and paints no cells from then on.
  m_shut = true;
  m_timer->stop();
  m_grid->clearCells();
  m_ancView->teardown();
  m_request.reset();
  m_samples.reset();
}

bool QFrameDataWidget::hasEditFocus() const
{
  return m_pixelEdit->field()->hasFocus() || m_lineEdit->field()->hasFocus();
}

void QFrameDataWidget::setStartLine(int line) { m_lineEdit->setValue(line); }

void QFrameDataWidget::reissueStartPixel()
{
  const int v = m_pixelEdit->value();
  // One pixel away and back, so that the editor ends on the same value after real changes that
  // valueChanged can report.
  m_pixelEdit->setValue(v + 1);
  m_pixelEdit->setValue(v);
}

void QFrameDataWidget::resetStartLineRange()
{
  const int first = getFirstVideoLine();
  setLineRange(first, atLeast0(m_height + first - 32));
  m_lineEdit->setValue(first);
}

bool QFrameDataWidget::stepStartLine(bool up, Qt::KeyboardModifiers modifiers)
{
  int step = 1;
  // Shift and Alt multiply, so both together step 50 lines.
  if (modifiers & Qt::ShiftModifier) step *= 5;
  if (modifiers & Qt::AltModifier) step *= 10;
  const int v = m_lineEdit->value();
  int next = v;
  if (up) {
    if (v + step < m_lineMax) next = v + step;
  } else if (v - step >= m_lineMin) {
    next = v - step;
  }
  if (next == v) return false;
  m_lineEdit->setValue(next);
  m_startLine = next;
  return true;
}

void QFrameDataWidget::refreshData(bool force)
{
  const bool visible = isVisible();
  // Until shutdown, a call restarts a stopped timer even if it then loads nothing.
  if (!m_timer->isActive() && !m_shut) m_timer->start();
  if (!g_previewEngine || !visible || m_lines <= 0 || m_frozen || m_shut) return;
  const int now = g_clock();
  // The engine keeps its last speed while paused: moving means playing at
  // a speed other than 0.
  const bool moving = KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PLAY &&
                      KVPreview_CurSpeed(g_previewEngine) != 0.0;
  // Holds back only unforced loads of a moving picture. With an interval of 100 and the last load
  // at 1000, a call at 1100 is skipped and one at 1101 goes through; a paused picture loads on
  // every call.
  if (now - m_lastRefresh <= m_interval && moving && !force) return;
  m_lastRefresh = now;

  const int spp = m_spp > 0 ? m_spp : 2;
  const int pixel = m_pixelEdit->value();
  if (pixel != m_startPixel) {
    // New editor values are taken over only here, past the early returns, so they wait while the
    // panel is hidden or frozen. The signal carries just a line, so a pixel move sends the current
    // one.
    m_startPixel = pixel;
    frameDataArea.width = 32 / spp;
    emit dataLineChanged(frameDataArea.y);
  }
  const int line = m_lineEdit->value();
  if (line != m_startLine) {
    m_startLine = line;
    frameDataArea.y = line;
    frameDataArea.height = 32;
    emit dataLineChanged(line);
  }
  m_header->setFirst(m_startPixel);
  m_grid->update();
  m_grid->setRowFirst(m_startLine);

  // The cells hold their own copies, so a request that fails after this leaves the last words on
  // screen.
  memset(m_samples.get(), 0, kDataBytes);
  MEDIACMD* req = reinterpret_cast<MEDIACMD*>(m_request.get());
  const bool anc = m_showAnc->isChecked();
  fillSampleRequest(req, m_startPixel, m_startLine, m_lines, anc);
  ++m_sent;
  const int result = mcmdSetMode(nullptr, req);
  if (result <= 0) {
    // The scope engine keeps frames only from the first request on: a
    // paused or stopped picture would never reach it, so the engine is
    // asked to hand the frame on screen to the display again.
    if (!moving && (!m_refreshAsked || now - m_refreshAskedAt > kRefreshRetryMs)) {
      // Remembered so that a still picture without an answer asks again only after
      // kRefreshRetryMs. A successful request clears the flag, and the next failure may then ask
      // at once.
      m_refreshAsked = true;
      m_refreshAskedAt = now;
      KVPreview_Refresh(g_previewEngine);
    }
    return;
  }
  m_refreshAsked = false;

  // The answer comes back in the request's own fields: the format in audioMask, the first pixel in
  // videoMask and, for packets, the word index in end and the flags in start.
  const int format = int(req->audioMask);
  // Samples per pixel by the answer's format; other codes keep it.
  const int s = framedata::samplesPerPixel(format, m_spp);
  if (s != m_spp && s != 0) {
    m_spp = s;
    // The pixel range depends on samples per pixel: going from 2 to 4 halves a row to 8 pixels,
    // and for width 1920 the limit rises from 1904 to 1912.
    setFrameSize(m_width, m_height);
  }
  // Just the bytes written: the rest stays zero and shows dim.
  const uint32_t written = uint32_t(result) < kDataBytes ? uint32_t(result) : kDataBytes;
  memcpy(m_samples.get(), req->data, written);
  m_bytes = int(written);
  m_format = format;
  m_firstPixel = int(req->videoMask);
  if (anc) {
    // Passing through uint32_t keeps both values at 32 bits without sign extension where unsigned
    // long is wider.
    m_ancView->setData(m_samples.get(), written / 2, static_cast<unsigned long>(uint32_t(req->end)),
                       static_cast<unsigned long>(uint32_t(req->start)));
    m_grid->setSampleFormat(s, FormatAnc);
    m_header->setSampleFormat(s, FormatAnc);
  } else {
    m_grid->setValues(m_samples.get(), format, m_hex, int(written / 2));
    m_viewer->showSamples(m_samples.get(), m_spp, format, int(kRequestBytes));
    // Grid and header need the same pair, since each works out its shade groups from it.
    m_grid->setSampleFormat(s, format);
    m_header->setSampleFormat(s, format);
  }
  m_header->setFirstPixel(m_firstPixel);
  // The first pixel reported by the answer, which need not be the one asked for.
  frameDataArea.x = m_firstPixel;
}

void QFrameDataWidget::validateInput()
{
  if (isVisible()) refreshData(false);
}

// Not forced, so while the picture moves an edit may wait for a later tick to show.
void QFrameDataWidget::updateData() { refreshData(false); }
void QFrameDataWidget::onStartPixelChanged() { updateData(); }
void QFrameDataWidget::onStartPixelChanged(int) { updateData(); }
void QFrameDataWidget::onStartLineChanged() { updateData(); }
void QFrameDataWidget::onStartLineChanged(int) { updateData(); }

void QFrameDataWidget::onBoxSelectChanged(bool value)
{
  // Written in full because refreshData updates the area only in the parts that change. The values
  // are those of the last load, not what the editors hold now.
  frameDataArea.x = m_startPixel;
  frameDataArea.width = 32 / (m_spp > 0 ? m_spp : 2);
  frameDataArea.y = m_startLine;
  frameDataArea.height = 32;
  frameDataArea.show = value;
}

void QFrameDataWidget::onBlockData()
{
  // m_anc drives the layout, while refreshData reads the check box itself, so the next load uses
  // the new mode as well.
  m_anc = m_showAnc->isChecked();
  m_header->setAncMode(m_anc);
  m_grid->setAncMode(m_anc);
  layoutControls();
  update();
}

void QFrameDataWidget::onShowHex()
{
  if (m_hex) return;
  m_hex = true;
  // Each cell already has both texts, so no new request is needed; m_hex is kept for the next
  // setValues.
  m_grid->setHex(true);
  update();
}

void QFrameDataWidget::onShowDec()
{
  if (!m_hex) return;
  m_hex = false;
  m_grid->setHex(false);
  update();
}

void QFrameDataWidget::onFreeze()
{
  // Freezing leaves the timer running; refreshData returns early and the last words stay.
  m_frozen = !m_frozen;
  m_freeze->setLabel(m_frozen ? tr("Thaw") : tr("Freeze"));
}

void QFrameDataWidget::onAncReset()
{
  if (m_ancView) m_ancView->clear();
}

void QFrameDataWidget::onAudioLineChanged(int) {}

void QFrameDataWidget::onAudioPixelChanged(QPoint pt)
{
  // Blocked so that this move starts no load by itself; the next refresh sees the changed value.
  // The earlier state is put back rather than a plain false, in case signals were already blocked.
  const bool was = m_pixelEdit->blockSignals(true);
  m_pixelEdit->setValue(pt.x());
  m_pixelEdit->blockSignals(was);
  onAudioLineChanged(pt.y());
}

void QFrameDataWidget::paintEvent(QPaintEvent*)
{
  const int d = getDim();
  if (d != m_dim) {
    // Stored before the sheets are set: they cause another paint, which then finds the level
    // unchanged and stops there.
    m_dim = d;
    applyStyles();
  }
}

void QFrameDataWidget::resizeEvent(QResizeEvent*) { layoutControls(); }

void QFrameDataWidget::applyStyles()
{
  const QString labels = labelSheet(255 - m_dim);
  m_pixelLabel->setStyleSheet(labels);
  m_lineLabel->setStyleSheet(labels);
  const QString editors = editorSheet(255 - m_dim);
  m_pixelEdit->setStyleSheet(editors);
  m_lineEdit->setStyleSheet(editors);
  m_showAnc->setStyleSheet(editors);
}

void QFrameDataWidget::layoutControls()
{
  const QRect g = m_grid->gridRect();
  // The last pixel column inside the widget: x 6 and width 64 give 69, so a neighbour placed 6
  // further starts at 75.
  auto right = [](const QWidget* w) { return w->x() + w->width() - 1; };
  // As wide as the longer text in the labels' own font (the theme's sheet
  // sets it): right-aligned text wider than its label loses its first letters.
  int labelWidth = 64;
  for (QLabel* l : {m_pixelLabel, m_lineLabel}) {
    // The style sheet's font applies only once the label is polished; measured earlier, the width
    // could come from another font.
    l->ensurePolished();
    labelWidth = std::max(labelWidth, l->fontMetrics().horizontalAdvance(l->text()) + 4);
  }
  m_pixelLabel->setGeometry(6, 6, labelWidth, 24);
  m_pixelEdit->setGeometry(right(m_pixelLabel) + 6, 6, 60, 24);
  m_lineLabel->setGeometry(right(m_pixelEdit) + 3, 6, m_pixelLabel->width(), 24);
  m_lineEdit->setGeometry(right(m_lineLabel) + 6, 6, m_pixelEdit->width(), 24);
  m_hexButton->setGeometry(right(m_lineEdit) + 12, 6, m_pixelEdit->width(), 24);
  m_decButton->setGeometry(right(m_hexButton) + 6, 6, m_pixelEdit->width(), 24);
  m_showArea->setGeometry(right(m_decButton) + 6, 6, 160, 24);
  m_freeze->setGeometry(right(m_showArea) + 6, 6, 80, 24);
  // Shares its place with Freeze and, being created later, lies above it when shown.
  m_reset->setGeometry(right(m_showArea) + 6, 6, 80, 24);
  m_showAnc->setGeometry(right(m_freeze) + 36, 0, 2 * m_pixelEdit->width(), 30);
  const QRect cell = m_grid->cellRect(m_pointSize);
  // Outside the scroll area, so the column names stay in view while the rows move.
  m_header->setGeometry(6, m_pixelLabel->y() + m_pixelLabel->height() + 6, g.width(), cell.height());
  const int top = m_header->y() + m_header->height();
  m_scroll->setGeometry(m_header->x(), top, g.width() + 24, atLeast0(height() - top));
  // Half as wide as it is high, in keeping with the 16 by 32 size given to the viewer.
  m_viewer->setGeometry(right(m_scroll) + 6, m_scroll->y(), g.height() / 2, g.height());

  QWidget* want = m_anc ? m_ancView : static_cast<QWidget*>(m_grid);
  for (QWidget* w : std::initializer_list<QWidget*>{m_pixelLabel, m_lineLabel, m_pixelEdit, m_lineEdit, m_hexButton,
                                                    m_decButton, m_showArea, m_header})
    w->setVisible(!m_anc);
  m_ancView->setVisible(m_anc);
  m_reset->setVisible(m_anc);
  // This runs on every resize, so the views are swapped only when the wanted one is not in place.
  if (m_scroll->widget() != want) {
    // The old view must be taken out first, because setWidget deletes the widget it replaces.
    if (QWidget* old = m_scroll->takeWidget()) {
      // Kept: both views belong to the panel.
      old->hide();
      // takeWidget leaves the view without a parent, so the panel has to adopt it again to free it
      // later.
      old->setParent(this);
    }
    m_scroll->setWidget(want);
    // A widget put into a scroll area that is already visible stays hidden until it is shown.
    want->show();
  }
}
