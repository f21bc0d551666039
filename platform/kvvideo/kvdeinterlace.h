// De-interlacing of one picture in place or into another buffer, and the
// printed stereo-3D record of a played frame. Part of the KVVideo layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kvdraw.h"

// Modes of kvDeInterlace. The lines of the field not kept are rebuilt:
#define KVDI_MODE_DOUBLE 2      // by repeating the kept field's line above (below for the top line)
#define KVDI_MODE_INTERPOLATE 3 // by averaging the kept lines above and below
#define KVDI_MODE_BLEND 4       // every line is averaged with the next (both fields kept, softened)
// Other modes above 1 interpolate; 0 and 1 leave the picture as it is.

// Sample layouts of kvDeInterlace.
#define KVDI_FORMAT_BYTES 0u // 8-bit samples (packed 4:2:2, BGRA, ...): averaged byte by byte
#define KVDI_FORMAT_V210 1u  // 'v210' words: three 10-bit samples in each little-endian 32-bit word

// De-interlaces height rows of rowBytes = min(srcPitch, dstPitch) bytes.
// field: 1 keeps the first (top) field, 2 the second. src may equal dst.
// Answers 0, -1 for bad arguments (null data, pitches below the row size
// the width needs, fewer than two rows, an unknown field).
int32_t kvDeInterlace(const void* src, int32_t srcPitch, void* dst, int32_t dstPitch, int32_t width, int32_t height,
                      uint32_t mode, uint32_t field, uint32_t format);

// Prints a frame's stereo-3D record (the words of its data, bytes of them)
// as a text line at the foot of the picture: "3D" and the first twelve
// 32-bit words in decimal. mode: 0x22000000 | 1 when the picture is not
// 8-bit 4:2:2 (informational; the picture's fourcc decides the drawing).
// Answers vidPrint's answer, -1 for a picture it cannot draw into.
int32_t vefxi3dPrint(const KVDRAW_PICTURE* pic, const void* record, uint32_t bytes, uint32_t mode);
