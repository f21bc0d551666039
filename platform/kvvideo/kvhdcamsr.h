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
} HDCAMSR_GROUP;

// Splits `length` bytes into a group. `previous` (may be null) is the
// parse of the bytes before these, for callers that parse a stream in
// pieces; a group stands alone, so it is not needed. Null only when no
// memory is left; a group whose sizes run past `length` comes back with
// valid 0 and no entries.
HDCAMSR_GROUP* hdcamsrCreate(const void* bytes, uint32_t length, const HDCAMSR_GROUP* previous);
void hdcamsrDelete(HDCAMSR_GROUP* group);

#ifdef __cplusplus
}
#endif
