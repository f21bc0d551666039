// Tests of the TCConv layer: whole-day round trips, agreement with
// libavutil's timecode functions, known values, malformed input, output
// bounds, user bits, BCD words and the ordinal table.
#include "tcconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

namespace {

struct TypeInfo {
  uint32_t type;
  uint32_t fps;
  uint32_t drop;
};

// Every type code the host uses, with the counting the header documents.
const TypeInfo kAllTypes[] = {
    {1, 24, 0},   {2, 30, 0},   {4, 30, 2},    {8, 25, 0},   {16, 50, 0},   {32, 60, 4},
    {34, 60, 4},  {64, 60, 0},  {68, 100, 0},  {69, 100, 0}, {128, 24, 0},  {132, 24, 0},
};

// Format words the callers pass with a type for the text form.
const uint32_t kTextFlags[] = {0x0,     0x100,   0x10100, 0x20100, 0x30100, 0x32100,
                               0x70100, 0x72100, 0xB0100, 0xD2100, 0x2100};

std::string toText(uint32_t frames, uint32_t format) {
  char buf[16] = {};
  tcconvFramesToText(frames, format, buf);
  return buf;
}

uint32_t fromText(const char* text, uint32_t format) {
  uint32_t frames = 0xDEADBEEF;
  const uint32_t r = tcconvTextToFrames(text, format, &frames);
  if (r != TCCONV_ERROR) {
    EXPECT_EQ(r, frames) << text;
  }
  return r;
}

uint32_t bswap(uint32_t w) { return __builtin_bswap32(w); }

// An independent label counter: one frame on, with the carries and the
// drop-frame skip done by hand.
struct Label {
  uint32_t h, m, s, f;
};

void nextLabel(Label& l, const TypeInfo& t) {
  if (++l.f < t.fps) return;
  l.f = 0;
  if (++l.s < 60) return;
  l.s = 0;
  if (++l.m < 60) {
    if (t.drop && l.m % 10 != 0) l.f = t.drop;
    return;
  }
  l.m = 0;
  if (++l.h == 24) l.h = 0;
}

std::string labelText(const Label& l, const TypeInfo& t) {
  const auto d = [](uint32_t v, uint32_t div) { return static_cast<char>('0' + v / div % 10); };
  const char text[] = {d(l.h, 10), d(l.h, 1), ':', d(l.m, 10), d(l.m, 1), ':', d(l.s, 10), d(l.s, 1),
                       t.drop ? ';' : ':', d(l.f, 10), d(l.f, 1), '\0'};
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole day, every frame, every type.

class TcconvDay : public ::testing::TestWithParam<TypeInfo> {};

TEST_P(TcconvDay, EveryFrameRoundTripsAndFollowsTheLabelCounter) {
  const TypeInfo t = GetParam();
  const uint32_t fmt = t.type | 0x32100;
  const uint32_t last = tcconvDayLastFrame(t.type);
  Label expect{0, 0, 0, 0};
  char buf[16];
  for (uint32_t n = 0; n <= last; ++n) {
    ASSERT_EQ(tcconvFramesToText(n, fmt, buf), 11u);
    const std::string want = labelText(expect, t);
    ASSERT_STREQ(buf, want.c_str()) << "frame " << n;
    uint32_t back = 0;
    ASSERT_EQ(tcconvTextToFrames(buf, fmt, &back), n) << buf;
    ASSERT_EQ(back, n);
    ASSERT_EQ(tcconvBcdToFrames(tcconvFramesToBcd(n, t.type), t.type), n) << "frame " << n;
    nextLabel(expect, t);
  }
  // The day ends exactly where the labels wrap to midnight.
  EXPECT_EQ(labelText(expect, t), t.drop ? "00:00:00;00" : "00:00:00:00");
  EXPECT_EQ(toText(last + 1, fmt), toText(0, fmt));
}

TEST_P(TcconvDay, BinaryAndHexFormsRoundTrip) {
  const TypeInfo t = GetParam();
  const uint32_t last = tcconvDayLastFrame(t.type);
  for (uint32_t n = 0; n <= last; n += 7) {
    char bytes[4];
    ASSERT_EQ(tcconvFramesToText(n, t.type | 0x400, bytes), 4u);
    ASSERT_EQ(tcconvTextToFrames(bytes, t.type | 0x400, nullptr), n);
    ASSERT_EQ(tcconvTextToFrames(bytes, t.type | 0x200, nullptr), n);
    ASSERT_EQ(tcconvFramesToText(n, t.type | 0x3200, bytes), 4u);
    ASSERT_EQ(tcconvTextToFrames(bytes, t.type | 0x1200, nullptr), n);
    char hex[16];
    ASSERT_EQ(tcconvFramesToText(n, t.type | 0x121100, hex), 8u);
    ASSERT_EQ(tcconvTextToFrames(hex, t.type | 0x21100, nullptr), n) << hex;
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TcconvDay, ::testing::ValuesIn(kAllTypes),
                         [](const ::testing::TestParamInfo<TypeInfo>& i) {
                           return "Type" + std::to_string(i.param.type);
                         });

// ---------------------------------------------------------------------------
// Agreement with libavutil over the whole day.

struct AvCase {
  const char* name;
  uint32_t type;
  AVRational rate;
  int flags;
  uint32_t step;  // 1: every frame of the day
};

class TcconvLibav : public ::testing::TestWithParam<AvCase> {};

TEST_P(TcconvLibav, TextAndSmpteWordMatchEveryFrame) {
  const AvCase c = GetParam();
  AVTimecode tc;
  ASSERT_EQ(av_timecode_init(&tc, c.rate, c.flags, 0, nullptr), 0);
  const uint32_t last = tcconvDayLastFrame(c.type);
  char ours[16];
  char theirs[AV_TIMECODE_STR_SIZE];
  for (uint32_t n = 0; n <= last; n += c.step) {
    tcconvFramesToText(n, c.type | 0x32100, ours);
    av_timecode_make_string(&tc, theirs, static_cast<int>(n));
    ASSERT_STREQ(ours, theirs) << "frame " << n;
    const uint32_t smpte = av_timecode_get_smpte_from_framenum(&tc, static_cast<int>(n));
    ASSERT_EQ(bswap(tcconvFramesToBcd(n, c.type)), smpte) << "frame " << n;
    uint32_t word;
    tcconvFramesToText(n, c.type | 0x1200, reinterpret_cast<char*>(&word));
    ASSERT_EQ(word, tcconvFramesToBcd(n, c.type));
  }
}

TEST_P(TcconvLibav, SmpteStringOfOurWordReadsBack) {
  const AvCase c = GetParam();
  const uint32_t last = tcconvDayLastFrame(c.type);
  char theirs[AV_TIMECODE_STR_SIZE];
  for (uint32_t n = 0; n <= last; n += 13) {
    av_timecode_make_smpte_tc_string2(theirs, c.rate, bswap(tcconvFramesToBcd(n, c.type)), 0, 0);
    ASSERT_EQ(fromText(theirs, c.type), n) << theirs;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TcconvLibav,
    ::testing::Values(AvCase{"DF2997", 4, {30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME | AV_TIMECODE_FLAG_24HOURSMAX, 1},
                      AvCase{"PAL25", 8, {25, 1}, AV_TIMECODE_FLAG_24HOURSMAX, 1},
                      AvCase{"Film24", 1, {24, 1}, AV_TIMECODE_FLAG_24HOURSMAX, 3},
                      AvCase{"Rate50", 16, {50, 1}, AV_TIMECODE_FLAG_24HOURSMAX, 3},
                      AvCase{"DF5994", 32, {60000, 1001}, AV_TIMECODE_FLAG_DROPFRAME | AV_TIMECODE_FLAG_24HOURSMAX, 3}),
    [](const ::testing::TestParamInfo<AvCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Known values.

TEST(TcconvKnown, FramesToText) {
  struct Row {
    uint32_t type, frames;
    const char* text;
  };
  const Row rows[] = {
      {4, 0, "00:00:00;00"},        {4, 1799, "00:00:59;29"},       {4, 1800, "00:01:00;02"},
      {4, 17982, "00:10:00;00"},    {4, 17983, "00:10:00;01"},      {4, 107892, "01:00:00;00"},
      {4, 2589407, "23:59:59;29"},  {4, 2589408, "00:00:00;00"},    {2, 107999, "00:59:59:29"},
      {2, 108000, "01:00:00:00"},   {8, 90000, "01:00:00:00"},      {8, 2159999, "23:59:59:24"},
      {1, 86400, "01:00:00:00"},    {128, 86400, "01:00:00:00"},    {132, 1439, "00:00:59:23"},
      {16, 49, "00:00:00:49"},      {16, 180000, "01:00:00:00"},    {32, 3599, "00:00:59;59"},
      {32, 3600, "00:01:00;04"},    {32, 35964, "00:10:00;00"},     {34, 3600, "00:01:00;04"},
      {64, 216000, "01:00:00:00"},  {68, 99, "00:00:00:99"},        {68, 100, "00:00:01:00"},
      {0, 108000, "01:00:00:00"},   {8, 0xFFFFFFFFu, "09:51:31:20"},
  };
  for (const Row& r : rows) EXPECT_EQ(toText(r.frames, r.type | 0x32100), r.text) << r.type << " " << r.frames;
}

TEST(TcconvKnown, DayLastFrameAndWrap) {
  struct Row {
    uint32_t type, last;
  };
  const Row rows[] = {{1, 2073599},  {2, 2591999},  {4, 2589407},   {8, 2159999},  {16, 4319999},
                      {32, 5178815}, {34, 5178815}, {64, 5183999},  {68, 8639999}, {69, 8639999},
                      {128, 2073599}, {132, 2073599}, {0, 2591999}, {0x32104, 2589407}};
  for (const Row& r : rows) {
    EXPECT_EQ(tcconvDayLastFrame(r.type), r.last) << r.type;
    EXPECT_EQ(tcconvWrapFrames(r.last, r.type), r.last);
    EXPECT_EQ(tcconvWrapFrames(r.last + 1, r.type), 0u);
    EXPECT_EQ(tcconvWrapFrames(r.last + 5, r.type), 4u);
  }
}

TEST(TcconvKnown, BcdWords) {
  struct Row {
    uint32_t type, frames, bcd;
  };
  const Row rows[] = {
      {4, 1800, 0x00010042},     // 00:01:00;02, drop-frame flag in bit 6
      {4, 107892, 0x01000040},   // 01:00:00;00
      {8, 2159999, 0x23595924},  // 23:59:59:24
      {2, 0, 0x00000000},
      {16, 49, 0x80000024},      // frame pair 24 and the odd-frame mark at 50
      {64, 59, 0x00008029},      // frame pair 29 and the odd-frame mark at 60
      {68, 99, 0x00000099},      // 100 fps: two full frame digits
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tcconvFramesToBcd(r.frames, r.type), r.bcd) << r.type << " " << r.frames;
    EXPECT_EQ(tcconvBcdToFrames(r.bcd, r.type), r.frames);
  }
  // Flag bits are ignored on reading; digits that are not a timecode fail.
  EXPECT_EQ(tcconvBcdToFrames(0x000100C2, 4), 1800u);
  EXPECT_EQ(tcconvBcdToFrames(0x00000000 | 0x80808000u, 8), 0u);
  const uint32_t bad[] = {0x0000000A, 0x00000A00, 0x000A0000, 0x0A000000, 0x00006000, 0x00600000,
                          0x24000000, 0x00000025, 0x00000030};
  for (uint32_t w : bad) EXPECT_EQ(tcconvBcdToFrames(w, 8), TCCONV_ERROR) << std::hex << w;
}

TEST(TcconvKnown, HexBcdTextIsFramesSecondsMinutesHours) {
  char buf[16];
  EXPECT_EQ(tcconvFramesToText(fromText("10:02:30:15", 8), 8 | 0x121100, buf), 8u);
  EXPECT_STREQ(buf, "15300210");
  EXPECT_EQ(fromText("15300210", 8 | 0x21100), fromText("10:02:30:15", 8));
  // As it stands in an LtcChange attribute, the closing quote and the rest follow.
  EXPECT_EQ(fromText("15300210\" status=\"increment\"/>", 8 | 0x1100), fromText("10:02:30:15", 8));
  EXPECT_EQ(fromText("42000000", 4 | 0x21100), 2u);  // drop flag 0x40 ignored
  EXPECT_EQ(fromText("1530021", 8 | 0x1100), TCCONV_ERROR);
  EXPECT_EQ(fromText("153002100", 8 | 0x1100), TCCONV_ERROR);
  EXPECT_EQ(fromText("1530021G", 8 | 0x1100), TCCONV_ERROR);
}

TEST(TcconvKnown, FourBinaryBytesAreHoursMinutesSecondsFrames) {
  char b[4];
  EXPECT_EQ(tcconvFramesToText(fromText("10:02:30:15", 8), 8 | 0x400, b), 4u);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[2], 30);
  EXPECT_EQ(b[3], 15);
  const char zone[4] = {5, 30, 0, 0};  // a time-zone offset of 5:30
  EXPECT_EQ(tcconvTextToFrames(zone, 8 | 0x200, nullptr), (5u * 3600 + 30 * 60) * 25);
  const char bad[4] = {24, 0, 0, 0};
  uint32_t frames = 7;
  EXPECT_EQ(tcconvTextToFrames(bad, 8 | 0x400, &frames), TCCONV_ERROR);
  EXPECT_EQ(frames, 7u);
}

// ---------------------------------------------------------------------------
// Texts read.

TEST(TcconvText, AcceptedForms) {
  struct Row {
    const char* text;
    uint32_t format;
    uint32_t frames;
  };
  const Row rows[] = {
      {"10:00:00:00", 8, 900000},     {"10:00:00;00", 8, 900000},     {"10:00:00.00", 8 | 0x100, 900000},
      {"10.00.00.00", 8, 900000},     {"  01:00:00:00  ", 8, 90000},  {"01:00:00:00\r\n", 8 | 0x30100, 90000},
      {"01000000", 8 | 0x100, 90000}, {"00593000", 8 | 0x100, 89250}, {"1000", 8, 250},
      {"5", 8, 5},                    {"1:00", 8, 25},                {"2:00:00", 8, 3000},
      {"1:2:3:4", 8, 93079},          {"00:10:00;00", 4, 17982},      {"00:10:00:00", 4, 17982},
      {"00:01:00;02", 4, 1800},       {"00:01:00;00", 4, 1800},       {"00:01:00;01", 4, 1800},
      {"01:00:00:00", 4 | 0x100, 107892}, {"00:01:00;00", 32, 3600},  {"23:59:59;29", 4, 2589407},
      {"00:00:00:99", 68, 99},        {"01:00:00:00", 0, 108000},     {"01:00:00:00\"", 8, 90000},
  };
  for (const Row& r : rows) EXPECT_EQ(fromText(r.text, r.format), r.frames) << '"' << r.text << '"';
}

TEST(TcconvText, MalformedTextsFailAndLeaveTheCountAlone) {
  const char* bad[] = {"",           "   ",          "ab:cd:ef:gh", "00:00:00:25", "24:00:00:00", "00:60:00:00",
                       "00:00:60:00", "10::00:00",   "10:00:00:",   ":10:00:00",   "1:2:3:4:5",   "123:00:00:00",
                       "000000000",   "88:88:88:88", "10:00:00:00x", "10:00:00:00 x", "10:00-00:00", "-1",
                       "+10:00:00:00", "10:00:00:00:", "1 0:00:00:00"};
  for (const char* t : bad) {
    uint32_t frames = 12345;
    EXPECT_EQ(tcconvTextToFrames(t, 8 | 0x32100, &frames), TCCONV_ERROR) << '"' << t << '"';
    EXPECT_EQ(frames, 12345u) << t;
  }
  uint32_t frames = 12345;
  EXPECT_EQ(tcconvTextToFrames(nullptr, 8, &frames), TCCONV_ERROR);
  EXPECT_EQ(frames, 12345u);
  EXPECT_EQ(tcconvTextToFrames("00:00:00:30", 2, &frames), TCCONV_ERROR);  // 30 is past 29
  EXPECT_EQ(tcconvTextToFrames("00:00:00:24", 1, &frames), TCCONV_ERROR);
  EXPECT_EQ(tcconvTextToFrames("00:00:00:24", 8, &frames), 24u);
}

// ---------------------------------------------------------------------------
// Every format word callers pass gives the eleven-character text, within the
// 15-byte buffer they pass.

TEST(TcconvBounds, EveryCallerFormatGivesElevenCharactersInFifteenBytes) {
  const uint32_t samples[] = {0, 1, 1799, 1800, 17982, 107892, 2589407, 5178815, 8639999, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const TypeInfo& t : kAllTypes) {
    const std::string plain = toText(12345, t.type | 0x100);
    for (uint32_t flags : kTextFlags) {
      for (uint32_t n : samples) {
        unsigned char buf[32];
        memset(buf, 0xA5, sizeof buf);
        const uint32_t len = tcconvFramesToText(n, t.type | flags, reinterpret_cast<char*>(buf));
        EXPECT_EQ(len, 11u);
        EXPECT_EQ(strlen(reinterpret_cast<char*>(buf)), 11u);
        for (size_t i = 12; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xA5) << "byte " << i << " flags " << flags;
      }
      EXPECT_EQ(toText(12345, t.type | flags), plain) << std::hex << (t.type | flags);
    }
  }
}

TEST(TcconvBounds, BinaryFormsWriteFourBytesAndHexNine) {
  struct Row {
    uint32_t flags, written;
  };
  const Row rows[] = {{0x200, 4}, {0x400, 4}, {0x100200, 4}, {0x1200, 4}, {0x3200, 4},
                      {0x101200, 4}, {0x1100, 9}, {0x21100, 9}, {0x121100, 9}};
  for (const Row& r : rows) {
    unsigned char buf[32];
    memset(buf, 0xA5, sizeof buf);
    tcconvFramesToText(2589407, 4 | r.flags, reinterpret_cast<char*>(buf));
    for (size_t i = r.written; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xA5) << std::hex << r.flags;
  }
  EXPECT_EQ(tcconvFramesToText(5, 8, nullptr), 0u);
  EXPECT_EQ(tcconvCodeToText(5, 0x20100, nullptr), 0u);
}

// ---------------------------------------------------------------------------
// User bits and four-character codes.

TEST(TcconvUserBits, RoundTrip) {
  const uint32_t values[] = {0, 1, 0x12345678, 0xDEADBEEF, 0x80000000, 0xFFFFFFFF, 0x00FF00FF};
  for (uint32_t v : values) {
    unsigned char buf[32];
    memset(buf, 0xA5, sizeof buf);
    EXPECT_EQ(tcconvCodeToText(v, 0x20100, reinterpret_cast<char*>(buf)), 11u);
    for (size_t i = 12; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xA5);
    uint32_t back = ~v;
    EXPECT_EQ(tcconvTextToUserBits(reinterpret_cast<char*>(buf), 0x30100, &back), 0u) << buf;
    EXPECT_EQ(back, v);
  }
  char buf[16];
  tcconvCodeToText(0x12345678, 0x20100, buf);
  EXPECT_STREQ(buf, "12:34:56:78");
}

TEST(TcconvUserBits, TextsRead) {
  struct Row {
    const char* text;
    uint32_t value;
  };
  const Row rows[] = {{"0x88000001", 0x88000001}, {"0X1a", 0x1A},         {"12345678", 0x12345678},
                      {"1", 1},                   {"de:ad:be:ef", 0xDEADBEEF}, {"1:2:3:4", 0x01020304},
                      {"56:78", 0x5678},          {" 12.34.56.78 ", 0x12345678}};
  for (const Row& r : rows) {
    uint32_t v = 0;
    EXPECT_EQ(tcconvTextToUserBits(r.text, 0x100, &v), 0u) << r.text;
    EXPECT_EQ(v, r.value) << r.text;
  }
  const char* bad[] = {"", "xyz", "123456789", "12:34:56:78:9A", "12:345", "0x", "12 34", "12:34:"};
  for (const char* t : bad) {
    uint32_t v = 99;
    EXPECT_EQ(tcconvTextToUserBits(t, 0x30100, &v), TCCONV_ERROR) << '"' << t << '"';
    EXPECT_EQ(v, 99u);
  }
  uint32_t v = 99;
  EXPECT_EQ(tcconvTextToUserBits(nullptr, 0x100, &v), TCCONV_ERROR);
  const unsigned char packed[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(tcconvTextToUserBits(reinterpret_cast<const char*>(packed), 0x400, &v), 0u);
  EXPECT_EQ(v, 0x12345678u);
}

TEST(TcconvCode, FourCharacterCodes) {
  char buf[16];
  EXPECT_EQ(tcconvCodeToText(0x6E645641, 0x100, buf), 4u);  // 'A' 'V' 'd' 'n' in memory order
  EXPECT_STREQ(buf, "AVdn");
  EXPECT_EQ(tcconvCodeToText(0x73646976, 0x100, buf), 4u);
  EXPECT_STREQ(buf, "vids");
  EXPECT_EQ(tcconvCodeToText(0, 0x100, buf), 10u);
  EXPECT_STREQ(buf, "0x00000000");
  EXPECT_EQ(tcconvCodeToText(0x3031440A, 0x100, buf), 10u);
  EXPECT_STREQ(buf, "0x3031440A");
}

// ---------------------------------------------------------------------------
// Binding by ordinal.

TEST(TcconvOrdinals, TableIsComplete) {
  EXPECT_EQ(tcconvProc(5), reinterpret_cast<TcconvProc>(&tcconvDayLastFrame));
  EXPECT_EQ(tcconvProc(6), reinterpret_cast<TcconvProc>(&tcconvTextToFrames));
  EXPECT_EQ(tcconvProc(7), reinterpret_cast<TcconvProc>(&tcconvFramesToText));
  EXPECT_EQ(tcconvProc(8), reinterpret_cast<TcconvProc>(&tcconvTextToUserBits));
  EXPECT_EQ(tcconvProc(9), reinterpret_cast<TcconvProc>(&tcconvCodeToText));
  EXPECT_EQ(tcconvProc(12), reinterpret_cast<TcconvProc>(&tcconvWrapFrames));
  const int bound[] = {5, 6, 7, 8, 9, 12};
  for (int i = -2; i < 64; ++i) {
    const bool known = std::find(std::begin(bound), std::end(bound), i) != std::end(bound);
    EXPECT_EQ(tcconvProc(i) != nullptr, known) << i;
  }
}

TEST(TcconvOrdinals, BoundCallsWork) {
  auto dayLast = reinterpret_cast<TcconvDayLastFrameFn>(tcconvProc(5));
  auto toFrames = reinterpret_cast<TcconvTextToFramesFn>(tcconvProc(6));
  auto toText = reinterpret_cast<TcconvFramesToTextFn>(tcconvProc(7));
  auto toUb = reinterpret_cast<TcconvTextToUserBitsFn>(tcconvProc(8));
  auto codeText = reinterpret_cast<TcconvCodeToTextFn>(tcconvProc(9));
  auto wrap = reinterpret_cast<TcconvWrapFramesFn>(tcconvProc(12));
  EXPECT_EQ(dayLast(4), 2589407u);
  char buf[15] = {};
  toText(1800, 4 | 0x32100, buf);
  EXPECT_STREQ(buf, "00:01:00;02");
  uint32_t frames = 0;
  EXPECT_EQ(toFrames(buf, 4, &frames), 1800u);
  EXPECT_EQ(frames, 1800u);
  uint32_t ub = 0;
  EXPECT_EQ(toUb("01:02:03:04", 0x100, &ub), 0u);
  codeText(ub, 0x20100, buf);
  EXPECT_STREQ(buf, "01:02:03:04");
  EXPECT_EQ(wrap(2589408 + 3, 4), 3u);
}
