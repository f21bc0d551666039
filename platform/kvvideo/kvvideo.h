// Own layer standing in for the maker's video library KVVideo: the frame-pair
// analysis kvVideoAnalyze (PSNR, SSIM and MS-SSIM of 8-bit 'yuv2' and 10-bit
// v210 pictures, per component) and vidBlack. De-interlacing, per-frame QC,
// VITC and RP 215, and HDCAM SR have headers of their own (kvdeinterlace.h,
// kvqc.h, kvvitc.h, kvhdcamsr.h). Not provided: PSNR of RGB pictures (the R,
// G, B and alpha slots of the result are never set).
//
// The analysis runs on a small pool of worker threads ("kvvideo", one per
// core) that share the rows of the pictures with the calling thread. Calls
// from several threads are safe; they take turns on the pool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dframe.h"
#include "xjqrecords.h"

// Analysis options word (kvVideoAnalyze).
#define KVVA_OPT_GLOBAL 0x1u         // global checks of the caller; not read here
#define KVVA_OPT_PSNR 0x20u          // PSNR of Y, Cb, Cr
#define KVVA_OPT_SSIM_SQUARE 0x100u  // SSIM, 8x8 square windows on a 4-pixel grid
#define KVVA_OPT_SSIM_GAUSS 0x200u   // SSIM, 11x11 Gaussian windows (sigma 1.5) at every pixel; wins over 0x100
#define KVVA_OPT_MSSSIM 0x1000u      // MS-SSIM of Y (5 scales)
#define KVVA_OPT_MSSSIM_CHROMA 0x2000u // with KVVA_OPT_MSSSIM: MS-SSIM of Cb and Cr too

// Format codes of VIDEOANALYZEFRAME.
#define KVVA_FORMAT_YUV2 0x10000u // 8-bit 4:2:2 packed, bytes U Y0 V Y1 per pixel pair
#define KVVA_FORMAT_V210 0x20000u // 10-bit 4:2:2 packed, 6 pixels in 16 bytes

// First flags word of VIDEOANALYZERESULT: PSNR components, and the marks
// that SSIM and MS-SSIM were measured.
#define KVVA_PSNR_Y 0x1u
#define KVVA_PSNR_CB 0x2u
#define KVVA_PSNR_CR 0x4u
#define KVVA_PSNR_R 0x10u
#define KVVA_PSNR_G 0x20u
#define KVVA_PSNR_B 0x40u
#define KVVA_PSNR_A 0x80u
#define KVVA_HAS_SSIM 0x100u
#define KVVA_HAS_MSSSIM 0x1000u
// SSIM flags word.
#define KVVA_SSIM_Y 0x100u
#define KVVA_SSIM_CB 0x200u
#define KVVA_SSIM_CR 0x400u
// MS-SSIM flags word.
#define KVVA_MSSSIM_Y 0x1000u
#define KVVA_MSSSIM_CB 0x2000u
#define KVVA_MSSSIM_CR 0x4000u

// PSNR given for identical planes (MSE 0); measured values never exceed it.
#define KVVA_PSNR_MAX 148.0

// Results (0 is success).
#define KVVA_ERR_ARG 1      // null descriptor, result or data pointer
#define KVVA_ERR_FORMAT 2   // unknown format code, or the two pictures differ in format
#define KVVA_ERR_SIZE 3     // zero or too large width/height, bytes per line too small, sizes differ
#define KVVA_ERR_NOMEM 4    // scratch memory could not be had

// One picture. Rows are bytesPerLine apart, top row first; only data is
// read (data2 is carried for the caller). A row must hold the whole width:
// at least 2 x width bytes for yuv2 (the chroma of a last, incomplete pixel
// pair is left out when the row stops before it) and 16 bytes per started
// group of 6 pixels for v210. The buffer must hold bytesPerLine x height
// bytes; the descriptor cannot say more, so the caller vouches for that.
typedef struct VIDEOANALYZEFRAME {
  uint8_t* data;         // +0
  uint8_t* data2;        // +8, not read
  uint32_t width;        // +16, pixels
  uint32_t height;       // +20, lines
  uint32_t bytesPerLine; // +24
  uint32_t reserved;     // +28, 0
  uint32_t format;       // +32, KVVA_FORMAT_*
} VIDEOANALYZEFRAME;

static_assert(offsetof(VIDEOANALYZEFRAME, data) == 0, "VIDEOANALYZEFRAME data");
static_assert(offsetof(VIDEOANALYZEFRAME, data2) == 8, "VIDEOANALYZEFRAME data2");
static_assert(offsetof(VIDEOANALYZEFRAME, width) == 16, "VIDEOANALYZEFRAME width");
static_assert(offsetof(VIDEOANALYZEFRAME, height) == 20, "VIDEOANALYZEFRAME height");
static_assert(offsetof(VIDEOANALYZEFRAME, bytesPerLine) == 24, "VIDEOANALYZEFRAME bytesPerLine");
static_assert(offsetof(VIDEOANALYZEFRAME, reserved) == 28, "VIDEOANALYZEFRAME reserved");
static_assert(offsetof(VIDEOANALYZEFRAME, format) == 32, "VIDEOANALYZEFRAME format");
static_assert(sizeof(VIDEOANALYZEFRAME) == 40, "VIDEOANALYZEFRAME size");

// The measurements of one frame pair. Every call writes the whole record:
// flags of what it measured, the values of those components, 0 elsewhere.
//   psnrFlags: KVVA_PSNR_Y|CB|CR with KVVA_OPT_PSNR; KVVA_HAS_SSIM with either
//     SSIM option; KVVA_HAS_MSSSIM with KVVA_OPT_MSSSIM.
//   ssimFlags: KVVA_SSIM_Y|CB|CR with either SSIM option.
//   msssimFlags: KVVA_MSSSIM_Y with KVVA_OPT_MSSSIM, and KVVA_MSSSIM_CB|CR
//     with KVVA_OPT_MSSSIM_CHROMA too. Components without their flag hold 0
//     and are not measurements.
// Identical planes give KVVA_PSNR_MAX, SSIM 1 and MS-SSIM 1.
typedef struct VIDEOANALYZERESULT {
  uint32_t psnrFlags;   // +0
  uint32_t reserved4;   // +4
  double psnrY;         // +8, dB
  double psnrCb;        // +16
  double psnrCr;        // +24
  double psnrR;         // +32
  double psnrG;         // +40
  double psnrB;         // +48
  double psnrA;         // +56
  uint32_t ssimFlags;   // +64
  uint32_t reserved68;  // +68
  double ssimY;         // +72
  double ssimCb;        // +80
  double ssimCr;        // +88
  uint32_t msssimFlags; // +96
  uint32_t reserved100; // +100
  double msssimY;       // +104
  double msssimCb;      // +112
  double msssimCr;      // +120
} VIDEOANALYZERESULT;

static_assert(offsetof(VIDEOANALYZERESULT, psnrFlags) == 0, "VIDEOANALYZERESULT psnrFlags");
static_assert(offsetof(VIDEOANALYZERESULT, psnrY) == 8, "VIDEOANALYZERESULT psnrY");
static_assert(offsetof(VIDEOANALYZERESULT, psnrCb) == 16, "VIDEOANALYZERESULT psnrCb");
static_assert(offsetof(VIDEOANALYZERESULT, psnrCr) == 24, "VIDEOANALYZERESULT psnrCr");
static_assert(offsetof(VIDEOANALYZERESULT, psnrR) == 32, "VIDEOANALYZERESULT psnrR");
static_assert(offsetof(VIDEOANALYZERESULT, psnrG) == 40, "VIDEOANALYZERESULT psnrG");
static_assert(offsetof(VIDEOANALYZERESULT, psnrB) == 48, "VIDEOANALYZERESULT psnrB");
static_assert(offsetof(VIDEOANALYZERESULT, psnrA) == 56, "VIDEOANALYZERESULT psnrA");
static_assert(offsetof(VIDEOANALYZERESULT, ssimFlags) == 64, "VIDEOANALYZERESULT ssimFlags");
static_assert(offsetof(VIDEOANALYZERESULT, ssimY) == 72, "VIDEOANALYZERESULT ssimY");
static_assert(offsetof(VIDEOANALYZERESULT, ssimCb) == 80, "VIDEOANALYZERESULT ssimCb");
static_assert(offsetof(VIDEOANALYZERESULT, ssimCr) == 88, "VIDEOANALYZERESULT ssimCr");
static_assert(offsetof(VIDEOANALYZERESULT, msssimFlags) == 96, "VIDEOANALYZERESULT msssimFlags");
static_assert(offsetof(VIDEOANALYZERESULT, msssimY) == 104, "VIDEOANALYZERESULT msssimY");
static_assert(offsetof(VIDEOANALYZERESULT, msssimCb) == 112, "VIDEOANALYZERESULT msssimCb");
static_assert(offsetof(VIDEOANALYZERESULT, msssimCr) == 120, "VIDEOANALYZERESULT msssimCr");
static_assert(sizeof(VIDEOANALYZERESULT) == 128, "VIDEOANALYZERESULT size");

// Raw figures behind a PSNR measurement, for averages over many frames the
// way ffmpeg's psnr filter forms them (PSNR of the mean MSE):
// kvVideoPsnrFromMse(sum of mse / frames, peak).
typedef struct VIDEOANALYZESTATS {
  double mse[3];       // Y, Cb, Cr: mean squared difference over the plane
  uint64_t samples[3]; // samples measured per plane
  uint32_t peak;       // 255 for yuv2, 1023 for v210
  uint32_t reserved;
} VIDEOANALYZESTATS;

#ifdef __cplusplus
extern "C" {
#endif

// Measures one frame pair: ref is the reference picture, cmp the compared
// one; both must have the same format, width, height (bytes per line may
// differ). Writes the whole result record (see above). On failure answers
// KVVA_ERR_*, logs the reason and, when result is not null, leaves it
// cleared (no flags).
int32_t kvVideoAnalyze(const VIDEOANALYZEFRAME* ref, const VIDEOANALYZEFRAME* cmp, uint32_t options,
                       VIDEOANALYZERESULT* result);
// The same, and with KVVA_OPT_PSNR fills *stats (when not null) with the
// MSE figures; without it stats is cleared.
int32_t kvVideoAnalyzeEx(const VIDEOANALYZEFRAME* ref, const VIDEOANALYZEFRAME* cmp, uint32_t options,
                         VIDEOANALYZERESULT* result, VIDEOANALYZESTATS* stats);
// 10 log10(peak^2 / mse), KVVA_PSNR_MAX for mse 0, never above it.
double kvVideoPsnrFromMse(double mse, uint32_t peak);

// Threads used by the analysis: 0 (the start value) one per core, 1 the
// calling thread only, n at most n. Answers the previous setting.
uint32_t kvVideoSetThreads(uint32_t threads);

// Fills the first bytes of the frame's data with black in the layout of the
// four-character code fourcc (either byte order is accepted):
//   'yuv2', '2vuy', 'UYVY', 'HDYC' (U Y V Y): bytes 0x80 0x10;
//   'YUY2', 'YUYV' (Y U Y V): bytes 0x10 0x80;
//   'v210' (0x76323130): 10-bit black, Y 64 and Cb/Cr 512, 16 bytes per 6 pixels;
//   every other code (BGRA 0, RGB, ...): 0.
// The pattern starts at the first byte. At most the frame's capacity is
// filled: a larger size fills the capacity and answers KVVA_ERR_SIZE. A null
// frame or data pointer answers KVVA_ERR_ARG; otherwise 0.
int32_t vidBlack(DFRAME* frame, uint32_t fourcc, uint32_t bytes);
// The same over a plain buffer of bytes bytes.
int32_t vidBlackData(void* data, uint32_t fourcc, uint32_t bytes);

// The colour description of a video record (the 32-bit words range,
// primaries, transfer and matrix at the start of its reserved tail, codes of
// ISO/IEC 23091-2): when primaries, transfer and matrix are all 0 they get
// the defaults of the picture size: BT.709 (1, 1, 1) above 608 lines or 720
// pixels, BT.601 625-line (5, 1, 6) from 576 lines, else BT.601 525-line
// (6, 1, 6). A null record is left alone.
void vidSetXJQVideoDefaults(XJQVIDEO* video);

#ifdef __cplusplus
}
#endif
