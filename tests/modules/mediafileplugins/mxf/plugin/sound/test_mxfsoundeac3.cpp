// E-AC-3 in sound elements (byte-swapped words cut anywhere, as AC-3 is
// stored) read by sample through the stream decoder, against ffmpeg's
// decode of the same stream; and the E-AC-3 frame header sizes.
#include "mxfaudiocompressed.h"
#include "plugin_test_util.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

struct Elements : MxfSoundElementSource {
  std::vector<std::vector<uint8_t>> units;
  bool Element(uint32_t unit, std::vector<uint8_t>* out) override
  {
    if (unit >= units.size()) return false;
    *out = units[unit];
    return true;
  }
};

uint32_t WorstDiff(const uint8_t* a, const uint8_t* b, size_t samples)
{
  uint32_t worst = 0;
  for (size_t i = 0; i < samples; ++i) {
    int16_t x, y;
    std::memcpy(&x, a + i * 2, 2);
    std::memcpy(&y, b + i * 2, 2);
    worst = std::max<uint32_t>(worst, uint32_t(std::abs(int(x) - int(y))));
  }
  return worst;
}

// The codes a file may give E-AC-3 under.
class MxfEac3Sound : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MxfEac3Sound, ReadsInOrderAndAfterSeeksMatchFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const uint32_t fileCode = GetParam();
  ASSERT_TRUE(MxfIsAc3Family(fileCode));
  pt::TempDir dir;
  const std::string raw = dir.file("s.eac3");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)':s=48000\" "
                    "-t 1 -c:a eac3 -b:a 192k -f eac3 '" + raw + "'"),
            0);
  std::vector<uint8_t> stream = pt::readFile(raw), ref;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + raw + "' -f s16le -ac 2 -", &ref), 0);
  ASSERT_GT(stream.size(), 4000u);
  // A frame's own header gives its size and samples.
  EXPECT_EQ(MxfAc3FrameBytes(stream.data(), stream.size()), 768u);
  EXPECT_EQ(MxfAc3FrameSamples(stream.data(), stream.size()), 1536u);
  Elements els;
  const size_t per = 960;  // a 25 fps unit's bytes at 192 kbit/s
  for (size_t at = 0; at < stream.size(); at += per) {
    std::vector<uint8_t> e(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + per)));
    if (e.size() % 2) e.push_back(0);
    for (size_t i = 0; i < e.size(); i += 2) std::swap(e[i], e[i + 1]);
    els.units.push_back(e);
  }
  XJQAUDIO a{};
  a.fccHandler = MxfSoundDecoderCode(fileCode);
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  std::unique_ptr<KV_Audio_Decode> dec(new KV_Audio_Decode());
  ASSERT_EQ(dec->Init(&a), 0u);
  MxfCompressedStream st;
  const uint32_t total = uint32_t(ref.size() / 4);
  std::vector<uint8_t> out(1920 * 4 + 16);
  uint32_t at = 0;
  while (at + 1920 <= total - 2048) {
    int32_t got = MxfReadCompressedSound(dec, a, st, els, true, 1920, at, 1920, out.data(), uint32_t(out.size()), 12);
    ASSERT_EQ(got, 1920 * 4) << at;
    EXPECT_LE(WorstDiff(out.data(), ref.data() + size_t(at) * 4, 1920 * 2), 2u) << at;
    at += 1920;
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 10; ++i) {
    const uint32_t from = rng() % (total - 6000);
    const uint32_t n = 1 + rng() % 1900;
    int32_t got = MxfReadCompressedSound(dec, a, st, els, true, 1920, from, n, out.data(), uint32_t(out.size()), 12);
    ASSERT_EQ(got, int32_t(n * 4)) << from;
    EXPECT_LE(WorstDiff(out.data(), ref.data() + size_t(from) * 4, n * 2), 2u) << "seek to " << from;
  }
}

// Files label E-AC-3 as AC-3 too: the same frames reach the same decoder.
INSTANTIATE_TEST_SUITE_P(Codes, MxfEac3Sound,
                         ::testing::Values(0x65632D33u /* ec-3 */, 0x65616333u /* eac3 */, 0x61632D33u /* ac-3 */),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return std::string(i.param == 0x65632D33u ? "ec3" : i.param == 0x65616333u ? "eac3" : "ac3");
                         });

TEST(MxfEac3Frames, HeaderSizesAndSamples)
{
  struct Row {
    uint8_t b2, b3, b4, b5;
    uint32_t bytes, samples;
  } rows[] = {
      {0x01, 0x7F, 0x34, 0x80, 768, 1536},   // independent, 6 blocks
      {0x00, 0xFF, 0x04, 0x80, 512, 256},    // 1 block
      {0x00, 0xFF, 0x14, 0x80, 512, 512},    // 2 blocks
      {0x07, 0xFF, 0x24, 0x58, 4096, 768},   // 3 blocks, bsid 11, largest size
      {0x40, 0x0F, 0xC4, 0x80, 32, 1536},    // dependent; reduced rate: 6 blocks
      {0xC0, 0x0F, 0x34, 0x80, 0, 0},        // reserved stream type
      {0x00, 0x10, 0x50, 0x40, 556, 1536},   // bsid 8: the AC-3 table (44.1 kHz, 128 kbit/s)
  };
  for (const Row& r : rows) {
    const uint8_t h[6] = {0x0B, 0x77, r.b2, r.b3, r.b4, r.b5};
    EXPECT_EQ(MxfAc3FrameBytes(h, 6), r.bytes) << int(r.b2) << " " << int(r.b4);
    EXPECT_EQ(MxfAc3FrameSamples(h, 6), r.samples) << int(r.b2) << " " << int(r.b4);
  }
  EXPECT_EQ(MxfSoundDecoderCode(0x65632D33u), 0x65616333u);
  EXPECT_EQ(MxfSoundDecoderCode(0x61632D33u), 0x61632D33u);
  EXPECT_FALSE(MxfIsAc3Family(0x61616320u));
}

}  // namespace
