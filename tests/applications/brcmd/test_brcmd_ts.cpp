// brcmd on transport streams as ffmpeg writes them (H.264 and MPEG-2 video
// with B-pictures, SMPTE 302M sound), typed into a movie and an MXF file:
// every picture is the source's own in its place (the frame number drawn
// into its top rows reads back, and it is close to ffmpeg's decode of the
// same source frame), and the sound is ffmpeg's decode of the source,
// sample for sample.
#include <gtest/gtest.h>

#include <string.h>

#include <sstream>

#include "brmetadata_test_util.h"
#include "madeonce.h"

namespace {

using bmt::Result;
using bmt::shellQuote;

const std::string kProgram = BRCMD_PROGRAM;
constexpr int kFrames = 150, kWidth = 320, kStrip = 40, kColumn = 32;

struct Road {
  const char* name;
  const char* video;   // ffmpeg's encoder options of the source
  const char* output;  // extension
  const char* code;    // brcmd -n
  const char* type;    // brcmd -i
  double minPsnr;      // luma, each frame against ffmpeg's decode of the source
};

const Road kRoads[] = {
    {"H264ToMov", "libx264 -preset veryfast -bf 2 -g 25", "mov", "0x32767579", "164", 50},
    {"H264ToMxf", "libx264 -preset veryfast -bf 2 -g 25", "mxf", "0x6D706732", "172", 28},
    {"Mpeg2ToMov", "mpeg2video -bf 2 -g 12 -b:v 4M", "mov", "0x32767579", "164", 50},
    {"Mpeg2ToMxf", "mpeg2video -bf 2 -g 12 -b:v 4M", "mxf", "0x6D706732", "172", 28},
};

// The source: testsrc2 with its frame number in binary across the top
// rows (white over black for a 1), and a stereo tone.
std::string SourceRecipe(const Road& r)
{
  const std::string bit = "mod(floor(N/pow(2,floor(X/" + std::to_string(kColumn) + "))),2)";
  const std::string lum = "if(lt(Y," + std::to_string(kStrip) + "),if(lt(Y," + std::to_string(kStrip / 2) + "),16+219*" +
                          bit + ",235-219*" + bit + "),lum(X,Y))";
  return std::string("ffmpeg -nostdin -v error -f lavfi -i \"testsrc2=size=320x240:rate=25,format=yuv420p,geq=lum='") +
         lum + "':cb='cb(X,Y)':cr='cr(X,Y)'\" -f lavfi -i 'sine=frequency=440:sample_rate=48000,"
         "aformat=channel_layouts=stereo' -t " + std::to_string(kFrames / 25) + " -c:v " + r.video +
         " -threads 1 -c:a s302m -strict -2 -fflags +bitexact -f mpegts -y ";
}

// The frame numbers the pictures of `file` carry.
std::vector<int> FrameNumbers(const std::string& cwd, const std::string& file)
{
  const std::string raw = cwd + "/numbers.gray";
  std::vector<int> numbers;
  if (bmt::runShell(cwd, "ffmpeg -v error -y -i " + shellQuote(file) + " -map 0:v -vf crop=" + std::to_string(kWidth) +
                             ":" + std::to_string(kStrip) + ":0:0,format=gray -f rawvideo " + shellQuote(raw))
          .status != 0)
    return numbers;
  const std::string b = bmt::readFile(raw);
  const size_t frame = size_t(kWidth) * kStrip;
  for (size_t at = 0; at + frame <= b.size(); at += frame) {
    int n = 0;
    for (int bit = 0; bit < kWidth / kColumn; ++bit) {
      const int x = bit * kColumn + kColumn / 2;
      const int top = uint8_t(b[at + size_t(kStrip / 4) * kWidth + size_t(x)]);
      const int bottom = uint8_t(b[at + size_t(kStrip * 3 / 4) * kWidth + size_t(x)]);
      if (top > 128 && bottom < 128) n |= 1 << bit;
      else if (!(top < 128 && bottom > 128)) n = -1000000;  // unreadable
    }
    numbers.push_back(n);
  }
  return numbers;
}

class BrcmdTs : public testing::TestWithParam<Road> {};

TEST_P(BrcmdTs, TranslatesEveryPictureAndSample)
{
  if (!bmt::haveTool("ffmpeg") || !bmt::haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  const Road& r = GetParam();
  bmt::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string recipe = SourceRecipe(r);
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, dir / "src.ts", [&](const std::string& p) {
    return bmt::runShell(dir.path, recipe + shellQuote(p)).status == 0;
  }));
  const std::string out = std::string("out.") + r.output;
  const Result run = bmt::runProgram(kProgram, dir.path, {"-Q", "-I", "src.ts", "-O", out, "-n", r.code, "-i", r.type});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // Every picture, in order.
  const std::vector<int> numbers = FrameNumbers(dir.path, out);
  ASSERT_EQ(numbers.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(numbers[size_t(i)], i) << "picture " << i;
  const Result psnr = bmt::runShell(dir.path, "ffmpeg -v error -i src.ts -i " + out +
                                                  " -lavfi '[0:v]format=yuv422p[a];[1:v]format=yuv422p[b];"
                                                  "[a][b]psnr=stats_file=-' -f null -");
  ASSERT_EQ(psnr.status, 0) << psnr.err;
  std::istringstream lines(psnr.out);
  int compared = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("psnr_y:");
    if (at == std::string::npos) continue;
    const std::string v = line.substr(at + 7, line.find(' ', at) - at - 7);
    const double y = v == "inf" ? 1000 : atof(v.c_str());
    EXPECT_GE(y, r.minPsnr) << "picture " << compared << ": " << line;
    ++compared;
  }
  EXPECT_EQ(compared, kFrames);

  // The sound, as ffmpeg decodes the source.
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i src.ts -map 0:a -f s16le ref.raw && ffmpeg -v error -y -i " +
                                        out + " -map 0:a -f s16le got.raw")
                .status,
            0);
  const std::string want = bmt::readFile(dir / "ref.raw"), got = bmt::readFile(dir / "got.raw");
  EXPECT_EQ(want.size(), size_t(kFrames) * 1920 * 4);
  ASSERT_EQ(got.size(), want.size());
  size_t first = 0;
  while (first < want.size() && want[first] == got[first]) ++first;
  EXPECT_EQ(first, want.size()) << "first differing sample " << first / 4;
}

INSTANTIATE_TEST_SUITE_P(Roads, BrcmdTs, testing::ValuesIn(kRoads),
                         [](const testing::TestParamInfo<Road>& i) { return std::string(i.param.name); });

} // namespace
