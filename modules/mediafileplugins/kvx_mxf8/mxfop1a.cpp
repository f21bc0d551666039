#include "mxfop1a.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstring>

namespace mxfw {

mxfUL uncompressedContainerLabel(uint32_t height, uint32_t rate, uint32_t scale, bool clipWrapped)
{
  mxfUL label = g_UncFrameWrapped_label; // ...02.05.7f.01
  // The frame-wrapped label's last byte plus one is the clip-wrapped one.
  auto named = [&](uint8_t a, uint8_t b) {
    label.octet[14] = a;
    label.octet[15] = uint8_t(b + (clipWrapped ? 1 : 0));
    return label;
  };
  if (height <= 525) return named(0x01, 0x01);
  if (height <= 625) return named(0x01, 0x05);
  static const struct {
    uint32_t rate;
    uint8_t hd, other;
  } kRates[] = {{23, 0x01, 0x01}, {24, 0x11, 0x05}, {25, 0x29, 0x09}, {29, 0x39, 0x11},
                {30, 0x41, 0x15}, {50, 0x51, 0x19}, {59, 0x59, 0x19}, {60, 0x61, 0x25}};
  const uint32_t fps = (scale ? rate / scale : 0);
  const bool fast = fps == 50 || fps == 59 || fps == 60;
  const bool hd = fast ? height > 740 && height <= 1112 : height > 740;
  for (const auto& r : kRates)
    if (r.rate == fps) return hd ? named(0x02, r.hd) : named(0x03, r.other);
  if (clipWrapped) label.octet[15] = 0x02;
  return label;
}

// The H.264 long-GOP coding label of a profile: 04.01.02.02.01.31.pp.01
// with pp 10 baseline, 20 main, 30 extended, 40 high, 50 high 10, 60 high
// 4:2:2, 70 high 4:4:4.
mxfUL h264Coding(uint8_t profile)
{
  mxfUL l = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x31, 0x40, 0x01}};
  switch (profile) {
  case 66: l.octet[14] = 0x10; break;
  case 77: l.octet[14] = 0x20; break;
  case 88: l.octet[14] = 0x30; break;
  case 110: l.octet[14] = 0x50; break;
  case 122: l.octet[14] = 0x60; break;
  case 244: l.octet[14] = 0x70; break;
  default: break;
  }
  return l;
}

namespace {

uint64_t gcd(uint64_t a, uint64_t b)
{
  while (b) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

const mxfKey kPictureElement = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x02, 0x01}};
const mxfKey kSoundElement = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01}};
constexpr uint32_t kPictureTrackNumber = 0x15010201u;
constexpr uint32_t kSoundTrackNumber = 0x16010101u;
// SMPTE ST 436 ANC data: a generic-container data item.
const mxfKey kAncElement = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01}};
constexpr uint32_t kAncTrackNumber = 0x17010201u;
constexpr uint32_t kBodySID = 1;
constexpr uint32_t kIndexSID = 2;

const mxfKey kJpeg2000Element = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x08, 0x01}};
constexpr uint32_t kJpeg2000TrackNumber = 0x15010801u;
const mxfUL kJpeg2000Container = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0c, 0x01, 0x00}};
const mxfUL kJpeg2000Coding = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x00}};
const mxfKey kDnxhdElement = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x0c, 0x00}};
constexpr uint32_t kDnxhdTrackNumber = 0x15010C00u;
// Frame-wrapped VC-3, and the VC-3 coding label whose byte 13 is the
// compression ID less 1234.
const mxfUL kDnxhdContainer = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x11, 0x01, 0x00}};
const mxfUL kDnxhdCoding = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x71, 0x00, 0x00, 0x00}};

const mxfKey kMpegElement = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00}};
constexpr uint32_t kMpegTrackNumber = 0x15010500u;
// Frame-wrapped MPEG video elementary stream.
const mxfUL kMpegContainer = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01}};

const mxfKey kDvElement = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x18, 0x01, 0x01, 0x01}};

// H.264 byte stream, frame-wrapped, of any kind of picture.
const mxfUL kH264Container = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x01}};


// H.264 byte stream, frame-wrapped (the AVC-Intra kind).
const mxfUL kAvcIntraContainer = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x61, 0x01}};

// The AVC-Intra class 100 coding label of a picture's size, scan and rate:
// 04.01.02.02.01.32.31.nn with nn 01 1080i at 29.97, 02 1080i at 25, 03
// 1080p at 23.98/29.97 (and 1080i at 24), 04 1080p at 25, 08 720p at
// 59.94, 09 720p at 50.
mxfUL avcIntraCoding(const Op1aSetup& s)
{
  mxfUL l = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x31, 0x00}};
  const uint32_t fps = s.rate / s.scale;
  const bool pal = fps == 25 || fps == 50;
  if (s.height <= 720) l.octet[15] = pal ? 0x09 : 0x08;
  else if (s.interlaced && fps != 23 && fps != 24) l.octet[15] = pal ? 0x02 : 0x01;
  else l.octet[15] = pal ? 0x04 : 0x03;
  return l;
}

// The MPEG-2 long-GOP coding label of a stream's profile and level:
// 04.01.02.02.01.pp.03.00 with pp 01 MP@ML (then 11 00), 02 422P@ML, 03
// MP@HL, 04 422P@HL, 05 MP@H-14.
mxfUL mpeg2Coding(uint8_t profileAndLevel)
{
  mxfUL l = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x04, 0x03, 0x00}};
  const uint8_t level = profileAndLevel & 0x0f;
  if (profileAndLevel & 0x80) { // 4:2:2 profile: 0x82 high level, 0x85 main level
    l.octet[13] = (profileAndLevel == 0x85) ? 0x02 : 0x04;
  } else if (level == 8) { // main level
    l.octet[13] = 0x01;
    l.octet[14] = 0x11;
  } else if (level == 6) { // high 1440
    l.octet[13] = 0x05;
  } else {
    l.octet[13] = 0x03;
  }
  return l;
}

// Reads bits of a byte string, most significant first.
class Bits {
public:
  Bits(const uint8_t* d, uint32_t n) : m_d(d), m_n(n) {}
  uint32_t get(int count)
  {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++m_at) {
      const uint32_t byte = m_at / 8;
      v = v << 1 | (byte < m_n ? (m_d[byte] >> (7 - m_at % 8)) & 1u : 0u);
    }
    return v;
  }
  bool whole(uint32_t bits) const { return (m_at + bits + 7) / 8 <= m_n; }
  // Exp-Golomb codes (H.264); a code of more than 31 leading zeros, or one
  // running past the end, reads as all ones.
  uint32_t ue()
  {
    int zeros = 0;
    while (zeros < 32 && m_at < m_n * 8 && !get(1)) ++zeros;
    if (zeros >= 32 || m_at >= m_n * 8 + 1) return 0xFFFFFFFFu;
    return (zeros ? (1u << zeros) - 1 + get(zeros) : 0);
  }
  int32_t se()
  {
    const uint32_t v = ue();
    return v & 1 ? int32_t((v + 1) / 2) : -int32_t(v / 2);
  }
  bool past() const { return m_at > m_n * 8; }

private:
  const uint8_t* m_d;
  uint32_t m_n, m_at = 0;
};

// First lines of the two fields.
struct LineMap {
  uint32_t first, second;
};

LineMap lineMap(const Op1aSetup& s)
{
  if (!s.interlaced) return {1, 0}; // progressive: the picture starts on line 1, no second field
  if (s.height >= 720) return {21, s.upperFieldFirst ? 584u : 583u};
  if (s.height > 525) return {23, s.upperFieldFirst ? 336u : 335u};
  return {16, s.upperFieldFirst ? 279u : 278u};
}

// The uncompressed container label names the picture's line count and
// rate: 525 and 625 lines, then by frame rate the HD (1080) and 720-line
// kinds; a rate outside the table is the "undefined" kind.
mxfUL pictureLabel(const Op1aSetup& s) { return uncompressedContainerLabel(s.height, s.rate, s.scale, false); }

#define TRY(x)                   \
  do {                           \
    if (!(x)) return fail(error, #x); \
  } while (0)

} // namespace

bool dnxhdFrame(uint32_t id, DnxhdFrame* f, uint32_t width, uint32_t height)
{
  if (id >= 1270 && id <= 1274) {
    // The HD frame's bytes for each 8160 macroblocks, to whole 4096-byte
    // pages (the nearest, at least two); 4:4:4 (1270) twice HQX's.
    static const uint32_t kPerHd[] = {1835008, 917504, 917504, 606208, 188416};
    if (!width || !height || width > 8192 || height > 8192) return false;
    const uint64_t blocks = uint64_t((width + width % 16) / 16) * ((height + height % 16) / 16);
    uint64_t s = uint64_t(double(blocks) / 8160.0 * kPerHd[id - 1270]);
    const uint64_t r = s % 4096;
    s = s - r + (r > 2048 ? 4096 : 0);
    *f = {uint32_t(std::max<uint64_t>(s, 8192)), id <= 1271 ? 10u : 8u, width, height, false};
    return true;
  }
  static const struct {
    uint32_t id;
    DnxhdFrame frame;
  } kIds[] = {
      {1235, {917504, 10, 1920, 1080, false}}, {1237, {606208, 8, 1920, 1080, false}},
      {1238, {917504, 8, 1920, 1080, false}},  {1241, {917504, 10, 1920, 540, true}},
      {1242, {606208, 8, 1920, 540, true}},    {1243, {917504, 8, 1920, 540, true}},
      {1250, {458752, 10, 1280, 720, false}},  {1251, {458752, 8, 1280, 720, false}},
      {1252, {303104, 8, 1280, 720, false}},   {1253, {188416, 8, 1920, 1080, false}},
  };
  for (const auto& k : kIds)
    if (k.id == id) {
      *f = k.frame;
      return true;
    }
  return false;
}

uint32_t dnxhdFrameId(const uint8_t* data, uint32_t size)
{
  // Header prefix 00 00 02 80 01 (or ...02 80 02/03 for later versions;
  // 00 00 03 8c 03 for DNxHR pictures of more than 1088 lines), the ID
  // big-endian at byte 40.
  if (!data || size < 44 || data[0] || data[1]) return 0;
  if (!(data[2] == 0x02 && data[3] == 0x80) && !(data[2] == 0x03 && data[3] == 0x8c)) return 0;
  return uint32_t(data[40]) << 24 | uint32_t(data[41]) << 16 | uint32_t(data[42]) << 8 | data[43];
}

bool parseMpeg2Picture(const uint8_t* data, uint32_t size, Mpeg2Picture* p)
{
  *p = Mpeg2Picture();
  if (!data) return false;
  bool inPicture = false;
  for (uint32_t i = 0; i + 4 <= size; ++i) {
    if (data[i] || data[i + 1] || data[i + 2] != 1) continue;
    const uint8_t code = data[i + 3];
    const uint8_t* body = data + i + 4;
    const uint32_t left = size - i - 4;
    Bits b(body, left);
    if (code >= 0x01 && code <= 0xAF) return p->picture; // the first slice: the headers are behind
    if (code == 0xB3 && b.whole(64)) {
      p->sequenceHeader = true;
      p->width = b.get(12);
      p->height = b.get(12);
      p->aspectCode = uint8_t(b.get(4));
      b.get(4); // frame rate code
      const uint32_t value = b.get(18);
      p->bitRate = value == 0x3FFFF ? 0 : value * 400;
    } else if (code == 0xB5 && b.whole(48)) {
      const uint32_t id = b.get(4);
      if (id == 1 && !inPicture) {
        p->sequenceExtension = true;
        p->profileAndLevel = uint8_t(b.get(8));
        p->progressiveSequence = b.get(1) != 0;
        p->chromaFormat = uint8_t(b.get(2));
        p->width |= b.get(2) << 12;
        p->height |= b.get(2) << 12;
        const uint32_t ext = b.get(12);
        if (p->bitRate) p->bitRate += (ext << 18) * 400;
        b.get(1); // marker
        b.get(8); // buffer size extension
        p->lowDelay = b.get(1) != 0;
      } else if (id == 8 && inPicture) {
        b.get(16); // f codes
        b.get(2);  // intra DC precision
        p->pictureStructure = uint8_t(b.get(2));
        p->topFieldFirst = b.get(1) != 0;
        b.get(6);
        b.get(1); // repeat first field
        b.get(1); // 4:2:0 type
        p->progressiveFrame = b.get(1) != 0;
      }
    } else if (code == 0xB8 && b.whole(27)) {
      p->gopHeader = true;
      b.get(25); // time code
      p->closedGop = b.get(1) != 0;
    } else if (code == 0x00 && b.whole(13)) {
      if (p->picture) return true; // a second picture (a field) in the frame
      p->picture = inPicture = true;
      p->temporalReference = uint16_t(b.get(10));
      p->codingType = uint8_t(b.get(3));
    }
    i += 3;
  }
  return p->picture;
}

bool Mpeg2GopIndex::note(uint64_t frame, const uint8_t* data, uint32_t size, uint32_t width, uint32_t height,
                         Entry* entry, std::string* why)
{
  Mpeg2Picture p;
  const auto refuse = [&](const std::string& w) {
    if (why) *why = "picture " + std::to_string(frame) + " " + w;
    return false;
  };
  if (!parseMpeg2Picture(data, size, &p) || p.codingType < 1 || p.codingType > 3)
    return refuse("is not an MPEG-2 picture");
  if (frame == 0 && (p.codingType != 1 || !p.sequenceHeader)) return refuse("does not open the sequence with an I picture");
  if (p.sequenceHeader && width && height && (p.width != width || p.height != height))
    return refuse("starts a sequence of another picture size");
  // Temporal references count from a GOP's first picture in display
  // order; streams without GOP headers start again at each I picture.
  const bool newGop = p.gopHeader || (!(m_gopHeaders || p.gopHeader) && p.codingType == 1);
  const int64_t gopStart = newGop ? int64_t(frame) : m_gopStart;
  Entry e{};
  e.display = gopStart + p.temporalReference;
  if (e.display > int64_t(frame) + 127 || e.display + 128 < int64_t(frame))
    return refuse("has a temporal reference outside its group of pictures");
  if (p.gopHeader) m_gopHeaders = true;
  if (newGop) {
    m_gopStart = gopStart;
    m_gopClosed = p.gopHeader ? p.closedGop : frame == 0;
    if (!m_gopClosed) m_allClosed = false;
    m_maxGop = std::max(m_maxGop, m_gopLength);
    m_gopLength = 0;
  }
  ++m_gopLength;
  // Flags: random access (0x80) at an I picture that opens a sequence or a
  // GOP, a sequence header (0x40), forward (0x20) and backward (0x10)
  // prediction, the picture's kind in the low bits.
  uint8_t flags = 0;
  if (p.codingType == 1 && (p.sequenceHeader || p.gopHeader)) {
    flags |= 0x80;
    m_previousKey = m_key;
    m_key = int64_t(frame);
    m_keyReference = p.temporalReference;
  }
  if (p.sequenceHeader) flags |= 0x40;
  if (p.codingType == 2) flags |= 0x22;
  if (p.codingType == 3) flags |= m_gopClosed ? 0x13 : 0x33;
  m_bRun = p.codingType == 3 ? m_bRun + 1 : 0;
  m_maxB = std::max(m_maxB, m_bRun);
  // A B picture of an open GOP shown before its I picture also needs the
  // GOP before: decoding starts at the key frame before that.
  int64_t key = m_key;
  if (p.codingType == 3 && !m_gopClosed && m_key == m_gopStart && p.temporalReference < m_keyReference &&
      m_previousKey >= 0)
    key = m_previousKey;
  e.keyOffset = int8_t(std::max<int64_t>(-128, (key < 0 ? 0 : key) - int64_t(frame)));
  e.flags = flags;
  *entry = e;
  return true;
}

uint32_t mpeg2FamilyCode(uint32_t code, uint32_t width, uint32_t height, uint32_t rate, uint32_t scale,
                         bool interlaced, bool chroma422)
{
  if (!scale) return code;
  const uint32_t fps = rate / scale;
  // Codes read as hex: 0x78643563 is "xd5c".
  const auto pick = [&](uint32_t hd, uint32_t ex) { return chroma422 ? hd : ex; };
  if ((height == 720 || height == 740) && width == 1280) {
    if (fps == 25 || fps == 50) return pick(0x78643561u, 0x78647639u);
    if (fps == 24 || fps == 23 || fps == 29 || fps == 30 || fps == 59 || fps == 60)
      return pick(0x78643539u, 0x78647661u);
    return code;
  }
  if ((height == 1080 || height == 1088 || height == 1092 || height == 1112 || height == 1114) && width == 1920) {
    if (fps == 23 || fps == 24) return pick(0x78643564u, 0x78647664u);
    if (fps == 25)
      return interlaced ? pick(0x78643563u, 0x78647663u)
                        : pick(0x78643565u, 0x78647665u);
    if (fps == 29 || fps == 30)
      return interlaced ? pick(0x78643562u, 0x78647662u)
                        : pick(0x78643566u, 0x78647666u);
    if (fps == 50) return pick(0x7864354Fu, 0x78647635u);
    if (fps == 59 || fps == 60) return pick(0x78643630u, 0x78647630u);
  }
  return code;
}

namespace {

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

bool startCode(const uint8_t* d, uint32_t n)
{
  return n >= 4 && !d[0] && !d[1] && (d[2] == 1 || (!d[2] && d[3] == 1));
}

// Whether a byte stream carries a sequence parameter set before its first
// slice.
bool hasSequenceSet(const uint8_t* d, uint32_t n)
{
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    const uint8_t type = d[i + 3] & 0x1F;
    if (type == 7) return true;
    if (type == 1 || type == 5) return false;
    i += 2;
  }
  return false;
}

// Whether a slice unit starts within the first n bytes.
bool sliceWithin(const uint8_t* d, uint32_t n)
{
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    const uint8_t type = d[i + 3] & 0x1F;
    if (type >= 1 && type <= 5) return true;
    i += 2;
  }
  return false;
}

} // namespace

// Units of 4-byte lengths that end exactly with the frame, each a unit
// header with its forbidden bit clear.
bool lengthUnits(const uint8_t* data, uint32_t size)
{
  uint32_t at = 0;
  while (at < size) {
    if (size - at < 5) return false;
    const uint32_t len = be32(data + at);
    if (!len || len > size - at - 4 || (data[at + 4] & 0x80)) return false;
    at += 4 + len;
  }
  return at == size;
}

bool avcIntraByteStream(const uint8_t* data, uint32_t size, std::vector<uint8_t>* out)
{
  out->clear();
  if (!data || size < 5) return false;
  // A reader's 512-byte parameter header before the frame: the stream's
  // configuration box (size-prefixed, zero-padded) or its parameter sets
  // as start-code units.
  constexpr uint32_t kLead = 512;
  const bool box = size > kLead + 4 && !memcmp(data + 4, "avcC", 4) && be32(data) <= kLead && be32(data) >= 15;
  // A plain frame opening with its own sets is no header: its slice
  // starts within the first 512 bytes, and what follows them is slice data
  // (which may read as a small length), not whole length-prefixed units.
  const bool units = size > kLead + 4 && startCode(data, size) && (data[4] & 0x1F) == 7 && !sliceWithin(data, kLead);
  const uint8_t* body = data;
  uint32_t n = size;
  if ((box || units) && (startCode(data + kLead, size - kLead) || lengthUnits(data + kLead, size - kLead))) {
    body = data + kLead;
    n = size - kLead;
  } else if (box) {
    return false;
  }
  std::vector<uint8_t> frame;
  // A unit of 256 to 511 bytes has a length of 00 00 01 xx, which reads as
  // a start code: lengths that lead exactly to the frame's end decide.
  if (startCode(body, n) && !lengthUnits(body, n)) {
    frame.assign(body, body + n);
  } else {
    // Units of 4-byte lengths (as movie files keep them) that must end
    // exactly with the frame; each length becomes a start code.
    frame.reserve(n);
    for (uint32_t at = 0; at < n;) {
      if (n - at < 5) return false;
      const uint32_t len = be32(body + at);
      if (!len || len > n - at - 4) return false;
      const uint8_t sc[4] = {0, 0, 0, 1};
      frame.insert(frame.end(), sc, sc + 4);
      frame.insert(frame.end(), body + at + 4, body + at + 4 + len);
      at += 4 + len;
    }
  }
  if (body != data && !hasSequenceSet(frame.data(), uint32_t(frame.size()))) {
    // The frame needs the header's parameter sets in front of it.
    const uint8_t sc[4] = {0, 0, 0, 1};
    if (units) {
      uint32_t end = kLead;
      while (end > 0 && !data[end - 1]) --end;
      out->assign(data, data + end);
    } else {
      // avcC: version, profile, compatibility, level, length size, then
      // the sequence sets and the picture sets, each 2-byte-length-prefixed.
      const uint8_t* c = data + 8;
      const uint32_t len = be32(data) - 8;
      uint32_t at = 5;
      for (int kind = 0; kind < 2; ++kind) {
        if (at >= len) return false;
        const uint32_t count = kind ? c[at] : c[at] & 0x1F;
        ++at;
        for (uint32_t k = 0; k < count; ++k) {
          if (at + 2 > len) return false;
          const uint32_t l = uint32_t(c[at]) << 8 | c[at + 1];
          if (!l || at + 2 + l > len) return false;
          out->insert(out->end(), sc, sc + 4);
          out->insert(out->end(), c + at + 2, c + at + 2 + l);
          at += 2 + l;
        }
      }
    }
  }
  out->insert(out->end(), frame.begin(), frame.end());
  return true;
}

namespace {

// A NAL unit's payload without its emulation-prevention bytes, at most
// `limit` bytes of it (the headers read here lie near the start).
std::vector<uint8_t> rbspOf(const uint8_t* d, uint32_t n, uint32_t limit)
{
  std::vector<uint8_t> out;
  out.reserve(std::min(n, limit));
  for (uint32_t i = 0; i < n && out.size() < limit; ++i) {
    if (i >= 2 && d[i] == 3 && !d[i - 1] && !d[i - 2]) continue;
    out.push_back(d[i]);
  }
  return out;
}

void skipScalingList(Bits& b, int count)
{
  int last = 8, next = 8;
  for (int j = 0; j < count && !b.past(); ++j) {
    if (next) next = (last + b.se() + 256) % 256;
    last = next ? next : last;
  }
}

} // namespace

std::vector<uint8_t> avcConfigurationSets(const uint8_t* box, uint32_t size)
{
  std::vector<uint8_t> out;
  if (!box || size < 15 || memcmp(box + 4, "avcC", 4) || be32(box) > size || be32(box) < 15) return out;
  const uint32_t end = be32(box);
  uint32_t at = 13;
  for (int kind = 0; kind < 2; ++kind) {
    if (at >= end) return {};
    const uint32_t count = box[at++] & (kind ? 0xFF : 0x1F);
    for (uint32_t k = 0; k < count; ++k) {
      if (at + 2 > end) return {};
      const uint32_t n = uint32_t(box[at]) << 8 | box[at + 1];
      at += 2;
      if (!n || at + n > end) return {};
      const uint8_t sc[4] = {0, 0, 0, 1};
      out.insert(out.end(), sc, sc + 4);
      out.insert(out.end(), box + at, box + at + n);
      at += n;
    }
  }
  return out;
}

namespace {

// The type of the first slice unit of a byte-stream frame (5 IDR), or 0.
uint8_t firstSliceUnit(const uint8_t* d, uint32_t n)
{
  for (uint32_t i = 0; i + 3 < n; ++i)
    if (!d[i] && !d[i + 1] && d[i + 2] == 1) {
      const uint8_t t = d[i + 3] & 0x1F;
      if (t >= 1 && t <= 5) return t;
      i += 2;
    }
  return 0;
}

} // namespace

bool h264ByteStream(const uint8_t* data, uint32_t size, const std::vector<uint8_t>& sets, std::vector<uint8_t>* out)
{
  if (!avcIntraByteStream(data, size, out)) return false;
  if (!sets.empty() && !hasSequenceSet(out->data(), uint32_t(out->size())) &&
      firstSliceUnit(out->data(), uint32_t(out->size())) == 5)
    out->insert(out->begin(), sets.begin(), sets.end());
  return true;
}

bool H264Order::parse(const uint8_t* data, uint32_t size, Picture* p, std::string* why)
{
  *p = Picture();
  const auto refuse = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  // The units: each starts after a 00 00 01 and ends at the next one.
  std::vector<std::pair<uint32_t, uint32_t>> units;
  for (uint32_t i = 0; i + 3 <= size; ++i) {
    if (data[i] || data[i + 1] || data[i + 2] != 1) continue;
    if (!units.empty()) {
      uint32_t end = i;
      while (end > units.back().first && !data[end - 1]) --end; // a four-byte start code's zero
      units.back().second = end;
    }
    units.push_back({i + 3, size});
    i += 2;
  }
  for (const auto& u : units) {
    if (u.second <= u.first) continue;
    const uint8_t* nal = data + u.first;
    const uint32_t n = u.second - u.first;
    const uint8_t type = nal[0] & 0x1F;
    if (type == 7) {
      const std::vector<uint8_t> r = rbspOf(nal + 1, n - 1, 1024);
      Bits b(r.data(), uint32_t(r.size()));
      Sps s;
      s.profile = uint8_t(b.get(8));
      b.get(16); // constraint flags, level
      const uint32_t id = b.ue();
      if (id > 31) return refuse("has a sequence parameter set of ID " + std::to_string(id));
      static const uint8_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
      if (std::find(std::begin(kHigh), std::end(kHigh), s.profile) != std::end(kHigh)) {
        const uint32_t chroma = b.ue();
        s.chroma = chroma;
        if (chroma == 3) s.separatePlanes = b.get(1) != 0;
        s.depth = b.ue() + 8; // luma; the chroma's depth follows
        b.ue();
        b.get(1);
        if (b.get(1)) {
          for (int k = 0; k < (chroma != 3 ? 8 : 12); ++k)
            if (b.get(1)) skipScalingList(b, k < 6 ? 16 : 64);
        }
      }
      s.frameNumBits = b.ue() + 4;
      s.orderType = b.ue();
      if (s.orderType == 0) s.orderLsbBits = b.ue() + 4;
      if (s.orderType == 1) return refuse("has picture order type 1, which is not written");
      b.ue(); // reference frames
      b.get(1);
      b.ue();
      b.ue();
      s.frameMbsOnly = b.get(1) != 0;
      if (b.past() || s.frameNumBits > 16 || s.orderType > 2 || s.orderLsbBits > 16)
        return refuse("has a damaged sequence parameter set");
      m_sps[id] = s;
      m_lastSps = id;
      p->sequenceSet = true;
    } else if (type == 8) {
      const std::vector<uint8_t> r = rbspOf(nal + 1, n - 1, 64);
      Bits b(r.data(), uint32_t(r.size()));
      const uint32_t id = b.ue();
      Pps q;
      q.sps = b.ue();
      b.get(1);
      q.bottomFieldOrder = b.get(1) != 0;
      if (b.past() || id > 255 || q.sps > 31) return refuse("has a damaged picture parameter set");
      m_pps[id] = q;
    } else if (type == 1 || type == 5) {
      // The frame's first slice gives its place.
      const std::vector<uint8_t> r = rbspOf(nal + 1, n - 1, 64);
      Bits b(r.data(), uint32_t(r.size()));
      b.ue(); // first macroblock
      const uint32_t sliceType = b.ue();
      const uint32_t ppsId = b.ue();
      if (b.past() || sliceType > 9) return refuse("has a damaged slice header");
      const auto q = m_pps.find(ppsId);
      if (q == m_pps.end() || !m_sps.count(q->second.sps))
        return refuse("names parameter sets the stream has not given");
      const Sps& s = m_sps[q->second.sps];
      if (s.separatePlanes) b.get(2);
      b.get(int(s.frameNumBits));
      if (!s.frameMbsOnly && b.get(1)) b.get(1); // a field picture, and which
      p->idr = type == 5;
      p->reference = (nal[0] & 0x60) != 0;
      p->sliceType = uint8_t(sliceType % 5);
      // The order state changes only with a slice read whole.
      int64_t prevMsb = m_prevMsb, prevLsb = m_prevLsb, decoded = m_decoded;
      if (p->idr) {
        b.ue();
        prevMsb = prevLsb = decoded = 0;
      }
      if (s.orderType == 0) {
        const int64_t lsb = b.get(int(s.orderLsbBits));
        const int64_t max = int64_t(1) << s.orderLsbBits;
        int64_t msb = prevMsb;
        if (lsb < prevLsb && prevLsb - lsb >= max / 2) msb += max;
        else if (lsb > prevLsb && lsb - prevLsb > max / 2) msb -= max;
        p->order = msb + lsb;
        if (p->reference) {
          prevMsb = msb;
          prevLsb = lsb;
        }
      } else {
        p->order = decoded; // type 2: shown as decoded
      }
      if (b.past()) return refuse("has a damaged slice header");
      m_prevMsb = prevMsb;
      m_prevLsb = prevLsb;
      m_decoded = decoded + 1;
      return true;
    }
  }
  return refuse("holds no picture");
}


Op1aWriter::~Op1aWriter()
{
  if (m_file) {
    std::string ignored;
    close(&ignored);
  }
}

void Op1aWriter::abandon()
{
  if (!m_file) return;
  mxf_file_close(&m_file);
  releaseMetadata();
}

void Op1aWriter::releaseMetadata()
{
  mxf_free_header_metadata(&m_hm);
  mxf_free_data_model(&m_dm);
  mxf_free_file_partitions(&m_partitions);
  m_header = m_body = nullptr;
  m_durationSets.clear();
  m_pictureSet = nullptr;
  m_pending.clear();
}

bool Op1aWriter::fail(std::string* error, const std::string& what)
{
  std::string text = what;
  const int e = m_file ? mxf_file_get_errno(m_file) : 0;
  if (e) text += std::string(": ") + strerror(e);
  if (!m_failed) m_failWhy = text;
  m_failed = true;
  if (error) *error = text;
  return false;
}

bool Op1aWriter::open(const std::string& path, const Op1aSetup& setup, std::string* error)
{
  m_setup = setup;
  if (!setup.width || !setup.height || (setup.width & 1) || !setup.rate || !setup.scale)
    return fail(error, "picture size or frame rate missing");
  if (uint64_t(setup.width) * setup.height * 4 > 0x7FFFFFF0u) return fail(error, "picture too large");
  if (setup.interlaced && (setup.height & 1)) return fail(error, "an interlaced picture of an odd number of lines");
  if (setup.channels > 32) return fail(error, "more than 32 sound channels");
  if (setup.channels) {
    if (!setup.sampleRate) return fail(error, "sound without a sample rate");
    const uint64_t num = uint64_t(setup.sampleRate) * setup.scale;
    m_cadence.clear();
    // The broadcast sequences at 48 kHz: 1602, 1601, 1602, 1601, 1602 at
    // 29.97 and 800, 801, 801, 801, 801 at 59.94 (our other writers' too);
    // other rates end each frame at the sample nearest its end time,
    // repeating after the frames where it comes out whole.
    const uint64_t period = setup.rate / gcd(num, setup.rate);
    if (period > 1000) return fail(error, "no sound cadence at this frame and sample rate");
    if (setup.sampleRate == 48000 && uint64_t(setup.rate) * 1001 == uint64_t(setup.scale) * 60000) {
      m_cadence = {800, 801, 801, 801, 801};
    } else {
      for (uint64_t n = 0; n < period; ++n)
        m_cadence.push_back(uint32_t(((n + 1) * num * 2 + setup.rate) / (2 * setup.rate) -
                                     (n * num * 2 + setup.rate) / (2 * setup.rate)));
    }
    m_cadenceTotal = 0;
    for (uint32_t c : m_cadence) m_cadenceTotal += c;
    m_samplesPerFrame = *std::max_element(m_cadence.begin(), m_cadence.end());
  }
  m_soundTracks = m_trackChannels = 0;
  m_soundKeys.clear();
  m_soundTrackNumbers.clear();
  m_soundLabel = g_BWFFrameWrapped_label;
  if (setup.channels) {
    // One channel is a track of its own whatever the layout asked.
    const auto layout = setup.channels == 1 ? Op1aSetup::SoundLayout::Mono : setup.soundLayout;
    if (layout == Op1aSetup::SoundLayout::Pairs && (setup.channels & 1))
      return fail(error, "channel pairs need an even number of channels");
    m_trackChannels = layout == Op1aSetup::SoundLayout::Single ? setup.channels
                      : layout == Op1aSetup::SoundLayout::Pairs ? 2
                                                                : 1;
    m_soundTracks = setup.channels / m_trackChannels;
    const bool aes3 = layout == Op1aSetup::SoundLayout::Mono && setup.aes3;
    if (aes3) m_soundLabel = g_AES3FrameWrapped_label;
    for (uint32_t t = 0; t < m_soundTracks; ++t) {
      // Element key 0d.01.03.01.16.xx.yy.zz; its last four bytes are the
      // track number that names it.
      uint32_t number = kSoundTrackNumber;
      if (layout == Op1aSetup::SoundLayout::Pairs) number = 0x16020100u + t;
      if (layout == Op1aSetup::SoundLayout::Mono) number = aes3 ? 0x16000300u + (m_soundTracks << 16) + t : 0x16010100u + t;
      mxfKey key = kSoundElement;
      for (int b = 0; b < 4; ++b) key.octet[12 + b] = uint8_t(number >> (24 - 8 * b));
      m_soundKeys.push_back(key);
      m_soundTrackNumbers.push_back(number);
    }
  }
  m_pictureBytes = setup.width * setup.height * 2;
  m_pictureLabel = pictureLabel(setup);
  m_codingLabel = g_UYVY422_8bit_coding_label;
  m_pictureKey = kPictureElement;
  m_pictureTrackNumber = kPictureTrackNumber;
  m_depth = 8;
  if (setup.coding == Op1aSetup::Coding::V210) {
    // The uncompressed container; the coding label 04.01.02.01.01.02.02.01
    // names 10-bit 4:2:2 packed as v210.
    m_pictureBytes = (setup.width + 47) / 48 * 128 * setup.height;
    m_codingLabel = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x01, 0x01, 0x02, 0x02, 0x01}};
    m_depth = 10;
  }
  if (setup.coding == Op1aSetup::Coding::Dnxhd) {
    DnxhdFrame f;
    if (!dnxhdFrame(setup.dnxhdId, &f, setup.width, setup.height))
      return fail(error, "DNxHD ID " + std::to_string(setup.dnxhdId) + " is not written");
    if (f.width != setup.width || f.height != (setup.interlaced ? setup.height / 2 : setup.height) ||
        f.interlaced != setup.interlaced)
      return fail(error, "DNxHD ID " + std::to_string(setup.dnxhdId) + " is not of a " + std::to_string(setup.width) + "x" +
                             std::to_string(setup.height) + (setup.interlaced ? " interlaced" : "") + " picture");
    m_pictureBytes = f.bytes;
    m_pictureLabel = kDnxhdContainer;
    m_codingLabel = kDnxhdCoding;
    m_codingLabel.octet[13] = uint8_t(setup.dnxhdId - 1234);
    m_pictureKey = kDnxhdElement;
    m_pictureTrackNumber = kDnxhdTrackNumber;
    m_depth = f.depth;
  }
  const bool mpeg = setup.coding == Op1aSetup::Coding::Mpeg2;
  const bool dv = setup.coding == Op1aSetup::Coding::Dv25 || setup.coding == Op1aSetup::Coding::Dv50;
  const bool pal = setup.rate == 25 * setup.scale;
  if (dv) {
    // 625 lines at 25 or 525 at 29.97, frames of a fixed size; labels
    // 0d.01.03.01.02.02.cc.01 and 04.01.02.02.02.02.nn.00 by kind and rate.
    const bool fifty = setup.coding == Op1aSetup::Coding::Dv50;
    if (setup.width != 720 || setup.height != (pal ? 576u : 480u) ||
        !(pal || (setup.rate == 30000 && setup.scale == 1001)))
      return fail(error, "DV pictures are 720x576 at 25 or 720x480 at 29.97 frames a second");
    m_pictureBytes = (fifty ? 240000u : 120000u) * (pal ? 6 : 5) / 5;
    m_pictureLabel = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x02,
                       uint8_t((fifty ? 0x50 : 0x40) + (pal ? 1 : 0)), 0x01}};
    m_codingLabel = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x02, 0x02,
                      uint8_t((fifty ? 0x03 : 0x01) + (pal ? 1 : 0)), 0x00}};
    m_pictureKey = kDvElement;
    m_pictureTrackNumber = 0x18010101u;
  }
  const bool dv100 = setup.coding == Op1aSetup::Coding::Dv100;
  const bool ntscRate = setup.rate * 1001 == setup.scale * 30000 || setup.rate * 1001 == setup.scale * 60000;
  if (dv100) {
    // 1080i at 25 (576000 bytes) or 29.97 (480000), 720p at 50 (288000) or
    // 59.94 (240000); labels 0d.01.03.01.02.02.nn.01 with nn 60 to 63 and
    // 04.01.02.02.02.02.nn.00 with nn 05 to 08 in that order (29.97, 25,
    // 59.94, 50).
    const bool hd1080 = setup.height == 1080 && setup.interlaced;
    const bool hd720 = setup.height == 720 && !setup.interlaced;
    const bool fast = setup.rate == 50 * setup.scale || setup.rate * 1001 == setup.scale * 60000;
    const bool fits = (hd1080 && !fast && (pal || ntscRate)) || (hd720 && fast);
    if (!fits)
      return fail(error, "DVCPRO HD pictures are 1080i at 25 or 29.97 or 720p at 50 or 59.94 frames a second");
    const bool fifty = setup.rate == 25 * setup.scale || setup.rate == 50 * setup.scale;
    const uint8_t kind = uint8_t((hd1080 ? 0 : 2) + (fifty ? 1 : 0));
    m_pictureBytes = hd1080 ? (fifty ? 576000u : 480000u) : (fifty ? 288000u : 240000u);
    m_pictureLabel = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x02,
                       uint8_t(0x60 + kind), 0x01}};
    m_codingLabel = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x02, 0x02,
                      uint8_t(0x05 + kind), 0x00}};
    m_pictureKey = kDvElement;
    m_pictureTrackNumber = 0x18010101u;
  }
  const bool avci = setup.coding == Op1aSetup::Coding::AvcIntra;
  const bool h264 = setup.coding == Op1aSetup::Coding::H264;
  m_variable = setup.coding == Op1aSetup::Coding::Jpeg2000 || mpeg || avci || h264;
  m_unitStart.assign(1, kEssenceStart);
  m_pictureSizes.clear();
  m_mpeg.clear();
  m_h264 = H264Order();
  m_h264Order.clear();
  m_gopStart = 0;
  m_key = -1;
  m_gops = Mpeg2GopIndex();
  m_indexSize = 5000;
  if (m_variable) {
    // A coded frame is at most as large as its 16-bit samples.
    m_pictureBytes = setup.width * setup.height * 4;
    m_pictureLabel = kJpeg2000Container;
    m_codingLabel = kJpeg2000Coding;
    m_pictureKey = kJpeg2000Element;
    m_pictureTrackNumber = kJpeg2000TrackNumber;
  }
  if (avci) {
    if (!((setup.width == 1920 && setup.height == 1080) || (setup.width == 1280 && setup.height == 720)))
      return fail(error, "AVC-Intra pictures are 1920x1080 or 1280x720");
    m_pictureLabel = kAvcIntraContainer;
    m_codingLabel = avcIntraCoding(setup);
    m_pictureKey = kMpegElement;
    m_pictureTrackNumber = kMpegTrackNumber;
    m_depth = 10;
  }
  if (h264) {
    // The coding label and subsampling follow the first frame's sequence
    // set (same sizes: the closing header carries them).
    m_pictureLabel = kH264Container;
    m_codingLabel = h264Coding(100);
    m_pictureKey = kMpegElement;
    m_pictureTrackNumber = kMpegTrackNumber;
    m_indexSize = 600;
  }
  if (mpeg) {
    const Mpeg2Picture& m = setup.mpeg2;
    if (!m.sequenceHeader || !m.sequenceExtension)
      return fail(error, "the first MPEG-2 picture opens no sequence (MPEG-1 or a cut stream)");
    if (m.width != setup.width || m.height != setup.height)
      return fail(error, "the MPEG-2 sequence is " + std::to_string(m.width) + "x" + std::to_string(m.height) +
                             ", the video record " + std::to_string(setup.width) + "x" + std::to_string(setup.height));
    if (m.chromaFormat != 1 && m.chromaFormat != 2) return fail(error, "MPEG-2 4:4:4 pictures are not written");
    m_pictureLabel = kMpegContainer;
    m_codingLabel = mpeg2Coding(m.profileAndLevel);
    m_pictureKey = kMpegElement;
    m_pictureTrackNumber = kMpegTrackNumber;
    // Footer index segments by frame rate (1080p at 50 and 60: 300).
    const uint32_t fps = setup.rate / setup.scale;
    const bool fastHd = setup.height >= 1080 && !setup.interlaced && (fps == 50 || fps == 59 || fps == 60);
    m_indexSize = fastHd ? 300 : fps <= 25 ? 240 : fps <= 30 ? 300 : fps == 50 ? 480 : 600;
  }
  m_editUnit = kElementKL + m_pictureBytes + m_soundTracks * kElementKL; // without the samples
  m_ancSlot = 0;
  if (setup.anc) {
    // Units of one size keep a slot for the element and its fill.
    m_ancKey = kAncElement;
    if (!m_variable) m_ancSlot = std::max<uint32_t>(512, (setup.ancFirstBytes + 2 * kElementKL + 511) / 512 * 512);
    m_editUnit += m_ancSlot;
  }
  m_constantSize = m_cadence.size() <= 1 && !m_variable;

  if (!mxf_disk_file_open_new(path.c_str(), &m_file)) {
    const int e = errno;
    return fail(error, "cannot create " + path + ": " + strerror(e));
  }
  mxf_file_set_min_llen(m_file, 4);
  if (!mxf_load_data_model(&m_dm) || !mxf_finalise_data_model(m_dm) || !mxf_create_header_metadata(&m_hm, m_dm) ||
      !mxf_create_file_partitions(&m_partitions))
    return fail(error, "out of memory");

  const mxfRational rate = {int32_t(setup.rate), int32_t(setup.scale)};
  mxfTimestamp now;
  mxf_get_timestamp_now(&now);
  mxfUMID mpUmid, spUmid;
  mxf_generate_umid(&mpUmid);
  mxf_generate_umid(&spUmid);
  const bool sound = setup.channels > 0;

  MXFMetadataSet *preface, *storage, *mp, *sp;
  TRY(mxf_create_set(m_hm, &MXF_SET_K(Preface), &preface));
  TRY(mxf_set_timestamp_item(preface, &MXF_ITEM_K(Preface, LastModifiedDate), &now));
  TRY(mxf_set_uint16_item(preface, &MXF_ITEM_K(Preface, Version), 0x0103));
  TRY(mxf_set_uint32_item(preface, &MXF_ITEM_K(Preface, ObjectModelVersion), 1));
  TRY(mxf_set_ul_item(preface, &MXF_ITEM_K(Preface, OperationalPattern), &g_OP1a_qq09_label));
  TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &g_GCMultipleWrappings_label));
  TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &m_pictureLabel));
  if (sound) TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &m_soundLabel));
  if (setup.anc) TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &g_ANCFrameWrapped_label));
  TRY(mxf_set_empty_array_item(preface, &MXF_ITEM_K(Preface, DMSchemes), 16));

  TRY(addIdentificationAndStorage(m_hm, preface, setup.productName.c_str(), nullptr, now, spUmid, kIndexSID,
                                  kBodySID, &storage));

  // A package of a timecode track, a picture track and a sound track; the
  // material package's clips point at the file package's tracks.
  auto makePackage = [&](const mxfKey& key, const mxfUMID& umid, MXFMetadataSet** pkg) -> bool {
    if (!mxf_create_set(m_hm, &key, pkg)) return false;
    if (!mxf_set_umid_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageUID), &umid)) return false;
    if (!mxf_set_timestamp_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageCreationDate), &now)) return false;
    if (!mxf_set_timestamp_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageModifiedDate), &now)) return false;
    if (!mxf_add_array_item_strongref(storage, &MXF_ITEM_K(ContentStorage, Packages), *pkg)) return false;
    const bool material = &key == &MXF_SET_K(MaterialPackage);
    const uint32_t ancId = setup.anc ? 3 + m_soundTracks : 0;
    for (uint32_t id = 1; id <= 2 + m_soundTracks + (setup.anc ? 1 : 0); ++id) {
      MXFMetadataSet *track, *seq, *comp;
      if (!mxf_create_set(m_hm, &MXF_SET_K(Track), &track)) return false;
      if (!mxf_add_array_item_strongref(*pkg, &MXF_ITEM_K(GenericPackage, Tracks), track)) return false;
      const uint32_t number = material || id == 1 ? 0
                              : id == 2       ? m_pictureTrackNumber
                              : id == ancId   ? kAncTrackNumber
                                              : m_soundTrackNumbers[id - 3];
      const mxfUL& def = id == 1       ? g_TimecodeDataDef_label
                         : id == 2     ? g_PictureDataDef_label
                         : id == ancId ? g_DataDataDef_label
                                       : g_SoundDataDef_label;
      if (!mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackID), id)) return false;
      if (!mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackNumber), number)) return false;
      if (!mxf_set_rational_item(track, &MXF_ITEM_K(Track, EditRate), &rate)) return false;
      if (!mxf_set_int64_item(track, &MXF_ITEM_K(Track, Origin), 0)) return false;
      if (!mxf_create_set(m_hm, &MXF_SET_K(Sequence), &seq)) return false;
      if (!mxf_set_strongref_item(track, &MXF_ITEM_K(GenericTrack, Sequence), seq)) return false;
      if (!mxf_set_ul_item(seq, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def)) return false;
      if (!mxf_set_int64_item(seq, &MXF_ITEM_K(StructuralComponent, Duration), 0)) return false;
      m_durationSets.push_back(seq);
      if (id == 1) {
        if (!mxf_create_set(m_hm, &MXF_SET_K(TimecodeComponent), &comp)) return false;
        const uint16_t base = uint16_t((setup.rate + setup.scale / 2) / setup.scale);
        if (!mxf_set_uint16_item(comp, &MXF_ITEM_K(TimecodeComponent, RoundedTimecodeBase), base)) return false;
        if (!mxf_set_int64_item(comp, &MXF_ITEM_K(TimecodeComponent, StartTimecode), setup.startTimecode)) return false;
        if (!mxf_set_boolean_item(comp, &MXF_ITEM_K(TimecodeComponent, DropFrame), dropFrameAt(setup.dropFrame, base)))
          return false;
      } else {
        if (!mxf_create_set(m_hm, &MXF_SET_K(SourceClip), &comp)) return false;
        if (!mxf_set_int64_item(comp, &MXF_ITEM_K(SourceClip, StartPosition), 0)) return false;
        if (!mxf_set_umid_item(comp, &MXF_ITEM_K(SourceClip, SourcePackageID), material ? &spUmid : &g_Null_UMID))
          return false;
        if (!mxf_set_uint32_item(comp, &MXF_ITEM_K(SourceClip, SourceTrackID), material ? id : 0)) return false;
      }
      if (!mxf_set_ul_item(comp, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def)) return false;
      if (!mxf_set_int64_item(comp, &MXF_ITEM_K(StructuralComponent, Duration), 0)) return false;
      m_durationSets.push_back(comp);
      if (!mxf_add_array_item_strongref(seq, &MXF_ITEM_K(Sequence, StructuralComponents), comp)) return false;
    }
    return true;
  };
  TRY(makePackage(MXF_SET_K(MaterialPackage), mpUmid, &mp));
  TRY(makePackage(MXF_SET_K(SourcePackage), spUmid, &sp));

  MXFMetadataSet *multiple, *picture, *wave = nullptr;
  TRY(mxf_create_set(m_hm, &MXF_SET_K(MultipleDescriptor), &multiple));
  TRY(mxf_set_strongref_item(sp, &MXF_ITEM_K(SourcePackage, Descriptor), multiple));
  TRY(mxf_set_rational_item(multiple, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate));
  TRY(mxf_set_int64_item(multiple, &MXF_ITEM_K(FileDescriptor, ContainerDuration), 0));
  TRY(mxf_set_ul_item(multiple, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &g_GCMultipleWrappings_label));
  m_durationSets.push_back(multiple);

  TRY(mxf_create_set(m_hm, mpeg ? &MXF_SET_K(MPEGVideoDescriptor) : &MXF_SET_K(CDCIEssenceDescriptor), &picture));
  m_pictureSet = picture;
  TRY(mxf_add_array_item_strongref(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), picture));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), 2));
  TRY(mxf_set_rational_item(picture, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate));
  TRY(mxf_set_int64_item(picture, &MXF_ITEM_K(FileDescriptor, ContainerDuration), 0));
  TRY(mxf_set_ul_item(picture, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &m_pictureLabel));
  m_durationSets.push_back(picture);
  TRY(mxf_set_ul_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding),
                      &m_codingLabel));
  // An interlaced frame is described as its two fields (layout 1, heights
  // of one field) over the frame's lines as they come. The line map names
  // each field's first line; its parity tells readers which field is the
  // upper one in the stored order: an odd sum the upper first (1125 and
  // 625 lines), an even sum the lower (525 lines; 625 lines as DV has it).
  LineMap map = lineMap(setup);
  uint32_t storedHeight = setup.interlaced ? setup.height / 2 : setup.height;
  uint32_t displayHeight = storedHeight;
  if (avci && !setup.interlaced) map = {setup.height >= 1080 ? 42u : 26u, 0};
  if (avci && setup.interlaced) storedHeight = 544, displayHeight = 540; // fields of whole macroblocks
  if (dv) map = {23, pal ? 335u : 285u}; // DV's fields: the lower first
  // DVCPRO HD samples 1920 or 1280 lines' width with fewer samples: the
  // picture is described at its full width.
  uint32_t describedWidth = setup.width;
  if (dv100) {
    describedWidth = setup.height == 1080 ? 1920 : 1280;
    if (setup.height == 720) map = {26, 0};
  }
  if (mpeg) {
    // MPEG-2 codes whole macroblocks: 1080 lines are stored as 1088 (two
    // fields of 544), the first lines as the picture's timing puts them.
    const bool tall = setup.height >= 1080 && setup.height <= 1125;
    if (setup.interlaced) {
      if (tall) storedHeight = 544, displayHeight = 540;
      if (setup.height < 720) map = {7, setup.upperFieldFirst ? 270u : 269u};
    } else {
      if (tall) storedHeight = 1088, displayHeight = 1080;
      map = {setup.height >= 1080 ? 42u : setup.height >= 720 ? 26u : 7u, 0};
    }
  }
  TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FrameLayout),
                         setup.interlaced ? 1 : 0));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredWidth), describedWidth));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredHeight), storedHeight));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayWidth), describedWidth));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayHeight), displayHeight));
  TRY(mxf_set_rational_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, AspectRatio), &setup.aspect));
  uint8_t* lines = nullptr;
  TRY(mxf_alloc_array_item_elements(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, VideoLineMap), 4, 2,
                                    &lines));
  for (int k = 0; k < 2; ++k) {
    const uint32_t v = k ? map.second : map.first;
    lines[4 * k + 2] = uint8_t(v >> 8);
    lines[4 * k + 3] = uint8_t(v);
  }
  if (setup.interlaced) // the first stored field is the first in time
    TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FieldDominance), 1));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), m_depth));
  // 4:2:0 (MPEG-2 of that format, PAL DV 25) and 4:1:1 (NTSC DV 25).
  const bool dv420 = setup.coding == Op1aSetup::Coding::Dv25 && pal;
  const bool dv411 = setup.coding == Op1aSetup::Coding::Dv25 && !pal;
  const bool full = setup.coding == Op1aSetup::Coding::Dnxhd && setup.dnxhdId == 1270; // DNxHR 4:4:4
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, HorizontalSubsampling),
                          dv411 ? 4 : full ? 1 : 2));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling),
                          (mpeg && setup.mpeg2.chromaFormat == 1) || dv420 ? 2 : 1));
  TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), dv || dv100 ? 4 : 0));
  if (dv) TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, SignalStandard), 1));
  const bool ten = m_depth == 10;
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), ten ? 64 : 16));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), ten ? 940 : 235));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), ten ? 897 : 225));
  if (mpeg) {
    // The GOP items are settled when the file is closed (same sizes).
    const Mpeg2Picture& m = setup.mpeg2;
    const bool xdcam = (setup.code & 0xFFFFFF00u) == 0x78643500u || setup.code == 0x78643630u;
    const bool ex = (setup.code & 0xFFFFFF00u) == 0x78647600u;
    // The XDCAM families' constant rates; other streams as they state.
    const bool overridden = setup.overrideBitRate && setup.overrideBitRate != 0xFFFFFFFFu;
    const uint32_t bitRate = overridden ? setup.overrideBitRate
                             : xdcam    ? 50000000u
                             : ex       ? 35000000u
                             : m.bitRate ? m.bitRate
                                         : 50000000u;
    TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, SingleSequence), 1));
    TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, ConstantBFrames), 0));
    TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, CodedContentType),
                           setup.interlaced ? 2 : 1));
    TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, LowDelay), 0));
    TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, ClosedGOP), 1));
    TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, IdenticalGOP), 0));
    TRY(mxf_set_uint16_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, MaxGOP), 0));
    TRY(mxf_set_uint16_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, BPictureCount), 0));
    TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, ProfileAndLevel), m.profileAndLevel));
    TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, BitRate), bitRate));
  }

  for (uint32_t t = 0; t < m_soundTracks; ++t) {
    const bool aes3 = mxf_equals_key(&m_soundLabel, &g_AES3FrameWrapped_label);
    const uint32_t n = m_trackChannels;
    TRY(mxf_create_set(m_hm, aes3 ? &MXF_SET_K(AES3AudioDescriptor) : &MXF_SET_K(WaveAudioDescriptor), &wave));
    TRY(mxf_add_array_item_strongref(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), wave));
    TRY(mxf_set_uint32_item(wave, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), 3 + t));
    TRY(mxf_set_rational_item(wave, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate));
    TRY(mxf_set_int64_item(wave, &MXF_ITEM_K(FileDescriptor, ContainerDuration), 0));
    TRY(mxf_set_ul_item(wave, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &m_soundLabel));
    m_durationSets.push_back(wave);
    const mxfRational sr = {int32_t(setup.sampleRate), 1};
    TRY(mxf_set_rational_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioSamplingRate), &sr));
    TRY(mxf_set_boolean_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, Locked), 1));
    TRY(mxf_set_uint8_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioRefLevel), 0));
    TRY(mxf_set_uint32_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, ChannelCount), n));
    TRY(mxf_set_uint32_item(wave, &MXF_ITEM_K(GenericSoundEssenceDescriptor, QuantizationBits), 24));
    TRY(mxf_set_uint16_item(wave, &MXF_ITEM_K(WaveAudioDescriptor, BlockAlign), uint16_t(3 * n)));
    TRY(mxf_set_uint32_item(wave, &MXF_ITEM_K(WaveAudioDescriptor, AvgBps), 3 * n * setup.sampleRate));
  }
  if (setup.anc) {
    MXFMetadataSet* data;
    TRY(mxf_create_set(m_hm, &MXF_SET_K(ANCDataDescriptor), &data));
    TRY(mxf_add_array_item_strongref(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), data));
    TRY(mxf_set_uint32_item(data, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), 3 + m_soundTracks));
    TRY(mxf_set_rational_item(data, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate));
    TRY(mxf_set_int64_item(data, &MXF_ITEM_K(FileDescriptor, ContainerDuration), 0));
    TRY(mxf_set_ul_item(data, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &g_ANCFrameWrapped_label));
    m_durationSets.push_back(data);
  }
  TRY(mxf_set_weakref_item(preface, &MXF_ITEM_K(Preface, PrimaryPackage), mp));

  // Partitions: the header, and the body whose essence starts at kEssenceStart.
  TRY(mxf_append_new_partition(m_partitions, &m_header));
  mxf_set_partition_key(m_header, MXF_HEADER_PARTITION, MXF_OPEN_INCOMPLETE);
  m_header->operationalPattern = g_OP1a_qq09_label;
  TRY(mxf_append_partition_esscont_label(m_header, &g_GCMultipleWrappings_label));
  TRY(mxf_append_partition_esscont_label(m_header, &m_pictureLabel));
  if (sound) TRY(mxf_append_partition_esscont_label(m_header, &m_soundLabel));
  if (setup.anc) TRY(mxf_append_partition_esscont_label(m_header, &g_ANCFrameWrapped_label));
  TRY(mxf_append_new_from_partition(m_partitions, m_header, &m_body));
  mxf_set_partition_key(m_body, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
  m_body->bodySID = kBodySID;
  if (!writeHeader(false, error)) return false;
  return true;
}

bool Op1aWriter::writeHeader(bool final, std::string* error)
{
  TRY(mxf_file_seek(m_file, 0, SEEK_SET));
  TRY(mxf_write_partition(m_file, m_partitions, m_header));
  TRY(mxf_mark_header_start(m_file, m_header));
  TRY(mxf_write_header_metadata(m_file, m_hm));
  const uint64_t bodyPos = kEssenceStart - mxf_partition_pack_size(m_file, m_body);
  if (uint64_t(mxf_file_tell(m_file)) + mxf_min_fill_size(m_file) > bodyPos)
    return fail(error, "the header metadata does not fit before the essence");
  TRY(mxf_fill_to_position(m_file, bodyPos));
  TRY(mxf_mark_header_end(m_file, m_header));
  if (final) {
    // Byte counts and the footer's place go into every pack.
    TRY(mxf_update_partitions(m_file, m_partitions));
  } else {
    TRY(mxf_file_seek(m_file, 0, SEEK_SET));
    TRY(mxf_write_partition_pack(m_file, m_header)); // now with its header byte count
    TRY(mxf_file_seek(m_file, int64_t(bodyPos), SEEK_SET));
    TRY(mxf_write_partition(m_file, m_partitions, m_body));
  }
  return true;
}

bool Op1aWriter::writePicture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error,
                              const std::vector<uint8_t>* anc)
{
  if (!m_file || m_failed) return fail(error, "the file is not open for writing");
  if (m_variable) return writeNextPicture(frame, data, size, error, anc);
  if (m_ancSlot && anc && anc->size() + 2 * kElementKL > m_ancSlot && anc->size() + kElementKL != m_ancSlot) {
    // Checked before anything of the frame is written.
    if (error)
      *error = "ancillary data of " + std::to_string(anc->size()) + " bytes, the slot holds " +
               std::to_string(m_ancSlot - kElementKL);
    return false;
  }
  if (size != m_pictureBytes) {
    // Constant-size slots: a larger picture would overwrite its sound, a
    // smaller one leave stale bytes; neither is written.
    if (error) *error = "picture of " + std::to_string(size) + " bytes, the slot holds " + std::to_string(m_pictureBytes);
    return false;
  }
  if (frame > m_frames + kMaxGap) {
    if (error) *error = "picture " + std::to_string(frame) + " is too far past the last one written";
    return false;
  }
  const int64_t at = int64_t(unitOffset(frame));
  if (m_setup.coding == Op1aSetup::Coding::Dnxhd && dnxhdFrameId(data, size) != m_setup.dnxhdId) {
    // A frame of another ID (or none) would be described as this one.
    if (error)
      *error = "picture " + std::to_string(frame) + " is not a DNxHD frame of ID " + std::to_string(m_setup.dnxhdId);
    return false;
  }
  if (!mxf_file_seek(m_file, at, SEEK_SET) || !mxf_write_essence_element(m_file, &m_pictureKey, 4, data, size))
    return fail(error, "writing picture " + std::to_string(frame) + " failed");
  if (!writeAnc(frame, anc, error)) return false;
  if (m_pictureDone.size() <= frame) m_pictureDone.resize(frame + 1, false);
  m_pictureDone[frame] = true;
  while (m_frames < m_pictureDone.size() && m_pictureDone[m_frames]) ++m_frames;
  return true;
}

bool Op1aWriter::writeAnc(uint64_t frame, const std::vector<uint8_t>* anc, std::string* error)
{
  if (!m_setup.anc) return true;
  static const std::vector<uint8_t> kNoPackets(2, 0);
  if (!anc) anc = &kNoPackets;
  const uint64_t at = ancValueAt(frame) - kElementKL;
  if (!mxf_file_seek(m_file, int64_t(at), SEEK_SET) ||
      !mxf_write_essence_element(m_file, &m_ancKey, 4, anc->data(), uint32_t(anc->size())) ||
      (m_ancSlot && anc->size() + kElementKL != m_ancSlot && !mxf_fill_to_position(m_file, at + m_ancSlot)))
    return fail(error, "writing the ancillary data of frame " + std::to_string(frame) + " failed");
  return true;
}

bool Op1aWriter::writeNextPicture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error,
                                  const std::vector<uint8_t>* anc)
{
  // Each unit starts where the one before ends, so pictures come in order;
  // the sound of a unit has its known size and may come before or after.
  if (frame != m_frames) {
    if (error) *error = "picture " + std::to_string(frame) + " out of order: picture " + std::to_string(m_frames) + " is next";
    return false;
  }
  if (!size || size > m_pictureBytes) {
    if (error) *error = "picture of " + std::to_string(size) + " bytes (at most " + std::to_string(m_pictureBytes) + ")";
    return false;
  }
  if (m_setup.coding == Op1aSetup::Coding::Mpeg2 && !noteMpegPicture(frame, data, size, error)) return false;
  if (m_setup.coding == Op1aSetup::Coding::Jpeg2000 && frame == 0 && m_pictureSet) {
    // The first codestream's size marker gives the samples' depth (its
    // first component's Ssiz 42 bytes on; a JP2 file holds the codestream
    // in a box of its own); 10 bits take the 10-bit levels. The items keep
    // their sizes, so the closing header carries them.
    uint32_t at = 0;
    while (at + 43 < std::min<uint32_t>(size, 4096) &&
           !(data[at] == 0xFF && data[at + 1] == 0x4F && data[at + 2] == 0xFF && data[at + 3] == 0x51))
      ++at;
    if (at + 43 < std::min<uint32_t>(size, 4096)) {
      const uint32_t depth = (data[at + 42] & 0x7Fu) + 1;
      if (depth == 10 && m_depth != 10) {
        m_depth = 10;
        mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), 10);
        mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 64);
        mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 940);
        mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), 897);
      }
    }
  }
  if (m_setup.coding == Op1aSetup::Coding::AvcIntra || m_setup.coding == Op1aSetup::Coding::H264) {
    static const std::vector<uint8_t> kNoSets;
    if (!h264ByteStream(data, size, m_setup.coding == Op1aSetup::Coding::H264 ? m_setup.h264Sets : kNoSets,
                        &m_avcFrame)) {
      if (error) *error = "picture " + std::to_string(frame) + " is not an H.264 frame";
      return false;
    }
    data = m_avcFrame.data();
    size = uint32_t(m_avcFrame.size());
  }
  if (m_setup.coding == Op1aSetup::Coding::H264 && !noteH264Picture(frame, data, size, error)) return false;
  const uint64_t at = m_unitStart[frame];
  if (!mxf_file_seek(m_file, int64_t(at), SEEK_SET) || !mxf_write_essence_element(m_file, &m_pictureKey, 4, data, size))
    return fail(error, "writing picture " + std::to_string(frame) + " failed");
  m_pictureSizes.push_back(size);
  m_unitStart.push_back(at + kElementKL + size + m_soundTracks * kElementKL +
                        uint64_t(samplesIn(frame)) * m_setup.channels * 3 +
                        (m_setup.anc ? kElementKL + (anc ? anc->size() : 2) : 0));
  if (!writeAnc(frame, anc, error)) return false;
  m_pictureDone.resize(frame + 1, true);
  m_frames = frame + 1;
  auto it = m_pending.find(frame);
  if (it != m_pending.end() && it->second.whole) {
    if (!flushSound(frame, it->second, error)) return false;
    releasePending(it);
  }
  return true;
}

bool Op1aWriter::noteMpegPicture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error)
{
  MpegUnit u{};
  if (!m_gops.note(frame, data, size, m_setup.width, m_setup.height, &u, error)) return false;
  m_mpeg.push_back(u);
  return true;
}

bool Op1aWriter::noteH264Picture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error)
{
  H264Order::Picture p;
  std::string why;
  const auto refuse = [&](const std::string& w) {
    if (error) *error = "picture " + std::to_string(frame) + " " + w;
    return false;
  };
  // A frame the parser refuses leaves the order state as it was.
  if (!m_h264.parse(data, size, &p, &why)) return refuse(why);
  if (frame == 0 && !p.idr) return refuse("does not open the stream with an IDR picture");
  if (p.idr) {
    settleH264Period(frame);
    m_gopStart = int64_t(frame);
    m_key = int64_t(frame);
  }
  if (int64_t(frame) - m_gopStart > 0x7FFFFFFF) return refuse("is too far from its IDR picture");
  // Flags as for MPEG-2: random access at an IDR picture (with its
  // sequence set), forward and backward prediction, the kind.
  uint8_t flags = 0;
  if (p.idr) flags = 0x80 | (p.sequenceSet ? 0x40 : 0);
  else if (p.sliceType == 0) flags = 0x22;
  else if (p.sliceType == 1) flags = 0x13;
  MpegUnit u{};
  u.display = int64_t(frame); // settled with its period
  u.keyOffset = int8_t(std::max<int64_t>(-128, m_key - int64_t(frame)));
  u.flags = flags;
  m_mpeg.push_back(u);
  m_h264Order.push_back(p.order);
  if (frame == 0 && m_pictureSet) {
    const mxfUL coding = h264Coding(m_h264.profile());
    mxf_set_ul_item(m_pictureSet, &MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding), &coding);
    mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling),
                        m_h264.chroma() == 1 ? 2 : 1);
    mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, HorizontalSubsampling),
                        m_h264.chroma() == 3 ? 1 : 2);
    // The samples' depth (10 in XAVC and the high 4:2:2 profiles) and the
    // video range at it.
    const uint32_t depth = m_h264.depth();
    if (depth > 8 && depth <= 16) {
      mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), depth);
      mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), 16u << (depth - 8));
      mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), 235u << (depth - 8));
      mxf_set_uint32_item(m_pictureSet, &MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), (224u << (depth - 8)) + 1);
    }
  }
  return true;
}

void Op1aWriter::settleH264Period(uint64_t end)
{
  settleH264Display(m_mpeg, m_h264Order, uint64_t(std::max<int64_t>(m_gopStart, 0)), end);
}

bool Op1aWriter::writeSound(uint64_t position, uint32_t count, uint32_t mask, const uint8_t* data,
                            uint32_t bytesPerSample, std::string* error)
{
  if (!m_file || m_failed) return fail(error, "the file is not open for writing");
  const auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!m_setup.channels) return refuse("the file has no sound");
  if (bytesPerSample != 2 && bytesPerSample != 4) return refuse("samples of 2 or 4 bytes only");
  // Sound comes in channel pairs: the pair of a file's odd last channel
  // brings one channel more, whose samples are passed over.
  std::vector<uint32_t> chans;
  uint32_t given = 0; // values a sample, the passed-over one included
  for (uint32_t b = 0; b < 32; ++b)
    if (mask & (1u << b)) {
      ++given;
      const bool partner = (m_setup.channels & 1) && b == m_setup.channels && (mask & (1u << (b - 1)));
      if (partner) continue;
      if (b >= m_setup.channels) return refuse("channel " + std::to_string(b + 1) + " is not in the file");
      chans.push_back(b);
    }
  if (chans.empty()) return refuse("no channel named");
  const uint32_t ch = m_setup.channels, n = m_trackChannels;
  const size_t inStride = size_t(given) * bytesPerSample, outStride = size_t(n) * 3;
  for (uint32_t i = 0; i < count;) {
    const uint64_t pos = position + i;
    const uint64_t frame = frameOfSample(pos);
    // (Units not yet placed hold their sound in memory: only so far ahead.)
    if (frame > m_frames + (m_variable ? kMaxSoundAhead : kMaxGap)) {
      if (error) *error = "samples at " + std::to_string(pos) + " are too far past the pictures written";
      return false;
    }
    const uint32_t have = samplesIn(frame);
    const uint32_t off = uint32_t(pos - samplesBefore(frame));
    const uint32_t take = std::min(count - i, have - off);
    if (frame < m_soundDone.size() && m_soundDone[frame]) {
      i += take; // already whole in the file: a repeat is not taken
      continue;
    }
    auto it = m_pending.find(frame);
    if (it == m_pending.end()) {
      it = m_pending.emplace(frame, PendingSound()).first;
      startPending(frame, it->second);
    }
    PendingSound& p = it->second;
    // Each channel's samples straight into its track's element.
    const size_t trackBytes = kElementKL + size_t(have) * outStride;
    for (size_t c = 0; c < chans.size(); ++c) {
      uint8_t* out = p.data.data() + (chans[c] / n) * trackBytes + kElementKL + size_t(off) * outStride +
                     (chans[c] % n) * 3;
      const uint8_t* in = data + size_t(i) * inStride + c * bytesPerSample;
      if (bytesPerSample == 4) {
        for (uint32_t k = 0; k < take; ++k, out += outStride, in += inStride) {
          out[0] = in[1];
          out[1] = in[2];
          out[2] = in[3];
        }
      } else {
        for (uint32_t k = 0; k < take; ++k, out += outStride, in += inStride) {
          out[0] = 0;
          out[1] = in[0];
          out[2] = in[1];
        }
      }
    }
    bool whole = true;
    for (uint32_t c : chans) p.filled[c] = std::min(have, p.filled[c] + take);
    for (uint32_t c = 0; c < ch; ++c) whole = whole && p.filled[c] >= have;
    p.whole = whole;
    if (whole && (!m_variable || frame < m_frames)) { // a unit not yet placed keeps its sound
      if (!flushSound(frame, p, error)) return false;
      releasePending(it);
    }
    i += take;
  }
  return true;
}

void Op1aWriter::startPending(uint64_t frame, PendingSound& p)
{
  const size_t bytes = size_t(samplesIn(frame)) * m_trackChannels * 3;
  if (!m_spare.empty()) {
    p.data.swap(m_spare.back());
    m_spare.pop_back();
  }
  p.data.assign(m_soundTracks * (kElementKL + bytes), 0);
  uint8_t* out = p.data.data();
  for (uint32_t t = 0; t < m_soundTracks; ++t, out += kElementKL + bytes) {
    memcpy(out, m_soundKeys[t].octet, 16);
    out[16] = 0x83;
    out[17] = uint8_t(bytes >> 16);
    out[18] = uint8_t(bytes >> 8);
    out[19] = uint8_t(bytes);
  }
  p.filled.assign(m_setup.channels, 0);
  p.whole = false;
}

void Op1aWriter::releasePending(std::map<uint64_t, PendingSound>::iterator it)
{
  if (m_spare.size() < 4) m_spare.push_back(std::move(it->second.data));
  m_pending.erase(it);
}

bool Op1aWriter::flushSound(uint64_t frame, PendingSound& p, std::string* error)
{
  // Every track's element of the frame, made as the samples came, in one write.
  const int64_t at = int64_t(unitOffset(frame) + kElementKL + pictureSize(frame));
  if (!mxf_file_seek(m_file, at, SEEK_SET) ||
      mxf_file_write(m_file, p.data.data(), uint32_t(p.data.size())) != p.data.size())
    return fail(error, "writing the sound of frame " + std::to_string(frame) + " failed");
  if (m_soundDone.size() <= frame) m_soundDone.resize(frame + 1, false);
  m_soundDone[frame] = true;
  return true;
}

uint64_t Op1aWriter::samplesBefore(uint64_t frame) const
{
  if (m_cadence.empty()) return 0;
  const uint64_t cycles = frame / m_cadence.size();
  uint64_t n = cycles * m_cadenceTotal;
  for (uint64_t k = cycles * m_cadence.size(); k < frame; ++k) n += m_cadence[k % m_cadence.size()];
  return n;
}

uint32_t Op1aWriter::samplesIn(uint64_t frame) const
{
  return m_cadence.empty() ? 0 : m_cadence[frame % m_cadence.size()];
}

uint64_t Op1aWriter::frameOfSample(uint64_t sample) const
{
  const uint64_t cycles = sample / m_cadenceTotal;
  uint64_t frame = cycles * m_cadence.size();
  uint64_t at = cycles * m_cadenceTotal;
  while (at + samplesIn(frame) <= sample) at += samplesIn(frame++);
  return frame;
}

uint64_t Op1aWriter::pictureValueAt(uint64_t frame) const { return unitOffset(frame) + kElementKL; }

uint64_t Op1aWriter::unitOffset(uint64_t frame) const
{
  if (m_variable) return m_unitStart[std::min<uint64_t>(frame, m_unitStart.size() - 1)];
  return kEssenceStart + frame * m_editUnit + samplesBefore(frame) * m_setup.channels * 3;
}

void Op1aWriter::setDurations(int64_t duration)
{
  for (MXFMetadataSet* s : m_durationSets) {
    if (mxf_get_item(s, &MXF_ITEM_K(StructuralComponent, Duration), nullptr))
      mxf_set_int64_item(s, &MXF_ITEM_K(StructuralComponent, Duration), duration);
    if (mxf_get_item(s, &MXF_ITEM_K(FileDescriptor, ContainerDuration), nullptr))
      mxf_set_int64_item(s, &MXF_ITEM_K(FileDescriptor, ContainerDuration), duration);
  }
}

bool Op1aWriter::flush(std::string* error)
{
  if (!m_file || m_failed) return false;
  if (mxf_file_flush(m_file)) return true;
  m_failed = true;
  if (error) *error = std::string("flush failed: ") + strerror(mxf_file_get_errno(m_file));
  return false;
}

bool Op1aWriter::close(std::string* error)
{
  if (!m_file) return true;
  bool ok = !m_failed;
  std::string why = m_failWhy;
  // Sound slots of whole pictures that never got all their samples take
  // silence (after a failed write nothing more is tried).
  if (ok && m_setup.channels) {
    for (uint64_t f = 0; f < m_frames && ok; ++f) {
      if (f < m_soundDone.size() && m_soundDone[f]) continue;
      auto it = m_pending.find(f);
      PendingSound silence;
      if (it == m_pending.end()) startPending(f, silence);
      ok = flushSound(f, it == m_pending.end() ? silence : it->second, &why);
    }
  }
  // The essence ends after the last whole edit unit: its picture and its
  // sound in the file. Anything past it (a picture after a gap, a write cut
  // short) goes.
  uint64_t frames = 0;
  while (unitWritten(frames)) ++frames;
  const uint64_t end = unitOffset(frames);
  mxf_file_truncate(m_file, int64_t(end));
  m_failed = false;
  setDurations(int64_t(frames));
  if (m_setup.coding == Op1aSetup::Coding::H264) settleH264Period(m_mpeg.size());
  if (m_setup.coding == Op1aSetup::Coding::Mpeg2 && m_pictureSet) {
    mxf_set_boolean_item(m_pictureSet, &MXF_ITEM_K(MPEGVideoDescriptor, ClosedGOP), m_gops.allClosed());
    mxf_set_uint16_item(m_pictureSet, &MXF_ITEM_K(MPEGVideoDescriptor, MaxGOP),
                        uint16_t(std::min<uint32_t>(0xFFFF, m_gops.longestGop())));
    mxf_set_uint16_item(m_pictureSet, &MXF_ITEM_K(MPEGVideoDescriptor, BPictureCount), uint16_t(m_gops.longestBRun()));
  }
  std::string step;
  auto writeFooter = [&](std::string* error) -> bool {
    TRY(mxf_file_seek(m_file, int64_t(end), SEEK_SET));
    MXFPartition* footer = nullptr;
    TRY(mxf_append_new_from_partition(m_partitions, m_header, &footer));
    mxf_set_partition_key(footer, MXF_FOOTER_PARTITION, MXF_CLOSED_COMPLETE);
    footer->indexSID = kIndexSID;
    TRY(mxf_write_partition(m_file, m_partitions, footer));
    TRY(mxf_fill_to_kag(m_file, footer));
    TRY(mxf_mark_index_start(m_file, footer));
    // Constant-size units: one segment of their size. Otherwise one entry
    // a unit, in segments whose entry arrays fit a local set.
    const uint64_t perSegment = m_constantSize ? std::max<uint64_t>(frames, 1) : m_indexSize;
    // Where each display position is stored: its temporal offset.
    std::vector<int8_t> temporal(m_mpeg.empty() ? 0 : frames, 0);
    for (uint64_t i = 0; i < temporal.size() && i < m_mpeg.size(); ++i) {
      const int64_t d = m_mpeg[i].display;
      if (d >= 0 && uint64_t(d) < frames) temporal[d] = int8_t(int64_t(i) - d);
    }
    for (uint64_t first = 0; first == 0 || first < frames; first += perSegment) {
      const uint64_t n = m_constantSize ? frames : std::min(perSegment, frames - first);
      MXFIndexTableSegment* seg = nullptr;
      TRY(mxf_create_index_table_segment(&seg));
      seg->indexEditRate = {int32_t(m_setup.rate), int32_t(m_setup.scale)};
      seg->indexStartPosition = int64_t(first);
      seg->indexDuration = int64_t(n);
      seg->editUnitByteCount = m_constantSize ? uint32_t(unitOffset(1) - unitOffset(0)) : 0;
      seg->indexSID = kIndexSID;
      seg->bodySID = kBodySID;
      bool segOk = mxf_add_delta_entry(seg, 0, 0, 0);
      // Each sound element's place in the unit: in units of one size a
      // fixed delta; otherwise every sound element starts a slice of its
      // own, whose start each entry gives.
      const uint32_t trackBytes = kElementKL + samplesIn(0) * m_trackChannels * 3;
      // The ancillary element: after the sound, a slice of its own.
      const uint32_t elements = m_soundTracks + (m_setup.anc ? 1 : 0);
      if (!m_constantSize) seg->sliceCount = uint8_t(elements);
      for (uint32_t t = 0; t < elements; ++t)
        segOk = segOk && (m_constantSize ? mxf_add_delta_entry(seg, 0, 0, kElementKL + m_pictureBytes + t * trackBytes)
                                         : mxf_add_delta_entry(seg, 0, uint8_t(t + 1), 0));
      const uint32_t entries = m_constantSize ? 0 : uint32_t(n);
      segOk = segOk && mxf_write_index_table_segment_header(m_file, seg, entries);
      mxf_free_index_table_segment(&seg);
      TRY(segOk);
      for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t f = first + k;
        MXFIndexEntry e{};
        e.flags = 0x80; // every picture stands alone
        if (f < m_mpeg.size()) {
          e.flags = m_mpeg[f].flags;
          e.keyFrameOffset = m_mpeg[f].keyOffset;
          e.temporalOffset = temporal[f];
        }
        e.streamOffset = unitOffset(f) - kEssenceStart;
        e.sliceCount = uint8_t(elements);
        uint32_t at = kElementKL + pictureSize(f);
        for (uint32_t t = 0; t < elements; ++t, at += kElementKL + samplesIn(f) * m_trackChannels * 3)
          e.sliceOffset[t] = at;
        TRY(mxf_write_index_entry(m_file, &e));
      }
      if (frames == 0) break;
    }
    TRY(mxf_mark_index_end(m_file, footer));
    TRY(mxf_write_rip(m_file, m_partitions));
    return true;
  };
  if (!writeFooter(&step)) {
    // No room for the footer: the file ends with its essence, and the
    // header, rewritten in place, still gives the durations.
    if (ok) why = step;
    ok = false;
    mxf_file_truncate(m_file, int64_t(end));
    if (m_partitions->count > 2) {
      free(m_partitions->items[--m_partitions->count]);
    }
    m_failed = false;
    mxf_set_partition_key(m_header, MXF_HEADER_PARTITION, MXF_CLOSED_INCOMPLETE);
  } else {
    mxf_set_partition_key(m_header, MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
  }
  m_failed = false;
  if (!writeHeader(true, &step)) {
    if (ok) why = step;
    ok = false;
  }
  if (!mxf_file_close(&m_file) && ok) {
    ok = false;
    why = "closing the file failed";
  }
  releaseMetadata();
  if (!ok && error) *error = why;
  return ok;
}

bool addIdentificationAndStorage(MXFHeaderMetadata* hm, MXFMetadataSet* preface, const char* productName,
                                 const mxfUUID* product, const mxfTimestamp& now, const mxfUMID& filePackage,
                                 uint32_t indexSID, uint32_t bodySID, MXFMetadataSet** storage)
{
  MXFMetadataSet *ident, *ecd;
  mxfUUID gen, newProduct;
  mxf_generate_uuid(&gen);
  if (!product) {
    mxf_generate_uuid(&newProduct);
    product = &newProduct;
  }
  return mxf_create_set(hm, &MXF_SET_K(Identification), &ident) &&
         mxf_set_uuid_item(ident, &MXF_ITEM_K(Identification, ThisGenerationUID), &gen) &&
         mxf_set_utf16string_item(ident, &MXF_ITEM_K(Identification, CompanyName), "Lumrix", 0) &&
         mxf_set_utf16string_item(ident, &MXF_ITEM_K(Identification, ProductName), productName, 0) &&
         mxf_set_utf16string_item(ident, &MXF_ITEM_K(Identification, VersionString), "0.1", 0) &&
         mxf_set_uuid_item(ident, &MXF_ITEM_K(Identification, ProductUID), product) &&
         mxf_set_timestamp_item(ident, &MXF_ITEM_K(Identification, ModificationDate), &now) &&
         mxf_set_utf16string_item(ident, &MXF_ITEM_K(Identification, Platform), "Lumrix (Linux)", 0) &&
         mxf_add_array_item_strongref(preface, &MXF_ITEM_K(Preface, Identifications), ident) &&
         mxf_create_set(hm, &MXF_SET_K(ContentStorage), storage) &&
         mxf_set_strongref_item(preface, &MXF_ITEM_K(Preface, ContentStorage), *storage) &&
         mxf_create_set(hm, &MXF_SET_K(EssenceContainerData), &ecd) &&
         mxf_set_umid_item(ecd, &MXF_ITEM_K(EssenceContainerData, LinkedPackageUID), &filePackage) &&
         mxf_set_uint32_item(ecd, &MXF_ITEM_K(EssenceContainerData, IndexSID), indexSID) &&
         mxf_set_uint32_item(ecd, &MXF_ITEM_K(EssenceContainerData, BodySID), bodySID) &&
         mxf_add_array_item_strongref(*storage, &MXF_ITEM_K(ContentStorage, EssenceContainerData), ecd);
}

} // namespace mxfw
