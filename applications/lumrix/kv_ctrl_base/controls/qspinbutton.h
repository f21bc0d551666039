// QSpinButton: the small flat "+" or "-" button of a line number editor;
// it draws its own label and clicks only on a release while still pressed.
#pragma once

#include <QPushButton>
#include <QString>

class QLineSelectEdit;

class QSpinButton : public QPushButton {
public:
  QSpinButton(const QString& label, QLineSelectEdit* parent);

  bool isPressedDown() const { return m_pressed; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  QString m_label;
  bool m_pressed = false;
};
