/*
 * Drives one DekTec capture port as a board of the Devio framework, from probing the device to
 * queueing its pictures and sound. Open attaches the first device of a table scanned once per
 * process, probes the input and prepares a matrix row with a callback; the matrix itself starts
 * with the first transport command in SetMode. From then on the matrix calls OnFrame, and Receive
 * copies a good frame into pooled buffers for monitors, meters, preview and record queues.
 * Receive, SetMode and Frame share state under m_frameLock. OpenVideo must run before OpenAudio,
 * which sizes its buffers from the picture rate.
 */
#include "dektec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "capturecommon.h"
#include "deviocodec.h"
#include "devioinusefifo.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"

namespace {

// Both codes hold their first character in the high byte: this one reads 2vuy from the top, the
// next one v210. The rest of the class tells 8-bit from 10-bit pictures by comparing against these
// two values.
constexpr uint32_t kYuv2 = 0x32767579u;
constexpr uint32_t kV210 = 0x76323130u;

CDevio* makeDekTec(uint32_t flags) { return new CDekTec(flags); }
struct Registrar {
  // Runs during static initialisation, so the factory is registered without an explicit call from
  // elsewhere.
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_DEKTEC, makeDekTec, nullptr); }
} g_registrar;

struct SubValue {
  int sub;
  uint32_t code;
};
// Pairs the card's sub-standard numbers with the program's signal codes. Both lookups scan from
// the top and stop at the first match, so numbers and codes must stay unique. The top hex digit of
// a code is the scan kind that OpenVideo reads, as the 4 in 0x4380B217.
const SubValue kSubValues[] = {
    {50, 0x2640F032u}, {52, 0x2640F03Bu}, {54, 0x2640F03Cu}, {56, 0x2380B232u}, {57, 0x1380B232u},
    {58, 0x2380B23Bu}, {59, 0x1380B23Bu}, {60, 0x2380B23Cu}, {61, 0x1380B23Cu}, {62, 0x2640F017u},
    {63, 0x2640F018u}, {64, 0x2640F019u}, {65, 0x2640F01Du}, {66, 0x2640F01Eu}, {67, 0x1380B219u},
    {68, 0x1380B21Du}, {69, 0x1380B21Eu}, {70, 0x2380B217u}, {71, 0x2380B218u}, {72, 0x2380B219u},
    {73, 0x2380B21Du}, {74, 0x2380B21Eu}, {75, 0x4380B217u}, {76, 0x4380B218u}, {77, 0x4380B219u},
    {78, 0x4380B21Du}, {79, 0x4380B21Eu}, {80, 0x22109017u}, {81, 0x22109018u}, {82, 0x22109019u},
    {83, 0x2210901Du}, {84, 0x2210901Eu}, {85, 0x22109032u}, {86, 0x2210903Bu}, {87, 0x2210903Cu},
    {88, 0x1120421Du}, {89, 0x11A04219u},
};

struct ResultText {
  uint32_t code;
  const char* name;
};
const ResultText kResults[] = {
    {0x1000, "DTAPI_E_ATTACHED"},     {0x1001, "DTAPI_E_BUF_TOO_SMALL"}, {0x1002, "DTAPI_E_DEV_DRIVER"},
    {0x1007, "DTAPI_E_FIFO_FULL"},    {0x1008, "DTAPI_E_IN_USE"},        {0x1009, "DTAPI_E_INVALID_BUF"},
    {0x100B, "DTAPI_E_INVALID_FLAGS"}, {0x100C, "DTAPI_E_INVALID_MODE"}, {0x100D, "DTAPI_E_INVALID_RATE"},
    {0x100E, "DTAPI_E_INVALID_SIZE"}, {0x1010, "DTAPI_E_NO_DEVICE"},     {0x1011, "DTAPI_E_NO_LOOPBACK"},
    {0x1012, "DTAPI_E_NO_SUCH_DEVICE"}, {0x1013, "DTAPI_E_NO_SUCH_OUTPUT"}, {0x1014, "DTAPI_E_NO_DT_OUTPUT"},
    {0x1015, "DTAPI_E_NOT_ATTACHED"}, {0x1016, "DTAPI_E_NOT_FOUND"},     {0x1017, "DTAPI_E_NOT_SUPPORTED"},
    {0x1018, "DTAPI_E_DEVICE"},       {0x1019, "DTAPI_E_TOO_LONG"},      {0x101A, "DTAPI_E_UNDERFLOW"},
    {0x101B, "DTAPI_E_NO_SUCH_INPUT"}, {0x101C, "DTAPI_E_NO_DT_INPUT"},  {0x103A, "DTAPI_E_UNSUP_CONV"},
    {0x103B, "DTAPI_E_OUTBUF_TOO_SMALL"}, {0x103C, "DTAPI_E_CONFIG"},    {0x103D, "DTAPI_E_TIMEOUT"},
};

// The descriptor table is filled on the first open and kept for the process.
std::mutex g_scanLock;
std::vector<dtapi::DtDeviceDesc> g_devices;
// Set after a complete scan, under g_scanLock. A failed scan leaves it false, so the next Open
// tries again.
bool g_scanned = false;

// The rasters this board carries.
constexpr uint32_t kRasters[] = {0x380B2, 0x380C0, 0x640F0, 0x64100, 0x21090, 0x1A040, 0x1A042, 0x12042};

// Stores the low 16 bits with the high byte first, so 0x0123 becomes 01 23. Larger values lose
// their upper bits.
void put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

} // namespace

// Lays out the area as L bytes of caption data, a 2-byte length, a 2-byte packet count and then
// the ST 436 elements. The return value is L alone, not the total, so a reader finds the block at
// area + L. Without a caption packet, four bytes of 0x80 hold the place and L is 4. A return of 0
// means nothing usable was written, though chosen may already be set.
size_t DekTecCaptionArea(const dtapi::DtMxAncPacket* packets, size_t count, int32_t frameHeight, uint8_t* area,
                         size_t cap, uint32_t* flags, const dtapi::DtMxAncPacket** chosen)
{
  *flags = 0;
  *chosen = nullptr;
  if (!count || cap < 8) return 0;
  for (size_t i = 0; i < count; ++i) {
    const dtapi::DtMxAncPacket& p = packets[i];
    // Accepts a CEA-708 packet (0x61/1) or an OP-47 packet (0x43/2). The first one in packet order
    // wins, whatever its kind, and the flag set below tells the two apart.
    if ((p.did == 0x61 && p.sdid == 1) || (p.did == 0x43 && p.sdid == 2)) {
      *chosen = &p;
      break;
    }
  }
  memset(area, 0x80, 4);
  size_t L = 4;
  if (const dtapi::DtMxAncPacket* c = *chosen) {
    // The 11 spare bytes must cover the caption packet's own overhead plus the 4 bytes of length
    // and count. The subtraction cap - at further down is unsigned and would wrap if L + 4 went
    // past cap.
    if (cap < size_t(c->dc) + 11) return 0;
    L = CaptureCaptionPacket(area, c->did, c->sdid, c->dc, c->udw);
    *flags |= c->did == 0x61 ? 0x1000u : 0x2000u;
  }
  // The ST 436 block: its length, its packet count and one element a packet
  // while the whole element fits.
  size_t at = L + 4;
  uint32_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const dtapi::DtMxAncPacket& p = packets[i];
    const size_t took = CaptureSt436Element(area + at, cap - at, uint32_t(p.line), p.line < frameHeight / 2 ? 1 : 2, 7,
                                            p.did, p.sdid, p.dc, p.udw);
    if (!took) break;
    at += took;
    ++n;
  }
  // The length covers the count field and the elements but not itself. With L = 4 and 24 bytes of
  // elements, at is 32 and the stored length is 26; with no elements it is 2.
  put16(area + L, uint32_t(at - L - 2));
  put16(area + L + 2, n);
  *flags |= 0x20000u;
  return L;
}

// A number missing from the table, such as 51, gives 0, and Open and DetectItem pass that 0 on as
// the format.
uint32_t DekTecSignalOfSubValue(int subValue)
{
  for (const SubValue& s : kSubValues)
    if (s.sub == subValue) return s.code;
  return 0;
}

bool DekTecSubValueOfSignal(uint32_t code, int* subValue)
{
  for (const SubValue& s : kSubValues)
    if (s.code == code) {
      *subValue = s.sub;
      return true;
    }
  *subValue = 0;
  return false;
}

const char* DekTecResultName(uint32_t result)
{
  for (const ResultText& r : kResults)
    if (r.code == result) return r.name;
  return nullptr;
}

const char* DekTecFrameStatusName(int status)
{
  static constexpr const char* kNames[] = {"SKIPPED",          "DISABLED",       "DUPLICATE", "LATE",   "NO_SIGNAL",
                                           "WRONG_VIDSTD",     "DEV_DISCONNECTED", "ERROR_INTERNAL", "INVALID"};
  // Status numbers start at 1 while the array starts at 0, so 4 gives LATE. Status 0 is a good
  // frame, which Receive does not look up here.
  return status >= 1 && status <= 9 ? kNames[status - 1] : "???";
}

// Hands the result back unchanged, so a call can be wrapped and tested in one expression; 0 is not
// logged. The location number identifies the call site in the log, so a new call needs a number of
// its own.
uint32_t CDekTec::Logged(uint32_t result, int location) const
{
  if (result == 0) return 0;
  if (const char* n = DekTecResultName(result))
    ErrOut("DecTecError: %s (l:%d) %d 0x%X err \n", n, location, int32_t(result), result);
  else
    ErrOut("DecTecError (l:%d): %d 0x%X err \n", location, int32_t(result), result);
  return result;
}

// Starts from a consistent 1920x1080 8-bit picture at 30000/1001 frames a second: 1920 x 2 = 3840
// bytes a line, times 1080 lines = 4147200. OpenVideo replaces these values once the signal is
// known. The monitor copy is taken after the fields are filled.
CDekTec::CDekTec(uint32_t openFlags) : CBoardFamily(openFlags, BoardFamilyMember::DekTec)
{
  m_boardKind = DEVIO_KIND_DEKTEC;
  m_vid.bmi.size = 40;
  m_vid.bmi.width = 1920;
  m_vid.bmi.height = 1080;
  m_vid.bmi.bitCount = 16;
  m_vid.bmi.compression = kYuv2;
  m_vid.bmi.sizeImage = 4147200;
  m_vid.bytesPerLine = 3840;
  m_vid.suggestedBufferSize = 5184000;
  m_vid.scale = 1001;
  m_vid.rate = 30000;
  m_vid.length = 1;
  m_vid.frame = {0, 0, 1920, 1080};
  m_signalFormat = g_devio.defaultSignalFormat;
  m_bits = g_devio.defaultBits;
  m_compression = g_devio.defaultCompression;
  m_audioBits = g_devio.defaultAudioBits;
  m_monitorVid = m_vid;
  DevioMakeAudioRecordLists(this);
}

CDekTec::~CDekTec() { Close(); }

// Fails when there is no device or the device cannot be attached. A missing input or output is
// just noted in m_noInput or m_noOutput, and later failures are logged while the open goes on. The
// stored settings are read after the probe, so a stored SignalFormat can replace the detected one.
int32_t CDekTec::Open(uint32_t mask, uint32_t value, uint32_t flags, void* name)
{
  const uint32_t board = DevioBoardNumberFromFlags(flags);
  if ((flags & 0xFFu) >= 16) return -1;
  {
    std::lock_guard<std::mutex> g(g_scanLock);
    if (!g_scanned) {
      int n = 0;
      // This first call offers no room and asks just for the count, so it is expected to report an
      // error while setting n. Success or a count of 0 is taken as no device.
      if (dtapi::DtapiDeviceScan(0, &n, nullptr) == 0 || n == 0) return -1;
      std::vector<dtapi::DtDeviceDesc> table(static_cast<size_t>(n));
      if (dtapi::DtapiDeviceScan(n, &n, table.data()) != 0) return -1;
      // The second call may report fewer devices than the first; the unused tail is dropped.
      table.resize(size_t(n));
      g_devices = table;
      g_scanned = true;
    }
    if (g_devioSettings.skipBoards >= g_devices.size()) {
      ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIODekTec): %s\n", "No more DecTek boards available ");
      return -1;
    }
  }
  // Has to come before the matrix row is configured, because the row's video format, 16 or 0, is
  // chosen from this compression.
  if (m_bits == 10 && m_vid.bmi.compression == kYuv2) m_vid.bmi.compression = m_vid.fccHandler = kV210;

  const dtapi::DtDeviceDesc desc = g_devices[0];
  m_port = desc.port;
  // The scan is kept for the process: a device pulled since then fails
  // here, and a board without its device is no board.
  if (Logged(m_device.AttachToSerial(desc.serial), 1) != 0) return -1;
  // The input is attached just for the probe and detached again before the port is configured and
  // the matrix row attached to it. If no standard is detected, the default signal format is
  // translated back into a sub number, so the port still gets a configuration.
  if (Logged(m_input.AttachToPort(&m_device, m_port, true, false), 2) != 0) {
    m_noInput = true;
  } else {
    Logged(m_input.SetRxMode(0x1100), 3);
    int v = 0, sub = 0;
    if (m_input.DetectIoStd(&v, &sub) == 0) {
      m_signalFormat = DekTecSignalOfSubValue(sub);
      Logged(m_input.SetIoConfig(1, v, sub, -1, -1), 4);
    } else {
      v = 47;
      if (!DekTecSubValueOfSignal(m_signalFormat, &sub)) Logged(dtapi::DTAPI_E_NOT_SUPPORTED, 5);
    }
    Logged(m_input.Detach(0), 6);
    Logged(m_device.SetIoConfig(m_port, 0, 21, 21, -1, -1), 7);
    Logged(m_device.SetIoConfig(m_port, 1, v, sub, -1, -1), 8);
  }
  if (Logged(m_output.AttachToPort(&m_device, m_port, false), 9) != 0) {
    m_noOutput = true;
  } else {
    Logged(m_output.SetTxMode(0x1200, 0), 10);
    Logged(m_output.Detach(0), 11);
  }
  Logged(m_matrix.AttachRowToInput(0, &m_device, m_port), 12);
  dtapi::DtMxRowConfig row;
  row.enable = true;
  row.context = this;
  row.videoFormat = m_vid.bmi.compression == kV210 ? 16 : 0;
  Logged(m_matrix.SetRowConfig(0, row), 13);
  Logged(m_matrix.AddMxCallback(&CDekTec::OnFrame, this), 14);

  // Board 3 reads its settings under XJQ\Internal3. A caller that passes a name, sets flag 0x1000
  // or asks for board 65 or higher shares the key of board 0.
  const uint32_t n = ((flags & 0x1000u) || name || board >= 65) ? 0 : board;
  snprintf(m_cfgKey, sizeof(m_cfgKey), "XJQ\\Internal%u", n);
  CaptureReadSetting(m_cfgKey, "SignalFormat", &m_signalFormat);
  CaptureReadSetting(m_cfgKey, "Compression", &m_compression);
  CaptureReadSetting(m_cfgKey, "AvCodecCompression", &m_codecFourCC);
  CaptureReadSetting(m_cfgKey, "Bits", &m_bits);
  CaptureReadSetting(m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent);
  CaptureReadSetting(m_cfgKey, "VANCLineCC", &m_vancLineCC);
  char key[DEVIO_CFG_KEY_BYTES];
  memcpy(key, m_cfgKey, sizeof(key));
  // The settings key and the signal format are saved and put back around the base open, so
  // whatever the base stores there cannot replace the probed or configured values. Close writes
  // its settings under this same key.
  const uint32_t keptFormat = m_signalFormat;
  CDevio::Open(mask, value, flags, nullptr);
  memcpy(m_cfgKey, key, sizeof(key));
  m_signalFormat = keptFormat;
  m_state.command = 19;

  // One bit a channel, two neighbouring bits a stereo pair: 0xFFFF is 16 channels or 8 pairs.
  // Receive tests the mask two bits at a time.
  m_audioChannels = m_audioFound = 0xFFFF;
  m_familyAudioMask = 0xFFFF;
  ErrOut("DekTec Found %08X Audio Channels\n", m_audioFound);
  m_videoChannels = mask ? mask : 1;
  // Set last, because Close does nothing and SetMode does not start the matrix while it is false.
  m_open = true;
  return 0;
}

// Derives the picture description from m_signalFormat and the bit depth. A format without a raster
// in kRasters is replaced by 0x1120421D, and m_signalFormat itself changes with it, so later
// queries report the replacement.
uint32_t CDekTec::OpenVideo(uint32_t mask)
{
  m_frameRepeat = 1;
  m_videoChannels = mask ? mask : 1;
  BoardRaster r{};
  if (!BoardRasterOf(m_signalFormat, kRasters, &r)) {
    m_signalFormat = 0x1120421Du;
    BoardRasterOf(m_signalFormat, kRasters, &r);
  }
  if (r.width == 1280) m_frameRepeat = 2;
  m_vid.bmi.size = 40;
  m_vid.bmi.width = r.width;
  m_vid.bmi.height = r.height;
  m_vid.frame = {0, 0, r.width, r.height};
  m_vid.rate = r.rate;
  m_vid.scale = r.scale;
  // Both scan flags are cleared first, so reopening with another format cannot leave the old one
  // set beside the new one.
  m_vid.pictureFlags &= ~0x300u;
  // 0x1380B232 gives 1, 0x2380B232 gives 2 and 0x4380B217 gives 4. Scan 1 leaves bit 0 of the
  // flags as it was; the others clear it.
  const uint32_t scan = m_signalFormat >> 28;
  if (scan == 1) m_vid.pictureFlags |= 0x100u;
  else if (scan == 4) m_vid.pictureFlags = (m_vid.pictureFlags & ~1u) | 0x200u;
  else m_vid.pictureFlags &= ~1u;
  // Uncompressed capture: 10-bit as v210, else 8-bit 4:2:2.
  if (m_bits == 10) {
    m_vid.bmi.compression = m_vid.fccHandler = kV210;
    m_vid.bytesPerLine = CaptureV210LineBytes(uint32_t(r.width));
    m_bitDepth = 10;
  } else {
    m_vid.bmi.compression = m_vid.fccHandler = kYuv2;
    m_vid.bytesPerLine = uint32_t(r.width) * 2u;
    m_bitDepth = 8;
  }
  m_vid.bmi.bitCount = 16;
  m_vid.bmi.sizeImage = m_vid.bytesPerLine * uint32_t(r.height);
  m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
  m_framePeriodMs = 1000.0 * double(r.scale) / double(r.rate);
  m_sys.width = r.width;
  m_sys.height = r.height;
  m_sys.rate = r.rate;
  m_sys.scale = r.scale;
  m_monitorVid = m_vid;
  return 0;
}

// A mask of 0 selects all channels, and channels outside m_audioFound are dropped. Block size and
// byte rate describe one stereo pair, while the channel count covers the whole selection. Depths
// of 20, 24 and 32 bits use 32-bit samples: 8 bytes x 48000 = 384000 bytes a second, which at
// 30000/1001 gives 384384000 / 30000 = 12812 bytes a frame, rounded down.
uint32_t CDekTec::OpenAudio(uint32_t mask)
{
  if (!m_audioFound) m_audioFound = 0xFFFF;
  if (!mask) mask = 0xFFFF;
  const bool wide = m_audioBits == 20 || m_audioBits == 24 || m_audioBits == 32;
  const uint32_t block = wide ? 8 : 4;
  m_audioChannels = m_familyAudioMask = m_audioFound & mask;
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = uint16_t(__builtin_popcount(m_audioChannels));
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.blockAlign = uint16_t(block);
  m_aud.wfx.bitsPerSample = uint16_t(wide ? 32 : 16);
  m_aud.wfx.avgBytesPerSec = 48000u * block;
  m_aud.scale = block;
  m_aud.rate = 48000;
  m_aud.sampleSize = block;
  // One frame's sound, sized in 64 bits: a large rate over a small scale
  // must not wrap.
  const uint64_t perFrame = m_vid.rate ? uint64_t(m_aud.wfx.avgBytesPerSec) * m_vid.scale / m_vid.rate : 0;
  m_aud.suggestedBufferSize = uint32_t(perFrame > 0xFFFFFFFFull ? 0xFFFFFFFFull : perFrame);
  m_sys.largestFrame = m_aud.suggestedBufferSize + m_vid.suggestedBufferSize;
  return 0;
}

int32_t CDekTec::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  // Receive takes the same lock, so a command and a frame do not change the transport state at the
  // same time. It is recursive, so this thread can enter Frame while holding it.
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  const int32_t c = cmd->command;
  if ((c == 3 || c == 4) && m_noInput) return -1;
  // The base handles the command before the matrix starts, so the first frame already meets the
  // new state. A failed start is logged and does not alter the returned value.
  const int32_t r = CBoardFamily::SetMode(cmd);
  // The matrix process runs from the first transport command to Close.
  if (c >= 0 && c <= 4 && m_open && !m_noInput && !m_matrix.Running()) Logged(m_matrix.Start(), 20);
  return r;
}

namespace {

// Item 722: the record format's layout choice, some rows with their bit
// depth. Avid compressions (0x8000 to 0x800F) answer by the codec.
int32_t DekTecLayoutChoice(CDevio* b)
{
  const uint32_t f = b->m_encodeFormat;
  const bool avid = (b->m_compression & ~0xFu) == 0x8000u;
  auto avidRule = [b]() {
    // The listed codecs keep a depth of 8 or 10 and turn anything else into 8; other codecs are
    // forced to 8 and get a different layout.
    switch (b->m_codecFourCC) {
    case 0x41563130u: case 0x41566433u: case 0x41566434u: case 0x41566436u: case 0x646E7271u:
      if (b->m_bits != 8 && b->m_bits != 10) b->m_bits = 8;
      return 3;
    default: b->m_bits = 8; return 1;
    }
  };
  switch (f) {
  case 0x10000000: case 0x200000: b->m_bits = 10; return 2;
  case 0x8000000: case 0x800000: case 0x100000: return 32;
  case 0x4000000: return 1;
  case 0x1000000: b->m_bits = 8; return 1;
  case 0x400000: return 3;
  case 0x80000:
    if (avid) return avidRule();
    b->m_bits = 8;
    return 1;
  case 0x40000: case 0x20000: case 0x8000: b->m_bits = 8; return 1;
  case 0x4000:
    if (b->m_bits != 36 && b->m_bits != 12) b->m_bits = 10;
    return 34;
  case 1: case 2:
    if (b->m_compression == 4096) {
      b->m_bits = 10;
      return 2;
    }
    if (avid) return avidRule();
    return -1;   // the caller's start stays
  case 16: case 256: b->m_bits = 8; return 1;
  case 32: case 8192: b->m_bits = 10; return 2;
  case 128:
    if (b->m_bits != 8 && b->m_bits != 10 && b->m_bits != 12) b->m_bits = 10;
    return 35;
  case 512: case 1024: case 2048: return 16;
  case 4096: return 48;
  default: return 3;
  }
}

// Item 731: the compressions this board offers for its record format.
uint32_t DekTecCompressionMask(CDevio* b)
{
  uint32_t m = 0;
  switch (b->m_encodeFormat) {
  case 0x10000: m = 0; break;
  case 0x20000: case 0x4000000: m = 128; break;
  case 0x40000: m = 2816; break;
  case 0x80000: m = 0x1008080u; break;
  case 0x200000: case 0x800000: m = 8; break;
  case 0x400000: m = 0x1010B90u; break;
  case 0x1000000: m = 148; break;
  case 0x2000000: m = 5; break;
  case 0x10000000: m = 136; break;
  case 0x4000: m = 0x1041000u; break;
  case 8192: m = 0x10000u; break;
  case 256: m = 0x1002000u; break;
  case 512: case 1024: m = 0; break;
  case 1: m = 0x1003B00u; break;
  case 2: m = 0x102BB05u; break;
  case 4:
    m = 0x8080u;
    // This query can change the board: a compression with neither of the two offered bits becomes
    // 0x8000. Item 731 therefore calls this function before it copies m_compression into its
    // answer.
    if (!(b->m_compression & 0x8080u)) b->m_compression = 0x8000u;
    break;
  case 8: m = 0x101A000u; break;
  case 16: m = 128; break;
  case 64: m = 0x10080u; break;
  case 128: m = g_devio.scopeHost ? 0xFFFFFFFFu : 0x4504AB00u; break;
  default: m = 0; break;
  }
  return m & (abs(b->m_vid.bmi.height) < 720 ? ~0x18800u : ~0x300u);
}

} // namespace

// Accepts commands 14 (get), 15 (set) and 16. Most items let CDevio fill the block first and then
// overwrite the fields this board answers itself, so moving base() to the end would let the base
// replace them. cmd is not checked for null here.
int32_t CDekTec::SetModeItem(MEDIACMD* cmd)
{
  const int32_t c = cmd->command;
  if (c != 14 && c != 15 && c != 16) return -1;
  const bool get = c == 14;
  const bool set = c == 15;
  auto base = [&]() { return CDevio::SetMode(cmd); };
  char text[64];
  switch (cmd->item) {
  case 100: return cmd->value;
  case 214: {
    // The meters of the pairs asked (pair 1 unless the block names them).
    if (!(cmd->flags & 0x20u)) cmd->audioMask = 3;
    if (!(m_familyAudioMask & cmd->audioMask)) {
      cmd->value = -1;
      return -1;
    }
    // Here speed is an index into the 32 loudness values. Outside 0 to 31 the caller's start is
    // echoed, or a fixed value if start is -1.
    if (cmd->speed >= 0 && cmd->speed <= 31) cmd->value = m_loudValue[cmd->speed];
    else cmd->value = cmd->start == -1 ? int32_t(0xEFFFEFFFu) : cmd->start;
    return cmd->value;
  }
  case 225:
    base();
    cmd->flags |= 0x560u;
    cmd->audioMask = m_audioFound;
    cmd->start = int32_t(m_familyAudioMask);
    cmd->end = int32_t(m_audioMonitor);
    cmd->value = int32_t(m_familyAudioMask);
    return cmd->value;
  case 227: case 309: case 310: case 311:
    base();
    return cmd->value;
  case 228:
    if (get) {
      cmd->start = int32_t(m_familyAudioMask);
      cmd->value = int32_t(m_audioMonitor);
      return cmd->value;
    }
    if (!set) return -1;
    m_audioMonitor = uint32_t(cmd->value);
    if (m_scope && g_devioModeHooks.scopeSetMonitorPair) g_devioModeHooks.scopeSetMonitorPair(m_scope, cmd->value);
    return cmd->value;
  case 417: return DetectItem(cmd);
  case 602:
    base();
    if (!get) return cmd->value;
    cmd->value = 2;
    cmd->start = 3;
    DevioModeCopyText(cmd, 0, "Unknown");
    return 2;
  case 722: {
    base();
    cmd->flags |= 0x560u;
    const int32_t choice = DekTecLayoutChoice(this);
    if (choice >= 0) cmd->start = choice;
    return cmd->value;
  }
  case 727:
    base();
    if (get) {
      cmd->value = int32_t(m_encodeFormat);
      cmd->start = 0x124E21F7;
    }
    return cmd->value;
  case 730:
    base();
    cmd->flags |= 0x140u;
    cmd->start = 5;
    return cmd->value;
  case 731:
    base();
    if (set) m_compression = uint32_t(cmd->value);
    cmd->start = int32_t(DekTecCompressionMask(this));
    cmd->value = int32_t(m_compression);
    cmd->end = int32_t(m_codecFourCC);
    cmd->speed = m_bits == 10 ? 8192 : 0x1000000;
    return cmd->value;
  case 800: cmd->value = 0; return 0;
  case 900:
    base();
    if (!get) return cmd->value;
    cmd->flags |= 0x140u;
    cmd->value = m_signalFormat == 0xFFFFFFFFu ? 0 : int32_t(m_signalFormat);
    cmd->start = 83;
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, text, 21));
    return cmd->value;
  case 1028:
  case 1029:
    base();
    if (!get) return cmd->value;
    cmd->start = int32_t(m_signalFormat);
    cmd->value = cmd->item == 1028 ? 1 : 0;
    return cmd->value;
  case 1039: {
    base();
    const AvFrameStatus& s = *m_curStatus;
    cmd->value = int32_t(s.tc1);
    cmd->start = int32_t(s.ub1);
    cmd->videoMask = s.tc2;
    cmd->audioMask = s.ub2;
    cmd->end = int32_t(tcType());
    cmd->dataMask = tcType();
    cmd->flags |= 0x560u;
    return 0;
  }
  case 1040: case 1041: case 1042:
    base();
    // These items are answered as having no data: the field flags are cleared and the values set
    // to -1, yet the call returns 0.
    cmd->flags &= ~0x570u;
    cmd->speed = cmd->value = cmd->start = cmd->end = -1;
    cmd->videoMask = cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
    return 0;
  case 60002:
    cmd->value = 1;
    DevioModeCopyText(cmd, 0, "DekTec ");
    cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
    return 1;
  case 65546:
    // The time of the last frame the card gave, for the base to answer.
    cmd->value = int32_t(m_lastFrameMs);
    cmd->flags = 0x40u;
    base();
    return cmd->value;
  default: return CBoardFamily::SetModeItem(cmd);
  }
}

// Command 14 reports the format, while 16 also applies the detected standard to the input and
// passes the block to the base. Other commands go to the family class. The input is attached just
// for the length of the probe.
int32_t CDekTec::DetectItem(MEDIACMD* cmd)
{
  if (cmd->command != 14 && cmd->command != 16) return CBoardFamily::SetModeItem(cmd);
  // The stored format unless the input reports its standard now; a pulled
  // device fails the attach (logged) and keeps the stored one.
  uint32_t format = m_signalFormat;
  if (!m_noInput && Logged(m_input.AttachToPort(&m_device, m_port, true, false), 40) == 0) {
    int v = 0, sub = 0;
    if (m_input.DetectIoStd(&v, &sub) == 0) {
      format = DekTecSignalOfSubValue(sub);
      if (cmd->command == 16) Logged(m_input.SetIoConfig(1, v, sub, -1, -1), 41);
    }
    Logged(m_input.Detach(0), 42);
  }
  cmd->value = int32_t(format);
  cmd->flags |= 0x2040u;
  char text[21];
  DevioModeCopyText(cmd, 0, DevioSignalFormatName(format, text, sizeof(text)));
  if (cmd->command == 16) CDevio::SetMode(cmd);
  return cmd->value;
}

// The frame number is the start frame plus the frames recorded: 100 + 25 gives 125. With flag 0x10
// in state 1 the queued play frames are added to the return value, but not to the number in
// statusOut. Flag 0x20 in states 1 and 2 returns 3 and leaves both outputs untouched.
int32_t CDekTec::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  const int32_t s = m_state.command;
  if ((s == 1 || s == 2) && (flags & 0x20u)) return 3;
  if (msOut) *msOut = m_lastFrameMs;
  int32_t n = m_startFrame + m_recordCount;
  if (statusOut) {
    // The caller's copy: its ancillary pointer would be ours.
    memcpy(statusOut, m_curStatus, sizeof(AvFrameStatus));
    statusOut->frameNumber = n;
    statusOut->ancillary = nullptr;
    statusOut->ancillaryLength = 0;
  }
  if (s == 1 && (flags & 0x10u) && m_playQ) n += int32_t(d_ListCount(m_playQ));
  return n;
}

int32_t CDekTec::SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t)
{
  const int32_t f = Frame(nullptr, msOut, 0);
  // A request for fields doubles the count, so frame 125 becomes field 250.
  return fields ? f * 2 : f;
}

void CDekTec::OnFrame(void* context, const dtapi::DtMxFrame* frame)
{
  static_cast<CDekTec*>(context)->Receive(frame);
}

// Called through OnFrame on the matrix thread. Buffers allocated here end up either in a queue or
// freed before return; the kit's data is copied, so nothing queued points into the incoming frame.
void CDekTec::Receive(const dtapi::DtMxFrame* in)
{
  // A frame the kit marks (no signal, a pulled device ...) carries no data:
  // logged, not counted, nothing queued.
  if (in->status != 0) {
    ErrOut("[Frame %lld] frame status (%d=%s) is not OK => skipping frame\n", static_cast<long long>(in->tick),
           in->status, DekTecFrameStatusName(in->status));
    return;
  }
  // Taken before the lock, so waiting for a command to finish does not shift the frame's time
  // stamp.
  const uint32_t now = vsyncGetCurMs();
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  // Counted on the way out, once the picture and its sound are queued: the
  // record queues are read without the frame lock, so a reader that sees
  // the count must find them.
  struct CountOnExit {
    // Declared after the lock guard and so destroyed before it: the count rises while the lock is
    // still held, on each return path below. It is atomic for readers that do not take the lock.
    std::atomic<uint32_t>& n;
    ~CountOnExit() { ++n; }
  } counted{m_framesReceived};
  m_lastFrameMs = now;
  // State 3 waits for its start time. The signed difference survives the millisecond counter
  // wrapping: now 5 and start 0xFFFFFFFB differ by 10, so recording has begun. The end frame is
  // exclusive, so start 100 and end 110 record frames 100 to 109; a negative end means no limit.
  const int32_t state = m_state.command;
  // Every received frame reaches the monitors, the scope and the meters;
  // only a recording that has begun and not reached its end queues it.
  const bool recording = (state == 3 || state == 4 || state == 20) && m_recQ &&
                         !(state == 3 && int32_t(now - m_recordStartMs) < 0) &&
                         !(m_endFrame >= 0 && m_startFrame + m_recordCount >= m_endFrame);
  const int32_t number = recording ? m_startFrame + m_recordCount : int32_t(uint32_t(in->tick));
  DFRAME* v = nullptr;
  if (in->video && in->videoBytes) {
    if (DFrameMem(DFM_ALLOC, uint32_t(in->videoBytes), 0, &v) != 0 || !v) {
      v = nullptr;
      ErrOut("[Frame %lld] no free video buffer => dropping video!!\n", static_cast<long long>(in->tick));
    } else {
      memcpy(v->data, in->video, in->videoBytes);
      v->length = uint32_t(in->videoBytes);
      v->frameNumber = number;
      v->ms = now;
      v->tc1 = in->rp188[0];
      v->ub1 = in->rp188[1];
      if (in->ancCount) {
        uint32_t flags = 0;
        const dtapi::DtMxAncPacket* chosen = nullptr;
        const size_t L = DekTecCaptionArea(in->anc, in->ancCount, m_vid.bmi.height, v->caption, sizeof(v->caption),
                                           &flags, &chosen);
        if (L) {
          v->captionFlags = flags;
          v->captionLength = uint32_t(L);
        }
      }
    }
  }
  // The sound first: a reader takes a picture as soon as it is listed and
  // its pairs with it, so they must be there by then.
  const int pairs = in->audioChannels / 2;
  // An odd last channel is ignored, so 5 channels give 2 pairs. A pair is kept if either of its
  // two mask bits is set.
  for (int p = 0; p < pairs && p < DEVIO_AUDIO_PAIRS && in->audioSamples; ++p) {
    if (!((m_familyAudioMask >> (2 * p)) & 3u)) continue;
    DFRAME* a = nullptr;
    const uint32_t bytes = uint32_t(in->audioSamples * 8);
    if (DFrameMem(DFM_ALLOC, bytes, 0, &a) != 0 || !a) continue;
    int32_t* out = reinterpret_cast<int32_t*>(a->data);
    for (size_t i = 0; i < in->audioSamples; ++i) {
      // Picks one pair out of the interleaved channels. With 16 channels, pair 2 of sample 1 comes
      // from indexes 20 and 21 and goes to out[2] and out[3].
      out[2 * i] = in->audio[i * size_t(in->audioChannels) + size_t(2 * p)];
      out[2 * i + 1] = in->audio[i * size_t(in->audioChannels) + size_t(2 * p + 1)];
    }
    a->length = bytes;
    a->ms = now;
    a->frameNumber = number;
    // Levels, loudness and the monitor are served before the buffer is listed, because a reader
    // may take it from the queue at once.
    PcAudioPeakRms(a->data, a->length, 32, &m_pairLevelA[p], &m_pairLevelB[p]);
    MeasureLoudness(uint32_t(in->audioSamples), 2, 32, a->data);
    AddAudMon(a, p);
    if (recording && m_audioRecQ[p]) d_ListAddHead(m_audioRecQ[p], a);
    else DFrameMem(DFM_FREE, 0, 0, &a);
  }
  if (!v) return;
  AddVidMon(v, 1);
  if (!recording) {
    PreviewQueueAdd(&v, 1);   // kept for a viewer, or freed
    if (v) DFrameMem(DFM_FREE, 0, 0, &v);
    return;
  }
  // Passing 0 instead of 1 leaves the picture in v, which then goes to the record queue. The
  // record count rises after that, since the frame's number was computed from the old count.
  PreviewQueueAdd(&v, 0);
  d_ListAddHead(m_recQ, v);
  ++m_recordCount;
}

// Calling it twice is harmless, as the second call finds m_open false. m_frameLock is not held
// while stopping: the matrix thread may be waiting for it in Receive, and joining that thread
// would then hang. The queues are cleared and the device detached once no more frames can arrive.
int32_t CDekTec::Close()
{
  if (!m_open) return 0;
  // The matrix thread is joined before anything it reads goes.
  const uint32_t s = m_matrix.Stop();
  // Not started is a normal answer here, when no transport command came between Open and Close.
  if (s != 0 && s != dtapi::DTAPI_E_NOT_STARTED) Logged(s, 30);
  m_matrix.Reset();
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoInputCurrent", &m_videoInputCurrent, 1);
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent, 1);
  ClearRecQ();
  ClearPlayQ();
  Logged(m_device.Detach(), 31);
  m_open = false;
  return CDevio::Close();
}
