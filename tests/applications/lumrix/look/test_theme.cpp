// Theme layout queries, screen rules and the dim overlay.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstring>

#include "kv_app_base/style/kvtheme.h"
#include "look_support.h"

using looktest::LookScope;
using looktest::ScreenScope;

// Checks theme layout queries, screen rules and the dim overlay against tables of expected
// numbers, strings and colours. A LookScope names the theme before the layout queries run, and a
// ScreenScope gives the dpi, the desktop size and sometimes its origin before the screen rules
// run. Both stand for state shared by the whole program: ckvTheme, setDim and initDpiScale change
// what later calls answer, so a scope has to exist before the first query of its case. Output
// variables start at values the theme should not give, which tells a written result from an
// untouched one.
TEST(LayoutQueries, ShippedThemesGiveTheirValues)
{
  struct Case {
    const char* theme;
    int transportY;
    int scroll1;
    int relative;
    const char* appid;
  } cases[] = {
      {"default", 219, 0, 0, "corvanepro"},
      {"corvaneqc", 219, 38, 1, "corvaneqc"},
      {"corvaneqcgen2", 112, 38, 1, "corvaneqc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    LookScope look(c.theme);
    QPoint p(-1, -1);
    EXPECT_TRUE(getLayoutPoint("panel", "transport", p));
    EXPECT_EQ(p, QPoint(0, c.transportY));
    int v = -1;
    EXPECT_TRUE(getLayoutValue("color", "scroll1", "r", v));
    EXPECT_EQ(v, c.scroll1);
    EXPECT_TRUE(getLayoutValue("align", "relative", "value", v));
    EXPECT_EQ(v, c.relative);
    char buffer[260];
    EXPECT_TRUE(getLayoutString("appid", "appid", "value", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, c.appid);
    // The argument becomes the alpha of the returned colour, so 200 gives a translucent white
    // while the theme supplies red, green and blue.
    EXPECT_EQ(getHiliteColor(200), QColor(255, 255, 255, 200));
    EXPECT_EQ(getDarkColor(255), QColor(0, 0, 0, 255));
  }
}

TEST(LayoutQueries, Gen2KeepsTheCommandButtonsAndDropsTheMasks)
{
  LookScope look("corvaneqcgen2");
  // The first-start theme hides none of the command bar's own buttons.
  for (const char* b : {"open", "mode", "lock", "unlock", "full", "restore", "cc", "display", "picture", "vector",
                        "wave", "wave_rgb", "histogram", "data"}) {
    // Starts at 1 and the answer of the query is ignored, so a button the theme does not mention
    // passes as well; only an explicit 0 fails.
    int v = 1;
    getLayoutValue("button", b, "visible", v);
    EXPECT_NE(v, 0) << b;
  }
  for (const char* b : {"preview", "process", "set_in", "frame_type", "set_out"}) {
    // Unlike the loop above, the entry must exist here: a missing item answers false, and a
    // missing child would leave the -1.
    int v = -1;
    EXPECT_TRUE(getLayoutValue("button", b, "visible", v)) << b;
    EXPECT_EQ(v, 1) << b;
  }
  for (const char* b : {"mask_small", "mask_large"}) {
    int v = -1;
    EXPECT_TRUE(getLayoutValue("button", b, "use", v)) << b;
    EXPECT_EQ(v, 0) << b;
  }
  int size = 0;
  EXPECT_TRUE(getLayoutValue("button", "preview", "textSize", size));
  EXPECT_EQ(size, 12);
}

TEST(LayoutQueries, ItemsAndChildrenRules)
{
  LookScope look("testtheme");
  int v = -1;
  // The last of two children of a name wins; the first item of an id is the one read.
  EXPECT_TRUE(getLayoutValue("color", "twice", "r", v));
  EXPECT_EQ(v, 2);
  // Text that is not a number reads as 0.
  EXPECT_TRUE(getLayoutValue("color", "twice", "g", v));
  EXPECT_EQ(v, 0);
  // A missing child leaves the output alone and still answers true.
  v = 77;
  EXPECT_TRUE(getLayoutValue("color", "twice", "b", v));
  EXPECT_EQ(v, 77);
  // A missing item or group answers false.
  EXPECT_FALSE(getLayoutValue("color", "nothing", "r", v));
  EXPECT_FALSE(getLayoutValue("nogroup", "twice", "r", v));
  // Item names are matched with their case, so "Twice" does not find "twice".
  EXPECT_FALSE(getLayoutValue("color", "Twice", "r", v));
  EXPECT_EQ(v, 77);
  // Points: a coordinate without a child keeps its value; negatives occur.
  QPoint p(5, 6);
  EXPECT_TRUE(getLayoutPoint("panel", "only_x", p));
  EXPECT_EQ(p, QPoint(-12, 6));
  EXPECT_TRUE(getLayoutPoint("panel", "two_y", p));
  // p is carried from one query to the next: only_x wrote -12 and kept the 6, then two_y wrote -4
  // and kept the -12.
  EXPECT_EQ(p, QPoint(-12, -4));
  // Items stand anywhere below the root.
  EXPECT_TRUE(getLayoutPoint("button", "nested", p));
  EXPECT_EQ(p.x(), 7);
  // Colours with a missing component read it as 0.
  EXPECT_EQ(getHiliteColor(255), QColor(10, 20, 30));
  // The theme gives no green here, so it reads as 0, and the 100 passed in becomes the alpha.
  EXPECT_EQ(getDarkColor(100), QColor(5, 0, 7, 100));
}

TEST(LayoutQueries, StringsAreCutToTheBufferBetweenCharacters)
{
  LookScope look("testtheme");
  // "Crème Brûlée Sans": "Cr" then the two bytes of è.
  struct Case {
    // The size includes the terminating zero. With 5 there is room for four bytes, "Cr" and both
    // bytes of è; with 4 only three remain, which would split the è, so the text ends after "Cr".
    // A size of 1 holds nothing but the terminator.
    int size;
    const char* expect;
  } cases[] = {
      {4096, "Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e Sans"},
      {5, "Cr\xC3\xA8"},
      {4, "Cr"},  // the è does not fit whole
      {3, "Cr"},
      {1, ""},
  };
  for (const Case& c : cases) {
    char buffer[4096];
    // Filling the buffer with a non-zero byte means the comparison can only succeed if the query
    // writes the terminator itself.
    memset(buffer, 'z', sizeof buffer);
    EXPECT_TRUE(getLayoutString("font", "main", "name", buffer, c.size));
    EXPECT_STREQ(buffer, c.expect) << c.size;
  }
}

TEST(LayoutQueries, ThemeWithoutFolderOrEmptyAnswersFromTheDefaultFolder)
{
  // A theme without a folder of its own would leave the bar without
  // pictures, places and colours (black text on the dark panels).
  for (const char* theme : {"mech", ""}) {
    LookScope look(theme);
    // These starting values differ from what the default folder holds, so an output left untouched
    // would fail below.
    QPoint p(3, 4);
    int v = 9;
    char buffer[16] = "keep";
    EXPECT_TRUE(getLayoutPoint("panel", "transport", p));
    EXPECT_TRUE(getLayoutValue("color", "hilite", "r", v));
    EXPECT_TRUE(getLayoutString("appid", "appid", "value", buffer, sizeof buffer));
    EXPECT_EQ(p, QPoint(0, 219));
    EXPECT_EQ(v, 255);
    EXPECT_STREQ(buffer, "corvanepro");
    EXPECT_EQ(getHiliteColor(255), QColor(255, 255, 255));
    EXPECT_EQ(themeImagePath("idle", "pause"), ":/images/default/idle/pause.png");
    // Loading the picture shows that the path leads to a real resource and is not just a
    // well-formed string.
    EXPECT_FALSE(QPixmap(themeImagePath("idle", "pause")).isNull());
  }
  LookScope look("corvaneqc");
  EXPECT_EQ(themeImagePath("idle", "pause"), ":/images/corvaneqc/idle/pause.png");
}

TEST(LayoutQueries, ChangingTheThemeChangesTheAnswers)
{
  LookScope look("corvaneqcgen2");
  EXPECT_EQ(ckvTheme(), "corvaneqcgen2");
  // corvaneqcgen2 comes back at the end and mech follows it directly, so an answer kept from an
  // earlier theme would show up as a wrong y.
  const char* order[] = {"corvaneqc", "corvaneqcgen2", "mech", "testtheme", "corvaneqcgen2"};
  // The -1 for testtheme is the starting value of p: the default folder stands in for a theme
  // without a folder, not for a single item that a theme lacks.
  const int y[] = {219, 112, 219, -1, 112};
  for (int i = 0; i < 5; ++i) {
    ckvTheme(order[i]);
    QPoint p(-1, -1);
    getLayoutPoint("panel", "transport", p);
    EXPECT_EQ(p.y(), y[i]) << order[i];
  }
}

TEST(ThemeFonts, WithoutRegisteredFontsTheDefaultFontIsGiven)
{
  LookScope look("corvaneqcgen2");
  ScreenScope screen(96, QSize(1920, 1080));
  // Compared with QFont() instead of a fixed name, because the application's default family
  // depends on the platform.
  EXPECT_EQ(getThemeFont("normal", 12).family(), QFont().family());
  EXPECT_EQ(getTitleFont().family(), QFont().family());
  QFont sans = defaultSansFont();
  // QFont::family() returns the requested name, so this holds even where no such font is
  // installed.
  EXPECT_EQ(sans.family(), "San Serif");
  EXPECT_EQ(sans.pointSize(), 10);
}

// The DPI rules on the screens they are made for.
TEST(ScreenRules, ScaleForDpiTable)
{
  // Two rules meet here. On a 3840x2160 desktop with allow4k the value grows by half, 11 giving
  // 16.5 and then 16, and this wins over the dpi. Otherwise the value is divided by the measured
  // scale: 12 / 1.25 = 9.6 gives 9 at 120 dpi, and 12 / 1.5 = 8 at 144. A height of 2000 is not
  // enough for the 4K rule.
  struct Case {
    int dpi;
    QSize desktop;
    bool init;
    int value;
    bool allow4k;
    int expect;
  } cases[] = {
      {96, {1920, 1080}, false, 12, true, 12},
      {96, {1920, 1080}, true, 12, true, 12},
      {96, {3840, 2160}, false, 12, true, 18},
      {96, {3840, 2160}, false, 12, false, 12},
      {96, {3840, 2160}, false, 11, true, 16},
      {96, {3840, 2160}, false, -3, true, -4},  // truncated toward zero
      {96, {3840, 2000}, false, 12, true, 12},
      {120, {1920, 1080}, true, 12, true, 9},
      {144, {1920, 1080}, true, 12, true, 8},
      {144, {1920, 1080}, false, 12, true, 12},  // scale measured only by initDpiScale
      {144, {3840, 2160}, true, 12, true, 18},
      {144, {3840, 2160}, true, 12, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi " << c.desktop.width() << "x" << c.desktop.height() << " "
                                    << c.value << (c.allow4k ? " 4K rule" : ""));
    // A new scope per row has to drop the scale measured by the row before: the 144 dpi row
    // without init expects 12 right after one that measured 1.5.
    ScreenScope screen(c.dpi, c.desktop);
    QWidget w;
    if (c.init) initDpiScale(&w);
    EXPECT_EQ(scaleForDpi(c.value, c.allow4k), c.expect);
    EXPECT_EQ(screenDpi(), c.dpi);
  }
}

TEST(ScreenRules, InitDpiScaleTable)
{
  // The scale is dpi / 96, but font and padding stay as they are at 110 dpi and change from the
  // 120 row on. Points are truncated, 9 * 1.5 = 13.5 giving 13, and the padding in those rows is
  // half the dpi.
  struct Case {
    int dpi;
    int fontPoints;
    int expectPoints;
    int expectPadding;
    double expectScale;
  } cases[] = {
      {96, 8, 8, 0, 1.0},
      {110, 8, 8, 0, 110 / 96.0},
      {120, 8, 10, 60, 1.25},
      {144, 8, 12, 72, 1.5},
      {144, 9, 13, 72, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.fontPoints << " pt");
    ScreenScope screen(c.dpi, QSize(1920, 1080));
    QWidget w;
    QFont f = w.font();
    f.setPointSize(c.fontPoints);
    // The font must be set before initDpiScale, which takes the widget's size as the base size and
    // then replaces it with the scaled one.
    w.setFont(f);
    initDpiScale(&w);
    EXPECT_EQ(w.font().pointSize(), c.expectPoints);
    EXPECT_EQ(dpiPadding(), c.expectPadding);
    EXPECT_DOUBLE_EQ(dpiScale(), c.expectScale);
    EXPECT_EQ(baseFontPointSize(), c.fontPoints);
    if (c.dpi >= 120) {
      EXPECT_EQ(scaledFontPointSize(), c.expectPoints);
    }
  }
}

TEST(ScreenRules, AdjustForDpiTable)
{
  // The factor is 100 / dpi and not 96 / dpi: 40 * 100 / 120 = 33.3 gives 33, and at 72 dpi 55.5
  // gives 55. Results are cut toward zero, so -40 gives -33. At 96 dpi the value is left alone and
  // the answer is false.
  struct Case {
    int dpi;
    int value;
    bool expectResult;
    int expect;
  } cases[] = {
      {96, 40, false, 40}, {120, 40, true, 33}, {144, 40, true, 27}, {72, 40, true, 55}, {120, -40, true, -33},
  };
  for (const Case& c : cases) {
    ScreenScope screen(c.dpi, QSize(1920, 1080));
    int v = c.value;
    EXPECT_EQ(adjustForDpi(&v), c.expectResult) << c.dpi;
    EXPECT_EQ(v, c.expect) << c.dpi;
  }
  ScreenScope screen(120, QSize(1920, 1080));
  EXPECT_FALSE(adjustForDpi(nullptr));
}

TEST(ScreenRules, EnsureOnScreenTable)
{
  // Only the window's top left corner decides. At (1919, 1079) it stays although nearly all of it
  // hangs outside, while x = 1920 is already off. A window that is off moves to the desktop's
  // origin plus (120, 120), so (1920, 0) gives (2040, 120); its size is kept.
  struct Case {
    QPoint origin;
    QPoint windowAt;
    QPoint expect;
  } cases[] = {
      {{0, 0}, {0, 0}, {0, 0}},  // the desktop's own corner is on screen
      {{0, 0}, {300, 200}, {300, 200}},
      {{0, 0}, {1919, 1079}, {1919, 1079}},
      {{0, 0}, {1920, 10}, {120, 120}},
      {{0, 0}, {10, 1080}, {120, 120}},
      {{0, 0}, {-40, 10}, {120, 120}},
      {{0, 0}, {10, -1}, {120, 120}},
      {{1920, 0}, {10, 10}, {2040, 120}},
      {{1920, 0}, {1920, 0}, {1920, 0}},
      {{-1280, -200}, {-1300, 0}, {-1160, -80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "desktop at " << c.origin.x() << "," << c.origin.y() << ", window at "
                                    << c.windowAt.x() << "," << c.windowAt.y());
    ScreenScope screen(96, QSize(1920, 1080), c.origin);
    QWidget w;
    w.setGeometry(QRect(c.windowAt, QSize(400, 300)));
    ensureOnScreen(&w);
    EXPECT_EQ(w.geometry(), QRect(c.expect, QSize(400, 300)));
  }
}

TEST(DimLevel, SetDimKeepsTheRange)
{
  LookScope look("corvaneqcgen2");
  // Levels are clamped to 0..230, so the strongest dim still lets some of the picture through.
  const int cases[][2] = {{0, 0}, {46, 46}, {230, 230}, {231, 230}, {1000, 230}, {-1, 0}, {-500, 0}};
  for (const auto& c : cases) {
    setDim(c[0]);
    EXPECT_EQ(getDim(), c[1]) << c[0];
  }
}

TEST(DimLevel, OverlayDarkensByTheLevel)
{
  LookScope look("corvaneqcgen2");
  const int cases[][2] = {{0, 200}, {115, 110}, {230, 20}};
  for (const auto& c : cases) {
    setDim(c[0]);
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(QColor(200, 200, 200));
    QPainter p(&image);
    kvDrawDim(&p, QRect(0, 0, 10, 10));
    p.end();
    // 200 × (255 − level) / 255, within rounding.
    EXPECT_NEAR(qRed(image.pixel(5, 5)), c[1], 1) << c[0];
    EXPECT_EQ(qRed(image.pixel(15, 5)), 200) << "outside the rectangle";
  }
  // Nothing is expected of this call except that a null painter does not crash it.
  kvDrawDim(nullptr, QRect(0, 0, 1, 1));
}

TEST(DimLevel, PercentShownForALevel)
{
  // The percentage is level * 100 / 230 without its fraction: 229 gives 99.57 and shows 99, and 1
  // gives 0.43 and shows 0.
  const int cases[][2] = {{0, 0}, {46, 20}, {115, 50}, {230, 100}, {229, 99}, {1, 0}};
  for (const auto& c : cases) EXPECT_EQ(dimPercent(c[0]), c[1]) << c[0];
}
