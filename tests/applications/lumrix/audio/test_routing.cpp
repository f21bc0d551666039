// The "Audio Routing" panel under QTest: scenes in the Qt settings, and the
// routing blocks an engine on a recording output receives.
#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <string>

#include <QComboBox>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include "engine_support.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kv_app_base/appstate/appstate.h"

namespace {

QSettings appSettings() { return QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")); }

// ffprobe's count of a file's audio channels over all its sound streams;
// -1 when it cannot say.
int ffprobeAudioChannels(const std::string& file)
{
  const std::string cmd = "ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  int total = 0, n = 0;
  while (fscanf(p, "%d", &n) == 1) total += n;
  return pclose(p) == 0 ? total : -1;
}

class RoutingPanel : public ::testing::Test {
protected:
  void SetUp() override
  {
    audiotest::app();
    QSettings s = appSettings();
    s.remove(QStringLiteral("scenes"));
    s.remove(QStringLiteral("audio_range"));
    s.remove(QStringLiteral("Audio Routing"));
    ownerWidget = std::make_unique<QWidget>();
  }
  void TearDown() override { ownerWidget.reset(); }
  std::vector<uint32_t> identity(int n)
  {
    std::vector<uint32_t> v;
    for (int o = 0; o < n; ++o) v.push_back(1u << o);
    return v;
  }
  static std::vector<uint32_t> unsignedOf(const std::vector<int32_t>& v)
  {
    return std::vector<uint32_t>(v.begin(), v.end());
  }
  std::unique_ptr<QWidget> ownerWidget;
};

TEST_F(RoutingPanel, FirstStartWithoutEngine)
{
  QAudioChannelsWidget panel(QStringLiteral("Audio Routing"), 0, ownerWidget.get());
  QTreeWidget* list = panel.sceneList();
  ASSERT_EQ(list->topLevelItemCount(), 10);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "Default");
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(list->topLevelItem(n)->text(0), QStringLiteral("Scene %1").arg(n));
  EXPECT_EQ(panel.rangeList()->currentText(), "8");
  EXPECT_EQ(panel.size(), QSize(dpiPadding() + 380, 320));
  EXPECT_EQ(panel.channelCount(), 0);
  // The nine identity scenes are stored.
  QSettings s = appSettings();
  s.beginGroup("scenes");
  EXPECT_EQ(s.childGroups().size(), 9);
  EXPECT_EQ(s.beginReadArray("scene9"), 32);
  s.setArrayIndex(31);
  EXPECT_EQ(s.value("scene9").toString(), "2147483648");
  s.endArray();
  s.endGroup();

  // A toggle without an engine stays in memory only.
  panel.sceneList()->setCurrentItem(panel.sceneList()->topLevelItem(2));
  panel.selectorAt(1, 0)->toggle();
  EXPECT_EQ(panel.sceneMask(2, 0), 3u);
  QSettings again = appSettings();
  again.beginGroup("scenes");
  again.beginReadArray("scene2");
  again.setArrayIndex(0);
  EXPECT_EQ(again.value("scene2").toULongLong(), 1u);

  // Range "32": stored as its index, the panel at its largest.
  panel.rangeList()->setCurrentIndex(3);
  EXPECT_EQ(appSettings().value("audio_range").toInt(), 3);
  EXPECT_EQ(panel.size(), QSize(dpiPadding() + 960, 860));
  panel.closing();
  // After closing nothing answers any more, and nothing breaks.
  panel.refreshChannels();
  panel.applySelectedScene();
  panel.channelToggled(0, 0, true);
  panel.grab();
  EXPECT_EQ(panel.selectorAt(0, 0), nullptr);
}

TEST_F(RoutingPanel, ScenesReachTheEngineAndSurviveARestart)
{
  if (!audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  audiotest::StoreScratch store;
  const std::string clip = audiotest::makeClip(store.dir, 16);
  ASSERT_FALSE(clip.empty());
  audiotest::RecordedEngine engine(clip, 16);
  ASSERT_TRUE(engine.ok());
  {
    QAudioChannelsWidget panel(QStringLiteral("Audio Routing"), 0, ownerWidget.get());
    // Construction counts the channels and applies "Default": the identity
    // for all 32 outputs.
    EXPECT_EQ(panel.channelCount(), 16);
    EXPECT_EQ(unsignedOf(engine.setValues(227)), identity(32));
    for (int c = 0; c < 32; ++c)
      for (int r = 0; r < 32; ++r) {
        ASSERT_EQ(panel.selectorAt(c, r)->isEnabled(), c < 16 && r < 16) << c << "," << r;
        ASSERT_EQ(panel.selectorAt(c, r)->isOn(), c == r && c < 16) << c << "," << r;
      }
    engine.clear();
    panel.applySelectedScene();
    EXPECT_EQ(unsignedOf(engine.setValues(227)), identity(16));

    // Scene 2: one block per counted output; a click edits and saves it.
    engine.clear();
    panel.sceneList()->setCurrentItem(panel.sceneList()->topLevelItem(2));
    EXPECT_EQ(unsignedOf(engine.setValues(227)), identity(16));
    engine.clear();
    QTest::mouseClick(panel.selectorAt(0, 0), Qt::LeftButton);  // source 1 off output 1
    QTest::mouseClick(panel.selectorAt(2, 0), Qt::LeftButton);  // source 3 onto output 1
    QTest::mouseClick(panel.selectorAt(1, 1), Qt::LeftButton);  // source 2 off output 2
    QTest::mouseClick(panel.selectorAt(0, 1), Qt::LeftButton);  // source 1 onto output 2
    std::vector<uint32_t> want = identity(16);
    want[0] = 1u << 2;
    want[1] = 1u << 0;
    const std::vector<uint32_t> sent = unsignedOf(engine.setValues(227));
    ASSERT_EQ(sent.size(), 4u * 16u);
    EXPECT_EQ(std::vector<uint32_t>(sent.end() - 16, sent.end()), want);
    EXPECT_TRUE(panel.selectorAt(2, 0)->isOn());
    EXPECT_FALSE(panel.selectorAt(0, 0)->isOn());

    // "Default" restores the identity and takes no edits.
    engine.clear();
    panel.sceneList()->setCurrentItem(panel.sceneList()->topLevelItem(0));
    EXPECT_EQ(unsignedOf(engine.setValues(227)), identity(32));
    QTest::mouseClick(panel.selectorAt(3, 0), Qt::LeftButton);
    EXPECT_FALSE(panel.selectorAt(3, 0)->isOn());
    EXPECT_TRUE(panel.selectorAt(0, 0)->isOn());

    panel.sceneList()->setCurrentItem(panel.sceneList()->topLevelItem(2));
    panel.rangeList()->setCurrentIndex(1);
    engine.clear();
    panel.closing();  // the engine is left with the identity
    EXPECT_EQ(unsignedOf(engine.setValues(227)), identity(32));
  }
  EXPECT_EQ(appSettings().value("scenes/last_scene").toInt(), 2);
  // The next start has Scene 2, its routing and the range "16".
  QAudioChannelsWidget again(QStringLiteral("Audio Routing"), 0, ownerWidget.get());
  EXPECT_EQ(again.currentScene(), 2);
  EXPECT_EQ(again.rangeList()->currentText(), "16");
  EXPECT_EQ(again.sceneMask(2, 0), 1u << 2);
  EXPECT_EQ(again.sceneMask(2, 1), 1u << 0);
  EXPECT_TRUE(again.selectorAt(2, 0)->isOn());
  EXPECT_TRUE(again.selectorAt(0, 1)->isOn());
  again.closing();
}

TEST_F(RoutingPanel, NoFileChannelsTakesTheEngineOutputs)
{
  if (!audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  audiotest::StoreScratch store;
  const std::string clip = audiotest::makeClip(store.dir, 8);
  ASSERT_FALSE(clip.empty());
  audiotest::RecordedEngine engine(clip, 8);
  ASSERT_TRUE(engine.ok());
  setOpenFilePath(QStringLiteral("/nonexistent/clip.mxf"));  // the host finds no channels
  QAudioChannelsWidget panel(QStringLiteral("Audio Routing"), 0, ownerWidget.get());
  EXPECT_EQ(panel.channelCount(), 0);
  EXPECT_TRUE(engine.setValues(227).empty());
  for (int c = 0; c < 32; ++c) ASSERT_FALSE(panel.selectorAt(c, c)->isEnabled());
  int32_t outputs = 0;
  KVPreview_SourceAudioChannels(engine.engine(), &outputs);
  panel.applySelectedScene();
  EXPECT_EQ(engine.setValues(227).size(), size_t(outputs));
  panel.closing();
}

// The start counts its file's audio channels on a thread ahead of the open:
// the panel and the open's routing take that count for that file only, and
// it is ffprobe's; one probed for another file, or dropped, leaves them to
// count the open file themselves.
TEST_F(RoutingPanel, AChannelCountProbedAheadIsTheOpenFilesOwn)
{
  for (const char* tool : {"ffmpeg", "ffprobe", "sox"})
    if (!audiotest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  audiotest::StoreScratch store;
  const std::string open = audiotest::makeClip(store.dir, 8), other = audiotest::makeClip(store.dir, 2);
  ASSERT_FALSE(open.empty());
  ASSERT_FALSE(other.empty());
  const int want = ffprobeAudioChannels(open);
  ASSERT_EQ(want, 8);
  ASSERT_EQ(ffprobeAudioChannels(other), 2);
  audiotest::RecordedEngine engine(open, 8);
  ASSERT_TRUE(engine.ok());

  engine.clear();
  QAudioChannelsWidget::routeStoredScene();
  const std::vector<int32_t> counted = engine.setValues(227);
  ASSERT_EQ(counted.size(), 32u + 8u);

  struct Case {
    const char* what;
    std::string probed;
    bool dropped;
  };
  for (const Case& c : {Case{"the open file probed", open, false}, Case{"another file probed", other, false},
                        Case{"a probe dropped", open, true}}) {
    QAudioChannelsWidget::probeFileChannels(QString::fromStdString(c.probed));
    if (c.dropped) QAudioChannelsWidget::dropChannelProbe();
    {
      QAudioChannelsWidget panel(QStringLiteral("Audio Routing"), 0, ownerWidget.get());
      EXPECT_EQ(panel.channelCount(), want) << c.what;
      panel.closing();
    }
    QAudioChannelsWidget::probeFileChannels(QString::fromStdString(c.probed));
    if (c.dropped) QAudioChannelsWidget::dropChannelProbe();
    engine.clear();
    QAudioChannelsWidget::routeStoredScene();
    EXPECT_EQ(engine.setValues(227), counted) << c.what;
  }
  QAudioChannelsWidget::dropChannelProbe();
}

}  // namespace
