// One SMPTE RP 188 timecode as a board delivers it: the distributed-bits
// word and the two 32-bit halves of the 64-bit SMPTE 12M word, answered as a
// frame count, user bits and timecode type. Back-ends keep one holder per
// timecode source (LTC, VITC) and refresh it with each captured frame.
#pragma once

#include <stdint.h>

class CKVRP188 {
public:
  CKVRP188();
  virtual ~CKVRP188();

  // Stores the words; bit 0x10 of high says which field the pair belongs to.
  // Types 2 and 4 follow the drop-frame flag (bit 0x400 of low).
  void Set(uint32_t dbb, uint32_t high, uint32_t low);
  int32_t GetTcType();
  uint32_t GetUserBits();
  // Frame count of the timecode (TCCONV_ERROR as int32 when its digits are
  // not a timecode of the type).
  int32_t ToFrames();

  // Record operations of the capture and playout steps (devio_rp188ops.cpp).
  // A holder carries a timecode when its distributed-bits word is all ones
  // (a reading without its own DBB), or non-zero with a source byte other
  // than 0x80 or 0xFF (the board's "none" marks).
  bool HasTimecode() const;
  // Source byte 1 or 2: the timecode came from VITC (field 1 or 2).
  bool IsVitc() const;
  // The camera's record flag (bit 7 of field 2's low word, when field 1
  // has it set as well).
  bool IsRecordFlagSet() const;
  // Marks a count that was worked out rather than read.
  void SetDerived() { m_dbb |= 0x4000u; }
  // The eight user-bit groups from ub: nibbles 0-3 into the low word,
  // 4-7 into the high word.
  void SetUserBits(uint32_t ub);
  // 1 when the 64 bits hold an odd number of set bits.
  uint32_t Parity() const;
  // Writes a frame count (type -1: the holder's own, 2 and 4 by the
  // drop-frame flag) with the type's flag and parity bits; user bits stay.
  // False (nothing written) when the type cannot count it.
  bool SetFrames(int32_t frames, int32_t type = -1);
  // The camera clip names the user bits carry: the short one at out[0]
  // (9 bytes) and the long one at out[9] (17 bytes), each NUL-terminated,
  // holding only 'A'-'Z', '0'-'9' and '_' (anything else the bits would
  // spell becomes '_'). out holds at least 26 bytes. Always true.
  bool GetClipName(char* out) const;

  int32_t m_type;
  uint32_t m_dbb;
  uint32_t m_low;
  uint32_t m_high;
  uint32_t m_field1Low;
  uint32_t m_field1High;
  uint32_t m_field2Low;
  uint32_t m_field2High;
  uint32_t m_reserved[8];
};

// A timecode reading: three words, all -1 when nothing has been read.
struct TcPair {
  uint32_t word[3];
  void Init();
};
