/*
 * Builds a row of text buttons and tracks two separate things for each: its selected look, held by
 * the button, and a detected mark. Marks live in m_states, which runs parallel to m_buttons, so
 * both lists must grow together and keep the same order. Buttons are found by their text.
 */
#include "placeholders/qcontrolselect.h"

#include "kv_ctrl_base/controls/qfontbutton.h"
#include "placeholders/calllog.h"

// The owner is stored but is not the Qt parent, so it does not delete this window.
QControlSelect::QControlSelect(QWidget* owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner)
{
  calllog::call("QControlSelect::QControlSelect", owner);
  hide();
}

void QControlSelect::addButton(const QString& text, QObject* receiver, const char* slot)
{
  calllog::call("QControlSelect::addButton", text, receiver, slot);
  QFontButton* b = new QFontButton(this);
  b->setFont(font());
  b->setLabel(text);
  // The slot is a string made with SLOT(), so a wrong name shows up only at run time.
  if (receiver && slot) connect(b, SIGNAL(clicked()), receiver, slot);
  m_buttons << b;
  m_states << false;
  placeButtons();
}

void QControlSelect::placeButtons()
{
  // Two buttons 60 wide and 20 high land at x 4 and 68, and the bar becomes 132x28.
  int x = 4, h = 0;
  for (QFontButton* b : m_buttons) {
    b->move(x, 4);
    x += b->width() + 4;
    h = qMax(h, b->height());
  }
  resize(x, h + 8);
}

void QControlSelect::setButtonSelected(const QString& name, bool selected)
{
  calllog::call("QControlSelect::setButtonSelected", name, selected);
  for (QFontButton* b : m_buttons)
    if (b->text() == name && b->isSelected() != selected) b->setSelected(selected);
}

void QControlSelect::selectButton(const QString& name)
{
  calllog::call("QControlSelect::selectButton", name);
  // Exclusive, unlike setButtonSelected: other buttons are deselected, and an unknown name clears
  // them all.
  for (QFontButton* b : m_buttons) b->setSelected(b->text() == name);
}

QFontButton* QControlSelect::findButton(const QString& name) const
{
  for (QFontButton* b : m_buttons)
    if (b->text() == name) return b;
  return nullptr;
}

void QControlSelect::setButtonState(const QString& name, bool detected)
{
  calllog::call("QControlSelect::setButtonState", name, detected);
  for (int i = 0; i < m_buttons.size(); ++i)
    if (m_buttons[i]->text() == name) m_states[i] = detected;
}

bool QControlSelect::buttonState(const QString& name) const
{
  for (int i = 0; i < m_buttons.size(); ++i)
    if (m_buttons[i]->text() == name) return m_states[i];
  // An unknown name reads as not detected.
  return false;
}
