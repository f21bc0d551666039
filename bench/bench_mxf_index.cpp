// Edit-unit look-up in an MXF index table the size of a 10-hour file
// (900,000 edit units at 25 a second, one segment per 10 seconds): the cost
// per frame must not depend on where the frame lies.
#include "mxflib.h"

#include <benchmark/benchmark.h>

namespace {

constexpr mxflib::Position kFrames = 900000;
constexpr mxflib::Position kPerSegment = 250;

const mxflib::IndexTable& LongIndex()
{
  static const mxflib::IndexTable table = [] {
    mxflib::IndexTable t;
    for (mxflib::Position start = 0; start < kFrames; start += kPerSegment) {
      mxflib::IndexSegment s;
      s.StartPosition = start;
      s.Duration = kPerSegment;
      s.EditRateNum = 25;
      s.EditRateDen = 1;
      s.Entries.resize(kPerSegment);
      for (mxflib::Position i = 0; i < kPerSegment; ++i)
        s.Entries[static_cast<size_t>(i)].StreamOffset = static_cast<uint64_t>(start + i) * 150000;
      t.AddSegment(std::move(s));
    }
    return t;
  }();
  return table;
}

void BM_LookupAt(benchmark::State& state)
{
  const auto& t = LongIndex();
  mxflib::Position eu = state.range(0) * (kFrames - 1) / 100;
  for (auto _ : state) benchmark::DoNotOptimize(t.Lookup(eu, 0, true));
}
// Position in percent of the file.
BENCHMARK(BM_LookupAt)->Arg(0)->Arg(50)->Arg(100);

void BM_LookupSequential(benchmark::State& state)
{
  const auto& t = LongIndex();
  mxflib::Position eu = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.Lookup(eu, 0, true));
    if (++eu == kFrames) eu = 0;
  }
}
BENCHMARK(BM_LookupSequential);

void BM_LookupConstantSize(benchmark::State& state)
{
  mxflib::IndexTable t;
  mxflib::IndexSegment s;
  s.EditUnitByteCount = 250000;
  t.AddSegment(s);
  mxflib::Position eu = state.range(0);
  for (auto _ : state) benchmark::DoNotOptimize(t.Lookup(eu, 0, false));
}
BENCHMARK(BM_LookupConstantSize)->Arg(0)->Arg(899999);

}  // namespace

BENCHMARK_MAIN();
