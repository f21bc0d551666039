// The media browser through a working day of the program: the windowed run
// (the program's own start, event loop and stop signals) with the browser
// shown on a folder of clips and then quit by the menu or by SIGTERM, which
// ends the process within 6 s; and Escape out of a folder in which ffmpeg
// still writes a clip.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "clipcore.h"
#include "kv_app_base/least/appengine.h"
#include "madeonce.h"
#include "mediabrowser.h"
#include "mediafileitem.h"
#include "mediafiletable.h"
#include "mediapreview.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "skips.h"
#include "startup/cmdline.h"
#include "startup/kvqapplication.h"
#include "startup/windowedrun.h"
#include "qtwait.h"
#include "toolrun.h"
#include "xvfb.h"
#include "xvfbapp.h"

#include "../window/windowfixture.h"

namespace {

// Finished clips of a folder, the same bytes on every machine.
bool makeClip(const std::string& path)
{
  return lumrixtest::madeOnceAt("testsrc2 320x180 25 mpeg2video 50 frames", path, [](const std::string& to) {
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 50 -threads 1 "
                            "-c:v mpeg2video -fflags +bitexact '" + to + "'";
    return system(cmd.c_str()) == 0;
  });
}

std::string readText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string withoutSlash(std::string p)
{
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

QMediaFileItem* tileNamed(QMediaFileSelect* view, const QString& name)
{
  for (int r = 0; r < view->rowCount(); ++r)
    for (int c = 0; c < view->columnCount(); ++c) {
      QMediaFileItem* t = view->tileAt(r, c);
      if (t && t->isValid() && t->fileName() == name) return t;
    }
  return nullptr;
}

MainWindow* mainWindow()
{
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<MainWindow*>(w)) return m;
  return nullptr;
}

// Opens the browser as its user does (Open with Shift held) on a folder.
QMediaBrowser* showBrowser(MainWindow* w, const std::string& folder)
{
  QMediaBrowser* b = w->m_mediaBrowser;
  if (!b) return nullptr;
  QTest::keyPress(w->windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
  w->onClickOpen();
  QTest::keyRelease(w->windowHandle(), Qt::Key_Shift, Qt::NoModifier);
  b->setFolder(QString::fromStdString(folder));
  return b;
}

// A folder with its store, log and settings for one run: the first start's
// configuration, with the browser turned on.
std::string runFolder(const std::string& base, const std::string& name)
{
  const std::string d = base + "/" + name;
  for (const char* sub : {"/cfg", "/log", "/xdg/Corvane"}) std::filesystem::create_directories(d + sub);
  QSettings s(QString::fromStdString(d + "/xdg/Corvane/lumrix.conf"), QSettings::IniFormat);
  s.setValue("newmediabrowser", 1);
  return d;
}

} // namespace

// The child of the case below: the program's windowed run over the first
// clip; once the clip shows, the browser opens on the folder, its tiles are
// pictured, and the quit named by LUMRIX_EXIT_HOW is asked for. The time of
// the ask goes into the file LUMRIX_EXIT_MARK.
TEST(ShellBrowserDay, WindowedRunChild)
{
  const char* how = getenv("LUMRIX_EXIT_HOW");
  const char* mediaEnv = getenv("LUMRIX_EXIT_MEDIA");
  const char* mark = getenv("LUMRIX_EXIT_MARK");
  if (!how || !mediaEnv || !mark) LUMRIX_SKIP_NOT_APPLICABLE("the windowed run of a quit case's child");
  const std::string media = mediaEnv;
  static std::string program = "lumrix", clip = media + "/c0.mxf";
  static char* argv[] = {program.data(), clip.data(), nullptr};
  static int argc = 2;
  KVQApplication app(argc, argv);
  const CommandLine cl = parseCommandLine(argc, argv);
  startOptions() = cl.options;

  QMediaBrowser* browser = nullptr;
  bool asked = false;
  QTimer drive;
  QObject::connect(&drive, &QTimer::timeout, [&] {
    MainWindow* w = mainWindow();
    if (asked || !w || !w->isVisible() || !g_previewEngine) return;
    if (!browser) {
      browser = showBrowser(w, media);
      return;
    }
    QMediaFileSelect* view = browser->folderView();
    if (withoutSlash(view->path().toStdString()) != media) return;
    QMediaFileItem* t = tileNamed(view, "c2.mxf");
    if (!t || !t->metaData()->hasHandle()) return;
    asked = true;
    std::ofstream(mark) << "asked";
    if (std::string(how) == "menu")
      w->m_quitAction->trigger();
    else
      kill(getpid(), SIGTERM);
  });
  drive.start(50);
  const int result = runWindowed(app, cl, nullptr);
  EXPECT_TRUE(asked) << "the browser never showed the folder's tiles";
  EXPECT_EQ(result, 0);
}

// The browser shown on a folder (its view watching it, its tiles opened),
// then the program quit by its menu and by the desktop's SIGTERM: the
// process ends with status 0 within 6 s of the quit.
TEST(ShellBrowserDay, TheProcessEndsSoonAfterAQuitWithTheBrowserShown)
{
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
  char base[] = "/tmp/lumrix-browserday-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  struct Remove {
    std::string dir;
    ~Remove()
    {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{base};
  const std::string media = std::string(base) + "/media";
  std::filesystem::create_directories(media);
  for (const char* n : {"c0.mxf", "c1.mxf", "c2.mxf"}) ASSERT_TRUE(makeClip(media + "/" + n));
  lumrixtest::Xvfb x("1920x1200x24");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';

  for (const char* how : {"menu", "sigterm"}) {
    SCOPED_TRACE(how);
    const std::string dir = runFolder(base, how);
    const std::string markFile = dir + "/asked";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("DISPLAY", x.display().c_str(), 1);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      setenv("LUMRIX_CONFIG_DIR", (dir + "/cfg").c_str(), 1);
      setenv("LUMRIX_LOG_DIR", (dir + "/log").c_str(), 1);
      setenv("LUMRIX_LOG_STDERR", "0", 1);
      setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
      setenv("HOME", dir.c_str(), 1);
      setenv("LUMRIX_EXIT_HOW", how, 1);
      setenv("LUMRIX_EXIT_MEDIA", media.c_str(), 1);
      setenv("LUMRIX_EXIT_MARK", markFile.c_str(), 1);
      // Judged here: how soon and how the window's process ends. Its leak
      // check at exit would judge the libraries the browser's plug-ins
      // unload (libcurl's HTTP/2 blocks, by then of no module), not that.
      const char* asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0").c_str(), 1);
      if (!freopen((dir + "/stdout.txt").c_str(), "w", stdout)) _exit(126);
      execl(self, self, "--gtest_filter=ShellBrowserDay.WindowedRunChild", (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    bool ended = false;
    auto poll = [&] {
      if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
      return ended;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!poll() && !std::filesystem::exists(markFile) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(markFile)) << readText(dir + "/stdout.txt");
    const auto asked = std::chrono::steady_clock::now();
    while (!poll() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(6))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the process still ran 6 s after the quit\n" << readText(dir + "/stdout.txt");
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                 << readText(dir + "/stdout.txt");
      EXPECT_LT(took, 6.0);
    }
  }
}

namespace {

// The process's application on a private X server: the one another case of
// this program made, when there is one.
QApplication* windowApp()
{
  if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return a;
  return lumrixtest::xvfbApplication("1920x1200x24", "test_shell_browserday");
}

class BrowserDay : public shelltest::WindowFixture {
protected:
  void SetUp() override
  {
    alarm(600);
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
    ASSERT_NE(windowApp(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(scratch.ok());
    QSettings("Corvane", "lumrix").setValue("newmediabrowser", 1);
  }
};

} // namespace

// ffmpeg writes a clip in real time into a folder of finished ones; the
// browser shows that folder, its tiles are opened, the preview pane is
// clicked and Escape leaves the browser: the video is back, nothing was
// chosen, and the next visit shows the folder again.
TEST_F(BrowserDay, EscapeOutOfAFolderWithAClipBeingWritten)
{
  // A wait on a freed request hangs as often as it crashes.
  alarm(240);
  const std::string media = scratch.dir() + "/media";
  std::filesystem::create_directories(media);
  for (const char* n : {"c0.mxf", "c1.mxf", "c2.mxf", "c3.mxf"}) ASSERT_TRUE(makeClip(media + "/" + n));
  const std::string pidFile = scratch.dir() + "/rec.pid";
  ASSERT_EQ(system(("ffmpeg -v error -y -re -f lavfi -i testsrc2=size=320x180:rate=25 -t 90 -threads 1 "
                    "-c:v mpeg2video -fflags +bitexact '" + media + "/growing.mxf' </dev/null >/dev/null 2>&1 & echo $! > '" +
                    pidFile + "'")
                       .c_str()),
            0);
  const int pid = atoi(readText(pidFile).c_str());
  ASSERT_GT(pid, 0);
  struct Stop {
    int pid;
    ~Stop()
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  ASSERT_TRUE(lumrixtest::waitPumping([&] { return std::filesystem::exists(media + "/growing.mxf"); }));

  MainWindow& w = window();
  w.openMedia({QString::fromStdString(media + "/c0.mxf")});
  ASSERT_NE(g_previewEngine, nullptr);
  for (int visit = 0; visit < 3; ++visit) {
    SCOPED_TRACE(visit);
    QMediaBrowser* b = showBrowser(&w, media);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible());
    QMediaFileSelect* view = b->folderView();
    ASSERT_TRUE(lumrixtest::waitPumping([&] {
      if (withoutSlash(view->path().toStdString()) != media) return false;
      for (const char* n : {"c1.mxf", "c2.mxf", "c3.mxf"}) {
        QMediaFileItem* t = tileNamed(view, n);
        if (!t || !t->metaData()->hasHandle()) return false;
      }
      return tileNamed(view, "growing.mxf") != nullptr;
    })) << "the folder's finished clips are opened for their tiles";
    ASSERT_EQ(kill(pid, 0), 0) << "ffmpeg still writes";
    QWidget* pane = b->previewPane();
    QTest::mouseClick(pane, Qt::LeftButton, {}, pane->rect().center());
    const int ended = b->choicesEnded();
    // Press and release wait in the queue together, as the X server's
    // events of one key stroke do.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(&w);
    QCoreApplication::postEvent(focus, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(focus, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_TRUE(lumrixtest::waitPumping([&] { return !b->isVisible(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(w.container()->isVisible()) << "the video is back";
    EXPECT_EQ(b->choicesEnded(), ended + 1);
    EXPECT_EQ(w.currentFile().toStdString(), media + "/c0.mxf") << "nothing was chosen";
    lumrixtest::pump(200);
  }
}
