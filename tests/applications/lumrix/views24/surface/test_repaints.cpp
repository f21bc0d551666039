// What a new picture repaints in the main window on a private X server:
// the surface, and of the other widgets only those whose content changed
// with it (the timecode, the position slider); every picture the surface
// takes from the engine reaches the screen.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <QApplication>
#include <QEvent>

#include "surfacetest.h"

namespace {

using namespace surfacetest;

// Paint events per widget class.
struct PaintsByClass : QObject {
  std::map<std::string, int> count;
  bool eventFilter(QObject* o, QEvent* e) override
  {
    if (e->type() == QEvent::Paint && o->isWidgetType()) ++count[o->metaObject()->className()];
    return false;
  }
};

class RepaintsXvfb : public XvfbTest {};

TEST_F(RepaintsXvfb, APictureRepaintsTheSurfaceAndWhatChangedWithIt)
{
  const std::string path = shelltest::makeClip(m_scratch.dir(), "steps.y4m", 12, 640, 360, "yuv420p");
  ASSERT_FALSE(path.empty());
  Shown s(path, QSize(640, 360));
  ASSERT_TRUE(s.open());
  ASSERT_FALSE(s.grab([](const QImage&) { return true; }).isNull());
  KVPreview_Pause(g_previewEngine);
  // The window's start-up animations and the first poll settle.
  waitPumping([] { return false; }, 1500);
  GLVideo* v = s.surface();
  const int taken = v->picturesShown(), onScreen = v->picturesOnScreen();
  PaintsByClass paints;
  qApp->installEventFilter(&paints);
  int stepped = 0;
  for (int n = 1; n < 10; ++n, ++stepped) {
    const int before = v->picturesOnScreen();
    KVPreview_Seek(g_previewEngine, n);
    if (!waitPumping([&] { return v->picturesOnScreen() > before; }, 30000)) break;
    // The engine poll shows the new timecode and position.
    waitPumping([] { return false; }, 120);
  }
  qApp->removeEventFilter(&paints);
  ASSERT_EQ(stepped, 9) << "frame " << stepped + 1 << " never reached the screen";
  EXPECT_EQ(v->picturesShown() - taken, v->picturesOnScreen() - onScreen) << "pictures drawn over unseen";
  EXPECT_GE(paints.count["QStatusLabel"], 1) << "the timecode did not change";
  // Beneath or beside what changed: nothing to paint again.
  for (const char* unchanged : {"MainWindow", "GLVideoContainer", "QTransport", "QAudioMeters", "QStatusItem",
                                "QTransportButton", "QCustomSlider"})
    EXPECT_EQ(paints.count[unchanged], 0) << unchanged << " repainted with the pictures";
  for (const auto& c : paints.count) printf("paints %s: %d\n", c.first.c_str(), c.second);
}

}  // namespace
