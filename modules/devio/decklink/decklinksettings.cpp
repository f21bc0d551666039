// The DeckLink board's formats: signal format to display mode, compression
// to pixel format and video record, the audio channels of the card.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "capturecommon.h"
#include "decklink.h"
#include "deviocodec.h"
#include "vclockcmd.h"
#include "devio.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "pixconv.h"
#include "xjqutil.h"

using namespace decklink;

namespace {

constexpr const char* kUnit = "modules/devio/decklink/decklinksettings";

constexpr uint32_t fc(const char (&s)[5]) { return FourCC(s); }

// Signal format -> display mode. psf: 1 sets 'cfpr', 0 clears it, -1 leaves it.
constexpr DeckLinkModeRow kModeRows[] = {
    {0x2640F017, fc("4k23"), 3840, 2160, 24000, 1001, 0, false}, {0x4640F017, fc("4k23"), 3840, 2160, 24000, 1001, 1, false},
    {0x2640F018, fc("4k24"), 3840, 2160, 24000, 1000, 0, false}, {0x4640F018, fc("4k24"), 3840, 2160, 24000, 1000, 1, false},
    {0x2640F019, fc("4k25"), 3840, 2160, 25000, 1000, 0, false}, {0x4640F019, fc("4k25"), 3840, 2160, 25000, 1000, 1, false},
    {0x2640F01D, fc("4k29"), 3840, 2160, 30000, 1001, 0, false}, {0x4640F01D, fc("4k29"), 3840, 2160, 30000, 1001, 1, false},
    {0x2640F01E, fc("4k30"), 3840, 2160, 30000, 1000, 0, false}, {0x4640F01E, fc("4k30"), 3840, 2160, 30000, 1000, 1, false},
    {0x2640F032, fc("4k50"), 3840, 2160, 50000, 1000, 0, false}, {0x2640F03B, fc("4k59"), 3840, 2160, 60000, 1001, 0, false},
    {0x2640F03C, fc("4k60"), 3840, 2160, 60000, 1000, 0, false},
    {0x26410017, fc("4d23"), 4096, 2160, 24000, 1001, 0, false}, {0x46410017, fc("4d23"), 4096, 2160, 24000, 1001, 1, false},
    {0x26410018, fc("4d24"), 4096, 2160, 24000, 1000, 0, false}, {0x46410018, fc("4d24"), 4096, 2160, 24000, 1000, 1, false},
    {0x26410019, fc("4d25"), 4096, 2160, 25000, 1000, 0, false}, {0x46410019, fc("4d25"), 4096, 2160, 25000, 1000, 1, false},
    {0x2641001D, fc("4d29"), 4096, 2160, 30000, 1001, 0, false}, {0x4641001D, fc("4d29"), 4096, 2160, 30000, 1001, 1, false},
    {0x2641001E, fc("4d30"), 4096, 2160, 30, 1, 0, false},       {0x4641001E, fc("4d30"), 4096, 2160, 30, 1, 1, false},
    {0x26410032, fc("4d50"), 4096, 2160, 50, 1, 0, false},       {0x2641003B, fc("4d59"), 4096, 2160, 60000, 1001, 0, false},
    {0x2641003C, fc("4d60"), 4096, 2160, 60, 1, 0, false},
    {0x2650B617, fc("8k23"), 7680, 4320, 24000, 1001, 0, false}, {0x2650B618, fc("8k24"), 7680, 4320, 24, 1, 0, false},
    {0x2650B619, fc("8k25"), 7680, 4320, 25, 1, 0, false},       {0x2650B61D, fc("8k29"), 7680, 4320, 30000, 1001, 0, false},
    {0x2650B61E, fc("8k30"), 7680, 4320, 30, 1, 0, false},       {0x2650B632, fc("8k50"), 7680, 4320, 50, 1, 0, false},
    {0x2650B63B, fc("8k59"), 7680, 4320, 60000, 1001, 0, false}, {0x2650B63C, fc("8k60"), 7680, 4320, 60, 1, 0, false},
    {0x2650B817, fc("8d23"), 8192, 4320, 24000, 1001, 0, false}, {0x2650B818, fc("8d24"), 8192, 4320, 24, 1, 0, false},
    {0x2650B819, fc("8d25"), 8192, 4320, 25, 1, 0, false},       {0x2650B81D, fc("8d29"), 8192, 4320, 30000, 1001, 0, false},
    {0x2650B81E, fc("8d30"), 8192, 4320, 30, 1, 0, false},       {0x2650B832, fc("8d50"), 8192, 4320, 50, 1, 0, false},
    {0x2650B83B, fc("8d59"), 8192, 4320, 60000, 1001, 0, false}, {0x2650B83C, fc("8d60"), 8192, 4320, 60, 1, 0, false},
    {0x2380C017, fc("2d23"), 2048, 1080, 24000, 1001, 0, false}, {0x2380C018, fc("2d24"), 2048, 1080, 24000, 1000, 0, false},
    {0x2380C019, fc("2d25"), 2048, 1080, 25000, 1000, 0, false}, {0x2380C01D, fc("2d29"), 2048, 1080, 30000, 1001, 0, false},
    {0x2380C01E, fc("2d30"), 2048, 1080, 30, 1, 0, false},       {0x2380C032, fc("2d50"), 2048, 1080, 50, 1, 0, false},
    {0x2380C03B, fc("2d59"), 2048, 1080, 60000, 1001, 0, false}, {0x2380C03C, fc("2d60"), 2048, 1080, 60, 1, 0, false},
    // The film 2K modes carry 1556 lines (the 2048 x 1556 raster of the card's
    // rasters), not 1566.
    {0x2510C017, fc("2k23"), 2048, 1556, 24000, 1001, 0, false}, {0x4510C017, fc("2k23"), 2048, 1556, 24000, 1001, 1, false},
    {0x2510C018, fc("2k24"), 2048, 1556, 24000, 1000, 0, false}, {0x4510C018, fc("2k24"), 2048, 1556, 24000, 1000, 1, false},
    {0x2510C019, fc("2k25"), 2048, 1556, 25000, 1000, 0, false},
    {0x2380B217, fc("23ps"), 1920, 1080, 24000, 1001, 0, false}, {0x4380B217, fc("23ps"), 1920, 1080, 24000, 1001, 1, false},
    {0x1380B217, fc("23ps"), 1920, 1080, 24000, 1001, 1, false},
    {0x2380B218, fc("24ps"), 1920, 1080, 24000, 1000, 0, false}, {0x4380B218, fc("24ps"), 1920, 1080, 24000, 1000, 1, false},
    {0x1380B218, fc("24ps"), 1920, 1080, 24000, 1000, 1, false},
    {0x2380B219, fc("Hp25"), 1920, 1080, 25000, 1000, 0, false}, {0x4380B219, fc("Hp25"), 1920, 1080, 25000, 1000, 1, false},
    {0x2380B21D, fc("Hp29"), 1920, 1080, 30000, 1001, 0, false}, {0x4380B21D, fc("Hp29"), 1920, 1080, 30000, 1001, 1, false},
    {0x2380B21E, fc("Hp30"), 1920, 1080, 30000, 1000, 0, false}, {0x4380B21E, fc("Hp30"), 1920, 1080, 30000, 1000, 1, false},
    {0x2380B232, fc("Hp50"), 1920, 1080, 50000, 1000, 0, false}, {0x1380B232, fc("Hp50"), 1920, 1080, 50000, 1000, 0, true},
    {0x2380B23B, fc("Hp59"), 1920, 1080, 60000, 1001, 0, false}, {0x1380B23B, fc("Hp59"), 1920, 1080, 60000, 1001, 0, true},
    {0x2380B23C, fc("Hp60"), 1920, 1080, 60000, 1000, 0, false}, {0x1380B23C, fc("Hp60"), 1920, 1080, 60000, 1000, 0, true},
    {0x1380B219, fc("Hi50"), 1920, 1080, 25000, 1000, 1, false}, {0x1380B21D, fc("Hi59"), 1920, 1080, 30000, 1001, 1, false},
    {0x1380B21E, fc("Hi60"), 1920, 1080, 30000, 1000, 1, false},
    {0x22109019, fc("hp50"), 1280, 720, 25000, 1000, 0, false},  {0x22109032, fc("hp50"), 1280, 720, 50000, 1000, 0, false},
    {0x2210901D, fc("hp59"), 1280, 720, 30000, 1001, 0, false},  {0x2210903B, fc("hp59"), 1280, 720, 60000, 1001, 0, false},
    {0x2210901E, fc("hp60"), 1280, 720, 30000, 1000, 0, false},  {0x2210903C, fc("hp60"), 1280, 720, 60000, 1000, 0, false},
    {0x2110421D, fc("ntsp"), 720, 486, 30000, 1001, -1, false},  {0x21A04219, fc("palp"), 720, 576, 25000, 1000, -1, false},
    {0x11A04019, fc("pal "), 720, 576, 25000, 1000, -1, false},  {0x11A04219, fc("pal "), 720, 576, 25000, 1000, -1, false},
};
constexpr DeckLinkModeRow kNtscRow = {0x1120421D, fc("ntsc"), 720, 486, 30000, 1001, -1, false};

bool isStandardDefinition(uint32_t mode)
{
  return mode == fc("ntsc") || mode == fc("ntsp") || mode == fc("pal ") || mode == fc("palp");
}

} // namespace

DeckLinkModeRow DeckLinkModeOf(uint32_t signalFormat)
{
  for (const DeckLinkModeRow& r : kModeRows)
    if (r.format == signalFormat) return r;
  DeckLinkModeRow r = kNtscRow;
  r.format = signalFormat;
  return r;
}

uint32_t DisplayModeToSignalFormat(uint32_t mode)
{
  static constexpr struct {
    uint32_t mode, format;
  } kExtra[] = {{fc("Hi50"), 0x1380B219}, {fc("Hi59"), 0x1380B21D}, {fc("Hi60"), 0x1380B21E}, {fc("hp50"), 0x22109032},
                {fc("hp59"), 0x2210903B}, {fc("hp60"), 0x2210903C}, {fc("ntsp"), 0x2110421D}, {fc("pal "), 0x11A04219},
                {fc("palp"), 0x21A04219}};
  for (const auto& e : kExtra)
    if (e.mode == mode) return e.format;
  // The progressive rows without PsF: their first row (top nibble 2).
  for (const DeckLinkModeRow& r : kModeRows)
    if (r.mode == mode && (r.format >> 28) == 2 && r.psf != 1 && !r.out444 && (r.mode >> 24) != 'h') return r.format;
  return 0x1120421D;
}

bool DeckLinkFallback(uint32_t mode, uint32_t* newMode, uint32_t* newFormat)
{
  static constexpr struct {
    uint32_t from[4];
    uint32_t format, mode;
  } kFallbacks[] = {
      {{fc("2d23"), fc("2k23"), fc("4d23"), fc("4k23")}, 0x2380B217, fc("23ps")},
      {{fc("2d24"), fc("2k24"), fc("4d24"), fc("4k24")}, 0x2380B218, fc("24ps")},
      {{fc("2d25"), fc("2k25"), fc("4d25"), fc("4k25")}, 0x2380B219, fc("Hp25")},
      {{fc("4k29"), 0, 0, 0}, 0x2380B21D, fc("Hp29")},
      {{fc("4k30"), 0, 0, 0}, 0x2380B21E, fc("Hp30")},
      {{fc("4k50"), 0, 0, 0}, 0x2380B232, fc("Hi50")},
      {{fc("4k59"), 0, 0, 0}, 0x2380B23B, fc("Hi59")},
      {{fc("4k60"), 0, 0, 0}, 0x2380B23C, fc("Hi60")},
  };
  for (const auto& f : kFallbacks)
    for (uint32_t m : f.from)
      if (m && m == mode) {
        *newMode = f.mode;
        *newFormat = f.format;
        return true;
      }
  return false;
}

void FillBlackPixels(void* data, uint32_t bytes, uint32_t pixelFormat)
{
  if (!data || !bytes) return;
  uint32_t* w = static_cast<uint32_t*>(data);
  const uint32_t words = bytes / 4;
  if (pixelFormat == bmdFormat8BitYUV) {
    for (uint32_t i = 0; i < words; ++i) w[i] = 0x10801080u;
  } else if (pixelFormat == bmdFormat10BitYUV) {
    for (uint32_t i = 0; i < words; ++i) w[i] = (i & 1) ? 0x04080040u : 0x20010200u;
  } else {
    memset(data, 0, bytes);
    return;
  }
  memset(static_cast<uint8_t*>(data) + words * 4, 0, bytes - words * 4);
}

DeckLinkCompression DeckLinkCompressionOf(uint32_t compression, uint32_t bits, uint32_t baseBits, uint32_t nativeBits,
                                          uint32_t codecCode, uint32_t recordMode, int32_t width, int32_t height)
{
  const uint32_t w = (uint32_t)width, r = V210LineBytes(w);
  DeckLinkCompression c{};
  c.compression = compression;
  // One plain picture layout: the code (also the handler), bits a pixel,
  // bytes a line and the card's pixel format.
  auto plain = [&](uint32_t code, uint32_t bitCount, uint32_t bpl, uint32_t pf) {
    c.handler = c.code = code;
    c.bitCount = bitCount;
    c.bytesPerLine = bpl;
    c.pixelFormat = pf;
  };
  auto yuv = [&](uint32_t code, uint32_t bitCount, bool ten) {
    plain(code, bitCount, ten ? r : 2 * w, ten ? bmdFormat10BitYUV : bmdFormat8BitYUV);
    c.nativeBits = ten ? 10 : 8;
  };
  auto rgbMasks = [&](uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    c.masks = true;
    c.mask[0] = red, c.mask[1] = green, c.mask[2] = blue, c.mask[3] = alpha;
  };
  switch (compression) {
  case 1:
    yuv(bits == 10 ? fc("v210") : fc("2vuy"), bits == 10 ? 10 : 8, bits == 10);
    c.handler = bits == 10 ? fc("hvca") : fc("hvc1");
    break;
  case 4: yuv(fc("2vuy"), 24, false); break;
  case 8:
    // JPEG 2000 by the bits the board was opened with.
    c.codec = true;
    if (baseBits == 10) {
      yuv(0x5F47324Au, 10, true);
    } else if (baseBits == 24 || baseBits == 32) {
      plain(fc("mjp2"), 32, 4 * w, bmdFormat8BitBGRA);
      rgbMasks(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
    } else {
      yuv(0x5647324Au, 8, false);
    }
    break;
  case 16:
    // JPEG XS codes 10-bit pictures: the card delivers them as 'v210'.
    c.codec = true;
    yuv(0x6A78796Du, 16, true);
    break;
  case 128: {
    yuv(fc("2vuy"), 24, false);
    c.bits = 8;
    const bool dvTape = recordMode == 1 || recordMode == 16 || recordMode == 0x20000 || recordMode == 0x80000 ||
                        recordMode == 0x400000 || recordMode == 0x4000000;
    c.handler = dvTape ? (height <= 625 ? 0x3031446Du : fc("xdvb")) : recordMode == 2 ? 0 : 0x3130374Du;
    c.keepHandler = recordMode == 2;
    break;
  }
  case 256:
  case 512:
  case 2048:
    // DV25, DV50 and DVCPRO HD code the card's 8-bit 4:2:2 pictures.
    c.codec = true;
    yuv(compression == 256 ? 0x35327664u : compression == 512 ? 0x30357664u : 0x64687664u, 24, false);
    c.nativeBits = 0;
    c.bits = 8;
    c.codecOption = compression == 2048;
    break;
  case 4096: {
    // CineForm from 10-bit YUV, or from RGB at 30 and 32 bits.
    c.codec = true;
    const uint32_t depth = nativeBits ? nativeBits : baseBits;
    c.baseBits = (depth == 10 || depth == 30 || depth == 32) ? depth : 10;
    if (depth == 30) plain(0x44484643u, 30, 4 * w, bmdFormat10BitRGBX), c.nativeBits = 30;
    else if (depth == 32) plain(0x44484643u, 32, 4 * w, bmdFormat8BitBGRA), c.nativeBits = 32;
    else yuv(0x44484643u, 24, true);
    break;
  }
  case 0x4000:
  case 0x100000:
    if (bits == 12 || bits == 36) {
      plain(0, 48, 6 * w, bmdFormat12BitRGB);
      c.handler = fc("RG48");
      rgbMasks(0xFF0000u, 0xFF00u, 0xFFu, 0);
    } else if (bits == 24) {
      plain(0, 24, 3 * w, bmdFormat8BitARGB);
      rgbMasks(0xFF0000u, 0xFF00u, 0xFFu, 0);
    } else {
      plain(0, 32, 4 * w, bmdFormat8BitARGB);
      rgbMasks(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
    }
    break;
  case 0x8000: case 0x8001: case 0x8002: case 0x8003: case 0x8004: case 0x8005: case 0x8006: case 0x8007: {
    // DNx by the codec code: the 10-bit codes from 'v210', the others at 8 bits.
    c.codec = true;
    uint32_t code = codecCode;
    bool ten = false;
    if (code == 0x41563130u || code == 0x41566434u) code = 0x41566436u, ten = true;
    else if (code == 0x646E7271u) ten = true;
    else if (code == 0x41566432u) code = 0x41566435u;
    else if (code != 0x41566430u && code != 0x41566435u && code != 0x646E7241u && code != 0x646E7268u &&
             code != 0x646E726Cu && code != 0x646E7273u)
      code = 0x41566436u;
    yuv(code, 24, ten);
    c.bits = c.nativeBits;
    c.codecCode = code;
    break;
  }
  case 0x10000:
    c.codec = true;
    yuv(fc("ai16"), 24, true);
    c.bits = 10;
    break;
  case 0x20000: case 0x20001: case 0x20002: case 0x20003: {
    // ProRes: 4444 from 12-bit RGB, the 4:2:2 kinds from 'v210'.
    c.codec = true;
    uint32_t code = codecCode;
    if (code == 0x61703468u) {
      plain(code, 48, 6 * w, bmdFormat12BitRGB);
      c.nativeBits = 48;
    } else {
      if (code != 0x61706368u && code != 0x6170636Eu && code != 0x6170636Fu && code != 0x61706373u) code = 0x61706368u;
      yuv(code, 24, true);
    }
    c.bits = 10;
    c.codecCode = code;
    break;
  }
  case 0x40000:
    plain(fc("BG48"), 48, 6 * w, bmdFormat12BitRGB);
    rgbMasks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    break;
  case 0x800000:
    plain(0, 32, 4 * w, bmdFormat8BitARGB);
    rgbMasks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    break;
  case 0x4000000: plain(fc("v216"), 48, 6 * w, bits == 10 ? bmdFormat10BitRGBX : bmdFormat12BitRGB); break;
  case 0x20000000:
    // I420 made by the translator from the card's 8-bit 4:2:2.
    c.codec = true;
    plain(0x30323449u, 12, w, bmdFormat8BitYUV);
    c.bits = 8;
    break;
  case 0x40000000:
    if (bits == 12 || bits == 36) plain(fc("RG48"), 48, 6 * w, bmdFormat12BitRGB);
    else plain(0x4C313052u, 30, 4 * w, bmdFormat10BitRGBX);
    rgbMasks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    break;
  case 0x80000000u:
    // The codec code of "AvCodecCompression" from 32-bit pictures.
    c.codec = true;
    plain(codecCode, 32, 39 * w / 8, bmdFormat8BitARGB);
    c.nativeBits = c.bits = 32;
    break;
  default:
    // 8192, 0x1000000 and codes this board does not carry: uncompressed YUV.
    c.compression = compression == 8192 ? 8192 : 0x1000000;
    yuv(bits == 10 ? fc("v210") : fc("2vuy"), 16, bits == 10);
    break;
  }
  return c;
}

void CBMDeckLink::BuildWorkingFormat()
{
  // The host-side picture and the working capture format start as the
  // record; the working format then says how the card's pictures are laid
  // out for the compression (what the monitors and the translator take as
  // the plain picture), the host-side header following it.
  CaptureHostFrameFormat(m_vid, &m_frameFormat);
  memcpy(&m_capture, &m_vid, sizeof m_capture);
  XJQBITMAPHEADER& cap = m_capture.bmi;
  XJQBITMAPHEADER& host = m_frameFormat.header;
  const int32_t w = cap.width, h = abs(cap.height);
  auto setYuv = [&](uint32_t code, int32_t width, int32_t lines) {
    const uint32_t bpl = code == fc("v210") ? V210LineBytes((uint32_t)width) : (uint32_t)width * 2;
    cap.compression = code;
    cap.bitCount = 16;
    cap.width = width;
    cap.height = cap.height < 0 ? -lines : lines;
    cap.sizeImage = bpl * (uint32_t)lines;
    m_capture.bytesPerLine = bpl;
  };
  // The raster a DV coder takes: the first standard one the picture reaches.
  auto snapped = [&](bool ntsc486) {
    static const int32_t sizes[][2] = {{1920, 1536}, {1920, 1080}, {1280, 720}, {720, 576}, {720, 480}};
    for (const auto& r : sizes)
      if (h >= r[1]) return std::pair<int32_t, int32_t>(r[0], r[1] == 480 && ntsc486 ? 486 : r[1]);
    return std::pair<int32_t, int32_t>(720, ntsc486 ? 486 : 480);
  };
  bool named = true;
  switch (m_openedCompression) {
  case 1:
  case 4:
  case 128: setYuv(fc("2vuy"), w, h); break;
  case 8:
  case 16:
  case 4096:
  case 0x80000000u:
    if (m_argbLayout) {
      // The card's ARGB made into the 4:2:2 coder's layout.
      setYuv(m_argbLayout, w, h);
      host.sizeImage = cap.sizeImage;
    } else if (m_nativeBits == 8) {
      setYuv(fc("2vuy"), w, h);
    } else if (m_nativeBits == 10) {
      setYuv(fc("v210"), w, h);
    } else if (m_nativeBits == 24 || m_nativeBits == 32) {
      // Bitfield RGB: the masks follow the header (and alpha at 32 bits).
      const uint32_t bytes = m_nativeBits / 8;
      // Reversed to BGRA for an RGB coder, the pictures carry its masks.
      const uint32_t masks[4] = {m_argbSwap ? 0xFF0000u : 0xFF00u, m_argbSwap ? 0xFF00u : 0xFF0000u,
                                 m_argbSwap ? 0xFFu : 0xFF000000u,
                                 bytes == 4 ? (m_argbSwap ? 0xFF000000u : 0xFFu) : 0u};
      cap.size = bytes == 4 ? 56 : 52;
      cap.compression = 3;
      cap.bitCount = (uint16_t)m_nativeBits;
      cap.sizeImage = (uint32_t)w * (uint32_t)h * bytes;
      m_capture.bytesPerLine = (uint32_t)w * bytes;
      memcpy(m_capture.palette, masks, sizeof masks);
      memcpy(m_frameFormat.palette, masks, sizeof masks);
      host.size = cap.size;
      host.sizeImage = cap.sizeImage;
    } else {
      named = false;
    }
    break;
  case 256:
  case 512:
  case 2048: {
    const auto r = snapped(false);
    setYuv(fc("2vuy"), r.first, r.second);
    break;
  }
  case 0x10000:
  case 0x20000: {
    const int32_t lines = snapped(true).second;
    if (m_codecFourCC == 0x61703468u) {   // ProRes 4444: 16-bit RGB
      cap.compression = fc("RG48");
      cap.bitCount = 48;
      cap.height = cap.height < 0 ? -lines : lines;
      m_capture.bytesPerLine = (uint32_t)w * 6;
      cap.sizeImage = m_capture.bytesPerLine * (uint32_t)lines;
    } else {
      setYuv(fc("v210"), w, lines);
    }
    break;
  }
  case 0x20000000u:
    // The translator makes I420 of the card's '2vuy' pictures (and back).
    setYuv(fc("2vuy"), w, h);
    break;
  default: named = false; break;
  }
  if (named) {
    host.compression = cap.compression;
    host.bitCount = cap.bitCount;
  }
  if (m_vid.fccHandler == 0x32595559u) cap.compression = host.compression = 0x55595659u;
}

uint32_t CBMDeckLink::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIODeckLink): %s\n", "DevIO video disabled");
    return (uint32_t)-1;
  }
  // A reopen while the translator runs: stopped first, so it reads no
  // format half set and opens its coders for the new one when restarted
  // below (a start of a running translator would keep the old ones).
  if (m_codec && m_codec->IsRunning()) m_codec->StopThread();
  m_openVideo = mask & m_videoChannels;
  m_vid.bmi.size = 40;
  m_videoChannels = 1;
  m_frameMultiplier = 1;
  if (m_config) Check(m_config->SetFlag(bmdDeckLinkConfig444SDIVideoOutput, false), kUnit, __LINE__);
  if (m_signalFormat == 0 || m_signalFormat == 0xFFFFFFFFu) m_signalFormat = g_devioSettings.defaultSignalFormat;

  DeckLinkModeRow row = DeckLinkModeOf(m_signalFormat);
  m_displayMode = row.mode;
  if (m_config && row.psf >= 0) Check(m_config->SetFlag(bmdDeckLinkConfigCapture1080pAsPsF, row.psf == 1), kUnit, __LINE__);
  if (m_config && row.out444) Check(m_config->SetFlag(bmdDeckLinkConfig444SDIVideoOutput, true), kUnit, __LINE__);
  if (row.height == 720) m_frameMultiplier = 2;
  int32_t supported = 0;
  IsVideoModeSupported(m_connection, m_displayMode, bmdFormat8BitYUV, 32, &supported);
  if (!supported) {
    ErrOut("Display mode not supported... %08X %08X", (unsigned)m_displayMode, (unsigned)m_signalFormat);
    uint32_t mode = 0, format = 0;
    if (DeckLinkFallback(m_displayMode, &mode, &format)) {
      m_displayMode = mode;
      m_signalFormat = format;
      row = DeckLinkModeOf(format);
      row.mode = mode;
      row.width = 1920, row.height = 1080;
    }
    ErrOut("changed to... %08X %08X", (unsigned)m_displayMode, (unsigned)m_signalFormat);
  }
  // NTSC as 480 lines where the process asks for it: the card's 486-line
  // pictures are cut to the middle 480 lines on capture.
  int32_t height = row.height;
  if (row.height == 486 && g_devioSettings.ntscIs480) height = 480;
  const int32_t w = row.width;
  if (isStandardDefinition(m_displayMode)) {
    m_tcFormat = bmdTimecodeVITC;
    m_outputFlags = bmdVideoOutputVITC;
  } else {
    m_tcFormat = bmdTimecodeRP188Any;
    m_outputFlags = bmdVideoOutputRP188;
  }
  m_vid.bmi.width = w;
  m_vid.bmi.height = height;
  m_vid.frame = {0, 0, w, height};
  m_vid.rate = row.rate;
  m_vid.scale = row.scale;
  const uint32_t scan = m_signalFormat >> 28;
  m_vid.pictureFlags &= ~0x300u;
  if (scan == 1) m_vid.pictureFlags |= 0x100u;
  else if (scan == 2) m_vid.pictureFlags &= ~1u;
  else if (scan == 4) m_vid.pictureFlags = (m_vid.pictureFlags & ~1u) | 0x200u;
  if (m_config) Check(m_config->WriteConfigurationToPreferences(), kUnit, __LINE__);

  // Tape-style record modes take uncompressed YUV at 8 bits only.
  if ((m_encodeFormat == 16 || m_encodeFormat == 0x20000 || m_encodeFormat == 0x80000 || m_encodeFormat == 0x400000 ||
       m_encodeFormat == 0x4000000) &&
      (m_compression == 8192 || m_compression == 0x80000 || m_compression == 0x1000000 || m_compression == 0x2000000))
    m_bits = 8;
  // Compression -> record fields and pixel format.
  DeckLinkCompression c =
      DeckLinkCompressionOf(m_compression, m_bits, m_bitDepth, m_nativeBits, m_codecFourCC, m_encodeFormat, w, height);
  // I420 is the translator's own conversion: no coder to look for.
  const bool planar420 = c.code == 0x30323449u;
  if (c.codec && (!m_codec || (!planar420 && !DevioCodecCanEncode(c.code)))) {
    // Without a coder the record would hold the card's plain pictures
    // under the codec's code.
    char t[160];
    snprintf(t, sizeof t, "Compression 0x%X: no encoder for 0x%08X; 4:2:2 used", (unsigned)m_compression, (unsigned)c.code);
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIODeckLink): %s\n", t);
    c = DeckLinkCompressionOf(0x1000000u, m_bits, m_bitDepth, m_nativeBits, m_codecFourCC, m_encodeFormat, w, height);
  }
  m_compression = c.compression;
  if (c.bits) m_bits = c.bits;
  if (c.baseBits) m_bitDepth = c.baseBits;
  if (c.nativeBits) m_nativeBits = c.nativeBits;
  if (c.codecCode) m_codecFourCC = c.codecCode;
  if (c.masks) memcpy(m_vid.palette, c.mask, sizeof c.mask);
  uint32_t handler = c.keepHandler ? m_vid.fccHandler : c.handler, code = c.code, bitCount = c.bitCount, bpl = c.bytesPerLine;
  m_codecFlag = c.codec ? 1 : 0;
  m_pixelFormat = c.pixelFormat;
  m_openedCompression = m_compression;
  supported = 0;
  IsVideoModeSupported(m_connection, m_displayMode, m_pixelFormat, 0, &supported);
  if (!supported) {
    ErrOut("Mode Not supported...Use 8 bit YUV");
    m_pixelFormat = bmdFormat8BitYUV;
    m_compression = m_openedCompression = 0x1000000;
    handler = code = fc("2vuy"), m_nativeBits = 8, bitCount = 8, bpl = 2 * w;
    m_codecFlag = 0;
  }
  // DV of NTSC codes 480 lines: the record has the coder's raster (the
  // card's 486 lines cut to the middle 480 on capture and a decoded picture
  // played in lines 3 to 482, as with "NTSCIs480"). Opened at 486 lines
  // the coder would take no picture at all.
  if (m_codecFlag && height == 486 && (code == 0x35327664u || code == 0x30357664u || code == 0x64737664u)) {
    height = 480;
    m_vid.bmi.height = m_vid.bmi.height < 0 ? -height : height;
    m_vid.frame = {0, 0, w, height};
  }
  // The translator reads the card's pictures by this depth (8 '2vuy',
  // 10 'v210', 32 four bytes a pixel).
  if (m_codecFlag)
    m_bitDepth = m_pixelFormat == bmdFormat10BitYUV ? 10 : m_pixelFormat == bmdFormat8BitYUV ? 8 : 32;
  m_vid.fccHandler = handler;
  m_vid.bmi.compression = code;
  m_vid.bmi.bitCount = (uint16_t)bitCount;
  m_vid.bmi.planes = 1;
  m_vid.bytesPerLine = bpl;
  m_vid.bmi.sizeImage = (uint32_t)height * bpl;
  m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
  m_vid.fccType = 0x76696465;
  m_sys.framePeriodUs = (uint32_t)(1000000.0 * row.scale / row.rate);
  m_frameBytesBase = (int32_t)m_vid.bmi.sizeImage;
  if (m_codecFlag && code == 0x30323449u) {
    // An I420 frame holds both chroma planes beside the luma lines; the
    // card's (and the translator's played) pictures are '2vuy'.
    m_vid.bmi.sizeImage = m_vid.suggestedBufferSize = (uint32_t)w * (uint32_t)height * 3 / 2;
    m_frameBytesBase = w * height * 2;
  }
  // The ARGB row of a codec carries its pictures as the coder reads them
  // (the working format says so).
  m_argbSwap = m_codecFlag && m_pixelFormat == bmdFormat8BitARGB;
  m_argbLayout = m_argbSwap ? DevioCodecPictureLayout(m_vid.bmi.compression, GetBitDepth()) : 0u;
  BuildWorkingFormat();
  // The ARGB row's preview and monitor pictures are the carried ones (the
  // coder's layout or BGRA): the record's lines say so, read by their pitch
  // (the frame size keeps the room the coded frames take).
  if (m_argbSwap) m_vid.bytesPerLine = m_capture.bytesPerLine;
  m_openVideo = m_activeVideo = mask & m_videoChannels;
  m_activeAudio = m_openAudio;
  m_activeData = m_openData;
  m_bitmapWord = 1;
  SetVideoRate(m_signalFormat);
  m_periodUs = m_sys.framePeriodUs;

  if (m_input) {
    Check(m_input->EnableVideoInput(fc("ntsc"), m_pixelFormat != bmdFormat8BitYUV ? bmdFormat8BitYUV : bmdFormat10BitYUV, 1),
          kUnit, __LINE__);
    if (m_input->EnableVideoInput(m_displayMode, m_pixelFormat, m_inputFlags) != S_OK) {
      m_inputFlags = 0;
      Check(m_input->EnableVideoInput(m_displayMode, m_pixelFormat, 0), kUnit, __LINE__);
    }
  }
  // DVCPRO HD codes fewer samples a line than the card's HD raster: the
  // board narrows the pictures itself and the coder opens at that raster
  // (the translator's option 0). Opened at the card's raster the coder
  // would take no picture at all.
  // The ARGB row's pictures reach such a coder as '2vuy' too.
  const bool dvHdPictures = m_pixelFormat == bmdFormat8BitYUV || m_argbLayout == PC_FMT_2VUY;
  m_dvHdWidth = m_codecFlag && m_vid.bmi.compression == 0x64687664u && dvHdPictures && height >= 720
                    ? CaptureDvHdWidth((uint32_t)height, m_vid.rate, m_vid.scale)
                    : 0;
  // The pictures the computer-display monitor and the scope are handed: a
  // codec row's are the plain pictures the translator takes and gives (the
  // video record names the codec), which the working format describes, at
  // the card's raster (DVCPRO HD's narrower ones are widened, AddVidMon).
  m_monitorVid = m_codecFlag ? m_capture : m_vid;
  if (m_videoMonitor && !g_devioSettings.disableVideo && !(m_openFlags & DEVIO_OPEN_NO_MONITOR))
    OpenVideoMonitor(&m_monitorVid, 1, nullptr);
  if (m_codecFlag && m_codec) {
    if (c.codecOption || m_dvHdWidth) m_codec->SetOption(m_dvHdWidth ? 0 : 1);
    StartCodec();
  }
  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_monitorVid);
  vclockSetTcType(tcType());
  return 0;
}

uint32_t CBMDeckLink::OpenAudio(uint32_t mask)
{
  if (g_devioSettings.disableAudio)
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIODeckLink): %s\n", "DevIO audio was disabled - re-enabled DeckLink requires audio");
  uint32_t wanted = mask ? mask : 0xFFFF;
  if (!m_audioProbe) m_audioProbe = 0xFFFF;
  if (m_videoInputCurrent == 0x100000 || m_videoInputCurrent == 0x200000 || m_videoInputCurrent == 0x400000 ||
      m_videoInputCurrent == 0x800000)
    m_audioProbe = wanted = 255;
  const uint32_t limit = m_audioProbe & wanted;
  const bool wide = m_audioBits == 20 || m_audioBits == 24 || m_audioBits == 32;
  m_audioSampleType = wide ? 32 : 16;
  m_blockSize = wide ? 8 : 4;
  auto tryCount = [&](uint32_t n) {
    decklink::HRESULT r = E_FAIL;
    if (m_output) {
      r = m_output->EnableAudioOutput(48000, m_audioSampleType, n, bmdAudioOutputStreamContinuous);
      if (!Failed(r)) m_output->DisableAudioOutput();
    } else if (m_input) {
      r = m_input->EnableAudioInput(48000, m_audioSampleType, n);
      if (!Failed(r)) m_input->DisableAudioInput();
    }
    return !Failed(r);
  };
  uint32_t channels = 0;
  if (!m_output && !m_input) {
    channels = 0;
  } else if (limit > 255) {
    if (tryCount(16)) channels = 16;
    else ErrOut("CBMDeckLink::16 Channels of Audio Failed try 8");
  }
  if (!channels && (m_output || m_input) && limit && limit <= 3) {
    if (tryCount(2)) channels = 2;
  }
  if (!channels && (m_output || m_input) && limit > 3) {
    if (tryCount(8)) channels = 8;
    else {
      ErrOut("CBMDeckLink::8 Channels of Audio Failed try 2");
      if (tryCount(2) || tryCount(2)) channels = 2;
    }
  }
  if (!channels) {
    if (m_output) m_output->DisableAudioOutput();
    if (m_input) m_input->DisableAudioInput();
    m_openAudio = m_activeAudio = 0;
    return (uint32_t)-1;
  }
  const uint32_t channelMask = channels == 16 ? 0xFFFFu : channels == 8 ? 0xFFu : 3u;
  m_channelCount = channels;
  m_audioChannels = channelMask;
  XJQAUDIO& a = m_aud;
  memset(&a, 0, sizeof a);
  a.wfx.formatTag = 1;
  a.wfx.channels = (uint16_t)channels;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = (uint16_t)(wide ? 32 : 16);
  a.wfx.avgBytesPerSec = wide ? 384000 : 192000;
  a.wfx.blockAlign = (uint16_t)m_blockSize;
  a.fccType = 0x73647561;
  a.scale = m_blockSize;
  a.rate = 48000;
  a.sampleSize = m_blockSize;
  a.quality = -1;
  strcpy(a.name, "XJQ5000 Direct 48k");
  m_audioCadence.SetFromFps(48000, m_vid.rate, m_vid.scale);
  m_audioCadence.Advance();
  m_openAudio = m_activeAudio = channelMask;
  m_activeVideo = m_openVideo;
  return 0;
}
