// Helpers of the index reader tests: shell quoting, the build's test
// programs, ffmpeg's stream-copy MD5s beside the reader's (through
// mfreadall), and command blocks.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "mediacmd.h"
#include "plugin_test_util.h"

namespace pt {

inline std::string q(const std::string& s) { return "'" + s + "'"; }

inline std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The MD5 column of ffmpeg's framemd5 of a stream copy of the pictures.
inline std::vector<std::string> packetMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l :
       lines(runText("ffmpeg -nostdin -v error -i " + q(path) + " -map 0:v -c copy -f framemd5 -")))
    if (l[0] != '#') {
      // The sixth column; side data may follow it.
      size_t at = 0;
      for (int k = 0; k < 5 && at != std::string::npos; ++k) at = l.find(',', at + 1);
      if (at == std::string::npos) continue;
      const size_t end = l.find(',', at + 1);
      std::string md5 = l.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      md5.erase(0, md5.find_first_not_of(' '));
      out.push_back(md5);
    }
  return out;
}

// Our reader's MD5 of each stored picture, through the host (mfreadall).
inline std::vector<std::string> ourMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(runText(q(toolPath("mfreadall")) + " -c " + q(path) + " 2>/dev/null"))) {
    const size_t m = l.find(" md5 ");
    if (l.rfind("frame ", 0) == 0 && m != std::string::npos) out.push_back(l.substr(m + 5));
  }
  return out;
}

// A command block with every field unset but the ones given.
inline MEDIACMD command(int32_t cmd, int32_t item, int32_t value)
{
  MEDIACMD c;
  memset(&c, 0xFF, sizeof c);
  memset(c.reserved, 0, sizeof c.reserved);
  c.marker = MEDIACMD_MARKER;
  c.size = sizeof c;
  c.command = cmd;
  c.flags = 0;
  c.item = item;
  c.value = value;
  memset(c.data, 0, sizeof c.data);
  return c;
}

}  // namespace pt
