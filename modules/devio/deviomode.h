// Helpers of the board mode-command handler (CDevio::SetMode) that other
// parts of devio and the tests use: the hooks through which the handler
// reaches services it does not own, bounded copies into command blocks, and
// the check applied to file names that arrive in command blocks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "deviobase.h"

// Services the mode handler calls when they are registered; each entry may
// be null, and the handler then answers as a board without that service.
struct DevioModeHooks {
  // The scope engine's own item handler (items 64006 to 64026): answers the
  // value to hand back. Called only when the board has a scope engine.
  int32_t (*scopeSetMode)(CWaveVector* scope, CDevio* board, MEDIACMD* cmd);
  // The scope engine monitors this audio pair (item 228 set).
  void (*scopeSetMonitorPair)(CWaveVector* scope, uint32_t pair);
  // The clock library's command entry (item 8 set sends it the timecode type).
  int32_t (*clockCmd)(uint32_t code, MEDIACMD* cmd);
  // Processor load in percent (thumbnail requests are refused at 98).
  uint32_t (*cpuUsage)();
  // Passes a block to a devio handle (the process-wide display monitor);
  // answers the board's answer.
  int32_t (*handleSetMode)(AvHandle* handle, MEDIACMD* cmd);
};
extern DevioModeHooks g_devioModeHooks;

// Audio channel count of items 209 and 210: 8, 6, 4 or 2 by the highest
// pair of the first four the mask touches, else 0.
uint32_t DevioAudioChannelCount(uint32_t audioMask);

// The compression value of a coded format's codec code (the DNxHD,
// ProRes and AVC-Intra families), 0 for any other code.
uint32_t DevioCodecCodeCompression(uint32_t codecCode);

// Name of a signal format ("0x1120421D" style text when no better is known).
// Writes at most cap bytes, NUL-terminated; answers buf.
const char* DevioSignalFormatName(uint32_t signalFormat, char* buf, size_t cap);

// Text into the block's data area at offset, bounded by the smaller of the
// block's size word and the standard block; always terminated when there is
// room for one byte. Answers the bytes copied (without the NUL), -1 when
// the block has no room at offset.
int32_t DevioModeCopyText(MEDIACMD* cmd, uint32_t offset, const char* text);
// Bytes of text the block carries at offset (up to its terminator or the
// end of the data area); copies at most cap - 1 of them into out. -1 when
// no terminator lies inside the data area.
int32_t DevioModeGetText(const MEDIACMD* cmd, uint32_t offset, char* out, size_t cap);
// Usable bytes of the data area: the size word, limited to the standard
// block (a caller cannot make the handler write past what it knows exists).
uint32_t DevioModeDataCapacity(const MEDIACMD* cmd);

// File names from command blocks (remote control reaches SetMode): non-zero
// when the path may be used. Refused: empty, control characters, any ".."
// part, and, when "CommandPathRoot" (XJQ\Advanced\DevIO) names a folder,
// anything not inside that folder. A refusal is logged.
int DevioCommandPathAllowed(const char* path);

// Per-board state of item 234 (two words and five fractions) kept outside
// the board record; the entry goes when the board does.
struct DevioItem234 {
  int32_t word[2];
  double fraction[5];
};
DevioItem234* DevioItem234Of(const CDevio* board);
void DevioForgetBoardModeState(const CDevio* board);

// Item 801 (IP video settings of one flow kind, devioip.cpp); answer as
// SetMode's, -1 for a kind or flow that does not exist.
int32_t DevioIpVideoItem(CDevio* board, MEDIACMD* cmd, bool get);

// Item 1000007 get once the wanted size is non-zero and the processor load
// allows it (deviothumb.cpp): a fresh or cached thumbnail of the newest
// preview picture, width +68 and height +72 (1 to 8192 each), 4 bytes a
// pixel, BGRA or (flag 0x1000000) RGBA, as one zlib stream with flag
// 0x200000. The block's size word must leave room for the answer and 9
// bytes more. Answers value: 1 answered, 0 no picture (layout unknown, block
// too small), -1 no preview picture or a size out of range.
int32_t DevioThumbnailItem(CDevio* board, MEDIACMD* cmd);
