// Kinetic scrolling on a list, on a clock the test moves: clicks replayed,
// drags in every direction, coasting that slows by 1000 px/s per second,
// catching the motion, and fixed steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "browserfixtures.h"
#include "flickcharm.h"

namespace {

struct Rig {
  Rig()
  {
    for (int i = 0; i < 400; ++i) list.addItem(QStringLiteral("row %1").arg(i));
    list.setUniformItemSizes(true);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.resize(200, 200);
    list.show();
    charm.setClock([this] { return now; });
    charm.activateOn(&list);
    bar()->setValue(1000);
  }
  QScrollBar* bar() { return list.verticalScrollBar(); }
  QWidget* vp() { return list.viewport(); }
  bool send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held,
            Qt::KeyboardModifiers mods = Qt::NoModifier)
  {
    QMouseEvent e(type, pos, vp()->mapToGlobal(pos), button, held, mods);
    return charm.eventFilter(vp(), &e);
  }
  bool press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { return send(QEvent::MouseButtonPress, p, b, b); }
  bool move(QPoint p) { return send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
  bool release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { return send(QEvent::MouseButtonRelease, p, b, {}); }
  FlickCharm::State state() { return charm.state(&list); }
  int velocityY() { return charm.velocity(&list).y(); }
  int rowAt(QPoint p) { return list.row(list.itemAt(p)); }

  struct AppFirst {
    AppFirst() { browsertest::app(); }
  } first;
  QListWidget list;
  FlickCharm charm;
  qint64 now = 1000;
};

TEST(FlickCharm, ClicksReachTheListReplayed)
{
  struct Case {
    const char* name;
    Qt::MouseButton button;
    QList<QPoint> moves; // between press and release, 10 ms apart
    QPoint releaseAt;
  } cases[] = {
      {"plain click", Qt::LeftButton, {}, {40, 50}},
      {"right button, replayed as left", Qt::RightButton, {}, {40, 50}},
      {"a drag down within the click tolerance", Qt::LeftButton, {{40, 56}}, {40, 58}},
      {"a drag up within the click tolerance", Qt::LeftButton, {{40, 44}}, {40, 41}},
      {"a wobble of 3 pixels", Qt::LeftButton, {{43, 47}}, {42, 48}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.list.setCurrentRow(-1);
    r.press({40, 50}, c.button);
    for (QPoint m : c.moves) {
      r.now += 10;
      r.move(m);
    }
    r.now += 10;
    r.release(c.releaseAt, c.button);
    EXPECT_EQ(r.state(), FlickCharm::Idle) << c.name;
    const int scrolled = r.bar()->value();
    QApplication::processEvents();
    // The replayed press lands where the press was, on the content as it
    // now lies under that point.
    EXPECT_EQ(r.list.currentRow(), r.rowAt({40, 50})) << c.name;
    EXPECT_NE(r.list.currentRow(), -1) << c.name;
    EXPECT_EQ(r.bar()->value(), scrolled) << c.name;
    EXPECT_FALSE(r.charm.tickerActive()) << c.name;
  }
}

TEST(FlickCharm, EventsItLeavesAlone)
{
  Rig r;
  QMouseEvent dbl(QEvent::MouseButtonDblClick, {40, 50}, r.vp()->mapToGlobal(QPoint(40, 50)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(r.charm.eventFilter(r.vp(), &dbl)); // swallowed
  EXPECT_FALSE(r.send(QEvent::MouseMove, {40, 80}, Qt::NoButton, Qt::NoButton));
  EXPECT_FALSE(r.send(QEvent::MouseMove, {40, 80}, Qt::NoButton, Qt::LeftButton | Qt::RightButton));
  EXPECT_FALSE(r.send(QEvent::MouseButtonPress, {40, 80}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier));
  EXPECT_EQ(r.bar()->value(), 1000);
  EXPECT_EQ(r.state(), FlickCharm::Idle);
}

TEST(FlickCharm, AQuickDragCoastsAndSlowsDown)
{
  // Up and down, horizontal offsets only on the way: a drag past 3 pixels
  // starts whichever way the pointer goes.
  struct Case {
    const char* name;
    int dy1, dy2;     // the two moves' steps, 10 ms apart
    int velocity;     // px/s at the release
    int afterTick;    // bar value after the first 15 ms tick
  } cases[] = {
      {"down", 5, 15, 1500, 3000 - 20 - 23},
      {"up", -5, -15, -1500, 3000 + 20 + 22},
  };
  for (const Case& c : cases) {
    Rig r;
    r.bar()->setValue(3000);
    r.press({40, 100});
    r.now += 10;
    r.move({40, 100 + c.dy1});
    EXPECT_EQ(r.state(), FlickCharm::Dragging) << c.name;
    r.now += 10;
    r.move({40, 100 + c.dy1 + c.dy2});
    EXPECT_EQ(r.bar()->value(), 3000 - c.dy1 - c.dy2) << c.name; // the content follows the pointer
    EXPECT_EQ(r.velocityY(), c.velocity) << c.name;
    r.release({40, 100 + c.dy1 + c.dy2});
    EXPECT_EQ(r.state(), FlickCharm::Coasting) << c.name;
    EXPECT_TRUE(r.charm.tickerActive()) << c.name;
    r.now += 15;
    r.charm.tick();
    EXPECT_EQ(r.bar()->value(), c.afterTick) << c.name;
    EXPECT_EQ(std::abs(r.velocityY()), 1500 - 15) << c.name;
    // Left alone it slows by 1000 px/s each second and stops.
    for (int i = 0; i < 200 && r.state() == FlickCharm::Coasting; ++i) {
      r.now += 15;
      r.charm.tick();
    }
    EXPECT_EQ(r.state(), FlickCharm::Idle) << c.name;
    EXPECT_FALSE(r.charm.tickerActive()) << c.name;
    // About v^2 / 2000 pixels in all: 1125 for 1500 px/s.
    EXPECT_NEAR(std::abs(r.bar()->value() - 3000), 20 + 1125, 25) << c.name;
  }
  // Coasting into the end of the content stops there.
  {
    Rig r;
    r.bar()->setValue(30);
    r.press({40, 100});
    r.now += 10;
    r.move({40, 105});
    r.now += 10;
    r.move({40, 120});
    r.release({40, 120});
    for (int i = 0; i < 10 && r.state() == FlickCharm::Coasting; ++i) {
      r.now += 15;
      r.charm.tick();
    }
    EXPECT_EQ(r.bar()->value(), 0);
    EXPECT_EQ(r.state(), FlickCharm::Idle);
  }
}

TEST(FlickCharm, APressCatchesTheMotion)
{
  Rig r;
  auto flick = [&] {
    r.press({40, 100});
    r.now += 10;
    r.move({40, 105});
    r.now += 10;
    r.move({40, 120});
    r.release({40, 120});
    ASSERT_EQ(r.state(), FlickCharm::Coasting);
  };
  // Held still past 40 ms: the motion ends and the pointer drags.
  flick();
  r.now += 5;
  r.press({40, 120});
  EXPECT_EQ(r.state(), FlickCharm::Caught);
  r.now += 41;
  r.charm.tick();
  EXPECT_EQ(r.state(), FlickCharm::Dragging);
  EXPECT_EQ(r.velocityY(), 0);
  r.release({40, 120});

  // Moving on the same way adds a quarter of the new sample.
  Rig s;
  r.now = s.now;
  s.press({40, 100});
  s.now += 10;
  s.move({40, 105});
  s.now += 10;
  s.move({40, 120});
  s.release({40, 120});
  s.now += 5;
  s.press({40, 120});
  ASSERT_EQ(s.state(), FlickCharm::Caught);
  s.now += 10;
  s.move({40, 140}); // 20 px in 10 ms: 2000 px/s
  EXPECT_EQ(s.velocityY(), 1500 + 2000 / 4);
  // Against the motion: it stops at once and drags.
  s.now += 10;
  s.move({40, 130});
  EXPECT_EQ(s.velocityY(), 0);
  EXPECT_EQ(s.state(), FlickCharm::Dragging);
  // A release while coasting stops it.
  s.release({40, 130});
  s.now += 15;
  s.charm.tick();
  s.press({40, 100});
  s.release({40, 100});
  EXPECT_EQ(s.state(), FlickCharm::Idle);
}

TEST(FlickCharm, SlowSamplesCountAsStill)
{
  Rig r;
  r.press({40, 100});
  r.now += 10;
  r.move({40, 110});
  r.now += 1000;
  r.move({40, 113}); // 3 px in a second
  EXPECT_EQ(r.velocityY(), 0);
}

TEST(FlickCharm, FixedStepsScrollAndRest)
{
  struct Case {
    int from, delta, to;
  } cases[] = {{100, 8, 92}, {0, 8, 0}, {100, -8, 108}};
  for (const Case& c : cases) {
    Rig r;
    r.bar()->setValue(c.from);
    r.charm.stepVertical(c.delta, &r.list);
    EXPECT_EQ(r.bar()->value(), c.to) << c.from << " " << c.delta;
    EXPECT_EQ(r.state(), FlickCharm::Coasting);
    r.now += 15;
    r.charm.tick();
    EXPECT_EQ(r.state(), FlickCharm::Idle) << c.from << " " << c.delta;
    EXPECT_EQ(r.bar()->value(), c.to);
  }
  // Not a scroll area: nothing happens, two warnings are logged.
  Rig r;
  QWidget plain;
  r.charm.activateOn(&plain);
  r.charm.stepVertical(8, &plain);
  EXPECT_EQ(r.charm.state(&plain), FlickCharm::Idle);
}

} // namespace
