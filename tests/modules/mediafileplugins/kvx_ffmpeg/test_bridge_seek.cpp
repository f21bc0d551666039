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

namespace {

struct SoundCase {
  const char* name;
  uint32_t type;     // the bridge's file-type code
  const char* args;  // ffmpeg's inputs and options
};

const char* const kTone = "-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t+1):s=48000:d=3'";

class BridgeSound : public ::testing::TestWithParam<SoundCase> {};

// The length is the number of samples ffmpeg's full decode gives, and a run
// read at any position equals that decode there within 1 LSB (float
// decoders rounded as ffmpeg rounds them).
TEST_P(BridgeSound, LengthAndRandomReadsEqualFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const SoundCase& c = GetParam();
  const std::string path = bt::fixture(c.name, std::string(kTone) + " " + c.args);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "this ffmpeg cannot make " << c.name;
  bt::Source s(path, c.type);
  ASSERT_NE(s.h, nullptr);
  int channels = 0;
  const auto ref = bt::decodeSound(path, &channels);
  ASSERT_GT(channels, 0);
  const uint32_t samples = uint32_t(ref.size() / size_t(channels));
  EXPECT_EQ(s.aud.length, samples);
  std::mt19937 rng(uint32_t(strlen(c.name)));
  int worst = 0;
  for (int k = 0; k < 50; ++k) {
    const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, samples - 1601)(rng);
    const int e = bt::soundError(s, ref, channels, pos, 1601);
    EXPECT_LE(e, 1) << "sound at " << pos;
    worst = std::max(worst, e);
  }
  // The first and the last samples: the last after a jump there, and read
  // on from a second before.
  EXPECT_LE(bt::soundError(s, ref, channels, 0, 1601), 1);
  EXPECT_LE(bt::soundError(s, ref, channels, samples - 1601, 1601), 1);
  int tail = 0;
  for (uint32_t pos = samples - 48000; pos < samples; pos += 1600)
    tail = std::max(tail, bt::soundError(s, ref, channels, pos, std::min<uint32_t>(1600, samples - pos)));
  EXPECT_LE(tail, 1) << "the last second read in order";
}

const SoundCase kSound[] = {
  {"opus.webm", 188, "-c:a libopus -b:a 96k"},
  {"opus.ogg", 129, "-c:a libopus -b:a 96k"},
  {"vorbis.ogg", 129, "-c:a libvorbis -q:a 4"},
  {"mp3.flv", 137, "-c:a libmp3lame -b:a 128k -ar 44100"},
  {"a.mp3", 80, "-c:a libmp3lame -b:a 128k"},
  // Without noise substitution: the AAC decoder draws that noise from a
  // generator started with the decoder, so after a jump it is other noise.
  {"aac.m4a", 86, "-c:a aac -b:a 128k -aac_pns 0"},
  {"a.wma", 80, "-c:a wmav2 -b:a 128k"},
  {"flac.mkv", 187, "-c:a flac"},
};

INSTANTIATE_TEST_SUITE_P(Files, BridgeSound, ::testing::ValuesIn(kSound),
                         [](const ::testing::TestParamInfo<SoundCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

} // namespace
