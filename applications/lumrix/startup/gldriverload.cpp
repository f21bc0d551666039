#include "startup/gldriverload.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>

#include "kvutil.h"

namespace gldriver {

namespace {

bool endsWith(const char* s, const char* tail)
{
  const size_t n = strlen(s), m = strlen(tail);
  return n >= m && !strcmp(s + n - m, tail);
}

bool unsetOr(const char* v, const char* only) { return !v || !*v || !strcmp(v, only); }

}  // namespace

std::string driverFolder()
{
  void* sym = dlsym(RTLD_DEFAULT, "glXQueryExtension");
  Dl_info info{};
  if (!sym || !dladdr(sym, &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash) + "/dri";
}

std::string sharedDriverFile(const std::string& folder)
{
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::string file;
  dev_t dev = 0;
  ino_t ino = 0;
  bool same = true;
  while (dirent* e = readdir(dir)) {
    if (!endsWith(e->d_name, "_dri.so")) continue;
    const std::string path = folder + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (file.empty()) {
      file = path;
      dev = st.st_dev;
      ino = st.st_ino;
      continue;
    }
    if (st.st_dev != dev || st.st_ino != ino) {
      same = false;
      break;
    }
    // The log names the file by the software renderer when it is one.
    if (!strcmp(e->d_name, "swrast_dri.so")) file = path;
  }
  closedir(dir);
  return same ? file : std::string();
}

bool mesaGlxStart(const std::function<const char*(const char*)>& env, bool nvidiaKernel)
{
  const char* display = env("DISPLAY");
  if (!display || !*display || nvidiaKernel) return false;
  // Another platform or GL integration than GLX on X, another GLX vendor or
  // driver folder, or a preloaded library (such as an allocator) that must
  // see the driver's calls.
  for (const char* name : {"LD_PRELOAD", "LIBGL_DRIVERS_PATH", "__GLX_FORCE_VENDOR_LIBRARY_0"}) {
    const char* v = env(name);
    if (v && *v) return false;
  }
  return unsetOr(env("QT_QPA_PLATFORM"), "xcb") && unsetOr(env("QT_XCB_GL_INTEGRATION"), "xcb_glx") &&
         unsetOr(env("__GLX_VENDOR_LIBRARY_NAME"), "mesa");
}

std::string preload()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes refuse RTLD_DEEPBIND.
  return {};
#else
  struct stat st;
  if (!mesaGlxStart(getenv, stat("/proc/driver/nvidia", &st) == 0)) return {};
  const std::string file = sharedDriverFile(driverFolder());
  if (file.empty()) return {};
  const auto t0 = std::chrono::steady_clock::now();
  // Never closed: Mesa takes it as loaded and its own close leaves it.
  if (!dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND)) {
    const char* why = dlerror();
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): OpenGL driver %s not loaded ahead: %s\n", file.c_str(),
              why ? why : "?");
    return {};
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ErrOut("OpenGL driver loaded ahead: %s (%.1f ms)\n", file.c_str(), ms);
  return file;
#endif
}

}  // namespace gldriver
