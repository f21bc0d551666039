// The status display of the command bar without media: its layout on the
// theme's picture, the timecode source menu, the type tag, the speed and
// mode lines, and the entry that opens only with media.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "panels_support.h"

using panelstest::Bar;

namespace {

// Theme and dim level are shared by the whole program, so a test that changes them must put them
// back. The destructor does so even when an ASSERT leaves the test early. The theme returns to the
// one found; the dim level goes to 0 whatever it was before.
struct ThemeScope {
  QString before;
  explicit ThemeScope(const char* theme)
  {
    panelstest::app();
    before = ckvTheme();
    ckvTheme(theme);
    setDim(0);
  }
  ~ThemeScope()
  {
    ckvTheme(before);
    setDim(0);
  }
};

}  // namespace

TEST(StatusWidget, ThemePictureLayoutAndRepositionRelay)
{
  ThemeScope theme("corvaneqc");
  Bar bar;
  auto* status = new QStatusWidget(&bar);
  // The spy is on the bar, not on the status widget: after a theme change the widget has to make
  // its parent send the signal.
  QSignalSpy reposition(&bar, SIGNAL(callReposition()));
  status->setElementName("tc_status");
  EXPECT_EQ(reposition.count(), 0);  // naming does not notify
  const QImage picture(":/images/corvaneqc/fill/tc_status.png");
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(status->size(), picture.size());
  EXPECT_EQ(status->elementPos(), QPoint(0, -196));
  // The children's rectangles are read after showing, since a hidden widget receives its resize
  // event when it is shown.
  bar.show();
  EXPECT_EQ(status->sourceItem()->geometry(), QRect(0, 13, 18, 18));
  EXPECT_EQ(status->typeItem()->geometry(), QRect(20, 13, 40, 18));
  EXPECT_EQ(status->ltcCaption()->geometry(), QRect(0, 46, 40, 28));
  EXPECT_EQ(status->vitcCaption()->geometry(), QRect(0, 73, 40, 28));
  EXPECT_EQ(status->timecodeLabel()->geometry(), QRect(67, 2, 206, 46));
  EXPECT_EQ(status->ltcLabel()->geometry(), QRect(67, 47, 120, 28));
  EXPECT_EQ(status->vitcLabel()->geometry(), QRect(67, 74, 120, 28));
  EXPECT_EQ(status->gotoEntry()->geometry(), QRect(65, 0, 206, 47));
  EXPECT_EQ(status->modeItem()->geometry(), QRect(272, 6, 103, 20));
  EXPECT_EQ(status->speedItem()->geometry(), QRect(272, 29, 103, 20));
  EXPECT_EQ(status->formatItem()->geometry(), QRect(166, 22, 206, 102));
  // The theme change reloads and tells the bar.
  ckvTheme("corvaneqcgen2");
  emit bar.briscaThemeChanged();
  EXPECT_EQ(reposition.count(), 1);
  EXPECT_EQ(status->size(), QImage(":/images/corvaneqcgen2/fill/tc_status.png").size());
  EXPECT_EQ(status->elementPos(), QPoint(432, -131));
  // The background is painted, then dimmed.
  ckvTheme("corvaneqc");
  // The theme was switched without the bar's signal this time, so the widget has to be told
  // directly or it would keep the other theme's picture.
  status->reloadTheme(false);
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  const QPoint at(picture.width() - 3, picture.height() - 3);
  EXPECT_EQ(status->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(at), rgb.pixel(at));
  setDim(200);
  const QColor dimmed(status->grab().toImage().pixel(at));
  // At level 200 about 55 / 255 of the light is left, roughly a fifth, so a third is a generous
  // bound: a lightness of 90 falls to about 19, against a limit of 32. The 2 added leaves room for
  // rounding on a dark pixel.
  EXPECT_LT(dimmed.lightness(), QColor(rgb.pixel(at)).lightness() / 3 + 2);
}

TEST(StatusWidget, TimecodeSourceMenuChoosesTheSource)
{
  ThemeScope theme("default");
  Bar bar;
  QStatusWidget status(&bar);
  QSignalSpy changed(&status, SIGNAL(tcSourceChanged(QString)));
  const QList<QAction*> actions = status.tcSourceMenu()->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[0]->isChecked());
  // "FRAME" and "TC" both give source 4, so the text is what tells them apart. "TC" is checked at
  // the start and therefore comes last, where choosing it is a real change.
  const struct {
    int index;
    const char* text;
    int source;
  } cases[] = {{1, "LTC", 1}, {2, "VITC", 2}, {3, "FRAME", 4}, {0, "TC", 4}};
  for (const auto& c : cases) {
    actions[c.index]->trigger();
    EXPECT_EQ(status.tcSourceText(), QString(c.text));
    EXPECT_EQ(status.tcSource(), c.source);
    // The four actions exclude one another: the chosen one is checked and the other three are not.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(actions[i]->isChecked(), i == c.index) << c.text;
    ASSERT_FALSE(changed.isEmpty());
    // Takes the newest emission, so the text must be right at the end of the change, however many
    // signals it sent.
    EXPECT_EQ(changed.takeLast().at(0).toString(), QString(c.text));
  }
  // Without media the source tag opens no menu and the timecode no entry.
  QTest::mouseClick(status.sourceItem(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_FALSE(status.tcSourceMenu()->isVisible());
  status.onClickedTC();
  EXPECT_TRUE(status.gotoEntry()->isHidden());
}

TEST(StatusWidget, TypeTagSpeedModeAndFileLines)
{
  ThemeScope theme("default");
  Bar bar;
  QStatusWidget status(&bar);
  EXPECT_EQ(status.tcTypeText(), QString("NDF"));
  EXPECT_EQ(status.tcTypeWord(), 2);
  // The order of the rows matters. "100" is shown as the tag but is no known type, so its word is
  // the 8 that "PAL" left behind. The long "NTSCFILM" is set in 6 points instead of 12.
  const struct {
    const char* text;
    int word;
    int points;
  } cases[] = {{"PAL", 8, 12}, {"100", 8, 12}, {"NTSCFILM", 128, 6}, {"DF", 4, 12}, {"59.94", 32, 12}};
  for (const auto& c : cases) {
    status.setTcTypeText(c.text);
    EXPECT_EQ(status.tcTypeText(), QString(c.text));
    EXPECT_EQ(status.tcTypeWord(), c.word) << c.text;
    EXPECT_EQ(status.typeItem()->pointSize(), scaleForDpi(c.points, false)) << c.text;
  }
  EXPECT_EQ(status.speedItem()->text(), QString("Speed: 0%"));
  EXPECT_EQ(status.modeText(), QString("Mode: Normal"));
  QSignalSpy mode(&status, SIGNAL(modeChanged(QString)));
  status.setModeText("Loop");
  EXPECT_EQ(status.modeText(), QString("Mode: Loop"));
  ASSERT_EQ(mode.count(), 1);
  // The signal carries the bare mode, while modeText() includes the caption "Mode: ".
  EXPECT_EQ(mode.at(0).at(0).toString(), QString("Loop"));
  status.setMediaName("clip");
  // The name alone does not fill the file line; without media it stays empty.
  EXPECT_EQ(status.fileText(), QString());
  status.setTimecodeText("10:00:00:00");
  status.setLtcText("01:00:00:00");
  status.setVitcText("02:00:00:00");
  EXPECT_EQ(status.timecodeText(), QString("10:00:00:00"));
  EXPECT_EQ(status.ltcLabel()->text(), QString("01:00:00:00"));
  EXPECT_EQ(status.vitcLabel()->text(), QString("02:00:00:00"));
  // No engine: the speed line stays at 0 %, the summary is not built.
  status.updatePlayback();
  EXPECT_EQ(status.speedItem()->text(), QString("Speed: 0%"));
  status.updateFormatSummary(true);
  EXPECT_EQ(status.formatItem()->text(), QString());
  EXPECT_EQ(status.formatItem()->color(), QColor(255, 255, 255));
  // This is a different value from the type word, which the last tag, "59.94", left at 32.
  EXPECT_EQ(status.tcType(), 4);
  // Opacity reaches the lines that follow it, not the tags.
  status.setOpacity(0.4);
  EXPECT_DOUBLE_EQ(status.opacity(), 0.4);
  EXPECT_DOUBLE_EQ(status.speedItem()->opacity(), 0.4);
  EXPECT_DOUBLE_EQ(status.modeItem()->opacity(), 0.4);
  EXPECT_DOUBLE_EQ(status.ltcCaption()->opacity(), 0.4);
  EXPECT_DOUBLE_EQ(status.typeItem()->opacity(), 1.0);
  EXPECT_DOUBLE_EQ(status.formatItem()->opacity(), 1.0);
}

TEST(StatusWidget, ScreenPositionSumsTheAncestors)
{
  panelstest::app();
  QWidget top;
  top.move(300, 200);
  auto* mid = new QWidget(&top);
  mid->move(10, 20);
  auto* leaf = new QWidget(mid);
  leaf->move(3, 4);
  // The sum is 300 + 10 + 3 + 18 = 331 across and 200 + 20 + 4 + 0 = 224 down. No widget is shown,
  // so the positions are those given to move().
  EXPECT_EQ(QStatusWidget::screenPosOf(leaf, QPoint(18, 0)), QPoint(300 + 10 + 3 + 18, 200 + 20 + 4));
}

