// Test-video code reader: the QR code that test-video sequences carry,
// with the time the frame was generated and the generator's format. Once
// a code is found only its band of rows is searched in later frames.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "pixconv_scope.h"
#include "scopeqr.h"
#include "wavevector.h"

const char kTestVideoPrefix[12] = "lumrix.test";

namespace {

// Fields of the code's text, little-endian; bytes past its end read as 0.
struct CodeText {
  const uint8_t* p;
  size_t n;
  uint32_t at(size_t off, size_t bytes) const
  {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i)
      if (off + i < n) v |= uint32_t(p[off + i]) << (8 * i);
    return v;
  }
};

constexpr size_t kPrefixLength = 11;
// The generator's colour format: byte 30 (the frame rate keeps byte 29).
constexpr size_t kColourByte = 30;

} // namespace

uint64_t CWaveVector::ReadTimeStampCode(const DFRAME* frame)
{
  const uint64_t none = ~uint64_t(0);
  if (!frame || !frame->data) return none;
  uint32_t compression, bits;
  int32_t W, H;
  {
    std::lock_guard<std::mutex> g(m_infoLock);
    W = m_video.bmi.width;
    H = m_video.bmi.height < 0 ? -m_video.bmi.height : m_video.bmi.height;
    compression = m_video.bmi.compression;
    bits = m_video.bmi.bitCount;
  }
  (void)bits;
  if (W <= 0 || H <= 0 || W > 16384 || H > 16384) return none;
  const bool v210 = compression == 0x30313276u || compression == 0x76323130u;
  const size_t pitch = v210 ? size_t((W + 47) / 48) * 128 : size_t(W) * 2;
  // A frame shorter than its format says is not read.
  if (size_t(frame->length) < pitch * size_t(H)) return none;
  TestVideoCode& c = m_code;
  // The band: rows [top, bottom) of the frame; a band that does not run
  // down the frame is forgotten.
  if (c.bandBottom != 0 && (c.bandTop < 0 || c.bandBottom <= c.bandTop || c.bandBottom > H))
    c.bandTop = c.bandBottom = 0;
  const int32_t top = c.bandBottom ? c.bandTop : 0;
  const int32_t rows = c.bandBottom ? c.bandBottom - c.bandTop : H;
  if (!c.decoder) {
    c.decoder = quirc_new();
    if (!c.decoder || quirc_resize(c.decoder, W, H) != 0) return none;
  }
  int qw = 0, qh = 0;
  quirc_begin(c.decoder, &qw, &qh);
  if (qw != W || qh != rows) {
    if (quirc_resize(c.decoder, W, rows) != 0) return none;
  }
  uint8_t* grey = quirc_begin(c.decoder, &qw, &qh);
  if (!grey) return none;
  // Only the band's rows are converted.
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(size_t(W) * size_t(rows) * 4);
  } catch (const std::bad_alloc&) {
    return none;
  }
  const uint8_t* src = frame->data + pitch * size_t(top);
  const int32_t matrix = WvMatrixBySize(uint32_t(W), uint32_t(H));
  const int32_t r = v210 ? cycbcr_012v_to_rgb32(rgb.data(), src, W, rows, W * 4, int32_t(pitch), matrix, 2)
                         : cycbcr_uyvy_to_rgb32(rgb.data(), src, W, rows, W * 4, int32_t(pitch), matrix, 2);
  if (r != 0) return none;
  for (size_t i = 0, n = size_t(W) * size_t(rows); i < n; ++i) {
    const uint8_t* p = &rgb[4 * i];
    grey[i] = uint8_t((59u * p[2] + 150u * p[1] + 29u * p[0]) >> 8);
  }
  quirc_end(c.decoder);
  if (quirc_count(c.decoder) <= 0) {
    c.bandTop = c.bandBottom = 0;
    return none;
  }
  quirc_code code;
  quirc_extract(c.decoder, 0, &code);
  static thread_local quirc_data data;
  if (quirc_decode(c.decoder, &code, &data) != QUIRC_SUCCESS) {
    c.bandTop = c.bandBottom = 0;
    return none;
  }
  const CodeText t{data.payload, size_t(std::max(data.payload_len, 0))};
  if (t.n < kPrefixLength || memcmp(t.p, kTestVideoPrefix, kPrefixLength) != 0) {
    c.valid = 0;
    return none;
  }
  c.seconds = t.at(37, 4);
  c.micros = t.at(41, 4);
  const uint32_t rate = t.at(29, 1);
  c.frameRate = rate == 29 ? 29.97f : rate == 59 ? 59.97f : float(rate);
  snprintf(c.frameSize, sizeof(c.frameSize), "%ux%u", t.at(25, 2), t.at(27, 2));
  const uint32_t cf = t.at(kColourByte, 1);
  const char* colour = (cf & 0x80)           ? "RGB"
                       : (cf & 0x30) == 0x30 ? "YCbCr 4:1:1"
                       : (cf & 0x10)         ? "YCbCr 4:2:2"
                       : (cf & 0x20)         ? "YCbCr 4:2:0"
                                             : "YCbCr 4:4:4";
  snprintf(c.colourFormat, sizeof(c.colourFormat), "%s", colour);
  static const char* const kSources[5] = {"unknown", "local", "ntp", "ptp", "gps"};
  const uint32_t ts = t.at(34, 1);
  if (ts < 5) snprintf(c.timeSource, sizeof(c.timeSource), "%s", kSources[ts]);
  c.valid = 1;
  if (c.bandBottom == 0) {
    // The code's rows, widened by a quarter of its height each side: the
    // finder needs the quiet zone around the code to find it again.
    const int32_t y0 = std::min(code.corners[0].y, code.corners[1].y) + top;
    const int32_t y1 = std::max(code.corners[3].y, code.corners[2].y) + top;
    const int32_t margin = std::max((y1 - y0) / 4, 8);
    if (y1 > y0) {
      c.bandTop = std::max(y0 - margin, 0);
      c.bandBottom = std::min(y1 + margin, H);
    }
  }
  return c.seconds * 1000000u + c.micros;
}
