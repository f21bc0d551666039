// The Deltacast RGB record on the user's road: the engine plays an 8-bit
// 4:2:2 clip out of the card's first channel, cabled into the second, whose
// recorder's "Compression" asks for RGB. Each recorded B G R A picture is
// ffmpeg's BGRA of clip picture n within 1 (the card's legal-range matrix:
// BT.709 from 720 lines, BT.601 below), and the pair is sox's remix.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"

using namespace lumrixtest;

namespace {

#if defined(__SANITIZE_THREAD__)
// A ThreadSanitizer build runs slower, so it gets four times as long; a string, since it is pasted
// straight into --timeout.
constexpr const char* kTimeoutS = "240";
#else
constexpr const char* kTimeoutS = "60";
#endif

// The size test keeps the unsigned subtraction from wrapping: a shorter string would otherwise
// give substr a start past its end, and it would throw.
std::string tail(const std::string& s) { return s.substr(s.size() > 4000 ? s.size() - 4000 : 0); }

TEST(DeltacastAvLoopRgb, RecordedRgbIsFfmpegsBgraOfTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  struct Row {
    const char* name;
    int width, height, rate, scale;
    bool interlaced;
    int signal;   // the VHD standard on the card's inputs + 256 x clock divisor
    uint32_t compression;
    const char* matrix;
  } rows[] = {
      {"720p5994-0x4000", 1280, 720, 60000, 1001, false, 5 + 256, 0x4000, "bt709"},
      {"1080i2997-0x200000", 1920, 1080, 30000, 1001, true, 3 + 256, 0x200000, "bt709"},
      {"576i25-0x800000", 720, 576, 25, 1, true, 6, 0x800000, "bt601"},
  };
  constexpr int kFrames = 12;
  ProgramTempDir tmp("avloop-dc-rgb", "AVLOOP_KEEP");
  // Each row works in its own subdirectory, so no row reads another's files. A failed ASSERT ends
  // the whole test, later rows included; a failed EXPECT lets the rest run.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = tmp / row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir + "/out")).status, 0);
    // Multiplying before dividing keeps the fraction until the end: 12 frames at 60000/1001 are
    // 9609.6 samples, cut to 9609. The pair's size is checked against this same count.
    const long long samples = kFrames * 48000LL * row.scale / row.rate;
    RunResult r = runShellIn("avloop", dir,
                             "sox -n -r 48000 -b 24 -c 2 tones.wav synth " + std::to_string(samples) +
                                 "s sine 317 sine 529 gain -3");
    ASSERT_EQ(r.status, 0) << r.err;
    char duration[32];
    // The cast makes this a floating division; in integers 12 * 1001 / 60000 would be 0, where the
    // clip needs 0.200200 s.
    snprintf(duration, sizeof duration, "%.6f", double(kFrames) * row.scale / row.rate);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    r = runShellIn("avloop", dir,
                   "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(row.rate) + "/" +
                       std::to_string(row.scale) + ":duration=" + duration +
                       " -i tones.wav -map 0:v -map 1:a -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy" +
                       (row.interlaced ? " -field_order tt" : "") + " -c:a pcm_s32le src.mov");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string in = std::to_string(row.signal);
    // Both inputs are given the row's signal. The clock is the frame period in whole microseconds,
    // 16683 for 60000/1001 and 40000 for 25.
    writeFile(dir + "/cards.txt", "kit=deltacast model=6 serial=1 inputs=4 outputs=4 in1=" + in + " in2=" + in +
                                      "\ncable=0.1>0.2\nclock=" +
                                      std::to_string(1000000LL * row.scale / row.rate) + "\nhold=150000\n");
    // The compression goes over in decimal, so 0x4000 is passed as 16384.
    r = runShellIn("avloop", dir,
                   programLine(avloop,
                               {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--pairs=1",
                                "--play=src.mov", "--compression=" + std::to_string(row.compression),
                                std::string("--timeout=") + kTimeoutS},
                               "LUMRIX_BOARDSIM=cards.txt"));
    ASSERT_EQ(r.status, 0) << tail(r.err);

    // The reference takes the row's matrix, legal-range input and chroma sited on the left sample;
    // another matrix or siting would shift colours past the tolerance of 1.
    r = runShellIn("avloop", dir,
                   "ffmpeg -v error -i src.mov -map 0:v -vf format=yuv422p,scale=in_color_matrix=" +
                       std::string(row.matrix) +
                       ":in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int"
                       " -pix_fmt bgra -f rawvideo src.bgra");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = readFile(dir + "/src.bgra");
    const size_t picture = size_t(row.width) * size_t(row.height) * 4;
    ASSERT_EQ(want.size(), picture * kFrames);
    for (int n = 0; n < kFrames; ++n) {
      char name[32];
      snprintf(name, sizeof name, "/out/frame-%05d.raw", n);
      const std::string got = readFile(dir + name);
      // This must stop the test on a short file, as the loop below indexes got up to picture.
      ASSERT_EQ(got.size(), picture) << "frame " << n;
      int worst = 0;
      for (size_t i = 0; i < picture; ++i) {
        if (i % 4 == 3) continue;   // alpha
        // Going through uint8_t matters where char is signed: 127 against 128 would otherwise
        // differ by 255, not 1.
        const int d = abs(int(uint8_t(got[i])) - int(uint8_t(want[size_t(n) * picture + i])));
        if (d > worst) worst = d;
      }
      EXPECT_LE(worst, 1) << "frame " << n;
    }
    r = runShellIn("avloop", dir, "sox tones.wav -t s32 -e signed -");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pair = readFile(dir + "/out/pair1.s32");
    // Two channels of 32-bit samples make 8 bytes a sample, so 9609 samples are 76872 bytes. Clip
    // and record have the same length, so sox's output is compared whole.
    EXPECT_EQ(pair.size(), size_t(samples) * 8);
    EXPECT_TRUE(pair == r.out);
  }
}

} // namespace
