// The stream helpers of the capture sink on their own: LTC packets, time
// code SEI, field order, the configuration boxes' bound, the alarm table
// and the audio frame count (against ffprobe's packet count of files
// ffmpeg makes).
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "h264ps.h"
#include "hevcps.h"
#include "plugin_test_util.h"
#include "tcconv.h"
#include "wexlesh.h"
#include "wexlsink.h"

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

namespace {

// A stream a test has ffmpeg make: file name, codec arguments, HEVC or not.
struct StreamRow {
  const char* name;
  const char* args;
  bool hevc;
};

// The "first,second" lines of ffprobe's csv output (side data lines, which
// have no comma, left out).
std::vector<std::pair<std::string, std::string>> CsvPairs(const std::string& text)
{
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos && comma + 1 < line.size())
      out.emplace_back(line.substr(0, comma), line.substr(comma + 1));
  }
  return out;
}

// An elementary stream ffmpeg makes (raw .h264/.hevc) with ffprobe's
// frames: each access unit's byte position and picture type, in stream
// order, and the positions of its key packets.
struct ProbedStream {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, char>> frames;  // position, pict_type
  std::vector<size_t> keyPackets;
};

bool MakeStream(const pt::TempDir& dir, const std::string& name, const std::string& codecArgs, ProbedStream* s)
{
  const std::string file = dir.file(name);
  if (pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 3 " + codecArgs + " '" + file +
              "'") != 0)
    return false;
  s->bytes = pt::readFile(file);
  std::istringstream frames(pt::runText(
      "ffprobe -v error -show_frames -show_entries frame=pkt_pos,pict_type -of default=nw=1 '" + file + "'"));
  std::string line;
  size_t pos = 0;
  while (std::getline(frames, line)) {
    if (line.rfind("pkt_pos=", 0) == 0) pos = size_t(strtoull(line.c_str() + 8, nullptr, 10));
    else if (line.rfind("pict_type=", 0) == 0 && line.size() > 10) s->frames.emplace_back(pos, line[10]);
  }
  std::sort(s->frames.begin(), s->frames.end());
  for (const auto& p : CsvPairs(
           pt::runText("ffprobe -v error -show_packets -show_entries packet=pos,flags -of csv=p=0 '" + file + "'")))
    if (p.second[0] == 'K') s->keyPackets.push_back(size_t(strtoull(p.first.c_str(), nullptr, 10)));
  return s->frames.size() > 50 && !s->keyPackets.empty();
}

char Letter(uint32_t flags)
{
  return flags == wexl::kPicI ? 'I' : flags == wexl::kPicP ? 'P' : flags == wexl::kPicB ? 'B' : '?';
}

}  // namespace

// Every picture's type, from the H.264 slice header (also inside an RTP
// fragmentation unit) and from the HEVC access-unit scan, is ffprobe's.
TEST(WexlPictureType, EachPictureIsFfprobes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const StreamRow rows[] = {{"a.h264", "-c:v libx264 -bf 2 -g 25", false},
              {"b.h264", "-c:v libx264 -bf 2 -g 25 -x264-params aud=1:slices=2", false},
              {"c.hevc", "-c:v libx265 -bf 2 -g 25 -x265-params log-level=error", true},
              {"d.hevc", "-c:v libx265 -bf 2 -g 25 -x265-params aud=1:log-level=error:slices=2", true}};
  for (const StreamRow& r : rows) {
    SCOPED_TRACE(r.name);
    ProbedStream s;
    ASSERT_TRUE(MakeStream(dir, r.name, r.args, &s));
    hevcps::HEVC_PPS pps;
    wexl::HevcScanState st;
    wexl::TimecodeState tc;
    wexl::HevcAccessUnit au;
    size_t seen = 0;
    for (size_t i = 0; i < s.frames.size(); ++i) {
      const size_t at = s.frames[i].first;
      const size_t end = i + 1 < s.frames.size() ? s.frames[i + 1].first : s.bytes.size();
      ASSERT_LT(at, end);
      const uint8_t* unit = s.bytes.data() + at;
      char got = '?';
      size_t pos = 0;
      h264ps::Nal nal;
      if (r.hevc) {
        while (h264ps::NextNal(unit, end - at, &pos, &nal))
          if (((nal.data[0] >> 1) & 0x3F) == 34) {
            hevcps::HEVC_BitReader br(nal.data, nal.size);
            ASSERT_NE(hevcps::ParsePps(pps, br), hevcps::kInvalid);
          }
        st.pps = &pps;
        wexl::ScanHevcAccessUnit(st, tc, au, unit, end - at);
        EXPECT_TRUE(au.pictureFound);
        got = Letter(au.pictureFlags);
      } else {
        while (h264ps::NextNal(unit, end - at, &pos, &nal)) {
          if (nal.type != 1 && nal.type != 5) continue;
          got = Letter(wexl::H264PictureType(nal.data, nal.size));
          // The same slice as an RTP FU-A start fragment.
          std::vector<uint8_t> fu = {uint8_t((nal.data[0] & 0xE0) | 28), uint8_t(0x80 | nal.type)};
          fu.insert(fu.end(), nal.data + 1, nal.data + std::min<size_t>(nal.size, 16));
          EXPECT_EQ(Letter(wexl::H264PictureType(fu.data(), fu.size())), got) << "at " << at;
          break;
        }
      }
      EXPECT_EQ(got, s.frames[i].second) << "picture at " << at;
      seen += s.frames[i].second == 'B';
    }
    EXPECT_GT(seen, 10u);
    EXPECT_EQ(st.bFramesSeen, r.hevc);
  }
}

// Start codes and the code behind the access unit delimiter, in streams
// with and without delimiters; bounded on cut and garbage buffers.
TEST(WexlStartCode, FirstCodeAndTheOneAfterTheDelimiter)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  struct Row {
    const char* name;
    const char* args;
    bool hevc;
    bool aud;
  } rows[] = {{"a.h264", "-c:v libx264 -bf 2 -g 25", false, false},
              {"b.h264", "-c:v libx264 -bf 2 -g 25 -x264-params aud=1", false, true},
              {"c.hevc", "-c:v libx265 -bf 2 -g 25 -x265-params log-level=error", true, false},
              {"d.hevc", "-c:v libx265 -bf 2 -g 25 -x265-params aud=1:log-level=error", true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ProbedStream s;
    ASSERT_TRUE(MakeStream(dir, r.name, r.args, &s));
    const auto type = [&](uint8_t h) { return uint32_t(r.hevc ? (h >> 1) & 0x3F : h & 0x1F); };
    for (size_t i = 0; i + 1 < s.frames.size(); ++i) {
      const uint8_t* unit = s.bytes.data() + s.frames[i].first;
      const size_t n = s.frames[i + 1].first - s.frames[i].first;
      uint8_t header = 0;
      size_t pos = 99;
      static const uint8_t kFour[] = {0, 0, 0, 1};
      const uint8_t* four = std::search(unit, unit + n, kFour, kFour + 4);
      if (four + 4 >= unit + n) {
        EXPECT_EQ(wexl::FindStartCode(unit, n, &header, &pos), nullptr);  // three-byte codes only
      } else {
        ASSERT_EQ(wexl::FindStartCode(unit, n, &header, &pos), four);
        EXPECT_EQ(pos, size_t(four - unit));
        EXPECT_EQ(header, four[4]);
      }
      // With delimiters every access unit starts with one.
      if (r.aud) {
        EXPECT_EQ(type(unit[unit[2] == 1 ? 3 : 4]), r.hevc ? 35u : 9u);
      }
      const uint8_t* after = wexl::FindStartCodeAfterAud(r.hevc, unit, n);
      ASSERT_NE(after, nullptr);
      EXPECT_NE(type(after[4]), r.hevc ? 35u : 9u);
      // Behind a delimiter the next unit's own code (x264 gives its slices
      // three-byte ones); else the first one.
      const uint8_t* second = unit;
      if (r.aud) {
        static const uint8_t kCode[] = {0, 0, 1};
        second = std::search(unit + 4, unit + n, kCode, kCode + 3);
        if (second[-1] == 0) --second;
      }
      EXPECT_EQ(after, second);
    }
  }
  // Cut and garbage buffers: nothing found, nothing read past the length
  // (each buffer is its own allocation for the address sanitizer).
  struct Cut {
    std::vector<uint8_t> bytes;
    bool fourByte, any;
  } cuts[] = {{{0, 0, 0}, false, false},
              {{0, 0, 0, 1}, false, false},  // the header byte lies past the end
              {{0, 0, 1}, false, false},
              {{0, 0, 1, 0x67, 0x42}, false, true},
              {{0xFF, 0x00, 0x00, 0x00, 0x01, 0x09}, true, true},
              {{0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x01, 0x00}, false, false}};
  for (const Cut& c : cuts) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[c.bytes.size()]);
    std::copy(c.bytes.begin(), c.bytes.end(), b.get());
    EXPECT_EQ(wexl::FindStartCode(b.get(), c.bytes.size(), nullptr, nullptr) != nullptr, c.fourByte);
    EXPECT_EQ(wexl::FindStartCodeAfterAud(false, b.get(), c.bytes.size()) != nullptr, c.any);
  }
  EXPECT_EQ(wexl::FindStartCode(nullptr, 100, nullptr, nullptr), nullptr);
  // A delimiter, then a slice: the slice's code.
  const uint8_t audSlice[] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0x84};
  EXPECT_EQ(wexl::FindStartCodeAfterAud(false, audSlice, sizeof audSlice), audSlice + 6);
  // Only delimiters: the last.
  EXPECT_EQ(wexl::FindStartCodeAfterAud(false, audSlice, 10), audSlice);
}

// The first I-picture delimiter of a stream cut behind its first key
// picture is where ffprobe puts the next key packet.
TEST(WexlStartCode, FirstIPictureIsFfprobesNextKeyPacket)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const StreamRow rows[] = {{"b.h264", "-c:v libx264 -bf 2 -g 25 -sc_threshold 0 -x264-params aud=1", false},
              {"d.hevc", "-c:v libx265 -bf 2 -g 25 -x265-params aud=1:scenecut=0:log-level=error", true}};
  for (const StreamRow& r : rows) {
    SCOPED_TRACE(r.name);
    ProbedStream s;
    ASSERT_TRUE(MakeStream(dir, r.name, r.args, &s));
    ASSERT_GE(s.keyPackets.size(), 2u);
    EXPECT_EQ(s.keyPackets[0], 0u);
    EXPECT_EQ(wexl::FirstIPictureOffset(r.hevc, s.bytes.data(), s.bytes.size()), 0u);
    // ffprobe leaves the first zero of a four-byte code to the packet before.
    const auto codeStart = [&](size_t at) {
      return at && s.bytes[at - 1] == 0 && s.bytes[at] == 0 && s.bytes[at + 1] == 0 && s.bytes[at + 2] == 1 ? at - 1
                                                                                                              : at;
    };
    const size_t cut = codeStart(s.frames[1].first);
    const size_t key = codeStart(*std::upper_bound(s.keyPackets.begin(), s.keyPackets.end(), cut));
    EXPECT_EQ(wexl::FirstIPictureOffset(r.hevc, s.bytes.data() + cut, s.bytes.size() - cut), key - cut);
    // A stream ending in the middle of the delimiter: none, no read past it.
    const size_t whole = key - cut + (s.bytes[key + 2] == 1 ? 3 : 4) + (r.hevc ? 3 : 2);
    for (size_t n = whole - 2; n <= whole; ++n) {
      std::unique_ptr<uint8_t[]> head(new uint8_t[n]);
      std::copy(s.bytes.begin() + cut, s.bytes.begin() + cut + n, head.get());
      EXPECT_EQ(wexl::FirstIPictureOffset(r.hevc, head.get(), n), n == whole ? key - cut : 0u) << n;
    }
  }
  const uint8_t garbage[] = {0xFF, 0, 0, 1, 0x09, 0x30, 0x12};
  EXPECT_EQ(wexl::FirstIPictureOffset(false, garbage, sizeof garbage), 0u);
  EXPECT_EQ(wexl::FirstIPictureOffset(true, nullptr, 100), 0u);
}

TEST(WexlPts, NearbyWithinTenSecondsOrAtTheStart)
{
  const uint64_t kWrap = 1ull << 33;
  struct Row {
    uint64_t reference, value;
    bool nearby;
  } rows[] = {{5000000000ull, 900000, true},  {10000, 900000, true},          {10000, 950000, false},
              {10000, 910000, true},          {1000000, 1900000, true},       {1000000, 1900001, false},
              {3000000, 2100000, true},       {3000000, 2099999, false},      {1000, kWrap - 1000, true},
              {kWrap - 1000, 899000, true},  {kWrap - 1000000, 1000000, false}};
  for (const Row& r : rows)
    EXPECT_EQ(wexl::PtsNearby(r.reference, r.value), r.nearby) << r.reference << " " << r.value;
}

TEST(WexlFrameSizes, HistoriesOfASecondEach)
{
  struct Row {
    uint32_t rate, scale;
    size_t entries;
  } rows[] = {{25, 1, 25}, {30000, 1001, 30}, {24000, 1001, 24}, {50, 1, 50}, {120, 1, 60}, {0, 1, 1}, {25, 0, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    wexl::FrameSizeHistory h;
    for (uint32_t i = 0; i < r.entries; ++i) wexl::RecordFrameSize(h, 1000 + i, r.rate, r.scale, false);
    wexl::RecordFrameSize(h, 7, r.rate, r.scale, true);
    ASSERT_EQ(h.otherSizes.size(), r.entries);
    EXPECT_FALSE(h.otherFull);
    EXPECT_EQ(h.otherSizes.front(), 1000);
    EXPECT_EQ(h.iSizes.size(), r.entries);
    EXPECT_EQ(h.iSizes[0], 7);
    if (r.entries > 1) {
      EXPECT_EQ(h.iSizes[1], -1);
    }
    wexl::RecordFrameSize(h, 5, r.rate, r.scale, false);
    EXPECT_TRUE(h.otherFull);
    EXPECT_EQ(h.otherSizes.back(), 5);
    EXPECT_EQ(h.otherSizes.front(), r.entries > 1 ? 1001 : 5);
    EXPECT_FALSE(h.iFull);
  }
}

namespace {

// A sink that keeps each picture's type and time.
class PictureSink : public wexl::TransportTranslateSink {
public:
  std::vector<std::pair<uint64_t, uint32_t>> pictures;  // pts, flags

protected:
  int32_t SendFrameVideo(const uint8_t*, uint32_t, uint32_t flags, uint64_t pts, uint64_t) override
  {
    pictures.emplace_back(pts, flags);
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t*, uint32_t, uint32_t, uint64_t) override { return 0; }
};

}  // namespace

// Through the capture sink: the type of each picture handed on is ffprobe's
// for the frame of that time, and the size history holds the last second
// of ffprobe's packet sizes.
TEST(WexlPictureType, SinkPicturesAndSizesAreFfprobes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const StreamRow rows[] = {{"a.ts", "-c:v libx264 -bf 2 -g 25 -sc_threshold 0", false},
              {"b.ts", "-c:v libx265 -bf 2 -g 25 -x265-params scenecut=0:log-level=error", true}};
  for (const StreamRow& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = dir.file(r.name);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 3 " +
                      std::string(r.args) + " -f mpegts '" + file + "'"),
              0);
    std::map<uint64_t, char> types;
    for (const auto& p : CsvPairs(pt::runText(
             "ffprobe -v error -show_frames -show_entries frame=pts,pict_type -of csv=p=0 '" + file + "'")))
      types[strtoull(p.first.c_str(), nullptr, 10)] = p.second[0];
    std::vector<int64_t> keySizes, otherSizes;
    for (const auto& p : CsvPairs(pt::runText(
             "ffprobe -v error -show_packets -show_entries packet=size,flags -of csv=p=0 '" + file + "'")))
      (p.second[0] == 'K' ? keySizes : otherSizes).push_back(strtoll(p.first.c_str(), nullptr, 10));
    ASSERT_GT(types.size(), 50u);
    PictureSink sink;
    const std::vector<uint8_t> ts = pt::readFile(file);
    for (size_t at = 0; at < ts.size(); at += 1316)
      sink.AddData(ts.data() + at, std::min<size_t>(1316, ts.size() - at));
    sink.FlushStream();
    ASSERT_EQ(sink.pictures.size(), types.size());
    size_t b = 0;
    for (const auto& p : sink.pictures) {
      ASSERT_EQ(types.count(p.first), 1u) << p.first;
      EXPECT_EQ(Letter(p.second), types[p.first]) << "pts " << p.first;
      b += types[p.first] == 'B';
    }
    EXPECT_GT(b, 20u);
    const wexl::FrameSizeHistory h = sink.FrameSizes();
    ASSERT_EQ(h.otherSizes.size(), 25u);
    EXPECT_TRUE(h.otherFull);
    // ffprobe's HEVC parser splits the stream anew and hands zero bytes
    // around start codes to the neighbouring packet: a few bytes apart.
    const auto same = [&](int64_t a, int64_t b) { return r.hevc ? std::llabs(a - b) <= 4 : a == b; };
    EXPECT_TRUE(std::equal(h.otherSizes.begin(), h.otherSizes.end(), otherSizes.end() - 25, same));
    std::vector<int64_t> keys;
    for (int64_t v : h.iSizes)
      if (v >= 0) keys.push_back(v);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), keySizes.end() - keys.size(), same));
  }
}

// Cut and odd NAL units: the picture type stays within the bytes given.
TEST(WexlPictureType, CutAndFragmentedUnits)
{
  struct Row {
    std::vector<uint8_t> nal;
    uint32_t flags;
  } rows[] = {{{0x65}, wexl::kPicI},                  // IDR, nothing behind the header
              {{0x41}, wexl::kPicP},                  // cut slice: the default
              {{0x41, 0x00}, wexl::kPicP},            // slice type past the end
              {{0x41, 0x88}, wexl::kPicI},            // first_mb 0, slice type 7
              {{0x01, 0x9C}, wexl::kPicB},            // slice type 6
              {{0x41, 0xB8}, wexl::kPicI},            // slice type 2
              {{0x7C, 0x85}, wexl::kPicI},            // FU-A start of an IDR slice
              {{0x7C, 0x05}, wexl::kPicP},            // FU-A middle
              {{0x7C, 0x81}, wexl::kPicP},            // FU-A start, no slice bytes
              {{0x7C, 0x81, 0x9C}, wexl::kPicB},      // FU-A start of a B slice
              {{0x7D, 0x81, 0x00, 0x01, 0x9C}, wexl::kPicB},  // FU-B: behind its order number
              {{0x67, 0x42}, wexl::kPicP}};           // not a slice
  for (const Row& r : rows) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[r.nal.size()]);
    std::copy(r.nal.begin(), r.nal.end(), b.get());
    EXPECT_EQ(wexl::H264PictureType(b.get(), r.nal.size()), r.flags) << int(r.nal[0]) << " " << r.nal.size();
  }
  EXPECT_EQ(wexl::H264PictureType(nullptr, 4), wexl::kPicP);
  // HEVC: a cut delimiter and a lone header byte find no picture.
  wexl::HevcScanState st;
  wexl::TimecodeState tc;
  wexl::HevcAccessUnit au;
  const uint8_t cut[] = {0, 0, 0, 1, 0x46, 0x01};
  wexl::ScanHevcAccessUnit(st, tc, au, cut, sizeof cut);
  EXPECT_FALSE(au.pictureFound);
  EXPECT_EQ(au.auType, 0u);
  const uint8_t cra[] = {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x2A, 0x01};
  wexl::ScanHevcAccessUnit(st, tc, au, cra, sizeof cra);
  EXPECT_TRUE(au.pictureFound);
  EXPECT_EQ(au.pictureFlags, wexl::kPicI);  // a random access picture, though its delimiter allows B
  EXPECT_EQ(au.auType, wexl::kPicB);
  wexl::ScanHevcAccessUnit(st, tc, au, nullptr, 10);
  EXPECT_FALSE(au.pictureFound);
}
