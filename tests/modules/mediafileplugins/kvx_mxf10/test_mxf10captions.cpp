// Captions into the profile writers: an SCC line's 608 pairs in a MOV
// copied by mfcopy -i into XDCAM HD422 (8 and 16 channels), AS-11 X1 and
// XAVC 4:2:2 (its movie frames of length-prefixed units made a byte
// stream with the parameter sets of the movie's configuration) give the file an ancillary-data track (SMPTE 436) in its header, and
// every package an element closing it: ffprobe reads a data stream, its
// packets where the index puts them; mediainfo finds CEA-608; our reader
// gives the pairs a pair a frame as ST 334 packets on line 21; GStreamer
// reads to the end; the pictures decode as the source's. The index's picture
// and ancillary entries carry the timecodes packed with the file's type.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "rtinutil.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::lines;
using mxf8test::tool;

const char* const kHd422 = "-c:v mpeg2video -pix_fmt yuv422p -b:v 8M -minrate 8M -maxrate 8M -bufsize 4M -g 12 -bf 2";
const char* const kImx50 =
    "-vf pad=720:608:0:32,setfield=tff -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M "
    "-bufsize 2000000 -rc_init_occupancy 2000000 -flags +ildct+ilme+low_delay -dc 10 -ps 1 -qmin 1 -qmax 12 -top 1 "
    "-tag:v mx5p";
const char* const kXavc = "-c:v libx264 -pix_fmt yuv422p10le -profile:v high422 -x264-params keyint=1 -b:v 100M "
                          "-maxrate 100M -bufsize 3M";

struct Row {
  const char* name;
  uint32_t type;
  const char* picture; // testsrc's size and rate
  const char* coding;  // ffmpeg's picture options
  const char* timecode;
  uint32_t firstFrame, tcType; // the timecode as a count, its tcconv type
  uint32_t dataTrack;          // the index's ancillary track
};

const Row kRows[] = {
    {"xdcam_1080_2997", 192, "1920x1080:r=30000/1001", kHd422, "01:00:00;00", 107892, 4, 9},
    {"sixteen_1080_25", 214, "1920x1080:r=25", kHd422, "10:00:00:00", 900000, 8, 17},
    {"as11_x1_625", 207, "720x576:r=25", kImx50, "10:00:00:00", 900000, 8, 2},
    {"xavc_1080_5994", 198, "1920x1080:r=60000/1001", kXavc, "01:00:00;00", 215784, 32, 9},
};

// The decoded pictures' MD5s (ffmpeg's framemd5).
std::vector<std::string> decoded(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 2));
  return out;
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Mxf10Captions : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf10Captions, SccPairsGoOutAPairAFrameOnTheAncillaryTrack)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string scc = dir.path() + "/cc.scc", src = dir.path() + "/cc.mov", out = dir.path() + "/cc.mxf";
  ASSERT_TRUE(mxf8test::writeScc(scc));
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::string(r.picture) + ":d=1 -i '" + scc + "' " +
                r.coding + " -c:s copy -map 0 -map 1 -timecode '" + r.timecode + "' '" + src + "' 2>&1"),
            "");
  ASSERT_EQ(mxf8test::copyWithIndex(src, out, r.type), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::string kinds = run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out + "'");
  EXPECT_EQ(kinds.substr(kinds.size() - 5), "\ndata") << kinds;
  const std::vector<std::string> pictures = decoded(out);
  EXPECT_EQ(pictures.size(), r.type == 192 ? 30u : r.type == 198 ? 60u : 25u);
  EXPECT_EQ(pictures, decoded(src));
  EXPECT_EQ(run("mediainfo --Inform='Text;%Format%' '" + out + "'"), "CEA-608");
  EXPECT_EQ(run("mediainfo --Inform='General;%Format_Profile% %Format_Settings%' '" + out + "'"),
            "OP-1a Closed / Complete");
  EXPECT_EQ(mxf8test::gstreamerEnd(out), "eos");

  mxf8test::expectSccPairsAPairAFrame(out);
  // The index's ancillary entries at the data packets, with the picture's
  // packed timecodes (the sound entries come between, so the ancillary
  // flags name no type).
  EXPECT_EQ(mxf8test::expectAncEntriesAtDataPackets(out, dir.path() + "/cc.rtin", r.dataTrack, r.firstFrame, r.tcType,
                                                    false),
            pictures.size());
}

INSTANTIATE_TEST_SUITE_P(Profiles, Mxf10Captions, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Captions that start after the first picture find no track: the file is
// as one without captions (no data stream) and complete.
TEST(Mxf10CaptionsLate, CaptionsAfterTheFirstPictureAreLeftOut)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  pt::TempDir dir;
  const std::string scc = dir.path() + "/cc.scc", src = dir.path() + "/cc.mov", out = dir.path() + "/cc.mxf";
  FILE* f = fopen(scc.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("Scenarist_SCC V1.0\n\n00:00:00:10\t9420 9420 94ae 94ae\n\n", f);
  fclose(f);
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=30000/1001:d=1 -i '" + scc + "' " +
                std::string(kHd422) + " -c:s copy -map 0 -map 1 '" + src + "' 2>&1"),
            "");
  const std::string log = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 192 2>&1; echo status $?");
  EXPECT_NE(log.find("status 0"), std::string::npos) << log;
  EXPECT_NE(log.find("the first picture did not"), std::string::npos) << log;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams d -show_entries stream=index -of csv=p=0 '" + out + "'"), "");
  EXPECT_EQ(mxf8test::packetMd5s(out), mxf8test::packetMd5s(src));
}

} // namespace
