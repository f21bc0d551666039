// Builders of the graticule records for a scope picture of W x H pixels.
#pragma once

#include <stdint.h>

#include "scoperecords.h"

// which: 601, 709 or 2020.
void WvBuildVectorGraticule(VectorGraticule* r, int which, int32_t W, int32_t H);
// type: the slot's scope type (3, 4, 5 stacked or parade by settings; 22,
// 23, 24, 29 the colour displays).
void WvBuildWaveGraticule(WaveGraticule* r, uint32_t type, uint32_t settings, int32_t W, int32_t H, bool eightBit);
