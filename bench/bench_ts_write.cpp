// The transport-stream writer through the host: a 1080p50 H.264 movie at
// 20 Mb/s with four PCM pairs, $LUMRIX_BENCH_TS_SECONDS seconds (60 by
// default; ffmpeg makes it once), copied picture by picture with its sound
// (mfcopy -i) to a .ts with the pairs as AAC, against
// `ffmpeg -map 0 -c:v copy -c:a aac -f mpegts`; and the pictures alone,
// against `ffmpeg -c copy -f mpegts`; and the movie with its sound to
// on-demand HLS of 6 s segments (hlsvod://), against
// `ffmpeg -c:v copy -c:a aac -f hls -hls_time 6`. Both sides run as
// programs, so both pay a process start and the reading of the movie.
// Pacing: a 10 s 720p50 movie to rtp:// on loopback, ours at full speed
// (the writer paces by the PCR) against `ffmpeg -re -f rtp_mpegts`; the
// counter p99_ms is how far the 99th-percentile datagram arrives from its
// RTP time (both measured from the first datagram).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>
#include <cstdio>
#include <functional>
#include <string>

#ifndef MFCOPY_PROGRAM
#define MFCOPY_PROGRAM "mfcopy"
#endif
#ifndef LUMRIX_PLUGIN_FOLDER
#define LUMRIX_PLUGIN_FOLDER ""
#endif

namespace {

int Seconds()
{
  const char* s = getenv("LUMRIX_BENCH_TS_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 60;
}

const std::string& Folder()
{
  static const std::string dir = [] {
    char d[] = "/tmp/bench_ts_write.XXXXXX";
    if (!mkdtemp(d)) return std::string();
    static std::string made = d;
    std::atexit([] { std::system(("rm -rf '" + made + "'").c_str()); });
    return made;
  }();
  return dir;
}

// The movie with or without its four pairs.
const std::string& Movie(bool sound)
{
  static const std::string withSound = [] {
    const std::string p = Folder() + "/clip_1080p50_4pairs.mov";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000 -t " + std::to_string(Seconds()) +
                      " -map 0:v";
    for (int i = 0; i < 4; ++i) cmd += " -map 1:a";
    cmd += " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 10M -g 50 -bf 2 -pix_fmt yuv420p"
           " -c:a pcm_s16le -ac 2 '" + p + "'";
    return Folder().empty() || std::system(cmd.c_str()) != 0 ? std::string() : p;
  }();
  static const std::string alone = [] {
    const std::string p = Folder() + "/clip_1080p50.mov";
    if (withSound.empty()) return std::string();
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + withSound + "' -map 0:v -c copy '" + p + "'";
    return std::system(cmd.c_str()) != 0 ? std::string() : p;
  }();
  return sound ? withSound : alone;
}

double WallSeconds(const std::string& cmd)
{
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Ours(const std::string& movie, const std::string& out)
{
  return "LUMRIX_PLUGIN_DIR='" LUMRIX_PLUGIN_FOLDER "' LUMRIX_LOG_STDERR=0 '" MFCOPY_PROGRAM "' -i '" + movie +
         "' '" + out + "' 78 >/dev/null 2>&1";
}

void Run(benchmark::State& state, const std::string& cmd)
{
  for (auto _ : state) {
    const double s = WallSeconds(cmd);
    if (s < 0) return state.SkipWithError(("failed: " + cmd).c_str());
    state.SetIterationTime(s);
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(Seconds()) * 50 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TswWithAac(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, Ours(Movie(true), Folder() + "/ours.ts"));
}

void BM_FfmpegWithAac(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Movie(true) + "' -map 0 -c:v copy -c:a aac -f mpegts '" +
                 Folder() + "/ffmpeg.ts'");
}

void BM_TswVideoAlone(benchmark::State& state)
{
  if (Movie(false).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, Ours(Movie(false), Folder() + "/ours_video.ts"));
}

void BM_FfmpegVideoAlone(benchmark::State& state)
{
  if (Movie(false).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Movie(false) + "' -c copy -f mpegts '" + Folder() +
                 "/ffmpeg_video.ts'");
}

void BM_TswHlsVod(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  const std::string dir = Folder() + "/hls_ours";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  Run(state, Ours(Movie(true), "hlsvod://" + dir + "/show.m3u8?seconds=6"));
}

void BM_FfmpegHlsVod(benchmark::State& state)
{
  if (Movie(true).empty()) return state.SkipWithError("ffmpeg could not make the movie");
  const std::string dir = Folder() + "/hls_ffmpeg";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Movie(true) + "' -map 0 -c:v copy -c:a aac -f hls -hls_time 6 "
                 "-hls_playlist_type vod '" + dir + "/show.m3u8'");
}

const std::string& PacingMovie()
{
  static const std::string p = [] {
    const std::string m = Folder() + "/clip_720p50.mov";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=50 -t 10 -c:v libx264 "
                            "-preset ultrafast -b:v 8M -maxrate 8M -bufsize 4M -g 50 -bf 2 -pix_fmt yuv420p '" +
                            m + "'";
    return Folder().empty() || std::system(cmd.c_str()) != 0 ? std::string() : m;
  }();
  return p;
}

// Runs `sender` (given the loopback port) while a socket receives its RTP
// datagrams; the 99th percentile of |arrival - RTP time| in seconds, or -1.
double PacingP99(const std::function<std::string(int)>& sender)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int room = 16 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  timeval wait{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  std::atomic<bool> done{false};
  std::vector<std::pair<double, uint32_t>> got;  // arrival, RTP time
  std::thread rx([&] {
    uint8_t b[2048];
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      const ssize_t n = recv(fd, b, sizeof b, 0);
      if (n >= 12) {
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        got.emplace_back(at, uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7]);
      } else if (done) {
        break;  // nothing for a while after the sender ended
      }
    }
  });
  const int rc = std::system(sender(ntohs(a.sin_port)).c_str());
  done = true;
  rx.join();
  close(fd);
  if (rc != 0 || got.size() < 100) return -1;
  std::vector<double> off;
  for (const auto& g : got)
    off.push_back(std::abs(g.first - got[0].first - double(uint32_t(g.second - got[0].second)) / 90000));
  std::sort(off.begin(), off.end());
  return off[off.size() * 99 / 100];
}

void Pacing(benchmark::State& state, const std::function<std::string(int)>& sender)
{
  if (PacingMovie().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  double p99 = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    p99 = PacingP99(sender);
    if (p99 < 0) return state.SkipWithError("the stream did not arrive");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["p99_ms"] = p99 * 1000;
}

void BM_TswRtpPacing(benchmark::State& state)
{
  Pacing(state, [](int port) { return Ours(PacingMovie(), "rtp://127.0.0.1:" + std::to_string(port)); });
}

void BM_FfmpegRtpPacing(benchmark::State& state)
{
  Pacing(state, [](int port) {
    return "ffmpeg -nostdin -v error -re -i '" + PacingMovie() + "' -map 0:v -c copy -f rtp_mpegts rtp://127.0.0.1:" +
           std::to_string(port);
  });
}

}  // namespace

BENCHMARK(BM_TswWithAac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegWithAac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TswVideoAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegVideoAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TswHlsVod)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegHlsVod)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TswRtpPacing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegRtpPacing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
