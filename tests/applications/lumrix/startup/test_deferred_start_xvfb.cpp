// The real lumrix started with a clip under Xvfb: the work a start leaves
// until its first picture is shown still comes by itself once it is. The
// tool panels (settings, export, meters, scopes, Media Info ...) are made
// after the "First picture shown" line and take the open source, whose size
// is ffprobe's.
#include <gtest/gtest.h>

#include <signal.h>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSettings>
#include <QUdpSocket>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kvcfg.h"
#include "netns.h"
#include "startuptest.h"
#include "toolrun.h"
#include "xvfb.h"

namespace {

using starttest::quoted;
using starttest::Scratch;
using starttest::Started;

TEST(DeferredStartXvfb, ToolPanelsComeAfterTheFirstPictureWithTheSource)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg", "ffprobe");
  Scratch m;
  ASSERT_TRUE(m.ok());
  lumrixtest::Xvfb x("1920x1200x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const std::string clip = m.dir() + "/clip.y4m";
  ASSERT_EQ(starttest::shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 25 "
                             "-pix_fmt yuv422p " + quoted(clip)),
            0);
  const std::string probed = starttest::capture("ffprobe -v error -select_streams v:0 -show_entries "
                                                    "stream=width,height -of csv=s=x:p=0 " + quoted(clip));
  ASSERT_EQ(probed, "352x288");

  Started run(m, {clip}, {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(starttest::waitForLog(m, "First picture shown", &run)) << m.logText();
  // The panels wait for the picture (or 3 s without one): by the picture
  // they are not there yet, and they come without any user action.
  ASSERT_TRUE(starttest::waitForLog(m, "Tool panels made", &run)) << m.logText();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(60), 0) << m.logText();

  const std::string log = m.logText();
  const size_t picture = log.find("First picture shown (352x288)");
  const size_t panels = log.find("Tool panels made (source " + probed + ")");
  ASSERT_NE(picture, std::string::npos) << log;
  ASSERT_NE(panels, std::string::npos) << log;
  EXPECT_LT(picture, panels) << "the tool panels were made before the first picture:\n" << log;
  // Made once, however many of its triggers came.
  EXPECT_EQ(log.find("Tool panels made", panels + 1), std::string::npos) << log;
  // The window's own GL context, only a check of the driver that the frame
  // clock does not need, is made after the picture as well, once.
  const size_t context = log.find("Current Context:");
  ASSERT_NE(context, std::string::npos) << log;
  EXPECT_LT(picture, context) << "the window's context was made before the first picture:\n" << log;
  EXPECT_EQ(log.find("Current Context:", context + 1), std::string::npos) << log;
}

// The presence notifier of a start with a file says its first hello only
// once that file's picture is shown; a controller that answers it still
// gets the open's state: its file item and duration (ffprobe's frame
// count). In a network namespace of its own, so no other lumrix is heard.
TEST(DeferredStartXvfb, ThePresenceSaysHelloAfterTheFirstPictureAndAnswersWithTheOpensFile)
{
  LUMRIX_IN_OWN_NETWORK("Xvfb", "ffmpeg", "ffprobe");
  Scratch m;
  ASSERT_TRUE(m.ok());
  lumrixtest::Xvfb x("1024x768x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const std::string clip = m.dir() + "/clip.y4m";
  ASSERT_EQ(starttest::makeSmallClip(clip), 0);
  const std::string frames = starttest::capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                "stream=nb_read_frames -of csv=p=0 " + quoted(clip));
  ASSERT_FALSE(frames.empty());

  QNetworkInterface loopback;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    if (i.flags() & QNetworkInterface::IsLoopBack) loopback = i;
  const QHostAddress group("230.6.6.6");
  QUdpSocket controller;
  ASSERT_TRUE(controller.bind(group, 57130, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
  ASSERT_TRUE(controller.joinMulticastGroup(group, loopback));
  controller.setMulticastInterface(loopback);
  controller.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
  // The next datagram that starts with prefix, within a generous bound.
  auto await = [&](const QString& prefix) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      while (controller.hasPendingDatagrams()) {
        QByteArray d(int(controller.pendingDatagramSize()), 0);
        const qint64 n = controller.readDatagram(d.data(), d.size());
        const QString text = QString::fromUtf8(d.left(int(n > 0 ? n : 0)));
        if (text.startsWith(prefix)) return text;
      }
      controller.waitForReadyRead(200);
    }
    return QString();
  };

  Started run(m, {clip}, {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(await("kv_app.lumrix.attendance.hello"), "kv_app.lumrix.attendance.hello") << m.logText();
  EXPECT_NE(m.logText().find("First picture shown (352x288)"), std::string::npos)
      << "the presence said hello before the first picture:\n" << m.logText();
  controller.writeDatagram(QByteArray("ctl imhere"), group, 57132);
  // The file item as the window has it (the transport's status line, which
  // names no file today), then the clip's length in frames.
  EXPECT_TRUE(await("kv_app.lumrix.preview_file.").startsWith("kv_app.lumrix.preview_file.")) << m.logText();
  EXPECT_EQ(await("kv_app.lumrix.duration."), QString::fromStdString("kv_app.lumrix.duration." + frames))
      << m.logText();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(60), 0) << m.logText();
}

size_t countOf(const std::string& text, const std::string& what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The command line's one file is opened while the window is being built
// (before "Main window shown"), once, from its source opened ahead, and its
// picture comes; with a second
// file (which makes a play list) the window keeps its own order: the first
// file is opened once, after the window is built.
TEST(DeferredStartXvfb, TheCommandLineFileIsOpenedOnceWhileTheWindowIsBuilt)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
  lumrixtest::Xvfb x("1920x1200x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  struct Case {
    int files;
    bool early;
    size_t opens;
  };
  for (const Case& c : {Case{1, true, 1}, Case{2, false, 1}}) {
    SCOPED_TRACE(c.files);
    Scratch m;
    ASSERT_TRUE(m.ok());
    std::vector<std::string> names;
    for (int i = 0; i < c.files; ++i) {
      const std::string clip = m.dir() + "/clip" + std::to_string(i) + ".y4m";
      names.push_back(clip);
      ASSERT_EQ(starttest::makeSmallClip(clip), 0);
    }
    Started run(m, names, {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(starttest::waitForLog(m, "First picture shown (352x288)", &run)) << m.logText();
    ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &run)) << m.logText();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(60), 0) << m.logText();
    const std::string log = m.logText();
    const size_t early = log.find("Start file opened early: " + names[0] + " (0)");
    EXPECT_EQ(early != std::string::npos, c.early) << log;
    if (c.early) {
      EXPECT_LT(early, log.find("Main window shown")) << log;
    }
    EXPECT_EQ(countOf(log, "CPECorvane::Open "), c.opens) << log;
    EXPECT_EQ(log.find("not taken: closed"), std::string::npos) << log;
    // The one file is opened ahead of the window and that open is taken.
    EXPECT_EQ(countOf(log, "dpO-MFOpen opened ahead"), c.early ? 1u : 0u) << log;
    EXPECT_EQ(log.find("Source opened ahead not taken"), std::string::npos) << log;
  }
}

// The thread that wrote a log line ("... [tid] text"), or -1.
long threadOf(const std::string& log, size_t at)
{
  const size_t newline = log.rfind('\n', at);
  const size_t begin = newline == std::string::npos ? 0 : newline + 1;
  const std::string line = log.substr(begin, at - begin);
  std::smatch m;
  return std::regex_search(line, m, std::regex(R"(\[(\d+)\])")) ? std::stol(m[1]) : -1;
}

// On a machine without a sound device (ALSA's default names a card that is
// not there), the first open of the sound system, which reads and evaluates
// its whole configuration, is made beside the window's construction, not by
// the window thread's open of the clip; that open still finds no device and
// still plays to the silent output, and the picture comes. A store that
// keeps the wave board closed keeps the sound system unasked.
TEST(DeferredStartXvfb, TheSoundSystemIsFirstOpenedBesideTheWindowsConstruction)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
  lumrixtest::Xvfb x("1920x1200x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  for (const bool waveDisabled : {false, true}) {
    SCOPED_TRACE(waveDisabled ? "DisableWave=1" : "the wave board allowed");
    Scratch m;
    ASSERT_TRUE(m.ok());
    const std::string clip = m.dir() + "/clip.y4m";
    ASSERT_EQ(starttest::makeSmallClip(clip), 0);
    const std::string asoundrc = m.dir() + "/asoundrc";
    {
      std::ofstream c(asoundrc);
      c << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    }
    if (waveDisabled) {
      uint32_t one = 1;
      ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "DisableWave", &one, 1), KV_CFG_OK);
      ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), KV_CFG_OK);
    }
    Started run(m, {clip},
                {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"},
                 {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + asoundrc}});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(starttest::waitForLog(m, "First picture shown (352x288)", &run)) << m.logText();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(60), 0) << m.logText();

    const std::string log = m.logText();
    if (waveDisabled) {
      EXPECT_EQ(log.find("DevIOWave"), std::string::npos) << log;
      EXPECT_EQ(log.find("CAudioWave::Open"), std::string::npos) << log;
      continue;
    }
    std::smatch started;
    ASSERT_TRUE(std::regex_search(log, started, std::regex(R"(lumrix started, pid (\d+))"))) << log;
    const long window = std::stol(started[1]);
    const size_t firstProbe = log.find("WARNING(DevIOWave): cannot open default");
    const size_t boardOpen = log.find("CAudioWave::Open");
    ASSERT_NE(firstProbe, std::string::npos) << log;
    ASSERT_NE(boardOpen, std::string::npos) << log;
    const long prober = threadOf(log, firstProbe);
    EXPECT_NE(prober, -1) << log;
    EXPECT_NE(prober, window) << "the window thread made the sound system's first open:\n" << log;
    EXPECT_LT(firstProbe, boardOpen) << log;
    EXPECT_EQ(threadOf(log, boardOpen), window) << log;
    // The window's open answers as before: no device, the silent output.
    EXPECT_NE(log.find("no sound device: sound plays to ALSA's null output"), std::string::npos) << log;
    EXPECT_EQ(log.find("No wave output device found"), std::string::npos) << log;
    EXPECT_EQ(log.find("No wave device could be opened"), std::string::npos) << log;
  }
}
// The settings a start reads missing and a panel would store (the meters'
// type and scale, the nine routing scenes) are taken as their defaults
// while the clip is opened and written only after the first picture: a
// settings write waits twice for the disk. A first start writes them all;
// a start that finds them stored keeps what is there. strace sees every
// write of the settings file and the log line of the picture, in order.
TEST(DeferredStartXvfb, AStartWritesNoSettingsBeforeItsFirstPictureAndItsDefaultsAfter)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg", "strace");
  lumrixtest::Xvfb x("1024x768x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const std::string strace = starttest::capture("command -v strace");
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  asan += std::string(asan.empty() ? "" : ":") + "detect_leaks=0"; // strace holds ptrace
  struct Case {
    const char* what;
    bool stored; // the user's choices there before the start
  };
  for (const Case& c : {Case{"first start", false}, Case{"choices stored", true}}) {
    SCOPED_TRACE(c.what);
    Scratch m;
    ASSERT_TRUE(m.ok());
    const std::string clip = m.dir() + "/clip.y4m";
    ASSERT_EQ(starttest::makeSmallClip(clip), 0);
    if (c.stored) {
      QSettings s("Corvane", "lumrix");
      s.setValue("Audio Meters/MeterType", 1);
      s.setValue("Audio Meters/MeterScale", 1);
      s.beginGroup("scenes");
      s.beginWriteArray("scene1", 2);
      for (int i = 0; i < 2; ++i) {
        s.setArrayIndex(i);
        s.setValue("scene1", 4 << i);
      }
      s.endArray();
      s.endGroup();
      s.sync();
      ASSERT_EQ(s.status(), QSettings::NoError);
    }
    const std::string trace = m.dir() + "/writes.trace", errors = m.dir() + "/errors.txt";
    pid_t programPid = 0;
    {
      Started run(m, {clip},
                  {{"DISPLAY", x.display()},
                   {"QT_QPA_PLATFORM", "xcb"},
                   {"LIBGL_ALWAYS_SOFTWARE", "1"},
                   {"ASAN_OPTIONS", asan}},
                  errors,
                  {strace, "-f", "-qq", "-y", "-s", "256", "-e", "trace=write,writev,rename,fsync,fdatasync", "-o",
                   trace});
      ASSERT_TRUE(run.ok());
      ASSERT_TRUE(starttest::waitForLog(m, "First picture shown (352x288)", &run)) << m.logText();
      ASSERT_TRUE(starttest::waitForLog(m, "Tool panels made", &run)) << m.logText();
      // strace hands the signal on to the program, which ends as the desktop
      // ends it.
      const std::string head = starttest::readFile(trace);
      const pid_t program = pid_t(atol(head.substr(0, head.find(' ')).c_str()));
      ASSERT_GT(program, 0) << head;
      kill(program, SIGTERM);
      EXPECT_EQ(run.wait(120), 0) << starttest::readFile(errors);
      programPid = program;
    }
    const std::string writes = starttest::readFile(trace);
    const size_t picture = writes.find("First picture shown");
    ASSERT_NE(picture, std::string::npos) << writes;
    // The window thread waits for the disk with the configuration store at
    // most once before the picture (the board's open); on a first start the
    // run values and the preview options ride on that one save.
    {
      const std::string before = writes.substr(0, picture);
      const std::string sync = std::to_string(programPid) + " fsync(";
      int storeSyncs = 0;
      for (size_t at = before.find(sync); at != std::string::npos; at = before.find(sync, at + 1)) {
        const size_t end = before.find('\n', at);
        const bool lineStart = at == 0 || before[at - 1] == '\n';
        if (lineStart && before.substr(at, end - at).find("/config.xml.tmp.") != std::string::npos) ++storeSyncs;
      }
      EXPECT_LE(storeSyncs, 1) << before;
      // What those writers set is in the store after the run.
      KVCFGHANDLE h = kvCFGOpen(m.storeFile().c_str(), 0);
      ASSERT_NE(h, 0u);
      uint32_t v = 0;
      EXPECT_EQ(kvCFGValueDword(h, "XJQ\\Advanced\\VGA", "DisableFullScreenXO", &v, 0), 0);
      EXPECT_EQ(v, 1u);
      EXPECT_EQ(kvCFGValueDword(h, "KVPreviewEngine", "UseCorvaneOpenGL", &v, 0), 0);
      EXPECT_EQ(v, 1u);
      EXPECT_EQ(kvCFGValueDword(h, "KVPreviewEngine", "CloseBeforeOpen", &v, 0), 0);
      EXPECT_EQ(v, 0u);
      kvCFGClose(h, 0);
    }
    const size_t settingsWrite = writes.find("Corvane/lumrix.conf");
    EXPECT_GT(settingsWrite, picture) << "the settings were written before the first picture:\n"
                                      << writes.substr(0, picture);
    EXPECT_NE(settingsWrite, std::string::npos) << writes;

    QSettings s("Corvane", "lumrix");
    EXPECT_EQ(s.value("Audio Meters/MeterType").toInt(), c.stored ? 1 : 0);
    EXPECT_EQ(s.value("Audio Meters/MeterScale").toInt(), c.stored ? 1 : 0);
    s.beginGroup("scenes");
    const QStringList scenes = s.childGroups();
    if (c.stored) {
      EXPECT_EQ(scenes, QStringList({"scene1"}));
      ASSERT_EQ(s.beginReadArray("scene1"), 2);
      for (int i = 0; i < 2; ++i) {
        s.setArrayIndex(i);
        EXPECT_EQ(s.value("scene1").toULongLong(), 4ull << i);
      }
      s.endArray();
    } else {
      // The nine scenes a routing panel writes: output o plays source o.
      EXPECT_EQ(scenes.size(), 9) << scenes.join(",").toStdString();
      for (int n = 1; n <= 9; ++n) {
        const QString name = QStringLiteral("scene%1").arg(n);
        ASSERT_EQ(s.beginReadArray(name), 32) << n;
        for (int i = 0; i < 32; ++i) {
          s.setArrayIndex(i);
          EXPECT_EQ(s.value(name).toULongLong(), 1ull << i) << n << " " << i;
        }
        s.endArray();
      }
    }
    s.endGroup();
  }
}

} // namespace
