// Opening and closing a movie, the top-level walk, the movie and track
// atoms, the track maps, and the movie atom written at close.
#include "kvqt_private.h"

#include <kvos.h>

#include <strings.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <math.h>
#include <stdio.h>

// Opens, reads, writes and closes movies. An open for reading walks the top-level atoms in
// read_info, builds the tracks in read_moov and read_trak, and then makes the audio and video maps
// that tie each track to a codec. An open for writing puts out the leading atoms and the header of
// the media data; the movie atom follows at close, when finish_writing has completed the tables
// and durations it is made from. The movie record carries the file position and the damaged and
// input error flags, which the reading loops test to know when to stop. The maps point at tracks
// owned by the movie, so they are released before them.
void kvqt_read_iods(kvquicktime_t* file, kvquicktime_iods_t* iods, kvquicktime_atom_t* atom);
static void free_contents(kvquicktime_t* file);
void kvqt_write_iods(kvquicktime_t* file, kvquicktime_iods_t* iods);

// Clears the whole record before setting defaults. Anything a caller wants to keep, such as the
// log callback or the read and write flags, has to be set after this call.
static void init_movie(kvquicktime_t* file)
{
  memset(file, 0, sizeof *file);
  kvquicktime_mvhd_t* mvhd = &file->moov.mvhd;
  mvhd->creation_time = mvhd->modification_time = kvquicktime_current_time();
  // Movie times count in 1/600 second until a file's own header replaces the scale: 1.5 seconds
  // are 900 units.
  mvhd->time_scale = 600;
  mvhd->preferred_rate = 1.0f;
  mvhd->preferred_volume = 1.0f;
  kvquicktime_init_matrix(&mvhd->matrix);
  mvhd->next_track_id = 1;
  kvquicktime_iods_init(&file->moov.iods);
  kvquicktime_init_user_data(&file->moov.udta);
  // A fallback; open_common replaces it with the block size of the file system.
  file->alignment = 4096;
}

// Overwrites the track without freeing anything, so it is for fresh memory. The track header
// depends on the file type, which must be known before a track is made.
void kvqt_init_trak(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  memset(trak, 0, sizeof *trak);
  kvquicktime_init_tkhd(&trak->tkhd, file->file_type);
  kvquicktime_init_mdia(&trak->mdia);
  kvquicktime_init_edts(&trak->edts);
  kvquicktime_init_user_data(&trak->udta);
  trak->timecode_start = -1;
}

// Frees the track itself as well. The caller has to drop the movie's pointer to it, as
// free_contents does by lowering the track count first.
void kvqt_delete_trak(kvquicktime_trak_t* trak)
{
  kvquicktime_free_mdia(&trak->mdia);
  kvquicktime_free_edts(&trak->edts);
  kvquicktime_free_tref(&trak->tref);
  kvquicktime_free_user_data(&trak->udta);
  free(trak->chunk_sizes);
  kvqt_free_index(trak);
  free(trak);
}

// Adds an empty track to the movie, or answers null when the table is full or memory is short. New
// tracks of a written movie take the next free id; a track being read passes false, since its id
// comes from its own header and next_track_id from the movie header.
static kvquicktime_trak_t* new_trak(kvquicktime_t* file, bool assign_id)
{
  if (file->moov.total_tracks >= KVQT_MAX_TRACKS) return nullptr;
  auto* trak = static_cast<kvquicktime_trak_t*>(calloc(1, sizeof(kvquicktime_trak_t)));
  if (!trak) return nullptr;
  kvqt_init_trak(file, trak);
  if (assign_id) trak->tkhd.track_id = file->moov.mvhd.next_track_id++;
  // The count rises once the track is fully initialised, so the entries below total_tracks are
  // valid pointers.
  file->moov.trak[file->moov.total_tracks++] = trak;
  return trak;
}

extern "C" kvquicktime_trak_t* kvquicktime_add_trak(kvquicktime_t* file) { return new_trak(file, true); }

int kvqt_track_index_of(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  for (int i = 0; i < file->moov.total_tracks; i++)
    if (file->moov.trak[i] == trak) return i;
  return -1;
}

// Reading ---------------------------------------------------------------------

static void read_mvhd(kvquicktime_t* file, kvquicktime_mvhd_t* mvhd, kvquicktime_atom_t* atom)
{
  mvhd->version = kvquicktime_read_char(file);
  mvhd->flags = kvquicktime_read_int24(file);
  // Bytes needed after version and flags. Version 0 has four 4-byte time fields, 16 bytes, then
  // rate 4, volume 2, reserved 10, matrix 36 and seven 4-byte fields, 28, which makes 96. Version
  // 1 stores two dates and the duration in 8 bytes each, 12 more, so 108.
  if (kvqt_left(file, atom) < (mvhd->version == 1 ? 108 : 96)) {
    kvqt_mark_damaged(file, "mvhd is too short");
    return;
  }
  if (mvhd->version == 0) {
    mvhd->creation_time = kvquicktime_read_int32(file);
    mvhd->modification_time = kvquicktime_read_int32(file);
    mvhd->time_scale = kvquicktime_read_int32(file);
    mvhd->duration = kvquicktime_read_int32(file);
  } else if (mvhd->version == 1) {
    mvhd->creation_time = kvquicktime_read_int64(file);
    mvhd->modification_time = kvquicktime_read_int64(file);
    mvhd->time_scale = kvquicktime_read_int32(file);
    mvhd->duration = kvquicktime_read_int64(file);
  }
  mvhd->preferred_rate = kvquicktime_read_fixed32(file);
  mvhd->preferred_volume = kvquicktime_read_fixed16(file);
  kvqt_read_bytes(file, mvhd->reserved, 10);
  kvquicktime_read_matrix(file, &mvhd->matrix);
  mvhd->preview_time = kvquicktime_read_int32(file);
  mvhd->preview_duration = kvquicktime_read_int32(file);
  mvhd->poster_time = kvquicktime_read_int32(file);
  mvhd->selection_time = kvquicktime_read_int32(file);
  mvhd->selection_duration = kvquicktime_read_int32(file);
  mvhd->current_time = kvquicktime_read_int32(file);
  mvhd->next_track_id = kvquicktime_read_int32(file);
}

// Fills a track from its child atoms, in whatever order they come. Values that also depend on the
// movie header are left to kvqt_finish_trak_read, because that header may follow the track.
static void read_trak(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_atom_t* parent)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, parent)) {
    if (kvqt_read_child(file, parent, &child)) break;
    if (kvquicktime_atom_is(&child, "tkhd"))
      kvquicktime_read_tkhd(file, &trak->tkhd, &child);
    else if (kvquicktime_atom_is(&child, "mdia"))
      kvquicktime_read_mdia(file, trak, &child);
    else if (kvquicktime_atom_is(&child, "edts")) {
      kvquicktime_read_edts(file, &trak->edts, &child);
      trak->has_edts = 1;
    } else if (kvquicktime_atom_is(&child, "udta"))
      kvqt_hook_read_udta(file, trak, &child);
    else if (kvquicktime_atom_is(&child, "tref")) {
      trak->has_tref = 1;
      kvquicktime_read_tref(file, &trak->tref, &child);
    }
    kvquicktime_atom_skip(file, &child);
  }
  // A Dirac track's closing 13-byte sample is not a picture.
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  // The entry counts are tested before the tables are indexed with count - 1, and a sample_size of
  // 0 means that sizes are held per sample in the table.
  if (trak->mdia.minf.is_video && stbl->stsd.total_entries &&
      kvquicktime_match_char32(stbl->stsd.table[0].format, "drac") && stbl->stsz.total_entries > 0 &&
      stbl->stsz.sample_size == 0 && stbl->stsz.table[stbl->stsz.total_entries - 1] == 13 &&
      stbl->stts.total_entries > 0) {
    kvquicktime_stts_table_t* last = &stbl->stts.table[stbl->stts.total_entries - 1];
    // Takes one sample off the time table: a last entry of 25 samples becomes 24, one with a
    // single sample is dropped. The size table is not changed.
    if (last->sample_count < 2)
      stbl->stts.total_entries--;
    else
      last->sample_count--;
  }
}

static void read_moov(kvquicktime_t* file, kvquicktime_atom_t* parent)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, parent)) {
    // The child reader has already marked the movie damaged when it fails, so leaving the loop is
    // enough.
    if (kvqt_read_child(file, parent, &child)) break;
    // A compressed movie atom holds the headers in packed form. That is noted in the record and
    // the walk ends, with no tracks built from it.
    if (kvquicktime_atom_is(&child, "cmov")) {
      file->compressed_moov = 1;
      break;
    }
    if (kvquicktime_atom_is(&child, "mvhd")) {
      read_mvhd(file, &file->moov.mvhd, &child);
    } else if (kvquicktime_atom_is(&child, "trak")) {
      kvquicktime_trak_t* trak = new_trak(file, false);
      if (!trak) {
        kvqt_mark_damaged(file, "more than %d tracks", KVQT_MAX_TRACKS);
        break;
      }
      read_trak(file, trak, &child);
    } else if (kvquicktime_atom_is(&child, "udta")) {
      // A null track tells the hook that these are the texts of the movie and not of one track.
      kvqt_hook_read_udta(file, nullptr, &child);
    } else if (kvquicktime_atom_is(&child, "iods")) {
      kvqt_read_iods(file, &file->moov.iods, &child);
      file->moov.has_iods = 1;
    } else if (kvquicktime_atom_is(&child, "uuid")) {
      kvquicktime_read_uuid_atom(file, &child);
    }
    kvquicktime_atom_skip(file, &child);
  }
}

// Reads on in blocks of 1 MiB until a byte other than zero turns up and sets the position to that
// byte: a block begun at 1000 with 24 leading zeros leads to 1024.
static void skip_zeros(kvquicktime_t* file)
{
  const int64_t block = 1 << 20;
  uint8_t* buffer = static_cast<uint8_t*>(malloc((size_t)block));
  if (!buffer) return;
  while (file->file_position < file->total_length) {
    int64_t start = file->file_position;
    int got = kvquicktime_read_data(file, buffer, std::min<int64_t>(block, file->total_length - start));
    if (got <= 0) break;
    int i = 0;
    while (i < got && buffer[i] == 0) i++;
    if (i < got) {
      kvquicktime_set_position(file, start + i);
      break;
    }
  }
  free(buffer);
}

// Finds out the kind of file and reads its headers; answers 0 when a movie was found and is
// undamaged. The caller's file position is put back at the end.
static int read_info(kvquicktime_t* file)
{
  int64_t remembered = file->file_position;
  bool found_moov = false;
  kvquicktime_set_position(file, 0);
  uint8_t probe[12] = {0};
  // Bytes 4 to 7 hold the RIFF length, which varies, so just the two tags around it are compared.
  // A file shorter than 12 bytes fails the test and is walked as atoms.
  if (kvquicktime_read_data(file, probe, 12) == 12 && memcmp(probe, "RIFF", 4) == 0 && memcmp(probe + 8, "AVI ", 4) == 0)
    file->file_type = KVQT_FILETYPE_AVI;
  else
    file->file_type = 0;
  // The probe may have hit the end of a very short file. A flag left set would stop the walk below
  // before it starts.
  file->io_eof = file->io_error = 0;
  kvquicktime_set_position(file, 0);
  if (KVQT_IS_AVI(file)) {
    // The hook answers 0 on success, hence the comparison.
    found_moov = kvqt_hook_read_avi(file) == 0;
  } else {
    kvquicktime_atom_t atom;
    while (file->file_position < file->total_length && !file->damaged) {
      int bad = kvquicktime_atom_read_header(file, &atom);
      // Running out of file in the middle of a header just ends the walk; whether the open
      // succeeds depends on what was found up to there.
      if (file->io_eof || file->io_error) break;
      const char zero[4] = {0, 0, 0, 0};
      if (atom.size == 0 && kvquicktime_match_char32(atom.type, zero)) {
        kvquicktime_set_position(file, atom.start);
        skip_zeros(file);
        continue;
      }
      if (bad) {
        // Rubbish behind the movie atom is tolerated without a message. Before it, the walk ends
        // with no movie found and the open fails.
        if (!found_moov) kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Invalid atom at %lld", (long long)atom.start);
        break;
      }
      // A size of 0 runs to the end of the file.
      if (atom.size == 0 && !atom.use_64) {
        atom.end = file->total_length;
        atom.size = atom.end - atom.start;
      }
      if (kvquicktime_atom_is(&atom, "mdat")) {
        kvquicktime_read_mdat(file, &file->mdat, &atom);
        // This branch does not reach the skip at the end of the loop, so it relies on
        // kvquicktime_read_mdat to leave the position past the media data.
        continue;
      }
      if (kvquicktime_atom_is(&atom, "ftyp")) {
        kvquicktime_read_ftyp(file, &file->ftyp, &atom);
        // Replaces the type 0 assumed above. Tracks read after this point are initialised with the
        // new type.
        file->file_type = kvquicktime_ftyp_filetype(&file->ftyp);
        // A later movie atom is skipped like an unknown one, since found_moov limits reading to
        // the first.
        file->has_ftyp = 1;
      } else if (kvquicktime_atom_is(&atom, "moov") && !found_moov) {
        if (atom.end > file->total_length) {
          kvqt_mark_damaged(file, "moov runs past the end of the file");
          break;
        }
        int64_t n = atom.end - file->file_position;
        if (n > 0) {
          // Makes the read cache large enough for the whole movie atom, and at least 1 MiB, so
          // that the many small reads of the header parsers are served from memory.
          kvquicktime_set_preload(file, std::max<int64_t>(n, 1 << 20));
          int64_t here = file->file_position;
          uint8_t dummy;
          // This one-byte read has the cache filled from the current position; the position is
          // then put back, so the byte itself is read again by the parser.
          kvquicktime_read_data(file, &dummy, 1);
          kvquicktime_set_position(file, here);
        }
        read_moov(file, &atom);
        found_moov = true;
      } else if (kvquicktime_atom_is(&atom, "meta")) {
        kvqt_hook_read_meta(file, &atom);
      }
      kvquicktime_atom_skip(file, &atom);
    }
  }
  // The cache was sized for the headers and is switched off again, on the failure paths too.
  kvquicktime_set_preload(file, 0);
  // Reaching the end during the walk is normal and must not make later reads fail. The damaged
  // mark is deliberately a separate flag and survives this reset.
  file->io_eof = file->io_error = 0;
  kvquicktime_set_position(file, remembered);
  if (file->damaged) return 1;
  if (!found_moov) return 1;
  kvqt_hook_read_qtvr(file);
  return 0;
}

// Maps ------------------------------------------------------------------------

void kvqt_finish_trak_read(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  if (trak->has_edts)
    trak->edit_start_offset =
        kvquicktime_elst_start_offset(&trak->edts.elst, file->moov.mvhd.time_scale, trak->mdia.mdhd.time_scale);
  kvqt_build_index(file, trak);
}

void kvqt_init_audio_map(kvquicktime_t* file, kvquicktime_audio_map_t* atrack, kvquicktime_trak_t* trak, int encode,
                         lkvqt_codec_info_t* info)
{
  atrack->track = trak;
  // Set even for a track without a sample description. Such a track keeps a zeroed map with no
  // codec, so users of the map have to test for that.
  atrack->sample_counter = kvquicktime_track_samples(file, trak);
  kvquicktime_stsd_t* stsd = &trak->mdia.minf.stbl.stsd;
  if (!stsd->total_entries) return;
  // The count comes from the file: one no sound track carries is taken as
  // none, since the sizes derived from it would overflow.
  const int32_t channels = stsd->table[0].channels;
  atrack->channels = channels >= 0 && channels <= 1024 ? channels : 0;
  double rate = stsd->table[0].samplerate;
  // Rounds to whole hertz, 44100.4 to 44100. NaN fails both comparisons and becomes 0 like
  // negative rates, and the upper limit keeps the rounded value inside 32 bits.
  atrack->samplerate = rate > 0 && rate < 2147483647.0 ? (int32_t)lround(rate) : 0;
  atrack->current_position = 0;
  atrack->current_chunk = 0;
  // No sample has position -1, so it cannot be mistaken for the end of an earlier decode.
  atrack->last_decode_end = -1;
  kvquicktime_chan_to_channel_setup(atrack);
  // Comes last, so that the codec finds the channel count, rate and channel setup already in the
  // map.
  lkvqt_audio_codec_setup(atrack, encode, info);
}

void kvqt_init_video_map(kvquicktime_t* file, kvquicktime_video_map_t* vtrack, kvquicktime_trak_t* trak, int encode,
                         lkvqt_codec_info_t* info)
{
  vtrack->track = trak;
  vtrack->current_position = 0;
  vtrack->current_chunk = 0;
  // A starting value; when a movie is opened for reading, open_common replaces it with the colour
  // model of the stream.
  vtrack->io_cmodel = 6;
  vtrack->write_mode = file->wr;
  lkvqt_video_codec_setup(vtrack, encode, info);
}

// Frees what the map holds. The map itself is an element of the movie's array, and the track
// belongs to the movie, so neither is freed here.
void kvqt_free_audio_map(kvquicktime_audio_map_t* atrack)
{
  lkvqt_codec_delete(atrack->codec);
  atrack->codec = nullptr;
  free(atrack->sample_buffer);
  free(atrack->channel_setup);
  lkvqt_free_compression_info(&atrack->ci);
}

// The codec goes first, while the buffers of the map still exist. The codec, row and timecode
// pointers are cleared so that they do not dangle.
void kvqt_free_video_map(kvquicktime_video_map_t* vtrack)
{
  lkvqt_codec_delete(vtrack->codec);
  vtrack->codec = nullptr;
  free(vtrack->timestamps);
  free(vtrack->picture_numbers);
  lkvqt_rows_free(vtrack->temp_rows);
  vtrack->temp_rows = nullptr;
  free(vtrack->timecode_table);
  vtrack->timecode_table = nullptr;
  lkvqt_free_compression_info(&vtrack->ci);
}

// Makes the maps in two passes: the first finishes each track and counts sound and video, the
// second fills arrays of exactly that size. Answers 1 when memory is short.
static int build_maps(kvquicktime_t* file)
{
  int audio = 0, video = 0;
  for (int i = 0; i < file->moov.total_tracks; i++) {
    kvquicktime_trak_t* trak = file->moov.trak[i];
    kvqt_finish_trak_read(file, trak);
    audio += trak->mdia.minf.is_audio ? 1 : 0;
    video += trak->mdia.minf.is_video ? 1 : 0;
  }
  // At least one element is allocated, so a null result means lack of memory and not a movie
  // without sound.
  file->atracks = static_cast<kvquicktime_audio_map_t*>(calloc((size_t)std::max(audio, 1), sizeof(kvquicktime_audio_map_t)));
  file->vtracks = static_cast<kvquicktime_video_map_t*>(calloc((size_t)std::max(video, 1), sizeof(kvquicktime_video_map_t)));
  if (!file->atracks || !file->vtracks) return 1;
  for (int i = 0; i < file->moov.total_tracks; i++) {
    kvquicktime_trak_t* trak = file->moov.trak[i];
    if (trak->mdia.minf.is_audio) {
      // The total grows along with the maps, so after a failed open free_contents releases just
      // the maps that were begun.
      kvquicktime_audio_map_t* atrack = &file->atracks[file->total_atracks++];
      kvqt_init_audio_map(file, atrack, trak, 0, nullptr);
      // A first call without a buffer and with 0 samples, made once at open. A decoder must accept
      // that. The index is total - 1 because the count has already been raised.
      if (atrack->codec && atrack->codec->decode_audio)
        atrack->codec->decode_audio(file, nullptr, 0, file->total_atracks - 1);
    }
    if (trak->mdia.minf.is_video) {
      int index = file->total_vtracks++;
      kvquicktime_video_map_t* vtrack = &file->vtracks[index];
      kvqt_init_video_map(file, vtrack, trak, 0, nullptr);
      kvquicktime_stsd_t* stsd = &trak->mdia.minf.stbl.stsd;
      // Used when the codec setup left the interlace mode at 0 and the description speaks of two
      // fields. Dominance 14 or 6 gives mode 2, 1 or 9 gives mode 1, and other values leave it at
      // 0.
      if (vtrack->interlace_mode == 0 && stsd->total_entries && stsd->table[0].has_fiel &&
          stsd->table[0].fiel.fields == 2) {
        int d = stsd->table[0].fiel.dominance;
        vtrack->interlace_mode = (d == 14 || d == 6) ? 2 : (d == 1 || d == 9) ? 1 : 0;
      }
      bool tied = false;
      for (int r = 0; r < trak->tref.num_references && !tied; r++) {
        kvquicktime_tref_ref_t* ref = &trak->tref.references[r];
        // The first track id of a timecode reference is looked up among the tracks of the movie.
        // If no track has that id, the next reference is tried. The map just borrows the pointer
        // it finds.
        if ((!memcmp(ref->type, "tmcd", 4) || !memcmp(ref->type, "tc64", 4)) && ref->num_tracks > 0)
          for (int k = 0; k < file->moov.total_tracks; k++)
            if ((uint32_t)file->moov.trak[k]->tkhd.track_id == ref->tracks[0]) {
              vtrack->timecode_track = file->moov.trak[k];
              tied = true;
              break;
            }
      }
      if (!tied) kvqt_hook_timecode_fallback(file, i);
    }
  }
  // Waits until the loop is done, so that the tracks and their audio and video maps are all in
  // place.
  kvqt_hook_build_text_maps(file);
  return 0;
}

// Opening -----------------------------------------------------------------------

static int sector_size(const char* path)
{
  char folder[4096];
  snprintf(folder, sizeof folder, "%s", path);
  char* slash = strrchr(folder, '/');
  if (slash)
    slash[1] = 0;
  else
    snprintf(folder, sizeof folder, ".");
  struct statvfs fs;
  if (statvfs(folder, &fs) == 0 && fs.f_bsize > 0 && fs.f_bsize <= (1u << 20)) return (int)fs.f_bsize;
  return 4096;
}

// The one path behind all the open calls; answers a ready movie or null, with the record released.
// The callback is stored early so that failures during the open can be reported to it.
static kvquicktime_t* open_common(const char* path, int rd, int wr, int type, kvquicktime_log_callback_t cb,
                                  void* data, int direct)
{
  auto* file = static_cast<kvquicktime_t*>(calloc(1, sizeof(kvquicktime_t)));
  if (!file) return nullptr;
  if (rd && wr) {
    // The callback is set before the message, otherwise the refusal would miss the caller's log.
    file->log_callback = cb;
    file->log_data = data;
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "read/write mode is not supported");
    free(file);
    return nullptr;
  }
  lkvqt_register_builtin_codecs();
  init_movie(file);
  // Has to follow init_movie, which clears the record.
  file->log_callback = cb;
  file->log_data = data;
  file->rd = rd;
  file->wr = wr;
  if (wr) {
    kvquicktime_ftyp_init(&file->ftyp, type);
    file->has_ftyp = file->ftyp.major_brand != 0;
    // Type 128 is type 16 plus a profile atom. The record keeps 16, so the test further down looks
    // at the type argument to tell the two apart.
    file->file_type = type == 128 ? 16 : type;
    if (file->file_type & 0x10) file->moov.has_iods = 1;
  }
  file->frames_per_chunk = 1;
  // A non-zero answer means failure. The record is then freed directly and not passed to
  // kvquicktime_close, which would try to finish writing a movie that has no file.
  if (kvquicktime_file_open(file, path, rd, wr, direct)) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Cannot open %s", path);
    free(file->presave_buffer);
    free(file);
    return nullptr;
  }
  file->alignment = sector_size(path);
  if (rd) {
    // The maps are built only if the headers were read. For a movie opened for reading, the close
    // on failure writes nothing and releases whatever was built so far.
    if (read_info(file) || build_maps(file)) {
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Opening failed (unsupported filetype)");
      kvquicktime_close(file);
      return nullptr;
    }
    // Parameters are applied in a loop of their own, after the maps of all tracks exist.
    for (int i = 0; i < file->total_atracks; i++) lkvqt_apply_audio_parameters(file, i);
    for (int i = 0; i < file->total_vtracks; i++) {
      lkvqt_apply_video_parameters(file, i);
      kvquicktime_video_map_t* vtrack = &file->vtracks[i];
      // As with sound, the decoder gets one call without output rows. The stream's colour model is
      // copied after it, so a value the codec settles in that call is the one used.
      if (vtrack->codec && vtrack->codec->decode_video) vtrack->codec->decode_video(file, nullptr, i);
      vtrack->io_cmodel = vtrack->stream_cmodel;
    }
    return file;
  }
  if (file->has_ftyp) kvquicktime_write_ftyp_atom(file, &file->ftyp);
  // Written ahead of the media without its final figures; finish_writing fills them in and writes
  // the atom a second time.
  if (type == 128 || file->has_prof || file->file_type == 2) {
    kvquicktime_prof_init(&file->prof);
    kvquicktime_write_prof(file, &file->prof);
    file->has_prof = 1;
  }
  // The length of the media is unknown here, so the header is the 64-bit form from the start and
  // finish_writing closes it in the same form.
  kvquicktime_atom_write_header_64(file, &file->mdat, "mdat");
  file->atracks = static_cast<kvquicktime_audio_map_t*>(calloc(1, sizeof(kvquicktime_audio_map_t)));
  file->vtracks = static_cast<kvquicktime_video_map_t*>(calloc(1, sizeof(kvquicktime_video_map_t)));
  if (file->write_failed || !file->atracks || !file->vtracks) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Cannot write %s", path);
    kvquicktime_close(file);
    return nullptr;
  }
  return file;
}

extern "C" kvquicktime_t* kvquicktime_open_read(const char* path, int rd, int wr, int direct)
{
  return open_common(path, rd, wr, 1, nullptr, nullptr, direct);
}
extern "C" kvquicktime_t* kvquicktime_open(const char* path, int direct)
{
  return open_common(path, 1, 0, 0, nullptr, nullptr, direct);
}
extern "C" kvquicktime_t* kvquicktime_open_with_log(const char* path, kvquicktime_log_callback_t cb, void* data,
                                                    int direct)
{
  return open_common(path, 1, 0, 0, cb, data, direct);
}
extern "C" kvquicktime_t* kvquicktime_open_write(const char* path, int file_type, int direct)
{
  return open_common(path, 0, 1, file_type, nullptr, nullptr, direct);
}
extern "C" kvquicktime_t* kvquicktime_open_write_with_log(const char* path, int file_type,
                                                          kvquicktime_log_callback_t cb, void* data, int direct)
{
  return open_common(path, 0, 1, file_type, cb, data, direct);
}

// Switches the extended AVI form on; a flag of 0 leaves the file type as it is.
extern "C" void kvquicktime_set_avi_odml(kvquicktime_t* file, int flag)
{
  if (flag) file->file_type = KVQT_FILETYPE_AVI_ODML;
}

// Closing -----------------------------------------------------------------------

void kvqt_finish_trak(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  kvquicktime_minf_t* minf = &trak->mdia.minf;
  int64_t samples = 0;
  // Sound with a fixed sample size keeps its count in the first time entry; other tracks need the
  // sum over the entries.
  if (minf->is_audio && !minf->is_audio_vbr) {
    samples = stbl->stts.total_entries ? stbl->stts.table[0].sample_count : 0;
  } else {
    for (int32_t i = 0; i < stbl->stts.total_entries; i++) samples += stbl->stts.table[i].sample_count;
  }
  int64_t duration = 0;
  for (int32_t i = 0; i < stbl->stts.total_entries; i++)
    duration += (int64_t)stbl->stts.table[i].sample_count * stbl->stts.table[i].sample_duration;
  trak->mdia.mdhd.duration = duration;
  int scale = trak->mdia.mdhd.time_scale;
  // Converts from the track's time scale to the movie's: 100 frames of 1001 units make 100100,
  // which at scale 30000 and a movie scale of 600 gives 2002. A scale of 0 yields 0 instead of a
  // division by zero.
  trak->tkhd.duration =
      scale > 0 ? (int64_t)llround((double)duration / scale * file->moov.mvhd.time_scale) : 0;
  if (trak->has_edts) {
    // The edit list is finished with the frame duration of the first video track, also for sound
    // tracks, and with 0 when there is no video. The durations set above are already in the track
    // it is given.
    int frame_duration = file->total_vtracks ? kvquicktime_frame_duration(file, 0, nullptr) : 0;
    bool h264 = file->total_vtracks && kvquicktime_get_avcc(file, 0, nullptr) != nullptr;
    kvquicktime_finish_elst(&trak->edts.elst, file->moov.mvhd.time_scale, trak, frame_duration, h264);
  }
  kvquicktime_compress_stsc(&stbl->stsc);
  if (minf->is_video || minf->is_text || minf->is_timecode) {
    kvquicktime_compress_stts(&stbl->stts);
    // A single time entry takes its count from the size table, so that both tables name the same
    // number of samples.
    if (stbl->stts.total_entries == 1) stbl->stts.table[0].sample_count = (uint32_t)stbl->stsz.total_entries;
  } else if (minf->is_audio_vbr) {
    kvquicktime_compress_stts(&stbl->stts);
  } else if (minf->is_audio && stbl->stts.total_entries == 1) {
    stbl->stts.table[0].sample_count = (uint32_t)samples;
  }
  if (minf->is_video && KVQT_IS_MP4_FAMILY(file) && stbl->has_ctts) kvquicktime_normalize_ctts(&stbl->ctts);
  // With a fixed sample size no sizes were entered one by one, so the count comes from the time
  // table: 48000 samples give 48000 entries of the common size.
  if (stbl->stsz.total_entries == 0) stbl->stsz.total_entries = (int32_t)samples;
}

// True when one of the video tracks has a vendor beginning with "xavc", in upper or lower case.
static bool has_xavc_video(kvquicktime_t* file)
{
  for (int i = 0; i < file->total_vtracks; i++) {
    kvquicktime_stsd_t* stsd = &file->vtracks[i].track->mdia.minf.stbl.stsd;
    if (stsd->total_entries && strncasecmp(stsd->table[0].vendor, "xavc", 4) == 0) return true;
  }
  return false;
}

static void write_trak(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  const char* sub = trak->mdia.hdlr.component_subtype;
  // memcmp answers non-zero for a difference, so in a movie with XAVC video a track that is
  // neither video, sound nor metadata is left out.
  if (has_xavc_video(file) && memcmp(sub, "vide", 4) && memcmp(sub, "soun", 4) && memcmp(sub, "meta", 4)) return;
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "trak");
  kvquicktime_write_tkhd(file, &trak->tkhd);
  // References are dropped along with those tracks, as they could name a track that is not in the
  // file.
  if (trak->has_tref && !has_xavc_video(file)) kvquicktime_write_tref(file, &trak->tref);
  if (trak->has_edts) kvquicktime_write_edts(file, &trak->edts);
  kvquicktime_write_mdia(file, trak);
  kvquicktime_write_user_data(file, &trak->udta);
  kvquicktime_write_usmt(file);
  kvquicktime_atom_write_footer(file, &atom);
}

static void write_mvhd(kvquicktime_t* file, kvquicktime_mvhd_t* mvhd)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "mvhd");
  // The duration alone decides the version. 0x7FFFFFFF units at scale 600 are about 41 days;
  // beyond that the dates and the duration take 8 bytes each. A version read from a file is
  // overwritten.
  bool wide = mvhd->duration > 0x7FFFFFFF;
  mvhd->version = wide ? 1 : 0;
  kvquicktime_write_char(file, mvhd->version);
  kvquicktime_write_int24(file, mvhd->flags);
  if (wide) {
    kvquicktime_write_int64(file, mvhd->creation_time);
    kvquicktime_write_int64(file, mvhd->modification_time);
    kvquicktime_write_int32(file, mvhd->time_scale);
    kvquicktime_write_int64(file, mvhd->duration);
  } else {
    kvquicktime_write_int32(file, mvhd->creation_time);
    kvquicktime_write_int32(file, mvhd->modification_time);
    kvquicktime_write_int32(file, mvhd->time_scale);
    kvquicktime_write_int32(file, mvhd->duration);
  }
  // From here on the fields are the same for both versions and follow the order in which read_mvhd
  // takes them.
  kvquicktime_write_fixed32(file, mvhd->preferred_rate);
  kvquicktime_write_fixed16(file, mvhd->preferred_volume);
  kvquicktime_write_data(file, mvhd->reserved, 10, 0);
  kvquicktime_write_matrix(file, &mvhd->matrix);
  kvquicktime_write_int32(file, mvhd->preview_time);
  kvquicktime_write_int32(file, mvhd->preview_duration);
  kvquicktime_write_int32(file, mvhd->poster_time);
  kvquicktime_write_int32(file, mvhd->selection_time);
  kvquicktime_write_int32(file, mvhd->selection_duration);
  kvquicktime_write_int32(file, mvhd->current_time);
  kvquicktime_write_int32(file, mvhd->next_track_id);
  kvquicktime_atom_write_footer(file, &atom);
}

// Expects finished tracks and the final movie duration, since the header goes out before the
// tracks.
void kvqt_write_moov(kvquicktime_t* file)
{
  kvquicktime_atom_t moov;
  kvquicktime_atom_write_header(file, &moov, "moov");
  write_mvhd(file, &file->moov.mvhd);
  if (file->moov.has_iods && file->file_type != 16) kvqt_write_iods(file, &file->moov.iods);
  for (int i = 0; i < file->moov.total_tracks; i++) write_trak(file, file->moov.trak[i]);
  // XAVC profile movies carry no movie user data; QuickTime movies (which
  // carry a profile too) keep their texts, and a QTVR movie the controller
  // type it cannot be read without.
  if (!file->has_prof || file->file_type == 2 || file->moov.udta.is_qtvr) kvqt_hook_write_udta(file);
  kvquicktime_atom_write_footer(file, &moov);
}

// Gives a record with defaults and no file behind it, or null when memory is short;
// kvqt_free_record is its counterpart.
kvquicktime_t* kvqt_new_record(void)
{
  auto* file = static_cast<kvquicktime_t*>(calloc(1, sizeof(kvquicktime_t)));
  if (file) init_movie(file);
  return file;
}

// Neither finishes a movie nor closes a file, unlike kvquicktime_close. Null is accepted.
void kvqt_free_record(kvquicktime_t* file)
{
  if (!file) return;
  free_contents(file);
  free(file);
}

// Completes a written movie. The order matters: pending media first, then the media size, the
// track tables, the movie atom and last the profile, whose figures depend on the rest.
static void finish_writing(kvquicktime_t* file)
{
  // A chunk still open is closed first, because flushing the codecs may write more data.
  if (file->write_trak) kvquicktime_write_chunk_footer(file, file->write_trak);
  lkvqt_flush_codecs(file);
  for (int i = 0; i < file->total_vtracks; i++) {
    kvquicktime_video_map_t* vtrack = &file->vtracks[i];
    kvquicktime_trak_t* trak = vtrack->track;
    // Frames gathered for a chunk that never filled up are entered as a shorter last chunk: with
    // 10 frames per chunk and 23 frames, the final chunk has 3.
    if (file->frames_per_chunk > 1 && file->frames_gathered) {
      kvquicktime_update_stco(&trak->mdia.minf.stbl.stco, trak->chunks_written, file->presave_chunk_start);
      kvquicktime_update_stsc(&trak->mdia.minf.stbl.stsc, trak->chunks_written, file->frames_gathered);
      trak->chunks_written++;
    }
    // Needed before kvqt_finish_trak, which sums up the time table.
    kvquicktime_build_frame_durations(file, i);
  }
  kvqt_write_qtvr_nodes(file);
  if (KVQT_IS_AVI(file)) {
    kvqt_avi_close(file);
    // An AVI file has its own index and headers, so none of the movie atom steps below apply.
    return;
  }
  // The last timecode sample runs to the end of its video track.
  for (int i = 0; i < file->total_vtracks; i++) {
    kvquicktime_video_map_t* vtrack = &file->vtracks[i];
    if (!vtrack->timecode_track || !vtrack->timecode_samples) continue;
    kvquicktime_write_timecode(file, i, kvquicktime_stts_sample_to_time(&vtrack->track->mdia.minf.stbl.stts, -1, nullptr, nullptr), 1);
  }
  // Writing the timecode samples may have opened a chunk again, so the check from the start is
  // repeated.
  if (file->write_trak) kvquicktime_write_chunk_footer(file, file->write_trak);
  // The media data ends where the movie atom begins: the movie atom is
  // written after the media and never moved back over it.
  int64_t end = file->file_position;
  // The header was written in the 64-bit form at open, and the footer has to match it.
  file->mdat.use_64 = 1;
  kvquicktime_atom_write_footer(file, &file->mdat);
  // The end of the media was noted above; going back to it makes the movie atom start there,
  // wherever the footer left the position.
  kvquicktime_set_position(file, end);
  int64_t longest = 0;
  for (int i = 0; i < file->moov.total_tracks; i++) {
    kvquicktime_trak_t* trak = file->moov.trak[i];
    kvqt_finish_trak(file, trak);
    // The track durations are in movie units by now, so they can be compared directly: 2002 and
    // 2000 give a movie of 2002.
    longest = std::max<int64_t>(longest, trak->tkhd.duration);
    if (file->file_type == 16) kvquicktime_iods_add_track(&file->moov.iods, trak);
  }
  file->moov.mvhd.duration = longest;
  if (!KVQT_IS_MP4_FAMILY(file)) file->moov.mvhd.selection_duration = (int32_t)longest;
  kvqt_write_moov(file);
  if (file->has_prof) {
    int64_t after = file->file_position;
    // Without a written frame there is nothing to average, and the division by frames below would
    // fail.
    if (file->total_vtracks && file->vtracks[0].current_position > 0) {
      kvquicktime_trak_t* trak = file->vtracks[0].track;
      double rate = kvquicktime_frame_rate(file, 0);
      uint64_t frames = (uint64_t)file->vtracks[0].current_position;
      kvquicktime_prof_set_frame_rate(file, &file->prof, rate);
      // Average and peak rate in kilobits per second. At 25 frames per second, 50000000 bytes in
      // 1000 frames are 50000 per frame, and 25 * 50000 * 8 / 1000 = 10000. A largest frame of
      // 80000 bytes gives a peak of 16000.
      kvquicktime_prof_set_bitrates(file, &file->prof, (uint32_t)(rate * (double)(trak->bytes_written / frames) * 8 / 1000),
                                    (uint32_t)(rate * (double)trak->largest_sample * 8 / 1000));
      kvquicktime_stsd_table_t* t = &trak->mdia.minf.stbl.stsd.table[0];
      // The format is four bytes without a terminator; the fifth byte makes it a string.
      char codec[5] = {0};
      memcpy(codec, t->format, 4);
      kvquicktime_prof_set_video(file, &file->prof, t->width, t->height, 0, file->vtracks[0].interlace_mode != 0, codec);
      for (int i = 0; i < file->total_atracks; i++) {
        kvquicktime_audio_map_t* a = &file->atracks[i];
        char format[5] = {0};
        memcpy(format, file->atracks[0].track->mdia.minf.stbl.stsd.table[0].format, 4);
        uint32_t rate_bits = (uint32_t)((int64_t)a->samplerate * a->channels * kvquicktime_audio_bits(file, i) * 8 / 1000);
        kvquicktime_prof_set_audio(file, &file->prof, i, format, rate_bits, rate_bits, (uint32_t)a->samplerate,
                                   (uint32_t)a->channels);
      }
    }
    kvquicktime_write_prof(file, &file->prof);
    // The profile sits near the start of the file, so the position is brought back to the end
    // before more is written.
    kvquicktime_set_position(file, std::max(after, file->file_position));
  }
  kvqt_write_nrt_at_close(file);
}

// Releases everything the record owns but not the record. Counts of 0 and null pointers are fine,
// so it also serves a bare record or an open that failed early. The maps go before the tracks they
// point at.
static void free_contents(kvquicktime_t* file)
{
  for (int i = 0; i < file->total_atracks; i++) kvqt_free_audio_map(&file->atracks[i]);
  for (int i = 0; i < file->total_vtracks; i++) kvqt_free_video_map(&file->vtracks[i]);
  free(file->atracks);
  free(file->vtracks);
  kvqt_free_text_maps(file);
  kvqt_free_avi(file);
  while (file->moov.total_tracks > 0) kvqt_delete_trak(file->moov.trak[--file->moov.total_tracks]);
  kvquicktime_iods_delete(&file->moov.iods);
  kvquicktime_free_uuid_atom(file);
  kvquicktime_set_preload(file, 0);
  free(file->ahead_data);
  file->ahead_data = nullptr;
  free(file->presave_buffer);
  free(file->aligned_buffer);
  kvquicktime_prof_delete(&file->prof);
  kvqt_free_texts(file);
}

// Finishes a written movie, closes the file and frees the record, which is gone whatever the
// answer. Answers 1 for null or when writing failed, else 0; read errors of a movie opened for
// reading do not count.
extern "C" int kvquicktime_close(kvquicktime_t* file)
{
  if (!file) return 1;
  if (file->wr) finish_writing(file);
  kvquicktime_file_close(file);
  // Looked at after the file is closed, so that an error during the last writes is noticed too.
  int failed = file->wr && (file->write_failed || file->io_error) ? 1 : 0;
  // The path and the callback live in the record, so the message has to come before the release.
  if (failed) kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Writing %s failed", file->path);
  free_contents(file);
  free(file);
  return failed;
}

// Answers 1 when the file is an AVI or has a movie atom at its top level. The atom is not parsed,
// so a 1 does not promise that the open will succeed. A file that cannot be opened gives 0.
extern "C" int kvquicktime_check_signature(const char* path)
{
  auto* file = static_cast<kvquicktime_t*>(calloc(1, sizeof(kvquicktime_t)));
  if (!file) return 0;
  // Gives free_contents a properly initialised record to release, even if the file does not open.
  init_movie(file);
  bool result = false;
  if (kvquicktime_file_open(file, path, 1, 0, 0) == 0) {
    uint8_t probe[12] = {0};
    if (kvquicktime_read_data(file, probe, 12) == 12 && !memcmp(probe, "RIFF", 4) && !memcmp(probe + 8, "AVI ", 4)) {
      result = true;
    } else {
      // Clears what the probe left behind, so a file under 12 bytes is still walked from its
      // beginning.
      file->io_eof = file->io_error = 0;
      kvquicktime_set_position(file, 0);
      kvquicktime_atom_t atom;
      while (file->file_position < file->total_length) {
        if (kvquicktime_atom_read_header(file, &atom)) break;
        if (kvquicktime_atom_is(&atom, "moov")) {
          result = true;
          break;
        }
        // An atom of size 0 runs to the end of the file, so no other atom can follow it.
        if (atom.size == 0) break;
        kvquicktime_atom_skip(file, &atom);
      }
    }
    kvquicktime_file_close(file);
  }
  free_contents(file);
  free(file);
  return result ? 1 : 0;
}

extern "C" int kvquicktime_dump(kvquicktime_t* file)
{
  kvquicktime_dump_print("kvquicktime_dump\n");
  kvquicktime_dump_print(" mdat size %lld start %lld\n", (long long)file->mdat.size, (long long)file->mdat.start);
  return 0;
}
