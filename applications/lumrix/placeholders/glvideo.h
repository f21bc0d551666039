// The OpenGL video surface, in its least form: it keeps the overlay and
// marker switches it is given (logging every call, placeholders/calllog.h)
// and paints the engine's current picture: each paint asks the engine for
// it through item 64010, which uploads it into the surface's texture with
// the display's conversion program current, draws that into a picture-sized
// frame buffer and shows the frame buffer fitted to the surface.
#pragma once

#include <QImage>
#include <QOpenGLWidget>
#include <QString>

#include <memory>

class QOpenGLFramebufferObject;
class QTimer;

// True while a preview engine is open.
bool isEngineOpen();

class GLVideo : public QOpenGLWidget {
  Q_OBJECT
public:
  explicit GLVideo(QWidget* parent);
  ~GLVideo() override;

  // Application-wide overlay switches (both off at start).
  static bool s_showFrameRate;
  static bool s_forceText;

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
  int createTextures();
  void freeBuffers();
  void stopDraw();
  void updateGL();
  void attachWorker(QObject* worker, void* data);

  bool isActionSafe() const { return m_actionSafe; }
  bool isTitleSafe() const { return m_titleSafe; }
  bool isSafeSD() const { return m_safeSD; }
  bool isSafeSDOuter() const { return m_safeSDOuter; }
  bool fullScreenFlag() const { return m_fullScreen; }
  bool showTips() const { return m_showTips; }
  bool noSignal() const { return m_noSignal; }
  QString signalText() const { return m_signalText; }
  double frameRate() const { return m_frameRate; }
  QString videoName() const { return m_name; }
  int videoWidth() const { return m_width; }
  int videoHeight() const { return m_height; }
  // Pictures taken from the engine so far.
  int picturesShown() const { return m_pictures; }

  QSize sizeHint() const override { return QSize(1080, 608); }
  QSize minimumSizeHint() const override { return QSize(360, 243); }

signals:
  void hoverPoint(QMouseEvent* event);
  void toggleFull();
  void processVolume(bool inc);
  void resetVolume();
  void clickDisplay();
  void pulse();
  void pickColor();

protected:
  void initializeGL() override;
  void paintGL() override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  // Takes a new picture from the engine into m_picture; true when one came.
  bool fetchPicture();
  void drawPicture();

  bool m_actionSafe = false, m_titleSafe = false, m_safeSD = false, m_safeSDOuter = false;
  bool m_graphicSafe = false, m_pictureFrame = false, m_activeRegion = false;
  bool m_showTimecode = false, m_fullScreen = false, m_standard = false, m_showTips = false;
  bool m_noSignal = false;
  QString m_signalText;
  double m_frameRate = 0;
  QString m_name;
  int m_width = 0, m_height = 0;
  unsigned m_texture = 0;
  int m_pictures = 0;
  const void* m_firstShownFor = nullptr; // the engine whose first picture was logged
  std::unique_ptr<QOpenGLFramebufferObject> m_picture;
  QTimer* m_drawTimer = nullptr;
  QObject* m_worker = nullptr;
  void* m_workerData = nullptr;
};
