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


// Movies of one to four 16-bit mono tracks: the host pairs the tracks in
// order (tracks 0 and 1, then 2 and 3; the right side of a last odd track
// is silent), and a mask over every channel gives all of them interleaved
// in track order. Each channel equals ffmpeg's decode of its track, read in
// order and after jumps, pair by pair and all together.
class Mov2MonoTracks : public ::testing::TestWithParam<int> {};

TEST_P(Mov2MonoTracks, EveryChannelEqualsItsTrack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const int tracks = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file("mono" + std::to_string(tracks) + ".mov");
  std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25";
  for (int t = 0; t < tracks; ++t)
    cmd += " -f lavfi -i 'sine=frequency=" + std::to_string(440 + 220 * t) + ":sample_rate=48000'";
  cmd += " -map 0:v";
  for (int t = 0; t < tracks; ++t) cmd += " -map " + std::to_string(t + 1) + ":a";
  ASSERT_EQ(pt::run(cmd + " -t 0.4 -c:v prores_ks -c:a pcm_s16le -y " + ("'" + file + "'")), 0) << file;

  std::vector<std::vector<int16_t>> want(static_cast<size_t>(tracks));
  for (int t = 0; t < tracks; ++t) {
    std::vector<uint8_t> raw;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + ("'" + file + "'") + " -map 0:a:" + std::to_string(t) + " -f s16le -",
                      &raw),
              0);
    want[size_t(t)].resize(raw.size() / 2);
    memcpy(want[size_t(t)].data(), raw.data(), raw.size() / 2 * 2);
    ASSERT_EQ(want[size_t(t)].size(), 19200u) << "track " << t;
  }
  const size_t total = want[0].size();
  const auto sample = [&](size_t ch, size_t at) -> int16_t { return ch < want.size() ? want[ch][at] : 0; };

  // The whole movie through the host's reader tool: every channel
  // interleaved (a lone mono track is read as its pair, below).
  size_t wrong = 0;
  if (tracks > 1) {
    std::vector<uint8_t> all;
    ASSERT_EQ(pt::run(pt::toolPath("mfreadall") + " -a all " + ("'" + file + "'") + " 2>/dev/null", &all), 0);
    ASSERT_EQ(all.size(), total * size_t(tracks) * 2);
    for (size_t i = 0; i < total; ++i)
      for (size_t ch = 0; ch < size_t(tracks); ++ch) {
        int16_t g = 0;
        memcpy(&g, &all[(i * size_t(tracks) + ch) * 2], 2);
        if (g != want[ch][i] && !wrong++) ADD_FAILURE() << "all channels: sample " << i << " channel " << ch;
      }
    EXPECT_EQ(wrong, 0u) << "all channels";
  }

  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr) << file;
  XJQAUDIO aud{};
  mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(aud.wfx.channels, tracks);
  EXPECT_EQ(aud.wfx.bitsPerSample, 16);
  uint32_t audioMask = 0;
  mfChannels(&f.h, nullptr, &audioMask, nullptr);
  ASSERT_EQ(audioMask, (1u << (2 * ((tracks + 1) / 2))) - 1);

  const uint32_t count = 1601;
  const size_t guard = 64;
  for (uint32_t s : {0u, 1601u, 3202u, 12000u, 1024u, 16000u, 7u, 17599u}) {
    // Each pair, then the whole mask; nothing past the record's room.
    const int pairs = (tracks + 1) / 2;
    for (int pair = 0; pair < pairs + (tracks > 1 ? 1 : 0); ++pair) {
      const bool whole = pair == pairs;
      const size_t width = whole ? size_t(tracks) : 2;
      const uint32_t mask = whole ? audioMask : 3u << (2 * pair);
      pt::RawFrame r(uint32_t(count * width * 2 + guard));
      std::fill(r.buf.begin(), r.buf.end(), 0xA5);
      r.rec.capacity = uint32_t(count * width * 2);
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, count, mask, MF_READ_AUDIO, r.get(), nullptr), 0u)
          << " mask " << mask << " at " << s;
      const size_t n = std::min<size_t>(count, total - s);
      ASSERT_EQ(r.rec.length, n * width * 2) << " mask " << mask << " at " << s;
      for (size_t g = r.rec.capacity; g < r.buf.size(); ++g)
        ASSERT_EQ(r.buf[g], 0xA5) << "byte past the room, mask " << mask << " at " << s;
      wrong = 0;
      for (size_t i = 0; i < n; ++i)
        for (size_t side = 0; side < width; ++side) {
          const size_t ch = whole ? side : size_t(pair) * 2 + side;
          int16_t g = 0;
          memcpy(&g, &r.buf[(i * width + side) * 2], 2);
          if (g != sample(ch, s + i) && !wrong++)
            ADD_FAILURE() << "mask " << mask << " at " << s << " + " << i << " channel " << ch << ": " << g << " for "
                          << sample(ch, s + i);
        }
      EXPECT_EQ(wrong, 0u) << " mask " << mask << " at " << s;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2MonoTracks, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "_tracks"; });

} // namespace
