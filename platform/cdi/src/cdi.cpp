#include "cdi.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

constexpr const char* kRuntime = "libcdisdk.so";

// The runtime's calls; each has the signature this layer declares.
#define CDI_CALLS(X) X(CdiCoreInitialize) X(CdiCoreShutdown) X(CdiCoreNetworkAdapterInitialize) X(CdiCoreNetworkAdapterDestroy) X(CdiAvmTxCreate) X(CdiAvmRxCreate) X(CdiCoreConnectionDestroy) X(CdiAvmTxPayload) X(CdiCoreRxFreeBuffer) X(CdiCoreGather) X(CdiAvmParseBaselineConfiguration) X(CdiAvmMakeBaselineConfiguration) X(CdiCoreGetPtpTimestamp) X(CdiCoreStatusToString)

struct Runtime {
  void* handle = nullptr;
#define CDI_MEMBER(name) decltype(&::name) name = nullptr;
  CDI_CALLS(CDI_MEMBER)
#undef CDI_MEMBER
};

std::mutex g_lock;
Runtime g_rt;
bool g_searched = false;

bool load(const std::string& path)
{
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  Runtime r;
  r.handle = h;
  bool all = true;
#define CDI_BIND(name) all = all && (r.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name))) != nullptr;
  CDI_CALLS(CDI_BIND)
#undef CDI_BIND
  if (!all) {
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
    const char* named = getenv("LUMRIX_CDI_RUNTIME");
    if (named && *named && load(named)) return g_rt;
    const std::string dir = programFolder();
    if (dir.empty() || (!load(dir + "/" + kRuntime) && !load(dir + "/../lib/" + kRuntime))) load(kRuntime);
  }
  return g_rt;
}

}  // namespace

extern "C" {

int cdiHasRuntime(void) { return runtime().handle != nullptr; }

CdiReturnStatus CdiCoreInitialize(void)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreInitialize() : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiCoreShutdown(void)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreShutdown() : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiCoreNetworkAdapterInitialize(CdiAdapterData* data, CdiAdapterHandle* adapter)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreNetworkAdapterInitialize(data, adapter) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiCoreNetworkAdapterDestroy(CdiAdapterHandle adapter)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreNetworkAdapterDestroy(adapter) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiAvmTxCreate(CdiTxConfigData* config, CdiAvmTxCallback done, CdiConnectionHandle* connection)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiAvmTxCreate(config, done, connection) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiAvmRxCreate(CdiRxConfigData* config, CdiAvmRxCallback received, CdiConnectionHandle* connection)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiAvmRxCreate(config, received, connection) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiCoreConnectionDestroy(CdiConnectionHandle connection)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreConnectionDestroy(connection) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiAvmTxPayload(CdiConnectionHandle connection, const CdiAvmTxPayloadConfig* payload,
                                const CdiAvmConfig* config, const CdiSgList* sgl, int maxLatencyMicroseconds)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiAvmTxPayload(connection, payload, config, sgl, maxLatencyMicroseconds) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiCoreRxFreeBuffer(const CdiSgList* sgl)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreRxFreeBuffer(sgl) : kCdiStatusNoRuntime;
}

int CdiCoreGather(const CdiSgList* sgl, int offset, void* dest, int size)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreGather(sgl, offset, dest, size) : 0;
}

CdiReturnStatus CdiAvmParseBaselineConfiguration(const CdiAvmConfig* config, CdiAvmBaselineConfig* baseline)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiAvmParseBaselineConfiguration(config, baseline) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiAvmMakeBaselineConfiguration(const CdiAvmBaselineConfig* baseline, CdiAvmConfig* config,
                                                int* unitSize)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiAvmMakeBaselineConfiguration(baseline, config, unitSize) : kCdiStatusNoRuntime;
}

CdiReturnStatus CdiCoreGetPtpTimestamp(CdiPtpTimestamp* timestamp)
{
  const Runtime& r = runtime();
  return r.handle ? r.CdiCoreGetPtpTimestamp(timestamp) : kCdiStatusNoRuntime;
}

const char* CdiCoreStatusToString(CdiReturnStatus status)
{
  const Runtime& r = runtime();
  if (!r.handle) return "no CDI runtime is installed";
  const char* t = r.CdiCoreStatusToString(status);
  return t ? t : "unknown status";
}

}  // extern "C"
