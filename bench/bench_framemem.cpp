// Cost of the frame-record cycle a reader and a board run per frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "framemem.h"

static void BM_AllocFree1080(benchmark::State& state)
{
  const uint32_t bytes = 1920 * 1080 * 2;
  for (auto _ : state) {
    DFRAME* f = nullptr;
    DFrameMem(DFM_ALLOC, bytes, DFRAME_RECORD_SIZE, &f);
    benchmark::DoNotOptimize(f);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
}
BENCHMARK(BM_AllocFree1080);

static void BM_ShareFree(benchmark::State& state)
{
  DFRAME* f = nullptr;
  DFrameMem(DFM_ALLOC, 1920 * 1080 * 2, DFRAME_RECORD_SIZE, &f);
  for (auto _ : state) {
    DFRAME* d = nullptr;
    DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(&f), &d);
    DFrameMem(DFM_FREE, 0, 0, &d);
  }
  DFrameMem(DFM_FREE, 0, 0, &f);
}
BENCHMARK(BM_ShareFree);

// Baseline: a plain heap block of the same size with its record.
static void BM_MallocFree1080(benchmark::State& state)
{
  const size_t bytes = 1920 * 1080 * 2;
  for (auto _ : state) {
    void* rec = std::calloc(1, DFRAME_RECORD_SIZE);
    void* data = std::malloc(bytes);
    benchmark::DoNotOptimize(rec);
    benchmark::DoNotOptimize(data);
    std::free(data);
    std::free(rec);
  }
}
BENCHMARK(BM_MallocFree1080);

BENCHMARK_MAIN();
