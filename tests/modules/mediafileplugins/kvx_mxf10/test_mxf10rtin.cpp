// The real-time index beside the XDCAM HD422 / EX and HDF files
// (WriteRUZuvorFile 1): the picture track then a mono track a channel of
// the file, each entry at its element's bytes in the file (ffprobe's
// packet position plus key and length) with its size, across body
// partitions and the 29.97 sound cadence; none without the setting.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "rtinutil.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::tool;

struct Row {
  const char* name;
  uint32_t type;
  const char* size;
  const char* rate;
  double fps;
  int frames;
  const char* coding; // ffmpeg's picture options
  int channels;       // of the file
};

const char* const kHd422 = "-c:v mpeg2video -pix_fmt yuv422p -b:v 8M -minrate 8M -maxrate 8M -bufsize 4M -g 12 -bf 2";

const Row kRows[] = {
    // Past the body partition before frame 240.
    {"hd422_1080i50_past_a_partition", 192, "1920x1080", "25", 25, 250,
     "-c:v mpeg2video -pix_fmt yuv422p -b:v 8M -minrate 8M -maxrate 8M -bufsize 4M -g 12 -bf 2 -flags +ildct+ilme "
     "-top 1",
     8},
    {"sixteen_1080i5994", 214, "1920x1080", "30000/1001", 30000 / 1001.0, 20, kHd422, 16},
    {"hdf_1080p25", 204, "1920x1080", "25", 25, 15, kHd422, 8},
    {"xavc_long_gop_1080p25", 192, "1920x1080", "25", 25, 15,
     "-c:v libx264 -preset ultrafast -pix_fmt yuv422p10le -profile:v high422 -g 12 -bf 2 -x264-params open-gop=0 -b:v 20M", 8},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Mxf10Rtin : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf10Rtin, EveryElementIsIndexedAtItsBytes)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/out.mxf";
  const std::string seconds = std::to_string(r.frames / r.fps), longer = std::to_string(r.frames / r.fps + 1);
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::string(r.size) + ":r=" + r.rate + ":d=" + seconds +
                " -f lavfi -i sine=f=500:r=48000:d=" + longer + " -f lavfi -i sine=f=700:r=48000:d=" + longer +
                " -map 0:v -map 1:a -map 2:a " + r.coding + " -c:a pcm_s24le -shortest '" + src + "' 2>&1"),
            "");
  ASSERT_EQ(mxf8test::copyWithIndex(src, out, r.type), 0);
  mxf8test::expectIndexAtPackets(out, dir.path() + "/out.rtin", size_t(r.frames), r.channels, 1, 172, false);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Mxf10Rtin, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

TEST(Mxf10RtinOff, NoIndexWithoutTheSetting)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 " + std::string(kHd422) + " '" + src + "'");
  mxf8test::IndexStore store("mxf10rtin", 0);
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 192 >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(access(out.c_str(), F_OK), 0);
  EXPECT_NE(access((dir.path() + "/out.rtin").c_str(), F_OK), 0);
}

} // namespace
