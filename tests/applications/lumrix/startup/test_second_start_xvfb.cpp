// A second start of lumrix while one runs, as the real program under Xvfb:
// it hands its file to the running one (whose window then shows it, read
// from its title and its pixels) and ends with 0 within seconds; with the
// first gone and its socket file left behind, it opens a window of its own;
// --help and validation runs are no starts of a window and hand nothing
// over. Each test has its own X server, runtime folder and settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include "startup/cmdline.h"
#include "startup/instancechannel.h"
#include "startuptest.h"
#include "xvfb.h"

namespace {

using starttest::quoted;
using starttest::Scratch;
using starttest::Started;

bool onCi()
{
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

class SecondStart : public ::testing::Test {
protected:
  void SetUp() override
  {
    for (const char* tool : {"Xvfb", "ffmpeg", "xdotool"})
      if (!starttest::haveTool(tool)) {
        if (onCi()) FAIL() << tool << " is needed";
        GTEST_SKIP() << tool << " is not installed";
      }
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    // Two plain pictures a grab tells apart: red and blue.
    a = clip("clipA.y4m", "0xC00000");
    b = clip("clipB.y4m", "0x0000C0");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
  }
  std::string clip(const std::string& name, const char* colour) const
  {
    const std::string path = m.dir() + "/" + name;
    return starttest::shell(std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour +
                            ":size=160x120:rate=25 -frames:v 50 -pix_fmt yuv422p " + quoted(path)) == 0
               ? path
               : std::string();
  }
  std::map<std::string, std::string> display() const
  {
    return {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  }
  // The titles of the program's main windows on the display.
  std::string titles() const
  {
    return starttest::capture("DISPLAY=" + x.display() +
                              " xdotool search --name '^lumrix \\(' getwindowname %@ 2>/dev/null");
  }
  bool waitForTitle(const std::string& part, int seconds = 60) const
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (titles().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // How many pixels of the screen are near the colour.
  long countPixels(int r, int g, int bl) const
  {
    const std::string raw = starttest::capture("ffmpeg -v error -f x11grab -video_size 1280x1024 -i " + x.display() +
                                               " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    long n = 0;
    for (size_t i = 0; i + 2 < raw.size(); i += 3)
      if (std::abs((uint8_t)raw[i] - r) < 40 && std::abs((uint8_t)raw[i + 1] - g) < 40 &&
          std::abs((uint8_t)raw[i + 2] - bl) < 40)
        ++n;
    return n;
  }
  // The picture of the clip fills much of the window: this many pixels at
  // least, of a 1080x720 window.
  static constexpr long kPicture = 100000;
  bool waitForPicture(int r, int g, int bl, int seconds = 60) const
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (countPixels(r, g, bl) > kPicture) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // A start that ends: its exit status and the seconds it took.
  std::pair<int, double> runToEnd(const std::vector<std::string>& args, int seconds = 20) const
  {
    const auto began = std::chrono::steady_clock::now();
    Started p(m, args, display());
    const int status = p.wait(seconds);
    return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
  }
  std::string socketFiles() const
  {
    return starttest::capture("ls " + quoted(m.runtimeDir()) + " | grep '^lumrix-.*\\.sock$'");
  }

  Scratch m;
  lumrixtest::Xvfb x{"1280x1024x24"};
  std::string a, b;
};

TEST_F(SecondStart, HandsItsFileToTheRunningWindowAndEnds)
{
  Started first(m, {a}, display());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &first)) << m.logText();
  ASSERT_TRUE(waitForTitle("- clipA.y4m")) << titles();
  ASSERT_TRUE(waitForPicture(0xC0, 0, 0)) << "clip A is not on the screen";

  const auto [status, took] = runToEnd({b});
  EXPECT_EQ(status, 0) << "the second start did not end (-1) or failed";
  EXPECT_LT(took, 10.0);
  EXPECT_FALSE(first.finished());
  EXPECT_TRUE(waitForTitle("- clipB.y4m")) << titles();
  EXPECT_EQ(titles().find("clipA"), std::string::npos) << "one window, now with clip B: " << titles();
  EXPECT_TRUE(waitForPicture(0, 0, 0xC0)) << "clip B is not on the screen";
  EXPECT_LT(countPixels(0xC0, 0, 0), 1000) << "clip A still shows";
  EXPECT_NE(m.logText().find("Hand-over from another start: file=" + b), std::string::npos) << m.logText();

  // A start without a name only raises the running window; a relative name
  // is handed over as the file it names here.
  auto [helloStatus, helloTook] = runToEnd({});
  EXPECT_EQ(helloStatus, 0);
  EXPECT_LT(helloTook, 10.0);
  EXPECT_NE(m.logText().find("Hand-over from another start: hello?"), std::string::npos);
  auto [relStatus, relTook] = runToEnd({"clipA.y4m"});
  EXPECT_EQ(relStatus, 0);
  EXPECT_LT(relTook, 10.0);
  EXPECT_TRUE(waitForTitle("- clipA.y4m")) << titles();
  EXPECT_TRUE(waitForPicture(0xC0, 0, 0)) << "clip A is not back on the screen";

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(60), 0);
  EXPECT_TRUE(socketFiles().empty()) << "the socket goes with the instance: " << socketFiles();
  // The lock the starts took in turn is gone with them.
  EXPECT_EQ(starttest::capture("ls -a " + quoted(m.runtimeDir()) + " | grep -c lock"), "0");
}

TEST_F(SecondStart, WithTheFirstGoneAndItsSocketLeftOpensItsOwnWindow)
{
  {
    Started first(m, {a}, display());
    ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &first)) << m.logText();
    first.signal(SIGKILL);
    first.wait(30);
  }
  ASSERT_FALSE(socketFiles().empty()) << "a killed instance leaves its socket file";
  ASSERT_TRUE(titles().empty()) << titles();

  Started second(m, {b}, display());
  EXPECT_TRUE(waitForTitle("- clipB.y4m", 60)) << titles();
  EXPECT_FALSE(second.finished()) << "the second start ended instead of showing its window";
  EXPECT_TRUE(waitForPicture(0, 0, 0xC0)) << "clip B is not on the screen";

  // It took the road over: the next start hands over to it.
  const auto [status, took] = runToEnd({a});
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 10.0);
  EXPECT_TRUE(waitForTitle("- clipA.y4m")) << titles();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(60), 0);
}

TEST_F(SecondStart, HelpAndValidationRunsAreNotHandedOver)
{
  Started first(m, {a}, display());
  ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &first)) << m.logText();
  ASSERT_TRUE(waitForTitle("- clipA.y4m")) << titles();

  starttest::Run r = m.run({"--help"}, display());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: lumrix"), std::string::npos) << r.out;
  // Validation with nothing to validate against, and of a missing file:
  // their own results, as without a running window.
  r = m.run({"-v", b}, display());
  EXPECT_EQ(r.status, 255);
  r = m.run({"-v", m.dir() + "/none.y4m"}, display());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(m.logText().find("Validating: media file missing"), std::string::npos);
  EXPECT_EQ(m.logText().find("Hand-over from another start"), std::string::npos) << m.logText();
  EXPECT_NE(titles().find("- clipA.y4m"), std::string::npos) << titles();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(60), 0);
}

// Whatever else reaches the socket: a peer that says nothing, one that
// sends more than a message can hold, a message naming no file. The window
// stays with its clip and the next start still hands over.
TEST_F(SecondStart, JunkOnTheSocketIsDroppedAndTheWindowGoesOn)
{
  Started first(m, {a}, display());
  ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &first)) << m.logText();
  ASSERT_TRUE(waitForTitle("- clipA.y4m")) << titles();
  const QString path = QString::fromStdString(m.runtimeDir() + "/" + socketFiles());
  ASSERT_TRUE(QFileInfo(path).exists()) << path.toStdString();

  QLocalSocket silent, flood, missing;
  silent.connectToServer(path);
  ASSERT_TRUE(silent.waitForConnected(5000));
  flood.connectToServer(path);
  ASSERT_TRUE(flood.waitForConnected(5000));
  flood.write(QByteArray(200 * 1024, 'x'));
  flood.waitForBytesWritten(5000);
  EXPECT_TRUE(flood.state() == QLocalSocket::UnconnectedState || flood.waitForDisconnected(10000))
      << "an over-long message is cut off";
  missing.connectToServer(path);
  ASSERT_TRUE(missing.waitForConnected(5000));
  missing.write("file=" + QByteArray::fromStdString(m.dir()) + "/none.y4m&startframe=x\n");
  ASSERT_TRUE(missing.waitForReadyRead(10000));
  EXPECT_EQ(missing.readAll(), QByteArray("ok\n"));
  EXPECT_NE(m.logText().find("a hand-over longer than"), std::string::npos);

  const auto [status, took] = runToEnd({b});
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 10.0);
  EXPECT_TRUE(waitForTitle("- clipB.y4m")) << titles();
  EXPECT_FALSE(first.finished());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(60), 0);
}

// What a start says to the running instance: table of command lines.
TEST(HandOverMessage, SaysTheFileAndStartOptionsOrNeedsAWindow)
{
  Scratch m;
  ASSERT_TRUE(m.ok());
  const std::string clip = starttest::makeY4m(m.dir(), "c.y4m");
  const std::string amp = starttest::makeY4m(m.dir(), "a&b.y4m");
  ASSERT_FALSE(clip.empty());
  ASSERT_FALSE(amp.empty());
  const QString abs = QFileInfo(QString::fromStdString(clip)).absoluteFilePath();
  const struct {
    std::vector<std::string> args;
    QString want; // empty: a window of its own
  } cases[] = {
      {{}, "hello?"},
      {{clip}, "file=" + abs},
      {{clip, "-c", "100"}, "file=" + abs + "&startframe=100"},
      {{"-t", "10:00:01:00", "-f", "-o", clip}, "file=" + abs + "&starttc=10:00:01:00&fullscreen=1&notcoverlay=1"},
      {{"-c", "25"}, "startframe=25"},
      {{clip, clip}, ""},                 // a play list
      {{amp}, ""},                        // "&" would part the message
      {{"srt://127.0.0.1:9000"}, ""},     // a stream opens here
      {{"-B", "9000", clip}, ""},         // a stream output of its own
      {{"-g", m.dir(), clip}, ""},        // a tagged folder
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"lumrix"};
    std::string line;
    for (const std::string& s : c.args) {
      argv.push_back(s.c_str());
      line += s + " ";
    }
    SCOPED_TRACE(line);
    const CommandLine cl = parseCommandLine(int(argv.size()), argv.data());
    EXPECT_EQ(QString::fromUtf8(handOverMessage(cl)), c.want);
  }
}

} // namespace
