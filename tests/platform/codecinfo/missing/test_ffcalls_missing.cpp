// A machine whose FFmpeg libraries cannot be opened: codecs and decoders
// refuse to open with a result code, nothing crashes, and the libraries are
// reported as not open. Its own program: the library names must be set
// before the first FFmpeg call of the process.
#include <gtest/gtest.h>

#include "codecinfo.h"
#include "ffcalls.h"

namespace {

class MissingFfmpeg : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    ASSERT_TRUE(ffcalls::SetFileName(ffcalls::Library::AvUtil, "libavutil-not-here.so.0"));
    ASSERT_TRUE(ffcalls::SetFileName(ffcalls::Library::AvCodec, "libavcodec-not-here.so.0"));
    ASSERT_TRUE(ffcalls::SetFileName(ffcalls::Library::SwScale, "libswscale-not-here.so.0"));
  }
};

constexpr uint32_t L(const char (&s)[5])
{
  return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
         (uint32_t)(uint8_t)s[3];
}

const uint32_t kCodes[] = {L("avc1"), L("mpg2"), L("apcn"), 0x47504A4Du /* Motion-JPEG */};

TEST_F(MissingFfmpeg, StreamDecodersRefuseToOpen)
{
  for (uint32_t code : kCodes) {
    KVDEC_PARAMS p{code, 1920, 1080, KVCODEC_CS_2VUY, 1, nullptr, 0};
    int32_t res = -1;
    EXPECT_EQ(kvdecOpen(&p, &res), nullptr) << std::hex << code;
    EXPECT_NE(res, KVCODEC_OK) << std::hex << code;
  }
  EXPECT_FALSE(ffcalls::IsOpen(ffcalls::Library::AvCodec));
}

TEST_F(MissingFfmpeg, CodecInstancesRefuseToOpen)
{
  for (uint32_t code : kCodes) {
    for (uint32_t mode : {KVCODEC_MODE_DECOMPRESS, KVCODEC_MODE_COMPRESS}) {
      KVCODEC_HANDLE h = kvcodecOpen(mode, code, 0, 0);
      EXPECT_EQ(h, nullptr) << std::hex << code << " mode " << mode;
      if (h) kvcodecClose(h);
    }
  }
  EXPECT_EQ(kvcodecOpenCount(), 0);
}

TEST_F(MissingFfmpeg, CallsAnswerFfmpegsFailures)
{
  EXPECT_EQ(av_frame_alloc(), nullptr);
  EXPECT_EQ(av_packet_alloc(), nullptr);
  EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
  EXPECT_EQ(avcodec_send_packet(nullptr, nullptr), AVERROR(ENOSYS));
  EXPECT_EQ(sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr,
                           nullptr),
            nullptr);
  AVFrame* none = nullptr;
  av_frame_free(&none); // nothing to do, and no crash
  for (auto lib : {ffcalls::Library::AvUtil, ffcalls::Library::AvCodec, ffcalls::Library::SwScale}) {
    EXPECT_FALSE(ffcalls::IsOpen(lib));
    // Settled once tried: a later name is refused.
    EXPECT_FALSE(ffcalls::SetFileName(lib, "libother.so.1"));
  }
}

} // namespace
