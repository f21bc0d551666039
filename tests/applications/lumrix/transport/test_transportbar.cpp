// The transport strip as the window's user drives it: clicks on the command
// bar and the mini transport reach the engine (state, speed, position), the
// status step writes the file's timecode, and the strip fades when the
// pointer rests away from it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kv_ctrl_base/transportmini/qtransportmini.h"
#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#if __has_include("kv_ctrl_base/statuswidget/qstatuswidget.h")
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#else
#include "placeholders/qstatuswidget.h"
#endif
#include "configscratch.h"
#include "madeonce.h"
#include "numberedclip.h"
#include "qtwait.h"
#include "toolrun.h"
#include "transport_support.h"
#include "vclock.h"

using lumrixtest::addFrames;
using lumrixtest::haveTool;
using lumrixtest::run;
using lumrixtest::waitPumping;
using lumrixtest::widen;
using transporttest::ThemeScope;

namespace {

// The pictures carry their frame number: 11 columns of 32 pixels, bit i in
// column i, white for 1 over its inverse in the lower half.
constexpr int kBits = 11, kW = 352, kH = 96, kThumbW = 44, kFrames = 1500;

// An owner with the window's slots the strip connects to.
class Owner : public QWidget {
  Q_OBJECT
public:
  int opens = 0, fullOn = 0, fullOff = 0;
public slots:
  void onClickOpen() { ++opens; }
  // The conditional picks the counter itself, not its value, so one expression increments either
  // of them.
  void onFullScreen(bool on) { ++(on ? fullOn : fullOff); }
  void onModeChanged(QString) {}
  void onClickMode() {}
  void onClickSafeMarkers() {}
  void onClickDisplay() {}
  void onClickCC() {}
  void onProcessVolume(bool) {}
  void onViewMode(int) {}
};

// A fake millisecond clock for the auto-hide rule.
uint32_t g_fakeMs = 1000;
// Time stands still unless a test changes g_fakeMs, so the fade limit can be checked to the
// millisecond.
uint32_t fakeClock(void*) { return g_fakeMs; }

}  // namespace

// ---- without an engine ------------------------------------------------------

TEST(TransportBar, WithoutAnEngineOnlyTheSeeksAnnounceThemselves)
{
  // The theme is set before any widget is built and, being declared first, is destroyed after all
  // of them.
  ThemeScope theme("corvaneqc");
  Owner owner;
  QTransport t(&owner);
  QSignalSpy changed(&t, SIGNAL(stateSpeedChanged()));
  // These four would command the engine. With none open they do nothing, and so they announce
  // nothing either.
  t.onClickFwdPlay();
  t.onClickRevFast();
  t.onClickStop();
  t.onClickFwdOne();
  EXPECT_EQ(changed.count(), 0);
  t.gotoTC(12);
  EXPECT_EQ(changed.count(), 1);
  emit t.commandBar()->positionSliderWidget()->sliderMoved(5);
  EXPECT_EQ(changed.count(), 2) << "a slider move announces itself even with nothing open";
  EXPECT_EQ(t.currentTimecode(), -1);
  EXPECT_EQ(t.tcType(), 4);
  EXPECT_EQ(t.volume(), 0);
  // The volume belongs to the engine, so without one the setting is dropped and the strip still
  // reads 0.
  t.setVolume(3);
  EXPECT_EQ(t.volume(), 0);
  EXPECT_TRUE(t.isLocked());
  EXPECT_FALSE(t.isMini());
  EXPECT_EQ(t.markIn(), -1);
  EXPECT_EQ(t.trackItemCount() + t.timecodeItemCount() + t.metaItemCount(), 0);
  EXPECT_TRUE(t.trackItemName(0).isEmpty() && t.metaItemValue(0).isEmpty() && t.getTimecodeSet().isEmpty());
}

TEST(TransportBar, AudioKindHidesTheStatusMetersAndDimRestylesTheStatus)
{
  ThemeScope theme("corvaneqc");
  Owner owner;
  owner.resize(900, 300);
  QTransport t(&owner);
  t.setGeometry(0, 0, 900, 200);
  owner.show();
  QStatusWidget* status = t.commandBar()->statusWidget();
  QWidget* meters = status->meters();
  EXPECT_TRUE(meters->isVisible());
  t.setViewType(6);  // the audio kind shows meters of its own
  EXPECT_FALSE(meters->isVisible());
  t.setViewType(0);
  EXPECT_TRUE(meters->isVisible());
  // The large timecode's digits: white at dim 0, darker after the dim
  // restyle at 200.
  QWidget* label = status->timecodeLabel();
  // Gives the grey level of the brightest pixel in a fresh picture of the label. Taking the
  // maximum makes the result independent of where the digits stand and of their smoothed edges.
  auto brightest = [label] {
    const QImage img = label->grab().toImage();
    int best = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) best = std::max(best, qGray(img.pixel(x, y)));
    return best;
  };
  // The first restyle, at dim 0, gives the reference that the dimmed picture is compared with.
  t.applyDim();
  const int bright = brightest();
  EXPECT_GT(bright, 200);
  setDim(200);
  t.applyDim();
  EXPECT_LT(brightest(), bright - 100);
  // The dim level is global. Left at 200, it would darken what later tests in the same process
  // paint.
  setDim(0);
}

TEST(TransportBar, TimecodeSourceTextsChooseTheEngineSource)
{
  ThemeScope theme("corvaneqc");
  Owner owner;
  QTransport t(&owner);
  QSignalSpy relayed(&t, SIGNAL(tcSourceChanged(QString)));
  // `source` is the strip's own number and `engine` the one passed on to the engine; they differ
  // for "TC", which is 0 and 4. The match is case-sensitive: "ltc" ends up with the same pair as
  // an empty text.
  const struct {
    const char* text;
    int source, engine;
  } cases[] = {{"LTC", 1, 1}, {"VITC", 2, 2}, {"TC", 0, 4}, {"ltc", 3, 4}, {"FRAME", 3, 4}, {"", 3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    emit t.commandBar()->tcSourceChanged(c.text);
    EXPECT_EQ(t.timecodeSource(), c.source);
    EXPECT_EQ(t.engineTcSource(), c.engine);
    ASSERT_FALSE(relayed.isEmpty());
    // The text is relayed as it came, even when it names no source.
    EXPECT_EQ(relayed.takeLast().at(0).toString(), QString(c.text));
  }
}

TEST(TransportBar, LockFullScreenAndMiniFollowTheirButtons)
{
  ThemeScope theme("corvaneqc");
  Owner owner;
  owner.resize(800, 200);
  QTransport t(&owner);
  t.resize(800, 132);
  owner.show();
  QSignalSpy lock(&t, SIGNAL(lock()));
  QSignalSpy full(&t, SIGNAL(fullscreen(bool)));
  QSignalSpy repos(&t, SIGNAL(callReposition()));

  t.setLocked(false);
  EXPECT_FALSE(t.isLocked());
  EXPECT_FALSE(t.miniTransport()->isLocked());
  t.setLocked(true);
  EXPECT_TRUE(t.isLocked());
  // lock() is emitted for unlocking as well as for locking and carries no argument, so a receiver
  // has to ask isLocked().
  EXPECT_EQ(lock.count(), 2);

  QTest::mouseClick(t.commandBar()->button("full"), Qt::LeftButton);
  EXPECT_TRUE(t.isFullScreen());
  EXPECT_EQ(owner.fullOn, 1);
  // Setting the mode from code reaches the owner just as the button does, so the spy counts one
  // signal for each direction.
  t.setFullScreen(false);
  EXPECT_FALSE(t.isFullScreen());
  EXPECT_FALSE(t.miniTransport()->isFullScreen());
  EXPECT_EQ(owner.fullOff, 1);
  ASSERT_EQ(full.count(), 2);

  // Mini: the strip swaps its children and asks for a new layout once.
  t.setMini(true);
  t.setMini(true);
  EXPECT_EQ(repos.count(), 1);
  EXPECT_TRUE(t.miniTransport()->isVisible());
  EXPECT_FALSE(t.commandBar()->isVisible());
  // The mini strip is 54 pixels high and sits at the bottom: 132 - 54 puts its top at 78.
  EXPECT_EQ(t.miniTransport()->geometry(), QRect(0, 132 - 54, 800, 54));
  // toggleMini() returns the mode now in force, so false means that the full bar is back.
  EXPECT_FALSE(t.toggleMini());
  EXPECT_TRUE(t.commandBar()->isVisible());
  EXPECT_EQ(t.commandBar()->pos(), QPoint(0, 0));
  EXPECT_EQ(repos.count(), 2);

  // The mini transport's open button reaches the owner.
  t.setMini(true);
  // Each of the two clicks is made in the mode that shows its button.
  QTest::mouseClick(t.miniTransport()->button("mini_open"), Qt::LeftButton);
  EXPECT_EQ(owner.opens, 1);
  t.setMini(false);
  QTest::mouseClick(t.commandBar()->button("open"), Qt::LeftButton);
  EXPECT_EQ(owner.opens, 2);

  // The caption channel's name goes to the captions button.
  t.setTimecodeText("CC3");
  EXPECT_EQ(t.commandBar()->button("cc")->hintText(), QString("CC3"));
  EXPECT_EQ(t.ccButtonRect(), t.commandBar()->button("cc")->geometry());

  // Wheel turns stop at the strip.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // A new event counts as accepted. Ignoring it first means that the check below can only pass if
  // the strip accepted it; an ignored wheel event would go on to the owner.
  wheel.ignore();
  QCoreApplication::sendEvent(&t, &wheel);
  EXPECT_TRUE(wheel.isAccepted());
}

TEST(TransportBar, MiniModePaintsBlackAndTheFullStripItsBackground)
{
  ThemeScope theme("corvaneqc");
  Owner owner;
  owner.resize(800, 400);
  QTransport t(&owner);
  t.resize(800, 400);
  owner.show();
  // The slot is invoked by name and, on the same thread, runs before the call returns, so no timer
  // has to be awaited.
  QMetaObject::invokeMethod(&t, "cursorUpdate");  // locked: fully shown
  EXPECT_EQ(t.opacity(), 1.0);
  const QImage tile(QString(":/images/corvaneqc/fill/transport_bkgnd.png"));
  ASSERT_FALSE(tile.isNull());
  // Below the command bar and above the (hidden) mini strip: the tile.
  const QPoint at(t.width() - 3, t.commandBar()->height() + 2);
  ASSERT_LT(at.y(), t.height() - 54);
  const QImage full = t.grab().toImage();
  // The picture is tiled from the strip's top left corner, so the remainder of each coordinate
  // gives the matching pixel of the tile.
  EXPECT_EQ(full.pixelColor(at).rgb(), tile.pixelColor(at.x() % tile.width(), at.y() % tile.height()).rgb());
  t.setMini(true);
  const QImage mini = t.grab().toImage();
  EXPECT_EQ(mini.pixelColor(at).rgb(), QColor(0, 0, 0).rgb());
}

TEST(TransportBar, UnlockedStripFadesWhenThePointerRestsOutside)
{
  ThemeScope theme("corvaneqc");
  Owner owner;
  owner.resize(800, 400);
  QTransport t(&owner);
  // The strip covers rows 268 to 399 of the owner, so row 20 is outside it and row 300 inside.
  t.setGeometry(0, 268, 800, 132);
  owner.show();
  // The clock source is shared by the whole process. It has to be installed before the first tick,
  // and taken out again at the end of the test.
  vsyncSetMsSource(fakeClock, nullptr);
  QSignalSpy zero(&t, SIGNAL(opacityZero(bool)));
  QCursor::setPos(owner.mapToGlobal(QPoint(400, 20)));  // over the picture, outside the strip
  t.setLocked(false);
  g_fakeMs = 1000;
  QMetaObject::invokeMethod(&t, "cursorUpdate");  // the pointer moved: shown
  EXPECT_EQ(t.opacity(), 1.0);
  EXPECT_EQ(t.commandBar()->opacity(), 1.0) << "the command bar follows";
  // The pointer last moved at 1000. At 2200 it has rested for exactly 1200 ms and the strip stays;
  // at 2201 it goes. The limit must be passed, not just reached.
  g_fakeMs += 1200;
  QMetaObject::invokeMethod(&t, "cursorUpdate");
  EXPECT_EQ(t.opacity(), 1.0) << "1200 ms of rest is not yet enough";
  g_fakeMs += 1;
  QMetaObject::invokeMethod(&t, "cursorUpdate");
  EXPECT_EQ(t.opacity(), 0.0);
  // The pointer disappears together with the strip, and opacityZero(true) tells listeners about
  // it.
  EXPECT_EQ(t.cursor().shape(), Qt::BlankCursor);
  ASSERT_FALSE(zero.isEmpty());
  EXPECT_TRUE(zero.last().at(0).toBool());
  // Any movement brings it back at the next tick.
  QCursor::setPos(owner.mapToGlobal(QPoint(401, 20)));
  // The fake clock has not advanced here: moving by one pixel is enough to show the strip again.
  QMetaObject::invokeMethod(&t, "cursorUpdate");
  EXPECT_EQ(t.opacity(), 1.0);
  EXPECT_FALSE(zero.last().at(0).toBool());
  // Resting over the strip keeps it shown.
  QCursor::setPos(owner.mapToGlobal(QPoint(400, 300)));
  // This tick takes in the new position. Only then do the 5000 ms count as rest over the strip.
  QMetaObject::invokeMethod(&t, "cursorUpdate");
  g_fakeMs += 5000;
  QMetaObject::invokeMethod(&t, "cursorUpdate");
  EXPECT_EQ(t.opacity(), 1.0);
  // Locked, it never fades.
  QCursor::setPos(owner.mapToGlobal(QPoint(400, 20)));
  // The move is noticed while still unlocked, so the only thing that keeps the strip shown after
  // the next 5000 ms is the lock.
  QMetaObject::invokeMethod(&t, "cursorUpdate");
  t.setLocked(true);
  g_fakeMs += 5000;
  QMetaObject::invokeMethod(&t, "cursorUpdate");
  EXPECT_EQ(t.opacity(), 1.0);
  // Puts the normal clock back; later tests would otherwise run with time standing still.
  vsyncSetMsSource(nullptr, nullptr);
}

// ---- with a real engine -----------------------------------------------------

class TransportBarEngine : public transporttest::EngineStripTest {
protected:
  // Runs once before the first case of this fixture in a process. Problems are not reported here:
  // s_clip just stays empty, and SetUp() turns that into a failure or a skip for the single case.
  static void SetUpTestSuite()
  {
    transporttest::app();
    s_dir = lumrixtest::freshConfig("lumrix-transportbar");
    if (s_dir.empty()) return;
    const std::string& d = s_dir;
    if (!haveTool("ffmpeg")) return;
    // The clip has only intra frames (-g 1, no B-frames), so each picture can be decoded by itself
    // after a seek. Eleven bits count to 2047, enough for the 1500 frames, and 11 columns of 32
    // pixels make the width of 352.
    const std::string path = d + "/tc.mxf";
    // A minute of numbered pictures takes ffmpeg seconds: made once for
    // every case's process.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=black:size=" + std::to_string(kW) + "x" +
                            std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                            " -vf \"format=yuv444p,geq=lum='" + lumrixtest::numberedLuma(32, kH / 2) +
                            "':cb=128:cr=128,format=yuv422p\" -c:v mpeg2video -g 1 -bf 0 -qscale:v 2 "
                            "-timecode 10:00:00:00 ";
    // The command is given without its output, and the maker adds the path it is called with,
    // which need not be `path`. s_clip is set only on success, so a non-empty s_clip means a
    // usable clip.
    if (lumrixtest::madeOnceAt(cmd, path, [&](const std::string& p) { return system((cmd + "'" + p + "'").c_str()) == 0; }))
      s_clip = path;
  }
  static void TearDownTestSuite() { lumrixtest::removeConfig(s_dir); }

  // The tools are checked first, so a machine without them does not fail on the empty clip name.
  // The theme comes before openStrip(), which builds the strip.
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
    theme.reset(new ThemeScope("corvaneqc"));
    ASSERT_FALSE(s_clip.empty()) << "ffmpeg could not make the clip";
    // A picture 44 pixels wide leaves 4 pixels for each of the 11 number columns.
    openStrip(s_clip, &owner, {kBits, kThumbW});
  }
  // GoogleTest calls this even after SetUp() has failed or skipped, so closeStrip() may run with
  // no strip opened. It runs before the fixture's members, `owner` among them, are destroyed.
  void TearDown() override { closeStrip(); }

  static std::string s_dir, s_clip;
  // Held by pointer because the theme is chosen only in SetUp(). Declared before `owner`, it is
  // destroyed after it.
  std::unique_ptr<ThemeScope> theme;
  Owner owner;
};

std::string TransportBarEngine::s_dir, TransportBarEngine::s_clip;

TEST_F(TransportBarEngine, ButtonsGiveTheStateAndSpeedOfTheirCommands)
{
  // The order of the rows matters. The fast rows do not pause first, so a second press continues
  // from the speed of the first, 10 and then 20, and the first reverse press starts at -10
  // although 20 was playing forward.
  const struct {
    bool onMini;
    const char* id;
    int state;
    double speed;
  } cases[] = {
      {false, "forward_play", 2, 1.0}, {false, "pause", 1, 0.0},         {false, "reverse_play", 2, -1.0},
      {false, "forward_fast", 2, 10.0}, {false, "forward_fast", 2, 20.0}, {false, "reverse_fast", 2, -10.0},
      {false, "reverse_fast", 2, -20.0}, {true, "mini_forward_play", 2, 1.0}, {true, "mini_pause", 1, 0.0},
      {true, "mini_reverse_play", 2, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.onMini != bar->isMini()) bar->setMini(c.onMini);
    // From the middle, so that no play meets an end before it is read.
    if (c.speed == 1.0 || c.speed == -1.0 || c.state == 1) pauseAt(kFrames / 2);
    // The spy is created after the pause above, so it counts only the signal of the click.
    QSignalSpy changed(bar, SIGNAL(stateSpeedChanged()));
    click(c.onMini ? mini(c.id) : button(c.id));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(waitPumping([&] { return KVPreview_CurState(engine) == c.state; })) << KVPreview_CurState(engine);
    if (c.state == 2) {
      // Speed is compared only while playing; for a pause the state alone decides.
      EXPECT_EQ(KVPreview_CurSpeed(engine), c.speed);
    }
    // The status step shows the state on both strips.
    bar->updateStatus();
    // Pause has to be tested first: its speed of 0.0 would otherwise fall through to
    // "reverse_fast".
    const char* selected = c.state == 1 ? "pause" : c.speed == 1.0 ? "forward_play" : c.speed == -1.0 ? "reverse_play"
                                                   : c.speed > 0 ? "forward_fast" : "reverse_fast";
    EXPECT_TRUE(bar->commandBar()->button(selected)->isSelected()) << selected;
  }
  bar->setMini(false);
  // Stop seeks to the start, then stops (the engine holds the first frame).
  click(button("stop"));
  EXPECT_TRUE(waitPumping([&] { return KVPreview_CurState(engine) != KVPREVIEW_STATE_PLAY; }));
  expectDrawn(0);
}

TEST_F(TransportBarEngine, ShuttleStepsFromTheSpeedPlaying)
{
  // Fast adds 10 to a speed that is already fast in its direction: 15 gives 25 and -12 gives -22.
  // From slow play or the opposite direction it starts at 10, so 2 gives 10 and not 12, and -3
  // gives 10 as well.
  const struct {
    double from;
    const char* id;
    double to;
  } cases[] = {{15.0, "forward_fast", 25.0}, {2.0, "forward_fast", 10.0}, {-3.0, "forward_fast", 10.0},
               {-12.0, "reverse_fast", -22.0}, {0.5, "reverse_fast", -10.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Forward speeds start at frame 100 and reverse ones at 1400, so there is clip left to play in
    // that direction.
    pauseAt(c.from > 0 ? 100 : kFrames - 100);
    // The speed is given to the engine directly. The strip never saw it, so the right next step
    // shows that it asks the engine and does not rely on a speed it remembers.
    KVPreview_PlayAtSpeed(engine, c.from);
    ASSERT_TRUE(waitPumping([&] { return KVPreview_CurSpeed(engine) == c.from; })) << KVPreview_CurSpeed(engine);
    click(button(c.id));
    EXPECT_EQ(KVPreview_CurSpeed(engine), c.to);
  }
}

TEST_F(TransportBarEngine, StepsWithModifiersLandOnTheFrameAndItsTimecode)
{
  const std::string start =
      run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + s_clip + "'");
  ASSERT_EQ(start, "10:00:00:00");
  emit bar->commandBar()->tcSourceChanged("LTC");
  ASSERT_EQ(bar->engineTcSource(), 1);
  // Type 8 is what the 25-frame clip has, and its text is "PAL".
  EXPECT_EQ(bar->tcType(), 8);
  EXPECT_EQ(bar->getTcTypeText(), QString("PAL"));
  // A "one" step moves 1 frame, 10 with Shift and 100 with all three modifiers. A "five" step
  // moves 5 seconds, 125 frames at 25 a second; Control makes it 625 (1000 to 375) and Alt 250
  // (100 to 350).
  const struct {
    const char* id;
    Qt::KeyboardModifiers mods;
    int from, to;
  } cases[] = {
      {"forward_one", Qt::NoModifier, 100, 101},
      {"reverse_one", Qt::ShiftModifier, 100, 90},
      {"forward_one", Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, 100, 200},
      {"forward_five", Qt::NoModifier, 100, 225},
      {"reverse_five", Qt::ControlModifier, 1000, 375},
      {"forward_five", Qt::AltModifier, 100, 350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " to " + std::to_string(c.to));
    pauseAt(c.from);
    click(button(c.id), c.mods);
    // The frame number is checked twice, in the picture that was drawn and in the position the
    // engine reports.
    expectDrawn(c.to);
    EXPECT_EQ(position(), c.to);
    bar->updateStatus();
    // For example, frame 225 is 9 seconds at 25 a second, so the text is 10:00:09:00.
    const std::string want = addFrames(start, c.to, 25);
    EXPECT_EQ(bar->commandBar()->statusWidget()->ltcText().toStdString(), want);
    EXPECT_EQ(bar->commandBar()->statusWidget()->timecodeText().toStdString(), want) << "the LTC source is shown";
    EXPECT_EQ(bar->commandBar()->positionSliderWidget()->value(), c.to);
    // One status step moves the sliders of both bars, including the bar that is not shown.
    EXPECT_EQ(bar->miniTransport()->positionSliderWidget()->value(), c.to);
    EXPECT_EQ(bar->lastTimecode(), bar->currentTimecode());
  }
  // The frame count shows eight digits.
  emit bar->commandBar()->tcSourceChanged("FRAME");
  pauseAt(42);
  bar->updateStatus();
  EXPECT_EQ(bar->commandBar()->statusWidget()->timecodeText(), QString("00000042"));
  // A typed timecode reaches the engine through gotoTC.
  emit bar->commandBar()->gotoTC(777);
  expectDrawn(777);
}

TEST_F(TransportBarEngine, StatusStepKeepsTheRangeAndStateIcons)
{
  // Both sliders count in frames, with the clip's duration as their maximum.
  EXPECT_EQ(bar->commandBar()->positionSliderWidget()->maximum(), KVPreview_Duration(engine));
  EXPECT_EQ(bar->miniTransport()->positionSliderWidget()->maximum(), KVPreview_Duration(engine));
  // In state 2 the speed decides: up to 65520 in either direction is play, one more is fast, and 0
  // counts as forward. In states 1 and 0 the speed is ignored. The mini bar selects its pause
  // button for fast and for stop too.
  const struct {
    int state, speed;
    const char* command;
    const char* mini;
  } cases[] = {
      {2, 65520, "forward_play", "mini_forward_play"}, {2, 65521, "forward_fast", "mini_pause"},
      {2, 0, "forward_play", "mini_forward_play"},     {2, -1, "reverse_play", "mini_reverse_play"},
      {2, -65520, "reverse_play", "mini_reverse_play"}, {2, -65521, "reverse_fast", "mini_pause"},
      {1, 65520, "pause", "mini_pause"},               {0, 65520, "stop", "mini_pause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.speed));
    // The values are passed in directly, so the limits can be tried without bringing the engine to
    // those speeds.
    bar->showStateSpeed(c.state, c.speed);
    EXPECT_TRUE(bar->commandBar()->button(c.command)->isSelected());
    EXPECT_TRUE(bar->miniTransport()->button(c.mini)->isSelected());
  }
}

TEST_F(TransportBarEngine, ScrubDuringNormalPlayResumesOnRelease)
{
  QTransportSlider* slider = bar->commandBar()->positionSliderWidget();
  ASSERT_TRUE(slider->isVisible());
  for (const bool playing : {true, false}) {
    SCOPED_TRACE(playing);
    pauseAt(100);
    // The same timecode as the last step would leave the sliders alone.
    bar->invalidateTimecode();
    bar->updateStatus();
    ASSERT_EQ(slider->value(), 100);
    if (playing) {
      click(button("forward_play"));
      ASSERT_TRUE(waitPumping([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY; }));
    }
    // The middle of the slider is about frame 750. The check below asks only for more than 500, so
    // the exact pixel does not matter, yet a slider still near frame 100 fails.
    const QPoint at(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    // The press seeks and remembers whether the clip was playing. The release uses that note to
    // start play again and clears it.
    EXPECT_EQ(bar->resumePending(), playing);
    // Read while the button is held, before resumed play can move the slider on.
    const int sought = slider->value();
    EXPECT_GT(sought, 500);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(bar->resumePending());
    if (playing) {
      // Play goes on from the sought frame, so the position may already be past it. The scrub
      // began near frame 100, so the old position cannot satisfy this.
      EXPECT_TRUE(waitPumping([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY && position() >= sought; }));
      EXPECT_EQ(KVPreview_CurSpeed(engine), 1.0);
    } else {
      expectDrawn(sought);
      EXPECT_EQ(KVPreview_CurState(engine), KVPREVIEW_STATE_PAUSE);
    }
  }
}

// The basic interface shows the mini bar alone: the full bar is made at its
// first use, and then shows what it was told before, as one made at once.
TEST_F(TransportBarEngine, AFullBarMadeAtItsFirstUseShowsWhatItWasToldBefore)
{
  Owner lateOwner;
  lateOwner.resize(900, 300);
  // The strip is a child of lateOwner, which deletes it if an ASSERT leaves the test early. The
  // delete at the end takes it out of its owner first, so it is not deleted twice.
  QTransport* late = new QTransport(&lateOwner);
  late->setGeometry(0, 0, 900, 200);
  // Mini mode is chosen before the owner is shown, so showing it does not call for the full bar.
  late->setMini(true);
  lateOwner.show();
  QSignalSpy lockSaid(late, SIGNAL(lock()));
  // The same calls on the strip made at once (`bar`) and on the late one.
  pauseAt(321);
  // Both strips work on the one open engine, so they are told the same and read the same frame.
  for (QTransport* t : {bar, late}) {
    t->setActive(true);
    t->setMediaName(QString::fromStdString(s_clip));
    t->setControlsEnabled(true);
    t->setCaptionLabel("CC3");
    t->invalidateTimecode();
    t->updateStatus();
    t->showStateSpeed(1, 0);
    t->setLocked(false);
  }
  EXPECT_TRUE(late->setDisplayMode(2));
  // The return value tells whether the mode changed, even while there is no full bar to show it.
  EXPECT_FALSE(late->setDisplayMode(2)) << "the mode already chosen is no change";
  EXPECT_TRUE(bar->setDisplayMode(2));
  EXPECT_EQ(late->displayMode(), 2);
  EXPECT_EQ(lockSaid.count(), 1) << "the unlock is said at once";
  EXPECT_FALSE(late->isLocked());
  // commandBar() must not be called on `late` before this point, since the first use makes the
  // bar. commandBarMade() asks without making it.
  EXPECT_FALSE(late->commandBarMade()) << "nothing shown or read needed the full bar";
  EXPECT_TRUE(late->miniTransport()->isVisible());

  // Leaving mini mode is the first use: the bar is made here and given the state kept so far.
  late->setMini(false);
  ASSERT_TRUE(late->commandBarMade());
  QTransportCommand* made = late->commandBar();
  QTransportCommand* first = bar->commandBar();
  EXPECT_TRUE(made->isVisible());
  EXPECT_EQ(made->pos(), first->pos());
  EXPECT_EQ(made->displayMode(), 2);
  EXPECT_EQ(made->state(), first->state());
  // 321 is 12 * 25 + 21. The text counts from zero and not from 10:00:00:00, as no LTC source was
  // chosen in this test.
  EXPECT_EQ(made->statusWidget()->timecodeText().toStdString(), "00:00:12:21") << "frame 321 at 25 a second";
  // Each text is read by a function, so exactly the same reading is applied to both bars.
  const struct {
    const char* what;
    std::function<QString(QTransportCommand*)> read;
  } texts[] = {
      {"timecode", [](QTransportCommand* c) { return c->statusWidget()->timecodeText(); }},
      {"ltc", [](QTransportCommand* c) { return c->statusWidget()->ltcText(); }},
      {"file", [](QTransportCommand* c) { return c->fileText(); }},
      {"tc type", [](QTransportCommand* c) { return c->tcTypeText(); }},
      {"caption", [](QTransportCommand* c) { return c->button("cc")->hintText(); }},
  };
  for (const auto& t : texts) EXPECT_EQ(t.read(made).toStdString(), t.read(first).toStdString()) << t.what;
  EXPECT_EQ(made->positionSliderWidget()->maximum(), KVPreview_Duration(engine));
  EXPECT_EQ(made->positionSliderWidget()->value(), first->positionSliderWidget()->value());
  for (const auto& hint : QTransportCommand::buttonHints()) {
    SCOPED_TRACE(hint.first.toStdString());
    QTransportButton* a = made->button(hint.first);
    QTransportButton* b = first->button(hint.first);
    // An id in the hint list may have no button. That is fine as long as both bars lack it; such
    // an id is then skipped.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) continue;
    EXPECT_EQ(a->isEnabled(), b->isEnabled());
    EXPECT_EQ(a->isSelected(), b->isSelected());
    EXPECT_EQ(a->geometry(), b->geometry());
  }
  // The made bar's buttons drive the engine as the first one's do.
  click(late->commandBar()->button("forward_one"));
  // The paused engine stood at 321, so one step forward from the new bar has to give 322.
  EXPECT_TRUE(waitPumping([&] { return position() == 322; }));
  delete late;
}

#include "test_transportbar.moc"
