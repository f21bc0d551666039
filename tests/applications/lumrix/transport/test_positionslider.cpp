// The theme-drawn position slider, driven with the mouse: values and seek
// offsets, the engine gate, the empty range, and the pictures it paints.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/positionslider/qpositionslider.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "transport_support.h"

using transporttest::ThemeScope;

namespace {

bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// An engine open on a small ffmpeg clip for the life of the object: the
// slider is active only while one is.
struct OpenEngine {
  OpenEngine()
  {
    std::string d = "/tmp/lumrix-posslider-XXXXXX";
    if (!mkdtemp(d.data())) return;
    dir = d;
    setenv("LUMRIX_CONFIG_DIR", d.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", d.c_str(), 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
    const std::string clip = d + "/c.y4m";
    if (system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -pix_fmt yuv420p '" + clip +
                "'").c_str()) != 0)
      return;
    if (KVPreview_Open(widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine) != 0)
      return;
    PreviewEngineSwap swap;
    *swap.handle() = engine;
  }
  ~OpenEngine()
  {
    {
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    if (engine) KVPreview_Close(engine);
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  KVPREVIEW engine = nullptr;
};

}  // namespace

TEST(PositionSlider, PressesSeekByOffsetFromTheStart)
{
  if (!haveTool("ffmpeg")) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "ffmpeg is needed";
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  ThemeScope theme("tbtest");
  QWidget owner;
  QPositionSlider slider(&owner);
  slider.setImages("seek_bar", "seek_fill", "seek_handle", "seekbar");
  EXPECT_EQ(slider.size(), QSize(600, 10)) << "the bar picture's size";
  EXPECT_EQ(slider.layoutPoint(), QPoint(4, 6));
  owner.show();
  QSignalSpy seek(&slider, SIGNAL(seek(long)));
  QSignalSpy released(&slider, SIGNAL(released()));

  // No engine at the range change: presses are ignored.
  slider.setRange(100, 300);
  EXPECT_FALSE(slider.isActive());
  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 5));
  EXPECT_EQ(seek.count(), 0);
  EXPECT_EQ(released.count(), 0);

  OpenEngine open;
  ASSERT_NE(open.engine, nullptr);
  slider.setRange(100, 300);
  ASSERT_TRUE(slider.isActive());
  slider.setValue(100);
  const struct {
    int x;
    int value;
    int emits;  // 0 or 1
  } cases[] = {
      {150, 175, 1}, {150, 175, 1},  // the middle emits even when unchanged
      {0, 100, 1},   {0, 100, 0},    // the left edge only when it moves
      {599, 400, 1}, {599, 400, 0},  // the right edge likewise
      {300, 250, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    seek.clear();
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 5));
    EXPECT_EQ(slider.value(), c.value);
    ASSERT_EQ(seek.count(), c.emits);
    if (c.emits) {
      EXPECT_EQ(seek.at(0).at(0).value<long>(), long(c.value - 100));
    }
    // Values from outside wait while the handle follows the mouse.
    slider.setValue(333);
    EXPECT_EQ(slider.value(), c.value);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 5));
  }
  EXPECT_EQ(released.count(), int(sizeof cases / sizeof cases[0]));
  slider.setValue(333);
  EXPECT_EQ(slider.value(), 333);

  // A drag follows the pointer; the right button does nothing.
  seek.clear();
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
  QMouseEvent move(QEvent::MouseMove, QPointF(480, 5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&slider, &move);
  EXPECT_EQ(slider.value(), 340);
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(480, 5));
  EXPECT_EQ(seek.count(), 2);
  QTest::mouseClick(&slider, Qt::RightButton, Qt::NoModifier, QPoint(10, 5));
  EXPECT_EQ(slider.value(), 340);

  // Pixels: bar, the fill up to the position, the handle centred on it.
  slider.setOpacity(1.0);
  slider.setValue(250);  // half way: 300 pixels
  QImage img = slider.grab().toImage();
  EXPECT_EQ(img.pixelColor(100, 5).rgb(), QColor(0, 255, 0).rgb()) << "fill";
  EXPECT_EQ(img.pixelColor(300, 5).rgb(), QColor(255, 0, 0).rgb()) << "handle at 295..304";
  EXPECT_EQ(img.pixelColor(320, 5).rgb(), QColor(0, 0, 255).rgb()) << "bar beyond";
  slider.setValue(101);  // 2 pixels: the handle stays at the left edge
  img = slider.grab().toImage();
  EXPECT_EQ(img.pixelColor(0, 5).rgb(), QColor(255, 0, 0).rgb());
  EXPECT_EQ(img.pixelColor(12, 5).rgb(), QColor(0, 0, 255).rgb());

  // An empty range fills nothing and divides by nothing.
  slider.setRange(50, 0);
  slider.setValue(50);
  img = slider.grab().toImage();
  EXPECT_EQ(img.pixelColor(0, 5).rgb(), QColor(255, 0, 0).rgb());
  EXPECT_EQ(img.pixelColor(100, 5).rgb(), QColor(0, 0, 255).rgb());
  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(300, 5));
  EXPECT_EQ(slider.value(), 50);
}

TEST(PositionSlider, ThemeChangeReloadsAndAsksForALayout)
{
  ThemeScope theme("tbtest");
  QWidget owner;
  QPositionSlider slider(&owner);
  slider.setImages("seek_bar", "seek_fill", "seek_handle", "seekbar");
  QSignalSpy repos(&slider, SIGNAL(callReposition()));
  ckvTheme(QString("tbtest2"));  // without the pictures: nothing to draw, no size
  slider.onBriscaThemeChanged();
  EXPECT_EQ(repos.count(), 1);
  EXPECT_EQ(slider.size(), QSize(0, 0));
  ckvTheme(QString("tbtest"));
  slider.onBriscaThemeChanged();
  EXPECT_EQ(slider.size(), QSize(600, 10));
}
