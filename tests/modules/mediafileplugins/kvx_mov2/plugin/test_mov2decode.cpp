// Decoded reads through the host: every picture of an ffmpeg-made movie
// read with mfReadFrameUnc, in order and after random seeks, is ffmpeg's
// decode of the same display frame, byte for byte.
#include <random>

#include "mov2_test_util.h"

namespace {

struct DecodeCase {
  const char* name;
  const char* ext;
  const char* video; // ffmpeg's coding
  int frames;
  bool tenBit;       // also read as v210, against ffmpeg's v210
  // 0: byte for byte. 4:4:4 pictures narrowed to 4:2:2 go through another
  // chroma filter than ffmpeg's command line takes: within this PSNR.
  double minPsnr = 0;
};

const DecodeCase kDecodeCases[] = {
    {"h264_bframes_mov", "mov", "-c:v libx264 -preset veryfast -bf 3 -g 12 -pix_fmt yuv420p", 40, false},
    {"h264_open_gop_mp4", "mp4",
     "-c:v libx264 -preset veryfast -bf 3 -g 12 -x264-params open-gop=1 -pix_fmt yuv420p -movflags +faststart", 40,
     false},
    {"h264_422_10bit_mov", "mov", "-c:v libx264 -preset veryfast -bf 2 -g 10 -pix_fmt yuv422p10le", 24, true},
    {"hevc_mp4", "mp4",
     "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=12:bframes=3 -pix_fmt yuv420p -tag:v hvc1",
     36, false},
    {"hevc_mov", "mov", "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:bframes=2 -tag:v hvc1",
     20, false},
    {"prores_hq_mov", "mov", "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", 10, true},
    {"prores_4444_mov", "mov", "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le", 6, false, 60},
    {"dnxhr_mov", "mov", "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p", 6, false},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// ffmpeg's pictures, one vector each.
std::vector<std::vector<uint8_t>> ffmpegPictures(const std::string& path, const std::string& form, size_t bytes)
{
  std::vector<uint8_t> all;
  std::vector<std::vector<uint8_t>> out;
  if (pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -vsync passthrough " + form + " -f rawvideo -",
              &all) != 0)
    return out;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes) out.emplace_back(all.begin() + at, all.begin() + at + bytes);
  return out;
}

std::string makeMovie(const pt::TempDir& dir, const DecodeCase& c)
{
  const std::string file = dir.file(std::string(c.name) + "." + c.ext);
  const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                          std::to_string(c.frames) + " " + c.video + " -y '" + file + "'";
  return pt::run(cmd) == 0 ? file : "";
}

// Display frames in order, then out of order (across key frames, back to
// the start, the last).
std::vector<uint32_t> readOrder(uint32_t frames)
{
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < frames; ++i) order.push_back(i);
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> pick(0, frames - 1);
  for (int i = 0; i < 12; ++i) order.push_back(pick(rng));
  for (uint32_t i : {frames - 1, 0u, frames / 2, frames / 2 + 1, frames / 2 - 1, 1u}) order.push_back(i);
  return order;
}

class Mov2Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Mov2Decode, PicturesEqualFfmpegInOrderAndAfterSeeks)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const DecodeCase& c = GetParam();
  pt::TempDir dir;
  const std::string path = makeMovie(dir, c);
  if (path.empty() && std::string(c.video).find("libx265") != std::string::npos)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg without libx265";
  ASSERT_FALSE(path.empty()) << c.name;
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.typeName, m2t::typeNameOf(path));
  // The decoded form is what the system record of ReadUnc says.
  XJQVIDEO dv{};
  ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
  EXPECT_EQ(dv.bmi.compression, 0x32767579u);
  EXPECT_EQ(dv.bmi.bitCount, 16u);
  const size_t bytes = size_t(f.vid.bmi.width) * size_t(std::abs(f.vid.bmi.height)) * 2;
  EXPECT_EQ(dv.bmi.sizeImage, bytes);
  const auto want = ffmpegPictures(path, "-pix_fmt uyvy422", bytes);
  ASSERT_EQ(want.size(), size_t(c.frames));
  ASSERT_EQ(f.vid.length, uint32_t(c.frames));
  EXPECT_EQ(mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), bytes);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : readOrder(uint32_t(want.size()))) {
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_EQ(r.rec.frameNumber, int32_t(n));
    if (c.minPsnr > 0)
      EXPECT_GE(pt::psnr(r.buf.data(), want[n].data(), bytes), c.minPsnr) << "frame " << n;
    else
      EXPECT_TRUE(r.buf == want[n]) << "frame " << n << " psnr " << pt::psnr(r.buf.data(), want[n].data(), bytes);
  }
  // Past the end, and into a buffer too small: errors, no picture.
  EXPECT_NE(mfReadFrameUnc(&f.h, uint32_t(want.size()), 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  pt::RawFrame small{uint32_t(bytes / 2)};
  EXPECT_NE(mfReadFrameUnc(&f.h, 3, 1, 1, MF_READ_VIDEO, small.get(), nullptr, 0), 0u);
  // The stored frames are still handed out as stored after decoded reads.
  std::vector<uint8_t> stored;
  ASSERT_EQ(f.read(2, &stored), 0u);
  EXPECT_NE(stored.size(), bytes);

  if (!c.tenBit) return;
  // Asked for v210, ten-bit pictures keep their low bits: ffmpeg's v210.
  pt::OpenedFile g(path);
  ASSERT_NE(g.h, nullptr);
  XJQVIDEO ask = g.vid;
  ask.bmi.compression = ask.fccHandler = 0x76323130u;
  ask.bmi.bitCount = 20;
  const uint32_t pitch = (uint32_t(ask.bmi.width) + 47) / 48 * 128;
  ask.bytesPerLine = pitch;
  ask.bmi.sizeImage = pitch * uint32_t(std::abs(ask.bmi.height));
  ASSERT_EQ(mfSetSysInfo(&g.h, 1, nullptr, &ask, nullptr, nullptr), 0u);
  const auto want10 = ffmpegPictures(path, "-pix_fmt yuv422p10le -c:v v210", ask.bmi.sizeImage);
  ASSERT_EQ(want10.size(), size_t(c.frames));
  pt::RawFrame r10{ask.bmi.sizeImage};
  for (uint32_t n : {0u, 5u, 1u, uint32_t(c.frames - 1), 3u}) {
    r10.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&g.h, n, 1, 1, MF_READ_VIDEO, r10.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r10.rec.length, ask.bmi.sizeImage);
    EXPECT_TRUE(r10.buf == want10[n]) << "v210 frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

// A fast-start movie cut in its media: the header opens, the pictures
// still there decode as ffmpeg's, those cut off give an error, no crash.
TEST(Mov2Decode, CutMovieGivesErrorsNotPictures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const DecodeCase c{"cut_src", "mp4",
                     "-c:v libx264 -preset veryfast -bf 2 -g 10 -pix_fmt yuv420p -movflags +faststart", 40, false};
  const std::string src = makeMovie(dir, c);
  ASSERT_FALSE(src.empty());
  const size_t bytes = 320 * 240 * 2;
  const auto want = ffmpegPictures(src, "-pix_fmt uyvy422", bytes);
  ASSERT_EQ(want.size(), 40u);
  std::vector<uint8_t> all = pt::readFile(src);
  const std::string cut = dir.file("cut.mp4");
  ASSERT_TRUE(pt::writeFile(cut, all.data(), all.size() * 6 / 10));
  pt::OpenedFile f(cut);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, 40u);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : {0u, 1u, 2u}) {
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    EXPECT_TRUE(r.buf == want[n]) << "frame " << n;
  }
  for (uint32_t n : {39u, 38u, 30u, 39u}) {
    r.rec.length = 0;
    EXPECT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0xFFFFFFFFu) << "frame " << n;
    EXPECT_EQ(r.rec.length, 0u);
  }
  // Still usable for the pictures that are there.
  ASSERT_EQ(mfReadFrameUnc(&f.h, 1, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  EXPECT_TRUE(r.buf == want[1]);
}

// Compressed RGB (PNG pictures): decoded into top-down B G R A, never handed
// out as the stored bytes. Each picture is ffmpeg's bgra decode; asked for
// bottom-up RGB or for 2vuy, the host turns the same pictures into those.
TEST(Mov2Decode, PngPicturesAreFfmpegsBgra)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const DecodeCase c{"png_rgb24", "mov", "-c:v png -pix_fmt rgb24", 6, false};
  const std::string path = makeMovie(dir, c);
  ASSERT_FALSE(path.empty());
  const int w = 320, h = 240;
  const size_t bytes = size_t(w) * h * 4;
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  XJQVIDEO dv{};
  ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
  EXPECT_EQ(dv.bmi.compression, 0u);
  EXPECT_EQ(dv.bmi.bitCount, 32u);
  EXPECT_EQ(dv.bmi.height, -h);
  EXPECT_EQ(dv.bytesPerLine, uint32_t(w) * 4);
  EXPECT_EQ(mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), bytes);
  const auto want = ffmpegPictures(path, "-pix_fmt bgra", bytes);
  ASSERT_EQ(want.size(), size_t(c.frames));
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : {0u, 1u, 2u, 5u, 3u, 0u, 4u}) {
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_TRUE(r.buf == want[n]) << "frame " << n << " psnr " << pt::psnr(r.buf.data(), want[n].data(), bytes);
  }

  struct Ask {
    const char* name;
    uint32_t compression, bitCount;
    int32_t height;
    const char* ffmpeg;
    size_t bytes;
  } asks[] = {
      {"bottom-up rgb", 0, 32, h, "-vf vflip -pix_fmt bgra", bytes},
      {"2vuy", 0x32767579u, 16, h, "-pix_fmt uyvy422", size_t(w) * h * 2},
  };
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.name);
    pt::OpenedFile g(path);
    ASSERT_NE(g.h, nullptr);
    XJQVIDEO ask = dv;
    ask.bmi.compression = ask.fccHandler = a.compression;
    ask.bmi.bitCount = uint16_t(a.bitCount);
    ask.bmi.height = a.height;
    ask.bytesPerLine = uint32_t(a.bytes / h);
    ask.bmi.sizeImage = uint32_t(a.bytes);
    ASSERT_EQ(mfSetSysInfo(&g.h, 1, nullptr, &ask, nullptr, nullptr), 0u);
    const auto wantAsked = ffmpegPictures(path, a.ffmpeg, a.bytes);
    ASSERT_EQ(wantAsked.size(), size_t(c.frames));
    pt::RawFrame ra{uint32_t(a.bytes)};
    for (uint32_t n : {0u, 4u, 1u}) {
      ra.rec.length = 0;
      ASSERT_EQ(mfReadFrameUnc(&g.h, n, 1, 1, MF_READ_VIDEO, ra.get(), nullptr, 0), 0u) << "frame " << n;
      ASSERT_EQ(ra.rec.length, a.bytes);
      // The host's RGB to 2vuy matrix and rounding are its own: near, not equal.
      const double psnr = pt::psnr(ra.buf.data(), wantAsked[n].data(), a.bytes);
      if (a.compression == 0)
        EXPECT_TRUE(ra.buf == wantAsked[n]) << "frame " << n << " psnr " << psnr;
      else
        EXPECT_GE(psnr, 40.0) << "frame " << n;
    }
  }
}

} // namespace
