/*
 * Draws flat text buttons and lines up three of them from the right edge of a strip, which passes
 * their clicks on as its own signals. Entering and leaving a button changes its hover flag and the
 * underline in its font, and the next paint reads both. The strip places its buttons on resize,
 * from the width each one reports for its text.
 */
#include "qplaylistwidget.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>

#include "kv_app_base/style/kvtheme.h"

QActionButton::QActionButton(const QString& text, QWidget* parent) : QPushButton(parent), m_text(text)
{
  m_color = getHiliteColor(255);
  m_font = getThemeFont("normal", 12);
  m_font.setBold(false);
  m_font.setUnderline(false);
}

QActionButton::~QActionButton() = default;

// The extra 10 pixels leave about 5 on either side, as the text is painted centred.
int QActionButton::textWidth() const { return QFontMetrics(m_font).boundingRect(m_text).width() + 10; }

void QActionButton::setOpacity(double opacity)
{
  if (opacity == m_opacity) return;
  m_opacity = opacity;
  update();
}

void QActionButton::enterEvent(QEvent* event)
{
  setCursor(Qt::PointingHandCursor);
  m_hovered = true;
  m_font.setUnderline(true);
  // Changing the font member does not repaint the button by itself, so the update is needed for
  // the underline to show.
  update();
  QPushButton::enterEvent(event);
}

void QActionButton::leaveEvent(QEvent* event)
{
  setCursor(Qt::ArrowCursor);
  m_hovered = false;
  m_font.setUnderline(false);
  update();
  QPushButton::leaveEvent(event);
}

void QActionButton::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.setOpacity(0.02f);
  painter.drawRoundedRect(rect(), 3, 3, Qt::AbsoluteSize);
  // Full opacity has to return before the text is drawn, or it would be as faint as the 2 percent
  // background.
  painter.setOpacity(1.0);
  painter.setBrush(Qt::NoBrush);
  QColor pen = m_color;
  pen.setAlpha(m_hovered ? 255 : 200);
  painter.setPen(pen);
  painter.setFont(m_font);
  painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, m_text);
}

QPlayListWidget::QPlayListWidget(QWidget* parent) : QWidget(parent)
{
  m_load = new QActionButton(tr("load"), this);
  m_save = new QActionButton(tr("save"), this);
  m_saveAs = new QActionButton(tr("save as"), this);
  // Signals are joined to signals: the strip holds no load or save logic, and its owner reacts to
  // them.
  connect(m_load, SIGNAL(clicked()), this, SIGNAL(loadClicked()));
  connect(m_save, SIGNAL(clicked()), this, SIGNAL(saveClicked()));
  connect(m_saveAs, SIGNAL(clicked()), this, SIGNAL(saveAsClicked()));
}

QPlayListWidget::~QPlayListWidget() = default;

void QPlayListWidget::paintEvent(QPaintEvent*) {}

void QPlayListWidget::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  const int load = m_load->textWidth(), saveAs = m_saveAs->textWidth(), save = m_save->textWidth();
  // Goes from right to left, each position building on the button placed before, so the order
  // matters. With a width of 300 and texts of 30, 50 and 32 pixels, "load" starts at 267, "save
  // as" at 209 and "save" at 169.
  m_load->setGeometry(width() - load - 3, 0, load, 18);
  m_saveAs->setGeometry(m_load->x() - saveAs - 8, m_load->y(), saveAs, 18);
  m_save->setGeometry(m_saveAs->x() - save - 8, m_saveAs->y(), save, 18);
}
