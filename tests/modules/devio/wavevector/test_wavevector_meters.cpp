// Meter layouts as the application receives them (item 64019 of a meter
// slot) and the loudness bars as the worker draws them from the slot's
// readings.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "deviomode.h"
#include "deviomonitor.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

struct Layout {
  Bytes b;
  uint32_t u32(size_t at) const
  {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
  }
  double f64(size_t at) const
  {
    double v;
    memcpy(&v, b.data() + at, 8);
    return v;
  }
  uint32_t segments() const { return u32(16); }
  uint32_t ticks() const { return u32(2072); }
  uint32_t lows() const { return u32(48160); }
  uint32_t ups() const { return u32(48680); }
  uint32_t texts() const { return u32(49200); }
  uint32_t boxes() const { return u32(115448); }
  std::string text(uint32_t i) const { return std::string(reinterpret_cast<const char*>(b.data() + 49204 + 13 * i)); }
  // Line i of a table at `at`: x0, y0, x1, y1.
  std::vector<double> line(size_t at, uint32_t i) const
  {
    std::vector<double> v(4);
    memcpy(v.data(), b.data() + at + 32 * size_t(i), 32);
    return v;
  }
  std::vector<double> rect(uint32_t i) const { return line(68344, i); }
  int count(const std::string& t) const
  {
    int n = 0;
    for (uint32_t i = 0; i < texts(); ++i) n += text(i) == t;
    return n;
  }
};

class ScopeMeters : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
  }
  void send(CWaveVector& e, Cmd& c) { g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
  void slot(CWaveVector& e, int32_t s, uint32_t type, uint32_t settings, int W, int H)
  {
    Cmd t = item(15, 64007, s, 0x40 | 0x20 | 0x100, int32_t(type));
    t->start = int32_t(settings);
    t->videoMask = 0;
    t->audioMask = uint32_t(W) << 16 | uint32_t(H);
    send(e, t);
  }
  Layout request(CWaveVector& e, int32_t s, int W, int H)
  {
    Cmd rq(sizeof(MeterLayout));
    rq->command = 14;
    rq->item = 64019;
    rq->value = s;
    rq->start = W;
    rq->end = H;
    send(e, rq);
    EXPECT_NE(rq->flags & 0x2000, 0u) << "record copied";
    Layout l;
    l.b.assign(rq->data, rq->data + sizeof(MeterLayout));
    return l;
  }
  void channels(CWaveVector& e, uint16_t n)
  {
    XJQAUDIO au;
    memset(&au, 0, sizeof(au));
    au.wfx.bitsPerSample = 24;
    au.wfx.samplesPerSec = 48000;
    au.wfx.channels = n;
    e.SetAudioInfo(&au);
    e.SetAudioPairs(uint32_t(n + 1) / 2);
  }
};

TEST_F(ScopeMeters, LayoutsCarryTicksValuesNamesAndMarks)
{
  const struct {
    const char* name;
    uint32_t type, settings;
    uint16_t channels;
    uint32_t bars, ticks, texts, marks, boxes;
    double lower;
  } cases[] = {
      // Kind 3: 15 long (labelled) and 40 short ticks a bar.
      {"stereo, kind 3", 19, 0, 2, 2, 2 * 55, 2 + 2 * 15, 2, 0, -20},
      // Sixteen channels: the left bars carry no values.
      {"16 channels", 19, 0, 16, 16, 16 * 55, 16 + 8 * 15, 16, 0, -20},
      // Kind 4 (settings 2): 15 long, 40 short; kind 5 (4): 15 and 36.
      {"stereo, kind 4", 19, 2, 2, 2, 2 * 55, 2 + 2 * 15, 2, 0, -20},
      {"stereo, kind 5", 19, 4, 2, 2, 2 * 51, 2 + 2 * 15, 2, 0, -24},
      // 7.1 (code 100): eight bars of kind 2, five labelled ticks each.
      {"surround 7.1", 20, (1u << 29) | 100, 8, 8, 8 * 5, 8 + 8 * 5, 8, 0, -20},
      {"surround 5.1", 20, (1u << 28) | 3, 6, 6, 6 * 5, 6 + 6 * 5, 6, 0, -20},
      {"surround, no arrangement", 20, 7, 6, 0, 0, 0, 0, 0, -20},
      // Four loudness meters of kind 1: 11 long and 17 short ticks, a box
      // and a mode name each, no threshold marks.
      {"loudness", 21, 0, 2, 4, 4 * 28, 4 * (1 + 11 + 1), 0, 16, -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveVector e(nullptr);
    channels(e, c.channels);
    slot(e, 1, c.type, c.settings, 800, 600);
    const Layout l = request(e, 1, 800, 600);
    EXPECT_EQ(l.segments(), 4 * c.bars);
    EXPECT_EQ(l.ticks(), c.ticks);
    EXPECT_EQ(l.texts(), c.texts);
    EXPECT_EQ(l.lows(), c.marks);
    EXPECT_EQ(l.ups(), c.marks);
    EXPECT_EQ(l.boxes(), c.boxes);
    EXPECT_EQ(l.f64(117504), 10.0);
    EXPECT_EQ(l.f64(117512), c.lower);
  }
}

TEST_F(ScopeMeters, StereoTicksSitOnTheScale)
{
  // 640 x 480, two channels: bars at x 206 and 422 (q = 206), from y 432
  // (-70 dB) up to y 48 (0 dB).
  CWaveVector e(nullptr);
  channels(e, 2);
  slot(e, 0, 19, 0, 640, 480);
  const Layout l = request(e, 0, 640, 480);
  ASSERT_EQ(l.segments(), 8u);
  const auto left = l.line(24, 0);
  EXPECT_EQ(left, (std::vector<double>{201, 432, 201, 432 - 384}));
  // The first bar's ticks: 0 dB at the top, -40 at 4/7 of the way up, on
  // the right edge, 5 pixels long; the -20 value to their right.
  bool top = false, mid = false;
  for (uint32_t i = 0; i < 55; ++i) {
    const auto t = l.line(2080, i);
    EXPECT_EQ(t[0], 211.0);
    EXPECT_TRUE(t[2] == 216.0 || t[2] == 213.0);
    top = top || (t[1] == 48 && t[2] == 216);
    mid = mid || (fabs(t[1] - (432 - 384 * 30.0 / 70)) < 1e-3 && t[2] == 216);
  }
  EXPECT_TRUE(top);
  EXPECT_TRUE(mid);
  EXPECT_EQ(l.count("L1"), 1);
  EXPECT_EQ(l.count("R1"), 1);
  EXPECT_EQ(l.count("-20"), 2);
  EXPECT_EQ(l.count("-70"), 2);
  // The name above the bar: centred, 14 pixels wide for two characters.
  for (uint32_t i = 0; i < l.texts(); ++i) {
    if (l.text(i) == "L1") {
      EXPECT_EQ(l.rect(i), (std::vector<double>{206 - 7, 48 - 20 - 8.75, 206 + 7, 48 - 20 + 8.75}));
    }
  }
  // Threshold marks left of the bar at 5/7 and 6/7 of its height.
  const double up = double(float(432 - 384 * 6.0 / 7));
  EXPECT_EQ(l.line(48688, 0), (std::vector<double>{201, up, 196, up}));
}

TEST_F(ScopeMeters, SurroundRearBarsTurnBehindTheListener)
{
  const int W = 800, H = 600;
  CWaveVector e(nullptr);
  channels(e, 8);
  slot(e, 0, 20, (1u << 29) | 100, W, H);
  const Layout l = request(e, 0, W, H);
  ASSERT_EQ(l.segments(), 32u);
  EXPECT_EQ(l.count("Lsr"), 1);
  EXPECT_EQ(l.count("LFE"), 1);
  // Bar 5 (Lsr) stands at P, 60 out, turned by -135 degrees: its left edge
  // runs from (P.x - 5, P.y - 60) turned to (P.x - 5, P.y - 60 - rear).
  const double uh = std::min(double(H), 0.5625 * W), my = (H - uh) / 2 + 0.1 * uh;
  const double px = W >> 1, py = (H >> 1) + 0.04 * H;
  const double rear = int32_t((H - my - py - 60) * 1.414213562373095);
  const double a = -135 * M_PI / 180;
  const auto turn = [&](double x, double y) {
    return std::vector<double>{double(float(px + cos(a) * (x - px) - sin(a) * (y - py))),
                               double(float(py + cos(a) * (y - py) + sin(a) * (x - px)))};
  };
  const auto edge = l.line(24, 5 * 4);
  const auto from = turn(px - 5, py - 60), to = turn(px - 5, py - 60 - rear);
  const std::vector<double> want = {from[0], from[1], to[0], to[1]};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(edge[i], want[i], 1e-3) << i; // the builds' trigonometry may differ a little
}

TEST_F(ScopeMeters, LoudnessBarsFillToTheirReadings)
{
  // 800 x 600: bars at x 80 + 155 k, from y 540 (-41) up to y 60 (-14).
  const int W = 800, H = 600;
  CWaveVector e(nullptr);
  channels(e, 2);
  slot(e, 3, 21, 0, W, H);
  const int32_t readings[4] = {2300, 1400, 4100, 3000};
  {
    std::lock_guard<std::recursive_mutex> g(e.m_slots[3].scopeLock);
    memcpy(e.m_slots[3].loudness, readings, sizeof(readings));
  }
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  send(e, on);
  Bytes samples(800 * 8, 0);
  Bytes pic(size_t(W) * H * 4);
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(waitFor(e, [&] {
    DFRAME* f = frameOf(samples.data(), uint32_t(samples.size()));
    g_devioMonitorServices.scopeAddAudio(&e, f, 0);
    freeFrame(f);
    return e.PublishedCount(3) > 0 && e.CopyNewestPicture(3, pic.data(), pic.size(), &w, &h) == 0 &&
           pic[(size_t(539) * W + 80) * 4 + 1] > 100;
  }));
  ASSERT_EQ(w, uint32_t(W));
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const double r = readings[k] * -0.01, f = (std::min(std::max(r, -41.0), -14.0) + 41) / 27;
    const int32_t x = 80 + 155 * k - 5 + 4, want = int32_t(540 - 480 * f);
    int32_t topGreen = -1;
    for (int32_t y = 0; y < H && topGreen < 0; ++y) {
      const uint8_t* p = &pic[(size_t(y) * W + size_t(x)) * 4];
      if (p[1] > 200 && p[0] < 30 && p[2] < 30) topGreen = y;
    }
    EXPECT_NEAR(topGreen, want, 1);
    // The value in the meter's box, in grey.
    const double q = (W - 40 - 80 - 100) >> 2, z0 = q - 30, z = std::max(0.8 * z0, 50.0);
    const int32_t bx = int32_t(80 + 155 * k + 30 + 0.1 * z0), by = int32_t(540 - 480 + z / 4 + 17.5);
    int grey = 0;
    for (int32_t y = by - int32_t(z / 4); y < by; ++y)
      for (int32_t xx = bx; xx < bx + int32_t(z); ++xx) grey += pic[(size_t(y) * W + size_t(xx)) * 4] > 150;
    EXPECT_GT(grey, 5);
  }
  e.StopThread();
}

// The audio graticule of the square displays and the spectrum axis, as
// item 64019 hands it over.
TEST_F(ScopeMeters, AudioGraticuleFramesTheSquareAndTheFrequencies)
{
  const auto request = [&](CWaveVector& e, int32_t s) {
    Cmd rq(sizeof(AudioGraticule));
    rq->command = 14;
    rq->item = 64019;
    rq->value = s;
    rq->start = 800;
    rq->end = 600;
    send(e, rq);
    EXPECT_NE(rq->flags & 0x2000, 0u);
    Bytes b(rq->data, rq->data + sizeof(AudioGraticule));
    return b;
  };
  const auto i32 = [](const Bytes& b, size_t at) {
    int32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
  };
  const auto label = [&](const Bytes& b, const std::string& t) {
    for (int32_t i = 0; i < i32(b, 1164); ++i)
      if (std::string(reinterpret_cast<const char*>(b.data() + 1424 + 9 * i)) == t)
        return std::vector<int32_t>{i32(b, 1168 + 16 * i), i32(b, 1172 + 16 * i), i32(b, 1176 + 16 * i),
                                    i32(b, 1180 + 16 * i)};
    return std::vector<int32_t>{};
  };
  {
    SCOPED_TRACE("vector, 800 x 600");
    CWaveVector e(nullptr);
    slot(e, 0, 130, 0, 800, 600);
    const Bytes b = request(e, 0);
    EXPECT_EQ((std::vector<int32_t>{i32(b, 0), i32(b, 4), i32(b, 8), i32(b, 12)}),
              (std::vector<int32_t>{155, 55, 645, 545}));
    EXPECT_EQ(i32(b, 40), 7);
    EXPECT_EQ(label(b, "L"), (std::vector<int32_t>{155, 545, 175, 559}));
    EXPECT_EQ(label(b, "R"), (std::vector<int32_t>{625, 545, 645, 559}));
  }
  {
    SCOPED_TRACE("wave: eleven lines, seven labels");
    CWaveVector e(nullptr);
    slot(e, 0, WV_AUDIO_WAVE, 0, 800, 600);
    const Bytes b = request(e, 0);
    EXPECT_EQ(i32(b, 40), 11);
    EXPECT_EQ(i32(b, 1164), 7);
    EXPECT_FALSE(label(b, "Right").empty());
  }
  {
    SCOPED_TRACE("spectrum at 48 kHz: the 1000 mark at L + s (2000 / 48000 - 1 / 512)");
    CWaveVector e(nullptr);
    channels(e, 2);
    slot(e, 0, WV_AUDIO_SPECTRUM, 0, 800, 600);
    const Bytes b = request(e, 0);
    const int32_t x = int32_t(100 + 600 * (2000.0 / 48000 - 1.0 / 512));
    const auto r = label(b, "1000");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], x - 20);
    EXPECT_EQ(r[2], x + 20);
    EXPECT_FALSE(label(b, "5000").empty());
    EXPECT_FALSE(label(b, "10000").empty());
    // Split: two sets of nine grid lines.
    CWaveVector e2(nullptr);
    channels(e2, 2);
    slot(e2, 0, WV_AUDIO_SPECTRUM, 0x200000, 800, 600);
    const Bytes b2 = request(e2, 0);
    EXPECT_EQ(label(b2, "1000").size(), 4u);
    EXPECT_GE(i32(b2, 40), 18);
    // The band axis names its marks too.
    CWaveVector e3(nullptr);
    channels(e3, 2);
    slot(e3, 0, WV_AUDIO_SPECTRUM, 0x20000000, 800, 600);
    const Bytes b3 = request(e3, 0);
    EXPECT_FALSE(label(b3, "100").empty());
    EXPECT_FALSE(label(b3, "1000").empty());
  }
}

} // namespace
