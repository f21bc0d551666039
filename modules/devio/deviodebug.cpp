// Debug-level counters and host options. Any part of devio may register a
// named counter (as a rule the element count of a frame list) with a level;
// a board's periodic thread prints the ones worth showing at the process
// debug level ("DebugLevels").
#include <stdio.h>
#include <string.h>

#include <exception>
#include <mutex>

#include "deviobase.h"

namespace {

#define DEBUG_TAG "DevIOUtil"
#define DEBUG_LINE_BYTES 260u
#define DEBUG_NAME_BYTES 64u
#define DEBUG_LEVEL_ALWAYS 255

struct DebugCounter {
  d_ListLink link;
  int32_t level;
  char name[DEBUG_NAME_BYTES];
  uint32_t* counter;
};

d_List g_debugList;
bool g_debugListOpen = false;
// The list opens and closes with the library's handles while a translator
// or board thread let go at a close may still give its counter back: the
// open state and every use of the list go under this lock (then the list's).
std::mutex g_debugOpenLock;

void freeAll()
{
  while (void* e = d_ListRemoveHead(&g_debugList)) KVFree(e);
}

int32_t removeLocked(uint32_t* counter)
{
  if (!g_debugListOpen) return -1;
  d_ListLock(&g_debugList);
  void* found = nullptr;
  for (void* e = d_ListHead(&g_debugList); e; e = d_ListNext(&g_debugList, e))
    if (static_cast<DebugCounter*>(e)->counter == counter) {
      found = e;
      break;
    }
  if (found) d_ListRemove(&g_debugList, found);
  d_ListUnLock(&g_debugList);
  if (!found) return -1;
  KVFree(found);
  return 0;
}

} // namespace

int32_t DevioDebugListInit()
{
  std::lock_guard<std::mutex> g(g_debugOpenLock);
  if (g_debugListOpen) return 0;
  if (!d_ListInit(&g_debugList)) return -1;
  g_debugListOpen = true;
  return 0;
}

void DevioDebugListClose()
{
  std::lock_guard<std::mutex> g(g_debugOpenLock);
  if (!g_debugListOpen) return;
  freeAll();
  d_ListClose(&g_debugList);
  g_debugListOpen = false;
}

int32_t AddDebugLevelCounter(const char* name, int32_t level, uint32_t* counter)
{
  if (g_devio.debugLevel == 0) return 0;
  if (!counter) return -1;
  std::lock_guard<std::mutex> g(g_debugOpenLock);
  removeLocked(counter);
  DebugCounter* e = static_cast<DebugCounter*>(KVAlloc(sizeof(DebugCounter)));
  if (!e) return -1;
  e->level = level;
  if (name) snprintf(e->name, sizeof e->name, "%s", name);
  e->counter = counter;
  if (!g_debugListOpen || !d_ListAddTail(&g_debugList, &e->link)) {
    KVFree(e);
    return -1;
  }
  return 0;
}

int32_t RemoveDebugLevelCounter(uint32_t* counter)
{
  std::lock_guard<std::mutex> g(g_debugOpenLock);
  return removeLocked(counter);
}

int32_t DebugLevelPrint(const char* prefix)
{
  std::lock_guard<std::mutex> g(g_debugOpenLock);
  if (!g_debugListOpen || d_ListCount(&g_debugList) == 0) return 0;
  char line[DEBUG_LINE_BYTES];
  snprintf(line, sizeof line, "%s", (prefix && *prefix) ? prefix : "DLC: ");
  const int32_t level = int32_t(g_devio.debugLevel);

  d_ListLock(&g_debugList);
  try {
    for (void* e = d_ListHead(&g_debugList); e; e = d_ListNext(&g_debugList, e)) {
      try {
        const DebugCounter* c = static_cast<const DebugCounter*>(e);
        const uint32_t value = *c->counter;
        if (!((value > 1 && c->level >= level) || c->level == DEBUG_LEVEL_ALWAYS)) continue;
        size_t used = strlen(line);
        if (sizeof(line) - used > 72) {
          snprintf(line + used, sizeof(line) - used, "[%4d-%s] ", int(value), c->name);
        } else {
          ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" DEBUG_TAG "): %s\n", "Too many debug level counters to output");
        }
      } catch (...) {
        ErrOut("ERROR: Exception CDevio::DebugLevelPrint\n%s(%d) ", "deviodebug", __LINE__);
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(" DEBUG_TAG "): %s\n", "Exception debug level processing element");
      }
    }
  } catch (...) {
    ErrOut("ERROR: Exception CDevio::DebugLevelPrint\n%s(%d) ", "deviodebug", __LINE__);
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(" DEBUG_TAG "): %s\n", "Exception getting debug level list printed");
  }
  d_ListUnLock(&g_debugList);

  if (strlen(line) > 6) {
    size_t used = strlen(line);
    if (used + 1 < sizeof line) {
      line[used] = '\n';
      line[used + 1] = '\0';
    }
    ErrOut("%s", line);
  }
  return 0;
}

bool IsScopeHostProcess()
{
  DevioReadHostOptions();
  return g_devio.scopeHost != 0;
}
bool IsInterfaceScopeProcess()
{
  DevioReadHostOptions();
  return g_devio.interfaceScopeHost != 0;
}
bool IsPreviewHostProcess()
{
  DevioReadHostOptions();
  return g_devio.previewHost != 0;
}
bool IsStreamingProcess()
{
  DevioReadHostOptions();
  return g_devio.streamingHost != 0;
}
bool IsTranscoderProcess()
{
  DevioReadHostOptions();
  return g_devio.transcodeHost != 0;
}
