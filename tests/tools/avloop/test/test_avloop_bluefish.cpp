// The Bluefish back-end on the user's road: the preview engine plays an
// ffmpeg MOV (1080i 29.97 v210, sixteen channels of sox tones, a tmcd
// track) out of channel A of a simulated 2-in 2-out card, through the
// mode commands; avloop records channel B, whose input is cabled to A's
// output. Pictures are ffmpeg's framemd5, every pair sox's remix bit for
// bit in the 29.97 cadence, each timecode the clip's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"
#include "looprecipes.h"

using namespace lumrixtest;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr const char* kTimeoutS = "240";
#else
constexpr const char* kTimeoutS = "60";
#endif

// The card: channel A plays out of SDI 5, channel B records from SDI 2;
// each tick waiting up to 150 ms for a player the machine's load held
// back. The clock runs at half the clip's rate: the recorder asks for each
// frame's card buffer in the interval before it (a frame nobody asked for
// is lost, as on the card), and a loaded machine must not make it late.
// Under the address checker the recorder's frame (a v210 picture and
// sixteen channels) takes longer than the card's frame time and every other
// card frame is gone before it is asked for: the card runs at a quarter of
// its speed (half was not enough on a loaded machine).
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kCardClock = "clock=266932\nhold=600000\n";
#else
constexpr const char* kCardClock = "clock=66733\nhold=150000\n";
#endif

std::string cards(bool loop)
{
  return std::string("kit=bluefish model=6 serial=1 inputs=2 outputs=2\n") + (loop ? "cable=0.5>0.2\n" : "") +
         kCardClock;
}

class BlueFishAvLoop : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_clip.make("avloop-bf", looprecipes::kI1080i2997V210Sixteen); }
  static void TearDownTestSuite() { s_clip.drop(); }
  static looprecipes::SuiteClip s_clip;
};
looprecipes::SuiteClip BlueFishAvLoop::s_clip;

TEST_F(BlueFishAvLoop, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_clip.ready);
  // The plain record starts half a second after the command on this board:
  // recordInto records from the command on. The clip's 01:00:00;00 on,
  // counted drop-frame as the clip labels it (01:00:00;00 is frame 107892).
  looprecipes::recordInto(s_clip.dir->path, looprecipes::kI1080i2997V210Sixteen, s_clip.md5, cards(true), {"--sound-numbering=own"},
                          kTimeoutS, 107892ul);
}

TEST_F(BlueFishAvLoop, EnginePlaysTheClipOutOfTheBoard)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_clip.ready);
  // Channel A sends out of SDI 5, the card's output channel 4 (counted from 0).
  // Production mode off: there a FIFO that ran dry pauses the play, and a
  // machine loaded past the card's hold would stop it halfway. Each gap the
  // card counted is still checked below; the pause itself has its own test
  // on a stepped clock (BlueFishTest.EmptyPlayFifoPausesInProductionMode).
  looprecipes::checkEnginePlay(s_clip.dir->path, looprecipes::kI1080i2997V210Sixteen, s_clip.md5, cards(false), kTimeoutS,
                               5, 4, {"--production-mode=0"});
}

// The same loop with the other recipes: 1080p25 8-bit with stereo (one
// second, and past its first second) and NTSC v210 with sixteen channels.
// Timecodes in the clip's own type, which avloop gives the recorder as the
// engine gives its output: 01:00:00:00 is frame 90000 at 25, 01:00:00;00
// frame 107892 drop-frame at 29.97.
struct BlueFishLoopRow {
  looprecipes::Recipe recipe;
  unsigned long firstTc;
};
void PrintTo(const BlueFishLoopRow& row, std::ostream* os) { *os << row.recipe.name; }
class BlueFishLoopRecipe : public ::testing::TestWithParam<BlueFishLoopRow> {};

TEST_P(BlueFishLoopRecipe, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  looprecipes::recordAndCheck(GetParam().recipe, "avloop-bfr", cards(true), {"--sound-numbering=own"}, kTimeoutS, GetParam().firstTc);
}

INSTANTIATE_TEST_SUITE_P(BlueFish, BlueFishLoopRecipe,
                         ::testing::Values(BlueFishLoopRow{looprecipes::kRecipes[0], 90000},
                                           BlueFishLoopRow{looprecipes::kP1080p25PastASecond, 90000},
                                           BlueFishLoopRow{looprecipes::kRecipes[1], 107892},
                                           BlueFishLoopRow{looprecipes::kP1080p25StereoPacked24, 90000},
                                           BlueFishLoopRow{looprecipes::kNtsc486i2997SixteenPacked24, 107892}),
                         [](const ::testing::TestParamInfo<BlueFishLoopRow>& i) { return i.param.recipe.name; });

} // namespace
