/*
 * Draws push buttons, check boxes, radio buttons and scroll bars for two proxy styles and passes
 * other elements on to QProxyStyle. In both, drawControl() goes through drawOwnControl(), which
 * picks the style's own painter by member pointer. A scroll bar takes a longer way:
 * drawComplexControl() fills the groove, then drawScrollBarParts() calls drawControl() again for
 * each part, which ends in a path builder and a fill. The current dim level is applied while
 * painting, mostly by a kvDrawDim() call after the drawing it should cover.
 */
#include "kv_app_base/style/kvstyles.h"

#include <QComboBox>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTextOption>
#include <QWidget>

#include <utility>

#include "kv_app_base/style/kvpaint.h"
#include "kv_app_base/style/kvtheme.h"

namespace {

// Subclasses match too, and a null widget gives false, which lets setHover() be called with one.
bool hoverWidget(const QWidget* widget)
{
  return qobject_cast<const QPushButton*>(widget) || qobject_cast<const QComboBox*>(widget);
}

// initLookResources() runs before each read, so callers need no set-up of their own before asking
// for a picture.
QPixmap lookPixmap(const QString& path)
{
  initLookResources();
  return readPicture(path);
}

// Without a widget the option's rectangle is the only area known, so the option must not be null
// then.
QRect dimRectOf(const QWidget* widget, const QStyleOption* option)
{
  return widget ? widget->rect() : option->rect;
}

// The rounded command panel both styles draw for push buttons.
void paintCommandPanel(const QStyleOption* option, QPainter* painter, const QRect& dimRect)
{
  const QStyle::State state = option->state;
  // Pressed and checked buttons share the sunken look; the brush choice below tells them apart.
  const bool down = state & (QStyle::State_Sunken | QStyle::State_On);
  // Hover strengthens the light edge and weakens the dark one: alpha 127 and 127 become 191 and
  // 63.
  const int delta = (state & QStyle::State_MouseOver) ? 64 : 0;
  const int x = option->rect.x(), y = option->rect.y(), w = option->rect.width(), h = option->rect.height();
  const int r = 3;
  QPainterPath outline;
  outline.addRoundedRect(QRectF(option->rect), 3, 3, Qt::AbsoluteSize);

  QBrush brush;
  bool darker = false;
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  // A flat button takes the window brush and is darkened when down. A raised one switches to the
  // mid brush when down, and is darkened on top of that only when it is checked but not being
  // pressed.
  if (button && (button->features & QStyleOptionButton::Flat)) {
    brush = option->palette.window();
    darker = down;
  } else if (down) {
    brush = option->palette.mid();
    darker = !(state & QStyle::State_Sunken);
  } else {
    brush = option->palette.button();
  }

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->fillPath(outline, brush);
  if (darker) painter->fillPath(outline, QColor(0, 0, 0, 63));

  QPen top(QColor(255, 255, 255, 127 + delta), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  QPen bottom(QColor(0, 0, 0, 127 - delta), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  // Swapping the light and dark pens is what turns the raised edge into a sunken one.
  if (down) std::swap(top, bottom);

  int x1 = x, x2 = x + r, x3 = x + w - r, x4 = x + w;
  // Mirroring the x positions moves the light edge to the right side in right-to-left layouts.
  if (option->direction == Qt::RightToLeft) {
    std::swap(x1, x4);
    std::swap(x2, x3);
  }
  QPolygon topHalf;
  // The two polygons share a diagonal and split the frame into a top-left and a bottom-right half.
  // For a 100 by 30 button at the origin the first is (0,0), (100,0), (97,3), (3,27), (0,30);
  // replacing its first point with (100,30) gives the second.
  topHalf << QPoint(x1, y) << QPoint(x4, y) << QPoint(x3, y + r) << QPoint(x2, y + h - r) << QPoint(x1, y + h);
  QPolygon bottomHalf = topHalf;
  bottomHalf[0] = QPoint(x4, y + h);
  QPainterPath topPath, bottomPath;
  topPath.addPolygon(topHalf);
  topPath.setFillRule(Qt::OddEvenFill);
  bottomPath.addPolygon(bottomHalf);
  bottomPath.setFillRule(Qt::OddEvenFill);

  // Clipping to the outline keeps just the inner half of the one pixel stroke.
  painter->setClipPath(outline);
  painter->setClipPath(topPath, Qt::IntersectClip);
  painter->strokePath(outline, top);
  // This call replaces the clip. Intersecting straight away with the bottom half would leave next
  // to nothing, because the top half would still be in force.
  painter->setClipPath(outline);
  painter->setClipPath(bottomPath, Qt::IntersectClip);
  painter->strokePath(outline, bottom);
  // The border is stroked without a clip so that its outer half shows as well; restore() brings
  // the caller's clip back.
  painter->setClipping(false);
  painter->strokePath(outline, QPen(option->palette.windowText().color()));
  kvDrawDim(painter, dimRect);
  painter->restore();
}

// The scroll-bar parts in the order they are drawn, with their elements.
struct ScrollBarPart {
  QStyle::SubControl control;
  QStyle::ControlElement element;
};
// The slider comes last and so lies on top. The page areas are not listed, which leaves the groove
// visible there.
constexpr ScrollBarPart kScrollBarParts[] = {
    {QStyle::SC_ScrollBarSubLine, QStyle::CE_ScrollBarSubLine},
    {QStyle::SC_ScrollBarAddLine, QStyle::CE_ScrollBarAddLine},
    {QStyle::SC_ScrollBarSlider, QStyle::CE_ScrollBarSlider},
};

// Steps shared by both styles: the parts of a bar, each in the state that
// belongs to it; a bar without range is drawn disabled.
void drawScrollBarParts(const QStyle* style, const QStyleOptionSlider* option, QPainter* painter,
                        const QWidget* widget)
{
  // Copying the whole slider option keeps its type, so the cast in drawOwnControl() succeeds when
  // the part comes back through drawControl().
  QStyleOptionSlider part = *option;
  QStyle::State saved = option->state;
  if (option->minimum == option->maximum) saved &= ~QStyle::State_Enabled;
  for (const ScrollBarPart& p : kScrollBarParts) {
    if (!(option->subControls & p.control)) continue;
    // The state is taken afresh for each part, because the flags removed below for one part must
    // not be missing from the next.
    part.state = saved;
    // The rectangle is asked for with the bar's own option, since the copy's rectangle already
    // holds the previous part.
    part.rect = style->subControlRect(QStyle::CC_ScrollBar, option, p.control, widget);
    if (!part.rect.isValid()) continue;
    // Only the part under the mouse may look pressed or hovered; the flags in the option are those
    // of the whole bar.
    if (!(option->activeSubControls & p.control)) part.state &= ~(QStyle::State_Sunken | QStyle::State_MouseOver);
    style->drawControl(p.element, &part, painter, widget);
  }
}

// These codes equal the QStyle sub-control bits of the same parts, which lets partState() compare
// them with activeSubControls. The slider falls to 0.
int partCode(QStyle::ControlElement element)
{
  switch (element) {
  case QStyle::CE_ScrollBarAddLine: return 1;
  case QStyle::CE_ScrollBarSubLine: return 2;
  case QStyle::CE_ScrollBarAddPage: return 4;
  case QStyle::CE_ScrollBarSubPage: return 8;
  default: return 0;
  }
}

bool isScrollBarPart(QStyle::ControlElement element)
{
  return element == QStyle::CE_ScrollBarAddLine || element == QStyle::CE_ScrollBarSubLine ||
         element == QStyle::CE_ScrollBarAddPage || element == QStyle::CE_ScrollBarSubPage ||
         element == QStyle::CE_ScrollBarSlider;
}

// The flags are independent and several can be set at once; the painters test active first, then
// disabled, then sunken.
struct PartState {
  bool active, sunken, disabled;
};

PartState partState(QStyle::ControlElement element, const QStyleOptionSlider* option)
{
  PartState s;
  const int code = partCode(element);
  // Active means that this part alone is the active sub-control. The slider, having code 0, is
  // never active, so its press shows through the sunken flag instead.
  s.active = code != 0 && static_cast<int>(option->activeSubControls) == code;
  s.sunken = option->state & QStyle::State_Sunken;
  s.disabled = !(option->state & QStyle::State_Enabled);
  return s;
}

// Indicator at the picture's size, centred on the style's indicator
// rectangle and kept off the widget's left edge.
QRect pictureIndicator(const QRect& indicator, const QPixmap& picture)
{
  // Half the height difference is added on all four sides: a picture 24 high on an indicator 14
  // high gives 5, and a left edge at 2 would move to -3, so the rectangle is shifted back to 0. A
  // smaller picture makes the value negative and shrinks the rectangle. The width follows the
  // indicator, not the picture.
  const int d = (picture.height() - indicator.height()) / 2;
  QRect r = indicator.adjusted(-d, -d, d, d);
  if (r.left() < 0) r.translate(-r.left(), 0);
  return r;
}

// Both styles turn hover tracking on for the widgets whose look follows the
// mouse, and off again when they leave them.
void setHover(QWidget* widget, bool on)
{
  if (hoverWidget(widget)) widget->setAttribute(Qt::WA_Hover, on);
}

// The hints both styles answer alike: disabled text etched, never dithered.
bool ownStyleHint(QStyle::StyleHint hint, int* value)
{
  // The value is written only when true is returned; otherwise the caller must ask the base style.
  if (hint == QStyle::SH_EtchDisabledText) *value = 1;
  else if (hint == QStyle::SH_DitherDisabledText) *value = 0;
  else return false;
  return true;
}

// The controls both styles draw themselves: check boxes and radio buttons
// (on a copy of their option) and the scroll-bar parts, through the style's
// own painters `radio`, `check` and `part`; false for any other element.
template <class Style, class ButtonPainter, class PartPainter>
bool drawOwnControl(const Style* style, ButtonPainter radio, ButtonPainter check, PartPainter part,
                    QStyle::ControlElement element, const QStyleOption* option, QPainter* painter,
                    const QWidget* widget)
{
  // A lone check box label is sent to the same painter as the full check box, while a lone radio
  // button label is not listed and goes to the base style.
  if (element == QStyle::CE_CheckBox || element == QStyle::CE_CheckBoxLabel || element == QStyle::CE_RadioButton) {
    if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      // The copy lives on the stack, so a painter must not keep the pointer after it returns.
      QStyleOptionButton copy = *b;
      const bool checked = copy.state & QStyle::State_On;
      (style->*(element == QStyle::CE_RadioButton ? radio : check))(element, &copy, painter, widget, checked);
      return true;
    }
  } else if (isScrollBarPart(element)) {
    if (const auto* s = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
      (style->*part)(element, s, painter, widget);
      return true;
    }
  }
  // An option of the wrong type also ends here, and the base style then draws the element.
  return false;
}

// A check box or radio button of QMxStyle: its state's picture at the
// indicator, the text `gap` pixels right of it in white (grey when disabled).
void paintPictureButton(const QStyle* style, const QStyleOptionButton* option, QPainter* painter,
                        const QWidget* widget, const QPixmap& picture, QStyle::SubElement indicatorElement,
                        QStyle::SubElement contentsElement, int gap, bool textAntialiasing)
{
  const QRect indicator = pictureIndicator(style->subElementRect(indicatorElement, option, widget), picture);
  QRect textRect = style->subElementRect(contentsElement, option, widget);
  // The picture can be wider than the style's own indicator, so the text starts from the picture's
  // rectangle: right edge 15 and gap 3 put it at 18.
  textRect.setLeft(indicator.right() + gap);
  painter->save();
  painter->drawPixmap(indicator.topLeft(), picture);
  painter->setRenderHint(QPainter::Antialiasing, true);
  if (textAntialiasing) painter->setRenderHint(QPainter::TextAntialiasing, true);
  // The widget's own state wins over the option's flag, which serves when there is no widget.
  const bool enabled = widget ? widget->isEnabled() : bool(option->state & QStyle::State_Enabled);
  painter->setPen(enabled ? QColor(255, 255, 255) : QColor(130, 130, 130));
  QFont font = widget ? widget->font() : painter->font();
  // The size is fixed here, whatever size the widget's font has.
  font.setPointSize(dpiPadding() > 0 ? 6 : 8);
  painter->setFont(font);
  painter->setBrush(Qt::NoBrush);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, option->text);
  kvDrawDim(painter, dimRectOf(widget, option));
  painter->restore();
}

}  // namespace

// The dim level is taken from the alpha already in the palette, so repeated calls on one palette
// add up: at level 100, alpha 255 becomes 155, then 55, then 0. QMxStyle::polish() avoids this by
// starting from a new palette.
void applyTextureDimmed(QPalette& palette, QPalette::ColorRole role, const QPixmap& pixmap)
{
  const int dim = getDim();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive}) {
    QColor color = palette.brush(group, role).color();
    color.setAlpha(qMax(0, color.alpha() - dim));
    palette.setBrush(group, role, QBrush(color, pixmap));
  }
}

// The arrows are closed triangles inset by 4 pixels: add line points down or right, sub line up or
// left. Page areas use the full rectangle, and an element not listed gives an empty path, which
// draws nothing.
QPainterPath buildScrollBarPartPath(QStyle::ControlElement element, const QRect& rect, bool vertical)
{
  QPainterPath path;
  const QRect r = rect.adjusted(4, 4, -4, -4);
  // QRectF keeps the half pixel that QRect::center() would round away, so the tip sits midway: a 9
  // pixel span from 4 gives 8.5.
  const QPointF c = QRectF(r).center();
  switch (element) {
  case QStyle::CE_ScrollBarAddLine:
    if (vertical) {
      path.moveTo(c.x(), r.bottom());
      path.lineTo(r.left(), r.top());
      path.lineTo(r.right(), r.top());
      path.lineTo(c.x(), r.bottom());
    } else {
      path.moveTo(r.right(), c.y());
      path.lineTo(r.left(), r.bottom());
      path.lineTo(r.left(), r.top());
      path.lineTo(r.right(), c.y());
    }
    path.setFillRule(Qt::WindingFill);
    break;
  case QStyle::CE_ScrollBarSubLine:
    if (vertical) {
      path.moveTo(c.x(), r.top());
      path.lineTo(r.left(), r.bottom());
      path.lineTo(r.right(), r.bottom());
      path.lineTo(c.x(), r.top());
    } else {
      path.moveTo(r.left(), c.y());
      path.lineTo(r.right(), r.bottom());
      path.lineTo(r.right(), r.top());
      path.lineTo(r.left(), c.y());
    }
    path.setFillRule(Qt::WindingFill);
    break;
  case QStyle::CE_ScrollBarAddPage:
  case QStyle::CE_ScrollBarSubPage: path.addRect(rect); break;
  // The insets differ, 3 on the left and 4 on the right, and are the same for both orientations.
  case QStyle::CE_ScrollBarSlider: path.addRoundedRect(QRectF(rect.adjusted(3, 0, -4, 0)), 3, 3); break;
  default: break;
  }
  return path;
}

void paintScrollBarPart(QPainter* painter, const QRect& rect, QStyle::ControlElement element, bool active,
                        bool disabled, bool sunken, bool vertical)
{
  const QColor hilite = getHiliteColor(220);
  QColor pen = lightenColor(hilite, 32);
  int alpha = 220;
  // The first match wins: a part that is both active and sunken is filled at alpha 200, not 255.
  // The full 255 is thus reached by a pressed part that is neither active nor disabled, such as
  // the slider.
  if (active) {
    alpha = 200;
    pen = lightenColor(hilite, 64);
  } else if (disabled) {
    alpha = 80;
  } else if (sunken) {
    alpha = 255;
    pen = lightenColor(hilite, 64);
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(pen);
  painter->setBrush(getHiliteColor(alpha));
  painter->drawPath(buildScrollBarPartPath(element, rect, vertical));
  // Dimming comes after the path so that it covers the part, and before restore() so that it runs
  // inside the saved painter state.
  kvDrawDim(painter, rect);
  painter->restore();
}

// Takes no orientation, so the shapes are the same for upright and level bars. Pages and slider
// are also cut by 4 pixels at top and bottom, which makes them slimmer than the groove on a level
// bar.
QPainterPath buildFlatScrollBarPartPath(QStyle::ControlElement element, const QRect& rect)
{
  QPainterPath path;
  const QRect r = rect.adjusted(4, 4, -4, -4);
  const QPointF c = QRectF(r).center();
  switch (element) {
  case QStyle::CE_ScrollBarAddLine:
    path.moveTo(r.right(), c.y());
    path.lineTo(r.left(), r.top());
    path.lineTo(r.left(), r.bottom());
    path.lineTo(r.right(), c.y());
    path.setFillRule(Qt::WindingFill);
    break;
  case QStyle::CE_ScrollBarSubLine:
    path.moveTo(r.left(), c.y());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), c.y());
    path.setFillRule(Qt::WindingFill);
    break;
  case QStyle::CE_ScrollBarAddPage:
  case QStyle::CE_ScrollBarSubPage: path.addRect(rect.adjusted(0, 4, 0, -4)); break;
  case QStyle::CE_ScrollBarSlider: path.addRoundedRect(QRectF(rect.adjusted(3, 4, -4, -4)), 3, 3); break;
  default: break;
  }
  return path;
}

void paintFlatScrollBarPart(QPainter* painter, const QRect& rect, QStyle::ControlElement element, bool active,
                            bool disabled, bool sunken)
{
  QColor outline(234, 234, 234);
  QColor fill(234, 234, 234);
  if (active) {
    fill.setAlpha(200);
    outline.setAlpha(64);
  } else if (disabled) {
    fill.setAlpha(80);
  } else if (sunken) {
    fill.setAlpha(255);
    outline.setAlpha(64);
  }
  painter->save();
  // The states differ by alpha alone: 234 plus 32 would pass 255, so lightenColor() leaves the
  // components at 234 and keeps the alpha chosen above.
  painter->setPen(lightenColor(outline, 32));
  painter->setBrush(fill);
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->drawPath(buildFlatScrollBarPartPath(element, rect));
  kvDrawDim(painter, rect);
  painter->restore();
}

void paintCheckBox(const QWidget* widget, QPainter* painter, const QRect& indicator, const QRect& textRect,
                   const QString& text, const QTextOption& option, bool checked, bool)
{
  QRect box = indicator.adjusted(2, 1, 1, -1);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setBrush(Qt::NoBrush);
  // Dimming works through the alpha of pen and text here, with no kvDrawDim() call: level 55 gives
  // alpha 200. The level has to stay within 0..255 for the colours to be valid.
  const int level = getDim();
  QColor textColor(234, 234, 234, 255 - level);
  QPen pen(QBrush(QColor(234, 234, 234, 255 - level)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  // The object name selects the look: both names switch the text from the theme font to Times, and
  // "ignore_font2" also makes text and frame pure white.
  const QString name = widget ? widget->objectName() : QString();
  const bool fontOverride = name == "ignore_font" || name == "ignore_font2";
  if (name == "ignore_font2") {
    textColor = QColor(255, 255, 255, 255 - level);
    pen.setColor(textColor);
  }
  if (checked) {
    pen.setWidthF(1.75);
    painter->setPen(pen);
    // The box is shrunk for the tick and grown back afterwards, so the frame keeps its place. For
    // a 13 by 13 box at the origin the tick runs (3,7), (6,10), (10,3).
    box.adjust(2, 2, -2, -2);
    QPainterPath tick;
    tick.moveTo(box.left() + 1, box.top() + box.height() / 2 + 1);
    tick.lineTo(box.left() + box.width() / 2, box.bottom());
    tick.lineTo(box.right(), box.top() + 1);
    painter->drawPath(tick);
    // A checked frame is drawn at 1.25, slightly heavier than the width of 1 used for an unchecked
    // one.
    pen.setWidthF(1.25);
    box.adjust(-2, -2, 2, 2);
  }
  // The painter holds its own copy of the pen, so the changed width has no effect until the pen is
  // set again.
  painter->setPen(pen);
  painter->drawRect(box);
  if (!text.isEmpty()) {
    painter->setPen(textColor);
    painter->setBrush(Qt::NoBrush);
    QFont font;
    if (fontOverride) {
      font = QFont("Times");
      font.setPointSize(scaleForDpi(font.pointSize(), true));
    } else {
      // The first font is fetched for the point size it comes back with, and that size is then
      // requested.
      const QFont first = getThemeFont("normal", 11);
      font = getThemeFont("normal", first.pointSize());
    }
    painter->setFont(font);
    painter->drawText(QRectF(textRect), text, option);
  }
  painter->restore();
}

// ---- QMxStyle ----

void QMxStyle::polish(QPalette& palette)
{
  const QPixmap button = lookPixmap(":/images/button.png");
  // The copy shares its data with the button picture until it is painted on, so the fill below
  // leaves the original intact and yields a plain grey tile of the same size. The inner block ends
  // the painter before the tile is used.
  QPixmap mid = button;
  {
    QPainter p(&mid);
    p.setPen(Qt::NoPen);
    p.fillRect(mid.rect(), QColor(215, 215, 215));
  }
  // Starting anew discards what the caller's palette held and gives the dimmed textures below a
  // full alpha to subtract from.
  palette = QPalette(QColor(255, 255, 255));
  palette.setBrush(QPalette::BrightText, QColor(255, 255, 255));
  palette.setBrush(QPalette::Base, QColor(74, 74, 74));
  palette.setBrush(QPalette::Highlight, QColor(125, 125, 125));
  palette.setBrush(QPalette::Window, QColor(0, 0, 0));
  applyTextureDimmed(palette, QPalette::Button, button);
  applyTextureDimmed(palette, QPalette::Mid, mid);
  QBrush disabled = palette.window();
  disabled.setColor(disabled.color().darker(200));
  // This has to follow the texture calls, which set the disabled group as well and would otherwise
  // overwrite the button and mid brushes.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Base,
                                   QPalette::Button, QPalette::Mid})
    palette.setBrush(QPalette::Disabled, role, disabled);
}

void QMxStyle::polish(QWidget* widget)
{
  QProxyStyle::polish(widget);
  setHover(widget, true);
}

void QMxStyle::unpolish(QWidget* widget)
{
  QProxyStyle::unpolish(widget);
  setHover(widget, false);
}

void QMxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
  if (element == PE_PanelButtonCommand) {
    // The dim covers the whole widget here, whereas QBriscaKVStyle limits it to the option's
    // rectangle.
    paintCommandPanel(option, painter, dimRectOf(widget, option));
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void QMxStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const
{
  if (!drawOwnControl(this, &QMxStyle::drawRadioButton, &QMxStyle::drawCheckBox, &QMxStyle::drawScrollBarPart, element, option,
                      painter, widget))
    QProxyStyle::drawControl(element, option, painter, widget);
}

void QMxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const
{
  const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
  // Other controls, and a scroll bar whose option is not a slider option, are left to the base
  // style.
  if (control != CC_ScrollBar || !slider) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  painter->save();
  QLinearGradient groove(option->rect.topLeft(), option->rect.bottomLeft());
  groove.setColorAt(0, Qt::black);
  groove.setColorAt(1, Qt::black);
  painter->setPen(Qt::NoPen);
  painter->fillRect(option->rect, groove);
  // Passing proxy() rather than this lets a style wrapped around this one take part in drawing the
  // parts.
  drawScrollBarParts(proxy(), slider, painter, widget);
  // Dimming last covers groove and parts together, in addition to the dim each part gets from
  // paintScrollBarPart().
  kvDrawDim(painter, dimRectOf(widget, option));
  painter->restore();
}

int QMxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
  if (metric == PM_ComboBoxFrameWidth) return 2;
  // Four pixels on top of the base style's value, so a base of 17 gives 21.
  if (metric == PM_ScrollBarExtent) return QProxyStyle::pixelMetric(metric, option, widget) + 4;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int QMxStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const
{
  int value = 0;
  // The base style is asked only when the shared hints have no answer.
  return ownStyleHint(hint, &value) ? value : QProxyStyle::styleHint(hint, option, widget, returnData);
}

void QMxStyle::drawScrollBarPart(ControlElement element, const QStyleOptionSlider* option, QPainter* painter,
                                 const QWidget*) const
{
  const PartState s = partState(element, option);
  // Anything that is not horizontal counts as vertical and decides which way the arrows point.
  paintScrollBarPart(painter, option->rect, element, s.active, s.disabled, s.sunken,
                     option->orientation != Qt::Horizontal);
}

void QMxStyle::drawRadioButton(ControlElement, const QStyleOptionButton* option, QPainter* painter,
                               const QWidget* widget, bool checked) const
{
  paintPictureButton(proxy(), option, painter, widget,
                     lookPixmap(checked ? ":/images/radio_checked.png" : ":/images/radio_unchecked.png"),
                     SE_RadioButtonIndicator, SE_RadioButtonContents, 3, false);
}

void QMxStyle::drawCheckBox(ControlElement, const QStyleOptionButton* option, QPainter* painter,
                            const QWidget* widget, bool checked) const
{
  // Check boxes use a wider gap than radio buttons, 8 pixels against 3, and antialiased text.
  paintPictureButton(proxy(), option, painter, widget,
                     lookPixmap(checked ? ":/images/checked.png" : ":/images/unchecked.png"), SE_CheckBoxIndicator,
                     SE_CheckBoxContents, 8, true);
}

// ---- QBriscaKVStyle ----

// The palette stays as the widget has it.
void QBriscaKVStyle::polish(QPalette&) {}

void QBriscaKVStyle::polish(QWidget* widget)
{
  QProxyStyle::polish(widget);
  // Set after the base class has polished, so the base cannot undo the hover attribute; unpolish()
  // keeps the same order.
  setHover(widget, true);
}

void QBriscaKVStyle::unpolish(QWidget* widget)
{
  QProxyStyle::unpolish(widget);
  setHover(widget, false);
}

void QBriscaKVStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
  if (element == PE_PanelButtonCommand) {
    paintCommandPanel(option, painter, option->rect);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void QBriscaKVStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
  if (!drawOwnControl(this, &QBriscaKVStyle::drawRadioButton, &QBriscaKVStyle::drawCheckBox, &QBriscaKVStyle::drawScrollBarPart, element, option,
                      painter, widget))
    QProxyStyle::drawControl(element, option, painter, widget);
}

void QBriscaKVStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const
{
  const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !slider) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  painter->save();
  // The components start at 0, so a value that getLayoutValue() does not store leaves black.
  int r1 = 0, g1 = 0, b1 = 0, r2 = 0, g2 = 0, b2 = 0;
  getLayoutValue("color", "scroll1", "r", r1);
  getLayoutValue("color", "scroll1", "g", g1);
  getLayoutValue("color", "scroll1", "b", b1);
  getLayoutValue("color", "scroll2", "r", r2);
  getLayoutValue("color", "scroll2", "g", g2);
  getLayoutValue("color", "scroll2", "b", b2);
  QLinearGradient groove(option->rect.topLeft(), option->rect.bottomLeft());
  groove.setColorAt(0, QColor(r1, g1, b1));
  groove.setColorAt(1, QColor(r2, g2, b2));
  painter->setPen(Qt::NoPen);
  painter->fillRect(option->rect, groove);
  // The groove is dimmed before the parts are drawn, because each part dims its own rectangle in
  // paintFlatScrollBarPart().
  kvDrawDim(painter, option->rect);
  drawScrollBarParts(proxy(), slider, painter, widget);
  painter->restore();
}

int QBriscaKVStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
  if (metric == PM_ComboBoxFrameWidth) return 2;
  // A fixed width, unlike QMxStyle, which builds on the base style's value.
  if (metric == PM_ScrollBarExtent) return 17;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize QBriscaKVStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                       const QWidget* widget) const
{
  // The size passed in is returned as it is, so the base style cannot enlarge a scroll bar.
  if (type == CT_ScrollBar) return size;
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int QBriscaKVStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const
{
  int value = 0;
  return ownStyleHint(hint, &value) ? value : QProxyStyle::styleHint(hint, option, widget, returnData);
}

void QBriscaKVStyle::drawScrollBarPart(ControlElement element, const QStyleOptionSlider* option, QPainter* painter,
                                       const QWidget*) const
{
  const PartState s = partState(element, option);
  paintFlatScrollBarPart(painter, option->rect, element, s.active, s.disabled, s.sunken);
}

void QBriscaKVStyle::drawRadioButton(ControlElement, const QStyleOptionButton* option, QPainter* painter,
                                     const QWidget* widget, bool checked) const
{
  // This object name selects other pictures, lower-case text, the theme font and a softer white.
  const bool qc = widget && widget->objectName() == "radio_button_qc";
  const QPixmap picture =
      lookPixmap(qc ? (checked ? ":/images/radio_checked_qc.png" : ":/images/radio_unchecked_qc.png")
                    : (checked ? ":/images/radio_checked.png" : ":/images/radio_unchecked.png"));
  const QRect indicator = pictureIndicator(proxy()->subElementRect(SE_RadioButtonIndicator, option, widget), picture);
  QRect textRect = proxy()->subElementRect(SE_RadioButtonContents, option, widget);
  textRect.setLeft(indicator.right() + 3);
  painter->save();
  painter->drawPixmap(indicator.topLeft(), picture);
  painter->setRenderHint(QPainter::Antialiasing, true);
  const bool enabled = widget ? widget->isEnabled() : bool(option->state & State_Enabled);
  // Disabled wins over the name: 130 in either case, otherwise 234 for the named button and 255
  // for the rest.
  const int v = !enabled ? 130 : qc ? 234 : 255;
  painter->setPen(QColor(v, v, v));
  painter->setBrush(Qt::NoBrush);
  // The option is const, so the lower-casing is done on a local copy.
  QString text = option->text;
  if (qc) {
    text = text.toLower();
    painter->setFont(getThemeFont("normal", scaleForDpi(12, true)));
  } else {
    painter->setFont(QFont("Tahoma", scaleForDpi(12, true)));
  }
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
  kvDrawDim(painter, dimRectOf(widget, option));
  painter->restore();
}

void QBriscaKVStyle::drawCheckBox(ControlElement, const QStyleOptionButton* option, QPainter* painter,
                                  const QWidget* widget, bool checked) const
{
  // No picture is involved, so both rectangles are used as the style reports them, without the
  // shift the radio button needs.
  const QRect textRect = proxy()->subElementRect(SE_CheckBoxContents, option, widget);
  const QRect indicator = proxy()->subElementRect(SE_CheckBoxIndicator, option, widget);
  QTextOption textOption(Qt::AlignLeft | Qt::AlignVCenter);
  const bool enabled = widget ? widget->isEnabled() : bool(option->state & State_Enabled);
  paintCheckBox(widget, painter, indicator, textRect, option->text, textOption, checked, enabled);
}
