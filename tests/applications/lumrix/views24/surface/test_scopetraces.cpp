// Scope tiles on a private X server over the real engine: the traces the
// engine's programs draw from the tile's own meshes, read back from the
// tile (grabFramebuffer) and compared with ffmpeg's vectorscope and
// waveform of the same bars, and with the graticule record's target boxes.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "scopeitem.h"
#include "scoperest.h"
#include "scopehistogram.h"
#include "scoperecords.h"
#include "wavescale.h"
#include "shelltestenv.h"
#include "surfacetest.h"
#include "toolrun.h"

// The suite's name: the same cases also run where the tiles' contexts
// share no group with the display's.
#ifndef SCOPE_TRACES_SUITE
#define SCOPE_TRACES_SUITE ScopeTracesXvfb
#endif

namespace {

using namespace surfacetest;

// One scope item to the engine the window opened, in a block with room for
// the largest record.
int32_t scopeItem(int32_t command, int32_t item, int32_t slot, uint32_t flags, int32_t value, int32_t start = 0,
                  int32_t end = 0, std::vector<uint8_t>* keep = nullptr, uint32_t left = 0, uint32_t right = 0)
{
  return lumrixtest::scopeItem(g_previewEngine, 117544, command, item, slot, flags, value, start, end, keep, left,
                               right);
}

class SCOPE_TRACES_SUITE : public XvfbTest {
protected:
  // No main picture's rate to keep here.
  lumrixtest::ShortScopeRests m_rests;
  // Bars made by ffmpeg; the chroma subsampled by taking samples (no
  // blend of two bars' colours at their edges).
  std::string bars(const std::string& pattern, int w, int h, const std::string& vf = std::string(),
                   const std::string& pixFmt = "yuv420p")
  {
    const std::string path = m_scratch.dir() + "/" + pattern + (vf.empty() ? "" : "-cut") + "-" + pixFmt + ".y4m";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + pattern + "=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=25 -frames:v 2 -sws_flags neighbor " +
                            (vf.empty() ? std::string() : "-vf " + vf + " ") + "-pix_fmt " + pixFmt + " '" + path + "'";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }
};

// A scope tile (512 x 512 unless said) over slot 0 of the engine, running
// the scope type with the view flags given, once its traces are drawn.
struct Tile {
  Tile(uint32_t type, uint32_t flags, int side = 512) : size(side)
  {
    scopeItem(15, 64007, 0, 0x40 | 0x100 | 0x400, int32_t(type), int32_t(flags), 100);
    // A dim graticule, so that a trace shows through its lines.
    scopeItem(15, 64011, 0, 0x40 | 0x100, 100, 30);
    scopeItem(15, 64006, 0, 0x100, 0, 1);
    top.resize(size, size);
    view = new GLScopeView(&top);
    view->setGeometry(0, 0, size, size);
    view->setQuadCount(1);
    top.show();
  }
  ~Tile() { view->stopDrawing(); }
  GLVideo* surface() const { return view->surface(0); }
  // What the tile shows after a new picture reached the scopes, and the
  // graticule over it.
  bool grab(uint32_t type, QImage* shown, QImage* overlay, const QRect& region = QRect())
  {
    GLVideo* t = surface();
    KVPreview_Seek(g_previewEngine, 1);
    if (!waitPumping(
            [&] {
              // The histogram and chromaticity are pictures, not traces.
              const bool picture = type == 6 || type == 7;
              return t->layoutMode() == type && t->scopeIntensity() == 30 &&
                     (picture ? t->framesDrawn() >= 1 : t->traceDrawCalls(0) >= 1) && !t->overlay().isNull();
            },
            60000))
      return false;
    // The scopes' source region, once they know the picture.
    if (!region.isNull())
      scopeItem(15, 64008, 0, 0x520, 0, region.top(), region.bottom() + 1, nullptr, uint32_t(region.left()),
                uint32_t(region.right() + 1));
    KVPreview_Seek(g_previewEngine, 0);
    // Two frames drawn after the seek carry the new picture's traces.
    const int drawn = t->framesDrawn();
    if (!waitPumping([&] { return t->framesDrawn() >= drawn + 3; }, 60000)) return false;
    QImage got;
    QMetaObject::Connection c = QObject::connect(t, &GLVideo::pulse, [&] { got = t->grabFramebuffer(); });
    const bool ok = waitPumping([&] { return !got.isNull(); }, 60000);
    QObject::disconnect(c);
    *shown = got;
    *overlay = t->overlay();
    return ok && shown->size() == QSize(size, size) && overlay->size() == QSize(size, size);
  }
  int size;
  QWidget top;
  GLScopeView* view = nullptr;
};

int lum(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

// The graticule alone over black, as the tile composes it.
QImage overBlack(const QImage& overlay)
{
  QImage base(overlay.size(), QImage::Format_RGB32);
  base.fill(Qt::black);
  QPainter p(&base);
  p.drawImage(0, 0, overlay);
  return base;
}

// Pixels the trace lit: brighter than the graticule alone.
bool traced(const QImage& shown, const QImage& base, int x, int y)
{
  return lum(shown.pixel(x, y)) > lum(base.pixel(x, y)) + 90;
}

// The vector tile's trace of 75 % bars (pal75bars, and the 75 % bars of
// smptehdbars, cut out and widened back to 1920 x 1080 by ffmpeg without
// blending two bars): every trace point
// away from the centre lies inside one of the graticule's 75 % target
// boxes (graticule pixels on all four sides of it, within the box's
// reach), and all six boxes receive one.
TEST_F(SCOPE_TRACES_SUITE, VectorTraceOfBarsFallsInThe75PercentBoxes)
{
  const struct {
    const char* pattern;
    int w, h;
    const char* cut;
  } cases[] = {{"pal75bars", 720, 576, ""}, {"smptehdbars", 1920, 1080, "crop=1440:616:240:0,scale=1920:1080:flags=neighbor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string path = bars(c.pattern, c.w, c.h, c.cut);
    ASSERT_FALSE(path.empty());
    Shown s(path, QSize(320, 180));
    ASSERT_TRUE(s.open());
    Tile tile(2, 0);
    VectorGraticule record;
    const VectorGraticule* g = &record;
    // Right after a new source the scope engine may still convert for the
    // old picture, and know the old picture's height (its colour
    // standard): the tile and the graticule record are read until the
    // traces settle (bounded).
    std::vector<QPoint> points, outside;
    std::set<int> boxes;
    for (int attempt = 0; attempt < 20; ++attempt) {
      QImage shown, over;
      ASSERT_TRUE(tile.grab(2, &shown, &over));
      std::vector<uint8_t> block;
      scopeItem(14, 64019, 0, 0x12550, 0, 512, 512, &block);
      // The record sits at +76 of the block: copied out, so its fields are aligned.
      memcpy(&record, block.data() + offsetof(MEDIACMD, data), sizeof record);
      ASSERT_GT(g->radius, 100);
      const int reach = int(0.12 * g->radius);
      // The trace's points: pixels brighter than the graticule alone,
      // away from the grey bars at the centre.
      const QImage base = overBlack(over);
      points.clear();
      outside.clear();
      boxes.clear();
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
          if (traced(shown, base, x, y) && hypot(x - g->cx, y - g->cy) >= 0.2 * g->radius) points.push_back(QPoint(x, y));
      for (const QPoint& p : points) {
        auto litFrom = [&](int dx, int dy) {
          for (int k = 1; k <= reach; ++k) {
            const int xx = p.x() + dx * k, yy = p.y() + dy * k;
            if (xx < 0 || yy < 0 || xx >= 512 || yy >= 512) return false;
            if (qAlpha(over.pixel(xx, yy)) > 20) return true;
          }
          return false;
        };
        if (!(litFrom(1, 0) && litFrom(-1, 0) && litFrom(0, 1) && litFrom(0, -1))) outside.push_back(p);
        // Which of the six hues: the angle around the centre, in sixths.
        const double a = atan2(double(g->cy - p.y()), double(p.x() - g->cx));
        boxes.insert(int(floor((a + M_PI) / (M_PI / 3) + 0.5)) % 6);
      }
      if (outside.empty() && boxes.size() == 6) break;
    }
    printf("%s: %zu trace points, %zu outside the boxes, %d strips from line %d, graticule of code %d\n", c.pattern,
           points.size(), outside.size(), tile.surface()->traceStrips(0), tile.surface()->traceFirstLine(0),
           g->matrix);
    EXPECT_EQ(g->matrix, c.w >= 1280 ? 8 : 2) << "the standard of the picture's height";
    EXPECT_GE(points.size(), 6u);
    for (const QPoint& p : outside) ADD_FAILURE() << "trace point " << p.x() << "," << p.y() << " outside every box";
    EXPECT_EQ(boxes.size(), 6u) << points.size() << " trace points";
  }
}

// A vector tile kept open while a source of another size (another colour
// standard) opens: its graticule becomes the new source's, the one a tile
// opened on that source draws.
TEST_F(SCOPE_TRACES_SUITE, AKeptTileTakesTheGraticuleOfTheNextSource)
{
  const std::string pal = bars("pal75bars", 720, 576), hd = bars("smptehdbars", 1920, 1080);
  ASSERT_FALSE(pal.empty());
  ASSERT_FALSE(hd.empty());
  QImage shown, palOver;
  std::unique_ptr<Tile> kept;
  {
    Shown first(pal, QSize(320, 180));
    ASSERT_TRUE(first.open());
    kept.reset(new Tile(2, 0));
    ASSERT_TRUE(kept->grab(2, &shown, &palOver));
  }
  Shown second(hd, QSize(320, 180));
  ASSERT_TRUE(second.open());
  Tile fresh(2, 0);
  QImage keptOver, freshOver;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ASSERT_TRUE(fresh.grab(2, &shown, &freshOver));
    ASSERT_TRUE(kept->grab(2, &shown, &keptOver));
    if (keptOver == freshOver) break;
  }
  EXPECT_NE(freshOver, palOver) << "the two standards draw the same graticule";
  EXPECT_TRUE(keptOver == freshOver) << "the kept tile still shows the first source's graticule";
  kept.reset();
}

// The waveform tile (luma, one pass) of bars, and of lines of two levels in
// turn: in every column of the scale
// area the rows the trace lights are ffmpeg's waveform's rows for the
// source columns under it, give or take one row, on the scale that takes
// code 16 to the graticule's 0 % line.
TEST_F(SCOPE_TRACES_SUITE, WaveformTraceRowsPerColumnMatchFfmpegWaveform)
{
  // The tile's trace takes one picture line in two (a tile lower than the
  // picture): lines of two levels in turn show both, as in ffmpeg's.
  const std::string turns = "\"geq=lum='if(mod(Y,2),60,200)':cb=128:cr=128\"";
  const struct {
    const char* pattern;
    int w, h;
    int line;  // the one line the scopes analyse (line select), -1: all
    std::string vf;
  } cases[] = {{"pal75bars", 720, 576, -1, ""},       {"smptehdbars", 1920, 1080, -1, ""},
               {"smptehdbars", 1920, 1080, 500, ""},  {"smptehdbars", 1920, 1080, 0, ""},
               {"smptehdbars", 1920, 1080, 1079, ""}, {"smptehdbars", 1920, 1080, 800, ""},
               {"pal75bars", 720, 576, 575, ""},      {"smptehdbars", 1920, 1080, -1, turns}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " line " + std::to_string(c.line) + " " + c.vf);
    const std::string path = bars(c.pattern, c.w, c.h, c.vf);
    ASSERT_FALSE(path.empty());
    // ffmpeg's waveform: one column per source column, row 255 - Y.
    const std::string wf = m_scratch.dir() + "/" + c.pattern + ".wf";
    const std::string crop =
        c.line >= 0 ? "format=yuv444p,crop=iw:1:0:" + std::to_string(c.line) + "," : std::string();
    ASSERT_EQ(system(("ffmpeg -v error -y -i '" + path +
                      "' -frames:v 1 -vf " + crop + "waveform=mode=column:intensity=1:components=1:envelope=none:display=overlay,"
                      "format=gray -f rawvideo '" + wf + "'").c_str()),
              0);
    FILE* f = fopen(wf.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> ff(size_t(c.w) * 256);
    const size_t got = fread(ff.data(), 1, ff.size(), f);
    fclose(f);
    ASSERT_EQ(got, ff.size());

    Shown s(path, QSize(320, 180));
    ASSERT_TRUE(s.open());
    Tile tile(3, 2);
    QImage shown, over;
    ASSERT_TRUE(tile.grab(3, &shown, &over, c.line >= 0 ? QRect(0, c.line, c.w, 1) : QRect()));
    if (c.line >= 0) {
      // The line is drawn on every row of the mesh, in one draw call.
      EXPECT_EQ(tile.surface()->traceDrawCalls(0), 1);
      EXPECT_EQ(tile.surface()->traceStrips(0), c.h);
      EXPECT_EQ(tile.surface()->traceFirstLine(0), c.line);
    }
    std::vector<uint8_t> block;
    scopeItem(14, 64019, 0, 0x12550, 0, 512, 512, &block);
    // The record sits at +76 of the block: copied out, so its doubles are aligned.
    static WaveGraticule record;
    memcpy(&record, block.data() + offsetof(MEDIACMD, data), sizeof record);
    const WaveGraticule* g = &record;
    // The scale's 100 % and 0 % lines: the top and bottom horizontal lines
    // of the first scale across the area.
    const ScopeRect area = g->area;
    ASSERT_GT(area.right - area.left, 200);
    lumrixtest::WaveScale scale;
    ASSERT_TRUE(lumrixtest::waveScale(*g, &scale)) << "fewer than two scale lines across the area";
    const double y100 = scale.y100, y0 = scale.y0;
    // What ffmpeg's waveform lights, column by tile column.
    const std::vector<std::set<int>> want = lumrixtest::ffmpegWaveRows(ff, c.w, scale, 512);
    const QImage base = overBlack(over);
    std::vector<std::set<int>> lit(512);
    for (int x = area.left + 1; x < area.right - 1; ++x)
      for (int y = std::max(0, int(y100) - 40); y <= std::min(511, int(y0) + 40); ++y)
        if (traced(shown, base, x, y)) lit[size_t(x)].insert(y);
    auto near = [](const std::set<int>& set, int y) {
      for (int d = -1; d <= 1; ++d)
        if (set.count(y + d)) return true;
      return false;
    };
    int extra = 0, missing = 0, checked = 0;
    for (int x = area.left + 2; x < area.right - 2; ++x) {
      for (int y : lit[size_t(x)]) {
        ++checked;
        if (!near(want[size_t(x - 1)], y) && !near(want[size_t(x)], y) && !near(want[size_t(x + 1)], y)) {
          if (extra++ < 10) printf("column %d: row %d lit, not in ffmpeg's waveform\n", x, y);
        }
      }
      for (int y : want[size_t(x)]) {
        ++checked;
        if (!near(lit[size_t(x - 1)], y) && !near(lit[size_t(x)], y) && !near(lit[size_t(x + 1)], y)) {
          if (missing++ < 10) printf("column %d: ffmpeg's row %d not lit\n", x, y);
        }
      }
    }
    if (c.line >= 0) scopeItem(15, 64008, 0, 0, 0);
    printf("%s: %d rows compared, %d extra, %d missing (100 %% at %.1f, 0 %% at %.1f)\n", c.pattern, checked, extra,
           missing, y100, y0);
    EXPECT_GT(checked, 500);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(missing, 0);
  }
}

// The three-plane waveform tiles (Y'CbCr, luma-peak and RGB; parade, rows,
// and the Y'CbCr traces overlaid) of 4:2:2 bars: the tile lights every point of
// ffmpeg's waveform of the same picture placed on the tile's graticule
// record, and nothing else (within the tolerance of the engine's cases;
// levels of fewer picture columns than one tile pixel takes may be left
// out).
TEST_F(SCOPE_TRACES_SUITE, ThreePlaneWaveformTilesMatchFfmpegWaveform)
{
  using lumrixtest::WaveLayout;
  const int W = 1920, H = 1080;
  const std::string gbrp =
      "scale=in_color_matrix=bt709:in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int,"
      "format=gbrp,waveform=mode=column:components=7:display=";
  const std::string yuv = "format=yuv422p,waveform=mode=column:components=7:display=";
  const struct {
    const char* name;
    uint32_t type, flags;
    std::string vf;
    WaveLayout layout;
  } cases[] = {
      {"Y Cb Cr parade", 3, 0x20000000, yuv + "parade", WaveLayout::Parade},
      {"Y Cb Cr overlaid", 3, 0x60000000, yuv + "parade", WaveLayout::Overlay},
      {"Y Cb Cr rows", 3, 0, yuv + "stack", WaveLayout::Stack},
      {"luma-peak parade", 5, 0x20000000, yuv + "parade", WaveLayout::Parade},
      {"luma-peak rows", 5, 0, yuv + "stack", WaveLayout::Stack},
      {"luma-peak overlaid", 5, 0x60000000, yuv + "parade", WaveLayout::Overlay},
      {"RGB parade", 4, 0x20000000, gbrp + "parade", WaveLayout::Parade},
      {"RGB rows", 4, 0, gbrp + "stack", WaveLayout::Stack},
  };
  const std::string path = bars("smptehdbars", W, H, std::string(), "yuv422p");
  ASSERT_FALSE(path.empty());
  Shown s(path, QSize(320, 180));
  ASSERT_TRUE(s.open());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wf = m_scratch.dir() + "/three.wf";
    ASSERT_EQ(system(("ffmpeg -v error -y -i '" + path + "' -frames:v 1 -vf " + c.vf + ",format=gray -f rawvideo '" +
                      wf + "'").c_str()),
              0);
    FILE* f = fopen(wf.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> ff(size_t(W) * 256 * 3);
    const size_t got = fread(ff.data(), 1, ff.size(), f);
    fclose(f);
    ASSERT_EQ(got, ff.size());
    Tile tile(c.type, c.flags);
    static WaveGraticule record;
    std::set<std::pair<int, int>> want;
    lumrixtest::WaveMatch m;
    // Right after a settings change the tile may still show the old
    // layout's traces: read until they settle (bounded).
    for (int attempt = 0; attempt < 10; ++attempt) {
      QImage shown, over;
      ASSERT_TRUE(tile.grab(c.type, &shown, &over));
      std::vector<uint8_t> block;
      scopeItem(14, 64019, 0, 0x12550, 0, 512, 512, &block);
      // The record sits at +76 of the block: copied out, so its doubles are aligned.
      memcpy(&record, block.data() + offsetof(MEDIACMD, data), sizeof record);
      std::map<std::pair<int, int>, int> from;
      want = lumrixtest::ffmpegWavePoints(ff, W, record, c.layout, c.type == 4, 512, 512, &from);
      // The tile's mesh takes one picture column per tile pixel: a level
      // that fewer picture columns than that hold (the blend at a bar's
      // edge) may be left out; every other one must be lit.
      const double across = (record.area.right - record.area.left) / (c.layout == WaveLayout::Parade ? 3.0 : 1.0);
      const int step = int(ceil(W / across));
      std::set<std::pair<int, int>> held;
      for (const auto& p : want)
        if (from[p] >= step) held.insert(p);
      const QImage base = overBlack(over);
      // A code of a full-range RGB plane is more than two rows of the scale.
      auto lit = [&](int x, int y) { return traced(shown, base, x, y); };
      m = lumrixtest::matchWavePoints(want, lit, 512, 512, 1, c.type == 4 ? 3 : 1);
      m.missing = lumrixtest::matchWavePoints(held, lit, 512, 512, 1, c.type == 4 ? 3 : 1).missing;
      if (m.missing == 0 && m.extra == 0) break;
    }
    printf("%s: %zu points of ffmpeg's, %zu lit, %zu missing, %zu extra\n", c.name, want.size(), m.lit, m.missing,
           m.extra);
    EXPECT_GT(m.lit, 200u);
    EXPECT_EQ(m.missing, 0u);
    EXPECT_EQ(m.extra, 0u);
  }
}

// ffmpeg's planes of frame 0 of a clip (extractplanes), as bytes.
std::string ffmpegPlane(const std::string& path, const char* plane)
{
  return lumrixtest::runBytes("ffmpeg -v error -i '" + path + "' -frames:v 1 -vf extractplanes=" + plane +
                              " -f rawvideo -");
}

// The histogram tile (one luma band, or the Y, Cb and Cr bands) of bars
// and a ramp: in the tile's columns that show one bin, each bin's bar
// rises as high as the count of that code in ffmpeg's decode of the
// picture gives (clipped at a sixteenth of the pixels, scaled to the
// band's largest bin, the extreme bins not drawn), within a bin row and a
// tile pixel, in the band the graticule record places.
TEST_F(SCOPE_TRACES_SUITE, HistogramTileBandsFollowTheCodeCountsOfFfmpegsDecode)
{
  const int W = 1920, H = 1080;
  const struct {
    const char* name;
    const char* source;
    uint32_t flags;  // 2: the luma band alone
  } cases[] = {{"luma of bars", "smptehdbars=size=1920x1080:rate=25", 2},
               {"luma of a ramp", "nullsrc=size=1920x1080:rate=25,format=yuv422p,geq=lum='16+219*X/W':cb=128:cr=128", 2},
               {"Y Cb Cr of bars", "smptehdbars=size=1920x1080:rate=25", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_scratch.dir() + "/hist.y4m";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i \"" + std::string(c.source) + "\" -frames:v 2 -pix_fmt yuv422p '" +
                      path + "'").c_str()),
              0);
    const bool one = c.flags & 2;
    const int bands = one ? 1 : 3;
    // Each band's bar tops, in rows of the engine's 256-row bands: every
    // pixel counts its own luma and its pair's chroma.
    std::vector<std::vector<int>> top(size_t(bands), std::vector<int>(256));
    const char* const planes[3] = {"y", "u", "v"};
    for (int k = 0; k < bands; ++k) {
      const std::string plane = ffmpegPlane(path, planes[k]);
      ASSERT_EQ(plane.size(), size_t(k ? W / 2 : W) * H);
      std::vector<uint64_t> count(256, 0);
      for (char v : plane) count[uint8_t(v)] += k ? 2 : 1;
      const uint64_t largest = lumrixtest::clipHistogram(count, uint64_t(W) * H);
      // The luma band spans 256 rows, the others 255 (bottom row 255 + 256k).
      const int bottom = 255 + 256 * k, scale = k ? 255 : 256, limit = 255 * (k + 1);
      for (int i = 0; i < 256; ++i)
        top[size_t(k)][size_t(i)] = std::max(0, std::min(bottom - int(scale * count[size_t(i)] / largest), limit));
    }

    Shown s(path, QSize(320, 180));
    ASSERT_TRUE(s.open());
    Tile tile(6, c.flags);
    int checked = 0, off = 0;
    std::string first;
    for (int attempt = 0; attempt < 20; ++attempt) {
      QImage shown, over;
      ASSERT_TRUE(tile.grab(6, &shown, &over));
      std::vector<uint8_t> block;
      scopeItem(14, 64019, 0, 0x12550, 0, 512, 512, &block);
      HistogramLegend g;
      memcpy(&g, block.data() + offsetof(MEDIACMD, data), sizeof g);
      const ScopeRect a = g.area;
      ASSERT_GT(a.right - a.left, 256);
      ASSERT_GT(a.bottom - a.top, 100);
      const double across = (a.right - a.left) / 256.0;
      // The tile stretches each band of the picture (a third of its rows,
      // counted in the 3 x 256 - 2 rows between the first and last texel
      // centres) over the record's area, one pass height lower each.
      const double share = one ? 1.0 : 256.0 / 766.0;
      const double pxPerRow = (a.bottom - a.top) / (share * (one ? 256 : 768));
      const QImage base = overBlack(over);
      // A bin's bar: more than about half of a bar's level over the
      // graticule alone.
      auto lit = [&](int x, int y) { return lum(shown.pixel(x, y)) > lum(base.pixel(x, y)) + 200; };
      checked = off = 0;
      first.clear();
      for (int k = 0; k < bands; ++k) {
        const double dy = k * double(g.channelDistance);
        for (int i = 4; i < 252; ++i) {
          // A column that samples bin i with at most a quarter of a neighbour.
          const int x = int(floor(a.left + (i + 0.5) * across));
          if (fabs((x + 0.5 - a.left) / across - 0.5 - i) > 0.25) continue;
          // Where bin i's bar starts, in tile rows.
          const int row = top[size_t(k)][size_t(i)];
          const double t0 = k * share, t1 = k == bands - 1 ? 1.0 : (k + 1) * share;
          const double want = a.top + dy + (row / double(one ? 256 : 768) - t0) / (t1 - t0) * (a.bottom - a.top);
          int y = int(a.top + dy) - 2;
          while (y < int(a.bottom + dy) + 2 && !lit(x, y)) ++y;
          ++checked;
          if (fabs(y + 0.5 - want) > 1.0 + pxPerRow && off++ == 0)
            first = "band " + std::to_string(k) + " bin " + std::to_string(i) + ": bar from row " + std::to_string(y) +
                    ", wanted " + std::to_string(want);
        }
      }
      if (off == 0) break;
    }
    printf("%s: %d bins compared, %d off (%s)\n", c.name, checked, off, first.c_str());
    EXPECT_GT(checked, bands * 100);
    EXPECT_EQ(off, 0) << first;
  }
}

// The chromaticity tile of 75 % bars: each bar's colour, as ffmpeg decodes
// it to RGB with the standard of the picture's height, is lit at its CIE
// xy on the tile's graticule (the record's 0.0 and 1.0 grid lines), and
// nothing else inside the standard's gamut triangle is. Pixels are shown
// in their own colour on a black diagram, so that the white bar shows.
TEST_F(SCOPE_TRACES_SUITE, ChromaticityTilePlacesTheBarsAtTheirCieXy)
{
  const struct {
    const char* name;
    int w, h;
    const char* matrix;
    double primaries[6];  // red, green, blue x and y
    int N;                // the tile's side: the diagram's picture shrunk or enlarged
  } cases[] = {{"576 lines, half-size tile", 720, 576, "bt601", {0.64, 0.33, 0.29, 0.60, 0.15, 0.06}, 512},
               {"1080 lines, small tile", 1920, 1080, "bt709", {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, 384},
               {"1080 lines, large tile", 1920, 1080, "bt709", {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, 1100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made with the matrix it is read with, so that each bar keeps equal
    // parts of its primaries.
    const std::string path =
        bars("pal75bars", 720, 576,
             c.h == 576 ? std::string() : "scale=1920:1080:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv422p",
             "yuv422p");
    ASSERT_FALSE(path.empty());
    // ffmpeg's RGB of the bars, with the standard the height picks.
    const QImage rgb = ffmpegFrame(path,
                                   std::string("scale=in_color_matrix=") + c.matrix +
                                       ":in_range=tv:out_range=pc:flags=neighbor+accurate_rnd",
                                   c.w, c.h);
    ASSERT_FALSE(rgb.isNull());
    // RGB to XYZ of the standard's primaries and D65 white.
    const double* p = c.primaries;
    const double wx = 0.3127, wy = 0.3290;
    const double M[3][3] = {{p[0] / p[1], p[2] / p[3], p[4] / p[5]},
                            {1, 1, 1},
                            {(1 - p[0] - p[1]) / p[1], (1 - p[2] - p[3]) / p[3], (1 - p[4] - p[5]) / p[5]}};
    const double Wt[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    // Weights S of the primaries that give the white: M S = W (Cramer).
    auto det = [](const double m[3][3]) {
      return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    double S[3];
    for (int k = 0; k < 3; ++k) {
      double t[3][3];
      memcpy(t, M, sizeof t);
      for (int r = 0; r < 3; ++r) t[r][k] = Wt[r];
      S[k] = det(t) / det(M);
    }
    // The xy of every colour that covers a hundredth of the picture,
    // linear light by the standard's transfer; black has none.
    std::map<QRgb, int> colours;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) ++colours[rgb.pixel(x, y) & 0xFFFFFF];
    auto linear = [](int v) {
      const double e = v / 255.0;
      return e < 0.081 ? e / 4.5 : pow((e + 0.099) / 1.099, 1 / 0.45);
    };
    std::vector<std::pair<double, double>> xy;
    for (const auto& k : colours) {
      if (k.second < c.w * c.h / 100) continue;
      const double l[3] = {linear(qRed(k.first)), linear(qGreen(k.first)), linear(qBlue(k.first))};
      double X[3] = {0, 0, 0};
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) X[r] += M[r][j] * S[j] * l[j];
      const double sum = X[0] + X[1] + X[2];
      if (sum < 0.05) continue;
      xy.push_back({X[0] / sum, X[1] / sum});
    }
    ASSERT_EQ(xy.size(), 7u) << "white and six colours";

    Shown s(path, QSize(320, 180));
    ASSERT_TRUE(s.open());
    // A bar's few plotted pixels must stay lit in a tile smaller than the
    // diagram's picture too.
    const int N = c.N;
    Tile tile(7, 0x100000, N);
    std::vector<QPoint> want;
    int missing = 0, extra = 0, lit = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
      QImage shown, over;
      ASSERT_TRUE(tile.grab(7, &shown, &over));
      std::vector<uint8_t> block;
      scopeItem(14, 64019, 0, 0x12550, 0, N, N, &block);
      static ChromaAxes g;
      memcpy(&g, block.data() + offsetof(MEDIACMD, data), sizeof g);
      ASSERT_EQ(g.gridCount, 11u);
      // x = 0 and 1 on the vertical grid lines, y = 0 and 1 on the horizontal ones.
      const double x0 = g.vGrid[0].x1, x1 = g.vGrid[10].x1, y0 = g.hGrid[0].y1, y1 = g.hGrid[10].y1;
      ASSERT_GT(x1 - x0, 0.8 * N);
      ASSERT_LT(y1 - y0, -0.7 * N);
      auto at = [&](double x, double y) { return QPointF(x0 + x * (x1 - x0), y0 + y * (y1 - y0)); };
      want.clear();
      for (const auto& k : xy) want.push_back(at(k.first, k.second).toPoint());
      const QImage base = overBlack(over);
      auto on = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < N && y < N && traced(shown, base, x, y);
      };
      const int reach = 4;
      missing = 0;
      for (const QPoint& q : want) {
        bool found = false;
        for (int dy = -reach; dy <= reach && !found; ++dy)
          for (int dx = -reach; dx <= reach && !found; ++dx) found = on(q.x() + dx, q.y() + dy);
        missing += !found;
      }
      // Inside the gamut triangle (kept 4 pixels in from its sides) only
      // the bars' points are lit.
      const QPointF R = at(p[0], p[1]), G = at(p[2], p[3]), B = at(p[4], p[5]);
      auto inside = [&](double x, double y) {
        auto side = [&](const QPointF& a, const QPointF& b, const QPointF& o) {
          const double nx = -(b.y() - a.y()), ny = b.x() - a.x(), len = hypot(nx, ny);
          const double sgn = (nx * (o.x() - a.x()) + ny * (o.y() - a.y())) > 0 ? 1 : -1;
          return sgn * (nx * (x - a.x()) + ny * (y - a.y())) / len;
        };
        return side(R, G, B) > 4 && side(G, B, R) > 4 && side(B, R, G) > 4;
      };
      extra = lit = 0;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          if (!inside(x, y) || !on(x, y)) continue;
          ++lit;
          bool near = false;
          for (const QPoint& q : want) near = near || (abs(x - q.x()) <= reach + 1 && abs(y - q.y()) <= reach + 1);
          extra += !near;
        }
      if (missing == 0 && extra == 0) break;
    }
    printf("%s: %zu colours, %d missing, %d lit inside the triangle, %d away from every colour\n", c.name, want.size(),
           missing, lit, extra);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(extra, 0);
    EXPECT_GT(lit, 0);
  }
}

}  // namespace
