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
