// AS-11 copies by mfcopy -i: X1 (D-10 with eight AES3 channels) of
// ffmpeg's IMX 50 files, X2 (AVC-Intra 100 1080i50, sixteen mono tracks) of
// libx264's: stored pictures, each channel's samples, the constant edit
// unit, mediainfo, GStreamer and our reader; the shapes and frames it
// refuses, the file so far whole.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "hostwrite.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::md5sOf;
using mxf8test::ourPacketMd5s;
using mxf8test::packetTimes;
using mxf8test::tool;

struct Row {
  const char* name;
  const char* rate;
  int height;         // of the D-10 frame, its blanking lines included
  int frames;
  double seconds;
  long editUnit;
};

const Row kRows[] = {
    {"x1_625", "25", 608, 50, 2.0, 312832},
    {"x1_525", "30000/1001", 512, 30, 30 * 1001 / 30000.0, 261120},
    {"x2_1080i50", "25", 1080, 10, 0.4, 661332},
};

// An AVC-Intra 100 1080i50 file by libx264 with sixteen tones.
std::string makeAvcIntra(const std::string& path, double seconds)
{
  std::string inputs, maps = " -map 0:v";
  for (int c = 0; c < 16; ++c) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 50 * c) + ":r=48000:d=" + std::to_string(seconds + 1);
    maps += " -map " + std::to_string(c + 1) + ":a";
  }
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=" + std::to_string(seconds) + inputs + maps +
             " -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -flags +ildct -x264-params interlaced=1:tff=1"
             " -c:a pcm_s24le -shortest -f mxf '" + path + "' 2>&1");
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// An IMX 50 file by ffmpeg with eight tones.
std::string makeD10(const std::string& path, const char* rate, int height, double seconds)
{
  // ffmpeg's D-10 muxer takes no 29.97 frames of 50 Mb/s (their bytes are
  // not whole): those go into its OP1a file.
  const std::string bitRate = "50M", format = height == 608 ? "mxf_d10" : "mxf";
  std::string pan = "pan=8c";
  for (int c = 0; c < 8; ++c) pan += "|c" + std::to_string(c) + "=" + std::to_string(0.1 * (c + 1)) + "*c0";
  char d[32];
  snprintf(d, sizeof d, "%.6f", seconds);
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x" + std::to_string(height - 32) + ":r=" + rate + ":d=" + d +
             " -f lavfi -i sine=f=400:r=48000:d=" + std::to_string(seconds + 1) +
             " -filter_complex '[0:v]pad=720:" + std::to_string(height) + ":0:32,setfield=tff[v];[1:a]" + pan +
             "[a]' -map '[v]' -map '[a]' -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v " + bitRate + " -minrate " + bitRate +
             " -maxrate " + bitRate + " -bufsize 2000000 -rc_init_occupancy 2000000 -flags +ildct+ilme+low_delay -dc 10 -ps 1 -qmin 1 -qmax 12 "
             "-top 1 -c:a pcm_s24le -shortest -f " + format + " '" + path + "' 2>&1");
}

class Mxf14X1 : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf14X1, PicturesEightChannelsAndEditUnitsAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/x1.mxf";
  const bool x2 = r.height == 1080;
  const int channels = x2 ? 16 : 8;
  ASSERT_EQ(x2 ? makeAvcIntra(src, r.seconds) : makeD10(src, r.rate, r.height, r.seconds), "");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 207 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::vector<std::string> want = packetTimes(src);
  ASSERT_EQ(want.size(), size_t(r.frames));
  EXPECT_EQ(packetTimes(out), want);
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + out + "' | sort -u"),
            x2 ? "1" : "8");
  // X1: the eight AES3 slots decode to the source's eight tones; X2: each
  // track to its source track.
  for (int c = 0; c < channels; ++c) {
    const std::string pick = x2 ? " -map 0:a:" + std::to_string(c) + " -f s24le -"
                                : " -map 0:a -af 'pan=mono|c0=c" + std::to_string(c) + "' -f s24le -";
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "'" + pick);
    const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "'" + pick);
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(pcm.size(), srcPcm.size()) << "channel " << c;
    EXPECT_TRUE(pcm == srcPcm) << "channel " << c << " differs";
  }
  // Every edit unit of one size: the pictures lie that far apart.
  const std::vector<std::string> pos =
      mxf8test::lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(pos.size(), size_t(r.frames));
  for (size_t k = 1; k < pos.size(); ++k) EXPECT_EQ(atol(pos[k].c_str()) - atol(pos[k - 1].c_str()), r.editUnit) << k;

  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_EQ(info.find("IsTruncated"), std::string::npos) << "mediainfo takes the file for a cut one";
  if (!x2) {
    EXPECT_NE(info.find("Commercial name                          : IMX 50"), std::string::npos) << info;
  }
  EXPECT_NE(info.find("Format profile                           : OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  EXPECT_NE(info.find(x2 ? "Format                                   : AVC" : "Channel(s)                               : 8 channels"),
            std::string::npos)
      << info;
  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  EXPECT_EQ(ourPacketMd5s(out), md5sOf(want));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Mxf14X1, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// libx264's first AVC-Intra frame in a movie carries an SEI (its version)
// that puts it over the X2 slot: the SEI is left out, the pictures decode
// as the source's and every edit unit keeps its size.
TEST(Mxf14X2FromMovie, TheEncodersSeiIsLeftOutSoTheFirstFrameFits)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/x2.mxf";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 -f lavfi -i sine=r=48000:d=1 "
                "-map 0:v -map 1:a -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -flags +ildct "
                "-x264-params interlaced=1:tff=1 -c:a pcm_s24le -shortest '" + src + "' 2>&1"),
            "");
  const std::vector<std::string> sizes =
      mxf8test::lines(run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + src + "'"));
  ASSERT_EQ(sizes.size(), 5u);
  ASSERT_GT(atol(sizes[0].c_str()), 568832) << "the source's first frame fits: nothing to show";
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 207 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(mxf8test::decodedPictureMd5s(out), mxf8test::decodedPictureMd5s(src));
  const std::vector<std::string> pos =
      mxf8test::lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(pos.size(), 5u);
  for (size_t k = 1; k < pos.size(); ++k) EXPECT_EQ(atol(pos[k].c_str()) - atol(pos[k - 1].c_str()), 661332) << k;
}

struct Writer {
  MFHANDLE h = nullptr;
  uint32_t info = 0;
  Writer(const std::string& path, int width, int height, uint32_t rate, uint32_t scale)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 207);
    if (!h) return;
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = width;
    vid.bmi.height = height;
    vid.bmi.bitCount = 24;
    vid.fccHandler = vid.bmi.compression = 0x3031446Du; // 01Dm
    vid.rate = rate;
    vid.scale = scale;
    vid.pictureFlags = XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
    XJQINFO xi;
    xjqInfoInit(&xi);
    info = mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &xi);
  }
  ~Writer()
  {
    if (h) mfClose(&h);
  }
  uint32_t picture(const std::string& bytes) { return mxf8test::writePicture(&h, bytes); }
};

bool exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// X1 at 50 frames a second and X2 at 29.97 are refused before a file is
// made; a picture larger than its slot is refused and the file so far
// stays whole.
TEST(Mxf14Refusals, OtherRatesShapesAndOversizedPicturesAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf14-refuse");
  pt::TempDir dir;
  {
    Writer fifty(dir.path() + "/fifty.mxf", 720, 608, 50, 1);
    ASSERT_TRUE(fifty.h);
    EXPECT_NE(fifty.info, 0u);
    // AS-11 X2 is 25 frames a second only.
    Writer x2(dir.path() + "/x2.mxf", 1920, 1080, 30000, 1001);
    ASSERT_TRUE(x2.h);
    EXPECT_NE(x2.info, 0u);
  }
  EXPECT_FALSE(exists(dir.path() + "/fifty.mxf"));
  EXPECT_FALSE(exists(dir.path() + "/x2.mxf"));

  const std::string src = dir.path() + "/src.mxf";
  ASSERT_EQ(makeD10(src, "25", 608, 0.12), "");
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_EQ(pics.size(), 3u * 250000);
  const std::string out = dir.path() + "/over.mxf";
  {
    Writer w(out, 720, 608, 25, 1);
    ASSERT_EQ(w.info, 0u);
    EXPECT_EQ(w.picture(pics.substr(0, 250000)), 0u);
    std::string big = pics.substr(250000, 250000);
    big.append(400, '\0'); // past the 250,368-byte slot with its key and fill
    EXPECT_NE(w.picture(big), 0u);
    EXPECT_EQ(w.picture(pics.substr(500000, 250000)), 0u);
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                "-of default=nw=1:nk=1 '" + out + "'"),
            "2");
}

} // namespace
