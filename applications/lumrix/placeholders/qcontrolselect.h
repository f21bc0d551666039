// Stand-in: a select bar, a frameless tool window of text buttons over the
// video, each calling a slot of its receiver. Logs every call
// (placeholders/calllog.h).
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QFontButton;

class QControlSelect : public QWidget {
  Q_OBJECT
public:
  explicit QControlSelect(QWidget* owner);

  void addButton(const QString& text, QObject* receiver, const char* slot);
  void setButtonSelected(const QString& name, bool selected);
  void selectButton(const QString& name);
  QFontButton* findButton(const QString& name) const;
  void setButtonState(const QString& name, bool detected);
  // Whether the button of that name carries the captions-detected mark.
  bool buttonState(const QString& name) const;
  QList<QFontButton*> buttons() const { return m_buttons; }

private:
  void placeButtons();

  QWidget* m_owner;
  QList<QFontButton*> m_buttons;
  QList<bool> m_states;
};
