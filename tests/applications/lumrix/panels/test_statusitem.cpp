// The status items, the clickable timecode label and the mini transport's
// timecode display, driven by clicks and looked at as painted pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statusitem/qstatusminiwidget.h"
#include "kv_ctrl_base/statusitem/tctypetext.h"
#include "panels_support.h"

namespace {

// A black stage under the item, so painted pixels can be read back.
struct Stage : panelstest::AppFirst {
  // Items under test are children of this widget, which deletes them. A base class is constructed
  // before the members, so the work of AppFirst is done before this widget exists; Qt needs its
  // application object before any widget.
  QWidget back;
  Stage()
  {
    back.resize(200, 60);
    back.setAutoFillBackground(true);
    QPalette p = back.palette();
    p.setColor(QPalette::Window, Qt::black);
    back.setPalette(p);
  }
  // The child's geometry is in the parent's coordinates, so pixel (0, 0) of the result is the
  // child's top left corner. Grabbing the parent brings the black ground along under whatever the
  // child paints.
  QImage shot(QWidget* child) { return back.grab(child->geometry()).toImage().convertToFormat(QImage::Format_RGB32); }
};

// Returns the highest grey value found from column x0 rightwards, or 0 when there is no pixel to
// look at. qGray weighs the channels, so a pure colour reads darker than white: full green gives
// 127, white 255.
int brightest(const QImage& image, int x0 = 0)
{
  int best = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = x0; x < image.width(); ++x) best = qMax(best, qGray(image.pixel(x, y)));
  return best;
}

// Leaving the scope sets the level to 0, not to the level found on entry, so these scopes must not
// be nested.
struct DimScope {
  explicit DimScope(int level) { setDim(level); }
  ~DimScope() { setDim(0); }
};

}  // namespace

TEST(StatusItem, CaptionAndValue)
{
  panelstest::app();
  QStatusItem item("0%", nullptr);
  EXPECT_EQ(item.text(), QString("0%"));
  // The text given to the constructor counts as the value, so the first caption goes in front of
  // it: "0%" becomes "Speed: 0%". Later calls replace one part and keep the other.
  item.setLabel("Speed");
  EXPECT_EQ(item.text(), QString("Speed: 0%"));
  item.setValueText("-200%");
  EXPECT_EQ(item.text(), QString("Speed: -200%"));
  item.setValueText("-200%");
  EXPECT_EQ(item.text(), QString("Speed: -200%"));
  // A second caption replaces the first rather than stacking before it.
  item.setLabel("Speed");
  EXPECT_EQ(item.text(), QString("Speed: -200%"));
  item.setLabel("Mode");
  EXPECT_EQ(item.text(), QString("Mode: -200%"));
  // Without a caption the value is the whole text, with no colon in front.
  QStatusItem plain("NDF", nullptr);
  plain.setValueText("DF");
  EXPECT_EQ(plain.text(), QString("DF"));
  EXPECT_EQ(plain.pointSize(), 10);
  EXPECT_EQ(plain.font().pointSize(), 10);
  EXPECT_FALSE(plain.font().bold());
  plain.setPointSize(14);
  plain.setBold(true);
  EXPECT_EQ(plain.font().pointSize(), 14);
  EXPECT_TRUE(plain.font().bold());
  EXPECT_EQ(plain.textFlags(), int(Qt::AlignHCenter | Qt::AlignVCenter));
  // The marker box takes the left 18 by 18 pixels of an item 18 high. Its centre is (9, 9), the
  // point the marker test samples.
  plain.resize(40, 18);
  EXPECT_EQ(plain.markerRect(), QRect(0, 0, 18, 18));
}

TEST(StatusItem, TextIsPaintedWithTheDimLevelAndEmptyPaintsNothing)
{
  Stage stage;
  auto* item = new QStatusItem("88:88", &stage.back);
  item->setGeometry(10, 10, 120, 30);
  item->setPointSize(16);
  EXPECT_GT(brightest(stage.shot(item)), 200);
  {
    // White text at 255 comes down to about 255 - 200 = 55, which lies between the two bounds of
    // 70 and 10. The block ends the dimming before the opacity checks begin.
    DimScope dim(200);
    // Alpha 255 - 200 over black: the text is at most a fifth as bright.
    EXPECT_LT(brightest(stage.shot(item)), 70);
    EXPECT_GT(brightest(stage.shot(item)), 10);
  }
  item->setOpacity(0.0);
  EXPECT_EQ(brightest(stage.shot(item)), 0);
  item->setOpacity(1.0);
  item->setColor(QColor(250, 200, 0));
  const QImage amber = stage.shot(item);
  // Looks for the pixel with the strongest red and keeps its blue, because edge pixels mix the
  // text colour with black. Blue starts at 255, so an item that paints nothing fails both checks.
  int red = 0, blue = 255;
  for (int y = 0; y < amber.height(); ++y)
    for (int x = 0; x < amber.width(); ++x)
      if (qRed(amber.pixel(x, y)) > red) {
        red = qRed(amber.pixel(x, y));
        blue = qBlue(amber.pixel(x, y));
      }
  EXPECT_GT(red, 200);
  EXPECT_LT(blue, 40);
  // No text: neither text nor marker.
  item->setClickableWithMarker(true);
  item->setValueText("");
  EXPECT_EQ(brightest(stage.shot(item)), 0);
}

TEST(StatusItem, MarkerIsDrawnAtTheLeftOfAClickableItem)
{
  Stage stage;
  auto* item = new QStatusItem("TC", &stage.back);
  item->setGeometry(0, 0, 60, 18);
  // A fresh item already reports a marker, yet its pixel is still black below: painting it also
  // needs the item to be clickable.
  ASSERT_TRUE(item->hasMarker());
  // Every call grabs again, so a reading shows the state set just before it.
  auto at = [&](int x, int y) { return QColor(stage.shot(item).pixel(x, y)); };
  EXPECT_EQ(at(9, 9), QColor(0, 0, 0));  // not clickable: no marker
  item->setClickableWithMarker(true);
  const QColor marker = at(9, 9);
  EXPECT_NEAR(marker.red(), 35, 8);
  EXPECT_NEAR(marker.green(), 225, 8);
  EXPECT_NEAR(marker.blue(), 215, 8);
  {
    DimScope dim(150);
    // By the alpha rule of the text test, 255 - 150 = 105 is left, so a green of about 225 falls
    // to about 225 * 105 / 255 = 93.
    EXPECT_LT(at(9, 9).green(), 150);
  }
  item->setClickable(true);  // clickable, marker hidden
  EXPECT_EQ(at(9, 9), QColor(0, 0, 0));
}

TEST(StatusItem, OnlyLeftReleasesOnClickableItemsClick)
{
  Stage stage;
  auto* item = new QStatusItem("LTC", &stage.back);
  item->setGeometry(0, 0, 60, 18);
  // The signal has two overloads, and a left click on a clickable item must send both. The full
  // signature in SIGNAL() picks the one to record.
  QSignalSpy plain(item, SIGNAL(click()));
  QSignalSpy withText(item, SIGNAL(click(QString,QPoint)));
  const struct {
    int mode;  // 0 not clickable, 1 clickable, 2 clickable with marker
    Qt::MouseButton button;
    int clicks;
  } cases[] = {{0, Qt::LeftButton, 0}, {1, Qt::LeftButton, 1}, {1, Qt::RightButton, 0},
               {1, Qt::MiddleButton, 0}, {2, Qt::LeftButton, 1}};
  for (const auto& c : cases) {
    plain.clear();
    withText.clear();
    // Switching clicks off first gives the cases one common start; mode 0 simply stays there.
    item->setClickable(false);
    if (c.mode == 1) item->setClickable(true);
    if (c.mode == 2) item->setClickableWithMarker(true);
    EXPECT_EQ(item->hasMouseTracking(), c.mode != 0);
    // The point is in the item's own coordinates and comes back unchanged in the signal. At x = 30
    // it lies right of the 18 pixel marker box, so the item is clickable beside its marker too.
    QTest::mouseClick(item, c.button, Qt::NoModifier, QPoint(30, 9));
    ASSERT_EQ(plain.count(), c.clicks) << c.mode << " " << c.button;
    // An ASSERT, because at(0) below needs a recorded signal to read.
    ASSERT_EQ(withText.count(), c.clicks);
    if (c.clicks) {
      EXPECT_EQ(withText.at(0).at(0).toString(), QString("LTC"));
      EXPECT_EQ(withText.at(0).at(1).toPoint(), QPoint(30, 9));
    }
  }
}

// Unlike the status item, this label reports clicks as constructed, with no switch to turn on.
TEST(StatusLabel, LeftReleaseReportsTheText)
{
  panelstest::app();
  QStatusLabel label("01:00:00:00", nullptr);
  label.resize(200, 40);
  QSignalSpy plain(&label, SIGNAL(click()));
  QSignalSpy withText(&label, SIGNAL(click(QString,QPoint)));
  // The right click comes first and must leave the count at 0, so the 1 found later is due to the
  // left click.
  QTest::mouseClick(&label, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(plain.count(), 0);
  QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
  ASSERT_EQ(withText.count(), 1);
  EXPECT_EQ(plain.count(), 1);
  EXPECT_EQ(withText.at(0).at(0).toString(), QString("01:00:00:00"));
  EXPECT_EQ(withText.at(0).at(1).toPoint(), QPoint(5, 6));
}

TEST(TimecodeTypeText, TableAndUnknownTexts)
{
  // Several texts share one word, as "24" and "FILM" do with 1. Matching heeds case: "NDF" is
  // known and "ndf" is not.
  const struct {
    const char* text;
    int word;  // -1: left as it was
  } cases[] = {{"NDF", 2}, {"DF", 4},   {"PAL", 8},   {"24", 1},    {"FILM", 1},   {"23.98", 128},
               {"NTSCFILM", 128}, {"30", 2}, {"50", 16}, {"59", 32}, {"59.94", 32}, {"5994", 32},
               {"60", 64}, {"100", -1}, {"ndf", -1}, {"", -1}};
  for (const auto& c : cases) {
    // No entry of the table gives 77, so finding it afterwards proves that an unknown text left
    // the output argument alone.
    int word = 77;
    EXPECT_EQ(tcTypeWordFor(c.text, word), c.word >= 0) << c.text;
    EXPECT_EQ(word, c.word >= 0 ? c.word : 77) << c.text;
  }
}

TEST(TimecodeTypeText, FittedSizeFitsAndStopsAtOnePoint)
{
  panelstest::app();
  for (QSize size : {QSize(206, 46), QSize(120, 28), QSize(196, 36), QSize(1, 1), QSize(0, 0)}) {
    QWidget label;
    label.resize(size);
    const int points = fitTimecodeFontSize(&label);
    EXPECT_GE(points, 1) << size.width();
    // The scan in the next test starts at 38 points and gives back one less than the size that
    // fits, which makes 37 the ceiling.
    EXPECT_LE(points, 37);
    // The 1 by 1 and 0 by 0 boxes cannot hold the digits at a readable size, so for them just the
    // range from 1 to 37 is checked.
    if (size.width() > 50) {
      QFont f = label.font();
      f.setPointSize(points);
      const QRect text = QFontMetrics(f).boundingRect("88:88:88:88");
      EXPECT_LE(text.width(), size.width());
      EXPECT_LE(text.height(), size.height());
      EXPECT_GT(points, 8);  // the fixed labels take sizeable digits
    }
  }
}

// The size the label's box fits, as a scan down from 38 points finds it.
TEST(TimecodeTypeText, FittedSizeIsTheScanDownsAnswer)
{
  panelstest::app();
  // A slow reference for the function under test. It takes the largest size whose text fits and
  // returns one point less, but at least 1: a fit at 20 gives 19, a fit at 2 gives 1, and no fit
  // gives 1.
  auto scan = [](const QWidget& label) {
    QFont font = label.font();
    for (int points = 38; points > 1; --points) {
      font.setPointSize(points);
      const QRect text = QFontMetrics(font).boundingRect("88:88:88:88");
      if (text.width() <= label.width() && text.height() <= label.height()) return points > 2 ? points - 1 : 1;
    }
    return 1;
  };
  // Widths run from 10 to 696 in steps of 7, 99 in all, and with 8 heights that makes 792 boxes,
  // from ones too small for the text to ones with room to spare.
  for (int width = 10; width <= 700; width += 7)
    for (int height : {8, 14, 20, 28, 36, 46, 60, 90}) {
      QWidget label;
      label.resize(width, height);
      EXPECT_EQ(fitTimecodeFontSize(&label), scan(label)) << width << "x" << height;
    }
}

TEST(StatusMini, ThemeLayoutAndTypeWord)
{
  panelstest::app();
  const QString before = ckvTheme();
  ckvTheme("corvaneqc");
  QWidget owner;
  QStatusMiniWidget mini(&owner);
  // The name selects both the theme's picture, which sets the widget's size, and the layout point.
  mini.setElementName("mini_tc_status");
  const QImage picture(":/images/corvaneqc/fill/mini_tc_status.png");
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(mini.size(), picture.size());
  QPoint point;
  ASSERT_TRUE(getLayoutPoint("panel", "mini_tc_status", point));
  EXPECT_EQ(mini.elementPos(), point);
  EXPECT_EQ(mini.timecodeLabel()->text(), QString("88:88:88:88"));
  EXPECT_EQ(mini.timecodeLabel()->size(), QSize(196, 36));
  owner.show();  // a hidden widget gets its resize when shown
  EXPECT_EQ(mini.timecodeLabel()->pos(), QPoint(10, 2));
  EXPECT_EQ(mini.gotoEntry()->geometry(), QRect(8, 1, 196, 37));
  EXPECT_TRUE(mini.gotoEntry()->isHidden());
  mini.setTimecodeText("10:00:00:00");
  EXPECT_EQ(mini.timecodeText(), QString("10:00:00:00"));
  EXPECT_EQ(mini.tcTypeWord(), 2);
  mini.setTcTypeText("PAL");
  EXPECT_EQ(mini.tcTypeWord(), 8);
  // "100" is not in the type table, so the word from "PAL" stays at 8.
  mini.setTcTypeText("100");
  EXPECT_EQ(mini.tcTypeWord(), 8);
  EXPECT_EQ(mini.timecodeText(), QString("10:00:00:00"));
  // The background picture is what is painted under the label.
  const QImage shot = mini.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Column 2 is left of the label, which starts at x = 10, so the pixel shows the background
  // alone.
  EXPECT_EQ(shot.pixel(2, picture.height() - 1), picture.convertToFormat(QImage::Format_RGB32).pixel(2, picture.height() - 1));
  // No engine: a click on the timecode opens no entry.
  QTest::mouseClick(mini.timecodeLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
  EXPECT_TRUE(mini.gotoEntry()->isHidden());
  EXPECT_FALSE(mini.timecodeLabel()->isHidden());
  // Return in the entry asks for its position; Escape just closes it.
  QSignalSpy go(&mini, SIGNAL(gotoTC(unsigned long)));
  // The open entry is set up by hand, as a click cannot open it without an engine. gotoTCChanged()
  // must then send the position and swap the entry for the label again.
  mini.gotoEntry()->setTimecode(1234);
  mini.gotoEntry()->show();
  mini.timecodeLabel()->hide();
  mini.gotoTCChanged();
  ASSERT_EQ(go.count(), 1);
  EXPECT_EQ(go.at(0).at(0).value<unsigned long>(), 1234ul);
  EXPECT_TRUE(mini.gotoEntry()->isHidden());
  EXPECT_FALSE(mini.timecodeLabel()->isHidden());
  QSignalSpy clicks(&mini, SIGNAL(click()));
  // The label's rows end at 2 + 36 - 1 = 37, so y = 38 is on the widget's own ground just below
  // it.
  QTest::mouseClick(&mini, Qt::LeftButton, Qt::NoModifier, QPoint(190, 38));
  EXPECT_EQ(clicks.count(), 1);
  ckvTheme(before);
}
