// Per-frame quality analysis (kvqc.h): each row is unpacked to 16-bit Y, Cb
// and Cr samples first so both formats share the measures, which then run
// as separate passes over the row.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kv_internal.h"
#include "kvqc.h"

namespace {

struct Range {
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  uint64_t sum = 0, low = 0, high = 0, under = 0, over = 0, n = 0;
  // Over (share), max, high, avg, low, under, min: the record's order. The
  // record is packed to 4 bytes, so its doubles are written bytewise.
  void store(void* to, double full) const
  {
    const double k = n ? 1.0 / double(n) : 0.0;
    const double f[7] = {double(over) * k, n ? hi / full : 0.0, double(high) * k, double(sum) * k / full,
                         double(low) * k,  double(under) * k,  n ? lo / full : 0.0};
    memcpy(to, f, sizeof(f));
  }
};

bool unpackRow(const uint8_t* row, uint32_t width, uint32_t format, uint16_t* y, uint16_t* cb, uint16_t* cr)
{
  if (format == KVQC_FORMAT_UYVY) {
    const uint32_t pairs = width / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
      const uint8_t* p = row + 4 * i;
      cb[i] = p[0];
      y[2 * i] = p[1];
      cr[i] = p[2];
      y[2 * i + 1] = p[3];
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
    const uint32_t whole = width / 6;
    for (uint32_t g = 0; g < whole; ++g) {
      uint32_t w[4];
      memcpy(w, row + 16 * g, 16);
      uint16_t* py = y + 6 * g;
      uint16_t* pb = cb + 3 * g;
      uint16_t* pr = cr + 3 * g;
      pb[0] = w[0] & 1023, py[0] = (w[0] >> 10) & 1023, pr[0] = (w[0] >> 20) & 1023;
      py[1] = w[1] & 1023, pb[1] = (w[1] >> 10) & 1023, py[2] = (w[1] >> 20) & 1023;
      pr[1] = w[2] & 1023, py[3] = (w[2] >> 10) & 1023, pb[2] = (w[2] >> 20) & 1023;
      py[4] = w[3] & 1023, pr[2] = (w[3] >> 10) & 1023, py[5] = (w[3] >> 20) & 1023;
    }
    if (whole * 6 < width) {
      uint16_t s[12];
      const uint32_t g = whole;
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
  // Saturation limits on the squared chroma distance: a pair is above
  // 118.5 from k >= satHighK, below 1.12 under satLowK.
  uint32_t satHighK, satLowK;
  // R', G', B' from a pair's chroma: R = l + kR pr, G = l + kGb pb + kGr pr, B = l + kB pb.
  float kR, kB, kGb, kGr;
  std::vector<Partial>* parts;
};

// Levels of a row of samples: integer passes, in pieces short enough for
// 32-bit sums.
void addLevels(Range& r, const uint16_t* v, uint32_t n, uint32_t nomLo, uint32_t nomHi, uint32_t gamutLo,
               uint32_t gamutHi)
{
  for (uint32_t x0 = 0; x0 < n; x0 += 65536) {
    const uint32_t e = std::min(n - x0, 65536u);
    const uint16_t* p = v + x0;
    uint32_t lo = 0xFFFF, hi = 0, sum = 0, low = 0, high = 0, under = 0, over = 0;
    for (uint32_t x = 0; x < e; ++x) {
      const uint32_t a = p[x];
      lo = std::min(lo, a);
      hi = std::max(hi, a);
      sum += a;
      low += a < nomLo;
      high += a > nomHi;
      under += a < gamutLo;
      over += a > gamutHi;
    }
    r.lo = std::min(r.lo, lo);
    r.hi = std::max(r.hi, hi);
    r.sum += sum, r.low += low, r.high += high, r.under += under, r.over += over, r.n += e;
  }
}

// Per-row scratch of one band.
struct Scratch {
  std::vector<uint16_t> y, cb, cr;
  std::vector<uint32_t> k;  // squared chroma distance of each pair
  std::vector<uint8_t> bad; // the pair's chroma is outside its nominal range
  std::vector<float> sat, t[3];
  explicit Scratch(uint32_t width)
      : y(width + 1), cb((width + 1) / 2), cr((width + 1) / 2), k(cb.size()), bad(cb.size()), sat(cb.size())
  {
    for (auto& v : t) v.resize(cb.size());
  }
};

// The pair measures of one row. Each pass is a plain loop over arrays so
// the compiler vectorises it; only the floating-point sums run in order,
// which keeps them equal to a pair-by-pair count.
void analyseRow(const Job& j, Partial& p, Scratch& w)
{
  const uint32_t cw = (j.width + 1) / 2, pairs = j.width / 2;
  const float s = float(j.s), ky = 1.0f / (219 * s), kc = 1.0f / (224 * s), black = 16 * s;
  const int32_t mid = int32_t(128 * j.s);
  addLevels(p.y, w.y.data(), j.width, j.y16, j.y235, j.yLo, j.yHi);
  addLevels(p.u, w.cb.data(), cw, j.c16, j.c240, j.cLo, j.cHi);
  addLevels(p.v, w.cr.data(), cw, j.c16, j.c240, j.cLo, j.cHi);

  // Chroma: squared distance from grey, its extremes and shares, and the
  // pairs whose chroma is out of the nominal range.
  {
    const uint16_t* cb = w.cb.data();
    const uint16_t* cr = w.cr.data();
    uint32_t* k = w.k.data();
    uint8_t* bad = w.bad.data();
    const uint32_t c16 = j.c16, c240 = j.c240, hiK = j.satHighK, loK = j.satLowK;
    uint32_t kMin = 0xFFFFFFFFu, kMax = 0, high = 0, low = 0;
    for (uint32_t i = 0; i < cw; ++i) {
      const int32_t du = int32_t(cb[i]) - mid, dv = int32_t(cr[i]) - mid;
      const uint32_t q = uint32_t(du * du + dv * dv);
      k[i] = q;
      kMin = std::min(kMin, q);
      kMax = std::max(kMax, q);
      high += q >= hiK;
      low += q < loK;
      bad[i] = uint8_t((cb[i] < c16) | (cb[i] > c240) | (cr[i] < c16) | (cr[i] > c240));
    }
    // The square root is monotonic, so the extremes of the distance give
    // those of the saturation.
    p.satMin = std::min(p.satMin, sqrtf(float(kMin)) / s);
    p.satMax = std::max(p.satMax, sqrtf(float(kMax)) / s);
    p.satHigh += high, p.satLow += low, p.satN += cw;
    float* sat = w.sat.data();
    for (uint32_t i = 0; i < cw; ++i) sat[i] = sqrtf(float(k[i])) / s;
  }

  // R'G'B': each pair's luma extremes and sum with the pair's chroma
  // offsets; broadcast-illegal samples.
  const uint16_t* y = w.y.data();
  const uint16_t* cb = w.cb.data();
  const uint16_t* cr = w.cr.data();
  const uint8_t* bad = w.bad.data();
  float* t0 = w.t[0].data();
  float* t1 = w.t[1].data();
  float* t2 = w.t[2].data();
  const float kR = j.kR, kB = j.kB, kGb = j.kGb, kGr = j.kGr, fmid = float(mid);
  const uint32_t y16 = j.y16, y235 = j.y235;
  float mn0 = p.rgbMin[0], mn1 = p.rgbMin[1], mn2 = p.rgbMin[2];
  float mx0 = p.rgbMax[0], mx1 = p.rgbMax[1], mx2 = p.rgbMax[2];
  uint32_t illegal = 0;
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint32_t a = y[2 * i], b = y[2 * i + 1];
    const float pb = (float(cb[i]) - fmid) * kc, pr = (float(cr[i]) - fmid) * kc;
    const float oR = kR * pr, oG = kGb * pb + kGr * pr, oB = kB * pb;
    const float la = (float(a) - black) * ky, lb = (float(b) - black) * ky;
    const float lmin = std::min(la, lb), lmax = std::max(la, lb), lsum = la + lb;
    mn0 = std::min(mn0, lmin + oR), mx0 = std::max(mx0, lmax + oR);
    mn1 = std::min(mn1, lmin + oG), mx1 = std::max(mx1, lmax + oG);
    mn2 = std::min(mn2, lmin + oB), mx2 = std::max(mx2, lmax + oB);
    t0[i] = lsum + 2.0f * oR;
    t1[i] = lsum + 2.0f * oG;
    t2[i] = lsum + 2.0f * oB;
    const uint32_t yBad = uint32_t((a < y16) | (a > y235)) + uint32_t((b < y16) | (b > y235));
    illegal += bad[i] ? 2u : yBad;
  }
  if (pairs < cw) {
    // An odd width's last pixel stands alone with its chroma.
    const uint32_t a = y[2 * pairs];
    const float pb = (float(cb[pairs]) - fmid) * kc, pr = (float(cr[pairs]) - fmid) * kc;
    const float oR = kR * pr, oG = kGb * pb + kGr * pr, oB = kB * pb;
    const float la = (float(a) - black) * ky;
    mn0 = std::min(mn0, la + oR), mx0 = std::max(mx0, la + oR);
    mn1 = std::min(mn1, la + oG), mx1 = std::max(mx1, la + oG);
    mn2 = std::min(mn2, la + oB), mx2 = std::max(mx2, la + oB);
    t0[pairs] = la + oR;
    t1[pairs] = la + oG;
    t2[pairs] = la + oB;
    illegal += bad[pairs] ? 1u : uint32_t((a < y16) | (a > y235));
  }
  p.rgbMin[0] = mn0, p.rgbMin[1] = mn1, p.rgbMin[2] = mn2;
  p.rgbMax[0] = mx0, p.rgbMax[1] = mx1, p.rgbMax[2] = mx2;
  p.illegal += illegal;

  // The sums in pair order: four independent chains.
  const float* sat = w.sat.data();
  double ss = p.satSum, s0 = p.rgbSum[0], s1 = p.rgbSum[1], s2 = p.rgbSum[2];
  for (uint32_t i = 0; i < cw; ++i) {
    ss += sat[i];
    s0 += t0[i];
    s1 += t1[i];
    s2 += t2[i];
  }
  p.satSum = ss, p.rgbSum[0] = s0, p.rgbSum[1] = s1, p.rgbSum[2] = s2;
}

void runBand(void* ctx, int band, int)
{
  const Job& j = *static_cast<const Job*>(ctx);
  Partial& p = (*j.parts)[size_t(band)];
  const uint32_t first = uint32_t(uint64_t(j.height) * uint32_t(band) / j.bands);
  const uint32_t last = uint32_t(uint64_t(j.height) * uint32_t(band + 1) / j.bands);
  Scratch w(j.width);
  for (uint32_t row = first; row < last; ++row) {
    const uint8_t* src = j.pixels + size_t(row) * j.pitch;
    if (row > 0 && memcmp(src, src - j.pitch, j.rowBytes) == 0) ++p.repeated;
    unpackRow(src, j.width, j.format, w.y.data(), w.cb.data(), w.cr.data());
    analyseRow(j, p, w);
  }
}

// The smallest squared distance k in [0, top] for which `above(k)` holds
// (top + 1 when none does); `above` rises with k.
template <class F> uint32_t firstAbove(uint32_t top, F above)
{
  uint32_t lo = 0, hi = top + 1;
  while (lo < hi) {
    const uint32_t m = lo + (hi - lo) / 2;
    if (above(m)) hi = m;
    else lo = m + 1;
  }
  return lo;
}

// Runs the bands of a job: on the shared pool, or on a handle's threads.
using BandRunner = void (*)(void* runner, Job& job);

void runOnPool(void*, Job& j)
{
  kvvideo::poolRun(int(j.bands), kvvideo::TaskFn{runBand, &j}, kvvideo::poolParticipants());
}

int32_t analyse(KVQCRECORD* r, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch,
                uint32_t format, uint32_t matrix, BandRunner runBands, void* runner)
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
  // The same float expression as each pair's saturation, so the counts
  // agree with comparing every pair's value.
  const float fs = float(s);
  const uint32_t top = 2u * (1u << bits) * (1u << bits);
  j.satHighK = firstAbove(top, [fs](uint32_t k) { return sqrtf(float(k)) / fs > 118.5f; });
  j.satLowK = firstAbove(top, [fs](uint32_t k) { return !(sqrtf(float(k)) / fs < 1.12f); });
  j.bands = std::max<uint32_t>(1, std::min<uint32_t>(height, 64));
  std::vector<Partial> parts(j.bands);
  j.parts = &parts;
  runBands(runner, j);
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

} // namespace

// A handle's own threads share the bands with the calling thread; one
// frame at a time per handle, so several engines each analyse without
// waiting for the shared pool.
struct KVQCTHREADED {
  std::mutex call; // one analysis at a time
  std::mutex lock;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;
  Job* job = nullptr;
  uint32_t next = 0, finished = 0;
  uint64_t generation = 0;
  bool stop = false;

  // Takes bands until none is left; with the lock held on entry and exit.
  void work(std::unique_lock<std::mutex>& held, int participant)
  {
    while (job && next < job->bands) {
      Job* j = job;
      const int band = int(next++);
      held.unlock();
      runBand(j, band, participant);
      held.lock();
      if (++finished == j->bands) done.notify_all();
    }
  }
  void loop(int participant)
  {
    std::unique_lock<std::mutex> held(lock);
    uint64_t seen = 0;
    for (;;) {
      wake.wait(held, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      work(held, participant);
    }
  }
  static void runBands(void* self, Job& j)
  {
    KVQCTHREADED& h = *static_cast<KVQCTHREADED*>(self);
    std::unique_lock<std::mutex> held(h.lock);
    h.job = &j;
    h.next = 0;
    h.finished = 0;
    ++h.generation;
    h.wake.notify_all();
    h.work(held, 0);
    h.done.wait(held, [&] { return h.finished == j.bands; });
    h.job = nullptr;
  }
};

extern "C" {

int32_t kvqcAnalyzeFrame(KVQCRECORD* r, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch,
                         uint32_t format, uint32_t matrix)
{
  return analyse(r, pixels, width, height, pitch, format, matrix, runOnPool, nullptr);
}

KVQCTHREADED* kvqcThreadedOpen(void)
{
  KVQCTHREADED* h = new (std::nothrow) KVQCTHREADED;
  if (!h) return nullptr;
  const int extra = std::max(0, kvvideo::poolParticipants() - 1);
  try {
    for (int i = 0; i < extra; ++i) h->threads.emplace_back([h, i] { h->loop(i + 1); });
  } catch (...) {
    // Fewer threads than asked still analyse; none at all is the calling thread alone.
  }
  return h;
}

int32_t kvqcThreadedVideoFrame(KVQCTHREADED* h, KVQCRECORD* r, const uint8_t* pixels, uint32_t width,
                               uint32_t height, uint32_t pitch, uint32_t format, uint32_t matrix)
{
  if (!h) return -1;
  std::lock_guard<std::mutex> one(h->call);
  return analyse(r, pixels, width, height, pitch, format, matrix, KVQCTHREADED::runBands, h);
}

void kvqcThreadedClose(KVQCTHREADED* h)
{
  if (!h) return;
  {
    std::lock_guard<std::mutex> one(h->call);
    std::lock_guard<std::mutex> g(h->lock);
    h->stop = true;
  }
  h->wake.notify_all();
  for (std::thread& t : h->threads) t.join();
  delete h;
}

} // extern "C"
