#include "ipvideo.h"

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>

#include "capturecommon.h"
#include "codecinfo.h"
#include "deviocodec.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "kvnetio.h"
#include "kvutil.h"
#include "vclock.h"

namespace {

constexpr uint32_t kYuv2 = 0x32767579u;
constexpr uint32_t kV210 = 0x76323130u;
constexpr uint32_t kJ2g = 0x5F47324Au;  // 'J2G_', JPEG 2000 codestreams
// The JPEG 2000 row's 8-bit ('VG2J') and RGBA ('mjp2') codes.
constexpr uint32_t kVg2j = 0x5647324Au, kMjp2 = 0x6D6A7032u;

// TR-01 sends the caller's JPEG 2000 codestreams, of any row of the
// JPEG 2000 Compression value.
bool isTr01Codestream(uint32_t type, uint32_t code) { return type == 8 && (code == kJ2g || code == kVg2j || code == kMjp2); }
constexpr uint32_t kCompressionDefault = 0x1000000u;

CDevio* makeIpVideo(uint32_t flags) { return new CKVIPVideo(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_IPVIDEO, makeIpVideo, nullptr); }
} g_registrar;

struct RasterRow {
  uint32_t codes[3];
  int32_t width, height;
};
const RasterRow kRows[] = {
    {{0x1100401Du, 0x1120421Du, 0x2110421Du}, 720, 486},
    {{0x11A04019u, 0x11A04219u, 0x21A04219u}, 720, 576},
    {{0x1380B200u, 0x2380B200u, 0x4380B200u}, 1920, 1080},
    {{0x22109000u, 0, 0}, 1280, 720},
    {{0x2380C000u, 0, 0}, 2048, 1080},
    {{0x2510C000u, 0x4510C000u, 0}, 2048, 1566},
    {{0x2640F000u, 0x4640F000u, 0}, 3840, 2160},
    {{0x26410000u, 0x46410000u, 0}, 4096, 2160},
};

// The rate byte of a signal format: 0x17 23.98, 0x18 24, 0x19 25, 0x1D
// 29.97, 0x1E 30, 0x32 50, 0x3B 59.94, 0x3C 60.
bool rateOf(uint32_t rateByte, uint32_t* rate, uint32_t* scale)
{
  switch (rateByte) {
  case 0x17: *rate = 24000; *scale = 1001; return true;
  case 0x18: *rate = 24000; *scale = 1000; return true;
  case 0x19: *rate = 25000; *scale = 1000; return true;
  case 0x1D: *rate = 30000; *scale = 1001; return true;
  case 0x1E: *rate = 30000; *scale = 1000; return true;
  case 0x32: *rate = 50000; *scale = 1000; return true;
  case 0x3B: *rate = 60000; *scale = 1001; return true;
  case 0x3C: *rate = 60000; *scale = 1000; return true;
  default: return false;
  }
}

// Real-time scheduling for a named board thread, only where the process is
// allowed it and the settings do not turn it off; otherwise the thread
// keeps the normal policy.
void nameThread(const char* name)
{
  // Linux keeps 15 characters of a thread's name and refuses a longer one
  // whole ("Devio::videoip-S" is 16): shortened, the thread keeps its name.
  char shortName[16];
  snprintf(shortName, sizeof shortName, "%s", name);
  pthread_setname_np(pthread_self(), shortName);
  if (g_devioSettings.disableRealTime) return;
  sched_param p{};
  p.sched_priority = 1;
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &p) != 0) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) ErrOut("DevIOIPVIDEO: real-time priority not permitted, normal priority kept\n");
  }
}

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

} // namespace

bool IpVideoRasterOf(uint32_t code, BoardRaster* r)
{
  uint32_t rate = 0, scale = 0;
  if (!rateOf(code & 0xFFu, &rate, &scale)) return false;
  for (const RasterRow& row : kRows)
    for (uint32_t c : row.codes) {
      if (!c) continue;
      // Rows of one raster at many rates name it with a zero rate byte.
      const bool match = (c & 0xFFu) ? c == code : (c & ~0xFFu) == (code & ~0xFFu);
      if (!match) continue;
      r->width = row.width;
      r->height = row.height;
      r->rate = rate;
      r->scale = scale;
      return true;
    }
  return false;
}

uint32_t IpVideoSignalOf(int32_t width, int32_t height, uint32_t rate, uint32_t scale, bool interlaced)
{
  static const uint8_t kRateBytes[] = {0x17, 0x18, 0x19, 0x1D, 0x1E, 0x32, 0x3B, 0x3C};
  uint32_t rateByte = 0;
  for (uint8_t b : kRateBytes) {
    uint32_t r = 0, s = 0;
    rateOf(b, &r, &s);
    // Whole rates may come as n/1 and the others as n000/1001 or rounded.
    if (scale && uint64_t(rate) * s == uint64_t(r) * scale) rateByte = b;
  }
  if (!rateByte) return 0xFFFFFFFFu;
  for (const RasterRow& row : kRows) {
    if (row.width != width || row.height != height) continue;
    // The first code of a row is its interlaced (0x1...) or only form, the
    // second the progressive one.
    for (uint32_t c : row.codes) {
      if (!c) continue;
      const bool cInterlaced = (c & 0x10000000u) != 0;
      if (cInterlaced != interlaced && row.codes[1]) continue;
      const uint32_t code = (c & 0xFFu) ? c : (c | rateByte);
      BoardRaster r{};
      if (IpVideoRasterOf(code, &r) && uint64_t(r.rate) * scale == uint64_t(rate) * r.scale) return code;
    }
  }
  return 0xFFFFFFFFu;
}

uint64_t IpVideoAudioFrameBytes(uint32_t rate, uint32_t scale)
{
  if (!rate || !scale) return 0;
  const uint64_t samples = (48000ull * scale + rate - 1) / rate;
  return samples * 8u;
}

IpVideoFormat IpVideoFormatOf(uint32_t compression, uint32_t bits, uint32_t codecCode, uint32_t w, uint32_t h)
{
  const bool tenBit = bits == 10;
  const uint32_t v210Line = CaptureV210LineBytes(w);
  IpVideoFormat f{compression, kYuv2, kYuv2, 16, 8, w * 2u, 0, kYuv2, false, false, false};
  auto set = [&](uint32_t code, uint16_t bitCount, uint32_t line, uint32_t transfer, bool codec) {
    f.code = f.handler = code;
    f.bitCount = bitCount;
    f.bytesPerLine = line;
    f.transferFourCC = transfer;
    f.codec = codec;
  };
  // 4:2:2 pictures the sender takes as they are: v210 at 10 bits, else 8-bit.
  auto uncoded = [&](uint32_t handler8, uint32_t handler10) {
    if (tenBit) set(kV210, 16, v210Line, kV210, false);
    else set(kYuv2, 16, w * 2u, kYuv2, false);
    f.handler = tenBit ? handler10 : handler8;
    f.depth = tenBit ? 10 : 8;
    f.carried = true;
  };
  auto v210Coded = [&](uint32_t code, uint16_t bitCount) {
    set(code, bitCount, v210Line, kV210, true);
    f.depth = 10;
  };
  switch (compression) {
  case 1: uncoded(XJQ_FCC('h', 'v', 'c', '1'), XJQ_FCC('h', 'v', 'c', 'a')); break;
  case 4: uncoded(XJQ_FCC('a', 'v', 'c', '1'), XJQ_FCC('a', '2', '6', '4')); break;
  // The pictures stay 4:2:2 at the board's depth: the sender's MPEG-2
  // coder takes either.
  case 128: uncoded(XJQ_FCC('m', 'p', 'g', '2'), XJQ_FCC('m', 'p', 'g', '2')); break;
  case 8192:
    set(kV210, 16, v210Line, kV210, false);
    f.depth = 10;
    f.carried = true;
    break;
  case 8:
    if (tenBit) v210Coded(kJ2g, 10);
    else if (bits == 24 || bits == 32) set(0x6D6A7032u, 32, w * 4u, 0, true);
    else set(0x5647324Au, 8, w * 2u, kYuv2, true);
    if (bits == 24 || bits == 32) f.handler = 0x6D6A7032u;
    break;
  case 16: v210Coded(0x6A78796Du, 16); break;
  case 256: set(0x35327664u, 24, w * 2u, kYuv2, true); break;
  case 512: set(0x30357664u, 24, w * 2u, kYuv2, true); break;
  case 2048: set(0x64687664u, 24, w * 2u, kYuv2, true); break;
  case 4096:
    if (bits == 30 || bits == 32) set(0x44484643u, uint16_t(bits), w * 4u, 0, true);
    else v210Coded(0x44484643u, 24);
    break;
  // RGB and 16-bit 4:2:2: the record keeps its layout, the flows take v210.
  case 0x4000:
  case 0x100000:
  case 0x40000000:
    if (bits == 12 || bits == 36) {
      set(0x52473438u, 48, w * 6u, 0, false);
      if (compression != 0x40000000u) f.code = 0;
    } else if (compression == 0x40000000u) {
      set(0x4C313052u, 30, w * 4u, 0, false);
    } else {
      set(0, bits == 24 ? 24 : 32, w * (bits == 24 ? 3u : 4u), 0, false);
    }
    f.depth = 0;
    f.carried = f.converted = true;
    break;
  case 0x40000: set(0x42473438u, 48, w * 6u, 0, false); f.depth = 0; f.carried = f.converted = true; break;
  case 0x800000: set(0, 32, w * 4u, 0, false); f.depth = 0; f.carried = f.converted = true; break;
  case 0x4000000:
    set(0x76323136u, 48, w * 6u, tenBit ? kV210 : 0, false);
    f.depth = 0;
    f.carried = f.converted = true;
    break;
  case 0x10000: v210Coded(0x61693136u, 24); break;
  case 0x20000000:
    // A planar 4:2:0 picture holds half as much again as its luma plane.
    set(0x30323449u, 12, w, kYuv2, true);
    f.sizeImage = w * h * 3u / 2u;
    break;
  case 0x80000000u: set(codecCode, 32, w * 39u / 8u, 0, true); f.depth = 0; break;
  default:
    if (compression >= 0x8000u && compression <= 0x8007u) {
      if (codecCode == 0x41563130u || codecCode == 0x41566434u) v210Coded(0x41566436u, 24);
      else if (codecCode == 0x646E7271u) v210Coded(0x646E7271u, 24);
      else {
        uint32_t code = 0x41566436u;
        if (codecCode == 0x41566430u) code = codecCode;
        else if (codecCode == 0x41566432u || codecCode == 0x41566435u) code = 0x41566435u;
        else if (codecCode == 0x646E7241u || codecCode == 0x646E7268u || codecCode == 0x646E726Cu ||
                 codecCode == 0x646E7273u)
          code = codecCode;
        set(code, 24, w * 2u, kYuv2, true);
      }
    } else if (compression >= 0x20000u && compression <= 0x20003u) {
      if (codecCode == 0x61703468u) {
        set(codecCode, 48, w * 6u, 0, true);
        f.depth = 10;
      } else {
        const bool known = codecCode == 0x61706368u || codecCode == 0x6170636Eu || codecCode == 0x6170636Fu ||
                           codecCode == 0x61706373u;
        v210Coded(known ? codecCode : 0x61706368u, 24);
      }
    } else {
      f.compression = kCompressionDefault;
      uncoded(tenBit ? kV210 : kYuv2, tenBit ? kV210 : kYuv2);
    }
    break;
  }
  if (!f.sizeImage) f.sizeImage = f.bytesPerLine * h;
  return f;
}

CKVIPVideo::CKVIPVideo(uint32_t openFlags) : CBoardFamily(openFlags, BoardFamilyMember::IpVideo)
{
  m_boardKind = DEVIO_KIND_IPVIDEO;
  m_endFrame = -1;
  m_recordStartMs = 0xFFFFFFFFu;
  m_detectedFormat = 0xFFFFFFFFu;
  m_compression = kCompressionDefault;
  m_bits = 10;
  m_vid.bmi.size = 40;
  m_vid.scale = 1001;
  m_vid.rate = 30000;
  m_vid.length = 1;
  m_signalFormat = g_devio.defaultSignalFormat;
  m_transferFourCC = kV210;
  m_monitorVid = m_vid;
  DevioMakeAudioRecordLists(this);
  DevioMakeAudioPlayLists(this);
}

CKVIPVideo::~CKVIPVideo() { Close(); }

int32_t CKVIPVideo::Open(uint32_t mask, uint32_t value, uint32_t flags, void* name)
{
  if ((flags & DEVIO_OPEN_BOARD_MASK) > 9) return -1;
  m_state.command = 0;
  CDevio::Open(mask, value, flags, name);
  CaptureReadSetting(m_cfgKey, "SignalFormat", &m_signalFormat);
  if (m_signalFormat == 0xFFFFFFFFu) m_signalFormat = g_devio.defaultSignalFormat;
  CaptureReadSetting(m_cfgKey, "Bits", &m_bits);
  CaptureReadSetting(m_cfgKey, "Compression", &m_compression);
  m_bitDepth = m_bits;
  m_videoChannels = 1;
  m_audioChannels = 0xFFFF;
  m_familyAudioMask = 0xFFFF;
  // The flows come from the board's IP configuration (defaults written
  // when it has none yet).
  m_ipVideoType = 1;
  LoadIpConfig(false, 0);
  if (m_ipVideoType == 0) {
    m_ipVideoType = 1;
    LoadIpConfig(true, 0);
  }
  m_opened = true;
  m_running = true;
  m_driver = std::thread([this] {
    nameThread("Devio::IPVideo");
    DriverLoop();
  });
  return 0;
}

uint32_t CKVIPVideo::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIOIPVIDEO): %s\n", "DevIO video disabled");
    return 0xFFFFFFFFu;
  }
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  (void)mask;
  m_videoChannels = 1;
  BoardRaster r{};
  if (!IpVideoRasterOf(m_signalFormat, &r)) {
    ErrOut("DevIOIPVIDEO: signal format %08X not carried, 525-line NTSC used\n", (unsigned)m_signalFormat);
    m_signalFormat = 0x1100401Du;
    IpVideoRasterOf(m_signalFormat, &r);
  }
  m_frameRepeat = r.width == 1280 ? 2 : 1;
  m_vid.bmi.size = 40;
  m_vid.bmi.width = r.width;
  m_vid.bmi.height = r.height;
  m_vid.frame = {0, 0, r.width, r.height};
  // Field flags from the top bits of the format.
  if (m_signalFormat & 0x10000000u) m_vid.pictureFlags |= 0x100u;
  else if (m_signalFormat & 0x20000000u) m_vid.pictureFlags &= ~0x301u;
  else if (m_signalFormat & 0x40000000u) m_vid.pictureFlags = (m_vid.pictureFlags & ~0x301u) | 0x200u;
  const IpVideoFormat fmt = IpVideoFormatOf(m_compression, m_bits, m_codecFourCC, uint32_t(r.width), uint32_t(r.height));
  // TR-01 sends the caller's JPEG 2000 codestreams as they come (the
  // 10-bit, 8-bit and RGBA rows alike); its sender takes them under the
  // 10-bit row's code.
  const bool tr01Codestreams = isTr01Codestream(m_ipVideoType, fmt.code);
  if (fmt.converted && IsCompressedIpType(m_ipVideoType)) {
    // The coding senders take 4:2:2 pictures only.
    ErrOut("ERROR(DevIOIPVIDEO): Compression 0x%X (picture code 0x%08X) is carried by the uncompressed flow types "
           "only, not VideoType %u; video not opened\n",
           (unsigned)m_compression, (unsigned)fmt.code, (unsigned)m_ipVideoType);
    m_videoOpen = false;
    return 0xFFFFFFFFu;
  }
  // The rows of a coding the translator makes from 4:2:2 pictures and back,
  // on the uncompressed flows; why the others are not.
  const char* untranslated = nullptr;
  if (!fmt.codec || IsCompressedIpType(m_ipVideoType)) untranslated = "";
  else if (fmt.compression == 8) untranslated = "JPEG 2000 leaves as the caller's codestreams, on TR-01 (VideoType 8) only";
  else if (fmt.compression == 16) untranslated = "the codec library has no JPEG XS coder";
  else if (fmt.compression == 2048)
    untranslated = "DVCPRO HD is coded at a narrower raster than the flows', which this board does not widen";
  else if (fmt.compression == 0x20000000u) untranslated = "planar 4:2:0 records are not converted to the flows' 4:2:2";
  else if (fmt.code == 0x646E7241u) untranslated = "DNxHR 444 is coded from 4:4:4 pictures, the flows carry 4:2:2";
  else if (fmt.transferFourCC != kYuv2 && fmt.transferFourCC != kV210)
    untranslated = "its pictures are RGB, the flows carry 4:2:2";
  else if (const char* raster = kvcodecDnxHdRefusal(fmt.code, r.width, r.height)) untranslated = raster;
  else if (!DevioCodecCanEncode(fmt.code)) untranslated = "the codec library has no coder for it";
  const bool translated = !untranslated;
  if (!fmt.carried && !tr01Codestreams && !translated) {
    // The send path hands the sender the record's own pictures: a row
    // whose pictures are coded here or RGB would go out mislabelled.
    ErrOut("ERROR(DevIOIPVIDEO): Compression 0x%X (picture code 0x%08X) is not carried by this board%s%s; video not "
           "opened\n",
           (unsigned)m_compression, (unsigned)fmt.code, *untranslated ? ": " : "", untranslated);
    m_videoOpen = false;
    return 0xFFFFFFFFu;
  }
  m_compression = fmt.compression;
  m_vid.bmi.compression = fmt.code;
  m_vid.bmi.bitCount = fmt.bitCount;
  m_vid.bytesPerLine = fmt.bytesPerLine;
  m_transferFourCC = fmt.transferFourCC;
  if (fmt.depth) m_bitDepth = fmt.depth;
  // The compressed types' senders code the pictures themselves: the
  // handler names their codec (HEVC, H.264, MPEG-2), the bitmap code the
  // pictures' own layout (TR-01 codes H.264 and MPEG-2 and refuses HEVC
  // with a line in the log). Uncompressed flows and the caller's JPEG 2000
  // codestreams keep the code.
  m_vid.fccHandler = IsCompressedIpType(m_ipVideoType) && !tr01Codestreams ? fmt.handler : fmt.code;
  m_vid.bmi.sizeImage = fmt.sizeImage;
  m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
  {
    std::lock_guard<std::recursive_mutex> rg(m_rateLock);
    m_vid.rate = r.rate;
    m_vid.scale = r.scale;
    m_framePeriodMs = 1000.0 * double(r.scale) / double(r.rate);
  }
  m_periodMs = uint32_t(1000ull * r.scale / r.rate);
  m_sys.width = r.width;
  m_sys.height = r.height;
  m_sys.rate = r.rate;
  m_sys.scale = r.scale;
  m_monitorVid = m_vid;
  m_translate = translated;
  // What the translator decodes a played frame into: a picture of the flows'.
  const uint32_t transferLine = fmt.transferFourCC == kV210 ? CaptureV210LineBytes(uint32_t(r.width)) : uint32_t(r.width) * 2u;
  m_frameBytesBase = translated ? int32_t(transferLine * uint32_t(r.height)) : 0;
  if (translated) {
    // The monitors see the translator's pictures, in the flows' layout.
    m_monitorVid.bmi.compression = m_monitorVid.fccHandler = fmt.transferFourCC;
    m_monitorVid.bmi.bitCount = fmt.transferFourCC == kV210 ? 20 : 16;
    m_monitorVid.bytesPerLine = transferLine;
    m_monitorVid.bmi.sizeImage = transferLine * uint32_t(r.height);
  }
  if (tr01Codestreams) {
    // The monitors are shown the monitor thread's v210 decode of each
    // codestream sent.
    m_monitorVid.bmi.compression = m_monitorVid.fccHandler = kV210;
    m_monitorVid.bmi.bitCount = 16;
    m_monitorVid.bytesPerLine = CaptureV210LineBytes(uint32_t(r.width));
    m_monitorVid.bmi.sizeImage = m_monitorVid.bytesPerLine * uint32_t(r.height);
  }
  if (translated) {
    CreateCodec(0);
    StartCodec();
    if (!m_codec) {
      // The caller's coded frames would go out as pictures.
      ErrOut("ERROR(DevIOIPVIDEO): Compression 0x%X needs the codec translator, which this process has not; video "
             "not opened\n",
             (unsigned)m_compression);
      m_translate = false;
      m_videoOpen = false;
      return 0xFFFFFFFFu;
    }
  }
  m_videoOpen = true;
  if (!m_sync.joinable())
    m_sync = std::thread([this] {
      nameThread("Devio::videoip-S");
      SyncLoop();
    });
  return 0;
}

uint32_t CKVIPVideo::OpenAudio(uint32_t mask)
{
  if (g_devioSettings.disableAudio) {
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIOIPVIDEO): %s\n",
              "DevIO audio was disabled - re-enabled IPVideo requires audio");
    g_devioSettings.disableAudio = 0;
  }
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  m_familyAudioMask = 0xFFFF;
  m_audioChannels = (mask == 0xFF ? 0xFFu : 0xFFFFu) & 0xFFFFu;
  m_audioBits = 32;
  // Each pair's records: two 32-bit channels at 48 kHz.
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = 2;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.bitsPerSample = 32;
  m_aud.wfx.blockAlign = 8;
  m_aud.wfx.avgBytesPerSec = 384000;
  m_aud.scale = 8;
  m_aud.rate = 48000;
  m_aud.sampleSize = 8;
  // One frame's sound, sized in 64 bits: a large frame rate times scale
  // must not wrap.
  uint64_t bytes = IpVideoAudioFrameBytes(m_vid.rate, m_vid.scale);
  if (bytes == 0 || bytes > 0x7FFFFFFFull) bytes = 48000ull * 8u;
  m_aud.suggestedBufferSize = uint32_t(bytes);
  const uint64_t largest = uint64_t(m_vid.bmi.sizeImage) + bytes;
  m_sys.largestFrame = largest > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(largest);
  return 0;
}

uint32_t CKVIPVideo::PeriodMs() const
{
  const uint32_t p = m_periodMs;
  return p ? p : 33;
}

int32_t CKVIPVideo::SetMode(MEDIACMD* cmd)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  return CBoardFamily::SetMode(cmd);
}

int32_t CKVIPVideo::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind)
{
  // The translator's frames wait too, against a shorter limit.
  const bool translating = m_translate.load() && m_codec;
  const uint32_t limit = translating ? 15 : 30;
  const uint32_t pending = (m_playQ ? d_ListCount(m_playQ) : 0) + (translating ? CodecPlayQueued() : 0);
  if ((kind & 1u) && pending > limit) {
    if (out) *out = nullptr;
    return 4;
  }
  return CBoardFamily::GetPlayFrame(out, bytes, kind);
}

int32_t CKVIPVideo::State()
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  return m_state.command;
}

int32_t CKVIPVideo::OpenNetIO(bool send)
{
  std::lock_guard<std::mutex> g(m_netLock);
  const uint32_t low = m_openFlags & DEVIO_OPEN_BOARD_MASK;
  const uint32_t index = ((m_openFlags & DEVIO_OPEN_NO_BOARD_NUMBER) || low >= 64) ? 0 : low;
  DevioIpConfig& c = m_ipConfig;
  auto addFlows = [&](int first, bool tx) {
    uint32_t sum = c.flow[first].channels;
    for (int i = 1; i < 8 && sum < c.flow[first].totalChannels; ++i) {
      const IpFlowConfig& f = c.flow[first + i];
      if (!f.channels) break;
      if (tx) kvnetioAddAudioFlowSender(m_sender, &f);
      else kvnetioAddAudioFlowReciever(m_receiver, &f);
      sum += f.channels;
    }
  };
  if (send) {
    if (m_receiver) kvnetioCloseReceiver(m_receiver);
    m_receiver = nullptr;
    c.flow[DEVIO_IP_TX_VIDEO].channel = index;
    if (!m_sender && c.flow[DEVIO_IP_TX_VIDEO].flags) {
      XJQVIDEO sent = m_vid;
      XJQAUDIO sound = m_aud;
      const bool coded = IsCompressedIpType(m_ipVideoType);
      if (coded) {
        // The sender codes the board's pictures (8-bit or v210 as the
        // record has them) and carries the pairs the play transfer hands it.
        const uint32_t ch = std::min<uint32_t>(c.flow[DEVIO_IP_TX_AUDIO0].totalChannels & ~1u, 16);
        xjqAudioInitPcm(&sound, 48000, uint16_t(ch ? ch : 2), 32);
      } else {
        // The flows carry 10-bit pictures: the play transfer hands the sender
        // v210 whatever the board's record, so the sender's record says v210,
        // in the sender's own four-character order.
        sent.bmi.compression = sent.fccHandler = XJQ_FCC('v', '2', '1', '0');
        sent.bmi.bitCount = 20;
        sent.bytesPerLine = CaptureV210LineBytes(uint32_t(m_vid.bmi.width));
        sent.bmi.sizeImage = sent.bytesPerLine * uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
      }
      // The JPEG 2000 stream whatever the row's depth: the codestreams say their own.
      if (isTr01Codestream(m_ipVideoType, m_vid.bmi.compression)) sent.fccHandler = kJ2g;
      if (m_ipVideoType == 8 && !c.flow[DEVIO_IP_TX_VIDEO].dataRate) {
        // TR-01's programme rate: the channel's JPEG 2000 data rate in
        // Mbit/s (the flow counts kbit/s); without it the stream carries
        // only what it is given, unstuffed.
        const std::string ipKey = std::string(m_cfgKey) + "\\" KVCFG_IPCONFIG_BRANCH;
        uint32_t mbits = 0;
        if (kvCFGValueDword(KV_CFG_SHARED, ipKey.c_str(), "J2KTransmitDataRate", &mbits, 0) == 0 && mbits &&
            mbits <= 0xFFFFFFFFu / 1000u)
          c.flow[DEVIO_IP_TX_VIDEO].dataRate = mbits * 1000u;
      }
      m_sender = kvnetioCreateSender(&c.flow[DEVIO_IP_TX_VIDEO], &c.flow[DEVIO_IP_TX_AUDIO0], &c.flow[DEVIO_IP_TX_ANC],
                                     m_ipVideoType, &sent, &sound, &m_info);
      if (m_sender && coded) kvnetioSetUncompressedType(m_sender, m_transferFourCC, 32);
      if (m_sender && m_ipConfigLoaded) addFlows(DEVIO_IP_TX_AUDIO0, true);
    }
  } else {
    if (m_sender) kvnetioCloseSender(m_sender);
    m_sender = nullptr;
    c.flow[DEVIO_IP_RX_VIDEO].channel = index;
    if (!m_receiver && c.flow[DEVIO_IP_RX_VIDEO].flags) {
      m_receiver = kvnetioCreateReceiver(&c.flow[DEVIO_IP_RX_VIDEO], &c.flow[DEVIO_IP_RX_AUDIO0],
                                         &c.flow[DEVIO_IP_RX_ANC], m_ipVideoType);
      if (m_receiver && m_ipConfigLoaded) addFlows(DEVIO_IP_RX_AUDIO0, false);
    }
  }
  return 0;
}

NetIOSenderHandle* CKVIPVideo::Sender()
{
  std::lock_guard<std::mutex> g(m_netLock);
  return m_sender;
}

void* CKVIPVideo::Receiver()
{
  std::lock_guard<std::mutex> g(m_netLock);
  return m_receiver;
}

void CKVIPVideo::CloseNetIO()
{
  std::lock_guard<std::mutex> g(m_netLock);
  if (m_receiver) kvnetioCloseReceiver(m_receiver);
  if (m_sender) kvnetioCloseSender(m_sender);
  m_receiver = nullptr;
  m_sender = nullptr;
}

void CKVIPVideo::SyncLoop()
{
  while (m_running) {
    const int32_t s = State();
    uint32_t ms = 0;
    {
      std::lock_guard<std::mutex> g(m_netLock);
      if ((s == 0 || s == 3 || s == 4 || s == 20) && m_receiver) ms = kvnetioGetLastFrameMs(m_receiver, 1);
      else if ((s == 1 || s == 2) && m_sender) ms = kvnetioGetLastFrameMs(m_sender, 0);
    }
    if (ms && ms != m_lastFrameMs) {
      m_lastFrameMs = ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int32_t CKVIPVideo::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  if (msOut) *msOut = m_lastFrameMs;
  const int32_t s = m_state.command;
  int32_t n = m_startFrame;
  if (s == 3 || s == 4 || s == 20) n = m_startFrame + m_recordCount;
  else if (s == 2) n = m_startFrame + int32_t(m_framesSent.load());
  if (statusOut) {
    statusOut->frameNumber = n;
    statusOut->ms = m_lastFrameMs;
  }
  return n;
}

int32_t CKVIPVideo::Close()
{
  // The threads end by the flag and are joined; their waits are short.
  m_running = false;
  if (m_driver.joinable()) m_driver.join();
  if (m_sync.joinable()) m_sync.join();
  // After the driver thread, the only one that starts it.
  if (m_monitor.joinable()) m_monitor.join();
  DFRAME* unshown = m_monitorFrame.exchange(nullptr);
  if (unshown) DFrameMem(DFM_FREE, 0, 0, &unshown);
  if (m_monitorCodec) kvcodecClose(m_monitorCodec);
  m_monitorCodec = nullptr;
  m_monitorCodecFailed = false;
  CloseNetIO();
  // The translator's thread feeds the queues freed below.
  DeleteCodec();
  m_translate = false;
  // The settings a user changed through the items outlive the board.
  if (m_opened.exchange(false)) StoreCloseSettings("DevIOIPVIDEO");
  freeFrame(m_packetFrame);
  free(m_audioBuffer);
  m_audioBuffer = nullptr;
  m_audioCapacity = 0;
  m_videoOpen = false;
  ClearRecQ();
  ClearPlayQ();
  return CDevio::Close();
}
