// HDCAM SR frame groups: ten compressed frames kept together, as raw
// recordings and SDTI captures hold them. A group starts with the ten
// frames' sizes (32-bit little-endian words, 40 bytes in all); the frames
// follow one after the other from byte 40. The parse points into the
// caller's bytes (nothing is copied), so the bytes must outlive it.
//
// The frames' own coding is not looked at here: the groups the tests read
// are built by the tests around frames ffmpeg encoded.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HDCAMSR_GROUP_FRAMES 10u
#define HDCAMSR_GROUP_HEADER_BYTES 40u

typedef struct HDCAMSR_ENTRY {
  const uint8_t* data;  // null when the frame is empty
  uint32_t size;
} HDCAMSR_ENTRY;

typedef struct HDCAMSR_GROUP {
  int valid;               // every frame lies inside the bytes given
  uint32_t count;          // HDCAMSR_GROUP_FRAMES when valid, else 0
  HDCAMSR_ENTRY* entries;  // count entries
  uint32_t bytes;          // the group's bytes: header and frames
  // SDTI stream parses only (0 in a group): the last entry was cut by the
  // end of the bytes given, and how many of its bytes are still to come.
  uint32_t cut;
  uint32_t carry;
  uint32_t stream;         // 1: made by hdcamsrSdtiCreate
} HDCAMSR_GROUP;

// Splits `length` bytes into a group. `previous` (may be null) is the
// parse of the bytes before these, for callers that parse a stream in
// pieces; a group stands alone, so it is not needed. Null only when no
// memory is left; a group whose sizes run past `length` comes back with
// valid 0 and no entries.
HDCAMSR_GROUP* hdcamsrCreate(const void* bytes, uint32_t length, const HDCAMSR_GROUP* previous);

// SDTI captures. A deck sends its compressed frames as one continuous
// stream of items; the board's join of a captured frame (1080 blocks of
// 7680 bytes) carries the piece of it that fell into that frame.
//
// Each block that carries data starts with a 16-byte header: "SRBK", the
// block's place in the joined frame (16-bit little-endian, 0-1079), the
// payload bytes that follow the header (16-bit, at most 7664), the CRC-32
// (IEEE, as zlib's crc32) of that payload and four zero bytes. Blocks
// without the signature carry no data and are passed over (the join reads
// some card lines twice, and those copies never show the signature); a
// block with the signature but a wrong place, size or CRC makes the whole
// parse invalid (its data is damaged).
//
// The payloads, in block order, form the frame's piece of the stream. In
// it each item is an 8-byte header, "HSRF" and the item's size (32-bit
// little-endian, 1 to HDCAMSR_SDTI_ITEM_MAX), followed by the item's bytes.
// An item header is never split between frames: fewer than 8 bytes left,
// bytes without the "HSRF" signature, or a size of 0 end the frame's items.
// The last item may be cut by the end of the frame: its entry holds the
// bytes present, `cut` is 1 and `carry` counts the bytes still to come.
// When `previous` (the parse of the frame before) carries bytes, entry 0 of
// this parse is the rest of that item: its first min(carry, piece) bytes.
//
// The parse owns a copy of the stream's bytes (the blocks' payloads lie
// apart in the join), so it does not point into `bytes`. Null only when no
// memory is left or `bytes` is null.
#define HDCAMSR_SDTI_BLOCKS 1080u
#define HDCAMSR_SDTI_BLOCK_BYTES 7680u
#define HDCAMSR_SDTI_BLOCK_HEADER 16u
#define HDCAMSR_SDTI_BLOCK_PAYLOAD (HDCAMSR_SDTI_BLOCK_BYTES - HDCAMSR_SDTI_BLOCK_HEADER)
#define HDCAMSR_SDTI_ITEM_HEADER 8u
#define HDCAMSR_SDTI_ITEM_MAX (16u << 20)
HDCAMSR_GROUP* hdcamsrSdtiCreate(const void* bytes, uint32_t length, const HDCAMSR_GROUP* previous);

// Deletes a group or an SDTI parse (null is accepted).
void hdcamsrDelete(HDCAMSR_GROUP* group);

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32 of a fresh start).
uint32_t hdcamsrCrc32(const void* bytes, uint32_t length);

#ifdef __cplusplus
}
#endif
