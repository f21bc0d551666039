// Copies through the host (mfcopy) keep the source's sound: 5.1 and 7.1
// movies their channel layout, PCM its byte order. The layout: the source's layout is read from its channel-layout box
// into the audio record's channel assignment, the copy is one track of
// every channel with the same layout (as ffprobe names it), and every
// channel holds the source's samples as ffmpeg decodes both. AAC sources
// are copied as PCM ("-a sowt").
#include "mov2_test_util.h"

#include <algorithm>
#include <cmath>

namespace {

using m2t::quoted;
using m2t::toolPath;

struct LayoutCase {
  const char* name;
  const char* layout;  // ffmpeg's name of the source's layout
  int channels;
  const char* audio;   // ffmpeg's sound options
  bool aac;            // decoded samples compared within one 16-bit step
};

const LayoutCase kLayoutCases[] = {
    {"pcm24_51", "5.1", 6, "-c:a pcm_s24le", false},
    {"pcm24_71", "7.1", 8, "-c:a pcm_s24le", false},
    {"pcm16_51", "5.1", 6, "-c:a pcm_s16le", false},
    {"aac_51", "5.1", 6, "-c:a aac -b:a 384k", true},
    {"aac_71", "7.1", 8, "-c:a aac -b:a 512k", true},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Every channel of sound track 0 of `file` as ffmpeg decodes it to 32-bit
// samples (AAC to 16-bit ones, given in the top bits), channel by channel.
std::vector<std::vector<int32_t>> channelsOf(const std::string& file, int n, bool s16)
{
  std::vector<uint8_t> pcm;
  if (pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:0 -f " + (s16 ? "s16le" : "s32le") + " -",
              &pcm) != 0)
    return {};
  const size_t unit = s16 ? 2 : 4, frames = pcm.size() / (unit * size_t(n));
  std::vector<std::vector<int32_t>> all(size_t(n), std::vector<int32_t>(frames, 0));
  for (size_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < n; ++ch) {
      const uint8_t* p = &pcm[(i * size_t(n) + size_t(ch)) * unit];
      if (s16) {
        int16_t v;
        memcpy(&v, p, 2);
        all[size_t(ch)][i] = int32_t(v) * 65536;
      } else {
        memcpy(&all[size_t(ch)][i], p, 4);
      }
    }
  return all;
}

class Mov2CopyLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Mov2CopyLayout, TheCopyKeepsTheLayoutAndEveryChannel)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const LayoutCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(std::string(c.name) + ".mov"), dst = dir.file("copy.mov");
  // Each channel its own tone and level, joined into the layout.
  std::string graph, inputs;
  for (int ch = 0; ch < c.channels; ++ch) {
    graph += "sine=frequency=" + std::to_string(220 + 110 * ch) + ":sample_rate=48000:duration=1,volume=" +
             std::to_string(0.9 - 0.1 * ch) + "[s" + std::to_string(ch) + "];";
    inputs += "[s" + std::to_string(ch) + "]";
  }
  graph += inputs + "join=inputs=" + std::to_string(c.channels) + ":channel_layout=" + c.layout + "[a]";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -filter_complex '" + graph +
                    "' -map 0:v -map '[a]' -t 1 -c:v rawvideo -pix_fmt uyvy422 " + c.audio + " -y " + quoted(src)),
            0)
      << src;
  ASSERT_EQ(m2t::facts(src, "a", "stream=channel_layout"), std::string(c.layout) + "\n");

  ASSERT_EQ(pt::run(toolPath("mfcopy") + (c.aac ? " -a sowt " : " ") + quoted(src) + " " + quoted(dst) + " 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(dst) + " 2>&1"), "");
  EXPECT_EQ(m2t::facts(dst, "a", "stream=channels,channel_layout"),
            std::to_string(c.channels) + "," + c.layout + "\n");

  const std::vector<std::vector<int32_t>> want = channelsOf(src, c.channels, c.aac);
  const std::vector<std::vector<int32_t>> got = channelsOf(dst, c.channels, c.aac);
  ASSERT_EQ(want.size(), size_t(c.channels));
  ASSERT_EQ(got.size(), size_t(c.channels));
  const int64_t slack = c.aac ? 65536 : 0;  // a decoder's rounding: one 16-bit step
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("channel " + std::to_string(k + 1));
    // A second of sound; ffmpeg's decode of the AAC source also keeps the
    // padding of its last packet.
    EXPECT_EQ(got[k].size(), 48000u);
    if (!c.aac) {
      EXPECT_EQ(want[k].size(), 48000u);
    }
    const size_t n = std::min(got[k].size(), want[k].size());
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i)
      if (std::llabs(int64_t(got[k][i]) - want[k][i]) > slack && !wrong++)
        ADD_FAILURE() << "sample " << i << ": " << got[k][i] << " for " << want[k][i];
    EXPECT_EQ(wrong, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2CopyLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// A 5.1 or 7.1 AAC movie copied as it is (no sound code asked for) stays
// one AAC track of every channel in the source's layout. Each channel,
// encoded a second time, holds the source's tone as closely as ffmpeg's
// own second encoding of the source at the copy's rate does (AAC's loss:
// the encoders differ only in their rounding); a channel out of place or a
// shifted start falls far below.
struct AacCase {
  const char* name;
  const char* layout;
  int channels;
  const char* rate;  // the source's, and the copy's (128 kb/s a pair)
};

const AacCase kAacCases[] = {
    {"aac_51", "5.1", 6, "384k"},
    {"aac_71", "7.1", 8, "512k"},
};

void PrintTo(const AacCase& c, std::ostream* os) { *os << c.name; }

// Signal against difference over every sample both hold, in dB.
double snrOf(const std::vector<int32_t>& want, const std::vector<int32_t>& got)
{
  const size_t n = std::min(got.size(), want.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = want[i] / 65536.0, d = got[i] / 65536.0 - w;
    signal += w * w;
    noise += d * d;
  }
  return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

class Mov2CopyAacLayout : public ::testing::TestWithParam<AacCase> {};

TEST_P(Mov2CopyAacLayout, TheCopyIsOneAacTrackOfEveryChannel)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const AacCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(std::string(c.name) + ".mov"), dst = dir.file("copy.mov"),
                    ref = dir.file("ffmpeg.mov");
  // Each channel its own tone; the low-frequency channel (the fourth of
  // both layouts) a low one, as AAC keeps nothing else of it.
  std::string graph, inputs;
  for (int ch = 0; ch < c.channels; ++ch) {
    graph += "sine=frequency=" + std::to_string(ch == 3 ? 60 : 220 + 110 * ch) +
             ":sample_rate=48000:duration=1,volume=" + std::to_string(0.9 - 0.1 * ch) + "[s" + std::to_string(ch) +
             "];";
    inputs += "[s" + std::to_string(ch) + "]";
  }
  graph += inputs + "join=inputs=" + std::to_string(c.channels) + ":channel_layout=" + c.layout + "[a]";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -filter_complex '" + graph +
                    "' -map 0:v -map '[a]' -t 1 -c:v rawvideo -pix_fmt uyvy422 -c:a aac -b:a " + c.rate + " -y " +
                    quoted(src)),
            0);
  const std::string named = "aac," + std::to_string(c.channels) + "," + c.layout + "\n";
  ASSERT_EQ(m2t::facts(src, "a", "stream=codec_name,channels,channel_layout"), named);
  // ffmpeg's encode with the copy's framing: the writer puts 128 samples of
  // silence ahead of the 48000 (so the last unit ends with the sound), and
  // what AAC keeps of a tone depends on where its units fall.
  constexpr int kLead = 128;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -c:v copy -af adelay=" + std::to_string(kLead) +
                    "S:all=1 -c:a aac -b:a " + c.rate + " -y " + quoted(ref)),
            0);

  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + quoted(src) + " " + quoted(dst) + " 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(dst) + " 2>&1"), "");
  EXPECT_EQ(m2t::facts(dst, "a", "stream=codec_name,channels,channel_layout"), named);

  const std::vector<std::vector<int32_t>> want = channelsOf(src, c.channels, true);
  const std::vector<std::vector<int32_t>> got = channelsOf(dst, c.channels, true);
  std::vector<std::vector<int32_t>> theirs = channelsOf(ref, c.channels, true);
  for (std::vector<int32_t>& t : theirs) t.erase(t.begin(), t.begin() + std::min<size_t>(t.size(), kLead));
  ASSERT_EQ(want.size(), size_t(c.channels));
  ASSERT_EQ(got.size(), size_t(c.channels));
  ASSERT_EQ(theirs.size(), size_t(c.channels));
  double oursSum = 0, ffmpegSum = 0;
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("channel " + std::to_string(k + 1));
    // The source's second of sound, without the padding of its last unit
    // that ffmpeg's decode of the source keeps.
    EXPECT_EQ(got[k].size(), size_t(48000));
    EXPECT_EQ(want[k].size(), size_t(48128));
    // Each channel its own tone (another channel's would be near 0 dB).
    const double ours = snrOf(want[k], got[k]);
    EXPECT_GT(ours, 15.0);
    oursSum += ours;
    ffmpegSum += snrOf(want[k], theirs[k]);
  }
  // As good as ffmpeg's encode over the channels: one channel's result
  // swings by several dB from encode to encode of this re-encoded tone.
  EXPECT_GT(oursSum / c.channels, ffmpegSum / c.channels - 3.0)
      << "ours " << oursSum / c.channels << " dB, ffmpeg's " << ffmpegSum / c.channels << " dB";
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2CopyAacLayout, ::testing::ValuesIn(kAacCases),
                         [](const ::testing::TestParamInfo<AacCase>& i) { return std::string(i.param.name); });

// A copy keeps the byte order of the source's PCM ('twos' and 'in24' or
// 'in32' without the little-endian flag are big-endian): ffprobe names
// the copy's sound as the source's, every sample equal.
struct OrderCase {
  const char* codec;  // ffmpeg's
  const char* tag;    // the sample code of both
};

const OrderCase kOrderCases[] = {
    {"pcm_s16be", "twos"}, {"pcm_s16le", "sowt"}, {"pcm_s24be", "in24"},
    {"pcm_s24le", "in24"}, {"pcm_s32be", "in32"}, {"pcm_s32le", "in32"},
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.codec; }

class Mov2CopyByteOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Mov2CopyByteOrder, TheCopyKeepsTheSourcesByteOrder)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const OrderCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(std::string(c.codec) + ".mov"), dst = dir.file("copy.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000:duration=1 -t 1 -c:v rawvideo -pix_fmt uyvy422 -c:a " +
                    std::string(c.codec) + " -ac 2 -y " + quoted(src)),
            0);
  const std::string want = std::string(c.codec) + "," + c.tag + "\n";
  ASSERT_EQ(m2t::facts(src, "a", "stream=codec_name,codec_tag_string"), want);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + quoted(src) + " " + quoted(dst) + " 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(dst) + " 2>&1"), "");
  EXPECT_EQ(m2t::facts(dst, "a", "stream=codec_name,codec_tag_string"), want);
  const std::vector<std::vector<int32_t>> a = channelsOf(src, 2, false), b = channelsOf(dst, 2, false);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].size(), 48000u);
  EXPECT_TRUE(a == b);
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2CopyByteOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.codec); });

} // namespace
