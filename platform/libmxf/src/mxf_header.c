/* The data model and header metadata: sets of local-tagged items, the
 * primer pack that names every tag, strong and weak references. */
#include "mxf.h"
#include "mxf_internal.h"

#include <stdlib.h>
#include <string.h>

#define SET_KEY(b) {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, b, 0x00}}
#define MXF_SET_DEF(n, b) const mxfKey g_##n##_set_key = SET_KEY(b);
MXF_SET_LIST(MXF_SET_DEF)
#undef MXF_SET_DEF

#define MXF_ITEM_DEF(s, n, tag, t, b8, b9, b10, b11, b12, b13, b14, b15, v) \
  const mxfKey g_##s##_##n##_item_key = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, v, b8, b9, b10, b11, b12, b13, b14, b15}};
MXF_ITEM_LIST(MXF_ITEM_DEF)
#undef MXF_ITEM_DEF

#define MXF_ITEM_ROW(s, n, tag, t, b8, b9, b10, b11, b12, b13, b14, b15, v) \
  {#s, #n, tag, MXF_T_##t, {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, v, b8, b9, b10, b11, b12, b13, b14, b15}}},
static const MXFItemDef kItems[] = {MXF_ITEM_LIST(MXF_ITEM_ROW)};
#undef MXF_ITEM_ROW


typedef struct SetDef {
  const char* name;
  mxfKey key, parent;
} SetDef;

struct MXFDataModel {
  int finalised;
  MXFItemDef* items; /* registered */
  size_t itemCount, itemCapacity;
  SetDef* sets;
  size_t setCount, setCapacity;
  mxfLocalTag nextDynamicTag;
};

int mxf_load_data_model(MXFDataModel** dm)
{
  *dm = (MXFDataModel*)calloc(1, sizeof **dm);
  if (*dm) (*dm)->nextDynamicTag = 0xffff;
  return *dm != NULL;
}

int mxf_finalise_data_model(MXFDataModel* dm)
{
  dm->finalised = 1;
  return 1;
}

void mxf_free_data_model(MXFDataModel** dm)
{
  if (!dm || !*dm) return;
  free((*dm)->items);
  free((*dm)->sets);
  free(*dm);
  *dm = NULL;
}

static int sameButVersion(const mxfKey* a, const mxfKey* b)
{
  return memcmp(a->octet, b->octet, 7) == 0 && memcmp(a->octet + 8, b->octet + 8, 8) == 0;
}

const MXFItemDef* mxf_find_item_def_any_version(const MXFDataModel* dm, const mxfKey* key)
{
  (void)dm;
  for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i)
    if (sameButVersion(&kItems[i].key, key)) return &kItems[i];
  return NULL;
}

#define MXF_SET_ROW(n, b) {#n, SET_KEY(b)},
static const MXFSetDef kSets[] = {MXF_SET_LIST(MXF_SET_ROW)};
#undef MXF_SET_ROW

const MXFSetDef* mxf_find_set_def(const MXFDataModel* dm, const mxfKey* key)
{
  (void)dm;
  for (size_t i = 0; i < sizeof kSets / sizeof kSets[0]; ++i)
    if (sameButVersion(&kSets[i].key, key)) return &kSets[i];
  return NULL;
}

/* The ARRI extension of the data model lives in its tables. */
int mxf_arri_load_extensions(MXFDataModel* dm) { return dm != NULL; }

const MXFItemDef* mxf_find_item_def(const MXFDataModel* dm, const mxfKey* key)
{
  for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i)
    if (mxf_equals_key(&kItems[i].key, key)) return &kItems[i];
  for (size_t i = 0; dm && i < dm->itemCount; ++i)
    if (mxf_equals_key(&dm->items[i].key, key)) return &dm->items[i];
  return NULL;
}

/* Room for one more element of size `size` in an array of `count`: the
 * array itself or a larger one (null when no memory is left). */
static void* growArray(void* items, size_t count, size_t* capacity, size_t size, size_t first)
{
  if (count < *capacity) return items;
  const size_t cap = *capacity ? *capacity * 2 : first;
  void* grown = realloc(items, cap * size);
  if (grown) *capacity = cap;
  return grown;
}

static const mxfKey kBaselineSets[] = {
#define MXF_SET_ROW(n, b) SET_KEY(b),
    MXF_SET_LIST(MXF_SET_ROW)
#undef MXF_SET_ROW
    /* the abstract sets extensions derive from */
    SET_KEY(0x01), /* InterchangeObject */
    SET_KEY(0x02), /* StructuralComponent */
    SET_KEY(0x25), /* FileDescriptor */
    SET_KEY(0x27), /* GenericPictureEssenceDescriptor */
};

static int knownSet(const MXFDataModel* dm, const mxfKey* key)
{
  for (size_t i = 0; i < sizeof kBaselineSets / sizeof kBaselineSets[0]; ++i)
    if (mxf_equals_key(&kBaselineSets[i], key)) return 1;
  for (size_t i = 0; i < dm->setCount; ++i)
    if (mxf_equals_key(&dm->sets[i].key, key)) return 1;
  return 0;
}

int mxf_register_set_def(MXFDataModel* dm, const char* name, const mxfKey* parent, const mxfKey* key)
{
  if (dm->finalised || !knownSet(dm, parent)) {
    mxf_log_error("Set %s cannot be registered (%s)\n", name, dm->finalised ? "data model finalised" : "unknown parent");
    return 0;
  }
  if (knownSet(dm, key)) return 1;
  SetDef* sets = (SetDef*)growArray(dm->sets, dm->setCount, &dm->setCapacity, sizeof *sets, 8);
  CHK(sets);
  dm->sets = sets;
  SetDef* s = &dm->sets[dm->setCount++];
  s->name = name;
  s->key = *key;
  s->parent = *parent;
  return 1;
}

int mxf_register_item_def(MXFDataModel* dm, const char* name, const mxfKey* set, const mxfKey* key, mxfLocalTag tag,
                          MXFItemType type)
{
  if (dm->finalised || !knownSet(dm, set)) {
    mxf_log_error("Item %s cannot be registered (%s)\n", name, dm->finalised ? "data model finalised" : "unknown set");
    return 0;
  }
  const MXFItemDef* known = mxf_find_item_def(dm, key);
  if (known) {
    if (known->type == type) return 1;
    mxf_log_error("Item %s is known with another type\n", name);
    return 0;
  }
  if (tag == 0 && dm->nextDynamicTag < 0x8000) {
    mxf_log_error("Item %s: no dynamic tag left\n", name);
    return 0;
  }
  /* Sets already made point at the defs: they may move only before the
   * model is in use, which finalising ends. */
  MXFItemDef* items = (MXFItemDef*)growArray(dm->items, dm->itemCount, &dm->itemCapacity, sizeof *items, 16);
  CHK(items);
  dm->items = items;
  MXFItemDef* d = &dm->items[dm->itemCount++];
  d->set = "";
  for (size_t i = 0; i < dm->setCount; ++i)
    if (mxf_equals_key(&dm->sets[i].key, set)) d->set = dm->sets[i].name;
  d->name = name;
  d->tag = tag ? tag : dm->nextDynamicTag--;
  d->type = type;
  d->key = *key;
  return 1;
}

#define HDCAM_SET(b) {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, b, 0x00}}
const mxfKey g_MPEG4SubDescriptor_set_key = HDCAM_SET(0x68);
const mxfKey g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x09, 0x06, 0x01, 0x01, 0x04, 0x06, 0x10, 0x00, 0x00}};
#define MXF_HDCAM_ITEM_DEF(n, b, t) \
  const mxfKey g_MPEG4SubDescriptor_##n##_item_key = {                                            \
      {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x06, 0x02, 0x02, b, 0x00, 0x00}};
MXF_HDCAM_ITEM_LIST(MXF_HDCAM_ITEM_DEF)
#undef MXF_HDCAM_ITEM_DEF

int mxf_hdcam_load_extensions(MXFDataModel* dm)
{
  const mxfKey interchange = SET_KEY(0x01), component = SET_KEY(0x02);
#define REG(x)                                                 \
  do {                                                         \
    if (!(x)) {                                                \
      mxf_log_error("'%s' failed\n", #x);                      \
      return 0;                                                \
    }                                                          \
  } while (0)
  REG(mxf_register_set_def(dm, "Filler", &component, &g_Filler_set_key));
  REG(mxf_register_item_def(dm, "MPEG4SubDescriptorLink", &g_RGBAEssenceDescriptor_set_key,
                            &g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key, 0, MXF_T_ARRAY));
  REG(mxf_register_item_def(dm, "MPEG4SubDescriptorLink", &g_CDCIEssenceDescriptor_set_key,
                            &g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key, 0, MXF_T_ARRAY));
  REG(mxf_register_set_def(dm, "MPEG4SubDescriptor", &interchange, &g_MPEG4SubDescriptor_set_key));
#define MXF_HDCAM_ITEM_REG(n, b, t) \
  REG(mxf_register_item_def(dm, #n, &g_MPEG4SubDescriptor_set_key, &g_MPEG4SubDescriptor_##n##_item_key, 0, MXF_T_##t));
  MXF_HDCAM_ITEM_LIST(MXF_HDCAM_ITEM_REG)
#undef MXF_HDCAM_ITEM_REG
#undef REG
  return 1;
}

const mxfKey g_AVCSubDescriptor_set_key = HDCAM_SET(0x6e);
#define MXF_AVC_ITEM_DEF(n, b, t) \
  const mxfKey g_AVCSubDescriptor_##n##_item_key = {                                              \
      {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x01, 0x06, 0x06, 0x01, b, 0x00, 0x00}};
MXF_AVC_ITEM_LIST(MXF_AVC_ITEM_DEF)
#undef MXF_AVC_ITEM_DEF

int mxf_avc_load_extensions(MXFDataModel* dm)
{
  const mxfKey interchange = SET_KEY(0x01);
  int ok = mxf_register_item_def(dm, "SubDescriptors", &g_CDCIEssenceDescriptor_set_key,
                                 &g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key, 0, MXF_T_ARRAY) &&
           mxf_register_item_def(dm, "SubDescriptors", &g_RGBAEssenceDescriptor_set_key,
                                 &g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key, 0, MXF_T_ARRAY) &&
           mxf_register_set_def(dm, "AVCSubDescriptor", &interchange, &g_AVCSubDescriptor_set_key);
#define MXF_AVC_ITEM_REG(n, b, t) \
  ok = ok && mxf_register_item_def(dm, #n, &g_AVCSubDescriptor_set_key, &g_AVCSubDescriptor_##n##_item_key, 0, MXF_T_##t);
  MXF_AVC_ITEM_LIST(MXF_AVC_ITEM_REG)
#undef MXF_AVC_ITEM_REG
  if (!ok) mxf_log_error("The AVC sub-descriptor cannot be registered\n");
  return ok;
}

/* ------------------------------------------------------------------------ */

typedef struct Item {
  const MXFItemDef* def;
  uint8_t* value;
  uint16_t len;
} Item;

struct MXFMetadataSet {
  const MXFDataModel* dm;
  MXFHeaderMetadata* hm;
  mxfKey key;
  mxfUUID instanceUID;
  Item* items;
  size_t count;
  size_t capacity;
};

/* A primer entry that no set item brings in (the Avid metadictionary
 * names every property it defines). */
typedef struct PrimerExtra {
  mxfKey key;
  mxfLocalTag tag;
} PrimerExtra;

struct MXFHeaderMetadata {
  MXFDataModel* dm;
  MXFMetadataSet** sets;
  size_t count;
  size_t capacity;
  uint64_t writtenSize; /* 0 until the first write */
  PrimerExtra* extras;
  size_t extraCount, extraCapacity;
  mxfLocalTag nextDynamicTag;
};

int mxf_create_header_metadata(MXFHeaderMetadata** hm, MXFDataModel* dm)
{
  /* Registration may move the model's definitions: sets come after it. */
  CHK(!dm || dm->finalised);
  *hm = (MXFHeaderMetadata*)calloc(1, sizeof **hm);
  CHK(*hm);
  (*hm)->dm = dm;
  (*hm)->nextDynamicTag = dm ? dm->nextDynamicTag : 0xffff;
  return 1;
}

static void freeSet(MXFMetadataSet* s)
{
  for (size_t i = 0; i < s->count; ++i) free(s->items[i].value);
  free(s->items);
  free(s);
}

void mxf_free_header_metadata(MXFHeaderMetadata** hm)
{
  if (!hm || !*hm) return;
  for (size_t i = 0; i < (*hm)->count; ++i) freeSet((*hm)->sets[i]);
  free((*hm)->sets);
  free((*hm)->extras);
  free(*hm);
  *hm = NULL;
}

int mxf_create_set(MXFHeaderMetadata* hm, const mxfKey* key, MXFMetadataSet** out)
{
  MXFMetadataSet** sets = (MXFMetadataSet**)mxf_grow_pointers(hm->sets, hm->count, &hm->capacity, 32);
  CHK(sets);
  hm->sets = sets;
  MXFMetadataSet* s = (MXFMetadataSet*)calloc(1, sizeof *s);
  CHK(s);
  s->dm = hm->dm;
  s->key = *key;
  s->hm = hm;
  mxf_generate_uuid(&s->instanceUID);
  hm->sets[hm->count++] = s;
  *out = s;
  return mxf_set_uuid_item(s, &MXF_ITEM_K(InterchangeObject, InstanceUID), &s->instanceUID);
}

int mxf_add_read_set(MXFHeaderMetadata* hm, const mxfKey* key, const mxfUUID* instanceUID, MXFMetadataSet** out)
{
  CHK(mxf_create_set(hm, key, out));
  (*out)->instanceUID = *instanceUID;
  return mxf_set_uuid_item(*out, &MXF_ITEM_K(InterchangeObject, InstanceUID), instanceUID);
}

MXFHeaderMetadata* mxf_set_header_metadata(const MXFMetadataSet* s) { return s->hm; }

const mxfUUID* mxf_set_instance_uid(const MXFMetadataSet* s) { return &s->instanceUID; }
const mxfKey* mxf_set_key(const MXFMetadataSet* s) { return &s->key; }
size_t mxf_get_num_sets(const MXFHeaderMetadata* hm) { return hm->count; }
MXFMetadataSet* mxf_get_set(const MXFHeaderMetadata* hm, size_t i) { return i < hm->count ? hm->sets[i] : NULL; }

int mxf_clone_set(MXFHeaderMetadata* hm, const MXFMetadataSet* source, MXFMetadataSet** copy)
{
  MXFMetadataSet* s = NULL;
  CHK(mxf_create_set(hm, &source->key, &s));
  *copy = s;
  for (size_t i = 0; i < source->count; ++i) {
    const Item* it = &source->items[i];
    if (mxf_equals_key(&it->def->key, &MXF_ITEM_K(InterchangeObject, InstanceUID))) continue;
    CHK(mxf_set_item(s, &it->def->key, it->value, it->len));
  }
  return 1;
}

int mxf_link_set(MXFHeaderMetadata* hm, MXFMetadataSet* set)
{
  for (size_t i = 0; i < hm->count; ++i) CHK(hm->sets[i] != set);
  MXFMetadataSet** sets = (MXFMetadataSet**)mxf_grow_pointers(hm->sets, hm->count, &hm->capacity, 32);
  CHK(sets);
  hm->sets = sets;
  hm->sets[hm->count++] = set;
  return 1;
}

int mxf_unlink_set(MXFHeaderMetadata* hm, const MXFMetadataSet* set)
{
  for (size_t i = 0; i < hm->count; ++i) {
    if (hm->sets[i] != set) continue;
    memmove(&hm->sets[i], &hm->sets[i + 1], (hm->count - i - 1) * sizeof *hm->sets);
    --hm->count;
    return 1;
  }
  return 0;
}

MXFMetadataSet* mxf_find_set_by_key(const MXFHeaderMetadata* hm, const mxfKey* key)
{
  for (size_t i = 0; i < hm->count; ++i)
    if (mxf_equals_key(&hm->sets[i]->key, key)) return hm->sets[i];
  return NULL;
}

static Item* findItem(const MXFMetadataSet* s, const mxfKey* key)
{
  for (size_t i = 0; i < s->count; ++i)
    if (mxf_equals_key(&s->items[i].def->key, key)) return &s->items[i];
  return NULL;
}

int mxf_set_item(MXFMetadataSet* s, const mxfKey* key, const uint8_t* value, uint16_t len)
{
  Item* it = findItem(s, key);
  if (!it) {
    const MXFItemDef* def = mxf_find_item_def(s->dm, key);
    CHK(def);
    Item* items = (Item*)growArray(s->items, s->count, &s->capacity, sizeof *items, 16);
    CHK(items);
    s->items = items;
    it = &s->items[s->count++];
    it->def = def;
    it->value = NULL;
    it->len = 0;
  }
  uint8_t* copy = (uint8_t*)malloc(len ? len : 1);
  CHK(copy);
  if (len) memcpy(copy, value, len);
  free(it->value);
  it->value = copy;
  it->len = len;
  return 1;
}

const uint8_t* mxf_get_item(const MXFMetadataSet* s, const mxfKey* key, uint16_t* len)
{
  const Item* it = findItem(s, key);
  if (!it) return NULL;
  if (len) *len = it->len;
  return it->value;
}

static void be(uint8_t* p, uint64_t v, int n)
{
  for (int i = 0; i < n; ++i) p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

int mxf_set_uint8_item(MXFMetadataSet* s, const mxfKey* k, uint8_t v) { return mxf_set_item(s, k, &v, 1); }

int mxf_set_uint16_item(MXFMetadataSet* s, const mxfKey* k, uint16_t v)
{
  uint8_t b[2];
  be(b, v, 2);
  return mxf_set_item(s, k, b, 2);
}

int mxf_set_uint32_item(MXFMetadataSet* s, const mxfKey* k, uint32_t v)
{
  uint8_t b[4];
  be(b, v, 4);
  return mxf_set_item(s, k, b, 4);
}

int mxf_set_uint64_item(MXFMetadataSet* s, const mxfKey* k, uint64_t v)
{
  uint8_t b[8];
  be(b, v, 8);
  return mxf_set_item(s, k, b, 8);
}

int mxf_set_int32_item(MXFMetadataSet* s, const mxfKey* k, int32_t v) { return mxf_set_uint32_item(s, k, (uint32_t)v); }
int mxf_set_int64_item(MXFMetadataSet* s, const mxfKey* k, int64_t v) { return mxf_set_uint64_item(s, k, (uint64_t)v); }
int mxf_set_boolean_item(MXFMetadataSet* s, const mxfKey* k, int v) { return mxf_set_uint8_item(s, k, v ? 1 : 0); }
int mxf_set_length_item(MXFMetadataSet* s, const mxfKey* k, mxfLength v) { return mxf_set_int64_item(s, k, v); }
int mxf_set_position_item(MXFMetadataSet* s, const mxfKey* k, mxfPosition v) { return mxf_set_int64_item(s, k, v); }

int mxf_set_rational_item(MXFMetadataSet* s, const mxfKey* k, const mxfRational* v)
{
  uint8_t b[8];
  be(b, (uint32_t)v->numerator, 4);
  be(b + 4, (uint32_t)v->denominator, 4);
  return mxf_set_item(s, k, b, 8);
}

int mxf_set_timestamp_item(MXFMetadataSet* s, const mxfKey* k, const mxfTimestamp* v)
{
  uint8_t b[8];
  be(b, (uint16_t)v->year, 2);
  b[2] = v->month;
  b[3] = v->day;
  b[4] = v->hour;
  b[5] = v->min;
  b[6] = v->sec;
  b[7] = v->qmsec;
  return mxf_set_item(s, k, b, 8);
}

int mxf_set_ul_item(MXFMetadataSet* s, const mxfKey* k, const mxfUL* v) { return mxf_set_item(s, k, v->octet, 16); }
int mxf_set_uuid_item(MXFMetadataSet* s, const mxfKey* k, const mxfUUID* v) { return mxf_set_item(s, k, v->octet, 16); }
int mxf_set_umid_item(MXFMetadataSet* s, const mxfKey* k, const mxfUMID* v) { return mxf_set_item(s, k, v->octet, 32); }

int mxf_set_utf16string_item(MXFMetadataSet* s, const mxfKey* k, const char* utf8, uint16_t maxChars)
{
  uint16_t units[512];
  size_t n = 0;
  const unsigned char* p = (const unsigned char*)utf8;
  while (*p && n < 510) {
    uint32_t c = *p++;
    if (c >= 0xC0) {
      int extra = c >= 0xF0 ? 3 : (c >= 0xE0 ? 2 : 1);
      c &= extra == 3 ? 0x07 : (extra == 2 ? 0x0F : 0x1F);
      while (extra-- && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
    } else if (c >= 0x80) {
      c = 0xFFFD;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      units[n++] = (uint16_t)(0xD800 | (c >> 10));
      units[n++] = (uint16_t)(0xDC00 | (c & 0x3FF));
    } else {
      units[n++] = (uint16_t)c;
    }
  }
  size_t slots = maxChars ? maxChars : n;
  CHK(n <= slots && slots <= 512);
  uint8_t b[1024];
  memset(b, 0, slots * 2);
  for (size_t i = 0; i < n; ++i) be(b + 2 * i, units[i], 2);
  return mxf_set_item(s, k, b, (uint16_t)(slots * 2));
}

int mxf_set_strongref_item(MXFMetadataSet* s, const mxfKey* k, const MXFMetadataSet* t)
{
  return mxf_set_uuid_item(s, k, &t->instanceUID);
}

int mxf_set_weakref_item(MXFMetadataSet* s, const mxfKey* k, const MXFMetadataSet* t)
{
  return mxf_set_uuid_item(s, k, &t->instanceUID);
}

int mxf_set_empty_array_item(MXFMetadataSet* s, const mxfKey* k, uint32_t elementSize)
{
  uint8_t b[8];
  be(b, 0, 4);
  be(b + 4, elementSize, 4);
  return mxf_set_item(s, k, b, 8);
}

int mxf_alloc_array_item_elements(MXFMetadataSet* s, const mxfKey* k, uint32_t elementSize, uint32_t count,
                                  uint8_t** elements)
{
  const uint64_t len = 8ull + (uint64_t)elementSize * count;
  CHK(len <= 0xFFFF);
  uint8_t* b = (uint8_t*)calloc(1, (size_t)len);
  CHK(b);
  be(b, count, 4);
  be(b + 4, elementSize, 4);
  int ok = mxf_set_item(s, k, b, (uint16_t)len);
  free(b);
  CHK(ok);
  Item* it = findItem(s, k);
  *elements = it->value + 8;
  return 1;
}

static int appendElement(MXFMetadataSet* s, const mxfKey* k, const uint8_t* el, uint32_t size)
{
  Item* it = findItem(s, k);
  if (!it) CHK(mxf_set_empty_array_item(s, k, size));
  it = findItem(s, k);
  CHK(it->len >= 8);
  const uint32_t count = ((uint32_t)it->value[0] << 24) | ((uint32_t)it->value[1] << 16) |
                         ((uint32_t)it->value[2] << 8) | it->value[3];
  CHK((uint32_t)it->len + size <= 0xFFFF);
  uint8_t* b = (uint8_t*)malloc((size_t)it->len + size);
  CHK(b);
  memcpy(b, it->value, it->len);
  memcpy(b + it->len, el, size);
  be(b, count + 1, 4);
  be(b + 4, size, 4);
  int ok = mxf_set_item(s, k, b, (uint16_t)(it->len + size));
  free(b);
  return ok;
}

int mxf_add_array_item_strongref(MXFMetadataSet* s, const mxfKey* k, const MXFMetadataSet* t)
{
  return appendElement(s, k, t->instanceUID.octet, 16);
}

int mxf_add_array_item_ul(MXFMetadataSet* s, const mxfKey* k, const mxfUL* ul) { return appendElement(s, k, ul->octet, 16); }

/* ------------------------------------------------------------------------ */

/* The primer: distinct items of every set in first-use order, then the
 * registered entries no set uses. Null with *n = 0 when memory is short. */
typedef struct PrimerEntry {
  mxfLocalTag tag;
  const mxfKey* key;
} PrimerEntry;

static PrimerEntry* primerEntries(const MXFHeaderMetadata* hm, size_t* n)
{
  size_t max = hm->extraCount;
  for (size_t i = 0; i < hm->count; ++i) max += hm->sets[i]->count;
  *n = 0;
  PrimerEntry* out = (PrimerEntry*)malloc((max ? max : 1) * sizeof *out);
  if (!out) return NULL;
  const MXFItemDef** seen = (const MXFItemDef**)malloc((max ? max : 1) * sizeof *seen);
  if (!seen) {
    free(out);
    return NULL;
  }
  size_t nSeen = 0;
  for (size_t i = 0; i < hm->count; ++i) {
    const MXFMetadataSet* s = hm->sets[i];
    for (size_t j = 0; j < s->count; ++j) {
      size_t k = 0;
      /* By key: a set lent by another header brings that data model's definitions. */
      while (k < nSeen && seen[k] != s->items[j].def && !mxf_equals_key(&seen[k]->key, &s->items[j].def->key)) ++k;
      if (k < nSeen) continue;
      seen[nSeen++] = s->items[j].def;
      out[*n].tag = s->items[j].def->tag;
      out[(*n)++].key = &s->items[j].def->key;
    }
  }
  for (size_t e = 0; e < hm->extraCount; ++e) {
    size_t k = 0;
    while (k < nSeen && !mxf_equals_key(&seen[k]->key, &hm->extras[e].key)) ++k;
    if (k < nSeen) continue;
    out[*n].tag = hm->extras[e].tag;
    out[(*n)++].key = &hm->extras[e].key;
  }
  free(seen);
  return out;
}

int mxf_register_primer_entry(MXFHeaderMetadata* hm, const mxfKey* key, mxfLocalTag tag, mxfLocalTag* assigned)
{
  /* An item the data model knows keeps its tag, so that sets using it and
   * the entry agree. */
  const MXFItemDef* def = mxf_find_item_def(hm->dm, key);
  mxfLocalTag use = def ? def->tag : tag;
  for (size_t e = 0; !def && e < hm->extraCount; ++e)
    if (mxf_equals_key(&hm->extras[e].key, key)) {
      if (assigned) *assigned = hm->extras[e].tag;
      return 1;
    }
  if (use == 0) {
    if (hm->nextDynamicTag < 0x8000) {
      mxf_log_error("Primer: no dynamic tag left\n");
      return 0;
    }
    use = hm->nextDynamicTag--;
  } else if (!def) {
    for (size_t e = 0; e < hm->extraCount; ++e)
      if (hm->extras[e].tag == use) {
        mxf_log_error("Primer: local tag 0x%04x already names another item\n", use);
        return 0;
      }
  }
  PrimerExtra* extras = (PrimerExtra*)growArray(hm->extras, hm->extraCount, &hm->extraCapacity, sizeof *extras, 64);
  CHK(extras);
  hm->extras = extras;
  hm->extras[hm->extraCount].key = *key;
  hm->extras[hm->extraCount++].tag = use;
  if (assigned) *assigned = use;
  return 1;
}

static uint64_t setValueSize(const MXFMetadataSet* s)
{
  uint64_t v = 0;
  for (size_t j = 0; j < s->count; ++j) v += 4u + s->items[j].len;
  return v;
}

uint64_t mxf_header_metadata_size(MXFFile* f, const MXFHeaderMetadata* hm)
{
  size_t n = 0;
  free(primerEntries(hm, &n));
  const uint64_t pv = 8 + 18ull * n;
  uint64_t total = 16 + mxf_get_llen(f, pv) + pv;
  for (size_t i = 0; i < hm->count; ++i) {
    const uint64_t v = setValueSize(hm->sets[i]);
    total += 16 + mxf_get_llen(f, v) + v;
  }
  return total;
}

int mxf_write_header_metadata(MXFFile* f, MXFHeaderMetadata* hm)
{
  const uint64_t size = mxf_header_metadata_size(f, hm);
  if (hm->writtenSize && size != hm->writtenSize) {
    mxf_log_error("Header metadata rewrite of %llu bytes does not fit the %llu written first\n",
                  (unsigned long long)size, (unsigned long long)hm->writtenSize);
    return 0;
  }
  size_t n = 0;
  PrimerEntry* primer = primerEntries(hm, &n);
  CHK(primer);
  int ok = mxf_write_kl(f, &g_PrimerPack_key, 8 + 18ull * n) && mxf_write_uint32(f, (uint32_t)n) &&
           mxf_write_uint32(f, 18);
  for (size_t i = 0; ok && i < n; ++i) ok = mxf_write_uint16(f, primer[i].tag) && mxf_write_k(f, primer[i].key);
  free(primer);
  CHK(ok);
  for (size_t i = 0; i < hm->count; ++i) {
    const MXFMetadataSet* s = hm->sets[i];
    CHK(mxf_write_kl(f, &s->key, setValueSize(s)));
    for (size_t j = 0; j < s->count; ++j) {
      CHK(mxf_write_local_tag(f, s->items[j].def->tag, s->items[j].len));
      CHK(mxf_file_write(f, s->items[j].value, s->items[j].len) == s->items[j].len);
    }
  }
  hm->writtenSize = size;
  return 1;
}

#define SMPTE_ITEM(v, a, b, c, d, e, f, g, h) \
  {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, v, a, b, c, d, e, f, g, h}}
const mxfKey g_JPEG2000SubDescriptor_set_key = HDCAM_SET(0x5a);
const mxfKey g_SoundfieldGroupLabelSubDescriptor_set_key = HDCAM_SET(0x6b);
#define MXF_JP2K_ITEM_DEF(n, b, t) \
  const mxfKey g_JPEG2000SubDescriptor_##n##_item_key = SMPTE_ITEM(0x0a, 0x04, 0x01, 0x06, 0x03, b, 0x00, 0x00, 0x00);
MXF_JP2K_ITEM_LIST(MXF_JP2K_ITEM_DEF)
#undef MXF_JP2K_ITEM_DEF
const mxfKey g_JPEG2000SubDescriptor_J2CLayout_item_key = SMPTE_ITEM(0x0e, 0x04, 0x01, 0x06, 0x03, 0x0e, 0x00, 0x00, 0x00);
const mxfKey g_FileDescriptor_SubDescriptors_item_key = SMPTE_ITEM(0x09, 0x06, 0x01, 0x01, 0x04, 0x06, 0x10, 0x00, 0x00);
const mxfKey g_WaveAudioDescriptor_ChannelAssignment_item_key =
    SMPTE_ITEM(0x07, 0x04, 0x02, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00);
const mxfKey g_MCALabelSubDescriptor_MCALabelDictionaryID_item_key =
    SMPTE_ITEM(0x0e, 0x01, 0x03, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00);
const mxfKey g_MCALabelSubDescriptor_MCALinkID_item_key = SMPTE_ITEM(0x0e, 0x01, 0x03, 0x07, 0x01, 0x05, 0x00, 0x00, 0x00);
const mxfKey g_MCALabelSubDescriptor_MCATagSymbol_item_key =
    SMPTE_ITEM(0x0e, 0x01, 0x03, 0x07, 0x01, 0x02, 0x00, 0x00, 0x00);
const mxfKey g_MCALabelSubDescriptor_MCATagName_item_key = SMPTE_ITEM(0x0e, 0x01, 0x03, 0x07, 0x01, 0x03, 0x00, 0x00, 0x00);

int mxf_jp2k_load_extensions(MXFDataModel* dm)
{
  const mxfKey interchange = SET_KEY(0x01);
  const struct {
    const char* name;
    const mxfKey* set;
    const mxfKey* key;
    MXFItemType type;
  } items[] = {
    {"SubDescriptors", &g_CDCIEssenceDescriptor_set_key, &g_FileDescriptor_SubDescriptors_item_key, MXF_T_ARRAY},
    {"SubDescriptors", &g_RGBAEssenceDescriptor_set_key, &g_FileDescriptor_SubDescriptors_item_key, MXF_T_ARRAY},
    {"SubDescriptors", &g_WaveAudioDescriptor_set_key, &g_FileDescriptor_SubDescriptors_item_key, MXF_T_ARRAY},
    {"ChannelAssignment", &g_WaveAudioDescriptor_set_key, &g_WaveAudioDescriptor_ChannelAssignment_item_key,
     MXF_T_UL},
#define MXF_JP2K_ITEM_ROW(n, b, t) \
  {#n, &g_JPEG2000SubDescriptor_set_key, &g_JPEG2000SubDescriptor_##n##_item_key, MXF_T_##t},
    MXF_JP2K_ITEM_LIST(MXF_JP2K_ITEM_ROW)
#undef MXF_JP2K_ITEM_ROW
    {"J2CLayout", &g_JPEG2000SubDescriptor_set_key, &g_JPEG2000SubDescriptor_J2CLayout_item_key, MXF_T_BYTES},
    {"MCALabelDictionaryID", &g_SoundfieldGroupLabelSubDescriptor_set_key,
     &g_MCALabelSubDescriptor_MCALabelDictionaryID_item_key, MXF_T_UL},
    {"MCALinkID", &g_SoundfieldGroupLabelSubDescriptor_set_key, &g_MCALabelSubDescriptor_MCALinkID_item_key,
     MXF_T_UUID},
    {"MCATagSymbol", &g_SoundfieldGroupLabelSubDescriptor_set_key, &g_MCALabelSubDescriptor_MCATagSymbol_item_key,
     MXF_T_UTF16},
    {"MCATagName", &g_SoundfieldGroupLabelSubDescriptor_set_key, &g_MCALabelSubDescriptor_MCATagName_item_key,
     MXF_T_UTF16},
  };
  if (!mxf_register_set_def(dm, "JPEG2000SubDescriptor", &interchange, &g_JPEG2000SubDescriptor_set_key) ||
      !mxf_register_set_def(dm, "SoundfieldGroupLabelSubDescriptor", &interchange,
                            &g_SoundfieldGroupLabelSubDescriptor_set_key))
    return 0;
  for (size_t i = 0; i < sizeof items / sizeof items[0]; ++i)
    if (!mxf_register_item_def(dm, items[i].name, items[i].set, items[i].key, 0, items[i].type)) return 0;
  return 1;
}
