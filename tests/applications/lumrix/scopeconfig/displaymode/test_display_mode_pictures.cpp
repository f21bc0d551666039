// The monitor modes chosen in the window's "Display Mode" dialog, seen in
// the window's own picture: the real engine and the OpenGL renderer on a
// private X server, each mode's picture against ffmpeg's.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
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
#include "kv_app_base/least/qshaderrange.h"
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

// Where the surface places a picture: ffmpeg's filters that scale and pad
// it into the surface's 1280 x 720 (none for a 1280 x 720 picture).
struct Placement {
  const char* matrix;
  std::string place;
  int left, right; // the picture's columns, right one past
};
const Placement kHd{"bt709", "", 0, 1280};
// 720 x 576 pillarboxed: 900 x 720 in the middle.
const Placement kSd{"bt601", ",scale=900:720:flags=bilinear,pad=1280:720:190:0", 190, 1090};

// ffmpeg's frame 0 as the surface shows it, with `tail` filters after it
// (on the BGRA picture).
std::vector<uint8_t> reference(const std::string& path, const Placement& at, const std::string& tail)
{
  const std::string cmd = "ffmpeg -v error -i '" + path +
                          "' -vf \"select=eq(n\\,0),scale=flags=bilinear+accurate_rnd,format=yuv422p,"
                          "scale=in_color_matrix=" + std::string(at.matrix) +
                          ":in_range=tv:out_range=pc:in_h_chr_pos=0:flags=bilinear+"
                          "accurate_rnd+bitexact+full_chroma_int,format=bgra" +
                          at.place + tail + "\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string out = lumrixtest::runBytes(cmd);
  if (out.size() != (size_t)kW * kH * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// ffmpeg's luma of frame 0, full range, one byte a pixel.
std::vector<uint8_t> lumaReference(const std::string& path, const Placement& at)
{
  const std::string out = lumrixtest::runBytes("ffmpeg -v error -i '" + path +
                                               "' -vf \"select=eq(n\\,0),scale=in_range=tv:out_range=pc:flags="
                                               "accurate_rnd+bitexact,format=gray" + at.place +
                                               "\" -frames:v 1 -f rawvideo -pix_fmt gray -");
  if (out.size() != (size_t)kW * kH) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Pixels compared: all, or for a scaled picture those inside it whose
// reference is flat 3 pixels around (the scalers' filters differ at edges;
// ffmpeg pads grey pictures with video black).
std::vector<bool> compared(const std::vector<uint8_t>& ref, int bytes, const Placement& p)
{
  const bool flatOnly = !p.place.empty();
  std::vector<bool> use((size_t)kW * kH, !flatOnly);
  if (!flatOnly || ref.size() != (size_t)kW * kH * bytes) return use;
  auto at = [&](int x, int y, int k) { return (int)ref[((size_t)y * kW + x) * bytes + k]; };
  for (int y = 3; y < kH - 3; ++y)
    for (int x = p.left + 3; x < p.right - 3; ++x) {
      bool flat = true;
      for (int dy = -3; dy <= 3 && flat; dy += 3)
        for (int dx = -3; dx <= 3 && flat; dx += 3)
          for (int k = 0; k < std::min(bytes, 3) && flat; ++k) flat = std::abs(at(x + dx, y + dy, k) - at(x, y, k)) <= 1;
      use[(size_t)y * kW + x] = flat;
    }
  return use;
}

// ffmpeg's chroma magnitude of frame 0: 2 |(Cb, Cr)| from the picture's own
// video-range planes, 0 where there are none.
std::vector<double> chromaReference(const std::string& path, const Placement& at)
{
  const std::string out = lumrixtest::runBytes("ffmpeg -v error -i '" + path +
                                               "' -vf \"select=eq(n\\,0),format=yuv444p,scale=flags=bilinear" +
                                               at.place + "\" -frames:v 1 -f rawvideo -pix_fmt yuv444p -");
  const size_t n = (size_t)kW * kH;
  if (out.size() != n * 3) return {};
  std::vector<double> c(n);
  for (size_t i = 0; i < n; ++i) {
    const double cb = ((uint8_t)out[n + i] - 128) / 224.0, cr = ((uint8_t)out[2 * n + i] - 128) / 224.0;
    c[i] = 2.0 * std::sqrt(cb * cb + cr * cr);
  }
  return c;
}

// Share of the compared pixels whose three channels all lie within 2 of
// the luma.
double greyWithin2(const QImage& shown, const std::vector<uint8_t>& luma, const std::vector<bool>& use, int* worst)
{
  const QImage img = shown.convertToFormat(QImage::Format_RGB32);
  if (img.size() != QSize(kW, kH) || luma.size() != (size_t)kW * kH) return 0;
  size_t good = 0, n = 0;
  *worst = 0;
  for (int y = 0; y < kH; ++y) {
    const QRgb* row = (const QRgb*)img.constScanLine(y);
    for (int x = 0; x < kW; ++x) {
      if (!use[(size_t)y * kW + x]) continue;
      const int l = luma[(size_t)y * kW + x];
      const int d = std::max({std::abs(qRed(row[x]) - l), std::abs(qGreen(row[x]) - l), std::abs(qBlue(row[x]) - l)});
      *worst = std::max(*worst, d);
      ++n;
      if (d <= 2) ++good;
    }
  }
  return n ? double(good) / double(n) : 0;
}

// PSNR over the compared pixels' colour channels; 99 when equal.
double psnr(const QImage& shown, const std::vector<uint8_t>& ref, const std::vector<bool>& use)
{
  const QImage img = shown.convertToFormat(QImage::Format_RGB32);
  if (img.size() != QSize(kW, kH) || ref.size() != (size_t)kW * kH * 4) return 0;
  double se = 0;
  size_t n = 0;
  for (int y = 0; y < kH; ++y) {
    const uint8_t* row = img.constScanLine(y);
    const uint8_t* r = ref.data() + (size_t)y * kW * 4;
    for (int x = 0; x < kW; ++x) {
      if (!use[(size_t)y * kW + x]) continue;
      ++n;
      for (int k = 0; k < 3; ++k) {
        const double d = (double)row[x * 4 + k] - r[x * 4 + k];
        se += d * d;
      }
    }
  }
  if (!n) return 0;
  const double mse = se / (double(n) * 3);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A mode's expected pixel from ffmpeg's shown pixel (BGRA), luma and
// chroma magnitude (twice the Cb, Cr vector's length, 0..1.4) at (x, y);
// none where they are too near a level the mode switches at.
using Expect = std::function<std::optional<QRgb>(int x, int y, const uint8_t* bgra, int luma, double chroma)>;

bool near(int luma, double level) { return std::abs(luma / 255.0 - level) < 3.0 / 255; }
QRgb asShown(const uint8_t* p) { return qRgb(p[2], p[1], p[0]); }
QRgb grey(int v) { return qRgb(v, v, v); }

struct ModeRow {
  const char* entry;
  Expect expect;
};

const ModeRow kModeRows[] = {
    {"Red Only", [](int, int, const uint8_t* p, int, double) -> std::optional<QRgb> { return grey(p[2]); }},
    {"Green Only", [](int, int, const uint8_t* p, int, double) -> std::optional<QRgb> { return grey(p[1]); }},
    {"Blue Only", [](int, int, const uint8_t* p, int, double) -> std::optional<QRgb> { return grey(p[0]); }},
    // Pixels at or over 10.7 % luma striped black, 4 pixels on and 4 off
    // along the diagonals (counted from the bottom left).
    {"Zebra Luma",
     [](int x, int y, const uint8_t* p, int l, double) -> std::optional<QRgb> {
       if (near(l, 0.107)) return std::nullopt;
       const bool stripe = (x + (kH - 1 - y) + 1) % 8 < 4;
       return l / 255.0 >= 0.107 && stripe ? qRgb(0, 0, 0) : asShown(p);
     }},
    // Chroma at or over 9.7 % striped as the luma zebra.
    {"Zebra Chroma",
     [](int x, int y, const uint8_t* p, int, double c) -> std::optional<QRgb> {
       if (std::abs(c - 0.097) < 0.02) return std::nullopt;
       const bool stripe = (x + (kH - 1 - y) + 1) % 8 < 4;
       return c >= 0.097 && stripe ? qRgb(0, 0, 0) : asShown(p);
     }},
    // Over 82 % the clip colour (0, 255, 128), under 6.2 % its inverse.
    {"Clipping",
     [](int, int, const uint8_t* p, int l, double) -> std::optional<QRgb> {
       if (near(l, 0.82) || near(l, 0.062)) return std::nullopt;
       if (l / 255.0 > 0.82) return qRgb(0, 255, 128);
       if (l / 255.0 < 0.062) return qRgb(255, 0, 127);
       return asShown(p);
     }},
    // Luma bands in their colours, grey luma between them.
    {"False Colour",
     [](int, int, const uint8_t*, int l, double) -> std::optional<QRgb> {
       for (double level : {0.02, 0.1, 0.2, 0.99, 0.93, 0.8, 0.42, 0.52, 0.6, 0.7})
         if (near(l, level)) return std::nullopt;
       const double y = l / 255.0;
       if (y < 0.02) return qRgb(128, 0, 128);
       if (y < 0.1) return qRgb(0, 0, 255);
       if (y < 0.2) return qRgb(0, 128, 255);
       if (y > 0.99) return qRgb(255, 0, 0);
       if (y > 0.93) return qRgb(255, 128, 0);
       if (y > 0.8) return qRgb(255, 255, 0);
       if (y > 0.42 && y < 0.52) return qRgb(0, 255, 0);
       if (y > 0.6 && y < 0.7) return qRgb(255, 153, 179);
       return grey(l);
     }},
};

// Share of the pixels expected that are shown within 3 on every channel.
double matching(const QImage& shown, const std::vector<uint8_t>& frame, const std::vector<uint8_t>& luma,
                const std::vector<double>& chroma, const Expect& expect, int* worst, size_t* count)
{
  const QImage img = shown.convertToFormat(QImage::Format_RGB32);
  if (img.size() != QSize(kW, kH)) return 0;
  size_t good = 0, n = 0;
  *worst = 0;
  for (int y = 0; y < kH; ++y) {
    const QRgb* row = (const QRgb*)img.constScanLine(y);
    for (int x = 0; x < kW; ++x) {
      const size_t i = (size_t)y * kW + x;
      const std::optional<QRgb> want = expect(x, y, frame.data() + i * 4, luma[i], chroma[i]);
      if (!want) continue;
      const int d = std::max({std::abs(qRed(row[x]) - qRed(*want)), std::abs(qGreen(row[x]) - qGreen(*want)),
                              std::abs(qBlue(row[x]) - qBlue(*want))});
      *worst = std::max(*worst, d);
      ++n;
      if (d <= 3) ++good;
    }
  }
  *count = n;
  return n ? double(good) / double(n) : 0;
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
  }
  // A ten-frame MXF clip of ffmpeg's lavfi `source` (size and rate given).
  void make(const std::string& source)
  {
    clip = scratch.dir() + "/bars.mxf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i \"" + source + "\" -frames:v 10 "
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
  // For a look by eye, when asked.
  void shot(const std::string& name)
  {
    if (const char* out = getenv("LUMRIX_TEST_SHOTS")) last.save(QString::fromLocal8Bit(out) + "/" + name.c_str() + ".png");
  }
  // Luma Only, Flip Flop with both boxes, and Off, chosen in the dialog
  // while the engine is paused on frame 0 (no new picture comes).
  void lumaFlipFlopOff(const Placement& at)
  {
    QShaderConfig& d = opened();
    ASSERT_NE(g_previewEngine, nullptr);
    const auto frame = reference(clip, at, "");
    const auto turned = reference(clip, at, ",hflip,vflip");
    const auto luma = lumaReference(clip, at);
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(turned.empty());
    ASSERT_FALSE(luma.empty());
    const auto useFrame = compared(frame, 4, at), useTurned = compared(turned, 4, at),
               useLuma = compared(luma, 1, at);
    double best = 0;
    ASSERT_TRUE(shows([&](const QImage& img) { return (best = psnr(img, frame, useFrame)) >= 35.0; }))
        << "the bars at first: " << best << " dB";
    d.show();
    pump(20);

    choose(d, "Luma Only");
    double share = 0;
    int worst = 0;
    EXPECT_TRUE(shows([&](const QImage& img) { return (share = greyWithin2(img, luma, useLuma, &worst)) >= 0.99; }))
        << "Luma Only: " << share * 100 << " % of the pixels grey within 2 of ffmpeg's luma (worst " << worst
        << ")";
    shot(std::string(at.matrix) + "-luma-only");
    if (HasFailure()) keep("luma-only.png");

    choose(d, "Flip Flop");
    ASSERT_TRUE(d.flip()->isEnabled());
    QTest::mouseClick(d.flip(), Qt::LeftButton, {}, QPoint(6, 12));
    QTest::mouseClick(d.flop(), Qt::LeftButton, {}, QPoint(6, 12));
    ASSERT_TRUE(d.flip()->isChecked() && d.flop()->isChecked());
    EXPECT_TRUE(shows([&](const QImage& img) { return (best = psnr(img, turned, useTurned)) >= 35.0; }))
        << "Flip Flop: " << best << " dB against ffmpeg's hflip,vflip";
    shot(std::string(at.matrix) + "-flip-flop");
    if (HasFailure()) keep("flip-flop.png");

    choose(d, "Off");
    EXPECT_TRUE(shows([&](const QImage& img) { return (best = psnr(img, frame, useFrame)) >= 35.0; }))
        << "Off: " << best << " dB against ffmpeg's frame";
    if (HasFailure()) keep("off.png");
    d.hide();
  }

  GLVideo* surface = nullptr;
  QImage last;
};

TEST_F(DisplayModePictures, HdLumaOnlyFlipFlopAndOffChangeTheShownPicture)
{
  make("smptehdbars=size=1280x720:rate=25");
  lumaFlipFlopOff(kHd);
}

TEST_F(DisplayModePictures, SdLumaOnlyFlipFlopAndOffChangeTheShownPicture)
{
  make("smptebars=size=720x576:rate=25");
  lumaFlipFlopOff(kSd);
}

// Each mode the dialog offers with a picture ffmpeg can give, at the
// dialog's own levels.
class DisplayModeRows : public DisplayModePictures, public ::testing::WithParamInterface<bool> {};

TEST_P(DisplayModeRows, ModesShowTheirPixelsAtTheDialogsLevels)
{
  const bool sd = GetParam();
  const Placement& at = sd ? kSd : kHd;
  make(sd ? "smptebars=size=720x576:rate=25" : "smptehdbars=size=1280x720:rate=25");
  QShaderConfig& d = opened();
  ASSERT_NE(g_previewEngine, nullptr);
  const auto frame = reference(clip, at, "");
  const auto luma = lumaReference(clip, at);
  const auto chroma = chromaReference(clip, at);
  ASSERT_FALSE(frame.empty());
  ASSERT_FALSE(luma.empty());
  ASSERT_FALSE(chroma.empty());
  const auto use = compared(frame, 4, at), useLuma = compared(luma, 1, at);
  double best = 0;
  ASSERT_TRUE(shows([&](const QImage& img) { return (best = psnr(img, frame, use)) >= 35.0; }))
      << "the bars at first: " << best << " dB";
  d.show();
  pump(20);
  for (const ModeRow& row : kModeRows) {
    SCOPED_TRACE(row.entry);
    choose(d, row.entry);
    // Only where both references are flat on a scaled picture.
    const Expect where = [&](int x, int y, const uint8_t* p, int l, double c) -> std::optional<QRgb> {
      const size_t i = (size_t)y * kW + x;
      if (!use[i] || !useLuma[i]) return std::nullopt;
      return row.expect(x, y, p, l, c);
    };
    double share = 0;
    int worst = 0;
    size_t n = 0;
    EXPECT_TRUE(shows([&](const QImage& img) { return (share = matching(img, frame, luma, chroma, where, &worst, &n)) >= 0.99; }))
        << share * 100 << " % of " << n << " pixels as expected (worst " << worst << ")";
    if (HasFailure()) keep((std::string(row.entry) + ".png").c_str());
    EXPECT_GT(n, size_t(kW * kH / 3));
  }
  d.hide();
}

INSTANTIATE_TEST_SUITE_P(Bars, DisplayModeRows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "Sd" : "Hd"); });

// Focus Assist marks in the dialog's colour (blue at first) where the
// Sobel gradient of the luma passes 0.35, over the 1280 x 720 bars shown
// one to one; pixels near that level are not judged.
TEST_F(DisplayModePictures, FocusAssistMarksTheBarsEdges)
{
  make("smptehdbars=size=1280x720:rate=25");
  QShaderConfig& d = opened();
  ASSERT_NE(g_previewEngine, nullptr);
  const auto frame = reference(clip, kHd, "");
  const auto luma = lumaReference(clip, kHd);
  const auto chroma = chromaReference(clip, kHd);
  ASSERT_FALSE(frame.empty() || luma.empty() || chroma.empty());
  const auto all = compared(frame, 4, kHd);
  double best = 0;
  ASSERT_TRUE(shows([&](const QImage& img) { return (best = psnr(img, frame, all)) >= 35.0; }))
      << "the bars at first: " << best << " dB";
  d.show();
  pump(20);
  choose(d, "Focus Assist");
  auto L = [&](int x, int y) {
    return luma[(size_t)std::clamp(y, 0, kH - 1) * kW + std::clamp(x, 0, kW - 1)] / 255.0;
  };
  size_t marked = 0;
  const Expect expect = [&](int x, int y, const uint8_t* p, int, double) -> std::optional<QRgb> {
    const double gx = L(x + 1, y - 1) + 2 * L(x + 1, y) + L(x + 1, y + 1) - L(x - 1, y - 1) - 2 * L(x - 1, y) - L(x - 1, y + 1);
    const double gy = L(x - 1, y + 1) + 2 * L(x, y + 1) + L(x + 1, y + 1) - L(x - 1, y - 1) - 2 * L(x, y - 1) - L(x + 1, y - 1);
    const double g = std::sqrt(gx * gx + gy * gy);
    if (std::abs(g - 0.35) < 0.1) return std::nullopt;
    if (g > 0.35) {
      ++marked;
      return qRgb(0, 0, 255);
    }
    return asShown(p);
  };
  double share = 0;
  int worst = 0;
  size_t n = 0;
  EXPECT_TRUE(shows([&](const QImage& img) {
    marked = 0;
    return (share = matching(img, frame, luma, chroma, expect, &worst, &n)) >= 0.99;
  })) << share * 100 << " % of " << n << " pixels as expected (worst " << worst << ")";
  EXPECT_GT(marked, size_t(1000)) << "edge pixels judged";
  shot("focus-assist");
  if (HasFailure()) keep("focus-assist.png");
  d.hide();
}

// An SD picture's chroma is measured on its own matrix's scale: a flat red
// cast of 2 |(Cb, Cr)| = 0.60 is striped at a level of 57 %.
TEST_F(DisplayModePictures, SdChromaZebraMeasuresOnTheSdScale)
{
  make("color=c=black:s=720x576:r=25,format=yuv444p,geq=lum=104:cb=128:cr=195");
  QShaderConfig& d = opened();
  ASSERT_NE(g_previewEngine, nullptr);
  const auto frame = reference(clip, kSd, "");
  const auto luma = lumaReference(clip, kSd);
  const auto chroma = chromaReference(clip, kSd);
  ASSERT_FALSE(frame.empty() || luma.empty() || chroma.empty());
  const auto use = compared(frame, 4, kSd);
  double best = 0;
  ASSERT_TRUE(shows([&](const QImage& img) { return (best = psnr(img, frame, use)) >= 35.0; }))
      << "the picture at first: " << best << " dB";
  d.show();
  pump(20);
  d.range(QShaderConfig::Chroma)->setIntValue(570); // tenths of a percent
  choose(d, "Zebra Chroma");
  ASSERT_EQ(d.lastSent().start, 570);
  const Expect striped = [&](int x, int y, const uint8_t* p, int, double c) -> std::optional<QRgb> {
    if (!use[(size_t)y * kW + x] || std::abs(c - 0.57) < 0.02) return std::nullopt;
    const bool stripe = (x + (kH - 1 - y) + 1) % 8 < 4;
    return c >= 0.57 && stripe ? qRgb(0, 0, 0) : asShown(p);
  };
  double share = 0;
  int worst = 0;
  size_t n = 0;
  EXPECT_TRUE(shows([&](const QImage& img) { return (share = matching(img, frame, luma, chroma, striped, &worst, &n)) >= 0.99; }))
      << share * 100 << " % of " << n << " pixels as expected (worst " << worst << ")";
  EXPECT_GT(n, size_t(kW * kH / 2));
  if (HasFailure()) keep("sd-chroma-zebra.png");
  d.hide();
}

} // namespace
