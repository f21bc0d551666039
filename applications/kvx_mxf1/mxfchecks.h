// The checks of the MXF validator: what a file's header metadata must hold
// for a delivery type ("XDCAM", "IMF", "DCP"). One failed check is one
// line of the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mxfcheck {

struct Picture {
  std::string coding;     // family of the picture coding label ("MPEG-2", "H.264" ...)
  uint8_t codingUL[16] = {};
  uint32_t width = 0, height = 0; // frame size (both fields)
  bool interlaced = false;
  int32_t rateNum = 0, rateDen = 0;
  uint32_t hSub = 0, vSub = 0; // 0 when not given
  uint32_t depth = 0;
  uint32_t bitRate = 0;        // 0 when not given
};

struct Sound {
  uint32_t rate = 0, bits = 0, channels = 0;
  bool pcm = false;
};

struct Facts {
  std::string op;              // "OP1a", "OP-Atom" ...
  std::vector<Picture> pictures;
  std::vector<Sound> sounds;
  uint32_t essenceTracks = 0;  // file descriptors that describe one essence
};

// Reads the facts of an MXF file; false with the reason when it is no MXF
// file or its header metadata does not read.
bool readFacts(const char* path, Facts& facts, std::string& why);

// The failed checks of a type, one text each; false for an unknown type.
bool check(const std::string& type, const Facts& facts, std::vector<std::string>& failures);

// Family name of a picture coding label.
std::string codingName(const uint8_t* ul);

} // namespace mxfcheck
