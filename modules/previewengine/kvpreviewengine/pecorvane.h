// CPECorvane: the preview engine. One object plays one source at a time,
// opened through the media-file host, to one output of the hardware layer.
// A load thread reads frames into the loaded-frame list and moves them to
// the display list as the output's play queue empties; a display thread
// hands them to the output.
//
// Locks, always taken in this order: the engine lock (source handles and
// records), the reader's use (held shared by the load thread while it
// reads a frame without the engine lock, exclusively by a close), the
// loaded-frame list, the display list, the output lock (every av* call on
// the handle, which takes calls from one thread at a time). Members the
// threads poll are atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "avframequeue.h"
#include "devio.h"
#include "dframe.h"
#include "kvlist.h"
#include "previewbase.h"
#include "xjqrecords.h"

#define PE_ENGINE_KIND 256
#define PE_E_CANNOT_OPEN 0xE802300Cu
#define PE_E_NO_MEMORY 0x8000FFFEu
#define PE_BUSY 0x80001000u
#define PE_E_READ 0x8000FFFBu
#define PE_E_LIST 0x8000FFFCu
#define PE_E_NO_SIZE 0x8000FFFDu
// The output board cannot take the source's coded pictures and nothing
// decodes them (the host's "format cannot be handled").
#define PE_E_CODED_FOR_BOARD 0xE8023028u

// Frames the host's threaded reader reads ahead for the engine, whose own
// loaded-frame list already holds up to 8.
constexpr uint32_t kReaderDepth = 2;

// The output handle with the lock that serialises every call on it.
class PEOutput {
public:
  bool open() const { return m_h.load() != nullptr; }
  std::recursive_mutex& lock() { return m_lock; }
  void set(AvHandle* h)
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::unique_lock<std::shared_mutex> x(m_handleLock);
    m_h = h;
  }
  void close();
  uint32_t setMode(MEDIACMD* cmd);
  uint32_t status(uint32_t mask, uint32_t isVideo);
  uint32_t frame(uint32_t mask, uint32_t isVideo, AvFrameStatus* status);
  uint32_t bufsInPlayQ(uint32_t mask, uint32_t isVideo);
  uint32_t putPlayFrame(uint32_t mask, uint32_t isVideo, DFRAME** frame, uint32_t speed);
  uint32_t channels(uint32_t* video, uint32_t* audio, uint32_t* data);
  uint32_t getInfo(uint32_t mask, uint32_t flags, void* record);
  uint32_t setInfo(uint32_t mask, uint32_t flags, void* record);

private:
  std::recursive_mutex m_lock;
  // Held shared by the calls that run without m_lock, exclusively while
  // the handle is replaced.
  std::shared_mutex m_handleLock;
  std::atomic<AvHandle*> m_h{nullptr};
};

// Audio samples per frame as an exact rational accumulator.
struct PEAudioClock {
  int64_t total = 0, remainder = 0, denominator = 30, numerator = 1001, lastStep = 0;
  void set(int64_t n, int64_t d);
  void setFor(uint32_t sampleRate, uint32_t rate, uint32_t scale);
  int64_t advance();
  // The first sample of a frame: the sum of the steps of the frames before
  // it, so that consecutive frames cover the sound once, without gaps.
  int64_t samplesBefore(int64_t frame) const;
};

class CPECorvane : public CPreviewEngine {
public:
  explicit CPECorvane(uint32_t playMode);
  ~CPECorvane() override;

  int32_t Open(void* window, const char* name, uint32_t openFlags, int32_t readMode) override;
  int32_t Reset() override;
  int32_t StopAndClose() override;
  int32_t IsFileSource() override;
  // 1 while an output is open; without one the engine reads but shows nothing.
  int32_t HasOutput() { return m_out.open() ? 1 : 0; }
  int32_t PlayModeSupported(uint32_t mode) override;
  int32_t PlayMode() override { return (int32_t)m_playMode.load(); }
  int32_t SetPlayMode(uint32_t mode) override;
  int32_t SetReadMode(int32_t on) override;
  int32_t Refresh() override;
  int32_t Play() override;
  int32_t PlayAtSpeed(double x) override;
  int32_t PlayFromTo(int32_t start, int32_t end, uint32_t flags, double x) override;
  int32_t FastForward() override;
  int32_t FastRewind() override;
  int32_t Pause() override;
  int32_t Seek(int32_t frame) override;
  int32_t SetTrack(int32_t) override { return 0; }
  int32_t Stop() override;
  int32_t Eject() override;
  int32_t OutputSetMode(MEDIACMD* cmd) override;
  int32_t SetMode(MEDIACMD* cmd) override { return SetModeRouted(cmd, false); }
  // transportDone: the caller has acted on a transport command already;
  // the block only goes on to the source.
  int32_t SetModeRouted(MEDIACMD* cmd, bool transportDone);
  int32_t CurState() override;
  double CurSpeed() override { return m_playSpeed.load(); }
  int32_t CurPosition() override;
  int32_t ClipAt(MEDIACMD* cmd, int32_t frame) override;
  int32_t CurTcType(int32_t selector) override;
  int32_t Duration() override;
  int32_t LastFrame() override;
  int32_t CurTcText(char* text) override;
  int32_t CurTC(int32_t selector) override;
  int32_t CurUB(int32_t selector) override;
  int32_t CurDATA(int32_t kind) override;
  int32_t GetCurExtendedData(void* buffer, int32_t* size) override;
  int32_t SaveCurFrame(const char* path, int32_t frame) override;
  int32_t Update() override;
  int32_t ReadFrame(int32_t frame, DFRAME** target) override;
  int32_t VideoTBCSetup() override { return 0; }
  int32_t SetVideoTBCSetup(int32_t) override { return 0; }
  int32_t VideoTBCVideo() override { return 0; }
  int32_t SetVideoTBCVideo(int32_t) override { return 0; }
  int32_t VideoTBCHue() override { return 0; }
  int32_t SetVideoTBCHue(int32_t) override { return 0; }
  int32_t VideoTBCChroma() override { return 0; }
  int32_t SetVideoTBCChroma(int32_t) override { return 0; }
  double VideoTBCGamma() override { return 0.0; }
  int32_t SetVideoTBCGamma(double) override { return 0; }
  int32_t SetVideoLUT(int32_t*) override { return 0; }
  int32_t AudioOutputLevel() override { return 0; }
  int32_t SetAudioOutputLevel(int32_t) override { return 0; }
  int32_t AudioBassLevel() override { return 0; }
  int32_t SetAudioBassLevel(int32_t) override { return 0; }
  int32_t AudioTrebleLevel() override { return 0; }
  int32_t SetAudioTrebleLevel(int32_t) override { return 0; }
  int32_t SourceHeight() override;
  int32_t SourceWidth() override;
  int32_t SourceAspectRatio() override;
  int32_t SourceBitDepth() override;
  int32_t SourceRate() override;
  int32_t SourceScale() override;
  int32_t SourceFourCC() override;
  int32_t SourceVideoBitRate() override;
  int32_t SourceAudioBitRate() override;
  int32_t SourceFrameSize() override { return -1; }
  int32_t SourceVideoChannels() override;
  int32_t SourceVideoFrameType() override;
  int32_t SourceAudioFourCC() override;
  int32_t SourceAudioChannels(int32_t* out) override;
  int32_t SourceAudioFrequency() override;
  int32_t SourceAudioBitsPerSample() override;
  const char* SourceMetaDataSTR(int32_t id) override;
  int32_t SourceMetaDataDWORD(int32_t id) override;
  int32_t SetTargetAspectRatio(int32_t) override { return -1; }
  int32_t ModeItem(int32_t value, int32_t second) override;
  int32_t OpenFlags() override { return (int32_t)m_outputFlags; }
  void SetOpenFlags(uint32_t flags) override;
  int32_t SetPictureOffset(int32_t x, int32_t y) override;
  int32_t TargetRect(int32_t left, int32_t top, int32_t width, int32_t height) override;
  int32_t TargetTop() override { return 0; }
  int32_t TargetLeft() override { return 0; }
  int32_t TargetWidth() override { return m_targetWidth; }
  int32_t TargetHeight() override { return m_targetHeight; }
  int32_t EngineKind() override { return PE_ENGINE_KIND; }
  void SetNoSilence(int32_t value) override { m_noSilence = value; }
  void SetWindowName(const char* text) override;

  // The engine's own operations.
  virtual int32_t StepFrames(int32_t delta, int32_t allowFields);
  virtual int32_t SourceFrameType() { return SourceVideoFrameType(); }

  // False when a thread did not end in time and was left running; the
  // object must then stay alive (it is leaked rather than freed).
  bool ThreadsEnded() const { return !m_threadStuck; }
  // A close has begun: what is being read now is never shown.
  void DropFramesInFlight() { ++m_sourceGen; }

  // Process-wide frame-memory ceiling in bytes (engine options).
  static void SetMemoryCeiling(uint64_t bytes);

private:
  friend struct PEThreads;
  // Load thread (peload.cpp).
  void LoadThread();
  uint32_t LoadFrame(int32_t frame, int32_t format);
  uint32_t AllocFrame(DFRAME** frame, uint32_t videoBytes, uint32_t audioBytes);
  void ReleaseFrame(DFRAME** frame);
  DFRAME* FindLoaded(int32_t frame);
  bool HeldInMemory(int32_t frame);
  void CheckGrowth(uint32_t now, bool* growthFlag);
  bool FollowGrowingFile();
  int32_t EmptyLoadList();
  int32_t EmptyDisplayList();
  void PublishSeek(int32_t frame);
  void ShowStillAgain();
  void MoveToDisplay(int32_t* prevCursorFrame);
  void Reverse(double speed);
  void ClearRange();
  // Display thread (pedisplay.cpp).
  void DisplayThread();
  void PutAudio(DFRAME* frame, bool ram, uint32_t speed, bool copyTimecodes);
  void ShowStill(DFRAME* frame, bool ram);
  void FieldStill(DFRAME* frame);

  // Open helpers (pecorvane.cpp).
  void BuildCmd(MEDIACMD* c, int32_t command, uint32_t flags = 0);
  void KeepSuperimpose(MEDIACMD* c);
  uint32_t SendOutput(MEDIACMD* c);
  void ReadRecords();
  void RemapHighRateTimecode();
  uint32_t SourceSignalFormat();
  void WriteOutputStore(uint32_t signalFormat, bool board, bool* hasBlankingLines);
  void OpenHandle(); // avOpen for the open flags; decides hardwareOutput
  void OpenOutput(uint32_t signalFormat, bool* hasBlankingLines);
  void DecideHardwareOutput();
  void NameOutput(MEDIACMD* c);
  void NegotiateVideo(uint32_t signalFormat, bool* hasBlankingLines);
  void ConfigureOutput(uint32_t signalFormat, uint32_t fileVideo, uint32_t fileAudio, bool blanking);
  void ResetTimecodeType(uint32_t signalFormat);
  void NegotiateAudio();
  void DescribeSource();
  void SetFrameLayout(const XJQVIDEO& delivered);
  // The source's pictures are 8-bit Y'CbCr (not 10-bit, not a stereo pair).
  bool EightBitYCbCrSource() const;
  bool FileDeliversCodedPictures() const;
  bool RefuseCodedPictures();
  void SizeFrames();
  bool StartThreads();
  void JoinThread(std::thread& t, std::atomic<bool>& done, int polls, const char* name);
  void SizePool();
  uint32_t Channel(uint32_t* isVideo) const;
  bool HasVideo() const;
  bool HasSound() const;
  int32_t OutputFrame();
  // The same, with the output's time of that frame (its own clock: a card's
  // frame time) in *ms, 0 from an output that gives none.
  int32_t OutputFrame(uint32_t* ms);
  // The frame the transport stands on, in the output's units: a pending
  // seek, else a new position the output has not shown yet, else the
  // output's own report.
  int32_t StandingFrame();
  void StartFrom(int32_t frame);
  void TurnAfterQueued(double x);
  void EmptyAndResync();
  bool HighRate(int32_t selector);
  uint32_t AbsHeight() const;
  void FillSilence(DFRAME* a, int64_t samples, uint32_t slack);

  // Handles and threads.
  PEOutput m_out;
  std::atomic<MFHANDLE> m_file{nullptr};
  std::atomic<MFTRHANDLE> m_reader{nullptr};
  std::recursive_mutex m_lock;
  // A frame's picture is read and decoded outside the engine lock under
  // this lock shared: the reader and its file are closed only once that
  // read is over.
  std::shared_mutex m_readerUse;
  // Counts the changes of source (and of the layout it is read in) made
  // under the engine lock: a frame read across one is dropped.
  std::atomic<uint32_t> m_sourceGen{0};
  // Closes a reader and its file once no read uses them (engine lock held).
  void CloseSource(MFTRHANDLE reader, MFHANDLE file);
  // The display colours sent while a frame is read outside the engine lock
  // are held and given to the source once that read is over: the host runs
  // one call at a time on the source, so the window would otherwise wait for
  // the first picture's decode. The source needs them for no picture.
  // Engine lock.
  bool m_readOutside = false;
  std::vector<std::vector<uint8_t>> m_heldColourSets;
  bool HoldColourSet(const MEDIACMD* cmd);
  void GiveHeldColourSets();
  std::thread m_loadThread, m_displayThread;
  std::atomic<bool> m_loadRun{false}, m_displayRun{false};
  std::atomic<bool> m_loadDone{true}, m_displayDone{true};
  std::atomic<bool> m_loadActive{false};
  bool m_threadStuck = false;
  d_List m_loadList;
  d_List m_displayList;
  // The display thread's wait between its looks at the display list for a
  // still, ended early when a frame is added to the list: a still (the
  // first picture of an open among them) goes to the output at once rather
  // than at the next look, up to half a frame later.
  std::mutex m_displayNapLock;
  std::condition_variable m_displayNap;
  bool m_displayWoken = false; // under m_displayNapLock
  void WakeDisplay();
  void NapDisplay(uint32_t ms);
  void* m_ramCursor = nullptr; // entry of the loaded-frame list (loaded list lock)
  // RAM mode met the memory ceiling: play goes on over the frames held
  // (cleared when the loaded-frame list is emptied).
  std::atomic<bool> m_ramFull{false};
  // RAM play without loop stood at the last frame held, with no memory for
  // more: the end of play.
  std::atomic<bool> m_ramEnd{false};
  // Number of the last frame the display thread handed to the output in play.
  std::atomic<int32_t> m_lastPut{-1};
  // The display thread holds a frame taken off the display list and not yet
  // put: play has not ended while it does.
  std::atomic<bool> m_displayPutting{false};

  // Commands.
  MEDIACMD m_cmd;       // the load thread's own block
  MEDIACMD m_statusCmd; // metadata questions (engine lock)
  std::mutex m_statusLock;
  MEDIACMD m_rangeCmd;  // the play range the load thread follows
  std::mutex m_rangeLock;

  // Play state.
  std::atomic<double> m_playSpeed{0.0};
  std::atomic<double> m_playEnd{-1.0};
  std::atomic<int32_t> m_seekFrame{-1};
  std::atomic<uint32_t> m_seekGen{0}; // counts the transport's seeks
  std::atomic<bool> m_playSeek{false}; // the pending seek starts a play
  std::atomic<bool> m_stopped{false};  // stopped: reported until the next command
  // A play was sent that the load state has not seen yet (the load thread
  // takes the output's state on its next round).
  std::atomic<bool> m_playPending{false};
  // The engine itself last sent the output a play (set by every play and
  // cleared by every pause, seek or stop it sends): the output's reported
  // state may read paused for a round while it plays (an under-run), and a
  // pause must reach it all the same.
  std::atomic<bool> m_enginePlays{false};
  // Counts the pauses' flushes, odd while one is under way (from its
  // command to the emptied lists): a played frame the display thread took
  // before a pause is not put after it, where it would wait in the paused
  // output and open the next play.
  std::atomic<uint32_t> m_pauseFlush{0};
  // A seek's or a stop's flush begins (see m_pauseFlush).
  void BeginFlush();
  // The frame the user last went to (seek or step) while no play has
  // started from it since; -1 when play or a pause moved on.
  std::atomic<int32_t> m_wentTo{-1};
  // A new position (a seek, a step, or a play's start): until the output
  // shows another frame than the one it showed at the command
  // (`m_startFrom`), the position is the new frame (`m_startAt`), not the
  // old picture.
  std::atomic<int32_t> m_startAt{-1}, m_startFrom{-1};
  // A palindrome turn not yet sent to the output (0: none): the frames
  // loaded before it (`m_turnFramesLeft` still to move) play out first.
  std::atomic<double> m_turnSpeed{0.0};
  std::atomic<int32_t> m_turnFramesLeft{0};
  std::atomic<double> m_lastShown{4294967295.0};
  std::atomic<int32_t> m_displayMode{1};
  std::atomic<int32_t> m_loadState{19};
  // Held while the load thread turns the output's status into the load
  // state, and while Open pauses: a status read before the pause cannot
  // land after it and set the new source playing.
  std::mutex m_loadStateLock;
  std::atomic<uint8_t> m_refresh{0};
  std::atomic<int32_t> m_refreshFrame{-1};
  std::atomic<int32_t> m_fieldMode{0};
  std::atomic<int32_t> m_curFrame{0}; // first word of the frame status block
  std::atomic<uint8_t> m_oddRate{0};
  std::atomic<double> m_frameDuration{1001.0 / 30.0};
  std::atomic<int32_t> m_frameMs{33};
  std::atomic<int32_t> m_lastLoaded{-1};
  std::atomic<int32_t> m_readResult{0};
  std::atomic<int32_t> m_noSilence{0};
  std::atomic<bool> m_endPauseSent{false};

  // Open parameters.
  uint32_t m_openVideoChannels = 0, m_openAudioChannels = 0, m_openOptions = 0;
  int32_t m_openReadMode = 0;
  std::atomic<uint32_t> m_outputFlags{0x40000100u};
  std::atomic<uint8_t> m_networkSource{0};
  std::atomic<int32_t> m_bufferingMs{1000};
  std::atomic<int32_t> m_needConvert{0};
  // Set by the video negotiation: the board would be handed coded pictures.
  bool m_codedForBoard = false;

  // Source description (engine lock for the records).
  std::atomic<uint32_t> m_videoChannelMask{1}, m_audioChannelMask{255};
  uint32_t m_fileVideoMask = 0, m_fileAudioMask = 0;
  XJQSYSTEM m_sysInfo;
  XJQVIDEO m_videoInfo;
  XJQAUDIO m_audioInfo;
  XJQINFO m_info;
  std::atomic<int32_t> m_width{720}, m_height{486}; // |height|
  std::atomic<uint32_t> m_rate{30000}, m_scale{1001};
  std::atomic<uint32_t> m_pictureFlags{0};
  std::atomic<uint32_t> m_videoFourCC{0x32767579u}, m_bitsPerPixel{16}, m_audioFourCC{0x736F7774u};
  std::atomic<uint32_t> m_outputFourCC{0x32767579u};
  std::atomic<int32_t> m_fileAudioChannels{2}, m_outputAudioChannels{2};
  std::atomic<uint32_t> m_audioRate{44100}, m_audioBits{16};
  std::atomic<int32_t> m_aspectCode{0};
  std::atomic<int32_t> m_tcType[3] = {{-1}, {-1}, {-1}}; // numbers 4124 to 4126 of the information record
  std::atomic<int32_t> m_infoTimecode{-1}, m_infoVitc{-1};
  int32_t m_halfLength = 0;
  std::atomic<int32_t> m_displayWidth{180}, m_displayHeight{120};
  std::atomic<uint32_t> m_videoFrameBytes{0}, m_audioFrameBytes{0};
  std::atomic<uint32_t> m_framePad{0};
  uint32_t m_videoBufferBytes = 0;
  uint32_t m_maxAudioBytes = 76800;
  std::atomic<int32_t> m_selectedAudioPair{-1};
  uint32_t m_audioBlockAlign = 4;
  PEAudioClock m_audioClock; // load thread and Open (engine lock)
  XJQAUDIO m_audioCopy;
  bool m_audioCopyKept = false;
  // The layout of the pictures the file delivers, which the output is told:
  // the output's record when the file took it, else the file's own (engine
  // lock). Its code, rows and row order for the threads.
  XJQVIDEO m_frameVideo;
  std::atomic<uint32_t> m_frameFourCC{0x32767579u}, m_frameRowBytes{0};
  std::atomic<bool> m_frameBottomUp{false};
  AvFrameStatus m_frameStatus; // caller's thread only (queries)
  std::mutex m_frameStatusLock;
  // The timecodes of the frames read lately, by frame number: the timecode
  // of a position the output has not shown yet (a seek just made, the first
  // frame after open) is the one its picture carries.
  struct ReadTimecodes {
    int32_t frame = -1;
    uint32_t tc1 = 0, ub1 = 0, tc2 = 0, ub2 = 0;
  };
  static constexpr int kReadTimecodes = 64;
  ReadTimecodes m_readTimecodes[kReadTimecodes];
  std::mutex m_readTimecodesLock;
  void KeepTimecodes(const DFRAME* frame);
  void ForgetTimecodes();
  // The frame status of frame `frame`: the output's when it shows that
  // frame, else the timecodes its picture carries.
  AvFrameStatus StatusOf(int32_t frame);
  // Reverse play: a run of frames before the one asked for is read forward
  // once (a long-GOP decoder then decodes each GOP once, an intra one reads
  // on without a seek a frame) and handed out backwards from memory. Frames
  // by number, the oldest first; engine lock held.
  static constexpr int kBackwardRun = 16;
  DFRAME* m_backward[kBackwardRun] = {};
  int32_t m_backwardFirst = -1, m_backwardCount = 0;
  std::atomic<int32_t> m_backwardHeld{0};
  uint32_t ReadBackward(int32_t frame, DFRAME* set, uint32_t format, uint32_t frameBytes, double speed);
  void ForgetBackward();
  // CurTC with the milliseconds word of the frame it answers for.
  int32_t TimecodeAt(int32_t selector, uint32_t* ms);
  int64_t m_lastFileSize = -1;

  // Output window.
  int32_t m_targetLeft = 0, m_targetTop = 0, m_targetWidth = 720, m_targetHeight = 486;
  int32_t m_pictureLeft = 0, m_pictureTop = 0, m_zoom = 100;
  char* m_windowName = nullptr;
  uint32_t m_topField = 0;

  // Statistics.
  std::atomic<uint32_t> m_loadAvg{0}, m_loadMin{0}, m_loadMax{0};
  std::atomic<uint32_t> m_dispAvg{0}, m_dispMin{0}, m_dispMax{0};
  std::atomic<uint32_t> m_stat2{0}, m_stat3{0}, m_stat4{0};
};
