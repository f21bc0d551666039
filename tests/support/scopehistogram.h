// The histogram tests' reference: the bars the scope engine draws for the
// code counts of a picture.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

namespace lumrixtest {

// Clips each of the 256 bins at a sixteenth of the picture's pixels and
// empties the bins the engine does not draw (0, 1, 3, 254, 255); answers
// the largest clipped count, which the bars are scaled to.
inline uint64_t clipHistogram(std::vector<uint64_t>& count, uint64_t pixels)
{
  const uint64_t clipLevel = pixels / 16;
  uint64_t largest = 1;
  for (uint64_t& n : count) {
    n = std::min(n, clipLevel);
    largest = std::max(largest, n);
  }
  for (int i : {0, 1, 3, 254, 255}) count[size_t(i)] = 0;
  return largest;
}

}  // namespace lumrixtest
