// Colour tints and the painted looks, checked on pixels.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextOption>
#include <QWidget>

#include "kv_app_base/style/kvpaint.h"
#include "kv_app_base/style/qtwin.h"
#include "look_support.h"

TEST(ColourTints, LightenDarkenTable)
{
  struct Case {
    QColor in;
    int amount;
    QColor lighter;
    QColor darker;
  } cases[] = {
      {QColor(234, 234, 234), 32, QColor(234, 234, 234), QColor(202, 202, 202)},
      {QColor(234, 234, 234), 20, QColor(254, 254, 254), QColor(214, 214, 214)},
      {QColor(234, 234, 234), 21, QColor(255, 255, 255), QColor(213, 213, 213)},
      {QColor(10, 100, 200), 50, QColor(60, 150, 250), QColor(10, 50, 150)},
      {QColor(10, 100, 200, 17), 60, QColor(70, 160, 200, 17), QColor(10, 40, 140, 17)},
      {QColor(0, 0, 0), 0, QColor(0, 0, 0), QColor(0, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lightenColor(c.in, c.amount), c.lighter) << c.in.name().toStdString() << " +" << c.amount;
    EXPECT_EQ(darkenColor(c.in, c.amount), c.darker) << c.in.name().toStdString() << " -" << c.amount;
  }
}

TEST(ColourTints, WeightDarknessBlendAlpha)
{
  EXPECT_EQ(colorWeight(255, 255, 255), 4064);  // isqrt(254 · 65025)
  EXPECT_EQ(colorWeight(100, 0, 0), 781);        // isqrt(610000)
  EXPECT_EQ(colorWeight(0, 0, 0), 0);
  EXPECT_FALSE(isDarkColor(255, 255, 255));
  EXPECT_TRUE(isDarkColor(60, 60, 60));
  EXPECT_TRUE(isDarkColor(0, 0, 0));
  EXPECT_EQ(withAlpha(QColor(1, 2, 3), 9), QColor(1, 2, 3, 9));
  EXPECT_EQ(blendColors(QColor(0, 0, 0, 50), QColor(200, 100, 51), 50), QColor(100, 50, 25, 50));
  EXPECT_EQ(blendColors(QColor(10, 20, 30), QColor(200, 100, 50), 0), QColor(10, 20, 30));
  EXPECT_EQ(blendColors(QColor(10, 20, 30), QColor(200, 100, 50), 100), QColor(200, 100, 50));
}

TEST(PaintLooks, GlassBodyAtOpacityLessPointTwoAndHighlightLessPointFour)
{
  looktest::app();
  EXPECT_FALSE(QtWin::compositionActive());
  struct Case {
    bool flat;
    int highlightRow;
    int expectHighlight;
  } cases[] = {{false, 42, 173}, {true, 42, 51}};
  for (const Case& c : cases) {
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    paintGlass(&p, QRect(0, 0, 100, 100), QColor(35, 225, 215), 1.0, c.flat, 3);
    EXPECT_DOUBLE_EQ(p.opacity(), 1.0);
    p.end();
    // Row 55 is in the black band of the body and below the highlight:
    // black at 0.8 over white.
    EXPECT_NEAR(qRed(image.pixel(50, 55)), 51, 2);
    // Row 42 is black body under the highlight: white at 0.6 over 51.
    EXPECT_NEAR(qRed(image.pixel(50, c.highlightRow)), c.expectHighlight, 2) << c.flat;
    // The pixel column and row past w - 1 stay outside the clip.
    EXPECT_EQ(image.pixel(99, 55), qRgb(255, 255, 255));
  }
}

TEST(PaintLooks, TilePixmapReachesTheRectanglesEdges)
{
  looktest::app();
  const QString path = ":/images/default/select/position_end.png";  // 16 x 6, cyan
  const QPixmap tile(path);
  ASSERT_EQ(tile.size(), QSize(16, 6));
  const QRgb cyan = tile.toImage().pixel(0, 0);
  struct Case {
    QRect rect;
  } cases[] = {{QRect(0, 0, 50, 30)}, {QRect(10, 12, 40, 20)}, {QRect(33, 25, 17, 7)}};
  for (const Case& c : cases) {
    QImage image(64, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    tilePixmap(&p, c.rect, path);
    p.end();
    const QRect r = c.rect;
    for (QPoint inside : {r.topLeft(), r.bottomRight(), r.topRight(), r.bottomLeft()})
      EXPECT_EQ(image.pixel(inside), cyan) << inside.x() << "," << inside.y();
    for (QPoint outside : {r.bottomRight() + QPoint(1, 0), r.bottomRight() + QPoint(0, 1), r.topLeft() - QPoint(1, 1)})
      if (image.rect().contains(outside)) {
        EXPECT_EQ(image.pixel(outside), qRgb(0, 0, 0)) << outside.x() << "," << outside.y();
      }
  }
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  tilePixmap(&p, QRect(0, 0, 8, 8), ":/images/no/such.png");
  p.end();
  EXPECT_EQ(image.pixel(3, 3), qRgb(0, 0, 0));
}

TEST(PaintLooks, FitFontPointSizeTable)
{
  looktest::app();
  QFont font("DejaVu Sans", 20);
  const QString text = "Waveform RGB";
  const int natural = QFontMetrics(font).boundingRect(text).width();
  EXPECT_EQ(fitFontPointSize("", QRect(0, 0, 10, 10), font), 12);
  EXPECT_EQ(fitFontPointSize(text, QRect(0, 0, natural + 10, 20), font), 20);
  // Nothing fits in 2 pixels: the size stops at 1 point.
  EXPECT_EQ(fitFontPointSize(text, QRect(0, 0, 2, 20), font), 1);
  EXPECT_EQ(fitFontPointSize(text, QRect(0, 0, 0, 0), font), 1);
  const int half = fitFontPointSize(text, QRect(0, 0, natural / 2, 20), font);
  EXPECT_LT(half, 20);
  EXPECT_GT(half, 1);
  QFont fitted = font;
  fitted.setPointSize(half);
  EXPECT_LT(QFontMetrics(fitted).boundingRect(text).width(), natural / 2 - 2);
}

TEST(PaintLooks, MaskRegionOfTheOtherColouredPixels)
{
  looktest::app();
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(QColor(200, 200, 200));
  for (int y = 5; y < 10; ++y)
    for (int x = 3; x < 8; ++x) image.setPixel(x, y, qRgb(220, 190, 180));  // d = (20 + 10 + 20) / 3 = 16
  image.setPixel(15, 15, qRgb(210, 205, 200));  // d = 5: same as the key
  const QRegion region = maskRegionFromPixmap(QPixmap::fromImage(image));
  EXPECT_EQ(region.boundingRect(), QRect(3, 5, 5, 5));
  EXPECT_FALSE(region.contains(QPoint(15, 15)));
}

TEST(PaintLooks, PanelPixmapsReplaceTheOldOne)
{
  looktest::app();
  QWidget w;
  w.resize(60, 30);
  QPixmap* pixmap = nullptr;
  renderPanelPixmap(&pixmap, &w, true, 20, 255, true);
  ASSERT_NE(pixmap, nullptr);
  EXPECT_EQ(pixmap->size(), QSize(59, 29));
  QImage panel = pixmap->toImage().convertToFormat(QImage::Format_ARGB32);
  // Top darker than bottom: (55, ...) to (95, ...), square lower corners.
  EXPECT_LT(qRed(panel.pixel(30, 4)), qRed(panel.pixel(30, 24)));
  EXPECT_EQ(qAlpha(panel.pixel(0, 0)), 0);
  EXPECT_GT(qAlpha(panel.pixel(1, 28)), 0);
  renderColorPanelPixmap(&pixmap, &w, QColor(35, 225, 215), false, false, 30);
  EXPECT_EQ(pixmap->size(), QSize(60, 30));
  panel = pixmap->toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_LT(qGreen(panel.pixel(5, 15)), qGreen(panel.pixel(54, 15)));  // left dark, right light
  renderPanelGradientPixmap(&pixmap, &w, false, 10, 255);
  EXPECT_EQ(pixmap->size(), QSize(60, 30));
  delete pixmap;
}

TEST(PaintLooks, RadioIndicatorAndGlossAndGlow)
{
  looktest::app();
  QImage image(40, 20, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  paintRadioIndicator(&p, QRect(0, 0, 16, 16), QRect(20, 0, 20, 16), QString(), QTextOption(), true, true);
  p.end();
  EXPECT_EQ(image.pixel(10, 8), qRgb(35, 225, 215));  // centre of the moved indicator
  QImage gloss(40, 60, QImage::Format_ARGB32);
  gloss.fill(Qt::black);
  QPainter g(&gloss);
  paintGloss(&g, QRect(0, 0, 40, 60), 0, false);
  paintRadialGlow(&g, QRect(0, 0, 40, 60), 0, 0);
  g.end();
  EXPECT_GT(qRed(gloss.pixel(20, 2)), 100);   // white gloss at the top
  EXPECT_EQ(qRed(gloss.pixel(20, 58)), 0);    // cut out below
}
