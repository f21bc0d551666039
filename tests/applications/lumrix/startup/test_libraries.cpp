// What the program loads to start: a run that decodes nothing does not load
// FFmpeg's libraries (they are opened when a picture is first decoded or
// scaled). The dynamic loader's own report (LD_DEBUG=libs) is the reference.
#include <gtest/gtest.h>

#include <string>

#include "startuptest.h"

namespace {

using starttest::Scratch;

const char* const kFfmpegLibraries[] = {"libavutil.so", "libavcodec.so", "libavformat.so", "libswscale.so",
                                        "libswresample.so"};

// The objects the loader initialised in a run, from its LD_DEBUG=libs report.
std::string loaded(const std::string& report)
{
  std::string out;
  size_t at = 0;
  while ((at = report.find("calling init: ", at)) != std::string::npos) {
    const size_t end = report.find('\n', at);
    out += report.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14) + "\n";
    at = end == std::string::npos ? report.size() : end;
  }
  return out;
}

TEST(StartLibraries, HelpLoadsNoFfmpegLibrary)
{
  Scratch m;
  ASSERT_TRUE(m.ok());
  const starttest::Run r = m.run({"--help"}, {{"LD_DEBUG", "libs"}});
  EXPECT_EQ(r.status, 0);
  const std::string libs = loaded(r.err);
  // The report is real: the program's own Qt is in it.
  ASSERT_NE(libs.find("libQt5Core.so"), std::string::npos) << r.err.substr(0, 2000);
  for (const char* lib : kFfmpegLibraries) EXPECT_EQ(libs.find(lib), std::string::npos) << lib << " loaded:\n" << libs;
}

} // namespace
