// The engine's transport on the real display board with its memory
// renderer, as a user drives it through KVPreview_*: clips made by ffmpeg
// carry their frame number drawn in the picture, and what the display shows
// is read back through the thumbnail item and decoded.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../memoryboardtest.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "madeonce.h"
#include "numberedclip.h"
#include "toolrun.h"
#include "vclock.h"
#include "wavedev.h"

using lumrixtest::addFrames;
using lumrixtest::run;
using lumrixtest::Shown;
using lumrixtest::waitFor;
using lumrixtest::widen;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The file ffmpeg's `command` (its output name left off) makes, copied to
// `path` from the one made for all the test processes.
bool madeOnceCopy(const std::string& command, const std::string& path)
{
  const auto make = [&](const std::string& p) { return system((command + "'" + p + "'").c_str()) == 0; };
  const std::string made = lumrixtest::madeOnce(command, path.substr(path.rfind('.')), make);
  std::error_code ec;
  if (!made.empty() && std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing, ec))
    return true;
  return make(path);
}

// The picture: 10 columns of 32 pixels, bit i of the frame number in column
// i, white for 1 over its inverse (the lower half), so a picture that is not
// one of these decodes to nothing.
constexpr int kBits = 10, kW = 320, kH = 96;
constexpr int kThumbW = 40;

#if defined(__SANITIZE_THREAD__)
constexpr bool kRealTime = false;
#else
constexpr bool kRealTime = true;
#endif
// Under the address checker a 1080 long-GOP decode may fall below the clip's
// rate on a loaded machine: the rates are checked without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFullSpeed = false;
#else
constexpr bool kFullSpeed = kRealTime;
#endif

// Every change of the engine's position, with the engine's millisecond
// clock at which it was seen, from construction to stop().
struct PositionChange {
  int32_t position;
  uint32_t ms;
};

class PositionChanges {
public:
  explicit PositionChanges(KVPREVIEW engine)
      : m_thread([this, engine] {
          int32_t last = -2;
          while (m_watch.load()) {
            const int32_t p = KVPreview_CurPosition(engine, nullptr);
            if (p != last) {
              m_changes.push_back({p, vsyncGetCurMs()});
              m_count.store(m_changes.size());
              last = p;
            }
            std::this_thread::yield();
          }
        })
  {
  }
  ~PositionChanges() { stop(); }
  // The position before a play is the first change: a play started before
  // the watcher's thread ran would lose it.
  bool waitFirst() { return lumrixtest::waitFor([this] { return m_count.load() > 0; }); }
  std::vector<PositionChange> stop()
  {
    m_watch = false;
    if (m_thread.joinable()) m_thread.join();
    return m_changes;
  }

private:
  std::atomic<bool> m_watch{true};
  std::atomic<size_t> m_count{0};
  std::vector<PositionChange> m_changes;
  std::thread m_thread;
};

class Transport : public pe_env::MemoryBoardTest {
protected:
  Transport() : MemoryBoardTest("pe-transport") {}
  void TearDown() override
  {
    stopWatching();
    MemoryBoardTest::TearDown();
  }

  // A clip of `frames` frames at `rate` whose pictures carry their number.
  std::string numbered(const std::string& name, int frames, const std::string& rate = "25",
                       const std::string& codec = "-pix_fmt yuv420p", const std::string& moreInputs = "")
  {
    const std::string path = m_dir + "/" + name;
    // Made once for every case's process; each case works on a copy of its
    // own (one damages its clip).
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=black:size=" + std::to_string(kW) + "x" +
                            std::to_string(kH) + ":rate=" + rate + " " + moreInputs + " -frames:v " +
                            std::to_string(frames) +
                            " -vf \"format=yuv444p,geq=lum='" + lumrixtest::numberedLuma(32, kH / 2) +
                            "':cb=128:cr=128\" " + codec + " ";
    if (!madeOnceCopy(cmd, path)) ADD_FAILURE() << "ffmpeg failed: " << cmd << path;
    return path;
  }

  // Opens the clip and waits for its first frame on the display; a clip
  // made by numbered() shows its number.
  void openReady(const std::string& path, uint32_t mode = KVPREVIEW_MODE_NORMAL, bool numberedClip = true)
  {
    ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, (int32_t)mode, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
    ASSERT_NE(m_engine, nullptr);
    ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
    // The board keeps its pictures for a viewer once one asked: the first
    // frame is shown again for it.
    look();
    KVPreview_Seek(m_engine, 0);
    if (numberedClip) {
      expectDrawn(0);
    } else {
      ASSERT_TRUE(waitFor([&] { return look().frame == 0; })) << "the first frame is never shown";
    }
  }

  // Waits until the display shows frame n; its picture carries that number.
  void expectDrawn(int32_t n)
  {
    Shown s;
    ASSERT_TRUE(waitFor([&] {
      s = look();
      return s.frame == n;
    })) << "frame " << n << " is never shown (last " << s.frame << ")";
    EXPECT_EQ(s.drawn, n) << "the picture of frame " << n << " shows another number";
  }

  // What the display shows now. Two thumbnail heights in turn: a picture
  // asked in another size is never the cached one.
  Shown look() { return lumrixtest::lookShown(m_engine, m_turn, {kBits, kThumbW}); }

  // Follows the display's position in the background: each change.
  void startWatching()
  {
    {
      std::lock_guard<std::mutex> g(m_seenLock);
      m_seen.clear();
    }
    m_watch = true;
    m_watcher = std::thread([this] {
      int32_t last = -2;
      while (m_watch.load()) {
        const int32_t p = KVPreview_CurPosition(m_engine, nullptr);
        if (p != last) {
          std::lock_guard<std::mutex> g(m_seenLock);
          m_seen.push_back(p);
          last = p;
        }
        sleepMs(1);
      }
    });
  }
  void stopWatching()
  {
    m_watch = false;
    if (m_watcher.joinable()) m_watcher.join();
  }
  std::vector<int32_t> seen()
  {
    std::lock_guard<std::mutex> g(m_seenLock);
    return m_seen;
  }

  int m_turn = 0;
  std::atomic<bool> m_watch{false};
  std::thread m_watcher;
  std::mutex m_seenLock;
  std::vector<int32_t> m_seen;
};

// The transport with and without a sound board. Without a sound device the
// board plays to ALSA's null output, as lumrix has it: the display then
// takes its frame clock from the sound the board plays.
class TransportSound : public Transport, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override
  {
    WaveSetNoDeviceOutput(GetParam());
    Transport::SetUp();
  }
  void TearDown() override
  {
    Transport::TearDown();
    WaveSetNoDeviceOutput(false);
  }
};

INSTANTIATE_TEST_SUITE_P(SoundBoard, TransportSound, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "with" : "without"; });

std::string list(const std::vector<int32_t>& v)
{
  std::string t;
  for (int32_t x : v) t += " " + std::to_string(x);
  return t;
}

// "Go to N, play" plays from N, whatever the time between the two and
// wherever N lies; meanwhile the position is the old frame or N, never a
// frame of the old place played on.
TEST_F(Transport, PlayRightAfterASeekPlaysFromTheFrameSought)
{
  openReady(numbered("s.y4m", 100));
  struct Case {
    int32_t to;
    int delayMs;
  } cases[] = {{60, 0}, {7, 0}, {30, 3}, {80, 1}, {12, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seek to " + std::to_string(c.to) + ", play after " + std::to_string(c.delayMs) + " ms");
    const int32_t old = KVPreview_CurPosition(m_engine, nullptr);
    startWatching();
    KVPreview_Seek(m_engine, c.to);
    if (c.delayMs) sleepMs(c.delayMs);
    KVPreview_Play(m_engine);
    EXPECT_TRUE(waitFor([&] {
      std::vector<int32_t> v = seen();
      return !v.empty() && v.back() >= c.to + 5;
    })) << list(seen());
    KVPreview_Pause(m_engine);
    stopWatching();
    std::vector<int32_t> v = seen();
    size_t i = 0;
    while (i < v.size() && v[i] == old && old != c.to) ++i;
    ASSERT_LT(i, v.size()) << list(v);
    EXPECT_EQ(v[i], c.to) << "the old frame was " << old << ":" << list(v);
    for (size_t k = i + 1; k < v.size(); ++k) EXPECT_GT(v[k], v[k - 1]) << list(v);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
    expectDrawn(KVPreview_CurPosition(m_engine, nullptr));
  }
}

// What a real-time play showed, sampled by the position watcher: from
// `first` to `last` in order, nothing outside. Play drops a late frame and
// the watcher can miss one on a loaded machine, so only most frames must
// have been seen, not each.
void expectPlayedInOrder(const std::vector<int32_t>& v, int32_t first, int32_t last)
{
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.front(), first) << list(v);
  EXPECT_EQ(v.back(), last) << list(v);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_GT(v[i], v[i - 1]) << list(v);
  EXPECT_GE(v.size() * 2, size_t(last - first + 1)) << list(v);
}

std::vector<int32_t> range(int32_t from, int32_t to, int32_t step = 1)
{
  std::vector<int32_t> v;
  for (int32_t i = from; step > 0 ? i < to : i > to; i += step) v.push_back(i);
  return v;
}

void append(std::vector<int32_t>* v, const std::vector<int32_t>& more) { v->insert(v->end(), more.begin(), more.end()); }

// Palindrome play turns at both ends without dropping what the display
// still had to show: every frame once each way, the end frames once.
TEST_P(TransportSound, PalindromeShowsEveryFrameOnceEachWay)
{
  // At 5 frames a second each frame stays 200 ms on the display, so the
  // position watcher sees every one on a loaded machine under a sanitizer
  // too; three turns show both ends twice.
  openReady(numbered("p.y4m", 16, "5"), KVPREVIEW_MODE_PALINDROME);
  PositionChanges timed(m_engine);
  startWatching();
  KVPreview_Play(m_engine);
  std::vector<int32_t> want = range(0, 16);
  append(&want, range(14, -1, -1));
  append(&want, range(1, 16));
  append(&want, range(14, 7, -1));
  EXPECT_TRUE(waitFor([&] { return seen().size() >= want.size(); })) << list(seen());
  KVPreview_Pause(m_engine);
  stopWatching();
  const std::vector<PositionChange> changes = timed.stop();
  std::vector<int32_t> v = seen();
  if (v.size() > want.size()) v.resize(want.size());
  EXPECT_EQ(list(v), list(want));
  // Never faster than the clip's rate (a loaded machine may be slower):
  // from frame 1 to frame 15 of the first run, 14 frames of 200 ms.
  size_t one = 0;
  while (one < changes.size() && changes[one].position != 1) ++one;
  size_t last = one;
  while (last < changes.size() && changes[last].position != 15) ++last;
  ASSERT_LT(last, changes.size()) << list(v);
  EXPECT_GE(changes[last].ms - changes[one].ms, 14u * 200 * 8 / 10) << "frames 1 to 15 took "
                                                                    << changes[last].ms - changes[one].ms << " ms";
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
  expectDrawn(KVPreview_CurPosition(m_engine, nullptr));
}

// KVPreview_PlayAtSpeed answers 0 when play starts, in both directions.
TEST_F(Transport, PlayAtSpeedAnswersSuccessWhenPlayStarts)
{
  openReady(numbered("v.y4m", 100));
  KVPreview_Seek(m_engine, 50);
  expectDrawn(50);
  for (double speed : {2.0, -1.0, 0.5}) {
    const int32_t at = KVPreview_CurPosition(m_engine, nullptr);
    EXPECT_EQ(KVPreview_PlayAtSpeed(m_engine, speed), 0) << speed;
    EXPECT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) != at; })) << speed;
    EXPECT_EQ(KVPreview_CurState(m_engine), KVPREVIEW_STATE_PLAY) << speed;
  }
  KVPreview_Pause(m_engine);
}


// A pause that comes at once after play (before the output showed a frame
// of it) holds: the engine pauses, the position stays where it stopped and
// the display shows that frame.
TEST_F(Transport, PauseRightAfterPlayHolds)
{
  openReady(numbered("hold.y4m", 100));
  for (int32_t from : {0, 40}) {
    SCOPED_TRACE("play from " + std::to_string(from));
    KVPreview_Seek(m_engine, from);
    expectDrawn(from);
    KVPreview_Play(m_engine);
    KVPreview_Pause(m_engine);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
    // The output may still show the frame it had on its way.
    sleepMs(300);
    const int32_t at = KVPreview_CurPosition(m_engine, nullptr);
    EXPECT_LE(at, from + 12);
    sleepMs(700);
    EXPECT_EQ(KVPreview_CurState(m_engine), KVPREVIEW_STATE_PAUSE) << "play went on";
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), at) << "the position moved on after the pause";
    expectDrawn(at);
  }
}

// A file that grew before play reached its old end: play goes on into the
// new frames instead of ending where the file ended at open.
TEST_F(Transport, PlayGoesOnIntoTheFramesAFileGrewBy)
{
  const std::string full = numbered("full.y4m", 100);
  std::ifstream in(full, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t header = bytes.find("FRAME");
  const size_t frame = 6 + kW * kH * 3 / 2;
  ASSERT_EQ(bytes.size(), header + 100 * frame);
  const std::string path = m_dir + "/grow.y4m";
  std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)(header + 50 * frame));
  openReady(path);
  EXPECT_EQ(KVPreview_Duration(m_engine), 50);
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(bytes.data() + header + 50 * frame, (std::streamsize)(50 * frame));
  startWatching();
  // At half speed each frame stays 80 ms on the display, so the position
  // watcher sees every one on a loaded machine too.
  KVPreview_PlayAtSpeed(m_engine, 0.5);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
  // The last picture may come up just after the pause (on a loaded
  // machine, seconds after it).
  waitFor([&] {
    const std::vector<int32_t> w = seen();
    return !w.empty() && w.back() == 99;
  });
  stopWatching();
  const std::vector<int32_t> v = seen();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back(), 99) << list(v);
  expectPlayedInOrder(v, 0, 99);
  EXPECT_EQ(KVPreview_Duration(m_engine), 100);
  expectDrawn(99);
}

// RAM play of a source longer than the frame memory holds: once the memory
// is full, play goes on over the frames held (in loop mode round them)
// instead of standing still in the playing state.
TEST_F(Transport, RamPlayAtTheMemoryCeilingGoesOnOverTheFramesHeld)
{
  uint32_t mb = 2;
  kvCFGValueDword(KV_CFG_SHARED, "KVPreviewEngine", "MaxFrameMemoryMB", &mb, 1);
  openReady(numbered("ram.y4m", 100), KVPREVIEW_MODE_LOOP | KVPREVIEW_MODE_RAM);
  startWatching();
  KVPreview_Play(m_engine);
  // Two rounds over what is held.
  auto wraps = [&] {
    const std::vector<int32_t> v = seen();
    int n = 0;
    for (size_t i = 1; i < v.size(); ++i) n += v[i] < v[i - 1];
    return n;
  };
  EXPECT_TRUE(waitFor([&] { return wraps() >= 2; })) << list(seen());
  EXPECT_EQ(KVPreview_CurState(m_engine), KVPREVIEW_STATE_PLAY);
  int32_t held = -1;
  KVPreview_SourceMetaDataDWORD(m_engine, -26, &held);
  EXPECT_GT(held, 3);
  EXPECT_LT(held, 100);
  KVPreview_Pause(m_engine);
  stopWatching();
  const std::vector<int32_t> v = seen();
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] > v[i - 1]) {
      EXPECT_EQ(v[i], v[i - 1] + 1) << list(v);
    }
  }
  for (int32_t f : v) EXPECT_LT(f, held) << list(v);

  // Without loop, play ends on the last frame held and starts again from
  // the first.
  KVPreview_SetPlayMode(m_engine, KVPREVIEW_MODE_NORMAL | KVPREVIEW_MODE_RAM);
  KVPreview_Seek(m_engine, 0);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) == 0; }));
  for (int round = 0; round < 2; ++round) {
    startWatching();
    KVPreview_Play(m_engine);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
    EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; })) << round;
    stopWatching();
    const std::vector<int32_t> w = seen();
    ASSERT_GT(w.size(), 3u) << round;
    // From where it stood (the first frame, or the last held) to the first.
    const size_t first = w[0] == 0 ? 0 : 1;
    EXPECT_EQ(w[first], 0) << round << ":" << list(w);
    EXPECT_EQ(w[first + 1], 1) << round << ":" << list(w);
    EXPECT_GT(w.back(), 3) << round << ":" << list(w);
    EXPECT_LT(w.back(), 100) << round << ":" << list(w);
  }
  mb = 0;
  kvCFGValueDword(KV_CFG_SHARED, "KVPreviewEngine", "MaxFrameMemoryMB", &mb, 1);
}


// The source's own timecode of the frame shown (ffprobe's start plus the
// frame): CurTC at every selector, its text forms, and the frame record of
// the picture on the display.
TEST_F(Transport, TimecodeIsTheFilesTimecodeOfTheFrameShown)
{
  for (const char* start : {"10:00:00:00", "01:02:03:04"}) {
    SCOPED_TRACE(start);
    const std::string path = m_dir + "/tc.mxf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -c:v mpeg2video "
                      "-timecode " + std::string(start) + " '" + path + "'").c_str()),
              0);
    const std::string probed = run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + path + "'");
    ASSERT_EQ(probed, start);
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    openReady(path, KVPREVIEW_MODE_NORMAL, false);
    for (int32_t frame : {5, 17}) {
      KVPreview_Seek(m_engine, frame);
      ASSERT_TRUE(waitFor([&] { return look().frame == frame; })) << frame;
      const std::string want = addFrames(probed, frame, 25);
      char text[64] = "";
      for (int32_t selector : {0, 1, 2}) {
        text[0] = 0;
        const int32_t tc = KVPreview_CurTC(m_engine, selector, text);
        EXPECT_EQ(std::string(text), want) << "selector " << selector;
        EXPECT_NE(tc, frame) << "selector " << selector;
      }
      // The frame counter stays the position.
      EXPECT_EQ(KVPreview_CurTC(m_engine, 4, nullptr), frame);
      KVPreview_CurTC(m_engine, 8, text);
      char ms[8];
      snprintf(ms, sizeof ms, ".%03d", atoi(want.c_str() + 9) * 40);
      EXPECT_EQ(std::string(text), want.substr(0, 8) + ms);
      // The picture's own record carries it too.
      const Shown s = look();
      EXPECT_EQ(s.tc1, (uint32_t)KVPreview_CurTC(m_engine, 1, nullptr));
    }
  }
}


// The timecode answers the frame on the display at every selector: right
// after open (the first frame, before anything was shown) and after paused
// seeks one after another, not the frame shown before the last seek.
TEST_F(Transport, TimecodeFollowsPausedSeeksAndStartsAtTheFirstFrame)
{
  const std::string path = m_dir + "/tcseek.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 60 -c:v mpeg2video "
                    "-timecode 10:00:00:00 '" + path + "'").c_str()),
            0);
  const std::string probed = run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + path + "'");
  ASSERT_EQ(probed, "10:00:00:00");
  ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
  ASSERT_NE(m_engine, nullptr);
  auto expectTc = [&](const std::string& want) {
    char text[64];
    for (int32_t selector : {0, 1, 2, 8}) {
      text[0] = 0;
      KVPreview_CurTC(m_engine, selector, text);
      if (selector == 8) {
        char ms[8];
        snprintf(ms, sizeof ms, ".%03d", atoi(want.c_str() + 9) * 40);
        EXPECT_EQ(std::string(text), want.substr(0, 8) + ms) << "selector 8";
      } else {
        EXPECT_EQ(std::string(text), want) << "selector " << selector;
      }
    }
  };
  {
    SCOPED_TRACE("right after open");
    expectTc(probed);
    EXPECT_EQ(KVPreview_CurTC(m_engine, 4, nullptr), 0);
  }
  look();
  for (int32_t frame : {24, 50, 0, 50}) {
    SCOPED_TRACE("after a seek to " + std::to_string(frame));
    KVPreview_Seek(m_engine, frame);
    // The position is the frame sought at once, and so is its timecode.
    ASSERT_EQ(KVPreview_CurPosition(m_engine, nullptr), frame);
    expectTc(addFrames(probed, frame, 25));
    ASSERT_TRUE(waitFor([&] { return look().frame == frame; })) << frame;
    expectTc(addFrames(probed, frame, 25));
    EXPECT_EQ(KVPreview_CurTC(m_engine, 4, nullptr), frame);
  }
}

// Played to its end at a high rate, a clip ends on its last frame: the
// display shows it and the position reported it, and the frames before it
// were reported in order.
TEST_F(Transport, HighRatePlayEndsOnTheLastFrame)
{
  const char* const sound = "-f lavfi -i sine=r=48000 -shortest";
  const char* const h264 = "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 0 -c:a pcm_s16le";
  // Long-GOP MPEG-2 MXF longer than the decoder's look-ahead (64 frames),
  // with sound. Without B-pictures: ffmpeg's MXF muxer ends such a file
  // two frames early, and would keep the last anchor without the
  // B-pictures shown before it.
  const char* const mpeg2 = "-pix_fmt yuv420p -c:v mpeg2video -g 12 -bf 0 -c:a pcm_s16le";
  const struct {
    const char* name;
    const char* rate;
    const char* codec;
    const char* inputs;
    int32_t frames;
  } cases[] = {
      {"end50.y4m", "50", "-pix_fmt yuv420p", "", 40},
      {"end5994.y4m", "60000/1001", "-pix_fmt yuv420p", "", 40},
      {"end50.mov", "50", h264, sound, 40},
      {"end5994.mov", "60000/1001", h264, sound, 40},
      {"end50.mxf", "50", mpeg2, sound, 100},
      {"end5994.mxf", "60000/1001", mpeg2, sound, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    const std::string path = numbered(c.name, c.frames, c.rate, c.codec, c.inputs);
    // The clip's length as ffprobe counts it (ffmpeg's MXF muxer ends a
    // long GOP with sound a frame or three early).
    const int32_t frames = atoi(run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                    "stream=nb_read_packets -of csv=p=0 '" + path + "'").c_str());
    ASSERT_GT(frames, c.frames - 4);
    openReady(path);
    ASSERT_EQ(KVPreview_Duration(m_engine), frames);
    startWatching();
    KVPreview_Play(m_engine);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
    EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
    waitFor([&] {
      const std::vector<int32_t> w = seen();
      return !w.empty() && w.back() == frames - 1;
    }, std::chrono::seconds(5));
    stopWatching();
    const std::vector<int32_t> v = seen();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back(), frames - 1) << list(v);
    expectPlayedInOrder(v, 0, frames - 1);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), frames - 1);
    expectDrawn(frames - 1);
  }
}

// Fast play keeps its speed: the positions it reports advance by the speed
// times the clip's rate on the engine's own millisecond clock. The moments
// the position changes are taken to the millisecond, so a measure over a few
// seconds of play resolves a fraction of a percent.
TEST_F(Transport, FastPlayHoldsItsSpeed)
{
  const std::string mxf = m_dir + "/fast.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=r=48000 "
                    "-frames:v 300 -c:v mpeg2video -q:v 4 -c:a pcm_s16le -shortest '" + mxf + "'").c_str()),
            0);
  const struct {
    std::string path;
    bool numberedClip;
  } clips[] = {
      {numbered("fast.y4m", 300), true},
      {numbered("fast.mov", 300, "25", "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a pcm_s16le",
                "-f lavfi -i sine=r=48000 -shortest"),
       true},
      {mxf, false},
  };
  const double speed = 4.0;
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.path);
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    openReady(clip.path, KVPREVIEW_MODE_NORMAL, clip.numberedClip);
    PositionChanges watch(m_engine);
    ASSERT_EQ(KVPreview_PlayAtSpeed(m_engine, speed), 0);
    const bool ended = waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) >= 270; });
    const std::vector<PositionChange> changes = watch.stop();
    KVPreview_Pause(m_engine);
    ASSERT_TRUE(ended);
    // From the first change past the start-up to the last one.
    size_t a = 0;
    while (a < changes.size() && changes[a].position < 30) ++a;
    ASSERT_LT(a + 10, changes.size());
    const PositionChange& from = changes[a];
    const PositionChange& to = changes.back();
    const double framesPerSecond = (to.position - from.position) * 1000.0 / (double)(to.ms - from.ms);
    EXPECT_NEAR(framesPerSecond / 25.0, speed, speed * 0.01)
        << (to.position - from.position) << " frames in " << (to.ms - from.ms) << " ms";
  }
}

// Reverse play from a frame sought starts at that frame and goes back one
// frame at a time, on an intra-frame clip and on a DNxHD MXF.
TEST_F(Transport, ReversePlayStartsFromTheFrameSought)
{
  const std::string dnx = m_dir + "/rev.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i color=c=black:size=320x128:rate=25 -frames:v 200 "
                    "-vf \"format=yuv444p,geq=lum='" + lumrixtest::numberedLuma(32, 64) +
                    "':cb=128:cr=128\" -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p '" + dnx + "'")
                       .c_str()),
            0);
  for (const std::string& path : {numbered("rev.y4m", 200), dnx}) {
    SCOPED_TRACE(path);
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    openReady(path);
    for (int32_t from : {120, 60}) {
      SCOPED_TRACE("from " + std::to_string(from));
      KVPreview_Seek(m_engine, from);
      expectDrawn(from);
      startWatching();
      ASSERT_EQ(KVPreview_PlayAtSpeed(m_engine, -1.0), 0);
      // Each picture shown on the way carries its own number.
      int looked = 0;
      EXPECT_TRUE(waitFor([&] {
        const Shown s = look();
        if (s.frame >= 0 && s.frame < from) {
          ++looked;
          EXPECT_EQ(s.drawn, s.frame);
        }
        const std::vector<int32_t> v = seen();
        return !v.empty() && v.back() <= from - 20;
      })) << list(seen());
      EXPECT_GT(looked, 0);
      KVPreview_Pause(m_engine);
      stopWatching();
      const std::vector<int32_t> v = seen();
      ASSERT_GE(v.size(), 2u);
      EXPECT_EQ(v[0], from) << list(v);
      EXPECT_EQ(v[1], from - 1) << list(v);
      for (size_t k = 1; k < v.size(); ++k) EXPECT_LT(v[k], v[k - 1]) << list(v);
      ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
      expectDrawn(KVPreview_CurPosition(m_engine, nullptr));
    }
  }
}

// Reverse play of 1080 long-GOP MPEG-2 and DNxHD MXF keeps the clip's
// rate, as forward play on the same clip does: the output shows the frames
// one by one in order, none sooner than its time, and a frame ready in time
// one frame period after the one before (the low tenth of the gaps between
// position changes, on the engine's millisecond clock). How many frames a
// second a loaded machine decodes backwards (each GOP from its I picture)
// is the machine's, not the play's: the average rate is not judged for
// reverse play.
TEST_P(TransportSound, ReversePlayOfHdMxfKeepsTheClipsRate)
{
  const struct {
    const char* name;
    const char* codec;
  } cases[] = {
      {"gop.mxf", "-c:v mpeg2video -q:v 4 -g 12 -bf 2"},
      {"dnx.mxf", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir + "/" + c.name;
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 150 " +
                             std::string(c.codec) + " ";
    ASSERT_TRUE(madeOnceCopy(make, path));
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    openReady(path, KVPREVIEW_MODE_NORMAL, false);
    double rate[2] = {0, 0}, pace[2] = {0, 0};
    // The position is followed by polling it: on a loaded machine the
    // watcher was seen kept from the processor for 30 ms and more, and it
    // missed a frame shown for 40 ms. Where the rates are not judged (under
    // a checker) half speed shows each frame twice as long, over half the
    // frames: the same time.
    const double rateShare = kFullSpeed ? 1.0 : 0.5;
    const int32_t distance = kFullSpeed ? 80 : 40;
    for (int back = 0; back < 2; ++back) {
      const double speed = (back ? -1.0 : 1.0) * rateShare;
      SCOPED_TRACE(speed);
      const int32_t from = back ? 120 : 20;
      KVPreview_Seek(m_engine, from);
      ASSERT_TRUE(waitFor([&] { return look().frame == from; }));
      PositionChanges watch(m_engine);
      ASSERT_TRUE(watch.waitFirst());
      ASSERT_EQ(KVPreview_PlayAtSpeed(m_engine, speed), 0);
      const bool moved = waitFor([&] {
        const int32_t p = KVPreview_CurPosition(m_engine, nullptr);
        return back ? p <= from - distance : p >= from + distance;
      });
      const std::vector<PositionChange> changes = watch.stop();
      KVPreview_Pause(m_engine);
      ASSERT_TRUE(moved);
      ASSERT_GT(changes.size(), kRealTime ? 20u : 2u);
      // Reverse play starts at the frame sought.
      if (back) {
        EXPECT_EQ(changes[0].position, from);
        EXPECT_EQ(changes[1].position, from - 1);
      }
      // In order, one way; the gaps from the second frame on (the first
      // waits for the first read), per frame moved.
      std::vector<double> gaps;
      for (size_t k = 2; k < changes.size(); ++k) {
        const int32_t moved = back ? changes[k - 1].position - changes[k].position
                                   : changes[k].position - changes[k - 1].position;
        EXPECT_GT(moved, 0) << "frame " << changes[k].position << " after " << changes[k - 1].position;
        if (moved > 0) gaps.push_back((double)(changes[k].ms - changes[k - 1].ms) / moved);
      }
      ASSERT_FALSE(gaps.empty());
      std::sort(gaps.begin(), gaps.end());
      pace[back] = gaps[gaps.size() / 10];
      const PositionChange& a = changes[1];
      const PositionChange& b = changes.back();
      rate[back] = std::abs(b.position - a.position) * 1000.0 / (double)(b.ms - a.ms);
    }
    // Under the checkers' instrumentation on a loaded machine no play holds
    // its rate (reverse long-GOP play decodes each GOP from its I picture,
    // the dearer road there): the release build checks the rates, they the
    // order of the frames.
    if (kFullSpeed) {
      EXPECT_NEAR(rate[0], 25.0, 2.5);
      // 40 ms a frame at 25 frames a second, both ways; never faster.
      for (int back = 0; back < 2; ++back) EXPECT_NEAR(pace[back], 40.0, 10.0) << (back ? "reverse" : "forward");
      EXPECT_LE(rate[1], 25.0 * 1.05) << "reverse faster than the clip";
    }
  }
}

// A y4m file damaged at frame 60: play shows every frame before the damage
// and ends there, and the length becomes what the file holds.
TEST_F(Transport, PlayOfADamagedFileEndsAtTheDamage)
{
  const std::string path = numbered("bad.y4m", 100);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t header = bytes.find("FRAME");
  const size_t frame = 6 + kW * kH * 3 / 2;
  ASSERT_EQ(bytes.size(), header + 100 * frame);
  f.seekp((std::streamoff)(header + 60 * frame));
  f.write("XXXXX", 5);
  f.close();
  openReady(path);
  startWatching();
  KVPreview_Play(m_engine);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
  // The last frame before the damage may reach the screen just after the
  // pause (the play thread shows what it had queued).
  waitFor([&] {
    std::vector<int32_t> v = seen();
    return !v.empty() && v.back() == 59;
  }, std::chrono::seconds(5));
  stopWatching();
  expectPlayedInOrder(seen(), 0, 59);
  EXPECT_EQ(KVPreview_Duration(m_engine), 60);
  expectDrawn(59);
}

// Marks given as items 11 (in) and 13 (out) are what those items answer;
// with none given the in point is 0 and the out point the length.
TEST_F(Transport, InAndOutItemsAnswerTheMarksSet)
{
  openReady(numbered("marks.y4m", 100));
  auto item = [&](int command, int32_t number, int32_t value) {
    MEDIACMD c;
    initMediaCmd(&c, command);
    c.item = number;
    c.value = value;
    KVPreview_SetMode(m_engine, &c);
    return c.value;
  };
  EXPECT_EQ(item(MCMD_GET_ITEM, 11, 0), 0);
  EXPECT_EQ(item(MCMD_GET_ITEM, 13, 0), 100);
  const struct {
    int32_t in, out;
  } cases[] = {{17, 40}, {0, 99}, {55, 56}};
  for (const auto& c : cases) {
    item(MCMD_SET_ITEM, 11, c.in);
    item(MCMD_SET_ITEM, 13, c.out);
    EXPECT_EQ(item(MCMD_GET_ITEM, 11, 0), c.in);
    EXPECT_EQ(item(MCMD_GET_ITEM, 13, 0), c.out);
    EXPECT_EQ(KVPreview_GetIn(m_engine), c.in);
    EXPECT_EQ(KVPreview_GetOut(m_engine), c.out);
  }
  // The neighbouring items keep their fixed answers.
  EXPECT_EQ(item(MCMD_GET_ITEM, 9, 5), 0);
  EXPECT_EQ(item(MCMD_GET_ITEM, 10, 5), 100);
  // A new source starts without marks.
  KVPreview_Close(m_engine);
  m_engine = nullptr;
  openReady(numbered("marks2.y4m", 50));
  EXPECT_EQ(item(MCMD_GET_ITEM, 11, 0), 0);
  EXPECT_EQ(item(MCMD_GET_ITEM, 13, 0), 50);
}

// The frame counter's text (selector 4) is the timecode of the frame shown
// at the clip's rate, as ffmpeg's timecode of that frame number reads.
TEST_F(Transport, FrameCounterTextIsThePositionsTimecode)
{
  openReady(numbered("count.y4m", 300));
  for (int32_t frame : {255, 17, 0, 299}) {
    KVPreview_Seek(m_engine, frame);
    expectDrawn(frame);
    char text[64] = "";
    EXPECT_EQ(KVPreview_CurTC(m_engine, 4, text), frame);
    char want[32];
    snprintf(want, sizeof want, "00:00:%02d:%02d", frame / 25, frame % 25);
    EXPECT_EQ(std::string(text), want) << frame;
  }
}

// Stop shows the first frame and reports the stopped state until the next
// transport command.
TEST_F(Transport, StopReportsStoppedUntilTheNextCommand)
{
  openReady(numbered("stop.y4m", 100));
  KVPreview_Play(m_engine);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
  KVPreview_Stop(m_engine);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_STOP; }));
  expectDrawn(0);
  EXPECT_EQ(KVPreview_CurState(m_engine), KVPREVIEW_STATE_STOP);
  // Stopped by a stop block too.
  KVPreview_Seek(m_engine, 10);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
  expectDrawn(10);
  MEDIACMD stop;
  initMediaCmd(&stop, MCMD_STOP);
  KVPreview_SetMode(m_engine, &stop);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_STOP; }));
  // A play leaves the stopped state.
  KVPreview_Play(m_engine);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
  KVPreview_Pause(m_engine);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
}

} // namespace
