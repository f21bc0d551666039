// Network reception: a 1080p50 H.264 transport stream of 20 Mb/s
// ($LUMRIX_BENCH_NET_SECONDS, 20 by default) taken apart by the capture
// sink from memory in 1316-byte blocks (packets/s, Gb/s, CPU seconds),
// beside one `ffmpeg -threads 1 -i f.ts -map 0 -c copy -f null -` run; and
// the same bytes sent as 1316-byte UDP datagrams over loopback into a
// receiving session (datagrams/s, Gb/s), beside `ffmpeg -threads 1 -i
// udp://... -c copy -f null -` receiving them; and the clip sent over SRT
// at 100 Mb/s (ffmpeg `-readrate 5`, caller) into a listening session,
// beside `srt-live-transmit srt://:port?mode=listener file://con` taking
// the same sending into /dev/null (bytes received, Gb/s, the receiver's
// CPU seconds). And a 2 GB transport stream ($LUMRIX_BENCH_NET_FILE_MB,
// 2048 by default; the clip looped by ffmpeg's stream copy) read from its
// file in one pass and taken apart by the capture sink, beside `ffmpeg
// -threads 1 -i big.ts -map 0 -c copy -f mpegts -y /dev/null`. One thread
// on each side. And live rate: a 45 Mb/s stream with AAC sound
// ($LUMRIX_BENCH_NET_LIVE_SECONDS, 10 by default) sent by `ffmpeg -re` as
// UDP, received by a session whose reader takes every picture and its
// sound, and opened through the host as a player reads it, beside ffmpeg
// receiving it with the sound decoded (the receivers' CPU seconds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "mediacmd.h"
#include "wexlsession.h"
#include "wexlsink.h"

namespace {

// A length in seconds from the environment, or `otherwise`.
int SecondsFrom(const char* name, int otherwise)
{
  const char* s = getenv(name);
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : otherwise;
}

int Seconds() { return SecondsFrom("LUMRIX_BENCH_NET_SECONDS", 20); }

const std::string& Clip()
{
  static const std::string path = [] {
    char dir[] = "/tmp/bench_net_receive.XXXXXX";
    if (!mkdtemp(dir)) return std::string();
    static std::string made = std::string(dir) + "/clip.ts";
    std::atexit([] {
      std::remove(made.c_str());
      rmdir(made.substr(0, made.rfind('/')).c_str());
    });
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -t " +
                            std::to_string(Seconds()) +
                            " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 10M -g 50 -bf 2"
                            " -pix_fmt yuv420p -f mpegts '" + made + "'";
    return std::system(cmd.c_str()) == 0 ? made : std::string();
  }();
  return path;
}

const std::vector<uint8_t>& Bytes()
{
  static const std::vector<uint8_t> b = [] {
    std::ifstream f(Clip(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  return b;
}

double CpuSeconds(int who)
{
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

class CountingSink : public wexl::TransportTranslateSink {
public:
  uint64_t frames = 0;

protected:
  int32_t SendFrameVideo(const uint8_t*, uint32_t, uint32_t, uint64_t, uint64_t) override
  {
    ++frames;
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t*, uint32_t, uint32_t, uint64_t) override { return 0; }
};

void Report(benchmark::State& state, uint64_t bytes, double cpu)
{
  state.counters["packets/s"] = benchmark::Counter(double(bytes / 188), benchmark::Counter::kIsRate);
  state.counters["Gb/s"] = benchmark::Counter(double(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = cpu;
}

void BM_NetDemuxFromMemory(benchmark::State& state)
{
  const std::vector<uint8_t>& b = Bytes();
  if (b.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    CountingSink sink;
    for (size_t at = 0; at < b.size(); at += 1316) sink.AddData(b.data() + at, std::min<size_t>(1316, b.size() - at));
    benchmark::DoNotOptimize(sink.frames);
    bytes += b.size();
  }
  Report(state, bytes, CpuSeconds(RUSAGE_SELF) - cpu0);
}
BENCHMARK(BM_NetDemuxFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The big stream, made once from the clip with continuous timestamps and
// counters (ffmpeg's loop of a stream copy), removed at exit.
const std::string& BigFile()
{
  static const std::string path = [] {
    if (Clip().empty()) return std::string();
    const char* e = getenv("LUMRIX_BENCH_NET_FILE_MB");
    const uint64_t want = uint64_t(e && atoi(e) > 0 ? atoi(e) : 2048) << 20;
    const uint64_t clip = Bytes().size();
    if (!clip) return std::string();
    static std::string made = Clip().substr(0, Clip().rfind('/')) + "/big.ts";
    std::atexit([] { std::remove(made.c_str()); });
    const std::string cmd = "ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(want / clip) + " -i '" +
                            Clip() + "' -map 0 -c copy -f mpegts '" + made + "'";
    return std::system(cmd.c_str()) == 0 ? made : std::string();
  }();
  return path;
}

uint64_t FileBytes(const std::string& path)
{
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? uint64_t(f.tellg()) : 0;
}

// The file read in blocks of 50 datagrams, each datagram handed to the
// sink as a receiver hands it on.
void BM_NetDemuxFromFile(benchmark::State& state)
{
  const std::string& path = BigFile();
  if (path.empty()) return state.SkipWithError("ffmpeg could not make the big stream");
  std::vector<uint8_t> block(1316 * 50);
  uint64_t bytes = 0, frames = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("the big stream cannot be opened");
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    CountingSink sink;
    for (;;) {
      const ssize_t n = read(fd, block.data(), block.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n; at += 1316) sink.AddData(block.data() + at, size_t(std::min<ssize_t>(1316, n - at)));
      bytes += uint64_t(n);
    }
    close(fd);
    frames += sink.frames;
  }
  Report(state, bytes, CpuSeconds(RUSAGE_SELF) - cpu0);
  state.counters["GB_per_run"] = double(bytes) / 1e9 / double(std::max<int64_t>(1, state.iterations()));
  state.counters["frames_per_run"] = double(frames) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_NetDemuxFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegRemuxFromFile(benchmark::State& state)
{
  const std::string& path = BigFile();
  if (path.empty()) return state.SkipWithError("ffmpeg could not make the big stream");
  uint64_t bytes = 0;
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    const std::string cmd =
        "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -map 0 -c copy -f mpegts -y /dev/null";
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    bytes += FileBytes(path);
  }
  Report(state, bytes, CpuSeconds(RUSAGE_CHILDREN) - cpu0);
  state.counters["GB_per_run"] = double(bytes) / 1e9 / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_FfmpegRemuxFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegCopyFromFile(benchmark::State& state)
{
  if (Clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0;
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + Clip() + "' -map 0 -c copy -f null -";
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    bytes += Bytes().size();
  }
  Report(state, bytes, CpuSeconds(RUSAGE_CHILDREN) - cpu0);
}
BENCHMARK(BM_FfmpegCopyFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

int FreePort()
{
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Sends the clip as 1316-byte datagrams, a little paced so that the
// receiver's socket buffer is not what is measured.
void SendClip(int port)
{
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<uint8_t>& b = Bytes();
  size_t n = 0;
  for (size_t at = 0; at < b.size(); at += 1316, ++n) {
    sendto(s, b.data() + at, std::min<size_t>(1316, b.size() - at), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(s);
}

double Since(std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Rates over the sending time (the sender paces both sides alike; for
// ffmpeg, which does not count bytes, the rate offered), the pictures each
// run took in and the receiver's CPU seconds per run.
void ReportUdp(benchmark::State& state, uint64_t bytes, uint64_t pictures, double sendingSeconds, double cpu)
{
  const double runs = double(std::max<int64_t>(1, state.iterations()));
  state.counters["Gb/s"] = sendingSeconds > 0 ? double(bytes) * 8 / 1e9 / sendingSeconds : 0;
  state.counters["datagrams/s"] = sendingSeconds > 0 ? double(bytes) / 1316 / sendingSeconds : 0;
  state.counters["pictures_per_run"] = double(pictures) / runs;
  state.counters["receiver_cpu_s"] = cpu / runs;
}

// The sending from a process of its own, so that the receiver's CPU
// seconds are the receiver's alone.
void SendClipFromChild(int port)
{
  (void)Bytes();  // read before the fork
  const pid_t pid = fork();
  if (pid == 0) {
    SendClip(port);
    _exit(0);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

void BM_NetReceiveUdp(benchmark::State& state)
{
  if (Bytes().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0, pictures = 0;
  double cpu = 0, sending = 0;
  for (auto _ : state) {
    const int port = FreePort();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    std::unique_ptr<wexl::WexlTransportReader> r(
        wexl::WexlTransportReader::createNew(("udp://127.0.0.1:" + std::to_string(port)).c_str()));
    if (!r) return state.SkipWithError("no session");
    const auto t0 = std::chrono::steady_clock::now();
    SendClipFromChild(port);
    sending += Since(t0);
    // What is on its way is taken in; the session's queue is emptied.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (r->bytesReceived() < Bytes().size() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bytes += r->bytesReceived();
    pictures += r->videoFrameCount();
    state.counters["lost_bytes"] = double(Bytes().size() - r->bytesReceived());
    r.reset();
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0;
  }
  ReportUdp(state, bytes, pictures, sending, cpu);
}
BENCHMARK(BM_NetReceiveUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Starts `cmd` under /bin/sh in a process of its own (its output to
// /dev/null); -1 when it could not.
pid_t Start(const std::string& cmd)
{
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit status of `pid`, and its CPU seconds.
int Finish(pid_t pid, double* cpu)
{
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return -1;
  if (cpu)
    *cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  return status;
}

// ffmpeg sending the clip at five times its rate (100 Mb/s) as an SRT
// caller to the port.
std::string SrtSender(int port)
{
  return "ffmpeg -nostdin -v error -readrate 5 -i '" + Clip() + "' -map 0 -c copy -f mpegts 'srt://127.0.0.1:" +
         std::to_string(port) + "?mode=caller&pkt_size=1316'";
}

// Rates over the sending time (the sender paces both sides alike); the
// bytes each run received and the receiver's CPU seconds per run.
void ReportSrt(benchmark::State& state, uint64_t bytes, double sendingSeconds, double cpu)
{
  const double runs = double(std::max<int64_t>(1, state.iterations()));
  state.counters["Gb/s"] = sendingSeconds > 0 ? double(bytes) * 8 / 1e9 / sendingSeconds : 0;
  state.counters["packets/s"] = sendingSeconds > 0 ? double(bytes / 188) / sendingSeconds : 0;
  state.counters["MB_per_run"] = double(bytes) / 1e6 / runs;
  state.counters["receiver_cpu_s"] = cpu / runs;
}

void BM_NetReceiveSrt100Mbps(benchmark::State& state)
{
  if (Bytes().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0;
  double cpu = 0, sending = 0;
  for (auto _ : state) {
    const int port = FreePort();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    std::unique_ptr<wexl::WexlTransportReader> r(
        wexl::WexlTransportReader::createNew(("srt://:" + std::to_string(port) + "?mode=listener").c_str()));
    if (!r) return state.SkipWithError("no session");
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t sender = Start(SrtSender(port));
    if (Finish(sender, nullptr) != 0) return state.SkipWithError("ffmpeg's SRT sending failed");
    sending += Since(t0);
    // What is on its way is taken in: until the count stops growing.
    uint64_t seen = 0;
    for (int quiet = 0; quiet < 20;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const uint64_t now = r->bytesReceived();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    bytes += seen;
    r.reset();
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0;
  }
  ReportSrt(state, bytes, sending, cpu);
}
BENCHMARK(BM_NetReceiveSrt100Mbps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SrtLiveTransmit100Mbps(benchmark::State& state)
{
  if (Bytes().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  if (std::system("command -v srt-live-transmit >/dev/null 2>&1") != 0)
    return state.SkipWithError("srt-live-transmit is not installed");
  uint64_t bytes = 0;
  double cpu = 0, sending = 0;
  char dir[] = "/tmp/bench_srt_out.XXXXXX";
  if (!mkdtemp(dir)) return state.SkipWithError("no scratch folder");
  const std::string out = std::string(dir) + "/received.ts";
  for (auto _ : state) {
    const int port = FreePort();
    // Its output goes to a file only to be counted; the file is removed.
    const pid_t receiver = Start("srt-live-transmit -q 'srt://:" + std::to_string(port) +
                                 "?mode=listener' file://con > '" + out + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t sender = Start(SrtSender(port));
    const int sent = Finish(sender, nullptr);
    sending += Since(t0);
    if (sent != 0) {
      kill(receiver, SIGTERM);
      Finish(receiver, nullptr);
      return state.SkipWithError("ffmpeg's SRT sending failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(receiver, SIGTERM);
    double c = 0;
    Finish(receiver, &c);
    cpu += c;
    std::ifstream f(out, std::ios::binary | std::ios::ate);
    bytes += f ? uint64_t(f.tellg()) : 0;
    std::remove(out.c_str());
  }
  rmdir(dir);
  ReportSrt(state, bytes, sending, cpu);
}
BENCHMARK(BM_SrtLiveTransmit100Mbps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A UDP port bound by some process on loopback (/proc/net/udp).
bool UdpPortBound(int port)
{
  std::ifstream f("/proc/net/udp");
  char want[16];
  snprintf(want, sizeof want, ":%04X ", unsigned(port));
  std::string line;
  while (std::getline(f, line))
    if (line.find(want) != std::string::npos && line.find(want) < 20) return true;
  return false;
}

// ffmpeg receiving on `port` (one thread, the receive buffer the session
// asks for, ending a second after the last datagram) with `outputs`,
// started and waited for until it listens: its process, or -1 when it
// never bound the port.
pid_t StartFfmpegReceiver(int port, const std::string& progress, const std::string& outputs)
{
  const pid_t receiver = Start("ffmpeg -nostdin -v error -threads 1 -progress '" + progress +
                               "' -i 'udp://127.0.0.1:" + std::to_string(port) +
                               "?buffer_size=6400000&timeout=1000000' " + outputs + " -f null -");
  for (int i = 0; i < 5000 && !UdpPortBound(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (UdpPortBound(port)) return receiver;
  kill(receiver, SIGTERM);
  Finish(receiver, nullptr);
  return -1;
}

// ffmpeg receiving the same datagrams (`-c copy -f null -`, one thread, the
// receive buffer the session asks for), ending a second after the last
// one; the pictures it took in come from its progress report.
void BM_FfmpegReceiveUdp(benchmark::State& state)
{
  if (Bytes().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  char dir[] = "/tmp/bench_udp_ref.XXXXXX";
  if (!mkdtemp(dir)) return state.SkipWithError("no scratch folder");
  const std::string progress = std::string(dir) + "/progress.txt";
  uint64_t bytes = 0, pictures = 0;
  double cpu = 0, sending = 0;
  for (auto _ : state) {
    const int port = FreePort();
    // Sent only once it listens.
    const pid_t receiver = StartFfmpegReceiver(port, progress, "-map 0 -c copy");
    if (receiver < 0) return state.SkipWithError("ffmpeg did not open the port");
    const auto t0 = std::chrono::steady_clock::now();
    SendClipFromChild(port);
    sending += Since(t0);
    double c = 0;
    if (Finish(receiver, &c) != 0) return state.SkipWithError("ffmpeg's UDP reception failed");
    cpu += c;
    bytes += Bytes().size();
    std::ifstream f(progress);
    std::string line;
    uint64_t frames = 0;
    while (std::getline(f, line))
      if (line.rfind("frame=", 0) == 0) frames = std::strtoull(line.c_str() + 6, nullptr, 10);
    pictures += frames;
    std::remove(progress.c_str());
  }
  rmdir(dir);
  ReportUdp(state, bytes, pictures, sending, cpu);
}
BENCHMARK(BM_FfmpegReceiveUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


// ---- live rate: 45 Mb/s with sound -----------------------------------------

int LiveSeconds() { return SecondsFrom("LUMRIX_BENCH_NET_LIVE_SECONDS", 10); }

// A 45 Mb/s 1080p50 H.264 stream with AAC stereo sound, made once.
const std::string& LiveClip()
{
  static const std::string path = [] {
    if (Clip().empty()) return std::string();
    static std::string made = Clip().substr(0, Clip().rfind('/')) + "/live45.ts";
    std::atexit([] { std::remove(made.c_str()); });
    const std::string t = std::to_string(LiveSeconds());
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -f lavfi -i "
                            "sine=frequency=1000:sample_rate=48000 -ac 2 -t " + t +
                            " -c:v libx264 -threads 1 -preset ultrafast -b:v 45M -minrate 45M -maxrate 45M"
                            " -bufsize 10M -x264-params nal-hrd=cbr -g 50 -pix_fmt yuv420p -c:a aac -b:a 192k"
                            " -fflags +bitexact -f mpegts '" + made + "'";
    return std::system(cmd.c_str()) == 0 ? made : std::string();
  }();
  return path;
}

// ffmpeg sending the live clip at its own rate (`-re`) to the port, as
// 1316-byte UDP datagrams or as RTP.
std::string LiveSender(int port, bool rtp)
{
  return "ffmpeg -nostdin -v error -re -i '" + LiveClip() + "' -map 0 -c copy " +
         (rtp ? "-f rtp_mpegts 'rtp://127.0.0.1:" + std::to_string(port) + "'"
              : "-f mpegts 'udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316'");
}

// The session receiving the live stream while a reader takes every picture
// and a frame period of sound as the host does, waiting for each picture;
// the receiver's CPU seconds (the process's, sender apart).
void BM_NetReceiveUdpLive45WithSound(benchmark::State& state)
{
  if (LiveClip().empty()) return state.SkipWithError("ffmpeg could not make the live clip");
  uint64_t bytes = 0, pictures = 0, sound = 0;
  double cpu = 0, sending = 0;
  for (auto _ : state) {
    const int port = FreePort();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    std::unique_ptr<wexl::WexlTransportReader> r(
        wexl::WexlTransportReader::createNew(("udp://127.0.0.1:" + std::to_string(port)).c_str()));
    if (!r) return state.SkipWithError("no session");
    std::atomic<bool> done{false};
    uint64_t taken = 0, samples = 0;
    std::thread reader([&] {
      std::vector<int16_t> pcm(960 * 2 * 4);
      wexl::QueuedFrame f;
      while (!done.load()) {
        if (!r->WaitFrameVideo(100)) continue;
        while (r->ReadFrameVideo(&f)) {
          ++taken;
          samples += r->ReadAudio(pcm.data(), 960);
        }
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t sender = Start(LiveSender(port, false));
    const int sent = Finish(sender, nullptr);
    sending += Since(t0);
    // What is on its way is taken in: until the count stops growing.
    uint64_t seen = 0;
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint64_t now = r->bytesReceived();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    r->closeSession();
    done = true;
    reader.join();
    if (sent != 0) return state.SkipWithError("ffmpeg's sending failed");
    bytes += seen;
    pictures += taken;
    sound += samples;
    r.reset();
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0;
  }
  ReportUdp(state, bytes, pictures, sending, cpu);
  state.counters["sound_frames_per_run"] = double(sound) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_NetReceiveUdpLive45WithSound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ffmpeg receiving the same sending, taking the pictures as they are and
// decoding the sound (`-c:v copy -c:a pcm_s16le -f null -`, one thread),
// ending a second after the last datagram.
void BM_FfmpegReceiveUdpLive45WithSound(benchmark::State& state)
{
  if (LiveClip().empty()) return state.SkipWithError("ffmpeg could not make the live clip");
  char dir[] = "/tmp/bench_udp_live.XXXXXX";
  if (!mkdtemp(dir)) return state.SkipWithError("no scratch folder");
  const std::string progress = std::string(dir) + "/progress.txt";
  uint64_t pictures = 0;
  double cpu = 0, sending = 0;
  for (auto _ : state) {
    const int port = FreePort();
    const pid_t receiver = StartFfmpegReceiver(port, progress, "-map 0 -c:v copy -c:a pcm_s16le");
    if (receiver < 0) return state.SkipWithError("ffmpeg did not open the port");
    const auto t0 = std::chrono::steady_clock::now();
    const int sent = Finish(Start(LiveSender(port, false)), nullptr);
    sending += Since(t0);
    double c = 0;
    if (Finish(receiver, &c) != 0 || sent != 0) return state.SkipWithError("ffmpeg's UDP reception failed");
    cpu += c;
    std::ifstream f(progress);
    std::string line;
    uint64_t frames = 0;
    while (std::getline(f, line))
      if (line.rfind("frame=", 0) == 0) frames = std::strtoull(line.c_str() + 6, nullptr, 10);
    pictures += frames;
    std::remove(progress.c_str());
  }
  rmdir(dir);
  ReportUdp(state, 0, pictures, sending, cpu);
}
BENCHMARK(BM_FfmpegReceiveUdpLive45WithSound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same sending opened through the host as a player opens a live
// source (type 205): each frame period it reads the pictures queued, each
// with a frame period of sound, and asks for the status text as the
// window does.
void BM_HostReceiveUdpLive45WithSound(benchmark::State& state)
{
  if (LiveClip().empty()) return state.SkipWithError("ffmpeg could not make the live clip");
  uint64_t pictures = 0, sound = 0;
  double cpu = 0, sending = 0;
  for (auto _ : state) {
    const int port = FreePort();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    MFHANDLE h = mfOpen(("udp://127.0.0.1:" + std::to_string(port)).c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ,
                        nullptr, KV_OPEN_EXISTING, 0, 205);
    if (!h) return state.SkipWithError("the host did not open the source");
    std::atomic<bool> done{false};
    uint64_t taken = 0, samples = 0;
    std::thread player([&] {
      std::vector<uint8_t> video(8 << 20), pcm(960 * 4 * 4);
      DFRAME v{}, a{};
      v.version = a.version = DFRAME_VERSION;
      auto next = std::chrono::steady_clock::now();
      while (!done.load()) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        MEDIACMD cmd;
        mcmdBuildGetItem(&cmd, 918);
        mfSetMode(&h, &cmd);
        for (;;) {
          v.data = video.data();
          v.capacity = uint32_t(video.size());
          v.length = 0;
          if (mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, &v, nullptr) != 0 || !v.length) break;
          ++taken;
          a.data = pcm.data();
          a.capacity = uint32_t(pcm.size());
          a.length = 0;
          if (mfReadFrame(&h, 0, 1, 3, MF_READ_AUDIO, &a, nullptr) == 0) samples += a.length / 4;
        }
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    const int sent = Finish(Start(LiveSender(port, false)), nullptr);
    sending += Since(t0);
    // The player takes what is still on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    player.join();
    mfClose(&h);
    if (sent != 0) return state.SkipWithError("ffmpeg's sending failed");
    pictures += taken;
    sound += samples;
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0;
  }
  ReportUdp(state, 0, pictures, sending, cpu);
  state.counters["sound_frames_per_run"] = double(sound) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_HostReceiveUdpLive45WithSound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
