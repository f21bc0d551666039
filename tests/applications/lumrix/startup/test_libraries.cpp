// What the program loads: a run that decodes nothing does not load FFmpeg's
// libraries (they are opened when a picture is first decoded or scaled), and
// once the plug-ins' types are cached a validation loads only the plug-in
// its file needs. The dynamic loader's own report (LD_DEBUG=libs) is the
// reference.
#include <gtest/gtest.h>

#include <string>

#include "profiles.h"
#include "startuptest.h"
#include "toolrun.h"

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

TEST(StartLibraries, ValidatingAnMxfLoadsOnlyTheMxfPluginAndNoFfmpeg)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Scratch m;
  ASSERT_TRUE(m.ok());
  const std::string clip = uitest::makeSizedClip(m.dir(), "clip.mxf", 720, 576);
  ASSERT_FALSE(clip.empty());
  uitest::writeEqualsRule("P", "video-width", 720);
  uitest::writeEqualsRule("P", "video-height", 576);

  // The first run learns the plug-ins' types (each is loaded once); the
  // second is listed from what it learnt.
  for (int run = 0; run < 2; ++run) {
    const starttest::Run r = m.run({"-v", "-p", "P", clip}, {{"LD_DEBUG", "libs"}});
    ASSERT_EQ(r.status, 0) << r.out << m.logText();
    EXPECT_NE(r.out.find("Passed"), std::string::npos) << r.out;
    const std::string libs = loaded(r.err);
    ASSERT_NE(libs.find("kvx_MXF.k3q"), std::string::npos) << libs;
    if (run == 0) {
      EXPECT_NE(libs.find("kvx_y4m.k3q"), std::string::npos) << libs;
      continue;
    }
    for (const char* other : {"kvx_ffmpeg.k3q", "kvx_mov2.k3q", "kvx_y4m.k3q", "kvx_null.k3q", "kvx_tsr.k3q"})
      EXPECT_EQ(libs.find(other), std::string::npos) << other << " loaded:\n" << libs;
    for (const char* lib : kFfmpegLibraries) EXPECT_EQ(libs.find(lib), std::string::npos) << lib << " loaded:\n" << libs;
  }
}

} // namespace
