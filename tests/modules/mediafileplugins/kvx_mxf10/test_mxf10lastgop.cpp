// The XDCAM long-GOP writers (HD422 192, HDF 204, HD 4:2:0 127) given
// MPEG-2 streams whose last GOP ends on B pictures in stored order, from
// ffmpeg's MXF and MOV files, by mfcopy -i: each indexes what the stream
// says, so ffprobe is silent, ffmpeg decodes every picture in display order
// as from the source, and a seek to each of the last three lands on it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "madeonce.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::tool;

struct Row {
  const char* name;
  const char* picture;   // size and ffmpeg's coding settings
  int gop;
  bool closed;
  const char* container; // ffmpeg's muxer
  std::vector<int> types;
};

const char* const kHd422 = "1920x1080 -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M";
const char* const kHd420 = "1440x1080 -pix_fmt yuv420p -b:v 35M -maxrate 35M -bufsize 17M";

const Row kRows[] = {
    {"hd422_mxf_open_gop12", kHd422, 12, false, "mxf", {192, 204}},
    {"hd422_mov_closed_gop15", kHd422, 15, true, "mov", {192, 204}},
    {"hd420_mxf_open_gop12", kHd420, 12, false, "mxf", {127}},
    {"hd420_mov_open_gop15", kHd420, 15, false, "mov", {127}},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Mxf10LastGop : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf10LastGop, EveryPictureOfTheLastGopIsIndexedFromTheStream)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string picture = r.picture;
  const std::string recipe = "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=s=" +
                             picture.substr(0, picture.find(' ')) + ":r=25 -frames:v 48 -c:v mpeg2video" +
                             picture.substr(picture.find(' ')) + " -top 1 -g " + std::to_string(r.gop) + " -bf 2" +
                             (r.closed ? " -flags +ilme+ildct+cgop -sc_threshold 1000000000" : " -flags +ilme+ildct") +
                             " -fflags +bitexact -f " +
                             r.container + " ";
  const std::string src = dir.path() + "/src." + r.container;
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
    return run(recipe + "'" + path + "' 2>&1") == "";
  }));
  // The stream does not end on a key picture in stored order.
  const std::vector<std::string> kinds = mxf8test::lines(
      run("ffprobe -v error -select_streams v -show_entries packet=flags,pts -of csv=p=0 '" + src + "' | tail -1"));
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].find('K'), std::string::npos) << kinds[0];
  const std::string want = mxf8test::decodedPictureMd5s(src);
  ASSERT_EQ(mxf8test::lines(want).size(), 48u);
  std::vector<std::string> last;
  for (int n = 45; n < 48; ++n) last.push_back(mxf8test::decodedPictureMd5(src, n));

  for (int type : r.types) {
    SCOPED_TRACE(type);
    const std::string out = dir.path() + "/out" + std::to_string(type) + ".mxf";
    const std::string said =
        run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' " + std::to_string(type) + " 2>&1; echo status $?");
    ASSERT_NE(said.find("status 0"), std::string::npos) << said;
    EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
    EXPECT_EQ(run("ffmpeg -v error -i '" + out + "' -map 0:v -f null - 2>&1"), "");
    EXPECT_EQ(mxf8test::decodedPictureMd5s(out), want);
    EXPECT_EQ(mxf8test::mediainfoField(out, "Video;%FrameCount%"), "48");
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(mxf8test::seekedPictureMd5(out, double(45 + k) / 25), last[size_t(k)]) << "picture " << 45 + k;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Mxf10LastGop, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
