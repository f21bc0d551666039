// QFlatButton: a flat text button in the dark look, drawn in the theme
// font at a fixed point size; highlighted it shows a light face.
#pragma once

#include <QPushButton>
#include <QString>

class QFlatButton : public QPushButton {
  Q_OBJECT
public:
  QFlatButton(const QString& text, int pointSize, QWidget* parent = nullptr);
  ~QFlatButton() override;

  // Repaints at once.
  void setHighlighted(bool on);
  bool isHighlighted() const { return m_highlighted; }
  int pointSize() const { return m_pointSize; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool m_highlighted = false;
  int m_pointSize;
};
