// The board's audio LTC: zero-crossing detectors, the reader and the
// generator, with libltc as the outside writer and reader and sox for
// reversed and sped-up playback.
#include <gtest/gtest.h>

#include <ltc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "konaltc.h"
#include "kvaudioltc.h"
#include "tcconv.h"
#include "toolrun.h"

namespace {

// Carries SMPTE timecode through the sound reader, the generator, the 80-bit frame and the
// crossing detectors, and compares the results with libltc or with fixed tables. A timecode is
// held as a frame count plus user bits; the helpers turn text and libltc's structs into counts
// through tcconv, so that whole runs can be compared as lists. In the round trips a signal is
// written with one guard frame at each end, fed to a decoder in chunks and judged by expectCore.
// Each chunk is decoded until nothing more comes before the next one is handed over.
struct Tc {
  int32_t frames;
  int32_t userBits;
  bool operator==(const Tc& o) const { return frames == o.frames && userBits == o.userBits; }
};

// GoogleTest finds this through the namespace of Tc, so a failed list comparison prints pairs of
// count and user bits instead of raw bytes.
void PrintTo(const Tc& t, std::ostream* os) { *os << "{" << t.frames << ", 0x" << std::hex << t.userBits << "}"; }

struct Rate {
  const char* name;
  double fps;
  LTC_TV_STANDARD standard;
  int32_t type;       // the type the reader counts in
  int32_t genType;    // the type the generator renders
  const char* start;  // first timecode
};

// The starts make 52 frames cross a carry. At 25 the hour turns after 5 frames (09:59:59:20 to
// 10:00:00:00). In drop-frame the minute turns after 10, where 00:00:59;29 is followed by
// 00:01:00;02. Only the 30 row has different types for reader and generator.
const Rate kRates[] = {
    {"25", 25, LTC_TV_625_50, 8, 8, "09:59:59:20"},
    {"29.97DF", 29.97, LTC_TV_525_60, 4, 4, "00:00:59;20"},
    {"30", 30, LTC_TV_525_60, 2, 0, "01:02:03:04"},
};

// A text that can't be converted marks the test as failed but doesn't stop it; the caller still
// gets a number back.
int32_t countOf(const char* text, int32_t type)
{
  uint32_t f = 0;
  EXPECT_NE(tcconvTextToFrames(text, uint32_t(type) | TCCONV_FMT_TEXT, &f), TCCONV_ERROR) << text;
  return int32_t(f);
}

// The text has colons even for drop-frame, so the counting rule has to come from the type. The
// fields are bytes, so even four values of 255 make 15 characters and just fit with the
// terminator.
int32_t countOf(const SMPTETimecode& t, int32_t type)
{
  char text[16];
  snprintf(text, sizeof(text), "%02u:%02u:%02u:%02u", t.hours, t.mins, t.secs, t.frame);
  return countOf(text, type);
}

SMPTETimecode timecodeOf(int32_t frames, int32_t type)
{
  char text[16] = {};
  tcconvFramesToText(uint32_t(frames), uint32_t(type) | TCCONV_FMT_TEXT, text);
  SMPTETimecode t = {};
  unsigned h = 0, m = 0, s = 0, f = 0;
  // The skipped character between the numbers may be a colon or the semicolon of drop-frame text,
  // so one pattern reads both.
  sscanf(text, "%u%*c%u%*c%u%*c%u", &h, &m, &s, &f);
  t.hours = uint8_t(h), t.mins = uint8_t(m), t.secs = uint8_t(s), t.frame = uint8_t(f);
  return t;
}

// Gives each frame its own user bits, so a frame paired with its neighbour's bits is noticed: k =
// 0 gives 0x1A2B3C00, k = 1 gives 0x1B2B3C11. The sum is unsigned and may wrap; as the factor is
// odd, no two k of a run share a value.
uint32_t userBitsFor(int k) { return 0x1A2B3C00u + uint32_t(k) * 0x01000011u; }

// LTC of `count` frames from libltc, as 16-bit samples, and the frames
// libltc says it wrote.
std::vector<int16_t> libltcWrite(const Rate& r, int count, std::vector<Tc>* written)
{
  LTCEncoder* e = ltc_encoder_create(48000, r.fps, r.standard, 0);
  SMPTETimecode t = timecodeOf(countOf(r.start, r.type), r.type);
  ltc_encoder_set_timecode(e, &t);
  std::vector<int16_t> out;
  for (int k = 0; k < count; ++k) {
    ltc_encoder_set_user_bits(e, userBitsFor(k));
    // The timecode is read back from the encoder before encoding, so the list holds what libltc
    // itself counts, drop-frame jumps included, and not a sum made here.
    SMPTETimecode now = {};
    ltc_encoder_get_timecode(e, &now);
    written->push_back({countOf(now, r.type), int32_t(userBitsFor(k))});
    ltc_encoder_encode_frame(e);
    ltcsnd_sample_t* buf = nullptr;
    // The samples lie in the encoder's own buffer. The last argument rewinds it for the next
    // frame, so they must be copied out before encoding goes on.
    const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
    // libltc's samples are unsigned bytes around 128. A byte of 218 becomes 90 * 256 = 23040 and
    // 38 becomes -23040; the extremes -32768 and 32512 still fit 16 bits.
    for (int i = 0; i < n; ++i) out.push_back(int16_t((int(buf[i]) - 128) * 256));
    ltc_encoder_inc_timecode(e);
  }
  ltc_encoder_free(e);
  return out;
}

// Everything the reader decodes of the samples, fed in uneven chunks.
std::vector<Tc> readAll(LtcAudioReader& reader, const std::vector<int16_t>& s, int32_t type, int chunk = 997)
{
  std::vector<Tc> got;
  // At 25 frames a second a frame has 1920 samples, so with chunks of 997 every frame is split
  // over calls and the reader has to keep its state between them.
  for (size_t at = 0; at < s.size(); at += size_t(chunk)) {
    const int n = int(std::min(s.size() - at, size_t(chunk)));
    reader.Feed(s.data() + at, n);
    // The bound ends the loop if Decode should keep delivering frames without using up its input.
    for (int guard = 0; guard < 100000; ++guard) {
      // Decode takes the type as well as returning it, so it is set afresh for each call.
      int32_t f = 0, ub = 0, t = type;
      const int rc = reader.Decode(f, ub, t);
      // 100 means that the samples fed so far are used up; it is the normal way out, while other
      // nonzero codes fail the test.
      if (rc == 100) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      EXPECT_EQ(t, type);
      got.push_back({f, ub});
    }
  }
  return got;
}

// `got` must be `core` with at most the guard frames of `all` around it.
void expectCore(const std::vector<Tc>& got, const std::vector<Tc>& all, const std::vector<Tc>& core)
{
  std::vector<Tc> trimmed = got;
  // A guard is in `all` but not in `core`. With all = 1 2 3 4 and core = 2 3, a result of 1 2 3 is
  // trimmed to 2 3 and passes. A timecode found in neither list, or a guard between core frames,
  // stays and makes the comparison fail.
  auto isGuard = [&](const Tc& t) {
    for (const Tc& c : core)
      if (c == t) return false;
    for (const Tc& a : all)
      if (a == t) return true;
    return false;
  };
  while (!trimmed.empty() && isGuard(trimmed.front())) trimmed.erase(trimmed.begin());
  while (!trimmed.empty() && isGuard(trimmed.back())) trimmed.pop_back();
  EXPECT_EQ(trimmed, core);
}

bool haveSox() { return lumrixtest::haveTool("sox"); }

// The samples through `sox ... <effect>` at 48 kHz mono 16-bit.
std::vector<int16_t> soxEffect(const std::vector<int16_t>& in, const std::string& effect)
{
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/ajaltc-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string a = std::string(dir) + "/in.raw", b = std::string(dir) + "/out.raw";
  {
    // The inner block closes the file, and so flushes it, before sox opens it.
    std::ofstream f(a, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * 2));
  }
  // Raw files have no header, so the format is spelled out for input and output alike. With 48 kHz
  // fixed on both sides, a speed effect changes the number of samples and not the rate.
  const std::string raw = "-t raw -r 48000 -e signed -b 16 -c 1 ";
  const std::string cmd = "sox " + raw + a + " " + raw + b + " " + effect + " 2>/dev/null";
  std::vector<int16_t> out;
  if (system(cmd.c_str()) == 0) {
    std::ifstream f(b, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    out.resize(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
  }
  // The files go first because rmdir only removes an empty directory. This also runs when sox
  // failed; the empty result then tells the caller.
  unlink(a.c_str());
  unlink(b.c_str());
  rmdir(dir);
  return out;
}

// The caller owns the reader. Type 3 has to be chosen because a new reader starts with the left
// sample of a pair and would skip every second sample of a mono signal.
LtcAudioReader* monoReader()
{
  auto* r = new LtcAudioReader;
  EXPECT_TRUE(r->SelectSampleType(3));
  return r;
}

} // namespace

// ---------------------------------------------------------------------------

TEST(AjaLtc, ReaderStartsAt48kWithThresholds)
{
  LtcAudioReader r;
  EXPECT_EQ(r.SampleRate(), 48000u);
  EXPECT_EQ(r.Period(), 22);
  EXPECT_EQ(r.Long(), 27);
  EXPECT_EQ(r.Short(), 17);
  EXPECT_EQ(r.Glitch(), 6);
  // Asking for the rate already in force answers -1; the real change to 44100 below answers 0.
  EXPECT_EQ(r.SetSampleRate(48000), -1);
  EXPECT_EQ(r.Active(), r.Detector(4));  // 16-bit, left of a pair
  // A type outside 0 to 5 is refused and leaves the chosen detector in place.
  EXPECT_FALSE(r.SelectSampleType(6));
  EXPECT_FALSE(r.SelectSampleType(-1));
  EXPECT_EQ(r.Active(), r.Detector(4));
  for (int t = 0; t <= 5; ++t) {
    EXPECT_TRUE(r.SelectSampleType(t));
    EXPECT_EQ(r.Active(), r.Detector(t));
  }
  EXPECT_EQ(r.SetSampleRate(44100), 0);
  EXPECT_EQ(r.Period(), 20);   // 20.42
  // 25.52 gives 25, so the fraction is cut off and not rounded.
  EXPECT_EQ(r.Long(), 25);     // 25.52
  EXPECT_EQ(r.Short(), 15);    // 15.31
  EXPECT_EQ(r.Glitch(), 5);    // 5.10
}

TEST(AjaLtc, CrossingDetectorTable)
{
  // 16-bit mono: a quiet signal never crosses; the count carries on.
  {
    ZXDetect<CSample16> z;
    // The threshold itself doesn't count as a crossing: 400 and -400 are still quiet, while 401
    // below is a rise.
    const int16_t quiet[6] = {0, 399, -399, 400, -400, 100};
    int interval = 5, consumed = -1;
    z.SetData(quiet, 6);
    EXPECT_EQ(z.FindCrossing(interval, consumed), 100);
    EXPECT_EQ(consumed, 6);
    // Without a crossing the caller's interval stays as it was; only the detector's own count
    // moves on.
    EXPECT_EQ(interval, 5);
    z.SetData(quiet, 6);
    EXPECT_EQ(z.FindCrossing(interval, consumed), 100);
    EXPECT_EQ(z.Count(), 12);
    const int16_t rise[3] = {0, 401, 0};
    z.SetData(rise, 3);
    EXPECT_EQ(z.FindCrossing(interval, consumed), 0);
    EXPECT_EQ(consumed, 2);
    // The interval runs across buffers: two quiet ones of 6 samples and 2 samples of this one make
    // 14.
    EXPECT_EQ(interval, 14);
    EXPECT_EQ(z.Side(), 1);
  }
  // Data ending on the crossing sample: found, all used; then 100 at once.
  {
    ZXDetect<CSample16> z;
    const int16_t s[4] = {1000, 1000, 1000, 1000};
    int interval = 0, consumed = 0;
    z.SetData(s, 3);
    EXPECT_EQ(z.FindCrossing(interval, consumed), 0);  // not on samples 0 or 1 after interval 0
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(interval, 3);
    EXPECT_EQ(z.Left(), 0);
    // With no samples left the detector reports 100 and consumes nothing, so a caller's loop ends
    // cleanly.
    EXPECT_EQ(z.FindCrossing(interval, consumed), 100);
    EXPECT_EQ(consumed, 0);
  }
  // After a one-sample interval the first sample cannot cross again.
  {
    ZXDetect<CSample16> z;
    const int16_t s[3] = {-1000, -1000, 0};
    int interval = 1, consumed = 0;
    z.SetData(s, 3);
    EXPECT_EQ(z.FindCrossing(interval, consumed), 100);  // side 0 waits to rise
    ZXDetect<CSample16> y;
    const int16_t t[3] = {1000, 1000, 0};
    interval = 1;
    y.SetData(t, 3);
    // An interval of 1 blocks only sample 0, so the rise is taken at sample 1 and 2 samples are
    // consumed.
    EXPECT_EQ(y.FindCrossing(interval, consumed), 0);
    EXPECT_EQ(consumed, 2);
  }
  // Layouts: each detector reads its own sample of the pair.
  struct Case {
    CCrossDetector* z;
    const void* data;
    // Counted per channel: the same 8 values are 8 mono samples but only 4 pairs.
    int samples;
    int wantConsumed;
  };
  // Pairs: left 128 128 200 200 (rises at sample 2), right 128 200 128 200
  // (rises at 3: sample 1 is too soon after the start).
  const uint8_t b8[8] = {128, 128, 128, 200, 200, 128, 200, 200};
  const int16_t w16[8] = {0, 0, 0, 900, 900, 0, 900, 900};
  ZXDetect<CSample8> m8;
  ZXDetect<CSample8L> l8;
  ZXDetect<CSample8R> r8;
  ZXDetect<CSample16L> l16;
  ZXDetect<CSample16R> r16;
  const Case cases[] = {
      {&m8, b8, 8, 4},   // mono 128 128 128 200: the rise at sample 3
      {&l8, b8, 4, 3},
      {&r8, b8, 4, 4},
      {&l16, w16, 4, 3},
      {&r16, w16, 4, 4},
  };
  // Each detector is fresh and its count starts at 0, so the interval found equals the samples
  // consumed.
  for (const Case& c : cases) {
    int interval = 0, consumed = 0;
    c.z->SetData(c.data, c.samples);
    EXPECT_EQ(c.z->FindCrossing(interval, consumed), 0);
    EXPECT_EQ(consumed, c.wantConsumed);
    EXPECT_EQ(interval, c.wantConsumed);
  }
}

TEST(AjaLtc, FrameMatchesLibltcBits)
{
  struct Case {
    const char* tc;
    int32_t type;
    LTC_TV_STANDARD standard;
    uint32_t ub;
  };
  const Case cases[] = {
      {"00:00:00:00", 8, LTC_TV_625_50, 0},
      {"23:59:59:24", 8, LTC_TV_625_50, 0xFFFFFFFFu},
      {"10:11:12:13", 2, LTC_TV_525_60, 0x12345678u},
      {"00:01:00;02", 4, LTC_TV_525_60, 0x0F1E2D3Cu},
      {"12:34:56:23", 1, LTC_TV_FILM_24, 0x80000001u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tc);
    const int32_t frames = countOf(c.tc, c.type);
    SMPTE_FRAME f;
    ASSERT_EQ(f.SetFrame(frames, int32_t(c.ub), c.type), 0);
    LTCFrame ref;
    ltc_frame_reset(&ref);
    ref.dfbit = c.type == 4;
    SMPTETimecode t = timecodeOf(frames, c.type);
    ltc_time_to_frame(&ref, &t, c.standard, 0);
    // The parity bit is worked out over the whole frame, so the drop-frame flag has to be in place
    // before it is set.
    ref.dfbit = c.type == 4;
    ltc_frame_set_parity(&ref, c.standard);
    // libltc's frame: the 80 bits in its first ten bytes.
    LTCFrame mine;
    static_assert(sizeof(LTCFrame) >= 10, "80 bits");
    memset(&mine, 0, sizeof(mine));
    memcpy(&mine, f.words, 10);
    EXPECT_EQ(ltc_frame_get_user_bits(&mine), c.ub);
    SMPTETimecode back = {};
    ltc_frame_to_time(&back, &mine, 0);
    EXPECT_EQ(countOf(back, c.type), frames);
    EXPECT_EQ(int(mine.dfbit), int(ref.dfbit));
    // Without user bits (libltc's frame has none) every bit is libltc's:
    // digits, flags, bi-phase correction and sync word.
    SMPTE_FRAME plain;
    // User bits count towards the parity as well, so the comparison byte by byte needs a second
    // frame built without them.
    ASSERT_EQ(plain.SetFrame(frames, 0, c.type), 0);
    EXPECT_EQ(memcmp(plain.words, &ref, 10), 0);
    EXPECT_TRUE(f.IsValid(c.type));
    EXPECT_TRUE(f.IsValid(-1));
    int32_t df = 0, dub = 0, dt = c.type;
    ASSERT_EQ(f.DecodeFrame(df, dub, dt), 0);
    EXPECT_EQ(df, frames);
    EXPECT_EQ(uint32_t(dub), c.ub);
    // The reversal works in place, so it is done on a copy and f stays as the reference. Turned
    // once, the frame begins with the backward sync word and isn't valid; turned twice, it must
    // equal f again.
    SMPTE_FRAME r = f;
    r.ReverseBits();
    EXPECT_EQ(r.words[0], SMPTE_FRAME::kSyncBackward);
    EXPECT_FALSE(r.IsValid(-1));
    r.ReverseBits();
    EXPECT_EQ(memcmp(r.words, f.words, 10), 0);
  }
  SMPTE_FRAME f;
  EXPECT_EQ(f.SetFrame(-1, 0, 8), -1);
  // A day at 25 has 24 * 3600 * 25 = 2160000 frames, so the last valid count is 2159999.
  EXPECT_EQ(f.SetFrame(2160000, 0, 8), -1);   // past a day at 25
  EXPECT_FALSE(f.IsValid(-1));
}

// libltc writes, the reader reads: forwards, backwards (sox reverse) and at
// 0.9 and 1.1 times the speed (sox speed).
TEST(AjaLtc, ReadsLibltcAtEachRateAndSpeed)
{
  const bool sox = haveSox();
  struct Play {
    const char* name;
    const char* effect;   // nullptr: as written
    bool reversed;
  };
  const Play plays[] = {
      {"forwards", nullptr, false},
      {"reverse", "reverse", true},
      {"speed 0.9", "speed 0.9", false},
      {"speed 1.1", "speed 1.1", false},
  };
  for (const Rate& r : kRates) {
    std::vector<Tc> all;
    const std::vector<int16_t> samples = libltcWrite(r, 52, &all);
    // The first frame and the last one guard the rest: the first may go to
    // locking on, the last has no transition after it to end its last bit.
    const std::vector<Tc> core(all.begin() + 1, all.end() - 1);
    // Counts must rise by one even in drop-frame, where the text jumps over two labels at the
    // minute; otherwise the lists below would prove nothing.
    for (size_t k = 1; k < all.size(); ++k) ASSERT_EQ(all[k].frames, all[0].frames + int32_t(k)) << r.name;
    for (const Play& p : plays) {
      SCOPED_TRACE(std::string(r.name) + " " + p.name);
      std::vector<int16_t> s = samples;
      if (p.effect) {
        if (!sox) continue;
        s = soxEffect(samples, p.effect);
        ASSERT_FALSE(s.empty());
      }
      // A new reader for each way of playing, so that speed and direction learned from one signal
      // don't help with the next.
      std::unique_ptr<LtcAudioReader> reader(monoReader());
      const std::vector<Tc> got = readAll(*reader, s, r.type);
      std::vector<Tc> want = core;
      if (p.reversed) std::reverse(want.begin(), want.end());
      expectCore(got, all, want);
    }
    // The same through the process-wide decoder of the KVAudio layer.
    {
      SCOPED_TRACE(std::string(r.name) + " smpteDecode");
      // This decoder is shared by the whole process, so it is set up again for each rate.
      ASSERT_EQ(smpteSetup(48000, 16, 0, 1, uint32_t(r.type)), 0);
      std::vector<Tc> got;
      for (size_t at = 0; at < samples.size(); at += 1601) {
        smpteDecodeSetBuffer(samples.data() + at, int32_t(std::min<size_t>(1601, samples.size() - at)));
        // Here the type starts as 0 and must come back as the one given to smpteSetup.
        int32_t f = 0, ub = 0, t = 0;
        while (smpteDecode(&f, &ub, &t) == 0) {
          EXPECT_EQ(t, r.type);
          got.push_back({f, ub});
        }
      }
      expectCore(got, all, core);
    }
  }
  // On CI a missing sox is a failure, so the gap can't go unseen; elsewhere the test counts as
  // skipped, although the forward and smpteDecode runs were checked.
  if (!sox) {
    if (lumrixtest::onCi()) FAIL() << "sox is needed: reversed and sped-up playback not checked";
    GTEST_SKIP() << "sox is missing: reversed and sped-up playback not checked";
  }
}

TEST(AjaLtc, SmpteSetupRefusesOtherDepths)
{
  EXPECT_EQ(smpteSetup(48000, 24, 0, 1, 8), -1);
  int32_t f = 0, ub = 0, t = 0;
  // After a refused setup the answer is -1 and not 100, which tells "no decoder" from "no more
  // samples".
  EXPECT_EQ(smpteDecode(&f, &ub, &t), -1);
  EXPECT_EQ(smpteSetup(0, 16, 0, 1, 8), -1);
  EXPECT_EQ(smpteSetup(48000, 16, 0, 1, 8), 0);
  // A null buffer counts as no data, whatever length is given with it.
  smpteDecodeSetBuffer(nullptr, 100);
  EXPECT_EQ(smpteDecode(&f, &ub, &t), 100);
}

// The generator writes 1000 frames; libltc reads them back, and so does the
// reader, forwards and backwards.
TEST(AjaLtc, GeneratedFramesDecodeInLibltc)
{
  const int kFrames = 1000;
  for (const Rate& r : kRates) {
    for (bool wide : {true, false}) {
      SCOPED_TRACE(std::string(r.name) + (wide ? " 16-bit" : " 8-bit"));
      LtcAudioGenerator g;
      g.SetWide(wide);
      const int32_t first = countOf(r.start, r.type);
      std::vector<Tc> all;
      std::vector<int16_t> s16;
      std::vector<uint8_t> s8;
      uint64_t cadence = 0;
      // A guard frame each side of the thousand.
      for (int k = -1; k <= kFrames; ++k) {
        // k starts at -1 for the leading guard, so the user bits use k + 1 and never get a
        // negative index.
        const Tc tc{first + k, int32_t(userBitsFor(k + 1))};
        all.push_back(tc);
        // SetFrame tells how many samples this frame takes. At 29.97 that can't be constant: 48000
        // / 29.97 is about 1601.6, so five frames share 8008 samples.
        const uint32_t n = g.SetFrame(tc.frames, tc.userBits, r.genType);
        cadence += n;
        if (wide) {
          const size_t at = s16.size();
          s16.resize(at + n);
          EXPECT_EQ(g.Render16(s16.data() + at, n), n);
        } else {
          const size_t at = s8.size();
          s8.resize(at + n);
          EXPECT_EQ(g.Render8(s8.data() + at, n), n);
        }
      }
      // Frames never drift from the rate: 1002 frames of samples.
      const double perFrame = r.genType == 8 ? 1920.0 : r.genType == 4 ? 1601.6 : 1600.0;
      // One sample of tolerance over all 1002 frames: at 1601.6 the total is 1604803.2, so a
      // rounding error repeated in each frame would show.
      EXPECT_NEAR(double(cadence), perFrame * (kFrames + 2), 1.0);
      const std::vector<Tc> core(all.begin() + 1, all.end() - 1);

      LTCDecoder* d = ltc_decoder_create(int(perFrame), 32);
      std::vector<Tc> got;
      const size_t total = wide ? s16.size() : s8.size();
      // 4000 samples hold at most a few frames, far fewer than the decoder's queue of 32, and the
      // queue is emptied after each write.
      for (size_t at = 0; at < total; at += 4000) {
        const size_t n = std::min<size_t>(4000, total - at);
        if (wide) ltc_decoder_write_s16(d, const_cast<short*>(s16.data() + at), n, ltc_off_t(at));
        else ltc_decoder_write(d, s8.data() + at, n, ltc_off_t(at));
        LTCFrameExt fx;
        while (ltc_decoder_read(d, &fx)) {
          SMPTETimecode t = {};
          ltc_frame_to_time(&t, &fx.ltc, 0);
          EXPECT_EQ(int(fx.ltc.dfbit), r.type == 4 ? 1 : 0);
          got.push_back({countOf(t, r.type), int32_t(ltc_frame_get_user_bits(&fx.ltc))});
        }
      }
      ltc_decoder_free(d);
      expectCore(got, all, core);

      if (wide) {
        std::unique_ptr<LtcAudioReader> reader(monoReader());
        expectCore(readAll(*reader, s16, r.type), all, core);
        // Samples in reverse order are the same as playing backwards, so this check needs no sox.
        std::vector<int16_t> back(s16.rbegin(), s16.rend());
        std::unique_ptr<LtcAudioReader> rev(monoReader());
        std::vector<Tc> want(core.rbegin(), core.rend());
        expectCore(readAll(*rev, back, r.type), all, want);
      }
    }
  }
}

TEST(AjaLtc, SteadyThirtyFramesSettleAtTwentySamples)
{
  LtcAudioGenerator g;
  std::vector<int16_t> s;
  for (int k = 0; k < 4; ++k) {
    // 108000 is one hour at 30 frames a second. Each frame has 1600 samples for 80 bits, so a bit
    // is exactly 20 samples long.
    const uint32_t n = g.SetFrame(108000 + k, 0, 0);
    EXPECT_EQ(n, 1600u);
    const size_t at = s.size();
    s.resize(at + n);
    EXPECT_EQ(g.Render16(s.data() + at, n), n);
  }
  std::unique_ptr<LtcAudioReader> r(monoReader());
  const std::vector<Tc> got = readAll(*r, s, 2, 1600);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().frames, 108002);  // the last frame has no end yet
  EXPECT_EQ(r->Period(), 20);
  // The limits follow the settled period of 20: 15 is three quarters of it, 30 is one and a half
  // times and 5 is a quarter.
  EXPECT_EQ(r->Short(), 15);
  EXPECT_EQ(r->Long(), 30);
  EXPECT_EQ(r->Glitch(), 5);
  EXPECT_EQ(LtcAudioReader::LastTimecode(), got.back().frames);
  // Asked for the last good frame with nothing new: it comes once.
  int32_t f = -1, ub = 0, t = 2;
  EXPECT_EQ(r->Decode(f, ub, t), 0);
  EXPECT_EQ(f, got.back().frames);
  EXPECT_EQ(r->Decode(f, ub, t), 100);
}

TEST(AjaLtc, GlitchBurstDropsHalfBits)
{
  std::unique_ptr<LtcAudioReader> r(monoReader());
  std::vector<int16_t> s(100, 1000);
  // An interval of 11 lies between the starting limits Glitch (6) and Short (17), so it counts as
  // the first half of a bit and waits for the second.
  s.insert(s.end(), 11, -1000);
  s.insert(s.end(), 3, 1000);   // ends an 11-sample half bit
  r->Feed(s.data(), int(s.size()));
  int32_t f = 0, ub = 0, t = 8;
  EXPECT_EQ(r->Decode(f, ub, t), 100);
  EXPECT_GT(r->PendingHalf(), 0);
  const int bits = r->BitsCollected();
  std::vector<int16_t> burst;
  // Level changes every 2 samples give intervals below the glitch limit of 6. They must throw away
  // the waiting half but leave the bits already collected.
  for (int i = 0; i < 6; ++i) burst.insert(burst.end(), 2, i % 2 ? 1000 : -1000);
  r->Feed(burst.data(), int(burst.size()));
  EXPECT_EQ(r->Decode(f, ub, t), 100);
  EXPECT_EQ(r->PendingHalf(), 0);
  EXPECT_EQ(r->BitsCollected(), bits);
}

TEST(AjaLtc, RenderTable)
{
  struct Case {
    int32_t type;
    uint32_t frameSamples;
    int extra;          // n = frame samples + extra
    uint32_t want;
  };
  const Case cases[] = {
      {8, 1920, 0, 1920},
      {8, 1920, 1, 1921},     // one short: the last sample repeats
      {8, 1920, 2, 1920},     // more short: only what the frame holds
      {8, 1920, -100, 1820},
      {0, 1600, 1, 1601},
  };
  for (const Case& c : cases) {
    for (bool wide : {true, false}) {
      LtcAudioGenerator g;
      g.SetWide(wide);
      ASSERT_EQ(g.SetFrame(40000, 0x55AA55AA, c.type), c.frameSamples);
      const uint32_t n = uint32_t(int(c.frameSamples) + c.extra);
      // Four spare values, preset to 7, lie behind the requested samples, so a write past n shows.
      std::vector<int16_t> w(n + 4, 7);
      std::vector<uint8_t> b(n + 4, 7);
      const uint32_t got = wide ? g.Render16(w.data(), n) : g.Render8(b.data(), n);
      EXPECT_EQ(got, c.want) << c.type << " " << c.extra;
      if (c.extra == 1) {
        if (wide) EXPECT_EQ(w[n - 1], w[n - 2]);
        else EXPECT_EQ(b[n - 1], b[n - 2]);
      }
      if (wide) EXPECT_EQ(w[n], 7);   // nothing past n
      else EXPECT_EQ(b[n], 7);
      // What is left of the frame can still be fetched: after 1820 of 1920 samples 100 remain and
      // 10 more are delivered. A frame that is used up gives 0.
      EXPECT_EQ(wide ? g.Render16(w.data(), 10) : g.Render8(b.data(), 10), c.extra < 0 ? 10u : 0u);
      EXPECT_EQ(wide ? g.Render16(w.data(), 0) : g.Render8(b.data(), 0), 0u);
    }
  }
}
