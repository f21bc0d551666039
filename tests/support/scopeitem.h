// One scope item through the engine's mode command, as the application
// sends it: command 14 (get) or 15 (set), the slot in dataMask, in a zeroed
// block with `room` bytes of data for the answer record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kvpreview.h"
#include "mediacmd.h"

namespace lumrixtest {

// The engine's answer; with `keep` the whole block (the answer record sits
// at offsetof(MEDIACMD, data), unaligned: copy it out before reading).
inline int32_t scopeItem(KVPREVIEW engine, size_t room, int32_t command, int32_t item, int32_t slot, uint32_t flags,
                         int32_t value, int32_t start = 0, int32_t end = 0, std::vector<uint8_t>* keep = nullptr,
                         uint32_t left = 0, uint32_t right = 0)
{
  std::vector<uint8_t> block(offsetof(MEDIACMD, data) + room, 0);
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.data());
  c->marker = MEDIACMD_MARKER;
  c->size = uint32_t(block.size());
  c->channel = -1;
  c->command = command;
  c->item = item;
  c->flags = flags;
  c->dataMask = uint32_t(slot);
  c->videoMask = left;
  c->audioMask = right;
  c->value = value;
  c->start = start;
  c->end = end;
  const int32_t r = KVPreview_SetMode(engine, c);
  if (keep) *keep = block;
  return r;
}

} // namespace lumrixtest
