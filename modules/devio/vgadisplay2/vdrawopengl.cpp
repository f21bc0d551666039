// The OpenGL renderer: object, start-up, options, the shown-format choice,
// the ForbidGL lock and the GL error reporter.
#include "vdrawopengl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Starts the OpenGL renderer and keeps its GL objects matched to the context that is current. The
// constructor reads the GL version, Open turns it and the stored options into shader switches, and
// SetVideo picks the format frames are shown in and has openglinit build the programs. Commands
// take a context first (VDrawScopedGL), then paintLock. GL names mean something only in their
// share group, so teardown asks OwnsCurrentGL whether to delete them or just forget them. The
// define must come before the GL headers, or glext.h declares no prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "pixconv.h"
#include "vclock.h"
#include "vdrawgl_internal.h"
#include "vgashaders.h"
#include "vgawindow.h"

namespace {

// The first character sits in the lowest byte: 0x32767579 is stored as 79 75 76 32, "yuv2".
constexpr uint32_t kFccYuv2 = 0x32767579u;
constexpr uint32_t kFcc012v = 0x76323130u;
constexpr uint32_t kFccProResAlpha = 0x61703468u;

// The YCbCr program: 4:2:2 texels (two pixels in one RGBA texel) to RGB.
const char* const kYCbCrFragment = R"(#version 120
uniform sampler2D ycbcr_texture;
uniform float ycbcr_texture_width;
uniform float ycbcr_texture_height;
void main() {
  vec2 st = gl_TexCoord[0].st;
  float nx = st.s / 2.0, ny = st.t / 2.0;
  float w1 = 1.0 / ycbcr_texture_width / 2.0;
  float x = floor(st.s * ycbcr_texture_width);
  vec4 s;
  float y;
  if (mod(x, 2.0) >= 1.0) { s = texture2D(ycbcr_texture, vec2(nx, ny)); y = s.g; }
  else { s = texture2D(ycbcr_texture, vec2(nx - w1, ny)); y = s.a; }
  float u = s.b - 0.5, v = s.r - 0.5;
  y = y - 0.0625;
  gl_FragColor = vec4(y + 1.540 * v, y - 0.183 * u - 0.459 * v, y + 1.816 * u, 1.0);
}
)";

// Takes position and texture coordinate 0 from the fixed-function state; the fragment program
// reads that coordinate as gl_TexCoord[0].
const char* const kYCbCrVertex = R"(#version 120
void main() {
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

void Warn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGAOPENGL): %s\n", text); }

void LogGLInfoLog(GLuint object, bool program)
{
  GLint len = 0;
  if (program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
  else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
  if (len <= 0) return;
  // One zeroed byte more than GL reports, so the text is terminated even if GL writes nothing.
  char* log = (char*)calloc((size_t)len + 1, 1);
  if (!log) return;
  if (program) glGetProgramInfoLog(object, len, nullptr, log);
  else glGetShaderInfoLog(object, len, nullptr, log);
  ErrOut("%s", log);
  free(log);
}

uint32_t ReadOption(const char* key, const char* name, uint32_t def)
{
  uint32_t v = def;
  // When the read fails, the default is put back and passed to the configuration by a second call
  // with 1 as its last argument; the result of that call is not looked at.
  if (kvCFGValueDword(-1, key, name, &v, 0) != 0) {
    v = def;
    kvCFGValueDword(-1, key, name, &v, 1);
  }
  return v;
}

} // namespace

// ---------------------------------------------------------------------------

bool VDrawHaveCurrentGL() { return glGetString(GL_VERSION) != nullptr; }

VDrawScopedGL::VDrawScopedGL(IVDrawHost* owner)
{
  // A context the caller already has is left alone, and m_window stays null so the destructor
  // releases nothing. A failed AcquireSurface ends the same way, so code in the scope must still
  // test for a current context.
  if (VDrawHaveCurrentGL()) return;
  CVGAVideoWindow* w = owner ? owner->DrawWindow() : nullptr;
  if (w && w->AcquireSurface()) m_window = w;
}

VDrawScopedGL::~VDrawScopedGL()
{
  if (m_window) m_window->ReleaseSurface();
}

VDrawGLSwitches& VDrawGL()
{
  static VDrawGLSwitches s;
  return s;
}

bool VDrawIsHalfFloatShader(uint32_t c)
{
  return c == 0x41435331u || c == 0x41435332u || c == 0x41436363u || c == 0x41436367u || c == 0x41436374u ||
         c == 0x41437078u;
}

bool VDrawIsHalfFloat(uint32_t c) { return VDrawIsHalfFloatShader(c) || c == 0x666C3136u; }

bool VDrawIsStereo(uint32_t c)
{
  static const uint32_t kStereo[] = {0x33643038u, 0x33643130u, 0x33643330u, 0x33643332u,
                                     0x33644247u, 0x33644742u, 0x33644752u, 0x33645247u};
  for (uint32_t s : kStereo)
    if (s == c) return true;
  return false;
}

bool VDrawIsDvcProHD(uint32_t c)
{
  static const uint32_t kCodes[] = {0x31485644u, 0x41566431u, 0x44485644u, 0x48564443u, 0x64687664u,
                                    0x6476316Eu, 0x64763170u, 0x64766832u, 0x64766833u, 0x64766835u,
                                    0x64766836u, 0x64766870u, 0x64766871u};
  for (uint32_t s : kCodes)
    if (s == c) return true;
  return false;
}

void VDrawParseGLVersion(int32_t major, int32_t minor, const char* text, int32_t* outMajor, int32_t* outMinor)
{
  // Takes one digit from each side of the dot: "2.1 Mesa" gives 2 and 1. The length test keeps
  // text[2] inside the string.
  if (major == 0 && minor == 0 && text && strlen(text) > 3) {
    major = text[0] - '0';
    minor = text[2] - '0';
  }
  *outMajor = major;
  *outMinor = minor;
}

int32_t VDrawWaitBudget(uint32_t rate, uint32_t scale)
{
  if (rate == 0) return 0;
  // For 30000/1001 this is 1001000 / 30000 = 33 ms, and the budget is 26 ms. The product is 64-bit
  // because scale x 1000 can pass 32 bits.
  const uint32_t frameMs = (uint32_t)((uint64_t)scale * 1000u / rate);
  return (int32_t)(frameMs * 0.8);
}

uint32_t CVDrawOpenGL::CheckGLError(const char* file, int line, const char* label, const char* call)
{
  // GL keeps an error until it is read, so the one reported here may come from an earlier
  // unchecked call and not from the call named in the label.
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return 0;
  char buf[4096];
  int n = snprintf(buf, sizeof(buf), "\n%s(%d) : %s %s (%d 0x%x) ", file, line, label, call, (int)e, (unsigned)e);
  const char* name = nullptr;
  switch (e) {
  case 1280: name = "(GL_INVALID_ENUM)"; break;
  case 1281: name = "(GL_INVALID_VALUE)"; break;
  case 1282: name = "(GL_INVALID_OPERATION)"; break;
  case 1283: name = "(GL_STACK_OVERFLOW)"; break;
  case 1284: name = "(GL_STACK_UNDERFLOW)"; break;
  case 1285: name = "(GL_OUT_OF_MEMORY)"; break;
  default: break;
  }
  // snprintf returns the length it wanted, not what it wrote; after a cut-off message n would
  // point past the buffer.
  if (name && n > 0 && (size_t)n < sizeof(buf)) snprintf(buf + n, sizeof(buf) - (size_t)n, "%s", name);
  ErrOut("%s", buf);
  return e;
}

void CVDrawOpenGL::ForbidGLEnter()
{
  const uint32_t t0 = vsyncGetCurMs();
  forbidGL.lock();
  // Written only once the lock is held, since the previous holder still uses the field until it
  // unlocks. The 32-bit subtraction below stays right when the millisecond counter wraps.
  lockedAt = vsyncGetCurMs();
  if ((uint32_t)lockedAt - t0 > 2) ErrOut("ForbidGL Waited for %d ms", (int)((uint32_t)lockedAt - t0));
}

void CVDrawOpenGL::ForbidGLLeave()
{
  // The field turns from a start time into a duration. It is copied to held before the unlock,
  // because the next holder overwrites it, and the logging waits until the lock is free.
  lockedAt = vsyncGetCurMs() - (uint32_t)lockedAt;
  const uint64_t held = (uint32_t)lockedAt;
  forbidGL.unlock();
  if (held > 30) ErrOut("ForbidGL Locked for %d ms", (int)held);
}

CVDrawOpenGL::CVDrawOpenGL(IVDrawHost* o) : CVDraw(o)
{
  // Without a current context glGetString gives null, the version stays 0.0 and Open refuses to
  // start.
  VDrawScopedGL gl(o);
  GLint major = 0, minor = 0;
  const char* version = (const char*)glGetString(GL_VERSION);
  if (version) {
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetError(); // GL 2 contexts do not know the two queries
  }
  VDrawParseGLVersion(major, minor, version, &glMajor, &glMinor);
  ErrOut("Using OpenGL version %d.%d (%s)", glMajor, glMinor, version ? version : "");
  memset(frameInfo, 0, sizeof(frameInfo));
  const uint32_t now = vsyncGetCurMs();
  for (int i = 0; i < 2; ++i) {
    // The array of atomics has no initialiser in the class, so both slots are set here.
    ready[i] = false;
    fillTime[i] = 0;
    loadTime[i] = now;
  }
}

CVDrawOpenGL::~CVDrawOpenGL()
{
  bufferContextWatch.reset();  // no context end reaches a renderer being destroyed
  // Undoes the SetSurfaceSource of Open before anything is freed.
  if (CVGAVideoWindow* w = owner ? owner->DrawWindow() : nullptr) w->ClearSurfaceSource(this);
  VDrawScopedGL gl(owner);
  std::lock_guard<std::mutex> paint(paintLock);
  // The monitor programs are the share group's, used by every renderer and
  // scope drawing in it: they go with the group, not with one renderer.
  const bool own = OwnsCurrentGL();
  if (own) openglpurge();
  blitEvent = -1;
  // Deleting a name acts on the current group, where the same number may be another object. So GL
  // deletes are made only when the group is the renderer's own; otherwise the names are just
  // dropped or left to their group's orphans.
  if (own) {
    ReleasePixelBuffers();
    if (backgroundTexture != 0xFFFFFFFFu) glDeleteTextures(1, &backgroundTexture);
  } else {
    ForgetPixelBuffers();
    ForgetPrograms();
  }
  free(backgroundPixels);
  free(fallbackBuffer);
}

int32_t CVDrawOpenGL::Open(uint32_t flags, XJQVIDEO* v)
{
  if ((openFlags & VDRAW_FLAGS_CLIENT_WINDOW) == VDRAW_FLAGS_CLIENT_WINDOW) return -1;
  openFlags = flags;
  VDrawGLSwitches& sw = VDrawGL();
  sw.useVGAShaders = ReadOption("XJQ\\Advanced\\VGA", "UseVGAShaders", sw.useVGAShaders.load());
  sw.useShaders = ReadOption("XJQ\\Config", "UseShaders", 1);
  showProResAlpha = ReadOption("XJQ\\Config", "ShowProResAlpha", 0);
  // Version 0.0 means the constructor found no context. GLSL programs entered core OpenGL with
  // 2.0, so a lower major version turns both switches off, and as they are process-wide this holds
  // for every OpenGL renderer.
  if (glMajor == 0) {
    if (glMinor == 0) return -1; // no GL context
    sw.useShaders = 0;
    sw.useVGAShaders = 0;
  } else if (glMajor == 1) {
    sw.useShaders = 0;
    sw.useVGAShaders = 0;
  }
  if (v) v->pictureFlags = (v->pictureFlags & ~VDRAW_DR_KIND_MASK) | VDRAW_DR_GDI;
  SetVideo(v);
  if (v) v->pictureFlags &= ~VDRAW_DR_KIND_MASK;
  video.pictureFlags |= VDRAW_DR_GDI;
  blitEvent = 0x4F70656E474C426CLL; // "OpenGLBl": an identity for GetDrawInfo
  m_opened = true;
  if (CVGAVideoWindow* w = owner ? owner->DrawWindow() : nullptr) w->SetSurfaceSource(this);
  return 0;
}

int32_t CVDrawOpenGL::Close()
{
  VDrawScopedGL gl(owner);
  std::lock_guard<std::mutex> paint(paintLock);
  // The pixel buffers are not touched here; SetVideo and the destructor release them.
  if (OwnsCurrentGL()) openglpurge();
  else ForgetPrograms();
  blitEvent = -1;
  return 0;
}

uint32_t CVDrawOpenGL::SourceFourCC() const
{
  // After SetVideo, video holds the shown format, so the source's own code has to come from the
  // owner; 0 means there is none.
  const XJQVIDEO* s = owner ? owner->DrawSourceFormat() : nullptr;
  return s ? s->bmi.compression : 0;
}

int32_t CVDrawOpenGL::SetVideo(const XJQVIDEO* vin)
{
  VDrawScopedGL gl(owner);
  // Declared after gl, so it is released before a borrowed surface context is given back.
  std::lock_guard<std::mutex> paint(paintLock);
  if (OwnsCurrentGL()) ReleasePixelBuffers();
  else ForgetPixelBuffers();
  // A null format only drops the pixel buffers and keeps the old record.
  if (!vin) return 0;
  XJQVIDEO* caller = const_cast<XJQVIDEO*>(vin); // the caller's record learns the shown format
  if (vin != &video) memcpy(&video, vin, sizeof(video));
  if (video.bmi.height < 0) video.bmi.height = -video.bmi.height;
  const int32_t w = video.bmi.width;
  const int32_t h = video.bmi.height;
  const uint32_t code = vin->bmi.compression;
  // Describes the picture as 32-bit RGB with 8-bit masks, the starting point that the branches
  // below keep or replace. For 1920 x 1080 a line is 7680 bytes and the image 8294400.
  auto rgb32 = [&] {
    video.fccHandler = 0;
    video.bmi.xPelsPerMeter = video.bmi.yPelsPerMeter = 0;
    video.bmi.clrUsed = video.bmi.clrImportant = 0;
    static const uint32_t masks[4] = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
    memcpy(video.palette, masks, sizeof(masks));
    video.bmi.size = 40;
    video.bmi.planes = 1;
    video.bmi.bitCount = 32;
    video.bmi.compression = 0;
    video.bmi.sizeImage = (uint32_t)w * (uint32_t)h * 4u;
    video.bytesPerLine = (uint32_t)w * 4u;
  };
  // vin may be &video itself, so the fields that rgb32 overwrites are saved first, as code was
  // above.
  const uint32_t keepBits = vin->bmi.bitCount, keepBpl = vin->bytesPerLine, keepSize = vin->bmi.sizeImage;
  rgb32();
  bool packed = false;
  // Half-float and stereo sources are passed through with their own code, depth and line length.
  if (VDrawIsHalfFloat(code) || VDrawIsStereo(code)) {
    video.bmi.compression = video.fccHandler = code;
    video.bmi.bitCount = (uint16_t)keepBits;
    video.bytesPerLine = keepBpl;
    video.bmi.sizeImage = keepSize;
  } else if (!fccPrefersv210(code) && !fccPrefersYCrCb(code)) {
    // RGB sources stay 32-bit RGB
  } else if (code == kFccProResAlpha && showProResAlpha) {
    // Without this flag the source's format is taken back whole; with it the picture stays 32-bit
    // RGB and does not fall through to the YCbCr branches.
    if (!(openFlags & 0x20000000u)) {
      memcpy(&video, vin, sizeof(video));
      if (video.bmi.height < 0) video.bmi.height = -video.bmi.height;
    }
  } else if (fccPrefersv210(code) && ((owner && (owner->DrawModeFlags() & VDRAW_MODE_10BIT)) ||
                                      (owner && owner->DrawUse10Bit() == 1))) {
    video.bmi.compression = video.fccHandler = kFcc012v;
    video.bmi.bitCount = 16;
    // Ten-bit lines are padded to whole groups of 48 pixels, 128 bytes each. A width of 1280
    // rounds up to 1296 and gives 3456 bytes; 1920 is already a multiple and gives 5120.
    video.bytesPerLine = (uint32_t)((w + 47) / 48 * 48) * 8u / 3u;
    packed = true;
  } else if (VDrawIsDvcProHD(code)) {
    // stays 32-bit RGB
  } else {
    video.bmi.compression = video.fccHandler = kFccYuv2;
    video.bmi.bitCount = 16;
    video.bytesPerLine = (uint32_t)w * 2u;
    packed = true;
  }
  if (packed) {
    // Two-byte pixels at 1920 x 1080 give 1080 x 3840 + 32768 = 4179968 bytes.
    video.bmi.sizeImage = (uint32_t)h * video.bytesPerLine + 0x8000u;
    caller->bmi.compression = video.bmi.compression;
    caller->bmi.bitCount = video.bmi.bitCount;
    caller->bytesPerLine = video.bytesPerLine;
    caller->bmi.sizeImage = video.bmi.sizeImage;
  }
  caller->pictureFlags &= ~VDRAW_DR_KIND_MASK;
  video.pictureFlags = (video.pictureFlags & ~VDRAW_DR_KIND_MASK) | 0x02000000u;
  // The whole record goes back to the caller, now with a positive height, so vin must point to
  // writable memory in spite of its const.
  if (caller != &video) memcpy(caller, &video, sizeof(video));
  // Comes after the format is settled, because openglinit decides by video.bmi.height whether to
  // build the YCbCr program.
  if (OwnsCurrentGL()) openglinit();
  textureDirty = true;
  announceFirst = true;
  return 0;
}

int32_t CVDrawOpenGL::GetVideo(XJQVIDEO* out)
{
  CVDraw::GetVideo(out);
  if (out) {
    out->bmi.size = 40;
    if (out->bmi.height < 0) out->bmi.height = -out->bmi.height;
  }
  return 0;
}

bool CVDrawOpenGL::GetDrawDC(VDrawDC* out)
{
  if (out) *out = VDrawDC{nullptr, 0, 0, 0};
  return true;
}
bool CVDrawOpenGL::ReleaseDrawDC(VDrawDC*) { return true; }

void CVDrawOpenGL::SetWindowRect(const XJQRECT* r)
{
  {
    // The inner block ends before the base class call, which therefore runs without paintLock or a
    // borrowed context.
    VDrawScopedGL gl(owner);
    std::lock_guard<std::mutex> paint(paintLock);
    if (OwnsCurrentGL()) openglinit();
  }
  CVDraw::SetWindowRect(r);
}

// Whole frames per second: 60000/1001 gives 60001 / 1001 = 59.
uint32_t CVDrawOpenGL::GetMaxRate() { return video.scale ? (video.rate + 1) / video.scale : 0; }

int32_t CVDrawOpenGL::ResumeDrawing()
{
  drawingEnabled = true;
  return 0;
}

int32_t CVDrawOpenGL::SuspendDrawing()
{
  // Drawing goes on while a full-screen monitor is set; the result is -1 in both cases.
  if (VgaDisplay().fullScreenMonitor.load() == 0) drawingEnabled = false;
  return -1;
}

int32_t CVDrawOpenGL::GetDrawInfo(int32_t* width, int32_t* height, char* name)
{
  // These are the two halves of blitEvent, not a size in pixels: 0x4F70656E and 0x474C426C after
  // Open, -1 and -1 after Close. The name buffer needs at least 11 bytes, counting the terminator.
  if (width) *width = (int32_t)((uint64_t)blitEvent >> 32);
  if (height) *height = (int32_t)(uint32_t)((uint64_t)blitEvent & 0xFFFFFFFFu);
  if (name) memcpy(name, "OpenGLBlit", 11);
  return 0;
}

// Called under paintLock on each format or window change, so it builds only what is not there yet.
// A failed step sets all the YCbCr names back to 0, and the next call tries again.
void CVDrawOpenGL::openglinit()
{
  VDrawGLSwitches& sw = VDrawGL();
  if (!VDrawHaveCurrentGL()) {
    // Stands where a failed start of the GL function loader stood.
    Warn("Unable to init GLEW, no shaders available");
    sw.useShaders = 0;
    return;
  }
  // Must come before the test of yCbCrProgram: a change of group sets that name to 0, and the
  // program is then built anew below.
  AdoptCurrentGL();
  // Only taller pictures get the program: 576 lines do not, 720 and 1080 do.
  if (!yCbCrProgram && video.bmi.height > 625 && sw.useVGAShaders.load()) {
    m_glYCbCrShader = glCreateShader(GL_FRAGMENT_SHADER);
    if (!m_glYCbCrShader) ErrOut("Unable to create m_glYCbCrShader fragment shader");
    GLint ok = 0;
    if (m_glYCbCrShader) {
      glShaderSource(m_glYCbCrShader, 1, &kYCbCrFragment, nullptr);
      glCompileShader(m_glYCbCrShader);
      glGetShaderiv(m_glYCbCrShader, GL_COMPILE_STATUS, &ok);
      if (!ok) {
        Warn("OpenGL Failed to compile fragment shader");
        LogGLInfoLog(m_glYCbCrShader, false);
        glDeleteShader(m_glYCbCrShader);
        m_glYCbCrShader = 0;
      }
    }
    if (m_glYCbCrShader) {
      vertexShader = glCreateShader(GL_VERTEX_SHADER);
      glShaderSource(vertexShader, 1, &kYCbCrVertex, nullptr);
      glCompileShader(vertexShader);
      glGetShaderiv(vertexShader, GL_COMPILE_STATUS, &ok);
      if (!ok) {
        Warn("OpenGL Failed to compile fragment shader");
        LogGLInfoLog(vertexShader, false);
        // The fragment shader is useless without its partner; with both names at 0 the link step
        // is skipped.
        glDeleteShader(m_glYCbCrShader);
        glDeleteShader(vertexShader);
        m_glYCbCrShader = vertexShader = 0;
      }
    }
    if (m_glYCbCrShader && vertexShader) {
      yCbCrProgram = glCreateProgram();
      glAttachShader(yCbCrProgram, m_glYCbCrShader);
      glAttachShader(yCbCrProgram, vertexShader);
      glLinkProgram(yCbCrProgram);
      glGetProgramiv(yCbCrProgram, GL_LINK_STATUS, &ok);
      if (!ok) {
        Warn("OpenGL Failed to link fragment shader");
        LogGLInfoLog(yCbCrProgram, true);
        // Shaders still attached are only marked for deletion; they go when the program is deleted
        // two lines on.
        glDeleteShader(m_glYCbCrShader);
        glDeleteShader(vertexShader);
        glDeleteProgram(yCbCrProgram);
        m_glYCbCrShader = vertexShader = yCbCrProgram = 0;
      }
    }
  }
  // One program stands for the whole set: if it is there, nothing is compiled. A failed compile
  // turns shaders off for the whole process.
  if (sw.useShaders.load() && VgaShaderProgram(VGA_SH_LUMAZBRA) == 0) {
    if (kvDevioCompileShaders() != 0) sw.useShaders = 0;
  }
}

bool CVDrawOpenGL::OwnsCurrentGL()
{
  if (!VDrawHaveCurrentGL()) return false;
  const uint64_t g = glGroup.load();
  // Group 0 means nothing has been made yet, so no foreign object can be hit. Objects made in
  // group 3 while group 5 is current give false.
  return g == 0 || g == VgaCurrentGroupId();
}

void CVDrawOpenGL::AdoptCurrentGL()
{
  const uint64_t current = VgaCurrentGroupId();
  const uint64_t made = glGroup.load();
  // Another context of the same group shares the names, so nothing has to be remade.
  if (current == 0 || current == made) return;
  // Has to run before glGroup changes, because ForgetPrograms files the old names under the group
  // stored there.
  if (made != 0) {
    ErrOut("OpenGL context changed: display buffers and programs are made anew");
    ForgetPixelBuffers();
    ForgetPrograms();
    m_dwLastProgramTexture = 0;
  }
  glGroup = current;
  textureDirty = true;
}

void CVDrawOpenGL::ForgetPrograms()
{
  const uint64_t g = glGroup.load();
  VgaOrphanGLName(g, VGA_GL_PROGRAM, yCbCrProgram);
  VgaOrphanGLName(g, VGA_GL_SHADER, m_glYCbCrShader);
  VgaOrphanGLName(g, VGA_GL_SHADER, vertexShader);
  m_glYCbCrShader = vertexShader = yCbCrProgram = 0;
  // 0xFFFFFFFF marks that no background texture exists, so it must not be handed on as a name.
  if (backgroundTexture != 0xFFFFFFFFu) VgaOrphanGLName(g, VGA_GL_TEXTURE, backgroundTexture);
  backgroundTexture = 0xFFFFFFFFu;
}

void CVDrawOpenGL::openglpurge()
{
  // Needs the renderer's own group to be current. GL keeps a program that is in use until it is
  // replaced, so program 0 is selected before the delete when a last texture is recorded. The
  // background texture is left to the destructor.
  if (yCbCrProgram) {
    if (m_dwLastProgramTexture) {
      glBindTexture(GL_TEXTURE_2D, m_dwLastProgramTexture);
      CheckGLError(__FILE__, __LINE__, "openglpurge", "glBindTexture");
      glUseProgram(0);
      CheckGLError(__FILE__, __LINE__, "openglpurge", "glUseProgram");
      glBindTexture(GL_TEXTURE_2D, 0);
      CheckGLError(__FILE__, __LINE__, "openglpurge", "glBindTexture");
    }
    glDeleteProgram(yCbCrProgram);
  }
  if (m_glYCbCrShader) glDeleteShader(m_glYCbCrShader);
  if (vertexShader) glDeleteShader(vertexShader);
  m_glYCbCrShader = vertexShader = yCbCrProgram = 0;
}

uint32_t CVDrawOpenGL::MatrixCode() const
{
  const int32_t w = video.bmi.width;
  const int32_t h = std::abs(video.bmi.height);
  // Without an owner there is no colour space to ask for, so the picture size alone decides.
  return owner ? VDrawMatrixFor(w, h, owner->DrawColorSpace()) : VDrawMatrixBySize(w, h);
}

CVDraw* VDrawCreateOpenGL(IVDrawHost* owner) { return new CVDrawOpenGL(owner); }
