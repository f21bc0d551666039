// Edge filters of the deblocking pass (ITU-T H.264 clause 8.7.2) on 16-bit
// samples, or on bytes for 8-bit pictures: all edges of one direction of one macroblock of one colour
// component, in place. The pass derives the strengths and thresholds
// (clauses 8.7.2.1, 8.7.2.2); these only decide line by line and filter.
#pragma once

#include <stdint.h>
#include <string.h>

namespace intradec {

template <typename Pel> struct EdgeFilterParamsT {
  Pel* plane;       // q0 of the first edge's first line; the neighbour's samples lie left of / above it
  int32_t step;          // samples from one row to the next
  const uint16_t* alpha; // [0] macroblock edge, [1] internal edges, for the bit depth
  const uint16_t* beta;  // the same
  const uint16_t* tc0;   // 4 per edge: [4 * edge + group], for the bit depth
  const uint8_t* bS;     // as for the luma edges: [4 * luma edge + group]
  int32_t bitDepth;
};
using EdgeFilterParams = EdgeFilterParamsT<uint16_t>;
using EdgeFilterParams8 = EdgeFilterParamsT<uint8_t>;
using Edge8Fn = int32_t (*)(const EdgeFilterParams8*);
// Cb and Cr of one 4:2:0 operation: both planes take cb's strengths, each
// its own thresholds and clipping values. 0, or -8 as for one plane.
using Edge8PairFn = int32_t (*)(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr);

// f(q0, bS, word, t) for each of the four luma edges with a strength: the
// edge's first q0, its four strengths and the same as one word, t the
// thresholds' index (0 the macroblock edge). Edges without a strength are
// not touched.
template <bool Vertical, typename Pel, typename F> inline void ForEachLumaEdge(const EdgeFilterParamsT<Pel>* p, F&& f)
{
  const int32_t across = Vertical ? 1 : p->step;
  for (int e = 0; e < 4; ++e) {
    const uint8_t* bS = p->bS + 4 * e;
    uint32_t word;
    memcpy(&word, bS, 4);
    if (word != 0) f(p->plane + 4 * e * across, bS, word, e ? 1 : 0);
  }
}

// f(e, wordA, wordB) for each pair of chroma edges e and e + 1 with a
// strength (their four strengths as words, bsStride apart).
template <typename Pel, typename F>
inline void ForEachChromaEdgePair(const EdgeFilterParamsT<Pel>* p, int edges, int bsStride, F&& f)
{
  for (int e = 0; e < edges; e += 2) {
    uint32_t wordA, wordB;
    memcpy(&wordA, p->bS + bsStride * e, 4);
    memcpy(&wordB, p->bS + bsStride * (e + 1), 4);
    if ((wordA | wordB) != 0) f(e, wordA, wordB);
  }
}

// 0 when done, -8 for a null record or a null plane, alpha, beta, tc0 or bS
// (nothing read or written then).
int32_t DeblockLumaVerEdges(const EdgeFilterParams* p);
int32_t DeblockLumaHorEdges(const EdgeFilterParams* p);
int32_t DeblockChroma420VerEdges(const EdgeFilterParams* p);
int32_t DeblockChroma420HorEdges(const EdgeFilterParams* p);
int32_t DeblockChroma422VerEdges(const EdgeFilterParams* p);
int32_t DeblockChroma422HorEdges(const EdgeFilterParams* p);
int32_t DeblockLumaVerEdges8(const EdgeFilterParams8* p);
int32_t DeblockLumaHorEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma420VerEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma420HorEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma422VerEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma422HorEdges8(const EdgeFilterParams8* p);

// A pair as the one-plane filter F on each plane in turn (the levels
// without a pair kernel); nothing touched when either record is refused.
template <Edge8Fn F> int32_t EachPlane(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr)
{
  if (!cb || !cb->plane || !cb->alpha || !cb->beta || !cb->tc0 || !cb->bS) return -8;
  if (!cr || !cr->plane || !cr->alpha || !cr->beta || !cr->tc0) return -8;
  const EdgeFilterParams8 r{cr->plane, cr->step, cr->alpha, cr->beta, cr->tc0, cb->bS, cr->bitDepth};
  F(cb);
  return F(&r);
}

// AVX2 filters (simd/deblock_avx2.cpp): sixteen lines at once to 12 bits,
// the SSE4.1 filters beyond; bytes of horizontal edges on byte lanes, of
// vertical edges in the 16-bit lanes.
namespace avx2 {
int32_t DeblockLumaVerEdges(const EdgeFilterParams* p);
int32_t DeblockLumaHorEdges(const EdgeFilterParams* p);
int32_t DeblockChroma420VerEdges(const EdgeFilterParams* p);
int32_t DeblockChroma420HorEdges(const EdgeFilterParams* p);
int32_t DeblockChroma422VerEdges(const EdgeFilterParams* p);
int32_t DeblockChroma422HorEdges(const EdgeFilterParams* p);
int32_t DeblockLumaVerEdges8(const EdgeFilterParams8* p);
int32_t DeblockLumaHorEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma420VerEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma420HorEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma422VerEdges8(const EdgeFilterParams8* p);
int32_t DeblockChroma422HorEdges8(const EdgeFilterParams8* p);
// Both planes in one pass of 256-bit byte lanes.
int32_t DeblockChroma420VerPair8(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr);
int32_t DeblockChroma420HorPair8(const EdgeFilterParams8* cb, const EdgeFilterParams8* cr);
} // namespace avx2

} // namespace intradec
