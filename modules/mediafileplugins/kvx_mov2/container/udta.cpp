// User data ("udta", classic items and the meta/ilst form of M4A), the
// Macintosh language table with its character sets, track languages, and
// the iconv text converter.
#include "kvqt_private.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>

#include <algorithm>
#include <iterator>

// Converter -------------------------------------------------------------------

struct lkvqt_text_converter_s {
  // kNotOpened until a source charset is settled; for an automatic converter that happens at the
  // first text that needs iconv.
  iconv_t cd;
  // Used for log messages only.
  kvquicktime_t* file;
  // Set when the source charset is to be found from the first bytes of a text.
  int32_t automatic;
  // Own copy of the target name, kept only for automatic converters, which open iconv later.
  char* target;
  // Working copy of the input for lkvqt_convert_text_copy, kept between calls to save allocations.
  char* scratch;
  int32_t scratch_capacity;
};

// The value iconv_open returns on failure, used also as the mark for "not opened yet".
static const iconv_t kNotOpened = (iconv_t)-1;
// A name private to the converter, not an iconv charset; it asks for detection by byte order mark.
static const char* const kAutomatic = "lkvqt_utf_8_16";

// Returns null when a name is missing, memory runs out or iconv does not know the pair. Callers
// use this to try a second charset. The result must go to lkvqt_close_text_converter.
extern "C" lkvqt_text_converter_t* lkvqt_open_text_converter(kvquicktime_t* file, const char* from, const char* to)
{
  if (!from || !to) return nullptr;
  auto* c = static_cast<lkvqt_text_converter_t*>(calloc(1, sizeof(lkvqt_text_converter_t)));
  if (!c) return nullptr;
  c->file = file;
  // calloc leaves zero here, which is not the "not opened" mark, so it has to be set before any
  // path that may close the converter.
  c->cd = kNotOpened;
  if (!strcmp(from, kAutomatic)) {
    c->target = strdup(to);
    c->automatic = 1;
    if (!c->target) {
      free(c);
      return nullptr;
    }
    return c;
  }
  c->cd = iconv_open(to, from);
  if (c->cd == kNotOpened) {
    free(c);
    return nullptr;
  }
  return c;
}

extern "C" void lkvqt_close_text_converter(lkvqt_text_converter_t* c)
{
  if (!c) return;
  if (c->cd != kNotOpened) iconv_close(c->cd);
  free(c->target);
  free(c->scratch);
  free(c);
}

// Makes room for need bytes, counted from the start of the buffer. On failure the old buffer and
// capacity stay valid and still belong to the caller.
static bool grow_output(char** output, int* capacity, int64_t need)
{
  if (need > INT32_MAX - 16) return false;
  if (*output && *capacity >= need) return true;
  char* grown = static_cast<char*>(realloc(*output, (size_t)need));
  if (!grown) return false;
  *output = grown;
  *capacity = (int)need;
  return true;
}

// Converts n bytes into a buffer that the caller owns and may pass again for the next text; it
// grows when needed. Returns 1 on success and 0 on failure, when the buffer may hold part of a
// result or have moved, so the caller must still free *output. The reported length leaves out the
// terminating zeros.
extern "C" int lkvqt_convert_text_into(lkvqt_text_converter_t* c, const char* input, int n, int* out_length,
                                       char** output, int* capacity)
{
  if (!c || !input || n < 0 || !output || !capacity) return 0;
  // Detection runs until iconv has been opened. From then on the converter keeps that source
  // charset for later texts, so one automatic converter suits texts of the same encoding.
  if (c->automatic && c->cd == kNotOpened) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(input);
    const char* from = nullptr;
    if (n > 1 && b[0] == 0xFF && b[1] == 0xFE)
      from = "UTF-16LE";
    else if (n > 1 && b[0] == 0xFE && b[1] == 0xFF)
      from = "UTF-16BE";
    else if (!strcmp(c->target, "UTF-8")) {
      // No mark and a UTF-8 target: the bytes are taken as UTF-8 already and copied. iconv stays
      // closed, so the next text is examined afresh.
      if (*capacity < n + 1 && !grow_output(output, capacity, (int64_t)n + 10)) return 0;
      memcpy(*output, input, (size_t)n);
      (*output)[n] = 0;
      if (out_length) *out_length = n;
      return 1;
    } else
      from = "UTF-8";
    c->cd = iconv_open(c->target, from);
    if (c->cd == kNotOpened) {
      kvquicktime_log_message(c->file, LKVQT_LOG_ERROR, "charset", "Cannot open iconv for conversion to %s from %s",
                              c->target, from);
      return 0;
    }
  }
  if (c->cd == kNotOpened) return 0;
  if (*capacity < n + 10 && !grow_output(output, capacity, (int64_t)n + 10)) return 0;
  // Puts the converter back into its initial state, because an earlier text may have stopped
  // halfway and left a shift state behind.
  iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(input);
  size_t in_left = (size_t)n;
  size_t done = 0;
  while (in_left > 0) {
    // Computed anew on each turn, since growing may have moved the buffer; done counts the bytes
    // already written.
    char* out = *output + done;
    size_t out_left = (size_t)*capacity - done;
    size_t before = out_left;
    size_t rc = iconv(c->cd, &in, &in_left, &out, &out_left);
    done += before - out_left;
    if (rc != (size_t)-1) break;
    // The output is full. iconv has moved in and in_left past what it converted, so after growing
    // the loop resumes there. With a capacity of 20 and 5 bytes left, the new capacity is 20 + 10
    // + 20 = 50.
    if (errno == E2BIG) {
      // Grow by at least the input still to convert: four bytes a character
      // at most, so a long text grows in few steps.
      if (!grow_output(output, capacity, (int64_t)*capacity + 10 + (int64_t)in_left * 4)) return 0;
      continue;
    }
    // A sequence cut off at the end or not valid in the source charset fails the whole text; no
    // partial result is reported as success.
    kvquicktime_log_message(c->file, LKVQT_LOG_ERROR, "charset",
                            errno == EINVAL ? "Incomplete Multibyte sequence" : "Invalid Multibyte sequence");
    return 0;
  }
  // Two zero bytes, so that the result is terminated for 16-bit targets as well as for 8-bit ones.
  if ((size_t)*capacity - done < 2 && !grow_output(output, capacity, (int64_t)done + 2)) return 0;
  (*output)[done] = 0;
  (*output)[done + 1] = 0;
  if (out_length) *out_length = (int)done;
  return 1;
}

// Replaces *text by its converted form. The old string is freed, so it must come from malloc, and
// only after the conversion worked: on failure the caller keeps the original untouched.
extern "C" int lkvqt_convert_text(lkvqt_text_converter_t* c, char** text, int length, int* out_length)
{
  if (!text || !*text) return 0;
  // A negative length means a zero-terminated string. UTF-16 input needs its real length, since
  // its bytes contain zeros.
  if (length < 0) length = (int)strlen(*text);
  char* fresh = nullptr;
  int capacity = 0, n = 0;
  if (!lkvqt_convert_text_into(c, *text, length, &n, &fresh, &capacity)) {
    free(fresh);
    return 0;
  }
  free(*text);
  *text = fresh;
  if (out_length) *out_length = n;
  return 1;
}

// Converts without touching the input. The output buffer and its capacity may be reused for
// several texts; the caller frees it at the end.
extern "C" int lkvqt_convert_text_copy(lkvqt_text_converter_t* c, const char* input, int length, char** output,
                                       int* capacity, int* out_length)
{
  if (!c || !input) return 0;
  if (length < 0) length = (int)strlen(input);
  // Two bytes beyond the text are needed for the zeros below. The slack avoids a realloc for each
  // slightly longer text: a text of 100 bytes gives 228, enough for later ones up to 226.
  if (c->scratch_capacity < length + 2) {
    char* grown = static_cast<char*>(realloc(c->scratch, (size_t)length + 128));
    if (!grown) return 0;
    c->scratch = grown;
    c->scratch_capacity = length + 128;
  }
  memcpy(c->scratch, input, (size_t)length);
  c->scratch[length] = c->scratch[length + 1] = 0;
  return lkvqt_convert_text_into(c, c->scratch, length, out_length, output, capacity);
}

// Languages ---------------------------------------------------------------------

namespace {

struct Language {
  // The Macintosh language number, as stored in classic media headers and text items.
  int16_t code;
  // Three letters and a terminator, so it can be handed out as a C string.
  char iso[4];
};

// The numbers have gaps (no 66, and 94 is followed by 128), so lookups search the table instead of
// indexing it. Some ISO codes appear twice, such as "chi" at 19 and 33; a search by ISO code takes
// the first, so the order matters.
constexpr Language kLanguages[] = {
    {0, "eng"},   {1, "fra"},   {2, "ger"},   {3, "ita"},   {4, "dut"},   {5, "swe"},   {6, "spa"},   {7, "dan"},
    {8, "por"},   {9, "nor"},   {10, "heb"},  {11, "jpn"},  {12, "ara"},  {13, "fin"},  {14, "gre"},  {15, "ice"},
    {16, "mlt"},  {17, "tur"},  {18, "scr"},  {19, "chi"},  {20, "urd"},  {21, "hin"},  {22, "tha"},  {23, "kor"},
    {24, "lit"},  {25, "pol"},  {26, "hun"},  {27, "est"},  {28, "lav"},  {29, "smi"},  {30, "fao"},  {31, "far"},
    {32, "rus"},  {33, "chi"},  {34, "dut"},  {35, "gle"},  {36, "alb"},  {37, "rum"},  {38, "cze"},  {39, "slo"},
    {40, "slv"},  {41, "yid"},  {42, "scc"},  {43, "mac"},  {44, "bul"},  {45, "ukr"},  {46, "bel"},  {47, "uzb"},
    {48, "kaz"},  {49, "aze"},  {50, "aze"},  {51, "arm"},  {52, "geo"},  {53, "mol"},  {54, "kir"},  {55, "tgk"},
    {56, "tuk"},  {57, "mon"},  {58, "mon"},  {59, "pus"},  {60, "kur"},  {61, "kas"},  {62, "snd"},  {63, "tib"},
    {64, "nep"},  {65, "san"},  {67, "ben"},  {68, "asm"},  {69, "guj"},  {70, "pan"},  {71, "ori"},  {72, "mal"},
    {73, "kan"},  {74, "tam"},  {75, "tel"},  {76, "sin"},  {77, "bur"},  {78, "khm"},  {79, "lao"},  {80, "vie"},
    {81, "ind"},  {82, "tgl"},  {83, "may"},  {84, "may"},  {85, "amh"},  {86, "tir"},  {87, "orm"},  {88, "som"},
    {89, "swa"},  {90, "kin"},  {91, "run"},  {92, "nya"},  {93, "mlg"},  {94, "epo"},  {128, "wel"}, {129, "baq"},
    {130, "cat"}, {131, "lat"}, {132, "que"}, {133, "grn"}, {134, "aym"}, {135, "tat"}, {136, "uig"}, {137, "dzo"},
    {138, "jav"},
};
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 105, "105 languages");

bool in(int code, std::initializer_list<int> list)
{
  return std::find(list.begin(), list.end(), code) != list.end();
}
bool between(int code, int a, int b) { return code >= a && code <= b; }

}  // namespace

// Returns a pointer into the static table, which must not be freed, or null for a number not
// listed.
extern "C" const char* kvquicktime_language_iso(int code)
{
  for (const Language& l : kLanguages)
    if (l.code == code) return l.iso;
  return nullptr;
}

// Names the charsets to try for a text in language c: first, then second if the first is null or
// iconv does not know it. Either may be null, and both are for an unknown number or a language
// without an entry below, such as 14.
extern "C" void kvquicktime_language_charsets(int c, int file_type, const char** first, const char** second)
{
  *first = *second = nullptr;
  // For these file types the language number plays no part: the text is told apart by its byte
  // order mark.
  if (file_type & 0x70) {
    *first = *second = kAutomatic;
    return;
  }
  if (!kvquicktime_language_iso(c)) return;
  // The Western group has two names because not every iconv knows "MACINTOSH". ISO-8859-1 agrees
  // with it for ASCII but not for accented letters, so it comes second.
  if (between(c, 0, 9) || in(c, {13, 34, 36, 138}) || between(c, 16, 18) || between(c, 81, 83) ||
      between(c, 88, 94) || between(c, 128, 134)) {
    *first = "MACINTOSH";
    *second = "ISO-8859-1";
  } else if (in(c, {10, 41})) {
    *second = "ISO-8859-8";
  } else if (c == 11) {
    *second = "SHIFT-JIS";
  } else if (in(c, {12, 20, 31, 50, 84, 136}) || between(c, 59, 62)) {
    *second = "ISO-8859-6";
  } else if (between(c, 24, 28) || between(c, 38, 40)) {
    *second = "ISO-8859-2";
  } else if (in(c, {15, 30})) {
    *first = "MAC-IS";
  } else if (c == 29) {
    *first = "MAC-SAMI";
  } else if (in(c, {32, 42, 43, 44, 46, 47, 48, 49, 53, 54, 55, 56, 58, 135})) {
    *first = "MAC-CYRILLIC";
  } else if (c == 45) {
    *first = "MAC-UK";
  }
}

// An ISO 639-2 code packed three letters of five bits (MP4 and newer
// QuickTime files).
static int pack_language(const char* iso)
{
  // Letters a to z become 1 to 26, the first letter in the highest bits. For "fra": f is 6, r is
  // 18, a is 1, and 6<<10 | 18<<5 | 1 is 0x1A41. A character outside the range gives -1.
  int v = 0;
  for (int i = 0; i < 3; i++) {
    int ch = (unsigned char)iso[i] | 0x40;
    if (ch < 0x61 || ch > 0x7a) return -1;
    v = (v << 5) | (ch - 0x60);
  }
  return v;
}

// Writes the ISO code and returns 1, or returns 0 when the language is unknown. The out buffer
// needs five bytes, because the user data branch puts a zero at index 4.
extern "C" int kvquicktime_trak_language(kvquicktime_t* file, kvquicktime_trak_t* trak, char* out)
{
  int code = trak->mdia.mdhd.language & 0xFFFF;
  // Codes from 0x400 up are packed ISO codes in every file type.
  if (KVQT_IS_MP4_FAMILY(file) || code >= 0x400) {
    // Reverses pack_language: shifts of 10, 5 and 0 bring out one letter each. The smallest packed
    // code starts with a, 1<<10 or 0x400, far above the highest Macintosh number, 138, so the two
    // ranges cannot meet.
    for (int i = 0; i < 3; i++) out[i] = (char)(((code >> (10 - 5 * i)) & 0x1F) + 0x60);
    out[3] = 0;
    return 1;
  }
  // The code that read_omud found in the user data wins over the Macintosh number in the media
  // header.
  if (trak->udta.language[0]) {
    memcpy(out, trak->udta.language, 4);
    out[4] = 0;
    return 1;
  }
  const char* iso = kvquicktime_language_iso(code);
  if (!iso) return 0;
  memcpy(out, iso, 4);
  return 1;
}

// Compares the first three letters only, so "english" matches "eng". Returns 0 and leaves the
// header unchanged when the text is too short or not in the table.
extern "C" int kvquicktime_set_trak_language(kvquicktime_t* file, kvquicktime_trak_t* trak, const char* language)
{
  if (!language || strlen(language) < 3) return 0;
  char key[4] = {(char)(language[0] | 0x40), (char)(language[1] | 0x40), (char)(language[2] | 0x40), 0};
  // The first match wins: "chi" is stored in a QuickTime file as 19, not 33.
  for (const Language& l : kLanguages) {
    if (memcmp(l.iso, key, 3) == 0) {
      // MP4 readers take the field as a packed ISO code only.
      trak->mdia.mdhd.language = KVQT_IS_MP4_FAMILY(file) ? pack_language(l.iso) : l.code;
      return 1;
    }
  }
  return 0;
}

extern "C" int kvquicktime_get_audio_language(kvquicktime_t* file, int track, char* language)
{
  // A track that is not found gives 0, the same answer as an unknown language.
  kvquicktime_trak_t* trak = kvquicktime_audio_trak(file, track);
  return trak && language ? kvquicktime_trak_language(file, trak, language) : 0;
}

extern "C" int kvquicktime_set_audio_language(kvquicktime_t* file, int track, const char* language)
{
  kvquicktime_trak_t* trak = kvquicktime_audio_trak(file, track);
  return trak ? kvquicktime_set_trak_language(file, trak, language) : 0;
}

// User data record ------------------------------------------------------------

namespace {

struct Item {
  // Index into the text and length arrays of the user data record.
  int which;
  // Exactly four bytes without a terminator: compare with memcmp, and copy before use as a string.
  char code[4];
};
// Written in this order (the info text before the comment: ffmpeg reads
// both as its "comment" and keeps the last); the reader knows each.
constexpr Item kItems[] = {
    {KVQT_UDTA_COPYRIGHT, {'\xA9', 'c', 'p', 'y'}}, {KVQT_UDTA_NAME, {'\xA9', 'n', 'a', 'm'}},
    {KVQT_UDTA_INFO, {'\xA9', 'i', 'n', 'f'}},
    {KVQT_UDTA_ARTIST, {'\xA9', 'A', 'R', 'T'}},    {KVQT_UDTA_ALBUM, {'\xA9', 'a', 'l', 'b'}},
    {KVQT_UDTA_TIMECODE, {'\xA9', 'T', 'I', 'M'}},  {KVQT_UDTA_TIMECODE2, {'\xA9', 'V', 'T', 'C'}},
    {KVQT_UDTA_TIMECODE_SCALE, {'\xA9', 'T', 'S', 'Z'}}, {KVQT_UDTA_TIMECODE_RATE, {'\xA9', 'T', 'S', 'C'}},
    {KVQT_UDTA_USERBITS, {'\xA9', 'U', 'B', 'S'}},  {KVQT_UDTA_GENRE, {'\xA9', 'g', 'e', 'n'}},
    {KVQT_UDTA_TRACK, {'\xA9', 't', 'r', 'k'}},     {KVQT_UDTA_COMMENT, {'\xA9', 'c', 'm', 't'}},
    {KVQT_UDTA_AUTHOR, {'\xA9', 'a', 'u', 't'}},
};

// Indexed by text slot, whose order differs from kItems; a new slot needs its label at the
// matching place.
const char* const kTextLabels[KVQT_UDTA_TEXTS] = {"copyright", "name", "info", "album", "timecode", "timecode2",
                                                   "timecode scale", "timecode rate", "user bits", "author",
                                                   "artist", "genre", "track", "comment"};

// Returns the text slot for an atom type, or -1 for a type that is not a text item.
int item_of(const char* type)
{
  for (const Item& item : kItems)
    if (memcmp(item.code, type, 4) == 0) return item.which;
  return -1;
}

}  // namespace

extern "C" void kvquicktime_init_user_data(kvquicktime_user_data_t* udta)
{
  memset(udta, 0, sizeof *udta);
  // Writing M4A puts this handler out even if none was read, so it needs a valid default.
  kvquicktime_init_hdlr_mdir(&udta->meta_hdlr);
}

// Frees the texts and the NAVG block and resets them, so a second call does no harm. The handler,
// ctyp and language fields own no memory and are left as they are.
extern "C" void kvquicktime_free_user_data(kvquicktime_user_data_t* udta)
{
  for (int i = 0; i < KVQT_UDTA_TEXTS; i++) {
    free(udta->text[i]);
    udta->text[i] = nullptr;
    udta->length[i] = 0;
  }
  free(udta->navg);
  udta->navg = nullptr;
  udta->navg_size = 0;
}

// Replaces a text; null clears it. value must not point into the old text, which is freed before
// value is read. An empty string gets length 0, which the writer treats as absent.
extern "C" void kvquicktime_set_user_data_text(char** text, int32_t* length, const char* value)
{
  free(*text);
  *text = nullptr;
  *length = 0;
  if (!value) return;
  size_t n = strlen(value);
  if (n > INT32_MAX - 1) return;
  *text = strdup(value);
  if (*text) *length = (int32_t)n;
}

extern "C" void kvquicktime_dump_user_data(const kvquicktime_user_data_t* udta)
{
  kvquicktime_dump_print("   user data\n");
  for (int i = 0; i < KVQT_UDTA_TEXTS; i++)
    if (udta->length[i]) kvquicktime_dump_print("    %s: %s\n", kTextLabels[i], udta->text[i]);
  kvquicktime_dump_print("    ctyp: %.4s\n", udta->ctyp);
  if (udta->navg_size) kvquicktime_dump_print("    navg: %d bytes\n", udta->navg_size);
}

// Stores n bytes plus a terminator. *text is overwritten without being freed, so callers clear it
// first. A short read fails and leaves *text and *length alone.
static bool read_text_bytes(kvquicktime_t* file, char** text, int32_t* length, int64_t n)
{
  char* t = static_cast<char*>(malloc((size_t)n + 1));
  if (!t) return false;
  int got = n > 0 ? kvquicktime_read_data(file, t, n) : 0;
  if (got != n) {
    free(t);
    return false;
  }
  t[n] = 0;
  *text = t;
  *length = (int32_t)n;
  return true;
}

// Reads one text item whose atom header is already consumed; end is where the item stops. Returns
// 0 on success and 1 when the item is unusable, in which case the old text is already gone. The
// caller moves on to the next item itself, so a return may leave the position anywhere.
extern "C" int kvquicktime_read_user_data_text(kvquicktime_t* file, char** text, int32_t* length, int m4a, int64_t end)
{
  free(*text);
  *text = nullptr;
  *length = 0;
  if (m4a) {
    kvquicktime_atom_t data;
    // The M4A form wraps the text in a "data" atom. It must lie inside the item and have room for
    // the type and locale words, 8 bytes, before the text.
    if (file->file_position + 8 > end || kvquicktime_atom_read_header(file, &data) || data.end > end ||
        !kvquicktime_atom_is(&data, "data") || data.end < file->file_position + 8)
      return 1;
    uint32_t type = kvquicktime_read_uint32(file);
    // The low bit picks out type 1, UTF-8 text, which is also what the writer puts out. Type 0,
    // plain binary, is refused.
    if (!(type & 1)) return 1;
    kvquicktime_read_uint32(file);
    int64_t left = data.end - file->file_position;
    // An empty text is kept as a single zero byte with length 1, because length 0 means "no such
    // item" to the writer and the dump.
    if (left > 0) return read_text_bytes(file, text, length, left) ? 0 : 1;
    *text = static_cast<char*>(calloc(1, 1));
    *length = *text ? 1 : 0;
    return *text ? 0 : 1;
  }
  // The classic form: a 16-bit length, a 16-bit language code, then the bytes. The length is
  // checked against the item's end before anything is allocated.
  if (file->file_position + 4 > end) return 1;
  int64_t n = kvquicktime_read_int16(file) & 0xFFFF;
  int code = kvquicktime_read_int16(file) & 0xFFFF;
  if (file->file_position + n > end) return 1;
  if (!read_text_bytes(file, text, length, n)) return 1;
  const char *first, *second;
  kvquicktime_language_charsets(code, file->file_type, &first, &second);
  if (!first && !second) {
    // Packed ISO codes (0x400 and up) mark UTF-8 texts: nothing to convert.
    if (code < 0x400)
      kvquicktime_log_message(file, LKVQT_LOG_WARNING, "udta",
                              "Unknown character set for language code %d, will copy the string verbatim", code);
    return 0;
  }
  // The second charset is tried only when iconv could not open the first or there is none, not
  // when a conversion fails.
  lkvqt_text_converter_t* c = first ? lkvqt_open_text_converter(file, first, "UTF-8") : nullptr;
  if (!c && second) c = lkvqt_open_text_converter(file, second, "UTF-8");
  if (c) {
    int out = 0;
    // A failed conversion keeps the raw bytes and still counts as read, so an odd character does
    // not lose the whole item.
    if (lkvqt_convert_text(c, text, *length, &out)) *length = out;
    lkvqt_close_text_converter(c);
  }
  return 0;
}

// ASCII bytes are the same in UTF-8 and in the Macintosh set, so such texts need no conversion.
static bool is_ascii(const char* text, int32_t n)
{
  for (int32_t i = 0; i < n; i++)
    if ((unsigned char)text[i] >= 0x80) return false;
  return true;
}

// Writes the content of one text item; the caller writes the atom around it. *converter is opened
// on first need and kept for later items, and the caller closes it. Returns 1 for a null text or
// when writing starts to fail during this call.
extern "C" int kvquicktime_write_user_data_text(kvquicktime_t* file, const char* text, int m4a,
                                                lkvqt_text_converter_t** converter)
{
  if (!text) return 1;
  // The classic length field has 16 bits, so at most 65535 bytes are written.
  int32_t n = (int32_t)std::min<size_t>(strlen(text), 0xFFFF);
  // An earlier failure is remembered so that it is not blamed on this text.
  int64_t before = file->write_failed;
  if (m4a) {
    kvquicktime_atom_t data;
    kvquicktime_atom_write_header(file, &data, "data");
    // Type 1 for UTF-8, then locale 0, the two words the reader expects.
    kvquicktime_write_int32(file, 1);
    kvquicktime_write_int32(file, 0);
    kvquicktime_write_data(file, text, n, 0);
    kvquicktime_atom_write_footer(file, &data);
    return file->write_failed && !before ? 1 : 0;
  }
  // Same charset order as the reader uses for language 0, so that both sides settle on the same
  // one. If neither opens, texts beyond ASCII go out as UTF-8 below.
  if (!*converter && !KVQT_IS_MP4_FAMILY(file)) {
    *converter = lkvqt_open_text_converter(file, "UTF-8", "MACINTOSH");
    if (!*converter) *converter = lkvqt_open_text_converter(file, "UTF-8", "ISO-8859-1");
  }
  char* out = nullptr;
  int capacity = 0, length = 0;
  // MP4 readers take classic texts as UTF-8 (this library's reader too):
  // only QuickTime files convert to the Macintosh set.
  if (!is_ascii(text, n) && !KVQT_IS_MP4_FAMILY(file) && *converter && lkvqt_convert_text_copy(*converter, text, n, &out, &capacity, &length) &&
      length <= 0xFFFF) {
    kvquicktime_write_int16(file, length);
    // Language 0 makes kvquicktime_language_charsets choose the Macintosh set again on reading.
    kvquicktime_write_int16(file, 0);
    kvquicktime_write_data(file, out, length, 0);
  } else {
    // Texts the Macintosh set cannot hold stay UTF-8, marked by a packed
    // ISO language code ("und") so that readers do not take them as Mac
    // Roman.
    kvquicktime_write_int16(file, n);
    // 0x55C4 is above 0x3FF, so the reader finds no charset for it and keeps the bytes. ASCII can
    // go out as language 0, since it reads the same either way.
    kvquicktime_write_int16(file, is_ascii(text, n) ? 0 : 0x55C4);
    kvquicktime_write_data(file, text, n, 0);
  }
  free(out);
  return file->write_failed && !before ? 1 : 0;
}

// Looks through tagged records for a language code. It may return at any point, because
// kvquicktime_read_user_data sets the position to the end of the atom afterwards. If several
// records match, the last one wins.
static void read_omud(kvquicktime_t* file, kvquicktime_user_data_t* udta, kvquicktime_atom_t* atom)
{
  if (kvqt_left(file, atom) < 8) return;
  char mark[8];
  kvqt_read_bytes(file, mark, 8);
  if (memcmp(mark, "UdvMark", 8) != 0) return;
  // Records with these ids are stepped over without looking for a language in them.
  static const int32_t kPlain[] = {188, 210, 511, 2780, 2824, 2841};
  while (file->file_position + 8 <= atom->end && !file->io_eof && !file->io_error) {
    int64_t start = file->file_position;
    uint32_t id = kvquicktime_read_uint32(file);
    uint32_t size = kvquicktime_read_uint32(file);
    // The size includes the 8 bytes of id and size; a smaller one would let the walk stand still
    // or go back.
    if (size < 8) break;
    int64_t next = start + size;
    // The 43 bytes used must lie inside the atom: 8 of record header, 8 of name, 23 skipped and 4
    // of language.
    if (size >= 36 && std::find(std::begin(kPlain), std::end(kPlain), (int32_t)id) == std::end(kPlain) &&
        start + 8 + 8 + 20 + 3 + 4 <= atom->end) {
      char name[8];
      kvqt_read_bytes(file, name, 8);
      if (memcmp(name, "StrngKy", 8) == 0) {
        uint8_t skip[23];
        kvqt_read_bytes(file, skip, 23);
        kvqt_read_bytes(file, udta->language, 4);
        udta->language[4] = 0;
      }
    }
    if (next > atom->end) break;
    // Records are found by their stated size, however much of one was read.
    kvquicktime_set_position(file, next);
  }
}

// Walks the items and returns how many failed; one bad item does not stop the others. "meta" and
// "ilst" are not entered by recursion: their headers are consumed and the same loop goes on with
// their content. If a code appears twice, the later item replaces the earlier.
extern "C" int kvquicktime_read_user_data(kvquicktime_t* file, kvquicktime_user_data_t* udta, kvquicktime_atom_t* atom)
{
  int failed = 0, m4a = 0;
  kvquicktime_atom_t child;
  while (file->file_position + 8 <= atom->end && !file->io_eof && !file->io_error && !file->damaged) {
    // A damaged item ends the walk, not the movie. (Item codes begin with
    // 0xA9, which the header reader calls no letter: only sizes count.)
    kvquicktime_atom_read_header(file, &child);
    // The size must cover at least its own header, 8 bytes or 16 with a 64-bit size. Without that
    // the next position could not be trusted, so the walk ends here.
    if (file->io_eof || file->io_error || child.end > atom->end || child.end < child.start + (child.use_64 ? 16 : 8)) {
      failed++;
      break;
    }
    if (kvquicktime_atom_is(&child, "meta")) {
      // Steps over version and flags; the children of "meta" start right after them.
      kvquicktime_read_uint32(file);
      continue;
    }
    if (kvquicktime_atom_is(&child, "ilst")) {
      // From here to the end of the walk, text items are read in the "data" form.
      m4a = 1;
      continue;
    }
    int which = item_of(child.type);
    if (kvquicktime_atom_is(&child, "hdlr")) {
      kvquicktime_read_hdlr(file, &udta->meta_hdlr, &child);
      udta->has_meta_hdlr = 1;
    } else if (which >= 0) {
      failed += kvquicktime_read_user_data_text(file, &udta->text[which], &udta->length[which], m4a, child.end);
    } else if (kvquicktime_atom_is(&child, "trkn")) {
      kvquicktime_atom_t data;
      // 24 bytes: the data header, type and locale, then 8 bytes of which the second 16-bit value
      // is the track number.
      if (kvqt_left(file, &child) >= 8 + 16 && !kvquicktime_atom_read_header(file, &data) &&
          kvquicktime_atom_is(&data, "data") && data.end <= child.end) {
        kvquicktime_read_uint32(file);
        kvquicktime_read_uint32(file);
        kvquicktime_read_int16(file);
        int number = kvquicktime_read_int16(file) & 0xFFFF;
        char digits[8];
        snprintf(digits, sizeof digits, "%d", number);
        // Kept as text, so that "trkn" and the classic track item share one slot. 65535 is the
        // largest value, and its five digits fit the buffer.
        kvquicktime_set_user_data_text(&udta->text[KVQT_UDTA_TRACK], &udta->length[KVQT_UDTA_TRACK], digits);
      } else {
        failed++;   // a number without its data: only this item is lost
      }
    } else if (kvquicktime_atom_is(&child, "NAVG")) {
      int64_t n = kvqt_left(file, &child);
      free(udta->navg);
      udta->navg = nullptr;
      udta->navg_size = 0;
      // An empty block or one of 64 KiB and more is ignored and not counted as a failure.
      if (n > 0 && n < (1 << 16)) {
        udta->navg = static_cast<uint8_t*>(malloc((size_t)n));
        if (udta->navg && kvquicktime_read_data(file, udta->navg, n) == n)
          udta->navg_size = (int32_t)n;
        else
          failed++;
      }
    } else if (kvquicktime_atom_is(&child, "ctyp")) {
      if (kvqt_left(file, &child) >= 4) {
        kvqt_read_bytes(file, udta->ctyp, 4);
        // These three types mark a QTVR movie; without the flag the writer puts out neither ctyp
        // nor NAVG.
        if (!memcmp(udta->ctyp, "stna", 4) || !memcmp(udta->ctyp, "qtvr", 4) || !memcmp(udta->ctyp, "STpn", 4))
          udta->is_qtvr = 1;
      }
    } else if (kvquicktime_atom_is(&child, "Omud")) {
      read_omud(file, udta, &child);
    }
    // The end of the child was checked against the parent, so an end-of-file state left by one
    // item must not stop the walk. Going to child.end makes up for readers that stopped early.
    file->io_eof = 0;
    kvquicktime_set_position(file, child.end);
  }
  // Whatever ended the loop, the caller continues right behind the user data atom.
  file->io_eof = 0;
  kvquicktime_set_position(file, atom->end);
  return failed;
}

// A QTVR movie counts even without texts, because its ctyp has to be written.
static bool has_any(const kvquicktime_user_data_t* udta)
{
  for (int i = 0; i < KVQT_UDTA_TEXTS; i++)
    if (udta->length[i]) return true;
  return udta->is_qtvr != 0;
}

extern "C" void kvquicktime_write_user_data(kvquicktime_t* file, kvquicktime_user_data_t* udta)
{
  // Nothing to say: no atom.
  if (!has_any(udta)) return;
  // Only this file type gets the meta/ilst form; it must match the form in which the items are
  // written below.
  const bool m4a = (file->file_type & 32) != 0;
  lkvqt_text_converter_t* converter = nullptr;
  kvquicktime_atom_t atom, meta, ilst, item;
  kvquicktime_atom_write_header(file, &atom, "udta");
  if (m4a) {
    kvquicktime_atom_write_header(file, &meta, "meta");
    // Version and flags of "meta", the word that the reader steps over.
    kvquicktime_write_int32(file, 0);
    kvquicktime_write_hdlr(file, &udta->meta_hdlr);
    kvquicktime_atom_write_header(file, &ilst, "ilst");
  }
  for (const Item& it : kItems) {
    // Length 0 marks an absent item, even if a string is allocated.
    if (!udta->length[it.which] || !udta->text[it.which]) continue;
    // M4A stores the track number in binary. atoi stops at the first character that is no digit,
    // so "7/12" is written as 7 and the total as 0. Type, locale and the four 16-bit values add up
    // to the 16 bytes the reader requires.
    if (m4a && it.which == KVQT_UDTA_TRACK) {
      kvquicktime_atom_write_header(file, &item, "trkn");
      kvquicktime_atom_t data;
      kvquicktime_atom_write_header(file, &data, "data");
      kvquicktime_write_int32(file, 0);
      kvquicktime_write_int32(file, 0);
      kvquicktime_write_int16(file, 0);
      kvquicktime_write_int16(file, atoi(udta->text[it.which]) & 0xFFFF);
      kvquicktime_write_int16(file, 0);
      kvquicktime_write_int16(file, 0);
      kvquicktime_atom_write_footer(file, &data);
      kvquicktime_atom_write_footer(file, &item);
      continue;
    }
    // The fifth byte terminates the code, which the table stores without a zero.
    char code[5] = {0};
    memcpy(code, it.code, 4);
    kvquicktime_atom_write_header(file, &item, code);
    kvquicktime_write_user_data_text(file, udta->text[it.which], m4a, &converter);
    kvquicktime_atom_write_footer(file, &item);
  }
  if (udta->is_qtvr) {
    // The NAVG block belongs to "stna" movies; for the other types it is not written, even if one
    // was read.
    if (!memcmp(udta->ctyp, "stna", 4) && udta->navg_size) {
      kvquicktime_atom_write_header(file, &item, "NAVG");
      kvquicktime_write_data(file, udta->navg, udta->navg_size, 0);
      kvquicktime_atom_write_footer(file, &item);
    }
    kvquicktime_atom_write_header(file, &item, "ctyp");
    kvquicktime_write_data(file, udta->ctyp, 4, 0);
    kvquicktime_atom_write_footer(file, &item);
  }
  if (m4a) {
    // Atoms are closed from the inside out: "ilst", then "meta", then "udta" below, so that each
    // one encloses its children.
    kvquicktime_atom_write_footer(file, &ilst);
    kvquicktime_atom_write_footer(file, &meta);
  }
  kvquicktime_atom_write_footer(file, &atom);
  // The converter is null if no text asked for one; closing accepts that.
  lkvqt_close_text_converter(converter);
}
