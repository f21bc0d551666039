// OpenGL scope renderer: the newest planes of a slot (or its newest
// picture) into the caller's texture, with the slot's program selected and
// its uniforms set; and the point draw that turns a plane texture into the
// trace. Runs on the caller's thread with its OpenGL context current.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "kvfcc.h"
#include "kvlog.h"
#include "vgashaders.h"
#include "wavevector.h"

namespace {

void glCheck(int line)
{
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR) ErrOut("\nglError WaveVector (%d), line %d %s", int(e), line, "OpenGL error");
}

int32_t programSlot(uint32_t type)
{
  switch (type) {
  case 2: return VGA_SH_DVECTSCP;
  case 3: case 4: case 5: return VGA_SH_DRGBPARD;
  case 22: return VGA_SH_LIGHTING;
  case 23: return VGA_SH_DIAMOND;
  case 24: return VGA_SH_AROWHEAD;
  case 25: return VGA_SH_LQVECTOR;
  case 26: return VGA_SH_COLORCUB;
  case 29: return VGA_SH_RGBSPEAR;
  default: return -1;
  }
}

bool pictureType(uint32_t t)
{
  return t == 6 || t == 7 || t == 12 || (t >= 16 && t <= 21) || t == 30 || t == 31 || t == 32 || t == 128 ||
         t == 130 || t == 131 || t == 132 || t == 0x40000;
}

void setI(GLuint p, const char* n, GLint v)
{
  const GLint l = glGetUniformLocation(p, n);
  if (l >= 0) glUniform1i(l, v);
}
void setF(GLuint p, const char* n, GLfloat v)
{
  const GLint l = glGetUniformLocation(p, n);
  if (l >= 0) glUniform1f(l, v);
}

// Share groups the scope programs were built in by the renderer.
bool firstBuildIn(uint64_t group)
{
  static std::mutex lock;
  static std::set<uint64_t> built;
  std::lock_guard<std::mutex> g(lock);
  return built.insert(group).second;
}

int32_t zoomCodeOf(uint32_t s)
{
  static const int32_t codes[4] = {2, 1026, 2050, 4194};
  return codes[(s >> 25) & 3];
}

} // namespace

int32_t CWaveVector::RenderGL(uint32_t texture, uint32_t plane, int32_t /*value*/, uint32_t slot, int32_t* outW,
                              int32_t* outH)
{
  if (slot > 5) return -1;
  ScopeSlot& s = m_slots[slot];
  // A plane type's first plane asks the worker for the newest frame's
  // planes (it converts on asks) and waits, bounded, for its answer.
  if (plane == 0 && programSlot(s.type) >= 0) {
    bool hasTarget;
    {
      std::lock_guard<std::recursive_mutex> g0(s.scopeLock);
      hasTarget = s.target != nullptr && s.buffersReady;
    }
    if (hasTarget) {
      std::unique_lock<std::mutex> w(s.answerLock);
      const uint32_t ask = s.glAsked.fetch_add(1) + 1;
      s.askWake.notify_all();
      s.answered.wait_for(w, std::chrono::milliseconds(100),
                          [&] { return int32_t(s.glAnswered.load() - ask) >= 0; });
    }
  }
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  if (s.pictures) {
    d_ListLock(s.pictures);
    auto* e = static_cast<PublishedPicture*>(d_ListHead(s.pictures));
    s.current = e ? e->picture : nullptr;
    if (e) {
      s.currentType = e->type;
      s.currentSettings = e->settings;
    }
    d_ListUnLock(s.pictures);
  }
  const uint32_t type = s.type;
  const uint32_t settings = s.settings;
  uint32_t compression, bits;
  int32_t W, H;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    compression = m_video.bmi.compression;
    bits = m_video.bmi.bitCount;
    W = m_video.bmi.width;
    H = m_video.bmi.height < 0 ? -m_video.bmi.height : m_video.bmi.height;
  }
  const int32_t prog = programSlot(type);
  if (prog < 0 && !pictureType(type)) {
    TrimScopePictures(int32_t(slot));
    return 0;
  }
  if (prog < 0) {
    // Picture path.
    if ((type == 6 && !s.histogram) || (type == 7 && !s.chroma) || (type == 16 && !s.plot) || (type == 30 && !s.range)) {
      TrimScopePictures(int32_t(slot));
      return 0;
    }
    int32_t result = 0;
    if (!texture || !s.current) {
      s.targetKind = 1;
      s.targetSize = uint32_t(4 * W * H);
    } else {
      ScopePicture* p = s.current;
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture);
      GLint tw = 0, th = 0, fmt = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
      if (tw == 0 || uint32_t(tw) != p->width || uint32_t(th) != p->height || (fmt != GL_BGRA && fmt != GL_RGBA8)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(p->pitch / 4));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(p->width), GLsizei(p->height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     p->buf);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glCheck(__LINE__);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
      }
      if (p->buf && uint32_t(tw) == p->width && uint32_t(th) == p->height) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(p->pitch / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, p->buf);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        const GLenum e = glGetError();
        if (e) ErrOut("CWaveVector Open GL error %s %d 0x%08X", "glTexSubImage2D", int(e), unsigned(e));
        s.targetKind = 1;
        s.targetSize = uint32_t(4 * W * H);
        result = 1;
      } else {
        ErrOut("Texture is too small to bind");
        result = -1;
      }
      if (outW) *outW = int32_t(p->width);
      if (outH) *outH = int32_t(p->height);
    }
    TrimScopePictures(int32_t(slot));
    return result;
  }

  // Plane path.
  if ((type == 2 && !s.vector) || (type >= 3 && type <= 5 && !s.wave)) return 0;
  if (W <= 0 || H <= 0) return 0;
  glEnable(GL_TEXTURE_2D);
  glActiveTexture(type == 2 ? GL_TEXTURE0 : GL_TEXTURE0 + plane);
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint tw = 0, th = 0, fmt = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
  const size_t wh = size_t(W) * size_t(H);
  // A pair made in another share group (the renderer's context changed) is
  // that group's to delete, and never bound here.
  const uint64_t group = VgaCurrentGroupId();
  if (s.glContextBuffers && s.bufferGroup != group) {
    VgaOrphanGLName(s.bufferGroup, VGA_GL_BUFFER, s.bufferNames[0]);
    VgaOrphanGLName(s.bufferGroup, VGA_GL_BUFFER, s.bufferNames[1]);
    ForgetGLBuffers(s);
  }
  uint32_t kind;
  if (type == 2) {
    kind = fccPrefersv210(compression) ? 31
           : fccPrefersYCrCb(compression) ? 5
           : (fccIsDPX(compression) || bits == 48 || bits == 64) ? 31
                                                                  : 5;
  } else {
    kind = fccPrefersv210(compression) ? 31
           : (fccPrefersYCrCb(compression) || (!fccIsDPX(compression) && bits != 48 && bits != 64)) ? 5
                                                                                                      : 32;
  }
  const size_t per = kind == 5 ? 1 : 2;
  size_t size;
  if (type == 2) size = wh * per;
  else if (type == 4 || type == 26 || type == 23 || type == 29) size = 3 * wh * per;
  else size = 2 * wh * per;
  // A new source of another size or sample width needs a pair of its own:
  // the old one would refuse its planes and leave a paused picture untraced.
  if (s.buffersReady && (s.bufferBytes != size || s.bufferKind != kind)) s.buffersReady = 0;
  if (!s.buffersReady) {
    if (s.glContextBuffers) {
      // The pair of the slot's previous type or source (deleting unmaps it).
      GLuint old[2] = {s.bufferNames[0], s.bufferNames[1]};
      glDeleteBuffers(2, old);
      s.glContextBuffers = 0;
    }
    GLuint names[2];
    glGenBuffers(2, names);
    for (GLuint n : names) {
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, n);
      glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
    }
    s.bufferNames[0] = names[0];
    s.bufferNames[1] = names[1];
    s.bufferIndex = 0;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, names[1]);
    s.target = static_cast<uint8_t*>(glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY));
    s.targetKind = kind;
    s.targetSize = s.target ? uint32_t(size) : 0;
    s.bufferKind = kind;
    s.bufferBytes = size;
    // Its buffers hold nothing yet: a conversion made before it (into the
    // pair it replaces) is not taken for one, and the worker converts the
    // newest frame again, a paused one too (see WorkerLoop).
    s.pairFilled = 0;
    ++s.pairSerial;
    s.uploadedStamp = s.contentStamp;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glCheck(__LINE__);
    s.buffersReady = 1;
    s.glContextBuffers = 1;
    s.bufferGroup = group;
    if (group && s.watchedGroup != group) {
      s.watchedGroup = group;
      VgaWhenGroupEnds([this, slot, group] { GLGroupEnded(this, int32_t(slot), group); });
    }
  }
  // The texture must have the layout of the plane it receives.
  const bool r8or16 = fmt == GL_R8 || fmt == GL_R16;
  bool fits;
  switch (type) {
  case 2: fits = tw == W / 2 && th == 2 * H && (r8or16 || fmt == GL_RGBA8); break;
  case 3: case 5: case 24: case 25: fits = (tw == W || tw == W / 2) && (th == H || th == 2 * H) && r8or16; break;
  case 22: fits = (tw == W || tw == W / 2) && (th == H || th == 2 * H); break;
  case 4: case 26: fits = tw == W && th == H && r8or16; break;
  default: fits = tw == W && th == H && (fmt == GL_RGB || fmt == GL_RGB8); break;
  }
  if (fits) {
    GLuint program = VgaShaderProgram(prog);
    glUseProgram(program);
    if (glGetError() != GL_NO_ERROR || program == 0) {
      ErrOut("\nglError WaveVector (%d), line %d %s", 0, __LINE__, "program");
      // A context of a share group the display never built programs in
      // (a scope view with contexts of its own): every type's program is
      // built there, once per group, so a failing build is not retried on
      // every picture.
      if (firstBuildIn(VgaCurrentGroupId())) {
        kvDevioCompileShaders();
        program = VgaShaderProgram(prog);
        glUseProgram(program);
      }
    }
    const float inten = float(s.intensity) / 100.0f;
    const bool sixteen = s.targetKind != 5;
    GLint vp[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, vp);
    const GLint vs = glGetUniformLocation(program, "viewSize");
    if (vs >= 0) glUniform2f(vs, GLfloat(vp[2]), GLfloat(vp[3]));
    setF(program, "codeScale", sixteen ? 65535.0f / (64.0f * 1023.0f) : 1.0f);
    setF(program, "codeMax", sixteen ? 1023.0f : 255.0f);
    setI(program, "texWidth", tw);
    setI(program, "picHeight", H);
    setF(program, "intensity", inten);
    const float pq = PqPeakFactor(settings);
    const int bit21 = (settings & (1u << 21)) ? 1000 : 0;
    if (type == 2) {
      setI(program, "vectorTexture", GLint(plane));
      setI(program, "vectorOption", 0);
      setF(program, "vectorGain", 1.0f);
      setI(program, "activeLeft", GLint(m_activeL.load() >> 1));
      setI(program, "activeRight", GLint(m_activeR.load() >> 1));
      setI(program, "displayMode", ((settings & 4) ? 1 : 0) + bit21);
      setI(program, "vectorMatrix", VectorMatrixClass());
    } else if (type == 3 || type == 5 || type == 4) {
      setI(program, "texture", GLint(plane));
      setF(program, "pqFactor", type == 4 ? 1.0f : pq);
      // The luma trace on the PQ or HLG scale the graticule shows, and an
      // overlay on the scale of the builder that made its graticule.
      const uint32_t transfer = m_viewTransfer.load();
      setI(program, "transferScale", type == 4 ? 0 : transfer == 1 ? 1 : transfer == 0x4000 ? 2 : 0);
      setI(program, "overlayParade", (settings & WV_SET_PARADE) ? 1 : 0);
      setI(program, "drawOption", 17);
      setI(program, "lumaOnly", 0);
      setI(program, "tintTrace", (settings & 1) ? 0 : 1);
      const bool parade = (settings & (1u << 29)) != 0;
      const float offs[3] = {0.204f, -0.147f, -0.4975f};
      if (type == 4) {
        setI(program, "traceMode", parade ? 1 : 0);
        setI(program, "zoomCode", 0);
        setI(program, "planeSelect", GLint(plane) + bit21);
        setI(program, "planeKind", 0);
        setI(program, "separateTraces", 1);
        setF(program, "traceGain", 1.0f);
        const bool full = (settings & (1u << 24)) != 0;
        setF(program, "levelLow", full ? 0.0f : 0.0625f);
        setF(program, "levelHigh", full ? 1.0f : 0.92f);
        setF(program, "traceScale", parade ? (plane == 0 ? pq : 1.0f) : 0.295f * pq);
        setF(program, "traceOffset", parade ? -0.5f : offs[plane % 3]);
      } else if (settings & WV_SET_ONLYLUMA) {
        setI(program, "lumaOnly", 1);
        setI(program, "traceMode", 1);
        setI(program, "zoomCode", zoomCodeOf(settings));
        setI(program, "planeSelect", bit21);
        setI(program, "planeKind", 1);
        setF(program, "traceScale", plane == 0 ? pq : 1.0f);
        setF(program, "traceOffset", -0.5f);
        setI(program, "separateTraces", (settings & (1u << 30)) ? 0 : 1);
        setF(program, "levelLow", 0.06256109f);
        setF(program, "levelHigh", plane == 0 ? 0.91886610f : 0.93841642f);
      } else {
        setI(program, "traceMode", (settings & (1u << 30)) ? 3 : parade ? 1 : 0);
        setI(program, "zoomCode", zoomCodeOf(settings));
        setI(program, "planeSelect", GLint(plane) + bit21);
        setI(program, "planeKind", 1);
        setF(program, "traceGain", 1.0f);
        setF(program, "traceScale", parade ? (plane == 0 ? pq : 1.0f) : (plane == 0 ? 0.295f * pq : 0.295f));
        setF(program, "traceOffset", parade ? -0.5f : offs[plane % 3]);
        setI(program, "separateTraces", (settings & (1u << 30)) ? 0 : 1);
        setF(program, "levelLow", 0.06256109f);
        setF(program, "levelHigh", plane == 0 ? 0.91886610f : 0.93841642f);
      }
    } else {
      setI(program, "planeSelect", GLint(plane));
      setI(program, "texture", GLint(plane));
      setI(program, "drawOption", 17);
      setF(program, "traceGain", 1.0f);
      setI(program, "displayMode", ((settings & 4) ? 1 : 0) + bit21);
      if (type == 22) {
        // The lightning display reads all three planes from one texture of
        // the whole buffer. Its graticule pulls the colour marks a quarter
        // to the centre for video-range pictures; the BT.601 marks are
        // stored pulled.
        setI(program, "texHeight", th);
        setI(program, "picWidth", W);
        const bool full = (settings & WV_SET_FULLSCALE) != 0;
        setF(program, "lightningScale", (VectorMatrixClass() == 0 || !full) ? 0.75f : 1.0f);
      } else if (type == 24 || type == 25) {
        // Both read Y, Cb and Cr of a pixel from a texture of the whole
        // buffer, as the lightning display does.
        setI(program, "texHeight", th);
        setI(program, "picWidth", W);
        setI(program, "vectorMatrix", VectorMatrixClass());
      } else if (type == 26) {
        // The cube is drawn with plane 2, the R, G and B planes bound to
        // the units of their plane index.
        setI(program, "redPlane", 0);
        setI(program, "greenPlane", 1);
        setI(program, "bluePlane", 2);
      }
    }
    glCheck(__LINE__);
    // Plane 0 of a new conversion switches the pair: the filled buffer
    // becomes the source, the other one the worker's next target.
    if (s.buffersReady) {
      const uint32_t stamp = s.contentStamp;
      if (plane == 0 && stamp != s.uploadedStamp) {
        std::lock_guard<std::recursive_mutex> inner(s.scopeLock);
        s.uploadedStamp = stamp;
        const uint32_t filled = 1 - s.bufferIndex;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s.bufferNames[filled]);
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        s.bufferIndex = filled;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s.bufferNames[1 - filled]);
        s.target = static_cast<uint8_t*>(glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY));
        if (!s.target) s.targetSize = 0;
        s.pairFilled = 1;
      } else if (!s.target) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s.bufferNames[1 - s.bufferIndex]);
        s.target = static_cast<uint8_t*>(glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY));
      }
      if (!s.pairFilled) {
        // Nothing converted into the pair yet: its buffers are not a
        // picture, and no trace is drawn of them. Not 0: that would hand
        // the texture to the display, which loads its own picture into it
        // (a plane texture of another layout would never fit again).
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glDisable(GL_TEXTURE_2D);
        if (outW) *outW = W;
        if (outH) *outH = H;
        TrimScopePictures(int32_t(slot));
        return WV_GL_PLANES_PENDING;
      }
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s.bufferNames[s.bufferIndex]);
    }
    size_t offset = 0;
    const bool luma = (settings & WV_SET_ONLYLUMA) != 0;
    if (((type == 3 || type == 5) && !luma) || type == 24 || type == 25) {
      offset = plane == 1 ? wh : plane == 2 ? wh + wh / 2 : 0;
    } else if (type == 4 || type == 26) {
      offset = size_t(plane) * wh;
    }
    if (sixteen) offset *= 2;
    const GLenum format = (type == 23 || type == 29) ? GL_RGB : GL_RED;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, format, sixteen ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                    reinterpret_cast<const void*>(offset));
    const GLenum e = glGetError();
    if (e) ErrOut("CWaveVector Open GL error %s %d 0x%08X", "glTexSubImage2D", int(e), unsigned(e));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (type != 23 && type != 29) glDisable(GL_TEXTURE_2D);
  }
  if (outW) *outW = W;
  if (outH) *outH = H;
  TrimScopePictures(int32_t(slot));
  return 1;
}

void CWaveVector::ForgetGLBuffers(ScopeSlot& s)
{
  s.bufferNames[0] = s.bufferNames[1] = 0;
  s.glContextBuffers = 0;
  s.buffersReady = 0;
  s.target = nullptr;
  s.targetSize = 0;
}

// The slot's buffer pair goes with the type (on the thread of the context
// that made it, the caller's).
void CWaveVector::ReleaseGLBuffers(int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  if (!s.glContextBuffers) return;
  if (s.target) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s.bufferNames[1 - s.bufferIndex]);
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  GLuint names[2] = {s.bufferNames[0], s.bufferNames[1]};
  glDeleteBuffers(2, names);
  ForgetGLBuffers(s);
}

extern "C" int32_t kvDevioDrawScopePoints(void)
{
  GLint tw = 0, th = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (tw <= 0 || th <= 0 || program == 0) return -1;
  // The vector texture holds Cb over Cr: one point a chroma pair.
  GLint picH = th;
  const GLint ph = glGetUniformLocation(GLuint(program), "picHeight");
  if (ph >= 0) glGetUniformiv(GLuint(program), ph, &picH);
  const GLint rows = std::min<GLint>(th, std::max<GLint>(1, picH));
  static std::mutex lock;
  static std::vector<GLfloat> grid;
  static GLint gw = 0, gh = 0;
  std::lock_guard<std::mutex> g(lock);
  if (gw != tw || gh != rows) {
    grid.resize(size_t(tw) * rows * 2);
    size_t k = 0;
    for (GLint y = 0; y < rows; ++y)
      for (GLint x = 0; x < tw; ++x) {
        grid[k++] = GLfloat(x);
        grid[k++] = GLfloat(y);
      }
    gw = tw;
    gh = rows;
  }
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, grid.data());
  glDrawArrays(GL_POINTS, 0, tw * rows);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_BLEND);
  glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
  return glGetError() == GL_NO_ERROR ? 0 : -1;
}
