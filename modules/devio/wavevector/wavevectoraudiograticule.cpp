// The audio graticule record: the square frame of the audio vector, phase,
// histogram and wave displays with their lines and labels, and the
// frequency axis of the spectrum.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "wavevector.h"

namespace {

// The regions from kLineCount on follow without gaps: 70 lines of 16 bytes end at 1164, and 16
// label boxes at 1424. Raising a maximum therefore moves the offsets behind it.
constexpr size_t kSquare = 0, kWidth = 24, kHeight = 28, kType = 32, kSettings = 36, kLineCount = 40, kLines = 44,
                 kLabelCount = 1164, kLabels = 1168, kTexts = 1424;
// A split spectrum marked C1 to C8 can use all 16 labels, eight for each axis.
constexpr uint32_t kMaxLines = 70, kMaxLabels = 16;

class Graticule {
public:
  explicit Graticule(AudioGraticule* g) : m_g(g) {}
  uint32_t u32(size_t at) const
  {
    uint32_t v;
    memcpy(&v, m_g->bytes + at, 4);
    return v;
  }
  void put(size_t at, uint32_t v) { memcpy(m_g->bytes + at, &v, 4); }
  // Appends at the stored count, then raises it. Once the record is full the line is silently
  // dropped; label() does the same.
  void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
  {
    const uint32_t n = u32(kLineCount);
    if (n >= kMaxLines) return;
    const int32_t v[4] = {x0, y0, x1, y1};
    memcpy(m_g->bytes + kLines + size_t(n) * 16, v, 16);
    put(kLineCount, n + 1);
  }
  void label(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* t)
  {
    const uint32_t n = u32(kLabelCount);
    if (n >= kMaxLabels) return;
    const int32_t v[4] = {x0, y0, x1, y1};
    memcpy(m_g->bytes + kLabels + size_t(n) * 16, v, 16);
    char* dst = reinterpret_cast<char*>(m_g->bytes + kTexts + size_t(n) * 9);
    // Cut to 8 characters so that the closing zero fits the 9-byte field.
    const size_t len = strnlen(t, 8);
    memcpy(dst, t, len);
    dst[len] = 0;
    put(kLabelCount, n + 1);
  }
  void square(int32_t l, int32_t t, int32_t r, int32_t b)
  {
    const int32_t v[4] = {l, t, r, b};
    memcpy(m_g->bytes + kSquare, v, 16);
  }

private:
  AudioGraticule* m_g;
};

// The spectrum's frequency axis under one baseline.
void spectrumAxis(Graticule& g, int32_t L, int32_t s, int32_t W, int32_t yb, int32_t h, int32_t m, uint32_t settings,
                  uint32_t R)
{
  // Levels are fractions of h above the baseline. The top one, 0.9, meets the spectrum's tallest
  // bar, which is 0.9 of the same height.
  g.line(L, yb, L + s, yb);
  for (double f : {0.15, 0.30, 0.45, 0.60}) g.line(L, int32_t(yb - f * h), L + s, int32_t(yb - f * h));
  g.line(L, int32_t(yb - 0.9 * h), L, yb);
  g.line(L + s, int32_t(yb - 0.9 * h), L + s, yb);
  g.line(L, int32_t(yb - 0.75 * h), L + s, int32_t(yb - 0.75 * h));
  g.line(L, int32_t(yb - 0.9 * h), L + s, int32_t(yb - 0.9 * h));
  static const int kN[8] = {1024, 256, 512, 1024, 2048, 4096, 8192, 16384};
  static const int kG[8] = {8, 8, 17, 39, 88, 200, 88, 200};
  const int v = int((settings >> 24) & 7);
  const int N = kN[v], G = kG[v];
  const int n = R > 40000 ? N / 2 : N;
  const bool notes = (settings & 0x2000u) != 0;
  // A text gets the longer tick and a box below it, which dl and dr can shift sideways; a null
  // text gets a short tick alone.
  auto mark = [&](int32_t x, const char* t, int32_t dl = -20, int32_t dr = 20) {
    if (t) {
      g.line(x, yb, x, yb + m / 3);
      g.label(x + dl, yb + m / 3 + 1, x + dr, yb + m / 3 + 21, t);
    } else {
      g.line(x, yb, x, yb + m / 4);
    }
  };
  if (!(settings & 0x20000000u)) {
    if (R == 0) return;
    const double p = std::max(1.0, double(W) / n);
    // Bar position in the W-wide picture, scaled by s / W into the square; the - p matches the
    // spectrum leaving out entry 0. With R = 48000, n = 512, W = 1024, s = 512 and L = 256, p is 2
    // and 1000 Hz lands at 256 + 20 = 276.
    auto xOf = [&](double F) { return int32_t(L + (p * 2 * F * n / R - p) * s / W); };
    const int32_t end = L + s;
    if (!notes) {
      const int32_t x1 = xOf(1000), x5 = xOf(5000), x10 = xOf(10000);
      mark(x1, "1000");
      mark(x5, "5000");
      for (double k : {1.0 / 3, 2.0 / 3}) mark(int32_t(x1 + (x5 - x1) * k), nullptr);
      if (x10 < end) {
        mark(x10, "10000");
        for (double k : {1.0 / 3, 2.0 / 3}) mark(int32_t(x5 + (x10 - x5) * k), nullptr);
        const int32_t x20 = xOf(20000);
        for (int k = 1; k <= 4; ++k) {
          const int32_t x = int32_t(x10 + (x20 - x10) * k / 5.0);
          if (x < end) mark(x, nullptr);
        }
      }
      const bool fifteen = v == 5 || v == 7;
      const int32_t xl = xOf(fifteen ? 15000 : 20000);
      if (xl < end) {
        mark(xl, fifteen ? "15000" : "20000");
        if (!fifteen)
          for (double k : {1.0 / 3, 2.0 / 3}) mark(int32_t(xl + (end - xl) * k), nullptr);
      }
    } else {
      mark(xOf(261.6), "C4", -30, 10);
      mark(xOf(1047), "C6", -10, 30);
      mark(xOf(4186), "C8");
      if (xOf(8372) < end) mark(xOf(8372), "C9");
      if (xOf(16744) < end) mark(xOf(16744), "C10");
    }
    return;
  }
  // Bands: groups of G bands from 16 Hz, 2 Hz wide, each group's bands
  // twice as wide as the one before, up to the rate (or 24 kHz).
  struct Band {
    double from, to;
  };
  std::vector<Band> bands;
  double start = 16, width = 2;
  const double top = std::min<double>(R, 24000);
  // With G = 8 the groups are octaves: 16 to 32 in steps of 2, 32 to 64 in steps of 4. At 48000
  // that makes 84 bands, the last starting at 22528.
  while (bands.size() < 100000) {
    bool ended = false;
    for (int i = 0; i < G; ++i) {
      if (start >= top) {
        ended = true;
        break;
      }
      bands.push_back({start, start + width});
      start += width;
    }
    if (ended || start >= R || start > 23999) break;
    width *= 2;
  }
  const double C = double(bands.size());
  // A rate of 16 or less yields no band, and step would divide by zero.
  if (C <= 0) return;
  // A band takes at least one pixel of the W-wide picture, as the spectrum's bars do, before
  // scaling to the square.
  const double step = double(W) / C < 1 ? double(s) / W : double(s) / C;
  auto at = [&](double F, const char* t) {
    // The first band within 1 Hz of F wins; a frequency beyond the last band gets no mark. With
    // the 84 bands of G = 8, 1000 falls in band 47, from 960 to 1024.
    for (size_t k = 0; k < bands.size(); ++k)
      if (bands[k].from < F + 1 && bands[k].to > F - 1) {
        const int32_t x = int32_t(L + (double(k) + 1.5) * step);
        if (x < L + s) mark(x, t);
        return;
      }
  };
  if (!notes) {
    for (const auto& p : {std::make_pair(50.0, "50"), std::make_pair(100.0, "100"), std::make_pair(500.0, "500"),
                          std::make_pair(1000.0, "1000"), std::make_pair(5000.0, "5000"), std::make_pair(10000.0, "10000")})
      at(p.first, p.second);
  } else {
    if ((R <= 40000 && n < 2048) || (R > 40000 && n < 1024)) at(32, "C1");
    const std::pair<double, const char*> kNotes[] = {{65, "C2"}, {130, "C3"}, {261, "C4"}, {523, "C5"},
                                                     {1047, "C6"}, {2093, "C7"}, {4186, "C8"}};
    for (const auto& p : kNotes) at(p.first, p.second);
  }
}

} // namespace

// Rebuilds the slot's record only when the size, type or settings differ from those stored in it,
// or when it holds no lines. A slot without a record is left alone.
int32_t CWaveVector::BuildAudioGraticule(int32_t W, int32_t H, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS || W <= 0 || H <= 0) return 0;
  ScopeSlot& sl = m_slots[slot];
  // m_audioLock is taken inside this lock further down, so code that needs both must keep that
  // order to avoid a deadlock.
  std::lock_guard<std::recursive_mutex> held(sl.scopeLock);
  AudioGraticule* rec = sl.audio;
  if (!rec) return 0;
  Graticule g(rec);
  const uint32_t type = sl.type.load() & 0xFFFFFFu, settings = sl.settings.load();
  if (g.u32(kWidth) == uint32_t(W) && g.u32(kHeight) == uint32_t(H) && g.u32(kType) == type &&
      g.u32(kSettings) == settings && g.u32(kLineCount) > 0)
    return 0;
  memset(rec->bytes, 0, sizeof(rec->bytes));
  if (type == WV_AUDIO_SPECTRUM) {
    uint32_t R;
    {
      std::lock_guard<std::mutex> a(m_audioLock);
      R = m_audio.wfx.samplesPerSec;
    }
    const int32_t s = std::min(W, H), L = (W - s) >> 1, T = (H - s) >> 1;
    // The spectrum's 40-pixel margin, scaled to the square. For 1024 by 768, m is 40, yb 728 and h
    // 688, equal to the spectrum's own baseline and scale.
    const int32_t m = int32_t(40.0 * s / H);
    const int32_t yb = H - T - m;
    int32_t h = int32_t(double(H - 2 * m) * s / H);
    if (settings & 0x200000u) {
      h /= 2;
      // The lower axis belongs to channel 0. At 1024 by 768 the two baselines are 728 and 364, as
      // in the split spectrum.
      spectrumAxis(g, L, s, W, 2 * (yb >> 1), h, m, settings, R);
      spectrumAxis(g, L, s, W, ((H - s) >> 2) + (yb >> 1), h, m, settings, R);
    } else {
      spectrumAxis(g, L, s, W, yb, h, m, settings, R);
    }
    g.square(L, T, L + s, T + s);
  } else {
    const int32_t mm = std::min(W, H);
    // Leaves at least 110 pixels outside the square: 1080 gives a side of 970, 1200 one of 1080.
    const int32_t s = mm - std::max(int32_t(0.1 * mm), 110);
    const int32_t d = (W - s) >> 1, e = (H - s) >> 1, gx = d + s, f = e + s, cx = d + (s >> 1);
    g.square(d, e, gx, f);
    if (type == WV_AUDIO_WAVE) {
      // y1 and y3 are the zero lines of the left and right waves. y2 parts them, so its label
      // names the bottom of one and the top of the other.
      const int32_t q = s >> 2, r = s >> 6, y1 = e + q, y2 = e + (s >> 1), y3 = y2 + q;
      g.line(d, e, d, f);
      g.line(gx, e, gx, f);
      for (int32_t y : {y1, y2, y3}) g.line(d, y, gx, y);
      for (int32_t x : {d + q, d + 2 * q, d + 3 * q}) {
        g.line(x, y1 + r, x, y1 - r);
        g.line(x, y3 + r, x, y3 - r);
      }
      const std::pair<int32_t, const char*> kLeft[] = {{e, "1"}, {y1, "Left"}, {y2, "0/1"}, {y3, "Right"}, {f, "0"}};
      for (const auto& l : kLeft) g.label(d - 45, l.first, d - 5, l.first + 14, l.second);
      g.label(gx + 5, y1, gx + 25, y1 + 14, ".5");
      g.label(gx + 5, y3, gx + 25, y3 + 14, ".5");
    } else {
      g.line(d, e, d, f);
      g.line(gx, e, gx, f);
      g.line(d, e, gx, e);
      g.line(d, f, gx, f);
      if (type == WV_AUDIO_VECTOR) {
        // With neither bit set the vector is drawn in polar form, its points spreading from the
        // bottom centre, so the guide lines fan out from (cx, f).
        if (!(settings & 0x3000000u)) {
          g.line(cx, e, cx, f);
          g.line(cx, f, d, e);
          g.line(cx, f, gx, e);
          g.label(d, f, d + 20, f + 14, "L");
          g.label(gx - 20, f, gx, f + 14, "R");
        } else {
          g.line(d, e, gx, f);
          g.line(gx, e, d, f);
          g.line(cx, f, cx, e);
          g.label(d, f, d + 20, f + 14, "1");
          g.label(gx - 20, f, gx + 20, f + 14, "2");
        }
      }
    }
  }
  g.put(kWidth, uint32_t(W));
  g.put(kHeight, uint32_t(H));
  g.put(kType, type);
  g.put(kSettings, settings);
  return 0;
}
