// What a decoder holds after open: the output delay from the level's
// decoded picture buffer (Table A-1), a picture pool sized by it and the
// workers, and the worker count within its limit.
#include <gtest/gtest.h>

#include "decoder.h"
#include "intradec.h"

namespace {

struct PoolCase {
  const char* name;
  uint16_t level, profile;
  uint8_t constraints;
  uint32_t widthMbs, heightMbs;
  uint8_t threads;
  uint32_t delay;        // MaxDpbFrames of Table A-1 (0: intra profile, no reordering)
  uint32_t workers;
  double maxGigabytes;   // the whole pool's samples
};

class Pools : public ::testing::TestWithParam<PoolCase> {};

} // namespace

TEST_P(Pools, FollowTheLevelAndTheWorkers)
{
  const PoolCase& c = GetParam();
  IdecStreamInfo i{};
  i.threadCount = c.threads;
  i.width = (uint16_t)(16 * c.widthMbs);
  i.height = (uint16_t)(16 * c.heightMbs);
  i.levelIdc = c.level;
  i.profileIdc = c.profile;
  i.constraintFlags = c.constraints;
  i.chromaFormatIdc = 1;
  i.picWidthInMbsMinus1 = c.widthMbs - 1;
  i.picHeightInMapUnitsMinus1 = c.heightMbs - 1;
  i.frameMbsOnlyFlag = 1;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
  auto* d = static_cast<intradec::DecoderContext*>(h);
  EXPECT_EQ(d->outputDelay, c.delay);
  EXPECT_EQ(d->workersWanted, c.workers);
  EXPECT_EQ(d->workers.size(), (size_t)c.workers);
  // Room for every picture the buffer holds, the one being built and one
  // being delivered; and not one per worker without bound.
  EXPECT_GE(d->pictures.size(), (size_t)c.delay + 2);
  size_t bytes = 0;
  for (const auto& p : d->pictures) bytes += p->samples.size() * sizeof p->samples[0];
  EXPECT_LE((double)bytes / (1 << 30), c.maxGigabytes);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Pools,
    ::testing::Values(
        // 1080p: 8160 macroblocks; level 4.1 holds 32768 / 8160 = 4 frames, 5.1 the most, 16.
        PoolCase{"l41_1080p", 41, 100, 0, 120, 68, 4, 4, 4, 0.6}, PoolCase{"l51_1080p", 51, 100, 0, 120, 68, 4, 16, 4, 1.6},
        // 2160p at level 5.1: 184320 / 32400 = 5 frames, far from 5 pictures a worker.
        PoolCase{"l51_2160p_15", 51, 100, 0, 240, 135, 15, 5, 15, 1.0},
        // Level 1b of the High profiles (level_idc 9): 396 / 99 = 4.
        PoolCase{"l1b_qcif", 9, 100, 0, 11, 9, 1, 4, 1, 0.05},
        // A level of no row: the most the standard allows.
        PoolCase{"l25_unknown", 25, 100, 0, 20, 15, 1, 16, 1, 0.1},
        PoolCase{"l0_unknown", 0, 100, 0, 20, 15, 1, 16, 1, 0.1},
        // AVC-Intra (High 10/4:2:2 Intra: constraint_set3): no reordering, a pool for the workers only.
        PoolCase{"intra_1080p", 40, 110, 8, 120, 68, 15, 0, 15, 0.7},
        // More threads asked than the decoder runs.
        PoolCase{"threads_40", 30, 100, 0, 20, 15, 40, 16, 28, 0.1},
        PoolCase{"threads_255", 30, 100, 0, 20, 15, 255, 16, 28, 0.1}),
    [](const ::testing::TestParamInfo<PoolCase>& i) { return std::string(i.param.name); });
