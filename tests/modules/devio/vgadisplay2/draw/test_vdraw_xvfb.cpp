// Renderers on a real display (a private Xvfb with Mesa): pictures drawn by
// the OpenGL and raster renderers are read back from the window and compared
// with ffmpeg's conversion of the same source; the frame exchange protocol;
// the shader program table.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>
#include <memory>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QWindow>

#include "drawtest.h"
#include "kvcfg.h"
#include "vclock.h"
#include "vdraw.h"
#include "vdrawconv.h"
#include "vdrawopengl.h"
#include "vgashaders.h"
#include "vgawindow.h"
#include "xvfb.h"

using namespace drawtest;

namespace {


// One X server and one window for the process: Qt binds to the first display.
struct Display {
  lumrixtest::Xvfb xvfb;
  bool ok = false;
  std::unique_ptr<CVGAVideoWindow> window;
  Display()
  {
    if (!xvfb.ok()) return;
    xvfb.use();
    if (VgaEnsureGui() != 0) return;
    window.reset(new CVGAVideoWindow);
    VgaDisplay().sizeMode = VGA_SIZE_NORMAL;
    XJQVIDEO v = Format(0, kW, kH, 32, kW * 4);
    if (window->CreateDisplayWindow(&v, nullptr, 1) != 0) return;
    ok = window->WaitExposed(5000);
  }
};

Display& TheDisplay()
{
  static Display* d = new Display; // kept to the end: Qt objects outlive the tests
  return *d;
}

#define NEED_DISPLAY()                                                                                     \
  Display& disp = TheDisplay();                                                                            \
  if (!disp.ok) GTEST_SKIP() << "no X server with OpenGL";

struct ReadbackCase {
  const char* name;
  bool tenBit;
};

class VDrawReadbackXvfb : public ::testing::TestWithParam<ReadbackCase> {};

// The OpenGL road: DrawFrame on the board side, the frame exchange on the
// surface side, read back from the drawn surface.
TEST_P(VDrawReadbackXvfb, OpenGLMatchesFfmpeg)
{
  NEED_DISPLAY();
  const ReadbackCase& c = GetParam();
  Fixture fx = MakeFixture(c.tenBit);
  ASSERT_FALSE(fx.source.empty()) << "ffmpeg made no source";
  ASSERT_EQ(fx.reference.size(), (size_t)kW * kH * 4);
  Host host;
  host.window = disp.window.get();
  host.modeFlags = c.tenBit ? VDRAW_MODE_10BIT : 0;
  host.source = c.tenBit ? Format(Fcc("012v"), kW, kH, 20, 5120) : Format(Fcc("UYVY"), kW, kH, 16, kW * 2);
  host.haveSource = true;
  CVDraw* r = nullptr;
  XJQVIDEO format = host.source;
  VDrawPickSettings settings;
  const uint32_t answer = VDrawFind(&r, &host, 0x700, 0, &format, settings, false);
  ASSERT_NE(answer, VDRAW_PICK_FAILED);
  ASSERT_NE(dynamic_cast<CVDrawOpenGL*>(r), nullptr) << "OpenGL renderer expected";
  XJQVIDEO shown{};
  ASSERT_EQ(VDrawApplyFormat(&r, &host, 0x700, answer, &format, &shown), 0);
  EXPECT_EQ(shown.bmi.compression, c.tenBit ? Fcc("012v") : Fcc("yuv2"));

  DFRAME f = MakeFrame(fx.source, 42);
  DFRAME* fp = &f;
  std::vector<uint8_t> got;
  int32_t w = 0, h = 0;
  // First upload defines the texture from the fallback picture.
  ASSERT_EQ(r->DrawFrame(&fp, 0), 0);
  EXPECT_EQ(r->IsNewFrameReady(), 1);
  ASSERT_EQ(disp.window->ExchangeFrame(r, &got, &w, &h), 1);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  const double psnr = PsnrBGRA(got.data(), fx.reference.data(), (size_t)kW * kH);
  printf("OpenGL %s PSNR %.2f dB\n", c.name, psnr);
  EXPECT_GE(psnr, 40.0);
  // Then through the pixel-unpack buffers, with sub-image updates.
  for (int i = 0; i < 2; ++i) {
    f.frameNumber = 43 + i;
    ASSERT_EQ(r->DrawFrame(&fp, 0), 0);
    got.assign(got.size(), 0);
    ASSERT_EQ(disp.window->ExchangeFrame(r, &got, &w, &h), 1);
    EXPECT_GE(PsnrBGRA(got.data(), fx.reference.data(), (size_t)kW * kH), 40.0) << "upload " << i;
    EXPECT_EQ(host.shown.frameNumber, 43 + i);
  }
  // Nothing new: nothing uploaded.
  EXPECT_EQ(r->IsNewFrameReady(), 0);
  EXPECT_EQ(disp.window->ExchangeFrame(r, nullptr, nullptr, nullptr), 0);
  // The conversion alone, without any display, gives the same pixels.
  std::vector<uint8_t> cpu((size_t)kW * kH * 4);
  const uint32_t srcRow = c.tenBit ? 5120u : (uint32_t)kW * 2u;
  ASSERT_EQ(VDrawConvert422(c.tenBit ? Fcc("012v") : Fcc("UYVY"), fx.source.data(), srcRow,
                            (uint32_t)fx.source.size(), kW, kH, cpu.data(), kW * 4, (uint32_t)cpu.size(),
                            VDRAW_MATRIX_709),
            0);
  EXPECT_GE(PsnrBGRA(cpu.data(), got.data(), (size_t)kW * kH), 50.0);
  // The renderer makes the GL current itself; deleting it while holding the
  // surface would take the window's locks in the order opposite to painting.
  delete r;
}

// PQ and HLG sources are shown tone-mapped onto SDR, every other source as
// it is: each transfer's picture against its curve applied to the SDR
// picture of the same frame.
TEST(VDrawToneMapXvfb, PqAndHlgPicturesFollowTheirCurves)
{
  NEED_DISPLAY();
  Fixture fx = MakeFixture(false);
  ASSERT_FALSE(fx.source.empty()) << "ffmpeg made no source";
  const auto pq = [](double e) {
    const double p = pow(e, 1.0 / 78.84375);
    const double l = pow(std::max(p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p), 1.0 / 0.1593017578125);
    const double n = l * 100.0;
    return pow(n / (1.0 + n * 0.1), 1.0 / 2.4);
  };
  const auto hlg = [](double e) {
    const double l = e < 0.5 ? e * e / 3.0 : (exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
    return pow(std::min(std::max(l * 2.0, 0.0), 1.0), 1.0 / 2.4);
  };
  const struct {
    uint32_t transfer;
    double (*curve)(double);
  } cases[] = {{0, nullptr}, {1, +pq}, {0x4000, +hlg}, {0x10, nullptr}};
  std::vector<uint8_t> sdr;
  for (const auto& c : cases) {
    Host host;
    host.window = disp.window.get();
    host.transfer = c.transfer;
    host.source = Format(Fcc("UYVY"), kW, kH, 16, kW * 2);
    host.haveSource = true;
    CVDraw* r = nullptr;
    XJQVIDEO format = host.source;
    VDrawPickSettings settings;
    const uint32_t answer = VDrawFind(&r, &host, 0x700, 0, &format, settings, false);
    ASSERT_NE(answer, VDRAW_PICK_FAILED);
    XJQVIDEO shown{};
    ASSERT_EQ(VDrawApplyFormat(&r, &host, 0x700, answer, &format, &shown), 0);
    DFRAME f = MakeFrame(fx.source, 1);
    DFRAME* fp = &f;
    std::vector<uint8_t> got;
    int32_t w = 0, h = 0;
    // Twice: the first picture defines the texture, the second is uploaded
    // through the pixel buffers, where the program is applied again.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(r->DrawFrame(&fp, 0), 0);
      ASSERT_EQ(disp.window->ExchangeFrame(r, &got, &w, &h), 1) << c.transfer;
    }
    delete r;
    ASSERT_EQ(got.size(), (size_t)kW * kH * 4);
    if (c.transfer == 0) {
      EXPECT_GE(PsnrBGRA(got.data(), fx.reference.data(), (size_t)kW * kH), 40.0);
      sdr = got;
      continue;
    }
    size_t off = 0, far = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i % 4 == 3) continue;
      // The framebuffer holds 0..1: what the curve lifts above white is white.
      const double want = c.curve ? 255.0 * std::min(c.curve(sdr[i] / 255.0), 1.0) : sdr[i];
      const double d = fabs(got[i] - want);
      off += d > 1.5;
      far += d > 4.0;
    }
    EXPECT_LE(off, got.size() / 200) << "transfer 0x" << std::hex << c.transfer;
    EXPECT_EQ(far, 0u) << "transfer 0x" << std::hex << c.transfer;
  }
}

// The raster road: converted into the renderer's picture, painted into the
// window with Qt raster painting, read from the screen.
TEST_P(VDrawReadbackXvfb, RasterMatchesFfmpeg)
{
  NEED_DISPLAY();
  const ReadbackCase& c = GetParam();
  Fixture fx = MakeFixture(c.tenBit);
  ASSERT_FALSE(fx.source.empty());
  Host host;
  host.window = disp.window.get();
  host.source = c.tenBit ? Format(Fcc("012v"), kW, kH, 20, 5120) : Format(Fcc("UYVY"), kW, kH, 16, kW * 2);
  host.haveSource = true;
  CVDraw* r = nullptr;
  XJQVIDEO format = host.source;
  const uint32_t answer = VDrawFind(&r, &host, 0, 0, &format, VDrawPickSettings(), false);
  ASSERT_EQ(answer, VDRAW_DR_GDI);
  std::unique_ptr<CVDraw> own(r);
  ASSERT_EQ(VDrawApplyFormat(&r, &host, 0, answer, &format, nullptr), 0);
  std::vector<uint8_t> got;
  int32_t w = 0, h = 0;
  uint32_t target = 0;
  // Black first, so that no earlier picture in the window can pass for ours.
  ASSERT_EQ(r->DrawFrame(nullptr, VDRAW_DRAW_BLACK), 0);
  ASSERT_EQ(r->Present(0, &target, nullptr), 0);
  CVGAVideoWindow::PumpEvents(50);
  ASSERT_EQ(disp.window->GrabWindow(&got, &w, &h), 0);
  ASSERT_EQ(got.size(), (size_t)kW * kH * 4);
  EXPECT_EQ(got[(kH / 2 * kW + kW / 2) * 4 + 1], 0);
  DFRAME f = MakeFrame(fx.source);
  DFRAME* fp = &f;
  ASSERT_EQ(r->DrawFrame(&fp, 0), 0);
  ASSERT_EQ(r->Present(0, &target, nullptr), 0);
  CVGAVideoWindow::PumpEvents(50);
  ASSERT_EQ(disp.window->GrabWindow(&got, &w, &h), 0);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  const double psnr = PsnrBGRA(got.data(), fx.reference.data(), (size_t)kW * kH);
  printf("raster %s PSNR %.2f dB\n", c.name, psnr);
  EXPECT_GE(psnr, 40.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, VDrawReadbackXvfb,
                         ::testing::Values(ReadbackCase{"UYVY", false}, ReadbackCase{"v210", true}),
                         [](const ::testing::TestParamInfo<ReadbackCase>& i) { return std::string(i.param.name); });

// The board's road: a display thread draws and presents frames; the window,
// standing in for the application's surface, shows each on the GUI thread.
TEST(VDrawDisplayThreadXvfb, FramesReachTheWindowInOrder)
{
  NEED_DISPLAY();
  constexpr int32_t w = 320, h = 180;
  Host host;
  host.window = disp.window.get();
  host.source = Format(0, w, h, 32, w * 4, 25, 1);
  host.source.bmi.height = -h;
  host.haveSource = true;
  CVDraw* r = nullptr;
  XJQVIDEO format = host.source;
  ASSERT_NE(VDrawFind(&r, &host, 0x700, 0, &format, VDrawPickSettings(), false), VDRAW_PICK_FAILED);
  ASSERT_NE(dynamic_cast<CVDrawOpenGL*>(r), nullptr);
  constexpr int kFrames = 6;
  std::atomic<int> drawn{0};
  std::atomic<bool> stop{false};
  std::thread display([&] {
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int i = 0; i < kFrames; ++i) {
      // Frame i is a solid grey of level 40 * i (B, G, R, A).
      std::fill(px.begin(), px.end(), (uint8_t)(40 * i));
      DFRAME f = MakeFrame(px, i);
      DFRAME* fp = &f;
      while (!r->IsReadyForFrame()) {
        if (stop) return;
        vsyncSleepExact(1);
      }
      r->DrawFrame(&fp, 0);
      uint32_t target = 0;
      int32_t blit = 0;
      r->Present(0, &target, &blit);
      drawn = i + 1;
    }
  });
  std::vector<int32_t> seen;
  // Event processing returns as soon as none are pending, so the GUI side
  // is bounded by time, and the drawing thread is told to give up with it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((drawn.load() < kFrames || r->IsNewFrameReady()) && std::chrono::steady_clock::now() < deadline) {
    CVGAVideoWindow::PumpEvents(5);
    if (seen.empty() || seen.back() != host.shown.frameNumber) seen.push_back(host.shown.frameNumber);
    vsyncSleepExact(1);
  }
  stop = true;
  display.join();
  EXPECT_EQ(drawn.load(), kFrames);
  CVGAVideoWindow::PumpEvents(20);
  if (seen.back() != host.shown.frameNumber) seen.push_back(host.shown.frameNumber);
  EXPECT_EQ(seen.back(), kFrames - 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  std::vector<uint8_t> got;
  int32_t gw = 0, gh = 0;
  ASSERT_EQ(disp.window->GrabWindow(&got, &gw, &gh), 0);
  ASSERT_GT(gw, w / 2);
  EXPECT_NEAR(got[((size_t)(gh / 2) * gw + gw / 2) * 4 + 1], 40 * (kFrames - 1), 2);
  delete r; // takes the surface itself, as above
}

// With "UseVGAShaders" on, the YCbCr program is built for tall pictures, but
// the texture holds RGB: the picture must keep its colours.
TEST(VDrawYCbCrOptionXvfb, RGBPictureKeepsItsColours)
{
  NEED_DISPLAY();
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(-1, "XJQ\\Advanced\\VGA", "UseVGAShaders", &on, 1), 0);
  Host host;
  host.window = disp.window.get();
  host.source = Format(Fcc("UYVY"), kW, kH, 16, kW * 2);
  host.haveSource = true;
  CVDraw* r = nullptr;
  XJQVIDEO format = host.source;
  ASSERT_NE(VDrawFind(&r, &host, 0x700, 0, &format, VDrawPickSettings(), false), VDRAW_PICK_FAILED);
  CVDrawOpenGL* gl = dynamic_cast<CVDrawOpenGL*>(r);
  ASSERT_NE(gl, nullptr);
  EXPECT_NE(gl->yCbCrProgram, 0u);
  // Orange in BT.709 legal range: Y 140, Cb 60, Cr 190.
  std::vector<uint8_t> px((size_t)kW * kH * 2);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 60;
    px[i + 1] = 140;
    px[i + 2] = 190;
    px[i + 3] = 140;
  }
  DFRAME f = MakeFrame(px);
  DFRAME* fp = &f;
  std::vector<uint8_t> got, cpu((size_t)kW * kH * 4);
  ASSERT_EQ(VDrawConvert422(Fcc("UYVY"), px.data(), kW * 2, (uint32_t)px.size(), kW, kH, cpu.data(), kW * 4,
                            (uint32_t)cpu.size(), VDRAW_MATRIX_709),
            0);
  for (int i = 0; i < 2; ++i) {
    r->DrawFrame(&fp, 0);
    ASSERT_EQ(disp.window->ExchangeFrame(r, &got, nullptr, nullptr), 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], cpu[c], 1) << "upload " << i << " channel " << c;
  }
  uint32_t off = 0;
  kvCFGValueDword(-1, "XJQ\\Advanced\\VGA", "UseVGAShaders", &off, 1);
  VgaSurfaceScope scope(disp.window.get());
  delete r;
  VDrawGL().useVGAShaders = 0;
}

TEST(VgaWindowXvfb, SizeModesFollowThePicture)
{
  NEED_DISPLAY();
  QWindow* w = disp.window->DisplayWindow();
  ASSERT_NE(w, nullptr);
  const struct {
    uint32_t mode;
    int width, height;
  } cases[] = {{VGA_SIZE_HALF, 960, 540}, {VGA_SIZE_QUARTER, 480, 270}, {VGA_SIZE_EIGHTH, 240, 135},
               {VGA_SIZE_NORMAL, 1920, 1080}};
  // The X server applies a geometry some time after the request: wait for
  // it (bounded) rather than for a fixed time.
  auto settle = [&](int width, int height) {
    for (int i = 0; i < 250 && (w->width() != width || w->height() != height); ++i) CVGAVideoWindow::PumpEvents(20);
  };
  for (auto c : cases) {
    disp.window->SetSizeMode(c.mode, nullptr);
    settle(c.width, c.height);
    EXPECT_EQ(w->width(), c.width) << c.mode;
    EXPECT_EQ(w->height(), c.height) << c.mode;
  }
  // Full screen covers the screen the point lies on.
  VgaPoint p{10, 10};
  disp.window->SetSizeMode(VGA_SIZE_FULLSCREEN, &p);
  settle(2048, 1280);
  EXPECT_EQ(w->width(), 2048);
  EXPECT_EQ(w->height(), 1280);
  // The menu's "1/2 size" does the same as the half size mode.
  EXPECT_EQ(disp.window->HandleMenuCommand(40002), 0);
  settle(960, 540);
  EXPECT_EQ(w->width(), 960);
  EXPECT_EQ(VgaDisplay().sizeMode.load(), (uint32_t)VGA_SIZE_HALF);
  disp.window->SetSizeMode(VGA_SIZE_NORMAL, nullptr);
  settle(1920, 1080);
  EXPECT_EQ(w->width(), 1920);
}

class VDrawExchangeXvfb : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (!TheDisplay().ok) GTEST_SKIP() << "no X server with OpenGL";
    host.window = TheDisplay().window.get();
    host.source = Format(0, 64, 32, 32, 256);
    host.haveSource = true;
    gl.reset(new VgaSurfaceScope(host.window));
    r.reset(new CVDrawOpenGL(&host));
    XJQVIDEO v = host.source;
    ASSERT_EQ(r->Open(0, &v), 0);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
  }
  void TearDown() override
  {
    if (!gl) return;
    r.reset();
    glDeleteTextures(1, &texture);
    gl.reset();
  }
  Host host;
  std::unique_ptr<VgaSurfaceScope> gl;
  std::unique_ptr<CVDrawOpenGL> r;
  GLuint texture = 0;
};

TEST_F(VDrawExchangeXvfb, OneFrameUploadsOnce)
{
  std::vector<uint8_t> px(64 * 32 * 4, 0x80);
  DFRAME f = MakeFrame(px, 7);
  DFRAME* fp = &f;
  EXPECT_TRUE(r->IsReadyForFrame());
  r->DrawFrame(&fp, 0);
  EXPECT_FALSE(r->IsReadyForFrame());
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 1);
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 0);
  EXPECT_EQ(host.shown.frameNumber, 7);
}

TEST_F(VDrawExchangeXvfb, NullFramesAndBlack)
{
  EXPECT_EQ(r->DrawFrame(nullptr, 0), 0);
  EXPECT_EQ(r->IsNewFrameReady(), 0);
  EXPECT_EQ(r->DrawFrame(nullptr, VDRAW_DRAW_BLACK), 0);
  EXPECT_EQ(r->IsNewFrameReady(), 1);
  int32_t w = 0, h = 0;
  EXPECT_EQ(r->LoadBuffers(texture, 1, &w, &h), 1);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
}

TEST_F(VDrawExchangeXvfb, FullPairDropsFrame)
{
  std::vector<uint8_t> px(64 * 32 * 4, 0x10);
  DFRAME f = MakeFrame(px);
  DFRAME* fp = &f;
  // Make the pair, then fill the mapped buffer: the next frame finds it
  // still ready after its wait budget and is skipped.
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 0);
  r->DrawFrame(&fp, 0);
  const uint32_t idx = r->currentIndex.load();
  r->video.rate = 1000; // a one-millisecond frame: no wait at all
  EXPECT_EQ(r->DrawFrame(&fp, 0), 0);
  EXPECT_EQ(r->currentIndex.load(), idx);
  EXPECT_TRUE(r->ready[idx].load());
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 1);
}

TEST_F(VDrawExchangeXvfb, ModeSelectsProgram)
{
  const struct {
    uint32_t mode;
    int32_t slot;
  } cases[] = {{0, VGA_SH_COLOR}, {33, VGA_SH_COLOR}, {1, VGA_SH_LUMAONLY}, {7, VGA_SH_CLIPPING},
               {24, VGA_SH_FALSECLR}, {19, VGA_SH_LUMAKEY}, {18, VGA_SH_OPACITY}, {40, VGA_SH_NEUTRAL}};
  ASSERT_NE(VgaShaderProgram(VGA_SH_LUMAZBRA), 0u) << "programs built at start-up";
  for (auto c : cases) {
    r->monitorMode = c.mode;
    EXPECT_EQ(r->SetShader((int32_t)c.mode), 0u) << c.mode;
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ((uint32_t)current, VgaShaderProgram(c.slot)) << c.mode;
    EXPECT_EQ(r->lastSelector, (int32_t)c.mode);
  }
  r->monitorMode = 5;
  r->SetShader((int32_t)VDRAW_SELECTOR_HALF_FLOAT);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ((uint32_t)current, VgaShaderProgram(VGA_SH_ACES));
  glUseProgram(0);
}

TEST_F(VDrawExchangeXvfb, ProgramTableBuildsAndEmpties)
{
  ASSERT_EQ(kvDevioCompileShaders(), 0);
  std::vector<uint32_t> first;
  for (int32_t s = 0; s < VGA_SH_COUNT; ++s) {
    const uint32_t p = VgaShaderProgram(s);
    first.push_back(p);
    if (s == VGA_SH_WEIGHTED || s == VGA_SH_WEIGHTED_RGB) {
      EXPECT_EQ(p, 0u);
      continue;
    }
    ASSERT_NE(p, 0u) << VgaShaderSourceOf(s).name;
    GLint linked = 0, attached = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    glGetProgramiv(p, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(linked, GL_TRUE) << VgaShaderSourceOf(s).name;
    EXPECT_EQ(attached, 2) << VgaShaderSourceOf(s).name << ": a stage did not compile";
  }
  // Tone-mapped builds come on first request, once; slots without them
  // (scopes, aces) answer their one program.
  const uint32_t pq = VgaShaderProgram(VGA_SH_COLOR, VGA_TRANSFER_PQ);
  const uint32_t hlg = VgaShaderProgram(VGA_SH_COLOR, VGA_TRANSFER_HLG);
  GLint linked = 0;
  glGetProgramiv(pq, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  EXPECT_NE(pq, first[VGA_SH_COLOR]);
  EXPECT_NE(hlg, pq);
  EXPECT_EQ(VgaShaderProgram(VGA_SH_COLOR, VGA_TRANSFER_PQ), pq);
  EXPECT_EQ(VgaShaderProgram(VGA_SH_ACES, VGA_TRANSFER_PQ), first[VGA_SH_ACES]);
  EXPECT_EQ(VgaShaderProgram(VGA_SH_DVECTSCP, VGA_TRANSFER_HLG), first[VGA_SH_DVECTSCP]);
  // A second build deletes the first set, variants too.
  ASSERT_EQ(kvDevioCompileShaders(), 0);
  EXPECT_EQ(glIsProgram(pq), GL_FALSE);
  EXPECT_EQ(glIsProgram(hlg), GL_FALSE);
  for (int32_t s = 0; s < VGA_SH_COUNT; ++s)
    if (first[s]) {
      EXPECT_EQ(glIsProgram(first[s]), GL_FALSE) << VgaShaderSourceOf(s).name;
    }
  std::vector<uint32_t> second;
  for (int32_t s = 0; s < VGA_SH_COUNT; ++s) second.push_back(VgaShaderProgram(s));
  DeleteShaderPrograms();
  for (int32_t s = 0; s < VGA_SH_COUNT; ++s) {
    EXPECT_EQ(VgaShaderProgram(s), 0u);
    if (second[s]) {
      EXPECT_EQ(glIsProgram(second[s]), GL_FALSE);
    }
  }
  kvDevioCompileShaders(); // leave a table for the next test
}

// A display open arms the table without compiling: a program is built
// when a picture first draws with it, not the thirty-odd up front.
TEST_F(VDrawExchangeXvfb, ProgramsAreBuiltWhenFirstAskedFor)
{
  const auto livePrograms = [] {
    int n = 0;
    for (GLuint name = 1; name < 4096; ++name) n += glIsProgram(name) == GL_TRUE;
    return n;
  };
  ASSERT_EQ(kvDevioCompileShaders(), 0);
  const int armed = livePrograms();
  const uint32_t color = VgaShaderProgram(VGA_SH_COLOR);
  ASSERT_NE(color, 0u);
  GLint linked = 0;
  glGetProgramiv(color, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  EXPECT_EQ(VgaShaderProgram(VGA_SH_COLOR), color) << "built once";
  EXPECT_EQ(livePrograms(), armed + 1) << "asking for one program built only that one";
  int named = 0;
  for (int32_t s = 0; s < VGA_SH_COUNT; ++s) named += VgaShaderSourceOf(s).name != nullptr;
  for (int32_t s = 0; s < VGA_SH_COUNT; ++s) VgaShaderProgram(s);
  EXPECT_EQ(livePrograms(), armed + named) << "the open had compiled programs nothing asked for";
}

TEST_F(VDrawExchangeXvfb, KeyedModeShowsCheckerboard)
{
  MEDIACMD c;
  memset(&c, 0, sizeof(c));
  c.command = 15;
  c.item = 64018;
  c.value = 22;
  c.flags = 0x2000;
  r->SetMode(&c); // empty file name: the default pattern
  EXPECT_EQ(r->SetShader(22), 0u);
  EXPECT_TRUE(r->backgroundLoaded);
  ASSERT_NE(r->backgroundPixels, nullptr);
  EXPECT_EQ(*(uint32_t*)r->backgroundPixels, 0xFFFFFFFFu);
  glUseProgram(0);
  glActiveTexture(GL_TEXTURE0);
}

// A mode chosen while no new picture comes (paused) hands the picture the
// texture holds out once more under the new program; a texture that holds
// no picture of this renderer's gets nothing.
TEST_F(VDrawExchangeXvfb, ModeChangeHandsTheHeldPictureOutAgain)
{
  std::vector<uint8_t> px(64 * 32 * 4, 0x80);
  DFRAME f = MakeFrame(px, 3);
  DFRAME* fp = &f;
  MEDIACMD c;
  memset(&c, 0, sizeof(c));
  c.command = 15;
  c.item = 64018;
  c.value = 1;
  c.flags = 0x08010040;
  r->SetMode(&c);
  EXPECT_EQ(r->IsNewFrameReady(), 1);
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 0) << "no picture in the texture yet";
  r->DrawFrame(&fp, 0);
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 1);
  EXPECT_EQ(r->IsNewFrameReady(), 0) << "the picture took the mode with it";
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 0);

  r->SetMode(&c);
  EXPECT_EQ(r->IsNewFrameReady(), 1);
  GLuint other = 0;
  glGenTextures(1, &other);
  EXPECT_EQ(r->LoadBuffers(other, 1, nullptr, nullptr), 0) << "another texture";
  glDeleteTextures(1, &other);
  int32_t w = 0, h = 0;
  EXPECT_EQ(r->LoadBuffers(texture, 1, &w, &h), 1);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ((uint32_t)current, VgaShaderProgram(VGA_SH_LUMAONLY));
  EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 0) << "once";
  EXPECT_EQ(r->IsNewFrameReady(), 0);
  glUseProgram(0);
}

// Every picture handed over reaches the texture whole, whichever buffer
// held it: the first from the fallback the display thread filled before
// any pixel buffer existed, the next ones after the pair is made (one still
// in the fallback, the others in the pair); a mode chosen after the first
// picture hands it out again. Steps: Dvv draws a picture of byte vv, L1=vv
// loads it (and reads the texture back), L0 loads nothing, M sets a mode.
TEST_F(VDrawExchangeXvfb, EveryPictureReachesTheTextureBeforeAndAfterThePairIsMade)
{
  const char* sequences[] = {
      "D20 L1=20 L0 M L1=20 D40 L1=40 D60 L1=60",
      "D20 L1=20 D40 L1=40 D60 L1=60 L0",
      "L0 D20 L1=20 D40 L1=40",
  };
  for (const char* sequence : sequences) {
    SCOPED_TRACE(sequence);
    r.reset(new CVDrawOpenGL(&host));
    XJQVIDEO v = host.source;
    ASSERT_EQ(r->Open(0, &v), 0);
    std::istringstream steps(sequence);
    std::string step;
    int32_t number = 0;
    while (steps >> step) {
      SCOPED_TRACE(step);
      if (step[0] == 'D') {
        std::vector<uint8_t> px(64 * 32 * 4, (uint8_t)std::stoi(step.substr(1), nullptr, 16));
        DFRAME f = MakeFrame(px, ++number);
        DFRAME* fp = &f;
        ASSERT_EQ(r->DrawFrame(&fp, 0), 0);
      } else if (step[0] == 'M') {
        MEDIACMD c;
        memset(&c, 0, sizeof(c));
        c.command = 15;
        c.item = 64018;
        c.value = 1;
        c.flags = 0x08010040;
        r->SetMode(&c);
      } else if (step == "L0") {
        EXPECT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 0);
      } else {
        ASSERT_EQ(r->LoadBuffers(texture, 1, nullptr, nullptr), 1);
        const uint8_t want = (uint8_t)std::stoi(step.substr(3), nullptr, 16);
        std::vector<uint8_t> got(64 * 32 * 4, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, got.data());
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); i += 4)
          wrong += got[i] != want || got[i + 1] != want || got[i + 2] != want;
        EXPECT_EQ(wrong, 0u) << "first pixel " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
        EXPECT_EQ(host.shown.frameNumber, number);
      }
    }
    glUseProgram(0);
  }
}

} // namespace
