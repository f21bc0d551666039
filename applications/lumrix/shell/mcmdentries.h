// The command entries of the running program: mcmdSetMode (appengine.h)
// forwards a block to the open engine; mcmdhttpSetMode also turns close and
// load requests into window requests; both are exported by name so that
// loaded libraries find them.
#pragma once

#include <stdint.h>

#include "mediacmd.h"

// Command 18 asks the main window to close, command 7 to load the name at
// data+9 (bounded by the block's size); both run later on the window's
// thread and answer 0 at once; without a window they do nothing. Status
// (12) is the engine's answer with the engine's current frame in `value`.
// Any other command goes to the engine as mcmdSetMode. Safe on any thread.
extern "C" __attribute__((visibility("default"))) int32_t mcmdhttpSetMode(void* context, MEDIACMD* cmd);

// Reads one numbered engine setting: 0 with no engine open; -1 when the
// engine left the value unset (first and second untouched); otherwise the
// value, with start into first and end into second where they are given.
int32_t mcmdGetValue(int32_t item, uint32_t* first, uint32_t* second);
// Writes one numbered engine setting: 0 with no engine open, else the
// engine's answer.
int32_t mcmdSetValue(int32_t item, int32_t value);
