// 10-bit 4:2:2 v210 pictures through mfcopy into OP1a: ffprobe reads the
// copy as v210 of the source's size and rate, its stored frames are the
// source's bytes (stream copy), its pixels the source's at 10 bits, and its
// picture descriptor says 10 bits.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::packetMd5s;
using mxf8test::tool;

}  // namespace

TEST(Mxf8V210, StoredFramesAndPixelsAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  pt::TempDir dir;
  // 1280 is no multiple of 48 pixels: each line is padded to 1,296.
  const struct {
    const char* name;
    const char* size;
    const char* rate;
    const char* probe;
  } rows[] = {{"hd720", "1280x720", "50", "v210,1280,720,50/1"}, {"pal", "720x576", "25", "v210,720,576,25/1"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string src = dir.path() + "/" + r.name + ".mov", out = dir.path() + "/" + r.name + ".mxf";
    run(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=s=") + r.size + ":r=" + r.rate +
        " -frames:v 6 -pix_fmt yuv422p10le -c:v v210 '" + src + "'");
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
    EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
    EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                  "-of csv=p=0 '" + out + "'"),
              r.probe);
    const std::vector<std::string> want = packetMd5s(src);
    ASSERT_EQ(want.size(), 6u);
    EXPECT_EQ(packetMd5s(out), want);
    EXPECT_TRUE(runBytes("ffmpeg -v error -i '" + out + "' -f rawvideo -pix_fmt yuv422p10le -") ==
                runBytes("ffmpeg -v error -i '" + src + "' -f rawvideo -pix_fmt yuv422p10le -"))
        << "the decoded pictures differ";
    EXPECT_EQ(run("mediainfo --Inform='Video;%BitDepth%,%ChromaSubsampling%' '" + out + "'"), "10,4:2:2");
  }
}
