// The frame shared by the raw and legacy file plug-ins: one class between
// CAMediaFile and each plug-in's own class, holding the constructor defaults,
// the skeleton of Open, Close, SetFileInfo, Read and Write, the codec-option
// family and the probe shapes. A plug-in fills in its format through the
// member steps (ReadHeader, FrameOffset, ReadVideoData, WriteHeader, ...) and
// a Traits record of its constants; everything else is common.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kvresult.h"
#include "kvutil.h"
#include "mediafile.h"
#include "xjqutil.h"

namespace rawframe {

// Which GetCodecs answer a plug-in gives.
enum class CodecList { One, Two };
// Ranges and standard sizes of the codec-option family.
enum class CodecVariant { N, Y, F };
// How Read marks the first and last frame in the frame record.
enum class PositionFlags { None, Assigning, Marking };
// GetOverlappedResult of plug-ins with and without a second handle.
enum class OverlappedVariant { None, Polling, TwoHandle };

struct Traits {
  const char* tag;            // log tag and open-log name, "kvx_y4m"
  const char* typeName;       // type name of the system record
  uint32_t typeCode;
  CodecList codecList;
  CodecVariant options;
  PositionFlags position;
  OverlappedVariant overlapped;
  const char* readLabel;      // context of a missing-stream report in Read; null: no report
  const char* writeLabel;     // context of a missing-stream report in Write
  const char* writeFailLabel; // context of a failed frame write
  const char* createWarning;  // logged when the file cannot be created
  const char* closeWarning;   // logged when finishing a written file fails
  bool keepsTimecode;         // Read sets the timecode words, Write takes the start timecode
  bool wholeFileReference;    // video references name the whole file
  bool sizeQueryChecksTotal;  // a size query beyond the total answers 0
};

// Result codes of the frame.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoHolder = 0xE8022007u;     // stream holder allocation failed
constexpr uint32_t kNoStream = 0xE802300Eu;     // read or write of a missing stream
constexpr uint32_t kWriteFailed = 0xE802300Fu;  // a frame write failed
constexpr uint32_t kBadVersion = 0xE8024018u;   // reference request with a foreign record
constexpr uint32_t kIoPending = 997u;           // overlapped request still running

constexpr uint32_t kFcc2vuy = XJQ_FCC('y', 'u', 'v', '2'); // 0x32767579, packed Cb Y Cr Y
constexpr uint32_t kFccVids = XJQ_FCC('v', 'i', 'd', 's');

// Stream index of a channel mask: the number of its lowest channel (0 for
// an empty mask, which the frame's callers read as channel 1).
inline uint32_t findChannel(uint32_t mask) { return mask ? ::findChannel(mask, nullptr, 0) : 0u; }
// Holder slot of an audio channel mask: the pair of its lowest channel.
inline uint32_t audioSlot(uint32_t mask) { return MF_AUDIO_STREAM_BASE + findChannel(mask) / 2; }
// Picture aspect of a video record as high 16 : low 16 bits (4:3, 16:9 ...).
uint32_t aspectCode(const XJQVIDEO& vid);
// v rounded up to a multiple of unit (unit 0: v), saturated at 32 bits.
uint32_t roundUp(uint64_t v, uint32_t unit);
// Whole frames of `image` bytes every `stride` from `first` in `size` bytes
// (the last frame needs no padding).
inline uint64_t framesHeld(uint64_t size, uint64_t first, uint64_t image, uint64_t stride)
{
  return size >= first + image ? (size - first - image) / stride + 1 : 0;
}

// Probes. Shape A accepts every call; shape B accepts creates and empty
// names and asks the signature test otherwise; shape C refuses write-only
// access before the signature test. The signature test gets the path and
// KV_INVALID_HANDLE_VALUE, and then opens the file itself.
typedef bool (*MatchFileFn)(const char* path, KVHANDLE file);
uint32_t checkFileAcceptAll(const char* path, uint32_t flags);
uint32_t checkFileSignature(const char* path, uint32_t flags, MatchFileFn match);
uint32_t checkFileNoWriteOnly(const char* path, uint32_t flags, MatchFileFn match);
// For MatchFile: the handle itself, or the path opened for reading (with
// *opened set) when the handle is KV_INVALID_HANDLE_VALUE.
KVHANDLE openForMatch(const char* path, KVHANDLE file, bool* opened);
// The first `bytes` of a file for a signature test, through openForMatch;
// false when they cannot all be read.
bool readMatchBytes(const char* path, KVHANDLE file, void* buffer, uint32_t bytes);
// Picture size a caller's video record asks for: a width below 1 is 0, a
// bottom-up (negative) height counts as its size.
void pictureSize(const XJQVIDEO& vid, uint32_t* width, uint32_t* height);

// The codec-option family as data.
uint32_t getCodecs(CodecList list, uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                   uint32_t* reserved);
uint32_t getCodecOptions(CodecVariant variant, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                         uint32_t* maximum, char* name, char* unit, uint32_t* adjustable);
// The standard size a request moves to from the current value.
uint32_t snapToStandard(uint32_t current, uint32_t requested, const uint32_t* sizes, size_t count);

} // namespace rawframe

class CMFRawFrame : public CAMediaFile {
public:
  ~CMFRawFrame() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  using CAMediaFile::GetOverlappedResult;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* valueType,
                           uint32_t* minimum, uint32_t* maximum, char* name, char* unit,
                           uint32_t* adjustable) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;
  uint32_t SetItem(uint32_t item, uint32_t value) override;
  uint32_t SetGraphicItem(uint32_t item, uint32_t a, uint32_t b) override;
  uint32_t SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b) override;

protected:
  // writeDefaults false leaves the records as the base made them (only the
  // names and type codes are set).
  CMFRawFrame(uint32_t openArg, const rawframe::Traits& traits, bool writeDefaults = true);

  // Member steps, behind the interface's slots.
  // Read branch of Open: the header of m_hFile into the video record and the
  // frame members, the frame count into the video length; 0 accepts.
  virtual uint32_t ReadHeader() { return rawframe::kFail; }
  // File offset of a frame's picture.
  virtual int64_t FrameOffset(uint32_t frame);
  // The picture of a frame into the record's data, its length set; 0 or an
  // error code (logged).
  virtual uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov);
  // First-write step of a created file.
  virtual uint32_t WriteHeader() { return 0; }
  // Close of a created file: header or trailer finaliser.
  virtual uint32_t FinishWrite() { return WriteHeader(); }
  // A frame's picture from the record into the file; 0, kIoPending or an
  // error code (reported).
  virtual uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov);
  // Buffers released by Close.
  virtual void FreeBuffers();

  // Shared steps.
  void writeFrameDefaults();
  void DeriveSystemInfo(uint32_t totalFrames);
  tagMFSTREAMHOLDER* videoHolder() const { return m_streams[0]; }
  uint32_t allocVideoHolder();              // 0 or kNoHolder (logged)
  tagMFSTREAMHOLDER* allocHolder(uint32_t slot, uint32_t kind);
  void freeHolders();
  void logOpen(const char* path) const;
  void warn(const char* text) const;
  void error(const char* text) const;
  void warnf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void errorf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  // Start timecode from a written frame's second timecode word, once.
  void takeStartTimecode(const DFRAME* rec);
  // Both timecode words of a read frame.
  void setTimecodeWords(DFRAME* rec, uint32_t frame) const;
  void setPositionFlags(DFRAME* rec, uint32_t frame, uint32_t total) const;
  uint32_t videoReference(uint32_t frame, DFRAME* rec);
  uint32_t audioReference(uint32_t frame, uint32_t channelMask, DFRAME* rec);
  uint32_t secondaryReference(uint32_t frame, uint32_t channelMask, DFRAME* rec);
  // Positioned transfers of exactly `bytes`; false with *code set (a short
  // read at the end of the file is a failure).
  bool readAt(KVHANDLE file, int64_t offset, void* buffer, uint32_t bytes, uint32_t* code) const;
  bool writeAt(KVHANDLE file, int64_t offset, const void* buffer, uint32_t bytes, uint32_t* code) const;
  static uint32_t lastErrorCode();
  // Resolves 0xFFFFFFFF to the holder's cursor.
  static uint32_t resolveFrame(const tagMFSTREAMHOLDER* holder, uint32_t frame);
  bool isWriter() const { return m_writer; }
  // Constructor picture of a plug-in: the given shape over the frame's
  // defaults, the image line bytes x height, m_frameBytes to match.
  void presetPicture(uint32_t height, uint32_t bitCount, uint32_t bytesPerLine, uint32_t suggestedBufferSize);
  // Whether the record's data can take m_frameBytes (warned when not).
  bool holdsPicture(const DFRAME* rec) const;
  // m_frameBytes of a frame's picture at FrameOffset into the record, its
  // length set: 0, kFail for a record too small, or the read's code (both
  // warned; a short read at the end of the file fails).
  uint32_t readPicture(uint32_t frame, DFRAME* rec);
  // A header's frame count cut to the `held` whole frames of the file
  // (warned); false, warned, when no frame is left.
  bool clampHeaderCount(uint64_t* count, uint64_t held) const;
  // Before a create: an existing file at path is removed when the open asked
  // for a new file; otherwise false, logged, and the file is kept.
  bool clearForCreate(const char* path) const;
  // True, with the refusal logged, once the first frame fixed the picture.
  bool pictureFixed() const;

  const rawframe::Traits& m_traits;
  int64_t m_dataOffset = 4096;       // offset of frame 0
  uint32_t m_align = 4096;           // alignment unit of frames in the file
  uint32_t m_frameBytes = 0;         // bytes of one frame's picture
  uint32_t m_alignedFrameBytes = 0;  // stride between frames
  uint32_t m_maxFrames = 0;          // capacity a writer plans its header for
  bool m_headerWritten = false;
  KVHANDLE m_overlapFile = KV_INVALID_HANDLE_VALUE;
  std::vector<uint8_t> m_header;     // header as read or to be written
  bool m_writer = false;             // opened by a create

private:
  std::vector<uint8_t> m_stage;      // padding of frame writes
};
