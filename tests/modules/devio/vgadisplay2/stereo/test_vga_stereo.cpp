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

// Rows of two pictures of kW x kH that differ clearly somewhere: the rows
// a burnt-in text covers.
std::vector<int> changedRows(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  std::vector<int> rows;
  if (a.size() != b.size()) return rows;
  for (int y = 0; y < kH; ++y) {
    bool changed = false;
    for (int x = 0; x < kW * 4 && !changed; ++x)
      if (x % 4 != 3) changed = std::abs(int(a[(size_t)y * kW * 4 + x]) - int(b[(size_t)y * kW * 4 + x])) > 64;
    if (changed) rows.push_back(y);
  }
  return rows;
}

// The picture shown as frame n once it differs from `clean` (the same frame
// without texts) in at least one text line's rows; empty when it never does.
std::vector<int> textRowsOfFrame(KVPREVIEW engine, int n, const std::vector<uint8_t>& clean)
{
  std::vector<int> rows;
  waitFor(
      [&] {
        int32_t frame = -1;
        const std::vector<uint8_t> p = thumbnail(engine, kW, kH, &frame);
        if (p.empty() || frame != n) return false;
        rows = changedRows(p, clean);
        return rows.size() >= 6;
      },
      10000);
  return rows;
}

// Burnt-in timecode over a pair composed side by side, and over a single
// clip shorter than the text's stored place (line 300 of a 240-line
// picture): the text lands inside the picture, which keeps the rest.
struct TextCase {
  const char* name;
  bool pair;
  int32_t mode;
  const char* graph;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const TextCase kTextCases[] = {
    {"pair_side_by_side", true, 0x400,
     "[a]scale=160:240:flags=area[l];[b]scale=160:240:flags=area[r];[l][r]hstack"},
    {"pair_over_under", true, 0x200, "[a]scale=320:120:flags=area[l];[b]scale=320:120:flags=area[r];[l][r]vstack"},
    {"short_single_clip", false, 0, "[b]nullsink;[a]null"},
};

class BurntInText : public StereoDisplay, public ::testing::WithParamInterface<TextCase> {};

TEST_P(BurntInText, TimecodeIsDrawnInsideThePicture)
{
  const TextCase& c = GetParam();
  if (c.pair) {
    openPair(kLeft, kRight, std::string(c.name) + ".kv3d");
    ASSERT_EQ(setItem(64256, c.mode), c.mode);
  } else {
    openFile(path(kLeft));
  }
  const int n = 5;
  KVPreview_Seek(m_engine, n);
  const std::vector<uint8_t> want = ffmpegPair(path(kLeft), path(kRight), n, c.graph);
  // The clean picture first, as ffmpeg composes it.
  expectShown(n, want, 30.0, c.name);
  ASSERT_EQ(setItem(306, 1), 1);
  KVPreview_Refresh(m_engine);
  const std::vector<int> rows = textRowsOfFrame(m_engine, n, want);
  ASSERT_GE(rows.size(), 6u) << "no burnt-in text on the picture";
  // Text lines, not a changed picture: most rows stay as ffmpeg has them.
  EXPECT_LE(rows.size(), size_t(kH / 2));
}

INSTANTIATE_TEST_SUITE_P(Pictures, BurntInText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

} // namespace
