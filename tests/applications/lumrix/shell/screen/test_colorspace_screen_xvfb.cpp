// The settings' "Color Space" as the user sees it: a 1080 and a 576 clip
// opened in the main window after a run that stored each choice, the picture
// grabbed from the X server against ffmpeg's conversion with that matrix and
// range, and BT.601 telling itself apart from BT.709 on the screen.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "madeonce.h"
#include "placeholders/glvideo.h"
#include "qtwait.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../window/shelltestenv.h"
#include "../window/shownpicture.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;

// Must agree with the "2560x1600x24" given to Xvfb below, since the grab asks for exactly this
// area and checks its byte count.
constexpr int kScreenW = 2560, kScreenH = 1600;

lumrixtest::Xvfb* server() { return lumrixtest::processXvfb("2560x1600x24"); }
QApplication* gui() { return lumrixtest::xvfbApplication("2560x1600x24", "test_colorspace_screen_xvfb"); }

// Returns a null image unless ffmpeg delivered one whole frame: 2560 x 1600 x 4 = 16384000 bytes.
// Callers treat a null image as no picture.
QImage grabScreen()
{
  const std::string cmd = "ffmpeg -v error -f x11grab -video_size " + std::to_string(kScreenW) + "x" +
                          std::to_string(kScreenH) + " -i " + server()->display() +
                          "+0,0 -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string raw = lumrixtest::runBytes(cmd);
  if (raw.size() != (size_t)kScreenW * kScreenH * 4) return {};
  // On a little-endian machine a Format_RGB32 pixel lies in memory as blue, green, red and an
  // unused byte, which is ffmpeg's bgra, so the rows are copied without conversion.
  QImage img(kScreenW, kScreenH, QImage::Format_RGB32);
  for (int y = 0; y < kScreenH; ++y)
    memcpy(img.scanLine(y), raw.data() + (size_t)y * kScreenW * 4, (size_t)kScreenW * 4);
  return img;
}

// ffmpeg's frame 0 converted with a matrix and an input range, as the
// display sites its chroma.
std::vector<uint8_t> reference(const std::string& path, int w, int h, const char* matrix, const char* range,
                               int scale)
{
  // The matrix is applied at the clip's own size, and the enlargement is a second step on the
  // finished bgra picture. The backslash keeps the comma inside the select expression, where it
  // would otherwise end the filter.
  const std::string cmd = "ffmpeg -v error -threads 1 -i '" + path +
                          "' -vf \"select=eq(n\\,0),format=yuv422p,scale=in_color_matrix=" + matrix +
                          ":in_range=" + range +
                          ":out_range=pc:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int" +
                          (scale > 1 ? ",format=bgra,scale=" + std::to_string(w * scale) + ":" + std::to_string(h * scale) +
                                           ":flags=bilinear+accurate_rnd+bitexact"
                                     : std::string()) +
                          "\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string out = lumrixtest::runBytes(cmd);
  // Checks for one full frame at the enlarged size: 720x576 at scale 2 is 1440 x 1152 x 4 =
  // 6635520 bytes. The result is empty otherwise.
  if (out.size() != (size_t)w * h * 4 * scale * scale) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::string clip(int w, int h)
{
  const std::string recipe = "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                             std::to_string(h) +
                             ":rate=25 -frames:v 3 -pix_fmt yuv422p -fflags +bitexact -f yuv4mpegpipe ";
  return lumrixtest::madeOnce(recipe, ".y4m", [&](const std::string& path) {
    return system((recipe + "'" + path + "'").c_str()) == 0;
  });
}

// Screen coordinates, which also fit the grabbed image because the grab starts at +0,0.
QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// One choice and the picture it must give: code is the stored setting, while matrix and range are
// ffmpeg's names for the conversion expected at that height.
struct SpaceCase {
  const char* name;
  quint32 code;
  int height;
  const char* matrix;
  const char* range;
};

class ColorSpaceScreen : public ::testing::TestWithParam<SpaceCase> {
protected:
  void SetUp() override
  {
    // A hang ends the whole process by SIGALRM after ten minutes; TearDown cancels the alarm.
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

  // The clip shown one to one in a window started after a run that stored
  // `code`; the picture on the screen, or a null image.
  QImage shown(quint32 code, int w, int h, const std::string& path)
  {
    {
      // The inner block destroys this object before the window is built, and QSettings writes its
      // pending values when destroyed, so the window starts with the choice already stored.
      QSettings settings("Corvane", "lumrix");
      settings.setValue("settings/Color Space", code);
    }
    // The pointer off the window: over the picture it opens the menus.
    QCursor::setPos(kScreenW - 1, kScreenH - 1);
    win.reset(new MainWindow);
    win->show();
    win->move(0, 0);
    pump(100);
    GLVideo* surface = win->container()->surface();
    if (!surface) return {};
    const QSize want(w, h);
    // The surface is sized by the window around it, so the window is changed by what the surface
    // lacks: at 1900x1000 with 1920x1080 wanted, it grows by 20x80. The layout may answer
    // differently, so this is repeated up to eight times.
    for (int i = 0; i < 8 && surface->size() != want; ++i) {
      win->resize(win->size() + (want - surface->size()));
      pump(150);
    }
    EXPECT_EQ(surface->size(), want);
    win->openMedia({QString::fromStdString(path)});
    if (!g_previewEngine ||
        !waitPumping([&] { return surface->picturesOnScreen() > 0; }, std::chrono::seconds(60)))
      return {};
    pump(300);
    const QImage screen = grabScreen();
    if (screen.isNull()) return {};
    // With LUMRIX_SCREEN_SHOTS set to a directory, the whole screen is kept there for a look by
    // eye, one file per case name.
    if (const char* shots = getenv("LUMRIX_SCREEN_SHOTS"))
      screen.save(QString("%1/colorspace-%2.png").arg(shots, GetParam().name));
    return screen.copy(globalRect(surface));
  }

  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
};

TEST_P(ColorSpaceScreen, PictureUsesTheChosenMatrix)
{
  const SpaceCase& c = GetParam();
  const int w = c.height == 1080 ? 1920 : 720;
  const std::string path = clip(w, c.height);
  ASSERT_FALSE(path.empty());
  // The window is larger than a 576 picture: that one is shown twice its size.
  const int scale = c.height < 1080 ? 2 : 1;
  const auto ref = reference(path, w, c.height, c.matrix, c.range, scale);
  ASSERT_FALSE(ref.empty());
  // The other family's matrix: the picture must be told apart from it.
  const bool is601 = !strcmp(c.matrix, "bt601");
  // The bt601 cases are held against bt709; both the bt709 and the bt2020 cases are held against
  // bt601.
  const auto other = reference(path, w, c.height, is601 ? "bt709" : "bt601", c.range, scale);
  ASSERT_FALSE(other.empty());

  QImage picture;
  double best = 0;
  waitPumping(
      [&] {
        // The first turn builds the window and opens the clip, and is tried again if no picture
        // came. Once there is one, later turns only grab the screen anew, so a picture still
        // settling has up to 60 seconds to reach 30.
        if (picture.isNull()) picture = shown(c.code, w * scale, c.height * scale, path);
        else {
          const QImage screen = grabScreen();
          if (!screen.isNull()) picture = screen.copy(globalRect(win->container()->surface()));
        }
        if (picture.isNull()) return false;
        // The best score is kept across grabs, and reaching 30 ends the wait, so on success
        // picture is the grab that scored it.
        best = std::max(best, shelltest::psnr(picture, ref));
        return best >= 30.0;
      },
      std::chrono::seconds(60));
  ASSERT_FALSE(picture.isNull()) << "no picture was shown";
  EXPECT_GE(best, 30.0) << "PSNR of the shown picture against ffmpeg's " << c.matrix << " " << c.range;
  // Closeness to the right matrix is not enough, since two matrices can give similar pictures. The
  // other one must score more than 3 lower: with a best of 34 it has to stay below 31.
  EXPECT_LT(shelltest::psnr(picture, other), best - 3.0)
      << "the picture is as close to the other matrix as to " << c.matrix;
}

// The Auto cases store the same code at both heights but expect bt709 at 1080 and bt601 at 576, so
// there the picture's size decides. Each other choice must give the same matrix and range at both
// heights.
INSTANTIATE_TEST_SUITE_P(
    Choices, ColorSpaceScreen,
    ::testing::Values(SpaceCase{"Auto1080", 0x40000008, 1080, "bt709", "tv"},
                      SpaceCase{"Ccir601Smpte1080", 2, 1080, "bt601", "tv"},
                      SpaceCase{"Ccir601Full1080", 0x40000002, 1080, "bt601", "pc"},
                      SpaceCase{"Rec709Smpte1080", 8, 1080, "bt709", "tv"},
                      SpaceCase{"Bt2020Smpte1080", 16, 1080, "bt2020", "tv"},
                      SpaceCase{"Bt2020Full1080", 0x40000010, 1080, "bt2020", "pc"},
                      SpaceCase{"Auto576", 0x40000008, 576, "bt601", "tv"},
                      SpaceCase{"Ccir601Smpte576", 2, 576, "bt601", "tv"},
                      SpaceCase{"Ccir601Full576", 0x40000002, 576, "bt601", "pc"},
                      SpaceCase{"Rec709Smpte576", 8, 576, "bt709", "tv"},
                      SpaceCase{"Bt2020Smpte576", 16, 576, "bt2020", "tv"},
                      SpaceCase{"Bt2020Full576", 0x40000010, 576, "bt2020", "pc"}),
    [](const ::testing::TestParamInfo<SpaceCase>& i) { return std::string(i.param.name); });

}  // namespace
