/*
 * Parses sequence and picture parameter sets into two linked stores, looks versions up by id and
 * stamp, and frees or prunes them. Each store is a chain of first records, one per id, joined by
 * nextId, and from each first record hangs a chain of later versions joined by nextVersion.
 * Parsing picks or allocates a record, fills it field by field in bitstream order, then drops it
 * again if it repeats the version before it. A picture set needs its sequence set parsed first,
 * because it keeps a pointer to that version and takes chroma format and scaling lists from it.
 * Both parsers finish reading before they report truncation or most range errors, so the returned
 * code, not the presence of a record, tells whether a set is usable.
 */
#include "paramsets.h"

#include <functional>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "scans.h"

namespace intradec {

namespace {

// Table 7-3 and 7-4, in scan order.
constexpr uint8_t kScan4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kScan4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kScan8x8Intra[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                       23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                       27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                       31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kScan8x8Inter[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                       21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                       24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                       27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Turns a table given in scan order into raster order at compile time, so that a default can be
// copied straight over a list that readScalingList would have filled in raster order.
template <int N>
struct RasterList {
  uint8_t v[N];
  constexpr RasterList(const uint8_t (&scan)[N], const uint8_t (&zigzag)[N]) : v()
  {
    // With the usual frame zig-zag, scan position 2 is raster position 4 (row 1, column 0), so the
    // third scan entry lands at v[4].
    for (int j = 0; j < N; ++j) v[zigzag[j]] = scan[j];
  }
};

constexpr RasterList<16> kR4Intra(kScan4x4Intra, kZigzag4x4), kR4Inter(kScan4x4Inter, kZigzag4x4);
constexpr RasterList<64> kR8Intra(kScan8x8Intra, kZigzag8x8), kR8Inter(kScan8x8Inter, kZigzag8x8);

// Allocates a zero-filled record, or returns null. The zero fill matters beyond empty links:
// syntax elements that are not coded must read as 0, and repetitions are found with memcmp over
// the whole syntax struct. No constructor runs, so T must be a plain struct, and the memory is
// released with free.
template <typename T>
T* newZeroed()
{
  // aligned_alloc wants a size that is a multiple of the alignment, so a 100-byte record would be
  // rounded up to 112.
  void* p = aligned_alloc(16, (sizeof(T) + 15) / 16 * 16);
  if (p) memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

// scaling_list(): writes the list in raster order; true when the first
// delta makes useDefaultScalingMatrixFlag (the caller then takes the default).
bool readScalingList(SyntaxReader& r, uint8_t* list, int size, int listIdx)
{
  const uint8_t* zigzag = size == 16 ? kZigzag4x4 : kZigzag8x8;
  int lastScale = 8, nextScale = 8;
  for (int j = 0; j < size; ++j) {
    // After a delta brings nextScale to 0 no further deltas are coded and the last value fills the
    // rest. Deltas 8 and -16 give 8 + 8 = 16 at j = 0, then 16 - 16 = 0, so the remaining entries
    // are 16 as well.
    if (nextScale != 0) {
      const int32_t delta = r.se("delta_scale", j);
      (void)listIdx;
      // delta_scale lies in -128..127; a wild value still wraps without overflow.
      nextScale = (int)((((int64_t)lastScale + delta) % 256 + 256) % 256);
      // A first delta of -8 gives 8 - 8 = 0. Nothing has been written to the list at this point,
      // so the caller has to fill it completely.
      if (j == 0 && nextScale == 0) return true;
    }
    const int entry = nextScale == 0 ? lastScale : nextScale;
    list[zigzag[j]] = (uint8_t)entry;
    lastScale = entry;
  }
  return false;
}

// Lists are numbered 0 to 2 intra 4x4, 3 to 5 inter 4x4, then 8x8 lists alternating intra (even)
// and inter (odd). The parity test holds for 6 to 11 only because the 4x4 lists are handled first.
const uint8_t* defaultList(int i)
{
  if (i < 3) return kR4Intra.v;
  if (i < 6) return kR4Inter.v;
  return (i % 2 == 0) ? kR8Intra.v : kR8Inter.v;
}

// Maps the common list number 0 to 11 onto the two arrays; number 7 is l8[1], the first inter 8x8
// list.
uint8_t* listAt(uint8_t (*l4)[16], uint8_t (*l8)[64], int i) { return i < 6 ? l4[i] : l8[i - 6]; }

// Flat lists hold 16 at each position, which is the neutral weight, and stand in when the sequence
// set carries no matrix.
void flatLists(uint8_t (*l4)[16], uint8_t (*l8)[64])
{
  memset(l4, 16, 6 * 16);
  memset(l8, 16, 6 * 64);
}

// Reads `count` lists with their present flags. Absent lists follow the
// fall-back rule: A from the defaults, B from `fallback` (sequence-level lists).
void readScalingLists(SyntaxReader& r, const char* flagName, uint8_t* present, int count, uint8_t (*l4)[16],
                      uint8_t (*l8)[64], const uint8_t (*fb4)[16], const uint8_t (*fb8)[64])
{
  for (int i = 0; i < count; ++i) {
    present[i] = (uint8_t)r.flag(flagName, i);
    const int size = i < 6 ? 16 : 64;
    uint8_t* list = listAt(l4, l8, i);
    if (present[i]) {
      // A true result means the default was asked for by the stream. This is not the same as an
      // absent list, which goes through the fall-back rule below.
      if (readScalingList(r, list, size, i)) memcpy(list, defaultList(i), size);
      continue;
    }
    // These four begin a chain: intra 4x4, inter 4x4, intra 8x8 and inter 8x8. The others copy
    // their predecessor of the same kind, so the loop must run in ascending order for that
    // predecessor to be final.
    const bool first = i == 0 || i == 3 || i == 6 || i == 7;
    if (first) {
      if (fb4)
        memcpy(list, i < 6 ? fb4[i] : fb8[i - 6], size);
      else
        memcpy(list, defaultList(i), size);
    } else {
      // 4x4 lists of one kind are adjacent while 8x8 lists alternate, hence the different steps:
      // list 2 copies list 1, but list 9 copies list 7.
      memcpy(list, listAt(l4, l8, i < 6 ? i - 1 : i - 2), size);
    }
  }
  // Lists not read (8x8 lists of a 4:2:0 set): their fall-back from the lists read.
  for (int i = count; i < 12; ++i) {
    // The callers pass a count of 6, 8 or 12, so this loop meets 8x8 lists only. With a count of 6
    // it fills 6 and 7 from the fall-back, then 8 to 11 from those two.
    const int size = i < 6 ? 16 : 64;
    if (i < 8)
      memcpy(listAt(l4, l8, i), fb4 ? fb8[i - 6] : defaultList(i), size);
    else
      memcpy(listAt(l4, l8, i), listAt(l4, l8, i - 2), size);
  }
}

// Reads one HRD block into h, replacing what an earlier block left there. The sequence set can
// carry two such blocks and both go to the same struct.
void readHrd(SyntaxReader& r, HrdParameters* h)
{
  const uint32_t cpbCnt = r.ue("cpb_cnt_minus1");
  // Clamping instead of truncating keeps an oversized count visible: 256 would otherwise be stored
  // as 0 and pass the caller's test against 31.
  h->cpb_cnt_minus1 = (uint8_t)(cpbCnt > 255 ? 255 : cpbCnt);
  h->bit_rate_scale = (uint8_t)r.u(4, "bit_rate_scale");
  h->cpb_size_scale = (uint8_t)r.u(4, "cpb_size_scale");
  // Entries past the 32 the record holds are still read, so that what
  // follows stays in place; such a set is refused by the caller.
  const uint64_t count = cpbCnt + 1ull;
  // The count is 64 bits wide because adding 1 to the largest 32-bit value would wrap to 0. The
  // overrun test ends the loop at the end of the data, so a huge coded count does not keep it
  // spinning.
  for (uint64_t i = 0; i < count && !r.br.overrun; ++i) {
    const uint32_t rate = r.ue("bit_rate_value_minus1", (int)i);
    const uint32_t size = r.ue("cpb_size_value_minus1", (int)i);
    const uint8_t cbr = (uint8_t)r.flag("cbr_flag", (int)i);
    if (i < 32) {
      h->bit_rate_value_minus1[i] = rate;
      h->cpb_size_value_minus1[i] = size;
      h->cbr_flag[i] = cbr;
    }
  }
  // Clears what a longer earlier block may have left. If the first block had 4 entries and the
  // second has 1, entries 1 to 3 are zeroed here, so they cannot disturb the byte comparison of
  // two sets.
  for (uint64_t i = count < 32 ? count : 32; i < 32; ++i) {
    h->bit_rate_value_minus1[i] = 0;
    h->cpb_size_value_minus1[i] = 0;
    h->cbr_flag[i] = 0;
  }
  h->initial_cpb_removal_delay_length_minus1 = (uint8_t)r.u(5, "initial_cpb_removal_delay_length_minus1");
  h->cpb_removal_delay_length_minus1 = (uint8_t)r.u(5, "cpb_removal_delay_length_minus1");
  h->dpb_output_delay_length_minus1 = (uint8_t)r.u(5, "dpb_output_delay_length_minus1");
  h->time_offset_length = (uint8_t)r.u(5, "time_offset_length");
}

// Reads the VUI elements in bitstream order. Elements behind a flag that is 0 are not coded and
// keep the zero from the record's allocation, so each condition here has to match the syntax
// exactly or the following elements are read from the wrong bits.
void readVui(SyntaxReader& r, SpsSyntax* s, bool* cpbTooMany)
{
  s->aspect_ratio_info_present_flag = (uint8_t)r.flag("aspect_ratio_info_present_flag");
  if (s->aspect_ratio_info_present_flag) {
    s->aspect_ratio_idc = (uint8_t)r.u(8, "aspect_ratio_idc");
    // Only idc 255 is followed by an explicit width and height; with other values both stay 0.
    if (s->aspect_ratio_idc == 255) {
      s->sar_width = (uint16_t)r.u(16, "sar_width");
      s->sar_height = (uint16_t)r.u(16, "sar_height");
    }
  }
  s->overscan_info_present_flag = (uint8_t)r.flag("overscan_info_present_flag");
  if (s->overscan_info_present_flag) s->overscan_appropriate_flag = (uint8_t)r.flag("overscan_appropriate_flag");
  s->video_signal_type_present_flag = (uint8_t)r.flag("video_signal_type_present_flag");
  if (s->video_signal_type_present_flag) {
    s->video_format = (uint8_t)r.u(3, "video_format");
    s->video_full_range_flag = (uint8_t)r.flag("video_full_range_flag");
    s->colour_description_present_flag = (uint8_t)r.flag("colour_description_present_flag");
    if (s->colour_description_present_flag) {
      s->colour_primaries = (uint8_t)r.u(8, "colour_primaries");
      s->transfer_characteristics = (uint8_t)r.u(8, "transfer_characteristics");
      s->matrix_coefficients = (uint8_t)r.u(8, "matrix_coefficients");
    }
  }
  s->chroma_loc_info_present_flag = (uint8_t)r.flag("chroma_loc_info_present_flag");
  if (s->chroma_loc_info_present_flag) {
    s->chroma_sample_loc_type_top_field = (uint8_t)r.ue("chroma_sample_loc_type_top_field");
    s->chroma_sample_loc_type_bottom_field = (uint8_t)r.ue("chroma_sample_loc_type_bottom_field");
  }
  s->timing_info_present_flag = (uint8_t)r.flag("timing_info_present_flag");
  if (s->timing_info_present_flag) {
    s->num_units_in_tick = r.u(32, "num_units_in_tick");
    s->time_scale = r.u(32, "time_scale");
    s->fixed_frame_rate_flag = (uint8_t)r.flag("fixed_frame_rate_flag");
  }
  s->nal_hrd_parameters_present_flag = (uint8_t)r.flag("nal_hrd_parameters_present_flag");
  if (s->nal_hrd_parameters_present_flag) {
    readHrd(r, &s->hrd);
    // The test is made after each block, because the second block overwrites the count of the
    // first and an excess there would go unnoticed.
    if (s->hrd.cpb_cnt_minus1 > 31) *cpbTooMany = true;
  }
  s->vcl_hrd_parameters_present_flag = (uint8_t)r.flag("vcl_hrd_parameters_present_flag");
  if (s->vcl_hrd_parameters_present_flag) {
    readHrd(r, &s->hrd);
    if (s->hrd.cpb_cnt_minus1 > 31) *cpbTooMany = true;
  }
  if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag)
    s->low_delay_hrd_flag = (uint8_t)r.flag("low_delay_hrd_flag");
  s->pic_struct_present_flag = (uint8_t)r.flag("pic_struct_present_flag");
  s->bitstream_restriction_flag = (uint8_t)r.flag("bitstream_restriction_flag");
  if (s->bitstream_restriction_flag) {
    s->motion_vectors_over_pic_boundaries_flag = (uint8_t)r.flag("motion_vectors_over_pic_boundaries_flag");
    s->max_bytes_per_pic_denom = (uint8_t)r.ue("max_bytes_per_pic_denom");
    s->max_bits_per_mb_denom = (uint8_t)r.ue("max_bits_per_mb_denom");
    s->log2_max_mv_length_horizontal = (uint8_t)r.ue("log2_max_mv_length_horizontal");
    s->log2_max_mv_length_vertical = (uint8_t)r.ue("log2_max_mv_length_vertical");
    s->max_num_reorder_frames = (uint8_t)r.ue("max_num_reorder_frames");
    s->max_dec_frame_buffering = (uint8_t)r.ue("max_dec_frame_buffering");
  }
}

// Profiles whose sequence set codes chroma format, bit depths and scaling matrices. For the others
// those bits do not exist, so a wrong answer here shifts the rest of the parse.
bool isHighProfile(int p) { return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 144; }

// Picks the record for a new set of `id` in a store of records with
// `inUse`, `nextId`, `nextVersion` and an id in their syntax.
template <typename R, typename IdOf>
R* chooseRecord(R* head, uint32_t id, IdOf idOf, R** previous)
{
  *previous = nullptr;
  // An empty store is a zero-filled head, so the first set goes into the head itself and no
  // allocation is made.
  if (!head->inUse) return head;
  R* first = head;
  for (;;) {
    if (idOf(first) == id) break;
    if (!first->nextId) {
      // An unknown id gets a first record at the end of the id chain. There is no earlier version
      // to compare with, so *previous stays null.
      R* rec = newZeroed<R>();
      if (rec) first->nextId = rec;
      return rec;
    }
    first = first->nextId;
  }
  // A known id gets a new version at the end of its chain. The caller may have to take it off
  // again, and *previous tells it where the record was attached.
  R* newest = first;
  while (newest->nextVersion) newest = newest->nextVersion;
  R* rec = newZeroed<R>();
  if (!rec) return nullptr;
  // Walks between ids go through the first records, so this copied link is not what leads from one
  // id to the next.
  rec->nextId = newest->nextId;
  newest->nextVersion = rec;
  *previous = newest;
  return rec;
}

// Picks the last version in the chain whose stamp is not above the wanted one. With stamps 3, 7
// and 9, a lookup at 8 gives version 7, and a lookup at 1 falls back to the first, version 3.
template <typename R, typename IdOf>
R* findVersion(R* head, uint32_t id, uint32_t stamp, IdOf idOf)
{
  // The inUse test is needed because a zero-filled head would otherwise match id 0.
  if (!head || !head->inUse) return nullptr;
  for (R* first = head; first; first = first->nextId) {
    if (idOf(first) != id) continue;
    R* best = first;
    for (R* v = first->nextVersion; v; v = v->nextVersion)
      if (v->stamp <= stamp) best = v;
    return best;
  }
  return nullptr;
}

// Frees a store by following nextId between first records and nextVersion below each of them.
// Links are read before the record holding them is freed. The head is handled last, since it is
// either released or kept as an empty store.
template <typename R>
void freeStore(R* head, bool keepHead)
{
  if (!head) return;
  R* first = head;
  while (first) {
    R* nextFirst = first->nextId;
    R* v = first->nextVersion;
    while (v) {
      R* next = v->nextVersion;
      free(v);
      v = next;
    }
    if (first != head) free(first);
    first = nextFirst;
  }
  if (keepHead)
    memset(head, 0, sizeof(R));
  else
    free(head);
}

// Unlinks and frees the versions of each id that no lookup at `stamp` or
// later can choose (those older than the newest stamped at or before it),
// keeping each id's first record and any version `held` names.
template <typename R, typename Held>
void pruneStore(R* head, uint32_t stamp, Held held)
{
  if (!head || !head->inUse) return;
  for (R* first = head; first; first = first->nextId) {
    R* best = first;
    for (R* v = first->nextVersion; v; v = v->nextVersion)
      if (v->stamp <= stamp) best = v;
    // The walk starts behind the first record, which therefore stays: it carries the nextId link
    // to the remaining ids.
    R* prev = first;
    for (R* v = first->nextVersion; v && v != best; v = prev->nextVersion) {
      if (held(v)) {
        prev = v;
        continue;
      }
      prev->nextVersion = v->nextVersion;
      free(v);
    }
  }
}

} // namespace

// Picture sets are pruned first, so that a picture version freed here no longer keeps its sequence
// version alive. The test for sequence versions then compares pointers with each remaining picture
// set, across ids and versions. An empty spsHeld is allowed and counts as answering false.
void pruneParameterSets(SpsRecord* spsStore, PpsRecord* ppsStore, uint32_t stamp,
                        const std::function<bool(const SpsRecord*)>& spsHeld)
{
  pruneStore(ppsStore, stamp, [](const PpsRecord*) { return false; });
  pruneStore(spsStore, stamp, [&](const SpsRecord* v) {
    if (spsHeld && spsHeld(v)) return true;
    if (ppsStore && ppsStore->inUse)
      for (PpsRecord* first = ppsStore; first; first = first->nextId)
        for (PpsRecord* p = first; p; p = p->nextVersion)
          if (p->sps == v) return true;
    return false;
  });
}

// The 4x4 defaults in raster order, the same values as kR4Intra and kR4Inter, but visible outside
// this namespace block.
const uint8_t kDefault4x4Intra[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
const uint8_t kDefault4x4Inter[16] = {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34};

SpsRecord* newSpsStore() { return newZeroed<SpsRecord>(); }
PpsRecord* newPpsStore() { return newZeroed<PpsRecord>(); }

// Releases both stores including their heads; a null store is skipped. The order does not matter,
// since freeing a picture record does not follow its sps pointer.
uint32_t freeParameterSets(SpsRecord* spsStore, PpsRecord* ppsStore)
{
  freeStore(spsStore, false);
  freeStore(ppsStore, false);
  return 0;
}

// Empties both stores but keeps the heads allocated, so store pointers held by the caller stay
// valid and the next set parsed goes into the head. Pointers to individual versions are invalid
// afterwards.
uint32_t resetParameterSets(SpsRecord* spsStore, PpsRecord* ppsStore)
{
  freeStore(spsStore, true);
  freeStore(ppsStore, true);
  return 0;
}

// The stored id is 8 bits wide and is compared as 32 bits, so an id above 255 finds nothing.
SpsRecord* findSps(SpsRecord* store, uint32_t id, uint32_t stamp)
{
  return findVersion(store, id, stamp, [](const SpsRecord* r) { return (uint32_t)r->s.seq_parameter_set_id; });
}

PpsRecord* findPps(PpsRecord* store, uint32_t id, uint32_t stamp)
{
  return findVersion(store, id, stamp, [](const PpsRecord* r) { return (uint32_t)r->s.pic_parameter_set_id; });
}

// Parses one sequence set into a record of the store. Once a record was obtained, bound is set
// whatever the result, so the caller must go by the return code. Truncation is reported ahead of a
// bad value.
uint32_t parseSps(const NalUnit& nal, uint32_t stamp, SpsRecord* store, SpsRecord** bound, const SyntaxTrace* trace)
{
  SyntaxReader r;
  initBitReader(nal.payload, nal.size, &r.br);
  // The id decides which record to use but comes after 24 bits of profile, constraint flags and
  // level. A copy of the reader looks ahead, leaving r at the start so the real parse and its
  // trace see those bits too. The mask matches the 8-bit field the id is stored in.
  BitReader peek = r.br;
  readBits(&peek, 24);
  const uint32_t id = readUe(&peek) & 0xFF;

  SpsRecord* previous = nullptr;
  SpsRecord* rec = chooseRecord(store, id, [](const SpsRecord* x) { return (uint32_t)x->s.seq_parameter_set_id; },
                                &previous);
  if (!rec) return kParseNoMemory;
  rec->stamp = stamp;
  rec->inUse = 1;
  if (bound) *bound = rec;
  SpsSyntax* s = &rec->s;
  // Profiles that do not code the chroma format are 4:2:0, which is value 1; the zero from
  // allocation would mean monochrome.
  s->chroma_format_idc = 1;

  r.trace = trace;
  r.section("Sequence Parameter Set");
  s->profile_idc = (uint8_t)r.u(8, "profile_idc");
  static const char* const kConstraint[6] = {"constraint_set0_flag", "constraint_set1_flag", "constraint_set2_flag",
                                             "constraint_set3_flag", "constraint_set4_flag", "constraint_set5_flag"};
  for (int i = 0; i < 6; ++i) s->constraint_set_flag[i] = (uint8_t)r.flag(kConstraint[i]);
  s->reserved_zero_2bits = (uint8_t)r.u(2, "reserved_zero_2bits");
  s->level_idc = (uint8_t)r.u(8, "level_idc");
  const uint32_t spsId = r.ue("seq_parameter_set_id");
  s->seq_parameter_set_id = (uint8_t)spsId;
  // Range tests use the full 32-bit values, because the stored fields are narrower. A luma depth
  // value of 256 would be stored as 0 and look valid to checkSpsRanges, so bad has to remember it.
  bool bad = spsId > 31;
  if (isHighProfile(s->profile_idc)) {
    const uint32_t chroma = r.ue("chroma_format_idc");
    s->chroma_format_idc = (uint8_t)chroma;
    bad |= chroma > 3;
    if (s->chroma_format_idc == 3) s->separate_colour_plane_flag = (uint8_t)r.flag("separate_colour_plane_flag");
    const uint32_t bdl = r.ue("bit_depth_luma_minus8"), bdc = r.ue("bit_depth_chroma_minus8");
    s->bit_depth_luma_minus8 = (uint8_t)bdl;
    s->bit_depth_chroma_minus8 = (uint8_t)bdc;
    bad |= bdl > 6 || bdc > 6;
    s->qpprime_y_zero_transform_bypass_flag = (uint8_t)r.flag("qpprime_y_zero_transform_bypass_flag");
    s->seq_scaling_matrix_present_flag = (uint8_t)r.flag("seq_scaling_matrix_present_flag");
    if (s->seq_scaling_matrix_present_flag)
      readScalingLists(r, "seq_scaling_list_present_flag", s->seq_scaling_list_present_flag,
                       s->chroma_format_idc != 3 ? 8 : 12, s->ScalingList4x4, s->ScalingList8x8, nullptr, nullptr);
  }
  // Also covers profiles that do not code the flag, since it is then still 0. The lists are
  // therefore filled on both paths, and parsePps can copy them without asking whether a matrix was
  // present.
  if (!s->seq_scaling_matrix_present_flag) flatLists(s->ScalingList4x4, s->ScalingList8x8);

  const uint32_t log2Fn = r.ue("log2_max_frame_num_minus4");
  s->log2_max_frame_num = (uint8_t)(log2Fn + 4);
  bad |= log2Fn > 12;
  const uint32_t pocType = r.ue("pic_order_cnt_type");
  s->pic_order_cnt_type = (uint8_t)pocType;
  bad |= pocType > 2;
  if (pocType == 0) {
    const uint32_t lsb = r.ue("log2_max_pic_order_cnt_lsb_minus4");
    s->log2_max_pic_order_cnt_lsb_minus4 = (uint8_t)lsb;
    bad |= lsb > 12;
  } else if (pocType == 1) {
    s->delta_pic_order_always_zero_flag = (uint8_t)r.flag("delta_pic_order_always_zero_flag");
    s->offset_for_non_ref_pic = r.se("offset_for_non_ref_pic");
    s->offset_for_top_to_bottom_field = r.se("offset_for_top_to_bottom_field");
    const uint32_t cycle = r.ue("num_ref_frames_in_pic_order_cnt_cycle");
    bad |= cycle > 255;
    // The clamp bounds the loop to the 256 entries of the array. The parse may then be out of step
    // with the data, but bad is already set.
    s->num_ref_frames_in_pic_order_cnt_cycle = (uint8_t)(cycle > 255 ? 255 : cycle);
    for (uint32_t i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle; ++i)
      s->offset_for_ref_frame[i] = r.se("offset_for_ref_frame", (int)i);
  }
  s->max_num_ref_frames = (uint8_t)r.ue("max_num_ref_frames");
  s->gaps_in_frame_num_value_allowed_flag = (uint8_t)r.flag("gaps_in_frame_num_value_allowed_flag");
  s->pic_width_in_mbs_minus1 = (int32_t)r.ue("pic_width_in_mbs_minus1");
  s->pic_height_in_map_units_minus1 = (int32_t)r.ue("pic_height_in_map_units_minus1");
  s->frame_mbs_only_flag = (uint8_t)r.flag("frame_mbs_only_flag");
  if (!s->frame_mbs_only_flag) s->mb_adaptive_frame_field_flag = (uint8_t)r.flag("mb_adaptive_frame_field_flag");
  s->direct_8x8_inference_flag = (uint8_t)r.flag("direct_8x8_inference_flag");
  s->frame_cropping_flag = (uint8_t)r.flag("frame_cropping_flag");
  if (s->frame_cropping_flag) {
    s->frame_crop_left_offset = (int32_t)r.ue("frame_crop_left_offset");
    s->frame_crop_right_offset = (int32_t)r.ue("frame_crop_right_offset");
    s->frame_crop_top_offset = (int32_t)r.ue("frame_crop_top_offset");
    s->frame_crop_bottom_offset = (int32_t)r.ue("frame_crop_bottom_offset");
  }
  // Lengths assumed when no HRD block is coded: 23 stands for 24 bits, since these three fields
  // hold the length minus 1, while time_offset_length is stored as it is. They must be set before
  // the VUI is read, which may replace them.
  s->hrd.initial_cpb_removal_delay_length_minus1 = 23;
  s->hrd.cpb_removal_delay_length_minus1 = 23;
  s->hrd.dpb_output_delay_length_minus1 = 23;
  s->hrd.time_offset_length = 24;
  s->vui_parameters_present_flag = (uint8_t)r.flag("vui_parameters_present_flag");
  bool cpbTooMany = false;
  if (s->vui_parameters_present_flag) readVui(r, s, &cpbTooMany);
  bad |= cpbTooMany;

  // Wild values (refused below) still give defined numbers.
  auto clamp32 = [](int64_t v) { return (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(v, INT32_MAX)); };
  const uint32_t log2Lsb = s->log2_max_pic_order_cnt_lsb_minus4 + 4u;
  // A shift by 31 or more would not fit a signed 32-bit result, so such lengths give INT32_MAX. In
  // range, a length of 4 gives 16.
  rec->MaxFrameNum = s->log2_max_frame_num <= 30 ? 1 << s->log2_max_frame_num : INT32_MAX;
  rec->MaxPicOrderCntLsb = log2Lsb <= 30 ? 1 << log2Lsb : INT32_MAX;
  rec->PicWidthInMbs = clamp32((int64_t)s->pic_width_in_mbs_minus1 + 1);
  // Map units cover two macroblock rows when frame_mbs_only_flag is 0. A coded 33 then gives (33 +
  // 1) * 2 = 68 rows, or 1088 lines; with the flag at 1 it gives 34.
  rec->FrameHeightInMbs =
      clamp32(((int64_t)s->pic_height_in_map_units_minus1 + 1) * (2 - (int64_t)s->frame_mbs_only_flag));

  const bool overrun = readPastEnd(&r.br);
  // The stamp lies outside the compared struct, so a repetition is recognised whenever it arrives,
  // and the earlier version keeps its older stamp. The new record was the last in the chain, so
  // cutting it off means clearing one link. rec is then redirected, because the range check below
  // still reads it.
  if (previous && memcmp(&previous->s, s, sizeof(SpsSyntax)) == 0) {
    free(rec);
    previous->nextVersion = nullptr;
    if (bound) *bound = previous;
    rec = previous;
  }
  if (overrun) return kParseTruncated;
  if (bad || checkSpsRanges(*rec) != kParseOk) return kParseBadValue;
  return kParseOk;
}

uint32_t checkSpsRanges(const SpsRecord& sps)
{
  const SpsSyntax& s = sps.s;
  // The sizes were read as unsigned values and cast, so one of 2^31 or more shows up here as
  // negative.
  if (s.pic_width_in_mbs_minus1 < 0 || s.pic_height_in_map_units_minus1 < 0) return kParseBadValue;
  // Level 6.2 allows 139264 macroblocks a frame; anything larger is not a picture.
  if (s.pic_width_in_mbs_minus1 >= 1024 || s.pic_height_in_map_units_minus1 >= 1024) return kParseBadValue;
  if (s.chroma_format_idc > 3 || s.bit_depth_luma_minus8 > 6 || s.bit_depth_chroma_minus8 > 6) return kParseBadValue;
  if (s.log2_max_frame_num > 16 || s.log2_max_pic_order_cnt_lsb_minus4 > 12 || s.pic_order_cnt_type > 2)
    return kParseBadValue;
  if (s.hrd.cpb_cnt_minus1 > 31) return kParseBadValue;
  if (s.frame_cropping_flag) {
    // Crop offsets count chroma samples horizontally, and vertically also field line pairs when
    // frame_mbs_only_flag is 0. For 4:2:0 frames the units are 2 by 2.
    const uint32_t cropX = (s.chroma_format_idc == 1 || s.chroma_format_idc == 2) ? 2 : 1;
    const uint32_t cropY = (2 - s.frame_mbs_only_flag) * (s.chroma_format_idc == 1 ? 2 : 1);
    const uint64_t w = 16ull * (uint32_t)sps.PicWidthInMbs, h = 16ull * (uint32_t)sps.FrameHeightInMbs;
    // At least one column and one row must remain. The sums are taken in 64 bits so that two large
    // offsets cannot wrap to a small total, and offsets that became negative in the cast turn back
    // into large values and are refused.
    if ((uint64_t)cropX * ((uint64_t)(uint32_t)s.frame_crop_left_offset + (uint32_t)s.frame_crop_right_offset) >= w ||
        (uint64_t)cropY * ((uint64_t)(uint32_t)s.frame_crop_top_offset + (uint32_t)s.frame_crop_bottom_offset) >= h)
      return kParseBadValue;
  }
  return kParseOk;
}

// Expects a set that passed checkSpsRanges, since the unsigned subtractions would wrap if the
// cropping exceeded the picture. For 68 rows of macroblocks, 4:2:0, frame_mbs_only_flag 0 and a
// bottom offset of 2, the height is 1088 - 2 * 2 * 2 = 1080.
void croppedSize(const SpsRecord& sps, uint32_t* width, uint32_t* height)
{
  const SpsSyntax& s = sps.s;
  uint32_t w = 16u * (uint32_t)sps.PicWidthInMbs, h = 16u * (uint32_t)sps.FrameHeightInMbs;
  if (s.frame_cropping_flag) {
    static const uint32_t kCropX[4] = {1, 2, 2, 1}, kCropY[4] = {1, 2, 1, 1};
    const uint32_t c = s.chroma_format_idc & 3;
    w -= kCropX[c] * (uint32_t)(s.frame_crop_left_offset + s.frame_crop_right_offset);
    h -= (2 - s.frame_mbs_only_flag) * kCropY[c] * (uint32_t)(s.frame_crop_top_offset + s.frame_crop_bottom_offset);
  }
  *width = w;
  *height = h;
}

uint32_t parsePps(const NalUnit& nal, uint32_t stamp, SpsRecord* spsStore, PpsRecord* store, PpsRecord** bound,
                  const SyntaxTrace* trace)
{
  SyntaxReader r;
  initBitReader(nal.payload, nal.size, &r.br);
  r.trace = trace;
  r.section("Picture Parameter Set");
  // The id is the first element here, so no look-ahead is needed to choose the record.
  const uint32_t ppsId = r.ue("pic_parameter_set_id");
  PpsRecord* previous = nullptr;
  PpsRecord* rec =
      chooseRecord(store, ppsId & 0xFF, [](const PpsRecord* x) { return (uint32_t)x->s.pic_parameter_set_id; },
                   &previous);
  if (!rec) return kParseNoMemory;
  if (bound) *bound = rec;
  rec->stamp = stamp;
  rec->inUse = 1;
  PpsSyntax* s = &rec->s;
  s->pic_parameter_set_id = (uint8_t)ppsId;
  const uint32_t spsId = r.ue("seq_parameter_set_id");
  s->seq_parameter_set_id = (uint8_t)spsId;
  // The binding is made at parse time with the version findSps gives for this stamp, and the
  // record keeps that pointer. On failure rec->sps stays null and the remaining fields stay 0.
  SpsRecord* sps = spsId > 31 ? nullptr : findSps(spsStore, spsId, stamp);
  if (!sps) return kParseNoSps;
  rec->sps = sps;
  if (ppsId > 255) return kParseBadValue;
  s->entropy_coding_mode_flag = (uint8_t)r.flag("entropy_coding_mode_flag");
  s->bottom_field_pic_order_in_frame_present_flag = (uint8_t)r.flag("bottom_field_pic_order_in_frame_present_flag");
  const uint32_t groups = r.ue("num_slice_groups_minus1");
  s->num_slice_groups_minus1 = (uint8_t)(groups > 255 ? 255 : groups);
  // More than one slice group would put a group map description next in the data. It is not read,
  // so parsing cannot go on past this point.
  if (groups >= 1) return kParseUnsupported;
  const uint32_t l0 = r.ue("num_ref_idx_l0_default_active_minus1");
  const uint32_t l1 = r.ue("num_ref_idx_l1_default_active_minus1");
  s->num_ref_idx_l0_default_active_minus1 = (uint8_t)l0;
  s->num_ref_idx_l1_default_active_minus1 = (uint8_t)l1;
  s->weighted_pred_flag = (uint8_t)r.flag("weighted_pred_flag");
  s->weighted_bipred_idc = (uint8_t)r.u(2, "weighted_bipred_idc");
  s->pic_init_qp_minus26 = (int8_t)r.se("pic_init_qp_minus26");
  s->pic_init_qs_minus26 = (int8_t)r.se("pic_init_qs_minus26");
  s->chroma_qp_index_offset = (int8_t)r.se("chroma_qp_index_offset");
  s->deblocking_filter_control_present_flag = (uint8_t)r.flag("deblocking_filter_control_present_flag");
  s->constrained_intra_pred_flag = (uint8_t)r.flag("constrained_intra_pred_flag");
  s->redundant_pic_cnt_present_flag = (uint8_t)r.flag("redundant_pic_cnt_present_flag");
  if (s->redundant_pic_cnt_present_flag) return kParseUnsupported;
  // The tail of the set is optional. Without it the second chroma offset equals the first, the 8x8
  // transform stays off from the zero fill, and the lists are those of the sequence set.
  if (!moreRbspData(&r.br)) {
    s->second_chroma_qp_index_offset = s->chroma_qp_index_offset;
    memcpy(s->ScalingList4x4, sps->s.ScalingList4x4, sizeof s->ScalingList4x4);
    memcpy(s->ScalingList8x8, sps->s.ScalingList8x8, sizeof s->ScalingList8x8);
  } else {
    s->transform_8x8_mode_flag = (uint8_t)r.flag("transform_8x8_mode_flag");
    s->pic_scaling_matrix_present_flag = (uint8_t)r.flag("pic_scaling_matrix_present_flag");
    if (!s->pic_scaling_matrix_present_flag) {
      memcpy(s->ScalingList4x4, sps->s.ScalingList4x4, sizeof s->ScalingList4x4);
      memcpy(s->ScalingList8x8, sps->s.ScalingList8x8, sizeof s->ScalingList8x8);
    } else {
      // 8x8 lists are coded only with the 8x8 transform on: 6 + 2 = 8 flags normally, 6 + 6 = 12
      // for 4:4:4, and 6 with the transform off.
      const int count = 6 + (s->transform_8x8_mode_flag ? (sps->s.chroma_format_idc != 3 ? 2 : 6) : 0);
      // If the sequence set had its own matrix, absent lists fall back to its lists; otherwise
      // null pointers make readScalingLists use the defaults, not the flat lists held in the
      // sequence record.
      const bool ruleB = sps->s.seq_scaling_matrix_present_flag;
      readScalingLists(r, "pic_scaling_list_present_flag", s->pic_scaling_list_present_flag, count,
                       s->ScalingList4x4, s->ScalingList8x8, ruleB ? sps->s.ScalingList4x4 : nullptr,
                       ruleB ? sps->s.ScalingList8x8 : nullptr);
    }
    s->second_chroma_qp_index_offset = (int8_t)r.se("second_chroma_qp_index_offset");
  }
  const bool overrun = readPastEnd(&r.br);
  // The bound sequence version must match too. The same bytes sent again after the sequence set
  // changed form a new version, because the chroma format and inherited lists may come from a
  // different record.
  if (previous && previous->sps == rec->sps && memcmp(&previous->s, s, sizeof(PpsSyntax)) == 0) {
    free(rec);
    previous->nextVersion = nullptr;
    if (bound) *bound = previous;
  }
  if (overrun) return kParseTruncated;
  // Tested on the 32-bit values read, as 256 would have been stored as 0.
  if (l0 > 31 || l1 > 31) return kParseBadValue;
  return kParseOk;
}

} // namespace intradec
