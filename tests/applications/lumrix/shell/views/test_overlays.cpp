// The control overlays over the window's left edge: their geometry on
// given screens, the pointer on the strip calling the control panel up over
// the real engine, the select bars opened on request, and the tool panels'
// visibility reports and keys.
#include <QAction>
#include <QCursor>
#include <QKeyEvent>
#include <QSettings>
#include <QTimer>

#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "placeholders/qdataviewtoolwidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/overlayareas.h"
#include "shell/qcomparetoolwidget.h"

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;
using ShellOverlays = WindowClip;

TEST(OverlayAreas, PlacementOnGivenScreens)
{
  const struct {
    QRect window;
    int transport;
    QSize desktop;
    bool panelOpen;
    int panelTop;
    QRect control;
    QRect bars;
  } cases[] = {
      // 900 free pixels: half is below the 560 minimum, centred 170 down.
      {{100, 50, 1200, 1000}, 100, {1920, 1080}, false, 0, {100, 220, 150, 560}, {250, 220, 150, 500}},
      // The pop-up part open: 600 at least.
      {{100, 50, 1200, 1000}, 100, {1920, 1080}, true, 20, {100, 200, 150, 600}, {250, 220, 150, 540}},
      // A 4K desktop: a wider panel, the bars still 150 to the right.
      {{0, 0, 3000, 2000}, 100, {3840, 2160}, false, 0, {0, 475, 225, 950}, {150, 475, 225, 890}},
      // Only as wide or only as high as 4K is not 4K.
      {{0, 0, 3000, 2000}, 100, {3840, 2000}, false, 0, {0, 475, 150, 950}, {150, 475, 150, 890}},
      {{0, 0, 1000, 1000}, 100, {7680, 2160}, false, 0, {0, 170, 225, 560}, {150, 170, 225, 500}},
  };
  for (const auto& c : cases) {
    const OverlayPlacement p = placeOverlays(c.window, c.transport, c.desktop, c.panelOpen, c.panelTop);
    EXPECT_EQ(p.control, c.control) << c.desktop.width();
    EXPECT_EQ(p.bars, c.bars) << c.desktop.width();
  }
  // The strip: 171 pixels, 321 with a bar open, down to the transport.
  EXPECT_EQ(controlStrip(QRect(0, 0, 800, 600), false, 132), QRect(0, 0, 171, 468));
  EXPECT_EQ(controlStrip(QRect(0, 0, 800, 600), true, 132), QRect(0, 0, 321, 468));
}

TEST_F(ShellOverlays, OverlaysSitOverTheWindowsLeftEdge)
{
  MainWindow& w = window();
  w.setGeometry(200, 100, 1200, 1000);
  ASSERT_TRUE(waitPumping([&] { return w.geometry() == QRect(200, 100, 1200, 1000); }, 5000))
      << w.geometry().x() << "," << w.geometry().y() << " " << w.geometry().width() << "x" << w.geometry().height();
  const int panelTop = w.m_appControl->panelTop();  // the row the bars line up with
  w.repositionOverlays();
  const int free = 1000 - w.transport()->height();
  const int h = std::max(560, free / 2);
  EXPECT_EQ(w.m_appControl->geometry(), QRect(200, 100 + (free - h) / 2, 150, h));
  EXPECT_EQ(w.m_modeSelect->geometry(), QRect(350, 100 + (free - h) / 2 + panelTop, 150, h - 60));
  EXPECT_EQ(w.m_ccSelect->geometry(), w.m_modeSelect->geometry());
  EXPECT_EQ(w.m_controlWidth, 150);
}

TEST_F(ShellOverlays, PointerOnTheStripCallsTheControlPanelUp)
{
  MainWindow& w = withClip(30);
  ASSERT_NE(g_previewEngine, nullptr);
  w.setGeometry(100, 100, 1200, 800);
  ASSERT_TRUE(waitPumping([&] { return w.geometry() == QRect(100, 100, 1200, 800); }, 5000));
  w.m_showControl = false;
  QCursor::setPos(w.mapToGlobal(QPoint(600, 200)));
  ASSERT_TRUE(waitPumping([&] { return w.m_pointerInside && !w.isPointerOverControl(); }, 10000));
  ASSERT_TRUE(waitPumping([&] { return w.m_appControl->isHidden(); }, 10000));

  QCursor::setPos(w.mapToGlobal(QPoint(60, 200)));
  EXPECT_TRUE(waitPumping([&] { return w.m_showControl && w.m_appControl->isVisible(); }, 10000));

  QCursor::setPos(w.mapToGlobal(QPoint(600, 200)));
  EXPECT_TRUE(waitPumping([&] { return !w.m_showControl && w.m_appControl->isHidden(); }, 10000));
}

TEST_F(ShellOverlays, WithNoSourceTheControlPanelStays)
{
  MainWindow& w = window();
  ASSERT_EQ(g_previewEngine, nullptr);
  w.showControl();
  ASSERT_TRUE(w.m_showControl);
  w.m_showModeSelect = w.m_showCcSelect = true;
  w.hideControl();
  EXPECT_TRUE(w.m_showControl);
  EXPECT_FALSE(w.m_showModeSelect);
  EXPECT_FALSE(w.m_showCcSelect);
  w.onAnimateControl();
  EXPECT_TRUE(w.m_appControl->isVisible());
  EXPECT_FALSE(w.m_modeSelect->isVisible());
  EXPECT_EQ(w.m_animateTimer->interval(), 1000);
}

TEST_F(ShellOverlays, SelectBarsOpenAndCloseOnRequest)
{
  MainWindow& w = withClip(30);
  ASSERT_NE(g_previewEngine, nullptr);
  w.onAnimateControl();
  EXPECT_EQ(w.m_animateTimer->interval(), 100);
  w.m_ccSelect->hide();
  w.m_modeSelect->hide();

  // The control panel's caption request, then its play-mode request: both
  // bars are open.
  emit w.m_appControl->setCCType();
  EXPECT_TRUE(w.m_ccSelect->isVisible());
  emit w.m_appControl->setPlaybackMode();
  EXPECT_TRUE(w.m_modeSelect->isVisible());
  w.onAnimateControl();
  EXPECT_TRUE(w.m_ccSelect->isVisible());
  EXPECT_TRUE(w.m_modeSelect->isVisible());

  // The caption request again closes its bar at once; then opening it
  // closes the mode bar at the next step.
  emit w.m_appControl->setCCType();
  EXPECT_FALSE(w.m_ccSelect->isVisible());
  emit w.m_appControl->setCCType();
  EXPECT_TRUE(w.m_ccSelect->isVisible());
  EXPECT_FALSE(w.m_showModeSelect);
  w.onAnimateControl();
  EXPECT_FALSE(w.m_modeSelect->isVisible());
  EXPECT_TRUE(w.m_ccSelect->isVisible());

  // The mode request on an open bar asks both closed.
  w.showPlaybackMode();
  w.showPlaybackMode();
  EXPECT_FALSE(w.m_showModeSelect);
  EXPECT_FALSE(w.m_showCcSelect);
  w.onAnimateControl();
  EXPECT_FALSE(w.m_modeSelect->isVisible());
  EXPECT_FALSE(w.m_ccSelect->isVisible());
}

TEST_F(ShellOverlays, PanelVisibilityIsStoredAndMirrored)
{
  MainWindow& w = window();
  const struct {
    const char* title;
    const char* button; // control panel button; null: none
    QAction* MainWindow::*action;
  } cases[] = {
      {"Data View", "Data View", &MainWindow::m_dataViewAction},
      {"media info", "Media Info", &MainWindow::m_trackInfoAction},
      {"Wave/Vectorscope", "Wave/Vectorscope", &MainWindow::m_scopeAction},
      {"QC Analysis", "Analysis", &MainWindow::m_framePlotAction},
      {"Compare Files", "Compare", &MainWindow::m_compareAction},
      {"Data", nullptr, &MainWindow::m_dataViewAction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    for (bool visible : {true, false}) {
      w.onTrackVisible(c.title, visible);
      QSettings s("Corvane", "lumrix");
      EXPECT_EQ(s.value(QString(c.title) + "/visible").toBool(), visible);
      if (c.button) {
        EXPECT_EQ(w.m_appControl->isMarked(c.button), visible);
      }
      EXPECT_EQ((w.*(c.action))->isChecked(), visible);
    }
  }
  // "Display Mode" marks nothing.
  w.onTrackVisible("Display Mode", true);
  for (const char* b : {"Media Info", "Data View", "Wave/Vectorscope", "Compare"}) EXPECT_FALSE(w.m_appControl->isMarked(b));

  // During the shutdown a hidden panel keeps its stored visibility.
  w.onTrackVisible("Export Media", true);
  w.m_closed = true;
  w.onTrackVisible("Export Media", false);
  EXPECT_TRUE(QSettings("Corvane", "lumrix").value("Export Media/visible").toBool());
  EXPECT_TRUE(w.m_exportAction->isChecked());
  w.m_closed = false;
}

TEST_F(ShellOverlays, KeysAPanelDoesNotUseReachTheWindow)
{
  MainWindow& w = withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  QToolWidget* panel = (QToolWidget*)w.m_dataViewPanel;
  ASSERT_NE(panel, nullptr);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_3, kCA);
  emit panel->postKeyEvent(panel, &press);
  expectPausedAt(300);
  // A release other than Escape does nothing.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_0, kCA);
  emit panel->postKeyEvent(panel, &release);
  pump(100);
  expectPausedAt(300);
}

// A panel chosen in the control panel comes up unobstructed: the control
// panel closes behind the choice, though the pointer still rests on the
// strip, and the screen shows the panel's own picture where the control
// panel stood over it.
TEST_F(ShellOverlays, ComparePanelChosenFromTheControlPanelIsNotCovered)
{
  MainWindow& w = withClip(30);
  ASSERT_NE(g_previewEngine, nullptr);
  w.setGeometry(100, 100, 1200, 800);
  ASSERT_TRUE(waitPumping([&] { return w.geometry() == QRect(100, 100, 1200, 800); }, 5000));
  QWidget* panel = w.m_comparePanel;
  ASSERT_NE(panel, nullptr);
  panel->hide();
  // Over the window's left edge, where the control panel comes up.
  panel->move(w.mapToGlobal(QPoint(40, 60)));
  QCursor::setPos(w.mapToGlobal(QPoint(600, 200)));
  ASSERT_TRUE(waitPumping([&] { return w.m_pointerInside && w.m_appControl->isHidden(); }, 10000));
  QCursor::setPos(w.mapToGlobal(QPoint(60, 200)));
  ASSERT_TRUE(waitPumping([&] { return w.m_appControl->isVisible(); }, 10000));
  QTransportButton* compare = nullptr;
  for (QTransportButton* b : w.m_appControl->findChildren<QTransportButton*>())
    if (b->label() == "compare files") compare = b;
  ASSERT_NE(compare, nullptr);
  QCursor::setPos(compare->mapToGlobal(compare->rect().center()));
  QTest::mouseClick(compare, Qt::LeftButton);
  ASSERT_TRUE(waitPumping([&] { return panel->isVisible(); }, 5000));
  const QRect panelRect = panel->frameGeometry();
  auto covers = [&] { return w.m_appControl->isVisible() && w.m_appControl->geometry().intersects(panelRect); };
  EXPECT_TRUE(waitPumping([&] { return !covers(); }, 5000)) << "the control panel stays over the compare panel";
  // Still so a while later, the pointer not moved.
  pump(1000);
  EXPECT_FALSE(covers()) << "the control panel came back over the compare panel";

  // The screen as a user sees it, against the panel's own picture.
  const QImage own = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const std::string display = lumrixtest::processXvfb("1600x1200x24")->display();
  const QRect r = panel->geometry();
  const std::string shot = run("ffmpeg -v error -f x11grab -video_size 1600x1200 -i " + display +
                               " -frames:v 1 -vf crop=" + std::to_string(r.width()) + ":" + std::to_string(r.height()) +
                               ":" + std::to_string(r.x()) + ":" + std::to_string(r.y()) +
                               " -f rawvideo -pix_fmt bgra -");
  ASSERT_EQ(shot.size(), (size_t)r.width() * r.height() * 4) << "no screen grab";
  ASSERT_EQ(own.size(), r.size());
  long differ = 0;
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x) {
      const QRgb p = own.pixel(x, y);
      const uint8_t* g = (const uint8_t*)shot.data() + ((size_t)y * r.width() + x) * 4;
      if (std::abs(g[2] - qRed(p)) > 40 || std::abs(g[1] - qGreen(p)) > 40 || std::abs(g[0] - qBlue(p)) > 40) ++differ;
    }
  EXPECT_LT(differ, (long)r.width() * r.height() / 50) << differ << " pixels of the panel are not its own";
  if (getenv("PICTURE_KEEP")) {
    QImage(reinterpret_cast<const uchar*>(shot.data()), r.width(), r.height(), QImage::Format_RGB32)
        .save(QString::fromUtf8(getenv("PICTURE_KEEP")) + "/compare-panel-shown.png");
  }
}

} // namespace
