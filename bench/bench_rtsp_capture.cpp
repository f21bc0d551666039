// RTSP capture into a movie: $LUMRIX_BENCH_RTSP_SECONDS (30 by default) of
// 1080p50 H.264 at 20 Mb/s with stereo AAC, served in real time over
// RTSP/UDP by a GStreamer RTSP server on loopback, recorded into a .mov by
// the transport library's RTSP recorder (one thread: its event loop), beside
// `ffmpeg -threads 1 -rtsp_transport udp -i rtsp://... -c copy out.mov`
// against the same server. Both take as long as the stream lasts, so the
// rows that matter are the CPU seconds (user + system of the recording
// process) and the packets and bits recorded; packets/s and Gb/s over the
// wall time show that nothing was lost. Files go under /tmp and are removed.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "../tests/support/gstrtspserver.h"
#include "wexlqtfilesink.h"

namespace {

int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_RTSP_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 30;
}

double CpuSeconds(const rusage& u)
{
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

uint64_t FileBytes(const std::string& path)
{
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

struct Scratch {
  std::string dir, clip;
  Scratch()
  {
    char d[] = "/tmp/bench_rtsp_capture.XXXXXX";
    if (!mkdtemp(d)) return;
    dir = d;
    clip = dir + "/clip.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -f lavfi -i "
                            "sine=frequency=1000:sample_rate=48000 -t " + std::to_string(Seconds()) +
                            " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 10M -g 50 -bf 0"
                            " -pix_fmt yuv420p -c:a aac -b:a 192k -ar 48000 -ac 2 '" + clip + "'";
    if (std::system(cmd.c_str()) != 0) clip.clear();
  }
  ~Scratch()
  {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

Scratch& S()
{
  static Scratch s;
  return s;
}

// The GStreamer server of the clip; each session starts the clip anew.
struct Server : lumrixtest::GstRtspServer {
  Server() : GstRtspServer(S().clip) {}
};

// Audio and video packets (units) of a movie, as ffprobe counts them.
uint64_t MovieUnits(const std::string& path)
{
  FILE* p = popen(("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'")
                      .c_str(),
                  "r");
  uint64_t units = 0;
  for (unsigned long long n = 0; p && fscanf(p, "%llu", &n) == 1;) units += n;
  if (p) pclose(p);
  return units;
}

// `rtpPackets` 0: not counted (ffmpeg tells none).
void Report(benchmark::State& state, double wall, double cpu, uint64_t rtpPackets, const std::string& movie)
{
  const uint64_t bytes = FileBytes(movie);
  if (rtpPackets) state.counters["packets/s"] = wall > 0 ? double(rtpPackets) / wall : 0;
  state.counters["Gb/s"] = wall > 0 ? double(bytes) * 8 / wall / 1e9 : 0;
  state.counters["cpu_s"] = cpu;
  state.counters["units"] = double(MovieUnits(movie));
  state.counters["MB"] = double(bytes) / 1e6;
}

void BM_RtspCaptureLumrix(benchmark::State& state)
{
  if (S().clip.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  Server server;
  if (server.port <= 0) {
    state.SkipWithError("the GStreamer RTSP server did not start");
    return;
  }
  const std::string out = S().dir + "/ours.mov";
  for (auto _ : state) {
    unlink(out.c_str());
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    wexl::RtspMovieRecorder recorder;
    if (!recorder.setUp(server.url(), out, false)) {
      state.SkipWithError("the RTSP session could not be set up");
      return;
    }
    const std::atomic<bool> stop{false};
    recorder.run(stop);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    Report(state, wall, CpuSeconds(after) - CpuSeconds(before), recorder.packetsReceived(), out);
    state.SetIterationTime(wall);
  }
}

void BM_RtspCaptureFfmpeg(benchmark::State& state)
{
  if (S().clip.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  Server server;
  if (server.port <= 0) {
    state.SkipWithError("the GStreamer RTSP server did not start");
    return;
  }
  const std::string out = S().dir + "/ffmpeg.mov";
  for (auto _ : state) {
    unlink(out.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-rtsp_transport", "udp", "-i",
             server.url().c_str(), "-c", "copy", out.c_str(), (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    rusage used{};
    wait4(pid, &status, 0, &used);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    Report(state, wall, CpuSeconds(used), 0, out);
    state.SetIterationTime(wall);
  }
}

BENCHMARK(BM_RtspCaptureLumrix)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RtspCaptureFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
