/*
 * Shows a timecode label over a theme picture and swaps it for an entry field when it is clicked.
 * The entry opens with the engine's current timecode; Return sends the typed one out through a
 * signal, Escape drops it, and both bring the label back. The element name selects the picture,
 * whose size becomes the widget's size, and a resize places the two children again.
 */
#include "qstatusminiwidget.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statusitem/tctypetext.h"

QStatusMiniWidget::QStatusMiniWidget(QWidget* parent) : QWidget(parent)
{
  // Its picture is drawn over black (the bar's column under it is black):
  // a new timecode repaints this widget alone.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  m_tcLabel = new QStatusLabel("88:88:88:88", this);
  // Must come before the font is chosen below, because fitTimecodeFontSize measures against the
  // label's rect.
  m_tcLabel->resize(196, 36);
  QString sheet;
  appendStyleColor(sheet, "color", QColor(255, 255, 255, 255));
  appendStyleColor(sheet, "background-color", QColor(0, 0, 0, 0));
  sheet += QString("font: %1pt \"Tahoma\";").arg(fitTimecodeFontSize(m_tcLabel));
  m_tcLabel->setStyleSheet(sheet);
  connect(m_tcLabel, SIGNAL(click()), this, SLOT(onClickedTC()));

  m_gotoEdit = new QMaskEdit(this);
  m_gotoEdit->setFrame(false);
  // Copies the label's sheet, so that sheet has to be complete by now for both to show the same
  // font.
  m_gotoEdit->setStyleSheet(m_tcLabel->styleSheet());
  m_gotoEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_gotoEdit->setMaskText(tr("##:##:##:##"), '_');
  m_gotoEdit->setTimecode(0);
  m_gotoEdit->hide();
  connect(m_gotoEdit, SIGNAL(returnPressed()), this, SLOT(gotoTCChanged()));
  connect(m_gotoEdit, SIGNAL(escapePressed()), this, SLOT(gotoTCCancelled()));
  // Passed on signal to signal, and only to a parent that declares callReposition().
  if (parent && parent->metaObject()->indexOfSignal("callReposition()") >= 0)
    connect(this, SIGNAL(callReposition()), parent, SIGNAL(callReposition()));
}

QStatusMiniWidget::~QStatusMiniWidget() { delete m_background; }

void QStatusMiniWidget::setElementName(const char* name)
{
  // Bounded copy: a longer name is cut, never written past the field.
  std::strncpy(m_elementName, name ? name : "", sizeof m_elementName - 1);
  // strncpy writes no end mark when the name fills all 4095 bytes it may copy.
  m_elementName[sizeof m_elementName - 1] = 0;
  reloadTheme(false);
}

void QStatusMiniWidget::reloadTheme(bool notify)
{
  delete m_background;
  initLookResources();
  const QString name = QString::fromUtf8(m_elementName);
  m_background = new QPixmap(readPicture(themeImagePath("fill", name)));
  // A null picture measures 0 by 0, so the widget then shrinks to nothing.
  resize(m_background->width(), m_background->height());
  // Only the stored position changes; moving the widget is left to whoever hears callReposition
  // and reads elementPos().
  getLayoutPoint("panel", name, m_elementPos);
  if (notify) emit callReposition();
}

void QStatusMiniWidget::setTimecodeText(const QString& text) { m_tcLabel->setText(text); }

QString QStatusMiniWidget::timecodeText() const { return m_tcLabel->text(); }

// "DF" sets the word to 4. A text outside the table leaves the former word in place.
void QStatusMiniWidget::setTcTypeText(const QString& text) { tcTypeWordFor(text, m_tcType); }

void QStatusMiniWidget::applyStyle()
{
  QString sheet;
  appendStyleColor(sheet, "color", QColor(255, 255, 255, 255));
  appendStyleColor(sheet, "background-color", QColor(0, 0, 0, 0));
  m_tcLabel->setStyleSheet(sheet);
}

void QStatusMiniWidget::refreshGotoEntry() { m_gotoEdit->refresh(); }

void QStatusMiniWidget::layoutChildren()
{
  m_tcLabel->move(10, 2);
  // The label's 196 by 36 at (10, 2) puts the entry at (8, 1) with 196 by 37: moved 2 to the left
  // and 1 higher, with the bottom edge kept.
  QRect r = m_tcLabel->geometry();
  r.setLeft(r.left() - 2);
  r.setRight(r.right() - 2);
  r.setTop(r.top() - 1);
  m_gotoEdit->setGeometry(r);
}

void QStatusMiniWidget::updatePlayback()
{
  if (g_previewEngine) (void)KVPreview_CurState(g_previewEngine);
}

void QStatusMiniWidget::gotoTC()
{
  // Without an engine there is no current timecode to start from, so the label stays.
  if (!g_previewEngine) return;
  const QPoint at = mapFromGlobal(QCursor::pos());
  m_tcLabel->hide();
  m_gotoEdit->setTimecode(KVPreview_CurTC(g_previewEngine, m_tcSource, nullptr));
  // Shown before it is given the focus, since a hidden widget cannot take it.
  m_gotoEdit->show();
  m_gotoEdit->setFocus();
  sendClick(m_gotoEdit, at);
}

void QStatusMiniWidget::onClickedTC() { gotoTC(); }

void QStatusMiniWidget::gotoTCChanged()
{
  m_gotoEdit->hide();
  // The step through uint32_t keeps the low 32 bits: -1 becomes 4294967295 even where unsigned
  // long has 64.
  emit gotoTC(static_cast<unsigned long>(static_cast<uint32_t>(m_gotoEdit->getTimecode())));
  m_tcLabel->show();
}

void QStatusMiniWidget::gotoTCCancelled()
{
  m_gotoEdit->hide();
  m_tcLabel->show();
}

void QStatusMiniWidget::paintEvent(QPaintEvent* event)
{
  QPainter painter(this);
  // An opaque widget gets no background from Qt, so the exposed area is filled first, before the
  // opacity applies.
  painter.fillRect(event->rect(), Qt::black);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setOpacity(m_opacity);
  if (m_background) painter.drawPixmap(0, 0, *m_background);
}

void QStatusMiniWidget::mousePressEvent(QMouseEvent*) {}

void QStatusMiniWidget::mouseReleaseEvent(QMouseEvent* event)
{
  // Clicks on the label stay with the label, so this reports only those beside it.
  if (event->button() == Qt::LeftButton && m_clickable) emit click();
}

void QStatusMiniWidget::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  layoutChildren();
}
