// The outside tools the tests compare the product with (ffmpeg, ffprobe,
// mediainfo, sox): whether one is installed, the skip of a test that needs
// one, a command's output, and the timecode arithmetic their answers are
// checked with. Header only, no product library needed.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "filebytes.h"

namespace lumrixtest {

inline bool onCi()
{
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

inline bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// What a command writes on its standard output, every byte (pictures,
// samples); empty when it cannot be started.
inline std::string runBytes(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A command's text answer, without the line ends at its close.
inline std::string run(const std::string& cmd)
{
  std::string out = runBytes(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A file's bytes; empty when it cannot be read.
inline std::string slurp(const std::string& path) { return fileBytes(path); }

// An ASCII path in the wide form the engine's open takes.
inline std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Polls a condition other threads make true, every 2 ms up to `limit`;
// true as soon as it holds.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// SMPTE timecode arithmetic: a text "HH:MM:SS:FF" (or with ';' before the
// frames) plus frames at a nominal rate, with drop-frame numbering when
// `drop` (two numbers dropped each minute but every tenth, at 30 frames).
inline std::string addFrames(const std::string& tc, long frames, int fps, bool drop = false)
{
  int h = 0, m = 0, s = 0, f = 0;
  sscanf(tc.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f);
  const long minutes = h * 60L + m;
  long n = (minutes * 60 + s) * fps + f;
  if (drop) n -= 2 * (minutes - minutes / 10);
  n += frames;
  if (drop) {
    // Back from a count to a label: add the numbers skipped so far.
    const long perTen = 10 * 60 * 30 - 18, perMinute = 60 * 30 - 2;
    const long tens = n / perTen, rest = n % perTen;
    n += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / perMinute) : 0);
  }
  char t[32];
  snprintf(t, sizeof t, "%02ld:%02ld:%02ld%c%02ld", n / fps / 3600 % 24, n / fps / 60 % 60, n / fps % 60,
           drop ? ';' : ':', n % fps);
  return t;
}

}  // namespace lumrixtest

// Skips the test when one of the named tools is missing (under CI=true the
// skip fails it, tests/support/testenv.cpp): LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe").
#define LUMRIX_NEED_TOOLS(...)                                  \
  do {                                                          \
    for (const char* tool_ : {__VA_ARGS__})                     \
      if (!lumrixtest::haveTool(tool_)) {                       \
        if (lumrixtest::onCi()) FAIL() << tool_ << " is needed"; \
        GTEST_SKIP() << tool_ << " is not installed";           \
      }                                                         \
  } while (0)
