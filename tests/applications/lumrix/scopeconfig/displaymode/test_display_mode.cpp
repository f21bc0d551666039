// The "Display Mode" dialog the main window keeps, chosen as the user
// chooses in it, over the real engine playing ffmpeg's bars: the commands
// the choices send, and none without an engine.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QImage>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "kvpreview.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/least/qshaderrange.h"
#include "kv_ctrl_base/controls/qcolorbutton.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "placeholders/calllog.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "qtwait.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../../shell/window/shelltestenv.h"
#include "../../shell/window/shownpicture.h"
#include "../../shell/window/windowfixture.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;

// Must match the size written out in SetUp's ffmpeg command; opened() fits the surface to it so
// that the picture is shown unscaled.
constexpr int kW = 1280, kH = 720;

QApplication* gui() { return lumrixtest::xvfbApplication("2400x1400x24", "test_display_mode"); }

// Every test gets a freshly encoded clip, but only those that call opened() go on to a window and
// an engine; the last test builds its dialog directly.
class DisplayMode : public shelltest::WindowFixture {
protected:
  void SetUp() override
  {
    // A hung test is ended by SIGALRM. Each SetUp replaces the pending alarm, so the ten minutes
    // count per test and not for the whole run.
    alarm(600);
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
    clip = scratch.dir() + "/bars.mxf";
    // Ten frames at 25 per second make 0.4 s of bars. The path stands in single quotes for the
    // shell, so the scratch directory's name must not hold an apostrophe.
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i smptehdbars=size=1280x720:rate=25 -frames:v 10 "
                      "-c:v mpeg2video -b:v 30M -pix_fmt yuv422p '" + clip + "'")
                         .c_str()),
              0);
  }
  // The window with its surface at the picture's own size and the clip open.
  MainWindow& opened()
  {
    WindowFixture::window();
    surface = win->container()->surface();
    EXPECT_NE(surface, nullptr);
    const QSize want(kW, kH);
    // The window grows by whatever the surface still lacks: at 1000x600 it would gain 280x120. The
    // layout need not hand all of that to the surface, so the step repeats up to six times, with
    // the event loop run in between to let the resize take effect.
    for (int i = 0; i < 6 && surface && surface->size() != want; ++i) {
      win->resize(win->size() + (want - surface->size()));
      pump(100);
    }
    EXPECT_EQ(surface ? surface->size() : QSize(), want);
    win->openMedia({QString::fromStdString(clip)});
    // ASSERT_NE needs a void function and this one returns a reference, which is why callers
    // assert the engine again before they use it.
    EXPECT_NE(g_previewEngine, nullptr);
    return *win;
  }
  void choose(QShaderConfig& d, const char* entry)
  {
    // findText gives -1 for an unknown entry. The assertion then leaves only this helper, and the
    // calling test runs on.
    const int i = d.modeChooser()->findText(entry);
    ASSERT_GE(i, 0) << entry;
    d.modeChooser()->setCurrentIndex(i);
    pump(20);
  }

  // Null until opened() takes it from the window's container.
  GLVideo* surface = nullptr;
};

TEST_F(DisplayMode, ChoicesSendTheirFields)
{
  MainWindow& w = opened();
  ASSERT_NE(g_previewEngine, nullptr);
  QShaderConfig& d = *w.m_shaderConfig;
  d.show();
  pump(20);
  // Counts are compared with a value read beforehand, so commands sent earlier don't matter.
  const int before = d.sentCount();
  choose(d, "Luma Only");
  ASSERT_EQ(d.sentCount(), before + 1);
  EXPECT_EQ(d.lastSent().command, 15);
  EXPECT_EQ(d.lastSent().item, 64018u);
  EXPECT_EQ(d.lastSent().value, 1);
  EXPECT_EQ(d.lastSent().flags, 0x8010040u);

  // Zebra levels in tenths of a percent, as the renderer reads them.
  choose(d, "Zebra Luma");
  EXPECT_EQ(d.lastSent().value, 5);
  EXPECT_EQ(d.lastSent().start, 107);
  EXPECT_EQ(d.lastSent().flags, 0x8010140u);
  choose(d, "Zebra Chroma");
  EXPECT_EQ(d.lastSent().start, 97);

  choose(d, "Clipping");
  // Two limits share the field, 820 in the upper 16 bits and 62 in the lower. The colour travels
  // in speed here, while Focus Assist carries its colour in start.
  EXPECT_EQ(uint32_t(d.lastSent().start), (820u << 16) | 62u);
  EXPECT_EQ(uint32_t(d.lastSent().speed), 0xFF00FF80u);
  EXPECT_EQ(d.lastSent().flags, 0x8010150u);
  // A colour picked in Clipping comes back after Focus Assist.
  d.colorButton()->setColor(QColor(10, 20, 30));
  emit d.colorButton()->colorPicked(QColor(10, 20, 30));
  choose(d, "Focus Assist");
  EXPECT_EQ(uint32_t(d.lastSent().start), 0xFF0000FFu);
  choose(d, "Clipping");
  EXPECT_EQ(uint32_t(d.lastSent().speed), 0xFF0A141Eu);

  choose(d, "Calibrate");
  EXPECT_EQ(d.lastSent().start, 1000);
  EXPECT_EQ(d.lastSent().end, 1000);
  EXPECT_EQ(d.lastSent().speed, 1000);
  EXPECT_EQ(d.lastSent().videoMask, 0u);
  EXPECT_EQ(d.lastSent().audioMask, 500u);
  EXPECT_EQ(d.lastSent().flags, 0x8010570u);

  choose(d, "Chroma Key Despill");
  // Clicks near the left edge, on the indicator; the default click at the widget's centre could
  // miss the part of the button that reacts.
  QTest::mouseClick(d.keyType(2), Qt::LeftButton, {}, QPoint(6, 12));
  EXPECT_EQ(d.lastSent().end, 2);
  // The button is already checked, so this click changes no state; sending must hang on the click
  // itself.
  const int n = d.sentCount();
  QTest::mouseClick(d.keyType(2), Qt::LeftButton, {}, QPoint(6, 12));
  EXPECT_EQ(d.sentCount(), n + 1) << "a re-click sends again";

  // Full Range off and on; back to Off by the window's reset.
  QTest::mouseClick(d.fullRange(), Qt::LeftButton, {}, QPoint(6, 12));
  EXPECT_EQ(d.lastSent().flags & 0x8000000u, 0u);
  // Full Range has to be on again before the reset, or the flags expected below would lack
  // 0x8000000.
  QTest::mouseClick(d.fullRange(), Qt::LeftButton, {}, QPoint(6, 12));
  d.resetMode();
  EXPECT_EQ(d.lastSent().value, 0);
  EXPECT_EQ(d.lastSent().flags, 0x8010040u);
  const int afterReset = d.sentCount();
  d.resetMode();
  EXPECT_EQ(d.sentCount(), afterReset) << "already Off";

  // A file name the command cannot carry is not sent.
  choose(d, "Green Screen Key");
  // Read after the mode change, which sends a command of its own.
  const int keyed = d.sentCount();
  // Replaces the file dialog, which would otherwise wait for a user.
  d.chooseFile = [] { return QString(5000, QChar('k')); };
  QTest::mouseClick(d.browseButton(), Qt::LeftButton);
  EXPECT_EQ(d.sentCount(), keyed);
  d.chooseFile = [] { return QString(); };
  QTest::mouseClick(d.browseButton(), Qt::LeftButton);
  EXPECT_EQ(d.sentCount(), keyed) << "a cancelled choice";
  d.hide();
}

// Answers the next modal colour dialog: picks `colour`, or cancels when
// it is invalid.
void answerColourDialog(const QColor& colour)
{
  QTimer* t = new QTimer;
  t->setInterval(20);
  QObject::connect(t, &QTimer::timeout, [t, colour] {
    auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    t->stop();
    // The timer is still emitting its signal here, so it can't be deleted on the spot.
    t->deleteLater();
    if (!colour.isValid()) {
      d->reject();
      return;
    }
    d->setCurrentColor(colour);
    d->accept();
  });
  t->start();
}

TEST_F(DisplayMode, ThePickedColourGoesWithTheMode)
{
  MainWindow& w = opened();
  ASSERT_NE(g_previewEngine, nullptr);
  QShaderConfig& d = *w.m_shaderConfig;
  d.show();
  pump(20);
  choose(d, "Focus Assist");
  QColorButton* b = d.colorButton();
  EXPECT_EQ(QColor(b->red(), b->green(), b->blue()), QColor(0, 0, 255));
  QSignalSpy picked(b, &QColorButton::colorPicked);
  int sent = d.sentCount();
  answerColourDialog(QColor());
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(picked.count(), 0) << "cancelled";
  EXPECT_EQ(d.sentCount(), sent);
  answerColourDialog(QColor(255, 128, 0));
  QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(b->red(), 255);
  EXPECT_EQ(b->green(), 128);
  EXPECT_EQ(b->blue(), 0);
  EXPECT_EQ(d.sentCount(), sent + 1);
  // 255, 128, 0 is FF, 80, 00 behind an opaque alpha of FF.
  EXPECT_EQ(uint32_t(d.lastSent().start), 0xFFFF8000u);
  // The swatch shows the colour inside a grey edge; disabled, grey only.
  const QImage img = b->grab().toImage();
  EXPECT_EQ(QColor(img.pixel(b->width() / 2, b->height() / 2)), QColor(255, 128, 0));
  EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(55, 55, 55));
  choose(d, "Off");
  EXPECT_EQ(QColor(b->grab().toImage().pixel(b->width() / 2, b->height() / 2)), QColor(55, 55, 55));
  d.hide();
}

TEST_F(DisplayMode, WithoutAnEngineNothingIsSentAndTheControlsStillFollow)
{
  QShaderConfig d;
  EXPECT_EQ(d.windowTitle(), "Display Mode");
  EXPECT_EQ(d.size(), QSize(420, 580));
  EXPECT_FALSE(d.isAces());
  EXPECT_EQ(d.modeChooser()->count(), 19);
  EXPECT_EQ(d.modeChooser()->itemText(16), "Chroma Key Despill");
  // An entry's position is not its mode number: entry 17 carries 22, and Flip Flop gives mode 16
  // although entry 16 is Chroma Key Despill.
  EXPECT_EQ(d.modeChooser()->itemData(17).toInt(), 22);
  EXPECT_TRUE(d.fullRange()->isChecked());
  EXPECT_TRUE(d.keyType(0)->isChecked());
  EXPECT_FALSE(d.flip()->isEnabled());
  d.modeChooser()->setCurrentIndex(d.modeChooser()->findText("Flip Flop"));
  EXPECT_TRUE(d.flip()->isEnabled());
  EXPECT_TRUE(d.flop()->isEnabled());
  EXPECT_EQ(d.mode(), 16);
  EXPECT_EQ(d.sentCount(), 0);
  // A swatch never picked from.
  QColorButton fresh;
  EXPECT_EQ(fresh.red(), 35);
  EXPECT_EQ(fresh.green(), 225);
  EXPECT_EQ(fresh.blue(), 215);
  // The layout of the rows.
  d.show();
  pump(20);
  // For a look by eye, when asked.
  if (const char* out = getenv("LUMRIX_TEST_SHOTS")) d.grab().save(QString::fromLocal8Bit(out) + "/display_mode.png");
  EXPECT_EQ(d.modeChooser()->geometry(), QRect(4, 4, 412, 24));
  EXPECT_EQ(d.pathField()->geometry(), QRect(107, 58, 308, 24));
  // The ranges right of their captions' column, to the right margin.
  const QRect caption = d.rangeLabel(14)->geometry();
  // Rows are 27 pixels apart, so row 14 starts at 85 + 378 = 463.
  EXPECT_EQ(caption.topLeft(), QPoint(4, 85 + 27 * 14));
  EXPECT_GE(caption.width(), 100);
  // The range begins 4 pixels past the caption's last column and ends at x = 416, like the mode
  // chooser (4 + 412). A caption 100 wide has right() = 103, giving a range at 107 that is 309
  // wide.
  EXPECT_EQ(d.range(14)->geometry(), QRect(caption.right() + 4, 91 + 27 * 14, 416 - caption.right() - 4, 16));
  EXPECT_EQ(d.fullRange()->geometry(), QRect(210, 490, 100, 24));
  EXPECT_EQ(d.keyType(3)->geometry(), QRect(341, 544, 75, 24));
}

} // namespace
