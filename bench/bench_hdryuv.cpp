// Raw picture files through the host: 1080p and 2160p yuv422p10le frames
// with their descriptors (made by ffmpeg at start, LUMRIX_BENCH_HDRYUV_FRAMES
// frames, 60 unless set), each handed out as v210, read in order and at
// random. In the same run, for the same file: ffmpeg turning it into v210
// (`-c:v v210 -f null -`, process start included) with as many threads as
// the host's pool has. Then a recording: a 1080i 2vuy MOV with stereo PCM
// read through the host and recorded into a raw picture file with its side
// WAV, beside ffmpeg copying the same MOV into rawvideo and a WAV on the
// same disk. The README gives the ratios.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchscratch.h"

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "kvpool.h"
#include "kvutil.h"

namespace {

// Both names stay empty until makeFixture has a folder; removeFixture takes an empty g_dir to mean
// there is nothing to delete.
std::string g_dir, g_mov;
uint32_t g_frames = 60;

// The picture files by height (the benchmarks' argument).
std::string fileOf(int64_t height) { return g_dir + "/clip" + std::to_string(height) + ".yuv"; }
// Integer 16:9 width, exact for the two heights in use: 1080 gives 1920 and 2160 gives 3840.
uint32_t widthOf(int64_t height) { return uint32_t(height * 16 / 9); }

// Writes the raw pictures first, then the .khdr descriptor beside them. The descriptor names the
// picture file by its bare name, so the name printed here and the one fileOf builds must stay in
// step.
bool makePictures(int64_t height)
{
  const uint32_t w = widthOf(height), h = uint32_t(height);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                          std::to_string(g_frames) + " -pix_fmt yuv422p10le -f rawvideo -y '" + fileOf(height) + "'";
  if (system(cmd.c_str()) != 0) return false;
  const std::string descriptor = g_dir + "/clip" + std::to_string(height) + ".khdr";
  FILE* f = fopen(descriptor.c_str(), "w");
  if (!f) return false;
  // Rows go before columns, so the 1080 file says "1080 1920". The doubled percent signs print as
  // one.
  fprintf(f, "%% Color Format\nyuv422_10le\n%% Image Size (NbRows,NbCols)\n%u %u\n%% Number of Image\n%u\n"
             "%% Frame per second\n25\n%% Video Name\nclip%u.yuv\n",
          h, w, g_frames, h);
  // Buffered text may reach the disk as late as the close, so a full disk can show up here and has
  // to fail the fixture.
  return fclose(f) == 0;
}

bool makeFixture()
{
  const char* n = getenv("LUMRIX_BENCH_HDRYUV_FRAMES");
  // atoi gives 0 for text that is not a number, so such a value, like zero or a negative one,
  // leaves the default in place.
  if (n && atoi(n) > 0) g_frames = uint32_t(atoi(n));
  // mkdtemp writes the final name over the X characters, hence a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/lumrix_bench_hdryuv_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  // Set before any file is made, so that removeFixture can also clear a half-made fixture.
  g_dir = tmpl;
  if (!makePictures(1080) || !makePictures(2160)) return false;
  g_mov = g_dir + "/capture.mov";
  // The sine source has no end of its own; -shortest stops the sound with the last picture.
  // setfield marks the frames as top field first without touching their pixels.
  const std::string mov = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi -i "
                          "sine=sample_rate=48000 -frames:v " + std::to_string(g_frames) +
                          " -vf setfield=tff -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -ac 2 -shortest -y '" +
                          g_mov + "'";
  return system(mov.c_str()) == 0;
}

void removeFixture()
{
  if (g_dir.empty()) return;
  const std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// Opening the file, asking its length and sizing the buffer happen before the timed loop, so the
// figure covers frame reads alone. One iteration makes vid.length reads, in random order possibly
// with repeats.
void readFrames(benchmark::State& state, bool random)
{
  MFHANDLE h = mfOpen(fileOf(state.range(0)).c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  // With no record passed, the call's result serves as the byte size of a frame, here that of
  // frame 0, and one buffer of that size is used for all reads.
  const uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  std::vector<uint8_t> buf(size ? size : 1);
  // The fixed seed gives every run the same sequence of picks.
  std::mt19937 pick(3);
  uint64_t frames = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < vid.length; ++i) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      const uint32_t n = random ? uint32_t(pick() % vid.length) : i;
      if (mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) {
        state.SkipWithError("a frame read failed");
        break;
      }
      benchmark::DoNotOptimize(buf.data());
    }
    frames += vid.length;
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  mfClose(&h);
}

void BM_HdrYuvV210InOrder(benchmark::State& state) { readFrames(state, false); }
void BM_HdrYuvV210Random(benchmark::State& state) { readFrames(state, true); }

void BM_FfmpegV210(benchmark::State& state)
{
  const int64_t height = state.range(0);
  const std::string size = std::to_string(widthOf(height)) + "x" + std::to_string(height);
  // A raw file has no header, so its size and pixel format must be given ahead of -i.
  const std::string cmd = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv422p10le -s " + size + " -i '" +
                          fileOf(height) + "' -threads " + std::to_string(kvPoolParticipants()) +
                          " -c:v v210 -f null -";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError(cmd.c_str());
  // One process run converts the whole file, hence frames times iterations.
  state.counters["frames/s"] =
      benchmark::Counter(double(g_frames) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = kvPoolParticipants();
}

// Each picture of the MOV and its 1601 or 1602 samples, read through the
// host and recorded; the recording closed (descriptor written) each time.
void BM_HdrYuvRecord1080i2vuyWithWav(benchmark::State& state)
{
  MFHANDLE src = mfOpen(g_mov.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!src) {
    state.SkipWithError("cannot open the MOV");
    return;
  }
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&src, 3, &sys, &vid, &aud, nullptr);
  std::vector<uint8_t> pic(std::max(vid.suggestedBufferSize, mfReadFrame(&src, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr)));
  // Four bytes per stereo 16-bit sample pair, with room for 2048 pairs; a picture needs at most
  // 1602.
  std::vector<uint8_t> pcm(4 * 2048);
  const std::string out = g_dir + "/rec.yuv";
  uint64_t frames = 0;
  for (auto _ : state) {
    // The same output name is created anew in each iteration, so the disk holds one recording at a
    // time.
    MFHANDLE dst = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 106);
    if (!dst || mfSetFileInfo(&dst, 3, &sys, &vid, &aud, nullptr) != 0) {
      state.SkipWithError("cannot make the recording");
      if (dst) mfClose(&dst);
      break;
    }
    uint64_t pos = 0;
    bool failed = false;
    for (uint32_t i = 0; i < vid.length && !failed; ++i) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = pic.data();
      rec.capacity = uint32_t(pic.size());
      // The write is skipped when the read fails, and it takes the very record the read filled, so
      // the picture is not copied in between.
      failed = mfReadFrame(&src, i, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0 ||
               mfWriteFrame(&dst, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0;
      // End of this picture's sound, rounded to the nearest sample from the start of the clip so
      // that rounding errors do not add up. At 30000/1001 and 48000 Hz the ends are 1602, 3203,
      // 4805, 6406 and 8008, giving counts of 1602, 1601, 1602, 1601 and 1602. The 64-bit cast
      // matters: in 32 bits the product would overflow from the 45th picture.
      const uint64_t next = (uint64_t(i + 1) * aud.wfx.samplesPerSec * vid.scale * 2 + vid.rate) / (2 * vid.rate);
      DFRAME snd;
      memset(&snd, 0, sizeof snd);
      snd.version = DFRAME_VERSION;
      snd.data = pcm.data();
      snd.capacity = uint32_t(pcm.size());
      const uint32_t count = uint32_t(next - pos);
      const uint32_t e = failed ? 0 : mfReadFrame(&src, uint32_t(pos), count, 3, MF_READ_AUDIO, &snd, nullptr);
      // Passes on as many samples as were really read, the byte length divided by four, which may
      // be fewer than asked for at the end of the sound.
      if (e == 0 && !failed && snd.length)
        failed = mfWriteFrame(&dst, uint32_t(pos), snd.length / 4, 3, MF_READ_AUDIO, &snd, nullptr) != 0;
      pos = next;
    }
    // The close stands first in the condition so that it runs even after a failed frame.
    if (mfClose(&dst) != 0 || failed) {
      state.SkipWithError("the recording failed");
      break;
    }
    frames += vid.length;
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  mfClose(&src);
}

void BM_FfmpegRecord1080i2vuyWithWav(benchmark::State& state)
{
  // One process writes both outputs from a single read of the MOV, and stream copy keeps any
  // conversion out of the comparison.
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + g_mov + "' -map 0:v -c copy -f rawvideo -y '" + g_dir +
                          "/ff.yuv' -map 0:a -c copy -y '" + g_dir + "/ff.wav'";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError(cmd.c_str());
  state.counters["frames/s"] =
      benchmark::Counter(double(g_frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Wall time is needed for a fair comparison: the CPU time of this process would leave out the work
// done in the ffmpeg child.
BENCHMARK(BM_HdrYuvRecord1080i2vuyWithWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegRecord1080i2vuyWithWav)->Unit(benchmark::kMillisecond)->UseRealTime();
// The arguments are picture heights, which reach the benchmarks as state.range(0) and select the
// file through fileOf.
BENCHMARK(BM_HdrYuvV210InOrder)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HdrYuvV210Random)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegV210)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  return benchscratch::runWithFixture(argc, argv, "ffmpeg could not make the fixture", makeFixture, removeFixture);
}
#else
int main()
{
  fprintf(stderr, "bench_hdryuv: built without the media-file host\n");
  return 0;
}
#endif
