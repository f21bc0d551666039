// Application-wide engine handle and the exported command entry, as the
// widgets of the library see them; the main window sets the handle when it
// opens media and clears it when it closes them.
#pragma once

#include <stdint.h>

#include "kvpreview.h"
#include "mediacmd.h"

// The preview engine now open; null while no media is open. Every widget
// tests it before an engine call.
extern KVPREVIEW g_previewEngine;

// Passes a command block to the open engine and returns its answer (the
// engine writes into the block); with no engine open returns 0 and leaves
// the block unchanged. The context is not used.
extern "C" __attribute__((visibility("default"))) int32_t mcmdSetMode(void* context, MEDIACMD* cmd);
