// CKonaBoard: one channel of an AJA device, at once the card object of its
// device and the frame lists of its channel. Its owner CAjaKona opens it,
// the board claims the device's stream for the process, reads its settings
// and sets the channel's video and audio up for the requested format.
//
// The record/play machinery (threads, circulation, buffer layout, reference
// and routing) comes later; its entry points are the virtual hooks below,
// which this layer calls at the right moments and which, until then, only
// note the call.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "avframequeue.h"
#include "kvlist.h"
#include "konaltc.h"
#include "mediacmd.h"
#include "ntv2card.h"
#include "tcrate.h"
#include "xjqrecords.h"
#include "xjqutil.h"

struct DFRAME;
struct d_List;
struct KonaTimecodeState;

class CAjaKona;
class CAVCodec;
struct KonaAncState;

constexpr uint32_t kAjaAppCode = 0x515A5857u;  // 'QZXW'

// One row of the signal-format table: what a signal-format code means on the
// card and in the owner's records.
struct KonaSignalRow {
  uint32_t code;
  const char* label;
  uint32_t format;        // AJA video format
  uint32_t halfFormat;    // with "ForceHalfRate" (0: same)
  uint32_t highFormat;    // when the 1080p high-rate selector holds (0: same)
  char family;            // 'A' .. 'M'
  uint32_t width, height, top;
  uint32_t scale, rate, periodUs;
  int32_t geometry;       // -1: left as it was
};
// Frames in a list; 0 for a list not made.
inline uint32_t KonaListCount(d_List* l) { return l ? uint32_t(d_ListCount(l)) : 0; }
// The row of code; null when the table does not hold it.
const KonaSignalRow* KonaFindSignalRow(uint32_t code);
// The whole table (count in *n).
const KonaSignalRow* KonaSignalTable(size_t* n);
// How long ago, in ms, the frame of a capture transfer came in.
uint32_t KonaFrameAgeMs(const FRAME_STAMP& stamp, uint32_t framePeriodUs);

class CKonaBoard : public CNTV2Card {
public:
  CKonaBoard(CAjaKona* owner, uint32_t deviceIndex, uint32_t channelNumber);
  ~CKonaBoard() override;

  // 0 when the channel is open; -1 otherwise (the owner then deletes it).
  virtual int32_t Open(uint32_t boardNumber, uint32_t deviceIndex, uint32_t channelNumber);
  // The card's close: ends the channel's work and releases its entries.
  bool Close() override;

  // Channel video set-up for the owner's "SignalFormat", "Compression" and
  // "Bits": 0, or -1 when the format cannot be carried.
  virtual int32_t EnableVidChan(uint32_t channelMask = 1);
  // Channel audio set-up: allowed is the caller's audio mask, wanted the
  // channels to add (normally one pair); 0, or -1 without audio.
  virtual int32_t EnableAudChan(uint32_t allowed, uint32_t wanted);
  // Stores the owner's audio offset; the first value is not read. 0.
  int32_t SetAudioOffset(uint32_t unused, int32_t offset);

  // Debug-output warnings of this board, behind "WARNING(KonaB-<board>): ".
  void ReportWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A failed kit call: its text and the system's last error; that error.
  long ReportAjaError(const char* call);
  // The kit release this layer follows (major, minor, point, build).
  static constexpr int kKitVersion[4] = {17, 5, 0, 898};

  bool StreamClaimed() const { return m_streamOk; }
  bool HasPartnerChannel() const;
  bool IsMultiChannelDevice() const;
  bool IsVancEnabled() const;
  bool IsVancActive() const;
  bool Select1080pHighRate() const;
  bool IsMultiChannelSdiDevice() const;
  bool UsesEmbeddedAudio() const;
  bool IsEmbeddedAudioIn() const;
  // Whether the owner's compression puts RGB in the frame buffer (some
  // kinds only at their deeper bit depths).
  bool IsRgbFrameBuffer() const;
  bool IsSupportedDevice() const;
  bool IsKonaLhi() const;
  bool IsSdSignalFormat() const;
  bool Is720pSignalFormat() const;
  bool CanDo16ChAudio() const;
  uint32_t UsesAesAudio() const;
  bool HasHwDvcProScale() const { return false; }
  bool IsDualLinkTransferType() const;
  bool IsDualLinkMode() const;
  bool IsHighFrameRateFormat() const;
  bool IsDualInputSelected() const;
  bool CanDo3G() const;
  bool CanDo12G() const;
  bool IsFilmScanFormat() const;
  // Whether overlays go into the output: never with "DisableAllOverlays",
  // always with "AlwaysOverlay", else while the owner lists overlay texts,
  // and once more after the list empties so the last one is taken down.
  bool IsOverlayWanted() const;
  uint32_t m_overlayCount = 0;   // overlays the output carried last
  // LTC read from the reference connector: off for 0; otherwise on where
  // the device has one LTC input (or "LTCForceFromRef"), off where it has
  // two; a device without LTC input is left alone. Always 1.
  int32_t SetLtcFromReference(uint32_t on);
  // The time of the channel's current frame stamp in the owner's
  // milliseconds: the play side while paused or playing, else the record side.
  uint32_t GetFrameStampMs();
  // The owner's time conversion with the same arguments.
  uint32_t ForwardToBoard(uint64_t time, uint64_t rate, uint32_t lines, uint64_t count);

  // Zero-crossing detectors and audio cadence for a sample rate, 8 or 16
  // bits per sample and a timecode type: 0, or 10 for other sample sizes.
  uint32_t SetAudioCadence(uint16_t sampleRate, uint8_t bits, uint32_t tcType);
  struct ZxDetect {
    uint32_t sampleRate = 0;
    uint32_t selected = 0;  // 0: 8-bit pair, 3: 16-bit pair
  } m_zxDetect;
  // LTC in an audio channel: read on record, rendered on playout. Rate and
  // sample layout follow the board's audio format. A played pair's LTC has
  // a reader of its own: a channel recording while it plays feeds both, and
  // one reader's bit state would mix the two signals.
  LtcAudioReader m_ltcReader;
  LtcAudioReader m_playLtcReader;
  LtcAudioGenerator m_ltcGenerator;
  struct Cadence {
    uint64_t samples = 0;   // running sample counter
    uint32_t position = 0;  // frame within the cadence
    uint32_t sampleRate = 0, is16 = 0, tcType = 0;
    uint32_t length = 0;    // frames in one cadence
    uint32_t counts[5] = {};  // samples of each frame of the cadence
    void SetRate();
  } m_audioCadence;

  // Frame and queue operations of this channel; the owner picks the board
  // and hands it the mask as the board sees it (bit 0 its first channel or
  // pair). The lists are the owner's until the record path keeps its own.
  virtual uint32_t BufsInRecQ(uint32_t kind, uint32_t mask, uint32_t index);
  virtual uint32_t BufsInPlayQ(uint32_t kind, uint32_t mask, uint32_t index);
  virtual int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t mask);
  virtual int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind, uint32_t mask);
  // Queue limits a free play frame is held back by (true: refused).
  bool playFrameRefused(uint32_t kind);
  // An exception inside is caught here, never crosses to the caller: it is
  // a counted drop answering -1. A frame a list already holds is the list's
  // (the caller's pointer is cleared); any other stays with the caller.
  virtual int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t mask);
  d_List* m_playVideoQ = nullptr;
  d_List* m_recVideoQ = nullptr;
  d_List* m_recAuxQ = nullptr;
  // Owners of planar 4:2:0 pictures (YV12, I420, IYUV) without a running
  // codec thread (konaplanar.cpp): a recorded 2vuy picture is handed out
  // as 4:2:0 (-1 when no frame could be made: the picture stays queued),
  // a played 4:2:0 picture is queued as 2vuy (-1 when it is lost: freed,
  // the caller's pointer cleared, counted in m_planarDrops). 0 otherwise.
  bool PlanarWanted(bool* yv12) const;
  int32_t RecordPlanar(DFRAME** out);
  int32_t PlayPlanar(DFRAME** frame);
  uint32_t m_planarDrops = 0;
  // A play picture its list refused: the queue code freed it and cleared
  // the caller's pointer, so it is a drop (counted, logged, -1), never a
  // success.
  int32_t queuePlayPicture(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t mask);
  int32_t putPlayFrameUnguarded(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t mask);
  void countPlayDrop();
  std::atomic<uint32_t> m_playAddDrops{0};   // since the open
  // Where the unit tests make the play path throw, to follow the guard:
  // 1 before the picture is handed to its list (std::bad_alloc), 2 once the
  // list holds it (a non-standard exception). 0, the default: never.
  struct PlayFault {
    static std::atomic<int> at;
    static void Raise(int where);
  };

  // Circulation of the channel (konacirc.cpp). Starting record stops play
  // and the other way round, except in transport mode 20 (record during
  // play) or with m_suppressOppositeStop.
  int32_t RecStartCirc();
  void RecStopCirc();
  int32_t IsCaptureActive();
  int32_t GetRecCircBufferLevel();
  int32_t PlayStartCirc(int32_t unused = 0);
  int32_t PlayStopCirc();
  void PlayPauseCirc();
  void PlayFlush();
  int32_t IsCircRunning();
  int32_t IsPlayPaused();
  uint32_t GetCircBufferLevel();
  // The record circulation's state (disabled when the card does not answer).
  uint32_t GetCircState();
  // Bytes of compressed record frames waiting in the codec (the codec
  // translator's record side counts none yet).
  virtual uint32_t CodecRecBytesWaiting();
  // Open channels of the process, and those of them marked 0x20000000
  // (sharing their frame memory): the owner's opened boards for now.
  virtual void OpenChannelCounts(uint32_t& all, uint32_t& marked);
  void SetAudioMute(int32_t mute);
  // A field of audio system 0-3's control register; the write's result.
  bool SetChannelControl(uint32_t value, uint32_t mask, uint32_t shift, uint32_t audioSystem);
  // Embedded source from SDI input 1-3 (else 0) for audio system 1-3 (else
  // the first); always false.
  bool SetChannelOutputControl(uint32_t input, uint32_t audioSystem);
  // One step of capture (konarec.cpp): the oldest captured frame out of the
  // card's ring into a picture frame and one frame per stereo pair; while
  // the owner records (command 3 or 20) they go to its record queues,
  // otherwise to the monitors and are freed. 0 taken for the record, 1 not
  // recorded (or nothing waiting), -1 the transfer failed.
  int32_t RecordStep();
  // One step of playout: the oldest queued picture and pair frames into the
  // card's ring. 0 handed over, 1 nothing queued, -1 the transfer failed
  // (the frames stay queued).
  int32_t PlayStep();
  // A picture the play step has taken off the play list and not yet handed
  // to the card: it still counts as queued, or a caller that sees the list
  // and the ring empty would take the play as over while it is on its way.
  std::atomic<uint32_t> m_playInFlight{0};
  // Called between the take and the transfer (tests look at the queue there).
  std::function<void()> m_beforePlayTransfer;
  // Showings still due of the picture sent last (its repeat count less
  // one), each with silence of the sample count it went out with.
  uint32_t m_repeatLeft = 0;
  size_t m_repeatSamples = 0;
  // What the card would hold for each further showing of that frame: its
  // RP-188 words and the timecodes of its ancillary data (LTC, VITC).
  ULWord m_repeatRp188[2] = {0, 0};
  NTV2_RP188 m_repeatTimecodes[kNTV2TimecodeIndexes];
  // Frees play frames, newest first, until `keep` remain in the picture
  // list and in each of the first eight sound lists; with flushCodec the
  // codec's play lists go too.
  void FlushPlayQ(uint32_t keep, bool flushCodec);
  // One step of a paused output: the newest still queued while paused is
  // written into the frame buffer the output stands on (a paused card shows
  // what that buffer holds) and becomes the frame the channel reports; it
  // goes without sound. 0 shown, 1 none queued or not paused, -1 the write
  // failed (the still is dropped).
  int32_t StillStep();
  // A paused interlaced picture shows one field, the other rebuilt from it
  // where the picture moved (the fields come from two moments and, woven,
  // comb for as long as the still stands). The field kept follows the
  // still's phase: stepping onto the same frame again shows its other
  // field. Answers the picture to show (v's own data when it goes as given).
  const uint8_t* stillPicture(const DFRAME* v);
  int32_t m_lastStillFrame = INT32_MIN;
  std::vector<uint8_t> m_stillFields;
  // Captions and ancillary data (konaanc.cpp): the record step's search of
  // a capture's vertical-interval lines into its caption area, and the play
  // step's insertion of a frame's caption area into the lines of the
  // picture it sends (video, bytes: the buffer the card is given).
  void RecordCaptions(DFRAME* v);
  void PlayCaptions(DFRAME* v, uint8_t* video, uint32_t bytes);
  // Ancillary data carried in the capture's audio pairs 1-4 (after the
  // split, pairs[p] the frame of pair p + 1 or null): the first pair
  // "EAudioDataChannel" names that holds it gives the frame's ancillary
  // bytes and the owner's copy.
  void RecordAudioAnc(DFRAME* v, DFRAME* const* pairs);
  // The record step's sound: the transfer's `bytes` of the combine buffer
  // (silence of one frame's cadence when none came while the channel has
  // audio) split into the stereo pair frames of the channel's pairs at the
  // owner's sample depth; pairs the channel does not carry stay null.
  // The sound starts kAudioLeadBytes into the buffer; `startWords` of its
  // first sample frame came with the transfer before (the carry).
  void RecordAudio(uint32_t bytes, uint32_t startWords, const DFRAME* v, DFRAME** pairs);
  // The play step's sound: the pairs merged into the combine buffer at the
  // owner's sample depth; a frame of silence without pair 1. -1 when the
  // block passes the combine buffer (logged), else 0 and *samples.
  int32_t PlayAudio(DFRAME* const* pairs, size_t* samples);
  // The play step's picture (konaplay.cpp): the transfer's video buffer
  // made ready for the card from the frame v (SD line fill or the leading
  // vertical interval of an IMX source skipped), never past v's buffer.
  void PlayVideoPrepare(DFRAME* v, AUTOCIRCULATE_TRANSFER& x);
  // The 1920x1080 window a 2K film-scan picture plays out of (x in pixels,
  // y in lines; kept inside the picture), and the board's buffer it is cut
  // into, made on first use.
  int32_t m_centerCutX = 0, m_centerCutY = 0;
  std::vector<uint8_t> m_centerCut;
  // "SwapFields" on the way out: 1 exchanges the fields, 2 moves the
  // picture down one line (the record side's move undone), black above.
  // Into the board's buffer, so a frame shown again changes only once.
  void playChangeFields(AUTOCIRCULATE_TRANSFER& x);
  // Reverse play at normal speed on an interlaced channel: each picture goes
  // one line lower (its first line twice), so its later field leads, as
  // it does in time backwards; its last line falls below the picture.
  void playReverseShift(AUTOCIRCULATE_TRANSFER& x, size_t pictureAt);
  std::vector<uint8_t> m_reverseShift;
  // A picture held for several showings on an interlaced channel goes out
  // as its two fields, each a frame record of its own (flags 0x10000040 /
  // 0x20000040, position marks 0x20000 / 0x30000) with its rows doubled, so
  // a held frame does not flicker between two moments: the field that
  // comes first in time (the later one in reverse play) is sent first, for
  // the first half of the showings rounded up, then the other. The first
  // field's first showing carries the first half of the frame's sound
  // (whole sample frames), the second field's the rest; silence after.
  // splitHeldFrame marks v as the record sent first and answers the other
  // (sharing v's picture), or null when v goes whole.
  static constexpr uint32_t kFieldRecordFirst = 0x10000040u, kFieldRecordSecond = 0x20000040u;
  static constexpr uint32_t kFirstFieldMark = 0x20000u, kSecondFieldMark = 0x30000u, kFieldMarks = 0x30000u;
  DFRAME* splitHeldFrame(DFRAME* v, int64_t showings);
  // The rows a record shows: 0 all, 1 rows 0, 2, 4 ..., 2 rows 1, 3, 5 ...
  uint32_t heldFieldRows(const DFRAME* v) const;
  void playHeldField(AUTOCIRCULATE_TRANSFER& x, size_t pictureAt);
  // The second field's record, sent once the first's showings are out.
  int32_t fieldStep();
  void dropPendingField();
  uint32_t m_heldField = 0;
  bool m_heldSending = false;   // only the play step's own showings
  std::vector<uint8_t> m_heldFieldPicture;
  DFRAME* m_pendingField = nullptr;
  std::vector<ULWord> m_pendingFieldSound;   // its half of the frame's sound
  size_t m_pendingFieldSamples = 0;          // sample frames of each showing
  uint32_t m_fieldSplitFaults = 0;           // logged at the 1st, 2nd, 4th ...
  // The source layout's part: SD fill, IMX interval, centre cut.
  void preparePicture(DFRAME* v, AUTOCIRCULATE_TRANSFER& x);
  // The per-frame record queued for v's number, when the owner prints
  // them, drawn into v's picture below the vertical interval (in each field
  // at field height on interlaced formats).
  void playOverlay(DFRAME* v);
  // In dual link, after link A's transfer `a` of v: the link-B picture,
  // which the frame holds behind link A's, to the partner channel (no
  // sound). False when it could not go (logged, counted as a failure).
  // Without dual link, in key output (the 4:2:2-with-alpha kind) the key
  // of v's picture goes the same way to the partner channel instead.
  bool PlaySecondLink(const DFRAME* v, const AUTOCIRCULATE_TRANSFER& a);
  // Key output: the owner's 4:2:2-with-alpha kind on a channel that has a
  // partner and no dual link. The partner's playout runs beside this
  // channel's and its output carries the key (konaplay.cpp).
  bool KeyOutputMode() const;
  // Both playouts of the pair run together (dual link or key output).
  bool PairedPlayout() const { return IsDualLinkMode() || KeyOutputMode(); }
  // The key's routes beside the single-link fill: the partner's frame
  // buffer to the output next to the fill's.
  void keyOutputRoutes(bool supported, bool setC);
  // The key of v's picture into m_keyFrame, one pass over its alpha plane
  // (behind the picture): the alpha as luma, chroma neutral, in the
  // picture's own 4:2:2 layout (8-bit UYVY or v210); all zero when the
  // frame holds no alpha plane. Its size is the picture's.
  void buildKeyFrame(const DFRAME* v);
  std::vector<uint8_t> m_keyFrame;
  // After a frame's transfer: its HDR values (the frame's transfer
  // characteristic, the owner's mastering display and light levels) to the
  // card when they differ from those sent last.
  void sendPlayHdr(const DFRAME* v);
  XJQ_HDR m_hdrSent{};
  int m_hdrEotfSent = -1;   // -1: nothing sent yet
  uint32_t m_hdrFaults = 0;
  // Bytes GetPlayFrame leaves (black) ahead of a video frame's picture,
  // which the play step sends as the card's vertical interval.
  uint32_t playRoomBytes() const;
  // The play step's picture widened by the card's vertical interval (the
  // owner's VANC bytes) into that room, when the board carries an interval
  // the owner's picture leaves out. Frames without the room go as given,
  // logged and counted here.
  void playWidenVanc(DFRAME* v, AUTOCIRCULATE_TRANSFER& x);
  // The black room ahead of v's picture the play step sends as the
  // interval (0: v goes as given), judged once a frame: its captions and
  // VITC go into the room, and a repeat of the frame sends it again as it
  // stands. The frame the play step took last is the one kept.
  uint32_t playRoomOf(const DFRAME* v);
  uint32_t findPlayRoom(const DFRAME* v);
  const DFRAME* m_roomFrame = nullptr;
  const uint8_t* m_roomData = nullptr;
  uint32_t m_roomBytes = 0;
  uint32_t m_vancRoomMissing = 0;
  std::vector<uint8_t> m_vancBlack;   // the interval's black, to tell the room
  uint32_t m_vancBlackFourcc = 0;
  std::vector<uint8_t> m_fieldChange;
  std::vector<uint8_t> m_audioScratch;   // samples of pairs without a frame
  // The words of a sample frame the last transfer did not finish (the
  // card's DMA need not end on one), channel 1 first: the next transfer's
  // first words complete it, in the room the combine buffer keeps before
  // the sound (kAudioLeadBytes).
  uint32_t m_audioCarryWords = 0;
  int32_t m_audioCarry[16] = {};
  uint32_t m_audioSavedStart = 0;   // the start words of a half-rate frame's kept sound
  // A new circulation's sound starts on a sample frame of its own: nothing
  // kept from the last one (a half-rate frame's sound, a carry, sound a
  // full pair frame left over) comes before it.
  void resetRecordSound();
  void splitRecordSound(uint8_t* block, uint32_t channels, uint32_t n, const DFRAME* v, DFRAME** pairs);
  // The caption status and decoders, made on first use.
  KonaAncState& ancState();
  // HDCAM SR over SDTI (konahdcamsr.cpp), for captures of the dual-link
  // transfer type: the capture is joined and parsed, and each whole
  // compressed frame it completes goes onto the record queue, numbered on
  // from the record's count. `idle` (a capture no recording takes) only
  // follows the stream. 1 processed, -1 a capture shorter than the join
  // reads, no memory for the join, or a stream that cannot be parsed.
  int32_t ProcessHdcamSrFrame(DFRAME* frame, bool idle);
  void ReleaseHdcamSr();
  // The join buffer, and the parse of the capture before while its last
  // frame waits for the rest.
  DFRAME* m_hdcamJoin = nullptr;
  struct HDCAMSR_GROUP* m_hdcamWaiting = nullptr;
  uint32_t m_hdcamSrBroken = 0;   // captures whose stream could not be parsed
  // A command for this channel (konatransport.cpp). A transport command
  // answers the block's value and leaves the state the channel reached in
  // m_transportMode (0 stop, 1 pause, 2 play, 3 record, 4 record stop, 20
  // record while playing; 1 when the direction switch failed).
  using CNTV2Card::SetMode;
  int32_t SetMode(MEDIACMD* cmd);
  // The task thread (konathread.cpp): at each output vertical interrupt it
  // runs the record step in the record modes and the play step in play.
  // Stopped by the run flag and a bounded join; a thread that does not end
  // in time is reported and left its board (ThreadAlive()).
  bool StartTaskThread();
  bool StopTaskThread(uint32_t timeoutMs = 2000);
  bool ThreadAlive() const;
  // Asks the task thread to end without waiting, so several boards' threads
  // wind down together before each close joins its own.
  void RequestTaskStop();
  bool TaskThreadRunning() const;
  // Waits until the task thread has finished the pass of farm tick `tick`.
  bool WaitForTaskPass(int64_t tick, uint32_t timeoutMs);
  // The sync thread (konathread.cpp), started and stopped with the task
  // thread: once per output vertical interrupt it keeps the driver's RP-188
  // source selection in the record and stop modes (every kSyncUpkeepPasses
  // passes) and, in play, logs once the card's ring and the play list have
  // both run dry for more than three passes in a row.
  void SyncAutoCirc();
  // Waits until the sync thread has finished the pass of farm tick `tick`.
  bool WaitForSyncPass(int64_t tick, uint32_t timeoutMs);
  bool SyncThreadRunning() const;
  static constexpr uint32_t kSyncUpkeepPasses = 15;
  // Passes the sync thread saw the play run dry in a row (its thread only).
  uint32_t m_syncDryPasses = 0;
  // The sync pass's part of the owner's serial deck port (konasync.cpp;
  // none while its descriptor is negative): in the record and stop modes
  // what the deck sent becomes the ancillary bytes of the frame-status
  // snapshot at the ring's read position (none when nothing came); in
  // pause and play the ancillary bytes of the snapshot on the output go to
  // the deck, once per snapshot.
  void syncDeckPort(int32_t mode);
  uint32_t m_deckSentKey = 0;      // the snapshot whose bytes went out last
  bool m_deckSent = false;
  uint32_t m_deckPortFaults = 0;   // failed reads and writes, logged at 1, 2, 4 ...
  // The kit's every-frame task mode the task thread saw last (all ones:
  // none read yet); a change is logged.
  uint32_t m_lastTaskMode = 0xFFFFFFFFu;
  void checkTaskMode();
  // A played picture from a live source.
  static constexpr uint32_t kLivePlayFrame = 0x40000000u;
  bool liveHold();
  uint32_t playAheadTarget() const;
  // Whether the play sends another picture now, by one reading of the
  // card's status: below the target ahead; also when the card reports more
  // frames in its ring than its frame range holds (its status gone bad:
  // logged, and the ring kept fed), except at another speed than normal
  // with the minimum play level reached; and in slow play from the queue
  // (a play command that named its speed) at another speed than normal
  // only while the ring holds no more than twice the showings of the
  // picture sent last, so a change of speed shows soon.
  bool playSendWanted(uint32_t ahead);
  uint32_t m_statusOverflows = 0;   // logged at the 1st, 2nd, 4th ...
  bool m_playSpeedNamed = false;    // the last transport command's flag 0x10 (board lock)
  uint32_t m_lastShowings = 1;      // showings of the picture taken last off the play list
  // Output drops (task thread, each pass before and after its sends). The
  // card's drop count rises both when it missed a frame waiting in its ring
  // (the card failed: production mode bit 0 pauses the play, mutes it and
  // empties its queues) and when its ring ran dry (the host was late: logged
  // once a spell and counted, the play goes on). Between two of our own adds
  // the ring only shrinks, so a level above 0 now means it held frames all
  // the while since the last reading: those drops are the card's. Readings
  // across an add of ours, or at level 0, are counted as the host's. The
  // first kOutputDropGraceMs of a play are its start-up and are not judged.
  static constexpr uint32_t kOutputDropGraceMs = 1000;
  void outputDropCheck(uint32_t passStartMs);
  bool m_dropPaused = false;   // the check paused play: the monitor is told (task thread only)
  bool m_outputDropWatch = false;   // a running play seen, its reference taken
  uint32_t m_outputDropRef = 0, m_outputDropSinceMs = 0;
  uint64_t m_outputAddsRef = 0;     // our adds to the ring at the reference
  bool m_hostLateSpell = false;     // a host-late spell is on (logged)
  uint32_t m_lastOutputDropMs = 0, m_lastOutputDropSize = 0;
  std::atomic<uint32_t> m_cardOutputDrops{0}, m_hostLateDrops{0};   // since the open
  // The frame memory a record keeps free (task thread, under the board
  // lock): below it the captured frames wait on the card.
  static constexpr uint32_t kRecordAudioFrameBytes = 33400;
  uint64_t recordReserveBytes() const;
  bool recordMemoryLow();
  bool m_recordMemoryLow = false;   // logged for this spell
  // The status line's interval ("StatusInterval", ms, 0: none; read when
  // the task thread starts) and its timer (task thread only).
  void statusLine();
  uint32_t m_statusIntervalMs = 0, m_lastStatusMs = 0;
  bool m_statusStarted = false;
  int32_t m_recFrames = 0, m_recStartFrame = 0, m_recLength = -1;
  // A record start's time in the owner's milliseconds: the one the command
  // asked for and the one capture aims at (all ones: none yet), and the
  // offset between them (0 after each video set-up).
  uint32_t m_recStartRequestMs = 0xFFFFFFFFu, m_recStartTargetMs = 0xFFFFFFFFu;
  int32_t m_recStartOffsetMs = 0;
  // The target a timed record start waits for (all ones: none, or reached).
  uint32_t m_recWaitMs = 0xFFFFFFFFu;
  bool m_triggerFired = false;   // a record start trigger started the take
  bool m_framesWhileWaiting = false;   // the input brought frames before the timed start
  // The record start's timecode (a frame count in the owner's type).
  uint32_t m_recStartTc = 0;
  // The card's current time at the last capture, less the record delay
  // (m_recStartOffsetMs), in ms.
  uint32_t m_captureNowMs = 0;
  // The record's decimation (the command's count, the channel's
  // countdown): whether the take keeps the frame of this step.
  bool decimationKeeps();
  int32_t m_decimationLeft = 0;
  // The late first frame of the take moved m_recStartFrame on by the
  // frames it missed (so the start does not count them a second time).
  bool m_startMovedLate = false;
  // The channel's RP-188 record as the last capture read it: the camera's
  // record flag and clip name behind "RecordStartType" 8.
  const class CKVRP188& recordRp188();
  void cameraRecordTrigger(int32_t mode);
  void cameraClipNameTrigger(const DFRAME* v);
  // Bytes reserved ahead of the picture in each frame buffer (item -3).
  uint32_t m_frameDataOffset = 0;
  int32_t m_item300 = 0;            // stored for its readers only
  // What item 20003 reports: a field of each circulation's status, and the
  // last measured difference (-1: none yet) with its time.
  uint32_t m_playStatusCopy = 0, m_recStatusCopy = 0;
  int32_t m_lastDifference = -1;
  uint32_t m_lastDifferenceMs = 0;
  // Applies the process's analog-monitor settings to the device: the
  // monitor's source, its converter and the analog output standard
  // (konamonitorout.cpp).
  virtual void SetupAnalogMonitor();
  // The HDMI output's colour, source, standard, rate and audio for record
  // (1) or playback (0); the 4K quadrants other than the first are cleared.
  virtual void SetupHdmiOutput(uint8_t record);
  // Record while playing: a mask sets the channel up to record from input
  // 1; without one it plays and records input 1 into frame buffer 2 with
  // the audio looped back. The second value is not read.
  int32_t SimultaneousSetup(uint32_t mask, uint32_t unused);
  // The analog monitor output's standard for the picture class in use,
  // from the SD or HD monitor type (konaanalog.cpp); each answers 0.
  int32_t SetAnalogOutSd525();
  int32_t SetAnalogOutSd625();
  int32_t SetAnalogOut720();
  int32_t SetAnalogOut1080();
  // Refreshes the owner's current-frame record while playing (item 25).
  virtual void GetFrame();
  // Where the hardware stands (konaframe.cpp): the frame number on the
  // output, or captured last, with its status and time (flags 0x10 and
  // 0x20: the paused position with the queue, the field state); and the
  // transport state that follows (play turns to pause once it ran out).
  uint32_t GetFrame(AvFrameStatus* status, uint32_t* ms, uint32_t flags);
  int32_t UpdateFrameStatus();
  // One snapshot per frame handed to or taken from the card, keyed by the
  // transfer count (play) or the frame's time (record).
  std::unique_ptr<CAVFrameQueue> m_frameRing{new CAVFrameQueue(64)};
  std::atomic<uint32_t> m_lastPlayedFrame{0};
  std::atomic<int32_t> m_markedLastFrame{-1}, m_syncInsertCount{-1};
  uint32_t m_transferCount = 0, m_fieldIndicator = 0;
  uint32_t m_lastReported = 0xFFFFFFFFu, m_lastReportedMs = 0;
  uint64_t m_lastReportedCookie = 0;
  // IP stream enables and set-ups (konaip2022.cpp, konaip2110.cpp), given
  // the board number and the channel (reduced to 0-3); the transmit and
  // receive sides are marked unconfigured before a set-up.
  virtual void Set2022TxEnable(uint32_t board, uint32_t config);
  virtual void ConfigureJ2kTransmit(uint32_t board, uint32_t config);
  virtual void Set2110TxEnable(uint32_t board, uint32_t config);
  virtual void Configure2110Transmit(uint32_t board, uint32_t config);
  virtual void Set2022RxEnable(uint32_t board, uint32_t config);
  virtual void ConfigureJ2kReceive(uint32_t board, uint32_t config);
  virtual void Set2110RxEnable(uint32_t board, uint32_t config);
  virtual void Configure2110Receive(uint32_t board, uint32_t config);
  uint32_t m_txConfigured = 0, m_rxConfigured = 0;
  // Whether the ST 2022 and ST 2110 transmit and receive sides were
  // configured and switched on (konaip2022.cpp, konaip2110.cpp): each
  // configuration runs once until its side is switched off.
  uint8_t m_2022TxConfigured = 0, m_2022RxConfigured = 0, m_2110TxConfigured = 0, m_2110RxConfigured = 0;
  // Once when the task thread starts: waits for the IP processor of the
  // device at the board number and reads its first settings back.
  virtual void WaitIpDeviceReady(uint32_t boardNumber, uint32_t slot);
  // The IP set-ups of the circulation starts, by device (the record start
  // switches transmission off and configures reception, the play start the
  // other way round).
  void IpRecordStart();
  void IpPlayStart();
  // The kit's picture offsets from the centre, as last set.
  int32_t m_kitHOffset = 0, m_kitVOffset = 0;
  // The card's input drop count already accounted for: by the record step
  // (its repeat counts) and by the drop check that logs and stops a record.
  uint32_t m_droppedBase = 0, m_inputDropRef = 0;
  // The figures the drop line carries after "Queued": codec and record
  // queues, the card's buffer level, the machine's load and memory.
  std::string queueFigures(uint32_t level);
  // The record step's repeat count for the drops since its last frame (1
  // when none); writes the drop log of a running record.
  uint32_t recordRepeats(uint32_t dropped, DFRAME* v, DFRAME* const* pairs);
  uint32_t m_transferFails = 0;
  // Dual capture: second-link frames dropped as a frame early (no partner).
  std::atomic<uint32_t> m_secondLinkEarlyDrops{0};
  std::vector<ULWord> m_combine;   // the card's audio block of one frame
  // The board lock every kit conversation of the record/play layer holds.
  std::recursive_mutex m_boardLock;
  uint32_t m_outCrosspoint = 0, m_recCrosspoint = 2;
  // The channel's own input crosspoint, which capture should use: a record
  // while playing may switch m_recCrosspoint to the other input, and the
  // next transport command (reconcileCrosspoint) stops capture and puts it
  // back.
  uint32_t m_recCrosspoint2 = 2;
  void reconcileCrosspoint();
  uint32_t m_recFirst = 0, m_recLast = 6, m_recCursor = 0;
  uint32_t m_playFirst = 7, m_playLast = 13, m_playCursor = 0;
  int32_t m_circStarted = 0;
  AUTOCIRCULATE_STATUS m_recStatus, m_playStatus;
  int32_t m_recStartDropped = 0, m_playStartDropped = 0;
  std::atomic<int32_t> m_transportMode{0};   // read by the task thread
  // Task-thread passes since the last transport command: the periodic
  // checks run every kRatePasses of them, so a command puts them a full
  // period off.
  std::atomic<int32_t> m_taskPasses{0};
  // The channel runs at exactly twice the owner's configured rate (a 50 or
  // 60 Hz family, 48 or 120 Hz): set by the periodic check.
  std::atomic<bool> m_rateMismatch{false};
  // Half-rate record (the channel faster than the owner): of each two
  // frames of a take the first is only monitored, its sound kept in the
  // combine buffer (m_audioSaved bytes) for the second, which the next
  // transfer's sound follows. The count is the channel's own, from the
  // take's first frame, so two channels recording at once both record.
  uint32_t m_halfRateCalls = 0;
  uint32_t m_audioSaved = 0;   // also sound a full pair frame left for the next frame
  // Dual capture, card drops at half rate, rate check and LUT download.
  // The repeats a half-rate frame not recorded stood for (the card's drops
  // before it), carried into the frame kept after it.
  uint32_t m_halfRateRepeats = 0;
  // A faster channel that is not twice the owner's rate was logged.
  bool m_rateOddLogged = false;
  // A dual capture: link A's transfer `a` into the frame, link B's on the
  // partner channel (after link A's picture, or its first 32 lines at the
  // owner's second-buffer offset), the out-of-sync check on the two capture
  // times, and the 4:2:2:4 repack of link B's luma. 1: both came; 0: link A
  // brought none; -1: link B failed (logged).
  // IsDualCapture as the last capture start found it: the record step runs on
  // the task thread while the caller's items may change the owner's format.
  std::atomic<bool> m_dualCaptureAtStart{false};
  // The partner channel circulates beside this one's capture (started with it).
  bool m_partnerCapture = false;
  bool IsDualCapture() const;
  // Link B whole after link A's picture (the 4:2:2:4 kind and the board's
  // dual-link types), else its first lines at the second-buffer offset.
  bool SecondLinkWhole() const;
  // Bytes of link B's lines in the offset layout: 32 lines of 10-bit 4:2:2.
  uint32_t SecondLinkLineBytes() const;
  // Bytes a dual capture's frame needs for one link of `link` bytes.
  uint32_t DualFrameBytes(uint32_t link) const;
  // `link`: the bytes of one link's transfer (its frame buffer).
  int32_t dualCapture(DFRAME* v, AUTOCIRCULATE_TRANSFER& a, uint32_t link);
  int64_t captureTime100ns(const FRAME_STAMP& stamp) const;
  void repackSecondLink(uint8_t* at);
  // One kvLUT block (three 1024-entry tables) into kit LUT `lut`.
  bool downloadLut(int lut, const uint8_t* block);
  // The owner's rate the check compares with, taken by the command that
  // restarts the count: the owner's record is the caller's, not the task
  // thread's, and an open may still set it while the thread runs.
  std::atomic<double> m_configuredFps{0.0};
  void checkFrameRate();
  bool m_suppressOppositeStop = false;
  uint32_t m_insertedSyncFrames = 0, m_playStartFrames = 0;
  int32_t m_audioMute = 0;
  uint32_t m_timecodeSource = 0;   // the owner's timecode-source code (4: LTC)
  // Timecode of the record and play steps (konarectc.cpp). Every capture
  // reads its timecodes and keeps the owner's LTC and VITC status current;
  // a recorded frame then gets its timecode block from the source the
  // owner's mode names (stored, time of day, IRIG, RP-188, VITC or LTC in
  // sound; pairs: the frame's eight stereo pairs, any null). A played frame
  // goes out with its RP-188 words, and LTC in the pair the settings name
  // (mix: the card's 16-channel block of `samples` samples).
  void RecordTimecodeRead(const AUTOCIRCULATE_TRANSFER& x);
  void RecordTimecodeBlock(DFRAME* v, DFRAME* const* pairs);
  void PlayTimecode(DFRAME* v, AUTOCIRCULATE_TRANSFER& x, int32_t* mix, size_t samples);
  bool PlayLtcRead(DFRAME* v, const int32_t* mix, size_t samples);
  KonaTimecodeState& timecodeState();
  std::shared_ptr<KonaTimecodeState> m_timecode;
  std::vector<std::string> m_warnings;  // every warning reported, for the tests

  // Playout timing (konasync.cpp). InsertSyncFrames queues n filler frames
  // on the channel's playout (the last picture sent, else a black stub, with
  // silent sound), starting playout when it is not running, and leaves the
  // channel playing; the first and last values are not read. PauseFlush
  // empties the card's playout ring (and the partner's in dual link),
  // emptying the record and play lists first when asked. Both answer 0.
  int32_t InsertSyncFrames(uint32_t unused, uint32_t n, uint8_t firstCall);
  int32_t PauseFlush(uint8_t clearLists);
  // The last picture the play step handed to the card; the board frees it.
  DFRAME* m_lastPlayFrame = nullptr;
  // Sync frames repeat the picture that goes out before them: the newest
  // in the card's ring, or once a flush emptied the ring the one standing
  // on the output, which a few pictures sent before the last may be. Each
  // is kept with the transfer keys it went out under (its repeats too).
  struct SentPicture {
    uint32_t firstKey, lastKey;
    DFRAME* frame;
  };
  std::vector<SentPicture> m_sentBefore;   // oldest first
  uint32_t m_lastPlayFirstKey = 0;
  uint64_t m_ringTailCookie = 0;   // the key of the newest transfer into the ring
  // The key of sync frames that follow no picture: the frame report then
  // stands where it stood.
  static constexpr uint64_t kNoPictureCookie = ~0ull;
  DFRAME* sentPicture(uint64_t cookie) const;
  void keepSentPicture(DFRAME* v, uint32_t firstKey, uint32_t lastKey);
  uint32_t m_syncActiveFrame = 0;    // the output frame when sync frames were last added
  uint32_t m_syncRestartCount = 0;   // sync frames that had to start playout
  void freeLastPlayFrame();
  // Whether the running task thread has been asked to end (the lock it
  // may be in then gives up).
  bool TaskStopRequested() const;
  // The close's card work: circulation stopped, the output held and reset,
  // the logo frame shown where the owner has one (konasync.cpp).
  void closeChannel();

  // Formats, frame buffers and reference of the channel (konabuffers.cpp).
  // The channel's running format as a signal-format code (the board's own
  // code when the card does not say).
  uint32_t GetChannelVideoFormat() const;
  // A card video format as a signal-format code: the configured code for
  // an unknown format with fallBack, else 0xFFFFFFFF.
  uint32_t MapInputFormat(uint32_t kitFormat, bool fallBack) const;
  // An HD format carried on four links as its four-link UHD/4K format, a
  // single-link 4K format on four links as its 8K format; false (and the
  // format unchanged) for any other.
  static bool ToQuadFormat(uint32_t* kitFormat);
  static bool ToQuadQuadFormat(uint32_t* kitFormat);
  // The fixed 1080p59.94 arrangement of dual-link RGB transfers; 0.
  int32_t ResetFrameBufferFormat();
  // The circulations' frame ranges for the channel's slot of the card's
  // memory; answers the higher end frame. Each circulation's next init
  // uses them.
  virtual uint32_t SetupChannelBuffers();
  // The card's genlock reference for the channel (under the board lock).
  virtual void SetSyncSource(uint32_t enable, uint32_t source, uint32_t x);
  uint32_t m_inStartFrame = 0, m_inEndFrame = 0, m_outStartFrame = 0, m_outEndFrame = 0;
  uint32_t m_inStartCopy = 0, m_outStartCopy = 0;
  uint32_t m_usableFrames = 0, m_storeFrames = 0;   // N and M of the last layout
  uint32_t m_secondPartition = 0;   // the channel uses the card's second half
  uint32_t m_referenceSettleMs = 50; // wait before locking to a present reference
  // An IP device's network settings; -1 when the device refuses them.
  virtual int32_t ConfigureIpNetwork(uint32_t deviceIndex, uint32_t channel);
  // Bits 11 and 9 of the channel's audio control register.
  void ResetChannelControl();
  // The output selection: 1 ends with the channel control reset, 0 clears bit 11.
  void SetOutputSelect(uint32_t select);
  uint32_t m_outputSelect = 0;
  // Sets the channel up for capture (routing from its input, E-E on the
  // loop-through output) or playback (frame buffer to its output), with the
  // reference, transmitters and audio record bit (konaroute.cpp). 0, or -1
  // when the input check finds no usable signal.
  virtual int32_t SetChannelDirection(uint32_t capture, bool force);
  // Output video limiting from "LimitSDI" (a value out of range is put
  // back to 1, legal SDI).
  void ApplyVideoLimiting();
  // Frees the widget inputs the direction recipes route afresh.
  int32_t ResetChannelRouting();
  // The 4K (2160-4319 lines) and 8K recipes of the direction switch
  // (konarouting4k.cpp): true when they routed, with the SDI output levels
  // the tail writes.
  bool route4k(bool record, bool force, bool& level3g, bool& levelB, bool& level12g);
  bool route8k(bool record, bool force);
  // The four-connector boards (with the IP boards; with the KONA 1 and
  // KONA HDMI when asked).
  bool InFourConnectorSet(bool withHdmiBoards) const;
  uint32_t m_freeRunRef = 0;   // force the free-running reference
  virtual bool StartThreads();
  virtual void StopThreads();
  virtual void Set4kLayout(uint32_t method);
  // Items of the board's own mode handling (input/output selections).
  virtual void SetModeItem(uint32_t item, uint32_t value);
  // The card's serial (RS-422 deck control) port, byte by byte through its
  // transmit, receive and control registers. Each answers 1 when done (a
  // write or read: when at least one byte moved, the count in *count), 0
  // when the device is not open or has no usable port. A read polls for at
  // most 8 ms from its start, a draining flush for at most 120 ms; a write
  // carries at most 65535 bytes. No lock: only the owner's serial calls
  // come here.
  virtual int32_t ComOpen();
  virtual int32_t ComClose();
  virtual int32_t ComWrite(const void* data, uint32_t length, uint32_t* count);
  virtual int32_t ComRead(void* data, uint32_t capacity, uint32_t* count);
  virtual int32_t ComFlush(bool drain);
  // The calls a board made, for the unit tests that follow them. Off unless
  // a test turns it on: the play path asks for its queue levels about twice
  // a millisecond, so in a long play the log would grow without end.
  struct HookLog : std::vector<std::string> {
    static std::atomic<bool> enabled;
    void push_back(std::string call)
    {
      if (enabled.load(std::memory_order_relaxed)) std::vector<std::string>::push_back(std::move(call));
    }
  };
  HookLog m_hooks;
  // A log line per frame list of the channel (the eject command's dump).
  void PrintQueueStatus();
  // The circulation's buffer level of the play side (1) or the record side
  // (0), and the owner's time in ms at which those frames run out; 0.
  int32_t GetCircLevels(uint32_t* endMs, uint32_t* level, uint8_t playSide);
  // Timed-start emulation: a play scheduled within a short time of now
  // runs on the clock alone until the output reaches the end frame.
  struct TimedStart {
    uint32_t active = 0;
    int32_t before = 2, after = 3;
    uint32_t startPosition = 0xFFFFFFFFu, startMs = 0xFFFFFFFFu;
    uint32_t changeFrame = 0xFFFFFFFFu, endFrame = 0;
    uint32_t position = 0, positionMs = 0;
  } m_timedStart;
  void ClearTimedStart() { m_timedStart = TimedStart(); }
  // Drops a scheduled start (a transport command that is no start); answers
  // whether one was armed.
  uint32_t CancelTimedStart();
  // Schedules a start at `ms` (the owner's clock) from `frame`; its state
  // words turn at `value` and it ends at value + 4.
  void ArmTimedStart(uint32_t frame, uint32_t ms, uint32_t value);

  CAjaKona* m_owner;
  uint32_t m_deviceIndex;
  uint32_t m_channelNumber;      // 0 whole device, 1-4 a channel entry
  uint32_t m_channel;            // the card channel 0-3
  uint32_t m_boardNumber = 0;
  uint32_t m_entry = 0xFFFFFFFFu; // registry entry held
  uint32_t m_partnerEntry = 0xFFFFFFFFu;
  NTV2DeviceID m_deviceId = DEVICE_ID_NOTFOUND;
  uint32_t m_opened = 0, m_opening = 0, m_threadRun = 0;
  // The channel's codec translator, made by the open and ended with the
  // board; its thread runs only while a kind converts in software.
  CAVCodec* m_codec = nullptr;
  uint32_t m_noAudio = 0;
  uint32_t m_audioSystem = 0;
  uint32_t m_audioChannels = 0;
  uint32_t m_audioChannelMask = 0;
  // The channels a sample frame of the card's audio blocks holds, 16, 8 or
  // 6: what the channel's audio system was last told. The record and play
  // steps split and build their blocks by it.
  uint32_t m_boardAudioChannels = 16;
  // Tells the channel's audio system to carry `count` channels (within
  // what the board has; at most 8 with "Force8Channels") and keeps the
  // block layout that follows from it.
  void setAudioSystemChannels(ULWord count);
  uint32_t m_audioMask = 0;
  uint32_t m_audioXferBytes = 0;
  // The pairs' current peak and level as the record path measures them
  // (-1: no level yet), read by the owner's audio-level item on callers'
  // threads.
  struct AudioLevel {
    std::atomic<int32_t> peak{0}, level{-1};
  };
  AudioLevel m_audioLevels[8];
  // The record's input channel map and meters, on the task thread; the
  // frame identifier of the last map (timecode for 16-bit pairs, frame
  // number for 32-bit ones).
  void remapAndMeasure(uint8_t* block, uint32_t channels, uint32_t samples, const DFRAME* v);
  uint32_t m_remapFrame = 0;
  TcRate m_sampleCadence{};   // 48 kHz samples per frame at the owner's rate

  // Settings of the board.
  uint32_t m_useFieldDup = 1, m_topFieldInvert = 0, m_disableAllOverlays = 0, m_alwaysOverlay = 0,
           m_allowQuad30Fps = 1, m_ltcForceFromRef = 0, m_maxFrameBuffers = 0, m_aesEbu = 1,
           m_limitAudioBuffer = 0, m_forceVtrTc = 1, m_disableRp188 = 0, m_allowBadRp188 = 0, m_disableTc = 0,
           m_useIrigLtc = 0, m_enablePreRead = 0, m_audioDmaChannel = 1, m_simultaneousRecPlay = 0,
           m_disableDualLinkOut = 0, m_maxFramesQueue = 200, m_disableAudioDma = 0, m_genlockEnable = 0,
           m_genlockSource = 64, m_force8Channels = 0, m_defaultLutEnable = 0, m_defaultLutLinear = 1, m_force64 = 0,
           m_limitSdi = 1, m_dither8Bit = 0, m_rgbRange = 0, m_rgbRangeDualLink = 0, m_imxD10CaptureOffset = 0,
           m_recordFrameDelay = 0, m_useDvcProHwScale = 1, m_audioCaptureOffset = 0, m_codec420Type = 0,
           m_dvCodecType = 0, m_rp215ForceOnRead = 0, m_rp215DisableGenerate = 0, m_rp188OverrideDbb = 0xFFFFFFFFu,
           m_audioSyncTolerance = 10000, m_horizontalOffset = 4096, m_verticalOffset = 2048,
           m_forceHdmiColorSpace = 0, m_forceHdmiRange = 0, m_tallLines1080 = 1112, m_forceHdmiProtocol = 0;
  uint32_t m_savedAudioSyncTolerance = 0;
  uint32_t m_largeFrameDevice = 0;
  uint32_t m_videoLimiting = 0;

  // Video state of the channel.
  uint32_t m_signalFormat = 0;
  uint32_t m_videoFormat = 0;
  uint32_t m_frameGeometry = 0;
  uint32_t m_bufferLines = 0, m_pictureLines = 0, m_vancLines = 0;
  uint32_t m_frameBufferFormat = 0;
  uint32_t m_bytesPerLine = 0;
  uint32_t m_circChannelCount = 1;
  uint32_t m_printSizeKind = 4;
  uint32_t m_frameTimeFactor = 1;
  uint32_t m_fullVanc = 0;
  uint32_t m_secondFrameBufferFormat = 0;  // partner channel's (0: unused)
  uint32_t m_bytesPerPixel = 2;
  uint32_t m_pictureBytes = 0;
  uint32_t m_rgbViaCodec = 0;   // 10-bit RGB handed to the card as 8-bit ARGB
  uint32_t m_tiffViaCodec = 0;
  uint32_t m_useCodec = 0;      // kept between set-ups unless a kind decides
  uint32_t m_boardGeometry = 0;  // the card's geometry of channel 0 once written
  uint32_t m_videoStandard = NTV2_STANDARD_INVALID;
  uint32_t m_progressive = 0;
  uint32_t m_orientation = 0, m_secondOrientation = 0;
  uint32_t m_frameBufferBytes = 0;
  uint32_t m_boardFrameSize = 0;
  uint32_t m_lastPictureBytes = 0;
  // Set by a format change under the board lock, read by the task thread
  // outside it.
  std::atomic<uint32_t> m_framePeriodUs{0};
  // The line VITC is read and written on (0: the record path searches) and
  // whether it is generated.
  uint32_t m_vitcLine = 0, m_vitcGenerate = 0;
  uint32_t m_f2LineOffset = 0;
  uint32_t m_videoChannelMask = 0;
  uint32_t m_fieldPhase = 0, m_dominantField = 0;
  int32_t m_recordState = -1;    // -1: never routed
  uint32_t m_playRangeEnd = 0;   // play circulation's last frame (0: the default)
  // Output look-up table loads (the file's path; empty: the built-in table).
  std::vector<std::string> m_lutLoads;
  // The linear tables the dual-link 4:4:4 routes load: {kit LUT, table type}.
  std::vector<std::pair<int, uint32_t>> m_dualLinkLutLoads;

private:
  void record708(DFRAME* v);
  void record608(DFRAME* v);
  void recordRp215(DFRAME* v);
  // Moves a capture's data past its blanking lines (the owner's VBI bytes).
  void skipVbiPrefix(DFRAME* v);
  // Once the capture's interval lines are read (captions, film data, VITC):
  // the picture below them handed on alone, when the card's buffer holds an
  // interval the owner's picture leaves out, or the VBI channel read no
  // film data there. Once a capture.
  void DropVancArea(DFRAME* v);
  bool m_vbiPrefixDue = false;
  void play708(DFRAME* v, uint8_t* video, uint32_t bytes);
  void play608(DFRAME* v, uint8_t* video, uint32_t bytes);
  std::shared_ptr<KonaAncState> m_anc;
  bool queueHdcamSrItem(const uint8_t* first, uint32_t firstBytes, const uint8_t* rest, uint32_t restBytes);
  bool hdcamSrLengthReached() const;
  int32_t fallBackToPause();
  // A relative play while playing: the playout held or skipped by whole
  // frames; the block's value says how many were skipped.
  int32_t bumpPlay(MEDIACMD* cmd);
  // A picture's extra showing, with silence.
  int32_t repeatStep();
  // One showing of a held picture (or its second field) with the held
  // timecodes, into the ring: 0, or -66 when the transfer failed.
  int32_t sendHeldShowing(DFRAME* v, AUTOCIRCULATE_TRANSFER& x, size_t samples);
  // The masks of the last transport command kept (record while playing
  // sets up from them); a command whose set-up failed is not kept.
  uint32_t m_lastVideoMask = 0, m_lastAudioMask = 0;
  bool m_setUpFailed = false;
  void setRecordStartTime(const MEDIACMD& cmd);
  int32_t setItem(MEDIACMD* cmd);
  bool tableItem(MEDIACMD* cmd, bool set, int32_t* result);
  bool startReached(uint32_t frameMs) const;
  // The first frame of a timed record that came late: the take's numbering
  // moves on by the frames missed, or production mode gives the record up
  // (false). Then the start itself: the log, an edit's play queues, the
  // frames missed reported.
  bool firstFrameOnTime(uint32_t frameMs);
  void recordStarts(uint32_t frameMs);
  void emptyPlayQueues();
  void changeFields(DFRAME* v);
  void recordTrigger(const DFRAME* v);
  int32_t offsetItem(MEDIACMD* cmd, bool set, bool horizontal);
  void storeUnc(const char* key, uint32_t value);
  // The record start's timecode from the command or the house clock.
  void takeStartTimecode(MEDIACMD* cmd);
  void askClockType(MEDIACMD& block);
  bool askTimeOfDay(MEDIACMD& block, uint32_t* tod, bool* from52);
  uint32_t todOffsetType(bool from52, bool lowBitsOnly) const;
  uint32_t offsetTimeOfDay(uint32_t tod, bool from52, bool lowBitsOnly) const;
  void logRecordStart();
  void applyPrecedenceSource(uint32_t source);
  void taskLoop();
  void waitTaskEnded();
  struct TaskThread;
  std::shared_ptr<TaskThread> m_task;
  struct SyncThread;
  std::shared_ptr<SyncThread> m_sync;
  bool startSyncThread();
  bool stopSyncThread(uint32_t timeoutMs);
  void syncUpkeep();
  void syncDryCheck();
  void auxiliaryClear();
  void bothChannelsDirection(bool record, bool rgb, bool& levelB);
  void twoLinkCapture(uint32_t input, bool supported, bool rgb, bool setA, bool& levelB);
  void twoLinkPlayback(uint32_t input, bool supported, bool rgb, bool setA, bool& levelB);
  void singleLinkCapture(ULWord src, bool supported, bool rgb, bool setA, bool setC);
  void singleLinkPlayback(bool supported, bool rgb, bool setA, bool setC);
  void keyCapture(ULWord src, bool supported, bool setA);
  void dualLink444Capture(bool supported, bool rgb, bool setA);
  void keyPlayback(bool supported, bool setB);
  void dualLink444Playback(bool supported, bool rgb, bool setB);
  void loadDualLinkLuts(bool capture, bool supported);
  bool checkInput(uint32_t input);
  void setOutputVpid(uint32_t input);
  void captureReference(uint32_t input);
  bool acquireBoardStream();
  void releaseBoardStream();
  // The stream taken with an exception of a kit call counted as a refusal.
  bool takeBoardStream();
  // Runs kit calls whose exception must not leave the board half given back
  // (closing, releasing): the exception is logged and ends only that work.
  template <typename F> void kitQuietly(const char* what, F work);
  bool openLocked(uint32_t boardNumber, uint32_t deviceIndex, uint32_t channelNumber);
  void readSettings();
  void resolveFromChannel(uint32_t current);
  void checkDriverVersion();
  void keepVancForCompression();
  void finishResolution();
  void logPtpStatus();
  void setDigitalOutputs();
  void setTimecodeSource();
  void applyRow(const KonaSignalRow& row);
  void applyPixelFormat();
  bool applyRgbKind();
  bool applyCodecKind();
  void applyYuvKind();
  void codecFrameLayout();
  void rgbTail();
  void deepRgbStep();
  void setFormats(bool clearDither);
  void applyVideoFormat();
  void finishChannel(uint32_t channelMask);
  void buildNativeRecord();
  void logoFrame();
  bool overlayFrame();
  void setVancShift();
  void overlayRoutes(bool capture, ULWord background);
  void loadOutputLut();
  bool m_streamOk = false;
  bool m_closed = false;
};

// Output look-up table files are taken only from the configuration folder and
// only under one exact name; the path, or empty when there is no such file.
std::string KonaLutFilePath(const char* name);

// The join of an SDTI capture: 1080 lines of 7680 bytes, the low eight bits
// of each 10-bit word of links A and B in turn; it reads 5,534,720 bytes of
// the capture. Answers the bytes written (kHdcamSrJoinBytes), 0 after an
// exception.
constexpr uint32_t kHdcamSrJoinBytes = 8294400;
constexpr uint32_t kHdcamSrSourceBytes = 5534720;
uint32_t joinFrameByte(uint8_t* dst, const uint32_t* a, const uint32_t* b);

// Texts of a received video payload identifier's standard byte and version
// (empty for values that have none).
std::string VpidStandardText(uint32_t standard);
std::string VpidVersionText(uint32_t version);

// The card channel a board's partner link uses in dual link.
inline NTV2Channel KonaPartnerChannel(NTV2Channel ch) { return ch == 0 ? 1 : 0; }
// Whether v is one of the list (device sets, input codes).
inline bool KonaIsIn(uint32_t v, std::initializer_list<uint32_t> list)
{
  for (uint32_t x : list)
    if (x == v) return true;
  return false;
}
// Whether a frame-buffer format holds RGB pixels (the direction recipes
// route those through the colour converters).
bool KonaIsRgbFrameBufferFormat(uint32_t fbf);

// The frame time Frame reports for the board's time t after it reported
// `last` (0: none yet), frames of periodUs: within 2 ms of the last it is
// the last; short of a frame after it by 2 ms or more, one frame after it;
// otherwise t.
uint32_t KonaSmoothFrameMs(uint32_t t, uint32_t last, uint32_t periodUs);

// The "AllowRetailMode" setting: non-zero leaves the routing to the AJA
// control software.
uint32_t KonaAllowRetailMode();

// The process-wide stream state (tests inspect it).
int32_t KonaBoardStreamCount();
