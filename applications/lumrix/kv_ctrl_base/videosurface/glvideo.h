// The OpenGL video surface: shows the engine's current picture, which the
// engine renders into the surface's own texture on request (item 64010),
// letterboxed or pillarboxed in the widget, zoomed and panned by the mouse,
// with the broadcast safe-area frames over it. The main window's container
// owns one (index -1).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QGLWidget>
#include <QList>
#include <QPoint>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

#include "kvpreview.h"

#include "kv_ctrl_base/videosurface/cfpscalc.h"
#include "kv_ctrl_base/videosurface/safeareas.h"

class GLVideoDraw;
class TraceRenderer;
class TraceTarget;

// A marker the user put on the surface with the mouse.
struct GLMarker {
  int kind = 0;  // 0 point, 1 line, 2 rectangle, 3 ellipse
  QPoint start;  // where the button went down (widget pixels)
  QPoint end;    // the drag position; (0, 0) for a point
};
class QTimeoutThread;
class QPainter;
class QTimer;

// True while a preview engine is open.
bool isEngineOpen();

class QOpenGLContext;
class QOpenGLShaderProgram;

class GLVideo : public QGLWidget {
  Q_OBJECT
public:
  explicit GLVideo(QWidget* parent);
  GLVideo(int index, QWidget* parent);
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
  // The picture buffer size: widened for display where the source is
  // non-square or subsampled. Sizes outside 16..16384 are refused (-1).
  int SetVideoSize(QString name, int width, int height);
  // Makes the textures of the surface's layout (one per plane) and returns
  // the first name; deleteTextures drops them, recreateTextures both.
  // Without pictureStorage the picture layout's texture is only named: for
  // an output opened anew, whose first picture defines the storage itself.
  int createTextures(bool pictureStorage = true);
  void deleteTextures();
  int recreateTextures();
  int setTexture(int name);
  int bufferSize(int* width, int* height) const;
  // The picture the surface shows, read back from its framebuffer.
  QImage grabFramebuffer();
  QImage grabFrame() { return grabFramebuffer(); }
  // The widget's GL context; null while it has none (no display).
  QOpenGLContext* glContext() const;
  // Is a new picture waiting for a plane (the engine's answer; 0 = none)?
  int32_t queryFrame(int plane);
  // Renders the engine's current picture of a plane into its texture: 0
  // when the engine had nothing for it, else 1.
  int fillTexture(int plane);
  // Draws one frame into the widget's framebuffer and hands it to Qt:
  // -1 when hidden, 1 when drawn.
  int drawFrame(int sync);
  void freeBuffers();
  void stopDraw();
  void updateGL() override;
  void attachWorker(QObject* worker, void* data);
  GLVideoDraw* drawThread() const { return m_drawThread; }
  // Frames drawn by drawFrame so far.
  int framesDrawn() const { return m_framesDrawn; }
  uint32_t texture(int plane) const { return plane >= 0 && plane < 4 ? m_textures[plane] : kNoTexture; }
  // Mesh lines and vertices of a trace plane (0 when none is built).
  int meshLines(int plane) const { return plane >= 0 && plane < 4 ? m_meshLines[plane] : 0; }
  int meshVertices(int plane) const { return plane >= 0 && plane < 4 ? m_vertexCounts[plane] : 0; }
  // Draw calls of the last trace paint, per plane (1 = one multi-draw).
  int traceDrawCalls(int plane) const { return plane >= 0 && plane < 4 ? m_traceCalls[plane] : 0; }
  // Strips the last trace paint drew of a plane and the mesh line of its first.
  int traceStrips(int plane) const { return plane >= 0 && plane < 4 ? m_traceStrips[plane] : 0; }
  int traceFirstLine(int plane) const { return plane >= 0 && plane < 4 ? m_traceFirstLine[plane] : 0; }
  static constexpr uint32_t kNoTexture = 0xFFFFFFFFu;

  // User markers, oldest first, at most 23.
  void addMarker(GLMarker* marker);
  void trimMarkers();
  void removeLastMarker();
  void clearMarkers();
  int markerCount() const { return m_markers.size(); }
  const GLMarker* marker(int i) const { return i >= 0 && i < m_markers.size() ? m_markers[i] : nullptr; }
  // The tips shown while nothing is open, and the one now shown.
  static QString tipText(int index);
  static constexpr int kTips = 19;
  int tipIndex() const { return m_tipIndex; }
  QString timecodeText() const { return m_timecodeText; }
  QString statsText() const { return m_statsText; }
  // The scopes' source region as last drawn, in widget pixels (null when
  // not drawn).
  QRect regionRect() const { return m_regionRect; }
  // The frame-data panel's shown area as last drawn (widget pixels, Y down).
  QRect frameDataRect() const { return m_frameDataRect; }

  // Zoom and pan (window pixels; panY grows upwards).
  void setZoom(int, double zoom);
  void resetView();
  // Zooms so that one buffer pixel shows as one window pixel.
  void updateViewport();
  double zoom() const { return m_zoom; }
  double panX() const { return m_panX; }
  double panY() const { return m_panY; }

  int surfaceIndex() const { return m_index; }
  int bufferWidth() const { return m_bufferWidth; }
  int bufferHeight() const { return m_bufferHeight; }
  const safeareas::Layout& markerLayout() const { return m_layout; }
  // A numbered surface's scope: type (1 = picture), view flags, graticule
  // intensity and kind as last reported by the engine, and its overlay.
  uint32_t layoutMode() const { return m_layoutMode; }
  uint32_t layoutFlags() const { return m_layoutFlags; }
  int scopeIntensity() const { return m_scopeIntensity; }
  int layoutKind() const { return m_layoutKind; }
  QImage overlay() const;

  bool isActionSafe() const { return m_actionSafe; }
  bool isTitleSafe() const { return m_titleSafe; }
  bool isGraphicSafe() const { return m_graphicSafe; }
  bool isPictureFrame() const { return m_pictureFrame; }
  bool isSafeSD() const { return m_safeSD; }
  bool isSafeSDOuter() const { return m_safeSDOuter; }
  bool fullScreenFlag() const { return m_fullScreen; }
  bool showTips() const { return m_showTips; }
  bool noSignal() const { return m_noSignal; }
  QString signalText() const { return m_signalText; }
  double frameRate() const { return m_frameRate; }
  int framePeriodMs() const { return m_framePeriodMs; }
  QString videoName() const { return m_name; }
  int videoWidth() const { return m_width; }
  int videoHeight() const { return m_height; }
  // Pictures taken from the engine so far, and those of them swapped onto
  // the screen (a picture taken while the one before still waited for its
  // swap would be drawn over unseen).
  int picturesShown() const { return m_pictures; }
  int picturesOnScreen() const { return m_picturesOnScreen; }
  // Drawn into the back buffer and not yet swapped: the main surface's
  // next tick takes no picture until the last one is on the screen.
  bool awaitingCompose() const { return m_awaitingSwap; }
  // The display refresh time refresh_gl recorded last (-1 before any), and
  // the switch that makes it skip one call.
  int32_t lastVsyncMs() const { return m_lastVsyncMs; }
  bool skipNextRefresh() const { return m_skipNextRefresh; }
  void setSkipNextRefresh(bool skip) { m_skipNextRefresh = skip; }
  const cFpsCalc& frameRateCounter() const { return m_fps; }

  QSize sizeHint() const override { return QSize(1080, 608); }
  QSize minimumSizeHint() const override { return QSize(360, 243); }

public slots:
  void receive_draw(int sync);
  // Records the display's latest refresh time (item 65546) in the
  // frame-rate counter.
  void refresh_gl();
  void nextTip();
  void fadeTip();
  void fadeVolume();

signals:
  void hoverPoint(QMouseEvent* event);
  void toggleFull();
  void loadedMedia();
  void processVolume(bool inc);
  void resetVolume();
  void clickDisplay();
  void pulse();
  void pickColor();
  void updateSignal();
  // Once per opened source, when its first picture is in the texture (may
  // be emitted from the draw thread).
  void firstPictureShown();

public:
  void setVisible(bool visible) override;

protected:
  // paintGL, then the swap, counted as the picture reaching the screen.
  void glDraw() override;
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  // Writes the safe-area defaults a fresh store lacked (read, not written,
  // before the first picture: the settings write waits for the disk).
  void storeInsetDefaults();
  // Drops this tile from the scope tiles' turn table (it is closed).
  void leaveScopeTurns();
  void switchTipTimer(bool on); // starts or stops the timer the tips and no-signal text share
  void initSurface();
  // Paints the last picture (or the background) again: after a resize, a
  // change of the overlays, or while no engine is open.
  void paintStill();
  void paintMain();
  void paintScopeFrame(bool fill);
  // A vector or waveform tile: its traces are drawn by the share group's
  // render thread. requestTraces asks for the next frame (false when the
  // tile shows no traces), composeTraces shows the newest one, and
  // tracesReady draws the tile's frame once one came.
  bool traceLayout() const { return m_index >= 0 && m_layoutMode >= 2 && m_layoutMode <= 5; }
  bool requestTraces();
  void composeTraces();
  void tracesReady();
  void dropTraces();
  // The scope state and textures before a frame of a numbered surface.
  void prepareScope(KVPREVIEW engine);
  // The engine's picture size for a numbered surface: its textures, buffer
  // size and graticule follow it (true when the textures were made anew).
  bool followPlaneSize(int w, int h, bool refused);
  // The bookkeeping of a frame drawn into the back buffer.
  void frameDrawn(bool picture);
  void drawScopePicture(bool fill);
  void onRefresh();
  void onFrameSwapped();
  // A scope tile's part of its window's composition, timed into the
  // tiles' pace (began: the composition starts).
  void paceScopeComposition(bool began);
  // Places the picture and the marker frames for a widget size.
  void setupViewport(int width, int height);
  // Takes a new picture from the engine into the texture; true when one came.
  bool fetchPicture();
  void drawPicture();
  void drawSafeMarkers();
  void drawMarkerRect(const QRect& r, const QColor& c);
  void setMouseMode(int mode);
  void panZoom(QPoint pos, int delta);
  void redraw();
  // Numbered surfaces: the scope state poll, the graticule record and its
  // overlay, the frame with the overlay over it.
  void pollScopeState(KVPREVIEW engine);
  void fetchGraticule(KVPREVIEW engine);
  void dropOverlayPixmap(bool);
  void paintGraticule();
  void drawOverlayTexts(QPainter* p);
  void drawRegionMarker();
  void drawFrameDataArea();
  void formatFrameStats();
  void drawUserMarkers(QPainter* p);

  int m_index = -1;
  bool m_actionSafe = false, m_titleSafe = false, m_safeSD = false, m_safeSDOuter = false;
  bool m_graphicSafe = false, m_pictureFrame = false, m_activeRegion = false;
  bool m_showTimecode = false, m_fullScreen = false, m_standard = false, m_showTips = false;
  bool m_noSignal = false;
  QString m_signalText;
  double m_frameRate = 0;
  int m_framePeriodMs = 33;
  QString m_name;
  int m_width = 0, m_height = 0;
  int m_bufferWidth = 1920, m_bufferHeight = 1080;
  int m_windowWidth = 0, m_windowHeight = 0;
  safeareas::Layout m_layout;
  double m_zoom = 1.0, m_panX = 0, m_panY = 0;
  static constexpr double kZoomStep = 0.08, kZoomMin = 0.2, kZoomMax = 6.0;
  bool m_mouseDown = false;
  int m_mouseMode = 0;
  QPoint m_lastMousePos{-1, -1};
  uint32_t m_textures[4] = {kNoTexture, kNoTexture, kNoTexture, kNoTexture};
  uint32_t m_pixelType = 0x1401; // GL_UNSIGNED_BYTE
  // A numbered surface's textures follow the engine's picture size, which
  // is not widened for display.
  int m_planeWidth = 0, m_planeHeight = 0;
  std::shared_ptr<TraceTarget> m_traces;
  // Shrinks a scope picture by the brightest texel under each pixel.
  std::unique_ptr<QOpenGLShaderProgram> m_shrinkProgram;
  bool m_shrinkFailed = false;
  bool bindShrinkProgram(int texWidth, int texHeight, double pixelsAcross, double pixelsDown);
  TraceRenderer* m_traceRenderer = nullptr;
  int m_vertexCounts[4] = {}, m_meshLines[4] = {};
  int m_traceCalls[4] = {}, m_traceStrips[4] = {}, m_traceFirstLine[4] = {};
  int m_pictures = 0;
  int m_picturesOnScreen = 0;
  uint32_t m_lastPictureSwapMs = 0;
  bool m_awaitingSwap = false, m_pictureAwaitingSwap = false;
  uint32_t m_drawnMs = 0;
  uint32_t m_scopePolledMs = 0; // a trace tile last looked at its slot
  uint32_t m_statePolledMs = 0;  // the slot's state was last asked for
  int m_framesDrawn = 0;
  uint32_t m_lastFillMs = 0;
  bool m_stillDirty = true;   // the framebuffer does not show the current state
  bool m_backHoldsFrame = false;  // the back buffer holds the last drawn frame
  QSize m_swappedSize;            // the widget's size at the last swap
  bool m_showingPicture = false;
  QList<GLMarker*> m_markers;
  bool m_drawingMarker = false;
  int m_tipIndex = 0, m_tipFadeStep = 0;
  bool m_tipFading = false;
  QTimer* m_tipTimer = nullptr;
  QTimer* m_volumeTimer = nullptr;
  int m_volumeValue = 0xFFFF;
  double m_volumeOpacity = 0;
  int m_timecodeSource = 0;
  uint32_t m_lastTimecode = 0xFFFFFFFFu;
  QString m_timecodeText = "88:88:88:88";
  QString m_statsText;
  QRect m_regionRect;
  QRect m_frameDataRect;
  cFpsCalc m_fps;
  int32_t m_lastVsyncMs = -1;
  bool m_skipNextRefresh = false;
  GLVideoDraw* m_drawThread = nullptr;
  QTimeoutThread* m_refreshThread = nullptr;
  bool m_mediaLoadedSignalled = false;
  const void* m_firstShownFor = nullptr; // the engine whose first picture was logged
  std::atomic<bool> m_insetDefaultsDue{false}; // the store lacks the safe-area defaults
  // The picture the main surface's texture holds (empty: none yet) and the
  // display's program that shows it.
  QSize m_pictureSize;
  uint32_t m_pictureProgram = 0;
  uint32_t m_layoutMode = 1, m_layoutFlags = 0;
  int m_scopeIntensity = 50;
  int m_layoutKind = 0;
  bool m_layoutRefreshPending = true, m_layoutPollBusy = false;
  QByteArray m_records[6];
  std::vector<uint8_t> m_stateBlock;  // one scope-state request block, reused
  QImage m_overlay;
  QSize m_overlaySize;
  mutable QMutex m_drawLock{QMutex::Recursive};
  QObject* m_worker = nullptr;
  void* m_workerData = nullptr;
};
