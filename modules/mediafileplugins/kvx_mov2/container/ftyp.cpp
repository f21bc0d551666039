// File type and brands, the XAVC profile atom and the per-track USMT atom.
#include "kvqt_private.h"

#include <strings.h>

#include <stdio.h>

namespace {
constexpr uint32_t fcc(const char* s)
{
  return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
         (uint8_t)s[3];
}
struct Template {
  int type;
  uint32_t major;
  uint32_t minor;
  int count;
  uint32_t brands[6];
};
constexpr Template kTemplates[] = {
    {2, fcc("qt  "), 0x20050300, 1, {fcc("qt  ")}},
    {16, fcc("mp42"), 1, 2, {fcc("mp42"), fcc("mp41")}},
    {32, fcc("M4A "), 0, 4, {fcc("qt  "), fcc("M4A "), fcc("mp42"), fcc("isom")}},
    {64, fcc("3gp5"), 0x200, 6, {fcc("qt  "), fcc("isom"), fcc("3gp5"), fcc("3gp4"), fcc("mp41"), fcc("mp42")}},
    {128, fcc("XAVC"), 0x01001FFF, 3, {fcc("XAVC"), fcc("mp42"), fcc("iso2")}},
    {256, fcc("mp42"), 1, 2, {fcc("mp42"), fcc("dby1")}},
};
struct Brand {
  uint32_t brand;
  int type;
};
constexpr Brand kBrands[] = {{fcc("qt  "), 2},  {fcc("isom"), 16}, {fcc("mp41"), 16}, {fcc("mp42"), 16},
                             {fcc("XAVC"), 16}, {fcc("M4A "), 32}, {fcc("3gp4"), 64}, {fcc("3gp5"), 64}};

const Template* find_template(int type)
{
  for (const Template& t : kTemplates)
    if (t.type == type) return &t;
  return nullptr;
}

void apply(kvquicktime_ftyp_t* ftyp, const Template* t)
{
  ftyp->major_brand = t->major;
  ftyp->minor_version = t->minor;
  ftyp->num_compatible_brands = t->count;
  for (int i = 0; i < t->count; i++) ftyp->compatible_brands[i] = t->brands[i];
}
}  // namespace

extern "C" void kvquicktime_ftyp_init(kvquicktime_ftyp_t* ftyp, int type)
{
  memset(ftyp, 0, sizeof *ftyp);
  if (type == 256) return;
  if (const Template* t = find_template(type)) apply(ftyp, t);
}

extern "C" void kvquicktime_read_ftyp(kvquicktime_t* file, kvquicktime_ftyp_t* ftyp, kvquicktime_atom_t* atom)
{
  ftyp->major_brand = kvquicktime_read_uint32(file);
  ftyp->minor_version = kvquicktime_read_uint32(file);
  int64_t count = kvqt_left(file, atom) / 4;
  if (count > 128) count = 1;
  ftyp->num_compatible_brands = (int32_t)count;
  for (int64_t i = 0; i < count; i++) ftyp->compatible_brands[i] = kvquicktime_read_uint32(file);
  ftyp->atom = *atom;
}

extern "C" void kvquicktime_write_ftyp_atom(kvquicktime_t* file, kvquicktime_ftyp_t* ftyp)
{
  kvquicktime_atom_write_header(file, &ftyp->atom, "ftyp");
  kvquicktime_write_int32(file, ftyp->major_brand);
  kvquicktime_write_int32(file, ftyp->minor_version);
  for (int i = 0; i < ftyp->num_compatible_brands; i++) kvquicktime_write_int32(file, ftyp->compatible_brands[i]);
  kvquicktime_atom_write_footer(file, &ftyp->atom);
}

extern "C" void kvquicktime_write_ftyp(kvquicktime_t* file, kvquicktime_ftyp_t* ftyp, int type)
{
  for (int i = 0; i < ftyp->num_compatible_brands && i < 128; i++) ftyp->compatible_brands[i] = 0;
  if (type == 0 || type == 1 || type == 4 || type == 8) return;
  const kvquicktime_ftyp_t before = *ftyp;
  if (const Template* t = find_template(type)) apply(ftyp, t);
  const int64_t size = 16 + 4 * (int64_t)ftyp->num_compatible_brands;
  const int64_t old_size = before.atom.end - before.atom.start;
  int64_t position = file->file_position;
  if (size != old_size) {
    // Another size moves what follows: only an empty media data atom right
    // behind the file type can move with it (nothing written yet).
    const bool empty = file->wr && file->mdat.start == before.atom.end && position == file->mdat.start + 16;
    if (!empty) {
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "ftyp", "Brands of another size once media data is written: kept");
      *ftyp = before;
      return;
    }
    kvquicktime_set_position(file, ftyp->atom.start);
    kvquicktime_write_ftyp_atom(file, ftyp);
    kvquicktime_atom_write_header_64(file, &file->mdat, "mdat");
    return;
  }
  kvquicktime_set_position(file, ftyp->atom.start);
  kvquicktime_write_ftyp_atom(file, ftyp);
  kvquicktime_set_position(file, position);
}

extern "C" int kvquicktime_ftyp_filetype(const kvquicktime_ftyp_t* ftyp)
{
  for (const Brand& b : kBrands)
    if (b.brand == ftyp->major_brand) return b.type;
  return 0;
}

extern "C" void kvquicktime_prof_init(kvquicktime_prof_t* prof)
{
  kvquicktime_prof_delete(prof);
  memset(prof, 0, sizeof *prof);
  prof->v_second = 1;
  memcpy(prof->v_codec, "avc1", 5);
  kvquicktime_prof_set_audio(nullptr, prof, 0, "", 1536, 1536, 48000, 2);
}

extern "C" void kvquicktime_prof_delete(kvquicktime_prof_t* prof)
{
  if (prof->audio)
    for (int i = 0; i < prof->num_audio; i++) free(prof->audio[i]);
  free(prof->audio);
  prof->audio = nullptr;
  prof->num_audio = 0;
}

extern "C" void kvquicktime_prof_set_audio(kvquicktime_t*, kvquicktime_prof_t* prof, int index, const char* format,
                                           uint32_t bitrate1, uint32_t bitrate2, uint32_t samplerate, uint32_t channels)
{
  kvquicktime_prof_audio_t* a = nullptr;
  if (index >= 0 && index < prof->num_audio && prof->audio[index]) {
    a = prof->audio[index];
  } else if (index == 0 || index == 1) {
    void* grown = realloc(prof->audio, sizeof(void*) * (size_t)(prof->num_audio + 2));
    if (!grown) return;
    prof->audio = static_cast<kvquicktime_prof_audio_t**>(grown);
    a = static_cast<kvquicktime_prof_audio_t*>(calloc(1, sizeof(kvquicktime_prof_audio_t)));
    if (!a) return;
    prof->audio[prof->num_audio++] = a;
    prof->audio[prof->num_audio] = nullptr;
  } else {
    return;
  }
  memset(a, 0, sizeof *a);
  a->index = (uint32_t)index;
  snprintf(a->format, sizeof a->format, "%s", format ? format : "");
  a->bitrate1 = bitrate1;
  a->bitrate2 = bitrate2;
  a->samplerate = samplerate;
  a->channels = channels;
}

extern "C" void kvquicktime_prof_set_bitrates(kvquicktime_t*, kvquicktime_prof_t* prof, uint32_t avg, uint32_t max)
{
  prof->v_avg_bitrate = avg;
  prof->v_max_bitrate = max;
}

extern "C" void kvquicktime_prof_set_frame_rate(kvquicktime_t*, kvquicktime_prof_t* prof, double rate)
{
  static const struct {
    int rate;
    uint32_t word;
  } table[] = {{23, 0x0017F9DC}, {24, 0x00180000}, {25, 0x00190000}, {29, 0x001DF853}, {30, 0x001E0000},
               {50, 0x00320000}, {59, 0x003BF0A6}, {60, 0x003C0000}, {100, 0x00640000}, {119, 0x0077E14F},
               {200, 0x00C80000}, {239, 0x00EFC29F}};
  for (const auto& e : table)
    if (e.rate == (int)rate) prof->v_frame_rate = prof->v_frame_rate2 = e.word;
}

extern "C" void kvquicktime_prof_set_video(kvquicktime_t* file, kvquicktime_prof_t* prof, int width, int height,
                                           int base, int interlaced, const char* codec)
{
  if (codec && (strcasecmp(codec, "h264") == 0 || strcasecmp(codec, "avc1") == 0)) {
    memcpy(prof->v_codec, "avc1", 5);
    prof->v_profile = 0x007A0000;
    if (file && file->moov.total_tracks > 0) {
      kvquicktime_stsd_t* stsd = &file->moov.trak[0]->mdia.minf.stbl.stsd;
      if (stsd->total_entries && stsd->table[0].user_atoms.count &&
          kvqt_be32(stsd->table[0].user_atoms.atoms[0]) >= 12)
        prof->v_profile = kvqt_be32(stsd->table[0].user_atoms.atoms[0] + 8);
    }
  } else {
    memcpy(prof->v_codec, "mp4v", 5);
    prof->v_profile = 0x00000103;
  }
  prof->v_flags = (base ? 0x00030000 : 0x00030002) | (interlaced ? 8 : 0);
  prof->v_width = (uint16_t)width;
  prof->v_height = (uint16_t)height;
  prof->v_pasp = 0x00010001;
}

static void write_user_type(kvquicktime_t* file, const char* tag)
{
  kvquicktime_write_char32(file, tag);
  kvquicktime_write_int32(file, 0x21D24FCE);
  kvquicktime_write_int32(file, 0xBB88695C);
  kvquicktime_write_int32(file, 0xFAC9C740);
}

extern "C" void kvquicktime_write_prof(kvquicktime_t* file, kvquicktime_prof_t* prof)
{
  if (prof->atom_position) kvquicktime_set_position(file, prof->atom_position);
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "uuid");
  prof->atom_position = atom.start;
  write_user_type(file, "PROF");
  kvquicktime_write_int32(file, 0);
  bool audio = prof->num_audio > 0;
  kvquicktime_write_int32(file, 2 + (audio ? 1 : 0));
  if (prof->num_audio > 1) prof->file_flags |= 0x20000000;
  if (file->total_vtracks && file->vtracks[0].track->edts.elst.total_entries > 2) prof->file_flags |= 0x40000000;
  kvquicktime_write_int32(file, 20);
  kvquicktime_write_char32(file, "FPRF");
  kvquicktime_write_int32(file, 0);
  kvquicktime_write_int32(file, prof->file_flags);
  kvquicktime_write_int32(file, 0);
  if (audio) {
    kvquicktime_prof_audio_t* a = prof->audio[0];
    char format[4] = {0, 0, 0, 0};
    memcpy(format, a->format, strnlen(a->format, 4));
    kvquicktime_write_int32(file, 44);
    kvquicktime_write_char32(file, "APRF");
    kvquicktime_write_int32(file, a->first);
    kvquicktime_write_int32(file, (int64_t)a->index + file->total_vtracks + 1);
    kvquicktime_write_char32(file, format);
    kvquicktime_write_int32(file, a->w1);
    kvquicktime_write_int32(file, a->w2);
    kvquicktime_write_int32(file, a->bitrate1);
    kvquicktime_write_int32(file, a->bitrate2);
    kvquicktime_write_int32(file, a->samplerate);
    kvquicktime_write_int32(file, a->channels);
  }
  kvquicktime_write_int32(file, 52);
  kvquicktime_write_char32(file, "VPRF");
  kvquicktime_write_int32(file, prof->v_first);
  kvquicktime_write_int32(file, 1);
  kvquicktime_write_char32(file, prof->v_codec);
  kvquicktime_write_int32(file, prof->v_profile);
  kvquicktime_write_int32(file, prof->v_flags);
  kvquicktime_write_int32(file, prof->v_avg_bitrate);
  kvquicktime_write_int32(file, prof->v_max_bitrate);
  kvquicktime_write_int32(file, prof->v_frame_rate);
  kvquicktime_write_int32(file, prof->v_frame_rate2);
  kvquicktime_write_int16(file, prof->v_width);
  kvquicktime_write_int16(file, prof->v_height);
  kvquicktime_write_int32(file, prof->v_pasp);
  kvquicktime_atom_write_footer(file, &atom);
  prof->end_position = file->file_position;
}

extern "C" void kvquicktime_write_usmt(kvquicktime_t* file)
{
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "uuid");
  write_user_type(file, "USMT");
  kvquicktime_atom_write_header(file, &child, "MTDT");
  const uint32_t words[5] = {0x00010012, 0x0000000A, 0x55C40000, 0x00000001, 0x00000000};
  for (uint32_t w : words) kvquicktime_write_int32(file, w);
  kvquicktime_atom_write_footer(file, &child);
  kvquicktime_atom_write_footer(file, &atom);
}
