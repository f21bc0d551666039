// DNxHD coding through the codec layer: an Avid DNxHD code names a class by
// its bandwidth (36, 145, 220); at a raster, scan and depth the class has,
// the frame is that class's (its compression ID and size as ffmpeg's DNxHD
// coding of the same picture at the class's bit rate); a raster it lacks is
// refused with the reason. Codes that follow the picture size code DNxHR
// where DNxHD has no class.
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

constexpr uint32_t fcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

struct Row {
  const char* name;
  uint32_t code;
  int w, h, rate, scale;
  int fieldOrder;   // the item given (0 upper field first, 2 progressive), -1 none
  bool tenBit;      // v210 pictures, else 2vuy
  const char* ffmpeg;   // ffmpeg's coding of the class, null: refused
};

const Row kRows[] = {
    {"Avd0At1080p25", fcc("AVd0"), 1920, 1080, 25, 1, 2, false, "-b:v 36M -pix_fmt yuv422p"},
    {"Avd2At1080p2997", fcc("AVd2"), 1920, 1080, 30000, 1001, 2, false, "-b:v 145M -pix_fmt yuv422p"},
    {"Avd5At1080i25", fcc("AVd5"), 1920, 1080, 25, 1, 0, false, "-b:v 120M -flags +ildct -pix_fmt yuv422p"},
    // No field order given: the scan the code names.
    {"Avd5At1080iByTheCode", fcc("AVd5"), 1920, 1080, 25, 1, -1, false, "-b:v 120M -flags +ildct -pix_fmt yuv422p"},
    {"Avd9At720p50", fcc("AVd9"), 1280, 720, 50, 1, 2, false, "-b:v 120M -pix_fmt yuv422p"},
    {"Avd3At1080p25", fcc("AVd3"), 1920, 1080, 25, 1, 2, false, "-b:v 185M -pix_fmt yuv422p"},
    {"Avd6At1080i2997", fcc("AVd6"), 1920, 1080, 30000, 1001, 0, false, "-b:v 220M -flags +ildct -pix_fmt yuv422p"},
    {"Avd6At1080p25", fcc("AVd6"), 1920, 1080, 25, 1, 2, false, "-b:v 185M -pix_fmt yuv422p"},
    {"Avd8At720p5994", fcc("AVd8"), 1280, 720, 60000, 1001, 2, false, "-b:v 220M -pix_fmt yuv422p"},
    {"Av10At1080p25", fcc("AV10"), 1920, 1080, 25, 1, 2, true, "-b:v 185M -pix_fmt yuv422p10le"},
    {"Avd4At1080i25", fcc("AVd4"), 1920, 1080, 25, 1, 0, true, "-b:v 185M -flags +ildct -pix_fmt yuv422p10le"},
    {"Avd7At720p25", fcc("AVd7"), 1280, 720, 25, 1, 2, true, "-b:v 90M -pix_fmt yuv422p10le"},
    // 220 of 8-bit pictures given as v210: the class's 10-bit form.
    {"Avd6At1080p25TenBit", fcc("AVd6"), 1920, 1080, 25, 1, 2, true, "-b:v 185M -pix_fmt yuv422p10le"},
    {"AvdnAt1440x1080i25", fcc("AVdn"), 1440, 1080, 25, 1, 0, false, "-b:v 120M -flags +ildct -pix_fmt yuv422p"},
    // A code that follows the picture size, at a raster DNxHD lacks: DNxHR.
    {"AvdnAt640x360", fcc("AVdn"), 640, 360, 25, 1, 2, false, "-profile:v dnxhr_hq -pix_fmt yuv422p"},
    {"Avd6At576p25", fcc("AVd6"), 720, 576, 25, 1, 2, false, nullptr},
    {"Avd0At720p25", fcc("AVd0"), 1280, 720, 25, 1, 2, false, nullptr},
};

class DnxHdEncode : public ::testing::TestWithParam<Row> {
protected:
  void SetUp() override { m_dir = TempDir(); }
  void TearDown() override { RemoveDir(m_dir); }
  std::string m_dir;
};

TEST_P(DnxHdEncode, FramesAreTheClassTheCodeNamesAtTheRaster)
{
  const Row& r = GetParam();
  const std::string d = m_dir, size = std::to_string(r.w) + "x" + std::to_string(r.h);
  const std::string source = "-f lavfi -i testsrc2=s=" + size + ":r=" + std::to_string(r.rate) + "/" +
                             std::to_string(r.scale) + " -frames:v 1";
  const size_t picture = r.tenBit ? size_t((r.w + 47) / 48 * 128) * size_t(r.h) : size_t(r.w) * size_t(r.h) * 2;
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error " + source + (r.tenBit ? " -c:v v210" : " -pix_fmt uyvy422") +
                  " -f rawvideo '" + d + "/src.raw'"));
  const std::vector<uint8_t> src = readAll(d + "/src.raw");
  ASSERT_EQ(src.size(), picture);

  const char* refusal = kvcodecDnxHdRefusal(r.code, r.w, r.h);
  EXPECT_EQ(refusal == nullptr, r.ffmpeg != nullptr) << (refusal ? refusal : "");
  KVCODEC_HANDLE enc = kvcodecOpen(KVCODEC_MODE_COMPRESS, r.code, 0x1000, 0x7FFFFFFF);
  ASSERT_NE(enc, nullptr);
  codecSetItem(enc, KVCODEC_ITEM_WIDTH, r.w);
  codecSetItem(enc, KVCODEC_ITEM_HEIGHT, r.h);
  codecSetItem(enc, KVCODEC_ITEM_RATE, r.rate);
  codecSetItem(enc, KVCODEC_ITEM_SCALE, r.scale);
  codecSetItem(enc, KVCODEC_ITEM_THREADS, 4);
  if (r.fieldOrder >= 0) codecSetItem(enc, KVCODEC_ITEM_FIELD_ORDER, r.fieldOrder);
  ASSERT_EQ(codecSetColorSpace(enc, r.tenBit ? KVCODEC_CS_V210 : KVCODEC_CS_2VUY), KVCODEC_OK);
  Frame in = alloc(picture), out = alloc(picture * 2);
  ASSERT_TRUE(in && out);
  memcpy(in->data, src.data(), picture);
  in->length = (uint32_t)picture;
  const int32_t result = codecConvert(enc, in.get(), out.get());
  kvcodecClose(enc);
  if (!r.ffmpeg) {
    EXPECT_EQ(result, KVCODEC_ERR_SIZE);
    return;
  }
  ASSERT_EQ(result, KVCODEC_OK);
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error " + source + " -threads 1 -c:v dnxhd " + r.ffmpeg + " -f dnxhd '" +
                  d + "/ref.dnxhd'"));
  const std::vector<uint8_t> ref = readAll(d + "/ref.dnxhd");
  ASSERT_GE(ref.size(), size_t(0x2C));
  ASSERT_GE(out->length, 0x2Cu);
  // The header's compression ID, and the class's fixed frame size.
  EXPECT_EQ(std::vector<uint8_t>(out->data + 0x28, out->data + 0x2C), std::vector<uint8_t>(ref.begin() + 0x28, ref.begin() + 0x2C));
  EXPECT_EQ(size_t(out->length), ref.size());
}

INSTANTIATE_TEST_SUITE_P(Classes, DnxHdEncode, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
