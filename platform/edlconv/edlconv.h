/* EDLConv: stands in for the maker's edit-decision-list library. It reads
 * CMX3600 edit decision lists and reads and writes the Corvane clip log and
 * Avid Log Exchange files, one line record per event or clip.
 *
 * Texts pass through buffers that the caller owns and hands to
 * edlInitEdlLineStruct; the library never writes more than their
 * capacities (EDL_REEL_CHARS, EDL_NAME_CHARS), terminating zero included,
 * and cuts longer texts between UTF-8 characters.
 *
 * Formats (first word of the list record):
 *   8  edit decision list (CMX3600), read only. The file name of an event
 *      is the text of its "* SOURCE FILE:" comment, else of its
 *      "* FROM CLIP NAME:" comment, else its reel.
 *   2  clip log: the line "CORVANE CLIP LOG 1", then one line per clip of
 *      tab-separated fields: reel, total frames, video, audio and info
 *      channel counts, flags (hexadecimal), file name.
 *   5  Avid Log Exchange: "Heading", "Column" and "Data" sections of
 *      tab-separated fields; the clip path is the "Source File" column
 *      (else "Source Path", else "Name"). Written with the columns Name,
 *      Tape, Tracks, Duration and Source File.
 */
#ifndef LUMRIX_PLATFORM_EDLCONV_H
#define LUMRIX_PLATFORM_EDLCONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EDL_FORMAT_EDL 8
#define EDL_FORMAT_CLIPLOG 2
#define EDL_FORMAT_ALE 5

#define EDL_ACCESS_READ 0x80000000u
#define EDL_ACCESS_WRITE 0x40000000u

#define EDL_REEL_CHARS 64
#define EDL_NAME_CHARS 4096

#define EDL_LINE_FLAG_FILE 0x100u

#pragma pack(push, 4)

typedef struct EDLLIST {
  int32_t format;
  int32_t fps;      /* frames per second of the list's timecodes, 25 by default */
  int32_t reserved[6];
} EDLLIST;

/* 188 bytes; the offsets are fixed. */
typedef struct EDLLINE {
  int32_t event;          /* 0 */
  int32_t totalFrames;    /* 4 */
  int32_t recordIn;       /* 8 */
  int32_t recordOut;      /* 12 */
  int32_t sourceIn;       /* 16 */
  int32_t index;          /* 20 */
  int32_t channels[3];    /* 24, 28, 32: video, audio, info */
  char* reel;             /* 36 */
  char* fileName;         /* 44 */
  int32_t reelCapacity;   /* 52 */
  int32_t nameCapacity;   /* 56 */
  int32_t reserved1[4];   /* 60 */
  uint32_t flags;         /* 76 */
  int32_t reserved2;      /* 80 */
  int32_t sourceOut;      /* 84 */
  int32_t duration;       /* 88 */
  int32_t reserved3[21];  /* 92 */
  char* clipPath;         /* 176 */
  int32_t clipCapacity;   /* 184 */
} EDLLINE;

#pragma pack(pop)

/* The caller's text storage of one line record. */
typedef struct EDLLINEBUFFERS {
  char reel[EDL_REEL_CHARS];
  char fileName[EDL_NAME_CHARS];
  char clipPath[EDL_NAME_CHARS];
} EDLLINEBUFFERS;

typedef struct EDLFILE* EDLHANDLE;

void edlInitEdlListStruct(EDLLIST* list);
/* Zeroes the record and points its texts into `buffers` (NULL: no texts). */
void edlInitEdlLineStruct(EDLLINE* line, EDLLINEBUFFERS* buffers);

/* path in UTF-8; access EDL_ACCESS_READ with mode 0, or EDL_ACCESS_WRITE
 * with mode 2 (create or replace). NULL when the file cannot be opened,
 * the format is unknown, a list to read is not of the format, or writing
 * is asked of a format that is read only. */
EDLHANDLE edlOpen(const char* path, uint32_t access, uint32_t mode, const EDLLIST* list);
/* 0 while a line was read into the record, 1 at the end, -1 on error. */
int32_t edlReadLine(EDLHANDLE handle, EDLLINE* line);
/* As edlReadLine, filling clipPath from the clip path column as well. */
int32_t edlReadColumnLine(EDLHANDLE handle, EDLLINE* line);
/* 0 when the line was written, -1 on error. */
int32_t edlWriteLine(EDLHANDLE handle, const EDLLINE* line);
/* 0, or -1 when a written file could not be finished. */
int32_t edlClose(EDLHANDLE handle);

/* The format's name ("EDL", "Clip Log", "ALE"), "" when unknown. */
const char* edlFormatName(int32_t format);

#ifdef __cplusplus
}
#endif

#endif
