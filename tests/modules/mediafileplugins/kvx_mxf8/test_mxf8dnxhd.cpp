// DNxHD and DNxHR (VC-3) pictures through mfcopy -i into OP1a: each ID's
// frames copied byte for byte with their sound, read back by ffprobe,
// mediainfo, GStreamer's mxfdemux and our reader.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ostream>
#include <sstream>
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
using mxf8test::ourPacketMd5s;
using mxf8test::packetMd5s;
using mxf8test::tool;

// Drives mfcopy and the frame-writing calls with VC-3 pictures and compares what comes out with
// what went in. A row gives ffmpeg the options for a source movie and holds the sizes and names
// expected of the MXF file made from it, so the parameterised test carries no figures of its own
// for an ID. Two more tests stand apart from the rows: one writes hand-made frame headers through
// mfWriteFrame, the other follows three mono tracks at 29.97. Each test builds its files in a
// temporary directory of its own.
struct DnxRow {
  const char* name;
  int width, height;
  const char* rate;
  // The text also selects the ffmpeg option: a value starting with "dnxhr" is passed as
  // -profile:v, anything else as -b:v.
  const char* bitRate;  // ffmpeg's, choosing the ID (a DNxHR profile's name)
  const char* pixFmt;
  bool interlaced;
  int id;               // the compression ID ffmpeg picks
  // Size of one stored picture without its key and length. The unit step and the size of
  // GStreamer's raw dump are both worked out from it.
  long frameBytes;
  const char* profile;  // mediainfo's
  int depth;
};

// Rates must be whole numbers here: the test reads them with atoi and atof, which would take
// "30000/1001" as 30000 and spoil the duration and the sample counts.
const DnxRow kDnxRows[] = {
    {"hq_1080p25", 1920, 1080, "25", "185M", "yuv422p", false, 1238, 917504, "HD@HQ", 8},
    {"hqx10_1080p25", 1920, 1080, "25", "185M", "yuv422p10", false, 1235, 917504, "HD@HQX", 10},
    {"sq_1080p25", 1920, 1080, "25", "120M", "yuv422p", false, 1237, 606208, "HD@SQ", 8},
    {"lb_1080p25", 1920, 1080, "25", "36M", "yuv422p", false, 1253, 188416, "HD@LB", 8},
    {"hq_1080i25", 1920, 1080, "25", "185M", "yuv422p", true, 1243, 917504, "HD@HQ", 8},
    {"hq_720p50", 1280, 720, "50", "180M", "yuv422p", false, 1251, 458752, "HD@HQ", 8},
    // DNxHR: the frame size follows the picture's macroblocks.
    {"hr_hq_1080p25", 1920, 1080, "25", "dnxhr_hq", "yuv422p", false, 1272, 917504, "RI@HQ", 8},
    {"hr_hqx_1080p25", 1920, 1080, "25", "dnxhr_hqx", "yuv422p10", false, 1271, 917504, "RI@HQX", 10},
    {"hr_sq_2160p25", 3840, 2160, "25", "dnxhr_sq", "yuv422p", false, 1273, 2408448, "RI@SQ", 8},
    {"hr_hq_2160p25", 3840, 2160, "25", "dnxhr_hq", "yuv422p", false, 1272, 3641344, "RI@HQ", 8},
    {"hr_lb_720p50", 1280, 720, "50", "dnxhr_lb", "yuv422p", false, 1274, 81920, "RI@LB", 8},
    {"hr_444_1080p25", 1920, 1080, "25", "dnxhr_444", "yuv444p10", false, 1270, 1835008, "RI@444", 10},
    {"hr_444_720p50", 1280, 720, "50", "dnxhr_444", "yuv444p10", false, 1270, 811008, "RI@444", 10},
};

// gtest finds this overload through the row's namespace and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const DnxRow& r, std::ostream* os) { *os << r.name; }

class Mxf8Dnxhd : public ::testing::TestWithParam<DnxRow> {};

TEST_P(Mxf8Dnxhd, FramesSoundAndDescriptionAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const DnxRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  const int frames = 10;
  // The -t option cuts picture and sound to ten frames: 0.4 s at 25, 0.2 s at 50. The two channels
  // carry different tones, so swapped channels would change the bytes compared below.
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=" + r.rate + " -f lavfi -i 'aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1000*t):s=48000:d=2'  -t " +
      std::to_string(double(frames) / atof(r.rate)) + " -c:v dnxhd " +
      (strncmp(r.bitRate, "dnxhr", 5) ? "-b:v " : "-profile:v ") + r.bitRate + " -pix_fmt " + r.pixFmt + (r.interlaced ? " -flags +ildct" : "") +
      " -c:a pcm_s24le -timecode 10:00:00:00 '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  // Standard error is merged into the output, so a single warning from ffprobe fails the
  // comparison with the empty string.
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 '" + out +
                "'"),
            "dnxhd," + std::to_string(r.width) + "," + std::to_string(r.height));
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + out + "'"), "10:00:00:00");
  const std::vector<std::string> want = packetMd5s(src);
  ASSERT_EQ(want.size(), size_t(frames));
  // Equal digests packet by packet show that the pictures were copied and not encoded again.
  EXPECT_EQ(packetMd5s(out), want);
  // The sound of the pictures' time: the source's first samples.
  const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a -f s24le -");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le -");
  // Two channels of 3-byte samples: at 25 that is 10 * 1920 * 2 * 3 = 115200 bytes, at 50 it is
  // 57600. The source may hold more, so only its first pcm.size() bytes are compared.
  ASSERT_EQ(pcm.size(), size_t(frames) * (48000 / atoi(r.rate)) * 2 * 3);
  ASSERT_GE(srcPcm.size(), pcm.size());
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "sound differs";
  // Frames of one size: a constant step from 0xA000.
  const std::vector<std::string> pos =
      lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(pos.size(), size_t(frames));
  EXPECT_EQ(atol(pos[0].c_str()), 0xA000);
  // One unit is the picture and one stereo sound element, with 20 bytes counted ahead of each. For
  // hq_1080p25: 20 + 917504 + 20 + 1920 * 6 = 929064.
  const long step = 20 + r.frameBytes + 20 + long(48000 / atoi(r.rate)) * 2 * 3;
  for (size_t i = 1; i < pos.size(); ++i) EXPECT_EQ(atol(pos[i].c_str()) - atol(pos[i - 1].c_str()), step) << i;

  mxf8test::expectDescribedAsWritten(out, {"VC-3", r.interlaced ? "Interlaced" : "Progressive", 2, "10:00:00:00"});
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format                                   : VC-3"), std::string::npos) << info;
  EXPECT_NE(info.find("Format profile                           : " + std::string(r.profile)), std::string::npos)
      << info;
  EXPECT_NE(info.find("Bit depth                                : " + std::to_string(r.depth) + " bits"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find(r.interlaced ? "Scan type                                : Interlaced"
                                   : "Scan type                                : Progressive"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  // Only the 4:4:4 rows have "444" in their pixel format; the others are expected as 4:2:2.
  const bool full = strstr(r.pixFmt, "444") != nullptr;
  EXPECT_NE(info.find(std::string("Chroma subsampling                       : ") + (full ? "4:4:4" : "4:2:2")),
            std::string::npos)
      << info;

  // GStreamer is left out of the tools named at the top, so without it only this block is passed
  // over. Both tracks get a queue so that neither sink holds up the demuxer, and timeout ends a
  // pipeline that hangs.
  if (lumrixtest::haveTool("gst-launch-1.0")) {
    const std::string pics = dir.path() + "/gst.dnx";
    const std::string gst = run("timeout 120 gst-launch-1.0 filesrc location='" + out +
                                "' ! mxfdemux name=d d.track_2 ! queue ! filesink location='" + pics +
                                "' d.track_3 ! queue ! fakesink 2>&1");
    EXPECT_NE(gst.find("Got EOS"), std::string::npos) << gst;
    struct stat st;
    ASSERT_EQ(stat(pics.c_str(), &st), 0);
    // The sink file holds bare pictures, so its size is exactly ten frames, 9175040 bytes for a
    // 917504-byte ID; a lost or cut frame shows here.
    EXPECT_EQ(st.st_size, r.frameBytes * frames);
  }

  // Our reader: the same stored frames.
  const std::vector<std::string> ours = ourPacketMd5s(out);
  EXPECT_EQ(ours, want);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Ids, Mxf8Dnxhd, ::testing::ValuesIn(kDnxRows),
                         [](const ::testing::TestParamInfo<DnxRow>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A DNxHD file takes its layout from its first frame's ID: a first picture
// that is no DNxHD frame, and a later frame of another ID, are refused with
// an error, and the file holds the frames before them.
TEST(Mxf8DnxhdWrite, FramesOfAnotherIdAreRefused)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  pt::TempDir dir;
  // Opens a target for 1920x1080 at 25 pictures a second with no sound format. It names the codec
  // but no compression ID, which leaves the ID to the first frame written. The check inside is an
  // EXPECT because an ASSERT cannot return from a lambda that yields a value.
  auto openFile = [&](const std::string& path) {
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 172);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 1920;
    vid.bmi.height = 1080;
    vid.bmi.bitCount = 24;
    vid.fccHandler = vid.bmi.compression = XJQ_FCC('A', 'V', 'd', 'n');
    vid.rate = 25;
    vid.scale = 1;
    XJQINFO info;
    xjqInfoInit(&info);
    EXPECT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &info), 0u);
    return h;
  };
  // 917504 bytes is the frame size of both 1238 and 1243 in the table above, so one buffer serves
  // either ID.
  std::vector<uint8_t> pic(917504, 0);
  // Clears the first 64 bytes on each call, so no header is left over from the call before; an id
  // of 0 therefore writes a picture with no header at all.
  auto write = [&](MFHANDLE& h, uint32_t id) {
    memset(pic.data(), 0, 64);
    if (id) {
      const uint8_t head[5] = {0x00, 0x00, 0x02, 0x80, 0x01};
      memcpy(pic.data(), head, sizeof head);
      // The ID is stored big-endian in bytes 40 to 43: 1238 becomes 00 00 04 D6.
      for (int b = 0; b < 4; ++b) pic[40 + b] = uint8_t(id >> (24 - 8 * b));
    }
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = pic.data();
    rec.capacity = rec.length = uint32_t(pic.size());
    return mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
  };

  const std::string none = dir.path() + "/none.mxf";
  MFHANDLE h = openFile(none);
  ASSERT_TRUE(h);
  EXPECT_NE(write(h, 0), 0u); // no DNxHD header
  mfClose(&h);

  const std::string mixed = dir.path() + "/mixed.mxf";
  h = openFile(mixed);
  ASSERT_TRUE(h);
  EXPECT_EQ(write(h, 1238), 0u);
  EXPECT_EQ(write(h, 1238), 0u);
  // The length is the same as before, so a check of the size alone would let this frame through;
  // the ID has to be compared.
  EXPECT_NE(write(h, 1243), 0u); // an interlaced ID of the same size
  // A refused frame does not end the file: the next one with the first ID is taken, which makes
  // three packets in all, two before the refusal and one after.
  EXPECT_EQ(write(h, 1238), 0u);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 '" +
                mixed + "'"),
            "3");
}

} // namespace

namespace {

// At 29.97 the sound elements change size from unit to unit (1602, 1601
// ...), so each mono track's element is a slice of its own in the index:
// GStreamer's mxfdemux follows every track to the end, sample for sample.
TEST(Mxf8DnxhdTracks, GstreamerTakesEveryMonoTrackAt2997)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  // 1.001 s at 30000/1001 is exactly 30 pictures, and three separate sine inputs give three mono
  // tracks with a tone each.
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=30000/1001 -f lavfi -i sine=f=440:r=48000 -f lavfi -i "
      "sine=f=1000:r=48000 -f lavfi -i sine=f=700:r=48000 -map 0 -map 1 -map 2 -map 3 -t 1.001 -c:v dnxhd -b:v 145M "
      "-pix_fmt yuv422p -c:a pcm_s24le '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  std::string pipeline = "timeout 120 gst-launch-1.0 filesrc location='" + out + "' ! mxfdemux name=d d.track_2 ! queue ! "
                         "fakesink";
  // The picture is track_2, so sound track t comes out of pad track_(3 + t) and goes to t0.pcm,
  // t1.pcm or t2.pcm.
  for (int t = 0; t < 3; ++t)
    pipeline += " d.track_" + std::to_string(3 + t) + " ! queue ! filesink location='" + dir.path() + "/t" +
                std::to_string(t) + ".pcm'";
  const std::string gst = run(pipeline + " 2>&1");
  // The pipeline reports the end only once every sink has reached it, so one stalled track is
  // enough to fail here.
  EXPECT_NE(gst.find("Got EOS"), std::string::npos) << gst;
  for (int t = 0; t < 3; ++t) {
    const std::string want = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:" + std::to_string(t) + " -f s24le -");
    // 30 * 1601.6 = 48048 samples, 144144 bytes. The 0.5 keeps the conversion to size_t from
    // dropping a byte if the product lands just below the whole number.
    ASSERT_EQ(want.size(), size_t(30 * 1601.6 * 3 + 0.5)) << "the source's track " << t;
    EXPECT_TRUE(lumrixtest::slurp(dir.path() + "/t" + std::to_string(t) + ".pcm") == want) << "track " << t;
  }
}

} // namespace
