// The media fabric on the user's road: the fabric opens only by a source
// name, so the engine plays through its channel's named source
// (pe_play --board=mtx://play, avloop --play-board=mtx://play) and avloop
// records --board=mtx://rec, the fabric's output port cabled to its input
// port. An ffmpeg clip with eight channels of sox tones: every picture is
// ffmpeg's framemd5, every pair sox's remix bit for bit, in the format's
// cadence.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <cmath>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"
#include "looprecipes.h"
#include "recordagain.h"

using namespace lumrixtest;
using recordagain::numbersHaveAGap;
using recordagain::recordWithoutAGap;

namespace {

struct FabricCase {
  const char* name;
  int width, height;
  int rate, scale;   // frames per second = rate / scale
  bool interlaced;
  int frames;
};

#if defined(__SANITIZE_THREAD__)
constexpr const char* kTimeoutS = "240";
#else
constexpr const char* kTimeoutS = "60";
#endif
constexpr int kChannels = 8;

const FabricCase kCases[] = {
    {"Fabric1080i2997V210EightChannels", 1920, 1080, 30000, 1001, true, 30},
    {"Fabric720p5994V210EightChannels", 1280, 720, 60000, 1001, false, 60},
};

// A fabric whose source "play" feeds SDI output 1 and "rec" reads SDI
// input 2; with `loop` the output is cabled into the input. The clock
// runs at the frame period, each tick waiting up to 150 ms for a player
// the machine's load held back.
std::string cardsFor(const FabricCase& c, bool loop)
{
  const long long periodUs = 1000000LL * c.scale / c.rate;
  std::string card = "kit=matrox model=0xFAB serial=1 inputs=2 outputs=2 feature.fabric=1 feature.source.play=1 "
                     "feature.source.rec=2\n";
  if (loop) card += "cable=0.1>0.2\n";
  return card + "clock=" + std::to_string(periodUs) + "\nhold=150000\n";
}

long long samplesFor(const FabricCase& c, long long n) { return n * 48000LL * c.scale / c.rate; }

// Every recorded pair is sox's remix of the clip's tones bit for bit
// (samples a channel recorded; a clip played past the record: its start).
void expectPairsAreSoxsRemix(const std::string& dir, long long samples, bool clipLonger)
{
  for (int p = 1; p <= kChannels / 2; ++p) {
    RunResult r = runShellIn("avloop", dir,
                             "sox tones.wav -t s32 -e signed - remix " + std::to_string(2 * p - 1) + " " +
                                 std::to_string(2 * p));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pair = readFile(dir + "/out/pair" + std::to_string(p) + ".s32");
    EXPECT_EQ(pair.size(), size_t(samples) * 8) << "pair " << p;
    EXPECT_TRUE(pair == (clipLonger ? r.out.substr(0, pair.size()) : r.out)) << "pair " << p;
  }
}

using looprecipes::linesOf;

class FabricAvLoop : public ::testing::TestWithParam<FabricCase> {
protected:
  static void SetUpTestSuite() { s_dir = new ProgramTempDir("avloop-mtx", "AVLOOP_KEEP"); }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  // dir/tones.wav (sox: 24-bit in 32-bit words, a tone a channel) and
  // dir/src.mov (ffmpeg: v210 pictures, the tones as s32le); ffmpeg's MD5
  // of each picture as the fabric carries it (v210).
  static std::vector<std::string> makeClip(const FabricCase& c, const std::string& dir)
  {
    std::string synth = "sox -n -r 48000 -b 24 -c " + std::to_string(kChannels) + " tones.wav synth " +
                        std::to_string(samplesFor(c, c.frames)) + "s";
    for (int ch = 0; ch < kChannels; ++ch) synth += " sine " + std::to_string(100 * (ch + 1) + 17);
    synth += " gain -3";
    RunResult r = runShellIn("avloop", dir, synth);
    EXPECT_EQ(r.status, 0) << r.err;
    char duration[32];
    snprintf(duration, sizeof duration, "%.6f", double(c.frames) * c.scale / c.rate);
    r = runShellIn("avloop", dir,
                   "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + ":rate=" + std::to_string(c.rate) + "/" + std::to_string(c.scale) +
                       ":duration=" + duration + " -i tones.wav -map 0:v -map 1:a -c:v v210" +
                       (c.interlaced ? " -flags +ildct+ilme -top 1" : "") + " -c:a pcm_s32le src.mov");
    EXPECT_EQ(r.status, 0) << r.err;
    r = runShellIn("avloop", dir,
                   "ffmpeg -v error -i src.mov -map 0:v -c:v v210 -f framemd5 - | grep -v '^#' | "
                   "awk -F', *' '{print $6}'");
    EXPECT_EQ(r.status, 0) << r.err;
    return linesOf(r.out);
  }
  static ProgramTempDir* s_dir;
};
ProgramTempDir* FabricAvLoop::s_dir = nullptr;

std::string tail(const std::string& s) { return s.substr(s.size() > 4000 ? s.size() - 4000 : 0); }

TEST_P(FabricAvLoop, RecordedLoopIsFfmpegsPicturesAndSoxsPairs)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const FabricCase& c = GetParam();
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  const std::string dir = (*s_dir) / c.name;
  ASSERT_EQ(runShellIn("avloop", s_dir->path, "mkdir -p " + shellQuote(dir + "/out")).status, 0);
  const std::vector<std::string> want = makeClip(c, dir);
  ASSERT_EQ(want.size(), size_t(c.frames));
  writeFile(dir + "/cards.txt", cardsFor(c, true));
  // A record short of its frames ends 20 s after the play's last picture.
  RunResult r = recordWithoutAGap(
      dir,
      programLine(avloop,
                  {"--board=mtx://rec", "--play-board=mtx://play", "--frames=" + std::to_string(c.frames), "--out=out",
                   "--md5", "--pairs=4", "--play=src.mov", std::string("--timeout=") + kTimeoutS, "--idle=20"},
                  "LUMRIX_BOARDSIM=cards.txt"),
      c.name);
  ASSERT_FALSE(numbersHaveAGap(dir)) << "every run's record missed input frames";
  ASSERT_EQ(r.status, 0) << tail(r.err);
  // The engine's channel opened the fabric by its configured name.
  EXPECT_NE(r.err.find("opens its configured source mtx://play"), std::string::npos) << tail(r.err);

  const std::vector<std::string> got = linesOf(readFile(dir + "/out/pictures.md5"));
  ASSERT_EQ(got.size(), size_t(c.frames));
  for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], std::to_string(n) + " " + want[n]) << "picture " << n;

  long long total = 0;
  int n = 0;
  for (const std::string& l : linesOf(readFile(dir + "/out/frames.log"))) {
    if (l.compare(0, 6, "frame ") != 0) continue;
    const long long s = atoll(l.substr(l.rfind(' ') + 1).c_str());
    const long long lo = samplesFor(c, 1);
    EXPECT_TRUE(s == lo || s == lo + 1) << "frame " << n << ": " << l;
    total += s;
    ++n;
  }
  EXPECT_EQ(n, c.frames);
  EXPECT_EQ(total, samplesFor(c, c.frames));

  expectPairsAreSoxsRemix(dir, samplesFor(c, c.frames), false);
}

// pe_play --output=board --board=mtx://play: the fabric's output sends
// every picture of the clip once, in order, one a tick (a tick between two
// only where the card counted an under-run), each with its frame's
// samples; the engine's position walks the clip to its last frame. What
// follows the clip is the last picture held in silence.
TEST_P(FabricAvLoop, EnginePlaysTheClipOutOfTheFabric)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const FabricCase& c = GetParam();
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr);
  const std::string dir = (*s_dir) / (std::string("play-") + c.name);
  ASSERT_EQ(runShellIn("avloop", s_dir->path, "mkdir -p " + shellQuote(dir)).status, 0);
  const std::vector<std::string> want = makeClip(c, dir);
  ASSERT_EQ(want.size(), size_t(c.frames));
  writeFile(dir + "/cards.txt", cardsFor(c, false));
  RunResult r = runShellIn("avloop", dir,
                           programLine(pePlay,
                                       {"--output=board", "--board=mtx://play", std::string("--timeout=") + kTimeoutS,
                                        "src.mov"},
                                       "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << tail(r.err);

  const looprecipes::PlayLog log =
      looprecipes::readPlayLog(r.out, [](long long samples, const std::string&) { return samples == 0; });
  ASSERT_EQ(log.sent.size(), 1u) << r.out;
  EXPECT_EQ(log.sent.begin()->first, 1) << r.out;
  const std::vector<std::string>& md5 = log.sent.begin()->second.md5;
  const std::vector<long long>& counts = log.sent.begin()->second.counts;
  EXPECT_TRUE(log.ordered) << r.out;
  EXPECT_EQ(log.last, c.frames - 1);
  ASSERT_GE(md5.size(), size_t(c.frames)) << r.out;
  const long long lo = samplesFor(c, 1);
  const long long total = looprecipes::checkSentPictures(
      log, want, size_t(c.frames), [&](size_t, long long s) { return s == lo || s == lo + 1; });
  EXPECT_EQ(total, samplesFor(c, c.frames));
  // After the clip's last frame the output holds that picture in silence:
  // anything sent later is that picture with no sound (a recorder would
  // otherwise take its sound twice), never a new frame.
  for (size_t n = size_t(c.frames); n < md5.size(); ++n) {
    EXPECT_EQ(counts[n], 0) << "sent " << n << " after the clip's last frame carries sound";
    EXPECT_EQ(md5[n], want.back()) << "sent " << n << " after the clip's last frame is a new picture";
  }
}

INSTANTIATE_TEST_SUITE_P(Fabric, FabricAvLoop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FabricCase>& i) { return std::string(i.param.name); });


// A codec row on the user's road: the engine plays an 8-bit clip out of
// mtx://play and the recorder's "Compression" (set once the engine's
// channel has opened) makes mtx://rec a codec row, whose translator
// encodes the pictures off the cable. Recorded frame n, as a raw stream
// that ffmpeg decodes, is close to the clip's picture n; every pair is
// still sox's remix bit for bit.
TEST(FabricAvLoopCodec, RecordedCodecFramesAreTheClipsPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  struct Row {
    const char* name;
    FabricCase format;
    uint32_t compression;
    const char* demuxer;     // ffmpeg's raw stream of the recorded frames
    const char* fromCoded;   // ffmpeg's filter from the coded picture to the clip's
    double psnr;
  } rows[] = {
      {"dnxhd", {"", 1280, 720, 50, 1, false, 12}, 0x8000, "dnxhd", "", 40.0},
      {"dv", {"", 720, 576, 25, 1, true, 12}, 256, "dv", "", 30.0},
      // D-10 codes 608 lines, the picture in the last 576.
      {"d10", {"", 720, 576, 25, 1, true, 12}, 128, "mpegvideo", " -vf crop=720:576:0:32", 35.0},
  };
  ProgramTempDir tmp("avloop-mtx-codec", "AVLOOP_KEEP");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FabricCase& c = row.format;
    const std::string dir = tmp / row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir + "/out")).status, 0);
    // The clip runs a second past the frames recorded: the record ends
    // while the engine still plays, not at its end of play.
    const int clipFrames = c.frames + c.rate / c.scale;
    std::string synth = "sox -n -r 48000 -b 24 -c " + std::to_string(kChannels) + " tones.wav synth " +
                        std::to_string(samplesFor(c, clipFrames)) + "s";
    for (int ch = 0; ch < kChannels; ++ch) synth += " sine " + std::to_string(100 * (ch + 1) + 17);
    RunResult r = runShellIn("avloop", dir, synth + " gain -3");
    ASSERT_EQ(r.status, 0) << r.err;
    char duration[32];
    snprintf(duration, sizeof duration, "%.6f", double(clipFrames) * c.scale / c.rate);
    r = runShellIn("avloop", dir,
                   "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + ":rate=" + std::to_string(c.rate) + "/" + std::to_string(c.scale) +
                       ":duration=" + duration + " -i tones.wav -map 0:v -map 1:a -c:v rawvideo -pix_fmt uyvy422 " +
                       "-tag:v 2vuy" + (c.interlaced ? " -field_order tt" : "") + " -c:a pcm_s32le src.mov");
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(dir + "/cards.txt", cardsFor(c, true));
    r = recordWithoutAGap(dir,
                          programLine(avloop,
                                      {"--board=mtx://rec", "--play-board=mtx://play",
                                       "--frames=" + std::to_string(c.frames), "--out=out", "--pairs=4",
                                       "--play=src.mov", "--compression=" + std::to_string(row.compression),
                                       std::string("--timeout=") + kTimeoutS, "--idle=20"},
                                      "LUMRIX_BOARDSIM=cards.txt"),
                          row.name);
    ASSERT_EQ(r.status, 0) << tail(r.err);
    ASSERT_FALSE(numbersHaveAGap(dir)) << "every run's record missed input frames";

    const size_t picture = size_t(c.width) * size_t(c.height) * 2;
    r = runShellIn("avloop", dir,
                   "cat out/frame-*.raw > rec.stream && ffmpeg -v error -f " + std::string(row.demuxer) +
                       " -i rec.stream" + row.fromCoded + " -pix_fmt uyvy422 -f rawvideo rec.uyvy && "
                       "ffmpeg -v error -i src.mov -map 0:v -frames:v " + std::to_string(c.frames) +
                       " -pix_fmt uyvy422 -f rawvideo src.uyvy");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = readFile(dir + "/rec.uyvy"), want = readFile(dir + "/src.uyvy");
    ASSERT_EQ(got.size(), picture * size_t(c.frames));
    ASSERT_EQ(want.size(), picture * size_t(c.frames));
    for (int n = 0; n < c.frames; ++n) {
      double se = 0;
      for (size_t i = 0; i < picture; ++i) {
        const double d = double(uint8_t(got[size_t(n) * picture + i])) - double(uint8_t(want[size_t(n) * picture + i]));
        se += d * d;
      }
      const double psnr = se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / double(picture)));
      EXPECT_GE(psnr, row.psnr) << "recorded frame " << n;
    }
    expectPairsAreSoxsRemix(dir, samplesFor(c, c.frames), true);
  }
}

// Both tools answer --help with how to name a board, and refuse a board
// name that is no source name.
TEST(FabricAvLoopUsage, HelpNamesTheBoardOption)
{
  const char* avloop = getenv("AVLOOP");
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(avloop, nullptr);
  ASSERT_NE(pePlay, nullptr);
  for (const char* tool : {avloop, pePlay}) {
    RunResult r = runShellIn("avloop", ".", programLine(tool, {"--help"}, ""));
    EXPECT_EQ(r.status, 0) << tool;
    EXPECT_NE(r.out.find("--board=NAME"), std::string::npos) << tool << ": " << r.out;
  }
  RunResult r = runShellIn("avloop", ".", programLine(avloop, {"--board=1x", "--frames=1", "--out=."}, ""));
  EXPECT_EQ(r.status, 2) << r.err;
  r = runShellIn("avloop", ".", programLine(avloop, {"--board=mtx://rec", "--play-board=nocolon", "--frames=1", "--out=."}, ""));
  EXPECT_EQ(r.status, 2) << r.err;
  r = runShellIn("avloop", ".", programLine(pePlay, {"--output=record", "--board=mtx://play", "x.mov"}, ""));
  EXPECT_EQ(r.status, 2) << r.err;
}

} // namespace
