// Bytes of small MXF files the video tests write: big-endian numbers and
// the own index segment of body 1.
#pragma once

#include <cstdint>
#include <vector>

namespace {
namespace mxfwrite {

using Bytes = std::vector<uint8_t>;

inline void BE(Bytes& v, uint64_t x, int n)
{
  for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Own index segment of body 1 with the given stream offsets and flags.
inline Bytes IndexSegment(const std::vector<uint64_t>& offsets, const std::vector<uint8_t>& flags = {})
{
  Bytes v;
  auto tag = [&](uint16_t t, uint16_t len) {
    BE(v, t, 2);
    BE(v, len, 2);
  };
  tag(0x3f06, 4); BE(v, 2, 4);
  tag(0x3f07, 4); BE(v, 1, 4);
  tag(0x3f0c, 8); BE(v, 0, 8);
  tag(0x3f0d, 8); BE(v, offsets.size(), 8);
  tag(0x3f05, 4); BE(v, 0, 4);
  tag(0x3f0b, 8); BE(v, 25, 4); BE(v, 1, 4);
  tag(0x3f0a, static_cast<uint16_t>(8 + offsets.size() * 11));
  BE(v, offsets.size(), 4);
  BE(v, 11, 4);
  for (size_t i = 0; i < offsets.size(); ++i) {
    v.push_back(0);
    v.push_back(0);
    v.push_back(i < flags.size() ? flags[i] : 0x80);
    BE(v, offsets[i], 8);
  }
  Bytes k = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00, 0x83};
  BE(k, v.size(), 3);
  k.insert(k.end(), v.begin(), v.end());
  return k;
}

}  // namespace mxfwrite
}  // namespace
