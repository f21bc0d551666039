// The jump slider, the range slider and the floating-point scroll bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/controls/qkvscrollbar.h"
#include "kv_ctrl_base/controls/qrangeslider.h"
#include "look_support.h"

using looktest::LookScope;

namespace {

// Delivers one wheel event to the middle of the widget before it returns, because sendEvent skips
// the event queue. Only the vertical angle delta is filled in and the pixel delta stays null, so a
// handler has to work from the angle. Qt counts 120 units as one notch, the amount the tests pass
// with a sign for the direction.
void wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
  const QPointF pos(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent event(pos, w->mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &event);
}

// A pointer move with the buttons held, as the window system sends it.
void move(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton)
{
  // Qt reports NoButton as the causing button of a move and puts the held ones into the second
  // argument. A widget that tests buttons() for the left button therefore sees a drag.
  QMouseEvent event(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Derived only to reach initStyleOption, which is protected in the Qt base class and which the
// handle geometry depends on.
struct Slider : QCustomSlider {
  using QCustomSlider::QCustomSlider;
  // Asks the style where the handle is, from an option filled anew on each call, so the rectangle
  // follows the current value. A stored rectangle would be stale after a jump.
  QRect handle()
  {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  }
};

}  // namespace

// Presses first on the groove and then on the handle of the same slider. The two signal spies tell
// the paths apart: a jump reports sliderMoved and no sliderPressed, while a press on the handle
// reports sliderPressed alone.
TEST(CustomSlider, GrooveClickJumpsHandleDragsNormally)
{
  LookScope look("corvaneqcgen2");
  looktest::WarningCapture capture;
  Slider slider(Qt::Horizontal);
  slider.resize(220, 24);
  slider.setRange(0, 100);
  slider.setValue(10);
  slider.show();
  QSignalSpy moved(&slider, SIGNAL(sliderMoved(int)));
  QSignalSpy pressed(&slider, SIGNAL(sliderPressed()));
  // Elsewhere on the groove: the handle centre comes under the pointer at once.
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(pressed.count(), 0);
  // Two pixels of slack, since a whole-number value can't put the handle centre on just any pixel.
  EXPECT_NEAR(slider.handle().center().x(), 150, 2);
  const int jumped = slider.value();
  // The limit is loose because the exact value depends on the handle width. With a handle of 20
  // pixels, for example, it would be (150 - 10) / (220 - 20), that is 70.
  EXPECT_GT(jumped, 55);
  // The following moves jump too, until the release.
  move(&slider, QPoint(60, 12));
  EXPECT_NEAR(slider.handle().center().x(), 60, 2);
  EXPECT_LT(slider.value(), jumped);
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(60, 12));
  // On the handle: the base slider's own drag.
  moved.clear();
  // The press goes to the handle's own centre, so the value has to stay exactly as it is. A slider
  // that also jumped here could shift by a rounding step.
  const int before = slider.value();
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, slider.handle().center());
  EXPECT_EQ(pressed.count(), 1);
  EXPECT_EQ(moved.count(), 0);
  EXPECT_EQ(slider.value(), before);
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, slider.handle().center());
  // Its style sheet is taken without complaint.
  looktest::grab(&slider);
  EXPECT_TRUE(capture.warnings().isEmpty()) << capture.warnings().join("; ").toStdString();
}

// The steps run in order on one slider, and each row starts from what the row before left behind,
// so moving or inserting a row changes the expected numbers after it. For example, setLow(-1)
// expects a high of 31 only because setRange(30, 20) was corrected to 30 and 31 two rows earlier.
TEST(RangeSlider, SettersTable)
{
  looktest::app();
  QRangeSlider s;
  struct Step {
    const char* what;
    std::function<bool()> run;
    // True where the setter had to correct its input: setRange(5, 5) becomes 5 to 6, and
    // setLow(-1) becomes 0. The rows for the bounds have no such result to check, so their lambdas
    // return a fixed false.
    bool result;
    // The state after the step. Swapped bounds are put in order, so setBounds(200, 100) gives 100
    // to 200 and pulls a range of 0 to 1000 into it. A minimum that reaches the maximum pushes it
    // up by one, as in 200 to 201.
    int low, high, min, max;
  } steps[] = {
      {"setRange(5, 5)", [&] { return s.setRange(5, 5); }, true, 5, 6, 0, 1000},
      {"setRange(10, 20)", [&] { return s.setRange(10, 20); }, false, 10, 20, 0, 1000},
      {"setRange(-5, 2000)", [&] { return s.setRange(-5, 2000); }, true, 0, 1000, 0, 1000},
      {"setRange(30, 20)", [&] { return s.setRange(30, 20); }, true, 30, 31, 0, 1000},
      {"setLow(900)", [&] { return s.setLow(900); }, false, 900, 31, 0, 1000},  // may pass high
      {"setLow(-1)", [&] { return s.setLow(-1); }, true, 0, 31, 0, 1000},
      {"setHigh(5000)", [&] { return s.setHigh(5000); }, true, 0, 1000, 0, 1000},
      {"setBounds(200, 100)", [&] { s.setBounds(200, 100); return false; }, false, 100, 200, 100, 200},
      {"setMinimum(200)", [&] { s.setMinimum(200); return false; }, false, 200, 200, 200, 201},
      {"setMaximum(150)", [&] { s.setMaximum(150); return false; }, false, 200, 150, 149, 150},
      {"setBounds(50, 50)", [&] { s.setBounds(50, 50); return false; }, false, 200, 50, 50, 50},
  };
  for (const Step& st : steps) {
    // A new spy for each step, so the count covers this step alone. One signal is expected even
    // when a call changes both ends or the bounds as well.
    QSignalSpy updated(&s, SIGNAL(rangeUpdated()));
    EXPECT_EQ(st.run(), st.result) << st.what;
    EXPECT_EQ(updated.count(), 1) << st.what;
    EXPECT_EQ(s.low(), st.low) << st.what;
    EXPECT_EQ(s.high(), st.high) << st.what;
    EXPECT_EQ(s.minimum(), st.min) << st.what;
    EXPECT_EQ(s.maximum(), st.max) << st.what;
  }
}

TEST(RangeSlider, HandlesAtTheEdgesForTheBounds)
{
  looktest::app();
  QRangeSlider s;
  s.resize(300, 20);
  s.setBounds(100, 200);
  s.setRange(100, 200);
  EXPECT_EQ(s.lowHandle().left(), 0);
  // QRect::right() is the last column inside the rectangle, one less than left plus width, hence
  // the + 1 to compare with the widget's width.
  EXPECT_EQ(s.highHandle().right() + 1, 300);
  const QImage image = looktest::grab(&s);
  EXPECT_EQ(QColor(image.pixel(0, 10)), QColor(255, 255, 255));
  EXPECT_EQ(QColor(image.pixel(299, 10)), QColor(255, 255, 255));
  // With the range filling the bounds, column 150 lies halfway between the two handles and shows
  // the body colour. Columns 0 and 299 belong to the handles.
  EXPECT_EQ(QColor(image.pixel(150, 10)), QColor(9, 175, 237));
  s.setEnabled(false);
  const QImage off = looktest::grab(&s);
  EXPECT_EQ(QColor(off.pixel(150, 10)), QColor(90, 90, 90));
  EXPECT_EQ(QColor(off.pixel(0, 10)), QColor(155, 155, 155));
}

// Each case is one press, one move and one release on a new slider set to 200 to 600. A dragged
// handle stops one value short of the other, so low pulled to 900 ends at 599. A dragged body
// keeps its width of 400: from 400 to 1100 would be a shift of 700, but the range stops at 600 to
// 1000.
TEST(RangeSlider, DragsNeverCrossAndRangeDragsKeepTheirWidth)
{
  looktest::app();
  struct Case {
    const char* name;
    // Also selects the part that is pressed: 200 and 600 stand for the two handles, anything else
    // is a point on the body.
    int from;  // value under the press
    int to;    // pointer x of the move, in values (0..1000 over 1000 pixels)
    int low, high;
  } cases[] = {
      {"low to the right past high", 200, 900, 599, 600},
      {"low to the left past the bound", 200, -50, 0, 600},
      {"high to the left past low", 600, 50, 200, 201},
      {"high to the right past the bound", 600, 1200, 200, 1000},
      {"body to the right", 400, 1100, 600, 1000},
      {"body to the left", 400, -100, 0, 400},
      {"body a little", 400, 450, 250, 650},
  };
  for (const Case& c : cases) {
    QRangeSlider s;
    // As wide as the default bounds of 0 to 1000, so pointer positions can be written as values.
    s.resize(1000, 20);
    s.setRange(200, 600);
    s.show();
    QSignalSpy changed(&s, SIGNAL(rangeChanged(long, long)));
    // A handle is hit from its own pixels; the body by the value under it.
    const QPoint press = c.from == 200 ? QPoint(s.lowHandle().left(), 10)
                         : c.from == 600 ? QPoint(s.highHandle().left(), 10)
                                         : QPoint(c.from, 10);
    QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, press);
    move(&s, QPoint(c.to, 10));
    QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(c.to, 10));
    EXPECT_EQ(s.low(), c.low) << c.name;
    EXPECT_EQ(s.high(), c.high) << c.name;
    EXPECT_LT(s.low(), s.high()) << c.name;
    // An assertion, because the next lines read the first record and an empty spy has none. The
    // count also says that the whole gesture reports one change.
    ASSERT_EQ(changed.count(), 1) << c.name;
    EXPECT_EQ(changed.at(0).at(0).toLongLong(), c.low);
    EXPECT_EQ(changed.at(0).at(1).toLongLong(), c.high);
  }
}

// One notch moves the range by one value, whatever the pixel width. Without a modifier both ends
// move, with Control only low and with Alt only high. At a bound the whole range stays put: 0 to
// 20 turned down remains 0 to 20 and does not shrink to 0 to 19.
TEST(RangeSlider, WheelStepsTable)
{
  looktest::app();
  struct Case {
    int low, high, delta;
    Qt::KeyboardModifiers mods;
    int expectLow, expectHigh;
  } cases[] = {
      {10, 20, 120, Qt::NoModifier, 11, 21},
      {10, 20, -120, Qt::NoModifier, 9, 19},
      {10, 20, 120, Qt::ControlModifier, 11, 20},
      {19, 20, 120, Qt::ControlModifier, 19, 20},  // low stays below high
      {10, 20, -120, Qt::AltModifier, 10, 19},
      {10, 11, -120, Qt::AltModifier, 10, 11},     // high stays above low
      {0, 20, -120, Qt::NoModifier, 0, 20},        // not below the minimum
      {980, 1000, 120, Qt::NoModifier, 980, 1000}, // nor above the maximum
  };
  for (const Case& c : cases) {
    QRangeSlider s;
    s.resize(200, 20);
    s.setRange(c.low, c.high);
    wheel(&s, c.delta, c.mods);
    EXPECT_EQ(s.low(), c.expectLow) << c.low << " " << c.delta << " " << int(c.mods);
    EXPECT_EQ(s.high(), c.expectHigh) << c.low << " " << c.delta << " " << int(c.mods);
  }
}

// Equal bounds leave nothing to divide by: painting, pointing and the wheel
// still work (the sanitizer run checks the arithmetic).
TEST(RangeSlider, EqualBoundsAndNoWidth)
{
  looktest::app();
  QRangeSlider s;
  s.resize(200, 20);
  s.setBounds(50, 50);
  s.show();
  // With the minimum equal to the maximum there is no scale, so the position falls back to the
  // left edge and each pixel reads as the one value, 50.
  EXPECT_EQ(s.xOf(50), 0);
  EXPECT_EQ(s.valueAt(120), 50);
  looktest::grab(&s);
  // The gesture and the wheel turn have no expectation of their own; they only have to run through
  // with a span of zero.
  QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
  move(&s, QPoint(150, 10));
  QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
  wheel(&s, 120);
  QRangeSlider narrow;
  narrow.resize(0, 0);
  // With a width of zero the pixel can't be scaled either, and the answer is the default minimum.
  EXPECT_EQ(narrow.valueAt(10), 0);
}

// The base is spread over 0 to 1,000,000 bar units. The page is the window's width and the value
// is its centre, so the bar's range ends half a page inside either end. For the base 100 to 300
// and the window 150 to 170 the page is 20 / 200, or 100000, the centre 160 gives 300000, and the
// range is 50000 to 950000.
TEST(KvScrollBar, MappingTable)
{
  LookScope look("corvaneqcgen2");
  struct Case {
    Qt::Orientation orientation;
    double bmin, bmax, lo, hi;
    // The vertical row has the same window as the one above it, centred on 0.2, but its value is
    // 1,000,000 - 200000 = 800000. A window as large as the base leaves minimum and maximum both
    // at 500000.
    int page, rangeMin, rangeMax, value;
  } cases[] = {
      {Qt::Horizontal, 0, 1, 0.25, 0.75, 500000, 250000, 750000, 500000},
      {Qt::Horizontal, 0, 1, 0.1, 0.3, 200000, 100000, 900000, 200000},
      {Qt::Vertical, 0, 1, 0.1, 0.3, 200000, 100000, 900000, 800000},  // mirrored
      {Qt::Horizontal, 100, 300, 150, 170, 100000, 50000, 950000, 300000},
      {Qt::Horizontal, -1, 1, -1, 1, 1000000, 500000, 500000, 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bmin << ".." << c.bmax << " window " << c.lo << ".." << c.hi
                                    << (c.orientation == Qt::Vertical ? " vertical" : ""));
    QKvScrollBar bar(c.bmin, c.bmax, c.orientation);
    bar.moveSlider(c.lo, c.hi);
    EXPECT_EQ(bar.isInverted(), c.orientation == Qt::Vertical);
    EXPECT_EQ(bar.pageStep(), c.page);
    EXPECT_EQ(bar.minimum(), c.rangeMin);
    EXPECT_EQ(bar.maximum(), c.rangeMax);
    EXPECT_EQ(bar.value(), c.value);
    EXPECT_EQ(bar.singleStep(), c.page / 200);
    // Reads the window back from the integer bar state, which checks the mapping in both
    // directions, mirroring included.
    EXPECT_NEAR(bar.lowValue(), c.lo, 1e-9);
    EXPECT_NEAR(bar.highValue(), c.hi, 1e-9);
    EXPECT_EQ(bar.extent(), 17);
  }
}

TEST(KvScrollBar, SignalsCarryTheWindow)
{
  LookScope look("corvaneqcgen2");
  // The spy stores arguments as QVariants and needs the enum known under the name used in the
  // signal, so this comes before the spy is made.
  qRegisterMetaType<Qt::Orientation>("Qt::Orientation");
  QKvScrollBar bar(Qt::Horizontal);
  bar.moveSlider(0.25, 0.75);
  QSignalSpy changed(&bar, SIGNAL(valueChanged(Qt::Orientation, double, double)));
  bar.setValue(600000);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<Qt::Orientation>(), Qt::Horizontal);
  // The page is still 500000, so the value 600000 means a centre of 0.6 with 0.25 on either side:
  // 0.35 to 0.85.
  EXPECT_NEAR(changed.at(0).at(1).toDouble(), 0.35, 1e-9);
  EXPECT_NEAR(changed.at(0).at(2).toDouble(), 0.85, 1e-9);
  // moveSlider itself says nothing.
  bar.moveSlider(0.0, 0.5);
  EXPECT_EQ(changed.count(), 1);
  // A new base keeps the bar where it is and maps the window anew.
  bar.setBase(0, 10);
  EXPECT_NEAR(bar.lowValue(), 0.0, 1e-9);
  EXPECT_NEAR(bar.highValue(), 5.0, 1e-9);
  // Inverting reads the same bar value the other way round and shows that window.
  bar.setInverted(true);
  // The value 250000 now counts from the other end: 750000 units are 7.5 on the base 0 to 10, and
  // half the page is 2.5, which gives 5 to 10.
  EXPECT_NEAR(bar.lowValue(), 5.0, 1e-9);
  EXPECT_NEAR(bar.highValue(), 10.0, 1e-9);
  EXPECT_EQ(bar.value(), 250000);
}

TEST(KvScrollBar, EmptyBaseAndOddWindows)
{
  LookScope look("corvaneqcgen2");
  QKvScrollBar bar(3.0, 3.0, Qt::Horizontal);
  bar.resize(200, 17);
  EXPECT_DOUBLE_EQ(bar.lowValue(), 3.0);
  EXPECT_DOUBLE_EQ(bar.highValue(), 3.0);
  bar.moveSlider(1.0, 5.0);
  bar.setValue(10);
  looktest::grab(&bar);
  bar.setBase(0, 1);
  // NaN and numbers far beyond the int range can't be converted to int with a defined result in
  // C++. The calls carry no expectation beyond finishing and leaving a bar that can still be
  // painted.
  bar.moveSlider(std::nan(""), 1e300);
  bar.moveSlider(-1e300, 1e300);
  looktest::grab(&bar);
}

TEST(KvScrollBar, PaintedFlatOverTheThemeGroove)
{
  LookScope look("corvaneqcgen2");
  QKvScrollBar bar(Qt::Horizontal);
  bar.resize(300, bar.extent());
  bar.moveSlider(0.0, 0.5);
  const QImage image = looktest::grab(&bar);
  // The window 0.0 to 0.5 puts the slider in the left half, so column 80 crosses it. The middle
  // row shows the slider itself, and row 1 of the same column still shows the groove above it.
  const QColor slider(image.pixel(80, bar.height() / 2));
  EXPECT_EQ(slider.red(), 234);
  EXPECT_EQ(QColor(image.pixel(80, 1)), QColor(38, 38, 38));
}
