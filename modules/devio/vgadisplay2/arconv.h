// Aspect-ratio converter of the display board: fits a source picture into a
// destination picture of another size, centred at 1:1 (cropped, or with black
// borders) or stretched to fill; and the scope guard the boards hold their
// critical sections with.
#pragma once

#include <stdint.h>

#include "kvos.h"

struct SwsContext;

// Rectangle in pixels.
struct ArRect {
  int32_t x, y, width, height;
};

// Width and height in pixels.
struct ArSize {
  int32_t width, height;
};

class CArConv {
 public:
  CArConv();
  virtual ~CArConv();
  CArConv(const CArConv&) = delete;
  CArConv& operator=(const CArConv&) = delete;

  // Recomputes rectangles, borders, steps and factors from the sizes and the
  // mode. Returns 0.
  int32_t Update();

  // Draws one source picture (srcStep bytes a row, m_srcHeight rows) into the
  // destination (dstStep bytes a row, m_dstHeight rows): borders blanked
  // (black: 0 for BGRA, 0x80 0x04 0x80 0x04... U Y V Y = 0x04800480 for 4:2:2),
  // the source rectangle copied or resized into the destination rectangle.
  // Returns 0; -1 without drawing when a pointer is null, a step is too short
  // for its width or a rectangle lies outside its picture.
  int32_t Convert(const void* src, int32_t srcStep, void* dst, int32_t dstStep);

  // Owner-set: format, mode, sizes and aspects (then Update). Modes 2 to 6
  // keep m_srcRect, m_dstRect and the borders as the owner set them.
  uint32_t m_format = 0;        // 0 = 32-bit BGRA; other (0x32767579 'yuv2') = 8-bit 4:2:2
  int32_t m_mode = 0;           // 0 centre 1:1, 1 stretch, 2..6 owner rectangles, other = 0
  int32_t m_srcWidth = 720;
  int32_t m_srcHeight = 486;
  double m_srcAspect = 1.33;
  int32_t m_dstWidth = 1920;
  int32_t m_dstHeight = 1080;
  double m_dstAspect = 1.78;
  ArRect m_srcRect = {0, 0, 0, 0};
  ArRect m_dstRect = {0, 0, 0, 0};
  int32_t m_sideBorder = 0;     // pixels left and right
  int32_t m_topBorder = 0;      // lines above (the bottom border is what is left below)
  int32_t m_resize = 0;         // 1 when the two rectangle sizes differ
  int32_t m_bytesPerPixel = 4;  // 4 or 2, set with m_format
  ArSize m_srcSize = {0, 0};
  int32_t m_srcStep = 0;
  ArRect m_srcRoi = {0, 0, 0, 0};
  int32_t m_dstStep = 0;
  ArSize m_dstRoiSize = {0, 0};
  double m_xFactor = 1.0;
  double m_yFactor = 1.0;
  int32_t m_interpolation = 4;  // 4:2:2 resize: 4 = cubic (any other value: bilinear)

 private:
  // Cached scaler for the current rectangle sizes and format.
  SwsContext* m_sws = nullptr;
  int32_t m_swsKey[6] = {0, 0, 0, 0, 0, 0};
};

// Holds a critical section for the length of a block; leaves it once however
// the block ends.
class ScopedCsLock {
 public:
  explicit ScopedCsLock(KV_CRITICAL_SECTION* cs) : m_cs(cs), m_held(0)
  {
    if (m_cs) {
      kvOSEnterCriticalSection(m_cs);
      m_held = 1;
    }
  }
  ~ScopedCsLock() { Unlock(); }
  ScopedCsLock(const ScopedCsLock&) = delete;
  ScopedCsLock& operator=(const ScopedCsLock&) = delete;

  // Leaves the section when held; afterwards the guard holds nothing.
  void Unlock()
  {
    if (m_held == 1 && m_cs) kvOSLeaveCriticalSection(m_cs);
    m_held = 0;
    m_cs = nullptr;
  }

 private:
  KV_CRITICAL_SECTION* m_cs;
  uint8_t m_held;
};
