// Whole-block compression of the utility library over zlib: one zlib
// stream (RFC 1950) per call, so any zlib inflate (uncompress) reads it.
#include "kvos.h"
#include "kvuncompress.h"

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

extern "C" int32_t kvOSUncompress(const void* input, uint32_t size, void* output, uint32_t capacity)
{
  if (!input || !size || !output || !capacity || capacity > INT32_MAX) return KV_COMPRESS_ERR_ARG;
  z_stream z = {};
  // 32 + 15: gzip or zlib header, detected.
  if (inflateInit2(&z, 32 + MAX_WBITS) != Z_OK) return KV_COMPRESS_ERR_NOMEM;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  z.avail_in = size;
  z.next_out = static_cast<Bytef*>(output);
  z.avail_out = capacity;
  const int rc = inflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return static_cast<int32_t>(produced);
  if (rc == Z_MEM_ERROR) return KV_COMPRESS_ERR_NOMEM;
  // Output full with input left: more than capacity would come.
  if ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == 0) return KV_COMPRESS_ERR_SPACE;
  return KV_COMPRESS_ERR_DATA;
}
