// The engine plays a clip's sound on the wave board, as a user drives it
// through KVPreview_*: the pictures go to the display board's memory
// renderer, the sound to the computer's sound device, here ALSA's file
// device, so that what was played can be read back and compared with
// ffmpeg's decode of the clip.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engineenv.h"
#include "kvpreview.h"
#include "kvutil.h"

namespace {

using Clock = std::chrono::steady_clock;

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool waitFor(const std::function<bool()>& cond, int seconds = 30)
{
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

std::vector<uint8_t> readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool haveFfmpeg()
{
  const bool have = system("ffmpeg -version > /dev/null 2>&1") == 0;
  if (!have && getenv("CI") && strcmp(getenv("CI"), "true") == 0) ADD_FAILURE() << "ffmpeg is needed on CI";
  return have;
}

class SoundPlay : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    m_dir = pe_env::freshConfig("pe-sound");
    ASSERT_FALSE(m_dir.empty());
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
    // The default PCM writes what it plays into a file and plays nothing.
    m_played = m_dir + "/played.raw";
    const std::string conf = m_dir + "/asoundrc";
    std::ofstream c(conf);
    c << "pcm.lumrix_out { type file slave.pcm \"null\" file \"" << m_played << "\" format \"raw\" }\n"
      << "pcm.!default { type plug slave.pcm \"lumrix_out\" }\n";
    c.close();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    snd_config_update_free_global(); // read the configuration above afresh
  }
  void TearDown() override
  {
    stopWatching();
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    if (!m_dir.empty() && !pe_env::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
  }

  // A 10 s clip at 25 frames a second with 48 kHz 16-bit stereo PCM, a
  // sine of its own frequency on each channel.
  std::string clip(const std::string& name)
  {
    const std::string path = m_dir + "/" + name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=25 "
                            "-f lavfi -i sine=frequency=440:sample_rate=48000 "
                            "-f lavfi -i sine=frequency=1000:sample_rate=48000 "
                            "-filter_complex '[1][2]amerge=inputs=2[a]' -map 0:v -map '[a]' -t 10 "
                            "-c:v mpeg2video -c:a pcm_s16le '" +
                            path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return path;
  }

  // ffmpeg's decode of the clip's sound, 16-bit stereo.
  std::vector<uint8_t> decoded(const std::string& path)
  {
    const std::string raw = path + ".s16";
    const std::string cmd = "ffmpeg -v error -y -i '" + path + "' -f s16le -ac 2 '" + raw + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return readFile(raw);
  }

  void open(const std::string& path)
  {
    ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine),
              0);
    ASSERT_NE(m_engine, nullptr);
    ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) == 0; }));
  }

  struct Seen {
    int64_t ms; // since play was asked for, taken after the position was read
    int32_t frame;
  };
  void startWatching()
  {
    m_start = Clock::now();
    m_watch = true;
    m_watcher = std::thread([this] {
      int32_t last = -2;
      while (m_watch.load()) {
        const int32_t p = KVPreview_CurPosition(m_engine, nullptr);
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        if (p != last) {
          std::lock_guard<std::mutex> g(m_seenLock);
          m_seen.push_back({ms, p});
          last = p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stopWatching()
  {
    m_watch = false;
    if (m_watcher.joinable()) m_watcher.join();
  }
  std::vector<Seen> seen()
  {
    std::lock_guard<std::mutex> g(m_seenLock);
    return m_seen;
  }

  std::string m_dir, m_played;
  KVPREVIEW m_engine = nullptr;
  Clock::time_point m_start;
  std::atomic<bool> m_watch{false};
  std::thread m_watcher;
  std::mutex m_seenLock;
  std::vector<Seen> m_seen;
};

// Play of a clip with sound follows the sound device: the position never
// runs ahead of the time the clip's sound takes (a slow machine only lags),
// play ends on the last frame, and the device got every sample of the clip
// once, in order, as ffmpeg decodes them.
TEST_F(SoundPlay, PlayFollowsTheSoundDeviceAndDeliversEverySampleOnce)
{
  const std::string path = clip("tone.mxf");
  const std::vector<uint8_t> want = decoded(path);
  ASSERT_EQ(want.size(), 10u * 48000 * 4);
  open(path);
  startWatching();
  KVPreview_Play(m_engine);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }, 120))
      << "play did not end";
  waitFor([&] {
    const std::vector<Seen> s = seen();
    return !s.empty() && s.back().frame == 249;
  });
  stopWatching();
  const std::vector<Seen> s = seen();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().frame, 249);
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 249);
  // 40 ms a frame; half a second of slack for the device's buffer.
  for (const Seen& x : s)
    EXPECT_LE(x.frame, x.ms / 40 + 12) << "frame " << x.frame << " shown " << x.ms << " ms after play";
  KVPreview_Close(m_engine); // the device writes out what it holds
  m_engine = nullptr;

  const std::vector<uint8_t> got = readFile(m_played);
  ASSERT_GE(got.size(), want.size()) << "the device got " << got.size() << " bytes";
  size_t differ = 0;
  for (size_t i = 0; i < want.size() && !differ; ++i)
    if (got[i] != want[i]) differ = i + 1;
  EXPECT_EQ(differ, 0u) << "first difference at byte " << differ - 1 << " (sample frame " << (differ - 1) / 4 << ")";
  // Anything after the clip's sound is the device's silence.
  for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "byte " << i;
}

std::string firstLine(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  if (fgets(buf, sizeof buf, p)) out = buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Clips of many channels (sox, muxed by ffmpeg) open with every channel
// ffprobe counts, up to 32.
TEST_F(SoundPlay, ClipsOfUpToThirtyTwoChannelsOpenWithAllOfThem)
{
  if (system("sox --version > /dev/null 2>&1") != 0) {
    if (getenv("CI") && strcmp(getenv("CI"), "true") == 0) ADD_FAILURE() << "sox is needed on CI";
    GTEST_SKIP() << "sox is not installed";
  }
  for (int channels : {2, 16, 24, 32}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const std::string wav = m_dir + "/c" + std::to_string(channels) + ".wav";
    const std::string mxf = m_dir + "/c" + std::to_string(channels) + ".mxf";
    ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c " + std::to_string(channels) + " '" + wav +
                      "' synth 1 sine 1000 gain -6")
                         .c_str()),
              0);
    ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -i '" + wav +
                      "' -map 0:v -map 1:a -t 1 -c:v mpeg2video -c:a pcm_s16le -f mxf '" + mxf + "'")
                         .c_str()),
              0);
    const int probed =
        atoi(firstLine("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + mxf + "'")
                 .c_str());
    ASSERT_EQ(probed, channels);
    ASSERT_EQ(KVPreview_Open(widen(mxf).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine),
              0);
    int32_t counted = -1;
    EXPECT_EQ(KVPreview_SourceAudioChannels(m_engine, &counted), probed);
    EXPECT_EQ(counted, probed);
    KVPreview_Close(m_engine);
    m_engine = nullptr;
  }
}

} // namespace
