// The main window's "Wave/Vectorscope" panel over the real engine, on a
// private X server, driven through its scope dialog and its line select:
// what the engine's scope slots hold (item 64007 and 64011 answers) before
// and after a restart of the window, the region the engine analyses, and
// the waveform trace of an 8-bit clip played at 1x, and the sync overlay
// chosen from the panel's menu.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QComboBox>

#include "kv_ctrl_base/controlgroup/qcontrolgroup.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "kv_ctrl_base/controls/qimagebutton.h"
#include "kv_app_base/style/qscopewidget.h"
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "kv_app_base/least/qshaderrange.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/style/qdimselect.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/kvdrawview/qkvdrawview.h"
#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"

#include "../../shell/keys/windowclip.h"
#include "kvdraw.h"
#include "scopedrop.h"
#include "scopehistogram.h"
#include "scoperecords.h"
#include "scoperest.h"
#include "wavescale.h"

namespace {

using namespace windowclip;

// The program's contexts share one group (its main sets this before the
// application exists): the scope tiles use the programs the display built.
const bool kSharedContexts = [] {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}();

// What the engine holds for a scope slot.
struct SlotState {
  int32_t type, settings, intensity, magnification, quality, graticule;
  uint32_t place, size;
  bool operator==(const SlotState& o) const
  {
    return type == o.type && settings == o.settings && intensity == o.intensity &&
           magnification == o.magnification && quality == o.quality && graticule == o.graticule &&
           place == o.place && size == o.size;
  }
};

std::ostream& operator<<(std::ostream& os, const SlotState& s)
{
  return os << "type " << s.type << std::hex << " settings " << s.settings << std::dec << " intensity " << s.intensity
            << " mag " << s.magnification << " quality " << s.quality << " graticule " << s.graticule << " place "
            << (s.place >> 16) << "," << (s.place & 0xFFFF) << " size " << (s.size >> 16) << "x" << (s.size & 0xFFFF);
}

SlotState engineSlot(int slot)
{
  SlotState s{};
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10000;
  c.item = 64007;
  c.dataMask = uint32_t(slot);
  KVPreview_SetMode(g_previewEngine, &c);
  s.type = c.value;
  s.settings = c.start;
  s.intensity = c.end;
  s.magnification = c.speed;
  s.place = c.videoMask;
  s.size = c.audioMask;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10000;
  c.item = 64011;
  c.dataMask = uint32_t(slot);
  KVPreview_SetMode(g_previewEngine, &c);
  s.quality = c.value;
  s.graticule = c.start;
  return s;
}

// The engine's scope source region: left, top, right, bottom.
QRect engineRegion()
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10000;
  c.item = 64008;
  KVPreview_SetMode(g_previewEngine, &c);
  return QRect(QPoint(int(c.videoMask), c.start), QPoint(int(c.audioMask), c.end));
}

int lum(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

// An 8-bit MPEG-2 MXF of SMPTE bars with super-whites: luma 250 over the
// left quarter of every frame.
std::string makeSuperWhiteMxf(const std::string& dir, int frames)
{
  const std::string clip = dir + "/superwhite.mxf";
  const int r = system(("ffmpeg -v error -y -f lavfi -i \"smptebars=size=720x576:rate=25,format=yuv422p,"
                        "geq=lum='if(lt(X,W/4),250,lum(X,Y))':cb='cb(X,Y)':cr='cr(X,Y)'\" -frames:v " +
                        std::to_string(frames) + " -c:v mpeg2video -g 12 -bf 2 -b:v 30M -pix_fmt yuv422p '" + clip + "'")
                           .c_str());
  return r == 0 ? clip : std::string();
}

// ffmpeg signalstats' YMAX of each frame of a clip.
std::vector<int> signalstatsYmax(const std::string& clip)
{
  const std::string stats = run("ffmpeg -v error -i '" + clip + "' -vf signalstats,metadata=print:file=- -f null - 2>/dev/null");
  std::vector<int> ymax;
  for (size_t at = 0; (at = stats.find("lavfi.signalstats.YMAX=", at)) != std::string::npos;) {
    at += 23;
    ymax.push_back(atoi(stats.c_str() + at));
  }
  return ymax;
}

// The panel as one tile, T pixels square, of the dialog's scope type
// `type` (2 waveform, 4 histogram ...): the dialog, for more settings.
QScopeConfig* singleTile(QWaveVectorToolWidget* panel, int T, int type)
{
  QScopeConfig* d = panel->config();
  d->chooseLayout(1);
  panel->resize(T, T + 56);
  pump(20);
  d->selectQuad(0, 0);
  d->chooseScopeType(type);
  return d;
}

// The panel as one luma waveform tile, T pixels square, at full intensity
// over a dim graticule (so that the trace shows through its lines).
GLVideo* lumaWaveformTile(QWaveVectorToolWidget* panel, int T)
{
  QScopeConfig* d = singleTile(panel, T, 2);
  d->toggleOption("onlyluma", true);
  d->trackValue("intensity", 100);
  d->trackValue("gratBrightness", 30);
  return panel->scopeSlot(0).type == 3u ? panel->view()->surface(0) : nullptr;
}

// The engine's graticule record of slot 0 for a view w x h.
std::unique_ptr<WaveGraticule> engineGraticule(int w, int h)
{
  std::vector<uint8_t> block(offsetof(MEDIACMD, data) + sizeof(WaveGraticule) + 4096, 0);
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.data());
  initMediaCmd(c, MCMD_GET_ITEM);
  c->size = uint32_t(block.size());
  c->flags = 0x12550;
  c->item = 64019;
  c->value = 0;
  c->start = w;
  c->end = h;
  KVPreview_SetMode(g_previewEngine, c);
  // The record sits at +76 of the block: copied out to an aligned place.
  std::unique_ptr<WaveGraticule> record(new WaveGraticule);
  memcpy(record.get(), block.data() + offsetof(MEDIACMD, data), sizeof(WaveGraticule));
  return record;
}

// The scale of that record for a view T x T.
bool engineWaveScale(int T, lumrixtest::WaveScale* scale) { return lumrixtest::waveScale(*engineGraticule(T, T), scale); }

// The panel's draw-library view shown, with a canvas of its size now: the
// rectangle of slot 0 on it (the view is null when the panel has none).
ScopeSlot shownCanvas(QWaveVectorToolWidget* panel)
{
  QKVDrawView* view = panel->canvasView();
  if (!view) return ScopeSlot{};
  view->show();
  view->raise();
  view->stopRendering();
  view->startRendering();
  return view->renderThread()->scopeSlot(0);
}

// The board's timecode superimpose off: the scopes see the picture alone.
void superimposeOff()
{
  MEDIACMD sup;
  initMediaCmd(&sup, MCMD_SET_ITEM);
  sup.item = 306;
  sup.flags |= 0x40;
  sup.value = 0;
  KVPreview_SetMode(g_previewEngine, &sup);
}

// The tile's graticule alone over black, as the tile composes it: a trace
// pixel is brighter than that.
QImage graticuleBase(GLVideo* tile, int T)
{
  QImage base(T, T, QImage::Format_RGB32);
  base.fill(Qt::black);
  QPainter p(&base);
  p.drawImage(0, 0, tile->overlay());
  return base;
}

// The highest row lit by the trace between the scale's 255 and 0 % rows in
// columns [from, to), -1 for none.
int traceTop(const QImage& img, const QImage& base, const lumrixtest::WaveScale& scale, int from, int to)
{
  for (int y = std::max(0, scale.rowOf(255) - 4); y < int(scale.y0); ++y)
    for (int x = from; x < to; ++x)
      if (lum(img.pixel(x, y)) > lum(base.pixel(x, y)) + 90) return y;
  return -1;
}

// One line of text the draw library's font put into a picture at (x, y):
// `cells` character cells read back against the printable characters as
// the library draws them in a box `rows` high (an empty cell is a space, one
// that matches no character '#'), trailing spaces dropped.
std::string readDrawnText(const QImage& img, int x, int y, int rows, int cells)
{
  const int cw = int(KVDRAW_CELL_W);
  auto key = [&](const std::function<bool(int, int)>& lit) {
    std::string k;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cw; ++c) k += lit(c, r) ? '1' : '0';
    return k;
  };
  std::map<std::string, char> glyphs;
  std::vector<uint8_t> buf(size_t(cw) * size_t(rows) * 4);
  XJQBITMAPHEADER h{};
  h.size = 40;
  h.width = cw;
  h.height = -rows;
  h.planes = 1;
  h.bitCount = 32;
  h.compression = KVDRAW_FMT_BGRA;
  KVDrawSurface* d = nullptr;
  if (GetDraw(&h, buf.data(), &d) != 0 || !d) return "(no surface)";
  for (char ch = 33; ch < 127; ++ch) {
    kvdrawErase(d);
    const XJQRECT rc{0, 0, cw, rows};
    kvdrawDrawText(d, &ch, 1, &rc, 1);
    glyphs.emplace(key([&](int c, int r) {
                     KVDRAW_COLOR p{};
                     return kvdrawGetPixel(d, c, r, &p) == 0 && p.g > 0.5f;
                   }),
                   ch);
  }
  ReleaseDraw(d);
  const std::string blank(size_t(cw) * size_t(rows), '0');
  std::string text;
  for (int k = 0; k < cells; ++k) {
    const std::string cell = key([&](int c, int r) {
      const int px = x + k * cw + c, py = y + r;
      return px < img.width() && py < img.height() && qGreen(img.pixel(px, py)) > 128;
    });
    const auto g = glyphs.find(cell);
    text += cell == blank ? ' ' : g != glyphs.end() ? g->second : '#';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class ScopePanelXvfb : public WindowClip {
protected:
  // The cases look at the tiles, not at the main picture's rate.
  lumrixtest::ShortScopeRests m_rests;
  // The window with the clip open and its panel shown.
  QWaveVectorToolWidget* opened()
  {
    MainWindow& w = window();
    w.openMedia({QString::fromStdString(clip)});
    if (!g_previewEngine) return nullptr;
    pauseAt(0);
    QWaveVectorToolWidget* panel = w.m_scopePanel;
    if (!panel->isVisible()) panel->show();
    pump(50);
    return panel;
  }
};

TEST_F(ScopePanelXvfb, SlotSettingsComeBackAfterARestart)
{
  clip = shelltest::makeClip(scratch.dir(), "clip.y4m", 10, 320, 240);
  ASSERT_FALSE(clip.empty());
  SlotState before[4];
  {
    QWaveVectorToolWidget* panel = opened();
    ASSERT_NE(panel, nullptr);
    QScopeConfig* d = panel->config();
    d->chooseLayout(4);
    ASSERT_EQ(panel->appliedLayout(), 4);
    d->selectQuad(0, 0);
    d->chooseScopeType(1);  // Vector
    d->toggleOption("color", true);
    d->toggleOption("lines", true);  // "Connect"
    d->toggleOption("marks75", false);
    d->trackValue("intensity", 77);
    d->changeValue("mag", 1.5);
    d->selectQuad(1, 0);
    d->chooseScopeType(2);  // Waveform
    d->toggleOption("onlyluma", true);
    d->toggleOption("lowpass", false);
    d->trackValue("quality", 40);
    d->trackValue("gratBrightness", 30);
    d->changeValue("panx", 0.25);
    d->selectQuad(0, 1);
    d->chooseScopeType(4);  // Histogram
    d->selectQuad(1, 1);
    d->chooseScopeType(5);  // Chromaticity
    d->toggleOption("tri2020", false);
    for (int i = 0; i < 4; ++i) before[i] = engineSlot(i);
    win->onCloseMedia();
    win->close();
    win.reset();
  }
  // What the user chose, as the engine holds it.
  EXPECT_EQ(before[0].type, 2);
  EXPECT_TRUE(before[0].settings & 4) << "targets in their colours";
  EXPECT_FALSE(before[0].settings & 0x400000) << "points connected";
  EXPECT_TRUE(before[0].settings & 0x1000000) << "75 % targets hidden";
  EXPECT_EQ(before[0].intensity, 77);
  EXPECT_EQ(before[0].magnification, 1500);
  EXPECT_EQ(before[1].type, 3);
  EXPECT_TRUE(before[1].settings & 2) << "luma only";
  EXPECT_FALSE(before[1].settings & 0x200000) << "low-pass off";
  EXPECT_EQ(before[1].quality, 40);
  EXPECT_EQ(before[1].graticule, 30);
  EXPECT_EQ(before[2].type, 6);
  EXPECT_EQ(before[3].type, 7);
  EXPECT_FALSE(before[3].settings & 0x4000000) << "no BT.2020 triangle";
  EXPECT_TRUE(before[3].settings & 0x2000000) << "BT.709 triangle";
  // Four tiles of one size, side by side.
  EXPECT_EQ(before[0].size, before[3].size);
  EXPECT_NE(before[0].place, before[1].place);

  // The restart: a new window and engine; the panel's slots come back from
  // the dialog's store and reach the new engine when the clip opens.
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->appliedLayout(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engineSlot(i), before[i]);
  }
  EXPECT_EQ(panel->scopeSlot(1).panX, 0.25);
}

TEST_F(ScopePanelXvfb, LineSelectNarrowsTheEnginesRegionToOneLine)
{
  clip = shelltest::makeClip(scratch.dir(), "hd.y4m", 3, 1920, 1080);
  ASSERT_FALSE(clip.empty());
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  // Opened: the whole picture, once the scope engine has the source (its
  // tiles' windows come up first).
  EXPECT_TRUE(waitPumping([] { return engineRegion() == QRect(QPoint(0, 0), QPoint(1920, 1080)); }, 10000))
      << "region " << engineRegion().x() << "," << engineRegion().y() << " " << engineRegion().width() << "x"
      << engineRegion().height();
  QCustomSlider* slider = panel->lineSelectSlider();
  slider->setValue(1200);  // before the source's lines are known: 100 at most
  panel->lineSelectBox()->setChecked(true);
  EXPECT_EQ(slider->maximum(), 1079);
  slider->setValue(1200);
  EXPECT_EQ(slider->value(), 1079);
  EXPECT_EQ(panel->lineSelectLabel()->text(), "Line : 1079");
  EXPECT_EQ(engineRegion(), QRect(QPoint(0, 1079), QPoint(1920, 1080)));
  slider->setValue(500);
  EXPECT_EQ(panel->lineSelectLabel()->text(), "Line : 500");
  EXPECT_EQ(engineRegion(), QRect(QPoint(0, 500), QPoint(1920, 501)));
  panel->lineSelectBox()->setChecked(false);
  EXPECT_EQ(engineRegion(), QRect(QPoint(0, 0), QPoint(1920, 1080)));
}

// Line select at line 500, ticked and moved in the panel: the waveform tile
// of the panel lights, for every sample of that line, the row of its code on
// the tile's graticule where ffmpeg's waveform of the line alone
// (crop=iw:1:0:500) puts it, and nothing else; with line select off again the
// tile shows the whole picture's levels.
TEST_F(ScopePanelXvfb, LineSelectAtLine500MatchesFfmpegsWaveformOfThatLine)
{
  const int W = 1920, T = 512;
  clip = scratch.dir() + "/bars.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 -frames:v 2 -sws_flags neighbor "
                    "-pix_fmt yuv420p '" + clip + "'").c_str()),
            0);
  const std::string ff = run("ffmpeg -v error -i '" + clip +
                             "' -frames:v 1 -vf format=yuv444p,crop=iw:1:0:500,waveform=mode=column:intensity=1:"
                             "components=1:envelope=none:display=overlay,format=gray -f rawvideo -");
  ASSERT_EQ(ff.size(), size_t(W) * 256);
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  GLVideo* tile = lumaWaveformTile(panel, T);
  ASSERT_NE(tile, nullptr);
  // A new picture for the scopes now running.
  KVPreview_Seek(g_previewEngine, 1);
  ASSERT_TRUE(waitPumping(
      [&] {
        return tile->size() == QSize(T, T) && tile->layoutMode() == 3 && tile->scopeIntensity() == 30 &&
               tile->traceDrawCalls(0) >= 1 && !tile->overlay().isNull();
      },
      60000))
      << tile->width() << "x" << tile->height() << " type " << tile->layoutMode() << " level " << tile->scopeIntensity()
      << " draws " << tile->traceDrawCalls(0);

  panel->lineSelectBox()->setChecked(true);
  panel->lineSelectSlider()->setValue(500);
  ASSERT_EQ(panel->lineSelectLabel()->text(), "Line : 500");
  // What the tile shows once frames drawn after the change carry it.
  auto grab = [&] {
    const int drawn = tile->framesDrawn();
    KVPreview_Seek(g_previewEngine, 1);
    KVPreview_Seek(g_previewEngine, 0);
    if (!waitPumping([&] { return tile->framesDrawn() >= drawn + 3; }, 60000)) return QImage();
    QImage got;
    QMetaObject::Connection c = QObject::connect(tile, &GLVideo::pulse, [&] { got = tile->grabFramebuffer(); });
    waitPumping([&] { return !got.isNull(); }, 60000);
    QObject::disconnect(c);
    return got;
  };
  const QImage shown = grab();
  ASSERT_EQ(shown.size(), QSize(T, T));
  EXPECT_EQ(tile->traceFirstLine(0), 500);

  const std::unique_ptr<WaveGraticule> record = engineGraticule(T, T);
  const WaveGraticule* g = record.get();
  const ScopeRect area = g->area;
  ASSERT_GT(area.right - area.left, 200);
  // The scale's 100 % and 0 % rows: the horizontal lines of the first scale
  // across the area.
  lumrixtest::WaveScale scale;
  ASSERT_TRUE(lumrixtest::waveScale(*g, &scale)) << "fewer than two scale lines across the area";
  const double y100 = scale.y100, y0 = scale.y0;
  const std::vector<std::set<int>> want = lumrixtest::ffmpegWaveRows(ff, W, scale, T);
  const QImage base = graticuleBase(tile, T);
  auto litIn = [&](const QImage& img) {
    std::vector<std::set<int>> lit(T);
    for (int x = area.left + 1; x < area.right - 1; ++x)
      for (int y = std::max(0, int(y100) - 40); y <= std::min(T - 1, int(y0) + 40); ++y)
        if (lum(img.pixel(x, y)) > lum(base.pixel(x, y)) + 90) lit[size_t(x)].insert(y);
    return lit;
  };
  const std::vector<std::set<int>> lit = litIn(shown);
  auto near = [](const std::set<int>& set, int y) {
    for (int k = -1; k <= 1; ++k)
      if (set.count(y + k)) return true;
    return false;
  };
  int extra = 0, missing = 0, checked = 0;
  for (int x = area.left + 2; x < area.right - 2; ++x) {
    for (int y : lit[size_t(x)]) {
      ++checked;
      extra += !near(want[size_t(x - 1)], y) && !near(want[size_t(x)], y) && !near(want[size_t(x + 1)], y);
    }
    for (int y : want[size_t(x)]) {
      ++checked;
      missing += !near(lit[size_t(x - 1)], y) && !near(lit[size_t(x)], y) && !near(lit[size_t(x + 1)], y);
    }
  }
  EXPECT_GT(checked, 500);
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(missing, 0);

  // Off again: the whole picture's levels, far more than one a column.
  panel->lineSelectBox()->setChecked(false);
  const QImage whole = grab();
  ASSERT_EQ(whole.size(), QSize(T, T));
  int wholeExtra = 0;
  const std::vector<std::set<int>> all = litIn(whole);
  for (int x = area.left + 2; x < area.right - 2; ++x)
    for (int y : all[size_t(x)])
      wholeExtra += !near(want[size_t(x - 1)], y) && !near(want[size_t(x)], y) && !near(want[size_t(x + 1)], y);
  EXPECT_GT(wholeExtra, 100);
}

// An 8-bit MPEG-2 MXF with super-whites (luma 250 over the left quarter of
// SMPTE bars) played at 1x into the panel's OpenGL waveform tile: the top of
// the trace sits on the row of ffmpeg signalstats' YMAX, not on the 235 row
// that an RGB-converted feed would clip it to.
TEST_F(ScopePanelXvfb, EightBitMxfWaveformTracePeaksAtTheSuperWhiteLine)
{
  const int T = 512, N = 50;
  clip = makeSuperWhiteMxf(scratch.dir(), N);
  ASSERT_FALSE(clip.empty());
  const std::vector<int> ymaxes = signalstatsYmax(clip);
  ASSERT_EQ(ymaxes.size(), size_t(N));
  const int ymax = *std::max_element(ymaxes.begin(), ymaxes.end());
  ASSERT_GE(ymax, 249);
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  GLVideo* tile = lumaWaveformTile(panel, T);
  ASSERT_NE(tile, nullptr);
  // Traces of pictures sought now, not one the tile drew before the
  // settings above reached it.
  const int before = tile->framesDrawn();
  KVPreview_Seek(g_previewEngine, 1);
  KVPreview_Seek(g_previewEngine, 2);
  ASSERT_TRUE(waitPumping(
      [&] {
        return tile->size() == QSize(T, T) && tile->layoutMode() == 3 && tile->traceDrawCalls(0) >= 1 &&
               !tile->overlay().isNull() && tile->framesDrawn() >= before + 2;
      },
      60000))
      << tile->width() << "x" << tile->height() << " type " << tile->layoutMode() << " draws "
      << tile->traceDrawCalls(0) << " pictures " << tile->framesDrawn() - before;
  // The tile's scale: the rows of levels 235 and 16.
  lumrixtest::WaveScale scale;
  ASSERT_TRUE(engineWaveScale(T, &scale)) << "fewer than two scale lines across the area";
  const ScopeRect area = scale.area;
  ASSERT_GT(scale.y0 - scale.y100, 200) << "levels too close together to tell 250 from 235";
  const QImage base = graticuleBase(tile, T);
  const int width = area.right - area.left;
  const int left = area.left + 4, right = area.left + width / 4 - 4;
  // Frames shown while playing: each grabbed at the tile's next pulse.
  ASSERT_EQ(KVPreview_Play(g_previewEngine), 0);
  std::vector<int> tops;
  QMetaObject::Connection conn = QObject::connect(tile, &GLVideo::pulse, [&] {
    if (tops.size() < 10) tops.push_back(traceTop(tile->grabFramebuffer(), base, scale, left, right));
  });
  const bool grabbed = waitPumping([&] { return tops.size() >= 10; }, 60000);
  QObject::disconnect(conn);
  const int playedTo = position();
  KVPreview_Pause(g_previewEngine);
  ASSERT_TRUE(grabbed) << tops.size() << " pictures grabbed";
  EXPECT_GT(playedTo, 1) << "play did not move";
  const int want = scale.rowOf(ymax), clipped = scale.rowOf(235);
  ASSERT_GT(clipped - want, 10);
  printf("YMAX %d: row %d, 235 at row %d; trace tops", ymax, want, clipped);
  for (int t : tops) printf(" %d", t);
  printf("\n");
  for (size_t i = 0; i < tops.size(); ++i) {
    EXPECT_GE(tops[i], want - 2) << "picture " << i;
    EXPECT_LE(tops[i], scale.rowOf(249) + 2) << "picture " << i << ": the super-whites are missing (235 is row "
                                             << clipped << ")";
  }
}

// A paused picture of a new source: with the waveform tile showing a dark
// 320x240 clip, the super-white MXF (720x576) is opened and never played.
// The first trace the tile draws of it reaches the row of signalstats'
// YMAX of frame 0, not the 235 row of a clipped feed, and it comes without
// a seek: the slot's buffers follow the new picture size.
TEST_F(ScopePanelXvfb, NewSourcesPausedFirstPictureTracesItsSuperWhites)
{
  const int T = 512;
  clip = scratch.dir() + "/dark.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i color=c=0x404040:size=320x240:rate=25 -frames:v 3 "
                    "-pix_fmt yuv422p '" + clip + "'").c_str()),
            0);
  const std::string bright = makeSuperWhiteMxf(scratch.dir(), 5);
  ASSERT_FALSE(bright.empty());
  const std::vector<int> ymax = signalstatsYmax(bright);
  ASSERT_EQ(ymax.size(), 5u);
  ASSERT_GE(ymax[0], 249);
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  superimposeOff();  // the dark clip's timecode would be white
  GLVideo* tile = lumaWaveformTile(panel, T);
  ASSERT_NE(tile, nullptr);
  // The tile's scale, once it is T square.
  lumrixtest::WaveScale scale;
  int left = 0, right = 0;
  auto measure = [&] {
    panel->resize(T, T + 56);
    if (!waitPumping([&] { return tile->size() == QSize(T, T) && !tile->overlay().isNull(); }, 60000)) return false;
    if (!engineWaveScale(T, &scale) || scale.y0 - scale.y100 < 200) return false;
    left = scale.area.left + 4;
    right = scale.area.left + (scale.area.right - scale.area.left) / 4 - 4;
    return true;
  };
  ASSERT_TRUE(measure()) << "no scale to tell 250 from 235";
  // The dark clip's trace first: the slot has buffers of its size. A frame
  // is judged against the graticule drawn with it, once the tile kept one
  // graticule for two frames (it may still take the luma-only graticule
  // after its first frames).
  int top = -1;
  QImage lastOverlay;
  auto judge = [&] {
    const QImage over = tile->overlay();
    const bool settled = over == lastOverlay;
    lastOverlay = over;
    if (settled) top = traceTop(tile->grabFramebuffer(), graticuleBase(tile, T), scale, left, right);
  };
  QMetaObject::Connection conn = QObject::connect(tile, &GLVideo::pulse, judge);
  ASSERT_TRUE(waitPumping([&] { return top >= 0; }, 60000)) << "no trace of the first clip";
  EXPECT_GT(top, scale.rowOf(100)) << "the first clip is dark";

  // The new source, paused on frame 0 (the window lays itself out for its
  // size: the tile is made T square again); the first bright trace drawn
  // of it.
  QObject::disconnect(conn);
  win->openMedia({QString::fromStdString(bright)});
  ASSERT_NE(g_previewEngine, nullptr);
  superimposeOff();
  ASSERT_TRUE(measure()) << "no scale to tell 250 from 235";
  top = -1;
  lastOverlay = QImage();
  conn = QObject::connect(tile, &GLVideo::pulse, judge);
  const bool drawn = waitPumping([&] { return top >= 0 && top < scale.rowOf(150); }, 20000);
  QObject::disconnect(conn);
  ASSERT_TRUE(drawn) << "no trace of the new source's paused picture (last top " << top << ")";
  EXPECT_EQ(position(), 0) << "never played";
  // The scopes analyse the whole new picture, not the old one's size of it.
  const QRect region = engineRegion();
  EXPECT_EQ(region, QRect(QPoint(0, 0), QPoint(720, 576)))
      << "region " << region.x() << "," << region.y() << " " << region.width() << "x" << region.height();
  const int want = scale.rowOf(ymax[0]);
  printf("YMAX %d: row %d, 235 at row %d, first trace top %d\n", ymax[0], want, scale.rowOf(235), top);
  EXPECT_GE(top, want - 2);
  EXPECT_LE(top, scale.rowOf(249) + 2) << "the super-whites are missing (235 is row " << scale.rowOf(235) << ")";
}

// The sound and picture sync overlay, chosen from the panel's context menu
// ("Scope Type", "AV Sync") on a clip with a flash and a burst: the
// selected tile's slot becomes the engine's sync scope, and the panel's
// canvas shows the overlay's picture (the live frame and its texts over a
// dark ground) where the waveform was.
TEST_F(ScopePanelXvfb, AvSyncFromTheScopeTypeMenuShowsTheSyncOverlay)
{
  const int T = 512;
  clip = scratch.dir() + "/flash.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i \"testsrc2=size=320x240:rate=25,format=yuv422p,"
                    "geq=lum='if(between(N\\,10\\,11)\\,235\\,lum(X\\,Y))':cb='cb(X\\,Y)':cr='cr(X\\,Y)'\" "
                    "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)*between(t\\,0.52\\,0.6)|"
                    "0.5*sin(2*PI*1000*t)*between(t\\,0.52\\,0.6)':s=48000:d=2\" -frames:v 50 -c:v mpeg2video -g 1 "
                    "-q:v 2 -c:a pcm_s16le '" + clip + "'").c_str()),
            0);
  // The overlay pairs each picture with its sound: the sound board plays
  // into a file (ALSA's file device), as no sound card is needed here.
  struct SoundToFile {
    explicit SoundToFile(const std::string& dir)
    {
      const std::string conf = dir + "/asoundrc";
      FILE* f = fopen(conf.c_str(), "w");
      if (f) {
        fprintf(f, "pcm.lumrix_out { type file slave.pcm \"null\" file \"%s/played.raw\" format \"raw\" }\n"
                   "pcm.!default { type plug slave.pcm \"lumrix_out\" }\n", dir.c_str());
        fclose(f);
      }
      setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
      snd_config_update_free_global();
    }
    ~SoundToFile()
    {
      unsetenv("ALSA_CONFIG_PATH");
      snd_config_update_free_global();
    }
  } sound(scratch.dir());
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  QScopeConfig* d = singleTile(panel, T, 2);  // Waveform
  ASSERT_EQ(panel->scopeSlot(0).type & 0xFFFFFFu, 3u);
  // The menu offers the sync overlay among the scope kinds.
  QMenu* types = panel->scopeTypeMenu();
  ASSERT_NE(types, nullptr);
  QAction* sync = nullptr;
  QStringList offered;
  for (QAction* a : types->actions()) {
    offered << a->text();
    if (a->text() == "AV Sync") sync = a;
  }
  ASSERT_NE(sync, nullptr) << offered.join(", ").toStdString();
  EXPECT_TRUE(panel->contextMenu()->actions().contains(types->menuAction()));
  EXPECT_EQ(offered.size(), 15) << offered.join(", ").toStdString();
  sync->trigger();
  EXPECT_EQ(panel->scopeSlot(0).type & 0xFFFFFFu, 31u);
  EXPECT_EQ(engineSlot(0).type & 0xFFFFFF, 31);
  EXPECT_EQ(d->readSetting("type", 0, 0).toInt(), 19) << "stored for the next start";

  QKVDrawView* view = panel->canvasView();
  ASSERT_NE(view, nullptr);
  const ScopeSlot s = shownCanvas(panel);
  ASSERT_GT(s.width, 300);
  ASSERT_GT(s.height, 300);
  // Played through the flash: the overlay draws the live picture; its
  // colours (testsrc2's) are what tells it from the waveform's traces.
  ASSERT_EQ(KVPreview_Play(g_previewEngine), 0);
  int coloured = 0, lit = 0;
  QImage seen;
  const bool shown = waitPumping(
      [&] {
        const QImage img = view->currentImage();
        if (img.isNull() || img.width() < s.left + s.width || img.height() < s.top + s.height) return false;
        coloured = lit = 0;
        for (int y = 0; y < s.height; y += 2)
          for (int x = 0; x < s.width; x += 2) {
            const QRgb p = img.pixel(s.left + x, s.top + y);
            const int hi = std::max({qRed(p), qGreen(p), qBlue(p)}), lo = std::min({qRed(p), qGreen(p), qBlue(p)});
            lit += hi > 40;
            coloured += hi - lo > 80;
          }
        seen = img;
        return coloured > 500;
      },
      60000);
  KVPreview_Pause(g_previewEngine);
  // For a look by eye: the canvas and the whole screen, when asked.
  if (const char* out = getenv("LUMRIX_TEST_SHOTS")) {
    seen.save(QString::fromLocal8Bit(out) + "/avsync_canvas.png");
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(out) + "/avsync_screen.png");
  }
  EXPECT_TRUE(shown) << coloured << " coloured and " << lit << " lit points in the tile";
  EXPECT_EQ(engineSlot(0).type & 0xFFFFFF, 31);
  // Its texts, read back glyph by glyph where the overlay's layout puts
  // them: the timecode under the live picture is a timecode and nothing
  // more (no '?' for the bytes after it), and the audio pattern line is
  // there whole (every glyph of it, not cut at the right or the bottom).
  const int usableW = int(s.width * 0.99), usableH = int(s.height * 0.99);
  const int left = s.left + (s.width - usableW) / 2, top = s.top + (s.height - usableH) / 2;
  const int lineH = std::max(int(std::min(usableH, usableW) * 0.022), 4);
  const int thumbH = usableH / 8, thumbW = int(usableW * 0.25);
  const int cellH = int(KVDRAW_CELL_H);
  const std::string tc =
      readDrawnText(seen, left + thumbW, top + thumbH + 1, std::max(lineH, cellH), thumbW / int(KVDRAW_CELL_W));
  EXPECT_EQ(tc.find('?'), std::string::npos) << "'" << tc << "'";
  bool timecode = tc.size() == 11;
  for (size_t i = 0; i < tc.size(); ++i)
    timecode = timecode && (i % 3 == 2 ? (tc[i] == ':' || tc[i] == ';') : isdigit((unsigned char)tc[i]) != 0);
  EXPECT_TRUE(timecode) << "'" << tc << "'";
  const int patternY = top + 7 * (lineH - 2) + (lineH - 2) + lineH / 2;
  const int textX = left + 2 * thumbW + 5;
  const std::string audio = "Audio Pattern: Sine";
  EXPECT_EQ(readDrawnText(seen, textX, patternY, std::max(lineH - 2, cellH), int(audio.size())), audio);
}

// The luma waveform the scope engine draws into the panel's draw-library
// view, for bars, a ramp, and line 500 of the bars picked with the panel's
// line select: in every column of the scale area the rows lit are ffmpeg's
// waveform's rows of the source columns under it (within a row).
TEST_F(ScopePanelXvfb, CanvasWaveformRowsPerColumnMatchFfmpegWaveform)
{
  const int W = 1920, T = 512;
  const struct {
    const char* name;
    const char* source;  // lavfi source
    int line;            // the one line analysed, -1: the whole picture
  } cases[] = {{"bars", "smptehdbars=size=1920x1080:rate=25", -1},
               {"ramp", "nullsrc=size=1920x1080:rate=25,format=yuv422p,geq=lum='16+219*X/W':cb=128:cr=128", -1},
               {"bars", "smptehdbars=size=1920x1080:rate=25", 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " line " + std::to_string(c.line));
    clip = scratch.dir() + "/" + c.name + ".y4m";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i \"" + std::string(c.source) +
                      "\" -frames:v 2 -pix_fmt yuv422p '" + clip + "'").c_str()),
              0);
    const std::string crop = c.line >= 0 ? "crop=iw:1:0:" + std::to_string(c.line) + "," : std::string();
    const std::string ff = run("ffmpeg -v error -i '" + clip + "' -frames:v 1 -vf " + crop +
                               "waveform=mode=column:intensity=1:components=1:envelope=none:display=overlay,"
                               "format=gray -f rawvideo -");
    ASSERT_EQ(ff.size(), size_t(W) * 256);
    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    QWaveVectorToolWidget* panel = opened();
    ASSERT_NE(panel, nullptr);
    QScopeConfig* d = singleTile(panel, T, 2);  // Waveform
    d->toggleOption("onlyluma", true);
    d->trackValue("intensity", 100);
    ASSERT_EQ(panel->scopeSlot(0).type, 3u);
    panel->lineSelectBox()->setChecked(c.line >= 0);
    if (c.line >= 0) panel->lineSelectSlider()->setValue(c.line);
    // The panel keeps its draw-library view under the scope tiles; shown,
    // it takes the pictures the scope engine draws into its canvas.
    QKVDrawView* view = panel->canvasView();
    ASSERT_NE(view, nullptr);
    const ScopeSlot s = shownCanvas(panel);
    ASSERT_GT(s.width, 300);
    ASSERT_GT(s.height, 300);
    // The engine's graticule record of the slot's rectangle.
    const std::unique_ptr<WaveGraticule> record = engineGraticule(s.width, s.height);
    const ScopeRect area = record->area;
    ASSERT_GT(area.right - area.left, 200);
    lumrixtest::WaveScale scale;
    ASSERT_TRUE(lumrixtest::waveScale(*record, &scale)) << "fewer than two scale lines across the area";
    const std::vector<std::set<int>> want = lumrixtest::ffmpegWaveRows(ff, W, scale, s.width);
    auto near = [](const std::set<int>& set, int y) {
      for (int k = -1; k <= 1; ++k)
        if (set.count(y + k)) return true;
      return false;
    };
    auto around = [&](const std::vector<std::set<int>>& v, int x, int y) {
      return near(v[size_t(x - 1)], y) || near(v[size_t(x)], y) || near(v[size_t(x + 1)], y);
    };
    int extra = 0, missing = 0, checked = 0;
    std::string firstExtra, firstMissing;
    auto compare = [&](const QImage& img) {
      std::vector<std::set<int>> lit(size_t(s.width));
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
          if (qGreen(img.pixel(s.left + x, s.top + y)) > 40) lit[size_t(x)].insert(y);
      extra = missing = checked = 0;
      for (int x = area.left + 2; x < area.right - 2; ++x) {
        for (int y : lit[size_t(x)]) {
          ++checked;
          if (!around(want, x, y) && extra++ == 0) firstExtra = std::to_string(x) + "," + std::to_string(y);
        }
        for (int y : want[size_t(x)]) {
          ++checked;
          if (!around(lit, x, y) && missing++ == 0) firstMissing = std::to_string(x) + "," + std::to_string(y);
        }
      }
      return extra == 0 && missing == 0 && checked > 500;
    };
    superimposeOff();
    // New pictures for the scopes; each picture the view shows is compared
    // until one matches or the wait ends.
    KVPreview_Seek(g_previewEngine, 1);
    KVPreview_Seek(g_previewEngine, 0);
    qint64 seen = -1;
    int polls = 0, at = 0;
    const bool matched = waitPumping(
        [&] {
          // A seek the busy engine dropped is given again now and then, so
          // a new frame reaches the scopes after the settings above.
          if (++polls % 200 == 0) KVPreview_Seek(g_previewEngine, at ^= 1);
          const QImage img = view->currentImage();
          if (img.isNull() || img.cacheKey() == seen || img.width() < s.left + s.width ||
              img.height() < s.top + s.height)
            return false;
          seen = img.cacheKey();
          return compare(img);
        },
        60000);
    printf("%s line %d: %d rows compared, %d extra (first %s), %d missing (first %s)\n", c.name, c.line, checked,
           extra, firstExtra.c_str(), missing, firstMissing.c_str());
    EXPECT_TRUE(matched);
    EXPECT_GT(checked, 500);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(missing, 0);
    panel->lineSelectBox()->setChecked(false);
  }
}

// The luma histogram the scope engine draws into the panel's draw-library
// view, for bars and a ramp: each code's bar is as high as the count of
// that code in ffmpeg's decode of the picture gives (clipped at the
// engine's clip level, scaled to the largest bin), within a row.
TEST_F(ScopePanelXvfb, CanvasHistogramBarsFollowTheCodeCountsOfFfmpegsDecode)
{
  const int W = 1920, H = 1080, T = 512;
  const struct {
    const char* name;
    const char* source;
  } cases[] = {{"bars", "smptehdbars=size=1920x1080:rate=25"},
               {"ramp", "nullsrc=size=1920x1080:rate=25,format=yuv422p,geq=lum='16+219*X/W':cb=128:cr=128"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clip = scratch.dir() + "/" + c.name + ".y4m";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i \"" + std::string(c.source) +
                      "\" -frames:v 2 -pix_fmt yuv422p '" + clip + "'").c_str()),
              0);
    // The luma plane as decoded (video range, no level change).
    const std::string luma = run("ffmpeg -v error -i '" + clip + "' -frames:v 1 -vf extractplanes=y -f rawvideo -");
    ASSERT_EQ(luma.size(), size_t(W) * H);
    // The bars the engine draws for these counts: 256 bins, each clipped
    // at the clip level (a sixteenth of the pixels), scaled to the largest;
    // the extreme bins (0, 1, 3, 254, 255) are not drawn.
    std::vector<uint64_t> count(256, 0);
    for (char v : luma) ++count[uint8_t(v)];
    const uint64_t largest = lumrixtest::clipHistogram(count, uint64_t(W) * H);
    std::vector<int> top(256);
    for (int i = 0; i < 256; ++i) top[size_t(i)] = std::max(0, 255 - int(256 * count[size_t(i)] / largest));

    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    QWaveVectorToolWidget* panel = opened();
    ASSERT_NE(panel, nullptr);
    QScopeConfig* d = singleTile(panel, T, 4);  // Histogram
    d->toggleOption("onlyluma", true);
    d->trackValue("quality", 100);  // every pixel counted
    ASSERT_EQ(panel->scopeSlot(0).type, 6u);
    QKVDrawView* view = panel->canvasView();
    ASSERT_NE(view, nullptr);
    const ScopeSlot s = shownCanvas(panel);
    ASSERT_EQ(s.width, T);
    ASSERT_EQ(s.height, T);
    superimposeOff();
    // Each bin's bar: canvas column 2i (the 256-wide picture doubled), lit
    // from row 2 x top down to the bottom.
    int off = 0, checked = 0, tallest = 0;
    std::string first;
    auto compare = [&](const QImage& img) {
      off = checked = tallest = 0;
      first.clear();
      for (int i = 4; i < 254; ++i) {
        const int x = s.left + 2 * i;
        int y = s.top;
        while (y < s.top + T && (img.pixel(x, y) & 0xFFFFFF) == 0) ++y;
        const int got = (y - s.top) / 2;
        ++checked;
        tallest = std::max(tallest, 255 - got);
        if (std::abs(got - top[size_t(i)]) > 1 && off++ == 0)
          first = "bin " + std::to_string(i) + ": top " + std::to_string(got) + ", wanted " + std::to_string(top[size_t(i)]);
      }
      return off == 0;
    };
    KVPreview_Seek(g_previewEngine, 1);
    KVPreview_Seek(g_previewEngine, 0);
    qint64 seen = -1;
    int polls = 0, at = 0;
    const bool matched = waitPumping(
        [&] {
          // A seek the busy engine dropped is given again now and then, so
          // a new frame reaches the scopes after the settings above.
          if (++polls % 200 == 0) KVPreview_Seek(g_previewEngine, at ^= 1);
          const QImage img = view->currentImage();
          if (img.isNull() || img.cacheKey() == seen || img.width() < s.left + T || img.height() < s.top + T) return false;
          seen = img.cacheKey();
          return compare(img);
        },
        60000);
    printf("%s: %d bins compared, %d off (%s), tallest %d\n", c.name, checked, off, first.c_str(), tallest);
    EXPECT_TRUE(matched);
    EXPECT_EQ(off, 0);
    EXPECT_GT(tallest, 200);
  }
}

// Ctrl+Shift+D on the main window with a new level picked in the dim
// dialog restyles the scope dialog's captions for the new level.
TEST_F(ScopePanelXvfb, DimKeyRestylesTheScopeDialogsCaptions)
{
  const int saved = getDim();
  setDim(0);
  clip = shelltest::makeClip(scratch.dir(), "clip.y4m", 3, 320, 240);
  ASSERT_FALSE(clip.empty());
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  QControlGroup* g = panel->config()->optionsPanel();
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->intensityCaption()->styleSheet().startsWith("color:rgba(234,234,234,255);"));
  // The user picks 50 % in the dim dialog and closes it.
  bool picked = false;
  QTimer pick;
  QObject::connect(&pick, &QTimer::timeout, [&] {
    for (QWidget* t : QApplication::topLevelWidgets()) {
      QDimSelect* dim = qobject_cast<QDimSelect*>(t);
      if (!dim || !dim->isVisible() || !dim->rangeControl()) continue;
      dim->rangeControl()->onValueChangedInt(50);
      picked = true;
      dim->doneButton()->click();
      pick.stop();
      return;
    }
  });
  pick.start(20);
  key(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  pick.stop();
  EXPECT_TRUE(picked);
  EXPECT_EQ(getDim(), 115);
  for (QLabel* l : {g->caption("mag"), g->caption("panx"), g->caption("pany"), g->gratBrightnessCaption(), g->intensityCaption()})
    EXPECT_EQ(l->styleSheet(),
              "color:rgba(234,234,234,140);background-color:rgba(240,240,240,0);border-color:rgba(0,0,0,140);");
  EXPECT_TRUE(g->magBox()->styleSheet().startsWith("color:rgba(234,234,234,255);"));
  setDim(saved);
  panel->applyDim();
}

}  // namespace

namespace {

// Everything the layout dialog tells the wave/vector panel, with the tile.
struct DialogTold {
  explicit DialogTold(QScopeConfig* d)
      : flags(d, SIGNAL(setScopeFlag(int, int, QString, bool))),
        settings(d, SIGNAL(setScopeSetting(int, int, QString, int))),
        intensity(d, SIGNAL(trackIntensity(int, int, int))),
        type(d, SIGNAL(setScopeType(int, int)))
  {
  }
  int total() const { return flags.count() + settings.count() + intensity.count() + type.count(); }
  void clear()
  {
    for (QSignalSpy* s : {&flags, &settings, &intensity, &type}) s->clear();
  }
  QSignalSpy flags, settings, intensity, type;
};

// The option of a python3 configparser reading of the settings file.
std::string iniValue(const std::string& file, const std::string& section, const std::string& key)
{
  return run("python3 -c \"import configparser,sys; c=configparser.RawConfigParser(); c.optionxform=str; "
             "c.read(sys.argv[1]); print(c.get(sys.argv[2], sys.argv[3], fallback='<none>'))\" '" +
             file + "' '" + section + "' '" + key + "'");
}

// Pixels of two pictures of one size whose brightness differs by more than
// 24 (all of them when the sizes differ).
int changedPixels(const QImage& a, const QImage& b)
{
  if (a.size() != b.size()) return std::max(a.width() * a.height(), b.width() * b.height());
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (std::abs(lum(a.pixel(x, y)) - lum(b.pixel(x, y))) > 3 * 24) ++n;
  return n;
}

// Pixels of a picture in a strong colour (its channels far apart).
int colouredPixels(const QImage& img)
{
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      const int hi = std::max({qRed(p), qGreen(p), qBlue(p)}), lo = std::min({qRed(p), qGreen(p), qBlue(p)});
      if (hi - lo > 100) ++n;
    }
  return n;
}

}  // namespace

// The user lays out six tiles in the dialog with the mouse while ffmpeg's
// HD bars play in a loop: every click reaches the wave/vector panel once
// with its tile, a tile load tells it nothing, the engine's scope slots take
// the types and options, the tiles' pictures follow each change, and a
// restart brings each slot back as it was.
TEST_F(ScopePanelXvfb, OptionsPanelClicksReachTheEngineOnceAndSurviveARestart)
{
  clip = scratch.dir() + "/bars.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=320x240:rate=25 -frames:v 10 -pix_fmt yuv420p '" +
                    clip + "'").c_str()),
            0);
  SlotState before[6];
  ScopeSlot meters;
  {
    QWaveVectorToolWidget* panel = opened();
    ASSERT_NE(panel, nullptr);
    superimposeOff();
    KVPreview_SetPlayMode(g_previewEngine, KVPREVIEW_MODE_LOOP);
    ASSERT_EQ(KVPreview_Play(g_previewEngine), 0);
    expectPlayingAt(65520);
    QScopeConfig* d = panel->config();
    d->show();
    pump(50);
    QControlGroup* g = d->optionsPanel();
    QTest::mouseClick(d->layoutButton(4), Qt::LeftButton);
    pump(50);
    ASSERT_EQ(panel->appliedLayout(), 6);
    DialogTold told(d);
    // A tile's picture once it has drawn two more frames of the playing
    // clip: taken again until `wanted` holds of it (or the wait ends). Six
    // software-drawn tiles share a tenth of the GUI thread: on a loaded
    // machine under the sanitizers each draws a frame every few seconds.
    auto picture = [&](int slot, const std::function<bool(const QImage&)>& wanted) {
      GLVideo* t = panel->view()->surface(slot);
      QImage img;
      if (!t) return img;
      int from = t->framesDrawn();
      waitPumping(
          [&] {
            if (t->framesDrawn() < from + 2) return false;
            from = t->framesDrawn();
            img = t->grabFramebuffer();
            return wanted(img);
          },
          90000);
      return img;
    };
    // The bars do not move: a tile that has taken its settings draws the
    // same picture frame after frame (a status view's running figures
    // change every frame: its eighth picture is taken).
    auto settled = [&](int slot) {
      QImage last;
      int grabs = 0;
      return picture(slot, [&](const QImage& img) {
        const bool same = !last.isNull() && changedPixels(img, last) == 0;
        last = img;
        return same || ++grabs >= 8;
      });
    };
    auto tile = [&](int x, int y) {
      told.clear();
      QTest::mouseClick(d->tileAt(x, y), Qt::LeftButton);
      pump(20);
      EXPECT_EQ(told.total(), 0) << "loading tile " << x << y << " tells nobody";
      EXPECT_EQ(d->selectedX(), x);
      EXPECT_EQ(d->selectedY(), y);
    };
    auto type = [&](int t) {
      told.clear();
      QTest::mouseClick(g->typeButton(t), Qt::LeftButton);
      pump(20);
      ASSERT_EQ(told.type.count(), 1);
      EXPECT_EQ(told.type.at(0), (QList<QVariant>{d->selectedX(), d->selectedY()}));
    };
    auto box = [&](const char* key) {
      told.clear();
      QCheckBox* b = g->checkBox(key);
      ASSERT_TRUE(b->isVisibleTo(g)) << key;
      QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(8, 9));
      pump(20);
      ASSERT_EQ(told.flags.count(), 1) << key;
      EXPECT_EQ(told.flags.at(0).at(0).toInt(), d->selectedX());
      EXPECT_EQ(told.flags.at(0).at(1).toInt(), d->selectedY());
      EXPECT_EQ(told.flags.at(0).at(2).toString(), key);
      EXPECT_EQ(told.total(), 1) << key;
    };
    // Slots 0 to 5 are tiles (0,0) (1,0) (2,0) (0,1) (1,1) (2,1).
#if defined(__SANITIZE_THREAD__)
    // Under the thread checker the playing engine redraws a tile only now
    // and then: what each change draws is judged in the other builds, the
    // engine's answers in all.
    constexpr bool kPixels = false;
#else
    constexpr bool kPixels = true;
#endif
    QImage histogram, newHistogram, colourTargets, no75, planes, luma;
    if (kPixels) histogram = settled(2);  // a histogram at first start
    ASSERT_TRUE(!kPixels || !histogram.isNull());

    tile(2, 1);  // a status view at first start
    const QImage status = kPixels ? settled(5) : QImage();
    type(4);  // Histogram
    if (kPixels) {
      // Tile (2,1) draws the bars' histogram as tile (2,0) does (the two may
      // differ by a line of the grid or a pixel of placing).
      const int statusOff = changedPixels(status, histogram);
      printf("status against histogram: %d pixels\n", statusOff);
      EXPECT_GT(statusOff, 8000) << "the status view looked like a histogram before";
      newHistogram = picture(5, [&](const QImage& img) { return changedPixels(img, histogram) < statusOff / 2; });
      EXPECT_LT(changedPixels(newHistogram, histogram), statusOff / 2) << "a histogram in tile (2,1)";
    }

    tile(0, 1);
    const QImage old01 = kPixels ? settled(3) : QImage();
    type(5);  // Chromaticity
    if (kPixels) {
      const QImage chroma = picture(3, [&](const QImage& img) { return changedPixels(img, old01) > 100; });
      EXPECT_GT(changedPixels(chroma, old01), 100) << "tile (0,1) became a chromaticity diagram";
    }
    box("tri2020");

    tile(1, 1);
    const QImage old11 = kPixels ? settled(4) : QImage();
    type(16);  // Audio Meters
    if (kPixels) {
      const QImage bars = picture(4, [&](const QImage& img) { return changedPixels(img, old11) > 100; });
      EXPECT_GT(changedPixels(bars, old11), 100) << "tile (1,1) became the audio meters";
    }

    tile(1, 0);  // a vector scope at first start
    const QImage plainTargets = kPixels ? settled(1) : QImage();
    box("color");
    if (kPixels) {
      colourTargets =
          picture(1, [&](const QImage& img) { return colouredPixels(img) > colouredPixels(plainTargets) + 20; });
      EXPECT_GT(colouredPixels(colourTargets), colouredPixels(plainTargets) + 20) << "targets drawn in their colours";
    }
    box("marks75");
    if (kPixels) {
      no75 = picture(1, [&](const QImage& img) { return changedPixels(img, colourTargets) > 20; });
      EXPECT_GT(changedPixels(no75, colourTargets), 20) << "the 75 % targets went";
    }
    told.clear();
    g->intensitySlider()->setValue(77);
    ASSERT_EQ(told.intensity.count(), 1);
    EXPECT_EQ(told.intensity.at(0), (QList<QVariant>{1, 0, 77}));

    tile(0, 0);  // a waveform at first start
    told.clear();
    g->list("nitsscale")->setCurrentIndex(3);  // "3K NITS Max"
    ASSERT_EQ(told.settings.count(), 1);
    EXPECT_EQ(told.settings.at(0), (QList<QVariant>{0, 0, "nitsscale", 1280}));
    if (kPixels) planes = settled(0);
    box("onlyluma");
    if (kPixels) {
      // The three planes' traces and scales give way to one luma trace: the
      // lower two thirds of the tile lose the cb and cr graticules.
      luma = picture(0, [&](const QImage& img) { return changedPixels(img, planes) > 1000; });
      EXPECT_GT(changedPixels(luma, planes), 1000) << "one luma trace in place of the three planes";
      printf("histogram %d, no 75 %d, luma %d pixels changed\n", changedPixels(newHistogram, histogram),
             changedPixels(no75, colourTargets), changedPixels(luma, planes));
    }
    pump(50);
    EXPECT_EQ(state(), KVPREVIEW_STATE_PLAY) << "the clip played throughout";
    for (int i = 0; i < 6; ++i) before[i] = engineSlot(i);
    meters = panel->scopeSlot(4);
    EXPECT_EQ(d->tileAt(2, 1)->label(), "Histogram");
    EXPECT_EQ(d->tileAt(0, 1)->label(), "Chromaticity");
    EXPECT_EQ(d->tileAt(1, 1)->label(), "Audio Meters");
    d->hide();
    win->onCloseMedia();
    win->close();
    win.reset();
  }
  // The engine's slots, in the layout's order.
  EXPECT_EQ(before[0].type, 3) << "waveform";
  EXPECT_TRUE(before[0].settings & 2) << "luma only";
  EXPECT_EQ(before[1].type, 2) << "vector";
  EXPECT_TRUE(before[1].settings & 4) << "targets in their colours";
  EXPECT_TRUE(before[1].settings & 0x1000000) << "75 % targets hidden";
  EXPECT_EQ(before[1].intensity, 77);
  EXPECT_EQ(before[2].type, 6) << "histogram";
  EXPECT_EQ(before[5].type, 6) << "histogram";
  EXPECT_EQ(before[0].settings & 0xF00, 0x500) << "3K nits peak";
  EXPECT_EQ(before[3].type, 7) << "chromaticity";
  EXPECT_FALSE(before[3].settings & 0x4000000) << "no BT.2020 triangle";
  // The audio meters' slot, every field of its answer: what the panel
  // sent, and the place of the tile under (1,0) right of (0,1).
  EXPECT_EQ(before[4].type, 19) << "audio meters";
  EXPECT_EQ(uint32_t(before[4].settings), meters.flags | 0x800000u);
  EXPECT_EQ(before[4].intensity, std::max(1, meters.intensity));
  EXPECT_EQ(before[4].magnification, int32_t(meters.mag * 1000));
  EXPECT_EQ(before[4].quality, meters.quality);
  EXPECT_EQ(before[4].graticule, meters.gratBrightness);
  EXPECT_EQ(before[4].place, uint32_t(meters.left) << 16 | uint32_t(meters.top));
  EXPECT_EQ(before[4].size, uint32_t(meters.width) << 16 | uint32_t(meters.height));
  EXPECT_EQ(before[4].place >> 16, before[1].place >> 16) << "under tile (1,0)";
  EXPECT_EQ(before[4].place & 0xFFFF, before[3].place & 0xFFFF) << "beside tile (0,1)";
  EXPECT_GT(before[4].place & 0xFFFF, before[1].place & 0xFFFF) << "the second row";
  EXPECT_GT(before[4].place >> 16, before[3].place >> 16) << "the second column";
  for (int i = 1; i < 6; ++i) EXPECT_EQ(before[i].size, before[0].size) << i;

  // What the store holds, as python's configparser reads it.
  const std::string ini = scratch.dir() + "/settings/Corvane/lumrix.conf";
  EXPECT_EQ(iniValue(ini, "quadrants", "count_quad"), "6\n");
  EXPECT_EQ(iniValue(ini, "quadrants", "quad21\\type"), "4\n");
  EXPECT_EQ(iniValue(ini, "quadrants", "quad01\\type"), "5\n");
  EXPECT_EQ(iniValue(ini, "quadrants", "quad11\\type"), "16\n");
  EXPECT_EQ(iniValue(ini, "quadrants", "quad01\\tri2020"), "false\n");
  EXPECT_EQ(iniValue(ini, "quadrants", "quad10\\intensity"), "77\n");
  EXPECT_EQ(iniValue(ini, "quadrants", "quad00\\nitsscale"), "1280\n");

  // The restart: every slot comes back, and the dialog shows the stored
  // choices.
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->appliedLayout(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engineSlot(i), before[i]);
  }
  QScopeConfig* d = panel->config();
  EXPECT_EQ(d->optionsPanel()->list("nitsscale")->currentText(), "3K NITS Max");
  EXPECT_TRUE(d->optionsPanel()->checkBox("onlyluma")->isChecked());
  // A layout change is done when it returns: the slots beyond four are
  // off in the engine at once.
  d->chooseLayout(4);
  EXPECT_EQ(engineSlot(4).type, 0);
  EXPECT_EQ(engineSlot(5).type, 0);
  EXPECT_EQ(engineSlot(0).type, before[0].type);
  EXPECT_EQ(engineSlot(0).settings, before[0].settings);
  EXPECT_GT(engineSlot(0).size >> 16, before[0].size >> 16) << "two tiles a row are wider than three";
}

// The engine's worker drops a slot's graticule record when it finds the
// slot's type, size or settings changed, also after the tile had asked for
// the new one; without its record the slot publishes no picture. A playing
// tile that gets no pictures asks for its slot's state again: it showed
// nothing new for up to a minute and a half before.
TEST_F(ScopePanelXvfb, ATileWhoseSlotLostItsRecordAsksAgainAndDraws)
{
  clip = scratch.dir() + "/bars.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=320x240:rate=25 -frames:v 10 -pix_fmt yuv420p '" +
                    clip + "'").c_str()),
            0);
  scopedrop::Watch watch;
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  superimposeOff();
  QScopeConfig* d = panel->config();
  d->show();
  pump(50);
  // Six tiles: the others' draws leave the histogram tile few turns.
  d->chooseLayout(6);
  ASSERT_EQ(panel->appliedLayout(), 6);
  d->selectQuad(2, 0);
  d->chooseScopeType(4);  // Histogram
  KVPreview_SetPlayMode(g_previewEngine, KVPREVIEW_MODE_LOOP);
  ASSERT_EQ(KVPreview_Play(g_previewEngine), 0);
  GLVideo* tile = panel->view()->surface(2);
  ASSERT_NE(tile, nullptr);
  auto drawsTwice = [&](int ms) {
    const int from = tile->framesDrawn();
    return waitPumping([&] { return tile->framesDrawn() >= from + 2; }, ms);
  };
  // The bars do not move: the tile settles on one picture (after a few
  // frames of play: the first ones after a type change may still show the
  // old record's scale).
  auto settled = [&] {
    for (int i = 0; i < 5; ++i) drawsTwice(60000);
    QImage last, img;
    for (int i = 0; i < 8 && drawsTwice(60000); ++i) {
      img = tile->grabFramebuffer();
      if (!last.isNull() && changedPixels(img, last) == 0) break;
      last = img;
    }
    return img;
  };
  const QImage before = settled();
  ASSERT_FALSE(before.isNull()) << "the histogram tile draws while the clip plays";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(scopedrop::dropRecords(2)) << "the window's scope engine was seen";
    EXPECT_TRUE(drawsTwice(60000)) << "the tile draws again";
  }
  const QImage after = settled();
  EXPECT_EQ(changedPixels(after, before), 0) << "the same histogram of the still bars";
  KVPreview_Pause(g_previewEngine);
}
