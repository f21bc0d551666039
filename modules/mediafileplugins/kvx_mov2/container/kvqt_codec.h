// Codec registry, codec objects and the audio face of the container library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvquicktime_s kvquicktime_t;
typedef struct kvquicktime_trak_s kvquicktime_trak_t;

#define LKVQT_PARAMETER_INT 0
#define LKVQT_PARAMETER_FLOAT 1
#define LKVQT_PARAMETER_STRING 2
#define LKVQT_PARAMETER_STRINGLIST 3
#define LKVQT_PARAMETER_SECTION 4

#define LKVQT_CODEC_AUDIO 0
#define LKVQT_CODEC_VIDEO 1
// These are plain values, not bits: LKVQT_DIRECTION_BOTH & LKVQT_DIRECTION_DECODE is 2 & 1 = 0, so
// test by comparison. Encode is 0 here, whereas the int encode parameters below are truth values;
// passing this constant to one of them would mean the opposite.
#define LKVQT_DIRECTION_ENCODE 0
#define LKVQT_DIRECTION_DECODE 1
#define LKVQT_DIRECTION_BOTH 2

// Sample formats of decoded audio.
#define LKVQT_SAMPLE_UNDEFINED 0
// The numbers are labels, not widths: LKVQT_SAMPLE_INT16 is 3, yet such a sample takes 2 bytes.
// Use lkvqt_sample_format_bytes when sizing a buffer.
#define LKVQT_SAMPLE_INT8 1
#define LKVQT_SAMPLE_UINT8 2
#define LKVQT_SAMPLE_INT16 3
#define LKVQT_SAMPLE_INT32 4
#define LKVQT_SAMPLE_FLOAT 5
#define LKVQT_SAMPLE_DOUBLE 6

// Nothing in the union tells which member was stored, so it must travel with the parameter's type.
// Reading val_string from an integer parameter would treat a number as an address.
typedef union {
  int32_t val_int;
  float val_float;
  char* val_string;
} lkvqt_parameter_value_t;

typedef struct {
  const char* name;
  const char* real_name;
  int32_t type;
  // A plain braced initialiser fills the first member, so { 1.5f } stores the integer 1. Float and
  // text defaults need a designated one, such as { .val_float = 1.5f }.
  union {
    int32_t val_int;
    float val_float;
    const char* val_string;
  } val_default;
  // Limits exist for integers and floats only; text parameters have no range to express here.
  union {
    int32_t val_int;
    float val_float;
  } val_min, val_max;
  int32_t num_digits;
  // No count accompanies the options or labels, so the end has to be recognisable in the arrays
  // themselves. lkvqt_parameter_info_t stores a number instead.
  const char** stringlist_options;
  const char** stringlist_labels;
  const char* help_string;
} lkvqt_parameter_static_t;

// The constant description of a codec, from which lkvqt_codec_info_create makes a registry record.
// Its lists come without lengths, so each needs an end mark, while lkvqt_codec_info_t keeps a
// count beside each list.
typedef struct {
  uint32_t compatibility_flags;
  const char* name;
  const char* long_name;
  const char* description;
  const char** fourccs;
  const int32_t* wav_ids;
  int32_t type;
  int32_t direction;
  const lkvqt_parameter_static_t* encoding_parameters;
  const lkvqt_parameter_static_t* decoding_parameters;
  const char* gettext_domain;
  const char* gettext_directory;
  const int32_t* encoding_colormodels;
  // For example, { 720, 576, 720, 480, 0 } holds two sizes. Step by two and test the width before
  // reading the height, as nothing need follow the final 0.
  const int32_t* image_sizes;   // width, height pairs ended by a width of 0
  int32_t compression_id;
} lkvqt_codec_static_t;

typedef struct {
  char* name;
  char* real_name;
  int32_t type;
  lkvqt_parameter_value_t val_default;
  union {
    int32_t val_int;
    float val_float;
  } val_min, val_max;
  int32_t num_digits;
  // One count serves both arrays below, so an option and its label share an index.
  int32_t num_stringlist_options;
  char** stringlist_options;
  char** stringlist_labels;
  char* help_string;
} lkvqt_parameter_info_t;

typedef struct lkvqt_codec_info_s {
  uint32_t compatibility_flags;
  char* name;
  char* long_name;
  char* description;
  int32_t type;
  int32_t direction;
  int32_t num_fourccs;
  char** fourccs;
  int32_t num_wav_ids;
  uint32_t* wav_ids;
  int32_t num_encoding_parameters;
  lkvqt_parameter_info_t* encoding_parameters;
  int32_t num_decoding_parameters;
  lkvqt_parameter_info_t* decoding_parameters;
  char* module_filename;
  int32_t module_index;
  uint32_t file_time;
  char* gettext_domain;
  char* gettext_directory;
  int32_t num_encoding_colormodels;
  int32_t* encoding_colormodels;
  int32_t num_image_sizes;
  int32_t* image_sizes;
  int32_t compression_id;
  // Links records into a chain such as lkvqt_codec_registry_add takes. The find and query
  // functions return arrays of pointers instead, so walk their results by index; following next
  // from a result leads along the chain, not to the next match.
  struct lkvqt_codec_info_s* next;
} lkvqt_codec_info_t;

// The callbacks of one codec instance. Apart from delete_codec and compression_check they receive
// the file and a track number, not this object, so an implementation has to reach its own priv
// through the track.
typedef struct lkvqt_codec_s {
  int (*delete_codec)(struct lkvqt_codec_s* codec);
  int (*decode_video)(kvquicktime_t* file, uint8_t** rows, int track);
  int (*encode_video)(kvquicktime_t* file, uint8_t** rows, int track);
  // The count is a long, which has 32 bits on 64-bit Windows and 64 bits on 64-bit Linux; check
  // the range before passing a 64-bit sample count.
  int (*decode_audio)(kvquicktime_t* file, void* output, long samples, int track);
  int (*encode_audio)(kvquicktime_t* file, void* input, long samples, int track);
  // The value is untyped, so caller and codec must agree by key on what it points to: an int where
  // a float is expected would be misread without any diagnostic.
  int (*set_parameter)(kvquicktime_t* file, int track, const char* key, const void* value);
  int (*video_extra)(kvquicktime_t* file, int track, int32_t a, int32_t b, void* data);
  int (*flush)(kvquicktime_t* file, int track);
  void (*position_change)(kvquicktime_t* file, int track);
  // Gets neither file nor track, so its answer can rest only on the codec id and the info passed
  // in.
  int (*compression_check)(int32_t codec_id, void* info);
  void (*start_compressed)(kvquicktime_t* file, int track);
  int (*write_packet)(kvquicktime_t* file, void* packet, int track);
  int (*read_packet)(kvquicktime_t* file, void* packet, int track);
  void* priv;
  void* module;
  char* codec_name;
  lkvqt_codec_info_t* info;
} lkvqt_codec_t;

// Registry
int lkvqt_builtin_codec_count(void);
const lkvqt_codec_static_t* lkvqt_builtin_codec(int index);
// Returns nothing, so an init function can't report failure through its result. The audio map type
// isn't declared in this header and must be known before it is included.
typedef void (*lkvqt_init_codec_func_t)(lkvqt_codec_t* codec, kvquicktime_audio_map_t* map);
lkvqt_init_codec_func_t lkvqt_builtin_codec_init(int index);
lkvqt_codec_info_t* lkvqt_codec_info_create(const lkvqt_codec_static_t* description);
void lkvqt_codec_registry_add(lkvqt_codec_info_t* chain);
void lkvqt_codec_registry_free(void);
// Fills the registry with the built-in codecs when its audio list is empty.
void lkvqt_register_builtin_codecs(void);
lkvqt_codec_info_t** lkvqt_find_audio_codec(const char* name);
lkvqt_codec_info_t** lkvqt_find_video_codec(const char* name);
lkvqt_codec_info_t** lkvqt_find_audio_codec_by_fourcc(const char* fourcc, int encode);
lkvqt_codec_info_t** lkvqt_find_video_codec_by_fourcc(const char* fourcc, int encode);
lkvqt_codec_info_t** lkvqt_find_audio_codec_by_wav_id(int wav_id, int encode);
// Four adjacent ints that the compiler can't tell apart, so their order matters: 1, 0, 1, 0 asks
// for audio encoders.
lkvqt_codec_info_t** lkvqt_query_codecs(int audio, int video, int encode, int decode);
lkvqt_codec_info_t* lkvqt_audio_codec_at(int index);
lkvqt_codec_info_t* lkvqt_video_codec_at(int index);
int lkvqt_num_audio_codecs(void);
int lkvqt_num_video_codecs(void);
int lkvqt_codec_interface_level(void);
void lkvqt_reorder_audio_codecs(lkvqt_codec_info_t** order);
void lkvqt_reorder_video_codecs(lkvqt_codec_info_t** order);
// The value carries no type of its own, so the member that is filled must fit the type of the
// named parameter.
void lkvqt_set_default_parameter(int type, int encode, const char* codec, const char* parameter,
                                 const lkvqt_parameter_value_t* value);
lkvqt_codec_info_t* lkvqt_codec_info_copy(const lkvqt_codec_info_t* info);
lkvqt_codec_info_t* lkvqt_codec_info_copy_full(const lkvqt_codec_info_t* info);
void lkvqt_codec_info_free(lkvqt_codec_info_t* info);
// Takes an array of records, as the find functions return, while lkvqt_codec_info_free takes a
// single record.
void lkvqt_codec_info_list_free(lkvqt_codec_info_t** list);
void lkvqt_dump_codec_info(const lkvqt_codec_info_t* info);
// Path of the codec file ("KVQT_CODEC_FILE", else $HOME/.kvqt_codecs);
// false when none can be formed.
int lkvqt_codec_file_path(char* path, int capacity);
int lkvqt_codec_file_write(const char* path);
lkvqt_codec_info_t* lkvqt_codec_file_read(const char* path, char** audio_order, char** video_order);

// Codec objects
int lkvqt_audio_codec_setup(kvquicktime_audio_map_t* atrack, int encode, lkvqt_codec_info_t* info);
int lkvqt_video_codec_setup(kvquicktime_video_map_t* vtrack, int encode, lkvqt_codec_info_t* info);
lkvqt_codec_t* lkvqt_codec_default(void);
lkvqt_codec_info_t** lkvqt_audio_track_codec_info(kvquicktime_t* file, int track);
lkvqt_codec_info_t** lkvqt_video_track_codec_info(kvquicktime_t* file, int track);
int lkvqt_codec_delete(lkvqt_codec_t* codec);
int lkvqt_flush_codecs(kvquicktime_t* file);
void kvquicktime_start_encoding(kvquicktime_t* file);
int lkvqt_audio_track_has_codec(kvquicktime_t* file, int track);
int lkvqt_video_track_has_codec(kvquicktime_t* file, int track);
int lkvqt_decode_video(kvquicktime_t* file, uint8_t** rows, int track);
int lkvqt_encode_video(kvquicktime_t* file, uint8_t** rows, int track);
int lkvqt_decode_video_rgb(kvquicktime_t* file, uint8_t** rows, int track);
// The source rectangle and the output size are separate, so 0, 0, 720, 576 with an output of 360
// by 288 asks for the whole picture at half size.
int lkvqt_decode_video_region(kvquicktime_t* file, int in_x, int in_y, int in_w, int in_h, int out_w, int out_h,
                              int32_t cmodel, uint8_t** rows, int track);
int lkvqt_cmodel_decodable(kvquicktime_t* file, int32_t cmodel, int track);
int lkvqt_cmodel_encodable(kvquicktime_t* file, int32_t cmodel, int track);
void lkvqt_video_default_spans(kvquicktime_t* file, int track);
int lkvqt_encode_video_timed(kvquicktime_t* file, uint8_t** rows, int track, int64_t time, int64_t duration);
int lkvqt_encode_video_at(kvquicktime_t* file, uint8_t** rows, int track, int64_t time);
int lkvqt_encode_video_next(kvquicktime_t* file, uint8_t** rows, int track);
int lkvqt_video_codec_extra(kvquicktime_t* file, int32_t a, int32_t b, void* data, int track);
void kvquicktime_finish_frame_write(kvquicktime_t* file, int track);
void kvquicktime_advance_video_frame(kvquicktime_t* file, int track);
void kvquicktime_record_frame_time(kvquicktime_t* file, int track, int64_t time, int64_t duration);
void kvquicktime_record_frame_order(kvquicktime_t* file, int track, int32_t frame, int64_t time, int sync_kind);
void kvquicktime_build_frame_durations(kvquicktime_t* file, int track);
void lkvqt_apply_audio_parameters(kvquicktime_t* file, int track);
void lkvqt_apply_video_parameters(kvquicktime_t* file, int track);
void lkvqt_set_parameter(kvquicktime_t* file, const char* key, const void* value);
void lkvqt_audio_set_parameter(kvquicktime_t* file, int track, const char* key, const void* value);

// Audio interface
int lkvqt_sample_format_bytes(int format);
// The input is one untyped block read according to format, while the outputs are arrays of channel
// pointers. Two channels with n = 1024 in LKVQT_SAMPLE_INT16 make a block of 2 x 1024 x 2 = 4096
// bytes.
void lkvqt_samples_to_outputs(kvquicktime_t* file, const void* samples, int16_t** out16, int32_t** out32,
                              float** outf, int channels, int64_t n, int format);
void lkvqt_inputs_to_samples(kvquicktime_t* file, int16_t** in16, float** inf, void* samples, int channels,
                             int64_t n, int format);
int kvquicktime_decode_audio(kvquicktime_t* file, int16_t** out16, int32_t** out32, float** outf, long samples);
int kvquicktime_decode_audio_track(kvquicktime_t* file, void* output, long samples, int track);
int kvquicktime_decode_audio_track_converted(kvquicktime_t* file, int16_t** out16, int32_t** out32, float** outf,
                                             long samples, int track);
// With no track argument, channel alone has to select both the track and the channel within it.
// The outputs are plain sample buffers here, not arrays of channel pointers.
int kvquicktime_decode_audio_channel(kvquicktime_t* file, int16_t* out16, int32_t* out32, float* outf, long samples,
                                     int channel);
// The float input is the fourth argument. Because ignored is a void pointer, a float array passed
// in its place compiles without complaint.
int kvquicktime_encode_audio_track(kvquicktime_t* file, int16_t** in16, void* ignored, float** inf, long samples,
                                   int track);
int kvquicktime_encode_audio(kvquicktime_t* file, int16_t** in16, void* ignored, float** inf, long samples);
int kvquicktime_encode_audio_raw(kvquicktime_t* file, void* input, long samples, int track);
int kvquicktime_total_audio_channels(kvquicktime_t* file);

#ifdef __cplusplus
}
#endif
