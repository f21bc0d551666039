/*
 * Draws the toolbar extension arrows as vector chevrons. standardIcon() catches the two
 * extension-button requests and leaves other icons to QProxyStyle. extensionIcon() wraps a
 * ChevronEngine in a QIcon, which takes ownership of it, and pixmap() renders through paint(), so
 * both routes give the same shape.
 */
#include "startup/lumrixstyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Two chevrons, as the platform's extension arrow shows them.
class ChevronEngine : public QIconEngine {
public:
  explicit ChevronEngine(bool horizontal) : m_horizontal(horizontal) {}
  QIconEngine* clone() const override { return new ChevronEngine(m_horizontal); }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
  {
    // The shorter side sets the size and the shape is centred: a 30 by 20 rect gives side 20,
    // starting 5 from the left.
    const qreal side = qMin(rect.width(), rect.height());
    const QPointF origin = QRectF(rect).center() - QPointF(side / 2, side / 2);
    QPainterPath path;
    // In a unit square: two ">" shapes, the second beside the first.
    for (const qreal x : {0.22, 0.50}) {
      path.moveTo(x, 0.25);
      path.lineTo(x + 0.22, 0.50);
      path.lineTo(x, 0.75);
    }
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.scale(side, side);
    if (!m_horizontal) {
      // Pointing down: the same shape turned a quarter about the centre.
      t.translate(0.5, 0.5);
      // QTransform applies the last call first: centre to origin, turn, move back. The tip at
      // (0.44, 0.50) lands on (0.50, 0.44).
      t.rotate(90);
      t.translate(-0.5, -0.5);
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor ink(mode == QIcon::Disabled ? QColor(120, 120, 120) : QColor(60, 60, 60));
    // The path is mapped, not the painter, so the pen width is not scaled: side 16 gives 1.6, side
    // 8 is held at 1.0.
    painter->setPen(QPen(ink, qMax<qreal>(1.0, side / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(t.map(path));
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
  {
    QPixmap pm(size);
    // A new QPixmap has undefined pixels, so it is cleared first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }

private:
  bool m_horizontal;
};

} // namespace

LumrixStyle::LumrixStyle() : QProxyStyle() {}

QIcon LumrixStyle::extensionIcon(bool horizontal) { return QIcon(new ChevronEngine(horizontal)); }

QIcon LumrixStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const
{
  switch (icon) {
  case SP_ToolBarHorizontalExtensionButton: return extensionIcon(true);
  case SP_ToolBarVerticalExtensionButton: return extensionIcon(false);
  default: return QProxyStyle::standardIcon(icon, option, widget);
  }
}
