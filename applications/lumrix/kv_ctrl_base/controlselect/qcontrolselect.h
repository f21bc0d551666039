// A frameless pop-up column of text buttons from which the user picks one
// choice; each choice reports its click straight to the receiver given
// when it was added. The main window sizes and places it.
#ifndef LUMRIX_QCONTROLSELECT_H
#define LUMRIX_QCONTROLSELECT_H

#include <QList>
#include <QString>
#include <QWidget>

class QBitmap;
class QTransportButton;

class QControlSelect : public QWidget {
  Q_OBJECT
public:
  // The selector is a window of its own: the owner is not its parent, and
  // whoever creates it deletes it.
  explicit QControlSelect(QWidget* owner = nullptr);
  ~QControlSelect() override;

  void addButton(const QString& name, QObject* receiver, const char* slot);
  void selectButton(const QString& name);
  void setButtonSelected(const QString& name, bool selected);
  QTransportButton* findButton(const QString& name) const;
  void setButtonState(const QString& name, bool on);
  // Whether the button of that name carries the dot of setButtonState.
  bool buttonState(const QString& name) const;
  QList<QTransportButton*> buttons() const { return m_buttons; }
  const QBitmap* maskPicture() const { return m_mask; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void layoutButtons();

  QBitmap* m_mask = nullptr;
  QList<QTransportButton*> m_buttons;
  QList<QTransportButton*> m_marked;
};

#endif
