// The allocator of the picture planes and records: every block reads as
// zero without a fill by its vector (also a block freed dirty and taken
// again), and large blocks start on a huge-page boundary.
#include <gtest/gtest.h>

#include "hugepages.h"
#include "mbrecord.h"

#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

using intradec::HugePageAllocator;
using intradec::MbRecord;

template <typename T> bool allZero(const std::vector<T, HugePageAllocator<T>>& v)
{
  const unsigned char* b = reinterpret_cast<const unsigned char*>(v.data());
  for (size_t i = 0; i < v.size() * sizeof(T); ++i)
    if (b[i]) return false;
  return true;
}

template <typename T> void checkSizes(const std::vector<size_t>& counts)
{
  for (size_t n : counts) {
    for (int round = 0; round < 2; ++round) {
      // The second round takes the memory the first one left dirty.
      std::vector<T, HugePageAllocator<T>> v;
      v.resize(n);
      ASSERT_EQ(v.size(), n);
      EXPECT_TRUE(allZero(v)) << n << " elements of " << sizeof(T) << " bytes, round " << round;
      if (n * sizeof(T) >= intradec::kHugePageFrom) {
        EXPECT_EQ((uintptr_t)v.data() % intradec::kHugePageBytes, 0u) << n;
      }
      memset(static_cast<void*>(v.data()), 0xA5, n * sizeof(T));
    }
  }
}

TEST(HugePages, BlocksComeZeroAndLargeOnesAligned)
{
  // Below and above the huge-page threshold, odd sizes (a 1080p 4:2:2 pool
  // picture and its records) included.
  checkSizes<uint16_t>({1, 4096, (1u << 19) - 1, 1u << 19, 1920 * 1088 * 2 + 7});
  checkSizes<MbRecord>({1, 120, 2047, 2048, 120 * 68});
}

} // namespace
