// Y'CbCr-level drawing surface over one BGRA, UYVY/yuv2 or v210 picture.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "vgapattern.h"

namespace {

// Draws solid-colour spans into a caller's picture buffer, in whichever of three pixel layouts the
// buffer uses. Bind checks the geometry and must succeed before anything is drawn. SetColor keeps
// one current colour both as 10-bit Y'CbCr codes and as ready BGRA bytes, the latter depending on
// the matrix. The rectangle, run and pixel calls all end in Span, which clips, picks the layout
// and writes one row.
constexpr uint32_t kFmtBgra = 0u;
constexpr uint32_t kFmtBgraCode = 0x41524742u;
constexpr uint32_t kFmtUyvy = 0x59565955u;
constexpr uint32_t kFmtYuv2 = 0x32767579u;
constexpr uint32_t kFmtV210 = 0x76323130u;
constexpr int32_t kMaxDim = 32768;

enum class Kind { None, Bgra, Uyvy, V210 };

Kind kindOf(uint32_t fourcc)
{
  switch (fourcc) {
  case kFmtBgra:
  case kFmtBgraCode: return Kind::Bgra;
  case kFmtUyvy:
  case kFmtYuv2: return Kind::Uyvy;
  case kFmtV210: return Kind::V210;
  default: return Kind::None;
  }
}

// Partial groups round up to whole ones, since Span writes whole chroma pairs and v210 words: 7
// pixels need 2 v210 groups, (7 + 5) / 6 = 2, so 32 bytes.
uint64_t minRowBytes(Kind k, int32_t width)
{
  switch (k) {
  case Kind::Bgra: return uint64_t(width) * 4;
  case Kind::Uyvy: return uint64_t((width + 1) / 2) * 4;
  case Kind::V210: return uint64_t((width + 5) / 6) * 16;
  default: return 0;
  }
}

// Sample positions in a 16-byte v210 group of six pixels: word index and bit
// shift of Y0..Y5 and of the three Cb and Cr samples.
constexpr uint8_t kYWord[6] = {0, 1, 1, 2, 3, 3};
constexpr uint8_t kYShift[6] = {10, 0, 20, 10, 0, 20};
constexpr uint8_t kUWord[3] = {0, 1, 2};
constexpr uint8_t kUShift[3] = {0, 10, 20};
constexpr uint8_t kVWord[3] = {0, 2, 3};
constexpr uint8_t kVShift[3] = {20, 0, 10};

inline uint32_t loadLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline void storeLe32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
// Replaces one 10-bit field and keeps the word's other bits. The value is not masked, so it must
// not exceed 0x3FF or it spills into the neighbouring sample.
inline void putSample(uint8_t* group, int word, int shift, uint32_t value)
{
  uint8_t* p = group + 4 * word;
  storeLe32(p, (loadLe32(p) & ~(0x3FFu << shift)) | (value << shift));
}

} // namespace

bool CFramePatternSurface::Bind(uint32_t fourcc, void* data, size_t bytes, int32_t width, int32_t height,
                                uint32_t bytesPerLine, int32_t matrix)
{
  // Cleared first, so after a refused Bind Span draws nothing instead of writing to the former
  // picture.
  m_data = nullptr;
  const Kind k = kindOf(fourcc);
  if (!data || k == Kind::None || width < 1 || height < 1 || width > kMaxDim || height > kMaxDim) return false;
  const uint64_t row = minRowBytes(k, width);
  // The last row needs only its pixels, not the padding up to the full pitch.
  if (bytesPerLine < row || uint64_t(bytesPerLine) * uint64_t(height - 1) + row > bytes) return false;
  m_data = static_cast<uint8_t*>(data);
  m_fourcc = fourcc;
  m_width = width;
  m_height = height;
  m_pitch = bytesPerLine;
  SetMatrix(matrix);
  return true;
}

void CFramePatternSurface::SetMatrix(int32_t matrix)
{
  m_matrix = (matrix == PAT_BT601 || matrix == PAT_BT2020) ? matrix : PAT_BT709;
  // The stored codes are already 10-bit, so a full scale of 1023 leaves them unchanged and only
  // the BGRA bytes are recomputed.
  SetColor(m_y, m_cb, m_cr, 1023, 1);
}

void CFramePatternSurface::SetColor(int32_t y, int32_t cb, int32_t cr, int32_t fullScale, int32_t /*flag*/)
{
  if (fullScale <= 0) fullScale = 1023;
  // Levels on another full scale are brought to 10-bit codes.
  auto code = [fullScale](int32_t v) {
    // Rounds to nearest in 64 bits: 235 on a scale of 255 gives (240405 + 127) / 255 = 943.
    const int64_t c = (int64_t(v) * 1023 + fullScale / 2) / fullScale;
    return uint16_t(std::min<int64_t>(1023, std::max<int64_t>(0, c)));
  };
  m_y = code(y);
  m_cb = code(cb);
  m_cr = code(cr);
  double kr = 0.2126, kb = 0.0722;
  if (m_matrix == PAT_BT601) {
    kr = 0.299;
    kb = 0.114;
  } else if (m_matrix == PAT_BT2020) {
    kr = 0.2627;
    kb = 0.0593;
  }
  // Narrow-range levels: Y' 64 to 940 maps to 0 to 1, and chroma is centred on 512. Codes 940,
  // 512, 512 give 1, 0, 0, hence white.
  const double yn = (m_y - 64) / 876.0, pb = (m_cb - 512) / 896.0, pr = (m_cr - 512) / 896.0;
  const double r = yn + 2 * (1 - kr) * pr;
  const double b = yn + 2 * (1 - kb) * pb;
  // Green is what remains of luma once the weighted red and blue are taken out.
  const double g = (yn - kr * r - kb * b) / (1 - kr - kb);
  auto to8 = [](double v) { return uint8_t(lround(std::min(1.0, std::max(0.0, v)) * 255.0)); };
  m_bgra[0] = to8(b);
  m_bgra[1] = to8(g);
  m_bgra[2] = to8(r);
  m_bgra[3] = 255;
}

// Covers x0 up to but not including x1; parts outside the picture are clipped.
void CFramePatternSurface::Span(int32_t y, int32_t x0, int32_t x1)
{
  if (!m_data || y < 0 || y >= m_height) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, m_width);
  if (x0 >= x1) return;
  uint8_t* row = m_data + size_t(y) * m_pitch;
  switch (kindOf(m_fourcc)) {
  case Kind::Bgra:
    for (int32_t x = x0; x < x1; ++x) memcpy(row + size_t(x) * 4, m_bgra, 4);
    break;
  case Kind::Uyvy: {
    // 8-bit codes keep clear of the reserved 0 and 255.
    auto to8 = [](uint16_t v) { return uint8_t(std::min(254, std::max(1, (v + 2) >> 2))); };
    const uint8_t yy = to8(m_y), u = to8(m_cb), v = to8(m_cr);
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t* pair = row + size_t(x >> 1) * 4;
      // Both pixels of a pair share this chroma, so a span starting or ending inside a pair also
      // tints the neighbour outside it, whose luma stays.
      pair[0] = u;
      pair[2] = v;
      pair[1 + 2 * (x & 1)] = yy;
    }
    break;
  }
  case Kind::V210: {
    // 10-bit codes keep clear of the reserved 0-3 and 1020-1023.
    auto lim = [](uint16_t v) { return uint32_t(std::min<int>(1019, std::max<int>(4, v))); };
    const uint32_t yy = lim(m_y), u = lim(m_cb), v = lim(m_cr);
    int32_t x = x0;
    // Whole groups at once, ragged ends sample by sample.
    uint8_t full[16];
    for (int w = 0; w < 4; ++w) storeLe32(full + 4 * w, 0);
    for (int i = 0; i < 6; ++i) putSample(full, kYWord[i], kYShift[i], yy);
    for (int i = 0; i < 3; ++i) {
      putSample(full, kUWord[i], kUShift[i], u);
      putSample(full, kVWord[i], kVShift[i], v);
    }
    while (x < x1) {
      uint8_t* g = row + size_t(x / 6) * 16;
      const int i = x % 6;
      // Only a group lying wholly inside the span may be overwritten at once.
      if (i == 0 && x + 6 <= x1) {
        // Keep bits 30-31 of each word as they were.
        for (int w = 0; w < 4; ++w) storeLe32(g + 4 * w, (loadLe32(g + 4 * w) & 0xC0000000u) | loadLe32(full + 4 * w));
        x += 6;
        continue;
      }
      putSample(g, kYWord[i], kYShift[i], yy);
      // Chroma is shared by two pixels: x = 9 is pixel 3 of group 1 and uses chroma sample 1.
      putSample(g, kUWord[i / 2], kUShift[i / 2], u);
      putSample(g, kVWord[i / 2], kVShift[i / 2], v);
      ++x;
    }
    break;
  }
  default: break;
  }
}

void CFramePatternSurface::FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
  // Clamping here saves looping over rows that Span would reject.
  top = std::max(top, 0);
  bottom = std::min(bottom, m_height);
  for (int32_t y = top; y < bottom; ++y) Span(y, left, right);
}

void CFramePatternSurface::HRun(int32_t x0, int32_t y, int32_t x1)
{
  // x1 is inclusive, so the largest integer is refused because x1 + 1 would overflow.
  if (x1 < x0 || x1 == INT32_MAX) return;
  Span(y, x0, x1 + 1);
}

void CFramePatternSurface::VRun(int32_t x, int32_t y0, int32_t y1)
{
  if (x == INT32_MAX || y1 == INT32_MAX) return;
  FillRect(x, y0, x + 1, y1 + 1);
}

void CFramePatternSurface::SetPixel(int32_t x, int32_t y, int32_t count)
{
  // Tested by subtraction, as x + count itself could overflow.
  if (count <= 0 || x > INT32_MAX - count) return;
  Span(y, x, x + count);
}
