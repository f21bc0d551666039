// Building and deleting the shader program table on the current GL context.
#include "vgashaders.h"

#include <atomic>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "kvlog.h"

namespace {

std::atomic<uint32_t> gPrograms[VGA_SH_COUNT];

constexpr size_t kMaxInfoLog = 4096;

void LogShaderInfoLog(GLuint shader)
{
  GLint len = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
  if (len <= 0) return;
  std::vector<char> log((size_t)len + 1, 0);
  glGetShaderInfoLog(shader, len, nullptr, log.data());
  if ((size_t)len <= kMaxInfoLog) ErrOut("%s", log.data());
}

void Check(const char* what, const char* name, const char* stage)
{
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return;
  if (stage) ErrOut("ERROR: %s %s %s failed %d ", what, name, stage, (int)e);
  else ErrOut("ERROR: %s %s failed %d ", what, name, (int)e);
}

// Compiles one stage; its compile status goes into status. 0 on failure.
GLuint CompileShaderStage(const char* text, GLenum type, GLint* status)
{
  GLuint shader = glCreateShader(type);
  if (shader == 0) {
    ErrOut("Unable to create fragment shader");
    return 0;
  }
  std::string src(text);
  for (char& c : src)
    if (c == '\r') c = ' ';
  const char* p = src.c_str();
  const GLint len = (GLint)src.size();
  glShaderSource(shader, 1, &p, &len);
  glCompileShader(shader);
  glGetShaderiv(shader, GL_COMPILE_STATUS, status);
  if (*status) return shader;
  ErrOut("OpenGL Failed to compile fragment shader");
  LogShaderInfoLog(shader);
  glDeleteShader(shader);
  return 0;
}

} // namespace

uint32_t VgaShaderProgram(int32_t slot)
{
  return (slot >= 0 && slot < VGA_SH_COUNT) ? gPrograms[slot].load() : 0;
}

int32_t DeleteShaderPrograms(void)
{
  ErrOut("Deleting shaders ");
  for (auto& slot : gPrograms) {
    GLuint prog = slot.exchange(0);
    if (!prog) continue;
    GLuint shaders[256];
    GLsizei count = 0;
    glGetAttachedShaders(prog, 256, &count, shaders);
    for (GLsizei i = 0; i < count; ++i) glDetachShader(prog, shaders[i]);
    glDeleteProgram(prog);
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t kvDevioCompileShaders(void)
{
  DeleteShaderPrograms();
  ErrOut("Compiling shaders: ");
  GLint status = 0;
  for (int32_t slot = 0; slot < VGA_SH_COUNT; ++slot) {
    const VgaShaderSource& s = VgaShaderSourceOf(slot);
    if (!s.name) continue;
    GLuint prog = glCreateProgram();
    Check("glCreateProgram", s.name, nullptr);
    GLuint frag = CompileShaderStage(s.fragment, GL_FRAGMENT_SHADER, &status);
    if (!status)
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGAOPENGLShader): %s\n",
                (std::string("OpenGL Failed to compile fragment shader (see errors above): ") + s.name + "\n").c_str());
    GLuint vert = CompileShaderStage(s.vertex, GL_VERTEX_SHADER, &status);
    if (!status)
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGAOPENGLShader): %s\n",
                (std::string("OpenGL Failed to compile vertex shader (see errors above): ") + s.name + "\n").c_str());
    glAttachShader(prog, frag);
    Check("glAttachShader", s.name, "frag");
    glAttachShader(prog, vert);
    Check("glAttachShader", s.name, "vert");
    glLinkProgram(prog);
    Check("glLinkProgram", s.name, nullptr);
    glDeleteShader(frag);
    Check("glDeleteShader", s.name, "frag");
    glDeleteShader(vert);
    Check("glDeleteShader", s.name, "vert");
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    Check("glGetProgramiv", s.name, nullptr);
    gPrograms[slot] = prog;
  }
  return 0;
}
