// The application control panel, the pop-up selectors and the picture
// button, driven with clicks and looked at as laid out and painted.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QImage>
#include <QRegion>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <string>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/controlselect/cornermask.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/controlselect/qsimplepixmapbutton.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "panels_support.h"

using panelstest::Window;

namespace {

// Checks the corner mask, the pop-up selector, the picture button and the application panel
// through their public calls and simulated clicks, comparing geometry, marks, painted pixels,
// stored settings and emitted signals. The panel tests share one QSettings store, so each clears
// it before building a panel, which takes its toggle label and marks from there. A Window plays
// the owner and counts the update requests and keys that reach it. The table below fixes the
// panel's order from top to bottom; its nullptr holds the place of the toggle, whose label
// changes.
const char* const kRows[] = {"open file",  "open stream", "close media",  "settings",    "watch folder",
                             nullptr,      "display mode", "captions",    "mode",        "media info",
                             "wave/vector", "data view",  "export media", "audio meters", "audio routing",
                             "qc analysis", "compare files", "qc file check", "version update"};

}  // namespace

// A QRegion built from a bitmap contains the set pixels, so contains() means "shown". The count
// pins the total at two corners of 8 pixels, and the sample points pin the outline: in the top row
// x = 15 is still shown and x = 16 is not.
TEST(CornerMask, EightPixelsOffEachRightCorner)
{
  panelstest::app();
  const QRegion shown(rightCornerMask(QSize(20, 10)));
  int off = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      if (!shown.contains(QPoint(x, y))) ++off;
  EXPECT_EQ(off, 16);
  for (QPoint p : {QPoint(16, 0), QPoint(19, 3), QPoint(19, 6), QPoint(16, 9), QPoint(18, 8)})
    EXPECT_FALSE(shown.contains(p)) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(0, 0), QPoint(0, 9), QPoint(15, 0), QPoint(18, 2), QPoint(19, 4)})
    EXPECT_TRUE(shown.contains(p)) << p.x() << "," << p.y();
}

// The selector gets the window as its owner but must have no parent widget, and it starts hidden.
// Buttons are 32 high at a pitch of 34, which leaves a 2-pixel gap: tops at 0, 34 and 68, each as
// wide as the selector.
TEST(ControlSelect, ButtonsStackAndSelect)
{
  panelstest::app();
  Window window;
  QControlSelect select(&window);
  EXPECT_EQ(select.parentWidget(), nullptr);
  EXPECT_TRUE(select.isHidden());
  select.resize(140, 200);
  select.addButton("Normal", &window, SLOT(checkForUpdates()));
  // A null receiver must be accepted: the later click on this button does nothing, so the window's
  // update count stays at the 1 that came from "Normal". The repeated label is deliberate, because
  // selection works by label.
  select.addButton("Loop", nullptr, nullptr);
  select.addButton("Loop", &window, nullptr);
  ASSERT_EQ(select.buttons().size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(select.buttons()[i]->geometry(), QRect(0, 34 * i, 140, 32));
  select.show();
  QTest::mouseClick(select.buttons()[0], Qt::LeftButton);
  QTest::mouseClick(select.buttons()[1], Qt::LeftButton);
  EXPECT_EQ(window.updates, 1);
  // selectButton is exclusive by label: both "Loop" buttons get the mark and "Normal" has none.
  // setButtonSelected below changes just the buttons with the given label and leaves the others as
  // they were.
  select.selectButton("Loop");
  EXPECT_FALSE(select.buttons()[0]->isSelected());
  EXPECT_TRUE(select.buttons()[1]->isSelected());
  EXPECT_TRUE(select.buttons()[2]->isSelected());
  select.setButtonSelected("Loop", false);
  EXPECT_FALSE(select.buttons()[1]->isSelected() || select.buttons()[2]->isSelected());
  select.setButtonSelected("Normal", true);
  EXPECT_TRUE(select.buttons()[0]->isSelected());
  // "Normal" is still marked at this point, so an unknown label must clear the old mark as well as
  // set no new one.
  select.selectButton("nothing");
  for (QTransportButton* b : select.buttons()) EXPECT_FALSE(b->isSelected());
  // Lookup is case-sensitive, and of two equal labels it returns the one added first.
  EXPECT_EQ(select.findButton("loop"), nullptr);
  EXPECT_EQ(select.findButton("Loop"), select.buttons()[1]);
  select.setButtonState("missing", true);  // nothing to mark
  // A resize re-lays the column and keeps one mask picture.
  select.resize(160, 300);
  EXPECT_EQ(select.buttons()[2]->geometry(), QRect(0, 68, 160, 32));
  ASSERT_NE(select.maskPicture(), nullptr);
  EXPECT_EQ(select.maskPicture()->size(), QSize(160, 300));
}

TEST(SimplePixmapButton, PaintsItsPictureUnderTheDim)
{
  panelstest::app();
  // With a dim of zero the painted pixel can be compared exactly with the source picture. Both
  // images are converted to RGB32 so that a difference in pixel format cannot cause a mismatch.
  setDim(0);
  QSimplePixmapButton button(":/images/rss.png", nullptr);
  const QImage picture = QImage(":/images/rss.png").convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(button.pixmapWidth(), picture.width());
  button.resize(picture.size());
  const QPoint mid(picture.width() / 2, picture.height() / 2);
  EXPECT_EQ(button.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(mid), picture.pixel(mid));
  // A picture that cannot be loaded replaces the old one and leaves a width of 0; the earlier
  // picture must not stay behind.
  button.setPixmap(":/images/no-such-picture.png");
  EXPECT_EQ(button.pixmapWidth(), 0);
}

TEST(AppControl, FirstStartEntriesLayoutAndMask)
{
  panelstest::clearSettings();
  {
    // The inner scope destroys this QSettings, which writes its pending values, before the panel
    // is built and reads them.
    QSettings settings("Corvane", "lumrix");
    settings.setValue("Media Info/visible", true);
    settings.setValue("Audio Meters/visible", false);
  }
  Window window;
  QAppControl panel(&window);
  EXPECT_TRUE(panel.isHidden());
  // The first start's "show_basic" is written when the owner asks (after
  // the first picture), not while the window is built.
  EXPECT_FALSE(QSettings("Corvane", "lumrix").contains("show_basic"));
  panel.storeFirstStartDefaults();
  EXPECT_TRUE(QSettings("Corvane", "lumrix").value("show_basic").toBool());
  ASSERT_NE(panel.entry("advanced ui"), nullptr);
  EXPECT_TRUE(panel.entry("media info")->isSelected());
  EXPECT_FALSE(panel.entry("audio meters")->isSelected());
  EXPECT_FALSE(panel.entry("close media")->isEnabled());
  EXPECT_FALSE(panel.entry("mode")->isEnabled());
  EXPECT_FALSE(panel.entry("captions")->isEnabled());
  EXPECT_TRUE(panel.rssHidden());
  // The 19 rows share the height in whole pixels and half of the remainder goes above them. 570 /
  // 19 = 30 with nothing left; 560 / 19 = 29, which uses 551, and 9 / 2 = 4 is the top margin.
  const struct {
    int height, row, top;
  } sizes[] = {{570, 30, 0}, {560, 29, 4}};
  panel.show();  // a hidden widget gets its resizes when shown
  for (const auto& s : sizes) {
    panel.resize(150, s.height);
    int y = s.top;
    for (const char* row : kRows) {
      QTransportButton* b = panel.entry(row ? row : "advanced ui");
      ASSERT_NE(b, nullptr) << (row ? row : "toggle");
      EXPECT_EQ(b->geometry(), QRect(0, y, 150, s.row)) << (row ? row : "toggle") << " " << s.height;
      y += s.row;
    }
    // panelTop is the lower edge of the first row: 0 + 30 = 30, then 4 + 29 = 33.
    EXPECT_EQ(panel.panelTop(), s.top + s.row);
    ASSERT_NE(panel.maskPicture(), nullptr);
    EXPECT_EQ(panel.maskPicture()->size(), QSize(150, s.height));
  }
  // The news indicator keeps the bottom-right corner.
  panel.setRssVersion(":/images/rss.png");
  // The indicator is a square with the picture's width as its side. The panel still has the last
  // size of the loop, 150x560, and the resize below must move the indicator along with the corner.
  const int s = panel.newsIndicator()->pixmapWidth();
  ASSERT_GT(s, 0);
  EXPECT_EQ(panel.newsIndicator()->geometry(), QRect(150 - s, 560 - s, s, s));
  panel.resize(200, 600);
  EXPECT_EQ(panel.newsIndicator()->geometry(), QRect(200 - s, 600 - s, s, s));
}

TEST(AppControl, FirstStartDefaultKeepsAChoiceStoredMeanwhile)
{
  // Without a stored choice the default true is written, either on the owner's request or, where
  // ask is false, by the time the panel is destroyed. A false stored after construction must
  // survive both ways.
  const struct {
    bool storedMeanwhile;
    bool ask;
    bool want;
  } cases[] = {{false, true, true}, {false, false, true}, {true, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.storedMeanwhile ? "choice stored, " : "nothing stored, ") +
                 (c.ask ? "owner asks" : "panel closes"));
    panelstest::clearSettings();
    {
      // The panel has to be gone before the setting is read, because its end is one of the two
      // moments under test.
      Window window;
      QAppControl panel(&window);
      if (c.storedMeanwhile) QSettings("Corvane", "lumrix").setValue("show_basic", false);
      if (c.ask) panel.storeFirstStartDefaults();
    }
    QSettings settings("Corvane", "lumrix");
    ASSERT_TRUE(settings.contains("show_basic"));
    EXPECT_EQ(settings.value("show_basic").toBool(), c.want);
  }
}

TEST(AppControl, ClicksEmitTheirSignals)
{
  panelstest::clearSettings();
  // With "show_basic" stored as false the toggle starts out labelled "basic ui", the layout that a
  // click would switch to.
  QSettings("Corvane", "lumrix").setValue("show_basic", false);
  Window window;
  QAppControl panel(&window);
  panel.resize(150, 570);
  panel.show();
  const struct {
    const char* entry;
    const char* signal;
  } cases[] = {{"open file", SIGNAL(openFile())},         {"open stream", SIGNAL(openNetwork())},
               {"settings", SIGNAL(openConfig())},        {"watch folder", SIGNAL(watchConfig())},
               {"display mode", SIGNAL(shaderOptions())}, {"media info", SIGNAL(showTrackInfo())},
               {"wave/vector", SIGNAL(showScope())},      {"data view", SIGNAL(showDataView())},
               {"export media", SIGNAL(showExport())},    {"audio meters", SIGNAL(showAudio())},
               {"audio routing", SIGNAL(showChannelRouting())}, {"qc analysis", SIGNAL(showFramePlot())},
               {"compare files", SIGNAL(showCompare())},  {"qc file check", SIGNAL(showConform())}};
  for (const auto& c : cases) {
    QSignalSpy spy(&panel, c.signal);
    QTest::mouseClick(panel.entry(c.entry), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1) << c.entry;
  }
  // Disabled until media is open.
  QSignalSpy close(&panel, SIGNAL(closeMedia()));
  QTest::mouseClick(panel.entry("close media"), Qt::LeftButton);
  EXPECT_EQ(close.count(), 0);
  panel.setControlsEnabled(true);
  QTest::mouseClick(panel.entry("close media"), Qt::LeftButton);
  EXPECT_EQ(close.count(), 1);
  panel.setBusy(true);
  EXPECT_FALSE(panel.entry("export media")->isEnabled());
  // The toggle: "basic ui" stored false, a click asks for the basic layout.
  QSignalSpy basic(&panel, SIGNAL(showBasic()));
  QSignalSpy advanced(&panel, SIGNAL(showAdvanced()));
  // Keep the pointer: the label that finds this entry changes with each click. The panel is still
  // busy here, so the toggle and "version update" must go on working in that state.
  QTransportButton* toggle = panel.entry("basic ui");
  ASSERT_NE(toggle, nullptr);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(basic.count(), 1);
  EXPECT_EQ(toggle->label(), QString("advanced ui"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(advanced.count(), 1);
  EXPECT_EQ(toggle->label(), QString("basic ui"));
  QTest::mouseClick(panel.entry("version update"), Qt::LeftButton);
  EXPECT_EQ(window.updates, 1);
  // Selected marks follow the panels.
  panel.setAudioSelected(true);
  panel.setMediaInfo(true);
  EXPECT_TRUE(panel.entry("audio meters")->isSelected());
  EXPECT_TRUE(panel.entry("media info")->isSelected());
  panel.setAudioSelected(false);
  EXPECT_FALSE(panel.entry("audio meters")->isSelected());
  // A key reaches the main window and is not eaten.
  QTest::keyClick(&panel, Qt::Key_Space);
  EXPECT_EQ(window.keys, 1);
}

