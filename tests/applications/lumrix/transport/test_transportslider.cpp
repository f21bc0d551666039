// The transport slider driven with QTest under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>

#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "transport_support.h"


TEST(TransportSlider, GroovePressJumpsAndDragFollowsThePointer)
{
  transporttest::app();
  QTransportSlider slider(Qt::Horizontal, nullptr);
  slider.setRange(0, 100);
  slider.resize(211, 20);
  slider.show();
  EXPECT_TRUE(slider.hasMouseTracking());
  EXPECT_EQ(slider.styleSheet(), QString::fromLatin1(QTransportSlider::styleSheetText()));
  QSignalSpy moved(&slider, SIGNAL(sliderMoved(int)));
  QSignalSpy released(&slider, SIGNAL(snapRelease()));

  // The slider is 211 pixels wide, so pixel 210 is its last column and a press there must give the
  // maximum, 100. The jump has to be reported through sliderMoved once, with the new value.
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(210, 10));
  EXPECT_EQ(slider.value(), 100);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved.at(0).at(0).toInt(), 100);
  // Built by hand so that the event states the left button as still held while no button changes.
  // Pixel 105 is half of 210, hence about 50; the tolerance of 2 leaves room for the handle's
  // width and whole-number rounding.
  QMouseEvent move(QEvent::MouseMove, QPointF(105, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&slider, &move);
  EXPECT_NEAR(slider.value(), 50, 2);  // the handle's centre under the pointer
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(105, 10));
  EXPECT_EQ(released.count(), 1);
  // The drag may end a little off 50, so the value reached is kept and the later checks compare
  // with it.
  const int at = slider.value();

  // A press on the handle is an ordinary drag: no jump.
  QStyleOptionSlider option;
  option.initFrom(&slider);
  option.orientation = Qt::Horizontal;
  option.minimum = 0;
  option.maximum = 100;
  option.sliderPosition = option.sliderValue = at;
  // The option repeats the slider's range and value, so the style gives the handle's rectangle
  // where this slider has it.
  const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
  moved.clear();
  // Two pixels off the centre is still on the handle, but at about half a value per pixel a jump
  // would move the slider by about one, which the next check would notice.
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, handle.center() + QPoint(2, 0));
  EXPECT_EQ(slider.value(), at);
  EXPECT_EQ(moved.count(), 0);
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, handle.center() + QPoint(2, 0));

  // Every release ends a gesture, whatever button.
  QTest::mousePress(&slider, Qt::RightButton, Qt::NoModifier, QPoint(20, 10));
  QTest::mouseRelease(&slider, Qt::RightButton, Qt::NoModifier, QPoint(20, 10));
  // One release each from the drag, the press on the handle and the right button. The right press
  // at pixel 20 would have left a value near 10 if it had jumped.
  EXPECT_EQ(released.count(), 3);
  EXPECT_EQ(slider.value(), at);
}

TEST(TransportSlider, PlayedPartIsLightBlueAndTheRestDark)
{
  transporttest::app();
  QTransportSlider slider(Qt::Horizontal, nullptr);
  slider.setRange(0, 100);
  slider.setValue(50);
  slider.resize(211, 20);
  slider.show();
  const QImage image = slider.grab().toImage();
  // At value 50 the handle sits near pixel 105, so pixels 40 and 170 fall well clear of it on
  // either side, at half the slider's height.
  const QColor played(image.pixel(40, 10)), rest(image.pixel(170, 10));
  EXPECT_GT(played.blue(), 200);
  EXPECT_GT(played.green(), 150);
  EXPECT_LT(rest.red(), 60);
  EXPECT_LT(rest.blue(), 60);
  slider.setEnabled(false);
  const QImage disabled = slider.grab().toImage();
  const QColor playedOff(disabled.pixel(40, 10));
  EXPECT_LT(playedOff.red(), 30);  // #00009C
  EXPECT_NEAR(playedOff.blue(), 0x9C, 20);
  EXPECT_GT(QColor(disabled.pixel(170, 10)).red(), 200);  // #eee
}
