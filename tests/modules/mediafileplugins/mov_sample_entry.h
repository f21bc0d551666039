// Test helper: boxes added to the sample description of a movie that
// ffmpeg wrote, for descriptions ffmpeg cannot write itself (mastering
// display and content light level boxes without the side data behind them).
#pragma once

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace movbox {

inline uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }
inline void put32(uint8_t* b, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}

// A box of `type` holding `values`, each `bytesEach` bytes big-endian.
inline std::vector<uint8_t> box(const char* type, std::initializer_list<uint32_t> values, unsigned bytesEach)
{
  std::vector<uint8_t> b(8);
  memcpy(&b[4], type, 4);
  for (uint32_t w : values)
    for (unsigned i = bytesEach; i-- > 0;) b.push_back(uint8_t(w >> (8 * i)));
  put32(b.data(), uint32_t(b.size()));
  return b;
}

// An 'mdcv' box: x, y of green, blue, red and the white point (0.00002),
// then the maximum and minimum luminance (0.0001 cd/m2).
inline std::vector<uint8_t> mdcv(std::initializer_list<uint32_t> xy, uint32_t maxLuminance, uint32_t minLuminance)
{
  std::vector<uint8_t> b = box("mdcv", xy, 2);
  for (uint32_t l : {maxLuminance, minLuminance})
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(l >> (8 * i)));
  put32(b.data(), uint32_t(b.size()));
  return b;
}

// `extra` appended to the first sample description of the first track of
// ffmpeg's movie (its index after the media data, so no chunk offset
// moves), the sizes of the boxes around it grown to match.
inline bool addToSampleEntry(const std::string& path, const std::vector<uint8_t>& extra)
{
  std::vector<uint8_t> f;
  {
    std::ifstream in(path, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<size_t> parents;
  size_t at = 0, end = f.size();
  for (const char* name : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    bool found = false;
    while (at + 8 <= end) {
      const uint32_t size = be32(&f[at]);
      if (size < 8 || at + size > end) return false;
      if (memcmp(&f[at + 4], name, 4) == 0) {
        found = true;
        break;
      }
      at += size;
    }
    if (!found) return false;
    parents.push_back(at);
    end = at + be32(&f[at]);
    at += 8;
  }
  const size_t entry = at + 8;  // past stsd's version, flags and count
  if (entry + 8 > end) return false;
  parents.push_back(entry);
  const size_t entryEnd = entry + be32(&f[entry]);
  f.insert(f.begin() + long(entryEnd), extra.begin(), extra.end());
  for (size_t p : parents) put32(&f[p], be32(&f[p]) + uint32_t(extra.size()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(f.data()), long(f.size()));
  return bool(out);
}

}  // namespace movbox
