// Own layer standing in for the maker's codec library CodecInfo, over
// FFmpeg's libavcodec and libswscale: codec instances that convert one
// DFRAME into another (kvcodecOpen ... codecConvert), a decoder for readers
// that turn compressed frames of a stream into yuv2 (UYVY), v210 or RGB
// (kvdec*), the record test vidIsOurRGB and the look-up-table helpers of the
// log/lin RGB codecs. Not provided: the vendor codecs (RED, ARRI, Dolby
// Vision), Bayer raw development and the log/lin RGB
// conversions themselves (instances of those codes open only where FFmpeg
// has the codec), the colour fill kvColourFrame, the codec option dialogs. FFmpeg's own messages below
// error level are turned off for the process when the first codec opens.
//
// Codes are the 32-bit values the video records hold, in either byte order
// (the family tests of kvfcc.h decide).
//
// Codec instances. Mode 0 decompresses (frames in the file compression
// become pictures in the instance's colour space), mode 1 compresses
// (pictures in the colour space become frames of the compression). flags
// and limit are accepted as the callers pass them; flags 0x1000 marks a
// record-side instance. Items (codecSetItem / codecGetItem):
//   0 scale, 1 rate, 2 height, 3 width, 4 bits, 5 field order, 6 quality
//   (0..10000), 16 GUID (pointer to 16 bytes, copied), 18 internal threads,
//   19 (get only) non-zero when the instance must see every frame of the
//   stream in order (long-GOP codecs): such an instance cannot be shared
//   out frame by frame between workers.
// Colour spaces: 0x32767579 ('2vuy', UYVY bytes), 0x76323130 ('v210'),
// 0 or 32 (32-bit BGRA, top row first), 24 (24-bit BGR, top row first).
//
// AVC-Intra codes ('ai1.' class 100, 'ai2.' 200, 'ai5.' 50) encode as
// libx264's frames of the class from 10-bit pictures of the class's sizes
// (50: 1440x1080, 960x720; 100 and 200: 1920x1080, 1280x720) and rates:
// fixed-size frames in the class's sampling; other pictures as intra H.264,
// with a warning.
//
// codecConvert decodes or encodes one frame: the source's data and length
// in, the destination's data filled up to its capacity and its length set.
// A long-GOP decoder may hold pictures back for reordering: it then answers
// KVCODEC_PENDING for a frame whose picture is not out yet, and a later
// call (or codecDrain at the end of the stream) delivers it; the frame
// information a picture travels with (the DFRAME words before the data
// pointer and the position flags) is then the one of the source frame it
// was decoded from. An instance is used by one
// thread at a time.
//
// A test or a host may put its own codecs behind the same calls
// (kvcodecSetProvider); instances remember the provider that made them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dframe.h"
#include "xjqrecords.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the codec calls (0 is success).
#define KVCODEC_OK 0
#define KVCODEC_ERR_ARG 1         // null handle, frame or data
#define KVCODEC_ERR_UNSUPPORTED 2 // code, colour space or item the instance cannot serve
#define KVCODEC_ERR_SIZE 3        // picture size differs from the instance's width and height
#define KVCODEC_ERR_SPACE 4       // destination too small
#define KVCODEC_ERR_DECODE 5      // corrupt or truncated frame
#define KVCODEC_ERR_NOMEM 6
#define KVCODEC_PENDING 7         // frame taken, its picture comes out with a later call

// Items.
#define KVCODEC_ITEM_SCALE 0
#define KVCODEC_ITEM_RATE 1
#define KVCODEC_ITEM_HEIGHT 2
#define KVCODEC_ITEM_WIDTH 3
#define KVCODEC_ITEM_BITS 4
#define KVCODEC_ITEM_FIELD_ORDER 5
#define KVCODEC_ITEM_QUALITY 6
#define KVCODEC_ITEM_GUID 16
#define KVCODEC_ITEM_THREADS 18
#define KVCODEC_ITEM_SEQUENTIAL 19
// H.264 encoders: 7 average bit rate in kbit/s, 8 key-frame interval in
// frames (0: the codec's own), 33 non-zero: the codec configuration comes
// as private data (an 'avcC' box: 32-bit big-endian size, type, record) and
// pictures of 'avc1' carry 4-byte NAL lengths ('h264' start codes); 34
// profile x 65536 + level x 10 (100 High, 77 Main, 66 Baseline); 21 up to
// that many B pictures in a row (0: none, one unit out per picture in).
// With B pictures units come in decoding order, each with its composition
// offset in frames (presentation minus decoding) as a 64-bit word at +8444
// of the output record.
#define KVCODEC_ITEM_BITRATE 7
#define KVCODEC_ITEM_B_PICTURES 21
#define KVCODEC_ITEM_KEY_INTERVAL 8
#define KVCODEC_ITEM_GLOBAL_HEADER 33
#define KVCODEC_ITEM_PROFILE_LEVEL 34
// Read only: the instance's copy of the last information record given by
// codecSetMetaData (a const XJQINFO*, texts included), 0 before the first.
#define KVCODEC_ITEM_METADATA 35

#define KVCODEC_MODE_DECOMPRESS 0u
#define KVCODEC_MODE_COMPRESS 1u

#define KVCODEC_CS_2VUY 0x32767579u
#define KVCODEC_CS_V210 0x76323130u
#define KVCODEC_CS_RGB32 0u
#define KVCODEC_CS_RGB24 24u
// 'R01L': 10-bit R, G and B in the top 30 bits of big-endian 32-bit words
// (R in 31-22, G in 21-12, B in 11-2), the DPX "filled method A" pixel.
#define KVCODEC_CS_R01L 0x4C313052u
#define KVCODEC_CS_NV12 0x3231564Eu // 'NV12': 8-bit 4:2:0, luma plane then interleaved Cb Cr (encoders only)

typedef struct KVCODEC* KVCODEC_HANDLE;

// Null when the code has no codec here (or the provider refuses it).
KVCODEC_HANDLE kvcodecOpen(uint32_t mode, uint32_t code, uint32_t flags, uint32_t limit);
int32_t kvcodecClose(KVCODEC_HANDLE codec);
int32_t codecSetItem(KVCODEC_HANDLE codec, uint32_t item, intptr_t value);
int32_t codecGetItem(KVCODEC_HANDLE codec, uint32_t item, intptr_t* value);
int32_t codecSetColorSpace(KVCODEC_HANDLE codec, uint32_t colorSpace);
// Codec-specific data: a 12288-byte look-up table, or a 1428-byte video
// record (its size becomes the instance's size where none was set). *length
// is the byte count.
int32_t codecSetPrivateData(KVCODEC_HANDLE codec, const void* data, uint32_t* length);
// Copies the stored private data into data (capacity *length) and sets
// *length; a null data asks for the length only.
int32_t codecGetPrivateData(KVCODEC_HANDLE codec, void* data, uint32_t* length);
int32_t codecSetMetaData(KVCODEC_HANDLE codec, const XJQINFO* info);
int32_t codecConvert(KVCODEC_HANDLE codec, DFRAME* src, DFRAME* dst);
// End of stream: the next picture (decoder) or frame (encoder) the instance
// still holds goes into dst with the frame information of its source;
// KVCODEC_PENDING when nothing is left. The next codecConvert then starts a
// new stream (a decoder wants a key frame first).
int32_t codecDrain(KVCODEC_HANDLE codec, DFRAME* dst);
// Why pictures of width x height cannot be coded with a DNxHD code that
// names a class ('AVd0' ... 'AVd9', 'AV10': 36, 145 and 220 have their own
// rasters), null when they can or the code names none (DNxHR, the codes
// that follow the picture size). A fixed English text.
const char* kvcodecDnxHdRefusal(uint32_t code, int32_t width, int32_t height);
// Fixed English text of a result.
const char* kvcodecResultText(int32_t result);

// Codecs of another maker behind the calls above. Each entry gets the
// provider's own instance pointer. Null entries answer
// KVCODEC_ERR_UNSUPPORTED (close: nothing).
typedef struct KVCODEC_PROVIDER {
  void* (*open)(void* context, uint32_t mode, uint32_t code, uint32_t flags, uint32_t limit);
  void (*close)(void* instance);
  int32_t (*setItem)(void* instance, uint32_t item, intptr_t value);
  int32_t (*getItem)(void* instance, uint32_t item, intptr_t* value);
  int32_t (*setColorSpace)(void* instance, uint32_t colorSpace);
  int32_t (*setPrivateData)(void* instance, const void* data, uint32_t* length);
  int32_t (*getPrivateData)(void* instance, void* data, uint32_t* length);
  int32_t (*setMetaData)(void* instance, const XJQINFO* info);
  int32_t (*convert)(void* instance, DFRAME* src, DFRAME* dst);
  int32_t (*drain)(void* instance, DFRAME* dst); // null: the codec holds nothing back
  void* context;
} KVCODEC_PROVIDER;
// Instances opened from now on come from provider (copied); null goes back
// to the FFmpeg codecs. Instances already open keep theirs.
void kvcodecSetProvider(const KVCODEC_PROVIDER* provider);
// Instances open now (all providers), for tests and diagnostics.
int32_t kvcodecOpenCount(void);

// ---------------------------------------------------------------------------
// Stream decoder for readers: made once per stream, fed one compressed
// frame (a whole picture, or a field pair) at a time, in decode order.
// Long-GOP streams may give their pictures later than their frames
// (reordering, frame threads): kvdecDecode then answers KVCODEC_PENDING and
// kvdecDrain gives the held pictures at the end. After a seek the reader
// calls kvdecReset and goes on from the key frame before the wanted frame
// (the key flag tells it); frames before the first key frame after a reset
// are skipped (KVCODEC_PENDING) rather than decoded into broken pictures.
// Pictures carry the tag given with their frame, so the reader knows which
// frame it got (and drops the pictures before the one it wanted).
typedef struct KVDECODER KVDECODER;

typedef struct KVDEC_PARAMS {
  uint32_t code;          // compression
  int32_t width;          // expected picture size; 0 = whatever the stream holds
  int32_t height;         // sign ignored
  uint32_t colorSpace;    // output: KVCODEC_CS_*
  uint32_t threads;       // 0 = one per logical processor
  const void* extraData;  // codec configuration (avcC, hvcC ...), may be null
  uint32_t extraSize;
} KVDEC_PARAMS;

// Null (and *result set when non-null) for an unknown code or a codec that
// cannot be opened.
KVDECODER* kvdecOpen(const KVDEC_PARAMS* params, int32_t* result);
void kvdecClose(KVDECODER* decoder);
// Bytes of one output picture at the decoder's size (0 while unknown).
uint32_t kvdecPictureBytes(const KVDECODER* decoder);
// Row pitch of the output layout for a width.
uint32_t kvdecPitch(uint32_t colorSpace, int32_t width);
// Feeds one frame (key: non-zero for a key frame, -1 unknown) with its tag
// and writes the next picture, if one is ready, into out: *outBytes and
// *outTag tell which. KVCODEC_OK with a picture, KVCODEC_PENDING without,
// or an error (the frame is dropped; the stream goes on with the next).
int32_t kvdecDecode(KVDECODER* decoder, const void* data, uint32_t size, int32_t key, int64_t tag, void* out,
                    uint32_t outCapacity, uint32_t* outBytes, int64_t* outTag);
// End of stream: the next held picture, KVCODEC_PENDING when none is left.
int32_t kvdecDrain(KVDECODER* decoder, void* out, uint32_t outCapacity, uint32_t* outBytes, int64_t* outTag);
// Forgets every frame and picture held (after a seek).
int32_t kvdecReset(KVDECODER* decoder);
// Look-ahead for sequential reads (off at open): kvdecDecode keeps the
// picture a frame gives and hands out the one kept before, packing it while
// the new frame decodes, so each picture comes out one frame later than
// without. Pictures kept when it is turned off still come out first.
int32_t kvdecLookAhead(KVDECODER* decoder, int32_t on);
// Work of the caller's to run beside the next kvdecDecode's decode (reading
// the frame after it): once, on the decoder's helper thread or at the latest
// on the caller's own before that call returns; it must not call into the
// decoder. A kvdecDecode that returns before decoding (a bad argument, a
// frame skipped for want of a key frame) and kvdecReset drop it unrun.
typedef void (*KVDEC_BESIDE)(void* context);
int32_t kvdecBeside(KVDECODER* decoder, KVDEC_BESIDE work, void* context);
// Bytes of zeros a frame given in place is followed by.
#define KVDEC_INPUT_PADDING 64
// Frames given to kvdecDecode while on is non-zero are followed by
// KVDEC_INPUT_PADDING zero bytes the decoder may read, and stay untouched
// until the call returns. A decoder done with each frame within its call
// (MPEG-1/2) then reads it where it is instead of from a copy; the others
// copy it as before.
int32_t kvdecInPlace(KVDECODER* decoder, int32_t on);

// 1 when the pictures of a full-range stream of this code, luma depth and
// chroma format (0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4) come out of the
// decoder in video range: libavcodec gives 8-bit H.264, 8-bit 4:2:0 HEVC and
// 8-bit YCbCr JPEG (full range by its own word: no "CS=ITU601" comment) in
// its full-range ("J") formats, which the packer brings into video range
// as ffmpeg's own conversion does; the others keep the coded values. The
// record of decoded pictures says 0 for these.
int32_t kvdecNarrowsFullRange(uint32_t code, int32_t bitDepth, int32_t chromaFormat);

// ---------------------------------------------------------------------------
// Records and tables.

// Non-zero when the record describes one of the suite's own RGB layouts:
// uncompressed 8-bit RGB of 24 or 32 bits per pixel (bitmap RGB, 'RGBA',
// 'BGRA', 'RGB ').
int32_t vidIsOurRGB(const XJQVIDEO* vid);

// Look-up tables of the log/lin RGB codecs: 12288-byte blocks of three
// 1024-entry 32-bit tables (R, G, B), 10-bit in and out.
#define KVLUT_BYTES 12288u
// Loads table `index` of a table file (raw 12288-byte blocks one after the
// other) into block; *info = the number of tables in the file. 0 = loaded.
int32_t kvLUT_Load(const char* path, void* block, uint32_t* info, uint32_t index);
// Linear tables, the same for R, G and B. The type's bits:
//   KVLUT_TO_SIGNAL (0x1000): the table feeds the signal (playback, or an
//     output's loop-through); clear, it feeds the host picture.
//   KVLUT_SMPTE_RANGE (0x2000): the signal is SMPTE range (codes 64-940),
//     the picture full range (0-1023): into the picture a code c becomes
//     (c - 64) x 1023 / 876, towards the signal 64 + c x 876 / 1023
//     (rounded, clamped to 0-1023).
//   KVLUT_LIMIT_MASK (the SDI limit shifted up 16): towards the signal,
//     1 keeps codes within 4-1019 (0-3 and 1020-1023 are the interface's
//     timing words), 2 within the broadcast-legal 64-940; 0 no limit, any
//     other value as 1.
// Other bits (0x10 the dual-link tables, 0x1 of 4097) leave the table as
// it is: types 0, 16 and 4097 are the identity. 0 = filled.
#define KVLUT_TO_SIGNAL 0x1000u
#define KVLUT_SMPTE_RANGE 0x2000u
#define KVLUT_LIMIT_MASK 0xFFFF0000u
int32_t kvLUT_Linear(void* block, uint32_t type);
// The default printing-density curve: type 0 log to lin, 4097 lin to log.
int32_t kvLUT_Default(void* block, uint32_t type);

// AVC-Intra parameter-set header: the SPS and PPS (Annex B, each behind
// 00 00 00 01, then zero bytes to the end of the 512-byte block) of the
// AVC-Intra format of `code` ('ai12', 'ai13', 'ai15', 'ai16', 'ai1p',
// 'ai1q' class 100; 'ai52', 'ai53', 'ai55', 'ai56', 'ai5p', 'ai5q' class
// 50, codes as 32-bit values read from the most significant byte), for
// streams that carry no parameter sets of their own. fps is the integer
// frame rate (23, 29 and 59 stand for the 1000/1001 rates; 0 leaves the
// timing out); height and width, when non-zero, must be the format's.
// 0, or -1 for an unknown code, a size that is not the format's or a null
// buffer.
#define AVCI_HEADER_BYTES 512u
int32_t avciGetHeader(uint32_t code, uint32_t fps, uint32_t height, uint32_t width, uint8_t* header);

// Black over the first bytes bytes of a picture buffer, the pattern from
// its first byte (so a call at a line's start blanks whole lines): 8-bit
// 4:2:2 'yuv2' (bytes Cb Y Cr Y: 0x80 0x10 0x80 0x10), 10-bit 'v210' (Y 64,
// Cb/Cr 512), 32-bit BGRA (every byte 0). 0, or 1 (logged) for a
// null buffer with bytes to fill.
int32_t kvBlackYCbCr8(void* data, uint32_t bytes);
int32_t kvBlackYCbCr10(void* data, uint32_t bytes);
int32_t kvBlackBGRA(void* data, uint32_t bytes);

// Name of a video compression code's family ("MPEG-2", "H.264/AVC" ...), ""
// for 0 or a code of no known family; name of a file-type code ("MXF",
// "y4m" ...), "Unknown" for one no plug-in registers. Static texts.
const char* kvc_CodecTypeString(uint32_t compression);
const char* kvc_FileTypeString(uint32_t fileType);

// The codec-class field of a video record's "dr" flags (pictureFlags),
// filled from its compression: 2 for the codes whose decoders need the
// codec configuration (H.264/AVC, HEVC, DNxHD, DNxHR), 1 for any other code.
// The field bits (0x300, 0x4) and every other bit are kept. Answers the new
// flags; 0 for a null record (nothing written).
#define KV_DRFLAGS_CODEC_MASK 0x0F000000u
#define KV_DRFLAGS_CODEC_CONFIG 0x02000000u
#define KV_DRFLAGS_CODEC_PLAIN 0x01000000u
uint32_t fccGetDrFlagsVideo(XJQVIDEO* video);

#ifdef __cplusplus
}
#endif
