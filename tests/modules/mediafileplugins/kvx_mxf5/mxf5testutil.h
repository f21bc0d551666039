// What the OP-Atom writer's tests share: quoting, and the pictures' sums
// of a file as ffmpeg decodes them.
#pragma once

#include <toolrun.h>

#include <string>

namespace mxf5test {

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// The framemd5 sums only: the header comments name the container's time
// base, which differs between a raw stream and a file.
inline std::string pictureSums(const std::string& path)
{
  const std::string all = lumrixtest::run("ffmpeg -v error -i " + q(path) + " -map 0:v -f framemd5 - 2>/dev/null");
  std::string out;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    if (!line.empty() && line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
    at = end + 1;
  }
  return out;
}

} // namespace mxf5test
