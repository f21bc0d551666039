#include "matroxfabric.h"

extern "C" {
#include <libswscale/swscale.h>
}

// libswscale opens on first use, so a board that never resamples never
// loads it.
#include "ffcalls.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "capturecommon.h"
#include "devio.h"
#include "deviocodec.h"
#include "devioinusefifo.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvlist.h"
#include "kvmem.h"
#include "kvos.h"
#include "kvutil.h"
#include "pixconv_fields.h"
#include "vclock.h"
#include "deviostate.h"

namespace {

constexpr uint32_t kYuv2 = 0x32767579u;
constexpr uint32_t kV210 = 0x76323130u;
constexpr uint32_t kV210Le = 0x30313276u;
bool isV210(uint32_t c) { return c == kV210 || c == kV210Le; }
// Codec rows whose translator converts v210 pictures whatever the bit
// depth: AVC-Intra and ProRes 4:2:2.
bool translatesV210(uint32_t code)
{
  constexpr uint32_t kCodes[] = {0x61693135u, 0x61693136u, 0x61693170u, 0x61693171u, 0x61706368u};
  for (uint32_t c : kCodes)
    if (c == code) return true;
  return false;
}
constexpr uint32_t kNtsc = 0x1120421Du;
constexpr uint32_t kFrameExtra = 16960;

void caution(const char* text) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIOMtxFbrc): %s\n", text); }

CDevio* makeFabric(uint32_t flags) { return new CAVMatroxFabric(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_FABRIC, makeFabric, nullptr); }
} g_registrar;

// A fabric call's answer: anything but 0 becomes AMF::Exception with the
// last error when it is this one, else the code's own text.
void check(uint32_t r)
{
  if (r == AMF_OK) return;
  const char* text = nullptr;
  uint8_t detail[16] = {};
  if (AMF_GetLastError(&text, detail) == r && text) throw AMF::Exception(text, detail, r);
  const uint8_t none[16] = {};
  throw AMF::Exception(AMF_errorCodeToString(r), none, r);
}

void logFailure(const char* where, const AMF::Exception& e)
{
  ErrOut("ERROR(DevIOMtxFbrc): %s: %s (0x%08X)\n", where, e.what(), (unsigned)e.code());
}

struct Group {
  uint32_t prefix;   // the code without its rate byte
  int32_t width, height;
  const char* rates;   // the rate bytes it takes
};
const Group kGroups[] = {
    {0x1380B200u, 1920, 1080, "\x17\x18\x19\x1D\x1E\x32\x3B\x3C"},
    {0x2380B200u, 1920, 1080, "\x17\x18\x19\x1D\x1E\x32\x3B\x3C"},
    {0x4380B200u, 1920, 1080, "\x17\x18\x19\x1D\x1E"},
    {0x22109000u, 1280, 720, "\x1D\x1E\x32\x3B\x3C"},
    {0x2640F000u, 3840, 2160, "\x17\x18\x19\x1D\x1E"},
    {0x4640F000u, 3840, 2160, "\x17\x18\x19"},
    {0x26410000u, 4096, 2160, "\x17\x18\x19\x1D\x1E"},
    {0x46410000u, 4096, 2160, "\x17\x18\x19\x1D\x1E"},
};

// The pairs an audio mask opens (pair p: channels 2p and 2p + 1).
std::vector<int> pairsOf(uint32_t mask)
{
  std::vector<int> p;
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i)
    if (mask & (3u << (2 * i))) p.push_back(i);
  return p;
}

// Releases buffer handles at the end of a transfer, also when a call throws.
template <class H, uint32_t (*Release)(H)> struct Buffers {
  std::vector<H> h;
  explicit Buffers(size_t n) : h(n, nullptr) {}
  ~Buffers()
  {
    for (H b : h)
      if (b) Release(b);
  }
  H at(size_t i) const { return i < h.size() ? h[i] : nullptr; }
};
using ReadBuffers = Buffers<OF_ReadBufferHandle, OF_ReadBuffer_release>;
using WriteBuffers = Buffers<OF_WriteBufferHandle, OF_WriteBuffer_release>;

struct ListRef {
  OF_TrackListHandle l = nullptr;
  ~ListRef()
  {
    if (l) OF_TrackList_release(l);
  }
};

// The data of a read buffer whose result is 0; false otherwise.
bool readData(OF_ReadBufferHandle b, const uint8_t** data, uint64_t* size, uint32_t* result)
{
  *result = AMF_E_NOT_FOUND;
  if (!b) return false;
  check(OF_ReadBuffer_getResult(b, result));
  if (*result != AMF_OK) return false;
  check(OF_ReadBuffer_getData(b, data, size));
  return true;
}

int bitsOf(uint32_t m)
{
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

std::string codeBytes(uint32_t code, bool spaces)
{
  std::string t;
  for (int i = 0; i < 4; ++i) {
    const char c = char((code >> (8 * i)) & 0xFF);
    t += (uint8_t(c) < 0x20 && spaces) ? ' ' : c;
  }
  return t;
}

// The short signal-format names of item 60003.
std::string shortSignalName(uint32_t sf)
{
  switch (sf) {
  case 0x1100401Du:
  case 0x1120421Du: return "NTSC 525i";
  case 0x1120501Du: return "NTSC HR";
  case 0x1160501Du: return "HD360";
  case 0x11A04019u:
  case 0x11A04219u: return "PAL 625i";
  case 0x11A05019u: return "PAL HR";
  case 0x2120421Eu: return "NTSC 525P@30";
  case 0x21A04219u: return "NTSC 625P@25";
  default: break;
  }
  char text[64];
  return DevioSignalFormatName(sf, text, 21);
}

} // namespace

std::string MatroxFabricFormatWord(uint32_t code, uint32_t bits, uint32_t mask0, uint32_t mask1)
{
  char b[48];
  switch (code) {
  case 0:
    if (bits == 10 || bits == 30) return "RGBLog10 ";
    snprintf(b, sizeof b, mask0 == 0xFF0000u ? "ABGR%ld " : mask0 == 0xFF00u ? "RGBA%ld " : "BGRA%ld ", long(bits));
    return b;
  case 3:
    if (bits == 24) return "TIFF24-BGR ";
    return mask0 == 0xFF0000u && mask1 == 0xFFu ? "TIFF32-ABGR " : "RGBA-MAC ";
  case 0x30323449u:
  case 0x32315659u:
  case 0x56555949u: return "YUV-420 ";
  case 0x32767561u: return "4:2:2:4-8b ";
  case kYuv2: return "YCbCr8 ";
  case 0x4C313052u: return "RGB10BE ";
  case 0x5230314Cu: return "RGB10LE ";
  case 0x52313067u: return "RGBLog10 ";
  case 0x5231306Bu: return "RGBLin10 ";
  case 0x59313067u: return "YCbCr10DPX ";
  case kV210: return "YCbCr10 ";
  case 0x76323161u: return "4:2:2:4-10b ";
  default: break;
  }
  static const uint32_t kMpeg[] = {0x3031446Du, 0x3033446Du, 0x3034446Du, 0x3130374Du, 0x3130676Du, 0x3163676Du,
                                   0x3230676Du, 0x3263676Du, 0x3267706Du, 0x41566D70u, 0x53454D4Du, 0x6765706Du,
                                   0x6D706732u, 0x6D78336Eu, 0x6D78346Eu, 0x6D783470u, 0x6D78356Eu, 0x6D783570u};
  for (uint32_t m : kMpeg)
    if (m == code) return "MPEG ";
  if (code <= 0x20000000u) {
    snprintf(b, sizeof b, "[0x%08lX] ", (unsigned long)code);
    return b;
  }
  return "[" + codeBytes(code, true) + "] ";
}

std::string MatroxFabricDescription(uint32_t code, uint32_t bits, uint32_t mask0, uint32_t mask1, uint32_t videoMask,
                                    uint32_t audioMask, uint32_t signalFormat)
{
  char counts[64];
  snprintf(counts, sizeof counts, "v%da%d, ", bitsOf(videoMask), bitsOf(audioMask));
  return MatroxFabricFormatWord(code, bits, mask0, mask1) + counts + shortSignalName(signalFormat);
}

std::string MatroxFabricSuffix(uint32_t code, uint32_t bits, uint32_t mask0)
{
  char b[32];
  switch (code) {
  case 0:
  case 3:
    snprintf(b, sizeof b, mask0 == 0xFF0000u ? "-ABGR%ld" : mask0 == 0xFF00u ? "-RGBA%ld" : "-BGRA%ld", long(bits));
    return b;
  case kV210:
  case kV210Le: return "-YCrCb10";
  case 0x30323449u:
  case 0x32315659u:
  case 0x56555949u:
  case 0x79343230u: return "-YUV420";
  case 0x32567579u:
  case kYuv2:
  case 0x59565955u:
  case 0x564E5955u:
  case 0x79755632u:
  case 0x79757632u: return "-YCrCb8";
  case 0x32595559u:
  case 0x564E5559u: return "-YUY2-8";
  case 0x59313067u: return "-YCrCb10DPX";
  case 0x6A706567u: return "-MJPEG";
  case 0x4C313052u: return "-RGBLog10_BE";
  case 0x5230314Cu: return "-RGBLog10_LE";
  case 0x52313067u: return "-RGBLog10";
  case 0x5231306Bu: return "-RGBLin10";
  default: return "-" + codeBytes(code, false);
  }
}

bool MatroxFabricRasterOf(uint32_t code, BoardRaster* r)
{
  const uint32_t rate = code & 0xFFu;
  for (const Group& g : kGroups) {
    if ((code & ~0xFFu) != g.prefix || !strchr(g.rates, int(rate)) || rate == 0) continue;
    uint32_t n = 0, d = 1;
    switch (rate) {
    case 0x17: n = 24000, d = 1001; break;
    case 0x18: n = 24; break;
    case 0x19: n = 25; break;
    case 0x1D: n = 30000, d = 1001; break;
    case 0x1E: n = g.height == 2160 ? 30000 : 30, d = g.height == 2160 ? 1000 : 1; break;
    case 0x32: n = 50; break;
    case 0x3B: n = 60000, d = 1001; break;
    case 0x3C: n = 60; break;
    default: return false;
    }
    *r = {g.width, g.height, n, d};
    return true;
  }
  return false;
}

uint32_t MatroxFabricRateCode(uint32_t rate, uint32_t scale, bool interlaced, uint32_t current)
{
  switch (scale ? rate / scale : 0) {
  case 23:
  case 24: return 1;
  case 25: return interlaced ? 5 : 2;
  case 29: return interlaced ? 6 : 3;
  case 30: return 4;
  case 50: return 5;
  case 59: return 6;
  case 60: return 7;
  default: return current;
  }
}

CAVMatroxFabric::CAVMatroxFabric(uint32_t openFlags) : CBoardFamily(openFlags, BoardFamilyMember::MatroxFabric)
{
  m_boardKind = DEVIO_KIND_FABRIC;
  m_bits = 8;
  m_compression = 0x1000000u;
  CaptureDefaultRecords(this);
  m_vid.bmi.compression = m_vid.fccHandler = kYuv2;
  m_signalFormat = 0x1380B21Du;
  m_monitorVid = m_vid;
  DevioMakeAudioRecordLists(this);
  DevioMakeAudioPlayLists(this);
  // A fabric that cannot be reached leaves the board without an API; its
  // Open then fails (no exception leaves a constructor).
  try {
    check(OF_Api_create(&m_api));
  } catch (const AMF::Exception& e) {
    logFailure("fabric client", e);
    m_api = nullptr;
  }
}

CAVMatroxFabric::~CAVMatroxFabric()
{
  Close();
  ReleaseAll();
  // The clock is gone: no transfer uses the scalers any more.
  if (m_dvHdIn) sws_freeContext(m_dvHdIn);
  if (m_dvHdOut) sws_freeContext(m_dvHdOut);
}

void CAVMatroxFabric::StopClock() noexcept
{
  if (!m_clock) return;
  // Failures of the stop are logged; the clock's calls have ended either way.
  if (uint32_t r = OF_Clock_stop(m_clock)) ErrOut("ERROR(DevIOMtxFbrc): clock stop: %s\n", AMF_errorCodeToString(r));
}

void CAVMatroxFabric::ReleaseAll() noexcept
{
  StopClock();
  if (m_clock) OF_Clock_release(m_clock);
  m_clock = nullptr;
  if (m_out) OF_TrackList_release(m_out);
  if (m_inHanded) OF_TrackList_release(m_inHanded);
  if (m_inUse) OF_TrackList_release(m_inUse);
  m_out = m_inHanded = m_inUse = nullptr;
  if (m_api) OF_Api_release(m_api);
  m_api = nullptr;
}

int32_t CAVMatroxFabric::Open(uint32_t mask, uint32_t value, uint32_t flags, void* name)
{
  if (!m_api) return -1;
  const uint32_t board = flags & 0xFFu;
  snprintf(m_cfgKey, sizeof(m_cfgKey), "XJQ\\Internal%u", board >= 1 && board <= 9 ? board : 0u);
  if (flags & 0x40000u) g_devioSettings.disableAudio = 1;
  CDevio::Open(mask, value, flags, name);
  if ((flags & AV_OPEN_NAME) && name) {
    const char* n = static_cast<const char*>(name);
    const char* at = strstr(n, "://");
    m_source = at ? at + 3 : n;
  }
  uint32_t sf = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "SignalFormat", &sf, 0) == 0) m_signalFormat = sf;
  if (m_signalFormat == 0xFFFFFFFFu) m_signalFormat = g_devio.defaultSignalFormat;
  m_bits = 8;
  CaptureReadSetting(m_cfgKey, "Bits", &m_bits);
  m_compression = 0x1000000u;
  CaptureReadSetting(m_cfgKey, "Compression", &m_compression);
  m_audioBits = 16;
  CaptureReadSetting(m_cfgKey, "AudioBits", &m_audioBits);
  m_videoChannels = 1;
  m_audioChannels = m_familyAudioMask = 255;
  m_state.command = 0;
  m_fabricState = 0;
  CreateCodec(0);
  StartIdleThread();
  return 0;
}

void CAVMatroxFabric::StartIdleThread()
{
  if (m_thread) return;
  {
    // Set before the thread starts: a Close right after Open finds it set
    // and ends the thread (cleared by the thread's own start it would be
    // lost, and the thread would stand for ever).
    std::lock_guard<std::mutex> g(m_threadLock);
    m_threadRun = true;
  }
  m_thread = kvOSCreateThread(
      nullptr, 0,
      [](void* a) -> uint32_t {
        static_cast<CAVMatroxFabric*>(a)->IdleThread();
        return 0;
      },
      this, 0, &m_threadId, "Devio::CAVMatroxFabricThread");
  if (!m_thread) {
    ErrOut("ERROR(DevIOMtxFbrc): unable to start the board's thread\n");
    return;
  }
  m_threadPriority = 2;
  kvOSSetThreadPriority(m_thread, m_threadPriority);
}

void CAVMatroxFabric::IdleThread()
{
  std::unique_lock<std::mutex> g(m_threadLock);
  m_threadWake.wait(g, [this] { return !m_threadRun; });
}

void CAVMatroxFabric::StopIdleThread()
{
  if (!m_thread) return;
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    m_threadRun = false;
  }
  m_threadWake.notify_all();
  // Woken, it ends at once; one that does not is waited for, never killed.
  DevioStopWorker(&m_thread, &m_threadId, "Devio::CAVMatroxFabricThread", 99, 10, "DevIOMtxFbrc",
                  "Unable to close thread, waiting for it (DevIO::AvMtxFbrc)");
}

int32_t CAVMatroxFabric::Close()
{
  StopClock();
  StopIdleThread();
  // The clock has stopped: nothing feeds the monitors any more.
  CloseVideoMonitor();
  CloseAudioMonitor();
  // The translator delivers to the board's queues: it goes before they are
  // emptied.
  DeleteCodec();
  m_translate = false;
  ClearRecQ();
  ClearPlayQ();
  return CDevio::Close();
}

uint32_t CAVMatroxFabric::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    caution("DevIO video disabled");
    return 0xFFFFFFFFu;
  }
  if (mask == 0) {
    caution("AvDShow video disabled, exiting ");
    m_videoChannels = 0;
    return 0xFFFFFFFFu;
  }
  if (mask != 0xFFFFFFFFu) m_videoChannels = mask & 1u;
  if (m_signalFormat == 0xFFFFFFFFu) m_signalFormat = kNtsc;
  BoardRaster r{720, 486, 30000, 1001};
  if (!MatroxFabricRasterOf(m_signalFormat, &r)) {
    const bool pal = m_signalFormat == 0x11A04019u || m_signalFormat == 0x11A04219u || m_signalFormat == 0x21A04219u;
    ErrOut(pal ? "Setup video for PAL CCIR\n" : "Setup video for NTSC CCIR\n");
    r = pal ? BoardRaster{720, 576, 25, 1} : BoardRaster{720, 486, 30000, 1001};
    if (!pal) m_signalFormat = kNtsc;
  }
  const uint32_t W = uint32_t(r.width), H = uint32_t(r.height);
  // Built apart and stored only when it changes: the board's translator
  // reads the record and the bit depth on its own thread, and a transport
  // command reopens the same format.
  XJQVIDEO vid = m_vid;
  uint32_t depth = m_bitDepth;
  vid.rate = m_sys.rate = r.rate;
  vid.scale = m_sys.scale = r.scale;
  m_sys.width = r.width;
  m_sys.height = r.height;
  m_sys.framePeriodUs = uint32_t(1000000.0 * double(r.scale) / double(r.rate));
  m_framePeriodMs = 1000.0 * double(r.scale) / double(r.rate);
  vid.bmi.width = r.width;
  vid.bmi.height = r.height;
  // The codec rows: the record holds the codec's frames, the fabric the
  // board's own 4:2:2 pictures (v210 at a bit depth of 10), which the
  // board's translator turns into them and back.
  const CaptureCompression cc = CaptureCompressionOf(m_compression, W, H, m_bits, vid.scale == 1 ? vid.rate : 0,
                                                     vid.bmi.bitCount, GetRecordFormat(), m_codecFourCC);
  const bool codecRow = cc.codecThread || m_compression == 8u;
  // v210 for Compression 8192, or for 10 bits with a compression this board
  // has no own row for; else 8-bit 4:2:2.
  const bool v210 =
      !codecRow && (m_compression == 8192u || (m_bits == 10 && m_compression != 0x4000u && m_compression != 0x200000u));
  if (codecRow) {
    if (m_compression != cc.compressionSetting) m_compression = cc.compressionSetting;
    if (m_compression == 8u) {
      vid.bmi.compression = vid.fccHandler = 0x6D6A7032u;   // mjp2
      depth = 8;
    } else {
      vid.bmi.compression = cc.fourcc;
      if (m_compression != 16u) vid.fccHandler = cc.fourcc;
      vid.bmi.bitCount = uint16_t(cc.bitCount);
      depth = cc.bitDepth;
    }
    vid.bytesPerLine = m_compression == 16u ? cc.bytesPerLine : W * 2u;
    m_translate = true;
  } else if (v210) {
    vid.bmi.compression = vid.fccHandler = kV210;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = CaptureV210LineBytes(W);
    depth = 10;
  } else if (m_compression == 0x4000u || m_compression == 0x200000u) {
    // 32-bit B G R A, whatever bit count the record held before: the
    // record's own 16 bits from construction would size half a picture.
    vid.bmi.compression = vid.fccHandler = 0;
    vid.bmi.bitCount = 32;
    vid.bytesPerLine = W * 4u;
    depth = 8;
  } else {
    vid.bmi.compression = vid.fccHandler = kYuv2;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = W * 2u;
    depth = 8;
  }
  vid.bmi.sizeImage = vid.bytesPerLine * H;
  vid.suggestedBufferSize = vid.bmi.sizeImage;
  // A picture of the board's own: what the translator decodes into. The
  // translator reads it on its thread: written only when it changes (a
  // transport command reopens the same format).
  // The translator's v210 pictures are v210 on the fabric too: an 8-bit
  // picture is too short for its encoder and too small for its decoder.
  const bool v210Pictures = codecRow && (depth == 10 || translatesV210(vid.bmi.compression));
  const int32_t pictureBytes =
      int32_t(v210Pictures && depth != 10 ? CaptureV210LineBytes(W) * H : vid.bmi.sizeImage);
  if (m_frameBytesBase != pictureBytes) m_frameBytesBase = pictureBytes;
  vid.pictureFlags &= ~0x300u;
  const uint32_t scan = m_signalFormat & 0x70000000u;
  if (scan == 0x10000000u) vid.pictureFlags |= 0x100u;
  else if (scan == 0x20000000u) vid.pictureFlags &= ~0x1u;
  else if (scan == 0x40000000u) vid.pictureFlags = (vid.pictureFlags & ~0x1u) | 0x200u;
  vid.frame = {0, 0, r.width, r.height};
  const bool interlaced = (vid.pictureFlags & 0x100u) != 0;
  OF_VideoFormatDesc f{};
  f.width = W;
  f.height = interlaced ? H / 2 : H;
  // Translated pictures travel in the board's own layout: v210 for a 10-bit
  // codec (the translator's source), else 8-bit 4:2:2.
  f.pixel = isV210(vid.fccHandler) || v210Pictures ? 4 : vid.fccHandler ? 2 : 1;
  f.colour = 2;
  f.scan = interlaced ? (H < 720 ? 3 : 2) : 1;
  f.rate = MatroxFabricRateCode(r.rate, r.scale, interlaced, m_fmt.rate);
  m_fmt = f;
  m_pixel = f.pixel;
  m_interlaced = interlaced;
  m_height = int32_t(H);
  m_fabricWidth = int32_t(W);
  // The translator's DVCPRO HD raster, by the same rule as its coder's.
  m_dvHdWidth =
      codecRow && m_compression == 2048u && f.pixel == 2 ? int32_t(CaptureDvHdWidth(H, vid.rate, vid.scale)) : 0;
  m_frameRepeat = W == 1280 ? 2 : 1;
  if (memcmp(&vid, &m_vid, sizeof(vid)) != 0) m_vid = vid;
  if (depth != m_bitDepth) m_bitDepth = depth;
  m_monitorVid = m_vid;
  // The display monitor, when on, opens (or takes) the computer-display
  // handle for this record; the scope engine takes the record too. The
  // clock stops first: its transfers feed both (a new one starts below).
  StopClock();
  if (m_videoMonitor && !g_devioSettings.disableVideo) {
    if (!m_videoMonitorHandle) m_monitorVid.pictureFlags &= ~0x20000000u;
    OpenVideoMonitor(&m_monitorVid, m_videoChannels, nullptr);
  }
  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_vid);
  try {
    BuildFabric();
  } catch (const AMF::Exception& e) {
    logFailure("video open", e);
    return 0xFFFFFFFFu;
  }
  return 0;
}

uint32_t CAVMatroxFabric::OpenAudio(uint32_t mask)
{
  if (g_devioSettings.disableAudio) {
    caution("DevIO audio disabled");
    m_audioChannels = 0;
    return 0;
  }
  m_audioChannels = m_familyAudioMask = mask;
  if (m_scope && g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
  try {
    BuildFabric();
  } catch (const AMF::Exception& e) {
    logFailure("audio open", e);
    return 0xFFFFFFFFu;
  }
  return m_audioChannels;
}

void CAVMatroxFabric::BuildFabric()
{
  if (!m_api) throw AMF::Exception("no fabric client", nullptr, AMF_E_NO_FABRIC);
  std::vector<OF_MediaFormatHandle> formats;
  struct Held {
    std::vector<OF_MediaFormatHandle>& f;
    ~Held()
    {
      for (OF_MediaFormatHandle h : f) OF_MediaFormat_release(h);
    }
  } held{formats};
  std::vector<OF_TrackDefinition> defs;
  const OF_StringRef name{uint32_t(m_source.size()), m_source.data()};
  static const char kVideo[] = "Video", kAudio[] = "Audio";
  OF_MediaFormatHandle vf = nullptr;
  check(OF_MediaFormat_createVideoFormat(&m_fmt, &vf));
  formats.push_back(vf);
  defs.push_back({name, {5, kVideo}, vf});
  std::vector<int> pairs;
  if (m_audioChannels && m_familyAudioMask) {
    pairs = pairsOf(m_audioChannels & m_familyAudioMask);
    // One stereo track a pair, in pair order.
    const OF_AudioFormatDesc ad{1, 1, 2, m_fmt.rate};
    for (size_t i = 0; i < pairs.size(); ++i) {
      OF_MediaFormatHandle af = nullptr;
      check(OF_MediaFormat_createAudioFormat(&ad, &af));
      formats.push_back(af);
      defs.push_back({name, {5, kAudio}, af});
    }
  }
  const OF_TrackDefinitionList list{defs.data(), uint32_t(defs.size())};
  // The clock of the old list stops before the new list exists: no two
  // clocks ever move frames at once.
  StopClock();
  if (m_clock) OF_Clock_release(m_clock);
  m_clock = nullptr;
  const int32_t state = m_state.command;
  OF_TrackListHandle made = nullptr;
  if (state == 1 || state == 2) {
    check(OF_Api_createOutputTrackList(m_api, &list, &made));
    OF_TrackListHandle old;
    {
      std::lock_guard<std::mutex> g(m_outLock);
      old = m_out;
      m_out = made;
      m_outPairs = pairs;
    }
    if (old) OF_TrackList_release(old);
    std::lock_guard<std::mutex> g(m_inLock);
    if (m_inHanded) OF_TrackList_release(m_inHanded);
    m_inHanded = nullptr;
    // The list the input transfer holds goes too: it would keep the port.
    if (m_inUse) OF_TrackList_release(m_inUse);
    m_inUse = nullptr;
  } else {
    check(OF_Api_createInputTrackList(m_api, &list, &made));
    {
      std::lock_guard<std::mutex> g(m_inLock);
      if (m_inHanded) OF_TrackList_release(m_inHanded);
      m_inHanded = made;
      m_inPairs = pairs;
    }
    OF_TrackListHandle old;
    {
      std::lock_guard<std::mutex> g(m_outLock);
      old = m_out;
      m_out = nullptr;
    }
    if (old) OF_TrackList_release(old);
  }
  const OF_ClockConfig cfg{12, 2, m_fmt.rate, 0};
  check(OF_Api_createClock(m_api, &cfg, OF::ClockCallbacks::Record(), &m_clock));
}

int32_t CAVMatroxFabric::SetAudioInfo(const XJQAUDIO* aud)
{
  DevioScopeTakesAudio(this, aud);
  return 0;
}

int32_t CAVMatroxFabric::SetInfo(const XJQVIDEO* vid)
{
  DevioScopeTakesVideo(this, vid);
  return 0;
}

size_t CAVMatroxFabric::SoundTracks()
{
  if (m_fabricState == 1 || m_fabricState == 2) {
    std::lock_guard<std::mutex> g(m_outLock);
    return m_outPairs.size();
  }
  std::lock_guard<std::mutex> g(m_inLock);
  return m_inPairs.size();
}

void CAVMatroxFabric::InputReady(const OF_Time&, uint64_t frame)
{
  // No failure leaves the transfer: it is logged, the next frame is tried anew.
  try {
    Input(frame);
  } catch (const AMF::Exception& e) {
    logFailure("input transfer", e);
  }
}

void CAVMatroxFabric::OutputDue(const OF_Time&, uint64_t frame, int64_t)
{
  try {
    Output(frame);
  } catch (const AMF::Exception& e) {
    logFailure("output transfer", e);
  }
}

void CAVMatroxFabric::QueueVideo(DFRAME* v, bool recording)
{
  // The monitors and the scope see every picture; the preview takes a
  // recorded picture's copy, any other picture itself. Whether the frame
  // is recorded was decided once for its picture and its sound: a record
  // starting between the two would keep the picture without its sound.
  // With the translator running, recorded pictures become its frames first;
  // it shows them itself, so they are not shown here as well.
  const bool record = recording && m_recQ;
  const bool translated = record && m_translate && m_codec && m_codec->IsRunning();
  if (!translated) AddVidMon(v, 1);
  PreviewQueueAdd(&v, record ? 0 : 1);
  ++m_previewed;
  if (!v) return;
  d_List* into = translated ? m_codec->GetCompRecList() : m_recQ;
  const int32_t dvW = m_dvHdWidth, W = m_fabricWidth, H = m_height;
  if (translated && dvW && v->length == uint32_t(W) * uint32_t(H) * 2u) {
    // The DVCPRO HD coder takes its own narrower raster.
    DFRAME* n = nullptr;
    if (DFrameMem(DFM_ALLOC, uint32_t(dvW) * uint32_t(H) * 2u, kFrameExtra, &n) != 0 || !n ||
        !CaptureResampleLines(&m_dvHdIn, v->data, W, AV_PIX_FMT_UYVY422, n->data, dvW, AV_PIX_FMT_UYVY422, H)) {
      ErrOut("ERROR(DevIOMtxFbrc): no DVCPRO HD picture for frame %d; not recorded\n", int(v->frameNumber));
      if (n) DFrameMem(DFM_FREE, 0, 0, &n);
      DFrameMem(DFM_FREE, 0, 0, &v);
      return;
    }
    n->length = uint32_t(dvW) * uint32_t(H) * 2u;
    n->frameNumber = v->frameNumber;
    n->ms = v->ms;
    n->tc1 = v->tc1;
    n->tc2 = v->tc2;
    DFrameMem(DFM_FREE, 0, 0, &v);
    v = n;
  }
  if (!record || !d_ListAddHead(into, v)) DFrameMem(DFM_FREE, 0, 0, &v);
}

void CAVMatroxFabric::Input(uint64_t n)
{
  ListRef ref;
  std::vector<int> pairs;
  {
    std::lock_guard<std::mutex> g(m_inLock);
    if (m_inHanded) {
      if (m_inUse) OF_TrackList_release(m_inUse);
      m_inUse = m_inHanded;
      m_inHanded = nullptr;
    }
    if (!m_inUse) return;
    ref.l = m_inUse;
    OF_TrackList_addRef(ref.l);
    pairs = m_inPairs;
  }
  uint32_t count = 0;
  check(OF_TrackList_getMediaTrackCount(ref.l, &count));
  if (!count) return;
  const bool interlaced = m_interlaced;
  const bool swap = m_pixel == 2;
  const bool record = m_fabricState == 3;
  const uint32_t number = m_captured.load();
  const int32_t height = m_height;
  if (interlaced && (n & 1u)) return;   // the second field came with the first
  struct Count {
    std::atomic<uint32_t>& c;
    ~Count() { ++c; }
  } counted{m_captured};
  const uint32_t ms = kvOSGetMs();
  m_lastRecvMs = ms;
  ReadBuffers a(count), b(interlaced ? count : 0);
  check(OF_TrackList_getReadBuffers(ref.l, n, a.h.data(), nullptr));
  if (interlaced) check(OF_TrackList_getReadBuffers(ref.l, n + 1, b.h.data(), nullptr));
  // Video.
  const uint8_t* d0 = nullptr;
  const uint8_t* d1 = nullptr;
  uint64_t s0 = 0, s1 = 0;
  uint32_t r0 = 0, r1 = 0;
  const bool v0 = readData(a.at(0), &d0, &s0, &r0);
  if (!interlaced && !v0 && a.at(0)) ErrOut("ERROR: Video Mtx(%s)\n", AMF_errorCodeToString(r0));
  DFRAME* v = nullptr;
  if (interlaced) {
    const bool v1 = readData(b.at(0), &d1, &s1, &r1);
    // Two fields of one size make one picture; anything else is no picture.
    if (v0 && v1 && s0 == s1 && s0 && height > 0 && (2 * s0) % uint64_t(height) == 0 && 2 * s0 <= 0xFFFFFFFFu &&
        DFrameMem(DFM_ALLOC, uint32_t(2 * s0), kFrameExtra, &v) == 0 && v) {
      const int32_t line = int32_t(2 * s0 / uint64_t(height));
      // Whole lines of the fabric's layout (a v210 line is not width x 2 bytes).
      ccnvt_fld_sep_to_mix32(v->data, line, d0, d1, line, line / 4, height);
      if (swap) EndianConvertWord(v->data, v->data, size_t(s0));
      v->length = uint32_t(2 * s0);
    }
  } else if (v0 && s0 && s0 <= 0xFFFFFFFFu && DFrameMem(DFM_ALLOC, uint32_t(s0), kFrameExtra, &v) == 0 && v) {
    if (swap) EndianConvertWord(v->data, d0, size_t(s0 / 2));
    else memcpy(v->data, d0, size_t(s0));
    v->length = uint32_t(s0);
  }
  if (v) {
    v->frameNumber = int32_t(number);
    v->ms = ms;
    v->tc1 = v->tc2 = number;
  }
  // Sound: a track a pair; for interlaced video the two fields' sound in order.
  // The loudness groups may span pairs (5.1, 7.1): the frame's pairs are
  // measured as one block.
  const DFRAME* measured[DEVIO_AUDIO_PAIRS] = {};   // the frame's sound, by pair
  {
    for (size_t t = 1; t < count && t - 1 < pairs.size(); ++t) {
      const int pair = pairs[t - 1];
      const uint8_t* p[2] = {nullptr, nullptr};
      uint64_t ps[2] = {0, 0};
      uint32_t pr[2] = {0, 0};
      const bool have0 = readData(a.at(t), &p[0], &ps[0], &pr[0]);
      const bool have1 = interlaced && readData(b.at(t), &p[1], &ps[1], &pr[1]);
      if (!interlaced && !have0 && a.at(t)) ErrOut("ERROR: Audio Mtx(%s)\n", AMF_errorCodeToString(pr[0]));
      const uint64_t total = (have0 ? ps[0] : 0) + (have1 ? ps[1] : 0);
      if (!total || total > 0xFFFFFFFFu) continue;
      DFRAME* f = nullptr;
      if (DFrameMem(DFM_ALLOC, uint32_t(total), kFrameExtra, &f) != 0 || !f) continue;
      uint64_t at = 0;
      for (int k = 0; k < 2; ++k)
        if ((k == 0 ? have0 : have1) && ps[k]) {
          memcpy(f->data + at, p[k], size_t(ps[k]));
          at += ps[k];
        }
      f->length = uint32_t(total);
      f->frameNumber = int32_t(number);
      f->ms = ms;
      // The pair's meters and its scope and audio-monitor feed.
      PcAudioPeakRms(f->data, f->length, 32, &m_pairLevelA[pair], &m_pairLevelB[pair]);
      AddAudMon(f, pair);
      if (measured[pair]) DFrameMem(DFM_FREE, 0, 0, &f);   // one track a pair
      else measured[pair] = f;
    }
  }
  // Measured before a reader can take them, then queued (or let go).
  if (measured[0]) m_meter.Measure(this, measured, 4, 32);
  for (int pair = 0; pair < DEVIO_AUDIO_PAIRS; ++pair) {
    DFRAME* f = const_cast<DFRAME*>(measured[pair]);
    if (!f) continue;
    if (record && m_audioRecQ[pair]) d_ListAddHead(m_audioRecQ[pair], f);
    else DFrameMem(DFM_FREE, 0, 0, &f);
  }
  if (v) QueueVideo(v, record);
}

void CAVMatroxFabric::Output(uint64_t n)
{
  ListRef ref;
  std::vector<int> pairs;
  {
    std::lock_guard<std::mutex> g(m_outLock);
    if (!m_out) return;
    ref.l = m_out;
    OF_TrackList_addRef(ref.l);
    pairs = m_outPairs;
  }
  uint32_t count = 0;
  check(OF_TrackList_getMediaTrackCount(ref.l, &count));
  if (!count) return;
  WriteBuffers w(count);
  check(OF_TrackList_getWriteBuffers(ref.l, n, w.h.data(), nullptr));
  // A frame's sound leaves with its picture. The engine queues a frame's
  // sound just before its picture (and a coded picture comes later still,
  // out of the translator): sent on its own over a held picture, the sound
  // would run a frame ahead of the pictures from then on.
  bool pictureTaken = false;
  // What went out is shown and metered once it is committed: the monitors,
  // the scope and the meters see the played frame, the preview a copy.
  struct Sent {
    CAVMatroxFabric* self;
    DFRAME* video = nullptr;      // committed, in the record's layout
    DFRAME* pairs[DEVIO_AUDIO_PAIRS] = {};
    std::vector<DFRAME*> taken;   // every frame taken off a queue, freed at the end
    ~Sent()
    {
      for (DFRAME* f : taken) self->PutRecFrame(&f);
    }
  } sent{this, nullptr, {}, {}};
  for (size_t t = 0; t < count; ++t) {
    d_List* q = t == 0 ? m_playQ : (t - 1 < pairs.size() ? m_audioPlayQ[pairs[t - 1]] : nullptr);
    OF_WriteBufferHandle b = w.at(t);
    if (t > 0 && !pictureTaken) break;
    if (!q || !b) continue;
    uint32_t result = 0;
    check(OF_WriteBuffer_getResult(b, &result));
    if (result != AMF_OK) continue;
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    check(OF_WriteBuffer_getData(b, &data, &capacity));
    DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(q));
    // A still of the pause the translator finished after play began (the
    // drop at play found it still in its hands) is no frame of the play.
    while (t == 0 && f && (f->flags & kPlayStillMark) && m_fabricState.load() == 2) {
      ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DevIOMtxFbrc): a paused still (frame %d) came after play began; not sent\n",
                int(f->frameNumber));
      PutRecFrame(&f);
      f = static_cast<DFRAME*>(d_ListRemoveTail(q));
    }
    if (!f) continue;   // nothing queued: the buffer stays uncommitted
    if (t == 0) pictureTaken = true;
    sent.taken.push_back(f);
    if (f->length > capacity) {
      ErrOut("ERROR(DevIOMtxFbrc): a play frame of %u bytes, the fabric takes %llu; not sent\n", (unsigned)f->length,
             (unsigned long long)capacity);
      continue;
    }
    const int32_t dvW = m_dvHdWidth, W = m_fabricWidth, H = m_height;
    if (t == 0 && dvW && m_pixel == 2 && f->length == uint32_t(dvW) * uint32_t(H) * 2u) {
      // A decoded DVCPRO HD picture, widened to the fabric's raster in the
      // fabric's byte order in one pass.
      const uint64_t bytes = uint64_t(W) * uint64_t(H) * 2u;
      if (bytes > capacity || !CaptureResampleLines(&m_dvHdOut, f->data, dvW, AV_PIX_FMT_UYVY422, data, W,
                                             AV_PIX_FMT_YUYV422, H)) {
        ErrOut("ERROR(DevIOMtxFbrc): no fabric picture of DVCPRO HD frame %d; not sent\n", int(f->frameNumber));
        continue;
      }
      check(OF_WriteBuffer_commit(b, n, bytes, 0, 0));
      continue;   // shown by the translator as it decoded it
    }
    // The fabric's 8-bit layout is the record's with each word's bytes swapped.
    if (t == 0 && m_pixel == 2) EndianConvertWord(data, f->data, f->length / 2);
    else memcpy(data, f->data, f->length);
    check(OF_WriteBuffer_commit(b, n, f->length, 0, 0));
    if (t == 0) sent.video = f;
    else if (!sent.pairs[pairs[t - 1]]) sent.pairs[pairs[t - 1]] = f;
  }
  int top = 0;   // the pairs that went out, measured as one block
  for (int p = 0; p < DEVIO_AUDIO_PAIRS; ++p)
    if (sent.pairs[p]) top = p + 1;
  // A translated picture was shown by the translator as it decoded it.
  FeedFrameMonitors(m_translate ? nullptr : sent.video, sent.pairs, top, m_playMeter);
  if (sent.video) {
    PreviewQueueAdd(&sent.video, 0);
    ++m_previewed;
  }
}

int32_t CAVMatroxFabric::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask)
{
  if (!frame || !*frame) return -1;
  // A still of a pause or a stop; a frame put while playing is the play's,
  // whatever its speed word says.
  if (speed == 0 && m_fabricState.load() != 2) (*frame)->flags |= kPlayStillMark;
  else (*frame)->flags &= ~kPlayStillMark;
  try {
    if (m_clock) {
      OF_Time now{};
      check(OF_Clock_now(m_clock, &now));
    }
  } catch (const AMF::Exception& e) {
    logFailure("play frame", e);
    PutRecFrame(frame);
    return -1;
  }
  DFRAME* f = *frame;
  d_List* q = nullptr;
  if (kind & 1u) {
    // The translator's play list while it runs: it queues the decoded
    // picture for the fabric.
    q = m_translate ? CodecPlayTarget() : nullptr;
    if (!q) q = m_playQ;
  } else if (m_fabricState != 1) {
    const std::vector<int> pairs = pairsOf(audioMask & m_audioChannels);
    if (!pairs.empty()) q = m_audioPlayQ[pairs.front()];
  }
  // A paused output holds its picture in silence: a still's sound (the
  // engine queues the last picture again when play ends) is not sent, or a
  // recorder downstream would take it twice. Sound queued by play before
  // the pause still goes with its pictures.
  if (q && d_ListAddHead(q, f)) {
    *frame = nullptr;
    return 0;
  }
  PutRecFrame(frame);
  return kind & 1u ? -1 : 0;
}

void CAVMatroxFabric::DropStills()
{
  auto drop = [this](d_List* q) { return m_dropMarked(q, kPlayStillMark, [this](DFRAME* f) { PutRecFrame(&f); }); };
  int pictures = drop(m_playQ);
  if (d_List* t = m_translate ? CodecPlayTarget() : nullptr; t && t != m_playQ) pictures += drop(t);
  for (d_List* q : m_audioPlayQ) drop(q);
  if (pictures) ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DevIOMtxFbrc): %d paused still(s) dropped at play\n", pictures);
}

int32_t CAVMatroxFabric::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const int32_t c = cmd->command;
  if (c == 3 || c == 4) m_captured = 0;
  if (c == 2 && m_fabricState.load() != 2) DropStills();
  const int32_t r = CBoardFamily::SetMode(cmd);
  if (c == 19) {
    ClearPlayQ();
    ClearRecQ();
  }
  if (c >= 0 && c <= 4) {
    // The board's state is the command (no parked state here): pause
    // stands on an output list like play.
    DevioSetStateCommand(&m_state, c);
    m_fabricState = c;
    // The fabric objects follow the transport: output for pause and play,
    // input otherwise.
    if (m_videoChannels && OpenVideo(0xFFFFFFFFu) == 0xFFFFFFFFu) return -1;
    // A codec row's translator starts with the first transport command, not
    // inside avOpen: avOpen goes on filling the board's records after
    // OpenVideo, and the translator reads them as its thread starts.
    if (m_translate) StartCodec();
  }
  return r;
}

int32_t CAVMatroxFabric::SetModeItem(MEDIACMD* cmd)
{
  const int32_t c = cmd->command;
  if (c != 14 && c != 15 && c != 16) return -1;
  char text[64];
  switch (cmd->item) {
  case 200:
  case 201:
  case 600:
    cmd->flags |= 0x40u;
    cmd->value = -1;
    return 0;
  case 417:
  case 611:
    if (c != 14) break;
    cmd->value = int32_t(m_signalFormat);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, text, 21));
    cmd->flags |= 0x2040u;
    return cmd->value;
  case 800:
    if (c == 15) {
      if (!(cmd->flags & 0x2000u) || !cmd->data[0]) {
        cmd->value = -1;
        return 0;
      }
      std::string s(reinterpret_cast<const char*>(cmd->data), strnlen(reinterpret_cast<const char*>(cmd->data), sizeof(cmd->data)));
      if (s.compare(0, 6, "mtx://") == 0) s = s.substr(6);
      m_source = s;
      const uint32_t board = (m_openFlags & 0x1000u) || (m_openFlags & 0xFFu) > 64 ? 0 : (m_openFlags & 0xFFu);
      const std::string key = "XJQ\\Internal" + std::to_string(board) + "\\IpConfig";
      kvCFGValueString(KV_CFG_SHARED, key.c_str(), "ndiSource", const_cast<char*>(m_source.c_str()), nullptr, 1);
      cmd->value = 0;
      return 0;
    }
    if (c == 14) {
      cmd->value = 512;
      cmd->start = 1;
      cmd->end = 0;
      DevioModeCopyText(cmd, 0, ("mtx://" + m_source).c_str());
      cmd->flags |= 0x2560u;
      return 512;
    }
    break;
  case 900:
    if (c != 14) break;
    cmd->value = int32_t(m_signalFormat);
    cmd->start = int32_t(m_item900);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, text, 21));
    cmd->flags |= 0x2140u;
    return cmd->value;
  case 60003: {
    if (c != 14) break;
    uint32_t masks[2];
    memcpy(masks, m_vid.palette, sizeof masks);
    const std::string d = MatroxFabricDescription(m_vid.bmi.compression, m_vid.bmi.bitCount, masks[0], masks[1],
                                                  m_videoChannels, m_audioChannels, m_signalFormat);
    DevioModeCopyText(cmd, 0, d.c_str());
    cmd->value = 1;
    cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
    return 1;
  }
  case 60004: {
    if (c != 14) break;
    uint32_t mask0;
    memcpy(&mask0, m_vid.palette, sizeof mask0);
    const uint32_t board = (m_openFlags & 0x1000u) || (m_openFlags & 0xFFu) > 64 ? 0 : (m_openFlags & 0xFFu);
    char t[160];
    snprintf(t, sizeof t, "Int. %ld %s%s", long(board), DevioSignalFormatName(m_signalFormat, text, 21),
             MatroxFabricSuffix(m_vid.bmi.compression, m_vid.bmi.bitCount, mask0).c_str());
    DevioModeCopyText(cmd, 0, t);
    cmd->value = int32_t(strlen(t));
    return cmd->value;
  }
  case 65546:
    cmd->value = int32_t(m_lastRecvMs.load());
    cmd->flags = 0x40u;
    return 0;
  default: break;
  }
  return CBoardFamily::SetModeItem(cmd);
}

int32_t CAVMatroxFabric::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t)
{
  AvFrameStatus* cur = m_curStatus;
  int32_t n = cur->frameNumber;
  const int32_t s = m_state.command;
  if (s == 3) {
    // Recording: the frames captured since the record start.
    n = int32_t(m_captured.load()) + m_startFrame;
    cur->frameNumber = n;
    cur->tc1 = cur->tc2 = uint32_t(n);
  } else if (s == 2) {
    // Playing: the word of the timecode source.
    if (m_tcSource == 1) n = int32_t(cur->tc2);
    else if (m_tcSource == 2) n = int32_t(cur->tc1);
  }
  if ((s == 1 || s == 2) && m_videoMonitorHandle) {
    // The picture shown stands on the display monitor: its first video
    // board answers (none: no board).
    const AvHandle* mon = m_videoMonitorHandle;
    for (int i = 0; i < DEVIO_HANDLE_BOARDS && mon->videoBoards[i]; ++i)
      if ((mon->videoChannels[i] & 1u) && mon->videoBoards[i] != this) {
        if (statusOut) *statusOut = *cur;
        return mon->videoBoards[i]->Frame(statusOut, msOut, 1);
      }
    return int32_t(AV_ERR_NO_BOARD);
  }
  if (statusOut) {
    *statusOut = *cur;
    statusOut->ms = vsyncGetCurMs();
  }
  if (msOut) *msOut = 0;
  return n;
}

int32_t CAVMatroxFabric::SyncGetLocal(uint32_t* msOut, uint32_t, uint32_t)
{
  const uint32_t t = vsyncGetCurMs();
  if (msOut) *msOut = t;
  return int32_t(t);
}
