// Building and deleting the shader program table on the current GL context.
#include "vgashaders.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QObject>
#include <QOpenGLContext>

#include "kvlog.h"

namespace {

// Program names are valid only in the contexts of the group that built
// them: each share group has its table, so a display window and a scope
// view with contexts of their own never use (or delete) each other's.
struct ProgramTable {
  // Every row fills on first use once the table is armed: compiling all
  // programs up front cost a display open tens of milliseconds on a
  // software renderer, for the one or two its first picture draws with.
  std::atomic<uint32_t> programs[VGA_TRANSFER_COUNT][VGA_SH_COUNT] = {};
  std::atomic<bool> armed{false};
  uint64_t id = 0;
  std::vector<std::pair<VgaGLKind, uint32_t>> orphans; // under gTablesLock
  std::vector<std::function<void()>> onEnd;             // under gTablesLock
};
std::mutex gTablesLock;
uint64_t gNextId = 1;
std::map<const void*, std::unique_ptr<ProgramTable>> gTables;

ProgramTable* currentTable(bool create)
{
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  QOpenGLContextGroup* group = ctx ? ctx->shareGroup() : nullptr;
  const void* key = group;
  std::lock_guard<std::mutex> g(gTablesLock);
  auto it = gTables.find(key);
  if (it != gTables.end()) return it->second.get();
  if (!create) return nullptr;
  ProgramTable* t = gTables.emplace(key, std::make_unique<ProgramTable>()).first->second.get();
  t->id = gNextId++;
  // The group goes with its last context, and its names with it.
  if (group)
    QObject::connect(group, &QObject::destroyed, [key] {
      std::unique_ptr<ProgramTable> ended;
      {
        std::lock_guard<std::mutex> g2(gTablesLock);
        auto at = gTables.find(key);
        if (at == gTables.end()) return;
        ended = std::move(at->second);
        gTables.erase(at);
      }
      // Outside the lock: the calls take their owners' locks.
      for (auto& fn : ended->onEnd) fn();
    });
  return t;
}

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

// Builds one program of the current context; a stage that fails is logged
// and the program still takes its slot (linking then fails).
GLuint BuildProgram(const VgaShaderSource& s)
{
  GLint status = 0;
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
  return prog;
}

} // namespace

uint64_t VgaCurrentGroupId()
{
  if (!QOpenGLContext::currentContext()) return 0;
  ProgramTable* t = currentTable(true);
  return t->id;
}

void VgaWhenGroupEnds(std::function<void()> fn)
{
  if (!QOpenGLContext::currentContext() || !fn) return;
  ProgramTable* t = currentTable(true);
  std::lock_guard<std::mutex> g(gTablesLock);
  t->onEnd.push_back(std::move(fn));
}

void VgaOrphanGLName(uint64_t group, VgaGLKind kind, uint32_t name)
{
  if (group == 0 || name == 0) return;
  std::lock_guard<std::mutex> g(gTablesLock);
  for (auto& entry : gTables)
    if (entry.second->id == group) {
      entry.second->orphans.emplace_back(kind, name);
      return;
    }
  // The group is gone, and the names with it.
}

void VgaDeleteOrphans()
{
  if (!QOpenGLContext::currentContext()) return;
  std::vector<std::pair<VgaGLKind, uint32_t>> names;
  {
    ProgramTable* t = currentTable(true);
    std::lock_guard<std::mutex> g(gTablesLock);
    names.swap(t->orphans);
  }
  for (const auto& n : names) {
    switch (n.first) {
    case VGA_GL_BUFFER: glDeleteBuffers(1, &n.second); break;
    case VGA_GL_PROGRAM: glDeleteProgram(n.second); break;
    case VGA_GL_SHADER: glDeleteShader(n.second); break;
    case VGA_GL_TEXTURE: glDeleteTextures(1, &n.second); break;
    }
  }
}

namespace {

// The program of one cell, built on the current context the first time it
// is asked for. Two threads of the group may build it at once: one build is
// kept.
uint32_t BuildOnce(std::atomic<uint32_t>& cell, const VgaShaderSource& s)
{
  const uint32_t have = cell.load();
  if (have || !s.name) return have;
  // An error left by earlier calls would be reported as this build's.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  const uint32_t built = BuildProgram(s);
  uint32_t none = 0;
  if (!cell.compare_exchange_strong(none, built)) glDeleteProgram(built);
  return cell.load();
}

} // namespace

uint32_t VgaShaderProgram(int32_t slot, VgaTransfer transfer)
{
  if (slot < 0 || slot >= VGA_SH_COUNT || transfer < 0 || transfer >= VGA_TRANSFER_COUNT) return 0;
  ProgramTable* t = currentTable(false);
  if (!t || !t->armed.load()) return 0;
  const uint32_t sdr = BuildOnce(t->programs[VGA_TRANSFER_SDR][slot], VgaShaderSourceOf(slot));
  if (transfer == VGA_TRANSFER_SDR || !sdr || !VgaShaderToneMaps(slot)) return sdr;
  return BuildOnce(t->programs[transfer][slot], VgaShaderSourceOf(slot, transfer));
}

int32_t DeleteShaderPrograms(void)
{
  ErrOut("Deleting shaders ");
  ProgramTable* t = currentTable(false);
  if (!t) return 0;
  t->armed = false;
  for (auto& row : t->programs)
    for (auto& slot : row) {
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
  ProgramTable* table = currentTable(true);
  ErrOut("Compiling shaders: ");
  table->armed = true;
  return 0;
}
