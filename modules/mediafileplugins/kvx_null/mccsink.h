// The MCC text a caption sink writes: one line per frame with a CEA-708
// caption packet, its timecode and the ANC packet in hex, as MacCaption
// files hold them.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "dframe.h"

class MccSink {
public:
  ~MccSink();
  // Creates the file (replacing one of that name) and writes the header for
  // the timecode type (the low byte: 1 24, 2 30, 4 30 drop, 8 25, 16 50,
  // 32 60 drop, 64 60). False, with the reason, when it cannot be made.
  bool open(const std::string& path, uint32_t tcType, std::string* why);
  bool isOpen() const { return m_f != nullptr; }
  // One frame's record: its first timecode (a frame count) and the caption
  // area (4 source bytes, DID, SDID, count, the packet). A record whose area
  // does not hold the packet its count names is refused.
  bool write(const DFRAME& rec, std::string* why);
  // False when the file could not be written whole.
  bool close();

private:
  FILE* m_f = nullptr;
  uint32_t m_tcType = 2;
  bool m_ok = true;
};
