// The sample grid: 32 columns of raw sample words of the frame on screen
// as hex or decimal text, a column header naming each column's component
// and a row header giving each row's video line. A word that the latest
// load changed to a non-zero value is red; ancillary-data flags show
// green, timing references red.
#pragma once

#include <stdint.h>

#include <QColor>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

class QFrameData : public QObject {
public:
  // color: the cell's text colour (the settings colour; read once by the
  // grid, not once per cell).
  QFrameData(int row, int column, unsigned short value, const QColor& color, QObject* parent);
  void setValue(unsigned short v);
  // Format 256: the decimal text is the binary16 value.
  void setHalfValue(unsigned short v);
  void setTextColor(const QColor& c) { m_color = c; }
  QColor textColor() const { return m_color; }
  unsigned short value() const { return m_value; }
  QString text(bool hex) const { return hex ? m_hex : m_dec; }
  QRect cellRect(const QRect& base) const;
  // pen Qt::transparent: the cell's own text colour.
  void paint(QPainter* p, const QRect& base, const QColor& pen, const QColor& background, bool hex) const;
  int row() const { return m_row; }
  int column() const { return m_column; }

private:
  void store(unsigned short v, bool half);
  unsigned short m_value = 0;
  QString m_hex, m_dec;
  QColor m_color;
  int m_row, m_column;
};

class QFrameDataHeader : public QWidget {
public:
  enum Kind { Columns = 1, Rows = 2 };
  QFrameDataHeader(int kind, QWidget* parent);
  void setSampleFormat(int components, int format);
  void setFirstPixel(int pixel);
  void setCellRect(const QRect& r) { m_cell = r; }
  void setFirst(int first);
  void setCount(int count);
  void setAncMode(bool on) { m_anc = on; update(); }
  void setPointSize(int pt) { m_pointSize = pt; }
  QStringList labels() const { return m_labels; }
  int firstPixel() const { return m_firstPixel; }
  // Row k of the row header: its number as painted.
  int rowNumber(int k) const;
  // Column i of the column header: its text as painted.
  QString columnText(int i) const;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  int m_kind;
  QRect m_cell;
  int m_components;
  int m_format = 1;
  int m_firstPixel = 0;
  QStringList m_labels;
  bool m_anc = false;
  int m_first = 0, m_count = 0;
  int m_pointSize = 8;
};

class QFrameDataView : public QWidget {
public:
  explicit QFrameDataView(QWidget* parent);
  QFrameDataView(int columns, int rows, QWidget* parent);
  ~QFrameDataView() override;
  // Loads values[0..count) into the cells in row-major order; cells at or
  // beyond count are dimmed and their words not read.
  void setValues(const unsigned short* values, int format, bool hex, int count);
  void setHex(bool hex);
  void setSampleFormat(int components, int format);
  void setRowFirst(int first) { m_rowHeader->setFirst(first); }
  void setAncMode(bool on) { m_rowHeader->setAncMode(on); }
  void clearCells();
  QRect cellRect(int pointSize) const;
  QRect gridRect() const { return m_gridRect; }
  int pointSize() const { return m_pointSize; }
  int bitDepth() const { return m_bitDepth; }
  bool hex() const { return m_hex; }
  QStringList labels() const { return m_labels; }
  const QList<QFrameData*>& cells() const { return m_cells; }
  QFrameDataHeader* rowHeader() const { return m_rowHeader; }
  // The background and pen of cell n as painted (pen transparent: the
  // cell's own colour).
  void cellColors(int n, QColor* background, QColor* pen) const;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void build(int columns, int rows, bool ancGrid);
  int groupSize() const;
  QList<QFrameData*> m_cells;
  QFrameDataHeader* m_rowHeader = nullptr;
  QRect m_gridRect;
  int m_pointSize = 8;
  bool m_hex = true;
  int m_components = -1;
  int m_format = -2;
  QStringList m_labels;
  int m_bitDepth = 8;
  int m_columns = 32, m_rows = 32;
};
