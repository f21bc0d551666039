// The camera board: open, format negotiation, sample processing and its
// mode commands.
#include "avdirectshow.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "deviocodec.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvjpeg.h"
#include "kvlist.h"
#include "kvmem.h"
#include "kvutil.h"
#include "pixconv.h"
#include "pixconv_planar.h"
#include "vclock.h"
#include "xjqutil.h"

namespace {

const char* const kTag = "DevIOAvDS";
const char* const kVfw = "XJQ\\Advanced\\VFW";
constexpr uint32_t k2vuy = 0x32767579u;
constexpr uint32_t kHDYC = 0x43594448u, kHDYCr = 0x48445943u;
constexpr uint32_t kV210 = 0x76323130u, kV210r = 0x30313276u;
constexpr uint32_t kYuvR = 0x79757632u;
constexpr uint32_t kBlack = 0x10801080u; // U 128, Y 16, V 128, Y 16
constexpr uint32_t kRecordKeep = 5;

bool isUyvyFamily(uint32_t c)
{
  return c == DS_SUBTYPE_UYVY || c == kHDYC || c == kHDYCr || c == k2vuy || c == kYuvR;
}

void fillBlack(uint8_t* p, uint32_t bytes)
{
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) memcpy(p + i, &kBlack, 4);
}

bool isPlanar420(uint32_t c) { return c == DS_SUBTYPE_IYUV || c == DS_FOURCC_I420 || c == DS_SUBTYPE_YV12; }

// rows lines of width bytes into a plane of planeRows lines starting at line
// top; the lines around are filled with black.
void placePlane(uint8_t* to, const uint8_t* from, uint32_t width, uint32_t planeRows, uint32_t rows, uint32_t top,
                uint8_t black)
{
  memset(to, black, size_t(width) * top);
  memcpy(to + size_t(width) * top, from, size_t(width) * rows);
  memset(to + size_t(width) * (top + rows), black, size_t(width) * (planeRows - rows - top));
}

std::string fourccLog(uint32_t c)
{
  char t[32];
  if (c >= 0x10000000u)
    snprintf(t, sizeof(t), "(%c%c%c%c)", char(c >> 24), char(c >> 16), char(c >> 8), char(c));
  else
    snprintf(t, sizeof(t), "(0x%08X)", c);
  return t;
}

// One fallback entry of the negotiation.
struct Fallback {
  int stage;
  uint32_t subtype, compression, boardCode;
  uint16_t bitCount; // 0: unchanged
  uint32_t prefSet;  // preference afterwards: (p AND 0x20000) OR prefSet, or exactly prefSet when `replace`
  bool replace;
};
constexpr Fallback kFallbacks[] = {
    {1, DS_SUBTYPE_YUY2, DS_SUBTYPE_YUY2, k2vuy, 0, DS_PREF_FALLBACK_SWAP, true},
    {1, DS_SUBTYPE_IYUV, DS_SUBTYPE_IYUV, DS_SUBTYPE_IYUV, 12, DS_PREF_IYUV, false},
    {1, DS_SUBTYPE_YV12, DS_FOURCC_I420, DS_FOURCC_I420, 0, DS_PREF_I420, false},
    {1, DS_SUBTYPE_YV12, DS_SUBTYPE_YV12, DS_SUBTYPE_YV12, 0, DS_PREF_YV12, false},
    {2, DS_SUBTYPE_YUY2, DS_SUBTYPE_YUY2, k2vuy, 16, DS_PREF_FALLBACK_SWAP, true},
    {2, DS_SUBTYPE_IYUV, DS_SUBTYPE_IYUV, DS_SUBTYPE_IYUV, 12, DS_PREF_IYUV, false},
    {2, DS_SUBTYPE_YV12, DS_FOURCC_I420, DS_FOURCC_I420, 0, DS_PREF_I420_640, false},
    {3, DS_SUBTYPE_UYVY, DS_SUBTYPE_UYVY, DS_SUBTYPE_UYVY, 16, DS_PREF_FALLBACK_SWAP, true},
    {3, DS_SUBTYPE_YUY2, DS_SUBTYPE_YUY2, k2vuy, 0, DS_PREF_FALLBACK_SWAP, true},
    {3, DS_SUBTYPE_YV12, DS_SUBTYPE_IYUV, DS_SUBTYPE_IYUV, 12, DS_PREF_IYUV, false},
    {3, DS_SUBTYPE_YV12, DS_FOURCC_I420, DS_FOURCC_I420, 0, DS_PREF_YV12, false},
    {3, DS_SUBTYPE_YV12, DS_SUBTYPE_YV12, DS_SUBTYPE_YV12, 0, DS_PREF_YV12, false},
};

} // namespace

int32_t CAvDirectShow::s_baseBoard = -1;

int32_t CSampleReceiver::SampleCB(double sampleTime, const uint8_t* data, uint32_t size)
{
  ++m_samples;
  m_lastTime = sampleTime;
  return m_owner ? m_owner->ProcessSample(data, size, sampleTime) : 0;
}

void CSampleReceiver::DeviceLost(int error)
{
  if (m_owner) m_owner->DeviceLost(error);
}

CAvDirectShow::CAvDirectShow(uint32_t openFlags) : CCaptureBoard(openFlags, kTag)
{
  m_boardKind = DEVIO_KIND_DIRECTSHOW;
  m_bits = 8;
  m_compressionSetting = 0x1000000u;
  memcpy(&m_monitorVid, &m_vid, sizeof(m_monitorVid));
  memcpy(&m_frameFormat, &m_vid, sizeof(m_frameFormat));
  m_frameFormat.header.height = -m_frameFormat.header.height;
  m_receiver.m_owner = this;
}

CAvDirectShow::~CAvDirectShow()
{
  Close();
  m_graph.reset();
  m_source.reset();
}

int32_t CAvDirectShow::SyncGetLocal(uint32_t* msOut, uint32_t, uint32_t)
{
  const uint32_t t = vsyncGetCurMs();
  if (msOut) *msOut = t;
  return int32_t(t);
}

int32_t CAvDirectShow::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name)
{
  if (flags & 0x4000u) return -1;
  if (flags & 0x40000u) g_devioSettings.disableAudio = 1;
  if ((flags & 0xFFu) >= 2 && !(flags & 0x1000u)) return -1;
  const int32_t number = int32_t(DevioBoardNumberFromFlags(m_openFlags));
  if (s_baseBoard < 0) s_baseBoard = number;
  const uint32_t index = uint32_t(number - s_baseBoard);
  if (index >= 4) return -1;
  m_deviceIndex = int32_t(index);
  CDevio::Open(channelMask, value, flags, name);
  char key[32];
  snprintf(key, sizeof(key), "XJQ\\Internal%d", m_deviceIndex);
  ReadBoardSettings(key);
  m_videoChannels = 1;
  m_audioChannels = 0;
  m_pref = 0;
  ReadDword(kVfw, "ForceYUY2", &m_vfw.forceYUY2, 0, true);
  if (m_vfw.forceYUY2) m_pref |= DS_PREF_YUY2;
  ReadDword(kVfw, "Center480", &m_vfw.center480, 0, true);
  ReadDword(kVfw, "ForceMJPG", &m_vfw.forceMJPG, 0, true);
  ReadDword(kVfw, "UsingMJPG", &m_vfw.usingMJPG, 0, true);
  ReadDword(kVfw, "DebugFrameRate", &m_vfw.debugFrameRate, 0, true);
  m_openVideo = m_openAudio = 0;
  m_openVideoMask = channelMask ? channelMask : 1;
  m_mode = 0;
  m_state.command = 0;
  CreateCodec(0);
  return 0;
}

int32_t CAvDirectShow::Close()
{
  if (m_graph) m_graph->Stop();
  DeleteCodec();
  ClearRecQ();
  ClearPlayQ();
  m_deviceName.clear();
  return 0;
}

int32_t CAvDirectShow::Fail(const char* text, int32_t code)
{
  ErrFmtOut(0x80000000u, 0, 0, "WARNING(%s): %s\n", kTag, text);
  ErrOut("Error 0x%08lX, %ld \n", (unsigned long)uint32_t(code), (long)code);
  return code;
}

uint32_t CAvDirectShow::OpenVideo(uint32_t mask)
{
  if (BeginOpenVideo(mask) != 0) return uint32_t(-1);
  m_vid.bmi.width = 720;
  m_vid.bmi.height = 486;
  m_vid.frame = {0, 34, 720, 520};
  m_vid.rate = 30000;
  m_vid.scale = 1001;
  m_sys.framePeriodUs = 33367;
  if (m_signalFormat == 0xFFFFFFFFu || m_signalFormat == 0) m_signalFormat = vidGetSignalFormat(30000, 1001, 720, 486, 1);
  const CaptureRaster ras = SetupRaster();

  // The board's code by its "Compression" setting.
  const uint32_t w = ras.width, h = ras.height;
  bool codecThread = false;
  uint32_t bpl = 2 * w;
  switch (m_compressionSetting) {
  case 1:
  case 4:
    m_vid.bmi.compression = m_bits == 10 ? kV210 : k2vuy;
    m_vid.bmi.bitCount = m_compressionSetting == 4 ? 24 : (m_bits == 10 ? 10 : 8);
    m_bitDepth = m_bits == 10 ? 10 : 8;
    if (m_bits == 10) bpl = (w + 47) / 48 * 48 * 8 / 3;
    break;
  case 16:
    m_vid.bmi.compression = 0x6A78796Du;
    m_vid.bmi.bitCount = 16;
    m_bitDepth = 10;
    codecThread = true;
    bpl = (w + 47) / 48 * 48 * 8 / 3;
    break;
  case 0x4000:
  case 0x200000:
    m_vid.bmi.compression = 0;
    bpl = w * m_vid.bmi.bitCount / 8;
    break;
  case 8192:
  case 0x1000000:
  case 0x2000000:
  case 0x20000000:
    m_vid.bmi.compression = k2vuy;
    m_vid.bmi.bitCount = 16;
    break;
  default: {
    // The rows the media-file board shares; any code not listed is
    // captured as MJPG and decoded to 8-bit 4:2:2.
    const bool listed = m_compressionSetting == 8 || m_compressionSetting == 128 || m_compressionSetting == 256 ||
                        m_compressionSetting == 512 || m_compressionSetting == 2048 ||
                        m_compressionSetting == 4096 || (m_compressionSetting >= 0x8000 && m_compressionSetting <= 0x8007) ||
                        m_compressionSetting == 0x10000 || (m_compressionSetting >= 0x20000 && m_compressionSetting <= 0x20003);
    if (!listed) {
      m_vid.bmi.compression = k2vuy;
      m_vid.bmi.bitCount = 16;
      m_vfw.forceMJPG = 1;
      kvCFGValueDword(KV_CFG_SHARED, kVfw, "ForceMJPG", &m_vfw.forceMJPG, 1);
      break;
    }
    uint32_t setting = m_compressionSetting;
    if (setting >= 0x8000 && setting <= 0x8007) {
      m_vid.bmi.compression = SelectCodecFourCC(w, h, m_bits, false, m_codecFourCC);
      m_vid.bmi.bitCount = 24;
      m_bitDepth = 8;
      codecThread = true;
      break;
    }
    if (setting >= 0x20000 && setting <= 0x20003) setting = 0x20000;
    if (setting == 8) {
      m_vid.bmi.compression = 0x6D6A7032u;
      m_bitDepth = 8;
      codecThread = true;
      break;
    }
    if (setting == 128) {
      m_vid.bmi.compression = 0x3130374Du;
      m_vid.bmi.bitCount = 24;
      break;
    }
    const CaptureCompression cc = CaptureCompressionOf(setting, w, h, m_bits, m_vid.rate, m_vid.bmi.bitCount,
                                                       GetRecordFormat(), m_codecFourCC);
    m_vid.bmi.compression = cc.fourcc;
    m_vid.bmi.bitCount = uint16_t(cc.bitCount);
    if (cc.bitDepth) m_bitDepth = cc.bitDepth;
    codecThread = cc.codecThread;
    break;
  }
  }
  m_vid.fccHandler = m_vid.bmi.compression;
  m_vid.bytesPerLine = bpl;
  m_vid.bmi.sizeImage = bpl * h;
  m_vid.pictureFlags = 0;
  ClearRecordHeader();
  // The negotiation sets the board's code to what the device delivers; a
  // compression the translator makes is kept as the board's code, so the
  // translator opens its codec (it takes the samples as 8-bit 4:2:2).
  const uint32_t codecCode = m_vid.bmi.compression;
  const uint16_t codecBits = m_vid.bmi.bitCount;

  m_graph.reset(new DsCaptureGraph());
  DsMediaType final;
  int32_t last = DS_OK;
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t r = Negotiate(pass == 1, &final, &last);
    if (r != DS_OK) return uint32_t(r);
    if (last != DS_OK) {
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(%s): %s\n", kTag, "Stream config unable to SET format FAILED");
      ErrOut("Error 0x%08lX, %ld\n", (unsigned long)uint32_t(last), (long)last);
    }
    if (abs(m_vid.bmi.height) <= 486 && (m_vid.bmi.compression == DS_SUBTYPE_UYVY || m_vid.bmi.compression == k2vuy))
      m_vid.bmi.sizeImage = 699840;
    if (int32_t e = m_graph->RenderStream()) return uint32_t(Fail("Capture graph cannot render stream FAILED", e));
    const int32_t run = m_graph->Run();
    if (run == DS_OK) {
      ErrOut("AvDS Graph RUN()!\n");
      break;
    }
    ErrOut("GraphBuilder RUN() FAILED\nError 0x%08lX, %ld \n", (unsigned long)uint32_t(run), (long)run);
    if (pass == 1) break;
    m_graph.reset(new DsCaptureGraph());
  }

  m_graphRunning = true;
  m_videoChannels = m_openVideo = 1;
  m_vid.frame = {0, 0, m_vid.bmi.width, abs(m_vid.bmi.height)};
  if (codecThread) {
    m_vid.bmi.compression = m_vid.fccHandler = codecCode;
    m_vid.bmi.bitCount = codecBits;
  }
  HandOverVideoRecord(codecThread);
  return 0;
}

int32_t CAvDirectShow::Negotiate(bool secondPass, DsMediaType* final, int32_t* lastResult)
{
  m_source.reset();
  if (dsFindCaptureDevice(uint32_t(m_deviceIndex), g_devioSettings.skipBoards, &m_source) != DS_OK)
    return Fail("Unable to find correct source filter FAILED", DS_E_FAIL);
  // The device search: YUY2 samples are swapped unless a set-up says otherwise.
  m_pref |= DS_PREF_YUY2;
  if (m_offered == 0) m_offered = 83;
  m_deviceName = m_source->FriendlyName();
  if (int32_t e = m_graph->AddSource(m_source.get())) return Fail("Unable to add source filter FAILED", e);
  m_receiver.m_deviceIndex = m_deviceIndex;
  if (int32_t e = m_graph->SetCallback(&m_receiver)) return Fail("SampleGrabber unable to set call back FAILED", e);
  DsCaptureSource& cfg = *m_source;

  // The capabilities.
  ErrOut("AvDirectShowModes(%s):\n", m_deviceName.c_str());
  int32_t count = 0, size = 0;
  cfg.GetNumberOfCapabilities(&count, &size);
  uint32_t compMask = 0, rasterMask = 0;
  std::vector<DsMediaType> caps;
  for (int32_t i = 0; i < count; ++i) {
    DsMediaType mt;
    if (cfg.GetStreamCaps(i, &mt) != DS_OK) continue;
    caps.push_back(mt);
    ErrOut("%02d: %dx%d %s\n", i, mt.width, mt.height, fourccLog(mt.compression).c_str());
    const uint32_t c = mt.compression;
    bool counts = true;
    if (c == k2vuy || c == kYuvR || c == DS_SUBTYPE_YUY2 || c == DS_SUBTYPE_UYVY) compMask |= 0x1000000u;
    else if (c == kV210 || c == kV210r) compMask |= 0x2000u;
    else if (c == DS_FOURCC_I420 || c == DS_SUBTYPE_YV12 || c == DS_SUBTYPE_IYUV) compMask |= 0x20000000u;
    else counts = false;
    if (!counts) continue;
    const int32_t mw = mt.width, mh = abs(mt.height);
    if (mw == 720 && mh >= 480 && mh <= 524) rasterMask |= 0x1;
    else if (mw == 720 && mh == 576) rasterMask |= 0x2;
    else if (mh == 720) rasterMask |= 0x10;
    else if (mh == 1080) rasterMask |= mw == 2048 ? 0x400 : 0x40;
    else if (mh == 2160 && mw == 3840) rasterMask |= 0x1000;
    else if (mh == 2160 && mw == 4096) rasterMask |= 0x2000;
    else if (mw == 640 && mh == 480) rasterMask |= 0x10000;
    else if (mw == 800 && mh == 600) rasterMask |= 0x20000;
    else if (mw == 1024 && mh == 768) rasterMask |= 0x40000;
    else if (mw == 1280 && mh == 1024) rasterMask |= 0x80000;
  }
  if (rasterMask) {
    if ((rasterMask & 0x10000) && !(rasterMask & 0x1)) rasterMask |= 0x1;
    ErrOut("AvDS-AvailableFormats=0x%08X ", rasterMask);
    m_offered = rasterMask;
  }
  if (compMask) {
    ErrOut("AvDS-AvailableCompression=0x%08X ", compMask);
    m_availableCompression = compMask;
  }

  // The capability closest to the board's raster, rate and code.
  const int32_t W = m_vid.bmi.width, H = abs(m_vid.bmi.height);
  const uint32_t period = m_sys.framePeriodUs;
  auto fits = [&](const DsMediaType& mt) {
    return mt.formatType == DS_FORMAT_VIDEOINFO && mt.width == W && abs(abs(mt.height) - H) <= 15;
  };
  const DsMediaType* chosen = nullptr;
  for (const DsMediaType& mt : caps) {
    if (!fits(mt)) continue;
    const int64_t us = mt.avgTimePerFrame / 10;
    if (llabs(us - int64_t(period)) > 60) continue;
    const uint32_t c = mt.compression;
    if (isUyvyFamily(c)) ErrOut("Av using UYVY\n");
    else if (c == DS_SUBTYPE_YUY2) ErrOut("Av using YUY2\n");
    else if (c == kV210 || c == kV210r) ErrOut("Av using V210\n");
    else continue;
    chosen = &mt;
    break;
  }
  if (!chosen) {
    for (const DsMediaType& mt : caps) {
      if (!fits(mt)) continue;
      const uint32_t c = mt.compression;
      if (c == DS_SUBTYPE_YUY2) {
        ErrOut("Av using YUY2 - no match\n");
        m_pref = (m_pref & DS_PREF_FALLBACK_SWAP) | DS_PREF_YUY2;
      } else if (c == kV210 || c == kV210r) {
        ErrOut("Av using v210\n");
      } else if (isUyvyFamily(c)) {
        ErrOut("Av using UYVY\n");
      } else if (c == DS_SUBTYPE_YV12) {
        ErrOut("Av using YV12\n");
        m_pref |= DS_PREF_YV12;
      } else if (c == DS_SUBTYPE_IYUV) {
        ErrOut("Av using IYUV\n");
        m_pref |= DS_PREF_IYUV;
      } else if (c == DS_FOURCC_I420) {
        ErrOut("Av using I420\n");
        m_pref |= DS_PREF_I420;
      } else {
        continue;
      }
      chosen = &mt;
      break;
    }
  }
  DsMediaType mt;
  bool turnedYuy2 = false;
  if (chosen) {
    mt = *chosen;
  } else {
    if (int32_t e = cfg.GetFormat(&mt)) return Fail("Stream config unable to get format FAILED", e);
    ErrOut("Unable to find setup with similar width, height, framerate and fourcc\n");
    if (m_pref & DS_PREF_YUY2) {
      mt.subtype = mt.compression = DS_SUBTYPE_YUY2;
      mt.fixedSizeSamples = true;
      mt.temporalCompression = false;
      mt.formatType = DS_FORMAT_VIDEOINFO;
      mt.bitCount = 16;
      mt.sizeImage = 0;
      m_pref = (m_pref & DS_PREF_FALLBACK_SWAP) | DS_PREF_YUY2;
      turnedYuy2 = true;
    }
  }
  const uint32_t c = mt.compression;
  if (!turnedYuy2) {
    if (c == DS_SUBTYPE_YUY2 || c == kHDYC || c == kHDYCr || c == DS_SUBTYPE_UYVY) {
      m_vid.bmi.compression = k2vuy;
      m_pref = c == DS_SUBTYPE_YUY2 ? (m_pref & DS_PREF_FALLBACK_SWAP) | DS_PREF_YUY2 : 0;
    } else if (!fccIsYCbCr8(m_vid.bmi.compression)) {
      m_vid.bmi.compression = c;
    } else {
      m_vid.bmi.compression = k2vuy;
    }
  }
  const int32_t setHeight = H == 486 ? 480 : H;
  mt.width = W;
  mt.height = setHeight;
  if (!mt.bitCount) mt.bitCount = m_vid.bmi.bitCount;
  if (!mt.sizeImage) mt.sizeImage = m_vid.bmi.sizeImage;
  const int64_t deviceTime = mt.avgTimePerFrame;
  mt.avgTimePerFrame = int64_t(period) * 10;
  int32_t r = DS_E_FAIL;
  if (c != DS_SUBTYPE_MJPG) {
    r = cfg.SetFormat(mt);
    if (r != DS_OK) {
      mt.avgTimePerFrame = deviceTime;
      r = cfg.SetFormat(mt);
    }
    if (r == DS_OK) m_delivered = m_vid.bmi.compression;
  }

  auto setMjpg = [&]() {
    DsMediaType j = mt;
    j.subtype = DS_SUBTYPE_MJPG;
    j.fixedSizeSamples = true;
    j.temporalCompression = false;
    j.compression = DS_SUBTYPE_UYVY;
    j.formatType = DS_FORMAT_VIDEOINFO;
    j.avgTimePerFrame = int64_t(period) * 10;
    int32_t e = cfg.SetFormat(j);
    if (e != DS_OK) {
      j.avgTimePerFrame = 0;
      e = cfg.SetFormat(j);
    }
    if (e == DS_OK) {
      m_vid.bmi.compression = m_vid.fccHandler = k2vuy;
      m_delivered = DS_SUBTYPE_MJPG;
      mt = j;
    }
    return e;
  };
  const bool wantMjpg = c == DS_SUBTYPE_MJPG || m_vfw.usingMJPG || m_vfw.forceMJPG || secondPass;
  bool done = false;
  if (wantMjpg) {
    ErrOut(c == DS_SUBTYPE_MJPG ? "UVC:uncompressed failed, using MPJG \n" : "UVC:uncompressed failed, forcing MJPG \n");
    r = setMjpg();
    done = r == DS_OK;
  } else if (r == DS_OK) {
    done = true;
  }
  if (!done) {
    const int32_t h0 = H;
    for (const Fallback& f : kFallbacks) {
      DsMediaType e = mt;
      int32_t fw = W, fh = setHeight;
      if (f.stage == 2) {
        fw = 640;
        fh = h0 == 576 ? 576 : 480;
      } else if (f.stage == 3) {
        fw = h0 == 576 ? 360 : 320;
        fh = 240;
      }
      e.width = fw;
      e.height = fh;
      e.subtype = f.subtype;
      e.compression = (f.stage == 1 && f.subtype == DS_SUBTYPE_YUY2 && m_vid.bmi.compression == DS_SUBTYPE_YUY2)
                          ? DS_SUBTYPE_UYVY
                          : f.compression;
      e.fixedSizeSamples = true;
      e.temporalCompression = false;
      e.formatType = DS_FORMAT_VIDEOINFO;
      if (f.bitCount) {
        e.bitCount = f.bitCount;
        e.sizeImage = uint32_t((fw * f.bitCount + 31) / 32 * 4) * uint32_t(fh);
      }
      r = cfg.SetFormat(e);
      if (r != DS_OK) continue;
      m_pref = f.replace ? f.prefSet : (m_pref & DS_PREF_FALLBACK_SWAP) | f.prefSet;
      m_vid.bmi.compression = f.boardCode;
      m_vid.bmi.width = fw;
      m_vid.bmi.height = fh;
      m_vid.bytesPerLine = uint32_t(fw) * 2;
      m_vid.bmi.sizeImage = m_vid.bytesPerLine * uint32_t(fh);
      m_delivered = f.boardCode;
      mt = e;
      done = true;
      break;
    }
    if (!done) {
      m_pref = 0;
      r = setMjpg();
    }
  }
  m_vid.fccHandler = m_vid.bmi.compression;
  *final = mt;
  *lastResult = r;
  return DS_OK;
}

int32_t CAvDirectShow::GetStatus2() { return m_state.speed; }

int32_t CAvDirectShow::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t, uint32_t)
{
  if (!frame || !*frame) return 0;
  if (kind & 1u) AddVidMon(*frame, 1);
  DFrameMem(DFM_FREE, 0, 0, frame);
  return 0;
}

uint32_t CAvDirectShow::GetTransportMode() const
{
  const int32_t m = m_mode;
  return m == -1 ? 0u : uint32_t(m);
}

void CAvDirectShow::TransportAction(MEDIACMD* cmd)
{
  // The graph is stopped and run by SetMode once the state lock is let go:
  // stopping joins the streaming thread, which takes that lock per sample.
  m_mode = cmd->command;
  m_graphStep = cmd->command <= 2 ? (cmd->command == 0 ? GRAPH_RESTART : GRAPH_STOP) : GRAPH_RUN;
}

void CAvDirectShow::StepGraph()
{
  uint32_t step;
  {
    const auto hold = HoldState();
    step = m_graphStep;
    m_graphStep = GRAPH_KEEP;
  }
  if (!m_graph || step == GRAPH_KEEP) return;
  if (step != GRAPH_RUN) m_graph->Stop();
  // While stopped the device keeps delivering, for the monitors.
  if (step != GRAPH_STOP && !m_deviceGone) m_graph->Run();
}

namespace {

// Item 731's compression choices by the default record file type. rule 0:
// the record compression is left; 1: it becomes rec; 2: it becomes rec
// only when it shares no bit with the mask. Low: rasters under 720 lines.
struct RecordChoice {
  uint32_t fileType, maskLow, maskHigh;
  int rule;
  uint32_t recLow, recHigh;
};
constexpr RecordChoice kRecordChoices[] = {
    {1, 0x21001B00u, 0x21001B00u, 0, 0, 0},
    {2, 0x21029B05u, 0x21029B05u, 0, 0, 0},
    {4, 0x00008080u, 0x00008080u, 2, 0x8000u, 0x8000u},
    {8, 0x01008000u, 0x01018000u, 2, 0x200u, 0x10000u},
    {16, 0x80u, 0x80u, 1, 0x80u, 0x80u},
    {0x20000, 0x80u, 0x80u, 1, 0x80u, 0x80u},
    {0x1000000, 0x80u, 0x80u, 1, 0x80u, 0x80u},
    {0x4000000, 0x80u, 0x80u, 1, 0x80u, 0x80u},
    {32, 0x40u, 0x40u, 1, 0x40u, 0x40u},
    {64, 0x80u, 0x10000u, 2, 0x80u, 0x10000u},
    {256, 0x21000000u, 0x21000000u, 0, 0, 0},
    {512, 0, 0, 0, 0, 0},
    {1024, 0, 0, 0, 0, 0},
    {2048, 0, 0, 0, 0, 0},
    {4096, 0, 0, 0, 0, 0},
    {0x8000000, 0, 0, 0, 0, 0},
    {8192, 0x10000u, 0x10000u, 1, 0x10000u, 0x10000u},
    {0x4000, 0x01000000u, 0x01000000u, 0, 0, 0},
    {0x10000, 0x02000000u, 0x02000000u, 1, 0x02000000u, 0x02000000u},
    {0x40000, 0x300u, 0x800u, 2, 0x200u, 0x800u},
    {0x80000, 0x01008300u, 0x01008080u, 2, 0x8000u, 0x8000u},
    {0x100000, 2u, 2u, 1, 2u, 2u},
    {0x400000, 0x01008390u, 0x01018890u, 2, 0x200u, 0x10000u},
    {0x800000, 8u, 8u, 1, 8u, 8u},
    {0x2000000, 5u, 5u, 0, 0, 0},
    {0x10000000, 0x88u, 0x88u, 0, 0, 0},
};

} // namespace

uint32_t CAvDirectShow::RecordCompressionChoices()
{
  const bool low = abs(m_vid.bmi.height) < 720;
  uint32_t mask = 0x21001B00u;
  if (m_encodeFormat == 128) {
    mask = IsScopeHostProcess() ? 0x01000000u : 0x21000B00u;
  } else {
    const RecordChoice* row = nullptr;
    for (const RecordChoice& r : kRecordChoices)
      if (r.fileType == m_encodeFormat) row = &r;
    if (!row) {
      m_encodeFormat = 1;
    } else {
      mask = low ? row->maskLow : row->maskHigh;
      const uint32_t rec = low ? row->recLow : row->recHigh;
      if (row->rule == 1 || (row->rule == 2 && !(m_compressionSetting & mask))) m_compressionSetting = rec;
    }
  }
  return mask & (abs(m_vid.bmi.height) < 608 ? 0xEFFE77FFu : 0xFFFFFCFFu);
}

int32_t CAvDirectShow::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  if (cmd->command == 19) m_mode = 0;
  if (cmd->command == 12) return CDevio::SetMode(cmd);
  if (cmd->command >= 0 && cmd->command <= 4) {
    const int32_t r = CCaptureBoard::SetMode(cmd);
    StepGraph();
    return r;
  }
  if (cmd->command != 14 && cmd->command != 15 && cmd->command != 16) return CCaptureBoard::SetMode(cmd);
  // Items read and set what the streaming thread reads per sample.
  const auto hold = HoldState();
  const bool get = cmd->command != 15;
  switch (cmd->item) {
  case 420:
    if (get) {
      cmd->value = 1;
      return 1;
    }
    // No property pages on this platform.
    cmd->value = -1;
    cmd->start = DS_E_NOTIMPL;
    return -1;
  case 20000: {
    const int32_t r = CDevio::SetMode(cmd);
    const uint32_t age = vsyncGetCurMs() - m_lastSampleMs;
    const bool any = m_sampleCount.load() != 0;
    cmd->end = 0;
    cmd->start = int32_t(d_ListCount(m_recQ));
    cmd->dataMask = 21;
    cmd->value = any && age < 50 ? 1 : any && age < 100 ? 3 : 21;
    (void)r;
    return cmd->value;
  }
  case 60002: {
    std::string name = m_deviceName;
    if (name.empty()) {
      const uint32_t sf = m_signalFormat;
      const char* fmt = "|Record %ld";
      if (sf == 0x1100401Du || sf == 0x1120421Du || sf == 0x1120501Du || sf == 0x1160501Du) fmt = "|RecNTSC %ld";
      else if (sf == 0x11A04019u || sf == 0x11A04219u || sf == 0x11A05019u || sf == 0x2120421Eu || sf == 0x21A04219u)
        fmt = "|RecPAL %ld";
      char t[64];
      snprintf(t, sizeof(t), fmt, long(m_deviceIndex));
      name = t;
    }
    DevioModeCopyText(cmd, 0, name.c_str());
    cmd->value = 1;
    cmd->flags |= 0x2040u;
    return 1;
  }
  case 722:
    cmd->start = 1;
    m_bits = m_bitDepth = 8;
    return CDevio::SetMode(cmd);
  case 727: {
    CCaptureBoard::SetMode(cmd);
    const int32_t r = CDevio::SetMode(cmd);
    uint32_t start = uint32_t(cmd->start) & 0x024E01D7u;
    start &= abs(m_vid.bmi.height) > 608 ? 0xFFFDFFFFu : 0xF7EFDFEFu;
    cmd->start = int32_t(start);
    return r;
  }
  case 731:
    if (!get) {
      // Only a compression the device can give is kept.
      if (uint32_t(cmd->value) & m_availableCompression) m_compressionSetting = uint32_t(cmd->value);
      return cmd->value;
    }
    {
      m_availableCompression = RecordCompressionChoices();
      cmd->start = int32_t(m_availableCompression);
      cmd->value = int32_t(m_compressionSetting);
      char name[64];
      DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_compressionSetting, name, sizeof(name)));
      cmd->flags |= 0x2140u;
      cmd->speed = 0x01000000;
      return cmd->value;
    }
  case 64006:
  case 64020: return CDevio::SetMode(cmd);
  default: return CCaptureBoard::SetMode(cmd);
  }
}

void CAvDirectShow::DeviceLost(int error)
{
  char t[96];
  snprintf(t, sizeof(t), "Capture device lost (error %d), capture stopped", error);
  Log(0x80000000u, t);
  // Set after the line, so whoever sees the board gone finds it logged.
  m_deviceGone = true;
}

int32_t CAvDirectShow::ProcessSample(const uint8_t* data, uint32_t size, double streamTime)
{
  const uint32_t now = vsyncGetCurMs();
  ++m_sampleCount;
  m_lastSampleMs = now;
  if (!data || !size) return 0;
  // One sample's handling against mode commands; the wait for the next
  // sample is the streaming thread's, outside this call.
  const auto hold = HoldState();
  const int32_t mode = m_mode;
  if (mode == 1 || mode == 2) return 0;
  const uint32_t w = uint32_t(m_vid.bmi.width), h = uint32_t(abs(m_vid.bmi.height));
  const uint32_t image = m_vid.bmi.sizeImage;
  const uint32_t want = uint32_t(uint64_t(size > image ? size : image) * 4 / 3);
  DFRAME* f = nullptr;
  if (GetPlayFrame(&f, want, 0x100u | 1u) != 0 || !f) return 0;
  const uint32_t interval = now - m_lastVideoMs;
  m_framePeriodMsA = interval;
  m_framePeriodMsB = (interval + m_framePeriodMsB) / 2;
  m_lastVideoMs = now;
  f->ms = now;
  const bool swap = (m_pref & (DS_PREF_YUY2 | DS_PREF_FALLBACK_SWAP)) != 0;
  // A compression the translator makes takes 8-bit 4:2:2 pictures: the
  // sample is made one as for an uncompressed board.
  const bool viaCodec = m_codec && m_codec->IsRunning();
  const uint32_t code = viaCodec ? k2vuy : m_vid.bmi.compression;
  auto release = [&] { DFrameMem(DFM_FREE, 0, 0, &f); };
  // The NTSC board's raster has 486 lines, the camera's picture 480: the
  // picture goes at `top` and the lines it does not cover are black.
  const uint32_t line = w * 2;
  const uint32_t lines = h == 486 ? 480 : h;
  const uint32_t top = h == 486 && m_vfw.center480 ? 4 * line : 0;
  auto padBlack = [&] {
    if (top) fillBlack(f->data, top);
    fillBlack(f->data + top + line * lines, line * (h - lines) - top);
  };
  auto dropShort = [&](uint64_t need) {
    release();
    if (m_shortSampleLogged.exchange(true)) return;
    char t[128];
    snprintf(t, sizeof(t), "Capture sample too short (%u of %llu bytes), dropped", size, (unsigned long long)need);
    Log(0x80000000u, t);
  };
  if (m_delivered == DS_SUBTYPE_MJPG) {
    DFRAME src{};
    src.version = 8480;
    src.flags = 0x10021000u;
    src.data = const_cast<uint8_t*>(data);
    src.capacity = src.length = size;
    src.position = 65520;
    if (f->capacity < line * h) {
      release();
      return 0;
    }
    if (KVJPEG_Decode(&src, f, KVJPEG_F_2VUY, 0, w, lines) != KVJPEG_OK) {
      // A frame the decoder refused goes back to the pool.
      release();
      return -1;
    }
    // Camera JPEGs are JFIF full range; the record and monitor pictures are
    // studio-range 4:2:2. Only the picture is scaled, never the black.
    ccnvt_2vuy_scale(f->data, line * lines, 0);
    if (top) memmove(f->data + top, f->data, line * lines);
    if (lines != h) padBlack();
    f->length = line * h;
  } else if (code != DS_SUBTYPE_UYVY && code != k2vuy) {
    // Passed on in the device's own layout.
    if (h == 486 && isPlanar420(code)) {
      // Each 480-row plane goes at the picture's place in the 486-row
      // raster's plane, black around it.
      const uint32_t cw = (w + 1) / 2;
      const uint64_t need = uint64_t(w) * 480 + 2ull * cw * 240;
      if (size < need) {
        dropShort(need);
        return 0;
      }
      const uint32_t out = w * 486 + 2 * cw * 243;
      if (f->capacity < out) {
        release();
        return 0;
      }
      const uint32_t rows = top / line;
      placePlane(f->data, data, w, 486, 480, rows, 16);
      placePlane(f->data + w * 486, data + w * 480, cw, 243, 240, rows / 2, 128);
      placePlane(f->data + w * 486 + cw * 243, data + w * 480 + cw * 240, cw, 243, 240, rows / 2, 128);
      f->length = out;
    } else {
      uint32_t n = size < image ? size : image;
      if (n > f->capacity) n = f->capacity;
      memcpy(f->data, data, n);
      f->length = n;
    }
  } else if (m_pref & (DS_PREF_IYUV | DS_PREF_I420 | DS_PREF_YV12 | DS_PREF_I420_640)) {
    // A short sample is never read past its end.
    const uint64_t need = uint64_t(w) * lines + 2ull * ((w + 1) / 2) * ((lines + 1) / 2);
    if (size < need) {
      dropShort(need);
      return 0;
    }
    if (f->capacity < line * h) {
      release();
      return 0;
    }
    uint8_t* to = f->data + top;
    if (m_pref & DS_PREF_YV12) cycbcr_yv12_to_uyvy(to, data, int32_t(w), int32_t(lines), int32_t(line), int32_t(w));
    else cycbcr_i420_to_uyvy(to, data, int32_t(w), int32_t(lines), int32_t(line), int32_t(w));
    if (lines != h) padBlack();
    f->length = line * h;
  } else if (h == 486) {
    const uint32_t picture = line * 480;
    uint32_t n = size < picture ? size : picture;
    if (f->capacity < line * 486) {
      release();
      return 0;
    }
    if (top) fillBlack(f->data, top);
    if (swap) EndianConvertWord(f->data + top, data, n / 2);
    else memcpy(f->data + top, data, n);
    // Everything the picture does not cover is black.
    fillBlack(f->data + top + n, line * 486 - top - n);
    f->length = line * 486;
  } else {
    uint32_t n = size < image ? size : image;
    if (n > f->capacity) n = f->capacity;
    if (swap) EndianConvertWord(f->data, data, n / 2);
    else memcpy(f->data, data, n);
    f->length = n;
  }
  f->frameNumber = m_recordStart + m_framesRecorded;
  if (mode == 3 || mode == 4) {
    PreviewQueueAdd(&f, 0);
    // Through the translator, which feeds the monitors and the record
    // queue with what it makes; else straight to both.
    d_List* into = m_recQ;
    if (viaCodec) {
      const uint32_t comp = m_vid.bmi.compression;
      into = (comp == 0x30323449u || comp == 0x32315659u) ? m_codec->Get420RecList() : m_codec->GetCompRecList();
    } else {
      AddVidMon(f, m_openVideoMask);
    }
    if (!into || !d_ListAddHead(into, f)) release();
    while (into && d_ListCount(into) > kRecordKeep) {
      DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(into));
      if (old) DFrameMem(DFM_FREE, 0, 0, &old);
    }
    ++m_framesRecorded;
  } else {
    AddVidMon(f, m_openVideoMask);
    PreviewQueueAdd(&f, 1);
    if (f) release();
  }
  if (m_vfw.debugFrameRate)
    ErrOut("\n%dms (%3.2fms, %3.2ffps, %ddurms) %fsample ", int(now), double(interval),
           interval ? 1000.0 / interval : 0.0, int(vsyncGetCurMs() - now), streamTime);
  return 0;
}

namespace {
CDevio* makeDirectShow(uint32_t flags) { return new CAvDirectShow(flags); }
// Without a capture device the step is passed over quietly.
bool anyCaptureDevice(uint32_t) { return !v4l2ListDevices().empty(); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_DIRECTSHOW, makeDirectShow, anyCaptureDevice); }
} g_registrar;
} // namespace
