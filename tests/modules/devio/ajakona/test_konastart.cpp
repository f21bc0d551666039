// Record starts and channel items through avSetMode on a simulated KONA 4:
// the start timecode a record command names or takes from the house clock,
// the line the start logs, a timed start that records from its target frame
// on, and the channel's get and set items.
#include "konaclip.h"

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>

#include "tcconv.h"
#include "vclock.h"

using namespace boardsim;

namespace {

const uint32_t kPassWaitMs = 5000;

// The owner's millisecond clock follows the farm's stepped clock, so frame
// times and command times are on one clock: tick n is n frame periods.
uint32_t periodUs() { return FarmClock::periodUsRef().load(); }

// A house clock of the test's: the requests it saw, and the times of day it
// answers to item 1 (at +48), in turn.
struct FakeClock {
  std::mutex lock;
  std::vector<int32_t> items;
  std::vector<uint32_t> tods;
  size_t next = 0;
};
FakeClock g_clock;
uint32_t fakeClockCmd(uint32_t code, MEDIACMD* b)
{
  std::lock_guard<std::mutex> g(g_clock.lock);
  if (code != 65537) return 1;
  g_clock.items.push_back(b->item);
  if (b->item == 1 && g_clock.next < g_clock.tods.size()) {
    b->videoMask = g_clock.tods[g_clock.next++];
    b->audioMask = 0;
  }
  return 0;
}

std::string tcText(uint32_t frames, uint32_t type)
{
  char t[260] = "";
  tcconvFramesToText(frames, type | 0x30100u, t);
  return t;
}

class KonaStart : public KonaClipTest {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_GT(periodUs(), 0u);
    {
      std::lock_guard<std::mutex> g(g_clock.lock);
      g_clock.items.clear();
      g_clock.tods.clear();
      g_clock.next = 0;
    }
    KonaSetClockCmd(fakeClockCmd);
    setType(4);
  }
  void TearDown() override
  {
    KonaSetClockCmd(nullptr);
    vsyncSetMsSource(nullptr, nullptr);
    KonaClipTest::TearDown();
  }
  void setType(int32_t type)
  {
    MEDIACMD c;
    mcmdBuildSetItem(&c, 8, type);
    avSetMode(&m_h, &c);
  }
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)) << "tick " << i;
  }
  static std::vector<int32_t> clockItems()
  {
    std::lock_guard<std::mutex> g(g_clock.lock);
    return g_clock.items;
  }
  // An item command through avSetMode; the block as it came back.
  MEDIACMD item(int command, int32_t number, int32_t value = -1)
  {
    MEDIACMD c;
    initMediaCmd(&c, command);
    c.flags = 0x40;
    c.item = number;
    c.value = value;
    avSetMode(&m_h, &c);
    return c;
  }
};

} // namespace

// Where a record command's start timecode comes from, by its flags: the
// speed word (+44), the second value (+68) with 0x100, or the owner's
// current timecode; none of these asks the house clock. The caller's +44
// carries the timecode taken, and the start line names it.
TEST_F(KonaStart, StartTimecodeFromTheCommand)
{
  struct Row {
    const char* what;
    uint32_t flags;
    int32_t speed, start;
    uint32_t expected;
  };
  const Row rows[] = {
      {"speed word", 0x10, 12345, -1, 12345},
      {"second value over the speed word", 0x110, 5, 777, 777},
      {"second value alone", 0x100, 0x7FFFFFFF, 888, 888},
      {"the owner's current timecode", 0, 0x7FFFFFFF, -1, 4242},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_aja->m_curStatus->tc1 = 4242;
    LogCapture log;
    MEDIACMD c;
    initMediaCmd(&c, 3);
    c.flags = r.flags;
    c.speed = r.speed;
    c.start = r.start;
    avSetMode(&m_h, &c);
    EXPECT_EQ(m_aja->m_state.command, 3);
    EXPECT_EQ(m_b->m_recStartTc, r.expected);
    EXPECT_EQ(uint32_t(c.speed), r.expected);
    EXPECT_EQ(m_aja->m_todFlag, 0u);
    EXPECT_EQ(m_aja->m_todMomentMs, 0u);
    const std::string line = "***Record Vitc " + tcText(r.expected, 4) + " Frame #" + std::to_string(r.expected) + " [start ";
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    MEDIACMD stop;
    initMediaCmd(&stop, 4);
    avSetMode(&m_h, &stop);
  }
  EXPECT_TRUE(clockItems().empty());
}

// A record with -1 for its timecode takes the time of day: the clock is
// asked for its type and the time before the set-up, and for the time and
// its type again after it; the later reading is the start timecode, and a
// start still ahead adds the frames until it (167 ms at 29.97: 5 frames);
// one already passed adds none.
TEST_F(KonaStart, TimeOfDayStartAddsTheFramesUntilItsTarget)
{
  struct Row {
    int32_t aheadMs;
    int32_t added;
  };
  ticks(8);   // the clock's moment is not 0, and 100 ms have passed
  LogCapture log;
  for (const Row& r : {Row{167, 5}, Row{-100, 0}}) {
    SCOPED_TRACE(r.aheadMs);
    {
      std::lock_guard<std::mutex> g(g_clock.lock);
      g_clock.items.clear();
      g_clock.tods = {1000, 1003};
      g_clock.next = 0;
    }
    const uint32_t now = vsyncGetCurMs();
    MEDIACMD c;
    initMediaCmd(&c, 3);
    c.flags = 0x10 | 0x10006;
    c.speed = -1;
    c.item = int32_t(now) + r.aheadMs;
    avSetMode(&m_h, &c);
    EXPECT_EQ(m_aja->m_state.command, 3);
    EXPECT_EQ(clockItems(), (std::vector<int32_t>{8, 1, 1, 8}));
    EXPECT_EQ(m_aja->m_todFlag, 1u);
    EXPECT_EQ(m_aja->m_startTc, 1000u);
    EXPECT_EQ(m_aja->m_startTcCopy, 1000u);
    EXPECT_EQ(uint32_t(c.speed), 1000u);
    const uint32_t tc = 1003u + uint32_t(r.added);
    EXPECT_EQ(m_b->m_recStartTc, tc);
    char line[512];
    snprintf(line, sizeof line, "***Record Vitc %s at %s (added %d frames)Frame #%u [start %d now %d](Tod=1)",
             tcText(1003, 4).c_str(), tcText(tc, 4).c_str(), r.added, tc, int32_t(now) + r.aheadMs, int32_t(now));
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    MEDIACMD stop;
    initMediaCmd(&stop, 4);
    avSetMode(&m_h, &stop);
  }
}

// A timed record (flags 0x10006, the time in the item word) records from
// the frame captured at its target time on: the frames before it go to the
// monitors only, the first recorded one is numbered 0 and every picture is
// ffmpeg's decode of the clip frame captured then.
TEST_F(KonaStart, TimedRecordStartsOnItsTargetFrame)
{
  const std::vector<SimFrame> cable = clip()->cableFrames();
  const int64_t first = BoardSimNow() + 1;   // the tick the first fed frame is captured at
  const int lead = 4;
  LogCapture log;
  MEDIACMD c;
  initMediaCmd(&c, 3);
  c.flags = 0x10006;
  c.item = int32_t(uint64_t(first + lead) * periodUs() / 1000);
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_state.command, 3);
  m_dev->FeedInput(1, cable);
  ticks(kFrames + 2);
  for (int n = lead; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
    EXPECT_EQ(f->frameNumber, n - lead);
    ASSERT_EQ(f->length, clip()->frameBytes);
    EXPECT_EQ(memcmp(f->data, clip()->video[size_t(n)].data(), clip()->frameBytes), 0) << "clip frame " << n;
    avFreeFrame(&m_h, 1, 1, f);
  }
  DFRAME* none = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u);
  EXPECT_NE(log.text().find("Starting Record =0("), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("Record start missed"), std::string::npos);
}

// A target already passed when the first frame comes is reported with the
// frames it missed; recording starts at once.
TEST_F(KonaStart, MissedTimedStartIsReported)
{
  const int64_t first = BoardSimNow() + 1;
  LogCapture log;
  MEDIACMD c;
  initMediaCmd(&c, 3);
  c.flags = 0x10006;
  c.item = int32_t(uint64_t(first) * periodUs() / 1000) - 3 * int32_t(periodUs() / 1000) - 10;
  avSetMode(&m_h, &c);
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(kFrames + 2);
  expectRecordedClip();
  EXPECT_NE(log.text().find("Record start missed by 3 frames"), std::string::npos) << log.text();
}

// Channel items through avSetMode: what each answers and keeps.
TEST_F(KonaStart, ChannelItems)
{
  // Fixed range of the channel's item 604; the owner answers the item
  // itself (unsupported), so the channel is asked directly.
  MEDIACMD c;
  initMediaCmd(&c, 14);
  c.item = 604;
  m_b->SetMode(&c);
  EXPECT_EQ(c.value, 0);
  EXPECT_EQ(c.start, -1024);
  EXPECT_EQ(c.end, 1024);
  EXPECT_EQ(c.flags & 0x540u, 0x540u);
  c = item(14, 604);
  EXPECT_EQ(c.value, -1);

  // Offsets: -1 is the centre, above the maximum is ignored, each kept one
  // reaches the card relative to the centre and the store.
  struct Off {
    int32_t itemNo, set, kept, kit, most;
    const char* key;
  };
  for (const Off& o : {Off{608, -1, 4096, 0, 8192, "HorizontalOffset"}, Off{608, 9000, 4096, 0, 8192, "HorizontalOffset"},
                       Off{608, 5000, 5000, 904, 8192, "HorizontalOffset"}, Off{609, 3000, 3000, 952, 4096, "VerticalOffset"},
                       Off{609, -5, 3000, 952, 4096, "VerticalOffset"}}) {
    SCOPED_TRACE(std::to_string(o.itemNo) + " set " + std::to_string(o.set));
    m_dev->ClearCalls();
    item(15, o.itemNo, o.set);
    c = item(14, o.itemNo);
    EXPECT_EQ(c.value, o.kept);
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.end, o.most);
    if (o.set == o.kept || o.set == -1) {
      const std::string call = std::string(o.itemNo == 608 ? "SetVideoHOffset " : "SetVideoVOffset ") + std::to_string(o.kit) + " 0";
      EXPECT_EQ(m_dev->CountCalls(call), 1) << call;
      uint32_t stored = 0;
      EXPECT_TRUE(getDword("XJQ\\Advanced\\XJQUNC", o.key, &stored));
      EXPECT_EQ(stored, uint32_t(o.kept));
    } else {
      EXPECT_EQ(m_dev->CountCalls(o.itemNo == 608 ? "SetVideoHOffset" : "SetVideoVOffset"), 0);
    }
  }

  // Frame data offset: multiples of 8 below 0x8000 only.
  struct Data {
    int32_t set, kept;
  };
  for (const Data& d : {Data{12, 0}, Data{16, 16}, Data{0x8000, 0}, Data{-8, 0}}) {
    c = item(15, -3, d.set);
    EXPECT_EQ(c.value, d.kept) << d.set;
    EXPECT_EQ(m_b->m_frameDataOffset, uint32_t(d.kept));
    EXPECT_EQ(m_aja->GetFrameOffset(), d.kept);
  }

  // Reference source: a value outside the set leaves both, yet applies and
  // stores them; a source turns genlock on.
  m_b->m_hooks.clear();
  const uint32_t source = m_b->m_genlockSource, enable = m_b->m_genlockEnable;
  item(15, 602, 3);
  EXPECT_EQ(m_b->m_genlockSource, source);
  EXPECT_EQ(m_b->m_genlockEnable, enable);
  ASSERT_FALSE(m_b->m_hooks.empty());
  EXPECT_EQ(m_b->m_hooks.back(), "SetSyncSource " + std::to_string(enable) + " " + std::to_string(source));
  item(15, 602, 8);
  EXPECT_EQ(m_b->m_hooks.back(), "SetSyncSource 1 8");
  uint32_t stored = 0;
  EXPECT_TRUE(getDword("XJQ\\Advanced\\XJQUNC", "GenlockSource", &stored));
  EXPECT_EQ(stored, 8u);
  EXPECT_TRUE(getDword("XJQ\\Advanced\\XJQUNC", "GenlockEnable", &stored));
  EXPECT_EQ(stored, 1u);
  struct Choice {
    uint32_t input;
    int32_t choices;
  };
  for (const Choice& ch : {Choice{0, 7}, Choice{4, 0xB}, Choice{0x1000, 0x13}, Choice{16, 0x23}, Choice{0x4000, 0x43},
                           Choice{0x200000, 0x83}}) {
    m_aja->m_videoInputCurrent = ch.input;
    c = item(14, 602);
    EXPECT_EQ(c.value, 8);
    EXPECT_EQ(c.start, ch.choices) << ch.input;
  }
  item(15, 602, 1);
  EXPECT_EQ(m_b->m_hooks.back(), "SetSyncSource 0 1");
  item(15, 601, 5);
  EXPECT_EQ(m_b->m_hooks.back(), "SetSyncSource 1 1");
  EXPECT_EQ(item(14, 601).value, 1);

  // The audio sync tolerance lives in the driver's register.
  item(15, 236, 5000);
  ULWord reg = 0;
  ASSERT_TRUE(m_b->ReadRegister(kVRegAudioSyncTolerance, reg));
  EXPECT_EQ(reg, 5000u);
  ASSERT_TRUE(m_b->WriteRegister(kVRegAudioSyncTolerance, 7000));
  c = item(14, 236);
  EXPECT_EQ(c.value, 7000);
  EXPECT_EQ(c.start, 1);

  // Stored values: 30 in the store, 32 and 300 kept for their readers.
  item(15, 30, 0);
  EXPECT_TRUE(getDword("XJQ\\Advanced\\XJQUNC", "ForceVTRTC", &stored));
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(item(14, 30).value, 0);
  item(15, 32, 77);
  EXPECT_EQ(item(14, 32).value, 77);
  item(15, 300, 9);
  EXPECT_EQ(item(14, 300).value, 9);

  // Audio: the KONA 4's sixteen channels, and the output pair, which goes
  // into the channel's audio control bits 24-25 and its field of the
  // output source map.
  item(15, 228, 2);
  c = item(14, 228);
  EXPECT_EQ(c.value, 2);
  EXPECT_EQ(c.start, 0xFFFF);
  EXPECT_EQ(c.end, 7);
  ASSERT_TRUE(m_b->ReadRegister(kRegAud1Control, reg));
  EXPECT_EQ((reg >> 24) & 3u, 2u);
  ASSERT_TRUE(m_b->ReadRegister(kRegAudioOutputSourceMap, reg));
  EXPECT_EQ(reg & 0xFu, 2u);
  c = item(14, 225);
  EXPECT_EQ(c.audioMask, 0xFFFFu);
  EXPECT_EQ(c.start, 0xFFFF);
  EXPECT_EQ(c.end, 0x30);
  EXPECT_EQ(uint32_t(c.value), m_aja->m_audioChannels);

  // Dual-link output switch: kept, stored, and the channel set up again
  // for capture (it is stopped).
  item(15, 612, 1);
  c = item(14, 612);
  EXPECT_EQ(c.value, 1);
  EXPECT_EQ(c.start, 1);
  EXPECT_TRUE(getDword("XJQ\\Advanced\\XJQUNC", "DisableDualLinkOut", &stored));
  EXPECT_EQ(stored, 1u);
  ULWord mode = 9;
  EXPECT_TRUE(m_b->GetMode(m_b->m_channel, mode));
  EXPECT_EQ(mode, ULWord(NTV2_MODE_CAPTURE));

  // Vertical-blank capture flags.
  m_aja->m_vbEnabled = 1;
  m_aja->m_vbSaveRaw = 1;
  EXPECT_EQ(item(14, 735).value, 3);
  m_aja->m_vbSaveRaw = 0;
  EXPECT_EQ(item(14, 735).start, 1);

  // Buffer sizes of item 318.
  c = item(14, 318);
  EXPECT_EQ(uint32_t(c.value), m_aja->m_frameOffsetBytes);
  EXPECT_EQ(uint32_t(c.start), m_b->m_bufferLines);
  EXPECT_EQ(c.end, 1080);
}

// Item 60004 names the picture height after the format text when it is not
// one of the usual SD and HD heights.
TEST_F(KonaStart, FormatTextNamesAnUnusualHeight)
{
  const std::string hd = reinterpret_cast<const char*>(item(14, 60004).data);
  ASSERT_FALSE(hd.empty());
  EXPECT_EQ(hd.find('('), std::string::npos) << hd;
  m_aja->m_vid.bmi.height = -2160;
  const std::string uhd = reinterpret_cast<const char*>(item(14, 60004).data);
  ASSERT_GT(uhd.size(), 7u) << uhd;
  EXPECT_EQ(uhd.substr(uhd.size() - 7), " (2160)");
  EXPECT_EQ(uhd.find('('), uhd.size() - 6) << uhd;
  m_aja->m_vid.bmi.height = -1080;
}

// The channel's own dispatch: an item it has no handler for answers -1 and
// leaves the block byte for byte; 402-416 and 500-508 also write -1; 509,
// 1006, 1047 and 1052 are accepted as they are.
TEST_F(KonaStart, ChannelItemDispatch)
{
  struct Row {
    int32_t number;
    int32_t result, value;
    bool untouched;
  };
  const Row rows[] = {{7, -1, 55, true},    {0, -1, 55, true},    {-4, -1, 55, true},  {20001, -1, 55, true},
                      {402, -1, -1, false}, {416, -1, -1, false}, {505, -1, -1, false}, {509, 55, 55, true},
                      {1006, 55, 55, true}, {1052, 55, 55, true}, {401, -1, 55, true}};
  for (const Row& r : rows) {
    for (int command : {14, 15}) {
      MEDIACMD c;
      initMediaCmd(&c, command);
      c.item = r.number;
      c.value = 55;
      memcpy(c.data, "text", 5);
      MEDIACMD before;
      memcpy(&before, &c, sizeof c);
      EXPECT_EQ(m_b->SetMode(&c), r.result) << r.number;
      EXPECT_EQ(c.value, r.value) << r.number;
      if (r.untouched) {
        EXPECT_EQ(memcmp(&c, &before, sizeof c), 0) << r.number;
      }
    }
  }
}

// Playback puts the format's SMPTE ST 352 payload identifier on the
// channel's SDI output (words A and B alike): 1080-line 1.5G (0x85),
// interlaced 30/1.001 (0x06), 16:9 4:2:2 (0x80), and the owner's bit depth
// in bits 0-1. The 8192 input marks it as one link of a set: byte 1 0x98
// and the channel in bits 6-7.
TEST_F(KonaStart, PlaybackSetsTheOutputVpid)
{
  ASSERT_EQ(m_b->StopTaskThread(), true);
  struct Row {
    uint32_t bits, input, channel;
    ULWord vpid;
  };
  const uint32_t input = m_aja->m_videoInputCurrent, bits = m_aja->m_bits;
  const Row rows[] = {
      {10, input, 0, 0x85068001u}, {8, input, 0, 0x85068000u}, {12, input, 0, 0x85068002u},
      {10, 8192, 0, 0x98068001u},  {10, 8192, 2, 0x98068081u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.bits) + " bits, input " + std::to_string(r.input) + ", channel " + std::to_string(r.channel));
    m_aja->m_bits = r.bits;
    m_aja->m_videoInputCurrent = r.input;
    m_b->m_channel = r.channel;
    ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
    ULWord a = 0, b = 0;
    ASSERT_TRUE(m_b->ReadRegister(kVRegVPIDOutACh1 + r.channel, a));
    ASSERT_TRUE(m_b->ReadRegister(kVRegVPIDOutBCh1 + r.channel, b));
    EXPECT_EQ(a, r.vpid) << std::hex << a;
    EXPECT_EQ(b, r.vpid) << std::hex << b;
  }
  m_aja->m_bits = bits;
  m_aja->m_videoInputCurrent = input;
  m_b->m_channel = 0;
  // Capture leaves the output's identifier as playback set it.
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  ULWord a = 0;
  ASSERT_TRUE(m_b->ReadRegister(kVRegVPIDOutACh1, a));
  EXPECT_EQ(a, 0x85068001u);
}

// The channel's item table through avSetMode: each row's answer, and what
// it leaves in the card, the owner and the store. A second simulated model
// (a KONA 5 8K with converters, an audio breakout and timing offsets)
// answers the device queries when the channel takes its id.
TEST_F(KonaStart, ItemTable)
{
  boardsim::DeviceDesc k5;
  k5.modelId = 0x10798402u;  // KONA 5 8K: extended SDI input status
  k5.serial = 9;
  k5.driver[0] = 17;
  k5.features = {{"upConverter", 1},       {"downConverter", 1},     {"breakout", 1},
                 {"timing.hNominal", 10},   {"timing.hMinimum", 2}, {"timing.hMaximum", 30},
                 {"timing.vNominal", 4},    {"timing.vMinimum", 1},  {"timing.vMaximum", 6}};
  ASSERT_GE(boardsim::BoardSimAdd(k5), 0);
  const NTV2DeviceID kona4 = m_b->m_deviceId;
  const uint32_t now = vsyncGetCurMs();

  struct Row {
    const char* what;
    NTV2DeviceID device;
    std::function<void()> before;
    int command, number;
    int32_t value;
    uint32_t flagsIn;
    int32_t start, end;
    int32_t result, wantStart, wantEnd;  // INT32_MIN: not checked
    uint32_t flagsSet;
    std::function<void(const MEDIACMD&)> check;
  };
  const int32_t any = INT32_MIN;
  auto stored = [this](const char* path, const char* key) {
    uint32_t v = 0xDEAD;
    EXPECT_TRUE(getDword(path, key, &v)) << key;
    return v;
  };
  auto source = [this] {
    ULWord s = 99, e = 0;
    EXPECT_TRUE(m_b->GetAudioSystemInputSource(m_b->m_channel, s, e));
    return s;
  };
  auto bit26 = [this] {
    ULWord r = 0;
    EXPECT_TRUE(m_b->ReadRegister(kRegAud1Control, r));
    return (r >> 26) & 1u;
  };
  const std::string cfg = m_aja->m_cfgKey;
  auto data = [this](const std::string& d) {
    m_b->m_hooks.clear();
    m_aja->m_currentData.assign(d.begin(), d.end());
  };
  auto hooksAre = [this](const std::vector<std::string>& want) { EXPECT_EQ(m_b->m_hooks, want); };
  const std::string nb = std::to_string(m_b->m_boardNumber);
  // The IP calls take the board's channel, not the owner's set-up byte (5).
  const std::string ch = std::to_string(m_b->m_channel);
  auto ipBefore = [this](int32_t state) {
    m_b->m_hooks.clear();
    m_b->m_transportMode = state;
    m_aja->m_ipConfig = 5;
    m_b->m_txConfigured = m_b->m_rxConfigured = 1;
  };
  const Row rows[] = {
      {"307 refuses 2", kona4, [this] { m_b->m_hooks.clear(); }, 15, 307, 2, 0x40, 0, 0, 2, any, any, 0,
       [this](const MEDIACMD&) {
         EXPECT_NE(KonaAnalogMonitorSetting(307), 2u);
         EXPECT_TRUE(m_b->m_hooks.empty());
       }},
      {"307 takes 16", kona4, [this] { m_b->m_hooks.clear(); }, 15, 307, 16, 0x40, 0, 0, 16, any, any, 0,
       [&](const MEDIACMD&) {
         EXPECT_EQ(stored(KVCFG_XJQ_ADVANCED_DEVIO, "AnalogMonitorSDType"), 16u);
         ASSERT_EQ(m_b->m_hooks.size(), 1u);
         EXPECT_EQ(m_b->m_hooks[0], "SetupAnalogMonitor");
       }},
      {"307 get", kona4, nullptr, 14, 307, 0, 0, 0, 0, 16, 0x91, any, 0x140, nullptr},
      {"308 get", kona4, nullptr, 14, 308, 0, 0, 0, 0, any, 0x80090, any, 0x140, nullptr},
      {"309 set 4", kona4, nullptr, 15, 309, 4, 0x40, 0, 0, 4, any, any, 0, nullptr},
      {"309 get", kona4, nullptr, 14, 309, 0, 0, 0, 0, 4, 15, any, 0x140, nullptr},
      {"310 without up-converter", kona4, nullptr, 14, 310, 7, 0, 7, 7, 0, 0, any, 0x140, nullptr},
      {"310 set 8", k5.modelId, nullptr, 15, 310, 8, 0x40, 0, 0, 8, any, any, 0, nullptr},
      {"310 get", k5.modelId, nullptr, 14, 310, 0, 0, 0, 0, 8, 31, any, 0x140, nullptr},
      {"311 set 16 refused", k5.modelId, nullptr, 15, 311, 16, 0x40, 0, 0, 16, any, any, 0,
       [](const MEDIACMD&) { EXPECT_NE(KonaAnalogMonitorSetting(311), 16u); }},
      {"311 get", k5.modelId, nullptr, 14, 311, 0, 0, 0, 0, any, 15, any, 0x140, nullptr},
      {"200 set 0x800 is 0x400", kona4, nullptr, 15, 200, 0x800, 0x40, 0, 0, 0x400, any, any, 0,
       [&](const MEDIACMD&) {
         EXPECT_EQ(source(), 0u);
         EXPECT_EQ(m_b->m_aesEbu, 0u);
         EXPECT_EQ(stored(cfg.c_str(), "AudioInputCurrent"), 0x400u);
         EXPECT_EQ(stored(cfg.c_str(), "AESEBU"), 0u);
       }},
      {"200 set 0x20", kona4, nullptr, 15, 200, 0x20, 0x40, 0, 0, 0x20, any, any, 0, [&](const MEDIACMD&) {
         EXPECT_EQ(source(), 2u);
         EXPECT_EQ(bit26(), 1u);
       }},
      {"200 get 0x20", kona4, nullptr, 14, 200, 0, 0, 0, 0, 0x20, 0x1600, any, 0, nullptr},
      {"200 set 0x100", kona4, nullptr, 15, 200, 0x100, 0x40, 0, 0, 0x100, any, any, 0, [&](const MEDIACMD&) {
         EXPECT_EQ(source(), 1u);
         EXPECT_EQ(bit26(), 0u);
         EXPECT_EQ(m_b->m_aesEbu, 1u);
         EXPECT_EQ(stored(cfg.c_str(), "AudioAesEbuBnc"), 1u);
         EXPECT_EQ(stored(cfg.c_str(), "AESEBU"), 1u);
       }},
      {"200 get 0x100 reads as AES", kona4, nullptr, 14, 200, 0, 0, 0, 0, 0x200, 0x1600, any, 0, nullptr},
      {"200 set 0x1000", kona4, nullptr, 15, 200, 0x1000, 0x40, 0, 0, 0x1000, any, any, 0,
       [&](const MEDIACMD&) { EXPECT_EQ(source(), 3u); }},
      {"201 without breakout", kona4, nullptr, 14, 201, 0, 0, 0, 0, any, 0x600, any, 0x140,
       [this](const MEDIACMD& c) {
         EXPECT_EQ(c.value, m_b->UsesAesAudio() ? 0x200 : 0x400);
         EXPECT_EQ(m_aja->m_audioInputSecond, uint32_t(c.value));
       }},
      {"201 with breakout", k5.modelId, nullptr, 15, 201, 0, 0, 0, 0, any, 0x622, any, 0x140, nullptr},
      {"312 sets A", kona4, nullptr, 15, 312, 0, 0x100, 5, 6, 0, any, any, 0, nullptr},
      {"312 sets B", kona4, nullptr, 15, 312, 0, 0x400, 8, 7, 0, any, any, 0, nullptr},
      {"312 get", kona4, nullptr, 14, 312, 9, 0x2000, 0, 0, 0, 5, 7, 0x500,
       [](const MEDIACMD& c) { EXPECT_EQ(c.flags, 0x500u); }},
      {"915", kona4, [this] { m_aja->m_videoChanged = 0; }, 15, 915, 3, 0x40, 0, 0, 3, 0x30100533, 0x30100533, 0x140,
       [this](const MEDIACMD&) {
         EXPECT_EQ(m_aja->m_transferType, 3u);
         EXPECT_EQ(m_aja->m_videoChanged, 1u);
       }},
      {"1045 set", kona4, [this] { m_aja->m_tcExtra[0] = 9, m_aja->m_tcExtra[1] = 4; }, 14, 1045, 0, 0, 0, 0, 1, 9, 4,
       0x540, nullptr},
      {"1045 clear", kona4, [this] { m_aja->m_tcExtra[0] = 0; }, 14, 1045, 5, 0, 0, 0, 0, 0, 4, 0x540, nullptr},
      {"1050 without extended status", kona4, nullptr, 14, 1050, 0, 0, 0, 0, -1, -1, -1, 0, [](const MEDIACMD& c) {
         EXPECT_EQ(c.videoMask, 0xFFFFFFFFu);
         EXPECT_EQ(c.audioMask, 0xFFFFFFFFu);
         EXPECT_EQ(c.dataMask, 0xFFFFFFFFu);
         EXPECT_EQ(c.speed, 0);
       }},
      {"1050 extended", k5.modelId,
       [this] {
         ASSERT_TRUE(m_b->WriteRegister(kRegSDIInStatusCh1 + m_b->m_channel, 1));
         ASSERT_TRUE(m_b->WriteRegister(kRegSDIInCountsCh1 + m_b->m_channel, 0x00070005));
       },
       14, 1050, 0, 0, 0, 0, 1, 5, any, 0, [](const MEDIACMD& c) {
         EXPECT_EQ(c.videoMask, 0u);
         EXPECT_EQ(c.audioMask, 7u);
         EXPECT_EQ(c.dataMask, 7u);
       }},
      {"1050 no signal", k5.modelId, [this] { ASSERT_TRUE(m_b->WriteRegister(kRegSDIInStatusCh1 + m_b->m_channel, 0)); },
       14, 1050, 0, 0, 0, 0, 0, 5, any, 0, nullptr},
      {"1051 unanswered", kona4, nullptr, 14, 1051, 3, 0, 3, 3, 0, 0, 0, 0x560, [](const MEDIACMD& c) {
         EXPECT_EQ(c.audioMask | c.videoMask | c.dataMask, 0u);
       }},
      {"1051", k5.modelId, nullptr, 15, 1051, 3, 0, 3, 3, 10, 2, 30, 0x560, [](const MEDIACMD& c) {
         EXPECT_EQ(int32_t(c.audioMask), 4);
         EXPECT_EQ(int32_t(c.videoMask), 1);
         EXPECT_EQ(int32_t(c.dataMask), 6);
       }},
      {"20003 no difference yet", kona4,
       [this] {
         m_b->m_playStatusCopy = 11, m_b->m_recStatusCopy = 12;
         m_b->m_lastDifference = -1, m_b->m_lastDifferenceMs = 77;
       },
       14, 20003, 0, 0, 0, 0, -2, 11, 12, 0x550, [](const MEDIACMD& c) { EXPECT_EQ(c.speed, 77); }},
      {"20003", kona4, [this] { m_b->m_lastDifference = 3; }, 14, 20003, 0, 0, 0, 0, 3, 11, 12, 0x550, nullptr},
      // 29.97 frames of 33367 us: 1000 ms since the base is 30 whole frames,
      // 1001 ms.
      {"65546 after 1000 ms", kona4, [&] { m_aja->m_startTimeMs = now - 1000; }, 14, 65546, 0, 0x2000, 0, 0,
       int32_t(now - 1000 + 1001), any, any, 0,
       [](const MEDIACMD& c) { EXPECT_EQ(c.flags, 0x40u); }},
      {"65546 within a frame", kona4, [&] { m_aja->m_startTimeMs = now - 20; }, 14, 65546, 0, 0, 0, 0, int32_t(now - 20),
       any, any, 0x40, nullptr},
      {"25 stopped", kona4, [&] { data("Take 3"); }, 14, 25, 0, 0, 0, 0, 2, any, 6, 0, [&](const MEDIACMD& c) {
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data)), "Take 3");
         EXPECT_TRUE(m_b->m_hooks.empty());
       }},
      {"25 UTF-16 while playing", kona4,
       [&] {
         data(std::string("\xFF\xFE" "a\0", 4));
         m_b->m_transportMode = 2;
       },
       14, 25, 0, 0, 0, 0, 0x10003, any, 4, 0, [&](const MEDIACMD& c) {
         EXPECT_EQ(memcmp(c.data, "\xFF\xFE" "a\0", 4), 0);
         hooksAre({"GetFrame"});
       }},
      {"25 big-endian mark", kona4, [&] { data("\xFE\xFF"); }, 15, 25, 0, 0, 0, 0, 0x10003, any, 2, 0, nullptr},
      {"25 1024 bytes", kona4, [&] { data(std::string(1024, 'x')); }, 14, 25, 0, 0, 0, 0, 2, any, 1024, 0,
       [](const MEDIACMD& c) { EXPECT_EQ(c.data[1023], 'x'); }},
      {"25 1025 bytes", kona4, [&] { data(std::string(1025, 'x')); }, 14, 25, 0, 0, 0, 9, 0, any, 0, 0,
       [](const MEDIACMD& c) { EXPECT_EQ(c.data[0], 0); }},
      {"25 none", kona4, [&] { data(""); }, 14, 25, 5, 0, 0, 9, 0, any, 0, 0, nullptr},
      {"800 set on a plain card", kona4, [&] { ipBefore(0); }, 15, 800, 1, 0x40, 0, 0, 1, any, any, 0,
       [&](const MEDIACMD&) { hooksAre({}); }},
      {"801 set 2022 playing", DEVICE_ID_KONAIP_2022, [&] { ipBefore(2); }, 15, 801, 1, 0x40, 0, 0, 1, any, any, 0,
       [&](const MEDIACMD&) {
         hooksAre({"Set2022TxEnable " + nb + " " + ch, "ConfigureJ2kTransmit " + nb + " " + ch});
         EXPECT_EQ(m_b->m_txConfigured, 0u);
         EXPECT_EQ(m_b->m_rxConfigured, 1u);
       }},
      {"802 set 4-channel 2022 paused", DEVICE_ID_KONAIP_4CH_2SFP, [&] { ipBefore(1); }, 15, 802, 1, 0x40, 0, 0, 1, any,
       any, 0, [&](const MEDIACMD&) {
         hooksAre({"Set2022TxEnable " + nb + " " + ch, "ConfigureJ2kTransmit " + nb + " " + ch});
       }},
      {"800 set J2K 1rx1tx recording", DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K, [&] { ipBefore(3); }, 15, 800, 1, 0x40, 0, 0,
       1, any, any, 0, [&](const MEDIACMD&) {
         hooksAre({"Set2022RxEnable " + nb + " " + ch, "ConfigureJ2kReceive " + nb + " " + ch});
         EXPECT_EQ(m_b->m_rxConfigured, 0u);
         EXPECT_EQ(m_b->m_txConfigured, 1u);
       }},
      {"801 set J2K 2tx stopped", DEVICE_ID_KONAIP_2TX_1SFP_J2K, [&] { ipBefore(0); }, 15, 801, 1, 0x40, 0, 0, 1, any,
       any, 0, [&](const MEDIACMD&) { hooksAre({"ConfigureJ2kReceive " + nb + " " + ch}); }},
      {"802 set 2110 1rx1tx record while playing", DEVICE_ID_KONAIP_1RX_1TX_2110, [&] { ipBefore(20); }, 15, 802, 1,
       0x40, 0, 0, 1, any, any, 0,
       [&](const MEDIACMD&) {
         hooksAre({"Set2110TxEnable " + nb + " " + ch, "Configure2110Transmit " + nb + " " + ch});
       }},
      {"800 set 2110 1rx1tx stopped", DEVICE_ID_KONAIP_1RX_1TX_2110, [&] { ipBefore(0); }, 15, 800, 1, 0x40, 0, 0, 1,
       any, any, 0,
       [&](const MEDIACMD&) {
         hooksAre({"Set2110RxEnable " + nb + " " + ch, "Configure2110Receive " + nb + " " + ch});
       }},
      {"801 set 2110 playing", DEVICE_ID_KONAIP_2110, [&] { ipBefore(2); }, 15, 801, 1, 0x40, 0, 0, 1, any, any, 0,
       [&](const MEDIACMD&) {
         hooksAre({"Configure2110Transmit " + nb + " " + ch});
         EXPECT_EQ(m_b->m_txConfigured, 0u);
       }},
      {"802 set 25G: no set-up", DEVICE_ID_KONAIP_25G, [&] { ipBefore(2); }, 15, 802, 1, 0x40, 0, 0, 1, any, any, 0,
       [&](const MEDIACMD&) { hooksAre({}); }},
      {"800 plain card", kona4, nullptr, 14, 800, 7, 0, 0, 0, 0, any, any, 0, nullptr},
      {"801 2022", DEVICE_ID_KONAIP_2022, nullptr, 14, 801, 7, 0, 0, 0, 2, any, any, 0, nullptr},
      {"802 2110", DEVICE_ID_KONAIP_2110, nullptr, 16, 802, 7, 0, 0, 0, 1, any, any, 0, nullptr},
  };
  ASSERT_EQ(m_b->m_framePeriodUs, 33367u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_b->m_deviceId = r.device;
    if (r.before) r.before();
    MEDIACMD c;
    initMediaCmd(&c, r.command);
    c.flags = r.flagsIn;
    c.item = r.number;
    c.value = r.value;
    c.start = r.start;
    c.end = r.end;
    avSetMode(&m_h, &c);
    if (r.result != any) {
      EXPECT_EQ(c.value, r.result);
    }
    if (r.wantStart != any) {
      EXPECT_EQ(c.start, r.wantStart);
    }
    if (r.wantEnd != any) {
      EXPECT_EQ(c.end, r.wantEnd);
    }
    EXPECT_EQ(c.flags & r.flagsSet, r.flagsSet);
    if (r.check) r.check(c);
    m_b->m_deviceId = kona4;
    m_b->m_transportMode = 0;
  }
}

// A stray up or down mode another program stored: the first get on a card
// with the converter answers it, then the setting falls back and is stored.
TEST_F(KonaStart, StrayConverterModeFallsBack)
{
  boardsim::DeviceDesc k5;
  k5.modelId = 0x10798402u;
  k5.serial = 9;
  k5.driver[0] = 17;
  k5.features = {{"upConverter", 1}, {"downConverter", 1}};
  ASSERT_GE(boardsim::BoardSimAdd(k5), 0);
  const NTV2DeviceID kona4 = m_b->m_deviceId;
  struct Row {
    int32_t item;
    uint32_t stray, fallback;
    int32_t choices;
  };
  const Row rows[] = {{310, 3, 2, 31}, {310, 32, 2, 31}, {311, 16, 1, 15}, {311, 0, 1, 15}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.item) + " " + std::to_string(r.stray));
    const char* key = r.item == 310 ? "AnalogMonitorUpMode" : "AnalogMonitorDownMode";
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, key, r.stray);
    KonaReloadAnalogMonitor();
    m_b->m_deviceId = k5.modelId;
    MEDIACMD first = item(14, r.item, 0);
    EXPECT_EQ(uint32_t(first.value), r.stray);
    EXPECT_EQ(first.start, r.choices);
    EXPECT_EQ(first.flags & 0x140u, 0x140u);
    uint32_t v = 0xDEAD;
    EXPECT_TRUE(getDword(KVCFG_XJQ_ADVANCED_DEVIO, key, &v));
    EXPECT_EQ(v, r.fallback);
    EXPECT_EQ(KonaAnalogMonitorSetting(r.item), r.fallback);
    MEDIACMD second = item(14, r.item, 0);
    EXPECT_EQ(uint32_t(second.value), r.fallback);
    m_b->m_deviceId = kona4;
  }
}

// What the channel reports of its input and reference: the simulated
// card's input 1 carries the clip's 1080i 29.97 signal.
TEST_F(KonaStart, SignalReports)
{
  const uint32_t hd = 0x1380B21Du;
  const std::string hdText = KonaFindSignalRow(hd)->label;
  auto text = [](const MEDIACMD& c) { return std::string(reinterpret_cast<const char*>(c.data)); };
  struct Row {
    const char* what;
    std::function<void()> before;
    int number;
    int32_t value, start;
    std::string text;
    uint32_t flags;
  };
  ASSERT_TRUE(m_b->SetSDITransmitEnable(m_b->m_channel, false));
  const Row rows[] = {
      {"417 input", nullptr, 417, int32_t(hd), int32_t(hd), hdText, 0x2040},
      {"1028 input", nullptr, 1028, 1, int32_t(hd), hdText, 0x2040},
      {"417 nothing",
       [this] {
         m_dev->SetInputSignal(1, 0);
         ASSERT_TRUE(m_b->SetSDITransmitEnable(m_b->m_channel, false));
       }, 417, 0, 0, "Not Connected", 0x2040},
      {"1028 nothing", nullptr, 1028, 0, 0, "Not Connected", 0x2040},
      {"1028 own output", [this] { ASSERT_TRUE(m_b->SetSDITransmitEnable(m_b->m_channel, true)); }, 1028, 1,
       int32_t(hd), hdText, 0x2040},
      {"611 locked to the input, none", [this] { ASSERT_TRUE(m_b->SetSDITransmitEnable(m_b->m_channel, false)); }, 611,
       0, 64, "Not Connected", 0x2540},
      {"611 locked to the input", [this] { m_dev->SetInputSignal(1, 0x1380B21Du); }, 611, int32_t(hd), 64, hdText,
       0x2540},
      {"611 reference, none", [this] { m_b->m_genlockSource = 2; }, 611, 0, 2, "Not Connected", 0x2540},
      // The KONA 4 here has no reference connector: a signal given to it
      // never shows, and a genlocked channel names no format.
      {"1029 genlock off", [this] { m_dev->SetReferenceSignal(0x1380B21Du), m_b->m_genlockEnable = 0; }, 1029, 0, 0,
       "Ext Not Connected", 0},
      {"1029 genlocked", [this] { m_b->m_genlockEnable = 1; }, 1029, 1, 0, "", 0},
      {"611 reference", nullptr, 611, 0, 2, "Not Connected", 0x2540},
      {"419 SDI", [this] { m_aja->m_videoInputCurrent = 256; }, 419, 1, INT32_MIN, "SDI", 0x2140},
      {"419 6G/12G a, two-sample interleave",
       [this] { m_aja->m_videoInputCurrent = 2048, m_aja->m_videoLinkMethod = 1; }, 419, 1025, INT32_MIN,
       "SDI 6G/12Ga 2SI ", 0x2140},
      {"419 6G/12G b, quad", [this] { m_aja->m_videoInputCurrent = 0x40000, m_aja->m_videoLinkMethod = 4; }, 419, 2049,
       INT32_MIN, "SDI 6G/12Gb DSQ ", 0x2140},
      {"419 4K", [this] { m_aja->m_videoInputCurrent = 8192; }, 419, 7, INT32_MIN, "SDI 4K DSQ ", 0x2140},
      {"419 3G b", [this] { m_aja->m_videoInputCurrent = 0x2000000; }, 419, 513, INT32_MIN, "SDI 3Gb", 0x2140},
      {"419 HDMI, no receiver", [this] { m_aja->m_videoInputCurrent = 0x100000; }, 419, 0x300009, 0x808, "HDMI",
       0x2140},
      {"419 analog", [this] { m_aja->m_videoInputCurrent = 1, m_aja->m_bits = 10; }, 419, 0x130001, 0x80A,
       "Default Input", 0x2140},
  };
  const uint32_t input = m_aja->m_videoInputCurrent, method = m_aja->m_videoLinkMethod, bits = m_aja->m_bits;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.before) r.before();
    for (int command : {14, 15}) {
      MEDIACMD c;
      initMediaCmd(&c, command);
      c.item = r.number;
      c.value = 55;
      c.flags = 0;
      memcpy(c.data, "old text", 9);
      avSetMode(&m_h, &c);
      EXPECT_EQ(c.value, r.value);
      if (r.start != INT32_MIN) {
        EXPECT_EQ(c.start, r.start);
      }
      EXPECT_EQ(text(c), r.text);
      EXPECT_EQ(c.flags & r.flags, r.flags);
    }
  }
  m_aja->m_videoInputCurrent = input, m_aja->m_videoLinkMethod = method, m_aja->m_bits = bits;
}

// Item 315 adds a status text (the owner keeps it) and shows the overlay
// from board frame 7: the bytes there are the overlay the owner draws into
// a fresh frame. (This process has no draw service, so the overlay itself
// stays blank; what is checked is where the frame goes.)
TEST_F(KonaStart, StatusFrameShowsTheOverlay)
{
  ASSERT_TRUE(m_b->WriteRegister(kRegCh1OutputFrame, 5));
  m_b->m_hooks.clear();
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 315;
  c.value = DEVIO_OVERLAY_TEXT;
  c.flags = 0x2000 | 0x100 | 0x400;
  c.start = 8;
  c.end = 4;
  strcpy(reinterpret_cast<char*>(c.data) + 9, "STATUS");  // after the sender's tag
  avSetMode(&m_h, &c);
  EXPECT_EQ(c.value, DEVIO_OVERLAY_TEXT);
  const uint32_t bytes = m_b->m_frameBufferBytes;
  ASSERT_FALSE(m_b->m_hooks.empty());
  EXPECT_EQ(m_b->m_hooks[0], "GetPlayFrame " + std::to_string(bytes) + " 4294967295");
  ULWord shown = 9;
  ASSERT_TRUE(m_b->ReadRegister(kRegCh1OutputFrame, shown));
  EXPECT_EQ(shown, 0u);
  const std::vector<uint8_t> board = m_dev->FrameData(7);
  ASSERT_EQ(board.size(), size_t(bytes));

  DFRAME* f = nullptr;
  ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, bytes), 0u);
  ASSERT_NE(f, nullptr);
  m_aja->DoS2(f, true);
  EXPECT_EQ(memcmp(board.data(), f->data, bytes), 0);
  m_aja->PutRecFrame(&f);
  m_aja->ClearOverlayTexts();
}

// Item 1049 reads the SDI input's payload identifiers; link A's becomes a
// text of its fields. An identifier of 0 is no identifier: -1, and the
// text flag taken off with the caller's text left.
TEST_F(KonaStart, PayloadIdentifierReport)
{
  const uint32_t ch = m_b->m_channel;
  struct Row {
    const char* what;
    ULWord a, b, modes;
    int32_t start, end, speed;
    const char* text;  // null: the caller's text stays
  };
  const Row rows[] = {
      {"1080p50 3G level B, 10 bits", 0x8AC98001u, 0x8AC98041u, 1 | 2, int32_t(0x8AC98001u), int32_t(0x8AC98041u),
       3 | 0x20000,
       "Version: 1\n 1080 Dual Link 3G Level B\n %s\n Rate=50.00\n Samp=YCbCr 4:2:2\n Channel=1\n BitDepth=10\n 3Ga=N\n "
       "Tsi=N\n 16x9=Y\n XferChars=SDR\n Colorimetry=Rec709\n Luminance=YCbCr"},
      {"1080p50 3G level A", 0x89C98001u, 0, 1, int32_t(0x89C98001u), -1, 3,
       "Version: 1\n 1080 3G Level A\n %s\n Rate=50.00\n Samp=YCbCr 4:2:2\n Channel=1\n BitDepth=10\n 3Ga=Y\n Tsi=N\n "
       "16x9=Y\n XferChars=SDR\n Colorimetry=Rec709\n Luminance=YCbCr"},
      {"2160 quad 3Gb, PQ, channel 3", 0x98EAA082u, 0, 4 | 8, int32_t(0x98EAA082u), -1, 1 | 4 | 8,
       "Version: 1\n 2160 Quad Dual Link 3Gb\n %s\n Rate=59.94\n Samp=YCbCr 4:2:2\n Channel=3\n BitDepth=12\n 3Ga=N\n "
       "Tsi=N\n 16x9=Y\n XferChars=PQ\n Colorimetry=UHDTV\n Luminance=YCbCr"},
      {"none", 0, 0, 0, -1, -1, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_dev->SetInputVpid(int(ch) + 1, r.a, r.b);
    ASSERT_TRUE(m_b->WriteRegister(kRegSDIIn3GStatusCh1 + ch, r.modes));
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.item = 1049;
    c.flags = 0x2000;
    strcpy(reinterpret_cast<char*>(c.data), "caller");
    avSetMode(&m_h, &c);
    EXPECT_EQ(c.start, r.start);
    EXPECT_EQ(c.end, r.end);
    EXPECT_EQ(c.speed, r.speed);
    const std::string text = reinterpret_cast<const char*>(c.data);
    if (!r.text) {
      EXPECT_EQ(c.flags & 0x2000u, 0u);
      EXPECT_EQ(text, "caller");
      continue;
    }
    EXPECT_EQ(c.flags & 0x2000u, 0x2000u);
    // The third line names the format; the rest is fixed.
    const size_t second = text.find("\n ", text.find("\n ") + 2), third = text.find("\n Rate=");
    ASSERT_NE(second, std::string::npos) << text;
    ASSERT_NE(third, std::string::npos) << text;
    const std::string format = text.substr(second + 2, third - second - 2);
    char want[512];
    snprintf(want, sizeof want, r.text, format.c_str());
    EXPECT_EQ(text, want);
    if (r.a == 0x8AC98001u) {
      EXPECT_EQ(format, "HD 1080 50z B");
    }
  }
}

// Item 20000 through avSetMode, each side against the channel's own lists,
// circulation and the owner's free frame memory: while recording (frames
// captured, circulation running) and stopped, with +48 asking for the
// first audio list instead.
TEST_F(KonaStart, BufferStatus)
{
  MEDIACMD rec;
  initMediaCmd(&rec, 3);
  avSetMode(&m_h, &rec);
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(4);
  ASSERT_TRUE(m_b->IsCaptureActive());
  ASSERT_FALSE(m_b->IsCircRunning());  // only playout counts as running
  const uint32_t recorded = d_ListCount(m_aja->m_recQ);
  ASSERT_GT(recorded, 0u);
  ASSERT_NE(m_aja->m_audioRecQ[0], nullptr);
  const uint32_t audioRecorded = d_ListCount(m_aja->m_audioRecQ[0]);
  ASSERT_GT(audioRecorded, 0u);
  ASSERT_GT(m_b->m_pictureBytes, 0u);

  struct Row {
    const char* what;
    int32_t state;          // -1: as the transport left it
    uint32_t simultaneous;  // the board's simultaneous record and play
    uint32_t askAudio;      // +48 in: 0 asks for the first audio list
    std::function<void(const MEDIACMD&)> check;
  };
  const auto waitingFrames = [this] {
    const uint32_t open = m_aja->m_boardsOpened ? m_aja->m_boardsOpened : 1;
    return m_aja->GetMemAvail() / m_b->m_pictureBytes / open + (m_b->m_recLast - m_b->m_recFirst);
  };
  const Row rows[] = {
      {"recording, audio list", -1, 0, 0,
       [&](const MEDIACMD& c) {
         EXPECT_EQ(uint32_t(c.start), d_ListCount(m_aja->m_audioRecQ[0]));
         EXPECT_GT(c.start, 0);
         EXPECT_EQ(c.end, 1);
         EXPECT_EQ(c.dataMask, waitingFrames());
       }},
      {"recording", -1, 0, 1,
       [&](const MEDIACMD& c) {
         EXPECT_EQ(uint32_t(c.value), m_b->GetCircState());
         EXPECT_EQ(m_b->GetCircState(), uint32_t(NTV2_AUTOCIRCULATE_RUNNING));
         EXPECT_EQ(c.audioMask, m_b->m_recLast - m_b->m_recFirst + 1);
         EXPECT_EQ(uint32_t(c.end), d_ListCount(m_aja->m_recQ));
         EXPECT_GE(uint32_t(c.end), recorded);
         EXPECT_EQ(c.start, 1);  // the codec holds nothing
         EXPECT_EQ(c.dataMask, waitingFrames());
       }},
      {"record while playing, separate", 20, 1, 1,
       [&](const MEDIACMD& c) {
         EXPECT_EQ(c.audioMask, m_b->m_recLast - m_b->m_recFirst + 1);
         EXPECT_TRUE(m_b->m_hooks.empty());
       }},
      {"record while playing, one circulation", 20, 0, 1,
       [&](const MEDIACMD& c) {
         EXPECT_EQ(c.audioMask, m_b->m_playLast - m_b->m_playFirst + 1);
         EXPECT_EQ(m_b->m_hooks, (std::vector<std::string>{"BufsInPlayQ 1 0", "BufsInPlayQ 1 0"}));
         EXPECT_EQ(uint32_t(c.end), m_aja->BaseBufsInPlayQ(0x80000001u, 1));
         EXPECT_EQ(uint32_t(c.start), m_aja->BaseBufsInPlayQ(1, 1) - m_aja->BaseBufsInPlayQ(0x80000001u, 1));
       }},
      {"stopped", 0, 0, 1,
       [&](const MEDIACMD& c) {
         EXPECT_FALSE(m_b->IsCircRunning());
         EXPECT_EQ(uint32_t(c.value), m_b->GetCircState());
         EXPECT_EQ(uint32_t(c.end), d_ListCount(m_aja->m_recQ));
         EXPECT_EQ(c.dataMask, waitingFrames());
       }},
      {"paused, audio list", 1, 0, 0,
       [&](const MEDIACMD& c) {
         EXPECT_EQ(uint32_t(c.start), m_aja->m_audioPlayQ[0] ? d_ListCount(m_aja->m_audioPlayQ[0]) : 0u);
         EXPECT_EQ(c.end, 1);
         EXPECT_EQ(c.dataMask, waitingFrames());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (std::string(r.what) == "stopped") {
      MEDIACMD stop;
      initMediaCmd(&stop, 4);
      avSetMode(&m_h, &stop);
      MEDIACMD idle;
      initMediaCmd(&idle, 0);
      avSetMode(&m_h, &idle);
    }
    const int32_t before = m_b->m_transportMode;
    if (r.state >= 0) m_b->m_transportMode = r.state;
    m_b->m_simultaneousRecPlay = r.simultaneous;
    m_b->m_hooks.clear();
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.item = 20000;
    c.videoMask = r.askAudio;
    avSetMode(&m_h, &c);
    r.check(c);
    m_b->m_transportMode = before;
    m_b->m_simultaneousRecPlay = 0;
  }
}

// Items 400 and 600 through avSetMode, by device group: the analog type
// codes on the simulated card's registers, the owner's input and output
// kinds and link values, and the reference the channel follows.
TEST_F(KonaStart, InputAndMonitorSelection)
{
  const NTV2DeviceID kona4 = m_b->m_deviceId;
  const uint32_t keepFormat = m_aja->m_signalFormat;
  const int32_t keepRecordState = m_b->m_recordState;
  const uint32_t keepEnable = m_b->m_genlockEnable, keepSource = m_b->m_genlockSource;
  const uint32_t none = 31;  // a register value no code in the tables has
  struct Row {
    const char* what;
    NTV2DeviceID device;
    uint32_t format;     // the owner's signal format
    uint32_t genlock;    // reference source before
    uint32_t current;    // "VideoInputCurrent" before
    int command, number;
    int32_t value;
    int32_t result, choices;  // INT32_MIN: not checked
    ULWord reg;               // register checked afterwards
    uint32_t regValue;
    std::function<void()> check;
  };
  const int32_t any = INT32_MIN;
  auto owner = [this](uint32_t input, uint32_t link, uint32_t code) {
    EXPECT_EQ(m_aja->m_videoInputCurrent, input);
    EXPECT_EQ(m_aja->m_videoLinkMethod, link);
    EXPECT_EQ(m_aja->m_sdiLinkCode, code);
  };
  auto sync = [this](uint32_t enable, uint32_t source) {
    EXPECT_EQ(m_b->m_genlockEnable, enable);
    EXPECT_EQ(m_b->m_genlockSource, source);
    EXPECT_EQ(m_b->m_hooks,
              (std::vector<std::string>{"SetSyncSource " + std::to_string(enable) + " " + std::to_string(source)}));
  };
  const Row rows[] = {
      {"400 LHi composite 16 at 1080i50", DEVICE_ID_KONALHI, 0x11a04019, 4, 256, 15, 400, 16, 16, any,
       kRegAnalogInputControl, 8, [&] {
         sync(1, 32);
         EXPECT_EQ(m_aja->m_videoInputAnalog, 16u);
       }},
      {"400 LHi 64 at 1080p23.98 has no code", DEVICE_ID_KONALHI, 0x2380b21d, 2, 256, 15, 400, 64, 64, any,
       kRegAnalogInputControl, none, [&] {
         sync(1, 2);
         EXPECT_EQ(m_aja->m_videoInputCurrent, 64u);
       }},
      {"400 LHi 0x8000", DEVICE_ID_KONALHI, 0x99, 4, 256, 15, 400, 0x8000, 0x8000, any, kRegAnalogInputControl, 7,
       [&] { sync(1, 8); }},
      {"400 LHePlus 0x10000 turns genlock off", DEVICE_ID_KONALHEPLUS, 0x99, 1, 256, 15, 400, 0x10000, 0x10000, any,
       kRegAnalogInputControl, 6, [&] { sync(0, 1); }},
      {"400 LHi unknown is SDI", DEVICE_ID_KONALHI, 0x1100401d, 4, 16, 15, 400, 0x123, 256, any,
       kRegAnalogInputControl, none, [&] {
         sync(1, 64);
         EXPECT_EQ(m_aja->m_videoInputCurrent, 256u);
       }},
      {"400 LHi HDMI", DEVICE_ID_KONALHI, 0x1100401d, 4, 256, 15, 400, 0x200000, 0x200000, any,
       kRegAnalogInputControl, none, [&] { sync(1, 128); }},
      {"400 LHi get", DEVICE_ID_KONALHI, 0, 4, 64, 14, 400, 0, 64, any, kRegAnalogInputControl, none, [&] {
         EXPECT_EQ(m_b->m_hooks, std::vector<std::string>{});
       }},
      {"400 IoXT choices", DEVICE_ID_IOXT, 0, 4, 256, 14, 400, 0, 256, any, kRegAnalogInputControl, none,
       [] {}},
      {"400 KONA 4 level A with 2SI", kona4, 0, 64, 256, 15, 400, int32_t(0x10000800u), int32_t(0x10000800u), any,
       kRegAnalogInputControl, none, [&] {
         owner(2048, 1, 1);
         EXPECT_TRUE(m_b->m_hooks.empty());
       }},
      {"400 KONA 4 get", kona4, 0, 64, 2048, 14, 400, 0, int32_t(0x10000800u), any, kRegAnalogInputControl, none,
       nullptr},
      {"400 KONA 4 SDI drops the link bits", kona4, 0, 64, 2048, 15, 400, int32_t(0x40000100u), 256, any,
       kRegAnalogInputControl, none, [&] { owner(256, 4, 1); }},
      {"400 KONA 4 3G level B", kona4, 0, 64, 256, 15, 400, 0x2000000, 0x2000000, any, kRegAnalogInputControl, none,
       [&] { owner(0x2000000, 4, 4); }},
      {"400 KONA 4 analog is SDI", kona4, 0, 64, 256, 15, 400, 16, 256, any, kRegAnalogInputControl, none,
       [&] { owner(256, 4, 4); }},
      {"400 KONA HDMI stray input", DEVICE_ID_KONAHDMI, 0, 64, 256, 14, 400, 0, int32_t(0x10100000u), 0x700000,
       kRegAnalogInputControl, none, [&] { owner(0x100000, 1, 4); }},
      {"400 KONA HDMI set SDI", DEVICE_ID_KONAHDMI, 0, 64, 0x200000, 15, 400, 256, 256, 0x700000,
       kRegAnalogInputControl, none, [&] { EXPECT_EQ(m_aja->m_videoInputCurrent, 0x100000u); }},
      {"400 other device", 0x10101010u, 0, 64, 16, 14, 400, 0, 256, 256, kRegAnalogInputControl, none,
       [&] { EXPECT_EQ(m_aja->m_videoInputCurrent, 256u); }},
      {"600 LHePlus 128 at 2K 24", DEVICE_ID_KONALHEPLUS, 0x2380c018, 64, 256, 15, 600, 128, 128, any,
       kRegAnalogOutControl, 18, [&] {
         EXPECT_EQ(m_aja->m_videoOutputCurrent, 128u);
         EXPECT_EQ(m_aja->m_videoOutputAnalog, 128u);
       }},
      {"600 LHePlus 0x10000 any format", DEVICE_ID_KONALHEPLUS, 0x99, 64, 256, 15, 600, 0x10000, 0x10000, any,
       kRegAnalogOutControl, 5, nullptr},
      {"600 LHePlus get 5", DEVICE_ID_KONALHEPLUS, 0, 64, 256, 14, 600, 0, 0x8000, any, kRegAnalogOutControl, 5,
       nullptr},
      {"600 LHi 64 at 1080i29.97 through the standard", DEVICE_ID_KONALHI, 0x1380b21d, 64, 256, 15, 600, 64, 64, any,
       kVRegAnalogOutStandard, 12, [&] {
         ULWord r = 0;
         ASSERT_TRUE(m_b->ReadRegister(kRegAnalogOutControl, r));
         EXPECT_EQ(r, none);
       }},
      {"600 LHi 2K code 19 refused by the kit", DEVICE_ID_KONALHI, 0x2380c017, 64, 256, 15, 600, 1, 1, any,
       kVRegAnalogOutStandard, 12, [&] { EXPECT_EQ(m_aja->m_videoOutputCurrent, 1u); }},
      {"600 LHePlus SDI kind keeps the last analog", DEVICE_ID_KONALHEPLUS, 0x1380b21d, 64, 256, 15, 600, 2048, 2048,
       any, kRegAnalogOutControl, none, [&] {
         EXPECT_EQ(m_aja->m_videoOutputCurrent, 2048u);
         EXPECT_EQ(m_aja->m_videoOutputAnalog, 1u);
       }},
      {"600 LHePlus unknown is SDI", DEVICE_ID_KONALHEPLUS, 0x1380b21d, 64, 256, 15, 600, 0x77, 256, any,
       kRegAnalogOutControl, none, nullptr},
      {"600 KONA 4", kona4, 0, 64, 256, 15, 600, 64, 256, 256, kRegAnalogOutControl, none, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_b->m_deviceId = r.device;
    m_aja->m_signalFormat = r.format;
    m_b->m_recordState = 0;
    m_b->m_genlockEnable = 0;
    m_b->m_genlockSource = r.genlock;
    m_aja->m_videoInputCurrent = r.current;
    m_b->m_hooks.clear();
    if (std::string(r.what).find(" get") == std::string::npos) {
      ASSERT_TRUE(m_b->WriteRegister(kRegAnalogInputControl, none));
      ASSERT_TRUE(m_b->WriteRegister(kRegAnalogOutControl, none));
    } else if (r.number == 600) {
      ASSERT_TRUE(m_b->WriteRegister(kRegAnalogOutControl, r.regValue));
    }
    MEDIACMD c = item(r.command, r.number, r.value);
    EXPECT_EQ(c.value, r.result);
    if (r.choices != any) {
      EXPECT_EQ(c.start, r.choices);
    }
    EXPECT_EQ(c.flags & 0x140u, 0x140u);
    ULWord reg = 0;
    ASSERT_TRUE(m_b->ReadRegister(r.reg, reg));
    EXPECT_EQ(reg & 0x1Fu, r.regValue);
    if (r.check) r.check();
  }
  m_b->m_deviceId = kona4;
  // Choices by group (the 12G bit as the model answers it).
  struct Choice {
    NTV2DeviceID device;
    int number;
    uint32_t want;
  };
  const Choice choices[] = {
      {DEVICE_ID_KONALHI, 400, 0xf18153}, {DEVICE_ID_KONALHEPLUS, 400, 0x18153}, {DEVICE_ID_IOXT, 400, 0xf00100},
      {kona4, 400, 0x3100100},           {DEVICE_ID_KONALHI, 600, 0xf881d1},    {DEVICE_ID_KONALHEPLUS, 600, 0x881d1},
  };
  for (const Choice& ch : choices) {
    SCOPED_TRACE(std::to_string(ch.number) + " " + std::to_string(ch.device));
    m_b->m_deviceId = ch.device;
    const uint32_t extra = (m_b->CanDo12G() ? 0x40800u : 0u) | (ch.number == 600 && m_b->CanDo3G() ? 0x3000000u : 0u);
    const MEDIACMD c = item(14, ch.number, 0);
    EXPECT_EQ(uint32_t(c.start), ch.want | extra);
  }
  // The converter methods drive the monitor: the kind is recorded only.
  m_b->m_deviceId = DEVICE_ID_KONALHEPLUS;
  m_aja->m_signalFormat = 0x1380b21d;
  item(15, 309, 2);
  ASSERT_EQ(KonaAnalogMonitorSetting(309), 2u);
  ASSERT_TRUE(m_b->WriteRegister(kRegAnalogOutControl, none));
  const MEDIACMD m = item(15, 600, 0x77);
  EXPECT_EQ(m.value, 0x77);
  EXPECT_EQ(m_aja->m_videoOutputCurrent, 0x77u);
  ULWord out = 0;
  ASSERT_TRUE(m_b->ReadRegister(kRegAnalogOutControl, out));
  EXPECT_EQ(out, none);
  item(15, 309, 1);

  m_b->m_deviceId = kona4;
  m_aja->m_signalFormat = keepFormat;
  m_b->m_recordState = keepRecordState;
  m_b->m_genlockEnable = keepEnable;
  m_b->m_genlockSource = keepSource;
  m_aja->m_videoInputCurrent = 256;
}

// Item 417 in the quad layout: the same format on all four SDI inputs is
// reported as the picture the four links make together.
TEST_F(KonaStart, QuadInputFormat)
{
  ASSERT_TRUE(m_b->SetSDITransmitEnable(m_b->m_channel, false));
  const uint32_t method = m_aja->m_videoLinkMethod;
  struct Row {
    const char* what;
    uint32_t layout;
    uint32_t inputs[4];
    uint32_t want;
  };
  const Row rows[] = {
      {"1080p29.97 quad is 2160p", 4, {0x2380B21Du, 0x2380B21Du, 0x2380B21Du, 0x2380B21Du}, 0x2640F01Du},
      {"one input differs", 4, {0x2380B21Du, 0x2380B21Du, 0x2380B21Du, 0x2380B21Eu}, 0x2380B21Du},
      {"fourth input empty", 4, {0x2380B21Du, 0x2380B21Du, 0x2380B21Du, 0}, 0x2380B21Du},
      {"two-sample interleave stays per link", 1, {0x2380B21Du, 0x2380B21Du, 0x2380B21Du, 0x2380B21Du}, 0x2380B21Du},
      {"2160p25 quad is 4320p25", 4, {0x2640F019u, 0x2640F019u, 0x2640F019u, 0x2640F019u}, 0x2650B619u},
      {"interlaced has no quad picture", 4, {0x1380B21Du, 0x1380B21Du, 0x1380B21Du, 0x1380B21Du}, 0x1380B21Du},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_aja->m_videoLinkMethod = r.layout;
    for (int i = 0; i < 4; ++i) m_dev->SetInputSignal(i + 1, r.inputs[i]);
    const MEDIACMD c = item(14, 417, 0);
    EXPECT_EQ(uint32_t(c.value), r.want);
    EXPECT_EQ(uint32_t(c.start), r.want);
    ASSERT_NE(KonaFindSignalRow(r.want), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data)), KonaFindSignalRow(r.want)->label);
  }
  m_aja->m_videoLinkMethod = method;
  for (int i = 2; i <= 4; ++i) m_dev->SetInputSignal(i, 0);
  m_dev->SetInputSignal(1, 0x1380B21Du);
}
