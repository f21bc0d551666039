#include "kvhdcamsr.h"

#include <stddef.h>

#include <string.h>

#include <new>
#include <vector>

namespace {

struct Group {
  HDCAMSR_GROUP head;
  HDCAMSR_ENTRY entries[HDCAMSR_GROUP_FRAMES];
};
static_assert(offsetof(Group, head) == 0, "a group is deleted through its head");

uint32_t le32(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// An SDTI parse: its entries point into its own copy of the stream.
struct Stream {
  HDCAMSR_GROUP head;
  std::vector<HDCAMSR_ENTRY> entries;
  std::vector<uint8_t> bytes;
};
static_assert(offsetof(Stream, head) == 0, "a parse is deleted through its head");

struct CrcTable {
  uint32_t t[256];
  CrcTable()
  {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};

// The blocks' payloads in order into `out`; false when a block that
// carries the signature is damaged.
bool gatherPayloads(const uint8_t* p, uint32_t length, std::vector<uint8_t>& out)
{
  const uint32_t blocks = length / HDCAMSR_SDTI_BLOCK_BYTES;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* h = p + size_t(b) * HDCAMSR_SDTI_BLOCK_BYTES;
    if (memcmp(h, "SRBK", 4) != 0) continue;
    const uint32_t n = le16(h + 6);
    if (le16(h + 4) != b || n > HDCAMSR_SDTI_BLOCK_PAYLOAD || le32(h + 12) != 0) return false;
    const uint8_t* d = h + HDCAMSR_SDTI_BLOCK_HEADER;
    if (hdcamsrCrc32(d, n) != le32(h + 8)) return false;
    out.insert(out.end(), d, d + n);
  }
  return true;
}

} // namespace

extern "C" {

HDCAMSR_GROUP* hdcamsrCreate(const void* bytes, uint32_t length, const HDCAMSR_GROUP*)
{
  Group* g = new (std::nothrow) Group{};
  if (!g) return nullptr;
  g->head.entries = g->entries;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (!p || length < HDCAMSR_GROUP_HEADER_BYTES) return &g->head;
  uint64_t at = HDCAMSR_GROUP_HEADER_BYTES;
  for (uint32_t i = 0; i < HDCAMSR_GROUP_FRAMES; ++i) {
    const uint32_t size = le32(p + 4 * i);
    if (at + size > length) return &g->head;
    g->entries[i].data = size ? p + at : nullptr;
    g->entries[i].size = size;
    at += size;
  }
  g->head.valid = 1;
  g->head.count = HDCAMSR_GROUP_FRAMES;
  g->head.bytes = uint32_t(at);
  return &g->head;
}

HDCAMSR_GROUP* hdcamsrSdtiCreate(const void* bytes, uint32_t length, const HDCAMSR_GROUP* previous)
{
  if (!bytes) return nullptr;
  Stream* s = new (std::nothrow) Stream{};
  if (!s) return nullptr;
  s->head.stream = 1;
  try {
    if (!gatherPayloads(static_cast<const uint8_t*>(bytes), length, s->bytes)) return &s->head;
    const uint8_t* d = s->bytes.data();
    const size_t n = s->bytes.size();
    size_t at = 0;
    // The rest of the item the frame before was cut in.
    const uint32_t carry = previous && previous->stream && previous->cut ? previous->carry : 0;
    if (carry) {
      const size_t take = carry < n ? carry : n;
      s->entries.push_back(HDCAMSR_ENTRY{take ? d : nullptr, uint32_t(take)});
      at = take;
      if (take < carry) {
        s->head.cut = 1;
        s->head.carry = uint32_t(carry - take);
      }
    }
    while (!s->head.cut && n - at >= HDCAMSR_SDTI_ITEM_HEADER && memcmp(d + at, "HSRF", 4) == 0) {
      const uint32_t size = le32(d + at + 4);
      if (size == 0) break;
      if (size > HDCAMSR_SDTI_ITEM_MAX) {
        s->entries.clear();
        return &s->head;
      }
      at += HDCAMSR_SDTI_ITEM_HEADER;
      const size_t take = size < n - at ? size : n - at;
      s->entries.push_back(HDCAMSR_ENTRY{take ? d + at : nullptr, uint32_t(take)});
      at += take;
      if (take < size) {
        s->head.cut = 1;
        s->head.carry = uint32_t(size - take);
      }
    }
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  s->head.valid = 1;
  s->head.count = uint32_t(s->entries.size());
  s->head.entries = s->entries.empty() ? nullptr : s->entries.data();
  s->head.bytes = length;
  return &s->head;
}

void hdcamsrDelete(HDCAMSR_GROUP* group)
{
  // The head is the first member of its block.
  if (group && group->stream) delete reinterpret_cast<Stream*>(group);
  else delete reinterpret_cast<Group*>(group);
}

uint32_t hdcamsrCrc32(const void* bytes, uint32_t length)
{
  static const CrcTable table;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) c = table.t[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

} // extern "C"
