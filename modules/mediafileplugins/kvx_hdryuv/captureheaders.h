// The headers of raw picture files that describe themselves: ".vcap"
// capture files, ".omv" files, IO Industries camera files and the footer of
// Magic Lantern recordings. Pure parsers of the header bytes, every field
// checked before it is used; the plug-in opens and reads the files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace capture {

constexpr size_t kVcapHeaderBytes = 512;
constexpr size_t kOmvHeaderBytes = 512;
constexpr size_t kIoIndustriesHeaderBytes = 20;
constexpr size_t kMagicLanternFooterBytes = 192;

// A ".vcap" header: 2vuy pictures of `bytes` each, placed every `stride`
// bytes from `first` (the alignment, at least 4096).
struct Vcap {
  int32_t width = 0, height = 0;
  uint32_t rate = 0, scale = 0, bytes = 0, frames = 0, alignment = 0;
  uint32_t stride = 0;
  uint64_t first = 0;
};
bool ParseVcap(const uint8_t* head, Vcap* out, std::string* why);

// An ".omv" header: text fields split by '|', then the geometry of 32-bit
// frames that start at `first`.
struct Omv {
  uint32_t width = 0, height = 0, bytes = 0, rate = 0, frames = 0;
  size_t first = 0;
};
bool ParseOmv(const uint8_t* head, Omv* out, std::string* why);

// An IO Industries header: width, height, bits a sample, frames.
struct IoIndustries {
  uint32_t width = 0, height = 0, bits = 0;
  int32_t frames = 0;
};
enum class Match { No, Refused, Yes };
// No: not such a header (the file is something else); Refused: such a
// header that describes no pictures.
Match ParseIoIndustries(const uint8_t* head, IoIndustries* out, std::string* why);

// A Magic Lantern footer ("RAWM"): the picture (the recorded size when it is
// not the sensor's), bytes of a packed line and of a frame, the rate x 1000
// and the active area when it lies inside the picture.
struct MagicLantern {
  uint32_t width = 0, height = 0, pitch = 0, frameBytes = 0, frames = 0, fps1000 = 0;
  uint32_t black = 0, white = 0;
  bool hasActiveArea = false;
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  bool knownPattern = false, knownVersion = false;
};
bool IsMagicLanternFooter(const uint8_t* foot);
bool ParseMagicLantern(const uint8_t* foot, MagicLantern* out, std::string* why);

// Sample x of a line of 14-bit packed samples: a most-significant-first
// run of bits over little-endian 16-bit words (eight samples in 14 bytes).
// `bytes` bounds the line; bits past it read as 0.
inline uint16_t UnpackMl14(const uint8_t* line, uint32_t bytes, uint32_t x)
{
  const uint32_t bit = x * 14, word = bit / 16;
  const auto at = [&](uint32_t w) {
    return 2 * w + 1 < bytes ? uint32_t(line[2 * w]) | uint32_t(line[2 * w + 1]) << 8 : 0u;
  };
  const uint32_t pair = at(word) << 16 | at(word + 1);
  return uint16_t((pair >> (32 - 14 - bit % 16)) & 0x3FFFu);
}

} // namespace capture
