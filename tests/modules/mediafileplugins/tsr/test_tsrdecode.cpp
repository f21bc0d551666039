// Decoded reads through the host: every picture read with mfReadFrameUnc,
// in order and after random seeks, is ffmpeg's decode of the same display
// frame as uyvy422, byte for byte.
#include <random>

#include "tsrfixtures.h"

namespace {

struct DecodeCase {
  const char* name;
  std::string args;  // ffmpeg's coding after the source, {out} the file
};

std::string H264(const char* extra) { return std::string(" -c:v libx264 -preset veryfast -pix_fmt yuv420p ") + extra; }

const std::vector<DecodeCase>& DecodeCases()
{
  static const std::vector<DecodeCase> cases = {
    {"h264_bf3", H264("-bf 3 -g 25 -f mpegts {out}")},
    {"h264_interlaced", H264("-bf 3 -g 25 -flags +ildct+ilme -f mpegts {out}")},
    // Open GOPs: B-pictures shown before each key frame refer to the GOP
    // before it.
    {"h264_open_gop", H264("-bf 3 -g 12 -x264-params open-gop=1 -f mpegts {out}")},
    {"mpeg2_420", " -c:v mpeg2video -bf 2 -g 12 -b:v 3M -pix_fmt yuv420p -f mpegts {out}"},
    {"mpeg2_422", " -c:v mpeg2video -bf 2 -g 12 -b:v 3M -pix_fmt yuv422p -f mpegts {out}"},
    {"hevc", " -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=20:bframes=3 -pix_fmt yuv420p "
             "-f mpegts {out}"},
    // The 33-bit clock wraps inside the clip.
    {"pts_wrap", H264("-bf 3 -g 25 -output_ts_offset 95440 -f mpegts {out}")},
  };
  return cases;
}

// ffmpeg's pictures as uyvy422, one vector each.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, size_t bytes)
{
  std::vector<uint8_t> all;
  std::vector<std::vector<uint8_t>> out;
  if (pt::run(tsrfix::Ffmpeg("-i '" + path + "' -map 0:v:0 -vsync passthrough -pix_fmt uyvy422 -f rawvideo -"), &all) != 0)
    return out;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes) out.emplace_back(all.begin() + at, all.begin() + at + bytes);
  return out;
}

class TsrDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TsrDecode, PicturesMatchFfmpegInOrderAndAfterSeeks)
{
  const DecodeCase& c = GetParam();
  const std::string path = tsrfix::Make(std::string("decode_") + c.name + ".ts", tsrfix::Ffmpeg(tsrfix::Source(3) + c.args));
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << c.name;
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  // The decoded form is what the system record of ReadUnc says.
  XJQVIDEO dv{};
  ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
  EXPECT_EQ(dv.bmi.compression, 0x32767579u);
  EXPECT_EQ(dv.bmi.bitCount, 16u);
  const size_t bytes = size_t(f.vid.bmi.width) * size_t(std::abs(f.vid.bmi.height)) * 2;
  EXPECT_EQ(dv.bmi.sizeImage, bytes);
  const auto want = FfmpegPictures(path, bytes);
  ASSERT_EQ(want.size(), f.vid.length);
  ASSERT_GT(want.size(), 30u);
  EXPECT_EQ(mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), bytes);

  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < want.size(); ++i) order.push_back(i);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> pick(0, uint32_t(want.size() - 1));
  for (int i = 0; i < 15; ++i) order.push_back(pick(rng));
  order.push_back(uint32_t(want.size() - 1));
  order.push_back(0);
  order.push_back(uint32_t(want.size() / 2));
  order.push_back(uint32_t(want.size() / 2) + 1);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : order) {
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_EQ(r.rec.frameNumber, int32_t(n));
    EXPECT_TRUE(r.buf == want[n]) << "frame " << n << " psnr " << pt::psnr(r.buf.data(), want[n].data(), bytes);
  }
  // Past the end, and into a buffer too small: errors, no picture.
  EXPECT_NE(mfReadFrameUnc(&f.h, uint32_t(want.size()), 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  pt::RawFrame small{uint32_t(bytes / 2)};
  EXPECT_NE(mfReadFrameUnc(&f.h, 3, 1, 1, MF_READ_VIDEO, small.get(), nullptr, 0), 0u);
  // The stored frames are still there after decoded reads.
  std::vector<uint8_t> stored;
  EXPECT_EQ(f.read(5, &stored), 0u);
  EXPECT_FALSE(stored.empty());
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, TsrDecode, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
