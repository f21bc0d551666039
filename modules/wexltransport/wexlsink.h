// TransportTranslateSink: the capture sink of a received transport stream.
// Bytes in any split (AddData) are cut into packets (sync found again after
// garbage), the PAT and PMT read with their CRC checked, the first video and
// audio stream of the program taken; PES units are assembled per stream
// (the buffer grows to fit any unit), pictures are handed on from the first
// key picture on, compressed sound is decoded to 16-bit PCM: the
// programme's first sound stream, and each further one (up to
// kMaxAudioStreams, in the table's order) that the sink wants, handed on
// pair by pair (channels 2k and 2k + 1 are pair k of their stream; a mono
// stream is one pair, doubled). A damaged unit
// (continuity gap, transport error, bad header) is dropped with one log
// line; a repeated continuity counter is a duplicate packet, not a gap.
// The frames go to the virtual SendFrameVideo / SendFrameAudioPcm of a
// derived sink (the reader's queues).
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tstools.h"
#include "wexlcaption.h"
#include "wexlesh.h"
#include "xjqrecords.h"

class KV_Audio_Decode;

namespace wexl {

constexpr uint64_t kTimeWrap = 0x1FFFFFFFFull;

struct SinkCounters {
  uint64_t packets = 0, bytes = 0, syncLosses = 0, continuityGaps = 0, duplicates = 0, badSections = 0,
           droppedUnits = 0, videoFrames = 0, audioUnits = 0, audioDecodeErrors = 0;
};

class TransportTranslateSink {
public:
  TransportTranslateSink();
  virtual ~TransportTranslateSink();
  TransportTranslateSink(const TransportTranslateSink&) = delete;
  TransportTranslateSink& operator=(const TransportTranslateSink&) = delete;

  // Received transport-stream bytes, in any split. Called by one receive
  // thread at a time.
  void AddData(const uint8_t* data, size_t size);
  // The stream started again (a new connection): what was half assembled is
  // dropped, tables are read again and pictures wait for a key picture.
  void RestartStream();
  // The end of the stream (a capture closing, a sender gone silent): the
  // units still being gathered are handed on. A picture of unbounded length
  // (a video PES without its length) goes only when its last packet ended
  // it with stuffing, as a muxer pads a unit's last packet alone: one the
  // stream stopped inside is dropped, not handed on cut. Called on the
  // receiving thread or once it has ended.
  void FlushStream();

  // Elementary streams without a transport stream (an RTSP or SIP
  // session): an H.264 video stream with the description's parameter sets
  // and an AAC sound stream with its AudioSpecificConfig, clock rate and
  // channels. The sink takes them as a programme of those streams.
  struct UnitStreams {
    bool video = false, audio = false;
    std::vector<uint8_t> sps, pps;      // without start codes
    std::vector<uint8_t> aacConfig;     // empty: AAC LC of the rate and channels below
    uint32_t audioRate = 48000, audioChannels = 2;
  };
  void BeginUnitStreams(const UnitStreams& streams);
  // One unit: an H.264 access unit (NAL units after start codes) or one AAC
  // access unit without headers, stamped on the 90 kHz clock. A key picture
  // without its parameter sets gets those of the description in front.
  void AddUnit(bool video, const uint8_t* data, size_t size, uint64_t pts);
  // The 7-byte ADTS header of an AAC unit of `size` bytes for that config.
  static void AdtsHeader(const UnitStreams& streams, size_t size, uint8_t out[7]);

  // Whole uncompressed pictures and PCM that come without a transport
  // stream (an ST 2110 or ST 2022 flow): the stream's format, given once
  // before the first picture; then each picture (a key picture of its
  // own) and each run of sound, `channels` interleaved 32-bit samples a
  // sample frame (the value in the top bits), handed on pair by pair.
  void BeginFrameStreams(uint32_t fourcc, int32_t width, int32_t height, bool interlaced, uint32_t rate,
                         uint32_t scale, uint32_t lineBytes, uint32_t channels, uint32_t sampleRate);
  void AddWholeFrame(const uint8_t* data, uint32_t size, uint64_t pts);
  // Whether the pictures are whole uncompressed frames (BeginFrameStreams).
  bool WholeFrames() const { return m_wholeFrames.load(); }
  void AddWholeSound(const int32_t* samples, uint32_t frames, uint32_t channels, uint64_t pts);

  // Records of the stream as far as it is known (under the sink's lock).
  void GetRecords(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud) const;
  // Whether the records' picture rate is the stream's (its parameter sets'
  // timing, a sequence header's code or two pictures' times) rather than
  // the rate assumed until it tells.
  bool RateFromStream() const { return m_rateFromStream.load(); }
  bool HaveTables() const { return m_haveTables.load(); }
  bool HaveVideo() const { return m_videoSeen.load(); }
  SinkCounters Counters() const;
  // One log line through the library's log, secrets never in it.
  static void LogMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // The programme's video stream as the tables name it (0xFFFF, 0 unknown).
  uint16_t VideoPid() const { return m_videoPid; }
  uint8_t VideoStreamType() const { return m_videoType; }
  uint16_t AudioPid() const { return m_audioPid; }
  // The alarm table (new and changed PIDs, level spikes) and the levels of
  // the last sound unit.
  std::vector<Alarm> Alarms() const { return m_alarms.List(); }
  AudioLevels Levels() const;
  // The source the timecode of the pictures comes from (kTcSourceSei,
  // kTcSourceTimeOfDay, ...), and the one asked for (kTcDetect: the
  // stream's own when it has one, else the time of day).
  int32_t TimecodeSource() const { return m_tcSource.load(); }
  void SetTimecodeRequest(int32_t source) { m_tc.requested = source; }
  // The LTC stream's PID as the tables name it (0xFFFF none).
  uint16_t LtcPid() const { return m_ltcPid; }
  // The SMPTE ST 2038 caption stream's PID as the tables name it (0xFFFF none).
  uint16_t CaptionPid() const { return m_captionPid; }
  // The caption packet of the picture shown at `pts` (its area: four
  // source bytes, DID 0x61, SDID 0x01, the count, then the CEA-708 packet),
  // taken off the caption list with the older ones; false when it has none.
  bool TakeCaption(uint64_t pts, std::vector<uint8_t>* area);
  // Packets on the caption list.
  size_t CaptionsListed() const;
  // Every caption packet of a picture shown up to `pts` (by the 33-bit
  // clock), in the order they came, taken off the list: the time of each
  // in `times`, its area as TakeCaption gives it in `areas`.
  void TakeCaptionsUpTo(uint64_t pts, std::vector<uint64_t>* times, std::vector<std::vector<uint8_t>>* areas);
  // The lengths of the last second of pictures handed on, key pictures
  // apart from the others.
  FrameSizeHistory FrameSizes() const;
  // Sound streams of the programme as the tables name them.
  static constexpr uint32_t kMaxAudioStreams = 8;
  uint32_t AudioStreams() const { return m_audioStreams.load(); }
  // Stereo pairs of sound stream `stream` as its decoded units have shown
  // them (at most kMaxPairsPerStream); 0 until its first unit is decoded.
  static constexpr uint32_t kMaxPairsPerStream = 4;
  uint32_t AudioStreamPairs(uint32_t stream) const
  {
    return stream < kMaxAudioStreams ? m_streamPairs[stream].load() : 0;
  }
  // Bits of sound stream `stream`'s samples: 16 for coded sound, 16, 20 or
  // 24 for SMPTE 302M PCM (0 until its first unit).
  uint32_t AudioStreamBits(uint32_t stream) const
  {
    return stream < kMaxAudioStreams ? m_streamBits[stream].load() : 0;
  }
  // Sample rate of sound stream `stream` as decoded (0 until its first unit).
  uint32_t AudioStreamRate(uint32_t stream) const
  {
    return stream < kMaxAudioStreams ? m_streamRates[stream].load() : 0;
  }
  // The stereo pairs as a host numbers them: stream 0's pairs first, then
  // stream 1's, and so on, in channel order. Pair `pair` of that numbering
  // is pair *streamPair of sound stream *stream; false while it is not
  // known (a stream before it has not shown its channels yet).
  bool PairOfStream(uint32_t pair, uint32_t* stream, uint32_t* streamPair) const;
  // Pairs numbered so far (every stream up to the first not yet decoded).
  uint32_t NumberedPairs() const;

  // The RGB32 preview of the pictures being received or recorded, while
  // previews are enabled (they are from construction): bytes delivered, 0
  // none yet; *buffer grown to fit; *lastMs the caller's last preview
  // time, updated; the stream's width and height.
  uint32_t getFramePreview(uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width, int32_t* height)
  {
    return m_previewEnabled.load() ? GetPreviewFrame(lastMs, buffer, width, height) : 0;
  }
  void setPreviewEnabled(bool on) { m_previewEnabled = on; }
  bool previewEnabled() const { return m_previewEnabled.load(); }
  // The stamp (90 kHz) and timecode of the last picture received; false
  // before the first.
  bool LastCaptureTimecode(uint64_t* pts, std::string* timecode) const;
  // Previews of the whole picture; the sinks' previews always are.
  void setFullFramePreview(bool on) { m_fullFramePreview = on; }
  // A sink's own preview (none in the base).
  virtual uint32_t GetPreviewFrame(uint32_t* /*lastMs*/, std::vector<uint8_t>* /*buffer*/, int32_t* /*width*/,
                                   int32_t* /*height*/)
  {
    return 0;
  }

protected:
  // Hooks of a recording sink, called on the receiving thread: every
  // transport packet in sync (after the sink took it in), a continuity gap
  // on the video or audio stream, and each whole PAT or PMT section with
  // its CRC checked.
  virtual void OnPacket(const uint8_t* /*packet*/, const tstools::Packet& /*pk*/) {}
  virtual void OnContinuityGap(uint16_t /*pid*/, bool /*video*/, uint32_t /*expected*/, uint32_t /*got*/) {}
  virtual void OnSection(bool /*pat*/, const uint8_t* /*section*/, size_t /*size*/) {}
  // A unit of an elementary-stream session as it is handed on: an H.264
  // access unit (a key picture led by its parameter sets) or an AAC frame
  // behind its ADTS header, on the 90 kHz clock.
  virtual void OnUnit(bool /*video*/, const uint8_t* /*data*/, uint32_t /*size*/, uint64_t /*pts*/) {}

  // A whole picture (PES payload), its picture type and times.
  virtual int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                                 uint64_t dts) = 0;
  // Decoded sound of one unit of sound stream `stream`: interleaved 16-bit
  // stereo (a mono stream doubled), with its presentation time.
  virtual int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) = 0;
  // Pair `pair` of the same unit, interleaved 16-bit stereo: every pair of
  // a stream of more channels comes this way. A sink that keeps one pair
  // a stream takes pair 0 through SendFrameAudioPcm.
  virtual int32_t SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                     uint64_t pts)
  {
    return pair == 0 ? SendFrameAudioPcm(pcm, frames, stream, pts) : 0;
  }
  // A sink that keeps PCM of more than 16 bits whole: such a stream's pairs
  // come to SendFrameAudioDeepPair instead, each sample in the top bits of
  // a 32-bit word (a lost unit's silence still comes as 16-bit pairs).
  virtual bool WantsDeepSound() const { return false; }
  virtual int32_t SendFrameAudioDeepPair(const int32_t* /*pcm*/, uint32_t /*frames*/, uint32_t /*stream*/,
                                         uint32_t /*pair*/, uint64_t /*pts*/)
  {
    return 0;
  }
  // The timecode of the picture being handed to SendFrameVideo: a frame
  // count of FrameTimecodeType(), with the user bits of its source.
  uint32_t FrameTimecode() const { return m_frameTc; }
  int32_t FrameTimecodeType() const { return m_frameTcType; }
  uint32_t FrameUserBits() const { return m_frameUserBits; }
  // Whether the sound of stream `stream` (0 the first) is decoded and
  // handed on; the first only unless a sink asks for more.
  virtual bool WantsAudioStream(uint32_t stream) const { return stream == 0; }
  // Pictures and sound units of stream `stream` waiting in a derived
  // sink's queues, for the loss lines of the log; none in the base.
  virtual size_t QueuedVideoFrames() const { return 0; }
  virtual size_t QueuedAudioUnits(uint32_t /*stream*/) const { return 0; }
  // Whether a scheduled start is still awaited before pictures are taken
  // (key pictures too wait then); none in the base.
  virtual bool AwaitingStart() const { return false; }
  // Whether the pictures are delivered uncompressed, for the log.
  virtual bool Translates() const { return false; }
  // The pictures' time line jumped: `text` is the capture's event and its
  // discontinuity record (video break) for a recording sink.
  virtual void OnVideoTimeJump(const char* /*text*/) {}
  // The stream ended (FlushStream handed on what it left whole): a sink
  // that holds pictures back (a decoder's reordering) lets them go.
  virtual void OnStreamEnd() {}

public:
  // The room first kept for a picture being assembled; it grows as
  // pictures need.
  static constexpr size_t kDefaultVideoRoom = 2u << 20;
  void SetVideoRoom(size_t bytes) { m_videoRoom = bytes ? bytes : kDefaultVideoRoom; }
  size_t VideoRoom() const { return m_videoRoom; }

protected:

private:
  struct Pes {
    std::vector<uint8_t> bytes;
    bool open = false, damaged = false;
    bool ended = false;  // its last packet ended it (stuffing after the payload)
    int lastCc = -1;
    std::vector<uint8_t> lastPacket;  // to tell a duplicate from a gap
    int64_t lastPacketMs = -1;        // arrival of the last packet with a payload
  };
  // Appends a video packet's payload to the picture being assembled,
  // growing the room kept for it (told in the log) when it is short.
  void appendVideo(Pes& pes, const uint8_t* data, size_t size);
  size_t m_videoRoom = kDefaultVideoRoom;
  // The time-stamp check of a picture: a jump of more than 10 s is told
  // as a discontinuity.
  void checkVideoTime(uint64_t pts, uint64_t dts);
  void addData(const uint8_t* data, size_t size);
  void packet(const uint8_t* p);
  void table(uint32_t pid, const tstools::Packet& pk);
  void logPmtEntry(int index, const tstools::PmtStream& s, uint8_t type, bool firstVideo, bool soundTaken);
  std::vector<uint8_t> m_lastPmtSection;
  tstools::ProgramList m_patList;  // the last PAT's programs
  bool m_havePatList = false;
  struct AudioStream {
    uint16_t pid = 0xFFFF;
    uint8_t type = 0;
    Pes pes;
    std::unique_ptr<KV_Audio_Decode> decoder;
    uint32_t decoderRate = 0, decoderChannels = 0, decoderFourcc = 0;
    bool described = false;       // its track line logged (from its first unit)
    uint32_t channels = 0;        // as that line told them
    uint32_t pceChannels = 0;     // ADTS of configuration 0: as its last config element said
    bool loggedBadSync = false;   // "Invalid Sync" told until a good unit comes
    uint64_t expectedPts = ~0ull; // where the sound decoded so far ends
    // A unit was lost (a continuity gap): the next one is led by the sound
    // of the time lost, silence for PCM, the last unit again for coded sound.
    bool missed = false;
    std::vector<int16_t> lastPcm;  // the last unit handed on, interleaved
    uint32_t lastChannels = 0;     // its channels
  };
  // The track line of a stream's first unit; the "FOUND" line once every
  // taken stream told its own.
  void describeAudio(uint32_t stream, const uint8_t* data, uint32_t size);
  void audioFound();
  bool m_audioFound = false;
  int64_t m_callStartMs = 0, m_lastCallEndMs = 0;  // of AddData, for the log's times
  // Waiting for a key picture: pictures refused, since when (0 not yet).
  uint32_t m_waited = 0;
  int64_t m_waitStartMs = 0;
  bool m_firstFrame = true;
  bool m_bFramesSeen = false;
  uint64_t m_lastVideoPts = 0;
  mutable std::mutex m_stampLock;  // the two below, for other threads
  uint64_t m_captureStamp = ~0ull;
  std::string m_captureTimecode;
  // What the video's parameter sets and slices said of the scan.
  enum class Scan { Unknown, Progressive, Interlaced };
  Scan m_h264Scan = Scan::Unknown;
  bool m_h264FrameMbsOnly = true, m_h264SeparateColour = false;
  uint32_t m_h264Log2MaxFrameNum = 4;
  bool m_videoPesSeen = false;
  bool m_hevcInterlacedSource = false, m_hevcFieldSeq = false;
  bool m_hevcTimingRate = false;
  uint32_t m_hevcRate = 0, m_hevcScale = 1;
  bool waitedFor(uint32_t type);
  void h264SliceScan(const uint8_t* nal, size_t size);
  void hevcFormatLine();
  std::string ptsText(uint64_t pts) const;
  static constexpr int kVideo = -1;  // the stream argument of the video
  static constexpr uint64_t kMaxAes3UnitBytes = 4u << 20;
  void pesPacket(Pes& pes, const tstools::Packet& pk, const uint8_t* raw, int stream);
  void finishPes(Pes& pes, int stream);
  void video(const uint8_t* data, uint32_t size, uint64_t pts, uint64_t dts);
  void audio(uint32_t stream, const uint8_t* data, uint32_t size, uint64_t pts);
  uint32_t pictureType(const uint8_t* data, uint32_t size);
  // Parameter sets (kept, the configuration box rebuilt when they change)
  // and the SEI time code of a picture's bytes; -1 when it has none.
  int32_t scanUnit(const uint8_t* data, uint32_t size, uint32_t* hevcFlags);
  void frameTimecode(int32_t seiTc);
  void ltcPacket(const tstools::Packet& pk);
  void captionPacket(const tstools::Packet& pk);
  // Pictures waiting to be written; the caption list holds
  // kCaptionsBeyondVideo packets beyond them.
  virtual size_t VideoQueueLength() const { return 0; }
  void levels(const int16_t* stereo, uint32_t frames);
  // `frames` interleaved sample frames of `channels` channels, pair by
  // pair; a refusal is logged. `measured`: the levels see it (a fill of
  // lost time is not measured).
  // `deep`: the same samples whole (32-bit), for a sink that keeps them.
  void sendPairs(uint32_t stream, const int16_t* pcm, uint32_t frames, uint32_t channels, uint64_t pts,
                 bool measured = true, const int32_t* deep = nullptr);
  // The time lost before a unit at `pts` after a continuity gap, filled.
  void fillLostAudio(uint32_t stream, uint64_t pts, uint32_t rate);

  mutable std::mutex m_lock;   // records
  XJQSYSTEM m_sys{};
  XJQVIDEO m_vid{};
  XJQAUDIO m_aud{};
  std::atomic<bool> m_haveTables{false}, m_videoSeen{false};

  std::vector<uint8_t> m_carry;  // bytes of a packet cut by the receive split
  bool m_inSync = false;
  tstools::SectionBuffer m_pat, m_pmt;
  uint16_t m_pmtPid = 0xFFFF;
  UnitStreams m_units;
  std::vector<uint8_t> m_unitBuffer;
  std::vector<int16_t> m_wholePcm;  // AddWholeSound's 16-bit form
  std::atomic<bool> m_wholeFrames{false};
  uint16_t m_videoPid = 0xFFFF, m_audioPid = 0xFFFF;  // the first sound stream's
  uint8_t m_videoType = 0;
  Pes m_videoPes;
  std::vector<AudioStream> m_audio;
  std::atomic<uint32_t> m_audioStreams{0};
  std::atomic<uint32_t> m_streamPairs[kMaxAudioStreams] = {};
  std::atomic<uint32_t> m_streamRates[kMaxAudioStreams] = {};
  std::atomic<uint32_t> m_streamBits[kMaxAudioStreams] = {};
  std::atomic<bool> m_previewEnabled{true}, m_fullFramePreview{true};
  bool m_waitKey = true;
  HevcScanState m_hevcScan;
  std::shared_ptr<hevcps::HEVC_PPS> m_hevcPps;
  uint32_t m_hevcAuType = 0;
  bool m_audDependable = true;
  FrameSizeHistory m_frameSizes;  // under m_lock
  uint64_t m_lastDts = ~0ull;
  uint32_t m_period = 0;  // 90 kHz ticks between pictures, 0 unknown
  std::atomic<bool> m_rateFromStream{false};
  std::vector<int16_t> m_pcm, m_stereo;
  std::vector<int32_t> m_pcmDeep, m_stereoDeep;
  // Timecode, parameter sets, LTC stream, alarms.
  TimecodeState m_tc;
  std::atomic<int32_t> m_tcSource{1};
  uint32_t m_frameTc = kNoTimecode, m_frameUserBits = 0;
  int32_t m_frameTcType = -1;
  bool m_loggedNoTc = false;
  std::vector<uint8_t> m_vpsNal, m_spsNal, m_ppsNal;
  uint16_t m_ltcPid = 0xFFFF;
  std::vector<uint8_t> m_ltcPes;
  uint16_t m_captionPid = 0xFFFF;
  CaptionPesBuffer m_captionPes;
  struct Caption {
    uint64_t pts;
    std::vector<uint8_t> area;
  };
  mutable std::mutex m_captionLock;
  std::deque<Caption> m_captions;  // under m_captionLock
  bool m_loggedCaptionDrop = false;
  uint16_t m_reportedVideoPid = 0xFFFF, m_reportedAudioPid = 0xFFFF;
  AlarmTable m_alarms;
  AudioLevels m_levels;
  int32_t m_searchForAud = 0;
  uint32_t m_maxAudioStreams = kMaxAudioStreams;
  mutable std::mutex m_countLock;
  SinkCounters m_counters;
  bool m_logDecodeErrors = false;
  void decodeError();
};

}  // namespace wexl
