// Sound at the fixed places of a content package (kinds 2, 13 and 18) and
// the D-10 reference's fallback element: packages written here, the place
// found checked against where the writer put each element; packages without
// the layout, damaged or cut short, are not taken for it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mxfaudiokinds.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSystem = 0x04, kPicture = 0x15, kSound = 0x16, kData = 0x17, kFill = 0xFF;

// A KLV of item type `item` (kFill: a fill item) with a 4-byte BER length;
// its value is `size` bytes of `tag`.
Bytes Klv(uint8_t item, uint32_t size, uint8_t tag = 0)
{
  Bytes v = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, item, 0x01, 0x01, 0x01};
  if (item == kFill) v = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0};
  v.push_back(0x83);
  v.push_back(uint8_t(size >> 16));
  v.push_back(uint8_t(size >> 8));
  v.push_back(uint8_t(size));
  v.insert(v.end(), size, tag);
  return v;
}

struct Buffer : MxfByteSource {
  Bytes b;
  size_t Read(int64_t offset, uint8_t* out, size_t n) override
  {
    if (offset < 0 || size_t(offset) >= b.size()) return 0;
    n = std::min(n, b.size() - size_t(offset));
    std::memcpy(out, b.data() + offset, n);
    return n;
  }
  void Add(const Bytes& k) { b.insert(b.end(), k.begin(), k.end()); }
};

// Package of kind 2: a 512-byte lead KLV, then nine KLVs whose 3rd/5th and
// 7th/9th are the sound of channels 0-1 and 2-3 (tags 0xA0.., others 0).
void Dv(Buffer& p, bool sound = true)
{
  p.Add(Klv(kSystem, 512 - 20));
  for (int i = 1; i <= 9; ++i) p.Add(i % 2 ? Klv(sound ? kSound : kData, 200, uint8_t(0xA0 + i)) : Klv(kData, 12));
}
// Kind 13: system, picture, a fill item, then four mono elements.
void PairedMono(Buffer& p)
{
  p.Add(Klv(kSystem, 28));
  p.Add(Klv(kPicture, 300));
  p.Add(Klv(kFill, 40));
  for (int i = 2; i <= 5; ++i) p.Add(Klv(kSound, 3840, uint8_t(0xA0 + i)));
}
// Kind 18: a 97-byte lead KLV, then data, left, data, right.
void Stride(Buffer& p, uint32_t right)
{
  p.Add(Klv(kSystem, 97 - 20));
  p.Add(Klv(kData, 8));
  p.Add(Klv(kSound, 3204, 0xA1));
  p.Add(Klv(kData, 8));
  p.Add(Klv(kSound, right, 0xA2));
}

struct PlaceCase {
  const char* name;
  uint32_t kind;
  uint32_t channel;
  std::function<void(Buffer&)> build;
  size_t cut;  // bytes cut off the end
  MxfFixedPlace expect;
  uint8_t leftTag, rightTag;  // what the placed elements hold
};

const PlaceCase kPlaces[] = {
    {"dv_ch0", 2, 0, [](Buffer& p) { Dv(p); }, 0, MxfFixedPlace::Placed, 0xA3, 0xA5},
    {"dv_ch2", 2, 2, [](Buffer& p) { Dv(p); }, 0, MxfFixedPlace::Placed, 0xA7, 0xA9},
    {"dv_ch4_is_ch0", 2, 4, [](Buffer& p) { Dv(p); }, 0, MxfFixedPlace::Placed, 0xA3, 0xA5},
    {"dv_without_sound_there", 2, 0, [](Buffer& p) { Dv(p, false); }, 0, MxfFixedPlace::NotThere, 0, 0},
    {"dv_cut_in_right", 2, 0, [](Buffer& p) { p.Add(Klv(kSystem, 492)); for (int i = 1; i <= 5; ++i) p.Add(Klv(kSound, 200, uint8_t(0xA0 + i))); },
     100, MxfFixedPlace::NotThere, 0, 0},
    {"paired_ch0", 13, 0, PairedMono, 0, MxfFixedPlace::Placed, 0xA2, 0xA3},
    {"paired_ch2", 13, 2, PairedMono, 0, MxfFixedPlace::Placed, 0xA4, 0xA5},
    {"paired_odd_channel", 13, 3, PairedMono, 0, MxfFixedPlace::Placed, 0xA2, 0xA3},
    {"paired_ch4_missing", 13, 4, PairedMono, 0, MxfFixedPlace::NotThere, 0, 0},
    {"stride_3204", 18, 0, [](Buffer& p) { Stride(p, 3204); }, 0, MxfFixedPlace::Placed, 0xA1, 0xA2},
    {"stride_3202", 18, 1, [](Buffer& p) { Stride(p, 3202); }, 0, MxfFixedPlace::Placed, 0xA1, 0xA2},
    {"stride_3203_refused", 18, 0, [](Buffer& p) { Stride(p, 3203); }, 0, MxfFixedPlace::Refused, 0, 0},
    {"stride_right_past_end", 18, 0, [](Buffer& p) { Stride(p, 3204); }, 1, MxfFixedPlace::NotThere, 0, 0},
    {"stride_lead_not_a_klv", 18, 0, [](Buffer& p) { p.Add(Klv(kSystem, 90)); p.Add(Klv(kSound, 3204)); }, 0,
     MxfFixedPlace::NotThere, 0, 0},
    {"other_kind", 3, 0, PairedMono, 0, MxfFixedPlace::NotThere, 0, 0},
};

class MxfFixedSound : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(MxfFixedSound, ElementsAreWhereTheWriterPutThem)
{
  const PlaceCase& c = GetParam();
  // The package follows 100 bytes of something else: places count from its start.
  Buffer p;
  p.Add(Klv(kData, 80));
  const int64_t start = int64_t(p.b.size());
  c.build(p);
  p.b.resize(p.b.size() - c.cut);
  MxfWalkedKlv l{}, r{};
  ASSERT_EQ(MxfFixedSoundPlace(p, c.kind, start, int64_t(p.b.size()), c.channel, &l, &r), c.expect);
  if (c.expect != MxfFixedPlace::Placed) return;
  ASSERT_GT(l.length, 0u);
  ASSERT_LE(r.value + int64_t(r.length), int64_t(p.b.size()));
  EXPECT_EQ(p.b[size_t(l.value)], c.leftTag);
  EXPECT_EQ(p.b[size_t(l.value + int64_t(l.length) - 1)], c.leftTag);
  EXPECT_EQ(p.b[size_t(r.value)], c.rightTag);
  EXPECT_EQ(p.b[size_t(r.value - 20 + 12)], kSound);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MxfFixedSound, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PlaceCase>& i) { return std::string(i.param.name); });

TEST(MxfD10Fallback, TakesTheThirdKlvAfter512Bytes)
{
  Buffer p;
  p.Add(Klv(kSystem, 492));
  p.Add(Klv(kSound, 200, 0xB1));  // the small element a D-10 reference skips
  p.Add(Klv(kData, 10));
  p.Add(Klv(kSound, 3840, 0xB3));
  MxfWalkedKlv k{};
  ASSERT_TRUE(MxfD10FallbackElement(p, 0, int64_t(p.b.size()), &k));
  EXPECT_EQ(k.length, 3840u);
  EXPECT_EQ(p.b[size_t(k.value)], 0xB3);
  // Missing, cut short or before the file: nothing.
  EXPECT_FALSE(MxfD10FallbackElement(p, 0, int64_t(p.b.size()) - 1, &k));
  Buffer two;
  two.Add(Klv(kSystem, 492));
  two.Add(Klv(kSound, 200));
  two.Add(Klv(kData, 10));
  EXPECT_FALSE(MxfD10FallbackElement(two, 0, int64_t(two.b.size()), &k));
  EXPECT_FALSE(MxfD10FallbackElement(p, -5, int64_t(p.b.size()), &k));
}

TEST(MxfKlvWalk, BoundedByTheFileAndTheWalk)
{
  Buffer p;
  for (int i = 0; i < 80; ++i) p.Add(Klv(i % 3 ? kSound : kFill, 4, uint8_t(i)));
  MxfWalkedKlv k{};
  ASSERT_TRUE(MxfWalkKlvs(p, 0, int64_t(p.b.size()), 5, false, &k));
  EXPECT_EQ(p.b[size_t(k.value)], 5);
  ASSERT_TRUE(MxfWalkKlvs(p, 0, int64_t(p.b.size()), 5, true, &k));
  EXPECT_EQ(p.b[size_t(k.value)], 8);  // 0, 3 and 6 are fill
  // The walk gives up rather than run through a whole file.
  EXPECT_FALSE(MxfWalkKlvs(p, 0, int64_t(p.b.size()), 70, false, &k));
  // A length past the file, a length of 2^63, a key that is not one.
  Buffer bad;
  bad.Add(Klv(kSound, 4));
  bad.b[17] = 0x7F;
  EXPECT_FALSE(MxfWalkKlvs(bad, 0, int64_t(bad.b.size()), 0, false, &k));
  Bytes huge = Klv(kSound, 0);
  huge.resize(16);
  huge.push_back(0x88);
  huge.push_back(0x80);
  huge.insert(huge.end(), 7, 0);
  Buffer h;
  h.Add(huge);
  EXPECT_FALSE(MxfWalkKlvs(h, 0, int64_t(h.b.size()), 0, false, &k));
  Buffer nokey;
  nokey.b.assign(40, 0x11);
  EXPECT_FALSE(MxfWalkKlvs(nokey, 0, 40, 0, false, &k));
}

}  // namespace
