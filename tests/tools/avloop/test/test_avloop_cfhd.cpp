// CineForm on the user's road: the engine plays an 8-bit 4:2:2 clip out of
// mtx://play, cabled into mtx://rec, whose recorder's "Compression" 4096
// makes it a CineForm row: the board's translator encodes the 4:2:2
// pictures off the cable. The chain is 8-bit 4:2:2 up to the encoder on
// both sides, so each recorded frame is the very frame ffmpeg's own cfhd
// encoder makes of clip picture n, byte for byte but for the encoder's
// frame count (the translator encodes on parallel instances, each counting
// its own frames), and ffmpeg's cfhd decoder gives back the clip's picture
// within the codec's loss.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"
#include "recordagain.h"

using namespace lumrixtest;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr const char* kTimeoutS = "240";
#else
constexpr const char* kTimeoutS = "60";
#endif

std::string tail(const std::string& s) { return s.substr(s.size() > 4000 ? s.size() - 4000 : 0); }

// The frame with the value of its frame-count tag (-69) zeroed; -1 in
// *count when the header's tag pairs hold none.
std::string withoutFrameCount(std::string frame, int* count)
{
  *count = -1;
  for (size_t at = 0; at + 4 <= frame.size() && at < 512; at += 4) {
    const int tag = int16_t(uint16_t(uint8_t(frame[at]) << 8 | uint8_t(frame[at + 1])));
    if (tag != -69) continue;
    *count = uint8_t(frame[at + 2]) << 8 | uint8_t(frame[at + 3]);
    frame[at + 2] = frame[at + 3] = 0;
    break;
  }
  return frame;
}

// The road a CineForm record takes: the cards, the recorder's and the
// engine's boards, and the clip's picture layout (what the board carries).
struct Road {
  std::string cards;   // without the clock line
  std::vector<std::string> boards;
  const char* clipCodec;   // ffmpeg's options for the clip's pictures
  int channels;            // the sound channels the board carries
};

struct Row {
  const char* name;
  int width, height, rate, scale;
  bool interlaced;
};

void recordsFfmpegsCineForm(const Road& road, const Row& row, const std::string& dir)
{
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  constexpr int kFrames = 12;
  const int kChannels = road.channels;
  ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p ff").status, 0);
  // The clip runs a second past the frames recorded: the record ends
  // while the engine still plays.
  const int clipFrames = kFrames + (row.rate + row.scale - 1) / row.scale;
  const long long samples = clipFrames * 48000LL * row.scale / row.rate;
  std::string synth = "sox -n -r 48000 -b 24 -c " + std::to_string(kChannels) + " tones.wav synth " +
                      std::to_string(samples) + "s";
  for (int ch = 0; ch < kChannels; ++ch) synth += " sine " + std::to_string(100 * (ch + 1) + 17);
  RunResult r = runShellIn("avloop", dir, synth + " gain -3");
  ASSERT_EQ(r.status, 0) << r.err;
  char duration[32];
  snprintf(duration, sizeof duration, "%.6f", double(clipFrames) * row.scale / row.rate);
  r = runShellIn("avloop", dir,
                 "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(row.width) + "x" +
                     std::to_string(row.height) + ":rate=" + std::to_string(row.rate) + "/" +
                     std::to_string(row.scale) + ":duration=" + duration + " -i tones.wav -map 0:v -map 1:a " +
                     road.clipCodec + (row.interlaced ? " -field_order tt" : "") + " -c:a pcm_s32le src.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  writeFile(dir + "/cards.txt", road.cards + "clock=" + std::to_string(1000000LL * row.scale / row.rate) +
                                    "\nhold=150000\n");
  std::vector<std::string> args = road.boards;
  for (const std::string& a : {"--frames=" + std::to_string(kFrames), std::string("--out=out"), "--pairs=" + std::to_string(kChannels / 2),
                               std::string("--play=src.mov"), std::string("--compression=4096"),
                               std::string("--timeout=") + kTimeoutS})
    args.push_back(a);
  r = recordagain::recordWithoutAGap(dir, programLine(avloop, args, "LUMRIX_BOARDSIM=cards.txt"), row.name);
  ASSERT_EQ(r.status, 0) << tail(r.err);
  ASSERT_FALSE(recordagain::numbersHaveAGap(dir)) << "every run's record missed input frames";

  // ffmpeg's own CineForm frames of the clip, one file a frame.
  r = runShellIn("avloop", dir,
                 "ffmpeg -v error -i src.mov -map 0:v -frames:v " + std::to_string(kFrames) +
                     " -c:v cfhd -f image2 -start_number 0 ff/frame-%05d.raw");
  ASSERT_EQ(r.status, 0) << r.err;
  for (int n = 0; n < kFrames; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/frame-%05d.raw", n);
    int gotCount = -1, wantCount = -1;
    const std::string got = withoutFrameCount(readFile(dir + "/out" + name), &gotCount);
    const std::string want = withoutFrameCount(readFile(dir + "/ff" + name), &wantCount);
    ASSERT_FALSE(want.empty()) << "frame " << n;
    EXPECT_EQ(wantCount, n);
    EXPECT_GE(gotCount, 0) << "frame " << n;
    EXPECT_LE(gotCount, n) << "frame " << n;
    EXPECT_EQ(got.size(), want.size()) << "frame " << n;
    EXPECT_TRUE(got == want) << "recorded frame " << n << " is not ffmpeg's CineForm frame";
  }

  // ffmpeg's cfhd decoder reads the recorded frames back to the clip's
  // pictures within the codec's loss (about 66 dB on testsrc2).
  r = runShellIn("avloop", dir,
                 "ffmpeg -v error -f image2 -c:v cfhd -i out/frame-%05d.raw -frames:v " + std::to_string(kFrames) +
                     " -pix_fmt uyvy422 -f rawvideo rec.uyvy && ffmpeg -v error -i src.mov -map 0:v -frames:v " +
                     std::to_string(kFrames) + " -pix_fmt uyvy422 -f rawvideo src.uyvy");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string got = readFile(dir + "/rec.uyvy"), want = readFile(dir + "/src.uyvy");
  const size_t picture = size_t(row.width) * size_t(row.height) * 2;
  ASSERT_EQ(got.size(), picture * kFrames);
  ASSERT_EQ(want.size(), picture * kFrames);
  for (int n = 0; n < kFrames; ++n) {
    double se = 0;
    for (size_t i = 0; i < picture; ++i) {
      const double d = double(uint8_t(got[size_t(n) * picture + i])) - double(uint8_t(want[size_t(n) * picture + i]));
      se += d * d;
    }
    const double psnr = se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / double(picture)));
    EXPECT_GE(psnr, 50.0) << "recorded frame " << n;
  }

  // Every pair is sox's remix of the clip's tones bit for bit.
  const long long recorded = kFrames * 48000LL * row.scale / row.rate;
  for (int p = 1; p <= kChannels / 2; ++p) {
    r = runShellIn("avloop", dir,
                   "sox tones.wav -t s32 -e signed - remix " + std::to_string(2 * p - 1) + " " + std::to_string(2 * p));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pair = readFile(dir + "/out/pair" + std::to_string(p) + ".s32");
    EXPECT_EQ(pair.size(), size_t(recorded) * 8) << "pair " << p;
    EXPECT_TRUE(pair == r.out.substr(0, pair.size())) << "pair " << p;
  }
}

// The fabric carries the clip's 8-bit 4:2:2 pictures into the encoder.
TEST(FabricAvLoopCineForm, RecordedFramesAreFfmpegsCineFormOfTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const Road road{"kit=matrox model=0xFAB serial=1 inputs=2 outputs=2 feature.fabric=1 feature.source.play=1 "
                  "feature.source.rec=2\ncable=0.1>0.2\n",
                  {"--board=mtx://rec", "--play-board=mtx://play"},
                  "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", 8};
  ProgramTempDir tmp("avloop-mtx-cfhd", "AVLOOP_KEEP");
  for (const Row& row : {Row{"720p50", 1280, 720, 50, 1, false}, Row{"1080i2997", 1920, 1080, 30000, 1001, true}}) {
    SCOPED_TRACE(row.name);
    const std::string dir = tmp / row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir)).status, 0);
    recordsFfmpegsCineForm(road, row, dir);
  }
}

// The DSX card carries 10-bit pictures: the engine plays a v210 clip out
// of the first card into the second, whose CineForm row encodes the v210
// pictures (depth 10).
TEST(DsxAvLoopCineForm, RecordedFramesAreFfmpegsCineFormOfTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const Road road{"kit=matrox model=41 serial=1 inputs=2 outputs=2\nkit=matrox model=41 serial=2 inputs=2 "
                  "outputs=2\ncable=0.1>1.1\n",
                  {"--board=2"},
                  "-c:v v210", 8};
  ProgramTempDir tmp("avloop-dsx-cfhd", "AVLOOP_KEEP");
  for (const Row& row :
       {Row{"720p5994", 1280, 720, 60000, 1001, false}, Row{"1080i2997", 1920, 1080, 30000, 1001, true}}) {
    SCOPED_TRACE(row.name);
    const std::string dir = tmp / row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir)).status, 0);
    recordsFfmpegsCineForm(road, row, dir);
  }
}

// The Deltacast channel carries 8-bit 4:2:2 ("Bits" 8) and one pair: its
// CineForm row encodes the pictures off the cable, each record with a
// fresh identifier.
TEST(DeltacastAvLoopCineForm, RecordedFramesAreFfmpegsCineFormOfTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ProgramTempDir tmp("avloop-dc-cfhd", "AVLOOP_KEEP");
  const struct {
    Row row;
    int signal;   // the VHD standard on the card's inputs + 256 x clock divisor
  } rows[] = {{Row{"720p5994", 1280, 720, 60000, 1001, false}, 5 + 256},
              {Row{"1080i2997", 1920, 1080, 30000, 1001, true}, 3 + 256}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row.name);
    const std::string in = std::to_string(r.signal);
    const Road road{"kit=deltacast model=6 serial=1 inputs=4 outputs=4 in1=" + in + " in2=" + in +
                        "\ncable=0.1>0.2\n",
                    {"--board=2"},
                    "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy",
                    2};
    const std::string dir = tmp / r.row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir)).status, 0);
    recordsFfmpegsCineForm(road, r.row, dir);
  }
}

} // namespace
