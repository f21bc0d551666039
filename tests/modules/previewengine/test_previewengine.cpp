// The preview engine against real files made by ffmpeg and the recording
// output: the frames the output receives for each transport operation, the
// queries, the open failures and the engine's command items.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "engineenv.h"
#include "kvaudio.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "recordingoutput.h"
#include "xjqutil.h"
#include "testfake.h"
#include "wavedev.h"

namespace {

using pe_recording::recorder;

std::wstring widen(const std::string& s)
{
  std::wstring w((size_t)kvStr_UTF8_to_wide(s.c_str(), -1, nullptr, 0) + 1, L'\0');
  kvStr_UTF8_to_wide(s.c_str(), -1, &w[0], (uint32_t)w.size());
  w.pop_back();
  return w;
}

// Polls until the condition holds; false after a generous limit (a hang).
bool waitFor(const std::function<bool()>& cond, int seconds = 20)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

std::vector<int32_t> range(int32_t from, int32_t to, int32_t step = 1)
{
  std::vector<int32_t> v;
  for (int32_t i = from; step > 0 ? i < to : i > to; i += step) v.push_back(i);
  return v;
}

class PreviewEngine : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = pe_env::freshConfig("pe-test");
    ASSERT_FALSE(m_dir.empty());
    pe_recording::useFreshRecordingOutput();
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    if (!pe_env::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
  }

  // A 64 x 48 clip of `frames` frames at `rate` frames a second.
  std::string makeClip(const std::string& name, int frames, const std::string& rate = "25", bool interlaced = false)
  {
    std::string path = m_dir + "/" + name;
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=" + rate + " -frames:v " +
                      std::to_string(frames) + " -pix_fmt yuv420p " +
                      (interlaced ? "-vf setfield=tff -flags +ildct+ilme " : "") + "'" + path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return path;
  }

  // A clip of any size and pixel format (y4m or another container).
  std::string makeSized(const std::string& name, int frames, int w, int h, const std::string& rate = "25")
  {
    std::string path = m_dir + "/" + name;
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                      ":rate=" + rate + " -frames:v " + std::to_string(frames) + " -pix_fmt yuv422p '" + path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return path;
  }

  int32_t open(const std::string& path, uint32_t mode = KVPREVIEW_MODE_NORMAL, uint32_t flags = KVPREVIEW_OPEN_DEFAULT)
  {
    int32_t r = KVPreview_Open(widen(path).c_str(), nullptr, (int32_t)mode, flags, &m_engine);
    return r;
  }

  // Opens, waits for the still of frame 0, forgets what was received.
  void openReady(const std::string& path, uint32_t mode = KVPREVIEW_MODE_NORMAL, uint32_t flags = KVPREVIEW_OPEN_DEFAULT)
  {
    ASSERT_EQ(open(path, mode, flags), 0);
    ASSERT_NE(m_engine, nullptr);
    ASSERT_TRUE(waitFor([] { return !recorder().stills().empty(); })) << diagnosis();
    recorder().clear();
  }

  std::string diagnosis()
  {
    int32_t d = 0, l = 0, shown = 0, cur = 0;
    KVPreview_SourceMetaDataDWORD(m_engine, -27, &d);
    KVPreview_SourceMetaDataDWORD(m_engine, -26, &l);
    KVPreview_SourceMetaDataDWORD(m_engine, -20, &shown);
    KVPreview_SourceMetaDataDWORD(m_engine, -21, &cur);
    std::string t = "display list " + std::to_string(d) + ", loaded " + std::to_string(l) + ", last shown " +
                    std::to_string(shown) + ", output frame " + std::to_string(cur) + ", state " +
                    std::to_string(KVPreview_CurState(m_engine)) + ", received";
    for (const auto& r : recorder().all()) t += " " + std::to_string(r.frame) + (r.played ? "" : "s");
    t += ", commands";
    std::lock_guard<std::mutex> g(recorder().m);
    for (int32_t c : recorder().commands) t += " " + std::to_string(c);
    return t;
  }

  bool playedAtLeast(size_t n)
  {
    return waitFor([&] { return recorder().played().size() >= n; });
  }

  // Waits until the output was paused at the end of play.
  bool endedPlay(int seconds = 20)
  {
    return waitFor(
        [&] {
          std::lock_guard<std::mutex> g(recorder().m);
          return recorder().state == KVPREVIEW_STATE_PAUSE && !recorder().commands.empty() &&
                 recorder().commands.back() == MCMD_PAUSE;
        },
        seconds);
  }

  // The still the output shows once it is `want` (or what it shows when it
  // never becomes that).
  int32_t stillOf(int32_t want)
  {
    waitFor([&] {
      std::vector<int32_t> s = recorder().stills();
      return !s.empty() && s.back() == want;
    });
    std::vector<int32_t> s = recorder().stills();
    return s.empty() ? -1 : s.back();
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
};

TEST_F(PreviewEngine, PlaysEveryFrameOnceInOrderAndPausesAtTheEnd)
{
  openReady(makeClip("a.y4m", 100));
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(0, 100));
  EXPECT_EQ(KVPreview_CurState(m_engine), KVPREVIEW_STATE_PAUSE);
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 99);
  // Played again from the end, it starts over.
  recorder().clear();
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(0, 100));
}

// The end of play on an output that holds the played frames (a card's ring)
// and shows them one per tick of its own clock.
struct EndCase {
  const char* name;
  bool clocked; // the output reports its frames' times
  bool ticks;   // its clock moves on after standing still
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PreviewEngineEnd : public PreviewEngine, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PreviewEngineEnd, TheLastFrameIsPlayedUnlessTheOutputIsDead)
{
  const EndCase& c = GetParam();
  openReady(makeClip("a.y4m", 20));
  {
    std::lock_guard<std::mutex> g(recorder().m);
    recorder().holdFrames = true;
    recorder().clocked = c.clocked;
    recorder().clockMs = 1000;
  }
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(playedAtLeast(20)) << diagnosis();
  if (c.ticks) {
    // A starved clock: no tick for longer than four frames and half a
    // second, then the card plays out what it holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    while (recorder().heldNow()) recorder().tick();
  }
  // A dead output still gets its pause, after a few seconds at most.
  ASSERT_TRUE(endedPlay(30)) << diagnosis();
  EXPECT_EQ(recorder().played(), range(0, 20));
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 19);
  if (c.ticks) {
    EXPECT_EQ(recorder().shownNow(), range(0, 20));
    EXPECT_TRUE(recorder().droppedNow().empty());
    EXPECT_TRUE(recorder().stills().empty()) << diagnosis();
    EXPECT_EQ(recorder().commandsNow(), (std::vector<int32_t>{MCMD_PLAY, MCMD_PAUSE}));
  } else {
    // The pause dropped the frames on the card: the last is shown as a still.
    EXPECT_TRUE(recorder().shownNow().empty());
    EXPECT_EQ(recorder().droppedNow(), range(0, 20));
    EXPECT_EQ(stillOf(19), 19) << diagnosis();
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, PreviewEngineEnd,
                         ::testing::Values(EndCase{"ClockStallsThenRuns", true, true},
                                           EndCase{"ClockNeverMoves", true, false},
                                           EndCase{"NoClock", false, false}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

struct SpeedCase {
  double speed;
  int32_t step;
  int32_t repeats;
};

class PreviewEngineSpeed : public PreviewEngine, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(PreviewEngineSpeed, LoadsEachFrameOnceWithItsRepeatCount)
{
  const SpeedCase c = GetParam();
  openReady(makeClip("s.y4m", 100));
  ASSERT_EQ(KVPreview_PlayAtSpeed(m_engine, c.speed), 0);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(0, 100, c.step));
  for (const auto& r : recorder().all())
    if (r.played) {
      EXPECT_EQ(r.repeats, c.repeats) << "frame " << r.frame;
    }
  EXPECT_DOUBLE_EQ(KVPreview_CurSpeed(m_engine), c.speed);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PreviewEngineSpeed,
                         ::testing::Values(SpeedCase{0.25, 1, 4}, SpeedCase{0.5, 1, 2}, SpeedCase{2.0, 2, 1},
                                           SpeedCase{4.0, 4, 1}));

TEST_F(PreviewEngine, ReversePlayRunsBackToTheFirstFrameAndPauses)
{
  openReady(makeClip("r.y4m", 100));
  KVPreview_Seek(m_engine, 50);
  ASSERT_EQ(stillOf(50), 50);
  recorder().clear();
  KVPreview_PlayAtSpeed(m_engine, -1.0);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(50, -1, -1));
}

TEST_F(PreviewEngine, LoopModeStartsAgainAtTheFirstFrame)
{
  openReady(makeClip("l.y4m", 100), KVPREVIEW_MODE_LOOP);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(playedAtLeast(250));
  KVPreview_Pause(m_engine);
  std::vector<int32_t> p = recorder().played();
  p.resize(250);
  std::vector<int32_t> want;
  for (int i = 0; i < 250; ++i) want.push_back(i % 100);
  EXPECT_EQ(p, want);
}

TEST_F(PreviewEngine, PalindromeModeTurnsAtBothEndsWithoutRepeatingTheEndFrames)
{
  openReady(makeClip("p.y4m", 100), KVPREVIEW_MODE_PALINDROME);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(playedAtLeast(260));
  KVPreview_Pause(m_engine);
  std::vector<int32_t> p = recorder().played();
  p.resize(260);
  std::vector<int32_t> want = range(0, 100);
  for (int32_t f : range(98, -1, -1)) want.push_back(f);
  for (int32_t f : range(1, 100)) want.push_back(f);
  want.resize(260);
  EXPECT_EQ(p, want);
}

TEST_F(PreviewEngine, RangePlayStopsBeforeItsOutPointAndLoopsWithinIt)
{
  openReady(makeClip("g.y4m", 100));
  KVPreview_PlayFromTo(m_engine, 10, 50, 0, 1.0);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(10, 50));

  KVPreview_SetPlayMode(m_engine, KVPREVIEW_MODE_LOOP);
  recorder().clear();
  KVPreview_PlayFromTo(m_engine, 10, 50, 0, 1.0);
  ASSERT_TRUE(playedAtLeast(100));
  KVPreview_Pause(m_engine);
  std::vector<int32_t> p = recorder().played();
  p.resize(100);
  std::vector<int32_t> want;
  for (int i = 0; i < 100; ++i) want.push_back(10 + i % 40);
  EXPECT_EQ(p, want);
}

// With and without a sound board: without a sound device the board plays to
// ALSA's null output, as lumrix has it, and the sound it plays paces play.
class PreviewEngineSound : public PreviewEngine, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override
  {
    WaveSetNoDeviceOutput(GetParam());
    PreviewEngine::SetUp();
  }
  void TearDown() override
  {
    PreviewEngine::TearDown();
    WaveSetNoDeviceOutput(false);
  }
};

INSTANTIATE_TEST_SUITE_P(SoundBoard, PreviewEngineSound, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "with" : "without"; });

TEST_P(PreviewEngineSound, PauseHoldsThePictureAndPlayGoesOnFromIt)
{
  // The recording output takes frames as fast as they come: a long clip
  // keeps loop play from wrapping before the pause arrives. A sound board
  // plays at the clip's rate, so the sound it is given paces play: 10 s of
  // clip wrap no sooner than 10 s.
  const int32_t frames = GetParam() ? 250 : 2000;
  openReady(makeClip("h.y4m", frames), KVPREVIEW_MODE_LOOP);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(playedAtLeast(30));
  KVPreview_Pause(m_engine);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE; }));
  const size_t before = recorder().played().size();
  const int32_t at = KVPreview_CurPosition(m_engine, nullptr);
  EXPECT_EQ(at, recorder().played().back());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder().played().size(), before);
  // A second pause sends nothing.
  const size_t commands = recorder().commands.size();
  KVPreview_Pause(m_engine);
  EXPECT_EQ(recorder().commands.size(), commands);

  KVPreview_SetPlayMode(m_engine, KVPREVIEW_MODE_NORMAL);
  recorder().clear();
  KVPreview_Play(m_engine);
  ASSERT_TRUE(endedPlay(120)) << diagnosis();
  EXPECT_EQ(recorder().played(), range(at, frames));
}

// An output that under-ran reads paused for a while as it plays on: the
// engine's load thread takes that state in, and a pause asked then must
// still reach the output. The order is forced: play held by a full queue,
// the paused state read by the load thread (two state questions after it
// was set: the second comes a round after the first was taken in), then the
// pause.
TEST_F(PreviewEngine, PauseReachesAnOutputThatReadsPausedWhilePlaying)
{
  openReady(makeClip("under.y4m", 100));
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(playedAtLeast(20)) << diagnosis();
  uint32_t asks = 0;
  {
    std::lock_guard<std::mutex> g(recorder().m);
    recorder().queueFull = true;
    recorder().reported = KVPREVIEW_STATE_PAUSE;
    asks = recorder().statusAsks;
  }
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(recorder().m);
    return recorder().statusAsks >= asks + 2;
  }));
  size_t commands = 0;
  {
    std::lock_guard<std::mutex> g(recorder().m);
    ASSERT_EQ(recorder().state, KVPREVIEW_STATE_PLAY);
    commands = recorder().commands.size();
  }
  KVPreview_Pause(m_engine);
  {
    std::lock_guard<std::mutex> g(recorder().m);
    EXPECT_EQ(recorder().state, KVPREVIEW_STATE_PAUSE) << "the pause never reached the output";
    ASSERT_GT(recorder().commands.size(), commands);
    EXPECT_EQ(recorder().commands.back(), MCMD_PAUSE);
    recorder().reported = -1;
    recorder().queueFull = false;
  }
  const int32_t at = KVPreview_CurPosition(m_engine, nullptr);
  EXPECT_EQ(at, recorder().played().back());
  // Play again goes on from the paused frame to the end.
  recorder().clear();
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(endedPlay()) << diagnosis();
  EXPECT_EQ(recorder().played(), range(at, 100));
}

// A seek, a step or a stop during play: no played frame reaches the output
// after their pause (one the display thread took just before would wait in the
// paused output and open the next play), the output shows the still of
// where they went, and play from there starts with that frame. Rounds at
// different points of the play, each a new chance for the display thread
// to hold a frame at that moment.
TEST_F(PreviewEngine, SeekStepAndStopDuringPlayPutNoPlayedFrameAfterTheirPause)
{
  openReady(makeClip("seekplay.y4m", 200));
  struct Case {
    const char* what;
    int kind;    // 0 seek, 1 stop, 2 step
    int32_t to;  // -1: where the step went
  };
  for (int round = 0; round < 4; ++round) {
    for (const Case& k : {Case{"seek", 0, 120}, Case{"stop", 1, 0}, Case{"step", 2, -1}}) {
      Case c = k;
      SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
      recorder().clear();
      ASSERT_EQ(KVPreview_Play(m_engine), 0);
      ASSERT_TRUE(playedAtLeast(size_t(4 + 3 * round))) << diagnosis();
      if (c.kind == 1) {
        KVPreview_Stop(m_engine);
      } else if (c.kind == 2) {
        KVPreview_StepFrames(m_engine, 1, 0);
        c.to = KVPreview_CurPosition(m_engine, nullptr);
        ASSERT_GT(c.to, 0);
      } else {
        KVPreview_Seek(m_engine, c.to);
      }
      size_t pauseAt = 0;
      {
        std::lock_guard<std::mutex> g(recorder().m);
        ASSERT_FALSE(recorder().commands.empty());
        ASSERT_EQ(recorder().commands.back(), MCMD_PAUSE);
        pauseAt = recorder().commands.size();
      }
      ASSERT_EQ(stillOf(c.to), c.to) << diagnosis();
      for (const pe_recording::Received& r : recorder().all()) {
        if (r.afterCommands >= pauseAt) {
          EXPECT_FALSE(r.played) << "played frame " << r.frame << " after the pause";
        }
      }
      recorder().clear();
      ASSERT_EQ(KVPreview_Play(m_engine), 0);
      ASSERT_TRUE(playedAtLeast(3)) << diagnosis();
      EXPECT_EQ(recorder().played().front(), c.to) << "play went on from another frame";
      KVPreview_Pause(m_engine);
      KVPreview_Seek(m_engine, 0);
      ASSERT_EQ(stillOf(0), 0);
    }
  }
}

// A step or a seek right after play was sent, before the engine has seen the
// output play (an output that reports its state a round late): their pause
// ends that play, so the still of where they went is shown. The order is
// forced by an output that keeps reporting paused until the step is made.
TEST_F(PreviewEngine, StepOrSeekBeforeThePlayIsSeenShowsItsStill)
{
  openReady(makeClip("lateplay.y4m", 100));
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind ? "seek" : "step");
    KVPreview_Seek(m_engine, 40);
    ASSERT_EQ(stillOf(40), 40);
    uint32_t asks = 0;
    {
      std::lock_guard<std::mutex> g(recorder().m);
      recorder().reported = KVPREVIEW_STATE_PAUSE;
      asks = recorder().statusAsks;
    }
    recorder().clear();
    ASSERT_EQ(KVPreview_Play(m_engine), 0);
    // The engine has asked (and been told paused) since play was sent.
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> g(recorder().m);
      return recorder().statusAsks >= asks + 2;
    }));
    int32_t to = 60;
    if (kind == 0) {
      KVPreview_StepFrames(m_engine, 1, 0);
      to = KVPreview_CurPosition(m_engine, nullptr);
      EXPECT_EQ(to, 41);
    } else {
      KVPreview_Seek(m_engine, to);
    }
    {
      std::lock_guard<std::mutex> g(recorder().m);
      recorder().reported = -1;
      ASSERT_FALSE(recorder().commands.empty());
      EXPECT_EQ(recorder().commands.back(), MCMD_PAUSE);
    }
    EXPECT_EQ(stillOf(to), to) << diagnosis();
    EXPECT_TRUE(recorder().played().empty());
  }
}

TEST_F(PreviewEngine, SeekShowsTheFrameAsAStillAndIsBoundedByTheLength)
{
  openReady(makeClip("k.y4m", 100));
  EXPECT_EQ(KVPreview_Seek(m_engine, 42), 0);
  EXPECT_EQ(stillOf(42), 42);
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 42);
  recorder().clear();
  KVPreview_Seek(m_engine, 5000);
  EXPECT_EQ(stillOf(99), 99);
  EXPECT_TRUE(recorder().played().empty());
}

// A display that is slow to show a still (a busy GUI thread draws it): the
// position is where the seek went, not the picture of before, and a step
// goes on from there.
TEST_F(PreviewEngine, PositionIsTheFrameSoughtWhileTheDisplayStillShowsTheOldOne)
{
  openReady(makeClip("late.y4m", 100));
  KVPreview_Seek(m_engine, 10);
  ASSERT_EQ(stillOf(10), 10);
  ASSERT_EQ(KVPreview_CurPosition(m_engine, nullptr), 10);
  {
    std::lock_guard<std::mutex> g(recorder().m);
    recorder().lateStills = true;
  }
  KVPreview_Seek(m_engine, 42);
  ASSERT_EQ(stillOf(42), 42);
  // Well past the time the engine gives the display to take the still.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 42);
  recorder().clear();
  KVPreview_StepFrames(m_engine, 1, 0);
  EXPECT_EQ(stillOf(43), 43);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 43);
  recorder().showLate();
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 43);
  // Once shown, the display's report counts again.
  {
    std::lock_guard<std::mutex> g(recorder().m);
    recorder().lateStills = false;
  }
  KVPreview_Seek(m_engine, 7);
  EXPECT_EQ(stillOf(7), 7);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) == 7; }));
}

TEST_F(PreviewEngine, StepKeysMoveOneFrameEach)
{
  openReady(makeClip("t.y4m", 100));
  KVPreview_Seek(m_engine, 10);
  ASSERT_EQ(stillOf(10), 10);
  MEDIACMD c;
  mcmdBuildPause(&c);
  c.flags = MCMDF_VALUE_REL;
  c.value = 1;
  recorder().clear();
  KVPreview_SetMode(m_engine, &c);
  EXPECT_EQ(stillOf(11), 11);
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 11);
  recorder().clear();
  c.value = -1;
  KVPreview_SetMode(m_engine, &c);
  EXPECT_EQ(stillOf(10), 10);
  recorder().clear();
  KVPreview_StepFrames(m_engine, -20, 0);
  EXPECT_EQ(stillOf(0), 0);
}

TEST_F(PreviewEngine, FieldStepsShowOneFieldAtATime)
{
  openReady(makeClip("i.y4m", 30, "25", true));
  KVPreview_Seek(m_engine, 10);
  ASSERT_EQ(stillOf(10), 10);
  struct Step {
    int32_t delta;
    int32_t frame;
    uint32_t field;
  };
  const Step steps[] = {{1, 10, 0x20000040u}, {1, 11, 0x10000040u}, {-1, 10, 0x20000040u}};
  for (const Step& s : steps) {
    recorder().clear();
    KVPreview_StepFrames(m_engine, s.delta, 1);
    ASSERT_TRUE(waitFor([] { return !recorder().stills().empty(); }));
    const auto r = recorder().all().back();
    EXPECT_EQ(r.frame, s.frame);
    EXPECT_EQ(r.positionFlags & 0x30000040u, s.field) << "step " << s.delta << " to " << s.frame;
  }
}

TEST_F(PreviewEngine, FollowsAFileThatGrows)
{
  const std::string full = makeClip("full.y4m", 100);
  std::ifstream in(full, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t header = bytes.find("FRAME");
  const size_t frame = 6 + 64 * 48 * 3 / 2;
  ASSERT_EQ(bytes.size(), header + 100 * frame);
  const std::string path = m_dir + "/grow.y4m";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)(header + 50 * frame));
  }
  openReady(path);
  EXPECT_EQ(KVPreview_Duration(m_engine), 50);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(0, 50));
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data() + header + 50 * frame, (std::streamsize)(50 * frame));
  }
  ASSERT_TRUE(waitFor([&] { return KVPreview_Duration(m_engine) == 100; }));
  recorder().clear();
  KVPreview_Play(m_engine);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(50, 100));
}

TEST_F(PreviewEngine, FailedOpensLeaveNoEngineAndTheNextOpenWorks)
{
  const std::string good = makeClip("good.y4m", 20);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string cut = m_dir + "/cut.y4m";
  std::ofstream(cut, std::ios::binary).write(bytes.data(), 12);
  const std::string text = m_dir + "/notes.txt";
  std::ofstream(text) << "not a picture\n";
  for (const std::string& bad : {m_dir + "/missing.y4m", cut, text}) {
    EXPECT_EQ(open(bad), -1) << bad;
    EXPECT_EQ(m_engine, nullptr);
  }
  // A failed open on an engine that played closes it; the next one works.
  openReady(good);
  EXPECT_EQ(open(m_dir + "/missing.y4m"), -1);
  EXPECT_EQ(m_engine, nullptr);
  openReady(good);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(0, 20));
}

TEST_F(PreviewEngine, ReopenOnTheSameEngineAndClosingWhilePlaying)
{
  const std::string a = makeClip("a.y4m", 100);
  const std::string b = makeClip("b.y4m", 30);
  openReady(a, KVPREVIEW_MODE_LOOP);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(playedAtLeast(10));
  KVPREVIEW first = m_engine;
  // Opened while playing: the new source stands paused on its first frame.
  openReady(b);
  EXPECT_EQ(m_engine, first); // re-used
  EXPECT_EQ(KVPreview_Duration(m_engine), 30);
  KVPreview_SetPlayMode(m_engine, KVPREVIEW_MODE_LOOP);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(playedAtLeast(40));
  EXPECT_EQ(KVPreview_Close(m_engine), 0);
  m_engine = nullptr;
  EXPECT_EQ(recorder().boards, 0);
}

TEST_F(PreviewEngine, ClosedRightAfterItsOpenItsThreadsEnd)
{
  // A close that came before the engine's threads got going once left them
  // running for ever, the engine alive and its close answered as done.
  const std::string a = makeClip("a.y4m", 3);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(open(a), 0);
    ASSERT_EQ(KVPreview_Close(m_engine), 0) << "round " << i;
    m_engine = nullptr;
  }
  EXPECT_EQ(recorder().boards, 0);
}

TEST_F(PreviewEngine, CloseBeforeOpenMakesANewEngine)
{
  const std::string a = makeClip("a.y4m", 10);
  openReady(a);
  uint32_t v = 0;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "KVPreviewEngine", "UseDirectXColorKey", &v, 0), 0);
  EXPECT_EQ(v, 1u);
  // Re-used, the engine keeps its output for a source of the same channels.
  const int32_t made = recorder().created;
  ASSERT_EQ(open(a), 0);
  EXPECT_EQ(recorder().created, made);
  v = 1;
  kvCFGValueDword(KV_CFG_SHARED, "KVPreviewEngine", "CloseBeforeOpen", &v, 1);
  ASSERT_EQ(open(a), 0);
  EXPECT_EQ(recorder().created, made + 1);
  EXPECT_EQ(recorder().boards, 1);
}

TEST_F(PreviewEngine, SourceAndTimecodeQueries)
{
  openReady(makeClip("q.y4m", 100));
  EXPECT_EQ(KVPreview_SourceWidth(m_engine), 64);
  EXPECT_EQ(KVPreview_SourceHeight(m_engine), 48);
  EXPECT_EQ(KVPreview_SourceRate(m_engine) / KVPreview_SourceScale(m_engine), 25);
  EXPECT_EQ(KVPreview_Duration(m_engine), 100);
  EXPECT_EQ(KVPreview_LastFrame(m_engine), 99);
  EXPECT_EQ(KVPreview_CurTcType(m_engine, 0), 8);
  EXPECT_EQ(KVPreview_SourceVideoChannels(m_engine), 1);
  EXPECT_EQ(KVPreview_IsDisplayOutput(m_engine), 1);
  KVPreview_Seek(m_engine, 15);
  ASSERT_EQ(stillOf(15), 15);
  char text[64] = "";
  EXPECT_EQ(KVPreview_CurPosition(m_engine, text), 15);
  EXPECT_STREQ(text, "00:00:00:15");
  EXPECT_EQ(KVPreview_CurTC(m_engine, 8, text), 15);
  EXPECT_STREQ(text, "00:00:00.600");
  char name[4096];
  EXPECT_EQ(KVPreview_SourceFileName(m_engine, name), 0);
  EXPECT_EQ(std::string(name), m_dir + "/q.y4m");

  wchar_t* w = nullptr;
  ASSERT_EQ(KVPreview_SourceMetaDataSTR(m_engine, -1, &w), 0);
  EXPECT_EQ(std::wstring(w), L"25.0");
  KVPreview_Free(nullptr, w);
  ASSERT_EQ(KVPreview_SourceMetaDataSTR(m_engine, -12, &w), 0);
  EXPECT_EQ(std::wstring(w), L"DevIO");
  KVPreview_Free(nullptr, w);
  int32_t n = 0;
  EXPECT_EQ(KVPreview_SourceMetaDataDWORD(m_engine, -25, &n), -1);
  EXPECT_EQ(KVPreview_SourceMetaDataDWORD(m_engine, -20, &n), 15);
}

TEST_F(PreviewEngine, HighRateSourcesCountTimecodeFrames)
{
  openReady(makeClip("h48.y4m", 100, "48"));
  EXPECT_EQ(KVPreview_Duration(m_engine), 50);
  EXPECT_EQ(KVPreview_LastFrame(m_engine), 49);
  KVPreview_Seek(m_engine, 10);
  EXPECT_EQ(stillOf(20), 20); // the output's frame
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 10);
  KVPreview_Close(m_engine);
  m_engine = nullptr;

  openReady(makeClip("h50.y4m", 100, "50"));
  EXPECT_EQ(KVPreview_CurTcType(m_engine, 0), 16);
  EXPECT_EQ(KVPreview_Duration(m_engine), 100);
  KVPreview_Seek(m_engine, 10);
  EXPECT_EQ(stillOf(10), 10);
}

TEST_F(PreviewEngine, NullEngineAnswers)
{
  EXPECT_EQ(KVPreview_PlayMode(nullptr), 1);
  EXPECT_EQ(KVPreview_TargetWidth(nullptr), 1920);
  EXPECT_EQ(KVPreview_TargetHeight(nullptr), 1080);
  EXPECT_DOUBLE_EQ(KVPreview_CurSpeed(nullptr), -1.0);
  EXPECT_EQ(KVPreview_Play(nullptr), -1);
  EXPECT_EQ(KVPreview_Close(nullptr), -1);
  EXPECT_EQ(KVPreview_SourceFrameSize(nullptr), 0);
  EXPECT_EQ(KVPreview_Open(nullptr, nullptr, 1, 0, nullptr), -1);
  int32_t a, b, c;
  EXPECT_EQ(KVPreview_AudioLevels(nullptr, 0, &a, &b, &c, nullptr), -2);
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, MCMD_ITEM_EVENT_LOG_NAME);
  kvEventLog_SetName("pe-log");
  EXPECT_EQ(KVPreview_SetMode(nullptr, &cmd), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data), "pe-log");
  mcmdBuildGetItem(&cmd, 20002);
  EXPECT_EQ(KVPreview_SetMode(nullptr, &cmd), -1);
}

TEST_F(PreviewEngine, ItemAnswersFillGetBlocksOnlyAndRangeBlocksKeepTheirOutPoint)
{
  openReady(makeClip("m.y4m", 100));
  MEDIACMD c;
  mcmdBuildGetItem(&c, 10);
  KVPreview_SetMode(m_engine, &c);
  EXPECT_EQ(c.value, 100);
  mcmdBuildSetItem(&c, 10, 1234);
  c.start = 77;
  KVPreview_SetMode(m_engine, &c);
  EXPECT_EQ(c.value, 1234);
  EXPECT_EQ(c.start, 77);
  mcmdBuildSetItem(&c, 1, 4321);
  KVPreview_SetMode(m_engine, &c);
  EXPECT_EQ(c.value, 4321);

  // Item 228 selects an audio pair only when the source has its channels.
  mcmdBuildSetItem(&c, MCMD_ITEM_LISTEN_PAIR, 3);
  KVPreview_SetMode(m_engine, &c);
  mcmdBuildGetItem(&c, MCMD_ITEM_LISTEN_PAIR);
  EXPECT_EQ(KVPreview_SetMode(m_engine, &c), 0);

  // A play block with a range plays it once, to its out point.
  initMediaCmd(&c, MCMD_PLAY);
  c.flags = MCMDF_START | MCMDF_END;
  c.start = 20;
  c.end = 30;
  c.value = 5; // ignored: the in point comes from start
  KVPreview_SetMode(m_engine, &c);
  ASSERT_TRUE(endedPlay());
  EXPECT_EQ(recorder().played(), range(20, 30));
}

TEST_F(PreviewEngine, RamModeLoopsFromMemory)
{
  openReady(makeClip("ram.y4m", 40), KVPREVIEW_MODE_LOOP | KVPREVIEW_MODE_RAM);
  EXPECT_EQ(KVPreview_PlayMode(m_engine) & 0xFFFF, (int32_t)(KVPREVIEW_MODE_LOOP | KVPREVIEW_MODE_RAM));
  KVPreview_Play(m_engine);
  ASSERT_TRUE(playedAtLeast(100));
  KVPreview_Pause(m_engine);
  std::vector<int32_t> p = recorder().played();
  p.resize(100);
  std::vector<int32_t> want;
  for (int i = 0; i < 100; ++i) want.push_back(i % 40);
  EXPECT_EQ(p, want);
  // Leaving RAM mode gives the kept frames back.
  KVPreview_SetPlayMode(m_engine, KVPREVIEW_MODE_NORMAL);
  int32_t loaded = -1;
  KVPreview_SourceMetaDataDWORD(m_engine, -26, &loaded);
  EXPECT_EQ(loaded, 0);
}

TEST_F(PreviewEngine, ToolPlaysAFileAndPrintsTheFramesItsOutputReceived)
{
  const std::string clip = makeClip("tool.y4m", 100);
  const char* tool = getenv("PE_PLAY");
  ASSERT_NE(tool, nullptr);
  std::string cmd = std::string("'") + tool + "' --output=record '" + clip + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<int32_t> frames;
  char line[64];
  int32_t n;
  while (fgets(line, sizeof line, p))
    if (sscanf(line, "frame %d", &n) == 1) frames.push_back(n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(frames, range(0, 100));
}

// The real display board with its memory renderer, paced by its clock: the
// positions polled rise from the first frame to the last; without a display
// and without the memory renderer the tool says no output opened.
TEST_F(PreviewEngine, ToolPlaysThroughTheDisplayBoardsMemoryRenderer)
{
  const std::string clip = makeClip("mem.y4m", 25);
  const char* tool = getenv("PE_PLAY");
  ASSERT_NE(tool, nullptr);
  auto run = [&](const char* output, std::vector<int32_t>* frames) {
    const std::string cmd = std::string("env -u DISPLAY '") + tool + "' --output=" + output + " --timeout=30 '" +
                            clip + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[64];
    int32_t n;
    while (fgets(line, sizeof line, p))
      if (sscanf(line, "frame %d", &n) == 1) frames->push_back(n);
    return pclose(p);
  };
  std::vector<int32_t> frames;
  ASSERT_EQ(run("memory", &frames), 0);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), 0);
  EXPECT_EQ(frames.back(), 24);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << i;
  std::vector<int32_t> none;
  EXPECT_NE(run("display", &none), 0);
}

TEST_F(PreviewEngine, TargetRectSizesTheOutputWindow)
{
  openReady(makeClip("w.y4m", 5));
  struct Case {
    int32_t width, height, wantW, wantH;
  } cases[] = {{32, 24, 32, 24}, {16, 12, 16, 12}, {128, 96, 128, 96}, {100, 0, 100, 0}, {4000, 3000, 32, 24}};
  for (const Case& c : cases) {
    EXPECT_EQ(KVPreview_TargetRect(m_engine, -1, -1, c.width, c.height), 0);
    EXPECT_EQ(KVPreview_TargetWidth(m_engine), c.wantW) << c.width;
    EXPECT_EQ(KVPreview_TargetHeight(m_engine), c.wantH) << c.width;
  }
  EXPECT_EQ(KVPreview_TargetLeft(m_engine), 0);
}

// With a GUI in the process the screen is the windowing system's: the
// offscreen platform has one 800 x 600 screen, which 1000 x 700 covers.
TEST_F(PreviewEngine, TargetRectAsksTheScreenOfTheGui)
{
  openReady(makeClip("gui.y4m", 5));
  EXPECT_EQ(KVPreview_TargetRect(m_engine, -1, -1, 1000, 700), 0);
  EXPECT_EQ(KVPreview_TargetWidth(m_engine), 64) << "1920 x 1080 without a GUI";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_previewengine";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: Qt 5's offscreen platform does not
  // free its screen when the application goes.
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(KVPreview_TargetRect(m_engine, -1, -1, 1000, 700), 0);
  EXPECT_EQ(recorder().lastSet(64000), 4);
  EXPECT_EQ(KVPreview_TargetWidth(m_engine), 32);
  EXPECT_EQ(KVPreview_TargetHeight(m_engine), 24);
  EXPECT_EQ(KVPreview_TargetRect(m_engine, -1, -1, 700, 500), 0);
  EXPECT_EQ(KVPreview_TargetWidth(m_engine), 64);
  KVPreview_Close(m_engine);
  m_engine = nullptr;
}

TEST_F(PreviewEngine, SnapshotWritesABitmapOfTheFrame)
{
  openReady(makeClip("snap.y4m", 10));
  const std::string bmp = m_dir + "/snap.bmp";
  ASSERT_EQ(KVPreview_SaveCurFrame(m_engine, widen(bmp).c_str(), 3), 0);
  std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + bmp + "'";
  FILE* p = popen(probe.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  EXPECT_STREQ(line, "64,48\n");
  std::ifstream in(bmp, std::ios::binary | std::ios::ate);
  EXPECT_EQ((long)in.tellg(), 54 + 64 * 48 * 4);
  // A folder that cannot be written.
  EXPECT_EQ(KVPreview_SaveCurFrame(m_engine, widen(m_dir + "/no/such/x.bmp").c_str(), 3), -3);
}

TEST_F(PreviewEngine, ResetKeepsTheOutputAndItsTransportState)
{
  openReady(makeClip("reset.y4m", 100), KVPREVIEW_MODE_LOOP);
  KVPreview_Play(m_engine);
  ASSERT_TRUE(playedAtLeast(10));
  const int32_t made = recorder().created;
  EXPECT_EQ(KVPreview_Reset(m_engine), 0);
  EXPECT_EQ(recorder().created, made);
  EXPECT_EQ(KVPreview_CurState(m_engine), KVPREVIEW_STATE_PLAY);
  const size_t before = recorder().played().size();
  EXPECT_TRUE(playedAtLeast(before + 50));
}

TEST_F(PreviewEngine, PlayModesAndOddRates)
{
  openReady(makeClip("odd.y4m", 20, "12.5"));
  const struct {
    uint32_t mode;
    int32_t supported;
  } modes[] = {{1, 0}, {2, 0}, {4, 0}, {3, -1}, {0x02000001u, -1}, {0x10000004u, 0}, {0x101, 0}};
  for (const auto& m : modes) EXPECT_EQ(KVPreview_PlayModeSupported(m_engine, m.mode), m.supported) << m.mode;
  KVPreview_SetPlayMode(m_engine, 0x01000002u);
  EXPECT_EQ(KVPreview_PlayMode(m_engine) & 0xFF0000FF, 0x01000002);
  KVPreview_SetPlayMode(m_engine, 4);
  EXPECT_EQ(KVPreview_PlayMode(m_engine) & 0xFF0000FF, 4);
  // 12.5 frames a second fits no timecode; doubled it is 25.
  EXPECT_EQ(KVPreview_CurTcType(m_engine, 0), 68);
  EXPECT_EQ(KVPreview_CurTcType(m_engine, 1), 8);
}

// Board output: the settings the board finds in the store, and the items
// of the format negotiation.
constexpr uint32_t kBoardOpen = 0x00000100u; // no display bit

uint32_t stored(const char* key, const char* name)
{
  uint32_t v = 0xDEADBEEFu;
  kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0);
  return v;
}

TEST_F(PreviewEngine, BoardOutputGetsTheStoreSettingsAndNegotiatesTheFormat)
{
  pe_recording::registerRecordingBoard(true);
  recorder().asBoard = true;
  struct Case {
    int w, h;
    uint32_t blanking; // VerticalBlankSaveRawData and item 735 = 1 + 2 x this
    bool negotiates;   // a signal format of the system
  } cases[] = {{1920, 1080, 0, true}, {720, 508, 1, true}, {640, 480, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    recorder().clearSetup();
    openReady(makeSized("b" + std::to_string(c.h) + ".y4m", 3, c.w, c.h), KVPREVIEW_MODE_NORMAL, kBoardOpen);
    EXPECT_EQ(stored(KVCFG_XJQ_CONFIG, "DefaultAudioBits"), 24u);
    EXPECT_EQ(stored(KVCFG_XJQ_INTERNAL0, "AudioBits"), 24u);
    EXPECT_EQ(stored(KVCFG_XJQ_CONFIG, "DefaultAudioFrequency"), 48000u);
    EXPECT_EQ(stored(KVCFG_XJQ_ADVANCED_XJQUNC, "GenlockEnabled"), 0u);
    EXPECT_EQ(stored(KVCFG_XJQ_CONFIG, "DefaultHoriz"), (uint32_t)c.w);
    EXPECT_EQ(stored(KVCFG_XJQ_CONFIG, "DefaultVert"), (uint32_t)c.h);
    EXPECT_EQ(stored(KVCFG_XJQ_INTERNAL0, "VerticalBlankSaveRawData"), c.blanking);
    EXPECT_EQ(stored(KVCFG_XJQ_ADVANCED_XJQUNC, "VerticalBlankEnabled"), 1u);
    // y4m delivers 8-bit 4:2:2.
    EXPECT_EQ(stored(KVCFG_XJQ_CONFIG, "DefaultCompression"), 0x1000000u);
    EXPECT_EQ(stored(KVCFG_XJQ_INTERNAL0, "Bits"), 8u);
    EXPECT_EQ(recorder().lastSet(735), (int32_t)(1 + 2 * c.blanking));
    EXPECT_EQ(recorder().lastSet(64000), 1);
    EXPECT_EQ(recorder().lastSet(64001), -12345) << "a board is not given the window";
    if (c.negotiates) {
      EXPECT_EQ(recorder().lastSet(400), 256);
      EXPECT_EQ(recorder().lastSet(701), c.w);
      EXPECT_EQ(recorder().lastSet(700), c.h);
      EXPECT_EQ(recorder().lastSet(727), 2);
      EXPECT_EQ(recorder().lastSet(722), 8);
      EXPECT_EQ(recorder().lastSet(731), 0x1000000);
      EXPECT_EQ(recorder().lastSet(724), 25);
      EXPECT_EQ(recorder().lastSet(725), 1);
    } else {
      EXPECT_EQ(recorder().lastSet(731), -12345);
    }
    {
      std::lock_guard<std::mutex> g(recorder().m);
      ASSERT_FALSE(recorder().openFlags.empty());
      EXPECT_EQ(recorder().openFlags.back() & 0xC0004100u, 0x80004100u);
    }
    KVPreview_Play(m_engine);
    EXPECT_TRUE(endedPlay()) << diagnosis();
    EXPECT_EQ(recorder().played(), range(0, 3));
    KVPreview_Close(m_engine);
    m_engine = nullptr;
  }
}

// A clip played to a board: every picture the board gets is ffmpeg's
// decode and carries the clip's colour description (primaries, transfer,
// matrix as ffprobe reads them, H.273 codes through libavutil's names), which
// a card signals with the picture; an untagged clip's are "unspecified" (2),
// which the pictures carry as 0, not known (the board then takes its
// defaults for the picture size).
TEST_F(PreviewEngine, BoardOutputGetsTheClipsColourDescriptionWithEveryPicture)
{
  pe_recording::registerRecordingBoard(true);
  recorder().asBoard = true;
  recorder().hashPictures = true;
  const struct {
    const char* name;
    const char* tags;
    uint32_t want[3];
  } clips[] = {
      {"pq.mkv", "-color_range tv -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc", {9, 16, 9}},
      {"plain.mkv", "", {2, 2, 2}},
  };
  const int frames = 3;
  for (const auto& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir + "/" + c.name;
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v " +
                      std::to_string(frames) + " -c:v libx264 -pix_fmt yuv422p " + c.tags + " '" + path + "'")
                         .c_str()),
              0);
    auto probe = [&](const char* entry) {
      FILE* p = popen(("ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(entry) +
                       " -of default=nw=1:nk=1 '" + path + "'").c_str(), "r");
      char line[64] = {};
      if (p) {
        if (!fgets(line, sizeof line, p)) line[0] = 0;
        pclose(p);
      }
      line[strcspn(line, "\r\n")] = 0;
      return std::string(line);
    };
    const uint32_t probed[3] = {uint32_t(av_color_primaries_from_name(probe("color_primaries").c_str())),
                                uint32_t(av_color_transfer_from_name(probe("color_transfer").c_str())),
                                uint32_t(av_color_space_from_name(probe("color_space").c_str()))};
    ASSERT_EQ(std::vector<uint32_t>(probed, probed + 3), std::vector<uint32_t>(c.want, c.want + 3))
        << "the fixture is not what it claims";
    const std::string raw = m_dir + "/colour.uyvy";
    ASSERT_EQ(system(("ffmpeg -v error -y -i '" + path + "' -pix_fmt uyvy422 -f rawvideo '" + raw + "'").c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> pictures((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t bytes = 1280u * 720u * 2u;
    ASSERT_EQ(pictures.size(), bytes * frames);

    recorder().clearSetup();
    openReady(path, KVPREVIEW_MODE_NORMAL, kBoardOpen);
    EXPECT_EQ(recorder().lastSet(731), 0x1000000) << "the board was negotiated 8-bit 4:2:2";
    KVPreview_Play(m_engine);
    ASSERT_TRUE(endedPlay()) << diagnosis();
    EXPECT_EQ(recorder().played(), range(0, frames));
    for (const auto& r : recorder().all()) {
      if (!r.played) continue;
      SCOPED_TRACE("frame " + std::to_string(r.frame));
      ASSERT_GE(r.frame, 0);
      ASSERT_LT(r.frame, frames);
      EXPECT_EQ(r.pictureBytes, bytes);
      EXPECT_EQ(r.pictureHash, pe_recording::fnv1a(pictures.data() + bytes * size_t(r.frame), bytes));
      std::vector<uint32_t> want(probed, probed + 3);
      for (uint32_t& w : want)
        if (w == 2) w = 0;
      EXPECT_EQ(std::vector<uint32_t>(r.colour, r.colour + 3), want);
    }
    KVPreview_Close(m_engine);
    m_engine = nullptr;
  }
}

TEST_F(PreviewEngine, BoardGetsThePlayedClipsHdrValuesInItsInformationRecord)
{
  pe_recording::registerRecordingBoard(true);
  recorder().asBoard = true;
  const struct {
    const char* name;
    const char* x265;  // the clip's SEI values
    uint32_t present;
  } clips[] = {
      {"hdr.mkv", ":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400",
       XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL},
      {"pqonly.mkv", "", 0},  // after an HDR clip: the board must not keep its values
  };
  for (const auto& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir + "/" + c.name;
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 2 -c:v libx265 "
                      "-preset ultrafast -pix_fmt yuv420p -x265-params 'log-level=error" + std::string(c.x265) +
                      "' -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc '" + path + "'")
                         .c_str()),
              0);
    // ffprobe's side data of the first picture: "red_x=34000/50000", "max_content=1000", ...
    std::map<std::string, std::string> probed;
    if (FILE* p = popen(("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_frames -show_entries "
                         "frame_side_data -of flat '" + path + "'").c_str(), "r")) {
      char line[256];
      while (fgets(line, sizeof line, p)) {
        std::string l(line, strcspn(line, "\r\n"));
        const size_t eq = l.find('='), dot = l.rfind('.', eq);
        if (eq == std::string::npos || dot == std::string::npos || l.find("side_data_list") == std::string::npos) continue;
        std::string v = l.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        probed[l.substr(dot + 1, eq - dot - 1)] = v;
      }
      pclose(p);
    }
    ASSERT_EQ(probed.count("red_x") + probed.count("max_content"), c.present ? 2u : 0u) << "the fixture is not what it claims";

    recorder().clearSetup();
    openReady(path, KVPREVIEW_MODE_NORMAL, kBoardOpen);
    KVPreview_Play(m_engine);
    ASSERT_TRUE(endedPlay()) << diagnosis();
    const std::vector<std::string> given = recorder().boardHdrNow();
    ASSERT_FALSE(given.empty()) << "the board was given no information record";
    if (!c.present) {
      EXPECT_EQ(given.back(), "");
    } else {
      XJQ_HDR h{};
      ASSERT_EQ(xjqutilParseHdr(given.back().c_str(), &h), c.present) << given.back();
      // In the messages' units: chromaticity x 50000, luminance x 10000.
      auto units = [&](const char* key, double unit) {
        double a = 0, b = 1;
        return sscanf(probed.at(key).c_str(), "%lf/%lf", &a, &b) == 2 && b ? int64_t(llround(a * unit / b)) : -1;
      };
      const std::vector<int64_t> got = {h.primaries[0][0], h.primaries[0][1], h.primaries[1][0], h.primaries[1][1],
                                        h.primaries[2][0], h.primaries[2][1], h.whitePoint[0],     h.whitePoint[1],
                                        h.maxLuminance,    h.minLuminance,    h.maxContentLight,   h.maxAverageLight};
      const std::vector<int64_t> want = {
          units("green_x", 50000), units("green_y", 50000), units("blue_x", 50000), units("blue_y", 50000),
          units("red_x", 50000), units("red_y", 50000), units("white_point_x", 50000), units("white_point_y", 50000),
          units("max_luminance", 10000), units("min_luminance", 10000), std::stoll(probed.at("max_content")),
          std::stoll(probed.at("max_average"))};
      EXPECT_EQ(got, want) << given.back();
    }
    KVPreview_Close(m_engine);
    m_engine = nullptr;
  }
}

TEST_F(PreviewEngine, BoardOutputOnTheDisplaySendsNoNegotiation)
{
  openReady(makeSized("d.y4m", 3, 1920, 1080));
  EXPECT_EQ(recorder().lastSet(731), -12345);
  EXPECT_EQ(recorder().lastSet(727), -12345);
  EXPECT_EQ(recorder().lastSet(735), 0);
}

TEST_F(PreviewEngine, BoardAskingForAReopenIsOpenedAgainOnce)
{
  pe_recording::registerRecordingBoard(true);
  recorder().asBoard = true;
  recorder().reopenAsks = 1;
  openReady(makeSized("r.y4m", 5, 1920, 1080), KVPREVIEW_MODE_NORMAL, kBoardOpen);
  {
    std::lock_guard<std::mutex> g(recorder().m);
    EXPECT_EQ(recorder().created, 2);
    EXPECT_EQ(recorder().boards, 1);
    ASSERT_EQ(recorder().openFlags.size(), 2u);
    EXPECT_EQ(recorder().openFlags[1] & 0x80004100u, 0x80004100u);
  }
  // Open set the pixel block and named the output before the re-open
  // and again after it; it answered the board's ask by setting item 733.
  int set731 = 0, set64000 = 0, set733 = 0;
  for (const pe_recording::Item& i : recorder().itemsNow()) {
    if (i.command != MCMD_SET_ITEM) continue;
    set731 += i.item == 731;
    set64000 += i.item == 64000;
    set733 += i.item == 733;
  }
  EXPECT_EQ(set731, 2);
  EXPECT_EQ(set64000, 2);
  EXPECT_EQ(set733, 1);
  KVPreview_Play(m_engine);
  EXPECT_TRUE(endedPlay()) << diagnosis();
  EXPECT_EQ(recorder().played(), range(0, 5));
}

// Sound: an output that plays sound gets a record for each pair of each
// frame it is given.
std::vector<pe_recording::Sound> soundOf(uint32_t mask)
{
  std::vector<pe_recording::Sound> v;
  for (const pe_recording::Sound& s : recorder().soundNow())
    if (s.mask == mask) v.push_back(s);
  return v;
}

// A video-only source plays silence whose sample counts follow the 48 kHz
// cadence of its rate (the clock runs on from the open, so from some phase).
TEST_F(PreviewEngine, SilenceOfAVideoOnlySourceFollowsTheAudioCadence)
{
  recorder().audioChannels = 0xFF;
  const struct {
    const char* rate;
    uint32_t num, den;
  } rates[] = {{"30000/1001", 30000, 1001}, {"25", 25, 1}, {"60000/1001", 60000, 1001}};
  for (const auto& r : rates) {
    SCOPED_TRACE(r.rate);
    openReady(makeClip(std::string("s") + std::to_string(r.num) + ".y4m", 12, r.rate));
    KVPreview_Play(m_engine);
    ASSERT_TRUE(endedPlay()) << diagnosis();
    const std::vector<pe_recording::Sound> s = soundOf(3);
    ASSERT_GE(s.size(), 12u);
    EXPECT_TRUE(soundOf(0xC).empty()) << "a source without sound gets one pair";
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < 12; ++i) counts.push_back(s[i].bytes / 4); // 16-bit stereo
    bool some = false;
    for (uint32_t phase = 0; phase < 5 && !some; ++phase) {
      bool all = true;
      for (uint32_t i = 0; i < 12 && all; ++i) {
        uint32_t n = 0;
        audSamplesPerFrame48kHz(phase + i, r.num / r.den, 4, nullptr, &n);
        all = counts[i] == n;
      }
      some = all;
    }
    std::string got;
    for (uint32_t c : counts) got += " " + std::to_string(c);
    EXPECT_TRUE(some) << "sample counts" << got;
    KVPreview_Close(m_engine);
    m_engine = nullptr;
    recorder().clear();
  }
}

// The host's test source with four pairs: every frame brings a record for
// each pair with that pair's channels; the selected pair swaps places with
// the first, and a pair the source does not have is refused.
// The channel whose first sample (32-bit) the record carries, or -1. A
// record holds its frame's samples, from sample frame × 1920 (48 kHz at 25
// frames a second). It is numbered with the frame shown when it was loaded,
// not the frame it belongs to, so every frame of the source is tried.
int32_t channelOf(const pe_recording::Sound& s)
{
  uint32_t left;
  memcpy(&left, s.first, 4);
  for (uint32_t frame = 0; frame < 30; ++frame)
    for (uint32_t c = 0; c < 8; ++c)
      if (testfakeAudioWord(3, (uint64_t)frame * 1920, c) == left) return (int32_t)c;
  return -1;
}

int32_t listenPair(KVPREVIEW e, int32_t command, int32_t value)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = MCMD_ITEM_LISTEN_PAIR;
  c.value = value;
  return KVPreview_SetMode(e, &c);
}

TEST_F(PreviewEngine, EveryPairReachesTheOutputAndTheSelectedPairTakesTheFirstPlace)
{
  recorder().audioChannels = 0xFF;
  const std::string path = m_dir + "/a.tfk";
  std::ofstream(path) << "TFK1 w=64 h=16 fcc=yuv2 frames=30 rate=25 scale=1 bits=32 pairs=4 seed=3\n";
  openReady(path, KVPREVIEW_MODE_LOOP);
  const struct {
    int32_t select;   // value set; -1: none
    int32_t answer;   // what the get answers afterwards
    int32_t first;    // channel the first pair then carries
  } cases[] = {{-1, 0, 0}, {2, 2, 4}, {3, 3, 6}, {4, 0, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    if (c.select != -1) listenPair(m_engine, MCMD_SET_ITEM, c.select);
    EXPECT_EQ(listenPair(m_engine, MCMD_GET_ITEM, 0), c.answer);
    KVPreview_Seek(m_engine, 0);
    ASSERT_EQ(stillOf(0), 0);
    recorder().clear();
    KVPreview_Play(m_engine);
    ASSERT_TRUE(waitFor([] { return soundOf(0xC0).size() >= 8; })) << diagnosis();
    KVPreview_Pause(m_engine);
    // Records handed on after the selection took effect, per pair.
    for (int pair = 0; pair < 4; ++pair) {
      const std::vector<pe_recording::Sound> s = soundOf(3u << (2 * pair));
      ASSERT_GE(s.size(), 4u) << pair;
      int32_t want = 2 * pair;
      const int32_t sel = c.first / 2;
      if (sel != 0 && pair == 0) want = c.first;
      else if (sel != 0 && pair == sel) want = 0;
      for (size_t i = 1; i < s.size(); ++i) {
        EXPECT_GT(s[i].bytes, 0u);
        EXPECT_EQ(channelOf(s[i]), want) << "pair " << pair << " record " << i;
      }
    }
  }
}


// Reset gives the output the timecode type of the signal format's rate.
TEST_F(PreviewEngine, ResetSetsTheOutputsTimecodeTypeFromTheRate)
{
  const struct {
    const char* rate;
    int32_t type;
  } cases[] = {{"25", 8}, {"30", 2}, {"24", 1}, {"50", 16}};
  for (const auto& c : cases) {
    openReady(makeSized(std::string("tc") + c.rate + ".y4m", 3, 1280, 720, c.rate));
    {
      std::lock_guard<std::mutex> g(recorder().m);
      recorder().items.clear();
    }
    EXPECT_EQ(KVPreview_Reset(m_engine), 0);
    EXPECT_EQ(recorder().lastSet(8), c.type) << c.rate;
    KVPreview_Close(m_engine);
    m_engine = nullptr;
  }
}

} // namespace

#ifdef TESTPLUGIN_DIR
// The host's test plug-in, as the host loaded it, with its picture reads
// held until release().
// Held sources are named so that kvx_testfake2 refuses them: the hold and
// the counters are kvx_testfake's.
class ReadHold {
public:
  ReadHold()
  {
    m_lib = dlopen(TESTPLUGIN_DIR "/kvx_testfake.k3q", RTLD_NOW);
    if (!m_lib) return;
    m_hold = reinterpret_cast<PFN_testfakeHoldReads>(dlsym(m_lib, "testfakeHoldReads"));
    auto c = reinterpret_cast<PFN_testfakeCounters>(dlsym(m_lib, "testfakeCounters"));
    m_counters = c ? c() : nullptr;
    if (m_hold) m_hold(1);
  }
  ~ReadHold()
  {
    release();
    if (m_lib) dlclose(m_lib);
  }
  bool ok() const { return m_hold && m_counters; }
  void release()
  {
    if (m_hold) m_hold(0);
  }
  TestFakeCounters* counters() const { return m_counters; }

private:
  void* m_lib = nullptr;
  PFN_testfakeHoldReads m_hold = nullptr;
  TestFakeCounters* m_counters = nullptr;
};

// Whether a thread of this process sleeps (on a lock, a wait or a sleep)
// rather than runs.
bool threadIsBlocked(pid_t tid)
{
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && (stat[p + 2] == 'S' || stat[p + 2] == 'D');
}

uint64_t fakePictureHash(uint32_t seed, uint32_t bytes)
{
  std::vector<uint8_t> p(bytes);
  for (uint32_t i = 0; i < bytes; ++i) p[i] = testfakeVideoByte(seed, 0, i);
  return pe_recording::fnv1a(p.data(), p.size());
}

// The first picture is read and decoded outside the engine lock: the
// engine answers meanwhile, and a source replaced or closed while its first
// picture is read is closed once the read is over, its picture never shown.
TEST_F(PreviewEngine, ASourceReplacedOrClosedWhileItsFirstFrameLoadsIsNeverShown)
{
  // "lowpref": the rival test plug-in refuses these names, so the plug-in
  // whose reads are held opens them.
  const std::string held = m_dir + "/held_lowpref.tfk", next = m_dir + "/next_lowpref.tfk";
  std::ofstream(held) << "TFK1 w=64 h=16 fcc=yuv2 frames=10 rate=25 scale=1 pairs=1 seed=3 hold=1\n";
  std::ofstream(next) << "TFK1 w=64 h=16 fcc=yuv2 frames=10 rate=25 scale=1 pairs=1 seed=5\n";
  const uint64_t heldHash = fakePictureHash(3, 64 * 16 * 2), nextHash = fakePictureHash(5, 64 * 16 * 2);
  recorder().hashPictures = true;
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "closed");
    recorder().clear();
    ReadHold hold;
    ASSERT_TRUE(hold.ok());
    const int closedBefore = hold.counters()->closed.load();
    ASSERT_EQ(open(held), 0);
    ASSERT_TRUE(waitFor([&] { return hold.counters()->heldReads.load() > 0; })) << diagnosis();
    // A call that takes the engine lock (and not the file) answers while
    // the picture is read.
    auto query = std::async(std::launch::async, [this] { return KVPreview_SourceAspectRatio(m_engine); });
    const bool answered = query.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered) hold.release();
    EXPECT_TRUE(answered) << "a query waited behind the first picture's read";
    query.get();
    std::future<int32_t> change;
    std::atomic<pid_t> changer{0};
    if (replace) {
      change = std::async(std::launch::async, [&] {
        changer = (pid_t)syscall(SYS_gettid);
        return open(next);
      });
    } else {
      KVPREVIEW e = m_engine;
      m_engine = nullptr;
      change = std::async(std::launch::async, [e, &changer] {
        changer = (pid_t)syscall(SYS_gettid);
        return KVPreview_Close(e);
      });
    }
    // The read is let go only once the change waits for it, so the change
    // has begun before the read ends.
    const bool waiting = waitFor([&] { return changer.load() && threadIsBlocked(changer.load()); });
    hold.release();
    ASSERT_TRUE(waiting) << "the change never waited for the held read";
    ASSERT_EQ(change.get(), 0);
    // The held source is closed once.
    EXPECT_EQ(hold.counters()->closed.load(), closedBefore + 1);
    if (replace) {
      ASSERT_TRUE(waitFor([&] {
        for (const auto& r : recorder().all())
          if (!r.played && r.pictureHash == nextHash) return true;
        return false;
      })) << diagnosis();
      EXPECT_EQ(KVPreview_Duration(m_engine), 10);
      ASSERT_EQ(KVPreview_Close(m_engine), 0);
      m_engine = nullptr;
    }
    EXPECT_EQ(recorder().boards, 0);
    for (const auto& r : recorder().all()) EXPECT_NE(r.pictureHash, heldHash) << "frame " << r.frame;
  }
}

// The display colours as the window sends them after an open.
int32_t sendColours(KVPREVIEW engine, int32_t space, int32_t transfer)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = 64016;
  c.value = c.end = space;
  c.start = transfer;
  c.flags = 0x540;
  return KVPreview_SetMode(engine, &c);
}

// The display colours sent while the first picture is read answer at once
// (the host runs one call at a time on the source) and reach the source
// once that read is over; the picture is the source's own.
TEST_F(PreviewEngine, ColoursSentWhileTheFirstPictureLoadsReachTheSourceAfterIt)
{
  const std::string held = m_dir + "/colours-lowpref.tfk";
  std::ofstream(held) << "TFK1 w=64 h=16 fcc=yuv2 frames=10 rate=25 scale=1 pairs=1 seed=7 hold=1\n";
  recorder().hashPictures = true;
  ReadHold hold;
  ASSERT_TRUE(hold.ok());
  const int setsBefore = hold.counters()->colourSets.load();
  ASSERT_EQ(open(held), 0);
  ASSERT_TRUE(waitFor([&] { return hold.counters()->heldReads.load() > 0; })) << diagnosis();
  auto send = std::async(std::launch::async, [this] { return sendColours(m_engine, 16, 1); });
  const bool answered = send.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the colours waited behind the first picture's read";
  EXPECT_EQ(hold.counters()->colourSets.load(), setsBefore) << "the source took them during its read";
  hold.release();
  send.get();
  ASSERT_TRUE(waitFor([&] { return hold.counters()->colourSets.load() == setsBefore + 1; })) << diagnosis();
  EXPECT_EQ(hold.counters()->colourSpace.load(), 16);
  EXPECT_EQ(hold.counters()->colourTransfer.load(), 1);
  ASSERT_TRUE(waitFor([] { return !recorder().stills().empty(); })) << diagnosis();
  for (const auto& r : recorder().all()) {
    if (!r.played) {
      EXPECT_EQ(r.pictureHash, fakePictureHash(7, 64 * 16 * 2)) << "frame " << r.frame;
    }
  }
  // Later ones reach it too.
  sendColours(m_engine, 2, 0);
  ASSERT_TRUE(waitFor([&] { return hold.counters()->colourSpace.load() == 2; }));
  EXPECT_EQ(hold.counters()->colourTransfer.load(), 0);
}

// A real file's first picture, with the colours sent at once after the
// open as the window does: byte for byte ffmpeg's decode of frame 0.
TEST_F(PreviewEngine, FirstPictureWithTheColoursSentAtOnceIsFfmpegsDecode)
{
  const std::string clip = makeSized("first.y4m", 5, 96, 64);
  const std::string raw = m_dir + "/first.uyvy";
  ASSERT_EQ(system(("ffmpeg -v error -y -i '" + clip + "' -frames:v 1 -pix_fmt uyvy422 -f rawvideo '" + raw + "'").c_str()), 0);
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(want.size(), 96u * 64u * 2u);
  recorder().hashPictures = true;
  ASSERT_EQ(open(clip), 0);
  sendColours(m_engine, 16, 1);
  ASSERT_TRUE(waitFor([] { return !recorder().stills().empty(); })) << diagnosis();
  const auto first = recorder().all().front();
  EXPECT_EQ(first.frame, 0);
  EXPECT_EQ(first.pictureBytes, want.size());
  EXPECT_EQ(first.pictureHash, pe_recording::fnv1a(want.data(), want.size()));
}
#endif
