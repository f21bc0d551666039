// One JPEG file writer for every picture the suite saves as JPEG (the
// host's picons, the boards' frame grabs): 8-bit RGB or BGRA rows, top row
// first, encoded by libjpeg-turbo with 4:2:0 chroma at a quality of 1..100.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PC_JPEG_RGB = 0,  // 3 bytes a pixel: R, G, B
  PC_JPEG_BGRA = 1, // 4 bytes a pixel: B, G, R, A (A not stored)
};

// Writes width x height pixels, rows `stride` bytes apart (0: the tightest
// row), to path. Answers 0 when the whole file is written; -1 for arguments
// the encoder cannot take (no pixels, a size of 0 or above 65500, a row
// shorter than the width, an unknown layout), -2 when the file cannot be
// created or written, -3 when the encoder fails. On any failure nothing is
// left at path. The encoder's own errors come back as -3, never as an exit.
int32_t pcWriteJpegFile(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                        uint32_t layout, int32_t quality);

#ifdef __cplusplus
}
#endif
