// The scope surfaces' graticule painter: hand-built records painted offscreen
// and read back pixel by pixel, hostile records (oversize counts, texts with
// no end, NaN coordinates, short records, absurd sizes), and the scope
// engine's own vector record painted over ffmpeg's vectorscope of colour
// bars, whose bars must fall inside the 75 % target boxes.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "deviomode.h"
#include "scoperecords.h"
#include "scopetest.h"
#include "kv_ctrl_base/scopeview/graticulepainter.h"

using namespace graticule;

namespace {

QGuiApplication* app()
{
  static QGuiApplication* a = nullptr;
  if (!a) {
    static int argc = 1;
    static char name[] = "test_views_offscreen";
    static char* argv[] = {name, nullptr};
    a = new QGuiApplication(argc, argv);
  }
  return a;
}

// A record built field by field at its byte offsets.
struct Rec {
  explicit Rec(size_t n) : b(int(n), '\0') {}
  void i32(size_t off, int32_t v) { memcpy(b.data() + off, &v, 4); }
  void f64(size_t off, double v) { memcpy(b.data() + off, &v, 8); }
  void seg(size_t off, int x1, int y1, int x2, int y2)
  {
    i32(off, x1), i32(off + 4, y1), i32(off + 8, x2), i32(off + 12, y2);
  }
  void line(size_t off, double x1, double y1, double x2, double y2)
  {
    f64(off, x1), f64(off + 8, y1), f64(off + 16, x2), f64(off + 24, y2);
  }
  void text(size_t off, const char* t) { memcpy(b.data() + off, t, strlen(t) + 1); }
  QByteArray b;
};

QImage painted(int kind, uint32_t type, uint32_t flags, const Rec& r, Trace* t = nullptr, QSize size = {400, 300},
               int intensity = 100)
{
  app();
  Request q;
  q.size = size;
  q.kind = kind;
  q.scopeType = type;
  q.flags = flags;
  q.intensity = intensity;
  q.record = r.b;
  return paint(q, t);
}

int alphaAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }
// The colour of a pixel, not premultiplied by its alpha.
QRgb colourAt(const QImage& img, int x, int y) { return qUnpremultiply(img.pixel(x, y)); }

// Whether any pixel of row y (or column x) in [from, to] is painted.
bool rowLit(const QImage& img, int y, int from, int to)
{
  for (int x = from; x <= to; ++x)
    if (alphaAt(img, x, y)) return true;
  return false;
}

TEST(GraticuleRuns, AxisRunsStopOneShortOfTheirSecondEnd)
{
  const struct {
    int x1, y1, x2, y2;
    bool ordered, drawn;
    QLine want;
  } cases[] = {
      {10, 50, 200, 50, true, true, QLine(10, 50, 199, 50)},
      {200, 50, 10, 50, true, true, QLine(200, 50, 11, 50)},
      {40, 300, 40, 20, true, true, QLine(40, 20, 40, 299)},
      {0, 0, 0, 100, true, true, QLine(0, 0, 0, 99)},
      {5, 5, 5, 5, true, false, QLine()},
      // Unordered (dashed) runs go from the first end towards the second.
      {40, 300, 40, 20, false, true, QLine(40, 300, 40, 21)},
      {30, 10, 20, 11, false, true, QLine(30, 10, 21, 10)},
  };
  for (const auto& c : cases) {
    QLine got;
    const bool drawn = axisRun(c.x1, c.y1, c.x2, c.y2, c.ordered, &got);
    EXPECT_EQ(drawn, c.drawn) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    if (drawn) {
      EXPECT_EQ(got, c.want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
  }
}

// The same runs painted from a waveform record: the pixels end where the run
// ends (a square cap reaches half a pixel past it, no further).
TEST(GraticuleRuns, PaintedRunsEndWhereTheRunEnds)
{
  Rec r(sizeof(WaveGraticule));
  r.i32(4920, 2);  // list C
  r.line(3312, 10, 50, 200, 50);
  r.line(3312 + 32, 200, 150, 10, 150);
  const QImage img = painted(KindWave, 3, FlagOnlyLuma, r);
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(alphaAt(img, 198, 50) > 0 && alphaAt(img, 199, 50) > 0);
  EXPECT_EQ(alphaAt(img, 200, 50), 0);
  EXPECT_EQ(alphaAt(img, 200, 49), 0);
  EXPECT_TRUE(alphaAt(img, 11, 150) > 0 && alphaAt(img, 200, 150) > 0);
  EXPECT_EQ(alphaAt(img, 9, 150), 0);
  EXPECT_EQ(alphaAt(img, 201, 150), 0);
  EXPECT_FALSE(rowLit(img, 100, 0, 399));
}

// Intensity sets the painter's opacity (100 % draws at 0.99) and the grey of
// the dashed runs; 0 still hands over a picture.
TEST(GraticulePainter, IntensityGivesOpacityAndDashGrey)
{
  Rec ls(sizeof(AudioGraticule));
  ls.i32(1164, 1);
  ls.seg(1168, 20, 20, 120, 80);  // a label box: its inside is black
  Rec wv(sizeof(WaveGraticule));
  wv.i32(8128, 1);
  wv.line(4928, 10, 200, 300, 200);
  const struct {
    int intensity, alpha, grey;
  } cases[] = {{100, 252, 252}, {50, 127, 127}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intensity);
    const QImage box = painted(KindLineSet, 130, 0, ls, nullptr, {400, 300}, c.intensity);
    ASSERT_FALSE(box.isNull());
    EXPECT_NEAR(alphaAt(box, 70, 50), c.alpha, 1);
    EXPECT_EQ(qRed(box.pixel(70, 50)) + qGreen(box.pixel(70, 50)) + qBlue(box.pixel(70, 50)), 0);  // black
    const QImage dash = painted(KindWave, 3, FlagOnlyLuma, wv, nullptr, {400, 300}, c.intensity);
    int grey = 0, lit = 0, gaps = 0;
    for (int x = 12; x < 290; ++x) {
      const QRgb p = colourAt(dash, x, 200);
      if (qAlpha(p) > 8) {
        ++lit;
        grey = std::max(grey, qRed(p));
      } else {
        ++gaps;
      }
    }
    if (c.intensity) {
      EXPECT_NEAR(grey, c.grey, 3);
      EXPECT_GT(lit, 60);
      EXPECT_GT(gaps, 60);  // dashed, not solid
    } else {
      EXPECT_EQ(lit, 0);
    }
  }
}

TEST(GraticulePainter, NoGraticuleFlagGivesATransparentPictureOfTheSurfaceSize)
{
  Rec v(sizeof(VectorGraticule));
  v.i32(40, 100), v.i32(44, 150), v.i32(48, 200);
  const QImage img = painted(KindVector, 2, FlagNoGraticule, v, nullptr, {321, 123});
  ASSERT_EQ(img.size(), QSize(321, 123));
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ASSERT_EQ(img.pixel(x, y), 0u);
  EXPECT_TRUE(painted(KindNone, 12, 0, v).isNull());
}

// A vector record: circle, one graticule segment, one target of each
// strength with its label rectangle, text and colour (red), a luma stick.
Rec vectorRecord()
{
  Rec v(sizeof(VectorGraticule));
  v.i32(40, 100), v.i32(44, 150), v.i32(48, 200);
  v.seg(52 + 16 * 15, 200, 150, 250, 60);   // an angle marker
  v.seg(52 + 16 * 20, 200, 150, 160, 90);   // the skin-tone line
  for (int k = 0; k < 6; ++k) {
    v.seg(388 + 224 * k, 10 + 60 * k, 10, 30 + 60 * k, 10);  // 100 %
    v.seg(1828 + 224 * k, 10 + 60 * k, 280, 30 + 60 * k, 280); // 75 %
    v.seg(1732 + 16 * k, 10 + 60 * k, 14, 40 + 60 * k, 30);
    v.seg(3172 + 16 * k, 10 + 60 * k, 250, 40 + 60 * k, 270);
  }
  v.text(3268, "B"), v.text(3271, "Cy"), v.text(3274, "G"), v.text(3277, "Yl"), v.text(3280, "R"), v.text(3283, "Mg");
  v.i32(3288 + 16, 0x000001);  // target 4 red
  v.seg(8208, 330, 40, 345, 40);
  v.seg(8224, 330, 260, 345, 260);
  v.i32(8320, 1);
  return v;
}

TEST(GraticulePainter, VectorFlagsChooseTargetsLabelsAndLines)
{
  const Rec v = vectorRecord();
  const QStringList names = {"B", "Cy", "G", "Yl", "R", "Mg"};
  const struct {
    uint32_t flags;
    QStringList labels;
    bool row10, row280, marker, skin, stick;
  } cases[] = {
      {0, names, true, true, true, true, true},
      {FlagNoMarks75, names, true, false, true, true, true},
      {FlagNoMarks100, names, false, true, true, true, true},
      {FlagNoMarks75 | FlagNoMarks100, {}, false, false, true, true, true},
      {FlagNoAngleMarkers | FlagNoSkinTone | FlagNoLumaStick, names, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Trace t;
    const QImage img = painted(KindVector, 2, c.flags, v, &t);
    EXPECT_EQ(t.labels, c.labels);
    EXPECT_EQ(rowLit(img, 10, 12, 28), c.row10);
    EXPECT_EQ(rowLit(img, 280, 12, 28), c.row280);
    EXPECT_EQ(rowLit(img, 105, 221, 229), c.marker);  // across the angle marker
    EXPECT_EQ(rowLit(img, 120, 176, 184), c.skin);    // across the skin-tone line
    EXPECT_EQ(rowLit(img, 150, 331, 344), c.stick);   // the stick's lower-left side
    EXPECT_GT(alphaAt(img, 200, 50), 0);              // the circle's top
  }
  // Flag 4: the red target in (255, 0, 0), the others in their colours
  // (blue here), the label still white.
  const QImage img = painted(KindVector, 2, FlagColour, v);
  const QRgb red = colourAt(img, 20 + 240, 280);
  EXPECT_GT(qRed(red), 200);
  EXPECT_EQ(qGreen(red) + qBlue(red), 0);
  const QRgb black = colourAt(img, 20, 280);  // target 0 has colour 0: black
  EXPECT_EQ(qRed(black) + qGreen(black) + qBlue(black), 0);
  EXPECT_GT(qAlpha(black), 0);
}

// A waveform record with every list of one entry, label texts in both sets
// and the channel names switched on.
Rec waveRecord(int passHeight)
{
  Rec w(sizeof(WaveGraticule));
  w.i32(0, 40), w.i32(4, 10), w.i32(8, 340), w.i32(12, 60);
  w.line(48, 40, 10, 40, 60);    // left border
  w.line(80, 340, 10, 340, 60);  // right border
  w.i32(4912, 1), w.i32(4916, 1);
  w.line(112, 40, 20, 340, 20);   // A
  w.line(1712, 40, 30, 340, 30);  // B
  w.i32(10704, 1);
  w.line(9744, 40, 40, 340, 40);             // G[0]
  w.line(9744 + 32 * 15, 40, 50, 340, 50);   // G[15]
  w.text(10908, "L0"), w.text(11508, "O0"), w.text(11508 + 12, "O1");
  w.i32(13708, 2), w.i32(13712, 2);
  w.text(14316 + 12 * 2, "R2");
  w.i32(16516, 3), w.i32(16520, 3);
  w.b[16524] = 1;
  w.i32(16536, passHeight);
  return w;
}

TEST(GraticulePainter, WaveformPassesLabelsAndChannelNamesFollowTypeAndFlags)
{
  const Rec w = waveRecord(100);
  const QStringList first = {"L0", "O1", "R2"}, other = {"O0", "O1", "R2"};
  auto stacked = [&](const char* a, const char* b, const char* c) {
    return first + QStringList{a} + other + QStringList{b} + other + QStringList{c};
  };
  const struct {
    uint32_t type, flags;
    int passes;
    QStringList labels;
  } cases[] = {
      {3, 0, 3, stacked("y luma", "cb chroma", "cr chroma")},
      {4, 0, 3, stacked("red", "green", "blue")},
      {4, FlagOnlyLuma, 3, stacked("red", "green", "blue")},
      {3, FlagOnlyLuma, 1, first + QStringList{"y luma"}},
      {3, FlagComposite, 1, first + QStringList{"comp"}},
      {4, FlagComposite, 1, first + QStringList{"RGB"}},
      {5, FlagParade, 1, first + QStringList{"y luma", "cb chroma", "cr chroma"}},
      {4, FlagParade, 1, first + QStringList{"red", "green", "blue"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.flags));
    Trace t;
    const QImage img = painted(KindWave, c.type, c.flags, w, &t, {400, 600});
    EXPECT_EQ(t.passes, c.passes);
    EXPECT_EQ(t.labels, c.labels);
    // A in the first pass, B in the others; G[15] in the Cb and Cr passes only.
    for (int p = 0; p < c.passes; ++p) {
      const int off = 100 * p;
      const bool chroma = p > 0 && c.type != 4;
      EXPECT_EQ(rowLit(img, 20 + off, 100, 300), p == 0) << p;
      EXPECT_EQ(rowLit(img, 30 + off, 100, 300), p != 0) << p;
      EXPECT_EQ(rowLit(img, 40 + off, 100, 300), !chroma) << p;
      EXPECT_EQ(rowLit(img, 50 + off, 100, 300), chroma) << p;
    }
  }
  // Parade boxes: channel width (340 - 40 - 30) / 3 = 90, s = 30.
  Trace t;
  painted(KindWave, 3, FlagParade, w, &t, {400, 600});
  ASSERT_EQ(t.boxes.size(), 6);
  EXPECT_EQ(t.boxes[3], QRectF(40 + 45 - 30, 60, 60, 16));
  EXPECT_EQ(t.boxes[4], QRectF(40 + 45 - 30 + 105, 60, 60, 16));
  EXPECT_EQ(t.boxes[5], QRectF(40 + 45 - 30 + 210, 60, 60, 16));
  // Stacked names under each pass; a trace bottom past a third of the
  // height puts them at a third of the height minus 16, moved by the pass.
  Trace s;
  painted(KindWave, 3, 0, w, &s, {400, 600});
  EXPECT_EQ(s.boxes[3], QRectF(40 + 150 - 100, 60, 200, 16));
  EXPECT_EQ(s.boxes[7], QRectF(40 + 150 - 100, 160, 200, 16));
  Trace low;
  painted(KindWave, 3, 0, w, &low, {400, 150});
  EXPECT_EQ(low.boxes[3], QRectF(90, 50 - 16, 200, 16));
  EXPECT_EQ(low.boxes[11], QRectF(90, 50 - 16 + 200, 200, 16));
}

TEST(GraticulePainter, WaveformDashedListsDrawExactlyTheirCounts)
{
  Rec w(sizeof(WaveGraticule));
  w.i32(8128, 3), w.i32(8132, 5);
  for (int j = 0; j < 50; ++j) {
    w.line(4928 + 32 * j, 10, 10 + j, 100, 10 + j);
    w.line(6528 + 32 * j, 10, 200 + j, 100, 200 + j);
  }
  Trace t;
  painted(KindWave, 3, FlagOnlyLuma, w, &t);
  EXPECT_EQ(t.lines, 8);
  // Counts past their lists' capacity are clamped to it.
  w.i32(8128, -1), w.i32(8132, 0x7FFFFFFF);
  Trace all;
  painted(KindWave, 3, FlagOnlyLuma, w, &all);
  EXPECT_EQ(all.lines, 100);
}

TEST(GraticulePainter, HistogramLabelsComeInTheLastPassOnly)
{
  Rec h(sizeof(HistogramLegend));
  h.i32(4, 10);
  h.i32(3312, 1);
  h.line(112, 20, 30, 60, 30);
  h.line(1712, 300, 30, 340, 30);
  h.text(3844, "0%");
  h.i32(4296, 7);  // red
  h.i32(4496, 1);
  h.seg(4504, 100, 20, 140, 36);
  h.i32(5312, 80);
  const struct {
    uint32_t flags;
    QStringList labels;
  } cases[] = {
      {0, {"Y", "cb", "0%", "cr"}},
      {FlagOnlyLuma, {"0%", "Y"}},
      {FlagComposite, {"red", "green", "0%", "blue"}},
  };
  for (const auto& c : cases) {
    Trace t;
    const QImage img = painted(KindHistogram, 6, c.flags, h, &t);
    EXPECT_EQ(t.labels, c.labels) << c.flags;
    // The channel letter: left at A[0].x2 + 20, its line 20 under the top.
    EXPECT_EQ(t.boxes[t.labels.indexOf(c.labels[0] == "0%" ? c.labels[1] : c.labels[0])], QRectF(80, 30, 260, 0))
        << c.flags;
    const int labelPass = c.flags & FlagOnlyLuma ? 0 : 2;
    const QRgb outline = colourAt(img, 99, 28 + 80 * labelPass);  // the box's left edge
    EXPECT_GT(qRed(outline), 200) << c.flags;
    EXPECT_LT(qGreen(outline), 60) << c.flags;
  }
}

TEST(GraticulePainter, ChromaticityAndLineSetDrawTheirListsAndLabels)
{
  Rec c(sizeof(ChromaAxes));
  c.i32(3976, 1);
  c.line(3272, 10, 100.5, 300, 100.5);
  c.line(3624, 150.5, 10, 150.5, 290);
  c.i32(3264, 2);
  c.i32(4880, 1);
  c.text(3980, "0.0");
  c.line(4888, 5, 250, 40, 270);
  c.text(4430, "1.0");
  c.line(6488, 300, 250, 340, 270);
  Trace ct;
  const QImage chroma = painted(KindChroma, 7, 0, c, &ct);
  EXPECT_EQ(ct.labels, (QStringList{"0.0", "1.0"}));
  EXPECT_EQ(ct.lines, 6);
  EXPECT_EQ(alphaAt(chroma, 200, 100), 252);
  EXPECT_EQ(alphaAt(chroma, 150, 200), 252);

  Rec l(sizeof(AudioGraticule));
  l.i32(40, 2);
  l.seg(44, 0, 0, 100, 100);
  l.seg(60, 100, 0, 0, 100);
  l.i32(1164, 2);
  l.seg(1168, 200, 100, 260, 140);
  l.seg(1184, 200, 200, 260, 240);
  l.text(1424, "L");
  Trace lt;
  const QImage ls = painted(KindLineSet, 131, 0, l, &lt);
  EXPECT_EQ(lt.labels, (QStringList{"L", ""}));
  // The empty label: a black box with a white outline.
  EXPECT_EQ(alphaAt(ls, 230, 220), 252);
  EXPECT_EQ(qRed(colourAt(ls, 230, 220)), 0);
  EXPECT_GT(qRed(colourAt(ls, 230, 199)), 200);  // its top edge
  EXPECT_GT(alphaAt(ls, 50, 50), 0);
}

// Hostile records: every kind filled with bytes that make counts huge,
// texts endless and doubles NaN or huge, cut short at several lengths, at
// absurd surface sizes: a picture or a null picture, never a crash (this
// program runs under ASan and UBSan).
TEST(GraticulePainter, HostileRecordsAndSizesNeverCrash)
{
  const char fills[] = {'\0', '\xFF', 'A', '\x7F'};
  for (int kind = 0; kind <= 6; ++kind)
    for (char fill : fills)
      for (size_t len : {size_t(0), size_t(3), size_t(100), recordSize(kind) / 2, recordSize(kind), size_t(20000)}) {
        Rec r(len);
        r.b.fill(fill);
        for (uint32_t type : {2u, 3u, 4u, 6u, 7u, 130u})
          for (uint32_t flags : {0u, 2u, 4u, 0x20000000u, 0x40000000u}) {
            Trace t;
            const QImage img = painted(kind, type, flags, r, &t, {64, 48});
            EXPECT_EQ(img.isNull(), kind == 0 || kind == 6) << kind << " " << int(fill) << " " << len;
            for (const QString& s : t.labels) EXPECT_LE(s.size(), 12);
          }
      }
  // A double of NaN, +-inf, and a huge coordinate in every field read.
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300, 3e9}) {
    Rec w(sizeof(WaveGraticule));
    for (size_t off = 0; off + 8 <= sizeof(WaveGraticule); off += 8) w.f64(off, d);
    painted(KindWave, 3, 0, w, nullptr, {64, 48});
    Rec c(sizeof(ChromaAxes));
    for (size_t off = 0; off + 8 <= sizeof(ChromaAxes); off += 8) c.f64(off, d);
    painted(KindChroma, 7, 0, c, nullptr, {64, 48});
  }
  const Rec v = vectorRecord();
  for (QSize s : {QSize(0, 0), QSize(-1, -1), QSize(100000, 100000), QSize(1, 100000), QSize(0, 10)})
    EXPECT_TRUE(painted(KindVector, 2, 0, v, nullptr, s).isNull()) << s.width() << "x" << s.height();
  // A text that fills its field without a zero ends at the field's end.
  Rec w(sizeof(WaveGraticule));
  memset(w.b.data() + 10908, 'A', 12);
  memset(w.b.data() + 10908 + 12, 'B', 12);
  w.i32(13708, 1);
  Trace t;
  painted(KindWave, 3, FlagOnlyLuma, w, &t);
  EXPECT_EQ(t.labels, QStringList{QString(12, 'A')});
}

// The scope engine's vector record for a 512 x 512 tile painted by the
// surface's painter: ffmpeg's vectorscope of 75 % bars (pal75bars, and the
// 75 % top of smptehdbars), placed on the record's circle, puts each bar's
// point inside one of the painted 75 % target boxes: painted graticule
// pixels lie on all four sides of it, within the box's reach. The bars are
// taken one sample from the middle of each (a nearest-neighbour scale), so
// only the bars' own colours are plotted.
class EngineGraticule : public scopetest::FfmpegScopeTest {};

TEST_F(EngineGraticule, BarsOfFfmpegVectorscopeFallInThePainted75PercentBoxes)
{
  using namespace scopetest;
  const struct {
    const char* pattern;
    int w, h;
    bool b709;
    const char* bars;
  } cases[] = {{"pal75bars", 720, 576, false, "scale=8:1:flags=neighbor"},
               {"smptehdbars", 1920, 1080, true, "crop=iw*3/4:ih*7/12:iw/8:0,scale=7:1:flags=neighbor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string out = path(std::string(c.pattern) + ".vs");
    ff(std::string("-f lavfi -i ") + c.pattern + "=size=" + std::to_string(c.w) + "x" + std::to_string(c.h) +
       " -frames:v 1 -vf " + c.bars + ",format=yuv444p,vectorscope=mode=gray:i=1 -pix_fmt gray -f rawvideo " + out);
    const Bytes vs = readAll(out);
    ASSERT_EQ(vs.size(), 256u * 256u);

    CWaveVector e(nullptr);
    XJQVIDEO v = videoFormat(c.w, c.h, 0x32767579u, 16, uint32_t(2 * c.w));
    e.SetVideoInfo(&v);
    Cmd t = item(15, 64007, 0, 0x40 | 0x100 | 0x400, 2);
    t->end = 100;
    g_devioModeHooks.scopeSetMode(&e, nullptr, t.c());
    Cmd rq(sizeof(VectorGraticule));
    rq->command = 14;
    rq->item = 64019;
    rq->value = 0;
    rq->start = 512;
    rq->end = 512;
    g_devioModeHooks.scopeSetMode(&e, nullptr, rq.c());
    ASSERT_EQ(rq->value, 2) << "the engine answers a vector scope";
    VectorGraticule g;
    memcpy(&g, rq->data, sizeof(g));
    ASSERT_GT(g.radius, 100);

    app();
    Request q;
    q.size = QSize(512, 512);
    q.kind = kindOfType(2);
    q.scopeType = 2;
    q.intensity = 100;
    q.record = QByteArray(reinterpret_cast<const char*>(rq->data), int(sizeof(VectorGraticule)));
    const QImage img = paint(q);
    ASSERT_EQ(img.size(), QSize(512, 512));

    const double gain = g.radius / (c.b709 ? 0.559 : 0.570);
    int bars = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        if (vs[size_t(y) * 256 + x] == 0) continue;
        const int cb = x, cr = 255 - y;
        const double px = g.cx + (cb - 128) / 224.0 * gain, py = g.cy - (cr - 128) / 224.0 * gain;
        if (hypot(px - g.cx, py - g.cy) < 0.2 * g.radius) continue;  // the grey bars at the centre
        ++bars;
        const int ix = int(floor(px)), iy = int(floor(py)), reach = int(0.12 * g.radius);
        auto litFrom = [&](int dx, int dy) {
          for (int s = 1; s <= reach; ++s) {
            const int xx = ix + dx * s, yy = iy + dy * s;
            if (xx < 0 || yy < 0 || xx >= 512 || yy >= 512) return false;
            if (qAlpha(img.pixel(xx, yy)) > 64) return true;
          }
          return false;
        };
        EXPECT_TRUE(litFrom(1, 0) && litFrom(-1, 0) && litFrom(0, 1) && litFrom(0, -1))
            << "point (" << cb << "," << cr << ") at " << ix << "," << iy;
      }
    EXPECT_GE(bars, 6);
  }
}

}  // namespace
