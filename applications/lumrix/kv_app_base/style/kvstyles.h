// The two proxy styles that the panels set on single widgets: QMxStyle
// (check boxes and radio buttons from pictures, scroll bars in the theme
// highlight) and QBriscaKVStyle (flat light-grey scroll bars over the theme's
// scroll colours, vector check boxes, picture radio buttons). Both honour
// the dim level.
#ifndef LUMRIX_KVSTYLES_H
#define LUMRIX_KVSTYLES_H

#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTextOption>

class QMxStyle : public QProxyStyle {
  Q_OBJECT
public:
  QMxStyle() = default;

  void polish(QPalette& palette) override;
  void polish(QWidget* widget) override;
  void unpolish(QWidget* widget) override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

private:
  void drawScrollBarPart(ControlElement element, const QStyleOptionSlider* option, QPainter* painter,
                         const QWidget* widget) const;
  void drawRadioButton(ControlElement element, const QStyleOptionButton* option, QPainter* painter,
                       const QWidget* widget, bool checked) const;
  void drawCheckBox(ControlElement element, const QStyleOptionButton* option, QPainter* painter,
                    const QWidget* widget, bool checked) const;
};

class QBriscaKVStyle : public QProxyStyle {
  Q_OBJECT
public:
  QBriscaKVStyle() = default;

  void polish(QPalette& palette) override;
  void polish(QWidget* widget) override;
  void unpolish(QWidget* widget) override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

private:
  void drawScrollBarPart(ControlElement element, const QStyleOptionSlider* option, QPainter* painter,
                         const QWidget* widget) const;
  void drawRadioButton(ControlElement element, const QStyleOptionButton* option, QPainter* painter,
                       const QWidget* widget, bool checked) const;
  void drawCheckBox(ControlElement element, const QStyleOptionButton* option, QPainter* painter,
                    const QWidget* widget, bool checked) const;
};

// Painters the styles share with each other and with controls of their own.
void applyTextureDimmed(QPalette& palette, QPalette::ColorRole role, const QPixmap& pixmap);
QPainterPath buildScrollBarPartPath(QStyle::ControlElement element, const QRect& rect, bool vertical);
void paintScrollBarPart(QPainter* painter, const QRect& rect, QStyle::ControlElement element, bool active,
                        bool disabled, bool sunken, bool vertical);
QPainterPath buildFlatScrollBarPartPath(QStyle::ControlElement element, const QRect& rect);
void paintFlatScrollBarPart(QPainter* painter, const QRect& rect, QStyle::ControlElement element, bool active,
                            bool disabled, bool sunken);
void paintCheckBox(const QWidget* widget, QPainter* painter, const QRect& indicator, const QRect& textRect,
                   const QString& text, const QTextOption& option, bool checked, bool enabled);

#endif
