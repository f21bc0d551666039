// Graticule and legend records as the application receives them: a slot is
// given its type and settings through the board's scope items, the view
// words through 64016, and the record is read out of the scope picture
// request (64019). Every expected figure is worked from the record's
// geometry for the asked picture size.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "deviomode.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

using Strings = std::vector<std::string>;

// Fixture for the record tests: a test builds a CWaveVector, sets formats, view words and slot
// types on it, then reads a slot's record back for a picture size.
class ScopeScales : public DevioStoreTest {
protected:
  void SetUp() override
  {
    // The base set-up runs first, so the assignment after it decides which services are in force
    // in the test body, whatever the base installed.
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
    // The helpers' items go through this hook. A fatal failure in SetUp keeps gtest from running
    // the test body, so send() is not reached with a null hook.
    ASSERT_NE(g_devioModeHooks.scopeSetMode, nullptr);
  }
  int32_t send(CWaveVector& e, Cmd& c) { return g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
  // Puts a scope type on a slot: the type travels in the item's value and the settings word in its
  // start field. The hook's answer is dropped, so a refused item shows up later as a wrong record.
  void setType(CWaveVector& e, int slot, uint32_t type, uint32_t settings)
  {
    Cmd t = item(15, 64007, slot, 0x40 | 0x100, int32_t(type));
    t->start = int32_t(settings);
    send(e, t);
  }
  // Sends the colour-matrix word as the value and the transfer word as start. The item names slot
  // 0, but the tests read its effect in slots 1 and 2 too: the words hold for the engine, not for
  // one slot.
  void setView(CWaveVector& e, uint32_t matrix, uint32_t transfer)
  {
    Cmd v = item(15, 64016, 0, 0x40 | 0x100, int32_t(matrix));
    v->start = int32_t(transfer);
    send(e, v);
  }
  // Goes straight to SetVideoInfo instead of through the hook. The bits are per whole pixel, as
  // the last argument is the line's byte count: 1920 pixels at 16 bits give 3840.
  void setFormat(CWaveVector& e, uint32_t code, uint16_t bits, int32_t w = 1920, int32_t h = 1080)
  {
    XJQVIDEO v = videoFormat(w, h, code, bits, uint32_t(w) * bits / 8);
    e.SetVideoInfo(&v);
  }
  // Asks for a slot's scope picture at W x H and returns the record from the answer's payload. T
  // has to be the record kind that the slot's type produces, since the bytes are copied without a
  // type check, and it must be trivially copyable.
  template <class T> T record(CWaveVector& e, int slot, int32_t W, int32_t H, int32_t* answer = nullptr)
  {
    // The item carries room for exactly one record behind its header; the engine fills that room.
    Cmd c(sizeof(T));
    c->command = 14;
    c->item = 64019;
    c->value = slot;
    c->start = W;
    c->end = H;
    const int32_t r = send(e, c);
    if (answer) *answer = r;
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns T.
    EXPECT_TRUE(c->flags & 0x2000) << "record copied";
    // The record is copied out because the payload belongs to c, which ends with this function.
    T out;
    memcpy(&out, c->data, sizeof(T));
    return out;
  }
};

// Turns the first n labels of a record's fixed-size text array into a list, so that one comparison
// checks count, order and padding blanks. n must not exceed the array's length, and each label
// must be zero-terminated.
template <size_t N> Strings texts(const char (*t)[N], uint32_t n)
{
  Strings s;
  for (uint32_t i = 0; i < n; ++i) s.emplace_back(t[i]);
  return s;
}

// The common frame of the waveform scales.
struct Frame {
  // The scale takes 80 % of the width, centred, with ticks of a tenth of that but at most 10. 1920
  // gives w 1536, L 192, R 1728, t 10; 100 gives 80, 10, 90, 8. The members are initialised in
  // declaration order and each one uses those before it, so their order matters.
  int32_t w, L, R, t;
  explicit Frame(int32_t W) : w(int32_t(0.8 * W)), L((W - w) >> 1), R(L + w), t(std::min(w / 10, 10)) {}
};

// Values 1, 2 and 3 of the unit field that starts at bit 27. In the stacked cases below, value 3
// gives the same labels as an empty field.
constexpr uint32_t kIre = 1u << 27, kMv = 2u << 27, kCode3 = 3u << 27;
constexpr uint32_t kUyvy = 0x32767579u; // 8-bit 4:2:2
constexpr uint32_t kV210 = 0x76323130u;

TEST_F(ScopeScales, StackedLumaScaleTexts)
{
  // 1080p type 3 in three rows, one unit per case; the zoom field keeps
  // three labels a side.
  struct Case {
    // The A lists belong to the luma row and the B lists to the chroma rows. An empty leftB means
    // that neither B list is compared.
    uint32_t settings;
    Strings left, right, leftB, rightB;
  };
  // Five labels are four equal steps: codes 940 to 64 fall by 219 (721, 502, 283), codes 960 to 64
  // by 224 (736, 512, 288), and 700 mV by 175.
  const Case cases[] = {
      {kIre,
       {" 100", "  75", "  50", "  25", "  0%"},
       {" 940", " 721", " 502", " 283", "64 d"},
       {"  50", "  25", "0IRE", "  -25", "  -50"},
       {"100", " 75", " 50", " 25", " 0%"}},
      {kMv,
       {" 700", " 525", " 350", " 175", "0 mV"},
       {" 940", " 721", " 502", " 283", "  64"},
       {"350", "175", "0 mV", "-175", "-350"},
       {"100", " 75", " 50", " 25", " 0%"}},
      {0,
       {" 940", " 721", " 502", " 283", "64 d"},
       {" 100", "  75", "  50", "  25", "  0%"},
       {" 960", " 736", " 512", " 288", " 64d"},
       {"100", " 75", " 50", " 25", " 0%"}},
      {kCode3,
       {" 940", " 721", " 502", " 283", "64 d"},
       {" 100", "  75", "  50", "  25", "  0%"},
       {" 960", " 736", " 512", " 288", " 64d"},
       {"100", " 75", " 50", " 25", " 0%"}},
      {kIre | (1u << 25), {" 100", "  50", "  0%"}, {" 940", " 512", "64 d"}, {}, {}},
      {kMv | (1u << 25), {" 700", " 350", "0 mV"}, {" 940", "  50", "   0"}, {}, {}},
      {kCode3 | (3u << 25), {" 940", " 512", "64 d"}, {" 100", "  50", "  0%"}, {}, {}},
  };
  for (const Case& k : cases) {
    // A new engine for each case, so a record built for the case before cannot pass for this one.
    CWaveVector e(nullptr);
    setType(e, 0, 3, k.settings);
    const auto r = record<WaveGraticule>(e, 0, 1920, 1080);
    SCOPED_TRACE(k.settings);
    EXPECT_EQ(texts(r.leftA, r.leftCountA), k.left);
    EXPECT_EQ(texts(r.rightA, r.rightCountA), k.right);
    if (!k.leftB.empty()) {
      EXPECT_EQ(texts(r.leftB, r.leftCountB), k.leftB);
      EXPECT_EQ(texts(r.rightB, r.rightCountB), k.rightB);
    }
    // Twenty steps make 21 lines whatever the zoom; the zoom changes the labels, not the line
    // count.
    EXPECT_EQ(r.countA, 21u);
    EXPECT_EQ(r.countB, 21u);
    EXPECT_EQ(r.built, 1);
    // The mode keeps the low 24 settings bits with bit 0 set. Unit and zoom lie above them and
    // drop out: kIre with zoom 1 gives mode 1.
    EXPECT_EQ(r.mode, (k.settings & 0x00FFFFFEu) | 1u);
    EXPECT_EQ(r.width, 1920.0);
    EXPECT_EQ(r.height, 1080.0);
  }
}

TEST_F(ScopeScales, StackedLumaScaleGeometry)
{
  CWaveVector e(nullptr);
  setType(e, 0, 3, kIre);
  const auto r = record<WaveGraticule>(e, 0, 1920, 1080);
  const Frame f(1920);
  // A row is a third of the height, cut to 90 % and then to 8/9: 360, 324, 288. The 216 lines left
  // over make four gaps of 54, so T is 54 and the rows are 342 apart.
  const int32_t c = int32_t((1080 / 3) * 0.9), g = int32_t(c * 0.8888888888888888);
  const int32_t T = int32_t((1080 - 3 * g) * 0.25);
  EXPECT_EQ(r.rowDistance, uint32_t(int32_t((1080 - 3 * g) * 0.25 + g)));
  EXPECT_EQ(r.area.left, f.L);
  EXPECT_EQ(r.area.top, T);
  EXPECT_EQ(r.area.right, f.R);
  EXPECT_EQ(r.area.bottom, int32_t(T + double(g)));
  // The top line is rounded down to a whole pixel (54 + 23.6 gives 77), while the step stays
  // fractional at about 12.32. Rounding the step as well would let the error grow down the scale.
  const int32_t y0 = int32_t(T + g * 84.0 / 1023);
  const double s = g * 875.0 / 1023 / 20;
  // Each fifth line carries a label and runs from L - t to R + t (182 to 1738). The others are
  // ticks around the right edge, from 1718 to 1738.
  for (int i = 0; i <= 20; ++i) {
    EXPECT_DOUBLE_EQ(r.a[i].y1, y0 + i * s) << i;
    EXPECT_DOUBLE_EQ(r.a[i].x1, i % 5 ? f.R - f.t : f.L - f.t) << i;
    EXPECT_DOUBLE_EQ(r.a[i].x2, f.R + f.t) << i;
  }
  // 100 % at the top label, 40 wide left of the ticks.
  EXPECT_EQ(r.leftRectA[0].top, y0 - 7);
  EXPECT_EQ(r.leftRectA[0].right, f.L - f.t);
  EXPECT_EQ(r.leftRectA[0].left, f.L - f.t - 40);
  // The right labels start where the lines end. The 0 % one sits at 77 + 246 - 7 = 316, with the
  // distance down the scale cut to whole pixels before it is added.
  EXPECT_EQ(r.rightRectA[4].left, f.R + f.t);
  EXPECT_EQ(r.rightRectA[4].top, y0 + int32_t(20 * s) - 7);
  const int32_t cb = int32_t(g * 64.0 / 1023 + T);
  EXPECT_DOUBLE_EQ(r.b[20].y1, cb + 20 * g * 895.0 / 1023 / 20);
}

// Settings bit 0x2 leaves a single luma row, so the B group and the distance between rows are
// zero. The test also covers the two size limits: labels held at the left edge, and a picture too
// low for a scale.
TEST_F(ScopeScales, StackedLumaOnlyAndNarrow)
{
  CWaveVector e(nullptr);
  setType(e, 0, 3, kIre | 0x2);
  auto r = record<WaveGraticule>(e, 0, 1920, 1080);
  EXPECT_EQ(r.countB, 0u);
  EXPECT_EQ(r.rowDistance, 0u);
  EXPECT_EQ(r.leftCountB, 0u);
  EXPECT_EQ(r.countA, 21u);
  // A narrow picture: L - t is 40 or less, every left label starts at 0.
  setType(e, 1, 3, kIre);
  r = record<WaveGraticule>(e, 1, 100, 300);
  ASSERT_EQ(r.leftCountA, 5u);
  // For width 100, L - t is 2, so a label 40 wide would start at -38; it is held at 0 instead.
  for (uint32_t i = 0; i < r.leftCountA; ++i) EXPECT_EQ(r.leftRectA[i].left, 0);
  for (uint32_t i = 0; i < r.leftCountB; ++i) EXPECT_EQ(r.leftRectB[i].left, 0);
  // Too low a picture leaves the record as it was (empty).
  setType(e, 2, 3, kIre);
  r = record<WaveGraticule>(e, 2, 100, 19);
  // The request is still answered and a record copied, so a reader must look at built before using
  // the figures.
  EXPECT_EQ(r.built, 0);
}

// The code labels follow the source's sample depth: the top is 4095, 1023 or 255 and the steps are
// quarters of 4096, 1024 or 256. Settings bit 0x1000000 takes the percent signs off the right
// labels and empties the C and E groups.
TEST_F(ScopeScales, RgbCodeScales)
{
  struct Case {
    uint32_t code;
    uint16_t bits;
    uint32_t settings;
    Strings left, right;
    uint32_t countC, countE;
  };
  const Case cases[] = {
      {0x5231324Cu /* R12L */, 48, 0, {"4095", "3072", "2048", "1024", "0 d"}, {"100%", "75%", "50%", "25%", "0%"}, 9,
       5},
      {kUyvy, 16, 0, {"255", "192", "128", "64", "0 d"}, {"100%", "75%", "50%", "25%", "0%"}, 9, 5},
      {kV210, 20, 0, {"1023", "768", "512", "256", "0 d"}, {"100%", "75%", "50%", "25%", "0%"}, 9, 5},
      {kUyvy, 16, 0x1000000u, {"255", "192", "128", "64", "0 d"}, {"100", "75", "50", "25", "0"}, 0, 0},
  };
  for (const Case& k : cases) {
    CWaveVector e(nullptr);
    // The format goes in before the record is asked for, because the labels are worked from its
    // pixel code.
    setFormat(e, k.code, k.bits);
    setType(e, 0, 4, k.settings);
    const auto r = record<WaveGraticule>(e, 0, 1920, 1080);
    SCOPED_TRACE(k.code);
    EXPECT_EQ(texts(r.leftB, r.leftCountB), k.left);
    EXPECT_EQ(texts(r.rightB, r.rightCountB), k.right);
    EXPECT_EQ(r.countB, 9u);
    EXPECT_EQ(r.countC, k.countC);
    EXPECT_EQ(r.countE, k.countE);
    const Frame f(1920);
    // Even lines span the scale (to R + t with full range), odd ones tick.
    EXPECT_DOUBLE_EQ(r.b[0].x2, k.settings ? f.R + f.t : f.R);
    // Nine lines make eight steps: even entries lie on the five labels, odd ones are short ticks
    // from the left edge, ending at 202 for this width.
    EXPECT_DOUBLE_EQ(r.b[1].x2, f.L + f.t);
    EXPECT_DOUBLE_EQ(r.leftBorder.y1, r.b[0].y1);
    EXPECT_DOUBLE_EQ(r.leftBorder.y2, r.b[8].y1);
    EXPECT_EQ(r.leftRectB[0].bottom - r.leftRectB[0].top, 21);
  }
}

TEST_F(ScopeScales, ParadeLumaChroma)
{
  // Parade type 3 in millivolts: chroma labels at the right, column
  // separators vertical.
  CWaveVector e(nullptr);
  setType(e, 0, 3, kMv | WV_SET_PARADE);
  const auto r = record<WaveGraticule>(e, 0, 1920, 1080);
  // The parade lists its labels from the bottom up, the reverse of the stacked scale, so entry 0
  // is the zero level.
  EXPECT_EQ(texts(r.leftA, r.leftCountA), (Strings{"0 mV", " 175", " 350", " 525", " 700"}));
  EXPECT_EQ(texts(r.rightB, r.rightCountB), (Strings{" -350", " -175", " 0 mV", "  175", "  350"}));
  EXPECT_EQ(r.leftCountB, 0u);
  EXPECT_EQ(r.countG, 0u);
  ASSERT_EQ(r.countD, 4u);
  const Frame f(1920);
  // Three columns of 512 pixels put the separators at 704 and 1216. They are entries 2 and 3 of
  // the D group, after two other lines.
  const int32_t third = f.w / 3;
  EXPECT_DOUBLE_EQ(r.d[2].x1, f.L + third);
  EXPECT_DOUBLE_EQ(r.d[2].x2, f.L + third);
  EXPECT_DOUBLE_EQ(r.d[3].x1, f.L + 2 * third);
  EXPECT_DOUBLE_EQ(r.d[3].x2, f.L + 2 * third);
  EXPECT_NE(r.d[3].y1, r.d[3].y2);
  // The luma column's code-64 row, 21 lines upwards.
  const int32_t g = int32_t(0.9 * 1080);
  const double b = g * 876.0 / 1023;
  const int32_t y0 = int32_t((1080 >> 1) + b * 0.5) - 1;
  EXPECT_DOUBLE_EQ(r.b[0].y1, y0);
  EXPECT_DOUBLE_EQ(r.b[20].y1, y0 - b);
  EXPECT_DOUBLE_EQ(r.b[5].x2, f.L + third);
  // Unlike the stacked record's mode, the parade's keeps the unit field above bit 24.
  EXPECT_EQ(r.mode, WV_SET_PARADE | kMv | 1u);
}

TEST_F(ScopeScales, ParadeRgbColumns)
{
  CWaveVector e(nullptr);
  setFormat(e, kV210, 20);
  // The three colour columns share one set of code labels on the left and one of percentages on
  // the right.
  setType(e, 0, 4, WV_SET_PARADE);
  auto r = record<WaveGraticule>(e, 0, 1920, 1080);
  EXPECT_EQ(texts(r.leftB, r.leftCountB), (Strings{"1023", "768", "512", "256", "0 d"}));
  EXPECT_EQ(texts(r.rightB, r.rightCountB), (Strings{" 100", "  75", "  50", "  25", "   0"}));
  EXPECT_EQ(r.countB, 23u);
  EXPECT_EQ(r.countC, 17u);
  EXPECT_EQ(r.countG, 5u);
  EXPECT_EQ(r.countD, 5u + 2u) << "dotted code lines and two separators";
  EXPECT_EQ(r.rowDistance, uint32_t(int32_t(0.9 * 1080)));
  // Overlay and full range: no separators, no dotted code lines, 21 lines.
  setType(e, 1, 4, WV_SET_PARADE | WV_SET_RGBHIST | WV_SET_FULLSCALE);
  // Slot 1 gets the new settings on the same engine, which keeps its format, so the differences
  // from the record above come from the settings alone.
  r = record<WaveGraticule>(e, 1, 1920, 1080);
  EXPECT_EQ(r.countD, 0u);
  EXPECT_EQ(r.countB, 21u);
}

// Transfer word 1 selects the PQ scale, and a field at bit 8 of the settings its peak. The level
// lines are placed by light level, so the labels are uneven and their number depends on the peak.
TEST_F(ScopeScales, PqScale)
{
  struct Case {
    uint32_t peak;
    Strings left;
    std::string bottomRight;
  };
  const Case cases[] = {
      {0, {"  0", "10", "20", "30", "50", "100", "300", "1k", "2k", "5k", "10k"}, "64d"},
      {10, {"  0", "10", "20", "30", "50", "100", "300", "1k", "2k", "5k", "10k"}, "64d"},
      {3, {"  0", "10", "20", "30", "50", "100", "300", "1k"}, "0"},
      {1, {"  0", "10", "20", "30", "50", "100", "200"}, "0"},
      {2, {"  0", "10", "20", "30", "50", "100", "300", "1k", "5k"}, "64d"},
      {6, {"  0", "10", "20", "30", "50", "100", "300", "1k", "2k", "4k"}, "0"},
  };
  double top10k = 0;
  for (const Case& k : cases) {
    CWaveVector e(nullptr);
    setView(e, 8, 1);
    setType(e, 0, 3, kIre | 0x2 | (k.peak << 8));
    const auto r = record<WaveGraticule>(e, 0, 1920, 1080);
    SCOPED_TRACE(k.peak);
    EXPECT_EQ(texts(r.leftA, r.leftCountA), k.left);
    // The level lines follow 21 entries that stay empty in this layout, so the first is a[21] and
    // the last a[countA - 1]. Peak 1 has seven labels, hence 28 entries with the top line at
    // a[27].
    ASSERT_EQ(r.countA, 21u + k.left.size());
    ASSERT_GT(r.rightCountA, 0u);
    EXPECT_EQ(std::string(r.rightA[0]), k.bottomRight);
    EXPECT_EQ(r.countD, 10u) << "single layout";
    // The top line is the peak: code 940 for the full scale, 571 zoomed
    // to the same place for 200 nits, 721 for 1000.
    const double top = r.a[r.countA - 1].y1;
    // Peak 0 has to stay the first case: the later ones compare their top line with the one kept
    // here.
    if (k.peak == 0) top10k = top;
    if (k.peak == 1 || k.peak == 3 || k.peak == 10) {
      EXPECT_NEAR(top, top10k, 1.0);
    }
    for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(r.a[i].x1, 0.0) << "entries below 21 stay empty";
  }
  CWaveVector e(nullptr);
  setView(e, 8, 1);
  // A factor other than 1 stretches the scale until the peak's code reaches 940: peak 1 is 940 /
  // 571 = 1.646235 and peak 3 is 940 / 721 = 1.303745. Field values with 1 are not stretched.
  const float expect[16] = {1, 1.646235f, 1, 1.303745f, 1.191381f, 1.136638f, 1.099415f, 1.073059f, 1, 1, 1, 1, 1, 1, 1, 1};
  for (uint32_t p = 0; p < 16; ++p) EXPECT_FLOAT_EQ(e.PqPeakFactor(p << 8), expect[p]) << p;
  // Under the HLG word the same peak field has no effect, so peak 1 gives 1 instead of 1.646235.
  setView(e, 8, 0x4000);
  EXPECT_FLOAT_EQ(e.PqPeakFactor(1u << 8), 1.0f);
}

// One engine serves three slots here. The transfer word changes before slot 2 is set up, so slots
// 0 and 1 are read under PQ and slot 2 under HLG.
TEST_F(ScopeScales, HdrLayouts)
{
  // Stacked three rows get five dotted lines, parade only left labels.
  CWaveVector e(nullptr);
  setView(e, 8, 1);
  setType(e, 0, 3, kIre);
  auto r = record<WaveGraticule>(e, 0, 1920, 1080);
  EXPECT_EQ(r.countD, 5u);
  EXPECT_GT(r.rightCountA, 0u);
  setType(e, 1, 3, kIre | WV_SET_PARADE);
  r = record<WaveGraticule>(e, 1, 1920, 1080);
  EXPECT_GT(r.leftCountA, 0u);
  EXPECT_EQ(r.rightCountA, 0u);
  EXPECT_GE(r.countD, 10u);
  // HLG: eight levels, the code-64 line at the bottom.
  setView(e, 8, 0x4000);
  setType(e, 2, 3, kIre | 0x2);
  r = record<WaveGraticule>(e, 2, 1920, 1080);
  EXPECT_EQ(texts(r.leftA, r.leftCountA), (Strings{"  0", "1.6", "4", "34", "63", "145", "330", "1k"}));
  EXPECT_EQ(texts(r.rightA, r.rightCountA), (Strings{"64d", "169d", "216d", "436d", "540d", "671d", "790d", "940d"}));
  // Masking the low bit makes the height even. 1080 gives h0 972, g 864, margin m 108 and b about
  // 739.0; the code-64 line falls at 178 + 739 = 917 and the top level at about 178.
  const int32_t h0 = int32_t(0.9 * 1080) & ~1;
  const int32_t g = int32_t(h0 * 0.8888888888888888);
  const double m = (1080 - g) * 0.5, b = g * 875.0 / 1023;
  const int32_t y64 = int32_t(int32_t(g * 84.0 / 1023 + int32_t(m)) + b);
  EXPECT_DOUBLE_EQ(r.a[21].y1, y64);
  EXPECT_DOUBLE_EQ(r.a[28].y1, y64 - b);
}

// Label codes follow the sample depth: 64 to 960 in steps of 224 for 10 bits, 15 to 239 in steps
// of 56 for 8 bits, each between 0 and the largest code. Bit 0x2 leaves one channel and adds the
// percentages.
TEST_F(ScopeScales, HistogramLegends)
{
  struct Case {
    uint32_t code;
    uint16_t bits;
    uint32_t settings;
    Strings labels;
    Strings names;
  };
  const Case cases[] = {
      {kV210, 20, 0, {"0", "64", "288", "512", "736", "960", "1023"}, {"Luma", "Cb", "Cr"}},
      {kUyvy, 16, 0, {"0", "15", "71", "127", "183", "239", "255"}, {"Luma", "Cb", "Cr"}},
      {kUyvy, 16, WV_SET_RGBHIST, {"0", "15", "71", "127", "183", "239", "255"}, {"Red", "Green", "Blue"}},
      {kUyvy, 16, WV_SET_HSV | 0x2,
       {"", "0", "60", "120", "180", "240", "300", "360", "100N", "100", "75N", "75", "H/S"},
       {"Hue", "", ""}},
      {kV210, 20, 0x2,
       {"0", "64", "288", "512", "736", "960", "1023", "100%", "75%", "50%", "25%", "0%"},
       {"Luma", "", ""}},
  };
  for (const Case& k : cases) {
    CWaveVector e(nullptr);
    setFormat(e, k.code, k.bits);
    setType(e, 0, 6, k.settings);
    const auto r = record<HistogramLegend>(e, 0, 1024, 900);
    SCOPED_TRACE(k.settings);
    EXPECT_EQ(texts(r.text, r.labelCount[0]), k.labels);
    EXPECT_EQ(r.labelCount[1], r.labelCount[0]);
    EXPECT_EQ(texts(r.channelName, 3), k.names);
    EXPECT_EQ(r.tickCount, 21u);
    const bool hue = k.settings & WV_SET_HSV;
    EXPECT_EQ(r.markerCount, hue ? 6u : 5u);
    if (hue) {
      EXPECT_EQ(r.colour[1], 7);
    }
    const bool one = k.settings & 0x2;
    // Height of one channel. 14 lines are set aside except in the single-channel layout, which
    // uses all 900; three channels get 886 / 3 = 295 each. The hue legend takes 14 off the width
    // too.
    const int32_t Hc = hue ? 900 - 14 : one ? 900 : (900 - 14) / 3;
    const int32_t width = hue ? 1024 - 14 : 1024;
    EXPECT_EQ(r.channelDistance, uint32_t(Hc));
    // The plot is 20 whole units high, so its height is a multiple of 20: 295 gives u 13, a height
    // of 260 and a top of 17. Side margins total a tenth of the width, or 80 below 810 pixels;
    // 1024 gives 102, half on each side.
    const int32_t u = (Hc - Hc / 10) / 20, ml = width < 810 ? 80 : width / 10;
    EXPECT_EQ(r.area.left, ml / 2);
    EXPECT_EQ(r.area.right, ml / 2 + width - ml);
    EXPECT_EQ(r.area.top, (Hc - 20 * u) >> 1);
    EXPECT_EQ(r.area.bottom - r.area.top, 20 * u);
    EXPECT_EQ(r.guideCount, hue ? 7u : 5u);
    for (uint32_t i = 0; i < r.labelCount[0]; ++i) {
      // Labels may reach into the 14 lines below the channel but not past them, nor past the left
      // edge.
      EXPECT_GE(r.labelRect[i].left, 0);
      EXPECT_LE(r.labelRect[i].bottom, Hc + 14) << i;
    }
  }
}

TEST_F(ScopeScales, ChromaAxesAndPlotFrame)
{
  CWaveVector e(nullptr);
  setType(e, 0, 7, 0);
  // Below 400 pixels every other label: 0.0, 0.2, ... 1.0.
  auto small = record<ChromaAxes>(e, 0, 380, 380);
  EXPECT_EQ(small.labelCount, 6u);
  EXPECT_EQ(texts(small.vLabel, 6), (Strings{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}));
  EXPECT_EQ(texts(small.hLabel, 6), (Strings{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}));
  auto big = record<ChromaAxes>(e, 0, 1024, 1024);
  EXPECT_EQ(big.labelCount, 11u);
  EXPECT_STREQ(big.vLabel[7], "0.7");
  EXPECT_EQ(big.gridCount, 11u);
  EXPECT_EQ(big.tickCount, 21u);
  const int32_t m = int32_t(0.98 * 1024);
  // For 1024, m is 1003, a 100.3 and off 50.15; the plot is 902.7 wide and 802.4 high. Centring
  // adds whole pixels only, 35 across and 5 down, which puts the lower left corner at (85.15,
  // 907.7).
  const double a = 0.1 * m, off = std::max(a / 2, 25.0), sx = m - a, sy = m - 2 * a;
  const double xl = off + int32_t((1024 - (sx + off)) / 2), yb = sy + a + int32_t((1024 - (2 * a + sy)) / 4);
  EXPECT_DOUBLE_EQ(big.area[0], xl);
  EXPECT_DOUBLE_EQ(big.area[3], yb);
  EXPECT_DOUBLE_EQ(big.hGrid[10].y1, yb - sy);
  EXPECT_DOUBLE_EQ(big.vGrid[10].x1, xl + sx);
  EXPECT_DOUBLE_EQ(big.hRect[0].right - big.hRect[0].left, std::min(sx / 10, 25.0));
  // The same size again leaves the record as it is.
  const auto again = record<ChromaAxes>(e, 0, 1024, 1024);
  EXPECT_EQ(memcmp(&again, &big, sizeof(big)), 0);

  // Both types answer with the same PlotFrame record. Its square is 98 % of the 600-pixel height,
  // cut to 588, and the two axes meet at its lower left corner.
  for (uint32_t type : {16u, 31u}) {
    setType(e, 1, type, 0);
    const auto p = record<PlotFrame>(e, 1, 800, 600);
    const int32_t pm = int32_t(0.98 * 600);
    EXPECT_EQ(p.square.right, pm);
    EXPECT_EQ(p.square.bottom, pm);
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.height, 600);
    EXPECT_EQ(p.count1064, 11u);
    EXPECT_EQ(p.count1068, 21u);
    EXPECT_EQ(p.count1724, 11u);
    EXPECT_DOUBLE_EQ(p.bottomAxis.y1, p.leftAxis.y2);
    EXPECT_DOUBLE_EQ(p.bottomAxis.x1, p.leftAxis.x1);
  }
}

TEST_F(ScopeScales, LightningLabels)
{
  // Class 709 with the full-range bit: unpulled fractions; without it the
  // labels move a quarter of the way to the centre. Class 601 never moves.
  struct Case {
    uint32_t matrix, settings;
    double px, py; // label 3 (Yl)
    // Share of the way from the label's own place to the centre: 0 leaves it alone, 0.25 moves it
    // a quarter.
    double w;
  };
  const Case cases[] = {{8, 0x1000000u, 0.06, 0.042, 0},
                        {8, 0, 0.06, 0.042, 0.25},
                        {2, 0, 0.174, 0.16, 0},
                        {16, 0, 0.06, 0.036, 0.25},
                        {0, 0, 0.06, 0.042, 0.25}}; // 1080 lines: class 709
  for (const Case& k : cases) {
    CWaveVector e(nullptr);
    setFormat(e, kUyvy, 16);
    setView(e, k.matrix, 0);
    setType(e, 0, 22, k.settings);
    const auto r = record<WaveGraticule>(e, 0, 1000, 800);
    SCOPED_TRACE(k.matrix);
    ASSERT_EQ(r.leftCountB, 15u);
    EXPECT_EQ(texts(r.leftB, 4), (Strings{"Wh", "Wh", "Bk", "Yl"}));
    EXPECT_EQ(r.countB, 1u);
    const int32_t Bh = 640, Tq = 80, Bw = 800, Lq = 100;
    // In the second case 0.06 becomes 0.06 + 0.44 * 0.25 = 0.17, so cx is 100 + 136 = 236 and the
    // label starts at 226. Unpulled it would start at 138.
    const double cx = Lq + (k.px + (0.5 - k.px) * k.w) * Bw, cy = Tq + (k.py + (0.5 - k.py) * k.w) * Bh;
    EXPECT_EQ(r.leftRectB[3].left, int32_t(cx - 10));
    EXPECT_EQ(r.leftRectB[3].top, int32_t(cy - 10));
    // The black label is at the centre (500, 400) and so does not move under any pull.
    EXPECT_EQ(r.leftRectB[2].left, 490);
    EXPECT_EQ(r.leftRectB[2].top, 390);
    EXPECT_DOUBLE_EQ(r.b[0].x1, 500);
  }
}

// One standard for every view of a picture: with no colour-matrix word the
// picture's height picks it (625 lines or fewer BT.601, fewer than 2160
// BT.709, else BT.2020), and each record is the one the word naming that
// standard builds, whatever the size of the record's own pixel space. The
// lightning scale of a 576-line picture on an 800-pixel record stays BT.601.
TEST_F(ScopeScales, EveryViewOfAPictureTakesTheStandardOfItsHeight)
{
  // The heights stand on both sides of each limit: 625 and 626, 2159 and 2160.
  const struct {
    int32_t w, h;
    uint32_t word;   // the word naming the standard the height picks
    int32_t matrix;  // the vector record's code of it
  } cases[] = {{720, 486, 2, 2},    {720, 576, 2, 2},    {720, 625, 2, 2},     {720, 626, 8, 8},
               {1280, 720, 8, 8},   {1920, 1080, 8, 8},  {1920, 2159, 8, 8},   {3840, 2160, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " lines");
    for (const int32_t RH : {400, 800}) {
      SCOPED_TRACE(std::to_string(RH) + "-pixel record");
      // The three records of one view for a picture, by its height (word 0)
      // and by the word.
      struct Records {
        VectorGraticule vector;
        WaveGraticule lightning;
        HistogramLegend hue;
      };
      auto build = [&](uint32_t word) {
        std::unique_ptr<Records> r(new Records);
        // The engine is new for each word, so no record built under another standard can be handed
        // back. Each view has its own slot, which lets the three stand side by side.
        CWaveVector e(nullptr);
        setFormat(e, kUyvy, 16, c.w, c.h);
        setView(e, word, 0);
        setType(e, 0, 2, 0);
        r->vector = record<VectorGraticule>(e, 0, 1000, RH);
        setType(e, 1, 22, 0);
        r->lightning = record<WaveGraticule>(e, 1, 1000, RH);
        setType(e, 2, 6, WV_SET_HSV | WV_SET_ONLYLUMA);
        r->hue = record<HistogramLegend>(e, 2, 1000, RH);
        return r;
      };
      const auto byHeight = build(0), named = build(c.word);
      EXPECT_EQ(byHeight->vector.matrix, c.matrix);
      EXPECT_EQ(named->vector.matrix, c.matrix);
      EXPECT_EQ(memcmp(&byHeight->lightning, &named->lightning, sizeof(WaveGraticule)), 0) << "lightning";
      EXPECT_EQ(memcmp(byHeight->hue.markers, named->hue.markers, sizeof named->hue.markers), 0) << "hue markers";
      // And another standard's word builds another lightning scale.
      const auto other = build(c.word == 2 ? 8 : 2);
      EXPECT_NE(memcmp(&byHeight->lightning, &other->lightning, sizeof(WaveGraticule)), 0) << "lightning";
    }
  }
}

// A histogram legend already built at a size is built again when the
// colour word or a new source changes the picture's standard: its hue
// markers move to the other standard's hues at the same record size.
TEST_F(ScopeScales, HueMarkersFollowAChangeOfStandard)
{
  // The hue fractions of BT.601, BT.709 and BT.2020 pictures.
  static const double kHue[3][6] = {
      {0.03, 0.19666666666666666, 0.3633333333333333, 0.53, 0.6966666666666667, 0.8633333333333334},
      {0.0111111111111111, 0.21001031991744065, 0.36119711042311664, 0.5108359133126935, 0.7100103199174407,
       0.8611971104231166},
      {0.017, 0.21066666666666667, 0.3633333333333333, 0.5108359133126935, 0.7100103199174407, 0.8633333333333334}};
  const struct {
    const char* step;
    uint32_t word;
    int32_t h;      // source lines
    int standard;   // 0 BT.601, 1 BT.709, 2 BT.2020
  } steps[] = {{"1080 lines", 0, 1080, 1},      {"word 2", 2, 1080, 0},       {"word 0x40", 0x40, 1080, 2},
               {"word 8", 8, 1080, 1},          {"no word", 0, 1080, 1},      {"576-line source", 0, 576, 0},
               {"2160-line source", 0, 2160, 2}, {"1080-line source", 0, 1080, 1}};
  for (const uint32_t settings : {uint32_t(WV_SET_HSV), uint32_t(WV_SET_HSV | WV_SET_ONLYLUMA)}) {
    SCOPED_TRACE(settings);
    CWaveVector e(nullptr);
    // The type is set once, before the steps. Sending it again in the loop could rebuild the
    // legend by itself and hide a failure to follow the word or the source.
    setType(e, 0, 6, settings);
    for (const auto& k : steps) {
      SCOPED_TRACE(k.step);
      // The steps build on each other. Word 2 on 1080 lines shows that a word outranks the height,
      // and going back to word 0 gives the choice back to the height.
      setFormat(e, kUyvy, 16, k.h * 16 / 9, k.h);
      setView(e, k.word, 0);
      const auto r = record<HistogramLegend>(e, 0, 1000, 800);
      ASSERT_EQ(r.markerCount, 6u);
      // Markers are fractions of the plot width. For a plot 888 wide starting at 49, marker 0
      // moves from about 58.9 in BT.709 to 75.6 in BT.601.
      const double x0 = r.area.left, gw = r.area.right - r.area.left;
      for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(r.markers[i].x1, x0 + gw * kHue[k.standard][i]) << "marker " << i;
      EXPECT_EQ(r.colour[1], 7) << "the labels go with their markers";
    }
  }
}

// The luma-peak waveform (type 5) is drawn from the Y'CbCr planes by the
// same programs as type 3: its record is type 3's in every layout and
// transfer, so its trace falls on its own scale lines.
TEST_F(ScopeScales, LumaPeakWaveformTakesTheVideoLevelScales)
{
  const uint32_t layouts[] = {0, WV_SET_PARADE, WV_SET_PARADE | WV_SET_RGBHIST, kIre, kMv | WV_SET_PARADE};
  for (const uint32_t transfer : {0u, 1u, 0x4000u})
    for (const uint32_t settings : layouts) {
      SCOPED_TRACE(std::to_string(transfer) + " " + std::to_string(settings));
      // The two builds differ in the type alone, so any difference between the records comes from
      // it.
      auto build = [&](uint32_t type) {
        std::unique_ptr<WaveGraticule> r(new WaveGraticule);
        CWaveVector e(nullptr);
        setFormat(e, kV210, 20);
        setView(e, 0, transfer);
        setType(e, 0, type, settings);
        *r = record<WaveGraticule>(e, 0, 960, 540);
        return r;
      };
      const auto ycc = build(3), peak = build(5);
      const uint8_t* a = reinterpret_cast<const uint8_t*>(ycc.get());
      const uint8_t* b = reinterpret_cast<const uint8_t*>(peak.get());
      // Walks to the first differing byte instead of calling memcmp, so a failure reports the
      // offset and with it the field.
      size_t at = 0;
      while (at < sizeof(WaveGraticule) && a[at] == b[at]) ++at;
      EXPECT_EQ(at, sizeof(WaveGraticule)) << "first difference at byte " << at;
    }
}

TEST_F(ScopeScales, DiamondArrowheadSpearhead)
{
  CWaveVector e(nullptr);
  setType(e, 0, 23, 0);
  auto d = record<WaveGraticule>(e, 0, 800, 600);
  EXPECT_EQ(d.countE, 8u);
  EXPECT_EQ(d.countB, 8u);
  EXPECT_EQ(texts(d.leftB, d.leftCountB), (Strings{"G", "G", "R", "B"}));
  // c = 640, d = 80: corners at 160, 400 and 640; h = 540, m = 30, q = 135.
  EXPECT_DOUBLE_EQ(d.e[0].x1, 160);
  EXPECT_DOUBLE_EQ(d.e[0].x2, 400);
  EXPECT_DOUBLE_EQ(d.e[0].y2, 30);
  EXPECT_DOUBLE_EQ(d.e[1].x2, 640);
  EXPECT_DOUBLE_EQ(d.e[6].y2, 30 + 4 * 135);
  // The area runs upwards here: top holds the height and bottom 0, the reverse of the stacked
  // scale's area.
  EXPECT_EQ(d.area.top, 600);
  EXPECT_EQ(d.area.bottom, 0);

  setType(e, 1, 24, 0);
  auto a = record<WaveGraticule>(e, 1, 100, 200);
  ASSERT_EQ(a.leftCountB, 2u);
  EXPECT_STREQ(a.leftB[1], "100%");
  // This label is not held at the left edge as the stacked scale's labels are, so its rectangle
  // can start below 0.
  EXPECT_LT(a.leftRectB[1].left, 0) << "a narrow arrowhead's label starts left of the picture";
  EXPECT_EQ(a.countB, 1u);
  EXPECT_EQ(a.countE, 4u);
  // Width 100 gives a left edge of 10 and a half width of 40; 90 % of height 200 leaves 10 above.
  // The arrow's tip is therefore at (50, 10).
  EXPECT_DOUBLE_EQ(a.e[2].x2, 10 + 40);
  EXPECT_DOUBLE_EQ(a.e[2].y2, (200 - 180) >> 1);

  setType(e, 2, 29, 0);
  auto s = record<WaveGraticule>(e, 2, 1000, 800);
  EXPECT_EQ(s.countE, 9u);
  EXPECT_EQ(texts(s.leftB, s.leftCountB),
            (Strings{"50% Val.", "25% Val.", "75% Val.", "50% Sat.", "25% Sat.", "75% Sat.", "Lightness"}));
  // c = 700, d = 150, apex (500, 100), base 700.
  EXPECT_DOUBLE_EQ(s.e[0].x2, 500);
  EXPECT_DOUBLE_EQ(s.e[0].y2, 100);
  EXPECT_DOUBLE_EQ(s.e[1].x2, 850);
  EXPECT_DOUBLE_EQ(s.e[3].x2, 0.625 * 700 + 150);
  // The Lightness label starts 45 left of the apex's x and 5 below the base line at 700.
  EXPECT_EQ(s.leftRectB[6].left, 455);
  EXPECT_EQ(s.leftRectB[6].top, 705);
}

TEST_F(ScopeScales, RangeBars)
{
  struct Case {
    int32_t W;
    double pitch, offset;
  };
  // The pitch is a sixth of 80 % of the width, but at least 65: 600 gives 80, 1920 gives 256, and
  // 300 would give 40 and is raised to 65. At 1920 the last three columns also move right by 192.
  for (const Case& k : {Case{600, 80, 0}, Case{1920, 256, 192}, Case{300, 65, 0}}) {
    CWaveVector e(nullptr);
    setType(e, 0, 30, 0);
    const auto r = record<RangeGraticule>(e, 0, k.W, 500);
    SCOPED_TRACE(k.W);
    EXPECT_DOUBLE_EQ(r.pitch, k.pitch);
    EXPECT_DOUBLE_EQ(r.extraOffset, k.offset);
    EXPECT_EQ(r.sideCount, 12u);
    EXPECT_EQ(r.capCount, 36u);
    EXPECT_EQ(r.tickCount, 47u);
    EXPECT_EQ(r.labelCount, 53u);
    EXPECT_EQ(r.barWidth, 20);
    EXPECT_EQ(r.scaleHeight, 400u);
    // The column names are the sixth label of each column.
    static const char* const kNames[6] = {"Y", "Cb", "Cr", "R", "G", "B"};
    for (int j = 0; j < 6; ++j) {
      // The Y column has 6 labels, Cb and Cr 10 each, R, G and B 9 each, 53 together. The sixth
      // labels are therefore entries 5, 11, 21, 31, 40 and 49.
      const int at = j == 0 ? 5 : j < 3 ? 6 + 10 * (j - 1) + 5 : 26 + 9 * (j - 3) + 5;
      EXPECT_STREQ(r.text[at], kNames[j]) << j;
      const int32_t D = int32_t(0.8 * k.W), left = (k.W - D) >> 1;
      // For 1920 the R name starts at 192 + 3 * 256 + 192 + 5 = 1157.
      EXPECT_EQ(r.labelRect[at].left, int32_t(left + j * k.pitch + (j >= 3 ? k.offset : 0) + 5));
    }
    EXPECT_STREQ(r.text[0], "64d");
    EXPECT_STREQ(r.text[4], "940d");
    EXPECT_STREQ(r.text[10], "960d");
    EXPECT_STREQ(r.text[34], "Min");
    // Y's lower reference level and band.
    const int32_t top = int32_t(((500 - 400) >> 1) * 1.25);
    // With top 62 the lower reference is at 62 + 400 - 25 = 437. The span up to the other
    // reference is cut to a whole 342 before it is subtracted, so tick 4 is at 95.
    const double yl = top + 400 - 0.0625 * 400;
    EXPECT_DOUBLE_EQ(r.ticks[0].y1, yl);
    EXPECT_DOUBLE_EQ(r.ticks[4].y1, yl - int32_t(400 - 0.0625 * 400 - 0.08203125 * 400));
  }
}

} // namespace
