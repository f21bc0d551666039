// Byte-order changes of 32-bit pixels between the orders file formats keep
// (RGBA, ABGR) and the host's BGRA (a little-endian 0xAARRGGBB word).
// Each works over `pixels` pixels from src into dst; dst may be src.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exchanges the first and third byte of every pixel: R G B A <-> B G R A.
// The same call converts both ways.
void abgr2argb(void* dst, const void* src, size_t pixels);
// R G B A bytes to A R G B bytes (alpha first).
void rgba2argb(void* dst, const void* src, size_t pixels);
// A R G B bytes to R G B A bytes; the inverse of rgba2argb.
void argb2rgba(void* dst, const void* src, size_t pixels);
// Reverses the bytes of every pixel: A R G B <-> B G R A. The same call
// converts both ways.
void argb2bgra(void* dst, const void* src, size_t pixels);
// A R G B bytes to B G R bytes (alpha dropped); dst must not overlap src.
void argb2bgr24(void* dst, const void* src, size_t pixels);
// B G R bytes to A R G B bytes with an opaque alpha; dst must not overlap
// src.
void bgr242argb(void* dst, const void* src, size_t pixels);

#ifdef __cplusplus
}
#endif
