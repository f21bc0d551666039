// The frame-sample request (item 64012 with a 256 KiB data area) and the
// sample-format codes its answer carries, shared by the sample grid, the
// pixel viewer and the frame-data panel.
#pragma once

#include <stdint.h>

#include <QStringList>

#include "mediacmd.h"

namespace framedata {

constexpr uint32_t kDataBytes = 0x40000;                                      // data area of the request
constexpr uint32_t kRequestBytes = uint32_t(offsetof(MEDIACMD, data)) + kDataBytes; // 262220
constexpr int kSamplesPerRow = 32;
constexpr int kRows = 32;
constexpr int32_t kSampleItem = 64012;
constexpr uint32_t kSampleFlags = 0x10000;
constexpr uint32_t kAncFlag = 0x200000;

enum SampleFormat : int {
  FormatNone = -1,
  Format422 = 1,        // 8-bit Cb Y Cr Y
  Format422CrFirst = 2, // Cr Y Cb Y
  FormatRGBA = 4,       // one word per component
  FormatMosaic = 16,    // one component per pixel, G B R G
  FormatHalf = 256,     // RGBA as binary16 bit patterns
  Format422Ten = 4096,  // 10-bit Cb Y Cr Y
  Format422Wide = 8192, // 16-bit words, Cb Y Cr Y
  FormatAnc = 0x10000000,
};

// Samples per pixel of a format; keep for a format without pixels.
int samplesPerPixel(int format, int keep);
// Column labels of (component count, format), repeating; none for a code
// not listed.
QStringList componentLabels(int components, int format);
// IEEE 754 binary16 to single precision, subnormals included.
float halfToFloat(uint16_t h);

// A request block of kRequestBytes: header as every command block of the
// application, the first 4188 bytes zeroed.
void initSampleRequest(MEDIACMD* cmd);
// The fields of one request for 32 samples per row of lines
// [line, line + lines) from pixel; anc asks for the ancillary data.
void fillSampleRequest(MEDIACMD* cmd, int pixel, int line, int lines, bool anc);

} // namespace framedata
