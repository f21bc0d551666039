// Helpers of the writers' real-time index tests: ffprobe's packets of a
// file as (value position, size), and an index track's entries the same.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mxf8util.h"
#include "realtimeindex.h"
#include "toolrun.h"

namespace mxf8test {

using Places = std::vector<std::pair<uint64_t, uint64_t>>;

// ffprobe's packets of the selected streams, per stream index below
// `streams`: position + key and length, size; in file order.
inline std::vector<Places> packetsOf(const std::string& file, const char* select, int streams)
{
  std::vector<Places> out{size_t(streams)};
  for (const std::string& l :
       lines(lumrixtest::run(std::string("ffprobe -v error -select_streams ") + select +
                             " -show_entries packet=stream_index,pos,size -of csv=p=0 '" + file + "'"))) {
    const size_t a = l.find(','), b = l.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const int stream = std::stoi(l.substr(0, a));
    if (stream < 0 || stream >= streams) continue;
    out[size_t(stream)].push_back({std::stoull(l.substr(b + 1)) + 20, std::stoull(l.substr(a + 1, b - a - 1))});
  }
  return out;
}

// The first `count` entries of one track of an open index (fewer when it
// lacks one).
inline Places indexEntries(RuZuvorFile* index, uint32_t track, size_t count)
{
  Places out;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1, a, flags, b, c, tc2, d;
    uint16_t e;
    if (ruZuvorReadEntry(index, track, i, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts) != 0)
      return out;
    out.push_back({offset, size});
  }
  return out;
}

} // namespace mxf8test
