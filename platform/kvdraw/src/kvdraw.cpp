// Pixel access per format, text rendering and the drawing surfaces.
#include <math.h>
#include <new>
#include <string.h>

#include <chrono>

#include "kvdraw_internal.h"

namespace kvdraw {

namespace {

bool isYuv8(uint32_t f) { return f == KVDRAW_FMT_YUV2 || f == KVDRAW_FMT_UYVY; }
bool isBgra(uint32_t f) { return f == KVDRAW_FMT_BGRA || f == KVDRAW_FMT_BGRA_CODE; }

float clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

// BT.709, limited range, as fractions: Y 16..235, Cb/Cr 16..240 (of 255).
void toYCbCr(const KVDRAW_COLOR& c, float* y, float* cb, float* cr)
{
  float r = clamp01(c.r), g = clamp01(c.g), b = clamp01(c.b);
  float yy = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  *y = (16.f + 219.f * yy) / 255.f;
  *cb = (128.f + 224.f * (b - yy) / 1.8556f) / 255.f;
  *cr = (128.f + 224.f * (r - yy) / 1.5748f) / 255.f;
}

void fromYCbCr(float y, float cb, float cr, KVDRAW_COLOR* c)
{
  float yy = (y * 255.f - 16.f) / 219.f;
  float pb = (cb * 255.f - 128.f) / 224.f * 1.8556f;
  float pr = (cr * 255.f - 128.f) / 224.f * 1.5748f;
  float r = yy + pr, b = yy + pb;
  float g = (yy - 0.2126f * r - 0.0722f * b) / 0.7152f;
  c->r = clamp01(r);
  c->g = clamp01(g);
  c->b = clamp01(b);
  c->a = 1.f;
}

uint8_t to8(float v) { return static_cast<uint8_t>(lroundf(clamp01(v) * 255.f)); }
uint32_t to10(float v) { return static_cast<uint32_t>(lroundf(clamp01(v) * 255.f)) << 2; }

// v210: sample slot (word, position) of luma i and of the chroma of pair p
// within a group of six pixels.
constexpr uint8_t kV210Luma[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}};
constexpr uint8_t kV210Cb[3][2] = {{0, 0}, {1, 1}, {2, 2}};
constexpr uint8_t kV210Cr[3][2] = {{0, 2}, {2, 0}, {3, 1}};

void v210Put(uint8_t* group, const uint8_t slot[2], uint32_t value)
{
  uint32_t w;
  memcpy(&w, group + 4 * slot[0], 4);
  uint32_t shift = 10u * slot[1];
  w = (w & ~(0x3FFu << shift)) | ((value & 0x3FFu) << shift);
  memcpy(group + 4 * slot[0], &w, 4);
}

uint32_t v210Get(const uint8_t* group, const uint8_t slot[2])
{
  uint32_t w;
  memcpy(&w, group + 4 * slot[0], 4);
  return (w >> (10u * slot[1])) & 0x3FFu;
}

} // namespace

bool pictureUsable(const KVDRAW_PICTURE& pic)
{
  if (!pic.data || !pic.width || !pic.height) return false;
  uint32_t min = kvdrawMinPitch(pic.fourcc, pic.width);
  if (!min || pic.bytesPerLine < min) return false;
  // the last row must end inside the buffer
  uint64_t need = static_cast<uint64_t>(pic.bytesPerLine) * (pic.height - 1) + min;
  return need <= pic.bytes;
}

Ink inkOf(const KVDRAW_COLOR& c)
{
  Ink k;
  k.bgra[0] = to8(c.b);
  k.bgra[1] = to8(c.g);
  k.bgra[2] = to8(c.r);
  k.bgra[3] = to8(c.a);
  float yy, cb, cr;
  toYCbCr(c, &yy, &cb, &cr);
  k.y8 = to8(yy);
  k.cb8 = to8(cb);
  k.cr8 = to8(cr);
  k.y10 = to10(yy);
  k.cb10 = to10(cb);
  k.cr10 = to10(cr);
  return k;
}

void putInk(const KVDRAW_PICTURE& pic, uint32_t x, uint32_t y, const Ink& k)
{
  uint8_t* row = pic.data + static_cast<size_t>(pic.bytesPerLine) * y;
  if (isBgra(pic.fourcc)) {
    memcpy(row + 4u * x, k.bgra, 4);
    return;
  }
  if (isYuv8(pic.fourcc)) {
    uint8_t* p = row + 4u * (x / 2);
    p[0] = k.cb8;
    p[2] = k.cr8;
    p[1 + 2 * (x & 1)] = k.y8;
    return;
  }
  uint8_t* group = row + 16u * (x / 6);
  uint32_t i = x % 6;
  v210Put(group, kV210Luma[i], k.y10);
  v210Put(group, kV210Cb[i / 2], k.cb10);
  v210Put(group, kV210Cr[i / 2], k.cr10);
}

void putPixel(const KVDRAW_PICTURE& pic, uint32_t x, uint32_t y, const KVDRAW_COLOR& c) { putInk(pic, x, y, inkOf(c)); }

void getPixel(const KVDRAW_PICTURE& pic, uint32_t x, uint32_t y, KVDRAW_COLOR* c)
{
  const uint8_t* row = pic.data + static_cast<size_t>(pic.bytesPerLine) * y;
  if (isBgra(pic.fourcc)) {
    const uint8_t* p = row + 4u * x;
    c->b = p[0] / 255.f;
    c->g = p[1] / 255.f;
    c->r = p[2] / 255.f;
    c->a = p[3] / 255.f;
    return;
  }
  if (isYuv8(pic.fourcc)) {
    const uint8_t* p = row + 4u * (x / 2);
    fromYCbCr(p[1 + 2 * (x & 1)] / 255.f, p[0] / 255.f, p[2] / 255.f, c);
    return;
  }
  const uint8_t* group = row + 16u * (x / 6);
  uint32_t i = x % 6;
  fromYCbCr(v210Get(group, kV210Luma[i]) / 1020.f, v210Get(group, kV210Cb[i / 2]) / 1020.f,
            v210Get(group, kV210Cr[i / 2]) / 1020.f, c);
}

void fillRect(const KVDRAW_PICTURE& pic, int32_t left, int32_t top, int32_t right, int32_t bottom,
              const KVDRAW_COLOR& c)
{
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > static_cast<int32_t>(pic.width)) right = static_cast<int32_t>(pic.width);
  if (bottom > static_cast<int32_t>(pic.height)) bottom = static_cast<int32_t>(pic.height);
  // The colour is converted once for the whole rectangle.
  const Ink k = inkOf(c);
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x) putInk(pic, static_cast<uint32_t>(x), static_cast<uint32_t>(y), k);
}

void drawText(const KVDRAW_PICTURE& pic, int32_t x, int32_t y, const char* text, uint32_t len, uint32_t font,
              const KVDRAW_COLOR& fg, const KVDRAW_COLOR* bg, int32_t clipRight, int32_t clipBottom)
{
  const int32_t s = static_cast<int32_t>(font <= 1 ? 1 : font);
  const int32_t cw = static_cast<int32_t>(KVDRAW_CELL_W) * s, ch = static_cast<int32_t>(KVDRAW_CELL_H) * s;
  if (clipRight > static_cast<int32_t>(pic.width)) clipRight = static_cast<int32_t>(pic.width);
  if (clipBottom > static_cast<int32_t>(pic.height)) clipBottom = static_cast<int32_t>(pic.height);
  const Ink fgInk = inkOf(fg);
  const Ink bgInk = bg ? inkOf(*bg) : Ink{};
  for (uint32_t i = 0; i < len; ++i) {
    int64_t cx0 = static_cast<int64_t>(x) + static_cast<int64_t>(i) * cw;
    if (cx0 >= clipRight) break;
    for (int32_t py = 0; py < ch; ++py) {
      int64_t yy = static_cast<int64_t>(y) + py;
      if (yy < 0 || yy >= clipBottom) continue;
      // glyph row: 2 picture rows per glyph row in the base cell
      int32_t gy = py / s / 2 - static_cast<int32_t>(kGlyphY);
      for (int32_t px = 0; px < cw; ++px) {
        int64_t xx = cx0 + px;
        if (xx < 0 || xx >= clipRight) continue;
        int32_t gx = px / s - static_cast<int32_t>(kGlyphX);
        bool on = gx >= 0 && gy >= 0 && glyphPixel(text[i], static_cast<uint32_t>(gx), static_cast<uint32_t>(gy));
        if (on)
          putInk(pic, static_cast<uint32_t>(xx), static_cast<uint32_t>(yy), fgInk);
        else if (bg)
          putInk(pic, static_cast<uint32_t>(xx), static_cast<uint32_t>(yy), bgInk);
      }
    }
  }
}

} // namespace kvdraw

using namespace kvdraw;


extern "C" {

int32_t kvdrawFormatSupported(uint32_t fourcc)
{
  return isBgra(fourcc) || isYuv8(fourcc) || fourcc == KVDRAW_FMT_V210;
}

uint32_t kvdrawMinPitch(uint32_t fourcc, uint32_t width)
{
  if (width > 0x10000u) return 0;
  if (isBgra(fourcc)) return width * 4;
  if (isYuv8(fourcc)) return (width + 1) / 2 * 4;
  if (fourcc == KVDRAW_FMT_V210) return (width + 5) / 6 * 16;
  return 0;
}

uint32_t vidPrintGetWidth(uint32_t font) { return KVDRAW_CELL_W * (font <= 1 ? 1 : font); }
uint32_t vidPrintGetHeight(uint32_t font) { return KVDRAW_CELL_H * (font <= 1 ? 1 : font); }

int32_t vidPrint(const KVDRAW_PICTURE* pic, int32_t x, int32_t y, const char* text, uint32_t font)
{
  if (!pic || !text || !pictureUsable(*pic) || font > 16) return -1;
  size_t len = strnlen(text, 1024);
  static const KVDRAW_COLOR white{1.f, 1.f, 1.f, 1.f}, black{0.f, 0.f, 0.f, 1.f};
  drawText(*pic, x, y, text, static_cast<uint32_t>(len), font, white, &black, INT32_MAX, INT32_MAX);
  return static_cast<int32_t>(len);
}

int32_t GetDraw(const XJQBITMAPHEADER* header, void* data, KVDrawSurface** surface)
{
  if (!surface) return -1;
  *surface = nullptr;
  if (!header) return -1;
  uint32_t fourcc = header->compression;
  if (!kvdrawFormatSupported(fourcc)) return -1;
  if (fourcc == KVDRAW_FMT_BGRA && header->bitCount != 32) return -1;
  if (header->width <= 0 || header->height == 0) return -1;
  KVDrawSurface* s = new (std::nothrow) KVDrawSurface{};
  if (!s) return -1;
  s->fourcc = fourcc;
  s->formatWidth = static_cast<uint32_t>(header->width);
  s->formatHeight = static_cast<uint32_t>(header->height < 0 ? -header->height : header->height);
  s->fg = KVDRAW_COLOR{1.f, 1.f, 1.f, 1.f};
  s->bg = KVDRAW_COLOR{0.f, 0.f, 0.f, 1.f};
  s->font = 1;
  if (data) {
    uint32_t pitch = kvdrawMinPitch(fourcc, s->formatWidth);
    kvdrawBind(s, data, static_cast<size_t>(pitch) * s->formatHeight, s->formatWidth, s->formatHeight, pitch);
  }
  *surface = s;
  return 0;
}

void ReleaseDraw(KVDrawSurface* surface)
{
  if (surface && surface->refs.fetch_sub(1) == 1) delete surface;
}

void kvdrawUseDefaultFont(KVDrawSurface* surface, int32_t on)
{
  if (surface && on) surface->font = 1;
}

void kvdrawSetFont(KVDrawSurface* surface, uint32_t font)
{
  if (surface && font <= 16) surface->font = font;
}

uint32_t kvdrawCellWidth(const KVDrawSurface* surface) { return surface ? vidPrintGetWidth(surface->font) : 0; }
uint32_t kvdrawCellHeight(const KVDrawSurface* surface) { return surface ? vidPrintGetHeight(surface->font) : 0; }

int32_t kvdrawLock(KVDrawSurface* surface, int32_t timeout)
{
  if (!surface) return -1;
  if (timeout < 0) surface->lock.lock();
  else if (!surface->lock.try_lock_for(std::chrono::milliseconds(timeout)))
    return -1;
  ++surface->locks;
  return 0;
}

void kvdrawUnlock(KVDrawSurface* surface)
{
  if (!surface || surface->locks <= 0) return;
  --surface->locks;
  surface->lock.unlock();
}

int32_t kvdrawBind(KVDrawSurface* surface, void* data, size_t bytes, uint32_t width, uint32_t height,
                   uint32_t bytesPerLine)
{
  if (!surface) return -1;
  if (!data) {
    surface->pic = KVDRAW_PICTURE{};
    return 0;
  }
  KVDRAW_PICTURE pic{static_cast<uint8_t*>(data), bytes, surface->fourcc, width, height, bytesPerLine};
  if (!pictureUsable(pic)) {
    surface->pic = KVDRAW_PICTURE{};
    return -1;
  }
  surface->pic = pic;
  return 0;
}

void kvdrawSetColors(KVDrawSurface* surface, const KVDRAW_COLOR* fg, const KVDRAW_COLOR* bg)
{
  if (!surface) return;
  if (fg) surface->fg = *fg;
  if (bg) surface->bg = *bg;
}

void kvdrawGetColors(const KVDrawSurface* surface, KVDRAW_COLOR* fg, KVDRAW_COLOR* bg)
{
  if (!surface) return;
  if (fg) *fg = surface->fg;
  if (bg) *bg = surface->bg;
}

uint32_t kvdrawFormat(const KVDrawSurface* surface) { return surface ? surface->fourcc : 0; }
uint32_t kvdrawWidth(const KVDrawSurface* surface) { return surface ? (surface->pic.data ? surface->pic.width : surface->formatWidth) : 0; }
uint32_t kvdrawHeight(const KVDrawSurface* surface) { return surface ? (surface->pic.data ? surface->pic.height : surface->formatHeight) : 0; }

int32_t kvdrawDrawText(KVDrawSurface* surface, const char* text, int32_t len, const XJQRECT* rect, uint32_t flags)
{
  if (!surface || !surface->pic.data || !text || !rect) return -1;
  uint32_t n = len < 0 ? static_cast<uint32_t>(strnlen(text, 1024)) : static_cast<uint32_t>(len);
  if (n > 1024) n = 1024;
  if (flags & KVDRAW_DT_FILL) fillRect(surface->pic, rect->left, rect->top, rect->right, rect->bottom, surface->bg);
  const int32_t cw = static_cast<int32_t>(vidPrintGetWidth(surface->font));
  const int32_t ch = static_cast<int32_t>(vidPrintGetHeight(surface->font));
  int64_t x = rect->left, y = rect->top;
  if (flags & KVDRAW_DT_RIGHT) x = static_cast<int64_t>(rect->right) - static_cast<int64_t>(n) * cw;
  if (flags & KVDRAW_DT_VCENTER) y = rect->top + (static_cast<int64_t>(rect->bottom) - rect->top - ch) / 2;
  if (x < INT32_MIN || y < INT32_MIN) return 0;
  drawText(surface->pic, static_cast<int32_t>(x), static_cast<int32_t>(y), text, n, surface->font, surface->fg,
           (flags & KVDRAW_DT_FILL) ? nullptr : &surface->bg, rect->right, rect->bottom);
  return static_cast<int32_t>(n);
}

int32_t kvdrawFillRect(KVDrawSurface* surface, const XJQRECT* rect, const KVDRAW_COLOR* color)
{
  if (!surface || !surface->pic.data || !rect || !color) return -1;
  fillRect(surface->pic, rect->left, rect->top, rect->right, rect->bottom, *color);
  return 0;
}

int32_t kvdrawErase(KVDrawSurface* surface)
{
  if (!surface || !surface->pic.data) return -1;
  fillRect(surface->pic, 0, 0, static_cast<int32_t>(surface->pic.width), static_cast<int32_t>(surface->pic.height),
           surface->bg);
  return 0;
}

int32_t kvdrawGetPixel(const KVDrawSurface* surface, int32_t x, int32_t y, KVDRAW_COLOR* color)
{
  if (!surface || !surface->pic.data || !color || x < 0 || y < 0 || static_cast<uint32_t>(x) >= surface->pic.width ||
      static_cast<uint32_t>(y) >= surface->pic.height)
    return -1;
  getPixel(surface->pic, static_cast<uint32_t>(x), static_cast<uint32_t>(y), color);
  return 0;
}

int32_t kvdrawSetPixel(KVDrawSurface* surface, int32_t x, int32_t y, const KVDRAW_COLOR* color)
{
  if (!surface || !surface->pic.data || !color || x < 0 || y < 0 || static_cast<uint32_t>(x) >= surface->pic.width ||
      static_cast<uint32_t>(y) >= surface->pic.height)
    return -1;
  putPixel(surface->pic, static_cast<uint32_t>(x), static_cast<uint32_t>(y), *color);
  return 0;
}

} // extern "C"
