// The LTC generator's cadence and the timecode type codes.
#include <gtest/gtest.h>

#include "tcrate.h"

namespace {

struct CadenceCase {
  uint32_t rate;
  uint8_t type;
  uint32_t perFrame, frameRemainder, frameModulus;
  uint32_t perBit, bitRemainder, bitModulus;
};

class LtcCadence : public ::testing::TestWithParam<CadenceCase> {};

// Whole parts and reduced fractions; over one modulus of frames (or bits)
// the steps add up to the exact count, so nothing drifts.
TEST_P(LtcCadence, FramesAndBitsCarryTheirExactSamples)
{
  const CadenceCase& c = GetParam();
  AudioCadence a;
  a.sampleRate = c.rate;
  a.typeCode = c.type;
  a.lastTimecode = 5;
  a.SetRate();
  EXPECT_EQ(a.samplesPerFrame, c.perFrame);
  EXPECT_EQ(a.frameRemainder, c.frameRemainder);
  EXPECT_EQ(a.frameModulus, c.frameModulus);
  EXPECT_EQ(a.samplesPerBit, c.perBit);
  EXPECT_EQ(a.samplesPerBit2, c.perBit);
  EXPECT_EQ(a.bitRemainder, c.bitRemainder);
  EXPECT_EQ(a.bitModulus, c.bitModulus);
  EXPECT_EQ(a.lastTimecode, -1);
  EXPECT_EQ(a.lastType, -1);
  for (const AudioCadence::BitClock& ch : a.channels) EXPECT_EQ(ch.bitIndex, 81u);

  uint64_t frames = 0;
  for (uint32_t i = 0; i < c.frameModulus; ++i) {
    const uint32_t s = a.NextFrame();
    EXPECT_TRUE(s == c.perFrame || s == c.perFrame + 1) << "frame " << i;
    frames += s;
  }
  EXPECT_EQ(frames, uint64_t(c.perFrame) * c.frameModulus + c.frameRemainder);
  for (int ch = 0; ch < 2; ++ch) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < c.bitModulus; ++i) bits += a.NextBit(ch);
    EXPECT_EQ(bits, uint64_t(c.perBit) * c.bitModulus + c.bitRemainder) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LtcCadence,
                         ::testing::Values(CadenceCase{48000, 8, 1920, 0, 1, 24, 0, 1},
                                           CadenceCase{48000, 2, 1601, 3, 5, 20, 1, 50},
                                           CadenceCase{48000, 32, 1601, 3, 5, 20, 1, 50},
                                           CadenceCase{48000, 1, 2000, 0, 1, 25, 0, 1},
                                           CadenceCase{44100, 0, 1470, 0, 1, 18, 3, 8},
                                           CadenceCase{44100, 4, 1471, 47, 100, 18, 3147, 8000},
                                           CadenceCase{44100, 16, 1764, 0, 1, 22, 1, 20}));

TEST(TimecodeType, CodesReduceToTheirBaseType)
{
  const struct {
    uint32_t code;
    uint8_t type;
  } cases[] = {{1, 1}, {2, 2}, {64, 2}, {4, 4}, {32, 4}, {8, 8}, {16, 8}, {128, 128}, {132, 128},
               {3, 77}, {0, 77}, {256, 77}, {0xFFFFFFFFu, 77}};
  for (const auto& c : cases) {
    AudioCadence a;
    a.typeCode = 77;
    SetTypeCode(a, c.code);
    EXPECT_EQ(a.typeCode, c.type) << "code " << c.code;
  }
}

} // namespace
