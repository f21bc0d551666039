// The IP settings file (".ipp"): the channel branches of the store as an
// ini-like text, and the reader that turns such a text back into store
// writes. Plain C++ over the key reader; files are the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv_app_base/ipconfig/ipkeys.h"

namespace ipcfg {

// The file's mark, its first line.
constexpr const char* kIppMark = "[CorvaneIpConfig]";

// True when the line begins with the mark (any case; the rest is ignored).
bool isIppMarkLine(const std::string& line);

// The file text of channels 0..channelCount-1 with flowCount audio flows
// (1..8), every value read from the store; nmosOverride is the global one.
std::string buildIppText(const IpKeyReader& read, int channelCount, int flowCount, uint32_t nmosOverride);

struct IppRead {
  bool valid = false;    // the first line carries the mark
  bool stopped = false;  // a section numbered below the first one ended the read
  std::vector<IpWrite> writes;
};

// Reads a settings text (LF or CRLF lines). The first section lands in
// channel 0; sections that fall past channelCount and per-flow keys past
// flow 7 are ignored, as are lines it does not know.
IppRead parseIppText(const std::string& text, int channelCount);

} // namespace ipcfg
