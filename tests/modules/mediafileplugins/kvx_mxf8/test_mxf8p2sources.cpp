// A P2 card of our own (type 163, from libx264's AVC-Intra) re-wrapped by
// mfcopy -i into the OP1a writer (172), the Avid OP-Atom writer (135) and
// the AS-11 writer (207): the card's video file stores the parameter sets
// once, before its first picture, so every frame read from it must carry
// them for the writers to take it. The copies are silent to ffprobe and
// decode to the source's pictures, their timecode the source's.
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
  const char* source;   // lavfi source and libx264's AVC-Intra settings
  const char* timecode; // the source's start, ';' for drop-frame
  bool as11;            // AS-11 (1080 only) takes it
};

const Row kRows[] = {
    {"avci100_1080i25", "testsrc=s=1920x1080:r=25:d=0.4 -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le "
                        "-flags +ildct -x264-params interlaced=1:tff=1", "10:00:00:00", true},
    {"avci100_1080p25", "testsrc=s=1920x1080:r=25:d=0.4 -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le",
     "10:00:00:00", true},
    // Progressive 50 and 59.94 count every picture: never drop-frame at
    // 50, and 59.94 as the card says.
    {"avci100_720p50", "testsrc=s=1280x720:r=50:d=0.4 -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le",
     "10:00:00:00", false},
    {"avci100_720p5994", "testsrc=s=1280x720:r=60000/1001:d=0.4 -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le",
     "10:00:00:00", false},
    {"avci100_720p5994_drop", "testsrc=s=1280x720:r=60000/1001:d=0.4 -c:v libx264 -avcintra-class 100 "
                              "-pix_fmt yuv422p10le", "10:00:00;00", false},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string copyTo(const std::string& src, const std::string& out, int type)
{
  return run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' " + std::to_string(type) + " 2>&1; echo status $?");
}

// ffprobe's timecode of a file: its material package's, else its stream's.
std::string ffprobeTimecode(const std::string& path)
{
  const std::string both = run("ffprobe -v error -show_entries format_tags=timecode:stream_tags=timecode "
                               "-of default=nw=1:nk=1 '" + path + "' 2>/dev/null");
  return both.substr(0, both.find('\n'));
}

class Mxf8P2Sources : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf8P2Sources, EveryPictureOfACardIsRewrappedAsTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string recipe =
      std::string("ffmpeg -v error -y -threads 1 -f lavfi -i ") + r.source + " -timecode '" + r.timecode +
      "' -fflags +bitexact -f mxf ";
  const std::string src = dir.path() + "/src.mxf";
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
    return run(recipe + "'" + path + "' 2>&1") == "";
  }));
  const std::string want = mxf8test::decodedPictureMd5s(src);
  ASSERT_GE(mxf8test::lines(want).size(), 10u);

  const std::string card = dir.path() + "/card";
  ASSERT_EQ(run("mkdir -p '" + card + "' 2>&1"), "");
  const std::string wrote = copyTo(src, card + "/take.mxf", 163);
  ASSERT_NE(wrote.find("status 0"), std::string::npos) << wrote;
  const std::string video = run("ls '" + card + "'/CONTENTS/VIDEO/*.MXF | head -1 | tr -d '\\n'");
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(mxf8test::decodedPictureMd5s(video), want);
  ASSERT_EQ(ffprobeTimecode(src), r.timecode);
  EXPECT_EQ(ffprobeTimecode(video), r.timecode);
  EXPECT_EQ(mxf8test::ourTimecode(video), r.timecode);

  for (int type : {172, 135, 207}) {
    SCOPED_TRACE(type);
    if (type == 207 && !r.as11) continue;
    const std::string out = dir.path() + "/out" + std::to_string(type) + ".mxf";
    const std::string said = copyTo(video, out, type);
    ASSERT_NE(said.find("status 0"), std::string::npos) << said;
    // The OP-Atom clip's pictures are a track file of their own.
    const std::string pictures = type == 135 ? dir.path() + "/out135_V01.mxf" : out;
    EXPECT_EQ(run("ffprobe -v error -select_streams v '" + pictures + "' 2>&1"), "");
    EXPECT_EQ(mxf8test::decodedPictureMd5s(pictures), want);
    EXPECT_EQ(ffprobeTimecode(pictures), r.timecode);
    // (Our reader gives an OP-Atom clip no timecode of its tape.)
    if (type != 135) {
      EXPECT_EQ(mxf8test::ourTimecode(out), r.timecode);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, Mxf8P2Sources, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
