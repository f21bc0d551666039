// An XDCAM file's structure as its bytes give it: the partitions its
// random index pack lists, the index segments between two offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace xdcamtest {

inline uint64_t be(const std::string& b, size_t at, int n)
{
  uint64_t v = 0;
  for (int k = 0; k < n; ++k) v = v << 8 | (at + k < b.size() ? uint8_t(b[at + k]) : 0u);
  return v;
}

// The partitions the random index pack lists: offset and kind (2 header,
// 3 body, 4 footer), checked against the pack found at each offset.
struct Partition {
  uint64_t offset;
  int kind;
  uint32_t indexSID;
};
inline std::vector<Partition> partitions(const std::string& b)
{
  std::vector<Partition> out;
  if (b.size() < 40) return out;
  const uint64_t ripLen = be(b, b.size() - 4, 4);
  if (ripLen > b.size()) return out;
  size_t at = b.size() - ripLen;
  if (be(b, at, 4) != 0x060e2b34u || uint8_t(b[at + 13]) != 0x11) return out;
  at += 16;
  uint64_t len = uint8_t(b[at]);
  if (len & 0x80) {
    const int n = int(len & 0x7f);
    len = be(b, at + 1, n);
    at += n;
  }
  ++at;
  for (size_t p = at; p + 12 <= at + len - 4; p += 12) {
    const uint64_t off = be(b, p + 4, 8);
    if (off + 80 > b.size() || be(b, off, 4) != 0x060e2b34u) return {};
    // IndexSID after the versions, KAG, three partition offsets and the
    // header and index byte counts.
    out.push_back({off, uint8_t(b[off + 13]), uint32_t(be(b, off + 20 + 48, 4))});
  }
  return out;
}

// Start positions of the index table segments between two file offsets.
inline std::vector<long> segmentStarts(const std::string& b, size_t from, size_t to)
{
  static const unsigned char kKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                         0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  const std::string key(reinterpret_cast<const char*>(kKey), 16);
  std::vector<long> starts;
  for (size_t at = b.find(key, from); at != std::string::npos && at < to; at = b.find(key, at + 16)) {
    size_t p = at + 16;
    uint64_t len = uint8_t(b[p]);
    if (len & 0x80) {
      const int n = int(len & 0x7f);
      len = be(b, p + 1, n);
      p += n;
    }
    ++p;
    const size_t end = std::min(b.size(), size_t(p + len));
    while (p + 4 <= end) {
      const uint64_t tag = be(b, p, 2), n = be(b, p + 2, 2);
      p += 4;
      if (tag == 0x3f0c) starts.push_back(long(be(b, p, 8)));
      if (tag == 0x3f0a) break;
      p += n;
    }
  }
  return starts;
}

} // namespace xdcamtest
