// The vector and waveform traces of the scope tiles, drawn off the GUI
// thread. A software renderer spends tens of milliseconds on a tile's
// points, all on the thread that draws them; on the GUI thread the main
// picture missed its frames meanwhile. Each share group gets one thread
// with a context of its own: its tiles' traces are drawn there one after
// the other (their programs' uniforms are the group's, not a context's)
// into a texture per tile, which the tile then shows as one quad.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kv_ctrl_base/videosurface/linemesh.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLContextGroup;
class QThread;
typedef struct __GLsync* GLsync;

// What a tile asks of one trace frame: its slot, scope and plane layout
// (the planes' texture size, and the engine's picture size as the tile
// knows it, 0 before any), and the size in device pixels of the view.
struct TraceRequest {
  int slot = 0;
  uint32_t mode = 0, flags = 0;
  uint32_t pixelType = 0;
  int textureWidth = 0, textureHeight = 0;
  int knownWidth = 0, knownHeight = 0;
  int viewWidth = 0, viewHeight = 0;
};

// What the tile learns from a drawn frame.
struct TraceStats {
  int vertices[4] = {}, meshLines[4] = {};
  int calls[4] = {}, strips[4] = {}, firstLine[4] = {};
  // The engine's picture size when it differs from the request's (else 0).
  int planeWidth = 0, planeHeight = 0;
};

// One tile's side: the frames it asked for and the ones drawn, and the GL
// objects the render thread keeps for it.
class TraceTarget {
public:
  // `drawn` runs on the render thread after each frame it drew.
  explicit TraceTarget(std::function<void()> drawn) : m_drawn(std::move(drawn)) {}
  // Asks for a frame unless one is under way; false when one is.
  bool request(const TraceRequest& r);
  // A frame asked for is not drawn yet.
  bool pending() const;
  // Drops what was drawn for earlier requests (a new layout).
  void reset();
  // The newest frame, for the tile's context to draw: `draw` gets its
  // texture (0 for none), size, and whether it is new since the last call
  // with its statistics; it returns whether it read the texture. The
  // render thread does not draw into that texture until those reads are
  // done.
  struct Front {
    uint32_t texture = 0;
    int width = 0, height = 0;
    bool fresh = false;
    TraceStats stats;
  };
  void withFront(const std::function<bool(const Front&)>& draw);
  // The tile is gone: nothing more is drawn for it.
  void close();

private:
  friend class TraceRenderer;
  mutable std::mutex m_lock;
  std::function<void()> m_drawn;
  TraceRequest m_request;
  bool m_pending = false;
  bool m_closed = false;
  uint64_t m_generation = 1;
  int m_front = -1;          // the texture the tile shows
  bool m_fresh = false;      // drawn since the tile last took it
  TraceStats m_stats;
  GLsync m_readDone[2] = {};  // the tile's last reads of each texture
  int m_size[2][2] = {};
  // The render thread's own.
  uint32_t m_fbo = 0;
  uint32_t m_colour[2] = {};
  uint32_t m_planes[3] = {};
  uint32_t m_planeMode = 0, m_planeType = 0;
  int m_planeW = 0, m_planeH = 0;
  uint32_t m_vertexBuffers[4] = {};
  int m_vertexCounts[4] = {};
  LineMesh m_meshes[4];
  std::vector<int> m_drawFirst, m_drawCount;
};

class TraceRenderer {
public:
  // The renderer of the tile context's share group, made on first use
  // (GUI thread, the tile's context current); null when no context can
  // be made. Each call takes a reference that release gives back.
  static TraceRenderer* acquire(QOpenGLContext* tileContext);
  static void release(TraceRenderer* r);

  // Queues a tile whose request is pending.
  void post(const std::shared_ptr<TraceTarget>& t);
  // Hands a closed tile's objects to the thread for deleting.
  void retire(const std::shared_ptr<TraceTarget>& t);

private:
  TraceRenderer() = default;
  ~TraceRenderer();
  bool start(QOpenGLContext* tileContext);
  void run(QOpenGLContext* tileContext);
  void draw(TraceTarget& t, const TraceRequest& r, uint64_t generation);
  void drawPlanes(TraceTarget& t, const TraceRequest& r, TraceStats* stats);
  // 1 drawn, 0 nothing for the plane, -1 the planes were made anew.
  int fillPlane(TraceTarget& t, const TraceRequest& r, int plane, TraceStats* stats);
  void makePlanes(TraceTarget& t, uint32_t mode, int width, int height, uint32_t pixelType);
  bool buildMesh(TraceTarget& t, int plane, int texWidth, int texRows, int viewCols, int viewRows);
  void forget(TraceTarget& t);

  QOpenGLContextGroup* m_group = nullptr;
  int m_users = 0;
  QOffscreenSurface* m_surface = nullptr;
  int m_started = 0;  // 1 running, -1 failed
  QThread* m_thread = nullptr;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<TraceTarget>> m_jobs;
  std::deque<std::shared_ptr<TraceTarget>> m_retired;
  bool m_stop = false;
};

// How long the scope tiles rest after drawing, in multiples of the draw's
// time: `gui` for every tile after one drew or composed on the GUI thread,
// `quiet` for a render thread after its traces, and up to `late` more while
// the main picture comes late. The rests keep the main picture's rate
// however slow the traces are; a caller that only looks at the tiles (a
// test of their pictures) may shorten them.
struct ScopeRest {
  int gui = 9;
  int quiet = 4;
  int late = 20;
};
void scopeSetRest(const ScopeRest& rest);
ScopeRest scopeRest();

// The main picture reached the screen `intervalMs` after the one before,
// at a frame period of `periodMs`: the render threads rest longer while
// the main picture is late.
void traceNoteMainPicture(uint32_t intervalMs, int periodMs);

// Gives the bound 2D texture the storage of plane `plane` of a surface
// showing scope `mode` (1 for a picture) of a bw x bh picture.
void scopeTextureImage(uint32_t mode, int plane, int bw, int bh, uint32_t pixelType);
