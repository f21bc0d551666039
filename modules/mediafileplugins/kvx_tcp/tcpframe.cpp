#include "tcpframe.h"

namespace tcpframe {

const uint8_t kFrameMarker[kMarkerBytes] = {0xF9, 0x31, 0xCF, 0x52, 0x76, 0x43, 0xC1, 0x93,
                                            0x59, 0xDA, 0xB7, 0x51, 0xAE, 0x0D, 0xD1, 0x00};
const uint8_t kVideoMarker[kMarkerBytes] = {0x69, 0x9A, 0xFF, 0xDB, 0xEB, 0x1E, 0x4B, 0x21,
                                            0x83, 0xB9, 0x64, 0x7F, 0x31, 0x18, 0x69, 0x00};
const uint8_t kAudioMarker[kMarkerBytes] = {0x96, 0x03, 0x13, 0xF7, 0x46, 0x9B, 0x38, 0x21,
                                            0xB4, 0xE1, 0xBE, 0xBD, 0xFF, 0xA9, 0x96, 0x00};

void writeMarkers(uint8_t* frame)
{
  memcpy(frame + kFrameMarkerAt, kFrameMarker, kMarkerBytes);
  memcpy(frame + kVideoMarkerAt, kVideoMarker, kMarkerBytes);
  memcpy(frame + kAudioMarkerAt, kAudioMarker, kMarkerBytes);
}

long findMarker(const uint8_t* bytes, uint32_t held)
{
  if (held < kMarkerBytes) return -1;
  const uint8_t* end = bytes + held - kMarkerBytes + 1;
  for (const uint8_t* p = bytes; p < end; ++p) {
    p = static_cast<const uint8_t*>(memchr(p, kFrameMarker[0], size_t(end - p)));
    if (!p) return -1;
    if (memcmp(p, kFrameMarker, kMarkerBytes) == 0) return long(p - bytes);
  }
  return -1;
}

int checkFrame(const uint8_t* f)
{
  if (memcmp(f + kVideoMarkerAt, kVideoMarker, kMarkerBytes) != 0) return 1;
  if (memcmp(f + kAudioMarkerAt, kAudioMarker, kMarkerBytes) != 0) return 2;
  if (get32(f, kVLength) > kMaxVideoLength || get32(f, kVBitCount) > kMaxBitCount || get32(f, kVWidth) > kMaxWidth ||
      get32(f, kVHeight) > kMaxHeight || get32(f, kVRate) > kMaxRate || get32(f, kVScale) > kMaxScale ||
      get32(f, kALength) > kMaxAudioLength || get32(f, kABits) > kMaxBits || get32(f, kAChannels) > kMaxChannels ||
      get32(f, kASampleRate) != kSampleRate)
    return 3;
  // The samples the audio header names must lie inside the audio payload,
  // or a pair read would run past the frame.
  if (audioBytes(get32(f, kABits), get32(f, kAChannels), get32(f, kASamples)) > get32(f, kALength)) return 4;
  return 0;
}

void interleavePair(uint8_t* payload, const uint8_t* pairData, uint32_t pair, uint32_t bits, uint32_t channels,
                    uint32_t samples)
{
  const uint32_t b = bits == 16 ? 2 : 4;
  uint8_t* out = payload + size_t(pair) * 2 * b;
  const size_t step = size_t(channels) * b;
  for (uint32_t i = 0; i < samples; ++i, out += step, pairData += 2 * b) memcpy(out, pairData, 2 * b);
}

void deinterleavePair(const uint8_t* payload, uint8_t* pairData, uint32_t pair, uint32_t bits, uint32_t channels,
                      uint32_t samples)
{
  const uint32_t b = bits == 16 ? 2 : 4;
  const uint8_t* in = payload + size_t(pair) * 2 * b;
  const size_t step = size_t(channels) * b;
  for (uint32_t i = 0; i < samples; ++i, in += step, pairData += 2 * b) memcpy(pairData, in, 2 * b);
}

uint32_t wireCode(uint32_t code)
{
  // The codes of the codec list: v210, 2vuy, BG64, five JPEG XS, two ProRes.
  static const uint32_t kListed[] = {0x76323130u, 0x32767579u, 0x42473634u, 0x6A787268u, 0x6A78726Cu,
                                     0x6A78726Du, 0x6A78796Cu, 0x6A78796Du, 0x61706368u, 0x61703478u};
  if (code == 0x59565955u) return 0x32767579u;  // "UYVY": the bytes of '2vuy'
  for (uint32_t k : kListed)
    if (code == k || code == __builtin_bswap32(k)) return k;
  return code;
}

}  // namespace tcpframe
