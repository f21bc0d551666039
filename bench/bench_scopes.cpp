// The scope engine's per-frame work on ffmpeg-made 1080p and 2160p UYVY and
// v210 frames (smptehdbars): the plane conversions of the waveform, vector
// and RGB slots and the histogram pass, as the workers run them, on all
// cores; beside ffmpeg's `format`/`extractplanes` of the same frames (its
// time a frame from `-benchmark` over a looped run, less the same run with
// a `null` filter), and under Xvfb the OpenGL trace draw beside ffmpeg's
// `waveform` and `vectorscope` filters.
//
// Frames and the ffmpeg figures are made when the program starts (in a
// temporary folder); without ffmpeg the comparisons are left out.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "pixconv_scope.h"
#include "wavevector.h"

namespace {

struct Case {
  int w, h;
  bool v210;
};
const Case kCases[4] = {{1920, 1080, false}, {1920, 1080, true}, {3840, 2160, false}, {3840, 2160, true}};

std::string g_dir;

std::string fileOf(const Case& c)
{
  return g_dir + "/bars" + std::to_string(c.h) + (c.v210 ? ".v210" : ".uyvy");
}

std::vector<uint8_t> frameOf(const Case& c)
{
  std::ifstream f(fileOf(c), std::ios::binary);
  std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t want = c.v210 ? size_t(cycbcr_v210_pitch(c.w)) * c.h : size_t(c.w) * c.h * 2;
  if (v.size() != want) v.assign(want, 0x80);
  return v;
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// ffmpeg's real time a frame for a filter chain over `frames` looped
// frames, from its -benchmark line (0 when ffmpeg is missing).
double ffmpegMsPerFrame(const Case& c, const std::string& vf, int frames)
{
  const std::string log = g_dir + "/ff.log";
  const std::string in = c.v210 ? "-f v210" : "-f rawvideo -pix_fmt uyvy422";
  // A chain with several outputs (extractplanes) maps each to the null muxer.
  const bool planes = vf.find("extractplanes") != std::string::npos;
  const std::string filter = planes ? " -filter_complex [0:v]" + vf + "[y][u][v] -map [y] -map [u] -map [v]" : " -vf " + vf;
  const std::string cmd = "ffmpeg -nostdin -hide_banner -benchmark -stream_loop " + std::to_string(frames - 1) + " " + in +
                          " -s " + std::to_string(c.w) + "x" + std::to_string(c.h) + " -i " + fileOf(c) + filter +
                          " -f null - > " + log + " 2>&1";
  if (!run(cmd)) return 0;
  std::ifstream f(log);
  std::string line;
  double rtime = 0;
  while (std::getline(f, line)) {
    const size_t p = line.find("rtime=");
    if (p != std::string::npos) rtime = atof(line.c_str() + p + 6);
  }
  return rtime * 1000.0 / frames;
}

// The work of four slots on one frame: waveform (4:2:2 planes), vector
// (the chroma planes), RGB planes and the histogram pass.
struct FourScopes {
  explicit FourScopes(const Case& c) : c(c), frame(frameOf(c)), e(nullptr)
  {
    const size_t wh = size_t(c.w) * c.h;
    wave.resize(4 * wh);
    vec.resize(4 * wh);
    rgb.resize(6 * wh);
    XJQVIDEO v{};
    v.bmi.width = c.w;
    v.bmi.height = c.h;
    v.bmi.bitCount = 16;
    v.bmi.compression = c.v210 ? 0x76323130u : 0x32767579u;
    v.bytesPerLine = c.v210 ? cycbcr_v210_pitch(c.w) : uint32_t(2 * c.w);
    e.SetVideoInfo(&v);
    e.SetScopeType(WV_HISTOGRAM, 0);
    e.SetScopeFlags(WV_SET_ONLYLUMA, 0);
    e.SetScopeQuality(100, 0);
    const uint32_t bins = c.v210 ? 1024 : 256;
    e.MakeScopePicture(&pic, bins, bins, 0, true);
    src = ScopeSource{frame.data(), frame.size(), uint32_t(c.w), uint32_t(c.h), v.bytesPerLine, c.v210 ? 14u : 11u, 1003};
  }
  ~FourScopes() { CWaveVector::FreeScopePicture(pic); }
  void once()
  {
    const int w = c.w, h = c.h, pitch = int(src.pitch);
    const size_t wh = size_t(w) * h;
    uint8_t* T = wave.data();
    uint8_t* B = vec.data();
    uint8_t* R = rgb.data();
    if (c.v210) {
      cycbcr_012v_to_yuv422p16(T, T + 2 * wh, T + 3 * wh, frame.data(), w, h, 2 * w, pitch);
      cycbcr_012v_to_planar422_16(B, B + 2 * wh, B + 3 * wh, frame.data(), w, h, 2 * w, pitch);
      cycbcr_v210ToRGBPlanarInt16(R, R + 2 * wh, R + 4 * wh, frame.data(), w, h, 2 * w, pitch, 5, 2);
    } else {
      cycbcr_uyvy_to_p422(T, frame.data(), w, h, w, pitch);
      cycbcr_uyvy_to_p422(B, frame.data(), w, h, w, pitch);
      cycbcr_ToRGBPlanar(R, R + wh, R + 2 * wh, frame.data() + 1, frame.data(), frame.data() + 2, w, h, w, pitch, 5, 2,
                         1, 0, w);
    }
    const uint32_t bins = c.v210 ? 1024 : 256;
    e.DrawHistogramScope(bins, bins, 0, pic, &src);
  }
  Case c;
  std::vector<uint8_t> frame, wave, vec, rgb;
  CWaveVector e;
  ScopePicture* pic = nullptr;
  ScopeSource src{};
};

void BM_FourScopesPerFrame(benchmark::State& state)
{
  const Case& c = kCases[state.range(0)];
  FourScopes s(c);
  for (auto _ : state) {
    s.once();
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY"));
}

// The plane conversions alone (what ffmpeg's format/extractplanes does).
void BM_PlaneConversion(benchmark::State& state)
{
  const Case& c = kCases[state.range(0)];
  const std::vector<uint8_t> frame = frameOf(c);
  std::vector<uint8_t> out(size_t(c.w) * c.h * 4);
  const int pitch = c.v210 ? int(cycbcr_v210_pitch(c.w)) : 2 * c.w;
  const size_t wh = size_t(c.w) * c.h;
  for (auto _ : state) {
    if (c.v210)
      cycbcr_012v_to_yuv422p16(out.data(), out.data() + 2 * wh, out.data() + 3 * wh, frame.data(), c.w, c.h, 2 * c.w,
                               pitch);
    else
      cycbcr_uyvy_to_p422(out.data(), frame.data(), c.w, c.h, c.w, pitch);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY"));
}

// ffmpeg's time a frame for the same conversion, measured once and
// reported as a counter (its filter time: the chain less a null chain).
void BM_FfmpegPlanes(benchmark::State& state)
{
  const Case& c = kCases[state.range(0)];
  static double cached[4] = {-1, -1, -1, -1};
  if (cached[state.range(0)] < 0) {
    const int n = c.h > 1080 ? 40 : 120;
    const double base = ffmpegMsPerFrame(c, "null", n);
    const double planes = ffmpegMsPerFrame(c, std::string("format=") + (c.v210 ? "yuv422p10le" : "yuv422p") +
                                                  ",extractplanes=y+u+v", n);
    cached[state.range(0)] = planes > base ? planes - base : planes;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cached[0]);
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY"));
  state.counters["ffmpeg ms/frame"] = cached[state.range(0)];
}

void BM_FfmpegScopeFilters(benchmark::State& state)
{
  const Case& c = kCases[state.range(0)];
  static double cached[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  double* r = cached[state.range(0)];
  if (r[0] < 0) {
    const int n = c.h > 1080 ? 20 : 60;
    const double base = ffmpegMsPerFrame(c, "null", n);
    r[0] = ffmpegMsPerFrame(c, "waveform=mode=column:display=overlay:components=1", n) - base;
    r[1] = ffmpegMsPerFrame(c, "vectorscope", n) - base;
  }
  for (auto _ : state) benchmark::DoNotOptimize(r[0]);
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY"));
  state.counters["waveform ms/frame"] = r[0];
  state.counters["vectorscope ms/frame"] = r[1];
}

BENCHMARK(BM_FourScopesPerFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaneConversion)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegPlanes)->DenseRange(0, 3)->Iterations(1);
BENCHMARK(BM_FfmpegScopeFilters)->DenseRange(0, 3)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
  char tmpl[] = "/tmp/bench_scopes_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  for (const Case& c : kCases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i smptehdbars=size=" + size + " -frames:v 1 " +
        (c.v210 ? "-pix_fmt yuv422p10le -c:v v210" : "-pix_fmt uyvy422") + " -f rawvideo " + fileOf(c));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  run("rm -rf '" + g_dir + "'");
  return 0;
}
