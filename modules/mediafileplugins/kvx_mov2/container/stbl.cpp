// Sample tables: reading, writing, the updates of the writers, the clean-up
// before writing and the time look-ups.
#include "kvqt_private.h"

#include <kvmem.h>

#include <algorithm>
#include <stdlib.h>

// Fills, stores and queries the tables that map a track's samples to chunks, file offsets, sizes
// and times. kvquicktime_init_stbl comes first, because growth starts from the null pointers and
// zero capacities it leaves; it frees nothing, so a filled stbl goes through kvquicktime_free_stbl
// instead. When reading, kvquicktime_read_stbl fills the tables from child atoms, and
// kvqt_build_index turns them into prefix sums for the look-ups. When writing, the update
// functions set entries by sample or chunk number, the compress functions merge equal neighbours,
// and kvquicktime_write_stbl emits the result. In each table total_entries counts the valid
// entries and entries_allocated the capacity.
extern "C" void kvquicktime_init_stbl(kvquicktime_stbl_t* stbl)
{
  memset(stbl, 0, sizeof *stbl);
  kvquicktime_stsd_init(&stbl->stsd);
}

static void init_stco_table(kvquicktime_stco_t* stco)
{
  // Reserves room only while nothing is allocated, and total_entries stays 0. If this fails,
  // kvquicktime_update_stco tries to grow the table again at the first chunk.
  if (stco->entries_allocated == 0) kvqt_grow((void**)&stco->table, &stco->entries_allocated, 2048, sizeof(int64_t));
}

static void one_stts(kvquicktime_stts_t* stts, uint32_t count, int32_t duration)
{
  // A table that already has entries is left alone, so a repeated init does not overwrite recorded
  // durations.
  if (stts->total_entries) return;
  if (!kvqt_grow((void**)&stts->table, &stts->entries_allocated, 1, sizeof(kvquicktime_stts_table_t))) return;
  stts->table[0] = {count, duration};
  stts->total_entries = 1;
}

static void one_stsc(kvquicktime_stsc_t* stsc, int32_t samples)
{
  if (stsc->total_entries) return;
  if (!kvqt_grow((void**)&stsc->table, &stsc->entries_allocated, 2048, sizeof(kvquicktime_stsc_table_t))) return;
  // Chunk numbers in this table start at 1, so the first entry covers chunk 1 and every later
  // chunk until another entry takes over.
  stsc->table[0] = {1, samples, 1};
  stsc->total_entries = 1;
}

extern "C" void kvquicktime_init_stbl_video(kvquicktime_t*, kvquicktime_stbl_t* stbl, int frame_duration)
{
  // The count of 0 makes this a placeholder that covers no samples. kvquicktime_update_stts
  // replaces it when sample 0 arrives.
  one_stts(&stbl->stts, 0, frame_duration);
  // Used by kvquicktime_update_stts for samples that come with a duration of 0.
  stbl->stts.default_duration = frame_duration;
  one_stsc(&stbl->stsc, 1);
  // A sample_size of 0 means that sizes are kept per sample in the table; kvquicktime_update_stsz
  // records sizes only in this mode.
  stbl->stsz.sample_size = 0;
  kvqt_grow((void**)&stbl->stsz.table, &stbl->stsz.entries_allocated, 2048, sizeof(int64_t));
  init_stco_table(&stbl->stco);
}

extern "C" void kvquicktime_init_stbl_audio(kvquicktime_t*, kvquicktime_stbl_t* stbl, int channels, int bits)
{
  one_stts(&stbl->stts, 0, 1);
  one_stsc(&stbl->stsc, 0);
  // Bytes per sample over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4. Any nonzero
  // result makes the size constant, so kvquicktime_update_stsz then ignores its calls and no size
  // table is written.
  stbl->stsz.sample_size = channels * bits / 8;
  init_stco_table(&stbl->stco);
}

// Reading ------------------------------------------------------------------

static void read_stts(kvquicktime_t* file, kvquicktime_stts_t* stts, kvquicktime_atom_t* atom)
{
  stts->version = kvquicktime_read_char(file);
  stts->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  // The count comes from the file, so it is checked against the atom and the 8 bytes per entry
  // before memory is requested for it. A rejected count leaves the earlier entries in place.
  if (!kvqt_bounded_count(file, atom, count, 8, "stts")) return;
  // Cleared before growing and set again only after the loop, so a failed allocation leaves an
  // empty table instead of a count without data.
  stts->total_entries = 0;
  if (!kvqt_grow((void**)&stts->table, &stts->entries_allocated, count, sizeof(kvquicktime_stts_table_t))) return;
  for (int64_t i = 0; i < count; i++) {
    stts->table[i].sample_count = kvquicktime_read_uint32(file);
    stts->table[i].sample_duration = kvquicktime_read_int32(file);
  }
  stts->total_entries = (int32_t)count;
}

static void read_ctts(kvquicktime_t* file, kvquicktime_ctts_t* ctts, kvquicktime_atom_t* atom)
{
  ctts->version = kvquicktime_read_char(file);
  ctts->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  if (!kvqt_bounded_count(file, atom, count, 8, "ctts")) return;
  ctts->total_entries = 0;
  if (!kvqt_grow((void**)&ctts->table, &ctts->entries_allocated, count, sizeof(kvquicktime_ctts_table_t))) return;
  for (int64_t i = 0; i < count; i++) {
    ctts->table[i].sample_count = kvquicktime_read_int32(file);
    ctts->table[i].sample_offset = kvquicktime_read_int32(file);
  }
  ctts->total_entries = (int32_t)count;
}

static void read_stss(kvquicktime_t* file, kvquicktime_stss_t* stss, kvquicktime_atom_t* atom)
{
  stss->version = kvquicktime_read_char(file);
  stss->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  // Entries are single 4-byte sample numbers. The stps list has the same layout and is read by
  // this function too.
  if (!kvqt_bounded_count(file, atom, count, 4, "stss")) return;
  stss->total_entries = 0;
  if (!kvqt_grow((void**)&stss->table, &stss->entries_allocated, count, sizeof(int32_t))) return;
  for (int64_t i = 0; i < count; i++) stss->table[i] = kvquicktime_read_int32(file);
  stss->total_entries = (int32_t)count;
}

static void read_stsc(kvquicktime_t* file, kvquicktime_stsc_t* stsc, kvquicktime_atom_t* atom)
{
  stsc->version = kvquicktime_read_char(file);
  stsc->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  // Each entry takes 12 bytes in the file: first chunk, samples per chunk and id.
  if (!kvqt_bounded_count(file, atom, count, 12, "stsc")) return;
  stsc->total_entries = 0;
  if (!kvqt_grow((void**)&stsc->table, &stsc->entries_allocated, count, sizeof(kvquicktime_stsc_table_t))) return;
  for (int64_t i = 0; i < count; i++) {
    stsc->table[i].chunk = kvquicktime_read_int32(file);
    stsc->table[i].samples = kvquicktime_read_int32(file);
    stsc->table[i].id = kvquicktime_read_int32(file);
  }
  stsc->total_entries = (int32_t)count;
}

static void read_stsz(kvquicktime_t* file, kvquicktime_stsz_t* stsz, kvquicktime_atom_t* atom)
{
  stsz->version = kvquicktime_read_char(file);
  stsz->flags = kvquicktime_read_int24(file);
  stsz->sample_size = kvquicktime_read_uint32(file);
  int64_t count = kvquicktime_read_uint32(file);
  stsz->total_entries = 0;
  // Only a sample_size of 0 is followed by a size list. With a constant size the count stands
  // alone, and the table is not touched.
  if (stsz->sample_size == 0 && count) {
    if (!kvqt_bounded_count(file, atom, count, 4, "stsz")) return;
    if (!kvqt_grow((void**)&stsz->table, &stsz->entries_allocated, count, sizeof(int64_t))) return;
    int64_t total = 0;
    for (int64_t i = 0; i < count; i++) {
      // Sizes are 32-bit unsigned in the file but held as int64_t, so a size above 2 GiB stays
      // positive and the running total has room.
      stsz->table[i] = kvquicktime_read_uint32(file);
      total += stsz->table[i];
    }
    stsz->total_bytes = total;
  } else {
    // No bytes in the atom back this count, so it cannot be checked against the atom's length. It
    // must still fit the 32-bit total_entries.
    if (count > INT32_MAX) {
      kvqt_mark_damaged(file, "stsz count %lld", (long long)count);
      return;
    }
    // Multiplied with saturation because both factors come from the file. With a size of 4 and a
    // count of 1000 the total is 4000 bytes.
    stsz->total_bytes = kvqt_sat_mul(stsz->sample_size, count);
  }
  stsz->total_entries = (int32_t)count;
}

static void read_sdtp(kvquicktime_t* file, kvquicktime_sdtp_t* sdtp, kvquicktime_atom_t* atom, int64_t count)
{
  sdtp->version = kvquicktime_read_char(file);
  sdtp->flags = kvquicktime_read_int24(file);
  // The sdtp atom stores no count of its own, so the caller passes the number of stsz entries. If
  // that is 0, for instance because stsz has not been read yet, the count comes from the atom size
  // less 12 bytes: 8 of atom header and 4 of version and flags. A size of 112 gives 100 entries of
  // one byte.
  if (count <= 0) count = atom->size - 12;
  // A table longer than the atom holds what the atom has.
  count = std::min<int64_t>(count, kvqt_left(file, atom));
  sdtp->total_entries = 0;
  if (count <= 0) return;
  if (!kvqt_grow((void**)&sdtp->table, &sdtp->entries_allocated, count, 1)) return;
  kvqt_read_bytes(file, sdtp->table, (int)count);
  sdtp->total_entries = (int32_t)count;
}

static void read_stco(kvquicktime_t* file, kvquicktime_stco_t* stco, kvquicktime_atom_t* atom, bool wide)
{
  stco->version = kvquicktime_read_char(file);
  stco->flags = kvquicktime_read_int24(file);
  int64_t count = kvquicktime_read_uint32(file);
  // Both atom types end up in the same int64_t table; only the width in the file differs, 8 bytes
  // for co64 and 4 for stco.
  if (!kvqt_bounded_count(file, atom, count, wide ? 8 : 4, wide ? "co64" : "stco")) return;
  stco->total_entries = 0;
  if (!kvqt_grow((void**)&stco->table, &stco->entries_allocated, count, sizeof(int64_t))) return;
  for (int64_t i = 0; i < count; i++)
    stco->table[i] = wide ? kvquicktime_read_int64(file) : (int64_t)kvquicktime_read_uint32(file);
  stco->total_entries = (int32_t)count;
  // Remembers the width found in the file, so that kvquicktime_write_stbl picks the same atom type
  // again.
  stco->use_64 = wide ? 1 : 0;
}

extern "C" void kvquicktime_read_stbl(kvquicktime_t* file, kvquicktime_minf_t*, kvquicktime_stbl_t* stbl,
                                      kvquicktime_atom_t* parent)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, parent)) {
    // A child header that cannot be read ends the loop; tables filled so far are kept.
    if (kvqt_read_child(file, parent, &child)) break;
    if (kvquicktime_atom_is(&child, "stsd")) {
      kvquicktime_read_stsd(file, &stbl->stsd, &child);
    } else if (kvquicktime_atom_is(&child, "stts")) {
      read_stts(file, &stbl->stts, &child);
    } else if (kvquicktime_atom_is(&child, "ctts")) {
      read_ctts(file, &stbl->ctts, &child);
      stbl->has_ctts = 1;
    } else if (kvquicktime_atom_is(&child, "stss")) {
      read_stss(file, &stbl->stss, &child);
    } else if (kvquicktime_atom_is(&child, "stps")) {
      read_stss(file, &stbl->stps, &child);
    } else if (kvquicktime_atom_is(&child, "stsc")) {
      read_stsc(file, &stbl->stsc, &child);
    } else if (kvquicktime_atom_is(&child, "stsz")) {
      read_stsz(file, &stbl->stsz, &child);
    } else if (kvquicktime_atom_is(&child, "sdtp")) {
      // Passes the sample count known at this point, so the result depends on whether stsz came
      // earlier in the parent.
      read_sdtp(file, &stbl->sdtp, &child, stbl->stsz.total_entries);
    } else if (kvquicktime_atom_is(&child, "co64")) {
      read_stco(file, &stbl->stco, &child, true);
    } else if (kvquicktime_atom_is(&child, "stco")) {
      read_stco(file, &stbl->stco, &child, false);
    }
    // Moves on to the next child wherever the reader stopped. Readers may therefore return early
    // on a bad count, and unknown atoms need no branch of their own.
    kvquicktime_atom_skip(file, &child);
  }
}

// Writing ------------------------------------------------------------------

// Writes `count` 32-bit words in one block (byte-swapped copy), or one by one
// when the copy cannot be allocated.
static void write_words(kvquicktime_t* file, const int32_t* words, int64_t count)
{
  if (count <= 0) return;
  uint8_t* copy = static_cast<uint8_t*>(malloc((size_t)count * 4));
  if (copy) {
    // The conversion goes into a copy because the in-memory table must keep its native byte order
    // for later look-ups and updates.
    EndianConvertDword(copy, words, (size_t)count);
    kvquicktime_write_data(file, copy, (int32_t)(count * 4), 0);
    free(copy);
  } else {
    for (int64_t i = 0; i < count; i++) kvquicktime_write_int32(file, words[i]);
  }
}

static void write_header(kvquicktime_t* file, int version, int flags)
{
  kvquicktime_write_char(file, version);
  kvquicktime_write_int24(file, flags);
}

extern "C" void kvquicktime_write_stbl(kvquicktime_t* file, kvquicktime_minf_t* minf, kvquicktime_stbl_t* stbl)
{
  kvquicktime_atom_t atom, child;
  // Each header is paired with a footer call, and child is reused for one atom after another. A
  // child's footer must come before the next child's header, and the footer of stbl comes last.
  kvquicktime_atom_write_header(file, &atom, "stbl");
  kvquicktime_write_stsd(file, minf, &stbl->stsd);

  kvquicktime_atom_write_header(file, &child, "stts");
  write_header(file, stbl->stts.version, stbl->stts.flags);
  kvquicktime_write_int32(file, stbl->stts.total_entries);
  // The table is passed as plain 32-bit words, two per entry. This relies on the struct holding
  // just its two 32-bit fields in file order, so adding or reordering fields would change the file
  // format.
  write_words(file, reinterpret_cast<const int32_t*>(stbl->stts.table), 2 * (int64_t)stbl->stts.total_entries);
  kvquicktime_atom_write_footer(file, &child);

  // Decided by the flag and not by the entry count: with has_ctts set, an empty table still
  // produces an atom with a count of 0.
  if (stbl->has_ctts) {
    kvquicktime_atom_write_header(file, &child, "ctts");
    // Negative offsets need version 1.
    int version = 0;
    for (int32_t i = 0; i < stbl->ctts.total_entries; i++)
      if (stbl->ctts.table[i].sample_offset < 0) version = 1;
    // The version is worked out afresh from the offsets and the one stored in the table is
    // ignored, since a version read earlier may not suit offsets changed since.
    write_header(file, version, stbl->ctts.flags);
    kvquicktime_write_int32(file, stbl->ctts.total_entries);
    write_words(file, reinterpret_cast<const int32_t*>(stbl->ctts.table), 2 * (int64_t)stbl->ctts.total_entries);
    kvquicktime_atom_write_footer(file, &child);
  }

  kvquicktime_atom_write_header(file, &child, "stsc");
  write_header(file, stbl->stsc.version, stbl->stsc.flags);
  // Entries with 0 samples, such as the one kvquicktime_init_stbl_audio creates, go out as 1. The
  // change is made in the table itself, so it remains after writing.
  for (int32_t i = 0; i < stbl->stsc.total_entries; i++)
    if (stbl->stsc.table[i].samples == 0) stbl->stsc.table[i].samples = 1;
  kvquicktime_write_int32(file, stbl->stsc.total_entries);
  write_words(file, reinterpret_cast<const int32_t*>(stbl->stsc.table), 3 * (int64_t)stbl->stsc.total_entries);
  kvquicktime_atom_write_footer(file, &child);

  kvquicktime_atom_write_header(file, &child, "stsz");
  write_header(file, stbl->stsz.version, stbl->stsz.flags);
  kvquicktime_write_int32(file, stbl->stsz.sample_size);
  kvquicktime_write_int32(file, stbl->stsz.total_entries);
  // Mirrors read_stsz: the list follows only when sample_size is 0. The 64-bit sizes are packed to
  // 32 bits in one block, or written one at a time if the buffer cannot be allocated.
  if (stbl->stsz.sample_size == 0 && stbl->stsz.table && stbl->stsz.total_entries > 0) {
    uint8_t* packed = static_cast<uint8_t*>(malloc((size_t)stbl->stsz.total_entries * 4));
    if (packed) {
      kvquicktime_pack_int32_be(packed, stbl->stsz.table, stbl->stsz.total_entries);
      kvquicktime_write_data(file, packed, stbl->stsz.total_entries * 4, 0);
      free(packed);
    } else {
      for (int32_t i = 0; i < stbl->stsz.total_entries; i++) kvquicktime_write_int32(file, stbl->stsz.table[i]);
    }
  }
  kvquicktime_atom_write_footer(file, &child);

  kvquicktime_stco_t* stco = &stbl->stco;
  // The atom name and the entry width both follow use_64 and must agree, because a reader derives
  // the width from the name.
  kvquicktime_atom_write_header(file, &child, stco->use_64 ? "co64" : "stco");
  write_header(file, stco->version, stco->flags);
  kvquicktime_write_int32(file, stco->total_entries);
  if (stco->total_entries > 0) {
    size_t width = stco->use_64 ? 8 : 4;
    uint8_t* packed = static_cast<uint8_t*>(malloc((size_t)stco->total_entries * width));
    if (packed) {
      if (stco->use_64)
        EndianConvertQword(packed, stco->table, (size_t)stco->total_entries);
      else
        kvquicktime_pack_int32_be(packed, stco->table, stco->total_entries);
      kvquicktime_write_data(file, packed, (int32_t)(stco->total_entries * width), 0);
      free(packed);
    } else {
      for (int32_t i = 0; i < stco->total_entries; i++) {
        if (stco->use_64)
          kvquicktime_write_int64(file, stco->table[i]);
        else
          kvquicktime_write_int32(file, stco->table[i]);
      }
    }
  }
  kvquicktime_atom_write_footer(file, &child);

  kvquicktime_stss_t* lists[2] = {&stbl->stss, &stbl->stps};
  const char* names[2] = {"stss", "stps"};
  for (int k = 0; k < 2; k++) {
    // An empty list writes no atom at all. In this format a missing stss means that every sample
    // is a sync sample, while an stss with no entries would mean that none is.
    if (lists[k]->total_entries <= 0) continue;
    kvquicktime_atom_write_header(file, &child, names[k]);
    write_header(file, lists[k]->version, lists[k]->flags);
    kvquicktime_write_int32(file, lists[k]->total_entries);
    write_words(file, lists[k]->table, lists[k]->total_entries);
    kvquicktime_atom_write_footer(file, &child);
  }
  if (stbl->sdtp.total_entries > 0 && KVQT_IS_MP4(file)) {
    kvquicktime_atom_write_header(file, &child, "sdtp");
    write_header(file, stbl->sdtp.version, stbl->sdtp.flags);
    kvquicktime_write_data(file, stbl->sdtp.table, stbl->sdtp.total_entries, 0);
    kvquicktime_atom_write_footer(file, &child);
  }
  kvquicktime_atom_write_footer(file, &atom);
}

extern "C" void kvquicktime_free_stbl(kvquicktime_stbl_t* stbl)
{
  kvquicktime_stsd_delete(&stbl->stsd);
  free(stbl->stts.table);
  free(stbl->stss.table);
  free(stbl->stps.table);
  free(stbl->stsc.table);
  free(stbl->stsz.table);
  free(stbl->sdtp.table);
  free(stbl->stco.table);
  free(stbl->ctts.table);
  // Resets pointers, counts and capacities to zero, so the tables do not dangle and the stbl can
  // be filled again.
  kvquicktime_init_stbl(stbl);
}

// Updates while writing ---------------------------------------------------

extern "C" void kvquicktime_update_stts(kvquicktime_stts_t* stts, int64_t sample, int32_t duration)
{
  if (sample < 0) return;
  // Grows by at least 1024 entries, so that adding samples one by one does not reallocate each
  // time, and further if the sample lies beyond that. With room for 1 entry, sample 1 asks for
  // max(1025, 2) = 1025.
  if (sample >= stts->entries_allocated &&
      !kvqt_grow((void**)&stts->table, &stts->entries_allocated, std::max<int64_t>(stts->entries_allocated + 1024, sample + 1),
                 sizeof(kvquicktime_stts_table_t)))
    return;
  // While writing, the entry index is the sample number and each entry covers one sample. After
  // kvquicktime_compress_stts this no longer holds, so updates by sample number belong before it.
  stts->table[sample] = {1, duration ? duration : stts->default_duration};
  if (sample + 1 > stts->total_entries) stts->total_entries = (int32_t)(sample + 1);
}

extern "C" void kvquicktime_compress_stts(kvquicktime_stts_t* stts)
{
  // Merges in place. out never passes i, so no entry is overwritten before it is read. {1,100},
  // {1,100}, {1,50} becomes {2,100}, {1,50}; the number of samples covered stays the same.
  int32_t out = 0;
  for (int32_t i = 0; i < stts->total_entries; i++) {
    if (out > 0 && stts->table[out - 1].sample_duration == stts->table[i].sample_duration)
      stts->table[out - 1].sample_count += stts->table[i].sample_count;
    else
      stts->table[out++] = stts->table[i];
  }
  stts->total_entries = out;
}

extern "C" void kvquicktime_compress_ctts(kvquicktime_ctts_t* ctts)
{
  // Same in-place merge as for stts, keyed on the offset: neighbours with equal offsets become one
  // run with their counts added.
  int32_t out = 0;
  for (int32_t i = 0; i < ctts->total_entries; i++) {
    if (out > 0 && ctts->table[out - 1].sample_offset == ctts->table[i].sample_offset)
      ctts->table[out - 1].sample_count += ctts->table[i].sample_count;
    else
      ctts->table[out++] = ctts->table[i];
  }
  ctts->total_entries = out;
}

extern "C" void kvquicktime_update_ctts(kvquicktime_ctts_t* ctts, int64_t entry, int32_t offset)
{
  if (entry < 0) return;
  if (entry >= ctts->entries_allocated &&
      !kvqt_grow((void**)&ctts->table, &ctts->entries_allocated, entry + 1024, sizeof(kvquicktime_ctts_table_t)))
    return;
  // Here entry is an index into the runs, which equals the sample number only while each run holds
  // a single sample.
  ctts->table[entry] = {1, offset};
  if (entry + 1 > ctts->total_entries) ctts->total_entries = (int32_t)(entry + 1);
}

extern "C" void kvquicktime_ctts_add_sample(kvquicktime_ctts_t* ctts, int64_t sample, int32_t offset)
{
  // Builds runs as samples arrive, so they must come in order; the sample number is only compared
  // with 0. Offsets 0, 0, 200 give {2,0}, {1,200}. Sample 0 always goes to entry 0, replacing what
  // is there.
  if (sample != 0 && ctts->total_entries && ctts->table[ctts->total_entries - 1].sample_offset == offset)
    ctts->table[ctts->total_entries - 1].sample_count++;
  else if (sample == 0 || ctts->total_entries == 0)
    kvquicktime_update_ctts(ctts, 0, offset);
  else
    kvquicktime_update_ctts(ctts, ctts->total_entries, offset);
}

extern "C" void kvquicktime_normalize_ctts(kvquicktime_ctts_t* ctts)
{
  // The minimum starts at 0, so tables without negative offsets are left alone. Otherwise all
  // offsets rise by the same amount and keep their differences: -2, 0, 3 becomes 0, 2, 5. A
  // minimum below -10000 also leaves the table unchanged.
  int32_t m = 0;
  for (int32_t i = 0; i < ctts->total_entries; i++) m = std::min(m, ctts->table[i].sample_offset);
  if (m == 0 || m < -10000) return;
  for (int32_t i = 0; i < ctts->total_entries; i++) ctts->table[i].sample_offset -= m;
}

extern "C" void kvquicktime_update_stsc(kvquicktime_stsc_t* stsc, int64_t chunk, int32_t samples)
{
  // Passing -1 appends after the last entry. Other values are zero-based, while the stored chunk
  // number is one higher.
  if (chunk == -1) chunk = stsc->total_entries;
  if (chunk < 0) return;
  if (chunk + 1 > stsc->entries_allocated &&
      !kvqt_grow((void**)&stsc->table, &stsc->entries_allocated, 2 * chunk + 2, sizeof(kvquicktime_stsc_table_t)))
    return;
  // One entry per chunk, with entry index i describing chunk i + 1. kvquicktime_compress_stsc
  // depends on this layout.
  stsc->table[chunk] = {(int32_t)(chunk + 1), samples, 1};
  if (chunk + 1 > stsc->total_entries) stsc->total_entries = (int32_t)(chunk + 1);
}

extern "C" void kvquicktime_compress_stsc(kvquicktime_stsc_t* stsc)
{
  if (stsc->total_entries <= 1) return;
  int32_t kept = 1;
  for (int32_t i = 1; i < stsc->total_entries; i++) {
    if (stsc->table[i].samples == stsc->table[kept - 1].samples) continue;
    stsc->table[kept] = stsc->table[i];
    // The chunk number is derived from the position, which is right only while the table still has
    // one entry per chunk. Samples 10, 10, 8 become {1,10}, {3,8}. Running this on an already
    // compressed table would renumber its entries wrongly.
    stsc->table[kept].chunk = i + 1;
    kept++;
  }
  stsc->total_entries = kept;
}

extern "C" void kvquicktime_update_stsz(kvquicktime_stsz_t* stsz, int64_t sample, int64_t size)
{
  // With a constant sample size there is no table to maintain, so the call does nothing.
  if (stsz->sample_size != 0 || sample < 0) return;
  if (sample >= stsz->entries_allocated &&
      !kvqt_grow((void**)&stsz->table, &stsz->entries_allocated,
                 std::max<int64_t>(stsz->entries_allocated + 1024, sample + 1), sizeof(int64_t)))
    return;
  stsz->table[sample] = size;
  if (sample + 1 > stsz->total_entries) stsz->total_entries = (int32_t)(sample + 1);
}

extern "C" void kvquicktime_update_stco(kvquicktime_stco_t* stco, int64_t chunk, int64_t offset)
{
  // chunk is a zero-based index and number its one-based counterpart. A chunk of -1 is ignored
  // silently; lower values are logged.
  int64_t number = chunk + 1;
  if (number == 0) return;
  if (number < 0) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "stco", "kvquicktime_update_stco chunk must start at 1. chunk=%ld\n",
                            (long)number);
    return;
  }
  if (number > stco->entries_allocated &&
      !kvqt_grow((void**)&stco->table, &stco->entries_allocated, number * 2, sizeof(int64_t)))
    return;
  stco->table[chunk] = offset;
  if (number > stco->total_entries) stco->total_entries = (int32_t)number;
  // Any offset recorded here switches the table to 64 bits, so it is written as co64 even when the
  // values would fit in 32.
  stco->use_64 = 1;
}

// Time look-ups ------------------------------------------------------------

extern "C" int64_t kvquicktime_stts_sample_to_time(const kvquicktime_stts_t* stts, int64_t sample, int64_t* entry,
                                                   int64_t* offset)
{
  int64_t time = 0, passed = 0;
  // A negative sample asks for the duration of the whole table. entry then points one past the
  // last entry, and offset is not written.
  if (sample < 0) {
    for (int32_t i = 0; i < stts->total_entries; i++)
      time = kvqt_sat_add(time, kvqt_sat_mul(stts->table[i].sample_count, stts->table[i].sample_duration));
    if (entry) *entry = stts->total_entries;
    return time;
  }
  if (stts->total_entries == 0) {
    if (entry) *entry = 0;
    if (offset) *offset = sample;
    return 0;
  }
  int32_t i = 0;
  // The loop stops before the last entry, so samples beyond the end are extrapolated with the last
  // duration. With {3,100}, {2,50}, sample 4 passes the first entry (time 300, passed 3) and
  // returns 300 + 1 * 50 = 350.
  for (; i < stts->total_entries - 1; i++) {
    kvqt_lookup_steps++;
    if (passed + stts->table[i].sample_count > sample) break;
    time = kvqt_sat_add(time, kvqt_sat_mul(stts->table[i].sample_count, stts->table[i].sample_duration));
    passed += stts->table[i].sample_count;
  }
  if (entry) *entry = i;
  if (offset) *offset = sample - passed;
  return kvqt_sat_add(time, kvqt_sat_mul(sample - passed, stts->table[i].sample_duration));
}

extern "C" int64_t kvquicktime_stts_time_to_sample(const kvquicktime_stts_t* stts, int64_t* time, int64_t* entry,
                                                   int64_t* offset)
{
  int64_t passed_time = 0, passed = 0;
  for (int32_t i = 0; i < stts->total_entries; i++) {
    int64_t span = kvqt_sat_mul(stts->table[i].sample_count, stts->table[i].sample_duration);
    // Because of >=, a time exactly on a boundary resolves in the earlier entry. With {3,100},
    // {2,50}, time 300 gives entry 0 and offset 3, which is still sample 3.
    if (kvqt_sat_add(passed_time, span) >= *time || i == stts->total_entries - 1) {
      if (passed_time + span < *time) break;
      int64_t d = stts->table[i].sample_duration;
      // Rounds down to the start of the sample, and the caller's time is moved there too: with
      // {3,100}, {2,50}, time 340 gives sample 3 and becomes 300. A duration of 0 would divide by
      // zero, so it selects the first sample of the entry.
      int64_t within = d ? (*time - passed_time) / d : 0;
      if (entry) *entry = i;
      if (offset) *offset = within;
      *time = passed_time + within * d;
      return passed + within;
    }
    passed_time = kvqt_sat_add(passed_time, span);
    passed += stts->table[i].sample_count;
  }
  // Reached when the time lies past the end or the table is empty. The time is cut to the total
  // duration and the sample count is returned, one past the last sample; entry and offset are not
  // written.
  int64_t total = 0, count = 0;
  for (int32_t i = 0; i < stts->total_entries; i++) {
    total = kvqt_sat_add(total, kvqt_sat_mul(stts->table[i].sample_count, stts->table[i].sample_duration));
    count += stts->table[i].sample_count;
  }
  *time = total;
  return count;
}

extern "C" void kvquicktime_ctts_cursor_init(kvquicktime_ctts_cursor_t* cursor, kvquicktime_video_map_t* vtrack)
{
  cursor->sample = 0;
  cursor->entry = 0;
  cursor->position = 0;
  // The cursor borrows the track's table and does not own it, so it must not be used once that
  // table is freed.
  cursor->ctts = &vtrack->track->mdia.minf.stbl.ctts;
}

extern "C" int kvquicktime_ctts_cursor_seek(kvquicktime_ctts_cursor_t* cursor, int64_t sample)
{
  // sample is the absolute number, entry the run that holds it and position its place in that run;
  // the three must move together. Seeking from the current position keeps sequential access cheap.
  // The result is -1 when the sample is out of reach, 1 when its offset is below that of the first
  // run, otherwise 0.
  const kvquicktime_ctts_t* ctts = cursor->ctts;
  if (!ctts || cursor->entry < 0 || cursor->entry >= ctts->total_entries) return -1;
  if (sample > cursor->sample) {
    // Skips whole runs while the target lies beyond what is left of the current one. With runs of
    // 3 and 2, going from 0 to 4 jumps to sample 3 at entry 1, then sets position to 1.
    while (sample - cursor->sample >= (int64_t)ctts->table[cursor->entry].sample_count - cursor->position) {
      if (cursor->entry + 1 >= ctts->total_entries) return -1;
      cursor->sample += ctts->table[cursor->entry].sample_count - cursor->position;
      cursor->entry++;
      cursor->position = 0;
    }
    cursor->position += (int32_t)(sample - cursor->sample);
    cursor->sample = sample;
  } else if (sample < cursor->sample) {
    while (cursor->sample - sample > cursor->position) {
      if (cursor->entry == 0) return -1;
      // Steps to the last sample of the previous run, hence the extra 1. With runs of 3 and 2,
      // going from sample 4 (entry 1, position 1) to 1 first lands on sample 2 at position 2, then
      // moves back one.
      cursor->sample -= cursor->position + 1;
      cursor->entry--;
      cursor->position = ctts->table[cursor->entry].sample_count - 1;
    }
    cursor->position -= (int32_t)(cursor->sample - sample);
    cursor->sample = sample;
  }
  return ctts->table[cursor->entry].sample_offset < ctts->table[0].sample_offset ? 1 : 0;
}

// Read-side index -----------------------------------------------------------

void kvqt_free_index(kvquicktime_trak_t* trak)
{
  if (!trak->index) return;
  free(trak->index->chunk_first);
  free(trak->index->size_prefix);
  free(trak->index->stts_first);
  free(trak->index->stts_time);
  free(trak->index->ctts_first);
  free(trak->index);
  trak->index = nullptr;
}

// Prefix sums over the tables of a track read from a file, so that every
// per-sample look-up is a binary search or a cursor step.
void kvqt_build_index(kvquicktime_t*, kvquicktime_trak_t* trak)
{
  // Drops an older index first, so rebuilding does not leak. The sums are a snapshot: a later
  // change to the tables needs another build. If the new index cannot be allocated, the track is
  // left without one.
  kvqt_free_index(trak);
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  auto* index = static_cast<kvqt_trak_index_s*>(calloc(1, sizeof(kvqt_trak_index_s)));
  if (!index) return;
  int64_t chunks = stbl->stco.total_entries;
  index->chunks = chunks;
  // The extra element holds the total, so chunk c always spans chunk_first[c] up to, but not
  // including, chunk_first[c + 1], even for the last chunk.
  index->chunk_first = static_cast<int64_t*>(calloc((size_t)chunks + 1, sizeof(int64_t)));
  int64_t first = 0;
  if (index->chunk_first) {
    int32_t e = 0;
    for (int64_t c = 0; c < chunks; c++) {
      while (e + 1 < stbl->stsc.total_entries && stbl->stsc.table[e + 1].chunk <= c + 1) e++;
      index->chunk_first[c] = first;
      // Negative counts become 0 so that chunk_first never decreases, which the binary search
      // needs. With entries {1,10}, {3,8} and 4 chunks the array is 0, 10, 20, 28, 36.
      int64_t per = stbl->stsc.total_entries ? std::max<int32_t>(stbl->stsc.table[e].samples, 0) : 0;
      first += per;
    }
    index->chunk_first[chunks] = first;
  }
  // Stays 0 if chunk_first could not be allocated.
  index->samples = first;
  if (stbl->stsz.sample_size == 0 && stbl->stsz.total_entries > 0) {
    int64_t n = stbl->stsz.total_entries;
    // Built only for per-sample sizes. The bytes from sample a up to b are size_prefix[b] -
    // size_prefix[a]; with a constant size a multiplication does the same, and the pointer stays
    // null.
    index->size_prefix = static_cast<int64_t*>(malloc(((size_t)n + 1) * sizeof(int64_t)));
    if (index->size_prefix) {
      index->size_prefix[0] = 0;
      for (int64_t i = 0; i < n; i++) index->size_prefix[i + 1] = index->size_prefix[i] + stbl->stsz.table[i];
    }
  }
  int32_t entries = stbl->stts.total_entries;
  index->stts_first = static_cast<int64_t*>(calloc((size_t)entries + 1, sizeof(int64_t)));
  index->stts_time = static_cast<int64_t*>(calloc((size_t)entries + 1, sizeof(int64_t)));
  if (index->stts_first && index->stts_time)
    for (int32_t i = 0; i < entries; i++) {
      // Element i is the first sample of entry i, and stts_time[i] is the time at which that entry
      // starts. The extra last elements hold the totals.
      index->stts_first[i + 1] = index->stts_first[i] + stbl->stts.table[i].sample_count;
      index->stts_time[i + 1] = kvqt_sat_add(
          index->stts_time[i], kvqt_sat_mul(stbl->stts.table[i].sample_count, stbl->stts.table[i].sample_duration));
    }
  int32_t runs = stbl->ctts.total_entries;
  index->ctts_first = static_cast<int64_t*>(calloc((size_t)runs + 1, sizeof(int64_t)));
  if (index->ctts_first)
    for (int32_t i = 0; i < runs; i++)
      index->ctts_first[i + 1] = index->ctts_first[i] + (uint32_t)stbl->ctts.table[i].sample_count;
  trak->index = index;
}

bool kvqt_index_chunk_of(kvquicktime_trak_t* trak, int64_t sample, int64_t* chunk, int64_t* first)
{
  kvqt_trak_index_s* index = trak->index;
  // The upper bound is the sample count derived from the chunks, so a sample that no chunk holds
  // is refused and the outputs are left untouched.
  if (!index || !index->chunk_first || index->chunks == 0 || sample < 0 || sample >= index->samples) return false;
  // Tries the chunk of the previous call, then the one after it, which covers sequential reading
  // without a search. Since last_chunk is updated on each hit, even a look-up changes the index.
  int64_t c = index->last_chunk;
  kvqt_lookup_steps++;
  if (c < 0 || c >= index->chunks || !(index->chunk_first[c] <= sample && sample < index->chunk_first[c + 1])) {
    // Reading element c + 2 stays in bounds: c + 1 is a valid chunk, and the array has one element
    // more than there are chunks.
    if (c + 1 < index->chunks && index->chunk_first[c + 1] <= sample && sample < index->chunk_first[c + 2]) {
      c = c + 1;
    } else {
      // Binary search for the last chunk whose first sample is at most `sample`.
      int64_t lo = 0, hi = index->chunks - 1;
      while (lo < hi) {
        kvqt_lookup_steps++;
        // Rounds up so that lo = mid always makes progress; rounding down would loop forever with
        // hi = lo + 1. For starts 0, 10, 20, 28, sample 22 tries chunk 2, then 3, and settles on
        // 2. Among chunks with equal starts the last one wins, which skips the empty ones.
        int64_t mid = (lo + hi + 1) / 2;
        if (index->chunk_first[mid] <= sample)
          lo = mid;
        else
          hi = mid - 1;
      }
      c = lo;
    }
  }
  index->last_chunk = c;
  *chunk = c;
  *first = index->chunk_first[c];
  return true;
}
