// Play started through KVPreview_* on the display board with its memory
// renderer: the board shows the frames from the one play starts on, and the
// engine reports each of them in turn, even though the first frames of a
// long-GOP HD clip reach the board later than their time on the frame clock.
#include <gtest/gtest.h>

#include <algorithm>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configscratch.h"
#include "kvpreview.h"
#include "kvutil.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The instrumented decoder cannot keep 1x of a 1080 clip on a loaded machine,
// and play then drops frames as it should: the release build checks the rate.
constexpr double kSpeed = 0.2;
#else
constexpr double kSpeed = 1.0;
#endif

bool haveFfmpeg() { return system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

bool waitFor(const std::function<bool()>& cond, int seconds = 30)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

std::string list(const std::vector<int32_t>& v)
{
  std::ostringstream s;
  for (int32_t n : v) s << n << ' ';
  return s.str();
}

// Every position the engine reports, in order, while it runs.
class Positions {
public:
  explicit Positions(KVPREVIEW engine)
      : m_thread([this, engine] {
          int32_t last = -2;
          while (m_watch.load()) {
            const int32_t p = KVPreview_CurPosition(engine, nullptr);
            if (p != last) {
              m_seen.push_back(last = p);
              m_last = p;
            }
            std::this_thread::yield();
          }
        })
  {
  }
  ~Positions() { stop(); }
  // The newest position seen.
  int32_t last() const { return m_last.load(); }
  std::vector<int32_t> stop()
  {
    m_watch = false;
    if (m_thread.joinable()) m_thread.join();
    return m_seen;
  }

private:
  std::atomic<bool> m_watch{true};
  std::atomic<int32_t> m_last{-2};
  std::vector<int32_t> m_seen;
  std::thread m_thread;
};

class PlayStart : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!haveFfmpeg()) return;
    s_scratch = new lumrixtest::ConfigScratch("vga-playstart");
    const std::string dir = s_scratch->dir();
    // 1080 MPEG-2 long GOP and the same pictures uncompressed: 50 frames.
    const struct {
      const char* name;
      const char* codec;
    } clips[] = {{"gop.mxf", "-c:v mpeg2video -q:v 4 -g 12 -bf 2"}, {"hd.y4m", "-pix_fmt yuv422p"}};
    for (const auto& c : clips)
      if (system(("ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 50 " +
                  std::string(c.codec) + " '" + dir + "/" + c.name + "'").c_str()) != 0)
        ADD_FAILURE() << "ffmpeg could not make " << c.name;
  }
  static void TearDownTestSuite()
  {
    delete s_scratch;
    s_scratch = nullptr;
  }
  void SetUp() override
  {
    if (!haveFfmpeg()) {
      if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "ffmpeg is needed";
      GTEST_SKIP() << "ffmpeg is not installed";
    }
    ASSERT_NE(s_scratch, nullptr);
    // The display board draws into memory: no screen needed.
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
  }

  void open(const char* name)
  {
    const std::string path = s_scratch->dir() + "/" + name;
    const std::wstring w(path.begin(), path.end());
    ASSERT_EQ(KVPreview_Open(w.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
    ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
    ASSERT_EQ(KVPreview_Duration(m_engine), 50);
  }
  // Paused on the frame, as the output shows it.
  void pauseAt(int32_t frame)
  {
    bool settled = false;
    for (int i = 0; i < 20 && !settled; ++i) {
      KVPreview_Seek(m_engine, frame);
      settled = waitFor(
          [&] {
            return KVPreview_CurPosition(m_engine, nullptr) == frame &&
                   KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PAUSE;
          },
          2);
    }
    ASSERT_TRUE(settled) << "not paused at " << frame << " but at " << KVPreview_CurPosition(m_engine, nullptr);
  }

  // The frame of the picture the board shows now (its thumbnail item); -1
  // for none. Two heights in turn: a picture asked in another size is never
  // a cached one.
  int32_t shownFrame()
  {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_GET_ITEM);
    c.item = 1000007;
    c.start = 40;
    c.end = (m_turn ^= 1) ? 12 : 13;
    KVPreview_SetMode(m_engine, &c);
    return c.value == 1 ? int32_t(c.videoMask) : -1;
  }

  static lumrixtest::ConfigScratch* s_scratch;
  KVPREVIEW m_engine = nullptr;
  int m_turn = 0;
};

lumrixtest::ConfigScratch* PlayStart::s_scratch = nullptr;

struct StartCase {
  const char* clip;
  int32_t from;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.clip << " from " << c.from; }

class PlayStartFrom : public PlayStart, public ::testing::WithParamInterface<StartCase> {};

// Forward play from a paused frame reports that frame and the frames just
// after it, none left out, then goes on to the clip's last.
TEST_P(PlayStartFrom, EveryPositionFromTheStartFrameIsReported)
{
  const StartCase& c = GetParam();
  open(c.clip);
  pauseAt(c.from);
  // A viewer of the board's pictures (the thumbnail item) keeps the board
  // copying each picture it shows, as a window's thumbnails do.
  ASSERT_TRUE(waitFor([&] { return shownFrame() == c.from; })) << "frame " << c.from << " is never shown";
  Positions watch(m_engine);
  ASSERT_EQ(KVPreview_PlayAtSpeed(m_engine, kSpeed), 0);
  // Up to the last frame, as the watcher saw it.
  const bool ended = waitFor([&] { return watch.last() >= 49; }, 60);
  std::vector<int32_t> seen = watch.stop();
  KVPreview_Pause(m_engine);
  ASSERT_TRUE(ended) << list(seen);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), c.from) << list(seen);
  // The start: its first frames all shown, however late they come (the
  // fault left out 1-2 of them). Later a machine too slow for the clip's
  // rate may drop late frames, as play does; they still go forward.
  const size_t start = std::min<size_t>(8, size_t(50 - c.from));
  std::vector<int32_t> want;
  for (int32_t n = c.from; n < c.from + int32_t(start); ++n) want.push_back(n);
  ASSERT_GE(seen.size(), start) << list(seen);
  EXPECT_EQ(std::vector<int32_t>(seen.begin(), seen.begin() + long(start)), want) << "reported: " << list(seen);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "reported: " << list(seen);
  EXPECT_EQ(seen.back(), 49) << list(seen);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayStartFrom,
                         ::testing::Values(StartCase{"gop.mxf", 0}, StartCase{"gop.mxf", 20},
                                           StartCase{"hd.y4m", 0}, StartCase{"hd.y4m", 20}),
                         [](const ::testing::TestParamInfo<StartCase>& i) {
                           std::string n = i.param.clip;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n + "_from_" + std::to_string(i.param.from);
                         });

} // namespace
