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

// Waveform record (also the lightning, diamond, arrowhead and spearhead
// displays): tables of lines with their counts and two sets of labels at
// each side. A reader draws the stacked three-row layout in three passes,
// each `rowDistance` lower.
typedef char ScopeText[12];
struct WaveGraticule {
  ScopeRect area;                 // 0: scale area
  double originX, originY;        // 16
  double width, height;           // 32: picture the record was built for
  ScopeLine leftBorder;           // 48
  ScopeLine rightBorder;          // 80
  ScopeLine a[50];                // 112: scale of the luma or first trace
  ScopeLine b[50];                // 1712: scale of the other traces
  ScopeLine c[50];                // 3312: second scale
  uint32_t countA, countB, countC; // 4912
  uint32_t zero4924;
  ScopeLine d[50];                // 4928: dotted
  ScopeLine e[50];                // 6528: dotted
  uint32_t countD, countE;        // 8128
  ScopeLine f[50];                // 8136
  uint32_t flagF;                 // 9736
  uint32_t zero9740;
  ScopeLine g[30];                // 9744: 0..14 luma and RGB, 15..29 chroma
  uint32_t countG;                // 10704
  uint32_t zero10708;
  ScopeLine h[6];                 // 10712
  uint32_t flagH;                 // 10904
  ScopeText leftA[50];            // 10908
  ScopeText leftB[50];            // 11508
  ScopeRect leftRectA[50];        // 12108
  ScopeRect leftRectB[50];        // 12908
  uint32_t leftCountA, leftCountB; // 13708
  ScopeText rightA[50];           // 13716
  ScopeText rightB[50];           // 14316
  ScopeRect rightRectA[50];       // 14916
  ScopeRect rightRectB[50];       // 15716
  uint32_t rightCountA, rightCountB; // 16516
  uint8_t built;                  // 16524
  uint8_t zero16525[11];
  uint32_t rowDistance;           // 16536
  uint32_t mode;                  // 16540: the mode word of the build
};

// Component range bars: six bars (Y, Cb, Cr, R, G, B) with code scales.
typedef char ScopeShortText[6];
struct RangeGraticule {
  ScopeRect area;           // 0
  uint32_t sideCount;       // 16
  uint32_t zero20;
  ScopeLine side[12];       // 24
  uint32_t tickCount;       // 408
  uint32_t zero412;
  ScopeLine ticks[60];      // 416
  uint32_t capCount;        // 2336
  uint32_t zero2340;
  ScopeLine caps[36];       // 2344
  uint32_t labelCount;      // 3496
  ScopeShortText text[60];  // 3500
  ScopeRect labelRect[60];  // 3860
  int32_t barWidth;         // 4820
  uint32_t scaleHeight;     // 4824
  uint32_t zero4828;
  double pitch;             // 4832
  double extraOffset;       // 4840
};

// Histogram scope legend: one graph, or three drawn `channelDistance`
// apart (labels in the last pass only).
typedef char ScopeLabel9[9];
struct HistogramLegend {
  ScopeRect area;             // 0: graph area
  double originX, originY;    // 16
  double width, height;       // 32: the built marker
  ScopeLine leftBorder;       // 48
  ScopeLine rightBorder;      // 80
  ScopeLine leftTicks[50];    // 112
  ScopeLine rightTicks[50];   // 1712
  uint32_t tickCount;         // 3312
  uint32_t zero3316;
  ScopeLine guides[10];       // 3320
  uint32_t guideCount;        // 3640
  uint32_t zero3644;
  ScopeLine markers[6];       // 3648
  uint32_t markerCount;       // 3840
  ScopeLabel9 text[50];       // 3844
  uint8_t zero4294[2];
  int32_t colour[50];         // 4296: 3 plain, 7..12 hue labels, 0 guide labels
  uint32_t labelCount[2];     // 4496
  ScopeRect labelRect[50];    // 4504
  uint8_t zero5304[8];
  uint32_t channelDistance;   // 5312
  char channelName[3][16];    // 5316
  uint8_t zero5364[20];
};

struct ChromaRect {
  double left, top, right, bottom;
};
// Chromaticity diagram axes: ticks, a 10 x 10 grid and axis labels.
struct ChromaAxes {
  double area[4];             // 0: left, top, right, bottom
  double originX, originY;    // 32
  double width, height;       // 48: the built marker
  ScopeLine vTicks[50];       // 64: across the vertical axis
  ScopeLine hTicks[50];       // 1664: across the horizontal axis
  uint32_t tickCount;         // 3264
  uint32_t zero3268;
  ScopeLine hGrid[11];        // 3272
  ScopeLine vGrid[11];        // 3624
  uint32_t gridCount;         // 3976
  ScopeLabel9 vLabel[50];     // 3980
  ScopeLabel9 hLabel[50];     // 4430
  uint32_t labelCount;        // 4880
  uint32_t zero4884;
  ChromaRect vRect[50];       // 4888
  ChromaRect hRect[50];       // 6488
  uint8_t zero8088[8];
};

// A plain plot frame: two axis lines in a square.
struct PlotFrame {
  ScopeRect square;           // 0
  int32_t zero16[2];          // 16
  int32_t width, height;      // 24: the built marker
  uint8_t zero32[8];
  ScopeLine bottomAxis;       // 40
  uint8_t zero72[192];
  ScopeLine leftAxis;         // 264
  uint8_t zero296[768];
  uint32_t count1064, count1068; // 1064: 11, 21
  uint8_t zero1072[652];
  uint32_t count1724;         // 1724: 11
  uint8_t zero1728[4800];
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
static_assert(offsetof(WaveGraticule, a) == 112, "WaveGraticule A");
static_assert(offsetof(WaveGraticule, countA) == 4912, "WaveGraticule counts");
static_assert(offsetof(WaveGraticule, d) == 4928, "WaveGraticule D");
static_assert(offsetof(WaveGraticule, countD) == 8128, "WaveGraticule D count");
static_assert(offsetof(WaveGraticule, flagF) == 9736, "WaveGraticule F flag");
static_assert(offsetof(WaveGraticule, g) == 9744, "WaveGraticule G");
static_assert(offsetof(WaveGraticule, countG) == 10704, "WaveGraticule G count");
static_assert(offsetof(WaveGraticule, flagH) == 10904, "WaveGraticule H flag");
static_assert(offsetof(WaveGraticule, leftA) == 10908, "WaveGraticule left texts");
static_assert(offsetof(WaveGraticule, leftRectA) == 12108, "WaveGraticule left rectangles");
static_assert(offsetof(WaveGraticule, leftCountA) == 13708, "WaveGraticule left counts");
static_assert(offsetof(WaveGraticule, rightA) == 13716, "WaveGraticule right texts");
static_assert(offsetof(WaveGraticule, rightRectA) == 14916, "WaveGraticule right rectangles");
static_assert(offsetof(WaveGraticule, rightCountA) == 16516, "WaveGraticule right counts");
static_assert(offsetof(WaveGraticule, built) == 16524, "WaveGraticule built");
static_assert(offsetof(WaveGraticule, rowDistance) == 16536, "WaveGraticule row distance");
static_assert(offsetof(WaveGraticule, mode) == 16540, "WaveGraticule mode");
static_assert(offsetof(RangeGraticule, tickCount) == 408, "RangeGraticule ticks");
static_assert(offsetof(RangeGraticule, capCount) == 2336, "RangeGraticule caps");
static_assert(offsetof(RangeGraticule, labelCount) == 3496, "RangeGraticule labels");
static_assert(offsetof(RangeGraticule, labelRect) == 3860, "RangeGraticule rectangles");
static_assert(offsetof(RangeGraticule, barWidth) == 4820, "RangeGraticule bar width");
static_assert(offsetof(RangeGraticule, pitch) == 4832, "RangeGraticule pitch");
static_assert(offsetof(HistogramLegend, tickCount) == 3312, "HistogramLegend ticks");
static_assert(offsetof(HistogramLegend, guides) == 3320, "HistogramLegend guides");
static_assert(offsetof(HistogramLegend, markers) == 3648, "HistogramLegend markers");
static_assert(offsetof(HistogramLegend, text) == 3844, "HistogramLegend texts");
static_assert(offsetof(HistogramLegend, colour) == 4296, "HistogramLegend colours");
static_assert(offsetof(HistogramLegend, labelCount) == 4496, "HistogramLegend label counts");
static_assert(offsetof(HistogramLegend, labelRect) == 4504, "HistogramLegend rectangles");
static_assert(offsetof(HistogramLegend, channelDistance) == 5312, "HistogramLegend distance");
static_assert(offsetof(HistogramLegend, channelName) == 5316, "HistogramLegend names");
static_assert(offsetof(ChromaAxes, vTicks) == 64, "ChromaAxes ticks");
static_assert(offsetof(ChromaAxes, tickCount) == 3264, "ChromaAxes tick count");
static_assert(offsetof(ChromaAxes, hGrid) == 3272, "ChromaAxes grid");
static_assert(offsetof(ChromaAxes, gridCount) == 3976, "ChromaAxes grid count");
static_assert(offsetof(ChromaAxes, vLabel) == 3980, "ChromaAxes labels");
static_assert(offsetof(ChromaAxes, labelCount) == 4880, "ChromaAxes label count");
static_assert(offsetof(ChromaAxes, vRect) == 4888, "ChromaAxes rectangles");
static_assert(offsetof(ChromaAxes, hRect) == 6488, "ChromaAxes horizontal rectangles");
static_assert(offsetof(PlotFrame, width) == 24, "PlotFrame size");
static_assert(offsetof(PlotFrame, bottomAxis) == 40, "PlotFrame bottom axis");
static_assert(offsetof(PlotFrame, leftAxis) == 264, "PlotFrame left axis");
static_assert(offsetof(PlotFrame, count1064) == 1064, "PlotFrame counts");
static_assert(offsetof(PlotFrame, count1724) == 1724, "PlotFrame count");
