// Fast start: a movie whose movie atom follows its media is rewritten with
// the movie atom in front, so that a reader receiving the file from its
// beginning can play before the whole file has arrived.
//
// Output: the source's ftyp, the movie atom, then every other top-level atom
// of the source in its order, byte for byte (all mdat, meta, uuid, free...).
// Each chunk offset moves by exactly the distance its atom moved; offsets
// that pass 4 GiB switch their table to 64 bits and the movie atom is
// measured again.
#include "kvqt_private.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

struct TopAtom {
  char type[4];
  int64_t start, end;
  int64_t out_start;   // position in the output
};

bool is(const TopAtom& a, const char* type) { return memcmp(a.type, type, 4) == 0; }

// Top-level atoms of the source; false (with a log line) when one runs past
// the end of the file or is smaller than its header.
bool scan(kvquicktime_t* file, std::vector<TopAtom>* atoms)
{
  kvquicktime_set_position(file, 0);
  while (file->file_position + 8 <= file->total_length) {
    kvquicktime_atom_t atom;
    kvquicktime_atom_read_header(file, &atom);
    if (file->io_eof || file->io_error) break;
    if (atom.size == 0 && !atom.use_64) atom.end = file->total_length;
    if (atom.end < atom.start + (atom.use_64 ? 16 : 8) || atom.end > file->total_length) {
      kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core",
                              "kvquicktime_make_streamable: damaged atom at %lld", (long long)atom.start);
      return false;
    }
    TopAtom a;
    memcpy(a.type, atom.type, 4);
    a.start = atom.start;
    a.end = atom.end;
    a.out_start = 0;
    atoms->push_back(a);
    kvquicktime_set_position(file, atom.end);
  }
  return true;
}

bool same_file(const char* a, const char* b)
{
  if (strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Distance the byte at `offset` of the source moves: that of the atom that
// holds it (or, outside every atom, of the last atom before it).
int64_t shift_of(const std::vector<TopAtom>& atoms, int64_t offset)
{
  int64_t shift = 0;
  for (const TopAtom& a : atoms) {
    if (is(a, "moov")) continue;
    if (a.start > offset) break;
    shift = a.out_start - a.start;
    if (offset < a.end) break;
  }
  return shift;
}

// Copies [start, end) of the source to the output's current position.
bool copy_bytes(kvquicktime_t* src, kvquicktime_t* out, int64_t start, int64_t end, uint8_t* buffer, int64_t piece)
{
  kvquicktime_set_position(src, start);
  while (start < end) {
    int64_t n = std::min(piece, end - start);
    if (kvquicktime_read_data(src, buffer, n) != n) return false;
    if (!kvquicktime_write_data(out, buffer, (int32_t)n, 0) || out->write_failed || out->io_error) return false;
    start += n;
  }
  return true;
}

}  // namespace

extern "C" int kvquicktime_make_streamable(const char* in_path, const char* out_path)
{
  if (!in_path || !out_path) return 1;
  if (same_file(in_path, out_path)) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core",
                            "kvquicktime_make_streamable: the output is the source file %s", in_path);
    return 1;
  }
  kvquicktime_t* src = kvquicktime_open_read(in_path, 1, 0, 0);
  if (!src) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", "kvquicktime_make_streamable: cannot open %s", in_path);
    return 1;
  }
  if (KVQT_IS_AVI(src)) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", "kvquicktime_make_streamable: %s is an AVI file", in_path);
    kvquicktime_close(src);
    return 1;
  }
  std::vector<TopAtom> atoms;
  if (!scan(src, &atoms)) {
    kvquicktime_close(src);
    return 1;
  }
  int moov = -1, first_mdat = -1;
  for (size_t i = 0; i < atoms.size(); i++) {
    if (is(atoms[i], "moov") && moov < 0) moov = (int)i;
    if (is(atoms[i], "mdat") && first_mdat < 0) first_mdat = (int)i;
  }
  if (moov < 0 || first_mdat < 0) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", moov < 0 ? "kvquicktime_make_streamable: no moov atom"
                                                                         : "kvquicktime_make_streamable: no mdat atom");
    kvquicktime_close(src);
    return 1;
  }
  if (moov < first_mdat) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_INFO, "core", "kvquicktime_make_streamable: header already at 0 offset");
    kvquicktime_close(src);
    return 0;
  }

  kvquicktime_t* out = kvqt_new_record();
  if (!out) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", "kvquicktime_make_streamable: out of memory");
    kvquicktime_close(src);
    return 1;
  }
  out->wr = 1;
  out->file_type = src->file_type;
  out->has_prof = src->has_prof;
  out->presave_capacity = 16588800;
  if (kvquicktime_file_open(out, out_path, 0, 1, 0)) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", "kvquicktime_make_streamable: cannot open output file: %s",
                            strerror(errno));
    kvqt_free_record(out);
    kvquicktime_close(src);
    return 1;
  }

  // The source's original chunk offsets, from which each measure shifts.
  std::vector<std::vector<int64_t>> original((size_t)src->moov.total_tracks);
  std::vector<int32_t> original_64((size_t)src->moov.total_tracks);
  for (int t = 0; t < src->moov.total_tracks; t++) {
    kvquicktime_stco_t* stco = &src->moov.trak[t]->mdia.minf.stbl.stco;
    original[(size_t)t].assign(stco->table, stco->table + std::max(stco->total_entries, 0));
    original_64[(size_t)t] = stco->use_64;
  }
  const int ftyp = is(atoms[0], "ftyp") ? 0 : -1;
  const int64_t ftyp_size = ftyp == 0 ? atoms[0].end - atoms[0].start : 0;
  bool ok = true;
  size_t piece = 4 << 20;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(piece));
  if (!buffer) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", "kvquicktime_make_streamable: out of memory");
    ok = false;
  }
  if (ok && ftyp == 0) ok = copy_bytes(src, out, atoms[0].start, atoms[0].end, buffer, (int64_t)piece);

  // The source's tree is written through the output record.
  kvquicktime_moov_t saved = out->moov;
  out->moov = src->moov;
  int64_t moov_size = -1;
  for (int pass = 0; ok && pass < 4; pass++) {
    kvquicktime_set_position(out, ftyp_size);
    kvqt_write_moov(out);
    int64_t size = out->file_position - ftyp_size;
    if (out->write_failed || out->io_error) ok = false;
    if (size == moov_size) break;
    moov_size = size;
    // Where each atom lands with a movie atom of this size.
    int64_t at = ftyp_size + moov_size;
    for (size_t i = 0; i < atoms.size(); i++) {
      if ((int)i == moov || (int)i == ftyp) continue;
      atoms[i].out_start = at;
      at += atoms[i].end - atoms[i].start;
    }
    for (int t = 0; t < src->moov.total_tracks; t++) {
      kvquicktime_stco_t* stco = &src->moov.trak[t]->mdia.minf.stbl.stco;
      stco->use_64 = original_64[(size_t)t];
      for (size_t k = 0; k < original[(size_t)t].size(); k++) {
        int64_t o = original[(size_t)t][k];
        stco->table[k] = o + shift_of(atoms, o);
        if (stco->table[k] > 0xFFFFFFFFll) stco->use_64 = 1;
      }
    }
    if (pass == 3) {
      kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", "kvquicktime_make_streamable: movie atom does not settle");
      ok = false;
    }
  }
  out->moov = saved;

  for (size_t i = 0; ok && i < atoms.size(); i++) {
    if ((int)i == moov || (int)i == ftyp) continue;
    if (out->file_position != atoms[i].out_start) ok = false;
    if (ok) ok = copy_bytes(src, out, atoms[i].start, atoms[i].end, buffer, (int64_t)piece);
  }
  free(buffer);
  if (!ok && !out->write_failed)
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "core", "kvquicktime_make_streamable: copying %s failed", in_path);
  kvquicktime_file_close(out);
  if (out->write_failed || out->io_error) ok = false;
  kvqt_free_record(out);
  // The source's tables were shifted in memory only; its file is untouched.
  kvquicktime_close(src);
  if (!ok) {
    unlink(out_path);
    return 1;
  }
  return 0;
}
