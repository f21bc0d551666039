// JPEG 2000 pictures, each of its own size, through mfcopy -i into OP1a:
// the units follow one another with a per-frame index; checked against the
// ffmpeg-made source with ffprobe, ffmpeg (copy, sound, seeks), mediainfo,
// GStreamer's mxfdemux and our reader.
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

struct J2kRow {
  const char* name;
  int width, height;
  const char* rate;
  const char* seconds; // `frames` pictures exactly
  int frames, channels;
  const char* seek;    // a time that lands on frame `seekFrame`
  int seekFrame;
  const char* encoder; // ffmpeg's, and its picture format
  const char* pixFmt;
  int depth;
};

const J2kRow kJ2kRows[] = {
    {"pal_2ch", 720, 576, "25", "1", 25, 2, "0.6", 15, "jpeg2000", "yuv422p", 8},
    {"ntsc_4ch", 720, 486, "30000/1001", "1.001", 30, 4, "0.6673", 20, "jpeg2000", "yuv422p", 8},
    {"pal_10bit_2ch", 720, 576, "25", "1", 25, 2, "0.6", 15, "libopenjpeg", "yuv422p10le", 10},
};

void PrintTo(const J2kRow& r, std::ostream* os) { *os << r.name; }

class Mxf8Jpeg2000 : public ::testing::TestWithParam<J2kRow> {};

TEST_P(Mxf8Jpeg2000, FramesOfEverySizeSoundAndSeeksAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const J2kRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  std::string tones;
  for (int c = 0; c < r.channels; ++c)
    tones += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 110 * c) + "*t)";
  // A moving picture, so every frame codes to its own size.
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) + ":r=" +
      r.rate + " -f lavfi -i 'aevalsrc=exprs=" + tones + ":s=48000:d=2' -map 0:v -map 1:a -t " + r.seconds +
      " -c:v " + r.encoder + " -pix_fmt " + r.pixFmt + " -c:a pcm_s24le -timecode 10:00:00:00 '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 '" + out +
                "'"),
            "jpeg2000," + std::to_string(r.width) + "," + std::to_string(r.height));
  const std::vector<std::string> want = packetMd5s(src);
  ASSERT_EQ(want.size(), size_t(r.frames));
  EXPECT_EQ(packetMd5s(out), want);
  const std::vector<std::string> sizes =
      lines(run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(sizes.size(), size_t(r.frames));
  EXPECT_NE(sizes.front(), sizes.back()) << "the pictures are all of one size: nothing varies";
  const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a -f s24le -");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le -");
  ASSERT_GT(pcm.size(), size_t(r.frames) * 1600 * r.channels * 3);
  ASSERT_GE(srcPcm.size(), pcm.size());
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "sound differs";
  // A seek through the per-frame index lands on its frame.
  const std::string at = runBytes("ffmpeg -v error -ss " + std::string(r.seek) + " -i '" + out +
                                  "' -frames:v 1 -f rawvideo -");
  const std::string frame = runBytes("ffmpeg -v error -i '" + src + "' -vf 'select=eq(n\\," +
                                     std::to_string(r.seekFrame) + ")' -frames:v 1 -f rawvideo -");
  ASSERT_EQ(frame.size(), size_t(r.width) * r.height * (r.depth > 8 ? 4 : 2));
  EXPECT_TRUE(at == frame) << "seek to frame " << r.seekFrame;

  mxf8test::expectDescribedAsWritten(out, {"JPEG 2000", "Progressive", r.channels, "10:00:00:00"});
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format                                   : JPEG 2000"), std::string::npos) << info;
  EXPECT_NE(info.find("Bit depth                                : " + std::to_string(r.depth) + " bits"),
            std::string::npos)
      << info;
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=pix_fmt -of csv=p=0 '" + out + "'"),
            std::string(r.pixFmt));
  EXPECT_NE(info.find("OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;

  if (lumrixtest::haveTool("gst-launch-1.0")) {
    const std::string pics = dir.path() + "/gst.j2k";
    const std::string gst = run("timeout 120 gst-launch-1.0 filesrc location='" + out +
                                "' ! mxfdemux name=d d.track_2 ! queue ! filesink location='" + pics +
                                "' d.track_3 ! queue ! fakesink 2>&1");
    EXPECT_NE(gst.find("Got EOS"), std::string::npos) << gst;
    long total = 0;
    for (const std::string& s : sizes) total += atol(s.c_str());
    struct stat st;
    ASSERT_EQ(stat(pics.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, total);
  }

  const std::vector<std::string> ours = ourPacketMd5s(out);
  EXPECT_EQ(ours, want);
}

INSTANTIATE_TEST_SUITE_P(Rows, Mxf8Jpeg2000, ::testing::ValuesIn(kJ2kRows),
                         [](const ::testing::TestParamInfo<J2kRow>& i) { return std::string(i.param.name); });

// Pictures of varying size go one after another: a picture out of order,
// an empty one and one larger than any coded frame are refused, and the
// file holds the pictures before and after them.
TEST(Mxf8Jpeg2000Write, PicturesOutOfOrderOrOfImpossibleSizeAreRefused)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  pt::TempDir dir;
  const std::string path = dir.path() + "/order.mxf";
  MFHANDLE h = mxf8test::openSmallPictureTarget(path, XJQ_FCC('m', 'j', 'p', '2'), 24, 25, 1);
  ASSERT_TRUE(h);
  std::vector<uint8_t> pic(64 * 48 * 4 + 1, 0x55);
  auto write = [&](uint32_t frame, uint32_t n) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = pic.data();
    rec.capacity = uint32_t(pic.size());
    rec.length = n;
    return mfWriteFrame(&h, frame, 1, 1, MF_READ_VIDEO, &rec, nullptr);
  };
  EXPECT_EQ(write(0, 1000), 0u);
  EXPECT_NE(write(2, 1000), 0u);                   // frame 1 is next
  EXPECT_NE(write(1, uint32_t(pic.size())), 0u);   // larger than 16-bit samples
  EXPECT_EQ(write(1, 700), 0u);
  EXPECT_EQ(write(2, 1300), 0u);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + path + "'"),
            "1000\n700\n1300");
}

// Field-wrapped (FrameWrapInterlaced 0): a movie's frames of two field
// codestreams (ffmpeg's codestreams of each field, joined) become two
// elements and two edit units each, at the fields' rate: ffmpeg's packets
// are the field codestreams, its decode the fields' decode, the sound as
// the source's in units of 960 samples; mediainfo reads interlaced 25
// frames a second, top field first; GStreamer's demuxer reaches its end.
// A frame without a second codestream is refused.
TEST(Mxf8Jpeg2000Fields, EachFieldIsAnEditUnitOfItsOwn)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
  pt::TempDir dir;
  const std::string d = dir.path();
  run("cd '" + d + "' && ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=0.4 -vf separatefields -c:v jpeg2000 "
      "-format j2k -pix_fmt yuv422p -f image2 f%03d.j2k");
  std::vector<std::string> fieldMd5;
  for (int k = 0; k < 10; ++k) {
    const std::string a = runBytes("cat '" + d + "/f" + (k * 2 + 1 < 10 ? "00" : "0") + std::to_string(k * 2 + 1) + ".j2k'");
    const std::string b = runBytes("cat '" + d + "/f" + (k * 2 + 2 < 10 ? "00" : "0") + std::to_string(k * 2 + 2) + ".j2k'");
    ASSERT_FALSE(a.empty() || b.empty());
    FILE* f = fopen((d + "/fr" + std::to_string(100 + k) + ".j2k").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(a.data(), 1, a.size(), f);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  for (const std::string& l : lines(run("cd '" + d + "' && ffmpeg -v error -i f%03d.j2k -c copy -f framemd5 -")))
    if (!l.empty() && l[0] != '#') fieldMd5.push_back(l.substr(l.rfind(',') + 2));
  ASSERT_EQ(fieldMd5.size(), 20u);
  // The movie says the frame's size (ffmpeg takes the first field's):
  // its sample description's height becomes 576.
  run("cd '" + d + "' && ffmpeg -v error -y -framerate 25 -start_number 100 -i fr%03d.j2k -f lavfi -i "
      "sine=r=48000:d=0.4 -c:v copy -c:a pcm_s24le -ac 2 -field_order tt -shortest one.mov");
  std::string movie = runBytes("cat '" + d + "/one.mov'");
  const size_t entry = movie.find("mjp2", movie.find("stsd"));
  ASSERT_NE(entry, std::string::npos);
  ASSERT_EQ(uint8_t(movie[entry + 30]) << 8 | uint8_t(movie[entry + 31]), 288);
  movie[entry + 30] = char(576 >> 8);
  movie[entry + 31] = char(576 & 0xFF);
  FILE* f = fopen((d + "/src.mov").c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(movie.data(), 1, movie.size(), f);
  fclose(f);

  const std::string out = d + "/fields.mxf";
  {
    mxf8test::ScratchStore store("mxf8fields");
    store.set("Brantor\\PlugIns\\KVMXFOP1a", "FrameWrapInterlaced", 0);
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + d + "/src.mov' '" + out + "' 172 2>/dev/null").c_str()), 0);
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=width,height,r_frame_rate -of csv=p=0 '" + out +
                "'"),
            "720,288,50/1");
  EXPECT_EQ(packetMd5s(out), fieldMd5);
  EXPECT_EQ(run("ffmpeg -v error -i '" + out + "' -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6"),
            run("cd '" + d + "' && ffmpeg -v error -i f%03d.j2k -f framemd5 - | grep -v '^#' | cut -d, -f6"));
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries packet=duration -of csv=p=0 '" + out + "' | sort -u"),
            "960");
  EXPECT_TRUE(runBytes("ffmpeg -v error -i '" + out + "' -map 0:a -f s24le -") ==
              runBytes("ffmpeg -v error -i '" + d + "/src.mov' -map 0:a -f s24le -"));
  EXPECT_EQ(run("mediainfo --Inform='Video;%ScanType%,%FrameRate%,%Height%,%ScanOrder%' '" + out + "'"),
            "Interlaced,25.000,576,TFF");
  EXPECT_NE(run("mediainfo '" + out + "'").find("Closed / Complete"), std::string::npos);
  EXPECT_EQ(run("gst-launch-1.0 -q filesrc location='" + out + "' ! mxfdemux name=d d. ! fakesink >/dev/null 2>&1 && "
                "echo eos"),
            "eos");

  // Our reader joins the two field units of each frame: its stored frames
  // are the movie's frames, its pictures ffmpeg's fields woven top first.
  // A standard-definition file may start on its second field, and the
  // reader pairs its units so by default; one our writer wrote never does.
  {
    mxf8test::ScratchStore store("mxf8fieldsread");
    std::vector<std::string> frameMd5;
    for (int k = 0; k < 10; ++k)
      frameMd5.push_back(run("md5sum '" + d + "/fr" + std::to_string(100 + k) + ".j2k' | cut -c1-32"));
    EXPECT_EQ(ourPacketMd5s(out), frameMd5);
    const std::string woven = runBytes("cd '" + d + "' && ffmpeg -v error -i f%03d.j2k -vf weave=first_field=top "
                                       "-pix_fmt uyvy422 -f rawvideo -");
    const size_t pictureBytes = 720 * 576 * 2;
    ASSERT_EQ(woven.size(), 10 * pictureBytes);
    std::vector<std::string> want;
    for (size_t k = 0; k < 10; ++k) want.push_back(mxf8test::crc32Hex(woven.data() + k * pictureBytes, pictureBytes));
    EXPECT_EQ(mxf8test::ourPictureCrcs(out), want);
  }

  // One codestream alone is no frame of two fields.
  const std::string lone = d + "/lone.mxf";
  {
    mxf8test::ScratchStore store("mxf8fields");
    store.set("Brantor\\PlugIns\\KVMXFOP1a", "FrameWrapInterlaced", 0);
    run("cd '" + d + "' && ffmpeg -v error -y -framerate 25 -i f%03d.j2k -frames:v 2 -c copy -field_order tt half.mov");
    EXPECT_NE(system(("'" + tool("mfcopy") + "' -i '" + d + "/half.mov' '" + lone + "' 172 2>/dev/null").c_str()), 0);
  }
}

} // namespace
