// QTVR: QuickTime atom containers, the node, object, panorama and world
// records, the older navigation atom, the tracks of a new single-node
// movie and the lkvqt_qtvr_ interface over both generations of the form.
#include "kvqt_private.h"

#include <math.h>

#include <algorithm>
#include <vector>

namespace {

// ASCII letters are tested by range, so the answer does not depend on the locale as isalpha would.
// kvquicktime_read_qtatom_header uses it to tell a plausible atom type from stray bytes.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

kvquicktime_user_data_t* movie_udta(kvquicktime_t* file) { return &file->moov.udta; }

// Gives the index of the first track, in file order, whose handler subtype matches a or the
// optional b, or -1. Exactly four bytes are compared, so the subtype needs no terminator, but a
// and b must each be at least four characters long.
int track_by_subtype(kvquicktime_t* file, const char* a, const char* b = nullptr)
{
  for (int i = 0; i < file->moov.total_tracks; i++) {
    const char* sub = file->moov.trak[i]->mdia.hdlr.component_subtype;
    if (!memcmp(sub, a, 4) || (b && !memcmp(sub, b, 4))) return i;
  }
  return -1;
}

// Turns an index into a track, and -1 or an index past the end into null. The results of the
// lkvqt_qtvr_ track lookups can therefore be passed in without checking them first.
kvquicktime_trak_t* trak_at(kvquicktime_t* file, int index)
{
  return index >= 0 && index < file->moov.total_tracks ? file->moov.trak[index] : nullptr;
}

// Accepts the null that trak_at returns and yields null for an empty description table too, so
// callers need a single null check to cover a missing track and a missing entry.
kvquicktime_stsd_table_t* first_entry(kvquicktime_trak_t* trak)
{
  kvquicktime_stsd_t* stsd = trak ? &trak->mdia.minf.stbl.stsd : nullptr;
  return stsd && stsd->total_entries && stsd->table ? &stsd->table[0] : nullptr;
}

// The older navigation atom, kept whole in the movie user data.
bool navg_get(kvquicktime_t* file, kvquicktime_navg_t* n)
{
  kvquicktime_user_data_t* u = movie_udta(file);
  // The fields up to initial_v_pan fill 44 bytes, which is the least that can be decoded. The last
  // field, reserved2, takes four more and reads as 0 when the atom ends before it.
  if (!u->navg || u->navg_size < 44) return false;
  const uint8_t* b = u->navg;
  // Big-endian 16-bit values are sign-extended through int16_t, so the bytes FF FF give -1 and not
  // 65535.
  auto s16 = [&](int at) { return (int32_t)(int16_t)((b[at] << 8) | b[at + 1]); };
  // Angles are signed 16.16 fixed point: 00 B4 00 00 is 11796480, and divided by 65536 that is
  // 180.0.
  auto fx = [&](int at) { return (float)(int32_t)kvqt_be32(b + at) / 65536.0f; };
  n->version = s16(0), n->columns = s16(2), n->rows = s16(4), n->reserved = s16(6);
  n->loop_frames = s16(8), n->loop_frame_duration = s16(10), n->movie_type = s16(12), n->loop_timescale = s16(14);
  // The vertical pair is stored end first (28, then 32) while the horizontal pair is stored start
  // first (20, then 24). navg_put follows the same order, and the two must stay in step.
  n->field_of_view = fx(16), n->start_h_pan = fx(20), n->end_h_pan = fx(24), n->end_v_pan = fx(28);
  n->start_v_pan = fx(32), n->initial_h_pan = fx(36), n->initial_v_pan = fx(40);
  n->reserved2 = u->navg_size >= 48 ? (int32_t)kvqt_be32(b + 44) : 0;
  return true;
}

// Encodes the record over the first 48 bytes of the atom, creating or growing it when needed.
// Bytes beyond 48 in a longer atom stay as they were. The buffer goes through realloc, so whatever
// fills u->navg must allocate it with the malloc family.
void navg_put(kvquicktime_t* file, const kvquicktime_navg_t* n)
{
  kvquicktime_user_data_t* u = movie_udta(file);
  if (!u->navg || u->navg_size < 48) {
    uint8_t* grown = static_cast<uint8_t*>(realloc(u->navg, 48));
    // A failed realloc leaves the old block valid and still owned by the user data, so returning
    // here keeps the previous atom intact.
    if (!grown) return;
    // Clears just the newly gained tail: growing from 44 bytes zeroes bytes 44 to 47, and a new
    // atom is zeroed throughout. The outer max treats a negative stored size as 0.
    memset(grown + std::max(u->navg ? u->navg_size : 0, 0), 0, (size_t)(48 - std::max(u->navg ? u->navg_size : 0, 0)));
    u->navg = grown;
    u->navg_size = 48;
  }
  uint8_t* b = u->navg;
  // Keeps the low 16 bits of the value, so a count has to fit 16 bits to survive a round trip:
  // 70000 would be stored as 4464.
  auto p16 = [&](int at, int32_t v) { b[at] = (uint8_t)(v >> 8), b[at + 1] = (uint8_t)v; };
  auto p32 = [&](int at, uint32_t v) {
    b[at] = (uint8_t)(v >> 24), b[at + 1] = (uint8_t)(v >> 16), b[at + 2] = (uint8_t)(v >> 8), b[at + 3] = (uint8_t)v;
  };
  // The clamp comes before the scaling so that the product fits 32 bits: 32767 * 65536 is
  // 2147418112, just under the int32_t limit, and -32768 * 65536 is exactly its minimum. A NaN
  // fails the comparison inside std::min and ends up as 32767.
  auto fx = [&](int at, float v) { p32(at, (uint32_t)(int32_t)lrintf(std::max(-32768.0f, std::min(32767.0f, v)) * 65536.0f)); };
  p16(0, n->version), p16(2, n->columns), p16(4, n->rows), p16(6, n->reserved);
  p16(8, n->loop_frames), p16(10, n->loop_frame_duration), p16(12, n->movie_type), p16(14, n->loop_timescale);
  fx(16, n->field_of_view), fx(20, n->start_h_pan), fx(24, n->end_h_pan), fx(28, n->end_v_pan);
  fx(32, n->start_v_pan), fx(36, n->initial_h_pan), fx(40, n->initial_v_pan);
  p32(44, (uint32_t)n->reserved2);
}

}  // namespace

// ---------------------------------------------------------------------------
// QuickTime atoms

extern "C" void kvquicktime_clear_qtatom(kvquicktime_qtatom_t* atom)
{
  atom->end = 0;
  memset(atom->type, 0, sizeof atom->type);
}

// Compares four bytes without regard to case or terminator rules, so "pano" and "STpn" style codes
// must be given exactly as they are stored.
extern "C" int kvquicktime_qtatom_is(const kvquicktime_qtatom_t* atom, const char* type)
{
  return !memcmp(atom->type, type, 4);
}

// Reads the 20-byte header: size, type, id, two reserved bytes, child count and four reserved
// bytes, leaving the file at the atom's payload. It returns 1 on a short read and also when the
// type is not four letters. In the latter case the fields are filled in all the same, so a caller
// can still step over the atom.
extern "C" int kvquicktime_read_qtatom_header(kvquicktime_t* file, kvquicktime_qtatom_t* atom)
{
  // Clearing first means that a header which can't be read leaves an empty type and an end of 0.
  // The reading loops recognise that as their signal to stop.
  kvquicktime_clear_qtatom(atom);
  atom->start = file->file_position;
  uint8_t h[8];
  if (kvquicktime_read_data(file, h, 8) != 8) return 1;
  memcpy(atom->type, h + 4, 4);
  atom->size = kvqt_be32(h);
  atom->end = atom->start + atom->size;
  if (kvquicktime_qtatom_is(atom, "wide")) {
    // A placeholder: the header after it stands in its place.
    atom->start = file->file_position;
    // What remains of the placeholder's size after its own 8 bytes, if anything, becomes the size
    // of the atom that follows. With the usual size of 8 the remainder is 0 and the next header's
    // own size is used.
    int64_t size = atom->size - 8;
    kvquicktime_clear_qtatom(atom);
    if (kvquicktime_read_data(file, h, 8) != 8) return 1;
    memcpy(atom->type, h + 4, 4);
    atom->size = size > 0 ? size : (int64_t)kvqt_be32(h);
    atom->end = atom->start + atom->size;
  } else if (atom->size == 1) {
    // A size field of 1 announces a 64-bit size right after the type, so this header is 8 bytes
    // longer than the normal one.
    uint8_t l[8];
    if (kvquicktime_read_data(file, l, 8) != 8) return 1;
    uint64_t v = 0;
    for (uint8_t c : l) v = (v << 8) | c;
    // The lower bound of 8 keeps the end past the start, and the upper bound of half the int64_t
    // range leaves room for the addition of atom->start below.
    atom->size = (int64_t)std::max<uint64_t>(std::min<uint64_t>(v, INT64_MAX / 2), 8);
    atom->end = atom->start + atom->size;
  }
  uint8_t rest[12];
  if (kvquicktime_read_data(file, rest, 12) != 12) return 1;
  atom->id = (int32_t)kvqt_be32(rest);
  // The count sits at bytes 14 and 15 of a normal header, which is bytes 6 and 7 of this buffer.
  // kvquicktime_write_qtatom_footer patches the same place.
  atom->child_count = (rest[6] << 8) | rest[7];
  for (int i = 0; i < 4; i++)
    if (!is_letter(atom->type[i])) return 1;
  return 0;
}

// Moves to the atom's end from wherever its payload reader stopped, which passes over reserved
// fields and unknown atoms alike. An atom of size 0 would leave the position unchanged, so it
// advances by one byte to keep a calling loop moving.
extern "C" void kvquicktime_skip_qtatom(kvquicktime_t* file, kvquicktime_qtatom_t* atom)
{
  kvquicktime_set_position(file, atom->end == atom->start ? atom->start + 1 : atom->end);
}

// The 12 bytes in front of the root atom carry nothing that is used here, so they are stepped over
// unread. kvquicktime_write_qtatom_container writes them as zeros.
extern "C" void kvquicktime_read_qtatom_container(kvquicktime_t* file)
{
  kvquicktime_set_position(file, file->file_position + 12);
}

extern "C" int kvquicktime_write_qtatom_container(kvquicktime_t* file)
{
  uint8_t zero[12] = {0};
  return kvquicktime_write_data(file, zero, 12, 0) ? 0 : 1;
}

// Starts an atom with a size and child count of 0, both to be filled in by
// kvquicktime_write_qtatom_footer. The atom remembers its start for that purpose, so it must live
// until the footer call.
extern "C" int kvquicktime_write_qtatom_header(kvquicktime_t* file, kvquicktime_qtatom_t* atom, const char* type,
                                               int32_t id)
{
  atom->start = file->file_position;
  bool ok = kvquicktime_write_int32(file, 0) && kvquicktime_write_char32(file, type) &&
            kvquicktime_write_int32(file, id) && kvquicktime_write_int32(file, 0) && kvquicktime_write_int32(file, 0);
  // Reset on each call, so a caller sets child_count after writing the header and before writing
  // the footer. A value set earlier would be lost.
  atom->child_count = 0;
  atom->end = file->file_position;
  memcpy(atom->type, type, 4);
  atom->type[4] = 0;
  atom->id = id;
  return ok ? 0 : 1;
}

// Closes an atom by seeking back to patch its size and child count, then returns to the end so
// that writing can go on. Nested atoms must be closed innermost first, because a parent's size is
// measured from the current position.
extern "C" void kvquicktime_write_qtatom_footer(kvquicktime_t* file, kvquicktime_qtatom_t* atom)
{
  atom->end = file->file_position;
  atom->size = atom->end - atom->start;
  kvquicktime_set_position(file, atom->start);
  kvquicktime_write_int32(file, atom->size);
  // The header alone is 20 bytes, so an atom of that size has no payload and keeps the child count
  // of 0 already written. Otherwise the count goes at offset 14, after size (4), type (4), id (4)
  // and two reserved bytes.
  if (atom->size > 20) {
    kvquicktime_set_position(file, atom->start + 14);
    kvquicktime_write_int16(file, atom->child_count);
  }
  kvquicktime_set_position(file, atom->end);
}

// ---------------------------------------------------------------------------
// Records

extern "C" void kvquicktime_ndhd_init(kvquicktime_ndhd_t* n)
{
  memset(n, 0, sizeof *n);
  n->version = 2;
  memcpy(n->node_type, "obje", 4);
  n->node_id = 1;
}

// Takes the first 20 of the 28 bytes that kvquicktime_write_ndhd produces. The two reserved words
// are left unread, and the caller gets past them by skipping to the atom's end.
extern "C" void kvquicktime_read_ndhd(kvquicktime_t* file, kvquicktime_ndhd_t* n)
{
  n->version = kvquicktime_read_int16(file);
  n->revision = kvquicktime_read_int16(file);
  kvquicktime_read_char32(file, n->node_type);
  n->node_id = kvquicktime_read_int32(file);
  n->name_atom_id = kvquicktime_read_int32(file);
  n->comment_atom_id = kvquicktime_read_int32(file);
}

extern "C" void kvquicktime_write_ndhd(kvquicktime_t* file, const kvquicktime_ndhd_t* n)
{
  kvquicktime_write_int16(file, n->version);
  kvquicktime_write_int16(file, n->revision);
  kvquicktime_write_char32(file, n->node_type);
  kvquicktime_write_int32(file, n->node_id);
  kvquicktime_write_int32(file, n->name_atom_id);
  kvquicktime_write_int32(file, n->comment_atom_id);
  kvquicktime_write_int32(file, n->reserved1);
  kvquicktime_write_int32(file, n->reserved2);
}

// Sets the defaults field by field without clearing the record, so columns, rows and
// animation_settings keep the values they had before the call.
extern "C" void kvquicktime_obji_init(kvquicktime_obji_t* o)
{
  o->version = 2, o->revision = 0, o->movie_type = 1, o->view_state_count = 1, o->default_view_state = 1;
  o->mouse_down_view_state = 1, o->view_duration = 600;
  o->mouse_motion_scale = 180.0f, o->minimum_pan = 0.0f, o->maximum_pan = 360.0f, o->default_pan = 0.0f;
  o->minimum_tilt = 72.0f, o->maximum_tilt = -72.0f, o->default_tilt = 0.0f;
  o->minimum_field_of_view = 0.0f, o->field_of_view = 64.0f, o->default_field_of_view = 64.0f;
  o->default_view_center_h = 120.0f, o->default_view_center_v = 160.0f, o->view_rate = 1.0f, o->frame_rate = 1.0f;
  o->control_settings = 69;
}

extern "C" void kvquicktime_read_obji(kvquicktime_t* file, kvquicktime_obji_t* o)
{
  // The order of this list is the order of the fields in the file, as is that of the float list
  // below. kvquicktime_write_obji repeats both, so a field moved in one place has to move in the
  // other.
  int32_t* shorts[] = {&o->version, &o->revision, &o->movie_type, &o->view_state_count, &o->default_view_state,
                       &o->mouse_down_view_state};
  for (int32_t* v : shorts) *v = kvquicktime_read_int16(file);
  o->view_duration = kvquicktime_read_int32(file);
  o->columns = kvquicktime_read_int32(file);
  o->rows = kvquicktime_read_int32(file);
  float* floats[] = {&o->mouse_motion_scale, &o->minimum_pan, &o->maximum_pan, &o->default_pan, &o->minimum_tilt,
                     &o->maximum_tilt, &o->default_tilt, &o->minimum_field_of_view, &o->field_of_view,
                     &o->default_field_of_view, &o->default_view_center_h, &o->default_view_center_v, &o->view_rate,
                     &o->frame_rate};
  // These are stored as 32-bit floats, unlike the 16.16 values of the navigation atom. The whole
  // record takes 88 bytes: 12 of shorts, 12 of integers, 56 of floats and 8 of settings.
  for (float* v : floats) *v = kvquicktime_read_float32(file);
  o->animation_settings = kvquicktime_read_int32(file);
  o->control_settings = kvquicktime_read_int32(file);
}

// Writes the same 88 bytes that kvquicktime_read_obji reads, in the same order. The six leading
// fields are held as 32-bit integers but stored in 16 bits.
extern "C" void kvquicktime_write_obji(kvquicktime_t* file, const kvquicktime_obji_t* o)
{
  for (int32_t v : {o->version, o->revision, o->movie_type, o->view_state_count, o->default_view_state,
                    o->mouse_down_view_state})
    kvquicktime_write_int16(file, v);
  kvquicktime_write_int32(file, o->view_duration);
  kvquicktime_write_int32(file, o->columns);
  kvquicktime_write_int32(file, o->rows);
  for (float v : {o->mouse_motion_scale, o->minimum_pan, o->maximum_pan, o->default_pan, o->minimum_tilt,
                  o->maximum_tilt, o->default_tilt, o->minimum_field_of_view, o->field_of_view,
                  o->default_field_of_view, o->default_view_center_h, o->default_view_center_v, o->view_rate,
                  o->frame_rate})
    kvquicktime_write_float32(file, v);
  kvquicktime_write_int32(file, o->animation_settings);
  kvquicktime_write_int32(file, o->control_settings);
}

extern "C" void kvquicktime_pdat_init(kvquicktime_pdat_t* p)
{
  // The reserved word is carried across the memset, so a value already in the record survives
  // initialisation.
  int32_t reserved = p->reserved;
  memset(p, 0, sizeof *p);
  p->reserved = reserved;
  // pano_type stays zeroed, and lkvqt_qtvr_get_panorama_type answers 2 for anything other than
  // "hcyl". A newly set up panorama therefore counts as type 2 until its pano_type is filled in.
  p->version = 2, p->image_ref_track_index = 1;
  p->maximum_pan = 360.0f, p->minimum_tilt = 72.0f, p->maximum_tilt = -72.0f, p->maximum_fov = 64.0f;
  p->default_fov = 64.0f;
  p->image_frames_x = p->image_frames_y = 1;
}

// Reads an 84-byte record that mirrors kvquicktime_write_pdat. The image and hot spot sizes are
// 32-bit, but the frame counts after each of them are 16-bit, so the widths alternate and can't be
// folded into one loop.
extern "C" void kvquicktime_read_pdat(kvquicktime_t* file, kvquicktime_pdat_t* p)
{
  p->version = kvquicktime_read_int16(file);
  p->revision = kvquicktime_read_int16(file);
  p->image_ref_track_index = kvquicktime_read_int32(file);
  p->hotspot_ref_track_index = kvquicktime_read_int32(file);
  float* floats[] = {&p->minimum_pan, &p->maximum_pan, &p->minimum_tilt, &p->maximum_tilt, &p->minimum_fov,
                     &p->maximum_fov, &p->default_pan, &p->default_tilt, &p->default_fov};
  for (float* v : floats) *v = kvquicktime_read_float32(file);
  p->image_size_x = kvquicktime_read_int32(file);
  p->image_size_y = kvquicktime_read_int32(file);
  p->image_frames_x = kvquicktime_read_int16(file);
  p->image_frames_y = kvquicktime_read_int16(file);
  p->hotspot_size_x = kvquicktime_read_int32(file);
  p->hotspot_size_y = kvquicktime_read_int32(file);
  p->hotspot_frames_x = kvquicktime_read_int16(file);
  p->hotspot_frames_y = kvquicktime_read_int16(file);
  p->flags = kvquicktime_read_int32(file);
  kvquicktime_read_char32(file, p->pano_type);
  p->reserved = kvquicktime_read_int32(file);
}

extern "C" void kvquicktime_write_pdat(kvquicktime_t* file, const kvquicktime_pdat_t* p)
{
  kvquicktime_write_int16(file, p->version);
  kvquicktime_write_int16(file, p->revision);
  kvquicktime_write_int32(file, p->image_ref_track_index);
  kvquicktime_write_int32(file, p->hotspot_ref_track_index);
  for (float v : {p->minimum_pan, p->maximum_pan, p->minimum_tilt, p->maximum_tilt, p->minimum_fov, p->maximum_fov,
                  p->default_pan, p->default_tilt, p->default_fov})
    kvquicktime_write_float32(file, v);
  kvquicktime_write_int32(file, p->image_size_x);
  kvquicktime_write_int32(file, p->image_size_y);
  kvquicktime_write_int16(file, p->image_frames_x);
  kvquicktime_write_int16(file, p->image_frames_y);
  kvquicktime_write_int32(file, p->hotspot_size_x);
  kvquicktime_write_int32(file, p->hotspot_size_y);
  kvquicktime_write_int16(file, p->hotspot_frames_x);
  kvquicktime_write_int16(file, p->hotspot_frames_y);
  kvquicktime_write_int32(file, p->flags);
  kvquicktime_write_char32(file, p->pano_type);
  kvquicktime_write_int32(file, p->reserved);
}

extern "C" void kvquicktime_pano_init(kvquicktime_pano_t* p)
{
  memset(p, 0, sizeof *p);
  p->h_end_pan = 360.0f, p->v_start_pan = 30.0f, p->v_end_pan = -30.0f;
  p->frames = p->frames_height = p->frames_width = 1;
  p->scene_depth = 32, p->hotspot_depth = 8;
}

// Reads the 136 bytes of the older panorama description. Height comes before width in each pair
// here, the reverse of the x and y order in kvquicktime_read_pdat.
extern "C" void kvquicktime_read_pano(kvquicktime_t* file, kvquicktime_pano_t* p)
{
  p->version = kvquicktime_read_int16(file);
  p->revision = kvquicktime_read_int16(file);
  p->scene_track_id = kvquicktime_read_int32(file);
  p->lowres_scene_track_id = kvquicktime_read_int32(file);
  // The 24 bytes here and the 36 after the hot spot track are not kept in the record.
  // kvquicktime_write_pano puts zeros there, so their contents do not survive reading and
  // rewriting.
  kvquicktime_set_position(file, file->file_position + 24);
  p->hotspot_track_id = kvquicktime_read_int32(file);
  kvquicktime_set_position(file, file->file_position + 36);
  float* fixed[] = {&p->h_start_pan, &p->h_end_pan, &p->v_start_pan, &p->v_end_pan, &p->min_zoom, &p->max_zoom};
  // The angles and zoom limits go through the fixed-point reader, while kvquicktime_read_pdat uses
  // the float one for its angles. The two records can't share a reading loop.
  for (float* v : fixed) *v = kvquicktime_read_fixed32(file);
  p->scene_height = kvquicktime_read_int32(file);
  p->scene_width = kvquicktime_read_int32(file);
  p->frames = kvquicktime_read_int32(file);
  // Reads and drops a 16-bit field to stay aligned with the layout. The writer stores 0 in its
  // place, here and before the hot spot frame counts.
  kvquicktime_read_int16(file);
  p->frames_height = kvquicktime_read_int16(file);
  p->frames_width = kvquicktime_read_int16(file);
  p->scene_depth = kvquicktime_read_int16(file);
  p->hotspot_height = kvquicktime_read_int32(file);
  p->hotspot_width = kvquicktime_read_int32(file);
  kvquicktime_read_int16(file);
  p->hotspot_frames_height = kvquicktime_read_int16(file);
  p->hotspot_frames_width = kvquicktime_read_int16(file);
  p->hotspot_depth = kvquicktime_read_int16(file);
}

// One zero buffer of 36 bytes serves both gaps, since the larger of them sets its size.
extern "C" void kvquicktime_write_pano(kvquicktime_t* file, const kvquicktime_pano_t* p)
{
  uint8_t zero[36] = {0};
  kvquicktime_write_int16(file, p->version);
  kvquicktime_write_int16(file, p->revision);
  kvquicktime_write_int32(file, p->scene_track_id);
  kvquicktime_write_int32(file, p->lowres_scene_track_id);
  kvquicktime_write_data(file, zero, 24, 0);
  kvquicktime_write_int32(file, p->hotspot_track_id);
  kvquicktime_write_data(file, zero, 36, 0);
  for (float v : {p->h_start_pan, p->h_end_pan, p->v_start_pan, p->v_end_pan, p->min_zoom, p->max_zoom})
    kvquicktime_write_fixed32(file, v);
  kvquicktime_write_int32(file, p->scene_height);
  kvquicktime_write_int32(file, p->scene_width);
  kvquicktime_write_int32(file, p->frames);
  kvquicktime_write_int16(file, 0);
  kvquicktime_write_int16(file, p->frames_height);
  kvquicktime_write_int16(file, p->frames_width);
  kvquicktime_write_int16(file, p->scene_depth);
  kvquicktime_write_int32(file, p->hotspot_height);
  kvquicktime_write_int32(file, p->hotspot_width);
  kvquicktime_write_int16(file, 0);
  kvquicktime_write_int16(file, p->hotspot_frames_height);
  kvquicktime_write_int16(file, p->hotspot_frames_width);
  kvquicktime_write_int16(file, p->hotspot_depth);
}

// Prepares the description for an object movie with node 1. num_nodes starts at 0 and is raised by
// add_node, which also replaces the "obje" node type when the movie is a panorama.
extern "C" void kvquicktime_qtvr_world_init(kvquicktime_qtvr_world_t* w)
{
  memset(w, 0, sizeof *w);
  w->vrsc.version = 2, w->vrsc.default_node_id = 1;
  w->impn.version = 2, w->impn.imaging_mode = 2, w->impn.imaging_valid_flags = 7, w->impn.correction = 2;
  w->impn.quality = 256, w->impn.directdraw = 1;
  w->node_id = 1;
  w->nloc.version = 2;
  memcpy(w->nloc.node_type, "obje", 4);
}

// Walks the atom tree of a QTVR sample description and copies the known atoms into w. Fields whose
// atom is absent keep their values, so w should be initialised first. The parameter end is an
// absolute file position.
extern "C" void kvquicktime_read_qtvr_world(kvquicktime_t* file, kvquicktime_qtvr_world_t* w, int64_t end)
{
  kvquicktime_read_qtatom_container(file);
  kvquicktime_qtatom_t root, child, inner;
  kvquicktime_read_qtatom_header(file, &root);
  // The root's size comes from the file, so the walk is held to the smaller of that size and the
  // space the caller allows. If the root header can't be read its end is 0 and the loop does not
  // start.
  int64_t stop = std::min(root.end, end);
  while (file->file_position < stop && !file->io_eof) {
    // A failure with an empty type means that no header was there. A failure with a type, such as
    // one containing a digit, falls through and the atom is skipped by its size.
    if (kvquicktime_read_qtatom_header(file, &child) && !child.type[0]) break;
    // A child must lie inside its parent and end after it starts. Without the second test a zero
    // or damaged size could keep the walk in place or send it backwards.
    if (child.end > stop || child.end <= child.start) break;
    if (kvquicktime_qtatom_is(&child, "vrsc")) {
      w->vrsc.version = kvquicktime_read_int16(file);
      w->vrsc.revision = kvquicktime_read_int16(file);
      w->vrsc.name_atom_id = kvquicktime_read_int32(file);
      w->vrsc.default_node_id = kvquicktime_read_int32(file);
      w->vrsc.world_flags = kvquicktime_read_int32(file);
    } else if (kvquicktime_qtatom_is(&child, "imgp")) {
      // The "imgp" atom is itself a container, so its children are walked with the same two
      // guards, this time against the end of child.
      while (file->file_position < child.end && !file->io_eof) {
        if (kvquicktime_read_qtatom_header(file, &inner) && !inner.type[0]) break;
        if (inner.end > child.end || inner.end <= inner.start) break;
        if (kvquicktime_qtatom_is(&inner, "impn")) {
          kvquicktime_impn_t* p = &w->impn;
          int32_t* v[] = {&p->imaging_mode, &p->imaging_valid_flags, &p->correction, &p->quality, &p->directdraw};
          p->version = kvquicktime_read_int16(file);
          p->revision = kvquicktime_read_int16(file);
          for (int32_t* x : v) *x = kvquicktime_read_int32(file);
          for (int32_t& x : p->properties) x = kvquicktime_read_int32(file);
        }
        kvquicktime_skip_qtatom(file, &inner);
      }
    } else if (kvquicktime_qtatom_is(&child, "vrnp")) {
      // The count is taken from the header as stored, even though the details of a single node are
      // read below.
      w->num_nodes = child.child_count;
      // The record holds one node: the first.
      if (file->file_position < child.end && !kvquicktime_read_qtatom_header(file, &inner) &&
          kvquicktime_qtatom_is(&inner, "vrni") && inner.end <= child.end) {
        w->node_id = inner.id;
        kvquicktime_qtatom_t nloc;
        if (file->file_position < inner.end && !kvquicktime_read_qtatom_header(file, &nloc) &&
            kvquicktime_qtatom_is(&nloc, "nloc") && nloc.end <= inner.end) {
          w->nloc.version = kvquicktime_read_int16(file);
          w->nloc.revision = kvquicktime_read_int16(file);
          kvquicktime_read_char32(file, w->nloc.node_type);
          w->nloc.location_flags = kvquicktime_read_int32(file);
          w->nloc.location_data = kvquicktime_read_int32(file);
        }
      }
    }
    // Seeks to the child's end whatever the branches above consumed. That also passes over the two
    // reserved words that follow the fields of "vrsc" and "nloc".
    kvquicktime_skip_qtatom(file, &child);
  }
  // Running into the end of the file inside this description ends the walk. The flag is cleared so
  // that it does not make later reads of the file stop early.
  file->io_eof = 0;
}

// Writes the tree that kvquicktime_read_qtvr_world reads: a root holding "vrsc", "imgp" with its
// "impn", and "vrnp" with one "vrni" and "nloc". The child counts are constants set by hand, so
// adding an atom means raising its parent's count as well.
extern "C" void kvquicktime_write_qtvr_world(kvquicktime_t* file, const kvquicktime_qtvr_world_t* w)
{
  kvquicktime_qtatom_t root, vrsc, imgp, impn, vrnp, vrni, nloc;
  kvquicktime_write_qtatom_container(file);
  kvquicktime_write_qtatom_header(file, &root, "sean", 1);
  // Counts the direct children, "vrsc", "imgp" and "vrnp". Atoms nested inside those are counted
  // by their own parents.
  root.child_count = 3;
  kvquicktime_write_qtatom_header(file, &vrsc, "vrsc", 1);
  kvquicktime_write_int16(file, w->vrsc.version);
  kvquicktime_write_int16(file, w->vrsc.revision);
  kvquicktime_write_int32(file, w->vrsc.name_atom_id);
  kvquicktime_write_int32(file, w->vrsc.default_node_id);
  kvquicktime_write_int32(file, w->vrsc.world_flags);
  kvquicktime_write_int32(file, 0);
  kvquicktime_write_int32(file, 0);
  kvquicktime_write_qtatom_footer(file, &vrsc);
  kvquicktime_write_qtatom_header(file, &imgp, "imgp", 1);
  imgp.child_count = 1;
  kvquicktime_write_qtatom_header(file, &impn, "impn", 1);
  kvquicktime_write_int16(file, w->impn.version);
  kvquicktime_write_int16(file, w->impn.revision);
  for (int32_t v : {w->impn.imaging_mode, w->impn.imaging_valid_flags, w->impn.correction, w->impn.quality,
                    w->impn.directdraw})
    kvquicktime_write_int32(file, v);
  for (int32_t v : w->impn.properties) kvquicktime_write_int32(file, v);
  kvquicktime_write_int32(file, 0);
  kvquicktime_write_int32(file, 0);
  kvquicktime_write_qtatom_footer(file, &impn);
  kvquicktime_write_qtatom_footer(file, &imgp);
  kvquicktime_write_qtatom_header(file, &vrnp, "vrnp", 1);
  vrnp.child_count = 1;
  kvquicktime_write_qtatom_header(file, &vrni, "vrni", 1);
  vrni.child_count = 1;
  kvquicktime_write_qtatom_header(file, &nloc, "nloc", 1);
  kvquicktime_write_int16(file, w->nloc.version);
  kvquicktime_write_int16(file, w->nloc.revision);
  kvquicktime_write_char32(file, w->nloc.node_type);
  kvquicktime_write_int32(file, w->nloc.location_flags);
  kvquicktime_write_int32(file, w->nloc.location_data);
  kvquicktime_write_int32(file, 0);
  kvquicktime_write_int32(file, 0);
  // The footers run from the innermost atom outwards so that each size includes the atoms within.
  // Here "nloc" is 20 bytes of header and 24 of payload, 44 in all, which makes "vrni" 64 and
  // "vrnp" 84.
  kvquicktime_write_qtatom_footer(file, &nloc);
  kvquicktime_write_qtatom_footer(file, &vrni);
  kvquicktime_write_qtatom_footer(file, &vrnp);
  kvquicktime_write_qtatom_footer(file, &root);
}

// ---------------------------------------------------------------------------
// Reading the node samples at open

namespace {

// Reads the atoms of a track's single node sample.
void read_node_sample(kvquicktime_t* file, kvquicktime_trak_t* trak, bool obji, bool pdat)
{
  // The first chunk offset is taken as the place of the sample, so a track with more chunks has
  // just its first one read. A track without chunks is left alone and the records keep their
  // values.
  kvquicktime_stco_t* stco = &trak->mdia.minf.stbl.stco;
  if (!stco->total_entries || !stco->table) return;
  // The position is put back at the end, because this runs while the file is being opened and the
  // caller may still be reading from where it was.
  int64_t here = file->file_position;
  kvquicktime_set_position(file, stco->table[0]);
  kvquicktime_read_qtatom_container(file);
  kvquicktime_qtatom_t root, child;
  kvquicktime_read_qtatom_header(file, &root);
  int64_t stop = std::min<int64_t>(root.end, file->total_length);
  while (file->file_position < stop && !file->io_eof) {
    kvquicktime_read_qtatom_header(file, &child);
    // This also covers a header that could not be read, since its end is then 0 and lies at or
    // before its start.
    if (child.end > stop || child.end <= child.start) break;
    // The flags decide which record this track may fill. A node header is accepted from any of the
    // tracks, so the last one read wins.
    if (obji && kvquicktime_qtatom_is(&child, "obji")) kvquicktime_read_obji(file, &file->qtvr_obji);
    else if (pdat && kvquicktime_qtatom_is(&child, "pdat")) kvquicktime_read_pdat(file, &file->qtvr_pdat);
    else if (kvquicktime_qtatom_is(&child, "ndhd")) kvquicktime_read_ndhd(file, &file->qtvr_node);
    kvquicktime_skip_qtatom(file, &child);
  }
  file->io_eof = 0;
  kvquicktime_set_position(file, here);
}

}  // namespace

// Fills the file's node, object and panorama records from whichever tracks are present. The node
// track is read last, so its node header replaces one found in an object or panorama sample.
void kvqt_read_qtvr_nodes(kvquicktime_t* file)
{
  kvquicktime_trak_t* object = trak_at(file, lkvqt_qtvr_object_track(file));
  kvquicktime_trak_t* pano = trak_at(file, lkvqt_qtvr_panorama_track(file));
  kvquicktime_trak_t* node = trak_at(file, lkvqt_qtvr_node_track(file));
  if (object) read_node_sample(file, object, true, false);
  // Without a node track the panorama is of the older form, whose figures are taken from the
  // sample description through pano_entry, so its sample is not read here.
  if (pano && node) read_node_sample(file, pano, false, true);
  if (node) read_node_sample(file, node, false, false);
}

// ---------------------------------------------------------------------------
// The movie interface

extern "C" int lkvqt_qtvr_object_track(kvquicktime_t* file) { return track_by_subtype(file, "obje"); }
// Accepts both subtypes, and the first track carrying either of them is used.
extern "C" int lkvqt_qtvr_panorama_track(kvquicktime_t* file) { return track_by_subtype(file, "STpn", "pano"); }
extern "C" int lkvqt_qtvr_node_track(kvquicktime_t* file) { return track_by_subtype(file, "qtvr"); }

// Converts a track id as stored in the file into an index into the movie's tracks, or -1. The two
// are easily mixed up: references and scene_track_id hold ids, while trak_at takes an index.
extern "C" int lkvqt_qtvr_track_by_id(kvquicktime_t* file, int id)
{
  for (int i = 0; i < file->moov.total_tracks; i++)
    if (file->moov.trak[i]->tkhd.track_id == id) return i;
  return -1;
}

// Answers 3 for an object movie, 4 for a panorama and 0 for anything else. The controller type in
// the user data is enough by itself, so type 3 does not promise an object track and callers check
// for one separately. A movie with both kinds of track counts as an object movie.
extern "C" int lkvqt_qtvr_get_type(kvquicktime_t* file)
{
  kvquicktime_user_data_t* u = movie_udta(file);
  if (!u->is_qtvr) return 0;
  if (!memcmp(u->ctyp, "stna", 4) || lkvqt_qtvr_object_track(file) >= 0) return 3;
  if (!memcmp(u->ctyp, "STpn", 4) || lkvqt_qtvr_panorama_track(file) >= 0) return 4;
  return 0;
}

// Answers -1 when the movie is no panorama, 1 for a node record marked "hcyl" and 2 for the rest,
// including panoramas without a node track. The grid and image size getters use the answer to
// choose between the x and y fields.
extern "C" int lkvqt_qtvr_get_panorama_type(kvquicktime_t* file)
{
  if (lkvqt_qtvr_get_type(file) != 4) return -1;
  if (lkvqt_qtvr_node_track(file) < 0) return 2;
  return !memcmp(file->qtvr_pdat.pano_type, "hcyl", 4) ? 1 : 2;
}

namespace {

bool has_object(kvquicktime_t* file) { return lkvqt_qtvr_object_track(file) >= 0; }
bool has_node(kvquicktime_t* file) { return lkvqt_qtvr_node_track(file) >= 0; }
// Null when there is no panorama track or its description table is empty, which the getters turn
// into -1.
kvquicktime_stsd_table_t* pano_entry(kvquicktime_t* file) { return first_entry(trak_at(file, lkvqt_qtvr_panorama_track(file))); }

}  // namespace

// The columns (or rows) of an object movie's or a panorama's frame grid: in
// the object record, the older navigation record, the panorama's sample
// description or its node's record (where a panorama of type 1 keeps them
// crosswise); -1 when the file has none.
static int grid_count(kvquicktime_t* file, bool columns)
{
  int type = lkvqt_qtvr_get_type(file);
  kvquicktime_navg_t n;
  const kvquicktime_obji_t& o = file->qtvr_obji;
  if (type == 3)
    return has_object(file) ? (columns ? o.columns : o.rows) : navg_get(file, &n) ? (columns ? n.columns : n.rows) : -1;
  if (type != 4) return -1;
  if (!has_node(file)) {
    kvquicktime_stsd_table_t* t = pano_entry(file);
    return t ? (columns ? t->pano.frames_width : t->pano.frames_height) : -1;
  }
  const bool one = lkvqt_qtvr_get_panorama_type(file) == 1;
  // For type 1 the columns come from image_frames_x and the rows from image_frames_y; for type 2
  // the two are exchanged. With columns true and one false the comparison fails and image_frames_y
  // is returned, the field that set_grid_count writes for columns.
  return columns == one ? file->qtvr_pdat.image_frames_x : file->qtvr_pdat.image_frames_y;
}

extern "C" int lkvqt_qtvr_get_columns(kvquicktime_t* file) { return grid_count(file, true); }
extern "C" int lkvqt_qtvr_get_rows(kvquicktime_t* file) { return grid_count(file, false); }

// Track sizes are stored as floats, and the cast drops any fraction.
static int pano_track_size(kvquicktime_t* file, bool width)
{
  kvquicktime_trak_t* t = trak_at(file, lkvqt_qtvr_panorama_track(file));
  if (!t) return -1;
  return (int)(width ? t->tkhd.track_width : t->tkhd.track_height);
}

// The width (or height) of an object movie's first video track or of a
// panorama's track; -1 when the file has none.
static int movie_size(kvquicktime_t* file, bool width)
{
  int type = lkvqt_qtvr_get_type(file);
  if (type == 3)
    return file->total_vtracks ? (width ? kvquicktime_video_width(file, 0) : kvquicktime_video_height(file, 0)) : -1;
  return type == 4 ? pano_track_size(file, width) : -1;
}

extern "C" int lkvqt_qtvr_get_width(kvquicktime_t* file) { return movie_size(file, true); }
extern "C" int lkvqt_qtvr_get_height(kvquicktime_t* file) { return movie_size(file, false); }

// An object movie reports the depth of its first video track, a panorama the scene_depth of its
// sample description, even when it also has a node track.
extern "C" int lkvqt_qtvr_get_depth(kvquicktime_t* file)
{
  int type = lkvqt_qtvr_get_type(file);
  if (type == 3) return file->total_vtracks ? kvquicktime_video_depth(file, 0) : -1;
  kvquicktime_stsd_table_t* t = type == 4 ? pano_entry(file) : nullptr;
  return t ? t->pano.scene_depth : -1;
}

// Size of the whole picture, as opposed to the track size that movie_size gives for a panorama.
// For object movies both answer with the size of the first video track.
static int image_size(kvquicktime_t* file, bool width)
{
  int type = lkvqt_qtvr_get_type(file);
  if (type == 3) {
    if (!file->total_vtracks) return -1;
    return width ? kvquicktime_video_width(file, 0) : kvquicktime_video_height(file, 0);
  }
  if (type != 4) return -1;
  if (has_node(file)) {
    bool one = lkvqt_qtvr_get_panorama_type(file) == 1;
    // The same selection as in grid_count: the width is image_size_x for type 1 and image_size_y
    // for type 2.
    return (width == one) ? file->qtvr_pdat.image_size_x : file->qtvr_pdat.image_size_y;
  }
  kvquicktime_stsd_table_t* t = pano_entry(file);
  return t ? (width ? t->pano.scene_width : t->pano.scene_height) : -1;
}

extern "C" int lkvqt_qtvr_get_image_width(kvquicktime_t* file) { return image_size(file, true); }
extern "C" int lkvqt_qtvr_get_image_height(kvquicktime_t* file) { return image_size(file, false); }

// The object record takes precedence over the navigation atom. The answer is -1 when the file has
// neither.
extern "C" int lkvqt_qtvr_get_movie_type(kvquicktime_t* file)
{
  kvquicktime_navg_t n;
  if (has_object(file)) return file->qtvr_obji.movie_type;
  return navg_get(file, &n) ? n.movie_type : -1;
}

// What comes back depends on the form of the movie: the first track id in the object track's
// reference, the panorama record's image_ref_track_index, or the scene_track_id of the older
// description. A caller has to know the form before using it to look up a track.
extern "C" int lkvqt_qtvr_get_scene_track(kvquicktime_t* file)
{
  if (has_node(file)) {
    kvquicktime_trak_t* object = trak_at(file, lkvqt_qtvr_object_track(file));
    if (object) {
      kvquicktime_tref_t* tref = &object->tref;
      return tref->num_references && tref->references[0].num_tracks ? (int)tref->references[0].tracks[0] : -1;
    }
    return lkvqt_qtvr_panorama_track(file) >= 0 ? file->qtvr_pdat.image_ref_track_index : -1;
  }
  kvquicktime_stsd_table_t* t = pano_entry(file);
  return t ? t->pano.scene_track_id : -1;
}

// The frames of one view are its duration divided by that of a scene sample: 600 over 200 gives 3,
// with any remainder dropped. The scene's first timing entry stands for all of its samples.
extern "C" int lkvqt_qtvr_get_view_frames(kvquicktime_t* file)
{
  kvquicktime_navg_t n;
  if (has_object(file)) {
    kvquicktime_trak_t* scene = trak_at(file, lkvqt_qtvr_track_by_id(file, lkvqt_qtvr_get_scene_track(file)));
    kvquicktime_stts_t* stts = scene ? &scene->mdia.minf.stbl.stts : nullptr;
    // A missing scene track, an empty timing table and a stored duration of 0 all come out as 0
    // here, which the next line turns into -1 in place of a division by zero.
    int32_t d = stts && stts->total_entries ? (int32_t)stts->table[0].sample_duration : 0;
    return d ? file->qtvr_obji.view_duration / d : -1;
  }
  return navg_get(file, &n) ? n.loop_frames : -1;
}

// Any of the three targets may be null, which lets callers of the getters ask for just the values
// they want.
static void put3(float* a, float* b, float* c, float x, float y, float z)
{
  if (a) *a = x;
  if (b) *b = y;
  if (c) *c = z;
}

namespace {

// Where a view angle's range and start live: in the object record, or in
// the older navigation record of a file without an object track.
struct ViewRange {
  // Pointers to members let get_range and set_range serve pan and tilt with one body each. The
  // constants below fill them by position, so the order here is part of their meaning.
  float kvquicktime_obji_t::*objectMinimum;
  float kvquicktime_obji_t::*objectMaximum;
  float kvquicktime_obji_t::*objectValue;
  float kvquicktime_navg_t::*navgMinimum;
  float kvquicktime_navg_t::*navgMaximum;
  float kvquicktime_navg_t::*navgValue;
};

constexpr ViewRange kPanRange = {&kvquicktime_obji_t::minimum_pan, &kvquicktime_obji_t::maximum_pan,
                                 &kvquicktime_obji_t::default_pan, &kvquicktime_navg_t::start_h_pan,
                                 &kvquicktime_navg_t::end_h_pan,   &kvquicktime_navg_t::initial_h_pan};
// Tilt uses the navigation record's vertical pan fields, with start_v_pan as the minimum and
// end_v_pan as the maximum.
constexpr ViewRange kTiltRange = {&kvquicktime_obji_t::minimum_tilt, &kvquicktime_obji_t::maximum_tilt,
                                  &kvquicktime_obji_t::default_tilt, &kvquicktime_navg_t::start_v_pan,
                                  &kvquicktime_navg_t::end_v_pan,   &kvquicktime_navg_t::initial_v_pan};

// A file with neither record leaves the three targets untouched, so a caller should set them
// beforehand if it can't be sure of the kind of movie.
void get_range(kvquicktime_t* file, const ViewRange& r, float* minimum, float* maximum, float* value)
{
  kvquicktime_navg_t n;
  const kvquicktime_obji_t& o = file->qtvr_obji;
  if (has_object(file))
    put3(minimum, maximum, value, o.*r.objectMinimum, o.*r.objectMaximum, o.*r.objectValue);
  else if (navg_get(file, &n))
    put3(minimum, maximum, value, n.*r.navgMinimum, n.*r.navgMaximum, n.*r.navgValue);
}

// Changes the object record in memory, which reaches the file when the node samples are written.
// For the older form the whole atom is decoded, changed and encoded again, which keeps its other
// fields.
void set_range(kvquicktime_t* file, const ViewRange& r, float minimum, float maximum, float value)
{
  kvquicktime_navg_t n;
  if (has_object(file)) {
    kvquicktime_obji_t& o = file->qtvr_obji;
    o.*r.objectMinimum = minimum, o.*r.objectMaximum = maximum, o.*r.objectValue = value;
  } else if (navg_get(file, &n)) {
    n.*r.navgMinimum = minimum, n.*r.navgMaximum = maximum, n.*r.navgValue = value;
    navg_put(file, &n);
  }
}

}  // namespace

extern "C" void lkvqt_qtvr_get_pan(kvquicktime_t* file, float* minimum, float* maximum, float* value)
{
  get_range(file, kPanRange, minimum, maximum, value);
}

extern "C" void lkvqt_qtvr_get_tilt(kvquicktime_t* file, float* minimum, float* maximum, float* value)
{
  get_range(file, kTiltRange, minimum, maximum, value);
}

extern "C" void lkvqt_qtvr_get_fov(kvquicktime_t* file, float* minimum, float* maximum, float* value)
{
  const kvquicktime_obji_t& o = file->qtvr_obji;
  const kvquicktime_pdat_t& p = file->qtvr_pdat;
  // A node track marks the newer form, so the older records are not consulted after this branch,
  // even if it found neither an object nor a panorama track.
  if (has_node(file)) {
    if (has_object(file))
      put3(minimum, maximum, value, o.minimum_field_of_view, o.field_of_view, o.default_field_of_view);
    else if (lkvqt_qtvr_panorama_track(file) >= 0)
      put3(minimum, maximum, value, p.minimum_fov, p.maximum_fov, p.default_fov);
    return;
  }
  int type = lkvqt_qtvr_get_type(file);
  kvquicktime_navg_t n;
  // The navigation record has one field of view, which serves as minimum, maximum and current
  // value.
  if (type == 3 && navg_get(file, &n)) put3(minimum, maximum, value, n.field_of_view, n.field_of_view, n.field_of_view);
  kvquicktime_stsd_table_t* t = type == 4 ? pano_entry(file) : nullptr;
  // The older panorama description has no default zoom, so the minimum is reported as the current
  // value.
  if (t) put3(minimum, maximum, value, t->pano.min_zoom, t->pano.max_zoom, t->pano.min_zoom);
}

// Maps a pan and tilt in degrees to a frame number. With 1 loop frame, 4 rows, 10 columns, pan 180
// and tilt 30 the product is 40 * 60 * 180 = 432000, and divided by 64800 that is 6.67, truncated
// to frame 6.
extern "C" int lkvqt_qtvr_view_frame(kvquicktime_t* file, float pan, float tilt)
{
  kvquicktime_navg_t n;
  float loop = navg_get(file, &n) ? (float)n.loop_frames : 1.0f;
  float rows = (float)lkvqt_qtvr_get_rows(file), columns = (float)lkvqt_qtvr_get_columns(file);
  const float frame = truncf(loop * rows * columns * fabsf(truncf(tilt) - 90.0f) * pan / 64800.0f);
  // The file's angles and counts are arbitrary: a frame beyond any int is
  // no frame of the movie.
  if (!(frame > -2147483648.0f && frame < 2147483648.0f)) return 0;
  return (int)frame;
}

// Uses the navigation atom's starting angles when there is no object track to take them from. In
// the remaining cases the object record's defaults are used.
extern "C" int lkvqt_qtvr_get_initial_frame(kvquicktime_t* file)
{
  kvquicktime_navg_t n;
  if (!has_object(file) && navg_get(file, &n)) return lkvqt_qtvr_view_frame(file, n.initial_h_pan, n.initial_v_pan);
  return lkvqt_qtvr_view_frame(file, file->qtvr_obji.default_pan, file->qtvr_obji.default_tilt);
}

// Setters ------------------------------------------------------------------

namespace {

// Sets up the media information that QTVR and panorama tracks have in common: a generic media
// header, a data handler and a default data reference. The callers add the sample description.
void init_gmhd(kvquicktime_t* file, kvquicktime_minf_t* minf, int duration)
{
  minf->has_gmhd = 1;
  minf->gmhd.gmin = {0, 0, 0x40, {0x8000, 0x8000, 0x8000}, 0, 0};
  kvquicktime_set_hdlr_alias(&minf->hdlr);
  minf->has_hdlr = 1;
  kvquicktime_add_default_dref(&minf->dinf, file->file_type);
  minf->stbl.stts.default_duration = duration;
  // In the sample size table a common size of 0 means that each sample has its own entry.
  // write_node_sample relies on that when it records the size of the sample it has written.
  minf->stbl.stsz.sample_size = 0;
}

}  // namespace

// The type numbers a kind of track, not of movie: 1 and 2 are the node tracks of object movies and
// panoramas, 3 and 4 the object and panorama tracks themselves.
extern "C" void kvquicktime_init_minf_qtvr(kvquicktime_t* file, kvquicktime_minf_t* minf, int type, int duration)
{
  minf->qtvr_type = type;
  init_gmhd(file, minf, duration);
  kvquicktime_stsd_init_qtvr(file, &minf->stbl.stsd, type);
}

extern "C" void kvquicktime_init_minf_panorama(kvquicktime_t* file, kvquicktime_minf_t* minf, int width, int height,
                                               int duration)
{
  minf->is_panorama = 1;
  init_gmhd(file, minf, duration);
  kvquicktime_stsd_init_panorama(file, &minf->stbl.stsd, width, height);
}

extern "C" void kvquicktime_init_mdia_qtvr(kvquicktime_t* file, kvquicktime_mdia_t* mdia, int type, int time_scale,
                                           int duration)
{
  kvquicktime_set_mdhd_time_scale(file, &mdia->mdhd, time_scale);
  kvquicktime_set_hdlr_qtvr(&mdia->hdlr, type);
  kvquicktime_init_minf_qtvr(file, &mdia->minf, type, duration);
}

extern "C" void kvquicktime_init_mdia_panorama(kvquicktime_t* file, kvquicktime_mdia_t* mdia, int width, int height,
                                               int time_scale, int duration)
{
  kvquicktime_set_mdhd_time_scale(file, &mdia->mdhd, time_scale);
  kvquicktime_set_hdlr_panorama(&mdia->hdlr);
  kvquicktime_init_minf_panorama(file, &mdia->minf, width, height, duration);
}

// The older navigation atom as a record.
extern "C" void kvquicktime_navg_init(kvquicktime_navg_t* n)
{
  memset(n, 0, sizeof *n);
  n->version = n->columns = n->rows = 1;
  n->loop_frames = 1, n->loop_frame_duration = 75, n->movie_type = 1;
  n->field_of_view = 180.0f, n->end_h_pan = 360.0f, n->end_v_pan = -90.0f, n->start_v_pan = 90.0f;
  n->initial_h_pan = 180.0f, n->initial_v_pan = 30.0f;
}

// Gives callers outside this file the same decoding, with 0 when the atom is absent or shorter
// than 44 bytes and the record then left unchanged.
extern "C" int kvquicktime_get_navg(kvquicktime_t* file, kvquicktime_navg_t* navg) { return navg_get(file, navg) ? 1 : 0; }
extern "C" void kvquicktime_set_navg(kvquicktime_t* file, const kvquicktime_navg_t* navg) { navg_put(file, navg); }

namespace {

// Adds one track of the given kind with its media, default edit list and track reference. The
// reference entry made here is the one that first_reference and lkvqt_qtvr_set_scene_track later
// fill in.
kvquicktime_trak_t* add_qtvr_track(kvquicktime_t* file, int kind, int w, int h, int duration, int scale)
{
  kvquicktime_trak_t* trak = kvquicktime_add_trak(file);
  if (!trak) return nullptr;
  trak->tkhd.volume = 0;
  // In a track header 1 means enabled, and 15 adds the in movie, in preview and in poster bits.
  trak->tkhd.flags = KVQT_IS_MP4_FAMILY(file) ? 1 : 15;
  // The track's width takes h and its height takes w. For an object movie lkvqt_qtvr_set_type then
  // sets both again through the size setters; a panorama track keeps them crosswise.
  trak->tkhd.track_width = (float)h;
  trak->tkhd.track_height = (float)w;
  kvquicktime_init_mdia_qtvr(file, &trak->mdia, kind, scale, duration);
  kvquicktime_init_edts_default(&trak->edts);
  trak->has_edts = 1;
  kvquicktime_tref_add_qtvr(&trak->tref, kind);
  trak->has_tref = 1;
  return trak;
}

int video_track_index_ok(kvquicktime_t* file, int e) { return e >= 0 && e < file->total_vtracks; }

}  // namespace

// Makes the movie a single-node object movie (3) or panorama (4) around a video track that must
// already exist, as scene_track is an index into the video tracks. Another type clears the QTVR
// mark and returns -1, while a bad scale, duration or index returns -1 before anything is changed.
extern "C" int lkvqt_qtvr_set_type(kvquicktime_t* file, int type, int width, int height, int duration, int scale,
                                   int scene_track)
{
  kvquicktime_user_data_t* u = movie_udta(file);
  if (type != 3 && type != 4) {
    u->is_qtvr = 0;
    return -1;
  }
  if (scale < 1 || duration < 1 || !video_track_index_ok(file, scene_track)) return -1;
  memcpy(u->ctyp, "qtvr", 4);
  // Must be set before the size setters below run, since they find their tracks through
  // lkvqt_qtvr_get_type, which answers 0 while the mark is clear.
  u->is_qtvr = 1;
  file->moov.mvhd.time_scale = scale;
  if (type == 3) {
    if (!add_qtvr_track(file, 3, width, height, duration, scale)) return -1;
    kvquicktime_obji_init(&file->qtvr_obji);
    // Replaces the default of 600 from kvquicktime_obji_init, so this has to come after it.
    file->qtvr_obji.view_duration = duration;
    if (!add_qtvr_track(file, 1, width, height, duration, scale)) return -1;
    lkvqt_qtvr_set_width(file, width);
    lkvqt_qtvr_set_height(file, height);
  } else {
    if (!add_qtvr_track(file, 4, width, height, duration, scale)) return -1;
    kvquicktime_pdat_init(&file->qtvr_pdat);
    if (!add_qtvr_track(file, 2, width, height, duration, scale)) return -1;
  }
  lkvqt_qtvr_set_scene_track(file, scene_track);
  return 0;
}

// Takes an index into the video tracks but stores the track's id. An object movie keeps it in an
// existing track reference, a panorama in its sample description.
extern "C" int lkvqt_qtvr_set_scene_track(kvquicktime_t* file, int e)
{
  kvquicktime_trak_t* object = trak_at(file, lkvqt_qtvr_object_track(file));
  if (!object) {
    kvquicktime_trak_t* pano = trak_at(file, lkvqt_qtvr_panorama_track(file));
    kvquicktime_stsd_table_t* t = first_entry(pano);
    if (!t || !video_track_index_ok(file, e)) return -1;
    // An id of 0 means that no scene has been chosen yet. Otherwise the former scene track gets
    // its enabled bit back before the new one loses it.
    if (t->pano.scene_track_id) {
      kvquicktime_trak_t* old = trak_at(file, lkvqt_qtvr_track_by_id(file, t->pano.scene_track_id));
      if (old) old->tkhd.flags = 15;
    }
    t->pano.scene_track_id = file->vtracks[e].track->tkhd.track_id;
    // 14 is 15 without the enabled bit, so the scene track stays part of the movie but is not
    // presented as an ordinary video track beside the panorama.
    file->vtracks[e].track->tkhd.flags = 14;
    return 0;
  }
  if (!video_track_index_ok(file, e)) return -1;
  kvquicktime_tref_t* tref = &object->tref;
  if (tref->num_references && tref->references[0].num_tracks)
    tref->references[0].tracks[0] = (uint32_t)file->vtracks[e].track->tkhd.track_id;
  return 0;
}

// Sets the columns (or rows) of the frame grid: an object movie's in its
// object record, a panorama's in its node's record (crosswise).
static int set_grid_count(kvquicktime_t* file, int n, bool columns)
{
  if (n < 1) return -1;
  int type = lkvqt_qtvr_get_type(file);
  // The conditional yields a reference to the chosen field, so the assignment writes straight into
  // the record. The panorama fields are paired as grid_count reads them for type 2.
  if (type == 3) (columns ? file->qtvr_obji.columns : file->qtvr_obji.rows) = n;
  else if (type == 4) (columns ? file->qtvr_pdat.image_frames_y : file->qtvr_pdat.image_frames_x) = n;
  else return -1;
  return 0;
}

extern "C" int lkvqt_qtvr_set_columns(kvquicktime_t* file, int n) { return set_grid_count(file, n, true); }
extern "C" int lkvqt_qtvr_set_rows(kvquicktime_t* file, int n) { return set_grid_count(file, n, false); }

// An object movie has its node and object tracks resized together, a panorama its panorama track
// alone. The video track with the pictures is not touched, and tracks that are absent are skipped
// as null.
static void set_size(kvquicktime_t* file, int value, bool width)
{
  int type = lkvqt_qtvr_get_type(file);
  std::vector<kvquicktime_trak_t*> tracks;
  if (type == 3) tracks = {trak_at(file, lkvqt_qtvr_node_track(file)), trak_at(file, lkvqt_qtvr_object_track(file))};
  if (type == 4) tracks = {trak_at(file, lkvqt_qtvr_panorama_track(file))};
  for (kvquicktime_trak_t* t : tracks)
    if (t) (width ? t->tkhd.track_width : t->tkhd.track_height) = (float)value;
}

// Both answer -1 whatever they set, as callers of the interface expect.
extern "C" int lkvqt_qtvr_set_width(kvquicktime_t* file, int value)
{
  set_size(file, value, true);
  return -1;
}

extern "C" int lkvqt_qtvr_set_height(kvquicktime_t* file, int value)
{
  set_size(file, value, false);
  return -1;
}

// Accepts 1 to 5 and stores the value in the object record or, for the older form, in the
// navigation atom. The result reports the range check alone.
extern "C" int lkvqt_qtvr_set_movie_type(kvquicktime_t* file, int type)
{
  if (type < 1 || type > 5) return -1;
  kvquicktime_navg_t n;
  if (has_object(file)) {
    file->qtvr_obji.movie_type = type;
  } else if (navg_get(file, &n)) {
    n.movie_type = type;
    navg_put(file, &n);
  }
  return 0;
}

extern "C" void lkvqt_qtvr_set_pan(kvquicktime_t* file, float minimum, float maximum, float value)
{
  set_range(file, kPanRange, minimum, maximum, value);
}

extern "C" void lkvqt_qtvr_set_tilt(kvquicktime_t* file, float minimum, float maximum, float value)
{
  set_range(file, kTiltRange, minimum, maximum, value);
}

// For a panorama the limits go to the sample description, which has no field for the current
// value, so value is used for object movies only.
extern "C" void lkvqt_qtvr_set_fov(kvquicktime_t* file, float minimum, float maximum, float value)
{
  if (has_object(file)) {
    kvquicktime_obji_t& o = file->qtvr_obji;
    o.minimum_field_of_view = minimum, o.field_of_view = maximum, o.default_field_of_view = value;
  } else if (kvquicktime_stsd_table_t* t = pano_entry(file)) {
    t->pano.min_zoom = minimum, t->pano.max_zoom = maximum;
  }
}

// Node writing at close ------------------------------------------------------

namespace {

// One node sample: container, "sean" holding one record atom.
void write_node_sample(kvquicktime_t* file, kvquicktime_trak_t* trak, const char* type, int which)
{
  kvquicktime_write_chunk_header(file, trak);
  // Taken after the chunk header so that bytes written by it do not count towards the sample's
  // size.
  int64_t start = file->file_position;
  kvquicktime_qtatom_t root, child;
  kvquicktime_write_qtatom_container(file);
  kvquicktime_write_qtatom_header(file, &root, "sean", 1);
  root.child_count = 1;
  kvquicktime_write_qtatom_header(file, &child, type, 1);
  // Here which selects the record, and type must name the matching atom: 0 with "ndhd", 1 with
  // "obji", 2 with "pdat". A "ndhd" sample comes to 12 + 20 + 20 + 28 = 80 bytes.
  if (which == 0) kvquicktime_write_ndhd(file, &file->qtvr_node);
  if (which == 1) kvquicktime_write_obji(file, &file->qtvr_obji);
  if (which == 2) kvquicktime_write_pdat(file, &file->qtvr_pdat);
  kvquicktime_write_qtatom_footer(file, &child);
  kvquicktime_write_qtatom_footer(file, &root);
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  // The current entry count is the index of the new sample, so the size is appended. add_node
  // later tests this count to see whether a node has been written.
  kvquicktime_update_stsz(&stbl->stsz, stbl->stsz.total_entries, file->file_position - start);
  // The chunk holds this one sample, and the count has to be in place before the footer closes the
  // chunk.
  trak->chunk_samples = 1;
  kvquicktime_write_chunk_footer(file, trak);
}

// Overwrites the first reference where there is one and adds none, so the track must have been
// given its entry when it was created.
void first_reference(kvquicktime_trak_t* trak, int32_t id)
{
  if (trak->tref.num_references && trak->tref.references[0].num_tracks) trak->tref.references[0].tracks[0] = (uint32_t)id;
}

// Writes the node's two samples, the header into the node track and the object or panorama record
// into its own track. The node header is reset first, so values put there earlier are not kept.
int add_node(kvquicktime_t* file, bool object)
{
  kvquicktime_ndhd_init(&file->qtvr_node);
  if (!object) {
    memcpy(file->qtvr_node.node_type, "pano", 4);
    kvquicktime_pdat_t& p = file->qtvr_pdat;
    p.image_size_x = file->total_vtracks ? kvquicktime_video_width(file, 0) : 0;
    // The frames are taken as stacked vertically: a video 256 high with 12 frames in
    // image_frames_y makes a picture 3072 high. The frame counts must be set before this call.
    p.image_size_y = file->total_vtracks ? kvquicktime_video_height(file, 0) * p.image_frames_y : 0;
  }
  kvquicktime_trak_t* q = trak_at(file, lkvqt_qtvr_node_track(file));
  kvquicktime_trak_t* n = trak_at(file, object ? lkvqt_qtvr_object_track(file) : lkvqt_qtvr_panorama_track(file));
  if (!q || !n) return -1;
  // A sample already in the node track means that the node has been written. Stopping here keeps a
  // second call from adding another.
  if (q->mdia.minf.stbl.stsz.total_entries) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "qtvr", "lkvqt_qtvr_add_node only single node movies supported.");
    return -1;
  }
  // The sample lasts one time unit for each cell of the frame grid, so 36 columns by 3 rows give
  // 108. Both tracks get the same duration.
  int32_t duration = object ? file->qtvr_obji.columns * file->qtvr_obji.rows
                            : file->qtvr_pdat.image_frames_x * file->qtvr_pdat.image_frames_y;
  write_node_sample(file, q, "ndhd", 0);
  if (kvquicktime_stsd_table_t* t = first_entry(q)) {
    // The description started with no nodes and the type "obje", so both are brought into line
    // with the node just written.
    t->qtvr.num_nodes++;
    memcpy(t->qtvr.nloc.node_type, object ? "obje" : "pano", 4);
  }
  kvquicktime_update_stts(&q->mdia.minf.stbl.stts, 0, duration);
  // Points the node track at the object or panorama track by its id, which is how the header and
  // the record belong together.
  first_reference(q, n->tkhd.track_id);
  write_node_sample(file, n, object ? "obji" : "pdat", object ? 1 : 2);
  kvquicktime_update_stts(&n->mdia.minf.stbl.stts, 0, duration);
  return 0;
}

}  // namespace

extern "C" int lkvqt_qtvr_add_node(kvquicktime_t* file) { return add_node(file, true); }
extern "C" int lkvqt_qtvr_add_pano_node(kvquicktime_t* file) { return add_node(file, false); }

// Does nothing unless the file is being written and carries the "qtvr" controller type that
// lkvqt_qtvr_set_type stores. If the application has already added the node itself, add_node logs
// a message and refuses, so the samples are not written twice.
void kvqt_write_qtvr_nodes(kvquicktime_t* file)
{
  if (!file->wr || !movie_udta(file)->is_qtvr || memcmp(movie_udta(file)->ctyp, "qtvr", 4)) return;
  if (lkvqt_qtvr_node_track(file) < 0) return;
  // The object track is tried first, the same precedence as in lkvqt_qtvr_get_type.
  if (lkvqt_qtvr_object_track(file) >= 0)
    lkvqt_qtvr_add_node(file);
  else if (lkvqt_qtvr_panorama_track(file) >= 0)
    lkvqt_qtvr_add_pano_node(file);
}

// ---------------------------------------------------------------------------
// Sample descriptions of QTVR tracks

extern "C" int kvquicktime_stsd_init_qtvr(kvquicktime_t* file, kvquicktime_stsd_t* stsd, int type)
{
  kvquicktime_stsd_ensure_table(stsd);
  // The table can still be empty if the entry could not be made, so it is checked before the first
  // element is touched.
  if (!stsd->total_entries) return -1;
  kvquicktime_stsd_table_t* t = &stsd->table[0];
  if (type == 1 || type == 2) {
    memcpy(t->format, "qtvr", 4);
    // Node tracks describe themselves with a world record, which starts from its defaults here and
    // is completed by add_node.
    kvquicktime_qtvr_world_init(&t->qtvr);
    return 0;
  }
  if (type == 3 || type == 4) {
    // Object and panorama tracks get a format of four zero bytes, as their content is in the
    // sample and not in the description.
    memset(t->format, 0, 4);
    return 0;
  }
  kvquicktime_log_message(file, LKVQT_LOG_ERROR, "stsd", "kvquicktime_stsd_init_qtvr invalid track type supplied.");
  return -1;
}

// Sets the format and scene size and leaves the other panorama fields of the entry as they are.
extern "C" void kvquicktime_stsd_init_panorama(kvquicktime_t*, kvquicktime_stsd_t* stsd, int width, int height)
{
  kvquicktime_stsd_ensure_table(stsd);
  if (!stsd->total_entries) return;
  kvquicktime_stsd_table_t* t = &stsd->table[0];
  memcpy(t->format, "pano", 4);
  t->pano.scene_width = width;
  t->pano.scene_height = height;
}
