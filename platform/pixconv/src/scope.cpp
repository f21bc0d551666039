// Plane conversions of the scopes. Each row is first spread into plain
// arrays of one sample a pixel, then converted by straight loops that the
// vectoriser turns into SIMD code (the file is built at -O3); large pictures
// are split into bands of rows over the worker pool.
#include "pixconv_scope.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kvpool.h"

namespace {

// Largest width or height accepted. The widest row the size checks work out is then 8 * 32768 =
// 262144 bytes, so their int arithmetic cannot overflow.
constexpr int kMaxDim = 32768;
// The comparison in forRows is inclusive, so a 1280 by 720 picture (921600 pixels) already goes to
// the pool.
constexpr long kThreadedPixels = 1280L * 720L;
constexpr int kMaxThreads = 16;
constexpr int kMinBandRows = 8;

// What the bands of one run share, read-only. It points at the row function instead of copying it,
// so the function must outlive the run.
template <class Fn>
struct BandCtx {
  const Fn* fn;
  int rows, bandRows;
};

// Untyped entry point for the pool. The context must be a BandCtx of the same Fn, because the cast
// back is unchecked. Bands may run at the same time, so fn must write only to its own rows and
// keep its scratch arrays local.
template <class Fn>
void bandTask(void* context, int band, int /*participant*/)
{
  auto& c = *static_cast<BandCtx<Fn>*>(context);
  const int y0 = band * c.bandRows, y1 = std::min(c.rows, y0 + c.bandRows);
  // Rounding the band height up can leave the last bands empty: 129 rows in 16 bands make 9 rows a
  // band, so band 15 would start at row 135.
  if (y0 < y1) (*c.fn)(y0, y1);
}

// Runs fn(y0, y1) over [0, h), in bands on the pool for large pictures.
template <class Fn>
void forRows(int w, int h, const Fn& fn)
{
  if (long(w) * h >= kThreadedPixels) {
    const int parts = std::min(kvPoolParticipants(), kMaxThreads);
    // At least eight rows go to a band, so flat, wide pictures get fewer bands than there are
    // threads. With 1080 rows and 16 participants the limit is min(16, 135) = 16 bands.
    const int bands = std::max(1, std::min(parts, h / kMinBandRows));
    if (bands > 1) {
      // The band height is rounded up so that the bands cover every row: 1080 rows in 16 bands
      // give 68 each and 60 for the last, where 67 each would leave 8 rows unconverted.
      BandCtx<Fn> c{&fn, h, (h + bands - 1) / bands};
      // The context and fn live in the caller's stack frames, so this relies on the pool having
      // finished with them when the call returns. If the pool does not take the job, the whole
      // picture is converted below on the calling thread.
      if (kvPoolTryRun(bands, bandTask<Fn>, &c, parts)) return;
    }
  }
  fn(0, h);
}

bool sizeOk(int w, int h) { return w >= 1 && h >= 1 && w <= kMaxDim && h <= kMaxDim; }

// Red and blue luma weights; the green weight is derived as 1 - kr - kb wherever it is needed.
struct Matrix {
  double kr, kb;
};
// Codes 4 and 5 pick BT.709, 6 and 7 BT.2020, and any other value, unknown ones included, falls
// back to BT.601.
const Matrix& matrixOf(int code)
{
  static const Matrix k601{0.299, 0.114}, k709{0.2126, 0.0722}, k2020{0.2627, 0.0593};
  switch (code) {
  case 4: case 5: return k709;
  case 6: case 7: return k2020;
  default: return k601;
  }
}
// The even code of each pair is full range: 0, 4 and 6. Every other code, unknown ones included,
// is treated as studio range.
bool fullRange(int code) { return code == 0 || code == 4 || code == 6; }

// YCbCr to RGB in 16.16 fixed point: per luma code and per doubled chroma
// code (the row arrays hold chroma as the sum of two samples).
struct ToRgb {
  // yOff is in single luma codes but cOff2 in doubled chroma codes. The factors ky, rv, gu, gv and
  // bu carry 16 fraction bits, and maxOut is the largest output code, 255 or 1023.
  int32_t yOff, ky, cOff2, rv, gu, gv, bu, maxOut;
};
// The RGB output spans 0 to maxOut whatever the input range, so studio input is stretched here.
// Output has the same bit depth as the input.
ToRgb makeToRgb(int code, bool tenBit)
{
  const Matrix& m = matrixOf(code);
  const bool full = fullRange(code);
  const double k = tenBit ? 4.0 : 1.0, maxCode = tenBit ? 1023.0 : 255.0;
  const double yr = full ? maxCode : 219.0 * k, cr = full ? maxCode : 224.0 * k;
  const double kg = 1.0 - m.kr - m.kb, s = 65536.0 * maxCode;
  ToRgb t;
  t.yOff = int32_t(full ? 0 : 16 * k);
  // For 8-bit studio range this is 65536 * 255 / 219, rounded to 76309. Luma 235 then gives 219 *
  // 76309 plus the rounding half, which shifts down to 255, and luma 16 gives 0.
  t.ky = int32_t(std::lround(s / yr));
  t.cOff2 = int32_t(2 * 128 * k);
  // Halved because the row arrays hold chroma as a sum of two samples. Passing single chroma
  // samples to rowToRgb would halve the colour and shift its zero point.
  const double c = s / cr / 2.0; // per doubled code
  t.rv = int32_t(std::lround(c * 2 * (1 - m.kr)));
  t.bu = int32_t(std::lround(c * 2 * (1 - m.kb)));
  t.gu = int32_t(std::lround(c * 2 * (1 - m.kb) * m.kb / kg));
  t.gv = int32_t(std::lround(c * 2 * (1 - m.kr) * m.kr / kg));
  t.maxOut = int32_t(maxCode);
  return t;
}

// One row of samples: luma and doubled chroma per pixel to RGB.
template <class Out>
inline void rowToRgb(const int16_t* Y, const int16_t* CB, const int16_t* CR, int n, const ToRgb& t, Out* r, Out* g,
                     Out* b, int step, int shift)
{
  // Output pointers may lie in three planes or at three offsets of one packed row; step is the
  // distance between pixels, counted in Out elements. There are no branches in the loop body,
  // which keeps it easy to vectorise.
  for (int i = 0; i < n; ++i) {
    // The 32768 is half of one output code in 16.16, so the shifts below round to nearest. It is
    // added once here and carried into all three channels.
    const int32_t y = (Y[i] - t.yOff) * t.ky + 32768;
    const int32_t u = CB[i] - t.cOff2, v = CR[i] - t.cOff2;
    int32_t R = (y + t.rv * v) >> 16, G = (y - t.gu * u - t.gv * v) >> 16, B = (y + t.bu * u) >> 16;
    // Clamping is needed because many YCbCr triples lie outside the RGB cube, and it has to come
    // before the narrowing cast, which would otherwise wrap.
    R = std::min(std::max(R, 0), t.maxOut);
    G = std::min(std::max(G, 0), t.maxOut);
    B = std::min(std::max(B, 0), t.maxOut);
    r[i * step] = Out(R << shift);
    g[i * step] = Out(G << shift);
    b[i * step] = Out(B << shift);
  }
}

// Spreads pair chroma c[k] (k < pairs) to doubled per-pixel chroma.
inline void spreadChroma(const int16_t* c, int pairs, int w, int16_t* out)
{
  for (int k = 0; k < pairs; ++k) {
    // Even pixels take their pair's own chroma and odd ones the mean of both neighbours, kept as a
    // sum so no half is lost. Samples 100 and 110 spread over four pixels as 200, 210, 220, 220;
    // the last pair has no right neighbour and repeats itself.
    const int16_t a = c[k], nb = k + 1 < pairs ? c[k + 1] : c[k];
    out[2 * k] = int16_t(2 * a);
    if (2 * k + 1 < w) out[2 * k + 1] = int16_t(a + nb);
  }
}

// v210 row: samples into luma (w) and chroma (ceil(w/2)) arrays.
inline void unpackV210(const uint8_t* row, int w, int16_t* Y, int16_t* U, int16_t* V)
{
  // Groups are read whole, 16 bytes for every six pixels begun, so the row must be readable up to
  // the end of its last group even when w is not a multiple of six. The v210 pitch check in the
  // callers ensures that.
  const int groups = (w + 5) / 6;
  for (int gi = 0; gi < groups; ++gi) {
    uint32_t wd[4];
    // The copy avoids unaligned access; the masks below expect the words in little-endian order.
    memcpy(wd, row + gi * 16, 16);
    const int16_t s[12] = {int16_t(wd[0] & 1023), int16_t((wd[0] >> 10) & 1023), int16_t((wd[0] >> 20) & 1023),
                           int16_t(wd[1] & 1023), int16_t((wd[1] >> 10) & 1023), int16_t((wd[1] >> 20) & 1023),
                           int16_t(wd[2] & 1023), int16_t((wd[2] >> 10) & 1023), int16_t((wd[2] >> 20) & 1023),
                           int16_t(wd[3] & 1023), int16_t((wd[3] >> 10) & 1023), int16_t((wd[3] >> 20) & 1023)};
    // U0 Y0 V0 | Y1 U1 Y2 | V1 Y3 U2 | Y4 V2 Y5
    static const int ys[6] = {1, 3, 5, 7, 9, 11}, us[3] = {0, 4, 8}, vs[3] = {2, 6, 10};
    // Samples past the picture's right edge are padding in the last group and are dropped, so the
    // output arrays need no room for them.
    for (int j = 0; j < 6; ++j)
      if (gi * 6 + j < w) Y[gi * 6 + j] = s[ys[j]];
    for (int j = 0; j < 3; ++j)
      if (gi * 3 + j < (w + 1) / 2) {
        U[gi * 3 + j] = s[us[j]];
        V[gi * 3 + j] = s[vs[j]];
      }
  }
}

// RGB to YCbCr factors, output at 10-bit codes.
struct FromRgb {
  // Luma weights, chroma weights, then scales and offsets. Input samples may have any range, since
  // the scales already include the division by inMax.
  float kr, kg, kb, cbR, cbG, cbB, crR, crG, crB, yScale, cScale, yOff, cOff, maxOut;
};
FromRgb makeFromRgb(int code, float inMax)
{
  const Matrix& m = matrixOf(code);
  const bool full = fullRange(code);
  FromRgb f;
  const float kr = float(m.kr), kb = float(m.kb), kg = 1.0f - kr - kb;
  f.kr = kr; f.kg = kg; f.kb = kb;
  // Each set of chroma weights sums to zero, so greys land on the 512 offset. Dividing by 2 * (1 -
  // kb) or 2 * (1 - kr) limits the result to plus or minus one half before scaling.
  f.cbR = -kr / (2 * (1 - kb)); f.cbG = -kg / (2 * (1 - kb)); f.cbB = 0.5f;
  f.crR = 0.5f; f.crG = -kg / (2 * (1 - kr)); f.crB = -kb / (2 * (1 - kr));
  // 876 and 896 are the studio spans 219 and 224 at ten bits. White at 255 gives 255 * 876 / 255 +
  // 64 = 940, the 10-bit studio white.
  f.yScale = (full ? 1023.0f : 876.0f) / inMax;
  f.cScale = (full ? 1023.0f : 896.0f) / inMax;
  f.yOff = full ? 0.0f : 64.0f;
  f.cOff = 512.0f;
  f.maxOut = 1023.0f;
  return f;
}

inline int clampCode(float v, float maxOut)
{
  // Adding one half and truncating rounds to nearest. The clamp comes before the conversion to
  // int, so negative values become 0.
  return int(std::min(std::max(v + 0.5f, 0.0f), maxOut));
}

// One row of R, G, B samples (floats) to 4:2:2 codes at 10 bits.
inline void rowFromRgb(const float* R, const float* G, const float* B, int w, const FromRgb& f, int32_t* Y,
                       int32_t* CB, int32_t* CR)
{
  for (int i = 0; i < w; ++i) Y[i] = clampCode(f.yOff + f.yScale * (f.kr * R[i] + f.kg * G[i] + f.kb * B[i]), f.maxOut);
  // One chroma pair is made from the mean of two pixels. With an odd w the last pixel gets a luma
  // code but no chroma, so CB and CR hold w / 2 entries.
  for (int k = 0; k < w / 2; ++k) {
    const float r = (R[2 * k] + R[2 * k + 1]) * 0.5f, g = (G[2 * k] + G[2 * k + 1]) * 0.5f,
                b = (B[2 * k] + B[2 * k + 1]) * 0.5f;
    CB[k] = clampCode(f.cOff + f.cScale * (f.cbR * r + f.cbG * g + f.cbB * b), f.maxOut);
    CR[k] = clampCode(f.cOff + f.cScale * (f.crR * r + f.crG * g + f.crB * b), f.maxOut);
  }
}

// Unpacks without any matrix or range change. dstPitch is the luma pitch in bytes, and the chroma
// planes use half of it. Returns -1 before writing anything if an argument is refused.
int32_t v210ToPlanes16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int w, int h, int dstPitch,
                       int srcPitch)
{
  if (!y || !cb || !cr || !src || !sizeOk(w, h)) return -1;
  if (dstPitch < 2 * w || uint32_t(srcPitch) < cycbcr_v210_pitch(w)) return -1;
  // Rounded down: an odd last column is not written to any plane.
  const int pairs = w / 2;
  forRows(w, h, [&](int y0, int y1) {
    // Scratch rows are allocated once per band, not per row, and are never shared between threads.
    std::vector<int16_t> Y(w + 6), U(w / 2 + 4), V(w / 2 + 4);
    for (int r = y0; r < y1; ++r) {
      unpackV210(src + size_t(r) * srcPitch, w, Y.data(), U.data(), V.data());
      uint16_t* oy = reinterpret_cast<uint16_t*>(y + size_t(r) * dstPitch);
      uint16_t* ou = reinterpret_cast<uint16_t*>(cb + size_t(r) * (dstPitch / 2));
      uint16_t* ov = reinterpret_cast<uint16_t*>(cr + size_t(r) * (dstPitch / 2));
      // Ten-bit codes go to the top of the 16-bit word, low six bits zero: 940 becomes 60160.
      for (int i = 0; i < 2 * pairs; ++i) oy[i] = uint16_t(Y[i] << 6);
      for (int k = 0; k < pairs; ++k) {
        ou[k] = uint16_t(U[k] << 6);
        ov[k] = uint16_t(V[k] << 6);
      }
    }
  });
  return 0;
}

} // namespace

extern "C" {

// Bytes in a v210 row, padded to whole 48-pixel units of 128 bytes: 1920 pixels need 5120 bytes,
// while 1280 are padded to 1296 and need 3456. Widths below 1 give 0.
uint32_t cycbcr_v210_pitch(int32_t w)
{
  if (w < 1) return 0;
  return uint32_t((w + 47) / 48 * 48) * 8 / 3;
}

// Only reorders bytes; codes keep their range. An odd last column is dropped.
int32_t cycbcr_uyvy_to_p422(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                            int32_t srcPitch)
{
  if (!dst || !src || !sizeOk(w, h) || dstPitch < w / 2 * 2 || srcPitch < w / 2 * 4) return -1;
  const int pairs = w / 2;
  uint8_t* py = dst;
  // The three planes lie back to back in dst, chroma at half the luma pitch. For 1920 by 1080 with
  // a pitch of 1920, U starts at byte 2073600 and V at 3110400, so dst must hold 4147200 bytes.
  uint8_t* pu = dst + size_t(dstPitch) * h;
  uint8_t* pv = pu + size_t(dstPitch / 2) * h;
  forRows(w, h, [&](int y0, int y1) {
    for (int r = y0; r < y1; ++r) {
      const uint8_t* s = src + size_t(r) * srcPitch;
      uint8_t* oy = py + size_t(r) * dstPitch;
      uint8_t* ou = pu + size_t(r) * (dstPitch / 2);
      uint8_t* ov = pv + size_t(r) * (dstPitch / 2);
      for (int k = 0; k < pairs; ++k) {
        ou[k] = s[4 * k];
        oy[2 * k] = s[4 * k + 1];
        ov[k] = s[4 * k + 2];
        oy[2 * k + 1] = s[4 * k + 3];
      }
    }
  });
  return 0;
}

// Source pixels are blue, green, red and an ignored fourth byte. Values are computed at ten bits
// by the shared row routine and then reduced to eight; the planes are laid out as in
// cycbcr_uyvy_to_p422.
int32_t cycbcr_RGB32_to_p422(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t /*mode*/)
{
  if (!dst || !src || !sizeOk(w, h) || dstPitch < w / 2 * 2 || srcPitch < 4 * w) return -1;
  const FromRgb f = makeFromRgb(matrix, 255.0f);
  const int pairs = w / 2;
  uint8_t* py = dst;
  uint8_t* pu = dst + size_t(dstPitch) * h;
  uint8_t* pv = pu + size_t(dstPitch / 2) * h;
  forRows(w, h, [&](int y0, int y1) {
    std::vector<float> R(w), G(w), B(w);
    std::vector<int32_t> Y(w), U(w / 2 + 1), V(w / 2 + 1);
    for (int r = y0; r < y1; ++r) {
      const uint8_t* s = src + size_t(r) * srcPitch;
      for (int i = 0; i < w; ++i) {
        B[i] = s[4 * i];
        G[i] = s[4 * i + 1];
        R[i] = s[4 * i + 2];
      }
      rowFromRgb(R.data(), G.data(), B.data(), w, f, Y.data(), U.data(), V.data());
      uint8_t* oy = py + size_t(r) * dstPitch;
      uint8_t* ou = pu + size_t(r) * (dstPitch / 2);
      uint8_t* ov = pv + size_t(r) * (dstPitch / 2);
      for (int i = 0; i < 2 * pairs; ++i) oy[i] = uint8_t((Y[i] + 2) >> 2);
      for (int k = 0; k < pairs; ++k) {
        // Chroma codes 1022 and 1023 would round up to 256, which does not fit a byte, hence the
        // limit.
        ou[k] = uint8_t(std::min((U[k] + 2) >> 2, 255));
        ov[k] = uint8_t(std::min((V[k] + 2) >> 2, 255));
      }
    }
  });
  return 0;
}

// Gives the same output as cycbcr_012v_to_yuv422p16, including the ten bits placed at the top of
// each word.
int32_t cycbcr_012v_to_planar422_16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t w, int32_t h,
                                    int32_t dstPitch, int32_t srcPitch)
{
  return v210ToPlanes16(y, cb, cr, src, w, h, dstPitch, srcPitch);
}

int32_t cycbcr_012v_to_yuv422p16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t w, int32_t h,
                                 int32_t dstPitch, int32_t srcPitch)
{
  return v210ToPlanes16(y, cb, cr, src, w, h, dstPitch, srcPitch);
}

// Shared by the 10-bit packed and the 16-bit RGB inputs. They differ only in how a row is read
// into the float arrays and in the input maximum; bits is ignored when rgb30 is set.
static int32_t rgbToPlanes16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int w, int h, int dstPitch,
                             int srcPitch, int matrix, bool rgb30, int bits)
{
  // Any bits value other than 64 is read as three 16-bit words per pixel, 6 bytes.
  const int bpp = rgb30 ? 4 : (bits == 64 ? 8 : 6);
  if (!y || !cb || !cr || !src || !sizeOk(w, h) || dstPitch < 2 * (w / 2 * 2) || srcPitch < bpp * w) return -1;
  const FromRgb f = makeFromRgb(matrix, rgb30 ? 1023.0f : 65535.0f);
  const int pairs = w / 2;
  forRows(w, h, [&](int y0, int y1) {
    std::vector<float> R(w), G(w), B(w);
    std::vector<int32_t> Y(w), U(w / 2 + 1), V(w / 2 + 1);
    for (int r = y0; r < y1; ++r) {
      const uint8_t* s = src + size_t(r) * srcPitch;
      if (rgb30) {
        for (int i = 0; i < w; ++i) {
          // The word is assembled big-endian byte by byte, so the host's byte order does not
          // matter. Red is in the top ten bits, then green, then blue, and the lowest two bits are
          // ignored.
          const uint32_t v = uint32_t(s[4 * i]) << 24 | uint32_t(s[4 * i + 1]) << 16 | uint32_t(s[4 * i + 2]) << 8 |
                             s[4 * i + 3];
          R[i] = float(v >> 22);
          G[i] = float((v >> 12) & 1023);
          B[i] = float((v >> 2) & 1023);
        }
      } else {
        for (int i = 0; i < w; ++i) {
          uint16_t c[3];
          // Words are taken in host byte order as red, green, blue. Only six bytes are copied, so
          // the fourth word of a 64-bit pixel is skipped.
          memcpy(c, s + size_t(i) * bpp, 6);
          R[i] = c[0];
          G[i] = c[1];
          B[i] = c[2];
        }
      }
      rowFromRgb(R.data(), G.data(), B.data(), w, f, Y.data(), U.data(), V.data());
      uint16_t* oy = reinterpret_cast<uint16_t*>(y + size_t(r) * dstPitch);
      uint16_t* ou = reinterpret_cast<uint16_t*>(cb + size_t(r) * (dstPitch / 2));
      uint16_t* ov = reinterpret_cast<uint16_t*>(cr + size_t(r) * (dstPitch / 2));
      for (int i = 0; i < 2 * pairs; ++i) oy[i] = uint16_t(Y[i] << 6);
      for (int k = 0; k < pairs; ++k) {
        ou[k] = uint16_t(U[k] << 6);
        ov[k] = uint16_t(V[k] << 6);
      }
    }
  });
  return 0;
}

// Here cr comes before cb in the parameters, unlike in the neighbouring functions; the call below
// puts them back in the helper's order.
int32_t cycbcr_RGB10_to_YCbCrPlanar16(uint8_t* y, uint8_t* cr, uint8_t* cb, const uint8_t* src, int32_t w, int32_t h,
                                      int32_t dstPitch, int32_t srcPitch, int32_t matrix, int32_t /*mode*/,
                                      int32_t /*bits*/)
{
  return rgbToPlanes16(y, cb, cr, src, w, h, dstPitch, srcPitch, matrix, true, 10);
}

int32_t cycbcr_RGB64_to_YCbCrPlanar16(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t w, int32_t h,
                                      int32_t dstPitch, int32_t srcPitch, int32_t matrix, int32_t /*mode*/,
                                      int32_t bits)
{
  return rgbToPlanes16(y, cb, cr, src, w, h, dstPitch, srcPitch, matrix, false, bits);
}

// The three source pointers address the first sample of each component inside packed 4:2:2 data
// and share one pitch. For UYVY data at p they would be p + 1, p and p + 2.
int32_t cycbcr_ToRGBPlanar(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* srcY, const uint8_t* srcCb,
                           const uint8_t* srcCr, int32_t w, int32_t h, int32_t dstPitch, int32_t srcPitch,
                           int32_t matrix, int32_t /*mode*/, int32_t /*chromaKind*/, int32_t /*flags*/,
                           int32_t /*width2*/)
{
  if (!r || !g || !b || !srcY || !srcCb || !srcCr || !sizeOk(w, h) || dstPitch < w || srcPitch < (w + 1) / 2 * 4)
    return -1;
  const ToRgb t = makeToRgb(matrix, false);
  // Rounded up, so an odd last pixel still has chroma; the pitch check demands that whole final
  // pair.
  const int pairs = (w + 1) / 2;
  forRows(w, h, [&](int y0, int y1) {
    std::vector<int16_t> Y(w + 1), U(pairs), V(pairs), CB(w + 1), CR(w + 1);
    for (int row = y0; row < y1; ++row) {
      const size_t o = size_t(row) * srcPitch;
      for (int i = 0; i < w; ++i) Y[i] = srcY[o + 2 * i];
      for (int k = 0; k < pairs; ++k) {
        U[k] = srcCb[o + 4 * k];
        V[k] = srcCr[o + 4 * k];
      }
      spreadChroma(U.data(), pairs, w, CB.data());
      spreadChroma(V.data(), pairs, w, CR.data());
      const size_t d = size_t(row) * dstPitch;
      rowToRgb<uint8_t>(Y.data(), CB.data(), CR.data(), w, t, r + d, g + d, b + d, 1, 0);
    }
  });
  return 0;
}

int32_t cycbcr_v210ToRGBPlanarInt16(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* src, int32_t w, int32_t h,
                                    int32_t dstPitch, int32_t srcPitch, int32_t matrix, int32_t /*mode*/)
{
  if (!r || !g || !b || !src || !sizeOk(w, h) || dstPitch < 2 * w || uint32_t(srcPitch) < cycbcr_v210_pitch(w))
    return -1;
  const ToRgb t = makeToRgb(matrix, true);
  const int pairs = (w + 1) / 2;
  forRows(w, h, [&](int y0, int y1) {
    std::vector<int16_t> Y(w + 6), U(pairs + 3), V(pairs + 3), CB(w + 1), CR(w + 1);
    for (int row = y0; row < y1; ++row) {
      unpackV210(src + size_t(row) * srcPitch, w, Y.data(), U.data(), V.data());
      spreadChroma(U.data(), pairs, w, CB.data());
      spreadChroma(V.data(), pairs, w, CR.data());
      const size_t d = size_t(row) * dstPitch;
      // The shift of 6 moves 10-bit results to the top of each word, so white is 1023 << 6 =
      // 65472. dstPitch is in bytes and applies to each plane.
      rowToRgb<uint16_t>(Y.data(), CB.data(), CR.data(), w, t, reinterpret_cast<uint16_t*>(r + d),
                         reinterpret_cast<uint16_t*>(g + d), reinterpret_cast<uint16_t*>(b + d), 1, 6);
    }
  });
  return 0;
}

namespace {

// 8-bit UYVY to packed pixels of `step` bytes, red, green and blue at the
// given offsets; an opaque fourth byte when `step` is 4.
int32_t uyvyToPacked(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch, int32_t srcPitch,
                     int32_t matrix, int step, int rAt, int gAt, int bAt)
{
  if (!dst || !src || !sizeOk(w, h) || dstPitch < step * w || srcPitch < (w + 1) / 2 * 4) return -1;
  const ToRgb t = makeToRgb(matrix, false);
  const int pairs = (w + 1) / 2;
  forRows(w, h, [&](int y0, int y1) {
    std::vector<int16_t> Y(w + 1), U(pairs), V(pairs), CB(w + 1), CR(w + 1);
    for (int row = y0; row < y1; ++row) {
      const uint8_t* s = src + size_t(row) * srcPitch;
      for (int i = 0; i < w; ++i) Y[i] = s[2 * i + 1];
      for (int k = 0; k < pairs; ++k) {
        U[k] = s[4 * k];
        V[k] = s[4 * k + 2];
      }
      spreadChroma(U.data(), pairs, w, CB.data());
      spreadChroma(V.data(), pairs, w, CR.data());
      uint8_t* d = dst + size_t(row) * dstPitch;
      // All three pointers enter the same row; step makes each one write only its own byte of
      // every pixel.
      rowToRgb<uint8_t>(Y.data(), CB.data(), CR.data(), w, t, d + rAt, d + gAt, d + bAt, step, 0);
      if (step == 4)
        for (int i = 0; i < w; ++i) d[4 * i + 3] = 255;
    }
  });
  return 0;
}

} // namespace

int32_t cycbcr_uyvy_to_rgb24(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t /*mode*/)
{
  return uyvyToPacked(dst, src, w, h, dstPitch, srcPitch, matrix, 3, 0, 1, 2);
}

// 8-bit UYVY to 32-bit pixels: blue, green, red and an opaque fourth byte.
int32_t cycbcr_uyvy_to_rgb32(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t /*mode*/)
{
  return uyvyToPacked(dst, src, w, h, dstPitch, srcPitch, matrix, 4, 2, 1, 0);
}

// v210 to 32-bit pixels as above (the 10-bit results rounded to 8 bits).
int32_t cycbcr_012v_to_rgb32(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t dstPitch,
                             int32_t srcPitch, int32_t matrix, int32_t /*mode*/)
{
  if (!dst || !src || !sizeOk(w, h) || dstPitch < 4 * w || uint32_t(srcPitch) < cycbcr_v210_pitch(w)) return -1;
  const ToRgb t = makeToRgb(matrix, true);
  const int pairs = (w + 1) / 2;
  forRows(w, h, [&](int y0, int y1) {
    std::vector<int16_t> Y(w + 6), U(pairs + 3), V(pairs + 3), CB(w + 1), CR(w + 1);
    std::vector<uint16_t> R(w), G(w), B(w);
    for (int row = y0; row < y1; ++row) {
      unpackV210(src + size_t(row) * srcPitch, w, Y.data(), U.data(), V.data());
      spreadChroma(U.data(), pairs, w, CB.data());
      spreadChroma(V.data(), pairs, w, CR.data());
      // No shift here: the scratch rows keep plain 10-bit values for the reduction below.
      rowToRgb<uint16_t>(Y.data(), CB.data(), CR.data(), w, t, R.data(), G.data(), B.data(), 1, 0);
      uint8_t* d = dst + size_t(row) * dstPitch;
      for (int i = 0; i < w; ++i) {
        // Adding 2 before the shift rounds to nearest, and the limit catches the top codes: 1023
        // gives 1025 >> 2 = 256, stored as 255.
        d[4 * i] = uint8_t(std::min(255, (B[i] + 2) >> 2));
        d[4 * i + 1] = uint8_t(std::min(255, (G[i] + 2) >> 2));
        d[4 * i + 2] = uint8_t(std::min(255, (R[i] + 2) >> 2));
        d[4 * i + 3] = 255;
      }
    }
  });
  return 0;
}

} // extern "C"
