// Compressed sound elements (AC-3 in byte-swapped words cut anywhere, AAC
// one packet an element) read by sample through the stream decoder, against
// ffmpeg's decode of the same stream.
#include "mxfaudiocompressed.h"
#include "plugin_test_util.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

struct Cut : MxfSoundElementSource {
  std::vector<std::vector<uint8_t>> units;
  int reads = 0;
  bool Element(uint32_t unit, std::vector<uint8_t>* out) override
  {
    ++reads;
    if (unit >= units.size()) return false;
    *out = units[unit];
    return true;
  }
};

struct CompressedCase {
  const char* name;
  const char* args;   // ffmpeg encoder and muxer
  uint32_t fcc;
  double samplesPerUnit;  // the reader's samples per edit unit
  bool seeks;             // units carry their samples exactly, so seeks land exactly
};

class MxfCompressedSound : public ::testing::TestWithParam<CompressedCase> {};

// ADTS frames of a stream: each frame's length is in its header.
std::vector<std::vector<uint8_t>> AdtsFrames(const std::vector<uint8_t>& s)
{
  std::vector<std::vector<uint8_t>> out;
  size_t at = 0;
  while (at + 7 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF0) == 0xF0) {
    size_t n = (size_t(s[at + 3] & 3) << 11) | size_t(s[at + 4]) << 3 | s[at + 5] >> 5;
    if (n < 7 || at + n > s.size()) break;
    out.emplace_back(s.begin() + long(at), s.begin() + long(at + n));
    at += n;
  }
  return out;
}

TEST_P(MxfCompressedSound, ReadsByFrameMatchFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const CompressedCase& c = GetParam();
  pt::TempDir dir;
  const std::string raw = dir.file("s.raw");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)':s=48000\" "
                    "-t 1 " + std::string(c.args) + " '" + raw + "'"),
            0);
  std::vector<uint8_t> stream = pt::readFile(raw), ref;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + raw + "' -f s16le -ac 2 -", &ref), 0);
  Cut cut;
  if (c.fcc == KVAD_FCC_AC3) {
    // Elements of a unit's worth of bytes, the frames cut anywhere, each
    // 16-bit word byte-swapped as the elements store them.
    const size_t per = 960;
    for (size_t at = 0; at < stream.size(); at += per) {
      std::vector<uint8_t> e(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + per)));
      if (e.size() % 2) e.push_back(0);
      for (size_t i = 0; i < e.size(); i += 2) std::swap(e[i], e[i + 1]);
      cut.units.push_back(e);
    }
  } else {
    cut.units = AdtsFrames(stream);
  }
  ASSERT_GT(cut.units.size(), 10u);
  XJQAUDIO a{};
  a.fccHandler = c.fcc;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  std::unique_ptr<KV_Audio_Decode> dec(new KV_Audio_Decode());
  ASSERT_EQ(dec->Init(&a), 0u);
  MxfCompressedStream st;
  const uint32_t total = uint32_t(ref.size() / 4);
  std::vector<uint8_t> out(1920 * 4 + 16);
  // In order, frame by frame, and then again from the start.
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t at = 0, worst = 0;
    while (at + 1920 <= total - 2048) {
      int32_t got = MxfReadCompressedSound(dec, a, st, cut, c.fcc == KVAD_FCC_AC3, c.samplesPerUnit, at, 1920,
                                           out.data(), uint32_t(out.size()), 12);
      ASSERT_EQ(got, 1920 * 4) << "pass " << pass << " at " << at;
      for (uint32_t i = 0; i < 1920 * 2; ++i) {
        int16_t x, y;
        std::memcpy(&x, out.data() + i * 2, 2);
        std::memcpy(&y, ref.data() + size_t(at) * 4 + i * 2, 2);
        worst = std::max<uint32_t>(worst, uint32_t(std::abs(int(x) - int(y))));
      }
      at += 1920;
    }
    // ffmpeg rounds x * 32768; the decoder truncates x * 32767.
    EXPECT_LE(worst, 2u) << "pass " << pass;
  }
  // Seeks, forward and back: the decoder is fed again from before the start.
  if (c.seeks) {
    std::mt19937 rng(3);
    for (int i = 0; i < 12; ++i) {
      const uint32_t at = rng() % (total - 6000);
      const uint32_t n = 1 + rng() % 1900;
      int32_t got = MxfReadCompressedSound(dec, a, st, cut, c.fcc == KVAD_FCC_AC3, c.samplesPerUnit, at, n,
                                           out.data(), uint32_t(out.size()), 12);
      ASSERT_EQ(got, int32_t(n * 4)) << at;
      uint32_t worst = 0;
      for (uint32_t k = 0; k < n * 2; ++k) {
        int16_t x, y;
        std::memcpy(&x, out.data() + k * 2, 2);
        std::memcpy(&y, ref.data() + size_t(at) * 4 + k * 2, 2);
        worst = std::max<uint32_t>(worst, uint32_t(std::abs(int(x) - int(y))));
      }
      EXPECT_LE(worst, 2u) << "seek to " << at << " count " << n;
    }
  }
  // A record too small for the count gets what it holds; a count of 0 or
  // a missing buffer gives nothing.
  int32_t got = MxfReadCompressedSound(dec, a, st, cut, c.fcc == KVAD_FCC_AC3, c.samplesPerUnit, 0, 1920, out.data(),
                                       403, 12);
  EXPECT_EQ(got, 400);
  EXPECT_EQ(MxfReadCompressedSound(dec, a, st, cut, false, c.samplesPerUnit, 0, 10, nullptr, 400, 12), 0);
  // Past the stream's end: what is left, then nothing, never a loop.
  cut.reads = 0;
  got = MxfReadCompressedSound(dec, a, st, cut, c.fcc == KVAD_FCC_AC3, c.samplesPerUnit, total + 48000, 1920,
                               out.data(), uint32_t(out.size()), 12);
  EXPECT_LE(got, 0);
  EXPECT_LE(cut.reads, 12);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MxfCompressedSound,
                         ::testing::Values(CompressedCase{"ac3", "-c:a ac3 -b:a 192k -f ac3", KVAD_FCC_AC3, 1920, true},
                                           CompressedCase{"aac", "-c:a aac -f adts", KVAD_FCC_AAC, 1024, true},
                                           CompressedCase{"aac_short_packets", "-c:a aac -f adts", KVAD_FCC_AAC,
                                                          1920, false}),
                         [](const ::testing::TestParamInfo<CompressedCase>& i) { return std::string(i.param.name); });

TEST(MxfCompressedSoundFrames, Ac3FrameSizes)
{
  struct Row {
    uint8_t byte4;
    uint32_t bytes;
  } rows[] = {{0x00, 128}, {0x1E, 1792}, {0x25, 2560}, {0x40, 138}, {0x41, 140}, {0x80, 192}, {0xC0, 0}, {0x26, 0}};
  for (const Row& r : rows) {
    uint8_t h[5] = {0x0B, 0x77, 0, 0, r.byte4};
    EXPECT_EQ(MxfAc3FrameBytes(h, 5), r.bytes) << int(r.byte4);
  }
  uint8_t bad[5] = {0x0B, 0x78, 0, 0, 0};
  EXPECT_EQ(MxfAc3FrameBytes(bad, 5), 0u);
  EXPECT_EQ(MxfAc3FrameBytes(bad, 4), 0u);
}

}  // namespace

namespace {

struct Bytes : MxfByteSource {
  std::vector<uint8_t> b;
  size_t Read(int64_t offset, uint8_t* out, size_t n) override
  {
    if (offset < 0 || size_t(offset) >= b.size()) return 0;
    n = std::min(n, b.size() - size_t(offset));
    std::memcpy(out, b.data() + offset, n);
    return n;
  }
};

int16_t At(const std::vector<uint8_t>& v, size_t i)
{
  int16_t x;
  std::memcpy(&x, v.data() + i * 2, 2);
  return x;
}

TEST(MxfMpegClipSound, FramesOfTheElementDecodeBySample)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string raw = dir.file("s.mp2");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)':s=48000\" "
                    "-t 1 -c:a mp2 -b:a 192k -f mp2 '" + raw + "'"),
            0);
  std::vector<uint8_t> stream = pt::readFile(raw), ref;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + raw + "' -f s16le -ac 2 -", &ref), 0);
  uint32_t spf = 0, bytes = 0;
  ASSERT_TRUE(MxfMpegFrameGeometry(stream.data(), &spf, &bytes));
  EXPECT_EQ(spf, 1152u);
  EXPECT_EQ(bytes, 576u);
  // A file of: 100 bytes before the essence, the element's key and length,
  // the frames; one frame in the middle damaged.
  Bytes file;
  file.b.assign(100, 0);
  const uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 1, 2, 1, 1, 0x0d, 1, 3, 1, 0x16, 1, 0x05, 0};
  file.b.insert(file.b.end(), key, key + 16);
  const uint32_t n = uint32_t(stream.size());
  const uint8_t ber[5] = {0x84, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  file.b.insert(file.b.end(), ber, ber + 5);
  file.b.insert(file.b.end(), stream.begin(), stream.end());
  const size_t damaged = 20;  // this frame's header is gone: its samples are silence
  file.b[121 + damaged * bytes] = 0;
  XJQAUDIO a{};
  a.fccHandler = KVAD_FCC_MP2;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  std::unique_ptr<KV_Audio_Decode> dec(new KV_Audio_Decode());
  ASSERT_EQ(dec->Init(&a), 0u);
  MxfMpegClipState st;
  const uint32_t total = uint32_t(ref.size() / 4);
  std::vector<uint8_t> out(4000 * 4);
  auto check = [&](uint32_t at, uint32_t count) {
    int32_t got = MxfReadMpegClipSound(dec, a, st, file, 100, int64_t(file.b.size()), at, count, out.data(),
                                       uint32_t(out.size()));
    ASSERT_EQ(got, int32_t(count * 4)) << at;
    uint32_t worst = 0;
    for (uint32_t i = 0; i < count * 2; ++i) {
      const uint64_t s = at + i / 2;
      // The damaged frame and the one after it (its filter bank starts cold).
      if (s >= damaged * 1152 && s < (damaged + 2) * 1152) {
        if (s < (damaged + 1) * 1152) {
          EXPECT_EQ(At(out, i), 0) << s;
        }
        continue;
      }
      worst = std::max<uint32_t>(worst, uint32_t(std::abs(At(out, i) - At(ref, size_t(at) * 2 + i))));
    }
    EXPECT_LE(worst, 2u) << "at " << at;
  };
  for (uint32_t at = 0; at + 1920 < total - 2000; at += 1920) check(at, 1920);
  std::mt19937 rng(5);
  for (int i = 0; i < 10; ++i) check(rng() % (total - 5000), 1 + rng() % 3999);
  // An element that does not begin with a frame header reads nothing.
  Bytes bad = file;
  bad.b[121] = 0;
  MxfMpegClipState st2;
  EXPECT_EQ(MxfReadMpegClipSound(dec, a, st2, bad, 100, int64_t(bad.b.size()), 0, 100, out.data(), 400), 0);
  EXPECT_FALSE(st2.parsed);
}

}  // namespace
