/*
 * Paints a text with an optional caption and marker picture, and turns releases of the left button
 * into click signals. The setters store one property each and ask for a repaint, while paintEvent
 * builds the picture from that stored state alone. Value and caption are kept apart, so either can
 * change without the other being given again. The label class at the end sends the same pair of
 * signals but leaves the painting to QLabel.
 */
#include "qstatusitem.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>

#include "kv_app_base/style/kvtheme.h"

QStatusItem::QStatusItem(const QString& text, QWidget* parent) : QWidget(parent)
{
  setMouseTracking(false);
  initLookResources();
  QPixmap marker = readPicture(":/images/label_select.png");
  // Without the picture m_marker stays null, and paintEvent then draws a marker item like a plain
  // one.
  if (!marker.isNull()) m_marker = new QPixmap(marker);
  setValueText(text);
  QFont f = font();
  f.setBold(false);
  f.setItalic(false);
  f.setPointSize(10);
  f.setStyleHint(QFont::System, QFont::PreferDefault);
  setFont(f);
}

QStatusItem::~QStatusItem() { delete m_marker; }

// Setters repaint only what changes: the meters set their items on every
// paint.
void QStatusItem::setValueText(const QString& value)
{
  m_value = value;
  // Caption "TC" and value "01:00" give "TC: 01:00". Both are filled in by one arg call, so a "%2"
  // inside the caption is not replaced.
  const QString text = m_label.isEmpty() ? value : QString("%1: %2").arg(m_label, value);
  if (text == m_text) return;
  m_text = text;
  update();
}

void QStatusItem::setLabel(const QString& label)
{
  // The caption is put before the value alone, so a second caption
  // replaces the first instead of stacking in front of it.
  m_label = label;
  setValueText(m_value);
}

void QStatusItem::setColor(const QColor& color)
{
  if (color == m_color) return;
  m_color = color;
  update();
}

void QStatusItem::applyFont()
{
  // Starting from the current font keeps its family. QFont needs a size above 0, so 0 or less is
  // drawn as 1, while pointSize() still returns what was set.
  QFont f = font();
  f.setPointSize(m_pointSize > 0 ? m_pointSize : 1);
  f.setBold(m_bold);
  f.setItalic(m_italic);
  if (f == font()) return;
  setFont(f);
  update();
}

void QStatusItem::setPointSize(int points)
{
  m_pointSize = points;
  applyFont();
}

void QStatusItem::setBold(bool bold)
{
  m_bold = bold;
  applyFont();
}

void QStatusItem::setItalic(bool italic)
{
  m_italic = italic;
  applyFont();
}

void QStatusItem::setTextFlags(int flags)
{
  if (flags == m_flags) return;
  m_flags = flags;
  update();
}

void QStatusItem::setOpacity(double opacity)
{
  if (opacity == m_opacity) return;
  m_opacity = opacity;
  update();
}

void QStatusItem::setClickable(bool clickable)
{
  // Both clickable setters write the same two fields, so the later call decides whether the marker
  // shows.
  m_showMarker = false;
  m_clickable = clickable;
  setMouseTracking(clickable);
}

void QStatusItem::setClickableWithMarker(bool clickable)
{
  m_showMarker = true;
  m_clickable = clickable;
  setMouseTracking(clickable);
}

QRect QStatusItem::markerRect() const
{
  // A square as high as the item at its left end, the area where paintEvent puts the marker.
  QRect r = rect();
  r.setWidth(r.height());
  return r;
}

void QStatusItem::setToolTipText(const QString& tip) { m_tooltip = tip; }

void QStatusItem::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setOpacity(m_opacity);
  if (m_text.isEmpty()) return;
  QRect r = rect();
  int flags = m_flags;
  const bool marker = m_marker && m_clickable && m_showMarker;
  if (marker) {
    // At a height of 20 the text starts at 23: the square marker and a gap of 3. The caller's
    // alignment gives way to left alignment here.
    r.setLeft(r.left() + r.height() + 3);
    flags = Qt::AlignLeft | Qt::AlignVCenter;
  }
  // A dim level of 55 paints with alpha 200. The level is read at each paint, so a new one shows
  // with the next repaint.
  m_color.setAlpha(255 - getDim());
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setPen(m_color);
  painter.setBrush(Qt::NoBrush);
  QFont f = font();
  f.setPointSize(m_pointSize > 0 ? m_pointSize : 1);
  painter.setFont(f);
  painter.drawText(r, flags, m_text);
  if (m_marker) {
    // The dimming goes onto a copy; on the kept picture it would add up with every paint.
    QPixmap copy(*m_marker);
    {
      // The inner block ends this painter before the copy is scaled and drawn.
      QPainter dim(&copy);
      kvDrawDim(&dim, copy.rect());
    }
    if (marker)
      painter.drawPixmap(0, 0, copy.scaled(height(), height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
}

// QWidget's own handler ignores the press, which would hand it to the parent. Taking it here makes
// the release arrive at this item.
void QStatusItem::mousePressEvent(QMouseEvent*) {}

void QStatusItem::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !m_clickable) return;
  // A marker item without its picture has nothing to click on.
  if (m_showMarker && !m_marker) return;
  emit click();
  emit click(m_text, event->pos());
}

void QStatusItem::enterEvent(QEvent* event)
{
  if (!m_tooltip.isEmpty()) {
    // The middle of the top edge: an item at (40, 5) that is 100 wide gives (90, 5).
    QPoint at = geometry().topLeft() + QPoint(width() / 2, 0);
    QWidget* parent = parentWidget();
    QWidget* grand = parent ? parent->parentWidget() : nullptr;
    // The geometry is in the parent's coordinates; without a grandparent
    // the parent maps it.
    if (grand && parent) at = grand->mapToGlobal(parent->mapToParent(at));
    else if (parent) at = parent->mapToGlobal(at);
    else at = mapToGlobal(QPoint(width() / 2, 0));
    QToolTip::showText(at, m_tooltip, this);
  }
  QWidget::enterEvent(event);
}

void QStatusItem::leaveEvent(QEvent* event)
{
  if (!m_tooltip.isEmpty()) QToolTip::hideText();
  QWidget::leaveEvent(event);
}

QStatusLabel::QStatusLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void QStatusLabel::mousePressEvent(QMouseEvent*) {}

void QStatusLabel::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) return;
  emit click();
  emit click(text(), event->pos());
}
