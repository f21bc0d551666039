/*
 * Shows a clip picture in a widget cut to the shape of a mask picture and laid over a tile. The
 * widget's mouse signals are connected to the tile's slots, so the tile handles the input.
 * setPicture() fills a buffer from which both the painting and the button positions are worked
 * out, so neither happens before the first picture. The previous and next buttons and the counter
 * between them appear and vanish together.
 */
#include "maskoverlay.h"

#include <stdlib.h>

#include <QBitmap>
#include <QImage>
#include <QPainter>

#include "browserbuttons.h"
#include "browserpictures.h"

// Takes the top left pixel as background and returns the region of all pixels that differ from it.
// x and y are filled only if they come in as -1. The scan goes column by column, so they name the
// topmost shape pixel of the leftmost shape column, not the top of the whole shape. A null picture
// gives an empty region.
QRegion maskRegion(const QPixmap& picture, int* x, int* y)
{
  const QImage image = picture.toImage();
  if (image.isNull()) return QRegion();
  const QRgb bg = image.pixel(0, 0);
  QImage mask(image.size(), QImage::Format_RGB32);
  for (int c = 0; c < image.width(); ++c)
    for (int r = 0; r < image.height(); ++r) {
      const QRgb p = image.pixel(c, r);
      const int d = (abs(qRed(p) - qRed(bg)) + abs(qGreen(p) - qGreen(bg)) + abs(qBlue(p) - qBlue(bg))) / 3;
      // The mean difference of the three channels, in whole numbers: a sum of 29 gives 9 and is
      // background, 30 gives 10 and is shape. Black pixels become the set bits of the bitmap and
      // so the region.
      if (d < 10) {
        mask.setPixel(c, r, qRgb(255, 255, 255));
      } else {
        mask.setPixel(c, r, qRgb(0, 0, 0));
        if (x && *x == -1) *x = c;
        if (y && *y == -1) *y = r;
      }
    }
  return QRegion(QBitmap::fromImage(mask, Qt::MonoOnly));
}

int IconProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
  if (metric == QStyle::PM_SmallIconSize) return 48;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

QMaskOverlay::QMaskOverlay(const QString& maskFile, QWidget* tile) : QWidget(tile)
{
  // Connected by name, so the tile's class must have slots with exactly these signatures; a
  // mismatch shows only at run time.
  connect(this, SIGNAL(mousePress(QMouseEvent*)), tile, SLOT(onMousePress(QMouseEvent*)));
  connect(this, SIGNAL(mouseRelease(QMouseEvent*)), tile, SLOT(onMouseRelease(QMouseEvent*)));
  connect(this, SIGNAL(mouseMove(QMouseEvent*)), tile, SLOT(onMouseMove(QMouseEvent*)));
  connect(this, SIGNAL(mouseDoubleClick(QMouseEvent*)), tile, SLOT(onMouseDoubleClick(QMouseEvent*)));
  // Moves must arrive without a pressed button too.
  setMouseTracking(true);
  m_prevButton = new QFolderButton(QStringLiteral(":/images/prev.png"), this);
  m_prevButton->setToolTip(QStringLiteral("Previous Clip"));
  m_nextButton = new QFolderButton(QStringLiteral(":/images/next.png"), this);
  m_nextButton->setToolTip(QStringLiteral("Next Clip"));
  connectOverlayMouseMove(m_prevButton, tile);
  connectOverlayMouseMove(m_nextButton, tile);
  connect(m_prevButton, &QPushButton::clicked, this, &QMaskOverlay::prev);
  connect(m_nextButton, &QPushButton::clicked, this, &QMaskOverlay::next);
  m_prevButton->resize(16, 16);
  m_nextButton->resize(16, 16);
  m_prevButton->hide();
  m_nextButton->hide();
  const QPixmap mask = browser::picture(maskFile);
  int x = -1, y = -1;
  setMask(maskRegion(mask, &x, &y));
  // The widget takes the mask's size, so the region's coordinates fit it without an offset.
  resize(mask.size());
}

QMaskOverlay::~QMaskOverlay() { release(); }

// May run more than once: the pointers are cleared, and the other methods test them before use.
void QMaskOverlay::release()
{
  delete m_prevButton;
  m_prevButton = nullptr;
  delete m_nextButton;
  m_nextButton = nullptr;
  delete m_pictureBuffer;
  m_pictureBuffer = nullptr;
}

void QMaskOverlay::setPicture(const QPixmap& picture)
{
  if (!m_pictureBuffer || m_pictureBuffer->width() != picture.width()) {
    delete m_pictureBuffer;
    m_pictureBuffer = new QPixmap(picture.size());
    m_pictureBuffer->fill(Qt::transparent);
  }
  QPainter p(m_pictureBuffer);
  p.drawPixmap(0, 0, picture);
  p.end();
  update();
}

void QMaskOverlay::setCounter(int current, int count)
{
  m_current = current;
  m_count = count;
  update();
}

// isHidden() tells what was asked of the button, so the answer holds even while the overlay itself
// is not on screen.
bool QMaskOverlay::buttonsShown() const { return m_prevButton && !m_prevButton->isHidden(); }

void QMaskOverlay::placeButtons()
{
  if (!m_prevButton || !m_nextButton || !m_pictureBuffer) return;
  const int pw = m_pictureBuffer->width(), ph = m_pictureBuffer->height();
  // For a 256 x 256 overlay and a 160 x 90 picture x0 is 48 and y is 83 + 74 = 157. The buttons
  // then start at 52 and 188, each 4 pixels inside the picture's sides and flush with its bottom.
  const int x0 = (width() - pw) / 2, y = (height() - ph) / 2 + ph - 16;
  m_prevButton->setGeometry(x0 + 4, y, 16, 16);
  m_nextButton->setGeometry(x0 + pw - 20, y, 16, 16);
}

void QMaskOverlay::showButtons(bool on)
{
  if (!m_prevButton || !m_nextButton) return;
  if (on) {
    if (m_prevButton->isHidden()) {
      m_prevButton->show();
      m_nextButton->show();
    }
    // Placed again even when already shown, as the picture may have changed size.
    placeButtons();
  } else if (!m_prevButton->isHidden()) {
    m_prevButton->hide();
    m_nextButton->hide();
  }
}

void QMaskOverlay::centerIn(const QSize& cellSize)
{
  // Centred, then raised by 4 pixels: 128 x 128 in a 300 x 200 cell goes to (86, 32).
  move((cellSize.width() - width()) / 2, (cellSize.height() - height()) / 2 - 4);
  placeButtons();
}

void QMaskOverlay::paintEvent(QPaintEvent*)
{
  if (!m_pictureBuffer) return;
  QPainter p(this);
  const int pw = m_pictureBuffer->width(), ph = m_pictureBuffer->height();
  p.drawPixmap((width() - pw) / 2, (height() - ph) / 2, *m_pictureBuffer);
  if (!buttonsShown()) return;
  QFont f = font();
  f.setPointSize(8);
  p.setFont(f);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The gap between the two buttons, which holds the counter.
  const QRect r(m_prevButton->geometry().topRight(), m_nextButton->geometry().bottomLeft());
  // m_current counts from zero, so 0 of 5 reads "1 / 5".
  const QString text = QStringLiteral("%1 / %2").arg(m_current + 1).arg(m_count);
  p.setPen(QColor(0, 0, 0, 255));
  // The dark copy, one pixel down and right, goes first so that the light text lies over it and
  // stays readable on bright pictures.
  p.drawText(r.translated(1, 1), Qt::AlignCenter, text);
  p.setPen(QColor(210, 210, 210, 255));
  p.drawText(r, Qt::AlignCenter, text);
}
