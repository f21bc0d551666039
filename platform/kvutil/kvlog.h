// Program log and event log of the utility library.
//
// Program log: one text file per program, "<folder>/<program>.log", the
// folder $LUMRIX_LOG_DIR when set, else $XDG_STATE_HOME/Brantor/log, else
// ~/.local/state/Brantor/log (created when missing). A log larger than 8 MiB
// when the program names it is moved to "<program>.1.log" first. Every line
// is "YYYY-MM-DD HH:MM:SS.mmm [thread id] text" in local time; a message is
// split at its line ends (leading and trailing ones, a Windows habit of the
// callers, are dropped) and written with one append, so lines of different
// threads never mix. A message is cut at KV_LOG_MESSAGE_MAX bytes, marked
// "[cut]". A null format logs "(null format)"; a null text argument prints
// "(null)".
//
// Before ErrLogSetFileName, after ErrLogClose, and when the file cannot be
// opened, lines go to standard error. While a file is open, lines of error
// severity are also copied to standard error (so command-line tools show
// them); LUMRIX_LOG_STDERR=0 turns the copy off, =1 copies every line.
//
// Event log: a ring of the newest KV_ERRLOG_CAPACITY entries in memory (not
// kept in a file), fed by kvEventLog_Event (board, stream and quality events)
// and ErrLogPut (entries put from outside through the engine), read back one
// entry at a time with ErrLogGet. Entries are numbered from 0 in the order
// they were put; clearing the log starts the numbers again. Times are
// milliseconds of the monotonic clock, in 32 bits.
#pragma once

#include "kvtypes.h"

#define KV_LOG_MESSAGE_MAX 4096u  // bytes of one formatted message
#define KV_ERRLOG_CAPACITY 2048u  // entries kept by the event log
#define KV_ERRLOG_TEXT_MAX 1024u  // bytes of an entry's text, NUL included
#define KV_EVENTLOG_NAME_MAX 256u // bytes of the event log's name, NUL included

#if defined(__GNUC__)
#define KV_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KV_PRINTF_FORMAT(f, a)
#endif

KV_EXTERN_C_BEGIN

// Names the log after the program: program is a name or a path (its last
// part is used, a ".exe" ending dropped; null or empty: argv[0]); argv, when
// non-null, is written into the first line with the process id. Closes a log
// opened before. 0 when the file is open; -1 when it could not be opened
// (lines then go to standard error, and the reason is written there).
int ErrLogSetFileName(const char* program, char** argv);
// Ends the log file; later lines go to standard error.
void ErrLogClose(void);

// One printf-style message at status level.
void ErrOut(const char* fmt, ...) KV_PRINTF_FORMAT(1, 2);
// One printf-style message at the level of the severity word (KV_SEV_*:
// the top two bits, 0 status, 1 caution, 2 warning, 3 error). The format
// is expected to start with the matching word and tag ("ERROR(kvx_Mxf): %s");
// when the text starts with no severity word, "<WORD>: " is put before it.
// reserved1, reserved2: 0.
void ErrFmtOut(uint32_t severity, int reserved1, int reserved2, const char* fmt, ...) KV_PRINTF_FORMAT(4, 5);
// Logs a result code with its context text: "<WORD>: <context> (result
// 0x%08X)", the level taken from the code's top two bits (0xE802xxxx is an
// error, 0xA802xxxx a warning). The further arguments callers pass (0, 0,
// null, 0) are not read. Answers code.
uint32_t ErrMsgOut(uint32_t code, const char* context, ...);

// Event log.

// mode 0: stop taking entries; 1: take entries (the state at start); 2:
// clear the log (numbers restart at 0, the start time becomes now) and take
// entries. A non-empty text also becomes the event log's name. Answers the
// previous mode (0 or 1), or -1 for an unknown mode (nothing changes).
int32_t ErrLogSetMode(int32_t mode, const char* text);
// Adds an entry with code index and the text (cut to KV_ERRLOG_TEXT_MAX).
// Answers the entry's number, or -1 while the log takes no entries.
int32_t ErrLogPut(int32_t index, const char* text);
// Reads one entry into the words of a command block.
//   speed >= 0 (0x7FFFFFFF, "not given", included): index is an entry
//     number; a number older than the oldest entry kept gives the oldest
//     kept; -1 gives the newest.
//   speed < 0: index counts back from the newest entry (0 = newest).
// On success answers 0 and sets *value = the entry's number, *item = its
// code, *videoMask = its group (0 for ErrLogPut entries), *audioMask = its
// time (ms), *dataMask = the number of entries after it, *start = the
// length of its text, and copies the text into data, which must hold
// KV_ERRLOG_TEXT_MAX bytes. Answers -1 (outputs untouched) when there is no
// such entry. Any output pointer may be null.
int32_t ErrLogGet(int32_t index, int32_t speed, int32_t* value, int32_t* item, uint32_t* videoMask,
                  uint32_t* audioMask, uint32_t* dataMask, int32_t* start, char* data);
// Time (ms) the log was started or last cleared.
uint32_t ErrLogGetStartMs(void);
// Now, on the clock of the log's times (ms).
uint32_t ErrLogGetCurrentMs(void);
// Time (ms) of the newest entry, or of the start when there is none.
uint32_t ErrLogGetLastChange(void);

// The event log's name (empty at start), cut to KV_EVENTLOG_NAME_MAX. A null
// name empties it. Answers 0.
int kvEventLog_SetName(const char* name);
// Copies the name into buf (size bytes, NUL-terminated, cut to fit) and
// answers the length copied.
uint32_t kvEventLog_GetName(char* buf, uint32_t size);
// Adds an event: group and code (e.g. class 2 type 10, or DID and SDID),
// and the texts key ("Hardware", "Stream", a rule name), title, text and
// the timecode text. The entry's text is "key\ttitle\ttext\ttimecode" (null
// texts empty). Answers 0, or -1 while the log takes no entries.
int kvEventLog_Event(uint32_t group, uint32_t code, const char* key, const char* title, const char* text,
                     const char* timecode);

KV_EXTERN_C_END
