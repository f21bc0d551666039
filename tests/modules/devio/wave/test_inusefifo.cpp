#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "devioinusefifo.h"

namespace {

DFRAME makeFrame(int32_t number, uint32_t ms)
{
  DFRAME f;
  memset(&f, 0, sizeof f);
  f.frameNumber = number;
  f.ms = ms;
  return f;
}

TEST(InUseFifo, LookupFindsTheEntryHoldingThePosition)
{
  auto fifo = std::make_unique<CInUseFifoWave>();
  const uint32_t lengths[] = {1600, 1601, 1600};
  for (int i = 0; i < 3; ++i) {
    DFRAME f = makeFrame(10 + i, 1000 + 33 * i);
    fifo->Record(&f, lengths[i]);
  }
  EXPECT_EQ(fifo->EntryStart(0), 0u);
  EXPECT_EQ(fifo->EntryStart(1), 1600u);
  EXPECT_EQ(fifo->EntryStart(2), 3201u);

  struct Case {
    uint32_t position;
    int32_t frame;
  } cases[] = {
      {2000, 11},  // inside the entry starting at 1600
      {0, 10},     // first sample
      {1600, 11},  // a boundary belongs to the later entry (walk starts at the newest)
      {3201, 12},
      {90000, 12}, // beyond the newest start: the newest
  };
  for (const Case& c : cases) {
    const DFRAME* e = nullptr;
    uint32_t t = fifo->FindPlaying(c.position, &e);
    ASSERT_NE(e, nullptr) << c.position;
    EXPECT_EQ(e->frameNumber, c.frame) << c.position;
    EXPECT_EQ(t, e->ms);
  }
}

TEST(InUseFifo, ResetFifoAnswersZeroAndTheLastSlot)
{
  auto fifo = std::make_unique<CInUseFifoWave>();
  DFRAME f = makeFrame(5, 77);
  fifo->Record(&f, 100);
  fifo->Reset();
  EXPECT_EQ(fifo->WriteIndex(), 0u);
  EXPECT_EQ(fifo->SamplesWritten(), 0u);
  for (uint32_t i = 0; i < INUSE_FIFO_ENTRIES; ++i) EXPECT_EQ(fifo->EntryTime(i), 0u);
  const DFRAME* e = nullptr;
  EXPECT_EQ(fifo->FindPlaying(500, &e), 0u);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->frameNumber, 0);
  // Without an out pointer nothing is written.
  EXPECT_EQ(fifo->FindPlaying(0, nullptr), 0u);
}

TEST(InUseFifo, WrapsAfter32EntriesAndKeepsPositionsModulo)
{
  auto fifo = std::make_unique<CInUseFifoWave>();
  DFRAME f = makeFrame(0, 1);
  for (int i = 0; i < 32; ++i) {
    f.frameNumber = i;
    fifo->Record(&f, 0x1000000u);
  }
  EXPECT_EQ(fifo->WriteIndex(), 0u);
  f.frameNumber = 32;
  fifo->Record(&f, 10);
  EXPECT_EQ(fifo->WriteIndex(), 1u);
  // 32 entries of 0x1000000 samples: 0x20000000 mod 0x7FFFFFF.
  EXPECT_EQ(fifo->EntryStart(0), 0x20000000u % INUSE_FIFO_POSITION_WRAP);
  for (uint32_t i = 0; i < INUSE_FIFO_ENTRIES; ++i) EXPECT_LT(fifo->EntryStart(i), INUSE_FIFO_POSITION_WRAP);
}

TEST(InUseFifo, PushTakesTheFrameTimeOnlyForMinusOne)
{
  auto fifo = std::make_unique<CInUseFifoWave>();
  DFRAME f = makeFrame(1, 4321);
  fifo->Push(&f, 10, 0xFFFFFFFFu);
  fifo->Push(&f, 10, 99);
  EXPECT_EQ(fifo->EntryTime(0), 4321u);
  EXPECT_EQ(fifo->EntryTime(1), 99u);
  EXPECT_EQ(fifo->SampleRate(), 48000u);
}

TEST(PcAudioRules, PairCounts)
{
  struct {
    uint32_t mask, pairs;
  } cases[] = {{0, 0}, {1, 1}, {3, 1}, {0xF, 2}, {0xFF, 4}, {0x5, 2}, {0xFFFFFFFFu, 16}};
  for (auto& c : cases) EXPECT_EQ(PcAudioPairCount(c.mask), c.pairs) << std::hex << c.mask;
}

TEST(PcAudioRules, FloatSamplesClipAtFullScale)
{
  struct {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0}, {0.5f, 16384}, {1.0f, 32767}, {1.5f, 32767}, {-1.0f, -32768}, {-3.0f, -32768}};
  for (auto& c : cases) EXPECT_EQ(PcAudioFloatToInt16(c.in), c.out) << c.in;
}

TEST(PcAudioRules, PeakAndRmsPerChannel)
{
  int16_t s[8] = {1000, -2000, -1000, 2000, 1000, -2000, -1000, 2000};
  int32_t peak = 0, rms = 0;
  PcAudioPeakRms(s, sizeof s, 16, &peak, &rms);
  // Level words: 65536 is full scale, so a sample magnitude counts twice.
  EXPECT_EQ(peak & 0xFFFF, 2000);
  EXPECT_EQ((peak >> 16) & 0xFFFF, 4000);
  EXPECT_EQ(rms & 0xFFFF, 2000);
  EXPECT_EQ((rms >> 16) & 0xFFFF, 4000);
  // Full scale and beyond stay within 16 bits.
  int16_t loud[4] = {-32768, 32767, -32768, 32767};
  PcAudioPeakRms(loud, sizeof loud, 16, &peak, &rms);
  EXPECT_EQ(peak & 0xFFFF, 65535);
  EXPECT_EQ((peak >> 16) & 0xFFFF, 65534);
  EXPECT_EQ((rms >> 16) & 0xFFFF, 65534);
}

} // namespace
