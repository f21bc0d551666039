#include "omt.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

constexpr const char* kRuntime = "libomt.so";

struct Runtime {
  void* handle = nullptr;
  void (*setString)(const char*, const char*) = nullptr;
  char** (*addresses)(int*) = nullptr;
  omt_receive_t (*receiveCreate)(const char*, int, int, int) = nullptr;
  OMTMediaFrame* (*receive)(omt_receive_t, int, int) = nullptr;
  void (*receiveDestroy)(omt_receive_t) = nullptr;
  omt_send_t (*sendCreate)(const char*, int) = nullptr;
  void (*senderInfo)(omt_send_t, OMTSenderInfo*) = nullptr;
  int (*send)(omt_send_t, OMTMediaFrame*) = nullptr;
  int (*sendAddress)(omt_send_t, char*, int) = nullptr;
  void (*sendDestroy)(omt_send_t) = nullptr;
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

// A library lacking one of the calls is let go.
bool load(const std::string& path)
{
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  Runtime r;
  r.handle = h;
  if (!bind(h, "omt_settings_set_string", &r.setString) || !bind(h, "omt_discovery_getaddresses", &r.addresses) ||
      !bind(h, "omt_receive_create", &r.receiveCreate) || !bind(h, "omt_receive", &r.receive) ||
      !bind(h, "omt_receive_destroy", &r.receiveDestroy) || !bind(h, "omt_send_create", &r.sendCreate) ||
      !bind(h, "omt_send_setsenderinformation", &r.senderInfo) || !bind(h, "omt_send", &r.send) ||
      !bind(h, "omt_send_getaddress", &r.sendAddress) || !bind(h, "omt_send_destroy", &r.sendDestroy)) {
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

const Runtime& runtime()
{
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_searched) {
    g_searched = true;
    // An installation in a place of its own names the runtime's file.
    const char* named = getenv("LUMRIX_OMT_RUNTIME");
    if (named && *named && load(named)) return g_rt;
    const std::string dir = programFolder();
    if (dir.empty() || (!load(dir + "/" + kRuntime) && !load(dir + "/../lib/" + kRuntime))) load(kRuntime);
  }
  return g_rt;
}

}  // namespace

extern "C" {

int omtHasRuntime(void) { return runtime().handle != nullptr; }

void omt_settings_set_string(const char* name, const char* value)
{
  const Runtime& r = runtime();
  if (r.handle && name && value) r.setString(name, value);
}

char** omt_discovery_getaddresses(int* count)
{
  if (count) *count = 0;
  const Runtime& r = runtime();
  if (!r.handle) return nullptr;
  int n = 0;
  char** a = r.addresses(&n);
  if (!a || n < 0) n = 0;
  if (count) *count = n;
  return n ? a : nullptr;
}

omt_receive_t omt_receive_create(const char* address, int frameTypes, int format, int flags)
{
  const Runtime& r = runtime();
  return r.handle && address ? r.receiveCreate(address, frameTypes, format, flags) : nullptr;
}

OMTMediaFrame* omt_receive(omt_receive_t receiver, int frameTypes, int ms)
{
  const Runtime& r = runtime();
  return r.handle && receiver ? r.receive(receiver, frameTypes, ms) : nullptr;
}

void omt_receive_destroy(omt_receive_t receiver)
{
  const Runtime& r = runtime();
  if (r.handle && receiver) r.receiveDestroy(receiver);
}

omt_send_t omt_send_create(const char* name, int quality)
{
  const Runtime& r = runtime();
  return r.handle && name ? r.sendCreate(name, quality) : nullptr;
}

void omt_send_setsenderinformation(omt_send_t sender, OMTSenderInfo* info)
{
  const Runtime& r = runtime();
  if (r.handle && sender && info) r.senderInfo(sender, info);
}

int omt_send(omt_send_t sender, OMTMediaFrame* frame)
{
  const Runtime& r = runtime();
  return r.handle && sender && frame ? r.send(sender, frame) : -1;
}

int omt_send_getaddress(omt_send_t sender, char* address, int capacity)
{
  if (address && capacity > 0) *address = 0;
  const Runtime& r = runtime();
  if (!r.handle || !sender || !address || capacity <= 0) return 0;
  const int n = r.sendAddress(sender, address, capacity);
  address[capacity - 1] = 0;
  return n;
}

void omt_send_destroy(omt_send_t sender)
{
  const Runtime& r = runtime();
  if (r.handle && sender) r.sendDestroy(sender);
}

}  // extern "C"
