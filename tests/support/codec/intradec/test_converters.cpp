// Layout 0's converters on a hand-filled picture: the cropped window of
// each plane, one field's rows, 8-bit saturation; ConvertNone writes nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder.h"
#include "dispatch.h"

using namespace intradec;

namespace {

struct Planes {
  std::unique_ptr<DecoderContext> d{new DecoderContext()};
  Picture p;
  // A 4:2:0 picture of 32 x 16 coded samples shown as 28 x 12 from (2, 2);
  // sample value = plane * 1000 + row * 40 + column.
  Planes()
  {
    d->chromaFormat = 1;
    d->codedWidth = 32;
    d->codedHeight = 16;
    d->chromaWidth = 16;
    d->chromaHeight = 8;
    d->cropLeft = 2;
    d->cropTop = 2;
    d->outWidth = 28;
    d->outHeight = 12;
    d->outChromaWidth = 14;
    d->outChromaHeight = 6;
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? 16 : 32, h = plane ? 8 : 16;
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) p.samples.push_back((uint16_t)(plane * 1000 + r * 40 + c));
    }
  }
  // What layout 0 holds: each plane's window, of rows first, first + step, ...
  std::vector<uint16_t> expected(int step, int first) const
  {
    std::vector<uint16_t> v;
    for (int plane = 0; plane < 3; ++plane) {
      const int x0 = plane ? 1 : 2, y0 = plane ? 1 : 2, w = plane ? 14 : 28, h = plane ? 6 : 12;
      for (int r = 0; r < h / step; ++r)
        for (int c = 0; c < w; ++c) v.push_back((uint16_t)(plane * 1000 + (y0 + r * step + first) * 40 + x0 + c));
    }
    return v;
  }
};

} // namespace

TEST(Converters, PlanarLayoutsOfFramesAndFields)
{
  struct Case {
    uint8_t field;
    int step, first;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{1, 2, 0}, Case{2, 2, 1}}) {
    SCOPED_TRACE((int)c.field);
    Planes s;
    const std::vector<uint16_t> want = s.expected(c.step, c.first);
    std::vector<uint16_t> wide(want.size() + 8, 0xEEEE);
    EXPECT_EQ(ConvertPlanar16(*s.d, s.p, c.field, nullptr, reinterpret_cast<uint8_t*>(wide.data())), 0u);
    EXPECT_EQ(std::vector<uint16_t>(wide.begin(), wide.begin() + (long)want.size()), want);
    EXPECT_EQ(wide[want.size()], 0xEEEE) << "written past the frame";
    std::vector<uint8_t> narrow(want.size() + 8, 0xEE);
    EXPECT_EQ(ConvertPlanar8(*s.d, s.p, c.field, nullptr, narrow.data()), 0u);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(narrow[i], want[i] > 255 ? 255 : want[i]) << "sample " << i;
    EXPECT_EQ(narrow[want.size()], 0xEE) << "written past the frame";
  }
}

TEST(Converters, NoneLeavesTheFrameAlone)
{
  Planes s;
  std::vector<uint8_t> frame(64, 0x5A);
  EXPECT_EQ(ConvertNone(*s.d, s.p, 0, nullptr, frame.data()), 0u);
  EXPECT_EQ(frame, std::vector<uint8_t>(64, 0x5A));
}

// The row converters of every slot this processor runs write what slot 0
// writes, byte for byte, over random planes: odd widths (vector bodies with
// every tail length), rows starting at odd samples, depths 8 to 14, and a
// guard after each row that no slot may touch. The widest rows stand for the
// runs of whole planes, which the vector slots write with streaming stores
// from a target address that is not aligned.
TEST(ConverterSlots, EverySlotEqualsSlotZero)
{
  struct Case {
    const char* name;
    const PlanarRowFn* table;
    uint32_t bytesPerSample;
  };
  const Case cases[] = {{"Row8", kKernels.convertRow8, 1}, {"Row16", kKernels.convertRow16, 2}};
  const uint32_t widths[] = {1, 3, 7, 9, 15, 17, 31, 33, 47, 63, 65, 95, 719, 959, 1919, 262147};
  constexpr uint32_t kRows = 5, kGuard = 40;
  std::mt19937 rng(9201);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int depth = 8; depth <= 15; ++depth) {
      // Depth 15 stands for samples out of range: every slot saturates them alike.
      const uint32_t maxv = depth == 15 ? 0xFFFF : (1u << depth) - 1;
      for (uint32_t w : widths) {
        const uint32_t x0 = rng() % 4, stride = w + 8;
        std::vector<uint16_t> plane((size_t)stride * kRows);
        for (uint16_t& s : plane) s = (uint16_t)(rng() % 4 == 0 ? (rng() & 1 ? maxv : 255 + rng() % 3) : rng() % (maxv + 1));
        const size_t rowBytes = (size_t)w * c.bytesPerSample;
        std::vector<uint8_t> want(kRows * (rowBytes + kGuard), 0xA5);
        for (uint32_t r = 0; r < kRows; ++r)
          c.table[0](plane.data() + (size_t)r * stride + x0, want.data() + r * (rowBytes + kGuard), w);
        for (int slot = 1; slot < kKernelSlots; ++slot) {
          if ((slot < kLevelAvx2 ? slot : kLevelAvx2) > ProcessorKernelLevel()) continue;
          std::vector<uint8_t> got(want.size(), 0xA5);
          for (uint32_t r = 0; r < kRows; ++r)
            c.table[slot](plane.data() + (size_t)r * stride + x0, got.data() + r * (rowBytes + kGuard), w);
          ASSERT_EQ(got, want) << "slot " << slot << " depth " << depth << " width " << w << " from " << x0;
        }
      }
    }
  }
  // Slot 0 itself: the sample saturated to a byte, or the sample's two bytes.
  const uint16_t row[5] = {0, 255, 256, 1023, 0xFFFF};
  uint8_t narrow[5];
  kKernels.convertRow8[0](row, narrow, 5);
  EXPECT_EQ(std::vector<uint8_t>(narrow, narrow + 5), (std::vector<uint8_t>{0, 255, 255, 255, 255}));
  uint16_t wide[5];
  kKernels.convertRow16[0](row, reinterpret_cast<uint8_t*>(wide), 5);
  EXPECT_EQ(std::vector<uint16_t>(wide, wide + 5), std::vector<uint16_t>(row, row + 5));
}
