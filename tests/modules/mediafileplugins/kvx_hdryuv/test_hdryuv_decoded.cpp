// Raw DV frames end to end with a .khdr descriptor: the plug-in hands them
// out as stored and the host decodes them for a caller asking 'yuv2'. Each
// picture, in order and after seeks, against ffmpeg's decode of the frames
// and the number drawn into it; also through mfcopy -u yuv2 into a MOV.
#include <string.h>

#include "decoded_pictures.h"
#include "madeonce.h"

namespace {

// Each case pairs an ffmpeg pixel format, which fixes the DV flavour encoded, with the colour name
// written to the descriptor. SetUp builds the clip, its descriptor and the reference pictures
// afresh for each test. Both tests then pass their pictures, read through the host or decoded from
// the MOV, to Check, which uses the frame number as the index into the reference.
struct Case {
  const char* name;
  const char* pixFmt;
  const char* colour;  // the descriptor's colour format
  uint32_t frames;
};

const Case kCases[] = {
    {"dv25_pal", "yuv420p", "dvsd", 20},
    {"dv50_pal", "yuv422p", "dv50", 20},
};

constexpr int kWidth = 720, kHeight = 576;

class HdrYuvDecoded : public ::testing::TestWithParam<Case> {
protected:
  pt::TempDir dir;
  // Set only once the clip, link and descriptor file exist, so empty means the setup failed; the
  // tests assert on it.
  std::string descriptor;
  std::vector<std::vector<uint8_t>> reference;
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) return;
    const Case& c = GetParam();
    // Ends in -y because the output path is appended when the command runs.
    const std::string recipe = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                               std::to_string(c.frames) + " -vf \"" + dp::numberFilter(c.pixFmt) +
                               "\" -c:v dvvideo -threads 1 -fflags +bitexact -f dv -y";
    const std::string made = lumrixtest::madeOnce(recipe, ".dv", [&](const std::string& path) {
      return pt::run(recipe + " '" + path + "'") == 0;
    });
    // The descriptor names its video as plain clip.bin, so the clip is linked under that name
    // beside it.
    if (made.empty() || symlink(made.c_str(), dir.file("clip.bin").c_str()) != 0) return;
    char text[512];
    // Rows come before columns, so the size line reads "576 720".
    snprintf(text, sizeof text,
             "%% Color Format\n%s\n%% Image Size (NbRows,NbCols)\n%d %d\n%% Number of Image\n%u\n%% Frame per second\n"
             "25\n%% Video Name\nclip.bin\n",
             c.colour, kHeight, kWidth, c.frames);
    if (!pt::writeFile(dir.file("clip.khdr"), text)) return;
    descriptor = dir.file("clip.khdr");
    reference = dp::ffmpegPictures(made, kWidth, kHeight);
  }
  void Check(const std::vector<uint8_t>& got, uint32_t n, const char* how)
  {
    // A failed ASSERT leaves only Check, not the calling loop; this one keeps reference[n] in
    // range.
    ASSERT_LT(n, reference.size());
    ASSERT_EQ(got.size(), reference[n].size()) << how << " frame " << n;
    // Catches a neighbouring frame that might look similar enough to pass the PSNR limit.
    EXPECT_EQ(dp::drawnNumber(got.data(), kWidth), int(n)) << how << " frame " << n;
    // 40 dB leaves room for decoder rounding: with a peak of 255, a mean squared error of about
    // 6.5.
    EXPECT_GE(pt::psnr(got.data(), reference[n].data(), got.size()), 40.0) << how << " frame " << n;
  }
};

TEST_P(HdrYuvDecoded, PicturesEqualFfmpegInOrderAndAfterSeeks)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Case& c = GetParam();
  ASSERT_FALSE(descriptor.empty()) << "ffmpeg could not make " << c.name;
  ASSERT_EQ(reference.size(), c.frames);
  dp::DecodedFile f(descriptor);
  ASSERT_TRUE(f.h);
  ASSERT_EQ(f.setResult, 0u);
  EXPECT_EQ(f.given.bmi.compression, XJQ_FCC('y', 'u', 'v', '2'));
  std::vector<uint8_t> got;
  for (uint32_t n = 0; n < c.frames; ++n) {
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    Check(got, n, "in order");
  }
  for (uint32_t n : dp::seekOrder(c.frames)) {
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    Check(got, n, "seek");
  }
}

TEST_P(HdrYuvDecoded, MfcopyDecodesIntoAMov)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  ASSERT_FALSE(descriptor.empty());
  const std::string out = dir.file("copy.mov");
  ASSERT_EQ(pt::run("'" + pt::toolPath("mfcopy") + "' -u yuv2 '" + descriptor + "' '" + out + "' 164"), 0);
  const std::vector<std::vector<uint8_t>> copied = dp::ffmpegPictures(out, kWidth, kHeight);
  ASSERT_EQ(copied.size(), GetParam().frames);
  for (uint32_t n = 0; n < copied.size(); ++n) Check(copied[n], n, "mfcopy");
}

// The case name becomes the test's suffix, so it may hold only letters, digits and underscores,
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Frames, HdrYuvDecoded, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
