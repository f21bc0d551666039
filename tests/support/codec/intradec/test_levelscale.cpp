// The slice's dequantisation factors from its picture parameter set: flat
// lists give 16 normAdjust; an x264 cqm=jvt stream's parsed lists give
// the standard's default matrices times normAdjust (clause 8.5.9).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "idec_fixtures.h"
#include "levelscale.h"
#include "nal_walk.h"

using namespace intradec;
using namespace idectest;

namespace {

// LevelScale4x4 at (list, m, row, column); LevelScale8x8 at (inter, c, m, row, column).
int16_t at4(const LevelScaleTable& t, int list, int m, int row, int column)
{
  return t.v[kLevelScale4x4Base + 96 * list + 16 * m + 4 * row + column];
}
int16_t at8(const LevelScaleTable& t, int inter, int c, int m, int row, int column)
{
  return t.v[kLevelScaleInter8x8 * inter + 384 * c + 64 * m + 8 * column + row];
}

} // namespace

TEST(LevelScale, FlatListsGiveSixteenTimesNormAdjust)
{
  PpsSyntax pps{};
  memset(pps.ScalingList4x4, 16, sizeof pps.ScalingList4x4);
  memset(pps.ScalingList8x8, 16, sizeof pps.ScalingList8x8);
  LevelScaleTable t;
  BuildLevelScaleTable(pps, 3, &t);
  // Equation 8-315's v for m 0 and 5; 8-318's for m 0 and 3.
  EXPECT_EQ(at4(t, 0, 0, 0, 0), 16 * 10);
  EXPECT_EQ(at4(t, 4, 0, 1, 3), 16 * 16);
  EXPECT_EQ(at4(t, 2, 0, 0, 1), 16 * 13);
  EXPECT_EQ(at4(t, 5, 5, 2, 2), 16 * 18);
  EXPECT_EQ(at4(t, 1, 5, 3, 1), 16 * 29);
  EXPECT_EQ(at8(t, 0, 0, 0, 4, 4), 16 * 20);
  EXPECT_EQ(at8(t, 1, 2, 0, 3, 5), 16 * 18);
  EXPECT_EQ(at8(t, 0, 1, 3, 2, 6), 16 * 45);
  EXPECT_EQ(at8(t, 0, 0, 3, 4, 1), 16 * 26);
  EXPECT_EQ(at8(t, 1, 0, 3, 0, 2), 16 * 35);
  EXPECT_EQ(at8(t, 0, 0, 3, 1, 2), 16 * 33);
}

TEST(LevelScale, JvtMatricesOfAnX264StreamScaleAsTheStandardsDefaults)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = workDir() + "/cqm-jvt.h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 1 -c:v "
                    "libx264 -profile:v high -x264-params cqm=jvt:8x8dct=1 -y '" + path + "' >/dev/null 2>&1").c_str()),
            0);
  const Bytes data = bytesOf(path);
  SpsRecord* sps = newSpsStore();
  PpsRecord* ppsStore = newPpsStore();
  PpsRecord* pps = nullptr;
  forEachNalUnit(data, [&](const NalUnit& nal) {
    SpsRecord* boundSps = nullptr;
    if (nal.nalUnitType == 7 && !pps) {
      EXPECT_EQ(parseSps(nal, 0, sps, &boundSps, nullptr), 0u);
    } else if (nal.nalUnitType == 8 && !pps) {
      EXPECT_EQ(parsePps(nal, 0, sps, ppsStore, &pps, nullptr), 0u);
    }
  });
  ASSERT_NE(pps, nullptr);
  LevelScaleTable t;
  BuildLevelScaleTable(pps->s, 1, &t);
  // Default_4x4_Intra/Inter and Default_8x8_Intra/Inter (Tables 7-3, 7-4) at
  // their first and last positions, times normAdjust.
  EXPECT_EQ(at4(t, 0, 0, 0, 0), 6 * 10);
  EXPECT_EQ(at4(t, 0, 0, 3, 3), 42 * 16);
  EXPECT_EQ(at4(t, 1, 2, 0, 1), 13 * 16);
  EXPECT_EQ(at4(t, 3, 0, 0, 0), 10 * 10);
  EXPECT_EQ(at4(t, 5, 4, 3, 3), 34 * 25);
  EXPECT_EQ(at8(t, 0, 0, 0, 0, 0), 6 * 20);
  EXPECT_EQ(at8(t, 0, 0, 0, 7, 7), 42 * 18);
  EXPECT_EQ(at8(t, 0, 0, 1, 0, 1), 10 * 21);
  EXPECT_EQ(at8(t, 1, 0, 0, 0, 0), 9 * 20);
  EXPECT_EQ(at8(t, 1, 0, 5, 7, 7), 35 * 32);
  freeParameterSets(sps, ppsStore);
}
