// A text button with the glass look when selected or glowing.
#ifndef LUMRIX_QGLASSBUTTON_H
#define LUMRIX_QGLASSBUTTON_H

#include <QColor>
#include <QPushButton>

// Keeps the flags and colours that paintEvent reads: selected or glow brings the glass, with
// selected deciding its colour, and hover or selected gives the label highlightColor. setSelected
// asks for a repaint itself, while setGlow and the colour setters only store their value for the
// next paint.
class QGlassButton : public QPushButton {
  Q_OBJECT
public:
  explicit QGlassButton(QWidget* parent = nullptr);

  void setLabel(const QString& text);
  void setGlow(bool on) { glow = on; }
  void setSelected(bool on);
  bool isSelected() const { return selected; }
  void setTextColor(const QColor& color) { textColor = color; }
  void setColor(const QColor& color) { highlightColor = color; }
  void setShadowColor(const QColor& color) { shadowColor = color; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  bool hover = false;
  bool selected = false;
  bool glow = false;
  QColor textColor{100, 100, 100};
  QColor highlightColor{35, 225, 215};
  QColor shadowColor{220, 220, 220, 220};
};

#endif
