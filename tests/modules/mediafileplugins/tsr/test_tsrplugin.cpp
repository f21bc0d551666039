// The transport-stream reader through the host: ffmpeg-made streams open
// with ffprobe's size, rate and packet count, and every stored frame read,
// in order and at random positions, is the packet ffmpeg copies out of the
// stream, with ffprobe's picture type.
#include <algorithm>
#include <random>

#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

// Each test instance follows one path: its parameter names a row of the recipe table, the fixture
// has that row's stream made and probed, and the test body compares the reader's answers with the
// probed facts. The packet list in those facts is the shared reference, indexed by stored frame
// number, so the frame and key-frame passes both rely on the body having checked that it is not
// empty. Each pass opens its own handle on the stream.
struct Case {
  const char* name;
  const char* file;
  std::string args;
};

// The leading space lets the result follow the source arguments directly. The callers' extra text
// ends the command, so it carries the muxer and {out} as well as encoder options.
std::string H264(const char* extra) { return std::string(" -c:v libx264 -preset veryfast -pix_fmt yuv420p ") + extra; }

const std::vector<Case>& Cases()
{
  // Transport-stream time stamps have 33 bits at 90 kHz and wrap after about 95443.7 seconds, so
  // the offset of 95440 puts the wrap roughly 3.7 seconds further on. The m2ts mode puts 4 bytes
  // before each 188-byte packet, giving a 192-byte stride.
  static const std::vector<Case> cases = {
    {"h264_bf3", "h264_bf3.ts", tsrfix::Ffmpeg(tsrfix::Source(3) + H264("-bf 3 -g 25 -f mpegts {out}"))},
    {"h264_interlaced", "h264_il.ts",
     tsrfix::Ffmpeg(tsrfix::Source(3) + H264("-bf 3 -g 25 -flags +ildct+ilme -f mpegts {out}"))},
    {"h264_open_gop", "h264_open.ts",
     tsrfix::Ffmpeg(tsrfix::Source(3) + H264("-bf 3 -g 25 -x264-params open-gop=1 -f mpegts {out}"))},
    {"h264_no_bframes", "h264_p.ts", tsrfix::Ffmpeg(tsrfix::Source(3) + H264("-bf 0 -g 30 -f mpegts {out}"))},
    {"mpeg2_420", "mpeg2_420.ts",
     tsrfix::Ffmpeg(tsrfix::Source(3) + " -c:v mpeg2video -bf 2 -g 12 -b:v 3M -pix_fmt yuv420p -f mpegts {out}")},
    {"mpeg2_422", "mpeg2_422.ts",
     tsrfix::Ffmpeg(tsrfix::Source(3) + " -c:v mpeg2video -bf 2 -g 12 -b:v 3M -pix_fmt yuv422p -f mpegts {out}")},
    {"m2ts_192", "h264.m2ts",
     tsrfix::Ffmpeg(tsrfix::Source(3) + H264("-bf 3 -g 25 -mpegts_m2ts_mode 1 -f mpegts {out}"))},
    {"two_programs", "two_programs.ts",
     tsrfix::Ffmpeg(tsrfix::Source(3) + " -f lavfi -i testsrc=size=320x240:rate=25 -t 3 -map 0:v -map 1:v" +
                    H264("-bf 2 -g 25 -program title=one:st=0 -program title=two:st=1 -f mpegts {out}"))},
    {"pts_wrap", "pts_wrap.ts",
     tsrfix::Ffmpeg(tsrfix::Source(4) + H264("-bf 3 -g 25 -output_ts_offset 95440 -f mpegts {out}"))},
    {"hd_1080", "hd.ts",
     tsrfix::Ffmpeg(tsrfix::Source(1, "1920x1080") + H264("-bf 3 -g 25 -f mpegts {out}"))},
  };
  return cases;
}

// Names must match a row exactly; an unmatched name yields the first row.
const Case& Find(const std::string& name)
{
  for (const Case& c : Cases())
    if (name == c.name) return c;
  return Cases()[0];
}

class TsrFfmpeg : public ::testing::TestWithParam<std::string> {
protected:
  // An empty path means the stream could not be made; the facts then stay unfilled and the test
  // body skips.
  void SetUp() override
  {
    const Case& c = Find(GetParam());
    m_path = tsrfix::Make(c.file, c.args);
    if (!m_path.empty()) m_facts = tsrfix::Probe(m_path);
  }
  void Frames();
  void KeyFrames();
  std::string m_path;
  tsrfix::Facts m_facts;
};

// The mask drops bit 30 before comparing: 0x50000000 becomes 0x10000000 and gives 'I', while two
// type bits together, as in 0x90000000, give '?'.
char TypeOf(uint32_t flags)
{
  switch (flags & 0xB0000000u) {
  case 0x10000000u: return 'I';
  case 0x80000000u: return 'P';
  case 0x20000000u: return 'B';
  default: return '?';
  }
}

// Open gives ffprobe's facts; every frame read in order and at 50 random
// positions is ffmpeg's packet with ffprobe's picture type; the key-frame
// search answers the nearest key frame on either side.
TEST_P(TsrFfmpeg, ReadsLikeFfmpeg)
{
  if (m_path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  ASSERT_FALSE(m_facts.packets.empty());
  {
  // The inner block closes this handle before the two passes open theirs.
  pt::OpenedFile f(m_path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, m_facts.width);
  // A bitmap header's height may be negative to signal row order, so only its magnitude is
  // compared.
  EXPECT_EQ(std::abs(f.vid.bmi.height), m_facts.height);
  // Cross-multiplying accepts equal rates in different terms: 25000/1000 matches 25/1. The 64-bit
  // casts keep the products from overflowing.
  EXPECT_EQ(uint64_t(f.vid.rate) * m_facts.scale, uint64_t(m_facts.rate) * f.vid.scale)
      << f.vid.rate << "/" << f.vid.scale;
  EXPECT_EQ(f.vid.length, m_facts.packets.size());
  EXPECT_EQ(f.sys.totalFrames, m_facts.packets.size());
  EXPECT_STREQ(f.sys.typeName, "Tsr");
  }
  Frames();
  KeyFrames();
}

void TsrFfmpeg::Frames()
{
  const auto& packets = m_facts.packets;
  pt::OpenedFile f(m_path);
  ASSERT_NE(f.h, nullptr);
  // With no buffer given, the call returns a size instead of a status. The one buffer serves every
  // later read, so it must hold the largest packet too.
  const uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GT(size, 0u);
  pt::RawFrame rec(size);
  auto check = [&](uint32_t i) {
    // Clearing the length stops a previous read's value from passing for this one's.
    rec.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << "frame " << i;
    ASSERT_EQ(rec.rec.length, packets[i].size) << "frame " << i;
    EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), packets[i].md5) << "frame " << i;
    // A probed type of '?' gives nothing to compare with.
    if (packets[i].pictType != '?') {
      EXPECT_EQ(TypeOf(rec.rec.flags), packets[i].pictType) << "frame " << i;
    }
    EXPECT_EQ(rec.rec.frameNumber, int32_t(i));
  };
  for (uint32_t i = 0; i < packets.size(); ++i) check(i);
  std::mt19937 rng(11);
  // Both bounds are inclusive, hence the minus one; an empty list would wrap it to the largest
  // uint32_t.
  std::uniform_int_distribution<uint32_t> pick(0, uint32_t(packets.size() - 1));
  for (int k = 0; k < 50; ++k) check(pick(rng));
  // Past the end: a failure, no bytes.
  EXPECT_EQ(mfReadFrame(&f.h, uint32_t(packets.size()), 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0xFFFFFFFFu);
}

void TsrFfmpeg::KeyFrames()
{
  const auto& packets = m_facts.packets;
  pt::OpenedFile f(m_path);
  ASSERT_NE(f.h, nullptr);
  // A step of 7 shares no factor with the GOP lengths 12, 25 and 30, so the starting points drift
  // through the GOP.
  for (uint32_t i = 0; i < packets.size(); i += 7) {
    // A read between the searches must not disturb them, nor they it.
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(i, &got), 0u);
    EXPECT_EQ(got.size(), packets[i].size);
    for (uint32_t mode : {1u, 2u}) {
      const uint32_t k = mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, i, mode);
      // Forward from past the last key frame there is none: the length.
      bool later = false;
      // The scan starts at i itself, because a key frame counts as its own forward answer.
      for (uint32_t j = i; j < packets.size(); ++j) later = later || packets[j].key;
      if (mode == 1 && !later) {
        EXPECT_EQ(k, packets.size()) << "frame " << i;
        continue;
      }
      ASSERT_LT(k, packets.size()) << "frame " << i << " mode " << mode;
      EXPECT_TRUE(packets[k].key) << "frame " << i << " mode " << mode << " gave " << k;
      // The nearest key frame on that side.
      if (mode == 2) {
        EXPECT_LE(k, i);
        // With key frames at 0, 25 and 50, a backward search from 28 must give 25, and frames 26
        // to 28 are checked here. The range includes i, so a key frame must answer itself.
        for (uint32_t j = k + 1; j <= i; ++j) EXPECT_FALSE(packets[j].key) << "frame " << i << ": " << j;
      } else {
        EXPECT_GE(k, i);
        for (uint32_t j = i; j < k; ++j) EXPECT_FALSE(packets[j].key) << "frame " << i << ": " << j;
      }
    }
  }
}

// The generator uses each parameter as the test's name, so names must be unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Recipes, TsrFfmpeg,
                         ::testing::Values("h264_bf3", "h264_interlaced", "h264_open_gop", "h264_no_bframes",
                                           "mpeg2_420", "mpeg2_422", "m2ts_192", "two_programs", "pts_wrap",
                                           "hd_1080"),
                         [](const auto& info) { return info.param; });

}  // namespace
