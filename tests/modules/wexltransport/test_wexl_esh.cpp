// The stream helpers of the capture sink on their own: LTC packets, time
// code SEI, field order, the configuration boxes' bound, the alarm table
// and the audio frame count (against ffprobe's packet count of files
// ffmpeg makes).
#include <string.h>

#include "hevcps.h"
#include "plugin_test_util.h"
#include "tcconv.h"
#include "wexlesh.h"

namespace {

// A PES packet of an LTC stream: header with a PTS (90000), then the eight LTC
// bytes (digits in the low nibbles, binary groups in the high ones).
std::vector<uint8_t> LtcPes(uint32_t h, uint32_t m, uint32_t s, uint32_t f, bool drop, uint32_t userBits)
{
  std::vector<uint8_t> p = {0, 0, 1, 0xBD, 0, 16, 0x80, 0x80, 5, 0x21, 0x00, 0x05, 0xBF, 0x21};
  const uint8_t digits[8] = {uint8_t(f % 10), uint8_t(f / 10 | (drop ? 4 : 0)), uint8_t(s % 10), uint8_t(s / 10),
                             uint8_t(m % 10), uint8_t(m / 10), uint8_t(h % 10), uint8_t(h / 10)};
  for (int i = 0; i < 8; ++i) p.push_back(uint8_t(digits[i] | ((userBits >> (28 - 4 * i)) & 0xF) << 4));
  return p;
}

TEST(WexlLtc, FrameCountTypeAndUserBitsByVideoRate)
{
  struct Row {
    uint32_t rate, scale;
    bool drop;
    uint32_t h, m, s, f;
    int32_t type;
    uint32_t frames;
  } rows[] = {
    {25, 1, false, 0, 0, 1, 0, 8, 25},
    {50, 1, false, 0, 0, 1, 0, 16, 50},          // twice the 25 fps count
    {60000, 1001, false, 0, 0, 1, 0, 32, 60},
    {30000, 1001, true, 0, 1, 0, 2, 4, 1800},    // drop-frame: 00:01:00;02 is frame 1800
    {24, 1, false, 1, 0, 0, 0, 1, 86400},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    wexl::TimecodeState tc;
    tc.videoRate = r.rate;
    tc.videoScale = r.scale;
    tc.requested = 0;
    const std::vector<uint8_t> pes = LtcPes(r.h, r.m, r.s, r.f, r.drop, 0x12345678);
    EXPECT_EQ(wexl::TimecodeFromLtcPacket(tc, pes.data(), pes.size()), -1) << "read before the stream opened";
    tc.streamOpen = true;
    ASSERT_EQ(wexl::TimecodeFromLtcPacket(tc, pes.data(), pes.size()), 0);
    EXPECT_EQ(tc.type, r.type);
    EXPECT_EQ(tc.current, r.frames);
    EXPECT_EQ(tc.source, wexl::kTcSourceLtc);
    EXPECT_EQ(tc.userBits, 0x12345678u);
    EXPECT_EQ(tc.startUserBits, 0x12345678u);
    EXPECT_EQ(tc.ltcPts, 90000u);
  }
  // A packet cut before its LTC bytes is no reading.
  wexl::TimecodeState tc;
  tc.streamOpen = true;
  tc.videoRate = 25;
  const std::vector<uint8_t> pes = LtcPes(1, 2, 3, 4, false, 0);
  EXPECT_EQ(wexl::TimecodeFromLtcPacket(tc, pes.data(), pes.size() - 1), -1);
  EXPECT_EQ(tc.current, wexl::kNoTimecode);
}

// Time code SEI payloads (size byte first) and what they give at 25 fps.
TEST(WexlSei, TimeCodeMessages)
{
  struct Row {
    const char* name;
    std::vector<uint8_t> payload;
    bool fixEvertz;
    int32_t want;
  };
  // 01:02:58:04: num_clock_ts 1, flag 1, field 0, counting 0, full 1, 0 0,
  // n_frames 4 (9 bits), seconds 58, minutes 2, hours 1, offset length 0.
  const std::vector<uint8_t> full = {6, 0x60, 0x40, 0x27, 0x41, 0x04, 0x10};
  const uint32_t at = tcconvTextToFrames("01:02:58:04", 8 | TCCONV_FMT_TEXT, nullptr);
  const Row rows[] = {
    {"no clock time stamp", {1, 0x40}, false, -1},
    {"full stamp", full, false, int32_t(at)},
    {"Evertz seconds 58", full, true, int32_t(at - 1)},
    {"cut short", {3, 0x60, 0x40, 0x27}, false, -1},
    {"size byte alone", {0}, false, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    wexl::TimecodeState tc;
    tc.type = 8;
    tc.fixEvertzSei = r.fixEvertz;
    EXPECT_EQ(wexl::TimecodeFromSei(tc, r.payload.data(), r.payload.size()), r.want);
    if (r.want >= 0) {
      EXPECT_EQ(tc.source, wexl::kTcSourceSei);
    }
  }
}

// "UTCToLocalTC": a stamp in UTC becomes the local time of day (here two
// hours east of UTC).
TEST(WexlSei, UtcStampBecomesLocalTime)
{
  const char* was = getenv("TZ");
  const std::string saved = was ? was : "";
  setenv("TZ", "XYZ-2", 1);
  tzset();
  const std::vector<uint8_t> full = {6, 0x60, 0x40, 0x27, 0x41, 0x04, 0x10};  // 01:02:58:04
  wexl::TimecodeState tc;
  tc.type = 8;
  tc.utcToLocal = true;
  EXPECT_EQ(wexl::TimecodeFromSei(tc, full.data(), full.size()),
            int32_t(tcconvTextToFrames("03:02:58:04", 8 | TCCONV_FMT_TEXT, nullptr)));
  if (was) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(WexlSei, HevcFieldOrderByPicStruct)
{
  hevcps::HEVC_SPS sps;
  sps.vui_parameters_present_flag = 1;
  sps.vui_parameters.frame_field_info_present_flag = 1;
  const int want[16] = {0, 1, 2, 0, 0, 0, 0, 0, 0, 2, 2, 1, 1, 0, 0, 0};
  for (uint8_t ps = 0; ps < 16; ++ps) {
    const uint8_t payload[2] = {uint8_t(ps << 4), 0};
    EXPECT_EQ(wexl::HevcFieldOrder(&sps, payload, 2), want[ps]) << int(ps);
  }
  sps.vui_parameters.frame_field_info_present_flag = 0;
  const uint8_t top[1] = {0x10};
  EXPECT_EQ(wexl::HevcFieldOrder(&sps, top, 1), 0) << "without the SPS's frame-field information";
  EXPECT_EQ(wexl::HevcFieldOrder(&sps, top, 0), 0);
}

// Parameter sets too large for the record's room behind the bitmap header:
// no box, and not one byte past the room written.
TEST(WexlConfigBox, StaysInsideTheRecord)
{
  struct Guarded {
    XJQVIDEO vid;
    uint8_t after[2048];
  } g;
  memset(&g, 0xA5, sizeof g);
  g.vid.bmi.size = 40;
  const uint32_t flags = g.vid.pictureFlags;
  std::vector<uint8_t> big(1200, 0x11);
  big[0] = 0x42, big[1] = 0x01;  // an HEVC SPS header
  const uint8_t vps[4] = {0x40, 0x01, 0x0C, 0x01}, pps[4] = {0x44, 0x01, 0xC0, 0x73};
  EXPECT_EQ(wexl::BuildHvcC(&g.vid, vps, 4, big.data(), big.size(), pps, 4), 0u);
  big[0] = 0x67, big[1] = 100;
  EXPECT_EQ(wexl::BuildAvcC(&g.vid, big.data(), big.size(), pps, 4), 0u);
  EXPECT_EQ(g.vid.bmi.size, 40u);
  EXPECT_EQ(g.vid.pictureFlags, flags);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(g.vid.palette);
  for (size_t i = 0; i < sizeof g.vid.palette; ++i) ASSERT_EQ(p[i], 0xA5) << i;
  for (uint8_t b : g.after) ASSERT_EQ(b, 0xA5);
}

TEST(WexlAlarmTable, FullTableDropsTheOldest)
{
  wexl::AlarmTable t;
  for (int i = 0; i < 130; ++i) t.Add(i % 3, ("alarm " + std::to_string(i)).c_str());
  t.Add(7, std::string(300, 'x').c_str());
  const std::vector<wexl::Alarm> a = t.List();
  ASSERT_EQ(a.size(), 128u);
  EXPECT_EQ(a.front().text, "alarm 3");
  EXPECT_EQ(a[126].text, "alarm 129");
  EXPECT_EQ(a.back().kind, 7);
  EXPECT_EQ(a.back().text.size(), 127u);
}

// Frames of whole ADTS, AC-3 and MP2 streams against ffprobe's count.
TEST(WexlAudioCount, FramesAreFfprobesPackets)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  struct Row {
    const char* codec;
    const char* format;
    uint32_t code;
  } rows[] = {{"aac", "adts", XJQ_FCC('a', 'a', 'c', ' ')},
              {"ac3", "ac3", XJQ_FCC('a', 'c', '-', '3')},
              {"mp2", "mp2", XJQ_FCC('.', 'm', 'p', '2')}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.codec);
    const std::string file = dir.file(std::string("a.") + r.format);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -ac 2 -c:a " +
                      std::string(r.codec) + " -b:a 128k -f " + r.format + " '" + file + "'"),
              0);
    const uint32_t packets = uint32_t(strtoul(
        pt::runText("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + file + "'")
            .c_str(),
        nullptr, 10));
    ASSERT_GT(packets, 10u);
    const std::vector<uint8_t> bytes = pt::readFile(file);
    wexl::AudioCountContext cx;
    size_t next = 0;
    EXPECT_FLOAT_EQ(wexl::CountAudioFrames(cx, bytes.data(), bytes.size(), r.code, &next), float(packets));
  }
  wexl::AudioCountContext cx;
  const uint8_t none[8] = {};
  EXPECT_FLOAT_EQ(wexl::CountAudioFrames(cx, none, sizeof none, XJQ_FCC('a', 'a', 'c', ' ')), 1.0f);
}

}  // namespace
