// The "Audio Routing" panel on a real engine that plays a clip: pictures on
// the display board's memory renderer, sound on the wave board over ALSA's
// file device, so the routed sound that reached the device is read back and
// compared with sox's view of the clip's channels.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include "audio_support.h"
#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"

void VgaRegisterBoard();

namespace {

bool waitFor(const std::function<bool()>& cond, int seconds)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

std::vector<int16_t> readSamples(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (int16_t)((uint8_t)b[2 * i] | ((uint8_t)b[2 * i + 1] << 8));
  return s;
}

std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// sox's "Rough frequency" of one channel of a raw 48 kHz 16-bit stereo file.
double roughFrequency(const std::string& raw, int channel)
{
  const std::string text = run("sox -t raw -r 48000 -e signed -b 16 -c 2 '" + raw + "' -n remix " +
                               std::to_string(channel) + " stat 2>&1");
  const size_t at = text.find("Rough   frequency:");
  return at == std::string::npos ? -1 : atof(text.c_str() + at + 18);
}

// The engine plays on the display board with its memory renderer and the
// wave board, whose default device writes into a file.
class RoutedPlay : public ::testing::Test {
protected:
  void SetUp() override
  {
    audiotest::app();
    if (!audiotest::haveTool("sox") || !audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    store = std::make_unique<audiotest::StoreScratch>();
    VgaRegisterBoard(); // the real display board, whatever an earlier case registered
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &on, 1);
    played = store->dir + "/played.raw";
    const std::string conf = store->dir + "/asoundrc";
    std::ofstream c(conf);
    c << "pcm.lumrix_out { type file slave.pcm \"null\" file \"" << played << "\" format \"raw\" }\n"
      << "pcm.!default { type plug slave.pcm \"lumrix_out\" }\n";
    c.close();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    snd_config_update_free_global();
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    s.remove(QStringLiteral("scenes"));
    s.remove(QStringLiteral("audio_range"));
    owner = std::make_unique<QWidget>();
  }
  void TearDown() override
  {
    owner.reset();
    closeEngine();
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    store.reset();
  }
  bool openEngine(const std::string& clip)
  {
    const std::wstring wide(clip.begin(), clip.end());
    if (KVPreview_Open(wide.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine) != 0) {
      engine = nullptr;
      return false;
    }
    PreviewEngineSwap swap;
    *swap.handle() = engine;
    setOpenFilePath(QString::fromStdString(clip));
    return KVPreview_HasOutput(engine) == 1;
  }
  void closeEngine()
  {
    if (!engine) return;
    {
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    setOpenFilePath(QString());
    KVPreview_Close(engine);
    engine = nullptr;
  }
  std::unique_ptr<audiotest::StoreScratch> store;
  std::unique_ptr<QWidget> owner;
  std::string played;
  KVPREVIEW engine = nullptr;
};

// Scene 2 with source 3 on output 1 and source 1 on output 2: the device's
// first channel plays the clip's third (2000 Hz), its second the first
// (440 Hz), sample for sample.
TEST_F(RoutedPlay, SceneTwoPlaysSourceThreeAndOneOnTheFirstOutputs)
{
  const std::string wav = store->dir + "/four.wav", clip = store->dir + "/four.mxf";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 4 '" + wav +
                    "' synth 4 sine 440 sine 1000 sine 2000 sine 3000 gain -3").c_str()),
            0);
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -i '" + wav +
                    "' -map 0:v -map 1:a -t 4 -c:v mpeg2video -g 1 -bf 0 -c:a pcm_s16le -f mxf '" + clip + "'")
                       .c_str()),
            0);
  ASSERT_TRUE(openEngine(clip));
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30));
  {
    QAudioChannelsWidget panel(QStringLiteral("Audio Routing"), 0, owner.get());
    ASSERT_EQ(panel.channelCount(), 4);
    panel.sceneList()->setCurrentItem(panel.sceneList()->topLevelItem(2));
    QTest::mouseClick(panel.selectorAt(0, 0), Qt::LeftButton); // source 1 off output 1
    QTest::mouseClick(panel.selectorAt(2, 0), Qt::LeftButton); // source 3 onto output 1
    QTest::mouseClick(panel.selectorAt(1, 1), Qt::LeftButton); // source 2 off output 2
    QTest::mouseClick(panel.selectorAt(0, 1), Qt::LeftButton); // source 1 onto output 2
    ASSERT_EQ(panel.sceneMask(2, 0), 1u << 2);
    ASSERT_EQ(panel.sceneMask(2, 1), 1u << 0);
    KVPreview_Play(engine);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY; }, 30));
    EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PAUSE; }, 120)) << "play did not end";
    panel.closing();
  }
  closeEngine(); // the device writes out what it holds

  const std::vector<int16_t> out = readSamples(played);
  const std::string third = store->dir + "/third.raw", first = store->dir + "/first.raw";
  ASSERT_EQ(system(("sox '" + wav + "' -t raw -e signed -b 16 '" + third + "' remix 3").c_str()), 0);
  ASSERT_EQ(system(("sox '" + wav + "' -t raw -e signed -b 16 '" + first + "' remix 1").c_str()), 0);
  const std::vector<int16_t> want1 = readSamples(third), want2 = readSamples(first);
  ASSERT_EQ(want1.size(), 4u * 48000);
  ASSERT_GE(out.size(), 2 * want1.size()) << "the device got " << out.size() / 2 << " sample frames";
  size_t off1 = 0, off2 = 0;
  for (size_t i = 0; i < want1.size(); ++i) {
    if (abs(out[2 * i] - want1[i]) > 1) ++off1;
    if (abs(out[2 * i + 1] - want2[i]) > 1) ++off2;
  }
  EXPECT_EQ(off1, 0u) << "output 1 differs from source 3";
  EXPECT_EQ(off2, 0u) << "output 2 differs from source 1";
  EXPECT_NEAR(roughFrequency(played, 1), 2000, 40);
  EXPECT_NEAR(roughFrequency(played, 2), 440, 8.8);
}

} // namespace
