// DPX single-picture files (SMPTE 268): the header of a 10-bit RGB
// picture, written and read. Pictures are one image element of 32-bit
// words, R, G and B in the top 30 bits ("filled, method A"), top line
// first, in the byte order the file's magic number gives ("SDPX" big
// endian, "XPDS" little endian). The words are the frame records of the
// suite's 10-bit DPX codes ("R01L" big endian, "L10R" little endian) as
// they are, so a picture is written and read without a conversion.
#pragma once

#include <stddef.h>

#include "kvos.h"
#include "kvtypes.h"

KV_EXTERN_C_BEGIN

// Bytes of the header written (file, image, orientation, film and
// television headers); the pixels follow at this offset.
#define KV_DPX_HEADER_BYTES 2048u
// Bytes of the file and image headers a reader needs.
#define KV_DPX_MIN_HEADER_BYTES 1664u
#define KV_DPX_TIMECODE_NONE 0xFFFFFFFFu

typedef struct KV_DPX_PICTURE {
  uint32_t width;
  uint32_t height;
  int bigEndian;          // 1 for "SDPX"
  uint32_t dataOffset;    // of the first picture word
  uint32_t dataBytes;     // 4 x width x height
  uint8_t descriptor;     // 50 = RGB
  uint8_t transfer;       // 2 linear, 3 logarithmic, ...
  uint8_t bitSize;        // 10
  uint16_t packing;       // 1 filled method A, 2 filled method B
  uint32_t timecode;      // packed BCD hhmmssff, or KV_DPX_TIMECODE_NONE
  float frameRate;        // 0 when the file gives none
} KV_DPX_PICTURE;

// Writes the KV_DPX_HEADER_BYTES header of a width x height 10-bit RGB
// picture (filled method A) into `out`. `frameRate` 0 and a timecode of
// KV_DPX_TIMECODE_NONE leave those fields undefined; `fileName` (may be
// null) is its base name, cut to 99 characters.
void kvDpxWriteRgb10Header(uint8_t* out, uint32_t width, uint32_t height, int bigEndian, uint8_t transfer,
                           float frameRate, uint32_t timecode, const char* fileName);

// The byte order of the words of a 10-bit RGB DPX code: 1 big endian
// ("R01L", and 'R10g' log and 'R10k' linear), 0 little endian ("L10R"), -1
// for any other code.
int kvDpxRgb10Order(uint32_t code);

// Writes a whole DPX file of a picture of such a code (header, then the
// record's words as they are) into `file`; non-zero when all of it was
// written. 'R10g' pictures are marked logarithmic, the others linear.
int kvDpxWriteRgb10Picture(KVHANDLE file, uint32_t code, uint32_t width, uint32_t height, float frameRate,
                           uint32_t timecode, const void* words);

// Reads the header of `n` bytes (at least KV_DPX_MIN_HEADER_BYTES) of a
// file of `fileBytes` bytes. Answers null and fills `out` for a 10-bit RGB
// picture of one element, filled method A or B, unencoded and without line
// padding, whose words lie inside the file; otherwise a message saying what
// is not read.
const char* kvDpxReadRgb10Header(const uint8_t* p, size_t n, uint64_t fileBytes, KV_DPX_PICTURE* out);

// The same for a Cineon file (magic 0x802A5FD7, either byte order): a
// picture of three 10-bit channels packed three to a 32-bit word with the
// two spare bits last (as DPX method A), pixel-interleaved; `out` gets
// descriptor 50, packing 1 and transfer 3 (Cineon codes are logarithmic).
// At least KV_CINEON_MIN_HEADER_BYTES are read.
#define KV_CINEON_MIN_HEADER_BYTES 712
const char* kvCineonReadRgb10Header(const uint8_t* p, size_t n, uint64_t fileBytes, KV_DPX_PICTURE* out);

// Turns `count` picture words (any alignment) as read from a file of
// `from`'s layout into method A words of the byte order asked for, in
// place, in one pass.
void kvDpxToMethodA(void* words, size_t count, const KV_DPX_PICTURE* from, int bigEndian);

KV_EXTERN_C_END
