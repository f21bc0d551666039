// The sound boards' surround loudness case: 5.1 and 7.1 made by ffmpeg,
// handed to a board the way its own road hands them, and the board's
// surround loudness group read against ffmpeg's ebur128 of the same samples.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "deviobase.h"
#include "devioloudness.h"
#include "kvcfg.h"
#include "surroundref.h"

namespace surroundref {

// How a board under test takes the signal: `open` makes the board for
// `channels` channels, `feed` hands it every frame of the signal, `close`
// lets it go.
template <class Board> struct BoardRoad {
  std::function<Board*(int channels)> open;
  std::function<void(Board*, const Surround&)> feed;
  std::function<void(Board*)> close;
};

// For 5.1 and 7.1 in turn: the board meters every channel of the source in
// its first loudness group (integrated, the layout of the channel count),
// and reads integrated loudness and true peak within 0.1 of ffmpeg's.
// Without ffmpeg the case is skipped, and fails on CI.
template <class Board> void expectSurroundLikeFfmpeg(const std::string& dir, const BoardRoad<Board>& road)
{
  if (!haveFfmpeg()) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "ffmpeg is needed";
    GTEST_SKIP() << "ffmpeg not available";
  }
  for (int channels : {6, 8}) {
    SCOPED_TRACE(channels);
    const Surround sig = make(dir, channels, 6);
    ASSERT_FALSE(isnan(sig.integrated));
    Board* b = road.open(channels);
    ASSERT_NE(b, nullptr);
    b->m_aud.wfx.samplesPerSec = kRate;
    b->m_audioChannels = (1u << channels) - 1;
    g_devioServices.meterDelete = devioLoudnessMeterDelete; // the board frees its meters
    char layout[8], mode[16] = "integrated";
    snprintf(layout, sizeof layout, "%s", channels == 8 ? "7.1" : "5.1");
    ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterFormat1", layout, nullptr, 1), 0);
    ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1", mode, nullptr, 1), 0);
    b->InitLoudness();
    ASSERT_NE(b->m_loudMeterB[0], nullptr);
    road.feed(b, sig);
    EXPECT_NEAR(b->m_loudValue[0] / 100.0, sig.integrated, 0.1);
    EXPECT_NEAR(ebu_r128_reading(b->m_loudMeterB[0], DEVIO_LOUD_READ_TRUE_PEAK), sig.truePeak, 0.1);
    road.close(b);
  }
}

} // namespace surroundref
