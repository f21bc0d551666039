// Compressed RGB clips on the user's road: the engine plays an ffmpeg-made
// PNG or QuickTime-animation movie out of the KONA's first channel, cabled
// into the third, whose recorder takes the 32-bit RGB the engine asked the
// card for. Every recorded picture is ffmpeg's decode of clip picture n in
// the card's RGB layout (B G R A, bottom row first), and the pair is sox's
// remix: the clip's coded bytes never reach the card as pixels.
//
// The Deltacast rows play out of the card's first channel into its second,
// whose recorder asks for RGB too. The card's RGB buffers hold the top row
// first and the link between them is 4:2:2, so each recorded picture is
// ffmpeg's RGB -> 4:2:2 -> RGB of clip picture n, top row first, within a
// small bound, while the same picture upside down misses by far.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"

using namespace lumrixtest;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr const char* kTimeoutS = "240";
#else
constexpr const char* kTimeoutS = "60";
#endif

// ffmpeg's 4:2:2 filters and the card's differ by a few steps at colour
// edges (measured: worst 4, mean 0.15); the picture upside down is 9 or more
// off on the mean.
constexpr int kDeltacastWorst = 6;
constexpr double kDeltacastMean = 0.5;

std::string tail(const std::string& s) { return s.substr(s.size() > 4000 ? s.size() - 4000 : 0); }

TEST(AvLoopRgbClips, RecordedPicturesAreFfmpegsDecodeOfTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  struct Row {
    const char* name;
    const char* video; // ffmpeg's coding
    int width, height, rate, scale;
    bool interlaced;
    int soundBits;
    // Deltacast rows: the VHD standard on the card's inputs + 256 x clock
    // divisor, the recorder's "Compression" and the link's matrix; 0 is the KONA.
    int deltacastSignal;
    uint32_t compression;
    const char* matrix;
  } rows[] = {
      {"png-720p5994", "-c:v png -pix_fmt rgb24", 1280, 720, 60000, 1001, false, 24, 0, 0, nullptr},
      {"png-576i25", "-c:v png -pix_fmt rgb24", 720, 576, 25, 1, true, 24, 0, 0, nullptr},
      // Movies of this codec are read by the FFmpeg bridge, which hands
      // sound on at 16 bits.
      {"qtrle-720p5994", "-c:v qtrle -pix_fmt rgb24", 1280, 720, 60000, 1001, false, 16, 0, 0, nullptr},
      {"deltacast-png-720p5994", "-c:v png -pix_fmt rgb24", 1280, 720, 60000, 1001, false, 24, 5 + 256, 0x4000,
       "bt709"},
      {"deltacast-png-576i25", "-c:v png -pix_fmt rgb24", 720, 576, 25, 1, true, 24, 6, 0x800000, "bt601"},
  };
  constexpr int kFrames = 12;
  ProgramTempDir tmp("avloop-rgbclips", "AVLOOP_KEEP");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = tmp / row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir + "/out")).status, 0);
    const long long samples = kFrames * 48000LL * row.scale / row.rate;
    RunResult r = runShellIn("avloop", dir,
                             "sox -n -r 48000 -b " + std::to_string(row.soundBits) + " -c 2 tones.wav synth " + std::to_string(samples) +
                                 "s sine 317 sine 529 gain -3");
    ASSERT_EQ(r.status, 0) << r.err;
    char duration[32];
    snprintf(duration, sizeof duration, "%.6f", double(kFrames) * row.scale / row.rate);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    r = runShellIn("avloop", dir,
                   "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(row.rate) + "/" +
                       std::to_string(row.scale) + ":duration=" + duration + " -i tones.wav -map 0:v -map 1:a " +
                       row.video + (row.interlaced ? " -field_order tt" : "") + " -c:a pcm_s32le src.mov");
    ASSERT_EQ(r.status, 0) << r.err;
    const bool deltacast = row.deltacastSignal != 0;
    const std::string clock = "\nclock=" + std::to_string(1000000LL * row.scale / row.rate) + "\nhold=150000\n";
    // The record starts at the command, the player's cued start 30 frames
    // later: the clip's first picture never races the record's start.
    std::vector<std::string> args = {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--pairs=1",
                                     "--play=src.mov", "--record-now", "--play-delay=30",
                                     std::string("--timeout=") + kTimeoutS};
    if (deltacast) {
      const std::string in = std::to_string(row.deltacastSignal);
      writeFile(dir + "/cards.txt",
                "kit=deltacast model=6 serial=1 inputs=4 outputs=4 in1=" + in + " in2=" + in + "\ncable=0.1>0.2" + clock);
      args.push_back("--compression=" + std::to_string(row.compression));
    } else {
      writeFile(dir + "/cards.txt",
                "kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 outputs=4\ncable=0.1>0.3" + clock);
    }
    r = runShellIn("avloop", dir, programLine(avloop, args, "LUMRIX_BOARDSIM=cards.txt"));
    ASSERT_EQ(r.status, 0) << tail(r.err);

    const std::string m = row.matrix ? row.matrix : "";
    r = runShellIn("avloop", dir,
                   deltacast ? "ffmpeg -v error -i src.mov -map 0:v -vf scale=out_color_matrix=" + m +
                                   ":out_range=tv:flags=bilinear+accurate_rnd+bitexact,format=uyvy422,"
                                   "scale=in_color_matrix=" + m +
                                   ":in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int"
                                   " -pix_fmt bgra -f rawvideo src.bgra"
                             : "ffmpeg -v error -i src.mov -map 0:v -vf vflip -pix_fmt bgra -f rawvideo src.bgra");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = readFile(dir + "/src.bgra");
    const size_t picture = size_t(row.width) * size_t(row.height) * 4;
    ASSERT_EQ(want.size(), picture * kFrames);
    for (int n = 0; n < kFrames; ++n) {
      char name[32];
      snprintf(name, sizeof name, "/out/frame-%05d.raw", n);
      const std::string got = readFile(dir + name);
      ASSERT_EQ(got.size(), picture) << "frame " << n;
      if (deltacast) {
        // Worst difference and mean difference of the picture as recorded
        // and of it upside down, against ffmpeg's of the same picture.
        const size_t line = size_t(row.width) * 4;
        int worst = 0;
        double sum = 0, sumTurned = 0;
        for (size_t y = 0; y < size_t(row.height); ++y) {
          const uint8_t* g = reinterpret_cast<const uint8_t*>(got.data()) + y * line;
          const uint8_t* w = reinterpret_cast<const uint8_t*>(want.data()) + size_t(n) * picture + y * line;
          const uint8_t* t = reinterpret_cast<const uint8_t*>(want.data()) + size_t(n) * picture +
                             (size_t(row.height) - 1 - y) * line;
          for (size_t i = 0; i < line; ++i) {
            if (i % 4 == 3) continue; // alpha: the card's own
            const int d = abs(int(g[i]) - int(w[i]));
            worst = d > worst ? d : worst;
            sum += d;
            sumTurned += abs(int(g[i]) - int(t[i]));
          }
        }
        const double samples3 = double(row.width) * row.height * 3;
        EXPECT_LE(worst, kDeltacastWorst) << "frame " << n << " (mean " << sum / samples3 << ")";
        EXPECT_LE(sum / samples3, kDeltacastMean) << "frame " << n;
        EXPECT_GT(sumTurned / samples3, 10 * kDeltacastMean) << "frame " << n << ": upside down is as near as upright (mean "
                                                 << sumTurned / samples3 << ")";
        continue;
      }
      size_t wrong = 0, first = picture;
      for (size_t i = 0; i < picture; ++i) {
        if (i % 4 == 3) continue; // alpha: the card's own
        if (got[i] != want[size_t(n) * picture + i]) {
          ++wrong;
          if (first == picture) first = i;
        }
      }
      EXPECT_EQ(wrong, 0u) << "frame " << n << ": first differing byte " << first << " (row "
                           << first / (size_t(row.width) * 4) << ")";
    }
    r = runShellIn("avloop", dir, "sox tones.wav -t s32 -e signed -");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pair = readFile(dir + "/out/pair1.s32");
    EXPECT_EQ(pair.size(), size_t(samples) * 8);
    EXPECT_TRUE(pair == r.out);
  }
}

// A coded clip nothing here decodes (Cinepak, opened by the QuickTime
// reader, which hands on its stored frames): the engine refuses to open it
// for the board with a clear error, and the card is given no picture.
TEST(AvLoopRgbClips, CodedPicturesNoDecoderDeliversAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  ProgramTempDir tmp("avloop-cvid", "AVLOOP_KEEP");
  ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p out").status, 0);
  RunResult r = runShellIn("avloop", tmp.path,
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.12 "
                           "-f lavfi -i sine=frequency=317:sample_rate=48000:duration=0.12 -c:v cinepak "
                           "-c:a pcm_s16le src.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  writeFile(tmp / "cards.txt", "kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 outputs=4\n"
                               "cable=0.1>0.3\nclock=40000\nhold=150000\n");
  r = runShellIn("avloop", tmp.path,
                 programLine(avloop,
                             {"--board=2", "--frames=4", "--out=out", "--play=src.mov", std::string("--timeout=") + kTimeoutS},
                             "LUMRIX_BOARDSIM=cards.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR(prevCorvane): The output cannot take the video's coded pictures (0x64697663)"),
            std::string::npos)
      << tail(r.err);
  EXPECT_NE(r.err.find("avloop: the engine cannot open src.mov"), std::string::npos) << tail(r.err);
  EXPECT_EQ(runShellIn("avloop", tmp.path, "ls out | grep -c '^frame-' || true").out, "0\n");
}

} // namespace
