// The vector scope on the application's shared canvas: each chroma pair of
// a frame becomes a point of the slot's rectangle, placed as the scope
// renderer places it over the vector graticule of that size (Cb along x,
// Cr up, the circle's radius at the standard's full chroma magnitude), and
// the points of one place add up to a brighter green.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include "wavevector.h"

bool CWaveVector::OverlayWanted(int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS || m_slots[slot].width <= 0 || m_slots[slot].height <= 0) return false;
  std::lock_guard<std::mutex> g(m_engineLock);
  return m_overlay != nullptr;
}

KVDrawSurface* CWaveVector::TakeOverlay(int32_t slot, uint32_t stamp)
{
  std::lock_guard<std::mutex> g(m_engineLock);
  KVDrawSurface* canvas = m_overlay;
  if (!canvas) return nullptr;
  // A frame taken again (no renderer target yet) is plotted once.
  if (stamp != 0 && m_overlayStamp[slot].exchange(stamp) == stamp) return nullptr;
  AddRefDraw(canvas);
  return canvas;
}

void CWaveVector::PaintChromaOnOverlay(int32_t slot, const uint8_t* planes, uint32_t w, uint32_t h, bool eightBit,
                                       uint32_t stamp)
{
  if (!planes || slot < 0 || slot >= WV_SLOTS || w < 2 || h == 0) return;
  const ScopeSlot& s = m_slots[slot];
  const int32_t rx = s.x, ry = s.y, rw = s.width, rh = s.height;
  if (rw <= 0 || rh <= 0) return;
  KVDrawSurface* canvas = TakeOverlay(slot, stamp);
  if (!canvas) return;
  const bool b709 = VectorMatrixClass() == WV_BT709;
  const double factor = b709 ? 0.98 : 0.9;
  const int32_t m = std::min(rw / 2 * 2, rh / 2 * 2);
  const int32_t D = int32_t(floor(m * factor));
  const int32_t lm = (rw - D) / 2, tm = (rh - D) / 2, hd = D / 2;
  const double cx = lm + hd, cy = tm + hd;
  const double r = b709 ? hd - D / 20 : hd;
  const double g = r / (b709 ? 0.559 : 0.570);
  std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[size_t(rw) * size_t(rh)]);
  if (!counts) {
    ReleaseDraw(canvas);
    return;
  }
  memset(counts.get(), 0, sizeof(uint32_t) * size_t(rw) * size_t(rh));
  const size_t wh = size_t(w) * h, half = w / 2;
  uint32_t L, T, R, B;
  AnalysedRows(w, h, &L, &T, &R, &B);
  uint32_t most = 0;
  for (size_t j = T; j < B; ++j)
    for (size_t n = L / 2; n < (R + 1) / 2 && n < half; ++n) {
      const size_t i = j * half + n;
      double cb8, cr8;
      if (eightBit) {
        cb8 = planes[wh + i];
        cr8 = planes[wh + wh / 2 + i];
      } else {
        uint16_t a, b;
        memcpy(&a, planes + 2 * wh + 2 * i, 2);
        memcpy(&b, planes + 3 * wh + 2 * i, 2);
        cb8 = a / 256.0;
        cr8 = b / 256.0;
      }
      const double cb = (cb8 - 128.0) / 224.0, cr = (cr8 - 128.0) / 224.0;
      const int32_t x = int32_t(floor(cx + cb * g)), y = int32_t(floor(cy - cr * g));
      if (x < 0 || y < 0 || x >= rw || y >= rh) continue;
      uint32_t& c = counts[size_t(y) * size_t(rw) + size_t(x)];
      most = std::max(most, ++c);
    }
  if (kvdrawLock(canvas, -1) == 0) {
    const int32_t cw = int32_t(kvdrawWidth(canvas)), ch = int32_t(kvdrawHeight(canvas));
    uint8_t* px = static_cast<uint8_t*>(kvdrawPixels(canvas));
    const uint32_t pitch = kvdrawBytesPerLine(canvas);
    if (px && kvdrawPixelType(canvas) == 1) {
      // Brightness grows with the logarithm of the count: a lone point
      // still shows, the largest count is full green.
      const double top = log1p(double(std::max<uint32_t>(most, 1)));
      for (int32_t y = std::max(0, ry); y < ry + rh && y < ch; ++y)
        for (int32_t x = std::max(0, rx); x < rx + rw && x < cw; ++x) {
          const uint32_t c = counts[size_t(y - ry) * size_t(rw) + size_t(x - rx)];
          uint8_t* p = px + size_t(y) * pitch + 4 * size_t(x);
          const double v = c ? 0.25 + 0.75 * log1p(double(c)) / top : 0.0;
          p[0] = uint8_t(v * 150.0);
          p[1] = uint8_t(v * 255.0);
          p[2] = uint8_t(v * 150.0);
          p[3] = 255;
        }
    }
    kvdrawUnlock(canvas);
    kvdrawSignalChange(canvas);
  }
  ReleaseDraw(canvas);
}
