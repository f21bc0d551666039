// The LXF packet walk and the readers of its packet headers, over any
// source of bytes (the file in the plug-in, memory in the fuzz target).
// Every size is checked against the source's size before it is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

namespace lxf {

constexpr uint32_t kMaxHeader = 472; // larger headers are refused
constexpr uint32_t kCommonHeader = 32;
constexpr uint32_t kCommonHeaderV1 = 40;

inline uint32_t le32(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Source {
public:
  virtual ~Source() = default;
  virtual int64_t size() const = 0;
  // Up to n bytes at `at` into buf, the count in *got; false on a read error.
  virtual bool read(int64_t at, void* buf, uint32_t n, uint32_t* got) = 0;
  virtual bool aborted() const { return false; }
  // Bytes passed over before a packet tag was found again.
  virtual void skipped(int64_t) {}
};

struct Packet {
  const uint8_t* header = nullptr; // kMaxHeader bytes; those past headerSize are zero
  uint32_t headerSize = 0;
  bool v1 = false;
  uint32_t type = 0;         // 0 video, 1 audio, 2 header
  uint32_t durationCode = 0;
  int64_t at = 0;            // the packet's first byte
  int64_t payload = 0;       // the byte after its header
};

enum class WalkEnd {
  Done,      // the end of the source, or a packet cut by it
  NoTag,     // stray bytes with no packet tag after them
  TooLarge,  // a header size above kMaxHeader
  HeaderCut, // a header shorter than the common header or past the end
};

// The offset of the next packet tag at or after `from`, -1 when none.
int64_t findTag(Source& src, int64_t from);

// Every packet in order. onPacket answers where the next packet starts, or
// -1 to end the walk (a packet cut by the end of the source).
WalkEnd walk(Source& src, const std::function<int64_t(const Packet&)>& onPacket);

struct Video {
  uint32_t format = 0;     // codec (low 4 bits), rate code, picture type
  uint32_t size = 0;       // the stored frame
  int64_t frameAt = 0;     // after the ancillary data
  int64_t ancAt = 0;       // the ancillary data
  uint32_t ancSize = 0;
  int64_t end = 0;         // -1 when the packet reaches past the source
  uint32_t codec = 0;
  uint32_t bitRateCode = 0;
  uint32_t rateValue = 0;  // Mb/s from the format's rate code
  uint32_t pictureFlags = 0; // 0x10000000 I, 0x80000000 P, 0x20000000 B
};
Video parseVideo(const Packet& p, int64_t sourceSize);

struct Audio {
  uint32_t bits = 16;      // 16, 20, 24 or 32 as stored
  uint32_t mask = 0;
  uint32_t channels = 0;   // 0 for a track mask not of whole pairs
  uint32_t perTrack = 0;   // bytes of each track
  uint32_t samples = 0;    // per track; 0 when the packet holds none usable
  int64_t end = 0;         // -1 when the packet reaches past the source
};
Audio parseAudio(const Packet& p, int64_t sourceSize);

// The sample groups of one track of an audio packet: each group is one
// frame's sound, its size following the rate's cadence from `groupsBefore`
// (the groups of earlier packets). A version-0 packet of at most 2001
// samples is one group. A rest shorter than a group is a group of its own
// (`uneven` says so), so no sample is lost.
std::vector<uint32_t> sampleGroups(uint32_t samples, bool v1, int32_t rateCode, bool twentyBit, uint64_t groupsBefore,
                                   bool* uneven);

// The end of a header packet, -1 past the source.
int64_t headerPacketEnd(const Packet& p, int64_t sourceSize);
// The timecode kind and packed start timecode of a header packet's first
// bytes; false when fewer than 64 were read.
bool parseHeaderInfo(const uint8_t* info, uint32_t got, bool v1, int32_t* kind, uint32_t* packedStart);

// A version-1 header extension: up to 20 entries of a length byte and
// that many bytes. Entry 4 of 16 bytes is a mask of formats (bit k in
// byte k / 8); exactly one of its first 96 bits names the picture size
// (k / 16) and the rate (k % 8).
struct Format {
  bool found = false;
  int32_t width = 0, height = 0;
  uint32_t rate = 0, scale = 1;
  int32_t rateCode = 0;
  bool hd = false;
};
Format parseFormatMask(const uint8_t* ext, uint32_t n);

} // namespace lxf
