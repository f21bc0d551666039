// `lumrix -a FILE` as the real program: every frame read without a window;
// exit status 0 for a whole file, 1 for a file cut short of its frames, 2
// for a file that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "startup/cmdline.h"
#include "startuptest.h"
#include "toolrun.h"

namespace {

TEST(AnalysisRun, ReadsEveryFrameAndTellsDamagedFromUnopenable)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  starttest::Scratch m;
  ASSERT_TRUE(m.ok());
  const std::string d = m.dir();
  // The index first, so a cut copy still opens but misses its later frames;
  // the same clip with the index last cut short cannot be opened at all.
  const std::string good = d + "/good.mov", cut = d + "/cut.mov", tail = d + "/tail.mov", cutTail = d + "/cut tail.mov";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 -c:v mjpeg -q:v 3 ";
  ASSERT_EQ(starttest::shell(make + "-movflags +faststart " + starttest::quoted(good)), 0);
  ASSERT_EQ(starttest::shell(make + starttest::quoted(tail)), 0);
  for (const auto& p : {std::make_pair(good, cut), std::make_pair(tail, cutTail)}) {
    struct stat st{};
    ASSERT_EQ(stat(p.first.c_str(), &st), 0);
    const std::string bytes = starttest::readFile(p.first);
    starttest::writeFile(p.second, bytes.substr(0, bytes.size() * 6 / 10));
  }
  // An MXF cut short opens with its whole frames, which all read: still damaged.
  const std::string mxf = d + "/whole.mxf", cutMxf = d + "/cut.mxf";
  ASSERT_EQ(starttest::shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 -c:v "
                             "mpeg2video " + starttest::quoted(mxf)),
            0);
  const std::string mxfBytes = starttest::readFile(mxf);
  starttest::writeFile(cutMxf, mxfBytes.substr(0, mxfBytes.size() / 2));
  const std::string text = d + "/notes.mov";
  starttest::writeFile(text, "not a movie\n");
  const std::string frames =
      lumrixtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                      starttest::quoted(good));
  ASSERT_EQ(frames, "50");

  const struct {
    std::string file;
    int status;
  } cases[] = {
      {good, 0},
      {cut, 1},
      {cutTail, 2},
      {mxf, 0},
      {cutMxf, 1},
      {text, 2},
      {d + "/missing.mov", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    starttest::Started run(m, {"-a", c.file});
    // Without a window: no display is needed, and it ends by itself.
    EXPECT_EQ(run.wait(60), c.status);
  }
  // What each run said is in the log.
  const std::string log = m.logText();
  EXPECT_NE(log.find("good.mov: 50 frames read"), std::string::npos);
  EXPECT_NE(log.find("cut.mov: frame "), std::string::npos);
  EXPECT_NE(log.find("cannot open " + text), std::string::npos);
  EXPECT_NE(log.find("cut.mxf is cut: "), std::string::npos);
}

TEST(AnalysisRun, TheFileAfterTheOptionBelongsToIt)
{
  starttest::Scratch m;
  const std::string missing = m.dir() + "/missing.mov";
  std::vector<const char*> argv{"lumrix", "-a", missing.c_str()};
  CommandLine cl = parseCommandLine(int(argv.size()), argv.data());
  EXPECT_TRUE(isAnalysisRun(cl));
  EXPECT_EQ(cl.analysisFile.toStdString(), missing);
  EXPECT_TRUE(cl.names.isEmpty());
  argv = {"lumrix", "-a"};
  cl = parseCommandLine(int(argv.size()), argv.data());
  EXPECT_FALSE(isAnalysisRun(cl)); // a windowed analysis start
  EXPECT_TRUE(cl.flags.analysisStart);
}

} // namespace
