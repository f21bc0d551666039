// The two threads of an AJA channel on a simulated KONA 4 whose clock is
// stepped: the sync thread's upkeep of the driver's RP-188 source, its
// dry-play line, the task thread's task-mode line, and how both threads
// are named and end.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "deviomonitor.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"
#include "konaboard.h"
#include "numberedframes.h"
#include "rawpictures.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

const uint32_t kPassWaitMs = 5000;
using konaframes::frameOf;
using konaframes::kPicture;
using konaframes::kSamples;

class KonaThread : public AjaStoreTest {
protected:
  void open(uint32_t recordStartType = 0)
  {
    addKona4({0x2380B219u});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);  // 1920x1080 at 25
    setDword(KVCFG_XJQ_INTERNAL0, "RecordStartType", recordStartType);
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    stepTimingClock(m_b->m_framePeriodUs);
  }
  void TearDown() override
  {
    m_clock.reset();
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  // One tick of the card, until both threads have finished its pass.
  void tick()
  {
    const int64_t t = BoardSimTick();
    ASSERT_TRUE(m_b->WaitForTaskPass(t, kPassWaitMs));
    ASSERT_TRUE(m_b->WaitForSyncPass(t, kPassWaitMs));
  }
  void ticks(uint32_t n)
  {
    for (uint32_t i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(tick()) << i;
  }
  uint32_t reg(uint32_t r)
  {
    uint32_t v = 0;
    EXPECT_TRUE(m_dev->Read(r, &v));
    return v;
  }
  int32_t command(int code)
  {
    MEDIACMD c;
    initMediaCmd(&c, code);
    avSetMode(&m_h, &c);
    return m_aja->m_state.command;
  }
  // Frame n into the play queues: its picture and its eight pairs.
  void queue(int n, uint32_t flags = 0) { putFrame(frameOf(n).video.data(), kPicture, n, flags); }
  // Picture n of `pictures` (ffmpeg's raw bytes, `bytes` each) into the
  // play queues with frame n's sound.
  void queuePicture(const std::string& pictures, size_t bytes, int n)
  {
    putFrame(reinterpret_cast<const uint8_t*>(pictures.data()) + size_t(n) * bytes, bytes, n, 0);
  }
  void putFrame(const uint8_t* picture, size_t bytes, int n, uint32_t flags)
  {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(bytes)), 0u);
    ASSERT_NE(f, nullptr);
    memcpy(f->data, picture, bytes);
    f->length = uint32_t(bytes);
    f->frameNumber = n;
    f->flags |= flags;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    const SimFrame s = frameOf(n);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, uint32_t(kSamples * 8)), 0u) << p;
      ASSERT_NE(a, nullptr);
      int32_t* d = reinterpret_cast<int32_t*>(a->data);
      for (size_t i = 0; i < kSamples; ++i) {
        d[2 * i] = s.audio[i * 16 + 2 * p];
        d[2 * i + 1] = s.audio[i * 16 + 2 * p + 1];
      }
      a->length = uint32_t(kSamples * 8);
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u) << p;
    }
  }
  // The pictures output 3 sent, in order, are ffmpeg's from the first on.
  void expectOutputIs(const std::string& pictures, size_t bytes)
  {
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_LE((i + 1) * bytes, pictures.size()) << "more pictures out than in";
      ASSERT_GE(out[i].video.size(), bytes) << i;
      ASSERT_EQ(memcmp(out[i].video.data(), pictures.data() + i * bytes, bytes), 0) << "picture " << i;
    }
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

// The names of this process's threads.
std::set<std::string> threadNames()
{
  std::set<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    if (std::getline(in, n)) names.insert(n);
  }
  closedir(d);
  return names;
}

} // namespace

// In the stop and record modes the sync thread puts the driver's RP-188
// source selection back every 15 passes: 2 for a record started by
// timecode (start type 8), the LTC selection 254 while the card reads LTC,
// and otherwise (and in play) leaves it as another program set it.
TEST_F(KonaThread, SyncThreadKeepsTheRp188SourceSelection)
{
  struct Case {
    uint32_t startType, ltcStatus, mode;
    uint32_t kept;   // the selection after the passes (7: untouched)
  } const cases[] = {
      {8, 0, 0, 2}, {8, 1, 3, 2}, {0, 1, 0, 254}, {0, 3, 3, 254}, {0, 0, 0, 7}, {0, 2, 3, 7},
      {8, 1, 2, 7}, {0, 1, 2, 7},   // play is not looked after
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start type " << c.startType << " LTC status " << c.ltcStatus << " mode "
                                    << c.mode);
    ASSERT_NO_FATAL_FAILURE(open(c.startType));
    if (c.mode != 0) {
      ASSERT_EQ(command(int(c.mode)), int32_t(c.mode));
    }
    // Twice: what the upkeep put back is put back again after a change.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(m_dev->Write(kVRegRP188SourceSelect, 7));
      ASSERT_TRUE(m_dev->Write(kRegLTCStatusControl, c.ltcStatus));
      ASSERT_NO_FATAL_FAILURE(ticks(CKonaBoard::kSyncUpkeepPasses + 1));
      EXPECT_EQ(reg(kVRegRP188SourceSelect), c.kept) << "round " << round;
    }
    ASSERT_EQ(command(0), 0);
    avClose(&m_h);
    m_clock.reset();
    BoardSimReset();
    AjaRegistryReset();
  }
}

// Play at normal speed that runs dry (the card's ring and the queue empty)
// gives one line for the dry spell once it lasted more than three passes
// in a row; frames played again end the spell, and the next one gives its
// own line.
TEST_F(KonaThread, DryPlayIsLoggedOnceASpell)
{
  const uint32_t saved = g_devioSettings.productionMode;
  g_devioSettings.productionMode = 0;   // the play stays on through the spells
  ASSERT_NO_FATAL_FAILURE(open());
  LogCapture log;
  for (int spell = 0; spell < 2; ++spell) {
    SCOPED_TRACE(spell);
    for (int n = 0; n < 4; ++n) ASSERT_NO_FATAL_FAILURE(queue(spell * 4 + n));
    // A play that ran out may have turned to pause: each spell plays anew.
    ASSERT_EQ(command(2), 2);
    // The frames end the spell before; once the four are out the play
    // runs dry.
    int refilledAt = -1, dryAt = -1;
    for (int t = 0; t < 40 && dryAt < 0; ++t) {
      ASSERT_NO_FATAL_FAILURE(tick());
      if (refilledAt < 0 && m_b->m_syncDryPasses == 0) refilledAt = t;
      if (refilledAt >= 0 && m_b->m_syncDryPasses >= 4) dryAt = t;
    }
    ASSERT_GE(refilledAt, 0);
    ASSERT_GE(dryAt, refilledAt + 4) << "the frames must go out before the play runs dry";
    EXPECT_EQ(log.count("SyncAutoCirc- Buffer out, mute. "), size_t(spell + 1));
    ASSERT_NO_FATAL_FAILURE(ticks(5));
    EXPECT_EQ(log.count("SyncAutoCirc- Buffer out, mute. "), size_t(spell + 1)) << "once a spell";
  }
  EXPECT_EQ(m_dev->OutputDump(3).size(), 8u);
  ASSERT_EQ(command(0), 0);
  g_devioSettings.productionMode = saved;
}

// A change of the card's every-frame task mode, which another program may
// make, is logged with the modes' names (numbers for modes without one).
TEST_F(KonaThread, TaskModeChangesAreLoggedByName)
{
  struct Case {
    uint32_t from, to;
    const char* line;
  } const cases[] = {
      {1, 0, "AJA board task mode has changed to Disabled from Standard"},
      {0, 2, "AJA board task mode has changed to OEM from Disabled"},
      {2, 255, "AJA board task mode has changed to Invalid from OEM"},
      {255, 7, "AJA board task mode has changed to 7 from Invalid"},
  };
  ASSERT_NO_FATAL_FAILURE(open());
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(m_dev->Write(kVRegEveryFrameTaskFilter, c.from));
    ASSERT_NO_FATAL_FAILURE(ticks(2));
    const size_t before = log.count("task mode has changed");
    ASSERT_NO_FATAL_FAILURE(ticks(2));
    EXPECT_EQ(log.count("task mode has changed"), before) << "no line without a change";
    ASSERT_TRUE(m_dev->Write(kVRegEveryFrameTaskFilter, c.to));
    ASSERT_NO_FATAL_FAILURE(ticks(2));
    EXPECT_EQ(log.count(c.line), 1u);
  }
}

// Both threads run named while the channel is open and end by their flags
// with a bounded join; the close ends them.
TEST_F(KonaThread, BothThreadsAreNamedAndEndByTheirFlags)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(tick());
  EXPECT_TRUE(m_b->TaskThreadRunning());
  EXPECT_TRUE(m_b->SyncThreadRunning());
  const std::set<std::string> names = threadNames();
  EXPECT_EQ(names.count("Devio::Kona-x00"), 1u);
  EXPECT_EQ(names.count("Devio::KonaSync"), 1u);
  EXPECT_TRUE(m_b->StopTaskThread(kPassWaitMs));
  EXPECT_FALSE(m_b->TaskThreadRunning());
  EXPECT_FALSE(m_b->SyncThreadRunning());
  const std::set<std::string> after = threadNames();
  EXPECT_EQ(after.count("Devio::KonaSync"), 0u);
  // Started again, as a transport that needs them does.
  ASSERT_TRUE(m_b->StartTaskThread());
  ASSERT_NO_FATAL_FAILURE(tick());
  EXPECT_TRUE(m_b->SyncThreadRunning());
  avClose(&m_h);
  EXPECT_EQ(threadNames().count("Devio::KonaSync"), 0u);
}

// A live source's pictures go out with no more than "LiveFrames" ahead in
// the card; a ring filled past that by pictures before the live ones has
// its queue cut to that many, newest first. The output carries the queued
// pictures, in order, up to the cut and the live picture queued after it.
TEST_F(KonaThread, LivePlayKeepsTheCardNoMoreThanLiveFramesAhead)
{
  ASSERT_NO_FATAL_FAILURE(open());
  keepRingThreeAhead(m_aja, m_b);
  // After the open, which reads the process's settings.
  const uint32_t saved = g_devioSettings.liveFrames;
  g_devioSettings.liveFrames = 0;
  LogCapture log;
  for (int n = 0; n < 4; ++n) ASSERT_NO_FATAL_FAILURE(queue(n));
  ASSERT_EQ(command(2), 2);
  ASSERT_NO_FATAL_FAILURE(tick());   // three pictures into the card's ring
  for (int n = 4; n < 8; ++n) ASSERT_NO_FATAL_FAILURE(queue(n, CKonaBoard::kLivePlayFrame));
  ASSERT_NO_FATAL_FAILURE(tick());   // the ring above one past LiveFrames: the queue goes
  EXPECT_EQ(log.count("LIVE AJA to large (2), flushing from 5 to 0 "), 1u);
  EXPECT_EQ(m_b->BufsInPlayQ(1, 1, 0), 0u);
  ASSERT_NO_FATAL_FAILURE(ticks(3));
  ASSERT_NO_FATAL_FAILURE(queue(8, CKonaBoard::kLivePlayFrame));
  ASSERT_NO_FATAL_FAILURE(queue(9, CKonaBoard::kLivePlayFrame));
  // One a pass: the ring holds none ahead when each goes.
  ASSERT_NO_FATAL_FAILURE(ticks(4));
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  const int expected[] = {0, 1, 2, 8, 9};
  ASSERT_EQ(out.size(), std::size(expected));
  for (size_t i = 0; i < out.size(); ++i) {
    const SimFrame want = frameOf(expected[i]);
    EXPECT_EQ(out[i].video, std::vector<uint8_t>(want.video.begin(), want.video.begin() + kPicture)) << i;
  }
  ASSERT_EQ(command(0), 0);
  g_devioSettings.liveFrames = saved;
}

// A record with less frame memory free than one picture and six frames of
// sound takes nothing more: the captured frames wait on the card, and once
// memory is free again they all come, in order, none lost.
TEST_F(KonaThread, RecordKeepsAFrameMemoryReserve)
{
  ASSERT_NO_FATAL_FAILURE(open());
  LogCapture log;
  ASSERT_EQ(command(3), 3);
  ASSERT_NO_FATAL_FAILURE(tickToRecordStart(m_b, true));
  CircStatus cs;
  ASSERT_TRUE(m_dev->CircStatusOf(int(m_b->m_channel), &cs));
  const int ring = int(cs.last - cs.first + 1);
  ASSERT_GT(ring, 4);
  std::vector<int> got;
  auto drain = [&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&m_h, 1, 1, &v) == 0 && v) {
      const SimFrame want = frameOf(int(got.size()));
      EXPECT_EQ(std::vector<uint8_t>(v->data, v->data + kPicture),
                std::vector<uint8_t>(want.video.begin(), want.video.begin() + kPicture))
          << got.size();
      got.push_back(konaframes::numberOf(v->data));
      avFreeFrame(&m_h, 1, 1, v);
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        if (avGetRecFrame(&m_h, 3u << (2 * p), 0, &a) == 0 && a) avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
      v = nullptr;
    }
  };
  int fed = 0;
  for (; fed < 5; ++fed) {
    m_dev->FeedInput(1, {frameOf(fed)});
    ASSERT_NO_FATAL_FAILURE(tick());
  }
  drain();
  ASSERT_EQ(got.size(), 5u);
  // The pool left with half the reserve free.
  DFRAMEMEM_STATS mem{};
  DFrameMemGetStats(&mem);
  DFrameMem(DFM_SET_POOL, uint32_t(mem.bytesInUse + m_b->recordReserveBytes() / 2), 0, nullptr);
  const int held = ring - 2;
  for (int n = 0; n < held; ++n, ++fed) {
    m_dev->FeedInput(1, {frameOf(fed)});
    ASSERT_NO_FATAL_FAILURE(tick());
  }
  EXPECT_EQ(m_b->GetRecCircBufferLevel(), held) << "the frames wait on the card";
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(log.count("AJA-Record waits: "), 1u) << log.text();
  DFrameMem(DFM_SET_POOL, 0, 0, nullptr);
  for (int n = 0; n < 3; ++n, ++fed) {
    m_dev->FeedInput(1, {frameOf(fed)});
    ASSERT_NO_FATAL_FAILURE(tick());
  }
  drain();
  EXPECT_EQ(got.size(), size_t(fed));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], int(i));
  CircStatus after;
  ASSERT_TRUE(m_dev->CircStatusOf(int(m_b->m_channel), &after));
  EXPECT_EQ(after.framesDropped, cs.framesDropped) << "no frame lost on the card";
  ASSERT_EQ(command(0), 0);
}

// "StatusInterval" (ms) gives a status line of the record's queues at
// that interval; 0, the default, gives none.
TEST_F(KonaThread, StatusLinesComeAtTheirInterval)
{
  struct Case {
    uint32_t intervalMs;
    size_t lines;   // in 51 passes of 40 ms, the first only starting the timer
  } const cases[] = {{0, 0}, {200, 10}, {1000, 2}, {30, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervalMs);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "StatusInterval", c.intervalMs);
    ASSERT_NO_FATAL_FAILURE(open());
    // The task thread starts again on the stepped clock.
    ASSERT_TRUE(m_b->StopTaskThread(kPassWaitMs));
    ASSERT_TRUE(m_b->StartTaskThread());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(ticks(51));
    EXPECT_EQ(log.count("Status AJA(0): Queued(V=x0+q0)(A=q0)(b"), c.lines) << log.text();
    EXPECT_EQ(log.count("Status AJA("), c.lines);
    avClose(&m_h);
    m_clock.reset();
    BoardSimReset();
    AjaRegistryReset();
  }
}

// Small numbered testsrc2 pictures (8-bit 4:2:2): the play tests below feed
// them and compare the card's output with ffmpeg's bytes of them.
constexpr int kDropW = 64, kDropH = 4;
constexpr size_t kDropPicture = size_t(kDropW) * kDropH * 2;

// A frame the card misses while frames wait in its ring is the card's
// drop: past the play's first second it is logged, and production mode
// bit 0 pauses the play, mutes it and empties its queues (the line says
// "Stopping." only then). Drops in the first second are not judged. The
// output carries ffmpeg's pictures in order, up to the stop or all of them.
TEST_F(KonaThread, CardSideOutputMissesFollowTheProductionMode)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Case {
    uint32_t productionMode;
    int dropAt;            // the tick of the card's miss
    const char* verdict;   // the end of the drop line's first line (null: no line)
    const char* advice;    // its second line
    bool stops;
  } const cases[] = {
      {3, 30, "] Stopping.\n", "Please check your system speed. Production mode can be disabled in QelConfig.\n", true},
      {1, 30, "] Stopping.\n", "Please check your system speed. Production mode can be disabled in QelConfig.\n", true},
      {0, 30, "] NPM: Ignoring.\n", "Please check your system speed.\n", false},
      {2, 30, "] NPM: Ignoring.\n", "Please check your system speed.\n", false},   // bit 0 alone stops play
      {3, 5, nullptr, nullptr, false},   // still in the play's start
  };
  constexpr int kFrames = 40;
  const konatest::RawPictures raw(kDropW, kDropH, "uyvy422", kFrames);
  const std::string pictures = raw.through("", "rawvideo");
  ASSERT_EQ(pictures.size(), kDropPicture * kFrames);
  const uint32_t saved = g_devioSettings.productionMode;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "production mode " << c.productionMode << " drop at " << c.dropAt);
    ASSERT_NO_FATAL_FAILURE(open());
    g_devioSettings.productionMode = c.productionMode;
    LogCapture log;
    // The caller keeps eight frames queued until the stop empties the list.
    int next = 0;
    for (; next < 8; ++next) ASSERT_NO_FATAL_FAILURE(queuePicture(pictures, kDropPicture, next));
    ASSERT_EQ(command(2), 2);
    // The display monitor, fed ahead of the output, hears the pause.
    static std::vector<MEDIACMD>* s_told = nullptr;
    std::vector<MEDIACMD> told;
    s_told = &told;
    const DevioMonitorServices savedMonitor = g_devioMonitorServices;
    g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD* cmd) {
      s_told->push_back(*cmd);
      return 0u;
    };
    static AvHandle monitor;
    m_aja->m_videoMonitorHandle = &monitor;
    bool muted = false;
    for (int t = 0; t < kFrames + 8; ++t) {
      if (m_b->m_transportMode.load() == 2) {
        for (; next < kFrames && m_b->BufsInPlayQ(1, 1, 0) < 8; ++next)
          ASSERT_NO_FATAL_FAILURE(queuePicture(pictures, kDropPicture, next));
      }
      if (t == c.dropAt) m_dev->DropOutputFrames(int(m_b->m_channel), 1);
      ASSERT_NO_FATAL_FAILURE(tick()) << t;
      if (t == c.dropAt + 1) muted = m_b->m_audioMute != 0;
    }
    const std::string drop = "AJA(board 0 channel " + std::to_string(m_b->m_channelNumber) + "): 1 Output dropped";
    EXPECT_EQ(log.count(drop), c.verdict ? 1u : 0u) << log.text();
    EXPECT_EQ(log.count("Output dropped"), c.verdict ? 1u : 0u) << log.text();
    EXPECT_EQ(m_b->m_cardOutputDrops.load(), 1u);
    if (c.verdict) {
      EXPECT_EQ(log.count(c.verdict), 1u) << log.text();
      EXPECT_EQ(log.count(c.advice), 1u) << log.text();
      EXPECT_EQ(log.count((c.stops ? "ERROR(DevIOkonaRT): " : "WARNING(DevIOkonaRT): ") + drop), 1u);
    }
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    if (c.stops) {
      EXPECT_EQ(m_b->m_transportMode.load(), 1);
      EXPECT_TRUE(muted) << "the pause mutes the output";
      EXPECT_EQ(told.size(), 1u) << "the monitor is told of the pause once";
      if (!told.empty()) {
        EXPECT_EQ(told[0].command, 1);
        EXPECT_TRUE(told[0].flags & 0x40u);
        EXPECT_EQ(told[0].value, m_aja->Frame(nullptr, nullptr, 0)) << "the monitor stands on the transport's frame";
      }
      EXPECT_EQ(m_b->BufsInPlayQ(1, 1, 0), 0u);
      // The drop came 30 ticks in; the frames then in the card's ring may
      // still go out, the rest of the queue does not.
      EXPECT_GE(out.size(), 25u);
      EXPECT_LT(out.size(), 36u);
    } else {
      EXPECT_EQ(m_b->m_transportMode.load(), 2);
      EXPECT_EQ(out.size(), size_t(kFrames));
      EXPECT_TRUE(told.empty());
    }
    m_aja->m_videoMonitorHandle = nullptr;
    g_devioMonitorServices = savedMonitor;
    s_told = nullptr;
    ASSERT_NO_FATAL_FAILURE(expectOutputIs(pictures, kDropPicture));
    ASSERT_EQ(command(0), 0);
    avClose(&m_h);
    m_clock.reset();
    BoardSimReset();
    AjaRegistryReset();
  }
  g_devioSettings.productionMode = saved;
}

// A host late with frames still in its list (its sends held: the card
// refuses them busy) lets the card's ring run dry: the card counts drops,
// but they are the host's. Each spell is logged once, whatever its length,
// and the play goes on with production mode 3; what goes out after the
// spells is still ffmpeg's pictures in order, none lost.
TEST_F(KonaThread, AHostLateSpellIsLoggedOnceAndPlaysOn)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  constexpr int kFrames = 70;
  const konatest::RawPictures raw(kDropW, kDropH, "uyvy422", kFrames);
  const std::string pictures = raw.through("", "rawvideo");
  ASSERT_EQ(pictures.size(), kDropPicture * kFrames);
  ASSERT_NO_FATAL_FAILURE(open());
  keepRingThreeAhead(m_aja, m_b);
  const uint32_t saved = g_devioSettings.productionMode;
  g_devioSettings.productionMode = 3;
  LogCapture log;
  int next = 0;
  for (; next < 8; ++next) ASSERT_NO_FATAL_FAILURE(queuePicture(pictures, kDropPicture, next));
  ASSERT_EQ(command(2), 2);
  // Two spells past the first second: six passes, then four, of sends the
  // card refuses (four attempts a pass); the ring holds three.
  // The play running out at its end is a spell of its own: the two are
  // counted before it.
  const std::map<int, int> holds = {{30, 6 * 4}, {50, 4 * 4}};
  std::string spells;
  for (int t = 0; t < kFrames + 16; ++t) {
    if (t == 62) spells = log.text();
    for (; next < kFrames && m_b->BufsInPlayQ(1, 1, 0) < 8; ++next)
      ASSERT_NO_FATAL_FAILURE(queuePicture(pictures, kDropPicture, next));
    auto hold = holds.find(t);
    if (hold != holds.end()) m_dev->FailTransfers(int(m_b->m_channel), hold->second);
    ASSERT_NO_FATAL_FAILURE(tick()) << t;
    ASSERT_EQ(m_b->m_transportMode.load(), 2) << "tick " << t << "\n" << log.text();
  }
  const std::string late = "WARNING(DevIOkonaRT): AJA(board 0 channel " + std::to_string(m_b->m_channelNumber) +
                           "): ";
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = spells.find(what); at != std::string::npos; at = spells.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(late), 2u) << spells;
  EXPECT_EQ(count("Output frames late from the host"), 2u) << spells;
  EXPECT_EQ(count("the card's ring ran dry. Playing on.\n"), 2u) << spells;
  EXPECT_EQ(log.count("Output dropped"), 0u) << log.text();
  EXPECT_EQ(m_b->m_cardOutputDrops.load(), 0u);
  EXPECT_GE(m_b->m_hostLateDrops.load(), 5u) << "both spells' ticks with the ring empty";
  CircStatus cs;
  ASSERT_TRUE(m_dev->CircStatusOf(int(m_b->m_channel), &cs));
  EXPECT_EQ(cs.framesMissed, 0u) << "the card itself missed nothing";
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  EXPECT_EQ(out.size(), size_t(kFrames));
  ASSERT_NO_FATAL_FAILURE(expectOutputIs(pictures, kDropPicture));
  g_devioSettings.productionMode = saved;
  ASSERT_EQ(command(0), 0);
}
