// Language codes of media tracks: a three-letter ISO 639-2 code ("eng",
// "fre") as a 16-bit number and back. The number packs the letters five
// bits each, 'a' = 1, as MP4 track headers store them ("eng" = 0x15C7), so
// 0 never names a language.
#pragma once

#include "kvtypes.h"

KV_EXTERN_C_BEGIN

// The number of a three-letter code (letters in any case, nothing after
// them); 0 for any other text, for "und" (undetermined) and for NULL.
uint16_t kvOSLangStrToID(const char* text);

// The code of a number as three lower-case letters into text (capacity
// bytes, at least 4); 1 when the number names a code, else 0 with text
// set to "" (when it has room).
int kvOSLangIDToStr(uint32_t id, char* text, uint32_t capacity);

KV_EXTERN_C_END
