// Text conversions of the utility library. Wide texts at these calls are
// UTF-16 (char16_t), whatever the name says ("wchar"); narrow texts are
// UTF-8, and "ANSI" means Latin-1 (ISO 8859-1).
//
// Every conversion takes the source length in code units (-1 = up to the
// terminating 0) and the destination capacity in code units, terminator
// included. It never writes past the capacity, always terminates a
// destination of capacity 1 or more, and writes whole characters only (a
// character that does not fit is left out with everything after it). The
// result is the length the whole conversion needs without its terminator,
// as snprintf does, so result >= capacity means the text was cut; -1 for a
// null source. Invalid input (lone surrogates, malformed UTF-8) becomes
// U+FFFD; a character that Latin-1 cannot hold becomes '?'.
#pragma once

#include "kvtypes.h"

#ifndef __cplusplus
#include <stddef.h>
#include <uchar.h>
#endif

KV_EXTERN_C_BEGIN

// Lower or upper the ASCII letters of a text in place (other bytes, UTF-8
// sequences included, stay); answers the text.
char* kvStrToLower(char* text);
char* kvStrToUpper(char* text);

int32_t kvStr_UTF16_to_UTF8(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity);
int32_t kvStr_UTF8_to_UTF16(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity);
int32_t kvStr_UTF16_to_ANSI(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity);
int32_t kvStr_ANSI_to_UTF16(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity);
int32_t kvStr_UTF8_to_ANSI(const char* source, int32_t sourceLength, char* destination, uint32_t capacity);
int32_t kvStr_ANSI_to_UTF8(const char* source, int32_t sourceLength, char* destination, uint32_t capacity);

// Wide texts of the exported interfaces (wchar_t: UTF-32 where it has 32
// bits, as here, UTF-16 where it has 16) to and from UTF-8, by the rules
// above; every wide interface converts through these two.
int32_t kvStr_UTF8_to_wide(const char* source, int32_t sourceLength, wchar_t* destination, uint32_t capacity);
int32_t kvStr_wide_to_UTF8(const wchar_t* source, int32_t sourceLength, char* destination, uint32_t capacity);

// The same under the names older callers use.
int32_t kvStr_wchar_to_UTF8(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity);
int32_t kvStr_wchar_to_ANSI(const char16_t* source, int32_t sourceLength, char* destination, uint32_t capacity);
int32_t kvStr_ANSI_to_wchar(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity);
int32_t kvStr_UTF8_to_wchar(const char* source, int32_t sourceLength, char16_t* destination, uint32_t capacity);

KV_EXTERN_C_END
