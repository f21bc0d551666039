// OP1a copies by mfcopy over frame rates, channel counts and timecodes:
// each checked with ffprobe, ffmpeg, mediainfo and our reader against the
// ffmpeg-made source.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::lines;
using mxf8test::ourPacketMd5s;
using mxf8test::packetMd5s;
using mxf8test::tool;

struct Row {
  const char* name;
  const char* rate;       // ffmpeg's frame rate
  const char* seconds;    // the clip's length: `frames` pictures exactly
  int width, height;
  int frames;
  int channels;
  const char* timecode;   // as ffmpeg writes and ffprobe reads it
  std::vector<int> packetSamples; // the first sound packets' samples
  const char* seek20;     // a time that lands on frame 20
};

const Row kRows[] = {
    {"ntsc_df_2ch", "30000/1001", "1.001", 720, 486, 30, 2, "01:00:00;00", {1602, 1601, 1602, 1601, 1602, 1602}, "0.6673"},
    {"pal_8ch", "25", "1", 720, 576, 25, 8, "10:00:00:00", {1920, 1920}, "0.8"},
    {"pal_16ch", "25", "1", 720, 576, 25, 16, "00:59:59:24", {1920, 1920}, "0.8"},
    {"ntsc_4ch", "30000/1001", "1.001", 720, 480, 30, 4, "10:00:00;00", {1602, 1601, 1602, 1601, 1602}, "0.6673"},
    {"film2398_2ch", "24000/1001", "1.001", 720, 486, 24, 2, "01:00:00:00", {2002, 2002, 2002}, "0.8342"},
    {"ntsc5994_2ch", "60000/1001", "0.5005", 720, 486, 30, 2, "01:00:00;00", {800, 801, 801, 801, 801, 800},
     "0.3336"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Mxf8Table : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf8Table, CopyEqualsTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  // Each channel its own tone, as long as the pictures.
  std::string tones;
  for (int c = 0; c < r.channels; ++c) tones += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 110 * c) + "*t)";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=" + r.rate + " -f lavfi -i 'aevalsrc=exprs=" + tones + ":s=48000:d=2' -map 0:v -map 1:a -t " + r.seconds + " -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24le -timecode '" +
      r.timecode + "' '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  // (GStreamer refuses 625-line uncompressed 4:2:2 as the standard labels
  // it: Mxf8Copy.PictureDescriptorIs422AndGstreamerTakesTheRest.)
  mxf8test::expectDescribedAsWritten(out, {"YUV", "Progressive", r.channels, r.timecode, r.height != 576});
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + out + "'"),
            std::to_string(r.channels));
  const std::vector<std::string> want = packetMd5s(src);
  ASSERT_EQ(want.size(), size_t(r.frames));
  EXPECT_EQ(packetMd5s(out), want);

  // Sound packets: the samples of each frame.
  const std::vector<std::string> sizes =
      lines(run("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(sizes.size(), size_t(r.frames));
  for (size_t i = 0; i < r.packetSamples.size(); ++i)
    EXPECT_EQ(atoi(sizes[i].c_str()), r.packetSamples[i] * r.channels * 3) << "packet " << i;
  long long samples = 0;
  for (const std::string& s : sizes) samples += atoi(s.c_str()) / (r.channels * 3);
  // The sound of the pictures' time, sample for sample: the source's first samples.
  const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a -f s24le -");
  ASSERT_EQ(pcm.size(), size_t(samples) * r.channels * 3);
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le -");
  ASSERT_GE(srcPcm.size(), pcm.size());
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "sound differs";


  // A seek lands on its frame.
  const std::string at20 = runBytes("ffmpeg -v error -ss " + std::string(r.seek20) + " -i '" +
                                    out + "' -frames:v 1 -f rawvideo -");
  const std::string frame20 = runBytes("ffmpeg -v error -i '" + src + "' -vf 'select=eq(n\\,20)' -frames:v 1 -f rawvideo -");
  ASSERT_EQ(frame20.size(), size_t(r.width) * r.height * 2);
  EXPECT_TRUE(at20 == frame20) << "seek to frame 20";

  // Our reader: the same pictures, sound and timecode.
  const std::vector<std::string> ours = ourPacketMd5s(out);
  EXPECT_EQ(ours, want);
  // Pair by pair (the reader answers a read of many channels with one pair).
  for (int p = 0; p * 2 < r.channels; ++p) {
    const std::string ourPcm =
        runBytes("'" + tool("mfreadall") + "' -a " + std::to_string(p) + " '" + out + "' 2>/dev/null");
    const std::string pair = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -af 'pan=stereo|c0=c" +
                                      std::to_string(2 * p) + "|c1=c" + std::to_string(2 * p + 1) +
                                      "' -c:a pcm_s32le -f s32le -");
    ASSERT_EQ(ourPcm.size(), size_t(samples) * 2 * 4) << "pair " << p;
    EXPECT_TRUE(pair.compare(0, ourPcm.size(), ourPcm) == 0) << "our reader's sound differs, pair " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Mxf8Table, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
