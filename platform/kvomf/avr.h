// AVR pictures and the toolkit's own picture codec.
//
// AVR formats are the JPEG resolutions of the editing systems: a table of
// named formats (size of a field, fields per frame, coded lines above the
// picture, JPEG table id) in an NTSC (variant 0) and a PAL (variant 1)
// form. Their samples are stored as the fields' entropy-coded data, each
// field ending in an RST1 marker, without JPEG headers: a reader puts a
// 607-byte AVR1 header in front of every field (assemble).
//
// The codec encodes and decodes pictures for callers that hand over and
// take uncompressed pictures (24-bit B, G, R in, 32-bit B, G, R, X out):
// AVR fields through libKVJpeg, and uncompressed RGB stored as it is.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "omfmodel.h"

namespace omf {
namespace avr {

struct Format {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;     // of one field
  int32_t fields = 0;     // per frame
  int32_t topLines = 0;   // coded lines above the picture, per field
};

// Format `index` (0 ...) in variant 0 (NTSC) or 1 (PAL); false past the table.
bool formatData(uint32_t index, int variant, Format* out);
// The index of a format name, or -1.
int32_t formatIndex(const std::string& name);

// The format's information record: 624 bytes, its third 32-bit word the
// JPEG table id. False for an unknown name.
constexpr size_t kInfoSize = 624;
bool infoStruct(const std::string& name, uint8_t info[kInfoSize]);
inline uint32_t infoTableId(const uint8_t info[kInfoSize])
{
  return uint32_t(info[8]) | uint32_t(info[9]) << 8 | uint32_t(info[10]) << 16 | uint32_t(info[11]) << 24;
}
// Table ids of one quality share one set of tables.
uint32_t tableMap(uint32_t id);

// JPEG tables of a table id: quantisation (64 entries, zigzag), DC (16
// counts and 12 values) and AC (16 counts and 162 values) of table 0
// (luma) or 1 (chroma).
void jpegTables(uint32_t tableId, int table, uint8_t quant[64], uint8_t dc[28], uint8_t ac[178]);

constexpr uint32_t kHeaderSize = 607;
// The AVR1 header of a field: tables of `tableId`, the picture's lines (of
// one field) and width. Size words and the polarity byte are 0.
void buildHeader(uint8_t header[kHeaderSize], uint32_t tableId, uint32_t lines, uint32_t width);

// Makes the frame of headed fields from stored data: `frame` holds the
// header at 0 and the stored data at kHeaderSize, `length` bytes in all;
// `fields` 1 or 2. The frame grows within `capacity` (the second header
// and the padding); the new length, or 0 when it does not fit.
uint32_t assemble(uint8_t* frame, uint32_t length, uint32_t capacity, int fields);

} // namespace avr

// Whether the codec encodes and decodes pictures of this descriptor.
bool codecHandles(const Descriptor& d);
// 24-bit B, G, R rows (top first, width x height) into a stored sample.
bool encodePicture(const Descriptor& d, const uint8_t* bgr, std::vector<uint8_t>* stored, std::string* error);
// A stored sample into 32-bit B, G, R, X rows (top first); `capacity` must
// hold width x height x 4 bytes.
bool decodePicture(const Descriptor& d, const uint8_t* stored, size_t n, uint8_t* bgrx, size_t capacity,
                   std::string* error);

} // namespace omf
