// The Bluefish back-end on the user's road: the preview engine plays an
// ffmpeg MOV (1080i 29.97 v210, sixteen channels of sox tones, a tmcd
// track) out of channel A of a simulated 2-in 2-out card, through the
// mode commands; avloop records channel B, whose input is cabled to A's
// output. Pictures are ffmpeg's framemd5, every pair sox's remix bit for
// bit in the 29.97 cadence, each timecode the clip's.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"
#include "looprecipes.h"

using namespace lumrixtest;

namespace {

constexpr int kFrames = 30;
constexpr long long kSamples = kFrames * 48000LL * 1001 / 30000;
#if defined(__SANITIZE_THREAD__)
constexpr const char* kTimeoutS = "240";
#else
constexpr const char* kTimeoutS = "60";
#endif

std::vector<std::string> linesOf(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The card: channel A plays out of SDI 5, channel B records from SDI 2;
// each tick waiting up to 150 ms for a player the machine's load held
// back. The clock runs at half the clip's rate: the recorder asks for each
// frame's card buffer in the interval before it (a frame nobody asked for
// is lost, as on the card), and a loaded machine must not make it late.
// Under the address checker the recorder's frame (a v210 picture and
// sixteen channels) takes longer than the card's frame time and every other
// card frame is gone before it is asked for: the card runs at a quarter of
// its speed (half was not enough on a loaded machine).
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kCardClock = "clock=266932\nhold=600000\n";
#else
constexpr const char* kCardClock = "clock=66733\nhold=150000\n";
#endif

std::string cards(bool loop)
{
  return std::string("kit=bluefish model=6 serial=1 inputs=2 outputs=2\n") + (loop ? "cable=0.5>0.2\n" : "") +
         kCardClock;
}

class BlueFishAvLoop : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    s_dir = new ProgramTempDir("avloop-bf", "AVLOOP_KEEP");
    s_ready = makeClip();
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  // dir/tones.wav (sox, 24-bit in 32-bit words), dir/src.mov (ffmpeg) and
  // ffmpeg's MD5 of each picture as the board carries it (v210).
  static bool makeClip()
  {
    if (!haveTool("ffmpeg") || !haveTool("sox")) return false;
    std::string synth = "sox -n -r 48000 -b 24 -c 16 tones.wav synth " + std::to_string(kSamples) + "s";
    for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(100 * (ch + 1) + 17);
    synth += " gain -3";
    if (runShellIn("avloop", s_dir->path, synth).status != 0) return false;
    char duration[32];
    snprintf(duration, sizeof duration, "%.6f", kFrames * 1001.0 / 30000);
    if (runShellIn("avloop", s_dir->path,
                   std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001:duration=") +
                       duration + " -i tones.wav -map 0:v -map 1:a -c:v v210 -flags +ildct+ilme -top 1 "
                                  "-c:a pcm_s32le -timecode 01:00:00\\;00 src.mov")
            .status != 0)
      return false;
    RunResult r = runShellIn("avloop", s_dir->path,
                             "ffmpeg -v error -i src.mov -map 0:v -c:v v210 -f framemd5 - | grep -v '^#' | "
                             "awk -F', *' '{print $6}'");
    s_md5 = linesOf(r.out);
    return r.status == 0 && s_md5.size() == size_t(kFrames);
  }
  static ProgramTempDir* s_dir;
  static bool s_ready;
  static std::vector<std::string> s_md5;
};
ProgramTempDir* BlueFishAvLoop::s_dir = nullptr;
bool BlueFishAvLoop::s_ready = false;
std::vector<std::string> BlueFishAvLoop::s_md5;

// The samples of frame n of the clip at 29.97: 1601 or 1602.
bool inCadence(long long s) { return s == 1601 || s == 1602; }

TEST_F(BlueFishAvLoop, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_ready);
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  const std::string dir = s_dir->path;
  ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p rec/out").status, 0);
  writeFile(dir + "/rec/cards.txt", cards(true));
  // The plain record starts half a second after the command on this
  // board; --record-now has it record from the command on, before play.
  // The input's capture starts on the first frame with a signal, and that
  // frame is lost: a one-second play delay keeps the cued still ahead of
  // the clip's first picture also when the load holds the player back.
  RunResult r = runShellIn("avloop", dir + "/rec",
                           programLine(avloop,
                                       {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--md5",
                                        "--pairs=8", "--play=../src.mov", "--record-now", "--play-delay=30",
                                        "--sound-numbering=own",
                                        std::string("--timeout=") + kTimeoutS},
                                       "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);

  const std::vector<std::string> got = linesOf(readFile(dir + "/rec/out/pictures.md5"));
  ASSERT_EQ(got.size(), size_t(kFrames));
  for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], std::to_string(n) + " " + s_md5[n]) << "picture " << n;

  // The cadence, the exact total, and each frame's timecode: the clip's
  // 01:00:00;00 on, in the board's timecode count (the base's 30-frame
  // count: 01:00:00 is frame 108000).
  long long total = 0;
  int n = 0;
  for (const std::string& l : linesOf(readFile(dir + "/rec/out/frames.log"))) {
    if (l.compare(0, 6, "frame ") != 0) continue;
    const long long s = atoll(l.substr(l.rfind(' ') + 1).c_str());
    EXPECT_TRUE(inCadence(s)) << "frame " << n << ": " << l;
    const size_t at = l.find(" tc ");
    ASSERT_NE(at, std::string::npos) << l;
    EXPECT_EQ(strtoul(l.c_str() + at + 4, nullptr, 16), 108000ul + unsigned(n)) << l;
    total += s;
    ++n;
  }
  EXPECT_EQ(n, kFrames);
  EXPECT_EQ(total, kSamples);

  // All eight pairs as sox takes them out of the WAV.
  for (int p = 1; p <= 8; ++p) {
    r = runShellIn("avloop", dir,
                   "sox tones.wav -t s32 -e signed - remix " + std::to_string(2 * p - 1) + " " + std::to_string(2 * p));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pair = readFile(dir + "/rec/out/pair" + std::to_string(p) + ".s32");
    EXPECT_EQ(pair.size(), size_t(kSamples) * 8) << "pair " << p;
    EXPECT_TRUE(pair == r.out) << "pair " << p;
  }
}

// pe_play --output=board: channel A's output sends every picture of the
// clip once, in order, one a clock tick (a tick between two pictures only
// where the card counted an under-run), each with its frame's samples;
// the still that stands until the play target comes without sound; the
// engine's position walks the clip to its last frame.
TEST_F(BlueFishAvLoop, EnginePlaysTheClipOutOfTheBoard)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_ready);
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr);
  const std::string dir = s_dir->path;
  ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p play").status, 0);
  writeFile(dir + "/play/cards.txt", cards(false));
  RunResult r = runShellIn("avloop", dir + "/play",
                           programLine(pePlay, {"--output=board", std::string("--timeout=") + kTimeoutS, "../src.mov"},
                                       "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  std::vector<std::string> md5;
  std::vector<long long> ticks, counts;
  std::map<long long, int> underruns;
  int last = -1, stills = 0;
  bool ordered = true;
  for (const std::string& l : linesOf(r.out)) {
    std::istringstream in(l);
    std::string word;
    in >> word;
    if (word == "frame") {
      int f = -1;
      in >> f;
      ordered = ordered && f >= last;
      last = f;
    } else if (word == "underrun") {
      int channel = -1;
      std::string w;
      long long tick = -1;
      in >> channel >> w >> tick;
      ++underruns[tick];
    } else if (word == "sent") {
      int output = 0;
      size_t k = 0;
      std::string m, w;
      long long samples = 0, tick = 0;
      in >> output >> k >> w >> m >> w >> samples >> w >> tick;
      EXPECT_EQ(output, 5) << l;
      if (md5.empty() && samples == 0) {
        ++stills;
        continue;
      }
      EXPECT_EQ(k, md5.size() + size_t(stills)) << l;
      md5.push_back(m);
      counts.push_back(samples);
      ticks.push_back(tick);
    }
  }
  EXPECT_TRUE(ordered) << r.out;
  EXPECT_EQ(last, kFrames - 1);
  ASSERT_GE(md5.size(), size_t(kFrames)) << r.out;
  long long total = 0;
  for (size_t n = 0; n < size_t(kFrames); ++n) {
    EXPECT_EQ(md5[n], s_md5[n]) << "picture " << n;
    if (n) {
      EXPECT_GT(ticks[n], ticks[n - 1]) << "picture " << n;
      for (long long t = ticks[n - 1] + 1; t < ticks[n]; ++t)
        EXPECT_EQ(underruns.count(t), 1u) << "picture " << n << ": nothing sent at tick " << t;
    }
    EXPECT_TRUE(inCadence(counts[n])) << "picture " << n << ": " << counts[n];
    total += counts[n];
  }
  EXPECT_EQ(total, kSamples);
}

// The same loop with the other recipes: 1080p25 8-bit with stereo and NTSC
// v210 with sixteen channels. Timecodes in this board's 30-frame count of
// the clip's labels (01:00:00:00 is frame 108000 at either rate; the 25p
// clip stays within its first second).
struct BlueFishLoopRow {
  looprecipes::Recipe recipe;
  unsigned long firstTc;
};
void PrintTo(const BlueFishLoopRow& row, std::ostream* os) { *os << row.recipe.name; }
class BlueFishLoopRecipe : public ::testing::TestWithParam<BlueFishLoopRow> {};

TEST_P(BlueFishLoopRecipe, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  looprecipes::recordAndCheck(GetParam().recipe, "avloop-bfr", cards(true), {"--sound-numbering=own"}, kTimeoutS, GetParam().firstTc);
}

INSTANTIATE_TEST_SUITE_P(BlueFish, BlueFishLoopRecipe,
                         ::testing::Values(BlueFishLoopRow{looprecipes::kRecipes[0], 108000},
                                           BlueFishLoopRow{looprecipes::kRecipes[1], 108000}),
                         [](const ::testing::TestParamInfo<BlueFishLoopRow>& i) { return i.param.recipe.name; });

} // namespace
