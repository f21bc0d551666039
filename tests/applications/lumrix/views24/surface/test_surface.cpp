// The main video surface on a private X server: a 1080p clip made by ffmpeg
// opened in the real engine as the open path opens it, the surface read
// back (grabFramebuffer) and compared with ffmpeg: scaled into 960 x 540,
// letterboxed in 1000 x 1000 (scale and pad), moved by a mouse pan, and the
// title, action and graphic safe frames against ffmpeg's drawbox.
#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QScreen>
#include <QMouseEvent>
#include <QSettings>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shelltestenv.h"
#include "surfacetest.h"
#include "scopeitem.h"
#include "scoperecords.h"
#include "xvfb.h"

namespace {

using namespace surfacetest;

class SurfaceXvfb : public XvfbTest {
protected:
  std::string clip()
  {
    if (m_clip.empty()) m_clip = shelltest::makeClip(m_scratch.dir(), "hd.y4m", 3, 1920, 1080, "yuv420p");
    return m_clip;
  }
  std::string m_clip;
};

const char* const kRgb = "in_color_matrix=bt709:in_range=tv:out_range=pc";

TEST_F(SurfaceXvfb, HdPictureScaledInto960x540MatchesFfmpegScale)
{
  const std::string path = clip();
  ASSERT_FALSE(path.empty());
  const QImage want = ffmpegFrame(path, std::string("scale=960:540:") + kRgb, 960, 540);
  ASSERT_FALSE(want.isNull());
  Shown s(path, QSize(960, 540));
  ASSERT_TRUE(s.open());
  double q = 0;
  const QImage got = s.grab([&](const QImage& img) { return (q = psnr(img, want)) >= 30; });
  printf("960x540: PSNR %.2f dB against ffmpeg's scale (%dx%d, %d pictures)\n", q, got.width(), got.height(),
         s.surface()->picturesShown());
  EXPECT_GE(q, 30.0) << "surface " << s.surface()->width() << "x" << s.surface()->height();
  // What the X server shows in the surface's own window is that picture:
  // the swap put it there, not a composition of the main window.
  double onScreen = 0;
  waitPumping([&] {
    const QImage x = QGuiApplication::primaryScreen()->grabWindow(s.surface()->winId()).toImage();
    return (onScreen = psnr(x, want)) >= 30;
  });
  EXPECT_GE(onScreen, 30.0) << "the window on the screen";
}

// Letterboxed in a square: exactly the rows of ffmpeg's scale and pad are
// picture, the rest black; a pan of the mouse moves it by exact pixels.
TEST_F(SurfaceXvfb, LetterboxFillsThePaddedRowsAndAPanMovesItByExactPixels)
{
  const std::string path = clip();
  ASSERT_FALSE(path.empty());
  const QImage want = ffmpegFrame(path, std::string("scale=1000:562:") + kRgb + ",pad=1000:1000:0:219", 1000, 1000);
  ASSERT_FALSE(want.isNull());
  Shown s(path, QSize(1000, 1000));
  ASSERT_TRUE(s.open());
  double q = 0;
  const QImage got = s.grab([&](const QImage& img) { return (q = psnr(img, want)) >= 30; });
  ASSERT_FALSE(got.isNull());
  EXPECT_GE(q, 30.0);
  for (int y = 0; y < 1000; ++y) {
    const bool pad = y < 219 || y > 780;
    if (pad) {
      ASSERT_TRUE(rowBlack(got, y)) << "row " << y << " should be black";
    } else {
      // A picture row: black only where ffmpeg's row is black too.
      ASSERT_EQ(rowBlack(got, y, 30), rowBlack(want, y, 30)) << "row " << y;
    }
  }
  EXPECT_FALSE(rowBlack(got, 219, 30) && rowBlack(got, 780, 30));

  // A left-button drag of (37, 23) moves the picture right and down by as
  // much.
  GLVideo* v = s.surface();
  auto mouse = [&](QEvent::Type t, QPoint at, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(t, at, v->mapToGlobal(at), b, held, Qt::NoModifier);
    QApplication::sendEvent(v, &e);
  };
  mouse(QEvent::MouseButtonPress, QPoint(500, 500), Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(520, 510), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(537, 523), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPoint(537, 523), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(v->panX(), 37);
  EXPECT_EQ(v->panY(), -23);
  size_t differ = 0, compared = 0;
  const QImage moved = s.grab([&](const QImage& img) { return !rowBlack(img, 219 + 23, 30) || rowBlack(img, 219, 0); });
  ASSERT_FALSE(moved.isNull());
  for (int y = 219; y + 23 <= 780; ++y)
    for (int x = 0; x + 37 < 1000; ++x, ++compared) {
      const QRgb a = got.pixel(x, y), b = moved.pixel(x + 37, y + 23);
      differ += abs(qRed(a) - qRed(b)) > 2 || abs(qGreen(a) - qGreen(b)) > 2 || abs(qBlue(a) - qBlue(b)) > 2;
    }
  EXPECT_LT(double(differ), 0.001 * double(compared)) << differ << " of " << compared;
  EXPECT_TRUE(rowBlack(moved, 219 + 22)) << "the rows above the moved picture are black";
  EXPECT_FALSE(rowBlack(moved, 219 + 23, 30) && rowBlack(moved, 219 + 24, 30));
  for (int y = 0; y < 1000; ++y) ASSERT_EQ(brightness(moved.pixel(36, y)), 0) << y;  // bared on the left
}

// The three safe frames over a black 1920 x 1080 picture lie on the lines
// ffmpeg's drawbox draws at the insets 19/10, 96/54 and 67/37, give or take
// one pixel, and nowhere else.
TEST_F(SurfaceXvfb, SafeFramesLieOnFfmpegDrawboxLines)
{
  const std::string path = m_scratch.dir() + "/black.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i color=black:size=1920x1080:rate=25 -frames:v 2 -pix_fmt yuv420p '" +
                    path + "'").c_str()),
            0);
  const QImage want = ffmpegFrame(path,
                                  std::string("drawbox=x=19:y=10:w=1882:h=1060:color=white:t=1,"
                                              "drawbox=x=96:y=54:w=1728:h=972:color=white:t=1,"
                                              "drawbox=x=67:y=37:w=1786:h=1006:color=white:t=1,") +
                                      "scale=" + kRgb,
                                  1920, 1080);
  ASSERT_FALSE(want.isNull());
  Shown s(path, QSize(1920, 1080));
  ASSERT_TRUE(s.open());
  GLVideo* v = s.surface();
  v->setTitleSafe(true);
  v->setActionSafe(true);
  v->setGraphicSafe(true);
  const QImage got = s.grab([&](const QImage& img) { return brightness(img.pixel(960, 10)) + brightness(img.pixel(960, 9)) > 0; });
  ASSERT_FALSE(got.isNull());
  EXPECT_EQ(v->markerLayout().titleSafeRect, QRect(19, 10, 1882, 1060));
  auto litNear = [](const QImage& img, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && yy >= 0 && xx < img.width() && yy < img.height() && brightness(img.pixel(xx, yy)) > 90)
          return true;
      }
    return false;
  };
  size_t missing = 0, extra = 0, lines = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const bool w = brightness(want.pixel(x, y)) > 90, g = brightness(got.pixel(x, y)) > 90;
      lines += w;
      if (w && !litNear(got, x, y)) ++missing;
      if (g && !litNear(want, x, y)) ++extra;
    }
  EXPECT_GT(lines, 3u * 2 * (1800 + 1000));
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(extra, 0u);
}

}  // namespace

namespace {

// Sizes the surface is told that no picture can have are refused and leave
// the buffer as it was; a rate of 0 or below keeps the last good period.
// The surface's context is made once, already in the application's shared
// group: its names (the engine's buffers) are the shared contexts' names.
TEST_F(SurfaceXvfb, TheSurfaceContextSharesTheApplicationsGroupFromItsMaking)
{
  QOpenGLContext* global = QOpenGLContext::globalShareContext();
  ASSERT_NE(global, nullptr);
  for (int index : {-1, 2}) {
    SCOPED_TRACE(index);
    QWidget owner;
    owner.resize(320, 240);
    GLVideo* v = index == -1 ? new GLVideo(&owner) : new GLVideo(index, &owner);
    v->resize(320, 240);
    owner.show();
    ASSERT_NE(v->glContext(), nullptr);
    EXPECT_TRUE(QOpenGLContext::areSharing(v->glContext(), global));
    EXPECT_TRUE(v->format().doubleBuffer());
    v->makeCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext(), v->glContext());
    v->doneCurrent();
  }
}

TEST_F(SurfaceXvfb, AbsurdPictureSizesAreRefused)
{
  MainWindow w;
  w.show();
  GLVideo* v = w.m_container->surface();
  ASSERT_EQ(v->SetVideoSize("a", 720, 486), 0);
  EXPECT_EQ(v->bufferWidth(), 720);
  for (QSize s : {QSize(0, 0), QSize(-1, -1), QSize(100000, 100000), QSize(15, 1080), QSize(1920, 16385)}) {
    EXPECT_EQ(v->SetVideoSize("b", s.width(), s.height()), -1) << s.width() << "x" << s.height();
    EXPECT_EQ(v->bufferWidth(), 720);
    EXPECT_EQ(v->bufferHeight(), 486);
  }
  ASSERT_EQ(v->SetVideoSize("c", 352, 480), 0);
  EXPECT_EQ(v->bufferWidth(), 704);
  v->setFrameRate(0);
  v->setFrameRate(-1);
  EXPECT_EQ(v->framePeriodMs(), 33);
  v->setFrameRate(25);
  EXPECT_EQ(v->framePeriodMs(), 40);
  v->setFrameRate(0);
  EXPECT_EQ(v->framePeriodMs(), 40);
}

}  // namespace

namespace {

// The scope view's tiles for each layout, the white fill of what no tile
// covers, and the layout saved by the scope configuration.
TEST_F(SurfaceXvfb, ScopeViewTilesItsLayoutsAndPaintsTheRestWhite)
{
  const struct {
    int count, w, h;
    std::vector<QRect> tiles;
  } cases[] = {
      {1, 600, 400, {QRect(0, 0, 600, 400)}},
      {2, 100, 80, {QRect(0, 0, 51, 80), QRect(49, 0, 51, 80)}},
      {3, 600, 300, {QRect(0, 0, 200, 100), QRect(0, 100, 200, 100), QRect(0, 200, 200, 100), QRect(200, 0, 400, 300)}},
      {4, 600, 400, {QRect(0, 0, 301, 201), QRect(300, 0, 301, 201), QRect(0, 200, 301, 201), QRect(300, 200, 301, 201)}},
      {6,
       101,
       80,
       {QRect(0, 0, 34, 41), QRect(33, 0, 34, 41), QRect(66, 0, 34, 41), QRect(0, 40, 34, 41), QRect(33, 40, 34, 41),
        QRect(66, 40, 34, 41)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    QWidget top;
    top.resize(c.w, c.h);
    GLScopeView view(&top);
    view.setGeometry(0, 0, c.w, c.h);
    view.setQuadCount(c.count);
    top.show();
    for (int i = 0; i < GLScopeView::kSurfaces; ++i) {
      const bool shown = i < int(c.tiles.size());
      EXPECT_EQ(view.surface(i)->isVisibleTo(&view), shown) << i;
      if (shown) {
        EXPECT_EQ(view.surface(i)->geometry(), c.tiles[size_t(i)]) << i;
      }
    }
    ASSERT_TRUE(waitPumping([&] { return view.surface(0)->isValid(); }));
    const QImage img = view.grab().toImage();
    ASSERT_EQ(img.size(), QSize(c.w, c.h));
    // Six tiles 33 wide leave column 100 of 101 to the white fill.
    for (int x = 0; x < c.w; ++x) {
      const bool white = c.count == 6 && x == 100;
      EXPECT_EQ(img.pixel(x, c.h / 2) == qRgb(255, 255, 255), white) << x;
    }
  }
  // The saved layout is taken at construction; 0 shows nothing and the
  // whole view is white.
  for (int saved : {6, 0}) {
    QSettings("Corvane", "lumrix").setValue("quadrants/count_quad", saved);
    QWidget top;
    top.resize(120, 60);
    GLScopeView view(&top);
    view.setGeometry(0, 0, 120, 60);
    top.show();
    EXPECT_EQ(view.quadCount(), saved);
    for (int i = 0; i < GLScopeView::kSurfaces; ++i) EXPECT_EQ(view.surface(i)->isVisibleTo(&view), saved == 6) << i;
    if (saved == 0) {
      const QImage img = view.grab().toImage();
      EXPECT_EQ(img.pixel(60, 30), qRgb(255, 255, 255));
      EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
    }
  }
  QSettings("Corvane", "lumrix").remove("quadrants");
}

}  // namespace

namespace {

// One scope item to the engine the window opened, in a block with room for
// the largest record.
int32_t scopeItem(int32_t command, int32_t item, int32_t slot, uint32_t flags, int32_t value, int32_t start = 0,
                  int32_t end = 0, std::vector<uint8_t>* keep = nullptr)
{
  return lumrixtest::scopeItem(g_previewEngine, 117544, command, item, slot, flags, value, start, end, keep);
}

// A scope tile whose slot the engine runs as a vectorscope: the tile takes
// the slot's type and shows the graticule of the engine's record for the
// tile's own size.
TEST_F(SurfaceXvfb, ScopeTileShowsTheGraticuleOfItsSlot)
{
  const std::string path = clip();
  ASSERT_FALSE(path.empty());
  Shown s(path, QSize(640, 360));
  ASSERT_TRUE(s.open());
  scopeItem(15, 64007, 0, 0x40 | 0x100 | 0x400, 2, 0, 100);
  scopeItem(15, 64011, 0, 0x40 | 0x100, 100, 100);  // quality and graticule intensity
  scopeItem(15, 64006, 0, 0x100, 0, 1);
  QWidget top;
  top.resize(400, 300);
  GLScopeView view(&top);
  view.setGeometry(0, 0, 400, 300);
  view.setQuadCount(1);
  top.show();
  GLVideo* tile = view.surface(0);
  ASSERT_TRUE(waitPumping([&] {
    tile->update();
    return tile->layoutMode() == 2 && !tile->overlay().isNull();
  })) << "type " << tile->layoutMode();
  EXPECT_EQ(tile->layoutKind(), 1) << "flags " << std::hex << tile->layoutFlags() << std::dec << " intensity " << tile->scopeIntensity();
  EXPECT_EQ(tile->layoutFlags(), 0u);
  EXPECT_EQ(tile->scopeIntensity(), 100);
  // The engine's record for 400 x 300, asked as the tile asks.
  std::vector<uint8_t> block;
  scopeItem(14, 64019, 0, 0x12550, 0, 400, 300, &block);
  const VectorGraticule* g = reinterpret_cast<const VectorGraticule*>(block.data() + offsetof(MEDIACMD, data));
  ASSERT_GT(g->radius, 50);
  const QImage shown = tile->grabFramebuffer();
  ASSERT_EQ(shown.size(), QSize(400, 300));
  // The circle passes through (cx, cy - r) and (cx - r, cy).
  auto litNear = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (brightness(shown.pixel(x + dx, y + dy)) > 60) return true;
    return false;
  };
  EXPECT_TRUE(litNear(g->cx, g->cy - g->radius));
  EXPECT_TRUE(litNear(g->cx - g->radius, g->cy));
  EXPECT_FALSE(litNear(g->cx + g->radius / 2 + 3, g->cy + g->radius / 2 + 7));
  size_t same = 0, lit = 0;
  const QImage over = tile->overlay();
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool a = qAlpha(over.pixel(x, y)) > 100, b = brightness(shown.pixel(x, y)) > 150;
      lit += a;
      same += a && b;
    }
  EXPECT_GT(lit, 500u);
  EXPECT_GT(double(same), 0.9 * double(lit));
  view.stopDrawing();
}

}  // namespace
