// A stereo redirector (.kv3d) pairing two ffmpeg clips, opened through the
// engine's interface and shown by the display board on its memory renderer:
// the composed picture, read back through the thumbnail item, against
// ffmpeg's own composition of the two clips.
#include "stereotest.h"

namespace {

using namespace picturetest;
using namespace stereotest;


// The modes a user picks in the compare panel, each against ffmpeg's filter
// graph of the same composition (over [a] the left eye and [b] the right).
struct ModeCase {
  const char* name;
  int32_t mode;
  const char* graph;
  double minPsnr;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase kModes[] = {
    {"left_eye_only", 0x1, "[b]nullsink;[a]null", 40.0},
    {"right_eye_only", 0x2, "[a]nullsink;[b]null", 40.0},
    {"side_by_side", 0x400, "[a]scale=160:240:flags=area[l];[b]scale=160:240:flags=area[r];[l][r]hstack", 30.0},
    {"over_under", 0x200, "[a]scale=320:120:flags=area[l];[b]scale=320:120:flags=area[r];[l][r]vstack", 30.0},
    {"side_by_side_full", 0x100000, "[a]crop=160:240:80:0[l];[b]crop=160:240:80:0[r];[l][r]hstack", 40.0},
    {"dissolve_with_mix", 0x8000, "[a]format=gbrp[x];[b]format=gbrp[y];[x][y]blend=all_expr='(A+B+1)/2'", 40.0},
    {"difference", 0x100, "[a]format=gbrp[x];[b]format=gbrp[y];[x][y]blend=all_mode=difference", 40.0},
};

class StereoModes : public StereoDisplay, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StereoModes, ThePairIsShownAsFfmpegComposesIt)
{
  const ModeCase& c = GetParam();
  openPair(kLeft, kRight, std::string(c.name) + ".kv3d");
  ASSERT_EQ(setItem(64256, c.mode), c.mode);
  ASSERT_EQ(getItem(64256), c.mode);
  setItem(64258, 0x8000); // mix: half of each
  setItem(64259, 0);       // difference times 1
  for (int n : {0, 7}) {
    KVPreview_Seek(m_engine, n);
    expectShown(n, ffmpegPair(path(kLeft), path(kRight), n, c.graph), c.minPsnr, c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StereoModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// A pair of 10-bit MOV clips (the QuickTime reader's own spelling of v210)
// opens as one stereo stream and is shown.
TEST_F(StereoDisplay, TenBitMovPairIsShownSideBySide)
{
  openPair(kLeftV210, kRightV210, "v210.kv3d");
  ASSERT_EQ(setItem(64256, 0x400), 0x400);
  KVPreview_Seek(m_engine, 3);
  expectShown(3,
              ffmpegPair(path(kLeftV210), path(kRightV210), 3,
                         "[a]scale=160:240:flags=area[l];[b]scale=160:240:flags=area[r];[l][r]hstack"),
              30.0, "v210_side_by_side");
}

} // namespace
