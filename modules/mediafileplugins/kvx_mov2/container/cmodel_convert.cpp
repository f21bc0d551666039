// Colour-model conversion: one frame from an input rectangle in one model
// into an output frame in another, resized by nearest-neighbour sampling.
// Every (input, output) pair gets its own loop, instantiated from one
// template, so the per-pixel work carries no test on the models.
#include "kvqt_private.h"

#include <array>
#include <utility>

namespace {

// rnd(): + 0.5 truncated toward zero, as the fixed-point tables are defined.
int32_t rnd(double x) { return (int32_t)(x + 0.5); }
int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Lookup tables shared by the conversions. They are filled once by the constructor and read
// through a const reference, so every loop sees the same values.
struct Tables {
  // RGB to YUV, [video/full][Y/U/V][R/G/B][value], 16.16.
  int32_t to_yuv[2][3][3][256];
  // YUV to RGB, [video/full]: luma, V-red, U-green, V-green, U-blue.
  int32_t to_rgb[2][5][256];
  // 8-bit range changes: f2v goes from full range to video range, v2f goes back, with separate
  // curves for luma and chroma.
  uint8_t f2v_luma[256], f2v_chroma[256], v2f_luma[256], v2f_chroma[256];
  // Widen a 5-bit or 6-bit field to 0..255, so that the top code (31 or 63) becomes exactly 255.
  uint8_t x5[32], x6[64];

  Tables()
  {
    // Rows are Y, U, V and columns R, G, B. The luma row sums to 1 and each chroma row sums to 0,
    // so a grey pixel lands on neutral chroma.
    const double k[3][3] = {{0.299, 0.587, 0.114}, {-0.16874, -0.33126, 0.5}, {0.5, -0.41869, -0.08131}};
    for (int full = 0; full < 2; full++)
      for (int c = 0; c < 3; c++)
        for (int s = 0; s < 3; s++) {
          double scale = full ? 1.0 : c == 0 ? 219.0 / 255.0 : 224.0 / 255.0;
          double offset = 0;
          // The offset goes into one column only, because a conversion adds three lookups and must
          // pick it up once. Video white is then 16 + 219 = 235.
          if (c == 0 && s == 0 && !full) offset = 16;
          // Chroma carries its 128 in the blue column for the same reason.
          if (c > 0 && ((c == 1 && s == 2) || (c == 2 && s == 2))) offset = 128;
          for (int i = 0; i < 256; i++) to_yuv[full][c][s][i] = rnd(65536.0 * (k[c][s] * scale * i + offset));
        }
    const double kc[4] = {1.402, -0.34414, -0.71414, 1.772};
    for (int full = 0; full < 2; full++)
      for (int i = 0; i < 256; i++) {
        // Video luma is stretched so that 16 gives 0 and 235 gives 255 in 16.16. Codes outside
        // that span go below 0 or above 255 and are held later by fix8().
        to_rgb[full][0][i] = full ? 65536 * i : rnd(65536.0 * 255.0 / 219.0 * (i - 16));
        // The order of kc must match slots 1 to 4 of to_rgb: V-red, U-green, V-green, U-blue.
        for (int t = 0; t < 4; t++)
          to_rgb[full][t + 1][i] = rnd(65536.0 * kc[t] * (full ? 1.0 : 255.0 / 224.0) * (i - 128));
      }
    for (int i = 0; i < 256; i++) {
      // 0 becomes 16 and 255 becomes 235.
      f2v_luma[i] = (uint8_t)rnd(16 + i * 219.0 / 255.0);
      f2v_chroma[i] = (uint8_t)rnd(128 + (i - 128) * 224.0 / 255.0);
      // Needs the clamp, since video codes may lie outside 16..235: 0 works out at -18 and 255 at
      // 278.
      v2f_luma[i] = (uint8_t)clamp8(rnd((i - 16) * 255.0 / 219.0));
      v2f_chroma[i] = (uint8_t)clamp8(rnd(128 + (i - 128) * 255.0 / 224.0));
    }
    for (int v = 0; v < 32; v++) x5[v] = (uint8_t)rnd(v * 255.0 / 31.0);
    for (int v = 0; v < 64; v++) x6[v] = (uint8_t)rnd(v * 255.0 / 63.0);
  }
};

const Tables& tables()
{
  static const Tables t;   // built once; thread-safe initialisation
  return t;
}

// What one conversion hands to its loop. Nothing here is owned. For packed models in and out are
// arrays of row pointers, for planar models arrays of three plane pointers. rows gives the input
// row for each output row, cols the input column for each output column.
struct Args {
  uint8_t** out;
  uint8_t** in;
  int in_w, out_w, out_h;
  // Strides in bytes, used for planar models only: the span is for the luma plane, the chroma
  // value for both chroma planes.
  int in_span, out_span, in_chroma, out_chroma;
  int in_bpp;
  const int* rows;
  const int* cols;
};

constexpr bool in_range(int v, int a, int b) { return v >= a && v <= b; }

// The pairs the converter writes.
constexpr bool valid(int in, int out)
{
  // This test serves twice: entry() uses it at compile time to decide which loops exist, and
  // convert_family() at run time to refuse the rest. A pair added here also needs a fitting branch
  // in pixel().
  switch (in) {
    case 2: return out == 2 || out == 6 || out == 7;
    case 3: return out == 3 || out == 6 || out == 7;
    case 4: return in_range(out, 2, 10) || in_range(out, 13, 16);
    case 5: return out == 5 || out == 6 || out == 7 || out == 14;
    case 6: return in_range(out, 2, 10) || in_range(out, 13, 24);
    case 7: return in_range(out, 2, 10) || in_range(out, 13, 22);
    case 8: return in_range(out, 2, 8) || out == 10 || in_range(out, 13, 16) || in_range(out, 21, 24);
    case 9: return in_range(out, 2, 7) || out == 9 || in_range(out, 14, 16);
    case 10: return in_range(out, 2, 7) || out == 10 || in_range(out, 13, 16);
    case 13: return in_range(out, 2, 10) || in_range(out, 13, 15) || out == 19;
    case 14:
    case 16: return in_range(out, 2, 10) || in_range(out, 13, 16);
    case 15: return in_range(out, 2, 10) || in_range(out, 13, 16) || out == 19;
    case 17: return out == 6 || out == 7 || out == 17;
    case 18: return out == 6 || out == 7 || out == 18;
    case 19: return out == 6 || out == 7 || out == 13 || out == 14 || out == 15 || out == 19;
    case 20: return out == 6 || out == 7 || out == 20;
    case 21: return out == 6 || out == 7 || out == 8 || out == 15 || out == 21;
    case 22: return out == 6 || out == 7 || out == 8 || out == 16 || out == 22;
    case 23:
    case 24: return out == 6 || out == 8 || out == in;
    default: return false;
  }
}

constexpr bool is_planar(int m) { return in_range(m, 14, 24); }
// Luma columns per chroma column. Models that are not planar also get 2 here, so test is_planar()
// first where that matters.
constexpr int hsub(int m) { return m == 16 || m == 20 || m == 22 ? 1 : m == 17 ? 4 : 2; }
constexpr int vsub(int m) { return m == 14 || m == 18 ? 2 : 1; }
// Samples stored in two bytes: 21 and 22 use all 16 bits, 23 and 24 hold 10-bit values from 0 to
// 1023.
constexpr bool wide(int m) { return in_range(m, 21, 24); }
constexpr bool full_range(int m) { return in_range(m, 18, 20) || m == 24; }
constexpr bool rgb_out(int m) { return in_range(m, 2, 9); }

// Low byte first whatever the host's byte order, and no alignment is needed.
inline uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void wr16(uint8_t* p, int v)
{
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// 16.16 to an 8-bit component with the limits.
inline int fix8(int32_t x) { return x >= 16777216 ? 255 : x < 0 ? 0 : x >> 16; }

// An output row: packed pixel writes and YUV writes with the chroma rules.
template <int OUT>
struct Dst {
  // Packed outputs set p, planar outputs set y, u and v; the unused pointers are null.
  uint8_t *p, *y, *u, *v;
  Dst(const Args& a, int j)
  {
    if constexpr (is_planar(OUT)) {
      y = a.out[0] + (int64_t)j * a.out_span;
      // With vsub 2, output rows 2k and 2k + 1 address the same chroma row.
      u = a.out[1] + (int64_t)(j / vsub(OUT)) * a.out_chroma;
      v = a.out[2] + (int64_t)(j / vsub(OUT)) * a.out_chroma;
      p = nullptr;
    } else {
      p = a.out[j];
      y = u = v = nullptr;
    }
  }
  // 8-bit R, G, B (and A for the alpha models).
  void rgb(int i, int r, int g, int b, int al = 255)
  {
    // Red is in the top five bits: (255, 128, 0) packs as 31, 32, 0, which is 0xFC00. Model 3
    // below swaps red and blue.
    if constexpr (OUT == 2) wr16(p + 2 * i, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    if constexpr (OUT == 3) wr16(p + 2 * i, (b >> 3) << 11 | (g >> 2) << 5 | r >> 3);
    // Blue comes first. Model 5 steps four bytes per pixel but writes three, so its fourth byte
    // keeps what the buffer held.
    if constexpr (OUT == 4 || OUT == 5) {
      uint8_t* q = p + (OUT == 4 ? 3 : 4) * i;
      q[0] = (uint8_t)b, q[1] = (uint8_t)g, q[2] = (uint8_t)r;
    }
    if constexpr (OUT == 6 || OUT == 7) {
      uint8_t* q = p + (OUT == 6 ? 3 : 4) * i;
      q[0] = (uint8_t)r, q[1] = (uint8_t)g, q[2] = (uint8_t)b;
      if constexpr (OUT == 7) q[3] = (uint8_t)al;
    }
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 0 stays 0.
    if constexpr (OUT == 8 || OUT == 9) rgb16(i, r * 257, g * 257, b * 257, al * 257);
  }
  // Components must already be within 0..65535; wr16() keeps the low 16 bits without limiting.
  void rgb16(int i, int r, int g, int b, int al = 65535)
  {
    if constexpr (OUT == 8 || OUT == 9) {
      uint8_t* q = p + (OUT == 8 ? 6 : 8) * i;
      wr16(q, r), wr16(q + 2, g), wr16(q + 4, b);
      if constexpr (OUT == 9) wr16(q + 6, al);
    }
  }
  // Y, U, V at the output's depth; `chroma` false writes luma only (and for
  // YUY2 output the even pixel's chroma regardless, which the group needs).
  void yuv(int i, int yy, int uu, int vv, int al = 255, bool chroma = true)
  {
    if constexpr (OUT == 10) {
      uint8_t* q = p + 4 * i;
      q[0] = (uint8_t)yy, q[1] = (uint8_t)uu, q[2] = (uint8_t)vv, q[3] = (uint8_t)al;
    } else if constexpr (OUT == 13) {
      // Two pixels share four bytes: luma, U, luma, V. Pixel 5 is in group 2 and puts its luma at
      // byte 10. With an odd width the last even pixel still writes V at the end of its group, so
      // a row of 5 pixels needs 12 bytes.
      uint8_t* q = p + 4 * (i >> 1);
      if (i & 1) {
        q[2] = (uint8_t)yy;
      } else {
        q[0] = (uint8_t)yy;
        if (chroma) q[1] = (uint8_t)uu, q[3] = (uint8_t)vv;
      }
    } else if constexpr (is_planar(OUT)) {
      // Pixels of one block share a chroma sample. When each of them writes chroma, the last one
      // written stays.
      int c = i / hsub(OUT);
      if constexpr (wide(OUT)) {
        wr16(y + 2 * i, yy);
        if (chroma) wr16(u + 2 * c, uu), wr16(v + 2 * c, vv);
      } else {
        y[i] = (uint8_t)yy;
        if (chroma) u[c] = (uint8_t)uu, v[c] = (uint8_t)vv;
      }
    }
  }
};

// RGB (8-bit components) to YUV at the output's depth by the tables.
template <int OUT>
inline void rgb_to_yuv(Dst<OUT>& d, int i, int r, int g, int b, int al = 255)
{
  // The range of the output model picks the table; the RGB input is taken as full range.
  const auto& t = tables().to_yuv[full_range(OUT) ? 1 : 0];
  int32_t s[3];
  for (int c = 0; c < 3; c++) s[c] = t[c][0][r] + t[c][1][g] + t[c][2][b];
  // The sums are 16.16 with an 8-bit whole part, so a shift by 8 keeps 16 significant bits: video
  // white 235 becomes 60160.
  if constexpr (OUT == 21 || OUT == 22) {
    d.yuv(i, s[0] >> 8, s[1] >> 8, s[2] >> 8, al);
  } else if constexpr (OUT == 23 || OUT == 24) {
    int o[3];
    // A shift by 14 keeps 10 bits, so full-range white comes out as 255 * 4 = 1020, not 1023.
    for (int c = 0; c < 3; c++) o[c] = s[c] >= 16777216 ? 1023 : s[c] < 0 ? 0 : s[c] >> 14;
    d.yuv(i, o[0], o[1], o[2], al);
  } else {
    // No limit is needed here, because even full-range chroma only runs from 0.5 to 255.5 before
    // the fraction is dropped.
    d.yuv(i, s[0] >> 16, s[1] >> 16, s[2] >> 16, al);
  }
}

// RGB from 16-bit components to YUV by the direct formulas.
template <int OUT>
inline void rgb16_to_yuv(Dst<OUT>& d, int i, int64_t r, int64_t g, int64_t b)
{
  auto lim = [](int64_t v) { return (int)(v < 0 ? 0 : v > 1023 ? 1023 : v); };
  if constexpr (OUT == 24) {
    // Factors are scaled by 65536 and components have 16 bits, so the products need 64-bit
    // arithmetic. A shift by 22 leaves 10 bits: white is 65535 * 65535 >> 22 = 1023.
    int64_t sy = 19595 * r + 38469 * g + 7471 * b, su = -11058 * r - 21709 * g + 32768 * b,
            sv = 32768 * r - 27439 * g - 5328 * b;
    d.yuv(i, lim(sy >> 22), lim((su >> 22) + 512), lim((sv >> 22) + 512));
  } else {
    // The same sums scaled for video range. The luma factors add up to 56282 rather than 65535.
    int64_t sy = 16828 * r + 33038 * g + 6416 * b, su = -9714 * r - 19070 * g + 28784 * b,
            sv = 28784 * r - 24103 * g - 4680 * b;
    if constexpr (OUT == 23)
      d.yuv(i, lim((sy >> 22) + 64), lim((su >> 22) + 512), lim((sv >> 22) + 512));
    else if constexpr (OUT == 21 || OUT == 22)
      d.yuv(i, (int)((sy + 268435456) >> 16), (int)((su + 2147483648LL) >> 16), (int)((sv + 2147483648LL) >> 16));
    else
      d.yuv(i, (int)((sy + 268435456) >> 24), (int)((su + 2147483648LL) >> 24), (int)((sv + 2147483648LL) >> 24));
  }
}

// 8-bit Y, U, V to RGB by the tables of the input's range, into any RGB
// output (16-bit outputs take the 8-bit result times 257, so white stays
// white).
template <int OUT>
inline void yuv_to_rgb(Dst<OUT>& d, int i, bool full, int yy, int uu, int vv)
{
  const auto& t = tables().to_rgb[full ? 1 : 0];
  int32_t l = t[0][yy];
  // Neutral chroma (128) adds nothing, so the result is grey at the luma level. Other mixes can
  // leave the RGB range, which is why each component goes through fix8().
  d.rgb(i, fix8(l + t[1][vv]), fix8(l + t[2][uu] + t[3][vv]), fix8(l + t[4][uu]));
}

// Wide (10- or 16-bit) samples to RGB by the direct formulas.
template <int OUT>
inline void wide_to_rgb(Dst<OUT>& d, int i, bool ten, bool full, int64_t yy, int64_t uu, int64_t vv)
{
  int64_t xr, xg, xb;
  if (full) {
    // The full-range form is for 10-bit samples only, as the chroma centre 512 shows; pixel() asks
    // for it just for model 24.
    xr = 65536 * yy + 91881 * (vv - 512);
    xg = 65536 * yy - 22553 * (uu - 512) - 46801 * (vv - 512);
    xb = 65536 * yy + 116129 * (uu - 512);
  } else {
    // Black level and chroma centre at the depth of the samples: 64 and 512 for 10 bits, 4096 and
    // 32768 for 16 bits.
    int64_t y0 = ten ? 64 : 4096, c0 = ten ? 512 : 32768;
    xr = 76309 * (yy - y0) + 104597 * (vv - c0);
    xg = 76309 * (yy - y0) - 25674 * (uu - c0) - 53278 * (vv - c0);
    xb = 76309 * (yy - y0) + 132201 * (uu - c0);
  }
  // Brings the result to 16 bits. The factors add 16 fraction bits, and a 10-bit sample is 6 bits
  // short of 16, hence 10. Full-range 1023 gives 65472 here, or 255 with the further shift by 8
  // for 8-bit outputs.
  int shift16 = ten ? 10 : 16;
  if constexpr (OUT == 8 || OUT == 9) {
    auto l = [&](int64_t x) { x >>= shift16; return (int)(x < 0 ? 0 : x > 65535 ? 65535 : x); };
    d.rgb16(i, l(xr), l(xg), l(xb));
  } else {
    auto l = [&](int64_t x) { x >>= shift16 + 8; return (int)(x < 0 ? 0 : x > 255 ? 255 : x); };
    d.rgb(i, l(xr), l(xg), l(xb));
  }
}

// Premultiplication by an 8-bit alpha, rounded.
inline int pre8(int c, int al) { return (c * al + 127) / 255; }
// A YUV sample premultiplied about its neutral value (0 for luma).
inline int pre_chroma(int c, int al)
{
  // Rounds by magnitude on both sides of 128, so opposite colours shrink alike: at alpha 128, 28
  // becomes 78 and 228 becomes 178. Alpha 0 gives 128.
  int d = (c - 128) * al;
  return 128 + (d >= 0 ? (d + 127) / 255 : -((-d + 127) / 255));
}

// One output pixel from input column x of the current input row.
template <int IN, int OUT>
struct Pixel;

// The rows of the input that one output row reads.
template <int IN>
struct Src {
  // Laid out as in Dst: p for packed input, y, u and v for planar input, the rest null.
  const uint8_t *p, *y, *u, *v;
  Src(const Args& a, int row)
  {
    if constexpr (is_planar(IN)) {
      y = a.in[0] + (int64_t)row * a.in_span;
      u = a.in[1] + (int64_t)(row / vsub(IN)) * a.in_chroma;
      v = a.in[2] + (int64_t)(row / vsub(IN)) * a.in_chroma;
      p = nullptr;
    } else {
      p = a.in[row];
      y = u = v = nullptr;
    }
  }
  // Y(), U() and V() all take a luma column and return the raw sample, up to 16 bits for wide
  // models. U() and V() divide by the subsampling themselves: for model 17, column 7 reads chroma
  // sample 1.
  int Y(int x) const { return wide(IN) ? rd16(y + 2 * x) : y[x]; }
  int U(int x) const { return wide(IN) ? rd16(u + 2 * (x / hsub(IN))) : u[x / hsub(IN)]; }
  int V(int x) const { return wide(IN) ? rd16(v + 2 * (x / hsub(IN))) : v[x / hsub(IN)]; }
};

// Writes output pixel i of row j from input column x. The model tests are resolved at compile
// time, leaving one path per pair. i and x differ when scaling; j matters only for the chroma rows
// of 13 to 14.
template <int IN, int OUT>
void pixel(const Src<IN>& s, Dst<OUT>& d, int x, int i, int j)
{
  const Tables& t = tables();
  (void)t, (void)j;
  if constexpr (in_range(IN, 2, 3)) {
    int w = rd16(s.p + 2 * x);
    if constexpr (OUT == IN) {
      // Same model: the word is copied whole, with no trip through 8 bits.
      wr16(d.p + 2 * i, w);
    } else {
      int hi = t.x5[w >> 11], g = t.x6[(w >> 5) & 63], lo = t.x5[w & 31];
      // Model 2 has red in the high field, model 3 in the low one.
      if (IN == 2) d.rgb(i, hi, g, lo);
      else d.rgb(i, lo, g, hi);
    }
  } else if constexpr (in_range(IN, 4, 7)) {
    const uint8_t* q = s.p + (IN == 4 ? 3 : IN == 6 ? 3 : 4) * x;
    int r = IN == 4 || IN == 5 ? q[2] : q[0], g = q[1], b = IN == 4 || IN == 5 ? q[0] : q[2];
    int al = IN == 7 ? q[3] : 255;
    if constexpr (IN == 7 && OUT == 9) {
      d.rgb16(i, r * 257, g * 257, b * 257, al * 257);
      return;
    } else if constexpr (IN == 7 && OUT == 10) {
      // Models 7, 9 and 10 can store alpha, so colour goes to them unmultiplied with alpha beside
      // it.
      rgb_to_yuv(d, i, r, g, b, al);
      return;
    } else if constexpr (IN == 7 && OUT == 7) {
      d.rgb(i, r, g, b, al);
      return;
    } else if constexpr (IN == 7 && OUT == 8) {
      // Premultiplied at 16 bits, rounded.
      auto p16 = [al](int c) { return (c * 257 * al + 127) / 255; };
      // The largest product, 255 * 257 * 255, fits an int. Value 255 at alpha 128 gives 32896.
      d.rgb16(i, p16(r), p16(g), p16(b));
      return;
    } else {
      // The output has no alpha, so the colour is scaled by it, as if laid over black: 200 at
      // alpha 128 becomes 100.
      if constexpr (IN == 7) r = pre8(r, al), g = pre8(g, al), b = pre8(b, al);
      if constexpr (rgb_out(OUT)) d.rgb(i, r, g, b);
      else rgb_to_yuv(d, i, r, g, b);
    }
  } else if constexpr (IN == 8 || IN == 9) {
    const uint8_t* q = s.p + (IN == 8 ? 6 : 8) * x;
    int r = rd16(q), g = rd16(q + 2), b = rd16(q + 4), al = IN == 9 ? rd16(q + 6) : 65535;
    if constexpr (IN == 9 && OUT == 7) {
      d.rgb(i, r >> 8, g >> 8, b >> 8, al >> 8);
    } else if constexpr (IN == 9 && OUT == 9) {
      d.rgb16(i, r, g, b, al);
    } else {
      if constexpr (IN == 9) {
        // 65535 * 65535 does not fit in 32 signed bits, so the product is widened first.
        r = (int)(((int64_t)r * al + 32767) / 65535);
        g = (int)(((int64_t)g * al + 32767) / 65535);
        b = (int)(((int64_t)b * al + 32767) / 65535);
      }
      if constexpr (OUT == 8) d.rgb16(i, r, g, b);
      else if constexpr (rgb_out(OUT)) d.rgb(i, r >> 8, g >> 8, b >> 8);
      else if constexpr (OUT == 13 || in_range(OUT, 21, 24)) rgb16_to_yuv(d, i, r, g, b);
      else rgb_to_yuv(d, i, r >> 8, g >> 8, b >> 8);
    }
  } else if constexpr (IN == 10) {
    const uint8_t* q = s.p + 4 * x;
    int yy = q[0], uu = q[1], vv = q[2], al = q[3];
    if constexpr (OUT == 10) {
      d.yuv(i, yy, uu, vv, al);
    } else if constexpr (OUT == 7) {
      // Model 10 is read as video range, hence table 0.
      const auto& c = t.to_rgb[0];
      int32_t l = c[0][yy];
      d.rgb(i, fix8(l + c[1][vv]), fix8(l + c[2][uu] + c[3][vv]), fix8(l + c[4][uu]), al);
    } else if constexpr (rgb_out(OUT)) {
      const auto& c = t.to_rgb[0];
      int32_t l = c[0][yy];
      // Alpha is applied after the change to RGB and after limiting, so it scales the colour
      // actually shown.
      d.rgb(i, pre8(fix8(l + c[1][vv]), al), pre8(fix8(l + c[2][uu] + c[3][vv]), al), pre8(fix8(l + c[4][uu]), al));
    } else {
      // Without alpha in the output, luma fades to 0 and chroma to 128.
      d.yuv(i, pre8(yy, al), pre_chroma(uu, al), pre_chroma(vv, al));
    }
  } else if constexpr (IN == 13) {
    const uint8_t* g = s.p + 4 * (x >> 1);
    int uu = g[1], vv = g[3];
    // When scaling, i and x may differ in parity: output pixel 3 reading column 6 uses group 3 and
    // takes its second luma, that of column 7.
    if constexpr (OUT == 13 || OUT == 14 || OUT == 15 || OUT == 19) {
      // Luma by the output's parity; chroma from even output pixels only
      // (and for 4:2:0 from even output rows), so a block keeps the chroma
      // of its upper left pixel.
      int yy = (i & 1) ? g[2] : g[0];
      bool chroma = !(i & 1) && (OUT != 14 || !(j & 1));
      if constexpr (OUT == 19) d.yuv(i, t.v2f_luma[yy], t.v2f_chroma[uu], t.v2f_chroma[vv], 255, chroma);
      else d.yuv(i, yy, uu, vv, 255, chroma);
    } else {
      // These outputs store chroma per pixel, so the parity of the input column decides and the
      // exact column is read.
      int yy = (x & 1) ? g[2] : g[0];
      if constexpr (OUT == 10) d.yuv(i, yy, uu, vv);
      else yuv_to_rgb(d, i, false, yy, uu, vv);
    }
  } else if constexpr (is_planar(IN)) {
    int yy = s.Y(x), uu = s.U(x), vv = s.V(x);
    if constexpr (OUT == IN) {
      // Unscaled, the pixels of a block read the same chroma sample and rewrite the same value.
      // Scaled, the last pixel of the block decides.
      d.yuv(i, yy, uu, vv);
    } else if constexpr (IN == 21 || IN == 22) {
      if constexpr (OUT == 15 || OUT == 16) {
        // 16 to 8 bits rounds and holds the top at 255.
        auto n = [](int v) { return std::min((v + 64) >> 8, 255); };
        // The limit matters at the top: 65535 + 64 shifted by 8 would be 256.
        d.yuv(i, n(yy), n(uu), n(vv));
      } else {
        wide_to_rgb(d, i, false, false, yy, uu, vv);
      }
    } else if constexpr (IN == 23 || IN == 24) {
      wide_to_rgb(d, i, true, IN == 24, yy, uu, vv);
    } else if constexpr (rgb_out(OUT)) {
      yuv_to_rgb(d, i, full_range(IN), yy, uu, vv);
    } else if constexpr (OUT == 10) {
      d.yuv(i, yy, uu, vv);
    } else if constexpr (IN == 19) {
      // Model 19 is full range and its remaining outputs 13, 14 and 15 are video range, so each
      // sample goes through the range tables; the next branch does the reverse.
      d.yuv(i, t.f2v_luma[yy], t.f2v_chroma[uu], t.f2v_chroma[vv]);
    } else if constexpr (OUT == 19) {
      d.yuv(i, t.v2f_luma[yy], t.v2f_chroma[uu], t.v2f_chroma[vv]);
    } else {
      // Left for 14, 15 and 16 going to 13 to 16: depth and range agree, and only the chroma
      // layout changes.
      d.yuv(i, yy, uu, vv);
    }
  }
}

// Rows always go through the map, so a vertical offset or resize works in both forms. With SCALE
// false the column map is skipped, which is right only if the input starts at column 0 and the
// widths are equal.
template <int IN, int OUT, bool SCALE>
void run(const Args& a)
{
  for (int j = 0; j < a.out_h; j++) {
    Src<IN> s(a, a.rows[j]);
    Dst<OUT> d(a, j);
    for (int i = 0; i < a.out_w; i++) pixel<IN, OUT>(s, d, SCALE ? a.cols[i] : i, i, j);
  }
}

using Fn = void (*)(const Args&, bool);

// Pairs refused by valid() still get a function, with an empty body, so the table has no null
// entries and pixel() is never instantiated for them.
template <int IN, int OUT>
void entry(const Args& a, bool scale)
{
  if constexpr (valid(IN, OUT)) {
    if (scale) run<IN, OUT, true>(a);
    else run<IN, OUT, false>(a);
  } else {
    (void)a, (void)scale;
  }
}

template <int IN, size_t... O>
constexpr std::array<Fn, 25> row_of(std::index_sequence<O...>)
{
  return {{&entry<IN, (int)O>...}};
}

template <size_t... I>
constexpr std::array<std::array<Fn, 25>, 25> table_of(std::index_sequence<I...>)
{
  return {{row_of<(int)I>(std::make_index_sequence<25>{})...}};
}

// Indexed [input][output] and built at compile time. 25 covers ids 0 to 24, the same bounds
// convert_family() checks before indexing; a new id beyond 24 means changing both.
constexpr std::array<std::array<Fn, 25>, 25> kPairs = table_of(std::make_index_sequence<25>{});

// The common body of the per-family routines: `accepts` is the family's set
// of input models.
void convert_family(bool accepts, uint8_t** out, uint8_t** in, int in_w, int out_w, int out_h, int32_t in_cm,
                    int32_t out_cm, int in_span, int out_span, int in_chroma, int out_chroma, int scale, int in_bpp,
                    const int* row_map, const int* col_map)
{
  // Refused requests return silently and leave the output untouched; the id checks must come
  // before the table is indexed.
  if (!accepts || in_cm < 0 || in_cm > 24 || out_cm < 0 || out_cm > 24 || out_h <= 0 || out_w <= 0) return;
  if (!out || !in || !row_map || !col_map) return;
  if (!valid(in_cm, out_cm)) return;
  // Filled by position. Most fields are plain ints, so a changed order in Args would still compile
  // and mix up the values.
  Args a{out, in, in_w, out_w, out_h, in_span, out_span, in_chroma, out_chroma, in_bpp, row_map, col_map};
  kPairs[in_cm][out_cm](a, scale != 0);
}

}  // namespace

// Bytes per pixel for packed models, bytes per luma sample for planar ones. Model 13 counts 2, as
// two pixels share four bytes. Unknown ids give 0.
extern "C" int lkvqt_cmodel_pixel_bytes(int32_t id)
{
  switch (id) {
    case 1:
    case 14: case 15: case 16: case 17: case 18: case 19: case 20: return 1;
    case 2: case 3: case 13: case 21: case 22: case 23: case 24: return 2;
    case 4: case 6: return 3;
    case 5: case 7: case 10: return 4;
    case 8: return 6;
    case 9: return 8;
    default: return 0;
  }
}

// Only models 13 and 14 have a code; any other id gives all ones.
extern "C" uint32_t lkvqt_cmodel_fourcc(int32_t id)
{
  return id == 13 ? 0x32595559u : id == 14 ? 0x32315659u : 0xFFFFFFFFu;
}

// Not the same set as is_planar(): it includes the packed models 10 and 13 and leaves out 18 and
// 20.
extern "C" int lkvqt_cmodel_yuv_group_test(int32_t id)
{
  return id == 10 || in_range(id, 13, 17) || id == 19 || in_range(id, 21, 24) ? 1 : 0;
}

// Builds the nearest-neighbour maps with malloc(); the caller releases them with free(). Either
// both maps are made or both come back null. A null map argument means that map is not wanted.
extern "C" void lkvqt_cmodel_scale_maps(int** column_map, int** row_map, int in_x1, int in_y1, int in_x2, int in_y2,
                                        int out_x1, int out_y1, int out_x2, int out_y2)
{
  int in_w = in_x2 - in_x1, in_h = in_y2 - in_y1, out_w = out_x2 - out_x1, out_h = out_y2 - out_y1;
  int cw = out_w > 0 ? out_w : 0, ch = out_h > 0 ? out_h : 0;
  // At least one element is requested, so a null result always means failure and not an empty
  // size.
  int* cols = static_cast<int*>(malloc(sizeof(int) * (size_t)(cw ? cw : 1)));
  int* rows = static_cast<int*>(malloc(sizeof(int) * (size_t)(ch ? ch : 1)));
  if (!cols || !rows) {
    free(cols), free(rows);
    cols = rows = nullptr;
  } else {
    float rx = cw ? (float)in_w / (float)out_w : 0.f, ry = ch ? (float)in_h / (float)out_h : 0.f;
    // Truncation picks the input pixel: 4 columns starting at 10 spread over 8 give a ratio of
    // 0.5, and output column 5 reads 10 + 2 = 12.
    for (int i = 0; i < cw; i++) cols[i] = in_x1 + (int)((float)i * rx);
    for (int j = 0; j < ch; j++) rows[j] = in_y1 + (int)((float)j * ry);
  }
  if (column_map) *column_map = cols;
  else free(cols);
  if (row_map) *row_map = rows;
  else free(rows);
}

// One signature for all family routines, so that lkvqt_cmodel_convert() can choose among them with
// a single function pointer.
#define KVQT_FAMILY_ARGS                                                                                              \
  uint8_t **out, uint8_t **in, int in_x, int in_y, int in_w, int in_h, int out_w, int out_h, int32_t in_cm,           \
      int32_t out_cm, int in_span, int out_span, int in_chroma, int out_chroma, int scale, int out_bpp, int in_bpp,   \
      int *row_map, int *col_map
// Must follow the parameter order of convert_family() after accepts. The input offset is not
// passed on, as the maps already contain it.
#define KVQT_FAMILY_PASS                                                                                              \
  out, in, in_w, out_w, out_h, in_cm, out_cm, in_span, out_span, in_chroma, out_chroma, scale, in_bpp, row_map, col_map

extern "C" void lkvqt_cmodel_from_packed(KVQT_FAMILY_ARGS)
{
  (void)in_x, (void)in_y, (void)in_h, (void)out_bpp;
  convert_family(in_range(in_cm, 2, 10), KVQT_FAMILY_PASS);
}

extern "C" void lkvqt_cmodel_from_yuy2(KVQT_FAMILY_ARGS)
{
  (void)in_x, (void)in_y, (void)in_h, (void)out_bpp;
  convert_family(in_cm == 13, KVQT_FAMILY_PASS);
}

// Takes planar models with two luma columns per chroma column: 14, 15, 18, 19, 21, 23 and 24.
extern "C" void lkvqt_cmodel_from_planar_x2(KVQT_FAMILY_ARGS)
{
  (void)in_x, (void)in_y, (void)in_h, (void)out_bpp;
  convert_family(is_planar(in_cm) && hsub(in_cm) == 2, KVQT_FAMILY_PASS);
}

extern "C" void lkvqt_cmodel_from_planar_x1(KVQT_FAMILY_ARGS)
{
  (void)in_x, (void)in_y, (void)in_h, (void)out_bpp;
  convert_family(is_planar(in_cm) && hsub(in_cm) == 1, KVQT_FAMILY_PASS);
}

extern "C" void lkvqt_cmodel_from_planar_x4(KVQT_FAMILY_ARGS)
{
  (void)in_x, (void)in_y, (void)in_h, (void)out_bpp;
  convert_family(in_cm == 17, KVQT_FAMILY_PASS);
}

// Builds the maps, picks the family routine and frees the maps again. Nothing is reported back: on
// failed allocation or an unsupported pair the output is left as it was.
extern "C" void lkvqt_cmodel_convert(uint8_t** out, uint8_t** in, int in_x, int in_y, int in_w, int in_h, int out_w,
                                     int out_h, int32_t in_cm, int32_t out_cm, int in_span, int out_span,
                                     int in_chroma, int out_chroma)
{
  if (out_w <= 0 || out_h <= 0) return;
  int in_bpp = lkvqt_cmodel_pixel_bytes(in_cm), out_bpp = lkvqt_cmodel_pixel_bytes(out_cm);
  // Only a different width or a left offset needs the column map; height and top offset are
  // handled by the row map in any case.
  int scale = in_w != out_w || in_x != 0;
  int *cols = nullptr, *rows = nullptr;
  lkvqt_cmodel_scale_maps(&cols, &rows, in_x, in_y, in_x + in_w, in_y + in_h, 0, 0, out_w, out_h);
  if (cols && rows) {
    // Each choice must agree with the test inside the chosen routine, or the call does nothing.
    // Unknown ids fall through to the packed routine, which refuses them.
    auto route = in_cm == 13                                               ? lkvqt_cmodel_from_yuy2
                 : in_cm == 16 || in_cm == 20 || in_cm == 22               ? lkvqt_cmodel_from_planar_x1
                 : in_cm == 17                                             ? lkvqt_cmodel_from_planar_x4
                 : is_planar(in_cm)                                        ? lkvqt_cmodel_from_planar_x2
                                                                           : lkvqt_cmodel_from_packed;
    route(out, in, in_x, in_y, in_w, in_h, out_w, out_h, in_cm, out_cm, in_span, out_span, in_chroma, out_chroma,
          scale, out_bpp, in_bpp, rows, cols);
  }
  free(cols);
  free(rows);
}
