// Channel routing of 16-bit audio held as separate stereo pairs, with the
// per-pair peak and RMS levels the meters read.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVAUDIO_REMAP_PAIRS 16

// The level word of a magnitude on the 16-bit sample scale (0..32768): the
// meters' unit, 65536 being full scale, held in 16 bits (so at most 65535).
static inline uint32_t KvAudioLevelWord(double magnitude16)
{
  const double w = magnitude16 * 2.0 + 0.5;
  return w >= 65535.0 ? 65535u : w <= 0.0 ? 0u : (uint32_t)w;
}

// pairs: KVAUDIO_REMAP_PAIRS pointers to 16-bit stereo buffers (null = no
// pair; its channels read as silence and get no output). Output channel o
// (o < channels) becomes the saturated sum of the source channels whose bit
// is set in map[o] (map[o] == 1 << o leaves it alone; 0 silences it).
// frames is bounded by bytes / 4 (bytes is the length of each pair buffer).
// peak[p] and rms[p] (when given) get the levels of each present pair after
// routing: left in the low 16 bits, right in the high 16 bits, as level
// words (KvAudioLevelWord).
// Answers the frames routed.
uint32_t AudioRemap16BitPairs(uint8_t* const* pairs, uint32_t channels, uint32_t bytes, uint32_t frames,
                              const uint32_t* map, int32_t* peak, int32_t* rms);

// The same routing for interleaved buffers of channels channels: 16-bit
// samples, or 32-bit samples (levels from their upper 16 bits). frames is
// bounded by bytes / (channels x sample size); peak[p] and rms[p] get the
// levels of the channel pair p.
uint32_t AudioRemap16Bit(uint8_t* data, uint32_t channels, uint32_t bytes, uint32_t frames, const uint32_t* map,
                         int32_t* peak, int32_t* rms);
uint32_t AudioRemap32Bit(uint8_t* data, uint32_t channels, uint32_t bytes, uint32_t frames, const uint32_t* map,
                         int32_t* peak, int32_t* rms);

#ifdef __cplusplus
}
#endif
