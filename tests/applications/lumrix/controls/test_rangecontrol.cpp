// The float slider's setters, the range control's kinds, ranges, edits and
// parent notifications, and the exported paint helpers, looked at as
// painted pixels.
#include <gtest/gtest.h>

#include <QDoubleValidator>
#include <QImage>
#include <QIntValidator>
#include <QPainter>
#include <QSignalSpy>

#include "kv_app_base/least/qshaderrange.h"
#include "kv_ctrl_base/painthelpers/painthelpers.h"
#include "uitestenv.h"

namespace {

// Checks the float slider, the range control built around it and the paint helpers. A value
// travels from an edit field to the slider's integer position and on to the parent control, whose
// lastInt and lastFloat record what it was told. The control's kind decides which edit is used,
// how the value is scaled and which of the two reports the parent gets. The paint tests draw into
// an image and then look at single pixels, so colours and bounds are checked without reference
// pictures.
TEST(FloatSlider, SettersPlaceTheSliderAndItsReportsSetTheValue)
{
  uitest::AppFirst first;
  qRegisterMetaType<float>("float");
  QSliderF f(1);
  EXPECT_EQ(f.scale(), 1000);
  EXPECT_FLOAT_EQ(f.floatMinimum(), 0.0f);
  EXPECT_FLOAT_EQ(f.floatMaximum(), 1000.0f);
  f.setFloatRange(0.0f, 1.0f);
  EXPECT_EQ(f.maximum(), 1000);
  QSignalSpy spy(&f, SIGNAL(valueChangedFloat(float)));
  // 0.123456 times the scale of 1000 is cut to position 123. The slider's report then sets the
  // value from that position, which leaves 0.123.
  f.setFloatValue(0.123456f);
  EXPECT_EQ(f.value(), 123);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_FLOAT_EQ(f.floatValue(), 0.123f);
  // The same position: no report, the value stays as given.
  f.setFloatValue(0.1234f);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FLOAT_EQ(f.floatValue(), 0.1234f);

  f.setFloatRange(0.5f, 2.0f);
  EXPECT_EQ(f.minimum(), 500);
  EXPECT_EQ(f.maximum(), 2000);
  // Above the maximum: the slider stops at 2000, and its report brings the value back to 2.0.
  f.setFloatValue(5.0f);
  EXPECT_EQ(f.value(), 2000);
  EXPECT_FLOAT_EQ(f.floatValue(), 2.0f);

  // Here the scale of 10 is not divided out: position 500 also reads as 500.0.
  QSliderF p(2);
  p.setScale(10);
  p.setIntRange(0, 1000);
  p.setIntValue(500);
  EXPECT_EQ(p.value(), 500);
  EXPECT_FLOAT_EQ(p.floatValue(), 500.0f);
}

TEST(RangeControl, FloatKindShowsAndTellsItsParent)
{
  uitest::AppFirst first;
  qRegisterMetaType<float>("float");
  // A range control offers the slots a parent needs: one serves as parent.
  QShaderRange parent(0, 0, 10, 0, 1);
  // The fourth argument is the starting value, 0.01; the maximum of 2.0 becomes slider position
  // 2000.
  auto* r = new QShaderRange(1, 0.0f, 2.0f, 0.01f, 0.1f, &parent);
  EXPECT_EQ(r->slider()->minimum(), 0);
  EXPECT_EQ(r->slider()->maximum(), 2000);
  EXPECT_EQ(r->floatEdit->text(), "0.01");
  EXPECT_FLOAT_EQ(r->floatValue(), 0.01f);
  // The text goes through the slider (0.50 becomes 500) and is written back in its short form,
  // "0.5".
  r->floatEdit->setText("0.50");
  EXPECT_EQ(r->slider()->value(), 500);
  EXPECT_FLOAT_EQ(parent.lastFloat, 0.5f);
  EXPECT_EQ(r->floatEdit->text(), "0.5");
}

TEST(RangeControl, ValidatorsFollowTheRangeAndTheKind)
{
  uitest::AppFirst first;
  qRegisterMetaType<float>("float");
  QShaderRange parent(1, 0, 10, 0, 1);
  auto* r = new QShaderRange(0, 0.0f, 1000.0f, 10.0f, 1.0f, &parent);
  // Looks the validator up on each call, because a change of range or kind may replace it. -1
  // means that there is no integer validator.
  auto intTop = [&] {
    auto* v = qobject_cast<const QIntValidator*>(r->intEdit->validator());
    return v ? v->top() : -1;
  };
  EXPECT_EQ(intTop(), 1000);
  r->setRange(0, 65535);
  EXPECT_EQ(intTop(), 65535);
  r->intEdit->setText("65535");
  EXPECT_EQ(r->slider()->value(), 65535);
  EXPECT_EQ(parent.lastInt, 65535);

  // The change of kind takes the validator off the integer edit and gives the float edit one with
  // the range set before, 0 to 65535.
  r->setKind(1);
  EXPECT_EQ(r->kind(), 1);
  EXPECT_EQ(r->intEdit->validator(), nullptr);
  auto* d = qobject_cast<const QDoubleValidator*>(r->floatEdit->validator());
  ASSERT_NE(d, nullptr);
  EXPECT_DOUBLE_EQ(d->bottom(), 0.0);
  EXPECT_DOUBLE_EQ(d->top(), 65535.0);
  EXPECT_EQ(d->decimals(), 5);
  QString text = "abc";
  int pos = 0;
  EXPECT_EQ(d->validate(text, pos), QValidator::Invalid);
  // The parent now hears the float kind only.
  parent.lastInt = -7;
  // lastInt was set to -7, which is outside the range, so a stray integer report would show.
  r->setRange(0, 2);
  r->setFloatValue(1.25f);
  EXPECT_FLOAT_EQ(parent.lastFloat, 1.25f);
  EXPECT_EQ(parent.lastInt, -7);
  EXPECT_EQ(r->floatEdit->text(), "1.25");
}

TEST(RangeControl, PercentKindCountsTenths)
{
  uitest::AppFirst first;
  QShaderRange parent(0, 0, 10, 0, 1);
  // Positions are tenths of a percent: 100 becomes 1000 and 20 becomes 200, while the edit shows
  // percent. The parent and floatValue() get the tenths, so 12.5 typed arrives as 125.
  auto* r = new QShaderRange(2, 0.0f, 100.0f, 20.0f, 1.0f, &parent);
  EXPECT_EQ(r->slider()->maximum(), 1000);
  EXPECT_EQ(r->slider()->value(), 200);
  EXPECT_EQ(r->percentEdit->text(), "20");
  r->percentEdit->setText("12.5");
  EXPECT_EQ(r->slider()->value(), 125);
  EXPECT_EQ(r->percentEdit->text(), "12.5");
  EXPECT_EQ(parent.lastInt, 125);
  EXPECT_FLOAT_EQ(r->floatValue(), 125.0f);
}

TEST(RangeControl, LaysOutTheEditOfItsKindBesideTheSlider)
{
  uitest::AppFirst first;
  QShaderRange r(1, 0.0f, 1.0f, 0.5f, 0.1f);
  r.resize(300, 24);
  r.show();
  // The edit takes the left 48 pixels and the slider the other 252 of 300, both at full height.
  EXPECT_EQ(r.slider()->geometry(), QRect(48, 0, 252, 24));
  EXPECT_EQ(r.floatEdit->geometry(), QRect(0, 0, 48, 24));
  EXPECT_TRUE(r.floatEdit->isVisible());
  EXPECT_FALSE(r.intEdit->isVisible());
  EXPECT_FALSE(r.percentEdit->isVisible());
  const QImage shot = r.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(300, 24));
  // Saves the picture only if the variable names a folder; the checks do not depend on it.
  if (const char* d = getenv("LUMRIX_TEST_SHOTS")) shot.save(QString("%1/rangecontrol.png").arg(d));
}

TEST(PaintHelpers, TitleBandFadesInFromFortyPercent)
{
  uitest::AppFirst first;
  QImage img(200, 20, QImage::Format_ARGB32);
  // Starting from full transparency, the alpha of a pixel shows whether the band has reached it.
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    drawTitleText(&p, QFont(), "Title", QRect(0, 0, 200, 20), 9, true, false, Qt::AlignRight | Qt::AlignVCenter);
  }
  // 40 percent of 200 is 80, so columns 0 to 79 must stay untouched.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(qAlpha(img.pixel(x, y)), 0) << x << "," << y;
  EXPECT_GT(qAlpha(img.pixel(120, 1)), 0);
  EXPECT_EQ(qAlpha(img.pixel(199, 1)), 255);
  // White text with a black shadow somewhere in the band.
  bool white = false, black = false;
  // The title is aligned right, so only the right part is searched. The limits of 240 and 20 leave
  // room for smoothed glyph edges.
  for (int y = 0; y < 20; ++y)
    for (int x = 120; x < 200; ++x) {
      const QRgb c = img.pixel(x, y);
      white |= qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240;
      black |= qAlpha(c) == 255 && qRed(c) < 20;
    }
  EXPECT_TRUE(white);
  EXPECT_TRUE(black);
}

TEST(PaintHelpers, SelectedItemStaysInsideItsRectangle)
{
  uitest::AppFirst first;
  // A colour of its own outside the rectangle, so any spill is found, even from antialiasing.
  const QRgb marker = qRgb(10, 200, 30);
  QImage img(80, 60, QImage::Format_RGB32);
  img.fill(marker);
  const QRect r(10, 10, 50, 30);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawItemSelected(&p, r);
  }
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      if (!r.contains(x, y)) {
        ASSERT_EQ(img.pixel(x, y), marker) << x << "," << y;
      }
    }
  EXPECT_GT(qGray(img.pixel(r.center().x(), r.top())), 245);     // white at the top
  EXPECT_LT(qGray(img.pixel(r.center().x(), r.bottom())), 175);  // grey at the bottom
  // Two pixels of one row: a shade running from top to bottom alone would give them the same
  // colour.
  EXPECT_NE(img.pixel(r.left() + 2, r.center().y()), img.pixel(r.left() + 5, r.center().y())); // the outline
}

TEST(PaintHelpers, TextFontAndListPalette)
{
  uitest::AppFirst first;
  QImage img(120, 30, QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  p.setPen(Qt::white);
  // Set so that the NoBrush check below proves that drawText() changes the painter's brush and
  // does not put it back.
  p.setBrush(Qt::red);
  drawText(&p, QFont(), "Drive", img.rect(), 14, true, true, Qt::AlignCenter);
  EXPECT_TRUE(p.font().bold());
  EXPECT_TRUE(p.font().italic());
  EXPECT_EQ(p.font().pointSize(), 14);
  EXPECT_EQ(p.font().styleHint(), QFont::Serif);
  EXPECT_EQ(p.brush().style(), Qt::NoBrush);
  // The font and brush are read before this; the painter must end before the pixels are examined.
  p.end();
  bool lit = false;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) lit |= qGray(img.pixel(x, y)) > 200;
  EXPECT_TRUE(lit);

  QWidget w;
  modifyPalette(&w);
  // All three groups are checked, so a list keeps its colours when its window is inactive or
  // disabled.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    EXPECT_EQ(w.palette().color(g, QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(w.palette().color(g, QPalette::HighlightedText), QColor(255, 255, 255));
    EXPECT_EQ(w.palette().color(g, QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(w.palette().color(g, QPalette::AlternateBase), QColor(Qt::white));
    EXPECT_EQ(w.palette().color(g, QPalette::Highlight), QColor(68, 132, 241));
  }
}

} // namespace
