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
  s.requeue(a, kRequeueReady);
  DecodeJob* b = s.queue[kQueueParse].pop();
  s.requeue(b, kRequeueParseSame);
  EXPECT_EQ(s.queue[kQueueReady].size(), 1u);
  EXPECT_EQ(s.queue[kQueueParse].size(), 53u);
  DecodeJob* done = s.queue[kQueueReady].pop();
  done->state = kJobPictureDone;
  s.requeue(done, kRequeueToParse);
  EXPECT_EQ(done->state, kJobParse);
  EXPECT_EQ(done->key, 0u);
  EXPECT_EQ(done->pic, nullptr);
  s.queue[kQueueReady].push(s.queue[kQueueParse].pop());
  s.reset();
  EXPECT_TRUE(s.queue[kQueueReady].empty());
  EXPECT_EQ(s.queue[kQueueParse].size(), 54u);
}
