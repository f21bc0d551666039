// The mosaic beside the sample grid: one cell per pixel of the 32 rows the
// grid shows. 4:2:2 samples are coloured by a draw-library 'UYVY' surface
// over a buffer the viewer keeps; RGB and half-float samples give their
// colours directly.
#pragma once

#include <stdint.h>

#include <vector>

#include <QColor>
#include <QSize>
#include <QWidget>

struct KVDrawSurface;
class QPixmap;

class QFramePixelViewer : public QWidget {
  Q_OBJECT
public:
  QFramePixelViewer(QSize canvas, QWidget* parent);
  ~QFramePixelViewer() override;
  // samples: rows of 32 words; spp 0 keeps the samples per pixel. bytes is
  // the size of the caller's block (unused).
  void showSamples(const unsigned short* samples, int samplesPerPixel, int format, int bytes);
  void releaseSurface();
  int samplesPerPixel() const { return m_spp; }
  int columns() const { return 32 / (m_spp > 0 ? m_spp : 1); }
  KVDrawSurface* surface() const { return m_surface; }
  // Times a surface was made (a new format or samples per pixel).
  int surfacesMade() const { return m_made; }
  // The colour of mosaic cell (column, row) of the last showSamples.
  QColor cellColor(int column, int row) const;

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override {}

private:
  void drawGrid(class QPainter& p, int columns) const;
  QSize m_canvas;
  int m_spp = 2;
  int m_format = 0;
  KVDrawSurface* m_surface = nullptr;
  std::vector<uint8_t> m_bytes; // the surface's picture, kept with it
  QPixmap* m_picture = nullptr;
  std::vector<QColor> m_cells;
  int m_made = 0;
};
