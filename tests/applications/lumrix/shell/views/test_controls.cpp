// The window's control slots as their senders reach them: the transport's
// and the container's signals emitted over the real engine playing an
// ffmpeg clip; the window's state, the engine's play mode and the calls
// made on the neighbours compared with what each request asks.
#include <QAction>
#include <QMenu>
#include <QTest>

#include "kv_ctrl_base/controlgroup/qcolorbcg.h"
#include "kv_ctrl_base/controlgroup/qcontrolcolor.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "shell/glvideocontainer.h"

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;
using ShellControls = WindowClip;

// Full screen changes later than the signal, so each toggle is pumped for up to five seconds
// before the lock and the log are read.
TEST_F(ShellControls, ToggleFullEntersAndLeavesFullScreenAndLocksTheTransport)
{
  MainWindow& w = window();
  QTransport* t = w.transport();
  ASSERT_NE(t, nullptr);
  // Starts unlocked, so the lock expected after leaving full screen can only come from the
  // toggles.
  t->setLocked(false);
  calllog::clear();
  emit w.container()->toggleFull();
  EXPECT_TRUE(waitPumping([&] { return w.isFullScreen(); }, 5000));
  EXPECT_FALSE(t->isLocked());
  EXPECT_EQ(calllog::count("GLVideo::setFullScreen(true)"), 1);

  emit w.container()->toggleFull();
  EXPECT_TRUE(waitPumping([&] { return !w.isFullScreen(); }, 5000));
  EXPECT_TRUE(t->isLocked());
  // The log is not cleared between the toggles, so 2 means one more call on leaving, again with
  // true.
  EXPECT_EQ(calllog::count("GLVideo::setFullScreen(true)"), 2);
}

TEST_F(ShellControls, ModeButtonCyclesLoopAndPalindrome)
{
  MainWindow& w = withClip(30);
  ASSERT_NE(g_previewEngine, nullptr);
  ASSERT_EQ(KVPreview_PlayMode(g_previewEngine) & 0xF, 1);
  // The top byte holds the track mode and the low four bits the play mode; both sit in one value,
  // so a mode change must not disturb the other bits.
  const uint32_t track = (uint32_t)KVPreview_PlayMode(g_previewEngine) & 0xFF000000u;
  // From the starting 1 the five clicks go to 2, 4, 2, 4, 2: the button alternates between two
  // modes and does not come back to 1. The mode is read right after each signal, without pumping.
  for (int expected : {2, 4, 2, 4, 2}) {
    emit w.transport()->commandBar()->clickMode();
    EXPECT_EQ(KVPreview_PlayMode(g_previewEngine) & 0xF, expected);
    // The track mode stays.
    EXPECT_EQ((uint32_t)KVPreview_PlayMode(g_previewEngine) & 0xFF000000u, track);
  }
}

TEST_F(ShellControls, RequestsThatNeedASourceDoNothingWithoutOne)
{
  MainWindow& w = window();
  ASSERT_EQ(g_previewEngine, nullptr);
  emit w.transport()->commandBar()->clickSafeMarkers();
  emit w.transport()->commandBar()->clickCC();
  emit w.container()->clickDisplay();
  emit w.transport()->commandBar()->clickMode();
  w.onPlaybackMode();
  w.onSetCCType();
  // Gives a menu opened through the event loop time to appear, so the checks below would catch it.
  pump(50);
  EXPECT_FALSE(w.m_safeAreaMenu->isVisible());
  EXPECT_FALSE(w.m_ccMenu->isVisible());
  EXPECT_FALSE(w.m_aspectMenu->isVisible());
  EXPECT_FALSE(w.m_showModeSelect);
  EXPECT_FALSE(w.m_showCcSelect);
}

TEST_F(ShellControls, ButtonMenusOpenBelowTheirButtons)
{
  MainWindow& w = withClip(30);
  ASSERT_NE(g_previewEngine, nullptr);
  QTransport* t = w.transport();
  const struct {
    void (QTransportCommand::*click)();
    QMenu* MainWindow::*menu;
    QRect (QTransport::*button)() const;
    // How many pixels the menu's left edge stands left of its button's.
    int dx;
  } rows[] = {{&QTransportCommand::clickSafeMarkers, &MainWindow::m_safeAreaMenu, &QTransport::safeMarkersButtonRect, 0},
              {&QTransportCommand::clickCC, &MainWindow::m_ccMenu, &QTransport::ccButtonRect, 38}};
  for (const auto& r : rows) {
    QMenu* menu = w.*(r.menu);
    // A signal is an ordinary member function, so the table can hold a pointer to it and call it
    // here.
    emit(t->commandBar()->*(r.click))();
    ASSERT_TRUE(waitPumping([&] { return menu->isVisible(); }, 5000));
    const QRect b = (t->*(r.button))();
    // Moves the button's rectangle by the transport's and the window's positions. QRect::bottom()
    // is the last row inside the rectangle, so adding 2 leaves one free row. With left 100, both x
    // offsets 50 and dx 38, the menu starts at 162.
    const QPoint want(b.left() + t->x() + w.x() - r.dx, b.bottom() + t->y() + w.y() + 2);
    // The menu may be moved to stay on the screen; here it fits.
    EXPECT_EQ(menu->pos(), want);
    menu->hide();
  }
  emit w.container()->clickDisplay();
  EXPECT_TRUE(waitPumping([&] { return w.m_aspectMenu->isVisible(); }, 5000));
  w.m_aspectMenu->hide();
}

TEST_F(ShellControls, OpacityZeroHidesTheTransportOnceAndThenTheCursor)
{
  MainWindow& w = window();
  QTransport* t = w.transport();
  t->setLocked(true);
  // The strip's own first tick raises it to full opacity; after that a
  // locked strip announces nothing more of its own.
  ASSERT_TRUE(waitPumping([&] { return t->opacity() == 1.0; }, 5000));
  calllog::clear();
  emit t->opacityZero(true);
  // The repeated request must not be acted on again: the timecode call is expected once for the
  // two signals.
  emit t->opacityZero(true);
  EXPECT_TRUE(t->isHidden());
  EXPECT_EQ(calllog::count("GLVideo::setShowTimecode(true)"), 1);
  // The cursor goes blank some time after the strip hides, hence the wait; the way back below is
  // checked at once.
  EXPECT_TRUE(waitPumping([&] { return w.cursor().shape() == Qt::BlankCursor; }, 10000));

  emit t->opacityZero(false);
  EXPECT_FALSE(t->isHidden());
  EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(calllog::count("GLVideo::setShowTimecode(true)"), 2);
}

TEST_F(ShellControls, PictureAreaKeepsTheWidthLessTwelve)
{
  MainWindow& w = window();
  w.onNewPictureArea(800, 600);
  EXPECT_EQ(w.m_pictureWidth, 788);
  EXPECT_EQ(w.m_pictureHeight, 600);
  // Handing back the width already reduced must leave it at 788, not take off another twelve to
  // give 776.
  w.onNewPictureArea(788, 600);
  EXPECT_EQ(w.m_pictureWidth, 788);
}

TEST_F(ShellControls, ColourControlsAndWatchRequestsReachTheirOwners)
{
  MainWindow& w = window();
  QControlColor control;
  control.brightness()->onColorChanged(QColor(255, 0, 0));
  control.contrast()->onColorChanged(QColor(0, 0, 255));
  control.gamma()->onColorChanged(QColor(255, 128, 0));
  control.brightness()->enableBox()->setChecked(true);
  const struct {
    void (MainWindow::*slot)(QControlColor*);
    QColorBCG MainWindow::*member;
    // Each control has its own scale: brightness divides by 511, so 255 gives about 0.499;
    // contrast maps 255 to 1; gamma divides by 100, so 128 gives 1.28.
    float red, green, blue;
  } rows[] = {{&MainWindow::onChangedBrightness, &MainWindow::m_brightness, 255 / 511.f, 0, 0},
              {&MainWindow::onChangedContrast, &MainWindow::m_contrast, 0, 0, 1},
              {&MainWindow::onChangedGamma, &MainWindow::m_gamma, 2.55f, 1.28f, 0}};
  for (const auto& r : rows) {
    (w.*(r.slot))(&control);
    const QColorBCG& got = w.*(r.member);
    EXPECT_TRUE(got.enabled);
    EXPECT_FLOAT_EQ(got.red, r.red);
    EXPECT_FLOAT_EQ(got.green, r.green);
    EXPECT_FLOAT_EQ(got.blue, r.blue);
    EXPECT_FLOAT_EQ(got.alpha, 1);
  }
  // A click on the gamma wheel, with the panel wired to the window as its
  // owner wires it, lands in the gamma record only.
  const float brightRed = w.m_brightness.red;
  // Connected only after the direct slot calls above, so from here the gamma record follows the
  // panel's own signal.
  QObject::connect(&control, &QControlColor::changedGamma, &w, &MainWindow::onChangedGamma);
  control.resize(600, 200);
  control.show();
  QWidget* wheel = control.gamma()->wheel();
  // Twenty pixels right of the centre, where the wheel is expected to show a hue near 270; the
  // check allows 3 degrees for rounding.
  QTest::mouseClick(wheel, Qt::LeftButton, {}, QPoint(wheel->width() / 2 + 20, wheel->height() / 2));
  const QColor picked = control.gamma()->color();
  EXPECT_LE(std::abs(picked.hsvHue() - 270), 3);
  EXPECT_FLOAT_EQ(w.m_gamma.red, picked.red() / 100.f);
  EXPECT_FLOAT_EQ(w.m_gamma.blue, picked.blue() / 100.f);
  EXPECT_FLOAT_EQ(w.m_brightness.red, brightRed);
  calllog::clear();
  w.onStartWatch("/in", "/out", "copy");
  w.onStopWatch();
  // Compares the whole filtered list, so a missing, extra or reordered call fails, as does a
  // changed argument.
  EXPECT_EQ(calllog::matching("QKVWatchObject::"),
            (QStringList{"QKVWatchObject::startWatch(\"/in\", \"/out\", \"copy\")", "QKVWatchObject::stopWatch()"}));
}

} // namespace
