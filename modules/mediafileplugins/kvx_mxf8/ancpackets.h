// The SMPTE ST 436 ancillary data element of a frame, made from the caption
// area of its frame record (flags and layout as dframe.h and kvcc.h give
// them):
//   0x2000   the area holds a whole element value from byte 4 (length >= 4);
//   0x20000  ancillary packets as a reader took them apart: 4 source bytes
//            (line, little-endian, wrapping, coding), DID, SDID, count and
//            the user data words, one after another;
//   0x1000   one CEA-708 CDP packet: DID at 4, SDID at 5, count at 6, the
//            words from 7;
//   0x100    CEA-608 byte pairs of field 1 (with 0x200 alternating with
//            field 2's): they go out a pair a frame, as ST 334 608 packets
//            on line 21 (and 284), the pairs a frame does not take waiting
//            for the next frames.
// Every copy is bounded by the area's 8 KB and the record's length; a data
// count is the count of the words copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace mxfw {

class AncPackets {
public:
  // Whether a frame record's caption flags and length carry captions this
  // class writes.
  static bool carriesCaptions(uint32_t flags, uint32_t length);
  // The element value for one frame (2 bytes, no packets, when the frame
  // has none and no 608 pair waits).
  void frameElement(uint32_t flags, uint32_t length, const uint8_t* area, uint32_t areaBytes,
                    std::vector<uint8_t>* value);
  // 608 pairs held back at most (about two minutes of one field at 29.97).
  static constexpr size_t kMaxWaiting = 4096;

private:
  struct Packet {
    uint16_t line;
    uint8_t wrapping;
    uint8_t did, sdid;
    const uint8_t* words;
    uint8_t count;
  };
  static void append(const Packet& p, std::vector<uint8_t>* value);
  std::deque<uint16_t> m_pairs[2]; // waiting 608 pairs of each field (first byte high)
  uint8_t m_pairBytes[2][3] = {};
};

} // namespace mxfw
