// Own layer standing in for the maker's caption library kvcc: CEA-608
// captions decoded from the caption area of frame records and burnt into
// their pictures, and the CEA-708 caption distribution packets (CDP) of
// those areas renumbered, blanked and checked.
//
// Caption area of a frame record with CEA-708 data (caption flag 0x1000):
// bytes 0-3 a word of the source, 4 DID 0x61, 5 SDID 0x01, 6 the CDP's
// length, then the CDP from byte 7; the caption length is the CDP length
// + 7. Other areas hold CEA-608 byte pairs: with flag 0x100 a field-1 pair,
// then with flag 0x200 a field-2 pair.
//
// The burner decodes pop-on, roll-up and paint-on captions of one channel
// (CC1 to CC4; 708 areas are read through their 608 compatibility bytes)
// into a 15 x 32 grid and prints it white on black in the 80 % safe area
// of 8-bit 4:2:2, v210 or BGRA pictures. Not provided: 708 windows and
// services, text channels, colours and italics, the extended character
// set (its basic substitute character is shown) and XDS contents.
#pragma once

#include <stdint.h>

#include "dframe.h"
#include "xjqrecords.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVCCBURN* HCCBURN;

// A burner for pictures of the video record's size and handler (its
// four-character code, or the bitmap compression when the handler is 0).
// Null for a picture it cannot draw into.
HCCBURN ccBurnOpen(const XJQVIDEO* video);
void ccBurnClose(HCCBURN burn);
// 1 to 4 select CC1 to CC4; 0 shows nothing. Answers 0, -1 for another type.
uint32_t ccBurnSetCCType(HCCBURN burn, uint32_t type);
uint32_t ccBurnSetCCDisplay(HCCBURN burn, uint32_t on);
// Decodes the frame's caption bytes; answers 1 when it took some, 0 when
// the frame has none.
uint32_t ccBurnAddCCData(HCCBURN burn, const DFRAME* frame);
// Prints the displayed captions into the frame's picture (its data pointer,
// bounded by its capacity); answers 0, -1 for a picture it cannot draw into.
uint32_t ccBurnIn(HCCBURN burn, DFRAME* frame);
void ccBurnClearXDS(HCCBURN burn);
// The text of one displayed row (0..14), for checks; answers its length.
uint32_t ccBurnGetRow(HCCBURN burn, uint32_t row, char* text, uint32_t capacity);

// Renumbers the CDP of a caption area (at most length bytes) with *counter
// in its header and footer, fixes its checksum and advances *counter;
// *lengthOut (when given) becomes the area's caption length. Answers 0,
// 0xFFFFFFFF when the area holds no sound CDP.
uint32_t kvccRestripe708(uint8_t* bytes, uint32_t length, uint32_t* counter, uint32_t* lengthOut);
// Puts a blank CDP (608 null pairs on both fields) into the frame's caption
// area with flag 0x1000, numbered with the frame number. Answers 0.
uint32_t kvccGet608708Blank(DFRAME* frame);
// 0 when the area holds a sound CDP (identifier, length, footer and
// checksum), 0xFFFFFFFF otherwise.
uint32_t kvccCheck608708(const uint8_t* bytes, uint32_t length);
// Renumbers the CDP of a caption area with sequence; answers 0 or 0xFFFFFFFF.
uint32_t kvccUpdateCC(uint8_t* bytes, uint32_t flags, uint32_t length, uint32_t sequence);

#ifdef __cplusplus
}
#endif
