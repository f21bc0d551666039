// The fixture of the AJA back-end's tests: a settings store of its own and
// an empty farm of simulated cards, with no registry entry held between
// cases.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ajakona.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"
#include "konaboard.h"
#include "vclock.h"

// The owner's millisecond clock follows the farm's stepped clock: tick n is
// n frame periods, so a start in ms names a tick.
struct FarmClock {
  explicit FarmClock(uint32_t periodUs)
  {
    periodUsRef() = periodUs;
    vsyncSetMsSource(ms, nullptr);
  }
  ~FarmClock()
  {
    vsyncSetMsSource(nullptr, nullptr);
    offsetMsRef() = 0;
  }
  FarmClock(const FarmClock&) = delete;
  FarmClock& operator=(const FarmClock&) = delete;
  static std::atomic<uint32_t>& periodUsRef()
  {
    static std::atomic<uint32_t> us{0};
    return us;
  }
  // How far the timing clock runs ahead of the card's frame count (0: the
  // two start together).
  static std::atomic<uint32_t>& offsetMsRef()
  {
    static std::atomic<uint32_t> ms{0};
    return ms;
  }
  static uint32_t msOf(int64_t tick)
  {
    return uint32_t(uint64_t(tick) * periodUsRef().load() / 1000) + offsetMsRef().load();
  }
  static uint32_t ms(void*) { return msOf(boardsim::BoardSimNow()); }
};

// Waits (bounded by 30 s) until a reader thread's relaxed count passes the
// value it had: a thread that writes while another reads waits so, with
// no ordering of its own between the two.
inline bool readsMoveOn(const std::atomic<int>& reads)
{
  const int from = reads.load(std::memory_order_relaxed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reads.load(std::memory_order_relaxed) <= from && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200)); // not a spin: the board thread needs the processor
  return reads.load(std::memory_order_relaxed) > from;
}

class AjaStoreTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    unsetenv("LUMRIX_BOARDSIM");
    boardsim::BoardSimReset();
    AjaRegistryReset();
    g_devioSettings.skipBoards = 0;
    // Board numbers above 0 are channels the interface layer must allow.
    setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 16);
    // Pairs of 32-bit samples, as the clips' s32le sound: the frame-path
    // tests compare them word for word (tests of other depths set theirs).
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
  }
  // A KONA 4 (four SDI inputs and outputs) added to the farm; its id.
  static int addKona4(std::vector<uint32_t> inputSignals = {})
  {
    boardsim::DeviceDesc s;
    s.modelId = DEVICE_ID_KONA4;
    s.serial = 1;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    s.inputSignals = std::move(inputSignals);
    return boardsim::BoardSimAdd(s);
  }
  // The owner's first channel at 1080i 29.97 in 10 bits, through avOpen.
  void openFirstChannel1080i(AvHandle*& h, CAjaKona*& aja, CKonaBoard*& b)
  {
    openFirstChannel(h, aja, b, 0x1380B21Du);
  }
  // The owner's first channel at that signal in 10 bits, through avOpen.
  void openFirstChannel(AvHandle*& h, CAjaKona*& aja, CKonaBoard*& b, uint32_t signal)
  {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signal);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    openOwner(h, aja, b);
  }
  // The owner through avOpen with the settings as they stand, and its first
  // channel.
  // A play that keeps the card's ring three frames ahead of its output (a
  // five-frame play range, minimum play level 3): the frame counts of the
  // tests of other play rules are written for it.
  static void keepRingThreeAhead(CAjaKona* aja, CKonaBoard* b)
  {
    aja->m_minPlayLevel = 3;
    b->m_playLast = b->m_playFirst + 4;
  }
  static void openOwner(AvHandle*& h, CAjaKona*& aja, CKonaBoard*& b)
  {
    h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    aja = dynamic_cast<CAjaKona*>(h->videoBoards[0]);
    ASSERT_NE(aja, nullptr);
    b = aja->Board(0);
    ASSERT_NE(b, nullptr);
  }
  // A picture queued to play through avGetPlayFrame and avPutPlayFrame.
  static void queuePlayPicture(AvHandle*& h, const std::vector<uint8_t>& picture)
  {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &f, uint32_t(picture.size())), 0u);
    ASSERT_NE(f, nullptr);
    memcpy(f->data, picture.data(), picture.size());
    f->length = uint32_t(picture.size());
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &f, 0), 0u);
  }
  // One channel plays while another records (a cable between them): both
  // circulations run at once, and the recorder's owner gets the record
  // command.
  // Tests that run the record and play steps themselves first end the
  // channel's task thread, which would otherwise run them at each tick.
  static void driveByHand(CKonaBoard* b) { ASSERT_TRUE(b->StopTaskThread()); }
  // The timing clock steps with the farm, and the record's start is passed
  // before anything is played: the first frame played is the first recorded.
  void startPlayAndRecord(CKonaBoard* player, CKonaBoard* recorder, AvHandle** rec)
  {
    driveByHand(player);
    driveByHand(recorder);
    static const uint32_t kRecordCrosspoints[4] = {2, 3, 8, 9};
    recorder->m_recCrosspoint = kRecordCrosspoints[recorder->m_channel & 3];
    recorder->m_suppressOppositeStop = true;
    player->m_suppressOppositeStop = true;
    ASSERT_EQ(player->PlayStartCirc(), 0);
    ASSERT_EQ(recorder->RecStartCirc(), 0);
    stepTimingClock(recorder->m_framePeriodUs);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(rec, &c);
    tickToRecordStart(recorder, false);
  }
  // The timing clock on the farm's ticks from here on, at the open
  // channel's frame period: a record's computed start then names a tick.
  void stepTimingClock(uint32_t periodUs)
  {
    m_clock.reset();   // the clock it replaces lets go of the source first
    m_clock = std::make_unique<FarmClock>(periodUs);
  }
  // A record without a time starts a few frames after its command: the
  // ticks to pass with nothing at the input before a feed's first frame is
  // the first one recorded (on the stepped clock).
  static int ticksToRecordStart(const CKonaBoard* b)
  {
    if (b->m_recWaitMs == 0xFFFFFFFFu) return 0;
    const uint32_t lead = uint32_t(uint64_t(b->m_framePeriodUs) * b->m_audioCaptureOffset / 1000);
    const int64_t now = boardsim::BoardSimNow();
    int n = 0;
    while (n < 64 && vsyncMsDiff(FarmClock::msOf(now + n + 1) + 7, b->m_recWaitMs - lead) < 0) ++n;
    return n;
  }
  // Ticks the farm to the record's start (the task thread's pass awaited
  // when it runs).
  // A plain record (3) on a channel driven by hand, fed from its computed
  // start on.
  static void startPlainRecord(AvHandle*& h, CKonaBoard* b)
  {
    ASSERT_EQ(b->SetChannelDirection(1, true), 0);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&h, &c);
    ASSERT_EQ(b->RecStartCirc(), 0);
    tickToRecordStart(b, false);
  }
  static void tickToRecordStart(CKonaBoard* b, bool taskThread)
  {
    for (int n = ticksToRecordStart(b); n > 0; --n) {
      const int64_t t = boardsim::BoardSimTick();
      if (taskThread) {
        ASSERT_TRUE(b->WaitForTaskPass(t, 5000)) << "tick " << t;
      }
    }
  }
  void TearDown() override
  {
    m_clock.reset();
    EXPECT_EQ(KonaBoardStreamCount(), 0);
    for (uint32_t e = 0; e < kAjaMaxEntries; ++e) EXPECT_EQ(g_ajaShared.m_inUse[e], 0) << "entry " << e;
    boardsim::BoardSimReset();
    AjaRegistryReset();
    DevioStoreTest::TearDown();
  }
  std::unique_ptr<FarmClock> m_clock;
};

// The KONA 4's first channel at 1080i 29.97, opened by the case once its
// settings are made and driven by hand on the stepped clock; closed at the
// end of each case.
class KonaByHandTest : public AjaStoreTest {
protected:
  void addBoard()
  {
    addKona4({0x1380B21Du});
    m_dev = boardsim::BoardSimDevice(boardsim::Kit::Aja, 0);
  }
  void openByHand()
  {
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    stepTimingClock(m_aja->m_sys.framePeriodUs);
    ASSERT_NO_FATAL_FAILURE(driveByHand(m_b));
  }
  void startRecord() { startPlainRecord(m_h, m_b); }
  void TearDown() override
  {
    m_clock.reset();
    vsyncSetMsSource(nullptr, nullptr);
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  std::shared_ptr<boardsim::Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

// The KONA 4's first channel open at 1080i 29.97 in 10 bits, with the
// simulated device behind it; closed at the end of each case.
class KonaChannelTest : public KonaByHandTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    addBoard();
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    stepTimingClock(m_aja->m_sys.framePeriodUs);
  }
};
