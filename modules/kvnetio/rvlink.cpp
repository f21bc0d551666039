// Binding of the Rivermax library: once, under a lock, by the name a
// setting gives, first beside this library, then by the system's search.
#include "rvlink.h"

#include <dlfcn.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "kvutil.h"

RmaxEntries g_rmax;

namespace {

std::mutex g_linkLock;
std::atomic<bool> g_linked{false};
uint32_t g_lastNoLoadLogMs = 0;
bool g_loggedNoLoad = false;

void linkStatus(const char* text)
{
  ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(kvnetioRVLink): %s\n", text);
}

std::string besideThisLibrary(const std::string& file)
{
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&kvnetioRVLink), &info) || !info.dli_fname) return {};
  std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + file;
}

}  // namespace

extern "C" int32_t kvnetioRVLink(void)
{
  if (g_linked.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> g(g_linkLock);
  if (g_linked.load()) return 0;
  char name[256] = "librmaxudp.so";
  uint32_t len = sizeof(name);
  if (kvCFGValueString(KV_CFG_SHARED, "XJQ\\Config", "RivermaxLibrary", name, &len, 0) != 0 || !name[0])
    snprintf(name, sizeof(name), "%s", "librmaxudp.so");
  // A bare name is looked for beside this library first, so no search path
  // puts another library in its place; a path is taken as it is.
  void* lib = nullptr;
  std::string path;
  if (!strchr(name, '/')) {
    path = besideThisLibrary(name);
    if (!path.empty()) lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!lib) {
    path = name;
    lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  }
  if (!lib) {
    const uint32_t now = kvOSGetMs();
    if (!g_loggedNoLoad || now - g_lastNoLoadLogMs >= 10000) {
      linkStatus("Rivermax dll will not load");
      g_lastNoLoadLogMs = now;
      g_loggedNoLoad = true;
    }
    return -2;
  }
  char text[600];
  snprintf(text, sizeof(text), "dll loaded %s", path.c_str());
  linkStatus(text);
  RmaxEntries e;
  bool missing = false;
#define RMAX_ENTRY(n) e.n = reinterpret_cast<decltype(e.n)>(dlsym(lib, #n));
#include "rvlinknames.h"
#undef RMAX_ENTRY
#define RMAX_ENTRY(n)                                                                          \
  if (!e.n && strcmp(#n, "rmax_device_get_caps") != 0 && strcmp(#n, "rmax_init_version") != 0 && \
      strcmp(#n, "rmax_init") != 0)                                                            \
    missing = true;
#include "rvlinknames.h"
#undef RMAX_ENTRY
  if (!e.rmax_init && !e.rmax_init_version) missing = true;
  if (missing) {
    linkStatus("Unable to find proc in Rivermax dll");
    dlclose(lib);
    return -1;
  }
  g_rmax = e;
  g_linked.store(true, std::memory_order_release);
  return 0;
}
