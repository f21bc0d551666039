// The wave/vector panel's scope area: six scope surfaces, one per scope
// slot of the engine, of which the first one, two, four or six are tiled
// over the view (three: three small tiles down the left and a large one on
// the right, over four slots). What no tile covers is painted white.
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

signals:
  void hoverPoint(QMouseEvent* event);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void layoutSurfaces();
  bool indexOk(int index) const { return index >= 0 && index < kSurfaces; }

  GLVideo* m_surfaces[kSurfaces] = {};
  int m_quadCount = 1;
};
