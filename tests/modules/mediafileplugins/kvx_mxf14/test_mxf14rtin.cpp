// The real-time index beside AS-11 X1 / X2 and XAVC 4:2:2 files
// (WriteRUZuvorFile 1): the picture track, then a mono track a channel
// (X1: one track for the AES3 element of all eight), each entry at its
// element's bytes in the file (ffprobe's packet position plus key and
// length) with its size.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "rtinutil.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;

struct Row {
  const char* name;
  uint32_t type;
  const char* input;   // ffmpeg's picture source
  const char* coding;  // and its options
  const char* muxer;
  double fps;
  int frames;
  int channels;        // of the file
  bool aes3;           // one sound element of eight channels
};

const Row kRows[] = {
    {"x1_625", 207,
     "testsrc=s=720x576:r=25", "-vf pad=720:608:0:32,setfield=tff -c:v mpeg2video -pix_fmt yuv422p -g 1 "
     "-b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -flags +ildct+ilme+low_delay "
     "-dc 10 -ps 1 -qmin 1 -qmax 12 -top 1",
     "mxf_d10", 25, 10, 8, true},
    {"x2_1080i50", 207,
     "testsrc=s=1920x1080:r=25", "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -flags +ildct "
     "-x264-params interlaced=1:tff=1",
     "mxf", 25, 10, 16, false},
    {"xavc_1080p5994", 198,
     "testsrc=s=1920x1080:r=60000/1001", "-c:v libx264 -pix_fmt yuv422p10le -profile:v high422 "
     "-x264-params keyint=1 -b:v 100M -maxrate 100M -bufsize 3M",
     "mxf", 60000 / 1001.0, 10, 8, false},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Mxf14Rtin : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf14Rtin, EveryElementIsIndexedAtItsBytes)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/out.mxf";
  // D-10 sound is one stream of eight channels; the others two mono tracks.
  const std::string seconds = std::to_string(r.frames / r.fps), sine = " -f lavfi -i sine=r=48000:d=" +
                                                                          std::to_string(r.frames / r.fps + 1);
  const std::string inputs = ":d=" + seconds + sine + (r.aes3 ? " -map 0:v -map 1:a -ac 8 " : sine + " -map 0:v -map 1:a -map 2:a ");
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i " + std::string(r.input) + inputs + r.coding + " -c:a pcm_s24le -shortest -f " + r.muxer + " '" +
                src + "' 2>&1"),
            "");
  ASSERT_EQ(mxf8test::copyWithIndex(src, out, r.type), 0);
  mxf8test::expectIndexAtPackets(out, dir.path() + "/out.rtin", size_t(r.frames), r.aes3 ? 1 : r.channels,
                                 r.aes3 ? 8 : 1, r.type, r.aes3);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Mxf14Rtin, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
