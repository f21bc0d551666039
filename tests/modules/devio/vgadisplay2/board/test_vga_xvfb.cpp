// The display board on a real X server (Xvfb): frames put for play go
// through the play thread's passes and the raster renderer into the display
// window, in order.
#include <QGuiApplication>

#include "../draw/drawtest.h"
#include "devio.h"
#include "vgaboardtest.h"
#include "xvfb.h"

namespace {

using namespace vgatest;

// One X server for the process (Qt binds to the first display it meets);
// kept to the end, as Qt's objects outlive the tests.
bool displayReady()
{
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb;
  static bool ok = [] {
    if (!x->ok()) return false;
    x->use();
    return VgaEnsureGui() == 0;
  }();
  return ok;
}

constexpr int32_t kW = 320, kH = 240;

// A UYVY picture of one grey level.
DFRAME* grey(int32_t number, uint8_t y)
{
  DFRAME* f = picture(number, kW * kH * 2);
  if (!f) return nullptr;
  for (int32_t i = 0; i < kW * kH * 2; i += 2) {
    f->data[i] = 128;
    f->data[i + 1] = y;
  }
  return f;
}

class VgaBoardXvfb : public VgaBoardTest {};

TEST_F(VgaBoardXvfb, PlayedFramesReachTheWindowInOrder)
{
  if (!displayReady()) GTEST_SKIP() << "no X server";
  board = new TestBoard(0);
  board->m_clock = &clock;
  board->m_startPlayThread = false;
  ASSERT_EQ(board->Open(1, 0, 0, nullptr), 0);
  board->SetMasterBoard(nullptr);
  VgaDisplay().sizeMode = VGA_SIZE_NORMAL;

  XJQVIDEO v;
  memset(&v, 0, sizeof(v));
  v.bmi.size = 40;
  v.bmi.width = kW;
  v.bmi.height = kH;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = VGA_FCC_UYVY;
  v.bytesPerLine = kW * 2;
  v.rate = 25;
  v.scale = 1;
  snprintf(v.name, sizeof v.name, "CorvanePreview test"); // the caller's format is kept
  ASSERT_EQ(board->CreateDisplayWindow(&v, nullptr, 1), 0);
  ASSERT_EQ(board->SetInfo(&v), 0);
  ASSERT_NE(board->pDraw, nullptr);
  board->ResumeDisplay();
  ASSERT_TRUE(board->WaitExposed(5000));

  setState(2, MEDIACMD_SPEED_UNIT);
  board->m_clockOrigin = clock.now;
  const uint8_t levels[] = {40, 80, 120, 160, 200, 235};
  for (int i = 0; i < 6; ++i) {
    DFRAME* f = grey(i, levels[i]);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(board->PutPlayFrame(&f, 1, 0, 1), 0);
  }
  std::vector<uint8_t> got;
  int32_t w = 0, h = 0;
  uint32_t shown = 0;
  int previous = -1;
  for (int pass = 0; pass < 2000 && shown < 6; ++pass) {
    board->PlayPass();
    if (board->m_play.presents == shown) continue;
    shown = board->m_play.presents;
    CVGAVideoWindow::PumpEvents(30);
    ASSERT_EQ(board->GrabWindow(&got, &w, &h), 0);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    const uint8_t g = got[((size_t)(h / 2) * w + w / 2) * 4 + 1];
    const int want = (int)((levels[shown - 1] - 16) * 255.0 / 219.0 + 0.5);
    EXPECT_NEAR(g, want, 3) << "frame " << shown - 1;
    EXPECT_GT((int)g, previous);
    previous = g;
  }
  EXPECT_EQ(shown, 6u);
  EXPECT_EQ(board->m_curStatus->frameNumber, 5);
}

// 1920x1080 pictures made by ffmpeg, put into the play queue and shown by
// the board's renderer: the window read back matches ffmpeg's own BGRA of
// the picture, for 8-bit UYVY and 10-bit v210.
TEST_F(VgaBoardXvfb, PlayedPicturesMatchFfmpeg)
{
  if (!displayReady()) GTEST_SKIP() << "no X server";
  for (const bool tenBit : {false, true}) {
    SCOPED_TRACE(tenBit ? "v210" : "UYVY");
    const drawtest::Fixture fx = drawtest::MakeFixture(tenBit);
    ASSERT_FALSE(fx.source.empty()) << "ffmpeg made no source";
    const int32_t W = drawtest::kW, H = drawtest::kH;
    board = new TestBoard(0);
    board->m_clock = &clock;
    board->m_startPlayThread = false;
    ASSERT_EQ(board->Open(1, 0, 0, nullptr), 0);
    board->SetMasterBoard(nullptr);
    VgaDisplay().sizeMode = VGA_SIZE_NORMAL;
    XJQVIDEO v = tenBit ? drawtest::Format(drawtest::Fcc("012v"), W, H, 20, 5120)
                        : drawtest::Format(VGA_FCC_UYVY, W, H, 16, (uint32_t)W * 2);
    snprintf(v.name, sizeof v.name, "CorvanePreview test");
    ASSERT_EQ(board->CreateDisplayWindow(&v, nullptr, 1), 0);
    ASSERT_EQ(board->SetInfo(&v), 0);
    ASSERT_NE(board->pDraw, nullptr);
    board->ResumeDisplay();
    ASSERT_TRUE(board->WaitExposed(5000));
    setState(2, MEDIACMD_SPEED_UNIT);
    board->m_clockOrigin = clock.now;
    for (int i = 0; i < 3; ++i) {
      DFRAME* f = picture(i, (uint32_t)fx.source.size());
      ASSERT_NE(f, nullptr);
      memcpy(f->data, fx.source.data(), fx.source.size());
      ASSERT_EQ(board->PutPlayFrame(&f, 1, 0, 1), 0);
    }
    std::vector<uint8_t> got;
    int32_t w = 0, h = 0;
    for (int pass = 0; pass < 4000 && board->m_play.presents < 3; ++pass) board->PlayPass();
    ASSERT_EQ(board->m_play.presents, 3u);
    CVGAVideoWindow::PumpEvents(50);
    ASSERT_EQ(board->GrabWindow(&got, &w, &h), 0);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    const double psnr = drawtest::PsnrBGRA(got.data(), fx.reference.data(), (size_t)W * H);
    printf("board %s PSNR %.2f dB\n", tenBit ? "v210" : "UYVY", psnr);
    EXPECT_GE(psnr, 40.0);
    EXPECT_EQ(board->m_curStatus->frameNumber, 2);
    board->Close();
    delete board;
    board = nullptr;
  }
}

} // namespace

namespace {

// The whole road through the interface with the board's own play thread:
// open, window set-up, format, play, frames; the newest frame ends up in the
// window. (Waits for the thread by polling with a generous bound, pumping
// the window's events meanwhile.)
TEST_F(VgaBoardXvfb, InterfaceRoadWithThePlayThread)
{
  if (!displayReady()) GTEST_SKIP() << "no X server";
  AvHandle* h = avOpen(1, 0, 0xC0000100u, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  auto* b = dynamic_cast<CVideoVGA2*>(h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->m_hPlayThread, nullptr);
  VgaDisplay().sizeMode = VGA_SIZE_NORMAL;

  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 64000;
  c.value = 1;
  c.flags = 0;
  avSetMode(&h, &c);
  ASSERT_NE(b->DisplayWindow(), nullptr);

  XJQVIDEO v;
  memset(&v, 0, sizeof(v));
  v.bmi.size = 40;
  v.bmi.width = kW;
  v.bmi.height = kH;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = VGA_FCC_UYVY;
  v.bytesPerLine = kW * 2;
  // Five frames a second: under a sanitizer's slowdown 25 would make the
  // frames late on arrival, and late frames are rightly skipped.
  v.rate = 5;
  v.scale = 1;
  snprintf(v.name, sizeof v.name, "CorvanePreview test");
  ASSERT_EQ(avSetInfo(&h, 1, 1, &v), 0u);
  ASSERT_NE(b->pDraw, nullptr);
  ASSERT_TRUE(b->WaitExposed(5000));

  initMediaCmd(&c, 2);
  c.speed = MEDIACMD_SPEED_UNIT;
  c.flags = 0x10;
  avSetMode(&h, &c);
  const uint8_t levels[] = {40, 80, 120, 160, 200, 235};
  for (int i = 0; i < 6; ++i) {
    DFRAME* f = grey(i, levels[i]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(avPutPlayFrame(&h, 1, 1, &f, 0), 0u);
  }
  for (int i = 0; i < 2000 && (b->BufsInPlayQ(1, 0) > 0 || b->m_curStatus->frameNumber != 5); ++i) {
    CVGAVideoWindow::PumpEvents(0);
    usleep(10000);
  }
  EXPECT_EQ(b->BufsInPlayQ(1, 0), 0u);
  EXPECT_EQ(b->m_curStatus->frameNumber, 5);
  CVGAVideoWindow::PumpEvents(50);
  std::vector<uint8_t> got;
  int32_t w = 0, hh = 0;
  ASSERT_EQ(b->GrabWindow(&got, &w, &hh), 0);
  ASSERT_GT(w, 0);
  const uint8_t g = got[((size_t)(hh / 2) * w + w / 2) * 4 + 1];
  EXPECT_NEAR(g, (int)((235 - 16) * 255.0 / 219.0 + 0.5), 3);
  EXPECT_EQ(avClose(&h), 0u);
}

} // namespace

namespace {

TEST_F(VgaBoardXvfb, FullScreenRectangleOfTheOnlyScreen)
{
  if (!displayReady()) GTEST_SKIP() << "no X server";
  TestBoard b(VGA_OPEN_MEM_ONLY);
  XJQRECT r{1, 1, 1, 1};
  EXPECT_EQ(b.GetFullScreenRect(&r), 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 2048);
  EXPECT_EQ(r.bottom, 1280);
}

} // namespace

namespace {

TEST(VgaMonitorMode, ModesOfTheOutputAreChosenByTheServer)
{
  {
    // No X server: a clear answer, nothing else.
    const char* was = getenv("DISPLAY");
    std::string saved = was ? was : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(VgaSetMonitorMode("", 640, 480, 60), VGA_MODE_NO_DISPLAY);
    if (was) setenv("DISPLAY", saved.c_str(), 1);
  }
  lumrixtest::Xvfb x("1024x768x24");
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  x.use();
  const int32_t now = VgaSetMonitorMode("", 1024, 768, 0);
  if (now == VGA_MODE_NO_DISPLAY) GTEST_SKIP() << "the server has no RandR";
  EXPECT_EQ(now, VGA_MODE_UNCHANGED);
  EXPECT_EQ(VgaSetMonitorMode("", 123, 45, 0), VGA_MODE_UNSUPPORTED);
  EXPECT_EQ(VgaSetMonitorMode("no-such-output", 1024, 768, 0), VGA_MODE_UNSUPPORTED);
  EXPECT_STREQ(VgaMonitorModeText(VGA_MODE_UNSUPPORTED), "DVIRes: The graphics mode is not supported.");
}

} // namespace
