// Ancillary packets as a test lays them into a v210 frame buffer's lines.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

namespace ajatest {

// The 10-bit word of a byte with its two parity bits (ST 291).
inline uint16_t ancParity(uint8_t b)
{
  const uint16_t p = uint16_t(__builtin_popcount(b) & 1);
  return uint16_t(b | (p << 8) | ((p ^ 1) << 9));
}

// A packet's words, flag words to checksum; a checksum off by `bad` when
// asked.
inline std::vector<uint16_t> ancWords(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& data, uint16_t bad = 0)
{
  std::vector<uint16_t> w = {0x000, 0x3FF, 0x3FF, ancParity(did), ancParity(sdid), ancParity(uint8_t(data.size()))};
  for (uint8_t b : data) w.push_back(ancParity(b));
  uint32_t sum = 0;
  for (size_t i = 3; i < w.size(); ++i) sum += w[i] & 0x1FF;
  sum = (sum + bad) & 0x1FF;
  w.push_back(uint16_t(sum | ((~sum & 0x100) << 1)));
  return w;
}

// v210 luma sample i of a line (HD ancillary data rides in the luma).
inline void setLuma(uint8_t* line, uint32_t i, uint16_t v)
{
  const uint32_t k = 2 * i + 1;
  uint8_t* at = line + (k / 12) * 16 + ((k % 12) / 3) * 4;
  uint32_t w;
  memcpy(&w, at, 4);
  const uint32_t shift = 10 * ((k % 12) % 3);
  w = (w & ~(0x3FFu << shift)) | (uint32_t(v) << shift);
  memcpy(at, &w, 4);
}
inline uint16_t getLuma(const uint8_t* line, uint32_t i)
{
  const uint32_t k = 2 * i + 1;
  uint32_t w;
  memcpy(&w, line + (k / 12) * 16 + ((k % 12) / 3) * 4, 4);
  return uint16_t((w >> (10 * ((k % 12) % 3))) & 0x3FF);
}

} // namespace ajatest
