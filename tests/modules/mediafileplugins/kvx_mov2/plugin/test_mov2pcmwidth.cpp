// Uncompressed sound of 8 bits and of 32- and 64-bit floats read through
// the host: 8-bit samples come as 16-bit pairs, floats as full-scale 32-bit
// pairs, each bit-exact against ffmpeg's s32le conversion of the same track.
#include "plugin_test_util.h"

namespace {

struct WidthCase {
  const char* name;
  const char* codec; // ffmpeg's coding
  int channels;
  int bits; // bits of the pairs read
};

// Both byte orders and both float sizes appear, and each four-channel row makes the pair loop run
// twice, so the second pair is checked as well as the first.
const WidthCase kWidthCases[] = {
    {"u8_stereo", "pcm_u8", 2, 16},       {"s8_quad", "pcm_s8", 4, 16},
    {"f64le_stereo", "pcm_f64le", 2, 32}, {"f64be_quad", "pcm_f64be", 4, 32},
    {"f32le_stereo", "pcm_f32le", 2, 32}, {"f32be_quad", "pcm_f32be", 4, 32},
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class Mov2PcmWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(Mov2PcmWidth, PairsEqualFfmpegConversion)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const WidthCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + ".mov");
  // Each channel its own tone and level, up to full scale and beyond (the
  // float tracks keep values over 1, which clip).
  std::string graph;
  // Channel i sounds at 220 + 110 * i Hz, so channel 3 has 550 Hz. Swapped channels or pairs then
  // give different samples instead of passing unnoticed.
  for (int i = 0; i < c.channels; ++i)
    graph += "sine=frequency=" + std::to_string(220 + 110 * i) + ":sample_rate=48000:duration=1,aformat=sample_fmts=dbl,volume=" +
             std::to_string(1.0 + 0.6 * i) + ",aformat=sample_fmts=dbl:channel_layouts=mono[s" + std::to_string(i) + "];";
  // The labels are listed in channel order because amerge interleaves its inputs in the order
  // given.
  for (int i = 0; i < c.channels; ++i) graph += "[s" + std::to_string(i) + "]";
  graph += "amerge=inputs=" + std::to_string(c.channels) + "[a]";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -filter_complex '" + graph +
                    "' -map 0:v -map '[a]' -t 1 -c:v rawvideo -pix_fmt uyvy422 -c:a " + c.codec + " -y '" + file +
                    "'"),
            0)
      << file;
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f s32le -", &pcm), 0);
  const size_t total = pcm.size() / (4 * size_t(c.channels));
  // The farthest read below starts at 45000 and takes 1920 samples, ending at 46920. This floor
  // keeps the index into pcm inside the reference.
  ASSERT_GE(total, 47000u);
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr) << file;
  XJQAUDIO aud{};
  mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(aud.wfx.channels, c.channels);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  const size_t unit = size_t(c.bits / 8);
  std::vector<uint32_t> starts;
  for (uint32_t s = 0; starts.size() < 6; s += 1920) starts.push_back(s);
  // These jump forward and back, and 7 and 1919 lie off the 1920 grid, so a reader that relies on
  // going straight on or on whole blocks would show it.
  for (uint32_t s : {30000u, 7u, 45000u, 1919u}) starts.push_back(s);
  for (uint32_t s : starts)
    for (int pair = 0; pair < c.channels / 2; ++pair) {
      const uint32_t count = 1920;
      pt::RawFrame r(count * 2 * uint32_t(unit));
      // The mask has two bits for a pair: 3 asks for channels 0 and 1, 12 for channels 2 and 3.
      ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u)
          << " pair " << pair << " at " << s;
      ASSERT_EQ(r.rec.length, count * 2 * unit);
      size_t wrong = 0;
      for (uint32_t i = 0; i < count; ++i)
        for (int side = 0; side < 2; ++side) {
          int32_t want = 0;
          // The reference interleaves all channels in 4-byte values. With four channels, s = 7, i
          // = 0, pair 1 and side 0, the value is number 30, at byte 120.
          memcpy(&want, &pcm[((s + i) * size_t(c.channels) + size_t(pair * 2 + side)) * 4], 4);
          int32_t got = 0;
          if (unit == 2) {
            int16_t g = 0;
            memcpy(&g, &r.buf[(i * 2 + size_t(side)) * 2], 2);
            // A 16-bit sample is compared in the top half of 32 bits, so 0xFF00 becomes
            // 0xFF000000. Shifting it as unsigned avoids a left shift of a negative number.
            got = int32_t(uint32_t(uint16_t(g)) << 16);
          } else {
            memcpy(&got, &r.buf[(i * 2 + size_t(side)) * 4], 4);
          }
          // The count goes up at each mismatch, but the message appears for the first one of a
          // read, which keeps a wholly wrong pair from flooding the log.
          if (got != want && !wrong++)
            ADD_FAILURE() << "pair " << pair << " at " << s << " + " << i << " side " << side << ": " << got
                          << " for " << want;
        }
      EXPECT_EQ(wrong, 0u) << " pair " << pair << " at " << s;
    }
  // A record whose data length already exceeds its room: refused, untouched.
  pt::RawFrame r(1920 * 2 * uint32_t(unit));
  // The buffer is large enough for the request, so the refusal can come only from the length
  // field. The call must also set that field back to 0.
  r.rec.length = r.rec.capacity + 1;
  const std::vector<uint8_t> before = r.buf;
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1920, 3, MF_READ_AUDIO, r.get(), nullptr), 0xFFFFFFFEu);
  EXPECT_EQ(r.rec.length, 0u);
  EXPECT_EQ(r.buf, before);
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2PcmWidth, ::testing::ValuesIn(kWidthCases),
                         [](const ::testing::TestParamInfo<WidthCase>& i) { return std::string(i.param.name); });

} // namespace
