// The network-stream board: binding of the transport library, source name
// parsing, open and video set-up, the stream thread and the mode commands.
#include "netstream.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "capturecommon.h"
#include "deviomode.h"
#include "hostprocess.h"
#include "kvaudioremap.h"
#include "kvcfg.h"
#include "framemem.h"
#include "kvutil.h"
#include "vclock.h"
#include "deviostate.h"

WexlTransportBinding g_wexl{};

namespace {

const char* const kTag = "DevIOStreamClass";
std::mutex g_bindLock;
std::string g_libraryOverride;

void logCaution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIOStreamClass): %s\n", text); }
void logWarning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOStreamClass): %s\n", text); }

uint32_t clockNow(void*) { return vsyncGetCurMs(); }
void clockSleep(void*, uint32_t ms) { vsyncSleepExact(ms); }

bool sameRate(double a, double b) { return (a > b ? a - b : b - a) < 0.01; }

bool startsNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, strlen(prefix)) == 0; }

bool copyBounded(char* dst, size_t cap, const char* src, size_t n)
{
  if (n >= cap) return false;
  memcpy(dst, src, n);
  dst[n] = 0;
  return true;
}

struct FormatRow {
  uint32_t codes[6];
  uint32_t width, height, rate, scale;
};
const FormatRow kFormats[] = {
    {{0x1380B217, 0x2380B217, 0x4380B217}, 1920, 1080, 24000, 1001},
    {{0x1380B218, 0x2380B218, 0x4380B218}, 1920, 1080, 24, 1},
    {{0x1380B219, 0x2380B219, 0x4380B219}, 1920, 1080, 25, 1},
    {{0x1380B21D, 0x2380B21D, 0x4380B21D}, 1920, 1080, 30000, 1001},
    {{0x1380B21E, 0x2380B21E, 0x4380B21E}, 1920, 1080, 30, 1},
    {{0x1380B232, 0x2380B232}, 1920, 1080, 50, 1},
    {{0x1380B23B, 0x2380B23B}, 1920, 1080, 60000, 1001},
    {{0x1380B23C, 0x2380B23C}, 1920, 1080, 60, 1},
    {{0x22109019}, 1280, 720, 25, 1},
    {{0x2210901D}, 1280, 720, 30000, 1001},
    {{0x2210901E}, 1280, 720, 30, 1},
    {{0x22109032}, 1280, 720, 50, 1},
    {{0x2210903B}, 1280, 720, 60000, 1001},
    {{0x2210903C}, 1280, 720, 60, 1},
    {{0x2640F017, 0x4640F017}, 3840, 2160, 24000, 1001},
    {{0x2640F018, 0x4640F018}, 3840, 2160, 24, 1},
    {{0x2640F019, 0x4640F019}, 3840, 2160, 25, 1},
    {{0x2640F01D}, 3840, 2160, 30000, 1001},
    {{0x2640F01E}, 3840, 2160, 30000, 1000},
    {{0x26410017, 0x46410017}, 4096, 2160, 24000, 1001},
    {{0x26410018, 0x46410018}, 4096, 2160, 24, 1},
    {{0x26410019, 0x46410019}, 4096, 2160, 25, 1},
    {{0x2641001D, 0x4641001D}, 4096, 2160, 30000, 1001},
    {{0x2641001E, 0x4641001E}, 4096, 2160, 30000, 1000},
    {{0x11A04019, 0x11A04219, 0x21A04219}, 720, 576, 25, 1},
};

// The signal format of a picture and rate: the first code of the table
// row that matches (the standard-definition NTSC code otherwise).
uint32_t signalFormatOf(uint32_t rate, uint32_t scale, uint32_t width, uint32_t height)
{
  if (!scale || !rate) return 0x1120421Du;
  const double fps = double(rate) / double(scale);
  for (const FormatRow& r : kFormats)
    if (r.width == width && r.height == height && sameRate(double(r.rate) / double(r.scale), fps)) return r.codes[0];
  return 0x1120421Du;
}
} // namespace

bool StreamSignalFormatSize(uint32_t sf, uint32_t* width, uint32_t* height, uint32_t* rate, uint32_t* scale)
{
  for (const FormatRow& r : kFormats)
    for (uint32_t c : r.codes)
      if (c && c == sf) {
        *width = r.width;
        *height = r.height;
        *rate = r.rate;
        *scale = r.scale;
        return true;
      }
  *width = 720;
  *height = 486;
  *rate = 30000;
  *scale = 1001;
  return false;
}

// ---------------------------------------------------------------------------
// Binding.

int32_t StreamSetTransportLibrary(const char* absolutePath)
{
  std::lock_guard<std::mutex> l(g_bindLock);
  if (absolutePath && absolutePath[0] != '/') return -1;
  g_libraryOverride = absolutePath ? absolutePath : "";
  return 0;
}

void StreamUnbindTransport()
{
  std::lock_guard<std::mutex> l(g_bindLock);
  void* lib = g_wexl.library;
  g_wexl = WexlTransportBinding{};
  g_wexl.library = lib;
}

int32_t BindWexlTransport()
{
  std::lock_guard<std::mutex> l(g_bindLock);
  if (g_wexl.library && g_wexl.wxtOpen) return 0;
  if (!g_wexl.library) {
    // Only from devio's own folder, by its full path: a bare name would
    // let the library search path pick up any file of that name.
    std::string path = g_libraryOverride;
    if (path.empty()) {
      const char* dir = DevioModuleDir();
      if (!dir || dir[0] != '/') return -1;
      path = std::string(dir) + STREAM_TRANSPORT_LIBRARY;
    }
    if (!kvOSFileExists(path.c_str())) return -1;
    g_wexl.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_wexl.library) {
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOStreamClass): Unable to load %s: %s\n", path.c_str(), dlerror());
      return -1;
    }
  }
  WexlTransportBinding b{};
  b.library = g_wexl.library;
  bool all = true;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(b.library, name));
    if (!fn) all = false;
  };
  bind(b.wxtOpen, "wxtOpen");
  bind(b.wxtClose, "wxtClose");
  bind(b.wxtConnect, "wxtConnect");
  bind(b.wxtSetInputStream, "wxtSetInputStream");
  bind(b.wxtCapture, "wxtCapture");
  bind(b.wxtStop, "wxtStop");
  bind(b.wxtState, "wxtState");
  bind(b.wxtGetFrame, "wxtGetFrame");
  bind(b.wxtGetInfo, "wxtGetInfo");
  bind(b.wxtGetBufferLevels, "wxtGetBufferLevels");
  bind(b.wxtSetOutput, "wxtSetOutput");
  bind(b.wxtGetPAT, "wxtGetPAT");
  bind(b.wxtGetPMT, "wxtGetPMT");
  bind(b.wxtGetEventInfo, "wxtGetEventInfo");
  if (!all) {
    g_wexl = WexlTransportBinding{};
    g_wexl.library = b.library; // stays loaded; the names are tried again later
    return -1;
  }
  g_wexl = b;
  return 0;
}

// ---------------------------------------------------------------------------
// Source names.

bool ParseStreamUrl(const char* url, const char* productScheme, StreamUrlParts* out)
{
  *out = StreamUrlParts{};
  if (!url) return false;
  struct Prefix {
    const char* text;
    int32_t code;
  };
  static const Prefix kPrefixes[] = {
      {"udp://", STREAM_PROTO_UDP},     {"rtp://", STREAM_PROTO_RTP},     {"srt://", STREAM_PROTO_SRT},
      {"rist://", STREAM_PROTO_RIST},   {"tcp://", STREAM_PROTO_TCP},     {"tva://", STREAM_PROTO_BROWSER},
      {"tvas://", STREAM_PROTO_BROWSER}, {"webrtc://", STREAM_PROTO_BROWSER}, {"ndi://", STREAM_PROTO_NDI},
      {"sdi://", STREAM_PROTO_SDI},     {"omt://", STREAM_PROTO_OMT},
  };
  const char* rest = nullptr;
  int32_t code = STREAM_PROTO_NONE;
  for (const Prefix& p : kPrefixes)
    if (startsNoCase(url, p.text)) {
      code = p.code;
      rest = url + strlen(p.text);
      break;
    }
  if (!rest && productScheme && productScheme[0] && startsNoCase(url, productScheme)) {
    code = STREAM_PROTO_BROWSER;
    rest = url + strlen(productScheme);
  }
  if (!rest) return false;
  if (strlen(rest) >= STREAM_URL_BYTES) return false;

  const char* colon = strchr(rest, ':');
  if (!colon) {
    if (code != STREAM_PROTO_OMT) return false;
    if (!copyBounded(out->host, sizeof(out->host), rest, strlen(rest))) return false;
    out->protocol = code;
    return true;
  }
  if (!copyBounded(out->host, sizeof(out->host), rest, size_t(colon - rest))) return false;
  // The port: the digits after ':' (as atoi reads them), 0 to 65535.
  const char* p = colon + 1;
  uint32_t port = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    port = port * 10 + uint32_t(*p - '0');
    if (port > 65535) {
      *out = StreamUrlParts{};
      return false;
    }
    ++p;
    ++digits;
  }
  if (digits == 0) {
    *out = StreamUrlParts{};
    return false;
  }
  out->port = port;
  const char* opt = strchr(colon, '?');
  if (!opt) opt = strchr(colon, '&');
  if (opt && !copyBounded(out->options, sizeof(out->options), opt + 1, strlen(opt + 1))) {
    *out = StreamUrlParts{};
    return false;
  }
  out->protocol = code;
  return true;
}

// ---------------------------------------------------------------------------
// The board.

CStreamClass::CStreamClass(uint32_t openFlags) : CDevio(openFlags), CAVFrameQueue(32)
{
  m_clock = {clockNow, clockSleep, nullptr};
  m_boardKind = DEVIO_KIND_STREAM;
  m_state.command = 5;
  m_bits = m_effBits = 8;
  g_devio.defaultBits = 8;
  m_effCompression = 0x1000000u;
  memset(m_url, 0, sizeof(m_url));
  memset(m_host, 0, sizeof(m_host));
  memset(m_options, 0, sizeof(m_options));

  CaptureDefaultRecords(this);
  DevioMakeAudioRecordLists(this);
}

CStreamClass::~CStreamClass() { Close(); }

int32_t CStreamClass::SyncGetLocal(uint32_t*, uint32_t, uint32_t) { return int32_t(NowMs()); }

int32_t CStreamClass::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name)
{
  if (BindWexlTransport() != 0) {
    logWarning("The stream transport library is not available");
    return -1;
  }
  const char* url = static_cast<const char*>(name);
  if (!url || strlen(url) >= sizeof(m_url)) {
    logWarning("Stream source name missing or too long");
    return -1;
  }
  if (flags & 0x40000u) g_devioSettings.disableAudio = 1;
  CDevio::Open(channelMask, value, flags, nullptr);
  const char* key = "XJQ\\Internal0";
  uint32_t sf = m_signalFormat;
  if (ReadDwordKeep(key, "SignalFormat", &sf) == 0)
    m_signalFormat = sf == 0xFFFFFFFFu ? g_devio.defaultSignalFormat : sf;
  m_effCompression = 0x1000000u;
  ReadDwordKeep(key, "Compression", &m_effCompression);
  ReadDword(key, "AudioBits", &m_audioBits, 16, true);
  m_bits = m_effBits = 8;
  g_devio.defaultBits = 8;
  memcpy(m_url, url, strlen(url) + 1);
  m_videoChannels = m_openVideo = 1;
  m_audioChannels = m_openAudio = 3;
  m_state.command = 3;
  CreateCodec(0);
  return 0;
}

int32_t CStreamClass::Close()
{
  StopStreamThread();
  ClearRecQ();
  ClearPlayQ();
  DeleteCodec();
  if (m_transport) {
    if (g_wexl.wxtStop) g_wexl.wxtStop(m_transport);
    if (g_wexl.wxtClose) g_wexl.wxtClose(&m_transport);
    m_transport = nullptr;
  }
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  CDevio::Close();
  return 0;
}

uint32_t CStreamClass::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    logCaution("DevIO video disabled");
    return uint32_t(-1);
  }
  m_openVideo = mask;
  if (mask == 0) {
    ErrOut("CStreamClass video disabled, exiting \n");
    m_videoChannels = 0;
    return uint32_t(-1);
  }
  uint32_t bits = 8;
  ReadDword("XJQ\\Config", "DefaultBits", &bits, 8, true);
  g_devio.defaultBits = bits;
  m_openVideo = mask & m_videoChannels;
  m_effBits = bits;

  if (m_signalFormat == 0xFFFFFFFFu || m_signalFormat == 0) m_signalFormat = signalFormatOf(30000, 1001, 1920, 1080);
  uint32_t w, h, rate, scale;
  if (!StreamSignalFormatSize(m_signalFormat, &w, &h, &rate, &scale)) ErrOut("Setup video for NTSC CCIR\n");
  else if (h == 576) ErrOut("Setup video for PAL CCIR\n");
  if (h == 576 || h == 486) m_superimposeFont = 2;
  m_vid.bmi.width = int32_t(w);
  m_vid.bmi.height = int32_t(h);
  m_vid.rate = rate;
  m_vid.scale = scale;
  SetVideoRate(m_signalFormat);
  m_vid.rate = rate;
  m_vid.scale = scale;
  m_sys.framePeriodUs = uint32_t(1000.0 * 1000.0 * scale / rate);
  m_vid.frame = {0, 0, int32_t(w), int32_t(h)};

  switch (m_effCompression) {
  case 16: case 128: case 256: case 512: case 2048: case 4096: case 0x8000: case 0x10000: case 0x20000:
  case 0x1000000: case 0x2000000: case 0x20000000:
    m_vid.bmi.bitCount = 8;
    m_vid.bmi.compression = 0x32767579u;
    m_vid.bytesPerLine = 2 * w;
    break;
  case 0x4000: case 0x200000:
    m_vid.bmi.bitCount = 32;
    m_vid.bmi.compression = 0;
    m_vid.bytesPerLine = 4 * w;
    break;
  default:
    m_vid.bmi.bitCount = 10;
    m_effBits = 10;
    m_vid.bmi.compression = 0x76323130u;
    m_vid.bytesPerLine = (w + 47) / 48 * 48 * 8 / 3;
    break;
  }
  m_vid.bmi.sizeImage = m_vid.bytesPerLine * h;
  m_vid.bmi.size = 40;
  m_vid.bmi.planes = 1;
  m_vid.bmi.xPelsPerMeter = m_vid.bmi.yPelsPerMeter = 0;
  m_vid.bmi.clrUsed = m_vid.bmi.clrImportant = 0;
  memset(m_vid.palette, 0, sizeof(m_vid.palette));
  const uint32_t words[5] = {24, 0, 2, 8, 1};
  memcpy(&m_vid.palette[1], words, sizeof(words));
  m_vid.fccHandler = m_vid.bmi.compression;
  m_vid.streamFlags = m_vid.caps = 0;
  m_vid.priority = 0;
  m_vid.fccType = 0x76696465u;
  m_videoChannels = m_openVideo = 1;
  switch (m_signalFormat & 0x70000000u) {
  case 0x10000000u: m_vid.pictureFlags = (m_vid.pictureFlags & ~0x300u) | 0x100u; break;
  case 0x20000000u: m_vid.pictureFlags &= ~0x301u; break;
  case 0x40000000u: m_vid.pictureFlags = (m_vid.pictureFlags & ~0x301u) | 0x200u; break;
  default: break;
  }
  memcpy(&m_frameFormat, &m_vid, sizeof(m_frameFormat));
  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_vid);
  m_currentSignalFormat = m_signalFormat =
      (StreamSignalFormatSize(m_signalFormat, &w, &h, &rate, &scale) ? m_signalFormat
                                                                      : signalFormatOf(m_vid.rate, m_vid.scale, w, h));
  return 0;
}

uint32_t CStreamClass::OpenAudio(uint32_t)
{
  if (g_devioSettings.disableAudio) {
    logCaution("CStreamClass audio disabled");
    m_openAudio = 0;
    return 0;
  }
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = 3;
  uint32_t bits = 32;
  ReadDword("XJQ\\Config", "DefaultAudioBits", &bits, 32, true);
  m_audioBits = bits;
  m_aud.wfx.bitsPerSample = uint16_t(bits);
  m_aud.wfx.blockAlign = uint16_t(m_aud.wfx.channels * ((bits + 7) / 8));
  m_aud.wfx.avgBytesPerSec = m_aud.wfx.blockAlign * m_aud.wfx.samplesPerSec;
  m_aud.rate = m_aud.wfx.avgBytesPerSec;
  m_aud.suggestedBufferSize = m_aud.rate / 2;
  m_audioChannels = m_openAudio = 3;
  if (m_scope && g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
  return m_openAudio;
}

uint32_t CStreamClass::OpenData(uint32_t) { return uint32_t(-1); }

int32_t CStreamClass::SetAudioInfo(const XJQAUDIO* aud)
{
  DevioScopeTakesAudio(this, aud);
  return 0;
}

int32_t CStreamClass::SetInfo(const XJQVIDEO* vid)
{
  DevioScopeTakesVideo(this, vid);
  return 0;
}

int32_t CStreamClass::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t)
{
  if (kind & 1u) m_lastFrameMs = NowMs();
  // Nothing is delivered; a caller's record, when there is one, learns the
  // time of the last frame.
  if (out && *out) (*out)->refSize = m_lastFrameMs.load();
  return 0;
}

int32_t CStreamClass::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  (void)flags;
  AvFrameStatus* s = m_curStatus;
  auto copyOut = [&] {
    if (statusOut) memcpy(statusOut, s, sizeof(AvFrameStatus));
  };
  copyOut();
  if (msOut) *msOut = NowMs();
  int32_t answer = s->frameNumber;
  const int32_t c = __atomic_load_n(&m_state.command, __ATOMIC_RELAXED);
  if (c == 1 || c == 2) {
    copyOut();
    if (c == 2) {
      switch (m_tcSource) {
      case 1: answer = int32_t(s->ub2); break;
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
    s->ub2 = uint32_t(answer);
    s->tc1 = s->ub2;
    answer = int32_t(s->tc1);
    copyOut();
  } else {
    s->frameNumber = answer;
    copyOut();
  }
  if (msOut) *msOut = 0;
  return answer;
}

// ---------------------------------------------------------------------------
// Stream thread.

void CStreamClass::StartStreamThread()
{
  if (m_thread) return;
  m_threadRunning = 1;
  m_thread = kvOSCreateThread(nullptr, 0,
                              [](void* a) -> uint32_t {
                                static_cast<CStreamClass*>(a)->StreamThread();
                                return 0;
                              },
                              this, 0, &m_threadId, "Devio::AvStreamThread");
  if (!m_thread) ErrFmtOut(0xC0000000u, 0, 0, "ERROR(%s): %s\n", kTag, "Unable to start the stream thread");
}

void CStreamClass::StopStreamThread()
{
  m_threadRunning = 0;
  // The thread's waits end early once the flag is clear, so it stops
  // within one transport call; the bound only guards a transport that hangs.
  DevioStopWorker(&m_thread, &m_threadId, "Devio::AvStreamThread", 1000, 5, "DevIOStreamClass",
                  "Unable to close thread, waiting (DevIO::CStreamClass)");
}

void CStreamClass::StreamThread()
{
  // The run flag was set by the starter: setting it here could undo a stop
  // that came before this thread got going.
  if (!m_transport && g_wexl.wxtOpen) m_transport = g_wexl.wxtOpen();
  if (m_transport && g_wexl.wxtSetInputStream) {
    char scheme[256] = "";
    uint32_t len = sizeof(scheme);
    kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "StreamProductScheme", scheme, &len, 0);
    StreamUrlParts parts;
    if (!ParseStreamUrl(m_url, scheme, &parts))
      ErrOut("Unable to find streaming protocol for <%s> \n", m_url);
    m_protocol = parts.protocol;
    memcpy(m_host, parts.host, sizeof(m_host));
    memcpy(m_options, parts.options, sizeof(m_options));
    m_port = parts.port;
    g_wexl.wxtSetOutput(m_transport, m_vid.bmi.compression, m_aud.wfx.bitsPerSample);
    g_wexl.wxtSetInputStream(m_transport, m_protocol, m_host, int32_t(m_port), m_options);
    int64_t value = 0, time = 0;
    int32_t frame = 0;
    char* text = new char[STREAM_EVENT_TEXT_BYTES]();
    if (g_wexl.wxtGetEventInfo(m_transport, &value, &time, text, &frame) == 1) {
      text[STREAM_EVENT_TEXT_BYTES - 1] = 0;
      for (char* c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
      ErrOut("Stream event %lld %s\n", static_cast<long long>(value), text);
      if (m_scope && g_devioServices.scopeAddStreamEvent)
        g_devioServices.scopeAddStreamEvent(m_scope, value, time, text, uint32_t(frame));
    }
    delete[] text;
  }
  if (!m_transport) {
    m_threadRunning = 0;
    return;
  }

  bool active = false;
  uint32_t lastRefresh = 0;
  while (m_threadRunning) {
    if (!active) {
      for (int polls = 0; polls < 10000 && m_threadRunning && !active;) {
        const int32_t st = g_wexl.wxtState(m_transport);
        if (st == WXT_ACTIVE) {
          RefreshStreamInfo();
          lastRefresh = NowMs();
          active = true;
          break;
        }
        if (st == WXT_IDLE || (st >= WXT_CONNECTION_PENDING && st <= WXT_SOURCE_PENDING)) ++polls;
        // Error states are polled too, but not in a tight loop.
        SleepMs(25);
      }
      continue;
    }
    if (NowMs() - lastRefresh >= 2500) {
      g_wexl.wxtState(m_transport);
      RefreshStreamInfo();
      lastRefresh = NowMs();
    } else if (!m_videoMonitorHandle && !m_audioMonitorHandle) {
      SleepMs(500);
      continue;
    }
    int32_t c;
    {
      std::lock_guard<std::mutex> info(m_infoLock);
      c = m_state.command;
    }
    if (!((c >= 0 && c <= 4) || c == 20)) {
      SleepMs(50);
      continue;
    }
    FramePass();
  }
  m_threadRunning = 0;
}

void CStreamClass::FramePass()
{
  uint32_t A = 0;
  if (m_audioMonitorHandle) {
    CDevio* mon = DevioFirstBoard(m_audioMonitorHandle, 3, false);
    if (mon) A = mon->BufsInPlayQ(0, 3);
  }
  int32_t unc = 0, comp = 0, anc = 0;
  uint32_t aud = 0;
  g_wexl.wxtGetBufferLevels(m_transport, &unc, &comp, &aud, &anc);
  if ((++m_passes % 250) == 0 || A == 0)
    ErrOut("\nBuffers In wexlTransport unc-%d comp-%d A-%u I-%d in devio V-%d A-%u", unc, comp, aud, anc, 0, A);
  if (unc < 1 || aud < 1) {
    SleepMs(15);
    return;
  }
  int loads = 1;
  if (A < 3 && aud >= 3) {
    loads = 3;
    ErrOut("\nAdd more Audio netio buffers %u devio buffers %u load %d frames. % d uncbuffers %d compressed", aud, A, 3,
           unc, comp);
  }

  DFRAME* frame = nullptr;
  g_wexl.wxtGetFrame(m_transport, 1, 1, &frame);
  if (frame) {
    if (frame->length && frame->data) {
      ++m_framesTaken;
      AddVidMon(frame, 1);
      PreviewQueueAdd(&frame, 0);
    }
    if (frame && PutRecFrame(&frame) != 0 && frame) DFrameMem(DFM_FREE, 0, 0, &frame);
  }

  const uint32_t pairs = m_aud.wfx.channels / 2 > 16 ? 16u : m_aud.wfx.channels / 2u;
  for (int load = 0; load < loads; ++load) {
    DFRAME* pair[16] = {};
    uint32_t total = 0;
    uint32_t got = 0;
    bool shortLoad = false;
    for (uint32_t i = 0; i < pairs; ++i) {
      g_wexl.wxtGetFrame(m_transport, 0, int32_t(i), &pair[i]);
      if (pair[i] && pair[i]->length && pair[i]->data) {
        AddAudMon(pair[i], int32_t(i));
        total += pair[i]->length;
        ++got;
      } else {
        ErrOut("\nNo Audio %u buffer returned %u %d needed %u buffered", i, pair[i] ? pair[i]->length : 0u, loads, aud);
        shortLoad = true;
      }
    }
    if (total) {
      DFRAME* combined = nullptr;
      if (DFrameMem(DFM_ALLOC, total, DFRAME_RECORD_SIZE, &combined) == 0 && combined) {
        combined->length = total;
        memset(combined->data, 0, total);
        // Interleave pair by pair; each pair gives at most its own bytes,
        // so a shorter pair frame is never read past its end.
        const uint32_t sampleBytes = m_aud.wfx.bitsPerSample == 16 ? 4u : 8u;
        uint32_t n = 0;
        for (uint32_t i = 0; i < pairs; ++i)
          if (pair[i] && pair[i]->length) {
            n = pair[i]->length;
            break;
          }
        const uint32_t frames = n / sampleBytes;
        const uint32_t stride = got * sampleBytes;
        uint32_t slot = 0;
        for (uint32_t i = 0; i < pairs; ++i) {
          if (!pair[i] || !pair[i]->length || !pair[i]->data) continue;
          const uint32_t have = pair[i]->length / sampleBytes;
          const uint32_t count = have < frames ? have : frames;
          for (uint32_t f = 0; f < count; ++f) {
            const size_t dst = size_t(f) * stride + size_t(slot) * sampleBytes;
            if (dst + sampleBytes > total) break;
            memcpy(combined->data + dst, pair[i]->data + size_t(f) * sampleBytes, sampleBytes);
          }
          ++slot;
        }
        // The input routing table, then the pair levels (peak and RMS) the meters read.
        if (sampleBytes == 4)
          AudioRemap16Bit(combined->data, got * 2, total, frames, m_audioMapIn, m_pairLevelA, m_pairLevelB);
        else
          AudioRemap32Bit(combined->data, got * 2, total, frames, m_audioMapIn, m_pairLevelA, m_pairLevelB);
        if (PutRecFrame(&combined) != 0 && combined) DFrameMem(DFM_FREE, 0, 0, &combined);
      }
    }
    for (DFRAME*& p : pair)
      if (p && PutRecFrame(&p) != 0 && p) DFrameMem(DFM_FREE, 0, 0, &p);
    if (shortLoad) break;
  }
  m_lastFrameMs = NowMs();
  const uint32_t fps = m_vid.scale ? m_vid.rate / m_vid.scale : 30;
  SleepMs(A >= 3 ? fps / 3 : fps / 4);
}

std::string CStreamClass::DescribeBoard(const XJQVIDEO& vid, uint64_t videoChannels, uint64_t audioChannels,
                                        uint32_t signalFormat)
{
  const uint32_t comp = vid.bmi.compression;
  const unsigned bits = vid.bmi.bitCount;
  // Colour masks follow the 40-byte header (red, green, blue, alpha).
  uint32_t masks[4];
  memcpy(masks, vid.palette, sizeof(masks));
  const uint32_t red = masks[0], alpha = masks[3];
  char word[48];
  switch (comp) {
  case 0:
    if (bits == 10 || bits == 30) snprintf(word, sizeof(word), "RGBLog10 ");
    else snprintf(word, sizeof(word), red == 0xFF0000u ? "ABGR%u " : red == 0xFF00u ? "RGBA%u " : "BGRA%u ", bits);
    break;
  case 3:
    if (bits == 24) snprintf(word, sizeof(word), "TIFF24-BGR ");
    else if (red == 0xFF0000u && alpha == 255u) snprintf(word, sizeof(word), "TIFF32-ABGR ");
    else snprintf(word, sizeof(word), "RGBA-MAC ");
    break;
  case 0x3031446Du: case 0x3033446Du: case 0x3034446Du: case 0x3130374Du: case 0x3130676Du: case 0x3163676Du:
  case 0x3230676Du: case 0x3263676Du: case 0x3267706Du: case 0x41566D70u: case 0x53454D4Du: case 0x6765706Du:
  case 0x6D706732u: case 0x6D78336Eu: case 0x6D78346Eu: case 0x6D783470u: case 0x6D78356Eu: case 0x6D783570u:
    snprintf(word, sizeof(word), "MPEG ");
    break;
  case 0x30323449u: case 0x32315659u: case 0x56555949u: snprintf(word, sizeof(word), "YUV-420 "); break;
  case 0x32767561u: snprintf(word, sizeof(word), "4:2:2:4-8b "); break;
  case 0x32767579u: snprintf(word, sizeof(word), "YCbCr8 "); break;
  case 0x4C313052u: snprintf(word, sizeof(word), "RGB10BE "); break;
  case 0x5230314Cu: snprintf(word, sizeof(word), "RGB10LE "); break;
  case 0x52313067u: snprintf(word, sizeof(word), "RGBLog10 "); break;
  case 0x5231306Bu: snprintf(word, sizeof(word), "RGBLin10 "); break;
  case 0x59313067u: snprintf(word, sizeof(word), "YCbCr10DPX "); break;
  case 0x76323130u: snprintf(word, sizeof(word), "YCbCr10 "); break;
  case 0x76323161u: snprintf(word, sizeof(word), "4:2:2:4-10b "); break;
  default:
    if (comp < 0x20000001u) {
      snprintf(word, sizeof(word), "[0x%08X] ", comp);
    } else {
      char cc[5] = {char(comp & 0xFF), char((comp >> 8) & 0xFF), char((comp >> 16) & 0xFF), char(comp >> 24), 0};
      for (int i = 0; i < 4; ++i)
        if ((unsigned char)cc[i] < 0x20 || (unsigned char)cc[i] > 0x7E) cc[i] = '?';
      snprintf(word, sizeof(word), "[%s] ", cc);
    }
    break;
  }
  const char* sf = nullptr;
  switch (signalFormat) {
  case 0x1100401Du: case 0x1120421Du: sf = "NTSC 525i"; break;
  case 0x1120501Du: sf = "NTSC HR"; break;
  case 0x1160501Du: sf = "HD360"; break;
  case 0x11A04019u: case 0x11A04219u: sf = "PAL 625i"; break;
  case 0x11A05019u: sf = "PAL HR"; break;
  case 0x2120421Eu: sf = "NTSC 525P@30"; break;
  case 0x21A04219u: sf = "NTSC 625P@25"; break;
  default: break;
  }
  char name[64];
  if (!sf) sf = DevioSignalFormatName(signalFormat, name, sizeof(name));
  char text[160];
  snprintf(text, sizeof(text), "%sv%da%d, %s", word, __builtin_popcount(uint32_t(videoChannels)),
           __builtin_popcount(uint32_t(audioChannels)), sf);
  return text;
}

void CStreamClass::RefreshStreamInfo()
{
  XJQVIDEO* vid = new XJQVIDEO();
  XJQAUDIO* aud = new XJQAUDIO();
  XJQSYSTEM* sys = new XJQSYSTEM();
  if (g_wexl.wxtGetInfo(m_transport, vid, aud, sys, 0) != 0) {
    delete vid;
    delete aud;
    delete sys;
    return;
  }
  if (aud->wfx.channels > 16) {
    aud->wfx.channels = 16;
    if (aud->wfx.formatTag == 1) {
      aud->wfx.blockAlign = uint16_t(16 * ((aud->wfx.bitsPerSample + 7) / 8));
      aud->wfx.avgBytesPerSec = aud->wfx.blockAlign * aud->wfx.samplesPerSec;
      aud->sampleSize = aud->scale = aud->wfx.blockAlign;
      aud->rate = aud->wfx.avgBytesPerSec;
      aud->suggestedBufferSize = aud->rate / 2;
    }
  }
  const uint32_t w = uint32_t(vid->bmi.width > 0 ? vid->bmi.width : -vid->bmi.width);
  switch (m_effBits) {
  case 8:
  case 16:
    vid->bmi.bitCount = 8;
    vid->bmi.compression = vid->fccHandler = 0x32767579u;
    vid->bytesPerLine = 2 * w;
    break;
  case 10:
    vid->bmi.bitCount = 10;
    vid->bmi.compression = vid->fccHandler = 0x76323130u;
    vid->bytesPerLine = (w + 47) / 48 * 48 * 8 / 3;
    break;
  case 24:
  case 32:
    vid->bmi.bitCount = 32;
    vid->bmi.compression = vid->fccHandler = 0;
    vid->bytesPerLine = 4 * w;
    break;
  default: break;
  }
  const uint32_t absH = uint32_t(vid->bmi.height > 0 ? vid->bmi.height : -vid->bmi.height);
  vid->bmi.sizeImage = vid->bytesPerLine * absH;

  std::unique_lock<std::mutex> info(m_infoLock);
  const bool audioChanged = aud->wfx.bitsPerSample != m_aud.wfx.bitsPerSample ||
                            aud->wfx.channels != m_aud.wfx.channels || aud->fccHandler != m_aud.fccHandler;
  if (vid->bmi.height != m_vid.bmi.height || vid->bmi.width != m_vid.bmi.width || vid->rate != m_vid.rate ||
      vid->scale != m_vid.scale || vid->bmi.compression != m_vid.bmi.compression || audioChanged) {
    vid->bmi.height = vid->bmi.height / 8 * 8;
    if (audioChanged) {
      CloseAudioMonitor();
      m_audioChannels = aud->wfx.channels >= 32 ? 0xFFFFFFFFu : (1u << aud->wfx.channels) - 1u;
    }
    m_vid = *vid;
    m_aud = *aud;
    m_sys = *sys;
    m_reconfigure = 1;
    if (m_scope) {
      if (g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
      m_audioCadence.SetFromFps(m_aud.wfx.samplesPerSec, m_vid.rate, m_vid.scale);
      m_audioCadence.Advance();
    }
    if (audioChanged) SetScopeAudioPairs(m_audioChannels);
  }
  const uint32_t h = uint32_t(m_vid.bmi.height > 0 ? m_vid.bmi.height : -m_vid.bmi.height);
  const uint32_t sf = signalFormatOf(m_vid.rate, m_vid.scale, uint32_t(abs(m_vid.bmi.width)), h);
  if (sf != m_currentSignalFormat) {
    CloseVideoMonitor();
    if (!(m_openFlags & DEVIO_OPEN_NO_MONITOR) && m_videoMonitor) OpenVideoMonitor(&m_vid, m_videoChannels, nullptr);
    m_currentSignalFormat = m_signalFormat = sf;
  }
  info.unlock();
  delete vid;
  delete aud;
  delete sys;

  // The tables go to the scope engine's transport-stream listing, which
  // keeps its own copies.
  std::vector<uint8_t> tables[2];
  int i = 0;
  for (WxtGetTableFn get : {g_wexl.wxtGetPAT, g_wexl.wxtGetPMT}) {
    std::vector<uint8_t>& t = tables[i++];
    int32_t size = 0;
    if (!get || get(m_transport, nullptr, &size) != 0 || size <= 0 || size > (1 << 20)) continue;
    t.assign(size_t(size) + 64, 0);
    int32_t got = size;
    if (get(m_transport, t.data(), &got) != 0 || got <= 0) {
      t.clear();
      continue;
    }
    t.resize(size_t(std::min(got, size)));
  }
  if (m_scope && g_devioServices.scopeSetTsTables && (!tables[0].empty() || !tables[1].empty()))
    g_devioServices.scopeSetTsTables(m_scope, tables[0].empty() ? nullptr : tables[0].data(), uint32_t(tables[0].size()),
                                     tables[1].empty() ? nullptr : tables[1].data(), uint32_t(tables[1].size()));
  int64_t value = 0, time = 0;
  int32_t frame = 0;
  char* text = new char[STREAM_EVENT_TEXT_BYTES]();
  if (g_wexl.wxtGetEventInfo(m_transport, &value, &time, text, &frame) == 1) {
    text[STREAM_EVENT_TEXT_BYTES - 1] = 0;
    // Stream texts are logged without their control characters.
    for (char* c = text; *c; ++c)
      if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
    ErrOut("Stream event %lld %s\n", static_cast<long long>(value), text);
    if (m_scope && g_devioServices.scopeAddStreamEvent)
      g_devioServices.scopeAddStreamEvent(m_scope, value, time, text, uint32_t(frame));
  }
  delete[] text;
}

// ---------------------------------------------------------------------------
// Mode commands.

int32_t CStreamClass::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  std::unique_lock<std::mutex> info(m_infoLock);
  const int32_t r = CDevio::SetMode(cmd);
  const int32_t c = cmd->command;
  // The stream thread is started and stopped without the lock: it takes it.
  auto withoutLock = [&](void (CStreamClass::*op)()) {
    info.unlock();
    (this->*op)();
    info.lock();
  };
  auto copyState = [&] {
    uint32_t n = cmd->size;
    if (n > MEDIACMD_STD_SIZE) n = MEDIACMD_STD_SIZE;
    if (n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_HEADER_SIZE;
    DevioStoreState(&m_state, cmd, n);
  };
  switch (c) {
  case 0:
  case 1:
  case 2: {
    withoutLock(&CStreamClass::StartStreamThread);
    if (m_item1017Hi) return -1;
    uint32_t ms = 0;
    m_curStatus->frameNumber = Frame(m_curStatus, &ms, 0);
    ClearPlayQ();
    ClearRecQ();
    copyState();
    return r;
  }
  case 3:
  case 4:
    withoutLock(&CStreamClass::StartStreamThread);
    if (m_item1017Lo) return -1;
    ClearPlayQ();
    ClearRecQ();
    copyState();
    return r;
  case 19:
    // The loop ends and the thread is waited for, so a following start
    // cannot run a second thread on the same transport.
    withoutLock(&CStreamClass::StopStreamThread);
    ClearPlayQ();
    ClearRecQ();
    return r;
  case 14:
  case 15:
  case 16: break;
  default: return r;
  }

  const bool get = c != 15;
  switch (cmd->item) {
  case 8:
    if (!get) {
      __atomic_store_n(&m_tcType, uint32_t(cmd->value), __ATOMIC_RELAXED);
      return cmd->value;
    }
    cmd->value = int32_t(m_tcType);
    return r;
  case 31:
  case 306:
    if (m_videoMonitorHandle && g_devioModeHooks.handleSetMode)
      return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
    return r;
  case 200:
  case 201:
  case 600:
    cmd->value = -1;
    cmd->flags |= 0x40u;
    return -1;
  case 215:
    cmd->value = int32_t(m_audioBits);
    cmd->start = 16;
    cmd->end = 32;
    cmd->flags |= 0x540u;
    return r;
  case 400:
    cmd->value = cmd->start = 256;
    cmd->flags |= 0x140u;
    return 256;
  case 417:
  case 611:
  case 900:
    if (!get) return r;
    return int32_t(m_currentSignalFormat);
  case 601:
    if (get) {
      cmd->value = 1;
      cmd->flags |= 0x40u;
      return 1;
    }
    return r;
  case 602:
    if (get) {
      cmd->value = cmd->start = 64;
      cmd->flags |= 0x140u;
      return cmd->value;
    }
    return r;
  case 727:
  case 64006: return r;
  case 800: {
    int32_t bit = 32;
    if (startsNoCase(m_url, "srt:")) bit = 256;
    else if (startsNoCase(m_url, "rist:")) bit = 2048;
    else if (startsNoCase(m_url, "whip:")) bit = 8192;
    else if (startsNoCase(m_url, "webrtc:")) bit = 1024;
    else if (startsNoCase(m_url, "tva:") || startsNoCase(m_url, "tvas:")) bit = 4096;
    else if (startsNoCase(m_url, "udp:")) bit = 64;
    cmd->value = bit;
    DevioModeCopyText(cmd, 0, m_url);
    return bit;
  }
  case 918:
    cmd->value = m_reconfigure;
    cmd->flags |= 0x40u;
    return r;
  case 1028:
    if (get) {
      cmd->value = 1;
      cmd->start = int32_t(m_currentSignalFormat);
    }
    return r;
  case 20000: {
    const bool play = m_state.command == 1 || m_state.command == 2;
    uint32_t n;
    if (cmd->videoMask) n = play ? d_ListCount(m_playQ) : d_ListCount(m_recQ) + CodecPlayQueued();
    else n = play ? d_ListCount(m_audioPlayQ[0]) : (m_audioRecQ[0] ? d_ListCount(m_audioRecQ[0]) : 0);
    cmd->start = int32_t(n);
    cmd->value = 0;
    return r;
  }
  case 60002:
    DevioModeCopyText(cmd, 0, "Stream Class");
    cmd->flags |= 0x2040u;
    return 1;
  case 60003: {
    // Format word, channel counts, signal format.
    DevioModeCopyText(cmd, 0, DescribeBoard(m_vid, m_videoChannels, m_audioChannels, m_currentSignalFormat).c_str());
    cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
    return 1;
  }
  case 60004: {
    const uint32_t comp = m_vid.bmi.compression;
    const char* suffix = "-";
    char other[16];
    switch (comp) {
    case 0x76323130u: case 0x30313276u: suffix = "-YCrCb10"; break;
    case 0x79343230u: case 0x56555949u: case 0x30323449u: case 0x32315659u: suffix = "-YUV420"; break;
    case 0x79755632u: case 0x79757632u: case 0x32767579u: case 0x32567579u: case 0x59565955u: case 0x564E5955u:
      suffix = "-YCrCb8";
      break;
    case 0x32595559u: case 0x564E5559u: suffix = "-YUY2-8"; break;
    case 0x6A706567u: suffix = "-MJPEG"; break;
    case 0:
    case 3: snprintf(other, sizeof(other), "-BGRA%u", unsigned(m_vid.bmi.bitCount)); suffix = other; break;
    default: snprintf(other, sizeof(other), "-%.4s", reinterpret_cast<const char*>(&comp)); suffix = other; break;
    }
    char name[64];
    char text[160];
    snprintf(text, sizeof(text), "Int. %d %s%s", 0, DevioSignalFormatName(m_currentSignalFormat, name, sizeof(name)),
             suffix);
    cmd->value = DevioModeCopyText(cmd, 0, text);
    return r;
  }
  case 64000: return DevioVideoMonitorItem(this, cmd, get, &m_vid, "StreamClass");
  case 64001:
  case 64018:
  case 64010:
    if (!m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return cmd->value;
    if (cmd->item != 64010) {
      char title[256] = {};
      DevioModeGetText(cmd, 0, title, sizeof(title));
      if (IsKnownHostProcess(title) == 0) cmd->start = cmd->end = -1;
    }
    return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
  case 65546:
    cmd->value = int32_t(m_lastFrameMs.load());
    cmd->flags = 0x40u;
    return r;
  default: return r == -1 ? r : cmd->value;
  }
}

namespace {
CDevio* makeStream(uint32_t flags) { return new CStreamClass(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_STREAM, makeStream, nullptr); }
} g_registrar;
} // namespace
