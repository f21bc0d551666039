#include <string.h>

#include "pc_internal.h"
#include "pixconv.h"
#include "pixconv_fields.h"

extern "C" uint32_t ccnvt_fld_sep_to_mix32(void* dst, int32_t dstPitch, const void* fieldA, const void* fieldB,
                                           int32_t srcPitch, int32_t width, int32_t height)
{
  if (!dst || !fieldA || !fieldB) return PC_ERR_ARG;
  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  const int64_t line = int64_t(width) * 4;
  if (width < 1 || width > 32768 || rows < 1 || rows > 32768 || dstPitch < line || srcPitch < line)
    return PC_ERR_SIZE;
  const uint64_t rowsA = uint64_t(rows + 1) / 2, rowsB = uint64_t(rows) / 2;
  const uint64_t dstBytes = uint64_t(dstPitch) * uint64_t(rows - 1) + uint64_t(line);
  const uint64_t aBytes = uint64_t(srcPitch) * (rowsA - 1) + uint64_t(line);
  const uint64_t bBytes = rowsB ? uint64_t(srcPitch) * (rowsB - 1) + uint64_t(line) : 0;
  if (pixconv::overlaps(dst, dstBytes, fieldA, aBytes) || (bBytes && pixconv::overlaps(dst, dstBytes, fieldB, bBytes)))
    return PC_ERR_ARG;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* a = static_cast<const uint8_t*>(fieldA);
  const auto* b = static_cast<const uint8_t*>(fieldB);
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* s = (y % 2 == 0 ? a : b) + size_t(y / 2) * size_t(srcPitch);
    memcpy(d + size_t(y) * size_t(dstPitch), s, size_t(line));
  }
  return PC_OK;
}

namespace {

// How far the bytes of one 32-bit unit lie outside the range that the kept
// neighbours' bytes span: the worst byte's distance.
inline int unitDeviation(const uint8_t* v, const uint8_t* a, const uint8_t* b)
{
  int worst = 0;
  for (int k = 0; k < 4; ++k) {
    const int lo = a[k] < b[k] ? a[k] : b[k];
    const int hi = a[k] < b[k] ? b[k] : a[k];
    const int d = v[k] > hi ? v[k] - hi : (v[k] < lo ? lo - v[k] : 0);
    worst = d > worst ? d : worst;
  }
  return worst;
}

// One step of the moving-run state along a row.
inline bool stepMoving(bool moving, int dev, int motion, int hold)
{
  if (dev > motion) return true;
  return moving && dev > hold;
}

} // namespace

extern "C" uint32_t ccnvt_deinterlace_rgb(void* dst, const void* src, int32_t width, int32_t height,
                                          int32_t bytesPerLine, int32_t motion, int32_t hold, int32_t rowShare,
                                          int32_t keepField)
{
  if (!dst || !src) return PC_ERR_ARG;
  if (keepField != 1 && keepField != 2) return PC_ERR_MODE;
  if (motion < 0 || motion > 255 || hold < 0 || hold > motion || rowShare < 0 || rowShare > 100) return PC_ERR_MODE;
  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  if (width < 1 || width > 32768 || rows < 1 || rows > 32768 || bytesPerLine < 4) return PC_ERR_SIZE;
  const size_t line = size_t(bytesPerLine);
  const uint64_t total = uint64_t(line) * uint64_t(rows);
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (d != s && pixconv::overlaps(d, total, s, total)) return PC_ERR_ARG;
  const int kept = keepField - 1; // the parity of the kept rows
  const size_t units = line / 4;
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* in = s + size_t(y) * line;
    uint8_t* out = d + size_t(y) * line;
    if ((y & 1) == kept) {
      if (out != in) memcpy(out, in, line);
      continue;
    }
    // Kept neighbours: the one row there is at an edge stands for both.
    const bool hasAbove = y > 0, hasBelow = y + 1 < rows;
    if (!hasAbove && !hasBelow) { // a one-row picture: nothing to compare
      if (out != in) memcpy(out, in, line);
      continue;
    }
    const uint8_t* above = s + size_t(hasAbove ? y - 1 : y + 1) * line;
    const uint8_t* below = s + size_t(hasBelow ? y + 1 : y - 1) * line;
    // First pass: how much of the row moves.
    size_t moved = 0;
    bool moving = false;
    for (size_t u = 0; u < units; ++u) {
      moving = stepMoving(moving, unitDeviation(in + 4 * u, above + 4 * u, below + 4 * u), motion, hold);
      moved += moving;
    }
    if (uint64_t(moved) * 100 > uint64_t(units) * uint64_t(rowShare)) {
      memcpy(out, above, units * 4);
    } else {
      // Second pass: the same runs, written. A unit is read before it is
      // written, and the kept rows are never written, so in place is safe.
      moving = false;
      for (size_t u = 0; u < units; ++u) {
        moving = stepMoving(moving, unitDeviation(in + 4 * u, above + 4 * u, below + 4 * u), motion, hold);
        const uint8_t* from = moving ? above + 4 * u : in + 4 * u;
        if (from != out + 4 * u) memcpy(out + 4 * u, from, 4);
      }
    }
    if (out != in && units * 4 < line) memcpy(out + units * 4, in + units * 4, line - units * 4);
  }
  return PC_OK;
}
