// The shared behaviour of the monitor-driven capture boards.
#include "capturecommon.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "deviocodec.h"
#include "deviomode.h"
#include "hostprocess.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"
#include "xjqutil.h"
#include "ffcalls.h"
#include "framemem.h"
#include "deviostate.h"

namespace {

struct RasterRow {
  uint32_t codes[2];  // codes on entry
  uint32_t kept;      // 0: the code on entry stays
  uint32_t width, height, rate, scale;
};

// Interlaced and segmented 1080 at the film and NTSC rates fold onto one
// code each; the rest keep their code.
constexpr RasterRow kRasters[] = {
    {{0x11A04019u, 0x11A04219u}, 0, 720, 576, 25, 1},
    {{0x21A04219u, 0}, 0, 720, 576, 25, 1},
    {{0x22109019u, 0}, 0, 1280, 720, 25, 1},
    {{0x2210901Du, 0}, 0, 1280, 720, 30000, 1001},
    {{0x2210901Eu, 0}, 0, 1280, 720, 30, 1},
    {{0x22109032u, 0}, 0, 1280, 720, 50, 1},
    {{0x2210903Bu, 0}, 0, 1280, 720, 60000, 1001},
    {{0x2210903Cu, 0}, 0, 1280, 720, 60, 1},
    {{0x1380B217u, 0x4380B217u}, 0x4380B217u, 1920, 1080, 24000, 1001},
    {{0x1380B218u, 0x4380B218u}, 0x4380B218u, 1920, 1080, 24, 1},
    {{0x1380B219u, 0x4380B219u}, 0x1380B219u, 1920, 1080, 25, 1},
    {{0x1380B21Du, 0x4380B21Du}, 0x1380B21Du, 1920, 1080, 30000, 1001},
    {{0x1380B21Eu, 0x4380B21Eu}, 0x1380B21Eu, 1920, 1080, 30, 1},
    {{0x1380B232u, 0}, 0, 1920, 1080, 50, 1},
    {{0x1380B23Bu, 0}, 0, 1920, 1080, 60000, 1001},
    {{0x1380B23Cu, 0}, 0, 1920, 1080, 60, 1},
    {{0x2380B217u, 0}, 0, 1920, 1080, 24000, 1001},
    {{0x2380B218u, 0}, 0, 1920, 1080, 24, 1},
    {{0x2380B219u, 0}, 0, 1920, 1080, 25, 1},
    {{0x2380B21Du, 0}, 0, 1920, 1080, 30000, 1001},
    {{0x2380B21Eu, 0}, 0, 1920, 1080, 30, 1},
    {{0x2380B232u, 0}, 0, 1920, 1080, 50, 1},
    {{0x2380B23Bu, 0}, 0, 1920, 1080, 60000, 1001},
    {{0x2380B23Cu, 0}, 0, 1920, 1080, 60, 1},
    {{0x2640F017u, 0x4640F017u}, 0, 3840, 2160, 24000, 1001},
    {{0x2640F018u, 0x4640F018u}, 0, 3840, 2160, 24, 1},
    {{0x2640F019u, 0x4640F019u}, 0, 3840, 2160, 25, 1},
    {{0x2640F01Du, 0}, 0, 3840, 2160, 30000, 1001},
    {{0x2640F01Eu, 0}, 0, 3840, 2160, 30000, 1000},
    {{0x26410017u, 0x46410017u}, 0, 4096, 2160, 24000, 1001},
    {{0x26410018u, 0x46410018u}, 0, 4096, 2160, 24, 1},
    {{0x26410019u, 0x46410019u}, 0, 4096, 2160, 25, 1},
    {{0x2641001Du, 0x4641001Du}, 0, 4096, 2160, 30000, 1001},
    {{0x2641001Eu, 0x4641001Eu}, 0, 4096, 2160, 30000, 1000},
};

struct NameRow {
  uint32_t code;
  const char* name;
};

constexpr NameRow kCompressionNames[] = {
    {0x30323449u, "YUV-420 "}, {0x32315659u, "YUV-420 "},    {0x56555949u, "YUV-420 "},
    {0x32767561u, "4:2:2:4-8b "}, {0x32767579u, "YCbCr8 "},  {0x4C313052u, "RGB10BE "},
    {0x5230314Cu, "RGB10LE "}, {0x52313067u, "RGBLog10 "},   {0x5231306Bu, "RGBLin10 "},
    {0x59313067u, "YCbCr10DPX "}, {0x76323130u, "YCbCr10 "}, {0x76323161u, "4:2:2:4-10b "},
};

constexpr uint32_t kMpegCodes[] = {0x3031446Du, 0x3033446Du, 0x3034446Du, 0x3130374Du, 0x3130676Du, 0x3163676Du,
                                   0x3230676Du, 0x3263676Du, 0x3267706Du, 0x41566D70u, 0x53454D4Du, 0x6765706Du,
                                   0x6D706732u, 0x6D78336Eu, 0x6D78346Eu, 0x6D783470u, 0x6D78356Eu, 0x6D783570u};

constexpr NameRow kRasterNames[] = {
    {0x1100401Du, "NTSC 525i"}, {0x1120421Du, "NTSC 525i"}, {0x1120501Du, "NTSC HR"},
    {0x1160501Du, "HD360"},     {0x11A04019u, "PAL 625i"},  {0x11A04219u, "PAL 625i"},
    {0x11A05019u, "PAL HR"},    {0x2120421Eu, "NTSC 525P@30"}, {0x21A04219u, "NTSC 625P@25"},
};

constexpr NameRow kSuffixes[] = {
    {0x30313276u, "-YCrCb10"}, {0x76323130u, "-YCrCb10"}, {0x59313067u, "-YCrCb10DPX"},
    {0x30323449u, "-YUV420"},  {0x32315659u, "-YUV420"},  {0x56555949u, "-YUV420"},
    {0x79343230u, "-YUV420"},  {0x32567579u, "-YCrCb8"},  {0x32767579u, "-YCrCb8"},
    {0x79755632u, "-YCrCb8"},  {0x79757632u, "-YCrCb8"},  {0x564E5955u, "-YCrCb8"},
    {0x59565955u, "-YCrCb8"},  {0x32595559u, "-YUY2-8"},  {0x564E5559u, "-YUY2-8"},
    {0x6A706567u, "-MJPEG"},   {0x4C313052u, "-RGBLog10_BE"}, {0x5230314Cu, "-RGBLog10_LE"},
    {0x52313067u, "-RGBLog10"}, {0x5231306Bu, "-RGBLin10"},
};

const char* findName(const NameRow* rows, size_t n, uint32_t code)
{
  for (size_t i = 0; i < n; ++i)
    if (rows[i].code == code) return rows[i].name;
  return nullptr;
}

// The code's four bytes as characters, lowest first, up to a zero byte.
std::string fourccText(uint32_t code)
{
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = char((code >> (8 * i)) & 0xFF);
    if (!c) break;
    s += c;
  }
  return s;
}

const char* rgbOrder(uint32_t firstMask)
{
  return firstMask == 0x00FF0000u ? "ABGR" : firstMask == 0x0000FF00u ? "RGBA" : "BGRA";
}

} // namespace

bool CaptureRasterOf(uint32_t sf, CaptureRaster* out)
{
  for (const RasterRow& r : kRasters)
    if (sf == r.codes[0] || (r.codes[1] && sf == r.codes[1])) {
      *out = {r.kept ? r.kept : sf, r.width, r.height, r.rate, r.scale};
      return true;
    }
  *out = {sf, 720, 486, 30000, 1001};
  return false;
}

CaptureCompression CaptureCompressionOf(uint32_t compression, uint32_t w, uint32_t h, uint32_t bits, uint32_t rate,
                                        uint32_t currentBitCount, uint32_t defaultFileType, uint32_t codecCode)
{
  CaptureCompression c{0x32767579u, 16, 0, false, 2 * w, compression};
  auto set = [&](uint32_t fourcc, uint32_t bitCount, uint32_t depth) {
    c.fourcc = fourcc;
    c.bitCount = bitCount;
    c.bitDepth = depth;
    c.codecThread = true;
  };
  const bool avd059 = codecCode == 0x30645641u || codecCode == 0x32645641u || codecCode == 0x35645641u ||
                      codecCode == 0x39645641u;
  switch (compression) {
  case 16:
    set(0x6A78796Du, 16, 10);
    c.bytesPerLine = (w + 47) / 48 * 48 * 8 / 3;
    break;
  case 128:
    if (defaultFileType == 16 || defaultFileType == 0x1000000u) set(0x32767579u, 16, 8);
    else set(0x3031446Du, 24, 8);
    break;
  case 256: set(0x64737664u, 24, 8); break;
  case 512: set(0x30357664u, 24, 8); break;
  case 2048: set(0x64687664u, 24, 8); break;
  case 4096: set(0x44484643u, 10, 8); break;
  case 0x4000:
  case 0x200000:
    c.fourcc = 0;
    c.bitCount = currentBitCount;
    c.codecThread = false;
    c.bytesPerLine = w * currentBitCount / 8;
    break;
  case 0x8000: {
    uint32_t code;
    if (h == 480 || h == 486 || h == 576) {
      code = 0x4156646Eu;
      c.compressionSetting = 512;
    } else if (h == 720) {
      code = bits == 10 ? 0x41566437u : avd059 ? 0x41566439u : 0x41566438u;
    } else if (h == 1080) {
      code = bits == 10 ? 0x41566434u
                        : codecCode == 0x30645641u ? 0x41566430u : avd059 ? 0x41566435u : 0x41566436u;
    } else {
      code = bits == 10 ? 0x646E7271u : 0x646E7268u;
    }
    set(code, 24, 8);
    break;
  }
  case 0x10000: {
    const bool pal = rate == 50 || rate == 25;
    set(h < 1080 ? (pal ? 0x61693171u : 0x61693170u) : (pal ? 0x61693135u : 0x61693136u), 24, 8);
    break;
  }
  case 0x20000: set(0x61706368u, 24, 8); break;
  default: break;
  }
  return c;
}

std::string CaptureCompressionName(uint32_t fourcc, uint32_t bitCount, uint32_t firstMask, uint32_t secondMask)
{
  char buf[64];
  if (fourcc == 0) {
    if (bitCount == 10 || bitCount == 30) return "RGBLog10 ";
    snprintf(buf, sizeof(buf), "%s%u ", rgbOrder(firstMask), bitCount);
    return buf;
  }
  if (fourcc == 3) {
    if (bitCount == 24) return "TIFF24-BGR ";
    if (firstMask == 0x00FF0000u && secondMask == 0x000000FFu) return "TIFF32-ABGR ";
    return "RGBA-MAC ";
  }
  for (uint32_t m : kMpegCodes)
    if (m == fourcc) return "MPEG ";
  if (const char* n = findName(kCompressionNames, sizeof(kCompressionNames) / sizeof(kCompressionNames[0]), fourcc))
    return n;
  if (fourcc <= 0x20000000u) {
    snprintf(buf, sizeof(buf), "[0x%08X] ", fourcc);
    return buf;
  }
  return "[" + fourccText(fourcc);
}

std::string CaptureStatusSuffix(uint32_t fourcc, uint32_t bitCount, uint32_t firstMask)
{
  if (fourcc == 0 || fourcc == 3) {
    char buf[32];
    snprintf(buf, sizeof(buf), "-%s%u", rgbOrder(firstMask), bitCount);
    return buf;
  }
  if (const char* s = findName(kSuffixes, sizeof(kSuffixes) / sizeof(kSuffixes[0]), fourcc)) return s;
  return "-" + fourccText(fourcc);
}

std::string CaptureDescribeBoard(uint32_t fourcc, uint32_t bitCount, uint32_t firstMask, uint32_t secondMask,
                                 uint32_t videoChannels, uint32_t audioChannels, uint32_t signalFormat)
{
  std::string s = CaptureCompressionName(fourcc, bitCount, firstMask, secondMask);
  char counts[48];
  snprintf(counts, sizeof(counts), "v%da%d, ", __builtin_popcount(videoChannels), __builtin_popcount(audioChannels));
  s += counts;
  if (const char* r = findName(kRasterNames, sizeof(kRasterNames) / sizeof(kRasterNames[0]), signalFormat)) {
    s += r;
  } else {
    char name[64];
    s += DevioSignalFormatName(signalFormat, name, sizeof(name));
  }
  return s;
}

std::string CaptureStatusLine(uint32_t boardNumber, uint32_t signalFormat, uint32_t fourcc, uint32_t bitCount,
                              uint32_t firstMask)
{
  char head[32];
  snprintf(head, sizeof(head), "Int. %u ", boardNumber);
  char name[64];
  return std::string(head) + DevioSignalFormatName(signalFormat, name, sizeof(name)) +
         CaptureStatusSuffix(fourcc, bitCount, firstMask);
}

bool DevioStopWorker(KVHANDLE* thread, uint32_t* threadId, const char* name, int polls, uint32_t pauseMs,
                     const char* tag, const char* closingText)
{
  if (!thread || !*thread) return true;
  const bool ended = DevioThreadEnded(*thread, name, polls, pauseMs);
  if (!ended) {
    // The thread reads its board: it must end before the board goes, so
    // it is waited for rather than killed.
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(%s): %s\n", tag, closingText);
    kvOSWaitForSingleObject(*thread, KV_INFINITE);
  }
  kvOSCloseThread(*thread, name);
  *thread = nullptr;
  if (threadId) *threadId = 0;
  return ended;
}

int32_t DevioVideoMonitorItem(CDevio* b, MEDIACMD* cmd, bool get, XJQVIDEO* monitorVid, const char* closeText,
                              const DevioMonitorWindows* windows)
{
  bool passed = false;
  auto forward = [&]() -> int32_t {
    if (!b->m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return -1;
    passed = true;
    return g_devioModeHooks.handleSetMode(b->m_videoMonitorHandle, cmd);
  };
  if (get) {
    const int32_t a = forward();
    if (!passed || a == -1 || a == 0) {
      cmd->value = 0;
      return 0;
    }
    cmd->value = a;
    return a;
  }
  if (b->m_videoMonitorHandle) {
    if (cmd->value) {
      ErrOut("Video Monitor Update %d %08X\n", cmd->value, 0u);
      const uint32_t surface = DevioSetMonitorSurface(cmd);
      cmd->value = forward();
      DevioNameMonitorSurface(b->m_videoMonitorHandle, surface);
    } else {
      // A monitor that lives in a host program's window is the host's to close.
      if (forward() == -2 && !b->m_ownsMonitor) return cmd->value;
      b->m_audioMonitor = b->m_videoMonitor = 0;
      b->CloseAudioMonitor();
      ErrOut("Close Monitor %s\n", closeText);
      b->CloseVideoMonitor();
    }
  } else if (cmd->value) {
    char title[256] = {};
    DevioModeGetText(cmd, 0, title, sizeof(title));
    ErrOut("Video Monitor Set On %d %08X %s\n", cmd->value, 0u, title);
    DevioSetMonitorSurface(cmd);
    b->m_audioMonitor = b->m_videoMonitor = 1;
    const bool named = (cmd->flags & 0x10u) != 0;
    void* given = nullptr;
    if (named) given = windows ? (windows->byId ? windows->byId(b, uint32_t(cmd->speed)) : nullptr)
                               : (void*)(intptr_t)cmd->speed;
    void* const found = windows && windows->byTitle ? windows->byTitle(b, title) : nullptr;
    if (found) DevioSetMonitorWindow(found);
    void* window = nullptr;
    bool open = true;
    const bool host = IsKnownHostProcess(title) == 0;
    if (windows) b->m_ownsMonitor = host ? 0 : 1;
    if (host) {
      // Requested by a host program: the monitor belongs in its window.
      g_hostMonitorParented = 1;
      if (DevioHostListMatches("NoFullScreenHosts", title)) {
        uint32_t one = 1;
        kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "DisableFullScreenXO", &one, 1);
      }
      if (!found) {
        window = given;
        open = given != nullptr;
      } else {
        window = named ? given : found;
      }
    } else {
      char prefix[256] = {};
      uint32_t len = sizeof(prefix);
      if (kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "FullScreenHostTitle", prefix, &len, 0) == 0 &&
          prefix[0] && strncmp(title, prefix, strlen(prefix)) == 0)
        title[27] = '\0';
    }
    if (given) DevioSetMonitorWindow(given);
    memcpy(monitorVid->name, title, sizeof(monitorVid->name) - 1);
    monitorVid->name[sizeof(monitorVid->name) - 1] = 0;
    if (open) b->OpenVideoMonitor(monitorVid, b->m_videoChannels, window);
    if (!b->m_videoMonitorHandle) ErrOut("VideoMon Open failed.\n");
    b->SetScopeAudioPairs(b->m_audioChannels);
    if (b->m_videoMonitorHandle) forward();
  }
  // The board that switches its monitor on is the one that feeds it, and
  // the feed is on (item 64254 switches it off and on again).
  if (cmd->value) {
    g_devio.displayBoard = int32_t(b->GetBoardIndex());
    if (b->m_videoMonitorHandle) g_devio.displayValue = 1;
  }
  return cmd->value;
}

// ---------------------------------------------------------------------------

CCaptureBoard::CCaptureBoard(uint32_t openFlags, const char* logTag)
    : CDevio(openFlags), CAVFrameQueue(32), m_logTag(logTag)
{
}

CCaptureBoard::~CCaptureBoard() = default;

void CCaptureBoard::Log(uint32_t level, const char* text) const
{
  ErrFmtOut(level, 0, 0, level == 0x80000000u ? "WARNING(%s): %s\n" : "CAUTION(%s): %s\n", m_logTag, text);
}

void CCaptureBoard::CopyState(const MEDIACMD* cmd)
{
  uint32_t n = cmd->size;
  if (n > MEDIACMD_STD_SIZE) n = MEDIACMD_STD_SIZE;
  if (n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_HEADER_SIZE;
  const auto hold = HoldState();
  DevioStoreState(&m_state, cmd, n);
}

int32_t CCaptureBoard::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const auto hold = HoldState();
  const int32_t r = CDevio::SetMode(cmd);
  const int32_t c = cmd->command;
  const bool startSet = (cmd->flags & 0x100u) && cmd->start != -1;
  switch (c) {
  case 0:
  case 1:
  case 2: {
    if (m_item1017Hi) return -1;
    TransportAction(cmd);
    AvFrameStatus* s = m_curStatus;
    const int32_t now = Frame(nullptr, nullptr, 0);
    m_recordStart = now;
    s->frameNumber = now;
    if (startSet) m_recordStart = cmd->start;
    if (cmd->flags & 0x40u) {
      m_recordStart = cmd->value;
      s->frameNumber = cmd->value;
    }
    ClearPlayQ();
    ClearRecQ();
    CopyState(cmd);
    return r;
  }
  case 3:
  case 4: {
    if (m_item1017Lo) return -1;
    TransportAction(cmd);
    ClearPlayQ();
    ClearRecQ();
    m_framesRecorded = 0;
    m_recordCompanion = 0;
    if (m_codec) {
      if (m_vid.bmi.compression == 0x44484643u) m_codec->SetNewGuid();
      m_codec->SetMetaData(&m_info);
    }
    if (startSet) m_recordStart = cmd->start;
    if ((cmd->flags & 0x40u) && cmd->value != -1) m_recordStart = cmd->value;
    m_curStatus->frameNumber = m_recordStart;
    if (m_recordPositionMode && (cmd->flags & 0x40u)) {
      if (cmd->value == -1) m_recordStart = cmd->start;
      m_framesToRecord = cmd->end - cmd->start + m_recordStart;
    } else {
      m_recordStart = cmd->start;
      m_framesToRecord = (cmd->flags & 0x400u) ? cmd->end - cmd->start : -1;
    }
    if (c == 3 && (cmd->flags & 0x10006u) == 0x10006u) {
      const uint32_t at = uint32_t(cmd->item);
      m_recordStartMs = int32_t(at - vsyncGetCurMs()) < 0 ? 0xFFFFFFFFu : at;
    }
    CopyState(cmd);
    return r;
  }
  case 19:
    ClearPlayQ();
    ClearRecQ();
    return r;
  case 14:
  case 15:
  case 16: return CommonItem(cmd, r);
  default: return r;
  }
}

int32_t CCaptureBoard::CommonItem(MEDIACMD* cmd, int32_t r)
{
  const bool get = cmd->command != 15;
  auto toMonitor = [&]() -> int32_t {
    if (!g_devioModeHooks.handleSetMode) return -1;
    return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
  };
  char name[64];
  switch (cmd->item) {
  case 8:
    if (!get) m_smpteSetup.tcType = uint32_t(cmd->value);
    cmd->value = int32_t(m_smpteSetup.tcType);
    return cmd->value;
  case 200:
  case 201:
  case 600:
    cmd->value = -1;
    cmd->flags |= 0x40u;
    return -1;
  case 400:
    cmd->value = 256;
    cmd->start = Item400Start();
    cmd->flags |= 0x140u;
    return 256;
  case 417:
  case 611:
    cmd->value = int32_t(m_signalFormat);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, name, sizeof(name)));
    cmd->flags |= 0x2040u;
    return cmd->value;
  case 601:
    if (!get) return r;
    cmd->value = 1;
    cmd->flags |= 0x40u;
    return 1;
  case 602:
    if (!get) return cmd->value;
    cmd->value = cmd->start = 64;
    cmd->flags |= 0x140u;
    return 64;
  case 727: return r;
  case 800:
    cmd->value = 0;
    return 0;
  case 900:
    if (!get) return cmd->value;
    cmd->value = int32_t(m_signalFormat);
    cmd->start = int32_t(OfferedSignalFormats());
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, name, sizeof(name)));
    cmd->flags |= 0x2140u;
    return cmd->value;
  case 20000: {
    const int32_t now = DevioStateCommand(&m_state);
    const bool play = now == 1 || now == 2;
    uint32_t n;
    if (cmd->videoMask) {
      n = play ? d_ListCount(m_playQ) + (m_codec ? m_codec->CountPlayFrames() : 0)
               : d_ListCount(m_recQ) + (m_codec ? m_codec->CountRecFrames() : 0);
    } else {
      d_List* l = play ? m_audioPlayQ[0] : m_audioRecQ[0];
      n = l ? d_ListCount(l) : 0;
    }
    cmd->value = 0;
    cmd->start = int32_t(n);
    return r;
  }
  case 60002:
    cmd->value = 1;
    DevioModeCopyText(cmd, 0, BoardName());
    cmd->flags |= 0x2040u;
    return 1;
  case 60003: {
    uint32_t masks[2];
    memcpy(masks, m_vid.palette, sizeof(masks));
    cmd->value = 1;
    DevioModeCopyText(cmd, 0,
                      CaptureDescribeBoard(m_vid.bmi.compression, m_vid.bmi.bitCount, masks[0], masks[1],
                                           m_videoChannels, m_audioChannels, m_signalFormat)
                          .c_str());
    cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
    return 1;
  }
  case 60004: {
    uint32_t mask0;
    memcpy(&mask0, m_vid.palette, sizeof(mask0));
    const std::string line = CaptureStatusLine(GetBoardIndex(), m_signalFormat, m_vid.bmi.compression,
                                               m_vid.bmi.bitCount, mask0);
    DevioModeCopyText(cmd, 0, line.c_str());
    cmd->value = int32_t(line.size());
    cmd->flags |= 0x2040u;
    return cmd->value;
  }
  case 64000: return DevioVideoMonitorItem(this, cmd, get, &m_monitorVid, "avDS");
  case 64001:
  case 64018: {
    if (!m_videoMonitorHandle) return cmd->value;
    char title[256] = {};
    DevioModeGetText(cmd, 0, title, sizeof(title));
    if (IsKnownHostProcess(title) == 0) cmd->start = cmd->end = -1;
    return toMonitor();
  }
  case 31:
  case 306:
  case 64257: case 64258: case 64259: case 64260: case 64261: case 64262: case 64263:
  case 64266: return toMonitor();
  case 64010:
    if (m_videoMonitorHandle) return toMonitor();
    return r;
  case 65537:
    if (!get) m_recordPositionMode = (cmd->value == 0 || cmd->value == 2) ? 1 : 0;
    return r == -1 ? r : cmd->value;
  case 65546:
    cmd->value = int32_t(m_lastVideoMs.load());
    cmd->flags = 0x40u;
    return r;
  default:
    if (r == -1) return CDevio::SetMode(cmd);
    return cmd->value;
  }
}

int32_t CCaptureBoard::BeginOpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    Log(0x40000000u, "DevIO video disabled");
    return -1;
  }
  m_openVideo = mask;
  if (mask == 0) {
    Log(0x40000000u, "AvDShow video disabled, exiting ");
    m_videoChannels = 0;
    return -1;
  }
  m_openVideo = mask & m_videoChannels;
  return 0;
}

uint32_t CCaptureBoard::OpenNoAudio()
{
  m_openAudio = 0;
  if (g_devioSettings.disableAudio) {
    Log(0x40000000u, "DevIO audio disabled");
    return 0;
  }
  if (m_scope && g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
  return 0;
}

CaptureRaster CCaptureBoard::SetupRaster()
{
  CaptureRaster ras;
  const bool known = CaptureRasterOf(m_signalFormat, &ras);
  if (!known) ErrOut("Setup video for NTSC CCIR\n");
  else if (ras.height == 576) ErrOut("Setup video for PAL CCIR\n");
  m_signalFormat = ras.signalFormat;
  m_vid.bmi.width = int32_t(ras.width);
  m_vid.bmi.height = int32_t(ras.height);
  m_vid.rate = ras.rate;
  m_vid.scale = ras.scale;
  SetVideoRate(m_signalFormat);
  m_sys.framePeriodUs = uint32_t(vidMsPerFrameD(m_signalFormat, 0, 0) * 1000.0);
  m_vid.frame = {0, 0, int32_t(ras.width), int32_t(ras.height)};
  // Standard definition: the superimposed text in its size-2 cells.
  if (ras.height == 576 || ras.height == 486) {
    m_superimposeFont = 2;
    m_textWidth = 16;
    m_textHeight = 24;
  }
  return ras;
}

static void makeLists(d_List** lists)
{
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i)
    if (!lists[i]) {
      d_List* l = new d_List();
      if (!d_ListInit(l)) {
        delete l;
        l = nullptr;
      }
      lists[i] = l;
    }
}

void DevioMakeAudioRecordLists(CDevio* b) { makeLists(b->m_audioRecQ); }
void DevioMakeAudioPlayLists(CDevio* b) { makeLists(b->m_audioPlayQ); }

void CCaptureBoard::SetupVideoRecord()
{
  const CaptureRaster ras = SetupRaster();

  const CaptureCompression cc =
      CaptureCompressionOf(m_compressionSetting, ras.width, ras.height, m_bits, m_vid.rate, m_vid.bmi.bitCount,
                           GetRecordFormat(), m_codecFourCC);
  m_compressionSetting = cc.compressionSetting;
  m_vid.bmi.compression = m_vid.fccHandler = cc.fourcc;
  if (cc.bitCount) m_vid.bmi.bitCount = uint16_t(cc.bitCount);
  if (cc.bitDepth) m_bitDepth = cc.bitDepth;
  m_vid.bytesPerLine = cc.bytesPerLine;
  m_vid.bmi.sizeImage = cc.bytesPerLine * ras.height;

  // Completion of the record.
  m_vid.pictureFlags &= ~0x300u;
  switch (m_signalFormat >> 28) {
  case 1: m_vid.pictureFlags |= 0x100u; break;
  case 2: m_vid.pictureFlags &= ~0x1u; break;
  case 4: m_vid.pictureFlags = (m_vid.pictureFlags & ~0x1u) | 0x200u; break;
  default: break;
  }
  ClearRecordHeader();
  m_vid.frame = {0, 0, int32_t(ras.width), int32_t(ras.height)};
  m_videoChannels = m_openVideo = 1;
  HandOverVideoRecord(cc.codecThread);
}

void CCaptureBoard::ClearRecordHeader()
{
  m_vid.streamFlags = m_vid.caps = 0;
  m_vid.priority = 0;
  m_vid.bmi.planes = 1;
  m_vid.bmi.size = 40;
  m_vid.bmi.xPelsPerMeter = m_vid.bmi.yPelsPerMeter = 0;
  m_vid.bmi.clrUsed = m_vid.bmi.clrImportant = 0;
  memset(m_vid.palette, 0, sizeof(m_vid.palette));
  const uint32_t words[5] = {24, 0, 2, 8, 1};
  memcpy(&m_vid.palette[1], words, sizeof(words));
  m_vid.fccType = 0x76696465u;
}

void CaptureHostFrameFormat(const XJQVIDEO& vid, DevioBitmapInfo* out)
{
  memcpy(out, &vid, sizeof(*out));
  const uint32_t w = uint32_t(vid.bmi.width), h = uint32_t(abs(vid.bmi.height));
  XJQBITMAPHEADER& f = out->header;
  if (fccPrefersv210(vid.bmi.compression)) {
    f.compression = 0x76323130u;
    f.planes = 1;
    f.bitCount = 16;
    f.sizeImage = h * ((w + 47) / 48 * 48) * 8 / 3;
  } else if (fccPrefersYCrCb(vid.bmi.compression)) {
    f.compression = 0x32767579u;
    f.bitCount = 16;
    f.sizeImage = w * h * 2;
  } else {
    f.compression = 0;
    f.height = -int32_t(h);
    f.bitCount = 32;
    f.sizeImage = w * h * 4;
  }
}

void CCaptureBoard::HandOverVideoRecord(bool codecThread)
{
  memcpy(&m_monitorVid, &m_vid, sizeof(m_monitorVid));
  CaptureHostFrameFormat(m_vid, &m_frameFormat);
  if (codecThread) StartCodec();
  if (m_videoMonitor && !g_devioSettings.disableVideo && !(m_openFlags & DEVIO_OPEN_NO_MONITOR))
    OpenVideoMonitor(&m_vid, m_videoChannels, nullptr);
  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_vid);
}

void CCaptureBoard::ReadBoardSettings(const char* key)
{
  uint32_t sf = m_signalFormat;
  if (ReadDwordKeep(key, "SignalFormat", &sf) == 0)
    m_signalFormat = sf == 0xFFFFFFFFu ? g_devio.defaultSignalFormat : sf;
  ReadDword(key, "Bits", &m_bits, 8, false);
  ReadDword(key, "Compression", &m_compressionSetting, 0x1000000u, false);
  ReadDword(key, "AudioBits", &m_audioBits, 16, false);
}

void DevioScopeTakesAudio(CDevio* b, const XJQAUDIO* aud)
{
  if (b->m_scope && aud && g_devioServices.scopeSetAudioInfo)
    g_devioServices.scopeSetAudioInfo(b->m_scope, const_cast<XJQAUDIO*>(aud));
}

void DevioScopeSetVideo(CDevio* b, const XJQVIDEO* vid)
{
  if (b->m_scope && vid && g_devioServices.scopeSetVideoInfo)
    g_devioServices.scopeSetVideoInfo(b->m_scope, const_cast<XJQVIDEO*>(vid));
}

void DevioScopeTakesVideo(CDevio* b, const XJQVIDEO* vid)
{
  DevioScopeSetVideo(b, vid);
  GetOverlayDraw(b);
}

uint32_t CCaptureBoard::OpenAudio(uint32_t)
{
  const auto hold = HoldState();
  return OpenNoAudio();
}
uint32_t CCaptureBoard::OpenData(uint32_t) { return uint32_t(-1); }

int32_t CCaptureBoard::SetAudioInfo(const XJQAUDIO* aud)
{
  const auto hold = HoldState();
  DevioScopeTakesAudio(this, aud);
  return 0;
}

int32_t CCaptureBoard::SetInfo(const XJQVIDEO* vid)
{
  const auto hold = HoldState();
  DevioScopeTakesVideo(this, vid);
  return 0;
}

void CaptureStatusTimecodes(MEDIACMD* cmd, const AvFrameStatus* s, uint32_t tcType)
{
  cmd->value = int32_t(s->tc1);
  cmd->start = int32_t(s->ub1);
  cmd->videoMask = s->tc2;
  cmd->audioMask = s->ub2;
  cmd->end = int32_t(tcType);
  cmd->dataMask = tcType;
}

void CaptureDefaultVideo(XJQVIDEO& v)
{
  v.bmi.size = 40;
  v.bmi.width = 1920;
  v.bmi.height = 1080;
  v.bmi.bitCount = 16;
  v.bmi.compression = v.fccHandler = 0x32767579u;
  v.bmi.sizeImage = 4147200;
  v.bytesPerLine = 3840;
  v.rate = 30000;
  v.scale = 1001;
  v.length = 1;
  v.suggestedBufferSize = 5184000;
  v.frame = {0, 0, 1920, 1080};
}

void CaptureReadSetting(const char* key, const char* name, uint32_t* value)
{
  uint32_t x = *value;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &x, 0) == 0) *value = x;
}

void CaptureDefaultRecords(CDevio* b)
{
  XJQVIDEO& v = b->m_vid;
  CaptureDefaultVideo(v);
  v.bmi.planes = 1;
  XJQAUDIO& a = b->m_aud;
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 32;
  a.wfx.blockAlign = 8;
  a.wfx.avgBytesPerSec = 384000;
  a.fccHandler = 1;
  a.scale = 8;
  a.rate = 384000;
  a.length = 1;
  a.suggestedBufferSize = 192000;
  a.sampleSize = 8;
  XJQSYSTEM& s = b->m_sys;
  s.framePeriodUs = 33366;
  s.dataRate = 522378;
  s.ioAlignment = 512;
  s.totalFrames = 1;
  s.largestFrame = 5376000;
  s.width = 1920;
  s.height = 1080;
  s.rate = 30000;
  s.scale = 1001;
  s.length = 1;
}

int32_t CCaptureBoard::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t)
{
  const auto hold = HoldState();
  AvFrameStatus* s = m_curStatus;
  auto copyOut = [&] {
    if (statusOut) memcpy(statusOut, s, sizeof(AvFrameStatus));
  };
  copyOut();
  if (msOut && FrameStoresClock()) *msOut = vsyncGetCurMs();
  int32_t answer = s->frameNumber;
  const int32_t c = DevioStateCommand(&m_state);
  if (c == 1 || c == 2) {
    copyOut();
    if (c == 2) {
      switch (m_tcSource) {
      case 1: answer = int32_t(s->tc2); break;
      case 2: answer = int32_t(s->tc1); break;
      case 4:
      case 7: answer = s->frameNumber; break;
      default: break;
      }
    }
    if (m_videoMonitorHandle) {
      CDevio* mon = DevioFirstBoard(m_videoMonitorHandle, 1, true);
      return mon ? mon->Frame(statusOut, msOut, 1) : int32_t(0xE8011001u);
    }
  } else if (c == 3) {
    answer = m_recordStart + m_framesRecorded;
    s->frameNumber = answer;
    s->tc2 = s->tc1 = uint32_t(answer);
    copyOut();
  }
  m_lastFrame = answer;
  if (msOut) *msOut = 0;
  return answer;
}

void CCaptureBoard::StartWorker(const char* name)
{
  if (m_thread) return;
  m_run = 1;
  m_thread = kvOSCreateThread(nullptr, 0,
                              [](void* a) -> uint32_t {
                                static_cast<CCaptureBoard*>(a)->WorkerLoop();
                                return 0;
                              },
                              this, 0, &m_threadId, name);
  if (!m_thread) {
    Log(0x80000000u, "Unable to start the worker thread");
    return;
  }
  m_threadState = 2;
  kvOSSetThreadPriority(m_thread, 2);
}

void CCaptureBoard::StopWorker(int polls, const char* closingText)
{
  m_run = 0;
  DevioStopWorker(&m_thread, &m_threadId, "Devio::AVLinux", polls, 5, m_logTag, closingText);
  m_threadState = 0;
}

size_t CaptureCaptionPacket(uint8_t* area, uint8_t did, uint8_t sdid, uint8_t dc, const uint16_t* udw)
{
  area[4] = did;
  area[5] = sdid;
  area[6] = dc;
  for (int k = 0; k < dc; ++k) area[7 + k] = uint8_t(udw[k]);
  return size_t(dc) + 7;
}

size_t CaptureSt436Element(uint8_t* e, size_t room, uint32_t line, uint8_t wrapping, uint8_t coding, uint8_t did,
                           uint8_t sdid, uint8_t dc, const uint16_t* udw)
{
  const size_t payload = size_t(dc) + 3;
  const size_t padded = (payload + 3) / 4 * 4;
  if (14 + padded > room) return 0;
  auto put16 = [](uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  };
  auto put32 = [&](uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
  };
  put16(e, line);
  e[2] = wrapping;
  e[3] = coding;
  put16(e + 4, uint32_t(payload));
  put32(e + 6, uint32_t(payload));
  put32(e + 10, 1);
  e[14] = did;
  e[15] = sdid;
  e[16] = dc;
  for (int k = 0; k < dc; ++k) e[17 + k] = uint8_t(udw[k]);
  memset(e + 17 + dc, 0, padded - payload);
  return 14 + padded;
}

std::vector<DFRAME*> DevioRemoveListed(d_List* l, const std::vector<DFRAME*>& frames)
{
  std::vector<DFRAME*> found, removed;
  if (!l || frames.empty()) return removed;
  d_ListLock(l);
  for (void* e = d_ListHead(l); e; e = d_ListNext(l, e))
    if (std::find(frames.begin(), frames.end(), e) != frames.end()) found.push_back(static_cast<DFRAME*>(e));
  for (DFRAME* f : found)
    if (d_ListRemove(l, f) != 0) removed.push_back(f);
  d_ListUnLock(l);
  return removed;
}

DFRAME* DevioTakeStills(d_List* playQ, d_List* const* audioQ, int pairs, std::vector<DFRAME*>& stills,
                        std::vector<DFRAME*>& rest)
{
  if (stills.empty()) return nullptr;
  // The lists run newest first: the first picture taken is the one shown.
  std::vector<DFRAME*> pictures = DevioRemoveListed(playQ, stills);
  DFRAME* newest = pictures.empty() ? nullptr : pictures.front();
  if (newest) pictures.erase(pictures.begin());
  rest.insert(rest.end(), pictures.begin(), pictures.end());
  for (int k = 0; k < pairs; ++k)
    for (DFRAME* a : DevioRemoveListed(audioQ[k], stills)) rest.push_back(a);
  // What the lists no longer hold is gone (taken or freed by a clear).
  stills.clear();
  return newest;
}

uint32_t CaptureDvHdWidth(uint32_t height, uint32_t rate, uint32_t scale)
{
  if (height == 720 || height == 740) return 960;
  const uint64_t s = scale ? scale : 1;
  return uint64_t(rate) == 50 * s || uint64_t(rate) == 25 * s ? 1440 : 1280;
}

bool CaptureResampleLines(SwsContext** ctx, const uint8_t* src, int srcWidth, int srcFormat, uint8_t* dst,
                          int dstWidth, int dstFormat, int height)
{
  *ctx = sws_getCachedContext(*ctx, srcWidth, height, AVPixelFormat(srcFormat), dstWidth, height,
                              AVPixelFormat(dstFormat), SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!*ctx) return false;
  const uint8_t* s[4] = {src, nullptr, nullptr, nullptr};
  uint8_t* d[4] = {dst, nullptr, nullptr, nullptr};
  const int ss[4] = {srcWidth * 2, 0, 0, 0}, ds[4] = {dstWidth * 2, 0, 0, 0};
  return sws_scale(*ctx, s, ss, 0, height, d, ds) == height;
}

CaptureDvHdLines::~CaptureDvHdLines()
{
  if (m_ctx) sws_freeContext(m_ctx);
}

bool CaptureDvHdLines::Scale(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint32_t height)
{
  return CaptureResampleLines(&m_ctx, src, int(from), AV_PIX_FMT_UYVY422, dst, int(to), AV_PIX_FMT_UYVY422,
                              int(height));
}

bool CaptureDvHdLines::Resample(DFRAME* f, uint32_t from, uint32_t to, uint32_t height)
{
  const uint64_t have = uint64_t(from) * height * 2u, want = uint64_t(to) * height * 2u;
  if (!f || !f->data || f->length != have) return true;
  if (want > have && want > f->capacity) return false;
  std::lock_guard<std::mutex> g(m_lock);
  m_picture.resize(size_t(want));
  if (!Scale(f->data, from, m_picture.data(), to, height)) return false;
  memcpy(f->data, m_picture.data(), m_picture.size());
  f->length = uint32_t(want);
  return true;
}

bool CaptureDvHdLines::Resample(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint32_t height)
{
  std::lock_guard<std::mutex> g(m_lock);
  return Scale(src, from, dst, to, height);
}

DFRAME* CaptureDvHdLines::Resampled(const DFRAME* f, uint32_t from, uint32_t to, uint32_t height)
{
  const uint32_t bytes = to * height * 2u;
  DFRAME* out = nullptr;
  if (!f || !f->data || f->length != from * height * 2u) return nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, DFRAME_EXT_RECORD_SIZE, &out) != 0 || !out) return nullptr;
  if (!Resample(f->data, from, out->data, to, height)) {
    DFrameMem(DFM_FREE, 0, 0, &out);
    return nullptr;
  }
  out->length = bytes;
  out->flags = f->flags & ~DFRAME_F_FOREIGN;
  out->frameNumber = f->frameNumber;
  out->ms = f->ms;
  out->tc1 = f->tc1;
  out->tc2 = f->tc2;
  out->ub1 = f->ub1;
  out->ub2 = f->ub2;
  out->positionFlags = f->positionFlags;
  memcpy(out->reserved60, f->reserved60, sizeof out->reserved60);  // the picture's colour words
  return out;
}

int32_t CaptureDvHdShow(CDevio* board, CaptureDvHdLines& lines, DFRAME* frame, uint32_t videoMask, uint32_t narrow,
                        uint32_t wide, uint32_t height, const char* who)
{
  // Widened only for a monitor or scope that reads them.
  const bool watched = board->m_scope || (board->m_videoMonitor && board->m_videoMonitorHandle);
  if (!narrow || narrow == wide || !watched || !frame || !frame->data || frame->length != narrow * height * 2u)
    return board->CDevio::AddVidMon(frame, videoMask);
  // A pool frame each time, not one reused picture: with vertical blanking
  // on, the monitor keeps a share of the data it is handed, which the next
  // widening would overwrite. The allocation costs nothing beside the
  // scale (bench_dvhd_widen).
  DFRAME* shown = lines.Resampled(frame, narrow, wide, height);
  if (!shown) {
    ErrOut("ERROR(%s): no monitor picture of DVCPRO HD frame %d\n", who, (int)frame->frameNumber);
    return -1;
  }
  const int32_t r = board->CDevio::AddVidMon(shown, videoMask);
  frame->flags &= ~0x40000000u;   // as the base does to the frame it is given
  DFrameMem(DFM_FREE, 0, 0, &shown);
  return r;
}
