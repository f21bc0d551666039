#include "deltacast.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "capturecommon.h"
#include "devio.h"
#include "deviocodec.h"
#include "devioinusefifo.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"

using namespace videomaster;

namespace {

constexpr uint32_t kYuv2 = 0x32767579u;
constexpr uint32_t kV210 = 0x76323130u;   // the boards' code for v210
// The "Compression" setting that packs pictures as v210.
constexpr uint32_t kCompressionV210 = 8192;

// The "Compression" setting whose record holds CineForm frames.
constexpr uint32_t kCompressionCineForm = 4096;
constexpr uint32_t kCfhd = 0x44484643u;

// The "Compression" settings that hand pictures over as 32-bit RGB.
bool compressionIsRgb(uint32_t c) { return c == 0x4000u || c == 0x200000u || c == 0x800000u; }

CDevio* makeDeltaCast(uint32_t flags) { return new CAVDeltaCast(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_DELTACAST, makeDeltaCast, nullptr); }
} g_registrar;

struct Detect {
  uint32_t standard, one, other;
};
const Detect kDetect[] = {
    {0, 0x2380B219u, 0x2380B219u},  {1, 0x2380B21Du, 0x2380B21Eu},  {2, 0x1380B219u, 0x1380B219u},
    {3, 0x1380B21Du, 0x1380B21Eu},  {4, 0x22109032u, 0x22109032u},  {5, 0x2210903Bu, 0x2210903Cu},
    {6, 0x11A04219u, 0x11A04219u},  {7, 0x1120421Du, 0x1120421Du},  {8, 0x2380B217u, 0x2380B218u},
    {9, 0x2380B23Bu, 0x2380B23Cu},  {10, 0x2380B232u, 0x2380B232u}, {11, 0x4380B217u, 0x4380B218u},
    {12, 0x4380B219u, 0x4380B219u}, {13, 0x4380B21Du, 0x4380B21Eu}, {14, 0x22109018u, 0x22109018u},
    {15, 0x22109019u, 0x22109019u}, {16, 0x2210901Du, 0x2210901Eu}, {26, 0x2640F017u, 0x2640F018u},
    {27, 0x2640F019u, 0x2640F019u}, {28, 0x2640F01Du, 0x2640F01Eu}, {29, 0x2640F032u, 0x2640F032u},
    {30, 0x2640F03Bu, 0x2640F03Cu}, {31, 0x26410017u, 0x26410018u}, {32, 0x26410019u, 0x26410019u},
    {33, 0x2641001Du, 0x2641001Eu},
};

// The rasters this board carries.
constexpr uint32_t kRasters[] = {0x380B2, 0x640F0, 0x64100, 0x21090, 0x1A040, 0x1A042, 0x10040, 0x12042};

const uint32_t kRxTypes[] = {0, 1, 9, 10, 20, 21, 22, 23, 44, 45, 46, 47};
const uint32_t kTxTypes[] = {2, 3, 11, 12, 33, 34, 35, 36, 48, 49, 50, 51};

uint32_t unbcd(uint8_t b) { return uint32_t(b >> 4) * 10u + (b & 15u); }
uint8_t bcd(uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// Pause (1) and a pause from stop (18, parked) both hold the output.
bool pausedState(int32_t s) { return s == 1 || s == 18; }

// The record's picture code in the board description (item 60003) and the
// status line (item 60004); RGB (code 0) gives its bit count.
struct FormatText {
  uint32_t code;
  const char* description;
  const char* suffix;
};
constexpr FormatText kFormatTexts[] = {
    {kYuv2, "YCbCr8 ", "-YCrCb8"},
    {kV210, "YCbCr10 ", "-YCrCb10"},
    {0x30313276u, "YCbCr10 ", "-YCrCb10"},   // v210 in the other byte order
    {0x59313067u, "YCbCr10DPX ", nullptr},
};
const FormatText* formatTextOf(uint32_t code)
{
  for (const FormatText& t : kFormatTexts)
    if (t.code == code) return &t;
  return nullptr;
}

} // namespace

namespace {

void put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

} // namespace

size_t DeltaCastCaptionArea(const VHD_ANCPACKET* packets, size_t count, uint8_t* area, size_t cap, uint32_t* flags)
{
  *flags = 0;
  if (!count || cap < 8) return 0;
  // Caption bytes stop at 8191; an element starts only below 7912.
  if (cap > 8191) cap = 8191;
  const VHD_ANCPACKET* caption = nullptr;
  for (size_t i = 0; i < count; ++i)
    if (packets[i].did == 0x61 && packets[i].sdid == 1) caption = &packets[i];
  memset(area, 0x80, 4);
  size_t L = 4;
  if (caption && cap >= size_t(caption->dataCount) + 11) {
    L = CaptureCaptionPacket(area, caption->did, caption->sdid, caption->dataCount, caption->userData);
  }
  // The ST 436 block: its length, its packet count, one element a packet.
  size_t at = L + 4;
  uint32_t n = 0;
  for (size_t i = 0; i < count && at < 7912; ++i) {
    const VHD_ANCPACKET& p = packets[i];
    // The line the packet came on (not the ancillary stream it was read from).
    const size_t took = CaptureSt436Element(area + at, cap - at, p.line, 1, 4, p.did, p.sdid, p.dataCount, p.userData);
    if (!took) break;
    at += took;
    ++n;
  }
  put16(area + L, uint32_t(at - L - 2));
  put16(area + L + 2, n);
  *flags = 0x1000u | 0x20000u;
  return L;
}

uint32_t DeltaCastSignalOf(uint32_t standard, uint32_t divisor)
{
  for (const Detect& d : kDetect)
    if (d.standard == standard) return divisor == 1 ? d.one : d.other;
  return 0x1380B21Du;
}

void DeltaCastStandardOf(uint32_t code, uint32_t* standard, uint32_t* divisor)
{
  const uint32_t rateByte = code & 0xFFu;
  const bool ntsc = code == 0x1100401Du || code == 0x1120421Du || code == 0x2110421Du;
  *divisor = (rateByte == 0x17 || rateByte == 0x1D || rateByte == 0x3B || ntsc) ? 1 : 0;
  for (const Detect& d : kDetect)
    if (d.one == code || d.other == code) {
      *standard = d.standard;
      return;
    }
  // The interlaced and segmented variants the detection table does not name.
  switch (code) {
  case 0x11A04019u:
  case 0x21A04219u: *standard = 6; return;
  case 0x1100401Du:
  case 0x2110421Du: *standard = 7; return;
  case 0x1380B23Bu:
  case 0x1380B23Cu: *standard = 9; return;
  case 0x1380B232u: *standard = 10; return;
  default: break;
  }
  *standard = 1;
  *divisor = 0;
}

uint32_t CAVDeltaCast::Logged(uint32_t code, const char* what) const
{
  if (code != VHDERR_NOERROR) {
    ErrOut("%s (0x%08X)\n", what, code);
    ErrOut("ERROR(DevIODeltaCast): %s\n", VHD_ERRORCODE_ToPrettyString(code));
  }
  return code;
}

CAVDeltaCast::CAVDeltaCast(uint32_t openFlags) : CBoardFamily(openFlags, BoardFamilyMember::DeltaCast)
{
  m_boardKind = DEVIO_KIND_DELTACAST;
  m_bits = 8;
  m_compression = 0x1000000u;
  CaptureDefaultVideo(m_vid);
  m_signalFormat = 0x2380B21Du;
  m_monitorVid = m_vid;
  DevioMakeAudioRecordLists(this);
  DevioMakeAudioPlayLists(this);
}

CAVDeltaCast::~CAVDeltaCast() { Close(); }

int32_t CAVDeltaCast::Open(uint32_t mask, uint32_t value, uint32_t flags, void* name)
{
  CDevio::Open(mask, value, flags, name);
  // The board's own settings (its key is "XJQ\\Internal<n>"); missing ones
  // keep the defaults and are not written back.
  CaptureReadSetting(m_cfgKey, "Bits", &m_bits);
  CaptureReadSetting(m_cfgKey, "Compression", &m_compression);
  CaptureReadSetting(m_cfgKey, "AudioBits", &m_audioBits);
  CreateCodec(0);
  // The configured format, used while the input carries none (-1: the
  // process default).
  uint32_t configured = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "SignalFormat", &configured, 0) == 0)
    m_signalFormat = configured == 0xFFFFFFFFu ? g_devio.defaultSignalFormat : configured;
  uint32_t version = 0, boards = 0;
  if (const uint32_t e = VHD_GetApiInfo(&version, &boards)) {
    Logged(e, "ERROR: Cannot query VideoMaster information");
    return -1;
  }
  ErrOut("VideoMaster SDK v%02d.%02d.%04d - %u board(s) detected\n", version >> 24, (version >> 16) & 0xFF,
         version & 0xFFFF, boards);
  if (boards == 0) {
    ErrOut("STATUS(DevIODeltaCast): %s\n", "No DELTACAST boards detected");
    return -1;
  }
  if (const char* model = VHD_GetBoardModel(0)) ErrOut("DELTACAST board %u: %s\n", 0u, model);
  if (Logged(VHD_OpenBoardHandle(0, &m_board, nullptr, 0), "ERROR: Cannot open DELTACAST board handle") != 0) {
    m_board = nullptr;
    return -1;
  }
  VHD_GetBoardProperty(m_board, VHD_CORE_BP_BOARD_TYPE, &m_boardType);
  VHD_GetBoardProperty(m_board, VHD_CORE_BP_NB_RXCHANNELS, &m_rxChannels);
  VHD_GetBoardProperty(m_board, VHD_CORE_BP_NB_TXCHANNELS, &m_txChannels);
  ErrOut("Board type: %u\n", m_boardType);
  ErrOut("RX channels: %u, TX channels: %u\n", m_rxChannels, m_txChannels);
  VHD_SetBoardProperty(m_board, VHD_CORE_BP_BYPASS_RELAY, 0);
  uint32_t ch = DevioBoardNumberFromFlags(flags) + g_devioSettings.skipBoards;
  if (ch > 11) ch = 0;
  if (m_rxChannels > ch) Logged(VHD_OpenStreamHandle(m_board, kRxTypes[ch], 0x2000001, nullptr, &m_rx, nullptr),
                                "ERROR: Cannot open RX0 stream");
  if (m_txChannels > ch) Logged(VHD_OpenStreamHandle(m_board, kTxTypes[ch], 0x2000001, nullptr, &m_tx, nullptr),
                                "ERROR: Cannot open TX0 stream");
  // The input's standard, when it carries one, decides the format.
  uint32_t standard = VHD_STANDARD_NONE, divisor = 0;
  if (m_rx && VHD_GetStreamProperty(m_rx, VHD_SDI_SP_VIDEO_STANDARD, &standard) == 0 && standard != VHD_STANDARD_NONE) {
    VHD_GetStreamProperty(m_rx, VHD_SDI_SP_CLOCK_DIVISOR, &divisor);
    m_signalFormat = DeltaCastSignalOf(standard, divisor);
  }
  DeltaCastStandardOf(m_signalFormat, &m_standard, &m_divisor);
  m_familyAudioMask = m_audioChannels = 3;
  m_videoChannels = mask ? mask : 1;
  m_state.command = 19;
  m_run = true;
  return 0;
}

void CAVDeltaCast::StartWorker()
{
  std::call_once(m_workerOnce, [this] {
    m_workerStarted = true;
    m_thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "Devio::DeltaCas");
      Worker();
    });
  });
}

uint32_t CAVDeltaCast::OpenVideo(uint32_t mask)
{
  std::unique_lock<std::recursive_mutex> g(m_frameLock, std::defer_lock);
  if (m_workerStarted) g.lock();
  m_videoChannels = mask ? mask : 1;
  BoardRaster r{};
  if (!BoardRasterOf(m_signalFormat, kRasters, &r)) {
    m_signalFormat = 0x1380B21Du;
    BoardRasterOf(m_signalFormat, kRasters, &r);
  }
  m_frameRepeat = r.width == 1280 ? 2 : 1;
  m_vid.bmi.width = r.width;
  m_vid.bmi.height = r.height;
  m_vid.frame = {0, 0, r.width, r.height};
  m_vid.rate = r.rate;
  m_vid.scale = r.scale;
  m_translate = m_compression == kCompressionCineForm;
  if (m_translate) {
    // CineForm of the card's 4:2:2 pictures: v210 at 10 bits, else 8-bit.
    m_bitDepth = m_bits == 10 ? 10 : 8;
    m_vid.bmi.compression = m_vid.fccHandler = kCfhd;
    m_vid.bmi.bitCount = 24;
    m_vid.bytesPerLine = m_bitDepth == 10 ? CaptureV210LineBytes(uint32_t(r.width)) : uint32_t(r.width) * 2u;
  } else if (m_compression == kCompressionV210) {
    m_vid.bmi.compression = m_vid.fccHandler = kV210;
    m_vid.bmi.bitCount = 20;
    m_vid.bytesPerLine = CaptureV210LineBytes(uint32_t(r.width));
    m_bits = m_bitDepth = 10;
  } else if (compressionIsRgb(m_compression)) {
    // B G R A bytes, top row first, as the card's RGB packing holds them.
    m_vid.bmi.compression = m_vid.fccHandler = 0;
    m_vid.bmi.bitCount = 32;
    m_vid.bytesPerLine = uint32_t(r.width) * 4u;
    m_bitDepth = 8;
  } else {
    m_vid.bmi.compression = m_vid.fccHandler = kYuv2;
    m_vid.bmi.bitCount = 16;
    m_vid.bytesPerLine = uint32_t(r.width) * 2u;
    m_bitDepth = 8;
  }
  m_vid.bmi.sizeImage = m_vid.bytesPerLine * uint32_t(r.height);
  m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
  m_pictureBytes = m_vid.bmi.sizeImage;
  // What the translator decodes into: a picture of the card's.
  m_frameBytesBase = m_translate ? int32_t(m_pictureBytes) : 0;
  m_framePeriodMs = 1000.0 * double(r.scale) / double(r.rate);
  m_sys.width = r.width;
  m_sys.height = r.height;
  m_sys.rate = r.rate;
  m_sys.scale = r.scale;
  m_monitorVid = m_vid;
  // The card's RGB buffers hold the top row first, and a display reads a
  // 32-bit RGB record of positive height bottom row first: the monitor is
  // told top-down so it shows the picture upright.
  if (m_vid.bmi.compression == 0) m_monitorVid.bmi.height = -m_monitorVid.bmi.height;
  return 0;
}

int32_t CAVDeltaCast::SetAudioInfo(const XJQAUDIO* aud)
{
  DevioScopeTakesAudio(this, aud);
  return 0;
}

int32_t CAVDeltaCast::SetInfo(const XJQVIDEO* vid)
{
  DevioScopeTakesVideo(this, vid);
  return 0;
}

uint32_t CAVDeltaCast::OpenAudio(uint32_t mask)
{
  std::unique_lock<std::recursive_mutex> g(m_frameLock, std::defer_lock);
  if (m_workerStarted) g.lock();
  const bool wide = m_audioBits > 16;
  const uint32_t block = wide ? 8 : 4;
  m_audioChannels = m_familyAudioMask = mask ? mask : 3;
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = 2;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.bitsPerSample = uint16_t(wide ? 32 : 16);
  m_sixteenBitSound = !wide;
  m_aud.wfx.blockAlign = uint16_t(block);
  m_aud.wfx.avgBytesPerSec = 48000u * block;
  m_aud.scale = block;
  m_aud.rate = m_aud.wfx.avgBytesPerSec;
  m_aud.sampleSize = block;
  m_aud.suggestedBufferSize = wide ? 192000 : 96000;
  return 0;
}

uint32_t CAVDeltaCast::BufferPacking() const
{
  if (m_compression == kCompressionV210 || (m_compression == kCompressionCineForm && m_bitDepth == 10))
    return VHD_BUFPACK_VIDEO_YUV422_10;
  if (compressionIsRgb(m_compression)) return VHD_BUFPACK_VIDEO_RGB_32;
  return VHD_BUFPACK_VIDEO_YUV422_8;
}

bool CAVDeltaCast::StartReceive()
{
  if (m_rxStarted) return true;
  if (!m_rx) return false;
  VHD_SetStreamProperty(m_rx, VHD_SDI_SP_VIDEO_STANDARD, m_standard);
  VHD_SetStreamProperty(m_rx, VHD_SDI_SP_CLOCK_DIVISOR, m_divisor);
  VHD_SetStreamProperty(m_rx, VHD_CORE_SP_BUFFER_PACKING, BufferPacking());
  if (Logged(VHD_StartStream(m_rx), "ERROR: Cannot start RX0 stream") != 0) return false;
  m_rxStarted = true;
  return true;
}

bool CAVDeltaCast::StartTransmit()
{
  if (m_txStarted) return true;
  if (!m_tx) return false;
  VHD_SetStreamProperty(m_tx, VHD_SDI_SP_VIDEO_STANDARD, m_standard);
  VHD_SetStreamProperty(m_tx, VHD_SDI_SP_CLOCK_DIVISOR, m_divisor);
  VHD_SetStreamProperty(m_tx, VHD_CORE_SP_BUFFER_PACKING, BufferPacking());
  if (Logged(VHD_StartStream(m_tx), "ERROR: Cannot start TX0 stream") != 0) return false;
  m_txStarted = true;
  return true;
}

void CAVDeltaCast::StopStreams()
{
  if (m_rxStarted) {
    VHD_StopStream(m_rx);
    ErrOut("DeltaCast RX stream stopped\n");
  }
  if (m_txStarted) {
    VHD_StopStream(m_tx);
    ErrOut("DeltaCast TX stream stopped\n");
  }
  m_rxStarted = m_txStarted = false;
}

int32_t CAVDeltaCast::SetMode(MEDIACMD* cmd)
{
  const int32_t r = SetModeLocked(cmd);
  // The CineForm row's translator starts with the first transport command
  // (avOpen goes on filling the records after OpenVideo, and the thread
  // reads them as it starts), outside the frame lock its jobs' targets use.
  if (cmd && m_translate && cmd->command >= 0 && cmd->command <= 4) StartCodec();
  return r;
}

int32_t CAVDeltaCast::SetModeLocked(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  if (m_run) StartWorker();
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  const int32_t c = cmd->command;
  if (c == 2 && !m_tx) return -1;
  if ((c == 3 || c == 4) && !m_rx) return -1;
  if (c == 2 && m_rxStarted) {
    VHD_StopStream(m_rx);
    m_rxStarted = false;
  }
  if ((c == 3 || c == 4) && m_txStarted) {
    VHD_StopStream(m_tx);
    m_txStarted = false;
  }
  const int32_t was = m_state.command;
  if (c == 0) StopStreams();
  if (c == 1) {
    // The frame the output stands on; those the card has not sent yet go
    // with the restart below.
    const int32_t shown = ShownNumber();
    if (shown >= 0) m_standing = shown;
  }
  if (c == 0 || c == 3 || c == 4) m_standing = -1;
  if (c == 0 || c == 1 || c == 3 || c == 4 || (c == 2 && pausedState(was))) m_sentNumbers.clear();
  if (c == 1) {
    // The receive side stops; the transmit side is restarted empty, so the
    // output stands on what it showed and a still can go out at the next
    // tick (the play frames still on the card are not shown).
    if (m_rxStarted) VHD_StopStream(m_rx);
    if (m_txStarted) VHD_StopStream(m_tx);
    m_rxStarted = m_txStarted = false;
  }
  if (c == 2 && pausedState(was)) {
    // Stills queued while paused are not frames of the play: played, the
    // first frame would go out twice, the first time with its sound. A
    // still on the card not yet shown goes with the restart.
    DropQueuedStills();
    if (m_txStarted) VHD_StopStream(m_tx);
    m_txStarted = false;
  }
  if (c == 0 || c == 3 || c == 4) m_queuedStills.clear();   // their queues are cleared
  if (c == 0 || c == 2) {
    // A new play: its sound is expected until a picture goes without.
    m_expectSound = true;
    m_silentTcs.clear();
  }
  m_soundCame.notify_all();   // a picture held for its sound looks again
  const int32_t r = CBoardFamily::SetMode(cmd);
  if (c == 4 && m_codec) {
    // The family's record (3) gives the CineForm record its identifier and
    // information record; this board's second record command does too.
    if (m_vid.bmi.compression == kCfhd) m_codec->SetNewGuid();
    m_codec->SetMetaData(&m_info);
  }
  if (c == 1) {
    StartTransmit();
  } else if (c == 2) {
    m_framesPlayed = 0;
    StartTransmit();
  } else if (c == 3 || c == 4) {
    StartReceive();
  }
  return r;
}

int32_t CAVDeltaCast::ShownNumber()
{
  if (!m_txStarted || m_sentNumbers.empty()) return -1;
  uint32_t waiting = 0;
  if (VHD_GetStreamProperty(m_tx, VHD_CORE_SP_BUFFERQUEUE_FILLING, &waiting) != 0) return -1;
  return waiting < m_sentNumbers.size() ? m_sentNumbers[m_sentNumbers.size() - 1 - waiting] : -1;
}

int32_t CAVDeltaCast::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  if (msOut) *msOut = m_lastFrameMs;
  const int32_t s = m_state.command;
  int32_t n = m_startFrame;
  if (s == 3 || s == 4 || s == 20) {
    n = m_startFrame + m_recordCount;
  } else if (s == 2) {
    // The frame on the output: the newest handed over less those waiting.
    // Before the first of them goes out, it still shows what it stood on.
    const int32_t shown = ShownNumber();
    if (shown >= 0) n = shown;
    else if (m_standing >= 0) n = m_standing;
    else if (!m_sentNumbers.empty()) n = m_sentNumbers.front();
  } else if (pausedState(s) && m_standing >= 0) {
    n = m_standing;   // what the paused output shows
  }
  if ((s == 2 || pausedState(s)) && m_videoMonitorHandle) {
    // Playing or paused, the picture shown stands on the display monitor:
    // its first video board answers (none: no board).
    CDevio* shown = m_videoMonitorHandle->videoBoards[0];
    if (!shown || shown == this) return int32_t(AV_ERR_NO_BOARD);
    if (statusOut) statusOut->frameNumber = n;
    return shown->Frame(statusOut, msOut, 1);
  }
  if (statusOut) {
    statusOut->frameNumber = n;
    statusOut->ms = m_lastFrameMs;
  }
  return n;
}

int32_t CAVDeltaCast::SetModeItem(MEDIACMD* cmd)
{
  if ((cmd->item == 417 || cmd->item == 611) && cmd->command == 14) {
    // The input as the receive stream sees it now.
    uint32_t standard = VHD_STANDARD_NONE, divisor = 1;
    if (m_rx && VHD_GetStreamProperty(m_rx, VHD_SDI_SP_VIDEO_STANDARD, &standard) == 0 &&
        standard != VHD_STANDARD_NONE) {
      VHD_GetStreamProperty(m_rx, VHD_SDI_SP_CLOCK_DIVISOR, &divisor);
      cmd->value = int32_t(DeltaCastSignalOf(standard, divisor));
      char text[64];
      DevioModeCopyText(cmd, 0, DevioSignalFormatName(uint32_t(cmd->value), text, 21));
    } else {
      cmd->value = 0;
      DevioModeCopyText(cmd, 0, "Not Connected");
    }
    cmd->flags |= 0x2040u;
    return cmd->value;
  }
  if ((cmd->item == 60003 || cmd->item == 60004) && cmd->command == 14) {
    const uint32_t code = m_vid.bmi.compression;
    const long bits = long(m_vid.bmi.bitCount);
    const FormatText* known = formatTextOf(code);
    char signal[64];
    DevioSignalFormatName(m_signalFormat, signal, 21);
    char t[192];
    if (cmd->item == 60003) {
      char word[32];
      if (code == 0) snprintf(word, sizeof word, "BGRA%ld ", bits);
      else if (known) snprintf(word, sizeof word, "%s", known->description);
      else snprintf(word, sizeof word, "[0x%08lX] ", static_cast<unsigned long>(code));
      snprintf(t, sizeof t, "%sv%da%d, %s", word, __builtin_popcount(m_videoChannels),
               __builtin_popcount(m_audioChannels), signal);
      DevioModeCopyText(cmd, 0, t);
      cmd->value = 1;
      cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
      return 1;
    }
    const uint32_t n = m_openFlags & 0xFFu;
    const uint32_t board = (m_openFlags & 0x1000u) || n > 64 ? 0 : n;
    char suffix[32];
    if (code == 0) {
      snprintf(suffix, sizeof suffix, "-BGRA%ld", bits);
    } else if (known && known->suffix) {
      snprintf(suffix, sizeof suffix, "%s", known->suffix);
    } else {
      // The code's four characters, lowest byte first.
      char four[5];
      for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (8 * i)) & 0xFFu);
        four[i] = c >= 0x20 && c < 0x7F ? c : '?';
      }
      four[4] = 0;
      snprintf(suffix, sizeof suffix, "-%s", four);
    }
    snprintf(t, sizeof t, "Int. %ld %s%s", long(board), signal, suffix);
    DevioModeCopyText(cmd, 0, t);
    cmd->value = int32_t(strlen(t));
    return cmd->value;
  }
  return CBoardFamily::SetModeItem(cmd);
}

void CAVDeltaCast::Worker()
{
  while (m_run) {
    int32_t state;
    bool rx, tx;
    {
      std::lock_guard<std::recursive_mutex> g(m_frameLock);
      state = m_state.command;
      rx = m_rxStarted;
      tx = m_txStarted;
    }
    if ((state == 0 || state == 3 || state == 4 || state == 20) && rx) ReceiveOne();
    else if (state == 2 && tx) PlayOne();
    else if (!(pausedState(state) && tx && StillOne())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void CAVDeltaCast::ReceiveOne()
{
  HANDLE_SLOT slot = nullptr;
  const uint32_t e = VHD_LockSlotHandle(m_rx, &slot, 20);
  if (e == VHDERR_TIMEOUT || e == VHDERR_NOTSTARTED) return;
  if (e != 0) {
    Logged(e, "ERROR: Cannot lock RX slot");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  uint8_t* data = nullptr;
  uint32_t size = 0;
  VHD_GetSlotBuffer(slot, 0, &data, &size);
  uint64_t capturedNs = 0;
  const bool captured = VHD_GetSlotCaptureTime(slot, &capturedNs) == 0;
  if (size && size != m_pictureBytes) {
    // Not one picture of the record's layout (the input carries another
    // packing or raster): never queued as if it were.
    if (!m_sizeLogged) ErrOut("ERROR: DeltaCast RX slot of %u bytes, the record's picture is %u; not recorded\n",
                              (unsigned)size, (unsigned)m_pictureBytes);
    m_sizeLogged = true;
    size = 0;
  }
  DFRAME* v = nullptr;
  if (size && DFrameMem(DFM_ALLOC, size, 0, &v) == 0 && v) {
    memcpy(v->data, data, size);
    v->length = size;
  }
  const uint32_t fps = m_vid.scale ? (m_vid.rate + m_vid.scale / 2) / m_vid.scale : 30;
  VHD_TIMECODE tc;
  tc.which = 0;
  uint32_t tcFrames = 0;
  const bool haveTc = VHD_SlotExtractTimecode(slot, &tc) == 0;
  if (haveTc)
    tcFrames = unbcd(tc.bytes[0]) + fps * (unbcd(tc.bytes[1]) + 60u * (unbcd(tc.bytes[2]) + 60u * unbcd(tc.bytes[3])));
  // Ancillary packets of streams 1-10, at most 64 a frame.
  std::vector<VHD_ANCPACKET> anc;
  for (uint32_t stream = 1; stream <= 10 && anc.size() < 64; ++stream) {
    uint32_t n = 0;
    if (VHD_SlotAncGetNbPackets(slot, stream, 0, &n) != 0) continue;
    for (uint32_t i = 0; i < n && anc.size() < 64; ++i) {
      VHD_ANCPACKET p;
      if (VHD_SlotAncGetPacket(slot, stream, 0, i, &p) == 0) anc.push_back(p);
    }
  }
  VHD_AUDIOPAIR pair;
  VHD_SlotExtractAudio(slot, &pair);
  VHD_UnlockSlotHandle(slot);

  // The capture time is the card's stamp of the frame, not the moment this
  // thread got to it: a worker the machine held back still times each frame
  // at its own frame slot. It is carried onto the millisecond clock as how
  // long ago the card took it. On the host's own clock the stamp converts
  // directly: the difference of two readings would move it by however long
  // this thread was held between them.
  uint32_t now = vsyncGetCurMs();
  if (captured) {
    const uint64_t freq = vsyncGetFrequency();
    if (freq && vsyncMsIsHostClock()) {
      now = uint32_t(capturedNs / freq * 1000 + capturedNs % freq * 1000 / freq);
    } else {
      const uint64_t counter = vsyncGetCounter();
      if (freq && counter >= capturedNs) now -= uint32_t((counter - capturedNs) * 1000 / freq);
    }
  }
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  m_lastFrameMs = now;
  const int32_t number = m_frameCounter++;
  const int32_t state = m_state.command;
  const bool recording = (state == 3 || state == 4 || state == 20) && m_recQ &&
                         (m_endFrame < 0 || m_startFrame + m_recordCount < m_endFrame);
  DFRAME* a = nullptr;
  // The record's sample size: 16-bit words (the high half of the card's)
  // for AudioBits up to 16, else the 32-bit words as they come.
  const uint32_t width = m_sixteenBitSound ? 2 : 4;
  if (!pair.samples.empty() && DFrameMem(DFM_ALLOC, uint32_t(pair.samples.size() * width), 0, &a) == 0 && a) {
    if (width == 2) {
      int16_t* out = reinterpret_cast<int16_t*>(a->data);
      for (size_t i = 0; i < pair.samples.size(); ++i) out[i] = int16_t(pair.samples[i] >> 16);
    } else {
      memcpy(a->data, pair.samples.data(), pair.samples.size() * 4);
    }
    a->length = uint32_t(pair.samples.size() * width);
  }
  if (v) {
    v->ms = now;
    v->frameNumber = recording ? m_startFrame + m_recordCount : number;
    v->tc1 = haveTc ? tcFrames : uint32_t(number);
    v->ub1 = haveTc ? tc.userBits : 0;
    v->tc2 = v->tc1;
    uint32_t flags = 0;
    const size_t L = DeltaCastCaptionArea(anc.data(), anc.size(), v->caption, sizeof(v->caption), &flags);
    v->captionLength = uint32_t(L);
    v->captionFlags = L ? flags : 0;
  }
  if (a && v) {
    a->ms = now;
    a->frameNumber = v->frameNumber;
    a->tc1 = v->tc1;
  }
  // The monitors, the scope and the first pair's meters see every received
  // frame; the preview takes a recorded picture's copy, any other picture
  // itself.
  if (v) AddVidMon(v, 1);
  if (a) {
    PcAudioPeakRms(a->data, a->length, width * 8u, &m_pairLevelA[0], &m_pairLevelB[0]);
    // Loudness over the pair's sample frames (two channels of `width` bytes).
    MeasureLoudness(a->length / (2u * width), 2, int32_t(width * 8u), a->data);
    AddAudMon(a, 0);
  }
  if (!recording || !v) {
    if (v) PreviewQueueAdd(&v, 1);
    freeFrame(v);
    freeFrame(a);
    ++m_framesReceived;
    return;
  }
  PreviewQueueAdd(&v, 0);
  // The sound first: a reader takes a picture as soon as it is listed and
  // its pair with it, so the pair must be there by then.
  if (a) {
    if (m_audioRecQ[0]) d_ListAddHead(m_audioRecQ[0], a);
    else freeFrame(a);
  }
  // With the translator running, recorded pictures become its frames first.
  d_List* into = m_translate && m_codec && m_codec->IsRunning() ? m_codec->GetCompRecList() : m_recQ;
  if (!d_ListAddHead(into, v)) freeFrame(v);
  ++m_recordCount;
  // Counted once both records are queued: the record queues are read
  // without the frame lock, so a reader that sees the count finds them.
  ++m_framesReceived;
}

void CAVDeltaCast::EmbedOwnTimecode(HANDLE_SLOT slot, const DFRAME* f) const
{
  const uint32_t fps = m_vid.scale ? (m_vid.rate + m_vid.scale / 2) / m_vid.scale : 30;
  // The frame's first timecode as it is: 0 is 00:00:00:00, not "none".
  const uint32_t t = f->tc1;
  VHD_TIMECODE tc;
  tc.which = 0;
  tc.bytes[0] = bcd(t % fps);
  tc.bytes[1] = bcd((t / fps) % 60);
  tc.bytes[2] = bcd((t / (fps * 60)) % 60);
  tc.bytes[3] = bcd((t / (fps * 3600)) % 24);
  tc.userBits = f->ub1;
  VHD_SlotEmbedTimecode(slot, &tc);
}

void CAVDeltaCast::NoteSent(int32_t number)
{
  m_sentNumbers.push_back(number);
  while (m_sentNumbers.size() > 16) m_sentNumbers.pop_front();
}

uint32_t CAVDeltaCast::OutputTicks() const
{
  uint32_t n = 0;
  VHD_GetStreamProperty(m_tx, VHD_CORE_SP_SLOTS_COUNT, &n);
  return n;
}

DFRAME* CAVDeltaCast::SoundFor(const DFRAME* picture)
{
  d_List* l = m_audioPlayQ[0];
  DFRAME* a = l ? static_cast<DFRAME*>(d_ListTail(l)) : nullptr;
  if (a && a->tc1 != picture->tc1 &&
      std::find(m_silentTcs.begin(), m_silentTcs.end(), a->tc1) != m_silentTcs.end()) {
    // The sound of a picture that already went without it: sent with this
    // picture, every later picture would carry the sound before its own.
    ErrOut("DeltaCast: sound of timecode %u came after its picture, dropped\n", (unsigned)a->tc1);
    DFRAME* late = static_cast<DFRAME*>(d_ListRemoveTail(l));
    freeFrame(late);
    a = static_cast<DFRAME*>(d_ListTail(l));
  }
  return a;
}

void CAVDeltaCast::PlayOne()
{
  DFRAME* f = nullptr;
  DFRAME* a = nullptr;
  uint32_t rgbPitch = 0;
  {
    std::unique_lock<std::recursive_mutex> g(m_frameLock);
    if (m_vid.bmi.compression == 0) rgbPitch = m_vid.bytesPerLine;
    DFRAME* oldest = m_playQ ? static_cast<DFRAME*>(d_ListTail(m_playQ)) : nullptr;
    if (oldest) {
      a = SoundFor(oldest);
      // A source queues a frame's sound with its picture or just after it,
      // before the next picture: pictures queued behind one without sound
      // mean a source without sound (a clip without, or a dead one).
      if (!a && d_ListCount(m_playQ) > 1) m_expectSound = false;
      if (!a && m_expectSound && m_audioPlayQ[0]) {
        // Its sound may be a moment behind it: the picture waits, at most
        // until the output's next frame time (counted by the card, so a
        // dead source costs one frame, and a stepped clock waits for it).
        const uint32_t ticks = OutputTicks();
        auto unchanged = [&] {
          return m_run && m_state.command == 2 && m_txStarted && m_playQ && d_ListTail(m_playQ) == oldest;
        };
        m_heldForSound = oldest->frameNumber;
        while (unchanged() && !(a = SoundFor(oldest)) && m_expectSound && d_ListCount(m_playQ) == 1 &&
               OutputTicks() == ticks)
          m_soundCame.wait_for(g, std::chrono::milliseconds(2));
        m_heldForSound = -1;
        // A command or a clear came meanwhile: the next turn looks again.
        if (!unchanged()) return;
        if (!a) {
          // None came in time: the source has no sound for now, and the
          // pictures after this one do not wait until some comes again.
          m_expectSound = false;
          ErrOut("DeltaCast: frame %d goes without sound (none came by its frame time)\n", (int)oldest->frameNumber);
        }
      }
      f = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
      if (a) {
        a = static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[0]));
      } else {
        m_silentTcs.push_back(oldest->tc1);
        if (m_silentTcs.size() > 8) m_silentTcs.pop_front();
      }
    }
  }
  if (!f) {
    // Nothing queued: a quarter frame before looking again.
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(FramePeriodMs() * 250.0)));
    return;
  }
  HANDLE_SLOT slot = nullptr;
  uint32_t e;
  while ((e = VHD_LockSlotHandle(m_tx, &slot, 20)) == VHDERR_TIMEOUT && m_run) {
  }
  if (e != 0) {
    if (e != VHDERR_TIMEOUT) Logged(e, "ERROR: Cannot lock TX slot");
    std::lock_guard<std::recursive_mutex> g(m_frameLock);
    // Not lost: back to the oldest end of the queue for the next turn.
    if (m_playQ) d_ListAddTail(m_playQ, f);
    else freeFrame(f);
    if (a && m_audioPlayQ[0]) d_ListAddTail(m_audioPlayQ[0], a);
    else freeFrame(a);
    return;
  }
  uint8_t* data = nullptr;
  uint32_t size = 0;
  VHD_GetSlotBuffer(slot, 0, &data, &size);
  const uint32_t n = f->length < size ? f->length : size;
  uint32_t turned = 0;
  if (rgbPitch && n >= rgbPitch) {
    // The play record is 32-bit RGB of positive height, so the frames come
    // bottom row first; the card's RGB buffer holds the top row first.
    const uint32_t rows = n / rgbPitch;
    for (uint32_t y = 0; y < rows; ++y)
      memcpy(data + size_t(y) * rgbPitch, f->data + size_t(rows - 1 - y) * rgbPitch, rgbPitch);
    turned = rows * rgbPitch;
  } else {
    memcpy(data, f->data, n);
  }
  // Each frame leaves with its own timecode.
  EmbedOwnTimecode(slot, f);
  if (a) {
    VHD_AUDIOPAIR pair;
    if (m_sixteenBitSound) {
      // 16-bit words go out as the high half of the card's 32-bit ones.
      const int16_t* in = reinterpret_cast<const int16_t*>(a->data);
      pair.samples.resize(a->length / 2);
      for (size_t i = 0; i < pair.samples.size(); ++i) pair.samples[i] = int32_t(uint32_t(uint16_t(in[i])) << 16);
    } else {
      pair.samples.assign(reinterpret_cast<const int32_t*>(a->data),
                          reinterpret_cast<const int32_t*>(a->data) + a->length / 4);
    }
    VHD_SlotEmbedAudio(slot, &pair);
  }
  {
    // Noted with the hand-over, so what the card holds and the numbers
    // noted agree for Frame.
    std::lock_guard<std::recursive_mutex> g(m_frameLock);
    // The monitors and the scope take RGB pictures top row first, as the
    // card's received ones: they are shown the turned picture that went out.
    if (turned && (m_videoMonitorHandle || m_scope)) memcpy(f->data, data, turned);
    if (Logged(VHD_UnlockSlotHandle(slot), "ERROR: Cannot unlock TX slot") == 0) NoteSent(f->frameNumber);
    // The monitors show what went out.
    AddVidMon(f, 1);
  }
  freeFrame(f);
  freeFrame(a);
  ++m_framesPlayed;
}

int32_t CAVDeltaCast::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t audioMask)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  DFRAME* f = frame ? *frame : nullptr;
  // Any other put of a listed address (a frame freed and handed out again)
  // is not the still it was.
  auto at = std::find(m_queuedStills.begin(), m_queuedStills.end(), f);
  if (at != m_queuedStills.end()) m_queuedStills.erase(at);
  // The still is what the output shows paused: the monitors show it too.
  if (f && (kind & 1u) && value == 0 && pausedState(m_state.command)) AddVidMon(f, 1);
  const int32_t r = CBoardFamily::PutPlayFrame(frame, kind, value, audioMask);
  if (r == 0 && f && value == 0 && pausedState(m_state.command)) m_queuedStills.push_back(f);
  if (r == 0 && !(kind & 1u) && (audioMask & 3u)) {
    // Sound on the carried pair: a picture held for it may go.
    m_expectSound = true;
    m_soundCame.notify_all();
  }
  return r;
}

void CAVDeltaCast::QueuedNow(size_t* stills, uint32_t* pictures, uint32_t* sounds)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  *stills = m_queuedStills.size();
  *pictures = m_playQ ? d_ListCount(m_playQ) : 0;
  *sounds = m_audioPlayQ[0] ? d_ListCount(m_audioPlayQ[0]) : 0;
}

DFRAME* CAVDeltaCast::TakeQueuedStill()
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  // The older stills and every still's sound are freed: a paused output is silent.
  std::vector<DFRAME*> rest;
  DFRAME* newest = DevioTakeStills(m_playQ, m_audioPlayQ, DEVIO_AUDIO_PAIRS, m_queuedStills, rest);
  for (DFRAME* f : rest) freeFrame(f);
  return newest;
}

void CAVDeltaCast::DropQueuedStills()
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  std::vector<DFRAME*> gone;
  if (DFRAME* f = DevioTakeStills(m_playQ, m_audioPlayQ, DEVIO_AUDIO_PAIRS, m_queuedStills, gone)) gone.push_back(f);
  for (DFRAME* f : gone) freeFrame(f);
  if (!gone.empty()) ErrOut("DeltaCast: play drops %u still frame(s) queued while paused\n", unsigned(gone.size()));
}

bool CAVDeltaCast::StillOne()
{
  // Under the lock throughout: a play command either finds the still
  // queued (and drops it) or on the card (and restarts the output).
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  if (!pausedState(m_state.command) || !m_txStarted) return false;
  DFRAME* f = TakeQueuedStill();
  if (!f) return false;
  HANDLE_SLOT slot = nullptr;
  const uint32_t e = VHD_LockSlotHandle(m_tx, &slot, 0);
  if (e != 0) {
    if (e != VHDERR_TIMEOUT) Logged(e, "ERROR: Cannot lock TX slot for a still");
    // No room yet: the still waits for the next turn, still a still.
    if (m_playQ && d_ListAddHead(m_playQ, f)) m_queuedStills.push_back(f);
    else freeFrame(f);
    return false;
  }
  uint8_t* data = nullptr;
  uint32_t size = 0;
  VHD_GetSlotBuffer(slot, 0, &data, &size);
  memcpy(data, f->data, f->length < size ? f->length : size);
  EmbedOwnTimecode(slot, f);
  const bool sent = Logged(VHD_UnlockSlotHandle(slot), "ERROR: Cannot unlock TX slot for a still") == 0;
  if (sent) m_standing = f->frameNumber;
  freeFrame(f);
  if (sent) ++m_stillsSent;
  return sent;
}

int32_t CAVDeltaCast::Close()
{
  // The worker is joined before anything it uses goes; its waits are bounded.
  m_run = false;
  if (m_thread.joinable()) m_thread.join();
  // The translator next: nothing feeds it now, and its jobs deliver into
  // the queues cleared below.
  DeleteCodec();
  m_translate = false;
  if (!m_board) return 0;
  ClearRecQ();
  ClearPlayQ();
  m_queuedStills.clear();
  StopStreams();
  if (m_rx) VHD_CloseStreamHandle(m_rx);
  if (m_tx) VHD_CloseStreamHandle(m_tx);
  m_rx = m_tx = nullptr;
  VHD_SetBoardProperty(m_board, VHD_CORE_BP_BYPASS_RELAY, 1);
  VHD_CloseBoardHandle(m_board);
  m_board = nullptr;
  return CDevio::Close();
}
