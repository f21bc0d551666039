#include <stddef.h>
#include <string.h>

#include <atomic>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixconv.h"
#include "pixconv_planar.h"

namespace {

// One 4:2:2 row from a luma line and chroma lines of half its width: the
// camera and NDI 4:2:0 pictures take this road on every line. stream: o is
// 16-byte aligned and the picture larger than the caches, so its stores
// bypass them.
void halfChromaRow(uint8_t* o, const uint8_t* yl, const uint8_t* ul, const uint8_t* vl, uint32_t width, bool stream)
{
  uint32_t x = 0;
#if defined(__SSE2__)
  for (; x + 32 <= width; x += 32, o += 64) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ul + x / 2));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vl + x / 2));
    const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + x));
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + x + 16));
    const __m128i uvLo = _mm_unpacklo_epi8(u, v), uvHi = _mm_unpackhi_epi8(u, v);
    __m128i* out = reinterpret_cast<__m128i*>(o);
    const __m128i p0 = _mm_unpacklo_epi8(uvLo, y0), p1 = _mm_unpackhi_epi8(uvLo, y0);
    const __m128i p2 = _mm_unpacklo_epi8(uvHi, y1), p3 = _mm_unpackhi_epi8(uvHi, y1);
    if (stream) {
      _mm_stream_si128(out, p0);
      _mm_stream_si128(out + 1, p1);
      _mm_stream_si128(out + 2, p2);
      _mm_stream_si128(out + 3, p3);
    } else {
      _mm_storeu_si128(out, p0);
      _mm_storeu_si128(out + 1, p1);
      _mm_storeu_si128(out + 2, p2);
      _mm_storeu_si128(out + 3, p3);
    }
  }
#else
  (void)stream;
#endif
  for (; x < width; x += 2, o += 4) {
    o[0] = ul[x / 2];
    o[1] = yl[x];
    o[2] = vl[x / 2];
    o[3] = x + 1 < width ? yl[x + 1] : yl[x];
  }
}

// The chroma line of output line y.
inline uint32_t chromaLine(uint32_t y, uint32_t vsub, bool interlaced)
{
  if (vsub == 2) return interlaced ? (y / 4) * 2 + (y % 2) : y / 2;
  return y / vsub;
}

// Codes 0-3 and 1020-1023 are the serial interface's timing words: a
// picture sample never takes them.
inline uint32_t clip10(uint32_t v) { return v < 4 ? 4u : v > 1019 ? 1019u : v; }

#if defined(__x86_64__)
// Whole v210 blocks of 4:2:2 rows by vectors. The planes are interleaved into
// the Y U Y V order of the block (24 samples, two blocks, in three vectors);
// each output word's three samples are then gathered into their 32-bit
// lanes by byte shuffles and shifted into place. Samples are masked to ten
// bits after the shift and held to 4-1019, as the plain loop does.
#define PC_LANES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

__attribute__((target("ssse3"))) inline __m128i clipSse(__m128i v, __m128i count)
{
  v = _mm_and_si128(_mm_srl_epi16(v, count), _mm_set1_epi16(0x3FF));
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(4)), _mm_set1_epi16(1019));
}

// One block's words from its samples s0-s11 (Y0 U0 Y1 V0 ... Y5 V2), s0-s7
// in lo and s4-s11 in hi: bits 0-9 are s1 s2 s7 s8, bits 10-19 s0 s5 s6
// s11, bits 20-29 s3 s4 s9 s10.
__attribute__((target("ssse3"))) inline __m128i blockSse(__m128i lo, __m128i hi)
{
  const char z = char(0x80);
  const __m128i aLo = _mm_setr_epi8(2, 3, z, z, 4, 5, z, z, 14, 15, z, z, z, z, z, z);
  const __m128i aHi = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 8, 9, z, z);
  const __m128i bLo = _mm_setr_epi8(0, 1, z, z, 10, 11, z, z, 12, 13, z, z, z, z, z, z);
  const __m128i bHi = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 14, 15, z, z);
  const __m128i cLo = _mm_setr_epi8(6, 7, z, z, 8, 9, z, z, z, z, z, z, z, z, z, z);
  const __m128i cHi = _mm_setr_epi8(z, z, z, z, z, z, z, z, 10, 11, z, z, 12, 13, z, z);
  const __m128i a = _mm_or_si128(_mm_shuffle_epi8(lo, aLo), _mm_shuffle_epi8(hi, aHi));
  const __m128i b = _mm_or_si128(_mm_shuffle_epi8(lo, bLo), _mm_shuffle_epi8(hi, bHi));
  const __m128i c = _mm_or_si128(_mm_shuffle_epi8(lo, cLo), _mm_shuffle_epi8(hi, cHi));
  return _mm_or_si128(a, _mm_or_si128(_mm_slli_epi32(b, 10), _mm_slli_epi32(c, 20)));
}

// Twelve pixels a step while sixteen luma samples can be loaded; answers the
// pixels done.
__attribute__((target("ssse3"))) uint32_t rowsSsse3(uint32_t* out, const uint16_t* y, const uint16_t* cb,
                                                    const uint16_t* cr, uint32_t width, uint32_t shift)
{
  const __m128i count = _mm_cvtsi32_si128(int(shift));
  uint32_t x = 0;
  for (; x + 16 <= width; x += 12, out += 8) {
    const __m128i y0 = clipSse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)), count);
    const __m128i y1 = clipSse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 8)), count);
    const __m128i u = clipSse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2)), count);
    const __m128i v = clipSse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2)), count);
    const __m128i uvLo = _mm_unpacklo_epi16(u, v), uvHi = _mm_unpackhi_epi16(u, v);
    const __m128i a = _mm_unpacklo_epi16(y0, uvLo);  // Y0 U0 Y1 V0 Y2 U1 Y3 V1
    const __m128i b = _mm_unpackhi_epi16(y0, uvLo);  // Y4 U2 Y5 V2 Y6 U3 Y7 V3
    const __m128i c = _mm_unpacklo_epi16(y1, uvHi);  // Y8 U4 Y9 V4 Y10 U5 Y11 V5
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), blockSse(a, _mm_alignr_epi8(b, a, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), blockSse(_mm_alignr_epi8(c, b, 8), c));
  }
  return x;
}

__attribute__((target("avx2"))) inline __m256i clipAvx(__m256i v, __m128i count)
{
  v = _mm256_and_si256(_mm256_srl_epi16(v, count), _mm256_set1_epi16(0x3FF));
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(4)), _mm256_set1_epi16(1019));
}

__attribute__((target("avx2"))) inline __m256i blockAvx(__m256i lo, __m256i hi)
{
  const char z = char(0x80);
  const __m256i aLo = PC_LANES(2, 3, z, z, 4, 5, z, z, 14, 15, z, z, z, z, z, z);
  const __m256i aHi = PC_LANES(z, z, z, z, z, z, z, z, z, z, z, z, 8, 9, z, z);
  const __m256i bLo = PC_LANES(0, 1, z, z, 10, 11, z, z, 12, 13, z, z, z, z, z, z);
  const __m256i bHi = PC_LANES(z, z, z, z, z, z, z, z, z, z, z, z, 14, 15, z, z);
  const __m256i cLo = PC_LANES(6, 7, z, z, 8, 9, z, z, z, z, z, z, z, z, z, z);
  const __m256i cHi = PC_LANES(z, z, z, z, z, z, z, z, 10, 11, z, z, 12, 13, z, z);
  const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(lo, aLo), _mm256_shuffle_epi8(hi, aHi));
  const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(lo, bLo), _mm256_shuffle_epi8(hi, bHi));
  const __m256i c = _mm256_or_si256(_mm256_shuffle_epi8(lo, cLo), _mm256_shuffle_epi8(hi, cHi));
  return _mm256_or_si256(a, _mm256_or_si256(_mm256_slli_epi32(b, 10), _mm256_slli_epi32(c, 20)));
}

__attribute__((target("avx2"))) inline __m256i loadLanes(const uint16_t* p, uint32_t second)
{
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + second), reinterpret_cast<const __m128i*>(p));
}

// The SSSE3 step on 24 pixels, twelve a 128-bit lane; the rest by SSSE3.
__attribute__((target("avx2"))) uint32_t rowsAvx2(uint32_t* out, const uint16_t* y, const uint16_t* cb,
                                                  const uint16_t* cr, uint32_t width, uint32_t shift)
{
  const __m128i count = _mm_cvtsi32_si128(int(shift));
  uint32_t x = 0;
  for (; x + 28 <= width; x += 24, out += 16) {
    const __m256i y0 = clipAvx(loadLanes(y + x, 12), count);
    const __m256i y1 = clipAvx(loadLanes(y + x + 8, 12), count);
    const __m256i u = clipAvx(loadLanes(cb + x / 2, 6), count);
    const __m256i v = clipAvx(loadLanes(cr + x / 2, 6), count);
    const __m256i uvLo = _mm256_unpacklo_epi16(u, v), uvHi = _mm256_unpackhi_epi16(u, v);
    const __m256i a = _mm256_unpacklo_epi16(y0, uvLo);
    const __m256i b = _mm256_unpackhi_epi16(y0, uvLo);
    const __m256i c = _mm256_unpacklo_epi16(y1, uvHi);
    const __m256i first = blockAvx(a, _mm256_alignr_epi8(b, a, 8));   // blocks 0 | 2
    const __m256i second = blockAvx(_mm256_alignr_epi8(c, b, 8), c);  // blocks 1 | 3
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(first, second, 0x31));
  }
  return x + rowsSsse3(out, y + x, cb + x / 2, cr + x / 2, width - x, shift);
}
#undef PC_LANES

const int kBestLevel = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3") ? 1 : 0;
#else
const int kBestLevel = 0;
#endif
std::atomic<int> g_level{kBestLevel};

// One row of 4:2:2 samples (width luma, (width + 1) / 2 chroma, 10 bits)
// as v210 words; the padding of the row is zero.
void packV210Row(uint32_t* out, uint32_t pitch, const uint16_t* y, const uint16_t* cb, const uint16_t* cr,
                 uint32_t width, uint32_t shift, uint32_t cstep)
{
  uint32_t x = 0;
#if defined(__x86_64__)
  // Every sixth pixel ends a block, so the vector steps leave the plain loop
  // at a block's start.
  if (cstep == 1) {
    const int level = g_level.load(std::memory_order_relaxed);
    if (level >= 2) x = rowsAvx2(out, y, cb, cr, width, shift);
    else if (level == 1) x = rowsSsse3(out, y, cb, cr, width, shift);
  }
  out += x / 6 * 4;
#endif
  auto Y = [&](uint32_t i) -> uint32_t { return i < width ? clip10((y[i] >> shift) & 0x3FF) : 0; };
  auto U = [&](uint32_t i) -> uint32_t { return 2 * i < width ? clip10((cb[i * cstep] >> shift) & 0x3FF) : 0; };
  auto V = [&](uint32_t i) -> uint32_t { return 2 * i < width ? clip10((cr[i * cstep] >> shift) & 0x3FF) : 0; };
  for (; x < width; x += 6, out += 4) {
    const uint32_t c = x / 2;
    out[0] = U(c) | Y(x) << 10 | V(c) << 20;
    out[1] = Y(x + 1) | U(c + 1) << 10 | Y(x + 2) << 20;
    out[2] = V(c + 1) | Y(x + 3) << 10 | U(c + 2) << 20;
    out[3] = Y(x + 4) | V(c + 2) << 10 | Y(x + 5) << 20;
  }
  // The row past its last block.
  const size_t used = (width + 5) / 6 * 16;
  if (pitch > used) memset(out, 0, pitch - used);
}

void to012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width, uint32_t height,
            uint32_t pitch, int32_t ys, int32_t cs, uint32_t vsub, bool interlaced, uint32_t shift, uint32_t cstep)
{
  if (!pitch) pitch = pc012vPitch(width);
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t c = chromaLine(r, vsub, interlaced);
    packV210Row(reinterpret_cast<uint32_t*>(dst + size_t(r) * pitch), pitch,
                reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(y) + ptrdiff_t(r) * ys),
                reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(cb) + ptrdiff_t(c) * cs),
                reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(cr) + ptrdiff_t(c) * cs), width, shift,
                cstep);
  }
}

} // namespace

extern "C" {

uint32_t pc012vPitch(uint32_t width) { return (width + 47) / 48 * 128; }

int pc012vPlanarLevel(int level)
{
  if (level >= 0) g_level.store(level < kBestLevel ? level : kBestLevel);
  return g_level.load();
}

uint32_t cycbcr_yuy2_to_012v(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                             int32_t srcPitch)
{
  // The frame converter's UYVY rows (split over its threads for large
  // pictures), with the caller's pitches.
  if (width % 2 || dstPitch < 0 || srcPitch < 0) return PC_ERR_SIZE;
  const PCFRAMEDESC from{PC_FMT_UYVY, width, height, uint32_t(srcPitch), 0, 0};
  const PCFRAMEDESC to{PC_FMT_V210, width, height, uint32_t(dstPitch), 0, 0};
  return pcConvertFrame(&from, src, &to, dst);
}

void cycbcr_planar_to_2vuy(uint8_t* dst, uint32_t pitch, const uint8_t* y, int32_t ys, const uint8_t* cb, int32_t cbs,
                           const uint8_t* cr, int32_t crs, uint32_t width, uint32_t height, uint32_t hsub, uint32_t vsub,
                           int32_t interlaced)
{
  if (!pitch) pitch = (width + 1) / 2 * 4;
  const bool stream = reinterpret_cast<uintptr_t>(dst) % 16 == 0 && pitch % 16 == 0 &&
                      uint64_t(pitch) * height >= (uint64_t(8) << 20);
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t c = chromaLine(r, vsub, interlaced != 0);
    const uint8_t* yl = y + ptrdiff_t(r) * ys;
    const uint8_t* ul = cb + ptrdiff_t(c) * cbs;
    const uint8_t* vl = cr + ptrdiff_t(c) * crs;
    uint8_t* o = dst + size_t(r) * pitch;
    if (hsub == 2) {
      halfChromaRow(o, yl, ul, vl, width, stream);
      continue;
    }
    for (uint32_t x = 0; x < width; x += 2, o += 4) {
      // Chroma of pixel x: sample x / hsub.
      const uint32_t ci = x / hsub;
      o[0] = ul[ci];
      o[1] = yl[x];
      o[2] = vl[ci];
      o[3] = x + 1 < width ? yl[x + 1] : yl[x];
    }
  }
#if defined(__SSE2__)
  // Streamed stores are ordered before the picture is handed to another thread.
  if (stream) _mm_sfence();
#endif
}

void cycbcr_yuv420p10_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t pitch, int32_t ys, int32_t cs, int32_t interlaced)
{
  to012v(dst, y, cb, cr, width, height, pitch, ys, cs, 2, interlaced != 0, 0, 1);
}

void cycbcr_yuv422p10_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t pitch, int32_t ys, int32_t cs)
{
  to012v(dst, y, cb, cr, width, height, pitch, ys, cs, 1, false, 0, 1);
}

void cycbcr_yuv422p12_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t pitch, int32_t ys, int32_t cs)
{
  to012v(dst, y, cb, cr, width, height, pitch, ys, cs, 1, false, 2, 1);
}

void cycbcr_yuv444p12_to_012v(uint8_t* dst, const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint32_t width,
                              uint32_t height, uint32_t pitch, int32_t ys, int32_t cs)
{
  to012v(dst, y, cb, cr, width, height, pitch, ys, cs, 1, false, 2, 2);
}

void ccnvt_YCbCr10Packed_to_low8_from10(uint8_t* dst, const uint8_t* src, uint32_t firstBit, uint32_t count)
{
  if (!dst || !src) return;
  uint64_t bit = firstBit;
  for (uint32_t i = 0; i < count; ++i, bit += 10) {
    // Ten bits span two bytes, or three when they start at a byte's last bit.
    const uint8_t* b = src + bit / 8;
    const uint32_t at = uint32_t(bit % 8);
    uint32_t window = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8;
    if (at == 7) window |= b[2];
    dst[i] = uint8_t(window >> (14 - at));
  }
}

uint32_t ccnvt_4175_to_v210(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint64_t srcBytes, uint32_t width,
                            uint32_t height)
{
  if (!dst || !src || !width || width % 2 || !height) return 0;
  const uint64_t rowBytes = uint64_t(width) / 2 * 5;
  if (srcBytes < rowBytes * height) return 0;
  if (!dstPitch) dstPitch = pc012vPitch(width);
  if (dstPitch < pc012vPitch(width)) return 0;
  if (width % 6 == 0) {
    // Three groups (six pixels, 15 bytes) make one v210 block of four words
    // directly, clipped as the planar rows are; the row's padding is zero.
    auto clip = [](uint32_t v) { return v < 4 ? 4u : v > 1019 ? 1019u : v; };
    const uint32_t blocks = width / 6, used = blocks * 16;
    const uint8_t* const end = src + rowBytes * height;
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* p = src + rowBytes * r;
      uint8_t* row = dst + size_t(r) * dstPitch;
      uint32_t* o = reinterpret_cast<uint32_t*>(row);
      for (uint32_t b = 0; b < blocks; ++b, p += 15, o += 4) {
        uint32_t v[12];
        for (int g = 0; g < 3; ++g) {
          const uint8_t* q = p + 5 * g;
          // A group: Cb, Y0, Cr, Y1, ten bits each, most significant first;
          // read as eight bytes where the source has them.
          uint64_t w;
          if (end - q >= 8) {
            memcpy(&w, q, 8);
            w = __builtin_bswap64(w) >> 24;
          } else {
            w = uint64_t(q[0]) << 32 | uint64_t(q[1]) << 24 | uint64_t(q[2]) << 16 | uint64_t(q[3]) << 8 | q[4];
          }
          v[4 * g + 0] = clip(uint32_t(w >> 30) & 0x3FF);
          v[4 * g + 1] = clip(uint32_t(w >> 20) & 0x3FF);
          v[4 * g + 2] = clip(uint32_t(w >> 10) & 0x3FF);
          v[4 * g + 3] = clip(uint32_t(w) & 0x3FF);
        }
        // Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5
        o[0] = v[0] | v[1] << 10 | v[2] << 20;
        o[1] = v[3] | v[4] << 10 | v[5] << 20;
        o[2] = v[6] | v[7] << 10 | v[8] << 20;
        o[3] = v[9] | v[10] << 10 | v[11] << 20;
      }
      memset(row + used, 0, dstPitch - used);
    }
    return dstPitch * height;
  }
  // One row's samples at a time, then packed as the planar rows are.
  std::vector<uint16_t> line(size_t(width) * 2);
  uint16_t* y = line.data();
  uint16_t* cb = y + width;
  uint16_t* cr = cb + width / 2;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + rowBytes * r;
    for (uint32_t g = 0; g < width / 2; ++g, p += 5) {
      // A group: Cb, Y0, Cr, Y1, ten bits each, most significant first.
      cb[g] = uint16_t(p[0] << 2 | p[1] >> 6);
      y[2 * g] = uint16_t((p[1] & 0x3F) << 4 | p[2] >> 4);
      cr[g] = uint16_t((p[2] & 0x0F) << 6 | p[3] >> 2);
      y[2 * g + 1] = uint16_t((p[3] & 0x03) << 8 | p[4]);
    }
    packV210Row(reinterpret_cast<uint32_t*>(dst + size_t(r) * dstPitch), dstPitch, y, cb, cr, width, 0, 1);
  }
  return dstPitch * height;
}

} // extern "C"

namespace {
void fourTwoZeroToUyvy(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                       int32_t srcPitch, bool vFirst)
{
  if (!dst || !src || width <= 0 || height <= 0 || srcPitch < width || dstPitch < 2 * width) return;
  const int32_t cPitch = (srcPitch + 1) / 2;
  const uint8_t* y = src;
  const uint8_t* c1 = y + size_t(srcPitch) * size_t(height);
  const uint8_t* c2 = c1 + size_t(cPitch) * size_t((height + 1) / 2);
  cycbcr_planar_to_2vuy(dst, uint32_t(dstPitch), y, srcPitch, vFirst ? c2 : c1, cPitch, vFirst ? c1 : c2, cPitch,
                        uint32_t(width), uint32_t(height), 2, 2, 0);
}
} // namespace

extern "C" void cycbcr_i420_to_uyvy(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                                    int32_t srcPitch)
{
  fourTwoZeroToUyvy(dst, src, width, height, dstPitch, srcPitch, false);
}

extern "C" void cycbcr_yv12_to_uyvy(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                                    int32_t srcPitch)
{
  fourTwoZeroToUyvy(dst, src, width, height, dstPitch, srcPitch, true);
}

extern "C" void cycbcr_p216_to_uyvy(uint8_t* dst, uint32_t dstPitch, const uint16_t* y, int32_t yStride,
                                    const uint16_t* uv, int32_t uvStride, uint32_t width, uint32_t height)
{
  if (!dst || !y || !uv) return;
  const auto to8 = [](uint16_t v) { return uint8_t(v >= 0xFF80u ? 255u : (v + 128u) >> 8); };
  for (uint32_t r = 0; r < height; ++r) {
    const uint16_t* ly = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(y) + size_t(r) * yStride);
    const uint16_t* lc = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(uv) + size_t(r) * uvStride);
    uint8_t* d = dst + size_t(r) * dstPitch;
    for (uint32_t x = 0; x + 1 < width; x += 2) {
      d[2 * x] = to8(lc[x]);
      d[2 * x + 1] = to8(ly[x]);
      d[2 * x + 2] = to8(lc[x + 1]);
      d[2 * x + 3] = to8(ly[x + 1]);
    }
  }
}
