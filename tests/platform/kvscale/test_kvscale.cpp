// Bilinear and nearest scaling of 32-bit pictures: exact values at known
// positions, byte order and pitch kept, and refusals that write nothing.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "kvscale.h"

namespace {

// One row of single-channel values spread over all four bytes with offsets,
// so a mixed-up channel shows.
std::vector<uint8_t> row(const std::vector<uint8_t>& v)
{
  std::vector<uint8_t> out;
  for (uint8_t x : v) {
    out.push_back(x);
    out.push_back(uint8_t(255 - x));
    out.push_back(uint8_t(x / 2));
    out.push_back(7);
  }
  return out;
}

struct RowCase {
  const char* name;
  std::vector<uint8_t> src;
  int32_t dstWidth;
  int32_t mode;
  std::vector<uint8_t> expected;
};

class ScaleRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ScaleRow, ValuesAtPixelCentres)
{
  const RowCase& c = GetParam();
  std::vector<uint8_t> src = row(c.src);
  std::vector<uint8_t> dst(size_t(c.dstWidth) * 4, 0xEE);
  const int32_t w = int32_t(c.src.size());
  ASSERT_EQ(kvscale_rgb(src.data(), w, 1, w * 4, dst.data(), c.dstWidth, 1, c.dstWidth * 4, c.mode), KVSCALE_OK);
  EXPECT_EQ(dst, row(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Kvscale, ScaleRow,
    ::testing::Values(RowCase{"identity", {0, 10, 200, 255}, 4, 2, {0, 10, 200, 255}},
                      // Centres at -0.25 (edge), 0.25, 0.75, 1.25 (edge) of the source.
                      RowCase{"double", {0, 255}, 4, 2, {0, 64, 191, 255}},
                      RowCase{"halve averages pairs", {0, 100, 200, 40}, 2, 2, {50, 120}},
                      RowCase{"uniform stays uniform", {90, 90, 90, 90, 90}, 3, 2, {90, 90, 90}},
                      RowCase{"nearest", {0, 100, 200, 40}, 2, 0, {100, 40}},
                      RowCase{"one pixel widened", {33}, 5, 2, {33, 33, 33, 33, 33}}),
    [](const ::testing::TestParamInfo<RowCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Kvscale, RowsInterpolateAndPitchPaddingIsLeftAlone)
{
  // 1 x 2 picture (top 0, bottom 200) to 1 x 4, rows 8 bytes apart.
  std::vector<uint8_t> src = {0, 0, 0, 0, 200, 200, 200, 200};
  std::vector<uint8_t> dst(4 * 8, 0xEE);
  ASSERT_EQ(kvscale_rgb(src.data(), 1, 2, 4, dst.data(), 1, 4, 8, 2), KVSCALE_OK);
  const uint8_t expected[4] = {0, 50, 150, 200};
  for (int y = 0; y < 4; ++y) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[size_t(y) * 8 + c], expected[y]) << "row " << y;
    for (int c = 4; c < 8; ++c) EXPECT_EQ(dst[size_t(y) * 8 + c], 0xEE) << "padding of row " << y;
  }
  // A negative height is a magnitude.
  std::vector<uint8_t> dst2(4 * 8, 0xEE);
  ASSERT_EQ(kvscale_rgb(src.data(), 1, -2, 4, dst2.data(), 1, -4, 8, 2), KVSCALE_OK);
  EXPECT_EQ(dst2, dst);
}

TEST(Kvscale, BadArgumentsAreRefusedAndWriteNothing)
{
  std::vector<uint8_t> src(16 * 4, 1), dst(16 * 4, 0xEE);
  const std::vector<uint8_t> untouched = dst;
  struct Bad {
    const void* s;
    int32_t sw, sh, sp;
    void* d;
    int32_t dw, dh, dp;
    int32_t expected;
  } cases[] = {
      {nullptr, 4, 4, 16, dst.data(), 4, 4, 16, KVSCALE_ERR_ARG},
      {src.data(), 4, 4, 16, nullptr, 4, 4, 16, KVSCALE_ERR_ARG},
      {src.data(), 0, 4, 16, dst.data(), 4, 4, 16, KVSCALE_ERR_SIZE},
      {src.data(), 4, 4, 16, dst.data(), 4, 0, 16, KVSCALE_ERR_SIZE},
      {src.data(), 4, 4, 12, dst.data(), 4, 4, 16, KVSCALE_ERR_SIZE},  // source row short
      {src.data(), 4, 4, 16, dst.data(), 4, 4, 15, KVSCALE_ERR_SIZE},  // destination row short
      {src.data(), KVSCALE_MAX_DIM + 1, 1, 16, dst.data(), 4, 4, 16, KVSCALE_ERR_SIZE},
      {src.data(), 4, 4, 16, dst.data(), 4, INT32_MIN, 16, KVSCALE_ERR_SIZE},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(kvscale_rgb(c.s, c.sw, c.sh, c.sp, c.d, c.dw, c.dh, c.dp, 2), c.expected);
    EXPECT_EQ(dst, untouched);
  }
}

} // namespace
