// Channel routing across stereo pairs: identity, swaps and mixes that read
// every source before writing, saturation, silence, missing pairs, bounds
// and the per-pair levels after routing.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kvaudioremap.h"

namespace {

struct Pairs {
  std::vector<std::vector<uint8_t>> buf;
  uint8_t* ptr[KVAUDIO_REMAP_PAIRS] = {};
  Pairs(uint32_t npairs, uint32_t frames, int16_t base)
  {
    buf.resize(npairs);
    for (uint32_t q = 0; q < npairs; ++q) {
      buf[q].resize(frames * 4);
      for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t k = 0; k < 2; ++k) set(q, i, k, int16_t(base * int16_t(2 * q + k + 1)));
      ptr[q] = buf[q].data();
    }
  }
  int16_t get(uint32_t q, uint32_t i, uint32_t k) const
  {
    int16_t v;
    memcpy(&v, &buf[q][i * 4 + k * 2], 2);
    return v;
  }
  void set(uint32_t q, uint32_t i, uint32_t k, int16_t v) { memcpy(&buf[q][i * 4 + k * 2], &v, 2); }
};

std::vector<uint32_t> identityMap()
{
  std::vector<uint32_t> m(32);
  for (uint32_t i = 0; i < 32; ++i) m[i] = 1u << i;
  return m;
}

TEST(KvAudioRemap, RoutesByMask)
{
  struct Case {
    const char* name;
    uint32_t out;  // output channel changed
    uint32_t mask; // its source channels
    int16_t want;  // base 100: channel c holds 100 * (c + 1)
  } cases[] = {
      {"swap across pairs", 0, 1u << 3, 400},
      {"mix two sources", 1, (1u << 0) | (1u << 2), 100 + 300},
      {"silence", 2, 0, 0},
      {"missing source channel reads silence", 3, 1u << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pairs p(2, 32, 100);
    std::vector<uint32_t> map = identityMap();
    map[c.out] = c.mask;
    map[c.out ^ 3] = 1u << c.out; // the other end reads the original sample
    int32_t peak[16] = {}, rms[16] = {};
    EXPECT_EQ(AudioRemap16BitPairs(p.ptr, 4, 32 * 4, 32, map.data(), peak, rms), 32u);
    for (uint32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(p.get(c.out / 2, i, c.out & 1), c.want);
      EXPECT_EQ(p.get((c.out ^ 3) / 2, i, (c.out ^ 3) & 1), int16_t(100 * (c.out + 1)));
    }
    const int32_t pk = peak[c.out / 2];
    // Level words: twice the 16-bit magnitude (65536 is full scale).
    EXPECT_EQ((c.out & 1) ? (pk >> 16) : (pk & 0xFFFF), 2 * (c.want < 0 ? -c.want : c.want));
    EXPECT_EQ(rms[c.out / 2], pk); // constant signals: RMS equals peak
  }
}

TEST(KvAudioRemap, IdentityKeepsSamplesAndMeters)
{
  Pairs p(3, 16, -50);
  Pairs ref(3, 16, -50);
  int32_t peak[16] = {}, rms[16] = {};
  std::vector<uint32_t> map = identityMap();
  AudioRemap16BitPairs(p.ptr, 6, 16 * 4, 16, map.data(), peak, rms);
  EXPECT_EQ(p.buf, ref.buf);
  EXPECT_EQ(peak[2], int32_t(500 | (600 << 16)));
  EXPECT_EQ(peak[3], 0); // no such pair: untouched
}

TEST(KvAudioRemap, SaturatesAndBoundsFrames)
{
  Pairs p(1, 8, 20000); // channel 0: 20000, channel 1: 40000 wraps, set it plainly
  for (uint32_t i = 0; i < 8; ++i) p.set(0, i, 1, 30000);
  std::vector<uint32_t> map = identityMap();
  map[0] = 3;
  // Asks for more frames than the buffer holds: only 4 (16 bytes) are touched.
  EXPECT_EQ(AudioRemap16BitPairs(p.ptr, 2, 16, 100, map.data(), nullptr, nullptr), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(p.get(0, i, 0), 32767);
  for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(p.get(0, i, 0), 20000);
}

TEST(KvAudioRemap, NullPairsAndTables)
{
  Pairs p(2, 4, 10);
  uint8_t* ptrs[KVAUDIO_REMAP_PAIRS] = {nullptr, p.ptr[1]};
  std::vector<uint32_t> map = identityMap();
  map[2] = 1u << 0; // source in the missing pair 0
  AudioRemap16BitPairs(ptrs, 4, 16, 4, map.data(), nullptr, nullptr);
  EXPECT_EQ(p.get(1, 0, 0), 0);
  EXPECT_EQ(p.get(1, 0, 1), 40);
  EXPECT_EQ(AudioRemap16BitPairs(nullptr, 4, 16, 4, map.data(), nullptr, nullptr), 0u);
  // No map: levels only.
  int32_t peak[16] = {};
  AudioRemap16BitPairs(p.ptr, 4, 16, 4, nullptr, peak, nullptr);
  EXPECT_EQ(peak[0], int32_t(20 | (40 << 16)));
}

} // namespace

namespace {

TEST(KvAudioRemap, InterleavedSixteenAndThirtyTwoBit)
{
  // Four channels, two frames; output 0 takes channel 3, output 3 mixes 0 and 1.
  uint32_t map[32];
  for (uint32_t i = 0; i < 32; ++i) map[i] = 1u << i;
  map[0] = 1u << 3;
  map[3] = 3;
  int16_t s16[8] = {100, 200, 300, 400, -100, -200, -300, -400};
  int32_t peak[16] = {}, rms[16] = {};
  EXPECT_EQ(AudioRemap16Bit(reinterpret_cast<uint8_t*>(s16), 4, sizeof s16, 99, map, peak, rms), 2u);
  const int16_t want16[8] = {400, 200, 300, 300, -400, -200, -300, -300};
  EXPECT_EQ(memcmp(s16, want16, sizeof s16), 0);
  EXPECT_EQ(peak[0], int32_t(800 | (400 << 16)));
  EXPECT_EQ(rms[1], int32_t(600 | (600 << 16)));

  int32_t s32[4] = {0x7FFF0000, 0x7FFF0000, 1 << 16, 2 << 16};
  map[0] = 3; // saturates at the 32-bit limit
  map[3] = 1u << 3;
  AudioRemap32Bit(reinterpret_cast<uint8_t*>(s32), 2, sizeof s32, 2, map, peak, rms);
  EXPECT_EQ(s32[0], INT32_MAX);
  EXPECT_EQ(s32[2], 3 << 16);
  EXPECT_EQ(peak[0], int32_t(65534 | (65534 << 16))); // 32767 of 32768
  EXPECT_EQ(AudioRemap32Bit(nullptr, 2, 16, 2, map, peak, rms), 0u);
  EXPECT_EQ(AudioRemap16Bit(reinterpret_cast<uint8_t*>(s16), 0, sizeof s16, 2, map, peak, rms), 0u);
}

} // namespace
