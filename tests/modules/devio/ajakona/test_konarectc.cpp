// Timecode through an AJA channel of a simulated KONA 4 at 1080i 29.97,
// the steps driven by hand on a stepped clock: recorded frames take the
// RP-188 LTC and VITC the card read, the house clock's time of day, or the
// LTC of a sound channel; played frames go out with their RP-188 words and
// LTC in the pair the settings name.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ajastore.h"
#include "devio_rp188.h"
#include "konaltc.h"
#include "kvvitc.h"
#include "tcconv.h"
#include "vclock.h"

using namespace boardsim;

namespace {

constexpr uint32_t kDf = 4;          // 29.97 drop frame
constexpr size_t kPicture = 64;


uint32_t frames(const char* text)
{
  uint32_t f = 0;
  EXPECT_NE(tcconvTextToFrames(text, kDf | TCCONV_FMT_TEXT, &f), TCCONV_ERROR) << text;
  return f;
}

// The RP-188 words of a count.
void wordsOf(uint32_t count, uint32_t ub, uint32_t* lo, uint32_t* hi)
{
  CKVRP188 r;
  r.m_type = int32_t(kDf);
  r.SetUserBits(ub);
  ASSERT_TRUE(r.SetFrames(int32_t(count), int32_t(kDf)));
  *lo = r.m_low;
  *hi = r.m_high;
}

uint32_t countOf(const uint32_t* atc)
{
  CKVRP188 r;
  r.m_type = int32_t(kDf);
  r.Set(atc[0], atc[2], atc[1]);
  return uint32_t(r.ToFrames());
}

// A house clock of the test's: its time of day (status +64) and its own
// millisecond time (+60), the requests it saw; silent: it answers nothing.
struct Clock {
  std::mutex lock;
  std::vector<int32_t> commands;
  bool silent = false;
  uint32_t tod = 0;
  int32_t msAfterFrame = 0;   // its time: the current tick's frame time plus this
  uint32_t date = 0;
};
Clock g_clock;
uint32_t clockCmd(uint32_t code, MEDIACMD* b)
{
  std::lock_guard<std::mutex> g(g_clock.lock);
  if (code != 65537) return 1;
  g_clock.commands.push_back(b->command == 12 ? -12 : b->item);
  if (g_clock.silent) return 0xFFFFFFFFu;
  if (b->command == 12) {
    b->value = int32_t(g_clock.tod);
    b->item = int32_t(FarmClock::ms(nullptr)) + g_clock.msAfterFrame;
  } else if (b->item == 2) {
    b->start = int32_t(g_clock.date);
  } else if (b->item == 8) {
    b->value = int32_t(kDf);
  }
  return 0;
}

class KonaTimecode : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    addKona4({0x1380B21Du});
    m_dev = BoardSimDevice(Kit::Aja, 0);
  }
  // Opens the channel (settings of the case made before), by hand; at
  // 1080i 29.97 unless another signal format is given.
  void open(uint32_t signal = 0)
  {
    if (signal) {
      setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signal);
      setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
      ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    } else {
      ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    }
    ASSERT_NO_FATAL_FAILURE(driveByHand(m_b));
    stepTimingClock(m_b->m_framePeriodUs.load());
    KonaSetClockCmd(clockCmd);
    MEDIACMD c;
    mcmdBuildSetItem(&c, 8, int32_t(kDf));
    avSetMode(&m_h, &c);
  }
  void TearDown() override
  {
    KonaSetClockCmd(nullptr);
    vsyncSetMsSource(nullptr, nullptr);
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  // The house clock answering with tod and date, its millisecond time 2.5
  // frames after the frame's; the requests it saw forgotten.
  void setClock(uint32_t tod, uint32_t date)
  {
    std::lock_guard<std::mutex> g(g_clock.lock);
    g_clock.commands.clear();
    g_clock.silent = false;
    g_clock.tod = tod;
    g_clock.msAfterFrame = int32_t(m_b->m_framePeriodUs * 5 / 2000);
    g_clock.date = date;
  }
  void setSource(int32_t source)
  {
    MEDIACMD c;
    mcmdBuildSetItem(&c, 7, source);
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_aja->m_tcSource, uint32_t(source));
  }
  // Record with the data channel on (the source timecode goes into the
  // frames).
  void record()
  {
    MEDIACMD c;
    initMediaCmd(&c, 3);
    c.flags = MCMDF_MASKS;
    c.dataMask = 1;
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_aja->m_state.command, 3);
    tickToRecordStart(m_b, false);
  }
  // Feeds f, ticks and runs the record step: the frame recorded.
  DFRAME* capture(const SimFrame& f)
  {
    m_dev->FeedInput(1, {f});
    BoardSimTick();
    EXPECT_EQ(m_b->RecordStep(), 0);
    DFRAME* v = nullptr;
    if (avGetRecFrame(&m_h, 1, 1, &v) != 0) return nullptr;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      if (avGetRecFrame(&m_h, 3u << (2 * p), 0, &a) == 0 && a) avFreeFrame(&m_h, 3u << (2 * p), 0, a);
    }
    return v;
  }
  // Eight silent pairs of `samples` for the queued picture (buffers of
  // `capacity` samples).
  void putSilence(uint32_t capacity, uint32_t samples)
  {
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, capacity * 8), 0u);
      memset(a->data, 0, capacity * 8);
      a->length = samples * 8;
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u);
    }
  }
  // Runs the play `ticks` card frames; answers what the first output with
  // pictures sent.
  std::vector<SimFrame> playTicks(int ticks)
  {
    for (int t = 0; t < ticks; ++t) {
      BoardSimTick();
      m_b->PlayStep();
    }
    std::vector<SimFrame> out;
    for (int o = 1; o <= 4 && out.empty(); ++o) out = m_dev->OutputDump(o);
    return out;
  }
  static SimFrame picture(int n)
  {
    SimFrame f;
    f.video.assign(kPicture, uint8_t(n));
    f.audio.assign(1601 * 16, 0);
    return f;
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

// RP-188 on the input: LTC and VITC of each frame (VITC five frames ahead
// to tell them apart) across 01:01:00;02. VITC-first (2) gives timecode 1
// the LTC and timecode 2 the VITC, with the LTC's user bits; the owner's
// VITC status follows the card.
TEST_F(KonaTimecode, RecordedFramesTakeTheCardsLtcAndVitc)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(setSource(2));
  ASSERT_NO_FATAL_FAILURE(record());
  const uint32_t start = frames("01:00:59;25");
  ASSERT_EQ(start + 5, frames("01:01:00;02")) << "the count skips the dropped numbers";
  for (uint32_t n = 0; n < 12; ++n) {
    SimFrame f = picture(int(n));
    f.atc[0][0] = f.atc[1][0] = 0;
    ASSERT_NO_FATAL_FAILURE(wordsOf(start + n, 0x12345600u + n, &f.atc[0][1], &f.atc[0][2]));
    ASSERT_NO_FATAL_FAILURE(wordsOf(start + 5 + n, 0xABCD0000u + n, &f.atc[1][1], &f.atc[1][2]));
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr) << n;
    EXPECT_EQ(v->frameNumber, int32_t(n));
    EXPECT_EQ(v->tc1, start + n) << n;
    EXPECT_EQ(v->ub1, 0x12345600u + n) << n;
    EXPECT_EQ(v->tc2, start + 5 + n) << n;
    EXPECT_EQ(v->ub2, 0xABCD0000u + n) << n;
    EXPECT_EQ(m_aja->m_tc[1].value, int32_t(start + n));
    EXPECT_EQ(m_aja->m_tc[2].value, int32_t(start + 5 + n));
    EXPECT_EQ(m_aja->m_tc[2].type, int32_t(kDf));
    avFreeFrame(&m_h, 1, 1, v);
  }
}

// The record step rewrites the timecode records while the translator (the
// board information) and then a caller (items 1037 to 1041) read them:
// each read is one frame's whole record, its count and user bits of the
// same frame (VITC of field 1 in item 1038, of field 2 in item 1039), and
// the valid-type words (items 1043, 1045) the VITC records' type. The
// readers take turns, and the record waits on their reads through relaxed
// counts only: one reader's lock must not order the other's reads after
// the record's writes.
TEST_F(KonaTimecode, TimecodeReadersSeeWholeRecordsWhileRecording)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(setSource(2));
  ASSERT_NO_FATAL_FAILURE(record());
  constexpr uint32_t kFrames = 12, kUb1 = 0x12345600u, kUb2 = 0xABCD0000u;
  const uint32_t start = frames("01:00:59;25");
  // A record of none of the frames (before the first) passes; one whose
  // count and user bits name different frames is torn.
  auto whole = [&](const MEDIACMD& c, uint32_t tc, uint32_t ub) {
    const uint32_t byCount = uint32_t(c.value) - tc, byUb = uint32_t(c.start) - ub;
    if (byCount >= 2 * kFrames && byUb >= 2 * kFrames) return true;
    return byCount == byUb && c.end == int32_t(kDf);
  };
  std::atomic<int> torn{0}, failures{0};
  auto boardInfo = [&] {
    XJQINFO info{};
    if (avGetInfo(&m_h, 1, AV_FLAG_BOARD_INFO, &info) != 0) ++failures;
    else if (info.number[29] != int32_t(kDf)) ++torn;   // the VITC record's type word
    DevioInfoDelete(&info);
  };
  auto items = [&] {
    for (int32_t item : {1037, 1038, 1039, 1040, 1041, 1043, 1045}) {
      MEDIACMD get;
      mcmdBuildGetItem(&get, item);
      avSetMode(&m_h, &get);
      if ((item == 1038 && !whole(get, start, kUb1)) || (item == 1039 && !whole(get, start + 5, kUb2))) ++torn;
      // The valid-type words: none yet, or both VITC records' type.
      if (item == 1043 && !((get.value == 0 || get.value == int32_t(kDf)) && (get.start == 0 || get.start == int32_t(kDf))))
        ++torn;
    }
  };
  uint32_t n = 0, recorded = 0;
  for (const std::function<void()>& read : {std::function<void()>(boardInfo), std::function<void()>(items)}) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      while (!done.load(std::memory_order_relaxed)) {
        read();
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
    // Each frame waits for a read, so the reads fall among the writes.
    for (const uint32_t end = n + kFrames; n < end; ++n) {
      SimFrame f = picture(int(n));
      f.atc[0][0] = f.atc[1][0] = 0;
      wordsOf(start + n, kUb1 + n, &f.atc[0][1], &f.atc[0][2]);
      wordsOf(start + 5 + n, kUb2 + n, &f.atc[1][1], &f.atc[1][2]);
      DFRAME* v = capture(f);
      if (!v) break;
      recorded += v->tc1 == start + n && v->ub1 == kUb1 + n ? 1 : 0;
      avFreeFrame(&m_h, 1, 1, v);
      if (!readsMoveOn(reads)) break;
    }
    done = true;
    reader.join();
  }
  EXPECT_EQ(recorded, 2 * kFrames);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  // The last frame's records stand once the record is done.
  MEDIACMD get;
  mcmdBuildGetItem(&get, 1038);
  avSetMode(&m_h, &get);
  EXPECT_EQ(get.value, int32_t(start + 2 * kFrames - 1));
  EXPECT_EQ(uint32_t(get.start), kUb1 + 2 * kFrames - 1);
}

// Without the data channel a record numbers its frames from the start
// timecode; DisableTC numbers them by frame.
TEST_F(KonaTimecode, RecordWithoutTheDataChannelOrWithDisableTc)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(setSource(2));
  MEDIACMD c;
  initMediaCmd(&c, 3);
  c.flags = 0x10 | MCMDF_MASKS;
  c.speed = 5000;
  c.dataMask = 0;
  avSetMode(&m_h, &c);
  tickToRecordStart(m_b, false);
  SimFrame f = picture(0);
  f.atc[0][0] = 0;
  ASSERT_NO_FATAL_FAILURE(wordsOf(777, 0, &f.atc[0][1], &f.atc[0][2]));
  for (uint32_t n = 0; n < 3; ++n) {
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tc1, 5000 + n);
    EXPECT_EQ(v->tc2, 5000 + n);
    avFreeFrame(&m_h, 1, 1, v);
  }
  initMediaCmd(&c, 4);
  avSetMode(&m_h, &c);
  m_b->m_disableTc = 1;
  ASSERT_NO_FATAL_FAILURE(record());
  for (uint32_t n = 0; n < 3; ++n) {
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tc1, uint32_t(v->frameNumber));
    EXPECT_EQ(v->tc2, uint32_t(v->frameNumber));
    EXPECT_EQ(v->ub1, 0xFFFFFFFFu);
    EXPECT_EQ(v->ub2, 0xFFFFFFFFu);
    avFreeFrame(&m_h, 1, 1, v);
  }
}

// Time of day: the clock's status on the first frame, its millisecond time
// 2.5 frames after the frame's: timecode 1 = F - 1 (within a frame of the
// clock's count), the frames after count on from it without asking again;
// the user bits are the clock's date packed as BCD. A clock that answers
// nothing is logged and the frames take the card's RP-188 instead of a
// count built on the -1 it left.
TEST_F(KonaTimecode, TimeOfDayRecordStartLandsWithinAFrame)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(setSource(8));
  const uint32_t tod = frames("10:00:00;00");
  setClock(tod, 0x0C1F07E9u);   // day 12, month 31... as the clock packs it
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(record());
  for (uint32_t n = 0; n < 4; ++n) {
    DFRAME* v = capture(picture(int(n)));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tc1, tod - 1 + n) << n;
    EXPECT_EQ(v->tc2, v->tc1);
    EXPECT_EQ(v->ub1, v->ub2);
    avFreeFrame(&m_h, 1, 1, v);
  }
  {
    std::lock_guard<std::mutex> g(g_clock.lock);
    int statusQueries = 0;
    for (int32_t c : g_clock.commands) statusQueries += c == -12;
    EXPECT_EQ(statusQueries, 1);
  }
  EXPECT_NE(log.text().find("Record 1st Frame 09:59:59;29"), std::string::npos) << log.text();
  MEDIACMD c;
  initMediaCmd(&c, 4);
  avSetMode(&m_h, &c);

  // A clock whose time is a minute from the frame's is not corrected for.
  {
    std::lock_guard<std::mutex> g(g_clock.lock);
    g_clock.msAfterFrame = 60000;
  }
  ASSERT_NO_FATAL_FAILURE(record());
  DFRAME* far = capture(picture(5));
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->tc1, tod);
  avFreeFrame(&m_h, 1, 1, far);
  avSetMode(&m_h, &c);

  {
    std::lock_guard<std::mutex> g(g_clock.lock);
    g_clock.silent = true;
  }
  ASSERT_NO_FATAL_FAILURE(record());
  const uint32_t ltc = frames("01:02:03;04");
  SimFrame f = picture(9);
  f.atc[0][0] = 0;
  ASSERT_NO_FATAL_FAILURE(wordsOf(ltc, 0, &f.atc[0][1], &f.atc[0][2]));
  for (uint32_t n = 0; n < 3; ++n) {
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tc1, ltc);
    avFreeFrame(&m_h, 1, 1, v);
  }
  EXPECT_EQ(log.count("the house clock does not answer"), 1u) << log.text();
}

// Time of day across midnight: the frames counted on from the clock's
// reading of the day's last frames go on with the next day's first ones
// (00:00:00;00, 00:00:00;01), not with counts past the day.
TEST_F(KonaTimecode, TimeOfDayCountsOnPastMidnight)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(setSource(8));
  const uint32_t tod = frames("23:59:59;29");
  setClock(tod, 0);
  ASSERT_NO_FATAL_FAILURE(record());
  const uint32_t want[] = {frames("23:59:59;28"), tod, frames("00:00:00;00"), frames("00:00:00;01")};
  for (uint32_t n = 0; n < 4; ++n) {
    DFRAME* v = capture(picture(int(n)));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tc1, want[n]) << n;
    EXPECT_EQ(v->tc2, v->tc1) << n;
    avFreeFrame(&m_h, 1, 1, v);
  }
}

// LTC in sound channel 1 (our generator's, which libltc reads as written):
// with LTC as the source and the reader on, each frame's timecode 1 is the
// LTC its audio carried.
TEST_F(KonaTimecode, RecordReadsLtcFromASoundChannel)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEnabled", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioDecodeChannel", 1);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(setSource(4));
  ASSERT_NO_FATAL_FAILURE(record());
  ASSERT_EQ(m_aja->m_smpteEnabled, 3u);
  ASSERT_EQ(m_aja->m_smpteDecodeChannel, 1u);
  LtcAudioGenerator gen;
  gen.SetSampleRate(48000);
  const uint32_t start = frames("01:00:59;26");
  int matched = 0;
  for (uint32_t n = 0; n < 12; ++n) {
    SimFrame f = picture(int(n));
    const uint32_t samples = gen.SetFrame(int32_t(start + n), 0x11223344, int32_t(kDf));
    std::vector<int16_t> ltc(samples);
    gen.Render16(ltc.data(), samples);
    f.audio.assign(size_t(samples) * 16, 0);
    for (uint32_t i = 0; i < samples; ++i) f.audio[size_t(i) * 16] = int32_t(uint32_t(uint16_t(ltc[i])) << 16);
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr);
    if (n >= 2) {
      EXPECT_EQ(v->tc1, start + n) << n;
      EXPECT_EQ(v->ub1, 0x11223344u) << n;
    }
    matched += v->tc1 == start + n;
    avFreeFrame(&m_h, 1, 1, v);
  }
  EXPECT_GE(matched, 10);
}

// At 59.94 frames a second each LTC frame of the halved count spans the
// sound of two pictures: the picture it completes in takes twice its count
// and its place in the pair (the odd one, or the even one of the next pair
// when it completes with the first sound after it), the others count on.
// Every picture but the first two gets its own count.
TEST_F(KonaTimecode, RecordReadsLtcSpanningTwoPictures)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEnabled", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioDecodeChannel", 1);
  ASSERT_NO_FATAL_FAILURE(open(0x2210903Bu));   // 720p 59.94
  ASSERT_NO_FATAL_FAILURE(setSource(4));
  ASSERT_NO_FATAL_FAILURE(record());
  LtcAudioGenerator gen;
  gen.SetSampleRate(48000);
  const uint32_t start = frames("01:00:59;26");   // LTC count; pictures 2 x start on
  std::vector<int16_t> ltc;
  for (uint32_t k = 0; k < 12; ++k) {
    const uint32_t samples = gen.SetFrame(int32_t(start + k), 0x11223344, int32_t(kDf));
    const size_t at = ltc.size();
    ltc.resize(at + samples);
    gen.Render16(ltc.data() + at, samples);
  }
  // Each picture takes half of an LTC frame's sound (800 or 801 samples).
  size_t at = 0;
  int matched = 0;
  for (uint32_t n = 0; n < 24; ++n) {
    SimFrame f = picture(int(n));
    const size_t samples = std::min<size_t>(n % 5 == 4 ? 800 : 801, ltc.size() - at);
    f.audio.assign(samples * 16, 0);
    for (size_t i = 0; i < samples; ++i) f.audio[i * 16] = int32_t(uint32_t(uint16_t(ltc[at + i])) << 16);
    at += samples;
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr);
    const uint32_t want = 2 * start + uint32_t(v->frameNumber);
    if (n >= 2) {
      EXPECT_EQ(v->tc1, want) << n;
      EXPECT_EQ(v->ub1, 0x11223344u) << n;
    }
    matched += v->tc1 == want;
    avFreeFrame(&m_h, 1, 1, v);
  }
  EXPECT_GE(matched, 22);
}

// Play: frames numbered with LTC and VITC timecodes go out with the RP-188
// words of both, and with LTC in channel 1 (the encode channel) that our
// reader takes back frame for frame; the DBB word is 0xC0FF unless
// RP188OverrideDBB names another.
TEST_F(KonaTimecode, PlayedFramesCarryRp188AndLtc)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEnabled", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEncodeChannel", 1);
  ASSERT_NO_FATAL_FAILURE(open());
  const uint32_t start = frames("01:00:59;25");
  constexpr int kFrames = 12;
  MEDIACMD c;
  initMediaCmd(&c, 2);
  for (int n = 0; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(kPicture)), 0u);
    memset(f->data, n, kPicture);
    f->length = uint32_t(kPicture);
    f->frameNumber = n;
    f->tc1 = start + uint32_t(n);
    f->ub1 = 0x55660000u + uint32_t(n);
    f->tc2 = start + 3 + uint32_t(n);
    f->ub2 = 0x77880000u + uint32_t(n);
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(putSilence(1602, n % 5 == 0 || n % 5 == 2 || n % 5 == 4 ? 1602 : 1601));
  }
  avSetMode(&m_h, &c);
  const std::vector<SimFrame> out = playTicks(kFrames + 4);
  ASSERT_GE(out.size(), size_t(kFrames));
  LtcAudioReader reader;
  reader.SetSampleRate(48000);
  reader.SelectSampleType(3);
  std::vector<uint32_t> decoded;
  int sent = 0;
  for (const SimFrame& f : out) {
    if (f.video.empty() || f.audio.empty()) continue;   // the still before play
    const uint32_t n = uint32_t(sent++);
    if (n >= uint32_t(kFrames)) break;
    EXPECT_EQ(f.video[0], uint8_t(n));
    ASSERT_NE(f.atc[0][0], 0xFFFFFFFFu) << n;
    ASSERT_NE(f.atc[1][0], 0xFFFFFFFFu) << n;
    EXPECT_EQ(f.atc[0][0], 0xC0FFu);
    EXPECT_EQ(countOf(f.atc[0]), start + n) << n;
    EXPECT_EQ(countOf(f.atc[1]), start + 3 + n) << n;
    CKVRP188 r;
    r.Set(0, f.atc[0][2], f.atc[0][1]);
    EXPECT_EQ(r.GetUserBits(), 0x55660000u + n);
    std::vector<int16_t> ch1(f.audio.size() / 16);
    for (size_t i = 0; i < ch1.size(); ++i) ch1[i] = int16_t(f.audio[i * 16] >> 16);
    reader.Feed(ch1.data(), int(ch1.size()));
    for (;;) {
      int32_t fr = 0, ub = 0, type = int32_t(kDf);
      if (reader.Decode(fr, ub, type) == 100) break;
      decoded.push_back(uint32_t(fr));
    }
  }
  ASSERT_EQ(sent, kFrames);
  // Every frame but the first few the reader needs to lock on, in order.
  // Each frame's LTC completes with the first sound after it: all but the
  // last, in order from the first.
  ASSERT_EQ(decoded.size(), size_t(kFrames - 1));
  for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], start + uint32_t(i)) << i;
}

// At 59.94 frames a second an LTC frame spans two pictures: the played
// LTC counts every other picture (the halved count, as the RP-188 words
// carry it), each LTC frame whole across the sound of its two pictures, and
// our reader (checked against libltc's) takes every one back in order.
TEST_F(KonaTimecode, PlayedLtcAtTwiceTheLtcRateSpansTwoPictures)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEnabled", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEncodeChannel", 1);
  ASSERT_NO_FATAL_FAILURE(open(0x2210903Bu));   // 720p 59.94
  const uint32_t start = 2 * frames("01:00:59;24");
  constexpr int kFrames = 24;
  MEDIACMD c;
  initMediaCmd(&c, 2);
  for (int n = 0; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(kPicture)), 0u);
    memset(f->data, n, kPicture);
    f->length = uint32_t(kPicture);
    f->frameNumber = n;
    f->tc1 = start + uint32_t(n);
    f->ub1 = 0x12340000u;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(putSilence(801, n % 5 == 4 ? 800 : 801));   // 800.8 a picture
  }
  avSetMode(&m_h, &c);
  const std::vector<SimFrame> out = playTicks(kFrames + 4);
  ASSERT_GE(out.size(), size_t(kFrames));
  std::vector<int16_t> ch1;
  int sent = 0;
  for (const SimFrame& f : out) {
    if (f.video.empty() || f.audio.empty()) continue;   // the still before play
    const uint32_t n = uint32_t(sent++);
    if (n >= uint32_t(kFrames)) break;
    EXPECT_EQ(f.video[0], uint8_t(n));
    EXPECT_EQ(countOf(f.atc[0]), (start + n) / 2) << n;
    for (size_t i = 0; i < f.audio.size() / 16; ++i) ch1.push_back(int16_t(f.audio[i * 16] >> 16));
  }
  ASSERT_EQ(sent, kFrames);
  LtcAudioReader reader;
  reader.SetSampleRate(48000);
  reader.SelectSampleType(3);
  reader.Feed(ch1.data(), int(ch1.size()));
  std::vector<uint32_t> decoded;
  for (;;) {
    int32_t fr = 0, ub = 0, type = int32_t(kDf);
    if (reader.Decode(fr, ub, type) == 100) break;
    decoded.push_back(uint32_t(fr));
    EXPECT_EQ(uint32_t(ub), 0x12340000u);
  }
  // Every LTC frame of the twelve pairs of pictures, in order; the last
  // completes with the first sound after it.
  ASSERT_EQ(decoded.size(), size_t(kFrames / 2 - 1)) << ch1.size();
  for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], start / 2 + uint32_t(i)) << i;
}

// VITC in the vertical interval ("VITCLine0" 12: stored line 9 of the v210
// frame buffer): the output writes each frame's second timecode there
// (vitcDecode reads it back with its user bits), and a capture's line
// gives the frame's timecode 2, and timecode 1 when the card had no RP-188.
TEST_F(KonaTimecode, VitcRidesTheVerticalInterval)
{
  setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VITCLine0", 12);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VITCGenerate", 1);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(setSource(2));
  ASSERT_GT(m_b->m_vancLines, 9u);
  ASSERT_EQ(m_b->m_vitcLine, 9u);
  const size_t lineBytes = m_b->m_bytesPerLine, bytes = m_b->m_frameBufferBytes;
  ASSERT_EQ(lineBytes, 5120u);
  ASSERT_GE(bytes, 10 * lineBytes);
  const uint32_t start = frames("01:00:59;28");

  // Played: line 9 of what the output sent.
  constexpr int kFrames = 4;
  for (int n = 0; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(bytes)), 0u);
    memset(f->data, 0, bytes);
    f->length = uint32_t(bytes);
    f->frameNumber = n;
    f->tc1 = start + uint32_t(n);
    f->tc2 = start + 10 + uint32_t(n);
    f->ub2 = 0x0A0B0C00u + uint32_t(n);
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
  }
  MEDIACMD c;
  initMediaCmd(&c, 2);
  avSetMode(&m_h, &c);
  const std::vector<SimFrame> out = playTicks(kFrames + 3);
  int sent = 0;
  for (const SimFrame& f : out) {
    if (f.video.size() < bytes || f.atc[1][0] == 0xFFFFFFFFu) continue;   // the still before play
    uint32_t fr = 0, ub = 0, type = kDf;
    ASSERT_EQ(vitcDecode(f.video.data() + 9 * lineBytes, KVVITC_FMT_V210, 1920, &fr, &ub, &type), 1) << sent;
    EXPECT_EQ(fr, start + 10 + uint32_t(sent));
    EXPECT_EQ(ub, 0x0A0B0C00u + uint32_t(sent));
    EXPECT_EQ(type, kDf);
    ++sent;
  }
  EXPECT_EQ(sent, kFrames);
  initMediaCmd(&c, 0);
  avSetMode(&m_h, &c);

  // Recorded: a VITC line and no RP-188.
  ASSERT_NO_FATAL_FAILURE(record());
  for (uint32_t n = 0; n < 4; ++n) {
    SimFrame f = picture(int(n));
    f.video.assign(bytes, 0);
    ASSERT_EQ(vitcEncode(f.video.writable() + 9 * lineBytes, KVVITC_FMT_V210, 1920, 20, start + n, 0x1234u + n, kDf, 0), 1);
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tc2, start + n) << n;
    EXPECT_EQ(v->ub2, 0x1234u + n) << n;
    EXPECT_EQ(v->tc1, start + n) << n;
    EXPECT_EQ(m_aja->m_tc[1].value, int32_t(start + n));
    avFreeFrame(&m_h, 1, 1, v);
  }
}

} // namespace
