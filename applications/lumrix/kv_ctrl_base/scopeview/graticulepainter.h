// The graticule of a scope surface: scales, targets, reference lines and
// labels, painted once from the scope engine's graticule record into a
// transparent picture of the surface's size that every frame shows over
// the scope trace. The record comes from the engine as bytes (item 64019);
// every field is read through a bounded reader, and every count is clamped
// to the capacity of its list, so a short or hostile record paints less,
// never reads outside its bytes.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QList>
#include <QRectF>
#include <QStringList>

#include <stddef.h>
#include <stdint.h>

class QPainter;

namespace graticule {

// Graticule kinds (one record format each).
enum Kind { KindNone = 0, KindVector = 1, KindWave = 2, KindHistogram = 3, KindChroma = 4, KindLineSet = 5 };

// View flag bits the painter obeys.
enum : uint32_t {
  FlagNoGraticule = 0x80000000u,
  FlagComposite = 0x40000000u,
  FlagParade = 0x20000000u,
  FlagNoLumaStick = 0x10000000u,
  FlagNoAngleMarkers = 0x8000000u,
  FlagNoSkinTone = 0x4000000u,
  FlagNoMarks100 = 0x2000000u,
  FlagNoMarks75 = 0x1000000u,
  FlagColour = 4u,
  FlagOnlyLuma = 2u,
};

// The kind of a scope type: 1 vector (2), 2 waveform (3, 4, 5),
// 3 histogram (6), 4 chromaticity (7), 5 line set (130, 131, 132,
// 0x40000), 0 for every other type (no graticule).
int kindOfType(uint32_t scopeType);
// Record size of a kind in bytes (0 for kind 0 and unknown kinds).
size_t recordSize(int kind);
// Largest side of a graticule picture; larger (or non-positive) sizes get
// a null picture.
constexpr int kMaxSide = 16384;

// Reads little-endian fields of a record; whatever lies beyond its bytes
// reads as zero.
class RecordReader {
public:
  RecordReader(const uint8_t* bytes, size_t size) : m_p(bytes), m_n(bytes ? size : 0) {}
  int32_t i32(size_t off) const;
  uint32_t u32(size_t off) const { return uint32_t(i32(off)); }
  uint8_t u8(size_t off) const { return off < m_n ? m_p[off] : 0; }
  // A double made safe for pixel arithmetic: NaN gives 0, the rest is
  // clamped to +-kCoordLimit.
  double f64(size_t off) const;
  // An int clamped to +-kCoordLimit.
  int coord(size_t off) const;
  // A zero-terminated text in a field of `cap` bytes; a text that fills its
  // field without a zero ends at the field's end.
  QString text(size_t off, size_t cap) const;
  // A count clamped to 0..capacity.
  int count(size_t off, int capacity) const;

  static constexpr double kCoordLimit = 1 << 20;

private:
  const uint8_t* m_p;
  size_t m_n;
};

// What a painter run drew, for callers that check it: the texts of its
// boxed and plain labels in order, and the number of straight lines.
struct Trace {
  QStringList labels;
  QList<QRectF> boxes;  // the rectangle of each label, in order
  int lines = 0;
  int passes = 0;
};

struct Request {
  QSize size;           // the surface's size in pixels
  int kind = KindNone;  // graticule kind of the record
  uint32_t scopeType = 1;
  uint32_t flags = 0;   // the slot's view flags
  int intensity = 50;   // graticule intensity in percent
  QByteArray record;    // the record of `kind` as the engine wrote it
};

// Paints the graticule of `r` into a new transparent ARGB32 premultiplied
// picture of the surface's size. Kind 0 or an unknown kind gives a null
// picture (no overlay); a size of 0, negative or above kMaxSide gives a
// null picture too. Flag FlagNoGraticule gives a fully transparent one.
QImage paint(const Request& r, Trace* trace = nullptr);

// Drawing operations of the painter, exposed for their callers and tests.
// The axis run of a waveform or histogram segment: an axis-parallel run from
// the first end towards the second, stopping one unit before it; `ordered`
// first swaps the ends so that y1 <= y2. False for an empty run.
bool axisRun(int x1, int y1, int x2, int y2, bool ordered, QLine* out);
QRect recordRect(int x1, int y1, int x2, int y2);
QRectF recordRectF(double x1, double y1, double x2, double y2);
// Qt global colour of a record's colour number (white for numbers Qt does
// not know).
QColor globalColour(int number);

}  // namespace graticule
