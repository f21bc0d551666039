/*
 * Builds the rows of a button column in one of two modes and keeps parallel lists: entry i of
 * m_edits belongs to button i and is null when that row has no edit box. addItem grows both lists
 * together and lays the rows out again; later calls find a row by comparing button texts. The
 * widgets are children of the group, so Qt's parent tree deletes them and the lists only point to
 * them.
 */
#include "kv_ctrl_base/controlgroup/qradiogroup.h"

#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>

#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qfontbutton.h"

QRadioGroup::QRadioGroup(QWidget* parent) : QWidget(parent) {}

QString QRadioGroup::editSheet(const QString& family)
{
  return QStringLiteral("color: rgb(0, 0, 0);\n"
                        "background-color: rgb(170, 170, 170);\n"
                        "alternate-background-color: rgb(100, 100, 100);\n"
                        "selection-color: rgb(200, 200, 200);\n"
                        "selection-background-color: rgb(55, 55, 55);\n"
                        "border-color: rgb(10, 10, 10);\n"
                        "font: %1pt \"%2\";")
      .arg(scaleForDpi(12, true))
      .arg(family);
}

QLineEdit* QRadioGroup::addEdit(QObject* receiver, const char* editSlot, bool enabled)
{
  QLineEdit* edit = new QLineEdit(QString(), this);
  edit->setStyleSheet(editSheet());
  edit->setText(tr("1.0"));
  edit->setEnabled(enabled);
  // editingFinished comes from Return or a loss of focus, not from setText, so setItemValue does
  // not call the receiver's slot.
  if (editSlot && *editSlot && receiver) connect(edit, SIGNAL(editingFinished()), receiver, editSlot);
  return edit;
}

void QRadioGroup::addItem(const QString& text, bool checked, const char* slot, QObject* receiver, bool withEdit,
                          const char* editSlot)
{
  const bool wired = slot && *slot && receiver;
  if (!m_fontButtons) {
    QRadioButton* b = new QRadioButton(this);
    QFont f = b->font();
    f.setPointSize(scaleForDpi(12, true));
    b->setFont(f);
    // The style lives as long as its button.
    QMxStyle* style = new QMxStyle;
    style->setParent(b);
    b->setStyle(style);
    b->setObjectName(QStringLiteral("radio_button"));
    b->setText(text);
    if (checked) b->setChecked(true);
    if (wired) connect(b, SIGNAL(clicked(bool)), receiver, slot);
    // The edit box starts disabled even when the radio button is checked; setItemEditEnabled opens
    // it. Font buttons get theirs enabled.
    m_edits.append(withEdit ? addEdit(receiver, editSlot, false) : nullptr);
    m_radios.append(b);
  } else {
    QFontButton* b = new QFontButton(this);
    b->setLabel(text);
    b->setSelected(true);
    b->setHoverColor(QColor(35, 225, 215));
    b->setPointSize(10);
    b->setStyleSheet(editSheet(QStringLiteral("Times New Roman")));
    if (wired) connect(b, SIGNAL(clicked()), receiver, slot);
    m_edits.append(withEdit ? addEdit(receiver, editSlot, true) : nullptr);
    m_buttons.append(b);
  }
  // A direct call may pass null because the handler never reads its event. The size setLabel gave
  // a font button is replaced here.
  resizeEvent(nullptr);
}

int QRadioGroup::count() const { return m_fontButtons ? m_buttons.size() : m_radios.size(); }

QString QRadioGroup::buttonText(int i) const { return m_fontButtons ? m_buttons.at(i)->text() : m_radios.at(i)->text(); }

int QRadioGroup::radioIndex(const QString& text) const
{
  // Font buttons never match, which makes checkItem, setItemChecked and setItemEditEnabled do
  // nothing in that mode.
  if (m_fontButtons) return -1;
  for (int i = 0; i < m_radios.size(); ++i)
    if (m_radios.at(i)->text() == text) return i;
  return -1;
}

void QRadioGroup::checkItem(const QString& text)
{
  const int i = radioIndex(text);
  // Radio buttons of one parent are auto-exclusive in Qt, so checking this one unchecks the
  // others.
  if (i >= 0) m_radios.at(i)->setChecked(true);
}

void QRadioGroup::setItemChecked(const QString& text, bool checked)
{
  const int i = radioIndex(text);
  if (i >= 0) m_radios.at(i)->setChecked(checked);
}

void QRadioGroup::setItemEditEnabled(const QString& text, bool enabled)
{
  const int i = radioIndex(text);
  if (i >= 0 && m_edits.value(i)) m_edits.at(i)->setEnabled(enabled);
}

QVariant QRadioGroup::itemValue(const QString& text) const
{
  for (int i = 0; i < count(); ++i)
    if (buttonText(i) == text && m_edits.value(i)) return m_edits.at(i)->text();
  return QVariant();
}

void QRadioGroup::setItemValue(const QString& text, double value)
{
  // Duplicates are all written, whereas itemValue stops at the first; 1234567 shows as
  // 1.23457e+06.
  for (int i = 0; i < count(); ++i)
    if (buttonText(i) == text && m_edits.value(i)) m_edits.at(i)->setText(QString::number(value, 'g', 6));
}

void QRadioGroup::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

void QRadioGroup::resizeEvent(QResizeEvent*)
{
  // m_edits has an entry for each row, null or not, so buttons take half the width once a row
  // exists. At width 200 the third radio button gets x 0, y 50, 100 by 18, and its edit box the
  // same at x 100.
  const int cell = m_edits.isEmpty() ? width() : width() / 2;
  QRect row(0, 0, cell, m_fontButtons ? 24 : 18);
  for (int i = 0; i < count(); ++i) {
    QWidget* b = m_fontButtons ? static_cast<QWidget*>(m_buttons.at(i)) : static_cast<QWidget*>(m_radios.at(i));
    b->setGeometry(row);
    if (QLineEdit* e = m_edits.value(i)) e->setGeometry(row.translated(cell, 0));
    row.translate(0, 25);
  }
}
