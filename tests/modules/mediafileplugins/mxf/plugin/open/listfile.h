// List files of AS-02 bundles and KLV-coded AAF files: an OP1b header
// partition without essence whose source packages each have tracks of the
// given kinds and one network locator naming their essence file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace listfile {

// One source package: the kinds of its tracks (the byte of the standard
// data definitions: 1 picture, 2 sound, 3 data; or kOtherData) and its
// locator ("": none).
struct Package {
  std::vector<uint8_t> tracks;
  std::string url;
};

inline void Be(std::vector<uint8_t>& v, uint64_t x, int n)
{
  for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline std::vector<uint8_t> LocalSet(uint8_t setByte, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& items)
{
  std::vector<uint8_t> v;
  for (const auto& it : items) {
    Be(v, it.first, 2);
    Be(v, it.second.size(), 2);
    v.insert(v.end(), it.second.begin(), it.second.end());
  }
  std::vector<uint8_t> k = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                            0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, setByte, 0x00, 0x83};
  Be(k, v.size(), 3);
  k.insert(k.end(), v.begin(), v.end());
  return k;
}

inline std::vector<uint8_t> Id(uint8_t n) { return std::vector<uint8_t>(16, n); }

inline std::vector<uint8_t> Refs(const std::vector<uint8_t>& ids)
{
  std::vector<uint8_t> v;
  Be(v, ids.size(), 4);
  Be(v, 16, 4);
  for (uint8_t id : ids) {
    auto u = Id(id);
    v.insert(v.end(), u.begin(), u.end());
  }
  return v;
}

// The data definition of other data (not one of the standard three).
constexpr uint8_t kOtherData = 0xD0;

inline std::vector<uint8_t> TrackKind(uint8_t kind)
{
  if (kind == kOtherData)
    return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};
  return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, kind, 0x00, 0x00, 0x00};
}

inline std::vector<uint8_t> ListFile(const std::vector<Package>& packages)
{
  std::vector<uint8_t> header;
  auto add = [&](const std::vector<uint8_t>& set) { header.insert(header.end(), set.begin(), set.end()); };
  uint8_t next = 1;
  for (const Package& p : packages) {
    const uint8_t package = next++, descriptor = next++, locator = next++;
    std::vector<uint8_t> trackIds;
    for (size_t i = 0; i < p.tracks.size(); ++i) trackIds.push_back(next++);
    const uint8_t firstSequence = next;
    next = uint8_t(next + p.tracks.size());
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> items = {{0x3c0a, Id(package)}, {0x4403, Refs(trackIds)}};
    if (!p.url.empty()) items.push_back({0x4701, Id(descriptor)});
    add(LocalSet(0x37, items));
    for (size_t i = 0; i < p.tracks.size(); ++i)
      add(LocalSet(0x3b, {{0x3c0a, Id(trackIds[i])}, {0x4803, Id(uint8_t(firstSequence + i))}}));
    for (size_t i = 0; i < p.tracks.size(); ++i)
      add(LocalSet(0x0f, {{0x3c0a, Id(uint8_t(firstSequence + i))}, {0x0201, TrackKind(p.tracks[i])}}));
    if (p.url.empty()) continue;
    std::vector<uint8_t> utf16;
    for (char c : p.url) {
      utf16.push_back(0);
      utf16.push_back(static_cast<uint8_t>(c));
    }
    add(LocalSet(0x25, {{0x3c0a, Id(descriptor)}, {0x2f01, Refs({locator})}}));
    add(LocalSet(0x32, {{0x3c0a, Id(locator)}, {0x4001, utf16}}));
  }
  std::vector<uint8_t> b = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                            0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00, 0x83, 0x00, 0x00, 0x58};
  std::vector<uint8_t> v;
  Be(v, 1, 2); Be(v, 3, 2); Be(v, 1, 4);  // versions, KAG
  Be(v, 0, 8); Be(v, 0, 8); Be(v, 0, 8);  // this, previous, footer
  Be(v, header.size(), 8); Be(v, 0, 8);   // header and index byte counts
  Be(v, 0, 4); Be(v, 0, 8); Be(v, 0, 4);  // index SID, body offset, body SID 0
  const uint8_t op1b[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                            0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x0f, 0x00};
  v.insert(v.end(), op1b, op1b + 16);
  Be(v, 0, 4); Be(v, 16, 4);              // no essence containers
  b.insert(b.end(), v.begin(), v.end());
  b.insert(b.end(), header.begin(), header.end());
  return b;
}

// One package with a picture and a sound track whose locator names `url`.
inline std::vector<uint8_t> ListFile(const std::string& url) { return ListFile({{{1, 2}, url}}); }

}  // namespace listfile
