/*
 * Builds a top-level column of buttons and keeps them in m_buttons, which drives layout, lookup by
 * label and selection. A second list, m_marked, remembers which buttons have their indicator on,
 * and buttonState answers from it. Adding a button or resizing the window runs layoutButtons;
 * resizing also rebuilds the window mask.
 */
#include "qcontrolselect.h"

#include <QBitmap>
#include <QPainter>

#include "cornermask.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"

QControlSelect::QControlSelect(QWidget*) : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint)
{
  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  hide();
}

// The buttons are child widgets and go with the window; the bitmap has no parent, so it is freed
// here.
QControlSelect::~QControlSelect() { delete m_mask; }

void QControlSelect::addButton(const QString& name, QObject* receiver, const char* slot)
{
  auto* button = new QTransportButton(true, name.toUtf8().constData(), this);
  button->setTextAlignment(Qt::AlignCenter);
  if (dpiPadding() > 0) {
    button->setObjectName("control-link");
    button->setTextSize(6);
  } else {
    button->setTextSize(8);
  }
  button->setHoverCursor(false);
  button->setFillColor(QColor(234, 234, 234));
  button->setBoxHighlight(true);
  button->setRounded(false);
  if (receiver && slot) connect(button, SIGNAL(clicked()), receiver, slot);
  m_buttons << button;
  layoutButtons();
}

void QControlSelect::selectButton(const QString& name)
{
  // Setting every button by comparison makes the choice exclusive; a name that matches none leaves
  // them all unselected.
  for (QTransportButton* b : m_buttons) b->setSelected(b->label() == name);
}

void QControlSelect::setButtonSelected(const QString& name, bool selected)
{
  for (QTransportButton* b : m_buttons)
    if (b->label() == name && b->isSelected() != selected) b->setSelected(selected);
}

QTransportButton* QControlSelect::findButton(const QString& name) const
{
  for (QTransportButton* b : m_buttons)
    if (b->label() == name) return b;
  return nullptr;
}

void QControlSelect::setButtonState(const QString& name, bool on)
{
  if (QTransportButton* b = findButton(name)) {
    b->setIndicator(on);
    b->update();
    // Removing first keeps a button from being listed twice when it is switched on again.
    m_marked.removeAll(b);
    if (on) m_marked << b;
  }
}

bool QControlSelect::buttonState(const QString& name) const
{
  QTransportButton* b = findButton(name);
  return b && m_marked.contains(b);
}

void QControlSelect::layoutButtons()
{
  // Rows are 32 pixels high at a step of 34, so they start at 0, 34, 68 with a gap of 2.
  QRect r(0, 0, width(), 32);
  for (QTransportButton* b : m_buttons) {
    b->setGeometry(r);
    r.translate(0, 34);
  }
}

void QControlSelect::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(rect(), QColor(45, 45, 45));
  kvDrawDim(&painter, rect());
}

void QControlSelect::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  layoutButtons();
  clearMask();
  delete m_mask;
  m_mask = new QBitmap(rightCornerMask(size()));
  setMask(*m_mask);
}
