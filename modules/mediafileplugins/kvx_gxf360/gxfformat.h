// GXF (SMPTE 360) packet layouts: the 16-byte packet header, the map, the
// field locator table, the unified material format packet, the media
// preamble and the timecode and ancillary payloads. Pure functions over
// bytes already read, so the file reader and the fuzz target share them;
// every length is checked against the bytes given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace gxf {

constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kPreambleBytes = 16;
constexpr uint32_t kMaxFltEntries = 1000;
constexpr uint32_t kAudioPacketSamples = 32768;
constexpr uint32_t kMaxCaptionBytes = 220;

enum PacketType : uint8_t {
  kMap = 0xBC,
  kMedia = 0xBF,
  kEndOfStream = 0xFB,
  kFieldLocator = 0xFC,
  kUmf = 0xFD,
};

// Media types (track type - 0x80) by handling.
enum class MediaKind { Video, Timecode, Audio, Ancillary };
MediaKind kindOfMediaType(uint8_t mediaType);

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

// The leader (four zero bytes, 0x01) and the trailer (0xE1 0xE2) of a
// packet header: its type and whole length (header included).
bool readPacketHeader(const uint8_t* p, uint8_t* type, uint32_t* length);
// What the probe asks besides: the reserved bytes 10-13 are zero.
bool probeHeader(const uint8_t* p);

enum class Parse { Ok, Bad };

struct MapTrack {
  uint8_t type = 0;     // media type + 0x80
  uint8_t number = 0;
  uint32_t items = 0;
};

// What the map packet says of the material and its tracks.
struct MapInfo {
  uint32_t firstField = 0;       // material tag 0x41
  uint32_t lastField = 0;        // material tag 0x42: the video length in fields
  std::vector<MapTrack> tracks;
  int32_t vbiLines = -1;         // "sl " of the MPEG auxiliary text
  uint32_t rateCode = 0;         // 0x50; 0 = none
  int32_t linesCode = -2;        // 0x51; -2 = none
  uint32_t fieldsPerFrame = 0;   // 0x52 of the first track that has one
  bool timecodeAux = false;      // a timecode track's auxiliary value (0x4D)
  uint32_t timecodeValue = 0;    // its first 32 bits, little-endian
  // Audio format from the first audio track.
  uint32_t audioBits = 0;
  uint32_t audioTracks = 0;
  uint32_t compressedAudio = 0;        // two for every AC-3 or compressed track
  std::vector<uint8_t> audioCompressed; // per audio track in map order
  int32_t firstCompressedTrack = -1;
};
// `aborted` (may be null) is asked between items: a load stopped mid-map
// fails with "GXF: map packet read err...".
Parse parseMap(const uint8_t* payload, size_t n, MapInfo* out, std::string* why, bool (*aborted)() = nullptr);

struct Flt {
  uint32_t fieldsPerEntry = 0;
  std::vector<uint32_t> entries; // file offsets in 1024-byte units
};
// A count of 0 is taken as one entry; above 1000 the table is refused. A
// table shorter than its count keeps the entries present (`short` set).
Parse parseFlt(const uint8_t* payload, size_t n, Flt* out, bool* shortTable, std::string* why);

struct UmfMedia {
  uint32_t length = 0;
  uint32_t trackType = 0;
  uint32_t sampleRate = 0;
  uint16_t bits = 0;
};

struct Umf {
  uint8_t flags = 0;             // 1 first, 2 last, 3 both
  uint32_t materialFlags = 0;
  uint16_t audioChannels = 0;
  std::vector<UmfMedia> media;
};
// A packet that is not a first one (flags 0 or 2) is answered with its
// flags only.
Parse parseUmf(const uint8_t* payload, size_t n, Umf* out, std::string* why);

struct Preamble {
  uint8_t mediaType = 0;
  uint8_t track = 0;
  uint32_t field = 0;
  uint8_t info[4] = {};
  uint8_t pictureType() const { return info[0] & 3; }
  uint32_t mpegSize() const { return uint32_t(info[1]) << 16 | uint32_t(info[2]) << 8 | info[3]; }
  uint16_t firstSample() const { return be16(info); }
};
Preamble parsePreamble(const uint8_t* p);

// The first 8 bytes of a timecode payload: digits in the low nibbles,
// user bits in the high ones.
struct Timecode {
  uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  uint32_t userBits = 0;
};
Timecode parseTimecodePayload(const uint8_t* p);

struct Caption {
  uint8_t bytes[kMaxCaptionBytes] = {};
  uint16_t length = 0;
  uint32_t kind = 0; // 0x1000 caption distribution, 0x2000 subtitles
};
// Walks the blocks of an ancillary payload from offset 76 and calls `kept`
// for every caption or subtitle packet; a block that would reach past the
// payload ends the walk.
template <typename F> void walkAncillary(const uint8_t* payload, size_t n, F kept);
// The sound slot (1-16) of an audio track number: compressed tracks keep
// none, and the PCM tracks after them close up so their channels stay
// within the count left for PCM. 0 for a track that is not kept.
uint32_t audioSlot(const std::vector<uint8_t>& compressed, uint32_t track);

bool ancillaryPacket(const uint8_t* block, size_t room, Caption* out, size_t* blockBytes);

template <typename F> void walkAncillary(const uint8_t* payload, size_t n, F kept)
{
  size_t at = 76;
  const size_t end = n < 65536 ? n : 65536;
  while (at + 4 <= end) {
    Caption c;
    size_t step = 0;
    const bool got = ancillaryPacket(payload + at, end - at, &c, &step);
    if (step == 0) break;
    if (got) kept(c);
    at += step;
  }
}

// The description of a track type, for the log; null for unknown types.
const char* trackTypeText(uint8_t type);

} // namespace gxf
