// De-interlacing kernels and the printed stereo-3D record.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kvdeinterlace.h"

namespace {

// Rows of one byte each: row y holds value[y] in every byte.
std::vector<uint8_t> rows(const std::vector<uint8_t>& value, int32_t pitch)
{
  std::vector<uint8_t> p(value.size() * (size_t)pitch);
  for (size_t y = 0; y < value.size(); ++y) memset(p.data() + y * (size_t)pitch, value[y], (size_t)pitch);
  return p;
}

TEST(KvDeInterlace, RebuildsTheOtherFieldByMode)
{
  static const struct {
    uint32_t mode, field;
    std::vector<uint8_t> want;
  } kCases[] = {
      {2, 1, {10, 10, 30, 30}},  // second field repeats the line above
      {2, 2, {20, 20, 20, 40}},  // first field: the top line takes the one below
      {3, 1, {10, 20, 30, 30}},  // average of the kept lines around, last line repeated
      {3, 2, {20, 20, 30, 40}},
      {4, 1, {15, 25, 35, 40}},  // blend with the next line
      {1, 1, {10, 20, 30, 40}},  // nothing
      {9, 1, {10, 20, 30, 30}},  // other modes interpolate
  };
  for (const auto& k : kCases) {
    std::vector<uint8_t> p = rows({10, 20, 30, 40}, 8);
    ASSERT_EQ(kvDeInterlace(p.data(), 8, p.data(), 8, 8, 4, k.mode, k.field, KVDI_FORMAT_BYTES), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(p[(size_t)y * 8 + 3], k.want[(size_t)y]) << k.mode << "/" << k.field << " row " << y;
    // Into another buffer the source stays as it was.
    std::vector<uint8_t> src = rows({10, 20, 30, 40}, 8), dst(32, 0);
    ASSERT_EQ(kvDeInterlace(src.data(), 8, dst.data(), 8, 8, 4, k.mode, k.field, KVDI_FORMAT_BYTES), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(dst[(size_t)y * 8], k.want[(size_t)y]);
    EXPECT_EQ(src, rows({10, 20, 30, 40}, 8));
  }
}

TEST(KvDeInterlace, V210SamplesAreAveragedAsTenBitValues)
{
  // One 6-pixel group a row (16 bytes); samples 1000 and 24 average to 512.
  const uint32_t hi = 1000u | (1000u << 10) | (1000u << 20), lo = 24u | (24u << 10) | (24u << 20);
  std::vector<uint32_t> p = {hi, hi, hi, hi, 0, 0, 0, 0, lo, lo, lo, lo};
  ASSERT_EQ(kvDeInterlace(p.data(), 16, p.data(), 16, 6, 3, KVDI_MODE_INTERPOLATE, 1, KVDI_FORMAT_V210), 0);
  EXPECT_EQ(p[4], 512u | (512u << 10) | (512u << 20));
}

TEST(KvDeInterlace, BadArgumentsAreRefused)
{
  std::vector<uint8_t> p(64);
  EXPECT_EQ(kvDeInterlace(nullptr, 8, p.data(), 8, 8, 4, 3, 1, 0), -1);
  EXPECT_EQ(kvDeInterlace(p.data(), 8, p.data(), 8, 8, 1, 3, 1, 0), -1);
  EXPECT_EQ(kvDeInterlace(p.data(), 4, p.data(), 8, 8, 4, 3, 1, 0), -1);   // row shorter than the width
  EXPECT_EQ(kvDeInterlace(p.data(), 8, p.data(), 8, 8, 4, 3, 0, 0), -1);   // no such field
  EXPECT_EQ(kvDeInterlace(p.data(), 8, p.data(), 8, 6, 4, 3, 1, KVDI_FORMAT_V210), -1); // v210 row needs 16
}

TEST(Vefxi3dPrint, PrintsTheRecordAtTheFootOfThePicture)
{
  const uint32_t w = 256, h = 64;
  std::vector<uint8_t> px((size_t)w * h * 4, 0);
  KVDRAW_PICTURE pic{px.data(), px.size(), KVDRAW_FMT_BGRA, w, h, w * 4};
  int32_t record[60] = {0, 1, 0, 100, 24, 0, 2};
  EXPECT_GT(vefxi3dPrint(&pic, record, sizeof record, 0x22000001u), 0);
  bool above = false, foot = false;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * 4; ++x)
      if (px[(size_t)y * w * 4 + x]) (y < h - 16 ? above : foot) = true;
  EXPECT_FALSE(above);
  EXPECT_TRUE(foot);
  KVDRAW_PICTURE none{nullptr, 0, KVDRAW_FMT_BGRA, w, h, w * 4};
  EXPECT_EQ(vefxi3dPrint(&none, record, sizeof record, 0), -1);
}

} // namespace
