/* Reading a header held in memory: item getters, references, arrays, set
 * classes and the package utilities (tracks, source clips, descriptors).
 * Every value is checked against its stored size; nothing reads past an
 * item. */
#include "mxf.h"
#include "mxf_internal.h"

#include <string.h>

/* Turns the big-endian bytes of stored items into C values and follows the links between metadata
   sets. Scalar getters go through sized and array access through arrayOf; both yield pointers into
   the item's bytes, which beValue or memcpy then decode. A reference is a 16-byte instance UID
   that mxf_get_strongref resolves by scanning the header's sets. The package functions chain these
   steps from package to track, sequence, source clip and descriptor. Where a result comes back
   through an out parameter, it counts only after a return of 1. */
static uint64_t beValue(const uint8_t* p, uint16_t n)
{
  uint64_t v = 0;
  for (uint16_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

/* The length must match exactly, so an item of another width is treated like an absent one and
   callers can decode `want` bytes without a further check. A null set also gives null. */
static const uint8_t* sized(const MXFMetadataSet* s, const mxfKey* k, uint16_t want)
{
  uint16_t len = 0;
  const uint8_t* v = s ? mxf_get_item(s, k, &len) : NULL;
  return v && len == want ? v : NULL;
}

int mxf_have_item(const MXFMetadataSet* s, const mxfKey* k) { return s && mxf_get_item(s, k, NULL) != NULL; }

/* Each expansion fixes the stored width n and the C type together. The cast from the unsigned
   64-bit value gives signed types their sign back: eight 0xff bytes read through the int64_t
   getter give -1. */
#define GETTER(name, type, n)                                          \
  int name(const MXFMetadataSet* s, const mxfKey* k, type* v)          \
  {                                                                    \
    const uint8_t* p = sized(s, k, n);                                 \
    if (!p) return 0;                                                  \
    *v = (type)beValue(p, n);                                          \
    return 1;                                                          \
  }
GETTER(mxf_get_uint8_item, uint8_t, 1)
GETTER(mxf_get_uint16_item, uint16_t, 2)
GETTER(mxf_get_uint32_item, uint32_t, 4)
GETTER(mxf_get_uint64_item, uint64_t, 8)
GETTER(mxf_get_int64_item, int64_t, 8)
GETTER(mxf_get_length_item, mxfLength, 8)
GETTER(mxf_get_position_item, mxfPosition, 8)
#undef GETTER

int mxf_get_boolean_item(const MXFMetadataSet* s, const mxfKey* k, int* v)
{
  const uint8_t* p = sized(s, k, 1);
  if (!p) return 0;
  *v = p[0] != 0;
  return 1;
}

/* Stored as two 4-byte halves, numerator first. Narrowing to uint32_t before int32_t makes bit 31
   the sign, so ff ff ff ff becomes -1 and not 4294967295. A zero denominator is passed on as it
   is, so callers that divide must test for it. */
int mxf_get_rational_item(const MXFMetadataSet* s, const mxfKey* k, mxfRational* v)
{
  const uint8_t* p = sized(s, k, 8);
  if (!p) return 0;
  v->numerator = (int32_t)(uint32_t)beValue(p, 4);
  v->denominator = (int32_t)(uint32_t)beValue(p + 4, 4);
  return 1;
}

int mxf_get_ul_item(const MXFMetadataSet* s, const mxfKey* k, mxfUL* v)
{
  const uint8_t* p = sized(s, k, 16);
  if (!p) return 0;
  memcpy(v->octet, p, 16);
  return 1;
}

int mxf_get_umid_item(const MXFMetadataSet* s, const mxfKey* k, mxfUMID* v)
{
  const uint8_t* p = sized(s, k, 32);
  if (!p) return 0;
  memcpy(v->octet, p, 32);
  return 1;
}

MXFMetadataSet* mxf_find_singular_set_by_key(const MXFHeaderMetadata* hm, const mxfKey* key)
{
  return hm ? mxf_find_set_by_key(hm, key) : NULL;
}

/* Linear search, so each lookup costs up to one comparison per set of the header. The first set
   with an equal UID wins; with no match, or a null header, *out stays as it was. `uid` must point
   to at least 16 readable bytes, which is why callers check the element size first. */
int mxf_get_strongref(const MXFHeaderMetadata* hm, const uint8_t* uid, MXFMetadataSet** out)
{
  const size_t n = hm ? mxf_get_num_sets(hm) : 0;
  for (size_t i = 0; i < n; ++i) {
    MXFMetadataSet* s = mxf_get_set(hm, i);
    if (memcmp(mxf_set_instance_uid(s)->octet, uid, 16) == 0) {
      *out = s;
      return 1;
    }
  }
  return 0;
}

int mxf_get_strongref_item(const MXFMetadataSet* s, const mxfKey* k, MXFMetadataSet** target)
{
  const uint8_t* p = sized(s, k, 16);
  return p && mxf_get_strongref(mxf_set_header_metadata(s), p, target);
}

/* Splits an array item into its 8-byte head (element count, then element size, 4 bytes each) and
   the elements behind it. Count and size are stored before they are validated, so they mean
   something only when the result is not null. */
static const uint8_t* arrayOf(const MXFMetadataSet* s, const mxfKey* k, uint32_t* count, uint32_t* size)
{
  uint16_t len = 0;
  const uint8_t* p = s ? mxf_get_item(s, k, &len) : NULL;
  if (!p || len < 8) return NULL;
  *count = (uint32_t)beValue(p, 4);
  *size = (uint32_t)beValue(p + 4, 4);
  /* The product is taken in 64 bits because 0x10000 elements of 0x10000 bytes would wrap to 0 in
     32 bits and pass. Three 16-byte elements need 48 bytes, so len must be at least 56. An empty
     array is valid with whatever element size it states; longer items with spare bytes at the end
     are accepted too. */
  if ((*size == 0 && *count) || (*count && (uint64_t)*count * *size > (uint64_t)len - 8)) return NULL;
  return p + 8;
}

int mxf_get_array_item_count(const MXFMetadataSet* s, const mxfKey* k, uint32_t* count)
{
  uint32_t size = 0;
  return arrayOf(s, k, count, &size) != NULL;
}

const uint8_t* mxf_get_array_item_element(const MXFMetadataSet* s, const mxfKey* k, uint32_t index,
                                          uint32_t* elementSize)
{
  uint32_t count = 0, size = 0;
  const uint8_t* p = arrayOf(s, k, &count, &size);
  if (!p || index >= count) return NULL;
  if (elementSize) *elementSize = size;
  return p + (size_t)index * size;
}

/* Class tree of the sets the reader tells apart: each set's parent. */
static const struct {
  const mxfKey* set;
  const mxfKey* parent;
} kParents[] = {
    {&MXF_SET_K(MPEGVideoDescriptor), &MXF_SET_K(CDCIEssenceDescriptor)},
    {&MXF_SET_K(CDCIEssenceDescriptor), &MXF_SET_K(GenericPictureEssenceDescriptor)},
    {&MXF_SET_K(RGBAEssenceDescriptor), &MXF_SET_K(GenericPictureEssenceDescriptor)},
    {&MXF_SET_K(AES3AudioDescriptor), &MXF_SET_K(WaveAudioDescriptor)},
    {&MXF_SET_K(WaveAudioDescriptor), &MXF_SET_K(GenericSoundEssenceDescriptor)},
    {&MXF_SET_K(ANCDataDescriptor), &MXF_SET_K(GenericDataEssenceDescriptor)},
    {&MXF_SET_K(VBIDataDescriptor), &MXF_SET_K(GenericDataEssenceDescriptor)},
};

/* Octet 7, the version byte of the key, is left out of the comparison, so sets written under
   different registry versions count as the same class. */
static int sameSet(const mxfKey* a, const mxfKey* b)
{
  return memcmp(a->octet, b->octet, 7) == 0 && memcmp(a->octet + 8, b->octet + 8, 8) == 0;
}

/* Climbs from the set's own key through kParents, and a class counts as a subclass of itself. An
   MPEGVideoDescriptor tested for GenericPictureEssenceDescriptor matches at the third step, by way
   of CDCIEssenceDescriptor. A class without a row in the table ends the climb, so a new descriptor
   class needs its row there to be recognised by its parents. */
int mxf_set_is_subclass_of(const MXFMetadataSet* s, const mxfKey* setKey)
{
  if (!s) return 0;
  const mxfKey* k = mxf_set_key(s);
  /* The bound ends the walk even if a table edit introduced a cycle. */
  for (int depth = 0; k && depth < 8; ++depth) {
    if (sameSet(k, setKey)) return 1;
    const mxfKey* up = NULL;
    for (size_t i = 0; i < sizeof kParents / sizeof kParents[0]; ++i)
      if (sameSet(kParents[i].set, k)) up = kParents[i].parent;
    k = up;
  }
  return 0;
}

int mxf_uu_get_package_tracks(const MXFMetadataSet* package, MXFArrayItemIterator* iter)
{
  uint32_t count = 0;
  CHK(mxf_get_array_item_count(package, &MXF_ITEM_K(GenericPackage, Tracks), &count));
  iter->package = package;
  iter->next = 0;
  iter->count = count;
  return 1;
}

/* Returns 0 both at the end and for a track whose reference does not resolve. Callers that want to
   skip the latter compare iter->next with iter->count. */
int mxf_uu_next_track(const MXFHeaderMetadata* hm, MXFArrayItemIterator* iter, MXFMetadataSet** track)
{
  if (iter->next >= iter->count) return 0;
  uint32_t size = 0;
  /* The index moves on before the lookup, so a failed element is consumed and a retrying loop
     still ends. */
  const uint8_t* uid =
      mxf_get_array_item_element(iter->package, &MXF_ITEM_K(GenericPackage, Tracks), iter->next++, &size);
  return uid && size == 16 && mxf_get_strongref(hm, uid, track);
}

/* A track's sequence, and its first source clip (the sequence itself when
 * it is one). */
static int trackSequence(const MXFMetadataSet* track, MXFMetadataSet** seq)
{
  return mxf_get_strongref_item(track, &MXF_ITEM_K(GenericTrack, Sequence), seq);
}

int mxf_uu_get_track_datadef(const MXFMetadataSet* track, mxfUL* dataDef)
{
  MXFMetadataSet* seq = NULL;
  return trackSequence(track, &seq) && mxf_get_ul_item(seq, &MXF_ITEM_K(StructuralComponent, DataDefinition), dataDef);
}

int mxf_uu_get_track_duration(const MXFMetadataSet* track, mxfLength* duration)
{
  MXFMetadataSet* seq = NULL;
  return trackSequence(track, &seq) && mxf_get_length_item(seq, &MXF_ITEM_K(StructuralComponent, Duration), duration);
}

/* Takes the first component that resolves to a SourceClip and passes over others, such as
   unresolved references. Without any clip the call logs and fails. */
int mxf_uu_get_track_reference(const MXFMetadataSet* track, mxfUMID* packageUID, uint32_t* trackID)
{
  MXFMetadataSet* seq = NULL;
  CHK(trackSequence(track, &seq));
  MXFMetadataSet* clip = NULL;
  if (mxf_set_is_subclass_of(seq, &MXF_SET_K(SourceClip))) {
    clip = seq;
  } else {
    uint32_t count = 0;
    CHK(mxf_get_array_item_count(seq, &MXF_ITEM_K(Sequence, StructuralComponents), &count));
    for (uint32_t i = 0; i < count && !clip; ++i) {
      uint32_t size = 0;
      const uint8_t* uid = mxf_get_array_item_element(seq, &MXF_ITEM_K(Sequence, StructuralComponents), i, &size);
      MXFMetadataSet* c = NULL;
      if (uid && size == 16 && mxf_get_strongref(mxf_set_header_metadata(seq), uid, &c) &&
          mxf_set_is_subclass_of(c, &MXF_SET_K(SourceClip)))
        clip = c;
    }
  }
  CHK(clip);
  CHK(mxf_get_umid_item(clip, &MXF_ITEM_K(SourceClip, SourcePackageID), packageUID));
  CHK(mxf_get_uint32_item(clip, &MXF_ITEM_K(SourceClip, SourceTrackID), trackID));
  return 1;
}

int mxf_uu_get_referenced_package(const MXFHeaderMetadata* hm, const mxfUMID* packageUID, MXFMetadataSet** package)
{
  const size_t n = hm ? mxf_get_num_sets(hm) : 0;
  for (size_t i = 0; i < n; ++i) {
    MXFMetadataSet* s = mxf_get_set(hm, i);
    mxfUMID id;
    /* The order of the tests matters: `id` is filled by the getter, so it may be compared only
       after that succeeded. */
    if ((mxf_set_is_subclass_of(s, &MXF_SET_K(SourcePackage)) || mxf_set_is_subclass_of(s, &MXF_SET_K(MaterialPackage))) &&
        mxf_get_umid_item(s, &MXF_ITEM_K(GenericPackage, PackageUID), &id) && memcmp(id.octet, packageUID->octet, 32) == 0) {
      *package = s;
      return 1;
    }
  }
  return 0;
}

int mxf_uu_get_referenced_track(const MXFHeaderMetadata* hm, const mxfUMID* packageUID, uint32_t trackID,
                                MXFMetadataSet** track)
{
  MXFMetadataSet* package = NULL;
  CHK(mxf_uu_get_referenced_package(hm, packageUID, &package));
  MXFArrayItemIterator it;
  CHK(mxf_uu_get_package_tracks(package, &it));
  MXFMetadataSet* t = NULL;
  while (it.next < it.count) {
    /* An unresolved track is skipped, so one broken reference does not hide the tracks after it. */
    if (!mxf_uu_next_track(hm, &it, &t)) continue;
    uint32_t id = 0;
    if (mxf_get_uint32_item(t, &MXF_ITEM_K(GenericTrack, TrackID), &id) && id == trackID) {
      *track = t;
      return 1;
    }
  }
  return 0;
}

/* A single descriptor is returned whatever trackID is, since there is nothing to choose from. Only
   a MultipleDescriptor is searched, for the sub-descriptor whose LinkedTrackID equals trackID;
   those that do not resolve or lack that item are passed over. */
int mxf_uu_get_track_descriptor(const MXFMetadataSet* package, uint32_t trackID, MXFMetadataSet** descriptor)
{
  MXFMetadataSet* d = NULL;
  CHK(mxf_get_strongref_item(package, &MXF_ITEM_K(SourcePackage, Descriptor), &d));
  if (!mxf_set_is_subclass_of(d, &MXF_SET_K(MultipleDescriptor))) {
    *descriptor = d;
    return 1;
  }
  uint32_t count = 0;
  CHK(mxf_get_array_item_count(d, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), &count));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    const uint8_t* uid = mxf_get_array_item_element(d, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), i, &size);
    MXFMetadataSet* sub = NULL;
    uint32_t linked = 0;
    if (uid && size == 16 && mxf_get_strongref(mxf_set_header_metadata(d), uid, &sub) &&
        mxf_get_uint32_item(sub, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), &linked) && linked == trackID) {
      *descriptor = sub;
      return 1;
    }
  }
  return 0;
}

/* Data definitions (SMPTE RP 224): 06.0e.2b.34.04.01.01.vv.01.03.02.0a.0b. */
static int dataDefIs(const mxfUL* d, uint8_t a, uint8_t b)
{
  static const uint8_t head[4] = {0x06, 0x0e, 0x2b, 0x34};
  return memcmp(d->octet, head, 4) == 0 && d->octet[8] == 0x01 && d->octet[9] == 0x03 && d->octet[10] == 0x02 &&
         d->octet[11] == a && d->octet[12] == b;
}

/* Octets 4 to 7 and those after octet 12 are not compared, so labels differing only there give the
   same answer. Picture and sound share octet 11 (0x02) and part at octet 12: 0x01 against 0x02. */
int mxf_is_picture(const mxfUL* d) { return dataDefIs(d, 0x02, 0x01); }
int mxf_is_sound(const mxfUL* d) { return dataDefIs(d, 0x02, 0x02); }
int mxf_is_timecode(const mxfUL* d) { return dataDefIs(d, 0x01, 0x01); }
