// CMFTsr: the transport-stream reader. Opens local TS/M2TS files (also
// while they grow) and local playlists of TS segments, finds PAT and PMT,
// demultiplexes the packets into one stream object per elementary stream,
// and hands out the video pictures frame-exactly, in order and after
// seeks. Read-only.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvdecahead.h"
#include "kvos.h"
#include "mediafile.h"
#include "tsraudio.h"
#include "tsrestream.h"
#include "tstools.h"

struct RuZuvorFile;
struct KVDECODER;

namespace tsr {

class CHLSClient;

constexpr uint32_t kFileType = 76;
constexpr uint32_t kSlots = 45;
constexpr uint32_t kSlotVideo = 0;
constexpr uint32_t kSlotAnc = 33;
constexpr uint32_t kSlotLtc = 42;
constexpr uint32_t kSlotMeta = 44;
constexpr uint8_t kNoSlot = 255;
constexpr uint32_t kPending = 997;
constexpr uint32_t kFail = 0xFFFFFFFFu;
// The frame record's buffer is too small for the unit.
constexpr uint32_t kTooSmall = 0xFFFFFFFEu;

// Rational stepper of audio samples per video frame.
struct Cadence {
  int64_t whole = 0, remainder = 0, denominator = 0, numerator = 0, spare = 0;
  void Set(int64_t a, int64_t b);
  void Advance(int64_t n);
};

// What the PMT handler makes of one entry.
enum class EntryKind { None, Video, Audio, Ltc, Meta, Anc, Later };
struct EntryClass {
  EntryKind kind = EntryKind::None;
  bool taken = false;     // this reader builds an object for it
  bool counts = false;    // counts as audio/video/metadata for the PMT's acceptance
  std::string text;       // log text
};
// The classification of the stream-type table (video rows only while no
// video PID is set; `ac3Seen`: an earlier entry carried descriptor 0x7A).
EntryClass ClassifyEntry(int index, const tstools::PmtStream& e, bool videoSet, bool ancSet);

class CMFTsr : public CAMediaFile {
public:
  explicit CMFTsr(uint32_t openArg);
  ~CMFTsr() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  // Decoded reads: what ReadUnc delivers ('yuv2' pictures in display order).
  uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                   KV_OVERLAPPED* ov, uint32_t flags) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* code) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t option, uint32_t index, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;

  // The pieces, for tests.
  int32_t ProcessStreamForward(uint64_t start, int32_t wantVideo, int32_t wantAudio, int32_t frameBase);
  void UpdateGrowingFile();
  CEStream* Stream(uint32_t slot) const { return m_streams ? m_streams[slot] : nullptr; }
  int32_t VideoPid() const { return m_videoPid; }
  uint8_t VideoStreamType() const { return m_videoStreamType; }
  uint32_t PmtPid() const { return m_pmtPid; }
  const tstools::Pmt* CurrentPmt() const { return m_pmt.get(); }
  uint32_t PacketSize() const { return m_packetSize; }
  bool IsLive() const { return m_isLive != 0; }
  uint64_t FirstPts() const { return m_firstPts; }
  uint64_t LastPts() const { return uint64_t(m_lastPts); }
  uint64_t PacketsPerFrame() const { return m_packetsPerFrame; }
  uint64_t BlockReads() const { return m_blockReads; }
  uint64_t SeekPacket() const { return m_seekPacket; }
  // The field a picture timing SEI payload of an H.265 stream names: 1
  // top, 2 bottom, 0 a frame (and for any other video).
  uint32_t HevcFieldParity(const uint8_t* payload, uint32_t length) const;

private:
  // Source access.
  int32_t OpenTsSource(const char* path);
  int32_t CloseTsSource();
  int32_t ReadTsSource(uint8_t* buffer, uint32_t n, uint32_t* got);
  int32_t tsSeek(uint64_t offset);
  uint64_t TsSourceSize();
  uint32_t TsPlaylistLength(uint32_t rate, uint32_t scale);
  uint64_t TsFindNearest(double seconds, double* into);
  // Packets and tables.
  int32_t DetectPacketSize(const char* path);
  int32_t ScanProgramTables(const char* path);
  int32_t HandlePatSection(uint32_t pid, bool unitStart, const uint8_t* payload, uint32_t length);
  int32_t HandlePmtSection(uint32_t pid, bool unitStart, const uint8_t* payload, uint32_t length);
  void FreeStreamTable();
  bool AllocBlockBuffer();
  int32_t LoadBlock(uint64_t blockIndex, bool first);
  int32_t SyncOffset(uint32_t bytes, int32_t previous, bool keepPrevious);
  // Open.
  int32_t FindVideoEnd();
  // A source that stopped growing: its whole length is offered.
  void OfferWholeSource();
  void OpenRealtimeIndex();
  uint32_t IndexFrames(bool* writing);
  void LengthFromTimes();
  // Reads the PES times of the video and sound PIDs of a finished local
  // file and notes where they jump (joined pieces, a clock reset) and which
  // lone ones are damaged (m_timeFixes).
  void ScanTimeJumps();
  const TimeFixes* FixesOf(uint32_t pid) const;
  // Whether a local file is a recording caught between two writes (a
  // process holds it open for writing).
  bool BeingWritten() const;
  // Stream resets.
  // Empties the queue of a slot: 0, or -1 when the slot is empty (nothing
  // at all without a video stream).
  int32_t FlushSlot(uint32_t slot);
  int32_t FlushVideoQueue();
  int32_t FlushAncQueue();
  int32_t FlushLtcQueue();
  int32_t FlushMetaQueue();
  int32_t ResetVideoAndAudio();
  int32_t ResetAllStreams();
  void EnterLeaveQueue();
  // Key frames.
  static bool IsKeyFrameRecord(const EsFrame* f);
  uint32_t FindIFrameForward(uint32_t frame);
  uint32_t FindIFrameReverse(uint32_t frame);
  int32_t SeekPtsForward(uint64_t start, uint32_t pid, uint32_t frame);
  int32_t SeekPtsReverse(uint64_t start, uint32_t pid, uint32_t frame);
  uint64_t WrapCorrect(uint64_t t) const;
  int64_t FrameOfDts(uint64_t dts) const;
  void MoveBackPast(uint64_t dts, uint64_t upper);
  // Reading.
  uint32_t ReadTsFrame(uint32_t frame, int32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t ReadVideo(uint32_t frame, int32_t count, uint32_t type, DFRAME* rec);
  uint32_t Deliver(EsFrame* unit, uint32_t frame, int32_t count, bool reference, bool discontinuity, DFRAME* rec);
  uint32_t BeyondEnd(uint32_t frame, uint32_t length);
  // The real-time index's entry of a frame (false when it has none).
  struct IndexRecord {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1 = 0, ub1 = 0, flags = 0, tc2 = 0, ub2 = 0;
  };
  bool ReadIndexEntry(uint32_t frame, IndexRecord* e);
  uint32_t IndexReference(uint32_t frame, DFRAME* rec);
  // Where a read of the frame starts: the index's packet of the frame,
  // else the estimate from the packets per frame.
  int64_t StartPacketOf(uint32_t frame, int64_t estimate);
  void DeliverPictureCaptions(uint32_t frame, DFRAME* rec);
  void DeliverAncillary(const EsFrame* unit, uint32_t frame, DFRAME* rec);
  // Sound.
  void OpenAudio();
  CAudioEStream* AudioStream(int32_t index) const;
  CAudioEStream* AudioOfPair(uint32_t pair, int32_t* index, uint32_t* offset) const;
  int64_t UnitPosition(int32_t index, const EsFrame* u) const;
  uint32_t ReadAudio(uint32_t position, int32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  int32_t FillAudio(int32_t index, int64_t from, int64_t to);
  int32_t AudioReposition(int32_t index, int64_t from);
  int32_t AudioSeek(int64_t packet, uint32_t frame);
  uint32_t VideoFrameOfSample(int64_t position) const;
  // Decoded reads.
  bool Decodes() const;
  uint32_t DecodedBytes() const;
  uint32_t DecodePicture(uint32_t frame, DFRAME* rec);
  void CloseDecoder();
  void LogError(const char* text);
  void LogWarning(const char* text);
  void LogStatus(const char* text);
  void Logf(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // Source.
  KVHANDLE m_hSource = KV_INVALID_HANDLE_VALUE;  // file handle
  KVHANDLE m_hPlaylist = KV_INVALID_HANDLE_VALUE;
  CHLSClient* m_hls = nullptr;  // a remote HLS presentation
  // Whether the playlist source has ended (a finished or non-playlist
  // source answers true).
  bool PlaylistEnded();
  FILE* m_fpSource = nullptr;
  bool m_bPlaylist = false;
  std::vector<TimeFixes> m_timeFixes;
  uint64_t m_sourceSize = 0;
  uint32_t m_lastGrowthCheckMs = 0;
  uint32_t m_lastSizeChangeMs = 0;
  // Packet blocks.
  uint32_t m_packetSize = 188;
  uint32_t m_blockBytes = 1034000;
  uint32_t m_blockPackets = 5500;
  uint64_t m_totalPackets = 0;
  uint64_t m_packetsPerFrame = 1;
  RuZuvorFile* m_ruZuvor = nullptr;
  uint8_t* m_readAlloc = nullptr;
  uint8_t* m_readBuf = nullptr;
  uint32_t m_readBufCapacity = 0;
  uint32_t m_blockBytesRead = 0;
  int32_t m_syncOffset = 0;
  uint64_t m_blockReads = 0;
  // Program tables.
  std::unique_ptr<uint8_t[]> m_patPacket, m_pmtPacket;
  tstools::SectionBuffer m_patData, m_pmtData;
  uint32_t m_pmtPid = 0;
  int32_t m_needPat = 1, m_needPmt = 1;
  std::unique_ptr<tstools::ProgramList> m_progList, m_prevProgList;
  std::unique_ptr<tstools::Pmt> m_pmt, m_prevPmt;
  int32_t m_videoPid = -1, m_lastVideoPid = -1;
  uint8_t m_videoStreamType = 0xFF;
  int32_t m_videoPmtIndex = -1;
  int32_t m_audioPid[16];
  int32_t m_lastAudioPid[16];
  uint8_t m_audioStreamType[16] = {};
  int32_t m_audioPmtIndex[16];
  int32_t m_audioCount = 0;
  int32_t m_ltcPid = -1, m_metaPid = -1, m_ancPid = -1;
  int32_t m_pmtEntryCount = 0;
  CEStream** m_streams = nullptr;
  uint8_t m_pidSlot[8192];
  // Block window and timing.
  int64_t m_blockFirstPacket = -1, m_blockEndPacket = 0, m_curPacket = 0, m_blockPacketCount = 0,
          m_blockIndex = 0;
  uint64_t m_startPts = ~0ull, m_firstPts = ~0ull, m_firstDts = ~0ull;
  int64_t m_lastPts = -1, m_lastDts = -1;
  double m_lastUnitTicks = 0;  // the last sound unit's duration, sound-only streams
  uint64_t m_firstPacket = 0;
  uint64_t m_audioFirstPts[16];
  int64_t m_audioBase[16];  // sample position of each audio stream's first unit
  // The slot of the audio stream a sound read fills (-1: none). While the
  // pictures are not followed (the video read starts afresh next time) its
  // passes leave the video packets alone and end once that stream has its
  // units.
  int32_t m_audioFillSlot = -1;
  struct AudioFill;
  Cadence m_audioCadence;
  double m_frameTicks = 0;
  int64_t m_halfFrameTicks = 0;
  double m_sampleTicks = 0;
  int64_t m_audioFrameTicks = 0;
  uint64_t m_pcr = 0;
  bool m_ptsWrapped = false;
  uint64_t m_keyPacket = 0;
  uint32_t m_frameBytesGuess = 0;
  uint32_t m_fieldPictures = 0;
  uint64_t m_ptsOffset = 0;
  // Growth.
  int32_t m_isLive = 1, m_liveGrace = 0;
  uint32_t m_lastGrowLogMs = 0;
  int32_t m_liveSeen = 0;
  int32_t m_opened = 0;
  bool m_pastEndLogged = false;
  // Read side.
  bool m_videoResynced = false;
  uint32_t m_lastBeyondLogMs = 0;
  bool m_beyondLogged = false;
  uint64_t m_seekPacket = 0;
  bool m_sought = false;
  bool m_indexPlaced = false;  // the last repositioning took its packet from the index
  uint32_t m_trimDepth = 0;
  bool m_trimDepthSet = false;
  uint32_t m_lastSkipLogMs = 0;
  // The unit the last video read delivered: its presentation time (wrap
  // corrected) and whether it is a key picture.
  uint64_t m_deliveredPts = ~0ull;
  bool m_deliveredKey = false;
  // Decoded reads: the decoder, the next stored frame to feed it, the
  // pictures that came out before they were asked for (by display frame),
  // the latest display frame out.
  KVDECODER* m_decoder = nullptr;
  bool m_decoderFailed = false;
  int64_t m_nextFeed = -1;
  KvdecAhead m_ahead{64};
  std::vector<uint8_t> m_feedBuf;
  std::unique_ptr<DFRAME> m_feedRec;
  // The colour words of each picture fed since the decoder's last restart,
  // by display frame: a picture comes out some frames after its feed.
  std::map<int64_t, std::array<uint32_t, 3>> m_feedColour;
};

}  // namespace tsr
