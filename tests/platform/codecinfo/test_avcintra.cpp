// AVC-Intra coding through the codec layer: an 'ai..' code at a raster its
// class has gives frames of that class, the size of ffmpeg's (libx264's)
// AVC-Intra frames of the same pictures; at a raster the class lacks the
// pictures are still coded, as intra H.264. Either way ffmpeg decodes them
// as near the source as its own coding.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "codecinfo.h"
#include "framemem.h"
#include "codecframes.h"
#include "streams.h"

using namespace codectest;

namespace {

bool writeAll(const std::string& path, const uint8_t* data, size_t n)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

struct Row {
  const char* name;
  uint32_t code;
  int w, h;
  const char* ffmpegClass; // ffmpeg's coding of the class at this raster, null where it has none
};

constexpr int kFrames = 3;

const Row kRows[] = {
    {"Class100At720p25", 0x61693171u /* 'ai1q' */, 1280, 720, "-avcintra-class 100 -pix_fmt yuv422p10le"},
    {"Class100At576p25", 0x61693136u /* 'ai16' */, 720, 576, nullptr},
};

class AvcIntraEncode : public ::testing::TestWithParam<Row> {
protected:
  void SetUp() override { m_dir = TempDir(); }
  void TearDown() override { RemoveDir(m_dir); }
  std::string m_dir;
};

TEST_P(AvcIntraEncode, FramesAreTheClasssWhereTheRasterHasIt)
{
  const Row& r = GetParam();
  const std::string d = m_dir, size = std::to_string(r.w) + "x" + std::to_string(r.h);
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=s=" + size + ":r=25 -frames:v " +
                  std::to_string(kFrames) + " -c:v v210 '" + d + "/src.mov'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d + "/src.mov' -c:v copy -f rawvideo '" + d + "/src.raw'"));
  const std::vector<uint8_t> src = readAll(d + "/src.raw");
  const size_t picture = size_t((r.w + 47) / 48 * 128) * size_t(r.h);
  ASSERT_EQ(src.size(), picture * kFrames);

  KVCODEC_HANDLE enc = kvcodecOpen(KVCODEC_MODE_COMPRESS, r.code, 0x1000, 0x7FFFFFFF);
  ASSERT_NE(enc, nullptr);
  codecSetItem(enc, KVCODEC_ITEM_WIDTH, r.w);
  codecSetItem(enc, KVCODEC_ITEM_HEIGHT, r.h);
  codecSetItem(enc, KVCODEC_ITEM_RATE, 25);
  codecSetItem(enc, KVCODEC_ITEM_SCALE, 1);
  codecSetItem(enc, KVCODEC_ITEM_THREADS, 4);
  ASSERT_EQ(codecSetColorSpace(enc, KVCODEC_CS_V210), KVCODEC_OK);
  Frame in = alloc(picture), out = alloc(picture);
  ASSERT_TRUE(in && out);
  std::vector<size_t> sizes;
  for (int n = 0; n < kFrames; ++n) {
    memcpy(in->data, src.data() + picture * n, picture);
    in->length = (uint32_t)picture;
    ASSERT_EQ(codecConvert(enc, in.get(), out.get()), KVCODEC_OK) << "frame " << n;
    sizes.push_back(out->length);
    ASSERT_TRUE(writeAll(d + "/our-" + std::to_string(n) + ".h264", out->data, out->length));
  }
  kvcodecClose(enc);

  if (r.ffmpegClass) {
    // The class fixes a frame's size; the first carries the coder's own
    // message as well, so it is left out.
    ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d + "/src.mov' -threads 1 -c:v libx264 " +
                    r.ffmpegClass + " -f image2 -start_number 0 '" + d + "/ref-%d.h264'"));
    for (int n = 1; n < kFrames; ++n)
      EXPECT_EQ(sizes[size_t(n)], readAll(d + "/ref-" + std::to_string(n) + ".h264").size()) << "frame " << n;
  }
  // ffmpeg decodes each frame near the source, in 8-bit 4:2:2.
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f image2 -framerate 25 -start_number 0 -c:v h264 -i '" + d +
                  "/our-%d.h264' -pix_fmt uyvy422 -f rawvideo '" + d + "/got.raw'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d + "/src.mov' -pix_fmt uyvy422 -f rawvideo '" + d +
                  "/src8.raw'"));
  const std::vector<uint8_t> got = readAll(d + "/got.raw"), want = readAll(d + "/src8.raw");
  const size_t bytes8 = size_t(r.w) * size_t(r.h) * 2;
  ASSERT_EQ(want.size(), bytes8 * kFrames);
  ASSERT_EQ(got.size(), want.size());
  for (int n = 0; n < kFrames; ++n)
    EXPECT_GE(Psnr(got.data() + bytes8 * n, want.data() + bytes8 * n, bytes8), r.ffmpegClass ? 50.0 : 40.0)
        << "frame " << n;
}

INSTANTIATE_TEST_SUITE_P(Rasters, AvcIntraEncode, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
