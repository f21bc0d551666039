// CBlueFish444: one channel of a Bluefish card as a board. Open counts the
// cards' inputs and outputs, picks the card whose channels are not all taken
// (the process-wide usage table), reads the back-end's settings and attaches
// the channel's input and output; Close gives them back and frees the
// card's channel again.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "avframequeue.h"
#include "bluevelvet.h"
#include "capturecommon.h"
#include "deviobase.h"

constexpr uint32_t kBlueMaxCards = 11;   // cards whose channel counts are recorded
constexpr uint32_t kBlueUsageEntries = 16;

// Process-wide: the running channel totals after each card, and the channels
// of each card in use. Changed by Open and Close only (avOpen/avClose run
// one at a time).
struct BlueFishShared {
  uint32_t channelCount[kBlueMaxCards];
  uint32_t usage[kBlueUsageEntries];
};
extern BlueFishShared g_blueFishShared;
// Empties both tables (tests).
void BlueFishRegistryReset();
// A board going away is no longer the one the LTC decoder last read for.
void BlueLtcForget(const void* board);

// The input channel of quadrant q of a board on channel onBoard of its card
// (with second, quadrants 2 and 3 on the next card).
uint32_t BlueInputChannel(int32_t onBoard, int q, bool second);

// The card's 24-bit RGB (memory format 9) and the host's are in each
// other's byte order: n pixels of src written to dst with the first and
// third byte exchanged (src may be dst).
void BlueSwapRedBlue24(const uint8_t* src, uint8_t* dst, uint32_t n);

class CBlueFish444 : public CDevio, public CAVFrameQueue {
public:
  explicit CBlueFish444(uint32_t openFlags);
  ~CBlueFish444() override;

  int32_t Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenData(uint32_t mask) override;
  // A record set from outside only reaches the scope: the card keeps the
  // format it was opened with (no reopen under a running session), and
  // the answer -1 says the board took nothing.
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t ComExists() override { return 1; }
  int32_t ComOpen() override;
  int32_t ComClose() override { return 1; }
  int32_t ComWrite(const void* data, uint32_t length) override;
  // ComRead (buffer, capacity, count out as a uint32_t*): 1 with the bytes
  // read, 0 when none wait.
  int32_t ComRead(void* buffer, uint32_t length, uint32_t countOut) override;
  int32_t ComFlush(uint32_t flag, uint32_t) override;
  uint32_t GetFourCC() override;
  int32_t IsLutLinear() override;
  int32_t GetFrameBytes() override;
  uint32_t GetNativeFourCC() override { return m_hostVid.bmi.compression; }
  // DVCPRO HD's pictures at the coder's width reach the monitors and the
  // scope widened to the card's raster, the raster of their record.
  int32_t AddVidMon(DFRAME* frame, uint32_t videoMask) override;
  uint32_t GetBoardCount() override { return 1; }
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;

  // Frame queues: audio pairs 0 to 15 by mask; the play side waits (4)
  // while the card's own buffer is full.
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;
  int32_t PutRecFrame(DFRAME** frame) override;
  int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind) override;
  // Frames put at speed 0 (a paused still) are marked, so that a play
  // drops those still queued (DropStills) and starts on its own first
  // picture and sound.
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask) override;
  // Takes the marked stills out of the picture and sound play lists;
  // answers the pictures dropped.
  int DropStills();
  // Interlaced play pictures: in pause the field that stays still is chosen
  // from the frame shown; a picture held more than one frame is split into
  // two field frames.
  // Timecode source 8: the house clock's time of day and date.
  void HouseClockTimecode(uint32_t* tc, uint32_t* ub);
  int32_t FieldMode(bool swap) const;
  bool WholeRaster(const DFRAME* dst, const DFRAME* src) const;
  bool RearrangeFields(DFRAME* dst, const DFRAME* src, int32_t mode);
  bool DeinterlaceInto(DFRAME* dst, const DFRAME* src);
  void ArrangePausedFields(DFRAME* f);
  bool SplitIntoFields(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask);
  uint32_t BufsInRecQ(uint32_t kind, uint32_t audioMask) override;
  // 1 when the card holds enough frames (property 30) or a video frame still
  // waits in the play list.
  int32_t IsPlayBufferFull();
  // Written by the worker's play step and by Frame on the caller's thread.
  std::atomic<uint32_t> m_cardBuffered{0};
  // Whether the play step may run: a video frame queued with the sound of
  // the opened pairs among the first four (or the timing rules of the
  // transport mode), and room on the card.
  int32_t IsPlayReady();
  // Frames buffered on the card (property 30), never negative.
  uint32_t GetPlayFifoLevel();
  // The card alone is full: more than 11 frames buffered (9 off normal
  // speed).
  int32_t IsCardBufferFull();

  // The two threads: started by OpenAudio, stopped by Close. The sync
  // thread stamps each card interval (m_lastBlankMs); the worker runs one
  // pass at a time and sleeps what the pass answers.
  int32_t StartThreads();
  void StopThreads();
  // Set by tests that run the passes themselves: the mode commands then
  // start no threads.
  bool m_threadsHeld = false;
  void SyncThreadBody();
  void WorkerThreadBody();
  // One pass of each loop; the answer is the sleep in ms.
  int32_t SyncPass(uint32_t* lastCounter);
  int32_t WorkerPass();
  // The clock time (ms) of the frame boundary now in progress: the last
  // stamp moved on by whole frames, so missed intervals do not matter.
  uint32_t CurrentBlankMs();
  // One record pass: the next input interval's ready card buffer becomes a
  // frame with its sound and timecode, shown and, while recording, queued.
  // The answer is the worker's sleep: 5 no input, 50 no frame size, 101 no
  // signal, 10 after an exception, else 2.
  virtual int32_t TransferRecordFrame();
  // One play pass: the oldest queued picture with its sound and timecode to
  // the card. 0 while the card needs feeding, 5 otherwise, the frame
  // duration with nothing queued.
  virtual int32_t TransferPlayFrame();
  // The decoded sound of a captured frame (samplesPerChannel of the card's
  // 16 interleaved channels) as one frame per pair, recorded or monitored.
  // 0, or -1 when the first pair's frame cannot be had.
  int32_t TransferRecordAudio(void* samples, uint32_t samplesPerChannel);   // remapped in place
  // LTC from sound ("SmpteAudioEnabled" bit 1): channel 1 or 2
  // ("SmpteAudioDecodeChannel") of a pair frame; each timecode read becomes
  // the frame's second timecode and the record start position. True when
  // one was read.
  bool DecodeAudioTimecode(DFRAME* pair);
  std::vector<int16_t> m_ltcMono;   // the decoded channel, kept between frames
  // The 640 x 480 raster inside the card's 720 x 486 one: direction 0
  // compacts a captured frame, 1 expands a frame to play. The new length.
  uint32_t ConvertSquarePixels(DFRAME* frame, int direction);
  // HANC of a played frame: its sound (one frame taken from each pair's
  // play list into pairs[16]) and timecodes; the transfer's answer, 0 when
  // nothing was sent. Null pairs: a still, its timecodes without sound.
  int32_t TransferPlayAudio(DFRAME* frame, uint32_t bufferId, DFRAME** pairs, bool paused);
  // A frame count as the 64-bit SMPTE 12M word the card embeds; bit 10 (drop
  // frame) for the drop-frame timecode types.
  uint64_t TimecodeToHancWord(uint32_t count, uint32_t fps);
  // 608 captions of a played frame into the VANC area in front of its
  // picture, never past that area. 0.
  int32_t InsertPlayCaptions(DFRAME* frame);
  // The other rasters: a frame's 708 captions (its CDP) as one packet in
  // its VANC line, with "VerticalBlankEnabled" only. 0.
  int32_t InsertPlay708(DFRAME* frame);
  // Timecode word to a frame count (by the board's timecode type) and its
  // user bits.
  uint32_t HancWordToFrames(uint64_t word, uint32_t* userBits);
  // Record side.
  // The record command resets the count while the record step counts.
  std::atomic<uint32_t> m_framesRecorded{0};
  uint32_t m_audioFramesRecorded = 0;
  // Set by the mode commands, read and moved on by the record step.
  std::atomic<int32_t> m_recordStartPos{0};
  uint32_t m_framesToRecord = 0;   // 0 and -1: no end
  uint32_t m_lastVideoMs = 0;      // time of the last captured picture
  // The record step's frame time: the blank of the interval a pass took
  // (intervalsBack before the one in progress for a pass that caught up),
  // always after the frame before's. The worker's own.
  uint32_t RecordBlankMs(uint32_t intervalsBack);
  uint32_t m_recordBlankMs = 0;
  bool m_recordBlankValid = false;
  uint32_t m_lastSignalMode = BLUE_INVALID_VIDEO_MODE;
  std::vector<uint8_t> m_hanc, m_audioWork, m_vancBuffer;
  uint32_t m_vancLines = 0;
  uint32_t m_baseVancBytes = 0;    // VANC area kept in front of each picture
  // Play side.
  uint32_t m_lastUnderrun = 0, m_lastHoldMs = 0xFFFFFFFFu;
  // The process's "ProductionMode" (read at open): bit 0 pauses a play
  // whose output dropped frames.
  uint32_t m_productionMode = 0;
  // The played-frame ring and the status block (*m_curStatus) are written
  // by the worker and read by Frame and the mode commands on the caller's
  // thread: both go under m_statusLock, held only for the copy (never over
  // a card call that waits).
  AvFrameStatus m_playRing[30] = {};
  // The card's unique id each ring slot was written for (the card may show
  // a frame before its slot is written), and the status last answered from
  // a written slot.
  uint32_t m_playRingId[30] = {};
  bool m_playRingUsed = false;
  AvFrameStatus m_playShown = {};
  std::mutex m_statusLock;
  // Held by the worker over each play pass and by a pause from play, so a
  // frame taken while playing never goes out after the pause.
  std::mutex m_playPassLock;
  std::atomic<uint32_t> m_framesPlayed{0};
  std::atomic<uint32_t> m_lastBlankMs{0};
  // The input's interval count as the sync thread last saw it (0 before its
  // first input interval), and the interval the record step last took as
  // its own (0: none; a capture start clears it, its waits took the
  // intervals): a record pass that ran past the next interval takes that
  // one rather than waiting for the one after, whose frame would be lost.
  std::atomic<uint32_t> m_inputInterval{0};
  std::atomic<uint32_t> m_recordInterval{0};
  std::atomic<int32_t> m_threadRun{0};
  std::atomic<uint32_t> m_recordPasses{0}, m_playPasses{0};
  KVHANDLE m_syncThread = nullptr;
  KVHANDLE m_workerThread = nullptr;
  std::atomic<int32_t> m_playTarget{-1};   // set by the mode command, read by the worker

  // Mode commands: the transport sets the targets and the transport word
  // and starts or stops the card engines; items the board answers itself.
  int32_t SetMode(MEDIACMD* cmd) override;
  // Where the board is: in play the frame on the card's output now (its
  // present id picks the played-frame ring entry), else the current block.
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;
  // The position in frames, or in fields with the field flag (2n, or
  // 2n + 1 with the field's time half a frame on from the interval's).
  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  // Written by every answer, which runs on the caller's and the sync thread.
  std::atomic<int32_t> m_lastFrameAnswered{0};
  std::atomic<uint32_t> m_ringIndex{0};
  int32_t SetModeValue(MEDIACMD* cmd);
  int32_t ModeItem(MEDIACMD* cmd);
  // The items the board passes to its video monitor (and scope), answered
  // before the base handler sees the block: the base would pass some on
  // again or overwrite the value. False for any other item.
  bool MonitorItem(MEDIACMD* cmd, int32_t* answer);
  // Property 35 of output handle 0 (or input handle 0): the genlock source
  // in bits 16-31, the reference's video mode below. 46 when unreadable.
  uint32_t GenlockWord();
  // Items 214 and 731.
  int32_t AudioLevelItem(MEDIACMD* cmd);
  int32_t CompressionItem(MEDIACMD* cmd);
  int32_t m_genlockProbed = 0;
  // Item 602's sources: 1 the reference input, 2 free running, 64 the SDI
  // input (the next input where the card refuses it), others 0x40000.
  void SetGenlockSource(int32_t source);
  // Once a board, at its first video set-up: with no source chosen (none
  // stored by item 602, none on the card) the first that carries a signal
  // of the SDI input and the reference input, else free running.
  void ProbeGenlock();
  bool m_genlockSetUp = false;
  XJQVIDEO m_monitorVid{};         // the video monitor's copy of the record
  // Record start position, frames to record and speed from a record command.
  void RecordSetup(MEDIACMD* cmd, bool emptyQueues);
  // Both record targets: the command's clock time, or half a second on.
  void RecordTargetRule(const MEDIACMD* cmd);
  // The play target of a play at a new speed (-1: none; other speeds start
  // the outputs at once).
  int32_t PlayTargetRule(MEDIACMD* cmd);
  void CopyState(const MEDIACMD* cmd);
  void SleepOneFrame();
  // The frame period in whole milliseconds.
  uint32_t PeriodWholeMs() const;
  int32_t m_recordTargetAudio = -1;   // record target less "AudioOffsetMs"
  int32_t m_currentSpeed = 0;         // speed of the transport in force

  // The timecode type of the video rate (vidGetTCType) for the board, its
  // information words and its timecode records; a rate no type fits keeps
  // the type there is.
  void SetTcTypeFromRate();
  // Driver mode to signal format: 0 for a mode not in the table,
  // 0xFFFFFFFF for mode 46 (none).
  static uint32_t ModeToSignalFormat(uint32_t mode);
  // The 4K format of a quadrant mode when all four inputs carry that mode
  // (quadrants without a handle probed by a driver object of their own),
  // else ModeToSignalFormat(mode). An answer stands for 10 s of the
  // vertical-sync clock for the same mode: probing reprograms the inputs.
  uint32_t DetectQuadInputFormat(uint32_t mode);
  // The 4K format whose quadrants carry mode; 0 for a mode without one.
  static uint32_t QuadModeFormat(uint32_t mode);
  std::mutex m_quadCheckLock;
  bool m_quadChecked = false;
  uint32_t m_quadCheckMs = 0, m_quadCheckMode = 0, m_quadFormat = 0;
  // Card engines (the mode commands and the set-up call them): set up every
  // quadrant channel, track m_hwTransport, prime the capture ring.
  int32_t HwStartPlay();
  int32_t HwStopPlay();
  int32_t HwStartRecord();
  int32_t HwStopRecord();
  int32_t SetupOutputChannel(BLUEVELVETC_HANDLE h, uint32_t channel, uint32_t mode, uint32_t update, uint32_t memory);
  int32_t SetupInputChannel(BLUEVELVETC_HANDLE h, uint32_t channel, uint32_t update, uint32_t memory, uint32_t engine);
  // Black of the board's memory format over bytes (whole 32-bit words for
  // the 10-bit layouts).
  int32_t FillBlack(void* buffer, uint32_t bytes);
  // Capture ring (the record step works on it). The record command primes it
  // while the worker may already be stepping it: the indices go under
  // m_captureLock, never held across a wait on the card.
  uint32_t m_nextCapture = 0, m_capturing = 0, m_readyCapture = 0, m_captureCount = 0;
  std::mutex m_captureLock;
  // One step of the ring: the buffer filling becomes the one ready, the one
  // asked for the one filling, the next the one to ask for.
  void AdvanceCapture();
  // Hands a copy of a recorded frame to the play side of each handle the
  // route table names for this board (the caller's frame stays its own).
  void RouteRecordFrame(DFRAME* frame);
  // The card's DVCPRO HD picture narrowed in place to the coder's width;
  // false for a frame that is not a whole card picture or a failed scale.
  bool NarrowForDvHd(DFRAME* f);
  bool m_routeMissLogged = false;
  uint32_t m_loopLength = 0;
  uint32_t m_streamFileType = 0;   // requested stream file type (8: loop recording)

  // Timecode record trigger, per decoded captured frame: kind 1/2 starts
  // recording when the first/second timecode is "RecordStartTime"; kind 8
  // records while user-bit flag 0x8 is set in both words, naming the
  // recording from them through the host's state callback.
  void CheckTimecodeTrigger(const DFRAME* frame);
  // The reel text (bytes 0-7) and clip text (9-24) from the user bits, only
  // A-Z, 0-9 and _; 1.
  int32_t MakeTriggerNames(uint8_t* out);
  std::atomic<int32_t> m_transportMode{0};
  uint32_t m_userBitsA = 0, m_userBitsB = 0;
  int32_t m_recordPositionMode = 0;
  std::atomic<int32_t> m_recordTarget{-1};   // set by the mode commands, cleared by the record step
  int32_t m_recordSpeed = 0;

  // 4K as four HD quadrants: 0 when none are needed or all are attached,
  // -1 when the card cannot carry them, -18 when a channel cannot be attached.
  int32_t AttachQuadrants();
  // The OR of the driver answers of the dual-link set-up.
  uint32_t ApplyDualLinkSetup(uint32_t alphaChromaSource);

  // Writes the card's family name into buf (at least 32 bytes) when a
  // channel is attached and the card type is known; 0.
  int32_t CardNameOf(char* buf);
  // Input video mode (property 24) of a quadrant's input; 0 without it.
  int32_t QueryInputMode(uint32_t* out, int quadrant);
  bool HasInput() const { return m_input[0] != nullptr; }
  BLUEVELVETC_HANDLE OutputHandle(int q) const { return (q >= 0 && q < 4) ? m_output[q] : nullptr; }
  BLUEVELVETC_HANDLE InputHandle(int q) const { return (q >= 0 && q < 4) ? m_input[q] : nullptr; }

  // Open's choices and settings, read by the other steps and by tests.
  int32_t m_deviceCount = 0;
  uint32_t m_boardId = 1;          // 1-based card passed to bfcAttach
  int32_t m_secondBoard = 0;
  int32_t m_forceSecondBoard = 0;
  uint32_t m_hwTransport = 5;
  int32_t m_frameAtOnce = 1;
  int32_t m_useBothBoardChannels = 0;
  // Set by the record command's start, read by the record step.
  std::atomic<uint32_t> m_inputMode{BLUE_INVALID_VIDEO_MODE};
  uint32_t m_outputMode = BLUE_INVALID_VIDEO_MODE;
  uint32_t m_memoryFormat = 27;
  uint32_t m_updateFormat = 1;
  uint32_t m_cardType = 33;
  int32_t m_disableTC = 0;
  uint32_t m_audioBits = 16;
  int32_t m_useFieldDup = 1;
  int32_t m_audioOffsetMs = 0;
  uint32_t m_eye3DConfig = 0x100000;
  int32_t m_supressErrors = 0;
  int32_t m_maxPlayBuffers = 0;
  int32_t m_disableDualLinkOut = 0;
  uint32_t m_hdsdiTransferType = 0;
  uint32_t m_forceVTRTC = 1;
  int32_t m_cardClass = 0;
  int32_t m_serialPort = -1;
  int32_t m_outputsCounted = 0;
  int32_t m_inputsCounted = 0;
  int32_t m_channelOnBoard = 0;
  bool m_audioDisabled = false;
  // Geometry of the output mode from the driver.
  uint32_t m_goldenBytes = 0, m_bytesPerLine = 0, m_bytesPerFrame = 0, m_transferBytes = 0;
  uint32_t m_videoLines = 0, m_videoWidth = 0;
  uint32_t m_frameStep = 1;        // 2 for 720p rasters
  uint32_t m_audioBytesPerSample = 2;
  uint32_t m_audio16Marker = 8;
  int32_t m_audioBytesPerFrame = 1604;
  int32_t m_interlaced = 0, m_fieldOrder = 0;
  XJQVIDEO m_hostVid{};
  // A codec row is open: the card carries the plain 4:2:2 picture of
  // m_hostVid, the record (m_vid) the codec's code.
  bool m_codecRow = false;
  // DVCPRO HD's coded samples a line (0: not that row): the record step
  // narrows the card's pictures to it before the translator codes them, the
  // play step widens the decoded ones back to the card's raster.
  std::atomic<uint32_t> m_dvHdWidth{0};
  CaptureDvHdLines m_dvHdNarrow;   // the record step's
  CaptureDvHdLines m_dvHdWiden;    // the play step's
  CaptureDvHdLines m_dvHdMonitor;  // the monitors' (translator and card threads)
  // The play step's 24-bit RGB picture in the card's byte order.
  std::vector<uint8_t> m_playRgb;
  // The translator's thread runs: recorded pictures go to its input and
  // the host's played frames come back from it decoded.
  bool CodecRunning() const;

private:
  // Gives back every attached handle (black generator on, detach, destroy).
  void ReleaseHandles();
  // The usage count this board holds: given back once.
  void ReleaseUsage();
  BLUEVELVETC_HANDLE m_output[4] = {};
  BLUEVELVETC_HANDLE m_input[4] = {};
  bool m_holdsUsage = false;
  bool m_holdsSecondUsage = false;   // quadrants on the next card
};
