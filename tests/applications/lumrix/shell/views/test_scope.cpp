// The scope panel's requests as it sends them: its signals emitted over the
// real engine playing ffmpeg clips; the video surface's markers, the
// display mode, the still written to the pictures folder (read by ffprobe
// and compared with ffmpeg's decode) and the file asked for before the data
// view.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include "placeholders/qwavevectortoolwidget.h"

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;

// The names in a folder that end in `ext`.
std::vector<std::string> filesIn(const std::string& dir, const std::string& ext)
{
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0) out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

class ShellScope : public WindowClip {
protected:
  void SetUp() override
  {
    WindowClip::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The user's pictures folder, not yet made.
    pictures = scratch.dir() + "/pics";
    mkdir((scratch.dir() + "/settings").c_str(), 0777);
    std::ofstream(scratch.dir() + "/settings/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << pictures << "\"\n";
  }
  std::string pictures;
};

TEST_F(ShellScope, MarkerFlagsSwitchTheSurfacesMarkers)
{
  MainWindow& w = window();
  ASSERT_NE(w.m_scopePanel, nullptr);
  const struct {
    const char* flag;
    const char* op; // null: ignored
  } cases[] = {{"actionsafe", "GLVideo::setActionSafe"}, {"titlesafe", "GLVideo::setTitleSafe"},
               {"graphicsafe", "GLVideo::setGraphicSafe"}, {"pictureframe", "GLVideo::setPictureFrame"},
               {"activeregion", "GLVideo::setActiveRegion"}, {"ActionSafe", nullptr},
               {"titlesafe ", nullptr},                   {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    for (bool on : {true, false}) {
      calllog::clear();
      emit w.m_scopePanel->videoFlag(c.flag, on);
      if (c.op) {
        EXPECT_EQ(calllog::entries(), QStringList{QString("%1(%2)").arg(c.op, on ? "true" : "false")});
      } else {
        EXPECT_EQ(calllog::count("GLVideo::"), 0);
      }
    }
  }
}

TEST_F(ShellScope, ScopeAndDataRequestsSwitchTheDisplayMode)
{
  MainWindow& w = withClip(10);
  ASSERT_NE(g_previewEngine, nullptr);
  emit w.m_scopePanel->showData();
  EXPECT_EQ(w.m_displayMode, 4);
  emit w.m_scopePanel->showScope();
  EXPECT_EQ(w.m_displayMode, 0);
  const struct {
    void (MainWindow::*slot)();
    int mode;
  } calls[] = {{&MainWindow::onShowChroma, 5}, {&MainWindow::onShowWave, 1},  {&MainWindow::onShowWaveRgb, 2},
               {&MainWindow::onShowHisto, 3},  {&MainWindow::onShowVector, 0}, {&MainWindow::onShowData, 4}};
  for (const auto& s : calls) {
    (w.*(s.slot))();
    EXPECT_EQ(w.m_displayMode, s.mode);
  }
  // The positioned forms change nothing.
  w.onShowWave(10, 10);
  w.onShowPicture(0, 0);
  EXPECT_EQ(w.m_displayMode, 4);
}

TEST_F(ShellScope, SnapshotWritesTheIncomingPictureToThePicturesFolder)
{
  if (!shelltest::haveTool("ffprobe")) {
    if (onCi()) FAIL() << "ffprobe is needed";
    GTEST_SKIP() << "ffprobe not found";
  }
  const int kW = 1920, kH = 1080;
  MainWindow& w = withClip(8, kW, kH, "scope.y4m");
  ASSERT_NE(g_previewEngine, nullptr);
  pauseAt(6);
  pauseAt(4);
  emit w.m_scopePanel->snapShot(80);
  const std::string folder = pictures + "/lumrix";
  std::vector<std::string> jpgs;
  ASSERT_TRUE(waitPumping([&] {
    jpgs = filesIn(folder, ".jpg");
    if (jpgs.size() != 1) return false;
    const long a = fileSize(folder + "/" + jpgs[0]);
    pump(100);
    return a > 0 && fileSize(folder + "/" + jpgs[0]) == a;
  })) << folder;
  const std::string name = jpgs[0];
  EXPECT_EQ(name.compare(0, 6, "Input_"), 0) << name;
  EXPECT_EQ(name.find(':'), std::string::npos) << name;
  expectPausedAt(4);

  const std::string jpg = folder + "/" + name;
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                jpg + "'"),
            "mjpeg," + std::to_string(kW) + "," + std::to_string(kH) + "\n");
  const std::string got = run("ffmpeg -v error -i '" + jpg + "' -f rawvideo -pix_fmt rgb24 -");
  const std::string want = run("ffmpeg -v error -i '" + clip +
                               "' -vf \"select=eq(n\\,4),scale=in_color_matrix=bt709:in_range=tv:out_range=pc\" "
                               "-frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(want.size(), (size_t)kW * kH * 3);
  EXPECT_GE(psnr(got, want), 30.0); // quality 80
}

TEST_F(ShellScope, SnapshotWithNoSourceMakesNoFolder)
{
  MainWindow& w = window();
  emit w.m_scopePanel->snapShot(100);
  pump(100);
  struct stat st;
  EXPECT_NE(stat(pictures.c_str(), &st), 0);
}

// Answers the next modal file dialog: chooses `path`, or cancels when empty.
// A dialog still open after 30 s is cancelled, so a refused answer fails
// the test instead of hanging it.
void answerFileDialog(const std::string& path)
{
  QTimer* t = new QTimer;
  t->setInterval(20);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QObject::connect(t, &QTimer::timeout, [t, path, until] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the file dialog did not take " << path;
      d->reject();
    } else if (path.empty()) {
      d->reject();
    } else {
      // Typed into the name field, as the user does: selectFile() leaves
      // that field alone once it has the focus, and the dialog then opens
      // nothing, however often it is asked.
      if (auto* name = d->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(path));
      else d->selectFile(QString::fromStdString(path));
      static_cast<QDialog*>(d)->accept(); // the dialog's Open button
    }
    // Under load the dialog may still be reading its folder and refuse the
    // choice: try again on the next tick until it has closed.
    if (d->isVisible()) return;
    t->stop();
    t->deleteLater();
  });
  t->start();
}

TEST_F(ShellScope, FileRequestOpensThenShowsTheDataViewOnce)
{
  MainWindow& w = window();
  clip = shelltest::makeClip(scratch.dir(), "asked.y4m", 10, 64, 48);
  ASSERT_FALSE(clip.empty());
  calllog::clear();
  answerFileDialog(clip);
  emit w.m_scopePanel->requestFile(true, false);
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(w.currentFile().toStdString(), clip);
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::ensureDataShown"), 1);
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::showLayout"), 0);
  EXPECT_FALSE(w.m_requestDataView);
  EXPECT_FALSE(w.m_requestScopeConfig);

  // Consumed: the next open, by another road, shows nothing more.
  calllog::clear();
  w.openMedia({QString::fromStdString(clip)});
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::ensureDataShown"), 0);
}

TEST_F(ShellScope, CancelledFileRequestIsDropped)
{
  MainWindow& w = window();
  calllog::clear();
  answerFileDialog("");
  emit w.m_scopePanel->requestFile(false, true);
  EXPECT_EQ(g_previewEngine, nullptr);
  EXPECT_FALSE(w.m_requestDataView);
  EXPECT_FALSE(w.m_requestScopeConfig);
  // A later open does not bring the layout menu up.
  clip = shelltest::makeClip(scratch.dir(), "later.y4m", 10, 64, 48);
  w.openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::showLayout"), 0);
}

TEST_F(ShellScope, LayoutRequestIsTakenByAnOpenOfAnyRoad)
{
  // The request waits while the user picks in the media browser; a file
  // dropped meanwhile takes it.
  MainWindow& w = window();
  w.m_requestScopeConfig = true;
  clip = shelltest::makeClip(scratch.dir(), "dropped.y4m", 10, 64, 48);
  calllog::clear();
  emit w.delayedLoad({QString::fromStdString(clip)});
  ASSERT_TRUE(waitPumping([] { return g_previewEngine != nullptr; }, 30000));
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::showLayout"), 1);
  EXPECT_FALSE(w.m_requestScopeConfig);
}

} // namespace
