// Remote HLS and sound of the transport-stream reader through the host: a
// presentation of 100 one-second AES-128 segments (640x360 H.264 and AAC)
// served over loopback by cpp-httplib, every frame read in order, against
// one `ffmpeg -i http://127.0.0.1:PORT/index.m3u8 -c copy -f null -` run on
// the same server; and the sound pairs of a 60 s AAC transport stream read
// frame by frame, against `ffmpeg -i in.ts -map 0:a -f s16le -y /dev/null`.
#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"
#include "benchscratch.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string& Folder()
{
  // Made once, at the first call, and removed at exit. An empty string means that no folder could
  // be made.
  static const std::string dir = [] {
    char d[] = "/tmp/bench_ts_hls.XXXXXX";
    if (!mkdtemp(d)) return std::string();
    // The exit handler captures nothing, so it needs a static to find the path. This one is
    // constructed before the handler is registered and is therefore destroyed only after the
    // handler has run.
    static std::string made = d;
    std::atexit([] { std::system(("rm -rf '" + made + "'").c_str()); });
    return made;
  }();
  return dir;
}

// Input 0 is the picture and input 1 the sound, which the -map options below rely on. The trailing
// space matters, as more options are appended directly.
const std::string kSource =
    "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";

// 100 AES-128 segments of one second each.
bool Presentation()
{
  static const bool made = [] {
    const std::string d = Folder();
    if (d.empty()) return false;
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    FILE* f = fopen((d + "/key.bin").c_str(), "wb");
    if (!f) return false;
    fwrite(key, 1, sizeof key, f);
    fclose(f);
    f = fopen((d + "/keyinfo").c_str(), "w");
    if (!f) return false;
    // The first line is the key's address as written into the playlist, the second the path ffmpeg
    // reads it from, the third the IV. The address is relative, so it resolves against whichever
    // port a later Server gets.
    fprintf(f, "key.bin\n%s/key.bin\n00000000000000000000000000000001\n", d.c_str());
    fclose(f);
    // ffmpeg runs inside the folder because keyinfo, the segments and the playlist are named
    // relatively. A GOP of 25 at 25 pictures a second puts a key frame at each second, where
    // -hls_time 1 can cut; 100 s thus gives 100 segments.
    return std::system(("cd '" + d + "' && ffmpeg -nostdin -v error -y " + kSource +
                        "-t 100 -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac "
                        "-f hls -hls_time 1 -hls_playlist_type vod -hls_key_info_file keyinfo "
                        "-hls_segment_filename 'seg%03d.ts' index.m3u8")
                           .c_str()) == 0;
  }();
  return made;
}

const std::string& SoundFile()
{
  static const std::string path = [] {
    // LUMRIX_BENCH_TS_SOUND_FILE names one made before (the same command).
    if (const char* given = getenv("LUMRIX_BENCH_TS_SOUND_FILE")) return std::string(given);
    const std::string p = Folder() + "/sound.ts";
    if (std::system(("ffmpeg -nostdin -v error -y " + kSource +
                     "-t 60 -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "
                     "-f mpegts '" + p + "'")
                        .c_str()) != 0)
      return std::string();
    return p;
  }();
  return path;
}

struct Server {
  httplib::Server svr;
  std::thread thread;
  int port = -1;
  Server()
  {
    svr.set_mount_point("/", Folder());
    // Binding before the thread starts makes the port known to Url() at once; port 0 or below
    // means failure, and then no thread is started.
    port = svr.bind_to_any_port("127.0.0.1");
    if (port > 0) thread = std::thread([this] { svr.listen_after_bind(); });
    // Waits until the server is listening, for at most 500 x 10 ms = 5 s, so that the first
    // request does not come too early.
    for (int i = 0; i < 500 && port > 0 && !svr.is_running(); ++i) usleep(10000);
  }
  ~Server()
  {
    // stop() makes listen_after_bind return, which lets the join finish. The join is required:
    // destroying a joinable std::thread ends the program.
    svr.stop();
    if (thread.joinable()) thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/index.m3u8"; }
};

void BM_HlsAesReadInOrder(benchmark::State& state)
{
  if (!Presentation()) return state.SkipWithError("ffmpeg could not make the presentation");
  Server s;
  uint64_t frames = 0, bytes = 0;
  for (auto _ : state) {
    // The open is inside the timed loop, since the ffmpeg run also has to fetch the playlist and
    // open the stream. One iteration covers the whole presentation, about 2500 pictures.
    MFHANDLE h = mfOpen(s.Url().c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return state.SkipWithError("open failed");
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    // Called without a record, the read returns a byte count, used here to size the buffer; called
    // with one, it returns 0 on success.
    std::vector<uint8_t> buf(mfReadFrame(&h, 0, 1, 1, 1, nullptr, nullptr));
    DFRAME rec{};
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    for (uint32_t i = 0; i < vid.length; ++i) {
      if (mfReadFrame(&h, i, 1, 1, 1, &rec, nullptr) != 0) {
        mfClose(&h);
        return state.SkipWithError("read failed");
      }
      bytes += rec.length;
      ++frames;
    }
    mfClose(&h);
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_FfmpegHlsCopy(benchmark::State& state)
{
  if (!Presentation()) return state.SkipWithError("ffmpeg could not make the presentation");
  Server s;
  for (auto _ : state)
    state.SetIterationTime(benchscratch::wallSeconds("ffmpeg -nostdin -v error -i '" + s.Url() + "' -c copy -f null - "));
}

void BM_TsSoundPairs(benchmark::State& state)
{
  const std::string& p = SoundFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the stream");
  uint64_t samples = 0;
  for (auto _ : state) {
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return state.SkipWithError("open failed");
    XJQAUDIO aud{};
    mfGetFileInfo(&h, 1, nullptr, nullptr, &aud, nullptr);
    // 1920 samples at 48000 a second last 40 ms, one picture at 25 a second. Each pair takes 4
    // bytes, two channels of 16 bits, making 7680 bytes a read.
    std::vector<uint8_t> buf(1920 * 4);
    DFRAME rec{};
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    // Only whole blocks are read. With a length of 5000, the reads start at 0 and 1920; the next
    // would end at 5760, so the last 1160 samples are left out.
    for (uint32_t a = 0; a + 1920 <= aud.length; a += 1920) {
      if (mfReadFrame(&h, a, 1920, 1, 0, &rec, nullptr) != 0) {
        mfClose(&h);
        return state.SkipWithError("read failed");
      }
      samples += 1920;
    }
    mfClose(&h);
  }
  state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

void BM_FfmpegSoundDecode(benchmark::State& state)
{
  const std::string& p = SoundFile();
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the stream");
  for (auto _ : state)
    state.SetIterationTime(benchscratch::wallSeconds("ffmpeg -nostdin -v error -i '" + p + "' -map 0:a -f s16le -y /dev/null"));
}

}  // namespace

// One iteration already reads a whole clip, so the count is fixed at one. The two ffmpeg
// benchmarks need UseManualTime for their SetIterationTime values to be used.
BENCHMARK(BM_HlsAesReadInOrder)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegHlsCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TsSoundPairs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegSoundDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
