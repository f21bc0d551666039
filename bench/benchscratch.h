// Scratch files of the benchmark programs: a private folder under /tmp,
// removed with everything in it when the program ends.
#ifndef BENCHSCRATCH_H
#define BENCHSCRATCH_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace benchscratch {

// A new folder /tmp/<name>.XXXXXX, or "" when none can be made.
inline std::string folder(const std::string& name)
{
  std::string pattern = "/tmp/" + name + ".XXXXXX";
  if (!mkdtemp(&pattern[0])) return std::string();
  static std::vector<std::string> made;
  if (made.empty())
    atexit([] {
      std::error_code ec;
      for (const std::string& f : made) std::filesystem::remove_all(f, ec);
    });
  made.push_back(pattern);
  return pattern;
}

// A file ffmpeg makes once per run (`ffmpeg -nostdin -v error -y ARGS
// 'path'`) in a folder of its own, removed at exit; or the file the
// environment variable `given` names, kept, so two builds can be compared
// in alternating runs. "" when ffmpeg failed.
inline std::string ffmpegFile(const char* given, const std::string& name, const std::string& file,
                              const std::string& args)
{
  if (const char* g = getenv(given)) return g;
  const std::string dir = folder(name);
  if (dir.empty()) return std::string();
  const std::string path = dir + "/" + file;
  if (system(("ffmpeg -nostdin -v error -y " + args + " '" + path + "'").c_str()) != 0) return std::string();
  return path;
}

// An ffmpeg audio filter spreading a mono source over eight channels, each
// at its own level (0.9, 0.8, ... 0.2), so no two channels are equal.
inline std::string eightChannelPan()
{
  std::string pan = "pan=8c";
  for (int i = 0; i < 8; ++i) pan += "|c" + std::to_string(i) + "=0." + std::to_string(9 - i) + "*c0";
  return pan;
}

// Processor time of the whole process (every thread), in seconds.
inline double processCpu()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A positive count from the environment variable `name`, else `fallback`.
inline int envCount(const char* name, int fallback)
{
  const char* e = getenv(name);
  const int n = e ? atoi(e) : fallback;
  return n > 0 ? n : fallback;
}

inline bool sh(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// Seconds a shell command takes; *ok tells whether it succeeded.
inline double timed(const std::string& cmd, bool* ok)
{
  const auto t0 = std::chrono::steady_clock::now();
  *ok = sh(cmd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds a shell command takes, or -1 when it fails.
inline double wallSeconds(const std::string& cmd)
{
  bool ok = false;
  const double t = timed(cmd, &ok);
  return ok ? t : -1;
}

// A 2 s 1080p25 MPEG-2 4:2:2 OP1a file with a 1 kHz PCM sound track.
inline bool hdMxfWithSound(const std::string& path)
{
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                          "sine=frequency=1000:sample_rate=48000 -t 2 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M "
                          "-c:a pcm_s16le -f mxf '" + path + "'";
  return system(cmd.c_str()) == 0;
}

// Times `cmd` as a whole process once an iteration; the file it writes,
// `out`, is removed before each run and after the last.
inline void timeWrites(benchmark::State& state, const std::string& cmd, const std::string& out)
{
  for (auto _ : state) {
    std::remove(out.c_str());
    const double s = wallSeconds(cmd);
    if (s < 0) return state.SkipWithError(("failed: " + cmd).c_str());
    state.SetIterationTime(s);
  }
  std::remove(out.c_str());
}

// The main of a program whose benchmarks share one fixture: made once
// before them and removed after; one that cannot be made ends the program
// with 1 and `why` on stderr.
inline int runWithFixture(int argc, char** argv, const char* why, bool (*make)(), void (*remove)())
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!make()) {
    fprintf(stderr, "%s: %s\n", argv[0], why);
    remove();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove();
  return 0;
}

}  // namespace benchscratch

#endif
