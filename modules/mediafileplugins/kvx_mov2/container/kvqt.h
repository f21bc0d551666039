// Container library of the QuickTime/MP4 plug-in: reads and writes MOV and
// MP4 files at the level of atoms, tracks, sample tables, sample
// descriptions and chunks, with the built-in PCM and IMA4 audio codecs.
//
// Conventions: free functions with the movie record first; open operations
// answer a movie or null; track adders and writers answer 0 on success and 1
// on failure; getters answer 0, null or -1 for an index out of range. Track
// indices count tracks of one kind (the n-th audio or video track) from 0.
// One thread uses a movie at a time; nothing here takes a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Log (domains "core", "pcm", "ima4", "audio", "codecinfo", ...)

#define LKVQT_LOG_ERROR 1
// The levels are single bits (1, 2, 4, 8), so a set of them fits in one int32_t and can be tested
// with one AND: errors and warnings together are 3. A further level has to take the next free bit,
// 16, to keep that working.
#define LKVQT_LOG_WARNING 2
#define LKVQT_LOG_INFO 4
#define LKVQT_LOG_DEBUG 8

// The callback gets finished text and no argument list. Pass `message` on as data and not as a
// printf format, or a percent sign in a path would be taken for a conversion. `data` is the
// pointer given when the callback was set, so what it points at has to live as long as the
// callback is in place.
typedef void (*kvquicktime_log_callback_t)(int32_t level, const char* domain, const char* message, void* data);

// Declared ahead of its fields so that the logging calls can name a movie before the record is
// complete. The body comes further down, and the file type macros need it, since they read
// file_type directly.
typedef struct kvquicktime_s kvquicktime_t;

// The attribute makes GCC and Clang check the arguments like those of printf. Its numbers count
// parameters from 1: the format is the fourth and the values start at the fifth, so both must be
// adjusted when a parameter is added or removed.
void kvquicktime_log_message(kvquicktime_t* file, int32_t level, const char* domain, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Takes no movie, so this setting belongs to no single one; a movie has log_callback and log_data
// of its own. As no lock guards it, set it before several threads start working with movies.
void kvquicktime_set_log_callback(kvquicktime_log_callback_t callback, void* data);
void kvquicktime_dump_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// There is no level, domain or movie in front of the format, so the checked arguments begin at
// position 2 here, not at 5 as for kvquicktime_log_message.
void kvquicktime_dump_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The size is 64 bits wide so that a count times an element size can be passed whole. The caller
// still has to widen one factor before multiplying: 65536 * 65536 worked out in 32 unsigned bits
// is 0.
void* kvquicktime_bufalloc(uint64_t size);

// ---------------------------------------------------------------------------
// File types

#define KVQT_FILETYPE_NONE 0
// File types are single bits, so the macros below can test a group with one mask. The value 0
// matches no group, and the two QuickTime types, 1 and 2, lie outside both the AVI mask and the
// MP4 family mask.
#define KVQT_FILETYPE_QT 1
#define KVQT_FILETYPE_QTFTYP 2
#define KVQT_FILETYPE_AVI 4
#define KVQT_FILETYPE_AVI_ODML 8
#define KVQT_FILETYPE_MP4 16
#define KVQT_FILETYPE_M4A 32
#define KVQT_FILETYPE_3GP 64
// 128 and 256 lie outside the 0x70 mask, so a movie whose file_type is just one of them gives 0
// from KVQT_IS_MP4_FAMILY. Code that means to include them has to test these bits itself.
#define KVQT_FILETYPE_XAVC 128
#define KVQT_FILETYPE_DOLBY 256

// 0xc is 4 + 8, plain AVI and OpenDML AVI. The result is the masked bit and not 0 or 1 (an OpenDML
// movie gives 8), so use it as a truth value and do not compare it with 1.
#define KVQT_IS_AVI(f) ((f)->file_type & 0xc)
// 0x70 is 16 + 32 + 64: MP4, M4A and 3GP. An M4A movie gives 32 here but 0 from KVQT_IS_MP4, whose
// mask holds bit 16 alone, so the two macros are not interchangeable.
#define KVQT_IS_MP4_FAMILY(f) ((f)->file_type & 0x70)
#define KVQT_IS_MP4(f) ((f)->file_type & 0x10)

// Sizes the fixed array of track pointers in the movie atom. The array cannot grow, so
// total_tracks has to be checked against 1024 before another pointer is stored. With 64-bit
// pointers it takes 8 KiB in a movie record.
#define KVQT_MAX_TRACKS 1024

// ---------------------------------------------------------------------------
// Records

typedef struct {
  // Byte offsets in the file. The size stored in an atom covers its own header too, so an atom of
  // 24 bytes at offset 100 is followed by its neighbour at 124; a reader of children stops when it
  // reaches the end of the parent.
  int64_t start;
  int64_t end;
  int64_t size;
  // The ordinary size field has 32 bits. For a longer atom the format stores 1 there and puts a
  // 64-bit size after the type, which makes the header 16 bytes long instead of 8; offsets of the
  // body depend on which form is used.
  int32_t use_64;
  // Four bytes with no terminator. Compare them with kvquicktime_atom_is and print them with a
  // precision, as in %.4s; strcmp or a bare %s would run on past the field.
  char type[4];
} kvquicktime_atom_t;

// A 3 by 3 transformation, row by row. In the file the third number of a row is 2.30 fixed point
// and the others are 16.16, so 0x40000000 and 0x00010000 both stand for 1.0. Here they share one
// scale, at the price of a float's 24 significant bits.
typedef struct {
  float values[9];
} kvquicktime_matrix_t;

typedef struct {
  int32_t version;
  int32_t flags;
  // The format counts seconds from the start of 1904 in these fields. Convert before comparing
  // with a Unix time: the two differ by 2082844800 seconds.
  int64_t creation_time;
  int64_t modification_time;
  // The number by which other tracks refer to this one in a track reference. It is unique within
  // the movie and not 0, and it is not the index that the track calls take.
  int32_t track_id;
  int32_t reserved1;
  // Counted in the movie's time scale, unlike the duration in the media header. Ten seconds are
  // 6000 here with a movie scale of 600, but 480000 in the header of a 48000 Hz sound medium.
  int64_t duration;
  uint8_t reserved2[8];
  int32_t layer;
  // Tracks with the same nonzero number are alternatives to one another, such as dubbed languages,
  // and a player enables one of them. 0 puts the track in no such group.
  int32_t alternate_group;
  float volume;
  int32_t reserved3;
  kvquicktime_matrix_t matrix;
  // The size for display, which may differ from the coded size in the sample description: 1440
  // stored columns with 4:3 pixels are shown 1920 wide. It is 16.16 fixed point in the file, so
  // fractions can occur.
  float track_width;
  float track_height;
} kvquicktime_tkhd_t;

typedef struct {
  int32_t version;
  int32_t flags;
  uint64_t creation_time;
  uint64_t modification_time;
  // Units per second of this track's own clock. Sample durations, composition offsets and the
  // media time of an edit count in it, so changing it after samples were added would change the
  // meaning of the numbers already stored.
  int32_t time_scale;
  int64_t duration;   // 64 bits: a version-1 atom carries 64-bit durations
  // Two encodings share this field: small values are Macintosh language codes, larger ones three
  // letters of five bits each. "eng" has the letters 5, 14 and 7, which pack to 5 * 1024 + 14 * 32
  // + 7 = 5575.
  int32_t language;
  int32_t quality;
} kvquicktime_mdhd_t;

typedef struct {
  int32_t version;
  int32_t flags;
  char component_type[4];
  // Decides what kind of medium the track holds, for example "vide" or "soun". Like the two codes
  // around it, it has four bytes and no terminator.
  char component_subtype[4];
  char component_manufacturer[4];
  int32_t component_flags;
  int32_t component_flag_mask;
  // A counted string has one length byte and so at most 255 characters; 256 bytes take the longest
  // one and its terminator.
  char component_name[256];
} kvquicktime_hdlr_t;

typedef struct {
  int32_t version, flags, graphics_mode, opcolor[3];
} kvquicktime_vmhd_t;
typedef struct {
  int32_t version, flags, balance, reserved;
} kvquicktime_smhd_t;
typedef struct {
  int32_t version, flags;
} kvquicktime_nmhd_t;
typedef struct {
  int32_t version, flags, graphics_mode, opcolor[3], balance, reserved;
} kvquicktime_gmin_t;
typedef struct {
  int32_t values[9];
} kvquicktime_gmhd_text_t;
// Timecode media information ("tcmi" inside the base media header's "tmcd").
typedef struct {
  int32_t version, flags;
  int32_t font, face, size;
  int32_t txtcolor[3], bgcolor[3];
  char fontname[256];
} kvquicktime_tcmi_t;
// The two flags tell which optional children are present; text and tcmi mean something only while
// their flag is set. The gmin part has no flag.
typedef struct {
  kvquicktime_gmin_t gmin;
  int32_t has_text;
  kvquicktime_gmhd_text_t text;
  int32_t has_tmcd;
  kvquicktime_tcmi_t tcmi;
} kvquicktime_gmhd_t;

typedef struct {
  int64_t size;
  char type[4];
  int32_t version;
  // Bit 0 set says that the media lie in the movie file itself. Such an entry needs no data, and
  // kvquicktime_get_dref_entry answers -1 for an entry without data, so -1 does not by itself mean
  // a damaged movie.
  int32_t flags;
  uint8_t* data;
} kvquicktime_dref_table_t;
typedef struct {
  int32_t version, flags, total_entries;
  kvquicktime_dref_table_t* table;
} kvquicktime_dref_t;
typedef struct {
  kvquicktime_dref_t dref;
} kvquicktime_dinf_t;

// Sample tables
typedef struct {
  // One entry is a run: sample_count samples in a row, each lasting sample_duration media units.
  // With the runs {3, 1000} and {1, 500} the samples start at 0, 1000, 2000 and 3000, and the
  // medium ends at 3500.
  uint32_t sample_count;
  int32_t sample_duration;
} kvquicktime_stts_table_t;
typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  // Room in the table, counted in entries and not in bytes; total_entries is the part in use and
  // must not exceed it. The other sample tables below keep the same pair, so an append has to
  // compare the two before it writes.
  int32_t entries_allocated;
  int32_t default_duration;
  kvquicktime_stts_table_t* table;
} kvquicktime_stts_t;

// Numbers of sync samples, ascending and counted from 1 in the file format, so the first frame is
// entry 1. A movie without this atom declares its samples to be sync samples throughout, which is
// not what an atom with no entries says. The record also serves the partial sync table.
typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  int32_t entries_allocated;
  int32_t* table;
} kvquicktime_stss_t;

// An entry starts a run of chunks with equal sample counts that lasts until the next entry's
// chunk. With {1, 15} and {11, 7}, chunks 1 to 10 hold 150 samples and chunks from 11 on hold 7.
// The last run has no end of its own; the number of chunk offsets gives it.
typedef struct {
  int32_t chunk;
  int32_t samples;
  // Number of the sample description the chunk uses, counted from 1 in the file format. Chunks
  // with different descriptions cannot share a run, even when their sample counts are equal.
  int32_t id;
} kvquicktime_stsc_table_t;
typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  int32_t entries_allocated;
  kvquicktime_stsc_table_t* table;
} kvquicktime_stsc_t;

typedef struct {
  int32_t version, flags;
  // A nonzero value means that the samples have this one size, and the position of a sample in its
  // chunk is then a multiplication. 0 means the sizes differ and stand in the table.
  int64_t sample_size;
  int64_t total_bytes;
  int32_t total_entries;
  int32_t entries_allocated;
  // Sizes are 64 bits wide in memory but 32 bits in the file, so one sample can have at most
  // 4294967295 bytes when the table is written.
  int64_t* table;
} kvquicktime_stsz_t;

// One byte a sample, made of four 2-bit fields that tell how the sample depends on others. 0x20,
// for instance, marks a sample that depends on no other, as an intra frame does. There is no
// run-length coding, so the table has as many bytes as samples.
typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  int32_t entries_allocated;
  uint8_t* table;
} kvquicktime_sdtp_t;

typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  int32_t entries_allocated;
  // Holds absolute file offsets of the chunks, not offsets within the media data. Moving the media
  // data, as when the movie atom is put in front of it, means adding the shift to each entry.
  int64_t* table;
  // Selects the atom form: "stco" with four bytes an entry or "co64" with eight. An offset of
  // 4294967296 or more does not fit the short form. The choice also changes the size of the movie
  // atom, by 4 bytes a chunk.
  int32_t use_64;
} kvquicktime_stco_t;

// A run of samples whose presentation time is the decoding time plus sample_offset. For I, P, B
// decoded at 0, 1000, 2000 with offsets 1000, 2000, 0 the frames show at 1000, 3000 and 2000, so B
// comes before P. The common shift of 1000 is what an edit list can take away.
typedef struct {
  int32_t sample_count;
  int32_t sample_offset;
} kvquicktime_ctts_table_t;
typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  int32_t entries_allocated;
  kvquicktime_ctts_table_t* table;
} kvquicktime_ctts_t;

// Video description children
typedef struct {
  // The four letters of the parameter type as one number, first letter in the top byte: "nclc" is
  // 0x6E636C63. It decides whether a range byte follows.
  uint32_t colorParamType;
  // Standard code points and not coordinates: 1, 1, 1 is BT.709, while 9, 16, 9 is BT.2020 with
  // the PQ transfer curve. The three are chosen as a set, so changing one alone usually describes
  // the picture wrongly.
  uint16_t primaries;
  uint16_t transferFunction;
  uint16_t matrix;
  // "nclx" carries a range byte after the matrix (bit 7: full range).
  int32_t has_range;
  // Meaningful only with has_range. The body is 4 + 2 + 2 + 2 = 10 bytes for "nclc" and 11 for
  // "nclx", so whether this byte is written must agree with the type, or a reader would misplace
  // what follows.
  uint8_t range;
} kvquicktime_colr_t;
// fields is 1 for progressive and 2 for interlaced pictures. dominance is the code for the order
// of the two fields and says nothing useful when there is just one.
typedef struct {
  int32_t fields, dominance;
} kvquicktime_fiel_t;
// Width to height of one stored pixel, as a ratio and not in any unit. 704 columns at 10:11 cover
// the width of 640 square pixels.
typedef struct {
  int32_t hSpacing, vSpacing;
} kvquicktime_pasp_t;
// Fractions of numerator and denominator, so check a denominator for 0 before dividing. The
// offsets are measured from the centre: a clean height of 1080/1 in a 1088-row picture with a
// vertical offset of 0 drops 4 rows at the top and 4 at the bottom.
typedef struct {
  int32_t cleanApertureWidthN, cleanApertureWidthD, cleanApertureHeightN, cleanApertureHeightD;
  int32_t horizOffN, horizOffD, vertOffN, vertOffD;
} kvquicktime_clap_t;
typedef struct {
  int32_t seed;
  int16_t flags;
  // The file stores the number of colours less one, so 255 there stands for 256 entries. The four
  // arrays below run in parallel: one index reads alpha, red, green and blue of the same colour.
  int32_t size;
  int16_t* alpha;
  int16_t* red;
  int16_t* green;
  int16_t* blue;
} kvquicktime_ctab_t;
typedef struct {
  int32_t count;
  // An array of `count` pointers to byte blocks. No length is kept beside a block, so the block
  // has to carry its own, as an atom does in its leading 32-bit size.
  uint8_t** atoms;
} kvquicktime_user_atoms_t;

// Audio description children
typedef struct {
  int32_t Version, Flags;
  uint16_t ES_ID;
  uint8_t Priority;
  // Names the coding inside the stream: 0x40 is MPEG-4 audio, the usual value for AAC. The format
  // code of the sample description says just "mp4a", so this byte is needed to tell what the data
  // are.
  uint8_t objectTypeId;
  uint8_t streamType;
  uint32_t bufferSizeDB, maxBitrate, avgBitrate;
  int32_t decoderConfigLen;
  // Setup bytes for the decoder, decoderConfigLen of them; pointer and length have to change
  // together. For AAC the bytes 12 10 (hex) split into 5, 4 and 4 bits: object type 2, rate index
  // 4 (44100 Hz) and 2 channels.
  uint8_t* decoderConfig;
} kvquicktime_esds_t;
// QuickTime nests decoder settings in a "wave" atom, while MP4 puts "esds" straight into the
// sample description. The description record has an esds of its own as well, so code that looks
// for a decoder configuration has two places to check, each with its flag.
typedef struct {
  char data_format[4];
  int32_t has_frma;
  // Byte order of the PCM samples, valid only while has_enda is set. A format such as "in24" is
  // big-endian without it, so losing the atom when copying a track would turn the sound into
  // noise.
  int16_t little_endian;
  int32_t has_enda;
  kvquicktime_esds_t esds;
  int32_t has_esds;
  kvquicktime_user_atoms_t user_atoms;
} kvquicktime_wave_t;
typedef struct {
  uint32_t label, flags;
  float coordinates[3];
} kvquicktime_chan_desc_t;
typedef struct {
  int32_t version, flags;
  // The tag selects which part counts: 0 means the descriptions list, 65536 the bitmap, and other
  // values name a fixed layout. Those carry the channel count in their low 16 bits: 101 * 65536 +
  // 2 = 6619138 is stereo.
  uint32_t layout_tag, bitmap;
  uint32_t num_descriptions;
  kvquicktime_chan_desc_t* descriptions;
} kvquicktime_chan_t;
typedef struct {
  uint8_t ES_ID_IncTag;
  // Counts the bytes after itself; a 32-bit track id makes it 4.
  uint8_t length;
  uint32_t track_id;
} kvquicktime_iods_track_t;
typedef struct {
  int32_t version, flags;
  uint16_t ObjectDescriptorID;
  uint8_t ODProfileLevel, sceneProfileLevel, audioProfileId, videoProfileId, graphicsProfileLevel;
  int32_t num_tracks;
  kvquicktime_iods_track_t* tracks;
} kvquicktime_iods_t;

// Font table of a "tx3g" description (the first fonts kept).
#define KVQT_FTAB_FONTS 4
typedef struct {
  // Bounds loops over both arrays, so it must not pass KVQT_FTAB_FONTS. A description may list
  // more fonts than the four there is room for.
  int32_t num_fonts;
  uint16_t font_id[KVQT_FTAB_FONTS];
  char font_name[KVQT_FTAB_FONTS][256];
} kvquicktime_ftab_t;

// QTVR records (object and panorama movies).
typedef struct {
  int64_t start, end, size;
  // Five bytes, one more than in kvquicktime_atom_t, which leaves room for a terminator. Do not
  // copy between the two records with the size of this field: that would read a byte beyond the
  // four of the other.
  char type[5];
  // A QuickTime atom has a longer header than an ordinary one: size, type, id, child count and
  // reserved fields make 20 bytes instead of 8. Siblings of the same type are told apart by their
  // id.
  int32_t child_count;
  int32_t use_64;
  int32_t id;
} kvquicktime_qtatom_t;

typedef struct {
  int32_t version, revision;
  char node_type[4];
  int32_t node_id, name_atom_id, comment_atom_id, reserved1, reserved2;
} kvquicktime_ndhd_t;

typedef struct {
  int32_t version, revision, movie_type, view_state_count, default_view_state, mouse_down_view_state;
  // An object movie is a grid of views, columns * rows of them, with pan running along the columns
  // and tilt along the rows. With 36 columns and 3 rows there are 108 views, and over a full turn
  // neighbouring columns are 10 degrees apart.
  int32_t view_duration, columns, rows;
  float mouse_motion_scale, minimum_pan, maximum_pan, default_pan, minimum_tilt, maximum_tilt, default_tilt;
  float minimum_field_of_view, field_of_view, default_field_of_view, default_view_center_h, default_view_center_v;
  float view_rate, frame_rate;
  int32_t animation_settings, control_settings;
} kvquicktime_obji_t;

typedef struct {
  int32_t version, revision, image_ref_track_index, hotspot_ref_track_index;
  float minimum_pan, maximum_pan, minimum_tilt, maximum_tilt, minimum_fov, maximum_fov;
  float default_pan, default_tilt, default_fov;
  // The size is that of the whole panorama, and the frame counts tell how many tiles it is cut
  // into. A length of 2400 with 24 frames gives tiles of 100; a count of 0 must not reach that
  // division.
  int32_t image_size_x, image_size_y, image_frames_x, image_frames_y;
  int32_t hotspot_size_x, hotspot_size_y, hotspot_frames_x, hotspot_frames_y;
  int32_t flags;
  char pano_type[4];
  int32_t reserved;
} kvquicktime_pdat_t;

typedef struct {
  int32_t version, revision, scene_track_id, lowres_scene_track_id, hotspot_track_id;
  float h_start_pan, h_end_pan, v_start_pan, v_end_pan, min_zoom, max_zoom;
  int32_t scene_height, scene_width, frames, frames_height, frames_width, scene_depth;
  int32_t hotspot_height, hotspot_width, hotspot_frames_height, hotspot_frames_width, hotspot_depth;
} kvquicktime_pano_t;

typedef struct {
  int32_t version, revision, name_atom_id, default_node_id, world_flags;
} kvquicktime_vrsc_t;

typedef struct {
  int32_t version, revision, imaging_mode, imaging_valid_flags, correction, quality, directdraw;
  int32_t properties[6];
} kvquicktime_impn_t;

typedef struct {
  int32_t version, revision;
  char node_type[4];
  int32_t location_flags, location_data;
} kvquicktime_nloc_t;

typedef struct {
  kvquicktime_vrsc_t vrsc;
  kvquicktime_impn_t impn;
  int32_t node_id;
  kvquicktime_nloc_t nloc;
  int32_t num_nodes;
} kvquicktime_qtvr_world_t;

// The navigation record split into fields. The user data of a movie keep the same atom as one
// block of bytes, so kvquicktime_get_navg and kvquicktime_set_navg convert between the two forms.
typedef struct {
  int32_t version, columns, rows, reserved, loop_frames, loop_frame_duration, movie_type, loop_timescale;
  float field_of_view, start_h_pan, end_h_pan, end_v_pan, start_v_pan, initial_h_pan, initial_v_pan;
  int32_t reserved2;
} kvquicktime_navg_t;

// One sample description of any kind. Video, sound, timecode, text and panorama fields lie side by
// side instead of in a union, so the media kind decides which of them mean something; the has_
// flags tell whether an optional child atom is present.
typedef struct {
  char format[4];
  uint8_t reserved[6];
  // Number of the entry in the data reference table, counted from 1 in the file format. Subtract 1
  // before using it as an index into dref.table.
  int32_t data_reference;
  int32_t version, revision;
  char vendor[4];
  // video
  int32_t temporal_quality, spatial_quality;
  int32_t width, height;
  float dpi_horizontal, dpi_vertical;
  int64_t data_size;
  int32_t frames_per_sample;
  // In the file this is a counted string in a fixed field: one length byte and at most 31
  // characters. A longer name has to be cut, as the fields after it have fixed places.
  char compressor_name[32];
  // Not just a bit count: 24 is colour, 32 is colour with alpha, and 33 to 40 stand for greyscale,
  // with 40 meaning 8 bits of grey. Do not work out a row size from it.
  int32_t depth;
  // -1 says in the format that no colour table follows, and 0 that one is stored in the
  // description. A writer must keep it in step with has_ctab, or a reader would look for a table
  // that is not there.
  int32_t ctab_id;
  int32_t has_ctab;
  kvquicktime_ctab_t ctab;
  int32_t has_pasp;
  kvquicktime_pasp_t pasp;
  int32_t has_colr;
  kvquicktime_colr_t colr;
  int32_t has_clap;
  kvquicktime_clap_t clap;
  int32_t has_fiel;
  kvquicktime_fiel_t fiel;
  int32_t has_gama;
  float gama;
  int32_t has_aclr, has_aprg, has_ares;
  // Fixed records of 4, 4 and 8 words, 16, 16 and 32 bytes. The get and set calls for them take a
  // bare uint32_t pointer with no length, so the caller's array must have the matching number of
  // words.
  uint32_t aclr[4], aprg[4], ares[8];
  // audio
  int32_t has_wave;
  kvquicktime_wave_t wave;
  int32_t channels;
  // Bits a sample for PCM. Compressed formats usually carry a nominal 16 here, so it gives no hint
  // of the size of their packets.
  int32_t sample_size;
  // Used by version 2 sound descriptions. The flags are bits: 1 floating point, 2 big-endian, 4
  // signed integer, 8 packed, so packed little-endian 24-bit PCM has 12. In stereo its packet is
  // then 2 * 3 = 6 bytes with 1 frame.
  int32_t formatSpecificFlags, constBytesPerAudioPacket, constLPCMFramesPerAudioPacket;
  // -2 marks sound whose sample tables list packets instead of PCM samples, which is what variable
  // bit rate needs; 0 is the plain case.
  int16_t compression_id;
  int32_t packet_size;
  // A double because the three description versions differ. Versions 0 and 1 store the rate as
  // 16.16 fixed point, which ends below 65536 Hz, so 96000 fits only the 64-bit float of version
  // 2.
  double samplerate;
  // Extra fields of a version 1 description. In IMA4 a packet holds 64 samples of one channel in
  // 34 bytes, so a stereo frame has 68 bytes and bytes_per_samples is 2, the size after decoding.
  int32_t samples_per_packet, bytes_per_packet, bytes_per_frame, bytes_per_samples;
  int32_t has_esds;
  kvquicktime_esds_t esds;
  int32_t has_chan;
  kvquicktime_chan_t chan;
  // all
  kvquicktime_user_atoms_t user_atoms;
  uint8_t* table_raw;
  int32_t table_raw_size;
  // timecode
  int32_t tmcd_reserved2, tmcd_flags, tmcd_timescale, tmcd_frameduration;
  uint8_t tmcd_numframes, tmcd_reserved3;
  char* tmcd_name;
  // text ("text") and streaming text ("tx3g"); the text box serves both
  int32_t displayFlags, textJustification;
  int16_t bgColor[3];
  int16_t defaultTextBox[4];   // top, left, bottom, right
  int32_t scrpStartChar;
  int16_t scrpHeight, scrpAscent, scrpFont, scrpFace, scrpSize;
  int16_t scrpColor[3];
  char font_name[256];
  int32_t display_flags;
  // Signed because the "tx3g" format uses -1 for right or bottom; 0 is left or top and 1 is
  // centred. An unsigned type would turn -1 into 255.
  int8_t horizontal_justification, vertical_justification;
  // Red, green, blue and alpha of 8 bits each. bgColor and scrpColor of the older "text" form have
  // three components of 16 bits instead, and no alpha.
  uint8_t back_color[4];
  uint16_t start_char_offset, end_char_offset, font_id;
  uint8_t style_flags, font_size;
  uint8_t text_color[4];
  int32_t has_ftab;
  kvquicktime_ftab_t ftab;
  // QTVR: "pano" descriptions and the world record of "qtvr" ones
  kvquicktime_pano_t pano;
  kvquicktime_qtvr_world_t qtvr;
} kvquicktime_stsd_table_t;

typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  kvquicktime_stsd_table_t* table;
} kvquicktime_stsd_t;

// The tables together locate a sample. stsc tells its chunk, stco where that chunk starts, and
// stsz the sizes to skip: in a chunk at 1000 with sizes 50, 70 and 30 the third sample begins at
// 1120. stts and ctts give its times. Adding a sample therefore means updating several tables, and
// one left behind would shift what follows.
typedef struct {
  int32_t version, flags;
  kvquicktime_stsd_t stsd;
  kvquicktime_stts_t stts;
  kvquicktime_stss_t stss;
  // Partial sync samples, kept in the same kind of record as stss. They are separate so that a
  // seek can tell a full entry point from one after which some frames still lack their references.
  kvquicktime_stss_t stps;
  kvquicktime_stsc_t stsc;
  kvquicktime_stsz_t stsz;
  kvquicktime_sdtp_t sdtp;
  kvquicktime_stco_t stco;
  kvquicktime_ctts_t ctts;
  // Without composition offsets the frames are shown in decoding order at their stts times.
  int32_t has_ctts;
} kvquicktime_stbl_t;

typedef struct {
  int32_t is_video, is_audio, is_audio_vbr, is_panorama, qtvr_type, is_qtvr_object, is_text, is_caption,
      is_timecode, is_ctmd;
  kvquicktime_vmhd_t vmhd;
  kvquicktime_smhd_t smhd;
  kvquicktime_gmhd_t gmhd;
  int32_t has_gmhd;
  kvquicktime_nmhd_t nmhd;
  int32_t has_nmhd;
  kvquicktime_stbl_t stbl;
  // The data handler, which tells how the media are reached. The handler that names the kind of
  // medium is the other one, in kvquicktime_mdia_t, so take care which of the two a call is given.
  kvquicktime_hdlr_t hdlr;
  int32_t has_hdlr;
  kvquicktime_dinf_t dinf;
} kvquicktime_minf_t;

typedef struct {
  kvquicktime_mdhd_t mdhd;
  kvquicktime_minf_t minf;
  kvquicktime_hdlr_t hdlr;
} kvquicktime_mdia_t;

typedef struct {
  // In the movie's time scale, whereas `time` beside it counts in the track's media time scale.
  // With scales of 600 and 48000, five seconds that begin 1024 samples into the sound are duration
  // 3000 and time 1024.
  uint64_t duration;
  int64_t time;   // media time; -1 marks an empty edit (64 bits: version 1 lists)
  // Playing speed of the edit, stored as 16.16 fixed point; 1.0 is normal.
  float rate;
} kvquicktime_elst_table_t;
typedef struct {
  int32_t version, flags;
  int32_t total_entries;
  kvquicktime_elst_table_t* table;
} kvquicktime_elst_t;
typedef struct {
  kvquicktime_elst_t elst;
} kvquicktime_edts_t;

typedef struct {
  char type[4];
  int32_t num_tracks;
  // Track ids as found in the track headers, not indices, because an index changes with the order
  // of the tracks. num_tracks bounds the list.
  uint32_t* tracks;
} kvquicktime_tref_ref_t;
typedef struct {
  int32_t num_references;
  kvquicktime_tref_ref_t* references;
} kvquicktime_tref_t;

// User data of a movie or a track: texts (UTF-8, owned), the QTVR type and
// navigation, the language text of an "Omud" item and the meta handler.
enum {
  // The values serve as indices into the text and length arrays of the record below. The last name
  // is no text but their number, 14, so a new kind goes before it and the arrays grow with it.
  KVQT_UDTA_COPYRIGHT, KVQT_UDTA_NAME, KVQT_UDTA_INFO, KVQT_UDTA_ALBUM, KVQT_UDTA_TIMECODE, KVQT_UDTA_TIMECODE2,
  KVQT_UDTA_TIMECODE_SCALE, KVQT_UDTA_TIMECODE_RATE, KVQT_UDTA_USERBITS, KVQT_UDTA_AUTHOR, KVQT_UDTA_ARTIST,
  KVQT_UDTA_GENRE, KVQT_UDTA_TRACK, KVQT_UDTA_COMMENT, KVQT_UDTA_TEXTS
};
typedef struct {
  char* text[KVQT_UDTA_TEXTS];
  // Lengths parallel to `text`: the same index belongs to the same item, and both must be set
  // together.
  int32_t length[KVQT_UDTA_TEXTS];
  int32_t is_qtvr;
  char language[5];   // four bytes and a terminator
  char ctyp[4];
  uint8_t* navg;      // body of the QTVR navigation atom, kept whole
  // Size in bytes of the block in navg, which has no other mark of its end.
  int32_t navg_size;
  kvquicktime_hdlr_t meta_hdlr;
  int32_t has_meta_hdlr;
} kvquicktime_user_data_t;

typedef struct kvquicktime_trak_s {
  kvquicktime_tkhd_t tkhd;
  kvquicktime_mdia_t mdia;
  kvquicktime_edts_t edts;
  int32_t has_edts;
  kvquicktime_tref_t tref;
  // Grows separately from the sample tables; its capacity is chunk_sizes_alloc, placed at the end
  // of the record and easy to overlook.
  int64_t* chunk_sizes;
  int32_t has_tref;
  kvquicktime_atom_t chunk_atom;
  int32_t chunks_written;
  int32_t chunk_samples;
  int64_t edit_start_offset;
  int64_t edit_duration;  // media units the edit presents from its start; 0: the whole media
  uint64_t last_chunk_offset;
  // Together with last_chunk_offset this describes the chunk written last. Eight bytes are kept
  // for the offset and four for the length, so one chunk is limited to less than 4 GiB.
  uint32_t last_chunk_length;
  int64_t timecode_start;
  uint64_t bytes_written;
  // Starts a minimum search, so it needs a first value that a real size can undercut or a special
  // case for the first sample; 0 as an ordinary start would stay the minimum for good.
  uint64_t smallest_sample;
  uint64_t largest_sample;
  // Prefix sums turn a walk along the run-length tables into a search. They are derived from those
  // tables and go stale when an entry of the tables changes.
  struct kvqt_trak_index_s* index;   // read-side look-up tables (prefix sums)
  kvquicktime_user_data_t udta;
  struct kvquicktime_avi_stream_s* strl;   // the AVI stream of the track
  int64_t chunk_sizes_alloc;
} kvquicktime_trak_t;

typedef struct {
  int32_t version, flags;
  int64_t creation_time, modification_time;
  // Units per second for the movie as a whole. Track durations and edit durations count in it,
  // while sample times use the scale of their own medium.
  int32_t time_scale;
  int64_t duration;
  float preferred_rate, preferred_volume;
  uint8_t reserved[10];
  kvquicktime_matrix_t matrix;
  int32_t preview_time, preview_duration, poster_time, selection_time, selection_duration, current_time;
  // Has to be larger than the ids in use, or the next track added to the movie could take an id
  // that a track reference already names.
  int32_t next_track_id;
} kvquicktime_mvhd_t;

typedef struct {
  int32_t total_tracks;
  kvquicktime_mvhd_t mvhd;
  // Pointers and not records, so a track keeps its address when others are added. The audio, video
  // and text maps hold pointers of the same type to their tracks and rely on that.
  kvquicktime_trak_t* trak[KVQT_MAX_TRACKS];
  int32_t has_iods;
  kvquicktime_iods_t iods;
  int32_t uuid_size;
  uint8_t* uuid_data;
  kvquicktime_user_data_t udta;
} kvquicktime_moov_t;

typedef struct {
  // Four letters as one big-endian number: "mp42" is 0x6D703432. Comparing numbers avoids trouble
  // with missing terminators.
  uint32_t major_brand;
  uint32_t minor_version;
  int32_t num_compatible_brands;
  // Room for 128 brands. The atom in a file can be longer, so num_compatible_brands must be
  // limited before it is used as a loop bound.
  uint32_t compatible_brands[128];
  kvquicktime_atom_t atom;
} kvquicktime_ftyp_t;

typedef struct {
  uint32_t first, index;
  char format[5];
  uint32_t w1, w2, bitrate1, bitrate2, samplerate, channels;
} kvquicktime_prof_audio_t;
typedef struct {
  int64_t atom_position;
  int64_t end_position;
  uint32_t v_first, v_second;
  char v_codec[5];
  uint32_t v_profile, v_flags, v_avg_bitrate, v_max_bitrate, v_frame_rate, v_frame_rate2;
  uint16_t v_width, v_height;
  uint32_t v_pasp;
  int32_t num_audio;
  // An array of num_audio pointers, so two levels of memory belong to it: the records and the
  // array itself.
  kvquicktime_prof_audio_t** audio;
  uint32_t file_flags;
} kvquicktime_prof_t;

struct lkvqt_codec_s;
typedef struct lkvqt_codec_s lkvqt_codec_t;

// Compression of a stream passed through untouched.
typedef struct {
  int32_t id;   // audio below 0x10000, video from 0x10000
  int32_t flags;
  int32_t global_header_len;
  // A block of global_header_len bytes. Plain assignment of the record copies the pointer, and two
  // records would then hand the same block to lkvqt_free_compression_info; use
  // lkvqt_copy_compression_info to duplicate one.
  uint8_t* global_header;
  int32_t bitrate;   // 0 unknown, negative variable
  int32_t samplerate, num_channels;
  int32_t image_width, image_height, pixel_width, pixel_height, colormodel, video_timescale;
} lkvqt_compression_info_t;


// State of one audio track while it is read or written. It is separate from the track record,
// which mirrors the file, so the position, buffers and codec here have no counterpart in the movie
// atom.
typedef struct {
  kvquicktime_trak_t* track;
  int32_t channels;
  int32_t samplerate;
  int32_t* channel_setup;
  int64_t current_position;
  int64_t current_chunk;
  int64_t last_decode_end;
  int32_t sample_format;
  uint8_t* sample_buffer;
  // The size in bytes follows from the sample format and channel count: 1024 frames of 16-bit
  // stereo take 4096 bytes.
  int64_t sample_buffer_alloc;   // in sample frames
  lkvqt_codec_t* codec;
  int32_t eof;
  int32_t samples_per_frame;
  int32_t chunk_samples;
  int64_t chunk_start;
  int64_t sample_counter;
  int32_t block_align;
  int32_t wav_id;
  lkvqt_compression_info_t ci;
} kvquicktime_audio_map_t;

// State of one video track. Position, timestamp and the table cursors describe the same frame and
// have to move together; a seek that changes one alone would pair a frame with the time of
// another.
typedef struct {
  kvquicktime_trak_t* track;
  kvquicktime_trak_t* timecode_track;
  int32_t current_position;
  int32_t current_chunk;
  lkvqt_codec_t* codec;
  int64_t timestamp;
  // Place in the run-length tables: the run, and how far into it. With runs {3, 1000} and {1, 500}
  // the frame with index 3 is at run 1, count 0. Keeping it saves a walk from the start of the
  // table for each frame read in sequence.
  int64_t stts_index, stts_count;
  int64_t ctts_index, ctts_count;
  // The codec's colour model and the caller's. When they are equal, frames can go straight to the
  // caller's rows; otherwise they pass through temp_rows and are converted.
  int32_t stream_cmodel, io_cmodel;
  int32_t interlace_mode;
  int64_t* timestamps;
  // Number of entries the array has room for, not the number in use. picture_numbers has a
  // capacity of its own, so the two arrays may differ in length.
  int32_t timestamps_alloc;
  int32_t* picture_numbers;
  int32_t picture_numbers_alloc;
  int64_t last_end_time;
  int32_t sync_kind;
  int32_t io_row_span, io_row_span_uv;
  // The codec's row spans and the rows that frames are converted through
  // when the caller's colour model is not the codec's.
  int32_t stream_row_span, stream_row_span_uv;
  uint8_t** temp_rows;
  int32_t temp_rows_extra;
  int32_t write_mode;
  // Timecode of the track: writing keeps the samples waiting to be written,
  // reading the timecode of each timecode sample.
  int32_t timecode_start;
  int32_t timecode_pending;
  int32_t timecode_chunks;
  int64_t timecode_prev_time;
  int32_t timecode_flush;
  int32_t timecode_entries;
  int32_t* timecode_table;
  int32_t timecode_samples;
  lkvqt_compression_info_t ci;
} kvquicktime_video_map_t;

// A place in a composition table for reading offsets in order. With runs of 2 and 5 samples,
// sample 4 is at entry 1, position 2. The table is borrowed, so it must outlive the cursor and
// must not be merged or extended while one is in use.
typedef struct {
  int64_t sample;
  int32_t entry;
  int32_t position;
  const kvquicktime_ctts_t* ctts;
} kvquicktime_ctts_cursor_t;

struct kvquicktime_s {
  void* fd;   // KVUtil file handle, null when none
  int64_t total_length;
  int32_t encoding_started;
  kvquicktime_atom_t mdat;
  kvquicktime_moov_t moov;
  kvquicktime_ftyp_t ftyp;
  kvquicktime_prof_t prof;
  int32_t has_ftyp, has_prof;
  int32_t file_type;
  // Open modes of the file; both can be set. They say what the handle permits and are independent
  // of file_type, which tells the container.
  int32_t rd, wr;
  int32_t compressed_moov;
  int64_t file_position;
  int64_t ftell_position;
  // read cache: [preload_start, preload_end) of the file in preload_data
  int64_t preload_size;
  uint8_t* preload_data;
  // The end is exclusive, so preload_end - preload_start bytes are valid and equal values mean an
  // empty cache. A byte at position p lies at preload_data[p - preload_start].
  int64_t preload_start;
  int64_t preload_end;
  // read-ahead of small reads of a movie only read: [ahead_start, ahead_end)
  uint8_t* ahead_data;
  // Half-open as well: with 4096 and 8192, position 8191 is in the buffer and 8192 is not. A read
  // that crosses the end needs a refill or a direct read for its rest.
  int64_t ahead_start;
  int64_t ahead_end;
  // write buffer
  int64_t presave_size;
  int64_t presave_position;
  uint8_t* presave_buffer;
  int64_t presave_chunk_start;
  uint8_t* aligned_buffer;
  int64_t presave_capacity;
  // Eight bits wide, so the range ends at 255 frames a chunk; frames_gathered counts toward it
  // with the same width.
  uint8_t frames_per_chunk;
  uint8_t frames_gathered;
  int32_t total_atracks;
  kvquicktime_audio_map_t* atracks;
  int32_t total_vtracks;
  kvquicktime_video_map_t* vtracks;
  int32_t total_ttracks;
  struct kvquicktime_text_map_s* ttracks;
  // AVI: one segment per RIFF chunk
  struct kvquicktime_avi_segment_s* riff[256];
  // At most 256, the length of the array above. At the default of 1 GiB a RIFF chunk that allows
  // an AVI file of about 256 GiB; a smaller limit lowers the total in proportion.
  int32_t total_riffs;
  // Being a 32-bit byte count, it stays below 4 GiB, which is also the bound of a RIFF size field.
  // The setter takes MiB: 1024 becomes 1073741824, and 4095 is the largest whole number of MiB
  // that fits.
  uint32_t max_riff_size;   // OpenDML RIFF chunk data limit in bytes (0: 1 GiB)
  kvquicktime_log_callback_t log_callback;
  void* log_data;
  // The scalar readers return the value itself, and any bit pattern can be valid data, so a read
  // that failed cannot be told from its result. This field and io_eof are where that is recorded.
  int32_t io_error;
  int32_t io_eof;
  int32_t write_failed;   // a write or flush failed: the close reports it
  int32_t damaged;        // structural fault met while reading
  int32_t alignment;
  kvquicktime_trak_t* write_trak;
  // Start frame count and rate flags of a non-real-time metadata document
  // (0: none).
  int32_t nrt_start_frames;
  int32_t nrt_rate_flags;
  // Fixed room for 4095 bytes and a terminator, as in `path`. A longer path has to be refused,
  // because a shortened one could name a different file.
  char reopen_path[4096];
  char path[4096];
  void* direct_fd;
  // The node of a QTVR movie.
  kvquicktime_ndhd_t qtvr_node;
  kvquicktime_obji_t qtvr_obji;
  kvquicktime_pdat_t qtvr_pdat;
};

// ---------------------------------------------------------------------------
// Byte input and output

int kvquicktime_read_data(kvquicktime_t* file, void* data, int64_t size);
// The size is 32 bits here but 64 in kvquicktime_read_data, so a block of more than 2147483647
// bytes has to be written in pieces.
int kvquicktime_write_data(kvquicktime_t* file, const void* data, int32_t size, int frame_mode);
// Written data gather in the presave buffer first, so they may not be in the file until this has
// run. A failure can thus show up here, long after the write that caused it; write_failed keeps it
// for the close.
int64_t kvquicktime_presave_flush(kvquicktime_t* file);
int kvquicktime_fseek(kvquicktime_t* file, int64_t offset);
int64_t kvquicktime_position(const kvquicktime_t* file);
int64_t kvquicktime_tell(const kvquicktime_t* file);
int64_t kvquicktime_ftell(const kvquicktime_t* file);
void kvquicktime_set_position(kvquicktime_t* file, int64_t position);
int64_t kvquicktime_get_file_length(const char* path);
// Fills in a record that already exists and opens the bytes only; reading the atoms is the
// business of the kvquicktime_open calls.
int kvquicktime_file_open(kvquicktime_t* file, const char* path, int rd, int wr, int direct);
int kvquicktime_file_close(kvquicktime_t* file);
void kvquicktime_set_preload(kvquicktime_t* file, int64_t size);

int kvquicktime_read_char(kvquicktime_t* file);
// Delivers four bytes, and a type code has no terminator. Give it at least four bytes of room and
// treat the result as a fixed field, not as a C string.
void kvquicktime_read_char32(kvquicktime_t* file, char* string);
int kvquicktime_read_int16(kvquicktime_t* file);
// Little-endian, as RIFF fields of AVI files are; atoms use the forms without the suffix. The
// bytes 01 02 make 513 here and 258 in kvquicktime_read_int16.
int kvquicktime_read_int16_le(kvquicktime_t* file);
int32_t kvquicktime_read_int24(kvquicktime_t* file);
int32_t kvquicktime_read_int32(kvquicktime_t* file);
// The same four bytes as kvquicktime_read_int32, taken without a sign: FF FF FF FF is 4294967295
// here and -1 there. Use it for sizes and offsets, where a set top bit is legitimate.
uint32_t kvquicktime_read_uint32(kvquicktime_t* file);
int32_t kvquicktime_read_int32_le(kvquicktime_t* file);
int64_t kvquicktime_read_int64(kvquicktime_t* file);
int64_t kvquicktime_read_int64_le(kvquicktime_t* file);
float kvquicktime_read_fixed16(kvquicktime_t* file);
float kvquicktime_read_fixed32(kvquicktime_t* file);
float kvquicktime_read_float32(kvquicktime_t* file);
double kvquicktime_read_double64(kvquicktime_t* file);
// The length byte allows 255 characters, so give it 256 bytes as component_name has; the call is
// told no capacity and cannot check it.
int kvquicktime_read_pascal(kvquicktime_t* file, char* data);

int kvquicktime_write_char(kvquicktime_t* file, int value);
int kvquicktime_write_char32(kvquicktime_t* file, const char* string);
int kvquicktime_write_int16(kvquicktime_t* file, int value);
int kvquicktime_write_int16_le(kvquicktime_t* file, int value);
int kvquicktime_write_int24(kvquicktime_t* file, int32_t value);
// Takes 64 bits so that unsigned values such as 4294967295 can be passed without turning negative.
// Four bytes go to the file, so a larger value loses its upper half and needs
// kvquicktime_write_int64.
int kvquicktime_write_int32(kvquicktime_t* file, int64_t value);
int kvquicktime_write_int32_le(kvquicktime_t* file, int64_t value);
int kvquicktime_write_int64(kvquicktime_t* file, int64_t value);
int kvquicktime_write_int64_le(kvquicktime_t* file, int64_t value);
int kvquicktime_write_fixed16(kvquicktime_t* file, float value);
int kvquicktime_write_fixed32(kvquicktime_t* file, float value);
int kvquicktime_write_float32(kvquicktime_t* file, float value);
int kvquicktime_write_double64(kvquicktime_t* file, double value);
// One length byte limits the text to 255 bytes. In UTF-8 that can be fewer characters, and a cut
// may fall inside one.
int kvquicktime_write_pascal(kvquicktime_t* file, const char* data);

float kvquicktime_bytes_to_float(const uint8_t* b);
// Writes four bytes, and the double form eight. Working on a byte pointer spares the caller any
// alignment, so a field in the middle of a packed record will do.
void kvquicktime_float_to_bytes(uint8_t* b, float value);
double kvquicktime_bytes_to_double(const uint8_t* b);
void kvquicktime_double_to_bytes(uint8_t* b, double value);

int kvquicktime_atom_read_header(kvquicktime_t* file, kvquicktime_atom_t* atom);
void kvquicktime_atom_skip(kvquicktime_t* file, kvquicktime_atom_t* atom);
// Opens an atom whose size is not known yet; kvquicktime_atom_write_footer completes it once the
// body is out. Pass both calls the same record, and give a nested atom its own, finished before
// its parent.
int kvquicktime_atom_write_header(kvquicktime_t* file, kvquicktime_atom_t* atom, const char* type);
// The long form has to be chosen before the body is written, because its header takes 16 bytes
// instead of 8 and could not be widened later without moving the body. It suits media data that
// may pass 4 GiB.
int kvquicktime_atom_write_header_64(kvquicktime_t* file, kvquicktime_atom_t* atom, const char* type);
void kvquicktime_atom_write_footer(kvquicktime_t* file, kvquicktime_atom_t* atom);
int kvquicktime_atom_is(const kvquicktime_atom_t* atom, const char* type);
// Compares four bytes and leaves terminators out, so a field such as data_format can be tested
// directly. The code given must have at least four characters; short names are padded, as in "url
// ".
int kvquicktime_match_char32(const char* field, const char* code);
void kvquicktime_copy_char32(char* field, const char* code);
// Stores `count` numbers as four bytes each, most significant first, so `words` needs 4 * count
// bytes: three values take 12. The input is 64 bits wide, but only the low 32 bits of a number
// fit.
void kvquicktime_pack_int32_be(uint8_t* words, const int64_t* values, int32_t count);
// Counted from 1904, unsigned 32-bit seconds last until February 2040; read as signed they would
// already be negative today.
uint32_t kvquicktime_current_time(void);
int kvquicktime_read_uuid_atom(kvquicktime_t* file, kvquicktime_atom_t* atom);
void kvquicktime_free_uuid_atom(kvquicktime_t* file);

// ---------------------------------------------------------------------------
// Opening and closing

kvquicktime_t* kvquicktime_open_read(const char* path, int rd, int wr, int direct);
kvquicktime_t* kvquicktime_open(const char* path, int direct);
// The callback is in place while the movie is being opened, so it receives the messages of the
// parsing too. Setting one on a movie already open would miss them, and with them the reason for a
// null result.
kvquicktime_t* kvquicktime_open_with_log(const char* path, kvquicktime_log_callback_t cb, void* data, int direct);
kvquicktime_t* kvquicktime_open_write(const char* path, int file_type, int direct);
kvquicktime_t* kvquicktime_open_write_with_log(const char* path, int file_type, kvquicktime_log_callback_t cb,
                                               void* data, int direct);
// 0 when the file was finished and closed; 1 when a write failed on the way
// (the movie is freed either way).
int kvquicktime_close(kvquicktime_t* file);
int kvquicktime_check_signature(const char* path);
int kvquicktime_dump(kvquicktime_t* file);
int64_t kvquicktime_file_size(kvquicktime_t* file);
void kvquicktime_set_avi_odml(kvquicktime_t* file, int flag);
// Largest OpenDML RIFF chunk in MiB (default 1024).
void kvquicktime_set_max_riff_size(kvquicktime_t* file, int mib);
// Starts a RIFF chunk at the current position ("AVI " with the header lists
// first, "AVIX" after): 0, or 1 when it cannot be written.
int kvquicktime_avi_start_riff(kvquicktime_t* file);
// Answers the track record itself, which the movie keeps in moov.trak. The track belongs to the
// movie, so the caller must not free it.
kvquicktime_trak_t* kvquicktime_add_trak(kvquicktime_t* file);

// ---------------------------------------------------------------------------
// Track and movie properties

const char* kvquicktime_filetype_to_string(int type);
const char* kvquicktime_sample_format_to_string(int format);
const char* kvquicktime_interlace_mode_to_string(int mode);
const char* kvquicktime_chroma_placement_to_string(int placement);
const char* kvquicktime_channel_to_string(int channel);
int kvquicktime_get_filetype(const kvquicktime_t* file);
int kvquicktime_is_avi(const kvquicktime_t* file);
int kvquicktime_count_audio_tracks(const kvquicktime_t* file);
int kvquicktime_count_video_tracks(const kvquicktime_t* file);
int kvquicktime_count_ctmd_tracks(const kvquicktime_t* file);
int kvquicktime_count_nmhd_tracks(const kvquicktime_t* file);
int kvquicktime_has_audio(const kvquicktime_t* file);
int kvquicktime_has_video(const kvquicktime_t* file);
kvquicktime_trak_t* kvquicktime_audio_trak(kvquicktime_t* file, int track);
kvquicktime_trak_t* kvquicktime_video_trak(kvquicktime_t* file, int track);
kvquicktime_audio_map_t* kvquicktime_audio_map(kvquicktime_t* file, int track);
kvquicktime_video_map_t* kvquicktime_video_map(kvquicktime_t* file, int track);
// Turns a channel number counted across the audio tracks into a track and a channel within it.
// With tracks of 2 and 6 channels, channel 3 is channel 1 of track 1.
int kvquicktime_audio_track_of_channel(kvquicktime_t* file, int channel, int* track_channel);
int kvquicktime_is_ctmd_track(kvquicktime_t* file, int track);

int kvquicktime_track_channels(kvquicktime_t* file, int track);
int kvquicktime_sample_rate(kvquicktime_t* file, int track);
int kvquicktime_audio_bits(kvquicktime_t* file, int track);
kvquicktime_stsd_table_t* kvquicktime_audio_stsd_table(kvquicktime_t* file, int track);
uint32_t kvquicktime_audio_sample_counter(kvquicktime_t* file, int track);
int64_t kvquicktime_audio_position(kvquicktime_t* file, int track);
int kvquicktime_is_audio_vbr(kvquicktime_t* file, int track);
int kvquicktime_audio_compression_id(kvquicktime_t* file, int track);
int kvquicktime_audio_frame_samples(kvquicktime_t* file, int track);
int kvquicktime_audio_sample_format(kvquicktime_t* file, int track);
// Const because the codes belong to the track; there is one for each of its channels, so take the
// length from kvquicktime_track_channels.
const int32_t* kvquicktime_get_channel_setup(kvquicktime_t* file, int track);
// No length is passed, so the array must have as many codes as the track has channels.
void kvquicktime_set_channel_setup(kvquicktime_t* file, int track, const int32_t* codes);
int64_t kvquicktime_get_audio_edit_offset(kvquicktime_t* file, int track);
void kvquicktime_set_audio_edit_offset(kvquicktime_t* file, int track, int64_t offset);
// Samples the track presents after its edit offset (the encoder's padding
// past the last sample is left out); 0 presents the whole media.
void kvquicktime_set_audio_edit_duration(kvquicktime_t* file, int track, int64_t samples);
int64_t kvquicktime_audio_length(kvquicktime_t* file, int track);

int kvquicktime_video_width(kvquicktime_t* file, int track);
int kvquicktime_video_height(kvquicktime_t* file, int track);
int kvquicktime_video_depth(kvquicktime_t* file, int track);
int64_t kvquicktime_video_length(kvquicktime_t* file, int track);
int64_t kvquicktime_video_position(kvquicktime_t* file, int track);
int kvquicktime_video_time_scale(kvquicktime_t* file, int track);
double kvquicktime_frame_rate(kvquicktime_t* file, int track);
// Ticks a frame in the track's time scale: 1001 at a scale of 30000 is 29.97 frames a second.
// `constant` tells whether one duration holds for the whole track; if not, a frame's time must
// come from the table and not from a multiplication.
int kvquicktime_frame_duration(kvquicktime_t* file, int track, int* constant);
kvquicktime_stsd_table_t* kvquicktime_video_stsd_table(kvquicktime_t* file, int track);
int kvquicktime_get_interlace_mode(kvquicktime_t* file, int track);
int kvquicktime_set_interlace_mode(kvquicktime_t* file, int track, int mode);
uint64_t kvquicktime_video_size_stats(kvquicktime_t* file, int track, uint64_t* smallest, uint64_t* largest);
int64_t kvquicktime_get_video_edit_offset(kvquicktime_t* file, int track);
void kvquicktime_set_video_edit_offset(kvquicktime_t* file, int track, int64_t offset);
int64_t kvquicktime_video_time(kvquicktime_t* file, int track);
int64_t kvquicktime_frame_time(kvquicktime_t* file, int track, int64_t frame);
int64_t kvquicktime_video_duration(kvquicktime_t* file, int track);
// Seconds are turned into media units before the table is searched. Two seconds at a scale of
// 30000 are 60000 units, and with 1001 units a frame that lies in frame 59, since 59 * 1001 =
// 59059 and 60 * 1001 = 60060.
int64_t kvquicktime_frame_at_time(kvquicktime_t* file, int track, double seconds);
int64_t kvquicktime_frame_size(kvquicktime_t* file, int64_t frame, int track);
int64_t kvquicktime_trak_sample_size(kvquicktime_t* file, int64_t sample, int trak);
void kvquicktime_set_depth(kvquicktime_t* file, int depth, int track);
void kvquicktime_set_framerate(kvquicktime_t* file, double rate);
// The scale must give a frame a whole number of units. 29.97 is really 30000 / 1001, so a scale of
// 30000 with 1001 units a frame is exact, while a scale of 30 would drift by about 3.6 seconds an
// hour.
int kvquicktime_time_scale_for_rate(double rate);

int kvquicktime_has_stss(kvquicktime_t* file, int track);
int kvquicktime_has_stps(kvquicktime_t* file, int track);
int kvquicktime_has_sdtp(kvquicktime_t* file, int track);
// The frame comes before the track in this group, while most property getters take the track right
// after the movie. Swapped arguments still compile, because the integers convert silently.
int64_t kvquicktime_next_keyframe(kvquicktime_t* file, int64_t frame, int track);
int64_t kvquicktime_prev_keyframe(kvquicktime_t* file, int64_t frame, int track);
int64_t kvquicktime_next_partial_sync(kvquicktime_t* file, int64_t frame, int track);
int64_t kvquicktime_prev_partial_sync(kvquicktime_t* file, int64_t frame, int track);
int kvquicktime_is_keyframe(kvquicktime_t* file, int64_t frame, int track);
int kvquicktime_is_partial_sync(kvquicktime_t* file, int64_t frame, int track);
int kvquicktime_get_sdtp(kvquicktime_t* file, int64_t frame, int track);

// ---------------------------------------------------------------------------
// Positions and reading

int64_t kvquicktime_track_samples(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvquicktime_chunk_of_sample(int64_t* chunk_sample, int64_t* chunk, kvquicktime_trak_t* trak, int64_t sample);
int64_t kvquicktime_chunk_sample_count(kvquicktime_trak_t* trak, int64_t chunk);
int64_t kvquicktime_chunk_offset(kvquicktime_t* file, kvquicktime_trak_t* trak, int64_t chunk);
int64_t kvquicktime_chunk_samples_stsc(kvquicktime_trak_t* trak, int64_t chunk);
// Adds up the runs of the chunk table. With 15 samples a chunk for the first ten and 7 from the
// eleventh on, 10 * 15 + 7 = 157 samples lie before the twelfth chunk.
int64_t kvquicktime_samples_before_chunk(kvquicktime_trak_t* trak, int64_t chunk);
int64_t kvquicktime_sample_to_offset(kvquicktime_t* file, kvquicktime_trak_t* trak, int64_t sample);
int64_t kvquicktime_stts_sample_at_time(kvquicktime_trak_t* trak, int64_t time);
// Sum of the durations from sample a up to sample b. With the runs {3, 1000} and {1, 500} the time
// between samples 1 and 3 is 2000.
int64_t kvquicktime_stts_time_between(kvquicktime_trak_t* trak, int64_t a, int64_t b);

int kvquicktime_set_audio_position(kvquicktime_t* file, int64_t sample, int track);
int kvquicktime_set_video_position(kvquicktime_t* file, int64_t frame, int track);
int kvquicktime_set_video_time(kvquicktime_t* file, int track, int64_t time);
int kvquicktime_seek_start(kvquicktime_t* file);
int kvquicktime_seek_video_frame(kvquicktime_t* file, int track);
int kvquicktime_skip_frame(kvquicktime_t* file, int track);
int64_t kvquicktime_frame_offset(kvquicktime_t* file, int64_t frame, int track);
int64_t kvquicktime_audio_sample_offset(kvquicktime_t* file, int64_t sample, int track);
int64_t kvquicktime_audio_chunk_offset(kvquicktime_t* file, int64_t sample, int track, int32_t* bytes);
int kvquicktime_audio_position_to_chunk(uint64_t* time, int64_t* chunk, kvquicktime_trak_t* trak, int64_t position,
                                        int track);
// No capacity is passed, so the buffer must already have room for the frame at the current
// position; kvquicktime_frame_size tells how much. Frames vary in size, so the room for the last
// one may not do for the next.
int64_t kvquicktime_read_frame(kvquicktime_t* file, uint8_t* buffer, int track);
int64_t kvquicktime_read_frame_aligned(kvquicktime_t* file, uint8_t** buffer, int track);
// Buffer and capacity belong together and are handed back on the next call, so that memory can be
// reused from frame to frame. Begin with a null pointer and 0, and do not change one without the
// other.
int64_t kvquicktime_read_frame_alloc(kvquicktime_t* file, uint8_t** buffer, int32_t* capacity, int64_t frame,
                                     int64_t* time, int track);
int64_t kvquicktime_read_trak_sample(kvquicktime_t* file, int64_t sample, uint8_t* buffer, int trak);
int64_t kvquicktime_audio_chunk_samples(kvquicktime_t* file, int track, int64_t chunk, int32_t* duration);
int32_t kvquicktime_read_audio_packet(kvquicktime_t* file, int track, int64_t chunk, int packet, uint8_t** buffer,
                                      int32_t* capacity, int32_t* duration);
int64_t kvquicktime_read_audio_chunk(kvquicktime_t* file, int track, int64_t chunk, uint8_t** buffer,
                                     int32_t* capacity, int32_t offset);
int64_t kvquicktime_read_audio_chunk_direct(kvquicktime_t* file, int track, int64_t chunk, uint8_t** buffer,
                                            int32_t* capacity, int32_t* samples);

// ---------------------------------------------------------------------------
// Writing

typedef struct lkvqt_codec_info_s lkvqt_codec_info_t;

int lkvqt_add_audio_track(kvquicktime_t* file, int channels, int samplerate, int bits, lkvqt_codec_info_t* info);
int lkvqt_add_video_tracks(kvquicktime_t* file, int tracks, int width, int height, int frame_duration,
                           int time_scale, lkvqt_codec_info_t* info);
int lkvqt_add_video_track_ex(kvquicktime_t* file, int width, int height, int frame_duration, int time_scale,
                             lkvqt_codec_info_t* info);
int lkvqt_set_audio_codec(kvquicktime_t* file, int track, lkvqt_codec_info_t* info);
// Edit and track durations are stored in movie units. In a scale of 600 a frame of 1001 / 30000
// seconds is 20.02 units and has to be rounded, so a scale that suits the media keeps edits exact.
void kvquicktime_fit_movie_time_scale(kvquicktime_mvhd_t* mvhd, int time_scale);
// With variable bit rate the tables list packets: an AAC packet of 1024 samples gets one size
// entry and the duration 1024, whereas PCM counts single samples of duration 1. The choice must
// therefore stand before the first packet enters the tables.
void kvquicktime_set_audio_vbr(kvquicktime_t* file, int track);
int kvquicktime_write_frame(kvquicktime_t* file, const uint8_t* data, int64_t size, int track, uint8_t dependency);
int kvquicktime_write_audio_chunk(kvquicktime_t* file, const uint8_t* data, int64_t samples, int track);
// Takes both counts because neither follows from the other in compressed sound: the samples
// advance the time, the bytes advance the file position.
int kvquicktime_write_audio_packet(kvquicktime_t* file, const uint8_t* data, int samples, int bytes, int track);
// Brackets the data of a chunk together with the footer call. The offset is known here, the length
// only once the data are written, so the order is header, data, footer, with the same track and no
// other chunk in between.
int kvquicktime_write_chunk_header(kvquicktime_t* file, kvquicktime_trak_t* trak);
int kvquicktime_write_chunk_footer(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvquicktime_set_chunk_frames(kvquicktime_t* file, int frames, int64_t buffer_size);
// Frames are gathered until a chunk is full, so the end of a track usually leaves a part of one:
// with 10 frames a chunk, 25 frames leave 5 in hand. They belong to no finished chunk until this
// is done.
int kvquicktime_flush_video_chunk(kvquicktime_t* file, int track);
void kvquicktime_reset_audio_chunk_samples(kvquicktime_t* file, int track);
void kvquicktime_add_stss_entry(kvquicktime_t* file, int64_t frame, int track);
void kvquicktime_add_stps_entry(kvquicktime_t* file, int64_t frame, int track);
void kvquicktime_set_sdtp(kvquicktime_t* file, int64_t frame, int track, uint8_t value);
uint64_t kvquicktime_last_audio_chunk(kvquicktime_t* file, int track, uint32_t* length);
uint64_t kvquicktime_last_video_chunk(kvquicktime_t* file, int track, uint32_t* length);

// ---------------------------------------------------------------------------
// Atoms of tracks, media, sample tables and descriptions

void kvquicktime_init_tkhd(kvquicktime_tkhd_t* tkhd, int file_type);
// Sets the displayed size in the track header. The coded size stands in the sample description and
// has to be set there.
void kvquicktime_set_tkhd_video_size(kvquicktime_tkhd_t* tkhd, int width, int height);
void kvquicktime_read_tkhd(kvquicktime_t* file, kvquicktime_tkhd_t* tkhd, kvquicktime_atom_t* parent);
void kvquicktime_write_tkhd(kvquicktime_t* file, kvquicktime_tkhd_t* tkhd);
void kvquicktime_init_matrix(kvquicktime_matrix_t* matrix);
void kvquicktime_read_matrix(kvquicktime_t* file, kvquicktime_matrix_t* matrix);
void kvquicktime_write_matrix(kvquicktime_t* file, const kvquicktime_matrix_t* matrix);
void kvquicktime_read_mdat(kvquicktime_t* file, kvquicktime_atom_t* mdat, kvquicktime_atom_t* atom);
void kvquicktime_init_mdhd(kvquicktime_mdhd_t* mdhd);
void kvquicktime_set_mdhd_time_scale(kvquicktime_t* file, kvquicktime_mdhd_t* mdhd, int time_scale);
// A version 1 header stores times and duration in eight bytes instead of four, so the version
// decides the place of the fields behind them, the time scale included.
void kvquicktime_read_mdhd(kvquicktime_t* file, kvquicktime_mdhd_t* mdhd, kvquicktime_atom_t* parent);
void kvquicktime_write_mdhd(kvquicktime_t* file, kvquicktime_mdhd_t* mdhd);
void kvquicktime_init_mdia(kvquicktime_mdia_t* mdia);
void kvquicktime_read_mdia(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_atom_t* parent);
void kvquicktime_write_mdia(kvquicktime_t* file, kvquicktime_trak_t* trak);
void kvquicktime_free_mdia(kvquicktime_mdia_t* mdia);
void kvquicktime_init_hdlr(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_video(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_sound(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_alias(kvquicktime_hdlr_t* hdlr);
void kvquicktime_read_hdlr(kvquicktime_t* file, kvquicktime_hdlr_t* hdlr, kvquicktime_atom_t* atom);
void kvquicktime_write_hdlr(kvquicktime_t* file, kvquicktime_hdlr_t* hdlr);
// The references are one flat array, which may move when it grows. Use the answered pointer before
// adding another reference, since it may be invalid afterwards.
kvquicktime_tref_ref_t* kvquicktime_add_tref(kvquicktime_tref_t* tref);
int kvquicktime_add_tref_track(kvquicktime_tref_ref_t* ref, uint32_t track_id);
void kvquicktime_read_tref(kvquicktime_t* file, kvquicktime_tref_t* tref, kvquicktime_atom_t* atom);
void kvquicktime_write_tref(kvquicktime_t* file, kvquicktime_tref_t* tref);
void kvquicktime_free_tref(kvquicktime_tref_t* tref);
void kvquicktime_init_tkhd_metadata(kvquicktime_tkhd_t* tkhd);
void kvquicktime_set_tkhd_timecode_size(kvquicktime_tkhd_t* tkhd, int width, int offset);
void kvquicktime_set_hdlr_caption608(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_caption708(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_text(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_stream_text(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_timecode(kvquicktime_hdlr_t* hdlr);
void kvquicktime_set_hdlr_panorama(kvquicktime_hdlr_t* hdlr);
int kvquicktime_set_hdlr_qtvr(kvquicktime_hdlr_t* hdlr, int type);
void kvquicktime_init_hdlr_nrtm(kvquicktime_hdlr_t* hdlr);
void kvquicktime_init_hdlr_mdir(kvquicktime_hdlr_t* hdlr);
// `id` is the track_id from the header of the track referred to, not an index, so that track must
// have its id before the reference is made.
void kvquicktime_tref_add_timecode(kvquicktime_tref_t* tref, uint32_t id);
void kvquicktime_tref_add_chapter(kvquicktime_tref_t* tref, uint32_t id);
void kvquicktime_tref_add_description(kvquicktime_tref_t* tref, uint32_t id);
int kvquicktime_tref_add_qtvr(kvquicktime_tref_t* tref, int type);

void kvquicktime_init_minf(kvquicktime_minf_t* minf);
void kvquicktime_init_minf_video(kvquicktime_t* file, kvquicktime_minf_t* minf, int frame_duration, int width,
                                 int height, const char* compressor);
void kvquicktime_init_minf_audio(kvquicktime_t* file, kvquicktime_minf_t* minf, int channels, int rate, int bits,
                                 const char* compressor);
void kvquicktime_read_minf(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_minf_t* minf,
                           kvquicktime_atom_t* parent);
void kvquicktime_write_minf(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_minf_t* minf);
void kvquicktime_free_minf(kvquicktime_minf_t* minf);
// The type of the entry depends on the container: QuickTime files use "alis" and MP4 files "url ".
// In both, the flag for media in the same file stands in place of a location.
void kvquicktime_add_default_dref(kvquicktime_dinf_t* dinf, int file_type);
// Copies entry n's data into buffer (capacity bytes); *length: its size.
// -1 when there is no such entry, it has no data, or it does not fit.
int kvquicktime_get_dref_entry(kvquicktime_trak_t* trak, uint32_t n, uint8_t* buffer, uint32_t capacity,
                               uint32_t* length);

void kvquicktime_init_stbl(kvquicktime_stbl_t* stbl);
void kvquicktime_init_stbl_video(kvquicktime_t* file, kvquicktime_stbl_t* stbl, int frame_duration);
void kvquicktime_init_stbl_audio(kvquicktime_t* file, kvquicktime_stbl_t* stbl, int channels, int bits);
void kvquicktime_read_stbl(kvquicktime_t* file, kvquicktime_minf_t* minf, kvquicktime_stbl_t* stbl,
                           kvquicktime_atom_t* parent);
void kvquicktime_write_stbl(kvquicktime_t* file, kvquicktime_minf_t* minf, kvquicktime_stbl_t* stbl);
void kvquicktime_free_stbl(kvquicktime_stbl_t* stbl);
void kvquicktime_update_stts(kvquicktime_stts_t* stts, int64_t sample, int32_t duration);
// Joins neighbouring runs of equal duration: four entries {1, 1001} become one {4, 1001}, 8 bytes
// in the file instead of 32. Sample times stay the same, but entry numbers do not, so a stored run
// index is no longer valid.
void kvquicktime_compress_stts(kvquicktime_stts_t* stts);
// Also answers the run and the place in it, which is where a sequential reader continues. With {3,
// 1000} and {1, 500}, sample 2 is at time 2000, entry 0, offset 2.
int64_t kvquicktime_stts_sample_to_time(const kvquicktime_stts_t* stts, int64_t sample, int64_t* entry,
                                        int64_t* offset);
// The time goes in and out: asked for 2700 with runs {3, 1000} and {1, 500} it finds sample 2,
// whose start is 2000. Keep a copy of the requested time if it is still needed.
int64_t kvquicktime_stts_time_to_sample(const kvquicktime_stts_t* stts, int64_t* time, int64_t* entry,
                                        int64_t* offset);
void kvquicktime_ctts_add_sample(kvquicktime_ctts_t* ctts, int64_t sample, int32_t offset);
void kvquicktime_update_ctts(kvquicktime_ctts_t* ctts, int64_t entry, int32_t offset);
void kvquicktime_normalize_ctts(kvquicktime_ctts_t* ctts);
// Merges runs of equal offsets (nothing in the suite calls it).
void kvquicktime_compress_ctts(kvquicktime_ctts_t* ctts);
void kvquicktime_ctts_cursor_init(kvquicktime_ctts_cursor_t* cursor, kvquicktime_video_map_t* vtrack);
int kvquicktime_ctts_cursor_seek(kvquicktime_ctts_cursor_t* cursor, int64_t sample);
void kvquicktime_update_stsc(kvquicktime_stsc_t* stsc, int64_t chunk, int32_t samples);
// An entry that repeats the sample count and description of the one before it says nothing new:
// {1, 15}, {2, 15}, {3, 7} shrink to {1, 15}, {3, 7}. The chunk numbers that remain are unchanged.
void kvquicktime_compress_stsc(kvquicktime_stsc_t* stsc);
void kvquicktime_update_stsz(kvquicktime_stsz_t* stsz, int64_t sample, int64_t size);
void kvquicktime_update_stco(kvquicktime_stco_t* stco, int64_t chunk, int64_t offset);

void kvquicktime_init_edts(kvquicktime_edts_t* edts);
void kvquicktime_init_edts_default(kvquicktime_edts_t* edts);
void kvquicktime_read_edts(kvquicktime_t* file, kvquicktime_edts_t* edts, kvquicktime_atom_t* atom);
void kvquicktime_write_edts(kvquicktime_t* file, kvquicktime_edts_t* edts);
void kvquicktime_free_edts(kvquicktime_edts_t* edts);
void kvquicktime_finish_elst(kvquicktime_elst_t* elst, int movie_time_scale, kvquicktime_trak_t* trak,
                             int frame_duration, int h264);
// Needs both scales because an empty edit has its length in movie units while the start of a real
// edit is a media time. An empty edit of 300 at a movie scale of 600 is half a second, or 24000
// units of a 48000 Hz medium.
int64_t kvquicktime_elst_start_offset(const kvquicktime_elst_t* elst, int movie_time_scale, int media_time_scale);
int kvquicktime_audio_edit_count(kvquicktime_t* file, int track);
int kvquicktime_video_edit_count(kvquicktime_t* file, int track);
int64_t kvquicktime_audio_edit_duration(kvquicktime_t* file, int track, int entry);
int64_t kvquicktime_video_edit_duration(kvquicktime_t* file, int track, int entry);
int64_t kvquicktime_audio_edit_time(kvquicktime_t* file, int track, int entry);
int64_t kvquicktime_video_edit_time(kvquicktime_t* file, int track, int entry);
float kvquicktime_audio_edit_rate(kvquicktime_t* file, int track, int entry);
float kvquicktime_video_edit_rate(kvquicktime_t* file, int track, int entry);

void kvquicktime_stsd_init(kvquicktime_stsd_t* stsd);
void kvquicktime_stsd_delete(kvquicktime_stsd_t* stsd);
void kvquicktime_read_stsd(kvquicktime_t* file, kvquicktime_stsd_t* stsd, kvquicktime_atom_t* parent);
// A second step after kvquicktime_read_stsd, which is given no track. The fields behind the common
// start of a description differ between sound, video and text, so the kind of the track has to be
// known before they can be told apart.
void kvquicktime_parse_stsd(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_stsd_t* stsd);
void kvquicktime_write_stsd(kvquicktime_t* file, kvquicktime_minf_t* minf, kvquicktime_stsd_t* stsd);
void kvquicktime_stsd_table_init(kvquicktime_stsd_table_t* table);
void kvquicktime_stsd_table_delete(kvquicktime_stsd_table_t* table);
void kvquicktime_stsd_ensure_table(kvquicktime_stsd_t* stsd);
void kvquicktime_stsd_init_audio(kvquicktime_t* file, kvquicktime_stsd_t* stsd, int channels, int rate, int bits,
                                 const char* format);
void kvquicktime_stsd_init_video(kvquicktime_t* file, kvquicktime_stsd_t* stsd, int width, int height,
                                 const char* format);
void kvquicktime_stsd_set_audio_fourcc(kvquicktime_stsd_t* stsd, const char* format);
void kvquicktime_stsd_set_video_fourcc(kvquicktime_stsd_t* stsd, const char* format);
void kvquicktime_set_video_vendor(kvquicktime_t* file, kvquicktime_stsd_t* stsd, const char* vendor);
void kvquicktime_set_sound_v1(kvquicktime_stsd_table_t* table, int samples_per_packet, int bytes_per_packet,
                              int bytes_per_frame, int bytes_per_sample);
void kvquicktime_set_sound_v2(kvquicktime_stsd_table_t* table, int flags, int bytes_per_packet, int frames_per_packet);

int kvquicktime_get_colr(kvquicktime_t* file, int track, kvquicktime_colr_t* colr);
int kvquicktime_set_colr(kvquicktime_t* file, int track, const kvquicktime_colr_t* colr);
int kvquicktime_get_fiel(kvquicktime_t* file, int track, int* fields, int* dominance);
int kvquicktime_set_fiel(kvquicktime_t* file, int track, int fields, int dominance);
int kvquicktime_get_pasp(kvquicktime_t* file, int track, kvquicktime_pasp_t* pasp);
int kvquicktime_set_pasp(kvquicktime_t* file, int track, const kvquicktime_pasp_t* pasp);
int kvquicktime_set_pasp_ratio(kvquicktime_t* file, int track, int h, int v);
int kvquicktime_get_clap(kvquicktime_t* file, int track, kvquicktime_clap_t* clap);
int kvquicktime_set_clap(kvquicktime_t* file, int track, const kvquicktime_clap_t* clap);
void kvquicktime_ctab_default(kvquicktime_ctab_t* ctab, int depth);
void kvquicktime_ctab_delete(kvquicktime_ctab_t* ctab);
void kvquicktime_user_atoms_add(kvquicktime_user_atoms_t* list, const char* type, const uint8_t* data,
                                uint32_t length);
uint8_t* kvquicktime_user_atoms_find(const kvquicktime_user_atoms_t* list, const char* type, uint32_t* size);
void kvquicktime_user_atoms_delete(kvquicktime_user_atoms_t* list);
// Takes data and length before the type, while kvquicktime_user_atoms_add wants the type first.
// `data` is raw bytes, so the length decides where the atom ends; a zero byte does not.
int kvquicktime_add_stsd_user_atom(kvquicktime_t* file, int track, const uint8_t* data, uint32_t length,
                                   const char* type);
uint8_t* kvquicktime_get_stsd_user_atom(kvquicktime_trak_t* trak, const char* type, uint32_t* size, int entry);
int kvquicktime_set_avcc(kvquicktime_t* file, int track, const uint8_t* data, uint32_t length);
int kvquicktime_set_hvcc(kvquicktime_t* file, int track, const uint8_t* data, uint32_t length);
// Splits two boxes (hvcC, then dvcC or dvvC) given back to back; 1 when the
// buffer does not hold two whole boxes.
int kvquicktime_set_hvcc_dvcc(kvquicktime_t* file, int track, const uint8_t* buffer, uint32_t length);
// "dvcC" is used for profiles up to 7 and "dvvC" for later ones, which is why the two calls
// differ. The buffer is divided by the sizes in it: when the first box says 120, the second begins
// at byte 120.
int kvquicktime_set_hvcc_dvvc(kvquicktime_t* file, int track, const uint8_t* buffer, uint32_t length);
uint8_t* kvquicktime_get_avcc(kvquicktime_t* file, int track, uint32_t* size);

void kvquicktime_set_audio_format(kvquicktime_trak_t* trak, const char* format);
int kvquicktime_get_enda(const kvquicktime_stsd_table_t* table);
void kvquicktime_set_enda(kvquicktime_stsd_table_t* table, int little_endian);
uint8_t* kvquicktime_get_wave_atom(kvquicktime_trak_t* trak, const char* type, uint32_t* size);
void kvquicktime_add_wave_atom(kvquicktime_trak_t* trak, const char* type, const uint8_t* data, uint32_t length);
kvquicktime_esds_t* kvquicktime_set_esds_config(kvquicktime_trak_t* trak, const uint8_t* data, int32_t length);
// Goes from the layout stored in the file to the codes kept for the track, and
// kvquicktime_update_chan goes the other way. After the codes change the stored layout is out of
// date until it is brought in line.
void kvquicktime_chan_to_channel_setup(kvquicktime_audio_map_t* atrack);
void kvquicktime_update_chan(kvquicktime_audio_map_t* atrack);
void kvquicktime_iods_init(kvquicktime_iods_t* iods);
void kvquicktime_iods_delete(kvquicktime_iods_t* iods);
void kvquicktime_iods_add_track(kvquicktime_iods_t* iods, kvquicktime_trak_t* trak);

void kvquicktime_ftyp_init(kvquicktime_ftyp_t* ftyp, int type);
void kvquicktime_read_ftyp(kvquicktime_t* file, kvquicktime_ftyp_t* ftyp, kvquicktime_atom_t* atom);
void kvquicktime_write_ftyp_atom(kvquicktime_t* file, kvquicktime_ftyp_t* ftyp);
void kvquicktime_write_ftyp(kvquicktime_t* file, kvquicktime_ftyp_t* ftyp, int type);
int kvquicktime_ftyp_filetype(const kvquicktime_ftyp_t* ftyp);
void kvquicktime_prof_init(kvquicktime_prof_t* prof);
void kvquicktime_prof_delete(kvquicktime_prof_t* prof);
void kvquicktime_prof_set_audio(kvquicktime_t* file, kvquicktime_prof_t* prof, int index, const char* format,
                                uint32_t bitrate1, uint32_t bitrate2, uint32_t samplerate, uint32_t channels);
void kvquicktime_prof_set_bitrates(kvquicktime_t* file, kvquicktime_prof_t* prof, uint32_t avg, uint32_t max);
void kvquicktime_prof_set_frame_rate(kvquicktime_t* file, kvquicktime_prof_t* prof, double rate);
void kvquicktime_prof_set_video(kvquicktime_t* file, kvquicktime_prof_t* prof, int width, int height, int base,
                                int interlaced, const char* codec);
void kvquicktime_write_prof(kvquicktime_t* file, kvquicktime_prof_t* prof);
void kvquicktime_write_usmt(kvquicktime_t* file);

// ---------------------------------------------------------------------------
// Movie texts and extras

#define KVQT_TEXT_CALLS(name)                                \
  const char* kvquicktime_get_##name(kvquicktime_t* file); \
  void kvquicktime_set_##name(kvquicktime_t* file, const char* text);
// Each use declares a pair, here kvquicktime_get_copyright and kvquicktime_set_copyright, so a
// search for the full names does not find them in this header. The fourteen uses match the
// fourteen texts of the enumeration above, and the macro is removed afterwards.
KVQT_TEXT_CALLS(copyright)
KVQT_TEXT_CALLS(name)
KVQT_TEXT_CALLS(info)
KVQT_TEXT_CALLS(album)
KVQT_TEXT_CALLS(artist)
KVQT_TEXT_CALLS(author)
KVQT_TEXT_CALLS(comment)
KVQT_TEXT_CALLS(genre)
KVQT_TEXT_CALLS(track)
KVQT_TEXT_CALLS(timecode_text)
KVQT_TEXT_CALLS(timecode2_text)
KVQT_TEXT_CALLS(timecode_rate_text)
KVQT_TEXT_CALLS(timecode_scale_text)
KVQT_TEXT_CALLS(userbits_text)
#undef KVQT_TEXT_CALLS
const uint8_t* kvquicktime_get_moov_uuid(kvquicktime_t* file, int32_t* size);
uint32_t kvquicktime_get_creation_time(kvquicktime_t* file);
void kvquicktime_set_creation_time(kvquicktime_t* file, uint32_t time);
int kvquicktime_codec_supports_size(const lkvqt_codec_info_t* info, int width, int height);
void kvquicktime_set_jpeg(kvquicktime_t* file, int quality, int use_float);
// `value` has no type of its own: the key decides what it must point at, and the compiler cannot
// check that the two agree.
void lkvqt_video_set_parameter(kvquicktime_t* file, int track, const char* key, const void* value);
int64_t kvquicktime_audio_packet_size(kvquicktime_t* file, int64_t packet, int track);
int64_t kvquicktime_audio_bytes_in_chunk(kvquicktime_t* file, int64_t sample, int track);
int64_t kvquicktime_audio_packet_offset(kvquicktime_t* file, int64_t sample, int track, int32_t* size);
int kvquicktime_get_aclr(kvquicktime_t* file, int track, uint32_t* body);
int kvquicktime_set_aclr(kvquicktime_t* file, int track, const uint32_t* body);
int kvquicktime_get_aprg(kvquicktime_t* file, int track, uint32_t* body);
int kvquicktime_set_aprg(kvquicktime_t* file, int track, const uint32_t* body);
int kvquicktime_get_ares(kvquicktime_t* file, int track, uint32_t* body);
int kvquicktime_set_ares(kvquicktime_t* file, int track, const uint32_t* body);
int kvquicktime_write_audio_bytes(kvquicktime_t* file, const uint8_t* data, int32_t bytes, int64_t samples, int track);
void kvquicktime_hexdump_stdout(const uint8_t* data, int length, int row);
void kvquicktime_hexdump_stderr(const uint8_t* data, int length, int row);

// ---------------------------------------------------------------------------
// User data, languages and character sets (domains "udta", "charset")

typedef struct lkvqt_text_converter_s lkvqt_text_converter_t;

void kvquicktime_init_user_data(kvquicktime_user_data_t* udta);
void kvquicktime_free_user_data(kvquicktime_user_data_t* udta);
// Number of items that failed (0: all read).
int kvquicktime_read_user_data(kvquicktime_t* file, kvquicktime_user_data_t* udta, kvquicktime_atom_t* atom);
void kvquicktime_write_user_data(kvquicktime_t* file, kvquicktime_user_data_t* udta);
int kvquicktime_read_user_data_text(kvquicktime_t* file, char** text, int32_t* length, int m4a, int64_t end);
// The converter is passed by address, so one opened for the first text can serve the next. Start
// with a null pointer and close what is left there at the end.
int kvquicktime_write_user_data_text(kvquicktime_t* file, const char* text, int m4a,
                                     lkvqt_text_converter_t** converter);
void kvquicktime_set_user_data_text(char** text, int32_t* length, const char* value);
void kvquicktime_dump_user_data(const kvquicktime_user_data_t* udta);
// Character sets of a Macintosh language code (null when none).
void kvquicktime_language_charsets(int code, int file_type, const char** first, const char** second);
const char* kvquicktime_language_iso(int code);
// The buffer is passed without a size. A three-letter language code and its terminator need four
// bytes.
int kvquicktime_get_audio_language(kvquicktime_t* file, int track, char* language);
int kvquicktime_set_audio_language(kvquicktime_t* file, int track, const char* language);
int kvquicktime_trak_language(kvquicktime_t* file, kvquicktime_trak_t* trak, char* language);
int kvquicktime_set_trak_language(kvquicktime_t* file, kvquicktime_trak_t* trak, const char* language);

lkvqt_text_converter_t* lkvqt_open_text_converter(kvquicktime_t* file, const char* from, const char* to);
void lkvqt_close_text_converter(lkvqt_text_converter_t* converter);
// The text is passed by address because the converted one may be longer: a Latin-1 letter with an
// accent takes two bytes in UTF-8. Use the pointer and length found after the call, not copies
// taken before it.
int lkvqt_convert_text(lkvqt_text_converter_t* converter, char** text, int length, int* out_length);
int lkvqt_convert_text_into(lkvqt_text_converter_t* converter, const char* input, int length, int* out_length,
                            char** output, int* capacity);
int lkvqt_convert_text_copy(lkvqt_text_converter_t* converter, const char* input, int length, char** output,
                            int* capacity, int* out_length);

// ---------------------------------------------------------------------------
// Text, chapter and caption tracks (domain "texttrack"); `i` is a text map.

typedef struct kvquicktime_text_map_s {
  kvquicktime_trak_t* track;
  int32_t is_chapter;
  int32_t current_sample;
  lkvqt_text_converter_t* cnv;
  char* text_buffer;
  // Room in text_buffer, which is kept between samples so that not each of them needs an
  // allocation.
  int32_t text_buffer_alloc;
  int32_t initialized;
  int64_t samples_written;
} kvquicktime_text_map_t;

int kvquicktime_add_608_track(kvquicktime_t* file, int time_scale);
int kvquicktime_add_caption_track(kvquicktime_t* file, int time_scale);
int kvquicktime_add_subtitle_track(kvquicktime_t* file, int time_scale);
int kvquicktime_count_text_tracks(kvquicktime_t* file);
void kvquicktime_init_text_map(kvquicktime_t* file, kvquicktime_text_map_t* map, kvquicktime_trak_t* trak, int encode);
void kvquicktime_delete_text_map(kvquicktime_t* file, kvquicktime_text_map_t* map);
void kvquicktime_set_chapter_track(kvquicktime_t* file, int i);
int kvquicktime_is_chapter_track(kvquicktime_t* file, int i);
void kvquicktime_add_chapter_reference(kvquicktime_t* file, kvquicktime_trak_t* trak);
// Caption data begin with the 32-bit big-endian size of the sample.
int kvquicktime_write_text(kvquicktime_t* file, int i, const uint8_t* data, int32_t duration);
// A sample of `length` bytes (several boxes, say a field-1 and a field-2
// caption box).
int kvquicktime_write_text_sample(kvquicktime_t* file, int i, const uint8_t* data, int64_t length, int32_t duration);
int kvquicktime_write_text_string(kvquicktime_t* file, int i, const char* text, int32_t duration);
int kvquicktime_read_text(kvquicktime_t* file, int i, char** text, int32_t* size, int64_t* time, int64_t* duration);
int kvquicktime_next_caption_sample(kvquicktime_t* file, int i, int64_t* offset, int32_t* size);
void kvquicktime_set_text_position(kvquicktime_t* file, int i, int64_t sample);
int64_t kvquicktime_set_text_time(kvquicktime_t* file, int i, int64_t time);
int64_t kvquicktime_text_length(kvquicktime_t* file, int i);
int kvquicktime_text_time_scale(kvquicktime_t* file, int i);
int kvquicktime_is_caption_track(kvquicktime_t* file, int i);
int kvquicktime_get_text_language(kvquicktime_t* file, int i, char* language);
int kvquicktime_set_text_language(kvquicktime_t* file, int i, const char* language);
// Components have 16 bits here and in "text" descriptions, but 8 bits in "tx3g" ones, so a value
// can lose its low byte on the way through the latter. "text" has no field for alpha.
void kvquicktime_get_text_bg_color(kvquicktime_t* file, int i, uint16_t* r, uint16_t* g, uint16_t* b, uint16_t* a);
void kvquicktime_set_text_bg_color(kvquicktime_t* file, int i, uint16_t r, uint16_t g, uint16_t b, uint16_t a);
void kvquicktime_get_text_fg_color(kvquicktime_t* file, int i, uint16_t* r, uint16_t* g, uint16_t* b, uint16_t* a);
void kvquicktime_set_text_fg_color(kvquicktime_t* file, int i, uint16_t r, uint16_t g, uint16_t b, uint16_t a);
void kvquicktime_get_text_box(kvquicktime_t* file, int i, uint16_t* top, uint16_t* left, uint16_t* bottom,
                              uint16_t* right);
// Edges in the order top, left, bottom, right, not a position with width and height: a box 60 high
// and 320 wide at the origin is 0, 0, 60, 320.
void kvquicktime_set_text_box(kvquicktime_t* file, int i, uint16_t top, uint16_t left, uint16_t bottom,
                              uint16_t right);
void kvquicktime_stsd_init_text(kvquicktime_t* file, kvquicktime_stsd_t* stsd);
void kvquicktime_stsd_init_tx3g(kvquicktime_t* file, kvquicktime_stsd_t* stsd);

// ---------------------------------------------------------------------------
// Fast start: rewrites `in` to `out` with the movie atom before the media.
// 0 when written (or when the movie atom already comes first), 1 on any
// failure (the output is then removed); the source is never changed.
int kvquicktime_make_streamable(const char* in, const char* out);

// ---------------------------------------------------------------------------
// MPEG-4 Part 2 visual helpers

typedef struct {
  uint8_t* out;
  int32_t held;
  int32_t total;
  uint64_t acc;
} lkvqt_bits_t;
// The stream is filled from the top bit of a byte downwards: 3 bits of value 5 and then 5 bits of
// value 1 give 101 00001, the byte 0xA1. The value must fit in the given number of bits.
void lkvqt_bits_put(lkvqt_bits_t* writer, int bits, uint32_t value);
// Bits that do not fill a byte stay in the writer until this is called; without it the end of the
// header would be missing.
void lkvqt_bits_flush(lkvqt_bits_t* writer);
// Bytes written (at most 24).
int lkvqt_mpeg4_write_vol_header(uint8_t* out, int width, int height, int time_resolution, double frame_rate);
// No length is passed, so at least the four bytes of a start code have to be readable. In the
// standard a video object layer begins with 00 00 01 and a byte from 20 to 2F (hex).
int lkvqt_mpeg4_is_vol_header(const uint8_t* bytes);
// In the bitstream a picture starts with 00 00 01 B6 (hex), and the two bits after it give its
// type, 0 for an intra picture. A next byte of 10 is thus a keyframe and 50, whose top bits are
// 01, is not.
int lkvqt_mpeg4_is_keyframe(const uint8_t* buffer, int length);

// ---------------------------------------------------------------------------
// Compression info and compressed packets

#define LKVQT_CODEC_ID_ALAW 1
// Plain numbers, not bits as the file types are: 5 is a codec of its own and not 4 with 1. Compare
// them with == and do not combine them.
#define LKVQT_CODEC_ID_ULAW 2
#define LKVQT_CODEC_ID_MP3 4
#define LKVQT_CODEC_ID_AC3 5
#define LKVQT_CODEC_ID_AAC 6
#define LKVQT_CODEC_ID_JPEG 0x10000
#define LKVQT_CODEC_ID_PNG 0x10001
#define LKVQT_CODEC_ID_TIFF 0x10002
#define LKVQT_CODEC_ID_TGA 0x10003
#define LKVQT_CODEC_ID_MPEG4 0x10004
#define LKVQT_CODEC_ID_H264 0x10005
#define LKVQT_CODEC_ID_DIRAC 0x10006
#define LKVQT_CODEC_ID_D10 0x10007
#define LKVQT_CODEC_ID_DV 0x10008
// These are bits and may be combined: 3 is a stream with both P and B frames, whose timestamps
// then do not rise in storage order.
#define LKVQT_COMPRESSION_HAS_P_FRAMES 1
#define LKVQT_COMPRESSION_HAS_B_FRAMES 2
#define LKVQT_COMPRESSION_SBR 4
// Belongs in the flags of a packet. It has the same value as LKVQT_COMPRESSION_HAS_P_FRAMES, which
// goes into the flags of a compression record, so a mix-up would go unnoticed.
#define LKVQT_PACKET_KEYFRAME 1

typedef struct {
  int32_t flags;
  int32_t data_len;
  // Room in `data`, while data_len is the part in use and may be smaller. Clear the record to
  // zeros before its first use, so that lkvqt_packet_reserve does not take chance values for a
  // block.
  int32_t data_alloc;
  uint8_t* data;
  int64_t timestamp;   // presentation time in the track's time scale
  int32_t duration;
} lkvqt_packet_t;

int32_t lkvqt_compression_by_name(const char* name);
const char* lkvqt_compression_name(int32_t id);
void lkvqt_copy_compression_info(lkvqt_compression_info_t* dst, const lkvqt_compression_info_t* src);
void lkvqt_free_compression_info(lkvqt_compression_info_t* info);
void lkvqt_set_compression_header(lkvqt_compression_info_t* info, const uint8_t* bytes, int32_t size);
void lkvqt_dump_compression_info(const lkvqt_compression_info_t* info);
lkvqt_compression_info_t* lkvqt_audio_compression_info(kvquicktime_t* file, int track);
lkvqt_compression_info_t* lkvqt_video_compression_info(kvquicktime_t* file, int track);
int lkvqt_add_audio_track_from_info(kvquicktime_t* file, const lkvqt_compression_info_t* info,
                                    lkvqt_codec_info_t* codec);
int lkvqt_add_video_track_from_info(kvquicktime_t* file, const lkvqt_compression_info_t* info,
                                    lkvqt_codec_info_t* codec);
int lkvqt_codec_accepts_compression(int32_t id, const lkvqt_compression_info_t* info, const lkvqt_codec_info_t* codec);
void lkvqt_packet_reserve(lkvqt_packet_t* packet, int32_t size);
void lkvqt_packet_release(lkvqt_packet_t* packet);
void lkvqt_packet_dump(const lkvqt_packet_t* packet);
int lkvqt_read_audio_compressed(kvquicktime_t* file, lkvqt_packet_t* packet, int track);
int lkvqt_read_video_compressed(kvquicktime_t* file, lkvqt_packet_t* packet, int track);
// Both answer 0 when the packet was written, 1 when not.
int lkvqt_write_audio_compressed(kvquicktime_t* file, const lkvqt_packet_t* packet, int track);
int lkvqt_write_video_compressed(kvquicktime_t* file, const lkvqt_packet_t* packet, int track);

// ---------------------------------------------------------------------------
// Colour models (domain "color")

int lkvqt_num_cmodels(void);
// Models have two numberings. The index runs from 0 to lkvqt_num_cmodels() - 1 and serves to list
// them; the other calls want the id answered here, and passing an index to them would name another
// model or none.
int32_t lkvqt_cmodel_by_index(int index);
const char* lkvqt_cmodel_name_by_index(int index);
const char* lkvqt_cmodel_name(int32_t id);
int32_t lkvqt_cmodel_from_name(const char* name);
int lkvqt_cmodel_bits(int32_t id);
int lkvqt_cmodel_bytes_per_pixel(int32_t id);
int lkvqt_cmodel_bytes_per_line(int32_t id, int width);
int lkvqt_cmodel_has_alpha(int32_t id);
int lkvqt_cmodel_is_rgb(int32_t id);
int lkvqt_cmodel_is_yuv(int32_t id);
int lkvqt_cmodel_planar(int32_t id);
// Answers how many pixels share one chroma sample in each direction. 4:2:0 has 2 and 2, so the
// chroma planes of a 1920 by 1080 picture are 960 by 540.
void lkvqt_cmodel_subsampling(int32_t id, int* horizontal, int* vertical);
int lkvqt_cmodel_can_convert(int32_t from, int32_t to);
int lkvqt_cmodel_price(int32_t from, int32_t to);
// No count goes with the list, so it needs an end mark that the scan recognises; an array without
// one would be read past its end.
int32_t lkvqt_cmodel_best_source(const int32_t* list, int32_t stream);
int32_t lkvqt_cmodel_best_target(int32_t stream, const int32_t* list);
int32_t lkvqt_get_best_cmodel(kvquicktime_t* file, int track, const int32_t* list);
int32_t lkvqt_get_stream_cmodel(kvquicktime_t* file, int track);
void lkvqt_cmodel_row_spans(int32_t id, int width, int* span, int* chroma_span);
// Planar models: three plane pointers; packed: one pointer a row.
uint8_t** lkvqt_rows_alloc(int width, int height, int32_t id, int* span, int* chroma_span);
void lkvqt_rows_free(uint8_t** rows);
void lkvqt_rows_clear(uint8_t** rows, int width, int height, int span, int chroma_span, int32_t id);
// Position and size count pixels of the full picture. Where chroma is subsampled by 2, a source
// column of 5 falls inside chroma sample 2, so even coordinates are needed to keep colour and
// brightness together.
void lkvqt_rows_copy_region(uint8_t** dst, uint8_t** src, int width, int height, int src_span, int src_chroma,
                            int dst_span, int dst_chroma, int32_t id, int src_x, int src_y, int dst_x, int dst_y);
// The row pointers are given destination first, but the spans source first. As the spans are plain
// ints, a swap would compile and read or write rows at the wrong distance.
void lkvqt_rows_copy(uint8_t** dst, uint8_t** src, int width, int height, int src_span, int src_chroma, int dst_span,
                     int dst_chroma, int32_t id);

// Converts the input rectangle (in_x, in_y, in_w, in_h) into an output
// frame of out_w by out_h in another model, nearest-neighbour; an unsupported
// pair or an empty output leaves the output untouched.
void lkvqt_cmodel_convert(uint8_t** out_rows, uint8_t** in_rows, int in_x, int in_y, int in_w, int in_h, int out_w,
                          int out_h, int32_t in_cmodel, int32_t out_cmodel, int in_span, int out_span, int in_chroma_span,
                          int out_chroma_span);
// One entry for each output column and row tells which input one it is taken from, so the pixel
// loops need just a look-up. Scaling 1920 columns to 1280, output column 4 comes from input column
// 6.
void lkvqt_cmodel_scale_maps(int** column_map, int** row_map, int in_x1, int in_y1, int in_x2, int in_y2, int out_x1,
                             int out_y1, int out_x2, int out_y2);
int lkvqt_cmodel_pixel_bytes(int32_t id);
uint32_t lkvqt_cmodel_fourcc(int32_t id);
int lkvqt_cmodel_yuv_group_test(int32_t id);
// One parameter list for the five conversion routines below keeps their signatures the same, so a
// caller can choose between them with the same arguments. A change here reaches them all at once,
// and their callers as well.
#define LKVQT_CMODEL_ROUTINE_ARGS                                                                                     \
  uint8_t **out_rows, uint8_t **in_rows, int in_x, int in_y, int in_w, int in_h, int out_w, int out_h,                \
      int32_t in_cmodel, int32_t out_cmodel, int in_span, int out_span, int in_chroma_span, int out_chroma_span,      \
      int scale, int out_bytes_per_pixel, int in_bytes_per_pixel, int *row_map, int *column_map
void lkvqt_cmodel_from_packed(LKVQT_CMODEL_ROUTINE_ARGS);
void lkvqt_cmodel_from_yuy2(LKVQT_CMODEL_ROUTINE_ARGS);
void lkvqt_cmodel_from_planar_x2(LKVQT_CMODEL_ROUTINE_ARGS);
void lkvqt_cmodel_from_planar_x1(LKVQT_CMODEL_ROUTINE_ARGS);
void lkvqt_cmodel_from_planar_x4(LKVQT_CMODEL_ROUTINE_ARGS);

int32_t lkvqt_get_cmodel(kvquicktime_t* file, int track);
void lkvqt_set_cmodel(kvquicktime_t* file, int track, int32_t id);
void kvquicktime_set_all_cmodels(kvquicktime_t* file, int32_t id);
void kvquicktime_set_row_span(kvquicktime_t* file, int track, int32_t span);
void kvquicktime_set_row_span2(kvquicktime_t* file, int track, int32_t span);
void kvquicktime_set_all_row_spans(kvquicktime_t* file, int32_t span);

// Non-real-time metadata of a top-level "meta" atom (start timecode, rate).
void kvquicktime_read_nrt_meta(kvquicktime_t* file, kvquicktime_atom_t* meta);
typedef struct {
  int32_t version, flags;
  char* text;       // 1 MiB block, zero-terminated UTF-8
  // Length without the terminator. As the block has 1 MiB, it can be at most 1048575.
  int32_t text_len;
} kvquicktime_xml_atom_t;

typedef struct {
  int32_t version, flags;
  kvquicktime_hdlr_t hdlr;
  kvquicktime_xml_atom_t xml;
} kvquicktime_nrt_meta_t;

void kvquicktime_init_xml_atom(kvquicktime_xml_atom_t* xml);
void kvquicktime_free_xml_atom(kvquicktime_xml_atom_t* xml);
void kvquicktime_dump_xml_atom(const kvquicktime_xml_atom_t* xml);
void kvquicktime_write_xml_atom(kvquicktime_t* file, kvquicktime_xml_atom_t* xml);
void kvquicktime_init_nrt_meta(kvquicktime_nrt_meta_t* meta);
void kvquicktime_free_nrt_meta(kvquicktime_nrt_meta_t* meta);
void kvquicktime_dump_nrt_meta(const kvquicktime_nrt_meta_t* meta);
// Builds the document of the movie (and, for profile movies, its side file
// NAMEM01.XML); 0 when built.
int kvquicktime_build_nrt_xml(kvquicktime_t* file, kvquicktime_xml_atom_t* xml);
void kvquicktime_write_nrt_meta(kvquicktime_t* file, kvquicktime_nrt_meta_t* meta);

// ---------------------------------------------------------------------------
// Timecode tracks (frame counts)

void kvquicktime_add_timecode_track(kvquicktime_t* file, int track, uint32_t flags, int fps);
// A count of frames, not digits: 01:00:00:00 is 90000 at 25 frames a second. In 29.97 drop-frame
// counting the same reading is 107892, because 108 numbers are skipped in an hour.
void kvquicktime_set_timecode_start(kvquicktime_t* file, int track, int32_t start);
void kvquicktime_set_timecode_name(kvquicktime_t* file, int track, const char* name);
void kvquicktime_set_timecode_enabled(kvquicktime_t* file, int track, int on);
int kvquicktime_get_timecode_enabled(kvquicktime_t* file, int track);
const char* kvquicktime_get_timecode_name(kvquicktime_t* file, int track);
int kvquicktime_get_timecode_info(kvquicktime_t* file, int track, uint32_t* flags, int* frames, const char** name);
// Mode 1 answers from the per-sample table; any other mode reads the track.
int kvquicktime_read_timecode(kvquicktime_t* file, int track, int64_t* value, int mode);
// A timecode sample lasts until the next one begins, so its duration is unknown while it is the
// latest. The closing call with `final` set gives the last one its end.
void kvquicktime_write_timecode(kvquicktime_t* file, int track, int64_t time, int final);
int kvquicktime_count_timecode_tracks(kvquicktime_t* file);
int kvquicktime_attach_default_timecode(kvquicktime_t* file, int trak_index);
int kvquicktime_lookup_timecode(kvquicktime_t* file, int track, uint32_t* value);
int32_t* kvquicktime_build_timecode_table(kvquicktime_t* file, kvquicktime_trak_t* tc, int32_t* count);
void kvquicktime_init_tcmi(kvquicktime_tcmi_t* tcmi, int flags);
void kvquicktime_read_tmcd(kvquicktime_t* file, kvquicktime_tcmi_t* tcmi, kvquicktime_atom_t* atom);
void kvquicktime_write_tmcd(kvquicktime_t* file, const kvquicktime_tcmi_t* tcmi);
void kvquicktime_dump_tmcd(const kvquicktime_tcmi_t* tcmi);
void kvquicktime_stsd_init_timecode(kvquicktime_t* file, kvquicktime_stsd_t* stsd, int timescale, int frameduration,
                                    int numframes, uint32_t flags);
void kvquicktime_init_minf_timecode(kvquicktime_t* file, kvquicktime_minf_t* minf, int frame_duration, uint32_t flags);

// ---------------------------------------------------------------------------
// QTVR (domain "qtvr")

int kvquicktime_read_qtatom_header(kvquicktime_t* file, kvquicktime_qtatom_t* atom);
void kvquicktime_skip_qtatom(kvquicktime_t* file, kvquicktime_qtatom_t* atom);
int kvquicktime_qtatom_is(const kvquicktime_qtatom_t* atom, const char* type);
void kvquicktime_clear_qtatom(kvquicktime_qtatom_t* atom);
void kvquicktime_read_qtatom_container(kvquicktime_t* file);
int kvquicktime_write_qtatom_container(kvquicktime_t* file);
int kvquicktime_write_qtatom_header(kvquicktime_t* file, kvquicktime_qtatom_t* atom, const char* type, int32_t id);
// Completes the header once the children are written, since a QuickTime atom states its size and
// child count before them. Use the record that the header call filled in, and finish inner atoms
// first.
void kvquicktime_write_qtatom_footer(kvquicktime_t* file, kvquicktime_qtatom_t* atom);
void kvquicktime_ndhd_init(kvquicktime_ndhd_t* ndhd);
void kvquicktime_read_ndhd(kvquicktime_t* file, kvquicktime_ndhd_t* ndhd);
void kvquicktime_write_ndhd(kvquicktime_t* file, const kvquicktime_ndhd_t* ndhd);
void kvquicktime_obji_init(kvquicktime_obji_t* obji);
void kvquicktime_read_obji(kvquicktime_t* file, kvquicktime_obji_t* obji);
void kvquicktime_write_obji(kvquicktime_t* file, const kvquicktime_obji_t* obji);
void kvquicktime_pdat_init(kvquicktime_pdat_t* pdat);
void kvquicktime_read_pdat(kvquicktime_t* file, kvquicktime_pdat_t* pdat);
void kvquicktime_write_pdat(kvquicktime_t* file, const kvquicktime_pdat_t* pdat);
void kvquicktime_pano_init(kvquicktime_pano_t* pano);
void kvquicktime_read_pano(kvquicktime_t* file, kvquicktime_pano_t* pano);
void kvquicktime_write_pano(kvquicktime_t* file, const kvquicktime_pano_t* pano);
void kvquicktime_qtvr_world_init(kvquicktime_qtvr_world_t* world);
// Reads the body of a "qtvr" description, not past `end`.
void kvquicktime_read_qtvr_world(kvquicktime_t* file, kvquicktime_qtvr_world_t* world, int64_t end);
void kvquicktime_write_qtvr_world(kvquicktime_t* file, const kvquicktime_qtvr_world_t* world);
int kvquicktime_stsd_init_qtvr(kvquicktime_t* file, kvquicktime_stsd_t* stsd, int type);
void kvquicktime_stsd_init_panorama(kvquicktime_t* file, kvquicktime_stsd_t* stsd, int width, int height);

void kvquicktime_init_mdia_qtvr(kvquicktime_t* file, kvquicktime_mdia_t* mdia, int type, int time_scale, int duration);
void kvquicktime_init_minf_qtvr(kvquicktime_t* file, kvquicktime_minf_t* minf, int type, int duration);
void kvquicktime_init_mdia_panorama(kvquicktime_t* file, kvquicktime_mdia_t* mdia, int width, int height, int time_scale,
                                    int duration);
void kvquicktime_init_minf_panorama(kvquicktime_t* file, kvquicktime_minf_t* minf, int width, int height, int duration);
// The navigation atom of the movie user data: 1 when the movie has one.
void kvquicktime_navg_init(kvquicktime_navg_t* navg);
// Unpacks the bytes that the movie user data keep for this atom; a movie without them leaves
// nothing to read, so look at the result before using the record.
int kvquicktime_get_navg(kvquicktime_t* file, kvquicktime_navg_t* navg);
void kvquicktime_set_navg(kvquicktime_t* file, const kvquicktime_navg_t* navg);
int lkvqt_qtvr_get_type(kvquicktime_t* file);
int lkvqt_qtvr_object_track(kvquicktime_t* file);
int lkvqt_qtvr_panorama_track(kvquicktime_t* file);
int lkvqt_qtvr_node_track(kvquicktime_t* file);
// Translates an id, as stored in the QTVR records and track headers, into the index the other
// calls take. The two differ: ids start above 0 and may have gaps.
int lkvqt_qtvr_track_by_id(kvquicktime_t* file, int id);
int lkvqt_qtvr_get_panorama_type(kvquicktime_t* file);
int lkvqt_qtvr_get_columns(kvquicktime_t* file);
int lkvqt_qtvr_get_rows(kvquicktime_t* file);
int lkvqt_qtvr_get_width(kvquicktime_t* file);
int lkvqt_qtvr_get_height(kvquicktime_t* file);
int lkvqt_qtvr_get_depth(kvquicktime_t* file);
int lkvqt_qtvr_get_image_width(kvquicktime_t* file);
int lkvqt_qtvr_get_image_height(kvquicktime_t* file);
int lkvqt_qtvr_get_movie_type(kvquicktime_t* file);
int lkvqt_qtvr_get_view_frames(kvquicktime_t* file);
int lkvqt_qtvr_get_scene_track(kvquicktime_t* file);
void lkvqt_qtvr_get_pan(kvquicktime_t* file, float* minimum, float* maximum, float* value);
void lkvqt_qtvr_get_tilt(kvquicktime_t* file, float* minimum, float* maximum, float* value);
void lkvqt_qtvr_get_fov(kvquicktime_t* file, float* minimum, float* maximum, float* value);
// Chooses one view from the grid of columns and rows described by the object record. Angles
// between two views have no picture of their own, so different angles can give the same frame.
int lkvqt_qtvr_view_frame(kvquicktime_t* file, float pan, float tilt);
int lkvqt_qtvr_get_initial_frame(kvquicktime_t* file);
int lkvqt_qtvr_set_type(kvquicktime_t* file, int type, int width, int height, int duration, int scale, int scene_track);
int lkvqt_qtvr_set_scene_track(kvquicktime_t* file, int track);
int lkvqt_qtvr_set_columns(kvquicktime_t* file, int n);
int lkvqt_qtvr_set_rows(kvquicktime_t* file, int n);
int lkvqt_qtvr_set_width(kvquicktime_t* file, int value);
int lkvqt_qtvr_set_height(kvquicktime_t* file, int value);
int lkvqt_qtvr_set_movie_type(kvquicktime_t* file, int type);
void lkvqt_qtvr_set_pan(kvquicktime_t* file, float minimum, float maximum, float value);
void lkvqt_qtvr_set_tilt(kvquicktime_t* file, float minimum, float maximum, float value);
void lkvqt_qtvr_set_fov(kvquicktime_t* file, float minimum, float maximum, float value);
int lkvqt_qtvr_add_node(kvquicktime_t* file);
int lkvqt_qtvr_add_pano_node(kvquicktime_t* file);

#ifdef __cplusplus
}
#endif

#include "kvqt_codec.h"
