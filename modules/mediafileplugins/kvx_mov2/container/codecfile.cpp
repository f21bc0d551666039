// The codec file: the registry saved as keyed text lines, and read back into
// a chain of codec descriptions.
#include "kvqt_private.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Saves the codec registry as lines of keys and values, and rebuilds codec descriptions from such
// a file. Writing walks the audio chain and then the video chain, puts out one block per codec
// with its parameter blocks nested inside, and removes the file again if a write failed. Reading
// feeds the lines one by one to FileReader, which is either outside a codec, inside one, or inside
// a parameter, and links finished codecs into a chain. Counts stand before the items they
// announce, because the reader sizes its arrays from them. The caller ends up owning the chain and
// the order texts.
constexpr const char* kTypes[] = {"Integer", "Float", "String", "Stringlist", "Section"};
// The position of a word is the direction value: write_codec indexes this table and codec_line
// stores the index of the matching word, so the order here is part of the format.
constexpr const char* kDirections[] = {"Encode", "Decode", "Both"};
// No codec has more items than this; a larger count in a file is damage.
constexpr int kMaxItems = 4096;

// kind is "E" or "D" and becomes part of the opening key, which tells the reader whether to fill
// the encoding or the decoding array. Type has to stand before Value, since set_type on the
// reading side clears the value and decides how the text after it is parsed.
void write_parameters(FILE* out, const char* kind, int n, const lkvqt_parameter_info_t* p)
{
  for (int i = 0; i < n; i++) {
    fprintf(out, "BeginParameter%s: %s\n", kind, p[i].name ? p[i].name : "");
    fprintf(out, "RealName: %s\n", p[i].real_name ? p[i].real_name : "");
    // A type outside 0 to 4 has no entry in kTypes and is written as Integer, so the index stays
    // within the table.
    fprintf(out, "Type: %s\n", p[i].type >= 0 && p[i].type <= 4 ? kTypes[p[i].type] : "Integer");
    if (p[i].type == LKVQT_PARAMETER_INT) {
      fprintf(out, "Value: %d\n", p[i].val_default.val_int);
      // Limits are written when they span a real range. With both at 0 the lines are left out, and
      // set_type puts both back to 0 on reading.
      if (p[i].val_min.val_int < p[i].val_max.val_int)
        fprintf(out, "ValueMin: %d\nValueMax: %d\n", p[i].val_min.val_int, p[i].val_max.val_int);
    } else if (p[i].type == LKVQT_PARAMETER_FLOAT) {
      fprintf(out, "Value: %f\n", p[i].val_default.val_float);
      if (p[i].val_min.val_float < p[i].val_max.val_float)
        fprintf(out, "ValueMin: %f\nValueMax: %f\n", p[i].val_min.val_float, p[i].val_max.val_float);
      // This key has no colon or space, so 2 digits give "NumDigits2". The reader matches the bare
      // key and parses what follows, so the two must change together.
      fprintf(out, "NumDigits%d\n", p[i].num_digits);
    } else if (p[i].type == LKVQT_PARAMETER_STRING || p[i].type == LKVQT_PARAMETER_STRINGLIST) {
      fprintf(out, "Value: %s\n", p[i].val_default.val_string ? p[i].val_default.val_string : "");
      if (p[i].type == LKVQT_PARAMETER_STRINGLIST) {
        // The count goes first because the reader allocates both the option and the label array
        // from it and ignores items that come earlier.
        fprintf(out, "NumOptions: %d\n", p[i].num_stringlist_options);
        for (int k = 0; k < p[i].num_stringlist_options; k++)
          fprintf(out, "Options: %s\n", p[i].stringlist_options[k] ? p[i].stringlist_options[k] : "");
        for (int k = 0; k < p[i].num_stringlist_options; k++)
          fprintf(out, "OptionLabels: %s\n", p[i].stringlist_labels[k] ? p[i].stringlist_labels[k] : "");
      }
    }
    if (p[i].help_string) {
      std::string help;
      // A line break in the help text would end the keyed line early, so it is stored as a
      // backslash and an n, which parameter_line turns back.
      for (const char* c = p[i].help_string; *c; c++) help += *c == '\n' ? std::string("\\n") : std::string(1, *c);
      fprintf(out, "HelpString: %s\n", help.c_str());
    }
    fprintf(out, "EndParameter\n");
  }
}

// False when the block could not be written whole.
bool write_codec(FILE* out, const lkvqt_codec_info_t* i)
{
  fprintf(out, "BeginCodec: %s\nLongName: %s\nDescription: %s\nType: %s\n", i->name ? i->name : "",
          i->long_name ? i->long_name : "", i->description ? i->description : "", i->type == 0 ? "Audio" : "Video");
  // A zero id gets no line; the zeroed codec on the reading side then keeps 0.
  if (i->compression_id) {
    const char* name = lkvqt_compression_name(i->compression_id);
    fprintf(out, "CompressionID: %s\n", name ? name : "");
  }
  // The unsigned cast keeps the remainder within 0 to 2 even for a negative direction. The flags
  // take eight hex digits, so 0x0F becomes 0000000f.
  fprintf(out, "Direction: %s\nCompatibility: %08x\n", kDirections[((unsigned)i->direction) % 3],
          i->compatibility_flags);
  if (i->num_fourccs) {
    fprintf(out, "NumFourccs: %d\nFourccs: ", i->num_fourccs);
    for (int k = 0; k < i->num_fourccs; k++) fprintf(out, "0x%08X ", kvqt_be32((const uint8_t*)i->fourccs[k]));
    fprintf(out, "\n");
  }
  if (i->num_wav_ids) {
    fprintf(out, "NumWavIds: %d\nWavIds: ", i->num_wav_ids);
    for (int k = 0; k < i->num_wav_ids; k++) fprintf(out, "0x%02X ", i->wav_ids[k]);
    fprintf(out, "\n");
  }
  fprintf(out, "NumEncodingParameters: %d\n", i->num_encoding_parameters);
  write_parameters(out, "E", i->num_encoding_parameters, i->encoding_parameters);
  fprintf(out, "NumDecodingParameters: %d\n", i->num_decoding_parameters);
  write_parameters(out, "D", i->num_decoding_parameters, i->decoding_parameters);
  // Audio codecs and video codecs that just decode get neither of these lists, and both counts are
  // 0 after reading.
  if (i->type == LKVQT_CODEC_VIDEO && i->direction != LKVQT_DIRECTION_DECODE) {
    fprintf(out, "NumEncodingColormodels: %d\n", i->num_encoding_colormodels);
    for (int k = 0; k < i->num_encoding_colormodels; k++) {
      const char* name = lkvqt_cmodel_name(i->encoding_colormodels[k]);
      fprintf(out, "EncodingColormodel: %s\n", name ? name : "");
    }
    fprintf(out, "NumImageSizes: %d\n", i->num_image_sizes);
    for (int k = 0; k < i->num_image_sizes; k++)
      fprintf(out, "ImageSize: %d %d\n", i->image_sizes[2 * k], i->image_sizes[2 * k + 1]);
  }
  fprintf(out, "ModuleFilename: %s\nModuleIndex: %d\nFileTime: %u\n", i->module_filename ? i->module_filename : "",
          i->module_index, i->file_time);
  // These two keys are also written without a separator, and codec_line matches them that way. A
  // null text gets no line and so comes back as null.
  if (i->gettext_domain) fprintf(out, "GettextDomain%s\n", i->gettext_domain);
  if (i->gettext_directory) fprintf(out, "GettextDirectory%s\n", i->gettext_directory);
  // The error mark of a stream stays set once a write has failed, so this one test also covers the
  // lines written before it.
  return fprintf(out, "EndCodec\n") > 0 && !ferror(out);
}

// Looks for a key at the start of a line and points rest at the text behind it: "Type: Audio" with
// the key "Type: " gives "Audio". On a mismatch rest is left alone, so a chain of tests can share
// one variable.
bool starts(const char* line, const char* key, const char** rest)
{
  size_t n = strlen(key);
  if (strncmp(line, key, n)) return false;
  *rest = line + n;
  return true;
}

char* dup_text(const char* s) { return strdup(s); }

// A count line of a file: the number, or -1 when it is no usable count.
int read_count(const char* text, const char* path)
{
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  // Text without digits leaves end at text, and strtol clamps a number too large for long, which
  // still exceeds the limit. So 4096 passes, while 4097, -1 and "abc" are refused.
  if (end == text || n < 0 || n > kMaxItems) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecfile", "%s: count \"%s\" out of range", path, text);
    return -1;
  }
  return (int)n;
}

// Builds the chain from lines given in file order. While a codec is open, its counts hold the
// announced capacity and the filled_ members say how much has arrived. Lines with an unknown key,
// such as the # header, are passed over.
class FileReader {
 public:
  // The path is kept as a pointer for log messages, not copied, so it must outlive the reader.
  explicit FileReader(const char* path) : path_(path) {}
  // Closing first moves a half-read codec onto the chain, so the loop frees it together with the
  // finished ones. After finish() the chain here is empty, and what may remain are order texts the
  // caller did not ask for.
  ~FileReader()
  {
    close_codec();
    free(audio_order_);
    free(video_order_);
    while (head_) {
      lkvqt_codec_info_t* next = head_->next;
      lkvqt_codec_info_free(head_);
      head_ = next;
    }
  }

  // Sends a line on by state. An open parameter is checked before codec_line is reached because
  // both kinds of block have a "Type: " key.
  void line(const char* l)
  {
    const char* rest;
    if (!codec_) {
      if (starts(l, "AudioOrder: ", &rest)) {
        free(audio_order_);
        audio_order_ = dup_text(rest);
      } else if (starts(l, "VideoOrder: ", &rest)) {
        free(video_order_);
        video_order_ = dup_text(rest);
      } else if (starts(l, "BeginCodec: ", &rest)) {
        open_codec(rest);
      }
      return;
    }
    if (in_parameter_) {
      parameter_line(l);
      return;
    }
    codec_line(l);
  }

  // Hands over the chain and the order texts.
  lkvqt_codec_info_t* finish(char** audio_order, char** video_order)
  {
    // A file that ends in the middle of a block still delivers that codec with what was filled so
    // far.
    close_codec();
    // Clearing the member passes ownership on, so the destructor does not free what the caller now
    // holds.
    if (audio_order) *audio_order = audio_order_, audio_order_ = nullptr;
    if (video_order) *video_order = video_order_, video_order_ = nullptr;
    lkvqt_codec_info_t* chain = head_;
    // tail_ still points into the chain given away, so no more lines may be fed after this.
    head_ = nullptr;
    return chain;
  }

 private:
  // If memory runs out, codec_ stays null and line() ignores the contents of the block until
  // another BeginCodec.
  void open_codec(const char* name)
  {
    codec_ = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
    if (!codec_) return;
    codec_->name = dup_text(name);
    // The counters belong to the open codec. Left over from the one before, they would make the
    // new codec refuse items or leave gaps in its arrays.
    filled_fourccs_ = filled_wav_ = filled_cmodels_ = filled_sizes_ = filled_enc_ = filled_dec_ = 0;
  }

  // Counts become what the file filled, so no item is left unset.
  void close_codec()
  {
    close_parameter();
    if (!codec_) return;
    // If 4 fourccs were announced and 2 were read, the count ends as 2 and the spare slots stay
    // null.
    codec_->num_fourccs = filled_fourccs_;
    codec_->num_wav_ids = filled_wav_;
    codec_->num_encoding_parameters = filled_enc_;
    codec_->num_decoding_parameters = filled_dec_;
    codec_->num_image_sizes = filled_sizes_;
    codec_->num_encoding_colormodels = filled_cmodels_;
    // The array has a slot beyond the announced count, so the end mark fits even when the list was
    // filled completely.
    if (codec_->encoding_colormodels) codec_->encoding_colormodels[filled_cmodels_] = -1;
    // A codec without fourccs still gets an array, holding a single null.
    if (!codec_->fourccs) codec_->fourccs = static_cast<char**>(calloc(1, sizeof(char*)));
    *tail_ = codec_;
    // next is null from calloc, so the chain is terminated after each append and keeps the order
    // of the file.
    tail_ = &codec_->next;
    codec_ = nullptr;
  }

  // Allocates the array for an announced count. width is the number of elements per item and extra
  // makes room for an end mark: 3 image sizes take 3 * 2 + 0 + 1 = 7 integers. The added 1 gives
  // even a count of 0 an array, so a second count line is noticed. After an unusable count the
  // capacity stays 0 and the item lines are ignored.
  template <typename T>
  bool allocate(T** array, int32_t* count, const char* text, int extra = 0, int width = 1)
  {
    // A new array would lose the items already held, and the filled counter could lie beyond its
    // end.
    if (*array) {
      kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecfile", "%s: codec %s counts an item list twice", path_,
                              codec_->name);
      return false;
    }
    int n = read_count(text, path_);
    if (n < 0) return false;
    *array = static_cast<T*>(calloc((size_t)(n * width + extra) + 1, sizeof(T)));
    *count = *array ? n : 0;
    return *array != nullptr;
  }

  // Handles a line inside a codec block. A repeated text replaces the earlier one, which is freed
  // first; list items are stored up to the announced count and dropped beyond it.
  void codec_line(const char* l)
  {
    const char* rest;
    if (starts(l, "EndCodec", &rest)) {
      close_codec();
    } else if (starts(l, "BeginCodec: ", &rest)) {
      // A missing EndCodec is tolerated: the open codec is closed as it stands before the next one
      // begins.
      close_codec();
      open_codec(rest);
    } else if (starts(l, "LongName: ", &rest)) {
      free(codec_->long_name);
      codec_->long_name = dup_text(rest);
    } else if (starts(l, "Description: ", &rest)) {
      free(codec_->description);
      codec_->description = dup_text(rest);
    } else if (starts(l, "Type: ", &rest)) {
      if (!strcmp(rest, "Audio")) codec_->type = LKVQT_CODEC_AUDIO;
      if (!strcmp(rest, "Video")) codec_->type = LKVQT_CODEC_VIDEO;
    } else if (starts(l, "CompressionID: ", &rest)) {
      codec_->compression_id = lkvqt_compression_by_name(rest);
    } else if (starts(l, "Direction: ", &rest)) {
      // A word that matches none of the three leaves the field as it was, which is 0 in a fresh
      // codec.
      for (int d = 0; d < 3; d++)
        if (!strcmp(rest, kDirections[d])) codec_->direction = d;
    } else if (starts(l, "Compatibility: ", &rest)) {
      codec_->compatibility_flags = (uint32_t)strtoul(rest, nullptr, 16);
    } else if (starts(l, "NumFourccs: ", &rest)) {
      allocate(&codec_->fourccs, &codec_->num_fourccs, rest);
    } else if (starts(l, "Fourccs: ", &rest)) {
      for (uint32_t v : numbers(rest, 16)) {
        if (filled_fourccs_ >= codec_->num_fourccs) break;
        char* code = static_cast<char*>(calloc(1, 5));
        if (!code) break;
        // The first character sits in the top byte: 0x696D6134 gives 0x69, 0x6D, 0x61 and 0x34,
        // which is "ima4". The fifth byte stays 0 and ends the string.
        code[0] = (char)(v >> 24), code[1] = (char)(v >> 16), code[2] = (char)(v >> 8), code[3] = (char)v;
        codec_->fourccs[filled_fourccs_++] = code;
      }
    } else if (starts(l, "NumWavIds: ", &rest)) {
      allocate(&codec_->wav_ids, &codec_->num_wav_ids, rest);
    } else if (starts(l, "WavIds: ", &rest)) {
      for (uint32_t v : numbers(rest, 16))
        if (filled_wav_ < codec_->num_wav_ids) codec_->wav_ids[filled_wav_++] = v;
    } else if (starts(l, "NumEncodingParameters: ", &rest)) {
      // This makes empty slots, which the BeginParameterE blocks fill later one after the other.
      allocate(&codec_->encoding_parameters, &codec_->num_encoding_parameters, rest);
    } else if (starts(l, "NumDecodingParameters: ", &rest)) {
      allocate(&codec_->decoding_parameters, &codec_->num_decoding_parameters, rest);
    } else if (starts(l, "BeginParameterE: ", &rest)) {
      open_parameter(codec_->encoding_parameters, codec_->num_encoding_parameters, &filled_enc_, rest);
    } else if (starts(l, "BeginParameterD: ", &rest)) {
      open_parameter(codec_->decoding_parameters, codec_->num_decoding_parameters, &filled_dec_, rest);
    } else if (starts(l, "NumEncodingColormodels: ", &rest)) {
      // The extra slot is for the -1 that close_codec puts behind the last model.
      allocate(&codec_->encoding_colormodels, &codec_->num_encoding_colormodels, rest, 1);
    } else if (starts(l, "EncodingColormodel: ", &rest)) {
      if (filled_cmodels_ < codec_->num_encoding_colormodels)
        codec_->encoding_colormodels[filled_cmodels_++] = lkvqt_cmodel_from_name(rest);
    } else if (starts(l, "NumImageSizes: ", &rest)) {
      allocate(&codec_->image_sizes, &codec_->num_image_sizes, rest, 0, 2);
    } else if (starts(l, "ImageSize: ", &rest)) {
      int w = 0, h = 0;
      if (filled_sizes_ < codec_->num_image_sizes && sscanf(rest, "%d %d", &w, &h) == 2) {
        // Sizes lie as pairs, so the item with index 3 occupies elements 6 and 7. A line without
        // two numbers uses up no slot.
        codec_->image_sizes[2 * filled_sizes_] = w;
        codec_->image_sizes[2 * filled_sizes_ + 1] = h;
        filled_sizes_++;
      }
    } else if (starts(l, "ModuleFilename: ", &rest)) {
      free(codec_->module_filename);
      codec_->module_filename = *rest ? dup_text(rest) : nullptr;  // built-in codecs have none
    } else if (starts(l, "ModuleIndex: ", &rest)) {
      codec_->module_index = (int32_t)strtol(rest, nullptr, 10);
    } else if (starts(l, "FileTime: ", &rest)) {
      codec_->file_time = (uint32_t)strtoul(rest, nullptr, 10);
    } else if (starts(l, "GettextDomain", &rest)) {
      free(codec_->gettext_domain);
      codec_->gettext_domain = dup_text(rest);
    } else if (starts(l, "GettextDirectory", &rest)) {
      free(codec_->gettext_directory);
      codec_->gettext_directory = dup_text(rest);
    }
  }

  // strtoul skips blanks and accepts a 0x prefix with base 16. When nothing more converts, end
  // stays at text and the loop stops: "0x11 0x07 " gives 17 and 7.
  static std::vector<uint32_t> numbers(const char* text, int base)
  {
    std::vector<uint32_t> out;
    for (;;) {
      char* end = nullptr;
      unsigned long v = strtoul(text, &end, base);
      if (end == text) break;
      out.push_back((uint32_t)v);
      text = end;
    }
    return out;
  }

  void open_parameter(lkvqt_parameter_info_t* array, int32_t count, int* filled, const char* name)
  {
    // Set before the early return, so that the lines of a block without a slot go to
    // parameter_line and are not taken for lines of the codec.
    in_parameter_ = true;
    parameter_ = nullptr;
    if (!array || *filled >= count) return;  // beyond the announced count: read over
    parameter_ = &array[(*filled)++];
    parameter_->name = dup_text(name);
    filled_options_ = filled_labels_ = 0;
  }

  // Brings options and labels to the same length. With 3 options and 1 label, labels 1 and 2 are
  // copied from the options; with 1 option and 3 labels, labels 1 and 2 are freed. Without an open
  // parameter it just resets the state.
  void close_parameter()
  {
    if (in_parameter_ && parameter_ && parameter_->stringlist_options) {
      // Labels the file left out are the options themselves.
      for (int k = filled_labels_; k < filled_options_; k++)
        parameter_->stringlist_labels[k] = dup_text(parameter_->stringlist_options[k]);
      // Surplus labels have to go now, because later freeing stops at the option count.
      for (int k = filled_options_; k < filled_labels_; k++) {
        free(parameter_->stringlist_labels[k]);
        parameter_->stringlist_labels[k] = nullptr;
      }
      parameter_->num_stringlist_options = filled_options_;
    }
    in_parameter_ = false;
    parameter_ = nullptr;
  }

  void set_type(int type)
  {
    lkvqt_parameter_info_t* p = parameter_;
    // The text must be freed while the old type is still set, because the type is what tells
    // free_parameter later whether there is a string to release.
    if (p->type == LKVQT_PARAMETER_STRING || p->type == LKVQT_PARAMETER_STRINGLIST) free(p->val_default.val_string);
    p->val_default.val_string = nullptr;
    // A repeated Stringlist line keeps the options already read.
    if (p->stringlist_options && type != LKVQT_PARAMETER_STRINGLIST) drop_options();
    p->type = type;
    p->val_min.val_int = p->val_max.val_int = 0;
    // Stands until a NumDigits line replaces it.
    if (type == LKVQT_PARAMETER_FLOAT) p->num_digits = 1;
  }

  // The option count is still the announced capacity here. Slots not yet filled are null, which
  // free ignores.
  void drop_options()
  {
    lkvqt_parameter_info_t* p = parameter_;
    for (int k = 0; k < p->num_stringlist_options; k++) {
      free(p->stringlist_options[k]);
      free(p->stringlist_labels[k]);
    }
    free(p->stringlist_options);
    free(p->stringlist_labels);
    p->stringlist_options = p->stringlist_labels = nullptr;
    p->num_stringlist_options = filled_options_ = filled_labels_ = 0;
  }

  // The current type decides how value lines are parsed, so Type has to come earlier in the block.
  // Before it the type is 0, the index of Integer.
  void parameter_line(const char* l)
  {
    const char* rest;
    if (starts(l, "EndParameter", &rest)) {
      close_parameter();
      return;
    }
    if (starts(l, "EndCodec", &rest)) {  // a block left open ends with its codec
      close_codec();
      return;
    }
    lkvqt_parameter_info_t* p = parameter_;
    if (!p) return;
    bool text = p->type == LKVQT_PARAMETER_STRING || p->type == LKVQT_PARAMETER_STRINGLIST;
    if (starts(l, "RealName: ", &rest)) {
      free(p->real_name);
      p->real_name = dup_text(rest);
    } else if (starts(l, "Type: ", &rest)) {
      for (int t = 0; t < 5; t++)
        if (!strcmp(rest, kTypes[t])) set_type(t);
    } else if (starts(l, "Value: ", &rest)) {
      if (p->type == LKVQT_PARAMETER_INT) p->val_default.val_int = (int32_t)strtol(rest, nullptr, 10);
      if (p->type == LKVQT_PARAMETER_FLOAT) p->val_default.val_float = strtof(rest, nullptr);
      if (text) {
        free(p->val_default.val_string);
        p->val_default.val_string = dup_text(rest);
      }
    } else if (starts(l, "ValueMin: ", &rest) || starts(l, "ValueMax: ", &rest)) {
      // Character 6 tells the two keys apart: it is i in ValueMin and a in ValueMax.
      auto* field = l[6] == 'i' ? &p->val_min : &p->val_max;
      if (p->type == LKVQT_PARAMETER_INT) field->val_int = (int32_t)strtol(rest, nullptr, 10);
      if (p->type == LKVQT_PARAMETER_FLOAT) field->val_float = strtof(rest, nullptr);
    } else if (starts(l, "NumDigits", &rest)) {
      p->num_digits = (int32_t)strtol(rest, nullptr, 10);
    } else if (starts(l, "NumOptions: ", &rest)) {
      // The arrays may already hold texts, so the first count stands.
      if (p->stringlist_options) return;
      int n = read_count(rest, path_);
      if (n < 0) return;
      p->stringlist_options = static_cast<char**>(calloc((size_t)n + 1, sizeof(char*)));
      p->stringlist_labels = static_cast<char**>(calloc((size_t)n + 1, sizeof(char*)));
      // Both arrays or neither: close_parameter and drop_options use the labels whenever the
      // options exist.
      if (!p->stringlist_options || !p->stringlist_labels) {
        free(p->stringlist_options);
        free(p->stringlist_labels);
        p->stringlist_options = p->stringlist_labels = nullptr;
        return;
      }
      p->num_stringlist_options = n;
      filled_options_ = filled_labels_ = 0;
    } else if (starts(l, "Options: ", &rest)) {
      if (p->stringlist_options && filled_options_ < p->num_stringlist_options)
        p->stringlist_options[filled_options_++] = dup_text(rest);
    } else if (starts(l, "OptionLabels: ", &rest)) {
      if (p->stringlist_labels && filled_labels_ < p->num_stringlist_options)
        p->stringlist_labels[filled_labels_++] = dup_text(rest);
    } else if (starts(l, "HelpString: ", &rest)) {
      std::string help;
      for (const char* c = rest; *c; c++) {
        // The extra step skips the n. A backslash followed by something else is kept as it is.
        if (c[0] == '\\' && c[1] == 'n') {
          help += '\n';
          c++;
        } else {
          help += *c;
        }
      }
      free(p->help_string);
      p->help_string = dup_text(help.c_str());
    }
  }

  const char* path_;
  lkvqt_codec_info_t* head_ = nullptr;
  // Where the next codec gets linked in: head_ while the chain is empty, afterwards the next field
  // of the last codec.
  lkvqt_codec_info_t** tail_ = &head_;
  // The codec being filled. It is not on the chain yet, and null between blocks.
  lkvqt_codec_info_t* codec_ = nullptr;
  // Points into a parameter array of codec_, which owns it.
  lkvqt_parameter_info_t* parameter_ = nullptr;
  // Kept apart from parameter_, which can be null although a block is open.
  bool in_parameter_ = false;
  int filled_fourccs_ = 0, filled_wav_ = 0, filled_cmodels_ = 0, filled_sizes_ = 0, filled_enc_ = 0, filled_dec_ = 0;
  int filled_options_ = 0, filled_labels_ = 0;
  char* audio_order_ = nullptr;
  char* video_order_ = nullptr;
};

}  // namespace

// Returns 0 when the file was written whole and 1 otherwise. A null path selects the file given by
// lkvqt_codec_file_path.
extern "C" int lkvqt_codec_file_write(const char* path)
{
  char own[4096];
  if (!path) {
    if (!lkvqt_codec_file_path(own, sizeof own)) {
      kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecfile", "Codec registry filename could not be generated");
      return 1;
    }
    path = own;
  }
  FILE* out = fopen(path, "w");
  if (!out) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecfile", "%s could not be created", path);
    return 1;
  }
  fprintf(out, "# This is the codec database file for kvqt\n# It is automatically generated and should not be edited.\n"
               "# If you changed it and your kvqt program doesn't work\n# anymore, delete it, and you will get a new one\n");
  // Index 0 gives the head of a chain, or null for an empty one, which then gets neither an order
  // line nor blocks.
  lkvqt_codec_info_t* heads[2] = {lkvqt_audio_codec_at(0), lkvqt_video_codec_at(0)};
  for (int kind = 0; kind < 2; kind++) {
    if (!heads[kind]) continue;
    fprintf(out, "%s: ", kind == 0 ? "AudioOrder" : "VideoOrder");
    // Commas join the names and the last one ends the line, as in "AudioOrder: ima4,rawaudio,twos"
    // for three codecs.
    for (lkvqt_codec_info_t* i = heads[kind]; i; i = i->next) fprintf(out, "%s%s", i->name, i->next ? "," : "\n");
  }
  bool ok = true;
  for (int kind = 0; kind < 2 && ok; kind++)
    for (lkvqt_codec_info_t* i = heads[kind]; i && ok; i = i->next) ok = write_codec(out, i);
  // Buffered text may reach the disk just now, so a full disk can first show up in this result.
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_INFO, "codecfile", "%s could not be written, deleting imcomplete file",
                            path);
    // A partial file could later be read back as a shorter registry.
    remove(path);
    return 1;
  }
  return 0;
}

// The caller owns the returned chain and the order texts. Null stands for a file that could not be
// opened as well as for one without codecs.
extern "C" lkvqt_codec_info_t* lkvqt_codec_file_read(const char* path, char** audio_order, char** video_order)
{
  // Cleared first, so the early returns leave the outputs defined.
  if (audio_order) *audio_order = nullptr;
  if (video_order) *video_order = nullptr;
  char own[4096];
  if (!path) {
    if (!lkvqt_codec_file_path(own, sizeof own)) {
      kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "codecfile", "Codec registry filename could not be generated");
      return nullptr;
    }
    path = own;
  }
  FILE* in = fopen(path, "r");
  if (!in) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_DEBUG, "codecfile", "%s could not be opened", path);
    return nullptr;
  }
  FileReader reader(path);
  char line[2048];
  bool continuation = false;  // the rest of a line longer than 2047 characters is passed over
  // fgets stores up to 2047 characters and the end byte. Of a line with 3000 characters the first
  // 2047 are passed on; the next round reads the rest, skips it and clears continuation at the
  // line break.
  while (fgets(line, sizeof line, in)) {
    size_t n = strlen(line);
    bool whole = n && line[n - 1] == '\n';
    if (whole) line[--n] = 0;
    if (!continuation) reader.line(line);
    continuation = !whole && !feof(in);
  }
  fclose(in);
  return reader.finish(audio_order, video_order);
}
