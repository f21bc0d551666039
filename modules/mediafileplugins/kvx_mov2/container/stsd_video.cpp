// Children of picture descriptions: colour, fields, pixel aspect, clean
// aperture, gamma, colour tables, the Avid atoms and whole user atoms.
#include "kvqt_private.h"

#include <kvmem.h>

#include <algorithm>

// Returns the first picture description of a video track, or null when the index is out of range
// or the track has no description yet. The accessors below turn that null into a result of 0 or do
// nothing. They reach entry 0 only, so further descriptions of the same track are not touched
// through them.
static kvquicktime_stsd_table_t* video_table(kvquicktime_t* file, int track)
{
  if (track < 0 || track >= file->total_vtracks) return nullptr;
  kvquicktime_stsd_t* stsd = &file->vtracks[track].track->mdia.minf.stbl.stsd;
  return stsd->total_entries ? &stsd->table[0] : nullptr;
}

// Stores an atom as one malloc'd block: 32-bit size, four type characters, then a copy of the
// payload, so the caller keeps its own buffer. The size counts the header: 10 bytes of data give a
// size field of 18. On failure nothing is reported and count stays as it was.
extern "C" void kvquicktime_user_atoms_add(kvquicktime_user_atoms_t* list, const char* type, const uint8_t* data,
                                           uint32_t length)
{
  // Keeps length + 8 within a positive signed 32-bit value: the largest result is 0x7FFFFFF8.
  if (length > 0x7FFFFFF0u) return;
  void* grown = realloc(list->atoms, sizeof(uint8_t*) * (size_t)(list->count + 1));
  if (!grown) return;
  // The list takes the grown array before the atom itself is allocated. If that second allocation
  // fails, the list is still valid and merely has a spare slot, because count is raised last.
  list->atoms = static_cast<uint8_t**>(grown);
  uint8_t* atom = static_cast<uint8_t*>(malloc((size_t)length + 8));
  if (!atom) return;
  kvqt_put32(atom, length + 8);
  memcpy(atom + 4, type, 4);
  if (length) memcpy(atom + 8, data, length);
  list->atoms[list->count++] = atom;
}

// Gives back a pointer into the list, header included, which the list still owns. The reported
// size counts the 8 header bytes too. With duplicate types the first one added wins, and size is
// left alone when nothing matches.
extern "C" uint8_t* kvquicktime_user_atoms_find(const kvquicktime_user_atoms_t* list, const char* type, uint32_t* size)
{
  for (int32_t i = 0; i < list->count; i++) {
    if (memcmp(list->atoms[i] + 4, type, 4) == 0) {
      if (size) *size = kvqt_be32(list->atoms[i]);
      return list->atoms[i];
    }
  }
  return nullptr;
}

// Clearing the pointer and the count makes a second call harmless and lets
// kvquicktime_user_atoms_add start afresh, since realloc of null allocates.
extern "C" void kvquicktime_user_atoms_delete(kvquicktime_user_atoms_t* list)
{
  for (int32_t i = 0; i < list->count; i++) free(list->atoms[i]);
  free(list->atoms);
  list->atoms = nullptr;
  list->count = 0;
}

// Keeps a child atom whole (its header rebuilt in the 32-bit form).
void kvqt_user_atoms_read(kvquicktime_t* file, kvquicktime_user_atoms_t* list, kvquicktime_atom_t* child)
{
  // The payload is what lies between the current position and the atom's end, so the child's
  // header must already have been read and nothing of its body consumed.
  int64_t body = child->end - file->file_position;
  if (child->size == 0 || body < 0 || body > 0x7FFFFFF0) return;
  // The extra byte avoids a malloc of zero for an atom without payload, which may return null and
  // would then be taken for a failure.
  uint8_t* data = static_cast<uint8_t*>(malloc((size_t)body + 1));
  if (!data) return;
  kvqt_read_bytes(file, data, (int)body);
  // The list makes its own copy behind a new 8-byte header, so the temporary buffer is freed here
  // in every case.
  kvquicktime_user_atoms_add(list, child->type, data, (uint32_t)body);
  free(data);
}

// Zeroing the whole struct resets size along with the four pointers, so the table counts as empty
// and may be deleted or filled again.
extern "C" void kvquicktime_ctab_delete(kvquicktime_ctab_t* ctab)
{
  free(ctab->alpha);
  free(ctab->red);
  free(ctab->green);
  free(ctab->blue);
  memset(ctab, 0, sizeof *ctab);
}

// Fills in the standard palette for a pixel depth. Depths above 32 ask for grey: 34, 36 and 40 are
// 32 plus 2, 4 and 8 bits, giving 4, 16 and 256 entries. A depth outside the switch returns before
// anything is freed, so an existing table survives.
extern "C" void kvquicktime_ctab_default(kvquicktime_ctab_t* ctab, int depth)
{
  static const uint16_t c2[4][3] = {{0x9393, 0x6565, 0x5E5E}, {0xFFFF, 0xFFFF, 0xFFFF}, {0xDFDF, 0xD0D0, 0xABAB}, {0, 0, 0}};
  static const uint16_t c4[16][3] = {{0xFFFF, 0xFBFB, 0xFFFF}, {0xEFEF, 0xD9D9, 0xBBBB}, {0xE8E8, 0xC9C9, 0xB1B1},
                                     {0x9393, 0x6565, 0x5E5E}, {0xFCFC, 0xDEDE, 0xE8E8}, {0x9D9D, 0x8888, 0x9191},
                                     {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF},
                                     {0x4747, 0x4848, 0x3737}, {0x7A7A, 0x5E5E, 0x5555}, {0xDFDF, 0xD0D0, 0xABAB},
                                     {0xFFFF, 0xFBFB, 0xF9F9}, {0xE8E8, 0xCACA, 0xC5C5}, {0x8A8A, 0x7C7C, 0x7777},
                                     {0, 0, 0}};
  int size = 0;
  bool grey = false;
  switch (depth) {
    case 1: size = 2; break;
    case 2: size = 4; break;
    case 4: size = 16; break;
    case 8: size = 256; break;
    case 34: size = 4, grey = true; break;
    case 36: size = 16, grey = true; break;
    case 40: size = 256, grey = true; break;
    default: return;
  }
  kvquicktime_ctab_delete(ctab);
  ctab->size = size;
  ctab->alpha = static_cast<int16_t*>(calloc((size_t)size, 2));
  ctab->red = static_cast<int16_t*>(calloc((size_t)size, 2));
  ctab->green = static_cast<int16_t*>(calloc((size_t)size, 2));
  ctab->blue = static_cast<int16_t*>(calloc((size_t)size, 2));
  // The four arrays stand or fall together. One failed allocation drops them all and leaves size
  // 0, so no reader meets a size without its arrays.
  if (!ctab->alpha || !ctab->red || !ctab->green || !ctab->blue) {
    kvquicktime_ctab_delete(ctab);
    return;
  }
  // Components are 16-bit unsigned values kept in signed fields. The cast keeps the bits, so
  // 0xFFFF is stored as -1 and must be cast back to uint16_t when read.
  auto put = [&](int i, uint16_t r, uint16_t g, uint16_t b) {
    ctab->alpha[i] = (int16_t)(grey ? 0xFFFF : 0);
    ctab->red[i] = (int16_t)r;
    ctab->green[i] = (int16_t)g;
    ctab->blue[i] = (int16_t)b;
  };
  if (grey) {
    for (int i = 0; i < size; i++) {
      // Runs from white down to black in equal steps. With 4 entries the step is 0x5555, giving
      // 0xFFFF, 0xAAAA, 0x5555, 0. Since 3, 15 and 255 all divide 0xFFFF exactly, the last entry
      // comes out as 0.
      uint16_t v = (uint16_t)(0xFFFF - i * (0xFFFF / (size - 1)));
      put(i, v, v, v);
    }
    return;
  }
  if (depth == 1) {
    put(0, 0xFFFF, 0xFFFF, 0xFFFF);
    put(1, 0, 0, 0);
  } else if (depth == 2) {
    for (int i = 0; i < 4; i++) put(i, c2[i][0], c2[i][1], c2[i][2]);
  } else if (depth == 4) {
    for (int i = 0; i < 16; i++) put(i, c4[i][0], c4[i][1], c4[i][2]);
  } else {
    // The 256 entries are 215 cube colours, four ramps of 10 (red, green, blue, grey) and one
    // black. The ramps hold only levels that the cube lacks.
    static const uint16_t cube[6] = {0xFFFF, 0xCCCC, 0x9999, 0x6666, 0x3333, 0x0000};
    static const uint16_t ramp[10] = {0xEEEE, 0xDDDD, 0xBBBB, 0xAAAA, 0x8888, 0x7777, 0x5555, 0x4444, 0x2222, 0x1111};
    int i = 0;
    // Six levels cubed make 216 colours. The test on i drops the last one, black, so that it can
    // stand at the very end of the table.
    for (int r = 0; r < 6; r++)
      for (int g = 0; g < 6; g++)
        for (int b = 0; b < 6; b++)
          if (i < 215) put(i++, cube[r], cube[g], cube[b]);
    for (uint16_t v : ramp) put(i++, v, 0, 0);
    for (uint16_t v : ramp) put(i++, 0, v, 0);
    for (uint16_t v : ramp) put(i++, 0, 0, v);
    for (uint16_t v : ramp) put(i++, v, v, v);
    // Here i is 255, that is 215 + 40, the last slot.
    put(i, 0, 0, 0);
  }
}

// Reads the body of one child whose header is already consumed. Known types go into fields of the
// description, each with a has_ flag that the writer and the getters check; other types are kept
// whole. A new type added here needs its counterpart in kvqt_write_video_children.
void kvqt_read_video_child(kvquicktime_t* file, kvquicktime_stsd_table_t* t, kvquicktime_atom_t* child)
{
  if (kvquicktime_atom_is(child, "colr")) {
    kvquicktime_colr_t* c = &t->colr;
    c->colorParamType = kvquicktime_read_uint32(file);
    c->primaries = (uint16_t)kvquicktime_read_int16(file);
    c->transferFunction = (uint16_t)kvquicktime_read_int16(file);
    c->matrix = (uint16_t)kvquicktime_read_int16(file);
    // "nclx" carries the range byte after the matrix.
    c->has_range = kvqt_left(file, child) >= 1 ? 1 : 0;
    // Reads as 0 when the byte is absent; has_range tells that case from a stored 0.
    c->range = c->has_range ? (uint8_t)kvquicktime_read_char(file) : 0;
    t->has_colr = 1;
  } else if (kvquicktime_atom_is(child, "fiel")) {
    t->fiel.fields = kvquicktime_read_char(file);
    t->fiel.dominance = kvquicktime_read_char(file);
    t->has_fiel = 1;
  } else if (kvquicktime_atom_is(child, "pasp")) {
    t->pasp.hSpacing = kvquicktime_read_int32(file);
    t->pasp.vSpacing = kvquicktime_read_int32(file);
    t->has_pasp = 1;
  } else if (kvquicktime_atom_is(child, "clap")) {
    // Walks the eight clean aperture values as one array from the first member. This relies on the
    // struct holding them as adjacent 32-bit members in file order, and the writer relies on the
    // same layout.
    int32_t* v = &t->clap.cleanApertureWidthN;
    for (int i = 0; i < 8; i++) v[i] = kvquicktime_read_int32(file);
    t->has_clap = 1;
  } else if (kvquicktime_atom_is(child, "gama")) {
    t->gama = kvquicktime_read_fixed32(file);
    t->has_gama = 1;
  } else if (kvquicktime_atom_is(child, "ctab")) {
    t->has_ctab = 1;
  } else if (kvquicktime_atom_is(child, "esds")) {
    void kvqt_read_esds(kvquicktime_t*, kvquicktime_esds_t*, kvquicktime_atom_t*);
    kvqt_read_esds(file, &t->esds, child);
    t->has_esds = 1;
  } else if (child->size < 0xF0000000ll) {
    // Decoder configurations such as avcC and hvcC land here, which is how kvquicktime_get_avcc
    // later finds them in a file that was read.
    kvqt_user_atoms_read(file, &t->user_atoms, child);
  }
}

// Writes the children whose has_ flag is set, in a fixed order. It sets *any once something is
// written but does not clear it, so the caller must initialise it. The esds, ctab and user atoms
// are not written by this function.
void kvqt_write_video_children(kvquicktime_t* file, kvquicktime_stsd_table_t* t, bool* any)
{
  kvquicktime_atom_t atom;
  // Writes an atom made of n 32-bit words. All children share the one atom variable, so each must
  // be closed by its footer before the next header is written.
  auto words = [&](const char* type, const uint32_t* w, int n) {
    kvquicktime_atom_write_header(file, &atom, type);
    for (int i = 0; i < n; i++) kvquicktime_write_int32(file, w[i]);
    kvquicktime_atom_write_footer(file, &atom);
    *any = true;
  };
  if (t->has_aclr) words("ACLR", t->aclr, 4);
  if (t->has_aprg) words("APRG", t->aprg, 4);
  if (t->has_ares) words("ARES", t->ares, 8);
  if (t->has_pasp) {
    uint32_t w[2] = {(uint32_t)t->pasp.hSpacing, (uint32_t)t->pasp.vSpacing};
    words("pasp", w, 2);
  }
  // MP4 outputs carry their clean aperture, colour and fields as well.
  if (t->has_clap) words("clap", reinterpret_cast<const uint32_t*>(&t->clap.cleanApertureWidthN), 8);
  if (t->has_colr) {
    kvquicktime_atom_write_header(file, &atom, "colr");
    kvquicktime_write_int32(file, t->colr.colorParamType);
    kvquicktime_write_int16(file, t->colr.primaries);
    kvquicktime_write_int16(file, t->colr.transferFunction);
    kvquicktime_write_int16(file, t->colr.matrix);
    // The range byte goes out if the source had one, and for "nclx" in any case, even when a
    // caller left has_range at 0. The payload is then 11 bytes instead of 10.
    if (t->colr.has_range || t->colr.colorParamType == kvqt_be32((const uint8_t*)"nclx"))
      kvquicktime_write_char(file, t->colr.range);
    kvquicktime_atom_write_footer(file, &atom);
    *any = true;
  }
  if (t->has_fiel) {
    kvquicktime_atom_write_header(file, &atom, "fiel");
    kvquicktime_write_char(file, t->fiel.fields);
    kvquicktime_write_char(file, t->fiel.dominance);
    kvquicktime_atom_write_footer(file, &atom);
    *any = true;
  }
  if (t->has_gama) {
    kvquicktime_atom_write_header(file, &atom, "gama");
    kvquicktime_write_fixed32(file, t->gama);
    kvquicktime_atom_write_footer(file, &atom);
    *any = true;
  }
}

// Copies the whole struct and returns 1. With no colour information it returns 0 and leaves *colr
// as it was.
extern "C" int kvquicktime_get_colr(kvquicktime_t* file, int track, kvquicktime_colr_t* colr)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t || !t->has_colr) return 0;
  *colr = t->colr;
  return 1;
}

// Replaces the whole struct, has_range included. The flag is what makes the writer emit the atom.
extern "C" int kvquicktime_set_colr(kvquicktime_t* file, int track, const kvquicktime_colr_t* colr)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t) return 0;
  t->colr = *colr;
  t->has_colr = 1;
  return 1;
}

// Either output pointer may be null if the caller wants only the other value.
extern "C" int kvquicktime_get_fiel(kvquicktime_t* file, int track, int* fields, int* dominance)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t || !t->has_fiel) return 0;
  if (fields) *fields = t->fiel.fields;
  if (dominance) *dominance = t->fiel.dominance;
  return 1;
}

extern "C" int kvquicktime_set_fiel(kvquicktime_t* file, int track, int fields, int dominance)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  // Only 1 or 2 fields are accepted; anything else returns 0 with the description unchanged. The
  // dominance is stored as passed.
  if (!t || (fields != 1 && fields != 2)) return 0;
  t->fiel.fields = fields;
  t->fiel.dominance = dominance;
  t->has_fiel = 1;
  return 1;
}

extern "C" int kvquicktime_get_pasp(kvquicktime_t* file, int track, kvquicktime_pasp_t* pasp)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t || !t->has_pasp) return 0;
  *pasp = t->pasp;
  return 1;
}

// Stores the spacing as given and marks it for writing, even when it is square, unlike
// kvquicktime_set_pasp_ratio.
extern "C" int kvquicktime_set_pasp(kvquicktime_t* file, int track, const kvquicktime_pasp_t* pasp)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t) return 0;
  t->pasp = *pasp;
  t->has_pasp = 1;
  return 1;
}

extern "C" int kvquicktime_set_pasp_ratio(kvquicktime_t* file, int track, int h, int v)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t) return 0;
  // Equal values, such as 5:5, are reduced to 1:1 without raising the flag: a track that had no
  // pasp atom still gets none, while one that had it now writes 1:1. A ratio such as 10:11 is
  // stored and flagged.
  if (h == v) {
    t->pasp = {1, 1};
  } else {
    t->pasp = {h, v};
    t->has_pasp = 1;
  }
  return 1;
}

extern "C" int kvquicktime_get_clap(kvquicktime_t* file, int track, kvquicktime_clap_t* clap)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t || !t->has_clap) return 0;
  *clap = t->clap;
  return 1;
}

extern "C" int kvquicktime_set_clap(kvquicktime_t* file, int track, const kvquicktime_clap_t* clap)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (!t) return 0;
  t->clap = *clap;
  t->has_clap = 1;
  return 1;
}

// Appends without looking for an earlier atom of the same type, and kvquicktime_user_atoms_find
// returns the earlier one. The data must be the payload alone, as the header is added on storing.
extern "C" int kvquicktime_add_stsd_user_atom(kvquicktime_t* file, int track, const uint8_t* data, uint32_t length,
                                              const char* type)
{
  kvquicktime_stsd_table_t* t = video_table(file, track);
  if (t) kvquicktime_user_atoms_add(&t->user_atoms, type, data, length);
  return 0;
}

extern "C" uint8_t* kvquicktime_get_stsd_user_atom(kvquicktime_trak_t* trak, const char* type, uint32_t* size, int entry)
{
  kvquicktime_stsd_t* stsd = &trak->mdia.minf.stbl.stsd;
  if (!stsd->total_entries) return nullptr;
  // An entry out of range falls back to the first description instead of failing.
  if (entry < 0 || entry >= stsd->total_entries) entry = 0;
  return kvquicktime_user_atoms_find(&stsd->table[entry].user_atoms, type, size);
}

extern "C" int kvquicktime_set_avcc(kvquicktime_t* file, int track, const uint8_t* data, uint32_t length)
{
  return kvquicktime_add_stsd_user_atom(file, track, data, length, "avcC");
}

extern "C" int kvquicktime_set_hvcc(kvquicktime_t* file, int track, const uint8_t* data, uint32_t length)
{
  return kvquicktime_add_stsd_user_atom(file, track, data, length, "hvcC");
}

// The buffer holds two boxes back to back; their sizes are checked against
// the buffer before either is stored.
static int set_hvcc_pair(kvquicktime_t* file, int track, const uint8_t* buffer, uint32_t length, const char* second)
{
  // Two empty boxes already need 16 bytes. Failure is 1 and success 0 here, the reverse of the
  // setters above.
  if (!buffer || length < 16) return 1;
  uint32_t s1 = 0, s2 = 0;
  EndianConvertDword(&s1, buffer, 1);
  // The first box must leave room for the second one's 8-byte header. As length is at least 16,
  // the subtraction can't wrap. With 50 bytes, s1 may be 8 to 42; if it is 30, s2 may be 8 to 20.
  if (s1 < 8 || s1 > length - 8) return 1;
  EndianConvertDword(&s2, buffer + s1, 1);
  if (s2 < 8 || s2 > length - s1) return 1;
  // Both headers are skipped because the list writes its own: a first box of 30 bytes is stored as
  // 22 bytes of payload. The types come from this code, not from the buffer.
  kvquicktime_add_stsd_user_atom(file, track, buffer + 8, s1 - 8, "hvcC");
  kvquicktime_add_stsd_user_atom(file, track, buffer + s1 + 8, s2 - 8, second);
  return 0;
}

extern "C" int kvquicktime_set_hvcc_dvcc(kvquicktime_t* file, int track, const uint8_t* buffer, uint32_t length)
{
  return set_hvcc_pair(file, track, buffer, length, "dvcC");
}

extern "C" int kvquicktime_set_hvcc_dvvc(kvquicktime_t* file, int track, const uint8_t* buffer, uint32_t length)
{
  return set_hvcc_pair(file, track, buffer, length, "dvvC");
}

// Returns the atom with its header, though kvquicktime_set_avcc takes the payload alone: 40 bytes
// set come back as 48, with the payload starting at byte 8. The pointer belongs to the track's
// list and must not be freed.
extern "C" uint8_t* kvquicktime_get_avcc(kvquicktime_t* file, int track, uint32_t* size)
{
  if (!file->total_vtracks || track < 0 || track >= file->total_vtracks || !file->vtracks[track].track) return nullptr;
  return kvquicktime_get_stsd_user_atom(file->vtracks[track].track, "avcC", size, 0);
}
