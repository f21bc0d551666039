// The shared-board client: open, close, the video record and the items a
// scope program asks of a board it watches but does not drive.
#include "konaslave.h"

#include <ctype.h>
#include <stdlib.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "capturecommon.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvcaptionaja.h"
#include "kvconfigkeys.h"
#include "kvvideo.h"
#include "konamonitor.h"
#include "ntv2card.h"
#include "xjqutil.h"

const char* const kAjaSharedProgramsSetting = "AjaSharedPrograms";
// The suite's scope programs: the player's scope panel and the stand-alone
// scope.
const char* const kAjaSharedProgramsDefault = "lumrix;lumrixscope";

namespace {

constexpr const char* kDevioKey = "XJQ\\Advanced\\DevIO";

CDevio* makeAjaSlave(uint32_t flags) { return new CAjaSlave(flags); }

// Without an AJA device at the index there is nothing to watch: the step
// is passed over without making a board.
bool ajaDevicePresent(uint32_t flags)
{
  // The low byte of the open flags is the device index. Indexes 0 to 16 are probed, the same range
  // Open accepts, so a larger one is refused here without touching the driver.
  const uint32_t index = flags & 0xFFu;
  if (index > 16) return false;
  CNTV2Card card{UWord(index), std::string()};
  return card.GetDeviceID() != DEVICE_ID_NOTFOUND;
}

struct Registrar {
  // Registration runs while static objects are constructed, so the slot has its maker and its
  // presence test before main begins.
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_AJA_SLAVE, makeAjaSlave, ajaDevicePresent); }
} g_registrar;

// The devices whose own display name item 60002 answers.
constexpr NTV2DeviceID kNamedDevices[] = {
    DEVICE_ID_CORVID1,    DEVICE_ID_KONALHI,         DEVICE_ID_IOEXPRESS,    DEVICE_ID_CORVID22,
    DEVICE_ID_KONA3G,     DEVICE_ID_CORVID3G,        DEVICE_ID_KONA3GQUAD,   DEVICE_ID_IOXT,
    DEVICE_ID_CORVID24,   DEVICE_ID_TTAP,            DEVICE_ID_IO4K,         DEVICE_ID_IO4KUFC,
    DEVICE_ID_KONA4,      DEVICE_ID_KONA4UFC,        DEVICE_ID_CORVID88,     DEVICE_ID_KONAIP_2022,
    DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_IO4KPLUS,   DEVICE_ID_IOIP_2022,    DEVICE_ID_IOIP_2110,
    DEVICE_ID_KONA1,      DEVICE_ID_KONAHDMI,        DEVICE_ID_KONA5,        DEVICE_ID_KONA5_8KMK,
    DEVICE_ID_KONA5_8K,   DEVICE_ID_CORVID44_8KMK,   DEVICE_ID_CORVID44_8K,  DEVICE_ID_KONAIP_25G,
};

bool modulePath(char* buf, size_t size)
{
  // readlink writes no terminator and cuts a long path silently. One byte is held back so that the
  // zero at buf[n] stays inside the buffer.
  const ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n <= 0) return false;
  buf[n] = 0;
  return true;
}

} // namespace

bool AjaSharedProgramAllowed(const char* list, const char* path)
{
  if (!list || !path) return false;
  const char* slash = strrchr(path, '/');
  std::string file = slash ? slash + 1 : path;
  // Both sides are folded to lower case here and at the append below. The cast matters because
  // tolower is undefined for negative char values.
  for (char& c : file) c = char(tolower(static_cast<unsigned char>(c)));
  std::string name;
  // Tests the name collected so far and empties it for the next one. An empty entry, as in "a;;b",
  // has to be turned down explicitly, since find would report an empty string in any file name.
  auto matches = [&]() {
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    size_t b = 0;
    while (b < name.size() && isspace(static_cast<unsigned char>(name[b]))) ++b;
    const std::string n = name.substr(b);
    name.clear();
    return !n.empty() && file.find(n) != std::string::npos;
  };
  // The terminating zero counts as a separator, so the last name is tested before the answer
  // becomes false. With the list "lumrix;lumrixscope", "/usr/bin/LumrixScope" becomes
  // "lumrixscope" and is admitted by the first name, while "/opt/lumrix/player" becomes "player"
  // and is refused.
  for (const char* p = list;; ++p) {
    if (*p == 0 || *p == ';' || *p == ',') {
      if (matches()) return true;
      if (*p == 0) return false;
    } else {
      name += char(tolower(static_cast<unsigned char>(*p)));
    }
  }
}

CAjaSlave::CAjaSlave(uint32_t openFlags) : CDevio(openFlags), CAVFrameQueue(32)
{
  m_boardKind = DEVIO_KIND_AJA;
  m_signalFormat = g_devio.defaultSignalFormat;
  m_bits = g_devio.defaultBits;
  m_compression = g_devio.defaultCompression;
  m_audioBits = g_devio.defaultAudioBits;
  m_monitorVid = m_vid;
  memcpy(&m_frameFormat.header, &m_vid.bmi, sizeof(m_frameFormat.header));
  // A negative height marks rows stored top to bottom. Taking abs first keeps the sign negative
  // whatever the record held.
  m_frameFormat.header.height = -abs(m_frameFormat.header.height);
  m_displayHeader = m_frameFormat;
  // The skipBoards setting doubles as the zero-based channel to watch: 2 selects channel index 2,
  // while 0 or a value above 3 falls back to channel 0.
  const uint32_t skip = g_devioSettings.skipBoards;
  m_channel = (skip >= 1 && skip <= 3) ? skip : 0;
}

CAjaSlave::~CAjaSlave()
{
  // Close ends the capture thread, which uses the caption decoders, so it has to come before they
  // are destroyed.
  CAjaSlave::Close();
  m_cc608.reset();
  m_cc708.reset();
  m_ccOp47.reset();
}

void CAjaSlave::caution(const char* text) const
{
  ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIOAjaShared): %s\n", text);
}

int32_t CAjaSlave::Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name)
{
  const uint32_t index = flags & 0xFFu;
  if (index > 16) return -1;
  // Only the listed scope programs may watch a board another program owns.
  char path[PATH_MAX];
  if (modulePath(path, sizeof path)) {
    char list[1024] = {};
    uint32_t len = sizeof(list);
    // When the setting cannot be read, the default list is stored under the key and the check goes
    // on with that same text. The stored length counts the terminator.
    if (kvCFGValueString(KV_CFG_SHARED, kDevioKey, kAjaSharedProgramsSetting, list, &len, 0) != 0) {
      snprintf(list, sizeof list, "%s", kAjaSharedProgramsDefault);
      len = uint32_t(strlen(list) + 1);
      kvCFGValueString(KV_CFG_SHARED, kDevioKey, kAjaSharedProgramsSetting, list, &len, 1);
    }
    list[sizeof(list) - 1] = 0;
    if (!AjaSharedProgramAllowed(list, path)) {
      caution("This program may not watch a shared AJA board (AjaSharedPrograms)");
      return -1;
    }
  }
  (void)name;
  CDevio::Open(videoMask, audioMask, flags, nullptr);
  m_videoChannels = 1;
  m_activeVideo = m_videoChannels;
  m_activeAudio = m_audioChannels;
  m_activeData = m_dataChannels;
  // m_card is the sign of an open board for the other methods. If no device answers it is released
  // again, so a later OpenVideo returns its error value instead of using it.
  m_card.reset(new CNTV2Card(UWord(index), std::string()));
  if (m_card->GetDeviceID() == DEVICE_ID_NOTFOUND) {
    releaseCard();
    return -1;
  }
  m_cc608.reset(new AjaCC608Decode());
  m_cc708.reset(new AjaCC708Decode());
  m_ccOp47.reset(new AjaCCOP47Decode());
  uint32_t on = 1;
  ReadDword(m_cfgKey, "EnableCaptions", &on, 1, true);
  m_captionsOn = on;
  UWord v[4] = {0, 0, 0, 0};
  m_card->GetDriverVersionComponents(v[0], v[1], v[2], v[3]);
  ErrOut("AJA Open driver %d.%d.%d.%d\n", v[0], v[1], v[2], v[3]);
  m_videoType = 0;
  return 0;
}

void CAjaSlave::releaseCard()
{
  if (!m_card) return;
  m_card->Close();
  m_card.reset();
}

void CAjaSlave::stopThread()
{
  // The flag must fall before the wait, because the thread looks at it only between rounds. A
  // round in progress still finishes, including its wait for the vertical interval.
  m_running = 0;
  if (!m_thread) return;
  // The thread reads the card and the records: it is waited for, never
  // killed.
  DevioStopWorker(&m_thread, &m_threadId, "Devio::AjaSharedRec", 99, 5, "DevIOAjaShared",
                  "Unable to close thread, waiting (DevIO::AjaShared)");
  m_threadState = 0;
}

int32_t CAjaSlave::Close()
{
  // The thread hands frames to the monitor: it ends before the monitor goes.
  stopThread();
  CloseVideoMonitor();
  CloseAudioMonitor();
  ClearRecQ();
  ClearPlayQ();
  releaseCard();
  return 0;
}

uint32_t CAjaSlave::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    caution("DevIO video disabled");
    return uint32_t(-1);
  }
  if (!m_card) return uint32_t(-1);
  m_activeVideo = mask & m_videoChannels;
  // The locals start with usable values because the card calls fill them by reference. The format
  // is set up on this thread before the capture thread exists, so its first round has a picture
  // size to work with.
  ULWord g = 0, f = 0, r = 0, vf = m_videoFormat;
  bool p = false;
  m_card->GetFrameGeometry(g, m_channel);
  m_card->GetFrameBufferFormat(m_channel, f);
  m_card->GetVideoFormat(vf, m_channel);
  m_card->GetFrameRate(r, m_channel);
  m_card->IsProgressiveStandard(p, 0);
  m_videoFormat = vf;
  SetupFormat(g, f, r, p);
  m_geometry = g, m_fbf = f, m_rateCode = r;

  m_videoChannels = 1;
  m_vid.bmi.size = 40;
  m_vid.pictureFlags &= ~0x300u;
  // SetupFormat has already set the scan flags from the card. Here they are cleared and chosen
  // again from the top bits of the signal format it derived.
  switch (m_signalFormat & 0x70000000u) {
    case 0x10000000u: m_vid.pictureFlags |= 0x100u; break;
    case 0x20000000u: m_vid.pictureFlags &= ~1u; break;
    case 0x40000000u: m_vid.pictureFlags = (m_vid.pictureFlags | 0x200u) & ~1u; break;
    default: break;
  }
  // The image size is taken out while the defaults are filled in, then put back. If it was zero,
  // it is computed as height times line bytes.
  const uint32_t image = m_vid.bmi.sizeImage;
  m_vid.bmi.sizeImage = 0;
  // The colour codes (words at 1412 to 1420), when the record has none.
  vidSetXJQVideoDefaults(&m_vid);
  m_frameOffset = 0;
  m_vid.bmi.sizeImage = image ? image : uint32_t(abs(m_vid.bmi.height)) * m_vid.bytesPerLine;
  // Milliseconds become microseconds: a 40 ms frame gives 40000.
  m_sys.framePeriodUs = uint32_t(vidMsPerFrameD(m_signalFormat, 0, 0) * 1000.0);
  memcpy(&m_frameFormat.header, &m_vid.bmi, sizeof(m_frameFormat.header));
  m_frameFormat.header.height = -abs(m_frameFormat.header.height);

  if (m_videoMonitor) {
    OpenVideoMonitor(&m_vid, 1, nullptr);
    sendMonitorStop();
  }
  m_alphaChromaSource = 1;
  DevioScopeTakesVideo(this, &m_vid);
  uint32_t pool = 0x28000000u;
  ReadDword(kDevioKey, "MemoryPool", &pool, 0x28000000u, true);
  DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);

  // A second OpenVideo keeps the running thread. m_running is raised before the thread is created,
  // since CaptureThread would otherwise find it zero and end at once; a failed creation lowers it
  // again.
  if (!m_thread) {
    m_running = 1;
    m_thread = kvOSCreateThread(nullptr, 0,
                                [](void* a) -> uint32_t { return static_cast<CAjaSlave*>(a)->CaptureThread(); }, this,
                                0, &m_threadId, "Devio::AjaSharedRec");
    if (!m_thread) {
      m_running = 0;
      caution("Unable to start the shared-board capture thread");
      return uint32_t(-1);
    }
    m_threadState = 2;
    kvOSSetThreadPriority(m_thread, 2);
  }
  return 0;
}

uint32_t CAjaSlave::OpenAudio(uint32_t)
{
  if (g_devioSettings.disableAudio) {
    // This clears the shared setting itself, not a copy, so the change outlasts this call.
    g_devioSettings.disableAudio = 0;
    caution("DevIO audio was disabled - re-enabled AjaShared requires audio");
  }
  // The format is filled in although no channel is opened. Samples of 20, 24 or 32 bits take a
  // 32-bit word: 8 bytes per block at 48000 blocks gives 384000 bytes per second, against 4 and
  // 192000 for the rest.
  const bool wide = m_audioBits == 20 || m_audioBits == 24 || m_audioBits == 32;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.bitsPerSample = wide ? 32 : 16;
  m_aud.wfx.blockAlign = wide ? 8 : 4;
  m_aud.wfx.avgBytesPerSec = wide ? 384000 : 192000;
  m_audioChannels = 0;
  return uint32_t(-1);
}

uint32_t CAjaSlave::OpenData(uint32_t) { return uint32_t(-1); }

int32_t CAjaSlave::SetAudioInfo(const XJQAUDIO*) { return -1; }

int32_t CAjaSlave::SetInfo(const XJQVIDEO* vid)
{
  // The scope still gets the new description, but the result is -1 because the board's own format
  // is not changed.
  if (m_scope && vid && g_devioServices.scopeSetVideoInfo)
    g_devioServices.scopeSetVideoInfo(m_scope, const_cast<XJQVIDEO*>(vid));
  return -1;
}

int32_t CAjaSlave::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  // With flag 0x20, a started thread answers 3 at once and neither output is written.
  if ((m_threadState == 1 || m_threadState == 2) && (flags & 0x20u)) return 3;
  if (msOut) *msOut = m_lastFrameMs.load();
  // The thread writes these 20 bytes under the same lock, so the frame number and its timecodes
  // come from one frame.
  std::lock_guard<std::mutex> g(m_statusLock);
  if (statusOut) {
    memcpy(statusOut, &m_frameStatus, 20);
    statusOut->ancillaryLength = 0;
  }
  return m_frameStatus.frameNumber;
}

int32_t CAjaSlave::toMonitor(MEDIACMD* cmd)
{
  if (!m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return -1;
  return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
}

void CAjaSlave::sendMonitorStop()
{
  // Without a monitor window this does nothing, so callers may send it after an attempt to open
  // one without checking the result.
  if (!m_videoMonitorHandle) return;
  MEDIACMD c;
  initMediaCmd(&c, 0);
  c.speed = 65520;
  c.videoMask = c.audioMask = c.dataMask = 0xFFFFFFFFu;
  c.value = c.start = c.end = -1;
  toMonitor(&c);
}

int32_t CAjaSlave::monitorItem(MEDIACMD* cmd, bool get)
{
  // The routine every board shares, with the board's window table: the
  // speed word names a window by its id, flag 0x10 or not.
  const bool switchOn = !get && !m_videoMonitorHandle && cmd->value;
  const uint32_t flags = cmd->flags;
  if (switchOn) cmd->flags |= 0x10u;
  const int32_t r = DevioVideoMonitorItem(this, cmd, get, &m_monitorVid, "AJA", KonaMonitorWindows());
  cmd->flags = flags;
  if (switchOn) sendMonitorStop();
  return r;
}

int32_t CAjaSlave::boardName(MEDIACMD* cmd)
{
  cmd->value = 1;
  const NTV2DeviceID id = m_card ? m_card->GetDeviceID() : DEVICE_ID_NOTFOUND;
  const std::string display = m_card ? m_card->GetDisplayName() : std::string();
  char text[256];
  bool named = false;
  for (NTV2DeviceID d : kNamedDevices) named = named || d == id;
  if (named) snprintf(text, sizeof text, "%s", display.c_str());
  else snprintf(text, sizeof text, "Aja Unknown (0x%08X) %s", unsigned(id), display.c_str());
  UWord v[4] = {0, 0, 0, 0};
  if (m_card) m_card->GetDriverVersionComponents(v[0], v[1], v[2], v[3]);
  // The driver version is appended to the name. n is at most 255, so the second snprintf has room
  // for at least its terminator. A major version of 0, which is also what a missing card leaves,
  // prints as "x.x".
  const size_t n = strlen(text);
  if (v[0]) snprintf(text + n, sizeof text - n, " shared %d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  else snprintf(text + n, sizeof text - n, " shared x.x");
  DevioModeCopyText(cmd, 0, text);
  return 0;
}

int32_t CAjaSlave::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const int32_t command = cmd->command;
  // Only commands 14, 15 and 16 carry the items below; for item 64000, 14 reads and the other two
  // set.
  if (command != 14 && command != 15 && command != 16) return CDevio::SetMode(cmd);
  const int32_t item = cmd->item;
  switch (item) {
    case 31:
    case 64001:
    case 64018:
    case 64256: case 64257: case 64258: case 64259: case 64260: case 64261: case 64262: case 64263:
    case 64266:
      // Without a window these items succeed and do nothing, whereas toMonitor itself would return
      // -1.
      return m_videoMonitorHandle ? toMonitor(cmd) : 0;
    case 200: cmd->value = cmd->start = cmd->end = 1024; return 0;
    case 307: cmd->value = cmd->start = cmd->end = 256; return 0;
    case 400: cmd->value = cmd->start = 0; return 0;
    case 417:
    case 900: {
      cmd->start = 0xF753;
      cmd->value = cmd->end = int32_t(m_signalFormat);
      char name[64];
      DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, name, sizeof name));
      cmd->flags = 0x2540;
      return 0;
    }
    case 800: cmd->value = 0; return 0;
    case 60002: return boardName(cmd);
    case 64000: return monitorItem(cmd, command == 14);
    case 64010:
      // The scope is asked first. Only a result of 1 means it has dealt with the command; anything
      // else passes it on to the monitor.
      if (m_scope && g_devioModeHooks.scopeSetMode && g_devioModeHooks.scopeSetMode(m_scope, this, cmd) == 1) return 1;
      return toMonitor(cmd);
    default: return CDevio::SetMode(cmd);
  }
}
