// The loop file's layout: a 6144-byte little-endian header, then L records
// of S bytes that a recorder fills round and round. Parsing is kept free of
// the plug-in object so that hostile headers and audio areas can be fed to
// it directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xjqrecords.h"

namespace loopfmt {

constexpr uint32_t kHeaderBytes = 6144;
constexpr uint32_t kAudioArea = 65536;     // header word 3228
constexpr uint32_t kAudioAt = 512;         // pair 0's samples inside a record
constexpr uint32_t kPairBytes = 16384;     // room of one pair
constexpr uint32_t kCountAt = 16380;       // audio bytes per pair, inside pair 0's room
constexpr uint32_t kVideoAt = 66048;       // video bytes inside a record
constexpr uint32_t kTimecodeBytes = 38;    // DFRAME +36 onwards
constexpr uint32_t kCaptionAt = 38;
constexpr uint32_t kCaptionBytes = 474;    // DFRAME +80 onwards
constexpr uint32_t kCaptionCountAt = 470;  // inside the caption block
constexpr uint32_t kMaxPairs = 4;
// Samples of a pair must end before pair 0's byte count word.
constexpr uint32_t kMaxPairPayload = kCountAt - kAudioAt;  // 15868
constexpr uint32_t kMaxVideoBytes = 128u << 20;
constexpr uint32_t kMaxLength = 86400u * 120u + 1u;       // a day at 120 frames a second

// Header fields.
enum : uint32_t {
  kDataOffsetAt = 5,
  kFlagsAt = 9,
  kIdentAt = 13,
  kVersionAt = 28,
  kBuildAt = 32,
  kSystemAt = 36,
  kVideoRecordAt = 392,
  kAudioRecordAt = 1820,
  kRecordingAt = 3212,
  kLengthAt = 3216,
  kRecordedAt = 3220,
  kNewestAt = 3224,
  kAudioAreaAt = 3228,
  kVideoBytesAt = 3232,
  kRecordSizeAt = 3236,
  kVitcDeltaAt = 3240,
  kLtcDeltaAt = 3244,
};
constexpr uint32_t kMarkerFlag = 0x04;     // byte 9: audio framed by text markers
constexpr uint32_t kVersion = 0x00010000u;
constexpr uint32_t kBuild = 0x0800009Au;

inline uint32_t get32(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Video bytes a record keeps for a picture code and size; 0 for codes a
// loop cannot keep.
uint32_t loopVideoBytes(uint32_t fourcc, uint32_t width, int32_t height);
// Record size of V video bytes: V + 66048 rounded up to 4096.
uint32_t recordSize(uint32_t videoBytes);
// Records of a loop of `seconds` at rate/scale.
uint32_t loopLength(uint32_t seconds, uint32_t rate, uint32_t scale);

struct Header {
  uint32_t dataOffset = kHeaderBytes;
  bool markers = false;
  bool recording = false;
  uint32_t length = 0;     // L
  uint32_t recorded = 0;   // R
  uint32_t newest = 0;     // N
  uint32_t videoBytes = 0; // V
  uint32_t recordSize = 0; // S
  int32_t vitcDelta = 0;
  uint32_t ltcDelta = 0;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
};

// The header in `h` (n bytes) checked against itself: nullptr when it is a
// loop header this plug-in can follow, else the reason it is refused.
const char* parseHeader(const uint8_t* h, size_t n, Header* out);

// A pair's samples in a marked audio room (`room` bytes from the pair's
// start) of record `rec`: the head marker checked, the payload's offset and
// length found from the stored byte count and the tail marker. False when
// the head marker is missing or the payload does not lie in the room.
bool unmarkAudio(const uint8_t* room, uint32_t roomBytes, uint32_t pair, uint32_t rec, uint32_t stored,
                 uint32_t sampleBytes, uint32_t* offset, uint32_t* length);

} // namespace loopfmt
