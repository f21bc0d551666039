#include "konaboard.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <new>
#include <thread>

#include <errno.h>

#include "ajakona.h"
#include "deviocodec.h"
#include "konaaudio.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "kvvideo.h"
#include "framemem.h"
#include "vclock.h"

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

// Stream ownership is per device: the first board of the process on a
// device claims it, the last one gives it back. All under AjaOpenLock.
struct DeviceClaim {
  int32_t boards = 0;     // board objects of this process on the device
  bool claimed = false;   // only then are task mode and host audio ours to change
  uint32_t savedTaskMode = 1;
  bool savedSuspendHostAudio = false;
};
std::map<uint32_t, DeviceClaim> s_claims;
uint32_t s_allowRetailMode = 0;

bool isIn(uint32_t id, std::initializer_list<uint32_t> list)
{
  for (uint32_t d : list)
    if (d == id) return true;
  return false;
}

void boardWarning(const char* t) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DecIOKonaB): %s\n", t); }

void readSetting(const char* key, const char* name, uint32_t* member, bool storeDefault, uint32_t def)
{
  uint32_t v = *member;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) == 0) {
    *member = v;
    return;
  }
  if (storeDefault) *member = def;
  kvCFGValueDword(KV_CFG_SHARED, key, name, member, 1);
}

// True while a process with this id exists.
bool processAlive(int32_t pid)
{
  if (pid <= 0) return false;
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The module path of a process ("" when it cannot be read).
std::string modulePath(int32_t pid)
{
  char link[64], path[260];
  snprintf(link, sizeof link, "/proc/%d/exe", (int)pid);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return path;
}

bool listInText(const char* setting, const std::string& text)
{
  char list[1024] = {};
  uint32_t len = sizeof list;
  if (kvCFGValueString(KV_CFG_SHARED, kUnc, setting, list, &len, 0) != 0 || !list[0]) return false;
  std::string lower = text;
  for (char& c : lower) c = char(tolower((unsigned char)c));
  char* save = nullptr;
  for (char* t = strtok_r(list, ",;", &save); t; t = strtok_r(nullptr, ",;", &save)) {
    while (*t == ' ') ++t;
    std::string name = t;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = char(tolower((unsigned char)c));
    if (!name.empty() && lower.find(name) != std::string::npos) return true;
  }
  return false;
}

// The driver's stream holder beside our own pid, around a release.
void logStreamingApplication(const CNTV2Card& card, int32_t self)
{
  ULWord code = 0;
  int32_t pid = 0;
  card.GetStreamingApplication(code, pid);
  ErrOut("\nStreaming Application is %08X %d this %d\n", unsigned(code), (int)pid, (int)self);
}

std::string ownCommandLine()
{
  FILE* f = fopen("/proc/self/cmdline", "rb");
  if (!f) return std::string();
  char buf[8192];
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == '\0') buf[i] = ' ';
  return std::string(buf, n);
}

// An application code's four bytes, most significant first, for the log; a
// byte that is no printable character (a free claim or an unread code is 0)
// shows as '.', so no NUL ends the line.
std::string codeText(ULWord code)
{
  std::string t;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char c = static_cast<unsigned char>(code >> shift);
    t += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
  }
  return t;
}

} // namespace

int32_t KonaBoardStreamCount()
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  int32_t n = 0;
  for (const auto& c : s_claims) n += c.second.boards;
  return n;
}

std::atomic<bool> CKonaBoard::HookLog::enabled{false};
std::atomic<int> CKonaBoard::PlayFault::at{0};

void CKonaBoard::PlayFault::Raise(int where)
{
  if (at.load(std::memory_order_relaxed) != where) return;
  if (where == 1) throw std::bad_alloc();
  throw where;
}

CKonaBoard::CKonaBoard(CAjaKona* owner, uint32_t deviceIndex, uint32_t channelNumber)
    : CNTV2Card(), m_owner(owner), m_deviceIndex(deviceIndex), m_channelNumber(channelNumber)
{
  // Channel numbers 0 (whole device) and 5 wire like 1.
  m_channel = (channelNumber >= 1 && channelNumber <= 4) ? channelNumber - 1 : 0;
  m_audioSystem = m_channel;
  // The kit's crosspoints of the channel's output and input.
  static const uint32_t kPlayCrosspoints[4] = {0, 1, 6, 7}, kRecCrosspoints[4] = {2, 3, 8, 9};
  m_outCrosspoint = kPlayCrosspoints[m_channel];
  m_recCrosspoint = m_recCrosspoint2 = kRecCrosspoints[m_channel];
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  readSetting(kUnc, "AllowRetailMode", &s_allowRetailMode, true, 0);
  m_owner->m_nmosOverride = 0;
  uint32_t nmos = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "nmosoverride", &nmos, 0) == 0)
    m_owner->m_nmosOverride = int32_t(nmos);
  if (CNTV2Card::Open(UWord(deviceIndex))) m_streamOk = takeBoardStream();
  else ErrOut("Board-%ld: the AJA device does not answer\n", (long)deviceIndex);
  if (!m_streamOk) {
    // Name the holder: its application code and, when that reads, its pid.
    ULWord code = 0, pid = 0;
    if (!ReadRegister(kVRegApplicationCode, code)) code = 0;
    else if (!ReadRegister(kVRegApplicationPID, pid)) pid = 0;
    ErrOut("Video Device Not Aquired %s pid %08X\n", codeText(code).c_str(), unsigned(pid));
  }
}

CKonaBoard::~CKonaBoard()
{
  kitQuietly("closing the board", [&] { Close(); });
  // Close returns early for a board that was already closed or is still
  // opening; the thread must be gone before the card it drives is freed.
  if (!StopTaskThread()) waitTaskEnded();
  freeLastPlayFrame();
  ReleaseHdcamSr();
  CAVCodec::Delete(m_codec);
  m_codec = nullptr;
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  if (m_streamOk) releaseBoardStream();
  if (m_opened && g_ajaShared.m_openCount > 0) g_ajaShared.m_openCount -= 1;
  CNTV2Card::Close();
}

template <typename F> void CKonaBoard::kitQuietly(const char* what, F work)
{
  try {
    work();
  } catch (const std::exception& ex) {
    ErrOut("Kona-%ld: exception %s: %s\n", (long)m_boardNumber, what, ex.what());
  } catch (...) {
    ErrOut("Kona-%ld: exception %s\n", (long)m_boardNumber, what);
  }
}

bool CKonaBoard::takeBoardStream()
{
  bool taken = false;
  kitQuietly("taking the stream", [&] { taken = acquireBoardStream(); });
  return taken;
}

bool CKonaBoard::acquireBoardStream()
{
  DeviceClaim& claim = s_claims[m_deviceIndex];
  if (claim.boards != 0) {
    ++claim.boards;
    return true;
  }
  const bool client = listInText("AjaClientPrograms", ownCommandLine());
  const int32_t self = int32_t(getpid());
  ULWord code = 0;
  int32_t holder = 0;
  GetStreamingApplication(code, holder);
  bool claimed = false;
  if (client) {
    // Client programs work beside the owner without a claim.
  } else if ((code == kAjaAppCode && holder == self) || code == 0 || !processAlive(holder)) {
    // Free, ours, or held by a process that is gone: take it.
    if (code != 0 && holder != self) ReleaseStreamForApplicationWithReference(code, holder);
    claimed = AcquireStreamForApplicationWithReference(kAjaAppCode, self);
    if (!claimed) {
      SetStreamingApplication(kAjaAppCode, self);
      claimed = AcquireStreamForApplicationWithReference(kAjaAppCode, self);
    }
  }
  if (!claimed && !client && !device()) {
    ErrOut("Board-%ld: the AJA device does not answer\n", (long)m_deviceIndex);
    return false;
  }
  if (!claimed && !client) {
    ErrOut("\nStreaming Application Not Aquired in use by %08X %d\n", unsigned(code), (int)holder);
    ULWord c3 = code;
    int32_t q3 = holder;
    GetStreamingApplication(c3, q3);
    char line[400];
    snprintf(line, sizeof line, "AJA Board is in use by %s %s %ld", modulePath(q3).c_str(), codeText(c3).c_str(),
             (long)q3);
    ErrOut("%s\n", line);
    uint32_t sharing = 0;
    readSetting(kUnc, "AllowAJASharing", &sharing, true, 0);
    const std::string own = modulePath(self);
    if (own.empty() || listInText("AjaNoSharingPrograms", own)) return false;
    if (!(sharing == 2 || (sharing == 1 && c3 == kAjaAppCode))) return false;
    // Working beside a live holder: its task mode and host audio stay its own.
    ++claim.boards;
    return true;
  }
  if (claimed) {
    claim.claimed = true;
    // A claim the driver booked under another pid is moved onto ours.
    ULWord c = 0;
    int32_t q = self;
    if (GetStreamingApplication(c, q) && q != self) {
      ErrOut("\nStreaming Application Aquired %08X %d\n", unsigned(c), (int)q);
      SetStreamingApplication(c, self);
      GetStreamingApplication(c, q);
      ErrOut("\nStreaming Application Aquired %08X %d\n", unsigned(c), (int)q);
    }
    ULWord mode = 1;
    bool suspended = false;
    GetEveryFrameServices(mode);
    GetSuspendHostAudio(suspended);
    claim.savedTaskMode = mode;
    claim.savedSuspendHostAudio = suspended;
    if (s_allowRetailMode == 0) SetEveryFrameServices(NTV2_TASK_APPLICATION);
    ErrOut("AJA board task mode %d %d\n", (int)claim.savedTaskMode, (int)s_allowRetailMode);
    SetSuspendHostAudio(true);
  }
  ++claim.boards;
  return true;
}

void CKonaBoard::releaseBoardStream()
{
  auto it = s_claims.find(m_deviceIndex);
  if (it == s_claims.end()) return;
  DeviceClaim& claim = it->second;
  if (claim.boards == 1 && claim.claimed) {
    // The claim may have been made through another board's card; the device
    // state is shared, so this board's card restores it.
    kitQuietly("releasing the stream", [&] {
      SetSuspendHostAudio(claim.savedSuspendHostAudio);
      SetEveryFrameServices(s_allowRetailMode ? NTV2_TASK_RETAIL : claim.savedTaskMode);
      const int32_t self = int32_t(getpid());
      logStreamingApplication(*this, self);
      ReleaseStreamForApplicationWithReference(kAjaAppCode, self);
      logStreamingApplication(*this, self);
    });
  }
  if (claim.boards > 0) --claim.boards;
  if (claim.boards == 0) s_claims.erase(it);
}

bool CKonaBoard::IsMultiChannelDevice() const
{
  return IsKonaIpDevice(m_deviceId) ||
         isIn(m_deviceId, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4, DEVICE_ID_KONA5, DEVICE_ID_CORVID44_8KMK,
                           DEVICE_ID_CORVID44_8K, DEVICE_ID_CORVID44, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K,
                           DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_IO4KPLUS, DEVICE_ID_CORVID88,
                           DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI});
}

namespace {
const std::initializer_list<uint32_t> kPartnerSdi = {
    DEVICE_ID_KONA3G,  DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K,         DEVICE_ID_IO4KUFC,
    DEVICE_ID_KONA4,   DEVICE_ID_KONA4UFC,   DEVICE_ID_CORVID88, DEVICE_ID_CORVID44,     DEVICE_ID_IO4KPLUS,
    DEVICE_ID_KONA5,   DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K};
const std::initializer_list<uint32_t> kPartnerIp = {DEVICE_ID_KONAIP_2022,           DEVICE_ID_KONAIP_4CH_2SFP,
                                                    DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K, DEVICE_ID_KONAIP_2TX_1SFP_J2K,
                                                    DEVICE_ID_KONAIP_1RX_1TX_2110,   DEVICE_ID_KONAIP_2110};
} // namespace

bool CKonaBoard::HasPartnerChannel() const { return isIn(m_deviceId, kPartnerSdi) || isIn(m_deviceId, kPartnerIp); }
bool CKonaBoard::IsMultiChannelSdiDevice() const { return isIn(m_deviceId, kPartnerSdi); }

bool CKonaBoard::IsEmbeddedAudioIn() const { return m_owner && m_owner->EmbeddedAudioIn; }

bool CKonaBoard::IsRgbFrameBuffer() const
{
  if (!m_owner) return false;
  const uint32_t c = m_owner->m_compression, depth = m_owner->m_bitDepth;
  if (isIn(c, {1u, 2u, 4u, 0x40u, 0x80u, 0x100u, 0x200u, 0x800u, 0x2000u, 0x10000u, 0x1000000u, 0x2000000u,
               0x20000000u}) ||
      (c & ~0xFu) == 0x8000u || (c & ~0xFu) == 0x20000u)
    return false;
  if (c == 8 || c == 16) return depth == 24 || depth == 32;
  if (c == 0x1000 || c == 0x10000000u) return depth == 30 || depth == 32;
  return true;
}

int32_t CKonaBoard::SetAudioOffset(uint32_t, int32_t offset)
{
  if (m_owner) m_owner->m_audioOffset = offset;
  return 0;
}

bool CKonaBoard::UsesEmbeddedAudio() const
{
  return m_noAudio != 1 && m_audioMask != 0 && m_owner && (m_owner->EmbeddedAudioIn || m_owner->EmbeddedAudioOut);
}

namespace {
bool sdWithVancCodec(const CAjaKona& o, uint32_t signal)
{
  return o.m_compression == 128 && isIn(signal, {0x1100401Du, 0x1120421Du, 0x11A04019u, 0x11A04219u});
}
} // namespace

bool CKonaBoard::IsVancEnabled() const
{
  return m_owner && m_owner->m_vbNeverAllow != 1 && (m_owner->m_vbEnabled != 0 || sdWithVancCodec(*m_owner, m_signalFormat));
}

// Blanking lines handed to clients as picture: raw blanking kept, or the SD
// codec that carries it.
bool CKonaBoard::IsVancActive() const
{
  return IsVancEnabled() && m_owner->m_compression != 2048 &&
         (m_owner->m_vbSaveRaw != 0 || sdWithVancCodec(*m_owner, m_signalFormat));
}

// 1080p50-60 as one 3G link (level A) rather than SMPTE 372 over two: the
// devices whose own feature table says so, and the 3G-capable ones unless
// the owner records a compressed HD kind or asks for both channels.
bool CKonaBoard::Select1080pHighRate() const
{
  if (isIn(m_deviceId, {DEVICE_ID_KONA5, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK,
                        DEVICE_ID_CORVID44_8K, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA1, DEVICE_ID_KONAIP_2110,
                        DEVICE_ID_KONAIP_25G, DEVICE_ID_IOIP_2110}))
    return true;
  if (!m_owner ||
      !isIn(m_deviceId, {DEVICE_ID_KONALHI, DEVICE_ID_LHI_DVI, DEVICE_ID_KONA3G, DEVICE_ID_CORVID3G,
                         DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4,
                         DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID88, DEVICE_ID_CORVID44, DEVICE_ID_KONAIP_2022,
                         DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAHDMI}))
    return false;
  return !isIn(m_owner->m_compression, {0x100000u, 0x200000u, 0x400000u, 0x800000u}) &&
         m_owner->ForceDualChannelIO == 0;
}

uint32_t KonaAllowRetailMode() { return s_allowRetailMode; }

bool CKonaBoard::IsSupportedDevice() const { return NTV2DeviceIsSupported(m_deviceId); }

bool CKonaBoard::IsKonaLhi() const { return isIn(m_deviceId, {DEVICE_ID_KONALHI, DEVICE_ID_LHI_DVI}); }

bool CKonaBoard::IsSdSignalFormat() const
{
  return isIn(m_signalFormat, {0x1100401Du, 0x1120421Du, 0x1120501Du, 0x1160501Du, 0x11A04019u, 0x11A04219u,
                               0x11A05019u, 0x2110421Du, 0x2120421Eu, 0x21A04219u});
}

bool CKonaBoard::Is720pSignalFormat() const
{
  return isIn(m_signalFormat, {0x22109018u, 0x22109019u, 0x2210901Du, 0x2210901Eu, 0x22109032u, 0x2210903Bu,
                               0x2210903Cu});
}

bool CKonaBoard::CanDo16ChAudio() const
{
  return isIn(m_deviceId, {DEVICE_ID_KONA3G, DEVICE_ID_KONA3GQUAD, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4,
                           DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID44, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA5,
                           DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K});
}

bool CKonaBoard::IsFilmScanFormat() const
{
  return isIn(m_signalFormat, {0x2500C00Eu, 0x2500C00Fu, 0x2510C00Eu, 0x2510C00Fu, 0x4500C00Eu, 0x4500C00Fu,
                               0x4510C00Eu, 0x4510C00Fu, 0x46B10005u});
}

uint32_t CKonaBoard::UsesAesAudio() const { return IsFilmScanFormat() ? 1 : m_aesEbu; }

bool CKonaBoard::IsDualLinkTransferType() const
{
  return m_owner && m_owner->m_transferType == 0x20100000u && m_owner->m_compression == 64;
}

bool CKonaBoard::IsDualLinkMode() const
{
  if (!m_owner) return false;
  const CAjaKona& o = *m_owner;
  const uint32_t c = o.m_compression, t = o.m_transferType, in = o.m_videoInputCurrent;
  if (t == 0x20100000u && c == 64 && in != 0x1000000u && in != 0x2000000u) return true;
  return (c == 2 || c == 0x2000000u || c == 0x10000000u) && isIn(t, {1u, 2u, 0x10000100u, 0x10000400u});
}

bool CKonaBoard::IsHighFrameRateFormat() const
{
  return isIn(m_signalFormat, {0x1380B232u, 0x1380B23Bu, 0x1380B23Cu, 0x2380B22Fu, 0x2380B230u, 0x2380B232u,
                               0x2380B23Bu, 0x2380B23Cu});
}

bool CKonaBoard::IsDualInputSelected() const
{
  return m_owner && isIn(m_owner->m_videoInputCurrent, {2048u, 8192u, 0x40000u, 0x1000000u, 0x2000000u});
}

bool CKonaBoard::CanDo3G() const
{
  return CanDo12G() || NTV2DeviceCanDoWidget(m_deviceId, NTV2_Wgt3GSDIIn1);
}
bool CKonaBoard::CanDo12G() const
{
  return NTV2DeviceCanDoWidget(m_deviceId, NTV2_Wgt12GSDIIn1) || NTV2DeviceCanDoWidget(m_deviceId, NTV2_Wgt12GSDIOut1);
}

bool CKonaBoard::IsOverlayWanted() const
{
  if (m_disableAllOverlays) return false;
  if (m_alwaysOverlay) return true;
  if (m_owner && m_owner->m_overlayTexts && d_ListCount(m_owner->m_overlayTexts) > 0) return true;
  return m_overlayCount != 0;
}

int32_t CKonaBoard::SetLtcFromReference(uint32_t on)
{
  if (on == 0) {
    SetLTCOnReference(false);
    return 1;
  }
  const ULWord inputs = NTV2DeviceGetNumLTCInputs(m_deviceId);
  if (inputs > 0) SetLTCOnReference(inputs < 2 || m_ltcForceFromRef);
  return 1;
}

uint32_t CKonaBoard::ForwardToBoard(uint64_t time, uint64_t rate, uint32_t lines, uint64_t count)
{
  return m_owner ? m_owner->AudioPosToMs(time, uint32_t(rate), lines, count) : 0;
}

uint32_t CKonaBoard::GetFrameStampMs()
{
  const int32_t state = m_transportMode;
  const ULWord crosspoint = (state == 1 || state == 2) ? m_outCrosspoint : m_recCrosspoint;
  FRAME_STAMP stamp;
  GetFrameStamp(crosspoint, 0xFFFFFFFFu, stamp);
  return ForwardToBoard(uint64_t(stamp.acAudioClockCurrentTime), m_owner ? m_owner->m_clockFrequency : 0, 0,
                        uint64_t(stamp.acAudioClockTimeStamp));
}

uint32_t CKonaBoard::SetAudioCadence(uint16_t sampleRate, uint8_t bits, uint32_t tcType)
{
  if (bits != 8 && bits != 16) return 10;
  if (m_zxDetect.sampleRate != sampleRate) {
    m_zxDetect.sampleRate = sampleRate;
    m_zxDetect.selected = bits == 8 ? 0 : 3;
  }
  if (m_ltcReader.SetSampleRate(sampleRate) == 0) m_ltcReader.SelectSampleType(bits == 16 ? 3 : 0);
  if (m_playLtcReader.SetSampleRate(sampleRate) == 0) m_playLtcReader.SelectSampleType(bits == 16 ? 3 : 0);
  m_ltcGenerator.SetSampleRate(sampleRate);
  m_ltcGenerator.SetWide(bits == 16);
  m_audioCadence.samples = 0;
  m_audioCadence.position = 0;
  m_audioCadence.sampleRate = sampleRate;
  m_audioCadence.is16 = bits == 16 ? 1 : 0;
  m_audioCadence.tcType = tcType;
  m_audioCadence.SetRate();
  return 0;
}

void CKonaBoard::Cadence::SetRate()
{
  // The frame rate by the timecode type; 30000/1001 needs a five-frame
  // cycle (8008 samples at 48 kHz), whole rates one frame.
  uint32_t num = 30, den = 1;
  if (tcType == 1 || tcType == 0x80) num = 24;
  else if (tcType == 2 || tcType == 4 || tcType == 32 || tcType == 64) num = 30000, den = 1001;
  else if (tcType == 8 || tcType == 16) num = 25;
  length = den == 1 ? 1 : 5;
  uint64_t done = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint64_t upTo = (uint64_t(sampleRate) * den * (i + 1) + num - 1) / num;
    counts[i] = uint32_t(upTo - done);
    done = upTo;
  }
}

void CKonaBoard::SetModeItem(uint32_t item, uint32_t value)
{
  m_hooks.push_back("SetMode " + std::to_string(item) + " " + std::to_string(value));
}

namespace {

const ULWord kRS422Present = 0x100u, kRS422ByteWaiting = 0x10u;
const ULWord kRS422OpenBits = 0xC9u, kRS422FlushBits = 0xC0u;
// The port's two interrupts, each with the event-handle slot of its number.
const ULWord kSerialInterrupts[2] = {15, 14};
const uint32_t kComReadMs = 8, kComDrainMs = 120, kComWriteMax = 65535;

} // namespace

int32_t CKonaBoard::ComOpen()
{
  ULWord ports = 0, control = 0;
  if (!IsOpen() || !GetNumericParam(kDeviceGetNumSerialPorts, ports) || ports == 0) return 0;
  if (!ReadRegister(kRegRS422Control, control) || !(control & kRS422Present)) return 0;
  if (!WriteRegister(kRegRS422Control, control | kRS422OpenBits)) return 0;
  for (ULWord irq : kSerialInterrupts) {
    // The port is polled, so an interrupt the card refuses costs nothing
    // but is worth a line.
    if (!ConfigureInterrupt(true, irq) || !ConfigureSubscription(true, irq, irq))
      ErrOut("Kona-%ld: serial port interrupt %u not set up\n", (long)m_boardNumber, unsigned(irq));
  }
  return 1;
}

int32_t CKonaBoard::ComClose()
{
  ULWord control = 0;
  if (!IsOpen() || !ReadRegister(kRegRS422Control, control) || !(control & kRS422Present)) return 0;
  if (!WriteRegister(kRegRS422Control, 0)) return 0;
  for (ULWord irq : kSerialInterrupts) ConfigureInterrupt(false, irq);   // the subscriptions stay
  return 1;
}

int32_t CKonaBoard::ComWrite(const void* data, uint32_t length, uint32_t* count)
{
  if (!IsOpen()) return 0;
  if (!data && length) {
    ErrOut("Kona-%ld: serial write of %u bytes without data\n", (long)m_boardNumber, unsigned(length));
    return 0;
  }
  if (length > kComWriteMax) {
    ErrOut("Kona-%ld: serial write of %u bytes cut to %u\n", (long)m_boardNumber, unsigned(length),
           unsigned(kComWriteMax));
    length = kComWriteMax;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t sent = 0;
  // No pacing: the card's transmitter takes the bytes as they come.
  while (sent < length && WriteRegister(kRegRS422Transmit, p[sent])) ++sent;
  if (sent < length)
    ErrOut("Kona-%ld: serial write stopped after %u of %u bytes\n", (long)m_boardNumber, unsigned(sent),
           unsigned(length));
  if (count) *count = sent;
  return sent ? 1 : 0;
}

int32_t CKonaBoard::ComRead(void* data, uint32_t capacity, uint32_t* count)
{
  if (!IsOpen()) return 0;
  if (!data) capacity = 0;
  uint8_t* p = static_cast<uint8_t*>(data);
  const uint32_t start = vsyncGetCurMs();
  uint32_t got = 0;
  ULWord control = 0;
  bool ok = ReadRegister(kRegRS422Control, control);
  while (ok && got < capacity) {
    if (control & kRS422ByteWaiting) {
      ULWord b = 0;
      if (!ReadRegister(kRegRS422Receive, b)) break;
      p[got++] = uint8_t(b & 0xFFu);
    } else if (vsyncMsElapsed(vsyncGetCurMs(), start) >= kComReadMs) {
      break;
    }
    ok = ReadRegister(kRegRS422Control, control);
  }
  if (count) *count = got;
  return got ? 1 : 0;
}

int32_t CKonaBoard::ComFlush(bool drain)
{
  const uint32_t start = vsyncGetCurMs();
  ULWord control = 0;
  if (!IsOpen() || !ReadRegister(kRegRS422Control, control)) return 0;
  WriteRegister(kRegRS422Control, control | kRS422FlushBits);
  if (drain) {
    ULWord b = 0;
    bool ok = ReadRegister(kRegRS422Control, control);
    while (ok && (control & kRS422ByteWaiting) && vsyncMsElapsed(vsyncGetCurMs(), start) < kComDrainMs &&
           ReadRegister(kRegRS422Receive, b))
      ok = ReadRegister(kRegRS422Control, control);
  }
  return 1;
}

int32_t CKonaBoard::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t mask)
{
  m_hooks.push_back("GetRecFrame " + std::to_string(mask));
  if (!m_owner) return -1;
  const int32_t r = m_owner->BaseGetRecFrame(out, kind, mask);
  return r == 0 && (kind & 1u) && !(kind & 0x80u) ? RecordPlanar(out) : r;
}

// Whether a free play frame is held back: a play keeps at most
// "MaxFramesQueue" pictures queued at its speed (five when fast, none
// beyond the card's one or three when slow), and a record that the host
// does not drain gets no more frames to fill.
bool CKonaBoard::playFrameRefused(uint32_t kind)
{
  CAjaKona& o = *m_owner;
  const int32_t state = m_transportMode;
  uint32_t limit = m_maxFramesQueue;
  // Several open handles share the frame pool while the codec translates:
  // each gets the pictures its share of the free pool holds, at least one.
  // No picture size gives that one; previews alone count as one handle.
  if (g_devio.openHandles > 1 && m_codec && m_codec->IsRunning()) {
    const int64_t handles = int64_t(g_devio.openHandles) - int64_t(g_devio.previewHandles);
    const uint64_t image = o.m_vid.bmi.sizeImage;
    const int32_t avail = DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
    uint64_t share = 1;
    if (image && avail > 0) share = uint64_t(avail) / image / uint64_t(handles > 1 ? handles : 1);
    if (share < 1) share = 1;
    if (share > limit && state != 0 && state != 3 && state != 4) share = limit;
    limit = uint32_t(std::min<uint64_t>(share, 0xFFFFFFFFu));
  }
  if ((kind & 1u) && !(kind & 0x100u) && (state == 2 || state == 20)) {
    const uint32_t queued = o.BaseBufsInPlayQ(1, 1);
    const int32_t speed = o.m_state.speed;
    if (!(o.m_state.flags & 0x10) || speed == 65520) return queued > limit;
    if (speed > 16380 || speed < -16380) return queued > 5;
    if (queued > 0) return true;
    return GetCircBufferLevel() > ((m_signalFormat & 0x1FFu) < 50 ? 1u : 3u);
  }
  if (state == 0 || state == 3 || state == 4) {
    const uint32_t held = KonaListCount(o.m_recQ) + (o.m_codec ? o.m_codec->CountRecFrames() : 0);
    return held > limit;
  }
  return false;
}

// The bytes a play frame keeps ahead of its picture: the buffer's lines
// above the picture when the board carries a vertical interval (or plays
// one of the 2K formats that keep it), else the blanking a VBI channel
// sends; 0 when neither.
uint32_t CKonaBoard::playRoomBytes() const
{
  const CAjaKona& o = *m_owner;
  if (IsVancEnabled() || isIn(m_signalFormat, {0x2500C00Eu, 0x2500C00Fu, 0x2510C00Eu, 0x2510C00Fu}))
    return o.m_frameOffsetBytes;
  return o.m_enableVbiVideoChannel ? o.m_vbiBytes : 0;
}

int32_t CKonaBoard::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind, uint32_t mask)
{
  m_hooks.push_back("GetPlayFrame " + std::to_string(bytes) + " " + std::to_string(mask));
  if (!m_owner) return -1;
  if (playFrameRefused(kind)) return -1;
  CAjaKona& o = *m_owner;
  const uint32_t room = (kind & 1u) ? playRoomBytes() : 0;
  if (room) {
    // The room on top of what the caller asked for, so the advance past it
    // leaves the caller's size.
    const uint64_t want = uint64_t(bytes) + room;
    if (want > 0xFFFFFFFFu) {
      ErrOut("[%u]AJA-GetPlayFrame: %u bytes and %u ahead of the picture are too many\n", (unsigned)m_boardNumber,
             (unsigned)bytes, (unsigned)room);
      return -1;
    }
    bytes = uint32_t(want);
  }
  const int32_t r = o.BaseGetPlayFrame(out, bytes, kind);
  if (r == 0) {
    DFRAME* f = out ? *out : nullptr;
    if (room && f && f->data) {
      if (f->capacity <= room) {
        // Never handed out: the advance would leave no picture.
        ErrOut("[%u]AJA-GetPlayFrame: a frame of %u bytes holds no room for %u ahead of the picture\n",
               (unsigned)m_boardNumber, (unsigned)f->capacity, (unsigned)room);
        DFrameMem(DFM_FREE, 0, 0, out);
        *out = nullptr;
        return -1;
      }
      // Black ahead of the picture, in the picture's own layout: the play
      // step sends it as the card's vertical interval.
      vidBlackData(f->data, o.m_vid.bmi.compression, room);
      f->data += room;
      f->capacity -= room;
      if (f->length > f->capacity) f->length = f->capacity;
    }
    return 0;
  }
  // The pool is out of frames: a shuttle gives up at once, anything else
  // waits a moment before the caller asks again.
  const int32_t state = m_transportMode;
  if (state == 17 || state == 19) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return r;
}

namespace {

// The sound a channel takes, by the mask a play frame comes with: the
// pairs, or the first pair for the wider selections that start there.
bool playAudioMaskTaken(uint32_t mask)
{
  switch (mask) {
  case 0x0003: case 0x000F: case 0x003F: case 0x00FF: case 0x000C: case 0x0030: case 0x00C0:
  case 0x0300: case 0x0C00: case 0x3000: case 0xC000:
    return true;
  default:
    return false;
  }
}

} // namespace

int32_t CKonaBoard::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t mask)
{
  try {
    return putPlayFrameUnguarded(frame, kind, value, mask);
  } catch (const std::exception& ex) {
    ErrOut("ERROR: Exception CAjaKona::PutPlayFrame\n%s(%d) ", "modules/devio/ajakona/konaboard", __LINE__);
    ErrOut("Kona-%ld: %s\n", (long)m_boardNumber, ex.what());
  } catch (...) {
    ErrOut("ERROR: Exception CAjaKona::PutPlayFrame\n%s(%d) ", "modules/devio/ajakona/konaboard", __LINE__);
  }
  // The list add sets the frame's owner word and nothing after it frees the
  // frame: a frame so marked is the list's, and freeing it here or by the
  // caller would free it twice. Any other (the original or the one a 4:2:0
  // conversion put in its place) was never handed on: the caller keeps it.
  if (frame && *frame && (*frame)->link[2] != 0) *frame = nullptr;
  try {
    ReportWarning("Exception addeding frame to devio queue");
  } catch (...) {
    ErrOut("WARNING(KonaB-%ld): %s\n", (long)m_boardNumber, "Exception addeding frame to devio queue");
  }
  countPlayDrop();
  return -1;
}

int32_t CKonaBoard::putPlayFrameUnguarded(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t mask)
{
  m_hooks.push_back("PutPlayFrame " + std::to_string(mask));
  if (!m_owner) return -1;
  CAjaKona& o = *m_owner;
  if (!(kind & 1u)) {
    // A record while playing whose sound runs more than ten frames off its
    // pictures is fed the wrong channels: refused, the caller keeps it.
    if (m_transportMode == 20) {
      const int64_t off = int64_t(KonaListCount(o.m_audioPlayQ[0])) - int64_t(KonaListCount(o.m_playQ)) -
                          int64_t(o.m_codec ? o.m_codec->CountPlayFrames() : 0);
      if (off > 10 || off < -10) {
        ReportWarning("Bad audio selection on add play frame");
        return -1;
      }
    }
    if (!playAudioMaskTaken(mask)) {
      ReportWarning("Bad audio selection on add play frame");
      return -1;
    }
    // Sound its pair's list refuses is lost like a refused picture.
    const bool held = frame && *frame;
    const int32_t r = o.BasePutPlayFrame(frame, kind, value, mask);
    if (r != 0 && held && !*frame) countPlayDrop();
    return r;
  }
  if (PlayPlanar(frame) != 0) return -1;
  DFRAME* f = frame ? *frame : nullptr;
  if (!f) return o.BasePutPlayFrame(frame, kind, value, mask);
  // A 2K film-scan picture: "Film2KMode" 1 blanks its first 20 lines, 2 the
  // 20 from line 1536 (the area below the 1536-line image).
  const uint32_t fcc = o.m_vid.bmi.compression;
  const bool planar = fcc == 0x32315659u || fcc == 0x30323449u || fcc == 0x56555949u;   // YV12, I420, IYUV
  if (IsFilmScanFormat() && m_bytesPerLine && f->data && !planar) {
    const size_t span = size_t(20) * m_bytesPerLine;
    const size_t at = o.m_film2KMode == 2 ? size_t(1536) * m_bytesPerLine : 0;
    if ((o.m_film2KMode == 1 || o.m_film2KMode == 2) && at < f->capacity)
      memset(f->data + at, 0, std::min(span, size_t(f->capacity) - at));
  }
  // A live frame: a queue grown past "LiveFrames" (with what the card
  // holds) is cut down first, so live pictures go out late by no more.
  if (f->positionFlags & 0x40000000u) {
    const uint32_t live = g_devioSettings.liveFrames;
    const uint32_t queued = KonaListCount(o.m_playQ);
    const uint32_t held = m_playStatus.acBufferLevel;
    if (queued + held > live + 1 && live > held) {
      ErrOut("LIVE-Q too large channel %d, flushing from %d to %d (%d q, %d buf) ", int(m_channel), int(queued),
             int(live - held), int(live), int(held));
      FlushPlayQ(live - held, false);
    }
  }
  PlayFault::Raise(1);
  return queuePlayPicture(frame, kind, value, mask);
}

void CKonaBoard::countPlayDrop()
{
  const uint32_t n = ++m_playAddDrops;
  ErrOut("Kona-%ld: play frame not queued: dropped (%u so far)\n", (long)m_boardNumber, unsigned(n));
}

int32_t CKonaBoard::queuePlayPicture(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t mask)
{
  const bool held = frame && *frame;
  const int32_t r = m_owner->BasePutPlayFrame(frame, kind, value, mask);
  if (r != 0 && held && !*frame) countPlayDrop();
  PlayFault::Raise(2);
  return r;
}

// Diagnostic only: the PTP lock of the IP device this board drives. The
// status comes from the board's own device, never from whichever device the
// scanner lists first.
void CKonaBoard::logPtpStatus()
{
  CNTV2Card ip;
  PTPStatus st{};
  if (!ip.Open(UWord(m_deviceIndex)) || !ip.GetPTPStatus(st)) return;
  static const char* const kStates[] = {"no ptp", "ptp error", "ptp not locked", "ptp locking", "ptp locked"};
  const uint8_t* g = st.grandmasterId;
  const uint8_t* m = st.masterId;
  ErrOut("PTP lock %02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X %02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X %d %s\n", g[0], g[1],
         g[2], g[3], g[4], g[5], g[6], g[7], m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], (int)st.state,
         st.state < 5 ? kStates[st.state] : "");
}

void CKonaBoard::ResetChannelControl()
{
  const uint32_t system = m_channel <= 3 ? m_channel : 0;
  SetChannelControl(1, 1u << 11, 11, system);   // output paused
  SetChannelControl(1, 1u << 9, 9, system);     // output disabled
}

void CKonaBoard::SetOutputSelect(uint32_t select)
{
  m_outputSelect = select;
  if (select == 1) ResetChannelControl();
  else if (select == 0) WriteRegister(NTV2AudioControlRegister(m_channel), 0, 1u << 11, 11);
}

// Dual-link 4:4:4 out of both SDI connectors for uncompressed RGB on a
// multi-channel board; otherwise two single-link outputs.
void CKonaBoard::setDigitalOutputs()
{
  const uint32_t c = m_owner->m_compression;
  const bool compressed = isIn(c, {1u, 2u, 4u, 8u, 16u, 128u, 256u, 512u, 2048u, 4096u, 0x10000u, 0x1000000u,
                                   0x2000000u, 0x10000000u, 0x80000000u}) ||
                          (c >= 0x8000u && c <= 0x800Fu) || (c >= 0x20000u && c <= 0x2000Fu);
  const bool dual = HasPartnerChannel() && !compressed && m_owner->m_alphaChromaSourceMode == 4;
  SetDualLinkOutputEnable(dual);
  SetDualLinkInputEnable(false);
  SetAlphaFromInput2Bit(0);
  WriteRegister(kVRegInputSelect, dual ? 5 : 0);
  WriteRegister(kVRegDigitalOutput1Select, dual ? 2 : 0);
  WriteRegister(kVRegDigitalOutput2Select, dual ? 2 : 1);
}

// RP188 from the source the owner's timecode code names; LTC from the
// reference connector only for LTC itself.
void CKonaBoard::setTimecodeSource()
{
  const uint32_t src = m_owner->m_tcSource;
  if (isIn(src, {1u, 8u, 16u, 0x10000000u}) || isIn(src, {2u, 32u, 64u})) {
    WriteRegister(kVRegRP188SourceSelect, isIn(src, {2u, 32u, 64u}) ? 0 : 1);
    SetLtcFromReference(0);
  } else if (src == 4) {
    WriteRegister(kVRegRP188SourceSelect, 254);
    SetLtcFromReference(1);
  }
}
bool CKonaBoard::StartThreads()
{
  m_hooks.push_back("StartThreads");
  return StartTaskThread();
}
void CKonaBoard::StopThreads()
{
  m_hooks.push_back("StopThreads");
  StopTaskThread();
}

void CKonaBoard::readSettings()
{
  const char* own = m_owner->m_cfgKey;
  struct Row {
    const char* key;
    const char* name;
    uint32_t* member;
    bool storeDefault;
    uint32_t def;
  };
  m_maxFrameBuffers = 0;
  const Row rows[] = {
      {own, "UseFieldDup", &m_useFieldDup, true, 1},
      {own, "TopFieldInvert", &m_topFieldInvert, true, 0},
      {own, "DisableAllOverlays", &m_disableAllOverlays, true, 0},
      {own, "AlwaysOverlay", &m_alwaysOverlay, true, 0},
      {own, "AllowQuad30Fps", &m_allowQuad30Fps, true, 1},
      {kUnc, "LTCForceFromRef", &m_ltcForceFromRef, true, 0},
      {own, "MaximumFrameBuffers", &m_maxFrameBuffers, true, 0},
  };
  for (const Row& r : rows) readSetting(r.key, r.name, r.member, r.storeDefault, r.def);
  AutoCirculateStop(m_channel, false);
  uint32_t aes = m_aesEbu;
  if (kvCFGValueDword(KV_CFG_SHARED, own, "AESEBU", &aes, 0) == 0) m_aesEbu = aes;
  const Row unc[] = {
      {kUnc, "LimitAudioBufferSize", &m_limitAudioBuffer, true, 0},
      {kUnc, "ForceVTRTC", &m_forceVtrTc, true, 1},
      {kUnc, "DisableRP188", &m_disableRp188, true, 0},
      {kUnc, "AllowBadRP188", &m_allowBadRp188, true, 0},
      {kUnc, "DisableTC", &m_disableTc, true, 0},
      {kUnc, "UseIRIGLtc", &m_useIrigLtc, true, 0},
      {kUnc, "EnablePreRead", &m_enablePreRead, true, 0},
      {kUnc, "AudioDMAChannel", &m_audioDmaChannel, true, 1},
      {kUnc, "SimultaneousRecordPlay", &m_simultaneousRecPlay, true, 0},
      {kUnc, "DisableDualLinkOut", &m_disableDualLinkOut, true, 0},
      {kUnc, "MaxFramesQueue", &m_maxFramesQueue, true, 200},
      {kUnc, "DisableAudioDMA", &m_disableAudioDma, true, 0},
      {kUnc, "GenlockEnable", &m_genlockEnable, false, 0},
      {kUnc, "GenlockSource", &m_genlockSource, false, 0},
      {kUnc, "Force8Channels", &m_force8Channels, false, 0},
      {kUnc, "DefaultLUTEnable", &m_defaultLutEnable, false, 0},
      {kUnc, "DefaultLUTLinear", &m_defaultLutLinear, false, 0},
      {kUnc, "Force64", &m_force64, false, 0},
      {kUnc, "LimitSDI", &m_limitSdi, false, 0},
      {kUnc, "Dither8Bit", &m_dither8Bit, false, 0},
      {kUnc, "RGBRange", &m_rgbRange, false, 0},
  };
  for (const Row& r : unc) readSetting(r.key, r.name, r.member, r.storeDefault, r.def);
  if (m_audioDmaChannel > 7) m_audioDmaChannel = 1;
  if (m_maxFramesQueue > 200) m_maxFramesQueue = 200;
  readSetting(kUnc, "RGBRangeDualLink", &m_rgbRangeDualLink, true, m_rgbRange);
  const Row unc2[] = {
      {kUnc, "IMXD10CaptureOffset", &m_imxD10CaptureOffset, false, 0},
      {kUnc, "RecordFrameDelay", &m_recordFrameDelay, true, 0},
      {kUnc, "UseDVCProHWScale", &m_useDvcProHwScale, false, 0},
      {kUnc, "AudioCaptureOffset", &m_audioCaptureOffset, false, 0},
      {kUnc, "Codec420Type", &m_codec420Type, false, 0},
      {kUnc, "DVCodecType", &m_dvCodecType, false, 0},
      {kUnc, "RP215ForceOnRead", &m_rp215ForceOnRead, false, 0},
      {kUnc, "RP215DisableGenerate", &m_rp215DisableGenerate, false, 0},
      {kUnc, "RP188OverrideDBB", &m_rp188OverrideDbb, false, 0},
  };
  for (const Row& r : unc2) readSetting(r.key, r.name, r.member, r.storeDefault, r.def);
  const int32_t imx = int32_t(m_imxD10CaptureOffset);
  m_imxD10CaptureOffset = uint32_t(imx < -4 ? -4 : imx > 4 ? 4 : imx);
  if (isIn(m_deviceId, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_KONA4, DEVICE_ID_CORVID88,
                        DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA5, DEVICE_ID_KONAIP_25G}))
    m_useDvcProHwScale = 0;
  if (int32_t(m_audioCaptureOffset) < 0) m_audioCaptureOffset = 0;
  if (m_audioCaptureOffset > 10) m_audioCaptureOffset = 10;
  if (m_codec420Type != 1) m_codec420Type = 0;
  if (m_dvCodecType != 1) m_dvCodecType = 0;
  ReadRegister(kVRegAudioSyncTolerance, m_savedAudioSyncTolerance);
  readSetting(kUnc, "AudioSyncTolerance", &m_audioSyncTolerance, false, 0);
  if (m_audioSyncTolerance >= 1 && m_audioSyncTolerance <= 999) m_audioSyncTolerance = 1000;
  readSetting(kUnc, "HorizontalOffset", &m_horizontalOffset, false, 0);
  readSetting(kUnc, "VerticalOffset", &m_verticalOffset, false, 0);
  if (int32_t(m_verticalOffset) < 0 || m_verticalOffset > 4096) m_verticalOffset = 2048;
  m_forceHdmiColorSpace = m_forceHdmiRange = m_forceHdmiProtocol = 0;
  m_tallLines1080 = 1112;
  readSetting(kUnc, "ForceHDMIColorSpace", &m_forceHdmiColorSpace, true, 0);
  readSetting(kUnc, "ForceHDMIRange", &m_forceHdmiRange, true, 0);
  readSetting(kUnc, "BoardTallLines1080", &m_tallLines1080, true, 1112);
  if (m_tallLines1080 != 1112 && m_tallLines1080 != 1114) m_tallLines1080 = 1112;
  readSetting(kUnc, "ForceHDMIProtocol", &m_forceHdmiProtocol, true, 0);
}

int32_t CKonaBoard::Open(uint32_t boardNumber, uint32_t deviceIndex, uint32_t channelNumber)
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  m_opening = 1;
  bool ok = false;
  // A kit call that ends in an exception fails the open like a refused one,
  // so the board can still be closed and give back what it took.
  try {
    ok = openLocked(boardNumber, deviceIndex, channelNumber);
  } catch (const std::exception& ex) {
    ErrOut("ERROR: Exception CKonaBoard::Open: %s\n", ex.what());
  } catch (...) {
    ErrOut("ERROR: Exception CKonaBoard::Open\n");
  }
  m_opening = 0;
  return ok ? 0 : -1;
}

void CKonaBoard::ReportWarning(const char* format, ...)
{
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  m_warnings.push_back(text);
  ErrOut("WARNING(KonaB-%ld): %s\n", (long)m_boardNumber, text);
}

long CKonaBoard::ReportAjaError(const char* call)
{
  const long code = errno;
  ReportWarning("AjaError - %ld (%s): 0x%08lX", (long)m_boardNumber, call, (unsigned long)code);
  return code;
}

bool CKonaBoard::openLocked(uint32_t boardNumber, uint32_t deviceIndex, uint32_t channelNumber)
{
  if (!m_streamOk) return false;
  if (!IsOpen() && !CNTV2Card::Open(UWord(deviceIndex))) return false;
  m_boardNumber = boardNumber;
  m_channelNumber = channelNumber;
  m_deviceId = GetDeviceID();
  if (m_deviceId == DEVICE_ID_NOTFOUND) {
    ErrOut("Board-%ld: the AJA device at index %ld does not answer\n", (long)boardNumber, (long)deviceIndex);
    return false;
  }
  m_entry = m_owner->m_currentEntry;
  if (m_entry < kAjaMaxEntries) g_ajaShared.m_inUse[m_entry] = 1;
  m_opened = 1;
  readSettings();
  m_deviceIndex = deviceIndex;
  SetupChannelBuffers();
  if (IsMultiChannelDevice()) {
    if (channelNumber == 0) SetSDITransmitEnable(m_channel, false);
  } else if (isIn(m_deviceId, {DEVICE_ID_KONA3G, DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
                               DEVICE_ID_KONA5_8KMK})) {
    if (channelNumber > 2) m_noAudio = 1;
  } else if (channelNumber >= 2) {
    m_noAudio = 1;
  }
  if (isIn(m_deviceId, {DEVICE_ID_IO4KPLUS, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4}) ||
      IsKonaIpDevice(m_deviceId))
    WriteRegister(kRegDeviceIdentity, 0x3c000000u);
  if (!m_codec) m_codec = new CAVCodec(m_owner, channelNumber);
  CAjaKona& o = *m_owner;
  // The owner's IP video type by device: 2022-7, J2K or 2110.
  if (m_deviceId == DEVICE_ID_KONAIP_2022) {
    o.m_ipVideoType = 2;
  } else if (isIn(m_deviceId, {DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K, DEVICE_ID_KONAIP_2TX_1SFP_J2K})) {
    o.m_ipVideoType = 8;
  } else if (isIn(m_deviceId, {DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_1RX_1TX_2110, DEVICE_ID_KONAIP_2110,
                               DEVICE_ID_KONAIP_2110_RGB12, DEVICE_ID_IOIP_2110, DEVICE_ID_IOIP_2110_RGB12,
                               DEVICE_ID_KONAIP_25G})) {
    if (o.m_ipVideoType != 1) {
      o.m_ipVideoType = 1;
      uint32_t one = 1;
      kvCFGValueDword(KV_CFG_SHARED, o.m_cfgKey, "VideoType", &one, 1);
    }
  } else {
    o.m_ipVideoType = 0;
  }
  if (isIn(m_deviceId, {DEVICE_ID_CORVID1, DEVICE_ID_KONALHI, DEVICE_ID_CORVID22, DEVICE_ID_CORVID3G,
                        DEVICE_ID_KONALHEPLUS, DEVICE_ID_CORVID24, DEVICE_ID_CORVID88}))
    m_tallLines1080 = 1112;
  // The devices with large frame buffers; not the same set as those with
  // audio on every channel (the UFC boards have them, some IP boards not).
  m_largeFrameDevice =
      isIn(m_deviceId, {DEVICE_ID_KONA3G,        DEVICE_ID_KONA3GQUAD,   DEVICE_ID_CORVID24,      DEVICE_ID_IO4K,
                        DEVICE_ID_IO4KUFC,       DEVICE_ID_KONA4,        DEVICE_ID_KONA4UFC,      DEVICE_ID_CORVID88,
                        DEVICE_ID_CORVID44,      DEVICE_ID_KONAIP_2022,  DEVICE_ID_KONAIP_4CH_2SFP,
                        DEVICE_ID_KONAIP_2110,   DEVICE_ID_IO4KPLUS,     DEVICE_ID_IOIP_2022,     DEVICE_ID_IOIP_2110,
                        DEVICE_ID_KONA1,         DEVICE_ID_KONAHDMI,     DEVICE_ID_KONA5,         DEVICE_ID_KONA5_8KMK,
                        DEVICE_ID_KONA5_8K,      DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,  DEVICE_ID_KONAIP_25G})
          ? 1
          : 0;
  if (m_largeFrameDevice) {
    ULWord size = 0;
    GetFrameBufferSize(m_channel, size);
    if (size != 8) SetFrameBufferSize(m_channel, 8);
  } else {
    SetFrameBufferSize(m_channel, 2);
  }
  SetAudioBufferSize(m_limitAudioBuffer == 1 ? 0 : 1, m_channel);
  if (!IsSupportedDevice() && o.m_bitDepth == 24) {
    ErrOut("24 Bits not allowed switching to 32\n");
    o.m_bitDepth = 32;
  }
  SetInputFrame(m_channel, 0);
  SetOutputFrame(m_channel, 0);
  WriteRegister(kVRegGlobalAudioPlaybackMode, 2);
  ApplyVideoLimiting();
  SetHDMIOutProtocol(m_forceHdmiProtocol);
  // Colour correction off on this channel and, on a board with a partner
  // channel, on the other of the first pair.
  for (NTV2Channel ch : {m_channel, NTV2Channel(m_channel == 0 ? 1 : 0)}) {
    if (ch != m_channel && !HasPartnerChannel()) break;
    SetColorCorrectionOutputBank(ch, 0);
    SetColorCorrectionOutputBank(ch, 0);
    SetColorCorrectionMode(ch, 0);
  }
  const ULWord maxAudio = NTV2DeviceGetMaxAudioChannels(m_deviceId);
  if (maxAudio >= 8) m_audioChannels = 8;
  if (maxAudio == 16 || maxAudio == 8 || maxAudio == 6) {
    setAudioSystemChannels(maxAudio);
    m_audioChannels = maxAudio;
  } else if (maxAudio == 2) {
    setAudioSystemChannels(6);
    m_audioChannels = 2;
  } else {
    m_audioChannels = 0;
  }
  if (m_force8Channels && m_audioChannels > 8) m_audioChannels = 8;
  WriteRegister(NTV2AudioControlRegister(m_channel), 1, 0x4000u, 14);
  const ULWord emb = NTV2DeviceGetNumEmbeddedAudioInputChannels(m_deviceId);
  const ULWord n = emb < maxAudio ? emb : maxAudio;
  m_audioChannelMask = n > 8 ? ((1u << n) - 1u) : maxAudio >= 8 ? 255u : maxAudio >= 6 ? 0x3Fu : maxAudio >= 2 ? 3u : 0u;
  if (m_force8Channels) m_audioChannelMask &= 0xFFu;
  if (IsKonaIpDevice(m_deviceId)) {
    if (m_owner->m_nmosOverride && ConfigureIpNetwork(deviceIndex, m_channel) == -1) {
      ErrOut("Board-%ld: the IP device refused its network settings\n", (long)boardNumber);
      return false;
    }
    logPtpStatus();
  }
  if (m_deviceId == DEVICE_ID_KONAHDMI && !isIn(o.m_videoInputCurrent, {0x100000u, 0x200000u, 0x400000u})) {
    o.m_videoInputCurrent = 0x100000;
    kvCFGValueDword(KV_CFG_SHARED, o.m_cfgKey, "VideoInputCurrent", &o.m_videoInputCurrent, 1);
  }
  // No blanking lines on IP devices, nor for the first board's camera-raw
  // compression (which also keeps one board a channel).
  const bool rawOnFirst = boardNumber == 0 && o.m_compression == 0x10000000u;
  if (rawOnFirst || IsKonaIpDevice(m_deviceId)) {
    o.m_vbWord = o.m_vbEnabled = o.m_vbSaveRaw = 0;
    if (rawOnFirst) g_ajaShared.UseBothBoardChannels = 0;
  }
  SetChannelDirection(1, true);
  if (!IsMultiChannelDevice()) SetChannelDirection(0, true);
  if (channelNumber < 2) SetSyncSource(m_genlockEnable, m_genlockSource, 0);
  // 64-bit transfers: forced by the setting, else reported as the card has them.
  if (m_force64) {
    if (m_largeFrameDevice || isIn(m_deviceId, {DEVICE_ID_CORVID1, DEVICE_ID_KONALHI, DEVICE_ID_IOEXPRESS,
                                                DEVICE_ID_KONALHEPLUS, DEVICE_ID_IOXT, DEVICE_ID_TTAP})) {
      ULWord dma = 0;
      if (ReadRegister(kRegDMAControl, dma)) WriteRegister(kRegDMAControl, dma | 0x10u);
    }
  } else {
    ULWord dma = 0;
    ReadRegister(kRegDMAControl, dma);
    if (dma & 0x10u) ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DecIOKonaB): %s\n", "AJA-Force64 ");
    if (dma & 0x20u) ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DecIOKonaB): %s\n", "AJA-Is64 ");
  }
  setDigitalOutputs();
  m_threadRun = 1;
  if (!StartThreads()) ReportWarning("Unable to to create thread");
  EnableOutputInterrupt(m_channel);
  EnableInputInterrupt(m_channel);
  EnableInterrupt(4);
  SubscribeOutputVerticalEvent(m_channel);
  SubscribeInputVerticalEvent(m_channel);
  ResetChannelControl();
  m_outputSelect = 1;
  if (o.m_smpteEncodeChannel == 0) {
    bool paused = false;
    if (!GetAudioOutputPause(m_audioSystem, paused)) SetAudioOutputPause(m_audioSystem, true);
  }
  ResetChannelControl();
  setTimecodeSource();
  // A device that vanished during the set-up answers nothing more: the open fails
  // cleanly rather than leaving a half-set channel behind.
  if (!device()) {
    ErrOut("Board-%ld: the AJA device went away while the channel opened\n", (long)boardNumber);
    return false;
  }
  return true;
}

bool CKonaBoard::Close()
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  if (m_opening) return false;
  if (m_closed) return true;   // nothing is left to stop or free
  m_closed = true;
  // The owner may have asked the thread to end already; it is joined here.
  if (m_threadRun || m_task) {
    m_threadRun = 0;
    StopThreads();
  }
  // A thread that did not end keeps the card and the frames it uses.
  const bool threadLive = ThreadAlive();
  if (threadLive) ErrOut("Kona-%ld: the task thread still runs: the channel is left to it\n", (long)m_boardNumber);
  if (IsOpen() && !threadLive) kitQuietly("closing the channel", [&] { closeChannel(); });
  if (!threadLive) freeLastPlayFrame();
  // Each board gives back what it took: its own entry and the partner it
  // reserved.
  if (m_entry < kAjaMaxEntries) g_ajaShared.m_inUse[m_entry] = 0;
  if (m_partnerEntry < kAjaMaxEntries) g_ajaShared.m_inUse[m_partnerEntry] = 0;
  m_entry = m_partnerEntry = 0xFFFFFFFFu;
  return true;
}

void CKonaBoard::setAudioSystemChannels(ULWord count)
{
  const ULWord most = NTV2DeviceGetMaxAudioChannels(m_deviceId);
  ULWord n = count < most ? count : most;
  if (m_force8Channels && n > 8) n = 8;
  SetNumberAudioChannels(n, m_audioSystem);
  // The board's blocks hold 16, 8, else 6 channels a sample frame.
  m_boardAudioChannels = kona::blockChannels(n);
}

int32_t CKonaBoard::EnableAudChan(uint32_t allowed, uint32_t wanted)
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  // The task thread's steps read the formats and masks set here.
  std::lock_guard<std::recursive_mutex> steps(m_boardLock);
  if (!device()) {
    ErrOut("Board-%ld: EnableAudChan: the AJA device does not answer\n", (long)m_boardNumber);
    return -1;
  }
  CAjaKona& o = *m_owner;
  const ULWord ctl = NTV2AudioControlRegister(m_channel);
  WriteRegister(kRegAudioOutputSourceMap, 0x3210);
  m_audioMask = allowed & (wanted | m_audioMask);
  SetAudioBufferSize(m_limitAudioBuffer == 1 ? 0 : 1, m_channel);
  auto cut = [&](ULWord count) {
    static const struct {
      ULWord count;
      uint32_t mask;
    } kCuts[] = {{2, 0x3}, {6, 0x3F}, {8, 0xFF}, {16, 0xFFFF}};
    for (const auto& c : kCuts)
      if (c.count == count) {
        ErrOut("Aja supports %u channel audio\n", (unsigned)count);
        allowed &= c.mask;
        wanted &= c.mask;
        return true;
      }
    return false;
  };
  if (!cut(NTV2DeviceGetNumEmbeddedAudioInputChannels(m_deviceId))) {
    if (m_deviceId != DEVICE_ID_KONAHDMI) {
      boardWarning("Board does not have 8 channel indicator");
      return -1;
    }
    cut(NTV2DeviceGetNumHDMIAudioInputChannels(m_deviceId));
  }
  if (m_noAudio == 1) {
    ErrOut("Aja does NOT support audio\n");
    m_audioMask = 0;
    return -1;
  }
  // Embedded source: the channel's own SDI input feeds its audio system.
  SetChannelOutputControl(m_channel, m_channel);
  const ULWord e = (m_channel >= 1 && m_channel <= 3) ? m_channel : 0;
  SetSDIOutputAudioSystem(m_channel, e);
  SetSDIOutputDS2AudioSystem(m_channel, e);
  if (m_deviceId == DEVICE_ID_KONAHDMI) {
    if (o.Use8ChannelHDMIAudio) {
      SetHDMIInputAudioSource(0, 0, true);
      SetAudioSystemInputSource(m_audioSystem, 3, m_channel);
    } else {
      SetHDMIInputAudioSource(0, 0, false);
    }
    ULWord flag = 0;
    GetHDMIInputAudioChannels(flag);
    ErrOut("HDMI Input using %d channels\n", flag == 0 ? 8 : 2);
  } else {
    SetAudioSystemInputSource(m_audioSystem, 0, m_channel);
  }
  SetEmbeddedAudioClock(0, m_audioSystem);
  if (m_deviceId != DEVICE_ID_KONAHDMI) {
    ULWord input = m_channel;
    if (o.AudioAesEbuBnc) {
      SetChannelControl(0, 1u << 26, 26, m_channel);
      input = 0;
    }
    SetAudioSystemInputSource(m_audioSystem, 1, input);
  }
  WriteRegister(kRegAud1Control, o.Audio12Encoded ? 1 : 0, 1u << 19, 19);
  WriteRegister(ctl, 3, 0x300, 8);
  WriteRegister(ctl, 0, 0x200, 9);
  // "Force8Channels" makes a 16-channel board an 8-channel one.
  const ULWord most = NTV2DeviceGetMaxAudioChannels(m_deviceId);
  const ULWord n = m_force8Channels && most > 8 ? 8 : most;
  uint32_t count = 0, mask = 0;
  if (n >= 16 && allowed >= 0xFF) {
    if (n == 32) count = 32, mask = 0xFFFFFFFFu;
    else if (n == 24) count = 24, mask = 0xFFFFFFu;
    else if (allowed > 0xFF) count = 16, mask = 0xFFFF;
    else count = 8, mask = 0xFF;
    setAudioSystemChannels(count);
  } else if (n >= 8) {
    count = 8, mask = 0xFF, allowed = 0xFF;
    setAudioSystemChannels(8);
  } else if (n >= 6) {
    // A 6-channel board keeps its three pairs.
    count = 6, mask = 0x3F, allowed &= 0x3F;
    setAudioSystemChannels(6);
  } else if (n >= 2) {
    count = 2, mask = 0x3, allowed = 0x3;
    setAudioSystemChannels(8);
  } else {
    allowed = 0;
  }
  m_audioChannels = count;
  const uint32_t finalMask = mask & allowed;
  WriteRegister(ctl, 1, 1u << 14, 14);
  WriteRegister(ctl, 0, 1u << 15, 15);
  WriteRegister(ctl, 0, 1u << 13, 13);
  SetAudioOutputMonitorSource(o.AudioMonitorPair, m_channel);
  WriteRegister(ctl, 0, 0x301, 0);
  WriteRegister(ctl, 0x300, 0x301, 0);
  ULWord source = 0, embedded = 0;
  GetAudioSystemInputSource(m_channel, source, embedded);
  SetAudioSystemInputSource(m_channel, m_aesEbu ? 1 : 0, embedded);

  XJQAUDIO& a = o.m_aud;
  const uint16_t bits = uint16_t(o.m_audioBits);
  memset(&a, 0, sizeof a);
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.avgBytesPerSec = 192000;
  a.wfx.bitsPerSample = bits;
  a.wfx.blockAlign = uint16_t(bits == 16 ? 2 * 2 : 2 * 4);
  a.fccType = 0x73647561u;  // 'auds' in memory order
  a.scale = a.wfx.blockAlign;
  a.rate = 48000;
  // One frame's bytes: the rate words give frames per second.
  a.suggestedBufferSize = o.m_vid.rate ? uint32_t(uint64_t(192000) * o.m_vid.scale / o.m_vid.rate) : 0;
  a.quality = -1;
  a.sampleSize = a.wfx.blockAlign;
  snprintf(a.name, sizeof a.name, "%s", "XJQ5000 Direct 48k");
  o.SetAudioCadence(48000);
  o.m_audioChannels = finalMask;
  if (o.m_vid.scale) {
    m_audioXferBytes = 0x20000;
    m_sampleCadence.SetFromFps(48000, o.m_vid.rate, o.m_vid.scale);
    m_sampleCadence.total = m_sampleCadence.remainder = m_sampleCadence.lastStep = 0;
    m_sampleCadence.Advance();
  }
  // The saved audio-input selection goes to the board's own mode handling.
  uint32_t input = o.m_audioInputCurrent;
  if (kvCFGValueDword(KV_CFG_SHARED, o.m_cfgKey, "AudioInputCurrent", &input, 0) == 0) o.m_audioInputCurrent = input;
  SetModeItem(200, o.m_audioInputCurrent);
  SetModeItem(201, o.m_audioInputSecond);
  AutoCirculateStop(m_channel, false);
  return (wanted & finalMask) ? 0 : -1;
}
