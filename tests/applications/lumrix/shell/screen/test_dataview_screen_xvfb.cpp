// Data View opened over the paused first picture of a clip in the main
// window: without a step or a play, its grid holds the words of the frame
// on screen, ffmpeg's samples of that frame.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qlineselectedit.h"
#include "kv_ctrl_base/framedataview/qdataviewtoolwidget.h"
#include "kv_ctrl_base/framedataview/qframedataview.h"
#include "kv_ctrl_base/framedataview/qframedatawidget.h"
#include "kvpreview.h"
#include "madeonce.h"
#include "placeholders/glvideo.h"
#include "qtwait.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../window/shelltestenv.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;

QApplication* gui() { return lumrixtest::xvfbApplication("2560x1600x24", "test_dataview_screen_xvfb"); }

TEST(DataViewScreen, PausedFirstPictureShowsItsWords)
{
  // SIGALRM ends the process if anything below hangs for 600 seconds; alarm(0) at the end cancels
  // it.
  alarm(600);
  LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
  shelltest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
  // Every frame of testsrc2 differs: the words tell the first from others.
  const std::string recipe = "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                             "-frames:v 5 -pix_fmt yuv422p -fflags +bitexact -f yuv4mpegpipe ";
  const std::string clip = lumrixtest::madeOnce(recipe, ".y4m", [&](const std::string& path) {
    return system((recipe + "'" + path + "'").c_str()) == 0;
  });
  ASSERT_FALSE(clip.empty());
  const std::string words = lumrixtest::runBytes("ffmpeg -v error -threads 1 -i '" + clip +
                                                 "' -frames:v 1 -vf crop=16:32:1200:300 -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(words.size(), 1024u);

  std::unique_ptr<MainWindow> win(new MainWindow);
  win->show();
  win->move(0, 0);
  pump(100);
  win->openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  GLVideo* surface = win->container()->surface();
  ASSERT_NE(surface, nullptr);
  ASSERT_TRUE(waitPumping([&] { return surface->picturesOnScreen() > 0; }, std::chrono::seconds(60)));
  // Playback would move past frame 0, the only frame the reference words describe.
  ASSERT_NE(KVPreview_CurState(g_previewEngine), KVPREVIEW_STATE_PLAY);
  pump(300);

  win->onShowDataView();
  QDataViewToolWidget* panel = win->m_dataViewPanel;
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(waitPumping([&] { return panel->isVisible(); }, std::chrono::seconds(10)));
  QFrameDataWidget* data = panel->dataWidget();
  // The pixel entered is 1202, but the grid is expected to begin at 1200, where the ffmpeg crop
  // starts.
  data->startPixelEdit()->setValue(1202);
  data->startLineEdit()->setValue(300);
  // The panel's own ticks only: no step, no seek, no play.
  const bool answered = waitPumping([&] { return data->lastBytes() > 0; }, std::chrono::seconds(20));
  pump(200);
  // The shot is taken before the answer is asserted, so a run that times out still leaves a
  // picture.
  if (const char* shots = getenv("LUMRIX_SCREEN_SHOTS")) {
    QScreen* screen = QGuiApplication::primaryScreen();
    screen->grabWindow(0).save(QString("%1/dataview-paused-first.png").arg(shots));
  }
  ASSERT_TRUE(answered) << "Data View has no words of the paused first picture";
  EXPECT_EQ(data->lastFirstPixel(), 1200);
  const QList<QFrameData*>& cells = data->grid()->cells();
  // This must stop the test on a mismatch, since the loop indexes 1024 cells.
  ASSERT_EQ(cells.size(), 1024);
  int wrong = 0;
  // Cells and bytes run in the same order, line by line: cell 35 is byte 3 of the second line. The
  // uint8_t cast keeps bytes above 127 from turning negative where char is signed. Each mismatch
  // is counted, but only the first 8 are printed.
  for (int n = 0; n < 1024; ++n)
    if (cells.at(n)->value() != (uint8_t)words[size_t(n)] && wrong++ < 8)
      ADD_FAILURE() << "word " << n << ": " << cells.at(n)->value() << ", ffmpeg " << (int)(uint8_t)words[size_t(n)];
  EXPECT_EQ(wrong, 0);

  // The clip is closed through the window, so this has to come before the window is destroyed.
  if (g_previewEngine) win->onCloseMedia();
  win.reset();
  alarm(0);
}

}  // namespace
