// QLineSelectEdit: a whole number within a range, typed or stepped with
// the "+" and "-" buttons, arrow and page keys and the wheel.
#pragma once

#include <QWidget>

class QLineEdit;
class QSpinButton;

class QLineSelectEdit : public QWidget {
  Q_OBJECT
public:
  explicit QLineSelectEdit(QWidget* parent = nullptr);

  void setRange(int minimum, int maximum);
  bool setValue(int v);
  int value() const;
  QLineEdit* field() const { return m_edit; }
  QSpinButton* plusButton() const { return m_plus; }
  QSpinButton* minusButton() const { return m_minus; }

signals:
  void valueChanged(int value);

public slots:
  void increment();
  void decrement();
  void increment(int step);
  void decrement(int step);

protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  bool clamp();

  QLineEdit* m_edit = nullptr;
  QSpinButton* m_plus = nullptr;
  QSpinButton* m_minus = nullptr;
  int32_t m_minimum = -1;
  int32_t m_maximum = 0;
};
