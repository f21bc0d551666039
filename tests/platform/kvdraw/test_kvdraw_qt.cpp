// The canvas calls of the application's scope view over a drawing surface
// that another thread (the scope engine) draws into: sizes refused, the
// pixels bound, the lock shared with the drawer, the change event waited
// for and taken once, and the references the two sides hold.
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kvdraw.h"
#include "kvdrawqt.h"

namespace {

TEST(KvdrawQt, RefusedCanvases)
{
  std::vector<uint8_t> px(64 * 64 * 4);
  const struct {
    int type, w, h, stride;
  } bad[] = {{2, 64, 64, 256},   {1, 0, 64, 256},       {1, 64, 0, 256},    {1, -1, 64, 256},
             {1, 64, -1, 256},   {1, 100000, 64, 400000}, {1, 64, 100000, 256}, {1, 64, 64, 255}};
  for (const auto& c : bad)
    EXPECT_EQ(qtGetDraw(c.type, c.w, c.h, c.stride, px.data()), nullptr) << c.type << " " << c.w << "x" << c.h;
  void* h = qtGetDraw(1, 64, 64, 256, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qtKVPixelSetCanvas(h, px.data(), 64, 64, 100), -1);
  EXPECT_EQ(qtKVPixelSetCanvas(h, px.data(), -1, 64, 256), -1);
  EXPECT_EQ(qtKVPixelSetCanvas(h, px.data(), 64, 64, 256), 0);
  EXPECT_EQ(kvdrawPixels(static_cast<KVDrawSurface*>(h)), px.data());
  EXPECT_EQ(qtKVPixelSetCanvas(h, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(kvdrawPixels(static_cast<KVDrawSurface*>(h)), nullptr);
  qtReleaseDraw(h);
  // Null handles answer and do nothing.
  EXPECT_EQ(qtKVPixelLock(nullptr, -1), -1);
  qtKVPixelUnlock(nullptr);
  EXPECT_EQ(qtKVPixelWaitForChangeEvent(nullptr, 5), 0);
  EXPECT_EQ(qtKVPixelLastChange(nullptr, -1), 0);
  EXPECT_EQ(qtKVPixelSetCanvas(nullptr, px.data(), 64, 64, 256), -1);
  qtReleaseDraw(nullptr);
}

// A drawer thread paints under the canvas lock and signals; the viewer
// wakes, finds the change once, and reads what was drawn.
TEST(KvdrawQt, ViewerTakesEachChangeOnceAndReadsWhatWasDrawn)
{
  constexpr int W = 32, H = 16;
  std::vector<uint8_t> px(W * H * 4, 0);
  void* h = qtGetDraw(1, W, H, W * 4, px.data());
  ASSERT_NE(h, nullptr);
  KVDrawSurface* s = static_cast<KVDrawSurface*>(h);
  AddRefDraw(s); // the drawer's own reference
  EXPECT_EQ(qtKVPixelLastChange(h, -1), 0);
  EXPECT_EQ(qtKVPixelWaitForChangeEvent(h, 1), 0);

  std::atomic<int> go{0}, done{0};
  std::thread drawer([&] {
    for (int round = 1; round <= 3; ++round) {
      while (go.load() < round) std::this_thread::yield();
      ASSERT_EQ(kvdrawLock(s, -1), 0);
      const KVDRAW_COLOR c{round / 4.f, 0.f, 0.f, 1.f};
      const XJQRECT all{0, 0, W, H};
      kvdrawFillRect(s, &all, &c);
      kvdrawUnlock(s);
      kvdrawSignalChange(s);
      done = round;
    }
  });
  for (int round = 1; round <= 3; ++round) {
    go = round;
    // Woken by the signal (a generous limit; a slow machine still wakes).
    while (!qtKVPixelWaitForChangeEvent(h, 60000)) {
    }
    while (done.load() < round) std::this_thread::yield();
    EXPECT_EQ(qtKVPixelLastChange(h, -1), 1) << round;
    EXPECT_EQ(qtKVPixelLastChange(h, -1), 0) << round;
    ASSERT_EQ(qtKVPixelLock(h, -1), 0);
    const int red = px[2];
    qtKVPixelUnlock(h);
    EXPECT_NEAR(red, round * 255 / 4, 1) << round;
  }
  drawer.join();

  // Held by the viewer, the lock keeps the drawer out.
  ASSERT_EQ(qtKVPixelLock(h, -1), 0);
  std::thread other([&] { EXPECT_EQ(kvdrawLock(s, 0), -1); });
  other.join();
  qtKVPixelUnlock(h);
  // The viewer lets go first; the drawer's reference keeps the canvas.
  qtReleaseDraw(h);
  EXPECT_EQ(kvdrawWidth(s), uint32_t(W));
  ReleaseDraw(s);
}

} // namespace
