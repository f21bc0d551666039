// Uncompressed 4:2:2 pictures (8-bit UYVY and 10-bit v210) that our OP1a
// writer made through mfcopy, at the line counts and rates whose container
// labels it names by lines and rate: each file opens, has the source's size
// and frame count, and every picture read has the MD5 that ffmpeg's
// framemd5 gives the same file's packet (the raw picture bytes).
#include "mxffixtures.h"
#include "plugin_test_util.h"
#include "videomd5.h"

#include <stdlib.h>

namespace {

struct Case {
  const char* name;
  const char* size;
  const char* rate;
  const char* encode;  // ffmpeg arguments of the source's picture coding
};

const Case kCases[] = {
    {"uyvy_720p50", "1280x720", "50", "-pix_fmt uyvy422 -c:v rawvideo"},
    {"v210_720p50", "1280x720", "50", "-pix_fmt yuv422p10le -c:v v210"},
    {"uyvy_720p5994", "1280x720", "60000/1001", "-pix_fmt uyvy422 -c:v rawvideo"},
    {"v210_720p30", "1280x720", "30", "-pix_fmt yuv422p10le -c:v v210"},
    {"uyvy_720p60", "1280x720", "60", "-pix_fmt uyvy422 -c:v rawvideo"},
    {"uyvy_720p25", "1280x720", "25", "-pix_fmt uyvy422 -c:v rawvideo"},
    {"v210_1080p50", "1920x1080", "50", "-pix_fmt yuv422p10le -c:v v210"},
    {"uyvy_576i25", "720x576", "25", "-pix_fmt uyvy422 -c:v rawvideo"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int kFrames = 3;

std::string Tool(const char* name)
{
  const char* tools = getenv("LUMRIX_TOOLS");
  const std::string path = std::string(tools ? tools : ".") + "/" + name;
#ifdef LUMRIX_SANITIZER_RUN
  // Through the wrapper that reruns a program whose leak tracer crashed at
  // exit (the quotes close and open around the two words).
  return std::string(LUMRIX_SANITIZER_RUN) + "' '" + path;
#else
  return path;
#endif
}

class MxfUncompressedWriter : public ::testing::TestWithParam<Case> {};

TEST_P(MxfUncompressedWriter, PicturesAreFfmpegsPackets)
{
  const Case& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  mxffix::Run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=") + c.size + ":r=" + c.rate +
              " -frames:v " + std::to_string(kFrames) + " " + c.encode + " '" + src + "' 2>&1");
  if (pt::readFile(src).empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the source";
  ASSERT_EQ(system(("'" + Tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 >/dev/null 2>&1").c_str()), 0);
  const std::vector<std::string> want = mxffix::FrameDigests("-i '" + out + "' -map 0:v -c copy");
  ASSERT_EQ(want.size(), size_t(kFrames)) << "ffmpeg does not read the copy";

  pt::LogWatch log;
  pt::OpenedFile f(out);
  ASSERT_NE(f.h, nullptr) << log.fresh();
  EXPECT_EQ(log.fresh().find("Unknown essence"), std::string::npos);
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(c.size, "%dx%d", &w, &h), 2);
  EXPECT_EQ(std::abs(f.vid.bmi.width), w);
  EXPECT_EQ(std::abs(f.vid.bmi.height), h);
  ASSERT_EQ(f.vid.length, uint32_t(kFrames));
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < uint32_t(kFrames); ++i) {
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_EQ(vmd5::Hex(got.data(), got.size()), want[i]) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MxfUncompressedWriter, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
