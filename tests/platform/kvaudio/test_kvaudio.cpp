// Audio layout conversions: each into its output layout from a known
// source, D-10 AES3 words, bounds of the pair takers, and the 48 kHz
// cadence of the video rates.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kvaudio.h"

namespace {

// Feeds small hand-made buffers to the audio layout converters and compares the bytes they write
// with values worked out in the test. s32 and s16 read those bytes back as words, by sample index
// rather than byte offset. d10 builds AES3 words for the two element readers, while the packer
// test makes its words with the library and then passes them to one of the same readers. The
// cadence test touches no samples and checks frame arithmetic alone.
int32_t s32(const std::vector<uint8_t>& b, size_t i)
{
  int32_t v;
  memcpy(&v, &b[i * 4], 4);
  return v;
}

int16_t s16(const std::vector<uint8_t>& b, size_t i)
{
  int16_t v;
  memcpy(&v, &b[i * 2], 2);
  return v;
}

TEST(KvAudio, MonoIntoOneSide)
{
  const uint8_t m16[] = {0x34, 0x12, 0xCD, 0xAB};
  std::vector<uint8_t> out(8, 0xEE);
  // Side 1 is the right one, so the two mono samples land at 16-bit indexes 1 and 3.
  KVAudioReinterleaveAES3_16monoto16stereo(m16, out.data(), 1, 2);
  EXPECT_EQ(s16(out, 1), 0x1234);
  // s16 returns a signed value, so the constant must be narrowed too: 0xABCD reads back as -21555,
  // not 43981.
  EXPECT_EQ(s16(out, 3), int16_t(0xABCD));
  EXPECT_EQ(out[0], 0xEE); // the left side is left alone

  const uint8_t m24[] = {0x56, 0x34, 0x12, 0x00, 0x00, 0x80};
  std::vector<uint8_t> o32(16, 0);
  // The destination comes first here, unlike in the 16-bit call above. Bytes 56 34 12 form
  // 0x123456, which is left-aligned to 0x12345600 with a zero low byte.
  KVAudioReinterleaveAES3_24monoto32stereo(o32.data(), m24, 0, 2);
  EXPECT_EQ(uint32_t(s32(o32, 0)), 0x12345600u);
  EXPECT_EQ(uint32_t(s32(o32, 2)), 0x80000000u);
  std::vector<uint8_t> bwf(16, 0);
  KVAudioReinterleaveBWF24monoto32stereo(m24, bwf.data(), 1, 2);
  EXPECT_EQ(uint32_t(s32(bwf, 1)), 0x12345600u);

  const int32_t m32[2] = {7, -7};
  std::vector<uint8_t> w(16, 0);
  KVAudioReinterleaveAES3_32monoto32stereo(reinterpret_cast<const uint8_t*>(m32), w.data(), 1, 2);
  EXPECT_EQ(s32(w, 1), 7);
  EXPECT_EQ(s32(w, 3), -7);
}

TEST(KvAudio, PackedAndMultichannel)
{
  const uint8_t st24[] = {0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> out(8);
  KVAudioConvertAES324Stereoto32(out.data(), st24, 1);
  EXPECT_EQ(uint32_t(s32(out, 0)), 0x03020100u);
  // Three FF bytes are -1 in 24 bits; moved to the top of the word they give 0xFFFFFF00, which is
  // -256.
  EXPECT_EQ(s32(out, 1), -256);
  std::vector<uint8_t> mono(4);
  KVAudioConvertAES324Monoto32(mono.data(), st24, 1);
  EXPECT_EQ(uint32_t(s32(mono, 0)), 0x03020100u);

  // Four channels of 16 bits, two frames: take channels 2 and 3.
  const int16_t four[8] = {0, 1, 2, 3, 10, 11, 12, 13};
  std::vector<uint8_t> pair(8);
  KVAudioDeinterleaveBWF16nchanto16stereo(reinterpret_cast<const uint8_t*>(four), pair.data(), 2, 4, 2);
  EXPECT_EQ(s16(pair, 0), 2);
  EXPECT_EQ(s16(pair, 1), 3);
  EXPECT_EQ(s16(pair, 2), 12);
  EXPECT_EQ(s16(pair, 3), 13);
  std::vector<uint8_t> wide(16);
  // The output words are 32 bits wide with the sample in the upper half. Index 1 is channel 1 of
  // frame 0, and index 2 is channel 0 of frame 1, hence 10.
  KVAudioDeinterleaveBWF16nchanto24stereo(reinterpret_cast<const uint8_t*>(four), wide.data(), 0, 4, 2);
  EXPECT_EQ(s32(wide, 1), 1 << 16);
  EXPECT_EQ(s32(wide, 2), 10 << 16);
  // A pair past the channel count writes nothing.
  std::vector<uint8_t> none(8, 0x55);
  // Starting at channel 3 would also need channel 4, and the block ends at channel 3.
  KVAudioDeinterleaveBWF16nchanto16stereo(reinterpret_cast<const uint8_t*>(four), none.data(), 3, 4, 2);
  EXPECT_EQ(none, std::vector<uint8_t>(8, 0x55));
}

// D-10 frames: eight little-endian AES3 words, the sample in bits 4-27 and
// the channel number in bits 0-2.
std::vector<uint8_t> d10(const std::vector<int32_t>& samples24)
{
  std::vector<uint8_t> b;
  for (size_t i = 0; i < samples24.size(); ++i) {
    // The mask drops the sign extension of negative samples, which would otherwise spill into bits
    // 28-31. Sample -0x20001 at index 1 becomes 0xFDFFFF, and its word 0x0FDFFFF1.
    const uint32_t w = (uint32_t(samples24[i]) & 0xFFFFFF) << 4 | uint32_t(i % 8);
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
  }
  return b;
}

TEST(KvAudio, D10Elements)
{
  std::vector<int32_t> s(16);
  // Signs alternate and magnitudes differ, so a swapped channel or a lost sign shows up: s[4] is
  // 0x50004 and s[5] is -0x60005.
  for (int i = 0; i < 16; ++i) s[size_t(i)] = (i % 2 ? -1 : 1) * (0x10000 * (i + 1) + i);
  const std::vector<uint8_t> src = d10(s);
  std::vector<uint8_t> out(16);
  // An odd channel number selects the pair it belongs to, so 5 yields channels 4 and 5, then 12
  // and 13 of the source list for the second frame.
  KVAudioDeinterleaveAES324to32(out.data(), src.data(), 5, 2); // pair 4-5
  // Multiplying by 256 places the sample in the top 24 bits without left-shifting a negative int.
  EXPECT_EQ(s32(out, 0), s[4] * 256);
  EXPECT_EQ(s32(out, 1), s[5] * 256);
  EXPECT_EQ(s32(out, 2), s[12] * 256);
  EXPECT_EQ(s32(out, 3), s[13] * 256);

  std::vector<uint8_t> o[4] = {std::vector<uint8_t>(8), std::vector<uint8_t>(8), std::vector<uint8_t>(8),
                               std::vector<uint8_t>(8)};
  // The null third pair must be skipped without disturbing the others, so the loop below leaves
  // out pair 2.
  KVAudioDeinterleaveAES316to16(src.data(), o[0].data(), o[1].data(), nullptr, o[3].data(), 2);
  for (int pair : {0, 1, 3})
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(s16(o[pair], size_t(f * 2 + k)), int16_t(s[size_t(f * 8 + pair * 2 + k)] >> 8)) << pair;
}

// The D-10 packer: every slot's word as SMPTE 331 has it, and the
// reader's unpacking gives the samples back.
TEST(KvAudio, D10ElementsArePackedSlotBySlot)
{
  const int32_t samples[3][2] = {{0x123456, -0x654321}, {-1, 0x7FFFFF}, {0, -0x800000}};
  std::vector<uint8_t> stereo(3 * 8);
  for (int f = 0; f < 3; ++f)
    for (int k = 0; k < 2; ++k) {
      const uint32_t v = uint32_t(samples[f][k]) << 8;
      for (int b = 0; b < 4; ++b) stereo[size_t(f * 8 + k * 4 + b)] = uint8_t(v >> (8 * b));
    }
  std::vector<uint8_t> element(3 * 32, 0);
  ASSERT_EQ(KVAudioInterleave32toAES324(element.data(), stereo.data(), 3, 3, 1), 0u); // slots 2 and 3
  // This refused call runs before the element is inspected, so the loops below also see anything
  // it might have written.
  EXPECT_EQ(KVAudioInterleave32toAES324(element.data(), stereo.data(), 8, 3, 1), 0xFFFFFFFFu);
  for (int f = 0; f < 3; ++f)
    for (int slot = 0; slot < 8; ++slot) {
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) w |= uint32_t(element[size_t(f * 32 + slot * 4 + b)]) << (8 * b);
      if (slot != 2 && slot != 3) {
        EXPECT_EQ(w, 0u) << "slot " << slot << " is not the pair's";
        continue;
      }
      EXPECT_EQ(w & 7u, uint32_t(slot));
      // Masking the expected value to 24 bits lets negative samples compare: -1 becomes 0xFFFFFF.
      EXPECT_EQ(w >> 4 & 0xFFFFFFu, uint32_t(samples[f][slot - 2]) & 0xFFFFFFu) << f << " " << slot;
      // Frame 0 passes with bit 3 or bit 30 set, while later frames need both clear.
      EXPECT_EQ((w & 0x40000008u) != 0, f == 0) << "first-sample marks";
      // Even parity is counted over bits 4-31, leaving out the slot number and bit 3. Sample
      // 0x7FFFFF has 23 ones, so bits 28-31 must add an odd number.
      EXPECT_EQ(__builtin_popcount(w >> 4) % 2, 0) << "parity of frame " << f << " slot " << slot;
    }
  std::vector<uint8_t> back(3 * 8);
  KVAudioDeinterleaveAES324to32(back.data(), element.data(), 2, 3);
  EXPECT_EQ(back, stereo);
  uint8_t header[4];
  // The sample count is stored low byte first: 1920 is 0x0780, giving 80 07, and 1601 is 0x0641,
  // giving 41 06.
  KVAudioAES3ElementHeader(header, 1920, 0);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 4), (std::vector<uint8_t>{0x80, 0x80, 0x07, 0xFF}));
  KVAudioAES3ElementHeader(header, 1601, 1);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 4), (std::vector<uint8_t>{0x81, 0x41, 0x06, 0xFF}));
}

// Rates 23, 29 and 59 mean 24, 30 and 60 divided by 1.001. At 29 a frame lasts 1601.6 samples, so
// whole counts must vary and add up to 8008 over five frames.
struct CadenceCase {
  uint32_t rate;
  uint32_t five; // samples of five frames
  uint32_t first;
};

TEST(KvAudio, CadenceOf48kHz)
{
  const CadenceCase cases[] = {{25, 9600, 1920}, {29, 8008, 1602}, {30, 8000, 1600}, {59, 4004, 801},
                               {50, 4800, 960},  {23, 10010, 2002}, {24, 10000, 2000}};
  for (const CadenceCase& c : cases) {
    uint32_t sum = 0, bytes = 0, n = 0;
    // Frames 10 to 14 show that the sum also holds away from frame 0.
    for (uint32_t f = 0; f < 5; ++f) sum += audSamplesPerFrame48kHz(f + 10, c.rate, 4, &bytes, &n);
    EXPECT_EQ(sum, c.five) << c.rate;
    EXPECT_EQ(audSamplesPerFrame48kHz(0, c.rate, 4, &bytes, &n), c.first) << c.rate;
    EXPECT_EQ(bytes, c.first * 4);
  }
  // Starting at 9 proves that rate 0 stores a zero count; the null byte pointer must be tolerated.
  uint32_t n = 9;
  EXPECT_EQ(audSamplesPerFrame48kHz(0, 0, 4, nullptr, &n), 0u);
  EXPECT_EQ(n, 0u);
}

} // namespace
