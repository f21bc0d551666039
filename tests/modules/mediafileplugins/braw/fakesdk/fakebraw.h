// Layout of the test clips the stand-in kit reads: this header, then
// metaCount entries (16-bit length and bytes of the key, then of the value),
// then the pictures (width x height x 3 16-bit RGB, little-endian), then the
// sound (samples x channels x bits / 8, interleaved).
#pragma once

#include <stdint.h>

namespace fakebraw {

#pragma pack(push, 1)
struct Header {
  char magic[8];  // "FAKEBRAW"
  uint32_t width, height, frames;
  float fps;
  uint32_t dropFrame;
  char timecode[16];
  uint32_t channels, bits, rate, samples;
  uint32_t metaCount;
};
#pragma pack(pop)

} // namespace fakebraw
