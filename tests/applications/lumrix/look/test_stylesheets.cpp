// Style-sheet texts, and Qt taking each of them without a parse warning.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "look_support.h"

using looktest::LookScope;
using looktest::ScreenScope;

namespace {

// The last two rules are the same in all three menu sheets and are kept here once. The sheets are
// compared character for character, so spaces and line ends count too.
const QString kIconChecked =
    "QMenu::icon:checked { border: 1px inset gray; position: absolute; top: 1px; right: 1px; bottom: 1px; left: 1px; "
    "}\n";
const QString kSeparator =
    "QMenu::separator { height: 2px; background: rgb(40,40,40); margin-left: 10px; margin-right: 5px; }\n";

// Removes the stored colour, so getSettingsColor falls back to its default. The test calls it
// before reading, against values left by an earlier run, and again afterwards, so that later tests
// don't inherit its colour.
void clearSettingsColor()
{
  // The organisation and application names have to match those the colour functions read from, or
  // the removal would touch a different store.
  QSettings s("Corvane", "lumrix");
  s.remove("red");
  s.remove("green");
  s.remove("blue");
  // Writes the removal out at once instead of leaving it to a later moment.
  s.sync();
}

}  // namespace

TEST(StyleSheetColours, CssColorAndAppendStyleColor)
{
  // The flag decides whether alpha is written: the same colour gives rgba with four numbers or rgb
  // with three, and the alpha of 4 is then dropped.
  EXPECT_EQ(cssColor(QColor(1, 2, 3, 4), true), "rgba(1,2,3,4)");
  EXPECT_EQ(cssColor(QColor(1, 2, 3, 4), false), "rgb(1,2,3)");
  EXPECT_EQ(cssColor(QColor(255, 255, 255), true), "rgba(255,255,255,255)");
  QString text;
  appendStyleColor(text, "color", QColor(255, 0, 0, 128));
  EXPECT_EQ(text, "color:rgba(255,0,0,128);");
  // Appends to the text that is there. Each declaration ends in its own semicolon, so calls can be
  // chained without a separator, and an alpha of 0 is still written out.
  appendStyleColor(text, "background-color", QColor(0, 10, 200, 0));
  EXPECT_EQ(text, "color:rgba(255,0,0,128);background-color:rgba(0,10,200,0);");
}

TEST(StyleSheetColours, SettingsColourFromTheScratchSettings)
{
  looktest::app();
  clearSettingsColor();
  // With no colour stored the answer is white, and the alpha is the argument, never a setting.
  EXPECT_EQ(getSettingsColor(77), QColor(255, 255, 255, 77));
  {
    QSettings s("Corvane", "lumrix");
    // Green is left out on purpose, to see what a partly stored colour gives.
    s.setValue("red", 10);
    s.setValue("blue", 30);
    s.sync();
  }
  // The white default applies only when nothing is stored. As soon as one part exists, a missing
  // one counts as 0 and not as 255.
  EXPECT_EQ(getSettingsColor(200), QColor(10, 0, 30, 200));  // missing green reads 0
  LookScope look("corvaneqcgen2");
  // The settings colour is used at full alpha for the text and again behind a selection, while
  // black fills the other two places, so selected text appears inverted.
  EXPECT_EQ(settingsColorStyleSheet(),
            "color:rgba(10,0,30,255);background-color:rgba(0,0,0,255);selection-color:rgba(0,0,0,255);"
            "selection-background-color:rgba(10,0,30,255);");
  clearSettingsColor();
  // The same call now gives white, which shows that the settings are read on each call and not
  // kept from the first one.
  EXPECT_EQ(settingsColorStyleSheet(),
            "color:rgba(255,255,255,255);background-color:rgba(0,0,0,255);selection-color:rgba(0,0,0,255);"
            "selection-background-color:rgba(255,255,255,255);");
}

TEST(StyleSheetTexts, MenuSheetsAreTheFixedTexts)
{
  LookScope look("corvaneqcgen2");
  // Pins the resolution and the desktop size, so the expected text does not depend on the machine
  // that runs the test.
  ScreenScope screen(96, QSize(1920, 1080));
  EXPECT_EQ(menuStyleSheet(),
            "QMenu { background-color : rgba(35,225,215,255);}\n"
            "QMenu::item { padding: 2px 25px 2px 20px; border: 1px solid transparent; background : rgba(0,0,0,255); "
            "color : rgb(35,225,215); }\n"
            "QMenu::item:disabled { padding: 2px 25px 2px 20px; border: 1px solid transparent; background : "
            "rgba(200,200,200,100); color : rgb(200,200,200); }\n"
            "QMenu::item:selected { color : rgb(0,0,0); border-radius: 2px; border: 1px outset gray; background: "
            "rgba(35,225,215,255); }\n" +
                kIconChecked + kSeparator);
  // The family is taken from the default font at run time, because it differs between systems and
  // can't be written into the expected text.
  const QString family = QFont().family();
  // The argument appears as the point size, unscaled at 96 dpi. The text is grey 234 on black,
  // faded to alpha 100 when disabled and turned into black on grey when selected.
  EXPECT_EQ(menuStyleSheetSized(11),
            "QMenu { background-color : rgba(0,0,0,255);}\n"
            "QMenu::item { font-family: " +
                family +
                "; font-size: 11pt; padding: 2px 25px 2px 20px; border: 1px solid transparent; background : "
                "rgba(0,0,0,255); color : rgb(234,234,234); }\n"
                "QMenu::item:disabled { padding: 2px 25px 2px 20px; border: 1px solid transparent; background : "
                "rgba(0,0,0,255); color : rgba(234,234,234,100); }\n"
                "QMenu::item:selected { color : rgb(0,0,0); border-radius: 2px; border: 1px outset gray; background: "
                "rgba(234,234,234,255); }\n" +
                kIconChecked + kSeparator);
  // The given colour goes to four places: the border, the item text, the disabled text at alpha
  // 100 and the background of a selected item. Apart from that and the size, the rules are those
  // of the sized sheet.
  EXPECT_EQ(menuStyleSheetBordered(QColor(255, 255, 255), 10),
            "QMenu { border: 1px solid rgba(255,255,255,255); background-color : rgba(0,0,0,255);}\n"
            "QMenu::item { font-family: " +
                family +
                "; font-size: 10pt; padding: 2px 25px 2px 20px; border: 1px solid transparent; background : "
                "rgba(0,0,0,255); color : rgb(255,255,255); }\n"
                "QMenu::item:disabled { padding: 2px 25px 2px 20px; border: 1px solid transparent; background : "
                "rgba(0,0,0,255); color : rgba(255,255,255,100); }\n"
                "QMenu::item:selected { color : rgb(0,0,0); border-radius: 2px; border: 1px outset gray; background: "
                "rgba(255,255,255,255); }\n" +
                kIconChecked + kSeparator);
}

// Goes through three resolutions and a larger desktop. The sheet has to say 11pt each time,
// because a point size already takes the resolution into account and a scaled one would grow
// twice.
TEST(StyleSheetTexts, SizedMenuKeepsThePointSizeOnEveryScreen)
{
  LookScope look("corvaneqc");
  struct Case {
    int dpi;
    QSize desktop;
  } cases[] = {{96, {1920, 1080}}, {120, {1920, 1080}}, {144, {1920, 1080}}, {96, {3840, 2160}}};
  for (const Case& c : cases) {
    ScreenScope screen(c.dpi, c.desktop);
    QWidget w;
    // Repeated for each row, after the screen is set and before the sheet is built, so that the
    // scale belongs to this row's screen.
    initDpiScale(&w);
    const QString text = menuStyleSheetSized(11);
    EXPECT_TRUE(text.contains("font-size: 11pt")) << c.dpi;
    // The scaled size only serves to look up the theme font here. Its family goes into the text,
    // while the size beside it stays 11.
    EXPECT_TRUE(text.contains("font-family: " + getThemeFont("normal", scaleForDpi(11, true)).family())) << c.dpi;
  }
}

TEST(StyleSheetTexts, TreeAndSpinBoxSheets)
{
  // One template for both tree sheets, with the text colour as the only open place; everything
  // else has to be the same in each theme.
  const QString tree =
      "QTreeWidget { color: rgb(%1); background-color: rgba(0,0,0,0); alternate-background-color: rgba(0,0,0,0); "
      "selection-color: rgba(55,55,55,255); selection-background-color: rgba(255,255,255,255); border-color: "
      "rgba(0,0,0,0); font: 11pt \"Tahoma\"; }\n";
  struct Case {
    const char* theme;
    // The text colour expected from the theme. Only "testtheme" has one of its own in this table,
    // the other two give white.
    const char* rgb;
  } cases[] = {{"corvaneqcgen2", "255,255,255"}, {"testtheme", "10,20,30"}, {"mech", "255,255,255"}};
  for (const Case& c : cases) {
    LookScope look(c.theme);
    EXPECT_EQ(treeStyleSheet(10), tree.arg(c.rgb)) << c.theme;
    // Black in each theme, so this variant must not pick up the theme's colour.
    EXPECT_EQ(treeStyleSheetBlack(), tree.arg("0,0,0")) << c.theme;
  }
  // The point size is the open place, and it depends on the screen, unlike the one in the sized
  // menu.
  const QString spin =
      "QSpinBox { background-color: black; color: rgba(73,238,255,255); font: %1pt \"Tahoma\"; }\n"
      "QSpinBox { border-width: 1px; border-style: solid; border-color: rgba(73,238,255,255); }\n";
  {
    ScreenScope screen(96, QSize(3840, 2160));
    // Both blocks use 96 dpi and differ only in the desktop: 3840 by 2160 gives 18 points, 1920 by
    // 1080 gives 12. The size of the desktop makes the difference, not the resolution.
    EXPECT_EQ(spinBoxStyleSheet(), spin.arg(18));
  }
  {
    ScreenScope screen(96, QSize(1920, 1080));
    EXPECT_EQ(spinBoxStyleSheet(), spin.arg(12));
  }
  EXPECT_EQ(greyPanelStyleSheet(), "color:rgba(255,255,255,255);background-color:rgba(125,125,125,255);");
}

TEST(StyleSheetTexts, ImageSheetsNameTheirPictures)
{
  looktest::app();
  const QString slider = sliderStyleSheet();
  for (const char* image : {":/images/default/idle/position_start.png", ":/images/scrub_knob.png",
                            ":/images/default/select/position_end.png", ":/images/scrub_trac.png"}) {
    // Two checks for each picture: the sheet names it, and the path can be loaded. Without the
    // second, a wrong path written the same way in both places would go unnoticed.
    EXPECT_TRUE(slider.contains(QString("url(%1)").arg(image))) << image;
    EXPECT_FALSE(QPixmap(image).isNull()) << image;
  }
  const QString vertical = scrollBarStyleSheet(0);
  for (const char* image :
       {":/images/default/scroll/scroll_arrow_top.png", ":/images/default/scroll/scroll_arrow_bottom.png"}) {
    EXPECT_TRUE(vertical.contains(QString("url(%1)").arg(image))) << image;
    EXPECT_FALSE(QPixmap(image).isNull()) << image;
  }
  // The argument selects the orientation: 1 gives the horizontal rules and 2 the vertical ones,
  // and 0, used above, names the up and down arrows.
  EXPECT_TRUE(scrollBarStyleSheet(1).contains("QScrollBar:horizontal"));
  EXPECT_TRUE(scrollBarStyleSheet(2).contains("QScrollBar:vertical"));
  EXPECT_TRUE(headerViewStyleSheet().startsWith("QHeaderView::section {"));
}

// Each sheet on the widget it is made for, painted; Qt says nothing.
TEST(StyleSheetTexts, QtAppliesEverySheetWithoutAWarning)
{
  LookScope look("corvaneqcgen2");
  ScreenScope screen(96, QSize(1920, 1080));
  struct Case {
    const char* name;
    // A function and not a finished text, so the sheet is built inside the loop, while the
    // warnings are being captured.
    std::function<QString()> sheet;
    // Returns a new widget that the loop takes over and deletes. Each one has the content its
    // sheet has rules for, such as a separator and a disabled entry in the first menu.
    std::function<QWidget*()> make;
  } cases[] = {
      {"menuStyleSheet", [] { return menuStyleSheet(); }, [] {
         auto* m = new QMenu;
         m->addAction("one");
         m->addSeparator();
         m->addAction("two")->setEnabled(false);
         return static_cast<QWidget*>(m);
       }},
      {"menuStyleSheetSized", [] { return menuStyleSheetSized(11); }, [] {
         auto* m = new QMenu;
         m->addAction("one")->setCheckable(true);
         return static_cast<QWidget*>(m);
       }},
      {"menuStyleSheetBordered", [] { return menuStyleSheetBordered(Qt::white, 10); },
       [] {
         auto* m = new QMenu;
         m->addAction("one");
         return static_cast<QWidget*>(m);
       }},
      {"treeStyleSheet", [] { return treeStyleSheet(10); }, [] {
         auto* t = new QTreeWidget;
         // The item belongs to the tree named as its parent and is deleted with it, so the pointer
         // need not be kept.
         new QTreeWidgetItem(t, QStringList("item"));
         return static_cast<QWidget*>(t);
       }},
      {"treeStyleSheetBlack", [] { return treeStyleSheetBlack(); }, [] { return static_cast<QWidget*>(new QTreeWidget); }},
      {"spinBoxStyleSheet", [] { return spinBoxStyleSheet(); }, [] { return static_cast<QWidget*>(new QSpinBox); }},
      {"greyPanelStyleSheet", [] { return greyPanelStyleSheet(); }, [] { return new QWidget; }},
      {"settingsColorStyleSheet", [] { return settingsColorStyleSheet(); }, [] { return new QWidget; }},
      {"sliderStyleSheet", [] { return sliderStyleSheet(); },
       [] { return static_cast<QWidget*>(new QSlider(Qt::Horizontal)); }},
      {"headerViewStyleSheet", [] { return headerViewStyleSheet(); }, [] {
         // The sheet is set on the tree and reaches the header through it, since Qt applies a
         // widget's sheet to its children too. The labels give it two sections to paint.
         auto* t = new QTreeWidget;
         t->setHeaderLabels({"a", "b"});
         return static_cast<QWidget*>(t);
       }},
      {"scrollBarStyleSheet(1)", [] { return scrollBarStyleSheet(1); },
       [] { return static_cast<QWidget*>(new QScrollBar(Qt::Horizontal)); }},
      {"scrollBarStyleSheet(0)", [] { return scrollBarStyleSheet(0); },
       [] { return static_cast<QWidget*>(new QScrollBar(Qt::Vertical)); }},
  };
  for (const Case& c : cases) {
    // Made anew for each row and before the widget, so a warning is charged to the sheet that
    // caused it, from creation to painting.
    looktest::WarningCapture capture;
    std::unique_ptr<QWidget> w(c.make());
    w->setStyleSheet(c.sheet());
    w->resize(160, 120);
    // Painting is part of the check: it forces the widget to be polished and its rules to be used,
    // which setting the text alone need not do.
    const QImage image = looktest::grab(w.get());
    EXPECT_FALSE(image.isNull()) << c.name;
    EXPECT_TRUE(capture.warnings().isEmpty()) << c.name << ": " << capture.warnings().join("; ").toStdString();
  }
}

// The check itself sees a sheet Qt cannot parse.
TEST(StyleSheetTexts, TheWarningCheckSeesABrokenSheet)
{
  looktest::app();
  looktest::WarningCapture capture;
  QWidget w;
  // The closing brace is missing, so Qt can't parse the text and warns. If the capture recorded
  // nothing, the tests that expect an empty list would pass for any sheet, and this one would
  // fail.
  w.setStyleSheet("QWidget { color: red; ");
  looktest::grab(&w);
  EXPECT_FALSE(capture.warnings().isEmpty());
}

// Every picture the styles, sheets, controls and theme folders name is
// among the resources.
TEST(LookResources, EveryNamedPictureLoads)
{
  // A QPixmap can only be made once the GUI application exists, so this comes before the first
  // path is loaded.
  looktest::app();
  QStringList paths = {
      ":/images/button.png",          ":/images/checked.png",
      ":/images/unchecked.png",       ":/images/radio_checked.png",
      ":/images/radio_unchecked.png", ":/images/radio_checked_qc.png",
      ":/images/radio_unchecked_qc.png", ":/images/grad_flat.png",
      ":/images/slider_knob_flat.png", ":/images/grad_sub_flat.png",
      ":/images/scrub_knob.png",      ":/images/scrub_trac.png",
      ":/images/default/idle/position_start.png", ":/images/default/select/position_end.png",
      ":/images/default/scroll/scroll_arrow_top.png", ":/images/default/scroll/scroll_arrow_bottom.png",
  };
  // Background pictures, one of each per theme and without a state.
  const char* fills[] = {"transport_bkgnd", "transport_bkgnd_mini", "transport_base", "transport_base_mini",
                         "tab_base", "tc_status", "mini_tc_status"};
  // Button pictures, which have to exist in three states for each theme: idle, select and disable.
  const char* buttons[] = {"reverse_fast", "pause", "stop", "forward_play", "mini_pause", "open", "mode", "cc",
                           "wave_rgb", "set_in", "set_out", "play_list", "mask_small", "mask_large", "mask_mini"};
  // Each theme adds 7 fills, 15 buttons in 3 states and one position marker, that is 53 paths. A
  // name added to one of the arrays above therefore needs its picture in all three themes.
  for (const char* theme : {"default", "corvaneqc", "corvaneqcgen2"}) {
    for (const char* f : fills) paths << QString(":/images/%1/fill/%2.png").arg(theme, f);
    for (const char* b : buttons)
      for (const char* look : {"idle", "select", "disable"})
        paths << QString(":/images/%1/%2/%3.png").arg(theme, look, b);
    paths << QString(":/images/%1/idle/position.png").arg(theme);
  }
  // Asked of this theme alone, so it stands outside the loop.
  paths << ":/images/corvaneqcgen2/fill/tc_status_retina.png";
  // An expectation and not an assertion, so one run lists all the pictures that fail to load
  // instead of stopping at the first.
  for (const QString& path : paths) EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
}
