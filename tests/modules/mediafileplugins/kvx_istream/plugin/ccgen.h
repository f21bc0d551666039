// Puts captions into an MPEG-2 elementary stream as broadcast encoders do:
// ATSC user data ("GA94", cc_data) after each picture's headers, before its
// first slice, with CEA-608 and CEA-708 triplets that depend on the
// picture's place in presentation order. ffmpeg writes none of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace ccgen {

inline uint8_t oddParity(uint8_t v)
{
  v &= 0x7F;
  int ones = 0;
  for (int i = 0; i < 7; ++i) ones += (v >> i) & 1;
  return uint8_t(ones % 2 ? v : v | 0x80);
}

// The three triplets of picture n: a field-1 CEA-608 pair, a DTVCC packet
// start and its data. No byte is 0, so none makes a start code.
inline std::vector<uint8_t> tripletsFor(uint32_t n)
{
  return {0xFC, oddParity(uint8_t(0x20 + n % 90)), oddParity(uint8_t(0x20 + (n * 7) % 90)),
          0xFF, uint8_t(0x40 + n % 64),             uint8_t(0x11 + n % 200),
          0xFE, uint8_t(0x80 | (n % 120)),          0xAA};
}

// The stream with user data added to every picture.
inline std::vector<uint8_t> addCaptions(const std::vector<uint8_t>& es)
{
  std::vector<uint8_t> out;
  out.reserve(es.size() + es.size() / 20);
  uint32_t gopBase = 0, inGop = 0, pending = 0xFFFFFFFFu;
  auto startAt = [&](size_t i) { return i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1; };
  for (size_t i = 0; i < es.size(); ++i) {
    if (startAt(i)) {
      const uint8_t code = es[i + 3];
      if (code == 0xB8) {  // group of pictures: numbering goes on after the last one's pictures
        gopBase += inGop;
        inGop = 0;
      } else if (code == 0x00 && i + 5 < es.size()) {  // picture: its temporal reference
        pending = gopBase + ((uint32_t(es[i + 4]) << 2) | (es[i + 5] >> 6));
        ++inGop;
      } else if (code >= 0x01 && code <= 0xAF && pending != 0xFFFFFFFFu) {  // its first slice
        const std::vector<uint8_t> t = tripletsFor(pending);
        const uint8_t head[] = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, uint8_t(0x40 | (t.size() / 3)), 0xFF};
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0xFF);
        pending = 0xFFFFFFFFu;
      }
    }
    out.push_back(es[i]);
  }
  return out;
}

}  // namespace ccgen
