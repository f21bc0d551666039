// The back-end's own answers about the board: which record file types it
// writes (727), which compressions a file type allows (731), the board's
// name (60002) and a line describing the picture, channels and signal
// (60003). They depend on the first board's device and the picture size.
#include "ajakona.h"
#include "deviomode.h"
#include "konaboard.h"
#include "kvconfigkeys.h"
#include "kvutil.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>

namespace {

// Linear search for v in a short list; an empty list answers false. The group tests and the
// picture-code lookup below are built on it.
bool among(uint32_t v, std::initializer_list<uint32_t> set)
{
  for (uint32_t s : set)
    if (s == v) return true;
  return false;
}

// Device groups of the capability tables.
bool groupF(uint32_t id)
{
  return among(id, {DEVICE_ID_KONA3G, DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONALHEPLUS, DEVICE_ID_KONALHI, DEVICE_ID_CORVID24,
                    DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4, DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID88,
                    DEVICE_ID_CORVID44, DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2110,
                    DEVICE_ID_IO4KPLUS, DEVICE_ID_IOIP_2022, DEVICE_ID_IOIP_2110, DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI,
                    DEVICE_ID_KONA5, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK,
                    DEVICE_ID_CORVID44_8K, DEVICE_ID_KONAIP_25G});
}
bool groupL(uint32_t id) { return among(id, {DEVICE_ID_IOXT, DEVICE_ID_TTAP, DEVICE_ID_IOEXPRESS}); }
bool groupC(uint32_t id) { return among(id, {DEVICE_ID_CORVID1, DEVICE_ID_CORVID22, DEVICE_ID_CORVID3G}); }
// Group F without its two LH boards, which get narrower masks for file types 2, 0x4000 and
// 0x8000000 in compressionChoices.
bool groupF2(uint32_t id) { return groupF(id) && id != DEVICE_ID_KONALHEPLUS && id != DEVICE_ID_KONALHI; }
// Group F2 plus the Corvid 22. That board also counts in group C, so code using both tests must
// expect an id to pass each of them.
bool groupS(uint32_t id) { return groupF2(id) || id == DEVICE_ID_CORVID22; }

// One mask per group: F, L, C, and every other device.
uint32_t byGroup(uint32_t id, uint32_t f, uint32_t l, uint32_t c)
{
  // No id stands in two of these three lists, so the order of the tests does not change the
  // result. A device outside them, such as DEVICE_ID_KONAIP_2TX_1SFP_J2K, gets all ones, which
  // means no restriction by device; size masks may still be applied by the caller.
  if (groupF(id)) return f;
  if (groupL(id)) return l;
  if (groupC(id)) return c;
  return 0xFFFFFFFFu;
}

// A bitmap height is negative when the rows run top-down, so the size limits in this file are
// compared with the magnitude.
uint32_t absHeight(const XJQVIDEO& v) { return uint32_t(v.bmi.height < 0 ? -v.bmi.height : v.bmi.height); }

// Looks a setting up and falls back to the given default. When the lookup fails, v is set to the
// fallback again, because the failed call had its address, and the same function is called with a
// last argument of 1 to store that default under the key.
uint32_t readSetting(const char* key, const char* name, uint32_t fallback)
{
  uint32_t v = fallback;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    v = fallback;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  }
  return v;
}

// The extra file types and still kinds a developer's build offers. The
// switch is a setting (0 unless set), never guessed from the folder the
// program runs in.
bool debugFileTypes() { return readSetting(KVCFG_XJQ_ADVANCED_XJQUNC, "DebugFileTypes", 0) != 0; }

// A "reelbay" file in the program's or the configuration folder limits
// recording to the one compression that product writes.
bool reelbayMode() { return CDevio::FileExistsInAppDir("reelbay") || !KonaLutFilePath("reelbay").empty(); }

// Four bytes of a code, lowest first; control and non-ASCII bytes shown as
// fill so the text stays printable.
std::string codeBytes(uint32_t code, char fill)
{
  // The low byte comes first, as a four-character code is laid out in memory: 0x32595559 gives 59
  // 55 59 32, the text YUY2. The result has four characters whatever the code, since an
  // unprintable byte is replaced by fill and not skipped.
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const unsigned char ch = static_cast<unsigned char>((code >> (8 * i)) & 0xFFu);
    s += ch >= 32 && ch < 127 ? char(ch) : fill;
  }
  return s;
}

// Names of the signal formats the description line uses.
const char* signalName(uint32_t f)
{
  struct Name {
    uint32_t code;
    const char* text;
  };
  static const Name kNames[] = {
      {0x1100401D, "NTSC 525i"},
      {0x1120421D, "NTSC 525i"},
      {0x1120501D, "NTSC HR"},
      {0x1160501D, "HD360"},
      {0x11A04019, "PAL 625i"},
      {0x11A04219, "PAL 625i"},
      {0x11A05019, "PAL HR"},
      {0x1310B21D, "1035i@29.97"},
      {0x1310B21E, "1035i@30"},
      {0x1380B217, "1080i@23.98"},
      {0x1380B218, "1080i@24"},
      {0x1380B219, "1080i@25"},
      {0x1380B21D, "1080i@29.97"},
      {0x1380B21E, "1080i@30"},
      {0x1380B232, "1080P@50B"},
      {0x1380B23B, "1080P@59.94B"},
      {0x1380B23C, "1080P@60B"},
      {0x2120421E, "NTSC 525P@30"},
      {0x21A04219, "NTSC 625P@25"},
      {0x22109019, "720P@25"},
      {0x2210901D, "720P@29.97"},
      {0x2210901E, "720P@30"},
      {0x22109032, "720P@50"},
      {0x2210903B, "720P@59.94"},
      {0x2210903C, "720P@60"},
      {0x2380B217, "1080P@23.98"},
      {0x2380B218, "1080P@24"},
      {0x2380B219, "1080P@25"},
      {0x2380B21D, "1080P@29.97"},
      {0x2380B21E, "1080P@30"},
      {0x2380B22F, "1080P@47.95"},
      {0x2380B230, "1080P@48"},
      {0x2380B232, "1080P@50A"},
      {0x2380B23B, "1080P@59.94A"},
      {0x2380B23C, "1080P@60A"},
      {0x2380C017, "2048x1080@23.98"},
      {0x2380C018, "2048x1080@24"},
      {0x2500C00E, "2048x1536@14.98"},
      {0x2500C00F, "2048x1536@15"},
      {0x2500C017, "2048x1536 (1080@23.98)"},
      {0x2500C018, "2048x1536 (1080@24)"},
      {0x2500C019, "2048x1536 (1080@25sf)"},
      {0x2510C00E, "2048x1556@14.98"},
      {0x2510C00F, "2048x1556@15"},
      {0x2510C017, "2048x1556 (1080@23.98)"},
      {0x2510C018, "2048x1556 (1080@24)"},
      {0x2510C019, "2048x1556 (1080@25sf)"},
      {0x4380B217, "1080psf@23.98"},
      {0x4380B218, "1080psf@24"},
      {0x4380B219, "1080psf@25"},
      {0x4380B21D, "1080psf@29.97"},
      {0x4380B21E, "1080psf@30"},
      {0x4380C017, "2048x1080psf@23.98"},
      {0x4380C018, "2048x1080psf@24"},
      {0x4500C017, "2048x1536 (1080@23.98sf)"},
      {0x4500C018, "2048x1536 (1080@24sf)"},
      {0x4500C019, "2048x1536 (1080@25sf)"},
      {0x4510C017, "2048x1556 (1080@23.98sf)"},
      {0x4510C018, "2048x1556 (1080@24sf)"},
      {0x4510C019, "2048x1556 (1080@25sf)"},
  };
  // Only an exact code matches. A null answer is normal and sends formatDescription on to the
  // signal table and then to the general name function, so callers must test for it.
  for (const Name& n : kNames)
    if (n.code == f) return n.text;
  return nullptr;
}

// Names of the picture codes of the description line.
const char* compressionName(uint32_t code)
{
  // One text can serve several codes. The lists are initializer_lists, which do not own their
  // elements: they stay valid because the static array is brace-initialised in place, which keeps
  // the backing arrays alive as long as the table. Copying a list out of a temporary would not do
  // that.
  struct Name {
    std::initializer_list<uint32_t> codes;
    const char* text;
  };
  static const Name kNames[] = {
      {{0x32595559}, "YUY2 "},
      {{0x32767579, 0x59565955}, "YCbCr8 "},
      {{0x76323130}, "YCbCr10 "},
      {{0x32767561}, "4:2:2:4-8b "},
      {{0x76323161}, "4:2:2:4-10b "},
      {{0x32315659}, "YV12-420 "},
      {{0x56555949, 0x30323449}, "YUV-420 "},
      {{0x59313067}, "YCbCrDPX10 "},
      {{0x52313067}, "RGBLog10 "},
      {{0x5231306B}, "RGBLin10 "},
      {{0x5230314C}, "RGB10LE "},
      {{0x4C313052}, "RGB10BE "},
      {{0x33643038}, "Stereo-8b "},
      {{0x33643130}, "Stereo-10b "},
      {{0x33643330}, "Stereo-30b "},
      {{0x33643332}, "Stereo-32b "},
      {{0x35327664, 0x41563264}, "DV-25 "},
      {{0x64737664}, "DVSD "},
      {{0x30357664, 0x6476356E, 0x64763570, 0x41566476}, "DV-50 "},
      {{0x64687664, 0x6476316E, 0x64763170, 0x64766835, 0x64766836, 0x64766870, 0x41566431}, "DV-HD "},
      {{0x6765706D, 0x3267706D, 0x6D706732, 0x6D78336E, 0x6D78346E, 0x6D783470, 0x6D78356E, 0x6D783570, 0x53454D4D,
        0x3130374D, 0x3031446D, 0x3033446D, 0x3034446D, 0x3130676D, 0x3163676D, 0x3230676D, 0x3263676D, 0x41566D70},
       "MPEG "},
      {{0x6D6A7032}, "JPEG2000 "},
      {{0x5647324A}, "JPEG2K-YCbCr "},
      {{0x5F47324A}, "JPEG2K-YCbCr 10 bit"},
      {{0x44484643}, "Cineform "},
  };
  for (const Name& n : kNames)
    if (among(code, n.codes)) return n.text;
  return nullptr;
}

uint32_t bitCount(uint32_t v)
{
  uint32_t n = 0;
  // Each pass clears the lowest set bit, so the loop runs once per channel present: 0xB goes to
  // 0xA, 0x8 and 0, giving 3. A zero mask gives 0.
  for (; v; v &= v - 1) ++n;
  return n;
}

// The first board's current signal: what its input carries, else the
// format it was set up for.
uint32_t currentSignal(const CKonaBoard& b)
{
  // Only the low three bits of the channel are used, so the first argument stays within 5 to 12.
  // An answer of 0 is taken as no input signal and leads to the configured format at the end.
  const ULWord kit = b.GetInputVideoFormat(5 + (b.m_channel & 7), false);
  if (kit) {
    // The simulated card answers with signal-format codes, a card with its
    // own video formats.
    if (KonaFindSignalRow(kit)) return kit;
    // 0xFFFFFFFF means the card's format has no signal code. The configured format is then used,
    // so the all-ones value does not reach the name lookups.
    const uint32_t code = b.MapInputFormat(kit, false);
    if (code != 0xFFFFFFFFu) return code;
  }
  return b.m_signalFormat;
}

} // namespace

// Answers a query with the current file type in value and a mask of file types in start. The base
// class handles the command first in every case, and its result stands alone for a set command or
// when there is no first board.
int32_t CAjaKona::recordFileTypes(MEDIACMD* cmd)
{
  const bool debug = debugFileTypes();
  const int32_t r = CDevio::SetMode(cmd);
  if (cmd->command == MCMD_SET_ITEM || !m_boards[0]) return r;
  const uint32_t id = m_boards[0]->m_deviceId;
  cmd->value = int32_t(m_encodeFormat);
  uint32_t second = 0x2000103u;
  // The two masks differ only in bits 0x08000000 and 0x00100000. Both are cleared again below for
  // pictures of up to 608 lines, so m_useAllFileTypes makes a difference only on taller ones.
  if (FileExistsInAppDir("kvx_hdryuv.k3q") || debug) second |= m_useAllFileTypes ? 0x1A5E21FCu : 0x124E21FCu;
  const bool stills = FileExistsInAppDir("kvx_LiveStills.k3q") || debug;
  if (groupF(id) || groupC(id)) {
    if (stills) second |= 0x5400u;
  } else if (id == DEVICE_ID_IOEXPRESS) {
    if (stills) second |= 0x4000u;
  } else {
    // Devices outside groups F and C, apart from the IoExpress, start from all ones. What the
    // feature files added above is absorbed by this, and only the height mask still removes
    // anything.
    second = 0xFFFFFFFFu;
  }
  // Up to 608 lines this removes 0x08000000, 0x00100000 and 0x2000; above that it removes 0x20000.
  // For a group F board with all types and stills enabled, 0x1A5E75FF becomes 0x124E55FF on an SD
  // picture and 0x1A5C75FF on a 1080-line one.
  second &= absHeight(m_vid) <= 608 ? 0xF7EFDFFFu : 0xFFFDFFFFu;
  cmd->start = int32_t(second);
  cmd->flags |= 0x140;
  return cmd->value;
}

// A set command goes to the base class and then updates the board's line offset. A query works out
// the mask of compressions allowed for the file type, board and picture height, moves the current
// choice into it where needed, and reports both. A query can therefore change m_encodeFormat and
// m_compression.
int32_t CAjaKona::compressionChoices(MEDIACMD* cmd)
{
  CKonaBoard* b = m_boards[0];
  if (cmd->command == MCMD_SET_ITEM) {
    // The base class has to run first: the offset below is computed from members that should
    // already reflect the command.
    const int32_t r = CDevio::SetMode(cmd);
    // The second field leads on SD pictures of a field-two codec: the
    // board starts its pictures a line later.
    if (b) b->m_f2LineOffset = m_f2Dominant && absHeight(m_vid) <= 625 ? m_sdLineBytes : 0;
    return r;
  }
  if (!b) return CDevio::SetMode(cmd);
  const uint32_t id = b->m_deviceId;
  // SD here means fewer than 720 lines, so a 720-line picture gets the HD masks. The offset above
  // uses a limit of 625 and recordFileTypes one of 608; the three limits are separate.
  const bool sd = absHeight(m_vid) < 720;
  const bool alt = m_allowAltCompression != 0;
  cmd->flags |= 0x560;
  // All ones stands for a file type not chosen yet and is replaced by m_compressionFlags. If that
  // is not one of the cases below either, the default case settles on type 1.
  if (m_encodeFormat == 0xFFFFFFFFu) m_encodeFormat = m_compressionFlags;
  // A reference to the member, so every assignment to c in the switch is kept after the call and
  // is not just part of the answer.
  uint32_t& c = m_compression;
  uint32_t allowed = 0;
  uint32_t replacement = 0;
  bool replace = true;   // replace c by replacement when it has no allowed bit
  switch (m_encodeFormat) {
  case 2:
    if (groupF2(id)) allowed = 0x5125FB15u;
    else if (among(id, {DEVICE_ID_KONALHEPLUS, DEVICE_ID_KONALHI, DEVICE_ID_CORVID1, DEVICE_ID_CORVID3G})) allowed = 0x4121FB15u;
    else if (id == DEVICE_ID_CORVID22) allowed = 0x5121FB15u;
    else if (groupL(id)) allowed = 0x0101BB15u;
    else allowed = 0xFFFFFFFFu;
    allowed |= 0x20000u;
    // SD loses 0x10000, 0x8000 and 0x800; HD loses 0x200, 0x100 and 0x80. A group F2 board starts
    // at 0x5125FB15, becomes 0x5127FB15 with the bit added above, and ends as 0x51267315 on SD or
    // 0x5127F815 on HD. The replacement 0x1000000 survives both masks.
    allowed &= sd ? 0xFFFE77FFu : 0xFFFFFC7Fu;
    if (alt) allowed |= 0x80000000u;
    replacement = 0x1000000u;
    // This comes after the device, size and alternative-codec steps because it overrides them all:
    // one bit stays allowed, and c is set to that bit so the replacement test after the switch
    // leaves it alone.
    if (reelbayMode()) {
      if (c != 0x1000u) c = 0x1000u;
      allowed = 0x1000u;
    }
    break;
  case 4: allowed = 0x8080u, replacement = 0x8000u; break;
  case 8:
    allowed = sd ? 0x100A000u : 0x101A000u;
    replacement = sd ? 0x200u : 0x10000u;
    break;
  case 16:
  case 0x1000000:
    allowed = 0x80u;
    // Setting c outright also overrides a choice of several bits that merely includes 0x80, which
    // the overlap test after the switch would have let through.
    c = 0x80u;
    break;
  case 32: allowed = replacement = 0x40u; break;
  case 64:
    allowed = replacement = sd ? 0x80u : 0x10000u;
    break;
  case 128:
    // With a scope host the choice is left as it is, even without an allowed bit. The listed
    // boards lose only 0x10000000 and 0x40000 from the mask, and the SD and HD masks further down
    // are skipped by the break.
    if (g_devio.scopeHost) {
      allowed = among(id, {DEVICE_ID_CORVID1, DEVICE_ID_IOEXPRESS, DEVICE_ID_CORVID22, DEVICE_ID_CORVID3G, DEVICE_ID_IOXT,
                           DEVICE_ID_TTAP, DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI})
                    ? 0xEFFBFFFFu
                    : 0xFFFFFFFFu;
      replace = false;
      break;
    }
    if (id == DEVICE_ID_CORVID22) allowed = 0x71E1EB02u;
    else if (among(id, {DEVICE_ID_CORVID1, DEVICE_ID_CORVID3G, DEVICE_ID_KONAHDMI, DEVICE_ID_KONA1})) allowed = 0x61E1EB02u;
    else if (groupL(id)) allowed = 0x0101AB02u;
    else if (groupF(id)) allowed = 0x71E5EB02u;
    else allowed = 0xFFFFFFFFu;
    allowed &= sd ? 0xFFFEF7FFu : 0xFFFFFC7Fu;
    replacement = 0x1000000u;
    break;
  case 256: allowed = 0x21002000u, replacement = 0x1000000u; break;
  case 512: allowed = replacement = 0x800000u; break;
  case 1024:
  case 2048:
    allowed = byGroup(id, 0x800020u, 0x1002000u, 0x41206000u);
    replacement = 0x800000u;
    break;
  case 4096:
    allowed = byGroup(id, 0x404000u, 0x1000000u, 0x41204000u);
    replacement = 0x400000u;
    break;
  case 8192: allowed = replacement = 0x10000u; break;
  case 0x4000:
    if (groupL(id)) {
      allowed = 0x1002000u, replacement = 0x2000u;
    } else {
      // Boards of group S get 0x200000 as well, so their mask is 0x40245000 where the others have
      // 0x40045000. The replacement 0x40000000 is in both.
      allowed = 0x40045000u | (groupS(id) ? 0x200000u : 0u);
      replacement = 0x40000000u;
    }
    break;
  case 0x10000: allowed = replacement = 0x2000000u; break;
  case 0x20000:
  case 0x4000000: allowed = replacement = 0x80u; break;
  case 0x40000:
    allowed = sd ? 0x300u : 0x800u;
    replacement = sd ? 0x200u : 0x800u;
    break;
  case 0x80000:
    allowed = sd ? 0x1008300u : 0x1008080u;
    replacement = 0x8000u;
    break;
  case 0x100000: allowed = replacement = 2u; break;
  case 0x200000:
  case 0x800000: allowed = replacement = 8u; break;
  case 0x400000:
    allowed = sd ? 0x1008390u : 0x1018890u;
    replacement = sd ? 0x200u : 0x10000u;
    break;
  case 0x2000000: allowed = 5u, replacement = 4u; break;
  case 0x8000000:
    allowed = 2u | (groupS(id) ? 0x10000000u : 0u);
    replacement = 2u;
    break;
  case 0x10000000:
    allowed = 0x88u;
    // Only the mask is reported for this type; a current choice outside 0x88 is kept.
    replace = false;
    break;
  default:
    // File type 1, and any type this board does not write, which becomes 1.
    m_encodeFormat = 1;
    allowed = byGroup(id, 0x21803B20u, 0x21003B00u, 0x21803B00u);
    if (alt) allowed |= 0x80000000u;
    // For a group F board 0x21803B20 becomes 0x21803320 on SD and 0x21803820 on HD. Neither mask
    // touches 0x80000000, so the alternative-codec bit added above survives.
    allowed &= sd ? 0xFFFEF7FFu : 0xFFFFFC7Fu;
    replacement = 0x1000000u;
    if (reelbayMode()) {
      if (c != 0 && c != 0x1000u) c = 0x1000u;
      allowed = 0x1000u;
    }
    break;
  }
  // One shared bit is enough to keep c; it need not lie wholly inside the mask. A c of 0 shares
  // nothing and is replaced. All ones shares a bit with any non-zero mask, so it passes through to
  // the settings lookup below.
  if (replace && !(c & allowed)) c = replacement;
  cmd->start = int32_t(allowed);

  // All ones marks a compression not chosen yet. The value read here is stored in m_compression,
  // so the next query finds it there and does not read the setting again.
  if (c == 0xFFFFFFFFu) c = readSetting(m_cfgKey, "Compression", g_devio.defaultCompression);
  cmd->value = int32_t(c);
  cmd->end = int32_t(m_codecFourCC);
  struct CodecValue {
    uint32_t code, value;
  };
  static const CodecValue kCodecValues[] = {
      {0x41563130, 0x8000},  {0x41566430, 0x8002},  {0x41566432, 0x8001},  {0x61706368, 0x20000},
      {0x6170636E, 0x20001}, {0x6170636F, 0x20003}, {0x61706373, 0x20002}, {0x646E7241, 0x8007},
      {0x646E7268, 0x8003},  {0x646E726C, 0x8005},  {0x646E7271, 0x8006},  {0x646E7273, 0x8004},
  };
  // For these codecs value carries a specific number in place of the compression bit. Only the
  // answer changes: m_compression keeps its bit, which the comparison below relies on.
  for (const CodecValue& k : kCodecValues)
    if (k.code == m_codecFourCC) cmd->value = int32_t(k.value);
  // An exact comparison: the codec name is given only when the alternative codec is the sole
  // choice. Flag 0x2000 is set together with the text.
  if (c == 0x80000000u) {
    std::string name;
    switch (m_codecFourCC) {
    case 0x43565543: name = "Canopus HQ"; break;
    case 0x55594648: name = "Huff Yuv"; break;
    case 0x56434443: name = "Canopus DV"; break;
    case 0x63766964: name = "Cinepak"; break;
    default: name = "Unknown Codec  " + codeBytes(m_vid.fccHandler, '?'); break;
    }
    DevioModeCopyText(cmd, 0, name.c_str());
    cmd->flags |= 0x2000;
  }
  // Frame-buffer formats 10, 17 and those above 22 match no branch, and speed then keeps what the
  // caller passed in.
  const uint32_t fbf = b->m_frameBufferFormat;
  if (fbf == 0) cmd->speed = 0x2000;
  else if (among(fbf, {1, 5, 9, 11, 14, 18, 19})) cmd->speed = 0x1000000;
  else if (among(fbf, {4, 7, 8, 15})) cmd->speed = 0x40000000;
  else if (fbf != 10 && fbf != 17 && fbf <= 22) cmd->speed = 0x800000;
  cmd->videoMask = cmd->audioMask = cmd->dataMask = uint32_t(cmd->end);
  return cmd->value;
}

// Builds the text from a family prefix, a count, the board name and, where available, the driver
// version, and puts eight packed register digits in start. Without a first board the base class
// answers.
int32_t CAjaKona::boardName(MEDIACMD* cmd)
{
  CKonaBoard* b = m_boards[0];
  if (!b) return CDevio::SetMode(cmd);
  const uint32_t id = b->m_deviceId;
  const std::string display = b->GetDisplayName();
  std::string name;
  if (among(id, {DEVICE_ID_KONA3G, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4UFC})) {
    name = display + " UFC";
  } else if (among(id, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_IO4K, DEVICE_ID_KONA4, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA5})) {
    name = display + " Quad";
  } else if (among(id, {DEVICE_ID_CORVID1, DEVICE_ID_KONALHI, DEVICE_ID_IOEXPRESS, DEVICE_ID_CORVID22, DEVICE_ID_CORVID3G,
                        DEVICE_ID_IOXT, DEVICE_ID_CORVID24, DEVICE_ID_TTAP, DEVICE_ID_CORVID88, DEVICE_ID_CORVID44,
                        DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2TX_1SFP_J2K,
                        DEVICE_ID_KONAIP_2110, DEVICE_ID_IOIP_2022, DEVICE_ID_IOIP_2110, DEVICE_ID_KONA1,
                        DEVICE_ID_KONAHDMI, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK,
                        DEVICE_ID_CORVID44_8K, DEVICE_ID_KONAIP_25G})) {
    name = display;
  } else {
    char t[160];
    // The id is put into the text in hexadecimal so that a device this list does not know can
    // still be identified from its name.
    snprintf(t, sizeof t, "Aja Unknown (0x%08X) %s", unsigned(id), display.c_str());
    name = t;
  }
  const bool sdFamily = among(currentSignal(*b), {0x11A04019, 0x1100401D, 0x1120421D, 0x1120501D, 0x1160501D, 0x11A04219,
                                                  0x11A05019, 0x2120421E, 0x21A04219});
  const unsigned devices = g_ajaShared.m_deviceCount;
  // The count is the number of boards opened only for an SD-family signal on a system with fewer
  // than two devices; otherwise it is the shared entry count.
  const unsigned count = sdFamily && devices < 2 ? m_boardsOpened : g_ajaShared.m_entryCount;
  char text[512];
  if (devices < 2) {
    snprintf(text, sizeof text, "XJQ %s%u %s", sdFamily ? "500" : "700", count, name.c_str());
  } else {
    // The index counts from zero, so one is added for display: index 1 of two devices reads [2 of
    // 2].
    snprintf(text, sizeof text, "XJQ %s%u %s [%u of %u]", sdFamily ? "500" : "700", count, name.c_str(),
             unsigned(b->GetIndexNumber()) + 1, devices);
  }
  std::string all = text;
  UWord major = 0, minor = 0, point = 0, build = 0;
  // The call must come before the test of major, which it fills in. A failed call or a major
  // version of 0 leaves the version out of the text.
  if (b->GetDriverVersionComponents(major, minor, point, build) && major != 0) {
    char v[64];
    snprintf(v, sizeof v, " %u.%u.%u.%u", unsigned(major), unsigned(minor), unsigned(point), unsigned(build));
    all += v;
  }
  DevioModeCopyText(cmd, 0, all.c_str());
  // Digits 0, 2, 4 and 6 of register 54, then of register 55.
  ULWord r54 = 0, r55 = 0;
  b->ReadRegister(54, r54);
  b->ReadRegister(55, r55);
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) {
    // The low half of each register byte becomes one digit, register 54 filling the lower four and
    // register 55 the upper four. With 0x04030201 and 0x08070605 the result is 0x87654321.
    packed |= ((r54 >> (8 * i)) & 0xFu) << (4 * i);
    packed |= ((r55 >> (8 * i)) & 0xFu) << (4 * (i + 4));
  }
  cmd->value = 1;
  cmd->start = int32_t(packed);
  cmd->flags |= 0x100;
  return 1;
}

// Joins three parts: the picture layout, the channel counts and the signal name. The layout is
// looked up by code first; only codes without a table entry go through the RGB, colour-mask and
// raw-code branches.
int32_t CAjaKona::formatDescription(MEDIACMD* cmd)
{
  CKonaBoard* b = m_boards[0];
  if (!b) return CDevio::SetMode(cmd);
  const uint32_t code = m_vid.bmi.compression;
  uint32_t masks[2] = {0, 0};   // red, green: the first colour-mask words
  // Copies the first eight bytes of the palette, where a bitmap with colour masks keeps them. The
  // copy avoids reading the palette entries through a pointer of another type.
  memcpy(masks, m_vid.palette, sizeof masks);
  const unsigned bits = m_vid.bmi.bitCount;
  char t[64];
  std::string text;
  if (const char* n = compressionName(code)) {
    text = n;
  } else if (code == 0) {
    if (bits == 10 || bits == 30) {
      text = "RGBLog10 ";
    } else {
      // The red mask picks the format string, and each of the three takes exactly one unsigned
      // number, the bit count. Any other mask, zero included, reads as BGRA, so a plain 32-bit
      // picture gives BGRA32.
      snprintf(t, sizeof t, masks[0] == 0xFF0000u ? "ABGR%u " : masks[0] == 0xFF00u ? "RGBA%u " : "BGRA%u ", bits);
      text = t;
    }
  } else if (code == 3) {
    text = bits == 24 ? "TIFF24-BGR " : masks[0] == 0xFF0000u && masks[1] == 0xFFu ? "TIFF32-ABGR " : "RGBA-MAC ";
  } else if (code <= 0x20000000u) {
    snprintf(t, sizeof t, "[0x%08X] ", unsigned(code));
    text = t;
  } else {
    text = "[" + codeBytes(code, ' ');
  }
  // The channel members are bit masks, so the set bits are counted: video mask 1 and audio mask
  // 0xFF give v1a8.
  snprintf(t, sizeof t, "v%ua%u, ", bitCount(m_videoChannels), bitCount(m_audioChannels));
  text += t;
  const uint32_t f = currentSignal(*b);
  if (const char* n = signalName(f)) {
    text += n;
  } else if (const KonaSignalRow* row = KonaFindSignalRow(f)) {
    text += row->label;
  } else {
    char name[40];
    text += DevioSignalFormatName(f, name, sizeof name);
  }
  DevioModeCopyText(cmd, 0, text.c_str());
  cmd->value = 1;
  // Clears 0x800, 0x200 and 0x80, sets 0x2000 and 0x40, and keeps the caller's other flags.
  cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
  return 1;
}
