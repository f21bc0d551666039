// CDevio::SetMode: the one entry through which a board is configured and
// queried with MEDIACMD blocks. The base keeps the transport bookkeeping
// (active channels, start of play, the last transport block), answers and
// stores the numbered items every board shares, and hands scope and monitor
// items to their owners. Back-ends pass what they do not answer to here.
//
// Blocks come from other processes and from remote control: every copy out
// of a block is bounded by its destination, every copy into a block by the
// block's data area, and file names are checked before they are handed on.
#include "deviomode.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framemem.h"
#include "kvconfigkeys.h"
#include "vclock.h"

// Dispatches a command block by its command number, then by its item number. A block enters
// through SetMode, which validates it and, unless the board is a VGA one or the command is a
// status query, shows it to SetModeMon first; AnswerStateQuery instead puts a state into the
// command field. Both end in BaseMode, which handles transport commands itself and records them in
// m_lastCmd, while getItem and setItem return before that record is made. Answers travel back in
// the caller's own block, whose flags tell which fields were filled. Settings go to board members,
// to g_devio, which the boards share, and to the shared configuration; m_reconfigure is raised
// when a change affects the board's set-up.
#define DEVIO_TAG "DevIOBase"

namespace {

const char* const kDevioKey = KVCFG_XJQ_ADVANCED_DEVIO;
const char* const kUncKey = KVCFG_XJQ_ADVANCED_XJQUNC;
const char* const kVgaKey = KVCFG_XJQ_ADVANCED_VGA;
const char* const kConfigKey = KVCFG_XJQ_CONFIG;

// Each bit says that the field of that name in the block carries something. The literals used
// below are sums of these: 0x140 is value and start, 0x540 adds end, 0x560 adds the three masks,
// and 0x2540 is value, start, end and data.
constexpr uint32_t F_SPEED = 0x10, F_MASKS = 0x20, F_VALUE = 0x40, F_START = 0x100, F_END = 0x400,
                   F_DATA = 0x2000;
constexpr uint32_t kTextOffset = 9; // texts of the data area follow the sender's tag (+85)

void logWarning(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" DEVIO_TAG "): %s\n", text); }
void logError(const char* text) { ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(" DEVIO_TAG "): %s\n", text); }

// The last argument of 1 makes the call a write; the reads in this code pass 0. The result is
// dropped, so a setting that could not be stored goes unnoticed by the caller.
void storeDword(const char* key, const char* name, uint32_t v)
{
  kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
}

// Reads name under key; a missing value takes def, which is written back.
uint32_t readStored(const char* key, const char* name, uint32_t def)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    // v was handed out by pointer, so it is set again to be sure that the default is what gets
    // stored and returned.
    v = def;
    storeDword(key, name, v);
  }
  return v;
}

// The height may be negative in the bitmap header, so the sign is dropped here and callers can use
// it as a line count.
int32_t pictureHeight(const CDevio* b) { return b->m_vid.bmi.height < 0 ? -b->m_vid.bmi.height : b->m_vid.bmi.height; }
int32_t pictureWidth(const CDevio* b) { return b->m_vid.bmi.width; }

int32_t statusWordAt(const AvFrameStatus* s, size_t byteOffset)
{
  int32_t v;
  // Copying the bytes avoids an unaligned or wrongly typed read through a cast pointer. The offset
  // is not checked against the structure, so a caller must pass one with four bytes left behind
  // it.
  memcpy(&v, reinterpret_cast<const uint8_t*>(s) + byteOffset, sizeof(v));
  return v;
}

void setStatusWord(AvFrameStatus* s, size_t byteOffset, int32_t v)
{
  memcpy(reinterpret_cast<uint8_t*>(s) + byteOffset, &v, sizeof(v));
}

// Speeds of the second status block: its words 1 to 4.
void setSecondSpeeds(CDevio* b, int32_t speed, int32_t speed2)
{
  setStatusWord(&b->m_frameStatus2, 4, speed);
  setStatusWord(&b->m_frameStatus2, 8, speed2);
  setStatusWord(&b->m_frameStatus2, 12, speed);
  setStatusWord(&b->m_frameStatus2, 16, speed2);
}

// Index of the lowest set bit, 64 when none.
uint32_t findChannel(uint32_t mask)
{
  // Mask 0x30 gives 4. The answer 64 lies outside the valid range of 0 to 31, so callers have to
  // test for it before they use the result as an index.
  for (uint32_t i = 0; i < 32; ++i)
    if (mask & (1u << i)) return i;
  return 64;
}

// First n decimal digits of a text as BCD nibbles, first digit highest.
int32_t bcdDigits(const char* text, int n)
{
  // Characters that are not digits are skipped, so "12:34:56" with n = 6 gives 0x123456. With
  // fewer digits than n the result is not padded: "1:2" with n = 4 gives 0x12. Eight digits are
  // the limit of the 32-bit result, and a null text gives 0.
  if (!text) return 0;
  uint32_t v = 0;
  int got = 0;
  for (const char* p = text; *p && got < n; ++p) {
    if (*p < '0' || *p > '9') continue;
    v = (v << 4) | (uint32_t)(*p - '0');
    ++got;
  }
  return (int32_t)v;
}

std::string internalKey(uint32_t n) { return std::string(KVCFG_XJQ_INTERNAL_PREFIX) + std::to_string(n); }

// Clip names are at most 9 characters; longer names are cut, not overrun.
void copyClip(char* dst, size_t cap, const char* src)
{
  // cap has to be at least 1, because cap - 1 would wrap to a huge length at 0. The terminator is
  // written in either case, also after a name that was cut.
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// The lock covers finding, creating and erasing entries of the map. It does not cover the fields
// of an entry whose address a caller already holds.
std::mutex g_item234Lock;
std::unordered_map<const CDevio*, DevioItem234> g_item234;

const char* const kScreenNames[12] = {
  "First Device/Screen", "Second Device/Screen", "Third Device/Screen",   "Fourth Device/Screen",
  "Fifth Device/Screen", "Sixth Device/Screen",  "Seventh Device/Screen", "Eighth Device/Screen",
  "Nineth Device/Screen", "Tenth Device/Screen", "Eleventh Device/Screen", "Twelfth Device/Screen",
};

// Routing lock guard with the optional trace lines.
class RoutingLock {
public:
  // Holding the lock in an object releases it on each way out of a scope, including a break or an
  // exception in setRoute. When the lock has not been created yet, the guard does nothing but the
  // optional tracing.
  RoutingLock()
  {
    trace("cs-enter-routing-call ");
    if (g_devio.routingLock) kvOSEnterCriticalSection(g_devio.routingLock);
    trace("cs-enter-routing-success ");
  }
  ~RoutingLock()
  {
    trace("cs-leave-routing-call ");
    if (g_devio.routingLock) kvOSLeaveCriticalSection(g_devio.routingLock);
    trace("cs-leave-routing-success ");
  }
  // A copied guard would leave the critical section a second time, so copying is forbidden.
  RoutingLock(const RoutingLock&) = delete;
  RoutingLock& operator=(const RoutingLock&) = delete;

private:
  static void trace(const char* t)
  {
    if (g_devio.routingTrace == 1) ErrOut("%s", t);
  }
};

// The first word becomes the low half: lo = 5 and hi = 1 give 0x100000005. Two words of all ones
// give -1, which is also the mark of a free entry in the routing table.
int64_t key64(uint32_t lo, uint32_t hi) { return (int64_t)(((uint64_t)hi << 32) | lo); }

} // namespace

// The table starts out with null pointers, and each use below tests its pointer first, so a
// process without a scope or display monitor falls back to the board's own answer.
DevioModeHooks g_devioModeHooks{};

namespace {
// The machine's load, unless a caller (a test) put its own figure in place.
struct CpuUsageHook {
  // Runs during static initialisation, after the hook table defined above it in the same source,
  // and fills the slot only when it is still empty.
  CpuUsageHook()
  {
    if (!g_devioModeHooks.cpuUsage) g_devioModeHooks.cpuUsage = GetCpuUsage;
  }
} g_cpuUsageHook;
} // namespace

// ---------------------------------------------------------------------------
// Public helpers.

uint32_t DevioAudioChannelCount(uint32_t m)
{
  // The highest pair in use decides, not the number of bits set: 0x41 gives 8 although only two
  // channels are selected. Bits above the lowest eight are not looked at, so 0x100 gives 0.
  if (m & 0xC0) return 8;
  if (m & 0x30) return 6;
  if (m & 0xC) return 4;
  if (m & 0x3) return 2;
  return 0;
}

const char* DevioSignalFormatName(uint32_t signalFormat, char* buf, size_t cap)
{
  if (!buf || !cap) return buf;
  uint32_t rate = 0, scale = 0;
  // The rate is shown only when the lookup succeeds and the scale is not zero, for example
  // "@30000/1001" after the hexadecimal format. Otherwise the format number stands alone. snprintf
  // cuts a name that is too long for the buffer and still terminates it.
  if (DevioSignalRateScale(signalFormat, &rate, &scale) == 0 && scale)
    snprintf(buf, cap, "0x%08X@%u/%u", signalFormat, rate, scale);
  else
    snprintf(buf, cap, "0x%08X", signalFormat);
  return buf;
}

uint32_t DevioModeDataCapacity(const MEDIACMD* cmd)
{
  // The capacity a block reports is capped at the standard data area, so a larger figure cannot
  // widen the copies made below. The text helpers and the raw copies in this code take their limit
  // from here.
  uint32_t cap = mcmdDataCapacity(cmd);
  return cap > MEDIACMD_STD_DATA ? MEDIACMD_STD_DATA : cap;
}

int32_t DevioModeCopyText(MEDIACMD* cmd, uint32_t offset, const char* text)
{
  uint32_t cap = DevioModeDataCapacity(cmd);
  // At least one byte behind the offset is needed for the terminator. With a capacity of 10 and an
  // offset of 4, at most 5 characters are copied and the terminator lands at byte 9. The return
  // value is the number of characters written, which is less than the text length when it was cut.
  if (cap <= offset) return -1;
  size_t n = text ? strlen(text) : 0;
  if (n > cap - offset - 1) n = cap - offset - 1;
  if (n) memcpy(cmd->data + offset, text, n);
  cmd->data[offset + n] = 0;
  return (int32_t)n;
}

int32_t DevioModeGetText(const MEDIACMD* cmd, uint32_t offset, char* out, size_t cap)
{
  uint32_t dcap = DevioModeDataCapacity(cmd);
  // The output is emptied before the checks, so a caller that ignores a -1 still holds a
  // terminated string.
  if (out && cap) out[0] = 0;
  if (dcap <= offset) return -1;
  const uint8_t* p = cmd->data + offset;
  // The text has to end inside the data area; without a terminator there it is refused rather than
  // read further.
  const void* nul = memchr(p, 0, dcap - offset);
  if (!nul) return -1;
  size_t n = (size_t)((const uint8_t*)nul - p);
  if (out && cap) {
    size_t c = n < cap - 1 ? n : cap - 1;
    memcpy(out, p, c);
    out[c] = 0;
  }
  // This is the full length in the block, not the length copied: a text of 20 characters read into
  // a 10-byte buffer yields 9 characters and returns 20. A null output therefore serves to measure
  // the text only.
  return (int32_t)n;
}

int DevioCommandPathAllowed(const char* path)
{
  // Logs the reason and yields 0, so that each refusal below is a single return statement.
  auto refuse = [&](const char* why) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" DEVIO_TAG "): %s\n", why);
    return 0;
  };
  if (!path || !*path) return refuse("Refused an empty file name from a command");
  for (const char* p = path; *p; ++p)
    if ((unsigned char)*p < 0x20) return refuse("Refused a file name with control characters from a command");
  // Any ".." part, whatever the separator, could leave the intended folder.
  for (const char* p = path; *p;) {
    // Walks the path part by part, with both slashes as separators. Only a part that consists of
    // exactly two dots is refused: "a/../b" fails while "a..b/c" passes.
    const char* e = p;
    while (*e && *e != '/' && *e != '\\') ++e;
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return refuse("Refused a file name with '..' from a command");
    p = *e ? e + 1 : e;
  }
  char root[KV_MAX_PATH] = "";
  uint32_t len = sizeof(root);
  // The folder restriction applies only when a root is configured. A missing or empty setting
  // leaves just the checks above.
  if (kvCFGValueString(KV_CFG_SHARED, kDevioKey, "CommandPathRoot", root, &len, 0) == 0 && root[0]) {
    // Trailing slashes are removed so that "/media/" and "/media" behave alike. A root that is
    // just "/" keeps its one character.
    size_t n = strlen(root);
    while (n > 1 && root[n - 1] == '/') root[--n] = 0;
    // The character after the root has to be a slash; otherwise root "/media" would also admit
    // "/media2/x". The root folder's own name is refused too, because a terminator follows instead
    // of a slash. For the root "/" the prefix match alone is enough.
    if (strncmp(path, root, n) != 0 || (path[n] != '/' && !(n == 1 && root[0] == '/')))
      return refuse("Refused a file name outside the command folder");
  }
  return 1;
}

DevioItem234* DevioItem234Of(const CDevio* board)
{
  std::lock_guard<std::mutex> g(g_item234Lock);
  // The first request for a board creates its entry. The returned pointer is valid until
  // DevioForgetBoardModeState erases that entry, and the lock is already released when the caller
  // uses it.
  return &g_item234[board]; // node-based map: the address stays valid
}

void DevioForgetBoardModeState(const CDevio* board)
{
  // Without this erase a later board created at the same address would inherit the old values.
  // Pointers obtained from DevioItem234Of for this board dangle afterwards.
  std::lock_guard<std::mutex> g(g_item234Lock);
  g_item234.erase(board);
}

// Handlers of other parts of devio the mode handler calls. These weak
// defaults answer as a board without the service and give way to the real
// definitions once those parts are linked in.
__attribute__((weak)) int32_t CDevio::SetModeMon(MEDIACMD*) { return -1; }
__attribute__((weak)) int32_t CDevio::RequestFrameGrab(const char*, const char*, int32_t) { return 0; }
__attribute__((weak)) void CDevio::InitLoudness() {}
__attribute__((weak)) void CDevio::ClearOverlayTexts()
{
  if (!m_overlayTexts) return;
  // The list owns its entries and each entry owns its text, so the text is freed before the entry.
  // The list itself stays and can be filled again by addOverlayText.
  while (void* e = d_ListRemoveTail(m_overlayTexts)) {
    DevioOverlayText* t = static_cast<DevioOverlayText*>(e);
    if (t->text) KVFree(t->text);
    KVFree(t);
  }
}

// ---------------------------------------------------------------------------
// The handler.

namespace {

// Unknown item: -1, and nothing of the block is touched.
constexpr int32_t kUnknown = -1;

// Result of an item: the answer and whether the exit step is skipped.
struct ItemAnswer {
  int32_t value;
  bool atOnce;
};

// Passes the block to the process-wide display monitor; false when there is
// none (or nobody to pass it to).
bool toDisplayMonitor(const CDevio* b, MEDIACMD* cmd, int32_t* answer)
{
  // On a false return *answer is left as it was, and the caller then gives the board's own answer
  // or stores the request itself.
  if (!g_devioModeHooks.handleSetMode) return false;
  // Borrowed: another board's close cannot free it under the call.
  AvHandle* monitor = DevioBorrowDisplayMonitor();
  // From here on the borrowed handle has to be given back on both outcomes, so the code below has
  // no early return before DevioReturnDisplayMonitor.
  if (!monitor) return false;
  // The display board itself answers its own items: never back to itself.
  bool own = false;
  for (CDevio* d : monitor->videoBoards) own = own || d == b;
  if (!own) *answer = g_devioModeHooks.handleSetMode(monitor, cmd);
  DevioReturnDisplayMonitor(monitor);
  return !own;
}

bool toScope(CDevio* b, MEDIACMD* cmd, int32_t* answer)
{
  // False means that no scope took the block and *answer is unchanged. Callers then either return
  // the block's value or carry on with their own handling.
  if (!b->m_scope || !g_devioModeHooks.scopeSetMode) return false;
  *answer = g_devioModeHooks.scopeSetMode(b->m_scope, b, cmd);
  return true;
}

} // namespace

// Vertical-interval lines of item 317.
static int32_t getVbiLines(CDevio* b, MEDIACMD* cmd)
{
  cmd->flags |= 0x540;
  cmd->value = b->m_vbiLineBase + b->m_vbiFirstLine;
  // The third word of the stream flags block (flags, caps, priority/language).
  uint32_t words[3];
  memcpy(words, &b->m_vid.streamFlags, sizeof(words));
  cmd->videoMask = words[2];
  int32_t first = b->m_vbiFirstLine, last = b->m_vbiLastLine;
  // Both lines at zero mean that no range was configured, so one is derived from the picture size.
  // A width of 720 with a height other than 1080 matches no branch and keeps 0 and 0.
  if (first == 0 && last == 0) {
    int32_t w = pictureWidth(b), h = pictureHeight(b), ref = h;
    bool interlaced = (b->m_vid.pictureFlags & 0x100) != 0;
    if (w == 2048 || w == 1920 || h == 1080) {
      first = interlaced ? 21 : 42;
      last = interlaced ? 584 : 43;
      ref = 1080;
    } else if (w == 1280) {
      first = 26;
      last = 27;
      ref = 720;
    } else if (w != 720) {
      first = interlaced ? 21 : 42;
      // An interlaced picture of 486 lines gives 21 + 243 = 264 as its last line.
      last = interlaced ? 21 + h / 2 : 43;
    }
    uint32_t en = 0, raw = 0;
    kvCFGValueDword(KV_CFG_SHARED, b->m_cfgKey, "VerticalBlankEnabled", &en, 0);
    kvCFGValueDword(KV_CFG_SHARED, b->m_cfgKey, "VerticalBlankSaveRawData", &raw, 0);
    // The shift applies only when raw vertical-interval data is saved with the picture, since the
    // picture is then taller than its nominal size. Both settings are required; item 735 writes
    // them.
    if (en && raw) {
      if (interlaced) {
        // With 1112 lines against a nominal 1080 the 32 extra lines are split between the two
        // fields, so 21 becomes 5 and 584 becomes 568.
        first -= (h - ref) / 2;
        last -= (h - ref) / 2;
      } else {
        first += ref - h;
        last += ref - h;
      }
    }
  }
  cmd->start = first;
  cmd->end = last;
  return cmd->value;
}

// Item 509 (routing), set.
static int32_t setRoute(MEDIACMD* cmd)
{
  try {
    RoutingLock lock;
    int64_t key = key64(cmd->videoMask, cmd->audioMask);
    // An existing entry with this key is reused first, and only then is the first free one (key
    // -1) taken, so that one key does not occupy two entries. When the table is full e stays null
    // and nothing is stored, though the caller still gets its value back.
    DevioRoute* e = nullptr;
    for (DevioRoute& r : g_devio.routes)
      if (r.key == key) e = &r;
    if (!e)
      for (DevioRoute& r : g_devio.routes)
        if (r.key == -1) {
          e = &r;
          break;
        }
    if (e) {
      e->key = key;
      // Either marker deletes the route. Setting the key to -1 is what frees the entry for the
      // next new key.
      if (cmd->value == -1 || cmd->speed == 0x7FFFFFFF) {
        e->key = -1;
        e->value = 0;
        e->name[0] = 0;
      } else {
        // The old name is cleared before the flags are looked at, so a route that is set again
        // without a text does not keep the previous one.
        e->name[0] = 0;
        // The name belongs to the entry being set; a value of 8 or more names
        // no entry and carries no name.
        if ((cmd->flags & F_DATA) && cmd->value >= 0 && cmd->value < 8) {
          char name[DEVIO_ROUTE_NAME_BYTES];
          // A text without a terminator in the block leaves the name empty instead of failing the
          // whole set.
          DevioModeGetText(cmd, 0, name, sizeof(name));
          memcpy(e->name, name, sizeof(name));
        }
        e->value = cmd->value;
        // There is one such word for the entire table, not one per route: the latest set wins, and
        // getRoute reports it with whichever route it finds.
        g_devio.routeWord = cmd->speed;
      }
    }
  } catch (const std::exception& ex) {
    ErrOut("ERROR: Exception CDevio::SetMode\n%s(%d) %s", "deviomode", __LINE__, ex.what());
  }
  return cmd->value;
}

static int32_t getRoute(MEDIACMD* cmd)
{
  RoutingLock lock;
  cmd->flags |= 0x150;
  const uint32_t want = cmd->videoMask;
  // These stay at -1 when no route matches, so -1 in the block tells the caller that nothing was
  // found.
  cmd->value = cmd->start = cmd->speed = -1;
  // Only the low half of the key, the video word, is compared, and the first match wins. Free
  // entries are skipped explicitly because their low half is all ones and would match a request
  // for that value.
  for (const DevioRoute& r : g_devio.routes)
    if (r.key != -1 && (uint32_t)r.key == want) {
      cmd->value = (int32_t)r.key;
      cmd->start = (int32_t)r.value;
      cmd->speed = g_devio.routeWord;
      break;
    }
  return cmd->value;
}

// Item 20000: frame-pool and queue levels.
static int32_t getLevels(CDevio* b, MEDIACMD* cmd)
{
  cmd->flags |= 0x10560;
  // Levels that cannot be worked out stay at 1. dataMask has no such default and keeps what the
  // caller sent when there is no image size or no open handle.
  cmd->value = cmd->start = cmd->end = 1;
  uint32_t image = b->m_vid.bmi.sizeImage;
  int32_t open = g_devio.openHandles, reserved = g_devio.reservedHandles;
  bool playing = b->m_state.command == 1 || b->m_state.command == 2;
  if (image && open) {
    int64_t freeBytes = DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
    // A negative answer from the pool counts as no free memory, so the frame count cannot go below
    // zero.
    if (freeBytes < 0) freeBytes = 0;
    int64_t f = freeBytes / image;
    // The free frames are shared among the handles that are not reserved. With 800 MB free, 4 MB
    // per image, 6 open handles and 2 reserved, this gives 200 / 4 = 50 frames.
    if (open > reserved) f /= (open - reserved); // never divide by a zero or negative count
    int64_t cap = (int64_t)(open > reserved ? open - reserved : 1) * 30;
    // During play the figure is limited to 30 frames per unreserved handle, 120 for four of them,
    // so a large free pool does not show as an endless reserve. When not playing it is reported
    // uncapped.
    if (playing && f > cap) f = cap;
    cmd->dataMask = (uint32_t)f;
  }
  uint32_t rate = b->m_vid.rate, scale = b->m_vid.scale;
  uint32_t channels = b->m_aud.wfx.channels;
  // A queue that was never created counts as empty.
  auto count = [](d_List* l) -> int64_t { return l ? d_ListCount(l) : 0; };
  // A nonzero video mask asks for a level in frames, including what waits in the attached monitor
  // board. A zero mask asks only for the number of entries in the audio queue.
  if (cmd->videoMask != 0) {
    int64_t n;
    // Audio bytes queued, expressed in video frames: bytes / (bytes per
    // second) gives seconds, x rate / scale gives frames. Play and record
    // use the same conversion.
    d_List* audio = playing ? b->m_audioPlayQ[0] : b->m_audioRecQ[0];
    n = count(playing ? b->m_playQ : b->m_recQ);
    if (image && scale && rate) {
      int64_t audioFrames = (int64_t)b->m_aud.wfx.avgBytesPerSec * count(audio) * rate / scale / image;
      n += audioFrames * (channels / 2);
    }
    if (b->m_videoMonitorHandle && b->m_videoMonitorHandle->videoBoards[0])
      n += b->m_videoMonitorHandle->videoBoards[0]->BufsInPlayQ(0, 0);
    cmd->end = (int32_t)n;
  } else {
    cmd->end = (int32_t)count(playing ? b->m_audioPlayQ[0] : b->m_audioRecQ[0]);
  }
  return cmd->value;
}

// Item 20004: board and screen names.
static int32_t getNames(CDevio* b, MEDIACMD* cmd)
{
  // A request that does not mark its value, or that already carries text, is answered with its
  // value unchanged. The capacity is tested before the first data byte is read.
  if (!(cmd->flags & F_VALUE) || (DevioModeDataCapacity(cmd) && cmd->data[0] != 0)) return cmd->value;
  if (cmd->value >= 0 && cmd->value < 25) {
    char text[64];
    // Values up to 24 are accepted although the name table may be shorter, so the index is checked
    // again. An index beyond the table or without a name gets a made-up one such as "Board 7".
    const char* name = cmd->value < DEVIO_DEVICE_NAMES ? b->m_deviceNames[cmd->value] : nullptr;
    if (!name) {
      snprintf(text, sizeof(text), "Board %d", cmd->value);
      name = text;
    }
    DevioModeCopyText(cmd, 0, name);
    cmd->start = cmd->end = cmd->value;
  } else {
    // A value outside 0 to 24 asks for the whole list, which is packed as terminated strings one
    // after another: "A" and "BC" take 5 bytes and give a count of 2.
    cmd->start = 0;
    uint32_t cap = DevioModeDataCapacity(cmd), at = 0;
    int32_t count = 0;
    bool any = false;
    for (char* n : b->m_deviceNames) any |= n != nullptr;
    auto add = [&](const char* t) {
      size_t n = strlen(t);
      // The room is tested for each name on its own, terminator included. A shorter name after one
      // that was left out can still go in, so count, and not a position, is what tells how many
      // strings were written.
      if (at + n + 1 > cap) return; // the rest does not fit: leave it off
      memcpy(cmd->data + at, t, n + 1);
      at += (uint32_t)n + 1;
      ++count;
    };
    // The built-in names are used only when the board has no names at all. With a partly filled
    // table the gaps are skipped, so a position in the list need not equal a device number.
    if (any) {
      for (char* n : b->m_deviceNames)
        if (n) add(n);
    } else {
      for (const char* t : kScreenNames) add(t);
    }
    cmd->end = count;
  }
  // The value field does double duty: it picks the name on the way in and carries the number of
  // skipped boards on the way out.
  cmd->value = (int32_t)g_devio.boardSkip;
  return cmd->value;
}

// Item 802: clock settings of the IP configuration.
static int32_t clockSettings(CDevio* b, MEDIACMD* cmd, bool get)
{
  std::string key = std::string(b->m_cfgKey) + "\\" KVCFG_IPCONFIG_BRANCH;
  // Speed selects the configuration branch: 0 means the plain key and 2 appends "2", provided that
  // it is below the number of configurations. An index out of range, including a negative one that
  // becomes huge as unsigned, falls back to the plain key.
  if (cmd->speed != 0 && (uint32_t)cmd->speed < b->m_ipConfigCount) key += std::to_string(cmd->speed);
  if (get) {
    uint32_t v = 0;
    // v starts as the number the caller sent, so a setting that the read does not fill in comes
    // back unchanged. The same is done for the two settings below.
    v = (uint32_t)cmd->value;
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "ClockType", &v, 0);
    cmd->value = (int32_t)v;
    v = (uint32_t)cmd->start;
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "ClockSettings", &v, 0);
    cmd->start = (int32_t)v;
    v = (uint32_t)cmd->end;
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "ClockDomain", &v, 0);
    cmd->end = (int32_t)v;
    // The length passed to the read is fixed at 260, so the buffer is made at least that large
    // even where KV_SHORT_PATH is smaller.
    char gm[KV_SHORT_PATH > 260 ? KV_SHORT_PATH : 260] = "";
    uint32_t len = 260;
    kvCFGValueString(KV_CFG_SHARED, key.c_str(), "ClockGrandMaster", gm, &len, 0);
    DevioModeCopyText(cmd, 0, gm);
    cmd->flags |= 0x2540;
    return cmd->value;
  }
  // Only fields marked in the flags are written, so one setting can be changed without disturbing
  // the others.
  if (cmd->flags & F_VALUE) storeDword(key.c_str(), "ClockType", (uint32_t)cmd->value);
  if (cmd->flags & F_START) storeDword(key.c_str(), "ClockSettings", (uint32_t)cmd->start);
  if (cmd->flags & F_END) storeDword(key.c_str(), "ClockDomain", (uint32_t)cmd->end);
  if (cmd->flags & F_DATA) {
    // The local buffer has the size of the member, which lets the memcpy below replace the member
    // whole. A text without a terminator is stored as an empty string.
    char gm[sizeof(b->m_clockGrandMaster)];
    DevioModeGetText(cmd, 0, gm, sizeof(gm));
    kvCFGValueString(KV_CFG_SHARED, key.c_str(), "ClockGrandMaster", gm, nullptr, 1);
    memcpy(b->m_clockGrandMaster, gm, sizeof(gm));
  }
  return cmd->value;
}


// Item 1000008: the newest preview frame's raw bytes.
static int32_t getRawPreview(CDevio* b, MEDIACMD* cmd)
{
  // The frame removed from the queue belongs to this function from here on and has to be freed on
  // both the copied and the refused path.
  DFRAME* f = nullptr;
  if (b->PreviewQueueRemove(&f) != 0 || !f) {
    cmd->value = -1;
    return -1;
  }
  uint32_t cap = DevioModeDataCapacity(cmd);
  // The smaller of the two is used, so a length larger than the frame's buffer cannot make the
  // copy read past it.
  uint32_t n = f->length < f->capacity ? f->length : f->capacity;
  // The bytes go in behind the text offset and have to be fewer than the room left there. A frame
  // that is too large is not cut: the answer is 0 and the data flag is not set.
  if (f->data && cap > kTextOffset && n < cap - kTextOffset) {
    memcpy(cmd->data + kTextOffset, f->data, n);
    cmd->value = (int32_t)n;
    cmd->flags |= F_DATA;
  } else {
    cmd->value = 0;
  }
  if (DFrameMem(DFM_FREE, 0, 0, &f) != 0) logError("DFrameFree-FAIL(PreviewFrame)");
  return cmd->value;
}

// Get items (commands 14 and 16).
static ItemAnswer getItem(CDevio* b, MEDIACMD* cmd)
{
  // The status comes from m_curStatus while one is set, and otherwise from the board's own block,
  // so the timecode items below have a source in either case.
  const AvFrameStatus* st = b->m_curStatus ? b->m_curStatus : &b->m_frameStatus;
  int32_t answer = 0;
  switch (cmd->item) {
  case 1:
  case 3: cmd->value = (int32_t)st->tc1; break;
  case 2:
  case 4:
  case 6: cmd->value = (int32_t)st->ub1; break;
  case 5: cmd->value = (int32_t)st->tc2; break;
  case 7: cmd->value = (int32_t)b->m_tcSource; cmd->flags |= F_VALUE; break;
  case 8: cmd->value = (int32_t)b->m_tcType; cmd->flags |= F_VALUE; break;
  case 20: cmd->value = b->m_playDelay; cmd->flags |= F_VALUE; return {cmd->value, true};
  case 26:
  case 27: {
    bool six = cmd->item == 26;
    // The value comes from the status block, while start and end repeat the BCD digits of the
    // information text: six digits for item 26 and four for item 27. A missing text gives 0.
    int id = six ? 76 : 77;
    const char* text = id < XJQINFO_TEXT_COUNT ? b->m_info.text[id] : nullptr;
    cmd->start = cmd->end = bcdDigits(text, six ? 6 : 4);
    cmd->value = statusWordAt(st, six ? 8236 : 8244);
    cmd->flags |= 0x500;
    break;
  }
  // These items are known but have nothing to report. Listing them returns the caller's value
  // unchanged, where the default branch would answer -1.
  case 28: case 418: case 903: case 904: case 1028: case 1029: case 1047: break;
  case 33:
  case 34: {
    const uint32_t* p = cmd->item == 33 ? b->m_vitcPrecedence : b->m_ltcPrecedence;
    cmd->value = (int32_t)p[0];
    cmd->start = (int32_t)p[1];
    cmd->end = (int32_t)p[2];
    cmd->videoMask = p[3];
    cmd->audioMask = p[4];
    cmd->dataMask = p[5];
    cmd->speed = (int32_t)p[6];
    // Eight words need a place, so the last one overwrites the item number. A caller that reuses
    // the block has to set its item again.
    cmd->item = (int32_t)p[7];
    break;
  }
  case 208: cmd->value = (int32_t)b->m_smpteEnabled; cmd->flags |= F_VALUE; break;
  case 209:
  case 210:
    cmd->value = (int32_t)(cmd->item == 209 ? b->m_smpteDecodeChannel : b->m_smpteEncodeChannel);
    cmd->start = (int32_t)DevioAudioChannelCount(cmd->audioMask);
    cmd->flags |= 0x140;
    break;
  case 214: {
    if (b->m_boardKind == DEVIO_KIND_IPVIDEO) return {-1, true};
    cmd->flags |= 0x560;
    // The lowest selected channel picks the pair: mask 0x30 gives channel 4 and pair 2. A mask of
    // zero or all ones selects nothing, and start and end keep what the caller sent.
    if (cmd->audioMask && cmd->audioMask != 0xFFFFFFFFu) {
      uint32_t ch = findChannel(cmd->audioMask);
      uint32_t p = ch > 63 ? 0 : ch / 2;
      cmd->start = b->m_pairLevelB[p];
      cmd->end = b->m_pairLevelA[p];
    }
    // A valid loudness group in speed takes precedence; for other values of speed the answer is
    // the pair level from start.
    cmd->value = (cmd->speed >= 0 && cmd->speed < DEVIO_LOUD_GROUPS) ? b->m_loudValue[cmd->speed] : cmd->start;
    break;
  }
  case 215:
  case 738:
    cmd->value = (int32_t)b->m_audioBits;
    cmd->start = 16;
    cmd->end = 32;
    cmd->flags |= 0x540;
    break;
  case 225: {
    if (b->m_boardKind == DEVIO_KIND_VGA) return {-1, true};
    cmd->flags |= 0x560;
    uint32_t pairs = b->m_maxAudioPairs > 16 ? 16 : b->m_maxAudioPairs;
    // Two bits per pair: 8 pairs give 0xFFFF. Sixteen pairs are handled apart because shifting a
    // 32-bit value by 32 is undefined.
    uint32_t pairMask = pairs >= 16 ? 0xFFFFFFFFu : ((1u << (2 * pairs)) - 1);
    cmd->audioMask &= pairMask;
    // The comparison is unsigned, so a negative start is brought down to the number of pairs as
    // well.
    if ((uint32_t)cmd->start > pairs) cmd->start = (int32_t)pairs;
    if (cmd->value == 0 || (uint32_t)cmd->value > b->m_openAudio) cmd->value = (int32_t)b->m_openAudio;
    break;
  }
  case 226:
  case 227: {
    const uint32_t* map = cmd->item == 226 ? b->m_audioMapIn : b->m_audioMapOut;
    int32_t i = (int32_t)cmd->audioMask;
    // The index has to lie inside the table and below the channel count of the current audio
    // format; otherwise the answer is -1. The matching set checks only the table, so entries
    // beyond the present format can be prepared in advance.
    cmd->value = (i >= 0 && i < DEVIO_AUDIO_MAP_ENTRIES && i < (int32_t)b->m_aud.wfx.channels) ? (int32_t)map[i] : -1;
    return {cmd->value, true};
  }
  case 228:
    if (b->m_boardKind < 2) {
      cmd->value = -1;
      break;
    }
    cmd->flags |= 0x560;
    cmd->start = (int32_t)b->m_openAudio;
    if (cmd->value == 0 || (uint32_t)cmd->value > b->m_openAudio) cmd->value = (int32_t)b->m_audioMonitor;
    break;
  case 232: {
    int32_t g = cmd->speed;
    if (g < 0 || g >= DEVIO_LOUD_GROUPS) return {-1, true};
    cmd->value = b->m_loudMode[g];
    cmd->start = b->m_loudParam[g];
    cmd->end = b->m_loudType[g];
    cmd->audioMask = (uint32_t)b->m_loudChannels[g];
    cmd->flags |= 0x140;
    break;
  }
  case 234: {
    DevioItem234* s = DevioItem234Of(b);
    // A fraction from 0 to 1 is spread over the full unsigned 32-bit range and cut, not rounded:
    // 0.5 becomes 2147483647. setItem divides by the same number, so the two have to be changed
    // together.
    auto frac = [](double f) { return (uint32_t)(int64_t)(f * 4294967295.0); };
    cmd->value = s->word[0];
    cmd->start = s->word[1];
    cmd->audioMask = frac(s->fraction[0]);
    cmd->videoMask = frac(s->fraction[1]);
    cmd->dataMask = frac(s->fraction[2]);
    cmd->end = (int32_t)frac(s->fraction[3]);
    double f5 = s->fraction[4] * 4294967295.0;
    // Speed is a signed field, so the product is tested first: converting a double that does not
    // fit into int32_t is undefined. INT32_MIN stands for such a value.
    cmd->speed = (f5 >= INT32_MIN && f5 <= INT32_MAX) ? (int32_t)f5 : INT32_MIN;
    cmd->flags |= 0x570;
    return {cmd->value, true};
  }
  case 300: cmd->value = b->m_value300; cmd->flags |= F_VALUE; break;
  case 306:
    if (g_devio.superimposeVgaOnly && b->m_boardKind != DEVIO_KIND_VGA) {
      if (toDisplayMonitor(b, cmd, &answer)) return {answer, true};
      // No display monitor took the request, so the board's own setting is combined with the one
      // that item 306 left waiting in g_devio.
      cmd->value = (int32_t)(b->m_superimpose | (uint32_t)g_devio.superimposeRequest);
      cmd->start = 1;
    } else {
      // The setting is read again from the configuration on each query, so a change stored
      // elsewhere shows up here and the member follows it.
      b->m_superimpose = readStored(kDevioKey, "Superimpose", 0);
      cmd->flags |= 0x560;
      cmd->value = (int32_t)b->m_superimpose;
      cmd->start = (int32_t)b->m_superimposeType;
      cmd->end = g_devio.superimposeVgaOnly;
      cmd->videoMask = b->m_superimposeX;
      cmd->audioMask = b->m_superimposeY;
    }
    break;
  case 314: cmd->value = (int32_t)b->m_variCam; return {cmd->value, true};
  case 315:
    cmd->value = b->m_overlayTexts ? (int32_t)d_ListCount(b->m_overlayTexts) : 0;
    cmd->start = pictureWidth(b);
    cmd->end = pictureHeight(b);
    cmd->videoMask = 8;
    cmd->audioMask = 10;
    cmd->flags |= 0x560;
    break;
  case 316:
    cmd->flags |= 0x540;
    // Only pictures 720 wide can be anamorphic. The reported display width is then 960 when
    // stretching is on and 720 when it is off; for other widths the value is -1.
    if (pictureWidth(b) == 720) {
      cmd->value = (int32_t)b->m_anamorphicSD;
      cmd->end = b->m_anamorphicSD ? 960 : 720;
      cmd->start = pictureHeight(b);
    } else {
      cmd->value = -1;
    }
    return {cmd->value, true};
  case 317: return {getVbiLines(b, cmd), true};
  case 318:
    cmd->value = b->m_pictureOffset;
    cmd->start = cmd->end = pictureHeight(b);
    cmd->flags |= 0x540;
    break;
  case 417: {
    char name[64];
    cmd->value = (int32_t)b->m_signalFormat;
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(b->m_signalFormat, name, sizeof(name)));
    cmd->flags |= 0x2040;
    break;
  }
  case 419:
    cmd->value = 0x130001;
    cmd->start = (int32_t)(b->m_effBits | 0x800);
    DevioModeCopyText(cmd, 0, "Default Input");
    cmd->flags |= 0x2140;
    break;
  case 509: return {getRoute(cmd), true};
  case 602:
    cmd->value = cmd->start = 1;
    DevioModeCopyText(cmd, 0, "Genlock Not Supported");
    cmd->flags |= 0x2140;
    break;
  case 611:
    cmd->value = (int32_t)b->m_signalFormat;
    DevioModeCopyText(cmd, 0, "No Lock Signal Present");
    cmd->flags |= 0x2040;
    break;
  case 700: cmd->value = cmd->start = pictureHeight(b); cmd->flags |= 0x140; return {cmd->value, true};
  case 701: cmd->value = cmd->start = pictureWidth(b); cmd->flags |= 0x140; return {cmd->value, true};
  case 721: cmd->value = cmd->start = (int32_t)b->m_vid.bmi.compression; cmd->flags |= F_VALUE; return {cmd->value, true};
  case 723: cmd->value = cmd->start = (int32_t)b->m_vid.bmi.sizeImage; cmd->flags |= F_VALUE; return {cmd->value, true};
  case 724: cmd->value = cmd->start = (int32_t)b->m_vid.rate; cmd->flags |= F_VALUE; return {cmd->value, true};
  case 725: cmd->value = cmd->start = (int32_t)b->m_vid.scale; cmd->flags |= F_VALUE; return {cmd->value, true};
  case 726: cmd->value = cmd->start = (int32_t)b->m_vid.bytesPerLine; cmd->flags |= F_VALUE; return {cmd->value, true};
  // These items share one handler with the set side, and the second argument tells it whether to
  // read or to write.
  case 722:
  case 727:
  case 731:
  case 902:
  case 60004: return {b->SetModeFormatItem(cmd, true), true};
  case 730: cmd->value = (int32_t)b->m_alphaChromaSource; cmd->start = 7; cmd->flags |= 0x140; break;
  case 732: cmd->value = (int32_t)b->m_signalFormat; cmd->flags |= F_VALUE; break;
  case 733: cmd->value = b->m_reconfigure.load(); cmd->flags |= F_VALUE; break;
  case 734: cmd->value = (int32_t)b->m_hdsdFormat; cmd->flags |= F_VALUE; break;
  case 735: cmd->value = cmd->start = -1; cmd->flags |= F_VALUE; break;
  case 736: cmd->value = (int32_t)b->m_lutWord; cmd->flags |= F_VALUE; break;
  case 739: cmd->value = (int32_t)b->m_audioRateSetting; cmd->start = cmd->end = 48000; cmd->flags |= 0x540; break;
  case 742: cmd->value = cmd->start = (int32_t)b->m_independentConfigs; cmd->flags |= F_VALUE; return {cmd->value, true};
  case 744: cmd->value = (int32_t)b->m_videoLinkMethod; cmd->start = 0; cmd->flags |= 0x140; break;
  case 800:
    cmd->value = b->m_ipVideoType ? (int32_t)b->m_ipVideoType : 1;
    cmd->start = cmd->end = 1;
    cmd->videoMask = cmd->dataMask = 1;
    cmd->audioMask = 3;
    cmd->flags = 0x560;
    break;
  case 801: return {DevioIpVideoItem(b, cmd, true), true};
  case 802: return {clockSettings(b, cmd, true), true};
  case 900: {
    char name[64];
    cmd->value = (int32_t)b->m_pendingSignalFormat;
    if (b->m_pendingSignalFormat == 0) cmd->start = -1;
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(b->m_pendingSignalFormat, name, sizeof(name)));
    cmd->flags |= 0x140;
    return {cmd->value, true};
  }
  case 915: cmd->value = cmd->start = -1; break;
  case 918: cmd->value = 0; cmd->flags |= F_VALUE; break;
  case 1005:
    if (b->m_infoText[0]) {
      char text[DEVIO_INFO_TEXT_BYTES];
      // The text is copied and terminated locally before its length is taken, so a full member
      // without a terminator is not read past its end.
      memcpy(text, b->m_infoText, sizeof(text));
      text[sizeof(text) - 1] = 0;
      DevioModeCopyText(cmd, kTextOffset, text);
      cmd->value = 1;
    } else {
      cmd->value = 0;
    }
    break;
  case 1015:
    cmd->value = (int32_t)vsyncGetCurMs();
    cmd->start = cmd->value + (int32_t)b->m_framePeriodMs;
    cmd->flags |= 0x140;
    break;
  // The two flags are folded into one number, with the high one winning. The set side writes them
  // so that at most one is on.
  case 1017: cmd->value = b->m_item1017Hi ? 2 : (b->m_item1017Lo ? 1 : 0); return {cmd->value, true};
  case 1037:
  case 1038: {
    DevioTcRecord tc[DEVIO_TC_RECORDS];
    // Value, user bits and type are taken from one local copy, so they come from the same call and
    // not from separate reads of the live records.
    b->TcSnapshot(tc);
    const DevioTcRecord& t = tc[cmd->item - 1037];
    cmd->value = t.value;
    cmd->start = t.userBits;
    cmd->end = t.type;
    cmd->flags |= 0x540;
    break;
  }
  case 1039:
  case 1040:
  case 1041: {
    // Records are used in pairs: item 1039 reports 2 and 3, while 1040 and 1041 both report 4 and
    // 5 and differ only in the ancillary block that follows.
    int i = cmd->item == 1039 ? 2 : 4;
    DevioTcRecord tc[DEVIO_TC_RECORDS];
    b->TcSnapshot(tc);
    cmd->value = tc[i].value;
    cmd->start = tc[i].userBits;
    cmd->end = tc[i].type;
    cmd->videoMask = (uint32_t)tc[i + 1].value;
    cmd->audioMask = (uint32_t)tc[i + 1].userBits;
    cmd->dataMask = (uint32_t)tc[i + 1].type;
    cmd->flags |= 0x560;
    if (cmd->item == 1039) break;
    const DevioAncBlock& anc = cmd->item == 1040 ? b->m_ancA : b->m_ancB;
    // The length is limited twice, first to the source array and then to the block's data area,
    // and speed reports what was really copied.
    uint32_t n = anc.length > DEVIO_ANC_BYTES ? DEVIO_ANC_BYTES : anc.length;
    uint32_t cap = DevioModeDataCapacity(cmd);
    if (n > cap) n = cap; // the block cannot hold more
    cmd->speed = (int32_t)n;
    if (n) {
      memcpy(cmd->data, anc.bytes, n);
      cmd->flags |= F_DATA;
    } else {
      memset(cmd->data, 0, cap < 25 ? cap : 25);
      // The data flag is removed as well as the bytes cleared, so a flag the caller had set cannot
      // make old data look like an answer.
      cmd->flags = (cmd->flags & ~F_DATA) | 0x560;
    }
    break;
  }
  case 1042: {
    const DevioTcRecord t = b->Tc7Snapshot();
    cmd->value = t.value;
    cmd->start = t.userBits;
    cmd->end = t.type;
    cmd->flags |= 0x540;
    break;
  }
  case 1043: {
    int32_t extra[2];
    b->TcExtraSnapshot(extra);
    cmd->value = extra[0];
    cmd->start = extra[1];
    cmd->end = -1;
    cmd->flags |= 0x540;
    break;
  }
  case 1044:
    cmd->value = (int32_t)b->m_recordStartType;
    cmd->start = (int32_t)b->m_recordStartTime;
    cmd->end = (int32_t)b->m_recordStartDuration;
    cmd->flags |= 0x540;
    break;
  case 1045: {
    int32_t extra[2];
    b->TcExtraSnapshot(extra);
    cmd->value = extra[0] ? 1 : 0;
    cmd->start = extra[0];
    cmd->end = extra[1];
    cmd->flags |= 0x540;
    break;
  }
  case 1046:
    cmd->value = b->m_convertParam ? 1 : 0;
    cmd->start = (int32_t)b->m_convertParam;
    cmd->end = (int32_t)b->m_convertMode;
    break;
  case 1056: {
    int32_t i = cmd->start;
    // An entry whose value is 0 counts as empty. It gets the same answer as an index out of range:
    // value 0 and an empty text.
    if (i >= 0 && i < DEVIO_NAMED_VALUES && b->m_namedValues[i].value != 0) {
      cmd->value = b->m_namedValues[i].value;
      DevioModeCopyText(cmd, 0, b->m_namedValues[i].text ? b->m_namedValues[i].text : "");
    } else {
      cmd->value = 0;
      DevioModeCopyText(cmd, 0, "");
    }
    break;
  }
  case 20000: return {getLevels(b, cmd), true};
  case 20004: return {getNames(b, cmd), true};
  case 64006:
    if (b->m_scope && g_devioModeHooks.scopeSetMode) return {g_devioModeHooks.scopeSetMode(b->m_scope, b, cmd), true};
    return {cmd->value, true};
  case 64007: case 64014: case 64017: case 64008: case 64009: case 64011: case 64012:
  case 64019: case 64020: case 64022: case 64024:
    if (toScope(b, cmd, &answer)) return {answer, true};
    return {cmd->value, true};
  case 64010: case 64018: case 64254: case 64266:
    if (cmd->item == 64254) {
      // Only the board that drives the display reports the display value; the others answer 0. The
      // frame-rate reduction in end is the same for both.
      bool isDisplay = (int32_t)b->GetBoardIndex() == g_devio.displayBoard;
      cmd->value = isDisplay ? g_devio.displayValue.load() : 0;
      cmd->end = (int32_t)g_devio.reduceVga[0];
      cmd->flags |= 0x540;
      return {cmd->value, true};
    }
    return {b->SetModeMon(cmd), true};
  case 64013:
    // A start of 1 asks for a frame grab, and anything else is a question for the scope. The
    // display monitor gets the first chance to take the grab.
    if ((cmd->flags & F_START) && cmd->start == 1) {
      if (toDisplayMonitor(b, cmd, &answer)) return {answer, true};
      char path[KV_MAX_PATH], format[16];
      // Two texts share the data area, with the format at byte 0 and the path at kTextOffset, so
      // the format has to end before the path begins. The path is checked before RequestFrameGrab
      // receives it.
      if (DevioModeGetText(cmd, kTextOffset, path, sizeof(path)) < 0 || !DevioCommandPathAllowed(path)) {
        cmd->value = -1;
        return {-1, true};
      }
      DevioModeGetText(cmd, 0, format, sizeof(format));
      return {b->RequestFrameGrab(path, format, cmd->value), true};
    }
    if (toScope(b, cmd, &answer)) return {answer, true};
    cmd->value = 0;
    return {0, true};
  case 64015: cmd->value = (int32_t)b->m_syncPriority; break;
  case 64016:
    cmd->value = (int32_t)b->m_scopeViewA;
    cmd->start = (int32_t)b->m_scopeViewB;
    cmd->end = (int32_t)b->m_scopeViewC;
    cmd->dataMask = b->m_scopeViewA;
    cmd->flags |= 0x560;
    break;
  case 64021:
    if (toDisplayMonitor(b, cmd, &answer)) return {answer, true};
    break;
  case 64264:
    if (toDisplayMonitor(b, cmd, &answer)) return {answer, true};
    // The configuration stores the opposite of the item: a stored 0 (not disabled) is reported as
    // 1. When nothing is stored yet, readStored writes the default of 0.
    cmd->value = readStored(kVgaKey, "DisableFullScreenXO", 0) ? 0 : 1;
    cmd->start = 1; // one screen unless the display board says otherwise
    cmd->flags |= 0x140;
    break;
  case 64267: {
    cmd->start = (int32_t)b->m_frameRecordValue;
    cmd->end = b->m_frameRecords ? (int32_t)d_ListCount(b->m_frameRecords) : 0;
    uint32_t cap = DevioModeDataCapacity(cmd);
    // The copy is limited by both the data area and the record, so a small block receives only the
    // front part of the record.
    uint32_t n = cap < sizeof(b->m_curFrameRecord) ? cap : (uint32_t)sizeof(b->m_curFrameRecord);
    memcpy(cmd->data, &b->m_curFrameRecord, n);
    cmd->value = 1;
    cmd->flags |= 0x2540;
    break;
  }
  case 65546: cmd->value = cmd->start = (int32_t)b->m_queueCapacity; break;
  case 1000007:
    // Without a width and a height there is no picture to make, and the item becomes a status
    // query. That query is answered only when the value is 1 and no data came along.
    if (cmd->start == 0 || cmd->end == 0) {
      cmd->value = (!(cmd->flags & F_DATA) && cmd->value == 1) ? (int32_t)b->TakeStatusWord() : 0;
      return {cmd->value, true};
    }
    // Thumbnails are given up when the machine is nearly saturated, so that they do not compete
    // with play and record: a load of 97 still makes one and 98 answers -1.
    if (g_devioModeHooks.cpuUsage && g_devioModeHooks.cpuUsage() >= 98) {
      cmd->value = -1;
      return {-1, true};
    }
    return {DevioThumbnailItem(b, cmd), true};
  case 1000008: return {getRawPreview(b, cmd), true};
  case 1100006: cmd->value = b->m_value1100006; break;
  default: return {kUnknown, true};
  }
  return {cmd->value, false};
}

// Stores the 16 precedence settings of items 33 and 34.
static void storePrecedence(CDevio* b)
{
  char name[32];
  // Both tables are written whole whichever one changed, as the names end in 0 to 7 for each.
  for (int i = 0; i < 8; ++i) {
    snprintf(name, sizeof(name), "VITCPrecedence%d", i);
    storeDword(b->m_cfgKey, name, b->m_vitcPrecedence[i]);
    snprintf(name, sizeof(name), "LTCPrecedence%d", i);
    storeDword(b->m_cfgKey, name, b->m_ltcPrecedence[i]);
  }
}

static void setChanged(CDevio* b, uint32_t& member, uint32_t value)
{
  // The flag is only ever raised here and not cleared, so several sets in a row cannot cancel an
  // earlier request for reconfiguration. Setting the present value again does not raise it.
  if (member != value) b->m_reconfigure = 1;
  member = value;
}

// Audio bits of items 215 and 738.
static int32_t setAudioBits(CDevio* b, MEDIACMD* cmd, bool save)
{
  uint32_t v = (uint32_t)cmd->value;
  // The comparison has to be made before the member is overwritten two lines further down.
  bool changed = v != b->m_audioBits;
  g_devio.defaultAudioBits = v;
  b->m_audioBits = v;
  // A channel of -1 means this board. The real index is written back into the block and then
  // selects the internal key used below.
  if (cmd->channel == -1) cmd->channel = (int32_t)b->GetBoardIndex();
  if (save) {
    storeDword(kConfigKey, "DefaultAudioBits", v);
    storeDword(internalKey((uint32_t)cmd->channel).c_str(), "AudioBits", v);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    // A saved setting asks for reconfiguration even when the number is unchanged, while the
    // unsaved form (item 738) does so only on a difference.
    b->m_reconfigure = 1;
  } else if (changed) {
    b->m_reconfigure = 1;
  }
  return (int32_t)b->m_audioBits;
}

// Overlay text of item 315.
static void addOverlayText(CDevio* b, MEDIACMD* cmd)
{
  if (cmd->value == 0) {
    b->ClearOverlayTexts();
    return;
  }
  int32_t kind = cmd->value;
  // Unknown kinds are ignored without an error, and the texts already shown stay.
  if (kind != DEVIO_OVERLAY_TEXT && kind != DEVIO_OVERLAY_TIMECODE && kind != DEVIO_OVERLAY_REMAINING) return;
  char text[DEVIO_INFO_TEXT_BYTES] = "";
  // A plain text needs the data flag and a terminator inside the block. The other two kinds carry
  // no text and skip this test.
  if (kind == DEVIO_OVERLAY_TEXT && (!(cmd->flags & F_DATA) || DevioModeGetText(cmd, kTextOffset, text, sizeof(text)) < 0))
    return;
  // A video mask of 1 replaces the present texts instead of adding to them. It comes after the
  // checks above, so a refused request does not wipe the list.
  if (cmd->videoMask == 1) b->ClearOverlayTexts();
  if (!b->m_overlayTexts) return;
  DevioOverlayText* e = static_cast<DevioOverlayText*>(KVAlloc(sizeof(DevioOverlayText)));
  if (!e) return;
  memset(e, 0, sizeof(*e));
  e->kind = kind;
  if (kind == DEVIO_OVERLAY_TEXT) {
    size_t n = strlen(text);
    // The entry gets its own copy of the text, which ClearOverlayTexts frees later. If this
    // allocation fails the entry is freed at once, because no list holds it yet.
    e->text = static_cast<char*>(KVAlloc(n + 1));
    if (!e->text) {
      KVFree(e);
      return;
    }
    memcpy(e->text, text, n + 1);
    if (cmd->flags & F_START) e->x = cmd->start;
    if (cmd->flags & F_END) e->y = cmd->end;
  } else {
    // For timecode and remaining-time entries -1 means that no position was given, and it becomes
    // 0. Text entries go by the flags instead and keep the 0 from the memset.
    e->x = cmd->start == -1 ? 0 : cmd->start;
    e->y = cmd->end == -1 ? 0 : cmd->end;
    if ((cmd->flags & F_MASKS) && cmd->dataMask != 0xFFFFFFFFu) e->id = (int32_t)cmd->dataMask;
  }
  if (cmd->flags & F_SPEED) e->value = cmd->speed;
  // The list takes over the entry only when the add succeeds. After a failure both allocations are
  // still owned here.
  if (!d_ListAddTail(b->m_overlayTexts, e)) {
    if (e->text) KVFree(e->text);
    KVFree(e);
    return;
  }
  // Only entries of the other two kinds take an id, so adding a plain text puts 0 here.
  g_devio.lastOverlayId = e->id;
}

// Per-frame record of item 64267.
static void addFrameRecord(CDevio* b, MEDIACMD* cmd)
{
  // This value is stored even when no record follows, so a block without data can change it alone.
  if (cmd->flags & F_START) b->m_frameRecordValue = (uint32_t)cmd->start;
  if (!(cmd->flags & F_DATA) || !b->m_frameRecords) return;
  DevioFrameRecord* r = static_cast<DevioFrameRecord*>(KVAlloc(sizeof(DevioFrameRecord)));
  if (!r) return;
  memset(r, 0, sizeof(*r));
  uint32_t cap = DevioModeDataCapacity(cmd);
  uint32_t n = cap < sizeof(*r) ? cap : (uint32_t)sizeof(*r);
  memcpy(r, cmd->data, n);
  // The copy above covers the whole structure, including its list link. Clearing the link and then
  // writing key and time keeps bytes from the block from being taken for list pointers or for the
  // record's own stamp.
  memset(&r->link, 0, sizeof(r->link));
  r->key = cmd->value;
  r->timeMs = vsyncGetCurMs();
  if (!d_ListAddHead(b->m_frameRecords, r)) {
    KVFree(r);
    return;
  }
  // New records go in at the head, so the tail is the oldest. Trimming there keeps the newest
  // DEVIO_MAX_FRAME_RECORDS, and the removed ones are freed because the list owned them.
  while (d_ListCount(b->m_frameRecords) > DEVIO_MAX_FRAME_RECORDS)
    if (void* old = d_ListRemoveTail(b->m_frameRecords)) KVFree(old);
}

// Set items (command 15).
static ItemAnswer setItem(CDevio* b, MEDIACMD* cmd)
{
  int32_t answer = 0;
  const uint32_t v = (uint32_t)cmd->value;
  switch (cmd->item) {
  case 7: b->m_tcSource = v; break;
  case 8: {
    // A type of 0 is stored as 2, so readers do not meet a zero after a set. The atomic store
    // keeps a thread that reads the type meanwhile from seeing a torn value.
    __atomic_store_n(&b->m_tcType, v ? v : 2, __ATOMIC_RELAXED);
    if (b->m_boardKind >= DEVIO_KIND_HARDWARE_MIN && (b->m_smpteDecodeChannel || b->m_smpteEncodeChannel))
      b->SetupSmpteEmbedding();
    for (int i = 0; i < 3; ++i) b->m_info.number[27 + i] = (int32_t)b->m_tcType;
    {
      // The types of the first two timecode records are changed under the lock that guards the
      // records.
      std::lock_guard<std::mutex> g(b->m_tcLock);
      b->m_tc[0].type = b->m_tc[1].type = (int32_t)b->m_tcType;
    }
    // The clock is told the type that was actually stored, so a request for 0 reaches it as 2.
    if (g_devioModeHooks.clockCmd) {
      MEDIACMD c;
      initMediaCmd(&c, MCMD_SET_ITEM);
      c.flags = 0x10040;
      c.item = 8;
      c.value = (int32_t)b->m_tcType;
      c.speed = 0x7FFFFFFF;
      g_devioModeHooks.clockCmd(65537, &c);
    }
    break;
  }
  case 20: b->m_playDelay = cmd->value; break;
  case 33:
  case 34: {
    uint32_t* p = cmd->item == 33 ? b->m_vitcPrecedence : b->m_ltcPrecedence;
    const int32_t w[7] = {cmd->value, cmd->start, cmd->end, (int32_t)cmd->videoMask, (int32_t)cmd->audioMask,
                          (int32_t)cmd->dataMask, cmd->speed};
    // A field of -1 leaves its setting alone, so one precedence can be changed by itself. The
    // eighth word is not part of a set, although a get reports it.
    for (int i = 0; i < 7; ++i)
      if (w[i] != -1) p[i] = (uint32_t)w[i];
    storePrecedence(b);
    break;
  }
  case 100: setChanged(b, b->m_audioChannels, v); break;
  case 208:
    // Any nonzero value is stored as 3, and a later get returns that 3 rather than the number
    // sent.
    b->m_smpteEnabled = v ? 3 : 0;
    storeDword(kDevioKey, "SmpteAudioEnabled", b->m_smpteEnabled);
    break;
  case 209:
  case 210:
    // Channels 0 to 32 only: a larger value would index past the embedder's
    // channel table.
    if (v > 32) return {-1, true};
    if (cmd->item == 209) {
      b->m_smpteDecodeChannel = v;
      // The encoder follows the decoder only when both are in use: with the encoder on 8, setting
      // the decoder to 4 moves both to 4. An encoder at 0 stays off. Item 210 sets the two
      // together.
      if (b->m_smpteDecodeChannel && b->m_smpteEncodeChannel) b->m_smpteEncodeChannel = v;
    } else {
      b->m_smpteDecodeChannel = b->m_smpteEncodeChannel = v;
    }
    storeDword(kDevioKey, "SmpteAudioDecodeChannel", b->m_smpteDecodeChannel);
    storeDword(kDevioKey, "SmpteAudioEncodeChannel", b->m_smpteEncodeChannel);
    if (b->m_boardKind >= DEVIO_KIND_HARDWARE_MIN && b->m_smpteDecodeChannel) b->SetupSmpteEmbedding();
    cmd->start = (int32_t)DevioAudioChannelCount(cmd->audioMask);
    break;
  case 215: return {setAudioBits(b, cmd, true), false};
  case 738: return {setAudioBits(b, cmd, false), false};
  case 226:
  case 227: {
    int32_t i = (int32_t)cmd->audioMask;
    if (i < 0 || i >= DEVIO_AUDIO_MAP_ENTRIES) return {-1, true};
    (cmd->item == 226 ? b->m_audioMapIn : b->m_audioMapOut)[i] = v;
    return {cmd->value, true};
  }
  case 228:
    if (b->m_boardKind < 2) {
      cmd->value = -1;
      break;
    }
    b->m_audioMonitor = v;
    if (b->m_scope && g_devioModeHooks.scopeSetMonitorPair) g_devioModeHooks.scopeSetMonitorPair(b->m_scope, v);
    break;
  case 232: {
    int32_t g = cmd->speed;
    if (g < 0 || g >= DEVIO_LOUD_GROUPS) return {-1, true};
    // The settings are taken only when the board has audio channels and the mode is 1 or 2. In
    // other cases the group is left alone, yet the caller gets its value back as after a success.
    if (b->m_audioChannels && (v == 1 || v == 2)) {
      b->m_loudMode[g] = cmd->value;
      b->m_loudParam[g] = cmd->start;
      int32_t type = cmd->end & 0xFF;
      // The reference moves only when the type really changes: type 1 takes 59 and the others 41.
      // This has to be tested before the new type is stored in the next line.
      if (type != b->m_loudType[g]) b->m_loudRef[g] = type == 1 ? 59.0f : 41.0f;
      b->m_loudType[g] = type;
      // A mask of all ones keeps the present layout code. InitLoudness comes last so that it finds
      // all fields of the group in place.
      if (cmd->audioMask != 0xFFFFFFFFu) b->m_loudChannels[g] = (int32_t)cmd->audioMask;
      b->InitLoudness();
    }
    break;
  }
  case 234: {
    DevioItem234* s = DevioItem234Of(b);
    const double unit = 4294967295.0;
    if (cmd->flags & F_VALUE) s->word[0] = cmd->value;
    if (cmd->flags & F_START) s->word[1] = cmd->start;
    if (cmd->flags & F_MASKS) {
      // The unsigned masks are scaled back to the range 0 to 1. End is cast to unsigned below for
      // the same reason, while speed stays signed and gives values from about -0.5 to 0.5.
      s->fraction[0] = cmd->audioMask / unit;
      s->fraction[1] = cmd->videoMask / unit;
      s->fraction[2] = cmd->dataMask / unit;
    }
    if (cmd->flags & F_END) s->fraction[3] = (uint32_t)cmd->end / unit;
    if (cmd->flags & F_SPEED) s->fraction[4] = cmd->speed / unit;
    return {cmd->value, true};
  }
  case 300: b->m_value300 = cmd->value; break;
  case 306: {
    if (g_devio.superimposeVgaOnly && b->m_boardKind != DEVIO_KIND_VGA) {
      // When no display monitor takes the block, the request is kept for the boards to report. The
      // code then goes on, so this board stores the setting in either case.
      if (!toDisplayMonitor(b, cmd, &answer)) g_devio.superimposeRequest = cmd->value;
    }
    if (cmd->flags & F_VALUE) {
      b->m_superimpose = v;
      storeDword(kDevioKey, "Superimpose", v);
    }
    // The burn-in passes read the layout under their lock.
    std::lock_guard<std::recursive_mutex> burnIn(b->m_burnInLock);
    if (cmd->flags & F_START) {
      b->m_superimposeType = (uint32_t)cmd->start;
      storeDword(kDevioKey, "SuperimposeType", b->m_superimposeType);
    }
    if (cmd->flags & F_END) {
      // This switch belongs to the process, so setting it through one board changes how the others
      // answer item 306.
      g_devio.superimposeVgaOnly = cmd->end;
      storeDword(kDevioKey, "SuperimposeVGAOnly", (uint32_t)cmd->end);
    }
    if (cmd->flags & F_MASKS) {
      b->m_superimposeX = cmd->videoMask;
      b->m_superimposeY = cmd->audioMask;
      storeDword(kDevioKey, "SuperimposeX", b->m_superimposeX);
      storeDword(kDevioKey, "SuperimposeY", b->m_superimposeY);
    }
    return {cmd->value, true};
  }
  case 314:
    if (cmd->flags & F_VALUE) {
      b->m_variCam = v;
      storeDword(b->m_cfgKey, "VariCamEnabled", v);
    }
    break;
  case 315: addOverlayText(b, cmd); break;
  case 316:
    b->m_anamorphicSD = v;
    storeDword(b->m_cfgKey, "AnamorphicSD", v);
    break;
  // Stored as the distance from the first line and never negative: with a first line of 21, a
  // value of 25 gives 4 and a value of 20 gives 0.
  case 317: b->m_vbiLineAdjust = cmd->value > b->m_vbiFirstLine ? (uint32_t)(cmd->value - b->m_vbiFirstLine) : 0; break;
  // These items are accepted without storing anything; the default branch would answer -1 for
  // them.
  case 418: case 800: case 903: case 904: case 64012: break;
  case 509: return {setRoute(cmd), false};
  case 722:
  case 727:
  case 731:
  case 733:
    // The handler's answer is dropped and the caller gets the block's value, while item 902 below
    // returns the handler's own answer.
    b->SetModeFormatItem(cmd, false);
    break;
  case 902: return {b->SetModeFormatItem(cmd, false), true};
  case 730:
    setChanged(b, b->m_alphaChromaSource, v);
    // Noted even when the value is unchanged, so choosing the present source explicitly still
    // counts as a choice.
    b->m_alphaChromaSourceChosen = true;
    break;
  case 734:
    setChanged(b, b->m_hdsdFormat, v);
    // Bit 0 stands for standard definition and bit 1 for high definition: a value of 2 stores 0
    // for the first and 1 for the second.
    storeDword(kUncKey, "EnableStandardDef", v & 1);
    storeDword(kUncKey, "EnableHighDef", (v >> 1) & 1);
    break;
  case 735:
    // Bit 0 switches the whole word: 3 is kept, but 2 becomes 0, so raw data cannot be on while
    // the vertical interval is off.
    setChanged(b, b->m_vbWord, (v & 1) ? v : 0);
    storeDword(b->m_cfgKey, "VerticalBlankEnabled", b->m_vbWord & 1);
    storeDword(b->m_cfgKey, "VerticalBlankSaveRawData", (b->m_vbWord >> 1) & 1);
    break;
  case 736: setChanged(b, b->m_lutWord, v); break;
  case 739: setChanged(b, b->m_audioRateSetting, v); break;
  case 742:
    b->m_independentConfigs = v;
    storeDword(kConfigKey, "AllowIndependentChannelConfigs", v);
    break;
  case 744:
    if (b->m_videoLinkMethod != v) {
      b->m_videoLinkMethod = v;
      storeDword(b->m_cfgKey, "VideoLinkMethod", v);
    }
    break;
  case 801: DevioIpVideoItem(b, cmd, false); break;
  case 802: clockSettings(b, cmd, false); break;
  case 900:
    if (cmd->value != -1 && v != b->m_pendingSignalFormat) {
      // Two buffers are needed because both names are used in one call. The log comes before the
      // assignment, while the old format is still there to be named.
      char from[64], to[64];
      b->m_reconfigure = 1;
      ErrOut("\nFormat changed from %s to %s.", DevioSignalFormatName(b->m_pendingSignalFormat, from, sizeof(from)),
             DevioSignalFormatName(v, to, sizeof(to)));
      b->m_pendingSignalFormat = v;
    }
    break;
  case 1017:
    if (cmd->value == 2) {
      b->m_item1017Hi = 1;
      b->m_item1017Lo = 0;
    } else {
      b->m_item1017Hi = 0;
      b->m_item1017Lo = cmd->value == 1;
    }
    return {cmd->value, true};
  case 1044:
    if (cmd->flags & F_VALUE) {
      b->m_recordStartType = v;
      storeDword(b->m_cfgKey, "RecordStartType", v);
    }
    if (cmd->flags & F_START) {
      b->m_recordStartTime = (uint32_t)cmd->start;
      storeDword(b->m_cfgKey, "RecordStartTime", b->m_recordStartTime);
    }
    if (cmd->flags & F_END) {
      b->m_recordStartDuration = (uint32_t)cmd->end;
      storeDword(b->m_cfgKey, "RecordStartDuration", b->m_recordStartDuration);
    }
    break;
  case 1100006: b->m_value1100006 = cmd->value; break;
  case 1100022: b->m_value1100022 = cmd->value; break;
  case 20004:
    if (cmd->flags & F_VALUE) {
      // The comparison is unsigned, so negative numbers are refused together with those above 23.
      // The value counts for the process, and only a real change is saved and asks for
      // reconfiguration.
      if (v > 23) {
        logWarning("Unable to set board, too high");
      } else if (v != g_devio.boardSkip) {
        g_devio.boardSkip = v;
        storeDword(kDevioKey, "SkipBoards", v);
        kvCFGSave(KV_CFG_SHARED, nullptr, 0);
        b->m_reconfigure = 1;
      }
    }
    break;
  case 64006:
    if (toScope(b, cmd, &answer)) return {answer, true};
    return {cmd->value, true};
  case 64007:
  case 64014:
  case 64017:
    // Remembered even when there is no scope to take the block.
    if (cmd->item == 64007 && cmd->value == 3) b->m_scopeParam = (uint32_t)cmd->start;
    if (toScope(b, cmd, &answer)) return {answer, true};
    return {cmd->value, true};
  case 64008:
    if (b->m_scope) {
      cmd->value = 0;
      // The area needs start, end and the masks together (0x520). If one of them is missing, the
      // whole picture is used: 0, 0, 1920 and 1080 for a picture of that size.
      if ((cmd->flags & 0x520) != 0x520) {
        cmd->videoMask = 0;
        cmd->start = 0;
        cmd->audioMask = (uint32_t)pictureWidth(b);
        cmd->end = pictureHeight(b);
      }
      toScope(b, cmd, &answer);
    }
    break;
  case 64011: case 64019: case 64020: case 64024: case 64025:
    if (toScope(b, cmd, &answer)) return {answer, true};
    break;
  case 64026: {
    if (!b->m_scope) break;
    char path[KV_MAX_PATH];
    // Here the path begins at byte 0 of the data area, not behind the text offset used by item
    // 64013.
    if (DevioModeGetText(cmd, 0, path, sizeof(path)) < 0 || !DevioCommandPathAllowed(path)) return {-1, true};
    if (toScope(b, cmd, &answer)) return {answer, true};
    break;
  }
  case 64013: {
    // A set loads the still picture; grabs are requested with a get.
    char path[KV_MAX_PATH];
    if (DevioModeGetText(cmd, kTextOffset, path, sizeof(path)) < 0 || !DevioCommandPathAllowed(path)) {
      cmd->value = -1;
      return {-1, true};
    }
    return {b->LoadStillFile(path), true};
  }
  case 64015:
    switch (cmd->value) {
    // Only these priorities are accepted. Other values leave the member alone but are still
    // returned, so a get is needed to learn what is in force.
    case 0: case 1: case 2: case 5: case 7: case 10: b->m_syncPriority = v; break;
    default: break;
    }
    return {cmd->value, true};
  case 64016:
    if (cmd->flags & F_VALUE) b->m_scopeViewA = v;
    if (cmd->flags & F_START) b->m_scopeViewB = (uint32_t)cmd->start;
    if (cmd->flags & F_END) b->m_scopeViewC = (uint32_t)cmd->end;
    // Both the scope and the monitor are shown the block, and their answers are dropped because
    // the board has already stored the view itself.
    toScope(b, cmd, &answer);
    b->SetModeMon(cmd);
    break;
  case 64018: b->SetModeMon(cmd); break;
  case 64021:
    toDisplayMonitor(b, cmd, &answer);
    break;
  case 64023: b->m_flag64023 = cmd->value != 0; break;
  case 64254:
    if ((int32_t)b->GetBoardIndex() != g_devio.displayBoard) break;
    if (cmd->flags & F_END) {
      // End sets both reduction words and is stored. Start on its own changes only the second word
      // and only until the next set or restart; a get reports the first.
      g_devio.reduceVga[0] = g_devio.reduceVga[1] = (uint32_t)cmd->end;
      storeDword(kVgaKey, "ReduceVGAFrameRate", (uint32_t)cmd->end);
    }
    if (cmd->flags & F_VALUE) {
      g_devio.displayValue = cmd->value;
      toDisplayMonitor(b, cmd, &answer);
    } else if ((cmd->flags & (F_START | F_END)) == F_START) {
      g_devio.reduceVga[1] = (uint32_t)cmd->start;
    }
    break;
  case 64264:
    // The item means enabled while the stored setting means disabled, so 1 is turned into 0. The
    // setting is written here only when no display monitor took the block.
    cmd->value = cmd->value ? 0 : 1;
    if (!toDisplayMonitor(b, cmd, &answer)) storeDword(kVgaKey, "DisableFullScreenXO", (uint32_t)cmd->value);
    break;
  case 64267: addFrameRecord(b, cmd); break;
  case 65537:
    // Values 0 and 2 forget the clip name and mark the clip as idle; 1 and 3 end the idle state
    // and the test clip. Other values change nothing.
    if (cmd->value == 0 || cmd->value == 2) {
      memset(b->m_clipName, 0, sizeof(b->m_clipName));
      b->m_clipNameSet = 0;
      b->m_clipIdle = 1;
    } else if (cmd->value == 1 || cmd->value == 3) {
      b->m_clipIdle = 0;
      b->m_testClip = 0;
    }
    break;
  // The capacity cannot be changed this way: a set answers with the present figure, as a get does.
  case 65546: cmd->value = cmd->start = (int32_t)b->m_queueCapacity; break;
  default: return {kUnknown, true};
  }
  return {cmd->value, false};
}

int32_t CDevio::SetMode(MEDIACMD* cmd)
{
  if (!mcmdIsValid(cmd)) {
    logError("Mode command without a valid block");
    return -1;
  }
  // The monitor's answer is ignored, since the board's own answer from BaseMode is the one
  // returned.
  if (m_boardKind != DEVIO_KIND_VGA && cmd->command != MCMD_STATUS) SetModeMon(cmd);
  return BaseMode(cmd);
}

int32_t CDevio::AnswerStateQuery(MEDIACMD* cmd, int32_t state)
{
  if (!mcmdIsValid(cmd)) {
    logError("Mode command without a valid block");
    return -1;
  }
  // The caller's command is overwritten with the state, and BaseMode then fills the block as if
  // that command had been sent. SetModeMon is not called on this path.
  cmd->command = state;
  return BaseMode(cmd);
}

int32_t CDevio::BaseMode(MEDIACMD* cmd)
{
  const int32_t command = cmd->command;
  switch (command) {
  case 0:
  case 1:
  case 2:
    // A failed set-up does not stop the transport command: the block is still recorded in the exit
    // step and its value returned.
    if (SetupSmpteEmbedding() != 0) {
      // Logged by the set-up; the transport command stands.
    }
    break;
  case 3: {
    if (cmd->flags & F_SPEED) setSecondSpeeds(this, cmd->speed, (int32_t)cmd->dataMask);
    else setSecondSpeeds(this, 0, 0x1000000);
    if (cmd->flags & F_MASKS) {
      // Only channels that are open can become active: with 0x3 open, a request for 0x6 activates
      // 0x2. Without the masks flag the earlier selection stays.
      m_activeVideo = m_openVideo & cmd->videoMask;
      // A board's record thread reads the audio selection as it records.
      __atomic_store_n(&m_activeAudio, m_openAudio & cmd->audioMask, __ATOMIC_RELAXED);
      m_activeData = m_openData & cmd->dataMask;
    }
    // The audio cadence and the start time begin anew only when play really starts. A repeated
    // play command, for example to change the speed, must not disturb the running cadence.
    if (m_state.command != 3 && m_state.command != 20) {
      std::lock_guard<std::recursive_mutex> g(m_rateLock);
      m_audioCadence.total = m_audioCadence.remainder = m_audioCadence.lastStep = 0;
      // Advancing once right after the reset yields the first step, which is kept apart from the
      // running totals.
      m_firstCadenceStep = (int32_t)m_audioCadence.Advance();
      m_playStartMs = vsyncGetCurMs();
    }
    if (cmd->flags & F_DATA) {
      char name[sizeof(m_clipName)];
      // An unterminated name is ignored and the previous clip name stays. The special name
      // "::Test" selects the test clip.
      if (DevioModeGetText(cmd, kTextOffset, name, sizeof(name)) >= 0) {
        copyClip(m_clipName, sizeof(m_clipName), name);
        m_clipNameSet = 1;
        m_testClip = strcmp(m_clipName, "::Test") == 0 ? 1 : 0;
      }
    }
    break;
  }
  case 4: break;
  case 5:
    m_playStartMs = 0;
    m_syncReserved = 0;
    setSecondSpeeds(this, 0, 0x1000000);
    break;
  case 6: setSecondSpeeds(this, cmd->speed, (int32_t)cmd->dataMask); break;
  case 11:
    if (cmd->flags & F_MASKS) {
      m_activeVideo = m_openVideo & cmd->videoMask;
      __atomic_store_n(&m_activeAudio, m_openAudio & cmd->audioMask, __ATOMIC_RELAXED);
      m_activeData = m_openData & cmd->dataMask;
    } else {
      // Without masks all open channels become active again. Either way the resulting selection is
      // written back, so the caller sees what was really granted.
      m_activeVideo = m_openVideo;
      __atomic_store_n(&m_activeAudio, m_openAudio, __ATOMIC_RELAXED);
      m_activeData = m_openData;
    }
    cmd->videoMask = m_activeVideo;
    cmd->audioMask = m_activeAudio;
    cmd->dataMask = m_activeData;
    break;
  case 12:
    cmd->value = m_curStatus ? m_curStatus->frameNumber : m_frameStatus.frameNumber;
    // A speed is reported only in states 2 and 3; in other states it is 0 even if an older speed
    // is still stored.
    cmd->speed = (m_state.command == 2 || m_state.command == 3) ? m_state.speed : 0;
    cmd->flags |= F_MASKS;
    cmd->audioMask = 0;
    break;
  case 14:
  case 16: {
    ItemAnswer a = getItem(this, cmd);
    return a.value;
  }
  case 15: {
    // A set is not recorded as a block of its own. Only the command number of the last block
    // changes, and its other fields still describe the last transport command.
    m_lastCmd.command = 14;
    ItemAnswer a = setItem(this, cmd);
    return a.value;
  }
  case 18:
  case 19: break;
  default: break;
  }

  // Exit step.
  if ((command >= 0 && command <= 6) || command == 18 || command == 19) {
    m_lastCmd.marker = MEDIACMD_MARKER;
    m_lastCmd.size = MEDIACMD_STD_SIZE;
    copyMediaCmd(&m_lastCmd, cmd, 0);
    m_lastCmdValid = 1;
  } else if (command >= 7 && command != 14 && command != 15) {
    m_lastCmd.command = 20;
  }
  return cmd->value;
}
