// The AJA board back-end: CAjaKona is what avOpen makes for an AJA request.
// It reads the back-end's settings, scans the AJA devices once per process
// into the registry, opens one CKonaBoard per requested channel and answers
// the board operations through them.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "deviobase.h"
#include "xjqutil.h"

class CKonaBoard;
class CAjaKona;

constexpr uint32_t kAjaMaxEntries = 17;   // registry entries a process holds
constexpr uint32_t kAjaMaxBoards = 16;    // board numbers (positions)

// The process's list of AJA devices and device channels.
struct AjaSharedState {
  int32_t UseBothBoardChannels;
  uint32_t m_entryCount;
  uint32_t m_deviceCount;
  uint32_t m_openCount;
  int32_t m_deviceCount2;
  uint8_t m_unused[12];
  int32_t m_inUse[20];
  uint32_t m_deviceIndex[20];
  int32_t m_deviceId[20];
  int32_t m_channelNumber[20];
  int32_t m_present[20];
  uint32_t m_reserved[20];
  uint32_t m_order[20];
  int32_t m_placed[20];
  uint64_t m_serial[17];
};
extern AjaSharedState g_ajaShared;

// The registry and the stream-ownership statics change only under this lock
// (opens and closes may come from several threads of one process).
std::recursive_mutex& AjaOpenLock();

uint32_t ScanAjaDevices(CAjaKona& owner);
uint32_t FindFreeBoardEntry(uint32_t boardNumber);
uint32_t KonaChannelCount(uint32_t deviceId);
uint32_t IsKonaIpDevice(uint32_t deviceId);
// Back to the state at load (tests: a new device farm).
void AjaRegistryReset();

class CAjaKona : public CDevio {
public:
  explicit CAjaKona(uint32_t openFlags);
  ~CAjaKona() override;

  int32_t Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t mask) override;
  uint32_t BufsInRecQ(uint32_t kind, uint32_t audioMask) override;
  uint32_t BufsInPlayQ(uint32_t kind, uint32_t ignored) override;
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;
  int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind) override;
  int32_t GetPlayFrameFor(DFRAME** out, uint32_t bytes, uint32_t kind, uint32_t mask) override;
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask) override;
  // Transport commands become the board's state (what the capture step
  // records by); a record start counts its frames from 0.
  int32_t SetMode(MEDIACMD* cmd) override;
  // The board base's IP settings read again from the store, after the IP
  // set-up wrote a channel's stream defaults there: the close stores the
  // members, which must then be what the channel uses. The IP override
  // stays as the open read it.
  void ReloadIpConfig();
  // Where the first channel stands and its transport state (konaframe.cpp).
  int32_t Frame(AvFrameStatus* status, uint32_t* msOut, uint32_t flags) override;
  int32_t Status() override;
  // The owner's own lists and counts, which the boards hand out for now.
  uint32_t BaseBufsInRecQ(uint32_t kind, uint32_t mask) { return CDevio::BufsInRecQ(kind, mask); }
  uint32_t BaseBufsInPlayQ(uint32_t kind, uint32_t mask) { return CDevio::BufsInPlayQ(kind, mask); }
  int32_t BaseGetRecFrame(DFRAME** out, uint32_t kind, uint32_t mask) { return CDevio::GetRecFrame(out, kind, mask); }
  int32_t BaseGetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind) { return CDevio::GetPlayFrame(out, bytes, kind); }
  int32_t BasePutPlayFrame(DFRAME** f, uint32_t kind, uint64_t v, uint32_t mask)
  {
    return CDevio::PutPlayFrame(f, kind, v, mask);
  }
  d_List* BasePlayQueue() { return CDevio::GetPlayQueue(); }
  // Play from a pause drops the stills queued while paused (speed 0: what
  // the pause shows, pictures and their sound), so none is played as the
  // first frame. Called under the board lock the play step runs under.
  void DropQueuedStills();
  // What a paused output shows next: the newest still queued while paused,
  // off the picture queue (null when none). The older stills and every
  // still's sound are taken off and freed, as a paused output is silent;
  // play frames queued among them stay. Called under the board lock.
  DFRAME* TakeQueuedStill();
  d_List* BaseRecQueue() { return CDevio::GetRecQueue(); }
  int32_t ComExists() override { return 1; }
  // The serial port is the first board's; 0 without one. A write or read
  // answers the number of bytes it moved (0 for none): the board's count
  // cannot travel back through the interface's 32-bit value. The read's
  // value is unused (the board's own bound holds); the flush drains the
  // receiver when its first value is set.
  int32_t ComOpen() override;
  int32_t ComClose() override;
  int32_t ComWrite(const void* data, uint32_t length) override;
  int32_t ComRead(void* buffer, uint32_t length, uint32_t unused) override;
  int32_t ComFlush(uint32_t drain, uint32_t unused) override;
  int32_t SupportsFrameStatus() override { return 1; }
  uint32_t GetCompression() override { return m_compression; }
  uint32_t GetFourCC() override { return m_vid.bmi.compression; }
  uint32_t GetNativeFourCC() override { return m_nativeVideo.bmi.compression; }
  uint32_t GetBoardCount() override;
  // Codec information of the boards whose translator runs: the first such
  // board says whether it is needed, the last one's record is handed out,
  // and a record goes to every one of the record's FourCC.
  int32_t NeedCodecInfoSet() override;
  int32_t GetAVCodecInfo(XJQVIDEO* vid) override;
  void* SetAVCodecInfo(void* record) override;
  d_List* GetPlayQueue() override;
  d_List* GetRecQueue() override;
  d_List* GetAuxRecQueue(uint32_t index) override;
  virtual int32_t IsDualLinkMode();
  // Multi-board lock and timing (konasync.cpp). WaitForBoardLock pads the
  // play rings of every opened board with sync frames until each holds the
  // lead and all reach the start time (0xFFFFFFFF: none), for at most 6 s
  // whatever the boards answer; the start time as kept (one frame later
  // with "OverwriteFrameAtPreroll"). The second value is not read; flag 1
  // leaves one board counted afterwards.
  uint32_t WaitForBoardLock(uint32_t startMs, uint32_t unused, uint32_t flag);
  // Field count of the first board (2 x frame, +1 in the second field).
  int32_t SyncGetLocal(uint32_t* msOut, uint32_t mode, uint32_t unused) override;
  // A count at 10, 10000, 1000000, 48000 or 96000 a second as such; else
  // the time on the card clock (m_clockFrequency a second, 10 MHz when
  // unknown) less the line latency of the picture's height.
  uint32_t AudioPosToMs(uint64_t time, uint32_t rate, uint32_t lines, uint64_t count) override;

  // Only the flag's low byte counts.
  void SetForceDualLink(uint32_t on) { m_forceDualLink = on & 0xFFu; }
  CKonaBoard* Board(uint32_t i) const { return i < kAjaMaxBoards ? m_boards[i] : nullptr; }
  // The board a channel mask selects (bit k: board k); null when none.
  CKonaBoard* BoardForMask(uint32_t mask) const;

  // The state data buffer (the camera clip name of record trigger 16 from
  // byte 8): written by a channel's task thread, read on callers' threads,
  // so both go through m_stateDataLock. Bytes out of range are not moved.
  static constexpr size_t kStateDataBytes = 64;
  void StateDataPublish(size_t at, const void* bytes, size_t n);
  void StateDataSnapshot(size_t at, void* out, size_t n) const;

  // The HDR record of the pictures played: mastering display and light
  // levels, as the clip's HDR text gives them (present 0: none). Set on a
  // caller's thread, read by the play step on the task thread.
  void SetPlayHdr(const XJQ_HDR& hdr);
  XJQ_HDR PlayHdr() const;
  // The clip's information record, as the engine hands it on at an open:
  // besides keeping it, its HDR text becomes the record above (none or a
  // text not understood clears it; the latter also answers -1 and logs).
  int32_t SetBoardInfo(const XJQINFO* info) override;

  // Settings and state the boards read through their owner.
  uint64_t m_clockFrequency = 0;
  XJQVIDEO m_nativeVideo{};
  uint32_t AudioHwTimeout = 0, VideoHwTimeout = 0, EmbeddedAudioIn = 1, EmbeddedAudioOut = 1, EmbeddedAudioAuto = 1,
           EnableInputCheck = 1;
  uint32_t m_boardOpened = 0;
  uint32_t Use10Bit = 0, Use36Mhz = 0;
  uint32_t m_vbiBytes = 0;
  uint32_t PictureLineOrder = 1, SwapFields = 0, EnableAlpha = 1, DefaultAlphaHigh = 0, ChannelLink = 1,
           ForceInputSync = 0, MultiBoardSyncTimeout = 200;
  uint32_t BoardsPerChannel = 1, MaxCheckBoards = 16;
  uint32_t m_lowestEntry = 0xFFFFFFFFu, m_currentEntry = 0, m_boardNumber = 0;
  // A start pending on several boards (0: none): the first board's task
  // thread locks the boards to it when it is under 100 ms away.
  std::atomic<uint32_t> m_startTimeMs{0};
  uint32_t ForceDualChannelIO = 0, OverwriteFrameAtPreroll = 1, AudioMonitorPair = 0, AudioAesEbuBnc = 0,
           Audio12Encoded = 0, Use8ChannelHDMIAudio = 0, HD2K_Y_Offset = 238, HD2K_X_Offset = 64,
           DisableDMAChannel2 = 0, Eye3DConfig = 0x100000;
  uint32_t m_lastFrameMs = 0, m_frameWord = 0, m_startDeadline = 0, m_forceDualLink = 0, m_lockLeadFrames = 2;
  uint32_t m_minPlayLevel = 5;   // frames a play keeps in the card's ring at least
  uint32_t m_reportedFrameMs = 0; // the time Frame last reported (0: none)
  mutable std::mutex m_stateDataLock;
  mutable std::mutex m_playHdrLock;
  XJQ_HDR m_playHdr{};
  uint8_t m_stateData[kStateDataBytes] = {};
  uint32_t m_boardsOpened = 0;
  uint32_t m_sdFrameBufferBytes = 0xAB000, m_sdLineBytes = 1440;
  uint32_t RP188OffsetIn = 0, RP188OffsetOut = 0, RP188LTCPrimary = 1, VITCGenerate = 1, VITCLine0 = 0,
           VITCLine1 = 0xFFFFFFFFu, VITCLine2 = 0xFFFFFFFFu, VITCAllowSearch = 0, RP215Line = 6, RP215UseY = 0,
           EAudioDataChannel = 0, ForceSoftwareDPX = 0, ForceSoftwareTIFF = 0, ForceYUY2 = 0,
           UseTimeOfDayTimeCode = 0;
  uint32_t m_recordWord = 0xFFFFFFFFu, m_recordWord2 = 0;
  // Shared with the board base under other names; kept here by their keys.
  uint32_t m_film2KMode = 1, m_overrideVideoSize = 0, m_enableVbiVideoChannel = 0, m_forceHalfRate = 0,
           m_audioBits = 16, m_signalFromInput = 0, m_alphaChromaSourceMode = 1;
  char m_videoKey[DEVIO_CFG_KEY_BYTES] = {};
  // SMPTE line numbers of a frame's first and second stored line.
  uint32_t m_firstLineNumber = 0, m_secondLineNumber = 0;
  // Channel sizes: bytes before the picture in a frame buffer, bytes per
  // host frame, and the copies the record/play paths read (picture bytes,
  // frame-buffer bytes, picture bytes, bytes per line). The second picture
  // copy is the second-buffer offset: where a dual-link capture's second
  // link lands in a host frame when it is not a whole picture.
  uint32_t m_frameOffsetBytes = 0, m_frameAllocBytes = 0, m_sizeCopies[4] = {};
  static constexpr int kSecondBufferOffset = 2;
  uint32_t m_boardMask = 0;
  // The stored line (from the top of the frame buffer) the play path puts
  // caption packets on, and the size of the status print.
  uint32_t m_ancInsertLine = 0, m_printWidth = 0, m_printHeight = 0;
  int32_t m_audioOffset = 0;       // the boards' audio offset
  // A record start's timecode: the start timecode and its copy, whether it
  // comes from the time of day (and is offset), and when that was read.
  uint32_t m_startTc = 0, m_startTcCopy = 0, m_todFlag = 0, m_todOffsetFlag = 0, m_todMomentMs = 0;
  // "Compression" 128 lets a record command's second value set its start frame.
  uint32_t m_compressionSetting = 0;
  int32_t m_inPointMark = 0, m_inPointMark2 = 0;
  int32_t m_item32 = 0;             // stored for its readers only
  // The current frame's data (item 25): what the play path last handed over.
  std::vector<uint8_t> m_currentData;
  // The IP configuration byte the stream set-ups are given (items 800-802).
  uint32_t m_ipConfig = 0;
  // The PTP domain and preferred grandmaster the IP network set-up read
  // from the SFP key ("ClockDomain", "ClockGrandMaster").
  uint32_t m_ptpDomain = 0;
  char m_ptpGrandmaster[64] = {};
  // The SDI link code an item-400 choice of a dual-link kind sets (1 or 4).
  uint32_t m_sdiLinkCode = 0;
  uint32_t m_audioOutputPair = 0;   // the pair the outputs play (item 228)
  uint32_t m_audioInputSecond = 0;  // second audio-input selection word
  uint32_t m_loopFrames = 0;        // loop recording: the loop's length in frames
  int32_t m_item312[2] = {};        // stored for their readers only
  uint32_t m_videoChanged = 0;      // the raw transfer type changed the picture
  // What the board carries as a top-down picture, and the transfer form.
  struct Header {
    XJQBITMAPHEADER bmi;
    XJQRGBQUAD palette[256];
  } m_displayHeader{}, m_transferHeader{};

private:
  // The board's capability answers (konaanswers.cpp): record file types
  // (727), the compressions of the file type (731), the board's name
  // (60002) and the picture, channel and signal description (60003).
  int32_t recordFileTypes(MEDIACMD* cmd);
  int32_t compressionChoices(MEDIACMD* cmd);
  int32_t boardName(MEDIACMD* cmd);
  int32_t formatDescription(MEDIACMD* cmd);
  // The transport commands (konamodecmd.cpp): stop, pause, play, record,
  // with a start at a given time on the boards' frame clock. Answers the
  // transport result word.
  int32_t transportCommand(MEDIACMD* cmd);
  // Status: the base's answer with the first board's state in the command
  // word and its current frame in the value (answered).
  int32_t statusCommand(MEDIACMD* cmd);
  // Eject: the operator's look at the frames (the frame pool, the first
  // board's queues); the monitor and the base see it, the boards do not.
  int32_t ejectCommand(MEDIACMD* cmd);
  // Before a record (3, 4, 20) reaches the base: a block without channel
  // masks selects every channel again (4 and 20), and with the idle-clip
  // switch on a record without a position starts at frame 0.
  void prepareRecord(MEDIACMD* cmd);
  int32_t transportResult(MEDIACMD* cmd);
  // The block to every board, the first board first; the state becomes the
  // one the first board reached when `state` is set. The answer of the
  // last board after the first (-1: none).
  int32_t sendTransport(MEDIACMD* cmd, MEDIACMD* state);
  // Board of a queue count and the mask it sees; all ones when none.
  uint32_t queueBoard(uint32_t kind, uint32_t mask, uint32_t* boardMask) const;
  // Board of an audio play frame and the mask it sees; null when none.
  CKonaBoard* audioPlayBoard(uint32_t mask, uint32_t* remaining) const;
  int32_t openLocked(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name);
  int32_t openChannels(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name,
                       CKonaBoard* (&opened)[kAjaMaxBoards]);
  void readSettings();
  void storeSettings();
  // The IP settings' branch number: the open flags' board number, 0 for a
  // named open or a number above 64.
  uint32_t ipConfigIndex() const;
  // A serial call on the first board; an exception of the kit is logged.
  template <typename F> int32_t onFirstBoard(F call);
  CKonaBoard* m_boards[kAjaMaxBoards] = {};
  // Frames queued as stills while paused, still in a play queue or not.
  std::mutex m_stillLock;
  std::vector<DFRAME*> m_queuedStills;
};

// The house clock's command entry (code 65537): answers a get-item block in
// place, the timecode type for item 8 (+64) and the time of day as a frame
// count for item 1 (+48; +52 left 0). Tests stand a clock of their own in
// with KonaSetClockCmd; null goes back to the built-in one, which reads the
// local time of day.
using KonaClockCmdFn = uint32_t (*)(uint32_t code, MEDIACMD* cmd);
void KonaSetClockCmd(KonaClockCmdFn fn);
uint32_t KonaClockCmd(uint32_t code, MEDIACMD* cmd);

// The back-end's own items (konamodeitems.cpp): when the block's item is
// one of them, handles it and puts SetMode's answer in *answer; false
// leaves the block to the common item path.
bool KonaModeItem(CAjaKona& owner, MEDIACMD* cmd, int32_t* answer);

// The process's analog-monitor setting of item 307-311 (0 for another item).
uint32_t KonaAnalogMonitorSetting(int32_t item);
// Replaces one for this process only (nothing stored).
void KonaSetAnalogMonitorSetting(int32_t item, uint32_t value);
// Reads the process's analog-monitor settings from the store again (after
// another program changed them).
void KonaReloadAnalogMonitor();

// Host-side stand-in for the control-panel value the vendor's Windows panel
// reads; there is no such panel here.
void AjaControlPanelNoOp();
