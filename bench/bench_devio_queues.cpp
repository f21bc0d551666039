// Per-frame cost of the board queues: the frame-status ring and a board's
// play list, each against a std::deque guarded by a std::mutex doing the
// same hand-over.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "avframequeue.h"
#include "deviobase.h"
#include "framemem.h"
#include "kvcfg.h"
#include "benchscratch.h"

namespace {

// The board base reads its settings from the configuration store; keep the
// run away from the user's store and never write it.
void isolateConfig()
{
  static bool done = false;
  if (done) return;
  done = true;
  const std::string dir = benchscratch::folder("bench_devio_queues");
  if (!dir.empty()) setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
  kvCFGDisableSave(1);
}

class BenchBoard : public CDevio {
public:
  BenchBoard() : CDevio(0) {}
};

// One board for the whole run: Google Benchmark calls each function several
// times, and a board reads its settings when it is made.
BenchBoard& benchBoard()
{
  isolateConfig();
  static BenchBoard* board = new BenchBoard;
  return *board;
}

AvFrameStatus statusFor(int32_t frame)
{
  AvFrameStatus s;
  memset(&s, 0, sizeof s);
  s.frameNumber = frame;
  return s;
}

// ---------------------------------------------------------------------------
// Frame-status ring of n slots: one snapshot in and one read back per frame,
// as a capture thread and a status reader do. The reader asks for the
// snapshot n - 2 frames back, so the ring stays full and both sides walk all
// n slots (the deque baseline below touches as many entries).

uint32_t lagOf(uint32_t n) { return n > 2 ? n - 2 : 0; }

void BM_RingAddPeek(benchmark::State& state)
{
  const uint32_t n = uint32_t(state.range(0));
  CAVFrameQueue ring(n);
  AvFrameStatus st = statusFor(0);
  AvFrameDescriptor out;
  uint32_t key = 0;
  for (auto _ : state) {
    st.frameNumber = int32_t(++key);
    ring.m_frameAdd(&st, key, 0);
    benchmark::DoNotOptimize(ring.PeekAtOrAfter(&out, key > lagOf(n) ? key - lagOf(n) : 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingAddPeek)->Arg(4)->Arg(32);

// With 512 ancillary bytes per snapshot.
void BM_RingAddPeekAncillary(benchmark::State& state)
{
  const uint32_t n = uint32_t(state.range(0));
  CAVFrameQueue ring(n);
  std::vector<uint8_t> anc(512, 0x5A);
  AvFrameStatus st = statusFor(0);
  st.ancillary = anc.data();
  st.ancillaryLength = uint32_t(anc.size());
  AvFrameDescriptor out;
  uint32_t key = 0;
  for (auto _ : state) {
    st.frameNumber = int32_t(++key);
    ring.m_frameAdd(&st, key, AV_FRAME_ADD_ANC);
    benchmark::DoNotOptimize(ring.PeekAtOrAfter(&out, key > lagOf(n) ? key - lagOf(n) : 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingAddPeekAncillary)->Arg(32);

// The board status path: drain to the newest with SkipAndPeek(Count()).
void BM_RingAddSkipAndPeek(benchmark::State& state)
{
  const uint32_t n = uint32_t(state.range(0));
  CAVFrameQueue ring(n);
  AvFrameStatus st = statusFor(0);
  AvFrameDescriptor out;
  uint32_t key = 0;
  for (auto _ : state) {
    st.frameNumber = int32_t(++key);
    ring.m_frameAdd(&st, key, 0);
    benchmark::DoNotOptimize(ring.SkipAndPeek(&out, int32_t(ring.Count())));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingAddSkipAndPeek)->Arg(32);

// Baseline: the same descriptors through a locked deque of at most n - 1
// entries that drops its oldest when full.
void BM_DequeAddPeek(benchmark::State& state)
{
  const uint32_t n = uint32_t(state.range(0));
  std::deque<AvFrameDescriptor> q;
  std::deque<uint32_t> keys;
  std::mutex m;
  AvFrameStatus st = statusFor(0);
  AvFrameDescriptor out;
  uint32_t key = 0;
  for (auto _ : state) {
    st.frameNumber = int32_t(++key);
    {
      std::lock_guard<std::mutex> lk(m);
      if (q.size() >= n - 1) {
        q.pop_front();
        keys.pop_front();
      }
      q.emplace_back();
      memcpy(&q.back().status, &st, sizeof st);
      q.back().ancillaryLength = 0;
      keys.push_back(key);
    }
    {
      const uint32_t want = key > lagOf(n) ? key - lagOf(n) : 0;
      std::lock_guard<std::mutex> lk(m);
      while (q.size() > 1 && keys.front() < want) {
        q.pop_front();
        keys.pop_front();
      }
      memcpy(&out, &q.front(), sizeof out);
    }
    benchmark::DoNotOptimize(&out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequeAddPeek)->Arg(4)->Arg(32);

// ---------------------------------------------------------------------------
// Play list: PutPlayFrame at the head, the play thread takes the tail. The
// frames are allocated once, so this is the hand-over alone.

void BM_PlayQueuePutTake(benchmark::State& state)
{
  BenchBoard& board = benchBoard();
  const int depth = int(state.range(0));
  std::vector<DFRAME*> frames(size_t(depth) + 1, nullptr);
  for (DFRAME*& f : frames) DFrameMem(DFM_ALLOC, 4096, DFRAME_RECORD_SIZE, &f);
  // Keep `depth` frames queued so the list is not trivially empty.
  for (int i = 0; i < depth; ++i) {
    frames[size_t(i)]->framesLeft = 1;
    board.PutPlayFrame(&frames[size_t(i)], 1, 0, 1);
  }
  DFRAME* spare = frames[size_t(depth)];
  spare->framesLeft = 1;
  for (auto _ : state) {
    DFRAME* f = spare;
    board.PutPlayFrame(&f, 1, 0, 1);
    spare = static_cast<DFRAME*>(d_ListRemoveTail(board.m_playQ));
    benchmark::DoNotOptimize(spare);
  }
  state.SetItemsProcessed(state.iterations());
  DFrameMem(DFM_FREE, 0, 0, &spare);
  board.ClearPlayQ();
}
BENCHMARK(BM_PlayQueuePutTake)->Arg(0)->Arg(8);

// The whole per-frame cycle of a producer: GetPlayFrame, PutPlayFrame, and
// the consumer taking and freeing it.
void BM_PlayQueueGetPutFree(benchmark::State& state)
{
  BenchBoard& board = benchBoard();
  const uint32_t bytes = uint32_t(state.range(0));
  for (auto _ : state) {
    DFRAME* f = nullptr;
    if (board.GetPlayFrame(&f, bytes, 1) != 0) {
      state.SkipWithError("GetPlayFrame failed");
      break;
    }
    f->framesLeft = 1;
    board.PutPlayFrame(&f, 1, 0, 1);
    DFRAME* t = static_cast<DFRAME*>(d_ListRemoveTail(board.m_playQ));
    DFrameMem(DFM_FREE, 0, 0, &t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayQueueGetPutFree)->Arg(1920 * 1080 * 2);

// Baseline: frame pointers through a locked deque.
void BM_DequePutTake(benchmark::State& state)
{
  std::deque<DFRAME*> q;
  std::mutex m;
  const int depth = int(state.range(0));
  std::vector<DFRAME*> frames(size_t(depth) + 1, nullptr);
  for (DFRAME*& f : frames) DFrameMem(DFM_ALLOC, 4096, DFRAME_RECORD_SIZE, &f);
  for (int i = 0; i < depth; ++i) q.push_front(frames[size_t(i)]);
  DFRAME* spare = frames[size_t(depth)];
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lk(m);
      q.push_front(spare);
    }
    {
      std::lock_guard<std::mutex> lk(m);
      spare = q.back();
      q.pop_back();
    }
    benchmark::DoNotOptimize(spare);
  }
  state.SetItemsProcessed(state.iterations());
  for (DFRAME* f : q) DFrameMem(DFM_FREE, 0, 0, &f);
  DFrameMem(DFM_FREE, 0, 0, &spare);
}
BENCHMARK(BM_DequePutTake)->Arg(0)->Arg(8);

void BM_DequeAllocPutFree(benchmark::State& state)
{
  std::deque<DFRAME*> q;
  std::mutex m;
  const uint32_t bytes = uint32_t(state.range(0));
  for (auto _ : state) {
    DFRAME* f = nullptr;
    DFrameMem(DFM_ALLOC, (bytes + 0x3FFFu) & ~0x3FFFu, DFRAME_EXT_RECORD_SIZE, &f);
    {
      std::lock_guard<std::mutex> lk(m);
      q.push_front(f);
    }
    DFRAME* t;
    {
      std::lock_guard<std::mutex> lk(m);
      t = q.back();
      q.pop_back();
    }
    DFrameMem(DFM_FREE, 0, 0, &t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequeAllocPutFree)->Arg(1920 * 1080 * 2);

} // namespace

BENCHMARK_MAIN();
