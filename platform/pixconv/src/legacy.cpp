// The PixConv routines in the shapes our plug-ins and the preview engine
// call them: plane joining and splitting over caller-given sample positions,
// vertical flips, field conversions and the monitor's still effects.
#include <string.h>

#include <algorithm>

#include "pc_internal.h"
#include "pixconv.h"

using namespace pixconv;

namespace {

constexpr int kMaxDim = 32768;

bool dimsOk(int32_t width, int32_t height)
{
  const int64_t h = height < 0 ? -int64_t(height) : int64_t(height);
  return width >= 1 && width <= kMaxDim && h >= 1 && h <= kMaxDim;
}

int absHeight(int32_t h) { return h < 0 ? int(-int64_t(h)) : int(h); }

const FormatInfo* planarFor(int32_t kind)
{
  switch (kind) {
  case 0: return findFormat(PC_FMT_I420);
  case 1: return findFormat(PC_FMT_I422);
  case 2: return findFormat(PC_FMT_I444);
  }
  return nullptr;
}

// Positions of Y, U and V in a packed pair given as three pointers: false
// unless they name a real 4:2:2 layout (Y at p and p + 2, U and V in the
// other two bytes).
bool packedPositions(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t** base, int8_t pos[3])
{
  const uint8_t* b = std::min(y, std::min(u, v));
  const ptrdiff_t oy = y - b, ou = u - b, ov = v - b;
  if (oy > 1 || ou > 3 || ov > 3) return false;
  const unsigned used = (1u << oy) | (1u << (oy + 2)) | (1u << ou) | (1u << ov);
  if (used != 0xFu || ou == ov) return false;
  *base = const_cast<uint8_t*>(b);
  pos[0] = int8_t(oy);
  pos[1] = int8_t(ou);
  pos[2] = int8_t(ov);
  return true;
}

// Exchanges two rows through a small stack buffer.
void swapRows(uint8_t* a, uint8_t* b, size_t bytes)
{
  uint8_t tmp[4096];
  while (bytes) {
    const size_t n = std::min(bytes, sizeof tmp);
    memcpy(tmp, a, n);
    memcpy(a, b, n);
    memcpy(b, tmp, n);
    a += n;
    b += n;
    bytes -= n;
  }
}

} // namespace

extern "C" uint32_t cycbcr_fromplanar(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, uint8_t* dstY,
                                      uint8_t* dstCb, uint8_t* dstCr, int32_t width, int32_t height,
                                      int32_t dstPitch, int32_t srcPitch, int32_t chromaKind)
{
  if (!srcY || !srcCb || !srcCr || !dstY || !dstCb || !dstCr) return PC_ERR_ARG;
  const FormatInfo* sf = planarFor(chromaKind);
  if (!sf) return PC_ERR_MODE;
  if (!dimsOk(width, height)) return PC_ERR_SIZE;
  if (srcPitch < width || int64_t(dstPitch) < (int64_t(width) + 1) / 2 * 4) return PC_ERR_SIZE;
  Job j{};
  uint8_t* base = nullptr;
  if (!packedPositions(dstY, dstCb, dstCr, &base, j.pos)) return PC_ERR_ARG;
  j.width = width;
  j.height = absHeight(height);
  j.sf = sf;
  j.df = findFormat(PC_FMT_UYVY);
  j.src.p[0] = const_cast<uint8_t*>(srcY);
  j.src.p[1] = const_cast<uint8_t*>(srcCb);
  j.src.p[2] = const_cast<uint8_t*>(srcCr);
  j.src.pitch[0] = srcPitch;
  j.src.pitch[1] = j.src.pitch[2] = chromaKind == 2 ? srcPitch : (srcPitch + 1) / 2;
  j.dst.p[0] = base;
  j.dst.pitch[0] = dstPitch;
  runRows(j, planar8ToPacked422, 1, true);
  return PC_OK;
}

extern "C" uint32_t cycbcr_toplanar(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, uint8_t* dstY,
                                    uint8_t* dstCb, uint8_t* dstCr, int32_t width, int32_t height, int32_t dstPitch,
                                    int32_t srcPitch, int32_t chromaKind)
{
  if (!srcY || !srcCb || !srcCr || !dstY || !dstCb || !dstCr) return PC_ERR_ARG;
  const FormatInfo* df = planarFor(chromaKind);
  if (!df) return PC_ERR_MODE;
  if (!dimsOk(width, height)) return PC_ERR_SIZE;
  if (dstPitch < width || int64_t(srcPitch) < (int64_t(width) + 1) / 2 * 4) return PC_ERR_SIZE;
  Job j{};
  uint8_t* base = nullptr;
  if (!packedPositions(srcY, srcCb, srcCr, &base, j.pos)) return PC_ERR_ARG;
  j.width = width;
  j.height = absHeight(height);
  j.sf = findFormat(PC_FMT_UYVY);
  j.df = df;
  j.src.p[0] = base;
  j.src.pitch[0] = srcPitch;
  j.dst.p[0] = dstY;
  j.dst.p[1] = dstCb;
  j.dst.p[2] = dstCr;
  j.dst.pitch[0] = dstPitch;
  j.dst.pitch[1] = j.dst.pitch[2] = chromaKind == 2 ? dstPitch : (dstPitch + 1) / 2;
  runRows(j, packedToPlanar8, 2, true);
  return PC_OK;
}

extern "C" uint32_t ccnvt_flip_vert(void* dst, const void* src, int32_t width, int32_t height, int32_t pitch)
{
  if (!dst || !src) return PC_ERR_ARG;
  if (!dimsOk(width, height) || pitch < 1) return PC_ERR_SIZE;
  const int h = absHeight(height);
  const size_t bytes = size_t(pitch);
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (d == s) {
    for (int y = 0; y < h / 2; ++y) swapRows(d + bytes * size_t(y), d + bytes * size_t(h - 1 - y), bytes);
    return PC_OK;
  }
  if (overlaps(d, uint64_t(bytes) * uint64_t(h), s, uint64_t(bytes) * uint64_t(h))) return PC_ERR_ARG;
  for (int y = 0; y < h; ++y) memcpy(d + bytes * size_t(y), s + bytes * size_t(h - 1 - y), bytes);
  return PC_OK;
}

extern "C" uint32_t ccnvt_change_field_rgb(const void* src, int32_t mode, int32_t width, int32_t height,
                                           int32_t bytesPerLine, void* dst, uint32_t /*flags*/)
{
  if (!src || !dst) return PC_ERR_ARG;
  enum { KeepFirst, KeepSecond, Swap } op;
  switch (mode) {
  case 1: case 10: case 12: op = KeepFirst; break;
  case 9: case 11: case 13: op = KeepSecond; break;
  case 3: op = Swap; break;
  default: return PC_ERR_MODE;
  }
  if (!dimsOk(width, height) || bytesPerLine < 1) return PC_ERR_SIZE;
  const int h = absHeight(height);
  const size_t bytes = size_t(bytesPerLine);
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  // Row r of the result comes from row from(r) of the source.
  auto from = [&](int r) {
    switch (op) {
    case KeepFirst: return r & ~1;
    case KeepSecond: return (r | 1) < h ? (r | 1) : r;
    case Swap: return (r ^ 1) < h ? (r ^ 1) : r;
    }
    return r;
  };
  if (d == s) {
    if (op == Swap) {
      for (int r = 0; r + 1 < h; r += 2) swapRows(d + bytes * size_t(r), d + bytes * size_t(r + 1), bytes);
    } else {
      // The rows copied from are never written, so one pass is enough.
      for (int r = 0; r < h; ++r)
        if (from(r) != r) memcpy(d + bytes * size_t(r), d + bytes * size_t(from(r)), bytes);
    }
    return PC_OK;
  }
  if (overlaps(d, uint64_t(bytes) * uint64_t(h), s, uint64_t(bytes) * uint64_t(h))) return PC_ERR_ARG;
  for (int r = 0; r < h; ++r) memcpy(d + bytes * size_t(r), s + bytes * size_t(from(r)), bytes);
  return PC_OK;
}

extern "C" uint32_t ccnvt_change_field_yuv(void* data, int32_t mode, int32_t width, int32_t height,
                                           int32_t bytesPerLine, const void* other)
{
  if (!data || !other) return PC_ERR_ARG;
  int keep; // the field (row parity) data keeps
  switch (mode) {
  case 8: keep = 0; break;
  case 5: keep = 1; break;
  default: return PC_ERR_MODE;
  }
  if (!dimsOk(width, height) || int64_t(bytesPerLine) < (int64_t(width) + 1) / 2 * 4) return PC_ERR_SIZE;
  const int h = absHeight(height);
  const size_t bytes = size_t(bytesPerLine);
  auto* d = static_cast<uint8_t*>(data);
  const auto* s = static_cast<const uint8_t*>(other);
  if (d == s) return PC_OK;
  if (overlaps(d, uint64_t(bytes) * uint64_t(h), s, uint64_t(bytes) * uint64_t(h))) return PC_ERR_ARG;
  for (int r = 1 - keep; r < h; r += 2) memcpy(d + bytes * size_t(r), s + bytes * size_t(r), bytes);
  return PC_OK;
}

namespace {

// One fade step of a sample towards its target: 1/8 of the distance, at
// least one code. Sets *far when the result is still more than 1 away.
inline uint32_t fadeStep(uint32_t v, uint32_t t, bool* far)
{
  if (v < t) v += std::max(1u, (t - v) / 8);
  else if (v > t) v -= std::max(1u, (v - t) / 8);
  if ((v > t ? v - t : t - v) > 1) *far = true;
  return v;
}

} // namespace

extern "C" int32_t ccnvt_copy_dissolve(void* data, const void* still, int32_t bytesPerLine, int32_t width,
                                       uint32_t fourcc, int32_t height)
{
  if (!data || !still || !dimsOk(width, height)) return 0;
  int64_t rowBytes;
  switch (fourcc) {
  case PC_FMT_2VUY:
  case PC_FMT_UYVY: rowBytes = (int64_t(width) + 1) / 2 * 4; break;
  case PC_FMT_V210: rowBytes = (int64_t(width) + 47) / 48 * 128; break;
  case PC_FMT_BGRA: rowBytes = int64_t(width) * 4; break;
  default: return 0;
  }
  if (int64_t(bytesPerLine) < rowBytes) return 0;
  const int h = absHeight(height);
  const size_t pitch = size_t(bytesPerLine), row = size_t(rowBytes);
  auto* d = static_cast<uint8_t*>(data);
  const auto* s = static_cast<const uint8_t*>(still);
  if (d == s) return 1;
  if (overlaps(d, uint64_t(pitch) * uint64_t(h), s, uint64_t(pitch) * uint64_t(h))) return 0;
  bool far = false;
  for (int y = 0; y < h; ++y) {
    uint8_t* dr = d + pitch * size_t(y);
    const uint8_t* sr = s + pitch * size_t(y);
    if (fourcc != PC_FMT_V210) {
      for (size_t i = 0; i < row; ++i) dr[i] = uint8_t(fadeStep(dr[i], sr[i], &far));
      continue;
    }
    // Little-endian words of three 10-bit samples; byte access keeps any alignment.
    for (size_t i = 0; i < row; i += 4) {
      const uint32_t dw = uint32_t(dr[i]) | uint32_t(dr[i + 1]) << 8 | uint32_t(dr[i + 2]) << 16 |
                          uint32_t(dr[i + 3]) << 24;
      const uint32_t sw = uint32_t(sr[i]) | uint32_t(sr[i + 1]) << 8 | uint32_t(sr[i + 2]) << 16 |
                          uint32_t(sr[i + 3]) << 24;
      uint32_t w = dw & 0xC0000000u;
      for (int k = 0; k < 3; ++k)
        w |= fadeStep((dw >> (10 * k)) & 0x3FFu, (sw >> (10 * k)) & 0x3FFu, &far) << (10 * k);
      dr[i] = uint8_t(w);
      dr[i + 1] = uint8_t(w >> 8);
      dr[i + 2] = uint8_t(w >> 16);
      dr[i + 3] = uint8_t(w >> 24);
    }
  }
  return far ? 0 : 1;
}
