// The display board's pacing over a virtual minute: with the play queue
// always holding the next frames, the count of frames presented equals rate
// x time within one frame for whole and 1000/1001 rates, and fast forward
// presents one frame a source period (the engine sends every n-th frame).
#include "vgaboardtest.h"

namespace {

using namespace vgatest;

struct Pace {
  uint32_t rate, scale;
  int32_t speed; // 1/65520 of normal
};

class VgaPacing : public VgaBoardTest, public ::testing::WithParamInterface<Pace> {};

TEST_P(VgaPacing, FramesShownOverAMinuteFollowTheExactRate)
{
  const Pace c = GetParam();
  open(VGA_OPEN_MEM_ONLY, c.rate, c.scale);
  ASSERT_EQ(board->m_vid.rate, c.rate);
  play(c.speed);
  const int32_t step = c.speed / MEDIACMD_SPEED_UNIT > 1 ? c.speed / MEDIACMD_SPEED_UNIT : 1;
  int32_t next = 0;
  auto topUp = [&] {
    while (board->BufsInPlayQ(1, 0) < 4) {
      queue(next);
      next += step;
    }
  };
  topUp();
  // Count from the first present on, over one minute of the clock.
  for (int i = 0; i < 4000 && draw->shown.empty(); ++i) {
    board->PlayPass();
    topUp();
  }
  ASSERT_FALSE(draw->shown.empty());
  const uint32_t start = draw->shown.front().at;
  const uint32_t minute = 60000;
  while ((int32_t)(clock.now - start) < (int32_t)minute + 1000) {
    board->PlayPass();
    topUp();
  }
  size_t within = 0;
  for (const Shown& s : draw->shown)
    if ((int32_t)(s.at - start) < (int32_t)minute) ++within;
  const double expected = 60.0 * c.rate / c.scale;
  EXPECT_NEAR((double)within, expected, 1.0) << c.rate << "/" << c.scale << " at speed " << c.speed;
  // Frames come in order, none shown twice.
  for (size_t i = 1; i < draw->shown.size(); ++i)
    ASSERT_EQ(draw->shown[i].frame, draw->shown[i - 1].frame + step) << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, VgaPacing,
                         ::testing::Values(Pace{25, 1, MEDIACMD_SPEED_UNIT}, Pace{30000, 1001, MEDIACMD_SPEED_UNIT},
                                           Pace{24000, 1001, MEDIACMD_SPEED_UNIT},
                                           Pace{60000, 1001, MEDIACMD_SPEED_UNIT}, Pace{50, 1, MEDIACMD_SPEED_UNIT},
                                           Pace{25, 1, 4 * MEDIACMD_SPEED_UNIT},
                                           Pace{30000, 1001, 4 * MEDIACMD_SPEED_UNIT}));

} // namespace
