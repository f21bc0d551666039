// Small helpers of the QuickTime plug-in that need nothing of a movie: the
// ADTS header put before a raw AAC frame for decoders that want one, and
// the drift-free spread of sound samples over video frames.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>

// The MPEG-4 sampling-frequency index of a rate; 4 (44,100) for a rate the
// table does not hold.
inline int AdtsRateIndex(int64_t rate)
{
  static const int64_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return 4;
}

// Profile, sampling-frequency index and channel configuration of an ADTS
// header: from the AudioSpecificConfig when it has its two bytes, else AAC
// LC at the given rate and channels (2 when none, at most 7).
inline void ParseAudioSpecificConfig(const uint8_t* config, uint32_t length, int64_t rate, int channels, int* profile,
                                     int* index, int* channelConfig)
{
  *profile = 1;
  *index = AdtsRateIndex(rate);
  *channelConfig = channels <= 0 ? 2 : std::min(channels, 7);
  if (!config || length < 2) return;
  const int type = config[0] >> 3;
  if (type) *profile = std::min(type - 1, 3);
  const int i = (config[0] & 7) << 1 | config[1] >> 7;
  if (i < 13) *index = i;
  const int c = (config[1] >> 3) & 15;
  if (c <= 7) *channelConfig = c;
}

// `frame` into `out` with a 7-byte ADTS header in front when `add` is set
// and the frame has none yet: the bytes stored, 0 when refused (no output
// or frame, an empty frame, or one that with its header does not fit the
// room or the header's 13-bit length).
inline uint32_t AddAdtsHeader(uint8_t* out, uint32_t capacity, const uint8_t* frame, int32_t length, bool add,
                              const uint8_t* config, uint32_t configLength, int64_t rate, int channels)
{
  if (!out || !frame || length <= 0 || uint32_t(length) > capacity) return 0;
  const bool framed = length >= 2 && frame[0] == 0xFF && (frame[1] & 0xF0) == 0xF0;
  if (!add || framed) {
    memmove(out, frame, size_t(length));
    return uint32_t(length);
  }
  const uint32_t total = uint32_t(length) + 7;
  if (total > capacity || total > 8191) return 0;
  int profile = 1, index = 4, ch = 2;
  ParseAudioSpecificConfig(config, configLength, rate, channels, &profile, &index, &ch);
  memmove(out + 7, frame, size_t(length));
  out[0] = 0xFF;
  out[1] = 0xF1;
  out[2] = uint8_t(profile << 6 | index << 2 | ((ch >> 2) & 1));
  out[3] = uint8_t((ch & 3) << 6 | ((total >> 11) & 3));
  out[4] = uint8_t(total >> 3);
  out[5] = uint8_t((total & 7) << 5 | 0x1F);
  out[6] = 0xFC;
  return total;
}

// Sound samples per video frame without drift: numerator / divisor samples
// a frame on average, whole samples each step (48,000 x 1001 / 30,000 gives
// 1601 and 1602 in turn), the steps of `divisor` calls adding up to exactly
// `numerator`.
struct SampleCadence {
  int64_t total = 0;      // samples stepped so far
  int64_t remainder = 0;  // the fraction carried, in 1 / divisor samples
  int64_t divisor = 0;
  int64_t numerator = 0;
  int64_t last = 0;       // the last step

  int64_t Step()
  {
    if (divisor == 0) {
      last = 0;
      return 0;
    }
    const int64_t carry = remainder + numerator % divisor;
    const int64_t step = numerator / divisor + carry / divisor;
    remainder = carry % divisor;
    total += step;
    last = step;
    return step;
  }
};
