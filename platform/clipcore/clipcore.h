// Own layer standing in for the maker's media-file host clipcore: it loads
// the media plug-ins (kvx_*.k3q), chooses one for a name, drives its object
// through the plug-in interface (mediafile.h), and offers the C interface
// over media files with a threaded reader and writer. Not provided: image
// sequences, picons, scene detection and camera-card folders.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mediafile.h"

typedef struct MFFILE* MFHANDLE;     // an open source
typedef struct MFTREADER* MFTRHANDLE; // threaded reader of an open source
typedef struct MFTWRITER* MFTWHANDLE; // threaded writer of an open source

extern "C" {

// 1 asks every long load (header scans, packet walks, key-frame searches)
// to stop at its next test.
extern volatile uint32_t gdwAbortClipcoreLoad;
// The abort word as the loads' threads test it (set from another thread).
static inline uint32_t clipcoreLoadAborted(void) { return __atomic_load_n(&gdwAbortClipcoreLoad, __ATOMIC_RELAXED); }
// 1 asks plug-ins that support it to log their index look-ups.
extern volatile uint32_t gdwInstrumentClipcore;

// Plug-in folder: $LUMRIX_PLUGIN_DIR when set, else ../plugins beside the
// program. Loaded once, on the first open; 0 when at least one plug-in loaded.
uint32_t mfLoadPlugins(const char* folder);
uint32_t mfPluginCount(void);
// File-type record `index` over all loaded plug-ins; 0 when it exists.
uint32_t mfGetFileTypeRecord(uint32_t index, FILETYPEINFO* out);
// Record fields of a file-type code; 0 when a plug-in offers it.
uint32_t mfGetFileTypeInfo(uint32_t fileType, char* patterns, char* shortName, char* longName, uint32_t* flags1,
                           uint32_t* reserved);

// The file type the host would choose for a name by its patterns alone,
// nothing opened: the type of the plug-in it would try first, else one of
// the numbered still types it knows without a reader (mfGetFileTypeInfo
// answers those with FTI_SEQUENCE | FTI_VIDEO and no FTI_READ); 0 when no
// type matches. `flags` is reserved (0).
uint32_t mfGuessFileType(const char* name, uint32_t flags);
// Loads (dlopen and entry points) the first `most` plug-ins an open of
// the name would try, in that order, nothing opened nor read: a caller that
// knows which file comes next takes the load off the open's road, on any
// thread. Answers how many of them are loaded now.
uint32_t mfLoadPluginsFor(const char* name, uint32_t most);
// The codes of those still types.
#define MF_TYPE_STILL_FIRST 0xF001u
#define MF_TYPE_STILL_LAST 0xF00Au
// `name` as a log line may show it: the values of secret options
// (passphrase=, password=, secret=, s=, key=, key_hex=, token= ...) and the
// user part of scheme://user:password@host read "***". Writes at most
// capacity - 1 bytes and a NUL; answers the whole length.
size_t mfLogName(const char* name, char* out, size_t capacity);

// Opens a name with the plug-in that serves it (file type 0 or with bit
// 0x80000000: the host picks by pattern, preference and probe; another code
// chooses the plug-in that offers it). NULL on failure, with a log line.
MFHANDLE mfOpen(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType);
// One more holder of an open handle: each holder calls mfClose once, and
// only the last close frees the media (calls on the handle stay serialised
// whoever makes them). 0; 0xFFFFFFFF for a handle that is not open.
uint32_t mfAddRef(MFHANDLE* h);
// Lets go of the handle and sets *h to NULL; the last holder's close frees it.
uint32_t mfClose(MFHANDLE* h);   // also for a handle never opened (NULL); a written file that could not be finished answers its close error
// Media handles open now, whatever their holder count.
uint32_t mfOpenHandles(void);
void mfCloseAll(void);

uint32_t mfChannels(MFHANDLE* h, uint32_t* video, uint32_t* audio, uint32_t* info);
uint32_t mfGetFileInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
uint32_t mfSetFileInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
// The records in which frames pass between the caller and the host; setting
// them asks for conversion from and to the file's own form. Pictures a
// plug-in hands out only as stored compressed frames are decoded by the
// host; frames that do not decode are refused here.
uint32_t mfGetSysInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
uint32_t mfSetSysInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
// The address of a null handle reaches the host's own items: get (14, 16)
// or set (15) MF_ITEM_ABORT_LOADS reads or sets gdwAbortClipcoreLoad.
#define MF_ITEM_ABORT_LOADS 1100023
uint32_t mfSetMode(MFHANDLE* h, MEDIACMD* cmd);  // -1 = not handled
uint32_t mfSetActive(MFHANDLE* h, int active, long value);
// Codec option OPTION of CODEC set to VALUE: handed to the object's slot of
// the same name (its answer returned). For a live publisher (a type that
// writes but cannot be read) options 7 (data rate, kbit/s), 8 (key-frame
// interval, frames) and 34 (H.264 profile: 66, 77 or 100; others refused)
// also go to the encoder through which the host hands it pictures; that
// encoder makes no B pictures (option 21).
uint32_t mfSetCodecOption(MFHANDLE* h, uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc);

// The stored frame; with a NULL record the size of one frame in bytes.
uint32_t mfReadFrame(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                     KV_OVERLAPPED* ov);
// The frame in the layout set by mfSetSysInfo; -1 on failure.
uint32_t mfReadFrameUnc(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED* ov, uint32_t flags);
// frame 0xFFFFFFFF appends.
uint32_t mfWriteFrame(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED* ov);
// The caption record of frame `frame` to a caption sink (file type 189).
uint32_t mfWriteCC(MFHANDLE* h, uint32_t frame, DFRAME* rec);
uint32_t mfWriteFrameUnc(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov, uint32_t flags);
// Key frame at or after `frame` (mode 1) or before it (mode 2).
uint32_t mfFindKeyFrame(MFHANDLE* h, uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode);
// 0 when the two files hold the same media; otherwise a text in `text`
// (4096 bytes) says what differs.
uint32_t mfCompareFiles(const char* first, const char* second, char* text);
// File operations on every file of an open media (its main file, the
// secondary files its plug-in names, its open side files), through the
// object's slots 25 to 29. Rename keeps the folder; Move and Copy take a
// folder or a new path; Alias makes symbolic links. An existing target is
// replaced only with MF_FILEOP_REPLACE; a target that is one of the
// media's own files never. 0 on success; a refusal or failure is logged.
#define MF_FILEOP_REPLACE 0x1u
uint32_t mfRename(MFHANDLE* h, const char* name, uint32_t flags);
uint32_t mfMove(MFHANDLE* h, const char* destination, uint32_t flags);
uint32_t mfCopy(MFHANDLE* h, const char* destination, uint32_t flags);
uint32_t mfAlias(MFHANDLE* h, const char* destination, uint32_t flags);
uint32_t mfDelete(MFHANDLE* h, uint32_t flags);
// Tells the host about a file whose open has finished.
uint32_t mfSetMediaInfo(const char* name, CAMediaFile* object);
// The plug-in object behind a handle (tools and tests).
CAMediaFile* mfGetObject(MFHANDLE* h);

// Threaded reader: reads ahead on its own thread, following the load state
// and speed, a bounded number of frames ahead.
MFTRHANDLE mftrOpen(MFHANDLE h);
// With a NULL record answers the size of one frame in bytes. A picture
// read ahead is handed over in the caller's record: when the record is a
// frame-memory record with a buffer of its own, the buffers are exchanged
// (DFrameMemExchangeData) instead of copied, so the record's data pointer
// may change; otherwise the picture is copied into it.
uint32_t mftrReadFrameUnc(MFTRHANDLE r, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                          DFRAME* rec, KV_OVERLAPPED* ov, uint32_t flags);
uint32_t mftrSetMode(MFTRHANDLE r, MEDIACMD* cmd);
// Transport state (a command code: 0 stop, 1 pause, 2 play) and speed in
// 1/65520 units, before each picture read.
uint32_t mftrSetReadSpeed(MFTRHANDLE r, int32_t state, int32_t speed);
// Most frames read ahead (1 to 16; 4 unless set). A caller that queues
// frames itself needs few: one in flight and one ready.
uint32_t mftrSetReadAhead(MFTRHANDLE r, uint32_t frames);
uint32_t mftrClose(MFTRHANDLE r);

// Threaded writer: queued writes on its own thread; close drains the queue
// and answers the first write error.
MFTWHANDLE mftwOpen(MFHANDLE h, uint32_t queueDepth);
uint32_t mftwWriteFrame(MFTWHANDLE w, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                        DFRAME* rec, KV_OVERLAPPED* ov);
uint32_t mftwWriteFrameUnc(MFTWHANDLE w, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                           DFRAME* rec, KV_OVERLAPPED* ov, uint32_t flags);
uint32_t mftwQueuedFrames(MFTWHANDLE w);
uint32_t mftwClose(MFTWHANDLE w);

} // extern "C"
