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

#include "framemem.h"
#include "kvqc.h"
#include "kvvideo.h"
#include "pixconv_scope.h"
#include "wavevector.h"

#if LUMRIX_BENCH_GL
// The engine's headers before X's, whose macros (Status, None) clash.
#include "deviomode.h"
#include "deviomonitor.h"
#include "framemem.h"
#include "vgashaders.h"
#include "xvfb.h"
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#endif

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
// The picture's description as a board gives it to the engine.
XJQVIDEO videoOf(const Case& c)
{
  XJQVIDEO v{};
  v.bmi.size = 40;
  v.bmi.width = c.w;
  v.bmi.height = c.h;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = c.v210 ? 0x76323130u : 0x32767579u;
  v.bytesPerLine = c.v210 ? cycbcr_v210_pitch(c.w) : uint32_t(2 * c.w);
  return v;
}

double ffmpegMsPerFrame(const Case& c, const std::string& vf, int frames, const std::string& options = "",
                        bool processorTime = false)
{
  const std::string log = g_dir + "/ff.log";
  const std::string in = c.v210 ? "-f v210" : "-f rawvideo -pix_fmt uyvy422";
  // A chain with several outputs (extractplanes) maps each to the null muxer.
  const bool planes = vf.find("extractplanes") != std::string::npos;
  const std::string filter = planes ? " -filter_complex [0:v]" + vf + "[y][u][v] -map [y] -map [u] -map [v]" : " -vf " + vf;
  const std::string cmd = "ffmpeg -nostdin -hide_banner -benchmark " + options + "-stream_loop " + std::to_string(frames - 1) + " " + in +
                          " -s " + std::to_string(c.w) + "x" + std::to_string(c.h) + " -i " + fileOf(c) + filter +
                          " -f null - > " + log + " 2>&1";
  if (!run(cmd)) return 0;
  std::ifstream f(log);
  std::string line;
  double rtime = 0;
  const char* key = processorTime ? "utime=" : "rtime=";
  while (std::getline(f, line)) {
    const size_t p = line.find(key);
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
    const XJQVIDEO v = videoOf(c);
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

// The engine's entry as a board calls it: four slots (waveform, vector,
// RGB parade, histogram) on, one 1080p or 2160p frame handed over a call.
// The caller's time is the hand-over alone (the frame copied and queued);
// the slots' work above runs on the engine's own threads meanwhile.
void BM_ScopeHandOver(benchmark::State& state)
{
  const Case& c = kCases[state.range(0)];
  const std::vector<uint8_t> frame = frameOf(c);
  CWaveVector e(nullptr);
  const XJQVIDEO v = videoOf(c);
  e.SetVideoInfo(&v);
  const uint32_t types[4] = {3, 2, 4, WV_HISTOGRAM};
  for (int slot = 0; slot < 4; ++slot) e.SetScopeType(types[slot], slot);
  e.Enable(true);
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, uint32_t(frame.size()), DFRAME_RECORD_SIZE, &f) != 0 || !f) {
    state.SkipWithError("no frame");
    return;
  }
  memset(f->link, 0, sizeof(f->link));
  f->flags = DFRAME_F_VALID;
  memcpy(f->data, frame.data(), frame.size());
  f->length = uint32_t(frame.size());
  for (auto _ : state) {
    e.AddVideoFrame(f);
    benchmark::ClobberMemory();
  }
  e.StopThread();
  DFrameMem(DFM_FREE, 0, 0, &f);
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY") + ", four slots");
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
  // The time column is the figure ffmpeg gave (manual time), so the row
  // reads beside BM_PlaneConversion's; without ffmpeg the row says so.
  const double ms = cached[state.range(0)];
  if (!(ms > 0)) {
    state.SkipWithError("ffmpeg gave no figure");
    return;
  }
  for (auto _ : state) state.SetIterationTime(ms / 1000.0);
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY"));
  state.counters["ffmpeg ms/frame"] = ms;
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
  const double wave = r[0], vector = r[1];
  for (auto _ : state) benchmark::DoNotOptimize(wave);
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY"));
  state.counters["waveform ms/frame"] = wave;
  state.counters["vectorscope ms/frame"] = vector;
}

#if LUMRIX_BENCH_GL
// A GL context on a private Xvfb (Mesa's software renderer), made once.
struct GlContext {
  lumrixtest::Xvfb xvfb;
  Display* dpy = nullptr;
  GLXContext ctx = nullptr;
  Window win = 0;
  bool ok = false;
  GlContext()
  {
    if (!xvfb.ok()) return;
    xvfb.use();
    dpy = XOpenDisplay(xvfb.display().c_str());
    if (!dpy) return;
    const int attrs[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RED_SIZE, 8,
                         GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int n = 0;
    GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), attrs, &n);
    if (!configs || n == 0) return;
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, config);
    if (!vi) return;
    XSetWindowAttributes swa{};
    swa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
    win = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 64, 64, 0, vi->depth, InputOutput, vi->visual,
                        CWColormap, &swa);
    ctx = glXCreateNewContext(dpy, config, GLX_RGBA_TYPE, nullptr, True);
    XFree(vi);
    ok = ctx && glXMakeCurrent(dpy, win, ctx);
    if (ok) kvDevioCompileShaders();
  }
};
GlContext& gl()
{
  static GlContext* c = new GlContext; // the driver stays loaded to the end
  return *c;
}

MEDIACMD* command(std::vector<uint8_t>& block, int32_t cmd, int32_t itemNo, int32_t slot, uint32_t flags, int32_t value)
{
  block.assign(offsetof(MEDIACMD, data) + 20000, 0);
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.data());
  c->marker = MEDIACMD_MARKER;
  c->size = uint32_t(block.size());
  c->channel = -1;
  c->command = cmd;
  c->item = itemNo;
  c->dataMask = uint32_t(slot);
  c->flags = flags;
  c->value = value;
  return c;
}

// The trace draw of one 1080p frame as the application's surface does it:
// item 64010 uploads the planes the worker wrote, the program draws one
// point a sample into a scope picture of 1920 x 1080 (waveform) or
// 1024 x 1024 (vector), and glFinish waits for the software renderer.
// With the second argument 1, into a 480 x 270 tile (four tiles in a
// 960 x 540 view) from a vertex buffer of one picture column and line per
// tile pixel, as a scope tile's mesh. The processor time is the drawing
// thread's: a software renderer's vertex work and point set-up, which
// take the application's GUI thread.
void BM_GlTraceDraw(benchmark::State& state)
{
  const Case& c = kCases[state.range(0) & 1];
  const bool vector = state.range(0) >= 2;
  const bool tile = state.range(1) != 0;
  if (!gl().ok) {
    state.SkipWithError("no X server with OpenGL (Xvfb)");
    return;
  }
  const std::vector<uint8_t> frame = frameOf(c);
  CWaveVector e(nullptr);
  const XJQVIDEO v = videoOf(c);
  e.SetVideoInfo(&v);
  std::vector<uint8_t> block;
  MEDIACMD* t = command(block, 15, 64007, 0, 0x40 | 0x100 | 0x400, vector ? 2 : 3);
  t->start = vector ? 0 : int32_t(WV_SET_ONLYLUMA);
  t->end = 100;
  g_devioModeHooks.scopeSetMode(&e, nullptr, t);
  const int VW = tile ? 480 : vector ? 1024 : 1920, VH = tile ? 270 : vector ? 1024 : 1080;
  MEDIACMD* rq = command(block, 14, 64019, 0, 0, 0);
  rq->start = VW;
  rq->end = VH;
  g_devioModeHooks.scopeSetMode(&e, nullptr, rq);
  MEDIACMD* on = command(block, 15, 64006, 0, 0x100, 0);
  on->start = 1;
  g_devioModeHooks.scopeSetMode(&e, nullptr, on);
  GLuint tex, fbo, colour;
  const bool sixteen = c.v210;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, sixteen ? GL_R16 : GL_R8, vector ? c.w / 2 : c.w, vector ? 2 * c.h : c.h, 0, GL_RED,
               GL_UNSIGNED_BYTE, nullptr);
  glGenTextures(1, &colour);
  glBindTexture(GL_TEXTURE_2D, colour);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, VW, VH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
  glViewport(0, 0, VW, VH);
  auto upload = [&] {
    MEDIACMD* u = command(block, 15, 64010, 0, 0x400 | 0x40, int32_t(tex));
    u->videoMask = 0;
    u->end = 0;
    return g_devioModeHooks.scopeSetMode(&e, nullptr, u);
  };
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, uint32_t(frame.size()), DFRAME_RECORD_SIZE, &f) == 0 && f) {
    memset(f->link, 0, sizeof(f->link));
    f->flags = DFRAME_F_VALID;
    memcpy(f->data, frame.data(), frame.size());
    f->length = uint32_t(frame.size());
    g_devioMonitorServices.scopeAddVideo(&e, f);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
  ScopeSlot& s = e.m_slots[0];
  for (int i = 0; i < 3000 && !(s.contentStamp != 0 && s.uploadedStamp == s.contentStamp); ++i) {
    upload();
    e.WaitForWork(10);
  }
  // The tile's mesh: one column in texWidth / 480, one line in lines / 270.
  const int tw = vector ? c.w / 2 : c.w, step = tw / VW > 1 ? tw / VW : 1, rowStep = c.h / VH > 1 ? c.h / VH : 1;
  std::vector<GLfloat> grid;
  for (int y = 0; y < c.h; y += rowStep)
    for (int x = 0; x < tw; x += step) {
      grid.push_back(GLfloat(x));
      grid.push_back(GLfloat(y));
    }
  GLuint vbo = 0;
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(grid.size() * sizeof(GLfloat)), grid.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    upload();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    if (!tile) {
      kvDevioDrawScopePoints();
    } else {
      glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      glBindBuffer(GL_ARRAY_BUFFER, vbo);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(2, GL_FLOAT, 0, nullptr);
      glDrawArrays(GL_POINTS, 0, GLsizei(grid.size() / 2));
      glDisableClientState(GL_VERTEX_ARRAY);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glDisable(GL_BLEND);
      glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    }
    glFinish();
  }
  glDeleteBuffers(1, &vbo);
  e.StopThread();
  e.ReleaseGLBuffers(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &colour);
  glDeleteTextures(1, &tex);
  state.SetLabel(std::string(vector ? "vector " : "waveform ") + std::to_string(c.h) + (c.v210 ? "p v210" : "p UYVY") +
                 (tile ? ", 480x270 tile" : ""));
}
BENCHMARK(BM_GlTraceDraw)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The status scope's analysis of one frame (the quality record), beside
// ffmpeg's signalstats of the same frames at the same number of threads:
// the pool held to n participants against `-filter_threads n` (processor
// time at one thread, wall time at four).
const int kQcThreads[2] = {1, 4};

void BM_QualityAnalysis(benchmark::State& state)
{
  const Case& c = kCases[state.range(0)];
  const int threads = kQcThreads[state.range(1)];
  const std::vector<uint8_t> frame = frameOf(c);
  const uint32_t pitch = c.v210 ? cycbcr_v210_pitch(c.w) : uint32_t(2 * c.w);
  KVQCRECORD r{};
  const uint32_t before = kvVideoSetThreads(uint32_t(threads));
  for (auto _ : state) {
    kvqcAnalyzeFrame(&r, frame.data(), uint32_t(c.w), uint32_t(c.h), pitch,
                     c.v210 ? KVQC_FORMAT_V210 : KVQC_FORMAT_UYVY, 709);
    benchmark::DoNotOptimize(r.yAvg);
  }
  kvVideoSetThreads(before);
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210, " : "p UYVY, ") + std::to_string(threads) + " thread(s)");
}

// ffmpeg's time a frame (processor time at one thread, real time above)
// for signalstats, less the same run through `null`.
void BM_FfmpegSignalstats(benchmark::State& state)
{
  const Case& c = kCases[state.range(0)];
  const int threads = kQcThreads[state.range(1)];
  static double cached[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  double& value = cached[state.range(0)][state.range(1)];
  if (value < 0) {
    const int n = c.h > 1080 ? 20 : 60;
    const std::string t = "-filter_threads " + std::to_string(threads) + " ";
    const bool cpu = threads == 1;
    const double base = ffmpegMsPerFrame(c, "null", n, t, cpu);
    const double stats = ffmpegMsPerFrame(c, "signalstats=stat=brng", n, t, cpu);
    value = stats > base ? stats - base : stats;
  }
  for (auto _ : state) benchmark::DoNotOptimize(value);
  state.SetLabel(std::to_string(c.h) + (c.v210 ? "p v210, " : "p UYVY, ") + std::to_string(threads) + " thread(s)");
  state.counters["ffmpeg ms/frame"] = value;
}

// The audio spectrum (type 128) of one 48 kHz stereo frame, transform and
// bars, at N = 16384 (linear, settings 7) and 24000 (the logarithmic mode
// at 48 kHz); beside numpy's rfft of the same number of samples.
const int kSpectrumN[2] = {16384, 24000};

void BM_AudioSpectrum(benchmark::State& state)
{
  const int N = kSpectrumN[state.range(0)];
  CWaveVector e(nullptr);
  XJQAUDIO au{};
  au.wfx.bitsPerSample = 24;
  au.wfx.samplesPerSec = 48000;
  au.wfx.channels = 2;
  e.SetAudioInfo(&au);
  std::vector<int32_t> samples(size_t(2) * N);
  uint32_t x = 1;
  for (auto& v : samples) v = int32_t(x = x * 1664525u + 1013904223u) / 4;
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, uint32_t(samples.size() * 4), DFRAME_RECORD_SIZE, &f) != 0 || !f) {
    state.SkipWithError("no frame");
    return;
  }
  memcpy(f->data, samples.data(), samples.size() * 4);
  f->length = uint32_t(samples.size() * 4);
  DFRAME* frames[WV_AUDIO_PAIRS] = {f};
  std::vector<uint8_t> px(size_t(1024) * 512 * 4);
  KVDrawSurface* d = nullptr;
  GetDrawType(1, 1024, 512, 4096, px.data(), &d);
  const uint32_t settings = N == 16384 ? 0x7000000u : 0x20000000u;
  for (auto _ : state) {
    e.DrawAudioSpectrum(0, 0, 1024, 512, settings, d, frames);
    benchmark::DoNotOptimize(px[0]);
  }
  ReleaseDraw(d);
  DFrameMem(DFM_FREE, 0, 0, &f);
  state.SetLabel("N = " + std::to_string(N));
}

// The transform alone, on the same number of samples as numpy's.
void BM_SpectrumTransform(benchmark::State& state)
{
  const int N = kSpectrumN[state.range(0)];
  std::vector<double> in(static_cast<size_t>(N)), out;
  uint32_t x = 1;
  for (auto& v : in) v = double(x = x * 1664525u + 1013904223u) / 4294967296.0;
  for (auto _ : state) {
    WvRealTransform(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("N = " + std::to_string(N));
}

void BM_NumpyRfft(benchmark::State& state)
{
  const int N = kSpectrumN[state.range(0)];
  static double cached[2] = {-1, -1};
  if (cached[state.range(0)] < 0) {
    const std::string py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string out = g_dir + "/rfft.txt";
    const std::string cmd = py + " -c \"import numpy as np, timeit; x = np.random.rand(" + std::to_string(N) +
                            "); print(min(timeit.repeat(lambda: np.fft.rfft(x), number=200, repeat=5)) / 200 * 1e3)\" > " +
                            out + " 2> /dev/null";
    double ms = 0;
    if (run(cmd)) {
      std::ifstream f(out);
      if (!(f >> ms)) ms = 0;
    }
    cached[state.range(0)] = ms;
  }
  const double value = cached[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(value);
  state.SetLabel("N = " + std::to_string(N));
  state.counters["numpy ms/transform"] = value;
}

BENCHMARK(BM_AudioSpectrum)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumTransform)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumpyRfft)->DenseRange(0, 1)->Iterations(1);

BENCHMARK(BM_QualityAnalysis)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_FfmpegSignalstats)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Iterations(1);

BENCHMARK(BM_FourScopesPerFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaneConversion)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegPlanes)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScopeHandOver)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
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
