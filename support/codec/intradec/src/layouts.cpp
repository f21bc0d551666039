// The packed and converted output layouts: v210, yv12, uyvy, b64a, y416,
// planar RGB and p422. Each reads the cropped window of the picture (one
// field's rows when asked) and writes only inside the caller's frame of the
// open record's size: no row is written past its end, whatever the width.
#include <string.h>

#include <algorithm>

#include "decoder.h"

namespace intradec {

namespace {

// The cropped window of one picture, a frame or one field's rows, of its
// 16-bit samples or (WindowT<uint8_t>) of its bytes.
template <typename Pel> struct WindowT {
  const Pel* plane[3];
  uint32_t stride[3];
  uint32_t width[3];
  uint32_t rows[3];
  uint32_t step = 1;  // source rows per output row
};
using Window = WindowT<uint16_t>;

template <typename Pel> WindowT<Pel> windowOf(const DecoderContext& d, const Pel* y, uint8_t field)
{
  WindowT<Pel> w;
  const uint32_t subX = d.chromaFormat == 3 ? 1 : 2, subY = d.chromaFormat == 1 ? 2 : 1;
  const Pel* cb = y + (size_t)d.codedWidth * d.codedHeight;
  const Pel* cr = cb + (size_t)d.chromaWidth * d.chromaHeight;
  w.step = field ? 2 : 1;
  const uint32_t first = field == 2 ? 1 : 0;
  const Pel* base[3] = {y, cb, cr};
  for (int i = 0; i < 3; ++i) {
    const uint32_t stride = i ? d.chromaWidth : d.codedWidth;
    const uint32_t x0 = i ? d.cropLeft / subX : d.cropLeft, y0 = i ? d.cropTop / subY : d.cropTop;
    const uint32_t h = i ? d.outChromaHeight : d.outHeight;
    w.plane[i] = base[i] + (size_t)(y0 + first) * stride + x0;
    w.stride[i] = stride * w.step;
    w.width[i] = d.upscale ? (i ? d.sourceWidth / 2 : d.sourceWidth) : (i ? d.outChromaWidth : d.outWidth);
    w.rows[i] = field ? h / 2 : h;
  }
  return w;
}

Window windowOf(const DecoderContext& d, const Picture& p, uint8_t field)
{
  return windowOf(d, p.samples.data(), field);
}

template <typename Pel> inline const Pel* rowOf(const WindowT<Pel>& w, int plane, uint32_t r)
{
  return w.plane[plane] + (size_t)r * w.stride[plane];
}

inline uint8_t sat8(uint32_t v) { return (uint8_t)std::min<uint32_t>(v, 255); }

// Interlaced content, as the camera's source pack marks it.
bool interlacedContent(const Picture& p)
{
  const uint32_t scan = p.sourceInfo[1] & 31u;
  return scan == 1 || scan == 2;
}

// Vertical chroma doubling: output row k of a pass over n chroma rows c.
// Row 0 takes c[0]; rows (2j + 1, 2j + 2) lie between c[j] and c[j + 1]
// with weights (a0, 8 - a0) and (a1, 8 - a1); the rows past the last pair
// take c[n - 1]. `mid` is the sample midpoint times 8: sums above it round
// with 4, below it with 3.
struct Doubling {
  uint32_t a0, a1;
};
constexpr Doubling kProgressive{6, 2}, kTopField{5, 1}, kBottomField{7, 3};

template <typename Put>
void doubleRows(const uint16_t* const* c, uint32_t n, uint32_t outRows, Doubling wt, uint32_t mid, uint32_t maxv,
                Put put)
{
  if (n == 0) return;
  for (uint32_t k = 0; k < outRows; ++k) {
    const uint32_t j = k ? (k - 1) / 2 : 0;
    if (k == 0 || j + 1 >= n) {
      const uint16_t* s = c[k == 0 ? 0 : n - 1];
      put(k, [s, maxv](uint32_t x) { return std::min<uint32_t>(s[x], maxv); });
      continue;
    }
    const uint32_t a = (k - 1) % 2 ? wt.a1 : wt.a0;
    const uint16_t *s0 = c[j], *s1 = c[j + 1];
    put(k, [=](uint32_t x) {
      const uint32_t sum = a * s0[x] + (8 - a) * s1[x];
      const uint32_t r = (sum + (sum > mid ? 4 : sum < mid ? 3 : 0)) >> 3;
      return std::min<uint32_t>(r, maxv);
    });
  }
}

// Full-height chroma of a 4:2:0 window for the packed 4:2:2 layouts: rows
// of each field doubled with the field weights (two passes for a frame of
// interlaced content or of a stream that asks for it), else one pass.
template <typename Emit>
void chromaRows420(const Window& w, uint8_t field, bool twoPasses, Doubling single, uint32_t mid, uint32_t maxv,
                   uint32_t lumaRows, std::vector<const uint16_t*>& scratch, Emit emit)
{
  const uint32_t n = w.rows[1];
  if (!twoPasses) {
    for (int plane = 1; plane <= 2; ++plane) {
      scratch.resize(n);
      for (uint32_t r = 0; r < n; ++r) scratch[r] = rowOf(w, plane, r);
      doubleRows(scratch.data(), n, lumaRows, field == 2 ? kBottomField : single, mid, maxv,
                 [&](uint32_t k, auto sample) { emit(plane, k, sample); });
    }
    return;
  }
  for (uint32_t pass = 0; pass < 2; ++pass) {
    const uint32_t cn = (n + 1 - pass) / 2, outRows = (lumaRows + 1 - pass) / 2;
    for (int plane = 1; plane <= 2; ++plane) {
      scratch.resize(cn);
      for (uint32_t r = 0; r < cn; ++r) scratch[r] = rowOf(w, plane, 2 * r + pass);
      doubleRows(scratch.data(), cn, outRows, pass ? kBottomField : kTopField, mid, maxv,
                 [&](uint32_t k, auto sample) { emit(plane, 2 * k + pass, sample); });
    }
  }
}

inline void put32(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

inline uint32_t clip10(uint32_t v) { return std::min<uint32_t>(std::max<uint32_t>(v, 4), 1019); }

// Six pixels per four words; positions past the row's width are zero bits,
// as ffmpeg's v210 encoder leaves them, and nothing past a plane is read.
void packV210Row(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width, uint32_t shift, uint8_t* out,
                 uint32_t pitch)
{
  memset(out, 0, pitch);
  const uint32_t chroma = (width + 1) / 2;
  auto Y = [&](uint32_t x) -> uint32_t { return x < width ? clip10(y[x] >> shift) : 0; };
  auto U = [&](uint32_t x) -> uint32_t { return x < chroma ? clip10(cb[x] >> shift) : 0; };
  auto V = [&](uint32_t x) -> uint32_t { return x < chroma ? clip10(cr[x] >> shift) : 0; };
  for (uint32_t x = 0, c = 0; x < width; x += 6, c += 3, out += 16) {
    put32(out, U(c) | Y(x) << 10 | V(c) << 20);
    put32(out + 4, Y(x + 1) | U(c + 1) << 10 | Y(x + 2) << 20);
    put32(out + 8, V(c + 1) | Y(x + 3) << 10 | U(c + 2) << 20);
    put32(out + 12, Y(x + 4) | V(c + 2) << 10 | Y(x + 5) << 20);
  }
}

// Samples of other depths taken to `bits` bits (v210's 10, the RGB
// layouts' 12), so that a sample keeps its place in the range.
inline uint32_t toBits(uint32_t v, uint32_t depth, uint32_t bits)
{
  return depth >= bits ? v >> (depth - bits) : v << (bits - depth);
}

} // namespace

uint32_t v210Pitch(uint32_t width)
{
  // Luma plus both chroma rows of a 4:2:2 row, in 64-byte blocks of 48.
  const uint32_t samples = width + 2 * ((width + 1) / 2);
  return (samples + 47) / 48 * 64;
}

namespace {

// The 3:4 resampling kernels: output 4m + p from source samples 3m + p - 8
// to 3m + p + 7 (output x sits at source position 3x / 4); each sums to 2048.
constexpr int16_t kUpscaleTaps[4][16] = {
    {0, 4, -13, 32, -61, 99, -137, 165, 1870, 165, -137, 99, -61, 32, -13, 4},
    {-1, 3, -12, 35, -81, 161, -304, 705, 1710, -209, 40, 10, -20, 16, -8, 3},
    {1, -1, -2, 17, -58, 148, -357, 1276, 1276, -357, 148, -58, 17, -2, -1, 1},
    {3, -8, 16, -20, 10, 40, -209, 1710, 705, -304, 161, -81, 35, -12, 3, -1},
};

// One row of `in` samples (10-bit after `shift`) widened to `out` samples;
// positions outside the row repeat its first or last sample. Chroma rounds
// toward its midpoint's side, luma to nearest.
void upscaleRow(const uint16_t* src, uint32_t in, uint32_t shift, bool chroma, uint16_t* dst, uint32_t out)
{
  if (in == 0) return;
  auto at = [&](int64_t i) -> int32_t { return src[i < 0 ? 0 : i >= (int64_t)in ? in - 1 : i] >> shift; };
  for (uint32_t x = 0; x < out; ++x) {
    const uint32_t m = x / 4, p = x % 4;
    int32_t sum = 0;
    for (int j = 0; j < 16; ++j) sum += kUpscaleTaps[p][j] * at((int64_t)3 * m + j - 8 + p);
    int32_t v;
    if (chroma) {
      const int32_t mid = 512 * 2048;
      v = (sum + (sum > mid ? 1024 : sum < mid ? 1023 : 0)) >> 11;
    } else {
      v = (sum + 1024) >> 11;
    }
    dst[x] = (uint16_t)std::min<int32_t>(std::max<int32_t>(v, 0), 1023);
  }
}

} // namespace

bool wantsUpscaling(const Picture& p) { return p.sourceInfo[0] == 255 && p.sourceInfo[1] < 32; }

uint32_t ConvertV210(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  const Window w = windowOf(d, source, field);
  const uint32_t pitch = v210Pitch(d.outWidth), shift = d.bitDepth > 10 ? d.bitDepth - 10 : 0;
  const uint32_t rows = w.rows[0];
  if (d.upscale && wantsUpscaling(source)) {
    // Horizontal 3:4 first (10-bit results), then the chroma rows doubled
    // with the interlaced weights, as the step prescribes.
    const uint32_t outW = d.outWidth, outC = d.outWidth / 2, cn = w.rows[1];
    std::vector<uint16_t> luma((size_t)rows * outW), chromaH((size_t)2 * cn * outC), full((size_t)2 * rows * outC);
    for (uint32_t r = 0; r < rows; ++r) upscaleRow(rowOf(w, 0, r), w.width[0], shift, false, &luma[(size_t)r * outW], outW);
    for (int plane = 1; plane <= 2; ++plane)
      for (uint32_t r = 0; r < cn; ++r)
        upscaleRow(rowOf(w, plane, r), w.width[1], shift, true, &chromaH[((size_t)(plane - 1) * cn + r) * outC], outC);
    Window h = w;
    for (int plane = 1; plane <= 2; ++plane) {
      h.plane[plane] = chromaH.data() + (size_t)(plane - 1) * cn * outC;
      h.stride[plane] = outC;
      h.width[plane] = outC;
    }
    std::vector<const uint16_t*> scratch;
    chromaRows420(h, field, field == 0, kTopField, 4096, 1023, rows, scratch, [&](int plane, uint32_t k, auto sample) {
      uint16_t* o = full.data() + ((size_t)(plane - 1) * rows + k) * outC;
      for (uint32_t x = 0; x < outC; ++x) o[x] = (uint16_t)sample(x);
    });
    for (uint32_t r = 0; r < rows; ++r)
      packV210Row(&luma[(size_t)r * outW], full.data() + (size_t)r * outC, full.data() + ((size_t)rows + r) * outC, outW,
                  0, target + (size_t)r * pitch, pitch);
    return 0;
  }
  if (d.chromaFormat == 2) {
    for (uint32_t r = 0; r < rows; ++r)
      packV210Row(rowOf(w, 0, r), rowOf(w, 1, r), rowOf(w, 2, r), w.width[0], shift, target + (size_t)r * pitch, pitch);
    return 0;
  }
  // 4:2:0: chroma rows doubled per field with the interlaced weights (the
  // upscaling step's vertical pass on its own), into 4:2:2 rows first.
  std::vector<uint16_t> full((size_t)2 * rows * w.width[1]);
  std::vector<const uint16_t*> scratch;
  const uint32_t maxv = (1u << d.bitDepth) - 1, mid = 8u << (d.bitDepth - 1);
  chromaRows420(w, field, field == 0, kTopField, mid, maxv, rows, scratch, [&](int plane, uint32_t k, auto sample) {
    uint16_t* o = full.data() + ((size_t)(plane - 1) * rows + k) * w.width[1];
    for (uint32_t x = 0; x < w.width[1]; ++x) o[x] = (uint16_t)sample(x);
  });
  for (uint32_t r = 0; r < rows; ++r)
    packV210Row(rowOf(w, 0, r), full.data() + (size_t)r * w.width[1], full.data() + ((size_t)rows + r) * w.width[1],
                w.width[0], shift, target + (size_t)r * pitch, pitch);
  return 0;
}

uint32_t ConvertYv12(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  // Pictures of bytes (8-bit streams): rows copied as they are.
  auto planes = [&](const auto& w, auto row) {
    for (int plane : {0, 2, 1}) {
      for (uint32_t r = 0; r < w.rows[plane]; ++r) {
        row(rowOf(w, plane, r), target, w.width[plane]);
        target += w.width[plane];
      }
    }
  };
  if (!source.bytes.empty())
    planes(windowOf(d, source.bytes.data(), field),
           [](const uint8_t* s, uint8_t* t, uint32_t n) { memcpy(t, s, n); });
  else
    planes(windowOf(d, source, field), [](const uint16_t* s, uint8_t* t, uint32_t n) {
      for (uint32_t x = 0; x < n; ++x) t[x] = sat8(s[x]);
    });
  return 0;
}

uint32_t ConvertUyvy422(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  const Window w = windowOf(d, source, field);
  auto chroma = [](uint32_t c) { return sat8((c + (c > 512 ? 2 : c < 512 ? 1 : 0)) >> 2); };
  for (uint32_t r = 0; r < w.rows[0]; ++r) {
    const uint16_t *y = rowOf(w, 0, r), *cb = rowOf(w, 1, r), *cr = rowOf(w, 2, r);
    for (uint32_t x = 0; x < w.width[0]; x += 2, target += 4) {
      target[0] = chroma(cb[x / 2]);
      target[1] = sat8((y[x] + 2u) >> 2);
      target[2] = chroma(cr[x / 2]);
      target[3] = x + 1 < w.width[0] ? sat8((y[x + 1] + 2u) >> 2) : 0;
    }
  }
  return 0;
}

uint32_t ConvertUyvy420(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  const Window w = windowOf(d, source, field);
  const uint32_t rows = w.rows[0], rowBytes = 4 * ((w.width[0] + 1) / 2);
  const bool interlaced = interlacedContent(source);
  std::vector<const uint16_t*> scratch;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint16_t* y = rowOf(w, 0, r);
    uint8_t* o = target + (size_t)r * rowBytes;
    for (uint32_t x = 0; x < w.width[0]; ++x) o[2 * x + 1] = sat8(y[x]);
    if (w.width[0] & 1) o[2 * w.width[0] + 1] = 0;
  }
  chromaRows420(w, field, field == 0 && interlaced, interlaced ? kTopField : kProgressive, 4096, 255, rows, scratch,
                [&](int plane, uint32_t k, auto sample) {
                  uint8_t* o = target + (size_t)k * rowBytes + (plane == 1 ? 0 : 2);
                  for (uint32_t x = 0; x < w.width[1]; ++x) o[4 * x] = (uint8_t)sample(x);
                });
  return 0;
}

namespace {

// BT.709 without range scaling, in 1/4096 steps, of 12-bit samples.
struct Rgb {
  int32_t r, g, b;
};
inline Rgb matrix(int32_t y, int32_t cb, int32_t cr)
{
  cb -= 2048;
  cr -= 2048;
  return {4096 * y + 6450 * cr, 4096 * y - 767 * cb - 1917 * cr, 4096 * y + 7600 * cb};
}
inline uint32_t clip12(int32_t v) { return (uint32_t)std::min<int32_t>(std::max<int32_t>(v, 0), 4095); }

template <typename Pixel>
void eachPixel444(const DecoderContext& d, const Picture& source, uint8_t field, Pixel pixel)
{
  const Window w = windowOf(d, source, field);
  for (uint32_t r = 0; r < w.rows[0]; ++r) {
    const uint16_t *y = rowOf(w, 0, r), *cb = rowOf(w, 1, r), *cr = rowOf(w, 2, r);
    for (uint32_t x = 0; x < w.width[0]; ++x)
      pixel(r, x, (int32_t)toBits(y[x], d.bitDepth, 12), (int32_t)toBits(cb[x], d.bitDepth, 12),
            (int32_t)toBits(cr[x], d.bitDepth, 12));
  }
}

inline void put16be(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
inline void put16le(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

} // namespace

uint32_t ConvertB64a(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  const size_t pitch = (size_t)8 * d.outWidth;
  eachPixel444(d, source, field, [&](uint32_t r, uint32_t x, int32_t y, int32_t cb, int32_t cr) {
    const Rgb c = matrix(y, cb, cr);
    uint8_t* o = target + r * pitch + 8 * x;
    put16be(o, 0xFFFF);
    put16be(o + 2, clip12((c.r + 2048) >> 12) << 4);
    put16be(o + 4, clip12((c.g + 2048) >> 12) << 4);
    put16be(o + 6, clip12((c.b + 2048) >> 12) << 4);
  });
  return 0;
}

uint32_t ConvertY416(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  const size_t pitch = (size_t)8 * d.outWidth;
  eachPixel444(d, source, field, [&](uint32_t r, uint32_t x, int32_t y, int32_t cb, int32_t cr) {
    uint8_t* o = target + r * pitch + 8 * x;
    put16le(o, 0xFFFF);
    put16le(o + 2, (uint32_t)y << 4);
    put16le(o + 4, (uint32_t)cb << 4);
    put16le(o + 6, (uint32_t)cr << 4);
  });
  return 0;
}

uint32_t ConvertRgbPlanar(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  const uint32_t rows = field ? d.outHeight / 2 : d.outHeight;
  const size_t plane = (size_t)2 * d.outWidth * rows, pitch = (size_t)2 * d.outWidth;
  auto round = [](int32_t s) { return clip12((s + (s > 2048 ? 2048 : s < 2048 ? 2047 : 0)) >> 12); };
  eachPixel444(d, source, field, [&](uint32_t r, uint32_t x, int32_t y, int32_t cb, int32_t cr) {
    const Rgb c = matrix(y, cb, cr);
    uint8_t* o = target + r * pitch + 2 * x;
    put16le(o, round(c.r));
    put16le(o + plane, round(c.g));
    put16le(o + 2 * plane, round(c.b));
  });
  return 0;
}

uint32_t ConvertP422(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                     uint8_t* target)
{
  // Layout 0's cropped planes as 16-bit samples, whatever the depth.
  return ConvertPlanar16(d, source, field, intermediate, target);
}

uint32_t layoutFrameBytes(uint32_t layout, uint32_t chromaFormat, uint32_t bitDepth, uint32_t width, uint32_t height)
{
  const uint32_t cw = chromaFormat == 3 ? width : width / 2, ch = chromaFormat == 1 ? height / 2 : height;
  switch (layout) {
  case IDEC_LAYOUT_PLANAR: return (width * height + 2 * cw * ch) * (bitDepth > 8 ? 2 : 1);
  case IDEC_LAYOUT_RGB_PLANAR: return 6 * width * height;
  case IDEC_LAYOUT_V210: return v210Pitch(width) * height;
  case IDEC_LAYOUT_YV12: return width * height + 2 * cw * ch;
  case IDEC_LAYOUT_UYVY: return 4 * ((width + 1) / 2) * height;
  case IDEC_LAYOUT_B64A:
  case IDEC_LAYOUT_Y416: return 8 * width * height;
  case IDEC_LAYOUT_P422: return 2 * (width * height + 2 * cw * ch);
  default: return 0;
  }
}

Converter converterFor(uint32_t layout, uint32_t chromaFormat, uint32_t bitDepth)
{
  switch (layout) {
  case IDEC_LAYOUT_PLANAR: return bitDepth > 8 ? ConvertPlanar16 : ConvertPlanar8;
  case IDEC_LAYOUT_RGB_PLANAR: return chromaFormat == 3 ? ConvertRgbPlanar : nullptr;
  case IDEC_LAYOUT_V210: return bitDepth != 8 && chromaFormat != 3 ? ConvertV210 : nullptr;
  case IDEC_LAYOUT_YV12: return bitDepth == 8 ? ConvertYv12 : nullptr;
  case IDEC_LAYOUT_UYVY:
    if (bitDepth == 8 && chromaFormat == 1) return ConvertUyvy420;
    if (bitDepth == 10 && chromaFormat == 2) return ConvertUyvy422;
    return nullptr;
  case IDEC_LAYOUT_B64A: return chromaFormat == 3 ? ConvertB64a : nullptr;
  case IDEC_LAYOUT_Y416: return chromaFormat == 3 ? ConvertY416 : nullptr;
  case IDEC_LAYOUT_P422: return ConvertP422;
  default: return nullptr;
  }
}

} // namespace intradec
