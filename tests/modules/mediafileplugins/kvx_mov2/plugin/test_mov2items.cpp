// The plug-in's answers to the host's item and codec-option questions on
// an open movie (its sizes, its data rate in kbit/s as ffprobe's packet
// sizes give it, MPEG video at its nominal figure), and its movie-free
// helpers: ADTS headers before raw AAC frames (a decoder takes the framed
// stream as ffmpeg's own ADTS output) and the drift-free spread of sound
// samples over frames.
#include "mov2_test_util.h"
#include "mov2helpers.h"

#include <numeric>

namespace {

using m2t::quoted;

// An object of the plug-in opened on `path` for reading; deleted with it.
struct Object {
  pt::Plugin plugin{"kvx_mov2.k3q"};
  CAMediaFile* o = nullptr;
  explicit Object(const std::string& path)
  {
    if (!plugin.ok()) return;
    o = plugin.open(plugin.create(0), path.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 0);
  }
  ~Object()
  {
    if (o) plugin.destroy(o);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
};

// ffprobe's kilobits a second of the video, as the plug-in measures it:
// every packet's bytes over the frames' duration.
uint32_t probedRate(const std::string& file, double fps)
{
  uint64_t bytes = 0, frames = 0;
  for (const std::string& l : m2t::lines(m2t::facts(file, "v:0", "packet=size"))) {
    bytes += uint64_t(atoll(l.c_str()));
    ++frames;
  }
  const float seconds = float(frames) / float(fps);
  return uint32_t(uint64_t(float(bytes) / seconds) * 8 / 1000);
}

struct ItemCase {
  const char* name;
  const char* video;  // ffmpeg's options
  int width, height;
  bool mpeg;          // the rate reported at its nominal figure
};

const ItemCase kItemCases[] = {
    {"mpeg2_sd", "-c:v mpeg2video -pix_fmt yuv422p -b:v 18M -minrate 18M -maxrate 18M -bufsize 9M", 720, 576, true},
    {"prores", "-c:v prores_ks -profile:v 1", 320, 240, false},
};

void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

class Mov2Items : public ::testing::TestWithParam<ItemCase> {};

TEST_P(Mov2Items, ItemsAnswerTheMoviesFigures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const ItemCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + ".mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                    std::to_string(c.height) + ":rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 " + c.video +
                    " -c:a pcm_s24le -y " + quoted(file)),
            0);
  Object m(file);
  ASSERT_NE(m.o, nullptr);
  uint32_t want = probedRate(file, 25);
  if (c.mpeg) {
    const uint32_t bands[][3] = {{16000, 18499, 17500}, {19000, 20999, 20000}, {24000, 25999, 25000},
                                 {29000, 30999, 30000}, {34000, 35999, 35000}, {39000, 40999, 40000},
                                 {45000, 54999, 50000}};
    bool banded = false;
    for (const auto& b : bands)
      if (want >= b[0] && want <= b[1]) want = b[2], banded = true;
    if (!banded && want > 1000) want = want / 500 * 500;
  }
  ASSERT_GT(want, 1000u);
  EXPECT_EQ(m.o->GetItem(7), want);
  // The video record carries it as its data-rate word (the host's QC reads it).
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.sampleSize, want);
  EXPECT_EQ(m.o->GetItem(2), uint32_t(c.height));
  EXPECT_EQ(m.o->GetItem(3), uint32_t(c.width));
  EXPECT_EQ(m.o->GetItem(5), 1u);
  EXPECT_EQ(m.o->GetItem(8), 1u);  // no interval recorded
  EXPECT_EQ(m.o->GetItem(9), 0u);
  EXPECT_EQ(m.o->GetItem(10), 48000u);
  EXPECT_EQ(m.o->GetItem(11), 24u);
  EXPECT_EQ(m.o->GetItem(12), 0xFFFFFFFFu);
  EXPECT_EQ(m.o->GetItem(99), 0xFFFFFFFFu);
  for (uint32_t item : {2u, 3u, 7u, 11u, 12u}) EXPECT_EQ(m.o->GetAudItem(item, 3), m.o->GetItem(item)) << item;
  // A codec option asked with 0xFFFFFFFF answers the movie's figure, as
  // the item query does, and changes nothing: the sample rate 48000, the
  // sizes and the data rate measured.
  constexpr uint32_t kAsk = 0xFFFFFFFFu;
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 10, kAsk, nullptr), 48000u);
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 2, kAsk, nullptr), uint32_t(c.height));
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 3, kAsk, nullptr), uint32_t(c.width));
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 7, kAsk, nullptr), want);
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 11, kAsk, nullptr), 24u);
  for (uint32_t option = 0; option <= 40; ++option)
    EXPECT_EQ(m.o->SetCodecOption(0, 0, option, kAsk, nullptr), m.o->GetItem(option)) << option;
  // A rate given is not kept (the answer stays 48000); bits given are.
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 10, 44100, nullptr), 48000u);
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 10, kAsk, nullptr), 48000u);
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 11, 16, nullptr), 16u);
  EXPECT_EQ(m.o->SetCodecOption(0, 0, 11, kAsk, nullptr), 16u);
  EXPECT_EQ(m.o->GetItem(11), 16u);
  EXPECT_EQ(m.o->GetItem(2), uint32_t(c.height));
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Items, ::testing::ValuesIn(kItemCases),
                         [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.name); });

TEST(Mov2CodecOptions, TheTableAndNothingElse)
{
  pt::Plugin plugin("kvx_mov2.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.create(0);
  ASSERT_NE(o, nullptr);
  const struct {
    uint32_t option;
    const char* name;
    const char* units;
    uint32_t minimum, maximum, supported;
  } rows[] = {
      {1, "Frame Rate", "FPS", 2398, 6000, 1},
      {2, "Height", "Pixels", 486, 576, 1},
      {3, "Width", "Pixels", 720, 720, 1},
      {4, "Bit Count", "Bits", 16, 16, 0},
      {7, "Data Rate", "KBytes / Sec", 20000000, 200000000, 0},
      {8, "KeyFrame Interval", "Frames", 0, 65535, 0},
      {10, "Audio Sample Rate", "Samples / Sec.", 48000, 48000, 0},
      {15, "Codec Description", "Text", 0, 0, 0},
  };
  for (const auto& r : rows) {
    uint32_t type = 0, lo = 7, hi = 7, supported = 9;
    char name[64] = "x", units[64] = "x";
    EXPECT_EQ(o->GetCodecOptions(5, 6, r.option, &type, &lo, &hi, name, units, &supported), r.option);
    EXPECT_EQ(type, 32u);
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(units, r.units);
    EXPECT_EQ(lo, r.minimum) << r.name;
    EXPECT_EQ(hi, r.maximum) << r.name;
    EXPECT_EQ(supported, r.supported) << r.name;
  }
  for (uint32_t option : {0u, 12u, 16u, 1000u}) {
    uint32_t type = 5, lo = 7, hi = 8, supported = 9;
    char name[64] = "x", units[64] = "x";
    EXPECT_EQ(o->GetCodecOptions(0, 0, option, &type, &lo, &hi, name, units, &supported), 0xFFFFFFFFu) << option;
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(units, "");
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(lo, 7u);  // untouched
    EXPECT_EQ(hi, 8u);
  }
  plugin.destroy(o);
}

TEST(Mov2Adts, HeaderOfTheRulesExample)
{
  std::vector<uint8_t> frame(300, 0x21), out(400, 0);
  EXPECT_EQ(AddAdtsHeader(out.data(), 400, frame.data(), 300, true, nullptr, 0, 48000, 2), 307u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7),
            (std::vector<uint8_t>{0xFF, 0xF1, 0x4C, 0x80, 0x26, 0x7F, 0xFC}));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin() + 7));
  // Already framed, or not asked: copied as it is.
  frame[0] = 0xFF, frame[1] = 0xF1;
  EXPECT_EQ(AddAdtsHeader(out.data(), 400, frame.data(), 300, true, nullptr, 0, 48000, 2), 300u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin()));
  frame[0] = 0x21;
  EXPECT_EQ(AddAdtsHeader(out.data(), 400, frame.data(), 300, false, nullptr, 0, 48000, 2), 300u);
  // Refusals.
  EXPECT_EQ(AddAdtsHeader(nullptr, 400, frame.data(), 300, true, nullptr, 0, 48000, 2), 0u);
  EXPECT_EQ(AddAdtsHeader(out.data(), 400, nullptr, 300, true, nullptr, 0, 48000, 2), 0u);
  EXPECT_EQ(AddAdtsHeader(out.data(), 400, frame.data(), 0, true, nullptr, 0, 48000, 2), 0u);
  EXPECT_EQ(AddAdtsHeader(out.data(), 299, frame.data(), 300, true, nullptr, 0, 48000, 2), 0u);
  EXPECT_EQ(AddAdtsHeader(out.data(), 306, frame.data(), 300, true, nullptr, 0, 48000, 2), 0u);
  std::vector<uint8_t> big(8185), room(9000);
  EXPECT_EQ(AddAdtsHeader(room.data(), 9000, big.data(), 8185, true, nullptr, 0, 48000, 2), 0u);  // 8192 > 8191
  EXPECT_EQ(AddAdtsHeader(room.data(), 9000, big.data(), 8184, true, nullptr, 0, 48000, 2), 8191u);
  // Rates outside the table take index 4; the configuration wins.
  EXPECT_EQ(AdtsRateIndex(44100), 4);
  EXPECT_EQ(AdtsRateIndex(7350), 12);
  EXPECT_EQ(AdtsRateIndex(12345), 4);
  const uint8_t config[2] = {0x11, 0x88};  // AAC LC, 48,000 Hz, one channel
  int profile = 0, index = 0, channels = 0;
  ParseAudioSpecificConfig(config, 2, 96000, 6, &profile, &index, &channels);
  EXPECT_EQ(profile, 1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(channels, 1);
  ParseAudioSpecificConfig(nullptr, 0, 96000, 0, &profile, &index, &channels);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(channels, 2);
  ParseAudioSpecificConfig(nullptr, 0, 96000, 9, &profile, &index, &channels);
  EXPECT_EQ(channels, 7);
}

// ffmpeg's raw AAC frames of a movie, framed here, decode as ffmpeg's own
// ADTS stream of the same frames does.
TEST(Mov2Adts, FramedPacketsDecodeAsFfmpegsAdtsStream)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string movie = dir.file("aac.mov"), adts = dir.file("ref.aac"), ours = dir.file("ours.aac");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=500:sample_rate=48000 -t 0.5 -ac 2 "
                    "-c:a aac -y " + quoted(movie)),
            0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(movie) + " -c:a copy -f adts -y " + quoted(adts)), 0);
  // The raw frames: ffmpeg's ADTS stream without its headers (7 bytes, no CRC).
  const std::vector<uint8_t> ref = pt::readFile(adts);
  std::vector<uint8_t> framed;
  const uint8_t config[2] = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
  for (size_t at = 0; at + 7 <= ref.size();) {
    const size_t total = size_t(ref[at + 3] & 3) << 11 | size_t(ref[at + 4]) << 3 | ref[at + 5] >> 5;
    ASSERT_GT(total, 7u);
    std::vector<uint8_t> out(total + 16);
    ASSERT_EQ(AddAdtsHeader(out.data(), uint32_t(out.size()), &ref[at + 7], int32_t(total - 7), true, config, 2, 48000, 2),
              uint32_t(total));
    framed.insert(framed.end(), out.begin(), out.begin() + long(total));
    at += total;
  }
  EXPECT_EQ(framed, ref);
  ASSERT_TRUE(pt::writeFile(ours, framed.data(), framed.size()));
  std::vector<uint8_t> a, b;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(adts) + " -f s16le -", &a), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(ours) + " -f s16le -", &b), 0);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST(Mov2Cadence, StepsAddUpWithoutDrift)
{
  SampleCadence c;
  c.numerator = 48000 * 1001;
  c.divisor = 30000;
  std::vector<int64_t> steps;
  for (int i = 0; i < 5; ++i) steps.push_back(c.Step());
  EXPECT_EQ(steps, (std::vector<int64_t>{1601, 1602, 1601, 1602, 1602}));
  EXPECT_EQ(c.total, 8008);
  EXPECT_EQ(c.last, 1602);
  for (int i = 5; i < 30000; ++i) {
    const int64_t s = c.Step();
    EXPECT_TRUE(s == 1601 || s == 1602) << i;
  }
  EXPECT_EQ(c.total, 48000 * 1001);
  // 25 frames a second: 1920 each, no remainder.
  SampleCadence pal;
  pal.numerator = 48000;
  pal.divisor = 25;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pal.Step(), 1920);
  // A numerator or divisor of 0 steps 0.
  SampleCadence none;
  none.numerator = 48000;
  EXPECT_EQ(none.Step(), 0);
  EXPECT_EQ(none.total, 0);
  none.divisor = 25;
  none.numerator = 0;
  EXPECT_EQ(none.Step(), 0);
  EXPECT_EQ(none.last, 0);
}

} // namespace
