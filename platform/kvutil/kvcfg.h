// Configuration store of the utility library: keys addressed by
// backslash-separated paths ("XJQ\\Config", "Brantor\\PlugIns\\kvx_MXF"),
// each holding named 32-bit numbers, texts and byte blocks, kept in an XML
// file. It is not the Windows registry: there are no access rights, no
// notifications and no per-user/per-machine split.
//
// Where the store lives: the shared store is "<folder>/<default name>.xml",
// the default name being "config" (kvCFGSetDefaultName changes it), the
// folder $LUMRIX_CONFIG_DIR when set, else $XDG_CONFIG_HOME/Brantor, else
// ~/.config/Brantor. The folder is read when the store is loaded, so a
// kvCFGClose followed by a change of LUMRIX_CONFIG_DIR makes the next call
// load from the new folder (tests rely on this).
//
// Channels: the first argument of every call names a store. A handle from
// kvCFGOpen names that store; any other number (-1 as callers pass, or a
// board number) names the shared store. A closed or unknown handle is
// refused with KV_CFG_E_HANDLE, never redirected to the shared store.
//
// Names: key paths and value names match without regard to ASCII letter
// case ("XJQ\\Advanced\\DevIO" and "XJQ\\Advanced\\Devio" are one key); the
// spelling of the first write is kept. Empty path parts are ignored, so
// "XJQ\\Config\\" and "\\XJQ\\Config" are "XJQ\\Config".
//
// Loading, saving and damage: a store is read on its first use. Saving is
// atomic (a temporary file in the same folder, fsync, rename), creates the
// folder, and is serialised between processes by a lock on the folder
// (flock); when another process has saved since this one read the
// file, the file is read again and this process's changes are laid over it,
// so concurrent programs do not undo each other's settings. A store file that
// is cut short or malformed is reported with an ERROR line in the log; the
// store starts empty (reads answer KV_CFG_E_NOT_FOUND and callers keep their
// defaults), and the first save keeps the damaged file beside the new one as
// "<file>.bad" (or "<file>.bad.<n>" when that exists) before replacing it.
//
// Thread safety: every call may be made from any thread; one lock guards all
// stores.
#pragma once

#include "kvtypes.h"

// Store handle or channel number (see above).
typedef int64_t KVCFGHANDLE;

// Results. 0 is success; a read of a value the store does not hold answers
// all ones (-1), as callers that compare with 0xFFFFFFFF expect.
#define KV_CFG_OK 0
#define KV_CFG_E_NOT_FOUND (-1)     // no such key or value (or no further entry)
#define KV_CFG_E_ARG (-2)           // null pointer or unusable argument
#define KV_CFG_E_KIND (-3)          // the value is of another kind (number/text/bytes)
#define KV_CFG_E_IO (-4)            // the store file could not be written
#define KV_CFG_E_HANDLE (-5)        // closed or unknown store handle
#define KV_CFG_E_TOO_SMALL (-6)     // byte block larger than the caller's buffer
#define KV_CFG_E_SAVE_DISABLED (-7) // saving is switched off (kvCFGDisableSave)

// Kinds reported by kvCFGGetNext.
#define KV_CFG_KIND_KEY 0
#define KV_CFG_KIND_STRING 1
#define KV_CFG_KIND_DWORD 2
#define KV_CFG_KIND_BINARY 3

// Capacity assumed for a text read whose length word is 0 on entry (or whose
// length pointer is null): the 260-byte buffers most callers pass.
#define KV_CFG_DEFAULT_TEXT_CAPACITY 260u
// Size of each of the two buffers kvCFGGetNext fills.
#define KV_CFG_ENUM_BUFFER 128u

KV_EXTERN_C_BEGIN

// One 32-bit number. set 0: read into *value; when the value is absent (or
// not a number) *value is left as it was (the caller's default) and the
// result is non-zero. set 1: store *value, creating the key and the value.
int kvCFGValueDword(KVCFGHANDLE ch, const char* key, const char* name, uint32_t* value, int set);

// One text (UTF-8).
// set 0 (read): *len on entry is the capacity of buf in bytes, terminating
//   NUL included; 0 (or len null) means KV_CFG_DEFAULT_TEXT_CAPACITY. At most
//   capacity - 1 bytes are copied and buf is always NUL-terminated; a longer
//   text is cut (result 0, a WARNING line in the log). On return *len is the
//   length of the copied text without its NUL. An absent value leaves buf as
//   it was, sets *len to 0 and answers KV_CFG_E_NOT_FOUND. With buf null the
//   call is a size query: *len becomes the bytes needed (length + 1).
// set 1 (write): stores the text of buf; with len non-null and *len non-zero
//   at most *len bytes are taken (so a length with or without the NUL both
//   work, and buf need not be terminated within *len); otherwise up to the
//   NUL.
int kvCFGValueString(KVCFGHANDLE ch, const char* key, const char* name, char* buf, uint32_t* len, int set);

// One byte block, stored as hexadecimal text.
// set 0: *len on entry is the capacity of data; on success *len is the size
//   of the block. A block larger than the capacity is not copied: the result
//   is KV_CFG_E_TOO_SMALL and *len the size needed (data null: a size query,
//   answering 0). An absent value leaves data and *len unchanged.
// set 1: stores *len bytes of data.
int kvCFGValueBinary(KVCFGHANDLE ch, const char* key, const char* name, void* data, uint32_t* len, int set);

// Writes the store to its file, or to path when path is non-null and
// non-empty (the store keeps its own file name then). flags: reserved, 0.
// Nothing is written when the store holds no changes and its file exists.
// 0 when written (or nothing needed writing).
int kvCFGSave(KVCFGHANDLE ch, const char* path, int flags);

// Closes a store: with save non-zero its changes are saved first. For the
// shared store the next call loads it again from disk; a handle from
// kvCFGOpen is invalid afterwards. Changes not saved are dropped.
int kvCFGClose(KVCFGHANDLE ch, int save);

// Opens the store file at path as a store of its own and answers its handle
// (0 when path is not usable). A file that does not exist gives an empty
// store, written on the first save. A null or empty path opens the shared
// store's file. flags: reserved, 0.
KVCFGHANDLE kvCFGOpen(const char* path, int flags);

// Non-zero when the key exists.
int kvCFGKeyExists(KVCFGHANDLE ch, const char* key);

// 1 when path names a key that has sub-keys; 0 otherwise (also for a value).
int kvCFGHasSubKey(KVCFGHANDLE ch, const char* path);

// Removes the value of that name under key, or, when there is no such value,
// the sub-key of that name with everything below it. 0 when removed.
int kvCFGDeleteValue(KVCFGHANDLE ch, const char* key, const char* name);

// Creates the key (and its parents). When name is non-null and non-empty a
// text value name = value (null value: empty text) is stored as well.
// reserved1, reserved2: 0. Answers 0.
int kvCFGAddKeyString(KVCFGHANDLE ch, const char* key, const char* name, const char* value, int reserved1, int reserved2);

// Enumerates the entries of a key: its values first, then its sub-keys, each
// in store order. Set *kind to -1 before the first call of an enumeration
// and pass it back as left. Each call puts the next entry's name into name
// and its value as text into text (empty for a sub-key, decimal for a
// number, hexadecimal for bytes), both cut to KV_CFG_ENUM_BUFFER bytes
// (either may be null), sets *kind to the entry's KV_CFG_KIND_*, and answers
// 0; -1 when there is no further entry. The position is kept per store and
// key path, so enumerations of different keys may nest.
int kvCFGGetNext(KVCFGHANDLE ch, const char* key, char* name, char* text, int* kind);

// Non-zero when the store has changes not yet saved.
int kvCFGIsModified(KVCFGHANDLE ch);

// disable non-zero: kvCFGSave and kvCFGClose(..., 1) write nothing (and
// kvCFGSave answers KV_CFG_E_SAVE_DISABLED) until called with 0. For all
// stores of the process.
void kvCFGDisableSave(int disable);

// Copies the store's file path into buf (size bytes, NUL-terminated, cut to
// fit); answers the length of the full path, or a negative KV_CFG_E_*.
int kvCFGPath(KVCFGHANDLE ch, char* buf, uint32_t size);

// The shared store's configuration name ("config" unless set): the base name
// of its file. kvCFGGetDefaultName copies it into buf (size bytes, cut to
// fit) and answers its length. kvCFGSetDefaultName takes effect when the
// shared store is next loaded (callers close it first); a name that is
// empty, longer than 64 bytes or holds '/' or ".." is refused with
// KV_CFG_E_ARG.
int kvCFGGetDefaultName(char* buf, uint32_t size);
int kvCFGSetDefaultName(const char* name);

// Run-only values of the shared store: a value set here is what every read
// of the shared store in this process answers, and a write of it changes
// only the run-only value; it never reaches the file, so a process that
// ends in any way (a crash included) leaves the file as it was. Stores
// opened by path are not affected. Clearing a value lets the stored one
// (or its absence) show again. Answers 0 (KV_CFG_E_ARG for null names);
// clearing an unknown value answers KV_CFG_E_NOT_FOUND.
int kvCFGSetRunValueDword(const char* key, const char* name, uint32_t value);
int kvCFGSetRunValueString(const char* key, const char* name, const char* value);
int kvCFGClearRunValue(const char* key, const char* name);
void kvCFGClearRunValues(void);

// "ShowFilePlugin" under "Brantor\\Advanced": non-zero when a plug-in's open
// says in the log which plug-in took the file. Missing, it is 1 and written.
static inline uint32_t kvCFGShowFilePlugin(void)
{
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  return show;
}

KV_EXTERN_C_END
