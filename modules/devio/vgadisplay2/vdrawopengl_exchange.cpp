// The OpenGL renderer's frame road: the display thread converts each frame
// into the mapped one of two pixel-unpack buffers; the surface's paint
// uploads the other into its texture. The two meet only under ForbidGL.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QOpenGLContext>

#include "deviopicturehook.h"
#include "kvlog.h"
#include "pixconv.h"
#include "vclock.h"
#include "vdrawgl_internal.h"
#include "vdrawopengl.h"
#include "vgashaders.h"
#include "vgawindow.h"

namespace {

constexpr uint32_t kFccYuv2 = 0x32767579u;
constexpr uint32_t kFcc012v = 0x76323130u;

// DrawFrame always hands the texture 32-bit RGB, even for a "yuv2" picture:
// the YCbCr program, which reads 4:2:2 texels, would turn it into false
// colours, so it is never applied to the pictures (nor is the clear filled
// with 4:2:2 black).
constexpr bool kTextureHoldsYCbCr = false;

// Copies the frame information of src into dst, keeping dst's own
// auxiliary-data pointer and size: a pointer into a frame that is freed
// after drawing must not live on in the shown-frame record.
void CopyFrameInfo(uint8_t* dst, const uint8_t* src)
{
  constexpr size_t auxAt = offsetof(DFRAME, aux) - VDRAW_FRAMEINFO_OFFSET;
  constexpr size_t auxEnd = offsetof(DFRAME, auxSize) + sizeof(uint32_t) - VDRAW_FRAMEINFO_OFFSET;
  static_assert(auxEnd <= VDRAW_FRAMEINFO_BYTES, "aux inside the frame information");
  static_assert(VDRAW_FRAMEINFO_OFFSET + VDRAW_FRAMEINFO_BYTES <= offsetof(DFRAME, data), "data pointer outside");
  memcpy(dst, src, auxAt);
  memcpy(dst + auxEnd, src + auxEnd, VDRAW_FRAMEINFO_BYTES - auxEnd);
}

void MakeShell(DFRAME* shell, uint8_t* target, uint32_t size)
{
  memset(shell, 0, sizeof(*shell));
  shell->version = DFRAME_RECORD_SIZE;
  shell->flags = 0x10021000u;
  shell->framesLeft = 1;
  shell->position = DFRAME_PLAY_STAMP;
  shell->data = target;
  shell->capacity = size;
  shell->length = size;
}

} // namespace

uint32_t VDrawShortCheck(int line, const char* file)
{
  GLenum e = glGetError();
  if (e != GL_NO_ERROR) ErrOut("\nglError (%d), line %d %s", (int)e, line, file);
  return e;
}

void CVDrawOpenGL::MakePixelBuffers()
{
  glGenBuffers(2, pixelBuffers);
  VDRAW_GLCHECK();
  const uint32_t w = (uint32_t)video.bmi.width, h = (uint32_t)std::abs(video.bmi.height);
  const uint32_t size = w * h * (VDrawIsHalfFloat(SourceFourCC()) ? 8u : 4u);
  for (int i = 0; i < 2; ++i) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffers[i]);
    VDRAW_GLCHECK();
    glBufferData(GL_PIXEL_UNPACK_BUFFER, size, nullptr, GL_STREAM_DRAW);
    VDRAW_GLCHECK();
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffers[currentIndex.load()]);
  VDRAW_GLCHECK();
  uint8_t* mapped = (uint8_t*)glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
  VDRAW_GLCHECK();
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  VDRAW_GLCHECK();
  // The display thread takes the buffer and its size together.
  ForbidGLEnter();
  mappedBuffer = mapped;
  pixelBufferSize = size;
  ForbidGLLeave();
  pixelBuffersMade = true;
  WatchBufferContext();
}

void CVDrawOpenGL::WatchBufferContext()
{
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  ForbidGLEnter();
  const bool same = ctx == bufferContext;
  bufferContext = ctx;
  ForbidGLLeave();
  if (!ctx || same) return;
  // A context destroyed with the pair mapped frees the mapped memory (a
  // window's context made anew when the widget moves to another top-level
  // window): the display thread, which writes there without GL, is kept
  // out first. The names are orphaned when the surface adopts its new group.
  auto conn = std::make_shared<QMetaObject::Connection>();
  *conn = QObject::connect(ctx, &QOpenGLContext::aboutToBeDestroyed, [this, ctx] {
    std::lock_guard<std::mutex> producer(producerLock);
    ForbidGLEnter();
    if (bufferContext == ctx) {
      mappedBuffer = nullptr;
      pixelBufferSize = 0;
      bufferContext = nullptr;
    }
    ForbidGLLeave();
  });
  // Gone with this renderer, or replaced by the next context's watch.
  bufferContextWatch = std::shared_ptr<void>(nullptr, [conn](void*) { QObject::disconnect(*conn); });
}

void CVDrawOpenGL::ForgetPixelBuffers()
{
  textureDirty = true;
  if (!pixelBuffersMade) return;
  pixelBuffersMade = false;
  std::lock_guard<std::mutex> producer(producerLock);
  ForbidGLEnter();
  mappedBuffer = nullptr;
  pixelBufferSize = 0;
  ForbidGLLeave();
  // Deleting a buffer also unmaps it.
  for (uint32_t& b : pixelBuffers) {
    VgaOrphanGLName(glGroup.load(), VGA_GL_BUFFER, b);
    b = 0;
  }
}

void CVDrawOpenGL::ReleasePixelBuffers()
{
  if (!pixelBuffersMade) return;
  textureDirty = true;
  pixelBuffersMade = false;
  // A frame being written into the mapped buffer is finished first: the
  // display thread holds the producer lock from taking the buffer until
  // it has filled it, and the unmap below would pull the memory away.
  std::lock_guard<std::mutex> producer(producerLock);
  ForbidGLEnter();
  mappedBuffer = nullptr;
  pixelBufferSize = 0;
  ForbidGLLeave();
  for (int i = 0; i < 2; ++i) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffers[i]);
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    glGetError(); // the buffer that is not mapped answers an error
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glDeleteBuffers(2, pixelBuffers);
  pixelBuffers[0] = pixelBuffers[1] = 0;
}

bool CVDrawOpenGL::IsReadyForFrame() { return !ready[currentIndex.load()].load(); }

int32_t CVDrawOpenGL::IsNewFrameReady()
{
  return (ready[0].load() || ready[1].load() || modeChanged.load()) ? 1 : 0;
}

int32_t CVDrawOpenGL::Present(int32_t, uint32_t* targetMs, int32_t* blitMs)
{
  // Without a video surface of the caller's, the display window stands in
  // for it: it takes the new picture on its own thread.
  if (CVGAVideoWindow* w = owner && !owner->DrawCallerSurface() ? owner->DrawWindow() : nullptr)
    if (IsNewFrameReady()) w->RequestSurfacePaint();
  if (targetMs) *targetMs = vsyncGetCurMs();
  if (blitMs) {
    uint32_t a = vsyncGetCurMs();
    *blitMs = (int32_t)(vsyncGetCurMs() - a);
  }
  return 0;
}

int32_t CVDrawOpenGL::DrawFrame(DFRAME** framep, uint32_t flags)
{
  DFRAME* frame = framep ? *framep : nullptr;
  int32_t budget = VDrawWaitBudget(video.rate, video.scale);
  const bool black = (flags & VDRAW_DRAW_BLACK) != 0;
  if ((!frame || !frame->data) && !black) return 0;
  // The exchange has one producer at a time: a second one could still be
  // writing into a buffer the surface has already taken and unmapped.
  std::lock_guard<std::mutex> producer(producerLock);
  while (ready[currentIndex.load()].load()) {
    if (budget <= 0) {
      // The surface has not taken the picture waiting for it: the newer one
      // takes its place, so that the window ends on the last frame played
      // (a skipped newest frame stayed unseen once play paused). Taken back
      // under the lock: the surface swaps only a buffer still ready.
      ForbidGLEnter();
      const uint32_t idx = currentIndex.load();
      if (ready[idx].load()) {
        const uint32_t now = vsyncGetCurMs();
        int32_t dropped;
        memcpy(&dropped, frameInfo[idx], sizeof dropped);
        ErrOut("\n--SkippingDraw=%d-%d@%d {%d %d %d, %d %d %d}", (int)dropped, (int)idx, (int)now,
               (int)ready[0].load(), (int)(now - fillTime[0]), (int)(now - loadTime[0]), (int)ready[1].load(),
               (int)(now - fillTime[1]), (int)(now - loadTime[1]));
        ready[idx] = false;
      }
      ForbidGLLeave();
      break;
    }
    --budget;
    vsyncSleepExact(2);
  }
  const int32_t w = video.bmi.width;
  const int32_t h = std::abs(video.bmi.height);
  const uint32_t matrix = MatrixCode();
  VgaDisplay().sizeMode = VGA_SIZE_NORMAL;
  if (!(destination.left > destination.right && destination.top > destination.bottom)) {
    VgaDisplayState& g = VgaDisplay();
    const bool standalone = owner ? owner->DrawStandalone() : true;
    if (!(g.hosted.load() && (!standalone || g.clientOwned.load())))
      if (QWindow* win = g.window.load()) VgaClientRect(win, &destination);
  }
  ForbidGLEnter();
  const uint32_t idx = currentIndex.load();
  uint8_t* target = mappedBuffer;
  uint32_t targetBytes = pixelBufferSize;
  ForbidGLLeave();
  if (frame) memcpy(frameInfo[idx], (const uint8_t*)frame + VDRAW_FRAMEINFO_OFFSET, VDRAW_FRAMEINFO_BYTES);
  if (!target) {
    // The surface reads the fallback's address under the lock; it frees
    // the buffer only while it holds the producer lock (not while here).
    const size_t need = (size_t)w * (size_t)h * 8u;
    ForbidGLEnter();
    if (!fallbackBuffer || fallbackBytes < need) {
      free(fallbackBuffer);
      fallbackBuffer = (uint8_t*)calloc(need ? need : 1, 1);
      fallbackBytes = fallbackBuffer ? need : 0;
    }
    target = fallbackBuffer;
    targetBytes = (uint32_t)std::min<size_t>(fallbackBytes, 0xFFFFFFFFu);
    ForbidGLLeave();
  }
  const uint32_t shown = video.bmi.compression;
  const uint32_t rgbBytes = (uint32_t)w * (uint32_t)h * 4u;
  if (target && black) {
    if (kTextureHoldsYCbCr && shown == kFccYuv2 && yCbCrProgram && VDrawGL().useVGAShaders.load()) {
      const size_t n = std::min<size_t>((size_t)h * ((size_t)(w + 47) / 48 * 48 * 8 / 3), targetBytes) / 4;
      uint32_t* p = (uint32_t*)target;
      std::fill(p, p + n, 0x10801080u);
    } else {
      memset(target, 0, std::min(rgbBytes, targetBytes));
    }
  } else if (target && frame && frame->length != 0) {
    const uint32_t src = SourceFourCC();
    if (VDrawIsStereo(src)) {
      DFRAME shell;
      MakeShell(&shell, target, targetBytes);
      if (owner && owner->DrawConvertStereo(frame, &shell)) owner->DrawSaveFrameGrab(&shell, 0);
    } else if (VDrawIsHalfFloat(src)) {
      const uint32_t have = frame->capacity ? std::min(frame->capacity, frame->length) : frame->length;
      memcpy(target, frame->data, std::min(have, targetBytes));
      if (owner) owner->DrawSaveFrameGrab(frame, 0x41435332u);
    } else if (shown == kFccYuv2 || shown == kFcc012v) {
      // The pictures come in the source's layout: 10-bit ones shown through
      // 8-bit textures are still v210 here (a board's monitor feed).
      const uint32_t v210Row = (uint32_t)((w + 47) / 48 * 48) * 8u / 3u;
      const uint32_t srcBytes = std::min(frame->capacity ? frame->capacity : frame->length, frame->length);
      const bool v210 = shown == kFcc012v || (src == kFcc012v && (uint64_t)v210Row * h <= srcBytes);
      if (owner) owner->DrawSaveFrameGrab(frame, v210 ? kFcc012v : shown);
      const uint32_t srcRow = v210 ? v210Row : (uint32_t)w * 2u;
      if ((uint64_t)srcRow * h > srcBytes || targetBytes < rgbBytes) {
        ErrOut("Video buffer size too small (%d), cannot convert to new colour type (%d) PBO size (%d)",
               (int)frame->capacity, (int)(srcRow * h), (int)targetBytes);
      } else {
        const uint32_t t0 = vsyncGetCurMs();
        // "yuv2" here is the 8-bit 4:2:2 picture in U Y V Y order.
        VDrawConvert422(v210 ? PC_FMT_V210 : PC_FMT_UYVY, frame->data, srcRow, srcBytes, w, h, target,
                        (uint32_t)w * 4u, targetBytes, matrix);
        const uint32_t took = vsyncGetCurMs() - t0;
        if (video.scale && took > video.rate / video.scale)
          ErrOut("\nConvert Threaded Codec %d %s %d", (int)took, __FILE__, __LINE__);
      }
    } else {
      DFRAME shell;
      MakeShell(&shell, target, std::min(rgbBytes, targetBytes));
      if (owner) owner->DrawCopyImage(&shell, (uint32_t)w * 4u, shell.capacity, frame);
      if (owner) owner->DrawSaveFrameGrab(&shell, 0);
    }
  }
  ForbidGLEnter();
  ready[idx] = true;
  inFallback[idx] = target != nullptr && target == fallbackBuffer;
  fillTime[idx] = vsyncGetCurMs();
  ForbidGLLeave();
  // Only a picture of the source: a black clear is not its first picture.
  if (target && !black && frame && frame->length != 0 && owner && owner->DrawCallerSurface() && announceFirst.exchange(false))
    devioAnnouncePictureReady();
  return 0;
}

void CVDrawOpenGL::ApplyMonitorProgram(int32_t selector)
{
  // Rebuilt once per share group: a group whose programs fail again would
  // otherwise be rebuilt on every picture.
  const uint64_t group = VgaCurrentGroupId();
  if (SetShader(selector) != 0 && recompiledGroup != group) {
    recompiledGroup = group;
    DeleteShaderPrograms();
    kvDevioCompileShaders();
  }
}

int32_t CVDrawOpenGL::LoadBuffers(uint32_t texture, uint32_t, int32_t* width, int32_t* height)
{
  std::lock_guard<std::mutex> paint(paintLock);
  VDrawGLSwitches& sw = VDrawGL();
  const uint32_t now = vsyncGetCurMs();
  if (now - sw.lastLoadTime.load() > 100) ErrOut("\n[LastLoadBuffers = %d ms]", (int)(now - sw.lastLoadTime.load()));
  sw.lastLoadTime = now;
  const int32_t w = video.bmi.width;
  const int32_t h = std::abs(video.bmi.height);
  if (const uint64_t current = VgaCurrentGroupId()) {
    if (current != glGroup.load()) openglinit();
    VgaDeleteOrphans();
  }
  // A first picture waiting in the fallback is uploaded from there, with
  // the display thread kept out (the producer lock) until it is taken; the
  // pair follows at the next load. When the display thread is busy, the
  // pair is made now as always.
  std::unique_lock<std::mutex> producer(producerLock, std::defer_lock);
  bool fallbackOnly = false;
  if (!pixelBuffersMade && !pairDeferred && producer.try_lock()) {
    ForbidGLEnter();
    const uint32_t idx = currentIndex.load();
    fallbackOnly = !mappedBuffer && ready[idx].load() && inFallback[idx] && fallbackBuffer;
    ForbidGLLeave();
    pairDeferred = fallbackOnly;
    if (!fallbackOnly) producer.unlock();
  }
  if (!pixelBuffersMade && !fallbackOnly) {
    MakePixelBuffers();
    // The fallback of a picture already taken goes with the pair's coming.
    DropFallback(producer);
    if (producer.owns_lock()) producer.unlock();
  }
  if (width) *width = w;
  if (height) *height = h;
  ForbidGLEnter();
  const bool usingFallback = fallbackBuffer != nullptr;
  ForbidGLLeave();
  if (!ready[currentIndex.load()].load()) {
    if (!usingFallback) {
      if (sw.useShaders.load()) ApplyMonitorProgram((int32_t)monitorMode);
      // A new mode over the picture this texture already holds: answered as
      // a new picture, so that the caller draws it again through the
      // program just made current.
      if (!textureDirty && texture == m_dwLastProgramTexture && modeChanged.exchange(false)) {
        if (VDrawIsHalfFloatShader(SourceFourCC())) SetShader((int32_t)VDRAW_SELECTOR_HALF_FLOAT);
        return 1;
      }
    } else {
      ErrOut("\n--LoadBuffersNotReady=%d@%d {%d %d %d, %d %d %d}", (int)currentIndex.load(), (int)now,
             (int)ready[0].load(), (int)(now - fillTime[0]), (int)(now - loadTime[0]), (int)ready[1].load(),
             (int)(now - fillTime[1]), (int)(now - loadTime[1]));
    }
    return 0;
  }
  // Swap: the filled buffer becomes the upload source, the other is mapped
  // for the display thread.
  ForbidGLEnter();
  const uint32_t old = currentIndex.load();
  if (!ready[old].load()) {
    // Taken back by the display thread for a newer picture.
    ForbidGLLeave();
    return 0;
  }
  if (!fallbackOnly) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffers[old]);
    VDRAW_GLCHECK();
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    VDRAW_GLCHECK();
    currentIndex = old ^ 1u;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffers[old ^ 1u]);
    VDRAW_GLCHECK();
    mappedBuffer = (uint8_t*)glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    VDRAW_GLCHECK();
  }
  // Without the pair the slot stays: the display thread writes its next
  // picture into the fallback again, once this one is uploaded.
  ready[old] = false;
  loadTime[old] = now;
  modeChanged = false; // the new picture is drawn under the current mode
  uint8_t* const fallback = inFallback[old] ? fallbackBuffer : nullptr;
  ForbidGLLeave();

  // A picture in the fallback is uploaded while the display thread cannot
  // write (or reallocate) it: it is the one buffer both sides use.
  const void* pixels = nullptr;
  uint32_t bindError;
  if (!fallback) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffers[old]);
  } else {
    if (!producer.owns_lock()) producer.lock();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    pixels = fallbackBuffer;
  }
  bindError = VDRAW_GLCHECK();
  if (owner) {
    if (DFRAME* shownFrame = owner->DrawShownFrame())
      CopyFrameInfo((uint8_t*)shownFrame + VDRAW_FRAMEINFO_OFFSET, frameInfo[old]);
  }
  glEnable(GL_TEXTURE_2D);
  CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glEnable");
  glDisable(GL_BLEND);
  CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glDisable");
  glBlendFunc(GL_ONE, GL_ZERO);
  CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glBlendFunc");
  const uint32_t src = SourceFourCC();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

  if (textureDirty) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glBindTexture");
    struct Attempt {
      GLint internal;
      GLenum format, type;
      const char* before;
    };
    const bool half = VDrawIsHalfFloat(src);
    const XJQVIDEO* sf = owner ? owner->DrawSourceFormat() : nullptr;
    const Attempt attempts[7] = {
        {GL_RGBA, (GLenum)(half ? (sf && sf->bmi.bitCount == 48 ? GL_RGB : GL_RGBA) : GL_BGRA),
         (GLenum)(half ? GL_HALF_FLOAT : GL_UNSIGNED_INT_8_8_8_8_REV), nullptr},
        {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, nullptr},
        {GL_RGBA, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr},
        {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, "Unable to glTexImage2D standard texture (%d), trying BYTE"},
        {GL_RGB, GL_BGRA, GL_UNSIGNED_BYTE, "Unable to glTexImage2D (%d) with RGBA from BGRA UBYTE image"},
        {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, "Unable to glTexImage2D (%d) with RGB from BGRA image"},
        {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, "Unable to glTexImage2D (%d) with BYTE image"},
    };
    uint32_t err = 0;
    bool defined = false;
    for (int i = 0; i < 7 && !defined; ++i) {
      if (i > 0 && attempts[i].before) ErrOut(attempts[i].before, (int)err);
      uploadFormat = attempts[i].format;
      uploadType = attempts[i].type;
      glTexImage2D(GL_TEXTURE_2D, 0, attempts[i].internal, w, h, 0, uploadFormat, uploadType, pixels);
      err = CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glTexImage2D");
      if (i == 0 && bindError && !err) err = bindError;
      defined = err == 0;
    }
    if (!defined) {
      ErrOut("Unable to glTexImage2D (%d) with RGB-RGB image", (int)err);
      ErrOut("No OpenGL texture available - display will be black");
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glBindTexture");
    if (kTextureHoldsYCbCr && yCbCrProgram && sw.useVGAShaders.load() && video.bmi.compression == kFccYuv2) {
      m_dwLastProgramTexture = texture;
      GLint texLoc = glGetUniformLocation(yCbCrProgram, "ycbcr_texture");
      if (texLoc < 0) ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGAOPENGL): %s\n", "Unable to find ycbcr_texture in shader");
      GLint wLoc = glGetUniformLocation(yCbCrProgram, "ycbcr_texture_width");
      GLint hLoc = glGetUniformLocation(yCbCrProgram, "ycbcr_texture_height");
      glUseProgram(yCbCrProgram);
      glUniform1i(texLoc, 0);
      glUniform1f(wLoc, (float)w);
      glUniform1f(hLoc, (float)h);
    } else {
      // The texture name is recorded before the program is applied: the
      // caller binds its texture again before drawing.
      if (VDrawIsHalfFloatShader(src)) SetShader((int32_t)VDRAW_SELECTOR_HALF_FLOAT);
      else if (sw.useShaders.load()) SetShader((int32_t)monitorMode);
      m_dwLastProgramTexture = texture;
    }
    glDisable(GL_TEXTURE_2D);
    CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glDisable");
    textureDirty = false;
  } else {
    glBindTexture(GL_TEXTURE_2D, texture);
    const uint32_t bindError2 = CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glBindTexture");
    glEnable(GL_TEXTURE_2D);
    CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glEnable");
    if ((int32_t)monitorMode != lastSelector || sw.useShaders.load()) {
      if (VDrawIsHalfFloatShader(src)) SetShader((int32_t)VDRAW_SELECTOR_HALF_FLOAT);
      else if (sw.useShaders.load()) ApplyMonitorProgram((int32_t)monitorMode);
    }
    if (bindError2 == 0) {
      while (glGetError() != GL_NO_ERROR) {
      }
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture);
      GLenum e = glGetError();
      if (e) ErrOut("\nOpenGL-glBindTexture(GL_TEXTURE0)-Error=%d,0x%x ", (int)e, (unsigned)e);
      if (VDrawIsHalfFloat(src)) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, uploadFormat, uploadType, pixels);
      } else {
        GLint tw = 0, th = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        const bool sizeOk = tw == w && th == h;
        if (sizeOk) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, uploadFormat, uploadType, pixels);
        e = glGetError();
        if (e || !sizeOk) {
          ErrOut("\nOpenGL-glTexSubImage2D-%d-Error=%d,0x%x ", __LINE__, (int)e, (unsigned)e);
          if (!sizeOk) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, uploadFormat, uploadType, nullptr);
            e = glGetError();
            if (e) ErrOut("\nOpenGL-glTexImage2D-%d-Error=%d,0x%x ", __LINE__, (int)e, (unsigned)e);
            if (producer.owns_lock()) producer.unlock(); // the release takes it itself
            ReleasePixelBuffers();
          }
        }
      }
      glBindTexture(GL_TEXTURE_2D, 0);
      e = glGetError();
      if (e) ErrOut("\nOpenGL-glBindTexture-%d-Error=%d,0x%x ", __LINE__, (int)e, (unsigned)e);
    }
    glDisable(GL_TEXTURE_2D);
    CheckGLError(__FILE__, __LINE__, "LoadBuffers", "glDisable");
  }
  const GLenum e = glGetError();
  switch (e) {
  case GL_NO_ERROR: break;
  case 1280: ErrOut("\nOpenGL-Invalid Enum"); break;
  case 1281: ErrOut("\nOpenGL-Invalid value"); break;
  case 1282: ErrOut("\nOpenGL-Invalid Operation"); break;
  case 1283: ErrOut("S\nOpenGL-tack Overflow"); break;
  case 1284: ErrOut("\nOpenGL-Stack Underflow"); break;
  case 1285: ErrOut("\nOpenGL-Out of memory"); break;
  default: ErrOut("\nOpenGL-Error=%d,0x%x ", (int)e, (unsigned)e); break;
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  VDRAW_GLCHECK();
  DropFallback(producer);
  return 1;
}

void CVDrawOpenGL::DropFallback(std::unique_lock<std::mutex>& producer)
{
  // Freed once the display thread has a mapped buffer to write to; while
  // mapping fails it stays the picture's only home. Not while the display
  // thread may be writing into it (it holds the producer lock then), nor
  // while a picture waits in it: a later call frees it.
  ForbidGLEnter();
  const bool have = fallbackBuffer != nullptr;
  ForbidGLLeave();
  if (!have || !(producer.owns_lock() || producer.try_lock())) return;
  ForbidGLEnter();
  const uint32_t idx = currentIndex.load();
  if (fallbackBuffer && mappedBuffer && !(ready[idx].load() && inFallback[idx])) {
    free(fallbackBuffer);
    fallbackBuffer = nullptr;
    fallbackBytes = 0;
  }
  ForbidGLLeave();
}
