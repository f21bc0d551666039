// AVC-Intra 100 and 200 pictures through mfcopy -i into OP1a: the frames
// as an H.264 byte stream equal to the source's, seeks, the description
// mediainfo reads and our reader's frames.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "mxf8util.h"
#include "mxfop1a.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::md5sOf;
using mxf8test::ourPacketMd5s;
using mxf8test::packetTimes;
using mxf8test::tool;

struct AvciRow {
  const char* name;
  int avcClass;
  int width, height, rate;
  const char* level; // mediainfo's profile line ends with it
  bool interlaced;    // two fields, the upper first (x264's MBAFF)
};

const AvciRow kRows[] = {
    {"class100_1080p25", 100, 1920, 1080, 25, "High 4:2:2 Intra@L4.1", false},
    {"class200_1080p25", 200, 1920, 1080, 25, "High 4:2:2 Intra@L5", false},
    {"class100_720p50", 100, 1280, 720, 50, "High 4:2:2 Intra@L4.1", false},
    // The movie's record says nothing of fields: its code ("ai15") does.
    {"class100_1080i25", 100, 1920, 1080, 25, "High 4:2:2 Intra@L4.1", true},
    // (x264 gives this stream a level of its own choosing.)
    {"class200_1080i25", 200, 1920, 1080, 25, "High 4:2:2 Intra@L", true},
};

void PrintTo(const AvciRow& r, std::ostream* os) { *os << r.name; }

class Mxf8AvcIntra : public ::testing::TestWithParam<AvciRow> {};

TEST_P(Mxf8AvcIntra, FramesSoundAndDescriptionAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const AvciRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  const int frames = 10;
  const std::string seconds = std::to_string(double(frames) / r.rate);
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=" + std::to_string(r.rate) + ":d=" + seconds + " -f lavfi -i sine=f=1000:r=48000:d=" + seconds +
      " -f lavfi -i sine=f=500:r=48000:d=" + seconds + " -map 0 -map 1 -map 2 -c:v libx264 -avcintra-class " +
      std::to_string(r.avcClass) + " -pix_fmt yuv422p10" + (r.interlaced ? " -flags +ildct+ilme -top 1" : "") + " -c:a pcm_s24le -timecode 10:00:00:00 '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,profile,width,height,pix_fmt "
                "-of csv=p=0 '" + out + "'"),
            "h264,High 4:2:2 Intra," + std::to_string(r.width) + "," + std::to_string(r.height) + ",yuv422p10le");
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + out + "'"), "10:00:00:00");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=field_order -of csv=p=0 '" + out + "'"),
            r.interlaced ? "tt" : "progressive");
  const std::vector<std::string> want = packetTimes(src);
  ASSERT_EQ(want.size(), size_t(frames));
  EXPECT_EQ(packetTimes(out), want);
  for (int t = 0; t < 2; ++t) {
    const std::string map = " -map 0:a:" + std::to_string(t) + " -f s24le -";
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "'" + map);
    const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "'" + map);
    ASSERT_EQ(pcm.size(), size_t(frames) * (48000 / r.rate) * 3);
    ASSERT_GE(srcPcm.size(), pcm.size());
    EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "track " << t;
  }
  // Each frame stands alone: a seek decodes the source's picture.
  for (int n : {3, 7}) {
    EXPECT_EQ(mxf8test::seekedPictureMd5(out, double(n) / r.rate), mxf8test::decodedPictureMd5(src, n))
        << "frame " << n;
  }
  mxf8test::expectDescribedAsWritten(out, {"AVC", r.interlaced ? "MBAFF" : "Progressive", 2, "10:00:00:00"});
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format                                   : AVC"), std::string::npos) << info;
  EXPECT_NE(info.find("Format profile                           : " + std::string(r.level)), std::string::npos)
      << info;
  EXPECT_NE(info.find("Bit depth                                : 10 bits"), std::string::npos) << info;
  if (r.interlaced) {
    EXPECT_NE(info.find("Scan order                               : Top Field First"), std::string::npos) << info;
  }
  EXPECT_NE(info.find("Format profile                           : OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  // Our reader: the same stored frames, of the source's size.
  EXPECT_EQ(ourPacketMd5s(out), md5sOf(want));
  const std::string ours = run("'" + tool("mfreadall") + "' '" + out + "' 2>/dev/null");
  EXPECT_NE(ours.find("size: " + std::to_string(r.width) + "x" + std::to_string(r.height) + "\n"), std::string::npos)
      << ours;
}

INSTANTIATE_TEST_SUITE_P(Classes, Mxf8AvcIntra, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<AvciRow>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Frames are written as an H.264 byte stream: length-prefixed units get
// start codes, a 512-byte parameter header in front goes before a frame
// that has no parameter sets of its own, anything else is refused.
TEST(Mxf8AvcIntraWrite, FramesBecomeAByteStreamOrAreRefused)
{
  const std::vector<uint8_t> sps = {0x67, 0x7a, 0x10, 0x29}, pps = {0x68, 0xce, 0x3c}, idr = {0x65, 0x88, 0x84, 0x00};
  auto units = [](std::initializer_list<std::vector<uint8_t>> list, bool lengths) {
    std::vector<uint8_t> out;
    for (const auto& u : list) {
      const uint32_t n = uint32_t(u.size());
      const uint8_t head[4] = {uint8_t(lengths ? n >> 24 : 0), uint8_t(lengths ? n >> 16 : 0),
                               uint8_t(lengths ? n >> 8 : 0), uint8_t(lengths ? n : 1)};
      out.insert(out.end(), head, head + 4);
      out.insert(out.end(), u.begin(), u.end());
    }
    return out;
  };
  std::vector<uint8_t> got;
  // Start codes: as they are.
  const std::vector<uint8_t> plain = units({sps, pps, idr}, false);
  ASSERT_TRUE(mxfw::avcIntraByteStream(plain.data(), uint32_t(plain.size()), &got));
  EXPECT_EQ(got, plain);
  // Lengths: start codes in their place.
  const std::vector<uint8_t> sized = units({sps, pps, idr}, true);
  ASSERT_TRUE(mxfw::avcIntraByteStream(sized.data(), uint32_t(sized.size()), &got));
  EXPECT_EQ(got, plain);
  // A header of parameter-set units before a frame of a slice alone: the
  // sets go before it; before a frame with its own sets it is dropped.
  std::vector<uint8_t> header = units({sps, pps}, false);
  header.resize(512, 0);
  const std::vector<uint8_t> slice = units({idr}, false);
  std::vector<uint8_t> led = header;
  led.insert(led.end(), slice.begin(), slice.end());
  ASSERT_TRUE(mxfw::avcIntraByteStream(led.data(), uint32_t(led.size()), &got));
  EXPECT_EQ(got, plain);
  led = header;
  led.insert(led.end(), plain.begin(), plain.end());
  ASSERT_TRUE(mxfw::avcIntraByteStream(led.data(), uint32_t(led.size()), &got));
  EXPECT_EQ(got, plain);
  // A plain frame opening with its sets whose slice data at byte 512
  // reads as a small length (or a start code) is no header: kept whole.
  for (const std::vector<uint8_t>& at512 : {std::vector<uint8_t>{0x00, 0x01, 0x02, 0x00}, {0x00, 0x00, 0x01, 0x65}}) {
    std::vector<uint8_t> big = idr;
    big.resize(1000, 0x5d);
    std::vector<uint8_t> whole = units({sps, pps, big}, false);
    std::copy(at512.begin(), at512.end(), whole.begin() + 512);
    ASSERT_TRUE(mxfw::avcIntraByteStream(whole.data(), uint32_t(whole.size()), &got));
    EXPECT_EQ(got, whole);
  }
  // Lengths that run past the end, or no units at all.
  std::vector<uint8_t> cut = sized;
  cut.pop_back();
  EXPECT_FALSE(mxfw::avcIntraByteStream(cut.data(), uint32_t(cut.size()), &got));
  const std::vector<uint8_t> noise(600, 0x55);
  EXPECT_FALSE(mxfw::avcIntraByteStream(noise.data(), uint32_t(noise.size()), &got));
}

} // namespace
