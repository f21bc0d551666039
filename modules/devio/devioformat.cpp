// Board format items of SetMode: the encode format a recording is written
// in (727), the compression and codec code (731), the bits and the layout
// description (722), quality and data rate (902), the commit or reload of
// the video settings (733) and the description text (60004).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "deviobase.h"
#include "deviomode.h"
#include "kvconfigkeys.h"

namespace {

// Values shared by the boards: kConfigKey holds the Default* entries, kUncKey the alpha source,
// the definition switches and the LUT flags. Settings of one board go under its own key, either
// m_cfgKey or the internal prefix plus a board number.
const char* const kConfigKey = KVCFG_XJQ_CONFIG;
const char* const kUncKey = KVCFG_XJQ_ADVANCED_XJQUNC;

// These codes are consecutive numbers, not single flags, but they share bit 0x8000 (32769 is
// 0x8001, 32773 is 0x8005). Mask tests elsewhere rely on that: a test against 0x8000 accepts the
// whole group.
bool isDnx8(uint32_t c) { return c >= 32769 && c <= 32773; }
bool isDnx10(uint32_t c) { return c == 0x8000 || c == 32774 || c == 32775; }
bool isRgbFamily(uint32_t c) { return c == 0x100000 || c == 0x200000 || c == 0x400000 || c == 0x800000; }

// The header's height may be negative to mark the row order, so size arithmetic needs the
// magnitude: -1080 and 1080 both give 1080.
uint32_t absHeight(const CDevio* b) { return (uint32_t)(b->m_vid.bmi.height < 0 ? -b->m_vid.bmi.height : b->m_vid.bmi.height); }

void storeDword(const char* key, const char* name, uint32_t v) { kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1); }

// A failed read also writes the default back, so the entry exists from then on. v is reset first,
// so that the value stored and returned is the default whatever the failed call left in it.
uint32_t readStored(const char* key, const char* name, uint32_t def)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    v = def;
    storeDword(key, name, v);
  }
  return v;
}

// The bit check of the layout table: 10, 12, 30 or 32 (8 where allowed).
void checkBits(CDevio* b, bool allow8)
{
  // Only m_effBits is corrected. The bits that item 722 reports come from m_bits and are not
  // touched here. An m_effBits of 8 stays when allow8 is set and becomes 10 when it is not.
  uint32_t e = b->m_effBits;
  if (e == 10 || e == 12 || e == 30 || e == 32 || (allow8 && e == 8)) return;
  b->m_effBits = 10;
}

// Uncompressed forcing rule: true (and code 58) when it applies.
bool forceUncompressed(CDevio* b)
{
  // The rule applies when the process is limited to uncompressed or the board is already on 4096.
  // It writes the board's state, so even a get of item 722 can move a board from 128 to 4096.
  if (!g_devio.uncompressedOnly && b->m_compression != 4096) return false;
  b->m_compression = b->m_effCompression = 4096;
  return true;
}

// Layout code of item 722 by encode format and compression.
int32_t layoutCode(CDevio* b)
{
  // This copy is taken before forceUncompressed can change m_compression. It stays valid because
  // each branch returns at once when the forcing applies. A result of -1 tells getLayout to leave
  // cmd->start alone, except for encode format 128.
  uint32_t c = b->m_compression;
  switch (b->m_encodeFormat) {
  case 1:
    if (forceUncompressed(b)) return 58;
    if (c == 8 || c == 16 || c == 32 || c == 0x4000) return 4;
    if (c == 128 || c == 256 || c == 512 || c == 2048 || c == 0x20000000) return 1;
    if (c == 0x40000) return 32;
    if (isRgbFamily(c)) return 16;
    if (c == 0x40000000) return 8;
    if (c == 0x80000000) return 20;
    return 3;
  case 2:
    if (forceUncompressed(b)) return 58;
    if (c == 32 || c == 0x4000) return 4;
    if (c == 0x40000 || c == 0x40000000) return 8;
    if (c == 0x80000) return 2;
    if (isRgbFamily(c)) return 16;
    if (c == 0x10000000) {
      if (!(b->m_bits == 8 || b->m_bits == 12 || b->m_bits == 30 || b->m_bits == 32)) checkBits(b, true);
      return 59;
    }
    if (c == 16 || c == 8) return 4;
    if (c == 64) return 10;
    if (c == 128 || c == 256 || c == 512 || c == 2048 || c == 0x20000000) return 1;
    if (isDnx10(c)) {
      b->m_bits = 2;
      return 2;
    }
    if (isDnx8(c)) {
      b->m_bits = 1;
      return 1;
    }
    if (c >= 32776 && c <= 32783) return -1; // unchanged: the caller's code stands
    // The low four bits select a variant within each family, so 0x20001 to 0x20003 from the codec
    // table get the same layout code as 0x20000.
    if ((c >= 0x10000 && c <= 0x1000F) || (c >= 0x20000 && c <= 0x2000F)) return 2;
    if (c == 0x80000000) return 20;
    return 3;
  case 4: case 8: case 64: case 0x10000: case 0x2000000: return 3;
  case 16: case 0x20000: case 0x40000: case 0x800000: case 0x4000000: return 1;
  case 32: return 2;
  case 128:
    // For this encode format getLayout passes the -1 on, so a scope host process reads -1 in
    // cmd->start instead of its old value.
    if (g_devio.scopeHost) return -1;
    if (isRgbFamily(c)) return 272;
    if (c == 32 || c == 0x4000) return 516;
    if (c == 128) return 4;
    if (c == 0x40000) return 32;
    if (c == 0x80000) return 2;
    if (c == 0x20000000) return 1;
    if (c == 0x40000000) return 8;
    if (c == 256 || c == 512 || c == 2048 || (c >= 0x10000 && c <= 0x1000F)) return 4;
    if (c == 4096) {
      checkBits(b, false);
      return 58;
    }
    if (isDnx10(c)) {
      b->m_bits = 2;
      return 2;
    }
    if (isDnx8(c)) {
      b->m_bits = 1;
      return 1;
    }
    if (c == 0x10000000) {
      checkBits(b, true);
      return 59;
    }
    return 3;
  case 256: return c == 0x20000000 ? 1 : 3;
  case 512:
    if (isRgbFamily(c)) return 16;
    return (c == 32 || c == 0x4000) ? 4 : 16;
  case 1024: case 2048: case 4096: return (c == 32 || c == 0x4000) ? 4 : 16;
  case 8192:
    b->m_effBits = 10;
    return 2;
  case 0x4000:
    if (forceUncompressed(b)) {
      checkBits(b, false);
      return 58;
    }
    if (c == 32 || c == 0x4000) return 516;
    if (c == 0x40000) return 32;
    if (isRgbFamily(c)) return 16;
    if (c == 0x40000000) return 8;
    if (c == 8192) return 2;
    return 16;
  case 0x8000: case 0x1000000: return 36;
  case 0x80000:
    if (isDnx10(c)) {
      b->m_bits = 2;
      return 2;
    }
    if (isDnx8(c)) {
      b->m_bits = 1;
      return 1;
    }
    if (c >= 32776 && c <= 32783) return -1;
    return 1;
  case 0x200000: return 4;
  case 0x400000: return 7;
  case 0x8000000: return 34;
  case 0x10000000: return 2;
  case 0x100000: return 32;
  default: return -1;
  }
}

} // namespace

// Item 722 get.
static int32_t getLayout(CDevio* b, MEDIACMD* cmd)
{
  cmd->flags |= 0x560;
  if (b->m_encodeFormat == 512 || b->m_encodeFormat == 1024 || b->m_encodeFormat == 2048 ||
      b->m_encodeFormat == 4096) {
    // Without frame status support, codes 32 and 0x4000 are replaced on the board by one of the
    // RGB family. This must come before layoutCode, which then answers 16 where it would have
    // answered 4.
    if (!b->SupportsFrameStatus() && (b->m_compression == 32 || b->m_compression == 0x4000))
      b->m_compression = b->m_encodeFormat == 4096 ? 0x400000 : 0x800000;
  }
  int32_t code = layoutCode(b);
  if (code != -1 || b->m_encodeFormat == 128) cmd->start = code;
  // Compression and bits are read only now because layoutCode may have rewritten both. A board
  // just forced to uncompressed is described as 4096, not by its former code.
  const uint32_t c = b->m_compression;
  const uint32_t bits = b->m_bits;
  cmd->value = (int32_t)bits;
  // Mind the argument order: value, videoMask, end, audioMask. set(10, 10, 16, 2) puts 16 in
  // cmd->end and 2 in cmd->audioMask.
  auto set = [&](int32_t value, uint32_t w48, int32_t w72, uint32_t w52) {
    cmd->value = value;
    cmd->videoMask = w48;
    cmd->end = w72;
    cmd->audioMask = w52;
  };
  // The code may be a small compression number or a four-character code, and some of the latter
  // are listed in both byte orders, such as 0x30313276 and 0x76323130. A case that writes
  // cmd->start overrides layoutCode: encode format 1024 with 0x20000000 gets 16 there and ends
  // with 1.
  switch (c) {
  case 0x6A706567: cmd->start = 1; set(8, 8, (int32_t)bits, 1); break;
  case 0x30313276: case 0x76323130: case 0x76323161: case 0x33643130: case 8192: set(10, 10, 16, 2); break;
  case 0x80000: case 0x59313067: cmd->start = 2; set(10, 10, 16, 2); break;
  case 0x79343230: case 0x56555949: case 0x30323449: case 0x32315659: case 0x20000000:
    cmd->start = 1;
    b->m_bits = 0;
    set(8, 8, 0, 1);
    break;
  case 0x32767579: case 0x32567579: case 0x79757632: case 0x79755632: case 0x32595559: case 0x32767561:
  case 0x564E5559: case 0x564E5955: case 0x59565955: case 0x33643038: case 0x10000000: case 0x1000000:
  case 0x2000000:
    set((int32_t)bits, 8, 16, 2);
    break;
  case 0x5231306B: case 0x52313067: case 0x5230314C: case 0x4C313052: case 0x33643330: set(30, 10, 30, 4); break;
  case 0x33643332: case 0x400000: case 0x800000: case 0: case 3:
    set((int32_t)bits, bits == 32 ? 8 : 16, (int32_t)bits, 3);
    break;
  case 0x48445334: case 0x48445352: case 64: cmd->start = 2; set(10, 10, 30, 2); break;
  case 8: case 16: set((int32_t)bits, 24, (int32_t)bits, 3); break;
  case 2048: cmd->start = 1; set(8, 8, 16, 1); break;
  case 128: case 256: case 512: case 32769: case 32770: case 32771: case 32772: case 32773: set(8, 8, 16, 1); break;
  case 0x8000: case 32774: case 32775: set(10, 10, 16, 1); break;
  case 0x4000: set((int32_t)bits, bits == 24 ? 8 : 16, (int32_t)bits, 1); break;
  case 0x10000: case 0x20000: case 0x20001: case 0x20002: case 0x20003: cmd->start = 2; set(10, 10, 10, 1); break;
  // cmd->value keeps the board's bits set above. Compression 4096 at 10 bits therefore gives value
  // 10, videoMask 8, end 10 and audioMask 2.
  default: cmd->videoMask = 8; cmd->end = (int32_t)bits; cmd->audioMask = 2; break;
  }
  return cmd->value;
}

// Item 722 set: the bits.
static int32_t setBits(CDevio* b, MEDIACMD* cmd)
{
  uint32_t v = (uint32_t)cmd->value;
  // Only a real change raises m_reconfigure, which the commit of item 733 looks at. Nothing is
  // written to the configuration here.
  if (v != b->m_bits) {
    b->m_reconfigure = 1;
    b->m_bits = v;
    // 8192 and 0x1000000 act as the 10-bit and 8-bit forms of one setting, so changing between
    // those depths swaps the code too. Going from 10 to 12 bits with 8192 leaves the compression
    // as it is.
    if (v == 8 && b->m_compression == 8192) b->m_compression = 0x1000000;
    if (v == 10 && b->m_compression == 0x1000000) b->m_compression = 8192;
  }
  return cmd->value;
}

namespace {

// A row adds its mask when either file is in the application directory. Masks are combined with
// OR, so a row may carry several bits and rows may overlap.
struct PluginMask {
  const char* file;
  const char* alternative; // or null
  uint32_t mask;
};

constexpr PluginMask kPlugins[] = {
  {"kvx_Avi.k3q", nullptr, 0x1},           {"kvx_mov2.k3q", "kvx_Mov2.k3q", 0x2000002},
  {"kvx_loop.k3q", nullptr, 0x8},          {"kvx_hdryuv.k3q", nullptr, 0x80},
  {"kvx_mov2.k3q", nullptr, 0x2000000},    {"kvx_mxf2.k3q", "kvx_MXF3.k3q", 0x20000},
  {"kvx_mxf4.k3q", "kvx_MXF6.k3q", 0x40000}, {"kvx_mxf5.k3q", nullptr, 0x80000},
  {"kvx_mxf6.k3q", nullptr, 0x2000},       {"kvx_mxf8.k3q", nullptr, 0x400000},
  {"kvx_mxf9.k3q", nullptr, 0x20},         {"kvx_mxf10.k3q", nullptr, 0x10},
  {"kvx_mxf12.k3q", nullptr, 0x10000000},  {"kvx_mxf13.k3q", nullptr, 0x4000000},
  {"kvx_mxf14.k3q", nullptr, 0x40},        {"kvx_amt.k3q", nullptr, 0x4},
};

struct EncodeDefault {
  uint32_t format;
  uint32_t bits;        // 0: unchanged
  uint32_t compression; // 0: unchanged
};

// Formats whose bits and compression follow fixed rules (1, 2, 32 and
// 0x80000 are handled apart).
constexpr EncodeDefault kEncodeDefaults[] = {
  {4, 0, 0},           {128, 0, 0},          {512, 0, 0},
  {8, 10, 0x10000},    {64, 10, 0x10000},    {8192, 10, 0x10000},      {0x400000, 10, 0x10000},
  {16, 8, 128},        {0x20000, 8, 128},    {0x4000000, 8, 128},
  {256, 8, 0x1000000}, {0x10000, 8, 0x1000000},
  {1024, 32, 0x800000}, {2048, 32, 0x800000}, {4096, 32, 0x400000},
  {0x4000, 30, 0x40000000}, {0x8000, 12, 0x1000000}, {0x40000, 8, 2048},
  {0x100000, 12, 2},   {0x200000, 24, 8},    {0x800000, 8, 8},         {0x1000000, 16, 0x1000000},
  {0x2000000, 8, 4},   {0x8000000, 10, 8192}, {0x10000000, 10, 128},
};

// The mask is reported to the caller in cmd->start, and the rule says how the board's current
// compression is made to fit it. The fallback is read only when the rule is not 0.
struct CompressionMask {
  uint32_t format;
  uint32_t mask;
  uint32_t fallback;  // compression when not allowed
  int rule;           // 0 unchanged, 1 and 2 the fallback unless it meets the mask, 3 the fallback when
                      // neither its top bit nor the mask is met
};

constexpr CompressionMask kCompressionMasks[] = {
  {0x8000, 0x1000000, 0, 0},      {0x10000, 0x2000000, 0, 0},
  {16, 128, 128, 3},              {0x20000, 128, 128, 3},       {0x1000000, 128, 128, 3}, {0x4000000, 128, 128, 3},
  {0x40000, 0xB00, 2048, 2},      {0x80000, 0x1008380, 0x8000, 2},
  {0x100000, 2, 2, 1},            {0x8000000, 2, 2, 1},         {0x200000, 8, 8, 1},      {0x800000, 8, 8, 1},
  {0x400000, 0x1010B90, 0x10000, 2}, {0x2000000, 5, 4, 2},      {0x10000000, 0x88, 128, 2},
  {0x4000, 0x40044000, 0, 0},     {4096, 0x404000, 0, 0},       {8192, 0x10000, 0x10000, 2},
  {2048, 0x800020, 0, 0},         {512, 0x800020, 0, 0},        {1024, 0x800020, 0, 0},
  {256, 0x21002000, 0, 0},        {4, 0x8080, 0x8000, 2},       {8, 0x101A000, 0, 0},
  {32, 0x40, 0x40, 1},            {64, 0x10080, 0x10000, 2},
};

// The table is searched in both directions: from codec code to compression when reading item 731,
// and from compression to codec code when setting it. Both columns must stay free of duplicates,
// or one direction becomes ambiguous.
struct CodecCode {
  uint32_t fourcc;
  uint32_t compression;
};

constexpr CodecCode kCodecCodes[] = {
  {0x41563130, 0x8000},  {0x41566430, 32770},   {0x41566432, 32769},   {0x61706368, 0x20000},
  {0x6170636E, 0x20001}, {0x6170636F, 0x20003}, {0x61706373, 0x20002}, {0x646E7241, 32775},
  {0x646E7268, 32771},   {0x646E726C, 32773},   {0x646E7271, 32774},   {0x646E7273, 32772},
};

// setCompression sets m_f2Dominant for a codec code in this list and clears it for one that is
// not.
constexpr uint32_t kFieldTwoCodes[] = {
  0x64763570, 0x64766320, 0x64766370, 0x6476666E, 0x64766670, 0x6476706E, 0x64767070, 0x43564443, 0x64737664,
  0x6476316E, 0x64763170, 0x35327664, 0x35564443, 0x41563264, 0x30357664, 0x6476356E, 0x41566476, 0x6D783370,
  0x6D78336E, 0x6D783470, 0x6D78346E, 0x6D783570, 0x6D78356E, 0x41566D70, 0x3031446D, 0x3033446D, 0x3034446D,
};

} // namespace

// Zero means that the code is not in the table. No row uses 0 as its compression, so callers can
// test the result directly.
uint32_t DevioCodecCodeCompression(uint32_t codecCode)
{
  for (const CodecCode& k : kCodecCodes)
    if (k.fourcc == codecCode) return k.compression;
  return 0;
}

// Item 727 get.
static int32_t getEncodeFormat(CDevio* b, MEDIACMD* cmd)
{
  cmd->flags |= 0x140;
  // 0xFFFFFFFF stands for no encode format chosen yet. The fallback is m_compressionFlags, into
  // which the commit copies the encode format.
  if (b->m_encodeFormat == 0xFFFFFFFFu) b->m_encodeFormat = b->m_compressionFlags;
  cmd->value = (int32_t)b->m_encodeFormat;
  uint32_t mask = 0;
  for (const PluginMask& p : kPlugins)
    if (CDevio::FileExistsInAppDir(p.file) || (p.alternative && CDevio::FileExistsInAppDir(p.alternative)))
      mask |= p.mask;
  // The second file is looked for only when the first is absent. Nothing is lost by that, since
  // 0x8305D00 already contains bit 0x100.
  if (CDevio::FileExistsInAppDir("kvx_livestills.k3q")) mask |= 0x8305D00;
  else if (CDevio::FileExistsInAppDir("kvx_LivestillsYUV.k3q")) mask |= 0x100;
  // With no plugin file found, a fixed set is reported instead of an empty one. m_useAllFileTypes
  // adds the bits 0x8100000 to that set.
  if (mask == 0) mask = b->m_useAllFileTypes ? 0xE7E7DFF : 0x66E7DFF;
  cmd->start = (int32_t)mask;
  return cmd->value;
}

// Item 727 set.
static int32_t setEncodeFormat(CDevio* b, MEDIACMD* cmd)
{
  uint32_t v = (uint32_t)cmd->value;
  // Both the board's field and the record format must already match before the call is skipped. If
  // only one does, the defaults below are applied again.
  if (v == b->m_encodeFormat && b->GetRecordFormat() == v) return cmd->value;
  b->SetRecordFormat(v);
  const bool known = DevioRecordFormatText(v) != nullptr;
  // A value without a format text has been handed to SetRecordFormat by now, but the board's
  // encode format, bits and compression stay as they were.
  if (!known) return cmd->value;
  // A zero argument keeps the current setting, but the encode format is taken over and the change
  // flagged in every case.
  auto take = [&](uint32_t bits, uint32_t compression) {
    b->m_reconfigure = 1;
    b->m_encodeFormat = v;
    if (bits) b->m_bits = bits;
    if (compression) b->m_compression = compression;
  };
  switch (v) {
  case 1:
  case 2:
    if (g_devio.uncompressedOnly) take(b->m_bits == 10 || b->m_bits == 12 ? 0 : 10, 4096);
    else take(8, 0x1000000);
    return cmd->value;
  case 32: take(b->m_bits == 10 || b->m_bits == 30 ? 0 : 10, 64); return cmd->value;
  case 0x80000:
    // Testing bit 0x8000 keeps any code of the 32768 to 32775 group: 32771 (0x8003) stays, while
    // 128 is replaced by 0x8000. Bits other than 8 or 10 become 8.
    take(b->m_bits == 8 || b->m_bits == 10 ? 0 : 8, (b->m_compression & 0x8000) ? 0 : 0x8000);
    return cmd->value;
  default: break;
  }
  // A format needs a row even if it changes neither bits nor compression, as 4 and 128 do, because
  // take also records the encode format. Without a row m_encodeFormat would not follow the new
  // value.
  for (const EncodeDefault& d : kEncodeDefaults)
    if (d.format == v) {
      take(d.bits, d.compression);
      break;
    }
  return cmd->value;
}

// Item 731 get.
static int32_t getCompressions(CDevio* b, MEDIACMD* cmd)
{
  cmd->flags |= 0x560;
  if (b->m_encodeFormat == 0xFFFFFFFFu) b->m_encodeFormat = b->m_compressionFlags;
  cmd->end = (int32_t)b->m_codecFourCC;
  const uint32_t e = b->m_encodeFormat;
  // This is a reference on purpose of the fallbacks below: a compression that does not fit the
  // encode format is corrected on the board itself, not just in the answer.
  uint32_t& c = b->m_compression;
  uint32_t mask;
  bool found = false;
  for (const CompressionMask& m : kCompressionMasks) {
    if (m.format != e) continue;
    found = true;
    mask = m.mask;
    // With encode format 32 (mask 0x40), compression 128 shares no bit and becomes 0x40. With
    // encode format 16, 64 becomes 128, but 0x80000000 survives through the top bit test of rule
    // 3.
    switch (m.rule) {
    case 1:
    case 2: if (!(c & mask)) c = m.fallback; break;
    case 3: if (!(c & 0x80000000u) && !(c & mask)) c = m.fallback; break;
    default: break;
    }
    cmd->start = (int32_t)mask;
    break;
  }
  if (!found) {
    if (e == 2) {
      mask = 0x4127BB00u | (b->m_allowAltCompression ? 0x80000000u : 0);
      // The picture height decides which codes are offered. Without the alternative bit, 480 lines
      // give 0x41263300 and 1080 lines give 0x4127B800.
      mask &= absHeight(b) < 720 ? ~0x18800u : ~0x380u;
    } else if (e == 128) {
      mask = g_devio.scopeHost ? 0xFFFFFFFFu : 0x61A46000u;
    } else {
      mask = b->m_allowAltCompression ? 0xA1803020u : 0x21803020u;
      // An encode format that neither the table nor the branches above know is turned into 1 here,
      // with a compression to match.
      if (e != 1) {
        b->m_encodeFormat = 1;
        c = g_devio.uncompressedOnly ? 4096 : 0x1000000;
      }
    }
    cmd->start = (int32_t)mask;
  }
  cmd->value = (int32_t)c;
  // A known codec code gives a finer answer than the board's compression: 0x61706368 reports
  // 0x20000. Only cmd->value changes, and the name lookup below still goes by m_compression.
  if (const uint32_t coded = DevioCodecCodeCompression(b->m_codecFourCC)) cmd->value = (int32_t)coded;
  if (c == 0x80000000u) {
    const char* name = nullptr;
    switch (b->m_codecFourCC) {
    case 0x43565543: name = "Canopus HQ"; break;
    case 0x55594648: name = "Huff Yuv"; break;
    case 0x43564443: name = "Canopus DV"; break;
    case 0x63766964: name = "Cinepak"; break;
    default: break;
    }
    // The buffer is declared outside the branch because name may point into it until the text has
    // been copied.
    char text[32];
    if (!name) {
      uint32_t f = b->m_vid.fccHandler; // the board's second codec word
      char fc[5] = {(char)(f & 0xFF), (char)((f >> 8) & 0xFF), (char)((f >> 16) & 0xFF), (char)(f >> 24), 0};
      for (char& ch : fc)
        if (ch && (ch < 0x20 || ch > 0x7E)) ch = '?';
      snprintf(text, sizeof(text), "Unknown Codec %s", fc);
      name = text;
    }
    DevioModeCopyText(cmd, 0, name);
    cmd->flags |= 0x2000;
  }
  return cmd->value;
}

// Item 731 set.
static int32_t setCompression(CDevio* b, MEDIACMD* cmd)
{
  uint32_t v = (uint32_t)cmd->value;
  // An end of -1 means that the caller names no codec, so it does not count as a codec change.
  if (v != b->m_compression || (cmd->end != -1 && (uint32_t)cmd->end != b->m_codecFourCC)) b->m_reconfigure = 1;
  b->m_compression = v;
  b->m_codecFourCC = (uint32_t)cmd->end;
  // The codec is derived from the compression: 0x20001 gives 0x6170636E. A compression without a
  // row leaves the field at 0xFFFFFFFF. The bits are also adjusted only on this path, so a caller
  // naming a codec keeps its own.
  if (cmd->end == -1) {
    for (const CodecCode& k : kCodecCodes)
      if (k.compression == v) b->m_codecFourCC = k.fourcc;
    if (v == 32 || v == 0x4000) b->m_bits = 24;
    if (isRgbFamily(v)) b->m_bits = 32;
  }
  // The codec code is written at once, while the compression itself waits for the commit of item
  // 733.
  storeDword(b->m_cfgKey, "AvCodecCompression", b->m_codecFourCC);
  b->m_f2Dominant = 0;
  for (uint32_t f : kFieldTwoCodes)
    if (f == b->m_codecFourCC) b->m_f2Dominant = 1;
  return cmd->value;
}

// Item 733 set: reload (-1) or commit the video settings.
static int32_t videoSettings(CDevio* b, MEDIACMD* cmd)
{
  const char* board = b->m_cfgKey;
  if (cmd->value == -1) {
    {
      // The board's own threads read the format under the rate lock.
      std::lock_guard<std::recursive_mutex> g(b->m_rateLock);
      b->m_pendingSignalFormat = b->m_signalFormat;
    }
    b->m_encodeFormat = b->GetRecordFormat();
    kvCFGValueDword(KV_CFG_SHARED, kConfigKey, "DefaultBits", &b->m_bits, 0);
    kvCFGValueDword(KV_CFG_SHARED, kConfigKey, "DefaultChromaType", &b->m_alphaChromaSource, 0);
    // The default is captured before AlphaChromaSource is read into the same field further down.
    // Moved below that read, it would record the chosen source instead.
    b->m_alphaChromaSourceDefault = b->m_alphaChromaSource;
    storeDword(kConfigKey, "DefaultCompression", b->m_compression);
    kvCFGValueDword(KV_CFG_SHARED, board, "AudioChannels", &b->m_audioChannels, 0);
    // Board entries are read after the shared defaults into the same fields, so a board's own
    // value wins.
    kvCFGValueDword(KV_CFG_SHARED, board, "Bits", &b->m_bits, 0);
    kvCFGValueDword(KV_CFG_SHARED, board, "Compression", &b->m_compression, 0);
    kvCFGValueDword(KV_CFG_SHARED, board, "VideoLinkMethod", &b->m_videoLinkMethod, 0);
    uint32_t stored = b->m_pendingSignalFormat;
    kvCFGValueDword(KV_CFG_SHARED, board, "SignalFormat", &stored, 0);
    {
      std::lock_guard<std::recursive_mutex> g(b->m_rateLock);
      b->m_signalFormat = stored;
    }
    b->m_alphaChromaSourceChosen =
        kvCFGValueDword(KV_CFG_SHARED, kUncKey, "AlphaChromaSource", &b->m_alphaChromaSource, 0) == 0;
    b->m_enableStandardDef = readStored(kUncKey, "EnableStandardDef", 1);
    b->m_enableHighDef = readStored(kUncKey, "EnableHighDef", 1);
    // Bit 1 is high definition and bit 0 standard definition, so both enabled gives 3. The commit
    // splits the word again by these bits.
    b->m_hdsdFormat = (b->m_enableHighDef ? 2u : 0u) | (b->m_enableStandardDef ? 1u : 0u);
    b->m_vbNeverAllow = readStored(kUncKey, "VerticalBlankNeverAllow", 0);
    b->m_vbEnabled = 1;
    b->m_vbSaveRaw = 1;
    kvCFGValueDword(KV_CFG_SHARED, board, "VerticalBlankEnabled", &b->m_vbEnabled, 0);
    kvCFGValueDword(KV_CFG_SHARED, board, "VerticalBlankSaveRawData", &b->m_vbSaveRaw, 0);
    // "Never allow" set means no vertical blank at all.
    if (b->m_vbNeverAllow) {
      b->m_vbEnabled = b->m_vbSaveRaw = 0;
    } else if (!b->m_vbSupported) {
      b->m_vbEnabled = 1;
    }
    b->m_vbWord = (b->m_vbSaveRaw ? 2u : 0u) | (b->m_vbEnabled ? 1u : 0u);
    b->m_lutEnable = readStored(kUncKey, "DefaultLUTEnable", b->m_lutEnable);
    b->m_lutLinear = readStored(kUncKey, "DefaultLUTLinear", b->m_lutLinear);
    b->m_lutWord = (b->m_lutLinear ? 2u : 0u) | (b->m_lutEnable ? 1u : 0u);
    b->m_reconfigure = 0;
    return cmd->value;
  }
  // Without a pending change the commit does nothing, unless the value is 0xA5A5A5A5, which forces
  // it.
  if (!b->m_reconfigure && (uint32_t)cmd->value != 0xA5A5A5A5u) return cmd->value;
  // A channel other than -1 selects the key of another board number, but the values written are
  // still those of this board.
  uint32_t n = cmd->channel == -1 ? b->GetBoardIndex() : (uint32_t)cmd->channel;
  std::string key = std::string(KVCFG_XJQ_INTERNAL_PREFIX) + std::to_string(n);
  const char* k = key.c_str();
  uint32_t sf;
  {
    std::lock_guard<std::recursive_mutex> g(b->m_rateLock);
    // The pending format becomes the active one under the lock. The local copy lets the later
    // writes use one consistent value without holding it.
    sf = b->m_signalFormat = b->m_pendingSignalFormat;
  }
  storeDword(kConfigKey, "DefaultSignalFormat", sf);
  storeDword(k, "SignalFormat", sf);
  g_devio.defaultSignalFormat = sf;
  b->SetRecordFormat(b->m_encodeFormat);
  b->m_compressionFlags = b->m_encodeFormat;
  storeDword(kConfigKey, "DefaultBits", b->m_bits);
  storeDword(k, "Bits", b->m_bits);
  g_devio.defaultBits = b->m_effBits = b->m_bitDepth = b->m_bits;
  // The alpha source is committed only when chosen: the default stays one.
  if (b->AlphaChromaSourceChosen()) {
    storeDword(kConfigKey, "DefaultChromaType", b->m_alphaChromaSource);
    storeDword(kUncKey, "AlphaChromaSource", b->m_alphaChromaSource);
    g_devio.defaultChromaSource = b->m_alphaChromaSource;
  }
  storeDword(kConfigKey, "DefaultCompression", b->m_compression);
  storeDword(k, "Compression", b->m_compression);
  storeDword(k, "VideoLinkMethod", b->m_videoLinkMethod);
  readStored(kUncKey, "EnableStandardDef", 1);
  readStored(kUncKey, "EnableHighDef", 1);
  storeDword(kUncKey, "EnableStandardDef", b->m_hdsdFormat & 1);
  storeDword(kUncKey, "EnableHighDef", (b->m_hdsdFormat >> 1) & 1);
  g_devio.defaultCompression = b->m_effCompression = b->m_compression;
  // For these four signal formats a nonzero word is raised to 3, so raw data saving is stored as 1
  // too. A word of 0, as "never allow" leaves it, is not changed.
  if (b->m_compression == 128 && b->m_vbWord &&
      (sf == 0x1100401Du || sf == 0x1120421Du || sf == 0x11A04019u || sf == 0x11A04219u))
    b->m_vbWord = 3;
  if (b->m_vbSupported) storeDword(k, "VerticalBlankEnabled", b->m_vbWord & 1);
  storeDword(k, "VerticalBlankSaveRawData", (b->m_vbWord & 3) == 3 ? 1 : 0);
  storeDword(kUncKey, "DefaultLUTEnable", b->m_lutWord & 1);
  storeDword(kUncKey, "DefaultLUTLinear", (b->m_lutWord >> 1) & 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  b->m_reconfigure = 0;
  return cmd->value;
}

// Item 902: quality and data rate.
static int32_t quality(CDevio* b, MEDIACMD* cmd, bool get)
{
  const uint32_t scale = b->m_vid.scale;
  // The full data rate in units of 131072 bytes per second, nearly always rounded up. 5120 bytes
  // per line, 1080 lines and 30000/1000 frames give 1265.6, plus 0.9 and cut to 1266. A zero scale
  // gives 0 instead of a division by zero.
  const double r = scale ? (uint32_t)((double)b->m_vid.rate * ((double)b->m_vid.bytesPerLine * absHeight(b)) / scale /
                                          131072.0 + 0.9)
                         : 0.0;
  const bool codecOpen = b->m_codec && g_devioServices.codecIsOpen && g_devioServices.codecIsOpen(b->m_codec);
  if (get) {
    if (b->m_quality == 0 || b->m_quality > 10000) b->m_quality = 10000;
    if (codecOpen && g_devioServices.codecVideoInfo) {
      const XJQVIDEO* cv = g_devioServices.codecVideoInfo(b->m_codec);
      if (cv) b->m_vid.quality = cv->quality;
    }
    if (b->m_compression == 4096) {
      cmd->value = b->m_vid.quality;
      if (cmd->value < 100 || cmd->value > 10000) b->m_quality = b->m_vid.quality = cmd->value = 6000;
      cmd->speed = cmd->start = 2000;
      cmd->end = 10000;
    } else {
      cmd->end = (int32_t)r;
      cmd->start = (int32_t)(r / 100);
      // Outside uncompressed the value is a data rate, with m_quality as ten-thousandths of the
      // full rate: 5000 of 1266 gives 633, and cmd->start, one hundredth, is 12.
      cmd->value = (int32_t)(b->m_quality * r / 10000 + 0.5);
    }
    return cmd->value;
  }
  if (b->m_compression == 4096) {
    int64_t v = cmd->value;
    // Small values are scaled by 100, so 50 becomes 5000, while 7500 is taken as it is. 20000
    // becomes 0 and then 6000, as do zero and negative input. The 64-bit type keeps the product
    // from overflowing.
    int64_t q = v * 100 <= 9999 ? v * 100 : (v > 10000 ? 0 : v);
    if (q < 100) q = 6000;
    b->m_quality = (uint32_t)q;
    b->m_vid.quality = (int32_t)q;
    cmd->speed = cmd->start = 2000;
    cmd->end = 10000;
  } else {
    cmd->end = (int32_t)r;
    cmd->start = (int32_t)(r / 100);
    // A zero data rate (no picture yet) leaves the quality as it is.
    if (r > 0) b->m_quality = (uint32_t)(cmd->value * 10000.0 / r + 0.9);
    b->m_vid.quality = 0;
    b->m_vid.sampleSize = (uint32_t)cmd->value * 1000u;
    cmd->value = (int32_t)(b->m_quality * r / 10000 + 0.5);
  }
  if (codecOpen && g_devioServices.codecSetQuality) g_devioServices.codecSetQuality(b->m_codec, (uint32_t)b->m_vid.quality);
  storeDword(b->m_cfgKey, "DefaultQuality", (uint32_t)b->m_vid.quality);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  return cmd->value;
}

namespace {

struct FourccSuffix {
  uint32_t code;
  const char* suffix;
};

constexpr FourccSuffix kSuffixes[] = {
  {0x30313276, "-YCbCr10"},     {0x76323130, "-YCbCr10"},       {0x76323161, "-4:2:2:4-10Bit"},
  {0x32767561, "-4:2:2:4-8Bit"}, {0x32767579, "-YCbCr8"},       {0x32567579, "-YCbCr8"},
  {0x79757632, "-YCbCr8"},      {0x79755632, "-YCbCr8"},        {0x59565955, "-YCbCr8"},
  {0x564E5955, "-YCbCr8"},      {0x32595559, "-YUY2-8"},        {0x564E5559, "-YUY2-8"},
  {0x32315659, "-YV12"},        {0x30323449, "-YUV420"},        {0x56555949, "-YUV420"},
  {0x79343230, "-YUV420"},      {0x6A706567, "-MJPEG"},         {0x6D6A7032, "-JPEG 2000"},
  {0x3267706D, "-MPEG2"},       {0x3163676D, "-MPEG2"},         {0x3263676D, "-MPEG2"},
  {0x3130676D, "-MPEG2"},       {0x3230676D, "-MPEG2"},         {0x3130374D, "-MPEG2"},
  {0x3031446D, "-MPEG2"},       {0x3033446D, "-MPEG2"},         {0x3034446D, "-MPEG2"},
  {0x53454D4D, "-MPEG2"},       {0x6765706D, "-MPEG2"},         {0x41566D70, "-MPEG2"},
  {0x6D78336E, "-MPEG2"},       {0x6D78346E, "-MPEG2"},         {0x6D783470, "-MPEG2"},
  {0x6D78356E, "-MPEG2"},       {0x6D783570, "-MPEG2"},         {0x6D706732, "-MPEG2"},
  {0x44484643, "-Cineform HD"}, {0x43464844, "-Cineform HD"},   {0x64686663, "-Cineform HD"},
  {0x52313067, "-RGBLog10"},    {0x5231306B, "-RGBLin10"},      {0x5230314C, "-RGBLog10LE"},
  {0x4C313052, "-RGBLog10"},    {0x59313067, "-YCbCrDPX10"},    {0x72676762, "-Bayer-BGGR"},
  {0x62676772, "-Bayer-RGGB"},  {0x67726267, "-Bayer-GBRG"},    {0x33643038, "-Stereo-8Bit"},
  {0x33643130, "-Stereo-10Bit"}, {0x33643330, "Stereo-30b "},   {0x33643332, "Stereo-32b "},
};

} // namespace

// Item 60004: description text.
static int32_t description(CDevio* b, MEDIACMD* cmd)
{
  char name[64], suffix[48] = "";
  DevioSignalFormatName(b->m_signalFormat, name, sizeof(name));
  // The lookup uses the compression in the picture header, not m_compression, which holds the
  // board's own codes.
  const uint32_t code = b->m_vid.bmi.compression;
  const char* s = nullptr;
  for (const FourccSuffix& f : kSuffixes)
    if (f.code == code) s = f.suffix;
  if (s) {
    snprintf(suffix, sizeof(suffix), "%s", s);
  } else if (code == 0 || code == 3) {
    const unsigned bitsPerPixel = b->m_vid.bmi.bitCount;
    // 40 bytes is the plain bitmap header, so a larger one is taken to carry masks. The red mask
    // alone tells the byte order: 0xFF gives ABGR, and 0xFF0000 falls through to ARGB.
    if (b->m_vid.bmi.size > 40) {
      // Colour masks follow the header (the first palette words).
      uint32_t red;
      memcpy(&red, &b->m_vid.palette[0], sizeof(red));
      if (red == 0xFF) snprintf(suffix, sizeof(suffix), "-ABGR-TIFF%u", bitsPerPixel);
      else if (red == 0xFF000000u) snprintf(suffix, sizeof(suffix), "-RGBA-OpenGL%u", bitsPerPixel);
      else if (red == 0xFF00) snprintf(suffix, sizeof(suffix), "-BGRA-Mac%u", bitsPerPixel);
      else snprintf(suffix, sizeof(suffix), "-ARGB-Win%u", bitsPerPixel);
    } else if (code == 0 && bitsPerPixel == 24) {
      snprintf(suffix, sizeof(suffix), "-RGB-Win%u", bitsPerPixel);
    } else {
      snprintf(suffix, sizeof(suffix), "-ARGB-Win%u", bitsPerPixel);
    }
  } else {
    // The lowest byte is the first character, so 0x34363248 reads H264. Unprintable bytes become
    // question marks, and a zero byte ends the text early.
    char fc[5] = {(char)(code & 0xFF), (char)((code >> 8) & 0xFF), (char)((code >> 16) & 0xFF), (char)(code >> 24), 0};
    for (char& ch : fc)
      if (ch && (ch < 0x20 || ch > 0x7E)) ch = '?';
    snprintf(suffix, sizeof(suffix), "-%s", fc);
  }
  char text[160];
  snprintf(text, sizeof(text), "Int. %d %s%s", (int)b->GetBoardIndex(), name, suffix);
  int32_t n = DevioModeCopyText(cmd, 0, text);
  cmd->flags |= 0x2040;
  // A failed copy is reported as length 0, not as a negative value.
  cmd->value = n < 0 ? 0 : n;
  return cmd->value;
}

// Each item is routed by direction. -1 is returned for a null command, an unknown item, a get of
// 733 and a set of 60004.
int32_t CDevio::SetModeFormatItem(MEDIACMD* cmd, bool get)
{
  if (!cmd) return -1;
  switch (cmd->item) {
  case 722: return get ? getLayout(this, cmd) : setBits(this, cmd);
  case 727: return get ? getEncodeFormat(this, cmd) : setEncodeFormat(this, cmd);
  case 731: return get ? getCompressions(this, cmd) : setCompression(this, cmd);
  case 733: return get ? -1 : videoSettings(this, cmd);
  case 902: return quality(this, cmd, get);
  case 60004: return get ? description(this, cmd) : -1;
  default: return -1;
  }
}
