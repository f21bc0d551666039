// Local media playlists (HLS form, .m3u8) read as one byte stream: the
// segments the playlist lists, in order, as if they were one file. Segment
// names are resolved against the playlist's folder and must stay inside it
// (absolute names, names with a scheme and names that climb out with ".."
// are refused). A playlist that is still being written is read again when
// its size or time changes. A master playlist is followed to its first
// variant. Not served: remote playlists, encrypted segments, byte ranges.
#pragma once

#include "kvtypes.h"

KV_EXTERN_C_BEGIN

// Opens a playlist; KV_INVALID_HANDLE_VALUE (last error set) when it cannot
// be read, lists no segment, or names a segment outside its folder.
KVHANDLE kvOSOpenM3U8(const char* path);
int kvOSCloseM3U8(KVHANDLE playlist);
// Reads up to `bytes` from the current position across segments; non-zero
// on success (0 bytes at the end).
int kvOSReadM3U8(KVHANDLE playlist, void* buffer, uint32_t bytes, uint32_t* done);
// Moves to an absolute byte position of the whole stream; answers the new
// position (the end when asked past it), -1 on failure.
int64_t kvOSSeekM3U8(KVHANDLE playlist, int64_t position);
// Bytes of all segments (the playlist is read again when it changed).
int64_t kvOSFileSizeM3U8(KVHANDLE playlist);
// Frames of the listed durations at rate / scale.
uint32_t kvOSLengthM3U8(KVHANDLE playlist, uint32_t rate, uint32_t scale);
// Byte offset of the segment that holds `seconds`, and in *into the time
// from that segment's start; -1 for a bad handle.
int64_t kvOSFindNearestM3U8(KVHANDLE playlist, double seconds, double* into);
// Number of segments, and whether the playlist says it has ended.
uint32_t kvOSSegmentsM3U8(KVHANDLE playlist, int* ended);

KV_EXTERN_C_END
