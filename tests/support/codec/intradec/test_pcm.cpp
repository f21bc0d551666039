// The I_PCM generator's own check: ffmpeg decodes its pictures to exactly
// the samples it wrote. The decoder takes the stream and delivers every
// picture once with those samples.
#include <gtest/gtest.h>

#include <stdio.h>

#include "decoder.h"
#include "idec_decode.h"
#include "pcm_generator.h"

using namespace idectest;

namespace {

uint8_t pattern(uint32_t picture, int plane, uint32_t x, uint32_t y)
{
  // Every value 0..255 appears; pictures and planes differ.
  return (uint8_t)(x * 7 + y * 13 + (uint32_t)plane * 50 + picture * 31);
}

// The source of the generated streams: an x264 CAVLC intra stream.
std::string sourceStream(const std::string& name, const char* size, int frames)
{
  const std::string src = workDir() + "/" + name + "-source.h264";
  EXPECT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + std::string(size) +
                    ":rate=25 -frames:v " + std::to_string(frames) +
                    " -c:v libx264 -preset ultrafast -x264-params keyint=1:cabac=0:slices=1 -y '" + src +
                    "' >/dev/null 2>&1")
                       .c_str()),
            0);
  return src;
}

// I_PCM pictures in place of an x264 CAVLC intra stream's slices.
Bytes pcmStream(const std::string& name, const char* size, int frames)
{
  std::string why;
  const Bytes pcm = pcmPictures(bytesOf(sourceStream(name, size, frames)), pattern, &why);
  EXPECT_FALSE(pcm.empty()) << why;
  return pcm;
}

} // namespace

TEST(PcmGenerator, FfmpegDecodesTheSamplesWritten)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = workDir() + "/pcm.h264";
  const Bytes pcm = pcmStream("pcm", "64x48", 3);
  ASSERT_FALSE(pcm.empty());
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(pcm.data(), 1, pcm.size(), f);
  fclose(f);
  std::string want;
  for (uint32_t p = 0; p < 3; ++p)
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t w = plane ? 32 : 64, h = plane ? 24 : 48;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) want.push_back((char)pattern(p, plane, x, y));
    }
  const std::string got = lumrixtest::runBytes("ffmpeg -hide_banner -loglevel error -err_detect explode -i '" + path +
                                               "' -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "ffmpeg's samples differ from the ones written";

  const DecodeRun run = decodeAll(pcm, 4, 0, nullptr, true);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended);
  ASSERT_EQ(run.out.size(), 3u);
  const size_t frameBytes = want.size() / 3;
  for (size_t i = 0; i < run.out.size(); ++i) {
    EXPECT_TRUE(run.out[i].status & IDEC_STATUS_FRAME);
    EXPECT_EQ(run.out[i].tag, i + 1);
    EXPECT_TRUE(std::string(run.out[i].frame.begin(), run.out[i].frame.end()) == want.substr(i * frameBytes, frameBytes))
        << "picture " << i << ": samples differ from the ones written";
  }
}

// I_PCM pictures of 1080 lines need slices of about 3 MB: the decoder's
// payload starts small, grows to hold them (not past the cap) and delivers
// every picture whole.
TEST(PcmGenerator, LargeSlicesGrowThePayloadAndDecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes pcm = pcmStream("pcm-1080", "1920x1080", 2);
  ASSERT_FALSE(pcm.empty());
  uint32_t first = 0, last = 0;
  const DecodeRun run = decodeAll(pcm, 4, 0, [&](IdecHandle h, bool closing) {
    (closing ? last : first) = static_cast<intradec::DecoderContext*>(h)->nal.capacity;
  });
  EXPECT_EQ(first, intradec::kNalFirstBytes);
  EXPECT_GT(last, 1920u * 1080 * 3 / 2);
  EXPECT_LE(last, intradec::kNalBufferBytes);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended);
  ASSERT_EQ(run.out.size(), 2u);
  for (size_t i = 0; i < run.out.size(); ++i) {
    EXPECT_EQ(run.out[i].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME);
    EXPECT_EQ(run.out[i].tag, i + 1);
  }
}

namespace {

struct Malformed {
  const char* name;
  void (*write)(BitWriter& w);  // the last macroblock of picture 1
};

class MalformedMacroblock : public ::testing::TestWithParam<Malformed> {};

} // namespace

// Picture 1 of three ends on a macroblock no conforming stream holds, its
// other macroblocks I_PCM: it is an error with its tag, pictures 0 and 2
// still decode to the samples written.
TEST_P(MalformedMacroblock, IsAnErrorOfItsPictureOnly)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes src = bytesOf(sourceStream(std::string("bad-") + GetParam().name, "64x48", 3));
  std::string why;
  const Bytes s = rewriteSlices(
      src, [&](BitWriter& w, uint32_t picture, uint32_t mb, uint32_t widthMbs) {
        if (picture == 1 && mb == 11)
          GetParam().write(w);
        else
          writePcmMacroblock(w, pattern, picture, mb, widthMbs);
      },
      &why);
  ASSERT_FALSE(s.empty()) << why;
  const DecodeRun run = decodeAll(s, 2, 0, nullptr, true);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended);
  ASSERT_EQ(run.out.size(), 3u);
  for (uint32_t p = 0; p < 3; ++p) {
    const Delivery& d = run.out[p];
    EXPECT_EQ(d.tag, p + 1);
    if (p == 1) {
      EXPECT_EQ(d.status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_ERROR);
      EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE);
      continue;
    }
    std::string want;
    for (int plane = 0; plane < 3; ++plane)
      for (uint32_t y = 0; y < (plane ? 24u : 48u); ++y)
        for (uint32_t x = 0; x < (plane ? 32u : 64u); ++x) want.push_back((char)pattern(p, plane, x, y));
    EXPECT_TRUE(std::string(d.frame.begin(), d.frame.end()) == want) << "picture " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, MalformedMacroblock,
    ::testing::Values(
        // mb_type 26: past I_PCM, the last I-slice type.
        Malformed{"mb_type_26", [](BitWriter& w) { w.ue(26); }},
        // I_NxN, 16 predicted modes, DC chroma, coded_block_pattern code 48: past the table.
        Malformed{"cbp_code_48",
                  [](BitWriter& w) {
                    w.ue(0);
                    for (int i = 0; i < 16; ++i) w.bit(1);
                    w.ue(0);
                    w.ue(48);
                    w.se(0);
                  }},
        // Intra_16x16 without coefficients and mb_qp_delta 26 (at most 25 at 8 bits); an empty
        // DC block (nC 16 beside I_PCM: the 6-bit code 000011).
        Malformed{"qp_delta_26",
                  [](BitWriter& w) {
                    w.ue(1);
                    w.ue(0);
                    w.se(26);
                    w.bits(3, 6);
                  }},
        // I_PCM whose samples run past the slice.
        Malformed{"pcm_cut",
                  [](BitWriter& w) {
                    w.ue(25);
                    while (w.bits_.size() % 8) w.bit(0);
                    for (int i = 0; i < 100; ++i) w.bits(0x80, 8);
                  }}),
    [](const ::testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });
