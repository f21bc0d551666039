// A scope surface's picture stage: the traces of the vector and waveform
// scopes, drawn by the share group's render thread and shown here as one
// quad; and the pictures of the other scopes, a textured quad where their
// graticule record places them.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QPointer>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeview/graticulepainter.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kv_ctrl_base/videosurface/tracerenderer.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"

namespace {

// Reads one pending GL error, which also clears it, and logs it with the caller's line. Drawing
// carries on regardless.
void glCheck(int line)
{
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR) ErrOut("\nglError (%d 0x%08X), line %d file %s", int(e), unsigned(e), line, "kv_ctrl_base/GLVideo");
}

// Copies the bytes because the offset need not be aligned. A read reaching past the record gives
// 0: in 16 bytes offset 12 is read, offset 13 is not.
int32_t readInt(const QByteArray& r, int at)
{
  int32_t v = 0;
  if (at >= 0 && at + 4 <= r.size()) memcpy(&v, r.constData() + at, 4);
  return v;
}

double readDouble(const QByteArray& r, int at)
{
  double v = 0;
  if (at >= 0 && at + 8 <= r.size()) memcpy(&v, r.constData() + at, 8);
  // NaN and infinity become 0 and the rest is held within a million either way, so a bad record
  // cannot put wild coordinates into the quad.
  return std::isfinite(v) ? std::max(-1e6, std::min(1e6, v)) : 0.0;
}

}  // namespace

// Brings the scope state up to date and asks the render thread for traces of it. False means this
// surface has no traces to request now; true does not promise that a new picture was posted.
bool GLVideo::requestTraces()
{
  PreviewEngineUse use;
  if (!use) return false;
  // Must come before the tests below: it can change the layout mode and create the textures they
  // look at.
  prepareScope(use.engine());
  if (!traceLayout() || m_textures[0] == kNoTexture) return false;
  if (!m_traceRenderer) {
    // The notice is queued to the application object and may run after the surface is gone; the
    // QPointer is null by then and the call is dropped.
    QPointer<GLVideo> self(this);
    m_traces = std::make_shared<TraceTarget>([self] {
      // On the render thread: the tile learns of it on its own.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [self] {
            if (self) self->tracesReady();
          },
          Qt::QueuedConnection);
    });
    m_traceRenderer = TraceRenderer::acquire(glContext());
    if (!m_traceRenderer) {
      // Without a renderer the target goes too, so both are set or both are empty, as dropTraces
      // relies on. The next request tries again.
      m_traces.reset();
      return false;
    }
  }
  TraceRequest r;
  r.slot = m_index;
  r.mode = m_layoutMode;
  r.flags = m_layoutFlags;
  r.pixelType = m_pixelType;
  // Until the plane size is known the buffer size stands in for it; knownWidth and knownHeight
  // pass the plane size unreplaced.
  r.textureWidth = m_planeWidth > 0 ? m_planeWidth : m_bufferWidth;
  r.textureHeight = m_planeHeight > 0 ? m_planeHeight : m_bufferHeight;
  r.knownWidth = m_planeWidth;
  r.knownHeight = m_planeHeight;
  // The view is in device pixels: a width of 400 at a ratio of 1.5 asks for 600.
  r.viewWidth = std::max(0, int(width() * devicePixelRatioF()));
  r.viewHeight = std::max(0, int(height() * devicePixelRatioF()));
  if (m_traces->request(r)) m_traceRenderer->post(m_traces);
  return true;
}

// Undoes requestTraces in order: the target is closed and retired while the renderer is still
// held, then both are let go. A second call finds no renderer and returns.
void GLVideo::dropTraces()
{
  if (!m_traceRenderer) return;
  m_traces->close();
  m_traceRenderer->retire(m_traces);
  TraceRenderer::release(m_traceRenderer);
  m_traceRenderer = nullptr;
  m_traces.reset();
}

void GLVideo::tracesReady()
{
  // The notice arrives later than the drawing, so the surface may by now be hidden, without a
  // context or showing another layout.
  if (!isVisible() || !glContext() || !traceLayout()) return;
  makeCurrent();
  // With fill false the state poll is skipped, so showing finished traces does not itself poll the
  // engine or rebuild textures.
  paintScopeFrame(false);
  frameDrawn(false);
}

void GLVideo::composeTraces()
{
  if (!m_traces) return;
  // Collected inside the callback and applied after it returns, so the plane size does not change
  // while the front texture is being drawn.
  int followW = 0, followH = 0;
  const int vw = int(width() * devicePixelRatioF()), vh = int(height() * devicePixelRatioF());
  m_traces->withFront([&](const TraceTarget::Front& f) {
    // The counts are copied once per new picture; repainting the same one leaves them as they are.
    if (f.fresh) {
      for (int p = 0; p < 4; ++p) {
        m_vertexCounts[p] = f.stats.vertices[p];
        m_meshLines[p] = f.stats.meshLines[p];
        m_traceCalls[p] = f.stats.calls[p];
        m_traceStrips[p] = f.stats.strips[p];
        m_traceFirstLine[p] = f.stats.firstLine[p];
      }
      followW = f.stats.planeWidth;
      followH = f.stats.planeHeight;
    }
    if (!f.texture || vw <= 0 || vh <= 0) return false;
    // The traces add to the cleared tile, as their points did.
    glContext()->functions()->glUseProgram(0);
    glContext()->functions()->glActiveTexture(GL_TEXTURE0);
    // With both matrices at identity the vertices are clip coordinates, so the quad from -1 to 1
    // covers the whole viewport at any size.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, f.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_BLEND);
    // Source plus destination: over the black cleared tile the traces appear with their own
    // colours.
    glBlendFunc(GL_ONE, GL_ONE);
    glBegin(GL_QUADS);
    // Texture row 0 goes to the bottom here, while drawScopePicture puts it at the top.
    glTexCoord2f(0, 0); glVertex2f(-1, -1);
    glTexCoord2f(1, 0); glVertex2f(1, -1);
    glTexCoord2f(1, 1); glVertex2f(1, 1);
    glTexCoord2f(0, 1); glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glCheck(__LINE__);
    return true;
  });
  if (followW > 0 && followH > 0) followPlaneSize(followW, followH, false);
}

// Draws texture 0 with fixed-function GL, placed by the graticule record and moved by pan and
// zoom. With fill false it shows the texture as last filled.
void GLVideo::drawScopePicture(bool fill)
{
  if (m_textures[0] == kNoTexture) return;
  QOpenGLExtraFunctions* f = glContext()->extraFunctions();
  if (fill && !fillTexture(0)) return;
  // Tested again because the fill comes between the two checks and the texture handle is a member.
  if (m_textures[0] == kNoTexture) return;
  f->glUseProgram(0);
  const int vw = int(width() * devicePixelRatioF()), vh = int(height() * devicePixelRatioF());
  if (vw <= 0 || vh <= 0) return;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The origin is the centre and one unit is a device pixel. A pan of 10 at width 800 gives the
  // range -410 to 390, which moves the picture 10 pixels right.
  glOrtho(-vw / 2.0 - m_panX, vw / 2.0 - m_panX, -vh / 2.0 - m_panY, vh / 2.0 - m_panY, -1, 1);
  // Applied to the vertices before the pan, so zoom works about the picture's own centre and does
  // not enlarge the pan.
  glScaled(m_zoom, m_zoom, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Where the picture goes: the record's rectangle (top-left origin, Y
  // down) in the centred, Y-up frame; otherwise fitted to the surface.
  double left = -vw / 2.0, right = vw / 2.0, top = vh / 2.0, bottom = -vh / 2.0;
  const QByteArray& rec = m_records[m_layoutKind];
  double rl = 0, rt = 0, rr = 0, rb = 0;
  bool placed = false;
  // These kinds start with left, top, right and bottom as four 32-bit integers; the chroma record
  // has the same four as doubles, 8 bytes apart.
  if (m_layoutKind == graticule::KindHistogram || m_layoutKind == graticule::KindLineSet) {
    rl = readInt(rec, 0), rt = readInt(rec, 4), rr = readInt(rec, 8), rb = readInt(rec, 12);
    placed = true;
  } else if (m_layoutKind == graticule::KindChroma) {
    rl = readDouble(rec, 0), rt = readDouble(rec, 8), rr = readDouble(rec, 16), rb = readDouble(rec, 24);
    placed = true;
  }
  // A zero-filled record, as fetchGraticule leaves without a usable answer, has no extent and
  // keeps the fit to the surface.
  if (placed && rr > rl && rb > rt) {
    // In an 800x600 view the rectangle 100, 50, 500, 350 becomes left -300, top 250, right 100,
    // bottom -50.
    left = -vw / 2.0 + rl;
    top = vh / 2.0 - rt;
    right = left + (rr - rl);
    bottom = top - (rb - rt);
  }
  f->glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, m_textures[0]);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glDisable(GL_BLEND);
  // The chromaticity diagram's marks are a pixel or two wide: shrunk by
  // plain filtering they fade to a quarter or vanish.
  bool shrinking = false;
  if (m_layoutKind == graticule::KindChroma) {
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    // The size on screen includes the zoom, so zooming in far enough returns to plain filtering.
    const double across = (right - left) * m_zoom, down = (top - bottom) * m_zoom;
    if (tw > 0 && th > 0 && across > 0 && down > 0 && (tw > across || th > down))
      shrinking = bindShrinkProgram(tw, th, across, down);
  }
  glColor4f(1, 1, 1, 1);
  // Asked before glBegin: between glBegin and glEnd a query fails (and
  // leaves the height 0).
  GLint th = 0;
  if (m_layoutMode == 6 && !(m_layoutFlags & 2)) glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  glBegin(GL_QUADS);
  if (m_layoutMode == 6 && !(m_layoutFlags & 2)) {
    // Three bands of the texture, one band step apart.
    const double a = th > 2 ? (th / 3) / double(th - 2) : 1.0 / 3;
    // A record too short for this offset reads as 0 and puts the three bands on top of each other.
    const double gap = readInt(rec, 5312);
    for (int k = 0; k < 3; ++k) {
      // For a height of 770 the step is 256 / 768, a third. The last band ends at exactly 1.0
      // whatever the division rounds to; with a gap of 200 the bands lie 0, 200 and 400 lower.
      const double t0 = k * a, t1 = k == 2 ? 1.0 : (k + 1) * a, dy = k * gap;
      glTexCoord2d(0, t0); glVertex2d(left, top - dy);
      glTexCoord2d(1, t0); glVertex2d(right, top - dy);
      glTexCoord2d(1, t1); glVertex2d(right, bottom - dy);
      glTexCoord2d(0, t1); glVertex2d(left, bottom - dy);
    }
  } else {
    glTexCoord2f(0, 0); glVertex2d(left, top);
    glTexCoord2f(1, 0); glVertex2d(right, top);
    glTexCoord2f(1, 1); glVertex2d(right, bottom);
    glTexCoord2f(0, 1); glVertex2d(left, bottom);
  }
  glEnd();
  if (shrinking) m_shrinkProgram->release();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  // Takes pan and zoom off the projection so they do not reach later fixed-function drawing.
  glLoadIdentity();
  glCheck(__LINE__);
}

// Builds the program on first use and sets it for this draw. On true it is left bound and the
// caller must release it; on false plain filtering is used.
bool GLVideo::bindShrinkProgram(int texWidth, int texHeight, double pixelsAcross, double pixelsDown)
{
  // A failed build is remembered, so it is not compiled and logged again on every frame.
  if (m_shrinkFailed) return false;
  if (!m_shrinkProgram) {
    auto p = std::make_unique<QOpenGLShaderProgram>();
    // The shader takes the brightest texel under a pixel, per channel. With footprint 2 and c = 3
    // it reads texels 2 and 3, so a one-texel mark keeps its full value. It reads at most four
    // texels each way.
    const bool ok = p->addShaderFromSourceCode(QOpenGLShader::Vertex, R"(#version 120
void main() {
  gl_Position = ftransform();
  gl_TexCoord[0] = gl_MultiTexCoord0;
})") && p->addShaderFromSourceCode(QOpenGLShader::Fragment, R"(#version 120
uniform sampler2D picture;
uniform vec2 texSize;
uniform vec2 footprint; // texels under one pixel, across and down
void main() {
  vec2 c = gl_TexCoord[0].st * texSize;
  // The texels whose centres lie under the pixel (at least the nearest).
  vec2 lo = ceil(c - 0.5 * footprint - 0.5), hi = floor(c + 0.5 * footprint - 0.5);
  lo = min(lo, floor(c));
  hi = clamp(hi, lo, lo + 3.0);
  vec4 m = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    if (lo.y + float(j) > hi.y) break;
    for (int i = 0; i < 4; ++i) {
      if (lo.x + float(i) > hi.x) break;
      m = max(m, texture2D(picture, (lo + vec2(float(i), float(j)) + 0.5) / texSize));
    }
  }
  gl_FragColor = m;
})") && p->link();
    if (!ok) {
      ErrOut("\nGLVideo: scope shrink program: %s", p->log().toUtf8().constData());
      m_shrinkFailed = true;
      return false;
    }
    // Stored only once linked, so a non-null member is a program ready to bind.
    m_shrinkProgram = std::move(p);
  }
  if (!m_shrinkProgram->bind()) return false;
  // Sampler 0 is the unit drawScopePicture bound the picture to.
  m_shrinkProgram->setUniformValue("picture", 0);
  m_shrinkProgram->setUniformValue("texSize", float(texWidth), float(texHeight));
  // Texels per screen pixel: 1024 texels over 512 pixels give 2.
  m_shrinkProgram->setUniformValue("footprint", float(texWidth / pixelsAcross), float(texHeight / pixelsDown));
  return true;
}
