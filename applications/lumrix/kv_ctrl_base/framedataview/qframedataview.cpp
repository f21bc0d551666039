/*
 * Shows frame words as a grid of text cells with headers that number the rows and name the
 * columns. A load goes through setValues to the cells; each keeps its word with hex and decimal
 * text ready and picks its text colour by comparing with the word it held. Painting then takes
 * each cell's background from cellColors, which shades by component group and looks at
 * neighbouring words for flags. The grid makes its own row header, while a column header is
 * separate and must be given the same cell size and format to line up.
 */
#include "kv_ctrl_base/framedataview/qframedataview.h"

#include <QFontMetrics>
#include <QPainter>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/framedataview/samplerequest.h"
#include "kvpreview.h"

namespace {

int gridPointSize() { return dpiPadding() > 0 ? 6 : 8; }

QFont fontAt(const QWidget* w, int pt)
{
  // Grid and headers must measure and paint with this same font, or the text no longer fits the
  // cells.
  QFont f = w->font();
  f.setPointSize(pt);
  return f;
}

QRect baseCell(const QFont& font)
{
  QRect r = QFontMetrics(font).boundingRect(QStringLiteral("0x0000"));
  // boundingRect is relative to the baseline, so its top is negative; without this shift the first
  // row would start above the widget.
  r.translate(0, -r.top());
  r.setWidth(r.width() + 6);
  r.setHeight(r.height() + 6);
  return r;
}

// Columns of one shade: whole label cycles of c components.
int groupOf(int components, int labelCount)
{
  // Two components with 4 labels make 2 cycles and a group of 4; with no labels the group is one
  // cycle of 2. The result is at least 1, so callers can divide by it.
  const int c = components == 0 ? 2 : components;
  if (c <= 0) return 1;
  const int cycles = labelCount / c;
  return c * (cycles > 1 ? cycles : 1);
}

} // namespace

// ---------------------------------------------------------------------------
QFrameData::QFrameData(int row, int column, unsigned short value, const QColor& color, QObject* parent)
    : QObject(parent), m_color(color), m_row(row), m_column(column)
{
  // Stored without a comparison, so a new cell keeps the colour it was given instead of turning
  // red.
  store(value, false);
}

// Both texts are made once per load, so painting and switching between hex and decimal need no
// formatting. The word 512 gives "0x0200" and "0512"; as a half float, 0x3C00 gives "1.000".
void QFrameData::store(unsigned short v, bool half)
{
  m_value = v;
  m_hex = QString::asprintf("0x%04X", unsigned(v));
  m_dec = half ? QString::number(double(framedata::halfToFloat(v)), 'f', 3) : QString::asprintf("%04i", int(v));
}

// Red lasts for one load: 0 to 0x40 turns red, 0x40 again turns white, and a change back to 0 is
// white too. Either path also replaces the dim colour of a cell that had no word in the load
// before.
void QFrameData::setValue(unsigned short v)
{
  if (v == m_value) {
    m_color = Qt::white;
    return;
  }
  store(v, false);
  m_color = v ? QColor(Qt::red) : QColor(Qt::white);
}

void QFrameData::setHalfValue(unsigned short v)
{
  if (v == m_value) {
    // The decimal text follows the format even when the word stays.
    store(v, true);
    m_color = Qt::white;
    return;
  }
  store(v, true);
  m_color = v ? QColor(Qt::red) : QColor(Qt::white);
}

QRect QFrameData::cellRect(const QRect& base) const
{
  return base.translated(m_column * base.width(), m_row * base.height());
}

void QFrameData::paint(QPainter* p, const QRect& base, const QColor& pen, const QColor& background, bool hex) const
{
  const QRect r = cellRect(base);
  p->fillRect(r, background);
  // The comparison includes alpha, so the opaque black pen of a timing reference isn't taken for
  // transparent.
  p->setPen(pen == QColor(Qt::transparent) ? m_color : pen);
  p->drawText(r, Qt::AlignCenter, text(hex));
}

// ---------------------------------------------------------------------------
QFrameDataHeader::QFrameDataHeader(int kind, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_components(kind == Columns ? 2 : 1), m_pointSize(gridPointSize())
{
  // setSampleFormat returns early when nothing differs from what the header holds, so the starting
  // labels are made here. A row header has none.
  if (kind == Columns) m_labels = framedata::componentLabels(2, framedata::Format422);
}

void QFrameDataHeader::setSampleFormat(int components, int format)
{
  if (components == m_components && format == m_format) return;
  m_components = components;
  m_format = format;
  m_labels = framedata::componentLabels(components, format);
  update();
}

void QFrameDataHeader::setFirstPixel(int pixel)
{
  if (pixel == m_firstPixel) return;
  m_firstPixel = pixel;
  update();
}

void QFrameDataHeader::setFirst(int first)
{
  m_first = first;
  update();
}

void QFrameDataHeader::setCount(int count)
{
  m_count = count;
  update();
}

int QFrameDataHeader::rowNumber(int k) const
{
  // In packet mode a row is numbered by the offset of its first word, at 32 words a row: 0, 32,
  // 64.
  if (m_anc) return k * 32;
  if (!isLineNumberingInterlaced()) return m_first + k;
  const int f1 = getField1StartLine(), f2 = getField2StartLine();
  const int early = f1 < f2 ? f1 : f2, late = f1 < f2 ? f2 : f1;
  // first counts frame rows in interlaced numbering: even rows of the
  // earlier field, odd rows of the later.
  const int row = m_first + k;
  // With field starts 21 and 584 and m_first 0, rows 0 to 3 give 21, 584, 22 and 585.
  return (row % 2 == 0 ? early : late) + row / 2;
}

QString QFrameDataHeader::columnText(int i) const
{
  if (!m_labels.isEmpty()) return m_labels.at(i % m_labels.size());
  return QString::number(m_first + i);
}

void QFrameDataHeader::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setFont(fontAt(this, m_pointSize));
  const QColor user = getSettingsColor(255);
  const int w = m_cell.width(), h = m_cell.height();
  if (m_kind == Columns) {
    p.fillRect(m_cell, Qt::black);
    if (!m_anc) {
      p.setPen(user);
      p.drawText(m_cell, Qt::AlignCenter, QStringLiteral("%1 px").arg(m_firstPixel));
    }
    QColor shade = getSettingsColor(255), other = getSettingsColor(180);
    const int g = groupOf(m_components, m_labels.size());
    for (int i = 0; i < m_count; ++i) {
      // The swap also happens at column 0, so the first group gets the 180 shade.
      if (i % g == 0) std::swap(shade, other);
      const QRect r = m_cell.translated((i + 1) * w, 0);
      p.fillRect(r, shade);
      p.setPen(Qt::black);
      p.drawText(r, Qt::AlignCenter, columnText(i));
    }
  } else {
    for (int k = 0; k < m_count; ++k) {
      const QRect r(0, m_cell.top() + k * h, w, h);
      p.fillRect(r, Qt::black);
      p.setPen(user);
      p.drawText(r, Qt::AlignCenter, QString::number(rowNumber(k)));
    }
  }
  kvDrawDim(&p, rect());
}

// ---------------------------------------------------------------------------
QFrameDataView::QFrameDataView(QWidget* parent) : QWidget(parent) { build(32, 32, false); }

// This form is for packets: rows show word offsets, the width gains 4 pixels and the parent keeps
// its size.
QFrameDataView::QFrameDataView(int columns, int rows, QWidget* parent) : QWidget(parent) { build(columns, rows, true); }

QFrameDataView::~QFrameDataView() { clearCells(); }

void QFrameDataView::build(int columns, int rows, bool ancGrid)
{
  m_columns = columns;
  m_rows = rows;
  // The members start at -1 and -2, which match no real pair, so this first call gets past the
  // early return and fills the labels.
  setSampleFormat(2, framedata::Format422);
  const QColor text = getSettingsColor(255);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) m_cells.append(new QFrameData(r, c, 0, text, this));
  m_pointSize = gridPointSize();
  const QRect base = cellRect(m_pointSize);
  // The extra column is the room for the row header.
  m_gridRect = QRect(base.topLeft(), QSize((columns + 1) * base.width() + (ancGrid ? 4 : 0), rows * base.height()));
  resize(m_gridRect.size());
  if (!ancGrid && parentWidget()) parentWidget()->resize(m_gridRect.size());
  m_hex = true;
  m_rowHeader = new QFrameDataHeader(QFrameDataHeader::Rows, this);
  m_rowHeader->setPointSize(m_pointSize);
  m_rowHeader->setCellRect(base);
  m_rowHeader->setFirst(0);
  m_rowHeader->setCount(rows);
  m_rowHeader->setGeometry(0, 0, base.width(), m_gridRect.height());
  m_rowHeader->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  if (ancGrid) m_rowHeader->setAncMode(true);
}

QRect QFrameDataView::cellRect(int pointSize) const { return baseCell(fontAt(this, pointSize)); }

void QFrameDataView::setValues(const unsigned short* values, int format, bool hex, int count)
{
  setUpdatesEnabled(false);
  // The loop runs over the cells, so words beyond the grid are ignored. Null values dim every
  // cell, and a dimmed cell keeps its old word for the next comparison.
  for (int n = 0; n < m_cells.size(); ++n) {
    if (values && n < count) {
      if (format == framedata::FormatHalf) m_cells[n]->setHalfValue(values[n]);
      else m_cells[n]->setValue(values[n]);
    } else {
      m_cells[n]->setTextColor(QColor(33, 33, 33));
    }
  }
  m_hex = hex;
  setUpdatesEnabled(true);
  update();
}

void QFrameDataView::setHex(bool hex)
{
  setUpdatesEnabled(false);
  m_hex = hex;
  setUpdatesEnabled(true);
  update();
}

void QFrameDataView::setSampleFormat(int components, int format)
{
  // Keyed on both: a new format with the same count relabels.
  if (components == m_components && format == m_format) return;
  m_components = components;
  m_format = format;
  if (g_previewEngine) m_bitDepth = KVPreview_SourceBitDepth(g_previewEngine);
  m_labels = framedata::componentLabels(components, format);
  update();
}

void QFrameDataView::clearCells()
{
  // The list is emptied before the cells are deleted, so a second call finds nothing. A deleted
  // child also leaves its parent's list, so the grid won't free it again.
  QList<QFrameData*> cells;
  cells.swap(m_cells);
  qDeleteAll(cells);
}

int QFrameDataView::groupSize() const { return groupOf(m_components, m_labels.size()); }

void QFrameDataView::cellColors(int n, QColor* background, QColor* pen) const
{
  const int g = groupSize();
  // Shades swap before every group: the first group is black.
  *background = (n / g) % 2 == 0 ? QColor(0, 0, 0) : QColor(50, 50, 50);
  *pen = Qt::transparent;
  // 10-bit and 16-bit sources carry 10-bit flag words, 8-bit ones 8-bit.
  const unsigned mask = m_bitDepth == 8 ? 0xFFu : (m_bitDepth == 10 || m_bitDepth == 16) ? 0x3FFu : 0u;
  // A zero mask has to stop here: with it, zero words would pass the first test and turn green.
  // The last four cells have no word at n + 4 and keep their group shade.
  if (!mask || n + 4 >= m_cells.size()) return;
  // Every second word is compared because two-component data alternates. In 10 bits, 0, 0x3FF,
  // 0x3FF turns word n green and 0x3FF, 0, 0 turns it red; the other two words are judged on their
  // own.
  const unsigned a = m_cells[n]->value() & mask, b = m_cells[n + 2]->value() & mask, c = m_cells[n + 4]->value() & mask;
  if (a == 0 && b == mask && c == mask) {
    *background = QColor(10, 140, 10);
  } else if (a == mask && b == 0 && c == 0) {
    *background = QColor(255, 10, 10);
    *pen = Qt::black;
  }
}

void QFrameDataView::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setFont(fontAt(this, m_pointSize));
  p.setBrush(Qt::NoBrush);
  QRect base = cellRect(m_pointSize);
  // The cells start one cell to the right, beside the row header that covers the first column.
  base.translate(base.width(), 0);
  for (int n = 0; n < m_cells.size(); ++n) {
    QColor bg, pen;
    cellColors(n, &bg, &pen);
    m_cells[n]->paint(&p, base, pen, bg, m_hex);
  }
  kvDrawDim(&p, rect());
}
