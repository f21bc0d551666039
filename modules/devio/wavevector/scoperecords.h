// Graticule and legend records of the scope engine. The application copies
// them byte for byte out of the scope-picture command (item 64019), so each
// is a packed little-endian layout whose size and field offsets are fixed.
// Coordinates are pixels of the scope picture the viewer asked for, origin
// top left; truncated points are int32, lines of the waveform and range
// records are four doubles (x1, y1, x2, y2).
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

struct ScopeSegment {
  int32_t x1, y1, x2, y2;
};
struct ScopeLine {
  double x1, y1, x2, y2;
};
struct ScopeRect {
  int32_t left, top, right, bottom;
};

// A target box of the vectorscope: 14 segments.
struct VectorTarget {
  ScopeSegment seg[14];
};

struct VectorGraticule {
  ScopeRect circle;              // 0: box of the graticule circle
  int32_t radius;                // 16
  int32_t matrix;                // 20: 2 BT.601, 8 BT.709, 16 BT.2020
  int32_t zero24[2];             // 24
  int32_t width, height;         // 32: picture the record was built for
  int32_t radius2;               // 40
  int32_t cy;                    // 44
  int32_t cx;                    // 48
  ScopeSegment ticksAbove[5];    // 52
  ScopeSegment ticksBelow[5];    // 132
  ScopeSegment axes[4];          // 212: left, right, up, down
  ScopeSegment diagonals[4];     // 276
  ScopeSegment cross[2];         // 340
  ScopeSegment skinTone;         // 372
  VectorTarget target100[6];     // 388: B, Cy, G, Yl, R, Mg
  ScopeRect label100[6];         // 1732
  VectorTarget target75[6];      // 1828
  ScopeRect label75[6];          // 3172
  char labelText[6][3];          // 3268
  uint8_t zero3286[2];           // 3286
  uint32_t labelColour[6];       // 3288: byte 0 red, 1 green, 2 blue (0 or 1)
  VectorTarget extra[18];        // 3312: entries 12 to 17 used (BT.709, BT.2020)
  ScopeRect extraLabel[18];      // 7344
  uint8_t zero7632[576];         // 7632
  ScopeSegment sideScale[7];     // 8208 (not written by the builders)
  int32_t sideScaleFlag;         // 8320
  int32_t zero8324[2];           // 8324
};

// Waveform record: lines with labels, in groups the application draws.
struct WaveGraticule {
  uint8_t bytes[16544];
};

struct RangeGraticule {
  uint8_t bytes[4848];
};

struct HistogramLegend {
  uint8_t bytes[5384];
};

struct ChromaAxes {
  uint8_t bytes[8096];
};

struct PlotFrame {
  uint8_t bytes[6528];
};

struct AudioGraticule {
  uint8_t bytes[1568];
};

struct MeterLayout {
  uint8_t bytes[117544];
};

// Hue/saturation curve file header (also the head of a binary curve file,
// which the 360 values follow).
struct WvCurveHeader {
  char name[8];        // "HSScope" and its zero byte
  uint32_t version;    // major << 16 | minor
  uint32_t colourType; // 1
  uint8_t zero[236];
  uint32_t curveSize;  // values that follow (360)
};

#pragma pack(pop)

static_assert(sizeof(WvCurveHeader) == 256, "curve header");
static_assert(offsetof(WvCurveHeader, version) == 8, "curve header version");
static_assert(offsetof(WvCurveHeader, curveSize) == 252, "curve header size");
static_assert(sizeof(ScopeSegment) == 16, "segment");
static_assert(sizeof(VectorTarget) == 224, "vector target");
static_assert(sizeof(VectorGraticule) == 8332, "VectorGraticule size");
static_assert(offsetof(VectorGraticule, radius) == 16, "VectorGraticule radius");
static_assert(offsetof(VectorGraticule, width) == 32, "VectorGraticule width");
static_assert(offsetof(VectorGraticule, cx) == 48, "VectorGraticule cx");
static_assert(offsetof(VectorGraticule, ticksAbove) == 52, "VectorGraticule ticks");
static_assert(offsetof(VectorGraticule, ticksBelow) == 132, "VectorGraticule ticks below");
static_assert(offsetof(VectorGraticule, axes) == 212, "VectorGraticule axes");
static_assert(offsetof(VectorGraticule, diagonals) == 276, "VectorGraticule diagonals");
static_assert(offsetof(VectorGraticule, cross) == 340, "VectorGraticule cross");
static_assert(offsetof(VectorGraticule, skinTone) == 372, "VectorGraticule skin tone");
static_assert(offsetof(VectorGraticule, target100) == 388, "VectorGraticule 100 %");
static_assert(offsetof(VectorGraticule, label100) == 1732, "VectorGraticule labels");
static_assert(offsetof(VectorGraticule, target75) == 1828, "VectorGraticule 75 %");
static_assert(offsetof(VectorGraticule, label75) == 3172, "VectorGraticule 75 % labels");
static_assert(offsetof(VectorGraticule, labelText) == 3268, "VectorGraticule texts");
static_assert(offsetof(VectorGraticule, labelColour) == 3288, "VectorGraticule colours");
static_assert(offsetof(VectorGraticule, extra) == 3312, "VectorGraticule extra targets");
static_assert(offsetof(VectorGraticule, extraLabel) == 7344, "VectorGraticule extra labels");
static_assert(offsetof(VectorGraticule, zero7632) == 7632, "VectorGraticule zero");
static_assert(offsetof(VectorGraticule, sideScale) == 8208, "VectorGraticule side scale");
static_assert(offsetof(VectorGraticule, sideScaleFlag) == 8320, "VectorGraticule side flag");
static_assert(sizeof(WaveGraticule) == 16544, "WaveGraticule size");
static_assert(sizeof(RangeGraticule) == 4848, "RangeGraticule size");
static_assert(sizeof(HistogramLegend) == 5384, "HistogramLegend size");
static_assert(sizeof(ChromaAxes) == 8096, "ChromaAxes size");
static_assert(sizeof(PlotFrame) == 6528, "PlotFrame size");
static_assert(sizeof(AudioGraticule) == 1568, "AudioGraticule size");
static_assert(sizeof(MeterLayout) == 117544, "MeterLayout size");
