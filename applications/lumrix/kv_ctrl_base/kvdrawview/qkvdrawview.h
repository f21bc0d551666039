// The draw-library scope view: the scope engine draws its scope pictures
// into a shared 32-bit canvas that the view's render thread owns; the
// thread waits for the canvas's change event, copies the pixels under the
// canvas lock and hands the copy to the view, which paints it. The view
// also places up to six scope tiles and sends each tile's settings (items
// 64007 and 64011) to the engine.
//
// Threads: every operation of the view and the thread's attachCanvas,
// resizeCanvas, setScopeSlot, activeArea and requestStop run on the GUI
// thread, and only they call the engine. The render thread touches the
// canvas alone; pictures cross to the view as implicitly shared QImage
// copies tagged with the run that made them, so a picture from an earlier
// run, or of another size, is dropped.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include <QImage>
#include <QMutex>
#include <QRect>
#include <QSize>
#include <QThread>
#include <QWaitCondition>
#include <QWidget>

#include "kv_ctrl_base/scopeview/scopeslot.h"
#include "mediacmd.h"

class QTimer;

class RenderThread : public QThread {
  Q_OBJECT
public:
  explicit RenderThread(QObject* parent = nullptr);
  // Stops the thread and waits for it: a running thread is never destroyed.
  ~RenderThread() override;

  // Makes the canvas at size when there is none (sizes 1 to 16384 a side),
  // hands it to the engine (item 64006) and starts the thread. Answers the
  // canvas's byte count, 0 when no canvas could be made.
  int attachCanvas(QSize size);
  // Takes the canvas back from the engine (item 64006 with a null handle).
  void detachCanvas(void* handle);
  // Ends the thread and waits for it (at once for one never started), then
  // takes the canvas back from the engine and releases it. The thread may
  // be started again by attachCanvas.
  void requestStop();
  // Slot i (0 to 5) = s; with an engine open sends items 64007 and 64011.
  void setScopeSlot(int i, const ScopeSlot& s);
  void setScopeRect(int i, const QRect& r);
  void setScopeType(int type);
  // The engine's active-area answer (item 64008): +56, and +44, +32 in b, c.
  int activeArea(int* b, int* c);
  int bufferSize() const;
  bool isStopping() const { return m_stopRequested.load(); }
  bool isResizePending() const { return m_resizePending.load(); }
  // A canvas of a new size in place of the old (same handle), sent again.
  int resizeCanvas(QSize size);
  // The engine's scope data (item 64012) of lines first to last (at most
  // 64 lines, 8192 bytes each) into out, which holds outBytes. Answers the
  // answer's value, -1 for a refused span or buffer.
  int readScopeData(int value, int first, int last, void* out, size_t outBytes, int* a, int* b);
  int sendCommand(MEDIACMD* block);
  int canvasByteCount() const;
  void releaseCanvas();
  void setDefaultIntensity(int v) { m_defaultIntensity = v; }
  int defaultIntensity() const { return m_defaultIntensity; }

  // The run now going (or last gone): pictures carry it.
  quint64 currentRun() const { return m_run.load(); }
  void* drawHandle() const { return m_drawHandle.load(); }
  QSize canvasSize() const;
  const ScopeSlot& scopeSlot(int i) const;
  // Pictures handed over in this object's life.
  quint64 picturesSent() const { return m_sent.load(); }

  static constexpr int kSlots = 6;
  static constexpr int kMaxSide = 16384;

signals:
  void imageReady();
  void renderedImage(const QImage& picture, quint64 run);
  void noSignal();

public slots:
  void onResize(QSize size);

protected:
  void run() override;

private:
  void idle(int ms);
  bool makeBuffer(QSize size, std::unique_ptr<uint8_t[]>* buffer, int* bytes);
  void dropCanvas();
  void sendSlot(int i);

  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_busy{false};
  int m_scopeType = 2;
  int m_defaultIntensity = 100;
  ScopeSlot m_scopes[kSlots];
  int m_canvasWidth = 720;
  int m_canvasHeight = 480; // negative once the canvas exists (rows top to bottom)
  uint16_t m_bitsPerPixel = 32;
  int m_canvasBytes = 720 * 480 * 4;
  int m_bufferBytes = 0;
  std::atomic<void*> m_drawHandle{nullptr};
  std::unique_ptr<uint8_t[]> m_canvasBuffer;
  QSize m_lastSize, m_pendingSize;
  std::atomic<bool> m_resizePending{false};
  std::atomic<quint64> m_run{0};
  std::atomic<quint64> m_sent{0};
  mutable QMutex m_mutex;     // the canvas buffer, its size and the handle's binding
  QMutex m_wakeLock;          // the idle sleeps, cut short by a stop
  QWaitCondition m_wake;
};

class QKVDrawView : public QWidget {
  Q_OBJECT
public:
  explicit QKVDrawView(QWidget* parent);
  ~QKVDrawView() override;

  // For good: the thread is stopped and deleted; later calls do nothing.
  void shutdown();
  void stopRendering();
  void startRendering();
  void startAtSize(int w, int h);
  // Slot index (0 to 5) takes the record; placeFromQuad writes the tile of
  // its quadrant into the record, otherwise the slot's last rectangle.
  void setScopeSlot(int index, ScopeSlot* slot, bool placeFromQuad);
  void setQuadCount(int count, bool = false);
  int quadCount() const { return m_quadCount; }
  void layoutScopes();
  void setScopeType(int type);
  void setPictureArea(const QRect& r);
  QRect pictureArea() const { return m_pictureArea; }
  void fitScopeArea(QRect& r);
  bool isDataShown() const { return false; }
  bool isDataView() const { return false; }
  void hideData() {}
  void showData() {}
  void resetView() {}
  void refresh() {}
  void setVideoSize(int, int) {}
  int resizeCanvas();
  void setDefaultIntensity(int v);

  QRect tileRect(int quadX, int quadY) const;
  const ScopeSlot& scopeSlot(int i) const;
  RenderThread* renderThread() const { return m_renderThread; }
  bool isShutDown() const { return m_isShutDown; }
  // The picture the view paints now (null: it paints black or nothing).
  QImage currentImage() const;
  quint64 picturesShown() const { return m_shown; }

signals:
  void positionChanged();
  void returnPressed();
  void newPictureArea(int, int);
  void postResize(QSize size);
  void hoverPoint(QMouseEvent* event);
  void toggleFull();
  void callUpdate();

public slots:
  void noSignal();
  void updateScope(const QImage& picture, quint64 run);
  void updatePictureOffset();
  void sendData() {}
  void onUpdate();

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void connectThread();
  void disconnectThread();
  void reconfigure();

  int m_quadCount = -1;
  ScopeSlot m_scopes[RenderThread::kSlots];
  QRect m_pictureArea{0, 0, 0, 0};
  QTimer* m_offsetTimer = nullptr;
  QImage m_image;
  QImage* m_stillImage = nullptr;
  RenderThread* m_renderThread = nullptr;
  int m_lastWidth = 0, m_lastHeight = 0;
  int m_lastAreaA = -1, m_lastAreaB = -1;
  mutable QMutex m_paintMutex;
  bool m_isShutDown = false;
  bool m_isResizing = false;
  quint64 m_shown = 0;
};
