// Sound layouts of OP1a copies by mfcopy -i: a track a channel (AES3 or
// wave elements), a track a channel pair or one track of them all, as the
// source's tracks are; each track checked with ffprobe (its packets'
// samples frame by frame), ffmpeg, mediainfo, GStreamer (not on the
// 625-line descriptor it refuses, see Mxf8Copy) and our reader.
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

struct LayoutRow {
  std::string name;
  const char* rate;    // ffmpeg's frame rate
  const char* seconds; // `frames` pictures exactly
  int width, height, frames;
  int tracks, trackChannels; // the source's sound tracks
  const char* soundCode;     // mfcopy -a, or "" to keep the source's
  const char* wrapping;      // mediainfo's, for every sound track
};

// Every layout with 2, 8 and 16 channels at 25, 29.97 and 59.94 frames a
// second, and mono tracks of odd counts.
std::vector<LayoutRow> layoutRows()
{
  struct Rate {
    const char* tag;
    const char* rate;
    const char* seconds;
    int height, frames;
  };
  const Rate rates[] = {{"25", "25", "1", 576, 25}, {"2997", "30000/1001", "1.001", 486, 30},
                        {"5994", "60000/1001", "0.5005", 486, 30}};
  struct Layout {
    const char* tag;
    int trackChannels; // 0: all channels in one track
    const char* soundCode;
    const char* wrapping;
  };
  const Layout layouts[] = {{"aes3_mono", 1, "", "Frame (AES)"},
                            {"bwf_mono", 1, "WAVE", "Frame (BWF)"},
                            {"pairs", 2, "", "Frame (BWF)"},
                            {"single", 0, "", "Frame (BWF)"}};
  std::vector<LayoutRow> rows;
  for (const Layout& l : layouts)
    for (int channels : {2, 8, 16})
      for (const Rate& r : rates) {
        const int per = l.trackChannels ? l.trackChannels : channels;
        rows.push_back({std::string(l.tag) + "_" + std::to_string(channels) + "ch_" + r.tag, r.rate, r.seconds, 720,
                        r.height, r.frames, channels / per, per, l.soundCode, l.wrapping});
      }
  rows.push_back({"aes3_mono_1ch_25", "25", "1", 720, 576, 25, 1, 1, "", "Frame (AES)"});
  rows.push_back({"aes3_mono_3ch_25", "25", "1", 720, 576, 25, 3, 1, "", "Frame (AES)"});
  return rows;
}

// Samples of frame n of each track: the broadcast sequences at 48 kHz.
int samplesOfFrame(const char* rate, int n)
{
  if (std::string(rate) == "30000/1001") return n % 5 == 1 || n % 5 == 3 ? 1601 : 1602;
  if (std::string(rate) == "60000/1001") return n % 5 == 0 ? 800 : 801;
  return 1920;
}

void PrintTo(const LayoutRow& r, std::ostream* os) { *os << r.name; }

class Mxf8Layouts : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(Mxf8Layouts, EveryTrackEqualsTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
  const LayoutRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  const int channels = r.tracks * r.trackChannels;
  // Every channel its own tone, each source track its own channels.
  std::string inputs, maps;
  for (int t = 0; t < r.tracks; ++t) {
    std::string tones;
    for (int c = 0; c < r.trackChannels; ++c)
      tones += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 110 * (t * r.trackChannels + c)) +
               "*t)";
    inputs += " -f lavfi -i 'aevalsrc=exprs=" + tones + ":s=48000:d=2'";
    maps += " -map " + std::to_string(t + 1) + ":a";
  }
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=" + r.rate + inputs + " -map 0:v" + maps + " -t " + r.seconds +
      " -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24le -timecode 10:00:00:00 '" + src + "'");
  const std::string code = *r.soundCode ? std::string(" -a ") + r.soundCode : std::string();
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i" + code + " '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  mxf8test::expectDescribedAsWritten(out, {"YUV", "Progressive", channels, "10:00:00:00", r.height != 576});
  // Every track's packets hold their frame's samples.
  const std::vector<std::string> sizes = lines(run("ffprobe -v error -select_streams a -show_entries "
                                                   "packet=stream_index,size -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(sizes.size(), size_t(r.tracks) * r.frames);
  std::vector<int> seen(size_t(r.tracks) + 1);
  for (const std::string& l : sizes) {
    const int stream = atoi(l.c_str());
    ASSERT_GE(stream, 1);
    ASSERT_LE(stream, r.tracks);
    const int n = seen[size_t(stream)]++;
    EXPECT_EQ(atoi(l.substr(l.find(',') + 1).c_str()), samplesOfFrame(r.rate, n) * r.trackChannels * 3)
        << "track " << stream << " frame " << n;
  }
  const std::vector<std::string> tracks =
      lines(run("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + out + "'"));
  EXPECT_EQ(tracks, std::vector<std::string>(size_t(r.tracks), std::to_string(r.trackChannels)));
  const std::vector<std::string> want = packetMd5s(src);
  ASSERT_EQ(want.size(), size_t(r.frames));
  EXPECT_EQ(packetMd5s(out), want);
  // Each track's sound: the source track's, sample for sample.
  size_t samples = 0;
  for (int t = 0; t < r.tracks; ++t) {
    const std::string map = " -map 0:a:" + std::to_string(t) + " -f s24le -";
    const std::string got = runBytes("ffmpeg -v error -i '" + out + "'" + map);
    const std::string from = runBytes("ffmpeg -v error -i '" + src + "'" + map);
    ASSERT_EQ(got.size(), from.size()) << "track " << t;
    EXPECT_TRUE(got == from) << "track " << t << " differs";
    samples = got.size() / (3 * r.trackChannels);
  }
  ASSERT_GT(samples, 0u);
  const std::string info = run("mediainfo '" + out + "'");
  size_t wrapped = 0;
  for (const std::string& l : lines(info))
    if (l.rfind("Format settings, wrapping mode", 0) == 0 && l.find(": " + std::string(r.wrapping)) != std::string::npos)
      ++wrapped;
  EXPECT_EQ(wrapped, size_t(r.tracks)) << info;

  // Our reader: the same pictures and, pair by pair, the same sound.
  const std::vector<std::string> ours = ourPacketMd5s(out);
  EXPECT_EQ(ours, want);
  std::string merge;
  for (int t = 0; t < r.tracks; ++t) merge += "[0:a:" + std::to_string(t) + "]";
  merge += r.tracks > 1 ? "amerge=inputs=" + std::to_string(r.tracks) + "," : std::string();
  for (int p = 0; p * 2 + 1 < channels; ++p) { // whole pairs
    const std::string ourPcm =
        runBytes("'" + tool("mfreadall") + "' -a " + std::to_string(p) + " '" + out + "' 2>/dev/null");
    const std::string pair = runBytes("ffmpeg -v error -i '" + src + "' -filter_complex '" + merge + "pan=stereo|c0=c" +
                                      std::to_string(2 * p) + "|c1=c" + std::to_string(2 * p + 1) +
                                      "' -c:a pcm_s32le -f s32le -");
    ASSERT_EQ(ourPcm.size(), samples * 2 * 4) << "pair " << p;
    EXPECT_TRUE(pair.compare(0, ourPcm.size(), ourPcm) == 0) << "our reader's sound differs, pair " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mxf8Layouts, ::testing::ValuesIn(layoutRows()),
                         [](const ::testing::TestParamInfo<LayoutRow>& i) { return i.param.name; });

} // namespace
