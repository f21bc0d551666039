// The media plug-in interface: what every kvx_<format>.k3q exports and
// implements, and what the media-file host relies on. The host's base class
// CAMediaFile keeps its 84 virtual operations in the fixed order below (the
// host calls them through the table, so the order is part of the contract;
// plug-ins append their own operations only behind the last one). The base's
// implementation lives in the host library (platform/clipcore).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dframe.h"
#include "mediacmd.h"
#include "xjqrecords.h"

struct KV_OVERLAPPED; // positioned I/O request of the utility library

#define MF_INTERFACE_VERSION 23u

// ---------------------------------------------------------------------------
// File-type record: one per file type a plug-in offers, copied out byte for
// byte by xCheckVersionAndFile.
#pragma pack(push, 4)
typedef struct FILETYPEINFO {
  uint32_t fileType;       // system-wide file-type code
  uint32_t reserved0;      // 0
  const char* patterns;    // "*.ext;*.ext"
  const char* shortName;
  const char* longName;
  uint32_t flags1;         // FTI_* capabilities
  uint32_t flags2;         // top byte: preference among plug-ins claiming a pattern
  uint8_t reserved[16];    // 0
} FILETYPEINFO;
#pragma pack(pop)
static_assert(sizeof(FILETYPEINFO) == 56, "FILETYPEINFO size");
static_assert(offsetof(FILETYPEINFO, patterns) == 8, "FILETYPEINFO patterns");
static_assert(offsetof(FILETYPEINFO, shortName) == 16, "FILETYPEINFO shortName");
static_assert(offsetof(FILETYPEINFO, longName) == 24, "FILETYPEINFO longName");
static_assert(offsetof(FILETYPEINFO, flags1) == 32, "FILETYPEINFO flags1");
static_assert(offsetof(FILETYPEINFO, flags2) == 36, "FILETYPEINFO flags2");
static_assert(offsetof(FILETYPEINFO, reserved) == 40, "FILETYPEINFO reserved");

#define FTI_READ 0x1u
#define FTI_WRITE 0x2u
#define FTI_SEQUENCE 0x10u // numbered files of the type form one clip
#define FTI_VIDEO 0x20u
#define FTI_AUDIO 0x40u
#define FTI_PREFERENCE(flags2) (((uint32_t)(flags2)) >> 24)
#define FTI_PREFERENCE_WORD(rank) (((uint32_t)(rank)) << 24)

// xCheckVersionAndFile: probe flag of a file that is to be created.
#define MF_CHECK_CREATE 0x40000000u
// xCheckVersionAndFile: probe flag of a web name the caller opens by this
// plug-in's type code (a store's object named by its identifier, say), so
// a probe that passes over other web names without a request looks at it.
#define MF_CHECK_BY_CODE 0x20000000u
// CheckFile answers.
#define MF_CHECK_TAKE 0u
#define MF_CHECK_REFUSE 0xFFFFFFFFu

// File-type word of an open: 0 or this bit lets the host choose the plug-in.
#define MF_TYPE_HOST_PICKS 0x80000000u

// Access words of Open (the Windows generic rights).
#define MF_ACCESS_READ 0x80000000u
#define MF_ACCESS_WRITE 0x40000000u

// xMediaFile commands.
enum : uint32_t {
  MFX_CREATE = 0,
  MFX_OPEN = 1,
  MFX_CLOSE = 2,
  MFX_DELETE = 0x7FFFFFFDu,
  MFX_GET_OPEN_FLAGS = 0x7FFFFFFEu,
  MFX_GET_FILE_NAME = 0x7FFFFFFFu,
};
#define MFX_ERR_NO_ARGUMENT ((intptr_t)-33)

// Read and write request types (low byte) and bits.
enum : uint32_t {
  MF_READ_AUDIO = 0,
  MF_READ_VIDEO = 1,
  MF_READ_SECONDARY_NAME = 4,
  MF_READ_TYPE_MASK = 0xFF,
  MF_READ_REFERENCE = DFRAME_READ_REFERENCE, // file reference instead of data
  // Sound of a compressed track as it is stored: `frame` numbers the unit
  // (from 0, the units before the presentation starts included), the
  // record gets its bytes, `framesLeft` its samples and `position` its
  // first sample counted from the presentation start (below 0 before it);
  // an `aux` area given (room in `auxSize`) gets the decoder configuration
  // (auxSize its length). Past the last unit: MF_END_OF_SOUND. A writer
  // that answers 1 to the audio item MF_AUDITEM_STORED_AAC takes such
  // units back (a sound record of format MF_WAVE_RAW_AAC, its extra bytes
  // the AudioSpecificConfig, `start` the samples before the presentation).
  MF_READ_STORED_UNIT = 0x02000000u,
};
#define MF_END_OF_SOUND 0xE802400Du
#define MF_AUDITEM_STORED_AAC 0x41414355u // 'AACU'
#define MF_WAVE_RAW_AAC 0x00FFu           // wave format tag of raw AAC units
#define MF_FRAME_CONTINUE 0xFFFFFFFFu // continue where the stream's cursor says

// Stream kinds of a holder.
#define MFSTREAM_VIDEO 16u
#define MFSTREAM_AUDIO 256u

// Holder table: video channels, then audio pairs, then a third group.
#define MF_VIDEO_STREAMS 64
#define MF_AUDIO_STREAM_BASE 64
#define MF_AUDIO_STREAMS 64
#define MF_THIRD_STREAM_BASE 128
#define MF_STREAM_SLOTS 192

// ---------------------------------------------------------------------------
// Generic command block of MFXCmd. The first word is the constructor argument
// that xMediaFile takes from an open's argument block.
typedef uint32_t mfxfcn;
enum : uint32_t { MFXFCN_OPEN = 1, MFXFCN_CLOSE = 2 };

typedef struct MFXCmdV1 {
  uint32_t fileType;           // constructor argument, and Open's file type
  uint32_t access;
  uint32_t shareMode;
  uint32_t creation;
  uint32_t flagsAndAttributes;
  uint32_t reserved;
  void* security;
  const char* name;
} MFXCmdV1;

// Codec option record of SetCodecOption; the host's own.
typedef struct CODEC_DESCRIPTION {
  uint32_t option;
  uint32_t value;
  uint32_t minimum;
  uint32_t maximum;
  char name[64];
  char units[64];
} CODEC_DESCRIPTION;

// ---------------------------------------------------------------------------
// One stream of a plug-in object.
typedef struct tagMFSTREAMHOLDER {
  uint64_t user;               // the plug-in's own word
  uint32_t kind;               // MFSTREAM_VIDEO or MFSTREAM_AUDIO
  uint32_t reserved;
  union {
    XJQVIDEO video;
    XJQAUDIO audio;
  } format;                    // copy of the stream's record
  int64_t lastFrame;           // last frame read, -1 none
  uint32_t lastSize;           // size of the last read
  uint32_t editUnit;           // the word writers clear
  int64_t nextFrame;           // cursor: what frame 0xFFFFFFFF means; -1 before the first access
  int64_t audioPosition;       // last audio position read or written
} tagMFSTREAMHOLDER;
typedef tagMFSTREAMHOLDER MFSTREAMHOLDER;

// ---------------------------------------------------------------------------
// The host's read-cache class, a second base of some plug-in classes. Its
// constructor, destructor and cbuf* operations live in the host; the copy
// operations and m_incCBuf are inline, compiled into every user.
class CCacheBuffer {
public:
  CCacheBuffer();
  virtual ~CCacheBuffer();
  // Fill the cache from the stream: bytes moved, 0 on failure.
  virtual uint32_t cbufFill(tagMFSTREAMHOLDER* holder, uint64_t position, uint32_t bytes, void* buffer) = 0;
  virtual uint32_t cbufFill2(tagMFSTREAMHOLDER* holder, uint64_t position, uint32_t bytes, void* buffer) = 0;

  CCacheBuffer(const CCacheBuffer& o) { copyFields(o); }
  CCacheBuffer& operator=(const CCacheBuffer& o)
  {
    copyFields(o);
    return *this;
  }

  // Position after `bytes` more: one step when no block unit is set.
  uint64_t m_incCBuf(uint64_t position, uint32_t bytes) const
  {
    return m_unit == 0 ? position + 1 : position + bytes / m_unit;
  }

  // Allocates a cache of `bytes` in blocks of `unit` bytes; 0 on success.
  uint32_t cbufAllocate(uint32_t bytes, uint32_t unit);
  // Reads through the cache, filling it with cbufFill as needed: bytes read.
  uint32_t cbufRead(tagMFSTREAMHOLDER* holder, uint64_t position, uint32_t bytes, void* out);
  void cbufFree();

protected:
  uint8_t* m_cbuf = nullptr;   // cache memory
  int64_t m_cbufStart = 0;     // stream position of the first cached byte
  int64_t m_cbufEnd = 0;       // stream position after the last cached byte
  uint32_t m_cbufSize = 0;     // bytes allocated
  uint32_t m_cbufUsed = 0;     // bytes valid
  uint32_t m_cbufHits = 0;
  uint32_t m_cbufMisses = 0;
  int64_t m_cbufFileSize = 0;
  int64_t m_cbufLastPos = 0;
  uint32_t m_unit = 0;         // block unit, 0 = none

private:
  void copyFields(const CCacheBuffer& o)
  {
    m_cbuf = o.m_cbuf;
    m_cbufStart = o.m_cbufStart;
    m_cbufEnd = o.m_cbufEnd;
    m_cbufSize = o.m_cbufSize;
    m_cbufUsed = o.m_cbufUsed;
    m_cbufHits = o.m_cbufHits;
    m_cbufMisses = o.m_cbufMisses;
    m_cbufFileSize = o.m_cbufFileSize;
    m_cbufLastPos = o.m_cbufLastPos;
    m_unit = o.m_unit;
  }
};
static_assert(sizeof(CCacheBuffer) == 72, "CCacheBuffer size");

// ---------------------------------------------------------------------------
// Base class of every plug-in object. Results are 32-bit result codes (0 =
// success) unless noted. Every operation a plug-in does not replace keeps
// the base's behaviour; plug-ins replace slots 0, 1, 2, 8, 16 and 17 at least.
class CAMediaFile {
public:
  explicit CAMediaFile(uint32_t fileType);
  /* 0 */ virtual ~CAMediaFile();
  /* 1 */ virtual uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security,
                                uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType);
  /* 2 */ virtual uint32_t Close();
  /* 3 */ virtual uint32_t Channels(uint32_t* video, uint32_t* audio, uint32_t* info);
  /* 4 */ virtual uint32_t AudChan();
  /* 5 */ virtual uint32_t VidChan();
  /* 6 */ virtual uint32_t InfChan();
  /* 7 */ virtual uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
  /* 8 */ virtual uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
  /* 9 */ virtual uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
  /* 10 */ virtual uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
  /* 11 */ virtual uint32_t SetMode(MEDIACMD* cmd);
  /* 12 */ virtual uint32_t GetActive();
  /* 13 */ virtual uint32_t SetActive(int active, long value);
  /* 14 */ virtual uint32_t WriteUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                                     KV_OVERLAPPED* ov, uint32_t flags);
  /* 15 */ virtual uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                                    KV_OVERLAPPED* ov, uint32_t flags);
  /* 16 */ virtual uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                                  KV_OVERLAPPED* ov);
  /* 17 */ virtual uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                                 KV_OVERLAPPED* ov);
  /* 18 */ virtual uint32_t GetOverlappedResult(void* handle, KV_OVERLAPPED* ov, uint32_t* bytes, int wait);
  /* 19 */ virtual uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait);
  /* 20 */ virtual uint32_t Status(uint32_t a, uint32_t b);
  /* 21 */ virtual uint32_t Length();
  /* 22 */ virtual uint32_t GetCurFrame();
  /* 23 */ virtual uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode);
  /* 24 */ virtual void OpenCopyFileInfo();
  /* 25 */ virtual uint32_t Rename(const char* name, uint32_t flags);
  /* 26 */ virtual uint32_t Move(const char* name, uint32_t flags);
  /* 27 */ virtual uint32_t Copy(const char* name, uint32_t flags);
  /* 28 */ virtual uint32_t Alias(const char* name, uint32_t flags);
  /* 29 */ virtual uint32_t Delete(uint32_t flags);
  /* 30 */ virtual uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                                      uint32_t* code);
  /* 31 */ virtual uint32_t GetCodecOptions(uint32_t codec, uint32_t option, uint32_t index, uint32_t* value,
                                            uint32_t* minimum, uint32_t* maximum, char* name, char* units,
                                            uint32_t* flags);
  /* 32 */ virtual uint32_t SetCodecOption(uint32_t codec, uint32_t option, uint32_t index, uint32_t value,
                                           CODEC_DESCRIPTION* desc);
  /* 33 */ virtual uint32_t GetItem(uint32_t item);
  /* 34 */ virtual uint32_t GetAudItem(uint32_t item, uint32_t channel);
  /* 35 */ virtual uint32_t SetItem(uint32_t item, uint32_t value);
  /* 36 */ virtual uint32_t SetGraphicItem(uint32_t item, uint32_t a, uint32_t b);
  /* 37 */ virtual uint32_t SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b);
  /* 38 */ virtual void* InstanceData(void* data);
  /* 39 */ virtual void forbid();
  /* 40 */ virtual void permit();
  /* 41 */ virtual uint32_t MFXCmd(mfxfcn function, MFXCmdV1* args);
  /* 42 */ virtual uint32_t GetPreferredAudType();
  // A separate audio file beside the main one: the operations of slots 1-29.
  /* 43 */ virtual uint32_t SepAudOpen(const char* name, uint32_t access, uint32_t shareMode, void* security,
                                      uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType);
  /* 44 */ virtual uint32_t SepAudClose();
  /* 45 */ virtual uint32_t SepAudChannels(uint32_t* video, uint32_t* audio, uint32_t* info);
  /* 46 */ virtual uint32_t SepAudGetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud,
                                             XJQINFO* info);
  /* 47 */ virtual uint32_t SepAudSetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud,
                                             XJQINFO* info);
  /* 48 */ virtual uint32_t SepAudGetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud,
                                            XJQINFO* info);
  /* 49 */ virtual uint32_t SepAudSetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud,
                                            XJQINFO* info);
  /* 50 */ virtual uint32_t SepAudSetMode(MEDIACMD* cmd);
  /* 51 */ virtual uint32_t SepAudSetActive(int active, long value);
  /* 52 */ virtual uint32_t SepAudWriteUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                                          DFRAME* rec, KV_OVERLAPPED* ov, uint32_t flags);
  /* 53 */ virtual uint32_t SepAudReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                                         DFRAME* rec, KV_OVERLAPPED* ov, uint32_t flags);
  /* 54 */ virtual uint32_t SepAudWrite(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                                       DFRAME* rec, KV_OVERLAPPED* ov);
  /* 55 */ virtual uint32_t SepAudRead(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                                      DFRAME* rec, KV_OVERLAPPED* ov);
  /* 56 */ virtual uint32_t SepAudGetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait);
  /* 57 */ virtual uint32_t SepAudStatus(uint32_t a, uint32_t b);
  /* 58 */ virtual uint32_t SepAudRename(const char* name, uint32_t flags);
  /* 59 */ virtual uint32_t SepAudMove(const char* name, uint32_t flags);
  /* 60 */ virtual uint32_t SepAudCopy(const char* name, uint32_t flags);
  /* 61 */ virtual uint32_t SepAudAlias(const char* name, uint32_t flags);
  /* 62 */ virtual uint32_t SepAudDelete(uint32_t flags);
  // Closed-caption and ancillary-data side file.
  /* 63 */ virtual uint32_t ccOpenFile(char* path, uint32_t mode);
  /* 64 */ virtual uint32_t ccCreateFile(char* path, uint32_t mode);
  /* 65 */ virtual uint32_t ccCloseFile();
  /* 66 */ virtual uint32_t ccReadFile(DFRAME* rec, uint32_t frame = MF_FRAME_CONTINUE);
  /* 67 */ virtual uint32_t ccWriteFile(DFRAME* rec);
  /* 68 */ virtual uint32_t ccPluginCanWriteCC();
  // Timecode side file.
  /* 69 */ virtual uint32_t tcOpenFile(char* path, uint32_t mode);
  /* 70 */ virtual uint32_t tcCreateFile(char* path, uint32_t mode);
  /* 71 */ virtual uint32_t tcCloseFile();
  /* 72 */ virtual uint32_t tcReadFile(DFRAME* rec);
  /* 73 */ virtual uint32_t tcWriteFile(DFRAME* rec);
  /* 74 */ virtual uint32_t m_GetFileType();
  /* 75 */ virtual uint32_t m_GetfccCodec();
  /* 76 */ virtual uint32_t m_GetOpenFlags();
  /* 77 */ virtual uint32_t m_SetOpenFlags(uint32_t flags);
  /* 78 */ virtual void m_SetFileType(uint32_t fileType);
  /* 79 */ virtual uint32_t m_getFileType();
  /* 80 */ virtual void* m_GetHandle();

protected:
  /* 81 */ virtual uint32_t m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size);
  /* 82 */ virtual uint32_t m_SetCodecPrivateData(XJQVIDEO* data, uint32_t* size);

public:
  /* 83 */ virtual void __Dump();

  CAMediaFile(const CAMediaFile&) = delete;
  CAMediaFile& operator=(const CAMediaFile&) = delete;

  // The name kept at open (m_fileName).
  const char* fileName() const { return m_fileName; }

protected:
  // Helpers of plug-ins.
  uint32_t m_setOpen(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                     uint32_t flagsAndAttributes, uint32_t fileType);
  uint32_t m_setClose();
  bool m_fCreateFile() const;  // the open creates (writes) the file
  bool m_fQueryFile() const;   // opened only to learn the file's properties
  tagMFSTREAMHOLDER* m_AllocAStream();
  // The holder of stream slot, made when missing and given kind; null, with
  // the no-holder code logged, when none can be made.
  tagMFSTREAMHOLDER* m_streamHolder(int slot, uint32_t kind);
  void m_FreeAStream(tagMFSTREAMHOLDER* holder);
  uint32_t m_recalcAudio();
  uint32_t m_fixXJQStruct(XJQVIDEO* vid);
  uint32_t m_fixXJQStruct(XJQAUDIO* aud);
  uint32_t m_fixXJQStruct(XJQINFO* info);
  uint32_t m_audioCheckTypes();
  uint32_t m_addSecondaryFile(const char* name);
  uint32_t m_totalSecondaryFiles() const;
  const char* m_getSecondaryFile(uint32_t index) const;
  // Default video frame (black in the video record's format): with `out`
  // null answers its size in bytes.
  uint32_t m_openDefaultVideo(DFRAME** out);

  // Base state that plug-ins read and write directly.
  char m_fileName[8200];
  void* m_hFile;               // utility-library file handle, KV_INVALID_HANDLE_VALUE when none
  uint32_t m_sectorSize;       // I/O alignment of the volume
  int64_t m_fileSize;
  int64_t m_curPosition;       // written by audio readers before a read
  // Saved open arguments.
  uint32_t m_openAccess;
  uint32_t m_openShare;
  void* m_openSecurity;
  uint32_t m_openCreation;
  uint32_t m_openFlagsAndAttributes;
  uint32_t m_openFileType;     // file-type word of the open, with its flag bits
  uint32_t m_openFlags;        // m_GetOpenFlags / m_SetOpenFlags
  bool m_isOpen;
  bool m_created;              // a writer sets it in Open
  bool m_openForWrite;
  bool m_queryOnly;
  // The four records.
  XJQSYSTEM m_sysInfo;
  XJQVIDEO m_vidInfo;
  XJQAUDIO m_audInfo;
  XJQINFO m_info;
  // Timecode block after the information record.
  int32_t m_startTC;           // start timecode as a frame count; 0 or -1 = unset
  uint32_t m_userBits;
  int32_t m_startTC2;
  uint32_t m_userBits2;
  int32_t m_tcType;            // 1, 2, 4, 8, 16, 32, 64, 128; -1 unset
  int32_t m_ltcTcType;
  int32_t m_vitcTcType;
  uint32_t m_aspectCode;       // high 16 : low 16; 0 or -1 = none
  // Channels.
  uint32_t m_videoMask;        // one bit a channel
  uint32_t m_audioMask;        // 3 << 2p for every audio pair p
  uint32_t m_infoMask;
  uint32_t m_active;
  // Audio figures (m_recalcAudio).
  uint32_t m_audioBytesPerFrame;
  uint32_t m_audioReadSize;
  uint32_t m_audioType;
  int64_t m_audClkPosition;    // samples-per-frame clock
  int64_t m_audClkRemainder;
  int64_t m_audClkDen;         // video rate
  int64_t m_audClkNum;         // samples per second x video scale
  int64_t m_audClkLast;
  uint32_t m_samplesPerFrame;
  // Writers.
  uint32_t m_framesOwed;       // frames announced but not written; written empty at close
  XJQVIDEO* m_uncFormat;       // format WriteUnc receives frames in
  uint32_t m_converting;
  // Camera values (-1 = none).
  int32_t m_camUserBits;
  int32_t m_rawBlack;
  int32_t m_rawWhite;
  int32_t m_exposureIndex;
  int32_t m_whiteBalance;
  int32_t m_ndFilter;
  int32_t m_shutter;
  uint32_t m_rawDevelop[3];
  int32_t m_hemisphere;        // +1 east, +2 north
  int32_t m_latitude;          // degrees x 10^7
  int32_t m_longitude;
  int32_t m_extMetadata[64];   // extended metadata fields, all bytes 0xFF when unset
  int32_t m_frameOffsetCount;
  uint32_t m_flags;            // bit 0x1000 free for plug-in use
  uint32_t m_fileType;
  MEDIACMD m_cmd;              // zeroed by the constructor
  tagMFSTREAMHOLDER* m_streams[MF_STREAM_SLOTS];

private:
  std::recursive_mutex m_lock; // forbid / permit
  std::vector<std::string> m_secondaryFiles;
  DFRAME* m_defaultVideo;
  void* m_ccFile;              // caption side file
  void* m_tcFile;              // timecode side file
  friend struct ClipcoreAccess;
};

// ---------------------------------------------------------------------------
// Exports of every plug-in (C linkage).
typedef uint32_t (*PFN_xCheckVersionAndFile)(const char* path, uint32_t indexOrFlags, void* out);
typedef intptr_t (*PFN_xMediaFile)(CAMediaFile* object, uint32_t command, void* argument);

extern "C" {
// The plug-in's probe and object entry; every plug-in defines both.
uint32_t xCheckVersionAndFile(const char* path, uint32_t indexOrFlags, void* out);
intptr_t xMediaFile(CAMediaFile* object, uint32_t command, void* argument);
}

// The common shape of both entries, over a plug-in's file-type table, its
// probe and its class. A plug-in's entry file says:
//   KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFy4m)
namespace kvx {

inline uint32_t checkVersionAndFile(const FILETYPEINFO* types, uint32_t count,
                                    uint32_t (*checkFile)(const char*, uint32_t), const char* path,
                                    uint32_t indexOrFlags, void* out)
{
  if (!path && indexOrFlags == 0xFFFFFFFFu) {
    if (out) *static_cast<uint32_t*>(out) = count;
    return MF_INTERFACE_VERSION;
  }
  if (!path && out) {
    if (indexOrFlags >= count) return 0xE8023026u;
    *static_cast<FILETYPEINFO*>(out) = types[indexOrFlags];
    return 0;
  }
  return checkFile(path, indexOrFlags);
}

template <typename T>
intptr_t mediaFile(CAMediaFile* object, uint32_t command, void* argument)
{
  if (!object && (command == MFX_CREATE || command == MFX_OPEN)) {
    if (!argument) return 0;
    CAMediaFile* created = new (std::nothrow) T(*static_cast<uint32_t*>(argument));
    if (!created) return 0;
    if (command == MFX_CREATE) return reinterpret_cast<intptr_t>(created);
    object = created;
  }
  switch (command) {
  case MFX_OPEN: {
    if (!object) return 0;
    if (object->MFXCmd(MFXFCN_OPEN, static_cast<MFXCmdV1*>(argument)) == 0) return reinterpret_cast<intptr_t>(object);
    uint64_t zero = 0;
    object->MFXCmd(MFXFCN_CLOSE, reinterpret_cast<MFXCmdV1*>(&zero));
    delete object;
    return 0;
  }
  case MFX_CLOSE:
    if (!object) return 0;
    return intptr_t(object->MFXCmd(MFXFCN_CLOSE, static_cast<MFXCmdV1*>(argument)));
  case MFX_DELETE:
    delete object;
    return 0;
  case MFX_GET_OPEN_FLAGS:
    if (!object || !argument) return MFX_ERR_NO_ARGUMENT;
    *static_cast<uint32_t*>(argument) = object->m_GetOpenFlags();
    return 0;
  case MFX_GET_FILE_NAME: { // the argument holds sizeof(m_fileName) bytes
    if (!object || !argument) return MFX_ERR_NO_ARGUMENT;
    const char* n = object->fileName();
    std::char_traits<char>::copy(static_cast<char*>(argument), n, std::char_traits<char>::length(n) + 1);
    return 0;
  }
  default:
    return object ? intptr_t(object->MFXCmd(command, static_cast<MFXCmdV1*>(argument))) : 0;
  }
}

} // namespace kvx

#define KVX_PLUGIN_ENTRIES(types, checkFile, Class)                                                        \
  extern "C" __attribute__((visibility("default"))) uint32_t xCheckVersionAndFile(const char* path,       \
                                                                                  uint32_t indexOrFlags,  \
                                                                                  void* out)              \
  {                                                                                                        \
    return kvx::checkVersionAndFile(types, uint32_t(sizeof(types) / sizeof((types)[0])), checkFile, path, \
                                    indexOrFlags, out);                                                    \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) intptr_t xMediaFile(CAMediaFile* object,              \
                                                                        uint32_t command, void* argument) \
  {                                                                                                        \
    return kvx::mediaFile<Class>(object, command, argument);                                               \
  }
