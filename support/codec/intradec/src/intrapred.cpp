/*
 * Fills a block of the picture in place from the samples just above it and to its left. The
 * predictors share one signature and keep no state; other code reaches them through the tables at
 * the end, indexed by mode number. Plain modes copy or average the neighbours straight from the
 * picture, while directional ones first load them into an Edge4, Line4 or Edge8 and find each
 * sample from a position along that edge. The 8x8 modes always go through Edge8, which smooths the
 * neighbours first. Everything read lies outside the block, so writing it never disturbs a later
 * read.
 */
#include "intrapred.h"

#include "dispatch.h"

#include <string.h>

namespace intradec {

namespace {

// The neighbours of a 4x4 block: t[0..7] above (t[4..7] copies of t[3]
// without the above-right samples), l[0..3] left, corner.
struct Edge4 {
  uint32_t t[8], l[4], corner;
  // Only the four above-right samples depend on avail. The row above, the left column and the
  // corner are loaded regardless, so they must be readable memory, and nothing is substituted for
  // them: the caller picks a mode whose neighbours exist.
  template <typename Pel> Edge4(uint32_t avail, const Pel* b, int32_t s)
  {
    const Pel* up = b - s;
    for (int i = 0; i < 4; ++i) t[i] = up[i];
    for (int i = 4; i < 8; ++i) t[i] = (avail & kAvailTopRight) ? up[i] : up[3];
    for (int i = 0; i < 4; ++i) l[i] = b[i * s - 1];
    corner = up[-1];
  }
};

// The + 2 rounds to nearest: avg3(10, 20, 40) = 92 >> 2 = 23. Where the edge ends and c does not
// exist, callers write (a + 3 * b + 2) >> 2, which is avg3 with the last sample repeated.
inline uint32_t avg3(uint32_t a, uint32_t b, uint32_t c) { return (a + 2 * b + c + 2) >> 2; }
inline uint32_t avg2(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

template <typename Pel> inline void put(Pel* b, int32_t s, int x, int y, uint32_t v) { b[y * s + x] = (Pel)v; }

template <typename Pel> void pred4Vertical(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b[y * s + x] = b[-s + x];
}

template <typename Pel> void pred4Horizontal(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b[y * s + x] = b[y * s - 1];
}

template <typename Pel> void pred4Dc(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  // 32-bit sums: exact at every bit depth up to 14.
  uint32_t top = 0, left = 0;
  // Both sums are taken before avail is looked at; a sum whose side is absent is simply not used
  // below.
  for (int i = 0; i < 4; ++i) {
    top += b[-s + i];
    left += b[i * s - 1];
  }
  uint32_t v;
  // The shift matches the number of samples summed, 8 or 4, and half of it is added for rounding:
  // sums 40 and 44 give 88 >> 3 = 11. With no neighbour the block gets mid-range, 128 at 8 bits
  // and 512 at 10.
  if ((avail & kAvailTop) && (avail & kAvailLeft))
    v = (top + left + 4) >> 3;
  else if (avail & kAvailLeft)
    v = (left + 2) >> 2;
  else if (avail & kAvailTop)
    v = (top + 2) >> 2;
  else
    v = 1u << (depth - 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) put(b, s, x, y, v);
}

template <typename Pel> void pred4DiagonalDownLeft(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge4 e(avail, b, s);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // All samples with the same x + y share one value. At the bottom right corner i is 6 and the
      // filter would need t[8], which does not exist, so t[7] counts three times.
      const int i = x + y;
      put(b, s, x, y, i == 6 ? (e.t[6] + 3 * e.t[7] + 2) >> 2 : avg3(e.t[i], e.t[i + 1], e.t[i + 2]));
    }
}

// The edge as one line: left column bottom-up, corner, top row.
struct Line4 {
  uint32_t v[13];  // v[3 - y] = left y, v[4] corner, v[5 + x] = top x
  explicit Line4(const Edge4& e)
  {
    // The left column is stored reversed, so that neighbouring indices are neighbouring samples
    // all the way round the corner and a filter can straddle it with plain index arithmetic.
    for (int y = 0; y < 4; ++y) v[3 - y] = e.l[y];
    v[4] = e.corner;
    for (int x = 0; x < 8; ++x) v[5 + x] = e.t[x];
  }
  // Position of p[x, -1] (x >= -1) or p[-1, y] in the line.
  static int top(int x) { return 5 + x; }
  static int left(int y) { return 3 - y; }
};

template <typename Pel> void pred4DiagonalDownRight(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Line4 L(Edge4(avail, b, s));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Along the down-right diagonal through (x, y): the edge sample it meets.
      const int c = 4 + (x - y);
      // c runs from 1 (x = 0, y = 3) to 7 (x = 3, y = 0), so the filter stays within v[0..8] and
      // never touches the above-right samples. On the main diagonal c is 4 and the corner is the
      // middle tap.
      put(b, s, x, y, avg3(L.v[c - 1], L.v[c], L.v[c + 1]));
    }
}

template <typename Pel> void pred4VerticalRight(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge4 e(avail, b, s);
  const Line4 L(e);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // z tells where the steep diagonal through the sample meets the edge: even and not negative,
      // halfway between two top samples; odd, on one of them; negative, at the corner or down the
      // left column. For x = 2, y = 1, z is 3 and k is 7, which filters t[0], t[1] and t[2].
      const int z = 2 * x - y;
      uint32_t v;
      if (z >= 0 && (z & 1) == 0) {
        const int k = Line4::top(x - (y >> 1));
        v = avg2(L.v[k - 1], L.v[k]);
      } else if (z >= 0) {
        const int k = Line4::top(x - (y >> 1));
        v = avg3(L.v[k - 2], L.v[k - 1], L.v[k]);
      } else if (z == -1) {
        v = avg3(e.l[0], e.corner, e.t[0]);
      } else {
        // z is below -1 only for x = 0 with y = 2 or 3, so y alone gives the position: y = 2
        // filters l[1], l[0] and the corner.
        const int k = Line4::left(y - 1);
        v = avg3(L.v[k], L.v[k + 1], L.v[k + 2]);
      }
      put(b, s, x, y, v);
    }
}

template <typename Pel> void pred4HorizontalDown(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge4 e(avail, b, s);
  const Line4 L(e);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The vertical-right scheme with x and y, and top and left, exchanged. Indices therefore
      // step the other way along the line: x = 0, y = 1 gives k = 2 and averages l[0] and l[1].
      const int z = 2 * y - x;
      uint32_t v;
      if (z >= 0 && (z & 1) == 0) {
        const int k = Line4::left(y - (x >> 1));
        v = avg2(L.v[k + 1], L.v[k]);
      } else if (z >= 0) {
        const int k = Line4::left(y - (x >> 1));
        v = avg3(L.v[k + 2], L.v[k + 1], L.v[k]);
      } else if (z == -1) {
        v = avg3(e.l[0], e.corner, e.t[0]);
      } else {
        // Reached only in row 0 with x = 2 or 3, so x alone gives the position: x = 2 filters
        // t[1], t[0] and the corner.
        const int k = Line4::top(x - 1);
        v = avg3(L.v[k], L.v[k - 1], L.v[k - 2]);
      }
      put(b, s, x, y, v);
    }
}

template <typename Pel> void pred4VerticalLeft(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge4 e(avail, b, s);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Even rows average two samples, odd rows filter three, and each pair of rows moves one
      // sample to the right. i is at most 4, so t[6] is the last sample read.
      const int i = x + (y >> 1);
      put(b, s, x, y, (y & 1) ? avg3(e.t[i], e.t[i + 1], e.t[i + 2]) : avg2(e.t[i], e.t[i + 1]));
    }
}

template <typename Pel> void pred4HorizontalUp(uint32_t, uint32_t avail, Pel* b, int32_t s)
{
  const Edge4 e(avail, b, s);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // z counts half-sample steps down the left column. The column ends at l[3], so z = 5 repeats
      // that sample in the filter and everything beyond is l[3] itself; without these cases i + 1
      // or i + 2 would run past the array.
      const int z = x + 2 * y, i = y + (x >> 1);
      uint32_t v;
      if (z > 5)
        v = e.l[3];
      else if (z == 5)
        v = (e.l[2] + 3 * e.l[3] + 2) >> 2;
      else if (z & 1)
        v = avg3(e.l[i], e.l[i + 1], e.l[i + 2]);
      else
        v = avg2(e.l[i], e.l[i + 1]);
      put(b, s, x, y, v);
    }
}

// Chroma blocks of 8 columns and `rows` rows (8 for 4:2:0, 16 for 4:2:2).
template <typename Pel, int rows>
void chromaDc(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  const bool haveTop = avail & kAvailTop, haveLeft = avail & kAvailLeft;
  // Each 4-sample sum once; a band of blocks is written four samples at a
  // time from registers.
  uint32_t top[2] = {0, 0};
  for (int i = 0; i < 4; ++i) {
    top[0] += b[-s + i];
    top[1] += b[-s + 4 + i];
  }
  const uint32_t none = 1u << (depth - 1);
  // The top sums serve every band, while the left sum is taken anew for the four rows of each
  // band.
  for (int by = 0; by < rows / 4; ++by) {
    uint32_t left = 0;
    for (int i = 0; i < 4; ++i) left += b[(4 * by + i) * s - 1];
    uint64_t fill[2];
    for (int bx = 0; bx < 2; ++bx) {
      const uint32_t both = (top[bx] + left + 4) >> 3, t = (top[bx] + 2) >> 2, l = (left + 2) >> 2;
      uint32_t v;
      // The first block and the right-hand blocks below the first band mix both sides. The other
      // two cases prefer the side they touch: the upper right block the top row, the lower left
      // blocks the left column. Each falls back to the other side before using mid-range.
      if ((bx == 0 && by == 0) || (bx > 0 && by > 0))
        v = haveTop && haveLeft ? both : haveTop ? t : haveLeft ? l : none;
      else if (bx > 0)  // top row of blocks
        v = haveTop ? t : haveLeft ? l : none;
      else
        v = haveLeft ? l : haveTop ? t : none;
      // The multiplication repeats v in four samples; v fits its sample, so no carry spills into
      // the next one. For bytes only the low half of the word is filled, and the 4-byte copy below
      // picks it up because the machine is little-endian.
      fill[bx] = (uint64_t)v * (sizeof(Pel) == 1 ? 0x01010101ull : 0x0001000100010001ull);
    }
    for (int y = 4 * by; y < 4 * by + 4; ++y) {
      memcpy(b + y * s, &fill[0], 4 * sizeof(Pel));
      memcpy(b + y * s + 4, &fill[1], 4 * sizeof(Pel));
    }
  }
}

template <typename Pel, int rows>
void chromaHorizontal(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 8; ++x) b[y * s + x] = b[y * s - 1];
}

template <typename Pel, int rows>
void chromaVertical(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 8; ++x) b[y * s + x] = b[-s + x];
}

template <typename Pel, int rows>
void chromaPlane(uint32_t depth, uint32_t, Pel* b, int32_t s)
{
  const int yCF = rows == 16 ? 4 : 0;
  auto top = [&](int x) { return (int32_t)b[-s + x]; };  // x = -1 is the corner
  // Row -1 is the corner, which the last term of V needs: left(2 + yCF - i) reaches -1 at the
  // final i.
  auto left = [&](int y) { return (int32_t)(y < 0 ? b[-s - 1] : b[y * s - 1]); };
  int32_t H = 0, V = 0;
  // Each sum weights differences of samples mirrored about the middle of the edge by their
  // distance, which measures its slope.
  for (int i = 0; i <= 3; ++i) H += (i + 1) * (top(4 + i) - top(2 - i));
  for (int i = 0; i <= 3 + yCF; ++i) V += (i + 1) * (left(4 + yCF + i) - left(2 + yCF - i));
  const int32_t a = 16 * (left(rows - 1) + top(7));
  // Slopes are in 1/32 sample per step. A top row rising by 10 per column gives H = 20 * (1 + 4 +
  // 9 + 16) = 600 and bb = 20432 >> 6 = 319, close to 320. A 16-row column sums twice as many
  // terms, so its weight drops from 34 to 5.
  const int32_t bb = (34 * H + 32) >> 6;
  const int32_t c = ((34 - 29 * (rows == 16)) * V + 32) >> 6;
  const int32_t maxv = (1 << depth) - 1;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 8; ++x) {
      // The plane is extrapolated from the edges and can leave the sample range on either side, so
      // it is clipped before put narrows it. The shift must be arithmetic, as v may be negative.
      const int32_t v = (a + bb * (x - 3) + c * (y - 3 - yCF) + 16) >> 5;
      put(b, s, x, y, (uint32_t)(v < 0 ? 0 : v > maxv ? maxv : v));
    }
}

template <typename Pel> void pred16Vertical(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) b[y * s + x] = b[-s + x];
}

template <typename Pel> void pred16Horizontal(uint32_t, uint32_t, Pel* b, int32_t s)
{
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) b[y * s + x] = b[y * s - 1];
}

template <typename Pel> void pred16Dc(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  uint32_t top = 0, left = 0;
  for (int i = 0; i < 16; ++i) {
    top += b[-s + i];
    left += b[i * s - 1];
  }
  uint32_t v;
  // 32 samples with both sides, 16 with one, hence shifts of 5 and 4.
  if ((avail & kAvailTop) && (avail & kAvailLeft))
    v = (top + left + 16) >> 5;
  else if (avail & kAvailLeft)
    v = (left + 8) >> 4;
  else if (avail & kAvailTop)
    v = (top + 8) >> 4;
  else
    v = 1u << (depth - 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) put(b, s, x, y, v);
}

template <typename Pel> void pred16Plane(uint32_t depth, uint32_t, Pel* b, int32_t s)
{
  auto top = [&](int x) { return (int32_t)b[-s + x]; };
  auto left = [&](int y) { return (int32_t)(y < 0 ? b[-s - 1] : b[y * s - 1]); };
  int32_t H = 0, V = 0;
  // At i = 7 both differences reach index -1, the corner.
  for (int i = 0; i < 8; ++i) {
    H += (i + 1) * (top(8 + i) - top(6 - i));
    V += (i + 1) * (left(8 + i) - left(6 - i));
  }
  const int32_t a = 16 * (left(15) + top(15)), bb = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
  const int32_t maxv = (1 << depth) - 1;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int32_t v = (a + bb * (x - 7) + c * (y - 7) + 16) >> 5;
      put(b, s, x, y, (uint32_t)(v < 0 ? 0 : v > maxv ? maxv : v));
    }
}

// The filtered neighbours of an 8x8 block (8.3.2.2.1): t[0..15] above
// (t[8..15] from copies of p[7, -1] without the above-right samples),
// l[0..7] left, corner.
// Only the parts a mode reads are filtered: the top row with its right
// half (kRight) for the diagonals down-left and vertical-left, the left
// column, and the corner when both are there.
template <bool kTop, bool kRight, bool kLeft>
struct Edge8 {
  // Parts that the template flags leave out stay uninitialised, so a mode must not read beyond
  // what its flags in pred8 ask for.
  uint32_t t[16], l[8], corner;
  template <typename Pel> Edge8(uint32_t avail, const Pel* b, int32_t s)
  {
    const Pel* up = b - s;
    const uint32_t c = up[-1];
    const bool haveCorner = avail & kAvailTopLeft, haveTop = avail & kAvailTop, haveLeft = avail & kAvailLeft;
    if (kTop) {
      uint32_t p[16];
      for (int i = 0; i < 8; ++i) p[i] = up[i];
      // Without the above-right samples, copies of the last one above.
      const Pel* right = (avail & kAvailTopRight) ? up + 8 : nullptr;
      // Even without kRight, p[8] is loaded, because filtering t[7] needs its right-hand
      // neighbour.
      for (int i = 8; i < (kRight ? 16 : 9); ++i) p[i] = right ? right[i - 8] : up[7];
      // With no corner, the first sample stands in for it and counts three times; l[0] below does
      // the same.
      t[0] = haveCorner ? avg3(c, p[0], p[1]) : (3 * p[0] + p[1] + 2) >> 2;
      for (int i = 1; i < (kRight ? 15 : 8); ++i) t[i] = avg3(p[i - 1], p[i], p[i + 1]);
      if (kRight) t[15] = (p[14] + 3 * p[15] + 2) >> 2;
    }
    if (kLeft) {
      uint32_t q[8];
      for (int i = 0; i < 8; ++i) q[i] = b[i * s - 1];
      l[0] = haveCorner ? avg3(c, q[0], q[1]) : (3 * q[0] + q[1] + 2) >> 2;
      for (int i = 1; i < 7; ++i) l[i] = avg3(q[i - 1], q[i], q[i + 1]);
      l[7] = (q[6] + 3 * q[7] + 2) >> 2;
    }
    if (kTop && kLeft) {
      // The corner is filtered from the unfiltered p0 and q0, not from t[0] and l[0], which are
      // already smoothed. A missing side is replaced by the corner's own value.
      const uint32_t p0 = up[0], q0 = b[-1];
      if (haveTop && haveLeft)
        corner = avg3(p0, c, q0);
      else if (haveTop)
        corner = (3 * c + p0 + 2) >> 2;
      else if (haveLeft)
        corner = (3 * c + q0 + 2) >> 2;
      else
        corner = c;
    }
  }
  // p'[x, -1] for x >= -1, p'[-1, y] for y >= -1.
  uint32_t top(int x) const { return x < 0 ? corner : t[x]; }
  uint32_t left(int y) const { return y < 0 ? corner : l[y]; }
};

template <typename Pel, int mode>
void pred8(uint32_t depth, uint32_t avail, Pel* b, int32_t s)
{
  // Vertical, DC, the diagonals and vertical-left read the top row; only
  // vertical and horizontal-up leave the left column.
  constexpr bool kTop = mode != 1 && mode != 8, kRight = mode == 3 || mode == 7;
  // Modes 0, 3 and 7 take nothing from the left column, and 1 and 8 nothing from the top row.
  // Modes 4, 5 and 6 cross the corner and so need both sides.
  constexpr bool kLeft = mode != 0 && mode != 3 && mode != 7;
  const Edge8<kTop, kRight, kLeft> e(avail, b, s);
  uint32_t dc = 0;
  if (mode == 2) {
    uint32_t top = 0, left = 0;
    for (int i = 0; i < 8; ++i) {
      top += e.t[i];
      left += e.l[i];
    }
    // The mean is taken over filtered neighbours, unlike the 4x4 and 16x16 DC modes.
    if ((avail & kAvailTop) && (avail & kAvailLeft))
      dc = (top + left + 8) >> 4;
    else if (avail & kAvailLeft)
      dc = (left + 4) >> 3;
    else if (avail & kAvailTop)
      dc = (top + 4) >> 3;
    else
      dc = 1u << (depth - 1);
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t v = 0;
      // mode is a template argument, so each instance has one fixed case. The directional formulas
      // are those of the 4x4 predictors with limits for eight samples, such as 13 instead of 5 in
      // the last one.
      switch (mode) {
      case 0: v = e.t[x]; break;
      case 1: v = e.l[y]; break;
      case 2: v = dc; break;
      case 3: v = (x == 7 && y == 7) ? (e.t[14] + 3 * e.t[15] + 2) >> 2 : avg3(e.t[x + y], e.t[x + y + 1], e.t[x + y + 2]); break;
      case 4:
        if (x > y)
          v = avg3(e.top(x - y - 2), e.top(x - y - 1), e.top(x - y));
        else if (x < y)
          v = avg3(e.left(y - x - 2), e.left(y - x - 1), e.left(y - x));
        else
          v = avg3(e.top(0), e.corner, e.left(0));
        break;
      case 5: {
        // top(-1) and left(-1) return the corner, so the filters may run over it without a case of
        // their own: x = y = 1 gives k = 1 and reads the corner, t[0] and t[1].
        const int z = 2 * x - y, k = x - (y >> 1);
        if (z >= 0 && !(z & 1))
          v = avg2(e.top(k - 1), e.top(k));
        else if (z > 0)
          v = avg3(e.top(k - 2), e.top(k - 1), e.top(k));
        else if (z == -1)
          v = avg3(e.left(0), e.corner, e.top(0));
        else
          v = avg3(e.left(y - 2 * x - 1), e.left(y - 2 * x - 2), e.left(y - 2 * x - 3));
        break;
      }
      case 6: {
        const int z = 2 * y - x, k = y - (x >> 1);
        if (z >= 0 && !(z & 1))
          v = avg2(e.left(k - 1), e.left(k));
        else if (z > 0)
          v = avg3(e.left(k - 2), e.left(k - 1), e.left(k));
        else if (z == -1)
          v = avg3(e.left(0), e.corner, e.top(0));
        else
          v = avg3(e.top(x - 2 * y - 1), e.top(x - 2 * y - 2), e.top(x - 2 * y - 3));
        break;
      }
      case 7: {
        const int k = x + (y >> 1);
        v = (y & 1) ? avg3(e.t[k], e.t[k + 1], e.t[k + 2]) : avg2(e.t[k], e.t[k + 1]);
        break;
      }
      default: {
        const int z = x + 2 * y, k = y + (x >> 1);
        if (z > 13)
          v = e.l[7];
        else if (z == 13)
          v = (e.l[6] + 3 * e.l[7] + 2) >> 2;
        else if (z & 1)
          v = avg3(e.l[k], e.l[k + 1], e.l[k + 2]);
        else
          v = avg2(e.l[k], e.l[k + 1]);
        break;
      }
      }
      put(b, s, x, y, v);
    }
}

} // namespace

// The position in each array is the mode number, so the order is fixed. It differs between tables:
// DC is entry 2 for luma but entry 0 for chroma, where vertical is 2.
#define INTRADEC_PREDICTORS(P)                                                                                 \
  const IntraPredictorT<P> kIntra8x8Predictors[9] = {pred8<P, 0>, pred8<P, 1>, pred8<P, 2>, pred8<P, 3>, pred8<P, 4>, \
                                                     pred8<P, 5>, pred8<P, 6>, pred8<P, 7>, pred8<P, 8>};       \
  const IntraPredictorT<P> kIntra16x16Predictors[4] = {pred16Vertical<P>, pred16Horizontal<P>, pred16Dc<P>,     \
                                                       pred16Plane<P>};                                         \
  const IntraPredictorT<P> kIntra4x4Predictors[9] = {                                                           \
      pred4Vertical<P>,       pred4Horizontal<P>,     pred4Dc<P>,          pred4DiagonalDownLeft<P>,            \
      pred4DiagonalDownRight<P>, pred4VerticalRight<P>, pred4HorizontalDown<P>, pred4VerticalLeft<P>,           \
      pred4HorizontalUp<P>};                                                                                    \
  const IntraPredictorT<P> kChroma420Predictors[4] = {chromaDc<P, 8>, chromaHorizontal<P, 8>, chromaVertical<P, 8>, \
                                                      chromaPlane<P, 8>};                                       \
  const IntraPredictorT<P> kChroma422Predictors[4] = {chromaDc<P, 16>, chromaHorizontal<P, 16>,                  \
                                                      chromaVertical<P, 16>, chromaPlane<P, 16>};
// intrapred.h declares these tables extern; without that declaration in view, const arrays at
// namespace scope would be local to this translation unit.
INTRADEC_PREDICTORS(uint16_t)
const IntraPredictor kIntra4x4PredictorsSse41[9] = {
    sse41::Pred4Vertical,           sse41::Pred4Horizontal,       sse41::Pred4Dc,
    pred4DiagonalDownLeft<uint16_t>, pred4DiagonalDownRight<uint16_t>, pred4VerticalRight<uint16_t>,
    pred4HorizontalDown<uint16_t>,  pred4VerticalLeft<uint16_t>,  pred4HorizontalUp<uint16_t>};
namespace pel8 {
// The byte set defines the same table names, so it has to sit in its own namespace.
INTRADEC_PREDICTORS(uint8_t)
const IntraPredictor8 kIntra4x4PredictorsSse41[9] = {
    sse41::Pred4Vertical8,          sse41::Pred4Horizontal8,       sse41::Pred4Dc8,
    pred4DiagonalDownLeft<uint8_t>, pred4DiagonalDownRight<uint8_t>, pred4VerticalRight<uint8_t>,
    pred4HorizontalDown<uint8_t>,   pred4VerticalLeft<uint8_t>,     pred4HorizontalUp<uint8_t>};
}
#undef INTRADEC_PREDICTORS

} // namespace intradec
