#include "appengine.h"

#include <condition_variable>
#include <mutex>

KVPREVIEW g_previewEngine = nullptr;

namespace {

// Readers and one writer over the engine handle, writers first.
struct EngineGuard {
  std::mutex lock;
  std::condition_variable changed;
  int readers = 0;
  int writersWaiting = 0;
  bool writer = false;
};

EngineGuard& guard()
{
  static EngineGuard* g = new EngineGuard; // used until the process ends
  return *g;
}

thread_local int t_useDepth = 0;
thread_local int t_swapDepth = 0;

} // namespace

PreviewEngineUse::PreviewEngineUse()
{
  if (t_useDepth++ == 0 && t_swapDepth == 0) {
    EngineGuard& g = guard();
    std::unique_lock<std::mutex> l(g.lock);
    g.changed.wait(l, [&] { return !g.writer && g.writersWaiting == 0; });
    ++g.readers;
  }
  m_engine = g_previewEngine;
}

PreviewEngineUse::~PreviewEngineUse()
{
  if (--t_useDepth == 0 && t_swapDepth == 0) {
    EngineGuard& g = guard();
    std::lock_guard<std::mutex> l(g.lock);
    if (--g.readers == 0) g.changed.notify_all();
  }
}

PreviewEngineSwap::PreviewEngineSwap()
{
  if (t_swapDepth++ > 0) return;
  EngineGuard& g = guard();
  std::unique_lock<std::mutex> l(g.lock);
  // A thread inside its own engine call holds one shared count already.
  const int own = t_useDepth > 0 ? 1 : 0;
  if (own) --g.readers;
  ++g.writersWaiting;
  g.changed.wait(l, [&] { return !g.writer && g.readers == 0; });
  --g.writersWaiting;
  g.writer = true;
  if (own) ++g.readers;
}

PreviewEngineSwap::~PreviewEngineSwap()
{
  if (--t_swapDepth > 0) return;
  EngineGuard& g = guard();
  std::lock_guard<std::mutex> l(g.lock);
  g.writer = false;
  g.changed.notify_all();
}

extern "C" int32_t mcmdSetMode(void*, MEDIACMD* cmd)
{
  PreviewEngineUse use;
  if (!use) return 0;
  return KVPreview_SetMode(use.engine(), cmd);
}
