// Badge label and scope tiles.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/qscopewidget.h"
#include "kv_app_base/style/qsmartlabel.h"
#include "look_support.h"

using looktest::LookScope;

// Sets counts on a badge label and sends mouse events and direct calls to a scope tile, then
// checks grabbed pixels, signal counts and names. Colours are read at chosen points of the grabbed
// image, so the fixed widget sizes and the theme of the LookScope are part of the expected values.
// For the tile, a click and setSelected lead to the same selected state but follow different rules
// for emitting clicked.
TEST(SmartLabel, BadgeLayoutTable)
{
  LookScope look("corvaneqcgen2");
  const QColor grey(235, 235, 235), yellow(255, 255, 150), red(255, 150, 150);
  // A count of 0 or -1 gives no badge, and the remaining badges share the 100 pixels evenly: two
  // meet near x 50, three start near 3, 36 and 69.
  struct Case {
    int info, warning, error;
    std::vector<std::pair<int, QColor>> expect;  // x and colour of badge pixels away from their digits
  } cases[] = {
      {-1, -1, -1, {}},
      {0, 0, 0, {}},
      {3, -1, 7, {{3, grey}, {48, grey}, {53, red}, {97, red}}},
      {2, 5, 9, {{3, grey}, {36, yellow}, {69, red}}},
      {-1, 4, -1, {{3, yellow}, {97, yellow}}},  // one warning badge fills the label
      {0, 4, 0, {{3, yellow}, {97, yellow}}},
      {1, 0, -1, {{3, grey}, {97, grey}}},
  };
  // A label whose counts were never set serves as the picture of "no badges", compared as a whole
  // image.
  QSmartLabel reference;
  reference.resize(100, 20);
  const QImage empty = looktest::grab(&reference);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.info << ", " << c.warning << ", " << c.error);
    QSmartLabel label;
    label.resize(100, 20);
    label.setInfoCount(c.info);
    label.setWarningCount(c.warning);
    label.setErrorCount(c.error);
    EXPECT_EQ(label.infoCount(), c.info);
    EXPECT_EQ(label.warningCount(), c.warning);
    const QImage image = looktest::grab(&label);
    if (c.expect.empty()) {
      EXPECT_EQ(image, empty);
      continue;
    }
    for (const auto& e : c.expect) EXPECT_EQ(QColor(image.pixel(e.first, 4)), e.second) << "x " << e.first;
  }
  // With this attribute mouse events go past the label to the widget beneath it.
  EXPECT_TRUE(reference.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(ScopeTile, ClicksSelectOnceAndNotifyOnlyWhenAsked)
{
  LookScope look("corvaneqcgen2");
  QScopeWidget tile(4, 1, 1);
  tile.resize(120, 80);
  tile.show();
  QSignalSpy clicked(&tile, SIGNAL(clicked(int, int)));
  QTest::mousePress(&tile, Qt::LeftButton);
  // The press alone does nothing; selecting and emitting happen on release.
  EXPECT_EQ(clicked.count(), 0);
  QTest::mouseRelease(&tile, Qt::LeftButton);
  EXPECT_TRUE(tile.isSelected());
  ASSERT_EQ(clicked.count(), 1);
  // The signal carries the tile's quad x and y, the last two constructor arguments.
  EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
  EXPECT_EQ(clicked.at(0).at(1).toInt(), 1);
  QTest::mouseClick(&tile, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);  // already selected
  tile.setSelected(false, true);
  // Deselecting stays silent even when notification is asked for.
  EXPECT_EQ(clicked.count(), 1);
  tile.setSelected(true, false);
  EXPECT_EQ(clicked.count(), 1);
  tile.setSelected(true, true);
  // The tile was already selected, yet asking for notification emits again; only a mouse click is
  // ignored in that state.
  EXPECT_EQ(clicked.count(), 2);
}

TEST(ScopeTile, LabelsNamesAndLook)
{
  LookScope look("corvaneqcgen2");
  const std::pair<int, const char*> types[] = {
      {0, "Picture"},       {1, "Vector"},      {2, "Waveform"},        {3, "Waveform RGB"}, {4, "Histogram"},
      {5, "Chromaticity"},  {6, "N/A"},         {7, "N/A"},             {10, "Status"},      {11, "Audio Vector"},
      {12, "Audio Phase"},  {13, "Audio Histogram"}, {14, "Audio Wave"}, {15, "Audio Spectrum"},
      {16, "Audio Meters"}, {17, "Loudness"},   {18, "Surround"},       {19, "AV Sync"},     {20, "N/A"},  {-1, "N/A"},
  };
  QScopeWidget tile(5, 2, 1);
  // The 5 given to the constructor does not choose the scope type, or this would read
  // "Chromaticity".
  EXPECT_EQ(tile.label(), "N/A");
  for (const auto& t : types) {
    tile.setScopeType(t.first);
    EXPECT_EQ(tile.label(), t.second) << t.first;
  }
  EXPECT_EQ(QScopeWidget(0, 1, 2).quadName(), "quad12");
  EXPECT_EQ(tile.quadName(), "quad21");
  EXPECT_EQ(tile.quadX(), 2);
  EXPECT_EQ(tile.quadY(), 1);

  tile.resize(160, 90);
  tile.setScopeType(1);
  QImage image = looktest::grab(&tile);
  EXPECT_EQ(QColor(image.pixel(4, 4)), QColor(0, 0, 0));
  tile.setSelected(true, false);
  image = looktest::grab(&tile);
  EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(20, 20, 20));
  // Half way down the left edge lies the selection outline, lighter than the 20 grey inside.
  EXPECT_EQ(QColor(image.pixel(2, 45)), QColor(215, 215, 215));
  setDim(230);
  image = looktest::grab(&tile);
  // Dimming covers the outline too: 215 * (255 - 230) / 255 is about 21, with 2 left for rounding.
  EXPECT_LE(QColor(image.pixel(2, 45)).red(), 23);
}
