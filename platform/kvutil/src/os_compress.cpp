// Whole-block compression of the utility library over zlib: one zlib
// stream (RFC 1950) per call, so any zlib inflate (uncompress) reads it.
#include "kvos.h"

#include <limits.h>

#include <zlib.h>

extern "C" uint32_t kvOSCalcCompressedLen(uint32_t size)
{
  uLong bound = compressBound(static_cast<uLong>(size));
  return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}

extern "C" int32_t kvOSCompress(const void* input, uint32_t size, void* output, uint32_t capacity)
{
  if ((!input && size) || !output || !capacity) return KV_COMPRESS_ERR_ARG;
  uLongf produced = capacity;
  int rc = compress2(static_cast<Bytef*>(output), &produced, static_cast<const Bytef*>(input),
                     static_cast<uLong>(size), Z_DEFAULT_COMPRESSION);
  if (rc == Z_BUF_ERROR) return KV_COMPRESS_ERR_SPACE;
  if (rc == Z_MEM_ERROR) return KV_COMPRESS_ERR_NOMEM;
  if (rc != Z_OK || produced > INT32_MAX) return KV_COMPRESS_ERR_ARG;
  return static_cast<int32_t>(produced);
}
