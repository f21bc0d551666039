// The audio meters of the status display without media: where they sit,
// the meter menu's make-up, the scale, window, hold and pair choices and
// what they leave in the meters, and the first poll's stored defaults.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "panels_support.h"

using panelstest::Bar;

namespace {

QStringList texts(const QMenu* menu)
{
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
  return out;
}

QStringList checkedPairs(const QStatusWidget& status)
{
  QStringList out;
  for (QAction* a : status.selectAudioMenu()->actions())
    if (a->isChecked()) out << a->text();
  return out;
}

}  // namespace

TEST(StatusMeters, SitAtTheRightOfTheDisplayAndFollowShowAndOpacity)
{
  ASSERT_EQ(g_previewEngine, nullptr);
  panelstest::ThemeScope theme("corvaneqc");
  Bar bar;
  QStatusWidget status(&bar);
  status.setElementName("tc_status");
  bar.show();
  ASSERT_EQ(dpiPadding(), 0);
  // The widget's rectangle widened by 6 at the right, then 280 wide from
  // there (281 pixels in all) and 100 high, 6 below the top.
  const int w = status.width();
  EXPECT_EQ(status.meters()->geometry(), QRect(w + 5 - 280, 6, 281, 100));
  EXPECT_TRUE(status.meters()->isVisible());
  status.onShowAudio(false);
  EXPECT_FALSE(status.meters()->isVisible());
  status.onShowAudio(true);
  EXPECT_TRUE(status.meters()->isVisible());
  status.setOpacity(0.25);
  EXPECT_DOUBLE_EQ(status.meters()->opacity(), 0.25);
  // Without media a click on the meters opens no menu.
  QTest::mouseClick(status.meters(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_FALSE(status.meterMenu()->isVisible());
}

TEST(StatusMeters, MenuHoldsScalesLoudnessPairsHoldAndReset)
{
  panelstest::app();
  Bar bar;
  QStatusWidget status(&bar);
  const QStringList top = texts(status.meterMenu());
  EXPECT_EQ(top, (QStringList{"Peak", "Loudness", "Select Audio", "-", "Hold Max", "Reset"}));
  const QMenu* loudness = status.meterMenu()->actions().at(1)->menu();
  ASSERT_NE(loudness, nullptr);
  EXPECT_EQ(texts(loudness), (QStringList{"EBU +9", "US +9", "EBU +18", "US +18", "-", "Config"}));
  EXPECT_EQ(status.meterMenu()->actions().at(2)->menu(), status.selectAudioMenu());
  QStringList pairs;
  for (int k = 0; k < 16; ++k) pairs << QString("Audio %1/%2").arg(2 * k + 1).arg(2 * k + 2);
  EXPECT_EQ(texts(status.selectAudioMenu()), pairs);
  EXPECT_EQ(checkedPairs(status), QStringList{"Audio 1/2"});
  EXPECT_TRUE(status.meterAction("Peak")->isChecked());
  EXPECT_TRUE(status.meterAction("Integrated")->isChecked());
  EXPECT_EQ(status.currentMeterScale(), 0);
}

TEST(StatusMeters, ScaleChoicesSetTheMeterModeAndTheChecks)
{
  panelstest::app();
  Bar bar;
  QStatusWidget status(&bar);
  QAudioMeters* meters = status.meters();
  const struct {
    const char* action;
    int mode;
    bool us;
    int scale;
  } cases[] = {
      {"EBU +18", 1, false, 2}, {"US +9", 2, true, 1}, {"EBU +9", 1, false, 1},
      {"US +18", 2, true, 1},   {"Peak", 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    status.meterAction(c.action)->trigger();
    EXPECT_EQ(meters->meterMode(), c.mode);
    EXPECT_EQ(meters->getLoudnessMode(), c.us);
    EXPECT_EQ(status.currentMeterScale(), c.scale);
    int checked = 0;
    for (const char* scale : {"Peak", "EBU +9", "US +9", "EBU +18", "US +18"})
      if (status.meterAction(scale)->isChecked()) {
        ++checked;
        EXPECT_STREQ(scale, c.action);
      }
    EXPECT_EQ(checked, 1);
  }
  // selectMeterScale: 2 is "EBU +18", 1 "EBU +9", 0 "Peak"; the scale in force
  // changes nothing.
  status.selectMeterScale(2);
  EXPECT_TRUE(status.meterAction("EBU +18")->isChecked());
  status.meterAction("US +18")->trigger();
  status.selectMeterScale(1);  // "US +18" already counts as 1
  EXPECT_TRUE(status.meterAction("US +18")->isChecked());
  status.selectMeterScale(0);
  EXPECT_TRUE(status.meterAction("Peak")->isChecked());
  EXPECT_EQ(meters->meterMode(), 0);
}

TEST(StatusMeters, HoldWindowAndPairsWithoutMedia)
{
  panelstest::app();
  Bar bar;
  QStatusWidget status(&bar);
  const bool hold = QAudioMeters::holdMax();
  status.meterAction("Hold Max")->trigger();
  EXPECT_EQ(QAudioMeters::holdMax(), !hold);
  status.meterAction("Hold Max")->trigger();
  EXPECT_EQ(QAudioMeters::holdMax(), hold);
  const int window = QAudioMeters::loudnessWindow();
  for (const auto& w : {std::make_pair("Momentary", 1), std::make_pair("Short Term", 2), std::make_pair("Integrated", 3)}) {
    status.meterAction(w.first)->trigger();
    EXPECT_EQ(QAudioMeters::loudnessWindow(), w.second) << w.first;
  }
  QAudioMeters::setLoudnessWindow(window);
  // A pair chosen without media still moves the check mark.
  status.meterAction("Audio 5/6")->trigger();
  EXPECT_EQ(checkedPairs(status), QStringList{"Audio 5/6"});
  status.selectAudioPair(15);
  EXPECT_EQ(checkedPairs(status), QStringList{"Audio 31/32"});
  status.selectAudioPair(16);  // no such pair
  EXPECT_EQ(checkedPairs(status), QStringList{"Audio 31/32"});
  // Without media the reset picks 1/2 and leaves every pair offered.
  status.resetAudioPairs();
  EXPECT_EQ(checkedPairs(status), QStringList{"Audio 1/2"});
  for (QAction* a : status.selectAudioMenu()->actions()) EXPECT_TRUE(a->isVisible()) << a->text().toStdString();
}

TEST(StatusMeters, FirstPollWithoutMediaStoresTheDefaults)
{
  panelstest::clearSettings();
  Bar bar;
  QStatusWidget status(&bar);
  status.meterAction("EBU +18")->trigger();  // the meters' own mode is not what an empty store says
  status.checkAudioSource();
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup("Audio Meters");
  EXPECT_EQ(settings.value("MeterType").toInt(), 0);
  EXPECT_EQ(settings.value("MeterScale").toInt(), 0);
  EXPECT_TRUE(settings.contains("MeterType"));
  EXPECT_TRUE(settings.contains("MeterScale"));
  EXPECT_FALSE(settings.contains("position"));
  EXPECT_FALSE(settings.contains("end"));
  settings.endGroup();
  EXPECT_EQ(status.meters()->loudnessMode(), 0);  // position 0: peak
  // Stored keys now present: the meters' loudness mode and the stored end
  // are what the next poll passes on, and the present keys follow.
  settings.setValue("Audio Meters/end", 1);
  settings.setValue("Audio Meters/position", 0);
  settings.sync();
  status.checkAudioSource();
  EXPECT_EQ(status.meters()->loudnessMode(), 0x101);
  settings.sync();
  EXPECT_EQ(settings.value("Audio Meters/position").toInt(), 1);
  EXPECT_EQ(settings.value("Audio Meters/end").toInt(), 1);
  // An end the scale does not know leaves the end open: "+9".
  settings.setValue("Audio Meters/end", 7);
  settings.sync();
  status.checkAudioSource();
  EXPECT_EQ(status.meters()->loudnessMode(), 0x100);
  panelstest::clearSettings();
}
