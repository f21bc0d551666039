// The flat, theme-driven push button of the transport family. An image
// button shows the theme's idle, select and disable pictures and takes its
// size and shape from them; a text button draws its label in the theme font
// with optional bold/boxed selection, background, indicator dot and hover
// underline. Opacity is part of the state and decides how it paints.
#ifndef LUMRIX_QTRANSPORTBUTTON_H
#define LUMRIX_QTRANSPORTBUTTON_H

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QPushButton>
#include <QString>

class QPixmap;

class QTransportButton : public QPushButton {
  Q_OBJECT
public:
  // textOnly true: an explicit text button that reads nothing of the theme;
  // false: the same as the theme constructor.
  QTransportButton(bool textOnly, const char* name, QWidget* parent);
  QTransportButton(const char* name, QWidget* parent);
  ~QTransportButton() override;

  void setSelected(bool on);
  bool isSelected() const { return selected; }
  void setFixedOpacity(double value, bool on);
  void setImage(const char* path);
  void setSelectedImage(const char* path);
  void setMaskImage(const QPixmap* pixmap);
  void setBoxHighlight(bool on) { boxHighlight = on; }
  void setTextAlignment(int flags) { alignment = flags; }
  void setLabel(QString text, bool fit);
  void setTextSize(int points);
  void setLabelSized(QString text, int points, bool textOnly);
  void setBackground(QColor colour, bool on);
  void setRounded(bool on) { rounded = on; }
  void setMouseEnabled(bool on) { mouseEnabled = on; }
  void setFillColor(QColor colour) { fillColor = colour; }
  void setHoverCursor(bool on) { hoverCursor = on; }
  void setIndicator(bool on);
  void setClickOnPress(bool on) { clickOnPress = on; }
  void setHint(QString text) { hint = text; }
  QString hintText() const { return hint; }
  QString label() const { return labelText; }
  int layoutX() const { return layoutPos.x(); }
  int layoutY() const { return layoutPos.y(); }
  void setLayoutY(int y) { layoutPos.setY(y); }
  bool isTextOnly() const { return textOnly; }
  void loadTextLayout();
  void refitText();
  void loadThemeImages(bool notify);

  // State the paint routine reads; tests look at it.
  const char* themeName() const { return name; }
  double currentOpacity() const { return opacity; }
  bool isPressedDown() const { return pressedDown; }
  bool isHovered() const { return hovered; }
  bool isDark() const { return dark; }
  int textAlignment() const { return alignment; }
  int labelPointSize() const { return textSize; }
  QColor labelColor() const { return textColor; }
  bool hasDisableImage() const { return disableImage != nullptr; }
  const QPixmap* idlePicture() const { return idleImage; }
  const QPixmap* selectPicture() const { return selectImage; }

  // The opacity the paint routine gives the painter in the present state
  // (what paintEvent applies; 0.3 for a disabled picture without its own).
  double paintOpacity() const;

signals:
  void callReposition();

public slots:
  void setOpacity(double opacity);
  void onBriscaThemeChanged();

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void readTextColor(bool namedColours);
  void readTextAlign();
  void readTextSize();
  void relayToParent();
  void paintText();
  void paintImage();

  char name[260] = {};
  QPoint layoutPos;
  QFont font;
  QString hint;
  int alignment = Qt::AlignLeft;
  QColor fillColor = Qt::transparent;
  QColor textColor;
  bool dark = false;
  bool textOnly = false;
  QString labelText;
  int textSize = 12;
  bool rounded = true;
  bool hoverCursor = true;
  bool hovered = false;
  bool boxHighlight = false;
  bool clickOnPress = false;
  bool mouseEnabled = true;
  bool indicatorShown = false;
  bool indicatorOn = false;
  bool backgroundOn = false;
  QColor backgroundColor;
  bool selected = false;
  bool pressedDown = false;
  bool fixedOpacityOn = false;
  double opacity = 0.0;
  double opacityCap;
  double selectedImageOpacity = 1.0;
  double selectedTextOpacity;
  double fixedOpacity;
  QPixmap* idleImage = nullptr;
  QPixmap* selectImage = nullptr;
  QPixmap* disableImage = nullptr;
};

#endif
