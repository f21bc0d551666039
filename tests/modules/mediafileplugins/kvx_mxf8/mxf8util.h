// Helpers of the OP1a writer tests: the tools' folder, and a file's stored
// pictures as ffmpeg's stream copy and as our reader give them.
#pragma once

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "toolrun.h"

namespace mxf8test {

inline std::string tool(const char* name)
{
  const char* tools = getenv("LUMRIX_TOOLS");
  return std::string(tools ? tools : ".") + "/" + name;
}

inline std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The MD5 column of ffmpeg's framemd5 of a stream copy of the pictures.
inline std::vector<std::string> packetMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(lumrixtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 2));
  return out;
}

// The MD5 of each stored picture our reader gives (mfreadall -c).
inline std::vector<std::string> ourPacketMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(lumrixtest::run("'" + tool("mfreadall") + "' -c '" + path + "' 2>/dev/null"))) {
    const size_t m = l.find(" md5 ");
    if (l.rfind("frame ", 0) == 0 && m != std::string::npos) out.push_back(l.substr(m + 5));
  }
  return out;
}

} // namespace mxf8test
