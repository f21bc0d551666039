// The AJA back-end's video monitor and scope items (64000, 64001, 64006,
// 64010, 64020, 64256 to 64263, 64266). Windows and drawing surfaces are
// named in the blocks by id: the host registers them in the board's table
// first, and an id the table does not hold names nothing. No address
// ever comes from a block.
#pragma once

#include <stdint.h>

#include "mediacmd.h"

class CAjaKona;
struct KVDrawSurface;

// The table of a board number (0-64): a window (with the title a monitor
// name looks it up by) or a drawing surface under an id. Null removes.
// False for id 0 or a board number above 64.
bool KonaMonitorSetWindow(uint32_t boardNumber, uint32_t id, void* window, const char* title);
bool KonaMonitorSetSurface(uint32_t boardNumber, uint32_t id, KVDrawSurface* surface);
// The window table in the form the shared monitor routine takes
// (capturecommon.h): lookups by id and by title in the board's table.
struct DevioMonitorWindows;
const DevioMonitorWindows* KonaMonitorWindows();
// Empties every board's table (tests).
void KonaMonitorTablesReset();

// Handles the item when it is one of the above; *answer then holds what
// SetMode answers. False leaves the block to the common item handling.
bool KonaMonitorItem(CAjaKona& board, MEDIACMD* cmd, int32_t* answer);
