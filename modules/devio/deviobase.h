// CDevio: the base class of every board object of devio. The av* interface
// holds one CDevio per opened channel and reaches a board only through the
// 89 virtual operations below, declared in their fixed slot order. The base
// supplies what all boards share: the settings of one board channel, the
// channel masks, the transport state, the board's information records, the
// frame lists for record, play and preview, the timing helpers, the scope
// engine and codec translator bindings, the monitor bindings, and the NMOS
// configuration-change thread.
//
// A back-end derives from CDevio (most hardware boards also from
// CAVFrameQueue), sets m_boardKind in its constructor, overrides the slots it
// serves and calls the base Open early in its own Open. The base Open always
// answers -1: the base by itself is not a usable board.
//
// Results: 0 success, -1 failure or "not supported"; booleans 0 or 1.
// Members are public: the interface layer, the monitor paths and the
// back-ends read and write them directly.
//
// Objects the base holds but does not build itself (the scope engine, the
// codec translator, drawing surfaces, loudness meters) are reached through
// the process-wide service table g_devioServices; an unset entry means the
// service is absent, and the base then behaves as a board without it.
#pragma once

#include <atomic>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "avframequeue.h"
#include "dframe.h"
#include "ipflowconfig.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "xjqrecords.h"

class CDevio;
class CWaveVector; // scope engine (wavevector/)
class CAVCodec;    // codec translator
struct KVDrawSurface; // drawing surface of the drawing library

// ---------------------------------------------------------------------------
// Board kinds (m_boardKind). Kinds above 99 are hardware boards that may
// carry SMPTE embedded audio.
enum DevioBoardKind : int32_t {
  DEVIO_KIND_NONE = 0,
  DEVIO_KIND_VGA = 2,          // computer display (CVideoVGA2)
  DEVIO_KIND_WAVE = 3,         // wave audio (CAudioWAVE)
  DEVIO_KIND_ASIO = 4,         // CAudioASIO
  DEVIO_KIND_SCREENCAP = 8,    // CKVScreenCap
  DEVIO_KIND_WASAPI = 9,       // CAudioWASAPI
  DEVIO_KIND_AJA = 100,        // CAjaKona and the shared AJA client CAjaSlave
  DEVIO_KIND_BLUEFISH = 101,   // CBlueFish444
  DEVIO_KIND_DIRECTSHOW = 107, // CAvDirectShow
  DEVIO_KIND_DECKLINK = 110,   // CBMDeckLink
  DEVIO_KIND_DELTACAST = 112,  // CAVDeltaCast
  DEVIO_KIND_IPVIDEO = 114,    // CKVIPVideo
  DEVIO_KIND_MATROX = 115,     // CKVMatrox
  DEVIO_KIND_DEKTEC = 118,     // CDekTec
  DEVIO_KIND_MAGEWELL = 119,   // CAVMagewellUSB
  DEVIO_KIND_NDI = 1000,       // CKVAVNDI
  DEVIO_KIND_SHMEM = 1002,     // CAVShMem
  DEVIO_KIND_MEDIAFILE = 1003, // CAVMediafile
  DEVIO_KIND_STREAM = 1005,    // CStreamClass
  DEVIO_KIND_FABRIC = 1006,    // CAVMatroxFabric
};
#define DEVIO_KIND_HARDWARE_MIN 100 // kind > 99: hardware board

// Board results.
#define DEVIO_OK 0
#define DEVIO_FAIL (-1)

// Open flags the base reads.
#define DEVIO_OPEN_BOARD_MASK 0xFFu        // low byte: board number (at most 64)
#define DEVIO_OPEN_NO_BOARD_NUMBER 0x1000u // the low byte is not a board number: board 0
#define DEVIO_OPEN_NO_MONITOR 0x8000u      // no display monitor for this board
#define DEVIO_OPEN_PREVIEW 0x20000000u     // preview handle: no scope engine, no frame splitting
#define DEVIO_MAX_BOARD_NUMBER 64u

// Sizes of the board's lists and tables.
#define DEVIO_AUDIO_PAIRS 16            // audio lists per direction
#define DEVIO_LOUD_GROUPS 32            // loudness groups
#define DEVIO_AUDIO_MAP_ENTRIES 32      // audio channel map entries
#define DEVIO_MAX_FRAME_RECORDS 600u    // per-frame records kept (item 64267)
#define DEVIO_FRAME_RECORD_BYTES 272u
#define DEVIO_ANC_BYTES 8192u           // bytes of m_ancA / m_ancB
#define DEVIO_STATUS_TEXT_BYTES 1028u
#define DEVIO_INFO_TEXT_BYTES 4096u
#define DEVIO_DEVICE_NAMES 24
#define DEVIO_NAMED_VALUES 10
#define DEVIO_CFG_KEY_BYTES 128u
#define DEVIO_ROUTES 4                  // routing table of item 509
#define DEVIO_ROUTE_NAME_BYTES 260u
#define DEVIO_IP_FLOWS 20
#define DEVIO_TC_RECORDS 6

// Speed of the transport state when none is set.
#define DEVIO_SPEED_UNSET 0x7FFFFFFF
#define DEVIO_NMOS_EVENT_TEMPLATE "CorvaneNMOSConfigChange_%d_%cx_{8ba14a78-0bb2-b00b-5f55-bfe29a74a8d8}"

// ---------------------------------------------------------------------------
// Words of a queued DFRAME that the board lists use beyond the shared
// record's named fields. The repeat count is the record's framesLeft; the
// others live in reserved words of the record.
#define DEVIO_DFRAME_REPEAT_TOTAL_OFFSET 60u  // output frames the whole source frame occupies
#define DEVIO_DFRAME_SPEED_OFFSET 64u         // play speed in force when the frame was timed
#define DEVIO_DFRAME_SAVED_REPEAT_OFFSET 8444u // repeat count as the caller queued it
#define DEVIO_POS_SPLIT_ENTRY 0x20000u        // positionFlags: an added split entry
#define DEVIO_POS_HAS_SPLITS 0x30000u         // positionFlags of a first entry that has split entries

inline int32_t devioFrameWord(const DFRAME* f, uint32_t offset)
{
  int32_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(f) + offset, sizeof(v));
  return v;
}
inline void devioSetFrameWord(DFRAME* f, uint32_t offset, int32_t v)
{
  memcpy(reinterpret_cast<uint8_t*>(f) + offset, &v, sizeof(v));
}
inline int32_t devioRepeatTotal(const DFRAME* f) { return devioFrameWord(f, DEVIO_DFRAME_REPEAT_TOTAL_OFFSET); }
inline void devioSetRepeatTotal(DFRAME* f, int32_t v) { devioSetFrameWord(f, DEVIO_DFRAME_REPEAT_TOTAL_OFFSET, v); }
inline int32_t devioFrameSpeed(const DFRAME* f) { return devioFrameWord(f, DEVIO_DFRAME_SPEED_OFFSET); }
inline void devioSetFrameSpeed(DFRAME* f, int32_t v) { devioSetFrameWord(f, DEVIO_DFRAME_SPEED_OFFSET, v); }
inline int32_t devioSavedRepeat(const DFRAME* f) { return devioFrameWord(f, DEVIO_DFRAME_SAVED_REPEAT_OFFSET); }
inline void devioSetSavedRepeat(DFRAME* f, int32_t v) { devioSetFrameWord(f, DEVIO_DFRAME_SAVED_REPEAT_OFFSET, v); }

// ---------------------------------------------------------------------------
// TcRate (the audio cadence) lives in the tcrate layer.
#include "tcrate.h"

// ---------------------------------------------------------------------------
// Records the base keeps in its lists and tables.

// Per-frame record of item 64267: three link words, the frame number it
// belongs to (-1 = any), the clock value when added, 240 bytes of data.
// Records are KVAlloc blocks.
#pragma pack(push, 4)
struct DevioFrameRecord {
  d_ListLink link;
  int32_t key;
  uint32_t timeMs;
  uint8_t data[240];
};
#pragma pack(pop)
static_assert(sizeof(DevioFrameRecord) == DEVIO_FRAME_RECORD_BYTES, "per-frame record size");

// Overlay text entry of item 315 (m_overlayTexts). Entries and their texts
// are KVAlloc blocks.
struct DevioOverlayText {
  d_ListLink link;
  int32_t x;
  int32_t y;
  int32_t id;     // the text box of kinds 9 and 10 is this many pixels high
  int32_t kind;   // 1 text, 9 timecode, 10 remaining time
  int32_t value;  // kind 1: font; kind 9: VITC (non-zero) or frame number; kind 10: target frame
  char* text;     // kind 1 only
};

enum : int32_t {
  DEVIO_OVERLAY_TEXT = 1,
  DEVIO_OVERLAY_TIMECODE = 9,
  DEVIO_OVERLAY_REMAINING = 10,
};

// Timecode record {type, value, user bits}.
struct DevioTcRecord {
  int32_t type;
  int32_t value;
  int32_t userBits;
};

// Ancillary data block of items 1040/1041.
struct DevioAncBlock {
  uint32_t length;
  uint8_t bytes[DEVIO_ANC_BYTES];
};

// Value with an owned text (KVAlloc), item 1056.
struct DevioNamedValue {
  int32_t value;
  char* text;
};

// Bitmap information: 40-byte header and a 1024-byte palette.
struct DevioBitmapInfo {
  XJQBITMAPHEADER header;
  XJQRGBQUAD palette[256];
};
static_assert(sizeof(DevioBitmapInfo) == 1064, "bitmap information size");


enum : int {
  DEVIO_IP_TX_VIDEO = 0,
  DEVIO_IP_TX_AUDIO0 = 1,   // to 8
  DEVIO_IP_TX_ANC = 9,
  DEVIO_IP_RX_VIDEO = 10,
  DEVIO_IP_RX_AUDIO0 = 11,  // to 18
  DEVIO_IP_RX_ANC = 19,
};

// What the board base writes for an IP flow setting no one made: the load
// defaults of a missing key and the values of a board's first
// configuration. Set-ups that share the key names (the AJA ST 2022 streams)
// read these as unset.
constexpr char kDevioIpUnsetAddress[] = "0";
constexpr char kDevioIpAnyAddress[] = "0.0.0.0";
constexpr char kDevioIpReceiveGroup[] = "239.200.100.10"; // "ReceiveDestinationIp"
constexpr uint32_t kDevioIpVideoPort = 5002;              // the video flows' ports
constexpr char kDevioIpFirstSource[] = "1.0.0.0";
constexpr char kDevioIpFirstTransmitGroup[] = "239.200.100.10";
constexpr uint32_t kDevioIpFirstTransmitPort = 5000;
constexpr char kDevioIpFirstReceiveGroup[] = "239.200.100.20";
constexpr uint32_t kDevioIpFirstReceivePort = 50002;

struct DevioIpConfig {
  IpFlowConfig flow[DEVIO_IP_FLOWS];
  char sfpTopIp[64];
  char sfpBottomIp[64];
  char sfpSubnetMask[64];
  char sfpGateway[64];
};
static_assert(sizeof(DevioIpConfig) == 21776, "IP configuration record size");

// ---------------------------------------------------------------------------
// The context behind a devio handle: up to 64 video and 64 audio boards, each
// with the channel mask under which the handle reaches it. Zero-filled when
// made; owned by the interface (avOpen makes it, avClose frees it).
#define DEVIO_HANDLE_BOARDS 64
struct AvHandle {
  uint32_t videoMask;
  uint32_t videoCount;
  uint32_t audioMask;
  uint32_t audioCount;
  uint32_t lastVideoFrame;
  CDevio* videoBoards[DEVIO_HANDLE_BOARDS];   // ends at the first null
  uint32_t videoChannels[DEVIO_HANDLE_BOARDS];
  CDevio* audioBoards[DEVIO_HANDLE_BOARDS];   // may be the video board at the same index
  uint32_t audioChannels[DEVIO_HANDLE_BOARDS];
};

// ---------------------------------------------------------------------------
// Process-wide state shared by every board (one per process).
struct DevioRoute {
  int64_t key = -1; // -1 = free
  int64_t value = 0;
  char name[DEVIO_ROUTE_NAME_BYTES] = {};
};

struct DevioProcessState {
  // Routing table of item 509 and its lock (made by the first board that
  // finds none, deleted with the last board).
  KV_CRITICAL_SECTION* routingLock{};
  DevioRoute routes[DEVIO_ROUTES]{};
  int32_t routeWord{};
  int32_t routingTrace{};
  // Monitor boards.
  AvHandle* displayMonitor{};
  void* monitorWindow{};
  AvHandle* audioMonitor{};
  // The caller's own video surface that shows the monitor's pictures (item
  // 64000 names it), 0 for none: the display monitor then keeps no window.
  uint32_t monitorSurface{};
  // Boards bind the display monitor from their own threads: monitorLock
  // guards the four words above and the count of boards bound to
  // displayMonitor, so the last of them closes it. It is held only for
  // these words, never while a handle is opened or closed or a board called.
  std::mutex monitorLock;
  int32_t monitorUsers{};
  bool monitorClosePending{};    // a leaver asked to close while others were bound
  uint32_t monitorGeneration{};  // counts the opens of displayMonitor
  // Set by mode commands on the host's thread, read by the boards' workers
  // for every picture they feed.
  std::atomic<int32_t> displayBoard{0};  // only this board number feeds the display monitor
  std::atomic<int32_t> displayValue{0};  // ... while this is non-zero
  uint32_t reduceVga[2]{};       // monitor rate divisors ("ReduceVGAFrameRate" and a second one)
  // Read by board opens and mode commands on their own threads.
  std::atomic<int32_t> superimposeVgaOnly{};  // "SuperimposeVGAOnly"
  std::atomic<int32_t> superimposeRequest{};
  std::atomic<uint32_t> monitorFrameCount{0};
  int64_t lastSuperimposePts{};
  int32_t lastOverlayId{};
  // Handle counts kept by avOpen and avClose.
  int32_t openHandles{};
  int32_t previewHandles{};
  int32_t reservedHandles{};
  uint32_t boardSkip{};          // "SkipBoards"
  // Process defaults of the boards (read by the process settings).
  uint32_t defaultSignalFormat = 0x1120421Du;
  uint32_t defaultBits = 8;
  uint32_t defaultCompression = 0x1000000u;
  uint32_t defaultChromaSource = 2;
  uint32_t defaultAudioBits = 32;
  uint32_t defaultAudioRate = 48000;
  uint32_t debugLevel{};         // "DebugLevels"
  int32_t instrument{};          // "InstrumentDevio"
  // Host options under "XJQ\Advanced\DevIO", read once (DevioReadHostOptions).
  int32_t hostOptionsRead{};
  uint32_t scopeHost{};
  uint32_t interfaceScopeHost{};
  uint32_t previewHost{};
  uint32_t streamingHost{};
  uint32_t transcodeHost{};
  uint32_t toolHost{};
  uint32_t replayHost{};
  uint32_t uncompressedOnly{};
  // Live board objects (constructed, not yet destroyed).
  std::atomic<int32_t> boardCount{0};
};
extern DevioProcessState g_devio;

// Reads the host options once per process (0 when missing, not stored).
void DevioReadHostOptions();

// ---------------------------------------------------------------------------
// Services that other parts of devio register. Every entry may be null; the
// base then acts as a board without that service (no scope engine, no codec
// translator, no drawing surfaces ...).
struct DevioServices {
  // Scope engine.
  CWaveVector* (*scopeCreate)(CDevio* board);
  void (*scopeDelete)(CWaveVector* scope);
  void (*scopeSetVideoInfo)(CWaveVector* scope, XJQVIDEO* vid);
  void (*scopeSetAudioInfo)(CWaveVector* scope, XJQAUDIO* aud);
  // Clears the received-pairs count and sets the pair count.
  void (*scopeSetAudioPairs)(CWaveVector* scope, uint32_t pairs);
  // Codec translator.
  CAVCodec* (*codecCreate)(CDevio* board, uint32_t channel);
  void (*codecStart)(CAVCodec* codec, uint32_t quality); // its thread, then the quality
  void (*codecDelete)(CAVCodec* codec);
  void (*codecStop)(CAVCodec* codec);
  void (*codecClearRecQ)(CAVCodec* codec);
  void (*codecClearPlayQ)(CAVCodec* codec);
  void (*codecFlushPlayQ)(CAVCodec* codec);
  uint32_t (*codecNextPlayCount)(CAVCodec* codec);    // frames of its first non-empty play list
  d_List* (*codecPlayTarget)(CAVCodec* codec);        // its compressed play list while its thread runs, else null
  int32_t (*codecIsOpen)(CAVCodec* codec);            // handle neither null nor -1
  uint32_t (*codecCompression)(CAVCodec* codec);
  const XJQVIDEO* (*codecVideoInfo)(CAVCodec* codec);
  void* (*codecSetInfo)(CAVCodec* codec, void* record);
  void (*codecSetQuality)(CAVCodec* codec, uint32_t quality); // also to its record-side codecs
  // Drawing surfaces: 0 = made (*surface set); fails for headers it cannot draw.
  int32_t (*drawGet)(DevioBitmapInfo* format, void* data, KVDrawSurface** surface);
  void (*drawRelease)(KVDrawSurface* surface);
  void (*drawUseDefaultFont)(KVDrawSurface* surface, int32_t on);
  // Loudness meters (destroy non-zero: also release the meter's state).
  void (*meterDelete)(void* meter, int32_t destroy);
  // Closes a devio handle (avClose).
  uint32_t (*closeHandle)(AvHandle** handle);
  // The scope engine's transport-stream inputs: the current PAT and PMT
  // sections (a null table is left as it was) and a stream event.
  void (*scopeSetTsTables)(CWaveVector* scope, const uint8_t* pat, uint32_t patLength, const uint8_t* pmt,
                           uint32_t pmtLength);
  void (*scopeAddStreamEvent)(CWaveVector* scope, int64_t value, int64_t time, const char* text, uint32_t frame);
};
extern DevioServices g_devioServices;

// The state library's entry: intSetState(boardNumber, record).
typedef int32_t (*DevioIntSetStateFn)(int32_t boardNumber, const MEDIACMD* record);

// Board number of a set of open flags: the low byte when 0x1000 is clear and
// the low byte is at most 64, else 0.
uint32_t DevioBoardNumberFromFlags(uint32_t flags);

// ---------------------------------------------------------------------------
class CDevio {
public:
  explicit CDevio(uint32_t openFlags);
  CDevio(const CDevio&) = delete;
  CDevio& operator=(const CDevio&) = delete;

  // --- Virtual operations, in slot order -----------------------------------
  virtual ~CDevio();                                                                   // 0
  virtual uint32_t GetSyncPriority();                                                  // 1
  virtual int32_t SetMasterBoard(CDevio* board);                                      // 2
  virtual int32_t MasterSyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x);   // 3
  virtual int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x);         // 4
  virtual uint32_t MasterGetSyncState();                                               // 5
  virtual uint32_t GetSyncState();                                                     // 6
  virtual uint32_t GetCurMs();                                                         // 7
  virtual uint32_t FramesToMs(uint32_t frames);                                        // 8
  virtual uint32_t MsToFrames(uint32_t ms);                                            // 9
  virtual uint64_t SamplesToMs(uint64_t samples);                                      // 10
  virtual uint64_t MsToSamples(uint32_t ms);                                           // 11
  virtual uint32_t AlignToFrame(uint32_t refMs, uint32_t ms, uint32_t periodUs);       // 12
  virtual int32_t FrameAtTime(uint32_t refMs, int32_t refFrame, uint32_t ms, uint32_t periodUs); // 13
  virtual uint32_t NextFrameMs();                                                      // 14
  virtual uint32_t AudioPosToMs(uint64_t position, uint32_t sampleRate, uint32_t lines, uint64_t position48); // 15
  virtual uint32_t AudioPosToMsBase(uint64_t position, uint32_t sampleRate, uint32_t lines,
                                    uint64_t position48);                              // 16
  virtual int32_t ClearQueues(bool play, bool record);                                 // 17
  virtual int32_t ClearRecQ();                                                         // 18
  virtual int32_t ClearPlayQ();                                                        // 19
  virtual int32_t FlushPlayQ(uint32_t keep, bool flushCodec);                          // 20
  // audioLists: up to 16 lists, ended early by a null entry; otherList
  // continues videoList (null for the base call).
  virtual int32_t SetSpeedQ(int32_t speed, int32_t firstFrame, d_List* videoList, d_List* otherList,
                            d_List** audioLists);                                      // 21
  virtual int32_t SplitFrame(d_List* list, DFRAME* frame);                             // 22
  virtual int32_t SetAllRep(d_List* list, d_List* otherList, int32_t total, int32_t frameNumber,
                            DFRAME* frame);                                            // 23
  virtual CWaveVector* GetWaveVector();                                                // 24
  virtual int32_t SetWaveVector(CWaveVector* scope);                                   // 25
  virtual uint32_t BufsInRecQ(uint32_t kind, uint32_t audioMask);                      // 26
  virtual uint32_t BufsInPlayQ(uint32_t kind, uint32_t ignored);                       // 27
  virtual int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name); // 28
  virtual int32_t Close();                                                             // 29
  virtual uint32_t OpenVideo(uint32_t mask);                                           // 30
  virtual uint32_t OpenAudio(uint32_t mask);                                           // 31
  virtual uint32_t OpenData(uint32_t mask);                                            // 32
  virtual int32_t GetBoardInfo(XJQINFO* info);                                         // 33
  virtual int32_t GetAudioInfo(XJQAUDIO* aud);                                         // 34
  virtual int32_t GetVideoInfo(XJQVIDEO* vid);                                         // 35
  virtual int32_t SetBoardInfo(const XJQINFO* info);                                   // 36
  virtual int32_t SetAudioInfo(const XJQAUDIO* aud);                                   // 37
  virtual int32_t SetInfo(const XJQVIDEO* vid);                                        // 38
  virtual int32_t SetSpeed(int32_t speed, int32_t firstFrame);                         // 39
  virtual int32_t SetMode(MEDIACMD* cmd);                                              // 40
  virtual int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t x);        // 41
  virtual int32_t Status();                                                            // 42
  virtual int32_t GetStatus2();                                                        // 43
  virtual uint32_t GetMemAvail();                                                      // 44
  virtual int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask);        // 45
  virtual int32_t PutRecFrame(DFRAME** frame);                                         // 46
  virtual int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind);           // 47
  virtual int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask); // 48
  virtual DFRAME* GetExtraFrame();                                                     // 49
  virtual void* PreviewQueueAdd(DFRAME** frame, uint32_t kind);                        // 50
  virtual int32_t PreviewQueueRemove(DFRAME** out);                                    // 51
  virtual uint32_t TakeStatusWord();                                                   // 52
  virtual int32_t AddVBIFrame(DFRAME** frame, uint32_t kind, d_List* target, uint32_t bytes); // 53
  virtual uint32_t GetVideoChannels();                                                 // 54
  virtual int32_t HasVideo();                                                          // 55
  virtual uint32_t GetAudioChannels();                                                 // 56
  virtual int32_t HasAudio();                                                          // 57
  virtual uint32_t GetDataChannels();                                                  // 58
  virtual int32_t HasData();                                                           // 59
  virtual int32_t ComExists();                                                         // 60
  virtual int32_t ComOpen();                                                           // 61
  virtual int32_t ComClose();                                                          // 62
  virtual int32_t ComWrite(const void* data, uint32_t length);                         // 63
  virtual int32_t ComRead(void* buffer, uint32_t length, uint32_t x);                  // 64
  virtual int32_t ComFlush(uint32_t x, uint32_t y);                                    // 65
  virtual int32_t SupportsFrameStatus();                                               // 66
  virtual uint32_t GetCompression();                                                   // 67
  virtual uint32_t GetCompressionFlags();                                              // 68
  virtual uint32_t GetFourCC();                                                        // 69
  virtual int32_t IsLutLinear();                                                       // 70
  virtual uint32_t GetBitDepth();                                                      // 71
  virtual int32_t GetFrameBytes();                                                     // 72
  virtual uint32_t GetBitmapWord();                                                    // 73
  virtual int32_t GetFrameOffset();                                                    // 74
  virtual uint32_t GetNativeFourCC();                                                  // 75
  virtual uint32_t GetBoardCount();                                                    // 76
  virtual int32_t IsPlayFlagsSet();                                                    // 77
  virtual int32_t IsRecordFlagsSet();                                                  // 78
  virtual d_List* GetPlayQueue();                                                      // 79
  virtual d_List* GetRecQueue();                                                       // 80
  virtual d_List* GetMonitorPlayQueue(uint32_t mask);                                  // 81
  virtual d_List* GetAuxRecQueue(uint32_t index);                                      // 82
  virtual d_List* GetExtraQueue();                                                     // 83
  virtual d_List* GetExtraQueue2();                                                    // 84
  virtual int32_t GetAVCodecInfo(XJQVIDEO* vid);                                       // 85
  virtual void* SetAVCodecInfo(void* record);                                          // 86
  virtual int32_t NeedCodecInfoSet();                                                  // 87
  virtual uint32_t GetTransferType();                                                  // 88
  // After the numbered operations: GetPlayFrame for the channels of mask
  // (back-ends of several boards pick the board by it); the others answer
  // GetPlayFrame.
  virtual int32_t GetPlayFrameFor(DFRAME** out, uint32_t bytes, uint32_t kind, uint32_t mask);

  // --- Plain operations ------------------------------------------------------
  // Board number from m_openFlags.
  uint32_t GetBoardIndex() const;
  // Passes a MEDIACMD-shaped state record to the state library; -1 without it.
  int32_t NotifyState(const MEDIACMD* record);
  // Non-zero when the named file lies in the program's folder, or else in
  // "corvane/bin" on the mount of the program's folder. Plain names only.
  static int32_t FileExistsInAppDir(const char* name);
  // The NMOS configuration-change thread: StartNmosThread starts it (once,
  // unless "DisableNMOS" is set); StopNmosThread clears the loop flag and
  // joins it.
  static uint32_t NmosThread(void* board);
  int32_t StartNmosThread();
  void StopNmosThread();
  // Arms the SMPTE audio embedding for the current audio format; -1 (with a
  // warning) unless the audio is 16-bit.
  int32_t SetupSmpteEmbedding();

  // Timing (deviotiming.cpp).
  // Re-sets m_audioCadence for sampleRate at the video rate and takes its
  // first step; nothing while the video rate or scale is 0.
  void SetAudioCadence(uint32_t sampleRate);

  // Format helpers (devioutil.cpp).
  void SetVideoRate(uint32_t signalFormat);
  uint32_t GetRecordFormat();
  int32_t SetRecordFormat(uint32_t format);
  uint32_t SelectCodecFourCC(uint32_t width, uint32_t height, uint32_t bits, bool alternate, uint32_t currentFourCC);
  int32_t SetScopeAudioPairs(uint32_t audioMask);
  uint32_t GetSignalFormat();

  // Frame lists (devioqueues.cpp).
  void m_clearQ(d_List* list);
  void m_flushQ(d_List* list, uint32_t keep);
  // Flag of a play frame put at speed 0 (a paused still), for the boards
  // that drop the stills still queued when a play starts.
  static constexpr uint32_t kPlayStillMark = 0x00800000u;
  // Takes the frames that carry `mark` out of a list (under its lock) and
  // hands each to `release`; answers how many.
  template <typename Release> static int m_dropMarked(d_List* list, uint32_t mark, Release release)
  {
    if (!list) return 0;
    int dropped = 0;
    d_ListLock(list);
    for (void* e = d_ListTail(list); e;) {
      void* toward = d_ListPrev(list, e);
      DFRAME* f = static_cast<DFRAME*>(e);
      if ((f->flags & mark) && d_ListRemove(list, e)) {
        release(f);
        ++dropped;
      }
      e = toward;
    }
    d_ListUnLock(list);
    return dropped;
  }
  int32_t TakeFrameRecord(int32_t key, DevioFrameRecord* out);
  DFRAME* DuplicateDFrame(DFRAME* frame);
  void* d_ListRemoveTail_UNSAFE(d_List* list);
  int32_t d_ListAddHead_UNSAFE(d_List* list, void* element);

  // Codec translator bindings (no-ops without a translator).
  // Makes the board's translator when it has none (boards do at Open).
  void CreateCodec(uint32_t channel);
  // Starts its thread with the quality of the board's video record.
  void StartCodec();
  // Stops it, empties its lists and ends it (Close, destructor). Called
  // with no list lock held: its jobs deliver under the target list's lock.
  void DeleteCodec();
  void CodecClearRecQ();
  void CodecClearPlayQ();
  void CodecFlushPlayQ();
  uint32_t CodecPlayQueued();
  d_List* CodecPlayTarget();

  // Monitor paths and superimpose.
  int32_t OpenVideoMonitor(XJQVIDEO* video, uint32_t videoMask, void* window);
  void CloseVideoMonitor();
  void CloseAudioMonitor();
  // Virtual: a board whose monitor takes a format of its own converts the
  // pictures its translator hands here.
  virtual int32_t AddVidMon(DFRAME* frame, uint32_t videoMask);
  int32_t AddAudMon(DFRAME* frame, int32_t index);
  int32_t SetModeMon(MEDIACMD* cmd);
  // A pause reaches the display monitor once the board's own handling of it
  // is done: with the frame the board then stands on (unless the block names
  // one), so the monitor never takes a frame the board moves past or revises.
  void PauseMonitor(const MEDIACMD* given);
  // The state query answered with the state's command, as the base handles
  // that command: the display monitor is not told (to it, it would be a new
  // play or pause each time the caller asks).
  int32_t AnswerStateQuery(MEDIACMD* cmd, int32_t state);
  int32_t DoSuperimpose(DFRAME* frame);
  int32_t DoS2(DFRAME* frame, bool clearFirst);
  void ClearOverlayTexts();
  void DrawLogo(KVDrawSurface* surface, uint32_t x, uint32_t y, uint32_t fade);
  uint32_t ExpandWidth(uint32_t fourcc, DFRAME* dst, DFRAME* src, uint32_t rows, uint32_t dstWidth,
                       uint32_t srcWidth);

  // Frame grab and still pictures.
  int32_t RequestFrameGrab(const char* path, const char* format, int32_t value);
  int32_t SaveFrameGrab(DFRAME* frame, uint32_t fourcc);
  int32_t LoadStillFile(const char* path);

  // Loudness metering.
  void LoadLoudnessConfig();
  void InitLoudness();
  void MeasureLoudness(uint32_t samples, uint32_t stride, int32_t bits, const void* data);

  // IP settings: store 0 loads (writing missing defaults), 1 stores.
  int32_t LoadIpConfig(bool store, uint32_t index);

  // Board format items of SetMode (items 722, 727, 731, 733, 902, 60004);
  // get selects the get or the set form. Answer as SetMode's.
  int32_t SetModeFormatItem(MEDIACMD* cmd, bool get);

  // --- Members -----------------------------------------------------------------
  // Identity and open arguments.
  int32_t m_boardKind;
  uint32_t m_openArg;     // requested channel mask of the handle
  uint32_t m_openValue;
  uint32_t m_openFlags;   // avOpen flags
  char m_cfgKey[DEVIO_CFG_KEY_BYTES]; // "XJQ\Internal<n>"
  int32_t m_item1017Hi;
  int32_t m_item1017Lo;

  // Threads, NMOS and notification.
  uint32_t m_nmosThreadId;
  KVHANDLE m_nmosThread;
  std::atomic<int32_t> m_nmosRunning;
  std::atomic<int32_t> m_reconfigure; // polled without a lock
  void* m_stateLib;
  DevioIntSetStateFn m_intSetState;

  // Timing.
  double m_framePeriodMsA;
  double m_framePeriodMsB;
  double m_framePeriodMs;
  uint32_t m_playStartMs;     // 0 when stopped by eject
  uint32_t m_syncPriority;
  uint32_t m_syncReserved;    // the word cleared with the start time by eject
  // The board whose clock this board follows; avOpen sets it while the
  // board's threads already run.
  std::atomic<CDevio*> m_master;
  TcRate m_audioCadence;      // audio samples per video frame
  // The video rate (m_vid.rate and scale), the frame periods and the audio
  // cadence: set on the opening thread while a board's own thread already
  // paces with them.
  std::recursive_mutex m_rateLock;
  int32_t m_firstCadenceStep;
  int32_t m_playDelay;        // "PlayDelay", frames
  int32_t m_playDelayScale;
  int32_t m_defaultSpeed;

  // Command state.
  MEDIACMD m_state;           // current transport state
  int32_t m_lastCmdValid;
  MEDIACMD m_lastCmd;

  // Channel masks.
  uint32_t m_videoChannels;
  uint32_t m_audioChannels;
  uint32_t m_dataChannels;
  uint32_t m_openVideo;
  uint32_t m_openAudio;
  uint32_t m_openData;
  uint32_t m_activeVideo;
  uint32_t m_activeAudio;
  uint32_t m_activeData;
  uint32_t m_maxAudioPairs;

  // Frame lists (producers add at the head, consumers take from the tail).
  d_List* m_recQ;
  d_List* m_playQ;
  d_List* m_audioRecQ[DEVIO_AUDIO_PAIRS];   // all null after construction
  d_List* m_audioPlayQ[DEVIO_AUDIO_PAIRS];  // entry 0 made by the constructor
  d_List* m_previewQ;
  // Set by a viewer's thread, read by the play thread at every frame.
  std::atomic<int32_t> m_previewWanted; // set when a viewer first asks for the preview
  std::atomic<uint32_t> m_previewAddMs; // clock value of the last preview picture added
  d_List* m_frameRecords;    // DevioFrameRecord, at most 600
  DevioFrameRecord m_curFrameRecord;
  uint32_t m_frameRecordValue;
  d_List* m_overlayTexts;    // DevioOverlayText
  AvFrameStatus m_frameStatus;
  AvFrameStatus m_frameStatus2;
  AvFrameStatus* m_curStatus; // points at m_frameStatus
  char m_statusText[DEVIO_STATUS_TEXT_BYTES]; // the status block's text pointer points here
  uint32_t m_statusTextLen;
  KV_CRITICAL_SECTION m_lock; // the board lock, taken before its play list's lock

  // Thumbnail cache (item 1000007).
  uint32_t m_thumbWidth;
  uint32_t m_thumbHeight;
  uint32_t m_thumbFlags;
  uint32_t m_thumbBytes;
  void* m_thumb;             // KVAlloc
  uint32_t m_thumbMs;
  uint32_t m_thumbPackedBytes;
  void* m_thumbPacked;       // KVAlloc

  // Records of the board.
  XJQSYSTEM m_sys;
  XJQVIDEO m_vid;
  XJQAUDIO m_aud;
  XJQINFO m_info;            // texts owned by the board (KVAlloc)
  DevioBitmapInfo m_overlayFormat;
  DevioBitmapInfo m_frameFormat; // pictures of preview frames

  // Video settings.
  uint32_t m_pendingSignalFormat;
  uint32_t m_signalFormat;
  uint32_t m_bits;
  uint32_t m_effBits;
  uint32_t m_bitDepth;
  uint32_t m_encodeFormat;
  uint32_t m_compressionFlags;
  uint32_t m_compression;
  uint32_t m_effCompression;
  uint32_t m_allowAltCompression;
  uint32_t m_codecFourCC;
  uint32_t m_f2Dominant;
  uint32_t m_alphaChromaSource;
  // Whether m_alphaChromaSource is a choice (found stored, set by item 730 or
  // a settings file) rather than the process default it started from; only a
  // choice is written back, so the default (2, a key) never returns from the
  // store as one. m_alphaChromaSourceDefault is the value taken by default.
  bool m_alphaChromaSourceChosen = false;
  uint32_t m_alphaChromaSourceDefault = 0;
  bool AlphaChromaSourceChosen() const
  {
    return m_alphaChromaSourceChosen || m_alphaChromaSource != m_alphaChromaSourceDefault;
  }
  uint32_t m_alphaMode;
  uint32_t m_enableStandardDef;
  uint32_t m_enableHighDef;
  uint32_t m_hdsdFormat;     // high x 2 | standard
  uint32_t m_vbNeverAllow;
  uint32_t m_vbEnabled;
  uint32_t m_vbSaveRaw;
  uint32_t m_vbWord;         // save x 2 | enabled
  uint32_t m_lutEnable;
  uint32_t m_lutLinear;
  uint32_t m_lutWord;        // linear x 2 | enable
  uint32_t m_rp215EncodeLine;
  uint32_t m_rp215AllowSearch;
  uint32_t m_playFlags;
  uint32_t m_recordFlags;
  uint32_t m_videoLinkMethod;
  uint32_t m_twoWire4k;
  uint32_t m_quality;
  uint32_t m_anamorphicSD;
  uint32_t m_sd16by9;
  uint32_t m_useAllFileTypes;
  uint32_t m_independentConfigs;
  char m_dropFrameLogName[KV_MAX_PATH];
  uint32_t m_vbiLineAdjust;
  int32_t m_vbiLineBase;
  int32_t m_vbiFirstLine;
  int32_t m_vbiLastLine;
  int32_t m_pictureOffset;
  int32_t m_frameBytesBase;
  int32_t m_frameOffset;
  uint32_t m_bitmapWord;
  uint32_t m_transferType;
  uint32_t m_overrideVideoSize;
  uint32_t m_videoSizeX;
  uint32_t m_videoSizeY;
  uint32_t m_videoSizeW;
  uint32_t m_videoSizeH;
  uint32_t m_videoType;
  uint32_t m_videoRate;
  uint32_t m_videoScale;

  // Timecode records. The type is set by commands while the play and scope
  // threads print timecodes with it: those read it through tcType().
  uint32_t m_tcType;
  uint32_t tcType() const { return __atomic_load_n(&m_tcType, __ATOMIC_RELAXED); }
  uint32_t m_tcSource;
  uint32_t m_vitcPrecedence[8];
  uint32_t m_ltcPrecedence[8];
  DevioTcRecord m_tc[DEVIO_TC_RECORDS];
  // A board whose own thread writes the records (a card's buffer callback)
  // publishes them with TcPublish, and the readers on other threads take
  // TcSnapshot: the records change together under m_tcLock, which nothing
  // else is taken under, so it cannot deadlock against the board's or the
  // translator's locks.
  void TcPublish(uint32_t first, const DevioTcRecord* records, uint32_t count);
  void TcSnapshot(DevioTcRecord out[DEVIO_TC_RECORDS]) const;
  // Records made from the owner's type as it was read (typeSeen): when a
  // command has set another since, the types it gave the records stand.
  void TcPublishSince(uint32_t first, const DevioTcRecord* records, uint32_t count, uint32_t typeSeen);
  // Record i's count and user bits; its type stays as it stands.
  void TcPublishCount(uint32_t i, int32_t value, int32_t userBits);
  mutable std::mutex m_tcLock;
  DevioAncBlock m_ancA;
  DevioAncBlock m_ancB;
  // The shared board's timecode (item 1042) and the two valid-type words
  // (items 1043, 1045) go the same way, under m_tcLock.
  DevioTcRecord m_tc7;
  int32_t m_tcExtra[2];
  void Tc7Publish(const DevioTcRecord& r);
  DevioTcRecord Tc7Snapshot() const;
  // The words whose bit is set in `which` (bit 0: word 0, bit 1: word 1).
  void TcExtraPublish(const int32_t words[2], uint32_t which);
  void TcExtraSnapshot(int32_t out[2]) const;

  // Audio.
  uint32_t m_audioBits;
  uint32_t m_audioRateSetting;
  uint32_t m_smpteDecodeChannel;  // 0 to 32
  uint32_t m_smpteEncodeChannel;  // 0 to 32
  uint32_t m_smpteEnabled;        // 0 or 3
  uint32_t m_smpteRegenerate;
  struct {
    int32_t armed;                // set up by SetupSmpteEmbedding
    uint32_t sampleRate;          // as a 16-bit value
    uint32_t bits;
    uint32_t channelBit;          // decode channel AND 1
    uint32_t tcType;
  } m_smpteSetup;
  uint32_t m_audioMapIn[DEVIO_AUDIO_MAP_ENTRIES];
  uint32_t m_audioMapOut[DEVIO_AUDIO_MAP_ENTRIES];
  int32_t m_loudMode[DEVIO_LOUD_GROUPS];
  int32_t m_loudParam[DEVIO_LOUD_GROUPS];
  int32_t m_loudChannels[DEVIO_LOUD_GROUPS];
  int32_t m_loudType[DEVIO_LOUD_GROUPS];
  float m_loudRef[DEVIO_LOUD_GROUPS];
  int32_t m_loudValue[DEVIO_LOUD_GROUPS];
  void* m_loudMeterA[DEVIO_LOUD_GROUPS];   // previous meter of the group
  void* m_loudMeterB[DEVIO_LOUD_GROUPS];   // current meter of the group
  char m_loudNameA[DEVIO_LOUD_GROUPS][13];
  char m_loudNameB[DEVIO_LOUD_GROUPS][13];
  int32_t m_pairLevelA[DEVIO_LOUD_GROUPS];
  int32_t m_pairLevelB[DEVIO_LOUD_GROUPS];
  uint32_t m_audioMonitor;
  uint32_t m_videoMonitor;
  uint32_t m_enableAudScrub;
  uint32_t m_videoInputCurrent;
  uint32_t m_videoOutputCurrent;
  uint32_t m_audioInputCurrent;
  uint32_t m_audioOutputCurrent;
  uint32_t m_videoInputAnalog;
  uint32_t m_videoOutputAnalog;

  // Attached objects and drawing.
  CAVCodec* m_codec;             // owned
  CWaveVector* m_scope;          // owned
  uint32_t m_scopeDeletes;       // scope engines the base has deleted (SetAudioInfo tells a surviving one)
  uint32_t m_scopeParam;
  AvHandle* m_audioMonitorHandle;
  AvHandle* m_videoMonitorHandle;
  uint32_t m_monitorGeneration{}; // the open of displayMonitor this board is counted in
  uint8_t m_ownsMonitor;
  void* m_netSender;             // network output sender of the network media library
  uint32_t m_showVitcLines;
  uint32_t m_maxFrameUnits;      // most output frames one queued entry may stand for
  std::atomic<uint32_t> m_superimpose; // read by the play thread at every frame
  uint32_t m_superimposeX;
  uint32_t m_superimposeY;
  uint32_t m_superimposeFont;
  uint32_t m_superimposeType;
  uint32_t m_textWidth;
  uint32_t m_textHeight;
  KVDrawSurface* m_overlayDraw;
  KVDrawSurface* m_markDraw;
  // A surface is bound to one picture at a time, and the burn-in passes run
  // on the play thread and on callers' threads (the thumbnail item): each
  // pass, and each change of a surface, holds this lock.
  std::recursive_mutex m_burnInLock;
  uint32_t m_markAlpha;          // 0 to 100
  uint32_t m_markX;
  uint32_t m_markY;
  uint8_t m_flag64023;
  uint32_t m_scopeViewA;
  uint32_t m_scopeViewB;
  uint32_t m_scopeViewC;
  uint32_t m_scopeViewD;
  uint32_t m_queueCapacity;
  uint32_t m_convertMode;
  uint32_t m_convertParam;
  int32_t m_vbSupported;
  int32_t m_value1100006;
  int32_t m_value1100022;
  DFRAME* m_freezeFrame;         // still picture, owned; under m_stillLock
  // The still is swapped by LoadStillFile on the caller's thread and used
  // by the still effects on the board's frame thread.
  std::mutex m_stillLock;
  DevioNamedValue m_namedValues[DEVIO_NAMED_VALUES];

  // Frame grab.
  char m_grabFormat[16];
  char m_grabPath[KV_MAX_PATH];  // non-empty: a grab is pending
  int32_t m_grabValue;

  // Serial control port.
  uint32_t m_comPort;
  uint32_t m_comProtocol;
  uint32_t m_comBaud;
  uint32_t m_comDataBits;
  uint32_t m_comParity;
  uint32_t m_comStopBits;
  int m_comHandle;               // descriptor, -1 when none

  // Record start and scan.
  uint32_t m_recordStartType;
  uint32_t m_recordStartTime;
  uint32_t m_recordStartDuration;
  uint32_t m_preferredScanType;
  uint32_t m_variCam;

  // Clip, clock and IP.
  char m_clipName[10];
  int32_t m_clipNameSet;
  int32_t m_clipIdle;
  int32_t m_testClip;
  std::atomic<int32_t> m_value300; // still mode: set by the caller, read on the frame thread
  char m_clockGrandMaster[KV_SHORT_PATH];
  int32_t m_clockDomain;
  int32_t m_nmosOverride;
  int32_t m_ipConfigLoaded;
  uint32_t m_ipVideoType;
  uint32_t m_ipConfigCount;
  DevioIpConfig m_ipConfig;
  char* m_deviceNames[DEVIO_DEVICE_NAMES]; // KVAlloc texts
  char m_infoText[DEVIO_INFO_TEXT_BYTES];

protected:
  // Settings helpers: read a value under key; with store, a missing value
  // takes def and is written back. Answer 0 when the value was present.
  int ReadDword(const char* key, const char* name, uint32_t* value, uint32_t def, bool store);
  int ReadDwordKeep(const char* key, const char* name, uint32_t* value); // missing: value kept
  // Builds m_cfgKey for a board number ("XJQ\Internal<n>").
  void BuildConfigKey(uint32_t boardNumber);

private:
  // SetMode's own handling, after the display monitor has been told.
  int32_t BaseMode(MEDIACMD* cmd);
  void InitDefaults();
  void ReadConstructorSettings();
  void ReadOpenSettings();
  void LoadStateLibrary();
  void FreeBoardResources();
};

// Board functions of the information records (devioinfo.cpp).
// Makes the overlay surface for m_frameFormat; answers the drawing layer's
// result (0 = made).
int32_t GetOverlayDraw(CDevio* board);
// Reads the logo settings and makes the logo surface (0 also when it exists).
int32_t LoadMarkSettings(CDevio* board, const XJQVIDEO* vid);
// Information records with owned texts: copy (texts duplicated with
// KVAlloc, the destination's old texts freed) and delete (texts freed, the
// record emptied).
void DevioInfoSet(XJQINFO* dst, const XJQINFO* src);
void DevioInfoDelete(XJQINFO* info);
// Resets an information record to the board's constructed state.
void DevioInfoReset(XJQINFO* info);
// Fills the format-flags word (pictureFlags) of a video record from its
// compression.
void DevioVideoFormatFlags(XJQVIDEO* vid);

// Monitor paths: closes the board's network output sender.
int32_t CloseNetSender(CDevio* board);

// Format helpers (devioutil.cpp): rate and scale of a signal format; 0 when
// the format is known. Period in milliseconds of a known format.
int32_t DevioSignalRateScale(uint32_t signalFormat, uint32_t* rate, uint32_t* scale);
double DevioSignalMsPerFrame(uint32_t signalFormat);
// Record file formats: text written for a format (null for a value not in
// the table) and the format a stored text reads as.
const char* DevioRecordFormatText(uint32_t format);
uint32_t DevioRecordFormatFromText(const char* text);

// ===========================================================================
// Interface layer: process settings, board creation, debug-level counters.

// Process settings of devio, re-read from the store at every avOpen and by
// avSetInfo (ReadProcessSettings). Keys under "XJQ\Advanced\DevIO" unless
// the table in devioprocess.cpp names another root.
struct DevioProcessSettings {
  uint32_t instrumentDevio, allowExperimental, disableProcBits;
  uint32_t disableIPVideo, noInternalAudioVideo, syncPhase;
  uint32_t disableWave, waveInDisable, disableASIO;
  uint32_t disableSDLAudio, disablePortAudio, disableAntex, disableDirectSound;
  uint32_t disableDVS, disableViewGraphics, disableDigiSuite, disableDVM, disableVGA, disableDCxNT;
  uint32_t disableAjaNtv4, disableVideoPump3, disableLinear, disableAVLinux, disableAVFoundation;
  uint32_t disableAVMxl, disableAVcdi, disableDigiServer, disableDigitalRapids;
  uint32_t disableMatrox, disableVFW, disableAjaKona, disableAVShMem, disableAVMediafile;
  uint32_t disableAVStream, disableMatroxFabric, disableMagewell, disableBlueFish444;
  uint32_t disableAVDirectShow, disableDecklink, disableUltrascope, disableDeltaCast;
  uint32_t disableAVNDI, disableScreenCap, forceAjaKonaSlave, disableWASAPI, disableDekTec;
  uint32_t disableAudio, disableVideo, tbc4, disableRealTime, enableAmbrelOut;
  uint32_t liveFrames, skipBoards, limitVideoEncodeFormat, limitCompressionType;
  uint32_t forceVGAFirst, productionMode, allowAudioReset, waveExtensible;
  uint32_t memoryPool, memoryPoolHi;
  uint32_t analogMonitorSDType, analogMonitorHDType, analogMonitorMethod, analogMonitorUpMode,
      analogMonitorDownMode;
  uint32_t processorMask, shiftPALOneFrame;
  uint32_t defaultBits, defaultChromaType, defaultCompression, defaultHoriz, defaultVert;
  uint32_t defaultProfileLevel, defaultStreamType, cineformQuality, proresQuality, xdcamQuality;
  uint32_t defaultSignalFormat, defaultAudioFrequency, defaultAudioBits, ntscIs480;
  uint32_t debugLevels;
  // Set by the library entry when the Bluefish family must stay off; while
  // set, "DisableBlueFish444" is not read from the store.
  uint32_t blueFishHeldOff;
  uint32_t startMs;      // clock at the first read
  int32_t readCount;     // reads so far
};
extern DevioProcessSettings g_devioSettings;

// Reads every process setting (storing defaults of missing values) and
// applies its rules. Answers 0.
int32_t ReadProcessSettings();

// Board creation. avOpen tries the board back-ends in one fixed order; each
// step of that order is a slot that a back-end fills with its factory.
// Back-ends that are not built leave their slot empty and the cascade goes
// on to the next step.
enum DevioBoardSlot : int32_t {
  DEVIO_SLOT_SHMEM,       // CAVShMem (name-driven)
  DEVIO_SLOT_STREAM,      // CStreamClass (name-driven)
  DEVIO_SLOT_FABRIC,      // CAVMatroxFabric (name-driven, "mtx:")
  DEVIO_SLOT_MEDIAFILE,   // CAVMediafile (name-driven)
  DEVIO_SLOT_AJA,         // CAjaKona
  DEVIO_SLOT_AJA_SLAVE,   // CAjaSlave
  DEVIO_SLOT_BLUEFISH,    // CBlueFish444
  DEVIO_SLOT_DECKLINK,    // CBMDeckLink
  DEVIO_SLOT_MATROX,      // CKVMatrox
  DEVIO_SLOT_DEKTEC,      // CDekTec
  DEVIO_SLOT_DELTACAST,   // CAVDeltaCast
  DEVIO_SLOT_MAGEWELL,    // CAVMagewellUSB
  DEVIO_SLOT_IPVIDEO,     // CKVIPVideo
  DEVIO_SLOT_DIRECTSHOW,  // CAvDirectShow
  DEVIO_SLOT_NDI,         // CKVAVNDI
  DEVIO_SLOT_SCREENCAP,   // CKVScreenCap
  DEVIO_SLOT_VGA,         // CVideoVGA2
  DEVIO_SLOT_WASAPI,      // CAudioWASAPI (PC audio)
  DEVIO_SLOT_ASIO,        // CAudioASIO (PC audio)
  DEVIO_SLOT_WAVE,        // CAudioWAVE (PC audio)
  DEVIO_SLOT_COUNT
};
// Makes a board object with the avOpen flags (PC audio boards ignore them).
typedef CDevio* (*DevioBoardFactory)(uint32_t flags);
// Optional presence test: false skips the step without making a board.
typedef bool (*DevioBoardProbe)(uint32_t flags);
// Fills (or, with a null factory, empties) a slot; -1 for a slot out of range.
int32_t DevioRegisterBoardKind(int32_t slot, DevioBoardFactory factory, DevioBoardProbe probe);
// Polls a worker thread's exit code up to polls times, pauseMs apart;
// true once it has ended (or there is none). Threads are never killed: a
// caller whose thread does not end logs it and decides to wait or let go.
bool DevioThreadEnded(KVHANDLE thread, const char* name, int polls, uint32_t pauseMs);
// True when text begins, without regard to case, with one of the names of
// list (separated by ';' or ','; spaces around names ignored; empty names
// never match).
bool DevioNameOnList(const char* list, const char* text);
bool DevioBoardKindRegistered(int32_t slot);

// The process-wide state of the interface layer.
struct DevioInterfaceState {
  AvHandle* processHandle;   // first handle opened while none was recorded
  float audioGain = 1.0f;    // item 203
  int32_t openCalls;         // avOpen calls past their checks, less avClose calls
  int32_t hardwareOpen;      // a board other than the display took a channel
  int32_t hardwareScanned;   // the CPU and PCI scan ran
  int32_t bannerLogged;
};
extern DevioInterfaceState g_devioApi;
// Held by avOpen up to its board opens, by avClose's count and by every
// settings read: opens come from several threads (the engine opens its
// output beside its loader's board opens) and share the scan, the open count
// and the settings. Never held while board code runs.
std::recursive_mutex& DevioOpenLock();
// The process-wide display monitor lent for one call (counted as a user, so
// no board's close frees it meanwhile); null when none is open. Each
// borrowed handle goes back once.
AvHandle* DevioBorrowDisplayMonitor();
void DevioReturnDisplayMonitor(AvHandle* h);
// The window the next display monitor opens in, set from mode commands on
// any board's thread.
void DevioSetMonitorWindow(void* window);
// The start word of a monitor-on block (item 64000) whose end word names the
// caller's video surface, as the display board's item 64001 takes it.
constexpr int32_t DEVIO_SURFACE_MARK = 0x56020000;
// The surface the next display monitor shows its pictures in (0: none, the
// monitor's own window shows them), from the block that switches it on;
// answers it.
uint32_t DevioSetMonitorSurface(const MEDIACMD* monitorOn);
// Names surface (not 0) to an open display monitor, as the caller that owns
// it names it to the display board (item 64001).
void DevioNameMonitorSurface(AvHandle* monitor, uint32_t surface);

// The network output of a handle, the one table every path uses: filled
// from the network media library when devio is loaded (tests put their own
// entries in); each may be null, and the output is then off.
struct DevioNetIOServices {
  // KVNetIO_AmbrelOpen(settings number, records, uncompressed code, error
  // text of at least 256 bytes or null).
  void* (*ambrelOpen)(uint32_t settingsNumber, const XJQVIDEO* vid, const XJQAUDIO* aud, const XJQINFO* info,
                      uint32_t fourcc, char* errorText);
  // kvnetioAddVideo/kvnetioAddAudio: with flags 0 the library copies the
  // frame and the caller keeps it.
  int32_t (*addVideo)(void* sender, DFRAME* frame, uint32_t flags);
  int32_t (*addAudio)(void* sender, DFRAME* frame, uint32_t pair, uint32_t flags);
  int32_t (*closeSender)(void* sender);
};
extern DevioNetIOServices g_devioNetIO;

// Debug-level counters: named 32-bit counters, printed by a board's
// periodic thread when they are worth showing at the process debug level.
int32_t DevioDebugListInit();
void DevioDebugListClose();
int32_t AddDebugLevelCounter(const char* name, int32_t level, uint32_t* counter);
int32_t RemoveDebugLevelCounter(uint32_t* counter);
int32_t DebugLevelPrint(const char* prefix);

// Host options: whether the hosting program is of a kind (settings under
// "XJQ\Advanced\DevIO", read once per process).
bool IsScopeHostProcess();
bool IsInterfaceScopeProcess();
bool IsPreviewHostProcess();
bool IsStreamingProcess();
bool IsTranscoderProcess();

// Library entry and device discovery.
// Logs the processor name (from cpuinfo) and the PCI devices (from the
// sysfs folder pciRoot); null paths take /proc/cpuinfo and
// /sys/bus/pci/devices. Answers 0.
int32_t ScanHardware(const char* cpuinfo = nullptr, const char* pciRoot = nullptr);
// Folder of libdevio.so itself, with a trailing '/' ("" when unknown).
const char* DevioModuleDir();

// Handles of the interface layer (devio.cpp). DevioHandleNew makes a
// zero-filled handle and records it as the process-wide handle when none
// is; DevioHandleFree frees one (clearing the process-wide handle when it
// is that one). DevioHandleCount adds the handle to the open-handle count
// (and, with preview, the preview-handle count); avClose takes off exactly
// what was added.
AvHandle* DevioHandleNew();
void DevioHandleFree(AvHandle* handle);
void DevioHandleCount(AvHandle* handle, bool preview);
// The open handle a routing entry's value names (its address), or null.
// Called under the routing lock: avClose takes a handle out of reach under
// that lock, so the handle answered stays open until the lock is released.
AvHandle* DevioRouteHandle(int64_t value);
// First board of the video (video true) or audio list whose channel word
// shares a bit with mask; null when none does before the list's end.
CDevio* DevioFirstBoard(AvHandle* handle, uint32_t mask, bool video);
