// Sine-burst finder: where a tone burst starts in a run of mono samples
// (the audio mark of picture-to-sound sync tests).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVAudioFind KVAudioFind;

// A finder for samples at `rate` Hz. A burst is a tone of at least
// minFrequency Hz whose amplitude reaches minLevel (16-bit codes) and that
// holds at least `tonality` (0..1) of the energy of an analysis window of
// 4 x blockSamples samples. Null for a rate, block or level of 0 or less.
KVAudioFind* kvAudioFindOpen(float rate, float minFrequency, int32_t blockSamples, float tonality, int32_t minLevel);
// Searches count samples; answers 0 when a burst was found, -1 otherwise.
int32_t kvAudioFindSineBursts(KVAudioFind* h, const int16_t* samples, uint32_t count);
// The sample position (from the first sample searched) where the burst of
// the last search starts: its first sample after the zero crossing it
// rises from; -1 when none was found.
int64_t kvAudioFindGetHit(const KVAudioFind* h);
void kvAudioFindClose(KVAudioFind* h);

#ifdef __cplusplus
}
#endif
