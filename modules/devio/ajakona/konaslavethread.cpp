// The shared-board client's capture thread "Devio::AjaSharedRec": it
// follows the frame register of the channel another program drives, copies
// that frame, puts its pixels in the record's order, and hands it with its
// timecode and captions to the monitor paths.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>

#include "devio_rp188.h"
#include "framemem.h"
#include "kvcaption.h"
#include "kvcaptionaja.h"
#include "kvmem.h"
#include "konaslave.h"
#include "ntv2card.h"
#include "pixconv_rgba.h"
#include "xjqutil.h"

namespace {

// The height counts the blanking lines stored above the picture, and blank says how many there
// are: 1114 lines with 34 blank leave 1080. A nonzero blank also makes CaptureRound ask for a
// larger transfer.
struct GeometryRow {
  uint32_t geometry, width, height, blank;
};
constexpr GeometryRow kGeometries[] = {
    {NTV2_FG_1920x1080, 1920, 1080, 0}, {NTV2_FG_1280x720, 1280, 720, 0},    {NTV2_FG_720x486, 720, 486, 0},
    {NTV2_FG_720x576, 720, 576, 0},     {NTV2_FG_1920x1114, 1920, 1114, 34}, {NTV2_FG_2048x1114, 2048, 1114, 34},
    {NTV2_FG_720x508, 720, 508, 22},    {NTV2_FG_720x598, 720, 598, 22},     {NTV2_FG_1920x1112, 1920, 1112, 32},
    {NTV2_FG_1280x740, 1280, 740, 20},  {NTV2_FG_2048x1080, 2048, 1080, 0},  {NTV2_FG_2048x1556, 2048, 1556, 0},
    {NTV2_FG_2048x1588, 2048, 1588, 0}, {NTV2_FG_2048x1112, 2048, 1112, 32}, {NTV2_FG_720x514, 720, 514, 28},
    {NTV2_FG_720x612, 720, 612, 36},    {NTV2_FG_4x1920x1080, 3840, 2160, 0}, {NTV2_FG_4x2048x1080, 4096, 2160, 0},
};

// Frames per second are rate divided by scale, so 60000 over 1001 is about 59.94. A code without a
// row gets the 30000 over 1001 that SetupFormat starts from.
struct RateRow {
  uint32_t code, rate, scale;
};
constexpr RateRow kRates[] = {
    {1, 60, 1},     {2, 60000, 1001}, {3, 30, 1},     {5, 25, 1},       {6, 24, 1},   {7, 24000, 1001},
    {8, 50, 1},     {9, 48, 1},       {10, 48000, 1001}, {11, 120, 1}, {12, 120000, 1001}, {13, 15, 1},
    {14, 15000, 1001},
};

// The devices whose tall blank lines the vertical-blank settings select.
constexpr NTV2DeviceID kTallBlankDevices[] = {
    DEVICE_ID_IOEXPRESS, DEVICE_ID_KONA3G,   DEVICE_ID_KONA3GQUAD, DEVICE_ID_IOXT,         DEVICE_ID_TTAP,
    DEVICE_ID_IO4K,      DEVICE_ID_IO4KUFC,  DEVICE_ID_KONA4,      DEVICE_ID_KONA4UFC,     DEVICE_ID_IO4KPLUS,
    DEVICE_ID_KONA5,     DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
};

constexpr uint32_t kV210 = 0x76323130u, kYuv2 = 0x32767579u, kR10l = 0x4C313052u;

// v210 packs 48 pixels into 128 bytes and pads a line to whole groups: 1920 pixels make 40 groups
// and 5120 bytes, while 1280 make 27 groups and 3456 bytes.
uint32_t v210LineBytes(uint32_t w) { return (w + 47) / 48 * 128; }

void setMasks(XJQVIDEO& v, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  // The masks occupy the first 16 bytes of the palette, where a bitfield picture (compression 3)
  // keeps them.
  const uint32_t m[4] = {r, g, b, a};
  memcpy(v.palette, m, sizeof m);
}

void setMasks(DevioBitmapInfo& h, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  const uint32_t m[4] = {r, g, b, a};
  memcpy(h.palette, m, sizeof m);
}

// hhmmssff digits of an RP-188 word pair.
uint32_t packedTimecode(uint32_t low, uint32_t high)
{
  // Each digit sits in its own field and the masks drop the flag bits beside it. A low word of
  // 0x05060007 and a high word of 0x01020304 give 0x12345607, read as 12:34:56:07.
  const uint32_t fu = low & 0xF, ft = (low >> 8) & 0x3, su = (low >> 16) & 0xF, st = (low >> 24) & 0x7;
  const uint32_t mu = high & 0xF, mt = (high >> 8) & 0x7, hu = (high >> 16) & 0xF, ht = (high >> 24) & 0x3;
  return ht << 28 | hu << 24 | mt << 20 | mu << 16 | st << 12 | su << 8 | ft << 4 | fu;
}

// One 720-pixel v210 line as 1440 bytes of 8-bit UYVY (what the line-21
// decoder reads).
void v210ToUyvy(const uint8_t* in, uint8_t* out, uint32_t pixels)
{
  uint32_t o = 0;
  // Six pixels are 12 ten-bit samples in four little-endian words. Dropping two bits turns 940
  // into 235. For 720 pixels, 120 groups take 1920 bytes in; a group that is not whole is left
  // out.
  for (uint32_t g = 0; g + 6 <= pixels; g += 6, in += 16) {
    uint32_t w[4];
    memcpy(w, in, 16);
    const uint32_t s[12] = {w[0] & 0x3FF, (w[0] >> 10) & 0x3FF, (w[0] >> 20) & 0x3FF, w[1] & 0x3FF,
                            (w[1] >> 10) & 0x3FF, (w[1] >> 20) & 0x3FF, w[2] & 0x3FF, (w[2] >> 10) & 0x3FF,
                            (w[2] >> 20) & 0x3FF, w[3] & 0x3FF, (w[3] >> 10) & 0x3FF, (w[3] >> 20) & 0x3FF};
    for (uint32_t k = 0; k < 12; ++k) out[o++] = uint8_t(s[k] >> 2);
  }
}

void freeFrame(DFRAME*& f)
{
  // The pointer is taken by reference and cleared, so a second call on the same frame, such as
  // from the exception handler, does nothing.
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// The ancillary routines' format of a picture; false when none.
bool ancFormatOf(bool interlaced, uint32_t height, uint32_t* format)
{
  const bool progressive = !interlaced;
  // The ranges take in the plain and the tall heights of a raster, so 486, 508 and 514 all count
  // as 525 lines. Heights between the ranges, such as 1556, have no format.
  if (height >= 480 && height <= 514) *format = kAncFormat525i;
  else if (height >= 576 && height <= 612) *format = kAncFormat625i;
  else if (height >= 720 && height <= 740) *format = kAncFormat720p;
  else if (height >= 1080 && height <= 1114) *format = progressive ? kAncFormat1080p : kAncFormat1080i;
  else return false;
  return true;
}

} // namespace

uint32_t CAjaSlave::CaptureThread()
{
  // The plain pointer stays valid for the whole loop because Close waits for this thread before it
  // releases the card.
  CNTV2Card* card = m_card.get();
  if (!card) return 0;
  card->SubscribeInputVerticalEvent(0);
  card->SubscribeOutputVerticalEvent(0);
  card->ArmVerticalInterrupt();
  m_round = 0;
  // The register value is 32 bits unsigned and is compared as 64 bits, so -1 matches none of them
  // and the first frame is always taken as new.
  m_lastRegister = -1;
  m_frameCounter = 0;
  while (m_running) CaptureRound();
  card->UnsubscribeInputVerticalEvent(0);
  card->UnsubscribeOutputVerticalEvent(0);
  return 0;
}

bool CAjaSlave::CaptureRound()
{
  CNTV2Card* card = m_card.get();
  if (!card) return false;
  // Declared outside the try block so that the handler can free a frame that was allocated before
  // the exception.
  DFRAME* f = nullptr;
  try {
    ++m_round;
    // The format is read again on rounds 1, 26, 51 and so on. A change made by the owning program
    // is therefore picked up within 25 rounds, without asking the card for it each time.
    if (m_round % 25 == 1) {
      ULWord g = m_geometry, fbf = m_fbf, vf = m_videoFormat, r = m_rateCode;
      bool p = false;
      card->GetFrameGeometry(g, m_channel);
      card->GetFrameBufferFormat(m_channel, fbf);
      card->GetVideoFormat(vf, m_channel);
      card->GetFrameRate(r, m_channel);
      card->IsProgressiveStandard(p, 0);
      m_videoFormat = vf;
      if (g != m_geometry || fbf != m_fbf || r != m_rateCode) {
        SetupFormat(g, fbf, r, p);
        m_geometry = g, m_fbf = fbf, m_rateCode = r;
      }
    }
    if (m_vid.bmi.sizeImage == 0) return false;

    ULWord mode = 0;
    card->GetMode(m_channel, mode);
    // Paced by the channel's vertical interval; a missed one times out.
    card->WaitForNextVerticalInterrupt(68);
    // A capturing channel names its current buffer in the input register, any other mode in the
    // output register. The index is masked to stay inside the four entries.
    static const ULWord kInput[4] = {kRegCh1InputFrame, kRegCh2InputFrame, kRegCh3InputFrame, kRegCh4InputFrame};
    static const ULWord kOutput[4] = {kRegCh1OutputFrame, kRegCh2OutputFrame, kRegCh3OutputFrame, kRegCh4OutputFrame};
    ULWord frameNo = 0;
    if (!card->ReadRegister(mode == NTV2_MODE_CAPTURE ? kInput[m_channel & 3] : kOutput[m_channel & 3], frameNo))
      return false;
    // An unchanged register means the same picture, which is skipped. On rounds 1, 11, 21 and so
    // on it is copied anyway, so a channel standing still goes on delivering frames.
    if (int64_t(frameNo) == m_lastRegister && m_round % 10 != 1) return false;
    m_lastRegister = frameNo;
    m_channelMode = int32_t(mode);

    const uint32_t bpl = m_vid.bytesPerLine, h = uint32_t(abs(m_vid.bmi.height)), w = uint32_t(m_vid.bmi.width);
    // There is room for 35 lines more than the picture. The product is formed in 64 bits and
    // refused above 0x7FFFFFFF before it is narrowed. For 1080 lines of 5120 bytes it is 1115 *
    // 5120 = 5708800.
    const uint64_t want = uint64_t(h + 35) * bpl;
    if (!bpl || want > 0x7FFFFFFFull || DFrameMem(DFM_ALLOC, uint32_t(want), DFRAME_RECORD_SIZE, &f) != 0 || !f)
      return false;
    // 0 asks for no blanking lines, 1 for the tall raster and 2 for the taller one that
    // SetupFormat chose for the listed devices.
    const ULWord vanc = m_blankLines == 0 ? 0 : (m_tallBlank ? 2 : 1);
    uint32_t bytes = GetVideoWriteSize(m_videoFormat, m_fbf, vanc);
    if (!bytes) bytes = m_vid.bmi.sizeImage;
    // The transfer never runs past the record, whatever size the kit gives.
    bytes = std::min(bytes, f->capacity) & ~3u;
    if (!card->DMAReadFrame(frameNo, reinterpret_cast<ULWord*>(f->data), bytes)) {
      freeFrame(f);
      return false;
    }
    // The count is the smaller of the picture and what was really transferred, so the in-place
    // conversions below stay inside the copied bytes.
    const uint32_t pixels = uint32_t(std::min<uint64_t>(uint64_t(h) * w, bytes / (m_fbf == NTV2_FBF_48BIT_RGB ? 6 : 4)));
    switch (m_fbf) {
      case NTV2_FBF_RGBA: EndianConvertDword(f->data, f->data, bytes / 4); break;
      case NTV2_FBF_ABGR: abgr2argb(f->data, f->data, pixels); break;
      case NTV2_FBF_48BIT_RGB:
        // Exchanges the first and third 16-bit components of each six-byte pixel; the middle one
        // stays where it is.
        for (uint32_t i = 0; i < pixels; ++i) {
          uint8_t* px = f->data + size_t(i) * 6;
          uint8_t t[2] = {px[0], px[1]};
          px[0] = px[4], px[1] = px[5];
          px[4] = t[0], px[5] = t[1];
        }
        break;
      default: break;
    }
    // Transfer padding past the picture is not part of it.
    f->length = std::min(bytes, m_vid.bmi.sizeImage);

    // If the registers cannot be read these stay zero, and the packed timecode comes out as 0 with
    // type 2.
    ULWord dbb = 0, low = 0, high = 0;
    CKVRP188 rp;
    if (card->ReadRP188Registers(0, dbb, low, high)) rp.Set(dbb, high, low);
    card->SetRP188SourceFilter(0, 0);
    // Bit 10 of the low word is the drop-frame flag; it selects type 4 in place of 2.
    const uint32_t tcType = (low & 0x400u) ? 4u : 2u;
    const int32_t frames = rp.ToFrames();
    const uint32_t packed = packedTimecode(low, high);
    // Item 1042 reads it on the caller's thread.
    Tc7Publish({int32_t(tcType), frames, int32_t(packed)});
    int32_t extra[2];
    TcExtraSnapshot(extra);

    f->frameNumber = m_frameCounter++;
    f->tc1 = uint32_t(frames);
    f->ub1 = packed;
    f->tc2 = uint32_t(extra[0]);
    f->ub2 = uint32_t(extra[1]);
    {
      // Frame copies the same 20 bytes under this lock. The block ends before the caption and
      // monitor work, so a caller of Frame does not wait for them.
      std::lock_guard<std::mutex> g(m_statusLock);
      memcpy(&m_frameStatus, &f->frameNumber, 20);
    }
    m_lastFrameMs = GetCurMs();
    // The captions are written into the frame's own record, so they must be decoded before the
    // frame is handed on. The frame is freed here once AddVidMon has returned.
    DecodeCaptions(f);
    AddVidMon(f, 1);
    ++m_framesHanded;
    freeFrame(f);
    return true;
  } catch (...) {
    // An exception costs one frame: the loop in CaptureThread goes on with the next round.
    ErrOut("Exception in aja kona shared thread\n");
    freeFrame(f);
    return false;
  }
}

int32_t CAjaSlave::SetupFormat(uint32_t g, uint32_t fbf, uint32_t rateCode, bool progressive)
{
  m_geometry = g, m_fbf = fbf, m_rateCode = rateCode;
  // The current size is the starting point, so an unknown geometry keeps it, along with the
  // blank-line count already stored.
  uint32_t width = uint32_t(m_vid.bmi.width), height = uint32_t(abs(m_vid.bmi.height));
  for (const GeometryRow& r : kGeometries)
    if (r.geometry == g) {
      width = r.width, height = r.height, m_blankLines = r.blank;
      break;
    }

  uint32_t code = m_vid.bmi.compression, bits = m_vid.bmi.bitCount, bpl = m_vid.bytesPerLine;
  bool fields = false;
  uint32_t masks[4] = {0, 0, 0, 0};
  // Chooses the compression code, depth and line length. A format without a case keeps the
  // previous ones, though the width may be new.
  switch (fbf) {
    case 0: case 14: code = kV210, bits = 10, bpl = v210LineBytes(width) ; break;
    case 1: case 5: case 9: case 11: case 18: case 19: code = kYuv2, bits = 8, bpl = width * 2; break;
    case 2: case 3: case 6: {
      code = 3, bits = 32, bpl = width * 4, fields = true;
      static const uint32_t kMasks[3][4] = {{0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
                                            {0xFF000000u, 0xFF0000, 0xFF00, 0xFF},
                                            {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}};
      memcpy(masks, kMasks[fbf == 2 ? 0 : fbf == 3 ? 1 : 2], sizeof masks);
      break;
    }
    case 4: case 7: case 8: case 15: code = kR10l, bits = 30, bpl = width * 4; break;
    case 12: case 13: code = 3, bits = 24, bpl = width * 3; break;
    case 16: code = 0, bits = 48, bpl = width * 6; break;
    case 20: case 21: code = 0, bits = 32, bpl = width * 4; break;
    case 22: code = 3, bits = 64, bpl = width * 8; break;
    // These two formats end the set-up early: the picture description, monitor and scope keep what
    // they had.
    case 24: case 25: return 0;
    default: break;
  }
  uint32_t rate = 30000, scale = 1001;
  for (const RateRow& r : kRates)
    if (r.code == rateCode) rate = r.rate, scale = r.scale;
  // Codes 5 and 8 are 25 and 50 frames per second. DecodeCaptions uses the flag to choose which
  // ancillary packet to look for.
  m_family50 = (rateCode == 5 || rateCode == 8) ? 1 : 0;

  m_tallBlank = 0;
  if ((m_vbEnabled || m_vbSaveRaw) && m_card) {
    const NTV2DeviceID id = m_card->GetDeviceID();
    for (NTV2DeviceID d : kTallBlankDevices)
      if (d == id) m_tallBlank = 1;
    // On the listed devices the 1112-line raster is treated as the 1114-line one, in step with the
    // larger transfer CaptureRound then requests. This needs one of the two vertical-blank
    // settings to be on.
    if (m_tallBlank && height == 1112) height = 1114;
  }

  {
    // Rate, size and layout change together under this lock, so another thread that takes it
    // cannot see a new width with an old line length.
    std::lock_guard<std::recursive_mutex> lock(m_rateLock);
    m_frameMs = double(scale) / double(rate) * 1000.0;
    m_vid.rate = rate;
    m_vid.scale = scale;
    m_vid.bmi.width = int32_t(width);
    m_vid.bmi.height = int32_t(height);
    m_vid.bmi.compression = code;
    m_vid.fccHandler = code;
    m_vid.bmi.bitCount = uint16_t(bits);
    m_vid.bytesPerLine = bpl;
    if (fields) {
      // 56 is the 40-byte header plus four 4-byte masks; the 52 used further down is the same with
      // three.
      m_vid.bmi.size = 56;
      setMasks(m_vid, masks[0], masks[1], masks[2], masks[3]);
    }
    m_vid.pictureFlags &= ~0x300u;
    // 0x100 marks an interlaced picture. DecodeCaptions reads it back to tell 1080i from 1080p.
    if (!progressive) m_vid.pictureFlags |= 0x100u;
    m_vid.bmi.sizeImage = height * bpl;
    m_vid.frame.left = m_vid.frame.top = 0;
    m_vid.frame.right = int32_t(width);
    m_vid.frame.bottom = int32_t(height);
  }

  memcpy(&m_frameFormat.header, &m_vid.bmi, sizeof(m_frameFormat.header));
  m_frameFormat.header.height = -int32_t(height);
  memcpy(m_frameFormat.palette, m_vid.palette, sizeof(m_frameFormat.palette));
  m_displayHeader = m_frameFormat;
  m_monitorVid = m_vid;
  uint32_t monWidth = width;
  // Widescreen SD is described to the monitor with square pixels: 486 lines give 864 pixels and
  // 576 lines give 1024.
  if (m_sd16by9 == 1 && width == 720) monWidth = height * 16 / 9;
  m_monitorVid.bmi.width = int32_t(monWidth);

  if (bits == 8) {
    m_displayHeader.header.compression = m_monitorVid.bmi.compression = kYuv2;
    m_displayHeader.header.bitCount = 16;
    m_monitorVid.bmi.bitCount = 8;
    m_monitorVid.bytesPerLine = monWidth * 2;
  } else if (bits == 10) {
    m_displayHeader.header.compression = m_monitorVid.bmi.compression = kV210;
    m_displayHeader.header.bitCount = 16;
    m_monitorVid.bmi.bitCount = 10;
    m_monitorVid.bytesPerLine = v210LineBytes(monWidth);
  } else {
    // Every depth other than 8 or 10 is shown as 24 or 32 bits, so the monitor's line length
    // differs from the source's: 1920 pixels of 48 bits take 11520 bytes captured but are
    // described as 7680.
    m_displayHeader.header.compression = 0;
    const uint32_t dw = uint32_t(m_displayHeader.header.width);
    if (bits == 24) {
      m_displayHeader.header.compression = m_monitorVid.bmi.compression = 3;
      m_displayHeader.header.bitCount = m_monitorVid.bmi.bitCount = 24;
      m_displayHeader.header.size = m_monitorVid.bmi.size = 52;
      m_monitorVid.bytesPerLine = dw * 3;
      setMasks(m_monitorVid, 0xFF00, 0xFF0000, 0xFF000000u, 0);
    } else {
      m_displayHeader.header.bitCount = m_monitorVid.bmi.bitCount = 32;
      m_displayHeader.header.size = m_monitorVid.bmi.size = 56;
      m_monitorVid.bytesPerLine = dw * 4;
      setMasks(m_monitorVid, 0xFF00, 0xFF0000, 0xFF000000u, 0xFF);
    }
    setMasks(m_displayHeader, 0xFF00, 0xFF0000, 0xFF000000u, 0xFF);
    m_displayHeader.header.sizeImage = height * uint32_t(m_displayHeader.header.bitCount / 8) * dw;
  }
  m_monitorVid.bmi.sizeImage = height * m_monitorVid.bytesPerLine;

  m_signalFormat = vidGetSignalFormat(rate, scale, int32_t(width), int32_t(height), progressive ? 1 : 0);
  m_pendingSignalFormat = m_signalFormat;
  m_vbiFirstLine = 0;
  m_vbiLastLine = 0;

  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_monitorVid);
  // An open window was made for the old size, so it is closed and opened again with the new
  // description. No window is opened if there was none.
  if (m_videoMonitorHandle) {
    CloseVideoMonitor();
    OpenVideoMonitor(&m_monitorVid, m_videoChannels, nullptr);
    sendMonitorStop();
  }
  return 0;
}

int32_t CAjaSlave::DecodeCaptions(DFRAME* f)
{
  if (!f || !f->data || !m_captionsOn) return 0;
  const uint32_t sf = m_signalFormat;
  // 2K film rasters carry none.
  static constexpr uint32_t kFilm2K[] = {0x2500C017u, 0x2510C017u, 0x2640F017u, 0x26410017u,
                                         0x4500C017u, 0x4510C017u, 0x4640F017u, 0x46410017u};
  for (uint32_t first : kFilm2K)
    if (sf >= first && sf <= first + 2) return 0;

  const uint32_t now = GetCurMs();
  const uint32_t pitch = m_vid.bytesPerLine;
  uint32_t kind = 0;
  if (sf == 0x1100401Du || sf == 0x1120421Du || sf == 0x2110421Du) {
    // 0x80 is a zero byte with odd parity, the empty pair of line-21 captions, so a frame without
    // captions still carries valid filler.
    memset(f->caption, 0x80, 4);
    uint32_t start = 0, step = 0;
    if (m_vbEnabled) {
      // With vertical blanking on, the search starts 22 lines down: 22 * 1920 = 42240 for v210,
      // and 22 * 1440 = 31680 for 8-bit.
      if (m_fbf == 0) start = 42240, step = 1920;
      else if (m_fbf == 1) start = 31680, step = 1440;
      else start = 63360, step = 2880;
    }
    // Only the 4:2:2 layouts hold a line the line-21 decoder can read.
    auto pairAt = [&](uint64_t offset, uint8_t* b1, uint8_t* b2) -> bool {
      if (!m_cc608 || (m_fbf != 0 && m_fbf != 1)) return false;
      const uint32_t need = m_fbf == 0 ? 1920 : 1440;
      // The offset is 64 bits wide and the whole line must lie inside the frame, so a short
      // transfer yields no captions instead of a read past its end.
      if (offset + need > f->length) return false;
      uint8_t line[1440];
      if (m_fbf == 0) v210ToUyvy(f->data + offset, line, 720);
      else memcpy(line, f->data + offset, sizeof line);
      return m_cc608->DecodeLine(b1, b2, line, 1) == kCaptionOk;
    };
    m_captionLine = -1;
    // The first line that decodes ends the search and gives the first byte pair. The line after it
    // is tried for the second pair, which raises the length from 2 to 4 and the kind from 3 to 15.
    for (uint32_t l = 0; l < 6; ++l) {
      uint8_t b1 = 0, b2 = 0;
      if (!pairAt(uint64_t(start) + uint64_t(l) * step, &b1, &b2)) continue;
      f->caption[0] = b1, f->caption[1] = b2;
      m_captionLine = int32_t(l + 22);
      f->captionFlags = DFRAME_CC_FIELD1;
      f->captionLength = 2;
      m_captionMs = now;
      kind = 3;
      if (pairAt(uint64_t(start) + uint64_t(l + 1) * step, &b1, &b2)) {
        f->caption[2] = b1, f->caption[3] = b2;
        f->captionFlags = DFRAME_CC_FIELD2;
        f->captionLength = 4;
        kind |= 0xC;
        m_captionMs = now;
      }
      break;
    }
  } else {
    memset(f->caption, 0x80, 4);
    const uint16_t tag = 353;
    memcpy(f->caption + 4, &tag, 2);
    f->caption[6] = 2;
    if (!m_vbEnabled) return 0;
    uint32_t format = 0;
    const uint32_t h = uint32_t(abs(m_vid.bmi.height));
    CNTV2SMPTEAncData anc;
    // DID 0x43 with SDID 0x02 carries OP-47 subtitles, used with the 25 and 50 rates; 0x61 with
    // 0x01 carries CEA-708 captions.
    const uint8_t did = m_family50 ? 0x43 : 0x61, sdid = m_family50 ? 0x02 : 0x01;
    const uint32_t pixel = m_fbf == 0 ? kAncPixelV210 : kAncPixelUYVY;
    uint16_t words[300];
    uint32_t count = 0, row = 0, offset = 0;
    bool found = false;
    if ((m_fbf == 0 || m_fbf == 1) && ancFormatOf((m_vid.pictureFlags & 0x100u) != 0, h, &format) && pitch && f->length >= pitch * 44u) {
      auto tryLine = [&](uint32_t l) {
        return anc.FindAnc(did, sdid, f->data, format, pixel, l, l + 1, words, 300, &count, &row, &offset, true);
      };
      // Once a line has given a packet, only that line is tried. A miss resets it to -1 further
      // down, so the next frame searches all 44 lines again.
      if (m_captionLine >= 0) found = tryLine(uint32_t(m_captionLine));
      for (uint32_t l = 0; !found && m_captionLine < 0 && l < 44; ++l)
        if (tryLine(l)) {
          found = true;
          m_captionLine = int32_t(l);
        }
    }
    // Words: three flags, DID, SDID, the data count, the data, the checksum.
    const uint32_t n = found && count >= 7 ? std::min<uint32_t>(words[5] & 0xFF, count - 7) : 0;
    if (n) {
      // The copy is what the packet holds, and fits the caption area.
      const uint32_t copy = std::min<uint32_t>(n, DFRAME_CAPTION_BYTES - 7);
      f->caption[6] = uint8_t(copy);
      for (uint32_t i = 0; i < copy; ++i) f->caption[7 + i] = uint8_t(words[6 + i]);
      // The length includes the seven bytes ahead of the data: four filler bytes, the 16-bit tag
      // and the count.
      f->captionLength = copy + 7;
      f->captionFlags = m_family50 ? DFRAME_CC_SERVICE : DFRAME_CC_DIGITAL;
      kind = f->captionFlags;
      m_captionMs = now;
    } else {
      m_captionLine = -1;
    }
  }
  m_captionKind = kind;
  // Only a change is reported, and a kind counts as reported only while a window exists, so one
  // opened later still learns the current kind.
  if (kind != m_reportedKind && m_videoMonitorHandle) {
    m_reportedKind = kind;
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 31;
    c.flags = 0x10440;
    c.speed = 0x7FFFFFFF;
    c.videoMask = c.audioMask = c.dataMask = 0xFFFFFFFFu;
    // Line-21 kinds 3 and 15 both have bit 0 set and are sent as 1. Kind 0 is sent as 0, which
    // tells the monitor that captions have stopped.
    c.value = (kind & 1) ? 1 : (kind & 4) ? 4 : int32_t(kind);
    c.start = -1;
    c.end = 1;
    toMonitor(&c);
  }
  return 0;
}
