// Sound pairs that join tracks of different codings and widths: the host
// counts every track's channels in turn and reads them two at a time; each
// pair's samples equal ffmpeg's decode of the tracks they come from, in
// one width (32 bits when any track is deeper than 16), and a read never
// writes past the record's room.
#include "mov2_test_util.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Track {
  const char* codec;  // ffmpeg's coding
  int channels;
};

struct PairCase {
  const char* name;
  Track tracks[2];
  int bits;  // bits of the pairs read
};

const PairCase kPairCases[] = {
    {"aac_mono_s24_mono", {{"aac", 1}, {"pcm_s24le", 1}}, 32},
    {"s24_mono_aac_mono", {{"pcm_s24le", 1}, {"aac", 1}}, 32},
    {"s16_mono_s24_mono", {{"pcm_s16le", 1}, {"pcm_s24le", 1}}, 32},
    {"s32_mono_s16_mono", {{"pcm_s32le", 1}, {"pcm_s16le", 1}}, 32},
    {"s16_mono_aac_mono", {{"pcm_s16le", 1}, {"aac", 1}}, 16},
    {"s16_stereo_s24_stereo", {{"pcm_s16le", 2}, {"pcm_s24le", 2}}, 32},
    {"aac_stereo_s32_stereo", {{"aac", 2}, {"pcm_s32le", 2}}, 32},
    {"s16_mono_s24_stereo", {{"pcm_s16le", 1}, {"pcm_s24le", 2}}, 32},
    {"s24_stereo_aac_mono", {{"pcm_s24le", 2}, {"aac", 1}}, 32},
    {"aac_mono_s16_stereo", {{"aac", 1}, {"pcm_s16le", 2}}, 16},
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class Mov2Pairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(Mov2Pairs, EveryPairEqualsFfmpegDecodeOfItsTracks)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const PairCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + ".mov");
  std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25";
  for (int t = 0; t < 2; ++t)
    cmd += " -f lavfi -i 'sine=frequency=" + std::to_string(330 + 220 * t) + ":sample_rate=48000:duration=1'";
  cmd += " -map 0:v -map 1:a -map 2:a -t 1 -c:v rawvideo -pix_fmt uyvy422";
  for (int t = 0; t < 2; ++t) {
    const std::string n = std::to_string(t);
    cmd += std::string(" -c:a:") + n + " " + c.tracks[t].codec + " -ac:a:" + n + " " + std::to_string(c.tracks[t].channels);
  }
  ASSERT_EQ(pt::run(cmd + " -y '" + file + "'"), 0) << file;

  // The host's channels: every channel of track 0, then of track 1, each
  // as ffmpeg decodes it (AAC as 16-bit samples, which this plug-in gives).
  struct Channel {
    const std::vector<uint8_t>* pcm;
    int channels, index;
    bool aac;
  };
  std::vector<uint8_t> pcm[2];
  std::vector<Channel> host;
  size_t total = SIZE_MAX;
  for (int t = 0; t < 2; ++t) {
    const bool aac = std::string(c.tracks[t].codec) == "aac";
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:" + std::to_string(t) + " -f " +
                          (aac ? "s16le" : "s32le") + " -",
                      &pcm[t]),
              0);
    total = std::min(total, pcm[t].size() / ((aac ? 2 : 4) * size_t(c.tracks[t].channels)));
    for (int ch = 0; ch < c.tracks[t].channels; ++ch) host.push_back({&pcm[t], c.tracks[t].channels, ch, aac});
  }
  ASSERT_GT(total, 40000u);

  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr) << file;
  XJQAUDIO aud{};
  mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(aud.wfx.channels, host.size());
  const size_t unit = size_t(c.bits / 8);
  EXPECT_EQ(aud.wfx.bitsPerSample > 16, c.bits == 32);

  // In order from the start, then out of order.
  std::vector<uint32_t> starts;
  for (uint32_t s = 0; starts.size() < 5; s += 1920) starts.push_back(s);
  for (uint32_t s : {30000u, 1024u, 20000u, 7u, 40000u}) starts.push_back(s);
  const uint32_t count = 1920;
  const size_t guard = 64;
  for (uint32_t s : starts)
    for (size_t pair = 0; pair * 2 < host.size(); ++pair) {
      // Exactly the room of the pair, with bytes behind it that no read may touch.
      pt::RawFrame r(uint32_t(count * 2 * unit + guard));
      std::fill(r.buf.begin(), r.buf.end(), 0xA5);
      r.rec.capacity = uint32_t(count * 2 * unit);
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u)
          << " pair " << pair << " at " << s;
      ASSERT_EQ(r.rec.length, count * 2 * unit) << " pair " << pair << " at " << s;
      for (size_t g = count * 2 * unit; g < r.buf.size(); ++g)
        ASSERT_EQ(r.buf[g], 0xA5) << "byte " << g - count * 2 * unit << " past the room, pair " << pair << " at " << s;
      size_t wrong = 0;
      for (uint32_t i = 0; i < count; ++i)
        for (int side = 0; side < 2; ++side) {
          const size_t ch = pair * 2 + size_t(side);
          int64_t got = 0;
          if (unit == 2) {
            int16_t g = 0;
            memcpy(&g, &r.buf[(i * 2 + size_t(side)) * 2], 2);
            got = int64_t(g) * 65536;
          } else {
            int32_t g = 0;
            memcpy(&g, &r.buf[(i * 2 + size_t(side)) * 4], 4);
            got = g;
          }
          int64_t want = 0, slack = 0;
          if (ch < host.size()) {
            const Channel& h = host[ch];
            const size_t at = (size_t(s) + i) * size_t(h.channels) + size_t(h.index);
            if (h.aac) {
              int16_t w = 0;
              memcpy(&w, &(*h.pcm)[at * 2], 2);
              want = int64_t(w) * 65536;
              slack = 65536;  // a decoder's rounding: one 16-bit step
            } else {
              int32_t w = 0;
              memcpy(&w, &(*h.pcm)[at * 4], 4);
              want = unit == 2 ? int64_t(w >> 16) * 65536 : w;
            }
          }
          if (std::llabs(got - want) > slack && !wrong++)
            ADD_FAILURE() << "pair " << pair << " at " << s << " + " << i << " side " << side << ": " << got << " for "
                          << want;
        }
      EXPECT_EQ(wrong, 0u) << " pair " << pair << " at " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Pairs, ::testing::ValuesIn(kPairCases),
                         [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

} // namespace
