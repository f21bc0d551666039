// Media information: media-kind headers, data handler and data references.
#include "kvqt_private.h"

#include <algorithm>

// Builds, reads, writes and frees the media information of a track. For a new track the defaults
// come first and the video or audio initialiser then adds the media header, the data reference and
// the sample tables. For a movie being read, kvquicktime_read_minf fills the same structure from
// the child atoms and settles the audio sample layout once all of them are in. The is_video,
// is_audio and has_ flags set on either path decide what kvquicktime_write_minf puts out. The data
// reference table and its entry data are owned here and released by free_dref.
extern "C" void kvquicktime_init_minf(kvquicktime_minf_t* minf)
{
  memset(minf, 0, sizeof *minf);
  minf->vmhd.flags = 1;
  kvquicktime_init_hdlr(&minf->hdlr);
  kvquicktime_init_stbl(&minf->stbl);
}

extern "C" void kvquicktime_add_default_dref(kvquicktime_dinf_t* dinf, int file_type)
{
  kvquicktime_dref_t* dref = &dinf->dref;
  // A table that is already there is kept, so a second call changes nothing.
  if (dref->total_entries) return;
  dref->table = static_cast<kvquicktime_dref_table_t*>(calloc(1, sizeof(kvquicktime_dref_table_t)));
  if (!dref->table) return;
  dref->total_entries = 1;
  // File type 16 has a bit of 0x70 set and gets "url ", type 1 has none and gets "alis". The type
  // is four bytes without a terminator. Size and data stay zero from calloc, so write_dinf gives
  // this entry its bare 12 bytes.
  memcpy(dref->table[0].type, (file_type & 0x70) ? "url " : "alis", 4);
  dref->table[0].flags = 1;
}

extern "C" void kvquicktime_init_minf_video(kvquicktime_t* file, kvquicktime_minf_t* minf, int frame_duration,
                                            int width, int height, const char* compressor)
{
  minf->is_video = 1;
  minf->vmhd = {0, 1, 0, {0, 0, 0}};
  // Outside the MP4 family the media information carries a handler atom of its own; has_hdlr is
  // what makes kvquicktime_write_minf write it.
  if (!KVQT_IS_MP4_FAMILY(file)) {
    kvquicktime_set_hdlr_alias(&minf->hdlr);
    minf->has_hdlr = 1;
  }
  kvquicktime_add_default_dref(&minf->dinf, file->file_type);
  // The sample tables are initialised before the sample description inside them is filled in, and
  // file_type must be set by now because the data reference above depends on it.
  kvquicktime_init_stbl_video(file, &minf->stbl, frame_duration);
  kvquicktime_stsd_init_video(file, &minf->stbl.stsd, width, height, compressor);
}

extern "C" void kvquicktime_init_minf_audio(kvquicktime_t* file, kvquicktime_minf_t* minf, int channels, int rate,
                                            int bits, const char* compressor)
{
  minf->is_audio = 1;
  minf->smhd = {0, 0, 0, 0};
  if (!KVQT_IS_MP4_FAMILY(file)) {
    kvquicktime_set_hdlr_alias(&minf->hdlr);
    minf->has_hdlr = 1;
  }
  kvquicktime_add_default_dref(&minf->dinf, file->file_type);
  kvquicktime_init_stbl_audio(file, &minf->stbl, channels, bits);
  kvquicktime_stsd_init_audio(file, &minf->stbl.stsd, channels, rate, bits, compressor);
}

// Walks the children of a generic media header. Unknown children, and bytes of a known child that
// were not read, are passed by the skip at the end of each round.
static void read_gmhd(kvquicktime_t* file, kvquicktime_gmhd_t* gmhd, kvquicktime_atom_t* parent)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, parent)) {
    if (kvqt_read_child(file, parent, &child)) break;
    if (kvquicktime_atom_is(&child, "gmin")) {
      kvquicktime_gmin_t* g = &gmhd->gmin;
      g->version = kvquicktime_read_char(file);
      g->flags = kvquicktime_read_int24(file);
      g->graphics_mode = kvquicktime_read_int16(file);
      for (int& c : g->opcolor) c = kvquicktime_read_int16(file);
      g->balance = kvquicktime_read_int16(file);
      g->reserved = kvquicktime_read_int16(file);
    } else if (kvquicktime_atom_is(&child, "text")) {
      // A longer atom is worth a warning but is not an error: the fixed set of values is read and
      // the rest is skipped.
      if (kvqt_left(file, &child) > 36)
        kvquicktime_log_message(file, LKVQT_LOG_WARNING, "gmhd_text", "More than 36 bytes in the gmhd text atom\n");
      for (int32_t& v : gmhd->text.values) v = kvquicktime_read_int32(file);
      gmhd->has_text = 1;
    } else if (kvquicktime_atom_is(&child, "tmcd")) {
      kvqt_hook_read_gmhd_tmcd(file, gmhd, &child);
      gmhd->has_tmcd = 1;
    }
    kvquicktime_atom_skip(file, &child);
  }
}

static void write_gmhd(kvquicktime_t* file, kvquicktime_gmhd_t* gmhd)
{
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "gmhd");
  kvquicktime_atom_write_header(file, &child, "gmin");
  const kvquicktime_gmin_t* g = &gmhd->gmin;
  kvquicktime_write_char(file, g->version);
  kvquicktime_write_int24(file, g->flags);
  kvquicktime_write_int16(file, g->graphics_mode);
  for (int c : g->opcolor) kvquicktime_write_int16(file, c);
  kvquicktime_write_int16(file, g->balance);
  kvquicktime_write_int16(file, g->reserved);
  kvquicktime_atom_write_footer(file, &child);
  if (gmhd->has_text) {
    kvquicktime_atom_write_header(file, &child, "text");
    for (int32_t v : gmhd->text.values) kvquicktime_write_int32(file, v);
    kvquicktime_atom_write_footer(file, &child);
  }
  // The timecode part is written for file type 16 alone; with other types it is left out even when
  // the flag is set.
  if (gmhd->has_tmcd && file->file_type == 16) kvquicktime_write_tmcd(file, &gmhd->tcmi);
  kvquicktime_atom_write_footer(file, &atom);
}

// Leaves an empty table behind, so read_dref can fill it again and a repeated call finds nothing
// to free. Entries without data hold null, which free accepts.
static void free_dref(kvquicktime_dref_t* dref)
{
  for (int i = 0; i < dref->total_entries; i++) free(dref->table[i].data);
  free(dref->table);
  dref->table = nullptr;
  dref->total_entries = 0;
}

static void read_dref(kvquicktime_t* file, kvquicktime_dref_t* dref, kvquicktime_atom_t* atom)
{
  dref->version = kvquicktime_read_char(file);
  dref->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  // An entry takes at least 12 bytes: size 4, type 4, version 1, flags 3. With 40 bytes left a
  // count of 4 is refused, which bounds the allocation below by the size of the atom.
  if (!kvqt_bounded_count(file, atom, count, 12, "dref")) return;
  // A second dref atom replaces the entries of the first instead of leaking them. A refused count
  // returns earlier and leaves the old table alone.
  free_dref(dref);
  if (!count) return;
  dref->table = static_cast<kvquicktime_dref_table_t*>(calloc((size_t)count, sizeof(kvquicktime_dref_table_t)));
  if (!dref->table) return;
  // Set before the entries are read: the table is zeroed, so free_dref can release it even when
  // the loop stops half way.
  dref->total_entries = (int32_t)count;
  for (int64_t i = 0; i < count && !file->damaged; i++) {
    kvquicktime_dref_table_t* e = &dref->table[i];
    memcpy(e->type, "alis", 4);
    e->flags = 1;
    // The entry size counts from its own size field, so the start is noted before that field is
    // read.
    int64_t start = file->file_position;
    e->size = kvquicktime_read_int32(file);
    kvquicktime_read_char32(file, e->type);
    e->version = kvquicktime_read_char(file);
    e->flags = kvquicktime_read_int24(file);
    // An entry of size 30 has 30 - 12 = 18 bytes of data and the next one starts at start + 30. A
    // size below 12 carries no data, and reading goes on right behind the 12 header bytes.
    if (e->size >= 12) {
      if (start + e->size > atom->end) {
        kvqt_mark_damaged(file, "dref entry overruns its atom");
        return;
      }
      // The buffer is 13 bytes longer than the data and zeroed. Text in it is therefore
      // terminated, and kvquicktime_get_dref_entry can copy the full entry size out of it.
      e->data = static_cast<uint8_t*>(calloc(1, (size_t)e->size + 1));
      if (e->data) kvqt_read_bytes(file, e->data, (int)(e->size - 12));
      // The position moves on even if the buffer could not be allocated, so the following entries
      // still line up.
      kvquicktime_set_position(file, start + e->size);
    }
  }
}

static void write_dinf(kvquicktime_t* file, kvquicktime_dinf_t* dinf)
{
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "dinf");
  kvquicktime_atom_write_header(file, &child, "dref");
  kvquicktime_dref_t* dref = &dinf->dref;
  kvquicktime_write_char(file, dref->version);
  kvquicktime_write_int24(file, dref->flags);
  kvquicktime_write_int32(file, dref->total_entries);
  for (int i = 0; i < dref->total_entries; i++) {
    kvquicktime_dref_table_t* e = &dref->table[i];
    // The entry size is worked out from what is really written: data with 9 characters before its
    // first zero gives 12 + 9 = 21, an entry without data gives 12. The bound keeps the scan
    // inside the data, also for sizes below 12.
    size_t length = e->data ? strnlen(reinterpret_cast<const char*>(e->data), (size_t)std::max<int64_t>(e->size - 12, 0)) : 0;
    kvquicktime_write_int32(file, 12 + (int64_t)length);
    kvquicktime_write_char32(file, e->type);
    kvquicktime_write_char(file, e->version);
    kvquicktime_write_int24(file, e->flags);
    if (length) kvquicktime_write_data(file, e->data, (int32_t)length, 0);
  }
  kvquicktime_atom_write_footer(file, &child);
  kvquicktime_atom_write_footer(file, &atom);
}

// Answers 0 and the entry's size, or -1 for an index past the table, an entry without data or a
// buffer that is too small. With a null buffer it just reports the size, so a caller can ask first
// and allocate then. The size includes the 12 header bytes: an entry of size 30 needs a capacity
// of 30. On failure length is left untouched.
extern "C" int kvquicktime_get_dref_entry(kvquicktime_trak_t* trak, uint32_t n, uint8_t* buffer, uint32_t capacity,
                                          uint32_t* length)
{
  kvquicktime_dref_t* dref = &trak->mdia.minf.dinf.dref;
  if (!length || n >= (uint32_t)dref->total_entries || !dref->table[n].data) return -1;
  uint32_t size = (uint32_t)dref->table[n].size;
  if (buffer && size > capacity) return -1;
  *length = size;
  // The data buffer holds size - 12 bytes and zeros up to size.
  if (buffer) memcpy(buffer, dref->table[n].data, size);
  return 0;
}

// Fills the media information from its child atoms, which may come in any order. Work that needs
// several of them together waits until the loop is done.
extern "C" void kvquicktime_read_minf(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_minf_t* minf,
                                      kvquicktime_atom_t* parent)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, parent)) {
    if (kvqt_read_child(file, parent, &child)) break;
    if (kvquicktime_atom_is(&child, "vmhd")) {
      // The presence of this header is what makes the track a video track; build_maps later counts
      // and maps tracks by this flag, and by is_audio for sound.
      minf->is_video = 1;
      minf->vmhd.version = kvquicktime_read_char(file);
      minf->vmhd.flags = kvquicktime_read_int24(file);
      minf->vmhd.graphics_mode = kvquicktime_read_int16(file);
      for (int& c : minf->vmhd.opcolor) c = kvquicktime_read_int16(file);
    } else if (kvquicktime_atom_is(&child, "smhd")) {
      minf->is_audio = 1;
      minf->smhd.version = kvquicktime_read_char(file);
      minf->smhd.flags = kvquicktime_read_int24(file);
      minf->smhd.balance = kvquicktime_read_int16(file);
      minf->smhd.reserved = kvquicktime_read_int16(file);
    } else if (kvquicktime_atom_is(&child, "gmhd")) {
      minf->has_gmhd = 1;
      read_gmhd(file, &minf->gmhd, &child);
    } else if (kvquicktime_atom_is(&child, "nmhd")) {
      minf->has_nmhd = 1;
      minf->nmhd.version = kvquicktime_read_char(file);
      minf->nmhd.flags = kvquicktime_read_int24(file);
    } else if (kvquicktime_atom_is(&child, "hdlr")) {
      kvquicktime_read_hdlr(file, &minf->hdlr, &child);
      minf->has_hdlr = 1;
    } else if (kvquicktime_atom_is(&child, "dinf")) {
      // This atom is a mere wrapper, so its own children are walked for the data reference.
      kvquicktime_atom_t grand;
      while (kvqt_more_children(file, &child)) {
        if (kvqt_read_child(file, &child, &grand)) break;
        if (kvquicktime_atom_is(&grand, "dref")) read_dref(file, &minf->dinf.dref, &grand);
        kvquicktime_atom_skip(file, &grand);
      }
    } else if (kvquicktime_atom_is(&child, "stbl")) {
      kvquicktime_read_stbl(file, minf, &minf->stbl, &child);
    }
    kvquicktime_atom_skip(file, &child);
  }
  // A damaged movie is going to be refused by the open, so its sample description is not
  // interpreted.
  if (file->damaged) return;
  kvquicktime_parse_stsd(file, trak, &minf->stbl.stsd);
  if (minf->is_audio) {
    kvquicktime_stsd_t* stsd = &minf->stbl.stsd;
    kvquicktime_stsz_t* stsz = &minf->stbl.stsz;
    // Compression id -2, or no common sample size, marks sound with packets of varying size. The
    // test comes before sample_size is changed below, so it sees the value from the file.
    if ((stsd->total_entries && stsd->table[0].compression_id == -2) || stsz->sample_size == 0)
      minf->is_audio_vbr = 1;
    // A size of 1 stands for one sample, not for its bytes, and is replaced by the bytes of one
    // sample over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4. The depth is used from
    // 16 bits up, below that the description's own sample size.
    if (stsz->sample_size == 1 && stsd->total_entries) {
      const kvquicktime_stsd_table_t* t = &stsd->table[0];
      uint32_t bits = t->depth >= 16 ? (uint32_t)t->depth : (uint32_t)t->sample_size;
      stsz->sample_size = (uint32_t)t->channels * bits / 8;
    }
  }
}

// Writes one media header at most, picked in the order video, audio, generic, null, so a track
// flagged both video and generic gets the video header. Each child atom is closed by its footer
// before the next is opened, and the enclosing atom is closed last.
extern "C" void kvquicktime_write_minf(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_minf_t* minf)
{
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "minf");
  if (minf->is_video) {
    kvquicktime_atom_write_header(file, &child, "vmhd");
    kvquicktime_write_char(file, minf->vmhd.version);
    kvquicktime_write_int24(file, minf->vmhd.flags);
    kvquicktime_write_int16(file, minf->vmhd.graphics_mode);
    for (int c : minf->vmhd.opcolor) kvquicktime_write_int16(file, c);
    kvquicktime_atom_write_footer(file, &child);
  } else if (minf->is_audio) {
    kvquicktime_atom_write_header(file, &child, "smhd");
    kvquicktime_write_char(file, minf->smhd.version);
    kvquicktime_write_int24(file, minf->smhd.flags);
    kvquicktime_write_int16(file, minf->smhd.balance);
    kvquicktime_write_int16(file, minf->smhd.reserved);
    kvquicktime_atom_write_footer(file, &child);
  } else if (minf->has_gmhd) {
    write_gmhd(file, &minf->gmhd);
  } else if (minf->has_nmhd) {
    kvquicktime_atom_write_header(file, &child, "nmhd");
    kvquicktime_write_char(file, minf->nmhd.version);
    kvquicktime_write_int24(file, minf->nmhd.flags);
    kvquicktime_atom_write_footer(file, &child);
  }
  if (minf->has_hdlr) kvquicktime_write_hdlr(file, &minf->hdlr);
  write_dinf(file, &minf->dinf);
  kvquicktime_write_stbl(file, minf, &minf->stbl);
  (void)trak;
  kvquicktime_atom_write_footer(file, &atom);
}

// Releases what the structure owns, not the structure itself, which is embedded in its track.
extern "C" void kvquicktime_free_minf(kvquicktime_minf_t* minf)
{
  free_dref(&minf->dinf.dref);
  kvquicktime_free_stbl(&minf->stbl);
}
