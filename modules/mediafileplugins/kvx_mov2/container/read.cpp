// Track positions, sample arithmetic and reading of frames, chunks and
// packets.
#include "kvqt_private.h"

#include <kvos.h>

#include <algorithm>
#include <vector>

// Turns a sample or frame number into a chunk, a file offset and a time, then reads the bytes
// found there. Positions go through the sample-to-chunk table to a chunk and its first sample,
// through the offset table to a file position, and then forward by the sizes of the samples in
// between. Prefix arrays in the track's index replace the table walks where they exist. The
// setters store the position and cursors in the track maps, and the readers set the file position,
// clear io_error and then read. Most failures come back as 0 or -1, so a caller has to check the
// result.
static kvquicktime_stbl_t* stbl_of(kvquicktime_trak_t* trak) { return &trak->mdia.minf.stbl; }

// The unit depends on the track: sound answers total duration, other tracks a number of samples.
// Two sound packets of 1024 answer 2048, while two video frames of 1024 answer 2.
extern "C" int64_t kvquicktime_track_samples(kvquicktime_t*, kvquicktime_trak_t* trak)
{
  kvquicktime_stts_t* stts = &stbl_of(trak)->stts;
  int64_t total = 0;
  if (trak->mdia.minf.is_audio) {
    for (int32_t i = 0; i < stts->total_entries; i++)
      total = kvqt_sat_add(total, kvqt_sat_mul(stts->table[i].sample_count, stts->table[i].sample_duration));
  } else if (trak->mdia.minf.is_caption && stts->total_entries && stts->table[0].sample_duration) {
    // Captions are counted in multiples of the first entry's duration. With a first duration of
    // 100, an entry of 3 samples lasting 200 each adds 3 * 200 / 100 = 6.
    for (int32_t i = 0; i < stts->total_entries; i++)
      total = kvqt_sat_add(total, kvqt_sat_mul(stts->table[i].sample_count, (int64_t)stts->table[i].sample_duration /
                                                                                  stts->table[0].sample_duration));
  } else {
    for (int32_t i = 0; i < stts->total_entries; i++) total += stts->table[i].sample_count;
  }
  return total;
}

// Samples a chunk spans in the units of the time-to-sample table: for sound
// whose entries last more than one sample, packets times their duration.
static int64_t audio_scale(kvquicktime_trak_t* trak)
{
  kvquicktime_stts_t* stts = &stbl_of(trak)->stts;
  if (!trak->mdia.minf.is_audio || !stts->total_entries) return 1;
  int32_t d = stts->table[0].sample_duration;
  // The first entry's duration stands for the whole track, so later entries with other durations
  // do not change the scale.
  return d > 1 ? d : 1;
}

extern "C" void kvquicktime_chunk_of_sample(int64_t* chunk_sample, int64_t* chunk, kvquicktime_trak_t* trak,
                                            int64_t sample)
{
  // Both results are set before the first return, so an empty table or a negative sample answers
  // chunk 0 starting at sample 0.
  kvquicktime_stsc_t* stsc = &stbl_of(trak)->stsc;
  *chunk_sample = 0;
  *chunk = 0;
  if (stsc->total_entries == 0 || sample < 0) return;
  int64_t scale = audio_scale(trak);
  // The index is asked only at scale 1; with longer packets, or when it gives no answer, the walk
  // below decides.
  if (scale == 1 && kvqt_index_chunk_of(trak, sample, chunk, chunk_sample)) return;
  // Walk the entries: each covers a run of chunks of equal length.
  int64_t running = 0;
  for (int32_t e = 0; e < stsc->total_entries; e++) {
    kvqt_lookup_steps++;
    // Chunk numbers in the table start at 1 and chunks here at 0. A stored 0 is read as 1, so
    // first_chunk cannot become negative.
    int64_t first_chunk = std::max<int64_t>(stsc->table[e].chunk, 1) - 1;
    int64_t per = (int64_t)std::max<int32_t>(stsc->table[e].samples, 0) * scale;
    // An entry with no samples would otherwise divide by zero below.
    if (per == 0) per = 1;
    bool last = e + 1 == stsc->total_entries;
    // The last entry has no successor and runs on without end. Entries out of order give 0 chunks
    // and are passed over.
    int64_t chunks = last ? INT64_MAX : std::max<int64_t>((int64_t)stsc->table[e + 1].chunk - 1 - first_chunk, 0);
    // A table may claim runs no file holds (2^31 chunks of 2^62 samples):
    // compared by division, and only a run short of the sample is added,
    // so running never passes the sample.
    int64_t k = (sample - running) / per;
    // With entries (chunk 1, 10 samples) and (chunk 3, 5 samples) and sample 27, the first run
    // holds 2 chunks and k is 2, so running becomes 20. In the last run k is (27 - 20) / 5 = 1,
    // which gives chunk 3 starting at sample 25.
    if (last || (chunks > 0 && k < chunks)) {
      *chunk = kvqt_sat_add(first_chunk, k);
      *chunk_sample = running + k * per;
      return;
    }
    running += chunks * per;
  }
}

// Answers the table's own count, without the duration scale that kvquicktime_chunk_of_sample
// applies. The search relies on entries sorted by first chunk; a chunk before the first entry gets
// that entry's count.
extern "C" int64_t kvquicktime_chunk_samples_stsc(kvquicktime_trak_t* trak, int64_t chunk)
{
  kvquicktime_stsc_t* stsc = &stbl_of(trak)->stsc;
  if (!stsc->total_entries) return 0;
  // Last entry whose first chunk is at most chunk + 1.
  int32_t lo = 0, hi = stsc->total_entries - 1;
  while (lo < hi) {
    // Rounds up, because lo = mid would make no progress with hi = lo + 1 if the middle were
    // rounded down.
    int32_t mid = (lo + hi + 1) / 2;
    if (stsc->table[mid].chunk <= chunk + 1)
      lo = mid;
    else
      hi = mid - 1;
  }
  return stsc->table[lo].samples;
}

// For compression id -2 the table counts packets, so the count is multiplied by the first entry's
// duration: 3 packets of 1024 answer 3072.
extern "C" int64_t kvquicktime_chunk_sample_count(kvquicktime_trak_t* trak, int64_t chunk)
{
  int64_t n = kvquicktime_chunk_samples_stsc(trak, chunk);
  kvquicktime_stsd_t* stsd = &stbl_of(trak)->stsd;
  if (stsd->total_entries && stsd->table[0].compression_id == -2 && stbl_of(trak)->stts.total_entries)
    n *= stbl_of(trak)->stts.table[0].sample_duration;
  return n;
}

extern "C" int64_t kvquicktime_samples_before_chunk(kvquicktime_trak_t* trak, int64_t chunk)
{
  // The bound lets chunk equal the number of chunks, so chunk_first must hold one element more
  // than there are chunks; that last one is the total.
  if (trak->index && trak->index->chunk_first && chunk >= 0 && chunk <= trak->index->chunks)
    return trak->index->chunk_first[chunk];
  kvquicktime_stsc_t* stsc = &stbl_of(trak)->stsc;
  int64_t total = 0;
  for (int32_t e = 0; e < stsc->total_entries; e++) {
    // Entries read as the walk above reads them; saturated, so a chunk far
    // past a damaged table counts no further.
    int64_t start = std::max<int64_t>(stsc->table[e].chunk, 1) - 1;
    int64_t end = e + 1 < stsc->total_entries ? std::max<int64_t>((int64_t)stsc->table[e + 1].chunk - 1, start)
                                              : INT64_MAX;
    // Entries starting at or after the chunk add nothing. With (1, 10) and (3, 5), chunk 3 gets 2
    // * 10 from the first entry and 1 * 5 from the second, so 25. A chunk of 0 or less answers 0.
    if (chunk <= start) break;
    const int64_t chunks = std::min(end, chunk) - start;
    total = kvqt_sat_add(total, kvqt_sat_mul(chunks, std::max<int32_t>(stsc->table[e].samples, 0)));
  }
  return total;
}

// A chunk out of range is moved to the first or last one instead of being refused, and a track
// without offsets answers 16. Callers that must tell a missing chunk check the range themselves.
extern "C" int64_t kvquicktime_chunk_offset(kvquicktime_t*, kvquicktime_trak_t* trak, int64_t chunk)
{
  kvquicktime_stco_t* stco = &stbl_of(trak)->stco;
  if (stco->total_entries == 0) return 16;
  if (chunk < 0) chunk = 0;
  if (chunk >= stco->total_entries) chunk = stco->total_entries - 1;
  return stco->table[chunk];
}

// Prefers the positive block_align of the sound map that owns the track, and falls back to the
// fixed sample size, which is 0 when sizes vary.
static int64_t block_align_of(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  for (int i = 0; i < file->total_atracks; i++)
    if (file->atracks[i].track == trak && file->atracks[i].block_align > 0) return file->atracks[i].block_align;
  return stbl_of(trak)->stsz.sample_size;
}

// Sum of the sizes of samples [from, to).
static int64_t sizes_between(kvquicktime_trak_t* trak, int64_t from, int64_t to)
{
  kvquicktime_stsz_t* stsz = &stbl_of(trak)->stsz;
  if (to <= from) return 0;
  // A fixed size needs no table, and the range is not cut to the number of entries here.
  if (stsz->sample_size) return stsz->sample_size * (to - from);
  if (trak->mdia.minf.is_audio && !stsz->total_entries) return 0;
  // For tracks other than sound without a size table, each sample counts as one byte.
  if (!stsz->table || !stsz->total_entries) return to - from;
  int64_t n = stsz->total_entries;
  // Samples past the table add nothing, and the clamp keeps both the prefix lookup and the loop
  // inside their arrays.
  from = std::min(from, n);
  to = std::min(to, n);
  // size_prefix[i] is the sum of the sizes before sample i, so it needs one element more than the
  // table. Sizes 5, 7, 9 give 0, 5, 12, 21, and samples [1, 3) take 21 - 5 = 16 bytes.
  if (trak->index && trak->index->size_prefix) return trak->index->size_prefix[to] - trak->index->size_prefix[from];
  int64_t total = 0;
  for (int64_t i = from; i < to; i++) total += stsz->table[i];
  return total;
}

extern "C" int64_t kvquicktime_sample_to_offset(kvquicktime_t* file, kvquicktime_trak_t* trak, int64_t sample)
{
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, trak, sample);
  int64_t offset = kvquicktime_chunk_offset(file, trak, chunk);
  // Sound with a constant rate has samples of equal width, so the distance is a product: a chunk
  // at 1000 starting at sample 25 with block align 4 puts sample 27 at 1008. Sound with a variable
  // rate and other tracks add up the stored sizes instead.
  if (trak->mdia.minf.is_audio && !trak->mdia.minf.is_audio_vbr)
    return offset + (sample - first) * block_align_of(file, trak);
  return offset + sizes_between(trak, first, sample);
}

// Walks the entries with two running sums, start for time and before for samples. With 3 samples
// of 100 and then 2 of 50, time 360 passes the first 300 and lands on sample 3 + 60 / 50 = 4. A
// time at or past the end answers -1.
extern "C" int64_t kvquicktime_stts_sample_at_time(kvquicktime_trak_t* trak, int64_t time)
{
  kvquicktime_stts_t* stts = &stbl_of(trak)->stts;
  int64_t start = 0, before = 0;
  for (int32_t i = 0; i < stts->total_entries; i++) {
    int64_t span = kvqt_sat_mul(stts->table[i].sample_count, stts->table[i].sample_duration);
    if (kvqt_sat_add(start, span) > time) {
      int64_t d = stts->table[i].sample_duration;
      // A duration of 0 gets here only when time is negative, since the span then has to end after
      // a time no earlier entry reached; the test avoids dividing by it.
      return before + (d ? (time - start) / d : 0);
    }
    start = kvqt_sat_add(start, span);
    before += stts->table[i].sample_count;
  }
  return -1;
}

extern "C" int64_t kvquicktime_stts_time_between(kvquicktime_trak_t* trak, int64_t a, int64_t b)
{
  kvquicktime_stts_t* stts = &stbl_of(trak)->stts;
  if (stts->total_entries <= 1) return b - a;
  int64_t entry = 0, offset = 0;
  kvquicktime_stts_sample_to_time(stts, a, &entry, &offset);
  int64_t sum = a;
  while (sum < b && entry < stts->total_entries) {
    // The sum moves by whole samples, so it can end past b. A duration below 1 counts as 1.
    sum += std::max<int32_t>(stts->table[entry].sample_duration, 1);
    // offset counts samples within the entry; once the entry is used up, the cursor moves to the
    // start of the next one.
    if (++offset >= stts->table[entry].sample_count) {
      entry++;
      offset = 0;
    }
  }
  return sum;
}

// Audio positions ----------------------------------------------------------------

static bool audio_ok(kvquicktime_t* file, int track) { return track >= 0 && track < file->total_atracks; }
static bool video_ok(kvquicktime_t* file, int track) { return track >= 0 && track < file->total_vtracks; }

// Converts a position in sound samples to the track's time scale: at a rate of 48000 and a scale
// of 24000, sample 48000 becomes 24000. Equal values, or a missing scale or rate, leave it
// unchanged.
static int64_t scale_position(kvquicktime_audio_map_t* atrack, int64_t sample)
{
  int scale = atrack->track->mdia.mdhd.time_scale;
  kvquicktime_stsd_t* stsd = &atrack->track->mdia.minf.stbl.stsd;
  double rate = stsd->total_entries ? stsd->table[0].samplerate : 0;
  if (scale && rate > 0 && (double)scale != rate) sample = kvqt_to_i64((double)sample * scale / rate);
  return sample;
}

// Answers 0 for a bad track as well, so the log message is the sole sign of it. Clearing eof
// undoes the mark kvqt_read_chunk sets when asked for a chunk out of range.
extern "C" int kvquicktime_set_audio_position(kvquicktime_t* file, int64_t sample, int track)
{
  if (!audio_ok(file, track)) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "kvquicktime_set_audio_position: track >= file->total_atracks\n");
    return 0;
  }
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  atrack->current_position = scale_position(atrack, sample);
  atrack->eof = 0;
  return 0;
}

extern "C" int kvquicktime_audio_position_to_chunk(uint64_t* time, int64_t* chunk, kvquicktime_trak_t* trak,
                                                   int64_t position, int)
{
  // A position past the time table answers -1 and leaves *time and *chunk as they were.
  if (kvquicktime_stts_sample_at_time(trak, position) < 0) return -1;
  int64_t first = 0;
  kvquicktime_chunk_of_sample(&first, chunk, trak, position);
  *time = (uint64_t)kvquicktime_stts_time_between(trak, 0, first);
  return 0;
}

extern "C" int64_t kvquicktime_audio_chunk_samples(kvquicktime_t* file, int track, int64_t chunk, int32_t* duration)
{
  if (!audio_ok(file, track)) return 0;
  kvquicktime_trak_t* trak = file->atracks[track].track;
  // Checked here because kvquicktime_chunk_offset and the table search would both settle for a
  // neighbouring chunk. *duration stays unwritten on this path.
  if (chunk < 0 || chunk >= stbl_of(trak)->stco.total_entries || !stbl_of(trak)->stsc.total_entries) return 0;
  int64_t n = kvquicktime_chunk_samples_stsc(trak, chunk);
  if (duration) {
    int64_t first = kvquicktime_samples_before_chunk(trak, chunk);
    *duration = (int32_t)(kvquicktime_stts_time_between(trak, first, first + n) - first);
  }
  return n;
}

// Also moves the track's position, storing the sample as given, without the rescaling of
// kvquicktime_set_audio_position and without touching eof.
extern "C" int64_t kvquicktime_audio_sample_offset(kvquicktime_t* file, int64_t sample, int track)
{
  if (!audio_ok(file, track)) return -1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  atrack->current_position = sample;
  return kvquicktime_sample_to_offset(file, atrack->track, sample);
}

extern "C" int64_t kvquicktime_audio_chunk_offset(kvquicktime_t* file, int64_t sample, int track, int32_t* bytes)
{
  if (!audio_ok(file, track)) return -1;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  atrack->current_position = sample;
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, atrack->track, sample);
  kvquicktime_stco_t* stco = &stbl_of(atrack->track)->stco;
  // A chunk beyond the offset table reports 0 bytes, and its offset is counted on from the last
  // chunk in the table.
  if (chunk < stco->total_entries) {
    if (bytes) *bytes = (int32_t)(kvquicktime_chunk_samples_stsc(atrack->track, chunk) * block_align_of(file, atrack->track));
    return kvquicktime_chunk_offset(file, atrack->track, chunk);
  }
  if (bytes) *bytes = 0;
  return kvquicktime_sample_to_offset(file, atrack->track, sample);
}

// Chunk sizes of a sound track: up to the next chunk of any track, else to
// the end of the media data.
static void build_chunk_sizes(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  // The sizes are worked out once per track and kept in the track; a failed allocation leaves the
  // pointer null, so the next call tries again.
  if (trak->chunk_sizes) return;
  kvquicktime_stco_t* own = &stbl_of(trak)->stco;
  if (!own->total_entries) return;
  std::vector<int64_t> all;
  for (int i = 0; i < file->moov.total_tracks; i++) {
    kvquicktime_stco_t* stco = &stbl_of(file->moov.trak[i])->stco;
    all.insert(all.end(), stco->table, stco->table + stco->total_entries);
  }
  std::sort(all.begin(), all.end());
  trak->chunk_sizes = static_cast<int64_t*>(calloc((size_t)own->total_entries, sizeof(int64_t)));
  if (!trak->chunk_sizes) return;
  // The media data may claim more than the file holds, so the nearer end counts. Without a media
  // data size the end of the file is used.
  int64_t end = std::min<int64_t>(file->mdat.start + file->mdat.size, file->total_length);
  if (file->mdat.size <= 0) end = file->total_length;
  for (int32_t c = 0; c < own->total_entries; c++) {
    // upper_bound needs the sorted list and finds the next offset that is strictly greater, so
    // chunks sharing an offset do not get size 0. With offsets 100, 100 and 400, both chunks at
    // 100 get 300 bytes.
    auto next = std::upper_bound(all.begin(), all.end(), own->table[c]);
    int64_t limit = next != all.end() ? *next : end;
    trak->chunk_sizes[c] = std::max<int64_t>(limit - own->table[c], 0);
  }
}

// Reads chunk c (at most `limit` bytes when above 0) into *buffer at
// `offset`, growing it; answers the bytes read.
int64_t kvqt_read_chunk(kvquicktime_t* file, kvquicktime_audio_map_t* atrack, int64_t chunk, uint8_t** buffer,
                        int32_t* capacity, int32_t offset, int64_t limit)
{
  kvquicktime_trak_t* trak = atrack->track;
  // Asking for a chunk out of range is what marks the end of the track; the other failures answer
  // 0 without setting eof.
  if (chunk < 0 || chunk >= stbl_of(trak)->stco.total_entries) {
    atrack->eof = 1;
    return 0;
  }
  build_chunk_sizes(file, trak);
  if (!trak->chunk_sizes) return 0;
  int64_t size = trak->chunk_sizes[chunk];
  if (limit > 0) size = std::min(size, limit);
  // No chunk reaches past the end of the file.
  size = std::min<int64_t>(size, std::max<int64_t>(file->total_length - stbl_of(trak)->stco.table[chunk], 0));
  // The margin of 64 keeps the new capacity, offset + size + 32, within 32 bits.
  if (size <= 0 || size > INT32_MAX - 64 - offset) return 0;
  if (*capacity < offset + size + 16) {
    int64_t cap = offset + size + 32;
    void* grown = realloc(*buffer, (size_t)cap);
    if (!grown) return 0;
    *buffer = static_cast<uint8_t*>(grown);
    *capacity = (int32_t)cap;
  }
  kvquicktime_set_position(file, stbl_of(trak)->stco.table[chunk]);
  file->io_error = 0;
  int got = kvquicktime_read_data(file, *buffer + offset, size);
  // Zeroes the 16 bytes after what was actually read, for which the capacity check reserved room.
  // A negative result counts as nothing read.
  memset(*buffer + offset + std::max(got, 0), 0, 16);
  // A short read answers 0, although the buffer may then hold part of the chunk.
  return got == size ? size : 0;
}

extern "C" int64_t kvquicktime_read_audio_chunk(kvquicktime_t* file, int track, int64_t chunk, uint8_t** buffer,
                                                int32_t* capacity, int32_t offset)
{
  if (!audio_ok(file, track)) return 0;
  return kvqt_read_chunk(file, &file->atracks[track], chunk, buffer, capacity, offset, 0);
}

// Plain I/O serves the direct read too: the plug-in never asks for it.
extern "C" int64_t kvquicktime_read_audio_chunk_direct(kvquicktime_t* file, int track, int64_t chunk, uint8_t** buffer,
                                                       int32_t* capacity, int32_t* samples)
{
  if (!audio_ok(file, track)) return 0;
  int64_t size = kvqt_read_chunk(file, &file->atracks[track], chunk, buffer, capacity, 0, 0);
  // The sample count comes from the tables and is written even when the read failed, so the
  // returned size is what tells success.
  if (samples) *samples = (int32_t)kvquicktime_chunk_sample_count(file->atracks[track].track, chunk);
  return size;
}

extern "C" int32_t kvquicktime_read_audio_packet(kvquicktime_t* file, int track, int64_t chunk, int packet,
                                                 uint8_t** buffer, int32_t* capacity, int32_t* duration)
{
  if (!audio_ok(file, track)) return 0;
  kvquicktime_trak_t* trak = file->atracks[track].track;
  kvquicktime_stbl_t* stbl = stbl_of(trak);
  if (chunk < 0 || chunk >= stbl->stco.total_entries || packet < 0) return 0;
  int64_t first = kvquicktime_samples_before_chunk(trak, chunk);
  int64_t s = first + packet;
  int64_t offset = stbl->stco.table[chunk] + sizes_between(trak, first, s);
  int64_t size = stbl->stsz.sample_size;
  // With varying sizes, a packet past the size table gets size 0 and is refused below.
  if (!size) size = s < stbl->stsz.total_entries && stbl->stsz.table ? stbl->stsz.table[s] : 0;
  if (duration) *duration = (int32_t)(kvquicktime_stts_time_between(trak, s, s + 1) - s);
  if (size <= 0 || size > INT32_MAX - 256) return 0;
  // *buffer may move, so the caller must use the updated pointer and capacity and drop copies of
  // the old one. If growing fails, both stay as they were.
  if (*capacity < size + 16) {
    void* grown = realloc(*buffer, (size_t)size + 128);
    if (!grown) return 0;
    *buffer = static_cast<uint8_t*>(grown);
    *capacity = (int32_t)size + 128;
  }
  kvquicktime_set_position(file, offset);
  file->io_error = 0;
  // A packet cut short is not delivered.
  return kvquicktime_read_data(file, *buffer, size) == size ? (int32_t)size : 0;
}

// Video positions ----------------------------------------------------------------

// Time of sample n and the time-to-sample cursor at it, from the index.
static int64_t sample_time(kvquicktime_trak_t* trak, int64_t sample, int64_t* entry, int64_t* offset)
{
  kvquicktime_stts_t* stts = &stbl_of(trak)->stts;
  kvqt_trak_index_s* index = trak->index;
  // Without an index, or for a negative sample, the time is found from the table itself.
  if (!index || !index->stts_first || stts->total_entries == 0 || sample < 0)
    return kvquicktime_stts_sample_to_time(stts, sample, entry, offset);
  int32_t lo = 0, hi = stts->total_entries - 1;
  while (lo < hi) {
    kvqt_lookup_steps++;
    int32_t mid = (lo + hi + 1) / 2;
    if (index->stts_first[mid] <= sample)
      lo = mid;
    else
      hi = mid - 1;
  }
  if (entry) *entry = lo;
  if (offset) *offset = sample - index->stts_first[lo];
  // With 3 samples of 100 and then 2 of 50, sample 4 falls in the second entry at offset 1, so its
  // time is 300 + 1 * 50 = 350. Samples past the table go on with the last entry's duration.
  return kvqt_sat_add(index->stts_time[lo], kvqt_sat_mul(sample - index->stts_first[lo], stts->table[lo].sample_duration));
}

extern "C" int kvquicktime_set_video_position(kvquicktime_t* file, int64_t frame, int track)
{
  file->io_eof = 0;
  if (!video_ok(file, track)) return 0;
  kvquicktime_video_map_t* vtrack = &file->vtracks[track];
  kvquicktime_trak_t* trak = vtrack->track;
  // A frame out of range leaves position and cursors untouched but still answers 0; io_eof has
  // been cleared by then.
  if (frame < 0 || frame >= kvquicktime_track_samples(file, trak)) return 0;
  vtrack->current_position = (int32_t)frame;
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, trak, frame);
  vtrack->current_chunk = (int32_t)chunk;
  vtrack->timestamp = sample_time(trak, frame, &vtrack->stts_index, &vtrack->stts_count);
  kvquicktime_stbl_t* stbl = stbl_of(trak);
  if (stbl->has_ctts && stbl->ctts.total_entries) {
    int64_t e = 0;
    if (trak->index && trak->index->ctts_first) {
      // Finds the last entry starting at or before the frame; entry and offset within it form the
      // cursor, as the walk below builds it step by step.
      int32_t lo = 0, hi = stbl->ctts.total_entries - 1;
      while (lo < hi) {
        int32_t mid = (lo + hi + 1) / 2;
        if (trak->index->ctts_first[mid] <= frame)
          lo = mid;
        else
          hi = mid - 1;
      }
      e = lo;
      vtrack->ctts_index = e;
      vtrack->ctts_count = frame - trak->index->ctts_first[e];
    } else {
      vtrack->ctts_index = 0;
      vtrack->ctts_count = 0;
      for (int64_t i = 0; i < frame; i++) {
        // With entries of 2 and 3 samples, frame 3 uses up the first entry after two steps and
        // ends at entry 1, count 1. The last entry has no successor, so the index stays there.
        if (++vtrack->ctts_count >= stbl->ctts.table[vtrack->ctts_index].sample_count) {
          vtrack->ctts_count = 0;
          if (vtrack->ctts_index + 1 < stbl->ctts.total_entries) vtrack->ctts_index++;
        }
      }
    }
  }
  // Called last, so the codec finds position, chunk and time cursors already moved.
  if (vtrack->codec && vtrack->codec->position_change) vtrack->codec->position_change(file, track);
  return 0;
}

extern "C" int kvquicktime_set_video_time(kvquicktime_t* file, int track, int64_t time)
{
  if (!video_ok(file, track)) return 0;
  int64_t sample = kvquicktime_stts_sample_at_time(file->vtracks[track].track, time);
  if (sample >= 0) kvquicktime_set_video_position(file, sample, track);
  // Must follow the position change, which stores the frame's start time; this keeps the exact
  // time asked for. A time past the end changes the timestamp alone.
  file->vtracks[track].timestamp = time;
  return 0;
}

extern "C" int kvquicktime_seek_start(kvquicktime_t* file)
{
  for (int i = 0; i < file->total_atracks; i++) kvquicktime_set_audio_position(file, 0, i);
  for (int i = 0; i < file->total_vtracks; i++) kvquicktime_set_video_position(file, 0, i);
  return 0;
}

// Moves current_position as a side effect, while current_chunk, timestamp and the time cursors
// keep their values.
extern "C" int64_t kvquicktime_frame_offset(kvquicktime_t* file, int64_t frame, int track)
{
  if (!video_ok(file, track)) return -1;
  file->vtracks[track].current_position = (int32_t)frame;
  return kvquicktime_sample_to_offset(file, file->vtracks[track].track, frame);
}

extern "C" int kvquicktime_seek_video_frame(kvquicktime_t* file, int track)
{
  if (!video_ok(file, track)) return 1;
  int64_t offset = kvquicktime_sample_to_offset(file, file->vtracks[track].track, file->vtracks[track].current_position);
  kvquicktime_set_position(file, offset);
  return kvquicktime_fseek(file, offset);
}

extern "C" int kvquicktime_skip_frame(kvquicktime_t* file, int track)
{
  if (!video_ok(file, track)) return 1;
  file->file_position = file->ftell_position;
  file->vtracks[track].current_position++;
  return 0;
}

// Reads the frame at current_position. The caller's buffer must hold the size
// kvquicktime_frame_size gives for it, as nothing here checks its capacity.
extern "C" int64_t kvquicktime_read_frame(kvquicktime_t* file, uint8_t* buffer, int track)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_video_map_t* vtrack = &file->vtracks[track];
  int64_t frame = vtrack->current_position;
  int64_t size = kvquicktime_frame_size(file, frame, track);
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, vtrack->track, frame);
  vtrack->current_chunk = (int32_t)chunk;
  int64_t offset = kvquicktime_chunk_offset(file, vtrack->track, chunk) + sizes_between(vtrack->track, first, frame);
  kvquicktime_set_position(file, offset);
  file->io_error = 0;
  int got = size > 0 ? kvquicktime_read_data(file, buffer, size) : 0;
  // The track advances even when the read failed, so the next call goes on to the following frame.
  kvquicktime_advance_video_frame(file, track);
  return got == size ? size : 0;
}

extern "C" int64_t kvquicktime_read_frame_aligned(kvquicktime_t* file, uint8_t** buffer, int track)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_video_map_t* vtrack = &file->vtracks[track];
  int64_t frame = vtrack->current_position;
  int64_t size = kvquicktime_frame_size(file, frame, track);
  int64_t offset = kvquicktime_sample_to_offset(file, vtrack->track, frame);
  const int64_t unit = file->alignment > 0 ? file->alignment : 4096;
  int64_t start, length;
  if (offset % unit == 0) {
    start = offset;
    length = size;
  } else if (offset < unit) {
    start = 0;
    length = offset + size;
  } else {
    // Starts one unit before the one holding the frame. With unit 4096, offset 10000 and size
    // 3000, start is 10000 - 1808 - 4096 = 4096 and length 8904, rounded up below to 12288; the
    // frame then lies 5904 bytes into the buffer.
    start = offset - offset % unit - unit;
    length = unit + offset % unit + size;
  }
  length = (length + unit - 1) / unit * unit;
  // The widened read stops at the end of the file.
  int64_t available = std::min(length, file->total_length - start);
  kvquicktime_set_position(file, start);
  file->io_error = 0;
  int64_t result = 0;
  // The widened read is tried only if the file reaches the frame's end. On success *buffer is
  // moved to the frame, so the caller must keep the original pointer for freeing, and the buffer
  // must have room for the rounded length. Otherwise the frame alone is read to the start of the
  // buffer.
  if (available >= offset - start + size && kvquicktime_read_data(file, *buffer, available) == available) {
    *buffer += offset - start;
    result = size;
  } else {
    kvquicktime_set_position(file, offset);
    file->io_error = 0;
    result = kvquicktime_read_data(file, *buffer, size) == size ? size : 0;
  }
  kvquicktime_advance_video_frame(file, track);
  return result;
}

// Reads a frame by number without changing current_position, though current_chunk moves and, when
// time is given, so does the time-to-sample cursor.
extern "C" int64_t kvquicktime_read_frame_alloc(kvquicktime_t* file, uint8_t** buffer, int32_t* capacity, int64_t frame,
                                                int64_t* time, int track)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_video_map_t* vtrack = &file->vtracks[track];
  if (frame < 0 || frame >= kvquicktime_track_samples(file, vtrack->track)) return 0;
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, vtrack->track, frame);
  vtrack->current_chunk = (int32_t)chunk;
  int64_t size = kvquicktime_frame_size(file, frame, track);
  if (size <= 0 || size > INT32_MAX - 2048) return 0;
  kvquicktime_set_position(file, kvquicktime_sample_to_offset(file, vtrack->track, frame));
  if (time) *time = sample_time(vtrack->track, frame, &vtrack->stts_index, &vtrack->stts_count);
  // The frame needs 128 bytes after it for the zeroes written below; growing by 1152 leaves 1024
  // to spare, so slightly larger frames need no new allocation.
  if (*capacity < size + 128) {
    void* grown = realloc(*buffer, (size_t)size + 1152);
    if (!grown) return 0;
    *buffer = static_cast<uint8_t*>(grown);
    *capacity = (int32_t)size + 1152;
  }
  file->io_error = 0;
  int got = kvquicktime_read_data(file, *buffer, size);
  memset(*buffer + size, 0, 128);
  return got == size ? size : 0;
}

// Always reads: the position the handle stands at says nothing about the
// caller's buffer.
extern "C" int64_t kvquicktime_read_trak_sample(kvquicktime_t* file, int64_t sample, uint8_t* buffer, int trak_index)
{
  // trak_index counts through the tracks of the whole movie, not through the separate sound or
  // video maps.
  if (trak_index < 0 || trak_index >= file->moov.total_tracks) return 0;
  kvquicktime_trak_t* trak = file->moov.trak[trak_index];
  // Without this, kvquicktime_chunk_offset would answer its fixed 16 and unrelated bytes would be
  // read.
  if (!stbl_of(trak)->stco.total_entries) return 0;
  int64_t size = kvquicktime_trak_sample_size(file, sample, trak_index);
  int64_t first = 0, chunk = 0;
  kvquicktime_chunk_of_sample(&first, &chunk, trak, sample);
  int64_t offset = kvquicktime_chunk_offset(file, trak, chunk) + sizes_between(trak, first, sample);
  if (size <= 0) return 0;
  kvquicktime_set_position(file, offset);
  file->io_error = 0;
  // Answers the read's own result, so unlike the frame readers a short read is not turned into 0,
  // and the caller compares it with the expected size.
  return kvquicktime_read_data(file, buffer, size);
}
