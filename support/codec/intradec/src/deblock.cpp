#include "deblock.h"

#include <string.h>

namespace intradec {

namespace {

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// One line across an edge: s points at q0, `across` is the distance between
// neighbouring samples across the edge (1 for a vertical edge, the row step
// for a horizontal one).
template <typename Pel>
inline void filterLine(Pel* s, int32_t across, bool chroma, uint8_t bS, int32_t alpha, int32_t beta, int32_t tc0,
                       int32_t maxValue)
{
  const int32_t p0 = s[-across], p1 = s[-2 * across], q0 = s[0], q1 = s[across];
  if (!(absDiff(p0, q0) < alpha && absDiff(p1, p0) < beta && absDiff(q1, q0) < beta)) return;
  if (chroma) {
    if (bS == 4) {
      s[-across] = (Pel)((2 * p1 + p0 + q1 + 2) >> 2);
      s[0] = (Pel)((2 * q1 + q0 + p1 + 2) >> 2);
      return;
    }
    const int32_t tc = tc0 + 1;
    const int32_t delta = clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
    s[-across] = (Pel)clip3(0, maxValue, p0 + delta);
    s[0] = (Pel)clip3(0, maxValue, q0 - delta);
    return;
  }
  const int32_t p2 = s[-3 * across], q2 = s[2 * across];
  const int32_t ap = absDiff(p2, p0), aq = absDiff(q2, q0);
  if (bS == 4) {
    const int32_t p3 = s[-4 * across], q3 = s[3 * across];
    const bool close = absDiff(p0, q0) < (alpha >> 2) + 2;
    if (close && ap < beta) {
      s[-across] = (Pel)((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      s[-2 * across] = (Pel)((p2 + p1 + p0 + q0 + 2) >> 2);
      s[-3 * across] = (Pel)((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      s[-across] = (Pel)((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (close && aq < beta) {
      s[0] = (Pel)((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      s[across] = (Pel)((p0 + q0 + q1 + q2 + 2) >> 2);
      s[2 * across] = (Pel)((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      s[0] = (Pel)((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  const int32_t tc = tc0 + (ap < beta) + (aq < beta);
  const int32_t delta = clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
  const int32_t mid = (p0 + q0 + 1) >> 1;
  if (ap < beta) s[-2 * across] = (Pel)(p1 + clip3(-tc0, tc0, (p2 + mid - 2 * p1) >> 1));
  if (aq < beta) s[across] = (Pel)(q1 + clip3(-tc0, tc0, (q2 + mid - 2 * q1) >> 1));
  s[-across] = (Pel)clip3(0, maxValue, p0 + delta);
  s[0] = (Pel)clip3(0, maxValue, q0 - delta);
}

// The shape of one operation: its edges, the lines along each, and where
// an edge finds its strengths, clipping values and thresholds.
struct EdgeShape {
  uint8_t edges;         // 2 or 4, 4 samples apart
  uint8_t lines;         // along each edge
  uint8_t linesPerGroup; // lines sharing one strength
  uint8_t bsStride;      // strength elements from one edge to the next (4, or 8 for the chroma edges on luma edges 0 and 2)
  bool chroma;
  bool thresholdsByEdge; // alpha/beta element = edge (2 edges) rather than 0 for the first edge, 1 after
};

template <typename Pel>
int32_t filterEdges(const EdgeFilterParamsT<Pel>* p, const EdgeShape& shape, bool vertical)
{
  if (!p || !p->plane || !p->alpha || !p->beta || !p->tc0 || !p->bS) return -8;
  const int32_t maxValue = (1 << p->bitDepth) - 1;
  const int32_t across = vertical ? 1 : p->step;   // across the edge
  const int32_t along = vertical ? p->step : 1;    // from one line to the next
  for (int e = 0; e < shape.edges; ++e) {
    const uint8_t* bS = p->bS + shape.bsStride * e;
    uint32_t word;
    memcpy(&word, bS, 4);
    if (word == 0) continue;  // nothing on this edge: no sample is read
    const int t = shape.thresholdsByEdge ? e : (e ? 1 : 0);
    const int32_t alpha = p->alpha[t], beta = p->beta[t];
    Pel* q0 = p->plane + 4 * e * across;
    for (int g = 0; g < shape.lines / shape.linesPerGroup; ++g) {
      if (bS[g] == 0) continue;
      const int32_t tc0 = p->tc0[4 * e + g];
      for (int n = 0; n < shape.linesPerGroup; ++n)
        filterLine(q0 + (g * shape.linesPerGroup + n) * along, across, shape.chroma, bS[g], alpha, beta, tc0, maxValue);
    }
  }
  return 0;
}

constexpr EdgeShape kLuma{4, 16, 4, 4, false, false};
constexpr EdgeShape kChroma420{2, 8, 2, 8, true, true};
constexpr EdgeShape kChroma422Ver{2, 16, 4, 8, true, true};
constexpr EdgeShape kChroma422Hor{4, 8, 2, 4, true, false};

} // namespace

int32_t DeblockLumaVerEdges(const EdgeFilterParams* p) { return filterEdges(p, kLuma, true); }
int32_t DeblockLumaHorEdges(const EdgeFilterParams* p) { return filterEdges(p, kLuma, false); }
int32_t DeblockChroma420VerEdges(const EdgeFilterParams* p) { return filterEdges(p, kChroma420, true); }
int32_t DeblockChroma420HorEdges(const EdgeFilterParams* p) { return filterEdges(p, kChroma420, false); }
int32_t DeblockChroma422VerEdges(const EdgeFilterParams* p) { return filterEdges(p, kChroma422Ver, true); }
int32_t DeblockChroma422HorEdges(const EdgeFilterParams* p) { return filterEdges(p, kChroma422Hor, false); }
int32_t DeblockLumaVerEdges8(const EdgeFilterParams8* p) { return filterEdges(p, kLuma, true); }
int32_t DeblockLumaHorEdges8(const EdgeFilterParams8* p) { return filterEdges(p, kLuma, false); }
int32_t DeblockChroma420VerEdges8(const EdgeFilterParams8* p) { return filterEdges(p, kChroma420, true); }
int32_t DeblockChroma420HorEdges8(const EdgeFilterParams8* p) { return filterEdges(p, kChroma420, false); }
int32_t DeblockChroma422VerEdges8(const EdgeFilterParams8* p) { return filterEdges(p, kChroma422Ver, true); }
int32_t DeblockChroma422HorEdges8(const EdgeFilterParams8* p) { return filterEdges(p, kChroma422Hor, false); }

} // namespace intradec
