// A column of choice buttons, each with an optional one-line edit box to
// its right: plain radio buttons, or the rounded font buttons. Each button
// and edit box is wired at creation to a slot of a receiver the caller
// names; the group finds its items again by their text.
#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

class QFontButton;
class QLineEdit;
class QRadioButton;

class QRadioGroup : public QWidget {
  Q_OBJECT
public:
  explicit QRadioGroup(QWidget* parent = nullptr);

  // Chosen before the first item: font buttons instead of radio buttons.
  void setFontButtons(bool on) { m_fontButtons = on; }
  bool fontButtons() const { return m_fontButtons; }

  // Appends a button with the text; `slot` and `editSlot` are SLOT()
  // signatures of `receiver` (null or empty: not connected). A radio button
  // is checked when asked; font buttons ignore `checked`.
  void addItem(const QString& text, bool checked, const char* slot, QObject* receiver, bool withEdit = false,
               const char* editSlot = nullptr);

  // The first radio button with the text (font buttons: nothing).
  void checkItem(const QString& text);
  void setItemChecked(const QString& text, bool checked);
  void setItemEditEnabled(const QString& text, bool enabled);
  // The text of the edit box of the first item with the text that has one;
  // invalid when none has.
  QVariant itemValue(const QString& text) const;
  // Writes the value (6 significant digits) into every matching edit box.
  void setItemValue(const QString& text, double value);

  const QList<QRadioButton*>& radios() const { return m_radios; }
  const QList<QFontButton*>& buttons() const { return m_buttons; }
  const QList<QLineEdit*>& edits() const { return m_edits; }

  // The style sheet of the edit boxes (Tahoma) or of the font buttons.
  static QString editSheet(const QString& family = QStringLiteral("Tahoma"));

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QLineEdit* addEdit(QObject* receiver, const char* editSlot, bool enabled);
  int radioIndex(const QString& text) const;
  QString buttonText(int i) const;
  int count() const;

  bool m_fontButtons = false;
  QList<QLineEdit*> m_edits;
  QList<QRadioButton*> m_radios;
  QList<QFontButton*> m_buttons;
};
