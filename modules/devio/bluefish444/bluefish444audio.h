// The card's sound block (C interleaved channels, C even and at most 16,
// one sample `width` bytes: 2 or 4) to and from the board's stereo pairs
// (frames of two samples of the same width). One pass over the block for
// all pairs; each stereo sample moves as one fixed-size word, so the loop
// has no per-sample library call.
#pragma once

#include <stdint.h>
#include <string.h>

namespace bluefish444 {

namespace detail {
template <class Word>
inline void splitPairs(const uint8_t* block, uint32_t channels, uint32_t n, uint8_t* const* pairs, uint32_t count)
{
  const size_t stride = (size_t)channels * sizeof(Word) / 2;
  for (uint32_t i = 0; i < n; ++i, block += stride)
    for (uint32_t k = 0; k < count; ++k)
      if (pairs[k]) memcpy(pairs[k] + (size_t)i * sizeof(Word), block + (size_t)k * sizeof(Word), sizeof(Word));
}
template <class Word>
inline void mergePairs(uint8_t* block, uint32_t channels, uint32_t n, const uint8_t* const* pairs,
                       const uint32_t* have, uint32_t count)
{
  const size_t stride = (size_t)channels * sizeof(Word) / 2;
  for (uint32_t i = 0; i < n; ++i, block += stride)
    for (uint32_t k = 0; k < count; ++k) {
      Word w = 0;
      if (pairs[k] && i < have[k]) memcpy(&w, pairs[k] + (size_t)i * sizeof(Word), sizeof(Word));
      memcpy(block + (size_t)k * sizeof(Word), &w, sizeof(Word));
    }
}
} // namespace detail

// n frames of the block into pairs[0..count) (count <= channels / 2); a
// null pair is skipped.
inline void SplitPairs(const uint8_t* block, uint32_t channels, uint32_t width, uint32_t n, uint8_t* const* pairs,
                       uint32_t count)
{
  if (width == 4) detail::splitPairs<uint64_t>(block, channels, n, pairs, count);
  else detail::splitPairs<uint32_t>(block, channels, n, pairs, count);
}

// n frames of pairs[0..count) into the block's first 2 x count channels;
// pair k gives its first have[k] frames, silence after them (and all
// silence when it is null). The channels past 2 x count are left alone.
inline void MergePairs(uint8_t* block, uint32_t channels, uint32_t width, uint32_t n, const uint8_t* const* pairs,
                       const uint32_t* have, uint32_t count)
{
  if (width == 4) detail::mergePairs<uint64_t>(block, channels, n, pairs, have, count);
  else detail::mergePairs<uint32_t>(block, channels, n, pairs, have, count);
}

} // namespace bluefish444
