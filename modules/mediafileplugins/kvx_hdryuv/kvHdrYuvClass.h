// CMFHdrYuv: raw picture files whose layout a descriptor beside them gives
// (".khdr", ".hdr"). Frames lie end to end after a header; each is handed
// out in the layout the host exchanges: packed 4:2:2 and v210 as stored,
// 10- to 16-bit planar 4:2:2 as v210, 8-bit 4:2:0 planes as they are.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "hdrdescriptor.h"
#include "clipcore.h"
#include "kvhdcamsr.h"
#include "rawframe.h"
#include "realtimeindex.h"

class CMFHdrYuv : public CMFRawFrame {
public:
  explicit CMFHdrYuv(uint32_t openArg);
  ~CMFHdrYuv() override;

  // The probe: names this plug-in takes (a descriptor found for them).
  static uint32_t CheckFile(const char* path, uint32_t flags);
  // Where the descriptor of `name` lies; empty when none exists.
  static std::string LocateHdrDescriptor(const char* name);

  // An existing recording opened for writing is resumed after its last
  // frame; any other write open creates the file.
  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Close() override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  // The codes written and read, the size options, the record's items.
  uint32_t GetCodecs(uint32_t a, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* valueType,
                           uint32_t* minimum, uint32_t* maximum, char* name, char* unit,
                           uint32_t* adjustable) override;
  uint32_t GetItem(uint32_t item) override;
  // Options 0 scale, 1 rate, 2 height, 3 width (kept even), 4 bit count.
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;

protected:
  uint32_t ReadHeader() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t FinishWrite() override;
  int64_t FrameOffset(uint32_t frame) override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  void FreeBuffers() override;

private:
  // How a stored frame becomes the presented one.
  enum class Convert { None, Planar422ToV210, SemiPlanarToPlanar, ToBgra, Planar422ToUyvy, Planar420ToV210, Planar444ToV210,
                       SemiPlanarToUyvy, WidenBytes, UnpackMl14, PackedToV210, HdcamSrGroup };

  uint32_t applyDescriptor(const std::string& descriptor);
  // Capture files that carry their own header (".vcap").
  uint32_t readVcap();
  // ".omv" files: text fields, then a binary block with the geometry.
  uint32_t readOmv();
  // ".raw" without a descriptor: an IO Industries file (20-byte header,
  // mosaics of 8 bits widened or 16 bits as stored); kNotCameraRaw hands
  // it to the descriptor path.
  static constexpr uint32_t kNotCameraRaw = 0xFFFFFFFEu;
  // A Magic Lantern recording ("name.RAW", continued in "name.R00" ...):
  // 14-bit packed mosaics, the 192-byte footer at the end of the last file.
  uint32_t readMagicLantern(const std::vector<std::string>& chunks);
  // The recording's files in order and where each one's bytes end in the
  // whole run; a frame may start in one file and end in the next.
  std::vector<KVHANDLE> m_mlChunks;
  std::vector<uint64_t> m_mlChunkEnds;
  uint32_t m_rawPitch = 0;  // bytes of a packed line
  bool m_cameraRaw = false; // a Magic Lantern or IO Industries recording
  uint32_t m_cameraSignal = 0;  // scanning and recording flags of a descriptor beside a camera file
  bool readMagicLanternBytes(uint64_t at, uint8_t* out, uint32_t bytes, uint32_t* code);
  void closeMagicLantern();
  uint32_t readCameraRaw();
  // A Magic Lantern recording when the name ends in its footer, else
  // kNotCameraRaw.
  uint32_t readMagicLanternOnly();
  // The scanning ("dr" bits) and recording state of a camera file from the
  // descriptor beside it, when there is one.
  void takeCameraSignal();
  // The file is still being recorded (its references say so).
  bool recording() const;
  // The development record of camera raw files (metadata 81) and the
  // base's copies; value and gains in thousandths.
  void attachDevelopment(uint32_t develop, uint32_t red, uint32_t blue, int32_t black, int32_t white);
  static bool looksLikeCameraRaw(const char* path);
  // What both header forms share: frames of `bytes` at `first`, every
  // `stride` bytes, `counted` of them (fewer when the file is cut).
  uint32_t finishHeaderOpen(uint32_t bytes, uint64_t first, uint32_t stride, uint32_t counted);
  // The sound beside the picture file: its main WAV (the descriptor's, or
  // the one of the same name) and the pair files ".a34.wav" ... after it.
  void openSideAudio();
  // Sound as one mono file a channel ("take_a1_x.yuv", "take_a2_x.yuv", ...
  // beside "take_v1_x.yuv"): 16-bit samples at 48 kHz, raw or in a WAV.
  void openChannelFiles();
  uint32_t readChannelFiles(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  std::vector<KVHANDLE> m_channelFiles;
  std::vector<uint64_t> m_channelDataOffset;  // where each file's samples start
  std::vector<uint64_t> m_channelSamples;     // samples each holds
  uint32_t readSideAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov);
  // A recording's sound: one stereo WAV a pair of channels, named as the
  // reader looks for them; 0 or the failing file's code (logged).
  uint32_t createSideAudio(const XJQAUDIO& aud);
  uint32_t writeSideAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  std::string sidePairPath(const std::string& main, int pair) const;
  // Loop recording: frame n lands in slot n mod m_loopLength (-1 or 0: no loop).
  int32_t m_loopLength = -1;
  uint32_t m_sidePairs = 0;       // pair files a recording writes
  uint32_t m_sideChannels = 0;    // channels of its sound
  uint32_t m_sideBytes = 0;       // bytes of a sample in the host's records
  std::string m_sideMain;         // the main WAV of a recording
  uint32_t readSidePairs(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  // The descriptor the name gives, written beside the file (or, where the
  // folder takes none, read from a scratch copy).
  uint32_t inferDescriptor(const char* name);

  std::string m_hdrPath;
  std::string m_videoPath;
  hdr::Layout m_layout;
  hdr::Timecode m_tc;
  uint32_t m_storedCode = 0;     // the code the descriptor named
  uint32_t m_storedBits = 0;     // its bit count
  uint32_t m_storedBytes = 0;    // bytes of one frame in the file
  // HDCAM SR groups: frames a stored unit (10; 1 for every other layout),
  // the group last read and its split (under m_groupLock: the host reads
  // from several threads).
  uint32_t m_unitFrames = 1;
  std::mutex m_groupLock;
  std::vector<uint8_t> m_group;
  int64_t m_groupIndex = -1;
  HDCAMSR_GROUP* m_hdcamsr = nullptr;
  uint32_t readHdcamSrFrame(KVHANDLE file, uint32_t frame, DFRAME* rec);
  // Frames as stored, read before their conversion: buffers kept between
  // reads (a fresh one of a 2160p frame costs more than its conversion),
  // one a reader thread at a time.
  std::mutex m_spareLock;
  std::vector<std::vector<uint8_t>> m_spareFrames;
  std::vector<uint8_t> takeFrameBuffer();
  void giveFrameBuffer(std::vector<uint8_t>&& buffer);
  // A buffer taken for one read, given back when the read ends.
  struct FrameLease {
    CMFHdrYuv* owner;
    std::vector<uint8_t> bytes;
    ~FrameLease() { owner->giveFrameBuffer(std::move(bytes)); }
  };
  // 10- or 12-bit little-endian 4:2:2 planes as v210: each band of rows
  // read from the file and converted on the shared pool.
  uint32_t readPlanar422Bands(KVHANDLE file, uint32_t frame, DFRAME* rec, bool twelve, bool vu);
  uint32_t m_stride = 0;         // from one frame to the next in the file
  Convert m_convert = Convert::None;
  uint32_t m_framesWritten = 0;  // frames a created file holds
  bool m_recordingDescribed = false;  // its descriptor written while recording
  bool m_resumed = false;             // writing goes on after the frames held
  uint32_t m_resumeSegment = 0;       // the segment a resumed recording goes on in
  uint32_t m_framesAtOpen = 0;        // frames a recording held when it was opened
  // File growth made known every 30 frames: flushed, or with the setting
  // "SetFileEndInsteadOfFlush" its end set.
  bool m_setFileEnd = false;
  uint64_t m_grownTo = 0;             // the end last made known
  uint32_t m_grownSegment = 0;        // in this segment
  void readGrowthSettings();
  void growFile(KVHANDLE file, uint32_t segment, uint64_t end);
  // After a recording: the outside reference-movie builder (the setting
  // "ReferenceMovieBuilder", a full path) started on it, not waited for.
  void startReferenceMovie();
  // The descriptor of a created file, marked as still recording or finished.
  uint32_t writeDescriptor(bool recording);
  std::string m_audioPath;       // the main side audio file the descriptor names
  uint32_t m_writingLength = 1728000;  // lengths of a file being recorded grow in these steps
  // Frames the file holds now (a file being recorded grows).
  uint32_t heldFrames();
  // Whole frames of every segment from `first` in each (m_fileSize for the
  // first segment).
  uint64_t recordedFrames(uint64_t first) const;
  // Segmented recordings: frames [k x m_maxFrame, (k + 1) x m_maxFrame)
  // lie in segment k, "name.ext" for k 0, "name_%03d.ext" after it.
  uint32_t m_maxFrame = 0;
  std::string segmentPath(uint32_t segment) const;
  // Open flags of a picture file: unbuffered when every frame is whole
  // sectors at sector offsets.
  uint32_t fileFlags() const;
  // "MakeFileContiguous": frames located by the timecodes of the index
  // entries of the `held` frames (ascending), the length from the first to
  // the last; empty when frames follow the file.
  std::vector<uint32_t> m_entryTimecodes;
  void followIndexTimecodes(uint32_t held);
  // The handle of the segment that holds `frame`, opened (for writing:
  // created) when another is open; the frame becomes its place in it.
  KVHANDLE segmentFor(uint32_t* frame, bool write, uint32_t* code);
  // The real-time index beside a recording (".rtin"): an entry a frame.
  // Each segment has its own, named after it, its entries numbered in it.
  RuZuvorFile* m_rtinWriter = nullptr;
  int32_t m_rtinVideoTrack = -9;
  bool m_indexing = false;       // a recording that keeps an index
  uint32_t m_rtinSegment = 0;    // the segment m_rtinWriter indexes
  std::string indexPath(uint32_t segment) const;
  // The index of `segment` made (or continued) in place of the one open; a
  // failure leaves the recording without one, warned.
  void openSegmentIndex(uint32_t segment, bool resume);
  std::mutex m_segmentLock;      // the open segment is shared by reader threads
  uint32_t m_openSegment = 0;
  KVHANDLE m_segmentFile = KV_INVALID_HANDLE_VALUE;  // segment m_openSegment when it is not 0
  MFHANDLE m_audioFiles[8] = {}; // it and its pair files, through the host
  // Stored RGB: bytes a pixel and the order of its components.
  uint32_t m_storedPixelBytes = 0;
  bool m_redFirst = false;
  bool m_alphaFirst = false;
};
