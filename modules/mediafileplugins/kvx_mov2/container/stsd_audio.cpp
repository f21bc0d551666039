// Children of sound descriptions (wave, frma, enda, esds, chan, dac3) and
// the initial object descriptor.
#include "kvqt_private.h"

#include <algorithm>

// Reads and writes the atoms nested in a sound description, translates channel layouts, and keeps
// the list of tracks in the initial object descriptor. The sound body code hands children to
// kvqt_read_audio_child and has them written by kvqt_write_audio_children; a stream descriptor can
// sit in the entry or in its wave atom. Descriptor sizes use a variable-length form, so the
// writers compute inner lengths before outer ones. For channels, kvquicktime_chan_to_channel_setup
// turns a stored layout into codes on the audio track and kvquicktime_update_chan goes the other
// way, both through the same two tables.
void kvqt_user_atoms_read(kvquicktime_t* file, kvquicktime_user_atoms_t* list, kvquicktime_atom_t* child);

// Drops the configuration and leaves the other descriptor fields, so it also serves to clear the
// way for a new configuration.
void kvqt_esds_delete(kvquicktime_esds_t* esds)
{
  free(esds->decoderConfig);
  esds->decoderConfig = nullptr;
  esds->decoderConfigLen = 0;
}

// The descriptor inside wave has its own configuration buffer, apart from that of the entry, and
// the two must not point to the same memory when this runs.
void kvqt_wave_delete(kvquicktime_wave_t* wave)
{
  kvqt_esds_delete(&wave->esds);
  kvquicktime_user_atoms_delete(&wave->user_atoms);
}

void kvqt_chan_delete(kvquicktime_chan_t* chan)
{
  free(chan->descriptions);
  chan->descriptions = nullptr;
  chan->num_descriptions = 0;
}

// Each byte gives seven bits, highest first, and a set top bit means another byte follows, up to
// four. 0x81 0x48 gives 1 * 128 + 72 = 200, and a padded 0x80 0x80 0x80 0x05 gives 5. The result
// is -1 if the atom ends first, which callers reject through their minimum-length tests.
static int read_descriptor_length(kvquicktime_t* file, const kvquicktime_atom_t* atom)
{
  int length = 0;
  for (int i = 0; i < 4; i++) {
    if (kvqt_left(file, atom) < 1) return -1;
    int b = kvquicktime_read_char(file);
    length = (length << 7) | (b & 0x7f);
    if (!(b & 0x80)) break;
  }
  return length;
}

// Writes the shortest form when compact is set and four bytes otherwise. 200 becomes 0x81 0x48 or
// 0x80 0x80 0x81 0x48. The widths chosen here have to agree with length_width.
static void write_descriptor_length(kvquicktime_t* file, int value, bool compact)
{
  int bytes = 4;
  if (compact) bytes = value < 0x80 ? 1 : value <= 0x3FFF ? 2 : value < 0x200000 ? 3 : 4;
  for (int i = bytes - 1; i >= 0; i--) kvquicktime_write_char(file, ((value >> (7 * i)) & 0x7f) | (i ? 0x80 : 0));
}

// Tells how many bytes write_descriptor_length will use. Enclosing lengths are summed from it
// before anything is written, so a difference between the two would make the stored lengths wrong.
static int length_width(int value, bool compact)
{
  if (!compact) return 4;
  return value < 0x80 ? 1 : value <= 0x3FFF ? 2 : value < 0x200000 ? 3 : 4;
}

// Walks nested descriptors by their tags and gives up quietly when a tag or length does not fit;
// fields read up to then stay. Callers set has_esds regardless, so the flag alone does not show
// that a configuration was found.
void kvqt_read_esds(kvquicktime_t* file, kvquicktime_esds_t* esds, kvquicktime_atom_t* atom)
{
  esds->Version = kvquicktime_read_char(file);
  esds->Flags = kvquicktime_read_int24(file);
  if (kvquicktime_read_char(file) == 3) {
    if (read_descriptor_length(file, atom) < 20) return;
    esds->ES_ID = (uint16_t)kvquicktime_read_int16(file);
    esds->Priority = (uint8_t)kvquicktime_read_char(file);
  } else {
    kvquicktime_read_int16(file);
  }
  // Thirteen bytes are the fixed part that follows: two single bytes, a 24-bit buffer size and two
  // 32-bit bit rates. A length of -1 fails this test as well.
  if (kvquicktime_read_char(file) != 4 || read_descriptor_length(file, atom) < 13) return;
  esds->objectTypeId = (uint8_t)kvquicktime_read_char(file);
  esds->streamType = (uint8_t)kvquicktime_read_char(file);
  esds->bufferSizeDB = (uint32_t)kvquicktime_read_int24(file);
  esds->maxBitrate = kvquicktime_read_uint32(file);
  esds->avgBitrate = kvquicktime_read_uint32(file);
  int tag = kvquicktime_read_char(file);
  if (tag != 5 && tag != 6) return;
  int length = read_descriptor_length(file, atom);
  // The configuration holds what the atom has left, no more.
  if (length < 0 || length > kvqt_left(file, atom)) return;
  // The old configuration goes only after the new length has been accepted, so a rejected one
  // leaves it in place.
  kvqt_esds_delete(esds);
  // The 16 extra bytes stay zero and are not counted in decoderConfigLen. They also make an empty
  // configuration a real allocation.
  esds->decoderConfig = static_cast<uint8_t*>(calloc(1, (size_t)length + 16));
  if (!esds->decoderConfig) return;
  esds->decoderConfigLen = length;
  kvqt_read_bytes(file, esds->decoderConfig, length);
}

void kvqt_write_esds(kvquicktime_t* file, kvquicktime_esds_t* esds)
{
  bool compact = file->file_type == 16;
  int L = esds->decoderConfigLen;
  // Lengths are built from the inside out. With a 2-byte configuration in compact form, len4 is 13
  // + 1 + 1 + 2 = 17 and len3 is 3 + 19 + 3 = 25. With four-byte lengths they are 20 and 34.
  // Adding a field below means changing these sums too.
  int len4 = 13 + 1 + length_width(L, compact) + L;
  int len3 = 3 + (1 + length_width(len4, compact) + len4) + (1 + length_width(1, compact) + 1);
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "esds");
  kvquicktime_write_char(file, 0);
  kvquicktime_write_int24(file, 0);
  kvquicktime_write_char(file, 3);
  write_descriptor_length(file, len3, compact);
  kvquicktime_write_int16(file, esds->ES_ID);
  kvquicktime_write_char(file, esds->Priority);
  kvquicktime_write_char(file, 4);
  write_descriptor_length(file, len4, compact);
  kvquicktime_write_char(file, esds->objectTypeId);
  kvquicktime_write_char(file, esds->streamType);
  kvquicktime_write_int24(file, (int32_t)esds->bufferSizeDB);
  kvquicktime_write_int32(file, esds->maxBitrate);
  kvquicktime_write_int32(file, esds->avgBitrate);
  kvquicktime_write_char(file, 5);
  write_descriptor_length(file, L, compact);
  if (L) kvquicktime_write_data(file, esds->decoderConfig, L, 0);
  // The closing descriptor has a one-byte body; it is the last term of len3.
  kvquicktime_write_char(file, 6);
  write_descriptor_length(file, 1, compact);
  kvquicktime_write_char(file, 2);
  kvquicktime_atom_write_footer(file, &atom);
}

// Known children set their fields and a has_ flag; the rest are kept as user atoms so that
// write_wave can put them back.
static void read_wave(kvquicktime_t* file, kvquicktime_wave_t* wave, kvquicktime_atom_t* atom)
{
  kvquicktime_atom_t child;
  while (kvqt_more_children(file, atom)) {
    if (kvqt_read_child(file, atom, &child)) break;
    const char zero[4] = {0, 0, 0, 0};
    if (kvquicktime_atom_is(&child, "frma")) {
      kvquicktime_read_char32(file, wave->data_format);
      wave->has_frma = 1;
    } else if (kvquicktime_atom_is(&child, "enda")) {
      wave->little_endian = (int16_t)kvquicktime_read_int16(file);
      wave->has_enda = 1;
    } else if (kvquicktime_atom_is(&child, "esds")) {
      kvqt_read_esds(file, &wave->esds, &child);
      wave->has_esds = 1;
    } else if (kvquicktime_atom_is(&child, zero)) {
      break;
    } else {
      kvqt_user_atoms_read(file, &wave->user_atoms, &child);
    }
    kvquicktime_set_position(file, child.end);
  }
}

// Writes the parts whose has_ flag is set in a fixed order: format, stream descriptor, byte order,
// then the kept atoms.
static void write_wave(kvquicktime_t* file, kvquicktime_wave_t* wave)
{
  kvquicktime_atom_t atom, child;
  kvquicktime_atom_write_header(file, &atom, "wave");
  if (wave->has_frma) {
    kvquicktime_atom_write_header(file, &child, "frma");
    kvquicktime_write_char32(file, wave->data_format);
    kvquicktime_atom_write_footer(file, &child);
  }
  if (wave->has_esds) kvqt_write_esds(file, &wave->esds);
  if (wave->has_enda) {
    kvquicktime_atom_write_header(file, &child, "enda");
    kvquicktime_write_int16(file, wave->little_endian ? 1 : 0);
    kvquicktime_atom_write_footer(file, &child);
  }
  for (int32_t i = 0; i < wave->user_atoms.count; i++) {
    uint8_t* a = wave->user_atoms.atoms[i];
    kvquicktime_write_data(file, a, (int32_t)kvqt_be32(a), 0);
  }
  kvquicktime_atom_write_footer(file, &atom);
}

static void read_chan(kvquicktime_t* file, kvquicktime_chan_t* chan, kvquicktime_atom_t* atom)
{
  chan->version = kvquicktime_read_char(file);
  chan->flags = kvquicktime_read_int24(file);
  chan->layout_tag = kvquicktime_read_uint32(file);
  chan->bitmap = kvquicktime_read_uint32(file);
  int64_t n = kvquicktime_read_uint32(file);
  kvqt_chan_delete(chan);
  // A description takes 20 bytes, so 40 bytes left allow a count of 2 at most. With a larger count
  // the tag and bitmap are kept but no descriptions are stored.
  if (n <= 0 || n > kvqt_left(file, atom) / 20) return;
  chan->descriptions = static_cast<kvquicktime_chan_desc_t*>(calloc((size_t)n, sizeof(kvquicktime_chan_desc_t)));
  if (!chan->descriptions) return;
  chan->num_descriptions = (uint32_t)n;
  for (int64_t i = 0; i < n; i++) {
    chan->descriptions[i].label = kvquicktime_read_uint32(file);
    chan->descriptions[i].flags = kvquicktime_read_uint32(file);
    for (float& c : chan->descriptions[i].coordinates) c = kvquicktime_read_float32(file);
  }
}

static void write_chan(kvquicktime_t* file, kvquicktime_chan_t* chan)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "chan");
  kvquicktime_write_char(file, chan->version);
  kvquicktime_write_int24(file, chan->flags);
  kvquicktime_write_int32(file, chan->layout_tag);
  kvquicktime_write_int32(file, chan->bitmap);
  kvquicktime_write_int32(file, chan->num_descriptions);
  for (uint32_t i = 0; i < chan->num_descriptions; i++) {
    kvquicktime_write_int32(file, chan->descriptions[i].label);
    kvquicktime_write_int32(file, chan->descriptions[i].flags);
    for (float c : chan->descriptions[i].coordinates) kvquicktime_write_float32(file, c);
  }
  kvquicktime_atom_write_footer(file, &atom);
}

// The caller moves to the end of the child afterwards, so branches need not consume all of it.
void kvqt_read_audio_child(kvquicktime_t* file, kvquicktime_stsd_table_t* t, kvquicktime_atom_t* child)
{
  if (kvquicktime_atom_is(child, "wave")) {
    read_wave(file, &t->wave, child);
    t->has_wave = 1;
  } else if (kvquicktime_atom_is(child, "esds")) {
    kvqt_read_esds(file, &t->esds, child);
    t->has_esds = 1;
  } else if (kvquicktime_atom_is(child, "chan")) {
    read_chan(file, &t->chan, child);
    t->has_chan = 1;
  } else if (kvquicktime_atom_is(child, "dac3")) {
    int32_t body = kvquicktime_read_int24(file);
    static const int full[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    // Three bits select the number of full-range channels and the bit below them adds the
    // low-frequency one. A body of 0x3C00 gives index 7, so 5, plus 1, making 6. The result
    // replaces the channel count of the description.
    t->channels = full[(body >> 11) & 7] + ((body >> 10) & 1);
  } else if (kvquicktime_atom_is(child, "alac")) {
    // The lossless decoder's configuration, kept whole for the decoder.
    kvqt_user_atoms_read(file, &t->user_atoms, child);
  } else {
    kvquicktime_log_message(file, LKVQT_LOG_INFO, "stsdtable", "Skipping unknown atom \"%.4s\" inside audio stsd",
                            child->type);
  }
}

// For file types 1 and 2 the entry's descriptor is placed inside the wave atom; for others it
// stands directly in the entry, and wave and chan are left out.
void kvqt_write_audio_children(kvquicktime_t* file, kvquicktime_stsd_table_t* t)
{
  if (file->file_type == 1 || file->file_type == 2) {
    if (t->has_wave) {
      int had = t->wave.has_esds;
      // The entry's descriptor is lent to wave by a plain struct copy, so for a moment both point
      // to one configuration buffer. Restoring the saved values after writing keeps
      // kvquicktime_stsd_table_delete from freeing that buffer twice.
      kvquicktime_esds_t saved = t->wave.esds;
      if (t->has_esds) {
        t->wave.esds = t->esds;
        t->wave.has_esds = 1;
      }
      write_wave(file, &t->wave);
      t->wave.esds = saved;
      t->wave.has_esds = had;
    }
    if (t->has_chan) write_chan(file, &t->chan);
  } else if (t->has_esds) {
    kvqt_write_esds(file, &t->esds);
  }
}

// The track functions below work on entry 0 and use the null result to do nothing when the table
// is empty.
static kvquicktime_stsd_table_t* first_table(kvquicktime_trak_t* trak)
{
  kvquicktime_stsd_t* stsd = &trak->mdia.minf.stbl.stsd;
  return stsd->total_entries ? &stsd->table[0] : nullptr;
}

// Switching on both flags is needed: has_frma makes write_wave store the code, and has_wave makes
// the wave atom itself appear.
extern "C" void kvquicktime_set_audio_format(kvquicktime_trak_t* trak, const char* format)
{
  kvquicktime_stsd_table_t* t = first_table(trak);
  if (!t) return;
  memcpy(t->wave.data_format, format, 4);
  t->wave.has_frma = 1;
  t->has_wave = 1;
}

// Null entries and entries without an enda atom give 0, the same result as a stored value of 0.
extern "C" int kvquicktime_get_enda(const kvquicktime_stsd_table_t* t)
{
  return t && t->wave.has_enda ? t->wave.little_endian : 0;
}

extern "C" void kvquicktime_set_enda(kvquicktime_stsd_table_t* t, int little_endian)
{
  t->wave.little_endian = (int16_t)(little_endian ? 1 : 0);
  t->wave.has_enda = 1;
  t->has_wave = 1;
}

// Searches the atoms kept inside wave, not the user atoms of the entry itself.
extern "C" uint8_t* kvquicktime_get_wave_atom(kvquicktime_trak_t* trak, const char* type, uint32_t* size)
{
  kvquicktime_stsd_table_t* t = first_table(trak);
  return t ? kvquicktime_user_atoms_find(&t->wave.user_atoms, type, size) : nullptr;
}

extern "C" void kvquicktime_add_wave_atom(kvquicktime_trak_t* trak, const char* type, const uint8_t* data,
                                          uint32_t length)
{
  kvquicktime_stsd_table_t* t = first_table(trak);
  if (!t) return;
  kvquicktime_user_atoms_add(&t->wave.user_atoms, type, data, length);
  t->has_wave = 1;
}

// Replaces the configuration and returns the entry's own descriptor, so the caller can set the
// remaining fields in place. The old buffer is freed before the copy, so data must not point into
// it. If the allocation fails the descriptor is still returned, with length 0.
extern "C" kvquicktime_esds_t* kvquicktime_set_esds_config(kvquicktime_trak_t* trak, const uint8_t* data, int32_t length)
{
  kvquicktime_stsd_table_t* t = first_table(trak);
  if (!t || length < 0) return nullptr;
  kvqt_esds_delete(&t->esds);
  t->has_esds = 1;
  t->esds.decoderConfig = static_cast<uint8_t*>(calloc(1, (size_t)length + 16));
  if (t->esds.decoderConfig) {
    if (length) memcpy(t->esds.decoderConfig, data, (size_t)length);
    t->esds.decoderConfigLen = length;
  }
  return &t->esds;
}

// Channel codes and layouts ---------------------------------------------------

namespace {
// Pairs a channel code, as held in channel_setup, with a label, as stored in a chan atom. The
// numbers often differ: code 4 is label 7 and code 7 is label 5. Code 0 stands for a channel
// without a known label.
struct CodeLabel {
  int32_t code;
  uint32_t label;
};
constexpr CodeLabel kCodeLabels[] = {{0, 0xFFFFFFFFu}, {1, 1}, {2, 2}, {3, 3}, {4, 7}, {5, 8}, {6, 9},
                                     {7, 5}, {8, 6}, {9, 10}, {10, 11}, {11, 4}, {38, 38}, {39, 39}};
// The tag is the upper half of a layout_tag and the count its lower half. Labels are listed in
// channel order, and places past the count are zero.
struct Layout {
  int tag;
  int count;
  uint32_t labels[8];
};
// Order matters where layouts have the same labels: kvquicktime_update_chan takes the first match,
// so labels 1 and 2 give 101 and not 102 or 106.
constexpr Layout kLayouts[] = {
    {100, 1, {3}}, {101, 2, {1, 2}}, {102, 2, {1, 2}}, {103, 2, {38, 39}}, {104, 2, {204, 205}},
    {105, 2, {206, 207}}, {106, 2, {1, 2}}, {107, 4, {200, 201, 202, 203}}, {108, 4, {1, 2, 5, 6}},
    {109, 5, {1, 2, 5, 6, 3}}, {110, 6, {1, 2, 5, 6, 3, 9}}, {111, 8, {1, 2, 5, 6, 3, 9, 10, 11}},
    {112, 8, {1, 2, 5, 6, 13, 15, 16, 18}}, {113, 3, {1, 2, 3}}, {115, 4, {1, 2, 3, 9}}, {117, 5, {1, 2, 3, 5, 6}},
    {121, 6, {1, 2, 3, 4, 5, 6}}, {125, 7, {1, 2, 3, 4, 5, 6, 9}}, {126, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    {118, 5, {1, 2, 5, 6, 3}}, {122, 6, {1, 2, 5, 6, 3, 4}}, {114, 3, {3, 1, 2}}, {116, 4, {3, 1, 2, 9}},
    {120, 5, {3, 1, 2, 5, 6}}, {124, 6, {3, 1, 2, 5, 6, 4}}, {119, 5, {1, 3, 2, 5, 6}}, {123, 6, {1, 3, 2, 5, 6, 4}},
    {127, 8, {3, 7, 8, 1, 2, 5, 6, 4}}, {128, 8, {1, 2, 3, 4, 10, 11, 5, 6}}, {129, 8, {1, 2, 5, 6, 3, 4, 7, 8}},
    {130, 8, {1, 2, 3, 4, 5, 6, 38, 39}}, {131, 3, {1, 2, 9}}, {132, 4, {1, 2, 5, 6}}, {133, 3, {1, 2, 4}},
    {134, 4, {1, 2, 4, 9}}, {135, 5, {1, 2, 4, 5, 6}}, {136, 4, {1, 2, 3, 4}}, {137, 5, {1, 2, 3, 4, 9}},
    {138, 5, {1, 2, 5, 6, 4}}, {139, 6, {1, 2, 5, 6, 3, 9}}, {140, 7, {1, 2, 10, 11, 3, 5, 6}},
    {141, 6, {3, 1, 2, 5, 6, 9}}, {142, 7, {3, 1, 2, 5, 6, 9, 4}}, {143, 7, {3, 1, 2, 10, 11, 5, 6}},
    {144, 8, {3, 1, 2, 10, 11, 5, 6, 9}}};

// Labels missing from the table, such as 200, become 0, so turning a label into a code and back
// can lose it.
int32_t code_of(uint32_t label)
{
  for (const CodeLabel& c : kCodeLabels)
    if (c.label == label && c.code != 0) return c.code;
  return 0;
}

uint32_t label_of(int32_t code)
{
  for (const CodeLabel& c : kCodeLabels)
    if (c.code == code) return c.label;
  return 0xFFFFFFFFu;
}
}  // namespace

// Gives each channel of the track a code from the stored layout, in one of three forms: separate
// descriptions, a bitmap, or a numbered layout. Without a chan atom an existing setup is kept;
// with one it is freed first, and stays null if the layout is unknown.
extern "C" void kvquicktime_chan_to_channel_setup(kvquicktime_audio_map_t* atrack)
{
  kvquicktime_stsd_table_t* t = first_table(atrack->track);
  if (!t || !t->has_chan) return;
  kvquicktime_chan_t* chan = &t->chan;
  int c = atrack->channels;
  free(atrack->channel_setup);
  atrack->channel_setup = nullptr;
  if (chan->layout_tag == 0) {
    int n = (int)chan->num_descriptions;
    // The array covers the larger of the two counts. Channels without a description of their own
    // repeat the first one.
    int m = std::max(n, c);
    if (m <= 0 || n <= 0) return;
    atrack->channel_setup = static_cast<int32_t*>(calloc((size_t)m, sizeof(int32_t)));
    if (!atrack->channel_setup) return;
    for (int i = 0; i < m; i++) atrack->channel_setup[i] = code_of(chan->descriptions[i < n ? i : 0].label);
  } else if (chan->layout_tag == 0x10000) {
    int bits = __builtin_popcount(chan->bitmap & 0x3FFFF);
    // Room for at least 32 codes, zeroed, so channels beyond the set bits read as code 0.
    atrack->channel_setup = static_cast<int32_t*>(calloc((size_t)std::max({bits, c, 32}), sizeof(int32_t)));
    if (!atrack->channel_setup) return;
    int k = 0;
    // Bit b stands for label b + 1, and codes are stored in rising bit order. A bitmap of 0x3F
    // gives labels 1 to 6 and so codes 1, 2, 3, 11, 7, 8.
    for (int b = 0; b < 18; b++)
      if (chan->bitmap & (1u << b)) atrack->channel_setup[k++] = code_of((uint32_t)b + 1);
  } else {
    for (const Layout& l : kLayouts) {
      if ((uint32_t)l.tag != (chan->layout_tag >> 16)) continue;
      atrack->channel_setup = static_cast<int32_t*>(calloc((size_t)std::max(l.count, c), sizeof(int32_t)));
      if (!atrack->channel_setup) return;
      for (int i = 0; i < c; i++) atrack->channel_setup[i] = code_of(l.labels[i < l.count ? i : 0]);
      return;
    }
  }
}

// Chooses how to store the channel codes, trying the bitmap, a layout in the same order, a layout
// in another order, and last one description per channel. The old descriptions and bitmap are
// cleared first, so the forms do not mix.
extern "C" void kvquicktime_update_chan(kvquicktime_audio_map_t* atrack)
{
  kvquicktime_stsd_table_t* t = first_table(atrack->track);
  int32_t* s = atrack->channel_setup;
  int c = atrack->channels;
  if (!t || !s || c <= 0) return;
  kvquicktime_chan_t* chan = &t->chan;
  kvqt_chan_delete(chan);
  chan->bitmap = 0;
  if (c > 2) {
    // Channels in the order of the channel bitmap (each label among its 18
    // bits, rising) are written as the bitmap: readers then tell back from
    // side surround pairs, which the MPEG layout tags leave open.
    uint32_t bitmap = 0;
    int last = 0;
    bool ordered = true;
    for (int i = 0; i < c && ordered; i++) {
      const uint32_t label = label_of(s[i]);
      // Labels have to rise strictly, so a repeated channel fails as well. Codes 1, 2, 3, 11, 7, 8
      // become labels 1 to 6 and the bitmap 0x3F, while 3, 1, 2 fails at its second channel and
      // goes on to the layouts.
      ordered = label >= 1 && label <= 18 && (int)label > last;
      if (ordered) bitmap |= 1u << (label - 1), last = (int)label;
    }
    if (ordered) {
      chan->layout_tag = 0x10000;
      chan->bitmap = bitmap;
      t->has_chan = 1;
      return;
    }
  }
  if (c > 1) {
    for (const Layout& l : kLayouts) {
      if (l.count != c) continue;
      bool same = true;
      for (int i = 0; i < c && same; i++) same = code_of(l.labels[i]) == s[i];
      if (same) {
        // For codes 1 and 2 this gives 101 in the upper half and 2 in the lower, 0x00650002.
        chan->layout_tag = ((uint32_t)l.tag << 16) | (uint32_t)c;
        t->has_chan = 1;
        return;
      }
    }
    for (const Layout& l : kLayouts) {
      if (l.count != c) continue;
      bool all = true;
      for (int i = 0; i < c && all; i++) {
        bool found = false;
        for (int k = 0; k < l.count; k++) found = found || code_of(l.labels[k]) == s[i];
        all = found;
      }
      if (all) {
        chan->layout_tag = ((uint32_t)l.tag << 16) | (uint32_t)c;
        t->has_chan = 1;
        // The layout holds these channels in a different order, so channel_setup is rewritten to
        // that order. The array belongs to the track, so its users see the new order after this
        // call.
        for (int k = 0; k < c; k++) s[k] = code_of(l.labels[k]);
        return;
      }
    }
  }
  // Also the path for a single channel, which skips all the searches above. Only labels are filled
  // in; flags and coordinates stay zero, and has_chan is not set here if the allocation fails.
  chan->layout_tag = 0;
  chan->descriptions = static_cast<kvquicktime_chan_desc_t*>(calloc((size_t)c, sizeof(kvquicktime_chan_desc_t)));
  if (!chan->descriptions) return;
  chan->num_descriptions = (uint32_t)c;
  for (int k = 0; k < c; k++) chan->descriptions[k].label = label_of(s[k]);
  t->has_chan = 1;
}

// Clears the track list pointer without freeing it, so a filled structure has to go through
// kvquicktime_iods_delete first.
extern "C" void kvquicktime_iods_init(kvquicktime_iods_t* iods)
{
  memset(iods, 0, sizeof *iods);
  iods->ObjectDescriptorID = 0x004F;
  iods->ODProfileLevel = iods->sceneProfileLevel = iods->audioProfileId = iods->videoProfileId =
      iods->graphicsProfileLevel = 0xFF;
}

extern "C" void kvquicktime_iods_delete(kvquicktime_iods_t* iods)
{
  free(iods->tracks);
  iods->tracks = nullptr;
  iods->num_tracks = 0;
}

extern "C" void kvquicktime_iods_add_track(kvquicktime_iods_t* iods, kvquicktime_trak_t* trak)
{
  // The result is held apart from the list, so that a failed realloc leaves the old list and its
  // count intact.
  void* grown = realloc(iods->tracks, sizeof(kvquicktime_iods_track_t) * (size_t)(iods->num_tracks + 1));
  if (!grown) return;
  iods->tracks = static_cast<kvquicktime_iods_track_t*>(grown);
  // The length 4 is the size of the track id that follows it. With tag and length an entry takes 6
  // bytes, the figure used by the reader and writer below.
  iods->tracks[iods->num_tracks++] = {0x0E, 4, (uint32_t)trak->tkhd.track_id};
}

void kvqt_read_iods(kvquicktime_t* file, kvquicktime_iods_t* iods, kvquicktime_atom_t* atom)
{
  iods->version = kvquicktime_read_char(file);
  iods->flags = kvquicktime_read_int24(file);
  kvquicktime_read_char(file);
  int length = read_descriptor_length(file, atom);
  iods->ObjectDescriptorID = (uint16_t)kvquicktime_read_int16(file);
  iods->ODProfileLevel = (uint8_t)kvquicktime_read_char(file);
  iods->sceneProfileLevel = (uint8_t)kvquicktime_read_char(file);
  iods->audioProfileId = (uint8_t)kvquicktime_read_char(file);
  iods->videoProfileId = (uint8_t)kvquicktime_read_char(file);
  iods->graphicsProfileLevel = (uint8_t)kvquicktime_read_char(file);
  // Seven bytes go to the descriptor id and the five profile levels, the rest to tracks of 6 bytes
  // each: a length of 19 gives two tracks. A failed length of -1 gives none.
  int n = length > 7 ? (length - 7) / 6 : 0;
  kvquicktime_iods_delete(iods);
  // The stored length is not taken on trust: the tracks also have to fit in what the atom still
  // holds before memory is allocated for them.
  if (n <= 0 || n > kvqt_left(file, atom) / 6) return;
  iods->tracks = static_cast<kvquicktime_iods_track_t*>(calloc((size_t)n, sizeof(kvquicktime_iods_track_t)));
  if (!iods->tracks) return;
  iods->num_tracks = n;
  for (int i = 0; i < n; i++) {
    iods->tracks[i].ES_ID_IncTag = (uint8_t)kvquicktime_read_char(file);
    iods->tracks[i].length = (uint8_t)read_descriptor_length(file, atom);
    iods->tracks[i].track_id = kvquicktime_read_uint32(file);
  }
}

void kvqt_write_iods(kvquicktime_t* file, kvquicktime_iods_t* iods)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "iods");
  kvquicktime_write_char(file, iods->version);
  kvquicktime_write_int24(file, iods->flags);
  kvquicktime_write_char(file, 0x10);
  // The reverse of the reader's sum: two tracks give 6 * 2 + 7 = 19. The length is written in the
  // four-byte form whatever the file type.
  write_descriptor_length(file, 6 * iods->num_tracks + 7, false);
  kvquicktime_write_int16(file, 0x004F);
  kvquicktime_write_char(file, iods->ODProfileLevel);
  kvquicktime_write_char(file, iods->sceneProfileLevel);
  kvquicktime_write_char(file, iods->audioProfileId);
  kvquicktime_write_char(file, iods->videoProfileId);
  kvquicktime_write_char(file, iods->graphicsProfileLevel);
  for (int i = 0; i < iods->num_tracks; i++) {
    kvquicktime_write_char(file, iods->tracks[i].ES_ID_IncTag);
    kvquicktime_write_char(file, iods->tracks[i].length);
    kvquicktime_write_int32(file, iods->tracks[i].track_id);
  }
  kvquicktime_atom_write_footer(file, &atom);
}
