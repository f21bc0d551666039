// One of our programs beside ffmpeg doing the same job, whole processes
// alternating in one run: a scratch folder the programs take as their
// configuration folder, and the race itself.
#ifndef BENCHRACE_H
#define BENCHRACE_H

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "benchscratch.h"

namespace benchscratch {

// A scratch folder /tmp/<name>.XXXXXX, also the configuration folder of
// the programs started (and their plug-in folder the build names, unless
// the caller chose one); "" when none can be made.
inline std::string programFolder(const std::string& name)
{
  const std::string dir = folder(name);
  if (dir.empty()) return dir;
  setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
#ifdef LUMRIX_PLUGIN_FOLDER
  if (!getenv("LUMRIX_PLUGIN_DIR")) setenv("LUMRIX_PLUGIN_DIR", LUMRIX_PLUGIN_FOLDER, 1);
#endif
  return dir;
}

// Each iteration runs `ours` and then `theirs`; the iteration's time is
// ours. Counters: "ffmpeg_s", ffmpeg's mean time, and "ffmpeg_ratio", its
// time over ours (above 1: we are faster), both over all iterations. Our
// total seconds in *oursTotal; false (and the state's error) when either
// command failed, `ourName` naming ours.
inline bool raceProcesses(benchmark::State& state, const std::string& ours, const std::string& theirs,
                          const char* ourName, double* oursTotal = nullptr)
{
  double usT = 0, themT = 0;
  for (auto _ : state) {
    bool okUs = false, okThem = false;
    const double us = timed(ours, &okUs);
    const double them = timed(theirs, &okThem);
    if (!okUs || !okThem) {
      state.SkipWithError(okUs ? "ffmpeg failed" : (std::string(ourName) + " failed").c_str());
      return false;
    }
    usT += us;
    themT += them;
    state.SetIterationTime(us);
  }
  state.counters["ffmpeg_s"] = themT / double(state.iterations());
  state.counters["ffmpeg_ratio"] = usT > 0 ? themT / usT : 0;
  if (oursTotal) *oursTotal = usT;
  return true;
}

}  // namespace benchscratch

#endif
