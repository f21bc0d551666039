// The SDI loop at its full length: the preview engine plays an ffmpeg MOV
// of 300 frames (1080i 29.97 v210, sixteen channels of sox tones, a tmcd
// track) out of one simulated card, avloop records the card cabled to it.
// Every picture is ffmpeg's framemd5, every pair sox's remix bit for bit,
// every timecode the clip's, for each kit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../../../../support/programrun.h"
#include "../../../../support/toolrun.h"
#include "../looprecipes.h"

using namespace lumrixtest;

namespace {

constexpr looprecipes::Recipe kTenSeconds = {"I1080i2997V210Sixteen300", "1920x1080", 30000, 1001, true,
                                            "-c:v v210", "-c:v v210", 16, 300, "01:00:00;00"};
constexpr const char* kTimeoutS = "180";

// The cards of each kit's 30-frame rows: the clock at half the clip's rate
// so a loaded machine does not make the recorder late for a frame.
struct LongRow {
  const char* name;
  const char* cards;
  std::vector<std::string> extra;
  unsigned long firstTc;   // the clip's 01:00:00;00 as the board counts it
};
void PrintTo(const LongRow& row, std::ostream* os) { *os << row.name; }

class AvLoopTenSeconds : public ::testing::TestWithParam<LongRow> {
protected:
  static void SetUpTestSuite() { s_clip.make("avloop-long", kTenSeconds); }
  static void TearDownTestSuite() { s_clip.drop(); }
  static looprecipes::SuiteClip s_clip;
};
looprecipes::SuiteClip AvLoopTenSeconds::s_clip;

TEST_P(AvLoopTenSeconds, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_clip.ready);
  // Each row records into the clip's folder: the rows run one after the
  // other in this program.
  looprecipes::recordInto(s_clip.dir->path, kTenSeconds, s_clip.md5, GetParam().cards, GetParam().extra, kTimeoutS,
                          GetParam().firstTc);
}

// Bluefish: channel A out of SDI 5 into channel B's SDI 2, the pairs
// numbered by the board's own count. DeckLink: card 0's output into card
// 1's input. Both count timecodes drop-frame at 29.97, as the clip labels
// them (01:00:00;00 is 107892).
INSTANTIATE_TEST_SUITE_P(
    Kits, AvLoopTenSeconds,
    ::testing::Values(LongRow{"BlueFish",
                              "kit=bluefish model=6 serial=1 inputs=2 outputs=2\ncable=0.5>0.2\n"
                              "clock=66733\nhold=150000\n",
                              {"--sound-numbering=own"},
                              107892ul},
                      LongRow{"DeckLink",
                              "kit=decklink model=0x44 serial=1 inputs=0 outputs=1\n"
                              "kit=decklink model=0x44 serial=2 inputs=1 outputs=0\ncable=0.1>1.1\nclock=66733\n",
                              {},
                              107892ul}),
    [](const ::testing::TestParamInfo<LongRow>& i) { return std::string(i.param.name); });

} // namespace
