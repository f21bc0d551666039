// A program that drives the engine alone (pe_play: KVPreview_Open with no
// surface of its own, KVPreview_TargetRect(e, -1, -1, 720, 576), a seek) on
// a private X server: the display board keeps its own window for it, mapped
// at the picture's size, and that window shows ffmpeg's decode of the frame
// sought, whatever display flags the program opened with, and whether or
// not the program ever hands its GUI thread a turn (a console program that
// opens, seeks and waits runs no event loop at all), also after another
// window covered it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "picturetest.h"
#include "toolrun.h"
#include "programrun.h"
#include "xvfb.h"

namespace {

using namespace picturetest;

constexpr int kW = 720, kH = 576, kFrame = 37;
constexpr const char* kTitle = "XJQ Preview Display";

struct Flags {
  const char* name;
  const char* openFlags;  // pe_play --open-flags, null for the engine's default
  bool noEvents;          // pe_play --no-events: no event loop at all
};

const Flags kFlags[] = {
    {"Default", nullptr, false},
    {"CallerRoadWithoutSurface", "0x40000700", false},
    {"BoardFlagsWithoutBoard", "0x700", false},
    {"NoEventLoop", nullptr, true},
    {"NoEventLoopCallerRoadWithoutSurface", "0x40000700", true},
};

// A field of "xwininfo" text after its label, or "".
std::string field(const std::string& info, const std::string& label)
{
  const size_t at = info.find(label);
  if (at == std::string::npos) return "";
  const size_t from = at + label.size();
  return info.substr(from, info.find('\n', from) - from);
}

// ffmpeg's frame n as the board's window shows a 625-line picture: BT.601,
// studio range opened to full, chroma between its samples; BGRA rows.
std::vector<uint8_t> shownFrame(const std::string& clip, int n)
{
  const std::string raw = run("ffmpeg -v error -i '" + clip + "' -vf \"select=eq(n\\," + std::to_string(n) +
                              "),scale=in_color_matrix=bt601:in_range=tv:out_range=pc:flags=bilinear+accurate_rnd+"
                              "full_chroma_int\" -frames:v 1 -f rawvideo -pix_fmt bgra -");
  if (raw.size() != size_t(kW) * kH * 4) return {};
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

class EngineAloneWindow : public ::testing::TestWithParam<Flags> {};

TEST_P(EngineAloneWindow, TheBoardsOwnWindowIsMappedAndShowsTheFrameSought)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg", "xwininfo");
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr) << "PE_PLAY names no pe_play";
  lumrixtest::Xvfb x("1920x1080x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  char dirTemplate[] = "/tmp/engine-alone-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string clip = dir + "/clip.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 60 -pix_fmt yuv422p "
                    "-fflags +bitexact '" +
                    clip + "'")
                       .c_str()),
            0);

  // The program, its standard input held open until the window is looked at.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string out = dir + "/out.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[1]);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o >= 0) dup2(o, STDOUT_FILENO);
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    const std::string show = "--show=" + std::to_string(kFrame);
    const std::string flags = GetParam().openFlags ? std::string("--open-flags=") + GetParam().openFlags : "";
    std::vector<const char*> args{pePlay, "--output=display", "--timeout=120", "--target=720x576", show.c_str()};
    if (!flags.empty()) args.push_back(flags.c_str());
    if (GetParam().noEvents) args.push_back("--no-events");
    args.push_back(clip.c_str());
    args.push_back(nullptr);
    execv(pePlay, const_cast<char* const*>(args.data()));
    _exit(127);
  }
  close(in[0]);
  struct Reap {
    pid_t pid;
    int fd;
    ~Reap()
    {
      if (fd >= 0) close(fd);
      int st;
      if (pid > 0 && waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &st, 0);
      }
    }
  } reap{pid, in[1]};
  int st = 0;
  bool ended = false;
  ASSERT_TRUE(waitFor(
      [&] {
        if (lumrixtest::readFile(out).find("shown " + std::to_string(kFrame)) != std::string::npos) return true;
        ended = ended || waitpid(pid, &st, WNOHANG) == pid;
        return ended;
      },
      120000) && !ended)
      << "pe_play did not reach frame " << kFrame << (ended ? " (it ended)" : "") << ": " << lumrixtest::readFile(out);

  const std::string d = x.display();
  std::string info;
  const auto ref = shownFrame(clip, kFrame);
  const auto next = shownFrame(clip, kFrame + 1);
  ASSERT_FALSE(ref.empty());
  double best = 0, ofNext = 0;
  int left = 0, top = 0;
  // The window's pixels as the screen has them (empty while it is not
  // mapped at the picture's size).
  const auto grab = [&]() -> std::vector<uint8_t> {
    info = run("xwininfo -display " + d + " -name '" + kTitle + "' 2>/dev/null");
    if (info.find("IsViewable") == std::string::npos) return {};
    if (atoi(field(info, "Width:").c_str()) != kW || atoi(field(info, "Height:").c_str()) != kH) return {};
    left = atoi(field(info, "Absolute upper-left X:").c_str());
    top = atoi(field(info, "Absolute upper-left Y:").c_str());
    const std::string raw = run("ffmpeg -v error -f x11grab -video_size 720x576 -i '" + d + "+" + std::to_string(left) +
                                "," + std::to_string(top) + "' -frames:v 1 -f rawvideo -pix_fmt bgra -");
    return std::vector<uint8_t>(raw.begin(), raw.end());
  };
  const bool shown = waitFor(
      [&] {
        const std::vector<uint8_t> grabbed = grab();
        if (grabbed.empty()) return false;
        const double p = psnr(grabbed, ref);
        if (p > best) {
          best = p;
          ofNext = psnr(grabbed, next);
        }
        return best >= 30.0;
      },
      60000);
  EXPECT_NE(info.find("IsViewable"), std::string::npos) << "the board's own window is not mapped:\n" << info;
  EXPECT_TRUE(shown) << "PSNR of the window against ffmpeg's frame " << kFrame << ": " << best << " dB\n" << info;
  EXPECT_GT(best, ofNext) << "the window shows another frame than the one sought";

  // Covered by another program's window and uncovered again, the window
  // paints its picture anew (with no backing store the screen would keep
  // the other window's red).
  if (shown && haveTool("ffplay")) {
    const pid_t cover = fork();
    ASSERT_GE(cover, 0);
    if (cover == 0) {
      setenv("DISPLAY", d.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "x11", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      const std::string l = std::to_string(left), t = std::to_string(top);
      execlp("ffplay", "ffplay", "-v", "error", "-nostats", "-an", "-noborder", "-left", l.c_str(), "-top", t.c_str(),
             "-x", "720", "-y", "576", "-f", "lavfi", "-i", "color=red:size=720x576:rate=25", (char*)nullptr);
      _exit(127);
    }
    double covered = 100;
    const bool red = waitFor(
        [&] {
          const std::vector<uint8_t> g = grab();
          if (g.empty()) return false;
          covered = psnr(g, ref);
          return covered < 15.0;
        },
        30000);
    kill(cover, SIGTERM);
    int cst;
    waitpid(cover, &cst, 0);
    EXPECT_TRUE(red) << "the covering window never showed (PSNR " << covered << " dB)";
    double again = 0;
    const bool repainted = waitFor(
        [&] {
          const std::vector<uint8_t> g = grab();
          again = g.empty() ? 0 : psnr(g, ref);
          return again >= 30.0;
        },
        30000);
    EXPECT_TRUE(repainted) << "uncovered, the window shows " << again << " dB of frame " << kFrame;
  } else if (shown && getenv("CI") && std::string(getenv("CI")) == "true") {
    ADD_FAILURE() << "ffplay is needed";
  }
  close(reap.fd);
  reap.fd = -1;
  ASSERT_TRUE(waitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 60000)) << "pe_play did not end";
  reap.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "pe_play's exit: " << st;
  system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Flags, EngineAloneWindow, ::testing::ValuesIn(kFlags),
                         [](const ::testing::TestParamInfo<Flags>& i) { return std::string(i.param.name); });

} // namespace
