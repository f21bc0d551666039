#include "deviopicturehook.h"

#include <mutex>

namespace {

// Held during the call too, so that a cleared hook's context (a surface's
// clock being destroyed) is never called after the clear returns.
std::mutex g_hookLock;
DevioPictureReadyFn g_hook = nullptr; // under g_hookLock
void* g_context = nullptr;            // under g_hookLock

} // namespace

void devioSetPictureReadyHook(DevioPictureReadyFn fn, void* context)
{
  std::lock_guard<std::mutex> g(g_hookLock);
  g_hook = fn;
  g_context = fn ? context : nullptr;
}

void devioClearPictureReadyHook(void* context)
{
  std::lock_guard<std::mutex> g(g_hookLock);
  if (g_context != context) return;
  g_hook = nullptr;
  g_context = nullptr;
}

void devioAnnouncePictureReady()
{
  std::lock_guard<std::mutex> g(g_hookLock);
  if (g_hook) g_hook(g_context);
}
