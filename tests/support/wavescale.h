// The waveform tests' reference: where the engine's waveform graticule puts
// video levels (its first scale's 100 % and 0 % lines), and ffmpeg's
// waveform of the same picture mapped onto those rows, tile column by
// column, to compare with the traces the tile shows.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <set>
#include <vector>

#include "scoperecords.h"

namespace lumrixtest {

struct WaveScale {
  ScopeRect area;
  double y100 = 0, y0 = 0;  // rows of level 235 and 16
  // The row of luma level Y.
  int rowOf(int Y) const { return int(lround(y100 + (235 - Y) * (y0 - y100) / 219.0)); }
  // The tile column of picture column u of a picture w wide.
  int columnOf(int u, int w) const { return area.left + int((u + 0.5) * (area.right - area.left) / w); }
};

// The scale of a record: false when it has fewer than two horizontal lines
// across the area.
inline bool waveScale(const WaveGraticule& g, WaveScale* out)
{
  out->area = g.area;
  const ScopeRect& area = g.area;
  std::vector<double> rows;
  for (uint32_t k = 0; k < std::min(g.countA, 50u); ++k) {
    const ScopeLine& l = g.a[k];
    if (fabs(l.y1 - l.y2) < 0.5 && fabs(l.x2 - l.x1) > 0.5 * (area.right - area.left)) rows.push_back(l.y1);
  }
  if (rows.size() < 2) return false;
  out->y100 = *std::min_element(rows.begin(), rows.end());
  out->y0 = *std::max_element(rows.begin(), rows.end());
  return true;
}

// ffmpeg's waveform `ff` (256 rows of w columns, row r for level 255 - r,
// non-zero where lit; a byte string or vector) as the rows it lights in each
// of `columns` tile columns.
template <class Bytes>
std::vector<std::set<int>> ffmpegWaveRows(const Bytes& ff, int w, const WaveScale& s, int columns)
{
  std::vector<std::set<int>> want(static_cast<size_t>(columns));
  for (int u = 0; u < w; ++u)
    for (int r = 0; r < 256; ++r)
      if (uint8_t(ff[size_t(r) * w + u])) want[size_t(s.columnOf(u, w))].insert(s.rowOf(255 - r));
  return want;
}

} // namespace lumrixtest
