// Host calls of the console tools beside the media-file interface: JPEG
// picons of a frame, scene changes found in decoded luma and chroma
// differences, and the clips of camera-card and clip folders.
#pragma once

#include <stdint.h>

#include "clipcore.h"

extern "C" {

// Writes frame `frame` of a source as a JPEG file. The handle is used when
// given (its picture layout is put back afterwards), else the source path
// is opened for the call. widthPercent and heightPercent scale the picture
// (0 is taken as 100); quality 0 is the default (95). Answers 0; -1 for bad
// arguments, 2 when the source cannot be opened or read, 3 when the JPEG
// cannot be written.
uint32_t mfCreatePiconMF(MFHANDLE h, const char* source, const char* piconPath, uint32_t frame, uint32_t reserved,
                         uint32_t widthPercent, uint32_t heightPercent, uint32_t quality);

// Scene-change callback: the change score (0-100), and the frame number and
// its timecode (a frame count). A non-zero answer stops the detection.
typedef uint32_t (*MFSCENECALLBACK)(int32_t change, const uint32_t pair[2]);
// Reads every frame of the source decoded and reports a scene change where
// the score - the smaller of the frame's mean absolute difference to the one
// before (in percent of the sample range) and how much that difference
// changed - reaches the threshold (the way ffmpeg's scdet filter scores).
// Answers 0; 2 when the source cannot be opened or read; -1 for bad arguments.
uint32_t mfSceneDetect(const char* source, uint32_t reserved, MFSCENECALLBACK callback, uint32_t threshold,
                       uint32_t flags);

// Clip folders. Kinds: 0 dkvFileDir (plain folder), 4 dkvP2Atom (P2 card:
// CONTENTS/VIDEO, CONTENTS/CLIP), 6 dkvXDCam (XDCAM card: Clip/*.MXF),
// 16 dkvHasSequences (picture sequences); the other kinds of the tools'
// table are not recognised. dkvCheckDir answers 0xFFFFFFFF for a path that
// is not a folder.
typedef struct DKVDIR* DKVHANDLE;
uint32_t dkvCheckDir(const char* path, char separator, uint32_t flags);
DKVHANDLE dkvOpenDir(const char* path, char separator, uint32_t kind, uint32_t flags);
uint32_t dkvGetTotalFiles(DKVHANDLE d);
// The clip's path into out (capacity bytes with the NUL); 0, or -1 for an
// index past the end or a path that does not fit.
uint32_t dkvGetFilePath(DKVHANDLE d, uint32_t index, char* out, uint32_t capacity);
void dkvCloseDir(DKVHANDLE d);

} // extern "C"
