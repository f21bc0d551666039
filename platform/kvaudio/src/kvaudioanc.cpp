// Ancillary data out of an audio pair (kvaudioanc.h).
#include "kvaudioanc.h"

#include <string.h>

namespace {

constexpr uint32_t kPa = 0x96F872u, kPb = 0xA54E1Fu;

// The 24 bits of subframe k of 32-bit stereo frames.
inline uint32_t word24(const uint8_t* audio, uint32_t k)
{
  uint32_t w;
  memcpy(&w, audio + size_t(k) * 4, 4);
  return w >> 8;
}

} // namespace

int32_t audEvertzDeEmbed(const uint8_t* audio, uint32_t bytes, uint8_t* out, uint32_t* length, uint32_t* status)
{
  if (status) *status = 0;
  if (!audio || !out || !length) return KVAUDIO_ANC_BAD_ARGS;
  const uint32_t words = bytes / 4;
  for (uint32_t k = 0; k + 4 <= words; ++k) {
    if (word24(audio, k) != kPa || word24(audio, k + 1) != kPb) continue;
    const uint32_t pc = word24(audio, k + 2), pd = word24(audio, k + 3);
    if ((pc & 0x1Fu) != KVAUDIO_ANC_DATA_TYPE || ((pc >> 5) & 3u) != 2) continue;
    if (status) *status = pc;
    if ((pc & 0x80u) || (pd & 7u)) return KVAUDIO_ANC_ERROR;
    const uint32_t n = pd / 8;
    if (n > *length) return KVAUDIO_ANC_TOO_LONG;
    const uint32_t payloadWords = (n + 2) / 3;
    if (payloadWords > words - (k + 4)) return KVAUDIO_ANC_CUT;
    const uint32_t first = k + 4;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t w = word24(audio, first + i / 3);
      out[i] = uint8_t(w >> (16 - 8 * (i % 3)));
    }
    *length = n;
    return KVAUDIO_ANC_OK;
  }
  return KVAUDIO_ANC_NONE;
}
