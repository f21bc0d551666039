// The brightness / contrast / gamma panel as the user works it: clicks on a
// knob's hue wheel pick the hue at the click's bearing, the right button's
// fine-adjust mode steps the marker a pixel at a time and ends by itself after
// five idle seconds, and the read-outs scale each knob's colour.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>

#include <cmath>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controlgroup/qcolorbcg.h"
#include "kv_ctrl_base/controlgroup/qcontrolcolor.h"
#include "dpiscreen.h"
#include "uitestenv.h"

namespace {

// Wheel point at a compass bearing (0 up, 90 right) and distance from its centre.
QPoint atBearing(const QWidget* wheel, double bearing, double radius)
{
  // Qt's y axis grows downwards, so the cosine is subtracted: bearing 0 lands above the centre,
  // bearing 90 to its right. Rounding to whole pixels turns the real bearing a little, most of all
  // at small radii; bearingOf reads back the one actually hit.
  const double a = bearing * M_PI / 180.0;
  return QPoint(wheel->width() / 2 + static_cast<int>(std::lround(radius * std::sin(a))),
                wheel->height() / 2 - static_cast<int>(std::lround(radius * std::cos(a))));
}

// Whole-degree compass bearing of a wheel point around the wheel's centre.
int bearingOf(const QWidget* wheel, QPoint p)
{
  // Passing x first and upward y second makes atan2 count clockwise from the top, the inverse of
  // atBearing.
  const double b = std::atan2(p.x() - wheel->width() / 2.0, wheel->height() / 2.0 - p.y()) * 180.0 / M_PI;
  // atan2 gives -180 to 180, so 360 is added before the remainder: -90 becomes 270, and -0.4
  // rounds to 360 and wraps to 0.
  return static_cast<int>(std::lround(b + 360)) % 360;
}

// Takes the shorter way round the circle, so hues 350 and 10 are 20 apart, not 340.
int hueDistance(int a, int b)
{
  const int d = std::abs(a - b) % 360;
  return std::min(d, 360 - d);
}

// Delivers the event straight to the widget within the call, with no hit test, so positions
// outside the widget reach it too. A move names no button but reports the held one; a release
// names its button and reports none held, as Qt does for real input.
void send(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

class ColorKnobs : public ::testing::Test {
protected:
  // As a fixture member it is built before the test body creates its first widget and destroyed
  // after the last one is gone.
  uitest::AppFirst first;
};

TEST_F(ColorKnobs, PanelLaysOutThreeKnobsWithTitlesAt96And144Dpi)
{
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    // Declared before the panel, so it outlives the panel in each pass of the loop.
    Dpi screen(dpi);
    QControlColor panel;
    panel.resize(700, 220);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Here k is 178 and x0 is 83, the left edge of three touching knobs centred in 700. Starting
    // 30 further left makes room for the two gaps of 30: knobs at 53, 261 and 469, with 53 left
    // over on the right. The same numbers are expected at both dpi values.
    const int k = 220 - 42, x0 = (700 - 3 * k) / 2;
    const QRotaryKnob* knobs[] = {panel.brightness(), panel.contrast(), panel.gamma()};
    const char* names[] = {"Brightness", "Contrast", "Gamma"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(knobs[i]->objectName(), names[i]);
      EXPECT_EQ(knobs[i]->title(), names[i]);
      EXPECT_EQ(knobs[i]->geometry(), QRect(x0 - 30 + i * (k + 30), 12, k, 220 - 26));
      EXPECT_EQ(knobs[i]->ring()->geometry(), QRect(4, 22, k - 8, k - 8));
      EXPECT_EQ(knobs[i]->wheel()->geometry(), QRect(18, 36, k - 36, k - 36));
      EXPECT_EQ(knobs[i]->ring()->objectName(), "gray_map");
      EXPECT_EQ(knobs[i]->wheel()->objectName(), "color_wheel");
      EXPECT_TRUE(knobs[i]->overlay());
      // An id of -1 means that no idle timer runs, the state outside the fine-adjust mode.
      EXPECT_EQ(knobs[i]->idleTimerId(), -1);
      EXPECT_EQ(knobs[i]->enableBox() != nullptr, i == 0);
    }
    EXPECT_EQ(panel.brightness()->enableBox()->geometry(), QRect(4, 2, 16, 16));

    // Pixels: the dark fill, and each title centred over its knob at the
    // width the theme font gives it.
    QTest::mouseClick(panel.contrast()->wheel(), Qt::LeftButton, {}, QPoint(30, 40));
    const QImage shot = panel.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(10, 10, 10));
    QFont font = getThemeFont("normal", 12);
    const QFontMetrics fm(font);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      const QRect g = knobs[i]->geometry();
      // The extent starts inside out, so right stays at -1 when no title pixel matches and the
      // assertion below catches it before the widths are compared.
      int left = shot.width(), right = -1;
      for (int y = g.top(); y < g.top() + fm.height(); ++y)
        for (int x = g.left() + 22; x < g.right(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          // Picks out title pixels by colour in a strip one text line high. The strip starts 22
          // pixels in, past the brightness knob's enable box, which ends at 20.
          if (c.green() > 120 && c.red() < 120) {
            left = std::min(left, x);
            right = std::max(right, x);
          }
        }
      ASSERT_GE(right, 0) << "no title drawn";
      const int width = fm.horizontalAdvance(names[i]);
      // The slack is needed because the advance includes the blank space beside the glyphs and
      // faint edge pixels fall under the colour threshold.
      EXPECT_NEAR(right - left + 1, width, 4);
      EXPECT_NEAR((left + right) / 2.0, g.left() + g.width() / 2.0, 3);
    }
  }
}

TEST_F(ColorKnobs, AClickAtAnyRadiusPicksTheHueAtItsBearing)
{
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Dpi screen(dpi);
    QControlColor panel;
    panel.resize(600, 200);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QRotaryKnob* knob = panel.contrast();
    QRotaryColorWheel* wheel = knob->wheel();
    const double rim = wheel->width() / 2.0;
    QSignalSpy contrast(&panel, &QControlColor::changedContrast);
    QSignalSpy brightness(&panel, &QControlColor::changedBrightness);
    QSignalSpy knobSpy(knob, &QRotaryKnob::colorChanged);
    // Running total of accepted picks. The spies are not cleared between clicks, so a refused
    // click must leave the count exactly here.
    int expected = 0;
    for (int bearing = 0; bearing < 360; bearing += 15) {
      // Blue within 9 of the mean of red and green is refused: the hues
      // about 150 and 330 (bearings 210 and 30).
      for (double radius : {3.0, rim * 0.4, rim * 0.8, rim - 3}) {
        SCOPED_TRACE(testing::Message() << "bearing " << bearing << " radius " << radius);
        const QColor before = knob->color();
        const QPoint at = atBearing(wheel, bearing, radius);
        // Hue runs anticlockwise while bearing runs clockwise, so bearing 90 is hue 270. The hue
        // comes from the rounded pixel, not the requested bearing: on a wheel of even size,
        // bearing 15 at radius 3 lands 1 right and 3 up, which is bearing 18 and hue 342.
        const int hue = (360 - bearingOf(wheel, at)) % 360;
        const int nearRefused = std::min(hueDistance(hue, 150), hueDistance(hue, 330));
        // Two to four degrees from a refused hue, pixel and colour rounding can tip the result
        // either way, so those points are skipped. Nearer ones must be refused and farther ones
        // accepted.
        if (nearRefused > 1 && nearRefused <= 4) continue; // the edge of the refused band
        const bool refused = nearRefused <= 1;
        QTest::mouseClick(wheel, Qt::LeftButton, {}, at);
        if (refused) {
          EXPECT_EQ(knob->color(), before);
          EXPECT_EQ(contrast.count(), expected);
          continue;
        }
        ++expected;
        ASSERT_EQ(contrast.count(), expected);
        ASSERT_TRUE(knob->color().isValid());
        // The colour has 8-bit channels, so the hue read back from it can differ slightly from the
        // geometric one; the marker, in contrast, must be the clicked pixel exactly.
        EXPECT_LE(hueDistance(knob->color().hsvHue(), hue), 3) << knob->color().name().toStdString();
        EXPECT_EQ(wheel->marker(), at);
        EXPECT_EQ(knobSpy.last().at(0).value<QWidget*>(), knob);
        EXPECT_EQ(knobSpy.last().at(1).value<QColor>(), knob->color());
        EXPECT_EQ(knob->ring()->color(), knob->color());
        EXPECT_EQ(contrast.last().at(0).value<QControlColor*>(), &panel);
      }
    }
    // Picks on the contrast knob must not leak into another knob's signal.
    EXPECT_EQ(brightness.count(), 0);
    // Dead on the refused hues at the rim: nothing changes.
    for (int bearing : {30, 210}) {
      const QColor before = knob->color();
      QTest::mouseClick(wheel, Qt::LeftButton, {}, atBearing(wheel, bearing, rim - 3));
      EXPECT_EQ(knob->color(), before) << bearing;
    }
    EXPECT_EQ(contrast.count(), expected);

    // The swatch shows the picked hue.
    QTest::mouseClick(wheel, Qt::LeftButton, {}, atBearing(wheel, 120, rim * 0.5));
    const QImage shot = wheel->grab().toImage();
    // Bearing 120 picks hue 240. The bare disc at this offset, bearing 135, would show hue 225, so
    // a tolerance of 6 can tell the swatch from the disc beneath it.
    const QColor swatch = shot.pixelColor(wheel->width() / 2 + 8, wheel->height() / 2 + 8);
    EXPECT_LE(hueDistance(swatch.hsvHue(), knob->color().hsvHue()), 6) << swatch.name().toStdString();
  }
}

TEST_F(ColorKnobs, ADragOutsideTheWheelLeavesTheMarkerOnTheRim)
{
  QControlColor panel;
  panel.resize(600, 200);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QRotaryColorWheel* wheel = panel.gamma()->wheel();
  const QPoint inside = atBearing(wheel, 90, 10);
  // The drag has to begin with a press inside the wheel; the move then goes through send because
  // its position lies outside the widget.
  QTest::mousePress(wheel, Qt::LeftButton, {}, inside);
  const QPoint outside = atBearing(wheel, 90, wheel->width() / 2.0 + 10);
  send(wheel, QEvent::MouseMove, Qt::LeftButton, outside);
  QTest::mouseRelease(wheel, Qt::LeftButton, {}, outside);
  const QPoint m = wheel->marker();
  // The marker is pulled back along the pointer's bearing: its distance ends within 2 pixels of
  // the rim less 2, and its height stays at the centre.
  EXPECT_NEAR(std::hypot(m.x() - wheel->width() / 2.0, m.y() - wheel->height() / 2.0), wheel->width() / 2.0 - 2, 2);
  EXPECT_NEAR(m.y(), wheel->height() / 2, 1);
}

TEST_F(ColorKnobs, FineAdjustStepsOnePixelPerThreeMovedAndEndsAfterFiveIdleSeconds)
{
  QControlColor panel;
  panel.resize(600, 200);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QRotaryKnob* knob = panel.brightness();
  QRotaryColorWheel* wheel = knob->wheel();
  qint64 now = 100000;
  // The knob reads time through this lambda, which refers to the local variable, so adding to now
  // moves the clock without real waiting. It is set before the right click so that the whole
  // fine-adjust mode runs on it.
  knob->setClock([&now] { return now; });
  QSignalSpy changed(&panel, &QControlColor::changedBrightness);

  const QPoint start = atBearing(wheel, 90, 20);
  QTest::mouseClick(wheel, Qt::LeftButton, {}, start);
  ASSERT_EQ(wheel->marker(), start);
  ASSERT_EQ(changed.count(), 1);

  QTest::mouseClick(wheel, Qt::RightButton, {}, start);
  // A cleared overlay flag marks the fine-adjust mode. While it lasts, the knob grabs the mouse,
  // which is why the later events go to the knob and not to the wheel.
  ASSERT_FALSE(knob->overlay());
  EXPECT_FALSE(wheel->overlay());
  EXPECT_EQ(QWidget::mouseGrabber(), knob);
  EXPECT_NE(knob->idleTimerId(), -1);

  // Knob coordinates; the knob holds the mouse.
  QPoint p(50, 60);
  // The press sets the reference point for the first step.
  send(knob, QEvent::MouseButtonPress, Qt::LeftButton, p);
  // An axis steps one pixel once the pointer is more than 3 pixels from its reference, and the
  // reference then moves to the pointer. So 3 does nothing, 1 more makes 4 and steps, and the next
  // 3 again fall short. Moving up lowers y.
  const struct {
    int dx, dy;
    QPoint marker;
  } steps[] = {
      {3, 0, start},                      // 3 px: not yet
      {1, 0, start + QPoint(1, 0)},       // 4 px from the last step
      {3, 0, start + QPoint(1, 0)},       // 3 px from it
      {1, 0, start + QPoint(2, 0)},       // 4 px
      {0, -4, start + QPoint(2, -1)},     // up
      {-4, 4, start + QPoint(1, 0)},      // diagonal: both axes
      {-2, -2, start + QPoint(1, 0)},     // small either way
  };
  for (const auto& s : steps) {
    p += QPoint(s.dx, s.dy);
    send(knob, QEvent::MouseMove, Qt::LeftButton, p);
    EXPECT_EQ(wheel->marker(), s.marker) << p.x() << "," << p.y();
  }
  // The first click gave one signal and the four moves that stepped gave one each; the diagonal
  // step counts once although both axes changed.
  EXPECT_EQ(changed.count(), 5);
  send(knob, QEvent::MouseButtonRelease, Qt::LeftButton, p);

  // Idle: ticks before five seconds keep the mode; one at five seconds ends it.
  QTimerEvent tick(knob->idleTimerId());
  // The last activity was at 100000, so this tick comes at 104999, one millisecond short of the
  // limit.
  now += 4999;
  QApplication::sendEvent(knob, &tick);
  EXPECT_FALSE(knob->overlay());
  // A move with no button held does not step the marker but still counts as activity. It restarts
  // the wait at 104999, so the tick at 109998 keeps the mode and the one at 109999 ends it.
  send(knob, QEvent::MouseMove, Qt::NoButton, p + QPoint(1, 0)); // activity restarts the wait
  now += 4999;
  QApplication::sendEvent(knob, &tick);
  EXPECT_FALSE(knob->overlay());
  now += 1;
  QApplication::sendEvent(knob, &tick);
  EXPECT_TRUE(knob->overlay());
  EXPECT_TRUE(wheel->overlay());
  // Leaving the mode must release the grab and stop the timer as well; a grab left behind would
  // keep the mouse from the other widgets. No colour is announced on the way out.
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_EQ(knob->idleTimerId(), -1);
  EXPECT_EQ(changed.count(), 5);

  // A right press anywhere ends the mode at once.
  QTest::mouseClick(knob->ring(), Qt::RightButton, {}, QPoint(10, knob->ring()->height() / 2));
  ASSERT_FALSE(knob->overlay());
  // The position is outside the knob, as can happen while it holds the mouse, and the press must
  // still end the mode.
  send(knob, QEvent::MouseButtonPress, Qt::RightButton, QPoint(-200, 5));
  EXPECT_TRUE(knob->overlay());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(ColorKnobs, TheRingsLevelFollowsTheBearingAndTintsTheSwatch)
{
  QControlColor panel;
  panel.resize(600, 200);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QRotaryKnob* knob = panel.gamma();
  QRotaryGrayMap* ring = knob->ring();
  QRotaryColorWheel* wheel = knob->wheel();
  QSignalSpy levels(ring, &QRotaryGrayMap::updated);
  QSignalSpy gamma(&panel, &QControlColor::changedGamma);
  // The ring shows as a band 14 pixels wide around the wheel, so 6 pixels in from its edge hits
  // the ring and not the wheel.
  const double r = ring->width() / 2.0 - 6;
  // The level covers 270 degrees clockwise from bearing 225 and is cut to a whole number: bearing
  // 90 is 225 degrees along, 83.3, so 83, and bearing 270 is 45 along, 16.7, so 16. In the gap at
  // the bottom, bearings below 180 give 100 and those from 180 give 0.
  const struct {
    double bearing;
    int level;
  } rows[] = {{225, 0}, {0, 50}, {90, 83}, {135, 100}, {150, 100}, {179, 100}, {180, 0}, {200, 0}, {270, 16}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bearing);
    QTest::mouseClick(ring, Qt::LeftButton, {}, atBearing(ring, row.bearing, r));
    EXPECT_EQ(ring->level(), row.level);
  }
  EXPECT_EQ(levels.count(), 0) << "a click without a drag announces nothing";
  // The wheel learns the level through the ring's signal, so it keeps its initial 50 while the
  // ring itself has moved.
  EXPECT_EQ(wheel->level(), 50);

  // A drag announces each level; the swatch tint follows, the colour and the
  // read-outs do not.
  QTest::mouseClick(wheel, Qt::LeftButton, {}, atBearing(wheel, 240, 20));
  ASSERT_EQ(gamma.count(), 1);
  QColorBCG before;
  panel.gammaValues(before);
  const QPoint swatch(wheel->width() / 2 + 10, wheel->height() / 2 + 10);
  for (int level : {0, 100}) {
    // The press is at the top, level 50, so the move to 225 or 135 is a real change in both
    // passes.
    QTest::mousePress(ring, Qt::LeftButton, {}, atBearing(ring, 0, r));
    send(ring, QEvent::MouseMove, Qt::LeftButton, atBearing(ring, level == 0 ? 225 : 135, r));
    QTest::mouseRelease(ring, Qt::LeftButton, {}, atBearing(ring, level == 0 ? 225 : 135, r));
    EXPECT_EQ(levels.last().at(0).toLongLong(), level);
    EXPECT_EQ(wheel->level(), level);
    const QColor c = wheel->grab().toImage().pixelColor(swatch);
    // At level 0 even the brightest channel must be near black; at 100 even the darkest must be
    // near white.
    if (level == 0)
      EXPECT_LE(std::max({c.red(), c.green(), c.blue()}), 20) << c.name().toStdString();
    else
      EXPECT_GE(std::min({c.red(), c.green(), c.blue()}), 200) << c.name().toStdString();
  }
  QColorBCG after;
  panel.gammaValues(after);
  // Exact comparison is right here: the level tints the swatch only, so the read-outs come from an
  // unchanged colour.
  EXPECT_EQ(after.red, before.red);
  EXPECT_EQ(after.green, before.green);
  EXPECT_EQ(after.blue, before.blue);
  EXPECT_EQ(gamma.count(), 1);
}

TEST_F(ColorKnobs, NudgesAndColourLookUps)
{
  QControlColor panel;
  panel.resize(600, 200);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QRotaryKnob* knob = panel.brightness();
  QRotaryColorWheel* wheel = knob->wheel();
  QSignalSpy changed(&panel, &QControlColor::changedBrightness);
  const QPoint start = atBearing(wheel, 100, 25);
  QTest::mouseClick(wheel, Qt::LeftButton, {}, start);
  knob->nudgeX(1);
  EXPECT_EQ(wheel->marker(), start + QPoint(1, 0));
  // The size of the step is ignored and its sign gives the direction, so -5 undoes the single
  // pixel of the previous nudge.
  knob->nudgeX(-5);
  EXPECT_EQ(wheel->marker(), start);
  knob->nudgeY(1);
  EXPECT_EQ(wheel->marker(), start + QPoint(0, -1)) << "a positive step is up";
  knob->nudgeY(-1);
  EXPECT_EQ(wheel->marker(), start);
  // One click and four nudges, each announced like a pick.
  EXPECT_EQ(changed.count(), 5);

  QSignalSpy levels(knob->ring(), &QRotaryGrayMap::updated);
  knob->ring()->setLevel(100, false);
  knob->nudgeLevel(1);
  EXPECT_EQ(knob->ring()->level(), 100) << "stays within 0..100";
  knob->nudgeLevel(-1);
  EXPECT_EQ(knob->ring()->level(), 99);
  // The one signal belongs to the step down to 99; setting the level with false and the nudge held
  // at 100 add none.
  EXPECT_EQ(levels.count(), 1);
  EXPECT_EQ(wheel->level(), 99);

  // A colour present in the disc is found and announced; one absent is not.
  const QImage& disc = wheel->hueDisc();
  // Taken from the disc itself, so an exact match is certain to exist. Several pixels may share
  // the colour, hence the check of the colour under the marker and not of its position.
  const QColor present = disc.pixelColor(wheel->width() / 2 + 10, wheel->height() / 2);
  wheel->selectColor(present.red(), present.green(), present.blue());
  EXPECT_EQ(knob->color(), present);
  EXPECT_EQ(disc.pixelColor(wheel->marker()), present);
  EXPECT_EQ(changed.count(), 6);
  wheel->selectColor(1, 2, 3);
  EXPECT_EQ(knob->color(), present);
  EXPECT_EQ(changed.count(), 6);
}

TEST_F(ColorKnobs, ReadOutsScaleEachKnobsColour)
{
  QControlColor panel;
  panel.resize(600, 200);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QColorBCG b, c, g;
  panel.values(b);
  EXPECT_FALSE(b.enabled);
  EXPECT_EQ(b.red + b.green + b.blue, 0) << "never picked";
  EXPECT_EQ(b.alpha, 1);
  QSignalSpy sb(&panel, &QControlColor::changedBrightness), sc(&panel, &QControlColor::changedContrast),
      sg(&panel, &QControlColor::changedGamma);
  // As the wheels announce them.
  emit panel.brightness()->wheel()->updated(QColor(255, 0, 0));
  // Emitting the wheel's own signal feeds exact colours through the knob to the panel, without a
  // click whose pixel would decide the colour.
  emit panel.contrast()->wheel()->updated(QColor(0, 0, 255));
  emit panel.gamma()->wheel()->updated(QColor(255, 128, 0));
  EXPECT_EQ(sb.count(), 1);
  EXPECT_EQ(sc.count(), 1);
  EXPECT_EQ(sg.count(), 1);
  // The three read-outs divide a channel by different numbers: brightness by 511, so 255 gives
  // about 0.5; contrast by 255, so 255 gives 1; gamma by 100, so 255 and 128 give 2.55 and 1.28.
  const struct {
    void (QControlColor::*read)(QColorBCG&) const;
    float red, green, blue;
  } rows[] = {{&QControlColor::values, 255 / 511.f, 0, 0},
              {&QControlColor::contrastValues, 0, 0, 1},
              {&QControlColor::gammaValues, 2.55f, 1.28f, 0}};
  for (bool checked : {false, true}) {
    for (const auto& r : rows) {
      QColorBCG got;
      (panel.*(r.read))(got);
      EXPECT_EQ(got.enabled, checked);
      EXPECT_FLOAT_EQ(got.red, r.red);
      EXPECT_FLOAT_EQ(got.green, r.green);
      EXPECT_FLOAT_EQ(got.blue, r.blue);
      EXPECT_FLOAT_EQ(got.alpha, 1);
    }
    // Toggles the box after the reads, so the second pass sees it checked. The one box on the
    // brightness knob sets the enabled flag in all three read-outs and leaves their colours alone.
    QTest::mouseClick(panel.brightness()->enableBox(), Qt::LeftButton);
  }
  EXPECT_EQ(sb.count() + sc.count() + sg.count(), 3) << "the enable box sends nothing";
  (void)c;
  (void)g;
}

} // namespace
