// The custom buttons, driven with QTest and checked on their pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "kv_ctrl_base/controls/qcolorbutton.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "kv_ctrl_base/controls/qglassbutton.h"
#include "kv_ctrl_base/controls/qimagebutton.h"
#include "look_support.h"

using looktest::LookScope;

namespace {

QColor at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

}  // namespace

TEST(FontButton, ClicksOnlyWhenReleasedInside)
{
  LookScope look("corvaneqcgen2");
  struct Case {
    const char* name;
    Qt::MouseButton button;
    QPoint release;
    int clicks;
  } cases[] = {
      {"left inside", Qt::LeftButton, QPoint(20, 10), 1},
      {"left, let go outside", Qt::LeftButton, QPoint(300, 10), 0},
      {"left, let go above", Qt::LeftButton, QPoint(20, -5), 0},
      {"right inside", Qt::RightButton, QPoint(20, 10), 0},
  };
  for (const Case& c : cases) {
    QFontButton button;
    button.setLabel("Picture");
    button.show();
    QSignalSpy clicked(&button, SIGNAL(clicked(bool)));
    QSignalSpy pressed(&button, SIGNAL(pressed()));
    QTest::mousePress(&button, c.button, Qt::NoModifier, QPoint(20, 10));
    QTest::mouseRelease(&button, c.button, Qt::NoModifier, c.release);
    EXPECT_EQ(clicked.count(), c.clicks) << c.name;
    if (c.clicks) {
      EXPECT_FALSE(clicked.at(0).at(0).toBool());
    }
    EXPECT_EQ(pressed.count(), 0) << c.name;  // the base button's handling never runs
  }
}

TEST(FontButton, LabelSizeAndLook)
{
  LookScope look("corvaneqcgen2");
  QFontButton button;
  button.setLabel("Waveform");
  QFont bold("Tahoma", 12);
  bold.setBold(true);
  const QRect text = QFontMetrics(bold).boundingRect("Waveform");
  EXPECT_EQ(button.size(), QSize(text.width() + 24 + 7, text.height() + 4));

  QImage plain = looktest::grab(&button);
  EXPECT_EQ(at(plain, 3, 3), QColor(30, 30, 30));
  button.setSelected(true);
  QImage selected = looktest::grab(&button);
  EXPECT_EQ(at(selected, 4, 4), QColor(60, 60, 60));
  // The 1-pixel outline in the highlight colour, on the left edge.
  const QColor edge = at(selected, 1, button.height() / 2);
  EXPECT_GT(edge.green(), 120);
  EXPECT_LT(edge.red(), edge.green());
  // The label: somewhere light grey when plain, cyan when selected.
  auto has = [](const QImage& image, auto pred) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (pred(QColor(image.pixel(x, y)))) return true;
    return false;
  };
  EXPECT_TRUE(has(plain, [](QColor c) { return c.red() > 150 && c.red() == c.green(); }));
  EXPECT_TRUE(has(selected, [](QColor c) { return c.green() > 180 && c.red() < 100; }));
  // The dim overlay covers it all.
  setDim(230);
  EXPECT_LE(at(looktest::grab(&button), 4, 4).red(), 7);
}

TEST(FontButton, LabelAlwaysPaintedAtTwelvePoints)
{
  LookScope look("corvaneqcgen2");
  QFontButton big, normal;
  big.setPointSize(24);
  big.setLabel("Vector");
  normal.setLabel("Vector");
  EXPECT_GT(big.width(), normal.width());
  big.resize(normal.size());
  EXPECT_EQ(looktest::grab(&big), looktest::grab(&normal));
}

TEST(GlassButton, GlowIsCyanWhateverTheHighlight)
{
  LookScope look("corvaneqcgen2");
  struct Case {
    bool selected;
    bool glow;
    bool cyan;
    bool red;
  } cases[] = {{false, false, false, false}, {false, true, true, false}, {true, false, false, true}};
  for (const Case& c : cases) {
    QGlassButton button;
    button.resize(80, 30);
    button.setColor(QColor(250, 20, 20));
    button.setGlow(c.glow);
    button.setSelected(c.selected);
    const QColor top = at(looktest::grab(&button), 40, 2);
    EXPECT_EQ(top.green() > 40 && top.red() < 30, c.cyan) << c.selected << c.glow;
    EXPECT_EQ(top.red() > 40 && top.green() < 30, c.red) << c.selected << c.glow;
    if (!c.cyan && !c.red) {
      EXPECT_EQ(top, QColor(0, 0, 0));
    }
  }
  QGlassButton sized;
  sized.setLabel("Freeze");
  const QRect text = QFontMetrics(getThemeFont("normal", 12)).boundingRect("Freeze");
  EXPECT_EQ(sized.size(), QSize(text.width() + 7, text.height() + 4));
}

// The label keeps the text colour until the pointer is over the button.
TEST(GlassButton, LabelTakesTheHighlightOnlyWhenHovered)
{
  LookScope look("corvaneqcgen2");
  QGlassButton button;
  button.setText("FREEZE");
  button.resize(100, 30);
  button.setGlow(true);
  button.setColor(QColor(250, 20, 20));
  button.setShadowColor(QColor(0, 0, 0, 0));
  auto reddish = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c(image.pixel(x, y));
        n += c.red() > 120 && c.green() < 90;
      }
    return n;
  };
  EXPECT_EQ(reddish(looktest::grab(&button)), 0);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&button, &enter);
  EXPECT_GT(reddish(looktest::grab(&button)), 10);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(reddish(looktest::grab(&button)), 0);
}

TEST(ImageButton, InactiveButtonShowsOnlyThePicture)
{
  LookScope look("corvaneqcgen2");
  QImageButton button(":/images/button.png");
  button.resize(100, 50);
  const QImage active = looktest::grabOn(&button, Qt::white);
  EXPECT_EQ(QColor(active.pixel(5, 25)).red(), QColor(active.pixel(5, 25)).blue());
  EXPECT_LT(QColor(active.pixel(5, 25)).red(), 100);  // the black plate under the grey glass
  button.setActive(false);
  const QImage inactive = looktest::grabOn(&button, Qt::white);
  EXPECT_EQ(QColor(inactive.pixel(5, 25)), QColor(255, 255, 255));
  EXPECT_EQ(QColor(inactive.pixel(50, 25)), QColor(active.pixel(50, 25)));  // the picture itself
  button.setSelected(true);
  button.setActive(true);
  const QColor glow(looktest::grabOn(&button, Qt::white).pixel(50, 2));
  EXPECT_GT(glow.green(), glow.red() + 20);  // cyan glass when selected
}

TEST(ImageButton, NarrowPicturesKeepTheirSizeWideOnesShrink)
{
  LookScope look("corvaneqcgen2");
  const QString path = ":/images/button.png";  // 32 x 32
  struct Case {
    QSize button;
    int pictureWidth;
  } cases[] = {{{100, 50}, 32}, {{40, 40}, 32}, {{39, 40}, 31}, {{30, 30}, 22}};
  for (const Case& c : cases) {
    QImageButton button(path);
    button.resize(c.button);
    button.setImage(path);
    ASSERT_NE(button.picture(), nullptr);
    EXPECT_EQ(button.picture()->width(), c.pictureWidth) << c.button.width();
    // Centred on the button.
    const QImage image = looktest::grab(&button);
    const int x = (c.button.width() - c.pictureWidth) / 2 + c.pictureWidth / 2;
    EXPECT_GT(at(image, x, c.button.height() / 2).red(), 30);
  }
  // Growing the button again keeps the smaller picture.
  QImageButton button(path);
  button.resize(30, 30);
  button.setImage(path);
  button.resize(100, 100);
  EXPECT_EQ(button.picture()->width(), 22);
}

TEST(ColorButton, SwatchDialogAndDisabledLook)
{
  LookScope look("corvaneqcgen2");
  QColorButton button;
  button.resize(40, 20);
  EXPECT_EQ(button.red(), 35);
  QImage image = looktest::grab(&button);
  EXPECT_EQ(at(image, 1, 1), QColor(55, 55, 55));
  EXPECT_EQ(at(image, 20, 10), QColor(35, 225, 215));
  button.setEnabled(false);
  image = looktest::grab(&button);
  EXPECT_EQ(at(image, 20, 10), QColor(55, 55, 55));
  button.setEnabled(true);

  // The dialog, answered as a user would: cancel keeps the colour, OK takes
  // the one chosen.
  struct Case {
    bool accept;
    QColor expect;
    int emitted;
  } cases[] = {{false, QColor(35, 225, 215), 0}, {true, QColor(10, 20, 30), 1}};
  for (const Case& c : cases) {
    QSignalSpy picked(&button, SIGNAL(colorPicked(QColor)));
    bool answered = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      answered = true;
      EXPECT_EQ(dialog->currentColor(), button.color());
      dialog->setCurrentColor(QColor(10, 20, 30));
      if (c.accept)
        dialog->accept();
      else
        dialog->reject();
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(answered);
    EXPECT_EQ(button.color(), c.expect);
    ASSERT_EQ(picked.count(), c.emitted);
    if (c.emitted) {
      EXPECT_EQ(picked.at(0).at(0).value<QColor>(), QColor(10, 20, 30));
    }
  }
}
