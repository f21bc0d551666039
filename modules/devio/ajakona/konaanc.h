// Captions and ancillary data of an AJA channel's frames: what the record
// step finds in the vertical-interval lines of a capture (CEA-708 packets
// and every other packet listed in the SMPTE 436 layout, or CEA-608 line-21
// pairs of NTSC), and what the play step puts back into the lines of a
// frame it sends.
//
// The frame's caption area (DFRAME::caption, 8192 bytes) after a record:
//   0-3    0x80 0x80 0x80 0x80 (empty 608 pairs)
//   4..    the caption packet: DID, SDID, DC, DC user words (8 bits each);
//          captionLength = 7 + DC, or 4 without a caption packet
//   then   a 2-byte length of what follows, a 2-byte packet count N and N
//          entries: line (2), wrapping 1, coding 7, sample count S (2),
//          array count S (4), element size 1 (4), the S packet bytes
//          (DID, SDID, DC, user words), zeros to a multiple of 4.
// All numbers big-endian. Entries that would pass the end of the area are
// left out (and logged): the list never runs past its 8192 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

struct DFRAME;
class AjaCC608Decode;
class AjaCC608Encode;

// One packet found in a line: the line (counted from the frame buffer's
// first) and its 16-bit words (3 flag words, DID, SDID, DC, data, checksum).
struct KonaAncPacket {
  uint32_t line = 0;
  std::vector<uint16_t> words;
};

constexpr uint32_t kKonaAncArea = 8192;          // the frame's caption area
constexpr uint32_t kKonaAncSearchLines = 40;     // lines searched for packets
constexpr uint32_t kKonaAncPacketWords = 3840 / 2;

// What a list write kept.
struct KonaAncLayout {
  uint32_t captionFlags = 0;
  uint32_t captionLength = 0;   // the caption packet part (4 or 7 + DC)
  uint32_t listed = 0;          // entries written
  uint32_t dropped = 0;         // entries left out at the area's end
  uint32_t used = 0;            // bytes of the area written in all
};

// Writes the record layout of the packets into area (capacity bytes, at
// most kKonaAncArea). No packet: flags and length 0, bytes 0-3 still 0x80.
KonaAncLayout KonaWriteAncLayout(const std::vector<KonaAncPacket>& packets, uint8_t* area, uint32_t capacity);

// Walks a packet list (the 2-byte count first) of length bytes: fn gets each
// entry's line and its DID, SDID, DC, user-word bytes with their count. An
// entry that does not fit the length ends the walk; false then.
bool KonaReadAncList(const uint8_t* list, uint32_t length,
                     const std::function<void(uint32_t line, const uint8_t* bytes, uint32_t count)>& fn);

// A packet's 10-bit words (flag words, parity, checksum) from its DID,
// SDID, DC and user-word bytes; false when count is not 3 + DC.
bool KonaAncWords(const uint8_t* bytes, uint32_t count, std::vector<uint16_t>* words);

// Bytes of one vertical-interval line: v210 for frame-buffer format 0
// (width rounded up to 48 pixels), two bytes a pixel otherwise.
inline uint32_t KonaAncLineBytes(uint32_t width, uint32_t frameBufferFormat)
{
  return frameBufferFormat == 0 ? (width + 47) / 48 * 128 : width * 2;
}

// A recording name made of bytes a source sent (ANC bytes, user bits):
// only A-Z, 0-9 and _ are kept, lower-case letters raised; at most cap - 1
// characters, always terminated. Answers the characters written.
size_t KonaCleanName(const uint8_t* bytes, size_t count, char* out, size_t cap);

// The camera clip name of a dual-link capture (record trigger mode 16):
// area bytes 1272-1275 and 1296-1299, '_', the date as YYMMDD, '_', bytes
// 1276-1279, each part cleaned as above. False (out empty) when byte 1272
// is 0 or 255.
bool KonaCameraClipName(const uint8_t* area, int year, int month, int day, char* out, size_t cap);

// The owner's caption status and the decoders the record and play steps
// keep between frames.
struct KonaAncState {
  KonaAncState();
  ~KonaAncState();
  int32_t line608 = -1;       // line the 608 pairs were found on (-1 none)
  uint32_t field2Ms = 0;      // time of the last field-2 caption
  uint32_t flags = 0;         // 3 field 1, +0xC field 2, 0 nothing
  uint32_t cutLists = 0;      // captures whose list the area cut
  std::unique_ptr<AjaCC608Decode> decode608;
  std::unique_ptr<AjaCC608Encode> encode608;
  uint16_t cdpSequence = 0;   // of the CDPs the play step builds from 608 pairs
  // RP 215 film data: the line it was last found on (-1 unknown), the line
  // of the first DID 0x51 SDID 0x01 packet the capture's packet search
  // listed (-1 none), and the last decoded data.
  int32_t rp215Line = -1;
  int32_t listedRp215Line = -1;
  uint32_t rp215Length = 0;
  std::vector<uint8_t> rp215;
  // The last ancillary data read out of an audio pair (up to 1024 bytes).
  uint32_t audioAncLength = 0;
  std::vector<uint8_t> audioAnc;
};

constexpr uint32_t kKonaAudioAncBytes = 1024;
