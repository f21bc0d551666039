#include "ndifind.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

constexpr const char* kRuntime = "libndi.so.5";

struct Runtime {
  void* handle = nullptr;
  bool (*supported)() = nullptr;
  bool (*initialize)() = nullptr;
  NDIlib_find_instance_t (*create)(const NDIlib_find_create_t*) = nullptr;
  bool (*wait)(NDIlib_find_instance_t, uint32_t) = nullptr;
  const NDIlib_source_t* (*sources)(NDIlib_find_instance_t, uint32_t*) = nullptr;
  void (*destroy)(NDIlib_find_instance_t) = nullptr;
};

std::mutex g_lock;
Runtime g_rt;
bool g_searched = false;

template <class F>
bool bind(void* h, const char* name, F* fn)
{
  *fn = reinterpret_cast<F>(dlsym(h, name));
  return *fn != nullptr;
}

// Loads one candidate; a library lacking a call is let go.
bool load(const std::string& path)
{
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  Runtime r;
  r.handle = h;
  if (!bind(h, "NDIlib_is_supported_CPU", &r.supported) || !bind(h, "NDIlib_initialize", &r.initialize) ||
      !bind(h, "NDIlib_find_create2", &r.create) || !bind(h, "NDIlib_find_wait_for_sources", &r.wait) ||
      !bind(h, "NDIlib_find_get_current_sources", &r.sources) || !bind(h, "NDIlib_find_destroy", &r.destroy)) {
    dlclose(h);
    return false;
  }
  g_rt = r;
  return true;
}

std::string programFolder()
{
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string p(buf, size_t(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// The runtime, searched once: by full path in the program's folders first,
// then by name in the system's library folders.
const Runtime& runtime()
{
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_searched) {
    g_searched = true;
    const std::string dir = programFolder();
    if (dir.empty() || (!load(dir + "/" + kRuntime) && !load(dir + "/../lib/" + kRuntime))) load(kRuntime);
  }
  return g_rt;
}

}  // namespace

extern "C" {

int ndifindUseRuntime(const char* path)
{
  if (!path || !*path) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  if (g_rt.handle) return -1;  // bound already: finders of it may be alive
  g_searched = true;
  return load(path) ? 0 : -1;
}

int ndifindHasRuntime(void) { return runtime().handle != nullptr; }

bool NDIlib_is_supported_CPU(void)
{
  const Runtime& r = runtime();
  return r.handle && r.supported();
}

bool NDIlib_initialize(void)
{
  const Runtime& r = runtime();
  return r.handle && r.initialize();
}

NDIlib_find_instance_t NDIlib_find_create2(const NDIlib_find_create_t* settings)
{
  const Runtime& r = runtime();
  return r.handle ? r.create(settings) : nullptr;
}

bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t finder, uint32_t timeoutMs)
{
  const Runtime& r = runtime();
  return r.handle && finder && r.wait(finder, timeoutMs);
}

const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t finder, uint32_t* count)
{
  if (count) *count = 0;
  const Runtime& r = runtime();
  if (!r.handle || !finder) return nullptr;
  uint32_t n = 0;
  const NDIlib_source_t* s = r.sources(finder, &n);
  if (!s) n = 0;
  if (count) *count = n;
  return s;
}

void NDIlib_find_destroy(NDIlib_find_instance_t finder)
{
  const Runtime& r = runtime();
  if (r.handle && finder) r.destroy(finder);
}

}  // extern "C"
