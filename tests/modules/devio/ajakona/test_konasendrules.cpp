// When the AJA channel's task thread sends the next queued picture to a
// simulated KONA 4 on a stepped clock: a card whose status reports more
// frames in its ring than its frame range holds is fed one frame further
// (logged) at normal speed, not at another speed once the minimum play
// level is reached; a play that names its speed keeps no more than twice
// the showings of its pictures in the ring. Every showing leaves the card
// in order as ffmpeg's picture.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "konaboard.h"
#include "kvconfigkeys.h"
#include "rawpictures.h"

using namespace boardsim;

namespace {

constexpr int kPictures = 14;
constexpr uint32_t kPassWaitMs = 5000;

struct SendCase {
  const char* name;
  uint32_t first, last, minimum;
  int32_t speed;
  bool speedNamed;   // the play command's flag 0x10
  int repeats;
  uint32_t shortBy;  // frames the card's status range is reported short
  uint32_t ahead;    // the most frames the ring holds
  bool cautioned;
};

const SendCase kSendCases[] = {
    // At normal speed the ring keeps all but two of its 12 frames; a status
    // that says the ring holds more than its range gets one frame more.
    {"BadStatusAtNormalSpeedGetsOneMore", 1, 12, 5, 65520, false, 1, 8, 11, true},
    {"TrueStatusAtNormalSpeed", 1, 12, 5, 65520, false, 1, 0, 10, false},
    // At another speed the minimum play level stands, a bad status or not.
    {"BadStatusAtTwiceSpeedKeepsTheMinimum", 1, 12, 5, 131040, false, 1, 8, 5, false},
    {"SpeedNotNamedKeepsTheMinimum", 1, 12, 8, 32760, false, 2, 0, 8, false},
    // A play that names its speed: no more than twice the showings.
    {"NamedSpeedOneShowingKeepsThree", 1, 12, 8, 131040, true, 1, 0, 3, false},
    {"NamedSpeedTwoShowingsKeepsFive", 1, 12, 8, 32760, true, 2, 0, 5, false},
    // Normal speed named: the rule of normal speed.
    {"NamedNormalSpeed", 1, 12, 8, 65520, true, 1, 0, 10, false},
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class KonaSendRules : public AjaStoreTest, public ::testing::WithParamInterface<SendCase> {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    addKona4({0x2380B219u});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);   // 1920x1080 at 25
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    stepTimingClock(m_b->m_framePeriodUs);
  }
  void TearDown() override
  {
    m_clock.reset();
    if (m_h) avClose(&m_h);
    if (m_b) AjaStoreTest::TearDown();
  }
  void tick() { ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)); }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

TEST_P(KonaSendRules, TheRingHoldsWhatTheRulesAllowAndEveryShowingIsFfmpegsPicture)
{
  const SendCase& c = GetParam();
  // Small numbered testsrc2 pictures: the card carries any length.
  const konatest::RawPictures pictures(320, 180, "uyvy422", kPictures);
  const std::string src = pictures.through("", "rawvideo");
  ASSERT_EQ(src.size() % kPictures, 0u);
  const size_t bytes = src.size() / kPictures;
  m_b->m_playFirst = c.first;
  m_b->m_playLast = c.last;
  m_aja->m_minPlayLevel = c.minimum;
  m_dev->ShortenStatusRange(int(m_b->m_channel), c.shortBy);
  for (int n = 0; n < kPictures; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(bytes)), 0u) << n;
    ASSERT_NE(f, nullptr);
    memcpy(f->data, src.data() + size_t(n) * bytes, bytes);
    f->length = uint32_t(bytes);
    f->frameNumber = n;
    f->framesLeft = c.repeats;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u) << n;
  }
  LogCapture log;
  MEDIACMD cmd;
  initMediaCmd(&cmd, 2);
  cmd.speed = c.speed;
  if (c.speedNamed) cmd.flags |= 0x10;
  avSetMode(&m_h, &cmd);
  ASSERT_EQ(m_b->m_transportMode, 2);
  const size_t showings = size_t(kPictures * c.repeats);
  uint32_t most = 0;
  for (size_t t = 0; t < showings + 20 && m_dev->OutputDump(3).size() < showings; ++t) {
    ASSERT_NO_FATAL_FAILURE(tick()) << "tick " << t;
    std::lock_guard<std::recursive_mutex> g(m_b->m_boardLock);
    most = std::max<uint32_t>(most, m_b->GetCircBufferLevel());
  }
  EXPECT_EQ(most, c.ahead);
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_GE(out.size(), showings);
  for (size_t s = 0; s < showings; ++s) {
    const size_t n = s / size_t(c.repeats);
    ASSERT_GE(out[s].video.size(), bytes) << "showing " << s;
    EXPECT_EQ(memcmp(out[s].video.data(), src.data() + n * bytes, bytes), 0)
        << "showing " << s << " is not ffmpeg's picture " << n;
    if (s) {
      EXPECT_EQ(out[s].tick, out[s - 1].tick + 1) << "showing " << s;
    }
  }
  const size_t cautions = log.count("Aja internal memory buffer overflow status is bad");
  if (c.cautioned) {
    EXPECT_GE(cautions, 1u) << log.text();
  } else {
    EXPECT_EQ(cautions, 0u) << log.text();
  }
  m_dev->ShortenStatusRange(int(m_b->m_channel), 0);
  MEDIACMD stop;
  initMediaCmd(&stop, 0);
  avSetMode(&m_h, &stop);
}

INSTANTIATE_TEST_SUITE_P(Rules, KonaSendRules, ::testing::ValuesIn(kSendCases),
                         [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });
