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
#include "codecinfo.h"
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
  // Stored frame of the key frame at or before stored frame s.
  uint32_t KeyBefore(uint32_t s) const;
  uint32_t DecodePicture(uint32_t frame, DFRAME* rec);
  void CloseDecoder();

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
  int64_t m_nextFeed = -1;                // stored frame the decoder takes next, -1 after a reset
  std::vector<uint8_t> m_packet;          // compressed frame being fed
  std::vector<uint8_t> m_picture;         // decoder output
  std::map<int64_t, std::vector<uint8_t>> m_ahead;  // pictures out before they were asked for, by display frame
  std::vector<uint32_t> m_displayOf;      // display frame of each stored frame
  int64_t m_lastOut = -1;                 // display frame of the newest picture out since the reset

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
  // Channels one sound element carries (the track layout of the descriptor).
  uint32_t SoundChannelsPerElement() const;
  // One clip-wrapped sound element holds every sample.
  bool SoundClipWrapped();
  uint32_t SoundSampleFrameBytes() const;
  // Readers: output frames of pair `channel` from `sample` on (at most
  // `count` and what dst holds); 0 when nothing could be read.
  int32_t ReadFrameWrappedSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count);
  int32_t ReadClipWrappedSound(uint8_t* dst, uint32_t capacity, uint32_t sample, uint32_t channel, uint32_t count);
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
  uint8_t m_soundBigEndianMono = 0;     // one-channel 24-bit clip sound is big-endian ("ForceBigEndianAudio")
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
  // (sound members)

  // Ancillary data and camera metadata.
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
  // (separate essence members)

  // Spanned and P2 card clips: the object reads through segment files.
  uint8_t m_segmented = 0;
  // (segment members)

  // First-frame probe.
  // (probe members)

  // Video readers by essence kind.
  // (video reader members)

  // Settings, close, mode and information operations.
  // (object members)
};
