// No allocation while decoding: once a decoder has delivered its first
// pictures, decoding CAVLC intra pictures (macroblock layer, prediction,
// transforms, deblocking, output) makes no call to operator new.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <new>

#include "idec_decode.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> news{0};
} // namespace

// Counting replacements of the global allocation functions, all of the
// unaligned ones (every other test of the program goes through them too,
// uncounted).
void* operator new(size_t n)
{
  if (counting.load(std::memory_order_relaxed)) news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
  if (counting.load(std::memory_order_relaxed)) news.fetch_add(1, std::memory_order_relaxed);
  return malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// (free of what the malloc above gave: the compiler cannot see they pair.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
#pragma GCC diagnostic pop

using namespace idectest;

namespace {

class NoAllocation : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(NoAllocation, AfterTheFirstPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream(GetParam());
  ASSERT_FALSE(path.empty());
  const Bytes s = bytesOf(path);
  const auto units = accessUnits(s);
  ASSERT_GE(units.size(), 1u);
  // The same pictures over and over: after the first rounds every picture
  // buffer of the decoder's pool has been used and holds what it needs.
  constexpr size_t kWarmRounds = 12, kRounds = 16;
  std::vector<Bytes> twice;
  for (size_t r = 0; r < kRounds; ++r) twice.insert(twice.end(), units.begin(), units.end());
  IdecDecodeCall probe{};
  probe.data = s.data();
  probe.size = (uint32_t)s.size();
  IdecStreamInfo info;
  ASSERT_EQ(idecGetStreamInfo(&probe, &info), 0u);
  info.threadCount = 4;
  info.timeoutMs = 20000;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
  std::vector<uint8_t> frame(frameSize(info));
  size_t frames = 0;
  long counted = 0;
  for (size_t i = 0; i < twice.size(); ++i) {
    if (i == kWarmRounds * units.size()) {
      news = 0;
      counting = true;
    }
    IdecDecodeCall c{};
    c.decoder = h;
    c.data = twice[i].data();
    c.size = (uint32_t)twice[i].size();
    c.tag = i + 1;
    for (int guard = 0; guard < 1000; ++guard) {
      IdecOutput o{frame.data(), nullptr, 0};
      const uint32_t st = idecDecodeStream(&c, &o);
      frames += (st & IDEC_STATUS_FRAME) != 0;
      EXPECT_FALSE(st & IDEC_STATUS_ERROR);
      if (st & (IDEC_STATUS_INPUT_USED | IDEC_STATUS_LOCK_TIMEOUT)) break;
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
  }
  counting = false;
  counted = news;
  EXPECT_EQ(idecCloseDecoder(h), 0u);
  EXPECT_GE(frames, (kRounds - 1) * units.size());
  EXPECT_EQ(counted, 0) << "operator new called while decoding";
}

INSTANTIATE_TEST_SUITE_P(Streams, NoAllocation,
                         ::testing::Values("ci420slices", "ci422mbaff", "ci444p10", "avci100i"));
