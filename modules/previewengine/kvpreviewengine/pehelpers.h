// Helpers private to the engine library.
#pragma once

#include <pthread.h>
#include <string.h>

#include <stdint.h>

#include "mediacmd.h"
#include "xjqrecords.h"

// A block in the engine's standard form: marker, size, channel -1, speed
// unset, all masks, value, start and end -1, item 0.
inline void mcmdInit(MEDIACMD* c) { initMediaCmd(c, MCMD_PAUSE); }

// A text at the start of a block's data area (window names).
inline void peSetText(MEDIACMD* c, const char* text)
{
  strncpy(reinterpret_cast<char*>(c->data), text, sizeof c->data - 1);
  c->data[sizeof c->data - 1] = 0;
}

// Whether a video record describes one of the system's RGB layouts (32-bit
// BGRA, uncompressed or by code; 24-bit BGR; 48-bit RGB). Engine-local until
// the codec layer offers vidIsOurRGB.
inline void peThreadName(const char* name) { pthread_setname_np(pthread_self(), name); }

// The frame-memory ceiling of the engine options, in bytes.
uint64_t peMemoryCeiling();

// Width and height of the screen for an output window: the primary screen,
// or with several monitors the one nearest to the caller's window (or, when
// that window is unknown, to the rectangle given). 1920 x 1080 without a GUI.
void peScreenSize(void* window, int32_t left, int32_t top, int32_t width, int32_t height, int32_t* w, int32_t* h);
