// Network capture to a transport-stream file: a 1080p50 H.264 transport
// stream of 20 Mb/s repeated to $LUMRIX_BENCH_CAPTURE_MB (256 by default;
// 2048 for the 2 GB row) fed from memory in 1316-byte blocks into the
// capture sink, which writes the .ts with its .rtin index and .m3u8
// playlist on its writer thread (Gb/s, CPU seconds, the longest chunk
// write); beside `ffmpeg -threads 1 -i big.ts -map 0 -c copy -f mpegts
// out.ts` on the same bytes from a file. And a live row: a 1080p50 H.264
// stream of 100 Mb/s sent by `ffmpeg -re` over SRT for
// $LUMRIX_BENCH_SRT_SECONDS (30 by default), received once by the session
// class into .ts+.rtin+.m3u8 and once, from the same sender, by
// `srt-live-transmit srt://:p file://con > ref.ts` (the receivers' CPU
// seconds, the longest chunk write, and whether the capture's bytes are a
// run of the reference's). And an RTP row: a 45 Mb/s stream with AAC sound
// sent by `ffmpeg -re`, captured by the session class and by ffmpeg with
// the same receive buffer (the receivers' CPU seconds, the pictures each
// file holds against those sent). Both receive on a thread of their own
// beside the one that writes (ffmpeg's UDP reader thread, `-threads 1`). Files go under /tmp and are removed (the SRT
// row's kept with LUMRIX_BENCH_KEEP set).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kvos.h"
#include "wexlcapture.h"

namespace {

size_t TargetBytes()
{
  const char* s = getenv("LUMRIX_BENCH_CAPTURE_MB");
  const long v = s ? atol(s) : 0;
  return size_t(v > 0 ? v : 256) << 20;
}

struct Scratch {
  std::string dir, clip, big;
  std::vector<uint8_t> bytes;
  Scratch()
  {
    char d[] = "/tmp/bench_net_capture.XXXXXX";
    if (!mkdtemp(d)) return;
    dir = d;
    clip = dir + "/clip.ts";
    big = dir + "/big.ts";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -t 10"
                            " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 10M -g 50 -bf 2"
                            " -pix_fmt yuv420p -f mpegts '" + clip + "'";
    if (std::system(cmd.c_str()) != 0) return;
    std::ifstream f(clip, std::ios::binary);
    const std::vector<uint8_t> one((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (one.empty()) return;
    while (bytes.size() < TargetBytes()) bytes.insert(bytes.end(), one.begin(), one.end());
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~Scratch()
  {
    for (const char* n : {"clip.ts", "big.ts", "out.ts", "out.rtin", "out.m3u8", "out.ackr", "out.discontinuities", "ref.ts"})
      std::remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
};

Scratch& S()
{
  static Scratch s;
  return s;
}

double CpuSeconds(int who)
{
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void BM_CaptureToTsFromMemory(benchmark::State& state)
{
  Scratch& s = S();
  if (s.bytes.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0;
  uint32_t longestUs = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    const std::string out = s.dir + "/out.ts";
    std::remove(out.c_str());
    std::remove((s.dir + "/out.ackr").c_str());
    wexl::CaptureSink sink(out);
    for (size_t at = 0; at < s.bytes.size(); at += 1316)
      sink.AddData(s.bytes.data() + at, std::min<size_t>(1316, s.bytes.size() - at));
    sink.CloseCapture();
    bytes += sink.BytesWritten();
    longestUs = std::max(longestUs, sink.LongestWriteUs());
  }
  state.counters["Gb/s"] = benchmark::Counter(double(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
  state.counters["longest_write_ms"] = double(longestUs) / 1000;
}
BENCHMARK(BM_CaptureToTsFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegCopyToTs(benchmark::State& state)
{
  Scratch& s = S();
  if (s.bytes.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  uint64_t bytes = 0;
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -i '" + s.big + "' -map 0 -c copy -f mpegts '" +
                            s.dir + "/ref.ts'";
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    bytes += s.bytes.size();
  }
  state.counters["Gb/s"] = benchmark::Counter(double(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
}
BENCHMARK(BM_FfmpegCopyToTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- live SRT row ----------------------------------------------------------

int SrtSeconds()
{
  const char* s = getenv("LUMRIX_BENCH_SRT_SECONDS");
  const int v = s ? atoi(s) : 0;
  return v > 0 ? v : 30;
}

struct SrtScratch {
  std::string dir, src;
  SrtScratch()
  {
    char d[] = "/tmp/bench_net_srt.XXXXXX";
    if (!mkdtemp(d)) return;
    dir = d;
    src = dir + "/srt100.ts";
    // Constant 100 Mb/s (filler where the picture needs fewer bits).
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -t 10"
                            " -c:v libx264 -preset ultrafast -b:v 100M -minrate 100M -maxrate 100M -bufsize 20M"
                            " -x264-params nal-hrd=cbr -g 50 -pix_fmt yuv420p -f mpegts '" + src + "'";
    if (std::system(cmd.c_str()) != 0) src.clear();
  }
  void removeOutputs() const
  {
    for (const char* n : {"srt.ts", "srt.rtin", "srt.m3u8", "srt.ackr", "srt.discontinuities", "ref.ts"})
      std::remove((dir + "/" + n).c_str());
  }
  ~SrtScratch()
  {
    if (getenv("LUMRIX_BENCH_KEEP")) {
      fprintf(stderr, "kept in %s\n", dir.c_str());
      return;
    }
    removeOutputs();
    std::remove((dir + "/srt100.ts").c_str());
    rmdir(dir.c_str());
  }
};

SrtScratch& Srt()
{
  static SrtScratch s;
  return s;
}

int FreeUdpPort()
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// True once some socket of this host is bound to the UDP port.
bool UdpPortBound(int port)
{
  char tail[16];
  snprintf(tail, sizeof(tail), ":%04X", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream f(table);
    std::string line;
    while (std::getline(f, line)) {
      char local[64] = {};
      if (sscanf(line.c_str(), "%*s %63s", local) == 1 && strlen(local) > 5 &&
          strcmp(local + strlen(local) - 5, tail) == 0)
        return true;
    }
  }
  return false;
}

template <typename Pred>
bool WaitFor(Pred p, int ms)
{
  for (int waited = 0; waited < ms; waited += 20) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return p();
}

// Starts a program, its output to `out` (or nowhere), its diagnostics
// dropped.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out = std::string())
{
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* target = out.empty() ? "/dev/null" : out.c_str();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644), n = open("/dev/null", O_RDWR);
    if (o >= 0) dup2(o, 1);
    if (n >= 0) dup2(n, 0), dup2(n, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Sender(const SrtScratch& s, int port)
{
  const pid_t pid = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", s.src, "-t",
                           std::to_string(SrtSeconds()), "-map", "0", "-c", "copy", "-f", "mpegts",
                           "srt://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"});
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

off_t FileSize(const std::string& path)
{
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// How much of `got` is a run of `ref`: its bytes from the ninth packet on
// (past the tables a capture begins with) found in `ref`, and the bytes
// equal from there; *compared the bytes the two have from there (the
// shorter's). The sender's SRT close may lose its last packets to either
// receiver, so the two may end apart.
size_t RunOf(const std::string& got, const std::string& ref, size_t* compared)
{
  const int g = open(got.c_str(), O_RDONLY), r = open(ref.c_str(), O_RDONLY);
  const off_t gn = FileSize(got), rn = FileSize(ref);
  size_t same = 0;
  *compared = 0;
  const size_t skip = 188 * 8, needle = 16384;
  if (g >= 0 && r >= 0 && gn > off_t(skip + needle) && rn > 0) {
    void* gm = mmap(nullptr, size_t(gn), PROT_READ, MAP_PRIVATE, g, 0);
    void* rm = mmap(nullptr, size_t(rn), PROT_READ, MAP_PRIVATE, r, 0);
    if (gm != MAP_FAILED && rm != MAP_FAILED) {
      const uint8_t* gp = static_cast<const uint8_t*>(gm) + skip;
      const size_t glen = size_t(gn) - skip;
      const void* at = memmem(rm, size_t(rn), gp, needle);
      if (at) {
        const uint8_t* rp = static_cast<const uint8_t*>(at);
        *compared = std::min(glen, size_t(static_cast<const uint8_t*>(rm) + rn - rp));
        while (same < *compared && gp[same] == rp[same]) ++same;
      }
    }
    if (gm != MAP_FAILED) munmap(gm, size_t(gn));
    if (rm != MAP_FAILED) munmap(rm, size_t(rn));
  }
  if (g >= 0) close(g);
  if (r >= 0) close(r);
  return same;
}

// Each iteration: the session class's capture, then srt-live-transmit's,
// each of its own run of the same sender (ffmpeg's copy of a file is the
// same bytes every time).
void BM_SrtCaptureToTs(benchmark::State& state)
{
  SrtScratch& s = Srt();
  if (s.src.empty()) return state.SkipWithError("ffmpeg could not make the 100 Mb/s clip");
  if (std::system("command -v srt-live-transmit >/dev/null 2>&1") != 0)
    return state.SkipWithError("no srt-live-transmit");
  const std::string out = s.dir + "/srt.ts", ref = s.dir + "/ref.ts";
  double cpu = 0, refCpu = 0;
  uint64_t bytes = 0;
  uint32_t longestUs = 0;
  for (auto _ : state) {
    s.removeOutputs();
    const int port = FreeUdpPort();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    {
      wexl::CaptureSink sink(out);
      if (!sink.setSession(("srt://:" + std::to_string(port) + "?mode=listener").c_str()))
        return state.SkipWithError("the SRT listener did not open");
      sink.initiateSession();
      if (!WaitFor([&] { return UdpPortBound(port); }, 5000)) return state.SkipWithError("the listener is not bound");
      if (Sender(s, port) != 0) return state.SkipWithError("the sender failed");
      WaitFor([&] { return sink.LastDataMs() && kvOSGetMs() - sink.LastDataMs() > 500; }, 10000);
      sink.CloseCapture();
      bytes = sink.BytesWritten();
      longestUs = std::max(longestUs, sink.LongestWriteUs());
    }
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0;

    const int refPort = FreeUdpPort();
    // Without reconnection it ends with the sender's connection, its output
    // written out.
    const pid_t receiver = Spawn(
        {"srt-live-transmit", "-q", "-a:no", "srt://:" + std::to_string(refPort) + "?mode=listener", "file://con"}, ref);
    if (receiver < 0) return state.SkipWithError("srt-live-transmit did not start");
    WaitFor([&] { return UdpPortBound(refPort); }, 5000);
    const int sent = Sender(s, refPort);
    rusage ru{};
    int status = 0;
    if (!WaitFor([&] { return wait4(receiver, &status, WNOHANG, &ru) == receiver; }, 10000)) {
      kill(receiver, SIGINT);
      wait4(receiver, &status, 0, &ru);
    }
    if (sent != 0) return state.SkipWithError("the sender failed");
    refCpu += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  }
  state.counters["cpu_s"] = cpu / double(state.iterations());
  state.counters["ref_cpu_s"] = refCpu / double(state.iterations());
  state.counters["longest_write_ms"] = double(longestUs) / 1000;
  state.counters["MB"] = double(bytes) / 1e6;
  state.counters["ref_MB"] = double(FileSize(ref)) / 1e6;
  size_t compared = 0;
  const size_t same = RunOf(out, ref, &compared);
  state.counters["same_MB"] = double(same) / 1e6;
  // 1: equal to the end of the shorter.
  state.counters["run_of_ref"] = compared && same == compared ? 1 : 0;
}
BENCHMARK(BM_SrtCaptureToTs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// ---- live RTP row -----------------------------------------------------------

// A 45 Mb/s 1080p50 H.264 stream with AAC stereo sound, $LUMRIX_BENCH_RTP_SECONDS
// long (10 by default), sent as RTP by `ffmpeg -re`: captured by the
// session class into .ts+.rtin+.m3u8, and by `ffmpeg -threads 1 -i
// rtp://... -map 0 -c copy -f mpegts ref.ts` (the receivers' CPU seconds,
// the bytes each wrote).
struct RtpScratch {
  std::string dir, src;
  RtpScratch()
  {
    char d[] = "/tmp/bench_net_rtp.XXXXXX";
    if (!mkdtemp(d)) return;
    dir = d;
    src = dir + "/rtp45.ts";
    const char* e = getenv("LUMRIX_BENCH_RTP_SECONDS");
    const std::string t = std::to_string(e && atoi(e) > 0 ? atoi(e) : 10);
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -f lavfi -i "
                            "sine=frequency=1000:sample_rate=48000 -ac 2 -t " + t +
                            " -c:v libx264 -threads 1 -preset ultrafast -b:v 45M -minrate 45M -maxrate 45M"
                            " -bufsize 10M -x264-params nal-hrd=cbr -g 50 -pix_fmt yuv420p -c:a aac -b:a 192k"
                            " -fflags +bitexact -f mpegts '" + src + "'";
    if (std::system(cmd.c_str()) != 0) src.clear();
  }
  void removeOutputs() const
  {
    for (const char* n : {"rtp.ts", "rtp.rtin", "rtp.m3u8", "rtp.ackr", "rtp.discontinuities", "ref.ts"})
      std::remove((dir + "/" + n).c_str());
  }
  ~RtpScratch()
  {
    removeOutputs();
    std::remove(src.c_str());
    rmdir(dir.c_str());
  }
};

RtpScratch& Rtp()
{
  static RtpScratch s;
  return s;
}

int RtpSender(const RtpScratch& s, int port)
{
  const pid_t pid = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", s.src, "-map", "0", "-c", "copy", "-f",
                           "rtp_mpegts", "rtp://127.0.0.1:" + std::to_string(port)});
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An even free port (RTCP on the next one).
int FreeRtpPort()
{
  for (int tries = 0; tries < 50; ++tries) {
    const int p = FreeUdpPort();
    if (p && p % 2 == 0 && p < 65534) return p;
  }
  return 0;
}

// The pictures of a file's first video stream (ffprobe's packet count).
long VideoPackets(const std::string& path)
{
  const std::string cmd = "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets"
                          " -of csv=p=0 '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long n = -1;
  if (fscanf(p, "%ld", &n) != 1) n = -1;
  pclose(p);
  return n;
}

void BM_RtpCaptureToTsLive45(benchmark::State& state)
{
  RtpScratch& s = Rtp();
  if (s.src.empty()) return state.SkipWithError("ffmpeg could not make the 45 Mb/s clip");
  const std::string out = s.dir + "/rtp.ts", ref = s.dir + "/ref.ts";
  double cpu = 0, refCpu = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    s.removeOutputs();
    const int port = FreeRtpPort();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    {
      wexl::CaptureSink sink(out);
      if (!sink.setSession(("rtp://127.0.0.1:" + std::to_string(port)).c_str()))
        return state.SkipWithError("the RTP session did not open");
      sink.initiateSession();
      if (RtpSender(s, port) != 0) return state.SkipWithError("the sender failed");
      WaitFor([&] { return sink.LastDataMs() && kvOSGetMs() - sink.LastDataMs() > 300; }, 10000);
      sink.CloseCapture();
      bytes = sink.BytesWritten();
    }
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0;

    const int refPort = FreeRtpPort();
    // The receive buffer the session asks for, so that neither loses
    // datagrams to a small one and both do the same work.
    const pid_t receiver = Spawn({"ffmpeg", "-nostdin", "-v", "quiet", "-threads", "1", "-i",
                                  "rtp://127.0.0.1:" + std::to_string(refPort) +
                                      "?timeout=1000000&buffer_size=6400000",
                                  "-map", "0", "-c", "copy", "-f", "mpegts", "-y", ref});
    if (receiver < 0) return state.SkipWithError("ffmpeg did not start");
    WaitFor([&] { return UdpPortBound(refPort); }, 5000);
    const int sent = RtpSender(s, refPort);
    rusage ru{};
    int status = 0;
    // Its timeout ends it a second after the last datagram; SIGINT has it
    // write its file out otherwise.
    if (!WaitFor([&] { return wait4(receiver, &status, WNOHANG, &ru) == receiver; }, 3000)) {
      kill(receiver, SIGINT);
      wait4(receiver, &status, 0, &ru);
    }
    if (sent != 0) return state.SkipWithError("the sender failed");
    refCpu += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  }
  state.counters["cpu_s"] = cpu / double(state.iterations());
  state.counters["ref_cpu_s"] = refCpu / double(state.iterations());
  state.counters["MB"] = double(bytes) / 1e6;
  state.counters["ref_MB"] = double(FileSize(ref)) / 1e6;
  state.counters["pictures"] = double(VideoPackets(out));
  state.counters["ref_pictures"] = double(VideoPackets(ref));
  state.counters["sent_pictures"] = double(VideoPackets(s.src));
}
BENCHMARK(BM_RtpCaptureToTsLive45)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
