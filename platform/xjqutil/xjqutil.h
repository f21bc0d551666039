// Own layer standing in for the maker's structure library xjqUtil: signal
// formats of the usual picture sizes and rates, aspect ratios and timecode
// types of video records, channel counts of masks, and the freeing of the
// texts of an information record. Not provided: the rest of the library.
//
// Signal-format code (32 bits), the codes the boards' tables are written in:
//   bits 0-8    frame rate in whole frames per second, rounded down for the
//               1000/1001 rates (0x17 is 23.976, 0x1D 29.97, 0x3B 59.94)
//   bits 8-27   raster: the code of a picture size (0x380B2 1920 x 1080,
//               0x640F0 3840 x 2160, 0x12042 720 x 486, ...), bit 8 clear
//   bits 28-31  scan: 1 interlaced, 2 progressive, 4 progressive segmented
// 0x1380B21D is 1920 x 1080 interlaced at 30000/1001, 0x2640F01D 3840 x 2160
// progressive at 30000/1001. -1 (0xFFFFFFFF) means no format.
#pragma once

#include <stdint.h>

#include "xjqrecords.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XJQ_SIGNAL_INTERLACED 0x10000000u
#define XJQ_SIGNAL_PROGRESSIVE 0x20000000u
#define XJQ_SIGNAL_SEGMENTED 0x40000000u
#define XJQ_SIGNAL_SCAN_MASK 0xF0000000u
#define XJQ_SIGNAL_RATE_MASK 0x1FFu
#define XJQ_SIGNAL_NONE 0xFFFFFFFFu

// Code for a rate/scale, a picture size and the scan (progressive non-zero:
// whole frames, else interlaced); XJQ_SIGNAL_NONE when the size is none of
// the rasters' (heights carrying a few blanking lines more count: 720 x 512
// is 525-line, 1920 x 1088 is 1080-line) or the rate is 0 or above 255.
uint32_t vidGetSignalFormat(uint32_t rate, uint32_t scale, int32_t width, int32_t height, int32_t progressive);
// Rate and scale of a code's frame rate: n x 1000 / 1001 for the rates just
// below a whole number (14, 23, 29, 47, 59, 119, 239), else n x 1000 / 1000.
// 0, or -1 when the code carries no rate (0, -1, a rate of 0).
int32_t vidSignalFormatRateScale(uint32_t code, uint32_t* rate, uint32_t* scale);
// Fills width, height, frame rectangle, rate, scale, frame type (fields for
// an interlaced code) and the sizes of a 16-bit "yuv2" record for a code; 0,
// or -1 for a code whose raster or rate is unknown (record unchanged).
int32_t vidSignalFormatToXJQVid(uint32_t code, XJQVIDEO* vid);
// Aspect code (numerator << 16 | denominator) of the picture a record
// describes: 4:3 for the standard-definition sizes, else the reduced ratio
// of width to height (16:9 for 1920 x 1080). 0 for an empty record.
uint32_t vidGetAspectRatio(const XJQVIDEO* vid);
// Timecode type code for a frame rate (fps = rate / scale as a double):
// 1 (24), 2 (30), 4 (29.97 drop), 8 (25), 16 (50), 32 (59.94), 64 (60),
// 128 (23.976), 68 for a rate that fits none.
uint32_t vidGetTCType(double fps);
// Timecode type of a signal format's frame rate (bits 0-8): 132 (23 and
// 47), 1 (24, 48), 8 (25), 4 (29), 2 (30), 16 (50), 32 (59), 64 (60), 68
// (71, 72, 100, 119, 256); 0 for any other rate (XJQ_SIGNAL_NONE among
// them), where the caller keeps the type it has.
uint32_t vidGetFPSTCTypeSignalFormat(uint32_t code);
// Timecode type of a signal format as vidGetTCType counts the format's rate
// (128 at 23.976, 68 at 48); 0 for a code whose raster or rate is unknown.
uint32_t vidGetTCTypeSignalFormat(uint32_t code);
// Colour-matrix code of the converters for a picture size: 0 (BT.601 legal
// range) up to 576 rows, 4 (BT.709 legal range) above; the height's sign
// (a bottom-up picture) does not count. The options word is taken for the
// callers' sake and changes nothing.
uint32_t GetMatrixBySize(int32_t width, int32_t height, uint32_t options);
// Bit reader over a byte range, most significant bit first. Reads past the
// end give 0 bits and leave pos at bits.
typedef struct XJQBITREADER {
  const uint8_t* data;
  uint32_t bytes;
  uint32_t bits;   // bytes x 8
  uint32_t pos;    // next bit, from 0
} XJQBITREADER;
void xjqBitReaderInit(XJQBITREADER* r, const uint8_t* data, uint32_t bytes);
uint32_t ReadBits(XJQBITREADER* r, uint32_t n);  // n up to 32
uint32_t ReadBit(XJQBITREADER* r);
// ue(v); a code longer than 32 bits or one that runs past the end gives
// 0xFFFFFFFF.
uint32_t ReadExponentialGolombCode(XJQBITREADER* r);

// H.264 sequence parameter set values, named by the syntax.
typedef struct XJQ_SPS {
  uint32_t valid;  // non-zero when the SPS was read whole
  uint32_t profile_idc, level_idc, seq_parameter_set_id, chroma_format_idc;
  uint32_t pic_width_in_mbs_minus1, pic_height_in_map_units_minus1, frame_mbs_only_flag;
  uint32_t frame_cropping_flag, frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset,
      frame_crop_bottom_offset;
  uint32_t vui_parameters_present_flag, timing_info_present_flag, num_units_in_tick, time_scale,
      fixed_frame_rate_flag;
  uint32_t nal_hrd_parameters_present_flag, vcl_hrd_parameters_present_flag;
  // Of the NAL HRD parameters, then of the VCL ones.
  uint32_t nal_cpb_removal_delay_length_minus1, nal_dpb_output_delay_length_minus1, nal_time_offset_length;
  uint32_t vcl_cpb_removal_delay_length_minus1, vcl_dpb_output_delay_length_minus1, vcl_time_offset_length;
  uint32_t pic_struct_present_flag;
} XJQ_SPS;
// Reads the SPS NAL unit (header byte included, emulation prevention bytes
// allowed) that the reader covers; 0 and sps->valid 1 when it was read
// whole, -1 (valid 0) otherwise.
int32_t xjqutilRead_SPS(XJQBITREADER* r, XJQ_SPS* sps);

// Channel walk: the number of the lowest channel of a mask (0 for mask 1,
// 2 for the pair 0xC), or XJQ_NO_CHANNEL for an empty mask; rest, when
// given, receives the mask without that channel, so calling again with it
// yields the channels one by one. The last word is reserved (0).
#define XJQ_NO_CHANNEL 0xFFFFFFFFu
uint32_t findChannel(uint32_t mask, uint32_t* rest, uint32_t reserved);
// Frames per second and milliseconds per frame of a signal format (its
// rate), or with code 0 of rate / scale; 0.0 when neither gives a rate.
double vidFramesPerSecD(uint32_t code, uint32_t rate, uint32_t scale);
double vidMsPerFrameD(uint32_t code, uint32_t rate, uint32_t scale);
// Number of set bits of a channel mask.
uint32_t totalChannels(uint32_t mask);
// Frees every text of an information record (with KVFree) and clears it.
void xjqInfoDelete(XJQINFO* info);
// Length-prefixed H.264 NAL units (4-byte big-endian lengths, as MP4 and
// MOV store them) turned into start-code form in place. Answers the bytes
// converted: len, or the end of the last whole unit when a length runs past
// the data (the rest is left as it was; the caller keeps the whole units).
uint32_t xjqUtilh264SizeToMarker(uint8_t* data, uint32_t len);

// The first NAL unit at or after byte `start` of a frame whose header
// byte is `header` (HEVC type 62, a Dolby Vision RPU, has 0x7C): *nal at
// its header byte, *size its bytes. The frame's units are taken with
// 4-byte big-endian lengths when those cover it exactly, else between
// start codes. 1 found, 0 not (nothing is read outside the data).
int32_t xjqUtilFindSpecificNAL(const uint8_t* data, uint32_t len, uint32_t start, uint8_t header, const uint8_t** nal,
                               uint32_t* size);

// Kinds of coded picture a caption unit goes into.
#define XJQ_CAPTION_H264 0   // SEI (user data registered, ATSC A/53) before the first slice
#define XJQ_CAPTION_HEVC 1   // prefix SEI before the first slice segment
#define XJQ_CAPTION_MPEG2 2  // user data behind the picture header and its extensions

// The cc_data triples of a caption area that holds a caption distribution
// packet behind its 7-byte head (as readers fill DFRAME captions): their
// count (the triples copied into out, 3 bytes each), 0 when the packet is
// not whole, does not add up, or does not fit `capacity` bytes.
uint32_t xjqutilCaptionTriples(const uint8_t* area, uint32_t length, uint8_t* out, uint32_t capacity);

// Inserts `count` (1 to 31) cc_data triples as an ATSC A/53 caption unit
// into a picture in start-code form of `length` bytes, moving the rest of
// the picture up; never writes past `capacity`. The bytes added, 0 when
// nothing was inserted (no place for it, or no room).
uint32_t xjqutilInsertCaptions(uint8_t* data, uint32_t length, uint32_t capacity, const uint8_t* triples,
                               uint32_t count, int kind);

// Inserts an HEVC time code SEI (one full clock time stamp, counting type
// 4 for drop-frame time code) before the picture's first slice segment;
// the bytes added, 0 when nothing was inserted (bad values, no place, no
// room within `capacity`).
uint32_t xjqutilInsertHevcTimeCode(uint8_t* data, uint32_t length, uint32_t capacity, uint32_t hours,
                                   uint32_t minutes, uint32_t seconds, uint32_t frames, int dropFrame);

// HDR values of a stream, in the units of the SEI messages that carry
// them: chromaticity in 0.00002, luminance in 0.0001 cd/m2, light levels
// in cd/m2.
#define XJQ_HDR_MASTERING 1u    // primaries, white point, luminance are set
#define XJQ_HDR_LIGHT_LEVEL 2u  // content light levels are set
typedef struct XJQ_HDR {
  uint32_t present;            // XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL
  uint16_t primaries[3][2];    // x, y of green, blue, red (the messages' order)
  uint16_t whitePoint[2];
  uint32_t maxLuminance, minLuminance;
  uint16_t maxContentLight, maxAverageLight;
} XJQ_HDR;

// Reads "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" and/or "CLL(max,average)"
// (spaces between the parts allowed). The parts found (hdr->present), 0
// when the text is empty, malformed or a value is out of range
// (chromaticity above 50000, minimum luminance not below the maximum).
uint32_t xjqutilParseHdr(const char* text, XJQ_HDR* hdr);

// Writes the parts of `hdr` that are present in the form xjqutilParseHdr
// reads, mastering first, a space between the parts. The length of the text
// (0 when nothing is present or it does not fit `capacity`, text then "").
uint32_t xjqutilFormatHdr(const XJQ_HDR* hdr, char* text, uint32_t capacity);

// The information record's HDR text (XJQID_HDR) set to the parts of `hdr`
// that are present (null or none present: no text). Its length, 0 without.
uint32_t xjqutilSetHdrText(XJQINFO* info, const XJQ_HDR* hdr);

// Reads the payload of a mastering display colour volume message (24
// bytes: x, y of green, blue, red and the white point, 16-bit each, then
// the maximum and minimum luminance, 32-bit; all big-endian) and of a
// content light level message (4 bytes: maximum and average, 16-bit), as
// SEI messages carry them and as the 'mdcv' and 'clli' boxes of MP4 and
// QuickTime do. Either may be null. A part that is short or out of range
// (chromaticity above 50000, minimum luminance not below the maximum) is
// left out. The parts read (hdr->present), 0 when none.
uint32_t xjqutilReadHdrPayloads(const uint8_t* mastering, uint32_t masteringSize, const uint8_t* light,
                                uint32_t lightSize, XJQ_HDR* hdr);

// The payloads xjqutilReadHdrPayloads reads, for the parts of `hdr` that
// are present: 24 bytes into `mastering`, 4 into `light` (either may be
// null). The parts written (hdr->present), 0 when none.
uint32_t xjqutilWriteHdrPayloads(const XJQ_HDR* hdr, uint8_t* mastering, uint8_t* light);

// Inserts the mastering display colour volume and content light level
// SEI messages of `hdr` (those present) before the first slice of a
// picture in start-code form (XJQ_CAPTION_H264 or XJQ_CAPTION_HEVC), never
// past `capacity`. The bytes added; 0 when nothing was inserted.
uint32_t xjqutilWrite_HDR_WCG_SEI_Packet(uint8_t* data, uint32_t length, uint32_t capacity, const XJQ_HDR* hdr,
                                         int kind);

#ifdef __cplusplus
}
#endif
