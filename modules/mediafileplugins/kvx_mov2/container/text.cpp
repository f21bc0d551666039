// Text-kind tracks: subtitle text ("text" in QuickTime, "tx3g" in MP4),
// CEA-608/708 captions ("c608", "c708") and chapter lists; one text map per
// such track, written sample by sample and read back in order.
#include "kvqt_private.h"

#include <algorithm>

// Captions larger than this are taken as damage, not caption data.
static const int64_t kMaxCaption = 1 << 20;

// Every public call that takes a text track index goes through this check; null stands for a
// missing file, missing maps or a bad index. The pointer leads into the ttracks array, which moves
// when a track is added, so don't keep it across add_text_track.
static kvquicktime_text_map_t* tmap(kvquicktime_t* file, int i)
{
  return file && file->ttracks && i >= 0 && i < file->total_ttracks ? &file->ttracks[i] : nullptr;
}

static kvquicktime_stsd_table_t* description(kvquicktime_trak_t* trak)
{
  kvquicktime_stsd_t* stsd = &trak->mdia.minf.stbl.stsd;
  return stsd->total_entries > 0 && stsd->table ? &stsd->table[0] : nullptr;
}

// Counts captions as well as plain text, since add_text_track sets is_text on both.
// kvqt_build_text_maps sizes its array by this number, so the two must use the same test.
extern "C" int kvquicktime_count_text_tracks(kvquicktime_t* file)
{
  int n = 0;
  for (int i = 0; i < file->moov.total_tracks; i++) n += file->moov.trak[i]->mdia.minf.is_text ? 1 : 0;
  return n;
}

// Ties a map to its track. The map must be zeroed beforehand, because only a few fields are set
// here; current_sample relies on starting at 0. When reading, it also opens a converter from the
// track's character set to UTF-8. When encoding, that waits until the first string is written.
extern "C" void kvquicktime_init_text_map(kvquicktime_t* file, kvquicktime_text_map_t* map, kvquicktime_trak_t* trak,
                                          int encode)
{
  map->track = trak;
  map->samples_written = 1;
  if (encode) return;
  const char *first, *second;
  kvquicktime_language_charsets(trak->mdia.mdhd.language & 0xFFFF, file->file_type, &first, &second);
  if (first) map->cnv = lkvqt_open_text_converter(file, first, "UTF-8");
  if (!first && !second) {
    kvquicktime_log_message(file, LKVQT_LOG_WARNING, "texttrack",
                            "Cannot determine character set of text track, will copy the strings verbatim");
    return;
  }
  // The second character set is tried only when the first gave no converter. If both fail, cnv
  // stays null, and the reader takes that as the sign to copy the bytes unchanged.
  if (!map->cnv && second) map->cnv = lkvqt_open_text_converter(file, second, "UTF-8");
  if (!map->cnv)
    kvquicktime_log_message(file, LKVQT_LOG_WARNING, "texttrack",
                            "Unsupported charset in text track, will copy the strings verbatim");
}

// Releases what the map owns but not the map itself, which is a slot in the file's array. The
// track is not touched either.
extern "C" void kvquicktime_delete_text_map(kvquicktime_t*, kvquicktime_text_map_t* map)
{
  free(map->text_buffer);
  map->text_buffer = nullptr;
  map->text_buffer_alloc = 0;
  lkvqt_close_text_converter(map->cnv);
  map->cnv = nullptr;
}

// Counts first, then fills in the order of the moov tracks, so text index i means the i-th text
// track in the file. The running total doubles as the fill index. If the allocation fails it stays
// 0 and tmap refuses all indices.
void kvqt_build_text_maps(kvquicktime_t* file)
{
  int n = kvquicktime_count_text_tracks(file);
  file->total_ttracks = 0;
  if (!n) return;
  file->ttracks = static_cast<kvquicktime_text_map_t*>(calloc((size_t)n, sizeof(kvquicktime_text_map_t)));
  if (!file->ttracks) return;
  for (int i = 0; i < file->moov.total_tracks; i++)
    if (file->moov.trak[i]->mdia.minf.is_text)
      kvquicktime_init_text_map(file, &file->ttracks[file->total_ttracks++], file->moov.trak[i], 0);
}

// The buffers and converters go first, as they can be reached only through the array. Null and 0
// afterwards let add_text_track grow a new array from nothing.
void kvqt_free_text_maps(kvquicktime_t* file)
{
  for (int i = 0; i < file->total_ttracks; i++) kvquicktime_delete_text_map(file, &file->ttracks[i]);
  free(file->ttracks);
  file->ttracks = nullptr;
  file->total_ttracks = 0;
}

// Track creation ----------------------------------------------------------------

namespace {

enum Kind { kC608, kC708, kSubtitle };

// Sets up the generic media header with a text part, used for captions in all files and for
// subtitles outside the MP4 family. The matrix is the identity in fixed point: 0x10000 is 1 in
// 16.16 format, 0x40000000 is 1 in 2.30.
void init_gmhd_text(kvquicktime_minf_t* minf)
{
  minf->has_gmhd = 1;
  minf->gmhd.gmin = {0, 0, 0x40, {0x8000, 0x8000, 0x8000}, 0, 0};
  minf->gmhd.has_text = 1;
  const int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  memcpy(minf->gmhd.text.values, matrix, sizeof matrix);
}

// Creates the track, its headers, its sample description and its map. The map is counted only on
// the last step, so a failure on the way leaves total_ttracks and the existing indices unchanged.
int add_text_track(kvquicktime_t* file, int time_scale, Kind kind)
{
  if (!file->wr || time_scale <= 0) return 1;
  const bool mp4 = KVQT_IS_MP4_FAMILY(file) != 0;
  if (kind == kSubtitle && !mp4 && !(file->file_type & 3)) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack", "Text track not supported for this file");
    return 0;
  }
  // This may move the maps of all earlier tracks, so the new address is stored at once, before
  // anything else can fail.
  void* grown = realloc(file->ttracks, sizeof(kvquicktime_text_map_t) * (size_t)(file->total_ttracks + 1));
  if (!grown) return 1;
  file->ttracks = static_cast<kvquicktime_text_map_t*>(grown);
  kvquicktime_text_map_t* map = &file->ttracks[file->total_ttracks];
  // Memory from realloc is not cleared, and kvquicktime_init_text_map sets only the track and
  // samples_written when encoding. Without this, the buffer, converter and flags would hold
  // garbage.
  memset(map, 0, sizeof *map);
  kvquicktime_trak_t* trak = kvquicktime_add_trak(file);
  if (!trak) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack", "Adding text track failed: more than %d tracks",
                            KVQT_MAX_TRACKS);
    return 1;
  }
  kvquicktime_minf_t* minf = &trak->mdia.minf;
  trak->tkhd.volume = 0;
  kvquicktime_set_mdhd_time_scale(file, &trak->mdia.mdhd, time_scale);
  minf->is_text = 1;
  kvquicktime_add_default_dref(&minf->dinf, file->file_type);
  minf->stbl.stts.default_duration = 1;
  // Zero means that there is no common size and each sample has its own in the table;
  // sample_size() tests for this when reading.
  minf->stbl.stsz.sample_size = 0;
  // A default edit list is made only outside the MP4 family, whatever the kind of track.
  bool edits = !mp4;
  // Only MP4 subtitles take this branch, with a null media header and a tx3g description. Captions
  // in an MP4 file go through the other branch and are built as in QuickTime.
  if (kind == kSubtitle && mp4) {
    trak->tkhd.flags = 1;
    kvquicktime_set_hdlr_stream_text(&trak->mdia.hdlr);
    minf->has_nmhd = 1;
    // Overwrites the type in the first data reference, so it has to come after
    // kvquicktime_add_default_dref.
    memcpy(minf->dinf.dref.table[0].type, "url ", 4);
    kvquicktime_stsd_init_tx3g(file, &minf->stbl.stsd);
    edits = false;
  } else {
    trak->tkhd.flags = kind == kSubtitle ? 3 : 15;
    if (kind == kC608)
      kvquicktime_set_hdlr_caption608(&trak->mdia.hdlr);
    else if (kind == kC708)
      kvquicktime_set_hdlr_caption708(&trak->mdia.hdlr);
    else
      kvquicktime_set_hdlr_text(&trak->mdia.hdlr);
    init_gmhd_text(minf);
    kvquicktime_set_hdlr_alias(&minf->hdlr);
    minf->has_hdlr = 1;
    if (kind == kSubtitle) {
      kvquicktime_stsd_init_text(file, &minf->stbl.stsd);
    } else {
      kvquicktime_stsd_ensure_table(&minf->stbl.stsd);
      // A caption description gets nothing but its format code here. It is written only if the
      // table really holds an entry.
      if (minf->stbl.stsd.total_entries) memcpy(minf->stbl.stsd.table[0].format, kind == kC608 ? "c608" : "c708", 4);
    }
  }
  if (edits) {
    kvquicktime_init_edts_default(&trak->edts);
    trak->has_edts = 1;
  }
  // From here the map knows its track; raising the count on the next line makes it visible to
  // tmap.
  kvquicktime_init_text_map(file, map, trak, 1);
  file->total_ttracks++;
  return 0;
}

}  // namespace

// The three public calls differ only in the kind they pass. The file must be open for writing and
// the time scale positive, otherwise the result is 1.
extern "C" int kvquicktime_add_608_track(kvquicktime_t* file, int time_scale) { return add_text_track(file, time_scale, kC608); }
extern "C" int kvquicktime_add_caption_track(kvquicktime_t* file, int time_scale)
{
  return add_text_track(file, time_scale, kC708);
}
extern "C" int kvquicktime_add_subtitle_track(kvquicktime_t* file, int time_scale)
{
  return add_text_track(file, time_scale, kSubtitle);
}

// Chapters ------------------------------------------------------------------------

extern "C" void kvquicktime_set_chapter_track(kvquicktime_t* file, int i)
{
  // Only marks the map. The reference from the picture or sound track is added with the first
  // sample, so this must be called before anything is written to the track.
  if (kvquicktime_text_map_t* map = tmap(file, i)) map->is_chapter = 1;
}

// Answers from the track references, not from the is_chapter mark: some other track must name this
// one in a "chap" reference. If the video track lists track 3 there, the text track with id 3 is a
// chapter track. While writing, a marked track therefore gives 0 until its first sample has added
// the reference.
extern "C" int kvquicktime_is_chapter_track(kvquicktime_t* file, int i)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  if (!map) return 0;
  uint32_t id = (uint32_t)map->track->tkhd.track_id;
  for (int t = 0; t < file->moov.total_tracks; t++) {
    kvquicktime_trak_t* trak = file->moov.trak[t];
    if (trak == map->track || !trak->has_tref) continue;
    for (int r = 0; r < trak->tref.num_references; r++) {
      kvquicktime_tref_ref_t* ref = &trak->tref.references[r];
      if (memcmp(ref->type, "chap", 4)) continue;
      for (int k = 0; k < ref->num_tracks; k++)
        if (ref->tracks[k] == id) return 1;
    }
  }
  return 0;
}

// The first video track carries the reference, or the first audio track if there is no video. One
// of them must exist before the first chapter sample is written; otherwise an error is logged and
// the text is written without a reference.
extern "C" void kvquicktime_add_chapter_reference(kvquicktime_t* file, kvquicktime_trak_t* text)
{
  kvquicktime_trak_t* owner = file->total_vtracks ? file->vtracks[0].track
                                                  : file->total_atracks ? file->atracks[0].track : nullptr;
  if (!owner) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack", "Need at least one audio or video stream for chapters");
    return;
  }
  kvquicktime_tref_add_chapter(&owner->tref, (uint32_t)text->tkhd.track_id);
  owner->has_tref = 1;
}

// Writing ---------------------------------------------------------------------------

static void finish_sample(kvquicktime_text_map_t* map, int32_t duration)
{
  kvquicktime_trak_t* trak = map->track;
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  // The time table takes the zero-based index of the sample just written, so it must be updated
  // before the counters move. samples_written starts at 1 and runs one ahead: after the first
  // sample it is 2 and current_sample is 1.
  kvquicktime_update_stts(&stbl->stts, map->current_sample, duration);
  map->samples_written++;
  map->current_sample++;
}

// The buffer must be as long as its leading size claims, because nothing here can check that: a
// size of 16 makes 16 bytes be read from data. Null data writes an empty sample.
extern "C" int kvquicktime_write_text(kvquicktime_t* file, int i, const uint8_t* data, int32_t duration)
{
  // The sample's own 32-bit size says how long it is (at least its header).
  return kvquicktime_write_text_sample(file, i, data, data ? int64_t(kvqt_be32(data)) : 0, duration);
}

// Writes one ready-made sample, without a length prefix or conversion, as a chunk of its own. Null
// data still makes a sample of the given duration, so a gap keeps later captions at their proper
// times. Returns 0 on success and 1 on refusal or failure.
extern "C" int kvquicktime_write_text_sample(kvquicktime_t* file, int i, const uint8_t* data, int64_t length,
                                             int32_t duration)
{
  if (KVQT_IS_AVI(file)) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack", "Subtitles are not supported in AVI files");
    return 1;
  }
  kvquicktime_text_map_t* map = tmap(file, i);
  if (!map || !file->wr) return 1;
  if (!data) length = 0;
  if (data) {
    // The lower bound is one 8-byte box header. The upper one matches the limit in
    // kvquicktime_read_text, so what is written can be read back, and it keeps the 32-bit casts
    // below from losing bits. The refusal comes before the chunk header, so neither file nor
    // tables change.
    if (length < 8 || length > kMaxCaption) {
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack", "Caption sample of %lld bytes refused",
                              (long long)length);
      return 1;
    }
  }
  // First-sample setup, sharing its flag with kvquicktime_write_text_string. That function opens
  // its converter only while the flag is clear, so a track started here copies later strings
  // unconverted.
  if (!map->initialized) {
    if (map->is_chapter) kvquicktime_add_chapter_reference(file, map->track);
    map->initialized = 1;
  }
  kvquicktime_trak_t* trak = map->track;
  kvquicktime_write_chunk_header(file, trak);
  if (data) {
    trak->last_chunk_offset = (uint64_t)file->file_position;
    trak->last_chunk_length = (uint32_t)length;
    kvquicktime_write_data(file, data, (int32_t)length, 0);
  }
  trak->chunk_samples = 1;
  kvquicktime_write_chunk_footer(file, trak);
  // The sample is counted even if the write failed; the error shows only in the result.
  finish_sample(map, duration);
  return file->write_failed ? 1 : 0;
}

// Writes a string as a 16-bit byte count followed by the text: "Hi" becomes 00 02 48 69. The input
// is taken as UTF-8 and converted to the track's character set where a converter exists. Null text
// writes a count of 0.
extern "C" int kvquicktime_write_text_string(kvquicktime_t* file, int i, const char* text, int32_t duration)
{
  if (KVQT_IS_AVI(file)) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack", "Subtitles are not supported in AVI files");
    return 1;
  }
  kvquicktime_text_map_t* map = tmap(file, i);
  if (!map || !file->wr) return 1;
  kvquicktime_trak_t* trak = map->track;
  if (!map->initialized) {
    // Other file types skip this and keep their text in UTF-8. The converter runs opposite to the
    // reader's, from UTF-8 to the track's set. It is picked by the language in force at the first
    // sample and is not reopened later.
    if (file->file_type & 3) {
      const char *first, *second;
      kvquicktime_language_charsets(trak->mdia.mdhd.language & 0xFFFF, file->file_type, &first, &second);
      if (!first && !second) {
        kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack",
                                "Subtitles character set could not be determined, string will be copied verbatim");
      } else {
        map->cnv = lkvqt_open_text_converter(file, "UTF-8", first ? first : second);
        // Needed only when both sets are known and the first could not be opened. If just one is
        // known, the line above has already tried it.
        if (!map->cnv && first && second) map->cnv = lkvqt_open_text_converter(file, "UTF-8", second);
        if (!map->cnv)
          kvquicktime_log_message(file, LKVQT_LOG_ERROR, "texttrack",
                                  "Unsupported character set in text track, string will be copied verbatim");
      }
    }
    if (map->is_chapter) kvquicktime_add_chapter_reference(file, trak);
    map->initialized = 1;
  }
  kvquicktime_write_chunk_header(file, trak);
  if (text) {
    // The count field has 16 bits, so a text of 70000 bytes is cut to 65535. The limit is in
    // bytes, not characters.
    int n = (int)std::min<size_t>(strlen(text), 0xFFFF);
    int converted = 0;
    // If the conversion fails, or its result no longer fits the 16-bit count, the original bytes
    // are written instead.
    if (map->cnv && lkvqt_convert_text_copy(map->cnv, text, n, &map->text_buffer, &map->text_buffer_alloc,
                                            &converted) && converted <= 0xFFFF) {
      kvquicktime_write_int16(file, converted);
      kvquicktime_write_data(file, map->text_buffer, converted, 0);
    } else {
      kvquicktime_write_int16(file, n);
      kvquicktime_write_data(file, text, n, 0);
    }
  } else {
    kvquicktime_write_int16(file, 0);
  }
  // Set before the footer closes the chunk, since each text sample is a chunk of its own.
  trak->chunk_samples = 1;
  kvquicktime_write_chunk_footer(file, trak);
  finish_sample(map, duration);
  return file->write_failed ? 1 : 0;
}

// Reading -----------------------------------------------------------------------------

static int64_t sample_size(kvquicktime_trak_t* trak, int64_t s)
{
  const kvquicktime_stsz_t* stsz = &trak->mdia.minf.stbl.stsz;
  // The table counts only when there is no common size. A sample beyond its end yields 0, which
  // kvquicktime_read_text takes as "size unknown" for text and as an empty sample for captions.
  if (stsz->table && s < stsz->total_entries && stsz->sample_size == 0) return stsz->table[s];
  return stsz->sample_size;
}

// Enlarges a buffer to at least the given size. On failure the old buffer and capacity remain
// valid and owned as before. Needs above INT32_MAX are refused because the capacity is a 32-bit
// field.
static bool grow(char** buffer, int32_t* capacity, int64_t need)
{
  if (need > INT32_MAX) return false;
  if (*buffer && *capacity >= need) return true;
  char* b = static_cast<char*>(realloc(*buffer, (size_t)need));
  if (!b) return false;
  *buffer = b;
  *capacity = (int32_t)need;
  return true;
}

// Looks up start time and duration in units of the track's time scale; either output may be null.
// A sample past the last table entry has duration 0.
static void sample_time(kvquicktime_trak_t* trak, int64_t s, int64_t* time, int64_t* duration)
{
  const kvquicktime_stts_t* stts = &trak->mdia.minf.stbl.stts;
  int64_t entry = 0;
  int64_t t = kvquicktime_stts_sample_to_time(stts, s, &entry, nullptr);
  if (time) *time = t;
  if (duration) *duration = entry < stts->total_entries ? stts->table[entry].sample_duration : 0;
}

// Delivers the sample at current_sample and steps on; 0 means the end, a bad argument or no
// memory. For captions *text points to the map's own buffer, valid until the next read and not to
// be freed, and *size is the data length. For text, *text is the caller's heap buffer or null,
// enlarged with realloc, and *size is its capacity. The same variable must therefore not serve
// both kinds.
extern "C" int kvquicktime_read_text(kvquicktime_t* file, int i, char** text, int32_t* size, int64_t* time,
                                     int64_t* duration)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  if (!map || !text || !size) return 0;
  kvquicktime_trak_t* trak = map->track;
  int64_t s = map->current_sample;
  // Caption tracks count their length in first-sample durations; the
  // samples themselves are the time-to-sample table's.
  int64_t samples = 0;
  for (int32_t e = 0; e < trak->mdia.minf.stbl.stts.total_entries; e++)
    samples += trak->mdia.minf.stbl.stts.table[e].sample_count;
  if (s >= (trak->mdia.minf.is_caption ? samples : kvquicktime_track_samples(file, trak))) return 0;
  int64_t offset = kvquicktime_sample_to_offset(file, trak, s);
  if (trak->mdia.minf.is_caption) {
    int64_t length = sample_size(trak, s);
    // Damaged sizes deliver nothing (the sample is passed over).
    if (length < 0 || length > kMaxCaption || offset < 0 || offset + length > file->total_length) length = 0;
    // An empty caption skips this block and returns 1 with the outputs as the caller passed them,
    // so they should be reset before each call.
    if (length > 0) {
      if (!grow(&map->text_buffer, &map->text_buffer_alloc, length + 128)) {
        // Stepping on even when memory runs out keeps a repeated call from stopping at the same
        // sample.
        map->current_sample++;
        return 0;
      }
      kvquicktime_set_position(file, offset);
      if (kvquicktime_read_data(file, map->text_buffer, length) != length) {
        // The end-of-file mark from this short read is cleared so that it does not carry over to
        // later reads.
        file->io_eof = 0;
        map->current_sample++;
        return 1;
      }
      *text = map->text_buffer;
      *size = (int32_t)length;
      sample_time(trak, s, time, duration);
    }
    map->current_sample++;
    return 1;
  }
  uint8_t head[2] = {0, 0};
  int64_t length = 0;
  // The two bytes of the count must lie within the file; otherwise the length stays 0 and an empty
  // string is delivered.
  if (offset >= 0 && offset + 2 <= file->total_length) {
    kvquicktime_set_position(file, offset);
    if (kvquicktime_read_data(file, head, 2) == 2) length = kvqt_be16(head);
  }
  // A length running past the sample (or the file) reads as empty.
  int64_t own = sample_size(trak, s);
  // A sample of 12 bytes holds the 2-byte count and at most 10 bytes of text, so a count of 11
  // gives an empty string. When its own size is 0, only the end of the file limits the text.
  if ((own > 0 && length > own - 2) || offset + 2 + length > file->total_length) length = 0;
  if (length > 0) {
    if (!grow(&map->text_buffer, &map->text_buffer_alloc, length + 128)) {
      map->current_sample++;
      return 0;
    }
    // Reads on from just behind the count, so nothing may move the file position in between.
    if (kvquicktime_read_data(file, map->text_buffer, length) != length) length = 0;
  }
  file->io_eof = 0;
  if (length > 0) {
    // The converter works on a copy of the capacity, and *size takes the new value only if the
    // conversion succeeded.
    int capacity = *size;
    int converted = 0;
    if (map->cnv && lkvqt_convert_text_into(map->cnv, map->text_buffer, (int)length, &converted, text, &capacity)) {
      *size = capacity;
    } else {
      // One byte more than the text is needed for the closing zero. The 64 extra bytes spare a
      // realloc for slightly longer strings that follow.
      if (!*text || *size < length + 1) {
        char* b = static_cast<char*>(realloc(*text, (size_t)length + 64));
        if (!b) {
          map->current_sample++;
          return 0;
        }
        *text = b;
        *size = (int32_t)length + 64;
      }
      memcpy(*text, map->text_buffer, (size_t)length);
      (*text)[length] = 0;
    }
  } else {
    // An empty sample still yields a valid empty string, so a buffer of at least one byte is made
    // if the caller had none.
    if (!*text || *size < 1) {
      char* b = static_cast<char*>(realloc(*text, 1));
      if (!b) {
        map->current_sample++;
        return 0;
      }
      *text = b;
      *size = 1;
    }
    (*text)[0] = 0;
  }
  // Carriage returns become line feeds, in place and up to the first zero byte. Caption data has
  // returned earlier and keeps its bytes as they are.
  for (char* c = *text; *c; c++)
    if (*c == 13) *c = 10;
  sample_time(trak, s, time, duration);
  map->current_sample++;
  return 1;
}

// Tells where the next caption sample lies without reading it. It moves the same current_sample as
// kvquicktime_read_text, so mixing the two calls makes each skip what the other took.
extern "C" int kvquicktime_next_caption_sample(kvquicktime_t* file, int i, int64_t* offset, int32_t* size)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  if (!map) return 0;
  kvquicktime_trak_t* trak = map->track;
  int64_t s = map->current_sample;
  if (s >= kvquicktime_track_samples(file, trak)) return 0;
  // Not a caption track: nothing to deliver (0 ends a caller's loop).
  if (!trak->mdia.minf.is_caption) return 0;
  const kvquicktime_stsz_t* stsz = &trak->mdia.minf.stbl.stsz;
  // A sample missing from the size table is passed over: the result is 1, so a loop goes on, but
  // offset and size are not set.
  if (stsz->sample_size == 0 && s >= stsz->total_entries) {
    map->current_sample++;
    return 1;
  }
  if (offset) *offset = kvquicktime_sample_to_offset(file, trak, s);
  if (size) *size = (int32_t)std::min<int64_t>(sample_size(trak, s), INT32_MAX);
  map->current_sample++;
  return 1;
}

extern "C" void kvquicktime_set_text_position(kvquicktime_t* file, int i, int64_t sample)
{
  // Clamps to 0 and INT32_MAX because current_sample has 32 bits. The track length is not applied
  // here; a position past the end simply makes the next read return 0.
  if (kvquicktime_text_map_t* map = tmap(file, i)) map->current_sample = (int32_t)std::max<int64_t>(0, std::min<int64_t>(sample, INT32_MAX));
}

// Moves to the sample for a time given in the track's time scale and returns its index. The lookup
// takes the time by pointer, so it is handed a local copy.
extern "C" int64_t kvquicktime_set_text_time(kvquicktime_t* file, int i, int64_t time)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  if (!map) return 0;
  int64_t t = time;
  int64_t s = kvquicktime_stts_time_to_sample(&map->track->mdia.minf.stbl.stts, &t, nullptr, nullptr);
  map->current_sample = (int32_t)std::min<int64_t>(s, INT32_MAX);
  return s;
}

extern "C" int64_t kvquicktime_text_length(kvquicktime_t* file, int i)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  return map ? kvquicktime_track_samples(file, map->track) : 0;
}

// The unit for durations passed to the writers and for times given or returned by the readers; 0
// if there is no such track.
extern "C" int kvquicktime_text_time_scale(kvquicktime_t* file, int i)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  return map ? map->track->mdia.mdhd.time_scale : 0;
}

extern "C" int kvquicktime_is_caption_track(kvquicktime_t* file, int i)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  return map && map->track->mdia.minf.is_caption ? 1 : 0;
}

extern "C" int kvquicktime_get_text_language(kvquicktime_t* file, int i, char* language)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  return map && language ? kvquicktime_trak_language(file, map->track, language) : 0;
}

// While writing, set the language before the first string, as the character set is chosen from it
// at that moment.
extern "C" int kvquicktime_set_text_language(kvquicktime_t* file, int i, const char* language)
{
  kvquicktime_text_map_t* map = tmap(file, i);
  return map ? kvquicktime_set_trak_language(file, map->track, language) : 0;
}

// Colours and box -------------------------------------------------------------------

static kvquicktime_stsd_table_t* text_description(kvquicktime_t* file, int i, bool* tx3g)
{
  // Finds the description that the colour and box calls below work on. Captions have the format
  // c608 or c708 and so give null, which turns those calls into no-ops. *tx3g is set only if a
  // description exists, so callers must test the pointer first.
  kvquicktime_text_map_t* map = tmap(file, i);
  kvquicktime_stsd_table_t* t = map ? description(map->track) : nullptr;
  if (!t) return nullptr;
  *tx3g = kvquicktime_match_char32(t->format, "tx3g") != 0;
  return (*tx3g || kvquicktime_match_char32(t->format, "text")) ? t : nullptr;
}

// A colour as 16-bit words: tx3g keeps four 8-bit components, the older
// text sample description three 16-bit ones and no alpha.
static void get_text_color(const uint8_t* rgba8, const int16_t* rgb16, bool tx3g, uint16_t* r, uint16_t* g,
                           uint16_t* b)
{
  uint16_t* out[3] = {r, g, b};
  // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF becomes
  // 0xFFFF, so full intensity stays full.
  for (int c = 0; c < 3; ++c) *out[c] = tx3g ? (uint16_t)(rgba8[c] * 257) : (uint16_t)rgb16[c];
}

static void set_text_color(uint8_t* rgba8, int16_t* rgb16, bool tx3g, uint16_t r, uint16_t g, uint16_t b)
{
  // Keeps the high byte for tx3g, which exactly undoes the getter's widening: 0x8080 goes back to
  // 0x80. Alpha is left to the callers, as only tx3g has a place for it.
  const uint16_t in[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    if (tx3g)
      rgba8[c] = (uint8_t)(in[c] >> 8);
    else
      rgb16[c] = (int16_t)in[c];
  }
}

// All four outputs must be given; if one is null or there is no text description, none is written.
// The older text description has no alpha value, so a display flag decides between fully
// transparent (0) and opaque (65535).
extern "C" void kvquicktime_get_text_bg_color(kvquicktime_t* file, int i, uint16_t* r, uint16_t* g, uint16_t* b,
                                              uint16_t* a)
{
  bool tx3g;
  kvquicktime_stsd_table_t* t = text_description(file, i, &tx3g);
  if (!t || !r || !g || !b || !a) return;
  get_text_color(t->back_color, t->bgColor, tx3g, r, g, b);
  if (tx3g)
    *a = (uint16_t)(t->back_color[3] * 257);
  else
    *a = (t->displayFlags & 0x4000) ? 0 : 65535;
}

extern "C" void kvquicktime_set_text_bg_color(kvquicktime_t* file, int i, uint16_t r, uint16_t g, uint16_t b,
                                              uint16_t a)
{
  bool tx3g;
  kvquicktime_stsd_table_t* t = text_description(file, i, &tx3g);
  if (!t) return;
  set_text_color(t->back_color, t->bgColor, tx3g, r, g, b);
  // For tx3g the alpha is kept to 8 bits. The older form can only store a flag: an alpha below
  // half, such as 20000, sets it and is read back as 0.
  if (tx3g)
    t->back_color[3] = (uint8_t)(a >> 8);
  else if (a < 32768)
    t->displayFlags |= 0x4000;
}

// The older text description has no alpha for the text colour, so it is reported as opaque.
extern "C" void kvquicktime_get_text_fg_color(kvquicktime_t* file, int i, uint16_t* r, uint16_t* g, uint16_t* b,
                                              uint16_t* a)
{
  bool tx3g;
  kvquicktime_stsd_table_t* t = text_description(file, i, &tx3g);
  if (!t || !r || !g || !b || !a) return;
  get_text_color(t->text_color, t->scrpColor, tx3g, r, g, b);
  *a = tx3g ? (uint16_t)(t->text_color[3] * 257) : 65535;
}

extern "C" void kvquicktime_set_text_fg_color(kvquicktime_t* file, int i, uint16_t r, uint16_t g, uint16_t b,
                                              uint16_t a)
{
  bool tx3g;
  kvquicktime_stsd_table_t* t = text_description(file, i, &tx3g);
  if (!t) return;
  set_text_color(t->text_color, t->scrpColor, tx3g, r, g, b);
  // Outside tx3g the alpha argument has nowhere to go and is ignored.
  if (tx3g) t->text_color[3] = (uint8_t)(a >> 8);
}

// Reads the default text box in its stored order of top, left, bottom, right. The words are signed
// in the description and are returned as unsigned.
extern "C" void kvquicktime_get_text_box(kvquicktime_t* file, int i, uint16_t* top, uint16_t* left, uint16_t* bottom,
                                         uint16_t* right)
{
  bool tx3g;
  kvquicktime_stsd_table_t* t = text_description(file, i, &tx3g);
  if (!t || !top || !left || !bottom || !right) return;
  *top = (uint16_t)t->defaultTextBox[0];
  *left = (uint16_t)t->defaultTextBox[1];
  *bottom = (uint16_t)t->defaultTextBox[2];
  *right = (uint16_t)t->defaultTextBox[3];
}

extern "C" void kvquicktime_set_text_box(kvquicktime_t* file, int i, uint16_t top, uint16_t left, uint16_t bottom,
                                         uint16_t right)
{
  bool tx3g;
  kvquicktime_stsd_table_t* t = text_description(file, i, &tx3g);
  if (!t) return;
  // tmap can't return null here, because text_description has already found the map for this
  // index.
  kvquicktime_tkhd_t* tkhd = &tmap(file, i)->track->tkhd;
  // For the older text format the position goes into the track's matrix. It is added to what is
  // there, so repeated calls add up. For tx3g the box in the description is replaced instead.
  if (!tx3g) {
    tkhd->matrix.values[6] += left;
    tkhd->matrix.values[7] += top;
  } else {
    t->defaultTextBox[0] = (int16_t)top;
    t->defaultTextBox[1] = (int16_t)left;
    t->defaultTextBox[2] = (int16_t)bottom;
    t->defaultTextBox[3] = (int16_t)right;
  }
  // Both formats take the track's size from the box: left 10 and right 650 give a width of 640.
  // The caller should pass right and bottom no smaller than left and top, since the difference is
  // signed and could turn negative.
  tkhd->track_width = (float)(right - left);
  tkhd->track_height = (float)(bottom - top);
}
