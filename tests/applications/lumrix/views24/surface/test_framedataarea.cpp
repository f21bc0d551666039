// The frame-data panel's area outlined on the main surface on a private X
// server: where the panel's Show Area puts it on a black 1920x1080 clip
// shown at half size, and gone again when Show Area is off.
#include <gtest/gtest.h>

#include "kv_ctrl_base/framedataview/framedataarea.h"
#include "shelltestenv.h"
#include "surfacetest.h"

namespace {

using namespace surfacetest;

class FrameDataAreaXvfb : public XvfbTest {
protected:
  void TearDown() override
  {
    frameDataArea = FrameDataArea();
    XvfbTest::TearDown();
  }
};

bool green(QRgb p) { return qGreen(p) > 150 && qRed(p) < 60 && qBlue(p) < 60; }

TEST_F(FrameDataAreaXvfb, ShownAreaIsOutlinedWhereItLies)
{
  const std::string path = m_scratch.dir() + "/black.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i color=black:size=1920x1080:rate=25 -frames:v 2 -pix_fmt "
                    "yuv420p '" + path + "'").c_str()),
            0);
  Shown s(path, QSize(960, 540));
  ASSERT_TRUE(s.open());
  GLVideo* v = s.surface();
  frameDataArea.show = true;
  frameDataArea.x = 1200;
  frameDataArea.y = 300;
  frameDataArea.width = 16;
  frameDataArea.height = 32;
  // Pixels 1200..1216 and lines 300..332 at half size: x 600..608, y 150..166.
  QImage got = s.grab([&](const QImage& img) { return green(img.pixel(604, 150)) || green(img.pixel(604, 149)); });
  ASSERT_FALSE(got.isNull());
  EXPECT_NEAR(v->frameDataRect().left(), 600, 1);
  EXPECT_NEAR(v->frameDataRect().right(), 608, 1);
  EXPECT_NEAR(v->frameDataRect().top(), 150, 1);
  EXPECT_NEAR(v->frameDataRect().bottom(), 166, 1);
  int outline = 0, elsewhere = 0;
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 960; ++x) {
      if (!green(got.pixel(x, y))) continue;
      if (x >= 598 && x <= 610 && y >= 148 && y <= 168) ++outline;
      else ++elsewhere;
    }
  EXPECT_GT(outline, 20);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_FALSE(green(got.pixel(604, 158))); // an outline, not a fill

  frameDataArea.show = false;
  got = s.grab([&](const QImage& img) { return !green(img.pixel(604, 150)) && !green(img.pixel(604, 149)); });
  for (int y = 140; y < 175; ++y)
    for (int x = 590; x < 620; ++x) ASSERT_FALSE(green(got.pixel(x, y))) << x << "," << y;
  EXPECT_TRUE(v->frameDataRect().isNull());
}

}  // namespace
