// The waveform tests' reference: where the engine's waveform graticule puts
// video levels (its first scale's 100 % and 0 % lines, and the scales of
// each layout), and ffmpeg's waveform of the same picture mapped onto
// them, to compare with the traces a tile or the shared canvas shows.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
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

// The layouts of a three-plane waveform and ffmpeg's picture of each:
// Parade (ffmpeg's display=parade: three columns), Overlay (the three
// traces over one parade scale; ffmpeg's parade holds them in its three
// columns), Stack (ffmpeg's display=stack: three rows).
enum class WaveLayout { Parade, Overlay, Stack };

// ffmpeg's waveform `ff` of a w x h picture in three planes (components=7,
// mode=column, 8-bit; Y'CbCr 4:2:2 or RGB) as the points of a W x H view
// with the engine's graticule record `g` of that size, where the engine's
// programs (and the shared canvas) place each sample; with `from`, how
// many picture columns light each point.
template <class Bytes>
std::set<std::pair<int, int>> ffmpegWavePoints(const Bytes& ff, int w, const WaveGraticule& g, WaveLayout layout,
                                               bool rgb, int W, int H,
                                               std::map<std::pair<int, int>, int>* from = nullptr)
{
  const bool columns = layout != WaveLayout::Stack, overlaid = layout == WaveLayout::Overlay;
  const int FW = columns ? 3 * w : w;
  int tw[3];
  for (int k = 0; k < 3; ++k) tw[k] = (k && !rgb) ? w / 2 : w;
  auto yOf = [&](int k, int v8) -> double {
    const double v = 4.0 * v8, u = v8 / 255.0;
    if (rgb) {
      if (layout == WaveLayout::Parade) return g.c[0].y1 + (1 - u) * (g.c[16].y1 - g.c[0].y1);
      return g.b[0].y1 + (1 - u) * (g.b[8].y1 - g.b[0].y1) + k * double(g.rowDistance);
    }
    if (columns) {
      if (k == 0 || overlaid) return g.b[0].y1 - (v - 64) * (g.b[0].y1 - g.b[20].y1) / 876;
      return g.c[0].y1 - (v - 64) * (g.c[0].y1 - g.c[20].y1) / 896;
    }
    if (k == 0) return g.a[0].y1 + (940 - v) * (g.a[20].y1 - g.a[0].y1) / 876;
    return g.b[0].y1 + (960 - v) * (g.b[20].y1 - g.b[0].y1) / 896 + k * double(g.rowDistance);
  };
  auto xOf = [&](int k, int sample) -> double {
    const double along = (sample + 0.5) / tw[k];
    if (layout != WaveLayout::Parade) return g.area.left + along * (g.area.right - g.area.left);
    const double sep = g.d[g.countD - 2].x1, third = sep - g.area.left;
    return g.area.left + k * third + along * third;
  };
  std::set<std::pair<int, int>> points;
  for (int k = 0; k < 3; ++k)
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < 256; ++y) {
        const int fx = columns ? k * w + x : x, fy = layout == WaveLayout::Stack ? k * 256 + y : y;
        if (!uint8_t(ff[size_t(fy) * FW + fx])) continue;
        const int sample = tw[k] == w ? x : x / 2;
        const int ex = int(floor(xOf(k, sample))), ey = int(floor(yOf(k, 255 - y)));
        if (ex >= 0 && ey >= 0 && ex < W && ey < H) {
          points.insert({ex, ey});
          if (from) ++(*from)[{ex, ey}];
        }
      }
  return points;
}

// How a view's lit pixels compare with reference points: reference points
// with no lit pixel within dx columns and dy rows, and lit pixels with no
// reference point as near.
struct WaveMatch {
  size_t missing = 0, extra = 0, lit = 0;
};
template <class Lit>
WaveMatch matchWavePoints(const std::set<std::pair<int, int>>& want, Lit&& lit, int W, int H, int dx, int dy)
{
  WaveMatch m;
  auto near = [&](auto&& on, int x, int y) {
    for (int j = -dy; j <= dy; ++j)
      for (int i = -dx; i <= dx; ++i)
        if (on(x + i, y + j)) return true;
    return false;
  };
  auto ours = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H && lit(x, y); };
  auto wanted = [&](int x, int y) { return want.count({x, y}) != 0; };
  for (const auto& p : want) m.missing += !near(ours, p.first, p.second);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (lit(x, y)) {
        ++m.lit;
        m.extra += !near(wanted, x, y);
      }
  return m;
}

} // namespace lumrixtest
