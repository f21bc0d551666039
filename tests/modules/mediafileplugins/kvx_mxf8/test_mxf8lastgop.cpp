// MPEG-2 long-GOP streams whose last GOP ends on B pictures in stored order
// ("..., I, B" or "..., P, B, B"), from ffmpeg's MXF and MOV files, copied
// by mfcopy -i into the OP1a writer (172) and the Avid OP-Atom writer
// (135). The writers index what the stream says (temporal reference and
// picture type), so the copy's last entries name every picture: ffprobe is
// silent, ffmpeg decodes every picture in display order as from the
// source, and a seek to each of the last three lands on it. One source
// has sound cut at the pictures' length: ffmpeg's muxer then leaves out the
// last pictures, and the source's own index names one past its end.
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
  int frames;
  int gop;
  bool closed;
  const char* container; // ffmpeg's muxer
  bool cutBySound = false;
};

const Row kRows[] = {
    {"mxf_open_gop12", 48, 12, false, "mxf"},    {"mxf_open_gop12_long", 696, 12, false, "mxf"},
    {"mxf_open_gop15", 48, 15, false, "mxf"},    {"mxf_closed_gop15", 48, 15, true, "mxf"},
    {"mov_open_gop12", 48, 12, false, "mov"},    {"mov_closed_gop12", 47, 12, true, "mov"},
    {"mxf_open_gop12_cut_by_sound", 48, 12, false, "mxf", true},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string copyTo(const std::string& src, const std::string& out, int type)
{
  return run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' " + std::to_string(type) + " 2>&1; echo status $?");
}

class Mxf8LastGop : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf8LastGop, EveryPictureOfTheLastGopIsIndexedFromTheStream)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string sound = r.cutBySound ? " -f lavfi -i sine=r=48000 -t " + std::to_string(r.frames / 25.0) +
                                                " -c:a pcm_s16le"
                                          : "";
  const std::string recipe = "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=s=320x240:r=25" + sound +
                             " -frames:v " + std::to_string(r.frames) + " -c:v mpeg2video -g " +
                             std::to_string(r.gop) + " -bf 2" +
                             (r.closed ? " -flags +cgop -sc_threshold 1000000000" : "") + " -fflags +bitexact -f " +
                             r.container + " ";
  const std::string src = dir.path() + "/src." + r.container;
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
    return run(recipe + "'" + path + "' 2>&1") == "";
  }));
  // The stream does not end on a key picture in stored order (the rows end
  // on B pictures).
  const std::vector<std::string> kinds = mxf8test::lines(run(
      "ffprobe -v error -select_streams v -show_entries packet=flags,pts -of csv=p=0 '" + src + "' 2>/dev/null | tail -1"));
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].find('K'), std::string::npos) << kinds[0];
  const std::string want = mxf8test::decodedPictureMd5s(src);
  const int frames = int(mxf8test::lines(want).size());
  if (r.cutBySound) {
    ASSERT_GT(frames, 3);
    ASSERT_LT(frames, r.frames);
  } else {
    ASSERT_EQ(frames, r.frames);
  }
  std::vector<std::string> last;
  for (int n = frames - 3; n < frames; ++n) last.push_back(mxf8test::decodedPictureMd5(src, n));

  for (int type : {172, 135}) {
    SCOPED_TRACE(type);
    const std::string out = dir.path() + "/out" + std::to_string(type) + ".mxf";
    const std::string said = copyTo(src, out, type);
    ASSERT_NE(said.find("status 0"), std::string::npos) << said;
    // The OP-Atom clip's pictures are a track file of their own.
    const std::string pictures = type == 135 ? dir.path() + "/out135_V01.mxf" : out;
    EXPECT_EQ(run("ffprobe -v error '" + pictures + "' 2>&1"), "");
    EXPECT_EQ(run("ffmpeg -v error -i '" + pictures + "' -map 0:v -f null - 2>&1"), "");
    EXPECT_EQ(mxf8test::decodedPictureMd5s(pictures), want);
    EXPECT_EQ(mxf8test::mediainfoField(pictures, "Video;%FrameCount%"), std::to_string(frames));
    for (int k = 0; k < 3; ++k) {
      const int n = frames - 3 + k;
      EXPECT_EQ(mxf8test::seekedPictureMd5(pictures, double(n) / 25), last[size_t(k)]) << "picture " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Mxf8LastGop, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
