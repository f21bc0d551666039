// Captions into HDCAM SR: an SCC line's 608 pairs copied by mfcopy -i
// into type 186 go out a pair a frame in each package's ancillary element
// (SMPTE 436, ST 334 packets on line 21), as mediainfo and our reader read
// them back; the pictures stay the source's.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::tool;

TEST(Mxf9Captions, SccPairsGoOutAPairAFrameInTheAncillaryElements)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  pt::TempDir dir;
  const std::string scc = dir.path() + "/cc.scc", src = dir.path() + "/cc.mov", out = dir.path() + "/cc.mxf";
  ASSERT_TRUE(mxf8test::writeScc(scc));
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=30000/1001:d=0.5 -i '" + scc +
                "' -c:v mpeg4 -q:v 4 -c:s copy -map 0 -map 1 '" + src + "' 2>&1"),
            "");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i -v HDSR '" + src + "' '" + out + "' 186 >/dev/null 2>&1").c_str()), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(mxf8test::packetMd5s(out), mxf8test::packetMd5s(src));
  const std::string info = run("mediainfo --Inform='Text;%Format%' '" + out + "'");
  EXPECT_NE(info.find("CEA-608"), std::string::npos) << info;
  mxf8test::expectSccPairsAPairAFrame(out);
}

} // namespace
