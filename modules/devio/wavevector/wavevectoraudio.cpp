// Audio pictures of a slot: the sample histogram (type 132) and the
// spectrum (type 128) of the selected pair's newest frame.
#include <fftw3.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "vclock.h"
#include "wavevector.h"

namespace {

// Interleaved two-channel samples of one frame: 16-bit, or 32-bit
// containers for the deeper formats; frames counted within the bytes held.
struct PairSamples {
  const uint8_t* data{};
  uint32_t frames{};
  bool wide{};
  // memcpy lets data have any alignment. No bounds are checked: callers keep frame below frames
  // and ch at 0 or 1.
  int32_t at(uint32_t frame, int ch) const
  {
    if (wide) {
      int32_t v;
      memcpy(&v, data + (size_t(frame) * 2 + ch) * 4, 4);
      return v;
    }
    int16_t v;
    memcpy(&v, data + (size_t(frame) * 2 + ch) * 2, 2);
    return v;
  }
};

// FFTW plans are made under one lock (planning is not thread-safe) and
// kept per length; executing a kept plan on other arrays is.
struct PlanCache {
  std::mutex lock;
  std::map<int, fftw_plan> plans;
  // The plans go first, because fftw_cleanup leaves plans that still exist undefined.
  ~PlanCache()
  {
    for (auto& p : plans) fftw_destroy_plan(p.second);
    fftw_cleanup();
  }
};

fftw_plan halfComplexPlan(int n)
{
  static PlanCache cache;
  std::lock_guard<std::mutex> g(cache.lock);
  auto it = cache.plans.find(n);
  if (it != cache.plans.end()) return it->second;
  // Used for planning alone and freed on return. The plan can still run on other arrays because
  // FFTW_UNALIGNED drops the alignment demand; they must again be two separate ones, as it was
  // made out of place.
  std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
  fftw_plan p = fftw_plan_r2r_1d(n, a.data(), b.data(), FFTW_R2HC, FFTW_ESTIMATE | FFTW_UNALIGNED);
  if (p) cache.plans[n] = p;
  return p;
}

// Forward real transform in FFTPACK order: y[0] the sum, then the real and
// imaginary parts of bin k at 2k - 1 and 2k, and for even n the real part
// of bin n / 2 last.
bool realTransform(const std::vector<double>& in, std::vector<double>& out)
{
  const int n = int(in.size());
  fftw_plan p = halfComplexPlan(n);
  if (!p) return false;
  std::vector<double> hc(in.size()), src(in);
  fftw_execute_r2r(p, src.data(), hc.data()); // r0 r1 .. r(n/2) i((n-1)/2) .. i1
  out.assign(in.size(), 0.0);
  out[0] = hc[0];
  // For n = 8, k = 1 puts hc[1] and hc[7] in out[1] and out[2]; k = 4 puts hc[4] in out[7] and has
  // no imaginary part to store.
  for (int k = 1; 2 * k - 1 < n; ++k) {
    out[size_t(2 * k - 1)] = hc[size_t(k)];
    if (2 * k < n) out[size_t(2 * k)] = hc[size_t(n - k)];
  }
  return true;
}

double windowWeight(uint32_t w, int i, int n)
{
  if (n < 2) return 1.0;
  // Dividing by n - 1 sets the angle to 0 at the first position and 2 pi at the last, which makes
  // the cosine windows symmetric.
  const double m = n - 1, a = 2 * M_PI * i / m;
  auto c = [&](int j) { return cos(j * a); };
  switch (w) {
  case 0x100: return 0.5 * (1 - c(1));
  case 0x200: return 1 - fabs(2.0 * i / m - 1);
  case 0x300: {
    const double t = (i - m / 2) * 2 / n;
    return 1 - t * t;
  }
  case 0x400: return 0.42 - 0.5 * c(1) + 0.08 * c(2);
  case 0x500: return 0.35875 - 0.48829 * c(1) + 0.14128 * c(2) - 0.01168 * c(3);
  case 0x600: return 0.355768 - 0.487396 * c(1) + 0.144232 * c(2) - 0.012604 * c(3);
  case 0x700: case 0x800: case 0x900: {
    const double sigma = w == 0x700 ? 2.5 : w == 0x800 ? 3.5 : 4.5;
    const double t = (i - m / 2) / (sigma * m / 2);
    return exp(-0.5 * t * t);
  }
  // Unlike the other windows, whose peak is about 1, this one reaches about 4.83 in the middle.
  case 0xA00: return 1 - 1.9308 * c(1) + 1.2885 * c(2) - 0.532 * c(3) + 0.081 * c(4);
  default: return 1.0;
  }
}

} // namespace

bool WvRealTransform(const std::vector<double>& in, std::vector<double>& out) { return realTransform(in, out); }

// Finds the selected pair's samples and how to read them. On false no output is written. On true
// *data points into the frame, valid only as long as it is, and *frameCount can still be 0.
bool CWaveVector::SelectedPairSamples(DFRAME* const* frames, const uint8_t** data, uint32_t* frameCount, bool* wide,
                                      uint32_t* rate)
{
  uint32_t bits, sampleRate;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    bits = m_audio.wfx.bitsPerSample;
    sampleRate = m_audio.wfx.samplesPerSec;
  }
  // Loaded once, so the range test and the index use the same value even if the selection changes
  // meanwhile.
  const uint32_t pair = m_selectedPair.load();
  const DFRAME* f = frames && pair < WV_AUDIO_PAIRS ? frames[pair] : nullptr;
  if (!f || f->length == 0) return false;
  *data = f->data;
  *rate = sampleRate;
  *wide = bits != 16;
  // A frame is 2 channels of 2 or 4 bytes; a partial last one is dropped. 1920 bytes hold 480
  // frames at 16 bits, 240 at 24.
  if (bits == 16) *frameCount = f->length / 4;
  else if (bits == 20 || bits == 24 || bits == 32) *frameCount = f->length / 8;
  else *frameCount = 0; // a depth the scopes do not read
  return true;
}

int32_t CWaveVector::DrawAudioHistogram(int32_t, int32_t, int32_t W, int32_t H, uint32_t settings, KVDrawSurface* d,
                                        DFRAME* const* frames)
{
  if (!d || W <= 0 || H <= 0) return 0;
  PairSamples s;
  uint32_t rate;
  if (!SelectedPairSamples(frames, &s.data, &s.frames, &s.wide, &rate)) return 0;
  kvdrawSetColor(d, 0.0f, 0.9f, 0.0f, 1.0f, 1);
  std::vector<uint32_t> bins(2048, 0);
  const bool logAxis = (settings & 0x20000000u) != 0;
  const double logTop = log10(1023.0);
  for (uint32_t i = 0; i < s.frames; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      // 64 bits wide, because negating the lowest 32-bit sample would overflow int32_t.
      const int64_t v = s.at(i, ch);
      const double mag = double(v < 0 ? -v : v);
      double x = s.wide ? mag * 1023.0 / 2147483648.0 : mag * 1023.0 / 32767.0;
      // Needed because -32768 scales to just over 1023. For comparison, 16384 at 16 bits gives
      // 511.5: bin 512 on the linear axis, 921 on the logarithmic one.
      x = std::min(x, 1023.0);
      // The logarithmic axis maps the same 0..1023 magnitudes for both
      // depths: 1 and below to bin 0, full scale to 1023.
      const double b = logAxis ? ceil(log10(std::max(x, 1.0)) * 1023.0 / logTop) : ceil(x);
      ++bins[size_t(ch) * 1024 + size_t(std::min(b, 1023.0))];
    }
  }
  uint32_t peak = *std::max_element(bins.begin(), bins.end());
  // Without samples the scales below would divide by zero.
  if (peak == 0) peak = 1;
  const uint32_t scale = settings & 0x0F000000u;
  for (int32_t x = 0; x < W; ++x) {
    const double v = x < 1024 ? bins[size_t(x)] : 0;
    double c = 0;
    // With a peak of 99, a count of 9 becomes 0.09 linear, 0.30 by square root, 0.45 by cube root
    // and 0.5 by logarithm.
    switch (scale) {
    case 0: c = v / peak; break;
    case 0x1000000: c = sqrt(v) / sqrt(double(peak)); break;
    case 0x2000000: c = cbrt(v / peak); break;
    case 0x4000000: c = log10(v + 1) / log10(peak + 1.0); break;
    case 0x8000000:
      c = 1 - log10(v + 1) / log10(peak + 1.0);
      if (c == 1.0) c = 0; // an empty bin
      break;
    default: c = 0; break;
    }
    kvdrawDrawVLine(d, x, H - int32_t((H - 1) * c), H);
  }
  return 0;
}

int32_t CWaveVector::DrawAudioSpectrum(int32_t, int32_t, int32_t W, int32_t H, uint32_t settings, KVDrawSurface* d,
                                       DFRAME* const* frames)
{
  if (!d || W <= 0 || H <= 0) return 0;
  PairSamples s;
  uint32_t rate;
  if (!SelectedPairSamples(frames, &s.data, &s.frames, &s.wide, &rate)) return 0;
  // Bits 24 to 26 of the settings pick the column. The graticule's spectrum axis has its own copy
  // of both tables, and its marks fit the bars only while the copies agree.
  static const int kLength[8] = {1024, 256, 512, 1024, 2048, 4096, 8192, 16384};
  static const int kGroups[8] = {8, 8, 17, 39, 88, 200, 88, 200};
  const int b = int((settings >> 24) & 7);
  const bool logMode = (settings & 0x20000000u) != 0;
  int N, bars;
  double t;
  if (!logMode) {
    N = kLength[b];
    bars = rate < 40000 ? N : N / 2;
    t = 0.08;
  } else {
    N = int(rate / 2);
    bars = 1024;
    t = 0.4;
  }
  // Without a rate the logarithmic length is 0: nothing to transform.
  if (N < 2) return 0;
  // Hz per entry of y. The input holds two values per frame, so it runs at twice the rate, and y
  // holds two entries per bin; together that gives rate / N, or 46 Hz for 48000 and 1024.
  const int res = int(rate / uint32_t(N));
  // Keeps 2m within N and m within the frames held. With N = 1024 and 800 frames m is 400, and
  // slots 800 to 1023 stay zero.
  const int m = int(std::min<uint32_t>(uint32_t(N), s.frames) / 2);
  const bool split = (settings & 0x200000u) != 0;
  const uint32_t window = settings & 0xF00u;
  const double unit = s.wide ? 1.0 / 65535.0 : 1.0;
  int g = 1;
  for (int pass = 0; pass < (split ? 2 : 1); ++pass) {
    std::vector<double> in(size_t(N), 0.0), y, v(size_t(N), 0.0);
    for (int i = 0; i < m; ++i) {
      in[size_t(2 * i)] = s.at(uint32_t(i), split ? pass : 0) * unit;
      in[size_t(2 * i + 1)] = s.at(uint32_t(i), split ? pass : 1) * unit;
    }
    if (!realTransform(in, y)) return 0;
    int n = std::min(bars, N);
    for (int i = 0; i < n; ++i) y[size_t(i)] *= windowWeight(window, i, n);
    // Adding 1 maps silence to 0 and rules out negative levels. With N = 1024 and t = 0.08, an
    // entry of 115200 gives log10(9 + 1) = 1, a full bar.
    auto level = [&](int j) { return log10(fabs(y[size_t(j)]) * t / N + 1); };
    if (!logMode) {
      for (int i = 1; i < n; ++i) v[size_t(i - 1)] = level(i);
    } else {
      double p = res > 0 ? 16.0 / res : 16.0;
      g = 1;
      int u = 0;
      bool ended = false;
      for (; u < N / 2 && !ended; ++u) {
        double sum = 0;
        for (int j = int(p); j < p + g; ++j) {
          if (j >= N / 2) {
            ended = true;
            break;
          }
          sum += level(j);
        }
        if (ended) break;
        v[size_t(u)] = sum / g;
        p += g;
        // Bar 0 comes on top of the first group: for a group of 8, bars 0 to 8 average one entry,
        // 9 to 16 two and 17 to 24 four.
        if (u != 0 && u % kGroups[b] == 0) g *= 2;
      }
      n = u;
    }
    if (pass == 0 && (settings & 0x10000u)) {
      char text[96];
      if (logMode) snprintf(text, sizeof(text), "Resolution: %dHz - %dHz", res, g);
      else snprintf(text, sizeof(text), "Resolution: %dHz", res);
      kvdrawSetColor(d, 0.8f, 0.8f, 0.8f, 0.6f, 1);
      const XJQRECT rc{0, H / 40, 20, H / 20};
      kvdrawDrawText(d, text, -1, &rc, 1);
    }
    // At a very low rate the first entry wanted already lies past N / 2, which leaves no bars and
    // would make W / n divide by zero.
    if (n <= 0) continue;
    double scale = H - 80, base = H - 40;
    if (split) {
      // Channel 0 takes the lower half. For H = 480 the baselines are 440 and 220, and bars rise
      // at most 180, so the lower ones stop at 260.
      scale = (H - 80) / 2;
      base = pass == 0 ? 2 * ((H - 40) / 2) : (H - 40) / 2;
    }
    const double bw = std::max(1.0, double(W) / n);
    for (int i = 0; i < n; ++i) {
      const int32_t x0 = int32_t(i * bw);
      const int32_t y0 = int32_t(base - std::min(v[size_t(i)], 1.0) * scale * 0.9);
      kvdrawSetColor(d, 0.0f, 0.9f, 0.0f, 0.6f, 1);
      // Skips bars past the right edge, silent bars, and all bars when H is 80 or less, where the
      // scale is not positive.
      if (x0 < W && y0 < base) {
        const XJQRECT rc{x0, y0, int32_t(x0 + bw), int32_t(base)};
        KVDRAW_COLOR pen{0.0f, 0.9f, 0.0f, 0.6f};
        kvdrawFillRect(d, &rc, &pen);
      }
    }
  }
  return 0;
}

namespace {

// Fields of the meter layout record, by their byte offsets.
constexpr size_t kMeterSegments = 16, kMeterLines = 24, kMeterBarWidth = 117504, kMeterLower = 117512,
                 kMeterUpper = 117520, kMeterBottom = 117528, kMeterTop = 117536;

double meterDouble(const MeterLayout* l, size_t at)
{
  double v;
  memcpy(&v, l->bytes + at, 8);
  return v;
}
uint32_t meterCount(const MeterLayout* l)
{
  uint32_t v;
  memcpy(&v, l->bytes + kMeterSegments, 4);
  return v;
}

} // namespace

// over and mute are indexed by channel and need an entry for each one drawn, at most 16. Their
// stamps must outlive the call, since they keep a label up across later draws.
int32_t CWaveVector::DrawAudioMeters(int32_t, int32_t, int32_t, int32_t, uint32_t settings, KVDrawSurface* d,
                                     const MeterLayout* layout, uint32_t* over, uint32_t* mute)
{
  if (!d || !layout || !over || !mute) return 0;
  uint16_t levels[16];
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    memcpy(levels, m_levels, sizeof(levels));
  }
  const int32_t empty = int32_t((settings >> 8) & 0xF);
  // Four lines make one meter. The cap of 64 keeps c + empty below 16: 64 lines with 2 columns
  // left empty draw 14 meters.
  const int32_t n = std::min<int32_t>(int32_t(std::min<uint32_t>(meterCount(layout), 64) / 4) - empty, 16);
  if (n <= 0) return 0;
  const double lo = meterDouble(layout, kMeterBottom), hi = meterDouble(layout, kMeterTop);
  const double t1 = meterDouble(layout, kMeterLower), t2 = meterDouble(layout, kMeterUpper);
  const int32_t m = int32_t(meterDouble(layout, kMeterBarWidth));
  // Position on the scale, clamped to 0 to 1, and 0 when the scale has no extent. On a scale from
  // -60 to 0, -15 gives 0.75.
  auto frac = [&](double x) { return hi > lo ? 1 - (hi - std::min(std::max(x, lo), hi)) / (hi - lo) : 0.0; };
  const uint32_t now = vsyncGetCurMs();
  for (int32_t c = 0; c < n; ++c) {
    const int32_t b = c + empty;
    double seg[4][4];
    memcpy(seg, layout->bytes + kMeterLines + size_t(b) * 128, sizeof(seg));
    // Left edge bottom (seg[0] start) to top (seg[0] end); the right edge
    // runs top (seg[2] start) to bottom (seg[2] end).
    const double bx = seg[0][0], by = seg[0][1], tx = seg[0][2], ty = seg[0][3];
    const double brx = seg[2][2], bry = seg[2][3], trx = seg[2][0], try_ = seg[2][1];
    // Zero has no logarithm; frac clamps the minus infinity to the bottom of the scale.
    const double level = levels[c] ? 20 * log10(levels[c] / 65535.0) : -HUGE_VAL;
    const double g = frac(level), f1 = frac(t1), f2 = frac(t2);
    if (m > 0) {
      const double dx = (brx - bx) / m, dy = (try_ - ty) / m;
      // A band runs from its threshold to the level or the next threshold. With g = 0.8, f1 = 0.6
      // and f2 = 0.9 the first covers 0 to 0.6, the second 0.6 to 0.8, and the third is off.
      const struct {
        double from, to;
        bool on;
        float r, gg, bb;
      } bands[3] = {{0, std::min(g, f1), true, 0.0f, 0.9f, 0.0f},
                    {f1, std::min(g, f2), g > f1, 0.0f, 0.9f, 0.9f},
                    {f2, g, g > f2, 0.0f, 0.0f, 0.9f}};
      for (int32_t i = 0; i < m; ++i) {
        for (const auto& band : bands) {
          if (!band.on) continue;
          kvdrawSetColor(d, band.r, band.gg, band.bb, 1.0f, 1);
          const double x0 = bx + band.from * (tx - bx) + i * dx, y0 = by + band.from * (ty - by) + i * dy;
          const double x1 = bx + band.to * (tx - bx) + i * dx, y1 = by + band.to * (ty - by) + i * dy;
          kvdrawDrawLine(d, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1));
        }
      }
    }
    auto label = [&](double mx, double my, const char* text, float shade) {
      const KVDRAW_COLOR box{0.7f, 0.7f, 0.7f, 1.0f};
      const XJQRECT rb{int32_t(mx - 18), int32_t(my - 12), int32_t(mx + 18), int32_t(my + 2)};
      kvdrawFillRect(d, &rb, &box);
      kvdrawSetColor(d, 0.0f, 0.0f, shade, 1.0f, 1);
      const XJQRECT rt{int32_t(mx - 16), int32_t(my), int32_t(mx), int32_t(my)};
      kvdrawDrawText(d, text, -1, &rt, 0x100001);
    };
    // The stamps are the engine's, shared by every meter slot: each slot
    // holds only its own lock, so they are read and set under the audio lock.
    bool showOver, showMute;
    {
      std::lock_guard<std::mutex> g2(m_audioLock);
      if (g > 0.98) over[c] = now;
      if (g < 0.02) mute[c] = now;
      // A zero stamp means not set. Unsigned subtraction gives the right age even after the clock
      // wraps past its 32 bits.
      showOver = over[c] && now - over[c] <= 2000;
      showMute = mute[c] && now - mute[c] <= 2000;
    }
    if (showOver) label((tx + trx) / 2, (ty + try_) / 2, "OVER", 0.9f);
    if (showMute) label((bx + brx) / 2, (by + bry) / 2, "MUTE", 0.0f);
  }
  return 0;
}
