// The surface's frame road: the draw thread's tick (receive_draw) asks the
// engine whether a new picture waits, draws the frame into the widget's
// back buffer (drawFrame) and has Qt paint and swap it; the textures each layout
// needs and the per-plane picture query and fill (item 64010).
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QThread>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kv_ctrl_base/videosurface/glvideodraw.h"
#include "kv_ctrl_base/videosurface/scopeturns.h"
#include "kv_ctrl_base/videosurface/tracerenderer.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "placeholders/calllog.h"
#include "vclock.h"

namespace {

constexpr uint32_t kLayoutBlock = 4188 + 76 + 117544;

bool sideOk(int v) { return v >= 16 && v <= 16384; }

// The scope tiles share the GUI thread with the main picture: after a tile
// drew for d ms, or its paint and swap took d ms, no tile draws again for
// gui * d ms (scopeSetRest, 9 unless set), so that however slow their
// traces are to draw (a software renderer, six 4K tiles) they take at most
// a tenth of the thread and the main picture keeps its rate.
constexpr uint32_t kPendingPollMs = 100;
constexpr uint32_t kIdleStatePollMs = 250;
uint32_t g_scopeQuietUntil = 0;
bool g_scopeQuietSet = false;
// The tile's paint and swap under way, 0 for none. One is counted up to
// kScopeComposeMaxMs: a longer one waited for something else, or its end
// never came (a tile hidden or closed meanwhile).
uint32_t g_scopeComposeBegan = 0;
constexpr uint32_t kScopeComposeMaxMs = 100;
constexpr uint32_t kScopeDrawMaxMs = 250;

void holdScopesFor(uint32_t now, uint32_t took)
{
  const uint32_t from = (g_scopeQuietSet && int32_t(g_scopeQuietUntil - now) > 0) ? g_scopeQuietUntil : now;
  g_scopeQuietUntil = from + uint32_t(scopeRest().gui) * took;
  g_scopeQuietSet = true;
}

ScopeTurns g_scopeTurns;

}  // namespace

void GLVideo::leaveScopeTurns() { g_scopeTurns.forget(this); }

int GLVideo::createTextures(bool pictureStorage)
{
  calllog::call("GLVideo::createTextures");
  if (!glContext()) return -1;
  makeCurrent();
  if (m_textures[0] != kNoTexture) {
    ErrOut("\nDeleteTexture %d", int(m_textures[0]));
    deleteTextures();
  }
  // The layout query: which scope the engine runs for this surface.
  std::vector<uint8_t> bytes(kLayoutBlock, 0);
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(bytes.data());
  initMediaCmd(c, 14);
  c->size = kLayoutBlock;
  c->item = 64019;
  c->flags = 0x10550;
  c->value = m_index;
  c->start = width();
  c->end = height();
  const int32_t answered = mcmdSetMode(nullptr, c);
  if (answered) {
    m_layoutFlags = uint32_t(c->start);
    if (c->speed >= 0 && c->speed <= 1000) m_scopeIntensity = c->speed;
  }
  m_pixelType = c->videoMask == GL_UNSIGNED_SHORT ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  if (!answered || c->value <= 0 || m_index < 0) {
    m_layoutMode = 1;
    fetchGraticule(g_previewEngine);
  } else if (uint32_t(c->value) != m_layoutMode) {
    m_layoutMode = uint32_t(c->value);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  const int planes = (m_layoutMode >= 3 && m_layoutMode <= 5) ? 3 : 1;
  // The driver zero-fills a texture's storage when it is defined (8 MB at
  // 1080 lines, on the start's path); the engine's first picture defines
  // the picture layout's storage again at the picture's own size.
  const bool storage = pictureStorage || m_layoutMode != 1;
  GLuint names[3] = {};
  glGenTextures(planes, names);
  // Numbered surfaces take the engine's own picture size, the main surface
  // its display buffer.
  const int bw = (m_index >= 0 && m_planeWidth > 0) ? m_planeWidth : m_bufferWidth;
  const int bh = (m_index >= 0 && m_planeHeight > 0) ? m_planeHeight : m_bufferHeight;
  for (int p = 0; p < planes; ++p) {
    m_textures[p] = names[p];
    glBindTexture(GL_TEXTURE_2D, names[p]);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A trace tile's planes are its render thread's: here only the names.
    if (!traceLayout() && storage) scopeTextureImage(m_layoutMode, p, bw, bh, m_pixelType);
    glGetError();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return int(m_textures[0]);
}

void GLVideo::deleteTextures()
{
  for (uint32_t& t : m_textures) {
    if (t != kNoTexture && glContext()) glDeleteTextures(1, &t);
    t = kNoTexture;
  }
  m_pictureSize = QSize();
}

int GLVideo::recreateTextures()
{
  if (m_textures[0] != kNoTexture) deleteTextures();
  return createTextures();
}

int GLVideo::setTexture(int name)
{
  if (uint32_t(name) != m_textures[0]) m_pictureSize = QSize();
  m_textures[0] = uint32_t(name);
  return name;
}

int GLVideo::bufferSize(int* width, int* height) const
{
  if (width) *width = m_bufferWidth;
  if (height) *height = m_bufferHeight;
  return 0;
}

int32_t GLVideo::queryFrame(int plane)
{
  if (plane < 0 || plane > 3) return 0;
  PreviewEngineUse use;
  if (!use) return 0;
  MEDIACMD c;
  initMediaCmd(&c, 14);
  c.item = 64010;
  c.flags = m_index >= 0 ? 0x540 : 0x140;
  c.videoMask = uint32_t(plane);
  c.value = int32_t(m_textures[plane]);
  c.start = 1;
  if (m_index >= 0) c.end = m_index;
  KVPreview_SetMode(use.engine(), &c);
  return c.speed;
}

int GLVideo::fillTexture(int plane)
{
  if (plane < 0 || plane > 3 || !g_previewEngine) return 0;
  if (m_index < 0) {
    fetchPicture();
    return 1;
  }
  const uint32_t began = vsyncGetCurMs();
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 64010;
  c.flags = 0x540;
  c.videoMask = uint32_t(plane);
  c.value = int32_t(m_textures[plane]);
  c.start = 1;
  c.end = m_index;
  const int32_t result = KVPreview_SetMode(g_previewEngine, &c);
  const uint32_t took = vsyncGetCurMs() - began;
  if (took > uint32_t(m_framePeriodMs)) ErrOut("\nfill texture %d", int(took));
  // 2: the slot's new buffers hold no converted picture yet (nothing
  // uploaded).
  if ((result == 0 && m_layoutMode != 1) || result == 2) return 0;
  m_lastFillMs = began;
  if (followPlaneSize(c.start, c.end, result == -1)) return 0;
  glGetError();
  glGetError();
  return 1;
}

bool GLVideo::followPlaneSize(int w, int h, bool refused)
{
  if (!sideOk(w) || !sideOk(h) || w <= 100 || h <= 100 || m_textures[0] == kNoTexture) return false;
  if (!refused && w == m_planeWidth && h == m_planeHeight) return false;
  const bool first = m_planeWidth == 0;
  m_planeWidth = w;
  m_planeHeight = h;
  // A new source size may bring another colour standard (its height) and
  // the graticule with it: one fetched before the engine knew the source
  // would keep the old standard's targets under the new trace.
  m_layoutRefreshPending = true;
  if (first && w == m_bufferWidth && h == m_bufferHeight) return false;
  // Made again at once, so the surface never stays without them.
  ErrOut("\nDeleteTexture %d", int(m_textures[0]));
  deleteTextures();
  SetVideoSize(QString(), w, h);
  createTextures();
  return true;
}

void GLVideo::receive_draw(int sync)
{
  if (m_drawThread) m_drawThread->tickTaken();
  if (!isVisible() || !glContext()) return;
  const uint32_t start = vsyncGetCurMs();
  // The main surface's last picture is not on the screen yet: one taken
  // now would replace it unseen, its upload and draw taking the swap's
  // time. A surface that swaps nothing (not exposed) is
  // drawn for again after a few frame periods. (Scope tiles keep their
  // own pace, below.)
  if (m_index < 0 && m_awaitingSwap && start - m_drawnMs < uint32_t(std::max(4 * m_framePeriodMs, 100))) return;
  if (m_index >= 0) g_scopeTurns.tick(this, start);
  if (m_index >= 0 && g_scopeQuietSet && int32_t(g_scopeQuietUntil - start) > 0) return;
  // A trace tile whose frame is still with its render thread has nothing
  // to draw: its ticks then only look at the slot's state, a few times a
  // second, so that they do not take the main picture's time.
  if (m_traces && m_traces->pending() && start - m_scopePolledMs < kPendingPollMs) return;
  if (m_index >= 0 && !g_scopeTurns.take(this, start)) return;
  m_scopePolledMs = start;
  makeCurrent();
  // The query of a scope slot uploads its plane: a trace tile leaves that
  // to its render thread, which takes the newest planes itself (here the
  // upload would race the thread's use of the slot's program).
  if (!traceLayout() && queryFrame(0) == 0) {
    PreviewEngineUse use;
    if (!use) return;
    MEDIACMD c;
    initMediaCmd(&c, 12);
    KVPreview_SetMode(use.engine(), &c);
    // A still picture (paused or stopped) is drawn again at most every
    // 50 ms, so that a lost framebuffer or a changed overlay shows.
    if (c.command == 1 || c.command == 0) {
      if (m_drawThread && uint32_t(m_drawThread->lastDrawStart()) + 50u >= vsyncGetCurMs()) return;
    } else {
      QThread::msleep(2);
      if (queryFrame(0) == 0) {
        // Nothing new for the slot. Its engine may have dropped the slot's
        // graticule record (its worker does when it finds the type, size or
        // settings changed after this tile had asked): it publishes no
        // picture until the record is asked for again, and only a drawn
        // frame asks. A playing tile without pictures asks a few times a
        // second.
        if (m_index >= 0 && start - m_statePolledMs >= kIdleStatePollMs) pollScopeState(use.engine());
        if (m_drawThread) m_drawThread->setDrawTimes(int(start), -1);
        return;
      }
    }
  }
  int result = drawFrame(sync);
  if (m_index >= 0) {
    // A draw counts up to kScopeDrawMaxMs: one that rebuilt a tile's
    // textures and programs after a type change (seconds on a loaded
    // software renderer) would otherwise hold every tile for nine times that.
    const uint32_t now = vsyncGetCurMs();
    holdScopesFor(now, std::min(now - start, kScopeDrawMaxMs));
  }
  if (result == -1 || result == 1) {
    if (m_drawThread) {
      m_drawThread->setReady(1);
      m_drawThread->setDrawTimes(int(start), int(vsyncGetCurMs()));
    }
    return;
  }
  while (vsyncGetCurMs() - start < uint32_t(m_framePeriodMs / 4)) {
    QThread::msleep(2);
    if (drawFrame(sync) == 1) {
      if (m_drawThread) {
        m_drawThread->setReady(1);
        m_drawThread->setDrawTimes(int(start), int(vsyncGetCurMs()));
      }
      return;
    }
  }
  if (m_drawThread) m_drawThread->setDrawTimes(int(start), -1);
}

void GLVideo::paceScopeComposition(bool began)
{
  // Only swaps that carry a tile's new frame: a tile's pace is not held
  // back by the main picture's.
  if (m_index < 0 || !m_awaitingSwap) return;
  const uint32_t now = vsyncGetCurMs();
  if (began) {
    if (!g_scopeComposeBegan) g_scopeComposeBegan = now ? now : 1;
  } else if (g_scopeComposeBegan) {
    holdScopesFor(now, std::min(now - g_scopeComposeBegan, kScopeComposeMaxMs));
    g_scopeComposeBegan = 0;
  }
}

void GLVideo::refresh_gl()
{
  if (!isVisible()) return;
  PreviewEngineUse use;
  if (!use) return;
  if (m_skipNextRefresh) {
    m_skipNextRefresh = false;
    return;
  }
  MEDIACMD c;
  initMediaCmd(&c, 14);
  c.flags = MCMDF_ITEM;
  c.item = 65546;
  c.value = c.start = c.end = 0;
  KVPreview_SetMode(use.engine(), &c);
  int32_t refreshed = c.value;
  // A display that keeps no refresh time leaves 0 (or -1): nothing to count.
  if (refreshed == 0 || refreshed == -1) return;
  if (refreshed == m_lastVsyncMs) {
    // The same refresh again: a display that stalled is not counted, one
    // that did not answer anew yet is taken as a frame later.
    const int32_t since = int32_t(vsyncGetCurMs() - uint32_t(m_lastVsyncMs));
    if (since > 200 || since < -200) return;
    refreshed += m_framePeriodMs;
  }
  m_lastVsyncMs = refreshed;
  m_fps.startFrame();
  m_fps.endFrame();
}

int GLVideo::drawFrame(int)
{
  if (!isVisible() || !glContext()) return -1;
  makeCurrent();
  glGetError();
  bool picture = false;
  if (m_index < 0) {
    m_fps.startFrame();
    {
      PreviewEngineUse use;
      if (use) picture = fetchPicture();
    }
    paintMain();
    m_fps.endFrame();
  } else if (requestTraces()) {
    // The frame is drawn when its traces come (tracesReady).
    return 1;
  } else {
    paintScopeFrame(true);
  }
  frameDrawn(picture);
  return 1;
}

void GLVideo::frameDrawn(bool picture)
{
  m_awaitingSwap = true;
  m_pictureAwaitingSwap = m_pictureAwaitingSwap || picture;
  m_drawnMs = vsyncGetCurMs();
  m_stillDirty = false;
  m_backHoldsFrame = true;
  ++m_framesDrawn;
  emit pulse();
  update();
  glFlush();
}

void GLVideo::paintStill()
{
  if (m_index < 0)
    paintMain();
  else
    paintScopeFrame(false);
  m_stillDirty = false;
}

void GLVideo::paintMain()
{
  drawPicture();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  drawOverlayTexts(&p);
  drawUserMarkers(&p);
}
