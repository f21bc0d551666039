// The screen-capture board: construction, open, video set-up, close and the
// frame status. The two threads are in screencapthreads.cpp, the mode
// commands in screencapmode.cpp.
#include "screencap.h"

#include "capturecommon.h"

#include "deviomode.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "framemem.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "vclock.h"
#include "xjqutil.h"

std::atomic<int32_t> g_screenCapOpenCount{0};

namespace {

const char* const kScreenCapKey = "XJQ\\Advanced\\ScreenCap";
const char* const kDevioKey = "XJQ\\Advanced\\DevIO";
const char* const kUncKey = "XJQ\\Advanced\\XJQUNC";

void logCaution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIOScreenCap): %s\n", text); }
void logError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIOScreenCap): %s\n", text); }

uint32_t clockNow(void*) { return vsyncGetCurMs(); }
void clockSleep(void*, uint32_t ms) { vsyncSleepExact(ms); }

d_List* newList()
{
  d_List* list = new d_List();
  if (!d_ListInit(list)) {
    delete list;
    return nullptr;
  }
  return list;
}

void freeList(CDevio* b, d_List*& list)
{
  if (!list) return;
  b->m_clearQ(list);
  d_ListClose(list);
  delete list;
  list = nullptr;
}

struct SizeRow {
  uint32_t formats[3];
  uint32_t width, height, scale, rate;
};

// Output size and rate by signal format.
const SizeRow kSizes[] = {
    {{0x1380B217, 0x2380B217, 0x4380B217}, 1920, 1080, 1001, 24000},
    {{0x1380B218, 0x2380B218, 0x4380B218}, 1920, 1080, 1000, 24000},
    {{0x1380B219, 0x2380B219, 0x4380B219}, 1920, 1080, 1000, 25000},
    {{0x1380B21D, 0x2380B21D, 0x4380B21D}, 1920, 1080, 1001, 30000},
    {{0x1380B232, 0x2380B232, 0}, 1920, 1080, 1000, 50000},
    {{0x1380B23B, 0x2380B23B, 0}, 1920, 1080, 1001, 60000},
    {{0x1380B23C, 0x2380B23C, 0}, 1920, 1080, 1000, 60000},
    {{0x22109019, 0, 0}, 1280, 720, 1000, 25000},
    {{0x22109032, 0, 0}, 1280, 720, 1000, 50000},
    {{0x2210901D, 0, 0}, 1280, 720, 1001, 30000},
    {{0x2210903B, 0, 0}, 1280, 720, 1001, 60000},
    {{0x2210901E, 0, 0}, 1280, 720, 1000, 30000},
    {{0x2210903C, 0, 0}, 1280, 720, 1000, 60000},
    {{0x2380C017, 0, 0}, 2048, 1080, 1001, 24000},
    {{0x2380C018, 0, 0}, 2048, 1080, 1000, 24000},
    {{0x2380C019, 0, 0}, 2048, 1080, 1000, 25000},
    {{0x2380C01D, 0, 0}, 2048, 1080, 1001, 30000},
    {{0x2380C01E, 0, 0}, 2048, 1080, 1000, 30000},
    {{0x2380C032, 0, 0}, 2048, 1080, 1000, 50000},
    {{0x2380C03B, 0x2380C03C, 0}, 2048, 1080, 1000, 60000},
    {{0x2380D03C, 0, 0}, 2560, 1080, 1, 60},
    {{0x2380D0C8, 0, 0}, 2560, 1080, 1, 200},
    {{0x2510C017, 0x4510C017, 0}, 2048, 1566, 1001, 24000},
    {{0x2510C018, 0x2510C019, 0x4510C018}, 2048, 1566, 1000, 24000},
    {{0x2640F017, 0x4640F017, 0}, 3840, 2160, 1001, 24000},
    {{0x2640F018, 0x4640F018, 0}, 3840, 2160, 1000, 24000},
    {{0x2640F019, 0x4640F019, 0}, 3840, 2160, 1000, 25000},
    {{0x2640F01D, 0x4640F01D, 0}, 3840, 2160, 1001, 30000},
    {{0x2640F01E, 0x4640F01E, 0}, 3840, 2160, 1000, 30000},
    {{0x2640F032, 0, 0}, 3840, 2160, 1000, 50000},
    {{0x2640F03B, 0, 0}, 3840, 2160, 1001, 60000},
    {{0x2640F03C, 0, 0}, 3840, 2160, 1000, 60000},
    {{0x26410017, 0x46410017, 0}, 4096, 2160, 1001, 24000},
    {{0x26410018, 0x46410018, 0}, 4096, 2160, 1000, 24000},
    {{0x26410019, 0x46410019, 0}, 4096, 2160, 1000, 25000},
    {{0x2641001D, 0x4641001D, 0}, 4096, 2160, 1001, 30000},
    {{0x2641001E, 0x4641001E, 0}, 4096, 2160, 1000, 30000},
    {{0x26410032, 0, 0}, 4096, 2160, 1000, 50000},
    {{0x2641003B, 0, 0}, 4096, 2160, 1001, 60000},
    {{0x2641003C, 0, 0}, 4096, 2160, 1000, 60000},
};

// RGB masks of the 32-bit layouts, kept in the first palette words.
void setMasks(XJQVIDEO& v, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  const uint32_t m[4] = {r, g, b, a};
  memcpy(v.palette, m, sizeof(m));
}
} // namespace

CKVScreenCap::CKVScreenCap(uint32_t openFlags) : CDevio(openFlags), CAVFrameQueue(32)
{
  m_clock = {clockNow, clockSleep, nullptr};
  m_boardKind = DEVIO_KIND_SCREENCAP;
  memset(&m_frameStatus2, 0, sizeof(m_frameStatus2));
  m_commandMs = vsyncGetCurMs();

  // Default picture (replaced by Open and OpenVideo).
  m_vid.bmi.size = 40;
  m_vid.bmi.width = 1920;
  m_vid.bmi.height = 1080;
  m_vid.bmi.planes = 1;
  m_vid.bmi.bitCount = 32;
  m_vid.bmi.compression = 0;
  m_vid.rate = 30000;
  m_vid.scale = 1001;
  m_vid.bytesPerLine = 1440;
  m_vid.bmi.sizeImage = 699840;
  m_vid.suggestedBufferSize = 874080;
  m_vid.quality = -1;
  m_publishedVideo = m_vid;
  memcpy(&m_overlayFormat.header, &m_vid.bmi, sizeof(m_vid.bmi));
  memcpy(m_overlayFormat.palette, m_vid.palette, sizeof(m_overlayFormat.palette));
  m_overlayFormat.header.height = -m_overlayFormat.header.height;

  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = 2;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.bitsPerSample = 16;
  m_aud.wfx.blockAlign = 4;
  m_aud.wfx.avgBytesPerSec = 192000;
  m_aud.rate = 192000;
  m_aud.scale = 4;
  memcpy(&m_aud.fccHandler, "twos", 4);

  m_sys.framePeriodUs = uint32_t(1e6 * 1001 / 30000);
  m_sys.ioAlignment = 2048;
  m_sys.largestFrame = m_aud.suggestedBufferSize + m_vid.suggestedBufferSize;
  m_sys.width = 1920;
  m_sys.height = 1080;
  m_sys.rate = 30000;
  m_sys.scale = 1001;

  m_bits = m_effBits = 8;
  m_audioBits = 24;
  m_audioRateSetting = 48000;
  m_frameOffset = 0;
  m_bitmapWord = 1;
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i) {
    if (!m_audioRecQ[i]) m_audioRecQ[i] = newList();
    if (i > 0 && !m_audioPlayQ[i]) m_audioPlayQ[i] = newList();
  }
  if (!m_recQ) m_recQ = newList();
  m_framePeriodMs = 1000.0 / (30000.0 / 1001.0);

  ReadDword(kScreenCapKey, "UseDirectX", &m_useDirectX, 1, true);
  uint32_t fps = 0;
  ReadDword(kScreenCapKey, "DisplayFPS", &fps, 0, true);
  m_displayFps = int32_t(fps);
}

CKVScreenCap::~CKVScreenCap() { Close(); }

uint32_t CKVScreenCap::PeriodMs() const
{
  return m_framePeriodMs > 0.0 && m_framePeriodMs < 100000.0 ? uint32_t(m_framePeriodMs) : 33u;
}

bool CKVScreenCap::SignalFormatSize(uint32_t sf, uint32_t* width, uint32_t* height, uint32_t* rate, uint32_t* scale)
{
  for (const SizeRow& r : kSizes) {
    for (uint32_t f : r.formats) {
      if (f != 0 && f == sf) {
        *width = r.width;
        *height = r.height;
        *rate = r.rate;
        *scale = r.scale;
        return true;
      }
    }
  }
  *width = 1920;
  *height = 1080;
  *rate = 30000;
  *scale = 1000;
  return false;
}

int32_t CKVScreenCap::SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t)
{
  return fields ? GetFieldPosition(nullptr, msOut, 1) : Frame(nullptr, msOut, 1);
}

int32_t CKVScreenCap::ClearPlayQ() { return FlushPlayQ(1, true); }

int32_t CKVScreenCap::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name)
{
  // One board per process; this attempt counts until its Close.
  m_opened = true;
  if (++g_screenCapOpenCount > 1 || (flags & 0x4000u)) return -1;

  const uint32_t low = flags & 0xFFu;
  m_monitorIndex = low < 64 ? int32_t(low) : 0;
  if (g_devioSettings.skipBoards) m_monitorIndex |= int32_t(g_devioSettings.skipBoards);

  BuildConfigKey(DevioBoardNumberFromFlags(flags));
  ReadDwordKeep(m_cfgKey, "SignalFormat", &m_signalFormat);
  ReadDwordKeep(m_cfgKey, "Compression", &m_effCompression);
  ReadDwordKeep(m_cfgKey, "AvCodecCompression", &m_codecFourCC);
  ReadDwordKeep(m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent);

  m_state.command = 0;
  m_audioChannels = 0;
  m_openAudio = 0;
  CDevio::Open(channelMask, value, flags, name);
  m_videoChannels = 1;
  m_audioChannels = 0;
  m_openVideo = 1;
  m_openAudio = 0;
  m_activeVideo = 1;
  m_activeAudio = 0;
  m_activeData = m_openData;

  const bool created = ReadDword(kScreenCapKey, "isactive", &m_isActive, 0, true) != 0;
  uint32_t top = 0, bottom = 1080, left = 0, right = 1920;
  ReadDword(kScreenCapKey, "top", &top, 0, true);
  ReadDword(kScreenCapKey, "bottom", &bottom, 1080, true);
  ReadDword(kScreenCapKey, "left", &left, 0, true);
  ReadDword(kScreenCapKey, "right", &right, 1920, true);
  ReadDword(kScreenCapKey, "rate", &m_rate, 30000, true);
  ReadDword(kScreenCapKey, "scale", &m_scale, 1001, true);
  if (m_rate == 0 || m_scale == 0) {
    m_rate = 30000;
    m_scale = 1001;
  }
  if (m_signalFormat == 0) m_signalFormat = 0x1380B21Du;
  {
    uint32_t w, h, r, s;
    SignalFormatSize(m_signalFormat, &w, &h, &r, &s);
    m_vid.bmi.width = int32_t(w);
    m_vid.bmi.height = int32_t(h);
  }
  if (created) kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  m_captureRect = {int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};

  // Monitors of the display; without a display there is nothing to capture.
  std::vector<ScreenRect> monitors;
  if (!ScreenCapEnumMonitors(monitors)) {
    logError("Unable to open the X display for screen capture");
    return -1;
  }
  m_monitorCount = uint32_t(monitors.size());
  if (m_monitorIndex < 0 || uint32_t(m_monitorIndex) >= m_monitorCount) {
    if (m_isActive == 0) m_monitorIndex = 0;
  }
  if (m_monitorIndex >= 0 && uint32_t(m_monitorIndex) < m_monitorCount && m_monitorIndex < 3) {
    m_captureRect = monitors[size_t(m_monitorIndex)];
    m_displayScale = 100; // X reports pixels; no scaling between desktop and grab
  }
  if (m_captureRect.width() <= 0 || m_captureRect.height() <= 0) {
    logError("Empty screen-capture rectangle");
    return -1;
  }

  m_framePeriodMs = 1000.0 / (float(m_rate) / float(m_scale));
  m_vid.bmi.size = 40;
  m_vid.bmi.planes = 1;
  m_vid.bmi.width = m_captureRect.width();
  m_vid.bmi.height = m_captureRect.height();
  m_vid.bytesPerLine = uint32_t(m_vid.bmi.width) * 4;
  m_vid.bmi.sizeImage = uint32_t(m_vid.bmi.height) * uint32_t(m_vid.bmi.width) * 4;

  uint32_t input = 256;
  ReadDword(m_cfgKey, "VideoInputCurrent", &input, 256, true);
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.flags = 0x10040u;
  c.item = 400;
  c.value = int32_t(input);
  SetMode(&c);

  m_vid.rate = m_rate;
  m_vid.scale = m_scale;
  m_audioCadence.SetFromFps(m_audioRateSetting ? m_audioRateSetting : 48000, m_rate, m_scale);
  CreateCodec(0);
  m_state.command = 19;
  return 0;
}

uint32_t CKVScreenCap::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    logCaution("DevIO video disabled");
    return uint32_t(-1);
  }
  m_openVideo = mask & m_videoChannels;
  m_videoChannels = 1;
  m_vid.bmi.size = 40;

  uint32_t w, h, rate, scale;
  SignalFormatSize(m_signalFormat, &w, &h, &rate, &scale);
  m_vid.bmi.width = int32_t(w);
  m_vid.bmi.height = int32_t(h);
  m_vid.rate = rate;
  m_vid.scale = scale;
  m_vid.frame = {0, 0, int32_t(w), int32_t(h)};
  ReadDwordKeep(m_cfgKey, "SignalFormat", &m_signalFormat);
  {
    // A format the table does not know keeps the size's fallback rate.
    uint32_t t = vidGetTCTypeSignalFormat(m_signalFormat);
    if (t == 0) t = vidGetTCType(double(rate) / double(scale));
    m_tcTypes[0] = m_tcTypes[1] = m_tcTypes[2] = t;
  }
  m_vid.pictureFlags &= ~1u;
  m_vid.bmi.sizeImage = 0;
  m_frameOffset = 0;
  m_effBits = 8;

  // Compression: the layouts this board delivers itself are the 4:2:2 ones
  // and 32-bit RGB; the rest go through the codec translator.
  const uint32_t v210Pitch = ScreenCapV210Pitch(w);
  uint32_t comp = 0x32767579u, bitsField = 16, pitch = w * 2;
  uint32_t handler = 0;
  bool handlerSet = false;
  auto rgb32 = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    comp = 0;
    bitsField = 32;
    pitch = w * 4;
    setMasks(m_vid, r, g, b, a);
    m_overlayFormat.header.bitCount = 32;
  };
  switch (m_effCompression) {
  case 1:
  case 4:
    handler = m_vid.bmi.compression;
    handlerSet = true;
    comp = m_effCompression == 1 ? 0x68766331u : 0x61766331u;
    bitsField = 8;
    m_bitDepth = 8;
    m_codecUse = 0;
    break;
  case 8:
    m_codecUse = 1;
    if (m_bits == 10) {
      comp = 0x5F47324Au;
      bitsField = 10;
      m_bitDepth = 10;
      pitch = v210Pitch;
    } else if (m_bits == 24 || m_bits == 32) {
      rgb32(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
      comp = 0x6D6A7032u;
    } else {
      comp = 0x5647324Au;
      bitsField = 8;
      m_bitDepth = 8;
    }
    break;
  case 16:
    comp = 0x6A78796Du;
    pitch = v210Pitch;
    m_bitDepth = 10;
    m_codecUse = 1;
    break;
  case 128:
    comp = (m_compressionFlags == 2) ? 0x6D706732u
           : (m_compressionFlags == 0x80000u) ? (h < 626 ? 0x3031446Du : 0x3130374Du)
                                               : 0x32767579u;
    bitsField = 24;
    m_codecUse = 1;
    break;
  case 256: comp = 0x35327664u; bitsField = 24; m_codecUse = 1; break;
  case 512: comp = 0x30357664u; bitsField = 24; m_codecUse = 1; break;
  case 2048: comp = 0x64687664u; bitsField = 24; m_codecUse = 1; break;
  case 4096:
    if (m_bitDepth) m_bits = m_bitDepth;
    comp = 0x44484643u;
    if (m_bits == 30 || m_bits == 32) {
      bitsField = m_bits;
      pitch = w * 4;
      m_bitDepth = m_bits;
    } else {
      bitsField = 24;
      pitch = v210Pitch;
      m_bitDepth = 10;
    }
    m_codecUse = 1;
    break;
  case 0x4000:
  case 0x100000: rgb32(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu); break;
  case 0x10000: comp = 0x61693136u; bitsField = 24; pitch = v210Pitch; m_bitDepth = 10; m_codecUse = 1; break;
  case 0x40000:
    comp = 0x5243464Cu;
    bitsField = 36;
    pitch = w * 5;
    setMasks(m_vid, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    break;
  case 0x800000: rgb32(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u); break;
  case 0x1000000: break;
  case 0x20000000: comp = 0x30323449u; bitsField = 12; pitch = w; m_codecUse = 1; break;
  case 0x40000000:
    rgb32(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    comp = 0x4C313052u;
    break;
  case 0x80000000u: comp = m_codecFourCC; bitsField = m_vid.bmi.bitCount; pitch = (bitsField + 7) * w / 8; m_codecUse = 1; break;
  default:
    if (m_effCompression >= 0x8000u && m_effCompression <= 0x8007u) {
      const uint32_t f = m_codecFourCC;
      comp = (f == 0x41566430u) ? f
             : (f == 0x41566432u || f == 0x41566435u) ? 0x41566435u
             : (f == 0x646E7241u || f == 0x646E7268u || f == 0x646E726Cu || f == 0x646E7271u || f == 0x646E7273u)
                 ? f
                 : 0x41566436u;
      bitsField = 24;
      pitch = m_vid.bytesPerLine;
      m_bitDepth = 8;
      m_codecUse = 1;
    } else if (m_effCompression >= 0x20000u && m_effCompression <= 0x20003u) {
      const uint32_t f = m_codecFourCC;
      comp = (f == 0x61703468u || f == 0x61706368u || f == 0x6170636Eu || f == 0x6170636Fu || f == 0x61706373u)
                 ? f
                 : 0x61706368u;
      bitsField = 24;
      pitch = v210Pitch;
      m_bitDepth = 10;
      m_codecUse = 1;
    } else {
      m_effCompression = 0x1000000u;
    }
    break;
  }
  m_vid.bmi.compression = comp;
  m_vid.fccHandler = handlerSet ? handler : comp;
  m_vid.bmi.bitCount = uint16_t(bitsField);
  m_vid.bytesPerLine = pitch;

  m_bits = m_effBits;
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "Compression", &m_effCompression, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "Bits", &m_bits, 1);
  if (m_vid.bmi.sizeImage == 0) {
    m_vid.bmi.sizeImage = uint32_t(abs(m_vid.bmi.height)) * m_vid.bytesPerLine;
    m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
  }

  m_sys.framePeriodUs = uint32_t(1000.0 * 1000.0 * scale / rate);
  m_sys.width = int32_t(w);
  m_sys.height = int32_t(h);
  m_sys.rate = rate;
  m_sys.scale = scale;
  m_framePeriodMs = 1000.0 * scale / rate;
  SetAudioCadence(m_audioRateSetting ? m_audioRateSetting : 48000);
  memcpy(&m_overlayFormat.header, &m_vid.bmi, sizeof(m_vid.bmi));
  memcpy(m_overlayFormat.palette, m_vid.palette, sizeof(m_overlayFormat.palette));
  m_overlayFormat.header.height = -m_overlayFormat.header.height;
  uint32_t monitor = 0;
  ReadDword(kDevioKey, "VideoMonitor", &monitor, 0, false);
  if (monitor && !(m_openFlags & DEVIO_OPEN_NO_MONITOR)) OpenVideoMonitor(&m_vid, m_videoChannels, nullptr);
  m_frameFormat = m_overlayFormat;
  m_openVideo = m_activeVideo = mask & 1u;
  m_activeAudio = m_openAudio;
  m_activeData = m_openData;
  m_publishedVideo = m_vid;
  uint32_t pool = 0x28000000u;
  ReadDword(kDevioKey, "MemoryPool", &pool, 0x28000000u, true);
  m_frameBytesBase = int32_t(m_vid.bmi.sizeImage * 2);
  // Compressions the board does not make itself come from its translator.
  if (m_codecUse) StartCodec();
  m_alphaChromaSource = 1;
  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_publishedVideo);
  m_colourMatrix = (h > 576) ? 709 : 601;
  if (g_devioModeHooks.clockCmd) {
    // The clock library counts in this board's timecode type.
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.flags = 0x10040u;
    c.item = 8;
    c.value = int32_t(m_tcType);
    g_devioModeHooks.clockCmd(65537, &c);
  }

  if (m_startThreads && !m_grabThread) {
    m_threadsRun = 1;
    m_grabSetupDone = false;
    m_grabThread = kvOSCreateThread(nullptr, 0,
                                    [](void* a) -> uint32_t {
                                      auto* b = static_cast<CKVScreenCap*>(a);
                                      b->GrabSetup();
                                      b->m_grabSetupDone.store(true, std::memory_order_release);
                                      while (b->m_threadsRun) b->GrabPass();
                                      b->GrabTeardown();
                                      return 0;
                                    },
                                    this, 0, &m_grabThreadId, "Devio::ScreenGrabThread");
    m_captureThread = kvOSCreateThread(nullptr, 0,
                                       [](void* a) -> uint32_t {
                                         auto* b = static_cast<CKVScreenCap*>(a);
                                         while (b->m_threadsRun && !b->m_grabSetupDone.load(std::memory_order_acquire))
                                           kvOSSleep(1);
                                         b->m_firstFrameMs = 0;
                                         while (b->m_threadsRun) b->CapturePass();
                                         return 0;
                                       },
                                       this, 0, &m_captureThreadId, "Devio::ScreenCapThread");
    if (!m_grabThread || !m_captureThread) logError("Unable to start the screen-capture threads");
    m_threadPriority = 2;
    if (m_grabThread) kvOSSetThreadPriority(m_grabThread, int(m_threadPriority));
    if (m_captureThread) kvOSSetThreadPriority(m_captureThread, int(m_threadPriority));
  }
  return 0;
}

uint32_t CKVScreenCap::OpenAudio(uint32_t mask)
{
  m_audioChannels = mask & 3u;
  m_audioCadence.SetFromFps(m_audioRateSetting ? m_audioRateSetting : 48000, m_vid.rate, m_vid.scale);
  return uint32_t(-1);
}

uint32_t CKVScreenCap::OpenData(uint32_t) { return uint32_t(-1); }
int32_t CKVScreenCap::SetAudioInfo(const XJQAUDIO*) { return -1; }

int32_t CKVScreenCap::SetInfo(const XJQVIDEO* vid)
{
  if (m_scope && vid && g_devioServices.scopeSetVideoInfo)
    g_devioServices.scopeSetVideoInfo(m_scope, const_cast<XJQVIDEO*>(vid));
  return -1;
}

void CKVScreenCap::StopThreads()
{
  m_threadsRun = 0;
  DevioStopWorker(&m_grabThread, &m_grabThreadId, "Devio::ScreenCap", 999, 10, "DevIOScreenCap",
                  "Unable to close thread, waiting (DevIO::ScreenCap)");
  DevioStopWorker(&m_captureThread, &m_captureThreadId, "Devio::ScreenCap", 999, 10, "DevIOScreenCap",
                  "Unable to close thread, waiting (DevIO::ScreenCap)");
}

void CKVScreenCap::FreeLists()
{
  freeList(this, m_playQ);
  freeList(this, m_recQ);
  for (d_List*& l : m_audioRecQ) freeList(this, l);
  for (d_List*& l : m_audioPlayQ) freeList(this, l);
}

int32_t CKVScreenCap::Close()
{
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoOutputCurrent", &m_videoOutputCurrent, 1);
  if (m_opened) {
    m_opened = false;
    if (g_screenCapOpenCount > 0) --g_screenCapOpenCount;
  }
  CloseVideoMonitor();
  CloseAudioMonitor();
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoInputCurrent", &m_videoInputCurrent, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioOutputCurrent", &m_audioOutputCurrent, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoInputAnalog", &m_videoInputAnalog, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoOutputAnalog", &m_videoOutputAnalog, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AvCodecCompression", &m_codecFourCC, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AllowAltCompression", &m_allowAltCompression, 1);
  kvCFGValueDword(KV_CFG_SHARED, kUncKey, "HDSDITransferType", &m_transferType, 1);
  uint32_t tod = 0;
  ReadDword(kUncKey, "UseTimeOfDayTimeCode", &tod, 0, true);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);

  if (m_grabThread || m_captureThread) {
    m_threadsRun = 0;
    SleepMs(33);
    StopThreads();
  }
  DeleteCodec();
  FreeLists();
  if (DFRAME* f = m_latestGrab.exchange(nullptr)) DFrameMem(DFM_FREE, 0, 0, &f);
  if (m_held) DFrameMem(DFM_FREE, 0, 0, &m_held);
  if (m_grabSpare) DFrameMem(DFM_FREE, 0, 0, &m_grabSpare);
  m_grabParams.duplicator.reset();
  m_grabReady = false;
  CDevio::Close();
  return 0;
}

int32_t CKVScreenCap::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  std::lock_guard<std::recursive_mutex> g(m_transportLock);
  const int32_t st = m_state.command;
  if ((st == 1 || st == 2) && (flags & 0x20u)) return 3;
  if (msOut) *msOut = m_lastInputMs.load();
  int32_t answer;
  auto copyOut = [&](const AvFrameStatus& s) {
    if (statusOut) {
      memcpy(statusOut, &s, sizeof(AvFrameStatus));
      statusOut->ancillaryLength = 0;
    }
    m_statusTextLen = 0;
  };
  if (st == 2 && Count() > 0) {
    AvFrameDescriptor* d = new AvFrameDescriptor;
    PeekAtOrAfter(d, 0);
    answer = d->status.frameNumber;
    memcpy(m_curStatus, &d->status, sizeof(AvFrameStatus));
    m_curStatus->ancillaryLength = 0;
    copyOut(d->status);
    delete d;
  } else {
    answer = m_curStatus->frameNumber;
    copyOut(*m_curStatus);
  }
  if ((flags & 0x10u) && st == 1) answer += int32_t(d_ListCount(m_playQ));
  return answer;
}

int32_t CKVScreenCap::GetFieldPosition(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  return Frame(statusOut, msOut, flags) * 2;
}

int32_t CKVScreenCap::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask)
{
  return CDevio::GetRecFrame(out, kind, audioMask);
}

int32_t CKVScreenCap::PutPlayFrame(DFRAME** frame, uint32_t, uint64_t, uint32_t)
{
  if (frame && *frame) DFrameMem(DFM_FREE, 0, 0, frame);
  return 0;
}

d_List* CKVScreenCap::GetPlayList() { return m_playQ; }
d_List* CKVScreenCap::GetRecordList() { return m_recQ; }
int32_t CKVScreenCap::GetFrameHeadroom() { return m_frameOffset; }
uint32_t CKVScreenCap::GetPublishedCompression() { return m_publishedVideo.bmi.compression; }

// ---------------------------------------------------------------------------
// Registration with board creation.

namespace {
CDevio* makeScreenCap(uint32_t flags) { return new CKVScreenCap(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_SCREENCAP, makeScreenCap, nullptr); }
} g_registrar;
} // namespace
