/*
 * A push button that paints itself either as a text label or from theme pictures, looked up under
 * its name in the theme layout. The constructor and onBriscaThemeChanged read those settings
 * through the same helpers, which also set the button's size. On painting, paintEvent picks the
 * text or picture routine, and both take their strength from paintOpacity. The mouse handlers
 * replace those of QPushButton, so pressed and selected state are tracked here and clicked is
 * emitted by hand.
 */
#include "qtransportbutton.h"

#include <QBitmap>
#include <QDebug>
#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>

#include <cstring>

#include "kv_app_base/style/kvtheme.h"

namespace {

// The opacity levels are single-precision values widened to double; the
// comparisons depend on exactly these values.
const double kOpacityCap = double(0.9f);
const double kSelectedTextOpacity = double(0.96f);
const double kFixedOpacity = double(0.8f);
const double kDisabledImageOpacity = double(0.3f);

// Turns a layout name into a label, so rev_play reads "rev play".
QString labelFromName(const char* name) { return QString::fromUtf8(name).replace('_', ' '); }

QString themePicture(const char* state, const char* name)
{
  return themeImagePath(state, QString::fromUtf8(name));
}

// Takes ownership of the new pixmap and frees the old one. Either may be null, which is how an
// optional picture is removed.
void replacePixmap(QPixmap*& slot, QPixmap* with)
{
  delete slot;
  slot = with;
}

}  // namespace

QTransportButton::QTransportButton(bool textOnlyButton, const char* buttonName, QWidget* parent)
    : QPushButton(parent),
      opacityCap(kOpacityCap),
      selectedTextOpacity(kSelectedTextOpacity),
      fixedOpacity(kFixedOpacity)
{
  if (!textOnlyButton) {
    // Exactly the theme constructor.
    if (buttonName && *buttonName) {
      std::strncpy(name, buttonName, sizeof name - 1);
    }
    // Starts at 1, so the button is hidden only if the layout lookup puts 0 here.
    int visible = 1;
    if (name[0]) {
      getLayoutValue("button", name, "visible", visible);
    }
    if (visible == 0) {
      hide();
    }
    if (name[0]) {
      char flag[260] = {};
      getLayoutString("button", name, "textOnly", flag, sizeof flag);
      textOnly = std::strcmp(flag, "1") == 0;
      if (textOnly) {
        labelText = labelFromName(name);
        // Size comes before loadTextLayout, which measures the label with it.
        readTextSize();
        readTextAlign();
        readTextColor(true);
        loadTextLayout();
      } else {
        loadThemeImages(false);
      }
    }
    relayToParent();
    return;
  }
  // The explicit text button reads nothing from the layout: it gets a white label at 12 points,
  // adjusted for the screen, and full opacity.
  if (buttonName && *buttonName) {
    std::strncpy(name, buttonName, sizeof name - 1);
  }
  textOnly = true;
  labelText = labelFromName(name);
  textSize = 12;
  adjustForDpi(&textSize);
  textColor = QColor(255, 255, 255, 255);
  opacity = 1.0;
  refitText();
}

QTransportButton::QTransportButton(const char* buttonName, QWidget* parent)
    : QTransportButton(false, buttonName, parent)
{
}

QTransportButton::~QTransportButton()
{
  delete idleImage;
  delete selectImage;
  delete disableImage;
}

void QTransportButton::relayToParent()
{
  QWidget* owner = parentWidget();
  // Signal is tied to signal, so a button's request travels up through its owner. The test avoids
  // a connection warning for owners that have no such signal.
  if (owner && owner->metaObject()->indexOfSignal("callReposition()") >= 0) {
    connect(this, SIGNAL(callReposition()), owner, SIGNAL(callReposition()));
  }
}

void QTransportButton::readTextSize()
{
  // A theme text button without a size takes the explicit button's 12.
  int points = 12;
  getLayoutValue("button", name, "textSize", points);
  adjustForDpi(&points);
  textSize = points;
}

void QTransportButton::readTextAlign()
{
  int align = 0;
  getLayoutValue("button", name, "textAlign", align);
  // Values other than 0 and 1 leave the alignment as it was.
  if (align == 0) {
    alignment = Qt::AlignLeft;
  } else if (align == 1) {
    alignment = Qt::AlignHCenter;
  }
}

// The word "dark" is recognised in both modes. With namedColours true, words other than "dark" and
// "hilite" name a colour entry read as r, g and b; with it false, everything but "dark" takes the
// highlight colour.
void QTransportButton::readTextColor(bool namedColours)
{
  char word[260] = {};
  getLayoutString("button", name, "textColor", word, sizeof word);
  if (std::strcmp(word, "dark") == 0) {
    textColor = getDarkColor(255);
    dark = true;
  } else if (!namedColours || std::strcmp(word, "hilite") == 0) {
    textColor = getHiliteColor(255);
    if (!namedColours) {
      dark = false;
    }
  } else {
    int r = 0, g = 0, b = 0;
    getLayoutValue("color", word, "r", r);
    getLayoutValue("color", word, "g", g);
    getLayoutValue("color", word, "b", b);
    // Out-of-range theme values are clamped, so 300 becomes 255, because QColor would treat them
    // as invalid.
    textColor = QColor(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255), 255);
  }
}

void QTransportButton::setOpacity(double value)
{
  if (value != opacity) {
    opacity = value;
    update();
  }
}

void QTransportButton::setSelected(bool on)
{
  selected = on;
  update();
}

void QTransportButton::setFixedOpacity(double value, bool on)
{
  fixedOpacityOn = on;
  fixedOpacity = value;
  // Switching the fixed level off leaves the current opacity unchanged until the next setOpacity.
  if (on) {
    setOpacity(value);
  }
}

void QTransportButton::setImage(const char* path)
{
  replacePixmap(idleImage, new QPixmap(readPicture(QString::fromUtf8(path ? path : ""))));
}

void QTransportButton::setSelectedImage(const char* path)
{
  replacePixmap(selectImage, new QPixmap(readPicture(QString::fromUtf8(path ? path : ""))));
}

// A null pixmap keeps the present mask, while a pixmap without transparency removes it. With a
// mask set, clicks outside the picture's shape miss the button.
void QTransportButton::setMaskImage(const QPixmap* pixmap)
{
  if (!pixmap) {
    return;
  }
  const QBitmap mask = pixmap->mask();
  if (mask.isNull()) {
    clearMask();
  } else {
    setMask(mask);
  }
}

void QTransportButton::setLabel(QString text, bool fit)
{
  labelText = text;
  if (fit) {
    refitText();
  }
}

// Takes the size as given, whereas setLabelSized adjusts it for the screen first.
void QTransportButton::setTextSize(int points)
{
  textSize = points;
  font = getThemeFont("normal", textSize);
  font.setBold(false);
}

void QTransportButton::setLabelSized(QString text, int points, bool textOnlyButton)
{
  adjustForDpi(&points);
  textSize = points;
  labelText = text;
  textOnly = textOnlyButton;
  if (textOnly) {
    refitText();
  }
}

void QTransportButton::setBackground(QColor colour, bool on)
{
  backgroundColor = colour;
  backgroundOn = on;
}

void QTransportButton::setIndicator(bool on)
{
  // The first call turns the indicator feature on for good; paintText draws the dot only while it
  // is also on.
  indicatorShown = true;
  indicatorOn = on;
  update();
}

void QTransportButton::loadTextLayout()
{
  getLayoutPoint("button", name, layoutPos);
  refitText();
}

void QTransportButton::refitText()
{
  font = getThemeFont("normal", textSize);
  const QRect box = QFontMetrics(font).boundingRect(labelText);
  font.setBold(false);
  // Leaves 10 pixels of spare width, so a label 40 wide gets a button 50 wide.
  resize(box.width() + 10, box.height());
}

void QTransportButton::loadThemeImages(bool notify)
{
  initLookResources();
  replacePixmap(idleImage, new QPixmap(readPicture(themePicture("idle", name))));
  replacePixmap(selectImage, new QPixmap(readPicture(themePicture("select", name))));
  const QString disabled = themePicture("disable", name);
  // The disabled picture is optional. When its file is missing the pointer stays null, and
  // paintOpacity dims the ordinary picture to 0.3 instead.
  replacePixmap(disableImage, QFile::exists(disabled) ? new QPixmap(readPicture(disabled)) : nullptr);
  resize(idleImage->width(), idleImage->height());
  setMaskImage(selectImage);
  getLayoutPoint("button", name, layoutPos);
  // The constructor passes false; a theme change passes true because the new pictures may differ
  // in size and the owner must lay out again.
  if (notify) {
    emit callReposition();
  }
}

void QTransportButton::onBriscaThemeChanged()
{
  // A button without a theme name has no look of its own to re-read (its
  // owner gave it pictures directly).
  if (!name[0]) {
    return;
  }
  char flag[260] = {};
  getLayoutString("button", name, "textOnly", flag, sizeof flag);
  if (std::strcmp(flag, "1") != 0) {
    textOnly = false;
    loadThemeImages(true);
    return;
  }
  textOnly = true;
  labelText = labelFromName(name);
  readTextSize();
  readTextAlign();
  readTextColor(false);
  loadTextLayout();
  // A mask left from a picture theme would cut into the text.
  clearMask();
}

double QTransportButton::paintOpacity() const
{
  if (textOnly) {
    if (!isEnabled()) {
      // Disabled text is drawn at no more than half strength but still follows a fade below that.
      return opacity < 0.5 ? opacity : 0.5;
    }
    if (selected && opacity >= opacityCap) {
      // The raised level for a selected button applies only at or above the cap, so it does not
      // hold the button visible during a fade. The cap is slightly below 0.9 (about 0.89999998),
      // so an opacity of 0.9 passes.
      return selectedTextOpacity;
    }
    return opacity < opacityCap ? opacity : opacityCap;
  }
  if (!isEnabled() && !disableImage) {
    return kDisabledImageOpacity;
  }
  if (fixedOpacityOn) {
    // Fading still works with a fixed level: 0.3 is returned as it is, but 1.0 is above the cap
    // and becomes the fixed value, 0.8 by default. This is tested before selection and so wins
    // over it.
    return opacity <= opacityCap ? opacity : fixedOpacity;
  }
  if (selected && opacity >= opacityCap) {
    return selectedImageOpacity;
  }
  return opacity < opacityCap ? opacity : opacityCap;
}

void QTransportButton::paintEvent(QPaintEvent*)
{
  if (!objectName().isEmpty()) {
    if (objectName() == "debug-break-for-this-control") {
      qDebug() << "";
    } else if (objectName() == "control-link") {
      font.setPointSize(6);
    }
  }
  if (textOnly) {
    paintText();
  } else if (idleImage) {
    paintImage();
  }
}

void QTransportButton::paintText()
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  font.setBold(false);
  QColor colour = textColor;
  // A visible fill colour replaces the theme's text colour and makes the label bold.
  if (fillColor != QColor(Qt::transparent) && fillColor.alpha() != 0) {
    colour = fillColor;
    font.setBold(true);
  }
  // Alpha is 200 for normal text, 255 when selected and 128 when disabled, and the painter's
  // opacity is applied on top of it.
  colour.setAlpha(200);
  if (isEnabled()) {
    font.setUnderline(hovered);
    if (selected && opacity >= opacityCap) {
      colour.setAlpha(255);
      if (boxHighlight) {
        // The box is filled with the text colour itself, which is why the label may need a
        // different colour below.
        painter.setBrush(colour);
        painter.setRenderHint(QPainter::Antialiasing);
        QRect box = rect();
        if (rounded) {
          box.adjust(-6, 0, -2, 0);
          painter.drawRoundedRect(box, 5, 5);
        } else {
          painter.drawRect(box);
        }
        if (!dark) {
          colour = getDarkColor(255);
        }
        font.setBold(false);
      } else {
        font.setBold(true);
      }
    } else if (boxHighlight) {
      font.setBold(true);
    }
  } else {
    colour.setAlpha(128);
  }
  painter.setOpacity(paintOpacity());
  QRect textRect = rect();
  if (backgroundOn) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundColor);
    painter.drawRoundedRect(rect(), 3, 3);
    painter.setBrush(Qt::NoBrush);
    textRect.setLeft(textRect.left() + 3);
  }
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(textRect, alignment | Qt::AlignVCenter, labelText);
  if (indicatorShown && indicatorOn) {
    const QRect all = rect();
    // A square at the right end, as high as the button, is shrunk by 12 on each side and moved 6
    // to the right; a height of 30 leaves a dot of 6 pixels.
    QRect dot(all.right() - all.height(), all.top(), all.height(), all.height());
    dot.adjust(12, 12, -12, -12);
    dot.translate(6, 0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(dot);
  }
  kvDrawDim(&painter, rect());
}

void QTransportButton::paintImage()
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(paintOpacity());
  // A disabled button without its own picture falls through to the branches below and is dimmed by
  // paintOpacity.
  if (!isEnabled() && disableImage) {
    painter.drawPixmap(0, 0, *disableImage);
  } else if ((pressedDown || selected) && selectImage) {
    painter.drawPixmap(0, 0, *selectImage);
  } else {
    painter.drawPixmap(0, 0, *idleImage);
  }
  kvDrawDim(&painter, rect());
}

void QTransportButton::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !mouseEnabled) {
    // Ignoring the event lets it travel on to the parent widget.
    event->ignore();
    return;
  }
  pressedDown = true;
  update();
  // clickOnPress chooses which handler emits clicked, so one press and release gives one signal.
  // The selection is toggled before the signal, so slots see the new state.
  if (clickOnPress) {
    if (boxHighlight) {
      selected = !selected;
    }
    emit clicked(false);
  }
}

void QTransportButton::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !mouseEnabled) {
    event->ignore();
    return;
  }
  // Cleared before clicked is emitted, so a repaint caused by a slot no longer shows the pressed
  // picture.
  pressedDown = false;
  if (!clickOnPress) {
    if (boxHighlight) {
      selected = !selected;
    }
    emit clicked(false);
  }
  update();
}

void QTransportButton::enterEvent(QEvent*)
{
  if (!hint.isEmpty()) {
    // Mapped through the grandparent as the owners place their buttons;
    // a button without one maps through its parent.
    QWidget* through = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    if (!through) {
      through = parentWidget();
    }
    const QRect g = geometry();
    const QPoint at(g.left() + g.width() / 2, g.top());
    QToolTip::showText(through ? through->mapToGlobal(at) : mapToGlobal(QPoint(width() / 2, 0)), hint);
  }
  if (hoverCursor && mouseEnabled) {
    // This flag is what makes paintText underline an enabled label.
    hovered = true;
    setCursor(Qt::PointingHandCursor);
  }
}

void QTransportButton::leaveEvent(QEvent*)
{
  if (!hint.isEmpty()) {
    QToolTip::hideText();
  }
  if (hoverCursor && mouseEnabled) {
    hovered = false;
    setCursor(Qt::ArrowCursor);
  }
}
