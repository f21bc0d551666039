// The parts of a received compound RTCP packet, over memory only: each
// part's length is checked against what is left, and a sender report or a
// goodbye is read only within its own part.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace rtcpparts {

constexpr uint8_t kSR = 200, kRR = 201, kSDES = 202, kBYE = 203;

struct Part {
  uint8_t type = 0;
  uint8_t count = 0;  // the five low bits of the first byte
  uint32_t ssrc = 0;
  const uint8_t* bytes = nullptr;
  size_t length = 0;  // with its header
};

// The parts up to the first that is not version 2 or runs past the end.
std::vector<Part> Split(const uint8_t* packet, size_t size);

struct SenderReport {
  uint32_t ntpSeconds = 0, ntpFraction = 0, rtpTimestamp = 0;
};
// A sender report's times; false when the part is not a whole one.
bool ReadSenderReport(const Part& part, SenderReport* out);

// The sources a goodbye names, as far as its part holds them.
std::vector<uint32_t> ByeSources(const Part& part);

}  // namespace rtcpparts
