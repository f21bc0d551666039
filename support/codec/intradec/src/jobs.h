// Job records and the scheduler's queues. A job carries work of one
// picture from state to state; each queue is a binary min-heap keyed by
// (key, state), so that workers finish older pictures before newer ones.
#pragma once

#include <stdint.h>

#include <vector>

namespace intradec {

struct Picture;

enum JobState : uint8_t {
  kJobPictureDone = 4,   // the picture is reconstructed: it waits for output
  kJobParse = 8,         // takes the next NAL units of the pending input
  kJobReconstruct = 11,  // reconstructs the picture's samples
};

enum QueueId : uint8_t { kQueueReady = 0, kQueueOutput, kQueueParse, kQueueDeferred, kQueueHolding, kQueueCount };

// What a handler asks for its job next.
enum RequeueCode : uint8_t {
  kRequeueParseSame = 1,  // into the parse queue, state unchanged
  kRequeueReady = 3,      // into the ready queue, state unchanged
  kRequeueToParse = 4,    // state 8, into the parse queue: the job is free again
};

struct DecodeJob {
  uint8_t state = kJobParse;
  uint32_t key = 0;
  Picture* pic = nullptr;
};

class JobQueue {
public:
  void reserve(size_t n) { heap_.reserve(n); }
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  DecodeJob* front() const { return heap_.empty() ? nullptr : heap_.front(); }
  void clear() { heap_.clear(); }

  // Last, then up while the parent's key is greater, or equal with a state
  // at least the job's.
  void push(DecodeJob* j)
  {
    heap_.push_back(j);
    size_t i = heap_.size() - 1;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!aboveOrEqual(heap_[parent], heap_[i])) break;
      std::swap(heap_[parent], heap_[i]);
      i = parent;
    }
  }

  DecodeJob* pop()
  {
    if (heap_.empty()) return nullptr;
    DecodeJob* top = heap_.front();
    heap_.front() = heap_.back();
    heap_.pop_back();
    size_t i = 0;
    for (;;) {
      const size_t l = 2 * i + 1, r = l + 1;
      if (l >= heap_.size()) break;
      size_t c = l;
      if (r < heap_.size() && aboveOrEqual(heap_[l], heap_[r])) c = r;
      if (!aboveOrEqual(heap_[i], heap_[c])) break;
      std::swap(heap_[i], heap_[c]);
      i = c;
    }
    return top;
  }

private:
  // a goes after (or with) b: a greater key, or an equal key and a state at least b's.
  static bool aboveOrEqual(const DecodeJob* a, const DecodeJob* b)
  {
    return a->key > b->key || (a->key == b->key && a->state >= b->state);
  }
  std::vector<DecodeJob*> heap_;
};

struct JobScheduler {
  std::vector<DecodeJob> jobs;
  JobQueue queue[kQueueCount];

  void init(size_t count)
  {
    jobs.assign(count, DecodeJob());
    for (JobQueue& q : queue) {
      q.clear();
      q.reserve(count);
    }
    for (DecodeJob& j : jobs) queue[kQueueParse].push(&j);
  }

  // Every job back to the parse queue, free (reset and backward seek).
  void reset()
  {
    for (JobQueue& q : queue) q.clear();
    for (DecodeJob& j : jobs) {
      j = DecodeJob();
      queue[kQueueParse].push(&j);
    }
  }

  void requeue(DecodeJob* j, RequeueCode code)
  {
    switch (code) {
    case kRequeueParseSame: queue[kQueueParse].push(j); break;
    case kRequeueReady: queue[kQueueReady].push(j); break;
    case kRequeueToParse:
      j->state = kJobParse;
      j->key = 0;
      j->pic = nullptr;
      queue[kQueueParse].push(j);
      break;
    }
  }
};

} // namespace intradec
