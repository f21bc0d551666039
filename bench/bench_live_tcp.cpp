// Live transports over loopback.
//
// TCP between two instances: 2160p60 v210 pictures with 16 channels of
// 32-bit PCM ($LUMRIX_BENCH_LIVE_FRAMES, 240 by default, a frame each
// picture) written through the host to tcp://127.0.0.1:port as fast as the
// writer can send, read through the host from tcp://0.0.0.0:port on a
// second thread (frames/s and Gb/s received, frames the reader let go, the
// write-to-read latency of each received frame), beside iperf3 carrying
// the same bytes (`iperf3 -c 127.0.0.1 -n BYTES`, one stream) and ffmpeg's
// NUT over TCP with the same pictures and sound (`ffmpeg -c copy -f nut
// tcp://127.0.0.1:port` into `ffmpeg -i tcp://127.0.0.1:port?listen -c copy
// -f null -`). One thread on each side.
//
// RTMP publishing: 300 frames of 720p 30000/1001 H.264 (stored units) with
// a stereo 1 kHz sine, in real time to FFmpeg's RTMP listener: the
// publisher's CPU time a frame, ours (the plug-in encodes the sound to AAC)
// beside `ffmpeg -re -i in.flv -c copy -f flv rtmp://...` and beside the
// same with the sound encoded (`-c:v copy -c:a aac`).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "benchscratch.h"
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "loopbackport.h"
#include "xjqrecords.h"

extern char** environ;

namespace {

constexpr uint32_t kTcpType = 226, kRtmpType = 208;
constexpr int kWidth = 3840, kHeight = 2160, kChannels = 16, kRate = 60;
constexpr uint32_t kLineBytes = (kWidth + 47) / 48 * 128;  // v210
constexpr uint32_t kPictureBytes = kLineBytes * kHeight;
constexpr uint32_t kSamples = 48000 / kRate;
constexpr uint32_t kPairBytes = kSamples * 2 * 4;
constexpr uint64_t kFrameBytes = uint64_t(kPictureBytes) + uint64_t(kSamples) * kChannels * 4;

int Frames() { return benchscratch::envCount("LUMRIX_BENCH_LIVE_FRAMES", 240); }

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
  return std::chrono::duration<double>(b - a).count();
}

// ------------------------------------------------------------ processes

// A server's messages (a listener says its publisher went) are not shown.
pid_t Spawn(const std::vector<std::string>& args, bool quiet = false)
{
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

// The child's exit status and its own processor seconds.
int Reap(pid_t pid, double* cpu = nullptr)
{
  int status = -1;
  rusage u{};
  if (pid <= 0 || wait4(pid, &status, 0, &u) != pid) return -1;
  if (cpu)
    *cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Listening(uint16_t port, pid_t server)
{
  for (int i = 0; i < 2000; ++i) {
    if (system(("ss -Hltn 'sport = :" + std::to_string(port) + "' | grep -q .").c_str()) == 0) return true;
    if (waitpid(server, nullptr, WNOHANG) == server) return false;
    usleep(5000);
  }
  return false;
}

bool Have(const char* tool) { return system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// A picture record as a writer's caller gives it.
XJQVIDEO PictureRecord(int32_t width, int32_t height, uint16_t bits, uint32_t code, uint32_t rate, uint32_t scale)
{
  XJQVIDEO v{};
  v.bmi.size = 40;
  v.bmi.width = width;
  v.bmi.height = height;
  v.bmi.bitCount = bits;
  v.bmi.compression = code;
  v.rate = rate;
  v.scale = scale;
  return v;
}

// ------------------------------------------------------------ TCP

DFRAME Record(uint8_t* data, uint32_t length)
{
  DFRAME r{};
  r.version = DFRAME_VERSION;
  r.frameNumber = -1;
  r.data = data;
  r.length = r.capacity = length;
  return r;
}

struct Latency {
  std::vector<double> ms;
  void Report(benchmark::State& state) const
  {
    if (ms.empty()) return;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    double sum = 0;
    for (double v : s) sum += v;
    state.counters["latency_ms_mean"] = sum / double(s.size());
    state.counters["latency_ms_p50"] = s[s.size() / 2];
    state.counters["latency_ms_max"] = s.back();
  }
};

// Writer and reader handles of one loopback connection; the picture the
// writer sends carries its sequence number in its first bytes.
class TcpPair {
public:
  TcpPair() : m_port(lumrixtest::freeLoopbackPort()), m_picture(kPictureBytes), m_pair(kPairBytes)
  {
    for (size_t i = 0; i < m_picture.size(); ++i) m_picture[i] = uint8_t(i * 7 + (i >> 12));
    for (size_t i = 0; i < m_pair.size(); ++i) m_pair[i] = uint8_t(i * 13);
    const std::string in = "tcp://0.0.0.0:" + std::to_string(m_port);
    const std::string out = "tcp://127.0.0.1:" + std::to_string(m_port);
    m_reader = mfOpen(in.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kTcpType);
    m_writer = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kTcpType);
    if (!m_reader || !m_writer) return;
    XJQVIDEO vid = PictureRecord(kWidth, kHeight, 16, XJQ_FCC('v', '2', '1', '0'), kRate, 1);
    vid.bmi.sizeImage = kPictureBytes;
    vid.bytesPerLine = kLineBytes;
    XJQAUDIO aud{};
    xjqAudioInitPcm(&aud, 48000, kChannels, 32);
    m_received.resize(size_t(std::max<uint32_t>(kPictureBytes, mfReadFrame(&m_reader, 0, 1, 1, MF_READ_VIDEO, nullptr,
                                                                            nullptr))) + 65536);
    m_sound.resize(kPairBytes * 2);
    m_ok = mfSetFileInfo(&m_writer, 1, nullptr, &vid, nullptr, nullptr) == 0 &&
           mfSetFileInfo(&m_writer, (1u << kChannels) - 1, nullptr, nullptr, &aud, nullptr) == 0;
  }
  ~TcpPair()
  {
    mfClose(&m_writer);
    mfClose(&m_reader);
  }
  bool ok() const { return m_ok; }

  // Picture `n`, then its sound pair by pair (the frame goes out with its
  // last pair).
  bool Write(uint64_t n)
  {
    memcpy(m_picture.data(), &n, sizeof n);
    DFRAME v = Record(m_picture.data(), kPictureBytes);
    if (mfWriteFrame(&m_writer, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &v, nullptr) != 0) return false;
    for (int p = 0; p < kChannels / 2; ++p) {
      DFRAME a = Record(m_pair.data(), kPairBytes);
      if (mfWriteFrame(&m_writer, MF_FRAME_CONTINUE, kSamples, 3u << (2 * p), MF_READ_AUDIO, &a, nullptr) != 0)
        return false;
    }
    return true;
  }

  // The next frame (waits up to five frame periods): its sequence number,
  // or -1 when none came.
  int64_t Read()
  {
    DFRAME v = Record(m_received.data(), uint32_t(m_received.size()));
    if (mfReadFrame(&m_reader, 0, 1, 1, MF_READ_VIDEO, &v, nullptr) != 0 || v.length < 8) return -1;
    uint64_t n = 0;
    memcpy(&n, m_received.data(), sizeof n);
    for (int p = 0; p < kChannels / 2; ++p) {
      DFRAME a = Record(m_sound.data(), uint32_t(m_sound.size()));
      a.length = 0;
      mfReadFrame(&m_reader, 0, 1, 3u << (2 * p), MF_READ_AUDIO, &a, nullptr);
    }
    return int64_t(n);
  }

  // Frames written until one arrives: the connection is made.
  bool Connect()
  {
    std::atomic<bool> got{false};
    std::thread reader([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!got && std::chrono::steady_clock::now() < until)
        if (Read() >= 0) got = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint64_t n = 1u << 30; !got && std::chrono::steady_clock::now() < until; ++n) {
      Write(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    // What the warm-up left queued is read away.
    while (Read() >= 0) {
    }
    return got;
  }

private:
  uint16_t m_port;
  MFHANDLE m_reader = nullptr, m_writer = nullptr;
  std::vector<uint8_t> m_picture, m_pair, m_received, m_sound;
  bool m_ok = false;
};

void BM_TcpTwoInstances(benchmark::State& state)
{
  TcpPair pair;
  if (!pair.ok()) return state.SkipWithError("the TCP plug-in did not open both ends");
  if (!pair.Connect()) return state.SkipWithError("the writer did not reach the reader");
  const int frames = Frames();
  uint64_t received = 0, written = 0;
  double seconds = 0;
  Latency latency;
  uint64_t base = 0;
  for (auto _ : state) {
    std::vector<std::chrono::steady_clock::time_point> at(static_cast<size_t>(frames));
    std::atomic<bool> writing{true};
    uint64_t got = 0;
    std::chrono::steady_clock::time_point last{};
    std::thread reader([&] {
      for (;;) {
        const int64_t n = pair.Read();
        if (n < 0) {
          if (!writing) break;
          continue;
        }
        const auto now = std::chrono::steady_clock::now();
        const uint64_t k = uint64_t(n) - base;
        if (uint64_t(n) < base || k >= uint64_t(frames)) continue;
        ++got;
        last = now;
        latency.ms.push_back(1000.0 * Seconds(at[k], now));
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < frames; ++k) {
      at[size_t(k)] = std::chrono::steady_clock::now();
      if (!pair.Write(base + uint64_t(k))) break;
      ++written;
    }
    writing = false;
    reader.join();
    const double s = got ? Seconds(t0, last) : Seconds(t0, std::chrono::steady_clock::now());
    state.SetIterationTime(s);
    seconds += s;
    received += got;
    base += uint64_t(frames);
  }
  state.counters["frames/s"] = double(received) / seconds;
  state.counters["Gb/s"] = double(received) * double(kFrameBytes) * 8 / 1e9 / seconds;
  state.counters["dropped"] = double(written - received);
  latency.Report(state);
}
BENCHMARK(BM_TcpTwoInstances)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The same bytes through iperf3, one stream.
void BM_Iperf3(benchmark::State& state)
{
  if (!Have("iperf3")) return state.SkipWithError("iperf3 is not installed");
  const uint64_t bytes = kFrameBytes * uint64_t(Frames());
  double bits = 0;
  int runs = 0;
  for (auto _ : state) {
    const uint16_t port = lumrixtest::freeLoopbackPort();
    const pid_t server = Spawn({"iperf3", "-s", "-1", "-p", std::to_string(port)}, true);
    if (!Listening(port, server)) return state.SkipWithError("iperf3 -s did not listen");
    const std::string cmd = "iperf3 -c 127.0.0.1 -p " + std::to_string(port) + " -n " + std::to_string(bytes) +
                            " -J | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"end\"][\"sum_received\"]"
                            "[\"bits_per_second\"])'";
    FILE* p = popen(cmd.c_str(), "r");
    double bps = 0;
    if (!p || fscanf(p, "%lf", &bps) != 1) bps = 0;
    if (p) pclose(p);
    Reap(server);
    if (bps <= 0) return state.SkipWithError("iperf3 -c failed");
    state.SetIterationTime(double(bytes) * 8 / bps);
    bits += bps;
    ++runs;
  }
  state.counters["Gb/s"] = bits / runs / 1e9;
  state.counters["frames/s"] = bits / runs / 8 / double(kFrameBytes);
}
BENCHMARK(BM_Iperf3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Ten pictures and their sound in NUT, looped by the sender to the frame
// count (a stream copy: no encoding on either side).
const std::string& NutClip()
{
  static const std::string path = benchscratch::ffmpegFile(
      "LUMRIX_BENCH_LIVE_NUT", "bench_live_tcp", "ten.nut",
      "-f lavfi -i testsrc2=size=3840x2160:rate=60 -f lavfi -i sine=frequency=1000:sample_rate=48000 -frames:v 10 "
      "-af 'pan=16c|" + [] {
        std::string p;
        for (int c = 0; c < kChannels; ++c) p += (c ? "|c" : "c") + std::to_string(c) + "=c0";
        return p;
      }() + "' -c:v v210 -c:a pcm_s32le -shortest -f nut");
  return path;
}

void BM_FfmpegNutTcp(benchmark::State& state)
{
  if (NutClip().empty()) return state.SkipWithError("ffmpeg could not make the NUT clip");
  // Whole passes of the ten pictures (-stream_loop -1 would never end).
  const int loops = std::max(0, Frames() / 10 - 1), frames = (loops + 1) * 10;
  for (auto _ : state) {
    const uint16_t port = lumrixtest::freeLoopbackPort();
    const std::string at = "tcp://127.0.0.1:" + std::to_string(port);
    const pid_t reader = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f", "nut", "-i", at + "?listen",
                                "-c", "copy", "-f", "null", "-"});
    if (!Listening(port, reader)) return state.SkipWithError("the listening ffmpeg did not listen");
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t writer = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-stream_loop",
                                std::to_string(loops), "-i", NutClip(), "-c", "copy", "-f", "nut", at});
    const int w = Reap(writer), r = Reap(reader);
    if (w != 0 || r != 0) return state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(Seconds(t0, std::chrono::steady_clock::now()));
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Gb/s"] = benchmark::Counter(double(frames) * double(kFrameBytes) * 8 / 1e9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FfmpegNutTcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ------------------------------------------------------------ RTMP

constexpr int kRtmpFrames = 300;

struct RtmpSource {
  std::vector<std::vector<uint8_t>> units;  // one Annex-B access unit a picture
  std::string flv;                           // the same pictures with AAC, for ffmpeg
  bool ok() const { return units.size() == size_t(kRtmpFrames) && !flv.empty(); }
};

const RtmpSource& Rtmp()
{
  static const RtmpSource s = [] {
    RtmpSource r;
    const std::string dir = benchscratch::folder("bench_live_rtmp");
    if (dir.empty()) return r;
    const std::string h264 = dir + "/clip.h264";
    // No B pictures (the host's live encoder makes none); an access-unit
    // delimiter starts every picture.
    if (!benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -frames:v " +
                          std::to_string(kRtmpFrames) + " -c:v libx264 -preset veryfast -bf 0 -g 30 -pix_fmt yuv420p "
                          "-x264-params aud=1 -f h264 '" + h264 + "'"))
      return r;
    r.flv = dir + "/in.flv";
    if (!benchscratch::sh("ffmpeg -nostdin -v error -y -framerate 30000/1001 -i '" + h264 +
                          "' -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -c:v copy -c:a aac -shortest "
                          "-f flv '" + r.flv + "'"))
      r.flv.clear();
    std::ifstream f(h264, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < b.size(); ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && (b[i + 4] & 0x1F) == 9) starts.push_back(i);
    starts.push_back(b.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k)
      r.units.emplace_back(b.begin() + long(starts[k]), b.begin() + long(starts[k + 1]));
    return r;
  }();
  return s;
}

// FFmpeg's RTMP listener taking one publisher, discarding what it gets.
struct RtmpServer {
  RtmpServer()
      : port(lumrixtest::freeLoopbackPort()), url("rtmp://127.0.0.1:" + std::to_string(port) + "/live/k"),
        pid(Spawn({"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-f", "flv", "-i", url, "-c", "copy", "-f",
                   "null", "-"},
                  true))
  {
    listening = Listening(port, pid);
  }
  ~RtmpServer()
  {
    if (waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGTERM);
    Reap(pid);
  }
  uint16_t port;
  std::string url;
  pid_t pid;
  bool listening = false;
};

void ReportCpu(benchmark::State& state, double cpu, int runs)
{
  state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / double(runs) / kRtmpFrames;
}

// Ours: the stored units and 16-bit stereo PCM written through the host at
// the pictures' rate; the plug-in makes the AAC.
void BM_RtmpPublish(benchmark::State& state)
{
  const RtmpSource& src = Rtmp();
  if (!src.ok()) return state.SkipWithError("ffmpeg could not make the H.264 clip");
  std::vector<uint8_t> pcm(1602 * 4);
  double cpu = 0;
  int runs = 0;
  uint64_t sample = 0;
  for (auto _ : state) {
    RtmpServer server;
    if (!server.listening) return state.SkipWithError("ffmpeg's RTMP listener did not listen");
    const double c0 = benchscratch::processCpu();
    const auto t0 = std::chrono::steady_clock::now();
    MFHANDLE h = mfOpen(server.url.c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kRtmpType);
    if (!h) return state.SkipWithError("the RTMP plug-in did not open");
    XJQVIDEO vid = PictureRecord(1280, 720, 24, XJQ_FCC('X', '2', '6', '4'), 30000, 1001);
    XJQAUDIO aud{};
    xjqAudioInitPcm(&aud, 48000, 2, 16);
    bool ok = mfSetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr) == 0 &&
              mfSetFileInfo(&h, 3, nullptr, nullptr, &aud, nullptr) == 0;
    for (int k = 0; ok && k < kRtmpFrames; ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(k) * 1001000 / 30));
      std::vector<uint8_t>& unit = const_cast<std::vector<uint8_t>&>(src.units[size_t(k)]);
      DFRAME v = Record(unit.data(), uint32_t(unit.size()));
      ok = mfWriteFrame(&h, uint32_t(k), 1, 1, MF_READ_VIDEO, &v, nullptr) == 0;
      const uint64_t end = (uint64_t(k) + 1) * 48000 * 1001 / 30000;
      const uint32_t n = uint32_t(end - sample);
      for (uint32_t i = 0; i < n; ++i) {
        const int16_t s = int16_t(lrint(16384 * sin(2 * M_PI * 1000 * double(sample + i) / 48000)));
        memcpy(&pcm[i * 4], &s, 2);
        memcpy(&pcm[i * 4 + 2], &s, 2);
      }
      DFRAME a = Record(pcm.data(), n * 4);
      ok = ok && mfWriteFrame(&h, uint32_t(sample), n, 3, MF_READ_AUDIO, &a, nullptr) == 0;
      sample = end;
    }
    ok = mfClose(&h) == 0 && ok;
    cpu += benchscratch::processCpu() - c0;
    state.SetIterationTime(Seconds(t0, std::chrono::steady_clock::now()));
    if (!ok) return state.SkipWithError("publishing failed");
    ++runs;
    sample = 0;
  }
  ReportCpu(state, cpu, runs);
}
BENCHMARK(BM_RtmpPublish)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void FfmpegPublish(benchmark::State& state, const std::vector<std::string>& codecs)
{
  const RtmpSource& src = Rtmp();
  if (!src.ok()) return state.SkipWithError("ffmpeg could not make the FLV clip");
  double cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    RtmpServer server;
    if (!server.listening) return state.SkipWithError("ffmpeg's RTMP listener did not listen");
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-re", "-i", src.flv};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.insert(args.end(), {"-f", "flv", server.url});
    const auto t0 = std::chrono::steady_clock::now();
    double used = 0;
    if (Reap(Spawn(args), &used) != 0) return state.SkipWithError("ffmpeg's publish failed");
    state.SetIterationTime(Seconds(t0, std::chrono::steady_clock::now()));
    cpu += used;
    ++runs;
  }
  ReportCpu(state, cpu, runs);
}

void BM_FfmpegRtmpPublishCopy(benchmark::State& state) { FfmpegPublish(state, {"-c", "copy"}); }
BENCHMARK(BM_FfmpegRtmpPublishCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_FfmpegRtmpPublishAac(benchmark::State& state) { FfmpegPublish(state, {"-c:v", "copy", "-c:a", "aac"}); }
BENCHMARK(BM_FfmpegRtmpPublishAac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
