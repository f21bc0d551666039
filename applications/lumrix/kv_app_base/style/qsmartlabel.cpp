/*
 * Draws up to three coloured count badges side by side in place of the label's own text. The
 * setters store a count and ask for a repaint; paintEvent then shares the width among the badges
 * that show.
 */
#include "kv_app_base/style/qsmartlabel.h"

#include <QPainter>

QSmartLabel::QSmartLabel(QWidget* parent) : QLabel(parent)
{
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void QSmartLabel::setInfoCount(int n)
{
  info = n;
  update();
}

void QSmartLabel::setWarningCount(int n)
{
  warning = n;
  update();
}

void QSmartLabel::setErrorCount(int n)
{
  error = n;
  update();
}

void QSmartLabel::paintEvent(QPaintEvent*)
{
  if (info < 0 && warning < 0 && error < 0) return;
  struct Badge {
    int count;
    QColor colour;
  };
  const Badge all[] = {{info, QColor(235, 235, 235)}, {warning, QColor(255, 255, 150)}, {error, QColor(255, 150, 150)}};
  // Only the badges shown take a place, whichever of them are shown.
  int n = 0;
  // Adds 1 for each count above zero, so neither a zero nor the initial -1 takes a place.
  for (const Badge& b : all) n += b.count > 0;
  if (n == 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  QFont font = p.font();
  font.setBold(true);
  p.setFont(font);
  const QRect band = rect().adjusted(0, 1, 0, -1);
  // n is at least 1 here. Two badges in a label 60 wide get slots of 30, and the inset leaves each
  // 28.
  const int w = band.width() / n;
  QRect badge = QRect(band.left(), band.top(), w, band.height()).adjusted(1, 0, -1, 0);
  for (const Badge& b : all) {
    if (b.count <= 0) continue;
    p.setPen(Qt::NoPen);
    p.setBrush(b.colour);
    p.drawRoundedRect(badge, 3, 3);
    p.setPen(Qt::black);
    p.drawText(badge, Qt::AlignCenter, QString::number(b.count));
    badge.translate(w, 0);
  }
}
