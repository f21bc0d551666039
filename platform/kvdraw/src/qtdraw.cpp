// The scope view's canvas calls over the scope engine's drawing surfaces.
#include "kvdrawqt.h"

#include <chrono>
#include <mutex>

#include "kvdraw.h"
#include "kvdraw_internal.h"

namespace {

constexpr int32_t kMaxSide = 16384;

bool sizesOk(int32_t width, int32_t height, int32_t stride)
{
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && stride >= 4 * width;
}

KVDrawSurface* surfaceOf(void* handle) { return static_cast<KVDrawSurface*>(handle); }

} // namespace

extern "C" {

void* qtGetDraw(int32_t type, int32_t width, int32_t height, int32_t stride, void* buffer)
{
  if (type != 1 || !sizesOk(width, height, stride)) return nullptr;
  KVDrawSurface* s = nullptr;
  if (GetDrawType(1, uint32_t(width), uint32_t(height), uint32_t(stride), buffer, &s) != 0) return nullptr;
  return s;
}

void qtReleaseDraw(void* handle)
{
  if (handle) ReleaseDraw(surfaceOf(handle));
}

int32_t qtKVPixelSetCanvas(void* handle, void* buffer, int32_t height, int32_t width, int32_t stride)
{
  KVDrawSurface* s = surfaceOf(handle);
  if (!s) return -1;
  if (!buffer) return kvdrawAttachBuffer(s, nullptr, 0, 0, 0);
  if (!sizesOk(width, height, stride)) return -1;
  return kvdrawAttachBuffer(s, buffer, uint32_t(height), uint32_t(width), uint32_t(stride));
}

int32_t qtKVPixelLock(void* handle, int32_t timeout)
{
  return handle ? kvdrawLock(surfaceOf(handle), timeout) : -1;
}

void qtKVPixelUnlock(void* handle)
{
  if (handle) kvdrawUnlock(surfaceOf(handle));
}

int32_t qtKVPixelWaitForChangeEvent(void* handle, int32_t timeoutMs)
{
  KVDrawSurface* s = surfaceOf(handle);
  if (!s) return 0;
  std::unique_lock<std::mutex> l(s->changeLock);
  const auto wait = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  return s->changed.wait_for(l, wait, [&] { return s->changes != s->viewerSeen; }) ? 1 : 0;
}

int32_t qtKVPixelLastChange(void* handle, int32_t /*region*/)
{
  KVDrawSurface* s = surfaceOf(handle);
  if (!s) return 0;
  std::lock_guard<std::mutex> g(s->changeLock);
  const bool changed = s->changes != s->viewerSeen;
  s->viewerSeen = s->changes;
  return changed ? 1 : 0;
}

} // extern "C"
