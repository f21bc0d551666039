// The av* interface of devio: thin dispatchers that check the handle and
// the channel mask, pick a board and call one of its operations. A few items
// are answered here (audio output gain, event-log name), and the handle's
// first video board may feed a network output.
#include "devio.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <initializer_list>
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "deviobase.h"
#include "kvconfigkeys.h"
#include "vclock.h"

#define DEVIO_TAG "DevIO"
#define DEVIO_BASE_TAG "DevIOBase"
#define DEVIO_SOURCE "devio"

// State shared by every handle of the process: the fallback handle for calls that name none, the
// count of open calls and the sound gain. The handle slot and the open count are changed under
// DevioOpenLock.
DevioInterfaceState g_devioApi;

// The lock is built on the first call, so code that runs during static start-up can use it too. It
// is recursive because a thread that already holds it may come into DevioHandleNew,
// DevioHandleCount or DevioHandleFree, which take it again.
std::recursive_mutex& DevioOpenLock()
{
  static std::recursive_mutex lock;
  return lock;
}
// The entries start null, and the code below tests each one before calling through it; with none
// set, frames still go to the boards and only the network output is left out.
DevioNetIOServices g_devioNetIO{};

namespace {

constexpr uint32_t kVideo = AV_FLAG_VIDEO;
constexpr uint32_t kBoardInfo = AV_FLAG_BOARD_INFO;
// All bits set, the same pattern as an int32_t of -1. ORing another answer into it changes
// nothing, which is why avSetMode replaces it in one place instead of ORing.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// The handle with what avOpen counted for it, so avClose takes off the
// same amounts.
struct HandleBox {
  // Must stay the first member: callers hold only the address of this field, and boxOf turns that
  // address back into the box.
  AvHandle handle;
  bool counted;
  bool preview;
};
static_assert(offsetof(HandleBox, handle) == 0, "the handle leads its box");

// Valid only for handles that came from DevioHandleNew; the cast relies on a box lying around the
// handle.
HandleBox* boxOf(AvHandle* h) { return reinterpret_cast<HandleBox*>(h); }

// A null e stands for an exception of unknown type, caught with catch (...), and leaves the text
// empty.
void logException(const char* where, int line, const std::exception* e)
{
  ErrOut("ERROR: Exception %s\n%s(%d) %s", where, DEVIO_SOURCE, line, e ? e->what() : "");
}

// Handle and mask checks of the exports that work on the first board.
uint32_t pick(AvHandle** hp, uint32_t mask, bool video, CDevio** out)
{
  *out = nullptr;
  // The checks run in a fixed order: handle, then mask, then board. Callers use *out only when the
  // answer is 0.
  if (!hp || !*hp) return AV_ERR_NO_HANDLE;
  if (mask == 0) return AV_ERR_EMPTY_MASK;
  *out = DevioFirstBoard(*hp, mask, video);
  return *out ? 0u : AV_ERR_NO_BOARD;
}

// Entry 0 is enough to tell whether the handle has a video board at all, as the lists are filled
// from the front and end at the first null.
CDevio* firstVideo(AvHandle* h) { return h ? h->videoBoards[0] : nullptr; }

void markFrame(DFRAME* f, bool video)
{
  if (!f) return;
  // Both kind bits are cleared before one is set, so a frame reused for the other kind does not
  // carry both; its other flags stay as they were.
  f->flags = (f->flags & ~(DFRAME_F_PLAY_VIDEO | DFRAME_F_PLAY_AUDIO)) | (video ? DFRAME_F_PLAY_VIDEO : DFRAME_F_PLAY_AUDIO);
}

// True for items that go to each video board of the handle even when the command's masks leave
// that board out. Only item commands qualify; the item number of another command is ignored.
bool isBroadcastItem(const MEDIACMD* cmd)
{
  if (cmd->command != MCMD_GET_ITEM && cmd->command != MCMD_SET_ITEM && cmd->command != MCMD_GET_ITEM2) return false;
  static constexpr int32_t kItems[] = {33,    34,    306,   509,   800,   801,   802,   64000,  64001, 64006,
                                       64007, 64008, 64014, 64017, 64018, 64020, 1000007};
  for (int32_t i : kItems)
    if (cmd->item == i) return true;
  return false;
}

// Scales the audio samples of a frame in place, truncating toward zero.
// The count comes from the frame's length, bounded by its buffer.
void applyGain(DFRAME* f, float gain, uint32_t bits)
{
  if (!f->data) return;
  // The smaller of the two counts: a length of 4000 in a buffer of 3840 scales 3840 bytes, that is
  // 1920 samples of 16 bits. Bytes that do not fill a whole sample at the end are left alone.
  uint32_t bytes = f->length < f->capacity ? f->length : f->capacity;
  if (bits == 16) {
    int16_t* s = reinterpret_cast<int16_t*>(f->data);
    for (uint32_t i = 0, n = bytes / 2; i < n; ++i) {
      float v = (float)s[i] * gain;
      // The limits are tested before the cast, since converting a float outside the integer's
      // range is undefined. 20000 at gain 2.0 gives 40000 and becomes 32767; -3 at gain 0.5 gives
      // -1.5 and becomes -1.
      s[i] = v >= 32767.0f ? INT16_MAX : v <= -32768.0f ? INT16_MIN : (int16_t)(int32_t)v;
    }
  } else {
    // Any sample size other than 16 is handled as 32-bit words.
    int32_t* s = reinterpret_cast<int32_t*>(f->data);
    for (uint32_t i = 0, n = bytes / 4; i < n; ++i) {
      // INT32_MAX has no exact float, so the upper test uses 2147483648, the first value that no
      // longer fits.
      float v = (float)s[i] * gain;
      // Gains above 1.0 can leave the 32-bit range: clamp rather than wrap.
      if (v >= 2147483648.0f) s[i] = INT32_MAX;
      else if (v <= -2147483648.0f) s[i] = INT32_MIN;
      else s[i] = (int32_t)v;
    }
  }
}

// Answers 0 for an empty mask as well as for bit 0, so a caller has to rule out an empty mask
// first, as avPutPlayFrame does.
uint32_t lowestBit(uint32_t mask)
{
  for (uint32_t i = 0; i < 32; ++i)
    if (mask & (1u << i)) return i;
  return 0;
}

// Handles a record-to-play route may name: those whose open finished and
// that avClose has not begun to take apart.
std::mutex g_routableLock;
std::vector<AvHandle*> g_routable;

// Repeating a call is harmless: a handle is listed once at most, and taking out one that is not
// listed does nothing. avClose and DevioHandleFree both rely on this when they remove the same
// handle.
void setRoutable(AvHandle* h, bool on)
{
  std::lock_guard<std::mutex> g(g_routableLock);
  auto it = std::find(g_routable.begin(), g_routable.end(), h);
  if (on && it == g_routable.end()) g_routable.push_back(h);
  else if (!on && it != g_routable.end()) g_routable.erase(it);
}

} // namespace

AvHandle* DevioRouteHandle(int64_t value)
{
  std::lock_guard<std::mutex> g(g_routableLock);
  // The value is compared as a number and not followed, so a stale or made-up one just finds no
  // match. g_routableLock is released on return; what keeps a found handle from being closed is
  // the routing lock, which avClose takes to remove it.
  for (AvHandle* h : g_routable)
    if ((int64_t)(intptr_t)h == value) return h;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Handles.

AvHandle* DevioHandleNew()
{
  // The empty parentheses zero the box, so counted and preview start false and a handle closed
  // before it was counted takes nothing off the totals.
  HandleBox* box = new (std::nothrow) HandleBox();
  if (!box) return nullptr;
  std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
  // The first handle becomes the one used by calls that name none, and later handles do not
  // replace it. Once it is closed the slot stays empty until the next handle is made.
  if (!g_devioApi.processHandle) g_devioApi.processHandle = &box->handle;
  return &box->handle;
}

void DevioHandleFree(AvHandle* h)
{
  if (!h) return;
  // avClose has done this and the step below already; they matter for a handle that is freed by
  // another path.
  setRoutable(h, false);
  {
    std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
    if (g_devioApi.processHandle == h) g_devioApi.processHandle = nullptr;
  }
  // The allocation was a HandleBox, so it has to be deleted as one, not through the AvHandle
  // pointer.
  delete boxOf(h);
}

// May be called more than once for a handle: each total goes up once at most. A handle counted
// first without preview and then with it adds 1 to openHandles the first time and 1 to
// previewHandles the second.
void DevioHandleCount(AvHandle* h, bool preview)
{
  HandleBox* box = boxOf(h);
  setRoutable(h, true);
  std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
  if (!box->counted) {
    box->counted = true;
    g_devio.openHandles += 1;
  }
  if (preview && !box->preview) {
    box->preview = true;
    g_devio.previewHandles += 1;
  }
}

// Answers the first board in list order that shares at least one channel with the mask. With
// boards on channels 0x1 and 0x2, a mask of 0x3 gives the first board and the second is not
// considered. An empty mask finds none.
CDevio* DevioFirstBoard(AvHandle* h, uint32_t mask, bool video)
{
  if (!h) return nullptr;
  CDevio* const* boards = video ? h->videoBoards : h->audioBoards;
  const uint32_t* channels = video ? h->videoChannels : h->audioChannels;
  for (int i = 0; i < DEVIO_HANDLE_BOARDS; ++i) {
    // A null entry ends the list, so boards must be stored without gaps; one placed after a gap
    // would not be found.
    if (!boards[i]) return nullptr;
    if (channels[i] & mask) return boards[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Close.

uint32_t avClose(AvHandle** hp)
{
  if (!hp || !*hp) return AV_ERR_NO_HANDLE;
  AvHandle* h = *hp;
  // A route hands frames to a handle under the routing lock: once out of
  // the routable set here, no route reaches the boards closed below.
  if (g_devio.routingLock) kvOSEnterCriticalSection(g_devio.routingLock);
  setRoutable(h, false);
  if (g_devio.routingLock) kvOSLeaveCriticalSection(g_devio.routingLock);
  // Done while the board still exists, because the sender is kept in the board's m_netSender.
  if (CDevio* v = firstVideo(h)) CloseNetSender(v);
  kvEventLog_Event(2, 11, "Hardware", "Closing video board", "", "n/a");
  {
    std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
    g_devioApi.hardwareOpen = 0;
    // Cleared before the boards go, so a later serial, clock or handle-less call does not look up
    // a board through this handle.
    if (g_devioApi.processHandle == h) g_devioApi.processHandle = nullptr;
    HandleBox* box = boxOf(h);
    if (box->counted) g_devio.openHandles -= 1;
    if (box->preview) g_devio.previewHandles -= 1;
    box->counted = box->preview = false;
  }
  *hp = nullptr;

  // Master links are cut on all boards before the first delete, so a board closed later does not
  // keep a link to one already deleted.
  for (CDevio* b : h->audioBoards)
    if (b) b->SetMasterBoard(nullptr);
  for (CDevio* b : h->videoBoards)
    if (b) b->SetMasterBoard(nullptr);

  // An audio board may be a video board of the handle too (and could sit
  // in the audio list twice): every list entry holding the object is
  // cleared before it is deleted, so it is closed and deleted once.
  for (int i = 0; i < DEVIO_HANDLE_BOARDS; ++i) {
    // The pointer is copied out because the loops below null the list entry it came from.
    CDevio* b = h->audioBoards[i];
    if (!b) continue;
    b->Close();
    for (CDevio*& v : h->videoBoards)
      if (v == b) v = nullptr;
    for (CDevio*& a : h->audioBoards)
      if (a == b) a = nullptr;
    try {
      delete b;
    } catch (const std::exception& e) {
      logException("avClose", __LINE__, &e);
    } catch (...) {
      logException("avClose", __LINE__, nullptr);
    }
  }
  // What is left here are boards that were not in the audio list, since the loop above nulled the
  // shared ones.
  for (CDevio*& v : h->videoBoards) {
    if (!v) continue;
    CDevio* b = v;
    b->Close();
    for (CDevio*& w : h->videoBoards)
      if (w == b) w = nullptr;
    try {
      delete b;
    } catch (const std::exception& e) {
      logException("avClose", __LINE__, &e);
    } catch (...) {
      logException("avClose", __LINE__, nullptr);
    }
  }

  DevioHandleFree(h);
  std::lock_guard<std::recursive_mutex> openLock(DevioOpenLock());
  g_devioApi.openCalls -= 1;
  // openCalls counts opens over the whole process, so the debug list closes with the last one. The
  // count is set back to 0 if it went below, so that the next open starts from a true zero.
  if (g_devioApi.openCalls <= 0) {
    DevioDebugListClose();
    g_devioApi.openCalls = 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Channels and records.

uint32_t avChannels(AvHandle** hp, uint32_t* video, uint32_t* audio, uint32_t* data)
{
  // The outputs are zeroed before the handle is looked at: without a handle the caller gets empty
  // masks and still an answer of 0.
  if (video) *video = 0;
  if (audio) *audio = 0;
  if (data) *data = 0;
  AvHandle* h = hp ? *hp : nullptr;
  if (!h) return 0;
  const DevioProcessSettings& s = g_devioSettings;
  CDevio* v0 = firstVideo(h);
  if (audio && !s.disableAudio) {
    if (!h->audioBoards[0]) {
      // Without an audio board of its own, the handle's sound is what the first video board
      // offers.
      if (v0) *audio |= v0->GetAudioChannels();
    } else {
      // Every audio board of the handle: together they are the channels
      // the handle can play or record.
      for (CDevio* a : h->audioBoards) {
        if (!a) break;
        *audio |= a->GetAudioChannels();
      }
    }
  }
  if (video && !s.disableVideo)
    for (CDevio* b : h->videoBoards) {
      if (!b) break;
      *video |= b->GetVideoChannels();
    }
  // Data channels are withheld only when sound and video are both disabled; one of the two being
  // on is enough.
  if (data && !(s.disableAudio && s.disableVideo) && v0) *data |= v0->GetDataChannels();
  return 0;
}

uint32_t avGetInfo(AvHandle** hp, uint32_t mask, uint32_t flags, void* record)
{
  CDevio* b;
  // Board information is asked of a video board too; only a call with neither flag goes to the
  // audio list. If both flags are set, the video record wins below.
  const bool video = (flags & (kVideo | kBoardInfo)) != 0;
  if (uint32_t r = pick(hp, mask, video, &b)) return r;
  if (flags & kVideo) return (uint32_t)b->GetVideoInfo(static_cast<XJQVIDEO*>(record));
  if (flags & kBoardInfo) return (uint32_t)b->GetBoardInfo(static_cast<XJQINFO*>(record));
  return (uint32_t)b->GetAudioInfo(static_cast<XJQAUDIO*>(record));
}

// Opens (or re-opens) the network output of the handle's first video board.
static void openNetOutput(AvHandle* h)
{
  CDevio* v = firstVideo(h);
  // Only the board with index 0 feeds the network output; for other boards the call does nothing.
  if (!v || v->GetBoardIndex() != 0) return;
  XJQVIDEO vid;
  XJQAUDIO aud;
  // Both records are zeroed first, so a handle without an audio board passes on an empty sound
  // record rather than stack contents.
  memset(&vid, 0, sizeof vid);
  memset(&aud, 0, sizeof aud);
  v->GetVideoInfo(&vid);
  if (h->audioBoards[0]) h->audioBoards[0]->GetAudioInfo(&aud);
  ErrOut("NetIOOpen ");
  // The old sender goes before the new one is opened, as the pointer to it is overwritten next.
  CloseNetSender(v);
  char why[256] = "";
  v->m_netSender = g_devioNetIO.ambrelOpen
                       ? g_devioNetIO.ambrelOpen(0, &vid, &aud, &v->m_info, vid.bmi.compression, why)
                       : nullptr;
  // The warning needs both a failed open and a reason written into why; with no ambrelOpen set,
  // the text stays empty and nothing is logged.
  if (!v->m_netSender && why[0]) ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" DEVIO_BASE_TAG "): %s\n", why);
}

uint32_t avSetInfo(AvHandle** hp, uint32_t mask, uint32_t flags, void* record)
{
  CDevio* b;
  const bool video = (flags & (kVideo | kBoardInfo)) != 0;
  if (uint32_t r = pick(hp, mask, video, &b)) return r;
  AvHandle* h = *hp;
  uint32_t result;
  if (flags & kVideo) {
    // The process settings are read again before SetInfo so that the board works from current
    // values.
    ReadProcessSettings();
    const XJQVIDEO* vid = static_cast<const XJQVIDEO*>(record);
    // A board that opens again for a new format makes a new scope: the
    // sound boards given the old one at the open take the new one, never
    // keeping the freed one.
    CWaveVector* const oldScope = b->GetWaveVector();
    result = (uint32_t)b->SetInfo(vid);
    CWaveVector* const newScope = b->GetWaveVector();
    // Walks the 32 audio channels as 16 stereo pairs: p = 2 gives the mask 0x30, channels 4 and 5.
    // A board that serves several pairs comes up once for each of them.
    for (int p = 0; p < 16; ++p) {
      CDevio* a = DevioFirstBoard(h, 3u << (2 * p), false);
      if (!a || a == b) continue;
      // Only a sound board that holds exactly the old scope is switched; one with a scope of its
      // own keeps it. The old pointer is only compared here, not followed, as it may be freed by
      // now.
      if (oldScope && newScope != oldScope && a->GetWaveVector() == oldScope) a->SetWaveVector(newScope);
      // The sound boards' answers are not passed on; the caller gets the video board's result
      // alone.
      a->SetInfo(vid);
    }
  } else if (flags & kBoardInfo) {
    result = (uint32_t)b->SetBoardInfo(static_cast<const XJQINFO*>(record));
  } else {
    ReadProcessSettings();
    result = (uint32_t)b->SetAudioInfo(static_cast<const XJQAUDIO*>(record));
  }
  CDevio* v = firstVideo(h);
  ErrOut("\nAvSetInfo(EnableABOut=%d, vid=%d ", (int)g_devioSettings.enableAmbrelOut, v ? (int)v->GetBoardIndex() : 0);
  // Opened after the records are set, so the network output takes the format now in force.
  if (g_devioSettings.enableAmbrelOut) openNetOutput(h);
  return result;
}

uint32_t avSetSpeed(AvHandle** hp, uint32_t speed, uint32_t value)
{
  if (!hp || !*hp) return AV_ERR_NO_HANDLE;
  uint32_t r = 0;
  for (CDevio* b : (*hp)->videoBoards) {
    if (!b) break;
    // The answers are ORed, so 0 means that every board answered 0, while another value may mix
    // the codes of several boards.
    r |= (uint32_t)b->SetSpeed((int32_t)speed, (int32_t)value);
  }
  return r;
}

uint32_t avNeedCodecInfoSet(AvHandle** hp, uint32_t mask)
{
  CDevio* b;
  if (uint32_t r = pick(hp, mask, true, &b)) return r;
  return (uint32_t)b->NeedCodecInfoSet();
}

uint32_t avGetAVCodecInfo(AvHandle** hp, uint32_t mask, uint32_t flags, void* record)
{
  // Without the video flag the answer is 0 even for a null handle, as this test comes before the
  // handle check.
  if (!(flags & kVideo)) return 0;
  CDevio* b;
  if (uint32_t r = pick(hp, mask, true, &b)) return r;
  return (uint32_t)b->GetAVCodecInfo(static_cast<XJQVIDEO*>(record));
}

uint32_t avSetAVCodecInfo(AvHandle** hp, uint32_t mask, uint32_t flags, void* record)
{
  if (!(flags & kVideo)) return 0;
  CDevio* b;
  if (uint32_t r = pick(hp, mask, true, &b)) return r;
  // The board passes on the codec translator's answer (0 when it took the
  // record) and null without a translator: both are the board result.
  return (uint32_t)(uintptr_t)b->SetAVCodecInfo(record);
}

// ---------------------------------------------------------------------------
// Mode commands.

// Items answered by the interface itself; true when answered (*result set).
static bool interfaceItem(MEDIACMD* cmd, uint32_t* result)
{
  // MCMD_GET_ITEM2 is not answered here and goes on to the boards, even for the items listed
  // below.
  if (cmd->command != MCMD_GET_ITEM && cmd->command != MCMD_SET_ITEM) return false;
  const bool get = cmd->command == MCMD_GET_ITEM;
  switch (cmd->item) {
  case MCMD_ITEM_VOLUME:
    if (get) {
      // The gain in force, in 1/65535 units (unity 65535).
      cmd->value = (int32_t)lroundf(g_devioApi.audioGain * 65535.0f);
      cmd->flags |= 0x560u;
      cmd->audioMask = 0xFFFFFFFFu;
      cmd->videoMask = 0;
      cmd->dataMask = 0;
    } else {
      // The factor is 1/65535, the reverse of the read above: 32768 sets a gain of about 0.5.
      // Values above 65535 amplify, and applyGain then clamps the samples.
      g_devioApi.audioGain = (float)cmd->value * 1.5259022e-5f;
    }
    *result = (uint32_t)cmd->value;
    return true;
  case MCMD_ITEM_EVENT_LOG_NAME: {
    const uint32_t cap = mcmdDataCapacity(cmd);
    if (get) {
      char name[KV_EVENTLOG_NAME_MAX] = "";
      kvEventLog_GetName(name, sizeof name);
      uint32_t n = (uint32_t)strlen(name);
      if (cap == 0) n = 0;
      else if (n + 1 > cap) n = cap - 1;
      if (cap) {
        memcpy(cmd->data, name, n);
        cmd->data[n] = 0;
      }
      cmd->flags |= 0x2140u;
      cmd->start = (int32_t)n;
      cmd->value = 0;
      *result = 0;
    } else {
      // The name comes from the sender's block: taken only up to the
      // block's own data area.
      char name[KV_EVENTLOG_NAME_MAX];
      uint32_t n = 0;
      // Stops at whichever comes first: the end of the block's data, one byte short of the local
      // buffer, or a zero byte. The spare byte keeps the terminator below inside the buffer.
      while (n < cap && n + 1 < sizeof name && cmd->data[n]) {
        name[n] = (char)cmd->data[n];
        ++n;
      }
      name[n] = 0;
      kvEventLog_SetName(name);
      *result = (uint32_t)cmd->value;
    }
    return true;
  }
  case 64004:
  case 64005:
    *result = kFail;
    return true;
  default:
    return false;
  }
}

uint32_t avSetMode(AvHandle** hp, MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  uint32_t answer = 0;
  // Comes before the handle check, so the gain and the event-log name can be read and set without
  // an open handle.
  if (interfaceItem(cmd, &answer)) return answer;
  if (!hp || !*hp) return AV_ERR_NO_HANDLE;
  AvHandle* h = *hp;

  // The masks count only when one of these flags is set; without them the command goes to every
  // board of the handle.
  const bool masked = (cmd->flags & MCMDF_MASKS) != 0;
  const bool broadcast = isBroadcastItem(cmd);
  // A pause goes to a board's display monitor once the board has paused,
  // as the caller gave it (the board may change the block meanwhile).
  MEDIACMD pause;
  const bool pausing = cmd->command == MCMD_PAUSE;
  if (pausing) {
    memset(&pause, 0, sizeof pause);
    // The copy is limited by the size the block declares as well as by the structure, so a shorter
    // block is not read past its end and the rest stays zero. A declared size of 0 means the full
    // structure.
    memcpy(&pause, cmd, std::min<size_t>(sizeof pause, cmd->size ? std::min<uint32_t>(cmd->size, sizeof pause) : sizeof pause));
  }
  auto setMode = [&](CDevio* b) {
    const int32_t r = b->SetMode(cmd);
    if (pausing) b->PauseMonitor(&pause);
    return r;
  };
  bool took = false;
  for (CDevio* b : h->videoBoards) {
    if (!b) break;
    if (masked && !(b->GetVideoChannels() & cmd->videoMask) && !broadcast) continue;
    answer |= (uint32_t)setMode(b);
    took = true;
  }

  CDevio* v0 = firstVideo(h);
  for (int j = 0; j < DEVIO_HANDLE_BOARDS; ++j) {
    CDevio* a = h->audioBoards[j];
    if (!a) break;
    // The comparison is by position: the same object at slot j of both lists. With masks, a set
    // bit j in the video mask means it was served above; with video mask 0x1, a board shared at
    // slot 1 goes on to the audio tests instead.
    if (a == h->videoBoards[j]) {
      // It has had the block as a video board unless the masks left it out.
      if (!masked || (cmd->videoMask & (1u << (j & 31)) && j < 32)) continue;
    }
    const int32_t item = cmd->item;
    // Any non-empty audio mask sends the command to each audio board that gets this far, whatever
    // its channels. The four items named here are the exception and have to match the board's
    // channels below.
    if (!masked || (cmd->audioMask != 0 && item != 64007 && item != 64008 && item != 64012 && item != 64014)) {
      answer |= (uint32_t)setMode(a);
      took = true;
      continue;
    }
    if ((a->GetAudioChannels() & cmd->audioMask) || item == 200 || item == 201) {
      took = true;
      if (a == v0) continue; // the first video board has answered already
      uint32_t r = (uint32_t)setMode(a);
      // A failure so far gives way to this board's answer, since ORing into all ones would hide
      // it: kFail followed by 0 gives 0. Other answers are combined.
      answer = answer == kFail ? r : (answer | r);
    }
  }

  // No board was addressed by the masks, which is told apart from a board that answered 0.
  if (!took) {
    cmd->value = -1;
    return kFail;
  }

  // Applied to the boards' combined reply, and to reads only. Both value and start are cut down;
  // the masks can clear bits but not add any, so a value of 0x4007 becomes 0x4003 under the first
  // one.
  if (cmd->command == MCMD_GET_ITEM && (cmd->item == 727 || cmd->item == 731)) {
    if (g_devio.uncompressedOnly) {
      if (cmd->item == 727) {
        cmd->value &= 0x4003;
        cmd->start &= 0x4003;
      } else {
        cmd->value = 4096;
        cmd->start = 4096;
      }
    } else {
      const uint32_t limit =
          cmd->item == 727 ? g_devioSettings.limitVideoEncodeFormat : g_devioSettings.limitCompressionType;
      cmd->value = (int32_t)((uint32_t)cmd->value & limit);
      cmd->start = (int32_t)((uint32_t)cmd->start & limit);
    }
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Frames and state.

uint32_t avFrame(AvHandle* h, uint32_t mask, uint32_t flags, AvFrameStatus* status, uint32_t value)
{
  // A null handle means the process handle, here and in avStatus.
  if (!h) h = g_devioApi.processHandle;
  if (!h) return AV_ERR_NO_HANDLE;
  CDevio* b;
  if (uint32_t r = pick(&h, mask, flags & kVideo, &b)) return r;
  return (uint32_t)b->Frame(status, nullptr, value);
}

uint32_t avStatus(AvHandle* h, uint32_t mask, uint32_t flags)
{
  if (!h) h = g_devioApi.processHandle;
  if (!h) return AV_ERR_NO_HANDLE;
  // An empty mask ends as AV_ERR_NO_BOARD here, because no board shares a channel with it.
  CDevio* b = DevioFirstBoard(h, mask, flags & kVideo);
  return b ? (uint32_t)b->Status() : AV_ERR_NO_BOARD;
}

uint32_t avGetMemAvail(AvHandle** hp, uint32_t mask, uint32_t flags)
{
  CDevio* b;
  if (uint32_t r = pick(hp, mask, flags & kVideo, &b)) return r;
  return b->GetMemAvail();
}

uint32_t avGetRecFrame(AvHandle** hp, uint32_t mask, uint32_t flags, DFRAME** out)
{
  CDevio* b;
  if (uint32_t r = pick(hp, mask, flags & kVideo, &b)) return r;
  int32_t r = b->GetRecFrame(out, flags, mask);
  // Marked only when the board succeeded and did hand over a frame; a success with a null pointer
  // is passed on as it is.
  if (r == 0 && out && *out) markFrame(*out, flags & kVideo);
  return (uint32_t)r;
}

uint32_t avPutRecFrame(AvHandle** hp, uint32_t mask, uint32_t flags, DFRAME* frame)
{
  CDevio* b;
  if (uint32_t r = pick(hp, mask, flags & kVideo, &b)) return r;
  // The board gets the address of this function's own parameter, so anything it writes there does
  // not reach the caller's pointer.
  return (uint32_t)b->PutRecFrame(&frame);
}

uint32_t avFreeFrame(AvHandle** hp, uint32_t mask, uint32_t flags, DFRAME* frame)
{
  return avPutRecFrame(hp, mask, flags, frame);
}

uint32_t avGetPlayFrame(AvHandle** hp, uint32_t mask, uint32_t flags, DFRAME** out, uint32_t size)
{
  CDevio* b;
  if (uint32_t r = pick(hp, mask, flags & kVideo, &b)) return r;
  int32_t r = b->GetPlayFrameFor(out, size, flags, mask);
  if (r == 0 && out && *out) {
    DFRAME* f = *out;
    markFrame(f, flags & kVideo);
    // Audio frames report the size asked for (never more than they hold).
    if (!(flags & kVideo) && size < f->capacity) f->capacity = size;
  }
  return (uint32_t)r;
}

uint32_t avPutPlayFrame(AvHandle** hp, uint32_t mask, uint32_t flags, DFRAME** fp, uint32_t value)
{
  if (!hp || !*hp || !fp || !*fp) return AV_ERR_NO_HANDLE;
  if (mask == 0) return AV_ERR_EMPTY_MASK;
  AvHandle* h = *hp;
  DFRAME* f = *fp;
  const bool video = (flags & kVideo) != 0;
  CDevio* b = DevioFirstBoard(h, mask, video);
  // The number is noted before the board is checked, so it also changes when the call then ends
  // with AV_ERR_NO_BOARD.
  if (video) h->lastVideoFrame = (uint32_t)f->frameNumber;
  markFrame(f, video);
  if (!b) return AV_ERR_NO_BOARD;
  // Scales the caller's buffer in place, ahead of both outputs, so network and board carry the
  // same level. At a gain of exactly 1.0 the samples are not touched.
  if (!video && g_devioApi.audioGain != 1.0f) applyGain(f, g_devioApi.audioGain, b->m_audioBits);

  // The links and the time stamp are settled before the first output sees the frame, so the
  // network and the board get the same contents.
  memset(f->link, 0, sizeof f->link);
  dframeConvertPts45k(f);

  CDevio* v0 = firstVideo(h);
  // The network output is fed first, because the frame is handed to the board at the end and is
  // not touched here after that. A network error is only logged; the frame still goes to the
  // board.
  if (v0 && v0->m_netSender) {
    if (video) {
      if (!g_devioNetIO.addVideo) {
      } else if (int32_t r = g_devioNetIO.addVideo(v0->m_netSender, f, 0)) {
        ErrOut("\nerror netio add video: %d", (int)r);
      }
    } else if (g_devioNetIO.addAudio) {
      // The lowest channel of the mask gives the stereo pair: mask 0x30 starts at bit 4, which is
      // pair 2.
      if (int32_t r = g_devioNetIO.addAudio(v0->m_netSender, f, lowestBit(mask) / 2, 0))
        ErrOut("\nerror netio add audio: %d", (int)r);
    }
  }
  return (uint32_t)b->PutPlayFrame(fp, flags, value, mask);
}

uint32_t avBufsInRecQ(AvHandle** hp, uint32_t mask, uint32_t flags)
{
  CDevio* b;
  // An error is answered as 0, so the caller cannot tell it from an empty queue; a code here would
  // read as a number of buffers.
  if (pick(hp, mask, flags & kVideo, &b)) return 0;
  return b->BufsInRecQ(flags, mask);
}

uint32_t avBufsInPlayQ(AvHandle** hp, uint32_t mask, uint32_t flags)
{
  CDevio* b;
  if (pick(hp, mask, flags & kVideo, &b)) return 0;
  return b->BufsInPlayQ(flags, mask);
}

// ---------------------------------------------------------------------------
// Serial port and clock of the process-wide handle.

template <typename Fn>
static uint32_t comCall(const char* name, Fn fn)
{
  // These calls carry no handle, so they use the process handle's first video board. Having no
  // board and a thrown exception both give 0.
  CDevio* b = firstVideo(g_devioApi.processHandle);
  if (!b) return 0;
  try {
    return (uint32_t)fn(b);
  } catch (const std::exception& e) {
    logException(name, __LINE__, &e);
  } catch (...) {
    logException(name, __LINE__, nullptr);
  }
  return 0;
}

uint32_t avComExists() { return comCall("avComExists", [](CDevio* b) { return b->ComExists(); }); }
uint32_t avComOpen() { return comCall("avComOpen", [](CDevio* b) { return b->ComOpen(); }); }
uint32_t avComClose() { return comCall("avComClose", [](CDevio* b) { return b->ComClose(); }); }
uint32_t avComWrite(void* buffer, uint32_t length, uint32_t)
{
  return comCall("avComWrite", [&](CDevio* b) { return b->ComWrite(buffer, length); });
}
uint32_t avComRead(void* buffer, uint32_t length, uint32_t value)
{
  return comCall("avComRead", [&](CDevio* b) { return b->ComRead(buffer, length, value); });
}
uint32_t avComFlush(uint8_t a, uint8_t c)
{
  return comCall("avComFlush", [&](CDevio* b) { return b->ComFlush(a, c); });
}

uint32_t avGetCurMs()
{
  CDevio* b = firstVideo(g_devioApi.processHandle);
  // Without a board the time comes from sgetMsQPC, so the call works before any handle is open.
  return b ? b->GetCurMs() : sgetMsQPC();
}

// ---------------------------------------------------------------------------
// NMOS thread of the first video board.

uint32_t avOpenNmos(AvHandle** hp)
{
  if (!hp || !*hp) return AV_ERR_NO_HANDLE;
  CDevio* b = firstVideo(*hp);
  // A thread already running counts as success, so a second call does not start another.
  if (!b || b->m_nmosThread) return 0;
  uint32_t disable = 0;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "DisableNMOS", &disable, 0);
  if (disable) return 0;
  // A failed start is only logged; the caller still gets 0.
  if (b->StartNmosThread() != 0)
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" DEVIO_BASE_TAG "): %s\n", "Unable to to create nmos thread");
  return 0;
}

uint32_t avCloseNmos(AvHandle** hp)
{
  if (!hp || !*hp) return AV_ERR_NO_HANDLE;
  CDevio* b = firstVideo(*hp);
  if (b && b->m_nmosThread) b->StopNmosThread();
  return 0;
}

// ---------------------------------------------------------------------------
// Board settings file: the settings of the board on channel 1, kept in a
// store file of their own beside the clip file and edit-list name.

namespace {

const char* const kProjectKey = "Project";

// Opens the store when built and closes it when it goes out of scope, which covers each return of
// avSetXMLFile. Pass it by reference: a copy would close the same handle twice.
struct FileStore {
  KVCFGHANDLE h;
  explicit FileStore(const char* path) : h(kvCFGOpen(path, 0)) {}
  ~FileStore()
  {
    if (h) kvCFGClose(h, 0);
  }
  void setDword(const char* name, uint32_t v) { kvCFGValueDword(h, kProjectKey, name, &v, 1); }
  void setString(const char* name, const char* text)
  {
    // The store call takes one pointer for reading and writing, hence the cast; the final 1
    // selects writing, where the readers below pass 0.
    kvCFGValueString(h, kProjectKey, name, const_cast<char*>(text ? text : ""), nullptr, 1);
  }
  bool getDword(const char* name, uint32_t* v) { return kvCFGValueDword(h, kProjectKey, name, v, 0) == 0; }
  // Into a caller's buffer of KV_SHORT_PATH bytes.
  void getString(const char* name, char* out)
  {
    if (!out) return;
    // Must be set before the call, as it tells the store how much room the buffer has. The
    // caller's buffers therefore need KV_SHORT_PATH bytes each.
    uint32_t len = KV_SHORT_PATH;
    kvCFGValueString(h, kProjectKey, name, out, &len, 0);
  }
};

} // namespace

uint32_t avSetXMLFile(AvHandle** hp, char* settingsFile, char* clipFile, char* edlName, char* recordFolder,
                      uint32_t mode, uint32_t noApply, uint32_t* clipMode)
{
  if (!hp || !*hp) return AV_ERR_NO_HANDLE;
  CDevio* b = DevioFirstBoard(*hp, 1u, true);
  if (!b) return AV_ERR_NO_BOARD;
  if (!settingsFile || !*settingsFile) return mode;
  FileStore f(settingsFile);
  if (!f.h) return mode;

  // Mode 6 saves to the file and answers 0. Any other mode loads from it and answers the mode
  // itself, which is also the answer when there is no file name or the store does not open.
  if (mode == 6) {
    f.setString("EDLName", edlName);
    f.setString("ClipFile", clipFile);
    f.setDword("EncodeFormat", b->m_encodeFormat);
    // A default is not saved as a choice the file would bring back.
    if (b->AlphaChromaSourceChosen()) f.setDword("AlphaChromaSource", b->m_alphaChromaSource);
    f.setDword("CompressionType", b->m_compression);
    f.setDword("CompressionFourCC", b->m_codecFourCC);
    f.setDword("Quality", b->m_quality);
    f.setDword("BitCount", b->m_bits);
    f.setDword("SignalFormat", b->m_pendingSignalFormat);
    f.setDword("LUTEnable", b->m_lutWord);
    f.setDword("VBlankEnable", b->m_vbWord);
    f.setDword("HDSDFormat", b->m_hdsdFormat);
    f.setString("RecordDirectory", recordFolder);
    f.setDword("AudioChannels", b->m_openAudio);
    f.setDword("TcType", b->m_tcType);
    f.setDword("TcSource", b->m_tcSource);
    f.setDword("ClipMode", clipMode ? *clipMode : 0);
    kvCFGSave(f.h, nullptr, 0);
    return 0;
  }

  if (!noApply) {
    // A change of these needs the board opened again.
    struct {
      const char* name;
      uint32_t* field;
      bool reconfigure;
    } const values[] = {
      {"EncodeFormat", &b->m_encodeFormat, false},      {"AlphaChromaSource", &b->m_alphaChromaSource, true},
      {"CompressionType", &b->m_compression, true},     {"CompressionFourCC", &b->m_codecFourCC, true},
      {"Quality", &b->m_quality, false},                {"BitCount", &b->m_bits, true},
      {"SignalFormat", &b->m_pendingSignalFormat, true}, {"LUTEnable", &b->m_lutWord, false},
      {"VBlankEnable", &b->m_vbWord, true},             {"HDSDFormat", &b->m_hdsdFormat, false},
      {"AudioChannels", &b->m_openAudio, false},        {"TcType", &b->m_tcType, false},
      {"TcSource", &b->m_tcSource, false},
    };
    // A name the file lacks leaves the board's value as it is. If the file holds another BitCount
    // than the board, the value is taken and m_reconfigure is set; another Quality is just taken.
    for (const auto& v : values) {
      uint32_t x = *v.field;
      if (!f.getDword(v.name, &x)) continue;
      // Has to come before the assignment below, which would make the two values equal.
      if (v.reconfigure && x != *v.field) b->m_reconfigure = 1;
      *v.field = x;
      if (v.field == &b->m_alphaChromaSource) b->m_alphaChromaSourceChosen = true;
    }
    uint32_t stored = 0;
    // Seeds the shared store with the board's audio channels only when it has no such entry; a
    // stored value is left unchanged and is not read into the board.
    if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioChannels", &stored, 0) != 0)
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioChannels", &b->m_openAudio, 1);
    uint32_t cm = 0;
    if (clipMode && f.getDword("ClipMode", &cm)) *clipMode = cm;
  }
  // The three names are read even when noApply is set, so a caller can look at them without
  // changing the board.
  f.getString("RecordDirectory", recordFolder);
  f.getString("ClipFile", clipFile);
  f.getString("EDLName", edlName);
  return mode;
}
