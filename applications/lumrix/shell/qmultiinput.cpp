/*
 * Builds a modal text chooser in two stages: the constructor leaves the child pointers null and
 * setup fills them in. Accepting stores the text before the dialog ends, so getItem can read it
 * once exec returns 1.
 */
#include "shell/qmultiinput.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

QMultiInput::QMultiInput(QWidget* parent) : QDialog(parent) {}

QMultiInput::~QMultiInput()
{
  // Deleting a child takes it off its parent's list, so the base destructor does not free it
  // again; without setup these are null deletes.
  delete m_ok;
  delete m_cancel;
  delete m_list;
  delete m_label;
}

void QMultiInput::setup(const QString& title, const QString& label, const QStringList& items)
{
  setWindowTitle(title);
  m_ok = new QPushButton(tr("OK"), this);
  connect(m_ok, SIGNAL(clicked()), this, SLOT(onAcceptClicked()));
  m_cancel = new QPushButton(tr("Cancel"), this);
  connect(m_cancel, SIGNAL(clicked()), this, SLOT(onCancelClicked()));
  m_label = new QLabel(label, this);
  m_list = new QComboBox(this);
  m_list->setEditable(true);
  m_list->addItems(items);
  for (int i = 0; i < items.size(); ++i)
    if (!items[i].isEmpty()) {
      // Preselects the first non-empty entry: for "", "a", "b" that is "a".
      m_list->setCurrentIndex(m_list->findText(items[i], Qt::MatchExactly | Qt::MatchCaseSensitive));
      break;
    }
  setResult(0);
  resize(750, 100);
}

void QMultiInput::onAcceptClicked()
{
  m_value = m_list ? m_list->currentText() : QString();
  setResult(1);
  done(1);
}

void QMultiInput::onCancelClicked() { done(0); }

void QMultiInput::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  if (!m_ok) return;
  const int w = width(), h = height();
  m_label->setGeometry(4, 4, w - 8, 24);
  // bottom() is the last row inside the label, hence the + 1: 27 + 1 + 4 puts the list at y 32.
  m_list->setGeometry(8, m_label->geometry().bottom() + 1 + 4, w - 16, 24);
  m_ok->setGeometry(w - 84, h - 28, 80, 24);
  m_cancel->setGeometry(m_ok->x() - 84, m_ok->y(), 80, 24);
}

QString QMultiInput::getItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items)
{
  QMultiInput dialog(parent);
  dialog.setup(title, label, items);
  return dialog.exec() == 1 ? dialog.value() : QString();
}
