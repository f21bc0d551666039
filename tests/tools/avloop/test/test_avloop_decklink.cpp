// The DeckLink back-end on the user's road: the preview engine plays an
// ffmpeg MOV (1080i 29.97 v210, sixteen channels of sox tones, a tmcd
// track) out of one simulated DeckLink card, through the mode commands;
// avloop records a second card, whose input is cabled to the first's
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

// Card 0 plays out of its SDI output, card 1 records from its SDI input.
// The clock runs at half the clip's rate, so a loaded machine does not
// make the recorder late for a frame the card delivered (a quarter under
// the address checker).
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kCardClock = "clock=266932\n";
#else
constexpr const char* kCardClock = "clock=66733\n";
#endif

std::string cards(bool loop)
{
  return std::string("kit=decklink model=0x44 serial=1 inputs=0 outputs=1\n"
                     "kit=decklink model=0x44 serial=2 inputs=1 outputs=0\n") +
         (loop ? "cable=0.1>1.1\n" : "") + kCardClock;
}

class DeckLinkAvLoop : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_clip.make("avloop-dl", looprecipes::kI1080i2997V210Sixteen); }
  static void TearDownTestSuite() { s_clip.drop(); }
  static looprecipes::SuiteClip s_clip;
};
looprecipes::SuiteClip DeckLinkAvLoop::s_clip;

TEST_F(DeckLinkAvLoop, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_clip.ready);
  // The clip's 01:00:00;00 on, in the drop-frame count this board keeps at
  // 29.97 (01:00:00;00 is frame 107892: 108 labels dropped in the first hour).
  looprecipes::recordInto(s_clip.dir->path, looprecipes::kI1080i2997V210Sixteen, s_clip.md5, cards(true), {},
                          kTimeoutS, 107892ul);
}

TEST_F(DeckLinkAvLoop, EnginePlaysTheClipOutOfTheCard)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_clip.ready);
  looprecipes::checkEnginePlay(s_clip.dir->path, looprecipes::kI1080i2997V210Sixteen, s_clip.md5, cards(false), kTimeoutS,
                               1, 0);
}

// The same loop with the other recipes: 1080p25 8-bit with stereo, NTSC
// v210 with sixteen channels, and NTSC at 480 lines: the player's 480 lines
// go out in the middle of the card's 486 and the recorder's crop takes them
// back, so its pictures are the clip's. Timecodes in this board's count at
// the clip's rate (01:00:00:00 at 25 is frame 90000; 01:00:00;00 at 29.97
// drop-frame 107892).
struct DeckLinkLoopRow {
  looprecipes::Recipe recipe;
  unsigned long firstTc;
};
void PrintTo(const DeckLinkLoopRow& row, std::ostream* os) { *os << row.recipe.name; }
class DeckLinkLoopRecipe : public ::testing::TestWithParam<DeckLinkLoopRow> {};

TEST_P(DeckLinkLoopRecipe, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  looprecipes::recordAndCheck(GetParam().recipe, "avloop-dlr", cards(true), {}, kTimeoutS, GetParam().firstTc);
}

INSTANTIATE_TEST_SUITE_P(DeckLink, DeckLinkLoopRecipe,
                         ::testing::Values(DeckLinkLoopRow{looprecipes::kRecipes[0], 90000},
                                           DeckLinkLoopRow{looprecipes::kRecipes[1], 107892},
                                           DeckLinkLoopRow{looprecipes::kP1080p25StereoPacked24, 90000},
                                           DeckLinkLoopRow{looprecipes::kNtsc486i2997SixteenPacked24, 107892},
                                           DeckLinkLoopRow{looprecipes::kNtsc480i2997V210Sixteen, 107892}),
                         [](const ::testing::TestParamInfo<DeckLinkLoopRow>& i) { return i.param.recipe.name; });

} // namespace
