// The scope tiles' turns at the GUI thread: ticks of three tiles at fixed
// phases with the quiet hold a slow draw sets after each frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "kv_ctrl_base/videosurface/scopeturns.h"

namespace {

// 60 s of 25 Hz ticks; a tile that may draw holds every tile for `quietMs`.
// Each tile's longest time without a frame (ms).
std::vector<uint32_t> longestWaits(const std::vector<uint32_t>& phases, uint32_t quietMs,
                                   const std::function<bool(int, uint32_t)>& mayDraw, int* drawn = nullptr,
                                   const std::function<void(int, uint32_t)>& ticked = {})
{
  std::vector<uint32_t> last(phases.size(), 0), longest(phases.size(), 0);
  uint32_t quietUntil = 0;
  int frames = 0;
  for (uint32_t t = 1000; t < 61000; ++t)
    for (size_t i = 0; i < phases.size(); ++i) {
      if ((t - phases[i]) % 40 != 0) continue;
      if (ticked) ticked(int(i), t);
      if (t < quietUntil || !mayDraw(int(i), t)) continue;
      longest[i] = std::max(longest[i], t - std::max(last[i], 1000u));
      last[i] = t;
      quietUntil = t + quietMs;
      ++frames;
    }
  for (size_t i = 0; i < phases.size(); ++i) longest[i] = std::max(longest[i], 61000 - std::max(last[i], 1000u));
  if (drawn) *drawn = frames;
  return longest;
}

}  // namespace

TEST(ScopeTurns, ASlowMachineStillDrawsEveryTileInTurn)
{
  const std::vector<uint32_t> phases{0, 5, 30};
  const int tiles[3] = {};
  // First come, first drawn: after each 900 ms hold the same tile's tick
  // comes first, and the other two never draw.
  const auto firstCome = longestWaits(phases, 900, [](int, uint32_t) { return true; });
  EXPECT_EQ(*std::max_element(firstCome.begin(), firstCome.end()), 60000u);

  ScopeTurns turns;
  const auto fair = longestWaits(
      phases, 900, [&](int i, uint32_t t) { return turns.take(&tiles[i], t); }, nullptr,
      [&](int i, uint32_t t) { turns.tick(&tiles[i], t); });
  for (size_t i = 0; i < fair.size(); ++i) EXPECT_LE(fair[i], 3u * 940u) << "tile " << i;
}

TEST(ScopeTurns, AFastMachineDrawsEveryTick)
{
  ScopeTurns turns;
  const int tiles[3] = {};
  int drawn = 0;
  const auto waits = longestWaits(
      {0, 13, 26}, 9, [&](int i, uint32_t t) { return turns.take(&tiles[i], t); }, &drawn,
      [&](int i, uint32_t t) { turns.tick(&tiles[i], t); });
  EXPECT_EQ(drawn, 3 * 60000 / 40);
  for (uint32_t w : waits) EXPECT_EQ(w, 40u);
}

TEST(ScopeTurns, AClosedOrHiddenTileHoldsNobody)
{
  ScopeTurns turns;
  const int a = 0, b = 0;
  ASSERT_TRUE(turns.take(&a, 1000));
  ASSERT_TRUE(turns.take(&b, 1010));
  // a waited long, but it no longer ticks: b is not held for it.
  EXPECT_TRUE(turns.take(&b, 5000));
  EXPECT_TRUE(turns.take(&a, 5010));
  // b starved, ticking (held): a yields to it...
  turns.tick(&b, 5690);
  EXPECT_FALSE(turns.take(&a, 5700));
  turns.forget(&b);
  // ...and not after b is closed.
  EXPECT_TRUE(turns.take(&a, 5710));
}
