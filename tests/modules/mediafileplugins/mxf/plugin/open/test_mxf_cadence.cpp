// The sample cadence ratio and channel masks of the MXF reader object.
#include <gtest/gtest.h>

#include "kvMXFClass.h"

namespace {

struct CadenceRow {
  uint32_t samples, rate, scale;
  int64_t num, den;
};

// Samples per picture are num / den: 1601.6 at 29.97, 2002 at 23.976,
// 800.8 at 59.94, whole numbers at integer rates.
TEST(MxfCadence, RatioOfSamplesPerPicture)
{
  const CadenceRow rows[] = {
      {48000, 30000, 1001, 48048, 30}, {48000, 24000, 1001, 48048, 24}, {48000, 25, 1, 1920, 1},
      {48000, 50, 1, 960, 1},          {48000, 60000, 1001, 48048, 60}, {48000, 30, 1, 1600, 1},
      {44100, 25, 1, 1764, 1},         {48000, 2997, 100, 48048, 30},   {48000, 0, 0, 0, 0},
  };
  for (const CadenceRow& r : rows) {
    int64_t num = -1, den = -1;
    CMFMXF::MxfCadenceRatio(r.samples, r.rate, r.scale, &num, &den);
    EXPECT_EQ(num, r.num) << r.samples << " at " << r.rate << "/" << r.scale;
    EXPECT_EQ(den, r.den) << r.samples << " at " << r.rate << "/" << r.scale;
  }
}

TEST(MxfCadence, ChannelMaskHasTheCountLowestBits)
{
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 0}, {1, 1}, {2, 3}, {8, 255}, {31, 0x7FFFFFFFu}, {32, 0xFFFFFFFFu}};
  for (const auto& r : rows) EXPECT_EQ(CMFMXF::MxfChannelMask(r.first), r.second) << r.first;
}

}  // namespace
