// H.264 long GOP with B pictures through mfcopy -i into OP1a: the stored
// frames in their order with the source's presentation times, seeks into
// the middle of a GOP, the sound, mediainfo's description, GStreamer and
// our reader, against the source ffmpeg made.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "mxfop1a.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::lines;
using mxf8test::ourPacketMd5s;
using mxf8test::packetMd5s;
using mxf8test::tool;

struct H264Row {
  const char* name;
  const char* container; // the source's: a transport stream keeps the
                         // byte stream, a movie its configuration box
  int width, height, rate;
  const char* pixFmt;
  const char* x264;      // extra encoder options
  int frames;
  int soundPairs;        // 24-bit stereo tracks (movies only)
  const char* profile;   // mediainfo's "Format profile" starts so
  std::vector<int> seeks;
};

const H264Row kRows[] = {
    // b-pyramid (a referenced B picture): pictures shown three on.
    {"ts_720p50_pyramid", "mpegts", 1280, 720, 50, "yuv420p", "-bf 2 -g 25", 100, 0, "High@", {13, 26, 37, 61, 99}},
    // Three B pictures without a pyramid, an IDR picture every 12.
    {"ts_1080p25_bf3", "mpegts", 1920, 1080, 25, "yuv420p", "-bf 3 -b_strategy 0 -x264opts b-pyramid=none -g 12",
     36, 0, "High@", {5, 14, 23, 35}},
    // A movie: its parameter sets come in its configuration box, which goes
    // before each IDR frame here; two pairs of sound.
    {"mov_1080p25_4_2_2", "mov", 1920, 1080, 25, "yuv422p", "-bf 2 -g 12", 30, 2, "High 4:2:2@", {7, 16, 29}},
};

void PrintTo(const H264Row& r, std::ostream* os) { *os << r.name; }

std::string decodedMd5s(const std::string& path)
{
  std::string out;
  for (const std::string& l : lines(run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out += l.substr(l.rfind(',') + 2) + "\n";
  return out;
}

class Mxf8H264 : public ::testing::TestWithParam<H264Row> {};

TEST_P(Mxf8H264, StoredFramesTimesSeeksAndSoundAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const H264Row& r = GetParam();
  pt::TempDir dir;
  const bool ts = std::string(r.container) == "mpegts";
  const std::string src = dir.path() + (ts ? "/src.ts" : "/src.mov"), out = dir.path() + "/out.mxf";
  const std::string seconds = std::to_string(double(r.frames) / r.rate);
  std::string sound, maps = " -map 0:v";
  for (int t = 0; t < r.soundPairs; ++t) {
    sound += " -f lavfi -i sine=f=" + std::to_string(440 + 300 * t) + ":r=48000:d=" + seconds;
    maps += " -map " + std::to_string(t + 1) + ":a";
  }
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=" + std::to_string(r.rate) + ":d=" + seconds + sound + maps + " -c:v libx264 -pix_fmt " + r.pixFmt +
      " -b:v 6M " + r.x264 + (r.soundPairs ? " -c:a pcm_s24le -ac 2" : "") + " -timecode 10:00:00:00 -f " +
      r.container + " '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 '" +
                out + "'"),
            "h264," + std::to_string(r.width) + "," + std::to_string(r.height) + "," + r.pixFmt);
  // The pictures decoded, in presentation order, are the source's.
  const std::string want = decodedMd5s(src);
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), r.frames);
  EXPECT_EQ(decodedMd5s(out), want);
  if (ts) {
    // A byte-stream source: each stored frame as it was, shown at the
    // source's time (the index's temporal offsets).
    const std::vector<std::string> times = mxf8test::presentedPackets(src);
    EXPECT_EQ(mxf8test::presentedPackets(out), times);
    std::vector<std::string> md5s;
    for (const std::string& t : times) md5s.push_back(t.substr(t.find(' ') + 1));
    EXPECT_EQ(ourPacketMd5s(out), md5s);
  } else {
    EXPECT_EQ(ourPacketMd5s(out), packetMd5s(out));
    EXPECT_EQ(ourPacketMd5s(out).size(), size_t(r.frames));
  }
  for (int t = 0; t < r.soundPairs; ++t) {
    const std::string track = " -map 0:a:" + std::to_string(t) + " -f s24le -";
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "'" + track);
    const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "'" + track);
    ASSERT_EQ(pcm.size(), size_t(r.frames) * (48000 / r.rate) * 2 * 3);
    EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "pair " << t << " differs";
  }
  for (int n : r.seeks)
    EXPECT_EQ(mxf8test::seekedPictureMd5(out, double(n) / r.rate), mxf8test::decodedPictureMd5(src, n)) << "frame " << n;

  mxf8test::expectDescribedAsWritten(out, {"AVC", "Progressive", 2 * r.soundPairs, ts ? "00:00:00:00" : "10:00:00:00"});
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format                                   : AVC"), std::string::npos) << info;
  EXPECT_NE(info.find("Format profile                           : " + std::string(r.profile)), std::string::npos)
      << info;
  EXPECT_NE(info.find("Format profile                           : OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  // (A transport stream carries no start timecode.)
  if (!ts) {
    EXPECT_NE(info.find("Time code of first frame                 : 10:00:00:00"), std::string::npos) << info;
  }
  if (ts) mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mxf8H264, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<H264Row>& i) { return std::string(i.param.name); });

// Frames the writer cannot place are refused, and the state stays: a
// unit without a slice, a slice whose parameter sets were never given.
TEST(Mxf8H264Order, FramesWithoutSliceOrSetsAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  pt::TempDir dir;
  const std::string es = dir.path() + "/src.h264";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=320x240:r=25 -frames:v 3 -c:v libx264 -bf 0 -f h264 '" + es + "'");
  const std::string stream = lumrixtest::slurp(es);
  // The slices' starts (x264 writes one a picture); the first frame holds
  // the sets and SEI before its slice.
  std::vector<size_t> slices;
  for (size_t i = 0; i + 4 < stream.size(); ++i)
    if (!stream[i] && !stream[i + 1] && stream[i + 2] == 1 && ((stream[i + 3] & 0x1F) == 1 || (stream[i + 3] & 0x1F) == 5))
      slices.push_back(i);
  ASSERT_EQ(slices.size(), 3u);
  const auto bytes = [&](size_t from) { return reinterpret_cast<const uint8_t*>(stream.data() + from); };
  mxfw::H264Order order;
  mxfw::H264Order::Picture p;
  std::string why;
  EXPECT_FALSE(order.parse(reinterpret_cast<const uint8_t*>("\0\0\1\x09\xf0"), 5, &p, &why));
  EXPECT_EQ(why, "holds no picture");
  EXPECT_FALSE(order.parse(bytes(slices[1]), uint32_t(slices[2] - slices[1]), &p, &why));
  EXPECT_EQ(why, "names parameter sets the stream has not given");
  ASSERT_TRUE(order.parse(bytes(0), uint32_t(slices[1]), &p, &why)) << why;
  EXPECT_TRUE(p.idr && p.sequenceSet && p.sliceType == 2);
  EXPECT_EQ(p.order, 0);
  ASSERT_TRUE(order.parse(bytes(slices[1]), uint32_t(slices[2] - slices[1]), &p, &why)) << why;
  EXPECT_FALSE(p.idr || p.sequenceSet);
  EXPECT_EQ(p.sliceType, 0);
  EXPECT_GT(p.order, 0);
}

} // namespace
