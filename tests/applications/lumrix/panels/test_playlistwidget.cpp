// The play list's button strip: placement at the right end, clicks, hover
// underline and the painted text.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/playlistwidget/qplaylistwidget.h"
#include "panels_support.h"

// The strip gets no help from the test beyond its size: the buttons must be placed by the strip
// itself, and their clicks must come out as the strip's own signals.
TEST(PlayListWidget, ButtonsSitAtTheRightEnd)
{
  panelstest::app();
  QWidget owner;
  auto* strip = new QPlayListWidget(&owner);
  strip->resize(300, 24);
  // Qt holds back the resize event of a hidden widget until it is shown, so the owner is shown
  // before a geometry is read.
  owner.show();
  const int load = strip->loadButton()->textWidth(), save = strip->saveButton()->textWidth(),
            saveAs = strip->saveAsButton()->textWidth();
  EXPECT_GT(load, 10);
  EXPECT_GT(saveAs, save);
  // Expected places are chained from the right edge: a margin of 3, then gaps of 8. With text
  // widths of 30, 50 and 30 for load, save as and save, the buttons start at 267, 209 and 171.
  EXPECT_EQ(strip->loadButton()->geometry(), QRect(300 - load - 3, 0, load, 18));
  EXPECT_EQ(strip->saveAsButton()->geometry(), QRect(300 - load - 3 - saveAs - 8, 0, saveAs, 18));
  EXPECT_EQ(strip->saveButton()->geometry(), QRect(300 - load - 3 - saveAs - 8 - save - 8, 0, save, 18));
  const struct {
    QActionButton* button;
    const char* signal;
  } cases[] = {{strip->loadButton(), SIGNAL(loadClicked())},
               {strip->saveButton(), SIGNAL(saveClicked())},
               {strip->saveAsButton(), SIGNAL(saveAsClicked())}};
  for (const auto& c : cases) {
    // The spy listens on the strip, not on the button, and is new for each case, so a count of 1
    // belongs to this click.
    QSignalSpy spy(strip, c.signal);
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1) << c.signal;
  }
}

TEST(PlayListWidget, HoverUnderlinesAndBrightensTheText)
{
  panelstest::app();
  const QString theme = ckvTheme();
  ckvTheme("default");
  setDim(0);
  QWidget back;
  back.setAutoFillBackground(true);
  QPalette p = back.palette();
  p.setColor(QPalette::Window, Qt::black);
  back.setPalette(p);
  back.resize(200, 40);
  auto* button = new QActionButton("save as", &back);
  button->setGeometry(0, 0, button->textWidth(), 18);
  // The parent is grabbed, not the button, so the text is blended over black. Antialiased edges
  // are darker mixes, so the brightest pixel stands for the text colour.
  auto brightest = [&] {
    const QImage shot = back.grab(button->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    QColor best(0, 0, 0);
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (QColor(shot.pixel(x, y)).value() > best.value()) best = QColor(shot.pixel(x, y));
    return best;
  };
  const QColor hilite = getHiliteColor(255);
  ASSERT_GT(hilite.value(), 100) << hilite.name().toStdString();
  const QColor idle = brightest();
  EXPECT_FALSE(button->textFont().underline());
  // The events are sent by hand, so hovering does not depend on where the real pointer is.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(button, &enter);
  EXPECT_TRUE(button->isHovered());
  EXPECT_TRUE(button->textFont().underline());
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  const QColor hovered = brightest();
  EXPECT_GT(hovered.value(), idle.value());
  EXPECT_NEAR(hovered.red(), hilite.red(), 12);
  EXPECT_NEAR(hovered.green(), hilite.green(), 12);
  EXPECT_NEAR(hovered.blue(), hilite.blue(), 12);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->isHovered());
  EXPECT_FALSE(button->textFont().underline());
  ckvTheme(theme);
}
