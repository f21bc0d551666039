// Constrained intra prediction (x264 constrained-intra=1): intra
// macroblocks of P and B pictures predict only from intra-coded
// neighbours. Every frame equals ffmpeg's, 8- and 10-bit, at one and at
// fifteen workers, and idecdump's checksums equal ffmpeg's framemd5.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>

#include "idec_decode.h"

using namespace idectest;

namespace {

struct ConstrainedCase {
  const char* name;
  const char* source;  // lavfi graph
  const char* pixFmt;
  const char* params;  // x264's
  size_t frames;
};

const ConstrainedCase kCases[] = {
    {"ipb8", "testsrc2=size=320x240:rate=25", "yuv420p", "bframes=3:ref=3:keyint=20", 40},
    {"ipb10", "testsrc2=size=320x240:rate=25", "yuv420p10le", "bframes=3:ref=3:keyint=20", 40},
    {"ipb422p10", "testsrc2=size=320x240:rate=25", "yuv422p10le", "bframes=2:ref=2:keyint=12", 16},
    // A cut coded as a P picture: intra macroblocks beside inter ones everywhere.
    {"cut8", "testsrc2=s=320x240:r=25:d=0.4[a];testsrc=s=320x240:r=25:d=0.4[b];[a][b]concat[out0]", "yuv420p",
     "bframes=2:ref=3:scenecut=0:slices=2", 20},
};

void PrintTo(const ConstrainedCase& k, std::ostream* os) { *os << k.name; }

class ConstrainedIntra : public ::testing::TestWithParam<ConstrainedCase> {};

std::string caseName(const ::testing::TestParamInfo<ConstrainedCase>& i) { return i.param.name; }

std::string constrainedStream(const ConstrainedCase& k)
{
  const std::string recipe = std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"") + k.source +
                             "\" -frames:v " + std::to_string(k.frames) + " -pix_fmt " + k.pixFmt +
                             " -c:v libx264 -threads 1 -preset medium -x264-params " + k.params +
                             ":constrained-intra=1 -fflags +bitexact -f h264 ";
  return madeStream(recipe + "{out}");
}

} // namespace

TEST_P(ConstrainedIntra, EveryFrameEqualsFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const ConstrainedCase& k = GetParam();
  const std::string path = constrainedStream(k);
  ASSERT_FALSE(path.empty());
  expectFramesAsFfmpegs(bytesOf(path), ffmpegFrames(path), k.frames, {1, 15});
#ifdef IDECDUMP
  const auto want = framemd5Hashes(lumrixtest::run("ffmpeg -hide_banner -loglevel error -i '" + path +
                                                   "' -f framemd5 -"));
  const auto got = framemd5Hashes(lumrixtest::run(std::string("'") + IDECDUMP + "' -f -t 4 '" + path + "'"));
  EXPECT_EQ(got, want);
#endif
}

INSTANTIATE_TEST_SUITE_P(Streams, ConstrainedIntra, ::testing::ValuesIn(kCases), caseName);
