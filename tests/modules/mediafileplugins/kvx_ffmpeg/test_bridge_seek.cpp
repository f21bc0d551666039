// Seeks and sound reads at any position of files the FFmpeg bridge reads:
// pictures equal ffmpeg's framemd5 after jumps, sound equals ffmpeg's
// decode wherever it is read from.
#include "bridge_util.h"

namespace {

// GXF as ffmpeg writes it: MPEG-2 pictures and mono PCM, times in fields.
TEST(BridgeGxf, SeeksGiveThePictureAskedForAndSoundAtAnyPosition)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string path =
      bt::fixture("seek.gxf", "-f lavfi -i testsrc2=s=720x576:r=25:d=2 -f lavfi -i 'sine=f=440:r=48000:d=2' "
                              "-c:v mpeg2video -g 12 -bf 2 -pix_fmt yuv420p -c:a pcm_s16le -ac 1");
  ASSERT_FALSE(path.empty());
  bt::Source s(path, 72);
  ASSERT_NE(s.h, nullptr);
  const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
  ASSERT_EQ(want.size(), 50u);
  ASSERT_EQ(s.vid.length, want.size());
  std::mt19937 rng(7);
  // The last picture (the decoder gives it no time), then every one in
  // order, then jumps.
  EXPECT_EQ(s.picture(s.vid.length - 1), want.back());
  for (uint32_t n = 0; n < s.vid.length; ++n) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " in order";
  for (int k = 0; k < 30; ++k) {
    const uint32_t n = std::uniform_int_distribution<uint32_t>(0, s.vid.length - 1)(rng);
    EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " after a jump";
  }
  int channels = 0;
  const auto ref = bt::decodeSound(path, &channels);
  ASSERT_EQ(channels, 1);
  EXPECT_EQ(s.aud.length, ref.size());
  for (int k = 0; k < 50; ++k) {
    const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, uint32_t(ref.size()) - 1601)(rng);
    EXPECT_EQ(bt::soundError(s, ref, channels, pos, 1601), 0) << "sound at " << pos;
  }
}

} // namespace
