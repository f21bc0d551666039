// Picture benchmarks' shared pieces: noise frames, the size a case's
// argument names (1080 or 2160 rows) and the frames/s counter.
#pragma once

#include <benchmark/benchmark.h>

#include <stdint.h>

#include <random>
#include <vector>

namespace benchframes {

inline std::vector<uint8_t> noise(size_t n, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(16 + rng() % 220);
  return b;
}

inline int heightOf(benchmark::State& s) { return int(s.range(0)); }
inline int widthOf(benchmark::State& s) { return s.range(0) == 2160 ? 3840 : 1920; }

inline void rate(benchmark::State& s)
{
  s.counters["frames/s"] = benchmark::Counter(double(s.iterations()), benchmark::Counter::kIsRate);
}

} // namespace benchframes
