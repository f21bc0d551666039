// CMFMXF: the MXF reader plug-in object. The parse fills its MxfParseState
// part; Open copies what it found into the host's records and Read serves
// video frames by edit unit through the index.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediafile.h"
#include "clipcore.h"
#include "codecinfo.h"
#include "kvdecahead.h"
#include "kv_audio_decode.h"
#include "mxfaudiocompressed.h"
#include "mxfparse.h"

class CMFMXF : public CAMediaFile, public MxfParseState {
public:
  explicit CMFMXF(uint32_t fileType);
  ~CMFMXF() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  // A sound read naming channels of more than one pair: each pair read on
  // its own, the channels named interleaved in channel order.
  uint32_t ReadChannels(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED* ov);

  // The video frame reader of the essence kind: bytes written to dst (at
  // most `capacity`), 0 when nothing was read, -1 when the buffer is too
  // small.
  int32_t ReadVideoFrame(uint8_t* dst, uint32_t capacity, uint32_t frame, uint32_t* flags);
  // The frame location answer: file position and byte count of frame n's
  // picture data into the record; 0, or -1 when the frame is not found.
  int32_t LocateVideoFrame(DFRAME* rec, uint32_t frame);
  // Decoded pictures: video frames in display order as 'yuv2', decoded by
  // one stream decoder per open file; everything else as Read.
  uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                   KV_OVERLAPPED* ov, uint32_t flags) override;
  uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;

private:
  // File position of the picture value of edit unit `frame` and its size.
  // Frame-type bits of the index entry of `frame` merged into `word`.
  uint32_t FrameTypeBits(uint32_t frame, uint32_t word) const;
  bool PictureSpan(uint32_t frame, int64_t* value, uint32_t* size);
  // The KLV at `at`: its value position and a usable length.
  bool ConstantPackageElement(int64_t at, int64_t* value, uint32_t* size);
  void ProbeFirstFrame();
  // The record's two timecodes for `frame` when the file has timecode.
  void SetTimecodes(DFRAME* rec, uint32_t frame);
  void ChooseFlavour();
  void FillSystemRecord();
  uint32_t Fail(uint32_t code, const char* text);
  // Index entry facts of edit unit n: flags, key-frame and temporal offsets.
  bool EntryOf(uint32_t n, uint8_t* flags, int8_t* keyOffset, int8_t* temporalOffset) const;
  // Index flags of walked unit n (a file without an index); < 0 unknown.
  int16_t WalkedFlags(uint32_t n) const;
  // Stored frame of the key frame at or before stored frame s.
  uint32_t KeyBefore(uint32_t s) const;
  uint32_t LeadingPictures(uint32_t key) const;
  uint32_t DecodePicture(uint32_t frame, DFRAME* rec);
  // Field-wrapped JPEG 2000: frame n's two field codestreams (edit units
  // 2n, 2n + 1) decoded one by one and woven into the frame's picture.
  bool DecodesFieldPairs() const;
  uint32_t DecodeFieldPair(uint32_t frame, DFRAME* rec);
  void CloseDecoder();
  void BuildDisplayOrder();
  // Decoded pictures as v210 (ten-bit essence asked for so), else 'yuv2'.
  bool DecodesV210() const;
  uint32_t DecodedBytes() const;
  bool DecodesToVideoRange();

  // The object's lock, held by Read (the base keeps its own for forbid and
  // permit).
  std::recursive_mutex m_lock;
  uint32_t m_tcMultiplier[2] = {1, 1};  // frames of the timecode per start-timecode unit
  bool m_standardDefinition = false;     // fewer than 609 lines
  uint32_t m_lastRequestedFrame = 0;    // start of the current run of sequential reads
  uint32_t m_videoFrames = 0;            // frames the reader serves
  int64_t m_mxfFileSize = 0;             // bytes of the file without its run-in
  std::vector<uint8_t> m_probeBuffer;    // first frame while probing
  KVDECODER* m_decoder = nullptr;         // made on the first decoded read
  bool m_decoderFailed = false;           // the stream's decoder could not be made
  uint32_t m_decoderSpace = 0;            // the layout the decoder was made for
  int64_t m_nextFeed = -1;                // stored frame the decoder takes next, -1 after a reset
  int64_t m_lastDecoded = -1;             // display frame of the last decoded read asked for
  std::vector<uint8_t> m_packet;          // compressed frame being fed
  std::vector<uint8_t> m_fieldPicture;    // one decoded field before it is woven in
  // The stored frame after the one being fed, read while that one decodes.
  std::vector<uint8_t> m_nextPacket;
  int64_t m_nextPacketFrame = -1;         // stored frame m_nextPacket holds, -1 none
  uint32_t m_nextPacketWanted = 0;        // the one being read
  int32_t m_nextPacketBytes = 0;
  void ReadNextPacket();
  KvdecAhead m_ahead{64};                 // pictures out before they were asked for, and the newest out
  std::vector<uint32_t> m_displayOf;      // display frame of each stored frame
  std::vector<uint32_t> m_storedOf;       // stored frame of each display frame
  // The index marks bidirectional pictures but gives no temporal offsets
  // (ffmpeg's H.264): pictures are numbered in the order the decoder gives
  // them out, from the key frame decoding started at.
  bool m_orderByOutput = false;
  int64_t m_nextOut = 0;                  // display frame of the next picture out in that order
  int64_t m_restartAt = -1;               // stored key frame the decoder restarted at; -1 once a picture came out

  // Sound: set-up at open and reading by essence kind.
  uint32_t SetUpSound(uint32_t fileType);
  uint32_t ReadSound(uint32_t frame, uint32_t count, uint32_t channel, uint32_t type, DFRAME* rec);
  // The audio holder of the pair of channel c (0-based), null when none.
  tagMFSTREAMHOLDER* SoundHolder(uint32_t channel) const;
  // The edit unit's content package: its first byte and the end of the
  // search for its sound elements; false when the index has no such unit.
  bool SoundPackage(uint32_t unit, int64_t* start, int64_t* end);
  // The sound element of channel pair `channel` in edit unit `unit` (and,
  // for mono elements, the element of the right channel): value positions
  // and lengths; false when not found.
  struct SoundElementRef {
    int64_t value = 0;
    uint64_t length = 0;
    int64_t rightValue = -1;
    uint64_t rightLength = 0;
    uint32_t channelInElement = 0;
    bool aes3D10 = false;
  };
  bool FindSoundElement(uint32_t unit, uint32_t channel, SoundElementRef* ref);
  void FindSoundElementsByKey(int64_t at, int64_t end, int64_t* values, uint64_t* lengths, int* found);
  // Channels one sound element carries (the track layout of the descriptor).
  uint32_t SoundChannelsPerElement() const;
  // One clip-wrapped sound element holds every sample.
  bool SoundClipWrapped();
  uint32_t SoundSampleFrameBytes() const;
  // Readers: output frames of pair `channel` from `sample` on (at most
  // `count` and what dst holds); 0 when nothing could be read.
  int32_t ReadFrameWrappedSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count);
  int32_t ReadClipWrappedSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count);
  bool SoundSpanAt(uint32_t channel, uint32_t sample, uint32_t sampleBytes, int64_t* at, uint64_t* samples);
  int32_t ReadSpanSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count);
  // The bytes of the left and right span being read, kept so that reads
  // walking on through a span cost no seek; `at` is their file offset.
  struct SpanWindow {
    int64_t at = -1;
    std::vector<uint8_t> bytes;
  } m_spanWindow[2];
  // Value start and length of the last span elements looked at (left and
  // right), so that their keys are read once.
  struct SpanElement {
    int64_t element = -1;
    int64_t value = 0;
    uint64_t length = 0;
  } m_spanElements[2];
  uint8_t m_spanElementNext = 0;
  // `need` bytes from file offset `at` through window `side`, loading up to
  // `avail` bytes (what the span still holds) when they are not in it.
  const uint8_t* SpanBytes(int side, int64_t at, size_t need, size_t avail);
  // File references of the same sound: offset and size into the record;
  // the size, 0 when nothing was found.
  // *next gets the first sample after the referenced ones.
  uint32_t ReferenceSound(DFRAME* rec, uint32_t sample, uint32_t channel, uint32_t count, uint32_t* next);
  uint32_t ReadSoundChildren(uint32_t frame, uint32_t count, uint32_t channel, uint32_t type, DFRAME* rec,
                             bool* served);
  bool m_soundPending = false;           // an audio-only file: cadence set up on the first read
  int64_t m_soundClipValue = -1;         // value start of the clip-wrapped sound element, -1 unknown
  uint64_t m_soundClipLength = 0;
  int8_t m_soundClip = -1;               // -1 not yet known, 0 frame-wrapped, 1 clip-wrapped
  std::vector<uint8_t> m_soundWalk;       // KLV headers of a package while walking it
  std::vector<uint8_t> m_soundValue, m_soundRight;  // element values being converted
  std::unique_ptr<KV_Audio_Decode> m_audioDecoder[64];
  MxfCompressedStream m_compressed[64];  // what each decoder has been fed
  MxfMpegClipState m_mpegClip[64];       // MPEG audio of a clip-wrapped element, by stream
  int32_t ReadMpegClipSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count);
  // The whole sound element of a unit for the pair of `channel`.
  bool ReadSoundElementBytes(uint32_t unit, uint32_t channel, std::vector<uint8_t>* out);
  // AAC and AC-3 elements decoded: 16-bit stereo frames as the PCM readers give.
  int32_t ReadCompressedBodySound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count);  // compressed sound, one per stream
  // Sound in a raw file of the bundle's media folder (packed 24-bit stereo
  // after an 80-byte header), opened once on first use.
  struct RawSoundFile {
    int fd = -1;
    bool failed = false;
    ~RawSoundFile();
  } m_rawSound;
  bool OpenRawSound();
  int32_t ReadRawSideSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t count);
  bool RawSideSound() const { return m_essenceKind == 11 && m_separateVideo; }
  friend struct MxfSoundChildrenTest;  // attaches separate sound files to a parent in the tests
  // Sound at the fixed places of kinds 2, 13 and 18: 1 placed, 0 the file
  // does not have the layout (found by key instead), -1 refused.
  int FixedKindSoundElement(uint32_t unit, uint32_t channel, SoundElementRef* ref);
  int8_t m_fixedSoundLayout = -1;  // -1 not yet known, 0 by key, 1 fixed places
  // Reference flags of the frame-wrapped kinds: 0x80000 unless sliced and little-endian.
  bool SoundReferenceWordFlag() const;
  // Sound of a unit of fields: samples a unit carries, and the units of
  // silence before the first (the first field may be missing).
  double SoundUnitSamples() const;
  int64_t SoundUnitShift() const;
  // The first sound sample of a unit and the unit holding a sample, by the
  // cadence the file's first units show where a unit's samples are not
  // whole (writers differ: 801, 801, 800, 801, 801 or 800, 801, 801, 801,
  // 801 at 59.94), else rounded to the nearest sample.
  int64_t UnitFirstSample(int64_t unit);
  int64_t UnitOfSample(int64_t sample, int64_t* offset);
  void LearnUnitCadence();
  uint32_t UnitSoundFrames(uint32_t unit);
  int8_t m_unitCadenceKnown = -1;        // -1 not yet looked at, 0 rounded, 1 m_unitCadence
  std::vector<uint32_t> m_unitCadence;   // samples of successive units, repeating
  uint64_t m_unitCadenceTotal = 0;
  // (sound members)

  // Ancillary data and camera metadata.
  // The data element of edit unit n: its value position and a usable
  // length (1 to 8191 bytes).
  bool AncElementAt(uint32_t n, int64_t* value, uint32_t* length);
  // File position of the content package of edit unit n, -1 when unknown;
  // `essence` gets where its partition's essence starts.
  int64_t AncPackageStart(uint32_t n, int64_t* essence = nullptr);
  // Reads an element's value into m_ancBuffer.
  bool ReadAncElement(int64_t value, uint32_t length);
  // Decodes an element into the record's caption area; acquisition
  // metadata goes to the device metadata text instead (answer 0).
  int32_t MxfDecodeAncPacket(const uint8_t* buf, uint32_t len, DFRAME* rec);
  // After a picture was read: the frame's ancillary data into the record.
  void ReadFrameAnc(uint32_t frame, DFRAME* rec);
  // File reference to the frame's ancillary element (flags 0x3000, length,
  // position and file name); false, with those fields cleared, for none.
  bool AncReference(DFRAME* rec, uint32_t frame);
  // Reference answers: reads and decodes the element the answer names.
  void ReadAnnouncedAnc(DFRAME* rec);
  // Files with ancillary data and no picture.
  int32_t MxfReadAncOnly(uint8_t* dst, uint32_t frame, uint32_t flags, DFRAME* rec);
  int32_t MxfLocateAncOnly(DFRAME* rec, uint32_t frame);
  uint32_t ReadDataOnly(uint32_t frame, uint32_t type, DFRAME* rec);
  std::vector<uint8_t> m_ancBuffer;  // one element, 8192 bytes once used
  uint8_t m_dataFrames = 0;          // the file carries only ancillary data
  // (ancillary members)

  // Separate essence files, asset maps and playlists: child objects that
  // read the separate files, and how their sound is arranged (one file per
  // channel, per pair, or one file of all channels).
  static constexpr int kSideFiles = 35;
  CMFMXF* m_sideFile[kSideFiles] = {};
  std::string m_sideFilePath[kSideFiles];
  int32_t m_sideFilePathCount = 0;
  uint8_t m_audioFilesMono = 0, m_audioFilesStereo = 0, m_audioFilesMulti = 0;
  uint8_t m_ancFile = 0;  // an ancillary-data child reads beside the pictures
  // Open arguments handed on to the files a clip is made of (side files
  // and segments).
  struct SideOpenArgs {
    uint32_t access, shareMode;
    void* security;
    uint32_t creation, flagsAndAttributes, fileType;
  };
  // Discovery at open (children are opened with the parent's arguments and
  // never search for side files of their own), the children's part in Read
  // and Close. The four discovery routines answer a flag the open ignores.
  void OpenSeparateEssence(uint32_t fileType);
  bool MxfOpenListedEssence(const char* path, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                            uint32_t flagsAndAttributes, uint32_t fileType);
  bool MxfOpenAncFile(const char* path, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType);
  bool MxfFindSideFiles(const char* path, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, uint32_t fileType);
  bool MxfOpenAssetMapAudio(const char* path, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                            uint32_t flagsAndAttributes, uint32_t fileType);
  // A child on `path`, opened; null when it could not be made or opened
  // (then it is already closed and deleted). `rateFirst`: the picture rate
  // is handed down before the open, else after it.
  CMFMXF* OpenSideChild(const std::string& path, const SideOpenArgs& args, bool rateFirst);
  void HandDownRate(CMFMXF* child) const;
  static void DropSideChild(CMFMXF* child);
  // Takes over the audio format of the child at position 0.
  void TakeSideAudioFormat(bool samplesFromRate);
  // Adds an accepted audio child's channels to the channel count.
  void AttachSoundChild(CMFMXF* child, int* next);
  void CountSideChannels(const CMFMXF* child);
  bool SideFileRuleE(const std::string& folder, const std::string& base, const std::string& ext,
                     const std::string& ownName, const SideOpenArgs& args, int* next);
  bool SideSearch(const std::string& folder, const std::string& pattern, const std::string& ext,
                  const std::string* ownName, const SideOpenArgs& args, int* next, bool (CMFMXF::*accept)(CMFMXF*));
  bool AcceptRuleAB(CMFMXF* child);
  bool AcceptRuleD(CMFMXF* child);
  bool AcceptRuleE(CMFMXF* child);
  bool SameSourceMaterial(const CMFMXF* child) const;
  void CloseSideFiles();
  // The ancillary-data child adds its data to a video frame record.
  void ReadAncChild(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                    KV_OVERLAPPED* ov);
  // Secondary file names of the clip's folder (type low byte 4).
  uint32_t ReadSecondaryName(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec);
  struct SideSoundScratch {
    DFRAME rec[2];
    std::vector<uint8_t> data[2];
  };
  // The two mono records of a pair read from two mono children, made on the
  // first such read and kept.
  std::unique_ptr<SideSoundScratch> m_sideSound;
  std::vector<uint8_t> m_pairScratch;  // one pair of an all-channel read
  static constexpr int kAncSideFile = 34;
  uint8_t m_sideFileSearch = 0;  // 1 while a discovery routine runs on this object
  std::string m_soundTrackId;    // sound track file a playlist names for this picture
  std::string m_assetPath;       // where that sound track file lies
  std::unique_ptr<DFRAME> m_ancScratch;  // record the ancillary child reads into

public:
  // What discovery attached, for the plug-in's own tests: the child at
  // position i, and the arrangement (bit 0 mono, 1 stereo, 2 multichannel,
  // 3 ancillary child).
  const CMFMXF* SideFile(int i) const { return i >= 0 && i < kSideFiles ? m_sideFile[i] : nullptr; }
  uint8_t SideArrangement() const
  {
    return static_cast<uint8_t>(m_audioFilesMono | m_audioFilesStereo << 1 | m_audioFilesMulti << 2 | m_ancFile << 3);
  }

private:
  // (separate essence members)

  // Spanned and P2 card clips: the object reads through segment files.
  uint8_t m_segmented = 0;
  // Segment operations, in this order after the base's operations: the
  // open of a spanned clip (numbered files beside a ".CIF" file) and of a
  // P2 card clip, then the calls that forward to the segment files.
  virtual uint32_t OpenSpannedClip(const char* name, uint32_t access, uint32_t shareMode, void* security,
                                   uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType);
  virtual uint32_t P2OpenClip(const char* name, uint32_t access, uint32_t shareMode, void* security,
                              uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType);
  virtual uint32_t P2CloseFiles();
  virtual uint32_t P2SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
  virtual uint32_t P2SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
  virtual uint32_t P2SetActive(int active, long value);
  virtual uint32_t P2Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                           KV_OVERLAPPED* ov);
  virtual uint32_t P2Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED* ov);
  virtual uint32_t P2GetLength();
  virtual uint32_t P2FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t position, uint32_t mode);

  // One segment file of the clip, in playing order.
  struct Segment {
    MFFILE* handle = nullptr;     // the segment's media handle
    uint32_t firstFrame = 0;      // first video frame in the whole clip
    uint32_t frameCount = 100;    // video frames of the segment
    uint32_t firstSample = 0;     // first audio sample in the whole clip
    uint32_t sampleCount = 160200;
    uint32_t startTimecode = 0;   // as a frame count
    uint32_t tcType = 4;
    uint32_t userBits = 0;
  };
  std::vector<Segment> m_segments;
  int32_t m_currentSegment = -1;  // index of the segment used last, -1 none
  // Read in segment mode: the end rule, P2Read, then the record's frame
  // number, timecodes and the holders' cursors.
  uint32_t ReadSegmented(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov);
  // Decoded pictures of segment mode: the segment's own decoded form.
  uint32_t ReadSegmentedUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED* ov, uint32_t flags);
  uint32_t SegmentSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info);
  int64_t m_segUncFlags = -1;  // flags of the decoded read in progress, -1 none
  // The segment holding a video frame (kind 1) or audio sample (kind 0);
  // -1 when none. Moves the active segment.
  int32_t P2FindSegment(uint32_t position, uint32_t kind);
  // Opens one segment file through the host with the child's file type;
  // null when it fails or was opened for this clip before.
  MFFILE* OpenSegmentFile(const std::string& path);
  // A folder entry by name, ignoring case; "" when there is none.
  static std::string FindEntryNoCase(const std::string& folder, const std::string& name);
  // Real path of a segment or clip file named inside `folder`; false when
  // it is missing or leads out of the folder.
  bool ResolveSegmentPath(const std::string& folder, const std::string& name, std::string* out);
  std::vector<std::string> m_segPaths;  // real paths of the files opened for the clip
  // Holders and system record of segment mode; the end of Open there.
  uint32_t SetUpSegmentStreams();
  // Replaces information text `id` of the host's record (null: unchanged).
  void SetHostInfoText(int id, const char* text);
  // Channels and records of the first segment become the clip's.
  void TakeSegmentRecords(MFFILE* h);
  SideOpenArgs m_segArgs{0, 0, nullptr, 0, 0, 0};  // open arguments handed on to the segments
  uint8_t m_segTimecode = 0;      // the clip's timecode comes from its first segment
  uint32_t m_segUserBits = 0;
  // (segment members)

  // First-frame probe.
  void ProbeImx(const uint8_t* frame, size_t length);
  void ProbeJpeg2000(const uint8_t* frame, size_t length);
  void ProbePictureSize(const uint8_t* frame, size_t length);
  void ProbeAvc(const uint8_t* frame, size_t length);
  // The first SPS of the frame: picture size and AVC-Intra code.
  void ProbeParameterSets(const uint8_t* frame, size_t length);
  // The active format of the first frame's ancillary area, logged.
  void ProbeActiveFormat(const uint8_t* anc, uint32_t length, uint32_t flags);
  // Parameter sets made for AVC-Intra streams that carry none (512 bytes).
  std::vector<uint8_t> m_avciHeader;
  uint8_t m_avciHeaderPresent = 0;
  // Of the first frame's sequence parameter set (see DecodesToVideoRange).
  int8_t m_decodesToVideoRange = -1;
  // The AVC-Intra parameter sets made at open, or null.
  const uint8_t* AvcIntraHeader() const
  {
    return m_avciHeaderPresent && m_avciHeader.size() == AVCI_HEADER_BYTES ? m_avciHeader.data() : nullptr;
  }
  // (probe members)

  // Video readers by essence kind.
  // The reader of the essence kind with the frame record: field pairs put
  // the first field's length, kind 26 the temporal offset, into the
  // record's auxiliary word.
  int32_t ReadVideoFrame(uint8_t* dst, uint32_t capacity, uint32_t frame, uint32_t* flags, DFRAME* rec);
  // Where the last picture lay in the package read for it (bytes after
  // the read's start, before its end): the next package's read puts its
  // picture straight into the caller's buffer when it lies there too.
  size_t m_pictureOff = 0, m_pictureTail = 0;
  bool m_pictureKnown = false;
  // Frame n's plan for this file (options from the object); 0 or -1.
  int32_t PlanVideo(uint32_t frame, struct MxfVideoPlan* plan);
  // The separate picture essence file of a bundle, opened on first use
  // and closed with the object.
  struct SideVideoFile {
    int fd = -1;
    std::string path;
    void Close();
    ~SideVideoFile() { Close(); }
  };
  SideVideoFile m_sideVideo;
  bool OpenSideVideo();
  // What the readers learned of the file, forgotten at open and close.
  void ResetVideoReaders();
  // The last frame location answer named the separate picture file (whose
  // own size bounds it).
  bool m_answerInSideFile = false;
  // (video reader members)

  // Settings, close, mode and information operations.
public:
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t SetActive(int active, long value) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* code) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t option, uint32_t index, uint32_t* value, uint32_t* minimum,
                           uint32_t* maximum, char* name, char* units, uint32_t* flags) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t option, uint32_t index, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t m_GetFileType() override;

private:
  // The process-wide step of construction: counts the object as a user of
  // the parse lock (the first user creates it) and reads "BadOpencubeFile".
  void MxfLoadDictionary();
  void SetEmptyFileDefaults();
  void ReadOpenSettings();
  // The pre-scans of AAF files and AS-02 bundles; 0 or the failure code.
  uint32_t RunPreScans(uint32_t fileType);
  // Completion of what the parse found (timecode, texts, partitions);
  // 0 or the failure code.
  uint32_t CompleteParse(uint32_t fileType);
  // Field-per-edit-unit JPEG 2000: counts of frames of two fields, and the
  // picture of a field made a frame.
  void CompleteFieldUnits();
  void CompletePartitionTable();
  void AlignIndexToPartitions();
  void CountLeadingFields();
  // Moves the texts the parse found into the host's information record.
  void TakeParseTexts();
  void SetHostText(int id, const std::string& text);
  const char* CodecSuffix() const;
  void FinishOpen(const char* name);
  // Key frame answers by the way the file is indexed.
  uint32_t KeyFrameByProbe(uint32_t streamType, uint32_t frame, uint32_t mode);
  uint32_t KeyFrameAvc(uint32_t frame, uint32_t mode);
  uint32_t KeyFrameByIndex(uint32_t frame);

  uint8_t m_forceBigEndianAudio = 0;
  uint8_t m_dictionaryUser = 0;         // counted as a user of the parse lock
  uint8_t m_aafFile = 0;                // opened as a KLV-coded AAF file
  int32_t m_mediaDirCount = 0;          // result of the media.dir pre-scan
  uint32_t m_tcEditRate = 30000, m_tcEditScale = 1001;  // timecode edit rate
  uint32_t m_leadingFieldOffset = 0;    // fields before the first whole frame
  uint8_t m_openedAsCreate = 0;
  uint8_t m_fieldsHalved = 0;  // the track already counted frames, the index fields
  // (object members)
};
