/* devio: the hardware abstraction library's interface of exported
 * functions. A caller opens a handle with avOpen, names the channels it
 * wants in every later call by a channel mask (one bit per video channel;
 * audio pair i is 3 << 2i), and closes the handle with avClose. Every call
 * checks the handle and the mask and forwards to one board of the handle.
 *
 * Results are 32-bit: 0 success; AV_ERR_NO_HANDLE (null handle),
 * AV_ERR_EMPTY_MASK (channel mask 0), AV_ERR_NO_BOARD (no board answers
 * the mask); otherwise the board's own answer (0, -1 or a count).
 *
 * Calls on one handle come from one thread at a time; avOpen and avClose
 * must not run at the same time on different threads. */
#ifndef LUMRIX_DEVIO_H
#define LUMRIX_DEVIO_H

#include <stdint.h>

#include "dframe.h"
#include "kvresult.h"
#include "mediacmd.h"
#include "xjqrecords.h"

#ifdef __cplusplus
#define DEVIO_API extern "C" __attribute__((visibility("default")))
#else
#define DEVIO_API extern __attribute__((visibility("default")))
#endif

typedef struct AvHandle AvHandle;           /* opaque */
typedef struct AvFrameStatus AvFrameStatus; /* frame information block (avframequeue.h) */

#define AV_ERR_NO_HANDLE KVERR_DEVIO_NO_HANDLE   /* 0xE8010001 */
#define AV_ERR_NO_BOARD KVERR_DEVIO_NO_BOARD     /* 0xE8011001 */
#define AV_ERR_EMPTY_MASK KVERR_DEVIO_EMPTY_MASK /* 0xE8011002 */

/* Bit 0 of the flags of the per-call exports: the video boards (set) or
 * the audio boards (clear). */
#define AV_FLAG_VIDEO 0x1u
/* avGetInfo / avSetInfo: bit 1 without bit 0 selects the board record. */
#define AV_FLAG_BOARD_INFO 0x2u

/* avOpen flags. */
#define AV_OPEN_CHANNEL_MASK 0x000000FFu   /* channel number 0 to 63 */
#define AV_OPEN_DISPLAY_OPTIONS 0x00000700u
#define AV_OPEN_NAME 0x00001000u           /* the name argument is a source name */
#define AV_OPEN_NO_CAPTURE 0x00004000u     /* no DirectShow capture, no screen capture */
#define AV_OPEN_NO_DECKLINK 0x00008000u    /* no DeckLink, Magewell or display */
#define AV_OPEN_NO_SCREEN 0x00010000u      /* no screen capture or display */
#define AV_OPEN_NO_VIDEO 0x00020000u       /* audio-only open */
#define AV_OPEN_NO_AUDIO 0x00040000u
#define AV_OPEN_NO_VIDEO_AUDIO 0x00100000u /* no audio carried by the video board */
#define AV_OPEN_PC_AUDIO 0x00400000u
#define AV_OPEN_HW_ONLY 0x00800000u
#define AV_OPEN_MONITOR 0x10000000u
#define AV_OPEN_ADD_DISPLAY 0x20000000u    /* display as a further (preview) channel */
#define AV_OPEN_PREVIEW_ONLY 0x40000000u

/* The shared-memory source identifier that a source name may begin with. */
#define AV_SHMEM_IDENTIFIER "{F931CF52-0076-43c1-9359-DAB751AE0DD1}"

/* Board families of avGetAllBoards. */
#define AV_BOARD_LIST_ENTRIES 25
#define AV_BOARD_LIST_FILLED 20
typedef struct AvBoardList {
  char** names;    /* AV_BOARD_LIST_ENTRIES text pointers */
  uint32_t count;
  uint32_t* codes; /* AV_BOARD_LIST_ENTRIES codes */
} AvBoardList;

DEVIO_API AvHandle* avOpen(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* nameOrVideo, void* unused,
                           uint32_t unused2, void* window);
DEVIO_API uint32_t avClose(AvHandle** handle);
DEVIO_API uint32_t avChannels(AvHandle** handle, uint32_t* video, uint32_t* audio, uint32_t* data);
DEVIO_API uint32_t avGetInfo(AvHandle** handle, uint32_t mask, uint32_t flags, void* record);
DEVIO_API uint32_t avSetInfo(AvHandle** handle, uint32_t mask, uint32_t flags, void* record);
DEVIO_API uint32_t avSetSpeed(AvHandle** handle, uint32_t speed, uint32_t value);
DEVIO_API uint32_t avNeedCodecInfoSet(AvHandle** handle, uint32_t mask);
DEVIO_API uint32_t avGetAVCodecInfo(AvHandle** handle, uint32_t mask, uint32_t flags, void* record);
DEVIO_API uint32_t avSetAVCodecInfo(AvHandle** handle, uint32_t mask, uint32_t flags, void* record);
DEVIO_API uint32_t avSetMode(AvHandle** handle, MEDIACMD* cmd);
/* avFrame and avStatus take the handle by value; null means the
 * process-wide handle (the first one opened while none was recorded). */
DEVIO_API uint32_t avFrame(AvHandle* handle, uint32_t mask, uint32_t flags, AvFrameStatus* status, uint32_t value);
DEVIO_API uint32_t avStatus(AvHandle* handle, uint32_t mask, uint32_t flags);
DEVIO_API uint32_t avGetMemAvail(AvHandle** handle, uint32_t mask, uint32_t flags);
DEVIO_API uint32_t avGetRecFrame(AvHandle** handle, uint32_t mask, uint32_t flags, DFRAME** out);
DEVIO_API uint32_t avPutRecFrame(AvHandle** handle, uint32_t mask, uint32_t flags, DFRAME* frame);
DEVIO_API uint32_t avFreeFrame(AvHandle** handle, uint32_t mask, uint32_t flags, DFRAME* frame);
DEVIO_API uint32_t avGetPlayFrame(AvHandle** handle, uint32_t mask, uint32_t flags, DFRAME** out, uint32_t size);
DEVIO_API uint32_t avPutPlayFrame(AvHandle** handle, uint32_t mask, uint32_t flags, DFRAME** frame, uint32_t value);
/* Counts; 0 on any error. */
DEVIO_API uint32_t avBufsInRecQ(AvHandle** handle, uint32_t mask, uint32_t flags);
DEVIO_API uint32_t avBufsInPlayQ(AvHandle** handle, uint32_t mask, uint32_t flags);
/* Saves (mode 6) or loads the board settings file. The text outputs of a
 * load (clip file, edit-list name, record folder) must hold 260 bytes. */
DEVIO_API uint32_t avSetXMLFile(AvHandle** handle, char* settingsFile, char* clipFile, char* edlName,
                                char* recordFolder, uint32_t mode, uint32_t noApply, uint32_t* clipMode);
/* Serial control port of the process-wide handle's first video board. */
DEVIO_API uint32_t avComExists(void);
DEVIO_API uint32_t avComOpen(void);
DEVIO_API uint32_t avComClose(void);
DEVIO_API uint32_t avComWrite(void* buffer, uint32_t length, uint32_t value);
DEVIO_API uint32_t avComRead(void* buffer, uint32_t length, uint32_t value);
DEVIO_API uint32_t avComFlush(uint8_t a, uint8_t b);
DEVIO_API uint32_t avGetCurMs(void);
DEVIO_API AvBoardList* avGetAllBoards(AvBoardList* list);
DEVIO_API uint32_t avReleaseAllBoards(AvBoardList* list);
DEVIO_API uint32_t avGetActiveBoard(void);
DEVIO_API uint32_t avSetActiveBoard(uint32_t code);
DEVIO_API uint32_t avOpenNmos(AvHandle** handle);
DEVIO_API uint32_t avCloseNmos(AvHandle** handle);

#endif
