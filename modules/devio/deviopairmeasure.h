// The loudness groups of a board take consecutive channels across the
// source's pairs (a 5.1 group reads pairs 0 to 2 as six channels), while the
// sound boards get each pair as a stereo frame of its own. This joins the
// pairs of one video frame into one interleaved block for the meters,
// whatever channels the output device plays.
#pragma once

#include <stdint.h>

#include <vector>

#include "deviobase.h"

class DevioPairMeasure {
public:
  // Measures the pairs of one frame on the board's loudness groups. Pair 0
  // sets the sample count; a missing or shorter pair reads as silence past
  // its end. Samples of `bits` 16 or 32; other sizes are not measured.
  void Measure(CDevio* board, const DFRAME* const* pairs, int queues, int32_t bits = 16);

  // For boards that see the pairs one at a time: keeps a copy of pair
  // `pair` of its frame; a frame's pairs are measured together once all
  // `pairs` of them are in, or once a frame two numbers on arrives (those
  // missing then read as silence). Frames are measured in their order.
  void Gather(CDevio* board, const DFRAME* f, int pair, int pairs, int32_t bits = 16);
  // The pairs a source channel mask spans (1 for none).
  static int PairsOf(uint32_t channelMask);
  // Forgets what was gathered (a stop, a seek).
  void Reset() { m_sets.clear(); }

private:
  struct Set {
    int32_t frame = 0;
    int count = 0;  // pairs in
    std::vector<uint8_t> data[DEVIO_AUDIO_PAIRS];
    bool have[DEVIO_AUDIO_PAIRS] = {};
  };
  void MeasureSet(CDevio* board, Set& s, int32_t bits);

  std::vector<uint8_t> m_block;
  std::vector<Set> m_sets;  // oldest first, at most three frames
};
