// SSE4.1 edge filters: four lines across an edge at once, one line a
// 32-bit lane (the strong luma sums need 17 bits at 14-bit depth), on
// 16-bit samples. Lines of a vertical edge are rows, transposed into lanes
// and back. Same results as the portable filters, sample for sample.
// 8-bit pictures filter on byte lanes (simd/deblock_bytes.h). Built with
// the library's flags: each function asks for SSE4.1 itself, and runs
// only once the dispatch has found it.
#include <smmintrin.h>
#include <string.h>

#include "deblock.h"
#include "dispatch.h"

// Helpers need the mark as well as the filters: an SSE4.1 intrinsic can only be inlined into a
// function whose own target includes SSE4.1.
#define SSE41 __attribute__((target("sse4.1")))

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#include "simd/deblock_bytes.h"
#pragma clang attribute pop
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#include "simd/deblock_bytes.h"
#pragma GCC pop_options
#endif

namespace intradec {

namespace {

// Each vector holds one sample position of four lines, with lane k belonging to line k. The chroma
// loads fill only p1 to q1, so code for chroma must not read the other four.
struct Lines {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// Samples are widened to 32 bits before they get here, so the signed difference cannot overflow.
SSE41 inline __m128i absDiff(__m128i a, __m128i b) { return _mm_abs_epi32(_mm_sub_epi32(a, b)); }
// A strict comparison giving all ones in lanes where a < b and zero elsewhere. A threshold of 0
// therefore turns its lane off.
SSE41 inline __m128i less(__m128i a, __m128i b) { return _mm_cmpgt_epi32(b, a); }
SSE41 inline __m128i clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi32(_mm_max_epi32(v, lo), hi); }
// The blend looks at the top bit of every byte, so mask lanes must be all ones or all zeros.
SSE41 inline __m128i pick(__m128i no, __m128i yes, __m128i mask) { return _mm_blendv_epi8(no, yes, mask); }

// One chunk of four lines: `bs4` and `bsAny` lane masks of strength 4 and
// of a non-zero strength, `tc0` each lane's clipping value.
template <bool Chroma>
SSE41 void filterLanes(Lines& L, __m128i alpha, __m128i beta, __m128i tc0, __m128i bs4, __m128i bsAny, __m128i maxValue)
{
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi32(2), four = _mm_set1_epi32(4);
  // Lanes that get filtered at all: a non-zero strength and all three differences below their
  // thresholds. Every later write to L goes through this mask.
  const __m128i on = _mm_and_si128(
      bsAny, _mm_and_si128(less(absDiff(L.p0, L.q0), alpha),
                           _mm_and_si128(less(absDiff(L.p1, L.p0), beta), less(absDiff(L.q1, L.q0), beta))));
  // L is left as loaded here, so the caller's store puts the same samples back.
  if (_mm_testz_si128(on, on)) return;
  // The normal filter (bS 1 to 3): delta = Clip3(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3).
  const __m128i d0 = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(L.q0, L.p0), 2), _mm_sub_epi32(L.p1, L.q1)), four), 3);
  // bS 4 of chroma, and the weak half of luma's: (2 p1 + p0 + q1 + 2) >> 2.
  const __m128i weakP0 =
      _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(L.p1, 1), L.p0), _mm_add_epi32(L.q1, two)), 2);
  const __m128i weakQ0 =
      _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(L.q1, 1), L.q0), _mm_add_epi32(L.p1, two)), 2);
  // Lanes of one chunk may have different strengths, so the results for both strength classes are
  // computed for all four and chosen by mask at the end.
  __m128i np0, nq0;
  if (Chroma) {
    const __m128i tc = _mm_add_epi32(tc0, _mm_set1_epi32(1));
    // With p1 = 58, p0 = 60, q0 = 70, q1 = 72 and tc0 = 1, d0 is (40 - 14 + 4) >> 3 = 3, tc is 2,
    // and so delta is 2: p0 becomes 62 and q0 68.
    const __m128i delta = clamp(d0, _mm_sub_epi32(zero, tc), tc);
    // Only the delta result can leave the sample range and needs the clamp; the strength 4 value
    // is a rounded average of samples.
    np0 = pick(clamp(_mm_add_epi32(L.p0, delta), zero, maxValue), weakP0, bs4);
    nq0 = pick(clamp(_mm_sub_epi32(L.q0, delta), zero, maxValue), weakQ0, bs4);
    L.p0 = pick(L.p0, np0, on);
    L.q0 = pick(L.q0, nq0, on);
    return;
  }
  const __m128i apSmall = less(absDiff(L.p2, L.p0), beta), aqSmall = less(absDiff(L.q2, L.q0), beta);
  // Normal luma filter.
  const __m128i tc = _mm_sub_epi32(_mm_sub_epi32(tc0, apSmall), aqSmall);  // masks are -1
  // Each smooth side widens the limit by one: tc0 = 2 with both masks set gives tc = 4. A limit of
  // 0 makes delta 0.
  const __m128i delta = clamp(d0, _mm_sub_epi32(zero, tc), tc);
  const __m128i mid = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(L.p0, L.q0), _mm_set1_epi32(1)), 1);
  const __m128i negTc0 = _mm_sub_epi32(zero, tc0);
  // The step is limited by tc0, not by the widened tc. No clamp to maxValue is needed, since the
  // result lies between p1 and the average of p2 and mid.
  const __m128i nP1 = _mm_add_epi32(
      L.p1, clamp(_mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(L.p2, mid), _mm_slli_epi32(L.p1, 1)), 1), negTc0, tc0));
  const __m128i nQ1 = _mm_add_epi32(
      L.q1, clamp(_mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(L.q2, mid), _mm_slli_epi32(L.q1, 1)), 1), negTc0, tc0));
  const __m128i normP0 = clamp(_mm_add_epi32(L.p0, delta), zero, maxValue);
  const __m128i normQ0 = clamp(_mm_sub_epi32(L.q0, delta), zero, maxValue);
  const __m128i normP1 = pick(L.p1, nP1, apSmall), normQ1 = pick(L.q1, nQ1, aqSmall);
  // Strong luma filter (bS 4).
  const __m128i close = less(absDiff(L.p0, L.q0), _mm_add_epi32(_mm_srai_epi32(alpha, 2), two));
  // The two sides decide separately, so one side of a line can take the long filter while the
  // other changes only its nearest sample.
  const __m128i strongP = _mm_and_si128(close, apSmall), strongQ = _mm_and_si128(close, aqSmall);
  // This sum occurs in all six strong results. For a step from 60 on the whole p side to 68 on the
  // whole q side it is 128, and p2 to q2 become 61, 62, 63, 65, 66, 67.
  const __m128i pq0 = _mm_add_epi32(L.p0, L.q0);
  const __m128i sP0 = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(L.p2, _mm_slli_epi32(_mm_add_epi32(L.p1, pq0), 1)), _mm_add_epi32(L.q1, four)), 3);
  const __m128i sP1 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(L.p2, L.p1), _mm_add_epi32(pq0, two)), 2);
  const __m128i sP2 = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(L.p3, 1), _mm_mullo_epi32(L.p2, _mm_set1_epi32(3))),
                    _mm_add_epi32(_mm_add_epi32(L.p1, pq0), four)),
      3);
  const __m128i sQ0 = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(L.q2, _mm_slli_epi32(_mm_add_epi32(L.q1, pq0), 1)), _mm_add_epi32(L.p1, four)), 3);
  const __m128i sQ1 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(L.q2, L.q1), _mm_add_epi32(pq0, two)), 2);
  const __m128i sQ2 = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(L.q3, 1), _mm_mullo_epi32(L.q2, _mm_set1_epi32(3))),
                    _mm_add_epi32(_mm_add_epi32(L.q1, pq0), four)),
      3);
  const __m128i p0_4 = pick(weakP0, sP0, strongP), q0_4 = pick(weakQ0, sQ0, strongQ);
  // Where the strong condition fails, the second and third samples keep their loaded values, while
  // p0 and q0 fall back to the weak average.
  const __m128i p1_4 = pick(L.p1, sP1, strongP), q1_4 = pick(L.q1, sQ1, strongQ);
  const __m128i p2_4 = pick(L.p2, sP2, strongP), q2_4 = pick(L.q2, sQ2, strongQ);
  // The third samples change at strength 4 only, so their mask also takes in bs4.
  const __m128i on4 = _mm_and_si128(on, bs4);
  // L is overwritten only from here on, after every result has been computed from the unfiltered
  // samples. Moving one of these writes up would feed filtered samples into the other sums.
  L.p0 = pick(L.p0, pick(normP0, p0_4, bs4), on);
  L.q0 = pick(L.q0, pick(normQ0, q0_4, bs4), on);
  L.p1 = pick(L.p1, pick(normP1, p1_4, bs4), on);
  L.q1 = pick(L.q1, pick(normQ1, q1_4, bs4), on);
  L.p2 = pick(L.p2, p2_4, on4);
  L.q2 = pick(L.q2, q2_4, on4);
}

// Four consecutive samples as 32-bit lanes and back.
SSE41 inline __m128i load4(const uint16_t* s) { return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))); }
// The pack doubles the four lanes into eight and the low half is stored, so exactly four samples
// are written. It saturates to the unsigned 16-bit range.
SSE41 inline void store4(uint16_t* s, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(s), _mm_packus_epi32(v, v)); }
// A row's four or eight samples as 16-bit lanes and back.
SSE41 inline __m128i row4(const uint16_t* s) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)); }
SSE41 inline __m128i row8(const uint16_t* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
SSE41 inline void putRow4(uint16_t* s, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(s), v); }
SSE41 inline void putRow8(uint16_t* s, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(s), v); }
// Widens the upper four 16-bit lanes; the callers widen the lower four directly.
SSE41 inline __m128i hi4(__m128i v) { return _mm_cvtepu16_epi32(_mm_srli_si128(v, 8)); }

// Four lines of a horizontal edge (consecutive samples), `across` the row step.
template <bool Chroma, typename Pel>
SSE41 void loadHor(const Pel* q0, int32_t across, Lines& L)
{
  L.p1 = load4(q0 - 2 * across);
  L.p0 = load4(q0 - across);
  L.q0 = load4(q0);
  L.q1 = load4(q0 + across);
  if (!Chroma) {
    L.p3 = load4(q0 - 4 * across);
    L.p2 = load4(q0 - 3 * across);
    L.q2 = load4(q0 + 2 * across);
    L.q3 = load4(q0 + 3 * across);
  }
}

// p3 and q3 are inputs only, so their rows are not written. The other rows are stored whole, and
// lanes the filter left alone get their old values back.
template <bool Chroma, typename Pel>
SSE41 void storeHor(Pel* q0, int32_t across, const Lines& L)
{
  store4(q0 - 2 * across, L.p1);
  store4(q0 - across, L.p0);
  store4(q0, L.q0);
  store4(q0 + across, L.q1);
  if (!Chroma) {
    store4(q0 - 3 * across, L.p2);
    store4(q0 + 2 * across, L.q2);
  }
}

// Four rows across a vertical edge, transposed: lane k holds row k.
template <bool Chroma, typename Pel>
SSE41 void loadVer(const Pel* q0, int32_t step, Lines& L)
{
  // The first unpack pairs rows 0 with 1 and 2 with 3, the second joins the pairs. u0 then holds
  // p1 of rows 0 to 3 followed by p0 of the same rows, and u1 holds q0 and q1.
  if (Chroma) {
    const __m128i r0 = row4(q0 - 2);
    const __m128i r1 = row4(q0 + step - 2);
    const __m128i r2 = row4(q0 + 2 * step - 2);
    const __m128i r3 = row4(q0 + 3 * step - 2);
    const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    L.p1 = _mm_cvtepu16_epi32(u0);
    L.p0 = hi4(u0);
    L.q0 = _mm_cvtepu16_epi32(u1);
    L.q1 = hi4(u1);
    return;
  }
  // Eight samples starting four left of the edge cover p3 to q3 of one row.
  const __m128i r0 = row8(q0 - 4);
  const __m128i r1 = row8(q0 + step - 4);
  const __m128i r2 = row8(q0 + 2 * step - 4);
  const __m128i r3 = row8(q0 + 3 * step - 4);
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi16(r0, r1), t3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
  L.p3 = _mm_cvtepu16_epi32(u0);
  L.p2 = hi4(u0);
  L.p1 = _mm_cvtepu16_epi32(u1);
  L.p0 = hi4(u1);
  L.q0 = _mm_cvtepu16_epi32(u2);
  L.q1 = hi4(u2);
  L.q2 = _mm_cvtepu16_epi32(u3);
  L.q3 = hi4(u3);
}

// a, b: columns (c, c + 1) and (c + 2, c + 3) of four rows as 16-bit
// pairs of column vectors; out: for each row its four columns.
SSE41 inline void transposeBack(__m128i a, __m128i b, __m128i* rows01, __m128i* rows23)
{
  // With a as columns 0 and 1 and b as columns 2 and 3, w0 starts c0r0, c2r0, c0r1, c2r1 and w1
  // starts c1r0, c3r0, c1r1, c3r1. Interleaving them yields row 0 as c0, c1, c2, c3, then row 1.
  const __m128i w0 = _mm_unpacklo_epi16(a, b), w1 = _mm_unpackhi_epi16(a, b);
  *rows01 = _mm_unpacklo_epi16(w0, w1);
  *rows23 = _mm_unpackhi_epi16(w0, w1);
}

// Luma rows go back as eight samples at once, so p3 and q3 are rewritten with the values they were
// loaded with.
template <bool Chroma, typename Pel>
SSE41 void storeVer(Pel* q0, int32_t step, const Lines& L)
{
  if (Chroma) {
    __m128i r01, r23;
    transposeBack(_mm_packus_epi32(L.p1, L.p0), _mm_packus_epi32(L.q0, L.q1), &r01, &r23);
    putRow4(q0 - 2, r01);
    putRow4(q0 + step - 2, _mm_srli_si128(r01, 8));
    putRow4(q0 + 2 * step - 2, r23);
    putRow4(q0 + 3 * step - 2, _mm_srli_si128(r23, 8));
    return;
  }
  __m128i l01, l23, h01, h23;
  // The p half and the q half are transposed apart; each final row joins four samples from either
  // half.
  transposeBack(_mm_packus_epi32(L.p3, L.p2), _mm_packus_epi32(L.p1, L.p0), &l01, &l23);
  transposeBack(_mm_packus_epi32(L.q0, L.q1), _mm_packus_epi32(L.q2, L.q3), &h01, &h23);
  putRow8(q0 - 4, _mm_unpacklo_epi64(l01, h01));
  putRow8(q0 + step - 4, _mm_unpackhi_epi64(l01, h01));
  putRow8(q0 + 2 * step - 4, _mm_unpacklo_epi64(l23, h23));
  putRow8(q0 + 3 * step - 4, _mm_unpackhi_epi64(l23, h23));
}

// Edge count, lines along an edge, lines sharing one strength, and the distance in bS between the
// strengths of successive edges. All line counts are multiples of 4, as the loop works in chunks
// of four.
struct Shape {
  int edges, lines, linesPerGroup, bsStride;
  bool thresholdsByEdge;
};

// Walks the edges in ascending order, and each edge in chunks of four lines that are loaded,
// filtered and stored. The order matters for luma: p3 to p0 of edge 1 are q0 to q3 of edge 0, so
// edge 0 must be stored first.
template <bool Chroma, bool Vertical, typename Pel>
SSE41 int32_t filterEdges(const EdgeFilterParamsT<Pel>* p, const Shape& shape)
{
  if (!p || !p->plane || !p->alpha || !p->beta || !p->tc0 || !p->bS) return -8;
  const __m128i maxValue = _mm_set1_epi32((1 << p->bitDepth) - 1);
  const int32_t across = Vertical ? 1 : p->step, along = Vertical ? p->step : 1;
  for (int e = 0; e < shape.edges; ++e) {
    const uint8_t* bS = p->bS + shape.bsStride * e;
    uint32_t word;
    memcpy(&word, bS, 4);
    if (word == 0) continue;
    // Element 0 serves the first edge and element 1 the inner ones, so t never passes 1 with the
    // shapes below.
    const int t = shape.thresholdsByEdge ? e : (e ? 1 : 0);
    const __m128i alpha = _mm_set1_epi32(p->alpha[t]), beta = _mm_set1_epi32(p->beta[t]);
    Pel* edge = p->plane + 4 * e * across;
    for (int c = 0; c < shape.lines / 4; ++c) {
      int32_t tc[4], four[4], any[4];
      bool some = false;
      for (int l = 0; l < 4; ++l) {
        const int g = (4 * c + l) / shape.linesPerGroup;
        // The clipping values are packed four per filtered edge, so this index uses 4 * e even
        // where the strengths are 8 apart.
        tc[l] = p->tc0[4 * e + g];
        four[l] = bS[g] == 4 ? -1 : 0;
        any[l] = bS[g] != 0 ? -1 : 0;
        some |= bS[g] != 0;
      }
      // A chunk without any strength is neither read nor written.
      if (!some) continue;
      Pel* q0 = edge + 4 * c * along;
      Lines L;
      Vertical ? loadVer<Chroma>(q0, along, L) : loadHor<Chroma>(q0, across, L);
      filterLanes<Chroma>(L, alpha, beta, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tc)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(four)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(any)), maxValue);
      Vertical ? storeVer<Chroma>(q0, along, L) : storeHor<Chroma>(q0, across, L);
    }
  }
  return 0;
}

constexpr Shape kLuma{4, 16, 4, 4, false};
// Two chroma edges that take the strengths of luma edges 0 and 2, hence the stride of 8. Each
// strength covers two chroma lines.
constexpr Shape kChroma420{2, 8, 2, 8, true};
constexpr Shape kChroma422Ver{2, 16, 4, 8, true};
// Four horizontal edges, each with its own row of four strengths, so the stride is 4 here.
constexpr Shape kChroma422Hor{4, 8, 2, 4, false};

} // namespace

namespace sse41 {
// The template arguments are Chroma, then Vertical; the shape passed must belong to the same pair.
SSE41 int32_t DeblockLumaVerEdges(const EdgeFilterParams* p) { return filterEdges<false, true>(p, kLuma); }
SSE41 int32_t DeblockLumaHorEdges(const EdgeFilterParams* p) { return filterEdges<false, false>(p, kLuma); }
SSE41 int32_t DeblockChroma420VerEdges(const EdgeFilterParams* p) { return filterEdges<true, true>(p, kChroma420); }
SSE41 int32_t DeblockChroma420HorEdges(const EdgeFilterParams* p) { return filterEdges<true, false>(p, kChroma420); }
SSE41 int32_t DeblockChroma422VerEdges(const EdgeFilterParams* p) { return filterEdges<true, true>(p, kChroma422Ver); }
SSE41 int32_t DeblockChroma422HorEdges(const EdgeFilterParams* p) { return filterEdges<true, false>(p, kChroma422Hor); }
// Bytes do not go through filterEdges above, whose loads and stores take 16-bit samples.
SSE41 int32_t DeblockLumaVerEdges8(const EdgeFilterParams8* p) { return deblockbytes::lumaEdges<true>(p); }
SSE41 int32_t DeblockLumaHorEdges8(const EdgeFilterParams8* p) { return deblockbytes::lumaEdges<false>(p); }
SSE41 int32_t DeblockChroma420VerEdges8(const EdgeFilterParams8* p)
{
  // The record is checked here, before the kernel is called, so a refused one returns -8 with no
  // filtering started.
  return deblockbytes::valid(p) ? deblockbytes::chroma420Ver(p) : -8;
}
SSE41 int32_t DeblockChroma420HorEdges8(const EdgeFilterParams8* p)
{
  return deblockbytes::valid(p) ? deblockbytes::chromaHor(p, 2, 8) : -8;
}
SSE41 int32_t DeblockChroma422VerEdges8(const EdgeFilterParams8* p)
{
  return deblockbytes::valid(p) ? deblockbytes::chroma422Ver(p) : -8;
}
SSE41 int32_t DeblockChroma422HorEdges8(const EdgeFilterParams8* p)
{
  // The same edge count and strength stride as kChroma422Hor, against 2 and 8 for 4:2:0.
  return deblockbytes::valid(p) ? deblockbytes::chromaHor(p, 4, 4) : -8;
}
} // namespace sse41

} // namespace intradec
