// Generated AVC-Intra headers read back with the parameter-set reader.
#include "codecinfo.h"
#include "h264ps.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace h264ps;

struct HeaderCase {
  const char* name;
  uint32_t code, fps;
  uint8_t profile;
  uint32_t chroma, width, height;
  bool frameMbsOnly;
  uint16_t sarW, sarH;
  double rate;
  bool cabac;
};

const HeaderCase kHeaders[] = {
    {"ai12", 0x61693132, 25, 122, 2, 1920, 1080, true, 1, 1, 25, false},
    {"ai13", 0x61693133, 29, 122, 2, 1920, 1080, true, 1, 1, 30000.0 / 1001, false},
    {"ai13_24", 0x61693133, 23, 122, 2, 1920, 1080, true, 1, 1, 24000.0 / 1001, false},
    {"ai15", 0x61693135, 25, 122, 2, 1920, 1080, false, 1, 1, 25, false},
    {"ai16", 0x61693136, 29, 122, 2, 1920, 1080, false, 1, 1, 30000.0 / 1001, false},
    {"ai1p", 0x61693170, 59, 122, 2, 1280, 720, true, 1, 1, 60000.0 / 1001, false},
    {"ai1q", 0x61693171, 50, 122, 2, 1280, 720, true, 1, 1, 50, false},
    {"ai52", 0x61693532, 25, 110, 1, 1440, 1080, true, 4, 3, 25, true},
    {"ai53", 0x61693533, 29, 110, 1, 1440, 1080, true, 4, 3, 30000.0 / 1001, true},
    {"ai55", 0x61693535, 25, 110, 1, 1440, 1080, false, 4, 3, 25, true},
    {"ai56", 0x61693536, 29, 110, 1, 1440, 1080, false, 4, 3, 30000.0 / 1001, true},
    {"ai5p", 0x61693570, 59, 110, 1, 960, 720, true, 4, 3, 60000.0 / 1001, true},
    {"ai5q", 0x61693571, 50, 110, 1, 960, 720, true, 4, 3, 50, true},
};

class AvciHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AvciHeader, ParameterSetsDescribeTheFormat)
{
  const HeaderCase& c = GetParam();
  uint8_t header[AVCI_HEADER_BYTES + 1];
  header[AVCI_HEADER_BYTES] = 0xAB;
  ASSERT_EQ(avciGetHeader(c.code, c.fps, c.height, c.width, header), 0);
  EXPECT_EQ(header[AVCI_HEADER_BYTES], 0xAB);  // nothing beyond the block
  EXPECT_EQ(0, std::memcmp(header, "\0\0\0\1\x67", 5));
  size_t pos = 0;
  Nal sn, pn;
  ASSERT_TRUE(NextNal(header, AVCI_HEADER_BYTES, &pos, &sn));
  ASSERT_TRUE(NextNal(header, AVCI_HEADER_BYTES, &pos, &pn));
  Nal none;
  EXPECT_FALSE(NextNal(header, AVCI_HEADER_BYTES, &pos, &none));
  Sps s;
  ASSERT_EQ(ParseSps(sn.data, sn.size, &s), kOk);
  EXPECT_EQ(s.profileIdc, c.profile);
  EXPECT_EQ(s.constraintFlags & 0x10, 0x10);
  EXPECT_EQ(s.chromaFormatIdc, c.chroma);
  EXPECT_EQ(s.bitDepthLuma, 10u);
  EXPECT_EQ(s.bitDepthChroma, 10u);
  EXPECT_EQ(s.width, c.width);
  EXPECT_EQ(s.height, c.height);
  EXPECT_EQ(s.frameMbsOnly, c.frameMbsOnly);
  EXPECT_EQ(s.sarWidth, c.sarW);
  EXPECT_EQ(s.sarHeight, c.sarH);
  EXPECT_NEAR(s.FrameRate(), c.rate, 1e-9);
  Pps p;
  ASSERT_EQ(ParsePps(pn.data, pn.size, &p, &s), kOk);
  EXPECT_EQ(p.entropyCodingCabac, c.cabac);
  EXPECT_TRUE(p.transform8x8Mode);
}

INSTANTIATE_TEST_SUITE_P(Codes, AvciHeader, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

TEST(AvciHeader, RefusesWhatItCannotDescribe)
{
  uint8_t header[AVCI_HEADER_BYTES];
  EXPECT_EQ(avciGetHeader(0x34363268, 25, 1080, 1920, header), -1);  // plain h264
  EXPECT_EQ(avciGetHeader(0x61693132, 25, 720, 1280, header), -1);   // not the format's size
  EXPECT_EQ(avciGetHeader(0x61693132, 25, 1080, 1920, nullptr), -1);
  EXPECT_EQ(avciGetHeader(0x61693132, 0, 0, 0, header), 0);  // size from the code, no timing
  size_t pos = 0;
  Nal n;
  ASSERT_TRUE(NextNal(header, sizeof header, &pos, &n));
  Sps s;
  ASSERT_EQ(ParseSps(n.data, n.size, &s), kOk);
  EXPECT_FALSE(s.timingInfoPresent);
}

}  // namespace
