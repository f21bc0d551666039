#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "istreamtestutil.h"
#include "programrun.h"
#include "toolrun.h"
#include "umc_splitter.h"

namespace {

using namespace UMC;

struct SplitCase {
  const char* what;
  const char* ext;
  const char* args;  // ffmpeg output options
  uint32_t video, audio;
};

long probeCount(const std::string& path, const char* stream) {
  return atol(lumrixtest::run(std::string("ffprobe -v error -select_streams ") + stream +
                              " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + path)
                  .c_str());
}

// Program and elementary streams made by ffmpeg: the splitter finds the
// tracks ffprobe finds and hands out every one of their packets.
TEST(IStreamSplitter, HandsOutEveryPacketOfFfmpegStreams) {
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const SplitCase cases[] = {
      {"MPEG-2 program stream with MP2", "vob", "-c:v mpeg2video -g 12 -c:a mp2 -f vob", VIDEO_MPEG2, AUDIO_MPEG1_L2},
      {"MPEG-1 system stream", "mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", VIDEO_MPEG1, AUDIO_MPEG1_L2},
      {"MPEG-2 elementary stream", "m2v", "-c:v mpeg2video -an -f mpeg2video", VIDEO_MPEG2, 0},
  };
  lumrixtest::ProgramTempDir dir("istream_split", "LUMRIX_KEEP_TEST_FILES");
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / (std::string("f.") + c.ext);
    ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000:duration=2 -shortest " + std::string(c.args) + " -y " + path)
                         .c_str()),
              0);
    OpenedStream o;
    ASSERT_EQ(o.open(path), UMC_OK);
    Splitter& split = o.split;
    const int v = o.first(true), a = o.first(false);
    ASSERT_GE(v, 0);
    EXPECT_EQ(split.Tracks()[v].type, c.video);
    EXPECT_EQ(split.Tracks()[v].width, 176);
    EXPECT_EQ(split.Tracks()[v].height, 144);
    EXPECT_DOUBLE_EQ(split.Tracks()[v].frameRate, 25.0);
    if (c.audio) {
      ASSERT_GE(a, 0);
      EXPECT_EQ(split.Tracks()[a].type, c.audio);
      EXPECT_EQ(split.Tracks()[a].sampleRate, 48000);
    } else {
      EXPECT_LT(a, 0);
    }
    // Video first to its end (audio kept meanwhile), then the audio.
    long nv = 0, na = 0;
    MediaData d;
    bool keyFirst = false;
    while (split.GetNextData(uint32_t(v), &d) == UMC_OK) {
      if (nv == 0) keyFirst = d.key;
      ++nv;
      EXPECT_FALSE(d.buffer.empty());
    }
    EXPECT_TRUE(keyFirst);
    while (a >= 0 && split.GetNextData(uint32_t(a), &d) == UMC_OK) ++na;
    EXPECT_EQ(nv, probeCount(path, "v:0"));
    if (c.audio) {
      EXPECT_EQ(na, probeCount(path, "a:0"));
    }
  }
}

TEST(IStreamSplitter, RefusesAForeignFile) {
  lumrixtest::ProgramTempDir dir("istream_split", "LUMRIX_KEEP_TEST_FILES");
  const std::string path = dir / "text.vob";
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "not a stream at all ";
  std::ofstream(path) << text;
  OpenedStream o;
  EXPECT_EQ(o.open(path), UMC_ERR_FAILED);
  MediaData d;
  EXPECT_EQ(o.split.GetNextData(0, &d), UMC_ERR_NOT_INITIALIZED);
}

// A program stream cut in the middle, and one with a run of garbage inside:
// the splitter hands out what is there and reaches the end, no hang.
TEST(IStreamSplitter, CutAndDamagedStreamsEndCleanly) {
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir("istream_split", "LUMRIX_KEEP_TEST_FILES");
  const std::string full = dir / "full.vob";
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -c:v mpeg2video -g 12 "
                    "-f vob -y " + full).c_str()), 0);
  const long all = probeCount(full, "v:0");
  std::string bytes = lumrixtest::slurp(full);
  ASSERT_GT(bytes.size(), 20000u);
  std::string damaged = bytes;
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 5000; ++i) damaged[i] = char(i * 37);
  const struct {
    const char* what;
    std::string data;
    bool shorter;
  } cases[] = {{"cut", bytes.substr(0, bytes.size() * 6 / 10), true}, {"damaged", damaged, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / (std::string(c.what) + ".vob");
    std::ofstream(path, std::ios::binary) << c.data;
    OpenedStream o;
    ASSERT_EQ(o.open(path), UMC_OK);
    Splitter& split = o.split;
    ASSERT_FALSE(split.Tracks().empty());
    long n = 0;
    MediaData d;
    Status s;
    while ((s = split.GetNextData(0, &d)) == UMC_OK) ++n;
    EXPECT_EQ(s, UMC_ERR_END_OF_STREAM);
    EXPECT_GT(n, 0);
    if (c.shorter) {
      EXPECT_LT(n, all);
    }
  }
}

}  // namespace
