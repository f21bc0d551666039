#include "kvmxfidxutils.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

#include "kvuncompress.h"

namespace mxfidx {
namespace {

const uint8_t kPrefix[4] = {0x06, 0x0e, 0x2b, 0x34};

bool startsWith(const uint8_t* k, const uint8_t* p, size_t n) { return memcmp(k, p, n) == 0; }

uint64_t be(const uint8_t* p, size_t n)
{
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

enum class Item { Other, Picture, Sound, Data, Fill, Partition, IndexSegment, System };

const uint8_t kPicture[15] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05};
const uint8_t kSound[13] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16};
// D-10 (SMPTE 386): the picture in a content-package picture item, all
// eight sound channels in one AES3 element of the sound item.
const uint8_t kD10Picture[15] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0d, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01};
const uint8_t kD10Sound[15] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x06, 0x01, 0x10};
const uint8_t kData[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01,
                           0x0d, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
const uint8_t kFill1[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01,
                            0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
const uint8_t kBodyPartition[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
const uint8_t kIndexSegment[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                   0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
const uint8_t kSystemTail[7] = {0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04};

bool isFill(const uint8_t* k)
{
  // Both versions (byte 7 0x01 or 0x02).
  return memcmp(k, kFill1, 7) == 0 && (k[7] == 0x01 || k[7] == 0x02) && memcmp(k + 8, kFill1 + 8, 8) == 0;
}

// The element slot of a sound key; -1 when the key is no sound element of
// the layout. Elements numbered from 0 (as some writers number them) are
// told by a first element 0.
int soundSlot(const uint8_t* k, bool generalLayout, bool* zeroBased)
{
  if (startsWith(k, kD10Sound, 15)) return k[15] == 0x00 || k[15] == 0x01 ? 0 : -1;
  if (!startsWith(k, kSound, 13)) return -1;
  const uint8_t count = k[13], kind = k[14], n = k[15];
  if (!generalLayout) return count == 0x08 && kind == 0x03 ? n : -1;
  // (A track of one sound element, as ffmpeg writes a mono or a single
  // stereo track, counts 1.)
  if (kind == 0x03 && (count == 0x01 || count == 0x02 || count == 0x04 || count == 0x08)) {
    if (n == 0) *zeroBased = true;
    if (*zeroBased) return n <= 7 ? n : -1;
    return n >= 1 && n <= 8 ? n - 1 : -1;
  }
  if (kind == 0x01 && count == 0x08) return n <= 7 ? n : -1;
  return -1;
}

Item classify(const uint8_t* k)
{
  if ((startsWith(k, kPicture, 15) || startsWith(k, kD10Picture, 15)) && (k[15] == 0x00 || k[15] == 0x01))
    return Item::Picture;
  if (startsWith(k, kSound, 13) || startsWith(k, kD10Sound, 15)) return Item::Sound;
  if (startsWith(k, kData, 16)) return Item::Data;
  if (isFill(k)) return Item::Fill;
  if (startsWith(k, kBodyPartition, 13) && k[13] == 0x03 && (k[14] == 0x01 || k[14] == 0x03 || k[14] == 0x04) &&
      k[15] == 0x00)
    return Item::Partition;
  if (startsWith(k, kIndexSegment, 16)) return Item::IndexSegment;
  // System items and system metadata items, whatever their element number:
  // their length must count, or every later position would be off.
  if (startsWith(k, kPrefix, 4) && k[4] == 0x02 && (k[5] == 0x05 || k[5] == 0x43) && k[6] == 0x01 &&
      memcmp(k + 6, kSystemTail, 7) == 0 && k[13] == 0x01 && (k[14] == 0x01 || k[14] == 0x02))
    return Item::System;
  return Item::Other;
}

// A frame element larger than this is damage (no frame is).
constexpr int64_t kLargestElement = 512ll << 20;
// The most frames an index may list: a day at 60 frames a second.
constexpr int64_t kMaxFrames = 24ll * 3600 * 60;

}  // namespace

Form identify(const uint8_t* head, size_t n)
{
  if (n >= 8 && strncasecmp(reinterpret_cast<const char*>(head), "MXFIndex", 8) == 0) return Form::PlainKlv;
  if (n >= 4 && strncasecmp(reinterpret_cast<const char*>(head), "XFT1", 4) == 0) return Form::FrameTable;
  if (n >= 3 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 0x08) return Form::GzipKlv;
  return Form::Unknown;
}

int inflateIndex(const uint8_t* in, size_t n, std::vector<uint8_t>& body, std::string& error)
{
  body.clear();
  if (n > 0x7FFFFFFFu) {
    error = "the compressed index is larger than 2 GiB";
    return KV_COMPRESS_ERR_ARG;
  }
  uint64_t capacity = std::min<uint64_t>(uint64_t(kvOSCalcCompressedLen(uint32_t(n))) * 8, kMaxBody);
  int32_t r = KV_COMPRESS_ERR_SPACE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      body.resize(size_t(capacity));
    } catch (...) {
      r = KV_COMPRESS_ERR_NOMEM;
      break;
    }
    r = kvOSUncompress(in, uint32_t(n), body.data(), uint32_t(capacity));
    if (r != KV_COMPRESS_ERR_SPACE || capacity >= kMaxBody) break;
    capacity = std::min<uint64_t>(capacity * 10, kMaxBody);
  }
  if (r < 0) {
    body.clear();
    error = r == KV_COMPRESS_ERR_SPACE  ? "it inflates to more than an index can hold"
            : r == KV_COMPRESS_ERR_NOMEM ? "no memory to inflate it"
                                         : "the compressed stream is cut or damaged";
    return r;
  }
  if (r < 256) {
    body.clear();
    error = "it inflates to fewer than 256 bytes";
    return r;
  }
  body.resize(size_t(r));
  body.erase(body.begin(), body.begin() + 16);
  return 0;
}

bool repairHeader(std::vector<uint8_t>& body)
{
  if (body.size() < 184 || body[172] != 0xC3) return false;
  std::vector<uint8_t> fixed;
  fixed.reserve(body.size() + 328);
  fixed.insert(fixed.end(), body.begin(), body.begin() + 176);
  fixed[172] = 0x83;
  fixed.resize(512, 0);
  fixed.insert(fixed.end(), body.begin() + 184, body.end());
  body.swap(fixed);
  return true;
}

int64_t readLength(const uint8_t* p, size_t avail, bool valueOmitted, size_t* fieldSize)
{
  *fieldSize = 0;
  if (!avail) return -1;
  const uint8_t b = p[0];
  if (b < 0x80) {
    *fieldSize = 1;
    return b;
  }
  if (b == 0x80) return 0;
  if (valueOmitted && b == 0xC0) {
    *fieldSize = 1;
    return 0;
  }
  size_t n = 0;
  if (valueOmitted && b >= 0xC1 && b <= 0xC3) n = b - 0xC0;
  else if (!valueOmitted && b >= 0x81 && b <= 0x83) n = b - 0x80;
  if (!n || n + 1 > avail) return -1;
  *fieldSize = n + 1;
  return int64_t(be(p + 1, n));
}

namespace {

// The length of the item at p (key at p, field after it) read as its kind
// asks; -1 when it cannot be had.
int64_t itemLength(const uint8_t* body, size_t size, size_t p, Item kind, size_t* fieldSize, bool* omitted)
{
  const size_t at = p + 16;
  if (at >= size) return -1;
  bool valueOmitted = kind == Item::Picture || kind == Item::Sound || kind == Item::Data;
  if (kind == Item::Fill) valueOmitted = body[at] != 0x83;
  *omitted = valueOmitted;
  return readLength(body + at, size - at, valueOmitted, fieldSize);
}

const uint8_t* nextKey(const uint8_t* body, size_t size, size_t from)
{
  while (from + 16 < size) {
    const void* hit = memchr(body + from, 0x06, size - from - 16);
    if (!hit) return nullptr;
    const uint8_t* h = static_cast<const uint8_t*>(hit);
    if (memcmp(h, kPrefix, 4) == 0) return h;
    from = size_t(h - body) + 1;
  }
  return nullptr;
}

std::string at(const char* what, size_t p) { return std::string(what) + " at index byte " + std::to_string(p); }

// The length of the item at p and where the key search goes on: after the
// length field, one byte further after a value (or an omitted fill's
// marker). False, with the reason in scan.error, for a field the reader
// cannot take.
bool lengthOf(const uint8_t* body, size_t size, size_t p, Item kind, size_t* field, int64_t* len, size_t* next,
              KlvScan& scan)
{
  bool omitted = false;
  *len = itemLength(body, size, p, kind, field, &omitted);
  if (*len < 0) {
    scan.error = at("a length field the reader cannot take", p + 16);
    return false;
  }
  *next = p + 16 + *field + (*len || (kind == Item::Fill && omitted) ? 1 : 0);
  return true;
}

}  // namespace

bool locateFirst(const uint8_t* body, size_t size, size_t start, bool generalLayout, KlvScan& scan)
{
  int64_t sum = 0;
  for (size_t p = start; p + 16 < size;) {
    const uint8_t* k = nextKey(body, size, p);
    if (!k) break;
    p = size_t(k - body);
    const Item kind = classify(k);
    if (generalLayout ? (kind == Item::Picture || kind == Item::Data) : kind == Item::System) {
      scan.firstItem = p;
      scan.bodyOffset = int64_t(start) + sum;
      return true;
    }
    if (kind == Item::Fill || kind == Item::Partition || kind == Item::System || kind == Item::IndexSegment) {
      size_t field = 0, next = 0;
      int64_t len = 0;
      if (!lengthOf(body, size, p, kind, &field, &len, &next, scan)) return false;
      sum += 16 + int64_t(field) + len;
      p = next;
      continue;
    }
    if (!generalLayout && kind != Item::Other) break;
    ++p;
  }
  scan.error = generalLayout ? "no picture element follows the header" : "no system item follows the header";
  return false;
}

bool buildFrameTable(const uint8_t* body, size_t size, bool generalLayout, int64_t expected, KlvScan& scan)
{
  scan.frames.clear();
  // No more frames than picture keys the body can hold.
  expected = std::min<int64_t>(expected, int64_t(size / 17) + 1);
  if (expected <= 0) {
    scan.error = "the header gives no frames";
    return false;
  }
  // Entries grow with the frames found (a hostile header's duration
  // reserves nothing), up to a day at 60 frames a second.
  if (expected > kMaxFrames) expected = kMaxFrames;
  scan.frames.reserve(size_t(std::min<int64_t>(expected, 1 << 16)));
  auto entry = [&scan](int64_t n) {
    if (size_t(n) >= scan.frames.size()) scan.frames.resize(size_t(n) + 1);
    return &scan.frames[size_t(n)];
  };
  int64_t running = scan.bodyOffset;
  int64_t i = -1;
  FrameEntry* cur = nullptr;
  Item leader = Item::Other;
  bool zeroBased = false;
  for (size_t p = scan.firstItem; p + 16 < size;) {
    const uint8_t* k = nextKey(body, size, p);
    if (!k) break;
    p = size_t(k - body);
    const Item kind = classify(k);
    int slot = -1;
    if (kind == Item::Sound) slot = soundSlot(k, generalLayout, &zeroBased);
    if (kind == Item::Other) {
      ++p;
      continue;
    }
    size_t field = 0, next = 0;
    int64_t len = 0;
    if (!lengthOf(body, size, p, kind, &field, &len, &next, scan)) return false;
    if ((kind == Item::Picture || kind == Item::Sound || kind == Item::Data) && len > kLargestElement) {
      scan.error = at("a frame element larger than 512 MiB", p);
      return false;
    }
    const int64_t valueAt = running + 16 + int64_t(field);
    bool stop = false;
    switch (kind) {
    case Item::Picture:
      if (i < 0 && leader == Item::Other) leader = Item::Picture;
      if (leader == Item::Picture) {
        if (++i >= expected) {
          stop = true;
          i = expected - 1;
          break;
        }
        cur = entry(i);
      }
      if (cur) {
        cur->pictureOffset = valueAt;
        cur->pictureSize = len;
        cur->pictureFrame = i;
        cur->hasPicture = 1;
      }
      break;
    case Item::Sound:
      // A sound element before the first frame, or of a ninth slot, has no
      // place; its bytes still count.
      if (cur && slot >= 0 && slot < 8) {
        cur->soundOffset[slot] = valueAt;
        cur->soundSize[slot] = len;
        cur->soundFrame = i;
        cur->soundAes3 = k[12] == 0x06;
      }
      break;
    case Item::Data:
      if (i < 0 && leader == Item::Other) leader = Item::Data;
      if (leader == Item::Data && i < expected - 1) cur = entry(++i);
      if (cur) {
        cur->dataOffset = valueAt;
        cur->dataSize = len;
        cur->hasData = 1;
      }
      break;
    default: break;
    }
    if (stop) break;
    running = valueAt + len;
    p = next;
  }
  // The frame count is the number of entries filled.
  scan.frames.resize(size_t(i + 1));
  if (scan.frames.empty()) {
    scan.error = "the body holds no frame";
    return false;
  }
  return true;
}

bool soundElementAt(const uint8_t* p, size_t n, int64_t* valueAt, int64_t* length)
{
  if (n < 17 || !startsWith(p, kSound, 13)) return false;
  size_t field = 0;
  *length = readLength(p + 16, n - 16, false, &field);
  *valueAt = int64_t(16 + field);
  return *length >= 0 && *length <= kLargestElement;
}

bool elementEndsAt(const uint8_t* p, size_t n, int64_t length, bool picture)
{
  // Length fields of 1 to 9 bytes (BER, as every writer gives them).
  for (size_t field = 1; field <= 9 && 16 + field <= n; ++field) {
    const uint8_t* k = p + n - 16 - field;
    const uint8_t* f = k + 16;
    const uint8_t b = f[0];
    int64_t len = -1;
    if (field == 1 && b < 0x80) len = b;
    else if (b == 0x80 + field - 1 && field > 1) len = int64_t(be(f + 1, field - 1));
    if (len != length) continue;
    const Item kind = classify(k);
    if (picture ? kind == Item::Picture : kind == Item::Sound) return true;
  }
  return false;
}

bool parseFrameTable(const uint8_t* p, size_t n, FrameTable& t, std::string& error)
{
  if (n < 30) {
    error = "the frame table's header is cut";
    return false;
  }
  t.frames = uint32_t(be(p + 13, 3));
  t.rate = uint32_t(be(p + 18, 2));
  t.scale = uint32_t(be(p + 22, 2));
  t.entryOffset = uint32_t(be(p + 24, 2));
  t.entrySize = uint32_t(be(p + 28, 2));
  t.layoutA = t.entryOffset == 96;
  const size_t need = t.layoutA ? 94 : 138;
  if (n < need) {
    error = "the frame table's header is cut";
    return false;
  }
  if (!t.rate || !t.scale) {
    error = "the frame table gives no frame rate";
    return false;
  }
  if (t.entrySize < 14) {
    error = "the frame table's entries are too small for a frame";
    return false;
  }
  if (!t.frames || uint64_t(t.entryOffset) + uint64_t(t.frames) * t.entrySize > n) {
    error = "the frame table holds fewer entries than its frame count";
    return false;
  }
  t.imageSize = uint32_t(be(p + 48, 4) / 8);
  const size_t b = t.layoutA ? 0 : 4;
  t.bitRate = uint32_t(be(p + 48 + b, 4));
  t.width = uint32_t(be(p + 52 + b, 2));
  t.height = uint32_t(be(p + 54 + b, 2));
  t.sampleRate = uint32_t(be(p + 70 + b, 2));
  t.bits = p[72 + b];
  t.bytesPerSample = p[74 + b];
  t.pairs = 0;
  const size_t lastPair = t.layoutA ? 2 : 4;
  for (size_t k = 0; k < lastPair && p[73 + b + 20 * k] == 2; ++k) t.pairs = uint32_t(k + 1);
  t.pairMask = t.pairs ? (1u << (2 * t.pairs)) - 1 : 0;
  return true;
}

bool frameTableEntry(const uint8_t* p, size_t n, const FrameTable& t, uint32_t frame, FrameTableEntry& e)
{
  if (frame >= t.frames) return false;
  const uint64_t at = uint64_t(t.entryOffset) + uint64_t(frame) * t.entrySize;
  if (at + t.entrySize > n) return false;
  const uint8_t* q = p + at;
  e = FrameTableEntry();
  e.video = int64_t(be(q + 3, 8));
  e.videoSize = uint32_t(be(q + 11, 3));
  // Each pair's place is given from the one before (pair 1 from the video).
  int64_t pos = 0;
  static const size_t kPos[4] = {14, 19, 23, 27}, kPosBytes[4] = {3, 2, 2, 2};
  for (size_t k = 0; k < 4; ++k) {
    if (kPos[k] + kPosBytes[k] + 2 > t.entrySize) break;
    pos += int64_t(be(q + kPos[k], kPosBytes[k]));
    e.pairPosition[k] = pos;
    e.pairSize[k] = uint32_t(be(q + kPos[k] + kPosBytes[k], 2));
  }
  return true;
}

}  // namespace mxfidx
