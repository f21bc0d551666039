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

// I_PCM pictures in place of an x264 CAVLC intra stream's slices.
Bytes pcmStream(const std::string& name, const char* size, int frames)
{
  const std::string src = workDir() + "/" + name + "-source.h264";
  EXPECT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + std::string(size) +
                    ":rate=25 -frames:v " + std::to_string(frames) +
                    " -c:v libx264 -preset ultrafast -x264-params keyint=1:cabac=0:slices=1 -y '" + src +
                    "' >/dev/null 2>&1")
                       .c_str()),
            0);
  std::string why;
  const Bytes pcm = pcmPictures(bytesOf(src), pattern, &why);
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
