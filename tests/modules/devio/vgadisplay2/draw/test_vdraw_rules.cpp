// Renderer rules that need no display: the pick, sizing, pacing, rates, the
// memory renderer, the OpenGL renderer's format choice and mode settings.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>

#include "drawtest.h"
#include "vdraw.h"
#include "vdrawconv.h"
#include "vdrawmem.h"
#include "vdrawopengl.h"
#include "vgawindow.h"

using namespace drawtest;

namespace {

// A renderer whose Open answers as told; records which kind was made.
struct Made {
  // One letter is added per renderer made, in order, so a row of the table can check the fallback
  // sequence as a string: "OG" means OpenGL was tried first and raster second.
  std::vector<char> kinds;
  bool glOpens = true;
  bool gdiOpens = true;
  int closed = 0;
};
// The maker functions and FakeRenderer::Close reach the record through this pointer, and neither
// tests it for null. It points at a local of the running test, so a test that makes or closes fake
// renderers must set it first.
Made* gMade = nullptr;

class FakeRenderer : public CVDraw {
 public:
  FakeRenderer(IVDrawHost* h, char kind, bool opens) : CVDraw(h), kind_(kind), opens_(opens) {}
  int32_t Open(uint32_t flags, XJQVIDEO* v) override
  {
    openFlags = flags;
    // The answer of SetVideo is dropped here, so opens_ alone decides whether Open succeeds. A
    // null format is accepted and leaves the video as it was.
    if (v) SetVideo(v);
    return opens_ ? 0 : -1;
  }
  int32_t Close() override
  {
    // Counted in the shared record rather than in the renderer, so a test can still read the count
    // after the renderer has been replaced.
    ++gMade->closed;
    return 0;
  }
  bool GetDrawDC(VDrawDC*) override { return false; }
  bool ReleaseDrawDC(VDrawDC*) override { return false; }
  int32_t DrawFrame(DFRAME**, uint32_t) override { return 0; }
  char kind_;
  bool opens_;
};

CVDraw* MakeGL(IVDrawHost* h)
{
  // The letter is recorded before Open is called, so a renderer that then fails to open still
  // shows up in the list.
  gMade->kinds.push_back('O');
  return new FakeRenderer(h, 'O', gMade->glOpens);
}
CVDraw* MakeMem(IVDrawHost* h)
{
  gMade->kinds.push_back('M');
  // Memory opens in every row of the table; PickCase has no switch to make it fail.
  return new FakeRenderer(h, 'M', true);
}
CVDraw* MakeGDI(IVDrawHost* h)
{
  gMade->kinds.push_back('G');
  return new FakeRenderer(h, 'G', gMade->gdiOpens);
}

// One call of VDrawFind starting from no renderer: the flags and settings going in, which fakes
// agree to open, and what must come out.
struct PickCase {
  const char* name;
  uint32_t flags;
  uint32_t modeFlags;
  bool openGLEnable;
  bool forceMem;
  bool glOpens;
  bool gdiOpens;
  const char* made;     // renderers made, in order
  char kept;            // kind left in place, 0 = none
  uint32_t answer;
};

// Worked example, "failed OpenGL falls to raster": flags 0x700 with OpenGL enabled make 'O', its
// Open answers -1, 'G' is made next and kept, and the answer is VDRAW_DR_GDI. The memory rows give
// that same answer, so it cannot tell memory from raster; the kept letter does.
const PickCase kPickCases[] = {
    {"client window picks OpenGL", 0x700, 0, true, false, true, true, "O", 'O', 0},
    {"OpenGL off goes to raster", 0x700, 0, false, false, true, true, "G", 'G', VDRAW_DR_GDI},
    {"OpenGL needs all of 0x700", 0x300, 0, true, false, true, true, "G", 'G', VDRAW_DR_GDI},
    {"failed OpenGL falls to raster", 0x700, 0, true, false, false, true, "OG", 'G', VDRAW_DR_GDI},
    {"ForceMem picks memory", 0, 0, true, true, true, true, "M", 'M', VDRAW_DR_GDI},
    {"mode 0x10000 forces memory", 0x700, VDRAW_MODE_FORCE_MEM, true, false, true, true, "M", 'M', VDRAW_DR_GDI},
    {"failed OpenGL then ForceMem", 0x700, 0, true, true, false, true, "OM", 'M', VDRAW_DR_GDI},
    {"no raster renderer leaves none", 0, 0, true, false, true, false, "G", 0, VDRAW_PICK_FAILED},
};

TEST(VDrawPick, Table)
{
  for (const PickCase& c : kPickCases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each row, so letters from the row before cannot leak into the comparison.
    Made made;
    made.glOpens = c.glOpens;
    made.gdiOpens = c.gdiOpens;
    gMade = &made;
    Host host;
    VDrawMakers makers{MakeGL, MakeMem, MakeGDI};
    VDrawPickSettings settings;
    settings.openGLEnable = c.openGLEnable;
    settings.forceMem = c.forceMem;
    XJQVIDEO format = Format(0, 720, 486, 32, 2880);
    // Starting from null leaves nothing to keep, so the call has to make a renderer.
    CVDraw* r = nullptr;
    EXPECT_EQ(VDrawFind(&r, &host, c.flags, c.modeFlags, &format, settings, false, makers), c.answer);
    EXPECT_EQ(std::string(made.kinds.begin(), made.kinds.end()), c.made);
    if (c.kept) {
      ASSERT_NE(r, nullptr);
      // The static_cast holds because the makers passed in build nothing but FakeRenderer. With
      // the real makers it would be invalid.
      EXPECT_EQ(static_cast<FakeRenderer*>(r)->kind_, c.kept);
    } else {
      EXPECT_EQ(r, nullptr);
    }
    delete r;
  }
}

TEST(VDrawPick, KeepsRendererUnlessClientWindowChangesShape)
{
  Made made;
  gMade = &made;
  Host host;
  VDrawMakers makers{MakeGL, MakeMem, MakeGDI};
  XJQVIDEO format = Format(0, 720, 486, 32, 2880);
  format.pictureFlags = 0x20000000u;
  CVDraw* r = nullptr;
  // Flags 0 lack the 0x700 that OpenGL needs, so this first call makes the raster fake.
  VDrawFind(&r, &host, 0, 0, &format, VDrawPickSettings(), false, makers);
  ASSERT_NE(r, nullptr);
  // Remembered so that the next call can be shown to leave the very same object in place, not an
  // equal new one.
  CVDraw* first = r;
  // Kept: the answer is the top byte of the format's dr flags.
  EXPECT_EQ(VDrawFind(&r, &host, 0, 0, &format, VDrawPickSettings(), false, makers), 0x20000000u);
  EXPECT_EQ(r, first);
  // A client-owned window with another width replaces it.
  XJQVIDEO wider = Format(0, 1920, 1080, 32, 7680);
  // The true argument marks the window as client-owned. Together with the change from 720x486 to
  // 1920x1080 it makes the call close the old renderer and make a second one, hence two letters
  // and one close over the three calls.
  VDrawFind(&r, &host, 0, 0, &wider, VDrawPickSettings(), true, makers);
  EXPECT_EQ(made.kinds.size(), 2u);
  EXPECT_EQ(made.closed, 1);
  delete r;
}

TEST(VDrawPick, RefusedFormatReplacedByRaster)
{
  // Inherits the constructors and turns down any format. It is built directly by the test and not
  // by a maker, so the raster fake made in its place uses the ordinary SetVideo and accepts.
  struct Refusing : FakeRenderer {
    using FakeRenderer::FakeRenderer;
    int32_t SetVideo(const XJQVIDEO*) override { return -1; }
  };
  Made made;
  gMade = &made;
  Host host;
  // VDrawApplyFormat takes the address of this pointer and may put another renderer in it, so the
  // test must afterwards use and delete what r holds then, not the object made here.
  CVDraw* r = new Refusing(&host, 'O', true);
  XJQVIDEO format = Format(0, 720, 486, 32, 2880), shown{};
  VDrawMakers makers{MakeGL, MakeMem, MakeGDI};
  EXPECT_EQ(VDrawApplyFormat(&r, &host, 0, 0x10000000u, &format, &shown, makers), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(static_cast<FakeRenderer*>(r)->kind_, 'G');
  // The masked bits of the caller's own format must read 0x10000000 afterwards, the same value
  // that was passed in as the pick's answer.
  EXPECT_EQ(format.pictureFlags & VDRAW_DR_KIND_MASK, 0x10000000u);
  delete r;
}

// W and H are the window, w and h the picture, and percent caps the enlargement. The expected
// rectangle is in window coordinates.
struct PlaceCase {
  int32_t W, H, w, h;
  uint32_t percent;
  VDrawPlacement expect;
};

TEST(VDrawSizing, MaximumSizePercent)
{
  // The scale is the smallest of the width ratio, the height ratio and the percentage. For
  // 1920x1080, 720x486 and 150 the ratios are 2.67 and 2.22, so 1.5 wins: 1080x729, left
  // (1920-1080)/2 = 420, top (1080-729)/2 = 175 rounded down. At 500 the height ratio wins:
  // 1600x1080 with left 160.
  const PlaceCase cases[] = {
      {3600, 2430, 720, 486, 500, {0, 0, 3600, 2430}},     // five times
      {3600, 2430, 720, 486, 0, {0, 0, 3600, 2430}},       // 0 counts as 500
      {1920, 1080, 720, 486, 100, {600, 297, 720, 486}},   // own size, centred
      {1920, 1080, 720, 486, 150, {420, 175, 1080, 729}},  // at most 1.5 times
      {1920, 1080, 720, 486, 500, {160, 0, 1600, 1080}},   // fits the height
      {360, 243, 720, 486, 500, {0, 0, 360, 243}},         // shrinks to fit
      {720, 1000, 720, 486, 100, {0, 257, 720, 486}},      // same width, no scaling
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " " << c.percent);
    VDrawPlacement p = VDrawPlacePicture(c.W, c.H, c.w, c.h, c.percent);
    EXPECT_EQ(p.left, c.expect.left);
    EXPECT_EQ(p.top, c.expect.top);
    EXPECT_EQ(p.width, c.expect.width);
    EXPECT_EQ(p.height, c.expect.height);
  }
}

TEST(VDrawPacing, WaitsOnlyForNearTargets)
{
  // The cases fix both ends of the window: a target 3 to 19 ahead is waited for in full, while 2
  // or less and 20 or more give no wait at all.
  const struct {
    uint32_t ahead;
    uint32_t wait;
  } cases[] = {{25, 0}, {20, 0}, {19, 19}, {10, 10}, {3, 3}, {2, 0}, {0, 0}};
  for (auto c : cases) EXPECT_EQ(VDrawPaceWait(1000, 1000 + c.ahead), c.wait) << c.ahead;
  EXPECT_EQ(VDrawPaceWait(1000, 900), 0u); // a target already past
  // Both times lie in the upper half of the 32-bit range, 0xFFFFFFF0 and 0xFFFFFFFA, and the
  // distance must still come out as 10.
  EXPECT_EQ(VDrawPaceWait(0xFFFFFFF0u, 0xFFFFFFF0u + 10u), 10u);
}

TEST(VDrawRates, MaxRateAndRefresh)
{
  Host host;
  // At 30000/1001 the raster renderer allows 29 for 720 wide but 14, half of it rounded down, for
  // 1920. The memory renderer gives 14 at both widths. The 1440 row is not halved, so the raster
  // limit lies above 1440 and no higher than 1920.
  struct Case {
    CVDraw* (*make)(IVDrawHost*);
    int32_t width;
    uint32_t rate, scale, expect;
  } cases[] = {
      {VDrawCreateGDI, 1920, 30000, 1001, 14}, {VDrawCreateGDI, 720, 30000, 1001, 29},
      {VDrawCreateMem, 1920, 30000, 1001, 14}, {VDrawCreateMem, 720, 30000, 1001, 14},
      {VDrawCreateGDI, 1440, 25, 1, 26},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CVDraw> r(c.make(&host));
    XJQVIDEO v = Format(0, c.width, 486, 32, c.width * 4, c.rate, c.scale);
    // GetMaxRate works from the width and rate handed over here, so SetVideo must come first. Open
    // is not needed, which keeps the test free of a display.
    r->SetVideo(&v);
    EXPECT_EQ(r->GetMaxRate(), c.expect) << c.width << " " << c.rate;
  }
  // Rates of 0, 1 and 240 are replaced by 60, while 75 and 200 pass through, so the upper cut lies
  // somewhere above 200 and no higher than 240.
  EXPECT_EQ(CVDraw::RefreshRateFromScreen(0), 60);
  EXPECT_EQ(CVDraw::RefreshRateFromScreen(1), 60);
  EXPECT_EQ(CVDraw::RefreshRateFromScreen(240), 60);
  EXPECT_EQ(CVDraw::RefreshRateFromScreen(75), 75);
  EXPECT_EQ(CVDraw::RefreshRateFromScreen(200), 200);
}

TEST(VDrawMem, OpensWithoutDisplayAndMarksFormats)
{
  Host host;
  std::unique_ptr<CVDraw> r(VDrawCreateMem(&host));
  XJQVIDEO v = Format(Fcc("UYVY"), 1920, 1080, 16, 3840);
  // Bits are set both in the top byte and below it, to show that Open clears the kind bits yet
  // leaves the lower 24 bits, here 0x100, as they were.
  v.pictureFlags = 0x12000100u;
  ASSERT_EQ(r->Open(0, &v), 0);
  EXPECT_EQ(v.pictureFlags & VDRAW_DR_KIND_MASK, 0u);
  EXPECT_EQ(v.pictureFlags & 0x00FFFFFFu, 0x100u);
  XJQVIDEO shown{};
  r->GetVideo(&shown);
  EXPECT_EQ(shown.bmi.height, 1080);
  // The UYVY source has 16 bits per pixel, but the renderer reports the picture it converts to: 32
  // bits, 1920 * 4 = 7680 bytes per row.
  EXPECT_EQ(shown.bmi.bitCount, 32);
  EXPECT_EQ(shown.bmi.compression, 0u);
  EXPECT_EQ(shown.bytesPerLine, 7680u);
  EXPECT_EQ(shown.bmi.sizeImage, 1920u * 1080u * 4u);
  EXPECT_EQ(shown.frame.right, 1920);
  std::vector<uint8_t> data(3840 * 1080);
  DFRAME f = MakeFrame(data);
  DFRAME* fp = &f;
  EXPECT_EQ(r->DrawFrame(&fp, 0), 0);
  EXPECT_EQ(r->DrawFrame(nullptr, VDRAW_DRAW_BLACK), 0);
  uint32_t target = 0;
  // A negative start value, so that the later check for zero or more proves Present wrote the
  // time.
  int32_t blit = -5;
  EXPECT_EQ(r->Present(0, &target, &blit), 0);
  EXPECT_NE(target, 0u);
  EXPECT_GE(blit, 0);
  // Base answers of the slots the memory renderer keeps.
  int32_t w = 7, h = 7;
  // The name and both numbers start out non-empty, because GetDrawInfo must clear them even though
  // it answers -1. Null pointers are accepted as well.
  char name[4] = "x";
  EXPECT_EQ(r->GetDrawInfo(&w, &h, name), -1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(r->GetDrawInfo(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(r->GetShareFormat(), 4);
  EXPECT_EQ(r->LoadBuffers(0, 0, nullptr, nullptr), -1);
}

TEST(VDrawMem, SuspendKeepsDrawingOnFullScreenMonitor)
{
  Host host;
  std::unique_ptr<CVDraw> r(VDrawCreateMem(&host));
  // VgaDisplay() is state shared by the process. The renderer reads fullScreenMonitor from it, and
  // the test puts it back to 0 at the end so that later tests do not inherit monitor 2.
  VgaDisplay().fullScreenMonitor = 0;
  // The -1 comes together with drawing really being switched off, so it must not be read as
  // "nothing happened".
  EXPECT_EQ(r->SuspendDrawing(), -1);
  EXPECT_FALSE(r->drawingEnabled);
  EXPECT_EQ(r->ResumeDrawing(), 0);
  EXPECT_TRUE(r->drawingEnabled);
  VgaDisplay().fullScreenMonitor = 2;
  // With a full-screen monitor set, the same call leaves drawingEnabled true.
  r->SuspendDrawing();
  EXPECT_TRUE(r->drawingEnabled);
  VgaDisplay().fullScreenMonitor = 0;
}

TEST(VDrawGDI, NoWindowNoRaster)
{
  Host host; // no window part at all
  std::unique_ptr<CVDraw> r(VDrawCreateGDI(&host));
  XJQVIDEO v = Format(0, 720, 486, 32, 2880);
  // Open has to fail in two situations: the host has no window part, and, further down, it has one
  // that never created its display window.
  EXPECT_EQ(r->Open(0, &v), -1);
  // A window part whose display window was never made.
  CVGAVideoWindow part;
  host.window = &part;
  std::unique_ptr<CVDraw> r2(VDrawCreateGDI(&host));
  EXPECT_EQ(r2->Open(0, &v), -1);
}

TEST(VDrawGDI, DrawsIntoItsPictureAndBlacks)
{
  Host host;
  host.haveSource = true;
  host.source = Format(0, 4, 2, 32, 16);
  host.source.bmi.height = -2; // top-down
  std::unique_ptr<CVDraw> r(VDrawCreateGDI(&host));
  XJQVIDEO v = host.source;
  // SetVideo without Open is enough for the renderer to have its own picture, so DrawFrame and
  // GetDrawDC can be tested with no window.
  r->SetVideo(&v);
  std::vector<uint8_t> px(32);
  // The 32 bytes get the values 1 to 32, none of them zero, so the later count of 32 zero bytes
  // can come from nothing but the black fill.
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i + 1);
  DFRAME f = MakeFrame(px);
  DFRAME* fp = &f;
  r->DrawFrame(&fp, 0);
  VDrawDC dc{};
  // The pixel pointer is fetched once and read again after later DrawFrame calls, which shows that
  // they write into the same memory.
  ASSERT_TRUE(r->GetDrawDC(&dc));
  ASSERT_NE(dc.pixels, nullptr);
  EXPECT_EQ(memcmp(dc.pixels, px.data(), 32), 0);
  // A null frame without the black flag changes nothing; with it, black.
  r->DrawFrame(nullptr, 0);
  EXPECT_EQ(dc.pixels[0], 1);
  r->DrawFrame(nullptr, VDRAW_DRAW_BLACK);
  EXPECT_EQ(std::count(dc.pixels, dc.pixels + 32, 0), 32);
}

TEST(VDrawGDI, RawSensorFormatsUseTheBoardsConversion)
{
  // Counts which of the host's two conversions the renderer calls. Neither writes any pixels; both
  // answer 0.
  struct RawHost : Host {
    int raw = 0, copies = 0;
    int32_t DrawRawConvert(const DFRAME*, DFRAME*) override
    {
      ++raw;
      return 0;
    }
    int32_t DrawCopyImage(DFRAME*, uint32_t, uint32_t, const DFRAME*) override
    {
      ++copies;
      return 0;
    }
  };
  for (const char* code : {"RGd3", "80d3", "UYVY"}) {
    // A new host for each code, so both counters start from zero.
    RawHost host;
    host.source = Format(Fcc(code), 8, 4, 16, 16);
    host.haveSource = true;
    std::unique_ptr<CVDraw> r(VDrawCreateGDI(&host));
    XJQVIDEO v = host.source;
    r->SetVideo(&v);
    std::vector<uint8_t> px(64);
    DFRAME f = MakeFrame(px);
    DFRAME* fp = &f;
    r->DrawFrame(&fp, 0);
    // The last two characters mark the raw formats: "RGd3" and "80d3" end in "d3" and must go
    // through DrawRawConvert once, while "UYVY" must go through DrawCopyImage once.
    const bool raw = code[2] == 'd' && code[3] == '3';
    EXPECT_EQ(host.raw, raw ? 1 : 0) << code;
    EXPECT_EQ(host.copies, raw ? 0 : 1) << code;
  }
}

TEST(VDrawConvert, MatrixCodes)
{
  EXPECT_EQ(VDrawMatrixBySize(720, 486), VDRAW_MATRIX_601);
  // A negative height marks a top-down picture and must not change the choice of matrix.
  EXPECT_EQ(VDrawMatrixBySize(1920, -1080), VDRAW_MATRIX_709);
  // Adding 0x40000000 to a colour space raises the code by one: 2 gives 0 and 0x40000002 gives 1,
  // 0x10 gives 6 and 0x40000010 gives 7. The unknown value 12345 gives 4, equal to the code passed
  // in.
  const struct {
    uint32_t cs, code;
  } cases[] = {{2, 0}, {0x40000002, 1}, {8, 4}, {0x80, 4}, {0x40000008, 5}, {0x10, 6},
               {0x20, 6}, {0x40, 6}, {0x40000010, 7}, {0x40000020, 7}, {12345, 4}};
  for (auto c : cases) EXPECT_EQ(VDrawMatrixForColorSpace(4, c.cs), c.code) << c.cs;
}

TEST(VDrawConvert, RefusesShortBuffers)
{
  std::vector<uint8_t> src(3840 * 1080), dst(1920 * 1080 * 4);
  // This call has exactly enough room on both sides, 3840 * 1080 bytes in and 7680 * 1080 out. The
  // refusals below start from it and change one thing, which is then the reason for the -1.
  EXPECT_EQ(VDrawConvert422(Fcc("UYVY"), src.data(), 3840, (uint32_t)src.size(), 1920, 1080, dst.data(), 7680,
                            (uint32_t)dst.size(), 4),
            0);
  EXPECT_EQ(VDrawConvert422(Fcc("UYVY"), src.data(), 3840, (uint32_t)src.size() - 1, 1920, 1080, dst.data(), 7680,
                            (uint32_t)dst.size(), 4),
            -1);
  // Four bytes less is one missing output pixel.
  EXPECT_EQ(VDrawConvert422(Fcc("UYVY"), src.data(), 3840, (uint32_t)src.size(), 1920, 1080, dst.data(), 7680,
                            (uint32_t)dst.size() - 4, 4),
            -1);
  // Rows of 5120 bytes need 5529600 bytes for 1080 lines, but the source holds 4147200.
  EXPECT_EQ(VDrawConvert422(Fcc("012v"), src.data(), 5120, (uint32_t)src.size(), 1920, 1080, dst.data(), 7680,
                            (uint32_t)dst.size(), 4),
            -1);
  // Here the sizes are those of the accepted call; the format code alone is refused.
  EXPECT_EQ(VDrawConvert422(Fcc("I420"), src.data(), 3840, (uint32_t)src.size(), 1920, 1080, dst.data(), 7680,
                            (uint32_t)dst.size(), 4),
            -1);
}

// The shown-format choice of the OpenGL renderer (no GL needed for it).
struct FormatCase {
  const char* name;
  uint32_t fourcc;
  int32_t width, height;
  uint32_t modeFlags;
  uint32_t shownFourcc;
  uint16_t shownBits;
  uint32_t bytesPerLine;
  uint32_t sizeImage;
};

TEST(VDrawOpenGLFormat, Table)
{
  // A 012v row holds 48 pixels per 128 bytes, rounded up to whole groups: 1920 / 48 = 40 groups
  // give 5120 bytes, and 1280 needs 27 groups, hence 3456. The YUV rows expect 32768 bytes on top
  // of the picture size; the RGB rows expect none.
  const uint32_t yuv2 = Fcc("yuv2"), v210 = Fcc("012v");
  const FormatCase cases[] = {
      {"8-bit YUV at HD", Fcc("UYVY"), 1920, -1080, 0, yuv2, 16, 3840, 1080 * 3840 + 32768},
      {"10-bit shown as 012v", v210, 1920, 1080, VDRAW_MODE_10BIT, v210, 16, 5120, 1080 * 5120 + 32768},
      {"10-bit 1280 wide", v210, 1280, 720, VDRAW_MODE_10BIT, v210, 16, 3456, 720 * 3456 + 32768},
      {"10-bit without the mode", v210, 1920, 1080, 0, yuv2, 16, 3840, 1080 * 3840 + 32768},
      {"DVCPRO HD stays RGB", 0x64766835u, 1920, 1080, 0, 0, 32, 7680, 1920 * 1080 * 4},
      {"RGB stays RGB", 0, 720, 486, 0, 0, 32, 2880, 720 * 486 * 4},
      {"half float keeps its code", 0x41435332u, 1920, 1080, 0, 0x41435332u, 64, 15360, 12345},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.modeFlags = c.modeFlags;
    CVDrawOpenGL r(&host);
    // The row length is passed as 0, so the expected one has to be worked out by the renderer.
    XJQVIDEO v = Format(c.fourcc, c.width, c.height, c.fourcc == 0x41435332u ? 64 : 16, 0);
    if (c.fourcc == 0x41435332u) {
      v.bytesPerLine = 15360;
      // 12345 is not the size of any such picture, so finding it again proves that the caller's
      // value was passed through and not calculated.
      v.bmi.sizeImage = 12345;
    }
    // Copied before SetVideo, which rewrites v with the shown format; the host has to keep
    // describing the source.
    host.source = v;
    host.haveSource = true;
    EXPECT_EQ(r.SetVideo(&v), 0);
    XJQVIDEO shown{};
    r.GetVideo(&shown);
    EXPECT_EQ(shown.bmi.compression, c.shownFourcc);
    EXPECT_EQ(shown.bmi.bitCount, c.shownBits);
    EXPECT_EQ(shown.bmi.height, std::abs(c.height));
    EXPECT_EQ(shown.bytesPerLine, c.bytesPerLine);
    EXPECT_EQ(shown.bmi.sizeImage, c.sizeImage);
    // The caller's record learns the same.
    EXPECT_EQ(v.bmi.compression, c.shownFourcc);
    EXPECT_EQ(v.bytesPerLine, c.bytesPerLine);
    EXPECT_EQ(v.bmi.sizeImage, c.sizeImage);
  }
}

TEST(VDrawOpenGL, NoContextNoOpen)
{
  Host host;
  CVDrawOpenGL r(&host);
  EXPECT_EQ(r.glMajor, 0);
  EXPECT_EQ(r.glMinor, 0);
  XJQVIDEO v = Format(0, 720, 486, 32, 2880);
  // Flags 0x700 are the ones that make the pick choose OpenGL, yet with no GL context, and so
  // version 0.0, Open must answer -1.
  EXPECT_EQ(r.Open(0x700, &v), -1);
}

TEST(VDrawOpenGL, VersionFromQueriesOrText)
{
  // The text is read when both queried numbers are 0. A queried 0 and 3 stays as it is although
  // the text says 2.1, a missing text gives 0.0, and so does "3.0" with nothing after the number.
  const struct {
    int32_t major, minor;
    const char* text;
    int32_t outMajor, outMinor;
  } cases[] = {{0, 0, "2.1 Mesa 22.3", 2, 1}, {4, 5, "4.5 (Compatibility Profile)", 4, 5},
               {0, 0, nullptr, 0, 0}, {0, 0, "3.0", 0, 0}, {0, 3, "2.1 x", 0, 3}};
  for (auto c : cases) {
    int32_t a = -1, b = -1;
    VDrawParseGLVersion(c.major, c.minor, c.text, &a, &b);
    EXPECT_EQ(a, c.outMajor) << (c.text ? c.text : "(none)");
    EXPECT_EQ(b, c.outMinor);
  }
}

// One rule for every renderer and copy: the settings' colour space at every
// size, the shared default code keeping the size's matrix below UHD.
TEST(VDrawConvert, MatrixForPictureAndColourSpace)
{
  // Space 2 gives the 601 matrix even at 1920x1080. Spaces 0 and 0x4000 name no matrix of their
  // own here, so the size decides: 601 for 720x576 and 709 for 1920x1080.
  const struct {
    int32_t w, h;
    uint32_t space, code;
  } cases[] = {{1920, 1080, 2, VDRAW_MATRIX_601},           {720, 576, 8, VDRAW_MATRIX_709},
               {1920, -1080, 0x40000002, VDRAW_MATRIX_601_FULL}, {720, 576, 0x40000010, VDRAW_MATRIX_2020_FULL},
               {1920, 1080, 16, VDRAW_MATRIX_2020},          {1920, 1080, 0x40000008, VDRAW_MATRIX_709},
               {720, 576, 0x40000008, VDRAW_MATRIX_601},     {3840, 2160, 0x40000008, VDRAW_MATRIX_709_FULL},
               {720, 576, 0, VDRAW_MATRIX_601},              {1920, 1080, 0x4000, VDRAW_MATRIX_709}};
  for (const auto& c : cases)
    EXPECT_EQ(VDrawMatrixFor(c.w, c.h, c.space), c.code) << c.w << "x" << c.h << " 0x" << std::hex << c.space;
}

TEST(VDrawOpenGL, MatrixCodeFollowsColourSpaceAtEverySize)
{
  Host host;
  host.colorSpace = 0x40000010u;
  CVDrawOpenGL r(&host);
  XJQVIDEO v = Format(Fcc("UYVY"), 3840, 2160, 16, 7680);
  r.SetVideo(&v);
  EXPECT_EQ(r.MatrixCode(), VDRAW_MATRIX_2020_FULL);
  v = Format(Fcc("UYVY"), 1920, 1080, 16, 3840);
  r.SetVideo(&v);
  EXPECT_EQ(r.MatrixCode(), VDRAW_MATRIX_2020_FULL);
  host.colorSpace = 2;
  // No SetVideo happened since the host's colour space changed, so MatrixCode must ask the host at
  // each call and not remember an earlier answer. The picture size, in contrast, comes from the
  // last SetVideo.
  EXPECT_EQ(r.MatrixCode(), VDRAW_MATRIX_601);
  v = Format(Fcc("UYVY"), 720, 486, 16, 1440);
  r.SetVideo(&v);
  host.colorSpace = 8;
  EXPECT_EQ(r.MatrixCode(), VDRAW_MATRIX_709);
  // The default code keeps the picture's own matrix below UHD.
  host.colorSpace = 0x40000008u;
  EXPECT_EQ(r.MatrixCode(), VDRAW_MATRIX_601);
  v = Format(Fcc("UYVY"), 1920, 1080, 16, 3840);
  r.SetVideo(&v);
  EXPECT_EQ(r.MatrixCode(), VDRAW_MATRIX_709);
  v = Format(Fcc("UYVY"), 3840, 2160, 16, 7680);
  r.SetVideo(&v);
  EXPECT_EQ(r.MatrixCode(), VDRAW_MATRIX_709_FULL);
}

// Before any surface took a picture the frames go to the fallback buffer;
// the ready flags follow the frames.
TEST(VDrawOpenGL, FrameRoadWithoutSurface)
{
  Host host;
  host.source = Format(0, 16, 8, 32, 64);
  host.haveSource = true;
  CVDrawOpenGL r(&host);
  XJQVIDEO v = host.source;
  r.SetVideo(&v);
  EXPECT_EQ(r.DrawFrame(nullptr, 0), 0);
  EXPECT_EQ(r.IsNewFrameReady(), 0);
  EXPECT_TRUE(r.IsReadyForFrame());
  // Black counts as a picture: it marks the buffer ready, and the renderer then takes no further
  // frame until the surface has fetched it. A null frame without the flag did neither.
  EXPECT_EQ(r.DrawFrame(nullptr, VDRAW_DRAW_BLACK), 0);
  EXPECT_EQ(r.IsNewFrameReady(), 1);
  EXPECT_FALSE(r.IsReadyForFrame());
  ASSERT_NE(r.fallbackBuffer, nullptr);
  // Room for 8 bytes per pixel, twice what this 32-bit picture needs, which is the pixel size of
  // the 64-bit half float format.
  EXPECT_GE(r.fallbackBytes, 16u * 8u * 8u);
  // A full buffer: the next frame waits out its budget and takes the place
  // of the picture the surface has not taken (an empty frame leaves the
  // pixels and brings its number).
  std::vector<uint8_t> px(16 * 8 * 4, 0x77);
  DFRAME f = MakeFrame(px, 3);
  f.length = 0;
  DFRAME* fp = &f;
  // Set directly on the member. A frame of one millisecond leaves no time to wait, so the draw
  // below returns at once although no surface ever empties the buffer.
  r.video.rate = 1000; // budget 0
  EXPECT_EQ(r.DrawFrame(&fp, 0), 0);
  EXPECT_EQ(r.fallbackBuffer[0], 0); // still the black picture
  EXPECT_TRUE(r.ready[0].load());
  {
    int32_t replaced;
    // The frame's number sits at the start of the info block; memcpy reads it without assuming any
    // alignment.
    memcpy(&replaced, r.frameInfo[0], sizeof(replaced));
    EXPECT_EQ(replaced, 3);
  }
  // With the buffer free, an empty frame marks it ready with the old content.
  r.ready[0] = false;
  EXPECT_EQ(r.DrawFrame(&fp, 0), 0);
  EXPECT_TRUE(r.ready[0].load());
  EXPECT_EQ(r.fallbackBuffer[0], 0);
  int32_t number;
  memcpy(&number, r.frameInfo[0], sizeof(number));
  EXPECT_EQ(number, 3);
}

TEST(VDrawOpenGL, WaitBudgetAndRate)
{
  // The values fit four fifths of the frame time in milliseconds, rounded down: 25 per second is
  // 40 ms and gives 32, 30000/1001 is about 33.4 ms and gives 26. A rate of 0 must give 0 and not
  // divide by zero.
  EXPECT_EQ(VDrawWaitBudget(25, 1), 32);
  EXPECT_EQ(VDrawWaitBudget(30000, 1001), 26);
  EXPECT_EQ(VDrawWaitBudget(0, 1), 0);
  Host host;
  CVDrawOpenGL r(&host);
  XJQVIDEO v = Format(0, 720, 486, 32, 2880, 25, 1);
  r.SetVideo(&v);
  EXPECT_EQ(r.GetMaxRate(), 26u);
  v = Format(0, 720, 486, 32, 2880, 30000, 1001);
  r.SetVideo(&v);
  EXPECT_EQ(r.GetMaxRate(), 29u);
}

TEST(VDrawOpenGL, DrawInfoNamesTheEvent)
{
  Host host;
  CVDrawOpenGL r(&host);
  // The 64-bit handle is returned in two halves, the upper one first: 1, then 2.
  r.blitEvent = 0x0000000100000002LL;
  int32_t hi = 0, lo = 0;
  // "OpenGLBlit" takes 11 bytes with its terminator. Filling the array with 'x' first makes a
  // missing terminator show up in the string comparison.
  char name[16];
  memset(name, 'x', sizeof(name));
  EXPECT_EQ(r.GetDrawInfo(&hi, &lo, name), 0);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(lo, 2);
  EXPECT_STREQ(name, "OpenGLBlit");
  EXPECT_EQ(r.GetDrawInfo(&hi, &lo, nullptr), 0);
}

// Builds the command that SetMode reads. The whole record is zeroed first, so the data field is an
// empty string unless the test writes a file name into it. The casts to int32_t keep the bit
// pattern of packed words such as 0xFF00FF00.
MEDIACMD ModeCommand(int32_t mode, uint32_t flags, uint32_t start = 0, uint32_t end = 0, int32_t speed = 0)
{
  MEDIACMD c;
  memset(&c, 0, sizeof(c));
  c.command = 15;
  c.item = 64018;
  c.value = mode;
  c.flags = flags;
  c.start = (int32_t)start;
  c.end = (int32_t)end;
  c.speed = speed;
  return c;
}

TEST(VDrawOpenGLMode, Settings)
{
  Host host;
  CVDrawOpenGL r(&host);
  // Mode 7 packs both limits into start, in thousandths: 900 in the upper 16 bits becomes 0.9 and
  // 50 in the lower ones 0.05. The colour travels in speed, one byte per channel, with 0xFF
  // becoming 1.0.
  MEDIACMD c = ModeCommand(7, 0x110, (900u << 16) | 50u, 0, (int32_t)0xFF00FF00u);
  r.SetMode(&c);
  EXPECT_EQ(r.monitorMode, 7u);
  EXPECT_FLOAT_EQ(r.clipHigh, 0.9f);
  EXPECT_FLOAT_EQ(r.clipLow, 0.05f);
  EXPECT_FLOAT_EQ(r.clipColour[0], 0.0f);
  EXPECT_FLOAT_EQ(r.clipColour[1], 1.0f);
  EXPECT_FLOAT_EQ(r.clipColour[2], 0.0f);
  EXPECT_FLOAT_EQ(r.clipColour[3], 1.0f);
  EXPECT_EQ(r.expandLevels, 0u);
  // No mode has the number -1. SetShader later stores the selector it has applied in this field.
  EXPECT_EQ(r.lastSelector, -1);

  // Mode 23 reads the same fields differently: start is the key colour, end the despill mode, and
  // data the path of the key picture, which must be written before SetMode is called.
  c = ModeCommand(23, 0x08002500u | 0x10000000u, 0x11223344u, 2);
  strcpy((char*)c.data, "/tmp/key.png");
  r.SetMode(&c);
  EXPECT_EQ(r.keyColour, 0x11223344u);
  EXPECT_EQ(r.despillMode, 2);
  EXPECT_EQ(r.keyFile, "/tmp/key.png");
  EXPECT_TRUE(r.swapLayers);
  EXPECT_EQ(r.expandLevels, 1u);

  // Mode 16 takes its switches from start: the value 2 turns on flipB and leaves flipA off.
  c = ModeCommand(16, 0x100, 2);
  r.SetMode(&c);
  EXPECT_EQ(r.flipA, 0);
  EXPECT_EQ(r.flipB, 1);

  c = ModeCommand(33, 0x100, 500);
  r.SetMode(&c);
  EXPECT_EQ(r.monitorMode, 33u); // kept for every value

  c = ModeCommand(5, 0x100, 700);
  c.command = 14; // a get changes nothing
  r.SetMode(&c);
  EXPECT_EQ(r.monitorMode, 33u);
}

TEST(VDrawOpenGLMode, DefaultBackgroundIsCheckerboard)
{
  const int32_t w = 100, h = 60;
  std::vector<uint8_t> px((size_t)w * h * 4, 0x55);
  CVDrawOpenGL::FillDefaultBackground(px.data(), w, h);
  // Squares are 20 pixels wide and white where column plus row is even: (79, 39) lies in column 3,
  // row 1, sum 4, so it is white, and (20, 0) has sum 1, so it is not.
  auto white = [&](int x, int y) { return *(uint32_t*)&px[((size_t)y * w + x) * 4] == 0xFFFFFFFFu; };
  EXPECT_TRUE(white(0, 0));
  EXPECT_TRUE(white(19, 19));
  EXPECT_FALSE(white(20, 0));
  EXPECT_TRUE(white(40, 0));
  EXPECT_FALSE(white(0, 20));
  EXPECT_TRUE(white(20, 20));
  EXPECT_TRUE(white(79, 39));
  EXPECT_FALSE(white(99, 0)); // no square runs past the right edge
}

// Without any display the memory renderer keeps the converted picture,
// which matches ffmpeg's conversion of the same source.
TEST(VDrawMem, GivesTheSamePixelsAsFfmpeg)
{
  for (bool tenBit : {false, true}) {
    SCOPED_TRACE(tenBit ? "v210" : "UYVY");
    Fixture fx = MakeFixture(tenBit);
    // Skipping leaves the whole test, so if the first format has no source the second is not tried
    // either.
    if (fx.source.empty()) GTEST_SKIP() << "ffmpeg made no source";
    ASSERT_EQ(fx.reference.size(), (size_t)kW * kH * 4);
    Host host;
    host.source = tenBit ? Format(Fcc("012v"), kW, kH, 20, 5120) : Format(Fcc("UYVY"), kW, kH, 16, kW * 2);
    host.haveSource = true;
    CVDraw* r = nullptr;
    XJQVIDEO format = host.source;
    VDrawPickSettings settings;
    // Memory and raster give the same answer, VDRAW_DR_GDI, so the dynamic_cast below is what
    // proves that the memory renderer was really made.
    settings.forceMem = true;
    ASSERT_EQ(VDrawFind(&r, &host, 0, 0, &format, settings, false), VDRAW_DR_GDI);
    std::unique_ptr<CVDraw> own(r);
    CVDrawMEM* mem = dynamic_cast<CVDrawMEM*>(r);
    ASSERT_NE(mem, nullptr);
    // Before the first frame there is no picture to copy, and the call must say so without
    // touching its null arguments.
    EXPECT_FALSE(mem->CopyPicture(nullptr, nullptr, nullptr, nullptr));
    DFRAME f = MakeFrame(fx.source, 12);
    DFRAME* fp = &f;
    ASSERT_EQ(r->DrawFrame(&fp, 0), 0);
    std::vector<uint8_t> got;
    int32_t w = 0, h = 0, n = 0;
    ASSERT_TRUE(mem->CopyPicture(&got, &w, &h, &n));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(n, 12);
    // With a peak of 255, 40 dB is a root mean square error of about 2.55 levels, which leaves
    // room for rounding differences between the two conversions but not for a wrong matrix.
    EXPECT_GE(PsnrBGRA(got.data(), fx.reference.data(), (size_t)kW * kH), 40.0);
  }
}

TEST(VDrawOpenGLMode, BackgroundFiles)
{
  Host host;
  CVDrawOpenGL r(&host);
  XJQVIDEO v = Format(0, 64, 40, 32, 256);
  r.SetVideo(&v);
  r.SetBackgroundFile(nullptr); // the default pattern on first use
  ASSERT_TRUE(r.backgroundLoaded);
  ASSERT_NE(r.backgroundPixels, nullptr);
  EXPECT_EQ(r.backgroundWidth, 64);
  // A copy and not a pointer, because the calls below may load or repaint backgroundPixels in
  // place.
  std::vector<uint8_t> pattern(r.backgroundPixels, r.backgroundPixels + 64 * 40 * 4);
  // A file that cannot be read keeps the picture; its name is remembered.
  r.SetBackgroundFile("/nonexistent/lumrix/key.png");
  EXPECT_STREQ(r.backgroundPath, "/nonexistent/lumrix/key.png");
  EXPECT_EQ(memcmp(r.backgroundPixels, pattern.data(), pattern.size()), 0);
  // A path that does not fit is refused whole, never cut to another name.
  const std::string longPath = "/tmp/" + std::string(300, 'a') + ".png";
  // The refused path is 309 characters long; both the old name and the old picture stay.
  r.SetBackgroundFile(longPath.c_str());
  EXPECT_STREQ(r.backgroundPath, "/nonexistent/lumrix/key.png");
  // 259 characters plus the terminator make 260, the longest name this test expects to be stored
  // in full.
  const std::string fits = "/" + std::string(258, 'b');
  r.SetBackgroundFile(fits.c_str());
  EXPECT_EQ(std::string(r.backgroundPath), fits);
  // An empty name goes back to the pattern.
  r.SetBackgroundFile("");
  EXPECT_EQ(memcmp(r.backgroundPixels, pattern.data(), pattern.size()), 0);
}

TEST(VgaDisplayNone, ClearErrorWithoutDisplay)
{
  // In a fresh child: the process must not have met a display before.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The body runs in a child process, so the changed environment does not reach the other tests,
  // and the result comes back as the exit code. QT_QPA_PLATFORM is removed too, since it could
  // select a Qt platform that needs no display.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        std::string why;
        const bool failed = VgaEnsureGui(&why) == -1 && !why.empty();
        CVGAVideoWindow w;
        XJQVIDEO v = Format(0, 720, 486, 32, 2880);
        const bool noWindow = w.CreateDisplayWindow(&v, nullptr, 1) == -1;
        exit(failed && noWindow ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Here DISPLAY is set but no server answers. VgaEnsureGui must return -1 so that the child
  // reaches its own exit; a process that Qt aborted would not end with code 0.
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":4711", 1); // nothing listens there
        unsetenv("QT_QPA_PLATFORM");
        exit(VgaEnsureGui() == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
