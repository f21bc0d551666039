// Memory blocks and the bounded copy helpers.
#include "kvmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(KvMem, BlocksAreZeroedAlignedAndSized)
{
  auto* p = static_cast<unsigned char*>(KVAlloc(1000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  bool zero = true;
  for (int i = 0; i < 1000; ++i) zero = zero && p[i] == 0;
  EXPECT_TRUE(zero);
  EXPECT_EQ(KVAllocSize(p), 1000u);
  void* e1 = KVAlloc(0);
  void* e2 = KVAlloc(0);
  ASSERT_NE(e1, nullptr);
  // Empty blocks are real blocks: non-null, distinct from each other, reported as size 0, and
  // released like the others.
  EXPECT_NE(e1, e2);
  EXPECT_EQ(KVAllocSize(e1), 0u);
  KVFree(p);
  KVFree(e1);
  KVFree(e2);
  KVFree(nullptr);
  EXPECT_EQ(KVAlloc(SIZE_MAX), nullptr);
  // With a size this near the top, any bytes an allocator adds for itself can wrap the sum round
  // to a small number, so the request has to be refused.
  EXPECT_EQ(KVAlloc(SIZE_MAX - 8), nullptr);
}

TEST(KvMem, SafeCopiesStopAtTheCapacity)
{
  unsigned char dst[12];
  std::memset(dst, 0xEE, sizeof dst);
  const char src[] = "0123456789ABCDEF";
  // The count is 16 but the capacity 8, so 8 bytes are copied; the 0xEE at index 8 shows that the
  // ninth was left alone.
  EXPECT_EQ(kvOSCopyMemorySafe(dst, src, 16, 8), 8u);
  EXPECT_EQ(std::memcmp(dst, "01234567", 8), 0);
  EXPECT_EQ(dst[8], 0xEE);
  EXPECT_EQ(kvOSZeroMemorySafe(dst, 100, 4), 4u);
  EXPECT_EQ(dst[3], 0);
  // Index 4 still holds the '4' of the earlier copy, as zeroing stopped at 4 of the 100 bytes
  // asked for.
  EXPECT_EQ(dst[4], '4');
  EXPECT_EQ(kvOSCopyMemorySafe(dst, src, 3, 8), 3u);
  EXPECT_EQ(kvOSCopyMemorySafe(nullptr, src, 3, 8), 0u);
  char overlap[] = "abcdef";
  // Source and target overlap. A plain forward byte copy would smear the first letter and give
  // "aaaaaf".
  kvOSCopyMemory(overlap + 1, overlap, 4);
  EXPECT_STREQ(overlap, "aabcdf");
}

TEST(KvMem, PitchCopyTakesTheNarrowerRowAndBottomUpPitches)
{
  const unsigned char src[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  unsigned char dst[3][6];
  std::memset(dst, 0, sizeof dst);
  EXPECT_EQ(kvOSCopyWithPitch(dst, 6, src, 4, 3), 0);
  EXPECT_EQ(dst[1][3], 8);
  // Rows are 4 bytes in the source and 6 in the target, so 4 are copied and the last two of each
  // target row stay zero.
  EXPECT_EQ(dst[1][4], 0);
  std::memset(dst, 0, sizeof dst);
  // Starting at the last row and stepping back 4 bytes puts 9 first and ends with row {1, 2, 3,
  // 4}. The row width comes from the size of the pitch, not its sign.
  EXPECT_EQ(kvOSCopyWithPitch(dst, 6, src[2], -4, 3), 0);  // flip vertically
  EXPECT_EQ(dst[0][0], 9);
  EXPECT_EQ(dst[2][3], 4);
  EXPECT_EQ(kvOSCopyWithPitch(nullptr, 6, src, 4, 3), -1);
  EXPECT_EQ(kvOSCopyWithPitch(nullptr, 6, src, 4, 0), 0);
}

TEST(KvMem, PatternFillAndByteOrder)
{
  unsigned char b[10];
  SetMemoryFast(b, 0x10801080u, sizeof b);
  // The pattern is laid down low byte first. Ten bytes take two whole patterns and half of a
  // third, so the tail is covered too.
  const unsigned char expect[10] = {0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10};
  EXPECT_EQ(std::memcmp(b, expect, 10), 0);

  uint32_t words[2] = {0x11223344u, 0xAABBCCDDu};
  EndianConvertDword(words, words, 2);
  EXPECT_EQ(words[0], 0x44332211u);
  EXPECT_EQ(words[1], 0xDDCCBBAAu);
  uint16_t shorts[2] = {0x1234, 0xABCD}, out[2];
  EndianConvertWord(out, shorts, 2);
  EXPECT_EQ(out[0], 0x3412);
  EXPECT_EQ(out[1], 0xCDAB);
  uint64_t q = 0x0102030405060708ull;
  EndianConvertQword(&q, &q, 1);
  EXPECT_EQ(q, 0x0807060504030201ull);
}

}  // namespace
