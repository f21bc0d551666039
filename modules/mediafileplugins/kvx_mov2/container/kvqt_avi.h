// AVI and OpenDML records of the container library: one segment per RIFF
// chunk, its headers, streams, indexes and INFO texts.
#pragma once

#include "kvqt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sizes the pointer array embedded in the headers record, so a segment takes 1024 pointers (8192
// bytes with 8-byte pointers) however few streams it has. An index of 1024 or more would write
// past that array.
#define KVQT_AVI_MAX_STREAMS 1024
#define KVQT_AVI_MAX_RIFFS 256
// Sizes both the tag table and the text array of an INFO record, so a tag added to the table must
// come with a new count here.
#define KVQT_AVI_INFO_TAGS 23

typedef struct {
  uint32_t offset;   // from base_offset to the chunk's payload
  // Mask with 0x7FFFFFFF before using this as a byte count: 0x80001000 is a chunk of 4096 bytes
  // that is not a key frame.
  uint32_t size;     // bit 31: not a key frame
} kvquicktime_avi_chunk_index_entry_t;

typedef struct {
  kvquicktime_atom_t atom;
  kvquicktime_avi_chunk_index_entry_t* entries;
  int32_t num_entries, entries_allocated;
  int32_t longs_per_entry;
  int32_t index_type;
  // Kept in 64 bits because the entries hold 32-bit distances: base 0x100000000 plus offset 0x20
  // gives file position 0x100000020, beyond what an entry could express alone.
  int64_t base_offset;
  char tag[5];
  char chunk_id[5];
} kvquicktime_avi_chunk_index_t;

// The first three fields match the 16 bytes of an OpenDML super index entry (8 + 4 + 4). The
// pointer exists in memory only, so a table can't be read or written as one block.
typedef struct {
  int64_t index_offset;
  uint32_t index_size;
  uint32_t duration;
  kvquicktime_avi_chunk_index_t* index;
} kvquicktime_avi_super_index_entry_t;

typedef struct {
  kvquicktime_atom_t atom;
  int32_t longs_per_entry, index_subtype, index_type;
  char chunk_id[5];
  int32_t table_size, table_allocated;
  kvquicktime_avi_super_index_entry_t* table;
  uint32_t reserve_offset;
  int32_t reserve_size;
} kvquicktime_avi_super_index_t;

typedef struct {
  // Four characters with no room for a terminating zero: compare them by length, not with strcmp.
  // The five-byte ids elsewhere in this header do have that room.
  char fccType[4], fccHandler[4];
  // dwRate divided by dwScale is the stream's rate, so 30000 and 1001 mean about 29.97 frames per
  // second. A dwSampleSize of 0 marks samples of varying size.
  uint32_t dwFlags, dwReserved1, dwInitialFrames, dwScale, dwRate, dwStart, dwLength, dwSuggestedBufferSize,
      dwQuality, dwSampleSize;
  int16_t rcFrame[4];
} kvquicktime_avi_strh_t;

typedef struct {
  int32_t form;   // 0 WAVEFORMAT, 1 PCMWAVEFORMAT, 2 WAVEFORMATEX, 3 WAVEFORMATEXTENSIBLE
  uint16_t wFormatTag, nChannels;
  uint32_t nSamplesPerSec, nAvgBytesPerSec;
  uint16_t nBlockAlign, wBitsPerSample, cbSize;
  uint8_t* extra;
  int32_t extra_size;
  // In WAVEFORMATEXTENSIBLE the fields from here to the GUID take 2 + 4 + 16 = 22 bytes, which
  // cbSize counts as well.
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  uint32_t guid1;
  uint16_t guid2, guid3;
  uint8_t guid4[8];
} kvquicktime_avi_audio_format_t;

typedef struct {
  uint32_t biSize;
  // The height is signed because a bitmap header may give it as negative for rows stored top to
  // bottom; take its magnitude before computing a buffer size.
  int32_t biWidth, biHeight;
  uint16_t biPlanes, biBitCount;
  char biCompression[5];
  uint32_t biSizeImage, biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant;
  int32_t extra_size;
  uint8_t* extra;
} kvquicktime_avi_video_format_t;

typedef struct kvquicktime_avi_stream_s {
  kvquicktime_avi_super_index_t indx;
  int64_t strh_offset, junk_offset;
  kvquicktime_avi_strh_t strh;
  kvquicktime_avi_audio_format_t audio;
  kvquicktime_avi_video_format_t video;
  int64_t bytes_seen, samples_counted, blocks_counted;
  char chunk_id[5];
  int32_t is_audio, is_video, has_indx;
  kvquicktime_trak_t* trak;
  int64_t vbr_packets;   // compressed sound packets written
  int32_t byte_counted;  // sound counted in bytes (kvquicktime_set_avi_audio_sample_size)
} kvquicktime_avi_stream_t;

typedef struct {
  uint32_t dwMicroSecPerFrame, dwMaxBytesPerSec, dwReserved1, dwFlags, dwTotalFrames, dwInitialFrames, dwStreams,
      dwSuggestedBufferSize, dwWidth, dwHeight, dwScale, dwRate, dwStart, dwLength;
} kvquicktime_avi_avih_t;

typedef struct {
  int64_t avih_offset;
  kvquicktime_avi_avih_t avih;
  kvquicktime_atom_t hdrl;
  int64_t dmlh_offset;
  int32_t num_streams;
  kvquicktime_avi_stream_t* streams[KVQT_AVI_MAX_STREAMS];
} kvquicktime_avi_headers_t;

typedef struct {
  char* text[KVQT_AVI_INFO_TAGS];
} kvquicktime_avi_info_t;

// An idx1 entry on disk is 16 bytes, but the fifth id byte and its padding make this struct
// larger, so entries are converted field by field. Key frames are marked by a set flag (0x10)
// here, the reverse of bit 31 in the OpenDML index.
typedef struct {
  char chunk_id[5];
  uint32_t flags, offset, size;
} kvquicktime_avi_legacy_entry_t;

typedef struct {
  kvquicktime_atom_t atom;
  kvquicktime_avi_legacy_entry_t* entries;
  int32_t num_entries, entries_allocated;
} kvquicktime_avi_legacy_index_t;

typedef struct kvquicktime_avi_segment_s {
  kvquicktime_atom_t riff;
  kvquicktime_atom_t movi;
  kvquicktime_avi_headers_t headers;
  kvquicktime_avi_info_t info;
  kvquicktime_avi_legacy_index_t idx1;
  // The headers and INFO records are embedded by value, so they exist even when the chunk had
  // none. OpenDML continuation chunks carry no header list, which makes these flags the way to
  // tell.
  int32_t has_headers, has_info;
} kvquicktime_avi_segment_t;

extern const char* const kvquicktime_avi_info_tags[KVQT_AVI_INFO_TAGS];

kvquicktime_avi_segment_t* kvquicktime_avi_new_segment(kvquicktime_t* file);
void kvquicktime_avi_free_segment(kvquicktime_avi_segment_t* segment);
void kvquicktime_avi_read_segment(kvquicktime_t* file, kvquicktime_atom_t* riff);
int kvquicktime_avi_build_tracks(kvquicktime_t* file);
int32_t kvquicktime_avi_audio_chunk_samples(kvquicktime_avi_stream_t* stream, int32_t size, int32_t rate);
void kvquicktime_avi_add_audio_chunk(kvquicktime_trak_t* trak, int64_t position, int32_t size);
void kvquicktime_avi_add_video_chunk(kvquicktime_trak_t* trak, int64_t position, int32_t size, int key);
void kvquicktime_avi_info_to_user_data(const kvquicktime_avi_info_t* info, kvquicktime_user_data_t* udta);
void kvquicktime_avi_dump_segment(const kvquicktime_avi_segment_t* segment);
char* kvquicktime_strdup(const char* text);
// Extra bytes after a stream format; their count joins cbSize or biSize.
void kvquicktime_avi_set_wave_extradata(kvquicktime_avi_audio_format_t* format, const uint8_t* bytes, int32_t count);
void kvquicktime_avi_set_bitmap_extradata(kvquicktime_avi_video_format_t* format, const uint8_t* bytes, int32_t count);
// Sound counted in bytes (nothing in the suite calls it).
void kvquicktime_set_avi_audio_sample_size(kvquicktime_t* file, int track, int bits);

#ifdef __cplusplus
}
#endif
