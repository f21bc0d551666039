// Per-frame picture-quality analysis of one picture into the 736-byte
// record the scope engine's status scope reads: luma and chroma levels and
// their shares outside the nominal range and outside the EBU R 103 gamut
// (-1 % to 103 %), saturation, broadcast-illegal pixels, R'G'B' levels and
// repeated lines. Levels are codes over 2^bits (0 to 1 of the full code
// range), shares are 0 to 1, saturation extremes are codes of the 8-bit
// scale.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 4)
typedef struct KVQCRECORD {
  double reserved0[2];
  double yOver, yMax, yHigh, yAvg, yLow, yUnder, yMin; // 16
  double reserved72[2];
  double uOver, uMax, uHigh, uAvg, uLow, uUnder, uMin; // 88
  double reserved144[2];
  double vOver, vMax, vHigh, vAvg, vLow, vUnder, vMin; // 160
  double reserved216[12];
  double satMax, satHigh, satAvg, satLow; // 312: extremes in codes, shares, the average over 256
  double reserved344;
  double satMin; // 352
  double reserved360[3];
  uint8_t rgbInvalid; // 384: the R'G'B' results do not hold when not 0
  uint8_t pad385[7];
  double rMax, rMin, rAvg, gMax, gMin, gAvg, bMax, bMin, bAvg; // 392
  double reserved464[5];
  double temporalOutliers; // 504
  uint8_t select;          // 512: set by the caller before each analysis
  uint8_t pad513[7];
  double repeatedLines; // 520
  double reserved528;
  double illegalPercent; // 536
  double reserved544[3];
  double maxFall, maxCll; // 568
  uint32_t lineCount;     // 584: lines the repeated-line count looked at
  uint8_t reserved588[84];
  uint32_t quality;     // 672: percent of the picture sampled (0 or 100: all)
  uint32_t zero676;     // 676
  uint32_t width;       // 680
  uint32_t linesAbove;  // 684
  uint32_t height;      // 688
  uint32_t hdr;         // 692
  uint8_t reserved696[40];
} KVQCRECORD;
#pragma pack(pop)

static_assert(sizeof(KVQCRECORD) == 736, "KVQCRECORD size");
static_assert(offsetof(KVQCRECORD, yOver) == 16 && offsetof(KVQCRECORD, yMin) == 64, "KVQCRECORD luma");
static_assert(offsetof(KVQCRECORD, uOver) == 88 && offsetof(KVQCRECORD, uMin) == 136, "KVQCRECORD U");
static_assert(offsetof(KVQCRECORD, vOver) == 160 && offsetof(KVQCRECORD, vMin) == 208, "KVQCRECORD V");
static_assert(offsetof(KVQCRECORD, satMax) == 312 && offsetof(KVQCRECORD, satLow) == 336, "KVQCRECORD saturation");
static_assert(offsetof(KVQCRECORD, satMin) == 352, "KVQCRECORD saturation minimum");
static_assert(offsetof(KVQCRECORD, rgbInvalid) == 384 && offsetof(KVQCRECORD, rMax) == 392, "KVQCRECORD RGB");
static_assert(offsetof(KVQCRECORD, bAvg) == 456, "KVQCRECORD blue");
static_assert(offsetof(KVQCRECORD, temporalOutliers) == 504 && offsetof(KVQCRECORD, select) == 512, "KVQCRECORD");
static_assert(offsetof(KVQCRECORD, repeatedLines) == 520 && offsetof(KVQCRECORD, illegalPercent) == 536, "KVQCRECORD");
static_assert(offsetof(KVQCRECORD, maxFall) == 568 && offsetof(KVQCRECORD, maxCll) == 576, "KVQCRECORD light");
static_assert(offsetof(KVQCRECORD, lineCount) == 584 && offsetof(KVQCRECORD, quality) == 672, "KVQCRECORD words");
static_assert(offsetof(KVQCRECORD, width) == 680 && offsetof(KVQCRECORD, hdr) == 692, "KVQCRECORD picture");

#ifdef __cplusplus
extern "C" {
#endif

// Picture formats of kvqcAnalyzeFrame (the four-character codes).
#define KVQC_FORMAT_UYVY 0x59565955u // 8-bit 4:2:2, bytes Cb Y0 Cr Y1
#define KVQC_FORMAT_V210 0x30313276u // 10-bit 4:2:2, 6 pixels in 16 bytes

// Analyses one picture (rows pitch bytes apart, top first) into the record;
// matrix 601, 709 or 2020 for the R'G'B' levels. Fields the caller set
// (select, quality and the picture words from 672) are kept. 0, or -1 for
// a null record or pixels, an unknown format or a row too short.
int32_t kvqcAnalyzeFrame(KVQCRECORD* record, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch,
                         uint32_t format, uint32_t matrix);

// The same analysis on threads of the handle's own (one per core as
// kvVideoSetThreads allows when it is opened, the calling thread among
// them), so callers with a handle each do not wait for the shared pool.
// One frame at a time per handle; the record holds the results when the
// call returns. Open answers null when out of memory; the frame call
// answers -1 for a null handle and as kvqcAnalyzeFrame otherwise; Close
// (null is allowed) joins the threads.
typedef struct KVQCTHREADED KVQCTHREADED;
KVQCTHREADED* kvqcThreadedOpen(void);
int32_t kvqcThreadedVideoFrame(KVQCTHREADED* handle, KVQCRECORD* record, const uint8_t* pixels, uint32_t width,
                               uint32_t height, uint32_t pitch, uint32_t format, uint32_t matrix);
void kvqcThreadedClose(KVQCTHREADED* handle);

#ifdef __cplusplus
}
#endif
