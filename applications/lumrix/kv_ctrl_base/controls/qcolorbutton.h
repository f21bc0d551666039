// A colour swatch that opens a colour dialog when clicked.
#ifndef LUMRIX_QCOLORBUTTON_H
#define LUMRIX_QCOLORBUTTON_H

#include <QColor>
#include <QPushButton>

// Holds the one colour that the swatch paints and the dialog starts from; setColor stores a new
// value without emitting anything, while a choice accepted in the dialog goes out through
// colorPicked.
class QColorButton : public QPushButton {
  Q_OBJECT
public:
  explicit QColorButton(QWidget* parent = nullptr);

  void setColor(const QColor& c) { colour = c; }
  QColor color() const { return colour; }
  int red() const { return colour.red(); }
  int green() const { return colour.green(); }
  int blue() const { return colour.blue(); }

signals:
  void colorPicked(QColor color);

public slots:
  void onClicked();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QColor colour{35, 225, 215};
};

#endif
