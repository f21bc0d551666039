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

// Clip folders. Kinds, checked in this order (names in any letter case):
//   4 dkvP2Atom     CONTENTS/VIDEO/<id>.MXF named by CONTENTS/CLIP/<id>.XML
//   5 dkvP2OP1b     CONTENTS/AVCLIP/*.MXF
//   9 dkvCanonXF    CONTENTS/CLIPS###/<clip>/*.MXF, each clip's first part
//   6 dkvXDCam      Clip/*.MXF
//  13 dkvGF         VIDEO/*.MXF beside an AUDIO folder
//   3 dkvXAVCS      [PRIVATE/]M4ROOT/CLIP/*.MP4
//   1 dkvAVCHD      [PRIVATE/]AVCHD/BDMV/STREAM/*.MTS
//   2 dkvBDMV       BDMV/STREAM/*.m2ts or *.MTS
//  15 dkvRed        *.RDM/*.RDC/*.R3D (the folder itself may be the .RDM or
//                   .RDC), each clip folder's first .R3D
//  12 dkvGemini     GEMINI/<clip>/ pictures, each clip folder's first
//  14 dkvArriRaw    *.ari, 11 dkvCodex *.arx, 8 dkvC500 *.rmf,
//  10 dkvGVJpeg2000 *.j2c or *.j2k: frame files in the folder or in its clip
//                   folders; the first file of each numbered run
//   7 dkvHDV        *.m2t
//  16 dkvHasSequences two pictures of one numbered run (the run's first)
//   0 dkvFileDir    any other folder: its files.
// dkvCheckDir answers 0xFFFFFFFF for a path that is not a folder;
// dkvOpenDir null for a kind outside the table.
typedef struct DKVDIR* DKVHANDLE;
uint32_t dkvCheckDir(const char* path, char separator, uint32_t flags);
DKVHANDLE dkvOpenDir(const char* path, char separator, uint32_t kind, uint32_t flags);
uint32_t dkvGetTotalFiles(DKVHANDLE d);
// The clip's path into out (capacity bytes with the NUL); 0, or -1 for an
// index past the end or a path that does not fit.
uint32_t dkvGetFilePath(DKVHANDLE d, uint32_t index, char* out, uint32_t capacity);
void dkvCloseDir(DKVHANDLE d);
// Pictures of a numbered run (name, digits, a picture extension).
// dkvCheckSequence: non-zero when another picture of the same run lies in
// the file's folder. dkvGetBaseName: the name before the digits
// ("frame_0001.tif" gives "frame_") into out (capacity bytes with the NUL);
// non-zero on success, 0 for a name of no run or a base that does not fit.
uint32_t dkvCheckSequence(const char* path);
uint32_t dkvGetBaseName(const char* path, char* out, uint32_t capacity);

} // extern "C"
