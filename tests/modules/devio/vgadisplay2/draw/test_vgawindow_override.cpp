// The board's window hooks: picture rectangles per size mode, keeping the
// window inside its bounds, and what reaches the renderer.
#include <gtest/gtest.h>

#include "drawtest.h"
#include "vgawindow.h"

using namespace drawtest;

namespace {

// Stands in for the real renderer: WindowMoved and DrawFrame append what they get to the two
// vectors, so a test can check which calls a hook made and with what arguments.
class Recorder : public CVDraw {
 public:
  explicit Recorder(IVDrawHost* h) : CVDraw(h) {}
  bool GetDrawDC(VDrawDC*) override { return false; }
  bool ReleaseDrawDC(VDrawDC*) override { return false; }
  int32_t DrawFrame(DFRAME** f, uint32_t flags) override
  {
    // Bit 0 is added when a frame is passed. A call with a null frame therefore records its bare
    // flags, which the size test compares directly with VDRAW_DRAW_BLACK.
    drawn.push_back(flags | (f ? 1u : 0u));
    return 0;
  }
  int32_t WindowMoved(XJQRECT* r) override
  {
    // A null rectangle is stored as four -1 values, which keeps it apart from the rectangles the
    // tests expect.
    moved.push_back(r ? *r : XJQRECT{-1, -1, -1, -1});
    return 0;
  }
  // The 7 has no meaning of its own. It shows that the paint hook hands back the renderer's result
  // and not a fixed 0.
  int32_t Paint(VDrawPaint*) override { return 7; }
  std::vector<XJQRECT> moved;
  std::vector<uint32_t> drawn;
};

// One row of the move table: the point asked for, the rectangle the renderer must receive, and
// whether the window must also be moved through the place callback, with its arguments.
struct MoveCase {
  const char* name;
  uint32_t sizeMode;
  bool haveHost;
  int32_t x, y;
  XJQRECT expect;
  bool placed;
  int32_t placeX, placeY, placeW, placeH;
};

TEST(VgaOverride, MoveTable)
{
  const XJQRECT host{0, 0, 1920, 1080};
  // Sizes are the 720 x 486 picture divided by the mode's factor, rounded down: a quarter is 180 x
  // 121, an eighth 90 x 60. Each axis is corrected on its own. At 2000,500 only x lies outside the
  // 1920 wide host, so it becomes 100 while y stays 500. The window is placed again only in rows
  // where a coordinate was replaced.
  const MoveCase cases[] = {
      {"half inside the host", VGA_SIZE_HALF, true, 100, 50, {100, 50, 460, 293}, false, 0, 0, 0, 0},
      {"normal right of the host", VGA_SIZE_NORMAL, true, 2000, 500, {100, 500, 820, 986}, true, 90, 490, 720, 486},
      {"quarter", VGA_SIZE_QUARTER, true, 10, 10, {10, 10, 190, 131}, false, 0, 0, 0, 0},
      {"eighth above the host", VGA_SIZE_EIGHTH, true, 10, -5, {10, 100, 100, 160}, true, 0, 90, 90, 60},
      {"double", VGA_SIZE_DOUBLE, true, 0, 0, {0, 0, 1440, 972}, false, 0, 0, 0, 0},
      {"full screen keeps the window's rectangle", VGA_SIZE_FULLSCREEN, true, 5000, 5000, {1, 2, 3, 4}, false, 0, 0, 0, 0},
      {"no host: anywhere on screen", VGA_SIZE_NORMAL, false, 300, 200, {300, 200, 1020, 686}, false, 0, 0, 0, 0},
      {"no host: off the screen", VGA_SIZE_NORMAL, false, 3000, 200, {100, 200, 820, 686}, true, 100, 200, 720, 486},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    Recorder r(&h);
    VgaDisplay().sizeMode = c.sizeMode;
    VgaDisplay().pictureWidth = 720;
    // The height is negative on purpose: the expected rectangles still extend downwards, so the
    // hook has to drop the sign.
    VgaDisplay().pictureHeight = -486;
    VgaDisplay().clientPlaced = false;
    // Starts at a nonzero value so that the later check for 0 proves the move hook wrote it.
    uint64_t thinning = 99;
    bool placed = false;
    int32_t px = 0, py = 0, pw = 0, ph = 0;
    VgaOverrideState s;
    s.renderer = &r;
    // A small, odd rectangle that no size calculation would give. The full screen row expects
    // exactly this one back, whatever point was passed.
    s.windowRect = XJQRECT{1, 2, 3, 4};
    s.hostRect = c.haveHost ? host : XJQRECT{0, 0, 0, 0};
    s.haveHost = c.haveHost;
    s.virtualW = 1920;
    s.virtualH = 1080;
    s.thinning = &thinning;
    s.place = [&](int32_t x, int32_t y, int32_t w, int32_t hh) {
      placed = true;
      px = x, py = y, pw = w, ph = hh;
    };
    // Shifting by 10 separates client from screen coordinates. With a host, 100,500 on screen must
    // be placed at 90,490, while the renderer still gets the screen values. Without a host the
    // callback stays unset and the place call gets screen coordinates.
    if (c.haveHost) s.screenToClient = [](VgaPoint p) { return VgaPoint{p.x - 10, p.y - 10}; };
    XJQRECT passed{};
    EXPECT_EQ(VgaOverrideOnMove(s, c.x, c.y, &passed), 0);
    EXPECT_EQ(passed.left, c.expect.left);
    EXPECT_EQ(passed.top, c.expect.top);
    EXPECT_EQ(passed.right, c.expect.right);
    EXPECT_EQ(passed.bottom, c.expect.bottom);
    // This has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(r.moved.size(), 1u);
    EXPECT_EQ(r.moved[0].right, c.expect.right);
    EXPECT_EQ(thinning, 0u);
    EXPECT_EQ(placed, c.placed);
    if (c.placed) {
      EXPECT_EQ(px, c.placeX);
      EXPECT_EQ(py, c.placeY);
      EXPECT_EQ(pw, c.placeW);
      EXPECT_EQ(ph, c.placeH);
    }
  }
  // The display state is shared by the tests and outlives this one, so the size mode is put back
  // here.
  VgaDisplay().sizeMode = VGA_SIZE_FULLSCREEN;
}

// With clientPlaced set, the host rectangle replaces the one worked out from point and size mode.
// A left or top too near the far edge of the screen is pulled back to 100 before it: 1900 becomes
// 1920 - 100 = 1820 and 1050 becomes 1080 - 100 = 980. The right edge stays at 2500, so the
// rectangle grows instead of shifting.
TEST(VgaOverride, ClientPlacedTakesHostRectangle)
{
  Host h;
  Recorder r(&h);
  VgaDisplay().clientPlaced = true;
  VgaOverrideState s;
  s.renderer = &r;
  s.hostRect = XJQRECT{1900, 1050, 2500, 1400};
  s.haveHost = true;
  s.virtualW = 1920;
  s.virtualH = 1080;
  XJQRECT passed{};
  VgaOverrideOnMove(s, 0, 0, &passed);
  EXPECT_EQ(passed.left, 1820);
  EXPECT_EQ(passed.top, 980);
  EXPECT_EQ(passed.right, 2500);
  VgaDisplay().clientPlaced = false;
}

// Without a renderer, move and paint return 0 and move leaves the thinning counter alone. Size
// still clears it, so the size call has to come last for the check on 5 to mean anything.
TEST(VgaOverride, NoRendererNothingHappens)
{
  VgaOverrideState s;
  uint64_t thinning = 5;
  s.thinning = &thinning;
  EXPECT_EQ(VgaOverrideOnMove(s, 10, 10), 0);
  EXPECT_EQ(thinning, 5u);
  EXPECT_EQ(VgaOverrideOnPaint(s, nullptr), 0);
  EXPECT_EQ(VgaOverrideOnSize(s), -1);
  EXPECT_EQ(thinning, 0u);
}

// A size change sends the renderer a null rectangle and then asks for a black picture without a
// frame. The hook returns -1 with or without a renderer, whereas paint returns the renderer's own
// result.
TEST(VgaOverride, SizeClearsAndPaintAsksRenderer)
{
  Host h;
  Recorder r(&h);
  VgaOverrideState s;
  s.renderer = &r;
  uint64_t thinning = 5;
  s.thinning = &thinning;
  EXPECT_EQ(VgaOverrideOnSize(s), -1);
  ASSERT_EQ(r.moved.size(), 1u);
  EXPECT_EQ(r.moved[0].left, -1); // null rectangle
  ASSERT_EQ(r.drawn.size(), 1u);
  EXPECT_EQ(r.drawn[0], VDRAW_DRAW_BLACK); // null frame, black
  EXPECT_EQ(thinning, 0u);
  EXPECT_EQ(VgaOverrideOnPaint(s, nullptr), 7);
}

TEST(VgaOverride, WindowUpdateCodecFlags)
{
  // The low bits follow the size divisor, 1, 2 or 4, with the top bit set as well. For eighth and
  // full screen the flags callback must not deliver a value, so the local stays 0.
  const struct {
    uint32_t mode;
    uint32_t flags; // 0 = left alone
  } cases[] = {{VGA_SIZE_NORMAL, 0x80000001u}, {VGA_SIZE_HALF, 0x80000002u}, {VGA_SIZE_QUARTER, 0x80000004u},
               {VGA_SIZE_EIGHTH, 0}, {VGA_SIZE_FULLSCREEN, 0}};
  for (auto c : cases) {
    Host h;
    Recorder r(&h);
    VgaDisplay().sizeMode = c.mode;
    VgaOverrideState s;
    s.renderer = &r;
    // Width and height come from this rectangle in every mode: 730 - 10 = 720 and 506 - 20 = 486.
    s.windowRect = XJQRECT{10, 20, 730, 506};
    // Both lock callbacks raise the same counter, so 2 fits one call of each but says nothing
    // about their order.
    int locks = 0;
    uint32_t flags = 0;
    int32_t w = 0, hh = 0;
    EXPECT_EQ(VgaWindowUpdate(nullptr, s, [&] { ++locks; }, [&] { ++locks; }, [&](uint32_t f) { flags = f; }, &w, &hh),
              0);
    EXPECT_EQ(locks, 2);
    EXPECT_EQ(flags, c.flags) << c.mode;
    EXPECT_EQ(w, 720);
    EXPECT_EQ(hh, 486);
    ASSERT_EQ(r.moved.size(), 1u);
    EXPECT_EQ(r.moved[0].left, 10);
  }
  VgaDisplay().sizeMode = VGA_SIZE_FULLSCREEN;
}

} // namespace

namespace {

// Catches the masks that HandleMenuCommand passes to SetShowMask, so the menu can be tested
// without the base class acting on them.
class MaskRecorder : public CVGAVideoWindow {
 public:
  int32_t SetShowMask(uint32_t mask) override
  {
    masks.push_back(mask);
    return 0;
  }
  std::vector<uint32_t> masks;
};

TEST(VgaWindowMenu, Commands)
{
  VgaDisplayState& g = VgaDisplay();
  g.ignoreMouse = 0;
  const struct {
    int32_t command;
    uint32_t sizeMode;
    bool fullScreenMenu;
  } sizes[] = {{40001, VGA_SIZE_QUARTER, false}, {40002, VGA_SIZE_HALF, false}, {40003, VGA_SIZE_NORMAL, false},
               {40015, VGA_SIZE_FULLSCREEN, true}};
  MaskRecorder w;
  for (auto c : sizes) {
    g.sizeMode = 0;
    // Preset to the opposite of the expected value, so a command that leaves the flag untouched
    // fails the check.
    g.fullScreenMenu = !c.fullScreenMenu;
    EXPECT_EQ(w.HandleMenuCommand(c.command), 0);
    EXPECT_EQ(g.sizeMode.load(), c.sizeMode) << c.command;
    EXPECT_EQ(g.fullScreenMenu.load(), c.fullScreenMenu) << c.command;
    EXPECT_TRUE(g.windowMoved.load());
  }
  // Command 40009 is a toggle, so it is sent twice: from off to on and back again.
  g.showAllFrames = false;
  w.HandleMenuCommand(40009);
  EXPECT_TRUE(g.showAllFrames.load());
  w.HandleMenuCommand(40009);
  EXPECT_FALSE(g.showAllFrames.load());
  // Each of these commands selects one bit, 1 shifted left by command - 40011, so 40013 gives 4.
  // The masks must arrive singly and not be combined.
  for (int32_t c = 40011; c <= 40014; ++c) w.HandleMenuCommand(c);
  EXPECT_EQ(w.masks, (std::vector<uint32_t>{1, 2, 4, 8}));
  EXPECT_EQ(w.HandleMenuCommand(40099), -1);
  g.fullScreenMenu = false;
  g.sizeMode = VGA_SIZE_FULLSCREEN;
}

// While ignoreMouse is set, the size command, the show-all toggle and the double click change
// nothing. Command 40002 would otherwise select half size, so an unchanged normal size shows it
// was blocked. The button handlers return 0 here, unlike the -1 in the next test.
TEST(VgaWindowMenu, IgnoreMouseKeepsSizeAndShowAll)
{
  VgaDisplayState& g = VgaDisplay();
  MaskRecorder w;
  g.ignoreMouse = 1;
  g.sizeMode = VGA_SIZE_NORMAL;
  g.showAllFrames = false;
  w.HandleMenuCommand(40002);
  w.HandleMenuCommand(40009);
  EXPECT_EQ(w.OnRButtonDblClk(), 0);
  EXPECT_EQ(g.sizeMode.load(), (uint32_t)VGA_SIZE_NORMAL);
  EXPECT_FALSE(g.showAllFrames.load());
  EXPECT_EQ(w.OnLButtonDown(0, 1, 1), 0);
  EXPECT_EQ(w.OnRButtonUp(0, 1, 1), 0);
  g.ignoreMouse = 0;
  g.sizeMode = VGA_SIZE_FULLSCREEN;
}

TEST(VgaWindowMenu, DoubleRightClickTogglesHalfSize)
{
  VgaDisplayState& g = VgaDisplay();
  CVGAVideoWindow w;
  g.ignoreMouse = 0;
  // Both client modes are switched off explicitly, because the -1 expected from the click handlers
  // below depends on it.
  g.previewHost = false;
  g.embedded = false;
  g.sizeMode = VGA_SIZE_NORMAL;
  w.OnRButtonDblClk();
  EXPECT_EQ(g.sizeMode.load(), (uint32_t)VGA_SIZE_HALF);
  w.OnRButtonDblClk();
  EXPECT_EQ(g.sizeMode.load(), (uint32_t)VGA_SIZE_NORMAL);
  // Clicks go to the host only in the client modes.
  EXPECT_EQ(w.OnLButtonDown(0, 1, 1), -1);
  EXPECT_EQ(w.OnLButtonUp(0, 1, 1), -1);
  g.sizeMode = VGA_SIZE_FULLSCREEN;
}

} // namespace
