// The scope engine of a devio board: takes copies of the frames and audio
// the board plays or records, keeps six scope slots, and runs one worker
// thread per slot that turns the newest frame into that slot's scope:
// pixel planes for the OpenGL scopes (vector, waveform, RGB), or finished
// 32-bit pictures (histogram, ...) on the slot's published-picture list.
// The board reaches it through the hooks of deviobase.h, deviomode.h and
// deviomonitor.h, which this module fills when it is loaded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dframe.h"
#include "kvdraw.h"
#include "kvlist.h"
#include "mediacmd.h"
#include "scoperecords.h"
#include "xjqrecords.h"

class CDevio;
struct KVQCRECORD; // kvqc.h: the quality analysis record
struct KVQCTHREADED; // kvqc.h: the threaded quality analysis
struct AvHandle;
struct quirc; // scopeqr.h: the QR reader
struct AvSyncState; // wavevectorsync.h
struct HeldAudio;   // wavevectorsync.h

// What the last read of a test-video code left (worker thread only).
struct TestVideoCode {
  quirc* decoder;
  int32_t bandTop, bandBottom; // rows scanned; bottom 0: the whole frame
  uint8_t valid;               // the last code carried the test-video prefix
  uint64_t seconds, micros;    // generation time
  char frameSize[12];
  float frameRate;
  char colourFormat[12];
  char timeSource[8];
};
// The prefix of a test-video code's text.
extern const char kTestVideoPrefix[12];

#define WV_SLOTS 6
#define WV_AUDIO_PAIRS 16
#define WV_MAX_PICTURES 10
#define WV_HIST_BINS 4112

// Scope types (low 24 bits of a slot's type word).
enum : uint32_t {
  WV_NONE = 0,
  WV_VECTOR = 2,
  WV_WAVEFORM = 3,
  WV_WAVEFORM_RGB = 4,
  WV_LUMA_PEAK = 5,
  WV_HISTOGRAM = 6,
  WV_CHROMATICITY = 7,
  WV_IDLE = 8,
  WV_STATUS = 12,
  WV_LIGHTNING = 22,
  WV_DIAMOND = 23,
  WV_ARROWHEAD = 24,
  WV_LUMA_VECTOR = 25,
  WV_CUBE = 26,
  WV_SPEARHEAD = 29,
  WV_AUDIO_METERS = 19,
  WV_AUDIO_SPECTRUM = 128,
  WV_AUDIO_VECTOR = 130,
  WV_AUDIO_PHASE = 131,
  WV_AUDIO_HISTOGRAM = 132,
  WV_AUDIO_WAVE = 0x40000,
};

// Settings bits.
#define WV_SET_ONLYLUMA 0x2u
#define WV_SET_PARADE 0x20000000u
#define WV_SET_RGBHIST 0x40000000u
#define WV_SET_HSV 0x10000000u
#define WV_SET_FULLSCALE 0x1000000u

// Answer of a slot's plane upload (item 64010) while the slot's new buffers
// hold no converted picture yet: the slot's, nothing uploaded, nothing to
// draw; the picture size is given as with 1.
#define WV_GL_PLANES_PENDING 2

bool WvIsPlaneType(uint32_t type);
bool WvIsAudioType(uint32_t type); // types whose audio the feed queues

// The colour standard of an analysed picture. One rule serves every
// converter, read, trace and graticule of the engine, so that all views of
// one picture agree: the colour-matrix word (item 64016) when it names a
// standard (2, 0x40000002 BT.601; 8, 0x80, 0x40000008 BT.709; 0x10, 0x20,
// 0x40, 0x40000010, 0x40000020 BT.2020; bit 30 full range), else the
// picture height: 625 lines or fewer BT.601, fewer than 2160 BT.709, else
// BT.2020, narrow range.
enum : int32_t { WV_BT601 = 0, WV_BT709 = 1, WV_BT2020 = 2 };
struct WvColour {
  int32_t standard; // WV_BT601, WV_BT709 or WV_BT2020
  bool full;        // full range, named by the word
};
WvColour WvColourOf(uint32_t word, uint32_t height);
// The pixel converters' code of a colour (0/1 BT.601 full/narrow, 4/5
// BT.709, 6/7 BT.2020).
int32_t WvConverterMatrix(WvColour c);
// The drawing canvas's code of a standard (1001/1002 BT.601 narrow/full,
// 1003/1004 BT.709, 1005/1006 BT.2020).
uint32_t WvCanvasMatrix(int32_t standard, bool full);

// A picture of the engine: a buffer of its own of w x (h + 1) x 8 bytes,
// rows `pitch` apart, of pixel kind `kind` (1: 32-bit BGRA, drawn through
// `draw`; the plane kinds 5, 11, 14, 31, 32, 37, 38, 10000, 10001: plain
// buffers).
struct ScopePicture {
  uint8_t* buf;
  size_t bytes;
  uint32_t width, height, pitch, kind;
  KVDrawSurface* draw; // kind 1 only
};
// Buffers of scope pictures alive in the process.
uint32_t WvPlaneCount();

// The source picture a worker reads: the newest frame's pixels, with the
// pixel type the converters know it by (1 BGRA32, 11 UYVY, 14 v210, 20
// RGB30, 32 16-bit RGB(A), 0 none) and the colour-matrix code of its reads.
struct ScopeSource {
  const uint8_t* data;
  size_t bytes;
  uint32_t width, height, pitch, pixelType, matrix;
};

struct ChromaCache; // the chromaticity scope's background and counts
void WvFreeChromaCache(ChromaCache* c);

struct PublishedPicture {
  d_ListLink link;
  ScopePicture* picture;
  uint32_t type, settings, ms;
};

// The rule of one ancillary packet type (DID << 8 | SDID): what the
// presence tracker keeps and what the limits say.
struct AncRule {
  uint64_t state;
  uint8_t stateByte;
  char name[32];
  char title[255];
  uint32_t eventType;
  uint8_t critical;
  int32_t interval; // milliseconds
  uint8_t enabled;
  uint64_t state2;
  // The presence tracker's state besides state (time at last sight),
  // stateByte (seen in the previous pass) and state2 (last "Present").
  uint64_t lastMissing;
  uint32_t lastFrame;
};

// Arrival statistics of one stream's packets in one frame period (times
// in ns; gaps counted in 24 bins of 1 us for video, 1 ms otherwise).
struct PacketStats {
  uint32_t count, outOfOrder, span, window;
  float expected;
  uint32_t smallest, largest;
  float pacing;
  uint64_t total;
  uint32_t bins[24];
  uint32_t binCount, binWidth;
  float mean;
  uint64_t lastArrival;
};
// Fills s from `bytes` of 28-byte packet records ("VID", "AUD" or "ANC"),
// the frame rate and the stream's last arrival of the previous picture.
void ComputePacketStats(const char* name, PacketStats* s, const uint8_t* records, uint32_t bytes, double rate,
                        uint64_t lastArrival, uint32_t unit);

struct ScopeSlotState {
  int32_t speed;
  int32_t highHalf, lowHalf;
  int32_t extra;
  d_List* pictures;              // picture types only
  ScopePicture* current;         // the picture the renderer took last
  uint32_t currentType, currentSettings;
  uint32_t uploadedStamp;
  VectorGraticule* vector;
  WaveGraticule* wave;
  HistogramLegend* histogram;
  int32_t histogramStandard; // the colour standard its hue markers were built for
  ChromaAxes* chroma;
  AudioGraticule* audio;
  PlotFrame* plot;
  MeterLayout* meters[3];
  RangeGraticule* range;
  // Counts of the last histogram pass (three histograms), for the picture
  // requests and the statistics views.
  uint32_t* histCounts;
  uint32_t histBins;
  ChromaCache* chromaCache;
  uint32_t cycleCount;
  uint32_t cycleMs[50];
  uint32_t textureName;
  // The renderer's target: where the plane types write (Part of the
  // renderer's buffer pair), its size and pixel kind.
  uint8_t* target;
  uint32_t bufferNames[2];
  uint32_t bufferIndex;
  uint8_t buffersReady;
  uint8_t glContextBuffers; // names made in the renderer's context
  uint64_t bufferGroup;      // the share group the names belong to
  uint64_t watchedGroup;     // the group whose end forgets them
  uint32_t targetKind;
  uint32_t targetSize;
  uint32_t bufferKind;  // the kind and bytes the pair was made for
  size_t bufferBytes;
  uint8_t pairFilled;   // a conversion reached the pair since it was made
  uint32_t pairSerial;  // counts the pairs made
  int32_t sampleX, sampleY;
  uint32_t clockSelection;
  float distance;
  char serverName[136];
  int32_t loudness[16];
};
// The words the command thread writes and the worker and the renderer read
// without the slot lock are atomic.
struct ScopeSlot : ScopeSlotState {
  std::atomic<uint8_t> enabled{0};
  std::atomic<uint32_t> type{0};
  std::atomic<uint32_t> settings{0};
  std::atomic<int32_t> intensity{0};
  std::atomic<int32_t> quality{0};
  std::atomic<int32_t> level{0};
  std::atomic<int32_t> x{0}, y{0}, width{0}, height{0};
  std::atomic<uint32_t> contentStamp{0}, lastFrameStamp{0};
  std::atomic<uint32_t> framesTaken{0}; // distinct frames (by number) the worker took
  // The renderer's asks for fresh planes of a plane type, and the last ask
  // the worker answered (with a conversion, or with none newer to make).
  std::atomic<uint32_t> glAsked{0}, glAnswered{0};
  std::mutex answerLock;
  std::condition_variable answered, askWake;
  int32_t lastFrameNumber{-1};          // worker only
  std::recursive_mutex scopeLock; // m_csScopeLock
};

class CWaveVector {
public:
  explicit CWaveVector(CDevio* owner);
  virtual ~CWaveVector();

  // Lifecycle.
  void Enable(bool on);
  int32_t StartThread();
  int32_t StopThread();
  bool Running() const { return m_running.load() != 0; }

  // Feed (board threads).
  int32_t AddVideoFrame(DFRAME* frame);
  int32_t AddAudioFrame(DFRAME* frame, int32_t pair);
  int32_t SetVideoInfo(const XJQVIDEO* vid);
  int32_t SetAudioInfo(XJQAUDIO* aud);
  uint32_t SetMonitorAudioPair(uint32_t pair);
  void SetAudioChannels(uint32_t audioMask);
  void SetAudioPairs(uint32_t pairs);

  // Signal limits: the picture limits (process-wide) and the engine's
  // ancillary rules, from the configuration store.
  void LoadLimits();
  bool GetAncRule(uint32_t code, AncRule* out);
  bool SetAncRuleState(uint32_t code, uint64_t state, uint8_t stateByte, uint64_t state2);

  // Status scope: the frame's quality analysis into the engine's record
  // (shared by the status slots), the events its results give and the
  // statistics text. Each answers 0, -1 without a record or readable frame.
  int32_t AnalyzeQuality(const ScopeSource* src, int32_t slot);
  int32_t ReportQualityEvents(const KVQCRECORD* record, const DFRAME* frame);
  int32_t DrawSignalStatistics(int32_t slot, ScopePicture* pic, const KVQCRECORD* record);
  // Type 30: a bar per component from its minimum to its maximum over the
  // columns of the slot's range record (nothing without one).
  int32_t DrawComponentRangeBars(int32_t slot, ScopePicture* pic, const KVQCRECORD* record);

  // Ancillary packets of a frame's ancillary block (DID << 8 | SDID each),
  // read within the block; false when the block's flags give no layout
  // ("Can't recognize ANC parameters" is logged) and empty with *emptyList
  // for a packet list that holds nothing.
  bool ReadAncPackets(const DFRAME* frame, std::vector<uint16_t>* out, bool* emptyList);
  // Events of the ancillary rules for the frame's packets at pass time p
  // (ms). 0; -1 without a frame or for an empty packet list.
  int32_t TrackAncPresence(const DFRAME* frame, uint64_t p);
  // Type 18: every packet type seen since the engine started, "Active"
  // when in this frame.
  int32_t DrawAncList(int32_t slot, KVDrawSurface* d, const DFRAME* frame);
  std::unordered_map<uint32_t, uint8_t> m_ancSeen;
  std::vector<std::string> m_ancLines; // the list's lines last built (under m_ancLock)
  std::vector<std::string> m_statLines; // the statistics text last drawn (under m_qualityLock)
  XJQRECT m_textArea{0, 0, 0, 0};       // where the statistics text lies, after each pass (same lock)

  // ST 2110 packet timing (types 16, 17): a packet-timing frame (records
  // of the video, then audio, then ancillary stream; their byte lengths in
  // the three words at 8460 of the frame) into the queue of at most 10,
  // and the picture of one taken from it.
  int32_t AddPacketTiming(const DFRAME* frame);
  int32_t DrawPacketTiming(int32_t W, int32_t H, KVDrawSurface* d, int32_t slot, const DFRAME* record);
  PacketStats m_packetStats[3]{}; // of the last picture (worker, slot lock)
  uint64_t m_lastArrival[3]{};
  uint64_t m_prevFirstArrival{};
  int32_t m_gaugeScale{};

  // Transport-stream listing (type 32): the current PAT and PMT sections
  // (each kept up to a section's length; null leaves a table as it was),
  // and the page of programs, streams and stream events.
  void SetTsTables(const uint8_t* pat, uint32_t patLength, const uint8_t* pmt, uint32_t pmtLength);
  int32_t DrawTsListing(int32_t W, int32_t H, KVDrawSurface* d);
  std::mutex m_tsLock;
  std::vector<uint8_t> m_tsPat, m_tsPmt;
  std::atomic<uint32_t> m_tsVersion{0}; // moves with the tables and the events
  int32_t m_tsCharWidth{16};
  std::vector<std::string> m_tsLines; // the page last drawn (worker, slot lock)

  // Commands.
  int32_t SetMode(MEDIACMD* cmd);
  int32_t BoardSetMode(CDevio* board, MEDIACMD* cmd); // the board's scope items
  int32_t SetScopeType(uint32_t type, int32_t slot);
  int32_t SetScopeFlags(uint32_t settings, int32_t slot);
  int32_t SetScopeSize(int32_t slot, uint32_t xy, uint32_t wh);
  int32_t GetScopeQuality(int32_t slot);
  int32_t SetScopeQuality(int32_t value, int32_t slot);
  int32_t GetScopeIntensity(int32_t slot);
  int32_t SetScopeIntensity(int32_t value, int32_t slot);
  int32_t SetScopeWord(uint32_t value, int32_t slot);
  void SetSyncSamplePoint(int32_t x, int32_t y, int32_t slot);
  void GetSyncSamplePoint(int32_t slot, MEDIACMD* cmd);
  void SetSyncDistance(int32_t whole, int32_t hundredths, int32_t slot);
  void SetSyncServerName(const char* text, int32_t slot);
  int32_t GetScopeImage(int32_t slot, MEDIACMD* cmd);
  int32_t SetDraw(KVDrawSurface* surface);
  int32_t SetActiveArea(uint32_t l, uint32_t t, uint32_t r, uint32_t b);
  void GetActiveArea(uint32_t* l, uint32_t* t, uint32_t* r, uint32_t* b) const;
  // The three scope-size values follow the four edges.
  void GetActiveArea(uint32_t* l, uint32_t* t, uint32_t* r, uint32_t* b, uint32_t* w, uint32_t* h, uint32_t* k) const;
  // Raw samples of the newest frame into `words` 16-bit words (at most
  // capacity); see the command item 64012.
  int32_t GetData(uint16_t* words, size_t capacity, int32_t start, int32_t count, int32_t* firstLine,
                  int32_t* lastLine, uint32_t flags, int32_t* sampleKind, int32_t* stride, int32_t* startOut);
  int32_t RequestStillGrab(const char* path, const char* format, int32_t value);
  void AddStreamEvent(int64_t value, int64_t time, const char* text, uint32_t frameCount);
  // The timecode type of the played clip (its rate and drop flag): the
  // owning board's, else the one the video format's rate names.
  uint32_t EventTimecodeType();
  // The event-log text of a frame count in that type (16 bytes or more).
  void EventTimecode(uint32_t frames, char* out);
  uint32_t StreamEventCount();
  // A published picture goes to its slot's rectangle of the shared canvas
  // (under the canvas lock; viewers are told of the change).
  void PaintOnOverlay(int32_t slot, const ScopePicture* pic);
  bool OverlayWanted(int32_t slot);
  // Frame `stamp` of `slot` is still to be plotted on the canvas (0: unknown).
  bool OverlayLacks(int32_t slot, uint32_t stamp) const
  {
    return stamp == 0 || m_overlayStamp[slot].load() != stamp;
  }
  // The shared canvas with a reference held for plotting `slot`'s frame
  // `stamp`; null when there is none or that frame was plotted already.
  KVDrawSurface* TakeOverlay(int32_t slot, uint32_t stamp);
  // A vector slot's points (planar 4:2:2 chroma after w x h luma, 8- or
  // 16-bit samples) plotted into its rectangle of the shared canvas, once
  // per frame stamp, on the circle its graticule record draws.
  void PaintChromaOnOverlay(int32_t slot, const uint8_t* planes, uint32_t w, uint32_t h, bool eightBit,
                            uint32_t stamp);
  // A waveform slot's points (types 3 and 5: planar 4:2:2 Y'CbCr; type 4:
  // three full planes), likewise, as the renderer's waveform program
  // places them. Both plot only the analysed region of item 64008.
  void PaintWaveOnOverlay(int32_t slot, const uint8_t* planes, uint32_t w, uint32_t h, bool eightBit, bool rgb,
                          uint32_t stamp);
  // The analysed region of a w x h picture: columns [l, r), lines [t, b).
  void AnalysedRows(uint32_t w, uint32_t h, uint32_t* l, uint32_t* t, uint32_t* r, uint32_t* b) const;

  // Slot services.
  int32_t MakeScopePicture(ScopePicture** ref, uint32_t height, uint32_t width, int32_t slot, bool clear);
  static int32_t FreeScopePicture(ScopePicture* pic);
  void PublishScopePicture(int32_t slot, ScopePicture** ref, uint32_t type);
  uint32_t PublishEmptyScope(int32_t slot, ScopePicture* pic, uint32_t type);
  int32_t TrimScopePictures(int32_t slot);
  void CleanUpScope(int32_t slot);
  bool IsEightBitYCbCrSource() const;
  // The video format's pixel code and bit count, read under the format lock.
  void VideoTraits(uint32_t* compression, uint32_t* bits) const;
  // The renderer's target of a plane slot (null detaches); taken under the
  // slot lock. Answers 0, -1 for a bad slot.
  int32_t SetPlaneTarget(int32_t slot, uint8_t* target, uint32_t size, uint32_t kind);
  // Bytes and kind the renderer sizes a plane slot's target with, for the
  // engine's video format; 0 for a slot that draws no planes.
  uint32_t PlaneTargetSize(int32_t slot, uint32_t* kind) const;
  // Copies the newest published picture of a slot (BGRA rows of 4 x width
  // bytes, top first) and its size; the list keeps it. 0, or -1 when there
  // is none or out holds fewer than needed bytes.
  int32_t CopyNewestPicture(int32_t slot, uint8_t* out, size_t outBytes, uint32_t* w, uint32_t* h,
                            uint32_t* type = nullptr);
  uint32_t PublishedCount(int32_t slot);
  // Counts of the slot's last histogram pass: histogram k of bins entries.
  int32_t GetHistogramCounts(int32_t slot, int k, uint32_t* out, uint32_t bins);
  // Waits (bounded) until the slot's content stamp or picture list changes
  // from what the caller saw; used by viewers and tests instead of polling.
  bool WaitForWork(uint32_t timeoutMs);
  uint32_t WorkDone() const { return m_workDone.load(); }

  // Worker side (8.105). With `given` the source is that frame (the
  // caller's reference is kept and answered), else the newest queued one.
  DFRAME* TakeVideoFrame(ScopeSource* src, uint32_t* stamp, DFRAME* given = nullptr);
  // The oldest frame waiting for the quality analysis, or null.
  DFRAME* TakeAnalysisFrame();
  // A status scope switched on over a picture that no longer moves (paused)
  // judges it too: the newest frame joins an empty analysis queue unless its
  // stamp is `judged` (the last one analysed).
  void SeedAnalysis(uint32_t judged);
  int32_t TakeAudioFrames(DFRAME** frames, uint32_t* stamps);
  static void ReleaseAudioFrames(DFRAME** frames);
  void ReleaseScopeSource(ScopeSource* src, DFRAME** frame, bool keep);
  int32_t ComputeAudioLevels(DFRAME** frames, int32_t slot);

  void WorkerLoop(int32_t slot);
  static void AnswerPlanes(ScopeSlot& s, uint32_t ask)
  {
    {
      std::lock_guard<std::mutex> g(s.answerLock);
      if (int32_t(ask - s.glAnswered.load()) > 0) s.glAnswered = ask;
    }
    s.answered.notify_all();
  }
  static void NoteFrameTaken(ScopeSlot& s, const DFRAME* f)
  {
    if (f->frameNumber != s.lastFrameNumber || s.framesTaken.load() == 0) s.framesTaken.fetch_add(1);
    s.lastFrameNumber = f->frameNumber;
  }

  // OpenGL renderer (item 64010), on the caller's thread with its context
  // current: 1 handled, 0 nothing for this slot, -1 bad slot or picture.
  int32_t RenderGL(uint32_t texture, uint32_t plane, int32_t value, uint32_t slot, int32_t* outW, int32_t* outH);
  // Deletes a slot's buffer pair (in the renderer's context).
  void ReleaseGLBuffers(int32_t slot);
  // The share group a slot's buffer pair was made in has ended: the pair
  // and its mapping are gone with it, and the workers stop writing there.
  static void GLGroupEnded(CWaveVector* engine, int32_t slot, uint64_t group);
  // Drops the slot's pair, names and mapping, without GL calls (under its lock).
  static void ForgetGLBuffers(ScopeSlot& s);
  // Peak factor of the HDR waveform scales for a settings word (1 for SDR).
  float PqPeakFactor(uint32_t settings) const;

  // A slot's record under the slot lock (record null for a slot outside
  // the six or one without such a record): what every builder starts with.
  template <class T> struct HeldRecord {
    ScopeSlot* slot{};
    T* record{};
    std::unique_lock<std::recursive_mutex> lock;
  };
  template <class T> HeldRecord<T> LockRecord(int32_t slot, T* ScopeSlotState::*member)
  {
    HeldRecord<T> h;
    if (slot < 0 || slot >= WV_SLOTS) return h;
    h.slot = &m_slots[slot];
    h.lock = std::unique_lock<std::recursive_mutex>(h.slot->scopeLock);
    h.record = h.slot->*member;
    return h;
  }

  // Builders of a slot's graticule and legend records for a W x H scope
  // picture; each holds the slot lock while it writes and does nothing when
  // the slot has no such record.
  int32_t BuildWaveGraticule(int32_t W, int32_t H, uint32_t mode, int32_t slot);
  void BuildParadeGraticule(int32_t W, int32_t H, uint32_t mode, int32_t slot);
  // Luminance scales of PQ and HLG pictures in the waveform record; answer
  // the y of the scale's bottom (code 64) line.
  int32_t AddPqScale(int32_t W, int32_t H, uint32_t mode, int32_t slot);
  int32_t AddHlgScale(int32_t W, int32_t H, uint32_t mode, int32_t slot);
  void BuildHistogramGraticule(int32_t W, int32_t H, int32_t slot, bool eightBit);
  int32_t BuildChromaAxes(int32_t W, int32_t H, int32_t slot);
  int32_t BuildPlotFrame(int32_t W, int32_t H, int32_t slot);
  int32_t BuildVectorGraticule601(int32_t W, int32_t H, int32_t slot, int32_t m);
  int32_t BuildVectorGraticule709(int32_t W, int32_t H, int32_t slot, int32_t m);
  int32_t BuildVectorGraticule2020(int32_t W, int32_t H, int32_t slot, int32_t m);
  int32_t PlaceVectorSideScale(int32_t slot);
  int32_t BuildLightningGraticule(int32_t W, int32_t H, int32_t slot);
  int32_t BuildDiamondGraticule(int32_t W, int32_t H, int32_t slot);
  int32_t BuildArrowheadGraticule(int32_t W, int32_t H, int32_t slot);
  int32_t BuildSpearheadGraticule(int32_t W, int32_t H, int32_t slot);
  int32_t BuildRangeGraticule(int32_t W, int32_t H, int32_t slot);
  // The colour of a picture of the given height (WvColourOf with the
  // engine's colour-matrix word), and the standard of the picture the
  // engine holds (WV_BT601, WV_BT709 or WV_BT2020).
  WvColour ColourOf(uint32_t height) const { return WvColourOf(m_viewMatrix.load(), height); }
  int32_t VectorMatrixClass() const;

  // Picture routines.
  int32_t DrawHistogramScope(uint32_t a, uint32_t b, int32_t slot, ScopePicture* out, const ScopeSource* src);
  int32_t DrawChromaticity(uint32_t w, uint32_t h, int32_t slot, ScopePicture* out, const ScopeSource* src);
  // Audio pictures of the selected pair's taken frame on a W x H surface
  // (left and top unused): sample-magnitude histogram (type 132) and
  // spectrum (type 128), as the slot's settings word chooses.
  int32_t DrawAudioHistogram(int32_t left, int32_t top, int32_t W, int32_t H, uint32_t settings, KVDrawSurface* d,
                             DFRAME* const* frames);
  int32_t DrawAudioSpectrum(int32_t left, int32_t top, int32_t W, int32_t H, uint32_t settings, KVDrawSurface* d,
                            DFRAME* const* frames);
  // Audio pictures of the selected pair drawn by the worker: the wave of
  // both channels (type 0x40000), the vector by the settings' mode bits
  // (130) and the phase trace with its mean line (131).
  int32_t DrawAudioWave(int32_t W, int32_t H, KVDrawSurface* d, DFRAME* const* frames);
  int32_t DrawAudioVector(int32_t W, int32_t H, uint32_t settings, KVDrawSurface* d, DFRAME* const* frames);
  int32_t DrawAudioPhase(int32_t W, int32_t H, KVDrawSurface* d, DFRAME* const* frames);
  // The generation time (microseconds) of the test-video QR code in a
  // frame of the engine's video format, or all bits set when none is read.
  uint64_t ReadTimeStampCode(const DFRAME* frame);
  TestVideoCode m_code{};
  // Type 31, the audio/video sync overlay: one pass over the newest frame
  // drawn on the surface (0, -1 for a surface too small). The engine's
  // state is made on first use and shared by the type-31 slots.
  int32_t DrawAvSyncOverlay(int32_t slot, KVDrawSurface* d, const DFRAME* frame);
  bool DetectSyncPattern(const DFRAME* frame, uint32_t code, uint32_t X, uint32_t Y, bool percent);
  // Searches the pair's audio window for the mark (mode 0 sine burst,
  // 0x80000000 silence); sets the pair's two channel offsets (samples from
  // the start of the window's middle third). 0 when a channel has one.
  int32_t FindAudioSyncMark(int32_t pair, uint32_t mode, uint32_t unitBits, float distance);
  // The pair's queued audio into the frames kept by number (queue locked).
  void KeepAudio(int32_t pair);
  const HeldAudio* HeldFrame(int32_t pair, int32_t number);
  // The pair's window from the kept sound of frames number-2 .. number;
  // false when one of them is not kept.
  bool NumberedSyncWindow(int32_t pair, int32_t number, bool monitored);
  // Searches the kept sound from the flash frame on; false when the flash
  // frame's sound is not kept, else *found is the search's result.
  bool SearchFromFlash(int32_t pair, uint32_t fps, uint32_t mode, uint32_t unitBits, float distance, int32_t* found);
  static constexpr size_t kSyncHeldFrames = 64; // over a second at 60 frames a second
  uint32_t MakeSyncThumbnail(const DFRAME* frame, std::vector<uint8_t>* out, int32_t w, int32_t h);
  void DrawAudioTrace(int32_t x, int32_t y, int32_t width, int32_t height, KVDrawSurface* d, const uint8_t* samples,
                      uint32_t length);
  void PushSyncRecord(int32_t value);
  uint64_t SyncClockMicros(int32_t slot);
  // The offsets (16 channels, -10000 none) and video latency the table
  // shows; -1 while fewer than three records are kept.
  int32_t SyncOffsets(int32_t* out16, int32_t* value);
  AvSyncState* SyncState();
  AvSyncState* m_sync{};
  std::once_flag m_syncOnce;
  // The audio graticule of types 128, 130, 131, 132 and 0x40000 for a
  // W x H picture (nothing when built for the same size, type and settings).
  int32_t BuildAudioGraticule(int32_t W, int32_t H, int32_t slot);
  // Type 19: the stereo bars of a W x H picture into the slot's first
  // meter layout, with their ticks, tick values, names and threshold marks.
  int32_t BuildStereoMeterLayout(int32_t W, int32_t H, int32_t slot);
  // Type 20: the surround arrangement the settings' low byte and bit 28
  // (5.1) or 29 (7.1) name; type 21: the four loudness meters with their
  // boxes and mode names. Both with ticks, tick values and names.
  int32_t BuildSurroundMeterLayout(int32_t W, int32_t H, int32_t slot);
  int32_t BuildLoudnessMeterLayout(int32_t W, int32_t H, int32_t slot);
  // Type 21: each bar filled to the slot's loudness reading, its value in
  // the bar's box.
  int32_t DrawLoudness(int32_t slot, KVDrawSurface* d);
  // Bars of the channel peaks into the layout's outlines, with OVER and
  // MUTE held 2 s on the stamps (16 each, by channel).
  int32_t DrawAudioMeters(int32_t left, int32_t top, int32_t W, int32_t H, uint32_t settings, KVDrawSurface* d,
                          const MeterLayout* layout, uint32_t* over, uint32_t* mute);
  // The selected pair's frame as interleaved pairs: false without one or
  // with no bytes; frames 0 for a depth other than 16, 20, 24 or 32.
  bool SelectedPairSamples(DFRAME* const* frames, const uint8_t** data, uint32_t* frameCount, bool* wide,
                           uint32_t* rate);
  // Counts every pixel's codes of rows [first, bottom) and columns [left,
  // right) of an 8-bit or v210 picture (luma, and with yuv the chroma).
  static void CountDirect(const ScopeSource* src, uint32_t first, uint32_t bottom, uint32_t left, uint32_t right,
                          bool yuv, uint32_t* h1, uint32_t* h2, uint32_t* h3);

  // State read by the renderer, the tests and the board.
  CDevio* m_owner;
  std::atomic<uint32_t> m_audioPairs{0};
  std::atomic<uint32_t> m_audioHigh{0};
  std::atomic<uint8_t> m_enabled{0};
  std::atomic<int32_t> m_newPicture{0};
  XJQVIDEO m_video;
  XJQVIDEO m_videoIn; // the record as the board gave it
  XJQAUDIO m_audio;
  std::atomic<int32_t> m_lastTransport{0};
  d_List m_videoQ;
  d_List m_packetQ;
  d_List m_audioQ[WV_AUDIO_PAIRS];
  std::mutex m_engineLock;
  KVDrawSurface* m_overlay{};
  std::atomic<uint32_t> m_overlayStamp[WV_SLOTS]{}; // frame last plotted on the canvas per slot
  ScopeSlot m_slots[WV_SLOTS];
  uint64_t m_auxHandle{};
  std::atomic<uint32_t> m_activeL{0xFFFFFFFFu}, m_activeT{0xFFFFFFFFu}, m_activeR{0xFFFFFFFFu}, m_activeB{0xFFFFFFFFu};
  // Written by the workers, read by the region request.
  std::atomic<uint32_t> m_scopeW{0}, m_scopeH{0}, m_scopeK{0};
  std::atomic<uint32_t> m_viewMatrix{0}, m_viewTransfer{0}, m_viewThird{0};
  std::atomic<uint32_t> m_selectedPair{0};
  AvHandle* m_monitor{};
  uint32_t m_channelBits[16];
  uint16_t m_levels[16];
  // OVER and MUTE hold stamps of the meter types 19 and 20, by channel.
  uint32_t m_overStamps[2][16]{};
  uint32_t m_muteStamps[2][16]{};
  int32_t m_levels2[16];
  uint32_t m_lastFlagsSlot{};
  uint32_t m_yuvSource{}, m_dpxSource{};
  std::atomic<uint32_t> m_blankingLines{0};
  std::atomic<uint32_t> m_option{0};
  uint32_t m_hsCalibration{};
  uint32_t m_dpxMatrix{};
  uint32_t m_showFps{};
  KVDrawSurface* m_dataSurface{};
  uint8_t* m_dataBuffer{};
  size_t m_dataBytes{};
  uint32_t m_dataStamp{};
  d_List m_streamEvents;
  char m_grabPath[260];
  char m_grabFormat[260];
  int32_t m_grabValue{};
  std::mutex m_grabLock;
  std::mutex m_audioLock;
  mutable std::mutex m_infoLock; // the video format against the workers
  KVQCRECORD* m_quality{}; // made on first use by a status slot
  // Every frame fed while a status slot shows waits here (shared with the
  // video queue's copy) for the analysis, oldest at the tail: the tiles may
  // draw the newest only, but each frame is judged. Bounded, so a stalled
  // worker costs memory for a moment, not without end.
  d_List m_analysisQ;
  static constexpr uint32_t kAnalysisQueueMax = 64;
  std::atomic<uint32_t> m_framesAnalysed{0}; // frames the status analysis judged
  std::atomic<uint32_t> m_analysisDropped{0}; // frames dropped from a full analysis queue
  // The last frames' results (frame number, luma maximum, luma above
  // gamut, broadcast-illegal percent), oldest first, under m_qualityLock.
  struct AnalysedFrame {
    int32_t frame;
    double yMax, yOver, illegalPercent;
    uint32_t events; // the checks that wrote an event (as m_lastQualityEvents)
  };
  // The checks whose events the last ReportQualityEvents wrote: bit 0 luma
  // above gamut, 1 below, 2 saturation, 3 broadcast illegal, 4 repeated
  // lines, 5 to 10 the R'G'B' checks, 11 to 15 chroma and low saturation,
  // 16 loudness. Under m_qualityLock.
  uint32_t m_lastQualityEvents{};
  std::vector<AnalysedFrame> m_analysedFrames;
  static constexpr size_t kAnalysedFramesKept = 1024;
  // The threaded analysis, opened once on first use (not again after a
  // failed open); both under m_qualityLock.
  KVQCTHREADED* m_qualityThreads{};
  bool m_qualityThreadsTried{};
  std::mutex m_qualityLock;
  // The loudness of audio pairs 1 and 2 as the quality check reads it: per
  // 16-bit half (LKFS + 59) x 1110, from the owning board's first two
  // loudness meters as each audio frame arrives; 0 for a half without one.
  std::atomic<uint32_t> m_loudnessWord{0};
  // "Can't recognize ANC parameters" is logged for the first such frame only.
  std::atomic<bool> m_ancUnreadLogged{false};
  std::unordered_map<uint32_t, AncRule> m_ancRules;
  std::mutex m_ancLock;

private:
  struct CanvasHold;
  // SetScopeType under a canvas hold the caller has taken (or none).
  int32_t SetScopeTypeHeld(uint32_t type, int32_t slot, CanvasHold* held);
  void sleepMs(uint32_t ms);
  void noteWork();
  std::atomic<int32_t> m_running{0};
  std::thread m_threads[WV_SLOTS];
  std::mutex m_threadLock; // start and stop
  std::mutex m_sleepLock;
  std::condition_variable m_sleepCv;
  std::mutex m_workLock;
  std::condition_variable m_workCv;
  std::atomic<uint32_t> m_workDone{0};
};

// Picture limits of the quality checks, shared by every engine of the
// process (each load replaces them): the limit and its on/off switch.
enum WvLimit {
  WV_LIMIT_GAMUT_OVER,
  WV_LIMIT_GAMUT_UNDER,
  WV_LIMIT_SATURATION,
  WV_LIMIT_ILLEGAL,
  WV_LIMIT_LOUDNESS, // no switch
  WV_LIMIT_LINES,
  // Offered beside the dialog's limits, off until their switch is set:
  // chroma (U and V) above and below gamut, saturation low.
  WV_LIMIT_CHROMA_OVER,
  WV_LIMIT_CHROMA_UNDER,
  WV_LIMIT_SATURATION_LOW,
  WV_LIMIT_COUNT
};
struct WvPictureLimit {
  std::atomic<double> limit;
  std::atomic<uint8_t> on;
};
extern WvPictureLimit g_wvLimits[WV_LIMIT_COUNT];

// Process-wide audio monitor switch ("PlayAudioComputerSpeakers").
extern std::atomic<uint32_t> g_wvAudioMonitor;

// The spectrum's forward real transform of in.size() samples, in FFTPACK
// order (sum, then real and imaginary parts of each bin); false without a
// plan for that length.
bool WvRealTransform(const std::vector<double>& in, std::vector<double>& out);

// The converters' code for a picture size alone (no word).
int32_t WvMatrixBySize(uint32_t width, uint32_t height);

// Draws the trace of the plane texture bound on the active unit with the
// program RenderGL selected: one point a sample, added up. The caller's
// viewport is the scope picture. 0, or -1 without texture or program.
extern "C" int32_t kvDevioDrawScopePoints(void);

// The engines alive in the process (diagnostics and the play tool): fills
// at most cap entries and answers how many there are.
int32_t WvEngines(CWaveVector** out, int32_t cap);
