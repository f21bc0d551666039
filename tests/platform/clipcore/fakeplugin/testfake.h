// The test plug-ins kvx_testfake, kvx_testfake2 and kvx_testfake22: what
// they export for tests and the content they synthesize, so tests can check
// frames byte for byte.
//
// A media file of theirs is one text line:
//   TFK1 w=64 h=16 fcc=yuv2 frames=10 rate=25 scale=1 bits=16 pairs=1 seed=3
// (fcc: yuv2, v210, i420, bgra or avc1; bits 16, 24 or 32, in words of
// word= bytes when given; pairs of audio
// channels 0-8). Names ending in ".NULLYCBCR" or starting with "fake://" need
// no file and take the defaults above. Names containing "failopen" fail to
// open (and "fail2" in kvx_testfake2); "throwopen" throws from Open;
// "parent" opens "fake://child" through the host inside Open and closes it
// in Close; the
// probe of kvx_testfake refuses names containing "refuse1", that of
// kvx_testfake2 those containing "lowpref". A read of frame
// TESTFAKE_THROW_FRAME throws. A source whose line has hold=1 reads no
// picture while testfakeHoldReads(1) holds them.
#pragma once

#include <stdint.h>

#include <atomic>

struct TestFakeCounters {
  std::atomic<int> constructed{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> opened{0};      // Open calls
  std::atomic<int> closed{0};      // Close calls on an open object
  std::atomic<int> probes{0};
  std::atomic<int> writes{0};
  std::atomic<int> overlaps{0};    // calls that found another call running on the same object
  std::atomic<int> heldReads{0};   // picture reads waiting at the hold now
  // The display colours (item 64016) last set on a source, and how many times.
  std::atomic<int> colourSets{0};
  std::atomic<int32_t> colourSpace{0}, colourTransfer{0};
  std::atomic<uint32_t> lastCtorArg{0};
  std::atomic<uint32_t> lastOpenFileType{0};
  std::atomic<uint32_t> lastProbeFlags{0};
  // The last frame a writer took: its type, its length and its first bytes.
  std::atomic<uint32_t> lastWriteType{0};
  std::atomic<uint32_t> lastWriteBytes{0};
  uint8_t lastWrite[64] = {};
};

typedef TestFakeCounters* (*PFN_testfakeCounters)();
typedef void (*PFN_testfakeHoldReads)(int on);

#define TESTFAKE_THROW_FRAME 0x7FFFFFF0u
#define TESTFAKE_TITLE "fake title"
#define TESTFAKE_START_TC 90000

// Picture byte i of a frame.
inline uint8_t testfakeVideoByte(uint32_t seed, uint32_t frame, uint32_t i)
{
  return (uint8_t)(frame * 7u + i * 13u + seed * 101u);
}

// Sample of channel c at position p, as a left-justified 32-bit value; a
// file of n bits keeps its top n bits.
inline uint32_t testfakeAudioWord(uint32_t seed, uint64_t p, uint32_t c)
{
  return (uint32_t)(p * 2654435761u + c * 40503u + seed * 977u) & 0xFFFFFF00u;
}
