// The vector row kernels of the planar 10- and 12-bit to '012v' conversions
// against the plain loop, byte for byte: widths on either side of a 6-pixel
// block, of the 12- and 24-pixel vector steps and of the 48-pixel row
// padding, planes starting at every sample offset within a vector, output
// rows at every word offset, and a whole 2160p picture. Samples are random
// 16-bit words, so the masking of the bits above the tenth and the hold to
// 4-1019 are checked too.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pixconv_planar.h"

namespace {

enum class Kind { P422_10, P422_12, P420_10 };

// The conversion of kind over planes of the given strides (in samples)
// into rows of dstPitch bytes.
std::vector<uint8_t> convert(Kind kind, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t w,
                             uint32_t h, uint32_t dstPitch, uint32_t dstOffset, uint32_t ys, uint32_t cs)
{
  // Filled with a pattern so bytes the conversion skips show.
  std::vector<uint8_t> out(size_t(dstPitch) * h + dstOffset, 0xA5);
  uint8_t* dst = out.data() + dstOffset;
  if (kind == Kind::P422_10) cycbcr_yuv422p10_to_012v(dst, y, cb, cr, w, h, dstPitch, int32_t(ys * 2), int32_t(cs * 2));
  if (kind == Kind::P422_12) cycbcr_yuv422p12_to_012v(dst, y, cb, cr, w, h, dstPitch, int32_t(ys * 2), int32_t(cs * 2));
  if (kind == Kind::P420_10)
    cycbcr_yuv420p10_to_012v(dst, y, cb, cr, w, h, dstPitch, int32_t(ys * 2), int32_t(cs * 2), 0);
  return out;
}

// Every level the processor has gives the plain loop's bytes.
void expectSameAtEveryLevel(Kind kind, uint32_t w, uint32_t h, uint32_t offset, uint32_t dstWords, uint32_t seed)
{
  const uint32_t cw = (w + 1) / 2, ch = kind == Kind::P420_10 ? (h + 1) / 2 : h;
  // Strides a few samples past the row, so rows start at other offsets too.
  const uint32_t ys = w + offset, cs = cw + offset;
  std::mt19937 random(seed);
  std::vector<uint16_t> planes(offset + size_t(ys) * h + 2 * size_t(cs) * ch + 16);
  for (uint16_t& s : planes) s = uint16_t(random());
  const uint16_t* y = planes.data() + offset;
  const uint16_t* cb = y + size_t(ys) * h;
  const uint16_t* cr = cb + size_t(cs) * ch;
  const uint32_t pitch = pc012vPitch(w) + 4 * dstWords;
  const int best = pc012vPlanarLevel(-1);
  pc012vPlanarLevel(0);
  const std::vector<uint8_t> plain = convert(kind, y, cb, cr, w, h, pitch, 4 * dstWords, ys, cs);
  for (int level = 1; level <= best; ++level) {
    ASSERT_EQ(pc012vPlanarLevel(level), level);
    const std::vector<uint8_t> fast = convert(kind, y, cb, cr, w, h, pitch, 4 * dstWords, ys, cs);
    size_t at = 0;
    while (at < plain.size() && plain[at] == fast[at]) ++at;
    EXPECT_EQ(at, plain.size()) << "level " << level << ", kind " << int(kind) << ", " << w << "x" << h
                                << ", offset " << offset << ", output words " << dstWords << ": first difference at byte "
                                << at;
  }
  pc012vPlanarLevel(best);
}

TEST(Planar012v, VectorRowsEqualThePlainLoop)
{
  const uint32_t widths[] = {1,  2,  3,  5,  6,  7,  11, 12, 13, 15,  16,  17,  18,  23,  24,   25,  27,
                             28, 29, 30, 35, 36, 41, 47, 48, 49, 52, 53, 95, 96, 97, 100, 719, 720, 1279, 1918, 1920, 1921};
  uint32_t seed = 1;
  for (Kind kind : {Kind::P422_10, Kind::P422_12, Kind::P420_10})
    for (uint32_t w : widths)
      for (uint32_t offset = 0; offset < 16; ++offset)
        expectSameAtEveryLevel(kind, w, 3, offset, offset % 4, seed++);
}

TEST(Planar012v, WholeUhdPicturesEqualThePlainLoop)
{
  for (Kind kind : {Kind::P422_10, Kind::P422_12, Kind::P420_10}) {
    expectSameAtEveryLevel(kind, 3840, 2160, 0, 0, 7);
    expectSameAtEveryLevel(kind, 4096, 2160, 3, 1, 8);
  }
}

TEST(Planar012v, LevelsAreHeldToTheProcessor)
{
  const int best = pc012vPlanarLevel(-1);
  EXPECT_GE(best, 0);
  EXPECT_LE(pc012vPlanarLevel(9), best);
  EXPECT_EQ(pc012vPlanarLevel(0), 0);
  pc012vPlanarLevel(best);
}

} // namespace
