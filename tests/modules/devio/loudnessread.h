// A board's first loudness group against ffmpeg's ebur128 reading of the
// same sound: item 214's integrated loudness and the meter's true peak.
// Header only.
#pragma once

#include <gtest/gtest.h>

#include "devio.h"
#include "deviobase.h"
#include "devioloudness.h"
#include "surroundref.h"

inline void ExpectLoudnessOf(AvHandle** h, CDevio* board, const surroundref::Surround& ref, double tolerance)
{
  MEDIACMD get;
  mcmdBuildGetItem(&get, 214);
  get.speed = 0;   // loudness group 1
  avSetMode(h, &get);
  EXPECT_NEAR(get.value / 100.0, ref.integrated, tolerance) << "integrated loudness";
  EXPECT_NEAR(ebu_r128_reading(board->m_loudMeterB[0], DEVIO_LOUD_READ_TRUE_PEAK), ref.truePeak, tolerance)
      << "true peak";
}
