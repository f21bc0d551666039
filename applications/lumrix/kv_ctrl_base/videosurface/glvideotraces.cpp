// A scope surface's picture stage: the trace planes of the vector and
// waveform scopes, drawn as one point per sample from a mesh built once
// per plane size, with the programs the engine's fill leaves bound; and
// the pictures of the other scopes, a textured quad where their graticule
// record places them.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeview/graticulepainter.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"

namespace {

void glCheck(int line)
{
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR) ErrOut("\nglError (%d 0x%08X), line %d file %s", int(e), unsigned(e), line, "kv_ctrl_base/GLVideo");
}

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
  return std::isfinite(v) ? std::max(-1e6, std::min(1e6, v)) : 0.0;
}

}  // namespace

bool GLVideo::buildLineMesh(int plane, int texWidth, int texRows, int viewCols, int viewRows)
{
  if (plane < 0 || plane > 3) return false;
  LineMesh& mesh = m_meshes[plane];
  QOpenGLExtraFunctions* f = glContext()->extraFunctions();
  if (m_vertexBuffers[plane]) f->glDeleteBuffers(1, &m_vertexBuffers[plane]);
  m_vertexBuffers[plane] = 0;
  m_vertexCounts[plane] = 0;
  // The vector takes each mesh line's first picture line in every column:
  // spread over the lines in between, the points of HD bars left their
  // targets (why is not known yet).
  if (!buildLineMeshFor(texWidth, texRows, &mesh, viewCols, viewRows, m_layoutMode != 2)) return false;
  f->glGenBuffers(1, &m_vertexBuffers[plane]);
  f->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffers[plane]);
  f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(float)), mesh.vertices.data(),
                  GL_STREAM_DRAW);
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  glCheck(__LINE__);
  m_vertexCounts[plane] = mesh.cols * mesh.rows;
  // The buffer holds them now.
  std::vector<float>().swap(mesh.vertices);
  return true;
}

void GLVideo::scopeRegion(int* first, int* end)
{
  *first = *end = -1;
  MEDIACMD c;
  initMediaCmd(&c, 14);
  c.item = 64008;
  c.flags = 0x10040;
  if (g_previewEngine) KVPreview_SetMode(g_previewEngine, &c);
  *first = c.start;
  *end = c.end;
}

void GLVideo::drawTracePlanes(bool fill)
{
  if (!fill) return;
  QOpenGLExtraFunctions* f = glContext()->extraFunctions();
  const bool vector = m_layoutMode == 2;
  const int planes = (!vector && !(m_layoutFlags & 2)) ? 3 : 1;
  for (int p = 0; p < 4; ++p) m_traceCalls[p] = m_traceStrips[p] = 0;
  for (int p = 0; p < planes; ++p) {
    if (m_textures[p] == kNoTexture) continue;
    // The engine uploads the plane and selects its program, the sampler on
    // the plane's unit and the uniforms for this viewport.
    if (!fillTexture(p)) continue;
    if (m_textures[p] == kNoTexture) return;  // made again for a new size
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (!program) continue;
    f->glActiveTexture(GLenum(GL_TEXTURE0 + (vector ? 0 : p)));
    glBindTexture(GL_TEXTURE_2D, m_textures[p]);
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    // The vector texture holds Cb over Cr: one point per pair.
    const int rows = vector ? th / 2 : th;
    // The lines the scopes analyse, clamped to the plane.
    int first = 0, end = 0;
    scopeRegion(&first, &end);
    first = std::max(0, std::min(first, rows));
    end = std::max(0, std::min(end, rows));
    if (end <= first) first = 0, end = rows;
    const bool whole = first == 0 && end == rows;
    // One point per pixel of the plane's trace: three planes side by side
    // take a third of the width each, stacked ones a third of the height,
    // overlaid ones all of it. A part of the picture is drawn from a mesh
    // of every line, so that each of its lines is there.
    LineMesh& mesh = m_meshes[p];
    int viewCols = std::max(0, int(width() * devicePixelRatioF()));
    int viewRows = whole ? std::max(0, int(height() * devicePixelRatioF())) : 0;
    if (planes == 3 && !(m_layoutFlags & 0x40000000u)) {
      if (m_layoutFlags & 0x20000000u) viewCols /= 3;
      else viewRows /= 3;
    }
    if (!m_vertexBuffers[p] || mesh.texWidth != tw || mesh.texRows != rows || mesh.viewCols != viewCols ||
        mesh.viewRows != viewRows) {
      if (!buildLineMesh(p, tw, rows, viewCols, viewRows)) continue;
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffers[p]);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(2, GL_FLOAT, 16, nullptr);
    glTexCoordPointer(2, GL_FLOAT, 16, reinterpret_cast<const void*>(8));
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glCheck(__LINE__);
    // The whole plane is one draw; a part of it is spread over all rows
    // (so that its trace is as bright as a whole picture's), one
    // multi-draw of mesh lines.
    if (whole) {
      glDrawArrays(GL_POINTS, 0, m_vertexCounts[p]);
      m_traceCalls[p] = 1;
      m_traceStrips[p] = 1;
      m_traceFirstLine[p] = 0;
    } else {
      m_drawFirst.clear();
      m_drawCount.clear();
      const int span = end - first;
      for (int i = 0; i < mesh.rows; ++i) {
        const int line = first + int(int64_t(span) * i / mesh.rows);
        const int l = meshLineOf(mesh, line);
        if (l < 0 || int64_t(l) * mesh.cols >= m_vertexCounts[p]) continue;
        m_drawFirst.push_back(mesh.lineFirst[size_t(l)]);
        m_drawCount.push_back(mesh.lineCounts[size_t(l)]);
      }
      if (!m_drawFirst.empty())
        glMultiDrawArrays(GL_POINTS, m_drawFirst.data(), m_drawCount.data(), GLsizei(m_drawFirst.size()));
      m_traceCalls[p] = 1;
      m_traceStrips[p] = int(m_drawFirst.size());
      m_traceFirstLine[p] = meshLineOf(mesh, first);
    }
    glCheck(__LINE__);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glCheck(__LINE__);
  }
  f->glUseProgram(0);
  glDisable(GL_BLEND);
  for (int p = planes - 1; p >= 0; --p) {
    f->glActiveTexture(GLenum(GL_TEXTURE0 + p));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glDisable(GL_TEXTURE_2D);
  glCheck(__LINE__);
}

void GLVideo::drawScopePicture(bool fill)
{
  if (m_textures[0] == kNoTexture) return;
  QOpenGLExtraFunctions* f = glContext()->extraFunctions();
  if (fill && !fillTexture(0)) return;
  if (m_textures[0] == kNoTexture) return;
  f->glUseProgram(0);
  const int vw = int(width() * devicePixelRatioF()), vh = int(height() * devicePixelRatioF());
  if (vw <= 0 || vh <= 0) return;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-vw / 2.0 - m_panX, vw / 2.0 - m_panX, -vh / 2.0 - m_panY, vh / 2.0 - m_panY, -1, 1);
  glScaled(m_zoom, m_zoom, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Where the picture goes: the record's rectangle (top-left origin, Y
  // down) in the centred, Y-up frame; otherwise fitted to the surface.
  double left = -vw / 2.0, right = vw / 2.0, top = vh / 2.0, bottom = -vh / 2.0;
  const QByteArray& rec = m_records[m_layoutKind];
  double rl = 0, rt = 0, rr = 0, rb = 0;
  bool placed = false;
  if (m_layoutKind == graticule::KindHistogram || m_layoutKind == graticule::KindLineSet) {
    rl = readInt(rec, 0), rt = readInt(rec, 4), rr = readInt(rec, 8), rb = readInt(rec, 12);
    placed = true;
  } else if (m_layoutKind == graticule::KindChroma) {
    rl = readDouble(rec, 0), rt = readDouble(rec, 8), rr = readDouble(rec, 16), rb = readDouble(rec, 24);
    placed = true;
  }
  if (placed && rr > rl && rb > rt) {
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
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  if (m_layoutMode == 6 && !(m_layoutFlags & 2)) {
    // Three bands of the texture, one band step apart.
    GLint th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    const double a = th > 2 ? (th / 3) / double(th - 2) : 1.0 / 3;
    const double gap = readInt(rec, 5312);
    for (int k = 0; k < 3; ++k) {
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
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glCheck(__LINE__);
}
