#include "cdi.h"

#include <stdlib.h>

#include <string>

#include "rtload.h"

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

bool bind(rtload::Symbols& s, Runtime* r)
{
  bool all = true;
#define CDI_BIND(name) all = all && s.need(#name, &r->name);
  CDI_CALLS(CDI_BIND)
#undef CDI_BIND
  return all;
}

rtload::Once<Runtime> g_runtime(bind);

const Runtime& runtime()
{
  return g_runtime.get([] {
    // An installation in a place of its own names the runtime's file.
    const char* named = getenv("LUMRIX_CDI_RUNTIME");
    return rtload::candidates(named ? named : "", kRuntime);
  });
}

}  // namespace

extern "C" {

int cdiHasRuntime(void) { return runtime().handle != nullptr; }

const char* cdiRuntimeError(void)
{
  runtime();
  return g_runtime.error();
}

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
