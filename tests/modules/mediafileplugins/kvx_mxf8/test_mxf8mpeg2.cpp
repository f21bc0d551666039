// MPEG-2 long-GOP pictures through mfcopy -i into OP1a: the stored frames,
// their order and timing, seeks into the middle of a GOP, the description
// mediainfo reads and the index segments, against ffmpeg's own files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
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

struct Mpeg2Row {
  const char* name;
  const char* container;  // the source's
  int width, height, rate;
  const char* pixFmt;
  bool interlaced;
  int frames;
  int soundTracks;        // mono 24-bit tracks of the source
  const char* bitRate;
  const char* profile;    // mediainfo's "Format profile"
  const char* commercial; // mediainfo's "Commercial name", or ""
  std::vector<int> seeks; // display frames to seek to (none a key frame)
  std::vector<long> segmentStarts; // the footer index segments
};

const Mpeg2Row kRows[] = {
    {"xdcam_hd422_1080i25", "mxf", 1920, 1080, 25, "yuv422p", true, 50, 2, "50M", "4:2:2@High", "XDCAM HD422",
     {13, 14, 25, 37, 47}, {0}},
    {"ts_720p50", "mpegts", 1280, 720, 50, "yuv420p", false, 100, 0, "20M", "Main@High", "", {26, 30, 54, 97}, {0}},
    {"hd422_720p50", "mxf", 1280, 720, 50, "yuv422p", false, 100, 2, "50M", "4:2:2@High", "XDCAM HD422",
     {26, 30, 54, 97}, {0}},
    // XDCAM EX: 35 Mb/s 4:2:0 main profile at high level (mediainfo names
    // the essence, which XDCAM HD shares, "XDCAM HD 35").
    {"xdcam_ex_1080i25", "mxf", 1920, 1080, 25, "yuv420p", true, 50, 2, "35M", "Main@High", "XDCAM HD 35",
     {13, 14, 25, 37, 47}, {0}},
    // 650 frames: segments of 240 entries at 25 frames a second. Our reader
    // took a later frame for a part of the first, large picture element
    // (as if the file were clip-wrapped) and read only frame 0.
    {"sd_422_650", "mxf", 720, 576, 25, "yuv422p", true, 650, 0, "8M", "4:2:2@Main", "", {250, 481, 649},
     {0, 240, 480}},
    // 650 XDCAM HD422 ('xd5c') frames: the same segments at 1080i.
    {"xdcam_hd422_650", "mxf", 1920, 1080, 25, "yuv422p", true, 650, 0, "50M", "4:2:2@High", "XDCAM HD422",
     {250, 481, 649}, {0, 240, 480}},
    // Standard definition 4:2:0 from a transport stream.
    {"sd_420_ts", "mpegts", 720, 576, 25, "yuv420p", true, 75, 0, "8M", "Main@Main", "", {14, 40, 61}, {0}},
};

void PrintTo(const Mpeg2Row& r, std::ostream* os) { *os << r.name; }

// ffprobe's values of the picture stream, comma-separated.
std::string probe(const std::string& path, const std::string& entries)
{
  std::string v = run("ffprobe -v error -select_streams v -show_entries stream=" + entries + " -of csv=p=0 '" + path +
                      "'");
  v = v.substr(0, v.find('\n'));
  while (!v.empty() && v.back() == ',') v.pop_back();
  return v;
}

// Start positions of the index table segments in a file's footer.
std::vector<long> indexSegmentStarts(const std::string& path)
{
  const std::string bytes = lumrixtest::slurp(path);
  static const unsigned char kKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                         0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  const std::string key(reinterpret_cast<const char*>(kKey), 16);
  std::vector<long> starts;
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 16)) {
    size_t p = at + 16;
    const auto byte = [&](size_t i) { return i < bytes.size() ? uint8_t(bytes[i]) : 0u; };
    uint64_t len = byte(p);
    if (len & 0x80) {
      const int n = int(len & 0x7f);
      len = 0;
      for (int k = 1; k <= n; ++k) len = len << 8 | byte(p + k);
      p += n;
    }
    ++p;
    const size_t end = std::min(bytes.size(), size_t(p + len));
    while (p + 4 <= end) {
      const unsigned tag = byte(p) << 8 | byte(p + 1), n = byte(p + 2) << 8 | byte(p + 3);
      p += 4;
      if (tag == 0x3f0c && n == 8) {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = v << 8 | byte(p + k);
        starts.push_back(long(v));
      }
      if (tag == 0x3f0a) break; // the entries follow
      p += n;
    }
  }
  return starts;
}

class Mxf8Mpeg2 : public ::testing::TestWithParam<Mpeg2Row> {};

TEST_P(Mxf8Mpeg2, StoredFramesSeeksAndDescriptionAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Mpeg2Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src." + (std::string(r.container) == "mxf" ? "mxf" : "ts");
  const std::string out = dir.path() + "/out.mxf";
  const std::string seconds = std::to_string(double(r.frames) / r.rate);
  std::string sound, maps = " -map 0:v";
  for (int t = 0; t < r.soundTracks; ++t) {
    sound += " -f lavfi -i sine=f=" + std::to_string(440 + 300 * t) + ":r=48000:d=" + seconds;
    maps += " -map " + std::to_string(t + 1) + ":a";
  }
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=" + std::to_string(r.rate) + ":d=" + seconds + sound + maps + " -c:v mpeg2video -pix_fmt " + r.pixFmt + " -b:v " +
      r.bitRate + " -maxrate " + r.bitRate + " -bufsize 8M -g 12 -bf 2" +
      (r.interlaced ? " -flags +ildct+ilme -top 1" : "") + (r.soundTracks ? " -c:a pcm_s24le" : "") +
      " -timecode 10:00:00:00 -f " + r.container + " '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(probe(out, "codec_name,width,height,pix_fmt"),
            "mpeg2video," + std::to_string(r.width) + "," + std::to_string(r.height) + "," + r.pixFmt);
  EXPECT_EQ(probe(out, "field_order"), r.interlaced ? "tt" : "progressive");
  // The stored pictures, in the source's order with its timing.
  const std::vector<std::string> want = packetTimes(src);
  ASSERT_EQ(want.size(), size_t(r.frames));
  EXPECT_EQ(packetTimes(out), want);
  if (r.soundTracks) {
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a -f s24le -");
    const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le -");
    ASSERT_EQ(pcm.size(), size_t(r.frames) * (48000 / r.rate) * r.soundTracks * 3);
    ASSERT_GE(srcPcm.size(), pcm.size());
    EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "sound differs";
  }
  // A seek to a picture in the middle of a GOP decodes from its key frame
  // and lands on the source's picture of that number.
  for (int n : r.seeks) {
    EXPECT_EQ(mxf8test::seekedPictureMd5(out, double(n) / r.rate), mxf8test::decodedPictureMd5(src, n))
        << "frame " << n;
  }

  // (Our transport stream reader gives no start timecode.)
  mxf8test::expectDescribedAsWritten(out, {"MPEG Video", r.interlaced ? "Interlaced" : "Progressive", r.soundTracks,
                                           std::string(r.container) == "mxf" ? "10:00:00:00" : "00:00:00:00"});
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format                                   : MPEG Video"), std::string::npos) << info;
  EXPECT_NE(info.find("Format profile                           : " + std::string(r.profile)), std::string::npos)
      << info;
  EXPECT_NE(info.find("Format settings, GOP                     : M=3, N=12"), std::string::npos) << info;
  EXPECT_NE(info.find("Format profile                           : OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  if (*r.commercial) {
    EXPECT_NE(info.find("Commercial name                          : " + std::string(r.commercial)), std::string::npos)
        << info;
  }
  EXPECT_EQ(indexSegmentStarts(out), r.segmentStarts);

  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  // Our reader: the same stored frames.
  EXPECT_EQ(ourPacketMd5s(out), md5sOf(want));
}

INSTANTIATE_TEST_SUITE_P(Streams, Mxf8Mpeg2, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Mpeg2Row>& i) { return std::string(i.param.name); });

// A stream that does not start with a sequence, or a frame that is no
// MPEG-2 picture, is refused with an error; the frames before stay.
TEST(Mxf8Mpeg2Write, FramesThatAreNoPicturesAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  pt::TempDir dir;
  const std::string es = dir.path() + "/src.m2v";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25 -frames:v 3 -c:v mpeg2video -g 12 -bf 0 -f mpeg2video '" +
      es + "'");
  const std::string stream = lumrixtest::slurp(es);
  // The pictures of the elementary stream: each starts at a picture start
  // code, the first with the sequence and GOP headers before it.
  std::vector<size_t> starts;
  const std::string pic("\0\0\1\0", 4);
  for (size_t at = stream.find(pic); at != std::string::npos; at = stream.find(pic, at + 4)) starts.push_back(at);
  ASSERT_EQ(starts.size(), 3u);
  starts[0] = 0;
  starts.push_back(stream.size());

  auto openFile = [&](const std::string& path) {
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 172);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 720;
    vid.bmi.height = 576;
    vid.bmi.bitCount = 24;
    vid.fccHandler = vid.bmi.compression = 0x3130374Du;
    vid.rate = 25;
    vid.scale = 1;
    vid.pictureFlags = XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
    XJQINFO info;
    xjqInfoInit(&info);
    EXPECT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &info), 0u);
    return h;
  };
  auto write = [&](MFHANDLE& h, std::string bytes) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = reinterpret_cast<uint8_t*>(&bytes[0]);
    rec.capacity = rec.length = uint32_t(bytes.size());
    return mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
  };
  const auto picture = [&](int k) { return stream.substr(starts[k], starts[k + 1] - starts[k]); };

  const std::string cut = dir.path() + "/cut.mxf";
  MFHANDLE h = openFile(cut);
  ASSERT_TRUE(h);
  EXPECT_NE(write(h, picture(1)), 0u); // a P picture without its sequence
  mfClose(&h);

  const std::string mixed = dir.path() + "/mixed.mxf";
  h = openFile(mixed);
  ASSERT_TRUE(h);
  EXPECT_EQ(write(h, picture(0)), 0u);
  EXPECT_EQ(write(h, picture(1)), 0u);
  EXPECT_NE(write(h, std::string(4096, '\x55')), 0u); // no start codes at all
  EXPECT_NE(write(h, std::string()), 0u);
  EXPECT_EQ(write(h, picture(2)), 0u);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error '" + mixed + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                "-of default=nw=1:nk=1 '" + mixed + "'"),
            "3");
}

} // namespace
