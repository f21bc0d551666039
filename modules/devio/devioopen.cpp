// Board creation at open: avOpen reads the process settings, sizes the
// frame pool, then channel by channel tries the board back-ends in one fixed
// order until one opens, attaches audio boards and chooses the master board.
// The order lives here and nowhere else; back-ends fill their slot of it
// with DevioRegisterBoardKind, and an empty slot is passed over.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <exception>

#include "devio.h"
#include "deviobase.h"
#include "framemem.h"
#include "kvconfigkeys.h"

// Opens the video and audio boards for one request and hands back a single handle, or null when no
// usable set of boards results. Back-ends first register a factory for their slot; an open then
// settles flags and memory size under the open lock, and runs the board steps without it. The
// video phase comes first because it can change the flags, the signal format and the handle's
// audio fields, which the audio phase then reads. One per-open state record carries these values
// between the phases, while the settings and open count are shared by the process. The end also
// builds and frees the list of board families a user can pick from.
#define DEVIO_TAG "DevIO"
#define DEVIO_SOURCE "devioopen"
#define DEVIO_VERSION "8.0.0.154"

namespace {

// One slot of the cascade. A null factory marks the slot as empty; a null probe means the factory
// is tried without asking first.
struct BoardKind {
  DevioBoardFactory factory;
  DevioBoardProbe probe;
};
// Static storage starts zeroed, so a slot that was never registered has a null factory and the try
// functions pass over it.
BoardKind g_kinds[DEVIO_SLOT_COUNT];

void warn(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" DEVIO_TAG "): %s\n", text); }
void caution(const char* text) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(" DEVIO_TAG "): %s\n", text); }
void logException(const char* what, int line, const std::exception* e)
{
  ErrOut("ERROR: Exception %s\n%s(%d) %s", what, DEVIO_SOURCE, line, e ? e->what() : "");
}

// The bits of the first channel of a mask (its lowest bit); 0 for 0.
uint32_t isolateChannel(uint32_t mask) { return mask & (~mask + 1u); }
// Takes the two lowest set bits, which need not be neighbours: 0x0F gives 0x03, 0x2C gives 0x0C
// and 0x05 gives 0x05. A mask with one bit comes back unchanged and 0 gives 0, which ends the
// group walk in audioBoards.
uint32_t firstPair(uint32_t mask)
{
  uint32_t a = isolateChannel(mask);
  return a | isolateChannel(mask & ~a);
}

bool startsWithNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, strlen(prefix)) == 0; }

// Acts on the whole process, not on the calling thread. A refusal is only logged, so the open that
// asked for it still succeeds.
void raisePriority()
{
  if (g_devioSettings.disableRealTime) return;
  if (!kvOSSetPriorityClass(kvOSGetCurrentProcess(), 256)) warn("Unable to set real time priority");
}

// One step of the video cascade.
struct VideoStep {
  int32_t slot;
  const char* event;      // event-log text
  // Used as the format string with the flags as its one argument. Null leaves the logging to the
  // caller.
  const char* success;    // log line; may carry %08X with the flags
  const char* exception;  // "ERROR: Exception <this>\n..."
  bool videoOpenTest;     // a non-zero OpenVideo answer counts as a failed open
  // When set, a successful open of this step calls raisePriority.
  bool realTime;
};

constexpr VideoStep kShMem = {DEVIO_SLOT_SHMEM, "Found and opened AVShMem", "HARDWARE: Using AVShMem", "avShMem video", true, true};
constexpr VideoStep kStream = {DEVIO_SLOT_STREAM, "Found and opened CStreamClass", "HARDWARE: Using CStreamClass",
                               "AVStream video", true, true};
constexpr VideoStep kFabric = {DEVIO_SLOT_FABRIC, "Found and opened CAVMatroxFabric", "HARDWARE: Using CAVMatroxFabric",
                               "CAVMatroxFabric video", true, true};
constexpr VideoStep kMediaFile = {DEVIO_SLOT_MEDIAFILE, "Found and opened AVMediaFile", "HARDWARE: Using AVMediaFile",
                                  "AVMediaFile video", true, true};
constexpr VideoStep kAja = {DEVIO_SLOT_AJA, "Found and opened AJA video board", "HARDWARE: Using Aja Kona %08X",
                            "avOpen AjA", false, true};
constexpr VideoStep kAjaSlave = {DEVIO_SLOT_AJA_SLAVE, "Found and opened AJA video board in shared mode",
                                 "HARDWARE: Using Aja Kona Shared %08X", "avOpen AjA", false, true};
constexpr VideoStep kBlueFish = {DEVIO_SLOT_BLUEFISH, "Found and opened BlueFish444 video board", "HARDWARE: Using BlueFish444",
                                 "avOpen BlueFish444", false, true};
constexpr VideoStep kDeckLink = {DEVIO_SLOT_DECKLINK, "Found and opened BlackMagic video board",
                                 "HARDWARE: Using BlackMagic DeckLink et al", "avOpen BlackMagic", false, false};
constexpr VideoStep kMatrox = {DEVIO_SLOT_MATROX, "Found and opened Matrox video board", "HARDWARE: Using Matrox Uncompressed",
                               "", false, true};
constexpr VideoStep kDekTec = {DEVIO_SLOT_DEKTEC, "Found and opened DekTec video board", "HARDWARE: Using DekTec",
                               "avOpen DekTec", false, true};
constexpr VideoStep kDeltaCast = {DEVIO_SLOT_DELTACAST, "Found and opened Deltacast video board", "HARDWARE: Using Deltacast",
                                  "avOpen Deltacast", false, true};
constexpr VideoStep kMagewell = {DEVIO_SLOT_MAGEWELL, "Found and opened CAVMagewellUSB video board",
                                 "HARDWARE: Using CAVMagewellUSB", "avOpen CAVMagewellUSB", false, false};
// The IP video board raises only its own named threads (where permitted),
// never the whole process.
constexpr VideoStep kIpVideo = {DEVIO_SLOT_IPVIDEO, "Found and opened IP Video", "HARDWARE: Using IP Video", "avOpen IP video",
                                true, false};
constexpr VideoStep kDirectShow = {DEVIO_SLOT_DIRECTSHOW, "Found and opened AvDirect video board", "HARDWARE: Using AvDirectShow",
                                   "avOpen DirectShow", true, true};
constexpr VideoStep kNdi = {DEVIO_SLOT_NDI, "Found and opened AVNDI", "HARDWARE: Using AVNDI", "avOpen NDI video", true, true};
constexpr VideoStep kScreenCap = {DEVIO_SLOT_SCREENCAP, "Found and opened ScreenCap", "HARDWARE: Using ScreenCap",
                                  "avOpen ScreenCap", true, true};
// The success text is null because videoPassLate chooses between two lines, depending on whether
// the display was added to a hardware channel or stands in for one.
constexpr VideoStep kVga = {DEVIO_SLOT_VGA, "Found and opened VGA board", nullptr, "avOpen VGA", false, false};

// State of one avOpen call, passed by reference through the video and audio phases. It only points
// to the handle; avOpen stays responsible for returning or freeing it.
struct OpenState {
  AvHandle* h;
  // Grows while boards open: shared Aja adds the no-audio flag and screen capture adds the PC
  // audio flag. The passes work from a copy taken at entry, so such additions count from the next
  // pass and in the audio phase.
  uint32_t flags;
  uint32_t channel;     // low byte of the flags
  uint32_t compression; // of the caller's video record
  // Starts from the earlier settings and is replaced by each opened board that reports a non-zero
  // format. The audio boards get the resulting value through SetVideoRate.
  uint32_t signalFormat;
  const char* name;     // source name with flag 0x1000
  void* window;
  // A board other than the display took a channel in this open (opens on
  // other threads keep their own).
  bool hardwareOpen = false;
};

// Creates, opens and keeps the board of one step at videoBoards[videoCount];
// true when it opened.
bool tryVideo(OpenState& o, const VideoStep& st, uint32_t flags, void* arg)
{
  // Tries one step and leaves the handle's slot empty again on failure, so the cascade can go on
  // with the next back-end at the same index. The caller advances videoCount after a success;
  // until then the new board sits at videoBoards[videoCount].
  const BoardKind& k = g_kinds[st.slot];
  if (!k.factory || (k.probe && !k.probe(flags))) return false;
  AvHandle* h = o.h;
  const uint32_t n = h->videoCount;
  CDevio* b = nullptr;
  // Clears the handle's slot along with deleting the board, so a later discardHandle cannot reach
  // the deleted object. If the factory itself threw, b is still null and the delete does nothing.
  auto drop = [&] {
    delete b;
    h->videoBoards[n] = nullptr;
  };
  try {
    b = k.factory(flags);
    if (!b) return false;
    h->videoBoards[n] = b;
    if (b->Open(h->videoMask, o.compression, flags, arg) != 0) {
      drop();
      return false;
    }
    kvEventLog_Event(2, 10, "Hardware", st.event, "", "n/a");
    // The board's own answer replaces the single channel the walk had put here. A board that
    // reports several channels can thus serve several bits of the mask in one pass.
    h->videoChannels[n] = b->GetVideoChannels();
    uint32_t opened = b->OpenVideo(h->videoChannels[n]);
    if (st.videoOpenTest && opened != 0) {
      drop();
      return false;
    }
  } catch (const std::exception& e) {
    // An exception counts as a failed step, not as a failed open: it is logged, the board is
    // dropped and the next back-end gets its turn.
    logException(st.exception, __LINE__, &e);
    drop();
    return false;
  } catch (...) {
    logException(st.exception, __LINE__, nullptr);
    drop();
    return false;
  }
  // A board that reports 0 leaves the format from the settings or from an earlier board in force.
  if (b->m_signalFormat) o.signalFormat = b->m_signalFormat;
  if (st.slot != DEVIO_SLOT_VGA) o.hardwareOpen = true;
  if (st.success) ErrOut(st.success, flags);
  if (st.realTime) raisePriority();
  return true;
}

// Flags for the shared-memory board: the channel number named after the
// source identifier.
uint32_t shMemFlags(uint32_t flags, const char* name)
{
  static constexpr struct {
    const char* text;
    uint32_t channel;
  } kSources[] = {{"Devio", 0}, {"AdobeTransmitter", 1}, {"AvidHwSdk", 2}, {"OpenFX", 3}, {"Assimilate", 4}, {"ArVr3D", 5}};
  // Skips the identifier by length alone, so the caller must have checked that the name starts
  // with it; videoPass does so earlier in the same condition. The low byte of the flags is then
  // replaced: identifier plus "OpenFX" turns flags 0x1005 into 0x1003. An unlisted name gets
  // channel 0.
  const char* rest = name + strlen(AV_SHMEM_IDENTIFIER);
  uint32_t channel = 0;
  for (const auto& s : kSources)
    if (strcasecmp(rest, s.text) == 0) channel = s.channel;
  return (flags & ~0xFFu) | channel;
}

// The steps of one pass before the channel limit; true when a board opened.
bool videoPass(OpenState& o, bool displayFirst)
{
  // Tries the steps in order and stops at the first that opens, so one pass adds at most one
  // board. Each step has a mask of flag bits that rule it out. Masks that contain 0x1000, the name
  // flag, keep a step out of opens by name. With displayFirst the whole pass is skipped, leaving
  // the turn to the display step in videoPassLate.
  DevioProcessSettings& s = g_devioSettings;
  const uint32_t f = o.flags;
  const bool hw = o.hardwareOpen;
  const bool named = (f & AV_OPEN_NAME) && o.name;
  auto none = [&](uint32_t bits) { return (f & bits) == 0; };

  if (!displayFirst) {
    if (named && !hw && !s.disableAVShMem && none(0x40020000u) && startsWithNoCase(o.name, AV_SHMEM_IDENTIFIER) &&
        tryVideo(o, kShMem, shMemFlags(f, o.name), const_cast<char*>(o.name)))
      return true;
    // The excluded prefixes keep these network names from being taken here: "mtx:" has its own
    // step right below and "ndi:" is left for the NDI step in videoPassLate.
    if (named && !hw && !s.disableAVStream && none(0x40020000u) && kvOSIsNetworkSource(o.name) &&
        !startsWithNoCase(o.name, "ndi:") && !startsWithNoCase(o.name, "mtx:") && !startsWithNoCase(o.name, "sdi:") &&
        !startsWithNoCase(o.name, "s2110:") && !startsWithNoCase(o.name, "s2022:") &&
        tryVideo(o, kStream, f, const_cast<char*>(o.name)))
      return true;
    if (named && startsWithNoCase(o.name, "mtx:")) {
      // Naming a Matrox fabric source with a non-zero channel number overrides the disable
      // setting. This writes the process-wide settings record, so it reaches beyond the current
      // open.
      if (o.channel) s.disableMatroxFabric = 0;
      if (!hw && !s.disableMatroxFabric && none(0x40020000u) && tryVideo(o, kFabric, f, const_cast<char*>(o.name)))
        return true;
    }
    if (named && !hw && !s.disableAVMediafile && none(0x40020000u) && kvOSFileExists(o.name) &&
        !kvOSFileIsDir(o.name) && tryVideo(o, kMediaFile, f, const_cast<char*>(o.name)))
      return true;
    // Forcing shared mode wins over the Aja disable setting and skips the exclusive attempt.
    // Otherwise the exclusive open goes first and shared mode is the fallback when it fails.
    if ((s.forceAjaKonaSlave || !s.disableAjaKona) && none(0x40021000u)) {
      if (!s.forceAjaKonaSlave && tryVideo(o, kAja, f, nullptr)) return true;
      // A shared Aja board brings no audio: the flag makes avOpen zero the caller's audio mask and
      // skip the audio phase, and the handle's own audio fields are cleared to match.
      if (tryVideo(o, kAjaSlave, f, nullptr)) {
        o.flags |= AV_OPEN_NO_AUDIO;
        o.h->audioCount = 0;
        o.h->audioMask = 0;
        return true;
      }
    }
    // Unlike the named steps and the IP step, the steps from here to Magewell do not ask whether
    // hardware is already open. That lets later passes of one open add further boards for the
    // remaining channels.
    if (!s.disableBlueFish444 && none(0x40021000u) && tryVideo(o, kBlueFish, f, nullptr)) return true;
    if (!s.disableDecklink && none(0x40029000u) && tryVideo(o, kDeckLink, f, nullptr)) return true;
    if (!s.disableMatrox && none(0x40021000u) && tryVideo(o, kMatrox, f, nullptr)) return true;
    if (!s.disableDekTec && none(0x40021000u) && tryVideo(o, kDekTec, f, nullptr)) return true;
    if (!s.disableDeltaCast && none(0x40021000u) && tryVideo(o, kDeltaCast, f, nullptr)) return true;
    if (!s.disableMagewell && none(0x40029000u) && tryVideo(o, kMagewell, f, nullptr)) return true;
    if (!o.hardwareOpen && !s.disableIPVideo && none(0x40021000u) && tryVideo(o, kIpVideo, f, nullptr)) return true;
  }
  return false;
}

// The steps after the channel limit: capture, NDI, screen capture, display.
bool videoPassLate(OpenState& o, bool displayOnly)
{
  // Runs after avOpen has checked the channel number against its limit. With displayOnly set,
  // capture, NDI and screen capture are passed over and only the display is tried.
  DevioProcessSettings& s = g_devioSettings;
  const uint32_t f = o.flags;
  auto none = [&](uint32_t bits) { return (f & bits) == 0; };
  if (!displayOnly) {
    const bool hw = o.hardwareOpen;
    if (!hw && !s.disableAVDirectShow && none(0x40025000u) && tryVideo(o, kDirectShow, f, nullptr)) return true;
    if (!hw && !s.disableAVNDI && none(0x40020000u) && tryVideo(o, kNdi, f, const_cast<char*>(o.name))) return true;
    if (!hw && !s.disableScreenCap && none(0x40034000u) && tryVideo(o, kScreenCap, f, nullptr)) {
      // Makes the audio phase look for sound on the PC: it allows the WASAPI attempt and rules out
      // the WAVE one.
      o.flags |= AV_OPEN_PC_AUDIO;
      if (s.disableWASAPI && s.disableASIO && (s.disableWave || s.waveInDisable))
        ErrOut("ScreenCap All Audio Input Disabled - re-enabled WASAPI\n");
      return true;
    }
  }
  const bool hw = o.hardwareOpen;
  if (none(0x18000u) && none(AV_OPEN_NO_VIDEO) && ((f & AV_OPEN_ADD_DISPLAY) || (!hw && o.channel == 0))) {
    if (tryVideo(o, kVga, f, o.window)) {
      if (f & AV_OPEN_ADD_DISPLAY) ErrOut("Added DVI-VGA Preview to hardware channel (DirectX/OpenGL/GDI)\n");
      else ErrOut("HARDWARE: Using DVI-VGA Preview (DirectX/OpenGL/GDI)\n");
      return true;
    }
  }
  return false;
}

// Closes and deletes every board of a handle that failed to open, and frees it.
void discardHandle(AvHandle* h)
{
  // Walks every slot instead of stopping at videoCount, because a board that has just opened is in
  // its slot before the count is advanced.
  for (int i = 0; i < DEVIO_HANDLE_BOARDS; ++i) {
    CDevio* b = h->videoBoards[i];
    if (!b) continue;
    b->Close();
    // A video board that also serves audio sits in both arrays. Clearing every slot that names it
    // before the delete keeps it from being closed and deleted a second time by the loops below.
    for (CDevio*& v : h->videoBoards)
      if (v == b) v = nullptr;
    for (CDevio*& a : h->audioBoards)
      if (a == b) a = nullptr;
    delete b;
  }
  for (CDevio*& a : h->audioBoards)
    if (a) {
      // The pointer is copied first because the inner loop nulls the very slot that a refers to.
      CDevio* b = a;
      b->Close();
      for (CDevio*& x : h->audioBoards)
        if (x == b) x = nullptr;
      delete b;
    }
  DevioHandleFree(h);
}

// A PC audio board for group k; true when it opened and serves the group.
bool tryPcAudio(OpenState& o, int32_t slot, const char* what)
{
  // Opens a PC audio board into the slot at audioCount and leaves the count to audioBoards.
  // Failure of any kind leaves the slot empty and the board deleted, so the next kind can be tried
  // for the same group.
  const BoardKind& kind = g_kinds[slot];
  if (!kind.factory || (kind.probe && !kind.probe(o.flags))) return false;
  AvHandle* h = o.h;
  const uint32_t k = h->audioCount;
  CDevio* b = nullptr;
  try {
    b = kind.factory(o.flags);
    if (!b) return false;
    if (b->Open(h->audioMask, 0, o.flags, nullptr) != 0) {
      delete b;
      return false;
    }
    h->audioBoards[k] = b;
    h->audioChannels[k] = b->GetAudioChannels();
    b->OpenAudio(h->audioChannels[k]);
    b->SetVideoRate(o.signalFormat);
    // Hands the PC audio board the wave vector of the first video board, when there is one.
    if (CDevio* v = h->videoBoards[0]) b->SetWaveVector(v->GetWaveVector());
    return true;
  } catch (const std::exception& e) {
    logException(what, __LINE__, &e);
  } catch (...) {
    logException(what, __LINE__, nullptr);
  }
  // The exception may have come after the board was stored, so the slot is cleared before the
  // delete.
  if (h->audioBoards[k] == b) h->audioBoards[k] = nullptr;
  delete b;
  return false;
}

// Serves the audio mask in groups of up to two channels, trying for each the video board of the
// same index, then WASAPI, ASIO and WAVE. The PC kinds need audioBoards[0] to be empty, so they
// can serve only the first group; later groups depend on a video board. The first group without a
// board ends the walk.
void audioBoards(OpenState& o)
{
  const DevioProcessSettings& s = g_devioSettings;
  AvHandle* h = o.h;
  uint32_t remaining = h->audioMask;
  h->audioChannels[0] = firstPair(remaining);
  remaining &= ~h->audioChannels[0];
  bool wasapiTried = false, asioTried = false, asioOpened = false;
  while (h->audioCount < DEVIO_HANDLE_BOARDS && h->audioChannels[h->audioCount]) {
    const uint32_t k = h->audioCount;
    const uint32_t group = h->audioChannels[k];
    bool served = false;
    if (!(o.flags & (AV_OPEN_NO_VIDEO_AUDIO | AV_OPEN_NO_AUDIO)) && !s.noInternalAudioVideo) {
      try {
        CDevio* v = h->videoBoards[k];
        if (!v) ErrOut("No video driver opened\n");
        else if (!v->HasAudio()) ErrOut("Video driver has no audio\n");
        else if ((v->GetAudioChannels() & group) != group)
          ErrOut("No audio channels %d %d\n", (int)v->GetAudioChannels(), (int)group);
        else {
          ErrOut("\nAudioChannelsInternalToVideo");
          h->audioBoards[k] = v;
          v->SetVideoRate(o.signalFormat);
          // A non-zero answer from OpenAudio credits the board with the whole requested mask, zero
          // with just its own channels. With mask 0x0F and first group 0x03, a board offering 0x03
          // can end up with 0x0F.
          h->audioChannels[k] = v->OpenAudio(h->audioMask) ? h->audioMask : v->GetAudioChannels();
          // The video board takes all the audio, so no further group is formed.
          remaining = 0;
          served = true;
        }
      } catch (const std::exception& e) {
        logException("avOpen InternalAudio", __LINE__, &e);
        // Only the audio slot is cleared. The board is still held by its video slot and must not
        // be deleted here.
        h->audioBoards[k] = nullptr;
      } catch (...) {
        logException("avOpen InternalAudio", __LINE__, nullptr);
        h->audioBoards[k] = nullptr;
      }
    } else {
      ErrOut("No internal audio %d %d %d %d\n", 0, (int)((o.flags & AV_OPEN_NO_VIDEO_AUDIO) != 0),
             (int)((o.flags & AV_OPEN_NO_AUDIO) != 0), (int)s.noInternalAudioVideo);
    }
    const bool free0 = !h->audioBoards[0];
    if ((o.flags & AV_OPEN_PC_AUDIO) && !wasapiTried && free0 && !s.disableWASAPI && !served && !h->audioBoards[k]) {
      wasapiTried = true;
      served = tryPcAudio(o, DEVIO_SLOT_WASAPI, "avOpen WASAPI");
    }
    if (!asioTried && !h->audioBoards[0] && !s.disableASIO && !served && !h->audioBoards[k]) {
      asioTried = true;
      served = asioOpened = tryPcAudio(o, DEVIO_SLOT_ASIO, "avOpen ASIO");
    }
    // WAVE is left out when PC audio was asked for, the case in which WASAPI is tried. ASIO is
    // tried in both cases.
    if (!h->audioBoards[0] && !asioOpened && !s.disableWave && !(o.flags & AV_OPEN_PC_AUDIO) && !served &&
        !h->audioBoards[k])
      served = tryPcAudio(o, DEVIO_SLOT_WAVE, "avOpen WAVE");

    remaining &= ~group;
    if (h->audioBoards[k] && served) {
      h->audioCount += 1;
      if (h->audioCount < DEVIO_HANDLE_BOARDS) h->audioChannels[h->audioCount] = firstPair(remaining);
    } else {
      // A zero channel mask marks the end of the used entries. Groups served before this one keep
      // their boards.
      h->audioChannels[k] = 0;
      break;
    }
  }
}

// Cautions about the settings in force, in their fixed order.
void logCautions(uint32_t flags)
{
  const DevioProcessSettings& s = g_devioSettings;
  // Plain rows are written as they stand; the others go through caution, which adds the prefix and
  // the line end.
  struct Row {
    bool on;
    const char* text;
    bool plain;
  };
  // The two texts with numbers are formatted before the table because its rows only point to them,
  // so these buffers must last until the loop is done.
  char plainVga[96];
  snprintf(plainVga, sizeof plainVga, "\nInternal channel forced to VGA preview (0x%08X)\n", flags);
  char skip[64];
  snprintf(skip, sizeof skip, "CAUTION: Skipping %d boards", (int)s.skipBoards);
  // Most rows report something switched off, but the real-time and IP rows appear when the feature
  // is on. The Tbc4 row is printed each time, with its text chosen at the limit of 99.
  const Row rows[] = {
    {s.productionMode != 0, "InProductionMode", false},
    {s.waveExtensible == 0, "StereoWaveOnly", false},
    {(flags & AV_OPEN_NO_VIDEO) || ((flags & AV_OPEN_PREVIEW_ONLY) && (flags & 0x100u)), plainVga, true},
    {s.noInternalAudioVideo != 0, "InternalAudioDisabled", false},
    {s.disableWave != 0, "WaveDisabled", false},
    {s.disableASIO != 0, "ASIOAudioDisabled", false},
    {s.disableSDLAudio != 0, "SDLAudioDisabled", false},
    {s.disablePortAudio != 0, "PortAudioDisabled", false},
    {s.disableDirectSound != 0, "DirectSoundDisabled", false},
    {s.disableViewGraphics != 0, "ViewGraphicsDisabled", false},
    {s.disableDigiSuite != 0, "DigiSuiteDisabled", false},
    {s.disableDigiServer != 0, "DigiServerDisabled", false},
    {s.disableMatrox != 0, "MatroxUncompressedDisabled", false},
    {s.disableVFW != 0, "VFWDisabled", false},
    {s.disableDVM != 0, "DVMDisabled", false},
    {s.disableVGA != 0, "VGADisabled", false},
    {s.disableDCxNT != 0, "DCxNTDisabled", false},
    {s.disableAudio != 0, "AudioDisabled", false},
    {s.disableVideo != 0, "VideoDisabled", false},
    {s.disableRealTime == 0, "RealTimeEnabled!!!", false},
    {true, s.tbc4 >= 99 ? "Tbc4ForcedOn" : "Tbc4Disabled", false},
    {s.disableVideoPump3 != 0, "VideoPump3Disabled", false},
    {s.disableAjaKona != 0, "AjaKonaDisabled", false},
    {s.disableAVShMem != 0, "CorvanePlugInBridgeDisabled", false},
    {s.disableAVcdi != 0, "CorvaneCDIDisabled", false},
    {s.disableAVMediafile != 0, "CorvaneMediafileDisabled", false},
    {s.disableAjaNtv4 != 0, "AjaNtv4Disabled", false},
    {s.disableBlueFish444 != 0, "BlueFish444Disabled", false},
    {s.disableDigitalRapids != 0, "DigitalRapidsDisabled", false},
    {s.disableDecklink != 0, "BlackMagicDeckLinkDisabled", false},
    {s.disableUltrascope != 0, "UltrascopeDisabled", false},
    {s.disableDeltaCast != 0, "DeltacastDisabled", false},
    {s.disableAVDirectShow != 0, "AvDirectShowDisabled", false},
    {s.disableWASAPI != 0, "WASAPIAudioDisabled", false},
    {s.forceAjaKonaSlave != 0, "ForceAjaKonaSlave", false},
    {s.disableDekTec != 0, "DekTecDisabled", false},
    {s.disableMatroxFabric != 0, "MatroxFabricDisabled", true},
    {s.disableMagewell != 0, "MagewellDisabled", true},
    {s.skipBoards != 0, skip, true},
    {s.disableIPVideo == 0, "Corvane IP channel is enabled", true},
  };
  for (const Row& r : rows) {
    if (!r.on) continue;
    if (r.plain) ErrOut("%s", r.text);
    else caution(r.text);
  }
}

// Frame-pool size wanted for a channel number.
uint64_t poolForChannel(uint32_t channel)
{
  // Sizes run from 512 MiB for channels 0 and 255 and 1 GiB for channel 1 to just under 16 GiB for
  // channel 12. The steps are exact matches, not ranges: channel 3 takes the default of just under
  // 4 GiB, while channel 4 gets nearly 8 GiB.
  switch (channel) {
  case 0:
  case 255: return 0x20000000ull;
  case 1: return 0x40000000ull;
  case 2: return 0x7FE00000ull;
  case 4: return 0x1FFFE0000ull;
  case 8: return 0x2FFFD0000ull;
  case 12: return 0x3FFFC0000ull;
  default: return 0xFFFF0000ull;
  }
}

// Current pool size; the frame memory's "no limit" counts as the largest.
uint64_t currentPool()
{
  DFRAMEMEM_STATS st;
  DFrameMemGetStats(&st);
  // Mapping 0 to the largest value makes the comparison in sizePool treat an unlimited pool as big
  // enough, so it is not replaced by a limited one.
  return st.poolSize ? st.poolSize : UINT64_MAX;
}

// Grows the frame pool to the larger of the stored size and the channel's size, and reports that
// wish through requested. The pool is not shrunk here, except that a tool host gets a fixed size
// and leaves the stored settings alone.
void sizePool(uint32_t flags, uint32_t proxyMode, uint64_t* requested)
{
  DevioProcessSettings& s = g_devioSettings;
  if (g_devio.toolHost) {
    DFrameMem(DFM_SET_POOL, 0x3FF00000u, 0, nullptr);
    *requested = 0x3FF00000ull;
    return;
  }
  uint64_t stored = (uint64_t(s.memoryPoolHi) << 32) | s.memoryPool;
  uint64_t req = stored > poolForChannel(flags & 0xFFu) ? stored : poolForChannel(flags & 0xFFu);
  *requested = req;
  // The request is already reported at this point, so the log line in avOpen shows it even if
  // nothing changes. Raising it for proxy mode below does not alter the reported figure.
  if (req <= currentPool() || (flags & AV_OPEN_NO_VIDEO)) return;
  // Proxy mode needs at least 2 GiB, but this is reached only when the pool has to grow anyway.
  if (proxyMode && req < 0x80000000ull) req = 0x80000000ull;
  // The frame memory takes a 32-bit size; 4 GiB or more means no limit.
  DFrameMem(DFM_SET_POOL, req >= 0x100000000ull ? 0u : uint32_t(req), 0, nullptr);
  // From 4 GiB on, the low word is stored as all ones beside the true high word. Channel 4's
  // 0x1FFFE0000 is kept as high 1 and low 0xFFFFFFFF, which reads back as 0x1FFFFFFFF, so the
  // stored value is not below the request.
  uint32_t lo = req >= 0x100000000ull ? 0xFFFFFFFFu : uint32_t(req);
  uint32_t hi = uint32_t(req >> 32);
  // The last argument 1 writes the value, where the reads pass 0. avOpen saves the modified
  // configuration near its end.
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "MemoryPool", &lo, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "MemoryPoolHi", &hi, 1);
  s.memoryPool = lo;
  s.memoryPoolHi = hi;
}

// The audio mask a multi-board video mask allows.
uint32_t limitAudio(uint32_t videoMask, uint32_t audioMask, bool* limited)
{
  static constexpr struct {
    uint32_t video, above, to;
  } kLimits[] = {{3, 63, 15}, {7, 63, 63}, {15, 255, 255}, {31, 1023, 1023}, {63, 4095, 4095}, {127, 0x3FFF, 0x3FFF},
                 {255, 0xFFFF, 0xFFFF}};
  *limited = false;
  // Rows match only the exact masks of 2 to 8 lowest channels; a single board or a mask such as 5
  // passes unchanged. With video mask 3, audio 0x3F is kept but 0xFF is cut to 0x0F, since 63 is
  // the largest mask let through. With video mask 7, 0xFF is cut to 0x3F.
  for (const auto& l : kLimits) {
    if (videoMask != l.video || audioMask <= l.above) continue;
    *limited = true;
    warn(l.video == 3 ? "For multi board, only 2 channels of audio per board or 6 on single out currently supported"
                      : "For multi board, only 2 channels of audio per board currently supported");
    return l.to;
  }
  return audioMask;
}

} // namespace

// Fills or replaces one slot and answers -1 for a number outside the table. A null factory empties
// the slot again and drops its probe too.
int32_t DevioRegisterBoardKind(int32_t slot, DevioBoardFactory factory, DevioBoardProbe probe)
{
  if (slot < 0 || slot >= DEVIO_SLOT_COUNT) return -1;
  g_kinds[slot] = {factory, factory ? probe : nullptr};
  return 0;
}

bool DevioBoardKindRegistered(int32_t slot)
{
  return slot >= 0 && slot < DEVIO_SLOT_COUNT && g_kinds[slot].factory != nullptr;
}

// With the name flag, nameOrVideo is a source name; without it, it is null or an XJQVIDEO record
// of which only the compression is read. The caller owns the handle returned and gives it up
// through avClose. Null means the open failed and left nothing to close.
AvHandle* avOpen(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* nameOrVideo, void*, uint32_t,
                 void* window)
{
  if (videoMask == 0xFFFFFFFFu) return nullptr;
  // The scan, the settings and the open count are shared by opens on other
  // threads; the board opens after them are not held under it (a board's own
  // lock may be held by a thread that opens a monitor display).
  std::unique_lock<std::recursive_mutex> openLock(DevioOpenLock());
  if (!g_devioApi.hardwareScanned) {
    // Set before the scan starts: the lock is recursive, so an open made from within the scan
    // would get in here and must not start another.
    g_devioApi.hardwareScanned = 1;
    ScanHardware();
  }
  // A channel whose settings name a source ("SourceName" under its key)
  // opens that source when its caller gives no name: programs that open
  // boards by number (the preview engine) reach boards found only by name.
  char configured[KV_MAX_PATH];
  // The buffer is declared outside this block because name keeps pointing to it until the open is
  // done. Setting the name flag along with it also stops the text from being read as a video
  // record further down.
  if (!(flags & AV_OPEN_NAME) && !nameOrVideo && (flags & 0xFFu) < 64) {
    char cfgKey[64];
    snprintf(cfgKey, sizeof cfgKey, KVCFG_XJQ_INTERNAL_PREFIX "%u", flags & 0xFFu);
    uint32_t len = sizeof configured;
    configured[0] = 0;
    if (kvCFGValueString(KV_CFG_SHARED, cfgKey, "SourceName", configured, &len, 0) == 0 && configured[0] &&
        strnlen(configured, sizeof configured) < sizeof configured) {
      ErrOut("avOpen: channel %u opens its configured source %s\n", flags & 0xFFu, configured);
      flags |= AV_OPEN_NAME;
      nameOrVideo = configured;
    }
  }
  const char* name = nullptr;
  if (flags & AV_OPEN_NAME) {
    name = static_cast<const char*>(nameOrVideo);
    // A source name must end within a path's length.
    if (!name || strnlen(name, KV_MAX_PATH) >= KV_MAX_PATH) return nullptr;
    // These refusals come before the open call is counted, so a plain null return is enough. After
    // the count is raised, failures must go through failEarly or avClose.
    if (!kvOSIsNetworkSource(name) && !kvOSFileExists(name) && !startsWithNoCase(name, AV_SHMEM_IDENTIFIER))
      return nullptr;
  }
  if (!g_devioApi.bannerLogged) {
    g_devioApi.bannerLogged = 1;
    ErrOut("STATUS(" DEVIO_TAG "): devio hardware layer version " DEVIO_VERSION "\n");
  }

  bool limited = false;
  audioMask = limitAudio(videoMask, audioMask, &limited);
  if (!limited && audioMask == 0) flags |= AV_OPEN_NO_AUDIO;

  // The signal format of the open starts from the previous settings read.
  const uint32_t startSignalFormat = g_devioSettings.readCount ? g_devioSettings.defaultSignalFormat : 0x1120421Du;
  ReadProcessSettings();
  // The first counted open sets up the debug list; failEarly closes it again when the count falls
  // back to 0.
  if (g_devioApi.openCalls++ < 1) DevioDebugListInit();
  DevioProcessSettings& s = g_devioSettings;

  uint64_t memoryRequest = (uint64_t(s.memoryPoolHi) << 32) | s.memoryPool;
  if (g_devio.replayHost) {
    // A replay host with more than 256 MiB stored is set to exactly 1 GiB: 512 MiB is raised and 8
    // GiB is lowered to it. Smaller stored sizes stay as they are.
    if (memoryRequest > 0x10000000ull) {
      s.memoryPool = 0x40000000u;
      s.memoryPoolHi = 0;
    }
  } else if (g_devio.toolHost) {
    uint32_t allow = 1;
    // Only a setting that is present and 0 is turned to 1 and saved at once; if the read fails,
    // nothing is written.
    if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "AllowIndependentChannelConfigs", &allow, 0) == 0 && allow == 0) {
      allow = 1;
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "AllowIndependentChannelConfigs", &allow, 1);
      kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    }
  }

  const uint32_t channel = flags & 0xFFu;
  // Opens by name and channel numbers from 64 up share the settings of channel 0.
  const uint32_t keyNumber = ((flags & AV_OPEN_NAME) || channel >= 64) ? 0 : channel;
  char key[64];
  snprintf(key, sizeof key, KVCFG_XJQ_INTERNAL_PREFIX "%u", keyNumber);
  uint32_t proxyMode = 0;
  kvCFGValueDword(KV_CFG_SHARED, key, "proxymode", &proxyMode, 0);

  sizePool(flags, proxyMode, &memoryRequest);

  logCautions(flags);
  uint32_t maxIntChannels = 0;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "MaxIntChannels", &maxIntChannels, 0);
  openLock.unlock();

  auto failEarly = [&]() -> AvHandle* {
    // A failed open takes back its open call, so avClose balances the count.
    std::lock_guard<std::recursive_mutex> countLock(DevioOpenLock());
    g_devioApi.openCalls -= 1;
    if (g_devioApi.openCalls <= 0) {
      DevioDebugListClose();
      g_devioApi.openCalls = 0;
    }
    return nullptr;
  };

  if (videoMask == 0 && audioMask == 0) return failEarly();
  // The preview and display options apply to channel 0, or to a channel that adds a display;
  // elsewhere they are dropped before the board steps see them.
  if (channel != 0 && !(flags & AV_OPEN_ADD_DISPLAY)) flags &= ~(AV_OPEN_PREVIEW_ONLY | AV_OPEN_DISPLAY_OPTIONS);
  uint32_t compression = 0;
  if (!(flags & AV_OPEN_NAME) && nameOrVideo) compression = static_cast<const XJQVIDEO*>(nameOrVideo)->bmi.compression;

  AvHandle* h = DevioHandleNew();
  if (!h) return failEarly();
  OpenState o{h, flags, channel, compression, startSignalFormat, name, window};

  // Video boards.
  if (!s.disableVideo) {
    h->videoMask = videoMask;
    uint32_t remaining = videoMask;
    h->videoChannels[0] = isolateChannel(videoMask);
    // Forcing the display first affects only channel 0 and only the first pass. The display then
    // takes slot 0 and hardware may follow in later passes.
    bool displayFirst = s.forceVGAFirst == 1 && channel == 0;
    for (int pass = 0; pass < DEVIO_HANDLE_BOARDS && (h->videoChannels[h->videoCount] || displayFirst); ++pass) {
      bool found = videoPass(o, displayFirst);
      // Checked after the main steps, so even a board that has just opened is closed again when
      // the channel number exceeds the limit. With a limit of 4, channel 4 passes and channel 5
      // fails; with 0, only channel 0 passes.
      if (!displayFirst && maxIntChannels < channel) {
        ErrOut("Attempt to open channel %d only %d channels exist\n", (int)channel, (int)maxIntChannels);
        discardHandle(h);
        return failEarly();
      }
      if (!found) found = videoPassLate(o, displayFirst);
      displayFirst = false;
      // One unserved channel fails the whole open, including boards from earlier passes. With mask
      // 3 and a single one-channel board, the second pass finds nothing and the first board is
      // closed too, unless a display was asked for and opens.
      if (!found) {
        discardHandle(h);
        return failEarly();
      }
      CDevio* b = h->videoBoards[h->videoCount];
      if (s.disableAudio || (o.flags & AV_OPEN_NO_AUDIO)) {
        ErrOut("Audio Disabled\n");
      } else if (b->GetAudioChannels() && h->audioMask == 0) {
        // A provisional mask taken from the first board that has audio. When the audio phase runs,
        // it puts the caller's mask in its place.
        h->audioMask |= b->GetAudioChannels();
        ErrOut("Audio Channels found %d\n", (int)b->GetAudioChannels());
      } else {
        ErrOut("Audio not found %d %d %d\n", 1, (int)b->GetAudioChannels(), h->audioMask == 0 ? 1 : 0);
      }
      // The board's channels leave the remaining mask; a board answering
      // none still uses up the channel it was opened for, so the walk ends.
      uint32_t used = h->videoChannels[h->videoCount] << h->videoCount;
      if (!used) used = isolateChannel(remaining);
      // A board's answer counts from bit 0, so it was shifted by the board's index: with mask 3,
      // board 0 answering 1 clears bit 0 and board 1 answering 1 clears bit 1. A first board
      // answering 3 clears both and ends the walk.
      remaining &= ~used;
      h->videoCount += 1;
      if (h->videoCount >= DEVIO_HANDLE_BOARDS) break;
      h->videoChannels[h->videoCount] = isolateChannel(remaining);
    }
  }

  if (!s.disableVideo) {
    std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
    // Holds the result of whichever open got here last, unlike the copy in the open state, which
    // belongs to this call.
    g_devioApi.hardwareOpen = o.hardwareOpen ? 1 : 0;
  }
  const bool preview = (o.flags & AV_OPEN_ADD_DISPLAY) != 0;
  if (h->videoBoards[0] || preview) DevioHandleCount(h, preview);

  if ((o.flags & AV_OPEN_HW_ONLY) && !(o.flags & AV_OPEN_PREVIEW_ONLY) && h->videoBoards[0] &&
      h->videoBoards[0]->m_boardKind < DEVIO_KIND_HARDWARE_MIN) {
    // The handle has been counted by now, so it is given up through avClose, which also balances
    // the open count; failEarly would be the wrong way out here.
    AvHandle* hp = h;
    avClose(&hp);
    ErrOut("Unable to find hardware and DEVIO_FLAG_HW_ONLY was specified\n");
    return nullptr;
  }

  // Audio boards.
  if (o.flags & AV_OPEN_NO_AUDIO) audioMask = 0;
  if (!s.disableAudio && !(o.flags & AV_OPEN_NO_AUDIO)) {
    h->audioMask = audioMask;
    audioBoards(o);
  }
  // When PC audio was asked for but no audio board opened, the video board at the same index is
  // used for sound. Unlike audioBoards, this does not first ask whether the board has audio or
  // covers the channels.
  if ((o.flags & AV_OPEN_PC_AUDIO) && !h->audioBoards[0]) {
    ErrOut("\nNULL AUDIO");
    const uint32_t k = h->audioCount < DEVIO_HANDLE_BOARDS ? h->audioCount : 0;
    if (CDevio* v = h->videoBoards[k]) {
      h->audioBoards[k] = v;
      v->SetVideoRate(o.signalFormat);
      h->audioChannels[k] = v->OpenAudio(h->audioMask) ? h->audioMask : v->GetAudioChannels();
    }
  }

  // Master board: the highest sync priority, the earlier board on a tie.
  CDevio* master = nullptr;
  // Priorities are compared as signed 32-bit values, so one with the top bit set is negative and
  // cannot win. The strict comparison keeps the earlier board on equal values, and a video board
  // is looked at before the audio board of its index. Without video boards the master stays null.
  int64_t best = -1;
  for (int i = 0; i < DEVIO_HANDLE_BOARDS && h->videoBoards[i]; ++i)
    for (CDevio* b : {h->videoBoards[i], h->audioBoards[i]}) {
      if (!b) continue;
      int64_t p = (int64_t)(int32_t)b->GetSyncPriority();
      if (p > best) {
        best = p;
        master = b;
      }
    }
  // The audio boards were given the format known when they opened. Once the master is chosen, its
  // format replaces that, provided the master carries video.
  if (master && h->videoBoards[0] && master->GetVideoChannels())
    for (CDevio* a : h->audioBoards)
      if (a) a->SetVideoRate(master->m_signalFormat);
  for (CDevio* b : h->videoBoards)
    if (b) b->SetMasterBoard(master);
  for (CDevio* b : h->audioBoards)
    if (b) b->SetMasterBoard(master);

  // Slots fill from 0 upwards, so two empty first slots mean there is no board to close and
  // freeing the handle is enough.
  if (!h->videoBoards[0] && !h->audioBoards[0]) {
    DevioHandleFree(h);
    return failEarly();
  }

  // An unlimited pool is logged as 0. A pool of 1 GiB shows as 0x0000000040000000 and 1.00.
  const uint64_t pool = currentPool();
  const uint64_t shown = pool == UINT64_MAX ? 0 : pool;
  ErrOut("\nTotal AV Memory = 0x%08X%08X (%2.2f Gb) Requested (%2.2f)", (unsigned)(shown >> 32), (unsigned)shown,
         double(shown) / double(1ull << 30), double(memoryRequest) / double(1ull << 30));
  if (kvCFGIsModified(KV_CFG_SHARED)) kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  if (g_devio.reduceVga[0]) {
    std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
    g_devio.reduceVga[0] = 0;
  }
  return h;
}

// ---------------------------------------------------------------------------
// Board families offered to the user.

namespace {
struct BoardFamily {
  const char* name;
  uint32_t code;
};
// The code is not the row number: "Aja" is row 3 but has code 2, so a selection must go through
// the codes array. The table has to fill AV_BOARD_LIST_FILLED exactly, because a row left out
// would have a null name and avGetAllBoards takes its length.
constexpr BoardFamily kFamilies[AV_BOARD_LIST_FILLED] = {
  {"Auto Select", 0},          {"NIC SMPTE 2110", 1},   {"Network Video Streams", 19}, {"Aja", 2},
  {"Aja Shared", 3},           {"BlueFish", 4},         {"BlackMagic", 5},             {"Deltacast", 24},
  {"DekTec", 20},              {"Matrox Origin Fabric", 21}, {"Matrox", 7},             {"Magewell USB", 22},
  {"USB/DirectShow/UVC", 8},   {"NDI In", 11},          {"Desktop", 12},               {"Adobe Pantrel", 14},
  {"Avid Pantrel", 15},        {"OpenFX Pantrel", 16},  {"Assimilate Pantrel", 17},    {"AvVr3D Pantrel", 18},
};
} // namespace

// Fills the caller's record with newly allocated arrays and name copies, to be freed by
// avReleaseAllBoards. Old pointers in the record are overwritten without being freed, so a filled
// list must be released before it is used again.
AvBoardList* avGetAllBoards(AvBoardList* list)
{
  if (!list) return nullptr;
  list->names = static_cast<char**>(KVAlloc(AV_BOARD_LIST_ENTRIES * sizeof(char*)));
  list->codes = static_cast<uint32_t*>(KVAlloc(AV_BOARD_LIST_ENTRIES * sizeof(uint32_t)));
  list->count = 0;
  // If either array is missing, both are given up and the list comes back with null arrays and a
  // count of 0.
  if (!list->names || !list->codes) {
    KVFree(list->names);
    KVFree(list->codes);
    list->names = nullptr;
    list->codes = nullptr;
    return list;
  }
  for (uint32_t i = 0; i < AV_BOARD_LIST_FILLED; ++i) {
    size_t n = strlen(kFamilies[i].name) + 1;
    list->names[i] = static_cast<char*>(KVAlloc(n));
    // A name that could not be allocated stays null but is still counted, so readers of the list
    // must expect null names.
    if (list->names[i]) memcpy(list->names[i], kFamilies[i].name, n);
    list->codes[i] = kFamilies[i].code;
  }
  list->count = AV_BOARD_LIST_FILLED;
  return list;
}

// Frees the names before the array that holds them, using the count as the bound. The pointers and
// count are reset afterwards, so a second call finds no names to free.
uint32_t avReleaseAllBoards(AvBoardList* list)
{
  if (!list) return 0;
  if (list->names)
    for (uint32_t i = 0; i < list->count && i < AV_BOARD_LIST_ENTRIES; ++i) KVFree(list->names[i]);
  KVFree(list->names);
  KVFree(list->codes);
  list->names = nullptr;
  list->codes = nullptr;
  list->count = 0;
  return 0;
}
