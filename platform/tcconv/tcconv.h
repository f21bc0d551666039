/* TCConv: stands in for the maker's timecode library. It converts between
 * frame counts, timecode texts, binary and BCD timecode forms and user bits,
 * for the host's timecode type codes. It holds no state, allocates nothing
 * and is safe to call from any thread. It does not know the house clock
 * (time of day), which belongs to VClock.
 *
 * The library is bound by ordinal: tcconvProc(ordinal) answers the entry
 * point of each numbered export (5, 6, 7, 8, 9, 12), NULL for any other
 * number. Each export also has a name of its own.
 *
 * ---------------------------------------------------------------------------
 * Timecode type codes (the low byte of every type or format word)
 *
 *   code  counts           text sep.  notes
 *   1     24 fps           ':'        24 non-drop
 *   2     30 fps           ':'        30 and 29.97 non-drop
 *   4     30 fps, drop 2   ';'        29.97 drop-frame
 *   8     25 fps           ':'
 *   16    50 fps           ':'
 *   32    60 fps, drop 4   ';'        59.94 drop-frame
 *   34    60 fps, drop 4   ';'        "59.97": carries the drop bit 32, so it
 *                                     counts as 59.94 drop-frame
 *   64    60 fps           ':'        60 and 59.94 non-drop
 *   68    100 fps          ':'        "100"; also the code of a rate that fits
 *                                     no other type, so it counts 100 frames
 *                                     a second (two frame digits still fit)
 *   69    100 fps          ':'        as 68
 *   128   24 fps           ':'        23.976: counts like 24 non-drop
 *   132   24 fps           ':'        23.976 flagged as drop in its source;
 *                                     SMPTE has no drop-frame form at 24, so
 *                                     no frame numbers are dropped
 *   0 and every other low byte count as type 2 (the host reads 0 as 2).
 *
 * Drop-frame counting: the first 2 (type 4) or 4 (types 32, 34) frame
 * numbers of every minute are skipped, except in minutes divisible by ten.
 * The high rates count 50, 60 or 100 frames a second; callers that need
 * the 25/30 fps frame pair of a high-rate frame halve it themselves.
 *
 * ---------------------------------------------------------------------------
 * Format word of ordinals 6 and 7: type in bits 0-7, form bits above.
 *
 *   0x1000 set      BCD: the packed SMPTE 12M timecode word (layout below).
 *                   With 0x100 as well it is written as eight hexadecimal
 *                   digits, bytes frames, seconds, minutes, hours (the
 *                   LtcChange "value" form of professional-disc metadata,
 *                   e.g. "15300210" for 10:02:30:15), otherwise as the four
 *                   bytes themselves (frames byte first, i.e. the word in
 *                   little-endian order).
 *   else 0x100      text "HH:MM:SS:FF" (';' before the frames for the
 *                   drop-frame types).
 *   else 0x200 or   four binary bytes: hours, minutes, seconds, frames.
 *        0x400
 *   none of these   text, as 0x100.
 *
 *   Every other bit (0x2000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000,
 *   ...) is accepted and ignored, so 0x32100, 0x30100, 0xB0100, 0xD2100,
 *   0x72100, 0x70100, 0x20100 and 0x10100 with a type all give the text,
 *   0x1200, 0x3200 and 0x101200 the BCD word, 0x21100 and 0x121100 the
 *   hexadecimal BCD text, 0x200, 0x400 and 0x100200 the four bytes.
 *
 * Packed BCD timecode word (SMPTE 12M order, frames in the low byte):
 *   bits 0-3 frame units, 4-5 frame tens, 6 drop-frame flag, 7 colour frame;
 *   bits 8-11 second units, 12-14 second tens, 15 flag;
 *   bits 16-19 minute units, 20-22 minute tens, 23 flag;
 *   bits 24-27 hour units, 28-29 hour tens, 30-31 flags.
 * Writing sets only the digits and, for drop-frame types, bit 6; reading
 * ignores the flag bits. At 50 and 60 fps the frame digits hold the frame
 * pair (frames / 2) and the odd frame is marked in bit 31 (50) or bit 15
 * (60); at 100 fps bits 4-7 hold the frame tens. It is libavutil's SMPTE
 * word with its bytes in the opposite order.
 *
 * Text read by ordinal 6 (leading blanks skipped; the timecode ends at the
 * end of the text or at a double quote, optionally after blanks; anything
 * else after it makes the text malformed):
 *   - "HH:MM:SS:FF"; any of ':' ';' '.' ',' may separate any two fields and
 *     the separators do not choose the counting (the type does);
 *   - fewer fields are right-aligned: "SS:FF", "MM:SS:FF", a lone "FF";
 *     each field has one or two digits;
 *   - digits only, up to eight, right-aligned in pairs: "HHMMSSFF",
 *     "MMSSFF", "1000" (10 seconds);
 *   Hours 0-23, minutes and seconds 0-59, frames below the frame rate.
 *   A frame number that drop-frame counting skips (00:01:00;00) reads as
 *   the first frame that exists after it (00:01:00;02).
 *
 * ---------------------------------------------------------------------------
 * User bits (ordinals 8 and 9) are a 32-bit word. Their text is the word's
 * eight hexadecimal digits, most significant first, in pairs separated by
 * ':' ("12:34:56:78" for 0x12345678).
 */
#ifndef LUMRIX_PLATFORM_TCCONV_H
#define LUMRIX_PLATFORM_TCCONV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type codes. */
#define TCCONV_TYPE_24       1u
#define TCCONV_TYPE_30       2u
#define TCCONV_TYPE_2997DF   4u
#define TCCONV_TYPE_25       8u
#define TCCONV_TYPE_50       16u
#define TCCONV_TYPE_5994DF   32u
#define TCCONV_TYPE_5997     34u
#define TCCONV_TYPE_60       64u
#define TCCONV_TYPE_100      68u
#define TCCONV_TYPE_100B     69u
#define TCCONV_TYPE_23976    128u
#define TCCONV_TYPE_23976D   132u

/* Format bits. */
#define TCCONV_TYPE_MASK     0xFFu
#define TCCONV_FMT_TEXT      0x100u
#define TCCONV_FMT_BYTES     0x200u
#define TCCONV_FMT_HMSF      0x400u
#define TCCONV_FMT_BCD       0x1000u
#define TCCONV_FMT_USERBITS  0x20000u  /* ordinal 9: user bits, not a code */

/* Result of a failed conversion. */
#define TCCONV_ERROR         0xFFFFFFFFu

/* Longest output of ordinals 7 and 9, NUL included (callers pass 15). */
#define TCCONV_TEXT_MAX      12u

/* Ordinal 5: the last (largest) frame number of a 24-hour day for a type;
 * the count wraps to 0 after it. 2589407 for type 4, 2159999 for 8. Only
 * the low byte of the argument is looked at. */
uint32_t tcconvDayLastFrame(uint32_t type);

/* Ordinal 6: a timecode in the form the format word selects (a text, four
 * bytes or a BCD word, see above) to a frame count. Answers the count and
 * stores it in *frames when frames is not NULL; answers TCCONV_ERROR for a
 * NULL or malformed input and then leaves *frames unchanged. */
uint32_t tcconvTextToFrames(const char* text, uint32_t format, uint32_t* frames);

/* Ordinal 7: a frame count to the form the format word selects. Counts
 * beyond a day wrap. Writes 12 bytes for a text ("HH:MM:SS:FF" and NUL),
 * 9 for the hexadecimal BCD text, exactly 4 (no NUL) for the binary forms.
 * Answers the number of characters or bytes written without the NUL, 0
 * when out is NULL. */
uint32_t tcconvFramesToText(uint32_t frames, uint32_t format, char* out);

/* Ordinal 8: user-bits text to the 32-bit user bits. Reads "XX:XX:XX:XX"
 * (groups of one or two hexadecimal digits separated by ':' '.' ';' ','
 * or '-'), or up to eight digits without separators, right-aligned, with an
 * optional "0x" prefix; it ends as a timecode text does. With 0x200 or
 * 0x400 but not 0x100 in the format word it reads four bytes instead, the
 * first the least significant.
 * Answers 0 and stores the word; answers TCCONV_ERROR for a NULL or
 * malformed input and leaves *userBits unchanged. */
uint32_t tcconvTextToUserBits(const char* text, uint32_t format, uint32_t* userBits);

/* Ordinal 9: a 32-bit word to text. With 0x20000 in the format word the
 * word is user bits: "XX:XX:XX:XX". Otherwise it is a four-character code,
 * first character in the low byte (the order in memory): its four
 * characters when all are printable, else "0x%08X". Answers the number of
 * characters written (NUL not counted), 0 when out is NULL. */
uint32_t tcconvCodeToText(uint32_t code, uint32_t format, char* out);

/* Ordinal 12: a frame count as the host's timecode of that type, i.e. the
 * count brought into one timecode day (count modulo the day length). */
uint32_t tcconvWrapFrames(uint32_t frames, uint32_t type);

/* The packed BCD word of a frame count (ordinal 7 with 0x1200 in word
 * form), and back (ordinal 6 with 0x1200); tcconvBcdToFrames answers
 * TCCONV_ERROR for a word whose digits are not a timecode of the type. */
uint32_t tcconvFramesToBcd(uint32_t frames, uint32_t type);
uint32_t tcconvBcdToFrames(uint32_t bcd, uint32_t type);

/* Binding by ordinal. */
typedef void (*TcconvProc)(void);
typedef uint32_t (*TcconvDayLastFrameFn)(uint32_t);
typedef uint32_t (*TcconvTextToFramesFn)(const char*, uint32_t, uint32_t*);
typedef uint32_t (*TcconvFramesToTextFn)(uint32_t, uint32_t, char*);
typedef uint32_t (*TcconvTextToUserBitsFn)(const char*, uint32_t, uint32_t*);
typedef uint32_t (*TcconvCodeToTextFn)(uint32_t, uint32_t, char*);
typedef uint32_t (*TcconvWrapFramesFn)(uint32_t, uint32_t);

/* The entry point of an export by its ordinal, NULL when there is none.
 * Cast it to the matching Fn type above. */
TcconvProc tcconvProc(int ordinal);

#ifdef __cplusplus
}
#endif

#endif /* LUMRIX_PLATFORM_TCCONV_H */
