#include "omt.h"

#include <stdlib.h>

#include <string>

#include "rtload.h"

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

// A library lacking one of the calls is let go.
bool bind(rtload::Symbols& s, Runtime* r)
{
  return s.need("omt_settings_set_string", &r->setString) && s.need("omt_discovery_getaddresses", &r->addresses) &&
         s.need("omt_receive_create", &r->receiveCreate) && s.need("omt_receive", &r->receive) &&
         s.need("omt_receive_destroy", &r->receiveDestroy) && s.need("omt_send_create", &r->sendCreate) &&
         s.need("omt_send_setsenderinformation", &r->senderInfo) && s.need("omt_send", &r->send) &&
         s.need("omt_send_getaddress", &r->sendAddress) && s.need("omt_send_destroy", &r->sendDestroy);
}

rtload::Once<Runtime> g_runtime(bind);

const Runtime& runtime()
{
  return g_runtime.get([] {
    // An installation in a place of its own names the runtime's file.
    const char* named = getenv("LUMRIX_OMT_RUNTIME");
    return rtload::candidates(named ? named : "", kRuntime);
  });
}

}  // namespace

extern "C" {

int omtHasRuntime(void) { return runtime().handle != nullptr; }

const char* omtRuntimeError(void)
{
  runtime();
  return g_runtime.error();
}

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
