#include "magewell.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#include "capturecommon.h"
#include "deviocodec.h"
#include "devioloudness.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "framemem.h"
#include "kvaudio.h"
#include "kvcfg.h"
#include "kvlist.h"
#include "kvutil.h"
#include "kvmem.h"
#include "pixconv.h"
#include "pixconv_planar.h"
#include "vclock.h"

using namespace mwcapture;

namespace {

constexpr uint32_t kYuv2 = 0x32767579u;
// v210 in either byte order the suite stores it.
constexpr uint32_t kV210 = 0x30313276u;
constexpr uint32_t kV210Be = 0x76323130u;
constexpr uint32_t kI420 = 0x30323449u;
bool isV210(uint32_t c) { return c == kV210 || c == kV210Be; }
constexpr uint32_t kAudioBufferBytes = 15360;
constexpr uint32_t kNtsc = 0x1120421Du;

void caution(const char* text) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIOMagewell): %s\n", text); }

CDevio* makeMagewell(uint32_t flags) { return new CAVMagewellUSB(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_MAGEWELL, makeMagewell, nullptr); }
} g_registrar;

struct OpenRow {
  uint32_t codes[3];
  int32_t width, height;
  uint32_t rate, scale;
};
const OpenRow kOpen[] = {
    {{0x1100401Du, 0x1120421Du, 0x2110421Du}, 720, 480, 30000, 1001},
    {{0x11A04019u, 0x11A04219u, 0x21A04219u}, 720, 576, 25, 1},
    {{0x22109019u}, 1280, 720, 25, 1},
    {{0x2210901Du}, 1280, 720, 30000, 1001},
    {{0x2210901Eu}, 1280, 720, 30, 1},
    {{0x22109032u}, 1280, 720, 50, 1},
    {{0x2210903Bu}, 1280, 720, 60000, 1001},
    {{0x2210903Cu}, 1280, 720, 60, 1},
    {{0x1380B217u, 0x2380B217u, 0x4380B217u}, 1920, 1080, 24000, 1001},
    {{0x1380B218u, 0x2380B218u, 0x4380B218u}, 1920, 1080, 24, 1},
    {{0x1380B219u, 0x2380B219u, 0x4380B219u}, 1920, 1080, 25, 1},
    {{0x1380B21Du, 0x2380B21Du, 0x4380B21Du}, 1920, 1080, 30000, 1001},
    {{0x1380B21Eu, 0x2380B21Eu, 0x4380B21Eu}, 1920, 1080, 30, 1},
    {{0x1380B232u, 0x2380B232u}, 1920, 1080, 50, 1},
    {{0x1380B23Bu, 0x2380B23Bu}, 1920, 1080, 60000, 1001},
    {{0x1380B23Cu, 0x2380B23Cu}, 1920, 1080, 60, 1},
    {{0x2640F017u, 0x4640F017u}, 3840, 2160, 24000, 1001},
    {{0x2640F018u, 0x4640F018u}, 3840, 2160, 24, 1},
    {{0x2640F019u, 0x4640F019u}, 3840, 2160, 25, 1},
    {{0x2640F01Du}, 3840, 2160, 30000, 1001},
    {{0x2640F01Eu}, 3840, 2160, 30000, 1000},
    {{0x26410017u, 0x46410017u}, 4096, 2160, 24000, 1001},
    {{0x26410018u}, 4096, 2160, 24, 1},
    {{0x26410019u}, 4096, 2160, 25, 1},
    {{0x2641001Du}, 4096, 2160, 30000, 1001},
    {{0x2641001Eu}, 4096, 2160, 30000, 1000},
};

// Frame-duration steps (100 ns) of the signal table: a duration below
// kSteps[i] and not below kSteps[i-1] is step i.
const uint32_t kSteps[] = {166587, 166747, 166913, 200080, 333413, 333747, 400080, 416747, 417163};

int stepOf(uint32_t d)
{
  for (int i = 0; i < 9; ++i)
    if (d < kSteps[i]) return i;
  return 9;
}

} // namespace

uint32_t MagewellSignalOf(const MWCAP_VIDEO_SIGNAL_STATUS& s)
{
  if (s.state != MWCAP_VIDEO_SIGNAL_LOCKING && s.state != MWCAP_VIDEO_SIGNAL_LOCKED) return 0xFFFFFFFFu;
  const uint32_t d = s.frameDuration;
  const int step = stepOf(d);
  const bool i = s.interlaced != 0, seg = s.segmentedFrame != 0;
  switch (s.cy) {
  case 480:
  case 486: return 0x1120421Du;
  case 576: return 0x11A04219u;
  case 720: {
    const uint32_t t[] = {0xFFFFFFFFu, 0x2210903Cu, 0x2210903Bu, 0x22109032u};
    return step < 4 ? t[step] : 0xFFFFFFFFu;
  }
  case 1080:
    switch (step) {
    case 1: return 0x2380B23Cu;
    case 2: return i ? 0x1380B21Du : 0x2380B23Bu;
    case 3: return i ? 0x1380B219u : 0x2380B232u;
    case 4: return seg ? 0x4380B21Eu : 0x2380B21Eu;
    case 5: return seg ? 0x4380B21Du : i ? 0x1380B21Du : 0x2380B21Du;
    case 6: return seg ? 0x4380B219u : i ? 0x1380B219u : 0x2380B219u;
    case 7: return seg ? 0x4380B218u : 0x2380B218u;
    case 8: return seg ? 0x4380B217u : 0x2380B217u;
    default: return 0xFFFFFFFFu;
    }
  case 2160: {
    const uint32_t dci[] = {0, 0x2641003Cu, 0x2641003Bu, 0x26410032u, 0x2641001Eu, 0x2641001Du, 0x26410019u, 0x26410018u, 0x26410017u};
    const uint32_t uhd[] = {0, 0x2640F03Cu, 0x2640F03Bu, 0x2640F032u, 0x2640F01Eu, 0x2640F01Du, 0x2640F019u, 0x2640F018u, 0x2640F017u};
    if (step == 0 || step == 9) return 0xFFFFFFFFu;
    return s.cx == 4096 ? dci[step] : uhd[step];
  }
  default: return 0xFFFFFFFFu;
  }
}

bool MagewellRasterOf(uint32_t code, BoardRaster* r)
{
  for (const OpenRow& row : kOpen)
    for (uint32_t c : row.codes)
      if (c && c == code) {
        *r = {row.width, row.height, row.rate, row.scale};
        return true;
      }
  return false;
}

namespace {

uint32_t v210Line(uint32_t width) { return CaptureV210LineBytes(width); }

// The 8000 rows by "AvCodecCompression": code and whether it is 10-bit.
struct CodecRow {
  uint32_t codec, code;
  bool tenBit;
};
constexpr CodecRow kDnxRows[] = {
    {0x41563130u, 0x41566436u, true},  {0x41566434u, 0x41566436u, true},  {0x646E7271u, 0x646E7271u, true},
    {0x41566430u, 0x41566430u, false}, {0x41566432u, 0x41566435u, false}, {0x41566435u, 0x41566435u, false},
    {0x646E7241u, 0x646E7241u, false}, {0x646E7268u, 0x646E7268u, false}, {0x646E726Cu, 0x646E726Cu, false},
    {0x646E7273u, 0x646E7273u, false},
};
constexpr uint32_t kProRes[] = {0x61706368u, 0x6170636Eu, 0x6170636Fu, 0x61706373u};

} // namespace

MagewellVideoFormat MagewellVideoFormatOf(uint32_t compression, uint32_t bits, uint32_t codecCode, uint32_t recordType,
                                          uint32_t w, uint32_t h)
{
  const bool ten = bits == 10;
  MagewellVideoFormat f{};
  f.setting = compression;
  f.bits = bits;
  f.transfer = kYuv2;
  auto row = [&f](uint32_t code, uint32_t handler, uint16_t bitCount, uint32_t line, bool codec) {
    f.code = code;
    f.handler = handler;
    f.bitCount = bitCount;
    f.lineBytes = line;
    f.codec = codec;
  };
  auto v210Sized = [&] {
    f.lineBytes = v210Line(w);
    f.transfer = kV210Be;
  };
  auto masks = [&f](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    f.masks = true;
    f.mask[0] = r, f.mask[1] = g, f.mask[2] = b, f.mask[3] = a;
  };
  switch (compression) {
  case 1:
  case 4:
    if (ten) row(kV210Be, compression == 1 ? 0x68766361u : 0x61323634u, 10, v210Line(w), false);
    else row(kYuv2, compression == 1 ? 0x68766331u : 0x61766331u, 8, w * 2, false);
    if (compression == 4) f.bitCount = 24;
    f.transfer = f.code;
    break;
  case 8:
    if (bits == 10) {
      row(0x5F47324Au, 0x5F47324Au, 10, 0, true);
      v210Sized();
    } else if (bits == 24 || bits == 32) {
      row(0x6D6A7032u, 0x6D6A7032u, 32, w * 4, true);
      masks(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
      f.transfer = 0;
    } else {
      row(0x5647324Au, 0x5647324Au, 8, w * 2, true);
    }
    break;
  case 16:
    row(0x6A78796Du, 0x6A78796Du, 16, 0, true);
    v210Sized();
    break;
  case 128: {
    const uint32_t handler = recordType == 2 ? 0x6D706732u
                             : recordType == 0x80000u ? (h < 626 ? 0x3031446Du : 0x3130374Du)
                                                      : 0x78643562u;
    row(kYuv2, handler, 24, w * 2, false);
    f.bits = 8;
    break;
  }
  case 256: row(0x35327664u, 0x35327664u, 24, w * 2, true); break;
  case 512: row(0x30357664u, 0x30357664u, 24, w * 2, true); break;
  case 2048:
    row(0x64687664u, 0x64687664u, 24, w * 2, true);
    f.hdDv = true;
    break;
  case 4096:
    if (bits == 30 || bits == 32) {
      row(0x44484643u, 0x44484643u, uint16_t(bits), w * 4, true);
      f.transfer = 0;
    } else {
      row(0x44484643u, 0x44484643u, 24, 0, true);
      v210Sized();
    }
    break;
  case 8192:
    row(kV210Be, kV210Be, 16, 0, false);
    v210Sized();
    break;
  case 0x4000:
  case 0x100000:
    if (bits == 12 || bits == 36) row(0, 0x52473438u, 48, w * 6, false);
    else if (bits == 24) row(0, 0, 24, w * 3, false);
    else row(0, 0, 32, w * 4, false);
    masks(0xFF0000u, 0xFF00u, 0xFFu, bits == 24 || bits == 12 || bits == 36 ? 0u : 0xFF000000u);
    f.transfer = 0;
    break;
  case 0x8000: case 0x8001: case 0x8002: case 0x8003: case 0x8004: case 0x8005: case 0x8006: case 0x8007: {
    CodecRow r{0, 0x41566436u, false};
    for (const CodecRow& c : kDnxRows)
      if (c.codec == codecCode) r = c;
    row(r.code, r.code, 24, r.tenBit ? 0 : w * 2, true);
    if (r.tenBit) v210Sized();
    f.bits = r.tenBit ? 10 : 8;
    break;
  }
  case 0x10000:
    row(0x61693136u, 0x61693136u, 24, 0, true);
    v210Sized();
    f.bits = 10;
    break;
  case 0x20000: case 0x20001: case 0x20002: case 0x20003:
    f.bits = 10;
    if (codecCode == 0x61703468u) {
      row(codecCode, codecCode, 48, w * 6, true);
      f.transfer = 0;
    } else {
      uint32_t code = 0x61706368u;
      for (uint32_t c : kProRes)
        if (c == codecCode) code = c;
      row(code, code, 24, 0, true);
      v210Sized();
    }
    break;
  case 0x40000:
    row(0x42473438u, 0x42473438u, 48, w * 6, false);
    masks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    f.rgbOrder = 4;
    f.transfer = 0;
    break;
  case 0x800000:
    row(0, 0, 32, w * 4, false);
    masks(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
    f.transfer = 0;
    break;
  case 0x4000000:
    row(0x76323136u, 0x76323136u, 48, w * 6, false);
    f.transfer = ten ? kV210Be : 0;
    break;
  case 0x20000000:
    row(0x30323449u, 0x30323449u, 12, w, true);
    f.bits = 8;
    break;
  case 0x40000000:
    if (bits == 12 || bits == 36) row(0x52473438u, 0x52473438u, 48, w * 6, false);
    else row(0x4C313052u, 0x4C313052u, 30, w * 4, false);
    masks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    f.rgbOrder = 4;
    f.transfer = 0;
    break;
  case 0x80000000u:
    row(codecCode, codecCode, 32, w * 39 / 8, true);
    f.bits = 32;
    f.transfer = 0;
    break;
  default:
    f.setting = 0x1000000u;
    if (ten) {
      row(kV210Be, kV210Be, 16, 0, false);
      v210Sized();
    } else {
      row(kYuv2, kYuv2, 16, w * 2, false);
    }
    break;
  }
  return f;
}

namespace {

// The rasters the DV rows show on the monitor, by the first height reached.
struct MonitorRaster {
  uint32_t fromHeight, width, height;
};
constexpr MonitorRaster kMonitorRasters[] = {
    {1536, 1920, 1536}, {1080, 1920, 1080}, {720, 1280, 720}, {576, 720, 576}, {486, 720, 480},
};

} // namespace

void MagewellMonitorRaster(uint32_t width, uint32_t height, uint32_t* monitorWidth, uint32_t* monitorHeight)
{
  *monitorWidth = width;
  *monitorHeight = height;
  for (const MonitorRaster& m : kMonitorRasters)
    if (height >= m.fromHeight) {
      *monitorWidth = m.width;
      *monitorHeight = m.height;
      return;
    }
}

namespace {

constexpr uint32_t kRg48 = 0x52473438u;
constexpr uint32_t kAp4h = 0x61703468u;
constexpr uint32_t kStandardHeights[] = {1536, 1080, 720, 576, 486};

} // namespace

MagewellMonitorFormat MagewellMonitorFormatOf(uint32_t compression, uint32_t bits, uint32_t codecCode, uint32_t w,
                                              uint32_t h)
{
  MagewellMonitorFormat m{};
  m.headerSize = 40;
  m.height = h;
  auto set = [&m](uint32_t code, uint16_t bitCount, uint32_t line) {
    m.own = true;
    m.code = m.handler = code;
    m.bitCount = bitCount;
    m.lineBytes = line;
  };
  switch (compression) {
  case 8:
  case 16:
  case 4096:
  case 0x80000000u: {
    uint32_t depth = bits;
    if (compression == 4096 && depth != 30 && depth != 32) depth = 10;
    if (compression == 0x80000000u) depth = 32;
    if (depth == 8) {
      set(kYuv2, 8, w * 2);
    } else if (depth == 10) {
      set(kV210Be, 16, v210Line(w));
    } else {
      const bool rgb24 = depth == 24;
      set(rgb24 ? 3u : 0u, rgb24 ? 24 : 32, w * (rgb24 ? 3 : 4));
      m.headerSize = rgb24 ? 52 : 56;
      m.masks = true;
      m.mask[0] = 0xFF00u, m.mask[1] = 0xFF0000u, m.mask[2] = 0xFF000000u, m.mask[3] = rgb24 ? 0u : 0xFFu;
    }
    break;
  }
  case 0x10000:
  case 0x20000:
    if (compression == 0x20000 && codecCode == kAp4h) set(kRg48, 48, w * 6);
    else set(kV210Be, 16, v210Line(w));
    for (uint32_t standard : kStandardHeights)
      if (h >= standard) {
        m.height = standard;
        break;
      }
    break;
  default: return m;
  }
  m.imageSize = m.lineBytes * m.height;
  return m;
}

uint32_t MagewellCaptureCodeOf(uint32_t code, uint32_t bitCount)
{
  if (code == kYuv2 || code == MWFOURCC_YUY2) return MWFOURCC_YUY2;
  if (isV210(code)) return MWFOURCC_Y210;
  if (code == 0) return bitCount == 24 ? MWFOURCC_BGR24 : MWFOURCC_BGRA;
  return code;
}

namespace {

int bitsOf(uint32_t m)
{
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

std::string pixelName(uint32_t code)
{
  switch (code) {
  case kYuv2: return "YCbCr8 ";
  case kV210:
  case kV210Be: return "YCbCr10 ";
  case 0x30323449u:   // I420
  case 0x32315659u:   // YV12
  case 0x56555949u:   // IYUV
    return "YUV-420 ";
  default: break;
  }
  char b[32];
  if (code > 0x20000000u) {
    std::string t = "[";
    for (int i = 0; i < 4; ++i) {
      const char c = char((code >> (8 * i)) & 0xFF);
      t += (c >= 32 && c < 127) ? c : '.';
    }
    return t + "] ";
  }
  snprintf(b, sizeof(b), "[0x%08lX] ", (unsigned long)code);
  return b;
}

std::string signalName(uint32_t sf)
{
  switch (sf) {
  case 0x1100401Du:
  case 0x1120421Du: return "NTSC 525i";
  case 0x11A04019u:
  case 0x11A04219u: return "PAL 625i";
  default: break;
  }
  char text[64];
  return DevioSignalFormatName(sf, text, sizeof(text));
}

} // namespace

std::string MagewellDescription(uint32_t bitmapCode, uint32_t videoMask, uint32_t audioMask, uint32_t signalFormat)
{
  char counts[64];
  snprintf(counts, sizeof(counts), "v%da%d, ", bitsOf(videoMask), bitsOf(audioMask));
  return pixelName(bitmapCode) + counts + signalName(signalFormat);
}

CAVMagewellUSB::CAVMagewellUSB(uint32_t openFlags) : CBoardFamily(openFlags, BoardFamilyMember::Magewell)
{
  m_boardKind = DEVIO_KIND_MAGEWELL;
  m_bits = 8;
  m_compression = 0x1000000u;
  CaptureDefaultVideo(m_vid);
  m_signalFormat = 0x2380B21Du;
  m_monitorVid = m_vid;
  m_audioBuffer.assign(kAudioBufferBytes, 0);
  DevioMakeAudioRecordLists(this);
}

CAVMagewellUSB::~CAVMagewellUSB() { Close(); }

int32_t CAVMagewellUSB::Open(uint32_t mask, uint32_t value, uint32_t flags, void* name)
{
  if (flags & 0x40000u) g_devioSettings.disableAudio = 1;
  CDevio::Open(mask, value, flags, name);
  // One settings key for every channel.
  snprintf(m_cfgKey, sizeof(m_cfgKey), "XJQ\\Internal0");
  uint32_t vendor = 0x2935;
  CaptureReadSetting(m_cfgKey, "MagewellUsbVendorId", &vendor);
  MWSetUsbVendorId(vendor);
  // The ALSA capture device of the channels' sound, or a PCM the
  // configuration text defines.
  char sound[256] = {};
  uint32_t len = sizeof(sound) - 1;
  if (kvCFGValueString(KV_CFG_SHARED, m_cfgKey, "MagewellAudioDevice", sound, &len, 0) == 0) {
    std::vector<char> conf(4096, 0);
    uint32_t clen = uint32_t(conf.size() - 1);
    if (kvCFGValueString(KV_CFG_SHARED, m_cfgKey, "MagewellAudioConfig", conf.data(), &clen, 0) != 0) conf[0] = 0;
    // The boards' input depth (the device has no way to tell it).
    uint32_t inputBits = 16;
    CaptureReadSetting(m_cfgKey, "MagewellAudioInputBits", &inputBits);
    MWSetAudioDevice(sound, conf.data(), uint16_t(inputBits));
  }
  MWCaptureInitInstance();
  const int count = MWGetChannelCount();
  const uint32_t board = DevioBoardNumberFromFlags(flags);
  if (count <= 0 || board >= uint32_t(count)) return -1;
  uint8_t major = 0, minor = 0;
  uint16_t build = 0;
  MWGetVersion(&major, &minor, &build);
  ErrOut("Magewell MWCapture SDK %d.%d.1.%d - low_latency\n", major, minor, build);
  m_channelIndex = g_devioSettings.skipBoards;
  MWCAP_CHANNEL_INFO info{};
  wchar_t path[256] = {};
  if (MWGetChannelInfoByIndex(int(m_channelIndex), &info) != MW_SUCCEEDED ||
      MWGetDevicePath(int(m_channelIndex), path, 256) != MW_SUCCEEDED)
    return -1;
  m_channel = MWOpenChannelByPath(path);
  if (!m_channel) return -1;
  m_family = info.family;
  ErrOut("Magewell device opened: %ls\n", path);
  // The board families' threads and the USB callbacks capture; any other
  // family opens, answers its items and delivers nothing.
  if (m_family != MW_FAMILY_PRO_CAPTURE && m_family != MW_FAMILY_ECO_CAPTURE && m_family != MW_FAMILY_USB_CAPTURE)
    ErrOut("CAUTION(DevIOMagewell): device family %u captures no frames\n", m_family);
  MWCAP_VIDEO_SIGNAL_STATUS st{};
  if (MWGetVideoSignalStatus(m_channel, &st) == MW_SUCCEEDED) {
    static const char* const kState[] = {"NONE", "Unsupported", "Locking", "Locked"};
    if (st.state >= 0 && st.state <= 3) ErrOut("Input signal status: %s\n", kState[st.state]);
    if (st.state == MWCAP_VIDEO_SIGNAL_LOCKED) {
      ErrOut("Input signal resolution: %d x %d\n", st.cx, st.cy);
      if (st.frameDuration)
        ErrOut("Input signal fps: %.2f\n", (st.interlaced ? 20000000.0 : 10000000.0) / st.frameDuration);
      ErrOut("Input signal interlaced: %d\n", st.interlaced);
      ErrOut("Input signal frame segmented: %d\n", st.segmentedFrame);
    }
  }
  MWCAP_VIDEO_CAPS vcaps{};
  MWCAP_AUDIO_CAPS acaps{};
  MWGetVideoCaps(m_channel, &vcaps);
  MWGetAudioCaps(m_channel, &acaps);
  int n = 0;
  MWGetVideoCaptureSupportFormat(m_channel, nullptr, &n);
  std::vector<MWCAP_VIDEO_OUTPUT_FORMAT> formats(size_t(n > 0 ? n : 0));
  if (n > 0) MWGetVideoCaptureSupportFormat(m_channel, formats.data(), &n);
  ErrOut("Magewell supported video formats:");
  m_supportedSizes = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t h = formats[size_t(i)].cy;
    if (h == 480 || h == 483 || h == 486) m_supportedSizes |= 1u;
    else if (h == 576) m_supportedSizes |= 2u;
    else if (h == 720) m_supportedSizes |= 0x10u;
    else if (h == 1080) m_supportedSizes |= 0x40u;
    else if (h == 2160) m_supportedSizes |= 0x1000u;
  }
  ErrOut(" 0x%X\n", m_supportedSizes);
  uint32_t sf = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "SignalFormat", &sf, 0) == 0)
    m_signalFormat = sf == 0xFFFFFFFFu ? g_devio.defaultSignalFormat : sf;
  CaptureReadSetting(m_cfgKey, "Bits", &m_bits);
  CaptureReadSetting(m_cfgKey, "Compression", &m_compression);
  CaptureReadSetting(m_cfgKey, "AvCodecCompression", &m_codecFourCC);
  m_audioBits = 16;
  CaptureReadSetting(m_cfgKey, "AudioBits", &m_audioBits);
  m_videoChannels = 1;
  m_audioChannels = m_familyAudioMask = 3;
  m_state.command = 0;
  CreateCodec(0);
  // The board families are captured by the board's own thread: Pro
  // Capture on frame notifications, Eco Capture into queued buffers.
  if ((m_family == MW_FAMILY_PRO_CAPTURE || m_family == MW_FAMILY_ECO_CAPTURE) && !m_captureThread.joinable()) {
    m_running = true;
    m_captureThread = std::thread([this] {
      pthread_setname_np(pthread_self(), "Devio::CAVMagew");
      if (m_family == MW_FAMILY_ECO_CAPTURE) EcoCaptureThread();
      else CaptureThread();
    });
  }
  return 0;
}

void CAVMagewellUSB::StopCaptureThread()
{
  // Its waits are bounded (50 ms): the join is too.
  m_running = false;
  if (m_captureThread.joinable()) m_captureThread.join();
}

void CAVMagewellUSB::CaptureThread()
{
  MWCAP_PTR captureEvent = MWCreateEvent(), notifyEvent = MWCreateEvent();
  // Registered before the capture starts: a frame buffered in between
  // would otherwise never be told, and a device that sends one picture
  // (or the first of a slow start) would deliver nothing.
  HNOTIFY notify = MWRegisterNotify(m_channel, notifyEvent, MWCAP_NOTIFY_VIDEO_FRAME_BUFFERED);
  HNOTIFY sound = StartBoardSound(notifyEvent);
  MW_RESULT started = MW_FAILED;
  if (!notify) {
    ErrOut("ERROR(DevIOMagewell): frame notification not registered; no capture\n");
  } else if ((started = MWStartVideoCapture(m_channel, captureEvent)) != MW_SUCCEEDED) {
    ErrOut("Open Video Capture error! %d 0x%08X \n", started, (unsigned)started);
    MWUnregisterNotify(m_channel, notify);
    notify = nullptr;
  }
  bool failing = false;
  while (notify && m_running.load()) {
    // Bounded, so a Close is seen.
    if (!MWWaitEvent(notifyEvent, 50)) continue;
    const uint64_t notified = uint64_t(vsyncGetCurMs()) * 10000u;
    TakeBoardSound(sound);
    uint64_t status = 0;
    MWCAP_VIDEO_BUFFER_INFO buffers{};
    if (MWGetNotifyStatus(m_channel, notify, &status) != MW_SUCCEEDED ||
        MWGetVideoBufferInfo(m_channel, &buffers) != MW_SUCCEEDED || !(status & MWCAP_NOTIFY_STATUS_FRAME_BUFFERED))
      continue;
    int32_t state;
    uint32_t fourcc, bytes, W, H;
    {
      std::lock_guard<std::recursive_mutex> g(m_frameLock);
      state = m_state.command;
      fourcc = m_captureFourCC;
      bytes = m_captureBytes;
      W = uint32_t(m_vid.bmi.width);
      H = uint32_t(abs(m_vid.bmi.height));
    }
    if (state != 0 && state != 3 && state != 4 && state != 20) {
      kvOSSleep(10);
      continue;
    }
    if (!bytes || !H) continue;   // the video is not open yet
    m_boardPicture.resize(bytes);
    uint8_t* picture = m_boardPicture.data();
    const int frame = int(buffers.newestBuffered);
    bool captured = false;
    if (MWPinVideoBuffer(m_channel, picture, bytes) == MW_SUCCEEDED) {
      if (MWCaptureVideoFrameToVirtualAddress(m_channel, frame, picture, bytes, bytes / H, false, nullptr, fourcc,
                                              int(W), int(H)) == MW_SUCCEEDED) {
        MWCAP_VIDEO_CAPTURE_STATUS cs{};
        while (m_running.load()) {
          if (MWGetVideoCaptureStatus(m_channel, &cs) == MW_SUCCEEDED && cs.frameCompleted) break;
          MWWaitEvent(captureEvent, 50);
        }
        MWCAP_VIDEO_FRAME_INFO info{};
        captured = cs.frameCompleted && cs.result == MW_SUCCEEDED &&
                   MWGetVideoFrameInfo(m_channel, frame, &info) == MW_SUCCEEDED;
      }
      MWUnpinVideoBuffer(m_channel, picture);
    }
    // A frame that could not be captured is skipped, said once a run.
    if (captured) {
      failing = false;
      OnVideo(picture, long(bytes), notified);
    } else if (!failing) {
      failing = true;
      ErrOut("ERROR(DevIOMagewell): frame %d not captured as %ux%u 0x%08X; skipped until one is\n", frame,
             (unsigned)W, (unsigned)H, (unsigned)fourcc);
    }
  }
  if (notify) MWUnregisterNotify(m_channel, notify);
  if (started == MW_SUCCEEDED) MWStopVideoCapture(m_channel);
  StopBoardSound(sound);
  MWCloseEvent(captureEvent);
  MWCloseEvent(notifyEvent);
}

void CAVMagewellUSB::EcoCaptureThread()
{
  // Buffers the library fills in turn; each is queued again once read.
  constexpr uint32_t kBuffers = 4;
  std::vector<uint8_t> buffers[kBuffers];
  MWCAP_PTR event = MWCreateEvent();
  // The sound's frames are told on the pictures' event.
  HNOTIFY sound = StartBoardSound(event);
  bool started = false, refused = false;
  uint32_t openFourcc = 0, openBytes = 0, openW = 0, openH = 0;
  while (m_running.load()) {
    int32_t state;
    uint32_t fourcc, bytes, W, H, rate, scale;
    {
      std::lock_guard<std::recursive_mutex> g(m_frameLock);
      state = m_state.command;
      fourcc = m_captureFourCC;
      bytes = m_captureBytes;
      W = uint32_t(m_vid.bmi.width);
      H = uint32_t(abs(m_vid.bmi.height));
      rate = m_captureRate;
      scale = m_captureScale;
    }
    // The capture opens at the record's code and size: once the video is
    // open, and again when it opens at another.
    if (started && (fourcc != openFourcc || bytes != openBytes || W != openW || H != openH)) {
      MWStopVideoEcoCapture(m_channel);
      started = refused = false;
    }
    if (!started && !refused && bytes && H && W <= 0xFFFFu && H <= 0xFFFFu) {
      MWCAP_VIDEO_ECO_CAPTURE_OPEN open{event, fourcc, uint16_t(W), uint16_t(H),
                                        rate ? int64_t(scale) * 10000000 / rate : -1};
      const MW_RESULT r = MWStartVideoEcoCapture(m_channel, &open);
      if (r != MW_SUCCEEDED) {
        // Said once a format: a device that cannot give it captures nothing.
        ErrOut("Open Video Capture error! %d 0x%08X \n", r, (unsigned)r);
        refused = true;
      } else {
        started = true;
        openFourcc = fourcc;
        openBytes = bytes;
        openW = W;
        openH = H;
        for (uint32_t i = 0; i < kBuffers; ++i) {
          buffers[i].assign(bytes, 0);
          MWCAP_VIDEO_ECO_CAPTURE_FRAME f{buffers[i].data(), bytes, bytes / H, false,
                                          reinterpret_cast<void*>(uintptr_t(i)), 0};
          if (MWCaptureSetVideoEcoFrame(m_channel, &f) != MW_SUCCEEDED)
            ErrOut("ERROR(DevIOMagewell): Eco capture buffer %u not queued\n", (unsigned)i);
        }
      }
    }
    // Bounded, so a Close is seen.
    if (!MWWaitEvent(event, 50)) continue;
    TakeBoardSound(sound);
    if (!started) continue;
    MWCAP_VIDEO_ECO_CAPTURE_STATUS st{};
    while (m_running.load() && MWGetVideoEcoCaptureStatus(m_channel, &st) == MW_SUCCEEDED && st.pvFrame) {
      const uint32_t i = uint32_t(reinterpret_cast<uintptr_t>(st.pvContext));
      if (i >= kBuffers || st.pvFrame != buffers[i].data()) continue;
      // Captured in stop and record, as the Pro Capture thread does.
      if (state == 0 || state == 3 || state == 4 || state == 20)
        OnVideo(buffers[i].data(), long(bytes), uint64_t(st.llTimestamp));
      MWCAP_VIDEO_ECO_CAPTURE_FRAME f{buffers[i].data(), bytes, bytes / H, false, st.pvContext, 0};
      MWCaptureSetVideoEcoFrame(m_channel, &f);
    }
  }
  if (started) MWStopVideoEcoCapture(m_channel);
  StopBoardSound(sound);
  MWCloseEvent(event);
}

HNOTIFY CAVMagewellUSB::StartBoardSound(MWCAP_PTR event)
{
  if (g_devioSettings.disableAudio) return nullptr;
  HNOTIFY n = MWRegisterNotify(m_channel, event, MWCAP_NOTIFY_AUDIO_FRAME_BUFFERED);
  const MW_RESULT r = n ? MWStartAudioCapture(m_channel) : MW_FAILED;
  if (r == MW_SUCCEEDED) return n;
  ErrOut("CAUTION(DevIOMagewell): the board's sound capture does not start (%d); pictures only\n", int(r));
  if (n) MWUnregisterNotify(m_channel, n);
  return nullptr;
}

void CAVMagewellUSB::StopBoardSound(HNOTIFY notify)
{
  if (!notify) return;
  MWUnregisterNotify(m_channel, notify);
  MWStopAudioCapture(m_channel);
}

void CAVMagewellUSB::TakeBoardSound(HNOTIFY notify)
{
  uint64_t status = 0;
  if (!notify || MWGetNotifyStatus(m_channel, notify, &status) != MW_SUCCEEDED ||
      !(status & MWCAP_NOTIFY_STATUS_AUDIO_FRAME_BUFFERED))
    return;
  bool open;
  {
    std::lock_guard<std::recursive_mutex> g(m_frameLock);
    open = m_audioOpen;
  }
  // The record takes 48 kHz PCM of the first pair; other sound is dropped,
  // said once until it is usable again.
  MWCAP_AUDIO_SIGNAL_STATUS sig{};
  const bool usable = MWGetAudioSignalStatus(m_channel, &sig) == MW_SUCCEEDED && sig.bLPCM &&
                      sig.dwSampleRate == 48000 && (sig.wChannelValid & 1);
  if (open && !usable && !m_soundRefused)
    ErrOut("CAUTION(DevIOMagewell): input sound %u Hz%s, pair 1 %s: not recorded\n", unsigned(sig.dwSampleRate),
           sig.bLPCM ? "" : " (not PCM)", (sig.wChannelValid & 1) ? "valid" : "invalid");
  m_soundRefused = open && !usable;
  // Taken whether kept or not, so the next ones are the newest.
  std::vector<uint8_t>& pairs = m_boardSound;
  pairs.resize(MWCAP_AUDIO_SAMPLES_PER_FRAME * 4u);
  while (MWCaptureAudioFrame(m_channel, &m_soundFrame) == MW_SUCCEEDED) {
    if (!open || !usable) continue;
    // Channels 1 and 2 (the pair's left word first, its right four words
    // on), the words' top 16 bits: the record's depth.
    const uint32_t* w = m_soundFrame.adwSamples;
    for (uint32_t t = 0; t < MWCAP_AUDIO_SAMPLES_PER_FRAME; ++t, w += MWCAP_AUDIO_MAX_NUM_CHANNELS) {
      const uint32_t l = w[0] >> 16, r = w[4] >> 16;
      uint8_t* o = pairs.data() + t * 4u;
      o[0] = uint8_t(l), o[1] = uint8_t(l >> 8), o[2] = uint8_t(r), o[3] = uint8_t(r >> 8);
    }
    OnAudio(pairs.data(), int(pairs.size()), uint64_t(m_soundFrame.llTimestamp));
  }
}

void CAVMagewellUSB::DestroyCaptures()
{
  // The library joins its delivery threads: no callback runs after these.
  if (m_videoCapture) MWDestoryVideoCapture(m_videoCapture);
  if (m_audioCapture) MWDestoryAudioCapture(m_audioCapture);
  m_videoCapture = nullptr;
  m_audioCapture = nullptr;
}

int32_t CAVMagewellUSB::Close()
{
  // Captures stop before the queues and the channel they feed go.
  StopCaptureThread();
  DestroyCaptures();
  if (!m_channel) return 0;
  DeleteCodec();
  ClearRecQ();
  ClearPlayQ();
  MWCloseChannel(m_channel);
  m_channel = nullptr;
  ErrOut("Magewell device closed (Devio::CAVMagewellThread)\n");
  return CDevio::Close();
}

uint32_t CAVMagewellUSB::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    caution("DevIO video disabled");
    return 0xFFFFFFFFu;
  }
  if (!mask) {
    caution("AvDShow video disabled, exiting ");
    m_videoChannels = 0;
    return 0xFFFFFFFFu;
  }
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  m_videoChannels = mask;
  if (m_signalFormat == 0xFFFFFFFFu) m_signalFormat = kNtsc;
  BoardRaster r{};
  if (!MagewellRasterOf(m_signalFormat, &r)) {
    ErrOut("Setup video for NTSC CCIR\n");
    m_signalFormat = kNtsc;
    MagewellRasterOf(m_signalFormat, &r);
  } else if (r.height == 576) {
    ErrOut("Setup video for PAL CCIR\n");
  } else if (r.height == 480) {
    ErrOut("Setup video for NTSC CCIR\n");
  }
  m_frameRepeat = r.width == 1280 ? 2 : 1;
  m_vid.bmi.width = r.width;
  m_vid.bmi.height = r.height;
  m_vid.frame = {0, 0, r.width, r.height};
  m_vid.rate = r.rate;
  m_vid.scale = r.scale;
  const uint32_t W = uint32_t(r.width), H = uint32_t(r.height);
  MagewellVideoFormat f = MagewellVideoFormatOf(m_compression, m_bits, m_codecFourCC, m_encodeFormat, W, H);
  // I420 needs no coder: the board makes it from the device's YUY2 (the
  // translator opens no instance for it and would end at once).
  const bool planar420 = f.code == kI420;
  if (planar420) f.codec = false;
  if (f.codec && !m_codec) {
    // Without a translator a record of coded frames would hold the
    // device's plain pictures.
    char t[160];
    snprintf(t, sizeof(t), "Compression 0x%X needs the codec, which this board does not have; 4:2:2 used",
             (unsigned)m_compression);
    caution(t);
    f = MagewellVideoFormatOf(0x1000000u, m_bits, m_codecFourCC, m_encodeFormat, W, H);
  } else if (f.codec && !DevioCodecCanEncode(f.code)) {
    // The translator would open no coder and record nothing (JPEG XS where
    // the codec library has no encoder for it).
    char t[160];
    snprintf(t, sizeof(t), "Compression 0x%X: no encoder for 0x%08X; 4:2:2 used", (unsigned)m_compression,
             (unsigned)f.code);
    caution(t);
    f = MagewellVideoFormatOf(0x1000000u, m_bits, m_codecFourCC, m_encodeFormat, W, H);
  }
  // DVCPRO HD codes 1440, 1280 or 960 samples a line: the device's full
  // lines are narrowed to the coder's raster here, which the coder would
  // otherwise read as lines of its own width.
  uint32_t codedW = W, codedH = H;
  if (f.hdDv && f.codec) {
    MagewellHdDvRaster(W, H, r.rate, r.scale, &codedW, &codedH);
    const bool fits = codedH == H && (W == codedW || W * 3 == codedW * 4 || W * 2 == codedW * 3);
    if (!fits) {
      char t[160];
      snprintf(t, sizeof(t), "Compression 0x%X (DVCPRO HD) needs a 1080- or 720-line raster, not %ux%u; 4:2:2 used",
               (unsigned)m_compression, (unsigned)W, (unsigned)H);
      caution(t);
      f = MagewellVideoFormatOf(0x1000000u, m_bits, m_codecFourCC, m_encodeFormat, W, H);
      codedW = W;
    }
  }
  m_narrowWidth = codedW != W ? codedW : 0;
  // A codec row's record holds the translator's frames; the device and the
  // translator's input carry the row's plain pictures.
  m_translate = f.codec;
  m_planar420 = planar420;
  const uint32_t moved = f.codec || planar420 ? f.transfer : f.code;
  const uint16_t movedBits = f.codec || planar420 ? uint16_t(f.transfer ? 16 : 32) : f.bitCount;
  m_pictureBytes = planar420 ? W * H + 2u * ((W + 1) / 2) * ((H + 1) / 2)
                   : !f.codec ? f.lineBytes * H
                   : f.transfer == kYuv2 ? W * 2u * H
                   : isV210(f.transfer) ? v210Line(W) * H
                                        : W * 4u * H;
  m_compression = f.setting;
  const uint32_t codecBits = m_bits;   // the monitor follows the setting, not the row's depth
  m_bits = f.bits;
  if (m_narrowWidth) m_pictureBytes = m_narrowWidth * 2u * H;
  // The board's frames hold a full 4:2:2 raster for DVCPRO HD.
  m_frameBytesBase = int32_t(f.hdDv ? W * 2u * H : m_pictureBytes);
  m_vid.bmi.compression = f.code;
  m_vid.fccHandler = f.handler;
  m_vid.bmi.bitCount = f.bitCount;
  m_vid.bytesPerLine = f.lineBytes;
  // An I420 picture is its luma lines and the two quarter-size planes.
  m_vid.bmi.sizeImage = planar420 ? m_pictureBytes : f.lineBytes * H;
  m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
  if (f.masks) memcpy(m_vid.palette, f.mask, sizeof(f.mask));
  // The translator reads the board's pictures by this depth: 8 yuv2, 10
  // v210, 32 BGRA.
  m_bitDepth = isV210(moved) ? 10 : moved == 0 ? 32 : 8;
  m_framePeriodMs = 1000.0 * double(r.scale) / double(r.rate);
  m_sys.width = r.width;
  m_sys.height = r.height;
  m_sys.rate = r.rate;
  m_sys.scale = r.scale;
  m_monitorVid = m_vid;
  m_monitorFormat = MagewellMonitorFormat{};
  m_monitorConvert = false;
  if (f.codec) {
    // The monitors are shown the pictures the translator codes (DVCPRO
    // HD's narrowed), not its coded frames.
    const uint32_t shownW = m_narrowWidth ? m_narrowWidth : W;
    m_monitorVid.bmi.width = int32_t(shownW);
    m_monitorVid.frame = {0, 0, int32_t(shownW), r.height};
    m_monitorVid.bmi.compression = m_monitorVid.fccHandler = moved;
    m_monitorVid.bmi.bitCount = moved == 0 ? 32 : 16;
    m_monitorVid.bytesPerLine = m_pictureBytes / H;
    m_monitorVid.bmi.sizeImage = m_pictureBytes;
    if (m_compression == 256 || m_compression == 512 || m_compression == 2048) {
      // The DV rows show a standard raster. Only the lines are cut: a width
      // other than the pictures' would make the monitor read their lines at
      // the wrong stride (DVCPRO HD's narrowed pictures keep their width).
      uint32_t snapW = 0, snapH = 0;
      MagewellMonitorRaster(shownW, H, &snapW, &snapH);
      if (snapW == shownW && snapH < H) {
        m_monitorVid.bmi.height = int32_t(snapH);
        m_monitorVid.frame = {0, 0, int32_t(shownW), int32_t(snapH)};
        m_monitorVid.bytesPerLine = shownW * 2u;
        m_monitorVid.bmi.sizeImage = snapH * shownW * 2u;
      }
    }
    m_monitorFormat = MagewellMonitorFormatOf(m_compression, codecBits, m_codecFourCC, shownW, H);
    m_movedCode = moved;
    if (m_monitorFormat.own) {
      // The row's own monitor format; the pictures are converted to it
      // unless they already are in it.
      const MagewellMonitorFormat& mf = m_monitorFormat;
      m_monitorVid.bmi.size = mf.headerSize;
      m_monitorVid.bmi.compression = mf.code;
      m_monitorVid.fccHandler = mf.handler;
      m_monitorVid.bmi.bitCount = mf.bitCount;
      m_monitorVid.bmi.height = int32_t(mf.height);
      m_monitorVid.frame = {0, 0, int32_t(shownW), int32_t(mf.height)};
      m_monitorVid.bytesPerLine = mf.lineBytes;
      m_monitorVid.bmi.sizeImage = mf.imageSize;
      if (mf.masks) memcpy(m_monitorVid.palette, mf.mask, sizeof(mf.mask));
      m_monitorConvert = mf.code != moved || mf.lineBytes * H != m_pictureBytes;
    }
  } else if (planar420) {
    m_monitorVid.bytesPerLine = m_pictureBytes / H;
  } else if (m_compression == 0x1000000u) {
    // The monitor takes the samples' own depth: v210 10, yuv2 8.
    m_monitorVid.bmi.bitCount = isV210(f.code) ? 10 : 8;
    m_monitorVid.bmi.sizeImage = m_monitorVid.bytesPerLine * H;
  }
  OpenMonitor();
  // The device delivers the record's own pictures (the handler of rows 1,
  // 4 and 128 names what a file writer makes of them, no device format).
  m_captureFourCC = MagewellCaptureCodeOf(moved, movedBits);
  m_captureBytes = m_captureFourCC == MWFOURCC_YUY2 ? W * 2u * H
                   : m_captureFourCC == MWFOURCC_Y210 ? W * 4u * H
                                                      : m_pictureBytes;
  m_captureRate = r.rate;
  m_captureScale = r.scale;
  // The board family's thread captures at these; USB devices get a
  // capture object.
  if (m_family != MW_FAMILY_USB_CAPTURE || !m_channel) return 0;
  if (m_videoCapture) MWDestoryVideoCapture(m_videoCapture);
  m_videoCapture = nullptr;
  // The library counts the frame duration in 100 ns units.
  const uint32_t duration = uint32_t(uint64_t(r.scale) * 10000000u / r.rate);
  m_videoCapture = MWCreateVideoCapture(m_channel, r.width, r.height, m_captureFourCC, duration, VideoCallback, this);
  if (!m_videoCapture && (m_captureFourCC == MWFOURCC_YUY2 || m_captureFourCC == MWFOURCC_UYVY)) {
    m_captureFourCC = m_captureFourCC == MWFOURCC_YUY2 ? MWFOURCC_UYVY : MWFOURCC_YUY2;
    m_videoCapture = MWCreateVideoCapture(m_channel, r.width, r.height, m_captureFourCC, duration, VideoCallback, this);
  }
  if (!m_videoCapture) ErrOut("ERROR(DevIOMagewell): the device takes no %dx%d capture\n", r.width, r.height);
  return 0;
}

uint32_t CAVMagewellUSB::OpenAudio(uint32_t mask)
{
  if (g_devioSettings.disableAudio) {
    caution("DevIO audio disabled");
    m_audioChannels = 0;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  m_audioChannels = m_familyAudioMask = mask ? mask : 3;
  m_audioBits = 16;
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = 2;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.bitsPerSample = 16;
  m_aud.wfx.blockAlign = 4;
  m_aud.wfx.avgBytesPerSec = 48000u * 4u;
  m_aud.scale = 4;
  m_aud.sampleSize = 4;
  m_aud.rate = m_aud.wfx.avgBytesPerSec;
  m_aud.suggestedBufferSize = 48000u * 2u;
  m_audioOpen = true;
  // The scope reads the sound it is handed by this format.
  DevioScopeTakesAudio(this, &m_aud);
  if (m_family == MW_FAMILY_USB_CAPTURE && m_channel && !m_audioCapture)
    m_audioCapture = MWCreateAudioCapture(m_channel, 1, 48000, 16, 2, AudioCallback, this);
  return 0;
}

void CAVMagewellUSB::OpenMonitor()
{
  if (!m_videoMonitor || g_devioSettings.disableVideo || (m_openFlags & DEVIO_OPEN_NO_MONITOR)) return;
  if (!m_videoMonitorHandle) {
    m_monitorVid.pictureFlags &= ~0x20000000u;
    bool none;
    {
      std::lock_guard<std::mutex> g(g_devio.monitorLock);
      none = !g_devio.displayMonitor;
    }
    // The monitor board opened here for this board's record; the bind
    // below then takes it as the process's display monitor.
    if (none && g_devioMonitorServices.open) {
      AvHandle* opened =
          g_devioMonitorServices.open(m_videoChannels, 0, 0xD0000000u, &m_monitorVid, nullptr, 0, nullptr);
      AvHandle* spare = nullptr;
      {
        std::lock_guard<std::mutex> g(g_devio.monitorLock);
        spare = DevioAdoptMonitorLocked(opened);
      }
      if (spare && g_devioServices.closeHandle) g_devioServices.closeHandle(&spare);
    }
  }
  if (OpenVideoMonitor(&m_monitorVid, m_videoChannels, nullptr) != 0) ErrOut("VideoMon Open failed.\n");
}

int32_t CAVMagewellUSB::AddVidMon(DFRAME* frame, uint32_t videoMask)
{
  // Converted only when a monitor is there to take it, and only the
  // pictures the translator codes (not its coded frames).
  if (!m_monitorConvert || !frame || !frame->data || frame->length != m_pictureBytes || !m_videoMonitor ||
      !m_videoMonitorHandle)
    return CDevio::AddVidMon(frame, videoMask);
  const MagewellMonitorFormat& mf = m_monitorFormat;
  const uint32_t W = uint32_t(m_monitorVid.bmi.width);
  DFRAME* shown = nullptr;
  if (DFrameMem(DFM_ALLOC, mf.imageSize, 0, &shown) != 0 || !shown) return -1;
  if (!MagewellMonitorPicture(shown->data, mf, frame->data, m_movedCode, m_pictureBytes / uint32_t(abs(m_vid.bmi.height)), W)) {
    DFrameMem(DFM_FREE, 0, 0, &shown);
    return -1;
  }
  shown->length = mf.imageSize;
  shown->frameNumber = frame->frameNumber;
  shown->ms = frame->ms;
  shown->tc1 = frame->tc1;
  shown->tc2 = frame->tc2;
  const int32_t r = CDevio::AddVidMon(shown, videoMask);
  DFrameMem(DFM_FREE, 0, 0, &shown);
  return r;
}

bool CAVMagewellUSB::Recording() const
{
  const int32_t s = m_state.command;
  return (s == 3 || s == 4) && m_recQ;
}

void CAVMagewellUSB::VideoCallback(uint8_t* buffer, long bytes, uint64_t stamp, void* param)
{
  static_cast<CAVMagewellUSB*>(param)->OnVideo(buffer, bytes, stamp);
}
void CAVMagewellUSB::AudioCallback(const uint8_t* buffer, int bytes, uint64_t stamp, void* param)
{
  static_cast<CAVMagewellUSB*>(param)->OnAudio(buffer, bytes, stamp);
}

void CAVMagewellUSB::OnVideo(const uint8_t* buffer, long bytes, uint64_t stamp)
{
  if (bytes <= 0) return;
  const uint32_t ms = uint32_t(stamp / 10000u);
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  m_captureTimeMs = ms;
  const uint32_t number = m_videoFrameCount.load();
  // The count moves only once the frame is where it goes: a reader that
  // saw it finds the frame on the queue.
  struct Counted {
    std::atomic<uint32_t>& n;
    ~Counted() { ++n; }
  } counted{m_videoFrameCount};
  if (uint32_t(bytes) != m_captureBytes) {
    ErrOut("ERROR(DevIOMagewell): a frame of %ld bytes, the device's picture is %u; not recorded\n", bytes,
           (unsigned)m_captureBytes);
    return;
  }
  const uint32_t picture = m_pictureBytes;
  DFRAME* v = nullptr;
  if (DFrameMem(DFM_ALLOC, picture, 0, &v) != 0 || !v) return;
  if (m_narrowWidth && m_captureFourCC == MWFOURCC_YUY2) {
    MagewellYuy2ToNarrowUyvy(v->data, m_narrowWidth, buffer, uint32_t(m_vid.bmi.width), uint32_t(abs(m_vid.bmi.height)));
  } else if (m_narrowWidth) {
    DFrameMem(DFM_FREE, 0, 0, &v);
    ErrOut("ERROR(DevIOMagewell): DVCPRO HD needs YUY2 pictures, the device gives 0x%08X; not recorded\n",
           (unsigned)m_captureFourCC);
    return;
  } else if (m_planar420 && m_captureFourCC == MWFOURCC_YUY2) {
    MagewellYuy2ToI420(v->data, buffer, uint32_t(m_vid.bmi.width), uint32_t(abs(m_vid.bmi.height)));
  } else if (m_planar420) {
    // The device took only the other 4:2:2 order: no I420 from it.
    DFrameMem(DFM_FREE, 0, 0, &v);
    ErrOut("ERROR(DevIOMagewell): I420 needs YUY2 pictures, the device gives 0x%08X; not recorded\n",
           (unsigned)m_captureFourCC);
    return;
  } else if (m_captureFourCC == MWFOURCC_YUY2) {
    // Y0 U Y1 V to the record's U Y0 V Y1.
    EndianConvertWord(v->data, buffer, size_t(bytes) / 2u);
  } else if (m_captureFourCC == MWFOURCC_Y210) {
    const uint32_t W = uint32_t(m_vid.bmi.width), H = uint32_t(abs(m_vid.bmi.height));
    if (cycbcr_y210_to_012v(v->data, buffer, int32_t(W), int32_t(H), int32_t(v210Line(W)), int32_t(W * 4u), 0) != PC_OK) {
      DFrameMem(DFM_FREE, 0, 0, &v);
      ErrOut("ERROR(DevIOMagewell): Y210 picture %ux%u not packed to v210; not recorded\n", unsigned(W), unsigned(H));
      return;
    }
  } else {
    memcpy(v->data, buffer, size_t(bytes));
  }
  v->length = picture;
  v->ms = ms;
  const bool recording = Recording();
  v->frameNumber = recording ? m_startFrame + m_recordCount : int32_t(number);
  v->tc1 = v->tc2 = number;
  if (!recording) {
    // Stopped or paused: the monitors and the preview show the input.
    AddVidMon(v, 1);
    PreviewQueueAdd(&v, 1);
    if (v) DFrameMem(DFM_FREE, 0, 0, &v);
    return;
  }
  ++m_recordCount;
  m_audioFrameNumber = uint32_t(v->frameNumber);
  // With the translator running the picture becomes its frame first; the
  // translator shows the picture on the monitors as it codes it.
  if (m_translate && m_codec && m_codec->IsRunning()) {
    if (!d_ListAddHead(m_codec->GetCompRecList(), v)) DFrameMem(DFM_FREE, 0, 0, &v);
    return;
  }
  AddVidMon(v, 1);
  PreviewQueueAdd(&v, 0);   // a copy: the frame itself is recorded
  if (!d_ListAddHead(m_recQ, v)) DFrameMem(DFM_FREE, 0, 0, &v);
}

void CAVMagewellUSB::OnAudio(const uint8_t* buffer, int bytes, uint64_t stamp)
{
  if (bytes <= 0) return;
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  // What does not fit the accumulation buffer is dropped, with a line.
  size_t take = size_t(bytes);
  if (m_audioFill + take > m_audioBuffer.size()) {
    ErrOut("ERROR(DevIOMagewell): %zu sound bytes dropped\n", m_audioFill + take - m_audioBuffer.size());
    take = m_audioBuffer.size() - m_audioFill;
  }
  memcpy(m_audioBuffer.data() + m_audioFill, buffer, take);
  m_audioFill += take;
  // The open's own rate: the board's is stored again unlocked after it.
  const uint32_t fps = m_captureRate && m_captureScale ? m_captureRate / m_captureScale : 29;
  for (;;) {
    // The frame rate's 48 kHz cadence; a sample is one stereo pair of
    // 16-bit words (not one word, which would take half of each frame).
    uint32_t samples = 0;
    audSamplesPerFrame48kHz(m_audioFrameCount, fps, 4, nullptr, &samples);
    const size_t need = size_t(samples) * 4u;
    if (!need || m_audioFill < need) break;
    // Every frame's sound feeds the meters, the loudness groups and the
    // scope, in any state; only a recording keeps it.
    DFRAME* a = nullptr;
    if (DFrameMem(DFM_ALLOC, uint32_t(need), 0, &a) == 0 && a) {
      memcpy(a->data, m_audioBuffer.data(), need);
      a->length = uint32_t(need);
      // The block's own time, not its distance from the last picture.
      a->ms = uint32_t(stamp / 10000u);
      a->frameNumber = int32_t(m_audioFrameNumber);
      DFRAME* pair[1] = {a};
      FeedFrameMonitors(nullptr, pair, 1, m_meter, 16);
      if (Recording() && m_audioRecQ[0] && d_ListAddHead(m_audioRecQ[0], a)) ++m_audioFramesQueued;
      else DFrameMem(DFM_FREE, 0, 0, &a);
    }
    memmove(m_audioBuffer.data(), m_audioBuffer.data() + need, m_audioFill - need);
    m_audioFill -= need;
    ++m_audioFrameCount;
  }
}

int32_t CAVMagewellUSB::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const int32_t c = cmd->command;
  int32_t r;
  {
    std::lock_guard<std::recursive_mutex> g(m_frameLock);
    if (c == 3 || c == 4) {
      m_audioFill = 0;
      m_audioFrameCount = 0;
    }
    r = CBoardFamily::SetMode(cmd);
  }
  // A codec row's translator starts with the first transport command, once
  // avOpen has filled the board's records it reads; outside the frame lock,
  // which its deliveries never take.
  if (m_translate && c >= 0 && c <= 4) StartCodec();
  return r;
}

int32_t CAVMagewellUSB::SetModeItem(MEDIACMD* cmd)
{
  const int32_t c = cmd->command;
  if (c != 14 && c != 15 && c != 16) return -1;
  char text[64];
  switch (cmd->item) {
  case 200:
  case 201:
  case 600: cmd->value = -1; return 0;   // answered: refused
  case 417:
  case 611: {
    if (c != 14) break;
    MWCAP_VIDEO_SIGNAL_STATUS st{};
    uint32_t sf = m_signalFormat;
    if (m_channel && MWGetVideoSignalStatus(m_channel, &st) == MW_SUCCEEDED) sf = MagewellSignalOf(st);
    cmd->value = int32_t(sf);
    DevioModeCopyText(cmd, 0, sf == 0xFFFFFFFFu ? "No Signal" : DevioSignalFormatName(sf, text, 21));
    cmd->flags |= 0x2040u;
    return 0;   // answered, also when it is "no format" (-1)
  }
  case 601: cmd->value = 1; return 1;
  case 602:
    cmd->value = 64;
    cmd->start = 64;
    return 64;
  case 400:
    if (c == 15) m_videoInput = uint32_t(cmd->value);
    cmd->value = 256;
    cmd->start = 0x1002900;
    return 0;
  case 60003: {
    if (c != 14) break;
    const std::string d = MagewellDescription(m_vid.bmi.compression, m_videoChannels, m_audioChannels, m_signalFormat);
    DevioModeCopyText(cmd, 0, d.c_str());
    cmd->value = 1;
    cmd->flags |= 0x2040u;
    return 1;
  }
  case 60004: {
    if (c != 14) break;
    const uint32_t code = m_vid.bmi.compression;
    const char* suffix = isV210(code) ? "-YCrCb10" : pixelName(code) == "YUV-420 " ? "-YUV420" : "";
    char t[128];
    snprintf(t, sizeof(t), "Int. %ld %s%s", long(m_channelIndex), signalName(m_signalFormat).c_str(), suffix);
    DevioModeCopyText(cmd, 0, t);
    cmd->value = 1;
    cmd->flags |= 0x2040u;
    return 1;
  }
  case 900:
    if (c != 14) break;
    cmd->value = int32_t(m_signalFormat);
    cmd->start = int32_t(m_supportedSizes);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, text, 21));
    return cmd->value;
  default: break;
  }
  return CBoardFamily::SetModeItem(cmd);
}

double CAVMagewellUSB::LoudnessReading(uint32_t group, int32_t what)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  return group < DEVIO_LOUD_GROUPS ? ebu_r128_reading(m_loudMeterB[group], what) : -HUGE_VAL;
}

int32_t CAVMagewellUSB::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  const int32_t s = m_state.command;
  int32_t n = m_startFrame;
  if (s == 3 || s == 4) n = m_startFrame + m_recordCount;
  if (statusOut) {
    *statusOut = *m_curStatus;
    statusOut->frameNumber = n;
    statusOut->ms = vsyncGetCurMs();
  }
  if (msOut) *msOut = 0;
  return n;
}

int32_t CAVMagewellUSB::SyncGetLocal(uint32_t* msOut, uint32_t, uint32_t)
{
  const uint32_t t = m_captureTimeMs.load();
  if (msOut) *msOut = t ? t : vsyncGetCurMs();
  return 0;
}
