// The main window over the real engine and display board on a private X
// server, as a user first meets it: an ffmpeg bars clip opened twice shows
// ffmpeg's picture with no burnt-in band and leaves the stored superimpose
// setting off; the superimpose key burns in upright text whose LTC is the
// clip's own timecode at the clip's rate; and the display board never shows
// a window of its own beside the window's video surface.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "kvdraw.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "placeholders/calllog.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "qtwait.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../window/shelltestenv.h"
#include "../window/shownpicture.h"
#include "../window/windowfixture.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;

constexpr int kW = 1280, kH = 720;
constexpr const char* kBoardTitle = "XJQ Preview Display";

QApplication* gui() { return lumrixtest::xvfbApplication("2400x1400x24", "test_shell_board"); }

using shelltest::psnr;

std::vector<uint8_t> shownReference(const std::string& path, int n)
{
  return shelltest::shownReference(path, n, kW, kH);
}

// Reads text cells back from a picture: each 8x16 cell is matched against
// the glyphs the drawing layer prints upright, light on dark.
class CellReader {
public:
  CellReader()
  {
    for (char c : std::string(kChars)) {
      std::vector<uint8_t> cell(8 * 16 * 4, 0);
      KVDRAW_PICTURE pic{cell.data(), cell.size(), 0, 8, 16, 32};
      const char text[2] = {c, 0};
      vidPrint(&pic, 0, 0, text, 1);
      std::vector<bool> on(8 * 16);
      for (int i = 0; i < 8 * 16; ++i) on[i] = cell[4 * i + 1] > 128;
      m_glyphs.push_back({c, on});
    }
  }
  // The text of n cells from (x, y); worst is the most pixels any cell
  // differs from its best glyph.
  std::string read(const QImage& img, int x, int y, int n, int* worst) const
  {
    std::string s;
    *worst = 0;
    for (int i = 0; i < n; ++i) {
      int best = 1 << 30;
      char bestChar = '?';
      for (const Glyph& g : m_glyphs) {
        int d = 0;
        for (int py = 0; py < 16; ++py)
          for (int px = 0; px < 8; ++px) {
            const int xx = x + 8 * i + px, yy = y + py;
            const bool lit = xx < img.width() && yy < img.height() && qGray(img.pixel(xx, yy)) > 128;
            d += lit != g.on[py * 8 + px];
          }
        if (d < best) {
          best = d;
          bestChar = g.c;
        }
      }
      s += bestChar;
      *worst = std::max(*worst, best);
    }
    return s;
  }

private:
  static constexpr const char* kChars = " 0123456789:ABCDEFLSTVIUnkowx-PReam";
  struct Glyph {
    char c;
    std::vector<bool> on;
  };
  std::vector<Glyph> m_glyphs;
};

// Top-level windows of the process titled as the board's own, shown.
int visibleBoardWindows()
{
  int n = 0;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->title() == kBoardTitle && w->isVisible()) ++n;
  return n;
}

// The same as the X server sees it: windows of that name that are mapped.
int viewableBoardWindowsOnX()
{
  const std::string tree = lumrixtest::runBytes("xwininfo -root -tree 2>/dev/null");
  int n = 0;
  size_t at = 0;
  const std::string name = std::string("\"") + kBoardTitle + "\"";
  while ((at = tree.find(name, at)) != std::string::npos) {
    const size_t lineStart = tree.rfind('\n', at) + 1;
    const std::string id = tree.substr(lineStart, at - lineStart);
    const std::string info = lumrixtest::runBytes("xwininfo -id " + id + " 2>/dev/null");
    if (info.find("IsViewable") != std::string::npos) ++n;
    at += name.size();
  }
  return n;
}

int32_t engineItem(int32_t item)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = item;
  c.flags = 0x10040;
  KVPreview_SetMode(g_previewEngine, &c);
  return c.value;
}

bool storedSuperimpose(uint32_t* v)
{
  *v = 12345;
  return kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "Superimpose", v, 0) == 0;
}

class ShellBoard : public shelltest::WindowFixture {
protected:
  void SetUp() override
  {
    alarm(600);
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg", "ffprobe", "xwininfo");
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
    clip = scratch.dir() + "/bars.mxf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=1280x720:rate=25 -frames:v 10 "
                      "-c:v mpeg2video -b:v 30M -pix_fmt yuv422p -timecode 10:00:00:00 '" +
                      clip + "'")
                         .c_str()),
              0);
  }
  // The window with its surface at the picture's own size.
  MainWindow& window()
  {
    WindowFixture::window();
    surface = win->container()->surface();
    EXPECT_NE(surface, nullptr);
    // The surface at the picture's own size: the picture is shown unscaled.
    const QSize want(kW, kH);
    for (int i = 0; i < 6 && surface && surface->size() != want; ++i) {
      win->resize(win->size() + (want - surface->size()));
      pump(100);
    }
    EXPECT_EQ(surface ? surface->size() : QSize(), want);
    return *win;
  }
  void open()
  {
    QSignalSpy loaded(win.get(), SIGNAL(fileLoad()));
    win->openMedia({QString::fromStdString(clip)});
    ASSERT_NE(g_previewEngine, nullptr);
    ASSERT_EQ(loaded.count(), 1);
  }
  // Frame 0 drawn again (the engine prepares a frame when it is shown).
  void redraw()
  {
    KVPreview_Seek(g_previewEngine, 1);
    ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 1; }));
    KVPreview_Seek(g_previewEngine, 0);
    ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 0; }));
  }
  // Waits until the surface's picture satisfies ok (pictures keep coming).
  bool surfaceShows(const std::function<bool(const QImage&)>& ok)
  {
    return waitPumping(
        [&] {
          surface->update();
          if (surface->picturesShown() == 0) return false;
          last = surface->grabFramebuffer();
          return last.size() == QSize(kW, kH) && ok(last);
        },
        std::chrono::seconds(120));
  }

  GLVideo* surface = nullptr;
  QImage last;
};

TEST_F(ShellBoard, OpenedTwiceTheBarsShowWithoutBandOrBoardWindow)
{
  window();
  pump(500);
  EXPECT_EQ(visibleBoardWindows(), 0) << "the board's own window at start";
  EXPECT_EQ(viewableBoardWindowsOnX(), 0) << "the board's own window mapped at start";
  const auto ref = shownReference(clip, 0);
  ASSERT_FALSE(ref.empty());
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass == 1 ? "first open" : "second open");
    open();
    double best = 0;
    const bool shown = surfaceShows([&](const QImage& img) {
      best = std::max(best, psnr(img, ref));
      return best >= 35.0;
    });
    EXPECT_TRUE(shown) << "PSNR of the whole picture against ffmpeg's frame 0: " << best << " dB";
    if (!shown) last.save(QString::fromStdString(scratch.dir() + "/../board-open.png"));
    EXPECT_EQ(engineItem(306), 0) << "superimpose after the open";
    uint32_t stored;
    EXPECT_TRUE(storedSuperimpose(&stored));
    EXPECT_EQ(stored, 0u) << "the stored Superimpose";
    pump(300);
    EXPECT_EQ(visibleBoardWindows(), 0) << "the board's own window";
    EXPECT_EQ(viewableBoardWindowsOnX(), 0) << "the board's own window mapped";
  }
  // A re-open of the output keeps it off too.
  EXPECT_EQ(KVPreview_Reset(g_previewEngine), 0);
  EXPECT_EQ(engineItem(306), 0) << "superimpose after a reset";
  uint32_t stored;
  EXPECT_TRUE(storedSuperimpose(&stored));
  EXPECT_EQ(stored, 0u);
}

TEST_F(ShellBoard, SuperimposeKeyBurnsInUprightTextWithTheClipsTimecode)
{
  const std::string tag = lumrixtest::run("ffprobe -v error -show_entries format_tags=timecode -of "
                                          "default=nw=1:nk=1 '" +
                                          clip + "'");
  ASSERT_EQ(tag, "10:00:00:00");
  window();
  open();
  EXPECT_EQ(engineItem(306), 0);
  QTest::keyClick(win.get(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(engineItem(306), 1) << "the key switches superimpose on";
  redraw();

  // The LTC line: timecode, user bits, "LTC", from the superimpose origin
  // (240, 300 by default) down.
  const CellReader reader;
  std::string text;
  int worst = 0, row = -1;
  const bool found = surfaceShows([&](const QImage& img) {
    for (int y = 300; y < kH - 16; ++y) {
      int w = 0;
      const std::string t = reader.read(img, 240, y, 28, &w);
      if (t.compare(24, 3, "LTC") == 0 && w <= 12) {
        text = t;
        worst = w;
        row = y;
        return true;
      }
    }
    return false;
  });
  ASSERT_TRUE(found) << "no upright LTC line below (240, 300)";
  EXPECT_EQ(text.substr(0, 11), tag) << "LTC line read back: \"" << text << "\" at row " << row << " (worst cell "
                                     << worst << " pixels off)";
  // The ABS line above it holds frame 0's own count.
  std::string abs;
  for (int y = row - 1; y >= 300 && abs.empty(); --y) {
    int w = 0;
    const std::string t = reader.read(last, 240, y, 28, &w);
    if (t.compare(24, 3, "ABS") == 0 && w <= 20) abs = t; // the field marks may touch its first cells
  }
  EXPECT_EQ(abs.substr(0, std::min<size_t>(abs.size(), 11)), "00:00:00:00") << "ABS line above the LTC line: \"" << abs << "\"";

  // The setting holds through a re-open of the output, and is stored as 1.
  EXPECT_EQ(KVPreview_Reset(g_previewEngine), 0);
  EXPECT_EQ(engineItem(306), 1) << "superimpose after a reset";
  uint32_t stored;
  EXPECT_TRUE(storedSuperimpose(&stored));
  EXPECT_EQ(stored, 1u);
}

// The dim level darkens the panels, not the picture: the main surface keeps
// ffmpeg's levels (only the scope tiles dim), while the transport bar shows
// darker (its custom parts at (255 - level) / 255, its style-sheet texts as
// the key handler's restyle sets them).
TEST_F(ShellBoard, DimDarkensThePanelsAndLeavesThePicture)
{
  window();
  open();
  const auto ref = shownReference(clip, 0);
  ASSERT_FALSE(ref.empty());
  struct Restore {
    ~Restore() { setDim(0); }
  } restore;
  auto meanGrey = [](const QImage& img) {
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y)
      for (int x = 0; x < rgb.width(); ++x) sum += qGray(rgb.pixel(x, y));
    return rgb.isNull() ? 0.0 : sum / ((double)rgb.width() * rgb.height());
  };
  QWidget* bar = win->transport();
  ASSERT_NE(bar, nullptr);
  pump(100);
  const double plain = meanGrey(bar->grab().toImage());
  ASSERT_GT(plain, 2.0) << "the transport bar paints nothing";
  const int level = 115;  // 50 %
  setDim(level);
  ASSERT_EQ(getDim(), level);
  bar->update();
  pump(100);
  EXPECT_LT(meanGrey(bar->grab().toImage()) / plain, 0.8) << "the transport bar is not dimmed";
  double best = 0;
  redraw();
  EXPECT_TRUE(surfaceShows([&](const QImage& img) {
    best = std::max(best, psnr(img, ref));
    return best >= 35.0;
  })) << "PSNR of the picture with the panels dimmed: " << best << " dB";
}

} // namespace
