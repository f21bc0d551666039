// The HDCAM SR layout table: every codec row's package against the sizes
// of its profile, rates and rate bytes that agree, the code mapping of a
// video record, and the generic codes' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kvmxf9utils.h"

namespace {

using mxf9::fcc;

// A code as the table writes it (first letter in the top byte), and as
// records carry it (in memory order: "HDSR" as the bytes H D S R).
uint32_t tableOrder(const char* t)
{
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}
uint32_t memoryOrder(const char* t)
{
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

struct RowCase {
  const char* code;
  uint32_t fullUnit, halfUnit; // bytes of a content package
  int32_t rateNum, rateDen;
  uint8_t rateByte;
  bool rgba;
  uint8_t layout;
};

// Packages: 512 + picture slot + 12 sound slots + the ancillary block.
const RowCase kRows[] = {
    {"Sr4d", 1961472, 1024000, 24000, 1001, 0x03, false, 0},
    {"Sr4D", 1961472, 1024000, 24, 1, 0x02, false, 0},
    {"Sr4e", 1961472, 1024000, 25, 1, 0x04, false, 0},
    {"Sr4f", 1949184, 1011712, 30000, 1001, 0x07, false, 0},
    {"Sr4F", 1949184, 1011712, 30, 1, 0x06, false, 0},
    {"Sr4c", 1961472, 1024000, 25, 1, 0x04, false, 1},
    {"Sr4b", 1949184, 1011712, 30000, 1001, 0x07, false, 1},
    {"Sr4B", 1949184, 1011712, 30, 1, 0x06, false, 1},
    {"Sr4h", 1961472, 1024000, 50, 1, 0x0A, false, 0},
    {"Sr4g", 1949184, 1011712, 60000, 1001, 0x0D, false, 0},
    {"Sr2g", 1949184, 1011712, 60000, 1001, 0x0D, false, 0},
    {"Sr4a", 979456, 510464, 50, 1, 0x0A, false, 0},
    {"Sr49", 973312, 504320, 60000, 1001, 0x0D, false, 0},
    {"Sr29", 973312, 504320, 60000, 1001, 0x0D, false, 0},
    {"SR4d", 1961472, 1024000, 24000, 1001, 0x03, true, 0},
    {"SR4g", 1949184, 1011712, 60000, 1001, 0x0D, true, 0},
    {"SR4b", 1949184, 1011712, 30000, 1001, 0x07, true, 1},
    {"SR4c", 1961472, 1024000, 25, 1, 0x04, true, 1},
};

TEST(Mxf9Layouts, EveryRowsPackageIsItsProfilesAndItsRateByteItsEditRate)
{
  for (const RowCase& r : kRows) {
    mxf9::Shape s;
    std::string why;
    ASSERT_TRUE(mxf9::shapeOf(tableOrder(r.code), 1920, 1080, 0, false, &s, &why)) << r.code << ": " << why;
    EXPECT_EQ(s.editUnit(s.full), r.fullUnit) << r.code;
    EXPECT_EQ(s.editUnit(s.half), r.halfUnit) << r.code;
    EXPECT_EQ(s.setup.editRate.numerator, r.rateNum) << r.code;
    EXPECT_EQ(s.setup.editRate.denominator, r.rateDen) << r.code;
    EXPECT_EQ(s.setup.rateByte, r.rateByte) << r.code;
    EXPECT_EQ(s.setup.rgba, r.rgba) << r.code;
    EXPECT_EQ(s.setup.frameLayout, r.layout) << r.code;
    EXPECT_EQ(s.setup.channels, 12u);
    EXPECT_EQ(s.setup.pictureSlot % 512, 0u) << r.code;
    EXPECT_EQ(s.setup.soundSlot % 512, 0u) << r.code;
    // The slot holds the most samples a package of this rate has.
    EXPECT_GE(s.setup.soundSlot, 40 + 3 * std::max(mxfw::xdcamSamplesForFrame(0, s.setup.framesPerSecond),
                                                   mxfw::xdcamSamplesForFrame(1, s.setup.framesPerSecond)))
        << r.code;
  }
}

TEST(Mxf9Layouts, TheFirstPictureChoosesTheFullOrTheHalfSizes)
{
  mxf9::Shape s;
  std::string why;
  ASSERT_TRUE(mxf9::shapeOf(fcc("Sr4d"), 1920, 1080, 23, false, &s, &why));
  mxf9::Shape full = s, half = s, big = s;
  ASSERT_TRUE(mxf9::chooseSizes(1875000, &full, &why));
  EXPECT_EQ(full.setup.pictureSlot, 1875456u);
  EXPECT_EQ(full.setup.bitRate, 360000000u);
  ASSERT_TRUE(mxf9::chooseSizes(937500, &half, &why));
  EXPECT_EQ(half.setup.pictureSlot, 937984u);
  EXPECT_EQ(half.setup.bitRate, 180000000u);
  EXPECT_EQ(half.editUnit(half.full), 1024000u);
  // Larger than the half slot but not the full payload: refused, not
  // written past its slot.
  EXPECT_FALSE(mxf9::chooseSizes(1000000, &big, &why));
  // The generic RGB code has no half sizes: any other first size is refused.
  mxf9::Shape rgb;
  ASSERT_TRUE(mxf9::shapeOf(mxf9::kHDS4, 1920, 1080, 25, false, &rgb, &why));
  mxf9::Shape rgbFull = rgb;
  EXPECT_FALSE(mxf9::chooseSizes(300000, &rgb, &why));
  EXPECT_TRUE(mxf9::chooseSizes(1875000, &rgbFull, &why));
}

TEST(Mxf9Layouts, VideoRecordsMapToTheirCodes)
{
  const struct {
    const char *handler, *compression;
    uint32_t height, rate;
    bool fields;
    const char* code;
  } kCases[] = {
      {"HDSR", "HDSR", 1080, 2997, false, "Sr4f"},
      {"HDSR", "HDSR", 1080, 30000, true, "Sr4b"},
      {"HDSR", "HDSR", 1088, 25, true, "Sr4c"},
      {"HDSR", "HDSR", 1080, 25, false, "Sr4e"},
      {"HDSR", "HDSR", 1080, 24000, false, "Sr4d"},
      {"HDSR", "HDSR", 720, 50, false, "Sr4a"},
      {"HDSR", "HDSR", 720, 60000, false, "Sr49"},
      {"HDSR", "HDSR", 1080, 50, false, "Sr4h"},
      {"HDSR", "HDSR", 1080, 12, false, "HDSR"}, // no match: the generic code
      {"abcd", "HDS4", 1080, 25, false, "SR4e"},
      {"abcd", "HDS4", 576, 60000, false, "SR4g"}, // by rate alone
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(mxf9::mapCode(memoryOrder(c.handler), memoryOrder(c.compression), c.height, c.rate, c.fields),
              tableOrder(c.code))
        << c.handler << " " << c.height << " " << c.rate;
  }
  // Unmapped, the generic code makes 29.97 field pictures.
  mxf9::Shape s;
  std::string why;
  ASSERT_TRUE(mxf9::shapeOf(mxf9::kHDSR, 1920, 1080, 29, false, &s, &why));
  EXPECT_EQ(s.setup.frameLayout, 1);
  EXPECT_EQ(s.setup.storedHeight, 540u);
}

TEST(Mxf9Layouts, UnknownHeightsRatesAndCodesAreRefusedByName)
{
  mxf9::Shape s;
  std::string why;
  EXPECT_FALSE(mxf9::shapeOf(mxf9::kHDSR, 1920, 1000, 25, false, &s, &why));
  EXPECT_EQ(why, "UnsupportedHeight");
  EXPECT_FALSE(mxf9::shapeOf(mxf9::kHDSR, 1920, 1080, 50, false, &s, &why));
  EXPECT_EQ(why, "UnsupportedFrameRate");
  EXPECT_FALSE(mxf9::shapeOf(mxf9::kHDS4, 1280, 720, 48, false, &s, &why));
  EXPECT_EQ(why, "UnsupportedFrameRate");
  EXPECT_FALSE(mxf9::shapeOf(fcc("avc1"), 1920, 1080, 25, false, &s, &why));
  EXPECT_EQ(why, "UnsupportedCodec");
}

TEST(Mxf9Layouts, CodecTableRowsAsTheHostListsThem)
{
  EXPECT_EQ(mxf9::codecRow(0).code, 0x53723464u); // Sr4d
  EXPECT_STREQ(mxf9::codecRow(14).name, "HDCam SR Lite_1920_1080_422 30p   - 450mbpsCodec");
  EXPECT_STREQ(mxf9::codecRow(14).description, "HDCam SR Lite_1920_1080_422 30p  - 450mbps Codec");
  EXPECT_EQ(mxf9::codecRow(34).code, 0x48445352u); // HDSR
  EXPECT_EQ(mxf9::codecRow(35).code, mxf9::kHDS4);
}

} // namespace
