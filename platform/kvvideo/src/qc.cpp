// Per-frame quality analysis (kvqc.h): one pass over the rows, each row
// unpacked to 16-bit Y, Cb and Cr samples first so both formats share the
// measures.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kv_internal.h"
#include "kvqc.h"

namespace {

struct Range {
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  uint64_t sum = 0, low = 0, high = 0, under = 0, over = 0, n = 0;
  // Gamut limits as whole codes: below gamutLo or above gamutHi.
  void add(uint32_t v, uint32_t nomLo, uint32_t nomHi, uint32_t gamutLo, uint32_t gamutHi)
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

// What one band of rows gives; the bands are added up afterwards.
struct Partial {
  Range y, u, v;
  float satMin = 1e9f, satMax = 0;
  double satSum = 0;
  uint64_t satN = 0, satHigh = 0, satLow = 0, illegal = 0, repeated = 0;
  float rgbMin[3] = {1e9f, 1e9f, 1e9f}, rgbMax[3] = {-1e9f, -1e9f, -1e9f};
  double rgbSum[3] = {0, 0, 0};
  void merge(const Partial& o)
  {
    for (Range* r : {&y, &u, &v}) {
      const Range& q = r == &y ? o.y : r == &u ? o.u : o.v;
      r->lo = std::min(r->lo, q.lo);
      r->hi = std::max(r->hi, q.hi);
      r->sum += q.sum, r->low += q.low, r->high += q.high, r->under += q.under, r->over += q.over, r->n += q.n;
    }
    satMin = std::min(satMin, o.satMin);
    satMax = std::max(satMax, o.satMax);
    satSum += o.satSum, satN += o.satN, satHigh += o.satHigh, satLow += o.satLow;
    illegal += o.illegal, repeated += o.repeated;
    for (int c = 0; c < 3; ++c) {
      rgbMin[c] = std::min(rgbMin[c], o.rgbMin[c]);
      rgbMax[c] = std::max(rgbMax[c], o.rgbMax[c]);
      rgbSum[c] += o.rgbSum[c];
    }
  }
};

struct Job {
  const uint8_t* pixels;
  uint32_t width, height, pitch, format, rowBytes, bands;
  double s;
  uint32_t y16, y235, c16, c240;
  uint32_t yLo, yHi, cLo, cHi;
  // R', G', B' from a pair's chroma: R = l + kR pr, G = l + kGb pb + kGr pr, B = l + kB pb.
  float kR, kB, kGb, kGr;
  std::vector<Partial>* parts;
};

void runBand(void* ctx, int band, int)
{
  const Job& j = *static_cast<const Job*>(ctx);
  Partial& p = (*j.parts)[size_t(band)];
  const uint32_t first = uint32_t(uint64_t(j.height) * uint32_t(band) / j.bands);
  const uint32_t last = uint32_t(uint64_t(j.height) * uint32_t(band + 1) / j.bands);
  const uint32_t cw = (j.width + 1) / 2;
  std::vector<uint16_t> y(j.width + 1), cb(cw), cr(cw);
  const float s = float(j.s), ky = 1.0f / (219 * s), kc = 1.0f / (224 * s), mid = 128 * s, black = 16 * s;
  for (uint32_t row = first; row < last; ++row) {
    const uint8_t* src = j.pixels + size_t(row) * j.pitch;
    if (row > 0 && memcmp(src, src - j.pitch, j.rowBytes) == 0) ++p.repeated;
    unpackRow(src, j.width, j.format, y.data(), cb.data(), cr.data());
    for (uint32_t i = 0; i < cw; ++i) {
      const uint32_t u = cb[i], w = cr[i];
      p.u.add(u, j.c16, j.c240, j.cLo, j.cHi);
      p.v.add(w, j.c16, j.c240, j.cLo, j.cHi);
      const float du = float(u) - mid, dv = float(w) - mid;
      const float sat = sqrtf(du * du + dv * dv) / s;
      p.satMin = std::min(p.satMin, sat);
      p.satMax = std::max(p.satMax, sat);
      p.satSum += sat;
      ++p.satN;
      p.satHigh += sat > 118.5f; // beyond the 100 % colour bars
      p.satLow += sat < 1.12f;   // within 1 % of grey
      const bool chromaIllegal = u < j.c16 || u > j.c240 || w < j.c16 || w > j.c240;
      const float pb = du * kc, pr = dv * kc;
      const float off[3] = {j.kR * pr, j.kGb * pb + j.kGr * pr, j.kB * pb};
      const uint32_t x0 = 2 * i, n = x0 + 1 < j.width ? 2 : 1;
      float lmin = 1e9f, lmax = -1e9f, lsum = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t v = y[x0 + k];
        p.y.add(v, j.y16, j.y235, j.yLo, j.yHi);
        p.illegal += chromaIllegal || v < j.y16 || v > j.y235;
        const float l = (float(v) - black) * ky;
        lmin = std::min(lmin, l);
        lmax = std::max(lmax, l);
        lsum += l;
      }
      for (int c = 0; c < 3; ++c) {
        p.rgbMin[c] = std::min(p.rgbMin[c], lmin + off[c]);
        p.rgbMax[c] = std::max(p.rgbMax[c], lmax + off[c]);
        p.rgbSum[c] += lsum + float(n) * off[c];
      }
    }
  }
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
  Job j{};
  j.pixels = pixels, j.width = width, j.height = height, j.pitch = pitch, j.format = format, j.rowBytes = rowBytes;
  j.s = double(1u << (bits - 8));
  const double s = j.s, full = double(1u << bits);
  j.y16 = uint32_t(16 * s), j.y235 = uint32_t(235 * s), j.c16 = uint32_t(16 * s), j.c240 = uint32_t(240 * s);
  // EBU R 103: -1 % to 103 % of the luma range; chroma 1 % beyond its
  // nominal range either way.
  // A code below the limit's ceiling lies under it; above its floor, over.
  j.yLo = uint32_t(ceil(16 * s - 0.01 * 219 * s)), j.yHi = uint32_t(floor(16 * s + 1.03 * 219 * s));
  j.cLo = uint32_t(ceil(16 * s - 0.01 * 224 * s)), j.cHi = uint32_t(floor(240 * s + 0.01 * 224 * s));
  double kr = 0.299, kb = 0.114;
  if (matrix == 709) kr = 0.2126, kb = 0.0722;
  else if (matrix == 2020) kr = 0.2627, kb = 0.0593;
  const double kg = 1.0 - kr - kb;
  j.kR = float(2 * (1 - kr));
  j.kB = float(2 * (1 - kb));
  j.kGb = float(-kb * 2 * (1 - kb) / kg);
  j.kGr = float(-kr * 2 * (1 - kr) / kg);
  j.bands = std::max<uint32_t>(1, std::min<uint32_t>(height, 64));
  std::vector<Partial> parts(j.bands);
  j.parts = &parts;
  kvvideo::poolRun(int(j.bands), kvvideo::TaskFn{runBand, &j}, kvvideo::poolParticipants());
  Partial t;
  for (const Partial& p : parts) t.merge(p);

  t.y.store(&r->yOver, full);
  t.u.store(&r->uOver, full);
  t.v.store(&r->vOver, full);
  r->satMin = t.satN ? t.satMin : 0;
  r->satMax = t.satMax;
  r->satAvg = t.satN ? t.satSum / double(t.satN) / 256 : 0;
  r->satHigh = t.satN ? double(t.satHigh) / double(t.satN) : 0;
  r->satLow = t.satN ? double(t.satLow) / double(t.satN) : 0;
  const double px = double(width) * height;
  // R'G'B' levels on the narrow-range code scale: (16 + 219 R') / 256.
  auto level = [](double v) { return (16 + 219 * v) / 256; };
  r->rgbInvalid = 0;
  r->rMax = level(t.rgbMax[0]), r->rMin = level(t.rgbMin[0]), r->rAvg = level(t.rgbSum[0] / px);
  r->gMax = level(t.rgbMax[1]), r->gMin = level(t.rgbMin[1]), r->gAvg = level(t.rgbSum[1] / px);
  r->bMax = level(t.rgbMax[2]), r->bMin = level(t.rgbMin[2]), r->bAvg = level(t.rgbSum[2] / px);
  r->illegalPercent = 100.0 * double(t.illegal) / px;
  r->repeatedLines = double(t.repeated);
  r->lineCount = height;
  r->temporalOutliers = 0;
  r->maxFall = r->maxCll = 0;
  return 0;
}
