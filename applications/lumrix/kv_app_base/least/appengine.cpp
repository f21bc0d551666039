#include "appengine.h"

#include <string.h>

#include <condition_variable>
#include <mutex>

#include "kvos.h"
#include "qmetaconform.h"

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

namespace {

bool isLiveSourceOf(KVPREVIEW engine, const char* name)
{
  if (!engine || !name || !*name || !kvOSIsNetworkStream(name)) return false;
  char open[4096];
  return KVPreview_SourceFileName(engine, open) == 0 && strcmp(open, name) == 0;
}

} // namespace

bool engineHasLiveSource(const char* name)
{
  PreviewEngineUse use;
  return isLiveSourceOf(use.engine(), name);
}

bool engineLiveSourceFacts(const char* name, LiveSourceFacts* f)
{
  PreviewEngineUse use;
  KVPREVIEW e = use.engine();
  if (!f || !isLiveSourceOf(e, name)) return false;
  f->width = KVPreview_SourceWidth(e);
  f->height = KVPreview_SourceHeight(e);
  f->bitDepth = KVPreview_SourceBitDepth(e);
  f->fourcc = (uint32_t)KVPreview_SourceFourCC(e);
  f->rate = (uint32_t)KVPreview_SourceRate(e);
  f->scale = (uint32_t)KVPreview_SourceScale(e);
  f->frameType = (uint32_t)KVPreview_SourceVideoFrameType(e);
  f->videoChannels = KVPreview_SourceVideoChannels(e);
  f->audioChannels = KVPreview_SourceAudioChannels(e, nullptr);
  f->audioRate = KVPreview_SourceAudioFrequency(e);
  f->audioBits = KVPreview_SourceAudioBitsPerSample(e);
  return true;
}
