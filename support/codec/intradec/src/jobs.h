// Job records and the scheduler's queues. A job carries work of one
// picture from state to state; each queue is a binary min-heap keyed by
// (key, state), so that workers finish older pictures before newer ones.
#pragma once

#include <stdint.h>

#include <vector>

namespace intradec {

struct Picture;

// Every state a job passes through; the number also orders jobs of one key.
enum JobState : uint8_t {
  kJobRelease = 1,           // frees the job's payload buffer (close)
  kJobAllocate = 2,          // gives the job its payload buffer (open)
  kJobOutputFinish = 3,      // bookkeeping of a delivery converted in an earlier call
  kJobPictureDone = 4,       // the picture is reconstructed: it waits for output
  kJobOutput = 5,            // delivers a picture into the caller's frame
  kJobParseNeedPicture = 6,  // a parse that found no free picture record
  kJobParseNeedData = 7,     // a parse waiting for the rest of a NAL unit
  kJobParse = 8,             // takes the next NAL units of the pending input
  kJobSliceCabacI = 9,
  kJobSliceCavlcI = 10,
  kJobReconstruct = 11,  // intra reconstruction of a frame or field slice
  kJobReconIntraMbaff = 12,
  kJobSliceCabacP = 13,
  kJobReconP = 15,
  kJobReconPMbaff = 16,  // no handler: MBAFF P pictures are not decoded
  kJobSliceCabacB = 17,
  kJobReconB = 19,
  kJobReconBMbaff = 20,  // no handler: MBAFF B pictures are not decoded
  kJobUndecodable = 21,  // CAVLC P and B, SP and SI slices: no handler
};

// The slice data state a parsed slice goes on with.
inline JobState sliceJobState(bool cabac, uint32_t sliceType)
{
  switch (sliceType % 5) {
  case 2: return cabac ? kJobSliceCabacI : kJobSliceCavlcI;
  case 0: return cabac ? kJobSliceCabacP : kJobUndecodable;
  case 1: return cabac ? kJobSliceCabacB : kJobUndecodable;
  default: return kJobUndecodable;
  }
}

// A handler's result above this stops decoding with that error.
constexpr uint32_t kFirstJobError = 11;

enum QueueId : uint8_t { kQueueReady = 0, kQueueOutput, kQueueParse, kQueueDeferred, kQueueHolding, kQueueCount };

// What a handler asks for its job next.
// What a handler asks for its job next.
enum RequeueCode : uint8_t {
  kRequeueParseSame = 1,   // into the parse queue, state unchanged (also 9)
  kRequeueReady = 3,       // into the ready queue, state unchanged
  kRequeueToParse = 4,     // state 8, into the parse queue: the job is free again
  kRequeueOutput = 5,      // state 5, output queue, or deferred when far ahead
  kRequeueFinishLater = 6, // state 3, into the output queue
  kRequeueDeferred = 7,    // waits in the deferred queue
  kRequeueLeave = 8,       // leaves the scheduler
  kRequeueWaitPicture = 9, // into the parse queue, state unchanged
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
  // The queued jobs in heap order (not their order of leaving).
  const std::vector<DecodeJob*>& jobs() const { return heap_; }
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

  // Queues the job by its handler's result. Returns 0, or the error the
  // worker stores: a result of 11 and above (the job is not queued), or 2 and
  // 10, which still free the job into the parse queue.
  uint32_t requeue(DecodeJob* j, uint32_t code, uint32_t nextOutput)
  {
    if (code >= kFirstJobError) return code;
    switch (code) {
    case kRequeueParseSame:
    case kRequeueWaitPicture: queue[kQueueParse].push(j); return 0;
    case kRequeueReady: queue[kQueueReady].push(j); return 0;
    case kRequeueOutput:
      j->state = kJobOutput;
      // Pictures far ahead of the output position wait aside, so that the
      // output queue never fills with them and starves the parser.
      if (j->key == nextOutput || queue[kQueueOutput].size() < jobs.size() / 2)
        queue[kQueueOutput].push(j);
      else
        queue[kQueueDeferred].push(j);
      return 0;
    case kRequeueFinishLater:
      j->state = kJobOutputFinish;
      queue[kQueueOutput].push(j);
      return 0;
    case kRequeueDeferred: queue[kQueueDeferred].push(j); return 0;
    case kRequeueLeave: return 0;
    default:  // 0, 2, 4, 10: the job is free again
      j->state = kJobParse;
      j->key = 0;
      j->pic = nullptr;
      queue[kQueueParse].push(j);
      return code == kRequeueToParse ? 0 : code;
    }
  }

  // Deferred jobs, in their order, back to where they can run: deliveries
  // to the output queue, everything else to the ready queue.
  void releaseDeferred()
  {
    while (DecodeJob* j = queue[kQueueDeferred].pop())
      queue[(j->state == kJobOutput || j->state == kJobOutputFinish) ? kQueueOutput : kQueueReady].push(j);
  }
};

} // namespace intradec
