// SMPTE 302M de-interleaves and big-endian PCM pair extraction.
#include "kvaudio302m.h"

#include <string.h>

namespace {

struct Reverse {
  uint8_t t[256];
  Reverse()
  {
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= uint8_t(0x80 >> b);
      t[i] = r;
    }
  }
};
const Reverse kRev;

inline uint32_t R(uint8_t b) { return kRev.t[b]; }

bool PairFits(uint32_t channels, uint32_t offset)
{
  return channels >= 2 && channels <= 8 && channels % 2 == 0 && offset % 2 == 0 && offset + 2 <= channels;
}

inline void Put16(uint8_t* d, uint32_t v)
{
  const uint16_t s = uint16_t(v);
  memcpy(d, &s, 2);
}

inline void Put32(uint8_t* d, uint32_t v) { memcpy(d, &v, 4); }

}  // namespace

extern "C" {

uint32_t KVAudioDeinterleaveAES_302_16bit_toStereo32(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                      uint32_t offset, uint32_t frames)
{
  if (!dst || !src || !PairFits(channels, offset)) return 0xFFFFFFFFu;
  const uint32_t pairs = channels / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = src + (size_t(i) * pairs + offset / 2) * 5;
    const uint32_t l = R(s[1]) << 8 | R(s[0]);
    const uint32_t r = (R(s[4]) & 0x0F) << 12 | R(s[3]) << 4 | R(s[2]) >> 4;
    Put16(dst + size_t(i) * 4, l);
    Put16(dst + size_t(i) * 4 + 2, r);
  }
  return 0;
}

// One 20-bit pair word: each sample least significant bit first, its
// V, U, C and F bits 0.
static void Put302Pair20(uint8_t* d, uint32_t l, uint32_t r)
{
  d[0] = uint8_t(R(uint8_t(l)));
  d[1] = uint8_t(R(uint8_t(l >> 8)));
  d[2] = uint8_t(R(uint8_t((l >> 16) & 0x0F)));
  d[3] = uint8_t(R(uint8_t(r)));
  d[4] = uint8_t(R(uint8_t(r >> 8)));
  d[5] = uint8_t(R(uint8_t((r >> 16) & 0x0F)));
}

uint32_t KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                            uint32_t, uint32_t offset, uint32_t frames)
{
  if (!dst || !src || !PairFits(channels, offset)) return 0xFFFFFFFFu;
  for (uint32_t i = 0; i < frames; ++i) {
    int16_t l, r;
    memcpy(&l, src + (size_t(i) * channels + offset) * 2, 2);
    memcpy(&r, src + (size_t(i) * channels + offset + 1) * 2, 2);
    Put302Pair20(dst + 4 + size_t(i) * 6, uint32_t(int32_t(l)) << 4 & 0xFFFFF, uint32_t(int32_t(r)) << 4 & 0xFFFFF);
  }
  return 0;
}

uint32_t KVAudioInterleaveStereo32bitStereo_toAES_302_20bit(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                            uint32_t, uint32_t offset, uint32_t frames)
{
  if (!dst || !src || !PairFits(channels, offset)) return 0xFFFFFFFFu;
  for (uint32_t i = 0; i < frames; ++i) {
    uint32_t l, r;
    memcpy(&l, src + (size_t(i) * channels + offset) * 4, 4);
    memcpy(&r, src + (size_t(i) * channels + offset + 1) * 4, 4);
    Put302Pair20(dst + 4 + size_t(i) * 6, l >> 12, r >> 12);
  }
  return 0;
}

uint32_t KVAudioDeinterleaveAES_302_20bit_toStereo32(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                      uint32_t offset, uint32_t frames)
{
  if (!dst || !src || !PairFits(channels, offset)) return 0xFFFFFFFFu;
  const uint32_t pairs = channels / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = src + (size_t(i) * pairs + offset / 2) * 6;
    const uint32_t l = (R(s[2]) & 0x0F) << 16 | R(s[1]) << 8 | R(s[0]);
    const uint32_t r = (R(s[5]) & 0x0F) << 16 | R(s[4]) << 8 | R(s[3]);
    Put32(dst + size_t(i) * 8, l << 12);
    Put32(dst + size_t(i) * 8 + 4, r << 12);
  }
  return 0;
}

uint32_t KVAudioDeinterleaveAES_302_24bit_toStereo32(uint8_t* dst, const uint8_t* src, uint32_t channels,
                                                      uint32_t offset, uint32_t frames)
{
  if (!dst || !src || !PairFits(channels, offset)) return 0xFFFFFFFFu;
  const uint32_t pairs = channels / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = src + (size_t(i) * pairs + offset / 2) * 7;
    const uint32_t l = R(s[2]) << 16 | R(s[1]) << 8 | R(s[0]);
    const uint32_t r = (R(s[6]) & 0x0F) << 20 | R(s[5]) << 12 | R(s[4]) << 4 | R(s[3]) >> 4;
    Put32(dst + size_t(i) * 8, l << 8);
    Put32(dst + size_t(i) * 8 + 4, r << 8);
  }
  return 0;
}

uint32_t KVAudioConvert16Stereoto16(uint8_t* dst, const uint8_t* src, uint32_t frames, uint32_t outChannels,
                                    uint32_t offset, uint32_t stride)
{
  if (!dst || !src || outChannels < 1 || outChannels > 2 || (offset + outChannels) * 2 > stride) return 0xFFFFFFFFu;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = src + size_t(i) * stride + offset * 2;
    for (uint32_t c = 0; c < outChannels; ++c)
      Put16(dst + (size_t(i) * outChannels + c) * 2, uint32_t(s[2 * c]) << 8 | s[2 * c + 1]);
  }
  return 0;
}

uint32_t KVAudioConvert24Stereoto32(uint8_t* dst, const uint8_t* src, uint32_t frames, uint32_t outChannels,
                                    uint32_t offset, uint32_t stride)
{
  if (!dst || !src || outChannels < 1 || outChannels > 2 || (offset + outChannels) * 3 > stride) return 0xFFFFFFFFu;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = src + size_t(i) * stride + offset * 3;
    for (uint32_t c = 0; c < outChannels; ++c)
      Put32(dst + (size_t(i) * outChannels + c) * 4,
            uint32_t(s[3 * c]) << 24 | uint32_t(s[3 * c + 1]) << 16 | uint32_t(s[3 * c + 2]) << 8);
  }
  return 0;
}

uint32_t KVAudioAES67_24To32(const uint8_t* src, uint8_t* dst, uint32_t offset, uint32_t channels, uint32_t frames)
{
  if (channels < 2 || channels > 64 || offset > channels - 2) return 0xFFFFFFFFu;
  return KVAudioConvert24Stereoto32(dst, src, frames, 2, offset, channels * 3);
}

}  // extern "C"
