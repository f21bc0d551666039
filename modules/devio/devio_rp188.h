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
