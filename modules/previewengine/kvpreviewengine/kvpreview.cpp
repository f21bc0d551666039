// The exported KVPreview_* functions, the engine options and the library's
// start-up.
#include "kvpreview.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "kvutil.h"
#include "pecorvane.h"
#include "pesourceahead.h"
#include "tcconv.h"

namespace {

// Engine options, under the key named after the engine in the configuration
// store. Only "CloseBeforeOpen" and "MaxFrameMemoryMB" act; the others are
// kept so that the key holds the full set.
struct Option {
  const char* name;
  // The built-in default until readOptions finds a stored value; atomic because option() reads it
  // without a lock while another open may be storing it.
  std::atomic<uint32_t> value;
};
Option g_options[] = {
  {"UseCorvaneWMVComp", {1}},    {"UseCorvaneWMVUncomp", {1}}, {"UseCorvaneAVI", {1}},
  {"UseCorvaneMOV", {1}},        {"UseCorvaneOpenGL", {1}},    {"UseDirectX", {1}},
  {"UseDirectXOverlayYUV", {1}}, {"UseDirectXDirectYUV", {1}}, {"UseDirectXOverlayRGB", {1}},
  {"UseDirectXDirectRGB", {1}},  {"UseDirectXColorKey", {1}},  {"CloseBeforeOpen", {0}},
  {"AdapterNumber", {0}},        {"UseLogCurve", {0}},         {"IgnoreSync", {0}},
  {"IgnorePlayerQT", {0}},       {"IgnorePlayerMCI", {0}},     {"IgnorePlayerDShow", {0}},
  // Frame memory the engine keeps for one source, in MiB.
  {"MaxFrameMemoryMB", {512}},
};
constexpr const char* kOptionsKey = "KVPreviewEngine";

uint32_t option(const char* name)
{
  for (Option& o : g_options)
    if (strcmp(o.name, name) == 0) return o.value.load();
  return 0;
}

// Runs at start-up and again on each KVPreview_Open, so a setting changed in the store takes
// effect at the next open.
void readOptions()
{
  // A missing option is stored as its default but not saved here: the
  // board's open that follows saves the store once with its own changes.
  for (Option& o : g_options) {
    uint32_t v = o.value.load();
    // The last argument chooses between reading (0) and storing (1). A non-zero answer to the read
    // means there was no value; v is then loaded from the table again, so what gets stored does
    // not depend on what the read left in it.
    if (kvCFGValueDword(KV_CFG_SHARED, kOptionsKey, o.name, &v, 0) != 0) {
      v = o.value.load();
      kvCFGValueDword(KV_CFG_SHARED, kOptionsKey, o.name, &v, 1);
    } else {
      o.value = v;
    }
  }
  // Widened to 64 bits before the shift, so 4096 MiB and more do not overflow: 512 becomes
  // 536870912 bytes. A stored 0 makes SetMemoryCeiling fall back to its own default.
  CPECorvane::SetMemoryCeiling((uint64_t)option("MaxFrameMemoryMB") << 20);
}

std::mutex g_startLock;
bool g_started = false;

void startUp()
{
  try {
    std::lock_guard<std::mutex> g(g_startLock);
    if (!g_started) {
      // Set before the options are read, so a start-up that throws is logged once and not tried
      // again. The exception is caught below and does not reach the caller of the exported
      // function.
      g_started = true;
      readOptions();
    }
  } catch (...) {
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(prevEngine): %s\n", "dprevInit(KV-Failed) ");
  }
}

// Wide text to UTF-8, at most 4096 bytes (whole characters).
std::string toUtf8(const wchar_t* w)
{
  char text[4096];
  if (kvStr_wide_to_UTF8(w, -1, text, sizeof text) < 0) return std::string();
  return text;
}

// A handle is the engine's own address, so no table is searched and null is the one bad handle
// that can be recognised.
CPECorvane* E(KVPREVIEW h) { return reinterpret_cast<CPECorvane*>(h); }

void timecodeText(int32_t frames, int32_t type, uint32_t form, char* text)
{
  if (!text) return;
  // -1 stands for a missing timecode and is shown as all eights. Other values are formatted in a
  // 64-byte buffer first, and the caller's text needs room for the result.
  if (frames == -1) {
    strcpy(text, "88:88:88:88");
    return;
  }
  char buf[64] = "";
  tcconvFramesToText((uint32_t)frames, (uint32_t)type | form, buf);
  strcpy(text, buf);
}

// An engine whose thread did not stop is left alive rather than freed
// under it, and the close answers that it failed.
bool destroy(CPECorvane* e)
{
  try {
    e->DropFramesInFlight();
    e->Pause();
    e->StopAndClose();
    if (!e->ThreadsEnded()) return false;
    delete e;
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace

// Declares e in the calling function and returns v on a null handle, so it is used once per
// function, as a statement of its own and not under an if without braces.
#define ENGINE_OR(h, v)                  \
  CPECorvane* e = E(h);                  \
  if (!e) return v

// Calls without arguments of their own: -1 (or nullValue) for a bad handle.
#define SOURCE_INT(fn, nullValue)      \
  KVPREVIEW_API int32_t KVPreview_##fn(KVPREVIEW h) \
  {                                    \
    ENGINE_OR(h, nullValue);           \
    return e->fn();                    \
  }

// handle carries the previous engine in and the new one out. It is cleared first, so a failure
// leaves the caller with null; by then the previous engine has been destroyed or, if its thread
// would not stop, left alive. playMode is used only when a new engine is built.
KVPREVIEW_API int32_t KVPreview_Open(const wchar_t* path, void* window, int32_t playMode, uint32_t openFlags,
                                     KVPREVIEW* handle)
{
  if (!handle) return -1;
  CPECorvane* old = E(*handle);
  *handle = nullptr;
  startUp();
  readOptions();
  const std::string name = toUtf8(path);
  // The previous engine is reused, which keeps its threads, unless the option forbids it or it is
  // of another kind. When its Open fails, control falls through: it is destroyed and a fresh
  // engine tries the same name once more.
  if (old && option("CloseBeforeOpen") == 0 && old->EngineKind() == PE_ENGINE_KIND &&
      old->Open(window, name.c_str(), openFlags, -1) == 0) {
    *handle = reinterpret_cast<KVPREVIEW>(old);
    old->Seek(0);
    return 0;
  }
  if (old) destroy(old);
  CPECorvane* e = new (std::nothrow) CPECorvane((uint32_t)playMode);
  if (!e) return -1;
  if (e->Open(window, name.c_str(), openFlags, -1) != 0) {
    destroy(e);
    return -1;
  }
  *handle = reinterpret_cast<KVPREVIEW>(e);
  e->Seek(0);
  return 0;
}

// Opens a source before it is needed. CPECorvane::Open later asks takeSourceAhead for it by the
// same UTF-8 name; a null path drops the one being held.
KVPREVIEW_API int32_t KVPreview_PrepareOpen(const wchar_t* path)
{
  if (!path) {
    pe::dropSourceAhead();
    return 0;
  }
  const std::string name = toUtf8(path);
  if (name.empty()) return -1;
  pe::openSourceAhead(name);
  return 0;
}

KVPREVIEW_API int32_t KVPreview_Close(KVPREVIEW h)
{
  ENGINE_OR(h, -1);
  return destroy(e) ? 0 : -1;
}

// Releases the blocks handed out by KVPreview_GetCurExtendedData and KVPreview_SourceMetaDataSTR.
// They come from this library's malloc and calloc, so a caller must return them here and not to
// its own allocator. The first argument is unused, and a null block does nothing.
KVPREVIEW_API int32_t KVPreview_Free(void*, void* block)
{
  free(block);
  return 0;
}

KVPREVIEW_API int32_t KVPreviewUpdate(KVPREVIEW h, int32_t, int32_t, int32_t)
{
  if (E(h)) E(h)->Update();
  return 0;
}

// Transport.
SOURCE_INT(Play, -1)
KVPREVIEW_API int32_t KVPreview_PlayAtSpeed(KVPREVIEW h, double speed)
{
  ENGINE_OR(h, -1);
  return e->PlayAtSpeed(speed);
}
KVPREVIEW_API int32_t KVPreview_PlayFromTo(KVPREVIEW h, int32_t start, int32_t end, uint32_t flags, double speed)
{
  ENGINE_OR(h, -1);
  return e->PlayFromTo(start, end, flags, speed);
}
SOURCE_INT(FastForward, -1)
SOURCE_INT(FastRewind, -1)
KVPREVIEW_API int32_t KVPreview_Pause(KVPREVIEW h)
{
  ENGINE_OR(h, -1);
  e->Pause();
  // One frame at 25 fps lasts 40 ms, so about a frame time passes before the zero-step seek asks
  // for the current frame again; that seek's result is what the caller gets.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  return e->SeekRelative(0);
}
KVPREVIEW_API int32_t KVPreview_Seek(KVPREVIEW h, int32_t frame)
{
  ENGINE_OR(h, -1);
  return e->Seek(frame);
}
KVPREVIEW_API int32_t KVPreview_SeekRelative(KVPREVIEW h, int32_t offset)
{
  ENGINE_OR(h, -1);
  return e->SeekRelative(offset);
}
SOURCE_INT(Stop, -1)
SOURCE_INT(Eject, -1)
SOURCE_INT(Refresh, -1)
SOURCE_INT(Reset, -1)
KVPREVIEW_API int32_t KVPreview_SetTrack(KVPREVIEW h, int32_t track)
{
  ENGINE_OR(h, -1);
  return e->SetTrack(track);
}
KVPREVIEW_API int32_t KVPreview_SetIn(KVPREVIEW h, int32_t frame)
{
  ENGINE_OR(h, -1);
  e->SetIn(frame);
  return 0;
}
KVPREVIEW_API int32_t KVPreview_SetOut(KVPREVIEW h, int32_t frame)
{
  ENGINE_OR(h, -1);
  e->SetOut(frame);
  return 0;
}
KVPREVIEW_API int32_t KVPreview_GetIn(KVPREVIEW h)
{
  ENGINE_OR(h, -1);
  // SetIn doubles as the query: it is called with -1 and its result is the mark. GetOut uses
  // SetOut the same way.
  return e->SetIn(-1);
}
KVPREVIEW_API int32_t KVPreview_GetOut(KVPREVIEW h)
{
  ENGINE_OR(h, -1);
  return e->SetOut(-1);
}
KVPREVIEW_API int32_t KVPreview_SetPlayMode(KVPREVIEW h, uint32_t mode)
{
  ENGINE_OR(h, -1);
  return e->SetPlayMode(mode);
}
KVPREVIEW_API int32_t KVPreview_PlayMode(KVPREVIEW h)
{
  ENGINE_OR(h, 1);
  return e->PlayMode();
}
KVPREVIEW_API int32_t KVPreview_PlayModeSupported(KVPREVIEW h, uint32_t mode)
{
  ENGINE_OR(h, -1);
  return e->PlayModeSupported(mode);
}
KVPREVIEW_API int32_t KVPreview_SetReadMode(KVPREVIEW h, int32_t mode)
{
  ENGINE_OR(h, -1);
  return e->SetReadMode(mode);
}
KVPREVIEW_API int32_t KVPreview_StepFrames(KVPREVIEW h, int32_t delta, int32_t allowFields)
{
  ENGINE_OR(h, -1);
  return e->StepFrames(delta, allowFields);
}

KVPREVIEW_API int32_t KVPreview_SetMode(KVPREVIEW h, MEDIACMD* cmd)
{
  if (!cmd) return -1;
  CPECorvane* e = E(h);
  // The event log's name belongs to the process and not to an engine, so these commands are
  // answered before the handle is tested and work with a null one.
  if ((cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_SET_ITEM || cmd->command == MCMD_GET_ITEM2) &&
      cmd->item == MCMD_ITEM_EVENT_LOG_NAME) {
    if (cmd->command == MCMD_GET_ITEM) {
      char name[1024] = "";
      const uint32_t n = kvEventLog_GetName(name, sizeof name);
      memcpy(cmd->data, name, n + 1);
      cmd->start = (int32_t)n;
      cmd->value = 0;
      cmd->flags |= 0x2140u;
    } else {
      char name[1024];
      memcpy(name, cmd->data, sizeof name - 1);
      name[sizeof name - 1] = 0;
      kvEventLog_SetName(name);
    }
    return cmd->value;
  }
  if (!e) return -1;
  // The transport commands are acted on here, once; the engine's own
  // operation then only passes the block on to the source.
  switch (cmd->command) {
  case MCMD_STOP:
    e->Stop();
    return e->SetModeRouted(cmd, true);
  case MCMD_PAUSE:
    // The flags are tested in this order and the first match wins: step by value, move by value
    // from the current frame, go to frame value. With none of them it is a plain pause.
    if (cmd->flags & 0x08000000u)
      e->StepFrames(cmd->value, 1);
    else if (cmd->flags & 0x80u)
      e->SeekRelative(cmd->value);
    else if (cmd->flags & 0x40u)
      e->Seek(cmd->value);
    else
      KVPreview_Pause(h);
    return e->SetModeRouted(cmd, true);
  case MCMD_PLAY: {
    int32_t start = -1, end = -1;
    double speed = 1.0;
    const uint32_t f = cmd->flags;
    // -1 means not given. The later pair wins: with 0x100 set, start replaces what 0x40 took from
    // value. The relative bits add the current position, so 0x100 and 0x200 with a start of -50 at
    // frame 300 begin at 250.
    if (f & 0x40u) start = cmd->value + ((f & 0x80u) ? e->CurPosition() : 0);
    if (f & 0x100u) start = cmd->start + ((f & 0x200u) ? e->CurPosition() : 0);
    if (f & 0x400u) end = cmd->end + ((f & 0x800u) ? e->CurPosition() : 0);
    // 65520 is normal speed, so 32760 plays at 0.5.
    if (f & 0x10u) speed = cmd->speed / 65520.0;
    if (start != -1 || end != -1)
      e->PlayFromTo(start, end, 0, speed);
    else if (speed != 1.0)
      e->PlayAtSpeed(speed);
    else
      e->Play();
    return e->SetModeRouted(cmd, true);
  }
  case MCMD_EJECT:
    e->Eject();
    return e->SetModeRouted(cmd, true);
  default: return e->SetMode(cmd);
  }
}

// State.
SOURCE_INT(CurState, -1)
KVPREVIEW_API double KVPreview_CurSpeed(KVPREVIEW h)
{
  ENGINE_OR(h, -1.0);
  return e->CurSpeed();
}
SOURCE_INT(CurTrack, -1)
KVPREVIEW_API int32_t KVPreview_CurTcType(KVPREVIEW h, int32_t which)
{
  ENGINE_OR(h, -1);
  return e->CurTcType(which);
}
SOURCE_INT(Duration, -1)
SOURCE_INT(LastFrame, -1)
SOURCE_INT(Tracks, -1)
KVPREVIEW_API int32_t KVPreview_CurPosition(KVPREVIEW h, char* text)
{
  ENGINE_OR(h, -1);
  const int32_t p = e->CurPosition();
  timecodeText(p, e->CurTcType(0), 0x32100u, text);
  return p;
}
KVPREVIEW_API int32_t KVPreview_CurTC(KVPREVIEW h, int32_t which, char* text)
{
  ENGINE_OR(h, -1);
  const int32_t tc = e->CurTC(which);
  if (text) {
    // For selector 8 the engine may supply the text itself; when it answers -1 the text is built
    // from the number.
    if (which == 8 && e->CurTcText(text) != -1) return tc;
    timecodeText(tc, e->CurTcType(which), 0x32100u, text);
  }
  return tc;
}
KVPREVIEW_API int32_t KVPreview_CurUB(KVPREVIEW h, int32_t which, char* text)
{
  ENGINE_OR(h, -1);
  const int32_t ub = e->CurUB(which);
  if (text) {
    char buf[64] = "";
    tcconvCodeToText((uint32_t)ub, 0x20100u, buf);
    strcpy(text, buf);
  }
  return ub;
}
KVPREVIEW_API int32_t KVPreview_CurDATA(KVPREVIEW h, int32_t which, int32_t* out)
{
  ENGINE_OR(h, -1);
  const int32_t v = e->CurDATA(which);
  if (out) *out = v;
  return 0;
}
KVPREVIEW_API int32_t KVPreview_GetCurExtendedData(KVPREVIEW h, void** data, int32_t* size)
{
  if (size) *size = 0;
  ENGINE_OR(h, -1);
  if (!data || !size) return -1;
  int32_t n = 0;
  // Two calls: the first, without a buffer, asks for the size, and the second fills the block. The
  // current frame may change between them; if the second call then reports more than was
  // allocated, the block is freed and the call fails.
  e->GetCurExtendedData(nullptr, &n);
  if (n <= 0) return -1;
  void* p = malloc((size_t)n);
  if (!p) return -1;
  int32_t m = n;
  if (e->GetCurExtendedData(p, &m) == -1 || m > n) {
    free(p);
    *data = nullptr;
    return -1;
  }
  *data = p;
  *size = m;
  return 0;
}

// Source.
SOURCE_INT(SourceHeight, -1)
SOURCE_INT(SourceWidth, -1)
SOURCE_INT(SourceAspectRatio, -1)
SOURCE_INT(SourceBitDepth, -1)
SOURCE_INT(SourceRate, -1)
SOURCE_INT(SourceScale, -1)
SOURCE_INT(SourceFourCC, -1)
SOURCE_INT(SourceBitRate, -1)
SOURCE_INT(SourceVideoBitRate, -1)
SOURCE_INT(SourceAudioBitRate, -1)
SOURCE_INT(SourceFrameSize, 0)
SOURCE_INT(SourceVideoFrameType, -1)
SOURCE_INT(SourceAudioFourCC, -1)
SOURCE_INT(SourceAudioFrequency, -1)
SOURCE_INT(SourceAudioBitsPerSample, -1)
SOURCE_INT(VideoTBCSetup, -1)
SOURCE_INT(VideoTBCVideo, -1)
SOURCE_INT(VideoTBCHue, -1)
SOURCE_INT(VideoTBCChroma, -1)
SOURCE_INT(AudioOutputLevel, -1)
SOURCE_INT(AudioBassLevel, -1)
SOURCE_INT(AudioTrebleLevel, -1)
SOURCE_INT(TargetTop, 0)
SOURCE_INT(TargetLeft, 0)
SOURCE_INT(TargetWidth, 1920)
SOURCE_INT(TargetHeight, 1080)
SOURCE_INT(IsDisplayOutput, -1)
SOURCE_INT(HasOutput, -1)

#define SET_INT(fn)                                                 \
  KVPREVIEW_API int32_t KVPreview_##fn(KVPREVIEW h, int32_t value) \
  {                                                                 \
    ENGINE_OR(h, -1);                                               \
    return e->fn(value);                                            \
  }
SET_INT(SetVideoTBCSetup)
SET_INT(SetVideoTBCVideo)
SET_INT(SetVideoTBCHue)
SET_INT(SetVideoTBCChroma)
SET_INT(SetAudioOutputLevel)
SET_INT(SetAudioBassLevel)
SET_INT(SetAudioTrebleLevel)

KVPREVIEW_API int32_t KVPreview_SourceVideoChannels(KVPREVIEW h)
{
  ENGINE_OR(h, 0);
  const int32_t n = e->SourceVideoChannels();
  // Channel sets are 32-bit masks here, so a count above 32 is treated as unusable and answered as
  // 0.
  return n < 33 ? n : 0;
}
KVPREVIEW_API int32_t KVPreview_SourceAudioChannels(KVPREVIEW h, int32_t* out)
{
  ENGINE_OR(h, 0);
  const int32_t n = e->SourceAudioChannels(out);
  return n < 33 ? n : 0;
}
KVPREVIEW_API int32_t KVPreview_SourceFileName(KVPREVIEW h, char* text)
{
  ENGINE_OR(h, -1);
  if (!text) return -1;
  const char* n = e->SourceFileName();
  // The caller's buffer must hold 4096 bytes; a longer name is cut and still terminated.
  snprintf(text, 4096, "%s", n ? n : "");
  return 0;
}
KVPREVIEW_API int32_t KVPreview_SourceMetaDataSTR(KVPREVIEW h, int32_t id, wchar_t** text)
{
  ENGINE_OR(h, -1);
  if (!text) return -1;
  const char* t = e->SourceMetaDataSTR(id);
  if (!t || !*t) return -1;
  // The host's texts are UTF-8; at most 1024 characters are kept.
  constexpr uint32_t kMaxChars = 1024;
  const int32_t need = kvStr_UTF8_to_wide(t, -1, nullptr, 0);
  const size_t len = need < (int32_t)kMaxChars ? (size_t)need : kMaxChars;
  // Zeroed, and longer than the len + 1 units offered to the conversion, so the text ends in a
  // zero even when it is cut at 1024. The caller owns the block and returns it through
  // KVPreview_Free.
  wchar_t* w = static_cast<wchar_t*>(calloc(len + 3, sizeof(wchar_t)));
  if (!w) return -1;
  kvStr_UTF8_to_wide(t, -1, w, (uint32_t)len + 1);
  *text = w;
  return 0;
}
KVPREVIEW_API int32_t KVPreview_SourceMetaDataDWORD(KVPREVIEW h, int32_t id, int32_t* out)
{
  ENGINE_OR(h, -1);
  const int32_t v = e->SourceMetaDataDWORD(id);
  if (out) *out = v;
  return v;
}

// Adjustments.
KVPREVIEW_API double KVPreview_VideoTBCGamma(KVPREVIEW h)
{
  ENGINE_OR(h, -1.0);
  return e->VideoTBCGamma();
}
KVPREVIEW_API int32_t KVPreview_SetVideoTBCGamma(KVPREVIEW h, double value)
{
  ENGINE_OR(h, -1);
  return e->SetVideoTBCGamma(value);
}
KVPREVIEW_API int32_t KVPreview_SetVideoLUT(KVPREVIEW h, int32_t lut)
{
  ENGINE_OR(h, -1);
  int32_t copy = lut;
  return e->SetVideoLUT(&copy);
}
KVPREVIEW_API int32_t KVPreview_AudioLevels(KVPREVIEW h, int32_t pair, int32_t* a, int32_t* b, int32_t* c, int32_t* d)
{
  if (!a || !b || !c || !d) return -2;
  ENGINE_OR(h, -1);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = MCMD_ITEM_AUDIO_LEVELS;
  // Two bits per stereo pair: pair 0 is 3, pair 2 is 3 << 4 = 0x30, and pair 15 fills the top two
  // bits. A pair outside 0 to 15 gives an empty mask instead of an undefined shift.
  cmd.audioMask = (pair >= 0 && pair < 16) ? 3u << (2 * pair) : 0;
  cmd.videoMask = cmd.dataMask = 0;
  // Cleared so that the levels read as 0 when the command brings no answer, since its result is
  // not tested.
  cmd.value = cmd.start = cmd.end = 0;
  cmd.flags = 0x10520;
  // The answer packs two 16-bit levels in each field: a and c are the low and high halves of end,
  // b and d those of start. An end of 0x00200010 gives a = 16 and c = 32.
  e->SetMode(&cmd);
  *a = cmd.end & 0xFFFF;
  *c = (int32_t)((uint32_t)cmd.end >> 16);
  *b = cmd.start & 0xFFFF;
  *d = (int32_t)((uint32_t)cmd.start >> 16);
  return 0;
}
KVPREVIEW_API int32_t KVPreview_AudioLoudness(KVPREVIEW h, int32_t selector, int32_t* out)
{
  if (!out) return -2;
  ENGINE_OR(h, -1);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = MCMD_ITEM_AUDIO_LEVELS;
  cmd.speed = selector;
  cmd.audioMask = 3;
  cmd.videoMask = cmd.dataMask = 0;
  cmd.value = cmd.start = cmd.end = 0;
  cmd.flags = 0x10530;
  e->SetMode(&cmd);
  *out = cmd.value;
  return 0;
}

// Output window.
KVPREVIEW_API int32_t KVPreview_TargetRect(KVPREVIEW h, int32_t left, int32_t top, int32_t width, int32_t height)
{
  ENGINE_OR(h, -1);
  return e->TargetRect(left, top, width, height);
}
KVPREVIEW_API int32_t KVPreview_SetTargetAspectRatio(KVPREVIEW h, int32_t code)
{
  ENGINE_OR(h, -1);
  e->SetTargetAspectRatio(code);
  return 0;
}
KVPREVIEW_API int32_t KVPreview_SetPictureOffset(KVPREVIEW h, int32_t x, int32_t y)
{
  ENGINE_OR(h, -1);
  return e->SetPictureOffset(x, y);
}
KVPREVIEW_API int32_t KVPreview_SetWindowName(KVPREVIEW h, const char* name)
{
  ENGINE_OR(h, -1);
  e->SetWindowName(name);
  return 0;
}
KVPREVIEW_API int32_t KVPreview_SetNoSilence(KVPREVIEW h, int32_t value)
{
  ENGINE_OR(h, -1);
  e->SetNoSilence(value);
  return 0;
}
KVPREVIEW_API int32_t KVPreview_SaveCurFrame(KVPREVIEW h, const wchar_t* path, int32_t frame)
{
  ENGINE_OR(h, -1);
  const std::string p = toUtf8(path);
  return e->SaveCurFrame(p.c_str(), frame);
}
