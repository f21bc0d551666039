// CVideoVGA2: the computer-display board. A CDevio back-end whose played
// frames are paced by its own play thread ("Devio::VgaPlay") and drawn by one
// renderer (CVDraw) into the process's one display window (CVGAVideoWindow).
//
// Road of one frame: PutPlayFrame (drop rules, de-interlace) -> play queue ->
// the play thread chooses the frame that is due against the frame clock ->
// PrepFrame (superimpose, caption labels, renderer DrawFrame) -> renderer
// Present at the target time -> current frame status -> preview queue.
//
// The thread's clock and sleeps go through VgaClock so tests can drive the
// thread's passes on a virtual clock (VgaPlayPass) instead of timing it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdint.h>

#include <string>

#include "arconv.h"
#include "codecinfo.h"
#include "deviobase.h"
#include "kvcc.h"
#include "vdraw.h"
#include "vgawindow.h"

class CVideoVGA2;

// Milliseconds and sleeps of the play thread (VClock by default).
class VgaClock {
 public:
  virtual ~VgaClock() = default;
  virtual uint32_t NowMs();
  virtual void SleepExact(uint32_t ms); // until now + ms, precisely
  virtual void Sleep(uint32_t ms);      // an ordinary sleep
  virtual uint32_t CpuUsage() { return GetCpuUsage(); }
};
VgaClock* VgaRealClock();

// Process-wide state of the display board that the window part does not
// keep (VgaDisplay() holds the window's).
struct VgaBoardState {
  std::atomic<int32_t> openCount{0};     // boards holding the display open
  std::atomic<uint32_t> windowClosed{0}; // gbWindowClosed
  std::atomic<uint32_t> lockTrace{0};    // gdwLockTrace
  std::atomic<uint32_t> use10Bit{0};     // gdwUse10Bit
  std::atomic<uint32_t> fullScreen{0};   // gdwFullScreen
  std::atomic<uint32_t> hostGivenBefore{0};
  std::atomic<uint32_t> windowSetupSeen{0};
  uint32_t signalFormat = 0;             // last signal format, bits, compression, audio bits
  uint32_t bits = 8;
  uint32_t compression = 0x1000000u;
  uint32_t audioBits = 16;
  XJQVIDEO video{};                      // last format set on a display board
  char hostName[260] = {};
};
VgaBoardState& VgaBoard();

// Four-character codes of the display board (32-bit values).
enum : uint32_t {
  VGA_FCC_2VUY = 0x32767579u,
  VGA_FCC_V210 = 0x76323130u,
  VGA_FCC_V21A = 0x76323161u,
  VGA_FCC_V210_LE = 0x30313276u,
  VGA_FCC_AUV2 = 0x32767561u,
  VGA_FCC_YUV2_LE = 0x32567579u,
  VGA_FCC_YUV2 = 0x79757632u,
  VGA_FCC_YUV2B = 0x79755632u,
  VGA_FCC_I420 = 0x30323449u,
  VGA_FCC_YV12 = 0x32315659u,
  VGA_FCC_IYUV = 0x56555949u,
  VGA_FCC_Y420 = 0x79343230u,
  VGA_FCC_UYVY = 0x59565955u,
  VGA_FCC_YUY2 = 0x32595559u,
  VGA_FCC_UYNV = 0x564E5955u,
  VGA_FCC_YUNV = 0x564E5559u,
  VGA_FCC_Y10G = 0x59313067u,
  VGA_FCC_JPEG = 0x6A706567u,
  VGA_FCC_AP4H = 0x61703468u,
  VGA_FCC_3D08 = 0x33643038u,
  VGA_FCC_3D10 = 0x33643130u,
  VGA_FCC_3D30 = 0x33643330u,
  VGA_FCC_3D32 = 0x33643332u,
  VGA_FCC_3DBG = 0x33644247u,
  VGA_FCC_3DGB = 0x33644742u,
  VGA_FCC_3DGR = 0x33644752u,
  VGA_FCC_3DRG = 0x33645247u,
  VGA_FCC_R10K = 0x5231306Bu,
  VGA_FCC_R10G = 0x52313067u,
  VGA_FCC_R01L = 0x5230314Cu,
  VGA_FCC_L10R = 0x4C313052u,
};
bool VgaIsStereo(uint32_t fcc);
// Layouts the board converts itself (no preview codec).
bool VgaSelfConverted(uint32_t fcc);
// Whether a played format goes through the preview codec.
bool VgaNeedsPreviewCodec(const XJQVIDEO& rec, uint32_t openFlags);

#define VGA_OPEN_FOLLOW 0x20000000u   // the board mirrors another board's output
#define VGA_OPEN_MEM_ONLY 0x10000u    // memory renderer only (no display needed)
#define VGA_OPEN_HOST_WINDOW 0x700u
#define VGA_OPEN_FOREIGN 0x10000000u  // foreign formats through a preview codec
#define VGA_BOARD_NAME "Devio:VGADriver2"
#define VGA_PLAY_QUEUE_MAX 16u        // producers get answer 4 from GetPlayFrame at this many
#define VGA_FOLLOW_QUEUE_MAX 61u
#define VGA_SLOW_QUEUE_MAX 31u

// ---------------------------------------------------------------------------
// Pure rules, exposed for tests.

// Display-rate rule. Inputs: source rate/scale, whether the monitor rate is
// used and the monitor refresh (already bounded to 20..200, else 60).
struct VgaRateResult {
  uint32_t srcRate;        // whole source frames per second
  double srcPeriodMs;
  uint32_t dispRate;       // monitor refresh, or the source rate
  double dispPeriodMs;
  uint32_t drawWaitMs;
  uint32_t displayFrameRate; // the rate the relation compares
  int32_t relation;          // 0 equal, 1 display higher, -1 lower
};
VgaRateResult VgaComputeDisplayRate(uint32_t rate, uint32_t scale, bool useMonitorRate, uint32_t refreshHz);
// Display frame rate a monitor refresh maps to for a source rate.
uint32_t VgaDisplayFrameRate(uint32_t refreshHz, uint32_t srcRate);
// Monitor refresh wanted for a source of whole fps; freq = the eight
// "VGAFreq.." values (23, 24/48, 25, 29, 30, 50, 59, 60), freqDefault -1 derives.
uint32_t VgaWantedRefresh(uint32_t fps, const uint32_t freq[8], int32_t freqDefault);

// The drop rules of PutPlayFrame: true when the frame is to be dropped.
struct VgaDropInput {
  bool follow;
  uint32_t maxRate;        // renderer GetMaxRate
  uint32_t reduce[2];      // "ReduceVGAFrameRate" and its companion
  int32_t state;           // transport command word
  int32_t speed;           // transport speed word
  uint32_t putCount;       // after this frame was counted
  int32_t frameNumber;
  uint32_t queued;         // frames in the play queue
};
enum VgaDropReason : int32_t {
  VGA_KEEP = 0,
  VGA_DROP_FOLLOW_FULL,   // follow: 61 or more queued
  VGA_DROP_SLOW_ODD,      // follow, slow display: odd frame at half speed or faster
  VGA_DROP_SLOW_EVERY3,   // follow, slow display: put count not divisible by 3
  VGA_DROP_SLOW_FULL,     // follow, slow display: 31 or more queued
  VGA_DROP_REDUCE,        // normal: every Nth frame while playing
};
VgaDropReason VgaDropRule(const VgaDropInput& in);

// ---------------------------------------------------------------------------
// Thread-local state of the play thread (kept in the board so a test can
// look at it between passes).
struct VgaPlayState {
  DFRAME* held = nullptr;
  bool prepared = false;
  int32_t L = -1;           // wanted frame number, -1 = not paced
  int32_t W = 0;            // wanted number of the last paced follow pass
  uint32_t T = 0;           // target time of the held frame
  double Tfrac = 0.0;       // and the part of a ms after it
  uint32_t P1 = 0, P2 = 0;  // last two presented target times
  double M = -1.0;          // free-run time
  int32_t A = 0;            // drift adjustment, -4..4
  uint32_t C = 0;           // snap candidate
  int32_t D = 33;           // snap candidate limit
  uint32_t late = 0;
  uint32_t putBacks = 0;
  uint32_t cpu = 0;
  uint32_t cpuGoodMs = 0;
  uint32_t presents = 0;    // presents made (for tests and statistics)
  uint32_t skippedPresents = 0;
  // Frames after a play start that are shown however late they come: the
  // first frames of a start are decoded while the clock already runs (a
  // long-GOP clip decodes from its I picture), so the clock restarts at
  // each of them instead of skipping the frames it passed meanwhile.
  uint32_t startGrace = 0;
};

// Writer of review recordings (a movie file of the media-file layer by
// default; tests give their own).
class VgaReviewWriter {
 public:
  virtual ~VgaReviewWriter() = default;
  virtual int32_t Open(const char* path, const XJQVIDEO& vid, const XJQSYSTEM& sys) = 0; // 0 = ready
  virtual int32_t Write(DFRAME* frame) = 0;                                            // 0 = written
  virtual void Close() = 0;
};
extern VgaReviewWriter* (*g_vgaMakeReviewWriter)();

// Scope curve tables of item 64020 (kept by the board while no scope
// engine runs): table A with its working copy, B and C, their file names.
#define VGA_CURVE_VALUES 360u
#define VGA_CURVE_PATH 260
struct VgaScopeCurves {
  int32_t tableA[VGA_CURVE_VALUES] = {};
  int32_t working[VGA_CURVE_VALUES] = {};
  int32_t tableB[VGA_CURVE_VALUES] = {};
  int32_t tableC[VGA_CURVE_VALUES] = {};
  char nameA[VGA_CURVE_PATH] = {};
  char nameB[VGA_CURVE_PATH] = {};
  char nameC[VGA_CURVE_PATH] = {};
  bool onA = false, onC = false, flagB = false;
};
// HS-scope curve files: a 256-byte header ("HSScope", version 0x10000,
// colour type 1, size 360 at byte 252) and 360 little-endian 32-bit values.
// Save: 0 or -1. Load: 0; -1 not readable, -2 bad header, -3 short values
// (the table is unchanged on any failure).
int32_t VgaCurveSave(const char* path, const int32_t* table);
int32_t VgaCurveLoad(const char* path, int32_t* table);

// Host programs named in settings: text starts (case ignored) with a name
// of the list (names separated by ';' or ',').
bool VgaNameOnList(const char* list, const char* text);
bool VgaHostOnList(const char* setting, const char* text); // a list setting of "XJQ\\Advanced\\VGA"
std::string VgaHostSetting(const char* name);
// Monitors of the display (0 without a GUI).
int32_t VgaMonitorCount();
// The rectangle of a window inside a host from the command's left (+68),
// top (+72), height (+48) and width (+52): inset hosts move it down by 4
// and shrink it by 4; outside exact hosts a position above 10240 as an
// unsigned number becomes 50.
struct VgaHostedRect {
  XJQRECT rect;
  int32_t left, top; // corrected positions, written back into the command
};
VgaHostedRect VgaHostedRectFor(int32_t left, int32_t top, int32_t height, int32_t width, bool inset, bool exact);

// Stereo compositions: the low 24 bits of the stereo configuration (item
// 64256) hold one mode bit, the top bits the display flags. Any other mode
// shows the left eye.
enum : uint32_t {
  VGA_STEREO_LEFT = 0x1,
  VGA_STEREO_RIGHT = 0x2,
  VGA_STEREO_ANAGLYPH_RED_BLUE = 0x4,
  VGA_STEREO_ANAGLYPH_RED_CYAN = 0x8,
  VGA_STEREO_ANAGLYPH_AMBER_BLUE = 0x10,
  VGA_STEREO_ANAGLYPH_GREEN_MAGENTA = 0x20,
  VGA_STEREO_INTERLACED = 0x40,     // even rows left, odd rows right
  VGA_STEREO_ONION_SKIN = 0x80,     // the right eye laid half through over the left
  VGA_STEREO_DIFFERENCE = 0x100,    // |L - R| times 1 + 15 x threshold / 0x10000
  VGA_STEREO_OVER_UNDER = 0x200,    // each eye squeezed to half the height
  VGA_STEREO_SIDE_BY_SIDE = 0x400,  // each eye squeezed to half the width
  VGA_STEREO_SEAMLESS_SPLIT = 0x800, // left eye left of the split (above it with the split flag)
  VGA_STEREO_MIRROR = 0x1000,       // left half of the left eye, the right eye's left half mirrored beside it
  VGA_STEREO_A_B = 0x4000,          // grey 128 + (L - R) / 2 where the eyes differ above threshold
  VGA_STEREO_DISSOLVE = 0x8000,     // blend by mix / 0x10000
  VGA_STEREO_WIPE = 0x10000,        // the wipe type's shape at position mix / 0x10000
  VGA_STEREO_CHECKERBOARD = 0x40000, // pixels alternate
  VGA_STEREO_BOXES = 0x80000,       // boxes alternate, sized by mix
  VGA_STEREO_SIDE_BY_SIDE_FULL = 0x100000, // the centre half of each eye, full scale
  VGA_STEREO_SIDE_BY_SIDE_SAME = 0x200000, // the left half of each eye
};
// Display flags of the stereo configuration.
enum : uint32_t {
  VGA_STEREO_FLIP_H_RIGHT = 0x02000000,
  VGA_STEREO_FLIP_V_RIGHT = 0x04000000,
  VGA_STEREO_ADD_GUIDE = 0x08000000, // a line where the eyes meet
  VGA_STEREO_SPLIT_HORIZONTAL = 0x10000000,
  VGA_STEREO_FLIP_H_LEFT = 0x20000000,
  VGA_STEREO_FLIP_V_LEFT = 0x40000000,
  VGA_STEREO_INVERT = 0x80000000,
};
struct VgaStereoParams {
  uint32_t mode = VGA_STEREO_LEFT;
  uint32_t wipe = 0, mix = 0x8000, threshold = 0x8000;
  uint32_t splitX = 0, splitY = 0;
  uint32_t gridType = 0, gridW = 4, gridH = 4; // grid lines drawn over (type 1 or 2), cell size
};
// Composes two 32-bit eyes (rows of width x 4) into dst. 0, -1 for bad arguments.
int32_t VgaStereoMux(const uint8_t* left, const uint8_t* right, uint8_t* dst, int32_t width, int32_t height,
                     const VgaStereoParams& p);

// State of the review thread.
struct VgaReviewState {
  uint32_t start = 0;      // clock when recording began
  uint32_t written = 0;    // frames written
  uint32_t due = 0;        // when the next frame is due
  uint32_t failures = 0;   // writes the writer refused
  DFRAME* prev = nullptr;  // last frame received (owned)
};

class CVideoVGA2 : public CDevio, public CVGAVideoWindow, public IVDrawHost {
 public:
  explicit CVideoVGA2(uint32_t flags);
  ~CVideoVGA2() override;

  // CDevio slots.
  int32_t SetMasterBoard(CDevio* board) override;
  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  int32_t ClearPlayQ() override;
  int32_t FlushPlayQ(uint32_t keep, bool flushCodec) override;
  // A pause while playing: the queued frames go, the viewer keeps its
  // picture, and the frame the play thread already holds (prepared, perhaps
  // drawn) is the one the status names from now on, as it is the last shown.
  // Following a board that names the frame it pauses on (pausedAt, -1
  // none), a held frame after that one is not shown: the board's output
  // stands on the frame before it.
  void FreezeForPause(int32_t pausedAt);
  // A pause of the followed board before this display's timed start came:
  // the board played meanwhile, and of the frames queued for the start the
  // one it paused on is kept (the others go) and shown.
  void PauseBeforeStart(int32_t pausedAt);
  // Keeps the queued frame numbered pausedAt alone in the queue, the one
  // held to be dropped; false when none is queued. Queue lock held.
  bool KeepForPause(int32_t pausedAt);
  uint32_t BufsInPlayQ(uint32_t kind, uint32_t ignored) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  int32_t GetBoardInfo(XJQINFO*) override { return 0; }
  int32_t GetAudioInfo(XJQAUDIO*) override { return 0; }
  int32_t GetVideoInfo(XJQVIDEO* vid) override;
  int32_t SetBoardInfo(const XJQINFO*) override { return 0; }
  int32_t SetAudioInfo(const XJQAUDIO*) override { return 0; }
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;
  int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind) override;
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask) override;
  uint32_t GetVideoChannels() override { return m_openVideo ? m_openVideo : 1u; }
  int32_t GetFullScreenRect(XJQRECT* r);

  // Window slots the board replaces.
  int32_t ResumeDisplay() override;
  int32_t SuspendDisplay() override;
  int32_t GetOpenChannels() override { return (int32_t)m_openVideo; }
  int32_t SetShowMask(uint32_t mask) override;
  int32_t GetShowMask() override { return (int32_t)m_showMask.load(); }
  // Opened for a caller that owns the picture's window (flags 0x700) and
  // named its surface (item 64001): the caller shows the pictures.
  bool CallerShowsPictures() const override
  {
    return (m_openFlags & VGA_OPEN_HOST_WINDOW) == VGA_OPEN_HOST_WINDOW && DrawCallerSurface();
  }

  // What the renderers read of the board.
  uint32_t DrawModeFlags() const override
  {
    uint32_t f = 0;
    if ((m_openFlags & VGA_OPEN_MEM_ONLY) || m_forceMem) f |= VDRAW_MODE_FORCE_MEM;
    if (VgaBoard().use10Bit.load()) f |= VDRAW_MODE_10BIT;
    return f;
  }
  const XJQVIDEO* DrawSourceFormat() const override { return &m_vid; }
  uint32_t DrawColorSpace() const override { return m_scopeViewA; }
  uint32_t DrawColorTransfer() const override { return m_scopeViewB; }
  DFRAME* DrawShownFrame() override { return nullptr; }
  int32_t DrawCopyImage(DFRAME* dst, uint32_t rowBytes, uint32_t capacity, const DFRAME* src) override;
  DFRAME* DrawConvertStereo(const DFRAME* src, DFRAME* target) override;
  uint32_t DrawMaxSizePercent() const override { return m_maxSizePct ? m_maxSizePct : 500; }
  bool DrawStandalone() const override { return m_bOwnWindow != 0; }
  CVGAVideoWindow* DrawWindow() const override { return const_cast<CVideoVGA2*>(this); }
  bool DrawCallerSurface() const override { return m_callerWindow.load() != 0; }
  // A frame grab the board has queued is saved from the frame converted for
  // display (the caller's surface exchange included).
  void DrawSaveFrameGrab(const DFRAME* frame, uint32_t code) override
  {
    SaveFrameGrab(const_cast<DFRAME*>(frame), code);
  }

  // Board functions.
  uint32_t FindDraw(uint32_t flags, XJQVIDEO* format);
  void UpdateDisplayRate();
  int32_t FeedCaptions(DFRAME* frame);
  bool FindFrameQ(int32_t n);
  int32_t PrepFrame(DFRAME* frame);

  // The play thread: one pass of its outer loop, and the routine.
  void PlayPass();
  static uint32_t PlayThreadEntry(void* board);
  void StopPlayThread();

  // --- Members -------------------------------------------------------------
  CVDraw* pDraw = nullptr;
  uint32_t m_lut[3][1024] = {};
  uint32_t* m_lutPacked = nullptr;
  void* m_lutBlock = nullptr;
  std::atomic<uint32_t> m_bPlayRun{1};
  KVHANDLE m_hPlayThread = nullptr;
  uint32_t m_playThreadId = 0;
  std::atomic<uint32_t> m_putCount{0};
  uint32_t m_drawWaitMs = 4;
  int32_t m_vgaFrameOffset = 0;
  uint32_t m_ignoreCpu = 0;
  uint32_t m_allowResChange = 0, m_allowFreqChange = 0, m_allowAspectChange = 0;
  uint32_t m_fieldDouble = 0;
  uint32_t m_freq[8] = {48, 48, 50, 60, 60, 50, 60, 60};
  int32_t m_freqDefault = -1;
  uint32_t m_wantedRefresh = 0;         // refresh asked for by the last SetInfo (0 = none)
  std::atomic<uint8_t> m_bSuspended{1};
  // Stereo composition: mode, wipe, mix, threshold, splits, grid type and
  // sizes. Set from the caller's thread while the play thread composes, so
  // each is atomic; a frame takes them once (ComposeStereo).
  std::atomic<uint32_t> m_3d[10] = {{0x400}, {1}, {0x8000}, {0x8000}, {960}, {540}, {0}, {2000}, {40}, {20}};
  // Set by the caller's item 31 while the play thread burns captions in.
  std::atomic<uint32_t> m_ccType{0}, m_ccDisplay{0};
  HCCBURN m_ccBurn = nullptr;              // caption burn-in (kvcc), made for m_vid on first use
  XJQVIDEO m_ccBurnVid{};                  // the picture the burner was made for
  uint32_t m_cc708State = 0;               // 708 renumbering counter
  void CaptionBurnIn(DFRAME* frame, const XJQVIDEO& vid);
  uint32_t m_zoom = 1, m_zoomX = 0, m_zoomY = 0;
  int32_t m_zoomW = 0, m_zoomH = 0;
  uint32_t m_useCpuScale = 0;
  std::atomic<uint32_t> m_deinterlace{0};
  uint32_t m_useMonitorRate = 0;
  CArConv m_arConv;
  char m_windowTitle[256] = {};
  uint8_t m_bOwnWindow = 1;
  uint32_t m_srcRate = 29;
  std::atomic<double> m_srcPeriodMs{33.66667}; // set by format calls, read by the play thread
  // Guards the transport words of m_state and the current status record
  // between the command threads and the play thread. Taken last: nothing
  // else is locked while it is held.
  std::mutex m_leafLock;
  int32_t StateCommand()
  {
    std::lock_guard<std::mutex> g(m_leafLock);
    return m_state.command;
  }
  int32_t StateSpeed()
  {
    std::lock_guard<std::mutex> g(m_leafLock);
    return m_state.speed;
  }
  // The play thread's copy of the state's range words (start, end, value,
  // flags): a command stores the whole block meanwhile.
  struct StateRange {
    int32_t start, end, value;
    uint32_t flags;
  };
  StateRange StateRangeNow()
  {
    std::lock_guard<std::mutex> g(m_leafLock);
    return {m_state.start, m_state.end, m_state.value, (uint32_t)m_state.flags};
  }
  void SetStateStart(int32_t v)
  {
    std::lock_guard<std::mutex> g(m_leafLock);
    m_state.start = v;
  }
  // The transport state as the base answers it, read under the lock.
  int32_t Status() override
  {
    const int32_t c = StateCommand();
    return c == -1 ? 0 : c;
  }
  int32_t GetStatus2() override { return StateSpeed(); }
  uint32_t m_dispRate = 29;
  double m_dispPeriodMs = 33.66667;
  int32_t m_rateRelation = 0;
  XJQVIDEO m_drawVideo{};
  uint32_t m_noFullScreenXO = 1;
  uint32_t m_letterbox = 0;
  uint32_t m_useOpenGL = 1, m_useDirectX = 1, m_forceMem = 0;
  uint32_t m_dxModes = 15, m_dxFlags = 0;
  std::atomic<uint32_t> m_showMask{1};  // set by the caller's thread, read by producers
  uint32_t m_forceAspect = 0;
  uint32_t m_maxSizePct = 500;
  uint32_t m_framesToDelay = 0;
  std::atomic<uint32_t> m_startAtMs{0};
  // The number of the frame the play thread has taken and not yet shown,
  // handed on or put back (-1 none): a pause while playing shows it still.
  std::atomic<int32_t> m_heldNumber{-1};
  // The held frame a pause leaves unshown (-1 none): the play thread drops it.
  std::atomic<int32_t> m_pauseDrops{-1};
  // The frame the followed board paused on (-1: none, or not paused from
  // play): its play runs on a moment after the pause reached this display,
  // and the pictures it sends meanwhile, after that frame, are not shown.
  std::atomic<int32_t> m_pauseStandsOn{-1};
  uint32_t m_useFieldDup = 1;
  uint32_t m_presentWord = 4;
  std::atomic<uint32_t> m_clockOrigin{0};  // frame clock origin (ms)
  // The part of a millisecond the origin lies past m_clockOrigin: frame
  // boundaries fall at exact multiples of the source period, so 1000/1001
  // rates do not take the rounded whole-ms period.
  std::atomic<double> m_clockOriginFrac{0.0};
  uint32_t m_captionFlags = 0;             // caption kinds present (FeedCaptions)
  uint32_t m_captionClearMs = 0;
  uint32_t m_priorityClass = 0;            // process class before Open lowered it
  uint32_t m_superimposeCC = 0;            // "SuperimposeCC": caption labels
  bool m_openedDisplay = false;            // this board counted itself in openCount
  KVDrawSurface* m_labelDraw = nullptr;    // caption labels (kvdraw, owned)
  std::atomic<uint32_t> m_testSignalCount{0}; // frames of the test signal made

  // Review recording.
  d_List* m_qReview = nullptr;               // copies of presented frames
  std::atomic<uint32_t> m_bReviewRun{1};
  KVHANDLE m_ReviewThread = nullptr;
  uint32_t m_reviewThreadId = 0;
  std::atomic<bool> m_reviewActive{false};
  VgaReviewWriter* m_reviewWriter = nullptr; // owned while recording
  VgaReviewState m_review;
  VgaReviewWriter* (*m_makeReviewWriter)() = g_vgaMakeReviewWriter;

  // Test and embedding hooks.
  VgaClock* m_clock;                       // not owned
  bool m_startPlayThread = true;           // false: a test drives PlayPass itself
  VDrawMakers m_makers;                    // how FindDraw makes renderers
  VgaPlayState m_play;

  // Review recording (item 1000009) and its thread's steps.
  int32_t ReviewItem(MEDIACMD* cmd);
  int32_t StopReview();
  void ReviewFeed(const DFRAME* frame);
  void ReviewStart();
  void ReviewPass();
  void ReviewFinish();
  void ReviewWriteCopy(DFRAME* src);
  static uint32_t ReviewThreadEntry(void* board);

  // Steps of the play thread and the mode handler (public for tests).
  void ReadVgaSettings();
  void BuildLut();
  void FreePlayFrame(DFRAME** f, const char* what);
  void HandOn(DFRAME** f, const char* refusal, bool warning);
  void SkipFrame(DFRAME** f, const char* refusal, bool warning);
  DFRAME* TakeNext();
  int32_t StatusFrame();
  void FlushQueues(uint32_t keep, uint32_t previewKeep);
  bool PutBack(DFRAME** f, const char* refusal, const char* freeFail, bool warning);
  void Present();
  bool ChooseFrame();
  // The play thread's wait while its queue is empty: with the real clock it
  // ends early when a picture is put, so that a still (an open's first
  // picture among them) is drawn at once rather than up to half a frame
  // later; a test's clock sleeps as it always has.
  void WaitForPut(uint32_t ms);
  void WakeForPut();
  std::mutex m_putWakeLock;
  std::condition_variable m_putWake;
  bool m_putWoken = false; // under m_putWakeLock
  int32_t WantedNumber(DFRAME* f);
  void SnapToDisplay();
  int32_t SetModeItem(MEDIACMD* cmd, bool get, bool* handled);
  int32_t WindowSetup(MEDIACMD* cmd, bool get);
  // The format of SetInfo, set under the board lock; SetInfo then places
  // the window (WindowUpdate).
  int32_t SetFormat(const XJQVIDEO* vid);
  // Re-applies the window size mode for the picture and gives the renderer
  // the window's rectangle (under the board lock). Answers 0.
  int32_t WindowUpdate();
  int32_t HostWindowItem(MEDIACMD* cmd, bool get);   // item 64001
  void ApplyHostRules(MEDIACMD* cmd, const char* text);
  int32_t HostedPlacement(MEDIACMD* cmd, const char* text); // 12 network call, else -1
  // Window set-up in preview-host and embedded modes: the value picks the
  // size mode (2 half, 3 quarter, 4 full screen, else normal) and the window
  // is placed for it.
  void PreviewHostPlacement(const MEDIACMD* cmd);
  int32_t ScopeCurveItem(MEDIACMD* cmd, bool get);   // item 64020
  int32_t WriterSetItem(MEDIACMD* cmd);              // item 727
  int32_t GraphicsItem(MEDIACMD* cmd, bool get);     // item 64010
  VgaScopeCurves m_curves;
  // Graphics overlay drawing on each played frame before anything else
  // (the overlay object's drawing operation; none is made by the board).
  void (*m_overlayHook)(void* context, DFRAME* frame) = nullptr;
  void* m_overlayContext = nullptr;
  void Print3dRecord(DFRAME* frame, const XJQVIDEO& vid);
  // Both eyes of a stereo frame composed into 32-bit rows of width x 4 at
  // dst. 0, -1 for a frame too short, a layout not composed or a small dst.
  int32_t ComposeStereo(const DFRAME* src, uint8_t* dst, uint32_t dstBytes, const XJQVIDEO& vid);
  // A stereo frame composed once, in its own data, into top-down 32-bit
  // rows (the picture its texts, the renderers and the thumbnail then take);
  // true when the frame holds the composed picture.
  bool ComposeInPlace(DFRAME* frame, const XJQVIDEO& vid);
  // The picture layout as one whole, copied under the burn-in lock: the
  // play thread works from a copy while formats change on other threads.
  XJQVIDEO PlayLayout();
  // The preview codec (foreign layouts decoded into 32-bit pictures).
  KVCODEC_HANDLE m_hPreviewCodec = nullptr;
  uint32_t m_previewFcc = 0;
  XJQVIDEO m_previewVid{};
  void OpenPreviewCodec(const XJQVIDEO& rec);
  void ClosePreviewCodec();
  int32_t PreviewDecode(DFRAME* dst, uint32_t rowBytes, uint32_t capacity, const DFRAME* src);
  std::atomic<uint32_t> m_callerWindow{0};           // window handle of a caller owning the window
  bool m_comEntered = false;
};

// Lock guard of the board lock (re-entrant).
class VgaLock {
 public:
  explicit VgaLock(CVideoVGA2* b) : m_b(b) { kvOSEnterCriticalSection(&b->m_lock); }
  ~VgaLock() { kvOSLeaveCriticalSection(&m_b->m_lock); }
  VgaLock(const VgaLock&) = delete;
  VgaLock& operator=(const VgaLock&) = delete;

 private:
  CVideoVGA2* m_b;
};

// Lock guard of a frame list's own lock.
class VgaListLock {
 public:
  explicit VgaListLock(d_List* l) : m_l(l) { if (m_l) d_ListLock(m_l); }
  ~VgaListLock() { if (m_l) d_ListUnLock(m_l); }
  VgaListLock(const VgaListLock&) = delete;
  VgaListLock& operator=(const VgaListLock&) = delete;

 private:
  d_List* m_l;
};

// 10-bit DPX Y'CbCr rows (big-endian words, samples in bits 31-22, 21-12,
// 11-2) into 'v210' word order; rows of both are the width rounded up to 48
// pixels at 8/3 bytes a pixel.
void VgaUnpackDpx10(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);

// Reads "defaultdvi.lut" of dir (a table file of the log/lin codecs:
// 10-bit R, G, B tables) into the display LUT as 8-bit values. 0 read,
// 1 no such file (the LUT unchanged), -1 unreadable or malformed.
int32_t VgaReadDisplayLut(const char* dir, uint32_t (*lut)[1024]);

// Name of the second display output (empty when there is one output or no GUI).
std::string VgaDisplayDeviceName();
// Sets the mode of a display output (the primary one when device is empty)
// to width x height at refreshHz (0: any rate).
enum : int32_t {
  VGA_MODE_CHANGED = 0,
  VGA_MODE_UNCHANGED = 1,     // already in that mode
  VGA_MODE_UNSUPPORTED = -2,  // the output offers no such mode
  VGA_MODE_FAILED = -3,       // the server refused it
  VGA_MODE_NO_DISPLAY = -4,   // no X server or no RandR
};
int32_t VgaSetMonitorMode(const char* device, int32_t width, int32_t height, uint32_t refreshHz);
const char* VgaMonitorModeText(int32_t result);

// Registers the board with avOpen (done once at library load).
void VgaRegisterBoard();
// Whether a display board may open without a display: 1 when flags ask
// for the memory renderer only.
bool VgaMayOpenWithoutDisplay(uint32_t flags);
