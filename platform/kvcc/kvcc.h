// Own layer standing in for the maker's caption library kvcc: CEA-608
// captions decoded from the caption area of frame records and burnt into
// their pictures, the CEA-708 caption distribution packets (CDP) of
// those areas renumbered, blanked and checked, and SMPTE ST 436 ancillary
// data elements taken apart into caption areas.
//
// Caption area of a frame record with CEA-708 data (caption flag 0x1000):
// bytes 0-3 a word of the source, 4 DID 0x61, 5 SDID 0x01, 6 the CDP's
// length, then the CDP from byte 7; the caption length is the CDP length
// + 7. Other areas hold CEA-608 byte pairs: with flag 0x100 a field-1 pair,
// then with flag 0x200 a field-2 pair. Areas with flag 0x20000 hold the
// ancillary packets of an ST 436 element in the same form as the CDP above
// (4 source bytes, DID, SDID, count, user data words), one after another.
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
// The text of one displayed row (0..14) in UTF-8, for checks; answers its
// length in bytes.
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

// ---------------------------------------------------------------- ST 436
// One ancillary packet of a SMPTE ST 436 data element: where it came from
// and its DID, SDID and user data words (8-bit samples, or the low 8 bits
// of 10-bit samples).
typedef struct KVCC436PACKET {
  uint16_t line;      // line number
  uint8_t wrapping;   // 1-4 VANC frame/field 1/field 2/progressive, 0x11-0x14 HANC
  uint8_t coding;     // payload sample coding
  uint16_t samples;   // payload sample count
  uint8_t did, sdid;
  uint8_t count;      // user data words (the packet's data count)
  uint8_t udw[255];
} KVCC436PACKET;

// Walks an ST 436 data element of length bytes (packet count, then per
// packet line, wrapping, coding, sample count and the payload array with
// its element count and size). Packets of another wrapping or coding, or
// whose data count runs past their payload, are skipped; an 8-bit VBI line
// of 720 samples or more (line 21 or 284) gives the 608 packet (DID 0x61
// SDID 0x02) of its caption waveform, or nothing; the walk stops at
// a packet header or payload array that runs past the element. Answers the
// packets decoded into out (at most capacity; all of them when out is
// null), or -1 when the element is shorter than its packet count.
int32_t kvccParse436(const uint8_t* bytes, uint32_t length, KVCC436PACKET* out, uint32_t capacity);
// Puts the packets of an ST 436 element into the frame record's caption
// area (see the top of this file: each packet as 4 source bytes, DID, SDID,
// count and user data words, a CDP first) with flag 0x20000, and 0x1000
// when there is a CDP. Answers the packets taken; with none the record is
// left as it was.
uint32_t ExtractSMPTE436(const uint8_t* bytes, uint32_t length, DFRAME* frame);
// Finds the packet with did/sdid in a caption area that ExtractSMPTE436
// filled (flags must hold 0x20000). *payload receives a copy of DID, SDID,
// count and user data words (free it with kvccFreeData); answers its size,
// 0 when there is no such packet.
uint32_t ExtractData(const uint8_t* area, uint32_t length, uint32_t flags, uint8_t did, uint8_t sdid,
                     uint8_t** payload);
void kvccFreeData(uint8_t* payload);
// The CEA-608 byte pairs of a frame record's caption area: from a CDP, an
// ST 334 608 packet (DID 0x61 SDID 0x02) or plain pairs. Answers bit 1
// when field1 was filled, bit 2 for field2.
uint32_t kvccGet608Pairs(const DFRAME* frame, uint8_t field1[2], uint8_t field2[2]);

// The register of ancillary packet types (SMPTE ST 291). DID_SDID_GetList:
// the code (DID << 8 | SDID) of the entry at index, 0xFFFFFFFF after the
// last. DID_SDID_ToString: 0 and the entry's format (its description) and
// short name, in that order (static texts), for a known pair; 0xFFFFFFFF
// (nothing set) otherwise.
uint32_t DID_SDID_GetList(uint32_t index);
uint32_t DID_SDID_ToString(uint32_t did, uint32_t sdid, const char** format, const char** name);

#ifdef __cplusplus
}
#endif
