// Canvas services of the scope engine: surfaces by pixel type, reference
// counts, pixel reads under a colour matrix, clipped line drawing and the
// change count of a shared canvas.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "kvdraw_internal.h"

namespace {

// kr and kb are the weights of red and blue in luma; green has the rest, 1 - kr - kb, and is not
// stored. full selects whole-range codes instead of the narrow ones, such as 16 to 235 for 8-bit
// luma.
struct Matrix {
  double kr, kb;
  bool full;
};

// kvdrawSetMatrix stores its code unchecked, so unknown codes are settled here: they read as
// BT.601 narrow range, the same branch that serves 1 and 1001.
Matrix matrixOf(uint32_t code)
{
  switch (code) {
  case 3: case 1003: return {0.2126, 0.0722, false};
  case 1004: return {0.2126, 0.0722, true};
  case 5: case 1005: case 1007: return {0.2627, 0.0593, false};
  case 6: case 1006: return {0.2627, 0.0593, true};
  case 2: case 1002: return {0.299, 0.114, true};
  default: return {0.299, 0.114, false};
  }
}

// The mark for a type that cannot be drawn is 0xFFFFFFFF, because 0 is already the BGRA format.
uint32_t fourccOf(uint32_t type)
{
  switch (type) {
  case 1: return KVDRAW_FMT_BGRA;
  case 10: case 11: case 12: case 13: return KVDRAW_FMT_UYVY;
  case 14: return KVDRAW_FMT_V210;
  default: return 0xFFFFFFFFu; // held, not drawn
  }
}

// Sizes just the types that fourccOf leaves out. It also gives 0 for drawable types, so knownType
// has to ask both functions.
uint32_t rawBytesPerPixel(uint32_t type)
{
  switch (type) {
  case 5: return 3;
  case 20: case 10001: return 4;
  case 31: case 36: return 6;
  case 32: case 35: case 37: case 38: return 8;
  case 10000: return 2;
  default: return 0;
  }
}

bool knownType(uint32_t t) { return fourccOf(t) != 0xFFFFFFFFu || rawBytesPerPixel(t) != 0; }

// A pixelType of 0 counts as type 1 here, as it does in kvdrawAttachBuffer and kvdrawPixelType;
// keep the three in step.
bool drawable(const KVDrawSurface* s) { return s && s->pic.data && fourccOf(s->pixelType ? s->pixelType : 1) != 0xFFFFFFFFu; }

// Raw 8-bit or 10-bit YCbCr samples of pixel (x, y) of a drawable picture.
bool readYcc(const KVDrawSurface* s, uint32_t x, uint32_t y, double* Y, double* U, double* V, double* scale)
{
  const KVDRAW_PICTURE& p = s->pic;
  const uint8_t* row = p.data + size_t(y) * p.bytesPerLine;
  if (p.fourcc == KVDRAW_FMT_UYVY || p.fourcc == KVDRAW_FMT_YUV2) {
    // Two pixels share one four-byte group, so x / 2 picks the group. For x = 5 luma is byte 11 of
    // the row and the chroma bytes are 8 and 10.
    const uint8_t* q = row + 4 * (x / 2);
    *Y = row[2 * x + 1];
    *U = q[0];
    *V = q[2];
    *scale = 256;
    return true;
  }
  if (p.fourcc == KVDRAW_FMT_V210) {
    uint32_t w[4];
    memcpy(w, row + (x / 6) * 16, 16);
    // Each word packs three 10-bit samples from the low bits up. Pixel 7 lies in the second
    // 16-byte group with j = 1: its luma is sample 3, the low bits of word 1, and its chroma are
    // samples 0 and 2 of word 0.
    auto at = [&](int i) { return double((w[i / 3] >> (10 * (i % 3))) & 1023u); };
    static const int ys[6] = {1, 3, 5, 7, 9, 11}, cs[6] = {0, 0, 4, 4, 8, 8};
    const int j = int(x % 6);
    *Y = at(ys[j]);
    *U = at(cs[j]);
    *V = at(cs[j] + 2);
    *scale = 1024;
    return true;
  }
  // A BGRA picture ends here; the callers take false as the sign to read it as RGB instead.
  return false;
}

bool inside(const KVDrawSurface* s, int32_t x, int32_t y, uint32_t w, uint32_t h)
{
  return s && x >= 0 && y >= 0 && uint32_t(x) < w && uint32_t(y) < h;
}

void plot(KVDrawSurface* s, int32_t x, int32_t y, const KVDRAW_COLOR& c)
{
  // This check guards each pixel write in this file, since putPixel gets bare coordinates
  // converted to unsigned.
  if (!drawable(s) || !inside(s, x, y, s->pic.width, s->pic.height)) return;
  kvdraw::putPixel(s->pic, uint32_t(x), uint32_t(y), c);
}

// The part of a segment inside the picture (Liang-Barsky); false when none.
bool clipSegment(double w, double h, double& x0, double& y0, double& x1, double& y1)
{
  // t0 and t1 bound the visible part of the segment, 0 being its start and 1 its end. With w =
  // 100, a line from x = -50 to 49 has dx = 99, so the left edge raises t0 to 50/99 and the new
  // start is x = 0.
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0, w - 1 - x0, y0, h - 1 - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      // The segment runs parallel to this edge: it lies wholly outside or the edge does not limit
      // it. This branch also avoids a division by zero.
      if (q[i] < 0) return false;
    } else {
      const double r = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, r);
      else t1 = std::min(t1, r);
    }
  }
  if (t0 > t1) return false;
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  x1 = bx;
  y1 = by;
  return true;
}

// Bresenham over the clipped segment; dash/gap 0 draws solid.
void line(KVDrawSurface* s, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t dash, int32_t gap)
{
  if (!drawable(s)) return;
  double x0 = ax, y0 = ay, x1 = bx, y1 = by;
  // Clipping comes first and in double, so far-off end points neither overflow the integer
  // differences below nor make the loop step through invisible pixels.
  if (!clipSegment(s->pic.width, s->pic.height, x0, y0, x1, y1)) return;
  int32_t X0 = int32_t(lround(x0)), Y0 = int32_t(lround(y0)), X1 = int32_t(lround(x1)), Y1 = int32_t(lround(y1));
  const int32_t dx = std::abs(X1 - X0), sx = X0 < X1 ? 1 : -1, dy = -std::abs(Y1 - Y0), sy = Y0 < Y1 ? 1 : -1;
  int32_t err = dx + dy, n = 0;
  for (;;) {
    // With dash 4 and gap 2, steps 0 to 3 of every 6 are drawn. n starts at the clipped end point,
    // so the pattern begins at the first visible pixel. A negative gap counts as 0.
    if (dash <= 0 || n % (dash + std::max(gap, 0)) < dash) plot(s, X0, Y0, s->fg);
    ++n;
    // The test follows the plot, so both end points are drawn and a segment of zero length gives
    // one pixel.
    if (X0 == X1 && Y0 == Y1) break;
    const int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      X0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      Y0 += sy;
    }
  }
}

} // namespace

extern "C" {

int32_t GetDrawType(uint32_t pixelType, uint32_t width, uint32_t height, uint32_t bytesPerLine, void* buffer,
                    KVDrawSurface** surface)
{
  if (!surface) return -1;
  *surface = nullptr;
  if (!knownType(pixelType) || width == 0 || height == 0 || width > 65536 || height > 65536) return -1;
  KVDrawSurface* s = new (std::nothrow) KVDrawSurface{};
  if (!s) return -1;
  s->pixelType = pixelType;
  s->fourcc = fourccOf(pixelType);
  s->formatWidth = width;
  s->formatHeight = height;
  s->fg = KVDRAW_COLOR{1.f, 1.f, 1.f, 1.f};
  s->bg = KVDRAW_COLOR{0.f, 0.f, 0.f, 1.f};
  s->font = 1;
  s->matrix = 1;
  // The row length is checked only when a buffer is given. On failure the surface has not been
  // handed out yet, so it is deleted directly and *surface stays null.
  if (buffer && kvdrawAttachBuffer(s, buffer, height, width, bytesPerLine) != 0) {
    delete s;
    return -1;
  }
  *surface = s;
  return 0;
}

void AddRefDraw(KVDrawSurface* surface)
{
  if (surface) surface->refs.fetch_add(1);
}

int32_t kvdrawAttachBuffer(KVDrawSurface* s, void* buffer, uint32_t height, uint32_t width, uint32_t bytesPerLine)
{
  if (!s) return -1;
  if (!buffer) {
    s->pic = KVDRAW_PICTURE{};
    s->raw = nullptr;
    s->rawBytes = 0;
    return 0;
  }
  const uint32_t type = s->pixelType ? s->pixelType : 1;
  if (fourccOf(type) != 0xFFFFFFFFu) {
    // A row too short is refused before anything is stored, so the earlier picture stays attached.
    // The same holds for the raw types below.
    if (bytesPerLine < kvdrawMinPitch(s->fourcc, width)) return -1;
    return kvdrawBind(s, buffer, size_t(bytesPerLine) * height, width, height, bytesPerLine);
  }
  if (bytesPerLine < rawBytesPerPixel(type) * width) return -1;
  // Raw types leave pic empty, which is how the drawing calls skip them and the reads find their
  // way to raw.
  s->raw = static_cast<uint8_t*>(buffer);
  s->rawBytes = size_t(bytesPerLine) * height;
  s->rawWidth = width;
  s->rawHeight = height;
  s->rawPitch = bytesPerLine;
  return 0;
}

uint32_t kvdrawPixelType(const KVDrawSurface* s) { return s ? (s->pixelType ? s->pixelType : 1) : 0; }
uint32_t kvdrawBytesPerLine(const KVDrawSurface* s)
{
  if (!s) return 0;
  return s->pic.data ? s->pic.bytesPerLine : s->rawPitch;
}
void* kvdrawPixels(const KVDrawSurface* s)
{
  if (!s) return nullptr;
  return s->pic.data ? static_cast<void*>(s->pic.data) : static_cast<void*>(s->raw);
}
void kvdrawSetMatrix(KVDrawSurface* s, uint32_t code)
{
  if (s) s->matrix = code;
}
uint32_t kvdrawGetMatrix(const KVDrawSurface* s) { return s ? s->matrix : 0; }

int32_t kvdrawGetPixelRGB(const KVDrawSurface* s, int32_t x, int32_t y, float* r, float* g, float* b, float* a)
{
  if (!s) return -1;
  float rr = 0, gg = 0, bb = 0, aa = 1;
  if (s->pic.data) {
    if (!inside(s, x, y, s->pic.width, s->pic.height)) return -1;
    double Y, U, V, sc;
    if (readYcc(s, uint32_t(x), uint32_t(y), &Y, &U, &V, &sc)) {
      const Matrix m = matrixOf(s->matrix);
      // k scales the 8-bit code levels to the sample depth: it is 1 for 8 bits and 4 for 10 bits,
      // where white at 940 gives (940 - 64) / 876 = 1.
      const double maxc = sc - 1, k = sc / 256;
      double yy, u, v;
      if (m.full) {
        yy = Y / maxc;
        u = (U - sc / 2) / maxc;
        v = (V - sc / 2) / maxc;
      } else {
        yy = (Y - 16 * k) / (219 * k);
        u = (U - 128 * k) / (224 * k);
        v = (V - 128 * k) / (224 * k);
      }
      const double kg = 1 - m.kr - m.kb;
      rr = float(std::min(1.0, std::max(0.0, yy + 2 * (1 - m.kr) * v)));
      bb = float(std::min(1.0, std::max(0.0, yy + 2 * (1 - m.kb) * u)));
      // Green is what remains when the red and blue shares are taken out of luma, divided by its
      // own weight kg. Clamping to 0..1 covers codes outside the nominal range.
      gg = float(std::min(1.0, std::max(0.0, yy - (2 * (1 - m.kb) * m.kb * u + 2 * (1 - m.kr) * m.kr * v) / kg)));
    } else {
      KVDRAW_COLOR c;
      kvdraw::getPixel(s->pic, uint32_t(x), uint32_t(y), &c);
      rr = c.r;
      gg = c.g;
      bb = c.b;
      aa = c.a;
    }
  } else if (s->raw) {
    if (!inside(s, x, y, s->rawWidth, s->rawHeight)) return -1;
    const uint8_t* p = s->raw + size_t(y) * s->rawPitch + size_t(x) * rawBytesPerPixel(s->pixelType);
    switch (s->pixelType) {
    case 20: {
      // The word is built byte by byte because it is big-endian in memory: red is in bits 31 to
      // 22, green in 21 to 12, blue in 11 to 2.
      const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      rr = float((w >> 22) / 1023.0);
      gg = float(((w >> 12) & 1023) / 1023.0);
      bb = float(((w >> 2) & 1023) / 1023.0);
      break;
    }
    case 31: case 32: case 35: case 36: case 37: case 38: {
      uint16_t c[4] = {0, 0, 0, 65535};
      // Three-sample pixels copy only 6 bytes, as 8 would run past the last pixel of the buffer;
      // their alpha stays 1. memcpy also avoids any need for alignment.
      memcpy(c, p, rawBytesPerPixel(s->pixelType) >= 8 ? 8 : 6);
      rr = c[0] / 65535.f;
      gg = c[1] / 65535.f;
      bb = c[2] / 65535.f;
      if (rawBytesPerPixel(s->pixelType) >= 8) aa = c[3] / 65535.f;
      break;
    }
    default: return -1;
    }
  } else {
    return -1;
  }
  if (r) *r = rr;
  if (g) *g = gg;
  if (b) *b = bb;
  if (a) *a = aa;
  return 0;
}

int32_t kvdrawGetPixelYUV(const KVDrawSurface* s, int32_t x, int32_t y, float* luma, float* cb, float* cr, float* a)
{
  if (!s) return -1;
  double Y, U, V, sc;
  // Stored YCbCr samples are returned without the matrix. A point outside the picture fails this
  // test too and is then refused by kvdrawGetPixelRGB.
  if (s->pic.data && inside(s, x, y, s->pic.width, s->pic.height) && readYcc(s, uint32_t(x), uint32_t(y), &Y, &U, &V, &sc)) {
    if (luma) *luma = float(Y / sc);
    if (cb) *cb = float(U / sc);
    if (cr) *cr = float(V / sc);
    if (a) *a = 1;
    return 0;
  }
  float r, g, b, aa;
  if (kvdrawGetPixelRGB(s, x, y, &r, &g, &b, &aa) != 0) return -1;
  const Matrix m = matrixOf(s->matrix);
  const double yy = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
  if (luma) *luma = float(yy);
  // The divisor brings the blue difference to -0.5..0.5, and 0.5 is added as neutral: white has b
  // = yy = 1 and gives 0.5.
  if (cb) *cb = float(0.5 + (b - yy) / (2 * (1 - m.kb)));
  if (cr) *cr = float(0.5 + (r - yy) / (2 * (1 - m.kr)));
  if (a) *a = aa;
  return 0;
}

float kvdrawGetPixelLuma(const KVDrawSurface* s, int32_t x, int32_t y)
{
  // A failed read leaves this 0, so the caller cannot tell it from black.
  float l = 0;
  kvdrawGetPixelYUV(s, x, y, &l, nullptr, nullptr, nullptr);
  return l;
}

void kvdrawSetColor(KVDrawSurface* s, float r, float g, float b, float a, int32_t pen)
{
  if (!s) return;
  (pen ? s->fg : s->bg) = KVDRAW_COLOR{r, g, b, a};
}

void kvdrawGetColor(const KVDrawSurface* s, float* r, float* g, float* b, float* a, int32_t pen)
{
  if (!s) return;
  const KVDRAW_COLOR& c = pen ? s->fg : s->bg;
  if (r) *r = c.r;
  if (g) *g = c.g;
  if (b) *b = c.b;
  if (a) *a = c.a;
}

void kvdrawMoveTo(KVDrawSurface* s, int32_t x, int32_t y)
{
  if (!s) return;
  s->penX = x;
  s->penY = y;
}

void kvdrawLineTo(KVDrawSurface* s, int32_t x, int32_t y)
{
  if (!s) return;
  line(s, s->penX, s->penY, x, y, 0, 0);
  // The pen moves to the target even when the line was clipped away, so a path that leaves the
  // picture continues correctly on its way back.
  s->penX = x;
  s->penY = y;
}

void kvdrawDrawLine(KVDrawSurface* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) { line(s, x0, y0, x1, y1, 0, 0); }

void kvdrawDrawVLine(KVDrawSurface* s, int32_t x, int32_t y0, int32_t y1) { line(s, x, y0, x, y1, 0, 0); }

void kvdrawDrawDashedLine(KVDrawSurface* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dash, int32_t gap)
{
  line(s, x0, y0, x1, y1, dash, gap);
}

void kvdrawDrawPolygon(KVDrawSurface* s, const int32_t* xy, int32_t count)
{
  if (!s || !xy || count < 2) return;
  for (int32_t i = 0; i < count; ++i) {
    // The modulo closes the figure: with 3 points the last segment runs from point 2 to point 0.
    // xy must hold 2 * count numbers.
    const int32_t j = (i + 1) % count;
    line(s, xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], 0, 0);
  }
}

void kvdrawFrameRect(KVDrawSurface* s, int32_t l, int32_t t, int32_t r, int32_t b)
{
  // All four edges are inclusive: column r and row b are drawn as well.
  line(s, l, t, r, t, 0, 0);
  line(s, r, t, r, b, 0, 0);
  line(s, r, b, l, b, 0, 0);
  line(s, l, b, l, t, 0, 0);
}

void kvdrawPlotPoint(KVDrawSurface* s, int32_t x, int32_t y)
{
  if (s) plot(s, x, y, s->fg);
}

void kvdrawPutPixel(KVDrawSurface* s, int32_t x, int32_t y, float c1, float c2, float c3, float a)
{
  if (s) plot(s, x, y, KVDRAW_COLOR{c1, c2, c3, a});
}

void kvdrawClear(KVDrawSurface* s)
{
  if (drawable(s)) kvdrawErase(s);
}

uint32_t kvdrawSignalChange(KVDrawSurface* s)
{
  if (!s) return 0;
  uint32_t n;
  {
    // Counting under the lock keeps a viewer from missing a change between its test of the count
    // and its sleep.
    std::lock_guard<std::mutex> g(s->changeLock);
    n = ++s->changes;
  }
  s->changed.notify_all();
  return n;
}

uint32_t kvdrawWaitChange(KVDrawSurface* s, uint32_t seen, uint32_t timeoutMs)
{
  if (!s) return 0;
  std::unique_lock<std::mutex> l(s->changeLock);
  // The test is for a different count, not a larger one, so it survives wrap-around, and it sorts
  // out spurious wake-ups. On time-out the answer equals seen; otherwise the viewer passes the
  // answer as its next seen.
  s->changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return s->changes != seen; });
  return s->changes;
}

} // extern "C"
