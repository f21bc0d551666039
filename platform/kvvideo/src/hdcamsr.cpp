#include "kvhdcamsr.h"

#include <stddef.h>

#include <new>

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

void hdcamsrDelete(HDCAMSR_GROUP* group)
{
  // The head is the first member of its block.
  delete reinterpret_cast<Group*>(group);
}

} // extern "C"
