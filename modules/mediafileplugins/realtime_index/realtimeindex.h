// The real-time index (".rtin"): the sidecar a writer keeps beside a media
// file while the file grows, with one 64-byte entry per frame and track
// (where the frame's bytes lie, their length, timecodes, picture flags and
// PTS), and the readers that follow a recording through it. A flat
// little-endian file: a 512-byte header, one 4096-byte block per track, then
// entry blocks of 64 (or 8) entries. One index object is used by one thread
// at a time.
#pragma once

#include <stdint.h>

#include "xjqrecords.h"

struct RuZuvorFile;

// Open flags.
#define RUZUVOR_READ 0x80000000u
#define RUZUVOR_WRITE 0x40000000u
#define RUZUVOR_SMALL_BLOCKS 0x4u
#define RUZUVOR_NO_HEADER_REWRITES 0x8u

// Result codes.
enum : int32_t {
  RUZUVOR_NO_INDEX = -1,
  RUZUVOR_BAD_TRACK = -2,
  RUZUVOR_SEEK_FAILED = -3,
  RUZUVOR_WRITE_FAILED = -4,
  RUZUVOR_IO_FAILED = -5,
  RUZUVOR_VIDEO_NOT_FIRST = -6,
  RUZUVOR_NOTHING_ASKED = -8,
  RUZUVOR_NO_SUCH_TRACK = -9,
  RUZUVOR_TOO_LONG = -10,
  RUZUVOR_BUFFER_SMALL = -11,
};
#define RUZUVOR_NOT_FOUND 0x80000000u
#define RUZUVOR_MAX_TRACKS 34
#define RUZUVOR_NAME_UNITS 1876

extern "C" {

RuZuvorFile* ruZuvorOpen(const char* path, uint32_t flags, const uint8_t* id16);
int32_t ruZuvorClose(RuZuvorFile* index);
int32_t ruZuvorAddVideoTrack(RuZuvorFile* index, const XJQBITMAPHEADER* bitmapHeader, uint32_t scale, uint32_t rate,
                             const char* sourceNameUtf8, uint32_t sourceFileType);
int32_t ruZuvorAddAudioTrack(RuZuvorFile* index, const XJQWAVEFORMAT* waveFormat, uint32_t scale, uint32_t rate,
                             const char* sourceNameAnsi, uint32_t sourceFileType);
int32_t ruZuvorAddDataTrack(RuZuvorFile* index, const void* nonNull, uint32_t scale, uint32_t rate,
                            const char* sourceNameUtf8, uint32_t sourceFileType);
int32_t ruZuvorAddFrame(RuZuvorFile* index, uint32_t track, uint32_t frame, uint64_t offset, uint64_t size,
                        uint32_t timecode, uint32_t timecodeWord, uint32_t flags, uint32_t extra2, uint32_t extra1,
                        uint32_t timecode2, uint32_t timecode2Word, uint16_t extra3, uint64_t pts);
int32_t ruZuvorReadFrame(RuZuvorFile* index, uint32_t track, uint32_t frame, uint64_t* offset, uint64_t* size,
                         uint32_t* timecode, uint32_t* timecodeWord, uint32_t* flags, uint32_t* extra2,
                         uint32_t* extra1, uint32_t* timecode2, uint32_t* timecode2Word, uint16_t* extra3,
                         uint64_t* pts);
uint32_t ruZuvorFindTimecode(RuZuvorFile* index, uint32_t track, uint32_t baseFrame, int32_t hint,
                             uint32_t currentTimecode, uint32_t targetTimecode, int32_t* position, uint32_t* found,
                             double ratio);
int32_t ruZuvorGetVideoTrack(RuZuvorFile* index, uint32_t n, XJQBITMAPHEADER* format, uint32_t* scale,
                             uint32_t* rate, char* name, uint32_t* sourceFileType);
int32_t ruZuvorGetAudioTrack(RuZuvorFile* index, uint32_t n, XJQWAVEFORMAT* format, uint32_t* scale, uint32_t* rate,
                             char* name, uint32_t* sourceFileType);
int32_t ruZuvorGetDataTrack(RuZuvorFile* index, uint32_t n, uint32_t* scale, uint32_t* rate, char* name,
                            uint32_t* sourceFileType);
int32_t ruZuvorRefreshHeader(RuZuvorFile* index, uint32_t* version, uint32_t* blockSize, uint32_t* trackCount,
                             uint32_t* writingFlag, uint32_t* frameCount, uint8_t* id16);
int32_t ruZuvorGetAuxId(RuZuvorFile* index, uint8_t* out16);
int32_t ruZuvorSetAuxId(RuZuvorFile* index, const uint8_t* in16);
int32_t ruZuvorSetId(RuZuvorFile* index, const uint8_t* in16);
int32_t ruZuvorGetPrivateData(RuZuvorFile* index, uint32_t track, uint8_t* buffer, uint32_t* length);
int32_t ruZuvorSetPrivateData(RuZuvorFile* index, uint32_t track, const uint8_t* bytes, uint32_t length);
int32_t ruZuvorSetFrameCount(RuZuvorFile* index, uint32_t track, uint32_t count);
int32_t ruZuvorWriteSourceName(RuZuvorFile* index, const char* otherIndexPath, uint32_t n, const char* sourceNameAnsi);
int32_t ruZuvorWriteHeader(RuZuvorFile* index, int withTrackBlocks);
// pathOut holds 4096 bytes; "" when no such segment index exists.
int32_t ruZuvorSegmentName(RuZuvorFile* index, uint32_t frame, char* pathOut);

// The calls under the names the media readers and writers use.
int32_t ruZuvorAddEntry(RuZuvorFile* index, uint32_t track, uint32_t frame, uint64_t offset, uint32_t size,
                        uint32_t timecode1, uint32_t wordA, uint32_t flags, uint32_t wordB, uint32_t wordC,
                        uint32_t timecode2, uint32_t wordD, uint16_t wordE, uint64_t time);
int32_t ruZuvorSetTrackData(RuZuvorFile* index, uint32_t track, const uint8_t* bytes, uint32_t length);
int32_t ruZuvorGetTrackInfo(RuZuvorFile* index, uint32_t n, uint32_t* id, uint32_t* scale, uint32_t* rate, char* name,
                            uint32_t* fileType);
int32_t ruZuvorReadEntry(RuZuvorFile* index, uint32_t track, uint32_t entry, uint64_t* offset, uint64_t* size,
                         uint32_t* timecode1, uint32_t* wordA, uint32_t* flags, uint32_t* wordB, uint32_t* wordC,
                         uint32_t* timecode2, uint32_t* wordD, uint16_t* wordE, uint64_t* pts);
int32_t ruZuvorGetHeaderInfo(RuZuvorFile* index, uint32_t* version, uint32_t* blockSize, uint32_t* trackCount,
                             uint32_t* writingFlag, uint32_t* frameCount, uint8_t* id16);

}  // extern "C"
