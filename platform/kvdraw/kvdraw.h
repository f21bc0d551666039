// Own layer standing in for the maker's drawing library KVDraw and the text
// printing of KVVideo: a built-in 5x7 ASCII font drawn into text cells of
// 8x16 pixels (times the font size), text printed straight into a picture
// (vidPrint) and drawing surfaces bound to a picture with colours, text
// boxes, filled rectangles, erase and pixel access. Pictures are 8-bit
// UYVY ('yuv2', 'UYVY'), 10-bit v210 or 32-bit BGRA (compression 0, 'BGRA'),
// top row first. Not provided: the maker's fonts and font files, scaling and
// offsets of surfaces, test patterns, the stereo compositor and the
// graphics overlay.
//
// Every call clips to the picture it was given and never writes outside the
// byte count it was told the picture holds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xjqrecords.h"

#ifdef __cplusplus
extern "C" {
#endif

// Picture formats (four-character codes as 32-bit numbers).
#define KVDRAW_FMT_BGRA 0u            // BI_RGB, 32 bits
#define KVDRAW_FMT_BGRA_CODE 0x41524742u // 'BGRA' in memory order
#define KVDRAW_FMT_YUV2 0x32767579u   // 'yuv2': 8-bit 4:2:2, bytes U Y0 V Y1
#define KVDRAW_FMT_UYVY 0x59565955u   // 'UYVY': same layout
#define KVDRAW_FMT_V210 0x76323130u   // 'v210': 10-bit 4:2:2, 6 pixels in 16 bytes

// Text cell of font n (n <= 1 is the base size 8x16; n scales it).
#define KVDRAW_CELL_W 8u
#define KVDRAW_CELL_H 16u

// Answers 1 when fourcc is a format this layer draws into.
int32_t kvdrawFormatSupported(uint32_t fourcc);
// Bytes one row of width pixels needs at least (0 for an unknown format).
uint32_t kvdrawMinPitch(uint32_t fourcc, uint32_t width);

// Text cell size of a font, in pixels.
uint32_t vidPrintGetWidth(uint32_t font);
uint32_t vidPrintGetHeight(uint32_t font);

// A picture to print or draw into. bytes bounds every write.
typedef struct KVDRAW_PICTURE {
  uint8_t* data;
  size_t bytes;
  uint32_t fourcc;
  uint32_t width;
  uint32_t height;        // rows, top row first
  uint32_t bytesPerLine;
} KVDRAW_PICTURE;

// Prints text (NUL-ended, at most 1024 characters) with its top left
// corner at (x, y): white glyphs on black cells. Characters outside 32..126
// print as '?'. Answers the characters printed (also those clipped), -1
// for a picture it cannot draw into (null data, unknown format, rows too
// short for the width or more rows than bytes).
int32_t vidPrint(const KVDRAW_PICTURE* pic, int32_t x, int32_t y, const char* text, uint32_t font);

// ---------------------------------------------------------------------------
// Drawing surfaces.
typedef struct KVDrawSurface KVDrawSurface;

typedef struct KVDRAW_COLOR {
  float r, g, b, a; // 0..1; a is what BGRA pictures get in their alpha byte
} KVDRAW_COLOR;

// Text box flags of kvdrawDrawText.
#define KVDRAW_DT_RIGHT 0x2u      // text ends at the box's right edge
#define KVDRAW_DT_FILL 0x400u     // the whole box is filled with the background colour
#define KVDRAW_DT_VCENTER 0x2000u // text centred between top and bottom
#define KVDRAW_DT_LABEL 0x100000u // accepted, no effect

// Makes a surface for pictures of a bitmap header (width, height,
// compression; 32 bits for compression 0). data may be null; bind a picture
// later. Answers 0 and *surface, -1 for a null argument or a header it
// cannot draw (*surface then null).
int32_t GetDraw(const XJQBITMAPHEADER* header, void* data, KVDrawSurface** surface);
// Drops one reference; the last frees the surface.
void ReleaseDraw(KVDrawSurface* surface);
// The surface's font: on = the base font (1); off keeps the font set by
// kvdrawSetFont.
void kvdrawUseDefaultFont(KVDrawSurface* surface, int32_t on);
void kvdrawSetFont(KVDrawSurface* surface, uint32_t font);
uint32_t kvdrawCellWidth(const KVDrawSurface* surface);
uint32_t kvdrawCellHeight(const KVDrawSurface* surface);
// Canvas lock of the surface: re-entrant, one holding thread at a time;
// timeout in ms, -1 without limit. 0 held, -1 not (timed out, null).
int32_t kvdrawLock(KVDrawSurface* surface, int32_t timeout);
void kvdrawUnlock(KVDrawSurface* surface);
// Points the surface at a picture of the surface's format (data null
// detaches it). -1 when the picture is too small for its geometry.
int32_t kvdrawBind(KVDrawSurface* surface, void* data, size_t bytes, uint32_t width, uint32_t height,
                   uint32_t bytesPerLine);
void kvdrawSetColors(KVDrawSurface* surface, const KVDRAW_COLOR* fg, const KVDRAW_COLOR* bg);
void kvdrawGetColors(const KVDrawSurface* surface, KVDRAW_COLOR* fg, KVDRAW_COLOR* bg);
// The pixel layout (four-character code) the surface was made for.
uint32_t kvdrawFormat(const KVDrawSurface* surface);
uint32_t kvdrawWidth(const KVDrawSurface* surface);
uint32_t kvdrawHeight(const KVDrawSurface* surface);
// Draws len characters (len < 0: up to the NUL) in the box rect with the
// foreground colour on the background colour. Answers the characters
// drawn, -1 without a picture.
int32_t kvdrawDrawText(KVDrawSurface* surface, const char* text, int32_t len, const XJQRECT* rect, uint32_t flags);
// Fills a rectangle with a colour; erase fills the picture with the
// background colour.
int32_t kvdrawFillRect(KVDrawSurface* surface, const XJQRECT* rect, const KVDRAW_COLOR* color);
int32_t kvdrawErase(KVDrawSurface* surface);
// Reads and writes one pixel as a colour; -1 outside the picture.
int32_t kvdrawGetPixel(const KVDrawSurface* surface, int32_t x, int32_t y, KVDRAW_COLOR* color);
int32_t kvdrawSetPixel(KVDrawSurface* surface, int32_t x, int32_t y, const KVDRAW_COLOR* color);

// ---------------------------------------------------------------------------
// Canvas services of the scope engine. Surfaces carry a reference count
// (GetDraw gives one; AddRefDraw adds one; ReleaseDraw drops one and frees
// the surface with the last), a canvas lock (kvdrawLock: re-entrant, one
// holder at a time; timeout -1 waits without limit), pixel reads under a
// colour matrix, clipped line drawing in the pen colour, and a change count
// by which a shared canvas tells its viewers that it was drawn into.
//
// Pixel types: 1 (32-bit BGRA), 10 to 13 (8-bit 4:2:2, Cb Y Cr Y), 14
// (v210) draw and read; 5, 20 (RGB30, big-endian words), 31 and 36 (three
// 16-bit samples), 32, 35, 37, 38 (four 16-bit samples), 10000 and 10001
// hold pixels that are read (20, 31, 32, 35 to 38) but not drawn.
//
// Colour-matrix codes of the reads: 1 and 1001 BT.601, 3 and 1003 BT.709,
// 5, 1005 and 1007 BT.2020, narrow range; 2 and 1002, 1004, 6 and 1006 the
// same matrices in full range. YCbCr reads give code / 2^bits (0.5 is
// neutral chroma); RGB reads 0..1.

// A surface of a pixel type over the caller's buffer (null: attach later).
// Answers 0 and *surface, -1 (null *surface) for an unknown type or size.
int32_t GetDrawType(uint32_t pixelType, uint32_t width, uint32_t height, uint32_t bytesPerLine, void* buffer,
                    KVDrawSurface** surface);
void AddRefDraw(KVDrawSurface* surface);
// Draws into buffer of height rows of bytesPerLine bytes (the type kept);
// a null buffer detaches. -1 when the rows cannot hold the width.
int32_t kvdrawAttachBuffer(KVDrawSurface* surface, void* buffer, uint32_t height, uint32_t width,
                           uint32_t bytesPerLine);
uint32_t kvdrawPixelType(const KVDrawSurface* surface);
uint32_t kvdrawBytesPerLine(const KVDrawSurface* surface);
void* kvdrawPixels(const KVDrawSurface* surface);
void kvdrawSetMatrix(KVDrawSurface* surface, uint32_t code);
uint32_t kvdrawGetMatrix(const KVDrawSurface* surface);
// Reads; -1 outside the picture or for a type without reads.
int32_t kvdrawGetPixelRGB(const KVDrawSurface* surface, int32_t x, int32_t y, float* r, float* g, float* b, float* a);
int32_t kvdrawGetPixelYUV(const KVDrawSurface* surface, int32_t x, int32_t y, float* luma, float* cb, float* cr,
                          float* a);
float kvdrawGetPixelLuma(const KVDrawSurface* surface, int32_t x, int32_t y);
// Pen (pen non-zero) or background colour.
void kvdrawSetColor(KVDrawSurface* surface, float r, float g, float b, float a, int32_t pen);
void kvdrawGetColor(const KVDrawSurface* surface, float* r, float* g, float* b, float* a, int32_t pen);
// Drawing in the pen colour, clipped to the picture.
void kvdrawMoveTo(KVDrawSurface* surface, int32_t x, int32_t y);
void kvdrawLineTo(KVDrawSurface* surface, int32_t x, int32_t y);
void kvdrawDrawLine(KVDrawSurface* surface, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void kvdrawDrawVLine(KVDrawSurface* surface, int32_t x, int32_t y0, int32_t y1);
void kvdrawDrawDashedLine(KVDrawSurface* surface, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dash,
                          int32_t gap);
void kvdrawDrawPolygon(KVDrawSurface* surface, const int32_t* xy, int32_t count); // closed
void kvdrawFrameRect(KVDrawSurface* surface, int32_t left, int32_t top, int32_t right, int32_t bottom);
void kvdrawPlotPoint(KVDrawSurface* surface, int32_t x, int32_t y);
void kvdrawPutPixel(KVDrawSurface* surface, int32_t x, int32_t y, float c1, float c2, float c3, float a);
// Fills the picture with the background colour.
void kvdrawClear(KVDrawSurface* surface);
// Shared canvas: a drawer signals each change; a viewer waits (at most
// timeoutMs) for the count to move past what it saw. Both answer the count.
uint32_t kvdrawSignalChange(KVDrawSurface* surface);
uint32_t kvdrawWaitChange(KVDrawSurface* surface, uint32_t seen, uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif
