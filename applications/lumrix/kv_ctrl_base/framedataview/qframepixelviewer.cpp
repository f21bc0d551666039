/*
 * Turns the 32 by 32 block of sample words behind the grid into a picture of coloured cells.
 * showSamples does the work: it rebuilds the draw surface when the format changes, packs the words
 * into the surface's bytes, works out a colour per cell and draws the result into a pixmap.
 * paintEvent then just copies that pixmap, or draws an empty grid before the first samples arrive.
 * The cell colours are also kept in m_cells, which cellColor reads back.
 */
#include "kv_ctrl_base/framedataview/qframepixelviewer.h"

#include <math.h>

#include <QPainter>
#include <QPixmap>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/framedataview/samplerequest.h"
#include "kvdraw.h"

using namespace framedata;

namespace {

constexpr uint32_t kUyvySurface = 11;

// Truncates and clamps, so 0.5 gives 127, 1.5 gives 255 and a negative fraction gives 0.
int channel(double fraction)
{
  const int v = int(fraction * 255.0);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

bool surfaceColoured(int format)
{
  return format == Format422 || format == Format422CrFirst || format == Format422Ten || format == Format422Wide;
}

} // namespace

QFramePixelViewer::QFramePixelViewer(QSize canvas, QWidget* parent) : QWidget(parent), m_canvas(canvas) {}

QFramePixelViewer::~QFramePixelViewer()
{
  releaseSurface();
  delete m_picture;
}

void QFramePixelViewer::releaseSurface()
{
  if (!m_surface) return;
  ReleaseDraw(m_surface);
  m_surface = nullptr;
}

// Gives an invalid QColor outside the mosaic, and also while m_cells does not fit the current
// column count, as before the first showSamples.
QColor QFramePixelViewer::cellColor(int column, int row) const
{
  const int cols = columns();
  if (column < 0 || row < 0 || column >= cols || row >= kRows || m_cells.size() != size_t(cols * kRows)) return {};
  return m_cells[size_t(row * cols + column)];
}

// The caller's block must hold at least canvas width * height * 2 words, because the packing loop
// reads that many whatever the format.
void QFramePixelViewer::showSamples(const unsigned short* samples, int spp, int format, int /*bytes*/)
{
  if (!samples) return;
  // A nonzero spp that differs from the kept one only triggers the rebuild; the value stored comes
  // from the format.
  if (format != m_format || (spp != 0 && spp != m_spp) || !m_surface) {
    releaseSurface();
    m_spp = framedata::samplesPerPixel(format, m_spp);
    m_format = format;
    // The surface is 8-bit 4:2:2, two bytes a pixel whatever the samples
    // per pixel; its picture is a buffer kept with it.
    const uint32_t w = uint32_t(m_canvas.width()), h = uint32_t(m_canvas.height());
    m_bytes.assign(size_t(w) * h * 2, 0);
    if (GetDrawType(kUyvySurface, w, h, w * 2, m_bytes.data(), &m_surface) != 0) m_surface = nullptr;
    if (m_surface) ++m_made;
  }
  if (!m_surface) return;

  // One byte a word: 10-bit words lose two bits, 16-bit words their low
  // byte; Cr-first 4:2:2 is put into the surface's Cb-first order.
  const size_t n = m_bytes.size();
  // A 10-bit 940 becomes 235, and a 16-bit 0xEB00 becomes 0xEB.
  for (size_t i = 0; i < n; ++i) {
    const unsigned short w = samples[i];
    uint8_t b;
    if (format == Format422Ten) b = uint8_t(w >> 2);
    else if (format == Format422Wide) b = uint8_t(w >> 8);
    else b = uint8_t(w);
    m_bytes[i] = b;
  }
  if (format == Format422CrFirst)
    for (size_t i = 0; i + 2 < n; i += 4) std::swap(m_bytes[i], m_bytes[i + 2]);

  if (!m_picture) m_picture = new QPixmap(size());
  QPainter p(m_picture);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  const int cols = columns();
  // Fractional cell sizes spread the remainder over the width: 100 pixels in 16 columns give 6.25
  // each.
  const double cw = double(width()) / cols, ch = double(height()) / kRows;
  m_cells.assign(size_t(cols * kRows), QColor(0, 0, 0));
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < cols; ++c) {
      QColor colour(0, 0, 0);
      // Rows start 32 words apart and pixels m_spp words apart: row 2, column 3 at 4 samples per
      // pixel is word 64 + 12 = 76.
      const size_t i = size_t(r) * kSamplesPerRow + size_t(c) * size_t(m_spp);
      if (surfaceColoured(format)) {
        KVDRAW_COLOR k{0, 0, 0, 1};
        // If the pixel cannot be read, the cell stays black.
        if (kvdrawGetPixel(m_surface, c, r, &k) == 0) colour = QColor(channel(k.r), channel(k.g), channel(k.b));
      } else if (format == FormatHalf) {
        colour = QColor(channel(halfToFloat(samples[i])), channel(halfToFloat(samples[i + 1])),
                        channel(halfToFloat(samples[i + 2])));
      } else if (format == FormatMosaic) {
        // One component a pixel, G B R G along the row.
        const int v = samples[i] > 255 ? 255 : samples[i];
        // Maps the position in G B R G to an index into rgb, so column 1 fills only blue.
        static const int which[4] = {1, 2, 0, 1};
        int rgb[3] = {0, 0, 0};
        rgb[which[c % 4]] = v;
        colour = QColor(rgb[0], rgb[1], rgb[2]);
      } else {
        // Components are clipped rather than scaled: 300 becomes 255, 200 stays 200.
        auto clip = [](unsigned short v) { return v > 255 ? 255 : int(v); };
        colour = QColor(clip(samples[i]), clip(samples[i + 1]), clip(samples[i + 2]));
      }
      colour.setAlpha(255);
      m_cells[size_t(r * cols + c)] = colour;
      p.setBrush(colour);
      p.drawRect(QRectF(c * cw, r * ch, cw, ch));
    }
  }
  drawGrid(p, cols);
  p.end();
  update();
}

void QFramePixelViewer::drawGrid(QPainter& p, int cols) const
{
  p.setPen(Qt::white);
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  const double cw = double(width()) / cols, ch = double(height()) / kRows;
  for (int c = 0; c < cols; ++c) {
    const int x = int((c + 1) * cw);
    p.drawLine(x, 0, x, height());
  }
  for (int r = 0; r < kRows; ++r) {
    const int y = int((r + 1) * ch);
    p.drawLine(0, y, width(), y);
  }
}

void QFramePixelViewer::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  if (m_picture) {
    p.drawPixmap(0, 0, *m_picture);
  } else {
    p.setPen(Qt::white);
    p.setBrush(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    drawGrid(p, columns());
  }
  // Drawn last, so it lies over the picture and the empty grid alike.
  kvDrawDim(&p, rect());
}
