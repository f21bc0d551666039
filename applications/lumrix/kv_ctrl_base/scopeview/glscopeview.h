// The wave/vector panel's scope area: six scope surfaces, one per scope
// slot of the engine, of which the first one, two, four or six are tiled
// over the view (three: three small tiles down the left and a large one on
// the right, over four slots). What no tile covers is painted white.
// The surfaces (an OpenGL context and a frame clock each) are made when the
// view is first shown or a surface is first asked for, not with the view:
// the panel is made at start-up, hidden, and the first picture does not
// wait for them. What is set before applies when they are made.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class GLVideo;
class QMouseEvent;

class GLScopeView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSurfaces = 6;

  explicit GLScopeView(QWidget* parent);
  ~GLScopeView() override;

  void setQuadCount(int n);
  int quadCount() const { return m_quadCount; }
  // The tile of surface `index` for the current count (Qt's inclusive
  // edges); the whole view for counts without an arrangement.
  QRect tileRect(int index) const;
  // Surfaces shown for a tile count.
  static int visibleFor(int count);

  void stopDrawing();
  int setVideoSize(QString name, int width, int height);
  int setVideoSize(int index, QString name, int width, int height);
  int createTextures(int index);
  void bufferSize(int index, int* width, int* height) const;
  void bufferSize(int* width, int* height) const;
  void setZoom(int index, double zoom);
  GLVideo* surface(int index) const;
  // The surfaces exist (shown once, or asked for).
  bool surfacesMade() const { return m_made; }

signals:
  void hoverPoint(QMouseEvent* event);

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void layoutSurfaces();
  // Makes the six surfaces once, with the count, sizes and zooms set so far.
  void makeSurfaces() const;
  void showSurfaces() const;
  bool indexOk(int index) const { return index >= 0 && index < kSurfaces; }

  mutable GLVideo* m_surfaces[kSurfaces] = {};
  mutable bool m_made = false, m_making = false;
  int m_quadCount = 1;
  // Set before the surfaces were made.
  struct Pending {
    bool sized = false;
    QString name;
    int width = 0, height = 0;
    bool zoomed = false;
    double zoom = 1.0;
  };
  Pending m_pending[kSurfaces];
};
