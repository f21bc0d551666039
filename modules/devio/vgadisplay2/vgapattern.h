// Broadcast test patterns of the display board, painted when it is asked for
// a recorded frame and has nothing to record: SMPTE colour bars for standard
// definition, RP 219 style bars for high definition and two UHD layouts with
// ramps, wedges, multiburst and sweeps. Levels are 10-bit Y'CbCr codes (black
// 64, white 940, neutral colour difference 512); the surface converts them to
// its pixel format.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Pattern rectangle (left, top, right, bottom): right and bottom excluded.
struct PatRect {
  int32_t left, top, right, bottom;
};

// Colorimetry choices of the patterns.
enum : int32_t { PAT_BT601 = 0, PAT_BT709 = 1, PAT_BT2020 = 2 };
// White level of the SD bars.
enum : int32_t { PAT_WHITE75 = 0, PAT_WHITE100 = 1 };

// The five drawing operations the patterns use. Everything is clipped to the
// surface; a run or rectangle outside it draws nothing.
class CPatternSurface {
 public:
  virtual ~CPatternSurface() = default;
  // Current colour: y, cb, cr on a scale of fullScale (1023 or 1024); flag
  // as the callers pass it (1).
  virtual void SetColor(int32_t y, int32_t cb, int32_t cr, int32_t fullScale, int32_t flag) = 0;
  // Fills [left, right) x [top, bottom).
  virtual void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  // Row y from x0 to x1, both included.
  virtual void HRun(int32_t x0, int32_t y, int32_t x1) = 0;
  // Column x from y0 to y1, both included.
  virtual void VRun(int32_t x, int32_t y0, int32_t y1) = 0;
  // count pixels from (x, y) to the right.
  virtual void SetPixel(int32_t x, int32_t y, int32_t count) = 0;
};

// A surface over one picture in memory, top row first: BGRA (fourcc 0 or
// 'BGRA' 0x41524742), 8-bit 4:2:2 UYVY (0x59565955) or yuv2 (0x32767579),
// 10-bit v210 (0x76323130). In 4:2:2 pictures a pixel's colour difference is
// that of its pair (UYVY) or of its sample site (v210), so a single pixel also
// sets its neighbour's chroma. Levels are clamped to the legal code range of
// the format (v210 4..1019, 8-bit 1..254). BGRA pixels get the colour through
// the legal-range matrix of `matrix` (PAT_BT601 / 709 / 2020), alpha 255.
class CFramePatternSurface final : public CPatternSurface {
 public:
  CFramePatternSurface() = default;
  // Binds the picture; false (and nothing bound) for a null pointer, an
  // unknown format, a size out of 1..32768, or rows or bytes too few.
  bool Bind(uint32_t fourcc, void* data, size_t bytes, int32_t width, int32_t height, uint32_t bytesPerLine,
            int32_t matrix);
  bool Bound() const { return m_data != nullptr; }
  void SetMatrix(int32_t matrix);

  void SetColor(int32_t y, int32_t cb, int32_t cr, int32_t fullScale, int32_t flag) override;
  void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void HRun(int32_t x0, int32_t y, int32_t x1) override;
  void VRun(int32_t x, int32_t y0, int32_t y1) override;
  void SetPixel(int32_t x, int32_t y, int32_t count) override;

 private:
  void Span(int32_t y, int32_t x0, int32_t x1); // [x0, x1) on row y, clipped
  uint8_t* m_data = nullptr;
  uint32_t m_fourcc = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  uint32_t m_pitch = 0;
  int32_t m_matrix = PAT_BT709;
  // Current colour: 10-bit codes and the BGRA pixel.
  uint16_t m_y = 64, m_cb = 512, m_cr = 512;
  uint8_t m_bgra[4] = {0, 0, 0, 255};
};

// Picks and paints the pattern for a raster of width x height: below 720
// lines SD bars (BT.601, 75%), 720 to 2159 HD bars (type 0), 2160 and up a
// UHD layout: BT.2020 when formatB is 16, 32, 64, 128, 0x40000010 or
// 0x40000020 (else BT.709), the half-level layout when formatA is 1 or 0x4000.
// formatA and formatB are the start and value fields of the board's item
// 64016. Returns 0.
int32_t DrawTestPattern(CPatternSurface* s, int32_t width, int32_t height, uint32_t formatA, uint32_t formatB);

// Convenience for the board: binds a picture (as CFramePatternSurface::Bind,
// BGRA with the matrix the pattern's colorimetry names) and paints the
// pattern over (0, 0, width, height). 0, or -1 when the picture cannot be
// drawn into.
int32_t VgaPaintTestPattern(uint32_t fourcc, void* data, size_t bytes, int32_t width, int32_t height,
                            uint32_t bytesPerLine, uint32_t formatA, uint32_t formatB);

// The patterns and their building blocks; all return 0.
int32_t DrawSmpteBarsSD(CPatternSurface* s, const PatRect& r, int32_t colorimetry, int32_t white);
int32_t DrawSdBars(CPatternSurface* s, const PatRect& r, int32_t colorimetry, int32_t white);
int32_t DrawSdCastellations(CPatternSurface* s, const PatRect& r, int32_t colorimetry, int32_t white);
// type 0: 75% white box in the second row; 1: 100% white; 2: +I.
int32_t DrawSmpteBarsHD(CPatternSurface* s, const PatRect& r, int32_t type);
int32_t DrawUhdPatternHalf(CPatternSurface* s, const PatRect& r, int32_t colorimetry);
int32_t DrawUhdPattern(CPatternSurface* s, const PatRect& r, int32_t colorimetry);
int32_t DrawDitheredRamp(CPatternSurface* s, int32_t top, int32_t left, int32_t rows, int32_t width, bool reversed);
int32_t DrawMultiburst(CPatternSurface* s, const PatRect& r, bool half);
int32_t DrawSineRun(CPatternSurface* s, const PatRect& r, double radiansPerPixel, bool half);
int32_t FillBurstGrey(CPatternSurface* s, const PatRect& r, bool half);
int32_t DrawGreySteps6(CPatternSurface* s, const PatRect& r, bool descending, bool half);
int32_t DrawSweep(CPatternSurface* s, const PatRect& r, bool half);
