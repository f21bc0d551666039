// The two proxy styles, checked on the pixels they paint.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOption>

#include <memory>

#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvtheme.h"
#include "look_support.h"

using looktest::LookScope;

namespace {

// Makes the protected initStyleOption public, so a test can take the bar's own option and then
// alter single fields before drawing.
struct Bar : QScrollBar {
  using QScrollBar::QScrollBar;
  using QScrollBar::initStyleOption;
};

// Selects the style under test, so one table can run against both and carry separate expectations
// where they differ.
enum class Look { Mx, Brisca };

// The caller owns the style. QWidget::setStyle does not take ownership, so the pointer has to
// outlive any widget that uses it; the tests declare it before the widget for that reason.
std::unique_ptr<QStyle> makeStyle(Look look)
{
  if (look == Look::Mx) return std::unique_ptr<QStyle>(new QMxStyle);
  return std::unique_ptr<QStyle>(new QBriscaKVStyle);
}

// What a part filled with (v, v, v) at `alpha` over the groove shows.
int over(int v, int alpha, int groove) { return (v * alpha + groove * (255 - alpha) + 127) / 255; }

}  // namespace

// Paints the bar through drawComplexControl into an image and reads the centre pixel of one part.
// Each alpha is recovered from the grey it leaves over a known groove, for both styles and with
// the same table.
TEST(StyleScrollBars, PartAlphaByStateTable)
{
  LookScope look("corvaneqcgen2");
  // Fill alpha of each look: QMxStyle's parts are at 220 unless a state
  // says otherwise, QBriscaKVStyle's opaque.
  struct Case {
    const char* name;
    // An empty range outranks the other states: the parts go to alpha 80, even a slider that is
    // pressed.
    bool empty;  // minimum equals maximum
    // The part under the pointer or being pressed. It may differ from the part that is measured,
    // which is how the rows named "pressed elsewhere" show that the other parts keep their plain
    // alpha.
    QStyle::SubControls active;
    // Separates a press from a hover. The line buttons have alpha 200 in both cases, and an active
    // slider with this flag is fully opaque.
    bool sunken;
    QStyle::SubControl part;
    int mxAlpha;
    int briscaAlpha;
  } cases[] = {
      {"plain slider", false, QStyle::SC_None, false, QStyle::SC_ScrollBarSlider, 220, 255},
      {"plain add-line", false, QStyle::SC_None, false, QStyle::SC_ScrollBarAddLine, 220, 255},
      {"plain sub-line", false, QStyle::SC_None, false, QStyle::SC_ScrollBarSubLine, 220, 255},
      {"no range: slider", true, QStyle::SC_None, false, QStyle::SC_ScrollBarSlider, 80, 80},
      {"no range: add-line", true, QStyle::SC_None, false, QStyle::SC_ScrollBarAddLine, 80, 80},
      {"no range: sub-line", true, QStyle::SC_None, false, QStyle::SC_ScrollBarSubLine, 80, 80},
      {"no range, pressed slider", true, QStyle::SC_ScrollBarSlider, true, QStyle::SC_ScrollBarSlider, 80, 80},
      {"pressed active add-line", false, QStyle::SC_ScrollBarAddLine, true, QStyle::SC_ScrollBarAddLine, 200, 200},
      {"pressed elsewhere: sub-line", false, QStyle::SC_ScrollBarAddLine, true, QStyle::SC_ScrollBarSubLine, 220,
       255},
      {"hovered add-line", false, QStyle::SC_ScrollBarAddLine, false, QStyle::SC_ScrollBarAddLine, 200, 200},
      {"dragged slider", false, QStyle::SC_ScrollBarSlider, true, QStyle::SC_ScrollBarSlider, 255, 255},
      {"pressed elsewhere: slider", false, QStyle::SC_ScrollBarAddLine, true, QStyle::SC_ScrollBarSlider, 220, 255},
  };
  for (Look which : {Look::Mx, Look::Brisca}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (which == Look::Mx ? "QMxStyle " : "QBriscaKVStyle ") << c.name);
      std::unique_ptr<QStyle> style = makeStyle(which);
      Bar bar(Qt::Horizontal);
      bar.setStyle(style.get());
      // The thickness comes from the style's own metric, so the parts have the proportions the
      // style is made for.
      bar.resize(240, style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &bar));
      bar.setRange(0, c.empty ? 0 : 100);
      bar.setPageStep(20);
      bar.setValue(c.empty ? 0 : 40);
      QStyleOptionSlider opt;
      // Has to come before the assignments below, because it fills the whole option and would
      // overwrite the forced parts and state.
      bar.initStyleOption(&opt);
      opt.subControls = QStyle::SC_All;  // as the bar's own paint sets them
      opt.activeSubControls = c.active;
      // Added to the state rather than assigned, so the flags from the bar, such as enabled,
      // remain.
      if (c.sunken) opt.state |= QStyle::State_Sunken;
      QImage image(bar.size(), QImage::Format_ARGB32);
      // Red shows where nothing was painted: such a pixel has no blue and fails the comparison of
      // red with blue below.
      image.fill(Qt::red);
      QPainter p(&image);
      style->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, &bar);
      p.end();
      const QRect part = style->subControlRect(QStyle::CC_ScrollBar, &opt, c.part, &bar);
      // Without a valid rectangle there is no centre to sample, so the test stops here instead of
      // reading a pixel outside the image.
      ASSERT_TRUE(part.isValid());
      const QRgb px = image.pixel(part.center());
      // QMxStyle: the theme's white highlight over a black groove;
      // QBriscaKVStyle: (234, 234, 234) over the theme's (38, 38, 38).
      const int expect = which == Look::Mx ? over(255, c.mxAlpha, 0) : over(234, c.briscaAlpha, 38);
      // For QMxStyle over black the grey equals the alpha, so 220 reads as 220. For QBriscaKVStyle
      // an alpha of 80 gives (234 * 80 + 38 * 175) / 255, about 99. The slack of 2 allows for
      // rounding in the painter.
      EXPECT_NEAR(qRed(px), expect, 2);
      EXPECT_EQ(qRed(px), qBlue(px));
    }
  }
}

// Takes the other route from the alpha table: the widget paints itself through a grab, with the
// theme and the dim level set around it. The same theme appears with and without dimming, so the
// overlay's effect can be read from the rows.
TEST(StyleScrollBars, GrooveColoursAndTheDimOverlay)
{
  struct Case {
    Look which;
    const char* theme;
    int dim;
    // At dim 230 black covers all but 25 / 255 of the light, so the groove of 38 drops to about 4.
    int groove;  // grey level between the parts, at the bar's far end
    // 255 sets no limit. When dimmed, even a white slider can't exceed 25.
    int sliderAtMost;
  } cases[] = {
      {Look::Mx, "corvaneqcgen2", 0, 0, 255},
      {Look::Brisca, "corvaneqcgen2", 0, 38, 255},
      {Look::Brisca, "default", 0, 0, 255},
      {Look::Brisca, "mech", 0, 0, 255},
      {Look::Brisca, "corvaneqcgen2", 230, 4, 25},
      {Look::Mx, "corvaneqcgen2", 230, 0, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.which == Look::Mx ? "QMxStyle " : "QBriscaKVStyle ") << c.theme << " dim "
                                    << c.dim);
    // Made inside the loop and before the style and the bar, so both are created under this row's
    // theme and are gone before the scope ends.
    LookScope look(c.theme, c.dim);
    std::unique_ptr<QStyle> style = makeStyle(c.which);
    Bar bar(Qt::Horizontal);
    bar.setStyle(style.get());
    bar.resize(240, 20);
    bar.setRange(0, 100);
    bar.setPageStep(10);
    // The slider sits at the start, which leaves the page area after it as one long stretch with
    // the groove visible in its middle.
    bar.setValue(0);
    const QImage image = looktest::grab(&bar);
    QStyleOptionSlider opt;
    bar.initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    const QRect addPage = style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddPage, &bar);
    const QRect slider = style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
    // Between the parts: the groove (QBriscaKVStyle draws pages only as
    // parts of their own, which the bar routine leaves out).
    EXPECT_NEAR(qRed(image.pixel(addPage.center().x(), 1)), c.groove, 2);
    EXPECT_LE(qRed(image.pixel(slider.center())), c.sliderAtMost);
    // Together with the upper limit this keeps the slider dim but visible; a black pixel would
    // pass the limit alone.
    EXPECT_GT(qRed(image.pixel(slider.center())), 0);
  }
}

// Draws only the button panel, with no widget, so the result depends on the option alone. The
// palette has a different grey for each role, and the centre pixel therefore tells which brush was
// used.
TEST(StyleCommandPanel, FillByButtonStateTable)
{
  looktest::app();
  QPalette palette;
  palette.setBrush(QPalette::Button, QColor(100, 100, 100));
  palette.setBrush(QPalette::Mid, QColor(200, 200, 200));
  palette.setBrush(QPalette::Window, QColor(50, 50, 50));
  palette.setBrush(QPalette::WindowText, QColor(10, 10, 10));
  struct Case {
    const char* name;
    bool flat;
    QStyle::State state;
    // Black at alpha 63 leaves 192 / 255 of what lies under it. A checked button shows the mid
    // colour, 200, as 151; a flat one that is pressed or checked shows the window colour, 50, as
    // 38.
    int centre;
  } cases[] = {
      {"plain", false, QStyle::State_Enabled, 100},
      {"pressed", false, QStyle::State_Enabled | QStyle::State_Sunken, 200},
      {"checked, released", false, QStyle::State_Enabled | QStyle::State_On, 151},  // mid under black 63
      {"flat", false, QStyle::State_Enabled, 100},
      {"flat plain", true, QStyle::State_Enabled, 50},
      {"flat pressed", true, QStyle::State_Enabled | QStyle::State_Sunken, 38},
      {"flat checked", true, QStyle::State_Enabled | QStyle::State_On, 38},
  };
  for (Look which : {Look::Mx, Look::Brisca}) {
    std::unique_ptr<QStyle> style = makeStyle(which);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (which == Look::Mx ? "QMxStyle " : "QBriscaKVStyle ") << c.name);
      QStyleOptionButton opt;
      opt.rect = QRect(0, 0, 60, 30);
      opt.palette = palette;
      opt.state = c.state;
      opt.features = c.flat ? QStyleOptionButton::Flat : QStyleOptionButton::None;
      QImage image(60, 30, QImage::Format_ARGB32);
      // White is none of the expected centres, so a panel that paints nothing fails.
      image.fill(Qt::white);
      QPainter p(&image);
      style->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, nullptr);
      p.end();
      EXPECT_NEAR(qRed(image.pixel(30, 15)), c.centre, 2);
      // The outline in the window-text colour runs round the edge.
      EXPECT_LT(qRed(image.pixel(30, 0)), 120);
    }
  }
}

// The same panel with the dim level on and off. At 230 the button grey of 100 keeps 25 / 255 of
// its light, just under 10, and without dimming it stays at 100 less the rounding slack.
TEST(StyleCommandPanel, DimOverlayCoversTheButton)
{
  struct Case {
    int dim;
    int atMost;
    int atLeast;
  } cases[] = {{0, 255, 98}, {230, 10, 0}};
  for (const Case& c : cases) {
    LookScope look("corvaneqcgen2", c.dim);
    for (Look which : {Look::Mx, Look::Brisca}) {
      std::unique_ptr<QStyle> style = makeStyle(which);
      QStyleOptionButton opt;
      opt.rect = QRect(0, 0, 60, 30);
      opt.palette.setBrush(QPalette::Button, QColor(100, 100, 100));
      opt.state = QStyle::State_Enabled;
      QImage image(60, 30, QImage::Format_ARGB32);
      image.fill(Qt::white);
      QPainter p(&image);
      style->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, nullptr);
      p.end();
      const int centre = qRed(image.pixel(30, 15));
      EXPECT_LE(centre, c.atMost) << c.dim;
      EXPECT_GE(centre, c.atLeast) << c.dim;
    }
  }
}

TEST(StyleMetrics, MetricsHintsAndSizes)
{
  looktest::app();
  QMxStyle mx;
  QBriscaKVStyle brisca;
  // The reference for what the platform's base style answers. QMxStyle is compared with it, since
  // its scroll bar is 4 pixels wider than the base whatever that is, while QBriscaKVStyle has a
  // fixed 17.
  QProxyStyle plain;
  EXPECT_EQ(mx.pixelMetric(QStyle::PM_ComboBoxFrameWidth), 2);
  EXPECT_EQ(brisca.pixelMetric(QStyle::PM_ComboBoxFrameWidth), 2);
  EXPECT_EQ(mx.pixelMetric(QStyle::PM_ScrollBarExtent), plain.pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
  EXPECT_EQ(brisca.pixelMetric(QStyle::PM_ScrollBarExtent), 17);
  // A metric the style leaves alone has to come through from the base style unchanged.
  EXPECT_EQ(mx.pixelMetric(QStyle::PM_ButtonMargin), plain.pixelMetric(QStyle::PM_ButtonMargin));
  for (QStyle* s : {static_cast<QStyle*>(&mx), static_cast<QStyle*>(&brisca)}) {
    EXPECT_EQ(s->styleHint(QStyle::SH_EtchDisabledText), 1);
    EXPECT_EQ(s->styleHint(QStyle::SH_DitherDisabledText), 0);
  }
  QStyleOptionSlider opt;
  // The contents size comes back as given. Odd small numbers make any margin or minimum added by
  // the base style show up.
  EXPECT_EQ(brisca.sizeFromContents(QStyle::CT_ScrollBar, &opt, QSize(7, 9)), QSize(7, 9));
}

// QMxStyle rewrites the palette it is handed, partly with plain colours and partly with textured
// brushes, and the button brush carries the dim level in its alpha. QBriscaKVStyle leaves the
// palette's button colour alone.
TEST(StylePolish, PaletteOfQMxStyle)
{
  struct Case {
    int dim;
    // 255 less the dim level, so 100 gives 155.
    int buttonAlpha;
  } cases[] = {{0, 255}, {100, 155}, {230, 25}};
  for (const Case& c : cases) {
    LookScope look("corvaneqcgen2", c.dim);
    QMxStyle style;
    // Starting from red, a role the style failed to set is unlikely to match one of the greys
    // expected below.
    QPalette palette(Qt::red);
    style.polish(palette);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::BrightText), QColor(255, 255, 255));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Base), QColor(74, 74, 74));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), QColor(125, 125, 125));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor(0, 0, 0));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), QColor(0, 0, 0));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Mid), QColor(0, 0, 0));
    // The disabled group is left out here because its mid colour is plain black, as checked above.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      const QBrush button = palette.brush(g, QPalette::Button);
      EXPECT_FALSE(button.texture().isNull());
      EXPECT_EQ(button.color().alpha(), c.buttonAlpha) << c.dim;
      const QImage mid = palette.brush(g, QPalette::Mid).texture().toImage();
      // Reading a pixel needs an image, and a brush without a texture would give a null one.
      ASSERT_FALSE(mid.isNull());
      EXPECT_EQ(QColor(mid.pixel(3, 3)), QColor(215, 215, 215));
    }
    QBriscaKVStyle brisca;
    QPalette unchanged(Qt::red);
    brisca.polish(unchanged);
    EXPECT_EQ(unchanged.color(QPalette::Button), QColor(Qt::red));
  }
}

// Calls polish and unpolish directly, without giving the widgets the style, so the hover attribute
// can only change through these calls.
TEST(StylePolish, HoverOnPushButtonsAndComboBoxesOnly)
{
  looktest::app();
  for (Look which : {Look::Mx, Look::Brisca}) {
    std::unique_ptr<QStyle> style = makeStyle(which);
    QPushButton button;
    QComboBox combo;
    // A plain label, standing for the widgets that polish has to leave alone.
    QLabel check;
    for (QWidget* w : {static_cast<QWidget*>(&button), static_cast<QWidget*>(&combo), static_cast<QWidget*>(&check)})
      w->setAttribute(Qt::WA_Hover, false);
    style->polish(&button);
    style->polish(&combo);
    style->polish(&check);
    EXPECT_TRUE(button.testAttribute(Qt::WA_Hover));
    EXPECT_TRUE(combo.testAttribute(Qt::WA_Hover));
    EXPECT_FALSE(check.testAttribute(Qt::WA_Hover));
    // Unpolish has to take back what polish set; otherwise the attribute would stay on after a
    // change of style.
    style->unpolish(&button);
    style->unpolish(&combo);
    EXPECT_FALSE(button.testAttribute(Qt::WA_Hover));
    EXPECT_FALSE(combo.testAttribute(Qt::WA_Hover));
  }
}

TEST(StyleIndicators, CheckBoxesAndRadioButtonsFromTheirPictures)
{
  LookScope look("corvaneqcgen2");
  // The cyan mark of the checked pictures shows in the grab; the unchecked ones have none.
  auto cyanPixels = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < qMin(24, image.width()); ++x) {
        // Cyan means much green and little red. White or grey label text has equal red and green
        // and is not counted, and the scan keeps to the first 24 columns, where the indicator is.
        const QRgb c = image.pixel(x, y);
        n += qGreen(c) > 150 && qRed(c) < 90;
      }
    return n;
  };
  for (Look which : {Look::Mx, Look::Brisca}) {
    SCOPED_TRACE(which == Look::Mx ? "QMxStyle" : "QBriscaKVStyle");
    std::unique_ptr<QStyle> style = makeStyle(which);
    QRadioButton radio("Radio");
    radio.setStyle(style.get());
    radio.resize(120, 24);
    radio.setChecked(false);
    // The unchecked picture has to give exactly zero, which shows that the count for the checked
    // one comes from its mark and not from the label or frame.
    EXPECT_EQ(cyanPixels(looktest::grab(&radio)), 0);
    radio.setChecked(true);
    EXPECT_GT(cyanPixels(looktest::grab(&radio)), 10);
  }
  // The check box is tested here for QMxStyle only; the one of QBriscaKVStyle is measured by
  // brightness in BriscaCheckBoxTickAndFadedText.
  QMxStyle mx;
  QCheckBox box("Check");
  box.setStyle(&mx);
  box.resize(120, 24);
  EXPECT_EQ(cyanPixels(looktest::grab(&box)), 0);
  box.setChecked(true);
  EXPECT_GT(cyanPixels(looktest::grab(&box)), 3);
}

TEST(StyleIndicators, QcRadioLabelIsLowerCase)
{
  LookScope look("corvaneqcgen2");
  QBriscaKVStyle style;
  // Builds a new radio button for each picture, so two shots differ only in object name and text.
  auto shot = [&style](const char* name, const char* text) {
    QRadioButton radio(text);
    radio.setObjectName(name);
    radio.setStyle(&style);
    radio.resize(140, 24);
    return looktest::grab(&radio);
  };
  // QImage compares pixel by pixel. Equal pictures for different capitals mean that the label was
  // lowered before it was drawn, and the object name is what turns this on.
  EXPECT_EQ(shot("radio_button_qc", "LOUD Label"), shot("radio_button_qc", "loud label"));
  // The control: under another name the capitals stay, which also proves that the comparison can
  // see the difference.
  EXPECT_NE(shot("other", "LOUD Label"), shot("other", "loud label"));
}

// Counts bright pixels separately for the box and the label. Black behind the widget matters,
// because faded paint on a light background would still be bright.
TEST(StyleIndicators, BriscaCheckBoxTickAndFadedText)
{
  auto lightPixels = [](const QImage& image, int x0, int x1, int threshold) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = x0; x < x1; ++x) n += qGreen(image.pixel(x, y)) > threshold;
    return n;
  };
  struct Case {
    int dim;
    bool checked;
  } cases[] = {{0, false}, {0, true}, {200, true}};
  // Filled by the two undimmed rows and compared after the loop, so the table needs both of them.
  int boxUnchecked = 0, boxChecked = 0;
  for (const Case& c : cases) {
    LookScope look("corvaneqcgen2", c.dim);
    QBriscaKVStyle style;
    QCheckBox box("Label text");
    box.setStyle(&style);
    box.resize(160, 24);
    box.setChecked(c.checked);
    const QImage image = looktest::grabOn(&box, Qt::black);
    // The box is taken as columns 0 to 19 and the text as 24 to 159. The gap between them keeps a
    // soft edge of one from counting for the other.
    const int inBox = lightPixels(image, 0, 20, 100);
    const int inText = lightPixels(image, 24, 160, 100);
    if (c.dim == 0) {
      EXPECT_GT(inText, 10);
      (c.checked ? boxChecked : boxUnchecked) = inBox;
    } else {
      // Everything at alpha 55: nothing bright is left.
      EXPECT_EQ(inText, 0);
      EXPECT_EQ(inBox, 0);
    }
  }
  // Only the difference is checked, since the frame itself may add bright pixels to both counts.
  EXPECT_GT(boxChecked, boxUnchecked);  // the tick
}
