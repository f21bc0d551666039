// CBMDeckLink: a Blackmagic DeckLink card as a board. Open binds one card of
// the process device list and starts the worker thread; OpenVideo and
// OpenAudio choose the card's display mode, pixel format and audio channels;
// the transport commands switch the card between idle, capture and
// playout; the card's input callback turns every arrival into frame records
// with their time codes, captions and audio pairs.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avframequeue.h"
#include "capturecommon.h"
#include "decklinkapi.h"
#include "deviobase.h"

class CBMDeckLink;

// The input callback the card calls on its own thread.
class CVideoInput : public decklink::IDeckLinkInputCallback {
public:
  explicit CVideoInput(CBMDeckLink* board) : m_board(board) {}
  decklink::HRESULT QueryInterface(decklink::REFIID iid, void** out) override;
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override;
  decklink::HRESULT VideoInputFormatChanged(uint32_t events, decklink::IDeckLinkDisplayMode* mode, uint32_t flags) override;
  decklink::HRESULT VideoInputFrameArrived(decklink::IDeckLinkVideoInputFrame* video,
                                           decklink::IDeckLinkAudioInputPacket* audio) override;
  ~CVideoInput() override = default;

private:
  std::atomic<uint32_t> m_refs{1};
  CBMDeckLink* m_board;
};

// The output callback: owned by the board, not reference counted.
class CVideoOutput : public decklink::IDeckLinkVideoOutputCallback, public decklink::IDeckLinkAudioOutputCallback {
public:
  explicit CVideoOutput(CBMDeckLink* board) : m_board(board) {}
  decklink::HRESULT QueryInterface(decklink::REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return decklink::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  decklink::HRESULT ScheduledFrameCompleted(decklink::IDeckLinkVideoFrame* frame, uint32_t result) override;
  decklink::HRESULT ScheduledPlaybackHasStopped() override { return decklink::S_OK; }
  // S_FALSE when nothing is pending.
  decklink::HRESULT RenderAudioSamples(bool preroll) override;
  ~CVideoOutput() override = default;

private:
  CBMDeckLink* m_board;
};

// Process-wide device list (index = the card's place in the iteration).
constexpr int kDeckLinkDevices = 8;
struct DeckLinkDeviceList {
  decklink::IDeckLink* device[kDeckLinkDevices] = {};
  uint8_t inUse[kDeckLinkDevices] = {};
};
extern DeckLinkDeviceList g_deckLinkDevices;

// One display-mode row: the signal formats it takes, its size and rate, and
// how it sets the PsF card flag (-1 leaves it) and 4:4:4 output.
struct DeckLinkModeRow {
  uint32_t format;
  uint32_t mode;
  int32_t width, height;
  uint32_t rate, scale;
  int8_t psf;
  bool out444;
};
// The row of a signal format (the NTSC row for unknown formats).
DeckLinkModeRow DeckLinkModeOf(uint32_t signalFormat);
// The signal format a detected display mode stands for (NTSC when unknown).
uint32_t DisplayModeToSignalFormat(uint32_t displayMode);
// The HD mode the card falls back to when it refuses a 2K/4K one; false
// when the mode has no fallback.
bool DeckLinkFallback(uint32_t mode, uint32_t* newMode, uint32_t* newFormat);
// Black of a pixel format over bytes.
void FillBlackPixels(void* data, uint32_t bytes, uint32_t pixelFormat);
// Matrix of the card's RGB pictures converted to and from the translator's
// 4:2:2 layout: BT.709 for HD rasters, BT.601 below.
inline uint32_t ArgbLayoutMatrix(int32_t height) { return height >= 720 ? 0x1u : 0x0u; }
// Bytes of one 'v210' line of width pixels.
inline uint32_t V210LineBytes(uint32_t width) { return (width + 47) / 48 * 128; }

// What a compression code opens: the record's handler and compression
// codes, bits a pixel, bytes a line, the card's pixel format, whether the
// codec translator codes the card's pictures, and the settings it moves
// (0: unchanged). baseBits is the bits the board was opened with.
struct DeckLinkCompression {
  uint32_t compression;      // the code kept (unknown codes become 0x1000000)
  uint32_t handler, code, bitCount, bytesPerLine, pixelFormat;
  bool keepHandler;          // the handler stays as it was
  bool codec;
  bool codecOption;          // the translator's option word becomes 1
  uint32_t nativeBits, bits, baseBits, codecCode;
  bool masks;
  uint32_t mask[4];          // red, green, blue, alpha
};
DeckLinkCompression DeckLinkCompressionOf(uint32_t compression, uint32_t bits, uint32_t baseBits, uint32_t nativeBits,
                                          uint32_t codecCode, uint32_t recordMode, int32_t width, int32_t height);

class CBMDeckLink : public CDevio, public CAVFrameQueue {
public:
  explicit CBMDeckLink(uint32_t openFlags);
  ~CBMDeckLink() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  int32_t Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t) override { return (uint32_t)-1; }
  int32_t SetAudioInfo(const XJQAUDIO*) override { return -1; }
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* out, uint32_t* msOut, uint32_t flags) override;
  // The record lists answer -1 (and log) once the card has gone and they
  // are empty, so a caller polling for frames learns of it.
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;
  // A frame put at speed 0 is a paused still: marked, so a play drops it.
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask) override;
  uint32_t GetNativeFourCC() override { return m_capture.bmi.compression; }
  // DVCPRO HD's pictures at the coder's width (recorded ones narrowed,
  // decoded ones before they are widened) reach the monitors widened to
  // the card's raster, as every other picture does.
  int32_t AddVidMon(DFRAME* frame, uint32_t videoMask) override;

  decklink::HRESULT IsVideoModeSupported(uint32_t connection, uint32_t displayMode, uint32_t pixelFormat,
                                         uint32_t modeFlags, int32_t* supported);
  // Mode items answered before the transport; true when answered (*result).
  bool SetModeItem(MEDIACMD* cmd, int32_t* result);
  uint32_t CompressionsOffered(uint32_t encodeFormat);
  void BitDepthsOffered(uint32_t encodeFormat, int32_t* start);
  // The transport (stop, pause, play, record) after the items.
  int32_t Transport(MEDIACMD* cmd);
  // Idle 0, capture 1, playout 2.
  int32_t SetDeckLinkMode(int32_t mode);
  void WorkerLoop();
  // One arrival: stamps and routes the picture and the audio.
  void ProcessInputFrame(DFRAME** video, void* audioBytes, uint32_t sampleFrames);
  void ProcessInputSound(void* audioBytes, uint32_t sampleFrames, bool recording, uint32_t count);
  // Playout: the worker's start rule while playing, and one queued frame
  // to the card's scheduler (preroll: also before playback runs).
  void StartRule();
  void ScheduleNextFrame(bool preroll);
  void ScheduleOne(uint64_t displayTime);
  // The card frame's picture (bytes) from a played frame: a decoded
  // DVCPRO HD picture widened, a codec row's 4:2:2 made ARGB, else copied,
  // what it lacks black. False (logged) when there is none. Under
  // m_scheduleLock (its scalers and lines).
  bool CardPicture(const DFRAME* f, uint8_t* bytes, decklink::IDeckLinkMutableVideoFrame* card);
  // The frame's colour description as the card frame's HDR metadata.
  void SetColourMetadata(decklink::IDeckLinkMutableVideoFrame* card, const DFRAME* f);
  // The superimposed texts (when on) and the status lines, into the
  // picture before it goes to the card.
  void BurnIn(DFRAME* f);
  // Bytes a line of the card's frames (played out, and expected in).
  int32_t CardRowBytes() const;
  // The working capture format and the host-side header of the opened
  // compression (after the video record is set).
  void BuildWorkingFormat();
  // A recorded card picture narrowed to the DVCPRO HD coder's raster in
  // place; false when it cannot be (the frame is not recorded).
  bool NarrowForDvHd(DFRAME* f);
  // A played picture to the monitors, unless the translator runs: it has
  // handed them each picture as it decoded it.
  void ShowUnlessTranslated(DFRAME* f);
  // Paused: the newest queued frame shown at once (with a frame of silence).
  void StillFrame();
  // Play from pause or stop: the stills not yet shown (pictures and their
  // pairs) leave the queues, or the first would play ahead of the clip.
  // Frames queued at speed are kept.
  void DropStills();
  // Up to two frames' worth of the queued pairs to the card; in preroll
  // also the start when one is pending. The last start time, or now.
  uint32_t WriteNextAudioSample(bool preroll);
  // The start made from the audio side.
  void AudioStart();
  // Playing with nothing left on the card while frames are queued (the
  // chain of completions ended: frames came late, or were dropped in the
  // first second): playback stops and the queued frames are prerolled again.
  void KeepPlayoutFed();
  // Logs a failing card call; answers r.
  decklink::HRESULT Check(decklink::HRESULT r, const char* unit, int line);
  // False (logged once) when the card has gone: it answers no call.
  bool CardPresent();

  // Card and interfaces.
  int m_cardIndex = -1;
  decklink::IDeckLink* m_card = nullptr;
  decklink::IDeckLinkStatus* m_status = nullptr;
  decklink::IDeckLinkInput* m_input = nullptr;
  decklink::IDeckLinkOutput* m_output = nullptr;
  decklink::IDeckLinkConfiguration* m_config = nullptr;
  decklink::IDeckLinkProfileAttributes* m_attributes = nullptr;
  CVideoInput* m_videoInput = nullptr;
  CVideoOutput* m_videoOutput = nullptr;
  std::string m_cardName;

  // Worker thread.
  std::thread m_thread;
  std::atomic<uint32_t> m_runFlag{1};
  std::atomic<uint64_t> m_workerRounds{0};   // rounds of the worker loop done
  uint32_t m_threadState = 2;

  // One frame in microseconds as the worker and the callbacks pace by it
  // (0 until OpenVideo has chosen the mode).
  std::atomic<uint32_t> m_periodUs{0};
  std::atomic<int32_t> m_deckLinkMode{-1};
  std::atomic<int32_t> m_transportMode{0};
  // The host's speed word of the last transport command (negative: reverse),
  // for the card's audio thread.
  std::atomic<int32_t> m_playSpeed{65520};
  uint32_t m_connection = 0;
  uint32_t m_displayMode = decklink::FourCC("ntsc");
  uint32_t m_pixelFormat = decklink::bmdFormat8BitYUV;
  uint32_t m_outputFlags = 4;
  uint32_t m_inputFlags = 1;
  uint32_t m_tcFormat = decklink::bmdTimecodeRP188Any;
  uint32_t m_audioSampleType = 16;
  uint32_t m_channelCount = 0;       // audio channels opened
  uint32_t m_blockSize = 4;          // bytes of one sample of one pair
  uint32_t m_codecFlag = 0;
  // DVCPRO HD: the coder's samples a line (0 for every other row); the
  // card's pictures are narrowed to it for recording (on the card's
  // callback) and decoded ones widened back on the way out (scheduling).
  std::atomic<uint32_t> m_dvHdWidth{0};
  // The card's ARGB pictures of a codec row, which the translator reads as
  // BGRA: reversed once as they come in and go out.
  std::atomic<bool> m_argbSwap{false};
  // The 4:2:2 layout ('2vuy' or 'v210') the translator's coder of that row
  // opens for; 0 when it takes 32-bit RGB. The card's pictures are
  // converted to it as they come in and back to ARGB as they go out.
  std::atomic<uint32_t> m_argbLayout{0};
  std::vector<uint8_t> m_argbLines; // the capture callback's BGRA lines
  CaptureDvHdLines m_dvHdNarrow;   // the capture callback's
  CaptureDvHdLines m_dvHdWiden;    // the play side's
  std::vector<uint8_t> m_dvHdWide; // the play side's widened DVCPRO HD picture (ARGB row)
  // The monitors' widening of DVCPRO HD pictures: the translator's threads
  // and the card's callbacks hand pictures at once (the object is locked).
  CaptureDvHdLines m_dvHdMonitor;
  uint32_t m_nativeBits = 8;
  uint32_t m_openedCompression = 0;
  bool m_savedPsf = false, m_saved444 = false;
  uint32_t m_invertPairs = 0;
  uint32_t m_audioProbe = 255;
  uint32_t m_rasterFlags = 0x11A0401Du;
  uint32_t m_recordMap[32] = {}, m_playMap[32] = {};
  uint32_t m_frameMultiplier = 1;
  uint32_t m_ancAlign = 0;
  uint32_t m_outputConversion = 0;   // item 309
  uint32_t m_useTimeOfDay = 0;
  uint32_t m_loopLength = 0;
  uint32_t m_recordModeWord = 0;     // 8: loop recording
  XJQVIDEO m_capture{};              // the working capture format
  XJQVIDEO m_monitorVid{};           // what the computer-display monitor and the scope read pictures by

  // Capture bookkeeping (the callback thread and the host's).
  std::atomic<int32_t> m_recordStartPos{0};
  std::atomic<uint32_t> m_recordEnd{0xFFFFFFFFu};
  std::atomic<uint32_t> m_recordStartMs{0xFFFFFFFFu};
  std::atomic<uint32_t> m_framesCaptured{0};
  std::atomic<uint32_t> m_curFrameMs{0};
  std::atomic<bool> m_noSource{false};
  // Timecode source 8 and "UseTimeOfDayTimeCode": the house clock's time
  // of day and date word; the date as BCD user bits.
  void HouseClockTimecode(uint32_t* tc, uint32_t* date);
  static uint32_t DateUserBits(uint32_t date);
  std::atomic<uint32_t> m_captionPresent{0};   // 9 while line 9 carries captions
  std::atomic<uint32_t> m_captionSource{0};    // 9 once a frame's line 9 was looked at
  std::atomic<uint32_t> m_captionType{0};      // 4096 CEA-708, 8192 OP-47, 0 none
  std::atomic<uint32_t> m_lastCaptionMs{0};    // arrival time of the last frame with captions
  std::atomic<bool> m_cardGone{false};
  std::atomic<uint32_t> m_recordTcOffset{0};
  // The record's first timecode: a record command's speed field (flag 0x10)
  // is the timecode its first frame carries, and stamping is on while the
  // running record was given one. The two type words are the timecode type
  // at the command (the frames' user bits while stamped).
  std::atomic<uint32_t> m_recordTcStart{0};
  std::atomic<bool> m_tcStamping{false};
  std::atomic<uint32_t> m_recordTcTypeWord{0};
  std::atomic<uint32_t> m_recordTcTypeWord2{0};
  static bool TcStartSet(uint32_t start) { return start != 0 && start != 0xFFFFFFFFu && start != 0x7FFFFFFFu; }
  // The video input code as the capture thread reads it (item 400 may
  // change it while the card captures).
  std::atomic<uint32_t> m_inputCode{256};
  uint32_t m_lastCommandMs = 0;
  std::atomic<uint32_t> m_playStartTarget{0xFFFFFFFFu};
  std::atomic<uint32_t> m_pendingStart{0xFFFFFFFFu};
  std::atomic<uint32_t> m_lastStart{0xFFFFFFFFu};
  std::atomic<uint32_t> m_framesScheduled{0};
  std::atomic<uint32_t> m_underruns{0};
  // Stream time of the first frame of the last preroll: playback starts there.
  std::atomic<uint64_t> m_prerollStart{0};
  // Set while a fed-again start is under way: completions schedule nothing
  // (the stop would flush what they schedule, and its picture be lost).
  bool m_refeeding = false;   // under m_scheduleLock
  std::atomic<int32_t> m_outFrame{-1};
  std::atomic<uint32_t> m_playStatus{0};   // 0x400: the out frame has been scheduled
  // The out frame on the card: its card frame until the card completes it,
  // the stream time its slot ends at, and whether that slot has passed (the
  // card showed or dropped it). Playout goes idle only then: a stop before
  // would flush the clip's last picture unseen.
  std::atomic<decklink::IDeckLinkVideoFrame*> m_outCard{nullptr};
  std::atomic<uint64_t> m_outEnd{0};
  std::atomic<bool> m_outPassed{false};
  bool OutFramePassed();
  std::mutex m_scheduleLock;                // the worker's preroll and the completions
  std::mutex m_statusLock;           // the current frame status
  std::mutex m_modeLock;             // the DeckLink mode switch

private:
  void RebuildChannelMaps();
  void ReleaseInterfaces();
};
