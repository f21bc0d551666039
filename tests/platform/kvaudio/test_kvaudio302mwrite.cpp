// SMPTE 302M 20-bit packing of a stereo pair, read back by the unpacker:
// 16-bit samples come back in the top of 32 bits, 32-bit samples keep their
// top 20 bits; the 4 header bytes are left to the caller; pairs that do not
// fit are refused.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kvaudio302m.h"

namespace {

// Packs stereo pairs with the 16-bit and 32-bit packers and feeds the result to one shared
// unpacker. The packers are given the start of the buffer, while the unpacker starts four bytes
// in, so both sides must agree on where the sample data begins. A call returns 0 when done and
// 0xFFFFFFFF when refused. The last test packs one pair out of a wider source, then tries
// arguments that must be rejected.
TEST(KvAudio302mWrite, SixteenBitPairsComeBack)
{
  const int16_t kSamples[] = {0, 1, -1, 32767, -32768, 0x1234, -0x1234, 7};
  const uint32_t frames = 4;
  // A 20-bit sample travels with four extra bits, so a stereo frame takes 2 * 24 bits, or 6 bytes.
  // The 0xAB fill exposes a write to the header area.
  std::vector<uint8_t> packed(4 + frames * 6, 0xAB);
  ASSERT_EQ(KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(packed.data(),
                                                               reinterpret_cast<const uint8_t*>(kSamples), 2, 0, 0,
                                                               frames),
            0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(packed[size_t(i)], 0xAB);
  std::vector<int32_t> back(frames * 2);
  ASSERT_EQ(KVAudioDeinterleaveAES_302_20bit_toStereo32(reinterpret_cast<uint8_t*>(back.data()), packed.data() + 4, 2,
                                                        0, frames),
            0u);
  // The sample is widened with its sign and shifted as unsigned, which avoids shifting a negative
  // value: -1 gives 0xFFFF0000.
  for (uint32_t k = 0; k < frames * 2; ++k) EXPECT_EQ(back[k], int32_t(uint32_t(int32_t(kSamples[k])) << 16)) << k;
}

TEST(KvAudio302mWrite, ThirtyTwoBitPairsKeepTwentyBits)
{
  // 0x00001000 is the lowest bit that survives. 0x7FFFFFFF would overflow if it were rounded up,
  // so it must come back as 0x7FFFF000.
  const uint32_t kSamples[] = {0x7FFFFFFFu, 0x80000000u, 0x12345678u, 0xFEDCBA98u, 0x00001000u, 0xFFFFF000u};
  const uint32_t frames = 3;
  std::vector<uint8_t> packed(4 + frames * 6);
  ASSERT_EQ(KVAudioInterleaveStereo32bitStereo_toAES_302_20bit(packed.data(),
                                                               reinterpret_cast<const uint8_t*>(kSamples), 2, 0, 0,
                                                               frames),
            0u);
  std::vector<uint32_t> back(frames * 2);
  ASSERT_EQ(KVAudioDeinterleaveAES_302_20bit_toStereo32(reinterpret_cast<uint8_t*>(back.data()), packed.data() + 4, 2,
                                                        0, frames),
            0u);
  for (uint32_t k = 0; k < frames * 2; ++k) EXPECT_EQ(back[k], kSamples[k] & 0xFFFFF000u) << k;
}

TEST(KvAudio302mWrite, TheSecondPairOfFourChannels)
{
  const int16_t kSamples[] = {1, 2, 3, 4, 5, 6, 7, 8};  // two frames of four channels
  std::vector<uint8_t> packed(4 + 2 * 6);
  // The offset counts channels within a frame: 2 picks samples 3 and 4 from the first frame, 7 and
  // 8 from the second. The packed data holds that pair alone, so it is unpacked as two channels.
  ASSERT_EQ(KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(packed.data(),
                                                               reinterpret_cast<const uint8_t*>(kSamples), 4, 0, 2, 2),
            0u);
  std::vector<int32_t> back(4);
  ASSERT_EQ(KVAudioDeinterleaveAES_302_20bit_toStereo32(reinterpret_cast<uint8_t*>(back.data()), packed.data() + 4, 2,
                                                        0, 2),
            0u);
  EXPECT_EQ(back, (std::vector<int32_t>{3 << 16, 4 << 16, 7 << 16, 8 << 16}));
  // Odd offsets, pairs past the channels and null buffers are refused.
  EXPECT_EQ(KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(packed.data(),
                                                               reinterpret_cast<const uint8_t*>(kSamples), 4, 0, 1, 2),
            0xFFFFFFFFu);
  // Offset 4 is even but lies just past channels 0 to 3, so this reaches the range check rather
  // than the odd-offset one.
  EXPECT_EQ(KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(packed.data(),
                                                               reinterpret_cast<const uint8_t*>(kSamples), 4, 0, 4, 2),
            0xFFFFFFFFu);
  EXPECT_EQ(KVAudioInterleaveStereo32bitStereo_toAES_302_20bit(nullptr, reinterpret_cast<const uint8_t*>(kSamples), 2,
                                                               0, 0, 1),
            0xFFFFFFFFu);
}

}  // namespace
