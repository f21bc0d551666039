// Scope engine commands: the board's scope items (64006 to 64026, 228),
// the engine's own mode handler, the slot setters and the scope picture
// request that hands out a slot's graticule record.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include "deviobase.h"
#include "deviomode.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "wavevector.h"
#include "scopecurve.h"

namespace {

// Answers MEDIACMD requests for the scope engine, where command 14 or 16 reads an item, 15 sets
// it, and 0 to 5 are transport commands that are just remembered. BoardSetMode handles the items
// that involve the board and passes the rest to SetMode, which finds the slot in dataMask for most
// items and calls the slot setters. The flag bits here say which command fields are filled, so a
// setter touches only what was sent and 0x550 in a reply means value, start, end and speed.
// Setters that draw take the shared canvas before the slot's scopeLock, and GetScopeImage builds
// and copies a slot's record under that same lock.
constexpr uint32_t F_SPEED = 0x10, F_MASKS = 0x20, F_VALUE = 0x40, F_START = 0x100, F_END = 0x400, F_DATA = 0x2000;

// 15 is the set command; SetMode leaves any other number that is not a get without effect on the
// items of its two switches.
bool isGet(const MEDIACMD* c) { return c->command == 14 || c->command == 16; }

template <class T>
T* makeRecord(T*& p)
{
  // The record is made at the slot's first request and kept in the slot for later ones. The
  // parentheses zero a plain record, and a failed allocation gives null, which GetScopeImage
  // answers with 0.
  if (!p) p = new (std::nothrow) T();
  return p;
}

} // namespace

// Transport commands skip the item tests, because their item field must not be read as a scope
// item. Everything not handled here falls through to SetMode, so an item needs a case in only one
// of the two methods unless the board is involved.
int32_t CWaveVector::BoardSetMode(CDevio* board, MEDIACMD* cmd)
{
  if (!cmd) return -1;
  if (cmd->command >= 0 && cmd->command <= 5) return SetMode(cmd);
  if (cmd->item == 64006) {
    if (isGet(cmd)) {
      const uint64_t p = uint64_t(uintptr_t(m_overlay));
      // A 64-bit pointer does not fit one field, so value carries the low half and speed the high
      // half. For example 0x00007F1234567890 goes out as value 0x34567890 and speed 0x7F12. The
      // set path below joins the halves the same way.
      cmd->value = int32_t(uint32_t(p));
      cmd->speed = int32_t(uint32_t(p >> 32));
      cmd->start = m_enabled.load();
      cmd->flags |= 0x550;
      return cmd->value;
    }
    // The surface is replaced only when a value was sent and bit 0x2000000 is clear, so a caller
    // can switch the engine without touching the canvas. Both halves go through uint32_t first;
    // otherwise a low half with its top bit set would be sign-extended over the high half.
    if ((cmd->flags & F_VALUE) && !(cmd->flags & 0x2000000u)) {
      uint64_t p = uint32_t(cmd->value);
      if (cmd->flags & F_SPEED) p |= uint64_t(uint32_t(cmd->speed)) << 32;
      SetDraw(reinterpret_cast<KVDrawSurface*>(uintptr_t(p)));
    }
    if (cmd->flags & F_START) {
      const bool on = cmd->start != 0;
      // Enable runs only on a real change, so repeating the same state does not start or stop
      // anything twice.
      if (on != (m_enabled.load() != 0)) Enable(on);
    } else {
      // A set without a start field counts as switching on, and the thread is started only when
      // none is running.
      m_enabled = 1;
      if (!Running()) StartThread();
    }
    // The engine gets the board's present formats at once, so it need not wait for the next format
    // change. The board may be null, and a board without channels of a kind leaves that
    // information as it was.
    if (board) {
      if (board->m_videoChannels) SetVideoInfo(&board->m_vid);
      if (board->m_audioChannels) SetAudioInfo(&board->m_aud);
    }
    // SetMode still has work to do for this item: on a set it takes the auxiliary handle from
    // videoMask.
    SetMode(cmd);
    return cmd->value;
  }
  if (cmd->item == 64016) {
    // Each of the three view settings changes only when its flag is set. A get returns the
    // command's value as it came in.
    if (!isGet(cmd)) {
      if (cmd->flags & F_VALUE) m_viewMatrix = uint32_t(cmd->value);
      if (cmd->flags & F_START) m_viewTransfer = uint32_t(cmd->start);
      if (cmd->flags & F_END) m_viewThird = uint32_t(cmd->end);
    }
    return cmd->value;
  }
  return SetMode(cmd);
}

// The order of the tests matters: transport first, then the two items that handle get and set
// themselves (64010 and 64020), then the gets, and last the sets for command 15 alone.
int32_t CWaveVector::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  if (cmd->command >= 0 && cmd->command <= 5) {
    m_lastTransport = cmd->command;
    return cmd->value;
  }
  // The cast makes a mask of 0xFFFFFFFF read as -1, which item 64007 takes to mean slot 0. The
  // other slot items here refuse it or leave it to the range check of the method they call.
  const int32_t slotField = int32_t(cmd->dataMask);
  if (cmd->item == 64010 && (cmd->command >= 14 && cmd->command <= 16)) {
    // The OpenGL upload of the slot named by the end/id field; the picture
    // size comes back in start/length and end/id.
    int32_t w = cmd->start, h = cmd->end;
    const int32_t r = RenderGL(uint32_t(cmd->value), cmd->videoMask, cmd->value, uint32_t(cmd->end), &w, &h);
    // The picture size is written back only when RenderGL reports something, so after a zero
    // result the caller's start and end are unchanged.
    if (r != 0) {
      cmd->start = w;
      cmd->end = h;
    }
    return r;
  }
  if (cmd->item == 64020) return SetModeHsScopeCurve(cmd);
  if (isGet(cmd)) {
    switch (cmd->item) {
    case 64007: {
      const int32_t slot = slotField == -1 ? 0 : slotField;
      if (slot < 0 || slot >= WV_SLOTS) {
        cmd->value = cmd->start = cmd->end = cmd->speed = -1;
        cmd->flags |= 0x550;
        return -1;
      }
      ScopeSlot& s = m_slots[slot];
      cmd->value = int32_t(s.type.load());
      cmd->start = int32_t(s.settings.load());
      cmd->end = s.intensity;
      cmd->speed = s.speed;
      // Position and size travel as two 16-bit halves, the layout SetScopeSize unpacks. x 100 and
      // y 50 become 0x00640032; the mask keeps a negative y from spilling into x.
      cmd->videoMask = uint32_t(s.x) << 16 | (uint32_t(s.y) & 0xFFFF);
      cmd->audioMask = uint32_t(s.width) << 16 | (uint32_t(s.height) & 0xFFFF);
      cmd->flags |= 0x550;
      return int32_t(s.type.load());
    }
    case 64008: {
      uint32_t l, t, r, b, w, h, k;
      // The seven results use nearly every field of the command. dataMask, the slot number for
      // other items, carries the width on return, so a caller that reuses the block must set it
      // again.
      GetActiveArea(&l, &t, &r, &b, &w, &h, &k);
      cmd->value = 0;
      cmd->videoMask = l;
      cmd->start = int32_t(t);
      cmd->audioMask = r;
      cmd->end = int32_t(b);
      cmd->dataMask = w;
      cmd->speed = int32_t(h);
      cmd->channel = int32_t(k);
      return 0;
    }
    case 64012: {
      int32_t first = cmd->start, last = cmd->end, kind = -1, stride = 0, startOut = 0;
      // The subtraction is unsigned, so a block smaller than the header must be caught first or it
      // would wrap to a huge room. GetData counts 16-bit elements, hence room / 2.
      const uint32_t room = cmd->size > offsetof(MEDIACMD, data) ? cmd->size - uint32_t(offsetof(MEDIACMD, data)) : 0;
      const int32_t n = GetData(reinterpret_cast<uint16_t*>(cmd->data), room / 2, cmd->value, int32_t(cmd->dataMask),
                                &first, &last, cmd->flags, &kind, &stride, &startOut);
      cmd->videoMask = uint32_t(startOut);
      cmd->audioMask = uint32_t(kind);
      cmd->speed = stride;
      cmd->start = first;
      cmd->end = last;
      cmd->value = n;
      cmd->flags |= 0x2070;
      return n;
    }
    case 64013: {
      char format[16], path[260];
      if (DevioModeGetText(cmd, 0, format, sizeof(format)) < 0) format[0] = 0;
      // A missing format is accepted and becomes an empty string, but the path must be present and
      // pass DevioCommandPathAllowed before a grab is requested.
      if (DevioModeGetText(cmd, 9, path, sizeof(path)) < 0 || !DevioCommandPathAllowed(path)) {
        cmd->value = -1;
        return -1;
      }
      cmd->value = RequestStillGrab(path, format, cmd->value);
      return cmd->value;
    }
    case 64009:
      cmd->value = 0;
      cmd->flags |= F_VALUE;
      return 0;
    case 64011: {
      if (slotField < 0 || slotField >= WV_SLOTS) return -1;
      cmd->value = m_slots[slotField].quality;
      cmd->start = m_slots[slotField].level;
      cmd->flags |= 0x140;
      return cmd->value;
    }
    case 64014:
      if (slotField < 0 || slotField >= WV_SLOTS) {
        cmd->value = -1;
        return -1;
      }
      cmd->value = m_slots[slotField].enabled;
      return cmd->value;
    case 64017:
      cmd->value = int32_t(m_option.load());
      cmd->flags |= F_VALUE;
      return cmd->value;
    case 64019: return GetScopeImage(cmd->value, cmd);
    case 64022: LoadLimits(); return cmd->value;
    case 64024: GetSyncSamplePoint(slotField, cmd); return cmd->value;
    default: return cmd->value;
    }
  }
  if (cmd->command != 15) return cmd->value;
  switch (cmd->item) {
  case 64006:
    if (cmd->flags & F_MASKS) m_auxHandle = cmd->videoMask;
    break;
  case 64007: {
    // The type is set before the flags, because SetScopeFlags sets the slot's current type again
    // to force a reset.
    const int32_t slot = slotField == -1 ? 0 : slotField;
    if (cmd->flags & F_VALUE) SetScopeType(uint32_t(cmd->value), slot);
    if (cmd->flags & F_START) {
      uint32_t st = uint32_t(cmd->start);
      if (cmd->value == 3) {
        // For value 3 the bits 0x2 and 0x20000000 exclude each other. Bit 0x40000000 decides for
        // the second: 0x40000002 becomes 0x60000000. Without it bit 0x2 wins, so 0x20000002
        // becomes 0x2.
        if (st & 0x40000000u) st = (st & ~0x2u) | 0x20000000u;
        else if (st & 0x2u) st &= ~0x20000000u;
      }
      m_lastFlagsSlot = uint32_t(slot);
      SetScopeFlags(st, slot);
    }
    // The two setters above check the slot themselves, but the reference below would index outside
    // m_slots for a bad number.
    if (slot < 0 || slot >= WV_SLOTS) break;
    ScopeSlot& s = m_slots[slot];
    // An intensity of 0 is stored as 1. A speed outside 25 to 10000 is ignored and the old one
    // stays.
    if (cmd->flags & F_END) s.intensity = cmd->end == 0 ? 1 : cmd->end;
    if ((cmd->flags & F_SPEED) && cmd->speed >= 25 && cmd->speed <= 10000) s.speed = cmd->speed;
    if (cmd->flags & F_MASKS) SetScopeSize(slot, cmd->videoMask, cmd->audioMask);
    if (cmd->flags & F_DATA) s.extra = cmd->channel;
    break;
  }
  case 64008:
    SetActiveArea(cmd->videoMask, uint32_t(cmd->start), cmd->audioMask, uint32_t(cmd->end));
    break;
  case 64011:
    if (slotField < 0 || slotField >= WV_SLOTS) return -1;
    if (cmd->flags & F_VALUE) SetScopeQuality(cmd->value, slotField);
    if (cmd->flags & F_START) SetScopeIntensity(cmd->start, slotField);
    if (cmd->flags & F_END) SetScopeWord(uint32_t(cmd->end), slotField);
    break;
  case 64014:
    if (slotField >= 0 && slotField < WV_SLOTS) {
      ScopeSlot& s = m_slots[slotField];
      // A slot without a type cannot be enabled; any nonzero value is stored as 1.
      s.enabled = (cmd->value != 0 && s.type != 0) ? 1 : 0;
    }
    break;
  case 64017: m_option = uint32_t(cmd->value); break;
  case 64019: return GetScopeImage(cmd->value, cmd);
  case 64024: SetSyncSamplePoint(cmd->start, cmd->end, slotField); break;
  case 64025: SetSyncDistance(cmd->start, cmd->end, slotField); break;
  case 64026: {
    char text[136];
    if (DevioModeGetText(cmd, 0, text, sizeof(text)) >= 0) SetSyncServerName(text, slotField);
    break;
  }
  default: break;
  }
  return cmd->value;
}

// Gives the class that picks the vector graticule: GetScopeImage uses 0 for 601, 1 for 709 and
// anything else for 2020. The height is copied under m_infoLock and the lock dropped before the
// lookup.
int32_t CWaveVector::VectorMatrixClass() const
{
  int32_t h;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    h = m_video.bmi.height;
  }
  // Heights can be negative, so -1080 is looked up as 1080. Widening to 64 bits before the
  // negation keeps the lowest 32-bit value from overflowing.
  return ColourOf(uint32_t(h < 0 ? -int64_t(h) : int64_t(h))).standard;
}

// The shared canvas held for drawing: a reference and its lock, taken
// before any slot lock (the order SetScopeSize and the type reset keep).
struct CWaveVector::CanvasHold {
  explicit CanvasHold(CWaveVector& e)
  {
    {
      // The reference is taken while the engine lock still protects m_overlay, so the surface
      // cannot go away between reading the pointer and holding it. The inner block ends before the
      // canvas lock is taken, so the two locks are not nested.
      std::lock_guard<std::mutex> g(e.m_engineLock);
      canvas = e.m_overlay;
      if (canvas) AddRefDraw(canvas);
    }
    // A canvas that cannot be locked is treated like no canvas at all: the reference is given
    // back, and blackOut and the destructor then do nothing.
    if (canvas && kvdrawLock(canvas, -1) != 0) {
      ReleaseDraw(canvas);
      canvas = nullptr;
    }
  }
  ~CanvasHold()
  {
    if (!canvas) return;
    // The change is signalled while the lock is still held, and only when something was drawn. The
    // reference goes last because the unlock still needs the surface.
    if (changed) kvdrawSignalChange(canvas);
    kvdrawUnlock(canvas);
    ReleaseDraw(canvas);
  }
  // Fills the rectangle of (x, y, w, h), edges inclusive and held to the
  // canvas, in opaque black.
  void blackOut(int32_t x, int32_t y, int32_t w, int32_t h)
  {
    if (!canvas || w <= 0 || h <= 0) return;
    const int32_t cw = int32_t(kvdrawWidth(canvas)), ch = int32_t(kvdrawHeight(canvas));
    // r and b are the last pixels inside, and the rectangle adds one because its right and bottom
    // are exclusive. On a canvas 1920 wide, x 1900 with w 100 gives r 1919 and right 1920. A
    // rectangle wholly outside ends with right <= left and returns without marking a change.
    const int32_t r = std::min(x + w - 1, cw - 1), b = std::min(y + h - 1, ch - 1);
    kvdrawSetColor(canvas, 0, 0, 0, 1.0f, 1);
    const XJQRECT rc{std::max(x, 0), std::max(y, 0), r + 1, b + 1};
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    const KVDRAW_COLOR black{0, 0, 0, 1.0f};
    kvdrawFillRect(canvas, &rc, &black);
    changed = true;
  }
  KVDrawSurface* canvas{};
  bool changed{};
  // A copy would unlock and release the same canvas a second time.
  CanvasHold(const CanvasHold&) = delete;
  CanvasHold& operator=(const CanvasHold&) = delete;
};

int32_t CWaveVector::SetScopeType(uint32_t type, int32_t slot) { return SetScopeTypeHeld(type, slot, nullptr); }

// Gives a slot a new type and drops what belonged to the old one. Passing the type the slot
// already has skips that reset but still updates enabled or clears the canvas.
int32_t CWaveVector::SetScopeTypeHeld(uint32_t type, int32_t slot, CanvasHold* held)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  // Turning a slot off clears the shared canvas: its lock comes first. A
  // caller that holds it already passes its hold (the engine lock is never
  // taken under the canvas lock: the canvas attach takes them the other way).
  std::unique_ptr<CanvasHold> own;
  CanvasHold* hold = held;
  // The canvas is needed only for clearing, so a nonzero type never waits for it. own is declared
  // before the slot guard, so the slot lock is released first and the canvas after it.
  if (type == 0 && !hold) {
    own.reset(new CanvasHold(*this));
    hold = own.get();
  }
  ScopeSlot& s = m_slots[slot];
  // SetScopeFlags calls in with this lock already held, which works because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  if (type != s.type) {
    s.type = type;
    // Plane types keep no picture queue. Each entry's picture is freed before the entry itself,
    // and the list is unlocked before it is closed and deleted.
    if (WvIsPlaneType(type)) {
      if (s.pictures) {
        d_ListLock(s.pictures);
        while (auto* e = static_cast<PublishedPicture*>(d_ListRemoveTail(s.pictures))) {
          FreeScopePicture(e->picture);
          free(e);
        }
        d_ListUnLock(s.pictures);
        d_ListClose(s.pictures);
        delete s.pictures;
        s.pictures = nullptr;
      }
    } else if (!s.pictures) {
      d_List* l = new (std::nothrow) d_List;
      // If the list cannot be made, pictures stays null while the type is already changed, so code
      // that uses the queue must test the pointer.
      if (l && d_ListInit(l)) s.pictures = l;
      else delete l;
    }
    // The renderer's buffers belong to the old type; it deletes the pair
    // in its own context on its next call.
    s.buffersReady = 0;
    s.target = nullptr;
    s.targetSize = 0;
  }
  if (type != 0) {
    s.enabled = 1;
  } else if (hold && hold->canvas) {
    // The clear colour is set to transparent black for both values of the last argument. Setting
    // changed makes the hold signal the canvas when it is destroyed.
    kvdrawSetColor(hold->canvas, 0, 0, 0, 0, 1);
    kvdrawSetColor(hold->canvas, 0, 0, 0, 0, 0);
    kvdrawClear(hold->canvas);
    hold->changed = true;
    s.enabled = 0;
  } else {
    s.enabled = 1;
  }
  return int32_t(s.type.load());
}

int32_t CWaveVector::SetScopeFlags(uint32_t settings, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  // The type is set again, which for type 0 clears the canvas.
  CanvasHold hold(*this);
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  if (settings != s.settings) {
    const uint32_t t = s.type;
    // With the type put to 0, setting the old type t looks like a change and so resets the
    // buffers. It also enables the slot again when t is not 0. When t is 0 there is no reset, only
    // the clear.
    s.type = 0;
    SetScopeTypeHeld(t, slot, &hold);
  }
  s.settings = settings;
  return int32_t(settings);
}

int32_t CWaveVector::SetScopeSize(int32_t slot, uint32_t xy, uint32_t wh)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  // Both the hold and the slot lock last for the whole move, so the old rectangle is blacked with
  // the old numbers before the fields are overwritten.
  CanvasHold hold(*this);
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  // The old rectangle and the new one start black.
  hold.blackOut(s.x, s.y, s.width, s.height);
  // xy 0x00640032 gives x 100 and y 50. Each half is 0 to 65535, so a position is never negative
  // here, and a width or height of 0 makes blackOut skip the rectangle.
  s.x = int32_t(xy >> 16);
  s.y = int32_t(xy & 0xFFFF);
  s.width = int32_t(wh >> 16);
  s.height = int32_t(wh & 0xFFFF);
  hold.blackOut(s.x, s.y, s.width, s.height);
  return s.x;
}

int32_t CWaveVector::GetScopeQuality(int32_t slot)
{
  return (slot < 0 || slot >= WV_SLOTS) ? -1 : m_slots[slot].quality.load();
}
int32_t CWaveVector::SetScopeQuality(int32_t value, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  m_slots[slot].quality = value;
  return value;
}
int32_t CWaveVector::GetScopeIntensity(int32_t slot)
{
  return (slot < 0 || slot >= WV_SLOTS) ? -1 : m_slots[slot].level.load();
}
int32_t CWaveVector::SetScopeIntensity(int32_t value, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  // Values above 100 are held at 100, so 150 stores and returns 100. The return is the level
  // stored, which can differ from the one asked for.
  m_slots[slot].level = value > 100 ? 100 : value;
  return m_slots[slot].level;
}
int32_t CWaveVector::SetScopeWord(uint32_t value, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  // The value holds two 16-bit numbers: 0x00120034 gives highHalf 0x12 and lowHalf 0x34.
  m_slots[slot].highHalf = int32_t(value >> 16);
  m_slots[slot].lowHalf = int32_t(value & 0xFFFF);
  return m_slots[slot].highHalf;
}
void CWaveVector::SetSyncSamplePoint(int32_t x, int32_t y, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return;
  m_slots[slot].sampleX = x;
  m_slots[slot].sampleY = y;
}
void CWaveVector::GetSyncSamplePoint(int32_t slot, MEDIACMD* cmd)
{
  if (slot < 0 || slot >= WV_SLOTS || !cmd) return;
  cmd->start = m_slots[slot].sampleX;
  cmd->end = m_slots[slot].sampleY;
}
void CWaveVector::SetSyncDistance(int32_t whole, int32_t hundredths, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return;
  // The distance arrives as two integers: whole 3 and hundredths 25 give 3.25.
  m_slots[slot].distance = float(hundredths) * 0.01f + float(whole);
}
void CWaveVector::SetSyncServerName(const char* text, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS || !text) return;
  ScopeSlot& s = m_slots[slot];
  strncpy(s.serverName, text, sizeof(s.serverName) - 1);
  // strncpy writes no terminator when the text fills the buffer, so the last byte is set by hand;
  // longer names are cut. Setting clockSelection to all ones afterwards drops the choice made
  // under the former name.
  s.serverName[sizeof(s.serverName) - 1] = 0;
  s.clockSelection = 0xFFFFFFFFu;
}

// The scope picture request: builds the slot's record for the viewer's
// picture size and copies it into the block when the block's size field
// covers it (and never past the standard block the caller is known to
// have).
int32_t CWaveVector::GetScopeImage(int32_t slot, MEDIACMD* cmd)
{
  if (!cmd) return 0;
  if (slot < 0 || slot >= WV_SLOTS || m_slots[slot].type == 0) {
    cmd->value = 0;
    return 0;
  }
  ScopeSlot& s = m_slots[slot];
  // Only the low 24 bits choose the record, which still leaves room for type 0x40000.
  const uint32_t type = s.type & 0xFFFFFFu;
  const int32_t W = cmd->start, H = cmd->end;
  // The record goes in only when the block's size field covers it.
  const uint32_t room = cmd->size > offsetof(MEDIACMD, data) ? cmd->size - uint32_t(offsetof(MEDIACMD, data)) : 0;
  cmd->videoMask = 0x1401;
  // Types 12, 17, 18 and 32 have no record to build, so they are answered before the slot lock is
  // taken.
  if (type == 12) {
    cmd->flags = 0x2550;
    cmd->start = int32_t(s.settings.load());
    cmd->value = int32_t(type);
    cmd->speed = s.level;
    return int32_t(type);
  }
  if (type == 17 || type == 18 || type == 32) {
    cmd->value = int32_t(type);
    return 0;
  }
  // The records live in the slot and are rebuilt in place. The lock spans building and copying, so
  // a second request cannot change a record halfway through the memcpy.
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  // record stays null when the block is too small. The caller then still gets the type and
  // settings, but no data is copied.
  const void* record = nullptr;
  size_t size = 0;
  switch (type) {
  case 2: {
    VectorGraticule* r = makeRecord(s.vector);
    if (!r) return 0;
    cmd->flags |= 0x550;
    if (room >= sizeof(VectorGraticule)) {
      // The graticule gets the shorter side as its size, 1080 for a picture of 1920 by 1080.
      const int32_t m = std::min(W, H);
      switch (VectorMatrixClass()) {
      case 0: BuildVectorGraticule601(W, H, slot, m); break;
      case 1: BuildVectorGraticule709(W, H, slot, m); break;
      default: BuildVectorGraticule2020(W, H, slot, m); break;
      }
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  case 3: case 4: case 5: case 22: case 23: case 24: case 29: {
    WaveGraticule* r = makeRecord(s.wave);
    if (!r) return 0;
    cmd->flags = 0x550;
    bool parade = false;
    if (type <= 5) {
      // Only-luma and parade never both stay set. Types 4 and 5 have bit 4 and always lose
      // only-luma; type 3 keeps it if set and then loses parade. The slot's own settings are
      // edited, so the corrected value is what start reports below.
      if ((type & 4) || !(s.settings & WV_SET_ONLYLUMA)) {
        s.settings &= ~WV_SET_ONLYLUMA;
        parade = (s.settings & WV_SET_PARADE) != 0;
      } else {
        s.settings &= ~WV_SET_PARADE;
      }
    }
    if (room >= sizeof(WaveGraticule)) {
      const uint32_t st = s.settings;
      switch (type) {
      case 22: BuildLightningGraticule(W, H, slot); break;
      case 23: BuildDiamondGraticule(W, H, slot); break;
      case 24: BuildArrowheadGraticule(W, H, slot); break;
      case 29: BuildSpearheadGraticule(W, H, slot); break;
      default:
        // Bit 0 is forced on for both builders. The plain waveform gets only the low 24 bits, so
        // settings of 0x20000004 arrive as 0x5.
        if (parade) BuildParadeGraticule(W, H, st | 1u, slot);
        else BuildWaveGraticule(W, H, (st & 0x00FFFFFEu) | 1u, slot);
        break;
      }
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  case 6: {
    HistogramLegend* r = makeRecord(s.histogram);
    if (!r) return 0;
    cmd->flags = 0x550;
    if (room >= sizeof(HistogramLegend)) {
      BuildHistogramGraticule(W, H, slot, IsEightBitYCbCrSource());
      cmd->flags = 0x2000;
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  case 7: {
    ChromaAxes* r = makeRecord(s.chroma);
    if (!r) return 0;
    cmd->flags = 0x550;
    // These axes, like the plot frame below, are built even when the block has no room for them,
    // so the slot's own record follows the picture size either way.
    BuildChromaAxes(W, H, slot);
    if (room >= sizeof(ChromaAxes)) {
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  case 16: case 31: {
    PlotFrame* r = makeRecord(s.plot);
    if (!r) return 0;
    cmd->flags = 0x550;
    BuildPlotFrame(W, H, slot);
    if (room >= sizeof(PlotFrame)) {
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  case 30: {
    RangeGraticule* r = makeRecord(s.range);
    if (!r) return 0;
    cmd->flags = 0x550;
    if (room >= sizeof(RangeGraticule)) {
      BuildRangeGraticule(W, H, slot);
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  case 128: case 130: case 131: case 132: case 0x40000: {
    AudioGraticule* r = makeRecord(s.audio);
    if (!r) return 0;
    cmd->flags = 0x550;
    if (room >= sizeof(AudioGraticule)) {
      BuildAudioGraticule(W, H, slot);
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  case 19: case 20: case 21: {
    // The three meter types share one array: type 19 uses entry 0 and type 21 entry 2. This case
    // leaves the caller's flags as they are.
    MeterLayout* r = makeRecord(s.meters[type - 19]);
    if (!r) return 0;
    if (room >= sizeof(MeterLayout)) {
      if (type == 19) BuildStereoMeterLayout(W, H, slot);
      else if (type == 20) BuildSurroundMeterLayout(W, H, slot);
      else BuildLoudnessMeterLayout(W, H, slot);
      record = r;
      size = sizeof(*r);
    }
    break;
  }
  default:
    cmd->flags = F_VALUE;
    cmd->value = 0;
    return 0;
  }
  if (record) {
    memcpy(cmd->data, record, size);
    // The bit is added after the copy because several cases above assign flags outright and would
    // wipe it.
    cmd->flags |= F_DATA;
  }
  cmd->value = int32_t(type);
  // Of the types up to 5 only 2 to 5 get this far. A YCbCr source other than v210 reports 0x1401,
  // everything else 0x1403.
  if (type <= 5 || type == 22 || type == 24) {
    uint32_t c;
    VideoTraits(&c, nullptr);
    cmd->videoMask = (fccPrefersYCrCb(c) && !fccPrefersv210(c)) ? 0x1401 : 0x1403;
  }
  // start held the width on entry and now returns the settings. The meter types 19 to 21 keep
  // start and speed as the caller sent them.
  if (type < 19 || type > 21) {
    cmd->start = int32_t(s.settings.load());
    cmd->speed = s.level;
  }
  return int32_t(type);
}
