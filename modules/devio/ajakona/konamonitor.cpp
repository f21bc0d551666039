/*
 * Answers the monitor and scope items for a board and keeps, per board index, tables that turn ids
 * into window and surface pointers. KonaMonitorItem picks the handler by item number and passes
 * the work on through the shared mode hooks. Command blocks name windows and surfaces by id or
 * title, so these must be entered with the two setters before a block refers to them. The shared
 * monitor routine reaches the window table through the callbacks of KonaMonitorWindows, while the
 * scope set-up translates surface ids itself, in both directions. One mutex guards all the tables.
 */
#include "konamonitor.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "ajakona.h"
#include "capturecommon.h"
#include "deviomode.h"
#include "hostprocess.h"
#include "kvcfg.h"

namespace {

constexpr uint32_t F_SPEED = 0x10, F_VALUE = 0x40;

struct Window {
  void* handle;
  std::string title;
};
// The pointers are borrowed: erasing an entry or clearing the table forgets them and destroys
// nothing.
struct Table {
  std::map<uint32_t, Window> windows;
  std::map<uint32_t, KVDrawSurface*> surfaces;
};

// The mutex is not recursive, so code that holds it must not call the lookups below, which take it
// themselves.
std::mutex& tableLock()
{
  static std::mutex m;
  return m;
}
std::map<uint32_t, Table>& tables()
{
  static std::map<uint32_t, Table> t;
  return t;
}

// The lock covers the lookup only. The handle is used after it is released, so whoever registered
// the window has to keep it valid.
void* windowById(uint32_t board, uint32_t id)
{
  std::lock_guard<std::mutex> g(tableLock());
  auto t = tables().find(board);
  if (t == tables().end()) return nullptr;
  auto w = t->second.windows.find(id);
  return w == t->second.windows.end() ? nullptr : w->second.handle;
}

// Titles need not be unique: the map runs in id order, so the lowest id with an exact match wins.
// An empty title matches nothing.
void* windowByTitle(uint32_t board, const char* title)
{
  std::lock_guard<std::mutex> g(tableLock());
  auto t = tables().find(board);
  if (t == tables().end() || !title || !*title) return nullptr;
  for (const auto& w : t->second.windows)
    if (w.second.title == title) return w.second.handle;
  return nullptr;
}

KVDrawSurface* surfaceById(uint32_t board, uint32_t id)
{
  std::lock_guard<std::mutex> g(tableLock());
  auto t = tables().find(board);
  if (t == tables().end()) return nullptr;
  auto s = t->second.surfaces.find(id);
  return s == t->second.surfaces.end() ? nullptr : s->second;
}

// 0 can stand for "not found" because the setters refuse id 0.
uint32_t surfaceId(uint32_t board, KVDrawSurface* surface)
{
  std::lock_guard<std::mutex> g(tableLock());
  auto t = tables().find(board);
  if (!surface || t == tables().end()) return 0;
  for (const auto& s : t->second.surfaces)
    if (s.second == surface) return s.first;
  return 0;
}

int32_t toMonitor(CAjaKona& b, MEDIACMD* cmd)
{
  if (!b.m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return -1;
  return g_devioModeHooks.handleSetMode(b.m_videoMonitorHandle, cmd);
}

void* windowOfId(CDevio* b, uint32_t id) { return windowById(b->GetBoardIndex(), id); }
void* windowOfTitle(CDevio* b, const char* title) { return windowByTitle(b->GetBoardIndex(), title); }

// The monitor routine every board shares, with this board's window table.
int32_t monitorItem(CAjaKona& b, MEDIACMD* cmd, bool get)
{
  // Done only when a set with a non-zero value arrives while no monitor exists yet; a running
  // monitor keeps the words it has.
  if (!get && !b.m_videoMonitorHandle && cmd->value) {
    // The monitor shows the board's picture: its frame type and colour words.
    XJQVIDEO& mon = b.m_nativeVideo;
    mon.pictureFlags = b.m_vid.pictureFlags;
    static const size_t kWords[] = {0, 8, 12, 16};   // bytes 1408, 1416, 1420, 1424
    for (size_t at : kWords) memcpy(mon.reserved + at, b.m_vid.reserved + at, 4);
  }
  return DevioVideoMonitorItem(&b, cmd, get, &b.m_nativeVideo, "AJA", KonaMonitorWindows());
}

int32_t scopeSetup(CAjaKona& b, MEDIACMD* cmd, bool get)
{
  if (!b.m_scope || !g_devioModeHooks.scopeSetMode) {
    cmd->speed = -1;
    cmd->value = cmd->start = -1;
    cmd->flags = 0x550;
    return -1;
  }
  if (get) {
    // The answer names the scope's surface by its id in the table (0 for
    // none), never by its address.
    MEDIACMD copy = *cmd;
    g_devioModeHooks.scopeSetMode(b.m_scope, &b, &copy);
    // The address comes back in two halves, low in value and high in speed. Each goes through
    // uint32_t first, since a negative low half would otherwise sign-extend over the high one.
    const uintptr_t p = uintptr_t(uint64_t(uint32_t(copy.value)) | uint64_t(uint32_t(copy.speed)) << 32);
    cmd->value = int32_t(surfaceId(b.GetBoardIndex(), reinterpret_cast<KVDrawSurface*>(p)));
    cmd->speed = 0;
    cmd->start = copy.start;
    cmd->flags |= 0x550;
    return cmd->value;
  }
  if (b.m_compressionSetting == 1 || b.m_compressionSetting == 4 || b.m_compressionSetting == 128)
    b.m_nativeVideo.fccHandler = 0x3130374Du;
  if (g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(b.m_scope, &b.m_vid);
  if (g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(b.m_scope, &b.m_aud);
  MEDIACMD copy = *cmd;
  // Both flags are dropped so that a caller's number never reaches the scope marked as an address;
  // they return below once an id has been resolved.
  copy.flags &= ~(F_SPEED | F_VALUE);
  if ((cmd->flags & F_VALUE) && !(cmd->flags & 0x2000000u)) {
    // The value (and, with flag 0x10, the speed word above it) is the id
    // of a surface of the board's table.
    uint64_t id = uint32_t(cmd->value);
    if (cmd->flags & F_SPEED) id |= uint64_t(uint32_t(cmd->speed)) << 32;
    // Table ids are 32 bits wide. Speed 1 with value 5 gives 0x100000005, which is refused rather
    // than cut down to id 5.
    KVDrawSurface* s = id <= 0xFFFFFFFFull ? surfaceById(b.GetBoardIndex(), uint32_t(id)) : nullptr;
    if (!s) {
      ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIOkona): %s\n", "Scope drawing surface id is not in the board's table");
      return -1;
    }
    const uint64_t p = uint64_t(uintptr_t(s));
    copy.flags |= F_VALUE | F_SPEED;
    copy.value = int32_t(uint32_t(p));
    copy.speed = int32_t(uint32_t(p >> 32));
  }
  g_devioModeHooks.scopeSetMode(b.m_scope, &b, &copy);
  return cmd->value;
}

} // namespace

const DevioMonitorWindows* KonaMonitorWindows()
{
  static const DevioMonitorWindows kWindows = {windowOfId, windowOfTitle};
  return &kWindows;
}

// A null window removes the entry, and a known id is overwritten. Board indexes 0 to 64 are
// accepted.
bool KonaMonitorSetWindow(uint32_t board, uint32_t id, void* window, const char* title)
{
  if (id == 0 || board > 64) return false;
  std::lock_guard<std::mutex> g(tableLock());
  Table& t = tables()[board];
  if (!window) t.windows.erase(id);
  else t.windows[id] = Window{window, title ? title : ""};
  return true;
}

bool KonaMonitorSetSurface(uint32_t board, uint32_t id, KVDrawSurface* surface)
{
  if (id == 0 || board > 64) return false;
  std::lock_guard<std::mutex> g(tableLock());
  Table& t = tables()[board];
  if (!surface) t.surfaces.erase(id);
  else t.surfaces[id] = surface;
  return true;
}

void KonaMonitorTablesReset()
{
  std::lock_guard<std::mutex> g(tableLock());
  tables().clear();
}

// False means the block was not handled here and the answer was not written. Command 15 sets; 14
// and 16 both count as gets.
bool KonaMonitorItem(CAjaKona& b, MEDIACMD* cmd, int32_t* answer)
{
  if (!cmd || !answer) return false;
  const int32_t c = cmd->command;
  if (c != 14 && c != 15 && c != 16) return false;
  const bool get = c != 15;
  const bool on = b.m_videoMonitorHandle != nullptr;
  switch (cmd->item) {
    case 64000: *answer = monitorItem(b, cmd, get); return true;
    case 64001: {
      if (!on) return false;
      char title[256] = {};
      DevioModeGetText(cmd, 0, title, sizeof(title));
      if (IsKnownHostProcess(title) == 0) cmd->start = cmd->end = -1;
      *answer = toMonitor(b, cmd);
      return true;
    }
    case 64006: *answer = scopeSetup(b, cmd, get); return true;
    case 64010:
      // The scope is asked first unless end is -1. Only -1 or 1 from it settles the item; after
      // another answer the same block, with whatever the scope wrote in it, goes on to the
      // monitor.
      if (b.m_scope && cmd->end != -1 && g_devioModeHooks.scopeSetMode) {
        const int32_t r = g_devioModeHooks.scopeSetMode(b.m_scope, &b, cmd);
        if (r == -1 || r == 1) {
          *answer = r;
          return true;
        }
      }
      *answer = toMonitor(b, cmd);
      return true;
    case 64020:
      if (!b.m_scope || !g_devioModeHooks.scopeSetMode) return false;
      *answer = g_devioModeHooks.scopeSetMode(b.m_scope, &b, cmd);
      return true;
    case 64256: {
      if (!get) {
        const uint32_t v = uint32_t(cmd->value) & 0xFFFFFFu;
        // Accepts exactly one bit of the low 24, and not 0x400000. For example 0x1000 & 0xFFF is 0
        // and passes, while 0x3000 & 0x2FFF leaves 0x2000 and fails. A refused value leaves the
        // stored setting as it was.
        const bool oneBit = v && (v & (v - 1)) == 0 && (v & 0xBFFFFFu) == v;
        if (oneBit) b.Eye3DConfig = uint32_t(cmd->value);
      }
      if (on) {
        *answer = toMonitor(b, cmd);
      } else {
        // Without a monitor the stored setting is the answer, also to a set, so a caller whose
        // value was refused sees the old one.
        cmd->value = int32_t(b.Eye3DConfig);
        cmd->start = 0x3DDFFF;
        cmd->flags = 0x140;
        *answer = cmd->value;
      }
      return true;
    }
    case 64257: case 64258: case 64259: case 64260: case 64261: case 64262: case 64263: case 64266:
      if (on) {
        *answer = toMonitor(b, cmd);
      } else {
        cmd->value = -1;
        *answer = -1;
      }
      return true;
    default: return false;
  }
}
