/* KVPreviewEngine: the preview engine's C interface. An engine opens a file
 * or a live stream through the media-file host, plays it to an output of
 * the hardware layer (the computer display or a board), and answers the
 * caller's polling for state, position, timecode and source properties.
 *
 * Handles: KVPreview_Open creates (or re-uses) the engine behind *handle;
 * KVPreview_Close destroys it. Every other call takes the handle first and
 * answers its no-engine value for a null handle (-1 unless noted).
 *
 * Texts and blocks the library allocates (KVPreview_SourceMetaDataSTR,
 * KVPreview_GetCurExtendedData) are freed with KVPreview_Free.
 *
 * Positions are frame numbers; for sources of 48, 50, 59 or 60 frames a
 * second whose timecode counts 24, 25 or 30 frames they count timecode
 * frames, half the source frames.
 *
 * Speeds are factors of normal speed (1.0 forward, negative reverse); in
 * command blocks they travel in 1/65520 units. */
#ifndef LUMRIX_KVPREVIEW_H
#define LUMRIX_KVPREVIEW_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "mediacmd.h"

#ifdef __cplusplus
#define KVPREVIEW_API extern "C" __attribute__((visibility("default")))
#else
#define KVPREVIEW_API extern __attribute__((visibility("default")))
#endif

typedef struct KVPreviewEngine* KVPREVIEW; /* opaque */

/* Play-mode word. */
#define KVPREVIEW_MODE_NORMAL 0x1u
#define KVPREVIEW_MODE_LOOP 0x2u
#define KVPREVIEW_MODE_PALINDROME 0x4u
#define KVPREVIEW_MODE_RAM 0x100u
#define KVPREVIEW_MODE_NO_VIDEO 0x01000000u
#define KVPREVIEW_MODE_NO_AUDIO 0x10000000u

/* Open flags. */
#define KVPREVIEW_OPEN_DISPLAY 0x40000000u     /* preview on the computer display */
#define KVPREVIEW_OPEN_WINDOW 0x40000100u      /* the caller's window is the output window */
#define KVPREVIEW_OPEN_AS_DISPLAY 0x20000000u  /* treat any output as the display */
#define KVPREVIEW_OPEN_DEFAULT 0x40000100u     /* what 0 and -1 stand for */

/* Results. */
#define KVPREVIEW_OK 0
#define KVPREVIEW_FAIL (-1)
#define KVPREVIEW_E_CANNOT_OPEN ((int32_t)0xE802300Cu)
#define KVPREVIEW_E_NO_MEMORY ((int32_t)0x8000FFFEu)

/* Transport states answered by KVPreview_CurState (the output's). */
#define KVPREVIEW_STATE_STOP 0
#define KVPREVIEW_STATE_PAUSE 1
#define KVPREVIEW_STATE_PLAY 2

/* Lifetime. */
KVPREVIEW_API int32_t KVPreview_Open(const wchar_t* path, void* window, int32_t playMode, uint32_t openFlags,
                                     KVPREVIEW* handle);
KVPREVIEW_API int32_t KVPreview_Close(KVPREVIEW engine);
/* Starts opening the local file path for a coming KVPreview_Open on a
 * thread of the library (the file's open and probe need no window), so a
 * program overlaps it with building its window. The next open of the same
 * path starts from it; an open of any other path, or a call with NULL,
 * closes it. A failed open ahead is repeated, and reported, by the open.
 * 0 when started (or, for NULL, closed), -1 for a path it cannot take. */
KVPREVIEW_API int32_t KVPreview_PrepareOpen(const wchar_t* path);
KVPREVIEW_API int32_t KVPreview_Free(void* unused, void* block);
KVPREVIEW_API int32_t KVPreviewUpdate(KVPREVIEW engine, int32_t a, int32_t b, int32_t c);

/* Transport. */
KVPREVIEW_API int32_t KVPreview_Play(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_PlayAtSpeed(KVPREVIEW engine, double speed);
KVPREVIEW_API int32_t KVPreview_PlayFromTo(KVPREVIEW engine, int32_t start, int32_t end, uint32_t flags, double speed);
KVPREVIEW_API int32_t KVPreview_FastForward(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_FastRewind(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_Pause(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_Seek(KVPREVIEW engine, int32_t frame);
KVPREVIEW_API int32_t KVPreview_SeekRelative(KVPREVIEW engine, int32_t offset);
KVPREVIEW_API int32_t KVPreview_Stop(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_Eject(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_Refresh(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_Reset(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetTrack(KVPREVIEW engine, int32_t track);
KVPREVIEW_API int32_t KVPreview_SetIn(KVPREVIEW engine, int32_t frame);
KVPREVIEW_API int32_t KVPreview_SetOut(KVPREVIEW engine, int32_t frame);
KVPREVIEW_API int32_t KVPreview_GetIn(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_GetOut(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetPlayMode(KVPREVIEW engine, uint32_t mode);
KVPREVIEW_API int32_t KVPreview_PlayMode(KVPREVIEW engine); /* null: 1 */
KVPREVIEW_API int32_t KVPreview_PlayModeSupported(KVPREVIEW engine, uint32_t mode);
KVPREVIEW_API int32_t KVPreview_SetReadMode(KVPREVIEW engine, int32_t mode);
/* Field-aware step by delta frames (fields of interlaced pictures when
 * allowFields is 1). */
KVPREVIEW_API int32_t KVPreview_StepFrames(KVPREVIEW engine, int32_t delta, int32_t allowFields);
KVPREVIEW_API int32_t KVPreview_SetMode(KVPREVIEW engine, MEDIACMD* cmd);

/* State. */
KVPREVIEW_API int32_t KVPreview_CurState(KVPREVIEW engine);
KVPREVIEW_API double KVPreview_CurSpeed(KVPREVIEW engine); /* null: -1.0 */
KVPREVIEW_API int32_t KVPreview_CurTrack(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_CurTcType(KVPREVIEW engine, int32_t which);
KVPREVIEW_API int32_t KVPreview_Duration(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_LastFrame(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_Tracks(KVPREVIEW engine);
/* text, when given, receives the timecode text (at least 32 bytes). */
KVPREVIEW_API int32_t KVPreview_CurPosition(KVPREVIEW engine, char* text);
KVPREVIEW_API int32_t KVPreview_CurTC(KVPREVIEW engine, int32_t which, char* text);
KVPREVIEW_API int32_t KVPreview_CurUB(KVPREVIEW engine, int32_t which, char* text);
KVPREVIEW_API int32_t KVPreview_CurDATA(KVPREVIEW engine, int32_t which, int32_t* out);
KVPREVIEW_API int32_t KVPreview_GetCurExtendedData(KVPREVIEW engine, void** data, int32_t* size);

/* Source. */
KVPREVIEW_API int32_t KVPreview_SourceHeight(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceWidth(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceAspectRatio(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceBitDepth(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceRate(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceScale(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceFourCC(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceBitRate(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceVideoBitRate(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceAudioBitRate(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceFrameSize(KVPREVIEW engine); /* null: 0 */
KVPREVIEW_API int32_t KVPreview_SourceVideoFrameType(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceAudioFourCC(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceAudioFrequency(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceAudioBitsPerSample(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SourceVideoChannels(KVPREVIEW engine);              /* null: 0 */
KVPREVIEW_API int32_t KVPreview_SourceAudioChannels(KVPREVIEW engine, int32_t* out); /* null: 0 */
/* text must hold 4096 bytes. */
KVPREVIEW_API int32_t KVPreview_SourceFileName(KVPREVIEW engine, char* text);
/* *text: a wide text allocated by the library (free with KVPreview_Free). */
KVPREVIEW_API int32_t KVPreview_SourceMetaDataSTR(KVPREVIEW engine, int32_t id, wchar_t** text);
KVPREVIEW_API int32_t KVPreview_SourceMetaDataDWORD(KVPREVIEW engine, int32_t id, int32_t* out);

/* Picture and sound adjustments. */
KVPREVIEW_API int32_t KVPreview_VideoTBCSetup(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetVideoTBCSetup(KVPREVIEW engine, int32_t value);
KVPREVIEW_API int32_t KVPreview_VideoTBCVideo(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetVideoTBCVideo(KVPREVIEW engine, int32_t value);
KVPREVIEW_API int32_t KVPreview_VideoTBCHue(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetVideoTBCHue(KVPREVIEW engine, int32_t value);
KVPREVIEW_API int32_t KVPreview_VideoTBCChroma(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetVideoTBCChroma(KVPREVIEW engine, int32_t value);
KVPREVIEW_API double KVPreview_VideoTBCGamma(KVPREVIEW engine); /* null: -1.0 */
KVPREVIEW_API int32_t KVPreview_SetVideoTBCGamma(KVPREVIEW engine, double value);
KVPREVIEW_API int32_t KVPreview_SetVideoLUT(KVPREVIEW engine, int32_t lut);
KVPREVIEW_API int32_t KVPreview_AudioOutputLevel(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetAudioOutputLevel(KVPREVIEW engine, int32_t value);
KVPREVIEW_API int32_t KVPreview_AudioBassLevel(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetAudioBassLevel(KVPREVIEW engine, int32_t value);
KVPREVIEW_API int32_t KVPreview_AudioTrebleLevel(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetAudioTrebleLevel(KVPREVIEW engine, int32_t value);
/* -2 when a pointer is missing. */
KVPREVIEW_API int32_t KVPreview_AudioLevels(KVPREVIEW engine, int32_t pair, int32_t* a, int32_t* b, int32_t* c,
                                            int32_t* d);
KVPREVIEW_API int32_t KVPreview_AudioLoudness(KVPREVIEW engine, int32_t selector, int32_t* out);

/* Output window (null: TargetRect -1, Top/Left 0, Width 1920, Height 1080). */
KVPREVIEW_API int32_t KVPreview_TargetRect(KVPREVIEW engine, int32_t left, int32_t top, int32_t width, int32_t height);
KVPREVIEW_API int32_t KVPreview_TargetTop(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_TargetLeft(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_TargetWidth(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_TargetHeight(KVPREVIEW engine);
KVPREVIEW_API int32_t KVPreview_SetTargetAspectRatio(KVPREVIEW engine, int32_t code);
KVPREVIEW_API int32_t KVPreview_SetPictureOffset(KVPREVIEW engine, int32_t x, int32_t y);
KVPREVIEW_API int32_t KVPreview_SetWindowName(KVPREVIEW engine, const char* name);
KVPREVIEW_API int32_t KVPreview_SetNoSilence(KVPREVIEW engine, int32_t value);
KVPREVIEW_API int32_t KVPreview_IsDisplayOutput(KVPREVIEW engine);
/* 1 while an output is open, 0 when none could be opened (the source is
   still read), -1 for a bad handle. */
KVPREVIEW_API int32_t KVPreview_HasOutput(KVPREVIEW engine);

/* Snapshot: a 32-bit bitmap file of a frame (-1 = the current one). */
KVPREVIEW_API int32_t KVPreview_SaveCurFrame(KVPREVIEW engine, const wchar_t* path, int32_t frame);

#endif
