// avloop records a simulated KONA 4's third channel while the engine plays
// an ffmpeg clip out of its first, and the card file pulls the cable into
// the recorder's input partway through: in the default production mode the
// back-end stops the record at the loss ("Stopping Record."), avloop sees
// the board end it, and every frame recorded before the cut is ffmpeg's
// picture with sox's samples.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"
#include "looprecipes.h"

using namespace lumrixtest;

namespace {

// Eight seconds of 625-line v210 with stereo: long enough that the cut,
// five seconds into the farm's clock, comes while the clip plays however
// long the engine took to start.
constexpr looprecipes::Recipe kClip = {"Pal625i25V210Stereo", "720x576", 25, 1, true, "-c:v v210", "-c:v v210", 2,
                                       200, "10:00:00:00"};
constexpr int kCutTick = 125;

} // namespace

TEST(AvLoopUnplug, APulledInputCableStopsTheRecordAndKeepsTheFramesBeforeIt)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  ProgramTempDir tmp("avloop-unplug", "AVLOOP_KEEP");
  std::vector<std::string> md5;
  ASSERT_TRUE(looprecipes::makeClip(tmp.path, kClip, &md5));
  ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p rec/out").status, 0);
  // The engine plays out of SDI 1, cabled into SDI 3 the recorder holds;
  // that cable is pulled for good at tick 125.
  writeFile(tmp.path + "/rec/cards.txt", "kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 outputs=4\n"
                                         "cable=0.1>0.3\nclock=40000\nhold=150000\ncut=0.3@" +
                                             std::to_string(kCutTick) + "\n");
  const std::vector<std::string> args = {"--board=2",     "--frames=" + std::to_string(kClip.frames),
                                         "--out=out",     "--md5",
                                         "--pairs=1",     "--play=../src.mov",
                                         "--record-now",  "--play-delay=30",
                                         "--timeout=120"};
  RunResult r = runShellIn("avloop", tmp.path + "/rec",
                           programLine(avloop, args, "LUMRIX_BOARDSIM=cards.txt LUMRIX_LOG_STDERR=1"));
  const std::string tail = r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  // The board ended the record (exit 3), not the frame count or the time.
  ASSERT_EQ(r.status, 3) << tail;
  EXPECT_NE(r.err.find("input dropped. Stopping Record."), std::string::npos) << tail;
  EXPECT_EQ(r.err.find("NPM: Ignoring."), std::string::npos) << tail;

  const std::vector<std::string> got = looprecipes::linesOf(readFile(tmp.path + "/rec/out/pictures.md5"));
  ASSERT_GE(got.size(), 1u) << "nothing recorded before the cut\n" << tail;
  ASSERT_LT(got.size(), size_t(kClip.frames)) << tail;
  EXPECT_NE(r.err.find("the board stopped the record after " + std::to_string(got.size()) + " of 200 frames"),
            std::string::npos)
      << tail;
  for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], std::to_string(n) + " " + md5[n]) << "picture " << n;

  // The recorded sound: sox's first pair of the WAV, as many frames as were
  // recorded (1920 samples each at 25), bit for bit.
  RunResult s = runShellIn("avloop", tmp.path, "sox tones.wav -t s32 -e signed - remix 1 2");
  ASSERT_EQ(s.status, 0) << s.err;
  const std::string pair = readFile(tmp.path + "/rec/out/pair1.s32");
  ASSERT_EQ(pair.size(), got.size() * 1920 * 8);
  EXPECT_TRUE(pair == s.out.substr(0, pair.size()));
}
