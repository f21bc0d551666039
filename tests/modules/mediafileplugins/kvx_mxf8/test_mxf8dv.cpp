// DV 25, DV 50 and DVCPRO HD pictures through mfcopy -i into OP1a: frames of one
// size from 0xA000 on, equal to the source's, with their sound, described
// as mediainfo and ffprobe read DV, and read back by our reader.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::lines;
using mxf8test::md5sOf;
using mxf8test::ourPacketMd5s;
using mxf8test::packetTimes;
using mxf8test::tool;

// Takes DV movies made by ffmpeg through mfcopy and checks the MXF file with outside tools and
// with our reader. A row holds both the options for the source and the values expected back, and
// the one parameterised test runs the whole path for it: make the movie, copy it, then compare
// packets, sound, positions, a seek and the description. The later comparisons lean on the packet
// list and the sound taken from the source, so the source must have the row's number of frames
// before anything else is judged.
struct DvRow {
  const char* name;
  int width, height;
  const char* rate;
  // Must agree with rate and frames: 0.4 s at 25 is 10 pictures, 0.4 s at 50 is 20, and 1.001 s at
  // 30000/1001 is 30.
  const char* seconds; // `frames` pictures
  int frames;
  const char* pixFmt;  // chooses DV 25 (4:2:0, 4:1:1) or DV 50 (4:2:2)
  long frameBytes;
  const char* chroma;  // mediainfo's
  const char* fieldOrder; // ffprobe's
  const char* scan;    // mediainfo's "Scan order", or "" for whole frames
};

const DvRow kRows[] = {
    {"dv25_625", 720, 576, "25", "0.4", 10, "yuv420p", 144000, "4:2:0", "bb", "Bottom Field First"},
    {"dv50_625", 720, 576, "25", "0.4", 10, "yuv422p", 288000, "4:2:2", "bb", "Bottom Field First"},
    {"dv25_525_2997", 720, 480, "30000/1001", "1.001", 30, "yuv411p", 120000, "4:1:1", "bb", "Bottom Field First"},
    // DVCPRO HD (the picture is wider than its samples).
    {"dvcprohd_1080i25", 1440, 1080, "25", "0.4", 10, "yuv422p", 576000, "4:2:2", "tt", "Top Field First"},
    {"dvcprohd_1080i2997", 1280, 1080, "30000/1001", "1.001", 30, "yuv422p", 480000, "4:2:2", "tt", "Top Field First"},
    {"dvcprohd_720p50", 960, 720, "50", "0.4", 20, "yuv422p", 288000, "4:2:2", "progressive", ""},
};

void PrintTo(const DvRow& r, std::ostream* os) { *os << r.name; }

class Mxf8Dv : public ::testing::TestWithParam<DvRow> {};

TEST_P(Mxf8Dv, FramesSoundAndDescriptionAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const DvRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  // The height alone tells the kinds apart: 480 and 576 are standard definition, 720 is
  // progressive HD and 1080 interlaced HD. Only the last needs ffmpeg's field flags.
  const bool hd = r.height >= 720, interlacedHd = r.height == 1080;
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=" + r.rate + ":d=" + r.seconds + " -f lavfi -i 'aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1000*t):s=48000:d=" +
      r.seconds + "' -c:v dvvideo -pix_fmt " + r.pixFmt + (interlacedHd ? " -flags +ildct -top 1" : "") +
      " -c:a pcm_s24le -timecode 10:00:00:00 '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,pix_fmt,field_order "
                "-of csv=p=0 '" + out + "'"),
            "dvvideo," + std::to_string(r.width) + "," + std::to_string(r.height) + "," + r.pixFmt + "," + r.fieldOrder);
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + out + "'"), "10:00:00:00");
  const std::vector<std::string> want = packetTimes(src);
  ASSERT_EQ(want.size(), size_t(r.frames));
  // Both lists go through md5sOf, so this compares the packets' digests and not their times.
  EXPECT_EQ(md5sOf(packetTimes(out)), md5sOf(want));
  const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a -f s24le -");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le -");
  // A lower bound, not an exact size. The 20-frame row is the one at 50, with 960 samples a
  // picture; the others have at least 1601, as 25 gives 1920 and 29.97 alternates between 1601 and
  // 1602.
  ASSERT_GE(pcm.size(), size_t(r.frames) * (hd && r.frames == 20 ? 960 : 1601) * 2 * 3);
  ASSERT_GE(srcPcm.size(), pcm.size());
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "sound differs";
  // Pictures of one size: the first at 0xA000, each unit its picture and
  // sound further on.
  const std::vector<std::string> pos =
      lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(pos.size(), size_t(r.frames));
  EXPECT_EQ(atol(pos[0].c_str()), 0xA000);
  for (size_t i = 1; i < pos.size(); ++i) {
    // Taking off the picture and the two 20-byte parts leaves the sound of one unit, at 6 bytes
    // per stereo sample: 11520 bytes at 25, 9612 or 9606 at 29.97, 5760 at 50.
    const long step = atol(pos[i].c_str()) - atol(pos[i - 1].c_str()) - 20 - r.frameBytes - 20;
    EXPECT_TRUE(step == 1920 * 6 || step == 1602 * 6 || step == 1601 * 6 || step == 960 * 6) << i << ": " << step;
  }
  // A seek to picture 7 lands on the source's picture 7.
  EXPECT_EQ(mxf8test::seekedPictureMd5(out, 7.0 * atof(r.seconds) / r.frames), mxf8test::decodedPictureMd5(src, 7));
  // An empty scan text marks a progressive row, so its first character decides what is expected
  // here and below.
  mxf8test::expectDescribedAsWritten(out, {"DV", *r.scan ? "Interlaced" : "Progressive", 2, "10:00:00:00"});
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format                                   : DV"), std::string::npos) << info;
  EXPECT_NE(info.find("Chroma subsampling                       : " + std::string(r.chroma)), std::string::npos)
      << info;
  if (*r.scan) {
    EXPECT_NE(info.find("Scan order                               : " + std::string(r.scan)), std::string::npos) << info;
  } else {
    EXPECT_NE(info.find("Scan type                                : Progressive"), std::string::npos) << info;
  }
  if (hd) {
    EXPECT_NE(info.find("Commercial name                          : DVCPRO HD"), std::string::npos) << info;
    // The stored sizes are narrower than 16:9 (960x720 is 4:3), so the file itself has to state
    // the display shape.
    EXPECT_NE(info.find("Display aspect ratio                     : 16:9"), std::string::npos) << info;
  }
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  // Our reader: the same stored frames.
  EXPECT_EQ(ourPacketMd5s(out), md5sOf(want));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mxf8Dv, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<DvRow>& i) { return std::string(i.param.name); });

} // namespace
