// The frame context's defaults, the compression-code table, the once-read
// "FirstField" setting and the messages.
#include <array>
#include <mutex>

#include "kvcfg.h"
#include "kvjpeg.h"
#include "kvjpeg_internal.h"
#include "kvlog.h"
#include "kvtypes.h"

namespace kvjpeg {

// Supplies the values both codec directions start from: complete marker segments, quantisation
// tables in zigzag order and the Huffman segment. InitFrameContext points a context at these
// static arrays, and parsing, conversion or encoding then replaces single pointers. Other code
// tells a default from a record's own segment by comparing addresses, so the arrays must stay
// unique objects. The helpers below it answer questions about a filled context, and
// KVJPEG_FCC2JpgFlags turns a compression code into layout flags without needing a context.
const int kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

constexpr uint8_t kLumaNatural[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChromaNatural[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                        24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Must hold the same values as kZigzagToNatural; this constexpr copy lets zigzagTable run while
// compiling.
constexpr int kZz[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Builds the body of a DQT entry: the table id, then 64 values in zigzag order. For luma, k = 2
// takes natural[kZz[2]] = natural[8] = 12 and stores it in t[3]. An id below 16 leaves the high
// nibble 0, which in JPEG means 8-bit entries.
constexpr std::array<uint8_t, 65> zigzagTable(uint8_t id, const uint8_t* natural)
{
  std::array<uint8_t, 65> t{};
  t[0] = id;
  for (int k = 0; k < 64; ++k)
    t[1 + k] = natural[kZz[k]];
  return t;
}

// T.81 Annex K.3.
constexpr uint8_t kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Entry i counts the codes of i + 1 bits. The counts must add up to the length of the matching
// value list: here 3 + 9 * 1 = 12, the size of kDcVals.
constexpr uint8_t kDcChrBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// In each AC value the high nibble is the run of zero coefficients and the low nibble the bit size
// of the next one. 0x00 ends the block and 0xF0 skips sixteen zeros.
constexpr uint8_t kAcLumVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChrBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChrVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Joins the four tables into one DHT segment. Its size is 4 + 2 * (1 + 16 + 12) + 2 * (1 + 16 +
// 162) = 420 bytes; the length field says 418 because JPEG lengths leave out the two marker bytes.
constexpr std::array<uint8_t, 420> standardDht()
{
  std::array<uint8_t, 420> d{};
  int n = 0;
  d[n++] = 0xFF;
  d[n++] = 0xC4;
  d[n++] = 418 >> 8;
  d[n++] = 418 & 0xFF;
  // Appends one table at n: the class and id byte, 16 counts, then the values in order of code
  // length. The four calls start at offsets 4, 33, 62 and 241, and the last ends exactly at 420.
  auto table = [&](uint8_t tc, const uint8_t* bits, const uint8_t* vals, int count) {
    d[n++] = tc;
    for (int i = 0; i < 16; ++i)
      d[n++] = bits[i];
    for (int i = 0; i < count; ++i)
      d[n++] = vals[i];
  };
  // The high nibble selects DC (0) or AC (1), the low nibble the table id; kDefaultSos refers to
  // ids 0 for luma and 1 for both chroma components.
  table(0x00, kDcLumBits, kDcVals, 12);
  table(0x01, kDcChrBits, kDcVals, 12);
  table(0x10, kAcLumBits, kAcLumVals, 162);
  table(0x11, kAcChrBits, kAcChrVals, 162);
  return d;
}

constexpr auto kLumaZz = zigzagTable(0, kLumaNatural);
constexpr auto kChromaZz = zigzagTable(1, kChromaNatural);
constexpr auto kDhtBytes = standardDht();

} // namespace

const uint8_t kDefaultSoi[2] = {0xFF, 0xD8};
// As in the other segments here, bytes 2 and 3 are the big-endian length without the marker:
// 0x0010 = 16 for an array of 18.
const uint8_t kDefaultApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDefaultApp1[44] = {0xFF, 0xE1, 0x00, 0x2A, 0,    0, 0, 0, 'm', 'j', 'p', 'g', 0, 0, 0,
                                  0,    0,    0,    0,    0,    0, 0, 0, 0,   0,   0,   0,   0x46, 0, 0,
                                  0,    0,    0,    0,    0,    0xCC, 0, 0, 0, 0xDF, 0, 0, 0, 0xED};
// Only the first eight bytes are given; the language fills the other 55 with zeros, so the array
// still matches its length of 0x3D + 2 = 63.
const uint8_t kDefaultCom[63] = {0xFF, 0xFE, 0x00, 0x3D, 'A', 'V', 'I', 'D'};
// Written out through a macro because a plain array cannot be initialised from a std::array. Byte
// 0 is the table id, so readers that want the values alone start at byte 1.
const uint8_t kDefaultLuma[65] = {
#define T(i) kLumaZz[i]
    T(0),  T(1),  T(2),  T(3),  T(4),  T(5),  T(6),  T(7),  T(8),  T(9),  T(10), T(11), T(12),
    T(13), T(14), T(15), T(16), T(17), T(18), T(19), T(20), T(21), T(22), T(23), T(24), T(25),
    T(26), T(27), T(28), T(29), T(30), T(31), T(32), T(33), T(34), T(35), T(36), T(37), T(38),
    T(39), T(40), T(41), T(42), T(43), T(44), T(45), T(46), T(47), T(48), T(49), T(50), T(51),
    T(52), T(53), T(54), T(55), T(56), T(57), T(58), T(59), T(60), T(61), T(62), T(63), T(64)
#undef T
};
const uint8_t kDefaultChroma[65] = {
#define T(i) kChromaZz[i]
    T(0),  T(1),  T(2),  T(3),  T(4),  T(5),  T(6),  T(7),  T(8),  T(9),  T(10), T(11), T(12),
    T(13), T(14), T(15), T(16), T(17), T(18), T(19), T(20), T(21), T(22), T(23), T(24), T(25),
    T(26), T(27), T(28), T(29), T(30), T(31), T(32), T(33), T(34), T(35), T(36), T(37), T(38),
    T(39), T(40), T(41), T(42), T(43), T(44), T(45), T(46), T(47), T(48), T(49), T(50), T(51),
    T(52), T(53), T(54), T(55), T(56), T(57), T(58), T(59), T(60), T(61), T(62), T(63), T(64)
#undef T
};
// D yields 4 bytes and D20 yields 20, so the 21 groups give the 420 bytes. A group left out would
// still compile and leave zeros at the end.
const uint8_t kDefaultDht[420] = {
#define D(i) kDhtBytes[i], kDhtBytes[i + 1], kDhtBytes[i + 2], kDhtBytes[i + 3]
#define D20(i) D(i), D(i + 4), D(i + 8), D(i + 12), D(i + 16)
    D20(0),   D20(20),  D20(40),  D20(60),  D20(80),  D20(100), D20(120), D20(140), D20(160), D20(180), D20(200),
    D20(220), D20(240), D20(260), D20(280), D20(300), D20(320), D20(340), D20(360), D20(380), D20(400)
#undef D20
#undef D
};
// A restart interval of 0 means no restart markers.
const uint8_t kDefaultDri[6] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
// Baseline, 8 bits, 248 lines by 720 columns, three components. Luma samples 2x1 against 1x1
// chroma, which is 4:2:2. The size is only a placeholder: PrimeDecompressor writes the context's
// height and width over its copy whenever this array is in use.
const uint8_t kDefaultSof[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF8, 0x02, 0xD0, 0x03,
                                 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
const uint8_t kDefaultSos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};

// Resets a context for reuse. It also clears width, height and outLimit, so callers must set those
// afterwards, as EncodeFields and KVJPEG_Decode do. The segment pointers refer to static data that
// the context must neither free nor write through.
void InitFrameContext(JpegFrameContext& c)
{
  c.layoutClass = 0;
  c.headerSize = 0;
  c.width = c.height = 0;
  c.record = c.recordEnd = nullptr;
  c.app0 = kDefaultApp0;
  c.app1 = kDefaultApp1;
  c.com = kDefaultCom;
  for (FieldSlot& s : c.slot) {
    // The whole slot is cleared first; the table pointers have to be set after that or they would
    // be lost.
    s = FieldSlot{};
    s.luma = kDefaultLuma;
    s.chroma = kDefaultChroma;
  }
  c.dht = kDefaultDht;
  c.dri = kDefaultDri;
  c.sof = kDefaultSof;
  c.sos = kDefaultSos;
  c.dhtMerged.clear();
  c.dhtOwn[0].clear();
  c.dhtOwn[1].clear();
  c.outLimit = nullptr;
  c.outOverflow = false;
  c.cannotWrite = false;
}

// Makes both slots describe the same field, so that their data pointers compare equal. Decoding
// relies on that equality to recognise a record with a single image. Tables and data are shared by
// pointer, so what the source slot points at must live as long as the other slot is used.
void ShareFieldSlot(JpegFrameContext& c, int from, int to)
{
  // If only the target has a field start, the copy runs the other way, so the filled slot is not
  // overwritten by the empty one.
  if (!c.slot[from].fieldStart && c.slot[to].fieldStart)
    std::swap(from, to);
  FieldSlot& a = c.slot[from];
  FieldSlot& b = c.slot[to];
  b.luma = a.luma;
  b.chroma = a.chroma;
  b.fieldStart = a.fieldStart;
  b.data = a.data;
  b.mode = a.mode;
  b.length = a.length;
  b.fill = a.fill;
  b.hasTables = a.hasTables;
  b.hasScan = a.hasScan;
  b.dht = a.dht;
}

bool DhtIsStandard(const JpegFrameContext& c)
{
  // The address test settles the default without reading it. For another segment the length is
  // checked before memcmp, which would otherwise read 420 bytes from a shorter segment. The match
  // is byte for byte: the same tables in another order do not count.
  return c.dht == kDefaultDht || (be16(c.dht + 2) == 418 && memcmp(c.dht, kDefaultDht, sizeof kDefaultDht) == 0);
}

// Returns 0 when 2vuy samples have to be rescaled, both after decoding and while encoding. Layouts
// 0x0400 and 0x1000 give 0 at any width; for the others the width decides, so 720 and 352 give 1
// while 640 gives 0.
uint32_t NeedsNoRescale(const JpegFrameContext& c)
{
  if (c.layoutClass == 0x0400 || c.layoutClass == 0x1000)
    return 0;
  return (c.width >= 720 || c.width == 352 || c.width == 360) ? 1 : 0;
}

void MarkLayoutFlags(const JpegFrameContext& c, DFRAME* a, DFRAME* b)
{
  if (c.layoutClass != 0x1500)
    return;
  // Bits 20 to 22 act as one field: all three are cleared before bit 22 is set, so no earlier
  // value is mixed in. Either frame may be null.
  for (DFRAME* f : {a, b})
    if (f)
      f->flags = (f->flags & ~0x00700000u) | 0x00400000u;
}

// Reads the setting once per process; a change made later is not seen. call_once makes threads
// that arrive together wait until value has been stored.
uint32_t FirstFieldSetting()
{
  static std::once_flag once;
  static uint32_t value = 0xFFFFFFF0u;
  std::call_once(once, [] {
    const char* key = "Brantor\\Codecs\\AvidJfifTiff";
    uint32_t v = 0;
    // A non-zero result means the read failed. The value goes back to 0 and the key is asked for
    // again with a last argument of 1; that second result is not checked.
    if (kvCFGValueDword(-1, key, "FirstField", &v, 0) != 0) {
      v = 0;
      kvCFGValueDword(-1, key, "FirstField", &v, 1);
    }
    value = v;
  });
  return value;
}

void LogWarning(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvjpg): %s\n", text); }

// The format must contain exactly one conversion for an unsigned long, such as %lX. The cast is
// needed because uint32_t can be narrower than that.
void LogIjg(const char* format, uint32_t code) { ErrOut(format, static_cast<unsigned long>(code)); }

} // namespace kvjpeg

using namespace kvjpeg;

namespace {

// Both ends of the range are included; a single code has first equal to last.
struct FccEntry {
  uint32_t first, last, flags;
};

// Codes compared as 32-bit values (memory order, least significant first).
constexpr FccEntry kFcc[] = {
    {0x67706A6D, 0x67706A6D, 0x0100}, {0x31626D64, 0x31626D64, 0x0300}, {0x646D6231, 0x646D6231, 0x0300},
    {0x6D6A7061, 0x6D6A7061, 0x0400}, {0x61706A6D, 0x61706A6D, 0x0600}, {0x6D6A7062, 0x6D6A7062, 0x1000},
    {0x6B764E54, 0x6B764E54, 0x1100}, {0x6B765041, 0x6B765041, 0x1100}, {0x3630314E, 0x3630314E, 0x1100},
    {0x36303150, 0x36303150, 0x1100}, {0x504A4C46, 0x504A4C46, 0x1200}, {0x4A4D5654, 0x4A4D5654, 0x1200},
    {0x64767231, 0x64767231, 0x1300}, {0x496D4A47, 0x496D4A47, 0x1400}, {0x20727661, 0x20727661, 0x2100},
    {0x61767220, 0x61767220, 0x2100}, {0x76414A41, 0x76414A41, 0x2100}, {0x4156444A, 0x4156444A, 0x2200},
    {0x4156526E, 0x4156526E, 0x2300}, {0x6E525641, 0x6E525641, 0x2300}, {0x6E727661, 0x6E727661, 0x2300},
    {0x664A4A41, 0x664A4A41, 0x2400}, {0x6770EAED, 0x6770EAED, 0x2E00}, {0x4745504A, 0x4745504A, 0x8000},
    {0x47504A6D, 0x47504A6D, 0x8000}, {0x6A706567, 0x6A706567, 0x8000}, {0x88000000, 0x8800001E, 0x2100},
    {0x8800001F, 0x880FFFFF, 0x2400}, {0x88100000, 0x8810001E, 0x2300}, {0x8810001F, 0xFFFFFFFF, 0x2200},
};

} // namespace

// Only the MJPG code looks at subType, and there only at bits 16 to 23: 0x10000 gives 0x0500, and
// so does an unlisted value such as 0x30000. Every other code goes through the table.
KVJPEG_API uint32_t KVJPEG_FCC2JpgFlags(uint32_t fourcc, uint32_t subType)
{
  if (fourcc == 0x47504A4D) { // MJPG
    switch (subType & 0xFF0000u) {
    case 0: return 0x0100;
    case 0x10000: return 0x0500;
    case 0x20000: return 0x0200;
    case 0x40000:
    case 0x80000: return 0x8000;
    default: return 0x0500;
    }
  }
  // The ranges do not overlap, so the order of entries does not affect the result. From 0x88000000
  // upwards they leave no gap: 0x88000010 gives 0x2100 and 0x88000020 gives 0x2400. Below that, an
  // unlisted code gives 0.
  for (const FccEntry& e : kFcc)
    if (fourcc >= e.first && fourcc <= e.last)
      return e.flags;
  return 0;
}
