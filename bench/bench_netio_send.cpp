// The network sender: TR-01 to UDP on loopback (JPEG 2000 codestreams of
// ffmpeg's test pattern with a stereo pair, stuffed to 100 Mb/s, 4 s at
// 25 frames/s) beside `ffmpeg -re -i <the same stream> -c copy -f mpegts
// udp://` (both paced at the stream's rate: packets/s and Gb/s as the
// receiver sees them, and how far the worst 1/100 of 10 ms windows of the
// middle 80 % falls below the mean); the clock selector's read beside clock_gettime; the
// virtual camera's copy of a 1080 picture (16-bit words swapped) beside
// memcpy.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framemem.h"
#include "kvnetio.h"
#include "netiovcam.h"
#include "udpcatch.h"
#include "xjqrecords.h"
#include "benchscratch.h"

// Each network benchmark opens a UdpCatcher, sends to its port on loopback, waits for the last
// datagrams and lets report() turn the catch into counters. streams() makes the pictures and the
// tone once, and both runs depend on its ok flag. The ffmpeg run copies a transport stream file
// that sendTr01 writes when it is given a path in place of a udp address. The clock and picture
// copy pairs need no ffmpeg and time plain calls in a loop.
void netioLog(uint32_t, const char*, const char*, ...) {}

namespace {

constexpr uint32_t kFrames = 100, kDataRate = 100000 - 2304;  // kbit/s of pictures; with the pair 100 Mb/s

// The static local runs the lambda on the first call only, so each caller gets the same folder for
// the whole run. An empty answer from benchscratch falls back to /tmp.
std::string folder()
{
  static std::string dir = [] {
    const std::string d = benchscratch::folder("bench_netio_send");
    return d.empty() ? std::string("/tmp") : d;
  }();
  return dir;
}

// Gives an empty vector both for a file that does not open and for a short read, so a caller
// cannot tell the two apart.
std::vector<uint8_t> readFile(const std::string& path)
{
  std::vector<uint8_t> b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  fseek(f, 0, SEEK_END);
  b.resize(size_t(ftell(f)));
  fseek(f, 0, SEEK_SET);
  if (fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  fclose(f);
  return b;
}

// ok stays false when either ffmpeg command fails or the tone is too short; the benchmarks test it
// before they touch the other members.
struct Streams {
  std::vector<std::vector<uint8_t>> codestreams;
  std::vector<uint8_t> tone;
  bool ok = false;
};

const Streams& streams()
{
  static Streams s = [] {
    Streams r;
    const std::string d = folder();
    if (system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 25 -c:v libopenjpeg "
                "-format j2k -f image2 '" + d + "/f%02d.j2k'").c_str()) != 0 ||
        system(("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=440:r=48000' -ac 2 -t 4 -c:a pcm_s16le -f s16le '" + d +
                "/tone.raw'").c_str()) != 0)
      return r;
    // The image2 muxer numbers its files from 1, so the names run from f01 to f25. That is one
    // second of pictures, which sendTr01 repeats.
    for (int i = 1; i <= 25; ++i) {
      char n[32];
      snprintf(n, sizeof n, "/f%02d.j2k", i);
      r.codestreams.push_back(readFile(d + n));
    }
    r.tone = readFile(d + "/tone.raw");
    // A frame lasts 48000 / 25 = 1920 samples of 4 bytes (two 16-bit channels), so 100 frames need
    // 768,000 bytes. With less, the copy in sendTr01 would read past the end of the tone.
    r.ok = r.tone.size() >= 1920u * 4 * kFrames;
    return r;
  }();
  return s;
}

// The receiver's view of a run.
void report(lumrixtest::UdpCatcher& c, benchmark::State& state)
{
  c.Stop();
  const double sec = c.Seconds();
  state.counters["datagrams"] = double(c.datagrams.load());
  // A transport stream packet has 188 bytes, so 100 Mb/s comes to about 66,500 packets/s. The test
  // on sec keeps an empty catch from dividing by zero.
  state.counters["packets_per_s"] = sec > 0 ? double(c.spanBytes) / 188.0 / sec : 0;
  state.counters["Gb_per_s"] = sec > 0 ? double(c.spanBytes) * 8 / sec / 1e9 : 0;
  // The middle 80 % of the run (not its start and end).
  const size_t n = c.windows.size();
  // With 400 windows, 40 go at each end and 320 stay; index 320 / 100 = 3 then picks the fourth
  // smallest. With fewer than 100 left the index is 0, the smallest window. A result near 1 means
  // an even flow.
  if (n > 20) {
    std::vector<uint64_t> w(c.windows.begin() + long(n / 10), c.windows.end() - long(n / 10));
    double sum = 0;
    for (uint64_t b : w) sum += double(b);
    std::sort(w.begin(), w.end());
    state.counters["p1_window_of_mean"] = double(w[w.size() / 100]) / (sum / double(w.size()));
  }
}

// Our TR-01 sender to `url`; the frames handed over as the loop takes them.
void sendTr01(const std::string& url)
{
  // The caller must have seen ok set: with no codestreams the modulo below would divide by zero.
  const Streams& src = streams();
  IpFlowConfig flow{};
  snprintf(flow.destinationIp, sizeof flow.destinationIp, "%s", url.c_str());
  flow.dataRate = kDataRate;
  XJQVIDEO vid{};
  vid.bmi.width = 1280;
  vid.bmi.height = 720;
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('J', '2', 'G', '_');
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_TR01, &vid, &aud, nullptr);
  if (!h) return;
  for (uint32_t i = 0; i < kFrames; ++i) {
    // Waits until both queues are empty before handing over the next frame, so the loop never runs
    // ahead and the sender's own pace sets the rate.
    for (;;) {
      uint32_t v = 0, a = 0;
      kvnetioGetQueueLevels(h, 0, &v, &a);
      if (v + a == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto& cs = src.codestreams[i % src.codestreams.size()];
    DFRAME* a = nullptr;
    // A new buffer for each frame, since it is given to the sender and not freed here. 7680 bytes
    // are the 1920 stereo samples of one picture; frame 99 ends at byte 768,000, the least that
    // streams() accepts.
    DFrameMem(DFM_ALLOC_HEAP, 7680, sizeof(DFRAME), &a);
    memcpy(a->data, src.tone.data() + size_t(i) * 7680, 7680);
    a->length = 7680;
    kvnetioAddAudio(h, a, 0, 1);
    DFRAME* f = nullptr;
    DFrameMem(DFM_ALLOC_HEAP, uint32_t(cs.size()), sizeof(DFRAME), &f);
    memcpy(f->data, cs.data(), cs.size());
    f->length = uint32_t(cs.size());
    kvnetioAddVideo(h, f, 1);
  }
  // Two frame times at 25 frames/s, so that the last frame can leave before the sender is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  kvnetioCloseSender(h);
}

void BM_Tr01ToUdp(benchmark::State& state)
{
  if (!streams().ok) return state.SkipWithError("ffmpeg (libopenjpeg) is needed");
  for (auto _ : state) {
    // The catcher must exist before the sender starts, because its port goes into the address.
    lumrixtest::UdpCatcher c(false);
    sendTr01("udp://127.0.0.1:" + std::to_string(c.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    report(c, state);
  }
}
// The work is paced and runs partly on other threads, so wall time is what counts; one iteration
// already lasts about 4 s.
BENCHMARK(BM_Tr01ToUdp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FfmpegTsCopyToUdp(benchmark::State& state)
{
  if (!streams().ok) return state.SkipWithError("ffmpeg (libopenjpeg) is needed");
  const std::string file = folder() + "/tr01.ts";
  // Written outside the timed loop and only if it is not there yet, so a repetition reuses the
  // file.
  if (access(file.c_str(), R_OK) != 0) sendTr01(file);
  for (auto _ : state) {
    lumrixtest::UdpCatcher c(false);
    // -re reads the file at its own rate, and 1316 bytes are 7 packets of 188 in a datagram. The
    // quotes keep the shell from treating the question mark as a pattern.
    const std::string cmd = "ffmpeg -nostdin -v error -re -i '" + file + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" +
                            std::to_string(c.port) + "?pkt_size=1316'";
    if (system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    report(c, state);
  }
}
BENCHMARK(BM_FfmpegTsCopyToUdp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_GetTimeNano(benchmark::State& state)
{
  uint64_t sum = 0;
  for (auto _ : state) sum += kvnetioGetTimeNano();
  // Using the sum after the loop keeps the compiler from dropping the clock reads.
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GetTimeNano);

void BM_ClockGettime(benchmark::State& state)
{
  uint64_t sum = 0;
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    sum += uint64_t(ts.tv_nsec);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ClockGettime);

constexpr uint32_t kPicture = 1920 * 1080 * 2;

void BM_CameraCopy(benchmark::State& state)
{
  // The process id in the name keeps two runs at the same time from sharing a section. It has to
  // be set before Open, and shm_unlink below must build the same name.
  setenv("LUMRIX_VCAM_SECTION", ("/lumrix-bench-vcam-" + std::to_string(getpid())).c_str(), 1);
  VirtualCamera cam;
  if (!cam.Open(1920, 1080, 25, 1, 0)) return state.SkipWithError("no camera section");
  DFRAME* f = nullptr;
  DFrameMem(DFM_ALLOC_HEAP, kPicture, sizeof(DFRAME), &f);
  // Filling the picture also touches its pages, so their first faults fall outside the timed loop.
  memset(f->data, 0x80, kPicture);
  f->length = kPicture;
  for (auto _ : state) cam.Write(f, nullptr, 0, 48000, 16);
  state.SetBytesProcessed(int64_t(state.iterations()) * kPicture);
  DFrameMem(DFM_FREE, 0, 0, &f);
  cam.Close();
  shm_unlink(("/lumrix-bench-vcam-" + std::to_string(getpid())).c_str());
}
BENCHMARK(BM_CameraCopy)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state)
{
  std::vector<uint8_t> a(kPicture, 0x80), b(kPicture);
  for (auto _ : state) {
    memcpy(b.data(), a.data(), kPicture);
    // Makes the compiler treat the copied bytes as read, so that it cannot leave out the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPicture);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
