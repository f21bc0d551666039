#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "kv_ctrl_base/videosurface/tracerenderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"

namespace {

// The rests of scopeSetRest; the render threads read them.
std::atomic<int> g_restGui{ScopeRest().gui};
std::atomic<int> g_restQuiet{ScopeRest().quiet};
std::atomic<int> g_restLate{ScopeRest().late};

bool sideOk(int v) { return v >= 16 && v <= 16384; }

void glCheck(int line)
{
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR) ErrOut("\nglError (%d 0x%08X), line %d file %s", int(e), unsigned(e), line, "kv_ctrl_base/traces");
}

// Renderers by share group; touched on the GUI thread only.
std::map<QOpenGLContextGroup*, TraceRenderer*>& renderers()
{
  static std::map<QOpenGLContextGroup*, TraceRenderer*> all;
  return all;
}

void waitAndDelete(GLsync fence)
{
  if (!fence) return;
  glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 2000000000ull);
  glDeleteSync(fence);
}

// The share (x 1000) of the main picture's recent swaps that came later
// than 1.5 frame periods after the one before, a running mean over about
// the last ten.
std::atomic<int> g_lateShare{0};
// When the share was last noted: a main picture that stopped (paused, no
// source) leaves no late share behind.
std::atomic<int64_t> g_lateNotedNs{0};

int64_t steadyNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int lateShare()
{
  if (steadyNs() - g_lateNotedNs.load(std::memory_order_relaxed) > 1000000000) return 0;
  return g_lateShare.load(std::memory_order_relaxed);
}

}  // namespace

void scopeSetRest(const ScopeRest& rest)
{
  g_restGui.store(std::max(rest.gui, 0), std::memory_order_relaxed);
  g_restQuiet.store(std::max(rest.quiet, 0), std::memory_order_relaxed);
  g_restLate.store(std::max(rest.late, 0), std::memory_order_relaxed);
}

ScopeRest scopeRest()
{
  ScopeRest r;
  r.gui = g_restGui.load(std::memory_order_relaxed);
  r.quiet = g_restQuiet.load(std::memory_order_relaxed);
  r.late = g_restLate.load(std::memory_order_relaxed);
  return r;
}

void traceNoteMainPicture(uint32_t intervalMs, int periodMs)
{
  if (periodMs <= 0 || intervalMs > 2000) return;
  const bool late = intervalMs * 2 > uint32_t(periodMs) * 3;
  // Only the GUI thread notes; the render threads read.
  const int was = g_lateShare.load(std::memory_order_relaxed);
  g_lateShare.store(was + ((late ? 1000 : 0) - was) / 10, std::memory_order_relaxed);
  g_lateNotedNs.store(steadyNs(), std::memory_order_relaxed);
}

void scopeTextureImage(uint32_t mode, int plane, int bw, int bh, uint32_t pixelType)
{
  switch (mode) {
  case 2: glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, bw / 2, bh * 2, 0, GL_RED, pixelType, nullptr); break;
  case 3: case 5: glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, plane == 0 ? bw : bw / 2, bh, 0, GL_RED, pixelType, nullptr); break;
  case 4: glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, bw, bh, 0, GL_RED, pixelType, nullptr); break;
  case 6: break;
  case 7: glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 1024, 0, GL_BGRA, pixelType, nullptr); break;
  default: glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bw, bh, 0, GL_BGRA, pixelType, nullptr); break;
  }
}

bool TraceTarget::request(const TraceRequest& r)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_pending || m_closed) return false;
  m_request = r;
  m_pending = true;
  return true;
}

bool TraceTarget::pending() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_pending;
}

void TraceTarget::reset()
{
  std::lock_guard<std::mutex> g(m_lock);
  ++m_generation;
  m_front = -1;
  m_fresh = false;
}

void TraceTarget::withFront(const std::function<bool(const Front&)>& draw)
{
  std::lock_guard<std::mutex> g(m_lock);
  Front f;
  if (m_front >= 0) {
    f.texture = m_colour[m_front];
    f.width = m_size[m_front][0];
    f.height = m_size[m_front][1];
  }
  f.fresh = m_fresh;
  if (m_fresh) f.stats = m_stats;
  m_fresh = false;
  if (!draw(f) || m_front < 0) return;
  // The render thread waits for this before drawing into the texture.
  if (m_readDone[m_front]) glDeleteSync(m_readDone[m_front]);
  m_readDone[m_front] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
}

void TraceTarget::close()
{
  std::lock_guard<std::mutex> g(m_lock);
  m_closed = true;
  m_front = -1;
}

TraceRenderer* TraceRenderer::acquire(QOpenGLContext* tileContext)
{
  if (!tileContext || !tileContext->shareGroup()) return nullptr;
  auto& all = renderers();
  auto it = all.find(tileContext->shareGroup());
  if (it != all.end()) {
    ++it->second->m_users;
    return it->second;
  }
  auto* r = new TraceRenderer;
  if (!r->start(tileContext)) {
    delete r;
    return nullptr;
  }
  r->m_users = 1;
  all[r->m_group] = r;
  return r;
}

void TraceRenderer::release(TraceRenderer* r)
{
  if (!r || --r->m_users > 0) return;
  renderers().erase(r->m_group);
  delete r;
}

bool TraceRenderer::start(QOpenGLContext* tileContext)
{
  m_group = tileContext->shareGroup();
  m_surface = new QOffscreenSurface;
  m_surface->setFormat(tileContext->format());
  m_surface->create();
  if (!m_surface->isValid()) {
    ErrOut("\nscope traces: no offscreen surface; traces are not drawn");
    return false;
  }
  m_thread = QThread::create([this, tileContext] { run(tileContext); });
  m_thread->setObjectName("scope traces");
  m_thread->start();
  // The thread makes its context; the tile's stays alive meanwhile.
  std::unique_lock<std::mutex> g(m_lock);
  m_wake.wait(g, [this] { return m_started != 0; });
  return m_started > 0;
}

TraceRenderer::~TraceRenderer()
{
  if (m_thread) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread->wait();
    delete m_thread;
  }
  if (m_surface) m_surface->destroy();
  delete m_surface;
}

void TraceRenderer::post(const std::shared_ptr<TraceTarget>& t)
{
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_jobs.push_back(t);
  }
  m_wake.notify_one();
}

void TraceRenderer::retire(const std::shared_ptr<TraceTarget>& t)
{
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_retired.push_back(t);
  }
  m_wake.notify_one();
}

void TraceRenderer::run(QOpenGLContext* tileContext)
{
  QOpenGLContext context;
  context.setFormat(tileContext->format());
  context.setShareContext(tileContext);
  const bool made = context.create() && context.shareGroup() == m_group;
  const bool current = made && context.makeCurrent(m_surface);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_started = current ? 1 : -1;
  }
  m_wake.notify_all();
  if (!current) {
    ErrOut("\nscope traces: no context of the tiles' share group; traces are not drawn");
    return;
  }
  for (;;) {
    std::shared_ptr<TraceTarget> job;
    std::deque<std::shared_ptr<TraceTarget>> retired;
    {
      std::unique_lock<std::mutex> g(m_lock);
      m_wake.wait(g, [this] { return m_stop || !m_jobs.empty() || !m_retired.empty(); });
      retired.swap(m_retired);
      if (!m_jobs.empty() && !m_stop) {
        job = m_jobs.front();
        m_jobs.pop_front();
      }
      if (m_stop && retired.empty()) break;
    }
    for (auto& t : retired) forget(*t);
    if (!job) continue;
    TraceRequest r;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> g(job->m_lock);
      if (job->m_closed) continue;
      r = job->m_request;
      generation = job->m_generation;
    }
    const auto began = std::chrono::steady_clock::now();
    draw(*job, r, generation);
    const auto took = std::chrono::steady_clock::now() - began;
    bool drawn;
    {
      std::lock_guard<std::mutex> g(job->m_lock);
      job->m_pending = false;
      drawn = job->m_fresh && !job->m_closed;
    }
    if (drawn && job->m_drawn) job->m_drawn();
    // The software renderer's rasteriser is the process's: while it draws
    // traces the main picture's frames wait. After a frame that took d,
    // the thread rests quiet * d (scopeSetRest), so the traces take at
    // most a share of it, however many tiles and however large; and up to
    // late * d more while the main picture comes late (a machine short of
    // processors: the picture goes before the traces).
    const auto rest = took * g_restQuiet.load(std::memory_order_relaxed) +
                      took * g_restLate.load(std::memory_order_relaxed) * lateShare() / 1000;
    std::unique_lock<std::mutex> g(m_lock);
    m_wake.wait_for(g, rest, [this] { return m_stop; });
  }
  context.doneCurrent();
}

void TraceRenderer::forget(TraceTarget& t)
{
  std::lock_guard<std::mutex> g(t.m_lock);
  for (GLsync& f : t.m_readDone) {
    if (f) glDeleteSync(f);
    f = nullptr;
  }
  if (t.m_fbo) glDeleteFramebuffers(1, &t.m_fbo);
  t.m_fbo = 0;
  glDeleteTextures(2, t.m_colour);
  glDeleteTextures(3, t.m_planes);
  glDeleteBuffers(4, t.m_vertexBuffers);
  for (int p = 0; p < 4; ++p) {
    t.m_vertexBuffers[p] = 0;
    t.m_vertexCounts[p] = 0;
    t.m_meshes[p] = LineMesh();
  }
  for (uint32_t& n : t.m_colour) n = 0;
  for (uint32_t& n : t.m_planes) n = 0;
  glGetError();
}

void TraceRenderer::makePlanes(TraceTarget& t, uint32_t mode, int width, int height, uint32_t pixelType)
{
  glDeleteTextures(3, t.m_planes);
  const int planes = (mode >= 3 && mode <= 5) ? 3 : 1;
  glGenTextures(planes, t.m_planes);
  for (int p = 0; p < planes; ++p) {
    glBindTexture(GL_TEXTURE_2D, t.m_planes[p]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    scopeTextureImage(mode, p, width, height, pixelType);
  }
  for (int p = planes; p < 3; ++p) t.m_planes[p] = 0;
  glBindTexture(GL_TEXTURE_2D, 0);
  glGetError();
  t.m_planeMode = mode;
  t.m_planeType = pixelType;
  t.m_planeW = width;
  t.m_planeH = height;
  // The meshes were built for the old planes.
  glDeleteBuffers(4, t.m_vertexBuffers);
  for (int p = 0; p < 4; ++p) {
    t.m_vertexBuffers[p] = 0;
    t.m_vertexCounts[p] = 0;
    t.m_meshes[p] = LineMesh();
  }
}

void TraceRenderer::draw(TraceTarget& t, const TraceRequest& r, uint64_t generation)
{
  if (r.mode < 2 || r.mode > 5 || !sideOk(r.textureWidth) || !sideOk(r.textureHeight) || r.viewWidth < 1 ||
      r.viewHeight < 1 || r.viewWidth > 16384 || r.viewHeight > 16384)
    return;
  PreviewEngineUse use;
  if (!use) return;
  if (!t.m_planes[0] || t.m_planeMode != r.mode || t.m_planeType != r.pixelType || t.m_planeW != r.textureWidth ||
      t.m_planeH != r.textureHeight)
    makePlanes(t, r.mode, r.textureWidth, r.textureHeight, r.pixelType);
  // The texture the tile does not show, once the tile's reads of it are
  // done.
  int back;
  GLsync fence;
  {
    std::lock_guard<std::mutex> g(t.m_lock);
    back = t.m_front == 0 ? 1 : 0;
    fence = t.m_readDone[back];
    t.m_readDone[back] = nullptr;
  }
  waitAndDelete(fence);
  if (!t.m_colour[back]) {
    glGenTextures(1, &t.m_colour[back]);
    glBindTexture(GL_TEXTURE_2D, t.m_colour[back]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.m_size[back][0] = t.m_size[back][1] = 0;
  }
  glBindTexture(GL_TEXTURE_2D, t.m_colour[back]);
  if (t.m_size[back][0] != r.viewWidth || t.m_size[back][1] != r.viewHeight) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r.viewWidth, r.viewHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    t.m_size[back][0] = r.viewWidth;
    t.m_size[back][1] = r.viewHeight;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!t.m_fbo) glGenFramebuffers(1, &t.m_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, t.m_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.m_colour[back], 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    ErrOut("\nscope traces: framebuffer incomplete");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return;
  }
  glViewport(0, 0, r.viewWidth, r.viewHeight);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  TraceStats stats;
  drawPlanes(t, r, &stats);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The tile's context reads the texture next.
  glFinish();
  glCheck(__LINE__);
  std::lock_guard<std::mutex> g(t.m_lock);
  if (t.m_generation != generation || t.m_closed) return;
  t.m_front = back;
  t.m_fresh = true;
  t.m_stats = stats;
}

int TraceRenderer::fillPlane(TraceTarget& t, const TraceRequest& r, int plane, TraceStats* stats)
{
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 64010;
  // The slot's planes only: the display's picture exchange is the GUI
  // thread's, never this thread's.
  c.flags = 0x540 | MCMDF_SCOPE_ONLY;
  c.videoMask = uint32_t(plane);
  c.value = int32_t(t.m_planes[plane]);
  c.start = 1;
  c.end = r.slot;
  const int32_t result = KVPreview_SetMode(g_previewEngine, &c);
  if (result == 0) return 0;
  // 2: the slot has no converted picture for its new buffers yet; nothing
  // was uploaded. Asked again once (as for new planes): that call has the
  // scope worker convert the current picture into them, waiting for it.
  if (result == 2) return -1;
  // The engine's picture size: the planes follow it at once, the tile
  // (its graticule and buffer size) with this frame.
  const int w = c.start, h = c.end;
  if (sideOk(w) && sideOk(h) && w > 100 && h > 100 && (result == -1 || w != r.knownWidth || h != r.knownHeight)) {
    stats->planeWidth = w;
    stats->planeHeight = h;
    if (w != t.m_planeW || h != t.m_planeH) {
      makePlanes(t, r.mode, w, h, r.pixelType);
      return -1;
    }
  }
  glGetError();
  return 1;
}

bool TraceRenderer::buildMesh(TraceTarget& t, int plane, int texWidth, int texRows, int viewCols,
                              int viewRows)
{
  LineMesh& mesh = t.m_meshes[plane];
  if (t.m_vertexBuffers[plane]) glDeleteBuffers(1, &t.m_vertexBuffers[plane]);
  t.m_vertexBuffers[plane] = 0;
  t.m_vertexCounts[plane] = 0;
  if (!buildLineMeshFor(texWidth, texRows, &mesh, viewCols, viewRows)) return false;
  glGenBuffers(1, &t.m_vertexBuffers[plane]);
  glBindBuffer(GL_ARRAY_BUFFER, t.m_vertexBuffers[plane]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(float)), mesh.vertices.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glCheck(__LINE__);
  t.m_vertexCounts[plane] = mesh.cols * mesh.rows;
  // The buffer holds them now.
  std::vector<float>().swap(mesh.vertices);
  return true;
}

void TraceRenderer::drawPlanes(TraceTarget& t, const TraceRequest& r, TraceStats* stats)
{
  const bool vector = r.mode == 2;
  const int planes = (!vector && !(r.flags & 2)) ? 3 : 1;
  // The lines the scopes analyse.
  int regionFirst = -1, regionEnd = -1;
  {
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.item = 64008;
    c.flags = 0x10040;
    KVPreview_SetMode(g_previewEngine, &c);
    regionFirst = c.start;
    regionEnd = c.end;
  }
  for (int p = 0; p < planes; ++p) {
    // The engine uploads the plane and selects its program, the sampler on
    // the plane's unit and the uniforms for this viewport.
    int filled = fillPlane(t, r, p, stats);
    if (filled < 0) filled = fillPlane(t, r, p, stats);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (filled <= 0 || !t.m_planes[p]) continue;
    if (!program) continue;
    glActiveTexture(GLenum(GL_TEXTURE0 + (vector ? 0 : p)));
    glBindTexture(GL_TEXTURE_2D, t.m_planes[p]);
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    // The vector texture holds Cb over Cr: one point per pair.
    const int rows = vector ? th / 2 : th;
    // The region clamped to the plane.
    int first = std::max(0, std::min(regionFirst, rows));
    int end = std::max(0, std::min(regionEnd, rows));
    if (end <= first) first = 0, end = rows;
    const bool whole = first == 0 && end == rows;
    // One point per pixel of the plane's trace: three planes side by side
    // take a third of the width each, stacked ones a third of the height,
    // overlaid ones all of it. A part of the picture is drawn from a mesh
    // of every line, so that each of its lines is there.
    LineMesh& mesh = t.m_meshes[p];
    int viewCols = r.viewWidth;
    int viewRows = whole ? r.viewHeight : 0;
    if (planes == 3 && !(r.flags & 0x40000000u)) {
      if (r.flags & 0x20000000u) viewCols /= 3;
      else viewRows /= 3;
    }
    if (!t.m_vertexBuffers[p] || mesh.texWidth != tw || mesh.texRows != rows || mesh.viewCols != viewCols ||
        mesh.viewRows != viewRows) {
      if (!buildMesh(t, p, tw, rows, viewCols, viewRows)) continue;
    }
    glBindBuffer(GL_ARRAY_BUFFER, t.m_vertexBuffers[p]);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(2, GL_FLOAT, 16, nullptr);
    glTexCoordPointer(2, GL_FLOAT, 16, reinterpret_cast<const void*>(8));
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glCheck(__LINE__);
      stats->vertices[p] = t.m_vertexCounts[p];
    stats->meshLines[p] = mesh.rows;
    // The whole plane is one draw; a part of it is spread over all rows
    // (so that its trace is as bright as a whole picture's), one
    // multi-draw of mesh lines.
    if (whole) {
      glDrawArrays(GL_POINTS, 0, t.m_vertexCounts[p]);
      stats->calls[p] = 1;
      stats->strips[p] = 1;
      stats->firstLine[p] = 0;
    } else {
      t.m_drawFirst.clear();
      t.m_drawCount.clear();
      const int span = end - first;
      for (int i = 0; i < mesh.rows; ++i) {
        const int line = first + int(int64_t(span) * i / mesh.rows);
        const int l = meshLineOf(mesh, line);
        if (l < 0 || int64_t(l) * mesh.cols >= t.m_vertexCounts[p]) continue;
        t.m_drawFirst.push_back(mesh.lineFirst[size_t(l)]);
        t.m_drawCount.push_back(mesh.lineCounts[size_t(l)]);
      }
      if (!t.m_drawFirst.empty())
        glMultiDrawArrays(GL_POINTS, t.m_drawFirst.data(), t.m_drawCount.data(), GLsizei(t.m_drawFirst.size()));
      stats->calls[p] = 1;
      stats->strips[p] = int(t.m_drawFirst.size());
      stats->firstLine[p] = meshLineOf(mesh, first);
    }
    glCheck(__LINE__);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glCheck(__LINE__);
  }
  glUseProgram(0);
  glDisable(GL_BLEND);
  for (int p = planes - 1; p >= 0; --p) {
    glActiveTexture(GLenum(GL_TEXTURE0 + p));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glDisable(GL_TEXTURE_2D);
  glCheck(__LINE__);
}
