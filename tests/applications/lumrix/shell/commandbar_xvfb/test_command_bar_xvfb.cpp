// The command bar on a private X server, the way a user sees it: an MXF
// made by ffmpeg (SMPTE bars, starting at 10:00:00:00) opened through the
// main window in each theme, the screen grabbed with ffmpeg's x11grab, and
// on that picture every shown button has a picture of its own and the
// timecodes (the LTC line holding ffprobe's start) are painted in the bar.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QSettings>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "shell/mainwindow.h"
#include "startup/qpluginloadthread.h"
#include "qtwait.h"
#include "skips.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../window/shelltestenv.h"
#include "../commandbar/barlook.h"

namespace {

using bartest::barButtons;
using bartest::shownRect;
using bartest::unlike;
using lumrixtest::waitPumping;

QApplication* gui(std::string* display)
{
  QApplication* app = lumrixtest::xvfbApplication("1920x1200x24", "test_shell_commandbar_xvfb");
  *display = lumrixtest::processXvfb("1920x1200x24")->display();
  return app;
}

class CommandBarOnScreen : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override
  {
    alarm(600);  // a hang ends the case
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg", "ffprobe");
    ASSERT_NE(gui(&display), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(scratch.ok());
  }
  void TearDown() override
  {
    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    QPluginLoadThread::finishPreload();
    alarm(0);
  }

  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
  std::string display;
};

TEST_P(CommandBarOnScreen, GrabbedScreenShowsDistinctButtonsAndTheClipsTimecode)
{
  const std::string clip = scratch.dir() + "/bars.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=640x360:rate=25 -frames:v 25 "
                    "-c:v mpeg2video -pix_fmt yuv422p -b:v 10M -timecode 10:00:00:00 '" + clip + "'")
                       .c_str()),
            0);
  const QString start = QString::fromStdString(lumrixtest::run(
      "ffprobe -v error -show_entries format_tags=timecode:stream_tags=timecode -of default=nw=1:nk=1 '" + clip +
      "' | head -n 1"));
  ASSERT_EQ(start, QString("10:00:00:00")) << "ffprobe's start timecode of the clip";

  QSettings s("Corvane", "lumrix");
  s.setValue("theme", GetParam());
  s.setValue("show_basic", false);
  s.sync();
  win.reset(new MainWindow);
  win->move(0, 0);
  win->show();
  win->openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  QTransportCommand* bar = win->transport()->commandBar();
  ASSERT_NE(bar, nullptr);
  QStatusWidget* status = bar->statusWidget();
  // The poller brings the clip's timecode to the LTC line (the large one
  // counts from the clip's first frame); the locked transport shows fully.
  ASSERT_TRUE(waitPumping([&] {
    return status->ltcLabel()->text() == start && status->timecodeLabel()->text() == "00:00:00:00" &&
           win->transport()->opacity() >= 1.0 && bar->isVisible();
  })) << status->timecodeLabel()->text().toStdString() << " LTC " << status->ltcLabel()->text().toStdString()
      << " opacity " << win->transport()->opacity();
  lumrixtest::pump(300);  // the last paints reach the server

  const std::string shot = scratch.dir() + "/screen.png";
  ASSERT_EQ(system(("ffmpeg -v error -y -f x11grab -video_size 1920x1200 -i " + display +
                    " -frames:v 1 '" + shot + "'")
                       .c_str()),
            0);
  const QImage screen = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(screen.isNull());
  const QPoint origin = bar->mapToGlobal(QPoint(0, 0));
  ASSERT_TRUE(screen.rect().contains(QRect(origin, bar->size()))) << "the bar lies on the screen";

  // The timecode digits: light pixels over each label's place on the screen.
  for (QWidget* label : {static_cast<QWidget*>(status->timecodeLabel()), static_cast<QWidget*>(status->ltcLabel())}) {
    const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
    int light = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (qGray(screen.pixel(x, y)) > 180) ++light;
    EXPECT_GT(light, 100) << "timecode digits on the screen at " << r.x() << "," << r.y();
  }

  // Each shown button, as grabbed, unlike every other.
  std::vector<std::pair<std::string, QImage>> shown;
  for (const auto& b : barButtons()) {
    QTransportButton* w = bar->button(QString::fromStdString(b.id));
    if (!w || !w->isVisible()) continue;
    shown.emplace_back(b.id, screen.copy(shownRect(w).translated(origin)));
  }
  ASSERT_GE(shown.size(), 14u);
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_GT(unlike(shown[i].second, shown[j].second), 10) << shown[i].first << " / " << shown[j].first;
}

INSTANTIATE_TEST_SUITE_P(Themes, CommandBarOnScreen, ::testing::Values("default", "corvaneqc", "corvaneqcgen2"));

}  // namespace
