// Font holder, window-composition answers and the range control's value
// slots that the dim dialog relies on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSignalSpy>

#include "kv_app_base/least/qshaderrange.h"
#include "kv_app_base/style/qfontprop.h"
#include "kv_app_base/style/qtwin.h"
#include "look_support.h"

TEST(FontHolder, DefaultFontUntilADatabaseExists)
{
  looktest::app();
  QFontProp holder;
  holder.set("DejaVu Sans", "Bold", true, 17, 75);
  EXPECT_EQ(holder.font(), QFont());  // bold and weight are not applied either
  EXPECT_EQ(holder.family(), "DejaVu Sans");
  EXPECT_EQ(holder.pointSize(), 17);
  EXPECT_EQ(holder.addApplicationFont("/nonexistent/font.ttf"), -1);
  EXPECT_TRUE(holder.applicationFontFamilies(-1).isEmpty());
  EXPECT_TRUE(holder.ensureDatabase());
  const QFont f = holder.font();
  EXPECT_EQ(f, QFontDatabase().font("DejaVu Sans", "Bold", 17));
  EXPECT_EQ(f.pointSize(), 17);
}

TEST(WindowComposition, NothingToComposeWith)
{
  looktest::app();
  QWidget w;
  EXPECT_FALSE(QtWin::compositionActive());
  EXPECT_FALSE(QtWin::blurBehind(&w, true));
  EXPECT_FALSE(QtWin::extendFrame(&w, 1, 2, 3, 4));
  EXPECT_EQ(QtWin::windowColor(), QApplication::palette().color(QPalette::Window));
}

TEST(RangeControl, SliderValueSlotsByMode)
{
  looktest::app();
  qRegisterMetaType<float>("float");
  struct Case {
    int mode;
    int scale;
    int value;
    float floatValue;
    const char* signal;
  } cases[] = {
      {0, 1, 37, 37.0f, SIGNAL(valueChangedInt(int))},
      {1, 100, 50, 0.5f, SIGNAL(valueChangedFloat(float))},
      {2, 1, 250, 250.0f, SIGNAL(valueChangedPercent(int))},
  };
  for (const Case& c : cases) {
    QSliderF slider(c.mode);
    slider.setScale(c.scale);
    QSignalSpy spy(&slider, c.signal);
    slider.onValueChanged(c.value);
    EXPECT_FLOAT_EQ(slider.floatValue(), c.floatValue) << c.mode;
    ASSERT_EQ(spy.count(), 1) << c.mode;
  }
  QSliderF other(7);
  QSignalSpy a(&other, SIGNAL(valueChangedInt(int))), b(&other, SIGNAL(valueChangedFloat(float))),
      d(&other, SIGNAL(valueChangedPercent(int)));
  other.onValueChanged(5);
  EXPECT_EQ(a.count() + b.count() + d.count(), 0);

  QShaderRange range(0, 0, 100, 20, 1.0f);
  EXPECT_FLOAT_EQ(range.value(), 20.0f);
  range.onValueChangedPercent(455);
  EXPECT_EQ(range.percentEdit->text(), "45.5");
  EXPECT_EQ(range.lastInt, 455);
  // The typed text moves the slider, which keeps to its range.
  EXPECT_FLOAT_EQ(range.value(), 100.0f);
  range.onValueChangedFloat(0.25f);
  EXPECT_EQ(range.floatEdit->text(), "0.25");
  range.onValueChangedInt(12);
  EXPECT_EQ(range.intEdit->text(), "12");
  EXPECT_FLOAT_EQ(range.value(), 12.0f);
}
