// XDCAM HD422, EX and HDF copies through mfcopy -i into types 192, 214 and
// 204: the
// stored pictures and their timing, every channel's samples, the file's
// partitions and index, seeks, and what mediainfo, GStreamer and our
// reader make of the file, against the ffmpeg-made source.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "mxf8util.h"
#include "xdcamfile.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::md5sOf;
using mxf8test::ourPacketMd5s;
using mxf8test::packetTimes;
using mxf8test::tool;
using xdcamtest::be;
using xdcamtest::Partition;
using xdcamtest::partitions;
using xdcamtest::segmentStarts;

struct Row {
  const char* name;
  uint32_t type;
  int width, height;
  const char* rate;     // ffmpeg's frame rate
  double fps;
  bool interlaced;
  const char* pixFmt;
  const char* bitRate;
  int frames;
  int soundTracks;      // mono tracks of the source
  int channels;         // channels of the file
  long headerEnd;       // the first body partition
  const char* commercial;
  std::vector<long> bodyIndexStarts;   // index segments of the body partitions
  std::vector<long> footerIndexStarts;
  int seekFrame;        // a picture in the middle of a GOP, or -1
};

const Row kRows[] = {
    {"hd422_1080i50", 192, 1920, 1080, "25", 25, true, "yuv422p", "8M", 500, 4, 8, 0x4000, "XDCAM HD422", {0, 240},
     {0, 240, 480}, 13 * 25 + 5},
    {"hd422_1080i5994", 192, 1920, 1080, "30000/1001", 29.97, true, "yuv422p", "50M", 40, 2, 8, 0x4000, "", {}, {0}, -1},
    {"hd422_1080p25", 192, 1920, 1080, "25", 25, false, "yuv422p", "50M", 30, 2, 8, 0x4000, "", {}, {0}, -1},
    {"hd422_720p50", 192, 1280, 720, "50", 50, false, "yuv422p", "50M", 40, 2, 8, 0x4000, "", {}, {0}, -1},
    {"ex_1080i50", 192, 1920, 1080, "25", 25, true, "yuv420p", "35M", 30, 2, 8, 0x4000, "", {}, {0}, -1},
    // HDF (type 204): the essence from byte 2,118,656, an index segment
    // every 240 frames.
    {"hdf_1080i50", 204, 1920, 1080, "25", 25, true, "yuv422p", "8M", 480, 2, 8, 0x205200, "XDCAM HD422", {0},
     {0, 240}, -1},
    {"hdf_720p50", 204, 1280, 720, "50", 50, false, "yuv422p", "50M", 100, 2, 8, 0x205200, "", {}, {0}, -1},
    // Pictures alone: every channel's slot holds silence.
    {"hd422_1080i50_no_sound", 192, 1920, 1080, "25", 25, true, "yuv422p", "50M", 30, 0, 8, 0x4000, "", {}, {0}, -1},
    {"hd422_1080i50_16ch", 214, 1920, 1080, "25", 25, true, "yuv422p", "50M", 30, 16, 16, 0x8000, "", {}, {0}, -1},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string makeSource(const Row& r, const std::string& src)
{
  const double exact = std::string(r.rate) == "30000/1001" ? 30000.0 / 1001 : r.fps;
  char seconds[32], soundSeconds[32];
  snprintf(seconds, sizeof seconds, "%.6f", r.frames / exact);
  snprintf(soundSeconds, sizeof soundSeconds, "%.6f", r.frames / exact + 1);
  std::string sound, maps = " -map 0:v";
  for (int t = 0; t < r.soundTracks; ++t) {
    sound += " -f lavfi -i sine=f=" + std::to_string(300 + 110 * t) + ":r=48000:d=" + soundSeconds;
    maps += " -map " + std::to_string(t + 1) + ":a";
  }
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
             ":r=" + r.rate + ":d=" + seconds + sound + maps + " -c:v mpeg2video -pix_fmt " + r.pixFmt + " -b:v " + r.bitRate + " -minrate " + r.bitRate + " -maxrate " +
             r.bitRate + " -bufsize 4M -g 12 -bf 2" + (r.interlaced ? " -flags +ildct+ilme -top 1" : "") +
             (r.soundTracks ? " -c:a pcm_s24le" : "") + " -timecode 10:00:00:00 -f mxf '" + src + "' 2>&1");
}

class Mxf10Copy : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf10Copy, PicturesSoundPartitionsAndIndexAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/out.mxf";
  ASSERT_EQ(makeSource(r, src), "");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' " + std::to_string(r.type) +
                               " 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  // The stored pictures in the source's order and timing.
  const std::vector<std::string> want = packetTimes(src);
  ASSERT_EQ(want.size(), size_t(r.frames));
  EXPECT_EQ(packetTimes(out), want);
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + out + "' | wc -l"),
            std::to_string(r.channels));
  // Each channel: the source track's samples, silence where it has none.
  const std::string firstPcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:0 -f s24le -");
  ASSERT_FALSE(firstPcm.empty());
  for (int c = 0; c < r.channels; ++c) {
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:" + std::to_string(c) + " -f s24le -");
    ASSERT_EQ(pcm.size(), firstPcm.size()) << "channel " << c;
    if (c < r.soundTracks) {
      const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:" + std::to_string(c) + " -f s24le -");
      ASSERT_GE(srcPcm.size(), pcm.size()) << "channel " << c;
      EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "channel " << c << " differs";
    } else {
      EXPECT_EQ(pcm, std::string(pcm.size(), '\0')) << "channel " << c << " is not silent";
    }
  }
  EXPECT_NEAR(double(firstPcm.size()) / 3 / 48000, r.frames / r.fps, 0.01);

  // Partitions: the header, the first body partition at the header's end
  // (no index), one a further interval carrying the one before's index,
  // the footer with every frame's index; the pack lists them all.
  const std::string b = lumrixtest::slurp(out);
  const std::vector<Partition> parts = partitions(b);
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts.front().offset, 0u);
  EXPECT_EQ(parts.front().kind, 2);
  EXPECT_EQ(parts[1].offset, uint64_t(r.headerEnd));
  EXPECT_EQ(parts[1].kind, 3);
  EXPECT_EQ(parts[1].indexSID, 0u);
  EXPECT_EQ(parts.back().kind, 4);
  EXPECT_EQ(parts.size(), 3 + r.bodyIndexStarts.size());
  std::vector<long> bodyStarts;
  for (size_t i = 2; i + 1 < parts.size(); ++i) {
    EXPECT_EQ(parts[i].kind, 3);
    const std::vector<long> s = segmentStarts(b, parts[i].offset, parts[i + 1].offset);
    bodyStarts.insert(bodyStarts.end(), s.begin(), s.end());
  }
  EXPECT_EQ(bodyStarts, r.bodyIndexStarts);
  EXPECT_EQ(segmentStarts(b, parts.back().offset, b.size()), r.footerIndexStarts);
  // The essence starts 512 bytes after the first body partition, with a
  // system item.
  EXPECT_EQ(be(b, r.headerEnd + 512, 16), be(std::string("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x03\x01\x04\x01\x01\x00", 16), 0, 16));

  if (r.seekFrame >= 0) {
    EXPECT_EQ(mxf8test::seekedPictureMd5(out, double(r.seekFrame) / r.fps), mxf8test::decodedPictureMd5(src, r.seekFrame));
  }
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format profile                           : OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  // The commercial name mediainfo gives ffmpeg's file of the same stream
  // (it names 1080i HD422 of eight channels and leaves other shapes
  // unnamed); the long clip's source is of a lower bit rate.
  const auto commercial = [](const std::string& text) {
    const std::string tag = "Commercial name                          : ";
    const size_t at = text.find(tag);
    return at == std::string::npos ? std::string() : text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
  };
  EXPECT_EQ(commercial(info), *r.commercial ? std::string(r.commercial) : commercial(run("mediainfo '" + src + "'")));
  EXPECT_NE(info.find("Time code of first frame                 : 10:00:00"), std::string::npos) << info;
  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  EXPECT_EQ(ourPacketMd5s(out), md5sOf(want));
}

INSTANTIATE_TEST_SUITE_P(Profiles, Mxf10Copy, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
