// Helpers shared by the sources of the container library.
#pragma once

#include "kvqt.h"

#include <stdlib.h>
#include <string.h>

// Bytes of the atom left after the current position (0 when past its end).
static inline int64_t kvqt_left(const kvquicktime_t* file, const kvquicktime_atom_t* atom)
{
  int64_t left = atom->end - file->file_position;
  return left > 0 ? left : 0;
}

// True while a reader may take one more child of `parent`: inside it and
// no read has failed.
static inline int kvqt_more_children(const kvquicktime_t* file, const kvquicktime_atom_t* parent)
{
  return file->file_position + 8 <= parent->end && !file->io_eof && !file->io_error && !file->damaged;
}

// Reads the next child header of `parent`; 0 when a usable child was read
// (its end inside the parent), else marks the movie damaged (a size that
// runs past the parent or below its own header) and answers 1.
int kvqt_read_child(kvquicktime_t* file, kvquicktime_atom_t* parent, kvquicktime_atom_t* child);

// A count of entries of `entry_size` bytes each read from a file: refused
// (movie marked damaged, answer 0) when the bytes left in the atom cannot
// hold them.
int kvqt_bounded_count(kvquicktime_t* file, const kvquicktime_atom_t* atom, int64_t count, int64_t entry_size,
                       const char* what);

void kvqt_mark_damaged(kvquicktime_t* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Grows an array of `elem` bytes to hold at least `need` entries (new ones
// zeroed); false (array unchanged) on overflow or when memory is short.
bool kvqt_grow(void** array, int32_t* allocated, int64_t need, size_t elem);

// Fast path of the byte readers: a read that lies inside the read cache.
static inline bool kvqt_cached(kvquicktime_t* file, void* out, int n)
{
  if (file->preload_data && !file->io_eof && !file->io_error && file->file_position >= file->preload_start &&
      file->file_position + n <= file->preload_end) {
    memcpy(out, file->preload_data + (file->file_position - file->preload_start), (size_t)n);
    file->file_position += n;
    return true;
  }
  return false;
}

static inline void kvqt_read_bytes(kvquicktime_t* file, void* out, int n)
{
  if (!kvqt_cached(file, out, n)) {
    if (kvquicktime_read_data(file, out, n) != n) memset(out, 0, (size_t)n);
  }
}

// A double from file values as a 64-bit integer: out-of-range values (and
// NaN) are clamped rather than converted with undefined results.
static inline int64_t kvqt_to_i64(double v)
{
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return (int64_t)v;
}

// Sums and products of file values saturate instead of overflowing.
static inline int64_t kvqt_sat_add(int64_t a, int64_t b)
{
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}
static inline int64_t kvqt_sat_mul(int64_t a, int64_t b)
{
  int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? (((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX) : r;
}

static inline uint32_t kvqt_be32(const uint8_t* b)
{
  return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}
static inline uint16_t kvqt_be16(const uint8_t* b) { return (uint16_t)((b[0] << 8) | b[1]); }
static inline void kvqt_put32(uint8_t* b, uint32_t v)
{
  b[0] = (uint8_t)(v >> 24);
  b[1] = (uint8_t)(v >> 16);
  b[2] = (uint8_t)(v >> 8);
  b[3] = (uint8_t)v;
}

// Container library II: until its atoms are served these hooks pass them by.
void kvqt_hook_read_udta(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_atom_t* atom);
void kvqt_hook_read_meta(kvquicktime_t* file, kvquicktime_atom_t* atom);
void kvqt_hook_build_text_maps(kvquicktime_t* file);
void kvqt_hook_timecode_fallback(kvquicktime_t* file, int vtrack);
void kvqt_hook_read_qtvr(kvquicktime_t* file);
int kvqt_hook_read_avi(kvquicktime_t* file);
void kvqt_hook_read_gmhd_tmcd(kvquicktime_t* file, kvquicktime_gmhd_t* gmhd, kvquicktime_atom_t* atom);
void kvqt_hook_write_udta(kvquicktime_t* file);

// Internal steps of opening, closing and the tables.
void kvqt_init_trak(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvqt_delete_trak(kvquicktime_trak_t* trak);
void kvqt_finish_trak(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvqt_finish_trak_read(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvqt_init_audio_map(kvquicktime_t* file, kvquicktime_audio_map_t* atrack, kvquicktime_trak_t* trak, int encode,
                         lkvqt_codec_info_t* info);
void kvqt_init_video_map(kvquicktime_t* file, kvquicktime_video_map_t* vtrack, kvquicktime_trak_t* trak, int encode,
                         lkvqt_codec_info_t* info);
void kvqt_free_audio_map(kvquicktime_audio_map_t* atrack);
void kvqt_free_video_map(kvquicktime_video_map_t* vtrack);
int kvqt_track_index_of(kvquicktime_t* file, kvquicktime_trak_t* trak);

// Read-side look-up tables of a track, built once after the open.
struct kvqt_trak_index_s {
  int64_t chunks;           // chunk count
  int64_t* chunk_first;     // first sample of each chunk, chunks + 1 entries
  int64_t samples;          // sample count by the sample-to-chunk table
  int64_t* size_prefix;     // sum of sample sizes before each sample, samples + 1 (null: fixed size)
  int64_t* stts_first;      // first sample of each time-to-sample entry, entries + 1
  int64_t* stts_time;       // start time of each time-to-sample entry, entries + 1
  int64_t* ctts_first;      // first sample of each composition-offset entry, entries + 1
  int64_t last_chunk;       // cursor of the last chunk found
};
void kvqt_build_index(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvqt_free_index(kvquicktime_trak_t* trak);
// Chunk holding `sample` and the chunk's first sample (index look-up); false
// when the sample lies past the chunks.
bool kvqt_index_chunk_of(kvquicktime_trak_t* trak, int64_t sample, int64_t* chunk, int64_t* first);

// Counts the steps the per-sample look-ups take (tests check that a
// whole-file read stays linear in its samples).
extern thread_local uint64_t kvqt_lookup_steps;
// Counts the reads that reach the file (tests check that an open reads its
// movie atom in one piece).
extern thread_local uint64_t kvqt_file_reads;
// This thread's counts, read through a call: the address checker misreads a
// thread-local taken from another unit of a test program.
uint64_t kvqt_lookup_steps_now();
uint64_t kvqt_file_reads_now();
void kvqt_free_texts(kvquicktime_t* file);
// The movie atom of the record's tree, written at the current position.
void kvqt_write_moov(kvquicktime_t* file);
// Text maps of a movie read, and their release at close.
void kvqt_build_text_maps(kvquicktime_t* file);
void kvqt_free_text_maps(kvquicktime_t* file);
// AVI: the open's reading step (0 when tracks were built) and the release.
int kvqt_read_avi(kvquicktime_t* file);
void kvqt_free_avi(kvquicktime_t* file);
// AVI writing around the chunk writer: before and after each chunk, key
// frames, and the close.
int kvqt_avi_before_chunk(kvquicktime_t* file);
void kvqt_avi_after_chunk(kvquicktime_t* file, kvquicktime_trak_t* trak, int64_t payload, int64_t size);
void kvqt_write_nrt_at_close(kvquicktime_t* file);
void kvqt_read_qtvr_nodes(kvquicktime_t* file);
void kvqt_write_qtvr_nodes(kvquicktime_t* file);
void kvqt_avi_set_audio_vbr(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvqt_avi_add_audio_packet(kvquicktime_trak_t* trak, int samples, int bytes);
void kvqt_avi_mark_key_frame(kvquicktime_t* file, kvquicktime_trak_t* trak, int64_t frame);
void kvqt_avi_close(kvquicktime_t* file);
// A bare movie record (defaults, no file) and its release.
kvquicktime_t* kvqt_new_record(void);
void kvqt_free_record(kvquicktime_t* file);
