// Inflating a compressed block of the utility library (the counterpart of
// kvOSCompress in kvos.h, which keeps its codes).
#pragma once

#include <stdint.h>

#include "kvos.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KV_COMPRESS_ERR_DATA (-20) // the stream is cut, damaged or not gzip/zlib
// Inflates one gzip (RFC 1952) or zlib stream of size bytes into output,
// never writing more than capacity bytes: answers the bytes produced, or
// KV_COMPRESS_ERR_SPACE when the stream holds more than capacity (a bomb
// stops there), KV_COMPRESS_ERR_NOMEM, KV_COMPRESS_ERR_ARG or
// KV_COMPRESS_ERR_DATA.
int32_t kvOSUncompress(const void* input, uint32_t size, void* output, uint32_t capacity);

#ifdef __cplusplus
}
#endif
