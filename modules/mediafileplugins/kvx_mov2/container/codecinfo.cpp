// Process-wide registry of codec descriptions and the codec file.
#include "kvqt_private.h"

#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>

// Keeps the registry of codec descriptions as two linked chains, audio and video, each with a
// count. The built-in audio codecs stand in a static table and are turned into heap records by
// lkvqt_codec_info_create; lkvqt_codec_registry_add takes ownership of such records and appends
// them. The find and query functions return null-terminated lists of deep copies, to be released
// with lkvqt_codec_info_list_free, while access by index returns the registry's own records. The
// find functions take the first match in chain order, so reordering a chain can change which codec
// is found. The chains are empty until something is registered.
extern "C" void lkvqt_init_pcm_codec(int index, lkvqt_codec_t* codec, kvquicktime_audio_map_t* atrack);
extern "C" void lkvqt_init_ima4_codec(lkvqt_codec_t* codec, kvquicktime_audio_map_t* atrack);

namespace {

// The row with a null name ends the list; create_parameters counts rows until it meets one.
const lkvqt_parameter_static_t kLittleEndian[] = {
    {"pcm_little_endian", "Little endian", LKVQT_PARAMETER_INT, {0}, {0}, {1}, 0, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, {0}, {0}, {0}, 0, nullptr, nullptr, nullptr}};

// Makes a null-terminated list with one code. Codes are copied and compared as exactly four bytes,
// which is why "raw " carries a trailing blank.
#define FCC(name, code) const char* const name[] = {code, nullptr}
FCC(kIma4, "ima4");
FCC(kRaw, "raw ");
FCC(kTwos, "twos");
FCC(kUlaw, "ulaw");
FCC(kSowt, "sowt");
FCC(kAlaw, "alaw");
FCC(kIn24, "in24");
FCC(kIn32, "in32");
FCC(kFl32, "fl32");
FCC(kFl64, "fl64");
FCC(kLpcm, "lpcm");
FCC(k42ni, "42ni");
#undef FCC
// The -1 ends the list and is not an id; lkvqt_codec_info_create counts up to it.
const int32_t kWav11[] = {0x11, -1};
const int32_t kWav07[] = {0x07, -1};
const int32_t kWav01[] = {0x01, -1};
const int32_t kWav06[] = {0x06, -1};

// Fills in what the built-in codecs have in common: audio, both directions, and no decoding
// parameters, colour models or image sizes. wav and enc may be null, which leaves the codec
// without wav ids or encoding parameters.
#define CODEC(flags, name, longname, desc, fcc, wav, enc)                                                       \
  {                                                                                                          \
    flags, name, longname, desc, const_cast<const char**>(fcc), wav, LKVQT_CODEC_AUDIO, LKVQT_DIRECTION_BOTH, \
        enc, nullptr, nullptr, nullptr, nullptr, nullptr, 0                                                  \
  }
// The position in this table identifies a codec. init_builtin treats index 0 as ima4, kInits
// follows the same order, and registration stores the position as module_index, so entries cannot
// be moved or inserted on their own.
const lkvqt_codec_static_t kBuiltin[12] = {
    CODEC(0x0F, "ima4", "ima4", "The IMA4 compressor reduces 16 bit audio data to 1/4 size, with very good quality",
          kIma4, kWav11, nullptr),
    CODEC(0x03, "rawaudio", "Raw 8 bit audio", "Don't use this for anything better than telephone quality", kRaw,
          nullptr, nullptr),
    CODEC(0x03, "twos", "Twos", "Twos is the preferred encoding for uncompressed audio", kTwos, nullptr, nullptr),
    CODEC(0x0F, "ulaw", "Ulaw", "Ulaw", kUlaw, kWav07, nullptr),
    CODEC(0x0F, "sowt", "Sowt", "8/16/24 bit PCM Little endian", kSowt, kWav01, nullptr),
    CODEC(0x0F, "alaw", "Alaw", "Alaw", kAlaw, kWav06, nullptr),
    CODEC(0x03, "in24", "24 bit PCM", "24 bit PCM", kIn24, nullptr, kLittleEndian),
    CODEC(0x03, "in32", "32 bit PCM", "32 bit PCM", kIn32, nullptr, kLittleEndian),
    CODEC(0x03, "fl32", "32 bit float", "32 bit float", kFl32, nullptr, kLittleEndian),
    CODEC(0x03, "fl64", "64 bit float", "64 bit float", kFl64, nullptr, kLittleEndian),
    CODEC(0x02, "lpcm", "Linear PCM (QT 7)", "Linear PCM encoder", kLpcm, nullptr, nullptr),
    CODEC(0x03, "42ni", "24 bit PCM LE", "24 bit PCM LE", k42ni, nullptr, kLittleEndian),
};
#undef CODEC

// Owns the records on both chains. Each count equals the length of its chain, which
// lkvqt_query_codecs relies on when it sizes its list.
struct Registry {
  lkvqt_codec_info_t* audio = nullptr;
  int num_audio = 0;
  lkvqt_codec_info_t* video = nullptr;
  int num_video = 0;
} g_registry;
// Movies open on several threads at once: the first ones would each fill
// the registry, linking over each other's entries.
std::recursive_mutex g_registryLock;

// Keeps null as null, since strdup must not be given a null pointer.
char* dup(const char* s) { return s ? strdup(s) : nullptr; }

// Entry 0 has an init function of its own; entries 1 to 11 share the PCM one, which receives the
// index to tell them apart.
void init_builtin(int index, lkvqt_codec_t* codec, kvquicktime_audio_map_t* atrack)
{
  if (index == 0)
    lkvqt_init_ima4_codec(codec, atrack);
  else
    lkvqt_init_pcm_codec(index, codec, atrack);
}

// The struct assignment brings the numbers over but also the pointers of the source. Each pointer
// the copy would own is then replaced by a duplicate, or both records would free the same memory.
void copy_parameter(lkvqt_parameter_info_t* out, const lkvqt_parameter_info_t* in)
{
  *out = *in;
  out->name = dup(in->name);
  out->real_name = dup(in->real_name);
  out->help_string = dup(in->help_string);
  if (in->type == LKVQT_PARAMETER_STRING || in->type == LKVQT_PARAMETER_STRINGLIST)
    out->val_default.val_string = dup(in->val_default.val_string);
  // Reset before the count is looked at, so a parameter without options does not keep the arrays
  // of the source.
  out->stringlist_options = nullptr;
  out->stringlist_labels = nullptr;
  if (in->num_stringlist_options) {
    out->stringlist_options = static_cast<char**>(calloc((size_t)in->num_stringlist_options, sizeof(char*)));
    out->stringlist_labels = static_cast<char**>(calloc((size_t)in->num_stringlist_options, sizeof(char*)));
    for (int i = 0; i < in->num_stringlist_options; i++) {
      if (out->stringlist_options) out->stringlist_options[i] = dup(in->stringlist_options[i]);
      if (out->stringlist_labels) out->stringlist_labels[i] = dup(in->stringlist_labels[i]);
    }
  }
}

// Releases what a parameter owns but not the struct itself, which is an element of a larger array.
// The default value is freed as a string for the two text types alone, as the other types hold a
// number there.
void free_parameter(lkvqt_parameter_info_t* p)
{
  free(p->name);
  free(p->real_name);
  free(p->help_string);
  if (p->type == LKVQT_PARAMETER_STRING || p->type == LKVQT_PARAMETER_STRINGLIST) free(p->val_default.val_string);
  for (int i = 0; i < p->num_stringlist_options; i++) {
    if (p->stringlist_options) free(p->stringlist_options[i]);
    if (p->stringlist_labels) free(p->stringlist_labels[i]);
  }
  free(p->stringlist_options);
  free(p->stringlist_labels);
}

// Turns a table that ends with a null name into an array with a count. kLittleEndian gives a count
// of 1; a null or empty table gives a count of 0 and a null array.
void create_parameters(const lkvqt_parameter_static_t* in, int32_t* count, lkvqt_parameter_info_t** out)
{
  *count = 0;
  *out = nullptr;
  if (!in) return;
  int n = 0;
  while (in[n].name) n++;
  if (!n) return;
  *out = static_cast<lkvqt_parameter_info_t*>(calloc((size_t)n, sizeof(lkvqt_parameter_info_t)));
  if (!*out) return;
  *count = n;
  for (int i = 0; i < n; i++) {
    lkvqt_parameter_info_t* p = &(*out)[i];
    p->name = dup(in[i].name);
    p->real_name = dup(in[i].real_name);
    p->help_string = dup(in[i].help_string);
    p->type = in[i].type;
    switch (in[i].type) {
      case LKVQT_PARAMETER_INT:
        p->val_default.val_int = in[i].val_default.val_int;
        p->val_min.val_int = in[i].val_min.val_int;
        p->val_max.val_int = in[i].val_max.val_int;
        break;
      case LKVQT_PARAMETER_FLOAT:
        p->val_default.val_float = in[i].val_default.val_float;
        p->val_min.val_float = in[i].val_min.val_float;
        p->val_max.val_float = in[i].val_max.val_float;
        p->num_digits = in[i].num_digits;
        break;
      case LKVQT_PARAMETER_STRING:
        p->val_default.val_string = dup(in[i].val_default.val_string);
        break;
      case LKVQT_PARAMETER_STRINGLIST: {
        p->val_default.val_string = dup(in[i].val_default.val_string);
        // The count stays 0 in this case, so the parameter is kept as a list without options.
        if (!in[i].stringlist_options) {
          kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecinfo", "Stringlist parameter %s has NULL options",
                                  in[i].name);
          break;
        }
        int k = 0;
        while (in[i].stringlist_options[k]) k++;
        p->num_stringlist_options = k;
        p->stringlist_options = static_cast<char**>(calloc((size_t)k, sizeof(char*)));
        p->stringlist_labels = static_cast<char**>(calloc((size_t)k, sizeof(char*)));
        // Without labels of its own, a list shows the option names as labels.
        const char** labels = in[i].stringlist_labels ? in[i].stringlist_labels : in[i].stringlist_options;
        for (int j = 0; j < k && p->stringlist_options && p->stringlist_labels; j++) {
          p->stringlist_options[j] = dup(in[i].stringlist_options[j]);
          p->stringlist_labels[j] = dup(labels[j]);
        }
        break;
      }
      default:
        break;
    }
  }
}

// Wraps a copy of one record as a list with two slots, the second being the null that ends it. The
// caller frees it with lkvqt_codec_info_list_free, and the registry's record is not touched.
lkvqt_codec_info_t** single(const lkvqt_codec_info_t* info)
{
  if (!info) return nullptr;
  auto** list = static_cast<lkvqt_codec_info_t**>(calloc(2, sizeof(lkvqt_codec_info_t*)));
  if (!list) return nullptr;
  list[0] = lkvqt_codec_info_copy(info);
  return list;
}

// A codec for both directions passes either way, since just the opposite single direction is ruled
// out.
bool suits(const lkvqt_codec_info_t* info, int encode)
{
  return encode ? info->direction != LKVQT_DIRECTION_DECODE : info->direction != LKVQT_DIRECTION_ENCODE;
}

// Compares four bytes exactly, so case and blanks count and the code needs no end byte. The first
// suitable codec in the chain wins.
lkvqt_codec_info_t** find_by_fourcc(lkvqt_codec_info_t* head, const char* fourcc, int encode)
{
  for (lkvqt_codec_info_t* i = head; i; i = i->next) {
    if (!suits(i, encode)) continue;
    for (int k = 0; k < i->num_fourccs; k++)
      if (!memcmp(i->fourccs[k], fourcc, 4)) return single(i);
  }
  return nullptr;
}

// Moves the named codecs to the front in the order given and leaves the rest behind them as they
// were. With the chain ima4, twos, ulaw and the order ulaw, ima4 the result is ulaw, ima4, twos.
// Nodes are relinked, not copied, so the counts stay right, and the order list remains the
// caller's.
void reorder(lkvqt_codec_info_t** head, lkvqt_codec_info_t** order)
{
  if (!order) return;
  lkvqt_codec_info_t* front = nullptr;
  lkvqt_codec_info_t** tail = &front;
  for (int k = 0; order[k]; k++) {
    const char* token = order[k]->name;
    if (!token) continue;
    // p is the link that leads to a node, so taking out the head works like taking out a later
    // node.
    for (lkvqt_codec_info_t** p = head; *p; p = &(*p)->next) {
      // The comparison covers the length of the token, so a token also matches a longer name that
      // begins with it: "in" takes in24 if that stands before in32.
      if (strncmp((*p)->name, token, strlen(token)) == 0) {
        lkvqt_codec_info_t* node = *p;
        *p = node->next;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        // One node is taken per token. It has left the old chain by now, so a repeated token
        // cannot pick it again.
        break;
      }
    }
  }
  if (!front) return;
  *tail = *head;
  *head = front;
}

}  // namespace

// The number must agree with the sizes of kBuiltin and kInits and with the bounds tests below.
extern "C" int lkvqt_builtin_codec_count(void) { return 12; }
// Returns a pointer into the static table, which must not be freed, or null for an index outside 0
// to 11.
extern "C" const lkvqt_codec_static_t* lkvqt_builtin_codec(int index)
{
  return index >= 0 && index < 12 ? &kBuiltin[index] : nullptr;
}

// The init function type has no argument for an index, so each codec gets its own instance with
// the index built in.
template <int I>
void init_at(lkvqt_codec_t* codec, kvquicktime_audio_map_t* atrack)
{
  init_builtin(I, codec, atrack);
}
// Entry i must be init_at<i>, so that it belongs to the description at the same place in kBuiltin.
constexpr lkvqt_init_codec_func_t kInits[12] = {init_at<0>, init_at<1>, init_at<2>, init_at<3>, init_at<4>,  init_at<5>,
                                                init_at<6>, init_at<7>, init_at<8>, init_at<9>, init_at<10>, init_at<11>};

extern "C" lkvqt_init_codec_func_t lkvqt_builtin_codec_init(int index)
{
  return index >= 0 && index < 12 ? kInits[index] : nullptr;
}

// Builds a heap record with copies of the texts and lists, owned by the caller. The static lists
// carry no counts, so their ends are found by a mark: null for fourccs, -1 for colour models and
// wav ids, and a width of 0 for image sizes. Fields the static form does not supply stay zero,
// among them next.
extern "C" lkvqt_codec_info_t* lkvqt_codec_info_create(const lkvqt_codec_static_t* d)
{
  if (!d->fourccs) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecinfo", "Codec %s has no fourccs defined", d->name);
    return nullptr;
  }
  auto* info = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  if (!info) return nullptr;
  info->compatibility_flags = d->compatibility_flags;
  info->name = dup(d->name);
  info->long_name = dup(d->long_name);
  info->description = dup(d->description);
  info->gettext_domain = dup(d->gettext_domain);
  info->gettext_directory = dup(d->gettext_directory);
  info->type = d->type;
  info->direction = d->direction;
  while (d->fourccs[info->num_fourccs]) info->num_fourccs++;
  info->fourccs = static_cast<char**>(calloc((size_t)info->num_fourccs + 1, sizeof(char*)));
  for (int i = 0; i < info->num_fourccs && info->fourccs; i++) {
    // Four bytes of code and a zero behind them, so the copy can also be used as a string.
    info->fourccs[i] = static_cast<char*>(calloc(1, 5));
    if (info->fourccs[i]) memcpy(info->fourccs[i], d->fourccs[i], 4);
  }
  if (d->encoding_colormodels) {
    int n = 0;
    while (d->encoding_colormodels[n] != -1) n++;
    info->encoding_colormodels = static_cast<int32_t*>(calloc((size_t)n + 1, sizeof(int32_t)));
    if (info->encoding_colormodels) {
      memcpy(info->encoding_colormodels, d->encoding_colormodels, sizeof(int32_t) * (size_t)n);
      // The end mark is kept besides the count, because lkvqt_codec_info_copy_full copies one
      // element more than the count.
      info->encoding_colormodels[n] = -1;
      info->num_encoding_colormodels = n;
    }
  }
  if (d->wav_ids) {
    int n = 0;
    while (d->wav_ids[n] != -1) n++;
    info->wav_ids = static_cast<uint32_t*>(calloc((size_t)n + 1, sizeof(uint32_t)));
    if (info->wav_ids) {
      // The ids become unsigned here, which is why the wav id lookup casts its argument before
      // comparing. The -1 is left out and the count marks the end.
      for (int i = 0; i < n; i++) info->wav_ids[i] = (uint32_t)d->wav_ids[i];
      info->num_wav_ids = n;
    }
  }
  // Sizes are pairs, so the test steps over two values at a time: {320, 240, 640, 480, 0} gives n
  // = 2 and four integers to copy.
  if (d->image_sizes && d->image_sizes[0]) {
    int n = 0;
    while (d->image_sizes[2 * n]) n++;
    info->image_sizes = static_cast<int32_t*>(calloc((size_t)n * 2, sizeof(int32_t)));
    if (info->image_sizes) {
      memcpy(info->image_sizes, d->image_sizes, sizeof(int32_t) * 2 * (size_t)n);
      info->num_image_sizes = n;
    }
  }
  create_parameters(d->encoding_parameters, &info->num_encoding_parameters, &info->encoding_parameters);
  create_parameters(d->decoding_parameters, &info->num_decoding_parameters, &info->decoding_parameters);
  info->compression_id = d->compression_id;
  return info;
}

// Takes over a whole chain, which may mix audio and video, and appends each record to the chain of
// its type. Going to the end each time keeps the order of registration.
extern "C" void lkvqt_codec_registry_add(lkvqt_codec_info_t* chain)
{
  std::lock_guard<std::recursive_mutex> hold(g_registryLock);
  while (chain) {
    // The link has to be saved before it is cleared, or the rest of the given chain would be lost.
    lkvqt_codec_info_t* next = chain->next;
    chain->next = nullptr;
    lkvqt_codec_info_t** head = chain->type == LKVQT_CODEC_AUDIO ? &g_registry.audio
                                : chain->type == LKVQT_CODEC_VIDEO ? &g_registry.video
                                                                   : nullptr;
    if (head) {
      while (*head) head = &(*head)->next;
      *head = chain;
      (chain->type == LKVQT_CODEC_AUDIO ? g_registry.num_audio : g_registry.num_video)++;
    }
    chain = next;
  }
}

// Afterwards both chains are empty and pointers obtained by index are no longer valid. The
// built-in codecs can then be registered again.
extern "C" void lkvqt_codec_registry_free(void)
{
  std::lock_guard<std::recursive_mutex> hold(g_registryLock);
  for (lkvqt_codec_info_t** head : {&g_registry.audio, &g_registry.video}) {
    while (*head) {
      lkvqt_codec_info_t* next = (*head)->next;
      // lkvqt_codec_info_free does not follow next, so the link is read before the record is gone.
      lkvqt_codec_info_free(*head);
      *head = next;
    }
  }
  g_registry.num_audio = g_registry.num_video = 0;
}

// Can be called repeatedly: it does nothing once the audio chain has an entry, whether that came
// from here or from another lkvqt_codec_registry_add call.
extern "C" void lkvqt_register_builtin_codecs(void)
{
  std::lock_guard<std::recursive_mutex> hold(g_registryLock);
  // Tested under the lock, so a second thread waits and then finds the chain filled.
  if (g_registry.audio) return;
  for (int i = 0; i < lkvqt_builtin_codec_count(); i++) {
    lkvqt_codec_info_t* info = lkvqt_codec_info_create(lkvqt_builtin_codec(i));
    if (!info) continue;
    // This is the index that lkvqt_builtin_codec and lkvqt_builtin_codec_init accept.
    info->module_index = i;
    // Takes the same lock again on the same thread, which works because the mutex is recursive.
    lkvqt_codec_registry_add(info);
  }
}

// Needs the exact name. Null means there was no match; otherwise the caller gets a list with one
// copy.
extern "C" lkvqt_codec_info_t** lkvqt_find_audio_codec(const char* name)
{
  if (!name) return nullptr;
  for (lkvqt_codec_info_t* i = g_registry.audio; i; i = i->next)
    if (!strcmp(i->name, name)) return single(i);
  return nullptr;
}

extern "C" lkvqt_codec_info_t** lkvqt_find_video_codec(const char* name)
{
  if (!name) return nullptr;
  for (lkvqt_codec_info_t* i = g_registry.video; i; i = i->next)
    if (!strcmp(i->name, name)) return single(i);
  return nullptr;
}

// A nonzero encode asks for a codec that can encode, zero for one that can decode.
extern "C" lkvqt_codec_info_t** lkvqt_find_audio_codec_by_fourcc(const char* fourcc, int encode)
{
  return find_by_fourcc(g_registry.audio, fourcc, encode);
}
extern "C" lkvqt_codec_info_t** lkvqt_find_video_codec_by_fourcc(const char* fourcc, int encode)
{
  return find_by_fourcc(g_registry.video, fourcc, encode);
}

extern "C" lkvqt_codec_info_t** lkvqt_find_audio_codec_by_wav_id(int wav_id, int encode)
{
  for (lkvqt_codec_info_t* i = g_registry.audio; i; i = i->next) {
    if (!suits(i, encode)) continue;
    for (int k = 0; k < i->num_wav_ids; k++)
      if (i->wav_ids[k] == (uint32_t)wav_id) return single(i);
  }
  return nullptr;
}

// Lists audio codecs before video codecs. If nothing qualifies, the result is an empty list and
// not null; null means that memory ran out.
extern "C" lkvqt_codec_info_t** lkvqt_query_codecs(int audio, int video, int encode, int decode)
{
  int n = g_registry.num_audio + g_registry.num_video;
  // Room for both chains in full plus the closing null, so take needs no bounds test of its own.
  auto** list = static_cast<lkvqt_codec_info_t**>(calloc((size_t)n + 1, sizeof(lkvqt_codec_info_t*)));
  if (!list) return nullptr;
  int k = 0;
  // The two conditions are joined by or, so a codec that meets both requests is still listed once.
  auto take = [&](lkvqt_codec_info_t* head) {
    for (lkvqt_codec_info_t* i = head; i; i = i->next)
      if ((encode && i->direction != LKVQT_DIRECTION_DECODE) || (decode && i->direction != LKVQT_DIRECTION_ENCODE))
        list[k++] = lkvqt_codec_info_copy(i);
  };
  if (audio) take(g_registry.audio);
  if (video) take(g_registry.video);
  return list;
}

// Walks index steps from the head and returns the record itself, not a copy. It still belongs to
// the registry, so callers must not free it, and index 0 gives the head of the chain.
static lkvqt_codec_info_t* at(lkvqt_codec_info_t* head, int count, int index)
{
  if (index < 0 || index >= count) return nullptr;
  while (index-- > 0 && head) head = head->next;
  return head;
}
extern "C" lkvqt_codec_info_t* lkvqt_audio_codec_at(int index) { return at(g_registry.audio, g_registry.num_audio, index); }
extern "C" lkvqt_codec_info_t* lkvqt_video_codec_at(int index) { return at(g_registry.video, g_registry.num_video, index); }
extern "C" int lkvqt_num_audio_codecs(void) { return g_registry.num_audio; }
extern "C" int lkvqt_num_video_codecs(void) { return g_registry.num_video; }
extern "C" int lkvqt_codec_interface_level(void) { return 9; }
extern "C" void lkvqt_reorder_audio_codecs(lkvqt_codec_info_t** order) { reorder(&g_registry.audio, order); }
extern "C" void lkvqt_reorder_video_codecs(lkvqt_codec_info_t** order) { reorder(&g_registry.video, order); }

// Changes the registered record itself, so copies handed out later carry the new default while
// earlier copies keep the old one. type 0 selects audio and other values select video.
extern "C" void lkvqt_set_default_parameter(int type, int encode, const char* codec, const char* parameter,
                                            const lkvqt_parameter_value_t* value)
{
  lkvqt_codec_info_t* info = type == 0 ? g_registry.audio : g_registry.video;
  while (info && strcmp(info->name, codec)) info = info->next;
  if (!info) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecinfo", "lkvqt_set_default_parameter: No %s codec %s found",
                            type == 0 ? "audio" : "video", codec);
    return;
  }
  int n = encode ? info->num_encoding_parameters : info->num_decoding_parameters;
  lkvqt_parameter_info_t* p = encode ? info->encoding_parameters : info->decoding_parameters;
  for (int i = 0; i < n; i++) {
    if (strcmp(p[i].name, parameter)) continue;
    switch (p[i].type) {
      case LKVQT_PARAMETER_INT: p[i].val_default.val_int = value->val_int; break;
      case LKVQT_PARAMETER_FLOAT: p[i].val_default.val_float = value->val_float; break;
      case LKVQT_PARAMETER_STRING:
      case LKVQT_PARAMETER_STRINGLIST:
        free(p[i].val_default.val_string);
        // The text is duplicated, so the caller keeps its own string.
        p[i].val_default.val_string = dup(value->val_string);
        break;
      default: break;
    }
    // Stops at the first parameter with that name. A type without a value also ends here, with
    // nothing changed and nothing logged.
    return;
  }
  kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecinfo",
                          "lkvqt_set_default_parameter: No parameter %s for codec %s found", parameter, codec);
}

// Makes a separate deep copy whose next is null. full adds the file time, colour models, image
// sizes and compression id; without it those fields stay zero.
static lkvqt_codec_info_t* copy(const lkvqt_codec_info_t* in, bool full)
{
  if (!in) return nullptr;
  auto* out = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  if (!out) return nullptr;
  out->compatibility_flags = in->compatibility_flags;
  out->name = dup(in->name);
  out->long_name = dup(in->long_name);
  out->description = dup(in->description);
  out->type = in->type;
  out->direction = in->direction;
  out->num_fourccs = in->num_fourccs;
  out->fourccs = static_cast<char**>(calloc((size_t)in->num_fourccs + 1, sizeof(char*)));
  for (int i = 0; i < in->num_fourccs && out->fourccs; i++) {
    out->fourccs[i] = static_cast<char*>(calloc(1, 5));
    if (out->fourccs[i]) memcpy(out->fourccs[i], in->fourccs[i], 4);
  }
  if (in->num_wav_ids) {
    out->wav_ids = static_cast<uint32_t*>(calloc((size_t)in->num_wav_ids, sizeof(uint32_t)));
    if (out->wav_ids) {
      memcpy(out->wav_ids, in->wav_ids, sizeof(uint32_t) * (size_t)in->num_wav_ids);
      // The count is set after the allocation worked, so a record without the array reports no
      // ids.
      out->num_wav_ids = in->num_wav_ids;
    }
  }
  // Copies one parameter array. The count is set last, so it stays 0 when there is nothing to copy
  // or memory runs out.
  auto params = [](int32_t n, const lkvqt_parameter_info_t* p, int32_t* on, lkvqt_parameter_info_t** op) {
    *on = 0;
    *op = nullptr;
    if (!n) return;
    *op = static_cast<lkvqt_parameter_info_t*>(calloc((size_t)n, sizeof(lkvqt_parameter_info_t)));
    if (!*op) return;
    for (int i = 0; i < n; i++) copy_parameter(&(*op)[i], &p[i]);
    *on = n;
  };
  params(in->num_encoding_parameters, in->encoding_parameters, &out->num_encoding_parameters, &out->encoding_parameters);
  params(in->num_decoding_parameters, in->decoding_parameters, &out->num_decoding_parameters, &out->decoding_parameters);
  out->module_filename = dup(in->module_filename);
  out->module_index = in->module_index;
  // A copy gets stand-by texts for a missing domain or directory, while the registered record
  // keeps its null.
  out->gettext_domain = dup(in->gettext_domain ? in->gettext_domain : "kvqt");
  out->gettext_directory = dup(in->gettext_directory ? in->gettext_directory : "./");
  if (full) {
    out->file_time = in->file_time;
    if (in->num_encoding_colormodels) {
      out->encoding_colormodels = static_cast<int32_t*>(calloc((size_t)in->num_encoding_colormodels + 1, sizeof(int32_t)));
      if (out->encoding_colormodels) {
        // One element more than the count takes the closing -1 along. Both lkvqt_codec_info_create
        // and FileReader put it right behind the last model.
        memcpy(out->encoding_colormodels, in->encoding_colormodels, sizeof(int32_t) * (size_t)(in->num_encoding_colormodels + 1));
        out->num_encoding_colormodels = in->num_encoding_colormodels;
      }
    }
    if (in->num_image_sizes) {
      out->image_sizes = static_cast<int32_t*>(calloc((size_t)in->num_image_sizes * 2, sizeof(int32_t)));
      if (out->image_sizes) {
        memcpy(out->image_sizes, in->image_sizes, sizeof(int32_t) * 2 * (size_t)in->num_image_sizes);
        out->num_image_sizes = in->num_image_sizes;
      }
    }
    out->compression_id = in->compression_id;
  }
  return out;
}

extern "C" lkvqt_codec_info_t* lkvqt_codec_info_copy(const lkvqt_codec_info_t* info) { return copy(info, false); }
extern "C" lkvqt_codec_info_t* lkvqt_codec_info_copy_full(const lkvqt_codec_info_t* info) { return copy(info, true); }

// Frees one record and what it owns, and accepts null. It leaves next alone, so whoever frees a
// chain must read that link first.
extern "C" void lkvqt_codec_info_free(lkvqt_codec_info_t* info)
{
  if (!info) return;
  free(info->name);
  free(info->long_name);
  free(info->description);
  for (int i = 0; i < info->num_fourccs; i++) free(info->fourccs[i]);
  free(info->fourccs);
  free(info->wav_ids);
  for (int i = 0; i < info->num_encoding_parameters; i++) free_parameter(&info->encoding_parameters[i]);
  free(info->encoding_parameters);
  for (int i = 0; i < info->num_decoding_parameters; i++) free_parameter(&info->decoding_parameters[i]);
  free(info->decoding_parameters);
  free(info->module_filename);
  free(info->gettext_domain);
  free(info->gettext_directory);
  free(info->encoding_colormodels);
  free(info->image_sizes);
  free(info);
}

// Ends at the first null entry and frees the copies and then the list, so records taken from a
// list must not be used afterwards.
extern "C" void lkvqt_codec_info_list_free(lkvqt_codec_info_t** list)
{
  if (!list) return;
  for (int i = 0; list[i]; i++) lkvqt_codec_info_free(list[i]);
  free(list);
}

extern "C" void lkvqt_dump_codec_info(const lkvqt_codec_info_t* info)
{
  kvquicktime_dump_print("Codec: %s (%s)\n", info->long_name, info->name);
}

// Puts the path of the codec file into the buffer and returns nonzero if it fits. KVQT_CODEC_FILE
// takes precedence; otherwise the file lies in the directory named by HOME, and without HOME the
// result is 0.
extern "C" int lkvqt_codec_file_path(char* path, int capacity)
{
  const char* env = getenv("KVQT_CODEC_FILE");
  // snprintf returns the length the full text needs, without the end byte. With a capacity of
  // 4096, a path of 4095 characters passes and one of 4096 counts as cut off.
  if (env) return snprintf(path, (size_t)capacity, "%s", env) < capacity;
  kvquicktime_log_message(nullptr, LKVQT_LOG_DEBUG, "codecfile", "no system-wide codec file. Looking in user's home.");
  const char* home = getenv("HOME");
  if (!home) return 0;
  return snprintf(path, (size_t)capacity, "%s/.kvqt_codecs", home) < capacity;
}
