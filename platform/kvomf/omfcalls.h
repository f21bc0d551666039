// Stands in for the OMF Interchange Toolkit's C calls (omfs*, omfi*, omfm* and the maker's kvomfi*), over kvomf's model.
//
// Handles are opaque and checked on every call: a stale, foreign or null
// handle gives OM_ERR_BAD_HANDLE, never a dereference. Every call returns
// an omfErr_t, 0 on success. Text goes into the caller's buffers, cut to
// their size and always terminated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t omfErr_t;
typedef int32_t omfInt32;
typedef uint32_t omfUInt32;
typedef int64_t omfInt64;
typedef int16_t omfInt16;
typedef uint16_t omfUInt16;
typedef int32_t omfBool;
typedef int64_t omfLength_t;
typedef int64_t omfPosition_t;
typedef uint32_t omfTrackID_t;

enum {
  OM_ERR_NONE = 0,
  OM_ERR_BADOPEN = 28,             // the file cannot be opened or is not an OMF Interchange file
  OM_ERR_RAISED = 41,              // a failure inside the call (write refused, allocation)
  OM_ERR_MEDIA_NOT_FOUND = 53,     // the track has no usable media
  OM_ERR_INVALID_LOCATOR = 89,     // a locator of a kind the toolkit does not know
  OM_ERR_END_OF_DATA = 91,         // reading reached the end of the samples
  OM_ERR_NO_MORE_OBJECTS = 150,    // an iterator has nothing more to give
  OM_ERR_MEDIA_CANNOT_OPEN = 177,  // sound media that cannot be opened as asked
  OM_ERR_NULL_PARAM = 201,         // a required pointer argument is null
  OM_ERR_BAD_HANDLE = 202,         // not a live handle of this toolkit (or of another kind)
  OM_ERR_SMALL_BUFFER = 203,       // the caller's buffer cannot hold the sample
  OM_ERR_BAD_ARGUMENT = 204,       // an index, count or kind out of range
  OM_ERR_NOT_READABLE = 205,       // a read call on a file being written, or the reverse
};

typedef struct omfSession* omfSessionHdl_t;
typedef struct omfFile* omfHdl_t;
typedef struct omfNode* omfObject_t;   // mobs, tracks, segments, datakinds, locators
typedef omfObject_t omfMobObj_t;
typedef omfObject_t omfMSlotObj_t;
typedef omfObject_t omfSegObj_t;
typedef omfObject_t omfDDefObj_t;
typedef omfObject_t omfLocatorObj_t;
typedef struct omfIterate* omfIterHdl_t;
typedef struct omfMedia* omfMediaHdl_t;

typedef struct {
  omfInt32 numerator;
  omfInt32 denominator;
} omfRational_t;

typedef struct {
  omfInt32 startFrame;
  omfInt32 drop;   // 0 non-drop, 1 drop
  omfUInt16 fps;
} omfTimecode_t;

typedef enum {
  kCompMob = 0,
  kMasterMob = 1,
  kFileMob = 2,
  kTapeMob = 3,
  kFilmMob = 4,
  kPrimaryMob = 5,
  kAllMob = 6,
} omfMobKind_t;

enum { kNoSearch = 0, kByMobID = 1, kByMobKind = 2, kByName = 3 };

typedef struct {
  omfInt32 prefix;
  omfUInt32 major;
  omfUInt32 minor;
} omfUID_t;

typedef struct {
  omfInt32 searchTag;
  union {
    omfMobKind_t mobKind;
    omfUID_t mobID;
    const char* name;
  } tags;
} omfSearchCrit_t;

typedef enum { kLocatorDOS = 1, kLocatorUnix = 2, kLocatorUnknown = 0 } omfClassKind_t;

typedef struct {
  omfInt32 x, y, width, height;
} omfRect_t;

// A video-format operation: a code and its 16-byte value (words, a
// rectangle or bytes); an array of them ends with code 0.
typedef struct {
  omfInt32 opcode;
  omfInt32 pad;
  union {
    omfInt32 words[4];
    omfRect_t rect;
    uint8_t bytes[16];
  } operand;
} omfVideoMemOp_t;

enum {
  kOmfVFmtEnd = 0,
  kOmfPixelFormat = 1,     // 1 RGB, 2 component video
  kOmfFrameLayout = 2,     // 0 to 3
  kOmfFieldDominance = 3,
  kOmfStoredRect = 4,
  kOmfDisplayRect = 5,
  kOmfSampledRect = 6,
  kOmfRGBCompLayout = 16,
  kOmfRGBCompSizes = 17,
  kOmfCDCICompWidth = 21,
  kOmfCDCIHorizSubsampling = 22,
  kOmfCDCIColorSiting = 23,
  kOmfCDCIBlackLevel = 24,
  kOmfCDCIWhiteLevel = 25,
  kOmfCDCIColorRange = 26,
  kOmfCDCIPadBits = 27,
};

// Called when media data of a file mob is not in the file: gets the file
// handle and the file mob; a non-zero result leaves the media unopened.
typedef omfErr_t (*omfLocatorFailureCB)(omfHdl_t file, omfMobObj_t fileMob);

// The AVR format selection of kvomfiAvrGetInfoStruct.
typedef struct {
  omfUInt32 index;
  omfUInt32 variant;
  const char* name;
} kvomfiAvrFormat_t;

// Sessions, files, memory.
omfErr_t omfsBeginSession(const void* productId, omfSessionHdl_t* session);
omfErr_t omfsEndSession(omfSessionHdl_t session);
omfErr_t omfmInit(omfSessionHdl_t session);
omfErr_t kvomfiRegisterCodecs(omfSessionHdl_t session);
omfErr_t omfsOpenFile(const char* path, omfSessionHdl_t session, omfHdl_t* file);
omfErr_t omfsCloseFile(omfHdl_t file);
omfErr_t omfsFileGetRev(omfHdl_t file, omfInt32* revision);
void* omfsMalloc(size_t size);
void omfsFree(void* p);
omfErr_t omfsTruncInt64toInt32(omfInt64 in, omfInt32* out);
omfErr_t omfmLocatorFailureCallback(omfHdl_t file, omfLocatorFailureCB callback);

// The object model.
omfErr_t omfiDatakindLookup(omfHdl_t file, const char* name, omfDDefObj_t* datakind, omfErr_t* status);
omfErr_t omfiIteratorAlloc(omfHdl_t file, omfIterHdl_t* iter);
omfErr_t omfiIteratorClear(omfHdl_t file, omfIterHdl_t iter);
omfErr_t omfiIteratorDispose(omfHdl_t file, omfIterHdl_t iter);
omfErr_t omfiGetNumMobs(omfHdl_t file, omfMobKind_t kind, omfInt32* count);
omfErr_t omfiGetNextMob(omfIterHdl_t iter, const omfSearchCrit_t* criterion, omfMobObj_t* mob);
omfErr_t omfiMobGetNumTracks(omfHdl_t file, omfMobObj_t mob, omfInt32* count);
omfErr_t omfiMobGetNextTrack(omfIterHdl_t iter, omfMobObj_t mob, const omfSearchCrit_t* criterion,
                             omfMSlotObj_t* track);
omfErr_t omfiTrackGetInfo(omfHdl_t file, omfMobObj_t mob, omfMSlotObj_t track, omfRational_t* editRate,
                          omfInt32 nameSize, char* name, omfPosition_t* origin, omfTrackID_t* trackId,
                          omfSegObj_t* segment);
omfErr_t omfiComponentGetInfo(omfHdl_t file, omfSegObj_t component, omfDDefObj_t* datakind, omfLength_t* length);
omfErr_t omfiIsTimecodeKind(omfHdl_t file, omfDDefObj_t datakind, omfInt32 matchKind, omfBool* result);
omfErr_t omfiTimecodeGetInfo(omfHdl_t file, omfSegObj_t segment, omfDDefObj_t* datakind, omfLength_t* length,
                             omfTimecode_t* timecode);
omfErr_t omfiMobGetInfo(omfHdl_t file, omfMobObj_t mob, omfUID_t* id, omfInt32 nameSize, char* name,
                        void* lastModified, void* created);
// The first mob of `kind` (kFileMob or kTapeMob) that a mob's track
// plays from; OM_ERR_MEDIA_NOT_FOUND when its clips reach none.
omfErr_t omfiMobSearchSource(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, omfPosition_t offset,
                             omfMobKind_t kind, const omfSearchCrit_t* criterion, omfMobObj_t* source);
enum { OMMOBJMobID = 66 };
omfErr_t omfsReadUID(omfHdl_t file, omfObject_t object, omfInt32 property, omfUID_t* id);
omfErr_t omfiMobGetNextComment(omfIterHdl_t iter, omfMobObj_t mob, omfInt32 categorySize, char* category,
                               omfInt32 textSize, char* text);

// Media.
omfErr_t omfmOffsetToTimecode(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, omfPosition_t offset,
                              omfTimecode_t* timecode);
omfErr_t omfmGetNumChannels(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, const omfSearchCrit_t* criterion,
                            omfDDefObj_t datakind, omfInt16* count);
omfErr_t omfmMobGetTapeName(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, omfInt32 size, char* name);
omfErr_t omfmMediaOpen(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, const omfSearchCrit_t* criterion,
                       omfInt32 openMode, omfInt32 compress, omfMediaHdl_t* media);
omfErr_t omfmMediaMultiOpen(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, const omfSearchCrit_t* criterion,
                            omfInt32 openMode, omfInt32 compress, omfMediaHdl_t* media);
omfErr_t omfmMediaClose(omfMediaHdl_t media);
omfErr_t omfmMediaGetCodecID(omfMediaHdl_t media, const char** codecId);
omfErr_t omfmGetVideoInfo(omfMediaHdl_t media, omfInt32* layout, omfInt32* fieldWidth, omfInt32* fieldHeight,
                          omfRational_t* editRate, omfInt16* bitsPerPixel, omfInt32* signal);
omfErr_t omfmGetVideoInfoArray(omfMediaHdl_t media, omfVideoMemOp_t* ops);
omfErr_t omfmGetVideoTopField(omfMediaHdl_t media, omfInt32* topField);
omfErr_t omfmGetDisplayRect(omfMediaHdl_t media, omfRect_t* rect);
// Private media data of JPEG and TIFF pictures: 4 bytes give the JPEG
// table id, 8 bytes the table id and the TIFF kind (native byte order).
omfErr_t omfmGetPrivateMediaData(omfMediaHdl_t media, omfInt32 size, void* data);
omfErr_t omfmIsMediaDataPresent(omfHdl_t file, omfMobObj_t fileMob, omfBool* present);
omfErr_t omfmGetSampleCount(omfMediaHdl_t media, omfLength_t* count);
omfErr_t omfmGetSampleFrameSize(omfMediaHdl_t media, omfDDefObj_t datakind, omfPosition_t position,
                                omfLength_t* size);
omfErr_t omfmGetAudioInfo(omfMediaHdl_t media, omfRational_t* rate, omfInt32* bitsPerSample, omfInt32* channels);
omfErr_t omfmGotoFrameNumber(omfMediaHdl_t media, omfInt64 position);
omfErr_t omfmReadDataSamples(omfMediaHdl_t media, omfInt32 samples, omfInt32 bufferSize, void* buffer,
                             omfUInt32* bytesRead);
omfErr_t omfmReadRawData(omfMediaHdl_t media, omfInt32 samples, omfInt32 bufferSize, void* buffer,
                         omfUInt32* bytesRead, omfUInt32* samplesRead);
omfErr_t omfmMobGetNumLocators(omfHdl_t file, omfMobObj_t fileMob, omfInt32* count);
omfErr_t omfmMobGetNextLocator(omfIterHdl_t iter, omfMobObj_t fileMob, omfLocatorObj_t* locator);
omfErr_t omfmLocatorGetInfo(omfHdl_t file, omfLocatorObj_t locator, omfClassKind_t* kind, omfInt32 pathSize,
                            char* path);

// Writing. A created file takes mobs and samples as they come; its table
// of contents is written by omfsCloseFile, which fails (OM_ERR_RAISED)
// when the file cannot be finished. Sound samples are handed over as the
// file stores them (big-endian for AIFC).
omfErr_t omfsCreateFile(const char* path, omfSessionHdl_t session, omfInt32 revision, omfHdl_t* file);
omfErr_t omfmMasterMobNew(omfHdl_t file, const char* name, omfBool isPrimary, omfMobObj_t* mob);
omfErr_t omfmFileMobNew(omfHdl_t file, const char* name, omfRational_t editRate, const char* codecId,
                        omfMobObj_t* mob);
omfErr_t omfmTapeMobNew(omfHdl_t file, const char* name, omfMobObj_t* mob);
omfErr_t omfmVideoMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t masterTrack, omfMobObj_t fileMob,
                              omfInt32 compress, omfRational_t editRate, omfInt32 storedHeight, omfInt32 storedWidth,
                              omfInt32 layout, omfRational_t aspect, omfMediaHdl_t* media);
omfErr_t omfmAudioMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t masterTrack, omfMobObj_t fileMob,
                              omfRational_t sampleRate, omfInt32 compress, omfInt32 bitsPerSample,
                              omfInt32 channels, omfMediaHdl_t* media);
// Private data of written pictures: 8 bytes (JPEG table id, TIFF kind)
// or the 624-byte AVR information record.
omfErr_t omfmCodecSendPrivateData(omfMediaHdl_t media, omfInt32 size, const void* data);
omfErr_t omfmWriteDataSamples(omfMediaHdl_t media, omfInt32 samples, const void* data, omfUInt32 bytes);
omfErr_t omfmMobAddTimecodeClip(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate, omfTrackID_t trackId,
                                omfTimecode_t timecode, omfLength_t length);
omfErr_t omfmMobAddPhysSourceRef(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate, omfTrackID_t trackId,
                                 omfDDefObj_t datakind, omfMobObj_t sourceMob, omfPosition_t sourceOffset,
                                 omfTrackID_t sourceTrack, omfLength_t length);
omfErr_t omfmMobAddNilReference(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, omfLength_t length,
                                omfDDefObj_t datakind, omfRational_t editRate);
omfErr_t omfmMobValidateTimecodeRange(omfHdl_t file, omfMobObj_t mob, omfDDefObj_t datakind, omfTrackID_t trackId,
                                      omfRational_t editRate, omfPosition_t offset, omfLength_t length);
omfErr_t omfmMobAddDOSLocator(omfHdl_t file, omfMobObj_t fileMob, const char* path);
omfErr_t omfmMobAddUnixLocator(omfHdl_t file, omfMobObj_t fileMob, const char* path);

// The stored form of written pictures: operations of the video-format
// list (layout, stored and display rectangles, component sizes, CDCI
// component width and subsampling), applied all or none.
omfErr_t omfmPutVideoInfoArray(omfMediaHdl_t media, const omfVideoMemOp_t* ops);
// The form of the pictures the caller hands over or reads: frame layout,
// field dominance, pixel kind and RGB component order and sizes only.
omfErr_t omfmSetVideoMemFormat(omfMediaHdl_t media, const omfVideoMemOp_t* ops);
// First coded line of the first field and the field mode (0 to 2).
omfErr_t omfmSetVideoLineMap(omfMediaHdl_t media, omfInt32 firstLine, omfInt32 fieldMode);
// The displayed part of the stored picture; it must lie inside it.
omfErr_t omfmSetDisplayRect(omfMediaHdl_t media, omfRect_t rect);
// The file mob's sound lies in an AIFF or WAVE file of its own, already
// written: its rate, sample size, channels and length become the
// descriptor's. `pathSize` counts the terminating NUL.
omfErr_t omfmImportRawRef(omfHdl_t file, omfMobObj_t fileMob, const char* path, omfInt32 pathSize);
// An AIFF or WAVE file opened as a read file holding one file mob (track 1
// sound) whose raw data are the file's samples as stored.
omfErr_t omfsOpenRawFile(const char* path, omfInt32 pathSize, omfSessionHdl_t session, omfHdl_t* file);

// The maker's own: AVR formats and JPEG tables.
omfErr_t kvomfiAvrGetFormatData(omfUInt32 index, omfInt32 variant, const char** name, omfInt32* width,
                                omfInt32* height, omfInt32* fieldsPerFrame, omfInt32* topLines);
// Picture media of an AVR format (by name, else by index, and variant):
// stored size, fields and top lines from the format table, JPEG tables
// from its information record; signal 1 or 2.
omfErr_t kvomfiAvrVideoMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t masterTrack,
                                   omfMobObj_t fileMob, omfRational_t editRate, const kvomfiAvrFormat_t* format,
                                   omfInt32 signal, omfMediaHdl_t* media);
omfErr_t kvomfiAvrGetInfoStruct(const kvomfiAvrFormat_t* format, uint8_t info[624]);
omfErr_t kvomfiGetJPEGTables(omfMediaHdl_t media, omfInt32 table, uint8_t quant[64], uint8_t ac[178],
                             uint8_t dc[28]);

#ifdef __cplusplus
}
#endif
