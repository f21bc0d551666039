// Fuzz target: a KRW plane descriptor's code table (the first 64 bytes:
// sixteen code lengths and sixteen codes), a shift and a row length (the
// next two bytes), then coded bytes, decoded into a 64 x 32 plane.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "krwdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 66) return 0;
  uint16_t lengths[16], codes[16];
  memcpy(lengths, data, 32);
  memcpy(codes, data + 32, 32);
  const uint32_t shift = data[64] & 15;
  const size_t row = size_t(data[65] % 64) + 1;
  std::vector<uint16_t> samples(64 * 32, 0xABCD);
  const size_t done = krw::decodePlane(lengths, codes, data + 66, size - 66, samples.data(), samples.size(), shift, row);
  if (done > samples.size()) __builtin_trap();
  return 0;
}
