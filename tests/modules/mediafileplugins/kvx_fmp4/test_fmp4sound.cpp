// A fragmented MP4 with several sound tracks (ffmpeg's, a stereo, a 5.1 and
// another stereo AAC track beside the pictures): every pair of every track
// read through the host equals ffmpeg's decode of that track, in order and
// after jumps forward and back.
#include "plugin_test_util.h"

namespace {

struct Track {
  const char* filter;   // the tone of the track
  uint32_t channels;
};

// Each channel its own tone, so a pair read from the wrong place differs;
// the first pair's left side comes in bursts, whose edges make the encoder
// switch to short windows and back.
const Track kTracks[] = {
    {"aevalsrc='0.3*sin(2*PI*440*t)*lt(mod(t\\,0.37)\\,0.05)|0.3*sin(2*PI*470*t)*lt(mod(t\\,0.23)\\,0.03)+0.2*sin(2*PI*3000*t)':s=48000:c=stereo", 2},
    {"aevalsrc='0.3*sin(2*PI*550*t)|0.3*sin(2*PI*580*t)|0.3*sin(2*PI*610*t)|0.3*sin(2*PI*640*t)|"
     "0.3*sin(2*PI*670*t)|0.3*sin(2*PI*700*t)':s=48000:c=5.1",
     6},
    {"aevalsrc='0.3*sin(2*PI*990*t)|0.3*sin(2*PI*1020*t)':s=48000:c=stereo", 2}};

TEST(Fmp4Sound, EveryPairOfEveryTrackIsFfmpegsDecodeOfIt)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = dir.file("tracks.mp4");
  std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x90:rate=25";
  for (const Track& t : kTracks) cmd += std::string(" -f lavfi -i ") + t.filter;
  cmd += " -map 0:v";
  for (size_t i = 0; i < 3; ++i) cmd += " -map " + std::to_string(i + 1) + ":a";
  // Without noise substitution: its bands are filled from the decoder's
  // noise generator, whose state depends on every band decoded since the
  // first packet, so after any jump they differ from a decode from the
  // start, by however many packets the decoder is primed with.
  cmd += " -t 3 -c:v libx264 -preset ultrafast -g 25 -c:a aac -aac_pns 0 -movflags frag_keyframe+empty_moov+default_base_moof "
         "-y '" + file + "'";
  ASSERT_EQ(pt::run(cmd), 0);
  ASSERT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + file + "'"),
            "2\n6\n2\n");
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  uint32_t videoMask = 0, audioMask = 0;
  mfChannels(&f.h, &videoMask, &audioMask, nullptr);
  // 1 + 3 + 1 pairs.
  EXPECT_EQ(audioMask, 0x3FFu);
  uint32_t pair = 0;
  for (size_t t = 0; t < 3; ++t) {
    std::vector<uint8_t> raw;
    pt::run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:" + std::to_string(t) + " -f s16le -", &raw);
    const uint32_t ch = kTracks[t].channels;
    const size_t total = raw.size() / 2 / ch;
    ASSERT_GT(total, 100000u) << "track " << t;
    for (uint32_t p = 0; p * 2 < ch; ++p, ++pair) {
      SCOPED_TRACE("track " + std::to_string(t) + " pair " + std::to_string(p));
      // In order, then back and forth (a jump back to the start decodes
      // from the first packet, as ffmpeg does), and back into the middle,
      // where the decoder starts over some packets before the position.
      const uint32_t starts[] = {0,     2000,  4000,  60000, 1601, 3203, uint32_t(total / 2), uint32_t(total - 5000),
                                 70001, 50517, 10007, 30000, 5000};
      for (uint32_t s : starts) {
        const uint32_t count = 2000;
        pt::RawFrame r(count * 4);
        r.rec.length = 0;
        ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u) << "at " << s;
        ASSERT_EQ(r.rec.length, count * 4) << "at " << s;
        int worst = 0;
        double energy = 0;
        for (uint32_t i = 0; i < count; ++i)
          for (uint32_t side = 0; side < 2; ++side) {
            int16_t got, want;
            memcpy(&got, r.buf.data() + 4 * i + 2 * side, 2);
            memcpy(&want, raw.data() + 2 * ((size_t(s) + i) * ch + 2 * p + side), 2);
            worst = std::max(worst, std::abs(int(got) - int(want)));
            energy += double(want) * want;
          }
        EXPECT_LE(worst, 1) << "at " << s;
        // Not silence against silence: the tone is there.
        EXPECT_GT(energy / count, 1e5) << "at " << s;
      }
    }
  }
}

} // namespace
