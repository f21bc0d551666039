// OS wrappers of the utility library (kvOS*): files, paths, threads, locks,
// events, time and dynamic libraries, in the shape the suite calls them, over
// POSIX. It does not emulate Windows beyond these calls: there is no
// registry, no asynchronous I/O (overlapped requests complete at once), no
// cross-process share modes, and threads are never killed.
//
// Conventions:
// - Texts are UTF-8; paths use '/'.
// - Handle calls (files, searches, threads, events) answer non-zero on
//   success like their Windows counterparts; path calls (delete, rename,
//   make folder ...) answer 0 on success. Every failure sets the calling
//   thread's last error (kvOSGetLastError) to a Windows-style code
//   (KV_ERROR_*), so callers that compare with 2 (not found) keep working.
// - Handles are checked: a closed, foreign or null handle is refused with
//   KV_ERROR_INVALID_HANDLE, never dereferenced. Handle values are never
//   reused within a process.
// - Folder answers (kvOSGetAppDir, kvOSGetTempPath ...) end with '/'. Their
//   capacity argument 0 means the 260-byte buffers of older callers; a
//   folder that does not fit is refused (buffer set to "") rather than cut.
#pragma once

#include "kvtypes.h"

KV_EXTERN_C_BEGIN

// ---------------------------------------------------------------------------
// Errors

#define KV_ERROR_SUCCESS 0u
#define KV_ERROR_FILE_NOT_FOUND 2u
#define KV_ERROR_PATH_NOT_FOUND 3u
#define KV_ERROR_TOO_MANY_OPEN_FILES 4u
#define KV_ERROR_ACCESS_DENIED 5u
#define KV_ERROR_INVALID_HANDLE 6u
#define KV_ERROR_NOT_ENOUGH_MEMORY 8u
#define KV_ERROR_NOT_SAME_DEVICE 17u
#define KV_ERROR_NO_MORE_FILES 18u
#define KV_ERROR_SEEK 25u
#define KV_ERROR_SHARING_VIOLATION 32u
#define KV_ERROR_HANDLE_EOF 38u
#define KV_ERROR_NOT_SUPPORTED 50u
#define KV_ERROR_FILE_EXISTS 80u
#define KV_ERROR_INVALID_PARAMETER 87u
#define KV_ERROR_BROKEN_PIPE 109u
#define KV_ERROR_DISK_FULL 112u
#define KV_ERROR_INSUFFICIENT_BUFFER 122u
#define KV_ERROR_MOD_NOT_FOUND 126u
#define KV_ERROR_PROC_NOT_FOUND 127u
#define KV_ERROR_NEGATIVE_SEEK 131u
#define KV_ERROR_DIR_NOT_EMPTY 145u
#define KV_ERROR_BUSY 170u
#define KV_ERROR_ALREADY_EXISTS 183u
#define KV_ERROR_FILENAME_EXCED_RANGE 206u
#define KV_ERROR_FILE_TOO_LARGE 223u
#define KV_ERROR_IO_DEVICE 1117u
#define KV_ERROR_TIMEOUT 1460u
// System errors without a Windows counterpart: KV_ERROR_ERRNO | errno.
#define KV_ERROR_ERRNO 0x20000000u

uint32_t kvOSGetLastError(void);
void kvOSSetLastError(uint32_t code);

// ---------------------------------------------------------------------------
// Files

#define KV_INVALID_HANDLE_VALUE ((KVHANDLE)(intptr_t)-1)

// Access
#define KV_GENERIC_READ 0x80000000u
#define KV_GENERIC_WRITE 0x40000000u
#define KV_GENERIC_ALL 0x10000000u
// Share mode (checked between the handles of this process only)
#define KV_FILE_SHARE_READ 0x1u
#define KV_FILE_SHARE_WRITE 0x2u
#define KV_FILE_SHARE_DELETE 0x4u
// Creation
#define KV_CREATE_NEW 1u
#define KV_CREATE_ALWAYS 2u
#define KV_OPEN_EXISTING 3u
#define KV_OPEN_ALWAYS 4u
#define KV_TRUNCATE_EXISTING 5u
// Attributes and flags (others are accepted and ignored)
#define KV_FILE_ATTRIBUTE_READONLY 0x1u
#define KV_FILE_ATTRIBUTE_HIDDEN 0x2u
#define KV_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define KV_FILE_ATTRIBUTE_NORMAL 0x80u
#define KV_FILE_FLAG_WRITE_THROUGH 0x80000000u
#define KV_FILE_FLAG_OVERLAPPED 0x40000000u
#define KV_FILE_FLAG_NO_BUFFERING 0x20000000u
#define KV_FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
// Seek origins
#define KV_FILE_BEGIN 0u
#define KV_FILE_CURRENT 1u
#define KV_FILE_END 2u

// Positioned request (the Windows OVERLAPPED layout). Requests run at once:
// the I/O happens at Offset/OffsetHigh, Internal takes the result code and
// InternalHigh the bytes moved; the handle's own position is left alone.
typedef struct KV_OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  uint32_t Offset;
  uint32_t OffsetHigh;
  KVHANDLE hEvent;   // signalled when set (an event of kvOSCreateEvent)
} KV_OVERLAPPED;

// Opens or creates a file; answers a handle or KV_INVALID_HANDLE_VALUE.
// Folders cannot be opened. With CREATE_ALWAYS or OPEN_ALWAYS on an
// existing file the last error is KV_ERROR_ALREADY_EXISTS. Network names
// are not served (KV_ERROR_NOT_SUPPORTED). "mem://NAME" (or "memory://NAME")
// is a file of this process held in memory: every file call serves it, it
// outlives its handles until kvOSDeleteFile, and kvOSFileExists,
// kvOSGetFileSizeName, kvOSRenameFile/kvOSMoveFile (within memory) and
// kvOSFindFirstFile ("mem://pattern") know it.
KVHANDLE kvOSCreateFile(const char* path, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, KVHANDLE templateFile);
int kvOSCloseFile(KVHANDLE file);
// Reads or writes all `bytes` (partial transfers and interrupted calls are
// resumed; a read stops early only at the end of the file, or after the
// first chunk on a pipe or device). The count done goes to *done (may be
// null). Answers 1 on success (a read at the end answers 1 with 0 bytes), 0
// on failure.
int kvOSReadFile(KVHANDLE file, void* buffer, uint32_t bytes, uint32_t* done, KV_OVERLAPPED* overlapped);
int kvOSWriteFile(KVHANDLE file, const void* buffer, uint32_t bytes, uint32_t* done, KV_OVERLAPPED* overlapped);
// Moves to an absolute position; answers it, or -1.
int64_t kvOSSeek(KVHANDLE file, int64_t position);
// Moves to the end; answers the new position (the size), or -1.
int64_t kvOSSeekEnd(KVHANDLE file);
// Current position, or -1.
int64_t kvOSTell(KVHANDLE file);
// Windows SetFilePointer: with `high` the distance is the signed 64-bit
// (*high << 32 | low) and *high receives the new position's high half; the
// low half is the result. 0xFFFFFFFF with the last error set on failure.
uint32_t kvOSSetFilePointer(KVHANDLE file, int32_t low, int32_t* high, uint32_t method);
// Low 32 bits of the size, the high ones into *high (may be null);
// 0xFFFFFFFF (and *high 0xFFFFFFFF) on failure.
uint32_t kvOSGetFileSize(KVHANDLE file, uint32_t* high);
// Size in bytes, also into *size (may be null); -1 on failure.
int64_t kvOSGetFileSizeEx(KVHANDLE file, int64_t* size);
// Size of a named file, or -1 when it cannot be told.
int64_t kvOSGetFileSizeName(const char* path);
int kvOSFlushFileBuffers(KVHANDLE file);
// Cuts or extends the file at the current position.
int kvOSSetEndOfFile(KVHANDLE file);
// Non-zero when the handle can be positioned (files and block devices, not
// pipes).
int kvOSCanSeekFile(KVHANDLE file);
// Overlapped requests run at once, so these only report what was done.
int kvOSGetOverlappedResult(KVHANDLE file, KV_OVERLAPPED* overlapped, uint32_t* done, int wait);
int kvOSHasOverlappedIoCompleted(const KV_OVERLAPPED* overlapped);
// Text helpers over a file handle (UTF-8, no conversion of line ends).
int kvOSfputs(const char* text, KVHANDLE file);
int kvOSfprintf(KVHANDLE file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reads one line (with its '\n') into buffer (at most capacity - 1 bytes, NUL
// terminated); null at the end of the file or on failure.
char* kvOSfgets(char* buffer, int capacity, KVHANDLE file);

// Name tests and operations. Path operations answer 0 on success.
int kvOSFileExists(const char* path);   // non-zero for any existing entry, folders included
// Last access of a file in the Windows form (100 ns units since 1601-01-01
// UTC); 0 when the file cannot be looked at.
uint64_t kvOSFileTimeAccessed(const char* path);
// Size and free bytes (for an unprivileged user) of the file system holding
// path, from statvfs; 0 when the path cannot be asked. Either call can block
// as long as the file system does (a hung network mount): keep them off the
// GUI thread.
uint64_t xjqGetDiskTotalSpace(const char* path);
uint64_t xjqGetDiskFreeSpace(const char* path);
int kvOSFileIsDir(const char* path);
int kvOSDeleteFile(const char* path);   // files only
// Rename and move refuse an existing destination (KV_ERROR_ALREADY_EXISTS);
// a move across file systems copies and then deletes the source.
int kvOSRenameFile(const char* from, const char* to);
int kvOSMoveFile(const char* from, const char* to);
// failIfExists non-zero refuses an existing destination; a failed copy
// leaves no partial destination behind.
int kvOSCopyFile(const char* from, const char* to, int failIfExists);
// Creates one folder; an existing folder counts as success. The mode is the
// POSIX permission word (511 = 0777); 777 written in decimal is read as 0777.
int kvOSMakeDir(const char* path, uint32_t mode);
// Makes the missing folders a path leads through: every part before its
// last separator ('\\' read as '/'), the last part being a file's name, so
// a folder path keeps its trailing separator. 0 on success; -1 for an empty
// name, a part that exists as a file, or a folder that cannot be made.
int MakeDirStructure(const char* path);
int kvOSRemoveDirectory(const char* path);  // empty folders only
int kvOSChangeDir(const char* path);

// Folder enumeration. The pattern is a folder and a last part with the
// wildcards '*' and '?' (case-sensitive, as the file system); "." and ".."
// are not listed.
typedef struct KV_FIND_DATA {
  uint32_t dwFileAttributes;   // KV_FILE_ATTRIBUTE_*
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  int64_t lastWriteTime;       // seconds since 1970 (UTC)
  char cFileName[256];         // name without the folder
} KV_FIND_DATA;

// Answers a search handle and the first entry, or KV_INVALID_HANDLE_VALUE
// (KV_ERROR_FILE_NOT_FOUND when nothing matches).
KVHANDLE kvOSFindFirstFile(const char* pattern, KV_FIND_DATA* entry);
// Non-zero while there are more entries (last error KV_ERROR_NO_MORE_FILES
// at the end).
int kvOSFindNextFile(KVHANDLE search, KV_FIND_DATA* entry);
int kvOSFindClose(KVHANDLE search);

// ---------------------------------------------------------------------------
// Paths

#define KV_MAX_DRIVE 3
#define KV_MAX_DIR 4096
#define KV_MAX_FNAME 256
#define KV_MAX_EXT 256
#define KV_MAX_PATH 4096
#define KV_SHORT_PATH 260

// Splits a path into drive (always empty: Linux paths have none), folder
// (with its trailing '/'), base name and extension (from the last '.' of
// the last part, dot included; a name that starts with its only dot, such
// as ".profile", has no extension). Null outputs are not produced. Outputs
// are taken to be KV_MAX_DRIVE, KV_MAX_DIR, KV_MAX_FNAME and KV_MAX_EXT
// bytes; a part that does not fit fails the call (-1, all outputs "").
int kvOSSplitPath(const char* path, char* drive, char* folder, char* name, char* extension);
int kvOSSplitPathEx(const char* path, char* drive, uint32_t driveCap, char* folder, uint32_t folderCap, char* name,
                    uint32_t nameCap, char* extension, uint32_t extensionCap);
// Joins the parts: a '/' is added after a folder that lacks one, a '.'
// before an extension that lacks one; null or empty parts add nothing.
// kvOSMakePath takes `out` to be KV_MAX_PATH bytes. -1 (out "") when the
// result does not fit.
int kvOSMakePath(char* out, const char* drive, const char* folder, const char* name, const char* extension);
int kvOSMakePathEx(char* out, uint32_t outCap, const char* drive, const char* folder, const char* name,
                   const char* extension);
// The base of a numbered frame name: the file name without its folder, up
// to the digits before a still-picture extension ("/a/frame_0001.dpx"
// gives "frame_"), into `out` (capacity bytes with the NUL). 1 for a
// numbered frame name whose base fits; 0 otherwise, `out` then "".
int GetBaseName(const char* path, char* out, uint32_t capacity);
// Puts the separators into the system's form ('\\' becomes '/'), in place.
char* kvOSFixSeparators(char* path);
// Absolute form of a path (relative to the working folder), with "." and
// ".." parts resolved by name (links are not followed; the path need not
// exist). Answers out, or null when it does not fit (capacity 0 = 260).
char* kvOSFullPath(char* out, const char* path, uint32_t capacity);
// Replaces the characters that common file systems refuse in names
// (< > : " | ? * \ and control characters) by '_', in place. Flag 1 mends
// the last part only (the file name), 0 every part of the path; '/' is kept
// as the separator. Answers the number of characters replaced.
int kvOSLegalizePath(char* path, int flags);

// Folders, each ending in '/'; 0 on success.
int kvOSGetAppDir(char* buffer, uint32_t capacity);      // folder of the running program
int kvOSGetDynaLibDir(char* buffer, uint32_t capacity);  // folder of the library that calls it
int kvOSGetTempPath(char* buffer, uint32_t capacity);    // $TMPDIR or /tmp
// $LUMRIX_CONFIG_DIR, else $XDG_CONFIG_HOME/Brantor, else ~/.config/Brantor;
// created when missing.
int kvOSGetConfigDir(char* buffer, uint32_t capacity);
int kvOSGetCWD(char* buffer, uint32_t capacity);
// XDG user folders (user-dirs.dirs), else ~/Pictures and ~/Documents.
int kvOSGetPicturesDir(char* buffer, uint32_t capacity);
int kvOSGetDocumentsDir(char* buffer, uint32_t capacity);

// Network names, by scheme (letters in any case): kvOSIsNetworkSource for any
// name served over a network (http:, https:, s3:, tams: ..., live streams
// and "\\\\server\\share" names), kvOSIsNetworkStream for live streams only
// (srt:, rist:, udp:, rtp:, rtsp:, rtmp:, tcp:, ndi:, sdi:, s2110:, s2022:,
// cdi:, webrtc:, whip:, omt:, mtx:, tva:, hlslive: ...). "file:" is neither.
int kvOSIsNetworkSource(const char* name);
int kvOSIsNetworkStream(const char* name);

// Percent-decodes `input` into `output` (capacity bytes with its NUL).
// Malformed escapes ("%4", "%G1", a closing "%") and "%00" are copied as
// they stand; '+' stays '+'. Answers the decoded length, or -1 (output "")
// when it does not fit or an argument is null.
int kvDecodeURLString(const char* input, char* output, uint32_t capacity);

// A new random 16-byte identifier (RFC 4122 version 4); 0 on success.
int kvOSMakeGUID(uint8_t* guid);

// ---------------------------------------------------------------------------
// Threads and processes

#define KV_INFINITE 0xFFFFFFFFu
#define KV_WAIT_OBJECT_0 0u
#define KV_WAIT_TIMEOUT 258u
#define KV_WAIT_FAILED 0xFFFFFFFFu

// Windows thread priorities; values 16 and above are read as Windows
// priority classes (0x40 idle, 0x4000 below normal, 0x20 normal, 0x8000
// above normal, 0x80 high, 0x100 real-time), so 128 raises and 32 restores.
#define KV_THREAD_PRIORITY_IDLE (-15)
#define KV_THREAD_PRIORITY_LOWEST (-2)
#define KV_THREAD_PRIORITY_BELOW_NORMAL (-1)
#define KV_THREAD_PRIORITY_NORMAL 0
#define KV_THREAD_PRIORITY_ABOVE_NORMAL 1
#define KV_THREAD_PRIORITY_HIGHEST 2
#define KV_THREAD_PRIORITY_TIME_CRITICAL 15
#define KV_IDLE_PRIORITY_CLASS 0x40u
#define KV_BELOW_NORMAL_PRIORITY_CLASS 0x4000u
#define KV_NORMAL_PRIORITY_CLASS 0x20u
#define KV_ABOVE_NORMAL_PRIORITY_CLASS 0x8000u
#define KV_HIGH_PRIORITY_CLASS 0x80u
#define KV_REALTIME_PRIORITY_CLASS 0x100u

typedef uint32_t (*KV_THREAD_START_ROUTINE)(void* argument);

// Starts `entry(argument)` on a new thread named `name` (the first 15 bytes
// are what the system shows); security, stack size and flags are accepted
// and ignored. The system thread id goes to *threadId (may be null). Answers
// the handle, or null.
KVHANDLE kvOSCreateThread(void* security, size_t stackSize, KV_THREAD_START_ROUTINE entry, void* argument,
                          uint32_t flags, uint32_t* threadId, const char* name);
// Exit code of the thread: KV_STILL_ACTIVE (259) while it runs, then the
// entry's result or the code given to kvOSExitThread. The code is the
// result and also goes to *code (may be null). An invalid handle answers 0
// (last error set), so a caller polling for the end does not hang.
uint32_t kvOSGetExitCodeThread(KVHANDLE thread, uint32_t* code, const char* name);
// Releases the handle: a thread that has ended is joined, one that still
// runs (or the calling thread itself) is detached and cleans up when it
// ends. Never blocks on a running thread.
int kvOSCloseThread(KVHANDLE thread, const char* name);
// Threads are never killed: this refuses (answers 0, last error
// KV_ERROR_NOT_SUPPORTED) and writes a warning to stderr. The thread is
// detached, so it cleans up whenever it does end; the handle stays valid
// for kvOSGetExitCodeThread and kvOSCloseThread.
int kvOSTerminateThread(KVHANDLE thread, uint32_t exitCode, const char* name);
// Ends the calling thread with `code` (destructors of its stack run).
void kvOSExitThread(uint32_t code) __attribute__((noreturn));
// Waits until the thread ends (or the event is set); KV_WAIT_*.
uint32_t kvOSWaitForSingleObject(KVHANDLE object, uint32_t milliseconds);

// A handle that stands for the calling thread in the calls below.
KVHANDLE kvOSGetCurrentThread(void);
uint32_t kvOSGetCurrentThreadId(void);
// Priorities map onto the thread's nice value. Raising it needs the right
// to (CAP_SYS_NICE or RLIMIT_NICE): without it the call answers 0 (last
// error KV_ERROR_ACCESS_DENIED) and the thread runs on unchanged; nothing
// else happens. Non-zero when applied.
int kvOSSetThreadPriority(KVHANDLE thread, int priority);
// The priority last set through kvOSSetThreadPriority (0 = normal).
int kvOSGetThreadPriority(KVHANDLE thread);
// Answers the previous mask, or 0 on failure.
uint64_t kvOSSetThreadAffinityMask(KVHANDLE thread, uint64_t mask);
// Number of processors: physical cores for kind 0, logical ones otherwise.
uint32_t kvOSGetNumCpu(int kind);
// Processor load of the whole machine in per cent (0 to 100): the busy
// share of the system's tick counters (/proc/stat) since a reference sample
// at least ~100 ms old, or since the system started while there is none.
// One reference serves every caller, so callers polling often (the display's
// play thread, the thumbnail item, the engine's item 20002) read one figure.
// 0 when the counters cannot be read.
uint32_t GetCpuUsage(void);
// Reads the counters from another file in /proc/stat's form (null: the
// default again, /proc/stat or the file LUMRIX_CPU_STAT names) and forgets
// the samples taken.
void kvOSSetCpuStatPath(const char* path);
// A handle that stands for this process.
KVHANDLE kvOSGetCurrentProcess(void);
// Applies a priority class to every thread of the process (as far as the
// system allows; 0 when a raise was refused).
int kvOSSetPriorityClass(KVHANDLE process, uint32_t priorityClass);
void kvOSSleep(uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Locks, events, atomic words

// Re-entrant lock stored in the caller's 40 bytes (embed it or allocate
// it zeroed); initialise before use, delete after.
typedef struct KV_CRITICAL_SECTION {
  uint64_t opaque[5];
} KV_CRITICAL_SECTION;

int kvOSInitializeCriticalSection(KV_CRITICAL_SECTION* section);
void kvOSEnterCriticalSection(KV_CRITICAL_SECTION* section);
int kvOSTryEnterCriticalSection(KV_CRITICAL_SECTION* section);
void kvOSLeaveCriticalSection(KV_CRITICAL_SECTION* section);
void kvOSDeleteCriticalSection(KV_CRITICAL_SECTION* section);

// Events. An unnamed event lives in this process (manual or automatic
// reset). A named event is shared between processes (a POSIX named
// semaphore "/lumrix-event-<name>"): it resets automatically whatever
// `manualReset` says; the process that created it removes the name when it
// closes it. kvOSOpenEvent opens an existing named event, or answers null
// with KV_ERROR_FILE_NOT_FOUND.
KVHANDLE kvOSCreateEvent(void* security, int manualReset, int initialState, const char* name);
KVHANDLE kvOSOpenEvent(uint32_t access, int inherit, const char* name);
int kvOSSetEvent(KVHANDLE event);
int kvOSResetEvent(KVHANDLE event);
int kvOSCloseEvent(KVHANDLE event);

// Atomic operations on 32-bit words and pointers; Increment and Decrement
// answer the new value, the exchanges the old one.
int32_t kvOSInterlockedIncrement(volatile int32_t* value);
int32_t kvOSInterlockedDecrement(volatile int32_t* value);
int32_t kvOSInterlockedExchange(volatile int32_t* target, int32_t value);
int32_t kvOSInterlockedCompareExchange(volatile int32_t* target, int32_t value, int32_t comparand);
void* kvOSInterlockedExchangePointer(void* volatile* target, void* value);

// ---------------------------------------------------------------------------
// Time

// Monotonic clocks (intervals): milliseconds (32-bit, wrapping; compare by
// unsigned difference), microseconds and nanoseconds.
uint32_t kvOSGetMs(void);
uint32_t kvOSGetTimeMs(void);
uint64_t kvOSGetMicro(void);
uint64_t kvOSGetNano(void);
// Wall clock: microseconds since 1970 (UTC), for comparing with time stamps
// carried in streams.
uint64_t kvOSGetTimeMicro(void);
// Milliseconds since local midnight.
uint32_t kvOSGetTimeOfDayMs(void);

typedef struct KV_SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;         // 1..12
  uint16_t wDayOfWeek;     // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} KV_SYSTEMTIME;
void kvOSGetLocalTime(KV_SYSTEMTIME* time);

// Date and time texts; each buffer receives at most KV_DATETIME_TEXT bytes
// with its NUL (fraction digits are dropped before a text would not fit).
// Flags:
//   none of the bits below  compact local "YYYYMMDD" and "HHMMSS" (for names)
//   KV_DT_ISO8601           "YYYY-MM-DD" and "THH:MM:SS[.mmm]+hh:mm" ("Z" in UTC)
//   KV_DT_MS, KV_DT_NS      readable "YYYY-MM-DD" and "HH:MM:SS" with
//                           milliseconds or nanoseconds
//   KV_DT_UTC, KV_DT_EPOCH  readable, in UTC
// The epoch call formats `seconds` since 1970 with `fraction` in
// milliseconds (KV_DT_MS) or nanoseconds (KV_DT_NS). 0 on success.
#define KV_DATETIME_TEXT 16
#define KV_DT_ISO8601 0x40u
#define KV_DT_MS 0x80u
#define KV_DT_NS 0x200u
#define KV_DT_UTC 0x10000u
#define KV_DT_EPOCH 0x200000u
int kvOSGetDateTimeString(char* date, char* time, uint32_t flags);
int kvOSGetEpochDateTimeString(int64_t seconds, char* date, char* time, uint32_t fraction, uint32_t flags);

// ---------------------------------------------------------------------------
// Dynamic libraries
//
// A name with a leading '/', "./" or "../" is loaded as given. Any other name
// (a bare file name, or one with folders below the program, '\\' read as
// '/') is looked for only in the program's own folders, in this order: the
// program's folder, its ../lib and ../plugins, then each folder of
// $LUMRIX_PLUGIN_DIR (':'-separated). A "name.dll" is also looked for as
// "name.so" and "libname.so". A bare "lib*.so*" name not found there goes to
// the system's library search, but a library that would come from the
// working folder is refused. The working folder is never searched.
// `mode` holds dlopen flags (2 = load now, as callers pass); 0 also loads
// now. Answers null for a missing library or entry (last error
// KV_ERROR_MOD_NOT_FOUND / KV_ERROR_PROC_NOT_FOUND).
void* kvOSLoadLibrary(const char* name, int mode);
void* kvOSGetProcAddress(void* library, const char* entry);
int kvOSFreeLibrary(void* library);

// ---------------------------------------------------------------------------
// Compression (one zlib stream per block)

#define KV_COMPRESS_ERR_ARG (-2)   // null pointer, or the compressor refused the input
#define KV_COMPRESS_ERR_NOMEM (-4) // no memory for the compressor
#define KV_COMPRESS_ERR_SPACE (-5) // output too small

// Largest size kvOSCompress can produce from `size` bytes (a buffer of this
// size always suffices); saturated at 4 GiB - 1.
uint32_t kvOSCalcCompressedLen(uint32_t size);
// Compresses size bytes of input into output (capacity bytes); answers the
// bytes produced, or a negative KV_COMPRESS_ERR_* code with nothing usable in
// output.
int32_t kvOSCompress(const void* input, uint32_t size, void* output, uint32_t capacity);

// ---------------------------------------------------------------------------
// Audio files that travel beside a video file

// Answers of FindAudioForVideo.
#define KV_FINDAUDIO_NONE 0u
#define KV_FINDAUDIO_FOUND 8u          // <name><ext> lies beside the picture file: one pair
#define KV_FINDAUDIO_FOUND_ALT 192u    // the same, spelt in another case ("clip.WAV")
#define KV_FINDAUDIO_PAIRS_4 768u      // with ".a34": 4 channels
#define KV_FINDAUDIO_PAIRS_8 3072u     // with ".a34" to ".a56" or ".a78": 6 or 8 channels
#define KV_FINDAUDIO_PAIRS_16 12288u   // with ".a9a" and more: up to 16 channels
#define KV_FINDAUDIO_PAIRS_MASK 0x3F00u
#define KV_FINDAUDIO_OWNED_MASK 0x33u  // 1, 2, 3, 48: the audio belongs to a video file (not answered here)
// Looks beside the picture file `path` for its audio: the same folder and
// name with one of the extensions in ext (".wav", or a list such as
// ".wav;*.bwf"; ".wav" when empty or null), any case, and counts the pair
// files "<name>.a34<ext>", "<name>.a56<ext>", ... that follow. On a find,
// result (4096 bytes) receives the folder and name and ext the extension as
// spelt on disk with its point, so result + ext is the file; otherwise both
// are emptied. An audio file (its own extension in the list) has no
// companion.
uint32_t FindAudioForVideo(const char* path, char* ext, char* result);

// The number of regular files whose names match the last part of
// `pattern` (with '*' and '?', any case) in the folder the pattern names
// (the working folder when it names none); -1 when the pattern is empty or
// the folder cannot be read. `flags` and `reserved` are 0.
int32_t FindFilesNumber(const char* pattern, uint32_t flags, uint32_t reserved);

// A serial port open as a descriptor (the board base's deck port; a pipe or
// pty serves as well). The read takes what has arrived, at most `bytes`,
// and never waits; the write hands over all `bytes`, waiting at most
// `waitMs` in all for a full port to take more. The count moved goes to
// *done (may be null). Both answer 1 on success (a read with nothing
// waiting answers 1 with 0 bytes), 0 on failure, a hung-up port or a
// negative descriptor.
int kvOSSerialRead(int port, void* buffer, uint32_t bytes, uint32_t* done);
int kvOSSerialWrite(int port, const void* data, uint32_t bytes, uint32_t* done, uint32_t waitMs);

KV_EXTERN_C_END

#ifdef __cplusplus
// Shorter forms some callers use.
inline int kvOSSetThreadPriority(KVHANDLE thread, int priority, const char*)
{
  return kvOSSetThreadPriority(thread, priority);
}
inline uint32_t kvOSGetExitCodeThread(KVHANDLE thread) { return kvOSGetExitCodeThread(thread, nullptr, nullptr); }
inline uint32_t kvOSGetExitCodeThread(KVHANDLE thread, uint32_t* code)
{
  return kvOSGetExitCodeThread(thread, code, nullptr);
}
inline int kvOSCloseThread(KVHANDLE thread) { return kvOSCloseThread(thread, nullptr); }
inline int kvOSTerminateThread(KVHANDLE thread, uint32_t exitCode = 0)
{
  return kvOSTerminateThread(thread, exitCode, nullptr);
}
inline uint32_t kvOSGetNumCpu() { return kvOSGetNumCpu(1); }
#endif
