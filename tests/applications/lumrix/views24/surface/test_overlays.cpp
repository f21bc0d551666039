// The main surface's overlays on a private X server: the tips while
// nothing is open (against the same text painted by Qt alone), the user's
// markers drawn with the mouse, and the scopes' source region.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>

#include "shelltestenv.h"
#include "surfacetest.h"

namespace {

using namespace surfacetest;

class OverlaysXvfb : public XvfbTest {
protected:
  std::string black()
  {
    const std::string path = m_scratch.dir() + "/black.y4m";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=black:size=1920x1080:rate=25 -frames:v 2 -pix_fmt "
                            "yuv420p '" + path + "'";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }
};

QRect litBox(const QImage& img, int limit = 60)
{
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (brightness(img.pixel(x, y)) > limit) box |= QRect(x, y, 1, 1);
  return box;
}

// With nothing open the main surface shows the current tip where Qt puts
// the same text; the tips run 0 to 18 and back, the index kept in the
// settings.
TEST_F(OverlaysXvfb, TipsShowWhileNothingIsOpenAndRotateThroughAll19)
{
  ASSERT_EQ(g_previewEngine, nullptr);
  QSettings("Corvane", "lumrix").setValue("last_tip", 17);
  GLVideo v(-1, nullptr);
  v.resize(800, 450);
  v.show();
  ASSERT_TRUE(waitPumping([&] { return v.isValid(); }));
  EXPECT_EQ(v.tipIndex(), 17);
  QImage got;
  ASSERT_TRUE(waitPumping([&] {
    got = v.grabFramebuffer();
    return !litBox(got).isNull();
  }));
  // The same tip painted by Qt on black, in the surface's font and place.
  QImage want(800, 450, QImage::Format_RGB32);
  want.fill(Qt::black);
  {
    QPainter p(&want);
    QFont tip(v.font());
    tip.setBold(false);
    tip.setItalic(false);
    tip.setStyleHint(QFont::System, QFont::PreferDefault);
    tip.setPointSize(16);
    QFont over(tip);
    over.setPointSize(36);
    p.setFont(tip);
    p.setPen(QColor(255, 255, 255, 200));
    const int tc = QFontMetrics(over).boundingRect("88:88:88;88").height();
    p.drawText(QRect(0, 0, 800, 450 - tc), Qt::AlignHCenter | Qt::AlignBottom, GLVideo::tipText(17));
  }
  const QRect a = litBox(got), b = litBox(want);
  ASSERT_FALSE(b.isNull());
  EXPECT_LE(abs(a.left() - b.left()), 2) << a.left() << " " << b.left();
  EXPECT_LE(abs(a.right() - b.right()), 2);
  EXPECT_LE(abs(a.top() - b.top()), 2);
  EXPECT_LE(abs(a.bottom() - b.bottom()), 2);
  // The last tip names the menu item in double quotes.
  EXPECT_TRUE(GLVideo::tipText(18).contains("\"Show Tips\""));
  EXPECT_TRUE(GLVideo::tipText(19).isEmpty());
  const int seq[] = {18, 0, 1};
  for (int want : seq) {
    v.nextTip();
    EXPECT_EQ(v.tipIndex(), want);
    EXPECT_EQ(QSettings("Corvane", "lumrix").value("last_tip").toInt(), want);
  }
  QSettings("Corvane", "lumrix").remove("last_tip");
}

// Markers put with the mouse over a playing surface: a Shift+Ctrl+Alt drag
// draws a rectangle following the pointer, a Shift click a point, the
// list keeps the newest 23, a Shift right click clears it.
TEST_F(OverlaysXvfb, MouseMarkersAreDrawnAndTheListKeepsTheNewest23)
{
  const std::string path = black();
  ASSERT_FALSE(path.empty());
  Shown s(path, QSize(640, 360));
  ASSERT_TRUE(s.open());
  GLVideo* v = s.surface();
  s.grab([](const QImage&) { return true; });
  auto mouse = [&](QEvent::Type t, QPoint at, Qt::MouseButton b, Qt::MouseButtons held, Qt::KeyboardModifiers m) {
    QMouseEvent e(t, at, v->mapToGlobal(at), b, held, m);
    QApplication::sendEvent(v, &e);
  };
  const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
  mouse(QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton, all);
  mouse(QEvent::MouseMove, QPoint(200, 150), Qt::NoButton, Qt::LeftButton, all);
  mouse(QEvent::MouseMove, QPoint(300, 200), Qt::NoButton, Qt::LeftButton, all);
  mouse(QEvent::MouseButtonRelease, QPoint(300, 200), Qt::LeftButton, Qt::NoButton, all);
  ASSERT_EQ(v->markerCount(), 1);
  EXPECT_EQ(v->marker(0)->kind, 2);
  EXPECT_EQ(v->marker(0)->end, QPoint(300, 200));
  EXPECT_EQ(v->panX(), 0);  // no pan while drawing
  const QImage got = s.grab([](const QImage& img) { return !litBox(img).isNull(); });
  const QRect box = litBox(got, 30);
  // The rectangle (100, 100)-(300, 200), moved down by a quarter of "+".
  EXPECT_LE(abs(box.left() - 100), 2) << box.left();
  EXPECT_LE(abs(box.right() - 300), 2) << box.right();
  EXPECT_LE(abs(box.height() - 100), 2) << box.height();
  EXPECT_GE(box.top(), 100);
  EXPECT_LE(box.top(), 110);
  EXPECT_GT(brightness(got.pixel(200, box.top())), 30);
  EXPECT_EQ(brightness(got.pixel(200, 150)), 0);  // an outline
  for (int k = 0; k < 30; ++k)
    mouse(QEvent::MouseButtonPress, QPoint(10 + k, 300), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier),
        mouse(QEvent::MouseButtonRelease, QPoint(10 + k, 300), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
  EXPECT_EQ(v->markerCount(), 23);
  EXPECT_EQ(v->marker(0)->start, QPoint(17, 300));  // the oldest pushed out
  EXPECT_EQ(v->marker(22)->end, QPoint(0, 0));
  mouse(QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier);
  mouse(QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_EQ(v->markerCount(), 22);
  mouse(QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
  EXPECT_EQ(v->markerCount(), 0);
  v->removeLastMarker();  // on an empty list only redraws
  EXPECT_EQ(v->markerCount(), 0);
}

// One line selected for the scopes is drawn over the picture even with the
// region marker off; two lines only with it on.
TEST_F(OverlaysXvfb, TheScopesSourceRegionIsDrawnAtItsLines)
{
  const std::string path = black();
  ASSERT_FALSE(path.empty());
  Shown s(path, QSize(960, 540));
  ASSERT_TRUE(s.open());
  GLVideo* v = s.surface();
  // The scope engine on, and shown a picture, so that it knows its size.
  auto item = [&](int32_t it, uint32_t flags, int32_t value, int32_t start, int32_t end) {
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = it;
    c.flags = flags;
    c.dataMask = 0;
    c.value = value;
    c.start = start;
    c.end = end;
    KVPreview_SetMode(g_previewEngine, &c);
  };
  item(64007, 0x40 | 0x100 | 0x400, 2, 0, 100);
  item(64006, 0x100, 0, 1, 0);
  KVPreview_Seek(g_previewEngine, 1);
  s.grab([](const QImage&) { return true; });
  KVPreview_Seek(g_previewEngine, 0);
  s.grab([](const QImage&) { return true; });
  auto region = [&](int top, int bottom) {
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 64008;
    c.flags = 0x520;
    c.videoMask = 0;
    c.audioMask = 1920;
    c.start = top;
    c.end = bottom;
    KVPreview_SetMode(g_previewEngine, &c);
  };
  auto orange = [](QRgb p) { return qRed(p) > 60 && qGreen(p) > 40 && qBlue(p) < 20 && qRed(p) > qGreen(p); };
  region(540, 541);
  QImage got = s.grab([&](const QImage& img) { return orange(img.pixel(480, 270)) || orange(img.pixel(480, 269)); });
  ASSERT_FALSE(got.isNull());
  EXPECT_EQ(v->regionRect().left(), 0);
  EXPECT_NEAR(v->regionRect().top(), 270, 1);
  int rows = 0;
  for (int y = 0; y < 540; ++y) rows += orange(got.pixel(480, y));
  EXPECT_GE(rows, 1);
  EXPECT_LE(rows, 2);
  for (int y = 0; y < 540; ++y) {
    if (y < 268 || y > 272) {
      ASSERT_FALSE(orange(got.pixel(480, y))) << y;
    }
  }
  // Two lines: only with the marker on.
  region(100, 102);
  got = s.grab([&](const QImage& img) { return !orange(img.pixel(480, 270)) && !orange(img.pixel(480, 269)); });
  for (int y = 0; y < 540; ++y) ASSERT_FALSE(orange(got.pixel(480, y))) << y;
  v->setActiveRegion(true);
  got = s.grab([&](const QImage& img) { return orange(img.pixel(480, 50)) || orange(img.pixel(480, 49)); });
  EXPECT_TRUE(orange(got.pixel(480, 50)) || orange(got.pixel(480, 49)));
  v->setActiveRegion(false);
  region(-1, -1);
  item(64006, 0x100, 0, 0, 0);
}

}  // namespace
