// CAVLC intra pictures at the ends of the QP range, from a noisy source so
// that the levels are large: the dequantisation's rounding shift (low QP),
// its left shift (high QP, to the bound at 10 bits) and the bound itself
// come out as ffmpeg's, for 4x4 and 8x8 transforms, Intra_16x16 (its DC
// beside the AC levels) and field macroblocks.
#include <gtest/gtest.h>

#include <string>

#include "idec_decode.h"

using namespace idectest;

namespace {

struct ScaleCase {
  const char* name;
  const char* args;  // pixel format and x264 parameters
};

class CavlcScale : public ::testing::TestWithParam<ScaleCase> {};

} // namespace

TEST_P(CavlcScale, FramesEqualFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const ScaleCase& sc = GetParam();
  const std::string path = workDir() + "/cavlcscale-" + sc.name + ".h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 2 "
                    "-vf noise=alls=60:allf=t -c:v libx264 -preset medium " + std::string(sc.args) + " -y '" + path +
                    "' >/dev/null 2>&1")
                       .c_str()),
            0);
  expectFramesAsFfmpegs(bytesOf(path), ffmpegFrames(path), 2, {1, 15});
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CavlcScale,
    ::testing::Values(ScaleCase{"p10qp1", "-pix_fmt yuv422p10le -x264-params keyint=1:cabac=0:qp=1:8x8dct=1"},
                      ScaleCase{"p10qp63", "-pix_fmt yuv422p10le -x264-params keyint=1:cabac=0:qp=63:8x8dct=1"},
                      ScaleCase{"p10qp63mbaff",
                                "-pix_fmt yuv422p10le -x264-params keyint=1:cabac=0:qp=63:8x8dct=1:interlaced=1"},
                      ScaleCase{"p8qp1x4", "-pix_fmt yuv420p -x264-params keyint=1:cabac=0:qp=1:8x8dct=0"},
                      ScaleCase{"p8qp51x4", "-pix_fmt yuv420p -x264-params keyint=1:cabac=0:qp=51:8x8dct=0"}),
    [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });
