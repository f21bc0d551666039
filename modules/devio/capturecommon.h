// What the simple capture boards share (media file, shared memory, cameras,
// NDI, and the boards derived from CDevio without a clock of their own):
// the transport skeleton of SetMode, the common items and their texts, the
// video and audio open checks, the raster and compression set-up from the
// signal format, the frame query answered from the record positions, and a
// named worker thread that is stopped by a flag and always joined.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "avframequeue.h"
#include "deviobase.h"

// Raster of a signal format: the code kept, picture size and rate. False
// (720 x 486 at 30000/1001, code unchanged) for codes outside the table.
struct CaptureRaster {
  uint32_t signalFormat;
  uint32_t width, height, rate, scale;
};
bool CaptureRasterOf(uint32_t signalFormat, CaptureRaster* out);

// DVCPRO HD's coded raster for a picture height and rate: 960 samples a
// line at 720 lines, 1440 at 25 and 50 frames a second (boards give 25 as
// 25/1 or 25000/1000), else 1280.
uint32_t CaptureDvHdWidth(uint32_t height, uint32_t rate, uint32_t scale);

// The host-side bitmap header of a video record: the record's first 1064
// bytes in the form a decoder of its code prefers ('v210', '2vuy' or
// top-down 32-bit RGB).
void CaptureHostFrameFormat(const XJQVIDEO& vid, DevioBitmapInfo* out);

struct SwsContext;
// One packed 8-bit 4:2:2 picture (formats are AVPixelFormat values)
// resampled across its lines with the height kept, so no line mixes with
// another and the fields of an interlaced picture stay apart. The context
// is made or reused in *ctx; false when the scaler cannot be made.
bool CaptureResampleLines(SwsContext** ctx, const uint8_t* src, int srcWidth, int srcFormat, uint8_t* dst,
                          int dstWidth, int dstFormat, int height);

// DVCPRO HD's pictures ('2vuy') between the card's HD lines and the
// coder's narrower ones (CaptureDvHdWidth): the record side narrows a card
// picture before it is coded, the play side widens a decoded one before it
// goes to the card, the monitors widen the narrow pictures they are handed.
// One scaler, reused while the sizes stay, and one work picture, both under
// the object's lock: the translator's threads and a card's callbacks may
// share an object.
class CaptureDvHdLines {
public:
  CaptureDvHdLines() = default;
  ~CaptureDvHdLines();
  CaptureDvHdLines(const CaptureDvHdLines&) = delete;
  CaptureDvHdLines& operator=(const CaptureDvHdLines&) = delete;
  // True when f was resampled from `from` to `to` samples a line, or is
  // not a picture `from` wide (left as it is); false when the scaler fails
  // or f has no room for the picture.
  bool Resample(DFRAME* f, uint32_t from, uint32_t to, uint32_t height);
  // src (`from` samples a line) resampled into dst (`to`); false when the
  // scaler cannot be made.
  bool Resample(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint32_t height);
  // A pool frame with f's picture resampled and f's description (number,
  // times, timecodes, flags, colour words); nullptr when it cannot be made.
  DFRAME* Resampled(const DFRAME* f, uint32_t from, uint32_t to, uint32_t height);

private:
  bool Scale(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint32_t height);
  std::mutex m_lock;
  SwsContext* m_ctx = nullptr;
  std::vector<uint8_t> m_picture;
};

// The monitors' and scope's picture of a DVCPRO HD row whose record is the
// card's raster (`wide` samples a line): a picture at the coder's `narrow`
// width (a narrowed recorded picture, a decoded one) is widened into a pool
// frame by `lines` and handed to the base's AddVidMon; every other frame,
// or one nobody watches, goes there as it is. `who` names the board in the
// log line of a picture that cannot be widened.
int32_t CaptureDvHdShow(CDevio* board, CaptureDvHdLines& lines, DFRAME* frame, uint32_t videoMask, uint32_t narrow,
                        uint32_t wide, uint32_t height, const char* who);

// The board's video code for its "Compression" setting and raster.
struct CaptureCompression {
  uint32_t fourcc;
  uint32_t bitCount;   // 0: the record's stays
  uint32_t bitDepth;   // 0: the board's stays
  bool codecThread;
  uint32_t bytesPerLine;
  uint32_t compressionSetting; // the setting after the choice (DNxHD on SD moves it)
};
// defaultFileType: the code the base derives from "DefStreamExt"; codecCode
// the board's "AvCodecCompression".
CaptureCompression CaptureCompressionOf(uint32_t compression, uint32_t width, uint32_t height, uint32_t bits,
                                        uint32_t rate, uint32_t currentBitCount, uint32_t defaultFileType,
                                        uint32_t codecCode);

// Name of a compression code for item 60003 ("YCbCr8 ", "[0x12345678] ", ...)
// and the status-line suffix of item 60004 ("-YCrCb8", ...).
std::string CaptureCompressionName(uint32_t fourcc, uint32_t bitCount, uint32_t firstMask, uint32_t secondMask);
std::string CaptureStatusSuffix(uint32_t fourcc, uint32_t bitCount, uint32_t firstMask);
// The whole texts of items 60003 and 60004.
std::string CaptureDescribeBoard(uint32_t fourcc, uint32_t bitCount, uint32_t firstMask, uint32_t secondMask,
                                 uint32_t videoChannels, uint32_t audioChannels, uint32_t signalFormat);
std::string CaptureStatusLine(uint32_t boardNumber, uint32_t signalFormat, uint32_t fourcc, uint32_t bitCount,
                              uint32_t firstMask);

// Item 1039 of a board's status: value and start the first timecode and
// the word after it, the first two masks the second timecode and its word,
// end and the third mask the timecode type. Flags are the caller's.
void CaptureStatusTimecodes(MEDIACMD* cmd, const AvFrameStatus* status, uint32_t tcType);

// Item 64000 (the computer-display monitor of a board), get or set: opens,
// updates and closes the board's monitor on the process-wide display
// board. monitorVid is the record the monitor is opened with; its name
// takes the monitor target. closeText names the board in the close line.
// Answers as the item answers.
// A board that keeps a table of its host's windows passes `windows`: the
// speed word (flag 0x10) is then a window's id in that table and a monitor
// name looks a window up by title, and the monitor-mode flag
// (m_ownsMonitor) follows the target. Without it the speed word is taken
// as the window itself.
struct DevioMonitorWindows {
  void* (*byId)(CDevio* board, uint32_t id);
  void* (*byTitle)(CDevio* board, const char* title);
};
int32_t DevioVideoMonitorItem(CDevio* board, MEDIACMD* cmd, bool get, XJQVIDEO* monitorVid, const char* closeText,
                              const DevioMonitorWindows* windows = nullptr);

// Stops a worker thread: the caller has cleared its run flag. Polls its
// exit up to `polls` times `pauseMs` apart; a thread still running then is
// logged once at caution level with closingText under tag and waited for to
// its end (never terminated: it reads the board). Closes the handle and
// clears it and the id. True when it ended within the polls.
bool DevioStopWorker(KVHANDLE* thread, uint32_t* threadId, const char* name, int polls, uint32_t pauseMs,
                     const char* tag, const char* closingText);

// A record set from outside, handed to the board's scope engine (the video
// one also makes the overlay surface again).
void DevioScopeTakesAudio(CDevio* board, const XJQAUDIO* aud);
void DevioScopeTakesVideo(CDevio* board, const XJQVIDEO* vid);
// Only the scope's picture record; the overlay surface is left as it is.
void DevioScopeSetVideo(CDevio* board, const XJQVIDEO* vid);

// The board's per-pair record (or play) lists, made where missing.
void DevioMakeAudioRecordLists(CDevio* board);
void DevioMakeAudioPlayLists(CDevio* board);

// The records of a board before anything is opened: 1920 x 1080 '2vuy' at
// 30000/1001, two channels of 32-bit PCM at 48 kHz.
void CaptureDefaultRecords(CDevio* board);
// Only the picture record of those defaults.
void CaptureDefaultVideo(XJQVIDEO& v);

// Bytes of a v210 line: whole 6-pixel groups of 16 bytes, padded to 128
// bytes (48 pixels), as ffmpeg's v210 writes them; not width x 20 / 8.
inline uint32_t CaptureV210LineBytes(uint32_t width) { return (width + 47) / 48 * 128u; }

// A board key's setting when it holds one; else *value keeps its default.
void CaptureReadSetting(const char* key, const char* name, uint32_t* value);

// The caption packet at the head of a caption area: DID, SDID, DC and the
// user words' low bytes from byte 4 on; answers where the area's SMPTE 436
// block starts (DC + 7).
size_t CaptureCaptionPacket(uint8_t* area, uint8_t did, uint8_t sdid, uint8_t dc, const uint16_t* udw);

// One SMPTE 436 element of an ancillary packet at `e`: line, wrapping type,
// payload coding, the payload's sample count and array header, then DID,
// SDID, DC and the user words' low bytes, padded to whole words. Answers
// the bytes it took, 0 (nothing written) when they pass `room`.
size_t CaptureSt436Element(uint8_t* e, size_t room, uint32_t line, uint8_t wrapping, uint8_t coding, uint8_t did,
                           uint8_t sdid, uint8_t dc, const uint16_t* udw);

// Takes the frames of `frames` that are on list `l` off it, under its lock,
// in the list's order (newest first where frames are added at the head).
// Only what the list holds now is looked at: a frame another thread already
// took may be freed memory, never touched. Answers those taken.
std::vector<DFRAME*> DevioRemoveListed(d_List* l, const std::vector<DFRAME*>& frames);

// A paused output's queued stills: takes them off the play list and the
// `pairs` sound lists and empties `stills`. Answers the newest still picture
// the play list held (the one to show), or null; what else was taken (older
// stills, every still's sound) is added to `rest` for the caller to free.
DFRAME* DevioTakeStills(d_List* playQ, d_List* const* audioQ, int pairs, std::vector<DFRAME*>& stills,
                        std::vector<DFRAME*>& rest);

// The base of the monitor-driven capture boards.
class CCaptureBoard : public CDevio, public CAVFrameQueue {
public:
  CCaptureBoard(uint32_t openFlags, const char* logTag);
  ~CCaptureBoard() override;

  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;
  // No audio device of its own, no data channels; records set from outside
  // only reach the scope engine (and the overlay surface follows the video).
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t mask) override;
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;

  // Record bookkeeping.
  std::atomic<int32_t> m_recordStart{0};
  std::atomic<int32_t> m_framesRecorded{0};
  int32_t m_recordCompanion = 0;
  int32_t m_framesToRecord = -1;
  uint32_t m_recordStartMs = 0xFFFFFFFFu;
  std::atomic<uint32_t> m_lastVideoMs{0};
  int32_t m_lastFrame = 0;
  uint32_t m_recordPositionMode = 0; // item 65537 set to 0 or 2
  uint8_t m_ownWindow = 1;
  XJQVIDEO m_monitorVid{};           // the monitor's copy; its name is the target
  uint32_t m_compressionSetting = 0x1000000u;

  // The worker.
  std::atomic<int32_t> m_run{1};
  int32_t m_threadState = 0;
  uint32_t m_threadId = 0;
  KVHANDLE m_thread = nullptr;

protected:
  // The board's answers.
  virtual const char* BoardName() const = 0;
  virtual uint32_t OfferedSignalFormats() const { return 0; }
  virtual int32_t Item400Start() const { return 256; }
  // The board's own action for a transport command (0 to 4).
  virtual void TransportAction(MEDIACMD*) {}
  // Whether Frame stores the clock in its time out-pointer first.
  virtual bool FrameStoresClock() const { return true; }
  // The worker loop (runs while m_run is set).
  virtual void WorkerLoop() {}

  // OpenVideo's first steps: the disabled checks and the mask; -1 when
  // video may not open.
  int32_t BeginOpenVideo(uint32_t mask);
  // OpenAudio of a board without an audio device of its own.
  uint32_t OpenNoAudio();
  // "SignalFormat" (-1: the process default), "Bits", "Compression" and
  // "AudioBits" under the board's key.
  void ReadBoardSettings(const char* key);
  // The raster from m_signalFormat, the compression table, the completion
  // of the video record and the monitor hand-over.
  void SetupVideoRecord();
  // Its first part: raster, rate and frame period from m_signalFormat.
  CaptureRaster SetupRaster();
  // Its parts: the fixed words of the record, then the copies for the
  // monitor and the host side, the codec thread, the monitor and the scope.
  void ClearRecordHeader();
  void HandOverVideoRecord(bool codecThread);
  void StartWorker(const char* name);
  void StopWorker(int polls, const char* closingText);

  void Log(uint32_t level, const char* text) const;
  const char* m_logTag;

  // The record's rate and scale, which the opening thread may set (under
  // the rate lock) while the worker paces with them.
  void VideoRate(uint32_t* rate, uint32_t* scale)
  {
    std::lock_guard<std::recursive_mutex> g(m_rateLock);
    *rate = m_vid.rate;
    *scale = m_vid.scale;
  }
  // The transport command the worker follows.
  int32_t StateCommand() const
  {
    const auto hold = HoldState();
    return m_state.command;
  }

public:
  // The board's fields that mode commands and the host's set-up calls set
  // (records, state block, audio bits, monitor handle...) are read and
  // written under this lock: SetMode holds it, and the worker holds it over
  // each frame it handles, never over its waits for the next one. It is
  // recursive because SetMode's items call back into the board. Tests
  // read those fields under it while the worker runs.
  std::unique_lock<std::recursive_mutex> HoldState() const
  {
    return std::unique_lock<std::recursive_mutex>(m_stateLock);
  }

protected:
  mutable std::recursive_mutex m_stateLock;

private:
  int32_t CommonItem(MEDIACMD* cmd, int32_t baseAnswer);
  void CopyState(const MEDIACMD* cmd);
};
