// CaptureSink: a received transport stream recorded to a file. The
// receiving thread cuts the packets into chunks, one per video access unit
// (a chunk starts with the packet that starts a video PES), and queues
// them; the writer thread "WexlCode::ThreadedWriterTS" holds the file back
// until the video format is known at a key picture, then writes each chunk
// with one fwrite of the queued bytes (no copy), keeps the real-time index
// (".rtin", one entry per chunk with its 64-bit offset), the header of an
// HLS playlist (".m3u8") and the byte counts. Continuity gaps go to the
// discontinuity log (".discontinuities") and the capture events;
// CloseCapture writes the tail of the queue, finishes the playlist and the
// index and leaves the acknowledgement (".ackr").
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wexlsession.h"

struct RuZuvorFile;
struct MFFILE;
struct DFRAME;

namespace wexl {

class PreviewPicture;

// Discontinuity kinds of the log.
enum DiscontinuityType : int32_t {
  kDiscVideo = 0,
  kDiscAudio = 1,
  kDiscDolby = 2,
  kDiscMetaTc = 3,
  kDiscMetadata = 4,
  kDiscMetaCc = 5,
  kDiscTimecode = 6,
  kDiscVideoBreak = 7,
  kDiscAudioBreak = 8,
  kDiscPacket = 9,
};

constexpr size_t kEventTextBytes = 4096;

struct CaptureEvent {
  int64_t sequence = 0;
  int64_t timeMs = 0;
  uint32_t timecode = 0xFFFFFFFFu;
  std::string text;
};

// A BCD time of day, frames in the low byte ("-1" = not set).
constexpr uint32_t kNoTime = 0xFFFFFFFFu;

class CaptureSink : public WexlTransportBaseClass {
public:
  // outputPath empty: nothing is recorded (the stream is only received).
  explicit CaptureSink(const std::string& outputPath);
  ~CaptureSink() override;

  // Ends the capture: the receive loop is stopped, every queued chunk and
  // the one being gathered written, the playlist and the index finished,
  // the acknowledgement written. Safe to call more than once.
  virtual void CloseCapture();

  // Timecode source (4 = time of day, otherwise a running count from the
  // stream's own timecode or 0) and the scheduled times of day, BCD frames
  // first; kNoTime for none.
  void SetTimecodeSource(int32_t source) { m_tcSource = source; }
  void SetSchedule(uint32_t startBcd, uint32_t stopBcd);
  // The clock of the schedule: milliseconds since local midnight (tests).
  void SetClock(uint32_t (*msOfDay)(void*), void* context);

  // The C interface's queries. Size in: the room of the buffer; out: the
  // bytes copied (a null buffer asks for the room needed; 0 = none yet).
  int32_t GetPAT(uint8_t* buffer, int32_t* size);
  int32_t GetPMT(uint8_t* buffer, int32_t* size);
  // 1 with the oldest event taken (text cut to kEventTextBytes with its
  // NUL), 0 when none waits.
  int32_t GetEventInfo(int64_t* sequence, int64_t* timeMs, char* text, int32_t* value);
  virtual void GetBufferLevels(int32_t* video, int32_t* videoList, int32_t* audio, int32_t* captions) const;
  // A transport-stream capture's preview: its latest key picture, decoded
  // when asked for (at most every 250 ms); none for a sink recording
  // nothing.
  uint32_t GetPreviewFrame(uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width, int32_t* height) override;

  void LogDiscontinuity(int32_t type, const char* comment, uint32_t stream, uint32_t durationMs);
  void AddEvent(const char* text) override;

  uint64_t BytesWritten() const { return m_bytesWritten.load(); }
  uint32_t FramesWritten() const { return m_framesWritten.load(); }
  // Caption packets written to a transport-stream capture's ".mcc" file.
  uint32_t CaptionsWritten() const { return m_ccWritten.load(); }
  uint32_t LastDataMs() const { return m_lastDataMs.load(); }
  // The longest the writer thread took over one chunk (microseconds).
  uint32_t LongestWriteUs() const { return m_longestWriteUs.load(); }
  int32_t ErrorCode() const { return m_errorCode.load(); }
  const std::string& OutputPath() const { return m_path; }
  size_t QueuedChunks() const;
  // A chunk list that no writer drains is cut to this many chunks and
  // bytes, oldest first.
  static constexpr size_t kMaxQueuedChunks = 4000;
  static constexpr size_t kMaxQueuedBytes = size_t(256) << 20;

protected:
  int32_t WriteErrorCode() const override { return m_errorCode.load(); }
  // A sink that writes its own file (not the received transport stream):
  // its name for the acknowledgement, and its frames and bytes counted.
  virtual std::string AckDestination() const { return m_path; }
  void CountWritten(uint64_t bytes)
  {
    m_bytesWritten += bytes;
    ++m_framesWritten;
  }
  // The capture's error and, for a code that is no errno value, the text
  // the acknowledgement gives for it.
  void SetError(int32_t code, const char* why = nullptr)
  {
    m_errorCode = code;
    if (why) {
      std::lock_guard<std::mutex> l(m_infoLock);
      m_errorText = why;
    }
  }
  void BeginWriting() { m_holding = false; }
  bool WritesTransportStream() const { return m_rawTs; }
  // Scheduled start and stop for a sink that writes pictures as they are
  // handed on (by the time of day the picture began to arrive): whether
  // this one is recorded; a recording starts at a key picture. Receiving
  // thread only.
  bool ScheduleAllows(bool keyPicture);
  bool ScheduleStopped() const { return m_stopped; }
  // The time code (frames) of the next picture such a sink writes: the
  // first from the time of day it arrived (timecode source 4) or 0, an
  // MPEG-2 group's own time code where it has one, one on for each picture.
  // The first is the acknowledgement's.
  uint32_t PictureTimecode(const uint8_t* es, size_t size, uint32_t* timecodeType);

  // The caption list is bounded beyond the chunks still to be written.
  size_t VideoQueueLength() const override { return QueuedChunks(); }
  void OnPacket(const uint8_t* packet, const tstools::Packet& pk) override;
  void OnContinuityGap(uint16_t pid, bool video, uint32_t expected, uint32_t got) override;
  void OnSection(bool pat, const uint8_t* section, size_t size) override;
  void OnUnit(bool video, const uint8_t* data, uint32_t size, uint64_t pts) override;
  // A transport stream begins with the first key picture.
  bool UnitsBeforeFirstPicture() const override { return !m_rawTs; }
  // A jump of the pictures' time line: an event, and a video break in the
  // discontinuity log of whatever file the sink records (the transport
  // stream itself or the host's movie).
  void OnVideoTimeJump(const char* text) override;
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t, uint64_t) override;
  int32_t SendFrameAudioPcm(const int16_t*, uint32_t, uint32_t, uint64_t) override { return 0; }

private:
  struct Chunk {
    std::vector<uint8_t> bytes;  // whole 188-byte packets
    uint64_t pts = 0, dts = 0;
    bool hasPts = false;
    uint32_t arrivalMs = 0;      // of day, when its first packet came
    uint16_t videoPid = 0xFFFF;  // the programme's video as the tables said then
    uint8_t videoType = 0;
  };
  void queueChunk(std::unique_ptr<Chunk> c);
  bool openFile();
  void writerThread();
  // The writer's gate and its parse of one chunk's video bytes.
  bool writeChunk(Chunk& c);
  uint32_t chunkPicture(const Chunk& c, std::vector<uint8_t>* es);
  void openSideFiles();
  // The captions of the pictures written so far, to the ".mcc" file beside
  // a transport-stream capture, each at its picture's timecode.
  void writeCaptions(const Chunk& c, uint32_t pic, uint32_t tc, uint32_t tcType);
  void closeCaptions();
  void finishPlaylist();
  uint32_t timecodeType() const;
  uint32_t msOfDay();
  bool scheduleGate(uint32_t arrivalMs, double fps);

  std::string m_path;
  bool m_rawTs = false;
  std::unique_ptr<PreviewPicture> m_tsPreview;  // transport-stream captures only
  FILE* m_file = nullptr;
  bool m_appended = false;
  uint64_t m_fileStart = 0;        // where this capture's bytes begin
  uint64_t m_fileEnd = 0;          // bytes in the file
  std::atomic<int32_t> m_errorCode{0};
  std::atomic<bool> m_closed{false};
  std::mutex m_closeLock;

  // Receiving side.
  std::unique_ptr<Chunk> m_current;
  std::vector<uint8_t> m_patPacket, m_pmtPacket;  // under m_infoLock
  uint16_t m_pmtPid = 0xFFFF;
  std::atomic<uint32_t> m_lastDataMs{0};
  // An elementary-stream session (RTSP, SIP) made a transport stream.
  static int32_t unitPacket(void* self, const uint8_t* packet);
  std::unique_ptr<tstools::PacketWriter> m_unitMux;
  bool m_unitTables = false, m_unitPcrSet = false;
  uint64_t m_unitPcr = 0;

  // Chunk list.
  mutable std::mutex m_queueLock;
  std::condition_variable m_queueWake;
  std::deque<std::unique_ptr<Chunk>> m_chunks;
  size_t m_queuedBytes = 0;
  std::thread m_writer;
  std::atomic<bool> m_writerRun{false};
  bool m_loggedOverflow = false;

  // Writer state.
  bool m_formatKnown = false, m_haveSps = false, m_havePps = false, m_haveVps = false;
  uint32_t m_gopTimecode = kNoTime;  // MPEG-2 group-of-pictures timecode of the chunk
  // The picture rate, fixed when the format became known (the sequence
  // header's code for MPEG-2, the parameter sets' timing otherwise).
  uint32_t m_seqRate = 0, m_seqScale = 0;
  std::atomic<uint32_t> m_rate{0}, m_scale{1};
  // The first key picture of a stream that tells its rate only by its
  // pictures' times, held until the next chunk (or the end) comes.
  std::unique_ptr<Chunk> m_heldKey;
  bool m_keyWasHeld = false;
  RuZuvorFile* m_index = nullptr;
  int32_t m_track = -1;
  FILE* m_playlist = nullptr;
  std::string m_playlistPath;
  std::atomic<uint32_t> m_firstTimecode{kNoTime};  // of the first chunk written (frames)
  uint32_t m_startUtcSeconds = 0;
  std::atomic<uint32_t> m_nextTimecode{0};
  // Captions (writer thread): the caption file through the media host, the
  // latest key picture's time and timecode that captions are counted from,
  // the latest picture time written and the first.
  MFFILE* m_mcc = nullptr;
  std::unique_ptr<DFRAME> m_ccRecord;
  std::vector<uint64_t> m_ccTimes;
  std::vector<std::vector<uint8_t>> m_ccAreas;
  bool m_ccKeyKnown = false, m_loggedCcFailure = false;
  uint64_t m_ccKeyPts = 0, m_ccFirstPts = 0, m_ccLatestPts = 0;
  uint32_t m_ccKeyTc = 0;
  std::atomic<uint32_t> m_ccWritten{0};
  std::atomic<uint64_t> m_bytesWritten{0};
  std::atomic<uint32_t> m_framesWritten{0};
  std::atomic<uint32_t> m_longestWriteUs{0};
  uint32_t m_lastFlushMs = 0, m_flushInterval = 125;
  std::atomic<bool> m_holding{true};   // before the file opened
  int32_t m_tcSource = 0;
  uint32_t m_startBcd = kNoTime, m_stopBcd = kNoTime;
  bool m_started = false, m_stopped = false;
  uint32_t m_videoUnitMs = 0;
  uint32_t (*m_clock)(void*) = nullptr;
  void* m_clockContext = nullptr;
  time_t m_firstWallTime = 0;
  uint32_t m_firstWallMs = 0;

  // Tables and events.
  mutable std::mutex m_infoLock;
  std::vector<uint8_t> m_patSection, m_pmtSection;
  std::string m_errorText;
  std::deque<CaptureEvent> m_events;
  int64_t m_eventSeq = 0;
  std::mutex m_discLock;
  FILE* m_discFile = nullptr;
  std::string m_discPath;
  std::atomic<uint32_t> m_lastVideoMs{0}, m_lastAudioMs{0}, m_lastPacketMs{0};
};

}  // namespace wexl
