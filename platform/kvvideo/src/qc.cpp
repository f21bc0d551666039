// Per-frame quality analysis (kvqc.h): one pass over the rows, each row
// unpacked to 16-bit Y, Cb and Cr samples first so both formats share the
// measures.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kvqc.h"

namespace {

struct Range {
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  uint64_t sum = 0, low = 0, high = 0, under = 0, over = 0, n = 0;
  void add(uint32_t v, uint32_t nomLo, uint32_t nomHi, double gamutLo, double gamutHi)
  {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
    low += v < nomLo;
    high += v > nomHi;
    under += v < gamutLo;
    over += v > gamutHi;
    ++n;
  }
  // Over (share), max, high, avg, low, under, min: the record's order.
  void store(double* f, double full) const
  {
    const double k = n ? 1.0 / double(n) : 0.0;
    f[0] = double(over) * k;
    f[1] = n ? hi / full : 0.0;
    f[2] = double(high) * k;
    f[3] = double(sum) * k / full;
    f[4] = double(low) * k;
    f[5] = double(under) * k;
    f[6] = n ? lo / full : 0.0;
  }
};

bool unpackRow(const uint8_t* row, uint32_t width, uint32_t format, uint16_t* y, uint16_t* cb, uint16_t* cr)
{
  if (format == KVQC_FORMAT_UYVY) {
    for (uint32_t x = 0; x + 1 < width; x += 2) {
      const uint8_t* p = row + 2 * x;
      cb[x / 2] = p[0];
      y[x] = p[1];
      cr[x / 2] = p[2];
      y[x + 1] = p[3];
    }
    if (width & 1) {
      const uint8_t* p = row + 2 * (width - 1);
      cb[width / 2] = p[0];
      y[width - 1] = p[1];
      cr[width / 2] = p[2];
    }
    return true;
  }
  if (format == KVQC_FORMAT_V210) {
    // Six pixels in four little-endian words: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
    uint16_t s[12];
    for (uint32_t g = 0; g * 6 < width; ++g) {
      for (int w = 0; w < 4; ++w) {
        uint32_t v;
        memcpy(&v, row + 16 * g + 4 * w, 4);
        s[3 * w] = v & 1023;
        s[3 * w + 1] = (v >> 10) & 1023;
        s[3 * w + 2] = (v >> 20) & 1023;
      }
      static const int kY[6] = {1, 3, 5, 7, 9, 11}, kCb[3] = {0, 4, 8}, kCr[3] = {2, 6, 10};
      for (int i = 0; i < 6 && g * 6 + i < width; ++i) y[g * 6 + i] = s[kY[i]];
      for (int i = 0; i < 3 && g * 3 + i < (width + 1) / 2; ++i) {
        cb[g * 3 + i] = s[kCb[i]];
        cr[g * 3 + i] = s[kCr[i]];
      }
    }
    return true;
  }
  return false;
}

} // namespace

extern "C" int32_t kvqcAnalyzeFrame(KVQCRECORD* r, const uint8_t* pixels, uint32_t width, uint32_t height,
                                    uint32_t pitch, uint32_t format, uint32_t matrix)
{
  if (!r || !pixels || width == 0 || height == 0) return -1;
  uint32_t rowBytes;
  if (format == KVQC_FORMAT_UYVY) rowBytes = 2 * width;
  else if (format == KVQC_FORMAT_V210) rowBytes = (width + 5) / 6 * 16;
  else return -1;
  if (pitch < rowBytes) return -1;
  const uint32_t bits = format == KVQC_FORMAT_V210 ? 10 : 8;
  const double s = double(1u << (bits - 8)), full = double(1u << bits);
  const uint32_t y16 = uint32_t(16 * s), y235 = uint32_t(235 * s), c16 = uint32_t(16 * s), c240 = uint32_t(240 * s);
  // EBU R 103: -1 % to 103 % of the luma range; chroma 1 % beyond its
  // nominal range either way.
  const double yLo = 16 * s - 0.01 * 219 * s, yHi = 16 * s + 1.03 * 219 * s;
  const double cLo = 16 * s - 0.01 * 224 * s, cHi = 240 * s + 0.01 * 224 * s;
  double kr = 0.299, kb = 0.114;
  if (matrix == 709) kr = 0.2126, kb = 0.0722;
  else if (matrix == 2020) kr = 0.2627, kb = 0.0593;
  const double kg = 1.0 - kr - kb;

  const uint32_t cw = (width + 1) / 2;
  std::vector<uint16_t> y(width), cb(cw), cr(cw);
  Range ry, ru, rv;
  double satMin = 1e9, satMax = 0, satSum = 0;
  uint64_t satN = 0, satHigh = 0, satLow = 0, illegal = 0, repeated = 0;
  double rgbMin[3] = {1e9, 1e9, 1e9}, rgbMax[3] = {-1e9, -1e9, -1e9}, rgbSum[3] = {0, 0, 0};
  for (uint32_t j = 0; j < height; ++j) {
    const uint8_t* row = pixels + size_t(j) * pitch;
    if (j > 0 && memcmp(row, row - pitch, rowBytes) == 0) ++repeated;
    unpackRow(row, width, format, y.data(), cb.data(), cr.data());
    for (uint32_t i = 0; i < cw; ++i) {
      ru.add(cb[i], c16, c240, cLo, cHi);
      rv.add(cr[i], c16, c240, cLo, cHi);
      const double sat = hypot(cb[i] - 128 * s, cr[i] - 128 * s) / s;
      satMin = std::min(satMin, sat);
      satMax = std::max(satMax, sat);
      satSum += sat;
      ++satN;
      satHigh += sat > 118.5; // beyond the 100 % colour bars
      satLow += sat < 1.12;   // within 1 % of grey
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = y[x], u = cb[x / 2], w = cr[x / 2];
      ry.add(v, y16, y235, yLo, yHi);
      illegal += v < y16 || v > y235 || u < c16 || u > c240 || w < c16 || w > c240;
      const double l = (v / s - 16) / 219, pb = (u / s - 128) / 224, pr = (w / s - 128) / 224;
      const double R = l + 2 * (1 - kr) * pr, B = l + 2 * (1 - kb) * pb, G = (l - kr * R - kb * B) / kg;
      const double rgb[3] = {R, G, B};
      for (int c = 0; c < 3; ++c) {
        const double level = (16 + 219 * rgb[c]) / 256;
        rgbMin[c] = std::min(rgbMin[c], level);
        rgbMax[c] = std::max(rgbMax[c], level);
        rgbSum[c] += level;
      }
    }
  }
  ry.store(&r->yOver, full);
  ru.store(&r->uOver, full);
  rv.store(&r->vOver, full);
  r->satMin = satN ? satMin : 0;
  r->satMax = satMax;
  r->satAvg = satN ? satSum / double(satN) / 256 : 0;
  r->satHigh = satN ? double(satHigh) / double(satN) : 0;
  r->satLow = satN ? double(satLow) / double(satN) : 0;
  const double px = double(width) * height;
  r->rgbInvalid = 0;
  r->rMax = rgbMax[0], r->rMin = rgbMin[0], r->rAvg = rgbSum[0] / px;
  r->gMax = rgbMax[1], r->gMin = rgbMin[1], r->gAvg = rgbSum[1] / px;
  r->bMax = rgbMax[2], r->bMin = rgbMin[2], r->bAvg = rgbSum[2] / px;
  r->illegalPercent = 100.0 * double(illegal) / px;
  r->repeatedLines = double(repeated);
  r->lineCount = height;
  r->temporalOutliers = 0;
  r->maxFall = r->maxCll = 0;
  return 0;
}
