// A push button that shows only its picture, under the dim overlay.
#ifndef LUMRIX_QSIMPLEPIXMAPBUTTON_H
#define LUMRIX_QSIMPLEPIXMAPBUTTON_H

#include <QPushButton>
#include <QString>

class QPixmap;

class QSimplePixmapButton : public QPushButton {
  Q_OBJECT
public:
  QSimplePixmapButton(const QString& picture, QWidget* parent);
  ~QSimplePixmapButton() override;

  void setPixmap(const QString& picture);
  int pixmapWidth() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QPixmap* m_picture = nullptr;
};

#endif
