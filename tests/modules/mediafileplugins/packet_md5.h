// Stored packets as ffmpeg's framemd5 names them, for the tests that compare
// a reader's stored frames with ffmpeg's copy of the stream (libavutil).
#pragma once

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

namespace pt {

// The non-empty lines of a tool's output.
inline std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

inline std::string md5Hex(const uint8_t* data, size_t n)
{
  uint8_t sum[16];
  av_md5_sum(sum, data, int(n));
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

// The packet's own MD5 in a framemd5 line: the sixth field. Side data of
// the packet (ffmpeg's CPB properties of a first MPEG-2 picture, say)
// follows it as "S=n, size, md5" and is no part of the stored sample.
inline std::string packetMd5(const std::string& line)
{
  size_t at = 0;
  for (int i = 0; i < 5 && at != std::string::npos; ++i) at = line.find(',', at + 1);
  if (at == std::string::npos) return "";
  const size_t end = line.find(',', at + 1);
  std::string f = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  f.erase(0, f.find_first_not_of(' '));
  return f;
}

} // namespace pt
