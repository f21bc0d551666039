// Transport streams as users have them, read through the host: the length
// is ffprobe's packet count (a cut stream starts at its first key frame, as
// ffmpeg's copy does), every stored frame is ffmpeg's packet, and decoded
// pictures are ffmpeg's, in order and at random. Joined files jump forwards
// and backwards in time; a damaged one loses only the frames it damaged.
#include <functional>
#include <random>

#include "tsrordinary.h"

namespace {

using tsrord::Ffmpeg;
using tsrord::Source;

struct Row {
  const char* name;
  // Makes the file in `dir`; answers its path (empty: ffmpeg failed).
  std::function<std::string(const pt::TempDir& dir)> make;
  bool cut = false;      // starts inside a group of pictures
  bool damaged = false;  // bits flipped in its packets
};

const char* kH264 = " -c:v libx264 -preset veryfast -pix_fmt yuv420p ";
const char* kHevc = " -c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none:bframes=3:keyint=25 ";
const char* kMpeg2 = " -c:v mpeg2video -pix_fmt yuv420p -bf 2 -g 12 ";

std::string MakeOne(const pt::TempDir& dir, const std::string& file, const std::string& args)
{
  const std::string out = dir.file(file);
  return pt::run(Ffmpeg(args + " '" + out + "'")) == 0 ? out : std::string();
}

// A file of `seconds` whose times start `offset` seconds in.
std::string Piece(const pt::TempDir& dir, const std::string& file, int seconds, double offset, const char* pattern,
                  const std::string& coding)
{
  std::ostringstream s;
  s << Source(seconds, "320x240", "25", pattern) << coding << "-output_ts_offset " << offset << " -f mpegts";
  return MakeOne(dir, file, s.str());
}

std::string Joined(const pt::TempDir& dir, const std::vector<std::pair<int, double>>& pieces,
                   const std::string& coding = std::string(kH264) + "-bf 3 -g 25 ")
{
  std::vector<std::string> parts;
  const char* patterns[] = {"testsrc2", "testsrc", "smptebars", "rgbtestsrc"};
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string p = Piece(dir, "piece" + std::to_string(i) + ".ts", pieces[i].first, pieces[i].second,
                                patterns[i % 4], coding);
    if (p.empty()) return {};
    parts.push_back(p);
  }
  const std::string out = dir.file("joined.ts");
  return tsrord::Concat(parts, out) ? out : std::string();
}

// One bit of the first video picture's DTS flipped (`bit` counted from the
// DTS field's first byte).
std::string FlipFirstDts(const std::string& in, const std::string& out, int bit)
{
  std::vector<uint8_t> d = pt::readFile(in);
  for (const auto& s : tsrord::VideoPesStarts(d, 0x100)) {
    if (!s.second) continue;
    d[s.first + 14 + size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
    break;
  }
  return pt::writeFile(out, d.data(), d.size()) ? out : std::string();
}

// Bits flipped anywhere in `n` video packets past their sync byte.
std::string FlipBits(const std::string& in, const std::string& out, int n)
{
  std::vector<uint8_t> d = pt::readFile(in);
  std::vector<size_t> video;
  for (size_t i = 0; i + 188 <= d.size(); i += 188)
    if (d[i] == 0x47 && ((uint32_t(d[i + 1] & 0x1F) << 8) | d[i + 2]) == 0x100) video.push_back(i);
  if (video.empty()) return {};
  std::mt19937 rng(53);
  for (int k = 0; k < n; ++k) {
    const size_t p = video[rng() % video.size()];
    d[p + 1 + rng() % 187] ^= uint8_t(1u << (rng() % 8));
  }
  return pt::writeFile(out, d.data(), d.size()) ? out : std::string();
}

const std::vector<Row>& Rows()
{
  static const std::vector<Row> rows = {
    {"h264_bf3_60s", [](const pt::TempDir& d) { return MakeOne(d, "a.ts", Source(60) + kH264 + "-bf 3 -g 25 -f mpegts"); }},
    // The short-length report: B-pictures shown before the tail's first unit.
    {"h264_720p_5M_bf3", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(25, "1280x720") + kH264 + "-b:v 5M -bf 3 -g 25 -f mpegts");
     }},
    {"h264_1080p_bf3", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(25, "1920x1080") + kH264 + "-b:v 8M -bf 3 -g 25 -f mpegts");
     }},
    {"h264_sd_interlaced", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(30, "720x576") + kH264 + "-bf 3 -g 25 -flags +ildct+ilme -f mpegts");
     }},
    {"h264_2997_bf2", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(40, "320x240", "30000/1001") + kH264 + "-bf 2 -g 15 -f mpegts");
     }},
    {"h264_50p", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(30, "320x240", "50") + kH264 + "-bf 3 -g 50 -f mpegts");
     }},
    {"h264_with_aac", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(30) + " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 -map 0:v -map 1:a" +
                                     kH264 + "-bf 3 -g 25 -c:a aac -b:a 128k -f mpegts");
     }},
    // Cut inside a group of pictures, at odd packet (and byte) offsets.
    {"h264_cut_1001", [](const pt::TempDir& d) {
       const std::string a = MakeOne(d, "src.ts", Source(40) + kH264 + "-bf 3 -g 25 -f mpegts");
       return !a.empty() && tsrord::Cut(a, d.file("cut.ts"), 188, 1001, 0) ? d.file("cut.ts") : std::string();
     }, true},
    {"h264_cut_both_ends", [](const pt::TempDir& d) {
       const std::string a = MakeOne(d, "src.ts", Source(40) + kH264 + "-bf 3 -g 25 -f mpegts");
       const size_t packets = pt::readFile(a).size() / 188;
       return !a.empty() && tsrord::Cut(a, d.file("cut.ts"), 188, 3333, packets * 7 / 10 | 1) ? d.file("cut.ts")
                                                                                                 : std::string();
     }, true},
    {"h264_cut_odd_byte", [](const pt::TempDir& d) {
       const std::string a = MakeOne(d, "src.ts", Source(30) + kH264 + "-bf 3 -g 25 -f mpegts");
       return !a.empty() && tsrord::Cut(a, d.file("cut.ts"), 1, 188 * 777 + 55, 0) ? d.file("cut.ts") : std::string();
     }, true},
    // Joined files: the clock jumps 100 s on, 100 s back, 10 s on, and on
    // then back.
    {"h264_join_forward_100s", [](const pt::TempDir& d) { return Joined(d, {{25, 1.4}, {25, 100}}); }},
    {"h264_join_backward_100s", [](const pt::TempDir& d) { return Joined(d, {{25, 100}, {25, 1.4}}); }},
    {"h264_join_forward_10s", [](const pt::TempDir& d) { return Joined(d, {{25, 1.4}, {25, 36.4}}); }},
    {"h264_join_three", [](const pt::TempDir& d) { return Joined(d, {{20, 1.4}, {20, 300}, {20, 5}}); }},
    {"hevc_join_forward_50s", [](const pt::TempDir& d) { return Joined(d, {{15, 1.4}, {15, 50}}, kHevc); }},
    {"m2ts_join_backward_20s", [](const pt::TempDir& d) {
       return Joined(d, {{15, 30}, {15, 10}}, std::string(kH264) + "-bf 3 -g 25 -mpegts_m2ts_mode 1 ");
     }},
    {"h264_aac_join_forward_100s", [](const pt::TempDir& d) {
       return Joined(d, {{20, 1.4}, {20, 100}},
                     " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -map 0:v -map 1:a -c:a aac" +
                         std::string(kH264) + "-bf 3 -g 25 ");
     }},
    {"h264_100s", [](const pt::TempDir& d) { return MakeOne(d, "a.ts", Source(100) + kH264 + "-bf 3 -g 50 -f mpegts"); }},
    {"m2ts_h264", [](const pt::TempDir& d) {
       return MakeOne(d, "a.m2ts", Source(30) + kH264 + "-bf 3 -g 25 -f mpegts -mpegts_m2ts_mode 1");
     }},
    {"hevc_bf3", [](const pt::TempDir& d) { return MakeOne(d, "a.ts", Source(30) + kHevc + "-f mpegts"); }},
    {"hevc_640x360", [](const pt::TempDir& d) { return MakeOne(d, "a.ts", Source(25, "640x360") + kHevc + "-f mpegts"); }},
    // One flipped bit in the first picture's DTS (a third of a second off).
    {"hevc_first_dts_flipped", [](const pt::TempDir& d) {
       const std::string a = MakeOne(d, "src.ts", Source(25) + kHevc + "-f mpegts");
       return a.empty() ? a : FlipFirstDts(a, d.file("flipped.ts"), 20);
     }},
    {"mpeg2_sd_interlaced", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(30, "720x576") + kMpeg2 + "-b:v 6M -flags +ildct+ilme -top 1 -f mpegts");
     }},
    {"mpeg2_bf2_40s", [](const pt::TempDir& d) { return MakeOne(d, "a.ts", Source(40) + kMpeg2 + "-b:v 2M -f mpegts"); }},
    {"mpeg2_720p", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", Source(25, "1280x720") + kMpeg2 + "-b:v 10M -f mpegts");
     }},
    {"h264_one_picture", [](const pt::TempDir& d) {
       return MakeOne(d, "a.ts", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 1" + std::string(kH264) + "-f mpegts");
     }},
    {"h264_bits_flipped", [](const pt::TempDir& d) {
       const std::string a = MakeOne(d, "src.ts", Source(40) + kH264 + "-bf 3 -g 25 -f mpegts");
       return a.empty() ? a : FlipBits(a, d.file("damaged.ts"), 12);
     }, false, true},
  };
  return rows;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class TsrOrdinary : public ::testing::TestWithParam<Row> {};

std::string StoredMd5(pt::OpenedFile& f, uint32_t n, uint32_t* result)
{
  std::vector<uint8_t> b;
  *result = f.read(n, &b);
  return *result == 0 ? tsrord::Canonical(b.data(), b.size()) : std::string();
}

TEST_P(TsrOrdinary, LengthFramesAndPicturesAreFfmpegs)
{
  const Row& row = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string path = row.make(dir);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << row.name;
  const tsrord::Facts want = tsrord::Probe(path);
  ASSERT_FALSE(want.stored.empty());
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  const uint32_t length = f.vid.length;
  if (row.damaged) {
    // No crash, no hang; every frame answers, and most are the file's.
    ASSERT_GT(length, 0u);
    ASSERT_LE(length, want.countPackets + 25);
    uint32_t good = 0, failed = 0;
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t r = 0;
      const std::string m = StoredMd5(f, i, &r);
      if (r != 0) {
        EXPECT_EQ(r, 0xFFFFFFFFu) << "frame " << i;
        ++failed;
      } else if (i < want.stored.size() && m == want.stored[i]) {
        ++good;
      }
    }
    EXPECT_GE(good + 3 * 12, want.stored.size()) << failed << " failed";
    const size_t bytes = size_t(f.vid.bmi.width) * size_t(std::abs(f.vid.bmi.height)) * 2;
    pt::RawFrame r{uint32_t(bytes)};
    std::mt19937 rng(3);
    for (int k = 0; k < 40; ++k) {
      const uint32_t n = rng() % length;
      const uint32_t res = mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0);
      EXPECT_TRUE(res == 0 || res == 0xFFFFFFFFu) << "frame " << n << " " << std::hex << res;
    }
    return;
  }
  EXPECT_EQ(length, want.stored.size());
  if (!row.cut) {
    EXPECT_EQ(length, want.countPackets);
  }
  // Every stored frame in order, then at random.
  const uint32_t n = std::min<uint32_t>(length, uint32_t(want.stored.size()));
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    const std::string m = StoredMd5(f, i, &r);
    if (r != 0 || m != want.stored[i]) {
      if (++wrong <= 5) ADD_FAILURE() << "stored frame " << i << " read " << std::hex << r;
    }
  }
  EXPECT_EQ(wrong, 0u);
  std::mt19937 rng(11);
  wrong = 0;
  for (int k = 0; k < 60 && n; ++k) {
    const uint32_t i = rng() % n;
    uint32_t r = 0;
    if (StoredMd5(f, i, &r) != want.stored[i] && ++wrong <= 5) ADD_FAILURE() << "stored frame " << i << " at random";
  }
  EXPECT_EQ(wrong, 0u);
  // Decoded pictures: ffmpeg's, in order and after seeks.
  const size_t bytes = size_t(f.vid.bmi.width) * size_t(std::abs(f.vid.bmi.height)) * 2;
  ASSERT_EQ(f.vid.bmi.width, want.width);
  ASSERT_EQ(want.decoded.size(), size_t(length));
  pt::RawFrame r{uint32_t(bytes)};
  auto decoded = [&](uint32_t i) {
    r.rec.length = 0;
    const uint32_t res = mfReadFrameUnc(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0);
    return res == 0 && r.rec.length == bytes ? vmd5::Hex(r.buf.data(), bytes) : "read " + std::to_string(res);
  };
  wrong = 0;
  for (uint32_t i = 0; i < length; ++i)
    if (decoded(i) != want.decoded[i] && ++wrong <= 5) ADD_FAILURE() << "decoded frame " << i;
  EXPECT_EQ(wrong, 0u);
  wrong = 0;
  for (int k = 0; k < 25; ++k) {
    const uint32_t i = rng() % length;
    if (decoded(i) != want.decoded[i] && ++wrong <= 5) ADD_FAILURE() << "decoded frame " << i << " at random";
  }
  EXPECT_EQ(wrong, 0u);
  // Past the end: an error, no picture.
  std::vector<uint8_t> b;
  EXPECT_NE(f.read(length, &b), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, TsrOrdinary, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The first packet of one picture's PES lost: its PID damaged, or the
// packet gone. The rest of that picture's data stays on the PID without a
// start, and both ffmpeg and the reader add it to the picture before; every
// later picture keeps the number ffmpeg gives it, also when read after a
// seek. A start packet that only lost its start flag still starts its
// picture: ffmpeg counts the picture (and adds the PES header's bytes to the
// picture before), the reader reads the header as one, so the picture
// before is the undamaged file's.
TEST(TsrPictureStartLost, LaterPicturesKeepFfmpegsNumbers)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string src = MakeOne(dir, "src.ts", Source(12) + kH264 + "-bf 3 -g 25 -f mpegts");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the stream";
  const std::vector<uint8_t> d = pt::readFile(src);
  const tsrord::Facts whole = tsrord::Probe(src, false);
  const auto starts = tsrord::VideoPesStarts(d, 0x100);
  ASSERT_GT(starts.size(), 200u);
  const size_t lost = 137;  // a picture in the middle of a group
  const size_t packet = starts[lost].first / 188 * 188;
  for (const std::string how : {"pid", "removed", "start_flag"}) {
    SCOPED_TRACE(how);
    std::vector<uint8_t> b = d;
    if (how == "removed") b.erase(b.begin() + long(packet), b.begin() + long(packet + 188));
    else b[packet + 1] ^= how == "pid" ? 0x08 : 0x40;
    const std::string path = dir.file(how + ".ts");
    ASSERT_TRUE(pt::writeFile(path, b.data(), b.size()));
    const tsrord::Facts want = tsrord::Probe(path, false);
    ASSERT_EQ(want.stored.size(), starts.size() - (how == "start_flag" ? 0 : 1));
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, want.countPackets);
    const uint32_t n = std::min<uint32_t>(f.vid.length, uint32_t(want.stored.size()));
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const std::string& m = how == "start_flag" && i + 1 == lost ? whole.stored[i] : want.stored[i];
      uint32_t r = 0;
      if ((StoredMd5(f, i, &r) != m || r != 0) && ++wrong <= 5) ADD_FAILURE() << "stored frame " << i;
    }
    EXPECT_EQ(wrong, 0u);
    for (const uint32_t i : {uint32_t(lost + 40), uint32_t(lost - 20), uint32_t(lost + 1)}) {
      uint32_t r = 0;
      EXPECT_EQ(StoredMd5(f, i, &r), want.stored[i]) << "stored frame " << i << " after a seek";
    }
  }
}

}  // namespace
