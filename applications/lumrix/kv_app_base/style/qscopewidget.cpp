/*
 * Paints one tile of a grid and reports a click on it by column and row. The caption comes from a
 * fixed table of type numbers, which also supplies the list of choices. A click selects this tile
 * but leaves the others as they are, so deselecting them is up to the receiver of clicked.
 */
#include "kv_app_base/style/qscopewidget.h"

#include <QMouseEvent>
#include <QPainter>

#include "kv_app_base/style/kvtheme.h"

namespace {

struct ScopeType {
  int type;
  const char* label;
};
// The numbers have a gap (6 to 9 have no entry), so entries are found by value, not by position.
constexpr ScopeType kScopeTypes[] = {
    {0, "Picture"},         {1, "Vector"},        {2, "Waveform"},     {3, "Waveform RGB"},
    {4, "Histogram"},       {5, "Chromaticity"},  {10, "Status"},      {11, "Audio Vector"},
    {12, "Audio Phase"},    {13, "Audio Histogram"}, {14, "Audio Wave"}, {15, "Audio Spectrum"},
    {16, "Audio Meters"},   {17, "Loudness"},     {18, "Surround"},  {19, "AV Sync"},
};

}  // namespace

QList<QPair<int, QString>> scopeTypeChoices()
{
  QList<QPair<int, QString>> list;
  for (const ScopeType& s : kScopeTypes) list.append({s.type, QString::fromLatin1(s.label)});
  return list;
}

QString scopeTypeLabel(int type)
{
  for (const ScopeType& s : kScopeTypes)
    if (s.type == type) return s.label;
  return "N/A";
}

QScopeWidget::QScopeWidget(int index_, int column_, int row_, QWidget* parent)
    : QWidget(parent), index(index_), column(column_), row(row_)
{
  setMouseTracking(true);
}

void QScopeWidget::setSelected(bool on, bool notify)
{
  selected = on;
  update();
  if (on && notify) emit clicked(column, row);
}

void QScopeWidget::setScopeType(int type)
{
  text = scopeTypeLabel(type);
  update();
}

QString QScopeWidget::quadName() const { return QString("quad%1%2").arg(column).arg(row); }

void QScopeWidget::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  const QRect tile = rect().adjusted(2, 2, -2, -2);
  p.setPen(Qt::NoPen);
  p.fillRect(tile, selected ? QColor(20, 20, 20) : QColor(0, 0, 0));
  if (selected) {
    p.setPen(QPen(QColor(215, 215, 215), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(tile);
  }
  QFont f = font();
  f.setBold(true);
  // A font sized in pixels reports a point size of -1, and setPointSize needs a value above zero,
  // hence the lower bound of 1.
  f.setPointSize(qMax(1, scaleForDpi(f.pointSize() + 10, true)));
  p.setFont(f);
  p.setPen(QColor(215, 215, 215));
  p.drawText(rect(), Qt::AlignCenter, text);
  kvDrawDim(&p, rect());
}

// Accepting the press keeps it from passing on to the parent widget.
void QScopeWidget::mousePressEvent(QMouseEvent* event) { event->accept(); }

void QScopeWidget::mouseReleaseEvent(QMouseEvent* event)
{
  event->accept();
  if (selected) return;
  // No notification here, because the next line emits clicked itself; with true the signal would
  // go out twice.
  setSelected(true, false);
  emit clicked(column, row);
}
