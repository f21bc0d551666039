// Internal interfaces of the video layer: the worker pool and the row
// kernels of the analysis.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kvvideo {

// ---- Worker pool ----------------------------------------------------------

// A task callback: task index, participant index (0 = the calling thread,
// 1.. = pool workers; each participant owns the scratch of its index).
struct TaskFn {
  void (*fn)(void* ctx, int task, int participant);
  void* ctx;
};

// Participants available: the calling thread plus the pool's workers,
// limited by kvVideoSetThreads.
int poolParticipants();
// Runs tasks [0, count) on up to `participants` threads (at most
// poolParticipants()) and returns when all are done. One run at a time
// (callers serialise).
void poolRun(int count, TaskFn fn, int participants);
// Limit of participants (0 = one per core); answers the previous limit.
uint32_t poolSetLimit(uint32_t limit);

// ---- Kernels --------------------------------------------------------------

// Unpacking into 16-bit planes (rows of w luma and cw chroma samples, no gaps).
void unpackYuv2Row(const uint8_t* src, int w, int cw, uint16_t* y, uint16_t* u, uint16_t* v);
void unpackV210Row(const uint8_t* src, int w, int cw, uint16_t* y, uint16_t* u, uint16_t* v);

// Sum of squared differences of n samples.
uint64_t ssdSamples(const uint16_t* a, const uint16_t* b, size_t n);

// Scratch of one participant for the SSIM kernels, sized by the caller.
struct SsimScratch {
  float* f;    // squareScratchFloats / gaussScratchFloats floats
  int32_t* i;  // squareScratchInts ints
  double* d;   // squareScratchDoubles doubles
};
size_t gaussScratchFloats(int w);
size_t squareScratchInts(int w);
size_t squareScratchDoubles(int w);

// Square-window SSIM: 8x8 windows on a 4-pixel grid (the x264/ffmpeg
// measure). Sums the SSIM of window rows [j0, j1) (window row j covers
// lines 4j .. 4j + 7); there are h/4 - 1 window rows of w/4 - 1 windows.
double ssimSquareRows(const uint16_t* a, const uint16_t* b, int stride, int w, int j0, int j1, uint32_t peak,
                      const SsimScratch& s);

// Gaussian-window SSIM (11x11, sigma 1.5) at output rows [r0, r1) of the
// valid region ((w - 10) x (h - 10) windows). Sums SSIM and the
// contrast-structure term into *sumSsim and *sumCs. The 16-bit form takes
// raw samples; the float form samples already offset by -centre.
void gaussRowsU16(const uint16_t* a, const uint16_t* b, int stride, int w, int r0, int r1, float centre, float c1,
                  float c2, const SsimScratch& s, double* sumSsim, double* sumCs);
void gaussRowsF32(const float* a, const float* b, int stride, int w, int r0, int r1, float centre, float c1,
                  float c2, const SsimScratch& s, double* sumSsim, double* sumCs);

// 2x2 averages: output rows [r0, r1) of a (w / 2) x (h / 2) plane. The 16-bit
// form also offsets the result by -centre.
void downsampleU16(const uint16_t* src, int srcStride, int outW, int r0, int r1, float centre, float* dst);
void downsampleF32(const float* src, int srcStride, int outW, int r0, int r1, float* dst);

// One pass over packed 8-bit UYVY rows of two pictures (width w even,
// chroma w / 2). With ssimToo: window rows [j0, j1) of the square-window
// SSIM of each plane (sums into ssim[3], as ssimSquareRows gives them) and
// the squared differences of the lines those rows own (the last band,
// j1 == h / 4 - 1, also the lines below); without: the squared
// differences of lines [j0, j1). Scratch sized by packedScratchInts and
// packedScratchDoubles.
size_t packedScratchInts(int w);
size_t packedScratchDoubles(int w);
void packedSquareRows(const uint8_t* a, size_t pitchA, const uint8_t* b, size_t pitchB, int w, int h, int j0, int j1,
                      bool ssimToo, int32_t* scratch, double* dscratch, double ssim[3], uint64_t ssd[3]);

// SSIM of a plane taken as one window (planes smaller than the windows).
double ssimWholePlane(const uint16_t* a, const uint16_t* b, int w, int h, uint32_t peak);

} // namespace kvvideo
