#include "xjqengine.h"

#include <atomic>

namespace {

int32_t noChannel(int32_t) { return -1; }
int32_t noRecord(int32_t, void*) { return -1; }
int32_t noRead(int32_t, void*, void*, int32_t, int32_t) { return -1; }
int32_t defaultType(int32_t) { return 4; }
int32_t nothingToPoll() { return 0; }

XjqEngineProc builtIn(int ordinal)
{
  switch (ordinal) {
  case 39:
  case 41:
  case 42:
    return reinterpret_cast<XjqEngineProc>(static_cast<XjqChannelFn>(noChannel));
  case 43:
    return reinterpret_cast<XjqEngineProc>(static_cast<XjqChannelRecordFn>(noRecord));
  case 50:
    return reinterpret_cast<XjqEngineProc>(static_cast<XjqChannelReadFn>(noRead));
  case 72:
    return reinterpret_cast<XjqEngineProc>(static_cast<XjqChannelFn>(defaultType));
  case 185:
    return reinterpret_cast<XjqEngineProc>(static_cast<XjqPollFn>(nothingToPoll));
  default:
    return nullptr;
  }
}

std::atomic<XjqEngineLookup> g_lookup{nullptr};

}  // namespace

extern "C" XjqEngineProc xjqEngineProc(int ordinal)
{
  const XjqEngineLookup lookup = g_lookup.load();
  return lookup ? lookup(ordinal) : builtIn(ordinal);
}

extern "C" void xjqEngineSetLookup(XjqEngineLookup lookup) { g_lookup.store(lookup); }
