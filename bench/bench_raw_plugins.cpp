// Frame-file plug-ins read through the host beside ffmpeg, same run:
// - a 1080p 4:2:2 clip kept as one file per plane (ffmpeg extractplanes,
//   LUMRIX_BENCH_RAW_FRAMES frames, 50 unless set), read by kvx_SepChannels
//   into packed 4:2:2, beside ffmpeg's mergeplanes of the same three files
//   to uyvy422 (one process a pass, its start included);
// - the same pictures as a Photoshop film strip (ffmpeg's filmstrip muxer),
//   read by kvx_FilmStrip as BGRA, beside ffmpeg decoding the strip to bgra;
// - the same pictures coded here as MVC1 and MVC2 frames in SGI movies (no
//   outside tool writes them), read by kvx_mvsgi, beside ffmpeg's mvc1 and
//   mvc2 decoders on the same files;
// - the same pictures as 1080i 4:2:2 ('2vuy') recorded with 48 kHz stereo
//   into a 10 s loop by kvx_Loop (the held-back record written whole, one
//   write a frame), beside ffmpeg writing the same frames as rawvideo to
//   the same disk.
// The files are in the page cache after the first pass; the README gives
// the ratios.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "kvutil.h"

namespace {

// Stays empty until mkdtemp succeeds, which is how removeFixtures knows whether there is a folder
// to delete.
std::string g_dir;
// Read by the fixture commands, by ffmpegPass for its frame count and by the loop benchmark to
// size its picture buffer, so it must not change once makeFixtures has run.
uint32_t g_frames = 50;

std::string file(const char* name) { return g_dir + "/" + name; }

bool makeMvcMovie(const std::string& raw, const std::string& out, bool mvc2);

// The planes and the uyvy file are derived from clip.yuv, so that file has to be made first. The
// film strip and the bgr0 file are generated again from the same test source with the same size,
// rate and frame count, which keeps the pictures alike without converting from 4:2:2.
bool makeFixtures()
{
  const char* n = getenv("LUMRIX_BENCH_RAW_FRAMES");
  // Zero, a negative number or text without a leading number leaves the default in place.
  if (n && atoi(n) > 0) g_frames = uint32_t(atoi(n));
  // Has to be a writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/lumrix_bench_raw_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string frames = std::to_string(g_frames);
  std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + frames +
                    " -pix_fmt yuv422p -f rawvideo -y '" + file("clip.yuv") + "' && " +
                    "ffmpeg -v error -f rawvideo -pix_fmt yuv422p -s 1920x1080 -i '" + file("clip.yuv") +
                    "' -filter_complex 'extractplanes=y+u+v[a][b][c]' -map '[a]' -f rawvideo -y '" +
                    file("clip.lum") + "' -map '[b]' -f rawvideo -y '" + file("clip.bmy") +
                    "' -map '[c]' -f rawvideo -y '" + file("clip.rmy") + "' && " +
                    "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + frames +
                    " -pix_fmt rgba -f filmstrip -y '" + file("clip.flm") + "' && " +
                    "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + frames +
                    " -pix_fmt bgr0 -f rawvideo -y '" + file("clip.bgr0") + "' && " +
                    "ffmpeg -v error -f rawvideo -pix_fmt yuv422p -s 1920x1080 -i '" + file("clip.yuv") +
                    "' -pix_fmt uyvy422 -f rawvideo -y '" + file("clip.uyvy") + "'";
  // The steps are joined with &&, so the first one to fail stops the rest and gives a non-zero
  // status here.
  if (system(cmd.c_str()) != 0) return false;
  bool ok = makeMvcMovie(file("clip.bgr0"), file("mvc1.mv"), false) &&
            makeMvcMovie(file("clip.bgr0"), file("mvc2.mv"), true);
  // Only the two movie writers need this file, and it is large: 8,294,400 bytes a frame, about 415
  // MB for 50 frames. It goes whether or not they succeeded.
  remove(file("clip.bgr0").c_str());
  return ok;
}

// Appends the low `bytes` bytes of v, most significant first: putBe(b, 0x1234, 2) adds 0x12 and
// then 0x34. Higher bits are dropped silently.
void putBe(std::string& b, uint32_t v, int bytes)
{
  for (int i = bytes - 1; i >= 0; --i) b.push_back(char(v >> (8 * i)));
}

// The name fills a 16-byte field: the text, a zero, then spaces, so "WIDTH" gets ten spaces. A
// name may have at most 15 characters, or the field grows and shifts what follows. The stored size
// counts the closing zero, so "1920" is written with size 5.
void variable(std::string& b, const std::string& name, const std::string& value)
{
  b += name;
  b.push_back(0);
  for (size_t n = name.size() + 1; n < 16; ++n) b.push_back(' ');
  putBe(b, uint32_t(value.size() + 1), 4);
  b += value;
  b.push_back(0);
}

// The fixture's 1080p pictures (bgr0) as an SGI movie of MVC1 frames
// (two colours a block) or MVC2 frames (two palette entries a block).
bool makeMvcMovie(const std::string& raw, const std::string& out, bool mvc2)
{
  const uint32_t w = 1920, h = 1080, image = w * h * 4;
  FILE* in = fopen(raw.c_str(), "rb");
  if (!in) return false;
  std::vector<uint8_t> pic(image);
  std::vector<std::string> frames;
  // A short read ends the loop, so an incomplete last picture is dropped. A file without one whole
  // picture leaves `frames` empty and the function returns false.
  while (fread(pic.data(), 1, image, in) == image) {
    std::string f;
    if (mvc2) {
      putBe(f, w, 2);
      putBe(f, h, 2);
      f.push_back(0);
      f.push_back(char(64));
      // A fixed palette with four levels (0, 85, 170, 255) in each of three channels, two index
      // bits a channel. Entry 27 is binary 01 10 11 and gives 85, 170, 255.
      for (uint32_t i = 0; i < 64; ++i) {
        f.push_back(char((i >> 4) * 85));
        f.push_back(char(((i >> 2) & 3) * 85));
        f.push_back(char((i & 3) * 85));
      }
    }
    // Both 1920 and 1080 divide by 4, so there are 480 by 270 whole blocks and no edge case.
    // Another picture size that is not a multiple of 4 would read outside the picture.
    for (uint32_t y = 0; y < h; y += 4)
      for (uint32_t x = 0; x < w; x += 4) {
        // The block's two colours are simply its top-left pixel (a) and its bottom-right pixel
        // (b); no best fit is searched for.
        const uint8_t* a = &pic[(size_t(y) * w + x) * 4];
        const uint8_t* b = &pic[(size_t(y + 3) * w + x + 3) * 4];
        uint32_t mask = 0;
        // Bit k stands for pixel k, row by row, and is set where green is greater than in a. Bit 0
        // is a itself and so stays clear, and a flat block gives mask 0.
        for (uint32_t k = 0; k < 16; ++k)
          if (pic[(size_t(y + k / 4) * w + x + k % 4) * 4 + 1] > a[1]) mask |= 1u << k;
        if (mvc2) {
          // Two bits a channel with red on top, matching the order of the palette above. Red 200,
          // green 100, blue 10 become 3, 1, 0, which is index 52, and entry 52 holds 255, 85, 0.
          uint8_t pa = uint8_t((a[2] / 64) << 4 | (a[1] / 64) << 2 | a[0] / 64);
          uint8_t pb = uint8_t((b[2] / 64) << 4 | (b[1] / 64) << 2 | b[0] / 64);
          // Keeps the two indices different when both corners round to the same entry; 63 wraps to
          // 0 so the result stays inside the palette.
          if (pa == pb) pb = uint8_t((pb + 1) & 63);
          f.push_back(char(pa));
          f.push_back(char(0x80 | pb));
          // The mask goes low byte first here, unlike the MVC1 branch, which writes it high byte
          // first.
          f.push_back(char(mask));
          f.push_back(char(mask >> 8));
        } else {
          putBe(f, mask, 2);
          // Five bits a channel, red on top: red 200, green 100, blue 10 become 25, 12, 1, which
          // is 25985. The colour of b is written before that of a.
          putBe(f, uint32_t(b[2] >> 3) << 10 | uint32_t(b[1] >> 3) << 5 | b[0] >> 3, 2);
          putBe(f, uint32_t(a[2] >> 3) << 10 | uint32_t(a[1] >> 3) << 5 | a[0] >> 3, 2);
        }
      }
    frames.push_back(f);
  }
  fclose(in);
  if (frames.empty()) return false;
  std::string b = "MOVI";
  putBe(b, 3, 4);
  putBe(b, 0, 4);
  // Each group of variables starts with these 12 bytes, and n has to equal the number of
  // variable() calls that follow: 5 for the first group and 11 for the second.
  auto head = [&](uint32_t n) {
    putBe(b, 0, 4);
    putBe(b, n, 4);
    putBe(b, 0, 4);
  };
  head(5);
  variable(b, "__NUM_I_TRACKS", "1");
  variable(b, "__NUM_A_TRACKS", "0");
  variable(b, "LOOP_MODE", "0");
  variable(b, "OPTIMIZED", "0");
  variable(b, "NUM_LOOPS", "0");
  head(11);
  const char* vars[][2] = {{"WIDTH", "1920"}, {"COMPRESSION", mvc2 ? "MVC2" : "1"}, {"ORIENTATION", "1100"},
                           {"Q_TEMPORAL", "0"}, {"HEIGHT", "1080"}, {"PIXEL_ASPECT", "1"}, {"__DIR_COUNT", ""},
                           {"INTERLACING", "0"}, {"FPS", "25"}, {"Q_SPATIAL", "0"}, {"PACKING", "1001"}};
  // A row with an empty value gets the number of frames coded above, which is known only at run
  // time.
  for (auto& v : vars) variable(b, v[0], *v[1] ? v[1] : std::to_string(frames.size()));
  // Frame data starts right after the index, which takes 16 bytes a frame (800 for 50 frames).
  // Adding or removing an index field below means changing this factor too.
  size_t at = b.size() + 16 * frames.size();
  for (const std::string& f : frames) {
    // Offsets count from the start of the file and have 32 bits, so the movie has to stay below 4
    // GB. An MVC1 frame takes 777,600 bytes here, an MVC2 frame 518,598.
    putBe(b, uint32_t(at), 4);
    putBe(b, uint32_t(f.size()), 4);
    putBe(b, 0, 4);
    putBe(b, 0, 4);
    at += f.size();
  }
  FILE* o = fopen(out.c_str(), "wb");
  if (!o) return false;
  bool ok = fwrite(b.data(), 1, b.size(), o) == b.size();
  for (const std::string& f : frames) ok = ok && fwrite(f.data(), 1, f.size(), o) == f.size();
  // fclose comes first so that the file is closed even after a failed write, and so that an error
  // in flushing the last buffered bytes counts as failure.
  return fclose(o) == 0 && ok;
}

void removeFixtures()
{
  if (g_dir.empty()) return;
  std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// Every frame of `path` through mfReadFrameUnc, first to last, per pass.
void readAll(benchmark::State& state, const std::string& path)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("mfOpen failed");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  // Without a record the call gives the size to allocate. That one record, sized from frame 0, is
  // then reused for the whole clip.
  uint32_t size = mfReadFrameUnc(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
  DFRAME* rec = nullptr;
  if (!size || size == 0xFFFFFFFFu || DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &rec) != 0) {
    state.SkipWithError("set-up failed");
  } else {
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
      for (uint32_t i = 0; i < vid.length; ++i) {
        if (mfReadFrameUnc(&h, i, 1, 1, MF_READ_VIDEO, rec, nullptr, 0) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        benchmark::DoNotOptimize(rec->data[0]);
        ++frames;
        bytes += rec->length;
      }
    }
    state.SetItemsProcessed(int64_t(frames));
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  }
  // Also reached when set-up failed, where rec may still be null.
  if (rec) DFrameMem(DFM_FREE, 0, 0, &rec);
  mfClose(&h);
}

// One ffmpeg run a pass; frames counted as the fixture's.
void ffmpegPass(benchmark::State& state, const std::string& cmd)
{
  uint64_t frames = 0;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    // The command's own output is not counted, so each command has to process the whole fixture
    // for the rate to be right.
    frames += g_frames;
  }
  state.SetItemsProcessed(int64_t(frames));
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// Only the .lum name is passed; the .bmy and .rmy files lie beside it under the same base name.
void BM_SepChannelsRead1080p(benchmark::State& state) { readAll(state, file("clip.lum")); }
// Wall time is used throughout because ffmpeg works in a child process, whose CPU time would not
// show up in this one.
BENCHMARK(BM_SepChannelsRead1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegMergeplanesToUyvy(benchmark::State& state)
{
  // Each plane is read as a gray picture. The chroma planes are 960 wide because 4:2:2 halves the
  // horizontal resolution, and mergeplanes takes plane 0 of inputs 0, 1 and 2 in turn.
  ffmpegPass(state, "ffmpeg -v error -f rawvideo -pix_fmt gray -s 1920x1080 -i '" + file("clip.lum") +
                      "' -f rawvideo -pix_fmt gray -s 960x1080 -i '" + file("clip.bmy") +
                      "' -f rawvideo -pix_fmt gray -s 960x1080 -i '" + file("clip.rmy") +
                      "' -filter_complex '[0][1][2]mergeplanes=0x001020:yuv422p,format=uyvy422' -f rawvideo -y "
                      "/dev/null");
}
BENCHMARK(BM_FfmpegMergeplanesToUyvy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilmStripRead1080p(benchmark::State& state) { readAll(state, file("clip.flm")); }
BENCHMARK(BM_FilmStripRead1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegFilmStripToBgra(benchmark::State& state)
{
  ffmpegPass(state, "ffmpeg -v error -f filmstrip -i '" + file("clip.flm") + "' -frames:v " + std::to_string(g_frames) +
                      " -pix_fmt bgra -f rawvideo -y /dev/null");
}
BENCHMARK(BM_FfmpegFilmStripToBgra)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mvc1Read1080p(benchmark::State& state) { readAll(state, file("mvc1.mv")); }
BENCHMARK(BM_Mvc1Read1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegMvc1ToBgr0(benchmark::State& state)
{
  ffmpegPass(state, "ffmpeg -v error -i '" + file("mvc1.mv") + "' -pix_fmt bgr0 -f rawvideo -y /dev/null");
}
BENCHMARK(BM_FfmpegMvc1ToBgr0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mvc2Read1080p(benchmark::State& state) { readAll(state, file("mvc2.mv")); }
BENCHMARK(BM_Mvc2Read1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegMvc2ToBgr0(benchmark::State& state)
{
  ffmpegPass(state, "ffmpeg -v error -i '" + file("mvc2.mv") + "' -pix_fmt bgr0 -f rawvideo -y /dev/null");
}
BENCHMARK(BM_FfmpegMvc2ToBgr0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every frame of the 1080i clip and its sound recorded into a fresh loop
// through the host, Close included, per pass.
void BM_LoopRecord1080i(benchmark::State& state)
{
  FILE* in = fopen(file("clip.uyvy").c_str(), "rb");
  const size_t image = size_t(1920) * 1080 * 2;
  // The pictures are loaded before timing starts, so reading them is not part of the result. This
  // takes 4,147,200 bytes a frame, about 207 MB for 50.
  std::vector<uint8_t> pics(image * g_frames);
  const bool loaded = in && fread(pics.data(), 1, pics.size(), in) == pics.size();
  if (in) fclose(in);
  DFRAME* rec = nullptr;
  // One record serves both pictures and sound: a frame's sound is at most 1602 * 4 = 6,408 bytes,
  // far less than a picture.
  if (!loaded || DFrameMem(DFM_ALLOC_HEAP, uint32_t(image), DFRAME_RECORD_SIZE, &rec) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  // A shared setting, so it has to be in place before the loop is created. The failure return
  // above comes before it is touched, and the code after the timing loop sets it to 86400.
  uint32_t seconds = 10;
  kvCFGValueDword(KV_CFG_SHARED, kvcfgPluginKey("KVLoop").c_str(), "LoopLengthSec", &seconds, 1);
  const std::string path = file("record.loop");
  uint64_t frames = 0, bytes = 0;
  for (auto _ : state) {
    remove(path.c_str());
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 221);
    XJQVIDEO v{};
    v.bmi.size = 40;
    v.bmi.width = 1920;
    v.bmi.height = 1080;
    v.bmi.planes = 1;
    v.bmi.bitCount = 16;
    v.bmi.compression = 0x32767579u;  // '2vuy'
    v.rate = 30000;
    v.scale = 1001;
    XJQAUDIO a{};
    xjqAudioInitPcm(&a, 48000, 2, 16);
    if (!h || mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr) != 0 ||
        mfSetFileInfo(&h, 3, nullptr, nullptr, &a, nullptr) != 0) {
      state.SkipWithError("loop create failed");
      if (h) mfClose(&h);
      break;
    }
    bool ok = true;
    for (uint32_t i = 0; i < g_frames && ok; ++i) {
      // Copied anew for each frame because the sound below overwrites the start of the record.
      memcpy(rec->data, &pics[image * i], image);
      rec->length = uint32_t(image);
      ok = mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, rec, nullptr) == 0;
      // At 30000/1001 frames a second, 48 kHz gives 1601.6 = 8008/5 samples a frame. Taking the
      // difference of two rounded-down starts yields 1601, 1602, 1601, 1602, 1602, exactly 8008 in
      // five frames, so sound does not drift from picture and no gap or overlap arises.
      const uint64_t s = uint64_t(i) * 8008 / 5, n = uint64_t(i + 1) * 8008 / 5 - s;
      // Four bytes a sample: two channels of 16 bits. The sound is silence.
      memset(rec->data, 0, n * 4);
      rec->length = uint32_t(n * 4);
      ok = ok && mfWriteFrame(&h, uint32_t(s), uint32_t(n), 3, MF_READ_AUDIO, rec, nullptr) == 0;
      bytes += image + n * 4;
      ++frames;
    }
    // mfClose is tested first so that the handle is closed even when a write failed.
    if (mfClose(&h) != 0 || !ok) {
      state.SkipWithError("loop write failed");
      break;
    }
  }
  seconds = 86400;
  kvCFGValueDword(KV_CFG_SHARED, kvcfgPluginKey("KVLoop").c_str(), "LoopLengthSec", &seconds, 1);
  state.SetItemsProcessed(int64_t(frames));
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  DFrameMem(DFM_FREE, 0, 0, &rec);
  remove(path.c_str());
}
BENCHMARK(BM_LoopRecord1080i)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegRawvideoWrite1080i(benchmark::State& state)
{
  ffmpegPass(state, "ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i '" + file("clip.uyvy") +
                      "' -c:v rawvideo -f rawvideo -y '" + file("ffmpeg.uyvy") + "'");
  remove(file("ffmpeg.uyvy").c_str());
}
BENCHMARK(BM_FfmpegRawvideoWrite1080i)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (!makeFixtures()) {
    fprintf(stderr, "bench_raw_plugins: ffmpeg could not make the fixtures\n");
    // A failed step can leave a partly filled folder behind, so clean-up is needed here as well.
    removeFixtures();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Has to wait until the benchmarks are done, since they open the fixtures by path on every run.
  removeFixtures();
  return 0;
}

#else
int main()
{
  fprintf(stderr, "bench_raw_plugins: built without the media host (clipcore)\n");
  return 0;
}
#endif
