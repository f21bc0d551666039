// Hue/saturation scope curve tables shared by every scope engine and board
// of the process, their files (binary: 256-byte header and 360 values;
// JSON: a path containing ".json") and the command item 64020.
#pragma once

#include <stdint.h>

#include "mediacmd.h"
#include "scoperecords.h"

#define WV_CURVE_VALUES 360
#define WV_CURVE_PATH 260

extern "C" {
// 0; -1 cannot open or read; -2 binary header short or not "HSScope"; -3
// binary values short (the table is then unchanged).
int32_t HsScopeCurveLoad(const char* path, WvCurveHeader* header, int32_t* table);
// 0, or -1 when the file cannot be written.
int32_t HsScopeCurveSave(const char* path, const WvCurveHeader* header, const int32_t* table);
// Working table += offset curve - default curve.
void HsScopeCurveApply(void);
// Item 64020 (command 15 set, any other get): answers the value field.
int32_t SetModeHsScopeCurve(MEDIACMD* cmd);
void HueRampColour(double hue, double* r, double* g, double* b);
}

// The tables as the histogram scope reads them, and its captures.
void WvCurveRead(int32_t* working, int32_t* reference, int32_t* defaults, bool* captureMain, bool* captureReference,
                 bool* showReference);
void WvCurveCaptured(const int32_t* values, bool intoReference);
void WvCurveMain(int32_t* out);
// The hue/saturation scope's own switch of the reference curve.
void WvCurveShowReference(bool on);
