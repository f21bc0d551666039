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
#include <vector>
#include <string>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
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
#include "placeholders/kvmediapropertywidget.h"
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

namespace {

// A clip of every kind the tiles below need, made once: ffmpeg's recipe
// with the same bytes on every machine.
bool makeFixture(const std::string& recipe, const std::string& path)
{
  return lumrixtest::madeOnceAt(recipe, path, [&](const std::string& to) {
    return system(("ffmpeg -v error -y " + recipe + " -threads 1 -fflags +bitexact '" + to + "'").c_str()) == 0;
  });
}

// 128 pictures of 320x180 with stereo sound: the hover over the middle of
// a 128-wide thumbnail shows picture 64.
const char* const kSoundClip = "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                               "-frames:v 128 -t 5.12 -ac 2 -c:v mpeg2video -q:v 2 -c:a pcm_s16le";
// MPEG-4 Part 2 in a MOV: pictures the host cannot convert to BGRA.
const char* const kMpeg4Mov = "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 50 -c:v mpeg4";
const char* const kLongName = "an_unbroken_clip_name_far_longer_than_its_tile_0123456789abcdefghij.mxf";

// One value of ffprobe's answer (-of default=nw=1: key=value lines).
std::string probeValue(const std::string& probe, const std::string& key)
{
  const size_t at = probe.find(key + "=");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 1;
  return probe.substr(from, probe.find('\n', from) - from);
}

// PSNR of a picture against ffmpeg's frame n of clip scaled to its size
// (ffmpeg's default scaler), over Y, U and V as ffmpeg's psnr filter gives
// them; the picture's RGB taken back to studio range with the matrix of
// the clip's size (BT.601 for SD, BT.709 for HD).
double psnrOfScaled(const QImage& img, const std::string& dir, const std::string& clip, int n,
                    const char* matrix = "bt601")
{
  static int shown = 0;
  const std::string png = dir + "/shown_" + std::to_string(++shown) + ".png";
  if (!img.save(QString::fromStdString(png), "PNG")) return -1;
  const std::string out = lumrixtest::run(
      "ffmpeg -v info -nostats -i '" + png + "' -i '" + clip + "' -filter_complex \"[1:v]select=eq(n\\," +
      std::to_string(n) + "),scale=" + std::to_string(img.width()) + ":" + std::to_string(img.height()) +
      ",format=yuv420p[r];[0:v]scale=out_color_matrix=" + matrix +
      ":out_range=tv,format=yuv420p[p];[p][r]psnr\" -frames:v 1 -f null - 2>&1");
  const size_t at = out.find("average:");
  return at == std::string::npos ? -1 : atof(out.c_str() + at + 8);
}

// The browser of the window on the folder, once every named tile holds
// its handle; null when that does not come.
QMediaFileSelect* browseTo(MainWindow& w, const std::string& media, const std::vector<std::string>& names)
{
  QMediaBrowser* b = showBrowser(&w, media);
  if (!b) return nullptr;
  QMediaFileSelect* view = b->folderView();
  const bool ready = lumrixtest::waitPumping([&] {
    if (withoutSlash(view->path().toStdString()) != media) return false;
    for (const std::string& n : names) {
      QMediaFileItem* t = tileNamed(view, QString::fromStdString(n));
      if (!t || !t->metaData()->hasHandle()) return false;
    }
    return true;
  });
  return ready ? view : nullptr;
}

// Hovers over a tile's thumbnail at x (the pointer's way in and along).
void hoverAt(QMediaFileItem* t, int x)
{
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(t, &enter);
  const QRect target = t->thumbnailTarget();
  const QPoint at(target.left() + x, target.center().y());
  QMouseEvent move(QEvent::MouseMove, at, t->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(t, &move);
}

// The thumbnail as the tile draws it.
QImage drawnThumbnail(QMediaFileItem* t)
{
  const QPixmap* th = t->metaData()->thumbnail();
  if (!th) return {};
  return t->grab(QRect((t->width() - th->width()) / 2, (128 - th->height()) / 2, th->width(), th->height())).toImage();
}

} // namespace

// The metadata editor of the chosen clip shows the clip's own facts, as
// ffprobe gives them, while the engine holds another clip.
TEST_F(BrowserDay, TheEditorShowsTheChosenClipsPropertiesAsFfprobe)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  const std::string media = scratch.dir() + "/media";
  std::filesystem::create_directories(media);
  ASSERT_TRUE(makeClip(media + "/other.mxf"));
  ASSERT_TRUE(makeFixture(kSoundClip, media + "/clip.mxf"));
  MainWindow& w = window();
  w.openMedia({QString::fromStdString(media + "/other.mxf")});
  ASSERT_NE(g_previewEngine, nullptr);
  QMediaBrowser* b = showBrowser(&w, media);
  ASSERT_NE(b, nullptr);
  QMediaFileSelect* view = b->folderView();
  QMediaFileItem* t = nullptr;
  ASSERT_TRUE(lumrixtest::waitPumping([&] {
    t = withoutSlash(view->path().toStdString()) == media ? tileNamed(view, "clip.mxf") : nullptr;
    return t && t->metaData()->hasHandle();
  }));
  QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
  kvMediaPropertyWidget* editor = b->previewPane()->editor();
  ASSERT_TRUE(lumrixtest::waitPumping([&] { return !editor->rows("Audio").isEmpty(); }, std::chrono::seconds(20)))
      << "the editor shows no tree";
  EXPECT_TRUE(editor->isVisible());
  const QStringList groups = editor->groups();
  EXPECT_TRUE(groups.contains("Video") && groups.contains("Audio")) << groups.join(",").toStdString();
  auto value = [&](const QString& group, const QString& label) {
    for (const auto& r : editor->rows(group))
      if (r.first == label) return r.second.toStdString();
    return std::string("(no row)");
  };
  std::string all;
  for (const QString& g : groups)
    for (const auto& r : editor->rows(g)) all += (g + ": " + r.first + " = " + r.second + "\n").toStdString();
  SCOPED_TRACE(all);
  const std::string clip = media + "/clip.mxf";
  const std::string v = lumrixtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=width,height,r_frame_rate,nb_read_frames -of default=nw=1 '" + clip + "'");
  const std::string a = lumrixtest::run("ffprobe -v error -select_streams a:0 -show_entries "
                                        "stream=channels,sample_rate,bits_per_sample -of default=nw=1 '" + clip + "'");
  EXPECT_EQ(value("Video", "Width"), probeValue(v, "width"));
  EXPECT_EQ(value("Video", "Height"), probeValue(v, "height"));
  int num = 0, den = 1;
  ASSERT_EQ(sscanf(probeValue(v, "r_frame_rate").c_str(), "%d/%d", &num, &den), 2);
  EXPECT_DOUBLE_EQ(atof(value("Video", "Fps").c_str()), double(num) / den);
  // The clip's own length, not the engine's clip's.
  const std::string duration = value("Video", "Duration");
  const int frames = atoi(probeValue(v, "nb_read_frames").c_str());
  char tc[32];
  snprintf(tc, sizeof tc, "%02d:%02d:%02d:%02d (%d)", frames / (num / den) / 3600, frames / (num / den) / 60 % 60,
           frames / (num / den) % 60, frames % (num / den), frames);
  EXPECT_EQ(duration, tc);
  EXPECT_EQ(value("Audio", "Channels"), probeValue(a, "channels"));
  EXPECT_EQ(value("Audio", "Samples Per Second"), probeValue(a, "sample_rate"));
  EXPECT_EQ(value("Audio", "Bits Per Sample"), probeValue(a, "bits_per_sample"));
}

// A tile whose pictures the host cannot convert (MPEG-4 Part 2 in a MOV)
// keeps its file picture, however often it is hovered, while a clip beside
// it shows its own frames; a name longer than its tile is elided within it.
TEST_F(BrowserDay, TilesShowNoUnfilledPicturesAndNamesStayInTheirTile)
{
  const std::string media = scratch.dir() + "/media";
  std::filesystem::create_directories(media);
  ASSERT_TRUE(makeFixture(kSoundClip, media + "/clip.mxf"));
  ASSERT_TRUE(makeFixture(kMpeg4Mov, media + "/mpeg4.mov"));
  ASSERT_TRUE(makeClip(media + "/" + kLongName));
  MainWindow& w = window();
  QMediaFileSelect* view = browseTo(w, media, {"clip.mxf", "mpeg4.mov", kLongName});
  ASSERT_NE(view, nullptr) << "the tiles were not opened";
  QMediaFileItem* mov = tileNamed(view, "mpeg4.mov");
  QMediaFileItem* clip = tileNamed(view, "clip.mxf");
  QMediaFileItem* named = tileNamed(view, kLongName);
  ASSERT_TRUE(mov && clip && named);
  ASSERT_TRUE(lumrixtest::waitPumping([&] {
    return std::filesystem::exists(media + "/clip.picon.jpg") && clip->metaData()->previewFile().endsWith(".picon.jpg");
  }));
  ASSERT_NE(mov->metaData()->icon(), nullptr);
  const QImage fileIcon = mov->metaData()->icon()->toImage();
  EXPECT_FALSE(std::filesystem::exists(media + "/mpeg4.picon.jpg")) << "a picon of pictures never decoded";
  for (int x : {16, 40, 64, 100}) {
    SCOPED_TRACE(x);
    hoverAt(mov, x);
    // The clip beside it is asked after it: its frame shows once the
    // scanner is past the MOV's request.
    hoverAt(clip, x);
    const qint64 before = clip->metaData()->icon() ? clip->metaData()->icon()->cacheKey() : 0;
    ASSERT_TRUE(lumrixtest::waitPumping([&] {
      const QPixmap* i = clip->metaData()->icon();
      return i && i->width() == 320 && i->cacheKey() != before;
    })) << "the clip's hover frame";
    ASSERT_NE(mov->metaData()->icon(), nullptr);
    EXPECT_EQ(mov->metaData()->icon()->toImage(), fileIcon) << "the MOV's tile shows another picture than its file icon";
  }
  // The long name: drawn elided, nothing of it in the tile's outer columns.
  const QString shown = named->shownName();
  EXPECT_NE(shown.toStdString(), named->fileName().toStdString());
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(QFontMetrics(named->font()).horizontalAdvance(shown), named->width() - 8);
  EXPECT_EQ(named->toolTip(), named->fileName()) << "the whole name is the tool tip";
  const QImage tile = named->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QColor back = tile.pixelColor(1, tile.height() - 20);
  int inkAtSides = 0, ink = 0;
  for (int y = tile.height() - 37; y < tile.height(); ++y)
    for (int x = 0; x < tile.width(); ++x) {
      const QColor c = tile.pixelColor(x, y);
      const bool dark = std::abs(c.lightness() - back.lightness()) > 60;
      ink += dark;
      if (dark && (x < 3 || x >= tile.width() - 3)) ++inkAtSides;
    }
  EXPECT_GT(ink, 50) << "the name is drawn";
  EXPECT_EQ(inkAtSides, 0) << "the name runs to the tile's edges";
}

// The tile's picon and its hover frame against ffmpeg's own scale of the
// same frame: 30 dB for the picon file, 35 dB for the hover frame as drawn.
// An SD clip, and HD clips whose pictures were made with the matrix their
// file names: BT.709, and BT.601 (its pictures are not BT.709's).
TEST_F(BrowserDay, PiconAndHoverFrameAgreeWithFfmpegsScale)
{
  struct Case {
    const char* name;
    const char* size;
    const char* matrix; // ffmpeg's name of the matrix the pictures were made with
    const char* tags;   // what the file says of it
  };
  const Case cases[] = {
      {"sd", "320x180", "bt601", ""},
      {"hd709", "1920x1080", "bt709", " -colorspace bt709 -color_primaries bt709 -color_trc bt709"},
      {"hd601", "1920x1080", "bt601", " -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m"},
  };
  const std::string media = scratch.dir() + "/media";
  std::filesystem::create_directories(media);
  std::vector<std::string> names;
  for (const Case& c : cases) {
    std::string recipe = kSoundClip;
    recipe.replace(recipe.find("320x180"), 7, c.size);
    if (*c.tags) recipe += std::string(" -vf scale=out_color_matrix=") + c.matrix + ":out_range=tv,format=yuv420p" + c.tags;
    names.push_back(std::string(c.name) + ".mxf");
    ASSERT_TRUE(makeFixture(recipe, media + "/" + names.back()));
  }
  MainWindow& w = window();
  QMediaFileSelect* view = browseTo(w, media, names);
  ASSERT_NE(view, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name, clip = media + "/" + name + ".mxf", picon = media + "/" + name + ".picon.jpg";
    QMediaFileItem* t = tileNamed(view, QString::fromStdString(name + ".mxf"));
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(lumrixtest::waitPumping([&] {
      return std::filesystem::exists(picon) && t->metaData()->thumbnail() && t->metaData()->thumbnail()->height() == 72;
    }));
    // The picon is of the first bright frame the scanner tried: frame 3 of
    // this clip (every third of the first frames is tried).
    const QImage piconImage(QString::fromStdString(picon));
    ASSERT_FALSE(piconImage.isNull());
    const double p = psnrOfScaled(piconImage, scratch.dir(), clip, 3, c.matrix);
    RecordProperty(name + "_picon_psnr", std::to_string(p));
    EXPECT_GE(p, 30.0) << "picon against ffmpeg's frame 3";
    const int tw = t->metaData()->thumbnail()->width();
    ASSERT_EQ(tw, 128);
    const int width = t->metaData()->videoWidth();
    hoverAt(t, tw / 2);
    ASSERT_TRUE(lumrixtest::waitPumping([&] { return t->metaData()->icon() && t->metaData()->icon()->width() == width; }));
    // Half of the thumbnail: the frame at half of the clip's length.
    const int frames = atoi(lumrixtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 '" + clip + "'").c_str());
    ASSERT_GT(frames, 64);
    const int n = int(double(frames) / tw * (tw / 2));
    const double hover = psnrOfScaled(drawnThumbnail(t), scratch.dir(), clip, n, c.matrix);
    RecordProperty(name + "_hover_psnr", std::to_string(hover));
    EXPECT_GE(hover, 35.0) << "the hover frame " << n << " as drawn";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(t, &leave);
  }
}
