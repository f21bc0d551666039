#include <string.h>

#include <vector>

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

// Per byte, how far v lies outside the range of a and b (0 inside): one of
// the two saturated differences is always 0. A plain loop for the
// vectoriser.
void rowDeviation(uint8_t* dev, const uint8_t* v, const uint8_t* a, const uint8_t* b, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    const uint8_t lo = a[i] < b[i] ? a[i] : b[i];
    const uint8_t hi = a[i] < b[i] ? b[i] : a[i];
    const uint8_t over = v[i] > hi ? uint8_t(v[i] - hi) : uint8_t(0);
    const uint8_t under = v[i] < lo ? uint8_t(lo - v[i]) : uint8_t(0);
    dev[i] = uint8_t(over | under);
  }
}

// The worst byte of each 32-bit unit, in place over the first `units` bytes.
void unitWorst(uint8_t* dev, size_t units)
{
  for (size_t u = 0; u < units; ++u) {
    const uint8_t m0 = dev[4 * u] > dev[4 * u + 1] ? dev[4 * u] : dev[4 * u + 1];
    const uint8_t m1 = dev[4 * u + 2] > dev[4 * u + 3] ? dev[4 * u + 2] : dev[4 * u + 3];
    dev[u] = m0 > m1 ? m0 : m1;
  }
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
  // One row's deviations, kept per thread: no allocation per picture.
  static thread_local std::vector<uint8_t> devBuf;
  try {
    if (devBuf.size() < units * 4) devBuf.resize(units * 4);
  } catch (...) {
    return PC_ERR_SIZE; // a row longer than memory allows
  }
  uint8_t* dev = devBuf.data();
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* in = s + size_t(y) * line;
    uint8_t* out = d + size_t(y) * line;
    if (out != in) memcpy(out, in, line);
    if ((y & 1) == kept) continue;
    // Kept neighbours: the one row there is at an edge stands for both.
    const bool hasAbove = y > 0, hasBelow = y + 1 < rows;
    if (!hasAbove && !hasBelow) continue; // a one-row picture: nothing to compare
    const uint8_t* above = s + size_t(hasAbove ? y - 1 : y + 1) * line;
    const uint8_t* below = s + size_t(hasBelow ? y + 1 : y - 1) * line;
    rowDeviation(dev, in, above, below, units * 4);
    unitWorst(dev, units);
    // The moving runs, marked in place (1 moving, 0 still), and counted.
    size_t moved = 0;
    bool moving = false;
    for (size_t u = 0; u < units; ++u) {
      moving = dev[u] > motion || (moving && dev[u] > hold);
      dev[u] = moving;
      moved += moving;
    }
    if (!moved) continue;
    if (uint64_t(moved) * 100 > uint64_t(units) * uint64_t(rowShare)) {
      memcpy(out, above, units * 4);
      continue;
    }
    // Each run takes the kept row above in one copy; the kept rows are never
    // written, so in place is safe.
    for (size_t u = 0; u < units;) {
      if (!dev[u]) {
        ++u;
        continue;
      }
      size_t end = u;
      while (end < units && dev[end]) ++end;
      memcpy(out + 4 * u, above + 4 * u, 4 * (end - u));
      u = end;
    }
  }
  return PC_OK;
}
