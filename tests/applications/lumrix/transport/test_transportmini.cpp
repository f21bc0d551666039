// The mini transport under the offscreen platform: layout from the shipped
// theme offsets, the lock and full-screen toggles, the play-state rule, and
// its painting before and after shutdown.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportmini/qtransportmini.h"
#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "placeholders/calllog.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/audio/qaudiowidget.h"
#include "kv_ctrl_base/statusitem/qstatusminiwidget.h"
#include "transport_support.h"

using transporttest::ThemeScope;

namespace {

// Drives a mini transport hosted in a small parent widget that supplies the signals and slots the
// strip connects to and counts the calls it receives. One test compares child geometry with fixed
// pixel positions under three themes, one clicks the buttons and watches the emitted signals and
// the visible half of each toggle pair, and one samples rendered pixels before and after shutdown.
// A theme scope is created before the widgets in each test, and the parent is sized and shown
// before geometry, visibility or pixels are read.
class Facade : public QWidget {
  Q_OBJECT
public:
  int opens = 0, seeks = 0;
signals:
  void callReposition();
  void mouseRelease(QMouseEvent* event);
public slots:
  void onClickOpen() { ++opens; }
  void onSliderMoved(int) { ++seeks; }
};

void click(QTransportButton* b)
{
  const QPoint middle(b->width() / 2, b->height() / 2);
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, middle);
}

}  // namespace

TEST(TransportMini, PlacesItsChildrenFromTheThemeOffsets)
{
  for (const char* theme : {"default", "corvaneqc", "corvaneqcgen2"}) {
    ThemeScope scope(theme);
    Facade facade;
    // The spy has to exist before the mini transport is built: the one expected callReposition is
    // emitted on the parent during construction.
    QSignalSpy reposition(&facade, SIGNAL(callReposition()));
    QTransportMini mini(&facade);
    EXPECT_EQ(reposition.count(), 1) << theme;
    mini.connectButtons(&facade);
    facade.resize(1080, 54);
    facade.show();
    // Only the parent was resized, so this shows that the strip fills it.
    EXPECT_EQ(mini.size(), QSize(1080, 54)) << theme;
    const struct {
      const char* id;
      // The two halves of a toggle share one position, (37, 3) for full screen and (68, 3) for the
      // lock, because one of them is shown at a time.
      QPoint at;
    } places[] = {{"mini_open", {6, 3}},       {"mini_fullscreen", {37, 3}},   {"mini_restorescreen", {37, 3}},
                  {"mini_lock", {68, 3}},      {"mini_unlock", {68, 3}},       {"mini_reverse_play", {108, 11}},
                  {"mini_pause", {143, 11}},   {"mini_forward_play", {178, 11}}};
    for (const auto& p : places) EXPECT_EQ(mini.button(p.id)->pos(), p.at) << theme << " " << p.id;
    const QRect status = mini.statusWidget()->geometry();
    // 178 + 32 - 1 is the last pixel column of a 32-pixel button at x 178. Adding the gap of 8
    // gives x 217, and y is 11 - 4 = 7.
    EXPECT_EQ(status.topLeft(), QPoint(178 + 32 - 1 + 8, 11 - 4)) << theme;
    // QRect::right() is left + width - 1, so the audio widget begins on the status widget's last
    // column and overlaps it by one pixel.
    EXPECT_EQ(mini.audioWidget()->geometry(), QRect(status.right(), 0, 172, 54)) << theme;
    const QRect volume = mini.volumeSliderWidget()->geometry();
    EXPECT_EQ(volume, QRect(mini.audioWidget()->geometry().right() + 4, status.top() + 12, 128, 16)) << theme;
    // The slider takes the remaining width: it starts 12 after the volume slider's last column,
    // and the 24 subtracted from its width leaves 12 pixels free at the strip's right end, so it
    // stops at x 1068.
    EXPECT_EQ(mini.positionSliderWidget()->geometry(), QRect(volume.right() + 12, 0, 1080 - volume.right() - 24, 54))
        << theme;
    EXPECT_EQ(mini.volumeSliderWidget()->value(), 100);
    // Masked play buttons, unmasked open button.
    EXPECT_FALSE(mini.button("mini_pause")->mask().isEmpty()) << theme;
  }
}

TEST(TransportMini, TogglesAndPlayClicks)
{
  ThemeScope scope("corvaneqc");
  Facade facade;
  QTransportMini mini(&facade);
  mini.connectButtons(&facade);
  facade.resize(1080, 54);
  facade.show();
  EXPECT_TRUE(mini.button("mini_lock")->isVisible());
  EXPECT_FALSE(mini.button("mini_unlock")->isVisible());
  EXPECT_TRUE(mini.button("mini_fullscreen")->isVisible());
  EXPECT_FALSE(mini.button("mini_restorescreen")->isVisible());

  // The button shows the current state and its signal names the new one: clicking mini_lock emits
  // clickUnlock, and clicking mini_unlock emits clickLock.
  QSignalSpy unlock(&mini, SIGNAL(clickUnlock())), lock(&mini, SIGNAL(clickLock()));
  click(mini.button("mini_lock"));
  EXPECT_EQ(unlock.count(), 1);
  EXPECT_FALSE(mini.button("mini_lock")->isVisible());
  EXPECT_TRUE(mini.button("mini_unlock")->isVisible());
  click(mini.button("mini_unlock"));
  EXPECT_EQ(lock.count(), 1);
  EXPECT_TRUE(mini.button("mini_lock")->isVisible());

  QSignalSpy up(&mini, SIGNAL(clickFullScreenUp())), down(&mini, SIGNAL(clickFullScreenDown()));
  click(mini.button("mini_fullscreen"));
  EXPECT_EQ(up.count(), 1);
  EXPECT_TRUE(mini.button("mini_restorescreen")->isVisible());
  click(mini.button("mini_restorescreen"));
  EXPECT_EQ(down.count(), 1);
  EXPECT_TRUE(mini.button("mini_fullscreen")->isVisible());

  // setLocked and setFullScreen only record.
  mini.setLocked(false);
  // The recorded flags now disagree with the buttons on purpose: the strip reports unlocked and
  // full screen while mini_lock and mini_fullscreen stay visible. Only the clicks above swap the
  // buttons.
  mini.setFullScreen(true);
  EXPECT_FALSE(mini.isLocked());
  EXPECT_TRUE(mini.isFullScreen());
  EXPECT_TRUE(mini.button("mini_lock")->isVisible());
  EXPECT_TRUE(mini.button("mini_fullscreen")->isVisible());

  const struct {
    const char* id;
    const char* signal;
  } plays[] = {{"mini_reverse_play", SIGNAL(clickRevPlay())},
               {"mini_pause", SIGNAL(clickPause())},
               {"mini_forward_play", SIGNAL(clickFwdPlay())}};
  for (const auto& p : plays) {
    QSignalSpy spy(&mini, p.signal);
    click(mini.button(p.id));
    EXPECT_EQ(spy.count(), 1) << p.id;
  }
  click(mini.button("mini_open"));
  EXPECT_EQ(facade.opens, 1);

  // No engine: no play button is highlighted, whatever the state.
  ASSERT_EQ(g_previewEngine, nullptr);
  for (int state : {5, 6, 2, 9}) {
    mini.setPlayState(state);
    for (const char* id : {"mini_reverse_play", "mini_pause", "mini_forward_play"})
      EXPECT_FALSE(mini.button(id)->isSelected()) << state << id;
  }

  // The meters count 16 channels until told the source's count (none
  // without an engine).
  ASSERT_EQ(mini.audioWidget()->meters()->channelCount(), 16);
  // The 0 passed here must be ignored. If the call did not return early for an unchanged state,
  // the meters would drop from 16 to 0 channels.
  mini.setActive(true, 0);  // already enabled: nothing, the meters untouched
  EXPECT_EQ(mini.audioWidget()->meters()->channelCount(), 16);
  mini.setActive(false, 0);
  EXPECT_FALSE(mini.isActive());
  EXPECT_FALSE(mini.button("mini_forward_play")->isEnabled());
  EXPECT_EQ(mini.audioWidget()->meters()->channelCount(), 0);

  mini.setTimecodeText("01:00:00:00");
  mini.setTcTypeText("PAL");
  EXPECT_EQ(mini.statusWidget()->timecodeText(), QString("01:00:00:00"));
  EXPECT_EQ(mini.statusWidget()->tcTypeWord(), 8);  // the type word of "PAL"
  mini.setSeekDisabled(true);
  EXPECT_FALSE(mini.positionSliderWidget()->isVisible());
}

TEST(TransportMini, PaintsItsPicturesThenPlainGreyAfterShutdown)
{
  ThemeScope scope("corvaneqc");
  Facade facade;
  QTransportMini mini(&facade);
  facade.resize(1080, 54);
  facade.show();
  QImage before(mini.size(), QImage::Format_ARGB32);
  // White is neither of the colours expected below, so a pixel the strip fails to paint cannot
  // pass by accident.
  before.fill(Qt::white);
  // DrawWindowBackground without DrawChildren renders the strip's own painting only, so no child
  // widget can cover the sampled pixels.
  mini.render(&before, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  const QImage base = QImage(":/images/corvaneqc/fill/transport_base_mini.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(base.isNull());
  // QColor built from a QRgb ignores alpha, so only the red, green and blue parts are compared.
  EXPECT_EQ(QColor(before.pixel(2, 50)), QColor(base.pixel(2, 50)));
  const QRect status = mini.statusWidget()->geometry();
  // Row 1 lies above the status widget, whose top is at 7, so this samples the black that the
  // strip itself paints in that column.
  EXPECT_EQ(QColor(before.pixel(status.left() + 2, 1)), QColor(Qt::black));

  mini.shutdown();
  QImage after(mini.size(), QImage::Format_ARGB32);
  after.fill(Qt::white);
  mini.render(&after, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  // Both sample points now give the same grey: neither the base picture nor the black area is
  // painted after shutdown.
  EXPECT_EQ(QColor(after.pixel(2, 50)), QColor(180, 180, 180));
  EXPECT_EQ(QColor(after.pixel(status.left() + 2, 1)), QColor(180, 180, 180));
}

#include "test_transportmini.moc"
