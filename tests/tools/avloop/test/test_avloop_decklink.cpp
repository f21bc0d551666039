// The DeckLink back-end on the user's road: the preview engine plays an
// ffmpeg MOV (1080i 29.97 v210, sixteen channels of sox tones, a tmcd
// track) out of one simulated DeckLink card, through the mode commands;
// avloop records a second card, whose input is cabled to the first's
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

// Card 0 plays out of its SDI output, card 1 records from its SDI input.
// The clock runs at half the clip's rate, so a loaded machine does not
// make the recorder late for a frame the card delivered (a quarter under
// the address checker).
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kCardClock = "clock=266932\n";
#else
constexpr const char* kCardClock = "clock=66733\n";
#endif

std::string cards(bool loop)
{
  return std::string("kit=decklink model=0x44 serial=1 inputs=0 outputs=1\n"
                     "kit=decklink model=0x44 serial=2 inputs=1 outputs=0\n") +
         (loop ? "cable=0.1>1.1\n" : "") + kCardClock;
}

class DeckLinkAvLoop : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    s_dir = new ProgramTempDir("avloop-dl", "AVLOOP_KEEP");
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
ProgramTempDir* DeckLinkAvLoop::s_dir = nullptr;
bool DeckLinkAvLoop::s_ready = false;
std::vector<std::string> DeckLinkAvLoop::s_md5;

// The samples of frame n of the clip at 29.97: 1601 or 1602.
bool inCadence(long long s) { return s == 1601 || s == 1602; }

TEST_F(DeckLinkAvLoop, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ASSERT_TRUE(s_ready);
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  const std::string dir = s_dir->path;
  ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p rec/out").status, 0);
  writeFile(dir + "/rec/cards.txt", cards(true));
  // --record-now records from the command on, before play; a one-second
  // play delay keeps the cued still ahead of the clip's first picture also
  // when the load holds the player back.
  RunResult r = runShellIn("avloop", dir + "/rec",
                           programLine(avloop,
                                       {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--md5",
                                        "--pairs=8", "--play=../src.mov", "--record-now", "--play-delay=30",
                                        std::string("--timeout=") + kTimeoutS},
                                       "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);

  const std::vector<std::string> got = linesOf(readFile(dir + "/rec/out/pictures.md5"));
  ASSERT_EQ(got.size(), size_t(kFrames));
  for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], std::to_string(n) + " " + s_md5[n]) << "picture " << n;

  // The cadence, the exact total, and each frame's timecode: the clip's
  // 01:00:00;00 on, in the drop-frame count this board keeps at 29.97
  // (01:00:00;00 is frame 107892: 108 labels dropped in the first hour).
  long long total = 0;
  int n = 0;
  for (const std::string& l : linesOf(readFile(dir + "/rec/out/frames.log"))) {
    if (l.compare(0, 6, "frame ") != 0) continue;
    const long long s = atoll(l.substr(l.rfind(' ') + 1).c_str());
    EXPECT_TRUE(inCadence(s)) << "frame " << n << ": " << l;
    const size_t at = l.find(" tc ");
    ASSERT_NE(at, std::string::npos) << l;
    EXPECT_EQ(strtoul(l.c_str() + at + 4, nullptr, 16), 107892ul + unsigned(n)) << l;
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

// pe_play --output=board: the card's output shows every picture of the
// clip once, in order, one a clock tick (a tick between two pictures only
// where the card counted an under-run), each with its frame's samples; the stills ahead of the play target come without sound; the
// engine's position walks the clip to its last frame.
TEST_F(DeckLinkAvLoop, EnginePlaysTheClipOutOfTheCard)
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
      EXPECT_EQ(channel, 0) << l;
      ++underruns[tick];
    } else if (word == "sent") {
      int output = 0;
      size_t k = 0;
      std::string m, w;
      long long samples = 0, tick = 0;
      in >> output >> k >> w >> m >> w >> samples >> w >> tick;
      EXPECT_EQ(output, 1) << l;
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
        EXPECT_EQ(underruns.count(t), 1u) << "picture " << n << ": nothing shown at tick " << t;
    }
    EXPECT_TRUE(inCadence(counts[n])) << "picture " << n << ": " << counts[n];
    total += counts[n];
  }
  EXPECT_EQ(total, kSamples);
}

// The same loop with the other recipes: 1080p25 8-bit with stereo and NTSC
// v210 with sixteen channels. Timecodes in this board's count at the clip's
// rate (01:00:00:00 at 25 is frame 90000; 01:00:00;00 at 29.97 drop-frame
// 107892).
struct DeckLinkLoopRow {
  looprecipes::Recipe recipe;
  unsigned long firstTc;
};
void PrintTo(const DeckLinkLoopRow& row, std::ostream* os) { *os << row.recipe.name; }
class DeckLinkLoopRecipe : public ::testing::TestWithParam<DeckLinkLoopRow> {};

TEST_P(DeckLinkLoopRecipe, RecordedLoopIsFfmpegsPicturesSoxsPairsAndTheClipsTimecode)
{
  looprecipes::recordAndCheck(GetParam().recipe, "avloop-dlr", cards(true), {}, kTimeoutS, GetParam().firstTc);
}

INSTANTIATE_TEST_SUITE_P(DeckLink, DeckLinkLoopRecipe,
                         ::testing::Values(DeckLinkLoopRow{looprecipes::kRecipes[0], 90000},
                                           DeckLinkLoopRow{looprecipes::kRecipes[1], 107892}),
                         [](const ::testing::TestParamInfo<DeckLinkLoopRow>& i) { return i.param.recipe.name; });

} // namespace
