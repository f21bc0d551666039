// The monitor modes chosen in the window's "Display Mode" dialog, seen in
// the window's own picture: the real engine and the OpenGL renderer on a
// private X server, each mode's picture against ffmpeg's.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "kvpreview.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "placeholders/calllog.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "qtwait.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../../shell/window/shelltestenv.h"
#include "../../shell/window/shownpicture.h"
#include "../../shell/window/windowfixture.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;

constexpr int kW = 1280, kH = 720;

QApplication* gui() { return lumrixtest::xvfbApplication("2400x1400x24", "test_display_mode_pictures"); }

// ffmpeg's frame n as the surface shows it, with `tail` filters after it
// (on the BGRA picture).
std::vector<uint8_t> reference(const std::string& path, const std::string& tail)
{
  const std::string cmd = "ffmpeg -v error -i '" + path +
                          "' -vf \"select=eq(n\\,0),scale=flags=bilinear+accurate_rnd,format=yuv422p,"
                          "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:in_h_chr_pos=0:flags=bilinear+"
                          "accurate_rnd+bitexact+full_chroma_int,format=bgra" +
                          tail + "\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string out = lumrixtest::runBytes(cmd);
  if (out.size() != (size_t)kW * kH * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// ffmpeg's luma of frame 0, full range, one byte a pixel.
std::vector<uint8_t> lumaReference(const std::string& path)
{
  const std::string out = lumrixtest::runBytes("ffmpeg -v error -i '" + path +
                                               "' -vf \"select=eq(n\\,0),scale=in_range=tv:out_range=pc:flags="
                                               "accurate_rnd+bitexact,format=gray\" -frames:v 1 -f rawvideo "
                                               "-pix_fmt gray -");
  if (out.size() != (size_t)kW * kH) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Share of pixels whose three channels all lie within 2 of the luma.
double greyWithin2(const QImage& shown, const std::vector<uint8_t>& luma, int* worst)
{
  const QImage img = shown.convertToFormat(QImage::Format_RGB32);
  if (img.size() != QSize(kW, kH) || luma.size() != (size_t)kW * kH) return 0;
  size_t good = 0;
  *worst = 0;
  for (int y = 0; y < kH; ++y) {
    const QRgb* row = (const QRgb*)img.constScanLine(y);
    for (int x = 0; x < kW; ++x) {
      const int l = luma[(size_t)y * kW + x];
      const int d = std::max({std::abs(qRed(row[x]) - l), std::abs(qGreen(row[x]) - l), std::abs(qBlue(row[x]) - l)});
      *worst = std::max(*worst, d);
      if (d <= 2) ++good;
    }
  }
  return double(good) / (double(kW) * kH);
}

class DisplayModePictures : public shelltest::WindowFixture {
protected:
  void SetUp() override
  {
    alarm(600);
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
    clip = scratch.dir() + "/bars.mxf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=1280x720:rate=25 -frames:v 10 "
                      "-c:v mpeg2video -b:v 30M -pix_fmt yuv422p '" + clip + "'")
                         .c_str()),
              0);
  }
  // The window with its surface at the picture's own size, the clip open
  // and its first picture shown (the engine stays paused on it).
  QShaderConfig& opened()
  {
    WindowFixture::window();
    surface = win->container()->surface();
    EXPECT_NE(surface, nullptr);
    const QSize want(kW, kH);
    for (int i = 0; i < 6 && surface && surface->size() != want; ++i) {
      win->resize(win->size() + (want - surface->size()));
      pump(100);
    }
    EXPECT_EQ(surface ? surface->size() : QSize(), want);
    win->openMedia({QString::fromStdString(clip)});
    EXPECT_NE(g_previewEngine, nullptr);
    return *win->m_shaderConfig;
  }
  void choose(QShaderConfig& d, const char* entry)
  {
    const int i = d.modeChooser()->findText(entry);
    ASSERT_GE(i, 0) << entry;
    d.modeChooser()->setCurrentIndex(i);
    pump(20);
  }
  // Waits until the surface's picture satisfies ok; `last` is the last grab.
  bool shows(const std::function<bool(const QImage&)>& ok)
  {
    return waitPumping(
        [&] {
          surface->update();
          if (surface->picturesShown() == 0) return false;
          last = surface->grabFramebuffer();
          return last.size() == QSize(kW, kH) && ok(last);
        },
        std::chrono::seconds(30));
  }
  void keep(const char* name) { last.save(QString::fromStdString(scratch.dir() + "/../" + name)); }

  GLVideo* surface = nullptr;
  QImage last;
};

// Each choice changes the picture already shown: the engine is paused on
// frame 0 and sends no new picture.
TEST_F(DisplayModePictures, LumaOnlyFlipFlopAndOffChangeTheShownPicture)
{
  QShaderConfig& d = opened();
  ASSERT_NE(g_previewEngine, nullptr);
  const auto frame = reference(clip, "");
  const auto turned = reference(clip, ",hflip,vflip");
  const auto luma = lumaReference(clip);
  ASSERT_FALSE(frame.empty());
  ASSERT_FALSE(turned.empty());
  ASSERT_FALSE(luma.empty());
  double best = 0;
  ASSERT_TRUE(shows([&](const QImage& img) { return (best = shelltest::psnr(img, frame)) >= 35.0; }))
      << "the bars at first: " << best << " dB";
  d.show();
  pump(20);

  choose(d, "Luma Only");
  double share = 0;
  int worst = 0;
  EXPECT_TRUE(shows([&](const QImage& img) { return (share = greyWithin2(img, luma, &worst)) >= 0.99; }))
      << "Luma Only: " << share * 100 << " % of the pixels grey within 2 of ffmpeg's luma (worst " << worst << ")";
  if (HasFailure()) keep("luma-only.png");

  choose(d, "Flip Flop");
  ASSERT_TRUE(d.flip()->isEnabled());
  QTest::mouseClick(d.flip(), Qt::LeftButton, {}, QPoint(6, 12));
  QTest::mouseClick(d.flop(), Qt::LeftButton, {}, QPoint(6, 12));
  ASSERT_TRUE(d.flip()->isChecked() && d.flop()->isChecked());
  EXPECT_TRUE(shows([&](const QImage& img) { return (best = shelltest::psnr(img, turned)) >= 35.0; }))
      << "Flip Flop: " << best << " dB against ffmpeg's hflip,vflip";
  if (HasFailure()) keep("flip-flop.png");

  choose(d, "Off");
  EXPECT_TRUE(shows([&](const QImage& img) { return (best = shelltest::psnr(img, frame)) >= 35.0; }))
      << "Off: " << best << " dB against ffmpeg's frame";
  if (HasFailure()) keep("off.png");
  d.hide();
}

} // namespace
