// Compressed sound read through the host: AC-3 and ALAC pairs against
// ffmpeg's decode of the same track (16-bit, or 32-bit for 24-bit ALAC),
// in order and after seeks.
#include "mov2_test_util.h"

namespace {

struct SoundCase {
  const char* name;
  const char* ext;
  const char* audio;  // ffmpeg's coding
  int channels;
  int bits;           // bits of the pairs read: 16 or 32
  int tolerance;      // largest difference allowed, in LSB of those bits
  const char* decodeOptions; // ffmpeg's decoder options
};

// AC-3 dither noise is seeded from each frame on both sides, so a decode
// after a seek gives the samples of a decode from the start.
const SoundCase kSoundCases[] = {
    {"ac3_stereo_mov", "mov", "-c:a ac3 -b:a 192k", 2, 16, 1, "-cons_noisegen 1"},
    {"ac3_51_mp4", "mp4", "-c:a ac3 -b:a 384k", 6, 16, 1, "-cons_noisegen 1"},
    {"eac3_stereo_mp4", "mp4", "-c:a eac3 -b:a 192k", 2, 16, 1, "-cons_noisegen 1"},
    {"alac16_stereo_mov", "mov", "-c:a alac -sample_fmt s16p", 2, 16, 0, ""},
    {"alac16_mono_mp4", "mp4", "-c:a alac -sample_fmt s16p", 1, 16, 0, ""},
    {"alac24_6ch_mov", "mov", "-c:a alac -sample_fmt s32p", 6, 32, 0, ""},
    {"alac24_stereo_mp4", "mp4", "-c:a alac -sample_fmt s32p", 2, 32, 0, ""},
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class Mov2Sound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(Mov2Sound, PairsEqualFfmpegDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const SoundCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + "." + c.ext);
  std::string graph = "[1:a]pan=" + std::to_string(c.channels) + "c";
  for (int i = 0; i < c.channels; ++i) graph += "|c" + std::to_string(i) + "=" + std::to_string(0.8 - 0.1 * i) + "*c0";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                    "'sine=frequency=330:sample_rate=48000:duration=1' -filter_complex '" + graph +
                    "[a]' -map 0:v -map '[a]' -t 1 -c:v libx264 -preset ultrafast " + c.audio + " -y '" + file + "'"),
            0)
      << file;
  const size_t unit = size_t(c.bits / 8);
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error ") + c.decodeOptions + " -i '" + file + "' -map 0:a:0 -f " +
                        (c.bits == 16 ? "s16le" : "s32le") + " -",
                    &pcm),
            0);
  const size_t total = pcm.size() / (unit * size_t(c.channels));
  ASSERT_GT(total, 40000u);
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr) << file;
  EXPECT_EQ(f.sys.typeName, m2t::typeNameOf(file)) << file;
  XJQAUDIO aud{};
  mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(aud.wfx.channels, c.channels);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(aud.wfx.bitsPerSample, c.bits == 16 ? 16u : 24u);
  // In order from the start, then out of order (packet boundaries and
  // between them).
  std::vector<uint32_t> starts;
  for (uint32_t s = 0; s + 1920 <= total && starts.size() < 8; s += 1920) starts.push_back(s);
  for (uint32_t s : {30000u, 1536u, 4096u, 20000u, 1535u, 40000u, 5u}) starts.push_back(s);
  const int pairs = (c.channels + 1) / 2;
  for (uint32_t s : starts)
    for (int pair = 0; pair < pairs; ++pair) {
      const uint32_t count = 1920;
      pt::RawFrame r(count * 2 * uint32_t(unit));
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u)
          << " pair " << pair << " at " << s;
      ASSERT_EQ(r.rec.length, count * 2 * unit);
      int64_t worst = 0;
      for (uint32_t i = 0; i < count; ++i)
        for (int side = 0; side < 2; ++side) {
          const int ch = pair * 2 + side;
          int64_t want = 0, got = 0;
          if (c.bits == 16) {
            int16_t w = 0, g = 0;
            if (ch < c.channels) memcpy(&w, &pcm[((s + i) * size_t(c.channels) + size_t(ch)) * 2], 2);
            memcpy(&g, &r.buf[(i * 2 + size_t(side)) * 2], 2);
            want = w, got = g;
          } else {
            int32_t w = 0, g = 0;
            if (ch < c.channels) memcpy(&w, &pcm[((s + i) * size_t(c.channels) + size_t(ch)) * 4], 4);
            memcpy(&g, &r.buf[(i * 2 + size_t(side)) * 4], 4);
            want = w, got = g;
          }
          worst = std::max<int64_t>(worst, std::llabs(want - got));
        }
      EXPECT_LE(worst, c.tolerance) << " pair " << pair << " at " << s;
    }
  // Past the end and into a record too small: errors, nothing written.
  pt::RawFrame small(64);
  small.rec.length = 0;
  EXPECT_NE(mfReadFrame(&f.h, 0, 1920, 3, MF_READ_AUDIO, small.get(), nullptr), 0u);
  EXPECT_EQ(small.rec.length, 0u);
  pt::RawFrame r(1920 * 2 * uint32_t(unit));
  EXPECT_NE(mfReadFrame(&f.h, uint32_t(total) + 10, 100, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Sound, ::testing::ValuesIn(kSoundCases),
                         [](const ::testing::TestParamInfo<SoundCase>& i) { return std::string(i.param.name); });

} // namespace
