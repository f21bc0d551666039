// Tables of the first-frame probe: active format words (the AFD byte of
// the ancillary packet DID 0x41, SDID 0x05) as log texts, and AVC-Intra
// codes by picture width, frame rate and scan.
#pragma once

#include <cstdint>

namespace mxfplug {

// Text of bits 3 to 6 of the word; a word with its top bit set, or a
// value without a name, is unrecognised.
inline const char* MxfActiveFormatText(uint8_t word)
{
  if (word & 0x80) return "\nADF:UNRECOGNIZED ";
  switch ((word >> 3) & 0x0F) {
  case 0: return "\nADF:KVAFD_UNDEFINED ";
  case 2: return "\nADF:KVAFD_4x3_LETTER_16x9_FULL ";
  case 3: return "\nADF:KVAFD_4x3_LETTER14x9_16x9_CENTER ";
  case 4: return "\nADF:KVAFD_GREATER_THAN_16x9 ";
  case 8: return "\nADF:KVAFD_4x3_FULL_16x9_FULL ";
  case 9: return "\nADF:KVAFD_4x3_FULL_16x9_PILLAR ";
  case 10: return "\nADF:KVAFD_4x3_16LETTER_16x9_FULL ";
  case 11: return "\nADF:KVAFD_4x3_14LETTER_16x9_14PILLAR ";
  case 13: return "\nADF:KVAFD_4x3_FULL14CENTER_16x9_PILLAR14CENTER ";
  case 14: return "\nADF:KVAFD_4x3_16LETTER15CENTER_16x9_FULL14CENTER ";
  case 15: return "\nADF:KVAFD_4x3_16LETTER4CENTER_16x9_FULL4CENTER ";
  default: return "\nADF:UNRECOGNIZED ";
  }
}

// Bit 2: the coded frame is 16:9.
inline const char* MxfActiveFormatAspect(uint8_t word) { return (word & 0x04) ? "16:9\n" : "4:3\n"; }

// AVC-Intra code of a picture by width, integer frame rate (rate / scale,
// truncated) and scan; 0 when the table has none. Without parameter sets
// in the stream the 960 and 1440 rows do not apply, and 23 or 24 frames
// per second at 1920 give 'ai13'.
inline uint32_t MxfAvcIntraCode(int32_t width, uint32_t fps, bool interlaced, bool noParameterSets)
{
  int group = (fps == 25 || fps == 50) ? 0 : (fps == 29 || fps == 30 || fps == 59 || fps == 60) ? 1
              : (fps == 23 || fps == 24) ? 2 : -1;
  if (group < 0) return 0;
  if (noParameterSets && (width == 960 || width == 1440)) return 0;
  if (group == 2) return (noParameterSets && width == 1920 && !interlaced) ? 0x61693133u : 0;
  if (!interlaced) {
    switch (width) {
    case 960: return group == 0 ? 0x61693571u : 0x61693570u;
    case 1280: return group == 0 ? 0x61693171u : 0x61693170u;
    case 1440: return group == 0 ? 0x61693532u : 0x61693533u;
    case 1920: return group == 0 ? 0x61693132u : 0x61693133u;
    default: return 0;
    }
  }
  switch (width) {
  case 1440: return group == 0 ? 0x61693535u : 0x61693536u;
  case 1920: return group == 0 ? 0x61693135u : 0x61693136u;
  default: return 0;
  }
}

}  // namespace mxfplug
