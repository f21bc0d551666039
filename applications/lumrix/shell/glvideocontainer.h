// The widget where the picture goes: holds the OpenGL video surface and the
// on-video colour picker, can draw a white frame round the surface, passes
// the surface's user signals on and carries the window's commands to it.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class GLVideo;
class QColorPicker;
class QRecentWidget;

class GLVideoContainer : public QWidget {
  Q_OBJECT
public:
  explicit GLVideoContainer(QWidget* parent);
  ~GLVideoContainer() override;

  void setFramed(bool framed);
  bool isFramed() const { return m_framed; }
  // The width stays 4 whether or not the frame is drawn; isFramed() tells if it applies.
  int border() const { return m_border; }
  // show() and hide() come through here too, as QWidget turns them into calls of this virtual.
  void setVisible(bool visible) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The container keeps ownership of what these three return; callers must not delete it.
  GLVideo* surface() const { return m_surface; }
  QColorPicker* picker() const { return m_picker; }
  QRecentWidget* recent() const { return m_recent; }

  // Forwarded to the surface.
  void setActionSafe(bool on);
  void setTitleSafe(bool on);
  void setSafeSD(bool on);
  void setSafeSDOuter(bool on);
  void setGraphicSafe(bool on);
  void setPictureFrame(bool on);
  void setActiveRegion(bool on);
  void setShowTimecode(bool on);
  void setFullScreen(bool on);
  void setStandardFlag(bool on);
  void setShowTips(bool on);
  void setNoSignal(bool on);
  void setSignalText(QString text);
  void updateTimecode(int source);
  void showVolume(int value, bool show);
  void setFrameRate(double rate);
  int SetVideoSize(QString name, int width, int height);
  int createTextures(bool pictureStorage = true);
  void freeBuffers();
  void stopDraw();
  void updateGL();
  // MainWindow hands in either Qt's shared context with null data, or its own context with that
  // context's functions.
  void attachWorker(QObject* worker, void* data);
  bool isActionSafe() const;
  bool isTitleSafe() const;
  bool isSafeSD() const;
  bool isSafeSDOuter() const;

signals:
  // The event is valid only while the signal is being emitted, so slots must be connected
  // directly, not queued.
  void hoverPoint(QMouseEvent* event);
  void toggleFull();
  void processVolume(bool inc);
  void resetVolume();
  void clickDisplay();
  void firstPictureShown();

public slots:
  // The non-const reference has to match the picker's signal signature, or the string-based
  // connect fails at run time.
  void onColorPicked(QColor& color);
  void onPickColor();
  void onPulse();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  void layoutSurface();

  bool m_framed = false;
  int m_border = 4;
  GLVideo* m_surface = nullptr;
  // Made without a parent, unlike the two widgets beside it, so the destructor deletes it.
  QColorPicker* m_picker = nullptr;
  QRecentWidget* m_recent = nullptr;
};
