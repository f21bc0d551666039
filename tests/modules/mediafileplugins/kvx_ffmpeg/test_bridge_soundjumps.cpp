// Sound read at any position of files of a minute and more opened by name
// (the host picks the reader): the first read after an open, reads that
// jump after far reads and the end after a jump there equal ffmpeg's decode
// of the whole file. Tone bursts make Vorbis switch between its long and
// short blocks, whose frames the containers' times place only roughly.
#include "bridge_util.h"

namespace {

struct JumpCase {
  const char* name;
  uint32_t type;     // the file type the host's pick reports
  const char* args;  // ffmpeg's options after the inputs
  const char* sound = nullptr;  // the sound source, when not the bursts
};

const char* const kPicture = "-f lavfi -i testsrc2=s=160x120:r=25:d=90 ";
const char* const kBursts =
    "-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)*lt(mod(t\\,0.37)\\,0.05)|0.3*sin(660*2*PI*t+1)*lt(mod(t\\,0.61)\\,0.3)"
    ":s=44100:d=90' ";
// Long blocks only, a minute: the last Ogg page holds the last 0.83 s, more
// than a jump reads before the place asked for.
const char* const kTone = "-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t+1):s=48000:d=60' ";

class BridgeSoundJumps : public ::testing::TestWithParam<JumpCase> {};

TEST_P(BridgeSoundJumps, EveryReadEqualsFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const JumpCase& c = GetParam();
  const bool video = strstr(c.args, "-c:v") != nullptr;
  const std::string path = bt::fixture(std::string("jumps_") + c.name,
                                       std::string(video ? kPicture : "") + (c.sound ? c.sound : kBursts) + c.args +
                                           " -threads 1 -fflags +bitexact");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "this ffmpeg cannot make " << c.name;
  int channels = 0;
  const auto ref = bt::decodeSound(path, &channels);
  ASSERT_EQ(channels, 2);
  const uint32_t samples = uint32_t(ref.size() / 2);
  const uint32_t run = 1601;
  std::mt19937 rng(133);
  std::vector<uint32_t> at;
  for (int k = 0; k < 50; ++k) at.push_back(std::uniform_int_distribution<uint32_t>(0, samples - run)(rng));
  {
    bt::Source s(path);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(s.sys.fileType, c.type) << "the reader the host picked";
    EXPECT_EQ(s.aud.length, samples);
    for (uint32_t pos : at) EXPECT_LE(bt::soundError(s, ref, channels, pos, run), 1) << "sound at " << pos;
    // The end after a far read (a demuxer that has read the end before),
    // then the last second read in order.
    EXPECT_LE(bt::soundError(s, ref, channels, samples - 30000, run), 1);
    EXPECT_LE(bt::soundError(s, ref, channels, samples / 3, run), 1);
    EXPECT_LE(bt::soundError(s, ref, channels, samples - run, run), 1) << "the end after a jump there";
    int tail = 0;
    for (uint32_t pos = samples - 44100; pos < samples; pos += 1600)
      tail = std::max(tail, bt::soundError(s, ref, channels, pos, std::min<uint32_t>(1600, samples - pos)));
    EXPECT_LE(tail, 1) << "the last second read in order";
  }
  // The first read of an open.
  for (size_t k = 0; k < at.size(); k += 5) {
    bt::Source s(path);
    ASSERT_NE(s.h, nullptr);
    EXPECT_LE(bt::soundError(s, ref, channels, at[k], run), 1) << "sound at " << at[k] << " first after the open";
  }
}

const JumpCase kJumps[] = {
  {"vorbis.webm", 188, "-c:v libvpx -b:v 100k -deadline realtime -cpu-used 8 -c:a libvorbis -q:a 4"},
  {"vorbis.ogg", 129, "-c:a libvorbis -q:a 4"},
  {"vorbis48k.ogg", 129, "-c:a libvorbis -q:a 4", kTone},
  {"opus.webm", 188, "-c:v libvpx -b:v 100k -deadline realtime -cpu-used 8 -c:a libopus -b:a 96k"},
  {"opus.ogg", 129, "-c:a libopus -b:a 96k"},
  {"mp3.mkv", 187, "-c:v libvpx -b:v 100k -deadline realtime -cpu-used 8 -c:a libmp3lame -b:a 128k"},
  // Without noise substitution: the AAC decoder draws that noise from a
  // generator started with the decoder, so after a jump it is other noise.
  {"aac.mkv", 187, "-c:v libvpx -b:v 100k -deadline realtime -cpu-used 8 -c:a aac -b:a 128k -aac_pns 0"},
};

INSTANTIATE_TEST_SUITE_P(Files, BridgeSoundJumps, ::testing::ValuesIn(kJumps),
                         [](const ::testing::TestParamInfo<JumpCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

} // namespace
