// Sample layout conversions and the 48 kHz cadence.
#include "kvaudio.h"

#include <string.h>

namespace {

inline uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24; }
inline uint32_t le32(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

} // namespace

extern "C" {

uint32_t KVAudioReinterleaveAES3_16monoto16stereo(const uint8_t* src, uint8_t* dst, uint32_t side, uint32_t count)
{
  if (!src || !dst) return 0;
  for (uint32_t i = 0; i < count; ++i) memcpy(dst + i * 4 + (side ? 2 : 0), src + i * 2, 2);
  return 0;
}

uint32_t KVAudioReinterleaveAES3_24monoto32stereo(uint8_t* dst, const uint8_t* src, uint32_t side, uint32_t count)
{
  if (!src || !dst) return 0;
  for (uint32_t i = 0; i < count; ++i) put32(dst + size_t(i) * 8 + (side ? 4 : 0), le24(src + size_t(i) * 3));
  return 0;
}

uint32_t KVAudioReinterleaveAES3_32monoto32stereo(const uint8_t* src, uint8_t* dst, uint32_t side, uint32_t count)
{
  if (!src || !dst) return 0;
  for (uint32_t i = 0; i < count; ++i) memcpy(dst + size_t(i) * 8 + (side ? 4 : 0), src + size_t(i) * 4, 4);
  return 0;
}

uint32_t KVAudioReinterleaveBWF24monoto32stereo(const uint8_t* src, uint8_t* dst, uint32_t side, uint32_t count)
{
  return KVAudioReinterleaveAES3_24monoto32stereo(dst, src, side, count);
}

uint32_t KVAudioConvertAES324Stereoto32(uint8_t* dst, const uint8_t* src, uint32_t count)
{
  if (!src || !dst) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    put32(dst + size_t(i) * 8, le24(src + size_t(i) * 6));
    put32(dst + size_t(i) * 8 + 4, le24(src + size_t(i) * 6 + 3));
  }
  return 0;
}

uint32_t KVAudioConvertAES324Monoto32(uint8_t* dst, const uint8_t* src, uint32_t count)
{
  if (!src || !dst) return 0;
  for (uint32_t i = 0; i < count; ++i) put32(dst + size_t(i) * 4, le24(src + size_t(i) * 3));
  return 0;
}

uint32_t KVAudioDeinterleaveBWF16nchanto16stereo(const uint8_t* src, uint8_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t count)
{
  if (!src || !dst || firstChannel + 2 > channels) return 0;
  for (uint32_t i = 0; i < count; ++i) memcpy(dst + size_t(i) * 4, src + (size_t(i) * channels + firstChannel) * 2, 4);
  return 0;
}

uint32_t KVAudioDeinterleaveBWF16nchanto24stereo(const uint8_t* src, uint8_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t count)
{
  if (!src || !dst || firstChannel + 2 > channels) return 0;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < 2; ++k) {
      const uint8_t* s = src + (size_t(i) * channels + firstChannel + k) * 2;
      put32(dst + size_t(i) * 8 + k * 4, uint32_t(s[0]) << 16 | uint32_t(s[1]) << 24);
    }
  return 0;
}

uint32_t KVAudioDeinterleaveAES324to32(uint8_t* dst, const uint8_t* src, uint32_t channel, uint32_t count)
{
  if (!src || !dst || channel > 7) return 0;
  const uint32_t first = channel & ~1u;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t w = le32(src + size_t(i) * 32 + (first + k) * 4);
      put32(dst + size_t(i) * 8 + k * 4, (w << 4) & 0xFFFFFF00u);
    }
  return 0;
}

uint32_t KVAudioInterleave32toAES324(uint8_t* dst, const uint8_t* src, uint32_t channel, uint32_t count,
                                     uint32_t elementStart)
{
  if (!src || !dst || channel > 7) return 0xFFFFFFFFu;
  const uint32_t first = channel & ~1u;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t w = (le32(src + size_t(i) * 8 + k * 4) >> 4 & 0x0FFFFFF0u) | (first + k);
      if (i == 0 && elementStart) w |= 0x40000008u;
      if (__builtin_parity(w >> 4)) w |= 0x80000000u;
      put32(dst + size_t(i) * 32 + (first + k) * 4, w);
    }
  return 0;
}

void KVAudioAES3ElementHeader(uint8_t* dst, uint32_t samples, uint32_t ntsc)
{
  if (!dst) return;
  dst[0] = ntsc ? 0x81 : 0x80;
  dst[1] = uint8_t(samples);
  dst[2] = uint8_t(samples >> 8);
  dst[3] = 0xFF;
}

namespace {

// One slot word: the channel, the 16-bit sample in bits 12-27, the block
// start marks on the element's first sample, even parity in bit 31.
inline uint32_t aes3Word16(int16_t sample, uint32_t channel, bool first)
{
  uint32_t w = (uint32_t(uint16_t(sample)) << 12) | channel;
  if (first) w |= 0x40000008u;
  if (__builtin_parity(w >> 4)) w |= 0x80000000u;
  return w;
}

inline void aes3Header16(uint8_t* element, uint32_t samples, uint32_t frameNumber, uint32_t is625)
{
  element[0] = uint8_t(0x80 | (is625 ? 0 : frameNumber % 5 + 1));
  element[1] = uint8_t(samples);
  element[2] = uint8_t(samples >> 8);
  element[3] = 0xFF;
}

} // namespace

uint32_t KVAudioInterleave16toAES316(uint8_t* element, const uint8_t* src, uint32_t firstChannel,
                                     uint32_t firstSample, uint32_t count, uint32_t frameNumber, uint32_t is625)
{
  if (!element || !src || firstChannel > 7) return 0xFFFFFFFFu;
  const uint32_t first = firstChannel & ~1u;
  uint8_t* slots = element + 4;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < 2; ++k) {
      int16_t s;
      memcpy(&s, src + size_t(i) * 4 + k * 2, 2);
      put32(slots + size_t(firstSample + i) * 32 + (first + k) * 4, aes3Word16(s, first + k, firstSample + i == 0));
    }
  const uint32_t held = uint32_t(element[1]) | uint32_t(element[2]) << 8;
  aes3Header16(element, held > firstSample + count ? held : firstSample + count, frameNumber, is625);
  return 0;
}

uint32_t KVAudioZero16toAES316(uint8_t* element, uint32_t count, uint32_t frameNumber, uint32_t is625)
{
  if (!element) return 0xFFFFFFFFu;
  uint8_t* slots = element + 4;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < 8; ++c) put32(slots + size_t(i) * 32 + c * 4, aes3Word16(0, c, i == 0));
  aes3Header16(element, count, frameNumber, is625);
  return 0;
}

uint32_t KVAudioDeinterleaveAES316to16(const uint8_t* src, uint8_t* out0, uint8_t* out1, uint8_t* out2,
                                       uint8_t* out3, uint32_t count)
{
  if (!src) return 0;
  uint8_t* outs[4] = {out0, out1, out2, out3};
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t pair = 0; pair < 4; ++pair) {
      if (!outs[pair]) continue;
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t w = le32(src + size_t(i) * 32 + (pair * 2 + k) * 4);
        put16(outs[pair] + size_t(i) * 4 + k * 2, uint16_t(w >> 12));
      }
    }
  return 0;
}

uint32_t audSamplesPerFrame48kHz(uint32_t frame, uint32_t rate, uint32_t bytesPerSample, uint32_t* bytes,
                                 uint32_t* samples)
{
  static const uint32_t k2997[5] = {1602, 1601, 1602, 1601, 1602};
  static const uint32_t k5994[5] = {801, 801, 801, 801, 800};
  uint32_t n = 0;
  switch (rate) {
  case 0: n = 0; break;
  case 23: n = 2002; break;
  case 29: n = k2997[frame % 5]; break;
  case 59: n = k5994[frame % 5]; break;
  default: n = 48000 / rate; break;
  }
  if (samples) *samples = n;
  if (bytes) *bytes = n * bytesPerSample;
  return n;
}

} // extern "C"
