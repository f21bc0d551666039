// Small painted pieces of the status displays: `QStatusItem`, one line (or
// more) of text with an optional caption before it, its own colour, size,
// alignment and opacity, optionally clickable with a selection marker; and
// `QStatusLabel`, a label that reports left clicks (the large timecode).
#ifndef LUMRIX_QSTATUSITEM_H
#define LUMRIX_QSTATUSITEM_H

#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QPixmap;

class QStatusItem : public QWidget {
  Q_OBJECT
public:
  QStatusItem(const QString& text, QWidget* parent);
  ~QStatusItem() override;

  // With a caption the item shows "<caption>: <value>".
  void setValueText(const QString& value);
  void setLabel(const QString& label);
  QString label() const { return m_label; }
  QString text() const { return m_text; }
  void setColor(const QColor& color);
  QColor color() const { return m_color; }
  void setPointSize(int points);
  int pointSize() const { return m_pointSize; }
  void setBold(bool bold);
  void setItalic(bool italic);
  void setTextFlags(int flags);
  int textFlags() const { return m_flags; }
  void setOpacity(double opacity);
  double opacity() const { return m_opacity; }
  void setClickable(bool clickable);
  void setClickableWithMarker(bool clickable);
  bool isClickable() const { return m_clickable; }
  bool isMarkerShown() const { return m_showMarker; }
  bool hasMarker() const { return m_marker != nullptr; }
  QRect markerRect() const;
  void setToolTipText(const QString& tip);
  QString toolTipText() const { return m_tooltip; }

signals:
  void click();
  void click(QString text, QPoint pos);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void applyFont();

  QPixmap* m_marker = nullptr;
  bool m_clickable = false;
  bool m_showMarker = false;
  double m_opacity = 1.0;
  QColor m_color = QColor(255, 255, 255, 255);
  int m_flags = Qt::AlignHCenter | Qt::AlignVCenter;
  int m_pointSize = 10;
  bool m_bold = false;
  bool m_italic = false;
  QString m_label;
  QString m_value;  // the value without its caption
  QString m_text;   // what is painted
  QString m_tooltip;
};

class QStatusLabel : public QLabel {
  Q_OBJECT
public:
  QStatusLabel(const QString& text, QWidget* parent);

signals:
  void click();
  void click(QString text, QPoint pos);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

#endif
