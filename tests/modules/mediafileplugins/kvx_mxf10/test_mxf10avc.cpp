// XAVC long GOP through the XDCAM writer: libx264 4:2:2 10-bit streams
// with B pictures copied by mfcopy -i into type 214 (sixteen channels):
// the stored pictures as the source's, every packet presented where the
// decoder shows its picture (the index's temporal offsets), the sound,
// a body partition before frame 600 and a frame-exact seek past it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "mxf8util.h"
#include "xdcamfile.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::lines;
using mxf8test::tool;

struct Case {
  const char* name;
  const char* size;
  int rate, frames;
  uint32_t samples; // a package's
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Mxf10XavcLongGop : public ::testing::TestWithParam<Case> {};

TEST_P(Mxf10XavcLongGop, PicturesTheirOrderAndSixteenChannelsAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Case& c = GetParam();
  lumrixtest::ConfigScratch scratch("mxf10-avc");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/xavc.mxf";
  const std::string seconds = std::to_string(double(c.frames) / c.rate),
                    longer = std::to_string(double(c.frames) / c.rate + 1);
  ASSERT_EQ(run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=s=") + c.size + ":r=" + std::to_string(c.rate) +
                ":d=" + seconds + " -f lavfi -i sine=f=500:r=48000:d=" + longer +
                " -f lavfi -i sine=f=700:r=48000:d=" + longer + " -map 0:v -map 1:a -map 2:a -c:v libx264 "
                "-preset ultrafast -pix_fmt yuv422p10le -profile:v high422 -g 12 -bf 2 -x264-params open-gop=0 -b:v 20M "
                "-c:a pcm_s24le -shortest -f mxf '" + src + "' 2>&1"),
            "");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 214 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::vector<std::string> want = mxf8test::packetMd5s(src);
  ASSERT_EQ(want.size(), size_t(c.frames));
  EXPECT_EQ(mxf8test::packetMd5s(out), want);
  EXPECT_EQ(mxf8test::ourPacketMd5s(out), want);
  // Each packet's presentation position is where the decoder shows its
  // picture (the pictures in display order, by their packets' positions).
  std::map<long, long> shownAt;
  long rank = 0;
  for (const std::string& l :
       lines(run("ffprobe -v error -select_streams v -show_entries frame=pkt_pos -of csv=p=0 '" + out + "'")))
    if (!l.empty()) shownAt[atol(l.c_str())] = rank++; // (side data prints an empty line)
  ASSERT_EQ(rank, c.frames);
  for (const std::string& l :
       lines(run("ffprobe -v error -select_streams v -show_entries packet=pts,pos -of csv=p=0 '" + out + "'"))) {
    const long pts = atol(l.c_str()), pos = atol(l.c_str() + l.find(',') + 1);
    ASSERT_TRUE(shownAt.count(pos)) << l;
    EXPECT_EQ(pts, shownAt[pos]) << l;
  }
  // B pictures: the stored order is not the shown one.
  const std::string types = run("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + out +
                                "' | tr -d ',\\n'");
  EXPECT_NE(types.find('B'), std::string::npos) << types;
  EXPECT_EQ(mxf8test::decodedPictureMd5(out, 37), mxf8test::decodedPictureMd5(src, 37));
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + out + "' | wc -l"), "16");
  for (int ch = 0; ch < 3; ++ch) {
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:" + std::to_string(ch) + " -f s24le -");
    ASSERT_EQ(pcm.size(), size_t(c.frames) * c.samples * 3) << ch;
    if (ch < 2) {
      const std::string s = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:" + std::to_string(ch) + " -f s24le -");
      EXPECT_TRUE(s.compare(0, pcm.size(), pcm) == 0) << ch;
    } else {
      EXPECT_EQ(pcm, std::string(pcm.size(), '\0'));
    }
  }
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  EXPECT_NE(info.find("High 4:2:2"), std::string::npos) << info;
  mxf8test::expectAvcSubDescriptor(out, "High 4:2:2");
  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  // A body partition with the index of the frames before it every 600
  // frames; a seek past it lands on its frame.
  if (c.frames > 600) {
    const std::vector<xdcamtest::Partition> parts = xdcamtest::partitions(lumrixtest::slurp(out));
    ASSERT_EQ(parts.size(), 4u); // header, the first body, the one at frame 600, footer
    EXPECT_EQ(parts[2].kind, 3);
    EXPECT_EQ(parts[2].indexSID, 1u);
    const double at = 650.0 / c.rate;
    EXPECT_EQ(mxf8test::seekedPictureMd5(out, at), mxf8test::decodedPictureMd5(src, 650));
  }
}

const Case kCases[] = {
    {"hd_1080p25", "1920x1080", 25, 50, 1920},
    {"hd_720p50_two_intervals", "1280x720", 50, 700, 960},
};

INSTANTIATE_TEST_SUITE_P(Shapes, Mxf10XavcLongGop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ffmpeg tags a 1080 10-bit 4:2:2 long-GOP H.264 movie 'ai12' (an
// AVC-Intra code): the movie reader goes by its SPS, so type 214 takes it
// and its pictures decode as the source's.
TEST(Mxf10XavcLongGopFromMovie, AnAvcIntraTaggedLongGopStreamIsCopied)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf10-avc-mov");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/xavc.mxf";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=1 -c:v libx264 -preset ultrafast "
                "-pix_fmt yuv422p10le -profile:v high422 -g 12 -bf 2 -x264-params repeat-headers=1:open-gop=0 '" + src +
                "' 2>&1"),
            "");
  ASSERT_EQ(run("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 '" + src + "'"), "ai12");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 214 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::string want = mxf8test::decodedPictureMd5s(src);
  EXPECT_EQ(lines(want).size(), 25u);
  EXPECT_EQ(mxf8test::decodedPictureMd5s(out), want);
  EXPECT_NE(run("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + out + "' | tr -d ',\\n'")
                .find('B'),
            std::string::npos);
}

} // namespace
