// Shared pieces of the renderer tests: a board stand-in and picture helpers.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "vdraw.h"

namespace drawtest {
namespace {

inline uint32_t Fcc(const char* s)
{
  uint32_t v;
  memcpy(&v, s, 4);
  return v;
}

inline XJQVIDEO Format(uint32_t fourcc, int32_t w, int32_t h, uint16_t bits, uint32_t bytesPerLine,
                       uint32_t rate = 25, uint32_t scale = 1)
{
  XJQVIDEO v;
  memset(&v, 0, sizeof(v));
  v.bmi.size = 40;
  v.bmi.width = w;
  v.bmi.height = h;
  v.bmi.planes = 1;
  v.bmi.bitCount = bits;
  v.bmi.compression = fourcc;
  v.bytesPerLine = bytesPerLine;
  v.rate = rate;
  v.scale = scale;
  return v;
}

// What the renderers read of a board.
class Host : public IVDrawHost {
 public:
  XJQVIDEO source{};
  bool haveSource = false;
  uint32_t modeFlags = 0;
  uint32_t colorSpace = 0;
  uint32_t percent = 500;
  CVGAVideoWindow* window = nullptr;
  DFRAME shown{};
  int grabs = 0;

  uint32_t DrawModeFlags() const override { return modeFlags; }
  const XJQVIDEO* DrawSourceFormat() const override { return haveSource ? &source : nullptr; }
  uint32_t DrawColorSpace() const override { return colorSpace; }
  DFRAME* DrawShownFrame() override { return &shown; }
  uint32_t DrawMaxSizePercent() const override { return percent; }
  CVGAVideoWindow* DrawWindow() const override { return window; }
  void DrawSaveFrameGrab(const DFRAME*, uint32_t) override { ++grabs; }
};

inline DFRAME MakeFrame(std::vector<uint8_t>& data, int32_t number = 0)
{
  DFRAME f;
  memset(&f, 0, sizeof(f));
  f.version = DFRAME_RECORD_SIZE;
  f.flags = DFRAME_F_VALID;
  f.frameNumber = number;
  f.data = data.data();
  f.capacity = (uint32_t)data.size();
  f.length = (uint32_t)data.size();
  return f;
}

// PSNR of the colour channels of two BGRA pictures of the same size.
inline double PsnrBGRA(const uint8_t* a, const uint8_t* b, size_t pixels)
{
  double se = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = (double)a[i * 4 + c] - (double)b[i * 4 + c];
      se += d * d;
    }
  if (se == 0) return 99.0;
  const double mse = se / (pixels * 3.0);
  return 10.0 * log10(255.0 * 255.0 / mse);
}

} // namespace
} // namespace drawtest
