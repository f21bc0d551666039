// The scheduler's queues: jobs leave by (key, state), smallest first,
// whatever order they came in; a reset frees every job.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "jobs.h"

using namespace intradec;

namespace {

struct QueueCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint8_t>> in;  // key, state in push order
};

std::vector<std::pair<uint32_t, uint8_t>> drained(JobQueue& q)
{
  std::vector<std::pair<uint32_t, uint8_t>> out;
  while (DecodeJob* j = q.pop()) out.emplace_back(j->key, j->state);
  return out;
}

class QueueOrder : public ::testing::TestWithParam<QueueCase> {};

} // namespace

TEST_P(QueueOrder, LeavesByKeyThenState)
{
  std::vector<DecodeJob> jobs(GetParam().in.size());
  JobQueue q;
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].key = GetParam().in[i].first;
    jobs[i].state = GetParam().in[i].second;
    q.push(&jobs[i]);
    EXPECT_EQ(q.size(), i + 1);
  }
  auto want = GetParam().in;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(drained(q), want);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.pop(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueOrder,
    ::testing::Values(QueueCase{"one", {{5, 8}}}, QueueCase{"ascending", {{0, 8}, {2, 11}, {4, 11}, {6, 4}}},
                      QueueCase{"descending", {{9, 11}, {7, 11}, {5, 4}, {3, 11}, {1, 8}}},
                      // A picture done (4) goes before a reconstruction (11) of the same picture.
                      QueueCase{"sameKey", {{4, 11}, {4, 4}, {4, 8}, {2, 11}, {2, 4}}},
                      QueueCase{"allEqual", {{3, 8}, {3, 8}, {3, 8}, {3, 8}}},
                      QueueCase{"interleaved", {{10, 11}, {0, 11}, {10, 4}, {6, 11}, {2, 4}, {6, 4}, {8, 11}, {0, 4}}}),
    [](const ::testing::TestParamInfo<QueueCase>& i) { return std::string(i.param.name); });

TEST(QueueOrder, RandomPushesAndPopsKeepTheOrder)
{
  std::mt19937 rng(91);
  std::vector<DecodeJob> jobs(255);
  JobQueue q;
  std::vector<std::pair<uint32_t, uint8_t>> held;
  size_t next = 0;
  for (int round = 0; round < 2000; ++round) {
    if (next < jobs.size() && (held.empty() || rng() % 3 != 0)) {
      DecodeJob& j = jobs[next++];
      j.key = rng() % 40;
      j.state = (uint8_t)(rng() % 21 + 1);
      q.push(&j);
      held.emplace_back(j.key, j.state);
    } else if (!held.empty()) {
      const auto smallest = *std::min_element(held.begin(), held.end());
      DecodeJob* j = q.pop();
      ASSERT_NE(j, nullptr);
      ASSERT_EQ(std::make_pair(j->key, j->state), smallest);
      held.erase(std::find(held.begin(), held.end(), smallest));
      if (next == jobs.size() && held.empty()) next = 0;
    }
  }
}

TEST(Scheduler, ResetFreesEveryJobIntoTheParseQueue)
{
  JobScheduler s;
  s.init(54);
  EXPECT_EQ(s.queue[kQueueParse].size(), 54u);
  DecodeJob* a = s.queue[kQueueParse].pop();
  a->state = kJobReconstruct;
  a->key = 6;
  s.requeue(a, kRequeueReady, 0);
  DecodeJob* b = s.queue[kQueueParse].pop();
  s.requeue(b, kRequeueParseSame, 0);
  EXPECT_EQ(s.queue[kQueueReady].size(), 1u);
  EXPECT_EQ(s.queue[kQueueParse].size(), 53u);
  DecodeJob* done = s.queue[kQueueReady].pop();
  done->state = kJobPictureDone;
  s.requeue(done, kRequeueToParse, 0);
  EXPECT_EQ(done->state, kJobParse);
  EXPECT_EQ(done->key, 0u);
  EXPECT_EQ(done->pic, nullptr);
  s.queue[kQueueReady].push(s.queue[kQueueParse].pop());
  s.reset();
  EXPECT_TRUE(s.queue[kQueueReady].empty());
  EXPECT_EQ(s.queue[kQueueParse].size(), 54u);
}

namespace {

struct RequeueCase {
  const char* name;
  uint32_t code;
  uint8_t stateIn;
  uint32_t key;          // the job's key; the output position is 10
  size_t outputsBefore;  // jobs already in the output queue (of 10)
  int queue;             // where the job ends, -1 = in no queue
  uint8_t stateOut;
  uint32_t result;       // what the worker stores as its error
};

class Requeue : public ::testing::TestWithParam<RequeueCase> {};

} // namespace

TEST_P(Requeue, PutsTheJobWhereItsResultSays)
{
  const RequeueCase& c = GetParam();
  JobScheduler s;
  s.init(10);
  for (size_t i = 0; i < c.outputsBefore; ++i) {
    DecodeJob* o = s.queue[kQueueParse].pop();
    o->state = kJobOutput;
    o->key = 100 + (uint32_t)i;
    s.queue[kQueueOutput].push(o);
  }
  DecodeJob* j = s.queue[kQueueParse].pop();
  j->state = c.stateIn;
  j->key = c.key;
  size_t before[kQueueCount];
  for (int q = 0; q < kQueueCount; ++q) before[q] = s.queue[q].size();
  EXPECT_EQ(s.requeue(j, c.code, 10), c.result);
  for (int q = 0; q < kQueueCount; ++q)
    EXPECT_EQ(s.queue[q].size(), before[q] + (q == c.queue ? 1 : 0)) << "queue " << q;
  EXPECT_EQ(j->state, c.stateOut);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Requeue,
    ::testing::Values(RequeueCase{"parseSame", 1, kJobParseNeedData, 0, 0, kQueueParse, kJobParseNeedData, 0},
                      RequeueCase{"waitPicture", 9, kJobParseNeedPicture, 0, 0, kQueueParse, kJobParseNeedPicture, 0},
                      RequeueCase{"ready", 3, kJobSliceCavlcI, 4, 0, kQueueReady, kJobSliceCavlcI, 0},
                      RequeueCase{"free", 4, kJobReconstruct, 4, 0, kQueueParse, kJobParse, 0},
                      RequeueCase{"outputAtPosition", 5, kJobPictureDone, 10, 5, kQueueOutput, kJobOutput, 0},
                      RequeueCase{"outputRoomLeft", 5, kJobPictureDone, 30, 4, kQueueOutput, kJobOutput, 0},
                      RequeueCase{"outputFarAhead", 5, kJobPictureDone, 30, 5, kQueueDeferred, kJobOutput, 0},
                      RequeueCase{"finishLater", 6, kJobOutput, 10, 0, kQueueOutput, kJobOutputFinish, 0},
                      RequeueCase{"deferred", 7, kJobReconP, 12, 0, kQueueDeferred, kJobReconP, 0},
                      RequeueCase{"leaves", 8, kJobAllocate, 0, 0, -1, kJobAllocate, 0},
                      // 0, 2 and 10 free the job and still report themselves.
                      RequeueCase{"zero", 0, kJobParse, 0, 0, kQueueParse, kJobParse, 0},
                      RequeueCase{"two", 2, kJobParse, 0, 0, kQueueParse, kJobParse, 2},
                      RequeueCase{"ten", 10, kJobSliceCabacI, 6, 0, kQueueParse, kJobParse, 10},
                      // Errors stop the job where it is.
                      RequeueCase{"error11", 11, kJobSliceCavlcI, 6, 0, -1, kJobSliceCavlcI, 11},
                      RequeueCase{"error21", 21, kJobReconstruct, 6, 0, -1, kJobReconstruct, 21}),
    [](const ::testing::TestParamInfo<RequeueCase>& i) { return std::string(i.param.name); });

TEST(Scheduler, ReleasedDeferredJobsGoToOutputOrReadyInTheirOrder)
{
  JobScheduler s;
  s.init(6);
  const std::pair<uint32_t, uint8_t> deferred[] = {
      {8, kJobOutput}, {4, kJobReconP}, {6, kJobOutputFinish}, {2, kJobOutput}, {4, kJobReconB}};
  for (const auto& d : deferred) {
    DecodeJob* j = s.queue[kQueueParse].pop();
    j->key = d.first;
    j->state = d.second;
    ASSERT_EQ(s.requeue(j, kRequeueDeferred, 0), 0u);
  }
  s.releaseDeferred();
  EXPECT_TRUE(s.queue[kQueueDeferred].empty());
  EXPECT_EQ(drained(s.queue[kQueueOutput]),
            (std::vector<std::pair<uint32_t, uint8_t>>{{2, kJobOutput}, {6, kJobOutputFinish}, {8, kJobOutput}}));
  EXPECT_EQ(drained(s.queue[kQueueReady]),
            (std::vector<std::pair<uint32_t, uint8_t>>{{4, kJobReconP}, {4, kJobReconB}}));
  EXPECT_EQ(s.queue[kQueueParse].size(), 1u);
}

TEST(Scheduler, ASliceGoesOnInTheStateOfItsEntropyCodingAndType)
{
  struct Case {
    bool cabac;
    uint32_t sliceType;
    JobState want;
  };
  const Case cases[] = {
      {false, 2, kJobSliceCavlcI}, {false, 7, kJobSliceCavlcI}, {true, 2, kJobSliceCabacI},
      {true, 7, kJobSliceCabacI},  {true, 0, kJobSliceCabacP},  {true, 5, kJobSliceCabacP},
      {true, 1, kJobSliceCabacB},  {true, 6, kJobSliceCabacB},  {false, 0, kJobUndecodable},
      {false, 1, kJobUndecodable}, {false, 6, kJobUndecodable}, {true, 3, kJobUndecodable},
      {false, 4, kJobUndecodable}, {true, 9, kJobUndecodable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sliceJobState(c.cabac, c.sliceType), c.want) << "cabac " << c.cabac << " slice_type " << c.sliceType;
}
