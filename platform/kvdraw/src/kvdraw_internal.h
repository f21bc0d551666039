// Shared parts of the drawing layer: the glyph table, pixel access per
// format and text rendering into a bounded picture.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kvdraw.h"

// A drawing surface: the bound picture, colours and font, its reference
// count, its canvas lock (re-entrant, for one holder at a time) and the
// change count of a shared canvas.
struct KVDrawSurface {
  uint32_t fourcc;
  uint32_t formatWidth;
  uint32_t formatHeight;
  KVDRAW_PICTURE pic;       // the bound picture (data null: none)
  KVDRAW_COLOR fg;
  KVDRAW_COLOR bg;
  uint32_t font;
  int32_t locks;            // held by the lock's owner only
  std::atomic<int32_t> refs{1};
  uint32_t pixelType;       // scope pixel type (0: made from a bitmap header)
  size_t rawBytes;          // pixel types without drawing: the buffer's bytes
  uint8_t* raw;
  uint32_t rawWidth, rawHeight, rawPitch;
  uint32_t matrix;          // colour matrix of the pixel reads
  int32_t penX, penY;
  std::recursive_timed_mutex lock;
  std::mutex changeLock;
  std::condition_variable changed;
  uint32_t changes;
  uint32_t viewerSeen = 0;  // the change count a viewer last took (qtKVPixelLastChange)
};

namespace kvdraw {

constexpr uint32_t kGlyphCols = 5;
constexpr uint32_t kGlyphRows = 7;
// Glyph placement in the 8x16 base cell: one glyph pixel is 1 wide and 2
// high, the glyph starts one column in and one glyph row down.
constexpr uint32_t kGlyphX = 1;
constexpr uint32_t kGlyphY = 1;

// True when the glyph of c (printable ASCII, others as '?') has its pixel
// at column col, row row set.
bool glyphPixel(char c, uint32_t col, uint32_t row);

// A validated picture: geometry checked against the byte count.
bool pictureUsable(const KVDRAW_PICTURE& pic);
// A colour in every format's codes, converted once for many pixels.
struct Ink {
  uint8_t bgra[4]{};
  uint8_t y8{}, cb8{}, cr8{};
  uint32_t y10{}, cb10{}, cr10{};
};
Ink inkOf(const KVDRAW_COLOR& c);
void putInk(const KVDRAW_PICTURE& pic, uint32_t x, uint32_t y, const Ink& k);
void putPixel(const KVDRAW_PICTURE& pic, uint32_t x, uint32_t y, const KVDRAW_COLOR& c);
void getPixel(const KVDRAW_PICTURE& pic, uint32_t x, uint32_t y, KVDRAW_COLOR* c);
void fillRect(const KVDRAW_PICTURE& pic, int32_t left, int32_t top, int32_t right, int32_t bottom,
              const KVDRAW_COLOR& c);
// Draws text of len characters from (x, y) in cells of the font; the cell
// background is drawn when bg is set. Clipped to the picture and to clip.
void drawText(const KVDRAW_PICTURE& pic, int32_t x, int32_t y, const char* text, uint32_t len, uint32_t font,
              const KVDRAW_COLOR& fg, const KVDRAW_COLOR* bg, int32_t clipRight, int32_t clipBottom);

} // namespace kvdraw
