// A record on a simulated KONA 4 whose input cable is pulled at frame 100
// and plugged back ten frames later, through av* on the stepped clock: the
// card brings drops and no pictures while the cable is out, and the record
// follows the production mode: bit 1 stops it ("Stopping Record."), without
// it the drops are logged ("NPM: Ignoring.") and the frames after the cable
// is back are recorded, the frame after the gap stands for the frames lost
// (its sound repeats, the take's count moves on by them) and the gap goes to
// the drop log the board's settings name.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"
#include "konaboard.h"
#include "numberedframes.h"

using namespace boardsim;

namespace {

using konaframes::frameOf;
using konaframes::kPicture;
using konaframes::kSamples;
using konaframes::numberOf;
constexpr int kCutAt = 100;         // the first frame the pulled cable loses
constexpr int kCutFrames = 10;
constexpr int kAfter = 30;          // frames fed once the cable is back
constexpr int kQueued = 5;          // frames left in the record queues at the cut
const uint32_t kPassWaitMs = 5000;

class KonaUnplug : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    m_savedMode = g_devioSettings.productionMode;
    addKona4({0x2380B219u});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);   // 1920x1080 at 25
    m_dropLog = m_dir + "/drops.log";
    setString(KVCFG_XJQ_INTERNAL0, "DropFrameLogName", m_dropLog.c_str());
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    stepTimingClock(m_b->m_framePeriodUs);
  }
  void TearDown() override
  {
    g_devioSettings.productionMode = m_savedMode;
    m_clock.reset();
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  int32_t command(int code)
  {
    MEDIACMD c;
    initMediaCmd(&c, code);
    avSetMode(&m_h, &c);
    if (code == 3) tickToRecordStart(m_b, true);
    return m_aja->m_state.command;
  }
  void tick() { ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)); }
  std::string dropLog() const
  {
    std::ifstream in(m_dropLog);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // What the record says of one frame: its place in the take and how many
  // frames its sound stands for.
  struct Taken {
    int32_t frameNumber;
    int32_t repeats;
  };
  // Takes every recorded picture with its pairs; each picture's number goes
  // to `numbers`, and its sound must be its own frame's.
  void drain(std::vector<int>& numbers, std::vector<Taken>* taken = nullptr)
  {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&m_h, 1, 1, &v) == 0 && v) {
      ASSERT_EQ(v->length, kPicture);
      const int n = numberOf(v->data);
      numbers.push_back(n);
      const int32_t frameNumber = v->frameNumber;
      int32_t repeats = -1;
      avFreeFrame(&m_h, 1, 1, v);
      v = nullptr;
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "frame " << n << " pair " << p;
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->length, kSamples * 8) << "frame " << n << " pair " << p;
        if (p == 0) repeats = a->framesLeft;
        EXPECT_EQ(a->framesLeft, repeats) << "frame " << n << " pair " << p << ": every pair stands for as many";
        EXPECT_EQ(a->frameNumber, frameNumber) << "frame " << n << " pair " << p;
        const int32_t* d = reinterpret_cast<const int32_t*>(a->data);
        const SimFrame want = frameOf(n);
        for (size_t s = 0; s < kSamples; s += kSamples - 1) {
          EXPECT_EQ(d[2 * s], want.audio[s * 16 + 2 * p]) << "frame " << n << " pair " << p;
          EXPECT_EQ(d[2 * s + 1], want.audio[s * 16 + 2 * p + 1]) << "frame " << n << " pair " << p;
        }
        avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
      if (taken) taken->push_back({frameNumber, repeats});
    }
  }
  uint32_t m_savedMode = 0;
  std::string m_dropLog;
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

// The input fed one frame a tick (a source that plays on); the cable is
// out from the tick of frame 100: for ten ticks, or for good. Bit 1 of the production mode
// decides; bit 0 (output drops) has no say in a record.
TEST_F(KonaUnplug, InputPulledAtFrameHundredFollowsTheProductionMode)
{
  struct Case {
    uint32_t productionMode;
    bool back;   // the cable is plugged back after kCutFrames
    const char* logged;
    bool stops;
  };
  const Case cases[] = {
      {2, true, "Stopping Record.", true}, {3, true, "Stopping Record.", true},
      {0, true, "NPM: Ignoring.", false},  {1, true, "NPM: Ignoring.", false},
      {2, false, "Stopping Record.", true}, {0, false, "NPM: Ignoring.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ProductionMode " << c.productionMode << (c.back ? ", plugged back" : ", for good"));
    g_devioSettings.productionMode = c.productionMode;
    remove(m_dropLog.c_str());
    LogCapture log;
    ASSERT_EQ(command(3), 3);
    std::vector<int> got;
    std::vector<Taken> taken;
    int fed = 0;
    // The last frames before the cut wait in the record queues, so the drop
    // line has queues to show.
    for (; fed < kCutAt; ++fed) {
      m_dev->FeedInput(1, {frameOf(fed)});
      ASSERT_NO_FATAL_FAILURE(tick());
      if (fed < kCutAt - kQueued) {
        ASSERT_NO_FATAL_FAILURE(drain(got, &taken));
      }
    }
    const int64_t cut = BoardSimNow() + 1;
    m_dev->CutInput(1, cut, c.back ? cut + kCutFrames : -1);
    for (int n = 0; n < kCutFrames + kAfter; ++n, ++fed) {
      m_dev->FeedInput(1, {frameOf(fed)});
      ASSERT_NO_FATAL_FAILURE(tick());
      if (n == 0) {
        EXPECT_EQ(m_dev->InputSignal(1), 0u) << "a pulled cable brings no signal";
        // The loss is seen at once, not when (or if) the signal returns.
        EXPECT_EQ(log.count(c.logged), 1u) << log.text();
        EXPECT_EQ(m_b->m_transportMode.load(), c.stops ? 0 : 3);
        // The queues as the drop found them: 5 pictures and 5 of pair 1,
        // nothing in the codec or the card; the load, the process's and
        // the frame memory's MiB.
        std::smatch m;
        const std::string t = log.text();
        ASSERT_TRUE(std::regex_search(t, m, std::regex(std::string("AJA\\(0\\): 1 input dropped\\. ") + c.logged +
                                                       "\n[^\n]*Please check your disk and system speeds\\. "
                                                       "Queued\\(V=x(\\d+)\\+q(\\d+)\\)\\(A=q(\\d+)\\)\\(b(\\d+)\\)"
                                                       "cpu=(\\d+),mem=(\\d+),lmemU=(\\d+),pmemA=(\\d+)\n")))
            << t;
        EXPECT_EQ(std::stoul(m[1]), 0u) << "no codec runs";
        EXPECT_EQ(std::stoul(m[2]), unsigned(kQueued));
        EXPECT_EQ(std::stoul(m[3]), unsigned(kQueued));
        EXPECT_EQ(std::stoul(m[4]), 0u) << "the card holds nothing";
        EXPECT_LE(std::stoul(m[5]), 100u);
        EXPECT_GT(std::stoul(m[6]), 0u) << "the process's memory";
        EXPECT_EQ(std::stoul(m[7]), 0u);
        EXPECT_GE(std::stoul(m[8]), unsigned(kQueued * kPicture / (1024 * 1024))) << "the queued pictures' memory";
      }
      if (n == kCutFrames) {
        EXPECT_EQ(m_dev->InputSignal(1) != 0, c.back);
      }
      ASSERT_NO_FATAL_FAILURE(drain(got, &taken));
    }
    // Each pass that finds new drops logs them; a stopped record, once.
    const size_t passesOut = size_t(c.back ? kCutFrames : kCutFrames + kAfter);
    EXPECT_EQ(log.count(c.logged), c.stops ? 1u : passesOut) << log.text();
    EXPECT_GE(log.count("AJA-Frames dropped"), 1u);
    // The frames recorded: 0-99 in order; without the stop, 110 on.
    std::vector<int> want;
    for (int n = 0; n < kCutAt; ++n) want.push_back(n);
    if (!c.stops && c.back)
      for (int n = kCutAt + kCutFrames; n < fed; ++n) want.push_back(n);
    EXPECT_EQ(got, want);
    // The first frame after the gap stands for the ten lost and itself: its
    // sound repeats 11 times and the take's count moves on by 11. Only a
    // record that runs on logs the gap to the drop log.
    std::vector<int32_t> wantNumbers, wantRepeats, numbers, repeats;
    for (size_t i = 0; i < want.size(); ++i) {
      wantNumbers.push_back(want[i] == kCutAt + kCutFrames ? kCutAt : want[i]);
      wantRepeats.push_back(want[i] == kCutAt + kCutFrames ? kCutFrames + 1 : 1);
    }
    for (const Taken& k : taken) {
      numbers.push_back(k.frameNumber);
      repeats.push_back(k.repeats);
    }
    EXPECT_EQ(numbers, wantNumbers);
    EXPECT_EQ(repeats, wantRepeats);
    EXPECT_EQ(log.count("Frames Dropped record, set reps to 11"), c.back ? 1u : 0u) << log.text();
    if (!c.stops && c.back) {
      EXPECT_TRUE(std::regex_match(dropLog(), std::regex("\nChannel 0 10 Frames Dropped [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                         "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n  missed interupt\\.")))
          << "'" << dropLog() << "'";
    } else {
      EXPECT_EQ(dropLog(), "");
    }
    EXPECT_EQ(m_b->m_transportMode.load(), c.stops ? 0 : 3);
    ASSERT_EQ(command(0), 0);
    for (int n = 0; n < 4; ++n) ASSERT_NO_FATAL_FAILURE(tick());
    std::vector<int> late;
    ASSERT_NO_FATAL_FAILURE(drain(late));
    EXPECT_TRUE(late.empty()) << "recorded after the stop";
    m_dev->CutInput(1, 0, 0);   // plugged back for the next case
  }
}

// The drop log is the file the setting names and nothing else: a link put
// in its place is not followed (its target stays as it was), a FIFO is not
// waited on, the refusal is logged, and the record goes on.
TEST_F(KonaUnplug, TheDropLogIsNeverWrittenThroughALinkOrIntoAFifo)
{
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    g_devioSettings.productionMode = 0;
    const std::string target = m_dir + "/elsewhere.txt";
    {
      std::ofstream out(target);
      out << "kept";
    }
    remove(m_dropLog.c_str());
    if (fifo) {
      ASSERT_EQ(mkfifo(m_dropLog.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink(target.c_str(), m_dropLog.c_str()), 0);
    }
    LogCapture log;
    ASSERT_EQ(command(3), 3);
    std::vector<int> got;
    for (int fed = 0; fed < 20; ++fed) {
      if (fed == 5) m_dev->CutInput(1, BoardSimNow() + 1, BoardSimNow() + 4);
      m_dev->FeedInput(1, {frameOf(fed)});
      ASSERT_NO_FATAL_FAILURE(tick());
      ASSERT_NO_FATAL_FAILURE(drain(got));
    }
    EXPECT_EQ(log.count("Frames Dropped record, set reps to 4"), 1u) << log.text();
    EXPECT_EQ(log.count("AJA-Drop log " + m_dropLog + " cannot be written"), 1u) << log.text();
    std::ifstream in(target);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "kept");
    EXPECT_EQ(m_b->m_transportMode.load(), 3);
    EXPECT_EQ(got.size(), 17u) << "the frames around the three lost";
    ASSERT_EQ(command(0), 0);
    for (int n = 0; n < 2; ++n) ASSERT_NO_FATAL_FAILURE(tick());
    std::vector<int> late;
    ASSERT_NO_FATAL_FAILURE(drain(late));
    m_dev->CutInput(1, 0, 0);
  }
}
