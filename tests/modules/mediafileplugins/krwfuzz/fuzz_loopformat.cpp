// Fuzz target: a loop file's header (the first 6144 bytes) through the
// header checks, and what follows as a marked audio room of a record, with
// the pair, record, stored count and sample width from the input's start.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "loopformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 12) return 0;
  loopfmt::Header h;
  if (!loopfmt::parseHeader(data, size, &h)) {
    // An accepted header keeps records that hold their pictures.
    if (h.recordSize < h.videoBytes + loopfmt::kVideoAt || h.newest >= h.length || h.recorded > h.length)
      __builtin_trap();
  }
  const uint32_t code = loopfmt::get32(data), width = loopfmt::get32(data + 4);
  const int32_t height = int32_t(loopfmt::get32(data + 8));
  const uint32_t v = loopfmt::loopVideoBytes(code, width & 0xFFFF, height);
  if (v > loopfmt::kMaxVideoBytes || (v && loopfmt::recordSize(v) < v + loopfmt::kVideoAt)) __builtin_trap();

  const size_t skip = size > loopfmt::kHeaderBytes ? loopfmt::kHeaderBytes : 12;
  const size_t rest = size - skip;
  std::vector<uint8_t> room(rest < loopfmt::kPairBytes ? rest : loopfmt::kPairBytes);
  if (!room.empty()) memcpy(room.data(), data + skip, room.size());
  uint32_t offset = 0, length = 0;
  const uint32_t stored = loopfmt::get32(data) & 0x7FFF;
  if (loopfmt::unmarkAudio(room.data(), uint32_t(room.size()), data[4] & 3, data[5], stored, data[6] & 1 ? 2 : 4,
                           &offset, &length) &&
      uint64_t(offset) + length > room.size())
    __builtin_trap();
  return 0;
}
