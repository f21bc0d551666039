// A picture button on a rounded black plate with the glass look.
#ifndef LUMRIX_QIMAGEBUTTON_H
#define LUMRIX_QIMAGEBUTTON_H

#include <QPixmap>
#include <QPushButton>

#include <memory>

class QImageButton : public QPushButton {
  Q_OBJECT
public:
  explicit QImageButton(const QString& path, QWidget* parent = nullptr);

  // Loads the picture, scaled down to the button's width - 8 when wider.
  void setImage(const QString& path);
  void setSelected(bool on);
  bool isSelected() const { return selected; }
  void setActive(bool on);
  const QPixmap* picture() const { return image.get(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  bool selected = false;
  bool active = true;
  QString imagePath;
  std::unique_ptr<QPixmap> image;
};

#endif
