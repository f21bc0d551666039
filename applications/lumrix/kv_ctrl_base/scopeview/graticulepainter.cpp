/*
 * Draws a scope's graticule, its lines and labels, from a binary record into a transparent image.
 * paint() checks the request, wraps the record bytes in a RecordReader and sets up the painter,
 * then one Run method per record kind reads fields at fixed byte offsets and draws them. The
 * reader turns reads past the end into zero or empty text and limits coordinates and counts, so
 * the drawing code does no bounds checks of its own. An optional Trace collects line counts,
 * passes and labels along the way.
 */
#include "graticulepainter.h"

#include <QColor>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QTextOption>

#include <math.h>
#include <string.h>

#include <algorithm>

#include "scoperecords.h"

namespace graticule {

// Record sizes and the offsets the painter relies on, held to the engine's
// own layouts.
static_assert(sizeof(VectorGraticule) == 8332, "vector record");
static_assert(sizeof(WaveGraticule) == 16544, "waveform record");
static_assert(sizeof(HistogramLegend) == 5384, "histogram record");
static_assert(sizeof(ChromaAxes) == 8096, "chromaticity record");
static_assert(sizeof(AudioGraticule) == 1568, "line-set record");
// The offsets asserted here and below recur as bare numbers in the Run methods, so a change of
// layout has to be carried into those numbers too.
static_assert(offsetof(VectorGraticule, target75) == 1828 && offsetof(VectorGraticule, labelColour) == 3288, "vector");
static_assert(offsetof(WaveGraticule, rightCountA) == 16516 && offsetof(WaveGraticule, rowDistance) == 16536, "wave");
static_assert(offsetof(HistogramLegend, labelRect) == 4504 && offsetof(HistogramLegend, channelDistance) == 5312, "hist");
static_assert(offsetof(ChromaAxes, hRect) == 6488 && offsetof(ChromaAxes, labelCount) == 4880, "chroma");

// Types 3 to 5 share one record layout; Run::wave() later tells type 4 apart by the request's
// scopeType.
int kindOfType(uint32_t t)
{
  switch (t) {
  case 2: return KindVector;
  case 3:
  case 4:
  case 5: return KindWave;
  case 6: return KindHistogram;
  case 7: return KindChroma;
  case 130:
  case 131:
  case 132:
  case 0x40000: return KindLineSet;
  default: return KindNone;
  }
}

size_t recordSize(int kind)
{
  switch (kind) {
  case KindVector: return sizeof(VectorGraticule);
  case KindWave: return sizeof(WaveGraticule);
  case KindHistogram: return sizeof(HistogramLegend);
  case KindChroma: return sizeof(ChromaAxes);
  case KindLineSet: return sizeof(AudioGraticule);
  default: return 0;
  }
}

int32_t RecordReader::i32(size_t off) const
{
  // Testing off > m_n first keeps the unsigned subtraction from wrapping round to a huge value.
  if (off > m_n || m_n - off < 4) return 0;
  uint32_t v = uint32_t(m_p[off]) | uint32_t(m_p[off + 1]) << 8 | uint32_t(m_p[off + 2]) << 16 | uint32_t(m_p[off + 3]) << 24;
  int32_t s;
  memcpy(&s, &v, 4);
  return s;
}

double RecordReader::f64(size_t off) const
{
  if (off > m_n || m_n - off < 8) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | m_p[off + size_t(i)];
  double d;
  memcpy(&d, &v, 8);
  // Without this test NaN would come out as kCoordLimit, since its comparisons are all false; the
  // clamp below also bounds infinities, so callers can convert the result to int.
  if (std::isnan(d)) return 0;
  return std::max(-kCoordLimit, std::min(kCoordLimit, d));
}

int RecordReader::coord(size_t off) const
{
  const int32_t v = i32(off);
  const int32_t lim = int32_t(kCoordLimit);
  return std::max(-lim, std::min(lim, v));
}

QString RecordReader::text(size_t off, size_t cap) const
{
  if (off >= m_n) return QString();
  const size_t room = std::min(cap, m_n - off);
  const char* s = reinterpret_cast<const char*>(m_p + off);
  // The terminator is optional: a field that fills all its cap bytes yields all of them, so a
  // 3-byte label may hold three characters.
  const void* z = memchr(s, 0, room);
  const size_t len = z ? size_t(static_cast<const char*>(z) - s) : room;
  return QString::fromLatin1(s, int(len));
}

int RecordReader::count(size_t off, int capacity) const
{
  // Read as unsigned, a negative count becomes a huge one and falls to the capacity: -1 with
  // capacity 50 gives 50.
  const uint32_t v = u32(off);
  return v > uint32_t(capacity) ? capacity : int(v);
}

bool axisRun(int x1, int y1, int x2, int y2, bool ordered, QLine* out)
{
  // With ordered set, a vertical line runs downwards whichever way the record stores it, so the
  // pixel dropped below is at its lower end.
  if (ordered && y1 > y2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const long dy = labs(long(y2) - y1), dx = labs(long(x2) - x1);
  // The longer direction wins and the line is made exactly vertical or horizontal through the
  // first point, one pixel short of the second: (10, 5) to (10, 20) becomes (10, 5) to (10, 19).
  // Equal extents count as horizontal.
  if (dy > dx) {
    *out = QLine(x1, y1, x1, y2 > y1 ? y2 - 1 : y2 + 1);
    return true;
  }
  // Here dy <= dx, so equal x means both ends are the same point: nothing is drawn and *out stays
  // untouched.
  if (x1 == x2) return false;
  *out = QLine(x1, y1, x2 > x1 ? x2 - 1 : x2 + 1, y1);
  return true;
}

// The second corner is exclusive, unlike in QRect's two-point constructor: 10 to 30 gives a width
// of 20, columns 10 to 29.
QRect recordRect(int x1, int y1, int x2, int y2) { return QRect(x1, y1, x2 - x1, y2 - y1); }

QRectF recordRectF(double x1, double y1, double x2, double y2) { return QRectF(x1, y1, x2 - x1, y2 - y1); }

QColor globalColour(int n)
{
  // Colour numbers can come straight from a record, as in Run::histogram(), so one outside Qt's
  // enum falls back to white.
  if (n < int(Qt::color0) || n > int(Qt::transparent)) return QColor(Qt::white);
  return QColor(Qt::GlobalColor(n));
}

namespace {

QPen whitePen(qreal width = 1)
{
  QPen pen(QColor(Qt::white), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  return pen;
}

// One painter run over one record.
struct Run {
  QPainter& p;
  const RecordReader& rd;
  Trace* trace;
  int grey;
  const Request& r;

  void line(const QLine& l)
  {
    p.drawLine(l);
    if (trace) ++trace->lines;
  }
  void lineF(const QLineF& l)
  {
    p.drawLine(l);
    if (trace) ++trace->lines;
  }
  void label(const QString& t, const QRectF& box)
  {
    // Only notes the text and its box for the trace; the caller does the drawing.
    if (!trace) return;
    trace->labels << t;
    trace->boxes << box;
  }
  // Int segment (x1, y1, x2, y2) at off.
  QLine seg(size_t off) const { return QLine(rd.coord(off), rd.coord(off + 4), rd.coord(off + 8), rd.coord(off + 12)); }
  QRect rect(size_t off, int dy = 0) const
  {
    return recordRect(rd.coord(off), rd.coord(off + 4) + dy, rd.coord(off + 8), rd.coord(off + 12) + dy);
  }
  // Double segment at off, truncated to ints, moved down by dy.
  void axis(size_t off, int dy)
  {
    QLine l;
    if (axisRun(int(rd.f64(off)), int(rd.f64(off + 8)) + dy, int(rd.f64(off + 16)), int(rd.f64(off + 24)) + dy, true, &l))
      line(l);
  }
  void dashed(size_t off, int dy)
  {
    QLine l;
    // Unordered, so the line keeps the record's direction and the dashes start from its first
    // point.
    if (!axisRun(int(rd.f64(off)), int(rd.f64(off + 8)) + dy, int(rd.f64(off + 16)), int(rd.f64(off + 24)) + dy, false, &l))
      return;
    const QPen keep = p.pen();
    p.setPen(QPen(QColor(grey, grey, grey, 255), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    line(l);
    p.setPen(keep);
  }
  QLineF lineAt(size_t off) const { return QLineF(rd.f64(off), rd.f64(off + 8), rd.f64(off + 16), rd.f64(off + 24)); }

  void boxed(const QRectF& box, const QString& t, int colour)
  {
    const QPen keep = p.pen();
    p.setPen(globalColour(colour));
    p.setBrush(Qt::black);
    p.drawRect(box);
    p.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, t);
    // Brush and pen go back to what the line drawing expects, because axis() and the other helpers
    // use whatever the painter holds.
    p.setBrush(Qt::NoBrush);
    p.setPen(keep);
    label(t, box);
  }
  void plain(const QRectF& box, const QString& t, int colour)
  {
    const QPen keep = p.pen();
    p.setPen(globalColour(colour));
    p.setBrush(Qt::NoBrush);
    p.drawText(box, t, QTextOption());
    p.setPen(keep);
    label(t, box);
  }

  void vector();
  void wave();
  void histogram();
  void chroma();
  void lineSet();
};

void Run::vector()
{
  // The record stores the centre with y before x.
  const int radius = rd.coord(40), cy = rd.coord(44), cx = rd.coord(48);
  p.drawEllipse(QPoint(cx, cy), radius, radius);
  if (trace) ++trace->lines;
  // The 21 segments of 16 bytes fill offsets 52 to 387, right up to the first target at 388.
  for (int n = 0; n <= 20; ++n) {
    if (n >= 14 && n <= 17 && (r.flags & FlagNoAngleMarkers)) continue;
    if (n == 20 && (r.flags & FlagNoSkinTone)) continue;
    line(seg(52 + 16 * size_t(n)));
  }
  const bool coloured = r.flags & FlagColour;
  for (size_t k = 0; k < 6; ++k) {
    const QString text = rd.text(3268 + 3 * k, 3);
    // Each colour byte works as a switch: any nonzero value gives full 255, so only pure colours
    // and mixes of them occur.
    const QColor c(rd.u8(3288 + 4 * k) ? 255 : 0, rd.u8(3289 + 4 * k) ? 255 : 0, rd.u8(3290 + 4 * k) ? 255 : 0, 255);
    auto target = [&](size_t base) {
      if (coloured) p.setPen(QPen(c, 1.75, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
      // A target is 14 segments of 16 bytes, hence the step of 224 per target; the white pen is
      // restored after it for the text and the next lines.
      for (size_t s = 0; s < 14; ++s) line(seg(base + 224 * k + 16 * s));
      if (coloured) p.setPen(whitePen());
    };
    if (!(r.flags & FlagNoMarks100)) {
      target(388);
      // The name is drawn once per target: beside the 75 mark when that is shown, beside the 100
      // mark only when the 75 marks are off.
      if (r.flags & FlagNoMarks75) {
        const QRectF box(rect(1732 + 16 * k));
        p.drawText(box, text, QTextOption());
        label(text, box);
      }
    }
    if (!(r.flags & FlagNoMarks75)) {
      target(1828);
      const QRectF box(rect(3172 + 16 * k));
      p.drawText(box, text, QTextOption());
      label(text, box);
    }
  }
  if (rd.i32(8320) == 1 && !(r.flags & FlagNoLumaStick)) {
    const QPoint p0(rd.coord(8208), rd.coord(8212)), p1(rd.coord(8216), rd.coord(8220));
    const QPoint p2(rd.coord(8224), rd.coord(8228)), p3(rd.coord(8232), rd.coord(8236));
    // The four lines close a quadrilateral in which p0 and p3 are opposite corners, so the order
    // p0, p1, p2, p3 is not the way round it.
    line(QLine(p0, p1));
    line(QLine(p0, p2));
    line(QLine(p2, p3));
    line(QLine(p1, p3));
    for (size_t m = 0; m < 5; ++m) line(seg(8240 + 16 * m));
  }
}

void Run::wave()
{
  const bool rgb = r.scopeType == 4;
  const bool lumaOnly = (!rgb && (r.flags & FlagOnlyLuma)) || (r.flags & FlagComposite);
  const bool parade = r.flags & (FlagParade | FlagComposite);
  // Three passes stack the channels one below the other; a parade or a single trace needs only
  // one.
  const int passes = (!lumaOnly && !parade) ? 3 : 1;
  // Three channels side by side with two gaps of 15: axes at x = 40 and x = 670 give (630 - 30) /
  // 3 = 200 per channel. The captions below step by the same chanW + 15.
  const int chanW = int((rd.f64(80) - rd.f64(48) - 30) / 3.0);
  // Each capacity is the number of entries the record has room for, such as 50 entries of 32 bytes
  // from 112 to 1712; a larger one would read into the next array.
  const int cA = rd.count(4912, 50), cB = rd.count(4916, 50), cC = rd.count(4920, 50);
  const int cD1 = rd.count(8128, 50), cD2 = rd.count(8132, 50), cG = rd.count(10704, 15);
  const int left = rd.coord(0), right = rd.coord(8), bottom = rd.coord(12);
  const int passH = rd.coord(16536);
  const int third = r.size.height() / 3;
  static const char* const rgbNames[3] = {"red", "green", "blue"};
  static const char* const yuvNames[3] = {"y luma", "cb chroma", "cr chroma"};
  const char* const* names = rgb ? rgbNames : yuvNames;
  // A label set: first texts, other texts, their rectangles, two counts.
  auto labelSet = [&](size_t t1, size_t t2, size_t r1, size_t r2, size_t counts, bool first, int off) {
    const int c1 = rd.count(counts, 50), c2 = rd.count(counts + 4, 50);
    for (int m = 0; m < std::max(c1, c2); ++m) {
      const QString a = rd.text(t1 + 12 * size_t(m), 12), b = rd.text(t2 + 12 * size_t(m), 12);
      // The first text is used only in the first pass; where it is empty, and in every later pass,
      // the second text and rectangle take over.
      if (!a.isEmpty() && m < c1 && first)
        boxed(QRectF(rect(r1 + 16 * size_t(m), off)), a, Qt::white);
      else if (!b.isEmpty() && m < c2)
        boxed(QRectF(rect(r2 + 16 * size_t(m), off)), b, Qt::white);
    }
  };
  int off = 0;
  for (int pass = 0; pass < passes; ++pass) {
    const bool first = pass == 0;
    for (int j = 0; j < std::max(cA, cB); ++j) {
      // The first pass draws the first set if it has any entries and otherwise the second; later
      // passes draw the second alone.
      if (first && cA != 0) {
        if (j < cA) axis(112 + 32 * size_t(j), off);
      } else if (j < cB) {
        axis(1712 + 32 * size_t(j), off);
      }
    }
    for (int j = 0; j < cC; ++j) axis(3312 + 32 * size_t(j), off);
    for (int j = 0; j < std::max(cD1, cD2); ++j) {
      if (j < cD1) dashed(4928 + 32 * size_t(j), off);
      if (j < cD2) dashed(6528 + 32 * size_t(j), off);
    }
    labelSet(10908, 11508, 12108, 12908, 13708, first, off);
    labelSet(13716, 14316, 14916, 15716, 16516, first, off);
    if (rd.u8(16524)) {
      const int W = right - left;
      // Spans the middle two thirds: left = 40 and W = 600 give x from 140 to 540.
      const int x1 = left + W / 2 - W / 3, x2 = left + W / 2 + W / 3;
      if (passes == 3) {
        // The caption sits under the trace unless its 16 rows would pass the end of the pass's
        // third. With third = 200, bottom = 190 gives 184 + off, while bottom = 150 gives 150 +
        // off.
        const int top = bottom + 16 > third ? third + off - 16 : bottom + off;
        boxed(QRectF(recordRect(x1, top, x2, top + 16)), names[pass], Qt::white);
      } else if (lumaOnly) {
        const int top = bottom + off;
        const QString t = (r.flags & FlagComposite) ? QString(rgb ? "RGB" : "comp") : QString("y luma");
        boxed(QRectF(recordRect(x1, top, x2, top + 16)), t, Qt::white);
      } else {
        const int top = bottom + off, s = chanW / 3;
        for (int c = 0; c < 3; ++c) {
          // Centres a box of width 2 * s on each channel: left = 40, chanW = 200 and s = 66 give
          // 74 to 206 for the first and 289 to 421 for the second.
          const int bx = left + chanW / 2 - s + c * (chanW + 15);
          boxed(QRectF(recordRect(bx, top, bx + 2 * s, top + 16)), names[c], Qt::white);
        }
      }
    }
    // The field is only tested for nonzero, and 20 entries are then read; an all-zero entry draws
    // nothing because axisRun() rejects a point.
    if (rd.i32(9736) != 0)
      for (size_t j = 0; j < 20; ++j) axis(8136 + 32 * j, off);
    if (rd.i32(10904) != 0)
      for (size_t o : {10776, 10712, 10744, 10872, 10808, 10840}) axis(o, off);
    axis(48, off);
    axis(80, off);
    // The record holds two sets of 15 entries one after the other; the second and third passes of
    // a non-RGB scope take the set that starts at entry 15.
    const bool chromaPass = passes == 3 && !rgb && pass > 0;
    for (int m = 0; m < cG; ++m) axis(9744 + 32 * size_t(chromaPass ? m + 15 : m), off);
    off += passH;
    if (trace) ++trace->passes;
  }
}

void Run::histogram()
{
  const int passes = (r.flags & FlagOnlyLuma) ? 1 : 3;
  const int cAB = rd.count(3312, 50), cD = rd.count(3640, 10), cC = rd.count(3840, 6), cL = rd.count(4496, 50);
  const int top = rd.coord(4), passH = rd.coord(5312);
  static const char* const yuv[3] = {"Y", "cb", "cr"};
  static const char* const rgb[3] = {"red", "green", "blue"};
  int off = 0;
  for (int pass = 0; pass < passes; ++pass) {
    const bool last = pass == passes - 1;
    for (int j = 0; j < cAB; ++j) {
      axis(112 + 32 * size_t(j), off);
      axis(1712 + 32 * size_t(j), off);
      // Labels belong under the bottom trace only, and one whose index is not below cAB is never
      // reached.
      if (last && j < cL) {
        const QString t = rd.text(3844 + 9 * size_t(j), 9);
        if (!t.isEmpty()) boxed(QRectF(rect(4504 + 16 * size_t(j), off)), t, rd.i32(4296 + 4 * size_t(j)));
      }
    }
    axis(48, off);
    axis(80, off);
    for (int j = 0; j < cC; ++j) axis(3648 + 32 * size_t(j), off);
    for (int j = 0; j < cD; ++j) axis(3320 + 32 * size_t(j), off);
    // The channel letter hangs below a line under the trace top, between
    // the scale pair that follows the dashed guides.
    const size_t n = size_t(std::min(cD, 49));
    // A left line ending at x = 100 and a right one starting at x = 130 give a span from 120 to
    // 170.
    const int lx = int(rd.f64(112 + 32 * n + 16) + 20.0), rx = int(rd.f64(1712 + 32 * n) + 40.0);
    const int y = top + off + 20;
    plain(QRectF(recordRect(lx, y, rx, y)), (r.flags & FlagComposite) ? rgb[pass] : yuv[pass], Qt::white);
    off += passH;
    if (trace) ++trace->passes;
  }
}

void Run::chroma()
{
  const int cP = rd.count(3976, 11), cQ = rd.count(3264, 50), cL = rd.count(4880, 50);
  for (int i = 0; i < cP; ++i) {
    // These segments are drawn as stored, not through axisRun(), so slanted lines and fractions of
    // a pixel survive.
    lineF(lineAt(3272 + 32 * size_t(i)));
    lineF(lineAt(3624 + 32 * size_t(i)));
  }
  auto rectAt = [&](size_t o) { return recordRectF(rd.f64(o), rd.f64(o + 8), rd.f64(o + 16), rd.f64(o + 24)); };
  for (int i = 0; i < cQ; ++i) {
    lineF(lineAt(64 + 32 * size_t(i)));
    lineF(lineAt(1664 + 32 * size_t(i)));
    // Labels are tied to the line pairs: the smaller of cQ and cL decides how many are drawn.
    if (i >= cL) continue;
    const QString a = rd.text(3980 + 9 * size_t(i), 9), b = rd.text(4430 + 9 * size_t(i), 9);
    if (!a.isEmpty()) boxed(rectAt(4888 + 32 * size_t(i)), a, Qt::white);
    if (!b.isEmpty()) boxed(rectAt(6488 + 32 * size_t(i)), b, Qt::white);
  }
}

void Run::lineSet()
{
  // The capacities again match the layout: 70 segments of 16 bytes from 44 end at 1164, where the
  // label count sits.
  const int cS = rd.count(40, 70), cL = rd.count(1164, 16);
  for (int i = 0; i < cS; ++i) lineF(QLineF(seg(44 + 16 * size_t(i))));
  for (int i = 0; i < cL; ++i) boxed(QRectF(rect(1168 + 16 * size_t(i))), rd.text(1424 + 9 * size_t(i), 9), Qt::white);
}

}  // namespace

QImage paint(const Request& r, Trace* trace)
{
  // Relies on the kinds being numbered in sequence from KindVector to KindLineSet. A null image
  // means an unusable request or a failed allocation, whereas a hidden graticule returns a valid,
  // fully transparent image.
  if (r.kind < KindVector || r.kind > KindLineSet) return QImage();
  const int w = r.size.width(), h = r.size.height();
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return QImage();
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return img;
  // A new QImage holds undefined pixels, so it must be cleared before the early return below.
  img.fill(Qt::transparent);
  if (r.flags & FlagNoGraticule) return img;
  // The reader points into r.record without copying, so the record must stay unchanged until
  // drawing ends.
  const RecordReader rd(reinterpret_cast<const uint8_t*>(r.record.constData()), size_t(r.record.size()));
  // 100 % draws at 0.99: a graticule never fully hides the trace under it.
  const float i = r.intensity >= 100 ? 0.99f : float(std::max(0, r.intensity)) / 100.0f;
  // Used for the dashed guides, which are dimmed by this grey and by the opacity too: intensity 50
  // gives grey 127, and 100 gives 252.
  const int grey = std::max(0, std::min(255, int(255 * i)));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  p.setPen(whitePen());
  p.setOpacity(i);
  Run run{p, rd, trace, grey, r};
  switch (r.kind) {
  case KindVector: run.vector(); break;
  case KindWave: run.wave(); break;
  case KindHistogram: run.histogram(); break;
  case KindChroma: run.chroma(); break;
  case KindLineSet: run.lineSet(); break;
  }
  p.setOpacity(1);
  // Ends painting before the image is handed out, so that no active painter is still attached to
  // it.
  p.end();
  return img;
}

}  // namespace graticule
