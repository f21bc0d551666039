// HDCAM SR layouts: the writer's codec table, the code a video record
// stands for, and each code's content package (sizes, rates, picture
// description), laid out by the profile writers' XDCAM library in its
// XAVC shape.
#pragma once

#include <cstdint>
#include <string>

#include "kvmxf10utils.h"

namespace mxf9 {

// Four-character codes as the codec table gives them: the first letter
// in the most significant byte ("Sr4d" is 0x53723464).
constexpr uint32_t fcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kHDSR = fcc("HDSR"), kHDS4 = fcc("HDS4");

struct CodecRow {
  const char* name;
  const char* description;
  uint32_t code;
};
constexpr uint32_t kCodecRows = 36;
const CodecRow& codecRow(uint32_t row); // row < kCodecRows

// A code of the table (or HDSR, HDS4) in either byte order, as the table
// writes it; 0 for any other code.
uint32_t tableCode(uint32_t code);

// The code a video record with these codes, height, stream rate (as the
// record holds it: 25, 2997 or 30000 ...) and field pictures stands for:
// handler HDSR by height and rate, compression HDS4 by rate; else the
// compression (or handler) itself.
uint32_t mapCode(uint32_t handler, uint32_t compression, uint32_t height, uint32_t rate, bool fields);

// One picture size set: the payload a full frame has, its slot, the bit
// rate.
struct Sizes {
  uint32_t payload = 0, slot = 0, bitRate = 0;
};

struct Shape {
  mxfw::XdcamSetup setup; // sizes of the full set; timecodes left to the caller
  Sizes full, half;       // half.payload 0: none
  int32_t timecodeType = -1; // -1: the host's (each row's own is not drop-frame)
  uint32_t editUnit(const Sizes& z) const
  {
    return 512 + z.slot + setup.channels * setup.soundSlot + setup.ancSlot;
  }
};

// The shape of `code` for a record of this width, height and whole
// frame rate. False with the reason ("UnsupportedFrameRate",
// "UnsupportedHeight", "UnsupportedCodec") otherwise.
bool shapeOf(uint32_t code, uint32_t width, uint32_t height, uint32_t frameRateInt, bool fields, Shape* s,
             std::string* why);

// The first picture decides the sizes for the whole file: the full set
// for a picture of the full payload, the half set for any other (`full`
// becomes it). False when there is no half set or the picture does not
// fit the slot.
bool chooseSizes(uint32_t firstBytes, Shape* s, std::string* why);

} // namespace mxf9
