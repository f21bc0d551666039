// kvVideoAnalyze: PSNR, SSIM and MS-SSIM of one frame pair.
//
// PSNR and square-window SSIM of 8-bit pictures are measured in one pass
// straight from the packed rows (see packed.cpp). Otherwise a call unpacks
// both pictures into 16-bit planes (Y, Cb, Cr) and sums the squared
// differences on the way, then runs the SSIM passes in stages:
// stage 0 works on the full-resolution planes (square windows, Gaussian
// windows, the first 2x2 reduction for MS-SSIM), stage s on the planes of
// scale s. Each stage is a list of row bands that the worker pool shares;
// every band writes its own slot and the slots are added in band order, so
// a result does not depend on how many threads took part. Planes, scale
// planes and scratch are kept between calls and only grow.
//
// Measures:
//   PSNR     10 log10(peak^2 / MSE) per plane, MSE over every sample of the
//            plane, peak 255 (yuv2) or 1023 (v210); KVVA_PSNR_MAX for
//            identical planes. This is ffmpeg's psnr filter per frame.
//   SSIM     square: 8x8 windows on a 4-pixel grid with the constants of
//            x264 (ffmpeg's ssim filter); Gaussian: 11x11 windows,
//            sigma 1.5, at every position inside the plane, C1 = (0.01 L)^2,
//            C2 = (0.03 L)^2 (Wang et al. 2004). The mean over the windows.
//   MS-SSIM  Wang, Simoncelli, Bovik 2003: 5 scales of 2x2 averaging, the
//            Gaussian windows above at every scale, contrast-structure means
//            of scales 1-4 and the SSIM mean of scale 5 raised to
//            0.0448, 0.2856, 0.3001, 0.2363, 0.1333 and multiplied.
//            Negative means count as 0. A plane too small for 5 scales of
//            at least 11 samples each way uses the scales it has, with the
//            exponents of those scales scaled to sum 1.
// A plane smaller than a window (8 for square, 11 for Gaussian) is measured
// as one window covering the whole plane.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kv_internal.h"
#include "kvlog.h"
#include "kvvideo.h"

namespace kvvideo {

namespace {

constexpr uint32_t kMaxDim = 16384; // pixels either way
constexpr int kUnpackRows = 16;
constexpr int kSquareRows = 8; // window rows per band
constexpr int kGaussRows = 16;
constexpr int kDownRows = 32;
constexpr int kScales = 5;
constexpr double kMsWeights[kScales] = {0.0448, 0.2856, 0.3001, 0.2363, 0.1333};
constexpr int kTap = 11;  // Gaussian window size
constexpr int kBlock = 8; // square window size

enum Kind : uint8_t { kUnpack, kSquare, kGauss, kDown, kPacked };

struct Task {
  Kind kind;
  uint8_t comp;
  uint8_t scale; // kGauss: scale measured; kDown: scale written (from scale - 1)
  int r0, r1;
};

struct TaskOut {
  double s0, s1;
  uint64_t ssd[3];
  double sq[3]; // kPacked: square-window SSIM sums per plane
};

struct ScalePlanes {
  std::vector<float> a, b;
  int w = 0, h = 0;
};

struct Scratch {
  std::vector<float> f;
  std::vector<int32_t> i;
  std::vector<double> d;
};

struct Context {
  std::mutex lock;
  // Per call.
  const VIDEOANALYZEFRAME* in[2] = {nullptr, nullptr};
  bool packedSsim = false;
  uint32_t format = 0;
  uint32_t peak = 255;
  int w = 0, h = 0;
  int pw[3] = {0, 0, 0}; // plane widths
  uint16_t* plane[2][3] = {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}};
  // Kept between calls.
  std::vector<uint16_t> planeStore;
  ScalePlanes scale[3][kScales]; // [comp][scale], scale 0 unused
  std::vector<Task> tasks;
  std::vector<TaskOut> outs;
  std::vector<Scratch> scratch;
  std::string lastError;
};

Context& context()
{
  static Context c;
  return c;
}

SsimScratch scratchOf(Context& c, int participant)
{
  Scratch& s = c.scratch[size_t(participant)];
  return SsimScratch{s.f.data(), s.i.data(), s.d.data()};
}

void runTask(void* ctx, int t, int participant)
{
  Context& c = *static_cast<Context*>(ctx);
  const Task& task = c.tasks[size_t(t)];
  TaskOut& out = c.outs[size_t(t)];
  switch (task.kind) {
  case kPacked: {
    Scratch& s = c.scratch[size_t(participant)];
    packedSquareRows(c.in[0]->data, c.in[0]->bytesPerLine, c.in[1]->data, c.in[1]->bytesPerLine, c.w, c.h, task.r0,
                     task.r1, c.packedSsim, s.i.data(), s.d.data(), out.sq, out.ssd);
    break;
  }
  case kUnpack: {
    for (int side = 0; side < 2; ++side) {
      const VIDEOANALYZEFRAME* f = c.in[side];
      uint16_t* const* p = c.plane[side];
      for (int r = task.r0; r < task.r1; ++r) {
        const uint8_t* src = f->data + size_t(r) * f->bytesPerLine;
        uint16_t* y = p[0] + size_t(r) * size_t(c.pw[0]);
        uint16_t* u = p[1] + size_t(r) * size_t(c.pw[1]);
        uint16_t* v = p[2] + size_t(r) * size_t(c.pw[2]);
        if (c.format == KVVA_FORMAT_YUV2)
          unpackYuv2Row(src, c.w, c.pw[1], y, u, v);
        else
          unpackV210Row(src, c.w, c.pw[1], y, u, v);
      }
    }
    const size_t rows = size_t(task.r1 - task.r0);
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(task.r0) * size_t(c.pw[k]);
      out.ssd[k] = ssdSamples(c.plane[0][k] + at, c.plane[1][k] + at, rows * size_t(c.pw[k]));
    }
    break;
  }
  case kSquare:
    out.s0 = ssimSquareRows(c.plane[0][task.comp], c.plane[1][task.comp], c.pw[task.comp], c.pw[task.comp],
                            task.r0, task.r1, c.peak, scratchOf(c, participant));
    break;
  case kGauss: {
    const float L = float(c.peak);
    const float c1 = (0.01f * L) * (0.01f * L), c2 = (0.03f * L) * (0.03f * L);
    const float centre = float((c.peak + 1) / 2);
    if (task.scale == 0) {
      gaussRowsU16(c.plane[0][task.comp], c.plane[1][task.comp], c.pw[task.comp], c.pw[task.comp], task.r0,
                   task.r1, centre, c1, c2, scratchOf(c, participant), &out.s0, &out.s1);
    } else {
      const ScalePlanes& sp = c.scale[task.comp][task.scale];
      gaussRowsF32(sp.a.data(), sp.b.data(), sp.w, sp.w, task.r0, task.r1, centre, c1, c2,
                   scratchOf(c, participant), &out.s0, &out.s1);
    }
    break;
  }
  case kDown: {
    ScalePlanes& to = c.scale[task.comp][task.scale];
    const float centre = float((c.peak + 1) / 2);
    if (task.scale == 1) {
      downsampleU16(c.plane[0][task.comp], c.pw[task.comp], to.w, task.r0, task.r1, centre, to.a.data());
      downsampleU16(c.plane[1][task.comp], c.pw[task.comp], to.w, task.r0, task.r1, centre, to.b.data());
    } else {
      const ScalePlanes& from = c.scale[task.comp][task.scale - 1];
      downsampleF32(from.a.data(), from.w, to.w, task.r0, task.r1, to.a.data());
      downsampleF32(from.b.data(), from.w, to.w, task.r0, task.r1, to.b.data());
    }
    break;
  }
  }
}

void addBands(std::vector<Task>& tasks, Kind kind, int comp, int scale, int rows, int band)
{
  for (int r = 0; r < rows; r += band) tasks.push_back(Task{kind, uint8_t(comp), uint8_t(scale), r, std::min(rows, r + band)});
}

void runStage(Context& c, int participants)
{
  c.outs.assign(c.tasks.size(), TaskOut{0, 0, {0, 0, 0}, {0, 0, 0}});
  poolRun(int(c.tasks.size()), TaskFn{runTask, &c}, participants);
}

// Checks one descriptor; on success gives the chroma samples its rows hold.
int32_t checkFrame(const VIDEOANALYZEFRAME* f, const char* which, int* chromaWidth, std::string& why)
{
  char buf[200];
  if (!f) {
    snprintf(buf, sizeof buf, "no %s picture", which);
    why = buf;
    return KVVA_ERR_ARG;
  }
  if (!f->data) {
    snprintf(buf, sizeof buf, "%s picture without data", which);
    why = buf;
    return KVVA_ERR_ARG;
  }
  if (f->format != KVVA_FORMAT_YUV2 && f->format != KVVA_FORMAT_V210) {
    snprintf(buf, sizeof buf, "%s picture: unknown format 0x%X", which, f->format);
    why = buf;
    return KVVA_ERR_FORMAT;
  }
  const uint64_t w = f->width, h = f->height;
  const uint64_t minLine = f->format == KVVA_FORMAT_YUV2 ? 2 * w : (w + 5) / 6 * 16;
  if (w == 0 || h == 0 || w > kMaxDim || h > kMaxDim || f->bytesPerLine < minLine) {
    snprintf(buf, sizeof buf, "%s picture: bad size %ux%u with %u bytes per line", which, f->width, f->height,
             f->bytesPerLine);
    why = buf;
    return KVVA_ERR_SIZE;
  }
  if (f->format == KVVA_FORMAT_YUV2)
    *chromaWidth = int(std::min<uint64_t>((w + 1) / 2, f->bytesPerLine / 4));
  else
    *chromaWidth = int((w + 1) / 2);
  return 0;
}

int32_t fail(Context& c, int32_t code, const std::string& why)
{
  // One line per new reason: a run over a bad file would otherwise log
  // every frame.
  if (why != c.lastError) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvVideoAnalyze): %s (result %d)", why.c_str(), int(code));
    c.lastError = why;
  }
  return code;
}

int msScales(int w, int h)
{
  int m = 0;
  while (m < kScales && (w >> m) >= kTap && (h >> m) >= kTap) ++m;
  return m;
}

int32_t analyze(const VIDEOANALYZEFRAME* ref, const VIDEOANALYZEFRAME* cmp, uint32_t options,
                VIDEOANALYZERESULT* res, VIDEOANALYZESTATS* stats)
{
  Context& c = context();
  std::lock_guard<std::mutex> guard(c.lock);
  if (res) memset(res, 0, sizeof *res);
  if (stats) memset(stats, 0, sizeof *stats);
  if (!res) return fail(c, KVVA_ERR_ARG, "no result record");
  std::string why;
  int cwRef = 0, cwCmp = 0;
  if (int32_t e = checkFrame(ref, "reference", &cwRef, why)) return fail(c, e, why);
  if (int32_t e = checkFrame(cmp, "compared", &cwCmp, why)) return fail(c, e, why);
  if (ref->format != cmp->format) return fail(c, KVVA_ERR_FORMAT, "the pictures differ in format");
  if (ref->width != cmp->width || ref->height != cmp->height) {
    char buf[120];
    snprintf(buf, sizeof buf, "the pictures differ in size (%ux%u and %ux%u)", ref->width, ref->height, cmp->width,
             cmp->height);
    return fail(c, KVVA_ERR_SIZE, buf);
  }

  const bool wantPsnr = options & KVVA_OPT_PSNR;
  const bool wantGauss = options & KVVA_OPT_SSIM_GAUSS;
  const bool wantSquare = !wantGauss && (options & KVVA_OPT_SSIM_SQUARE);
  const bool wantSsim = wantGauss || wantSquare;
  const bool wantMs = options & KVVA_OPT_MSSSIM;
  const bool wantMsChroma = wantMs && (options & KVVA_OPT_MSSSIM_CHROMA);
  if (!wantPsnr && !wantSsim && !wantMs) return 0;

  c.in[0] = ref;
  c.in[1] = cmp;
  c.format = ref->format;
  c.peak = c.format == KVVA_FORMAT_V210 ? 1023 : 255;
  c.w = int(ref->width);
  c.h = int(ref->height);
  c.pw[0] = c.w;
  c.pw[1] = c.pw[2] = std::min(cwRef, cwCmp);
  const int h = c.h;
  const int participants = poolParticipants();
  // The one-pass form: 8-bit, even width, planes large enough for the
  // square windows.
  const bool packed = c.format == KVVA_FORMAT_YUV2 && !wantGauss && !wantMs && c.w % 2 == 0 && c.pw[1] == c.w / 2 &&
                      (!wantSquare || (c.w >= 2 * kBlock && h >= kBlock));
  c.packedSsim = packed && wantSquare;

  bool ms[3] = {wantMs, wantMsChroma, wantMsChroma};
  int scales[3] = {0, 0, 0};
  try {
    const size_t lumaN = size_t(c.pw[0]) * size_t(h), chromaN = size_t(c.pw[1]) * size_t(h);
    const size_t side = packed ? 0 : lumaN + 2 * chromaN;
    if (c.planeStore.size() < 2 * side) c.planeStore.resize(2 * side);
    for (int s = 0; s < 2; ++s) {
      c.plane[s][0] = c.planeStore.data() + size_t(s) * side;
      c.plane[s][1] = c.plane[s][0] + lumaN;
      c.plane[s][2] = c.plane[s][1] + chromaN;
    }
    if (c.scratch.size() < size_t(participants)) c.scratch.resize(size_t(participants));
    if (packed) {
      for (int p = 0; p < participants; ++p) {
        Scratch& s = c.scratch[size_t(p)];
        if (s.i.size() < packedScratchInts(c.w)) s.i.resize(packedScratchInts(c.w));
        if (s.d.size() < packedScratchDoubles(c.w)) s.d.resize(packedScratchDoubles(c.w));
      }
    }
    if (wantSsim || wantMs) {
      for (int p = 0; p < participants; ++p) {
        Scratch& s = c.scratch[size_t(p)];
        if (s.f.size() < gaussScratchFloats(c.w)) s.f.resize(gaussScratchFloats(c.w));
        if (s.i.size() < squareScratchInts(c.w)) s.i.resize(squareScratchInts(c.w));
        if (s.d.size() < squareScratchDoubles(c.w)) s.d.resize(squareScratchDoubles(c.w));
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (!ms[k]) continue;
      scales[k] = msScales(c.pw[k], h);
      for (int s = 1; s < scales[k]; ++s) {
        ScalePlanes& sp = c.scale[k][s];
        sp.w = c.pw[k] >> s;
        sp.h = h >> s;
        const size_t n = size_t(sp.w) * size_t(sp.h);
        if (sp.a.size() < n) sp.a.resize(n);
        if (sp.b.size() < n) sp.b.resize(n);
      }
    }
    c.tasks.reserve(size_t(h / kUnpackRows + 1) * 8);
  } catch (const std::bad_alloc&) {
    return fail(c, KVVA_ERR_NOMEM, "no memory for the pictures of " + std::to_string(c.w) + "x" + std::to_string(h));
  }

  // Stage: unpack and squared differences, or the one pass.
  uint64_t ssd[3] = {0, 0, 0};
  double packedSq[3] = {0, 0, 0};
  c.tasks.clear();
  if (!packed)
    addBands(c.tasks, kUnpack, 0, 0, h, kUnpackRows);
  else if (c.packedSsim)
    addBands(c.tasks, kPacked, 0, 0, h / 4 - 1, kSquareRows);
  else
    addBands(c.tasks, kPacked, 0, 0, h, kUnpackRows);
  runStage(c, participants);
  for (const TaskOut& o : c.outs)
    for (int k = 0; k < 3; ++k) {
      ssd[k] += o.ssd[k];
      packedSq[k] += o.sq[k];
    }

  const double planeN[3] = {double(c.pw[0]) * h, double(c.pw[1]) * h, double(c.pw[2]) * h};
  const bool same[3] = {ssd[0] == 0, ssd[1] == 0, ssd[2] == 0};

  if (wantPsnr) {
    res->psnrFlags |= KVVA_PSNR_Y | KVVA_PSNR_CB | KVVA_PSNR_CR;
    double* out[3] = {&res->psnrY, &res->psnrCb, &res->psnrCr};
    for (int k = 0; k < 3; ++k) {
      const double mse = planeN[k] > 0 ? double(ssd[k]) / planeN[k] : 0.0;
      *out[k] = kvVideoPsnrFromMse(mse, c.peak);
      if (stats) {
        stats->mse[k] = mse;
        stats->samples[k] = uint64_t(planeN[k]);
      }
    }
    if (stats) stats->peak = c.peak;
  }

  // SSIM and MS-SSIM stages. Planes that are identical, or too small for
  // their windows, are settled without them.
  double ssimValue[3] = {1, 1, 1};
  double msValue[3] = {1, 1, 1};
  double sumS[3][kScales] = {}, sumC[3][kScales] = {}, sumSq[3] = {};
  bool square[3] = {false, false, false}, gauss[3] = {false, false, false};
  if (packed) {
    for (int k = 0; k < 3; ++k)
      if (wantSquare && !same[k]) ssimValue[k] = packedSq[k] / (double(c.pw[k] / 4 - 1) * double(h / 4 - 1));
  }
  for (int k = 0; k < 3 && !packed; ++k) {
    const bool tiny = c.pw[k] < kTap || h < kTap;
    square[k] = wantSquare && !same[k] && c.pw[k] >= kBlock && h >= kBlock;
    gauss[k] = !same[k] && !tiny && (wantGauss || ms[k]);
    if (same[k]) continue;
    if ((wantSquare && !square[k]) || (wantGauss && tiny))
      ssimValue[k] = ssimWholePlane(c.plane[0][k], c.plane[1][k], c.pw[k], h, c.peak);
    if (ms[k] && tiny) msValue[k] = ssimWholePlane(c.plane[0][k], c.plane[1][k], c.pw[k], h, c.peak);
  }
  for (int s = 0; s < kScales && !packed; ++s) {
    c.tasks.clear();
    for (int k = 0; k < 3; ++k) {
      if (s == 0 && square[k]) addBands(c.tasks, kSquare, k, 0, h / 4 - 1, kSquareRows);
      if (!gauss[k]) continue;
      const bool measure = s == 0 || (ms[k] && s < scales[k]);
      if (measure) {
        const int sh = h >> s;
        addBands(c.tasks, kGauss, k, s, sh - (kTap - 1), kGaussRows);
      }
      if (ms[k] && s + 1 < scales[k]) addBands(c.tasks, kDown, k, s + 1, c.scale[k][s + 1].h, kDownRows);
    }
    if (c.tasks.empty()) break;
    runStage(c, participants);
    for (size_t t = 0; t < c.tasks.size(); ++t) {
      const Task& task = c.tasks[t];
      if (task.kind == kSquare) sumSq[task.comp] += c.outs[t].s0;
      if (task.kind == kGauss) {
        sumS[task.comp][task.scale] += c.outs[t].s0;
        sumC[task.comp][task.scale] += c.outs[t].s1;
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (square[k]) ssimValue[k] = sumSq[k] / (double(c.pw[k] / 4 - 1) * double(h / 4 - 1));
    if (!gauss[k]) continue;
    auto windows = [&](int s) { return double((c.pw[k] >> s) - (kTap - 1)) * double((h >> s) - (kTap - 1)); };
    if (wantGauss) ssimValue[k] = sumS[k][0] / windows(0);
    if (ms[k]) {
      const int m = scales[k];
      double wsum = 0;
      for (int s = 0; s < m; ++s) wsum += kMsWeights[s];
      double v = 1;
      for (int s = 0; s < m; ++s) {
        const double mean = (s + 1 < m ? sumC[k][s] : sumS[k][s]) / windows(s);
        v *= pow(std::max(mean, 0.0), kMsWeights[s] / wsum);
      }
      msValue[k] = v;
    }
  }

  if (wantSsim) {
    res->psnrFlags |= KVVA_HAS_SSIM;
    res->ssimFlags = KVVA_SSIM_Y | KVVA_SSIM_CB | KVVA_SSIM_CR;
    res->ssimY = ssimValue[0];
    res->ssimCb = ssimValue[1];
    res->ssimCr = ssimValue[2];
  }
  if (wantMs) {
    res->psnrFlags |= KVVA_HAS_MSSSIM;
    res->msssimFlags = KVVA_MSSSIM_Y;
    res->msssimY = msValue[0];
    if (wantMsChroma) {
      res->msssimFlags |= KVVA_MSSSIM_CB | KVVA_MSSSIM_CR;
      res->msssimCb = msValue[1];
      res->msssimCr = msValue[2];
    }
  }
  return 0;
}

} // namespace

} // namespace kvvideo

extern "C" {

int32_t kvVideoAnalyze(const VIDEOANALYZEFRAME* ref, const VIDEOANALYZEFRAME* cmp, uint32_t options,
                       VIDEOANALYZERESULT* result)
{
  return kvvideo::analyze(ref, cmp, options, result, nullptr);
}

int32_t kvVideoAnalyzeEx(const VIDEOANALYZEFRAME* ref, const VIDEOANALYZEFRAME* cmp, uint32_t options,
                         VIDEOANALYZERESULT* result, VIDEOANALYZESTATS* stats)
{
  return kvvideo::analyze(ref, cmp, options, result, stats);
}

double kvVideoPsnrFromMse(double mse, uint32_t peak)
{
  if (mse != mse) return mse;
  if (mse <= 0) return KVVA_PSNR_MAX;
  const double p = peak ? double(peak) : 1.0;
  return std::min(KVVA_PSNR_MAX, 10.0 * log10(p * p / mse));
}

uint32_t kvVideoSetThreads(uint32_t threads) { return kvvideo::poolSetLimit(threads); }

} // extern "C"
