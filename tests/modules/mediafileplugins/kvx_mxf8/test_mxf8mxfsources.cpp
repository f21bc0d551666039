// DNxHD, DNxHR and JPEG 2000 pictures from MXF files by mfcopy -i into the
// OP1a writer (172) and the Avid OP-Atom writer (135): ffmpeg's files and
// our own OP1a copy, whose pictures the MXF reader names by compression ID
// ('AVd5', 'dnrh' ...). Every written file is silent to ffprobe, decodes
// to the source's pictures and is the source's format to mediainfo.
#include <gtest/gtest.h>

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
  const char* source; // lavfi source and ffmpeg's picture coding
  bool ownCopy;       // copied by our OP1a writer first
  const char* format; // mediainfo's
  bool opAtom;        // the OP-Atom writer takes the coding (it has no JPEG 2000)
};

const Row kRows[] = {
    {"dnxhd_1080i", "testsrc=s=1920x1080:r=25:d=0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct", false, "VC-3", true},
    {"dnxhr_hq", "testsrc=s=1920x1080:r=25:d=0.2 -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", false, "VC-3", true},
    {"jpeg2000", "testsrc=s=640x360:r=25:d=0.2 -c:v jpeg2000 -pix_fmt yuv422p", false, "JPEG 2000", false},
    {"own_dnxhd_copy", "testsrc=s=1920x1080:r=25:d=0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct", true, "VC-3", true},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string copyTo(const std::string& src, const std::string& out, int type)
{
  return run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' " + std::to_string(type) + " 2>&1; echo status $?");
}

class Mxf8MxfSources : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf8MxfSources, PicturesOfEveryCodeOfTheCodingAreWrittenAsTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string recipe = std::string("ffmpeg -v error -y -f lavfi -i ") + r.source + " -threads 1 -f mxf -fflags +bitexact ";
  std::string src = dir.path() + "/src.mxf";
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
    return run(recipe + "'" + path + "' 2>&1") == "";
  }));
  const std::string want = mxf8test::decodedPictureMd5s(src);
  ASSERT_EQ(mxf8test::lines(want).size(), 5u);
  if (r.ownCopy) {
    const std::string own = dir.path() + "/own.mxf", said = copyTo(src, own, 172);
    ASSERT_NE(said.find("status 0"), std::string::npos) << said;
    src = own;
  }
  for (int type : {172, 135}) {
    SCOPED_TRACE(type);
    if (type == 135 && !r.opAtom) continue;
    const std::string out = dir.path() + "/out" + std::to_string(type) + ".mxf";
    const std::string said = copyTo(src, out, type);
    ASSERT_NE(said.find("status 0"), std::string::npos) << said;
    // The OP-Atom clip's pictures are a track file of their own.
    const std::string pictures = type == 135 ? dir.path() + "/out135_V01.mxf" : out;
    EXPECT_EQ(run("ffprobe -v error '" + pictures + "' 2>&1"), "");
    EXPECT_EQ(mxf8test::decodedPictureMd5s(pictures), want);
    EXPECT_EQ(mxf8test::mediainfoField(pictures, "Video;%Format%"), r.format);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, Mxf8MxfSources, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
