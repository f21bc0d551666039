// Fuzz target: a gv clip description (the input as XML text) through the
// description parser and the codings its tracks give, and the same bytes
// as a frame index over an essence whose size the first eight bytes give.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "gvformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<gvfmt::Track> tracks;
  if (gvfmt::parseDescriptionText(reinterpret_cast<const char*>(data), size, &tracks)) {
    for (const gvfmt::Track& t : tracks) {
      gvfmt::Coding c;
      if (t.compression.set) gvfmt::applyCompression(t.compression.text, &c);
      if (t.videoType.set) gvfmt::applyVideoType(t.videoType.text, &c);
      if (c.fixedBytes && c.stride < c.fixedBytes) __builtin_trap();
      if (t.file.set && gvfmt::trackNameAllowed(t.file.text) && t.file.text.find('/') != std::string::npos)
        __builtin_trap();
    }
  }
  if (size < 8) return 0;
  uint64_t essence = 0;
  memcpy(&essence, data, 8);
  std::vector<gvfmt::Entry> entries;
  uint32_t largest = 0;
  const size_t end = gvfmt::parseIndex(data + 8, size - 8, essence, &entries, &largest);
  if (end != entries.size()) __builtin_trap();
  for (const gvfmt::Entry& e : entries)
    if (e.size > gvfmt::kMaxFrameBytes || e.offset + e.size > essence || e.size > largest) __builtin_trap();
  return 0;
}
