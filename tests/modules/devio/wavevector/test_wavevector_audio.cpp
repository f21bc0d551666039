// Audio scopes as the application uses them: a slot of an audio type with
// its rectangle, sox-made tones and noise through the board's audio feed.
// Levels are compared with sox's stats of the same samples, the histogram
// with a count of them and the spectrum with a DFT of them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "deviomode.h"
#include "deviomonitor.h"
#include "scopetest.h"
#include "vclock.h"

using namespace scopetest;

namespace {

const uint32_t kFrames = 800; // one 60 Hz video frame of 48 kHz audio

class ScopeAudio : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
    if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
  }
  std::string path(const std::string& n) const { return m_dir + "/" + n; }
  // sox's synth output as raw interleaved stereo samples of the depth
  // (16: s16, else 24 bits left-justified in s32), kFrames frames.
  Bytes synth(const std::string& effects, int bits, int rate)
  {
    const std::string wav = path("tone.wav"), raw = path("tone.raw");
    const std::string a = "sox -D -n -r " + std::to_string(rate) + " -b " + std::to_string(bits == 16 ? 16 : 24) +
                          " -c 2 " + wav + " " + effects;
    EXPECT_EQ(std::system(a.c_str()), 0) << a;
    const std::string b = "sox " + wav + " -t " + (bits == 16 ? "s16 " : "s32 ") + raw + " trim 0s " +
                          std::to_string(kFrames) + "s";
    EXPECT_EQ(std::system(b.c_str()), 0) << b;
    Bytes px = readAll(raw);
    EXPECT_EQ(px.size(), size_t(kFrames) * (bits == 16 ? 4 : 8));
    return px;
  }
  // sox stats' "Pk lev dB" of each channel of raw samples.
  std::vector<double> soxPeaks(const Bytes& raw, int bits, int rate)
  {
    const std::string in = path("peaks.raw"), out = path("peaks.txt");
    FILE* f = fopen(in.c_str(), "wb");
    if (!f) return {};
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
    const std::string c = std::string("sox -t ") + (bits == 16 ? "s16" : "s32") + " -r " + std::to_string(rate) +
                          " -c 2 " + in + " -n stats 2> " + out;
    EXPECT_EQ(std::system(c.c_str()), 0) << c;
    std::vector<double> v;
    FILE* t = fopen(out.c_str(), "r");
    if (!t) return v;
    char line[256];
    while (fgets(line, sizeof(line), t)) {
      double all, l, r;
      if (sscanf(line, "Pk lev dB %lf %lf %lf", &all, &l, &r) == 3) v = {l, r};
    }
    fclose(t);
    return v;
  }
  // A slot of the type and settings at W x H, then the engine on.
  void scope(CWaveVector& e, int32_t slot, uint32_t type, uint32_t settings, int W, int H)
  {
    Cmd t = item(15, 64007, slot, 0x40 | 0x20 | 0x100, int32_t(type));
    t->start = int32_t(settings);
    t->videoMask = 0;
    t->audioMask = uint32_t(W) << 16 | uint32_t(H);
    g_devioModeHooks.scopeSetMode(&e, nullptr, t.c());
    Cmd on = item(15, 64006, 0, 0x100);
    on->start = 1;
    g_devioModeHooks.scopeSetMode(&e, nullptr, on.c());
  }
  void audioFormat(CWaveVector& e, int bits, int rate)
  {
    XJQAUDIO au;
    memset(&au, 0, sizeof(au));
    au.wfx.bitsPerSample = uint16_t(bits);
    au.wfx.samplesPerSec = uint32_t(rate);
    au.wfx.channels = 2;
    e.SetAudioInfo(&au);
    e.SetAudioPairs(1);
  }
  // Feeds the same samples until the slot has published a picture of
  // them for which `ready` holds, and copies it (BGRA, top row first).
  Bytes picture(CWaveVector& e, int32_t slot, const Bytes& samples, uint32_t* w, uint32_t* h,
                const std::function<bool(const Bytes&, uint32_t)>& ready = nullptr)
  {
    e.m_newPicture = 0;
    Bytes pic(size_t(1024) * 1024 * 4);
    const bool drawn = waitFor(e, [&] {
      DFRAME* f = frameOf(samples.data(), uint32_t(samples.size()));
      g_devioMonitorServices.scopeAddAudio(&e, f, 0);
      freeFrame(f);
      if (e.m_newPicture.load() == 0 || e.PublishedCount(slot) == 0) return false;
      if (e.CopyNewestPicture(slot, pic.data(), pic.size(), w, h) != 0) return false;
      // The slot's first picture may be the empty one of a slot without
      // audio yet: a picture of the samples shows something.
      const size_t n = size_t(*w) * *h * 4;
      bool lit = false;
      for (size_t i = 0; i < n && !lit; i += 4) lit = pic[i] > 20 || pic[i + 1] > 20 || pic[i + 2] > 20;
      return lit && (!ready || ready(pic, *w));
    });
    EXPECT_TRUE(drawn);
    return pic;
  }
};

int32_t sampleAt(const Bytes& raw, int bits, uint32_t frame, int ch)
{
  if (bits == 16) {
    int16_t v;
    memcpy(&v, raw.data() + (size_t(frame) * 2 + ch) * 2, 2);
    return v;
  }
  int32_t v;
  memcpy(&v, raw.data() + (size_t(frame) * 2 + ch) * 4, 4);
  return v;
}

// Topmost row of column x whose green (or, with any, any colour) exceeds
// the background, in rows [from, to); -1 when none is.
int32_t topLit(const Bytes& pic, uint32_t w, int32_t x, int32_t from, int32_t to, bool any = false)
{
  for (int32_t y = std::max(from, 0); y < to; ++y) {
    const uint8_t* p = &pic[(size_t(y) * w + size_t(x)) * 4];
    if (p[1] > 20 || (any && (p[0] > 20 || p[2] > 20))) return y;
  }
  return -1;
}

TEST_F(ScopeAudio, LevelsAreSoxPeaksPerChannel)
{
  const struct {
    const char* name;
    int bits;
    const char* effects;
  } cases[] = {
      {"24-bit 1 kHz / 5 kHz", 24, "synth 0.1 sine 1000 sine 5000 remix 1v0.5 2v0.1"},
      {"16-bit 5 kHz / 1 kHz", 16, "synth 0.1 sine 5000 sine 1000 remix 1v0.89 2v0.02"},
      {"24-bit noise", 24, "synth 0.1 whitenoise whitenoise remix 1v0.3 2v0.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveVector e(nullptr);
    audioFormat(e, c.bits, 48000);
    scope(e, 1, WV_AUDIO_HISTOGRAM, 0, 1024, 1024);
    const Bytes raw = synth(c.effects, c.bits, 48000);
    ASSERT_FALSE(raw.empty());
    uint32_t w = 0, h = 0;
    picture(e, 1, raw, &w, &h);
    const auto want = soxPeaks(raw, c.bits, 48000);
    ASSERT_EQ(want.size(), 2u);
    uint16_t levels[2];
    {
      std::lock_guard<std::mutex> g(e.m_audioLock);
      levels[0] = e.m_levels[0];
      levels[1] = e.m_levels[1];
    }
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_GT(levels[ch], 0);
      EXPECT_NEAR(20 * log10(levels[ch] / 65535.0), want[size_t(ch)], 0.1) << "channel " << ch;
    }
    e.StopThread();
  }
}

TEST_F(ScopeAudio, HistogramColumnsCountTheSamples)
{
  const struct {
    const char* name;
    int bits;
    uint32_t settings;
    const char* effects;
  } cases[] = {
      {"16-bit noise, linear", 16, 0, "synth 0.1 whitenoise whitenoise remix 1v0.8 2v0.3"},
      {"24-bit noise, square root", 24, 0x1000000, "synth 0.1 whitenoise whitenoise remix 1v0.5 2v0.9"},
      {"24-bit tone, log axis, log scale", 24, 0x20000000 | 0x4000000, "synth 0.1 sine 1000 sine 300 remix 1v0.7 2v0.2"},
      {"16-bit tone, log axis, cube root", 16, 0x20000000 | 0x2000000, "synth 0.1 sine 700 sine 300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveVector e(nullptr);
    audioFormat(e, c.bits, 48000);
    scope(e, 0, WV_AUDIO_HISTOGRAM, c.settings, 640, 480);
    const Bytes raw = synth(c.effects, c.bits, 48000);
    ASSERT_FALSE(raw.empty());
    uint32_t w = 0, h = 0;
    const Bytes pic = picture(e, 0, raw, &w, &h);
    ASSERT_EQ(w, 1024u);
    ASSERT_EQ(h, 1024u);
    // The same samples counted by magnitude, 1024 bins a channel.
    std::vector<uint32_t> bins(2048, 0);
    for (uint32_t i = 0; i < kFrames; ++i)
      for (int ch = 0; ch < 2; ++ch) {
        const double full = c.bits == 16 ? 32767.0 : 2147483648.0;
        const double x = std::min(1023.0, fabs(double(sampleAt(raw, c.bits, i, ch))) * 1023.0 / full);
        const double b = (c.settings & 0x20000000) ? ceil(log10(std::max(x, 1.0)) * 1023.0 / log10(1023.0)) : ceil(x);
        ++bins[size_t(ch) * 1024 + size_t(b)];
      }
    const double peak = std::max(1u, *std::max_element(bins.begin(), bins.end()));
    int checked = 0;
    for (int32_t x = 0; x < 1024; ++x) {
      const double v = bins[size_t(x)];
      double f = v / peak;
      switch (c.settings & 0x0F000000) {
      case 0x1000000: f = sqrt(v / peak); break;
      case 0x2000000: f = cbrt(v / peak); break;
      case 0x4000000: f = log10(v + 1) / log10(peak + 1); break;
      }
      const int32_t top = 1024 - int32_t(1023 * f);
      const int32_t lit = topLit(pic, w, x, 0, 1024);
      if (top >= 1024) {
        EXPECT_EQ(lit, -1) << "column " << x;
      } else {
        EXPECT_NEAR(lit, top, 1) << "column " << x;
        ++checked;
      }
    }
    EXPECT_GT(checked, 3);
    e.StopThread();
  }
}

TEST_F(ScopeAudio, SpectrumBarsAreTheDftOfTheSamples)
{
  const int W = 1024, H = 480;
  const struct {
    const char* name;
    int bits, rate;
    uint32_t settings;
    const char* effects;
    double tones[2]; // the tallest bar of each pass sits at its tone
  } cases[] = {
      {"split 1 kHz / 5 kHz, 24-bit", 24, 48000, 0x200000, "synth 0.1 sine 1000 sine 5000 remix 1v0.5 2v0.5",
       {1000, 5000}},
      {"split, Hann, 2048", 24, 48000, 0x200000 | 0x100 | 0x4000000, "synth 0.1 sine 5000 sine 1000", {5000, 1000}},
      {"pair, 16-bit 44.1 kHz", 16, 44100, 0, "synth 0.1 sine 1000 sine 1000 remix 1v0.6 2v0.6", {1000, 0}},
      {"pair, Blackman, 512", 16, 48000, 0x400 | 0x2000000, "synth 0.1 sine 5000 sine 5000", {5000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveVector e(nullptr);
    audioFormat(e, c.bits, c.rate);
    scope(e, 2, WV_AUDIO_SPECTRUM, c.settings, W, H);
    const Bytes raw = synth(c.effects, c.bits, c.rate);
    ASSERT_FALSE(raw.empty());
    uint32_t w = 0, h = 0;
    const Bytes pic = picture(e, 2, raw, &w, &h);
    ASSERT_EQ(w, uint32_t(W));
    ASSERT_EQ(h, uint32_t(H));
    static const int kLength[8] = {1024, 256, 512, 1024, 2048, 4096, 8192, 16384};
    const int N = kLength[(c.settings >> 24) & 7];
    const int n = c.rate < 40000 ? N : N / 2;
    const int m = int(std::min<uint32_t>(uint32_t(N), kFrames) / 2);
    const bool split = (c.settings & 0x200000) != 0;
    const double unit = c.bits == 16 ? 1.0 : 1.0 / 65535.0;
    const double bw = std::max(1.0, double(W) / n);
    for (int pass = 0; pass < (split ? 2 : 1); ++pass) {
      SCOPED_TRACE(pass);
      std::vector<double> in(size_t(N), 0.0);
      for (int i = 0; i < m; ++i) {
        in[size_t(2 * i)] = sampleAt(raw, c.bits, uint32_t(i), split ? pass : 0) * unit;
        in[size_t(2 * i + 1)] = sampleAt(raw, c.bits, uint32_t(i), split ? pass : 1) * unit;
      }
      // Output value j of the real transform: bin (j + 1) / 2, its real
      // part for odd j, its imaginary part for even j.
      std::vector<double> v(size_t(n), 0.0);
      for (int j = 1; j < n; ++j) {
        const int k = (j + 1) / 2;
        double acc = 0;
        for (int t = 0; t < N; ++t) {
          const double a = 2 * M_PI * double(k) * t / N;
          acc += in[size_t(t)] * ((j & 1) ? cos(a) : -sin(a));
        }
        double weight = 1;
        const double mm = n - 1, ang = 2 * M_PI * j / mm;
        if ((c.settings & 0xF00) == 0x100) weight = 0.5 * (1 - cos(ang));
        if ((c.settings & 0xF00) == 0x400) weight = 0.42 - 0.5 * cos(ang) + 0.08 * cos(2 * ang);
        v[size_t(j - 1)] = log10(fabs(acc * weight) * 0.08 / N + 1);
      }
      const double s = split ? (H - 80) / 2 : H - 80;
      const int32_t base = split ? (pass == 0 ? 2 * ((H - 40) / 2) : (H - 40) / 2) : H - 40;
      int tallest = 0;
      for (int i = 0; i < n; ++i) {
        if (v[size_t(i)] > v[size_t(tallest)]) tallest = i;
        const int32_t x0 = int32_t(i * bw);
        if (x0 >= W) continue;
        const int32_t y0 = int32_t(base - std::min(v[size_t(i)], 1.0) * s * 0.9);
        const int32_t lit = topLit(pic, w, x0, base - int32_t(s), base);
        if (y0 >= base) EXPECT_EQ(lit, -1) << "bar " << i;
        else EXPECT_NEAR(lit, y0, 1) << "bar " << i << " v " << v[size_t(i)];
      }
      // Bar i shows output value i + 1, bin (i + 2) / 2; the transform runs
      // over two values a frame, so a bin spans 2 x rate / N hertz.
      const double binHz = 2.0 * c.rate / N;
      const double hz = ((tallest + 2) / 2) * binHz;
      EXPECT_NEAR(hz, c.tones[pass], binHz)
          << "tallest bar " << tallest;
    }
    e.StopThread();
  }
}

TEST_F(ScopeAudio, LogarithmicSpectrumGroupsTheDftOfTheSamples)
{
  // At 48 kHz the logarithmic axis transforms rate / 2 values: bins of
  // 4 Hz (two values a frame), bars from output value 8, groups doubling
  // every 8 bars (size code 0).
  const int W = 800, H = 400, rate = 48000, N = rate / 2;
  CWaveVector e(nullptr);
  audioFormat(e, 24, rate);
  scope(e, 3, WV_AUDIO_SPECTRUM, 0x20000000, W, H);
  const Bytes raw = synth("synth 0.1 sine 1000 sine 1000 remix 1v0.5 2v0.5", 24, rate);
  ASSERT_FALSE(raw.empty());
  uint32_t w = 0, h = 0;
  const Bytes pic = picture(e, 3, raw, &w, &h);
  ASSERT_EQ(w, uint32_t(W));
  const int m = int(kFrames / 2);
  std::vector<double> in(size_t(2 * m));
  for (int i = 0; i < m; ++i) {
    in[size_t(2 * i)] = sampleAt(raw, 24, uint32_t(i), 0) / 65535.0;
    in[size_t(2 * i + 1)] = sampleAt(raw, 24, uint32_t(i), 1) / 65535.0;
  }
  // Output value j of the transform (the rest of the input is zero).
  const auto level = [&](int j) {
    const int k = (j + 1) / 2;
    double acc = 0;
    for (size_t t = 0; t < in.size(); ++t) {
      const double a = 2 * M_PI * double(k) * double(t) / N;
      acc += in[t] * (j == 0 ? 1.0 : (j & 1) ? cos(a) : -sin(a));
    }
    return log10(fabs(acc) * 0.4 / N + 1);
  };
  std::vector<double> v;
  std::vector<int> first;
  double p = 8;
  int g = 1;
  for (int u = 0; u < N / 2; ++u) {
    if (p + g > N / 2) break; // the bar would reach value N / 2
    double sum = 0;
    for (int j = int(p); j < p + g; ++j) sum += level(j);
    v.push_back(sum / g);
    first.push_back(int(p));
    p += g;
    if (u != 0 && u % 8 == 0) g *= 2;
  }
  ASSERT_GT(v.size(), 20u);
  const double bw = std::max(1.0, double(W) / double(v.size()));
  const int32_t base = H - 40;
  const double sc = H - 80;
  size_t tallest = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] > v[tallest]) tallest = i;
    const int32_t x0 = int32_t(double(i) * bw);
    if (x0 >= W) continue;
    const int32_t y0 = int32_t(base - std::min(v[i], 1.0) * sc * 0.9);
    const int32_t lit = topLit(pic, w, x0, base - int32_t(sc), base);
    if (y0 >= base) EXPECT_EQ(lit, -1) << "bar " << i;
    else EXPECT_NEAR(lit, y0, 1) << "bar " << i;
  }
  // The tallest group holds the tone's bin (1000 Hz / 4 Hz = 250).
  const int j0 = first[tallest], j1 = tallest + 1 < first.size() ? first[tallest + 1] : N / 2;
  EXPECT_LE((j0 + 1) / 2, 251) << "tallest bar " << tallest;
  EXPECT_GE((j1 + 1) / 2, 249) << "tallest bar " << tallest;
  e.StopThread();
}

TEST_F(ScopeAudio, OddAudioDrawsNothingAndReadsInsideItsFrame)
{
  // Pictures drawn straight onto a surface, with formats and frames the
  // feed may hand over: no bars, no reads past the frame (ASan).
  Bytes buf(size_t(256) * 256 * 4, 0);
  KVDrawSurface* d = nullptr;
  ASSERT_EQ(GetDrawType(1, 256, 256, 1024, buf.data(), &d), 0);
  const auto lit = [&] {
    for (size_t i = 0; i < buf.size(); i += 4)
      if (buf[i] || buf[i + 1] || buf[i + 2]) return true;
    return false;
  };
  const struct {
    const char* name;
    int bits, rate;
    uint32_t bytes, settings;
    bool histogram;
  } cases[] = {
      {"spectrum at rate 0, log axis", 16, 0, 64, 0x20000000, false},
      {"spectrum of 8-bit audio, 3 bytes", 8, 48000, 3, 0, false},
      {"spectrum of 28-bit audio", 28, 48000, 64, 0, false},
      {"spectrum of 16-bit audio, 3 bytes", 16, 48000, 3, 0, false},
      {"histogram of 8-bit audio", 8, 48000, 64, 0, true},
      {"histogram of 24-bit audio, 7 bytes", 24, 48000, 7, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveVector e(nullptr);
    audioFormat(e, c.bits, c.rate);
    std::vector<uint8_t> samples(c.bytes, 0x7F);
    DFRAME* frames[WV_AUDIO_PAIRS] = {frameOf(samples.data(), c.bytes)};
    std::fill(buf.begin(), buf.end(), 0);
    if (c.histogram) e.DrawAudioHistogram(0, 0, 256, 256, c.settings, d, frames);
    else e.DrawAudioSpectrum(0, 0, 256, 256, c.settings, d, frames);
    EXPECT_FALSE(lit());
    CWaveVector::ReleaseAudioFrames(frames);
    // No frame, or no surface: nothing.
    EXPECT_EQ(e.DrawAudioSpectrum(0, 0, 256, 256, 0, d, frames), 0);
    EXPECT_EQ(e.DrawAudioHistogram(0, 0, 256, 256, 0, nullptr, frames), 0);
  }
  // Meters without channels or bars.
  CWaveVector e(nullptr);
  MeterLayout layout{};
  uint32_t over[16] = {}, mute[16] = {};
  EXPECT_EQ(e.DrawAudioMeters(0, 0, 256, 256, 0, d, &layout, over, mute), 0);
  EXPECT_EQ(e.DrawAudioMeters(0, 0, 256, 256, 0, d, nullptr, over, mute), 0);
  EXPECT_FALSE(lit());
  ReleaseDraw(d);
}

// The meters' clock, set by the test.
std::atomic<uint32_t> g_now{10000};
uint32_t testClock(void*) { return g_now.load(); }

TEST_F(ScopeAudio, MeterBarsStandAtSoxPeaksAndHoldOverAndMute)
{
  // Type 19 at 400 x 300, a stereo pair: bars 10 wide centred at x 126 and
  // 262, from y 270 (-70 dB) up to y 30 (0 dB).
  const int W = 400, H = 300;
  const int32_t bars[2] = {126, 262}, bottom = 270, top = 30;
  CWaveVector e(nullptr);
  audioFormat(e, 24, 48000);
  scope(e, 4, WV_AUDIO_METERS, 0, W, H);
  g_now = 10000;
  vsyncSetMsSource(testClock, nullptr);
  struct Restore {
    ~Restore() { vsyncSetMsSource(nullptr, nullptr); }
  } restore;
  const auto px = [](const Bytes& pic, uint32_t w, int32_t x, int32_t y) { return &pic[(size_t(y) * w + x) * 4]; };
  const auto grey = [&](const Bytes& pic, uint32_t w, int32_t x, int32_t y) {
    const uint8_t* p = px(pic, w, x, y);
    return p[0] > 150 && p[1] > 150 && p[2] > 150;
  };
  {
    SCOPED_TRACE("levels");
    const Bytes raw = synth("synth 0.1 sine 1000 sine 5000 remix 1v0.5 2v0.01", 24, 48000);
    const auto want = soxPeaks(raw, 24, 48000);
    ASSERT_EQ(want.size(), 2u);
    uint32_t w = 0, h = 0;
    const Bytes pic = picture(e, 4, raw, &w, &h);
    ASSERT_EQ(w, uint32_t(W));
    for (int ch = 0; ch < 2; ++ch) {
      const double g = 1 - (0 - want[size_t(ch)]) / 70.0;
      const int32_t y = int32_t(bottom + g * (top - bottom));
      EXPECT_NEAR(topLit(pic, w, bars[ch], 0, H, true), y, 1) << "channel " << ch;
      // Green to -20 dB, cyan to -10 dB, blue above.
      const uint8_t* low = px(pic, w, bars[ch], bottom - 5);
      EXPECT_TRUE(low[1] > 200 && low[0] < 30 && low[2] < 30);
      if (want[size_t(ch)] > -10) {
        const uint8_t* mid = px(pic, w, bars[ch], bottom - int32_t(0.78 * 240));
        EXPECT_TRUE(mid[1] > 200 && mid[0] > 200 && mid[2] < 30);
        const uint8_t* hi = px(pic, w, bars[ch], y + 2);
        EXPECT_TRUE(hi[0] > 200 && hi[1] < 30 && hi[2] < 30);
      }
      EXPECT_FALSE(grey(pic, w, bars[ch] - 17, top - 11)) << "no OVER";
      EXPECT_FALSE(grey(pic, w, bars[ch] - 17, bottom - 11)) << "no MUTE";
    }
  }
  const Bytes full = synth("synth 0.1 square 100 square 100 remix 1v0.95 2v0", 24, 48000);
  const Bytes silence(full.size(), 0);
  uint32_t w = 0, h = 0;
  // Full scale on the left: OVER above its bar, MUTE under the silent right.
  SCOPED_TRACE("full scale");
  picture(e, 4, full, &w, &h, [&](const Bytes& p, uint32_t pw) {
    return grey(p, pw, bars[0] - 17, top - 11) && grey(p, pw, bars[1] - 17, bottom - 11);
  });
  // Silence: the left bar empties; 1.5 s later OVER is still held.
  SCOPED_TRACE("silence");
  picture(e, 4, silence, &w, &h, [&](const Bytes& p, uint32_t pw) {
    return topLit(p, pw, bars[0], top + 3, bottom - 13, true) == -1;
  });
  g_now = 11500;
  Bytes pic = picture(e, 4, silence, &w, &h);
  EXPECT_TRUE(grey(pic, w, bars[0] - 17, top - 11)) << "OVER held";
  EXPECT_TRUE(grey(pic, w, bars[0] - 17, bottom - 11)) << "MUTE on the silent left";
  // Past 2 s after the last full-scale picture OVER goes; MUTE stays while
  // the silence lasts.
  g_now = 12100;
  SCOPED_TRACE("OVER gone");
  pic = picture(e, 4, silence, &w, &h, [&](const Bytes& p, uint32_t pw) { return !grey(p, pw, bars[0] - 17, top - 11); });
  EXPECT_TRUE(grey(pic, w, bars[0] - 17, bottom - 11));
  EXPECT_TRUE(grey(pic, w, bars[1] - 17, bottom - 11));
  e.StopThread();
}

TEST_F(ScopeAudio, TwoMeterSlotsShareTheHoldStamps)
{
  // Two type-19 slots draw from the engine's one set of OVER/MUTE stamps on
  // their own workers (TSan checks the stamps' lock): both show OVER above
  // the full-scale left bar and MUTE under the silent right one.
  const int W = 400, H = 300;
  const int32_t bars[2] = {126, 262}, bottom = 270, top = 30;
  CWaveVector e(nullptr);
  audioFormat(e, 24, 48000);
  scope(e, 2, WV_AUDIO_METERS, 0, W, H);
  scope(e, 3, WV_AUDIO_METERS, 0, W, H);
  const Bytes full = synth("synth 0.1 square 100 square 100 remix 1v0.95 2v0", 24, 48000);
  const auto grey = [&](const Bytes& pic, uint32_t w, int32_t x, int32_t y) {
    const uint8_t* p = &pic[(size_t(y) * w + size_t(x)) * 4];
    return p[0] > 150 && p[1] > 150 && p[2] > 150;
  };
  const auto labelled = [&](const Bytes& p, uint32_t pw) {
    return grey(p, pw, bars[0] - 17, top - 11) && grey(p, pw, bars[1] - 17, bottom - 11);
  };
  for (int32_t slot : {2, 3}) {
    SCOPED_TRACE(slot);
    uint32_t w = 0, h = 0;
    const Bytes pic = picture(e, slot, full, &w, &h, labelled);
    EXPECT_TRUE(labelled(pic, w));
  }
  e.StopThread();
}

// Lit pixels of a picture (any channel above the background).
std::vector<std::pair<int32_t, int32_t>> litPixels(const Bytes& pic, uint32_t w, uint32_t h)
{
  std::vector<std::pair<int32_t, int32_t>> v;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &pic[(size_t(y) * w + x) * 4];
      if (p[0] > 20 || p[1] > 20 || p[2] > 20) v.emplace_back(int32_t(x), int32_t(y));
    }
  return v;
}

TEST_F(ScopeAudio, WaveColumnsAreTheMeansOfTheirSamples)
{
  // Type 0x40000 (256 x 256): each column holds the mean of its span of
  // samples, the left channel around row 64, the right around row 192.
  const struct {
    const char* name;
    int bits;
    const char* effects;
  } cases[] = {
      {"24-bit 1 kHz / 300 Hz", 24, "synth 0.1 sine 1000 sine 300 remix 1v0.4 2v0.3"},
      {"16-bit 5 kHz / noise", 16, "synth 0.1 sine 5000 whitenoise remix 1v0.45 2v0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveVector e(nullptr);
    audioFormat(e, c.bits, 48000);
    scope(e, 0, WV_AUDIO_WAVE, 0, 640, 480);
    const Bytes raw = synth(c.effects, c.bits, 48000);
    ASSERT_FALSE(raw.empty());
    uint32_t w = 0, h = 0;
    const Bytes pic = picture(e, 0, raw, &w, &h);
    ASSERT_EQ(w, 256u);
    ASSERT_EQ(h, 256u);
    for (int ch = 0; ch < 2; ++ch) {
      for (uint32_t x = 0; x < 256; ++x) {
        const uint32_t lo = x * kFrames / 256, hi = ((x + 1) * kFrames + 255) / 256;
        int64_t sum = 0;
        for (uint32_t i = lo; i < hi; ++i) sum += int64_t(sampleAt(raw, c.bits, i, ch)) * (c.bits == 16 ? 65536 : 1);
        const double v = std::min(std::max(double(sum / int64_t(hi - lo)) / 2147483648.0, -0.5), 0.5);
        const double y = (ch == 0 ? 64 : 192) - 128 * v;
        const int32_t lit = topLit(pic, w, int32_t(x), ch * 128, ch * 128 + 128);
        EXPECT_NEAR(lit, y, 1) << "channel " << ch << " column " << x;
        const uint8_t* p = &pic[(size_t(lit < 0 ? 0 : lit) * w + x) * 4];
        EXPECT_TRUE(p[1] > 240 && p[0] > 100 && p[0] < 150 && p[2] > 100 && p[2] < 150) << "colour at column " << x;
      }
    }
    e.StopThread();
  }
}

TEST_F(ScopeAudio, VectorAndPhaseOfInPhaseAndOpposedChannels)
{
  // sox's tone on both channels, once as L = R and once as L = -R.
  const Bytes same = synth("synth 0.1 sine 700 remix 1v0.4 1v0.4", 24, 48000);
  const Bytes opposed = synth("synth 0.1 sine 700 remix 1v0.4 1v-0.4", 24, 48000);
  ASSERT_FALSE(same.empty());
  ASSERT_FALSE(opposed.empty());
  for (uint32_t i = 0; i < kFrames; i += 97) {
    ASSERT_EQ(sampleAt(same, 24, i, 0), sampleAt(same, 24, i, 1));
    ASSERT_NEAR(sampleAt(opposed, 24, i, 0), -double(sampleAt(opposed, 24, i, 1)), 256.0);
  }
  const double k = 1.0 / 2147483648.0;
  double peak = 0;
  for (uint32_t i = 0; i < kFrames; ++i) peak = std::max(peak, fabs(double(sampleAt(same, 24, i, 0))));
  {
    // Lissajous (bit 25): L = R is the vertical through the centre, from
    // (1 - 2 peak) to (1 + 2 peak) of the half height; L = -R the
    // horizontal through it.
    SCOPED_TRACE("lissajous");
    for (const bool inPhase : {true, false}) {
      SCOPED_TRACE(inPhase ? "L = R" : "L = -R");
      CWaveVector e(nullptr);
      audioFormat(e, 24, 48000);
      scope(e, 1, WV_AUDIO_VECTOR, 0x2000000, 800, 600);
      uint32_t w = 0, h = 0;
      const Bytes pic = picture(e, 1, inPhase ? same : opposed, &w, &h);
      ASSERT_EQ(w, 1024u);
      const auto lit = litPixels(pic, w, h);
      ASSERT_FALSE(lit.empty());
      int32_t lo = 1 << 30, hi = -1;
      for (const auto& p : lit) {
        const int32_t along = inPhase ? p.second : p.first, across = inPhase ? p.first : p.second;
        EXPECT_NEAR(across, 512, 1) << "pixel " << p.first << "," << p.second;
        lo = std::min(lo, along);
        hi = std::max(hi, along);
      }
      EXPECT_NEAR(lo, int32_t((1 - 2 * peak * k) * 512), 2);
      EXPECT_NEAR(hi, int32_t((1 + 2 * peak * k) * 512), 2);
      e.StopThread();
    }
  }
  {
    // Polar (no mode bit): L = R stands on the centre line up from the
    // bottom, to 0.7 of the height for the peak.
    SCOPED_TRACE("polar");
    CWaveVector e(nullptr);
    audioFormat(e, 24, 48000);
    scope(e, 1, WV_AUDIO_VECTOR, 0, 800, 600);
    uint32_t w = 0, h = 0;
    const Bytes pic = picture(e, 1, same, &w, &h);
    const auto lit = litPixels(pic, w, h);
    ASSERT_FALSE(lit.empty());
    int32_t top = 1 << 30;
    for (const auto& p : lit) {
      EXPECT_NEAR(p.first, 512, 1);
      top = std::min(top, p.second);
    }
    const float a = float(peak * k);
    const double m = 2.0 * double(a * sqrtf(1 - a * a / 2));
    EXPECT_NEAR(top, int32_t(1024 - 0.7 * 1024 * m), 2);
    e.StopThread();
  }
  {
    // Phase: in phase every sounding pair sits on the bottom row, opposed
    // on the top row; the mean line is the mean of the pairs' values.
    SCOPED_TRACE("phase");
    for (const bool inPhase : {true, false}) {
      SCOPED_TRACE(inPhase ? "L = R" : "L = -R");
      const Bytes& raw = inPhase ? same : opposed;
      CWaveVector e(nullptr);
      audioFormat(e, 24, 48000);
      scope(e, 2, WV_AUDIO_PHASE, 0, 800, 600);
      uint32_t w = 0, h = 0;
      const Bytes pic = picture(e, 2, raw, &w, &h);
      ASSERT_EQ(w, 1024u);
      double sum = 0;
      for (uint32_t i = 0; i < kFrames; ++i) {
        const double L = sampleAt(raw, 24, i, 0), R = sampleAt(raw, 24, i, 1);
        sum += L * L + R * R > 0 ? L * R / (L * L + R * R) + 0.5 : 0.0;
      }
      const int32_t mean = int32_t(1023 * sum / kFrames);
      if (inPhase) EXPECT_GE(mean, 1015) << "mean " << sum / kFrames; // 4 silent pairs of 800
      else EXPECT_LE(mean, 1) << "mean " << sum / kFrames;
      // The mean line runs across the whole width.
      for (uint32_t x = 0; x < w; x += 37) EXPECT_EQ(topLit(pic, w, int32_t(x), mean, mean + 1), mean) << x;
      // Single precision may leave a value of 1 a hair below: row 1022.
      const int32_t row = inPhase ? 1022 : 0;
      for (uint32_t i = 0; i < kFrames; ++i) {
        if (sampleAt(raw, 24, i, 0) == 0) continue;
        const int32_t x = int32_t(1024.0 / kFrames * i);
        EXPECT_NE(topLit(pic, w, x, row, row + 2), -1) << "pair " << i;
      }
      e.StopThread();
    }
  }
}

} // namespace
