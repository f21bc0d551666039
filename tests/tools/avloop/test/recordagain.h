// avloop's record run again when the host, not the board, missed frames.
// The record runs in real time: a host held up past the card's ring (the
// engine or a coder under a sanitizer with other tests beside it) misses
// input frames, which the board numbers as a gap, and the engine drops the
// pictures it was late for. Such a run says nothing of the path under
// test, so it is made again, at most twice; the caller checks the last.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"

namespace recordagain {

// The board's numbers of the frames avloop took (kept, stills and sync
// frames), in DIR/out/frames.log's order.
inline std::vector<long> recordedNumbers(const std::string& dir)
{
  std::vector<long> numbers;
  std::istringstream in(lumrixtest::readFile(dir + "/out/frames.log"));
  for (std::string l; std::getline(in, l);)
    for (const char* word : {"frame ", "still ", "sync "})
      if (l.compare(0, strlen(word), word) == 0) numbers.push_back(atol(l.c_str() + strlen(word)));
  return numbers;
}

inline bool numbersHaveAGap(const std::string& dir)
{
  const std::vector<long> numbers = recordedNumbers(dir);
  for (size_t n = 1; n < numbers.size(); ++n)
    if (numbers[n] != numbers[n - 1] + 1) return true;
  return false;
}

// LINE (avloop's command, --out=out) run in DIR with a fresh DIR/out.
inline lumrixtest::RunResult recordWithoutAGap(const std::string& dir, const std::string& line,
                                               const std::string& what)
{
  for (int attempt = 0;; ++attempt) {
    lumrixtest::RunResult r = lumrixtest::runShellIn("avloop", dir, "rm -rf out && mkdir out && " + line);
    if (attempt == 2 || !numbersHaveAGap(dir)) return r;
    fprintf(stderr, "the %s record missed input frames (a held-up host): run again\n", what.c_str());
  }
}

} // namespace recordagain
