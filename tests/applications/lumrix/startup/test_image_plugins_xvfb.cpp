// The real lumrix started with a clip under Xvfb, the dynamic loader telling
// every library it loads (LD_DEBUG=libs) on the same standard error as the
// program's log: no image-format plug-in may be loaded before the first
// picture is shown. Each one Qt asks about a picture file costs the start
// its library and those it needs (TIFF, WebP, MNG, SVG ...).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "startuptest.h"
#include "xvfb.h"

namespace {

using starttest::quoted;
using starttest::Scratch;
using starttest::Started;

std::string readAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ImagePluginsXvfb, NoneIsLoadedBeforeTheFirstPicture)
{
  for (const char* tool : {"Xvfb", "ffmpeg"})
    if (!starttest::haveTool(tool)) {
      const char* ci = getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << tool << " is needed";
      GTEST_SKIP() << tool << " is not installed";
    }
  Scratch m;
  ASSERT_TRUE(m.ok());
  lumrixtest::Xvfb x("1920x1200x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const std::string clip = m.dir() + "/clip.y4m";
  ASSERT_EQ(starttest::shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 "
                             "-pix_fmt yuv422p " + quoted(clip)),
            0);
  const std::string errors = m.dir() + "/stderr.txt";
  Started run(m, {clip},
              {{"DISPLAY", x.display()},
               {"QT_QPA_PLATFORM", "xcb"},
               {"LIBGL_ALWAYS_SOFTWARE", "1"},
               {"LD_DEBUG", "libs"},
               {"LUMRIX_LOG_STDERR", "1"}},
              errors);
  ASSERT_TRUE(run.ok());
  std::string text;
  size_t first = std::string::npos;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    text = readAll(errors);
    first = text.find("First picture shown");
    if (first != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.signal(SIGTERM);
  run.wait(30);
  ASSERT_NE(first, std::string::npos) << "no first picture in the log";
  // The loader names a library it maps in "file=<path> [0];  needed by" or
  // "generating link map"; any mention of an image-format plug-in's path
  // before the log line is a load on the start path.
  const std::string before = text.substr(0, first);
  std::istringstream lines(before);
  std::string line, loaded;
  while (std::getline(lines, line))
    if (line.find("/imageformats/") != std::string::npos && line.find("calling init") != std::string::npos)
      loaded += line + "\n";
  EXPECT_TRUE(loaded.empty()) << "image-format plug-ins loaded before the first picture:\n" << loaded;
  // The loader's report was there at all: the check above saw something.
  EXPECT_NE(before.find("calling init"), std::string::npos) << "LD_DEBUG gave no report";
}

} // namespace
