// Text buttons painted completely in the dark look: the rounded QFontButton
// and the glass-look QGlassButton.
#ifndef LUMRIX_QFONTBUTTON_H
#define LUMRIX_QFONTBUTTON_H

#include <QColor>
#include <QPushButton>

class QFontButton : public QPushButton {
  Q_OBJECT
public:
  explicit QFontButton(QWidget* parent = nullptr);

  // Sets the text and sizes the button to it at the label point size.
  void setLabel(const QString& text);
  void setSelected(bool on);
  bool isSelected() const { return selected; }
  void setTextColor(const QColor& color) { textColor = color; }
  void setHoverColor(const QColor& color) { highlightColor = color; }
  // Takes effect at the next setLabel; the label is always painted at 12 pt
  // (by the screen rules: fewer points at 120 dpi and more).
  void setPointSize(int points) { labelPointSize = points; }
  // The font the label is painted in.
  static QFont paintFont();
  // Where the label's baseline lies in the button.
  int labelBaseline() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  bool hover = false;
  bool pressed = false;
  bool selected = false;
  QColor textColor{190, 190, 190};
  QColor highlightColor{35, 225, 215};
  int labelPointSize = 12;
};

#endif
