// The audio/video sync overlay on clips played through the preview engine,
// as a user plays them: the pictures go to the display board's memory
// renderer, the sound to the sound board (ALSA's file device), the scope
// type is chosen through the engine's mode items. ffmpeg makes the clips (a
// white flash frame, a 1 kHz burst after it) and is the reference for
// where the burst is and for the timecode of the flash frame.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "configscratch.h"
#include "kvlog.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "scopeitem.h"
#include "wavevector.h"
#include "wavevectorsync.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSlot = 2;
constexpr int kRate = 48000;

bool waitUntil(const std::function<bool()>& cond, int seconds)
{
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

std::string output(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool haveTools()
{
  const bool have = system("ffmpeg -version > /dev/null 2>&1") == 0 && system("ffprobe -version > /dev/null 2>&1") == 0;
  if (!have && getenv("CI") && strcmp(getenv("CI"), "true") == 0) ADD_FAILURE() << "ffmpeg and ffprobe are needed on CI";
  return have;
}

class SyncPlay : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg is not installed";
    m_dir = lumrixtest::freshConfig("wv-sync");
    ASSERT_FALSE(m_dir.empty());
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
    // The default PCM writes what it plays into a file and sounds nothing.
    const std::string conf = m_dir + "/asoundrc";
    std::ofstream c(conf);
    c << "pcm.lumrix_out { type file slave.pcm \"null\" file \"" << m_dir << "/played.raw\" format \"raw\" }\n"
      << "pcm.!default { type plug slave.pcm \"lumrix_out\" }\n";
    c.close();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    snd_config_update_free_global();
    ErrLogSetMode(2, nullptr);
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    if (!m_dir.empty() && !lumrixtest::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
  }

  // An intra-only MPEG-2 MXF of black frames with white ones at `flash` and
  // the frame after it (a worker that skips the first still sees a flash),
  // `channels` channels of 16-bit PCM, silent but for an 80 ms 1 kHz burst
  // `burstMs` after the flash's start on every channel; the start timecode
  // `tc` (';' before the frames: drop-frame).
  std::string clip(const std::string& name, const char* rate, double fps, int flash, int frames, double burstMs,
                   int channels, const char* tc)
  {
    const std::string path = m_dir + "/" + name;
    const double at = flash / fps + burstMs / 1000.0;
    char expr[256];
    snprintf(expr, sizeof expr, "0.5*sin(2*PI*1000*t)*between(t\\,%.6f\\,%.6f)", at, at + 0.08);
    std::string all = expr;
    for (int c = 1; c < channels; ++c) all += std::string("|") + expr;
    const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=320x240:r=") + rate +
                            ",format=yuv422p,geq=lum='if(between(N\\," + std::to_string(flash) + "\\," +
                            std::to_string(flash + 1) + ")\\,235\\,16)':cb=128:cr=128\" -f lavfi -i \"aevalsrc='" + all +
                            "':s=48000:d=" + std::to_string(frames / fps) + "\" -frames:v " + std::to_string(frames) +
                            " -c:v mpeg2video -g 1 -q:v 2 -c:a pcm_s16le -timecode '" + tc + "' '" + path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return path;
  }

  void open(const std::string& path)
  {
    const std::wstring w(path.begin(), path.end());
    ASSERT_EQ(KVPreview_Open(w.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
    ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
    ASSERT_TRUE(waitUntil([&] { return KVPreview_CurPosition(m_engine, nullptr) == 0; }, 30));
  }

  // The sync overlay in one slot, white at the picture's centre, through
  // the engine's mode items as the application sends them.
  void showSyncOverlay()
  {
    const size_t room = 4096;
    lumrixtest::scopeItem(m_engine, room, 15, 64007, kSlot, 0x40 | 0x20 | 0x100, 31, 0x02000000, 0, nullptr, 0,
                          (640u << 16) | 480u);
    lumrixtest::scopeItem(m_engine, room, 15, 64024, kSlot, 0, 0, 50, 50);
    lumrixtest::scopeItem(m_engine, room, 15, 64006, 0, 0x100, 0, 1);
  }

  void playToTheEnd(int frames)
  {
    KVPreview_Play(m_engine);
    ASSERT_TRUE(waitUntil([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }, 30));
    EXPECT_TRUE(waitUntil([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }, 60 + frames / 10))
        << "play did not end";
  }

  CWaveVector* syncEngine() const
  {
    CWaveVector* list[16];
    const int32_t n = std::min<int32_t>(WvEngines(list, 16), 16);
    for (int32_t k = 0; k < n; ++k)
      if ((list[k]->m_slots[kSlot].type.load() & 0xFFFFFFu) == 31) return list[k];
    return nullptr;
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
};

// The clip frame the overlay took as the last flash, read under the lock
// its worker holds for a pass.
int32_t flashFrameOf(CWaveVector* e)
{
  AvSyncState* st = e->SyncState();
  if (!st) return -1;
  std::lock_guard<std::mutex> g(st->listLock);
  return st->flashFrame;
}

// Timecodes of the sync events in the log since it was cleared, oldest first.
std::vector<std::string> syncEventTimecodes()
{
  std::vector<std::string> out;
  for (int32_t back = 0;; ++back) {
    char text[KV_ERRLOG_TEXT_MAX + 1] = "";
    if (ErrLogGet(back, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text) != 0) break;
    const std::string t = text, head = "AVSync\tSync frame detected\t";
    if (t.rfind(head, 0) != 0) continue;
    const size_t tab = t.find('\t', head.size());
    out.insert(out.begin(), tab == std::string::npos ? std::string() : t.substr(tab + 1));
  }
  return out;
}

// The first sample of the clip's sound that is not silent, as ffmpeg
// decodes it (its channels, all alike, mixed into one); -1 when all are.
int64_t firstSound(const std::string& path)
{
  const std::string raw = path + ".s16";
  if (system(("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a:0 -f s16le -ac 1 '" + raw + "'").c_str()) != 0) return -1;
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return -1;
  int16_t v;
  int64_t i = 0, at = -1;
  while (fread(&v, 2, 1, f) == 1) {
    if (v > 100 || v < -100) {
      at = i;
      break;
    }
    ++i;
  }
  fclose(f);
  return at;
}

// ffmpeg's timecodes of the first `frames` frames of a clip at `rate` from
// the start timecode `start`: those its MPEG-2 encoder writes into each
// picture's group header, read back by ffprobe.
std::vector<std::string> ffmpegTimecodes(const std::string& dir, const char* rate, const char* start, int frames)
{
  std::vector<std::string> out;
  const std::string ref = dir + "/reference.m2v";
  if (system(("ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=64x48:r=" + std::string(rate) + " -frames:v " +
              std::to_string(frames) + " -c:v mpeg2video -g 1 -timecode '" + start + "' -f mpeg2video '" + ref + "'")
                 .c_str()) != 0)
    return out;
  std::string all =
      output("ffprobe -v error -select_streams v:0 -show_entries frame_tags=timecode -of csv=p=0 '" + ref + "'");
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
    at = end + 1;
  }
  return out;
}

std::string startTimecode(const std::string& path)
{
  std::string t = output("ffprobe -v error -show_entries format_tags=timecode -of default=nw=1:nk=1 '" + path + "'");
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// Played at 1x with its sound, a 1 kHz burst 120 ms after the flash is
// measured on each of the clip's four channels, within one audio block (a
// frame of sound), counted from the flash frame the overlay saw.
TEST_F(SyncPlay, BurstAfterTheFlashIsMeasuredOnEveryChannel)
{
  const int flash = 25, frames = 60, channels = 4, perFrame = kRate / 25;
  const std::string path = clip("flash.mxf", "25", 25.0, flash, frames, 120.0, channels, "00:00:00:00");
  const int64_t burst = firstSound(path);
  ASSERT_NEAR(double(burst), (flash / 25.0 + 0.120) * kRate, 48.0) << "ffmpeg put the burst elsewhere";
  open(path);
  showSyncOverlay();
  playToTheEnd(frames);
  CWaveVector* e = syncEngine();
  ASSERT_NE(e, nullptr);
  int32_t offsets[16], value = 0;
  ASSERT_EQ(e->SyncOffsets(offsets, &value), 0) << "no sync frame was detected";
  EXPECT_EQ(value, -1); // no latency reading asked for
  const int32_t seen = flashFrameOf(e);
  ASSERT_TRUE(seen == flash || seen == flash + 1) << seen;
  const double want = double(burst - int64_t(seen) * perFrame);
  for (int c = 0; c < channels; ++c) {
    EXPECT_NE(offsets[c], WV_SYNC_NONE) << "channel " << c;
    EXPECT_NEAR(offsets[c], want, perFrame) << "channel " << c;
  }
  for (int c = channels; c < 16; ++c) EXPECT_EQ(offsets[c], WV_SYNC_NONE) << "channel " << c;
  EXPECT_EQ(syncEventTimecodes().size(), 1u);
}

// The sync event of a flash carries the flash frame's timecode in the
// clip's own rate and drop flag, as ffmpeg counts it.
TEST_F(SyncPlay, EventTimecodesInTheClipsRate)
{
  const struct {
    const char *name, *rate;
    double fps;
    int flash;
    const char* start;
  } cases[] = {
      {"p25.mxf", "25", 25.0, 30, "10:00:00:00"},
      {"df2997.mxf", "30000/1001", 30000.0 / 1001, 14, "00:00:59;20"},
      {"ndf2997.mxf", "30000/1001", 30000.0 / 1001, 14, "00:00:59:20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = clip(c.name, c.rate, c.fps, c.flash, c.flash + 20, 120.0, 2, c.start);
    ASSERT_EQ(startTimecode(path), c.start);
    // ffmpeg's encoder (5.1) numbers its group headers from the start
    // timecode one frame on: frame k then carries start + k + 1.
    const std::vector<std::string> tcs = ffmpegTimecodes(m_dir, c.rate, c.start, c.flash + 20);
    ASSERT_GT(tcs.size(), size_t(c.flash + 2));
    const int ahead = tcs[0] == c.start ? 0 : 1;
    ErrLogSetMode(2, nullptr);
    open(path);
    showSyncOverlay();
    playToTheEnd(c.flash + 20);
    CWaveVector* e = syncEngine();
    ASSERT_NE(e, nullptr);
    const int32_t seen = flashFrameOf(e);
    ASSERT_TRUE(seen == c.flash || seen == c.flash + 1) << seen;
    const std::vector<std::string> events = syncEventTimecodes();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], tcs[size_t(seen - ahead)]);
    KVPreview_Close(m_engine);
    m_engine = nullptr;
  }
}

} // namespace
