// Video and audio set-up of the Bluefish board: the signal format and
// compression settings become the card's mode, memory format and update
// type, the board's records and the audio lists.
#include <string.h>

#include <initializer_list>

#include "bluefish444.h"
#include "deviocodec.h"
#include "vclockcmd.h"
#include "devio.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "vclock.h"
#include "xjqutil.h"

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

struct RasterRow {
  uint32_t format, width, height, mode, becomes;  // becomes: the format kept (0: unchanged)
};

// The rasters the board carries, by signal format.
const RasterRow kRasters[] = {
    {0x1100401D, 720, 486, 1, 0},        {0x1120421D, 720, 486, 1, 0},        {0x2110421D, 720, 486, 1, 0},
    {0x11A04019, 720, 576, 0, 0},        {0x11A04219, 720, 576, 0, 0},        {0x21A04219, 720, 576, 0, 0},
    {0x2210903B, 1280, 720, 2, 0},       {0x2210903C, 1280, 720, 3, 0},       {0x22109017, 1280, 720, 17, 0},
    {0x22109018, 1280, 720, 18, 0},      {0x22109019, 1280, 720, 29, 0},      {0x2210901D, 1280, 720, 30, 0},
    {0x2210901E, 1280, 720, 31, 0},      {0x22109032, 1280, 720, 16, 0},      {0x1380B217, 1920, 1080, 4, 0x4380B217},
    {0x1380B218, 1920, 1080, 5, 0x4380B218}, {0x1380B219, 1920, 1080, 8, 0}, {0x1380B21D, 1920, 1080, 9, 0},
    {0x1380B21E, 1920, 1080, 10, 0},     {0x2380B217, 1920, 1080, 6, 0},      {0x2380B218, 1920, 1080, 7, 0},
    {0x2380B219, 1920, 1080, 11, 0},     {0x2380B21D, 1920, 1080, 12, 0},     {0x2380B21E, 1920, 1080, 13, 0},
    {0x2380B232, 1920, 1080, 26, 0},     {0x2380B23B, 1920, 1080, 27, 0},     {0x2380B23C, 1920, 1080, 28, 0},
    {0x4380B217, 1920, 1080, 4, 0},      {0x4380B218, 1920, 1080, 5, 0},      {0x4380B219, 1920, 1080, 23, 0},
    {0x4380B21D, 1920, 1080, 24, 0},     {0x4380B21E, 1920, 1080, 25, 0},     {0x2380C017, 2048, 1080, 21, 0},
    {0x2380C018, 2048, 1080, 22, 0},     {0x4380C017, 2048, 1080, 19, 0},     {0x4380C018, 2048, 1080, 20, 0},
    {0x2510C00E, 2048, 1556, 14, 0},     {0x2510C00F, 2048, 1556, 15, 0},     {0x4510C00E, 2048, 1556, 14, 0},
    {0x4510C00F, 2048, 1556, 15, 0},
    // 4K: four HD quadrants, the mode being the one each quadrant carries.
    {0x2640F017, 3840, 2160, 6, 0},      {0x2640F018, 3840, 2160, 7, 0},      {0x2640F019, 3840, 2160, 11, 0},
    {0x2640F01D, 3840, 2160, 12, 0},     {0x2640F01E, 3840, 2160, 13, 0},     {0x2640F03B, 3840, 2160, 27, 0},
    {0x2640F03C, 3840, 2160, 28, 0},     {0x4640F017, 3840, 2160, 4, 0},      {0x4640F018, 3840, 2160, 5, 0},
    {0x4640F019, 3840, 2160, 23, 0},     {0x26410017, 4096, 2160, 21, 0},     {0x26410018, 4096, 2160, 22, 0},
    {0x26410019, 4096, 2160, 36, 0},     {0x2641001D, 4096, 2160, 37, 0},     {0x2641001E, 4096, 2160, 38, 0},
    {0x26410030, 4096, 2160, 43, 0},     {0x26410032, 4096, 2160, 39, 0},     {0x2641003B, 4096, 2160, 40, 0},
    {0x2641003C, 4096, 2160, 41, 0},     {0x46410017, 4096, 2160, 19, 0},     {0x46410018, 4096, 2160, 20, 0},
    {0x46410019, 4096, 2160, 33, 0},     {0x4641001D, 4096, 2160, 34, 0},     {0x4641001E, 4096, 2160, 35, 0},
};

bool isIn(uint32_t v, std::initializer_list<uint32_t> list)
{
  for (uint32_t x : list)
    if (x == v) return true;
  return false;
}

// The 4K formats a card carries as four quadrants at normal and high rates.
const std::initializer_list<uint32_t> kQuadNormal = {0x2640F017, 0x2640F018, 0x2640F019, 0x2640F01D, 0x2640F01E,
                                                     0x4640F017, 0x4640F018, 0x4640F019, 0x26410017, 0x26410018,
                                                     0x26410019, 0x2641001D, 0x2641001E, 0x46410017, 0x46410018,
                                                     0x46410019, 0x4641001D, 0x4641001E};
const std::initializer_list<uint32_t> kQuadHigh = {0x2640F03B, 0x2640F03C, 0x26410030, 0x26410032, 0x2641003B, 0x2641003C};

// vidGetTCType's answer for a rate no timecode type fits.
constexpr uint32_t kTcTypeNone = 68;
// The first of the board information's three timecode type words.
constexpr int kInfoTcTypeWord = 27;

uint32_t v210Line(uint32_t w) { return (w + 47) / 48 * 48 * 8 / 3; }

uint32_t readDword(const char* key, const char* name, uint32_t def)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) == 0) return v;
  v = def;
  kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  return v;
}

} // namespace

uint32_t CBlueFish444::ModeToSignalFormat(uint32_t mode)
{
  static const uint32_t kFormats[] = {
      0x11A04219, 0x1120421D, 0x2210903B, 0x2210903C, 0x4380B217, 0x4380B218, 0x2380B217, 0x2380B218,
      0x1380B219, 0x1380B21D, 0x1380B21E, 0x2380B219, 0x2380B21D, 0x2380B21E, 0x4510C00E, 0x4510C00F,
      0x22109032, 0x22109017, 0x22109018, 0x4380C017, 0x4380C018, 0x2380C017, 0x2380C018, 0x4380B219,
      0x4380B21D, 0x4380B21E, 0x2380B232, 0x2380B23B, 0x2380B23C, 0x22109019, 0x2210901D, 0x2210901E,
      0,          0x4380C019, 0x4380C01D, 0x4380C01E, 0x2380C019, 0x2380C01D, 0x2380C01E, 0x2380C032,
      0x2380C03B, 0x2380C03C, 0x2380B230, 0x2380C030};
  if (mode == 46) return 0xFFFFFFFFu;
  return mode < sizeof kFormats / sizeof kFormats[0] ? kFormats[mode] : 0;
}

uint32_t CBlueFish444::QuadModeFormat(uint32_t mode)
{
  switch (mode) {
  case 4: return 0x4640F017;
  case 5: return 0x4640F018;
  case 6: return 0x2640F017;
  case 7: return 0x2640F018;
  case 9: case 27: return 0x2640F03B;
  case 11: return 0x2640F019;
  case 12: return 0x2640F01D;
  case 13: return 0x2640F01E;
  case 19: return 0x46410017;
  case 20: return 0x46410018;
  case 21: return 0x26410017;
  case 22: return 0x26410018;
  case 23: return 0x4640F019;
  case 24: return 0x4640F01D;
  case 25: return 0x4640F01E;
  case 26: return 0x2640F032;
  case 28: return 0x2640F03C;
  case 36: return 0x26410019;
  case 37: return 0x2641001D;
  case 38: return 0x2641001E;
  case 39: return 0x26410032;
  case 40: return 0x2641003B;
  case 41: return 0x2641003C;
  default: return 0;
  }
}

uint32_t CBlueFish444::DetectQuadInputFormat(uint32_t mode)
{
  const uint32_t single = ModeToSignalFormat(mode), quad = QuadModeFormat(mode);
  // A mode no 4K raster is made of needs no look at the inputs.
  if (!quad) return single;
  std::lock_guard<std::mutex> g(m_quadCheckLock);
  const uint32_t now = vsyncGetCurMs();
  if (m_quadChecked && m_quadCheckMode == mode && vsyncMsElapsed(now, m_quadCheckMs) < 10000u) return m_quadFormat;
  m_quadChecked = true;
  m_quadCheckMs = now;
  m_quadCheckMode = mode;
  m_quadFormat = single;
  const bool second = m_secondBoard != 0;
  if (!m_input[0] || (second && m_deviceCount < 2) || (!second && m_inputsCounted < 4)) return m_quadFormat;
  // Every quadrant, the first one too: a reference's mode (item 1029) is
  // not known to be on input 0.
  for (int q = 0; q < 4; ++q) {
    uint32_t inMode = BLUE_INVALID_VIDEO_MODE;
    if (m_input[q]) {
      // A quadrant handle gets its channel from the first capture start;
      // before it, it would answer channel A's signal.
      if (m_channelOnBoard >= 0 && m_channelOnBoard <= 3)
        bfcSetCardProperty32(m_input[q], BLUE_PROP_INPUT_CHANNEL, BlueInputChannel(m_channelOnBoard, q, second));
      bfcQueryCardProperty32(m_input[q], BLUE_PROP_INPUT_VIDEO_MODE, &inMode);
    } else {
      BLUEVELVETC_HANDLE h = bfcFactory();
      const uint32_t card = second && q >= 2 ? m_boardId + 1 : m_boardId;
      if (!h || bfcAttach(h, (int)card) != BLUE_OK) {
        if (h) bfcDestroy(h);
        continue;
      }
      bfcSetCardProperty32(h, 34, m_memoryFormat);
      bfcSetCardProperty32(h, 33, m_updateFormat);
      bfcSetCardProperty32(h, 37, 2);
      SetupInputChannel(h, BlueInputChannel(0, q, second), m_updateFormat, m_memoryFormat, 0);
      bfcQueryCardProperty32(h, BLUE_PROP_INPUT_VIDEO_MODE, &inMode);
      bfcSetCardProperty32(h, BLUE_PROP_BLACK_GENERATOR, 1);
      bfcDetach(h);
      bfcDestroy(h);
    }
    if (inMode != mode) return m_quadFormat;
  }
  m_quadFormat = quad;
  return m_quadFormat;
}

uint32_t CBlueFish444::ApplyDualLinkSetup(uint32_t alpha)
{
  uint32_t rc = 0;
  for (int q = 0; q < 4 && (m_output[q] || m_input[q]); ++q) {
    BLUEVELVETC_HANDLE o = m_output[q], i = m_input[q];
    auto set = [&](BLUEVELVETC_HANDLE h, int p, uint32_t v) {
      if (h) rc |= (uint32_t)bfcSetCardProperty32(h, p, v);
    };
    if (alpha == 4) {
      set(o, 0, 1);
      set(i, 1, 1);
      const uint32_t bits = m_bits;
      if (bits == 8 || bits == 10) {
        set(o, 2, 0);
        set(i, 3, 0);
      } else if (bits == 12 || bits == 36) {
        set(o, 2, 4), set(o, 4, 0x400000), set(i, 3, 4), set(i, 5, 0x400000);
      } else if (bits == 24 || bits == 30 || bits == 32 || bits == 48 || bits == 64) {
        set(o, 2, 1), set(o, 4, 0x400000), set(i, 3, 1), set(i, 5, 0x400000);
      }
    } else if (alpha == 2) {
      set(o, 5, 0), set(o, 4, 0), set(o, 0, 1), set(o, 1, 1), set(o, 2, 0), set(o, 3, 0);
    } else {
      for (BLUEVELVETC_HANDLE h : {o, i}) set(h, 5, 0), set(h, 0, 0), set(h, 1, 0), set(h, 2, 2), set(h, 3, 2);
    }
  }
  return rc;
}

int32_t CBlueFish444::AttachQuadrants()
{
  m_secondBoard = m_forceSecondBoard && (uint32_t)m_deviceCount >= m_boardId + 1 ? 1 : 0;
  const bool normal = isIn(m_signalFormat, kQuadNormal);
  if (!normal && !isIn(m_signalFormat, kQuadHigh)) return 0;
  BLUEVELVETC_HANDLE first = m_output[0] ? m_output[0] : m_input[0];
  if (!first) return -1;
  uint32_t product = 0;
  bfcQueryCardProperty32(first, BLUE_PROP_PRODUCT_ID, &product);
  if (product == 7 || product == 15 || product == 18 || product == 25 || product == 0 || product > 29) return -1;
  if (product != 4 && product != 5) {
    if ((uint32_t)m_deviceCount >= m_boardId + 1) {
      m_secondBoard = 1;
    } else {
      const bool skip = (normal && (m_memoryFormat == 2 || m_memoryFormat == 8) && m_videoInputCurrent == 0x2000) ||
                        m_memoryFormat > 15;
      if (normal && (m_memoryFormat == 2 || m_memoryFormat == 8) && m_videoInputCurrent == 0x2000) m_twoWire4k = 1;
      if (!skip && (m_inputsCounted < 4 || m_outputsCounted < 4)) return -1;
    }
  }
  ErrOut("\n***BF444 Quadrant %d from board %d", 0, (int)m_boardId);
  bfcSetCardProperty32(first, BLUE_PROP_BLACK_GENERATOR, 0);
  // The next card's channels the quadrants take are counted as in use.
  if (m_secondBoard && !m_holdsSecondUsage && m_boardId < kBlueUsageEntries) {
    ++g_blueFishShared.usage[m_boardId];
    m_holdsSecondUsage = true;
  }
  for (int q = 1; q < 4; ++q) {
    // With a second card, quadrants 2 and 3 come from it.
    const uint32_t card = m_secondBoard && q >= 2 ? m_boardId + 1 : m_boardId;
    if (m_input[0] && !m_input[q]) {
      BLUEVELVETC_HANDLE hq = bfcFactory();
      if (!hq || bfcAttach(hq, (int)card) != BLUE_OK) {
        if (hq) bfcDestroy(hq);
        ErrOut("WARNING:  Unable to attach to BlueFish device %ld", (long)card);
        return -18;
      }
      m_input[q] = hq;
      bfcSetCardProperty32(hq, 34, m_memoryFormat);
      bfcSetCardProperty32(hq, 33, m_updateFormat);
      bfcSetCardProperty32(hq, 37, 2);
    }
    if (m_output[0] && !m_output[q]) {
      BLUEVELVETC_HANDLE hq = bfcFactory();
      if (!hq || bfcAttach(hq, (int)card) != BLUE_OK) {
        if (hq) bfcDestroy(hq);
        ErrOut("WARNING:  Unable to attach to BlueFish device %ld", (long)card);
        return -18;
      }
      m_output[q] = hq;
      bfcSetCardProperty32(hq, BLUE_PROP_BLACK_GENERATOR, 0);
    }
    ErrOut("BF444 Quadrant %d from board %d", q, (int)card);
  }
  return 0;
}

void CBlueFish444::SetTcTypeFromRate()
{
  if (!m_vid.scale || !m_vid.rate) return;
  const uint32_t type = vidGetTCType(double(m_vid.rate) / double(m_vid.scale));
  if (type == kTcTypeNone) return;
  __atomic_store_n(&m_tcType, type, __ATOMIC_RELAXED);
  // The board information's three type words and every timecode record:
  // items 1037 to 1041 and GetBoardInfo answer the type before a frame
  // was read.
  for (int i = 0; i < 3; ++i) m_info.number[kInfoTcTypeWord + i] = (int32_t)type;
  std::lock_guard<std::mutex> g(m_tcLock);
  for (DevioTcRecord& r : m_tc) r.type = (int32_t)type;
}

uint32_t CBlueFish444::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(BF-444): %s\n", "DevIO video disabled");
  if (!m_openVideo) m_videoChannels = 0;
  m_openVideo = m_videoChannels & mask & 1u;
  m_inputMode = m_outputMode = BLUE_INVALID_VIDEO_MODE;
  // A reopen stops the translator the last one started before the records
  // change under it (its instances code for the old row); a codec row
  // starts it again at the end.
  if (CodecRunning()) m_codec->StopThread();

  // Defaults: 1080i 59.94.
  uint32_t w = 1920, h = 1080;
  m_outputMode = 9;
  if (m_signalFormat == 0xFFFFFFFFu) m_signalFormat = 0x1380B21Du;
  m_frameStep = 1;
  bool known = false;
  for (const RasterRow& r : kRasters)
    if (r.format == m_signalFormat) {
      w = r.width, h = r.height, m_outputMode = r.mode;
      if (r.becomes) m_signalFormat = r.becomes;
      if (r.height == 720) m_frameStep = 2;
      if (r.width >= 2048) m_disableDualLinkOut = 0;
      known = true;
      break;
    }
  if (!known && m_signalFormat != 0x1380B21Du)
    ErrOut("BF444: signal format %08X is not carried here; 1080i 59.94 used",
           m_signalFormat);
  const uint32_t scan = m_signalFormat >> 28 & 7;
  if (scan == 1 || scan == 2 || scan == 4) m_updateFormat = 1;
  SetVideoRate(m_signalFormat);
  SetTcTypeFromRate();

  // Compression: the uncompressed layouts the card stores.
  uint32_t mf = 8, code = 0x32767579, bits = 16, bpl = 2 * w;
  // A codec row's code (0: none): the card then carries plain 4:2:2 and
  // the translator codes the recorded pictures and decodes the played ones.
  uint32_t coded = 0;
  const bool isFiftyHz = m_vid.scale && (m_vid.rate == 25 * m_vid.scale || m_vid.rate == 50 * m_vid.scale);
  auto codecPicture = [&](bool ten) {
    if (ten) mf = 3, code = 0x76323130, bits = 16, bpl = v210Line(w), m_bits = 10;
    else mf = 8, code = 0x32767579, bits = 16, bpl = 2 * w, m_bits = 8;
  };
  // RGB card pictures a coder takes as they are: 24-bit (MF 9, host order
  // after the record step's swap) or 32-bit (MF 4), top-down.
  bool topDown = false;
  auto rgbPicture = [&](uint32_t depth) {
    if (depth == 24) mf = 9, bits = 24, bpl = 3 * w;
    else mf = 4, bits = 32, bpl = 4 * w;
    code = 0, m_bits = depth, topDown = true;
  };
  // The raster the coded frames carry where the coder takes fewer lines
  // than the card (DV: 480 of NTSC's 486); 0: the card's.
  uint32_t codedLines = 0;
  // False where the coder exists but not for the card's raster.
  bool rasterCoded = true;
  uint32_t dvHdWidth = 0;
  switch (m_compression) {
  case 0x1000000:
    if (m_bits == 10) mf = 3, code = 0x76323130, bits = 10, bpl = v210Line(w);
    else m_bits = 8;
    break;
  case 0x4000000:
    if (m_bits == 10) mf = 3, code = 0x76323130, bits = 16, bpl = v210Line(w);
    else bits = 24, bpl = 3 * w;
    m_bits = bits;
    break;
  case 8192: mf = 3, code = 0x76323130, bits = 10, bpl = v210Line(w), m_bits = 10; break;
  case 32:
  case 0x400000:
  case 0x800000: {
    // RGB by "Bits": memory format, codes, bit count and bytes a pixel.
    struct Row {
      uint32_t bits, mf, code, bitCount, bytes;
    };
    static constexpr Row kRgb[] = {{10, 7, 0x4C313052, 30, 4}, {24, 9, 0, 24, 3}, {32, 6, 0, 32, 4},
                                   {48, 10, 0x42473438, 48, 6}, {64, 11, 0x42473634, 64, 8}};
    const Row* r = &kRgb[2];   // other depths: 32-bit
    for (const Row& k : kRgb)
      if (k.bits == m_bits) r = &k;
    mf = r->mf, code = r->code, bits = r->bitCount, bpl = r->bytes * w, m_bits = r->bits;
    if (r->bits == 10) ErrOut("Using RGB-10 (DPX/CIN) Compression");
    break;
  }
  case 0x40000:
    mf = 18, code = 0x42473438, bits = 48, bpl = 6 * w, m_bits = 48;
    ErrOut("Using RGB-12 Compression");
    break;
  case 128: m_bits = 8; break;
  case 8:
    // JPEG 2000 by the bit depth: 10-bit from 'v210', RGB as the card
    // carries it, otherwise 8-bit 4:2:2.
    if (m_bits == 24 || m_bits == 32) rgbPicture(m_bits), coded = 0x6D6A7032u;
    else if (m_bits == 10) codecPicture(true), coded = 0x5F47324Au;
    else codecPicture(false), coded = 0x5647324Au;
    break;
  case 256: case 512: case 2048:
    // DV from 8-bit 4:2:2. The coder takes the SD rasters (NTSC as 480
    // lines); an HD picture is DVCPRO HD, coded at 960/1280/1440 samples a
    // line: the card's 1920 x 1080 and 1280 x 720 pictures are resampled
    // to that on the way (any other raster falls back below).
    codecPicture(false);
    if (h >= 720) coded = 0x64687664u;
    else coded = m_compression == 512 ? 0x30357664u : m_compression == 2048 ? 0x64687664u : 0x64737664u;
    if (coded == 0x64687664u) {
      rasterCoded = (w == 1920 && h == 1080) || (w == 1280 && h == 720);
      if (rasterCoded) dvHdWidth = CaptureDvHdWidth(h, m_vid.rate, m_vid.scale);
    } else if (h > 575) {
      codedLines = 576;
    } else if (h > 485) {
      codedLines = 480;
    }
    break;
  case 4096:
    // CineForm: 10-bit 4:2:2 unless "Bits" asks for 10-bit log RGB (30) or
    // 32-bit RGB (8 and any other value are 10).
    coded = 0x44484643u;
    if (m_bits == 32) {
      rgbPicture(32);
      topDown = false;
    } else if (m_bits == 30) {
      mf = 7, code = 0x4C313052, bits = 30, bpl = 4 * w, m_bits = 30;
    } else {
      codecPicture(true);
    }
    break;
  case 0x20000000:
    // I420: the translator makes the planar 4:2:0 picture from 8-bit 4:2:2
    // (and back on play); no coder.
    codecPicture(false);
    coded = 0x30323449u;
    break;
  case 0x8000: case 0x8001: case 0x8002: case 0x8003: case 0x8004: case 0x8005: case 0x8006: case 0x8007:
    // DNx: 10-bit codes from 'v210', the others from 8-bit 4:2:2.
    coded = SelectCodecFourCC(w, h, m_bits == 10 ? 10 : 8, (m_signalFormat >> 28 & 1u) != 0, m_codecFourCC);
    codecPicture(m_bits == 10);
    break;
  case 0x10000:
    // AVC-Intra 100 (class 50 at 50 and 25 frames a second).
    coded = h < 1080 ? (isFiftyHz ? 0x61693171u : 0x61693170u) : (isFiftyHz ? 0x61693135u : 0x61693136u);
    codecPicture(true);
    break;
  case 0x20000: case 0x20001: case 0x20002: case 0x20003:
    // ProRes 4:2:2: the kind the codec code names, HQ otherwise.
    coded = isIn(m_codecFourCC, {0x61706368u, 0x6170636Eu, 0x6170636Fu, 0x61706373u}) ? m_codecFourCC : 0x61706368u;
    codecPicture(true);
    break;
  case 0x80000000u:
    // The codec code of "AvCodecCompression": from 'v210' only where the
    // translator opens the coder for it (other coders, MPEG-2 and DV among
    // them, read '2vuy').
    coded = m_codecFourCC;
    if ((m_bits == 24 || m_bits == 32) && DevioCodecPictureLayout(coded, m_bits) == 0) rgbPicture(m_bits);
    else codecPicture(m_bits == 10 && DevioCodecPictureLayout(coded, 10) == 0x76323130u);
    break;
  default:
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(BF-444): %s\n", "Invalid board setup");
    if (w < 2140) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(BF-444): %s\n", "Invalid Compression...Using V210");
      m_compression = 8192, mf = 3, code = 0x76323130, bits = 10, bpl = v210Line(w), m_bits = 10;
    } else {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(BF-444): %s\n", "Invalid Compression...Using 8bit YUV");
      m_compression = 0x1000000, m_bits = 8;
    }
    break;
  }
  const bool planar420 = coded == 0x30323449u;
  if (coded && (!m_codec || !rasterCoded || (!planar420 && !DevioCodecCanEncode(coded)))) {
    // Without a coder the record would hold the card's plain pictures
    // under the codec's code.
    ErrFmtOut(KV_SEV_CAUTION, 0, 0,
              "CAUTION(BF-444): Compression 0x%X: no encoder for 0x%08X at %ux%u; uncompressed 4:2:2 used\n",
              (unsigned)m_compression, (unsigned)coded, (unsigned)w, (unsigned)h);
    m_compression = m_bits == 10 ? 8192u : 0x1000000u;
    if (mf != 3 && mf != 8) codecPicture(false);
    coded = 0, codedLines = 0, topDown = false, dvHdWidth = 0;
  }
  m_codecRow = coded != 0;
  m_dvHdWidth = dvHdWidth;
  m_memoryFormat = mf;
  // The translator reads the card's pictures by this depth (RGB only for
  // the codec rows that code it).
  m_bitDepth = mf == 3 ? 10 : !m_codecRow ? 8 : mf == 9 ? 24 : mf == 4 ? 32 : mf == 7 ? 30 : 8;

  // A 4K raster the card cannot carry as quadrants: one HD quadrant of it.
  if (AttachQuadrants() == -1 && w > 2048) {
    w /= 2, h /= 2;
    bpl /= 2;
  }

  ApplyDualLinkSetup(m_alphaChromaSource);
  for (int q = 0; q < 4; ++q)
    if (BLUEVELVETC_HANDLE o = m_output[q]) {
      bfcSetCardProperty32(o, BLUE_PROP_MEMORY_FORMAT, m_memoryFormat);
      bfcSetCardProperty32(o, BLUE_PROP_VIDEO_MODE, m_outputMode);
      bfcSetCardProperty32(o, BLUE_PROP_UPDATE_TYPE, m_updateFormat);
    }
  if (w <= 1920) {
    uint32_t sf = ModeToSignalFormat(m_outputMode);
    if (sf && sf != 0xFFFFFFFFu) m_signalFormat = sf;
  }

  // The driver's geometry of the mode; a field update moves both fields.
  bfcGetVideoBytesPerFrameGolden(m_outputMode, m_updateFormat, mf, &m_goldenBytes);
  bfcGetVideoBytesPerLine(m_outputMode, m_updateFormat, mf, &m_bytesPerLine);
  bfcGetVideoBytesPerFrame(m_outputMode, m_updateFormat, mf, &m_bytesPerFrame);
  bfcGetVideoHeight(m_outputMode, m_updateFormat, &m_videoLines);
  bfcGetVideoWidth(m_outputMode, &m_videoWidth);
  if (m_bytesPerFrame == 0) m_bytesPerFrame = m_goldenBytes;
  if (m_updateFormat == 0) m_goldenBytes *= 2, m_videoLines *= 2, m_bytesPerFrame *= 2;
  m_transferBytes = (m_goldenBytes + 0x8000u) & ~0xFFFu;

  XJQVIDEO& v = m_vid;
  v.bmi.size = 40;
  v.bmi.width = (int32_t)w;
  v.bmi.height = (int32_t)h;
  v.bmi.planes = 1;
  v.bmi.bitCount = (uint16_t)bits;
  v.bmi.compression = code;
  v.fccHandler = code;
  v.bytesPerLine = bpl;
  // 8-bit 4:2:2 frames are w x h x 2; the v210 frame is what the driver moves.
  v.bmi.sizeImage = mf == 3 && m_bytesPerFrame && w == m_videoWidth && h == m_videoLines ? m_bytesPerFrame : bpl * h;
  v.frame = {0, 0, (int32_t)w, (int32_t)h};
  v.suggestedBufferSize = v.bmi.sizeImage;
  v.fccType = 0x76696465;
  // The host side and the card carry the plain picture; the record names
  // the codec's code (the translator's frames) for a codec row.
  memcpy(&m_hostVid, &m_vid, sizeof m_hostVid);
  // The preview pictures (and the overlay drawn into them) are the card's:
  // left at the base's 32-bit default, a '2vuy' or 'v210' preview was read
  // as RGB and refused.
  CaptureHostFrameFormat(m_hostVid, &m_frameFormat);
  m_frameBytesBase = (int32_t)v.bmi.sizeImage;
  if (m_codecRow) {
    v.bmi.compression = v.fccHandler = coded;
    v.bmi.bitCount = planar420 ? 12 : mf == 4 ? 32 : 24;
    if (topDown) v.bmi.height = -v.bmi.height;
    if (codedLines) {
      v.bmi.height = (int32_t)codedLines;
      v.frame.bottom = (int32_t)codedLines;
      v.bmi.sizeImage = v.suggestedBufferSize = bpl * codedLines;
    }
    if (planar420) {
      v.bytesPerLine = w;
      v.bmi.sizeImage = v.suggestedBufferSize = w * h * 3 / 2;
    }
  }

  for (int q = 0; q < 4; ++q)
    if (m_output[q]) bfcSetCardProperty32(m_output[q], 42, 0);
  ProbeGenlock();
  // Output routing by the card's output count.
  if (BLUEVELVETC_HANDLE o = m_output[0]) {
    uint32_t info = 0;
    bfcQueryCardProperty32(o, BLUE_PROP_STREAM_INFO, &info);
    const uint32_t n = info & 0xF;
    static const uint32_t kRoutes[] = {0x30000905, 0x30000A06, 0x30000B07, 0x30000C08};
    for (uint32_t i = 0; i < 4 && (i == 0 || n > i); ++i) bfcSetCardProperty32(o, 71, kRoutes[i]);
  }
  // RGB range goes to its own property; the colour matrix to the matrix
  // property, so it does not overwrite the range just set.
  const uint32_t range = readDword(kUnc, "RGBRange", 0);
  const uint32_t matrix = readDword(kUnc, "ColorSpaceMatrix", 0);
  for (int q = 0; q < 4; ++q)
    if (BLUEVELVETC_HANDLE o = m_output[q]) {
      bfcSetCardProperty32(o, 13, range == 0 ? 1 : 0);
      bfcSetCardProperty32(o, 12, matrix);
    }
  m_interlaced = (int32_t)(m_signalFormat >> 28 & 1);
  m_fieldOrder = !m_interlaced;
  m_activeVideo = m_openVideo;
  m_activeAudio = m_openAudio;
  m_bitmapWord = 1;
  m_videoChannels |= mask & 1u;
  m_openVideo |= mask & 1u;
  // The monitor is handed the plain pictures: a codec row's are the card's
  // (the record names the codec); DVCPRO HD's narrower ones are widened
  // back to them (AddVidMon).
  m_monitorVid = m_codecRow ? m_hostVid : m_vid;
  if (m_videoMonitor && !g_devioSettings.disableVideo) OpenVideoMonitor(&m_monitorVid, 1, nullptr);
  // The scope reads the same pictures by the same record; the overlay
  // surface is made anew for it.
  DevioScopeTakesVideo(this, &m_monitorVid);
  if (m_codecRow) {
    // The DV coder opens at DVCPRO HD's own width (option 0), the width
    // the pictures are resampled to.
    if (m_dvHdWidth && m_codec) m_codec->SetOption(0);
    StartCodec();
  }
  vclockSetTcType(tcType());
  return 0;
}

uint32_t CBlueFish444::OpenAudio(uint32_t mask)
{
  m_openAudio = m_audioChannels = 0;
  ErrOut("Enable Audio Channels (%d)", (int)mask);
  const uint32_t channelMask = mask & 0xFFFFu;
  if (channelMask == 0 || m_audioDisabled) {
    ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(BF-444): %s\n", "Board does not have audio");
  } else {
    m_audioChannels = channelMask;
    m_openAudio = channelMask & mask;
    SetVideoRate(m_signalFormat);
    const uint32_t channels = totalChannels(m_openAudio);
    XJQAUDIO& a = m_aud;
    const uint32_t rate = a.wfx.samplesPerSec == 96000 ? 96000 : 48000;
    memset(&a, 0, sizeof a);
    a.wfx.formatTag = 1;
    a.wfx.channels = (uint16_t)channels;
    a.wfx.samplesPerSec = rate;
    if (m_audioBits == 16) {
      a.wfx.bitsPerSample = 16, m_audioBytesPerSample = 2, a.wfx.avgBytesPerSec = rate * 4, a.fccHandler = 0x736F7774;
      m_audio16Marker = 8;
    } else {
      a.wfx.bitsPerSample = 32, m_audioBytesPerSample = 4, a.wfx.avgBytesPerSec = rate * 8, a.fccHandler = 0x696E3332;
      m_audio16Marker = 0;
    }
    a.wfx.blockAlign = (uint16_t)(a.wfx.bitsPerSample / 8 * channels);
    a.fccType = 0x73647561;
    a.scale = a.wfx.blockAlign;
    a.rate = rate;
    a.quality = -1;
    a.sampleSize = a.wfx.blockAlign;
    if (m_vid.rate) a.suggestedBufferSize = (uint32_t)((uint64_t)a.wfx.avgBytesPerSec * m_vid.scale / m_vid.rate);
    strcpy(a.name, "XJQ5000 Direct 48k");

    // One frame's samples follow the exact cadence of the rate.
    m_audioCadence.SetFromFps(rate, m_vid.rate, m_vid.scale);
    m_audioCadence.Advance();
    const uint32_t samples = m_audioCadence.Advance();
    m_audioBytesPerFrame = (int32_t)(a.wfx.blockAlign * samples * (channels / 2));
    for (uint32_t p = 0; p < DEVIO_AUDIO_PAIRS; ++p) {
      // The base frees the lists with the board.
      for (d_List** l : {&m_audioRecQ[p], &m_audioPlayQ[p]})
        if (!*l) {
          *l = new d_List();
          d_ListInit(*l);
        }
    }
    if (m_input[0]) bfcSetCardProperty32(m_input[0], 37, m_audioInputCurrent == 0x200 ? 0 : 2);
  }
  m_audioChannels = m_openAudio;
  m_activeAudio = m_openAudio;
  m_activeVideo = m_openVideo;
  // From here on the workers move frames.
  StartThreads();
  DevioScopeTakesAudio(this, &m_aud);
  return m_openAudio;
}
