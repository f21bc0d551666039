// Our transcode engine Tranzel: converts one media file, read through the
// media-file host clipcore (decoded pictures and PCM audio), into another
// file type and codec, encoded by FFmpeg's libraries on a worker thread and
// muxed by them, or for MXF by our OP1a writer plug-in through the host.
// File types carry the suite's file-type codes, codecs their four-character
// codes (first character in the highest byte).
//
// File types (list index: file ID, extensions, codecs):
//   1: 164 QuickTime "*.mov;*.mp4" - 'apcn' ProRes 422, 'apch' ProRes 422 HQ,
//      'avc1' H.264, '2vuy' 8-bit 4:2:2, 'v210' 10-bit 4:2:2, and the
//      codecs both types offer
//   2: 172 MXF OP1a "*.mxf" - 'mpg2' MPEG-2 4:2:2, and the codecs both offer
//   3: 192 XDCAM HD422 "*.mxf" - 'mpg2' MPEG-2 4:2:2 50 Mb/s CBR, GOP 12, at
//      1280x720 or 1920x1080 (fields kept), coded by FFmpeg and written by
//      the XDCAM HD422 plug-in with the first pair in 24-bit channels
//   4: 110 XDCAM IMX "*.mxf" - 'mD10' IMX 50: MPEG-2 4:2:2 intra 50 Mb/s
//      CBR at 720x608 (the picture scaled to 720x576 under 32 black lines)
//      and 25 frames a second, coded by FFmpeg and written by the IMX
//      plug-in with the first pair in its 16-bit AES3 channels
//   5: 135 Avid OP-Atom "*.mxf" - 'AVdn' DNxHD, 'AVdh' DNxHR SQ, 'dvcp' and
//      'dvc ' DV25, coded by FFmpeg and written by the Avid direct plug-in
//      (OUT_V01.mxf, a 16-bit track file a channel, OUT.aaf)
//   then the types only the media plug-ins write (SGI movie, IfxArc).
// Codecs of both types: 'AVdn' DNxHD (pictures scaled to 1280x720, or to
// 1920x1080 above 720 lines; the data rate asked for when DNxHD has it for
// the raster and rate, else the lowest it has), 'AVdh' DNxHR SQ (any size),
// DV at 720x576 and 25 frames a second ('dvcp' DV25, 'dv5p' DVCPRO 50) or
// 720x480 at 30000/1001 ('dvc ' DV25, 'dv5n' DVCPRO 50); DV refuses other
// rates with kTzlErrCodec.
// Audio of the first channel pair goes along as 16-bit PCM (in MXF as one
// track of 24-bit samples, the OP1a writer's width), in the output
// or, with option 14 (or 15), in WAV files beside it: <output stem>.wav
// with the pair, or <stem>_A1.wav and <stem>_A2.wav one channel each.
#pragma once

#include <stdint.h>

extern "C" {

typedef struct TZLENGINE* TZLHANDLE;

TZLHANDLE tzlOpen(void);
// Waits for a running translation to end, then frees the engine.
void tzlClose(TZLHANDLE engine, uint32_t reserved);

// File type at list index (1 on; 0 reads as 1): its file ID, its extension
// list ("*.mov;*.mp4"), short name and description (buffers of 1024, 260
// and 260 bytes, any may be null). -1 past the end.
int32_t tzlFilesSupported(uint32_t index, char* extensions, char* shortName, char* description, uint32_t* flags,
                          uint32_t* reserved);
// Codec j of a file type: its code, name and description (260 bytes each).
// -1 past the end or for an unknown file type.
int32_t tzlGetCodecs(TZLHANDLE engine, int32_t fileId, uint32_t j, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved);

// Input frames [start, end) of path; output path with codec and file ID.
// 0, or -1 for bad arguments.
int32_t tzlAddInput(TZLHANDLE engine, const char* path, int32_t start, int32_t end, uint32_t a, uint32_t b);
int32_t tzlAddOutput(TZLHANDLE engine, const char* path, uint32_t codec, int32_t fileId, uint32_t a);

// Options: 0 rate scale, 1 rate, 2 vertical size, 3 horizontal size, 4 bit
// depth, 6 quality, 7 data rate (bits a second), 8 key-frame distance,
// 10-13 audio rate, sample size, channels, quality, 14 separate audio
// file, 15 dual mono audio files (1 on; file ID 1, codec 1).
// -1 leaves an option at its default.
int32_t tzlGetCodecOptionDesc(TZLHANDLE engine, int32_t fileId, uint32_t codec, uint32_t option, int32_t* defaultValue,
                              int32_t* minValue, int32_t* maxValue);
int32_t tzlSetCodecOption(TZLHANDLE engine, int32_t fileId, uint32_t codec, uint32_t option, int32_t value);
int32_t tzlAllowXStream(TZLHANDLE engine, uint32_t allow);

// Starts the translation on the worker thread; 0 when it started.
int32_t tzlTranslate(TZLHANDLE engine);
// 0 to 1000; 1000 once the file is complete.
int32_t tzlTranslateProgress(TZLHANDLE engine);
// 0 while running and after success; the failure's code otherwise (set
// before the worker ends).
int32_t tzlTranslateError(TZLHANDLE engine);
// The reason of a failure, for messages.
const char* tzlTranslateErrorText(TZLHANDLE engine);

} // extern "C"

// Error codes.
constexpr int32_t kTzlErrInput = 0x1001;   // input does not open or read
constexpr int32_t kTzlErrOutput = 0x1002;  // output cannot be created or written
constexpr int32_t kTzlErrCodec = 0x1003;   // codec or file type not offered
constexpr int32_t kTzlErrEncode = 0x1004;  // encoder refused the pictures
constexpr int32_t kTzlErrSame = 0x1005;    // output is the input
