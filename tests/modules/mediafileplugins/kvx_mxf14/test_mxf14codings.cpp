// AS-11 (207) and XAVC (198) copies by mfcopy -i of pictures their
// profile does not carry: MPEG-2 long GOP, 4:2:2 and 4:2:0, DNxHD. Each is
// refused before a file is made, with a message naming the code and the
// profile; mfcopy fails and leaves no file. MPEG-2 labelled IMX (-v mx5p)
// is judged by its pictures: not 4:2:2, or not intra, is refused too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "../plugin_test_util.h"
#include "madeonce.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::tool;

struct Row {
  const char* name;
  const char* suffix;  // of the source
  const char* make;    // ffmpeg's arguments after its lavfi source, before the output
  const char* source;  // the lavfi picture source
  int type;
  const char* said;    // in the refusal
  const char* label;   // mfcopy's -v, or null
};

const Row kRows[] = {
    // XDCAM HD422: 4:2:2 long-GOP MPEG-2 1080i50.
    {"hd422_to_as11", ".mxf", "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 4M -g 12 -bf 2 "
     "-flags +ildct+ilme -top 1 -f mxf", "testsrc=s=1920x1080:r=25:d=0.4", 207, "pictures of '%s' are not carried by AS-11 X2 (AVC-Intra only)", nullptr},
    // Standard definition 4:2:0 long GOP in a movie.
    {"sd420_mov_to_as11", ".mov", "-c:v mpeg2video -pix_fmt yuv420p -b:v 8M -g 12 -bf 2 -flags +ildct+ilme -top 1 -f mov",
     "testsrc=s=720x576:r=25:d=1", 207, "pictures of '%s' are not carried by AS-11 X1 (D-10 only)", nullptr},
    {"dnxhd_to_as11", ".mxf", "-c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct -f mxf", "testsrc=s=1920x1080:r=25:d=0.2",
     207, "pictures of '%s' are not carried by AS-11 X2 (AVC-Intra only)", nullptr},
    // MPEG-2 720p59.94: the XAVC rate and size, not its coding.
    {"mpeg2_720p_to_xavc", ".mxf", "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 12 -bf 2 -f mxf",
     "testsrc=s=1280x720:r=60000/1001:d=0.5", 198, "pictures of '%s' are not carried by XAVC 4:2:2 (H.264 only)", nullptr},
    // IMX by its label only.
    {"long_gop_labelled_imx", ".mxf", "-vf setfield=tff -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 12 -bf 2 "
     "-flags +ildct+ilme -top 1 -f mxf", "testsrc=s=720x608:r=25:d=0.4", 207,
     "picture 1 is not intra coded (AS-11 X1 carries D-10 only)", "mx5p"},
    {"intra_420_labelled_imx", ".mxf", "-vf setfield=tff -c:v mpeg2video -pix_fmt yuv420p -b:v 50M -g 1 -flags +ildct+ilme "
     "-top 1 -f mxf", "testsrc=s=720x608:r=25:d=0.2", 207, "the pictures are not 4:2:2 (AS-11 X1 carries D-10 only)", "mx5p"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Mxf14Codings : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf14Codings, PicturesTheProfileDoesNotCarryAreRefusedBeforeAFileIsMade)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src" + r.suffix, out = dir.path() + "/out.mxf";
  const std::string recipe = std::string("ffmpeg -v error -y -f lavfi -i ") + r.source + " -threads 1 " + r.make +
                             " -fflags +bitexact ";
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
    return run(recipe + "'" + path + "' 2>&1") == "";
  }));
  const std::string label = r.label ? std::string(" -v ") + r.label : std::string();
  const std::string said = run("'" + tool("mfcopy") + "'" + label + " -i '" + src + "' '" + out + "' " +
                               std::to_string(r.type) + " 2>&1; echo status $?");
  EXPECT_EQ(said.find("status 0"), std::string::npos) << said;
  // The refusal names the source's code (any) and the profile.
  const std::string want = r.said, code = "pictures of '%s'";
  const size_t at = want.find(code);
  if (at == std::string::npos) {
    EXPECT_NE(said.find(want), std::string::npos) << said;
  } else {
    const size_t named = said.find("pictures of '");
    ASSERT_NE(named, std::string::npos) << said;
    EXPECT_EQ(said.find(want.substr(at + code.size()), named), named + 18) << said; // after the four characters
  }
  struct stat st;
  EXPECT_NE(stat(out.c_str(), &st), 0) << "a file is left";
}

INSTANTIATE_TEST_SUITE_P(Refused, Mxf14Codings, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
