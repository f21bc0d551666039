// The scope side of a numbered surface: it keeps its slot's scope type,
// view flags and graticule intensity in step with the engine (item 64019),
// fetches the slot's graticule record for its own size and paints it once
// into the overlay that every frame shows.
#include <string.h>

#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/scopeview/graticulepainter.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kv_ctrl_base/videosurface/tracerenderer.h"
#include "vclock.h"
#include "kvpreview.h"
#include "mediacmd.h"

namespace {

constexpr uint32_t kStateBlock = 4188 + 76 + 117544;
constexpr uint32_t kRecordRoom = 16544;

// A block as every request of the surface starts: the header's fields
// unset, the data area zero.
MEDIACMD* freshBlock(std::vector<uint8_t>& bytes, uint32_t size)
{
  bytes.assign(std::max<size_t>(size, sizeof(MEDIACMD)), 0);
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(bytes.data());
  c->marker = MEDIACMD_MARKER;
  c->size = size;
  c->channel = -1;
  c->speed = 0x7FFFFFFF;
  c->videoMask = c->audioMask = c->dataMask = 0xFFFFFFFFu;
  c->value = c->start = c->end = -1;
  return c;
}

// Scope types of one graticule family answer for each other.
bool sameFamily(uint32_t a, uint32_t b) { return graticule::kindOfType(a) == graticule::kindOfType(b); }

}  // namespace

void GLVideo::pollScopeState(KVPREVIEW engine)
{
  if (!engine || m_layoutPollBusy || m_index < 0) return;
  m_layoutPollBusy = true;
  m_statePolledMs = vsyncGetCurMs();
  MEDIACMD* c = freshBlock(m_stateBlock, kStateBlock);
  c->command = 14;
  c->flags = 0x10550;
  c->item = 64019;
  c->value = m_index;
  c->start = width();
  c->end = height();
  const int32_t answered = KVPreview_SetMode(engine, c);
  bool changed = false;
  if (m_layoutRefreshPending) {
    m_layoutRefreshPending = false;
    fetchGraticule(engine);
    changed = true;
  }
  // No scope for the slot (or no answer): a picture surface.
  const uint32_t type = answered ? uint32_t(c->value) : 0u;
  if (c->value <= 0 || !answered) {
    if (m_layoutMode != 1) {
      m_layoutMode = 1;
      changed = true;
    }
  } else if (type != m_layoutMode) {
    m_layoutMode = type;
    m_panX = m_panY = 0;
    m_zoom = 1.0;
    changed = true;
  }
  if (answered && uint32_t(c->start) != m_layoutFlags) {
    m_layoutFlags = uint32_t(c->start);
    changed = true;
  }
  if (answered && c->speed != m_scopeIntensity && c->speed >= 0 && c->speed <= 1000) {
    m_scopeIntensity = c->speed;
    changed = true;
  }
  if (changed) {
    // The textures follow the scope's layout (planes and their sizes), and
    // traces drawn for the old one are not shown.
    if (m_traces) m_traces->reset();
    recreateTextures();
    freeBuffers();
    fetchGraticule(engine);
    paintGraticule();
  }
  m_layoutPollBusy = false;
}

void GLVideo::fetchGraticule(KVPREVIEW engine)
{
  QMutexLocker lock(&m_drawLock);
  m_layoutKind = graticule::KindNone;
  const int kind = graticule::kindOfType(m_layoutMode);
  if (kind == graticule::KindNone || !engine) return;
  std::vector<uint8_t> bytes;
  MEDIACMD* c = freshBlock(bytes, kRecordRoom + 588);
  c->command = 14;
  c->flags = 0x12550;
  c->item = 64019;
  c->value = m_index;
  c->start = width();
  c->end = height();
  const size_t need = graticule::recordSize(kind);
  QByteArray& record = m_records[kind];
  if (KVPreview_SetMode(engine, c) && c->value > 0 && sameFamily(uint32_t(c->value), m_layoutMode)) {
    const size_t area = c->size > offsetof(MEDIACMD, data) ? c->size - offsetof(MEDIACMD, data) : 0;
    if (area >= need && bytes.size() >= offsetof(MEDIACMD, data) + need)
      record = QByteArray(reinterpret_cast<const char*>(c->data), int(need));
    else
      record = QByteArray(int(need), '\0');
  }
  if (record.size() != int(need)) record = QByteArray(int(need), '\0');
  m_layoutKind = kind;
}

void GLVideo::dropOverlayPixmap(bool)
{
  QMutexLocker lock(&m_drawLock);
  m_overlay = QImage();
}

void GLVideo::paintGraticule()
{
  QMutexLocker lock(&m_drawLock);
  if (m_layoutKind == graticule::KindNone) {
    m_overlay = QImage();
    return;
  }
  graticule::Request r;
  r.size = size();
  r.kind = m_layoutKind;
  r.scopeType = m_layoutMode;
  r.flags = m_layoutFlags;
  r.intensity = m_scopeIntensity;
  r.record = m_records[m_layoutKind];
  m_overlay = graticule::paint(r);
}

void GLVideo::prepareScope(KVPREVIEW engine)
{
  // Textures for the slot's scope, made once an engine runs it.
  if (m_textures[0] == kNoTexture) createTextures();
  if (m_overlaySize != size()) {
    // The record is computed for the surface's size.
    m_overlaySize = size();
    m_layoutRefreshPending = true;
  }
  pollScopeState(engine);
}

void GLVideo::paintScopeFrame(bool fill)
{
  QOpenGLFunctions* f = glContext()->functions();
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  f->glUseProgram(0);
  f->glViewport(0, 0, int(width() * devicePixelRatioF()), int(height() * devicePixelRatioF()));
  f->glClearColor(0, 0, 0, 1);
  f->glClear(GL_COLOR_BUFFER_BIT);
  {
    PreviewEngineUse use;
    if (use && fill) prepareScope(use.engine());
    if (use && m_textures[0] != kNoTexture) {
      if (traceLayout())
        composeTraces();
      else if (m_layoutMode != 1)
        drawScopePicture(fill);
    }
  }
  QMutexLocker lock(&m_drawLock);
  QPainter p(this);
  if (m_layoutKind != graticule::KindNone && !m_overlay.isNull()) p.drawImage(0, 0, m_overlay);
  // The application's dim level over the whole tile, as over every panel.
  kvDrawDim(&p, rect());
}
