// The main window as its user sees it, read from the X server's own pixels
// (ffmpeg's x11grab), so that anything on top of the window, a band burnt
// into the picture or a button drawn blank shows as it would to a person:
// an ffmpeg smptehdbars MXF open at first start and after each theme change,
// the picture against ffmpeg's BT.709 RGB of that frame over its whole area,
// every two buttons of different function with different pictures and a
// tooltip, and the timecode readable inside the command bar.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QWindow>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kvpreview.h"
#include "placeholders/glvideo.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "qtwait.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../window/shelltestenv.h"
#include "../window/shownpicture.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;

constexpr int kScreenW = 2560, kScreenH = 1600;
constexpr int kClipW = 1920, kClipH = 1080;

lumrixtest::Xvfb* server() { return lumrixtest::processXvfb("2560x1600x24"); }

QApplication* gui() { return lumrixtest::xvfbApplication("2560x1600x24", "test_window_screen_xvfb"); }

// The whole screen as the X server holds it, RGB32.
QImage grabScreen()
{
  const std::string cmd = "ffmpeg -v error -f x11grab -video_size " + std::to_string(kScreenW) + "x" +
                          std::to_string(kScreenH) + " -i " + server()->display() +
                          "+0,0 -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string raw = lumrixtest::runBytes(cmd);
  if (raw.size() != (size_t)kScreenW * kScreenH * 4) return {};
  QImage img(kScreenW, kScreenH, QImage::Format_RGB32);
  for (int y = 0; y < kScreenH; ++y)
    memcpy(img.scanLine(y), raw.data() + (size_t)y * kScreenW * 4, (size_t)kScreenW * 4);
  return img;
}

using shelltest::psnr;

// A picture reduced to 16x16 grey levels, for telling apart pictures drawn
// at different sizes: one blank box drawn twice reduces to the same.
std::vector<int> signature(const QImage& img)
{
  const QImage g = img.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_Grayscale8);
  std::vector<int> s;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) s.push_back(g.constScanLine(y)[x]);
  return s;
}

double meanDifference(const std::vector<int>& a, const std::vector<int>& b)
{
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
  return d / a.size();
}

// The function a button serves: the mini transport's buttons do what the
// full bar's of the same name do.
std::string function(const QTransportButton* b)
{
  std::string n = b->themeName() ? b->themeName() : "";
  if (n.rfind("mini_", 0) == 0) n = n.substr(5);
  return n;
}

QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// The spread of grey levels over a rectangle of the screen: text drawn on a
// plain field spreads them; an empty field does not.
int greySpread(const QImage& screen, const QRect& r)
{
  int lo = 255, hi = 0;
  const QRect c = r.intersected(screen.rect());
  for (int y = c.top(); y <= c.bottom(); ++y)
    for (int x = c.left(); x <= c.right(); ++x) {
      const int v = qGray(screen.pixel(x, y));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  return c.isEmpty() ? 0 : hi - lo;
}

struct ThemeCase {
  const char* name;
  // The theme stored by an earlier run (none: first start).
  const char* stored;
  // A theme change through the window's own menu action, or none.
  void (MainWindow::*change)();
  // The full command bar instead of the mini transport of a first start.
  bool fullBar;
};

class WindowScreen : public ::testing::TestWithParam<ThemeCase> {
protected:
  void SetUp() override
  {
    alarm(600);
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(scratch.ok());
  }
  void TearDown() override
  {
    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    alarm(0);
  }
  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
};

TEST_P(WindowScreen, BarsClipShowsThePictureDistinctButtonsAndTheTimecode)
{
  const std::string clip = scratch.dir() + "/bars.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 -frames:v 5 "
                    "-c:v mpeg2video -pix_fmt yuv422p -b:v 40M -timecode 10:00:00:00 '" +
                    clip + "'")
                       .c_str()),
            0);
  const auto ref = shelltest::shownReference(clip, 0, kClipW, kClipH);
  ASSERT_FALSE(ref.empty());

  {
    QSettings settings("Corvane", "lumrix");
    if (GetParam().stored) settings.setValue("theme", GetParam().stored);
    if (GetParam().fullBar) settings.setValue("show_basic", false);
  }
  win.reset(new MainWindow);
  if (GetParam().change) (win.get()->*GetParam().change)();
  win->show();
  win->move(0, 0);
  pump(100);
  GLVideo* surface = win->container()->surface();
  ASSERT_NE(surface, nullptr);
  // The surface at the picture's size, so that it is shown one to one.
  const QSize want(kClipW, kClipH);
  for (int i = 0; i < 8 && surface->size() != want; ++i) {
    win->resize(win->size() + (want - surface->size()));
    pump(150);
  }
  ASSERT_EQ(surface->size(), want);

  win->openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  ASSERT_TRUE(waitPumping([&] { return surface->picturesOnScreen() > 0; }, std::chrono::seconds(60)));

  // The picture on the screen: no band, nothing on top of it.
  QImage screen;
  double best = 0;
  waitPumping(
      [&] {
        screen = grabScreen();
        if (screen.isNull()) return false;
        best = std::max(best, psnr(screen.copy(globalRect(surface)), ref));
        return best >= 35.0;
      },
      std::chrono::seconds(60));
  ASSERT_FALSE(screen.isNull()) << "the screen could not be grabbed";
  // For a person to look at: LUMRIX_SCREEN_SHOTS names a folder for the shots.
  if (const char* shots = getenv("LUMRIX_SCREEN_SHOTS"))
    screen.save(QString("%1/%2.png").arg(shots, GetParam().name));
  EXPECT_GE(best, 35.0) << "PSNR of the picture on the screen against ffmpeg's frame 0";

  // Nothing else on the screen: no other window of the program is shown.
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (!w->isVisible() || w == win->windowHandle() || (w->flags() & Qt::ToolTip) == Qt::ToolTip) continue;
    QString what = w->title();
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->windowHandle() == w) what += QString(" (%1 %2)").arg(t->metaObject()->className(), t->objectName());
    ADD_FAILURE() << "a window besides the main window is shown: " << what.toStdString() << " at "
                  << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x" << w->height();
  }

  // Every two buttons shown that serve different functions look different,
  // and each names its function.
  QTransportCommand* bar = win->transport()->commandBar();
  ASSERT_NE(bar, nullptr);
  std::map<std::string, std::vector<int>> pictures;
  int shown = 0;
  for (QTransportButton* b : win->findChildren<QTransportButton*>()) {
    if (!b->isVisibleTo(win.get()) || b->isTextOnly() || b->width() < 8 || b->height() < 8) continue;
    if (!globalRect(b).intersects(globalRect(win.get()))) continue;
    ++shown;
    EXPECT_FALSE(b->toolTip().isEmpty() && b->hintText().isEmpty()) << function(b) << " has no tooltip";
    pictures.emplace(function(b), signature(screen.copy(globalRect(b))));
  }
  EXPECT_GE(shown, GetParam().fullBar ? 14 : 6) << "the transport buttons are not on the screen";
  for (auto i = pictures.begin(); i != pictures.end(); ++i)
    for (auto j = std::next(i); j != pictures.end(); ++j)
      EXPECT_GT(meanDifference(i->second, j->second), 3.0)
          << i->first << " and " << j->first << " show the same picture";

  // The timecode in the bar shown (the full command bar or the mini
  // transport): a visible label inside the window, large enough for its
  // text, with the text drawn on the screen.
  const QRegularExpression timecode("\\d\\d:\\d\\d:\\d\\d[:;.]\\d\\d");
  QLabel* tc = nullptr;
  ASSERT_TRUE(waitPumping(
      [&] {
        for (QLabel* l : win->findChildren<QLabel*>())
          if (l->isVisibleTo(win.get()) && timecode.match(l->text()).hasMatch() &&
              globalRect(win.get()).contains(globalRect(l)))
            tc = l;
        return tc != nullptr;
      },
      std::chrono::seconds(20)))
      << "no timecode is shown in the window";
  const QRect tcRect = globalRect(tc);
  EXPECT_GE(tcRect.width(), tc->fontMetrics().horizontalAdvance(tc->text()) * 9 / 10) << "the timecode is cut";
  EXPECT_GE(tcRect.height(), tc->fontMetrics().height() * 9 / 10) << "the timecode is cut";
  pump(200);
  screen = grabScreen();
  EXPECT_GE(greySpread(screen, tcRect), 60) << "no text is drawn where the timecode stands";
}

INSTANTIATE_TEST_SUITE_P(
    Themes, WindowScreen,
    ::testing::Values(ThemeCase{"FirstStart", nullptr, nullptr, false},
                      ThemeCase{"FirstStartFullBar", nullptr, nullptr, true},
                      ThemeCase{"DefaultChosen", nullptr, &MainWindow::thmActDefault, true},
                      ThemeCase{"MachineChosen", nullptr, &MainWindow::thmActMech, false},
                      ThemeCase{"DefaultStored", "corvaneqc", nullptr, false},
                      ThemeCase{"MachineStored", "mech", nullptr, true}),
    [](const ::testing::TestParamInfo<ThemeCase>& i) { return std::string(i.param.name); });

} // namespace
