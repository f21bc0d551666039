// The browser's two push buttons: QFolderButton, drawn as its picture only
// and reporting every mouse move; QRollOverButton, a translucent rounded
// scroll button that lets clicks fall through.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QString>

class QMouseEvent;

class QFolderButton : public QPushButton {
  Q_OBJECT
public:
  explicit QFolderButton(const QString& picturePath = QString(), QWidget* parent = nullptr);
  ~QFolderButton() override;
  void setImage(const QString& path);
  const QPixmap* picture() const { return m_picture; }

signals:
  void mouseMove(QMouseEvent* event);

protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QPixmap* m_picture = nullptr;
};

class QRollOverButton : public QPushButton {
  Q_OBJECT
public:
  explicit QRollOverButton(QWidget* parent = nullptr);
  ~QRollOverButton() override;
  void setCornerFlags(bool a, bool b, bool c, bool d);
  void setImage(const QString& path);
  double opacity() const { return m_opacity; }
  void setMaxOpacity(double max) { m_maxOpacity = max; }
  void setOpacity(double x);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool m_cornerA = false, m_cornerB = false, m_cornerC = false, m_cornerD = false;
  double m_opacity = 0.0;
  double m_maxOpacity = 0.4;
  QPixmap* m_picture = nullptr;
};

// Passes the button's mouse moves to the receiver's onMouseMove(QMouseEvent*).
void connectOverlayMouseMove(QFolderButton* button, QObject* receiver);
