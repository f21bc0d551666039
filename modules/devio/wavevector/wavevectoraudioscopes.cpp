// Audio pictures the worker draws itself from the selected pair's frame:
// the two-channel wave (type 0x40000), the audio vector (130) and the
// phase trace (131).
#include <math.h>
#include <string.h>

#include <algorithm>

#include "wavevector.h"

namespace {

struct Pairs {
  const uint8_t* data{};
  uint32_t n{};
  bool wide{};
  int32_t at(uint32_t i, int ch) const
  {
    if (wide) {
      int32_t v;
      memcpy(&v, data + (size_t(i) * 2 + ch) * 4, 4);
      return v;
    }
    int16_t v;
    memcpy(&v, data + (size_t(i) * 2 + ch) * 2, 2);
    return v;
  }
  // The sample as a 32-bit container value (16-bit samples shifted up).
  int64_t full(uint32_t i, int ch) const { return wide ? int64_t(at(i, ch)) : int64_t(at(i, ch)) * 65536; }
};

} // namespace

int32_t CWaveVector::DrawAudioWave(int32_t W, int32_t H, KVDrawSurface* d, DFRAME* const* frames)
{
  Pairs p;
  uint32_t rate;
  if (!d || W <= 0 || H <= 0 || !SelectedPairSamples(frames, &p.data, &p.n, &p.wide, &rate) || p.n == 0) return 0;
  kvdrawSetColor(d, 0.0f, 0.9f, 0.0f, 1.0f, 1);
  const int32_t q = H / 4, half = H / 2;
  for (int ch = 0; ch < 2; ++ch) {
    const int32_t mid = ch == 0 ? q : q + half;
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t lo = uint32_t(double(x) * p.n / W);
      const uint32_t hi = std::min<uint32_t>(uint32_t(ceil(double(x + 1) * p.n / W)), p.n);
      if (hi <= lo) continue;
      int64_t sum = 0;
      for (uint32_t i = lo; i < hi; ++i) sum += p.full(i, ch);
      float v = float(double(sum / int64_t(hi - lo)) * (1.0 / 2147483648.0));
      v = std::min(std::max(v, -0.5f), 0.5f);
      const int32_t y = int32_t(float(mid) - float(half) * v);
      if (ch == 0 ? (y >= 0 && y < half) : (y >= half && y < H)) kvdrawPutPixel(d, x, y, 0.5f, 1.0f, 0.5f, 1.0f);
    }
  }
  return 0;
}

int32_t CWaveVector::DrawAudioVector(int32_t W, int32_t H, uint32_t settings, KVDrawSurface* d, DFRAME* const* frames)
{
  Pairs p;
  uint32_t rate;
  if (!d || W <= 0 || H <= 0 || !SelectedPairSamples(frames, &p.data, &p.n, &p.wide, &rate)) return 0;
  kvdrawSetColor(d, 0.0f, 0.9f, 0.0f, 0.6f, 1);
  const double k = p.wide ? 1.0 / 2147483648.0 : 1.0 / 32767.0;
  const int32_t hW = W / 2, hH = H / 2;
  bool moved = false;
  for (uint32_t i = 0; i < p.n; ++i) {
    const double L = p.at(i, 0), R = p.at(i, 1);
    const double a = L * k, b = R * k;
    int32_t x, y;
    if (settings & 0x2000000u) {
      x = int32_t((1 + (R - L) * k) * hW);
      y = int32_t((1 - (L + R) * k) * hH);
    } else if (settings & 0x1000000u) {
      x = int32_t((1 + a) * hH);
      y = int32_t(H - (1 + b) * hW);
    } else {
      // The polar form, also for 16-bit samples without a mode bit (which
      // would otherwise repeat one point for every pair).
      const float fa = float(a), fb = float(b);
      const float u = fb * sqrtf(1 - fa * fa / 2), v = fa * sqrtf(1 - fb * fb / 2);
      const double m = double(u) + double(v);
      const double s = m > 0 ? 1 : -1;
      x = int32_t(hW + 0.7 * s * hW * (double(u) - double(v)));
      y = int32_t(H - 0.7 * H * fabs(m));
    }
    if (x < W && y < H) {
      if (!moved) kvdrawMoveTo(d, x, y);
      else kvdrawLineTo(d, x, y);
      moved = true;
    }
  }
  return 0;
}

int32_t CWaveVector::DrawAudioPhase(int32_t W, int32_t H, KVDrawSurface* d, DFRAME* const* frames)
{
  Pairs p;
  uint32_t rate;
  if (!d || W <= 0 || H <= 0 || !SelectedPairSamples(frames, &p.data, &p.n, &p.wide, &rate)) return 0;
  kvdrawSetColor(d, 0.0f, 0.9f, 0.0f, 1.0f, 1);
  double sum = 0;
  for (uint32_t i = 0; i < p.n; ++i) {
    const double L = p.at(i, 0), R = p.at(i, 1);
    const double e = L * L + R * R;
    float v;
    // L.R / (L^2 + R^2) + 0.5: 1 in phase, 0 in opposition, 0.5 for one
    // channel alone (both negative is in phase too); silence of both
    // channels keeps the fixed values of each depth.
    if (e > 0) {
      if (p.wide) v = float(4611686018427387904.0 / e) * float(L / 2147483648.0) * float(R / 2147483648.0) + 0.5f;
      else v = float(32767.0 * 32767.0 / e) * float(L / 32767.0) * float(R / 32767.0) + 0.5f;
    } else {
      v = p.wide ? 0.0f : 1.0f;
    }
    const int32_t x = int32_t(double(W) / p.n * i), y = int32_t((H - 1) * v);
    kvdrawPlotPoint(d, x, y);
    sum += v;
  }
  if (p.n > 0) {
    const int32_t y = int32_t((H - 1) * sum / p.n);
    kvdrawDrawLine(d, 0, y, W, y);
  }
  return 0;
}
