// GUIDs as text: "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", the 16 bytes in
// their stored order, upper-case hexadecimal, without braces.
#pragma once

#include "kvtypes.h"

#define KV_GUID_TEXT_CHARS 36u  // without its NUL

KV_EXTERN_C_BEGIN

// Writes the text of `guid` into `out` (capacity bytes, at least 37 with
// the NUL). 0, or -1 (out untouched) when it does not fit or an argument is
// null.
int strSetGUID(const uint8_t* guid, char* out, uint32_t capacity);
// Reads a GUID text, with or without braces, hexadecimal in either case,
// into `guid`. 0, or -1 (guid untouched) for any other text.
int strGetGUID(const char* text, uint8_t* guid);

KV_EXTERN_C_END
