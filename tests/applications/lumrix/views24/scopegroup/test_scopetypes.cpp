// Scope tiles whose contexts share no group with the display (the program
// does not set Qt's context sharing): the tile's own group has no scope
// programs until the scope renderer builds them, and every waveform and
// vector type still draws its trace. The traces against ffmpeg's
// vectorscope and waveform run in this program too (test_scopetraces.cpp).
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QPainter>
#include <QWidget>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "scopeitem.h"
#include "scoperest.h"
#include "shelltestenv.h"
#include "surfacetest.h"

namespace {

using namespace surfacetest;

class ScopeGroupXvfb : public XvfbTest {
protected:
  // The case looks at the tiles only, not at the main picture's rate.
  lumrixtest::ShortScopeRests m_rests;
};

int32_t item(int32_t command, int32_t it, uint32_t flags, int32_t value, int32_t start = 0, int32_t end = 0)
{
  return lumrixtest::scopeItem(g_previewEngine, 117544, command, it, 0, flags, value, start, end);
}

// Each waveform and vector type of the scope panel (vector; YCbCr waveform
// as luma, three passes and parade; RGB waveform and its parade) on a
// tile in a group of its own: trace pixels, brighter than the graticule
// alone, in the tile.
TEST_F(ScopeGroupXvfb, EveryWaveformAndVectorTypeDrawsItsTraceInAGroupOfItsOwn)
{
  ASSERT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
  const std::string path = m_scratch.dir() + "/bars.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i pal75bars=size=720x576:rate=25 -frames:v 2 -sws_flags neighbor "
                    "-pix_fmt yuv420p '" + path + "'").c_str()),
            0);
  Shown s(path, QSize(320, 180));
  ASSERT_TRUE(s.open());
  const struct {
    uint32_t type, flags;
    const char* name;
    int least;  // trace pixels at least: the vector of bars is one point per bar
  } cases[] = {{2, 0, "vector", 6},         {3, 2, "luma waveform", 50}, {3, 0, "YCbCr waveform", 50},
               {3, 0x20000000, "YCbCr parade", 50}, {4, 0, "RGB waveform", 50},  {4, 0x20000000, "RGB parade", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    item(15, 64007, 0x40 | 0x100 | 0x400, int32_t(c.type), int32_t(c.flags), 100);
    item(15, 64011, 0x40 | 0x100, 100, 30);
    item(15, 64006, 0x100, 0, 1);
    QWidget top;
    top.resize(512, 512);
    GLScopeView* view = new GLScopeView(&top);
    view->setGeometry(0, 0, 512, 512);
    view->setQuadCount(1);
    top.show();
    GLVideo* t = view->surface(0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitPumping([&] { return t->glContext() != nullptr; }));
    EXPECT_NE(t->glContext()->shareGroup(), s.surface()->glContext()->shareGroup());
    KVPreview_Seek(g_previewEngine, 1);
    ASSERT_TRUE(waitPumping([&] {
      return t->layoutMode() == c.type && (t->layoutFlags() & 0x20000002u) == c.flags && t->scopeIntensity() == 30 &&
             t->traceDrawCalls(0) >= 1 && !t->overlay().isNull();
    }));
    KVPreview_Seek(g_previewEngine, 0);
    // The tile until its trace shows, read at a pulse (bounded).
    int lit = 0;
    waitPumping([&] {
      QImage got;
      QMetaObject::Connection conn = QObject::connect(t, &GLVideo::pulse, [&] { got = t->grabFramebuffer(); });
      waitPumping([&] { return !got.isNull(); }, 10000);
      QObject::disconnect(conn);
      if (got.size() != QSize(512, 512)) return false;
      QImage base(512, 512, QImage::Format_RGB32);
      base.fill(Qt::black);
      {
        QPainter p(&base);
        p.drawImage(0, 0, t->overlay());
      }
      lit = 0;
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
          const QRgb a = got.pixel(x, y), b = base.pixel(x, y);
          if (qRed(a) + qGreen(a) + qBlue(a) > qRed(b) + qGreen(b) + qBlue(b) + 90) ++lit;
        }
      return lit >= c.least;
    }, 60000);
    view->stopDrawing();
    printf("%s: %d trace pixels\n", c.name, lit);
    EXPECT_GE(lit, c.least) << "no trace drawn";
  }
}

}  // namespace
