// Atom headers and the bounded helpers every atom reader uses.
#include "kvqt_private.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>

// Per thread: readers of different movies count on their own threads.
thread_local uint64_t kvqt_lookup_steps = 0;
thread_local uint64_t kvqt_file_reads = 0;

uint64_t kvqt_lookup_steps_now() { return kvqt_lookup_steps; }
uint64_t kvqt_file_reads_now() { return kvqt_file_reads; }

void kvqt_mark_damaged(kvquicktime_t* file, const char* format, ...)
{
  if (file->damaged) return;
  file->damaged = 1;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "Damaged file: %s", text);
}

bool kvqt_grow(void** array, int32_t* allocated, int64_t need, size_t elem)
{
  if (need <= *allocated) return true;
  if (need > INT32_MAX || (uint64_t)need > SIZE_MAX / elem) return false;
  void* grown = realloc(*array, (size_t)need * elem);
  if (!grown) return false;
  memset(static_cast<uint8_t*>(grown) + (size_t)*allocated * elem, 0, (size_t)(need - *allocated) * elem);
  *array = grown;
  *allocated = (int32_t)need;
  return true;
}

int kvqt_bounded_count(kvquicktime_t* file, const kvquicktime_atom_t* atom, int64_t count, int64_t entry_size,
                       const char* what)
{
  if (count < 0 || (entry_size > 0 && count > kvqt_left(file, atom) / entry_size) || count > INT32_MAX) {
    kvqt_mark_damaged(file, "%s count %lld does not fit its atom", what, (long long)count);
    return 0;
  }
  return 1;
}

int kvqt_read_child(kvquicktime_t* file, kvquicktime_atom_t* parent, kvquicktime_atom_t* child)
{
  kvquicktime_atom_read_header(file, child);
  if (file->io_eof || file->io_error) return 1;
  int64_t header = child->use_64 ? 16 : 8;
  if (child->size == 0 && child->end == child->start) {
    // A zero size inside a parent runs to the parent's end.
    child->end = parent->end;
    child->size = child->end - child->start;
  }
  if (child->end < child->start + header || child->end > parent->end) {
    kvqt_mark_damaged(file, "atom \"%.4s\" at %lld overruns its parent", child->type, (long long)child->start);
    return 1;
  }
  return 0;
}

static bool letters(const char* type)
{
  bool zero = !type[0] && !type[1] && !type[2] && !type[3];
  if (zero) return true;
  for (int i = 0; i < 4; i++)
    if (!isalpha((unsigned char)type[i])) return false;
  return true;
}

extern "C" int kvquicktime_atom_read_header(kvquicktime_t* file, kvquicktime_atom_t* atom)
{
  uint8_t header[8];
  atom->end = 0;
  memset(atom->type, 0, 4);
  atom->start = file->file_position;
  atom->use_64 = 0;
  if (!kvqt_cached(file, header, 8) && kvquicktime_read_data(file, header, 8) != 8) return 1;
  if (KVQT_IS_AVI(file)) {
    memcpy(atom->type, header, 4);
    atom->size = (int32_t)((uint32_t)header[4] | ((uint32_t)header[5] << 8) | ((uint32_t)header[6] << 16) |
                           ((uint32_t)header[7] << 24));
    atom->end = atom->start + atom->size + 8;
    return 0;
  }
  atom->size = kvqt_be32(header);
  memcpy(atom->type, header + 4, 4);
  atom->end = atom->start + atom->size;
  int result = letters(atom->type) ? 0 : 1;
  if (atom->size == 1) {
    uint8_t wide[8];
    if (!kvqt_cached(file, wide, 8) && kvquicktime_read_data(file, wide, 8) != 8) return 1;
    uint64_t size = ((uint64_t)kvqt_be32(wide) << 32) | kvqt_be32(wide + 4);
    if (size < 8) size = 8;
    if (size > (uint64_t)INT64_MAX - (uint64_t)atom->start) size = (uint64_t)(INT64_MAX - atom->start);
    atom->size = (int64_t)size;
    atom->use_64 = 1;
    atom->end = atom->start + atom->size;
  } else if (atom->size >= 2 && atom->size < 8) {
    // No atom is smaller than its own header.
    return 1;
  }
  return result;
}

extern "C" void kvquicktime_atom_skip(kvquicktime_t* file, kvquicktime_atom_t* atom)
{
  if (KVQT_IS_AVI(file) && (atom->end & 1)) atom->end++;
  if (atom->end == atom->start) atom->end++;
  kvquicktime_set_position(file, atom->end);
}

extern "C" int kvquicktime_atom_write_header(kvquicktime_t* file, kvquicktime_atom_t* atom, const char* type)
{
  int ok;
  atom->use_64 = 0;
  if (KVQT_IS_AVI(file)) {
    atom->start = file->file_position + 8;
    ok = kvquicktime_write_char32(file, type) && kvquicktime_write_int32_le(file, 0);
  } else {
    atom->start = file->file_position;
    ok = kvquicktime_write_int32(file, 0) && kvquicktime_write_char32(file, type);
  }
  memcpy(atom->type, type, 4);
  return ok ? 0 : 1;
}

extern "C" int kvquicktime_atom_write_header_64(kvquicktime_t* file, kvquicktime_atom_t* atom, const char* type)
{
  atom->start = file->file_position;
  int ok = kvquicktime_write_int32(file, 1) && kvquicktime_write_char32(file, type) && kvquicktime_write_int64(file, 0);
  atom->use_64 = 1;
  memcpy(atom->type, type, 4);
  return ok ? 0 : 1;
}

extern "C" void kvquicktime_atom_write_footer(kvquicktime_t* file, kvquicktime_atom_t* atom)
{
  atom->end = file->file_position;
  if (KVQT_IS_AVI(file)) {
    kvquicktime_set_position(file, atom->start - 4);
    kvquicktime_write_int32_le(file, atom->end - atom->start);
    kvquicktime_set_position(file, atom->end);
    if ((atom->end - atom->start) & 1) kvquicktime_write_char(file, 0);
    atom->size = atom->end - atom->start + 8;
    return;
  }
  if (atom->use_64) {
    kvquicktime_set_position(file, atom->start);
    kvquicktime_write_int32(file, 1);
    kvquicktime_set_position(file, atom->start + 8);
    kvquicktime_write_int64(file, atom->end - atom->start);
  } else {
    kvquicktime_set_position(file, atom->start);
    kvquicktime_write_int32(file, atom->end - atom->start);
  }
  atom->size = atom->end - atom->start;
  kvquicktime_set_position(file, atom->end);
}

extern "C" int kvquicktime_atom_is(const kvquicktime_atom_t* atom, const char* type)
{
  return memcmp(atom->type, type, 4) == 0;
}

extern "C" int kvquicktime_match_char32(const char* field, const char* code) { return memcmp(field, code, 4) == 0; }
extern "C" void kvquicktime_copy_char32(char* field, const char* code) { memcpy(field, code, 4); }

extern "C" void kvquicktime_pack_int32_be(uint8_t* words, const int64_t* values, int32_t count)
{
  for (int32_t i = 0; i < count; i++) kvqt_put32(words + 4 * i, (uint32_t)values[i]);
}

extern "C" int kvquicktime_read_uuid_atom(kvquicktime_t* file, kvquicktime_atom_t* atom)
{
  kvquicktime_free_uuid_atom(file);
  int64_t body = atom->end - file->file_position;
  if (body < 0 || atom->size > (1 << 24)) return 1;
  file->moov.uuid_data = static_cast<uint8_t*>(calloc(1, (size_t)(body + 8)));
  if (!file->moov.uuid_data) return 1;
  file->moov.uuid_size = (int32_t)(body + 8);
  kvqt_put32(file->moov.uuid_data, (uint32_t)(body + 8));
  memcpy(file->moov.uuid_data + 4, "uuid", 4);
  kvqt_read_bytes(file, file->moov.uuid_data + 8, (int)body);
  return 0;
}

extern "C" void kvquicktime_free_uuid_atom(kvquicktime_t* file)
{
  free(file->moov.uuid_data);
  file->moov.uuid_data = nullptr;
  file->moov.uuid_size = 0;
}
