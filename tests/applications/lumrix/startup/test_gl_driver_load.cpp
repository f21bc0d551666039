// The OpenGL driver's load ahead of QApplication: when a start takes it
// (Mesa's GLX on X, one driver file), which file it is, and, through the
// real program under Xvfb, that the first picture on the screen is the
// clip's first frame as ffmpeg decodes it, the same as without the load.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ffcalls.h"
#include "startup/gldriverload.h"
#include "startuptest.h"
#include "xvfb.h"

namespace {

using starttest::quoted;

TEST(GlDriverLoad, OnlyMesaGlxStartsOnXTakeIt)
{
  struct Case {
    std::map<std::string, std::string> env;
    bool nvidia;
    bool takes;
  };
  const Case cases[] = {
      {{{"DISPLAY", ":1"}}, false, true},
      {{{"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_XCB_GL_INTEGRATION", "xcb_glx"}}, false, true},
      {{{"DISPLAY", ":1"}, {"__GLX_VENDOR_LIBRARY_NAME", "mesa"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, false, true},
      {{}, false, false},
      {{{"DISPLAY", ""}}, false, false},
      {{{"DISPLAY", ":1"}}, true, false},
      {{{"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", "offscreen"}}, false, false},
      {{{"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", "wayland"}}, false, false},
      {{{"DISPLAY", ":1"}, {"QT_XCB_GL_INTEGRATION", "xcb_egl"}}, false, false},
      {{{"DISPLAY", ":1"}, {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}}, false, false},
      {{{"DISPLAY", ":1"}, {"__GLX_FORCE_VENDOR_LIBRARY_0", "nvidia"}}, false, false},
      {{{"DISPLAY", ":1"}, {"LIBGL_DRIVERS_PATH", "/opt/mesa/dri"}}, false, false},
      {{{"DISPLAY", ":1"}, {"LD_PRELOAD", "libtcmalloc.so"}}, false, false},
  };
  for (const Case& c : cases) {
    std::string text;
    for (auto& kv : c.env) text += kv.first + "=" + kv.second + " ";
    const auto env = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(gldriver::mesaGlxStart(env, c.nvidia), c.takes) << text << (c.nvidia ? "(NVIDIA kernel driver)" : "");
  }
}

TEST(GlDriverLoad, TheFileIsTakenOnlyWhenEveryDriverIsIt)
{
  starttest::Scratch m;
  ASSERT_TRUE(m.ok());
  namespace fs = std::filesystem;
  const std::string one = m.dir() + "/one", two = m.dir() + "/two", none = m.dir() + "/none";
  for (const std::string& d : {one, two, none}) fs::create_directories(d);
  starttest::writeFile(one + "/iris_dri.so", "driver");
  fs::create_hard_link(one + "/iris_dri.so", one + "/swrast_dri.so");
  fs::create_hard_link(one + "/iris_dri.so", one + "/radeonsi_dri.so");
  starttest::writeFile(one + "/README", "not a driver");
  starttest::writeFile(two + "/iris_dri.so", "driver");
  fs::create_hard_link(two + "/iris_dri.so", two + "/swrast_dri.so");
  starttest::writeFile(two + "/i965_dri.so", "another driver");
  starttest::writeFile(none + "/libfoo.so", "no driver");
  // One file under every name: named by the software renderer.
  EXPECT_EQ(gldriver::sharedDriverFile(one), one + "/swrast_dri.so");
  EXPECT_EQ(gldriver::sharedDriverFile(two), "");
  EXPECT_EQ(gldriver::sharedDriverFile(none), "");
  EXPECT_EQ(gldriver::sharedDriverFile(m.dir() + "/missing"), "");
}

// The screen as ffmpeg grabs it: rgb24, w x h.
std::vector<unsigned char> grabScreen(const std::string& display, int w, int h, const std::string& file)
{
  const std::string cmd = "ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size " + std::to_string(w) + "x" +
                          std::to_string(h) + " -i " + display + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " +
                          quoted(file);
  if (starttest::shell(cmd) != 0) return {};
  const std::string data = starttest::readFile(file);
  return std::vector<unsigned char>(data.begin(), data.end());
}

struct Shown {
  std::string log;
  std::vector<unsigned char> screen;
};

// Starts lumrix with `clip` on the X server, waits for its first picture
// and its tool panels (the window's layout is then final), grabs the screen
// and stops it.
Shown startAndGrab(const lumrixtest::Xvfb& x, const std::string& clip, int w, int h,
                   std::map<std::string, std::string> extra)
{
  starttest::Scratch m;
  Shown s;
  if (!m.ok()) return s;
  extra["DISPLAY"] = x.display();
  extra["QT_QPA_PLATFORM"] = "xcb";
  starttest::Started run(m, {clip}, extra);
  if (!run.ok()) return s;
  const bool shown = starttest::waitForLog(m, "First picture shown", &run) &&
                     starttest::waitForLog(m, "Tool panels made", &run);
  if (shown) s.screen = grabScreen(x.display(), w, h, m.dir() + "/screen.rgb");
  run.signal(SIGTERM);
  run.wait(30);
  s.log = m.logText();
  return s;
}

// How many pixels are within 2 of `rgb` in each channel, and their box.
struct Area {
  long count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

Area areaOf(const std::vector<unsigned char>& screen, int w, int h, const unsigned char* rgb)
{
  Area a;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &screen[(size_t(y) * w + x) * 3];
      if (std::abs(p[0] - rgb[0]) > 2 || std::abs(p[1] - rgb[1]) > 2 || std::abs(p[2] - rgb[2]) > 2) continue;
      ++a.count;
      a.x0 = std::min(a.x0, x), a.y0 = std::min(a.y0, y), a.x1 = std::max(a.x1, x), a.y1 = std::max(a.y1, y);
    }
  return a;
}

constexpr int kW = 1920, kH = 1200;

// A 352x288 clip of one colour (the picture is the same however the window
// scales it), made by ffmpeg with `args`, and ffmpeg's rgb24 decode of its
// frame 0; Xvfb and ffmpeg are needed (a skip, a failure under CI).
class GlDriverLoadXvfb : public ::testing::Test {
protected:
  void make(const std::string& colour, const std::string& args, const std::string& file)
  {
    for (const char* tool : {"Xvfb", "ffmpeg"})
      if (!starttest::haveTool(tool)) {
        const char* ci = getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << tool << " is needed";
        GTEST_SKIP() << tool << " is not installed";
      }
    x.reset(new lumrixtest::Xvfb("1920x1200x24"));
    ASSERT_TRUE(x->ok()) << "Xvfb did not start";
    ASSERT_TRUE(m.ok());
    clip = m.dir() + "/" + file;
    const std::string frame = m.dir() + "/frame.rgb";
    ASSERT_EQ(starttest::shell("ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":size=352x288:rate=25 "
                               "-frames:v 5 " + args + " " + starttest::quoted(clip)),
              0);
    ASSERT_EQ(starttest::shell("ffmpeg -v error -y -i " + starttest::quoted(clip) +
                               " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + starttest::quoted(frame)),
              0);
    ref = starttest::readFile(frame);
    ASSERT_EQ(ref.size(), size_t(352 * 288 * 3));
    rgb = reinterpret_cast<const unsigned char*>(ref.data()) + (144 * 352 + 176) * 3;
  }
  std::unique_ptr<lumrixtest::Xvfb> x;
  starttest::Scratch m;
  std::string clip, ref;
  const unsigned char* rgb = nullptr;
};

TEST_F(GlDriverLoadXvfb, TheFirstPictureIsTheClipsFirstFrameWithTheDriverLoadedAhead)
{
  make("0x2f7fbf", "-pix_fmt yuv422p", "clip.y4m");
  if (HasFatalFailure() || IsSkipped()) return;
  const lumrixtest::Xvfb& x = *this->x;

  const Shown ahead = startAndGrab(x, clip, kW, kH, {});
  ASSERT_EQ(ahead.screen.size(), size_t(kW) * kH * 3) << ahead.log;
  const Area a = areaOf(ahead.screen, kW, kH, rgb);
  // The picture's box keeps the clip's shape, at least at its size (the
  // window's pop-up menu under the pointer covers part of it).
  const int boxW = a.x1 - a.x0 + 1, boxH = a.y1 - a.y0 + 1;
  EXPECT_GE(a.count, 352L * 288) << "the clip's colour covers too little of the screen";
  EXPECT_NEAR(double(boxW) / boxH, 352.0 / 288, 0.01) << boxW << "x" << boxH;

  // The run loaded the driver ahead exactly when this machine's driver and
  // the run's environment let it (never in a sanitizer build).
  const char kLine[] = "OpenGL driver loaded ahead: ";
  const size_t at = ahead.log.find(kLine);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool expected = false;
#else
  const auto childEnv = [&x](const char* name) -> const char* {
    if (!strcmp(name, "DISPLAY")) return x.display().c_str();
    if (!strcmp(name, "QT_QPA_PLATFORM")) return "xcb";
    return getenv(name);
  };
  struct stat st;
  const bool expected = gldriver::mesaGlxStart(childEnv, stat("/proc/driver/nvidia", &st) == 0) &&
                        !gldriver::sharedDriverFile(gldriver::driverFolder()).empty();
#endif
  ASSERT_EQ(at != std::string::npos, expected) << ahead.log;
  if (at == std::string::npos) return;

  // The driver folder named keeps the load ahead out; Mesa loads the same
  // file, and the screen shows the same.
  const size_t from = at + sizeof kLine - 1;
  const std::string file = ahead.log.substr(from, ahead.log.find(" (", from) - from);
  const std::string folder = file.substr(0, file.rfind('/'));
  const Shown plain = startAndGrab(x, clip, kW, kH, {{"LIBGL_DRIVERS_PATH", folder}});
  ASSERT_EQ(plain.screen.size(), size_t(kW) * kH * 3) << plain.log;
  EXPECT_EQ(plain.log.find(kLine), std::string::npos);
  const Area b = areaOf(plain.screen, kW, kH, rgb);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(std::vector<int>({a.x0, a.y0, a.x1, a.y1}), std::vector<int>({b.x0, b.y0, b.x1, b.y1}));
}

// An MPEG-2 clip's first picture comes through FFmpeg's decoder, whose
// libraries the windowed start opens with their own dependencies searched
// first: the screen holds ffmpeg's decode of frame 0, and the log says how
// the decoder's library was opened (never in a sanitizer build or with a
// preloaded library).
TEST_F(GlDriverLoadXvfb, AnMpeg2ClipsFirstPictureIsFfmpegsDecodeWithItsLibrariesBoundFirstAmongTheirOwn)
{
  make("0xbf5f2f", "-c:v mpeg2video -pix_fmt yuv422p -q:v 2 -f mxf", "clip.mxf");
  if (HasFatalFailure() || IsSkipped()) return;
  const Shown shown = startAndGrab(*x, clip, kW, kH, {});
  ASSERT_EQ(shown.screen.size(), size_t(kW) * kH * 3) << shown.log;
  const Area a = areaOf(shown.screen, kW, kH, rgb);
  EXPECT_GE(a.count, 352L * 288) << "ffmpeg's colour of frame 0 covers too little of the screen";
  EXPECT_NEAR(double(a.x1 - a.x0 + 1) / (a.y1 - a.y0 + 1), 352.0 / 288, 0.01);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool expected = false;
#else
  const char* preload = getenv("LD_PRELOAD");
  const bool expected = !preload || !*preload;
#endif
  const std::string line = std::string("FFmpeg library ") + ffcalls::FileName(ffcalls::Library::AvCodec) +
                           " loaded, its own dependencies first";
  EXPECT_EQ(shown.log.find(line) != std::string::npos, expected) << shown.log;
}

}  // namespace
