// The analysis runs its tasks on the utility library's worker pool; callers
// take turns, and a participant index owns its scratch for the whole run.
#include <algorithm>
#include <atomic>

#include "kv_internal.h"
#include "kvpool.h"

namespace kvvideo {

namespace {

std::atomic<uint32_t> g_limit{0};

void runTask(void* context, int task, int participant)
{
  const TaskFn& fn = *static_cast<const TaskFn*>(context);
  fn.fn(fn.ctx, task, participant);
}

} // namespace

int poolParticipants()
{
  const int all = kvPoolParticipants();
  const uint32_t limit = g_limit.load(std::memory_order_relaxed);
  return limit == 0 ? all : std::min<int>(all, int(std::min<uint32_t>(limit, 4096)));
}

void poolRun(int count, TaskFn fn, int parts)
{
  if (count <= 0) return;
  kvPoolRun(count, runTask, &fn, parts);
}

uint32_t poolSetLimit(uint32_t limit) { return g_limit.exchange(limit); }

} // namespace kvvideo
