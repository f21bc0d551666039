// Copies through the host (mfcopy in its default mode, all channels at
// once) of movies of more than two channels: this plug-in reads them a
// pair at a time, and every channel of the copy equals the source's, as
// ffmpeg decodes both, for the whole length (compressed sound is copied
// as PCM).
#include "mov2_test_util.h"

#include <algorithm>

namespace {

using m2t::quoted;
using m2t::toolPath;

struct CopyCase {
  const char* name;
  const char* ext;
  const char* audio;  // ffmpeg's sound options after the maps
  int tracks;         // sound tracks of the source
  int channels;       // of each
};

const CopyCase kCopyCases[] = {
    {"pcm24_6ch", "mov", "-c:a pcm_s24le", 1, 6},
    {"pcm16_4ch", "mov", "-c:a pcm_s16le", 1, 4},
    {"pcm24_three_mono", "mov", "-c:a pcm_s24le", 3, 1},
    {"pcm16_two_stereo", "mov", "-c:a pcm_s16le", 2, 2},
    {"alac24_6ch", "mov", "-c:a alac -sample_fmt s32p", 1, 6},
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// Every channel of every sound track of `file` as ffmpeg decodes it to
// 32-bit samples, channel by channel.
std::vector<std::vector<int32_t>> channelsOf(const std::string& file)
{
  std::vector<std::vector<int32_t>> all;
  const std::vector<std::string> counts = m2t::lines(m2t::facts(file, "a", "stream=channels"));
  for (size_t t = 0; t < counts.size(); ++t) {
    const int n = atoi(counts[t].c_str());
    std::vector<uint8_t> pcm;
    if (n <= 0 || pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:" + std::to_string(t) +
                              " -f s32le -",
                          &pcm) != 0)
      return {};
    const size_t frames = pcm.size() / (4 * size_t(n));
    for (int ch = 0; ch < n; ++ch) {
      std::vector<int32_t> c(frames);
      for (size_t i = 0; i < frames; ++i) memcpy(&c[i], &pcm[(i * size_t(n) + size_t(ch)) * 4], 4);
      all.push_back(std::move(c));
    }
  }
  return all;
}

class Mov2CopyChannels : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Mov2CopyChannels, EveryChannelOfTheCopyEqualsTheSource)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const CopyCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(std::string(c.name) + "." + c.ext), dst = dir.file("copy.mov");
  // Each channel its own tone and level.
  std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25";
  std::string graph, maps = " -map 0:v";
  int ch = 0;
  for (int t = 0; t < c.tracks; ++t) {
    std::string inputs;
    for (int i = 0; i < c.channels; ++i, ++ch) {
      graph += "sine=frequency=" + std::to_string(220 + 110 * ch) + ":sample_rate=48000:duration=1,volume=" +
               std::to_string(0.9 - 0.1 * ch) + ",aformat=sample_fmts=dbl:channel_layouts=mono[s" + std::to_string(ch) + "];";
      inputs += "[s" + std::to_string(ch) + "]";
    }
    if (c.channels > 1)
      graph += inputs + "amerge=inputs=" + std::to_string(c.channels) + "[t" + std::to_string(t) + "];";
    else
      graph += inputs + "anull[t" + std::to_string(t) + "];";
    maps += " -map '[t" + std::to_string(t) + "]'";
  }
  graph.pop_back();
    ASSERT_EQ(pt::run(cmd + " -filter_complex '" + graph + "'" + maps + " -t 1 -c:v rawvideo -pix_fmt uyvy422 " + c.audio + " -y " +
                    quoted(src)),
            0)
      << src;
  const std::vector<std::vector<int32_t>> want = channelsOf(src);
  ASSERT_EQ(want.size(), size_t(c.tracks * c.channels));

  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + quoted(src) + " " + quoted(dst) + " 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(dst) + " 2>&1"), "");
  const std::vector<std::vector<int32_t>> got = channelsOf(dst);
  // A pair's side that no source channel feeds is silent.
  ASSERT_GE(got.size(), want.size());
  ASSERT_LE(got.size(), want.size() + 1);
  for (size_t k = want.size(); k < got.size(); ++k)
    EXPECT_TRUE(std::all_of(got[k].begin(), got[k].end(), [](int32_t v) { return v == 0; })) << "channel " << k + 1;
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("channel " + std::to_string(k + 1));
    EXPECT_EQ(got[k].size(), want[k].size());
    const size_t n = std::min(got[k].size(), want[k].size());
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i)
      if (got[k][i] != want[k][i] && !wrong++) ADD_FAILURE() << "sample " << i << ": " << got[k][i] << " for " << want[k][i];
    EXPECT_EQ(wrong, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2CopyChannels, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

} // namespace
