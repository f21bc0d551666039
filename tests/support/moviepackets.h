// Reading a recorded movie back through ffmpeg's tools: the lines of a
// tool's text answer, the md5 column of framemd5, where one run of digests
// sits in another, and the video packets ffprobe lists (file position,
// size, key flag). Header only.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "toolrun.h"

namespace lumrixtest {

// The lines of `text` but empty ones and # comments.
inline std::vector<std::string> textLines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') out.push_back(l);
  return out;
}

// The md5 column of framemd5 lines (side data may follow it).
inline std::vector<std::string> framemd5Digests(const std::string& framemd5)
{
  std::vector<std::string> out;
  for (const std::string& l : textLines(framemd5)) {
    std::istringstream ls(l);
    std::string field;
    for (int i = 0; i < 6; ++i) std::getline(ls, field, ',');
    out.push_back(field.substr(field.find_first_not_of(' ')));
  }
  return out;
}

// Where `got` sits in `source` as a contiguous run; -1 when it does not.
inline long runAt(const std::vector<std::string>& got, const std::vector<std::string>& source)
{
  if (got.empty()) return -1;
  for (size_t i = 0; i + got.size() <= source.size(); ++i)
    if (std::equal(got.begin(), got.end(), source.begin() + long(i))) return long(i);
  return -1;
}

struct MoviePacket {
  uint64_t pos, size;  // pos 0 where ffprobe gives none
  bool key;
};

inline std::vector<MoviePacket> videoPackets(const std::string& file)
{
  std::vector<MoviePacket> out;
  for (const std::string& l :
       textLines(run("ffprobe -v error -select_streams v -show_entries packet=pos,size,flags -of csv=p=0 '" + file +
                     "'"))) {
    std::vector<std::string> f;
    std::istringstream ls(l);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    if (f.size() < 3) continue;
    out.push_back({f[1] == "N/A" ? 0 : std::stoull(f[1]), std::stoull(f[0]), f[2].find('K') != std::string::npos});
  }
  return out;
}

}  // namespace lumrixtest
