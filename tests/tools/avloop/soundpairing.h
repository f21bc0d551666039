// Which recorded picture a sound record belongs to, from what the board
// writes into both: no guess from the order or the moment the two queues
// are read in.
#pragma once

#include <stdint.h>

namespace avloop {

// How a board marks a pass's sound.
enum class SoundNumbering {
  // The sound carries its picture's frame number (KONA, Deltacast, Matrox).
  Picture,
  // The sound is numbered by its own count from the record start and timed
  // with the picture of the pass before (the Bluefish back-end): silent
  // pictures (the cued still) count in the pictures' numbers only.
  Own,
};

enum class SoundMatch {
  Take,   // the picture's own sound
  Later,  // a later picture's: keep it for that one (the picture is silent)
  Stale,  // an earlier picture's, whose picture is gone: drop it
};

struct PictureMark {
  int32_t number;
  uint32_t ms;
};

// Millisecond times compared across the counter's wrap.
inline int32_t msAfter(uint32_t a, uint32_t b) { return int32_t(a - b); }

// `sound` (its frame number and time) against the picture `pic`; `prev` is
// the picture read before it (none for the first).
inline SoundMatch matchSound(SoundNumbering how, PictureMark pic, const PictureMark* prev, PictureMark sound)
{
  if (how == SoundNumbering::Picture) {
    if (sound.number == pic.number) return SoundMatch::Take;
    return sound.number > pic.number ? SoundMatch::Later : SoundMatch::Stale;
  }
  // Timed with the picture before its own: a time at or after this
  // picture's is a later pass's, one before the previous picture's an
  // earlier pass's.
  if (msAfter(sound.ms, pic.ms) >= 0) return SoundMatch::Later;
  if (prev && msAfter(sound.ms, prev->ms) < 0) return SoundMatch::Stale;
  return SoundMatch::Take;
}

} // namespace avloop
