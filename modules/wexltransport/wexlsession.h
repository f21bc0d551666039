// WexlTransportBaseClass: a capture sink that opens its own input from a
// source name and runs its receive loop on a capture thread of its own:
// SRT (caller, listener, rendezvous; libsrt), UDP and RTP carrying a
// transport stream (payload 33), unicast or multicast with source-specific
// join and interface, and RIST (simple, main or advanced profile, with
// secret and aes-type; librist). The loop tests its stop flag at least every 100 ms;
// stopping sets the flag and joins the thread. A broken connection is taken
// up again (listener: the next caller; caller: a new attempt each second)
// and the stream restarts from a key picture.
//
// Received bytes are not taken apart on the receiving thread: the loops
// hand them to the add-data thread "WexlCode::ThreadedAddData", which feeds
// the sink in their order (a new connection's restart among them), so a
// slow demultiplexer never holds up the socket. Bytes that arrive while it
// is busy are gathered into one element; closing the session hands on
// everything received before the thread ends.
//
// WexlTransportReader: the session through which the media plug-in reads:
// every picture and the decoded sound are kept in locked queues.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "descriptionfile.h"
#include "wexlflowsdp.h"
#include "wexlsink.h"
#include "wexlurl.h"

class QByteArray;
class TaskScheduler;
class UsageEnvironment;
class Groupsock;
class FramedSource;
class RTPSource;
class RTSPClient;
class SIPClient;
class MediaSession;
class MediaSubsession;
struct rist_ctx;
struct rist_peer;
struct rist_oob_block;

namespace wexl {

// The state of a live network source, in the numbering the reader reports
// and the media plug-in shows (StreamChanging is the plug-in's own: a
// stream whose format changed, until the next state the reader reports).
enum class WexlSourceState : int32_t {
  NoConnection = 0,
  Reconnecting = 1,
  OpeningConnection = 2,
  StreamIdentified = 3,
  StreamDecodingVideo = 4,
  FoundVideo = 5,
  StreamDecodingAudio = 6,
  StreamBuffering = 7,
  Connected = 8,
  ConnectError = 9,
  StreamError = 10,
  StreamChanging = 11,
};

enum NetState : int32_t {
  kNoConnection = int32_t(WexlSourceState::NoConnection),
  kReconnecting = int32_t(WexlSourceState::Reconnecting),
  kOpeningConnection = int32_t(WexlSourceState::OpeningConnection),
  kStreamIdentified = int32_t(WexlSourceState::StreamIdentified),
  kStreamDecodingVideo = int32_t(WexlSourceState::StreamDecodingVideo),
  kStreamBuffering = int32_t(WexlSourceState::StreamBuffering),
  kConnected = int32_t(WexlSourceState::Connected),
  kConnectError = int32_t(WexlSourceState::ConnectError),
  kStreamError = int32_t(WexlSourceState::StreamError),
  kStreamChanging = int32_t(WexlSourceState::StreamChanging),
};

// Details of a ConnectError beyond SRT's reject reasons (which end at 16):
// a RIST sender whose packets this side cannot decrypt (the secrets
// differ), or one that encrypts while this side has no secret.
enum RistKeyFault : int32_t {
  kRistWrongSecret = 1001,
  kRistSecretRequired = 1002,
};

// Settings of the network sources, under this key of the shared store.
constexpr const char* kWexlSettingsKey = "Brantor\\PlugIns\\Wexl";


// libsrt started once for the process while any session uses it.
bool SrtLibraryAcquire();
void SrtLibraryRelease();
int32_t SrtLibraryUsers();

// What a description file was when looked at: a save in place or over it
// (a new inode) changes it.
using DescriptionStamp = descriptionfile::Stamp;

class WexlTransportBaseClass : public TransportTranslateSink {
public:
  WexlTransportBaseClass();
  ~WexlTransportBaseClass() override;

  // Sets the input up from the name; false (logged, the name's secrets
  // masked) when it cannot be received. Opens sockets but receives nothing.
  bool setSession(const char* url);
  // Starts the capture thread.
  void initiateSession();
  // Stops the receive loop and joins its thread, then hands on the units
  // still being gathered that are whole (FlushStream); idempotent.
  void closeSession();
  // Whether the receive loop has ended by itself or been stopped (an RTSP
  // or SIP session whose senders ended it).
  bool receiveEnded() const { return m_receiveEnded.load(); }

  int32_t kind() const { return m_url.kind; }
  // The source state and its detail (the SRT rejection reason of a
  // connection error).
  int32_t netState(int32_t* detail) const;
  const std::string& maskedName() const { return m_masked; }
  uint64_t bytesReceived() const { return m_bytes.load(); }
  // An ST 2110 / ST 2022-6 source whose receiver takes its flows through
  // Rivermax (not the receive modules).
  bool flowsOverRivermax() const;

  // How long an SRT source may stay unconnected (at the start, or after it
  // went) before the loop ends with the state StreamError and
  // kSrtUnableToConnect or kSrtDisconnectedTooLong; 0 for ever. Set before
  // initiateSession.
  void setConnectLimitMs(uint32_t ms) { m_connectLimitMs = ms; }
  static constexpr uint32_t kSrtUnableToConnect = 0xEFFFE001u, kSrtDisconnectedTooLong = 0xEFFFE024u;

  // How long an RTSP session (read, or recorded into a movie) waits for
  // each answer of its server before it fails (10 s unless set; 0 sets it
  // back). For every session opened after the call.
  static void setRtspAnswerLimitMs(uint32_t ms);
  static uint32_t rtspAnswerLimitMs();

  // The out-of-band answer to a RIST peer's authentication: an IPv4 packet
  // (protocol 252, identification 54321) from `source` to `destination`
  // (host order) carrying `text` (at most 199 characters). Its checksum is
  // the ones' complement of the sum of every byte taken as signed, folded
  // twice (the peers' own rule, not the IPv4 one).
  static std::vector<uint8_t> RistAuthMessage(const std::string& text, uint32_t source, uint32_t destination);
  // librist's callbacks: a peer authenticated (the answer is sent to it),
  // gone (nothing to do), an out-of-band packet received (logged when it
  // is one of these messages).
  static int RistAuthConnect(void* arg, const char* peerAddress, uint16_t peerPort, const char* localAddress,
                             uint16_t localPort, rist_peer* peer);
  static int RistAuthDisconnect(void* arg, rist_peer* peer);
  static int RistOobCallback(void* arg, const rist_oob_block* block);

  // libsrt's log handler for the process (installed while the library is
  // started): the line goes to the live session opened last, or to the
  // process log when none is open.
  static void SrtLogHandler(void* context, int level, const char* file, int line, const char* area,
                            const char* message);
  // The last line of libsrt or librist this session took, and how many.
  std::string lastLibraryLine() const;
  uint32_t libraryLines() const { return m_libraryLines.load(); }
  // An event of the session (the capture sinks keep them for the C
  // interface); the base keeps none.
  virtual void AddEvent(const char* /*text*/) {}

  // A PNG of the newest preview (getFramePreview), made smaller (a width of
  // 1920 or more by 12, 1280 or more by 4, 640 or more by 2), into `png`,
  // and its size. The full picture carries the texts "pts" (the stamp of
  // the last picture received, 90 kHz) and "tc" (its timecode); every PNG
  // "preview-ms" (the preview's time). With no new picture the last one is
  // given again. False, `png` untouched, with previews off or none yet.
  bool preview(QByteArray* png, int32_t* width, int32_t* height);

protected:
  void setNetState(int32_t state, int32_t detail = 0);
  // The code of a failed write of a recording sink (0 none). The SRT loop
  // ends on one unless the setting SrtKeepReceivingOnWriteError is 1.
  virtual int32_t WriteErrorCode() const { return 0; }
  // The picture format of a TCP or OMT source changed: a recording sink
  // finishes its file and continues into a new one (false when it cannot);
  // the base records nothing and takes the new format as it comes.
  virtual bool ContinueInNewFile() { return true; }
  // TCP and OMT sources are read through their media plug-ins; the
  // session a plug-in itself reads through refuses them.
  virtual bool TakesPluginSources() const { return true; }
  // Whether an RTSP or SIP session's sound goes on before its first key
  // picture; a recording begins with the pictures.
  virtual bool UnitsBeforeFirstPicture() const { return true; }

private:
  void run();
  void srtLoop();
  // The preview's state (preview(), the caller's thread).
  std::mutex m_previewLock;
  uint32_t m_previewMs = 0;
  int32_t m_previewWidth = 0, m_previewHeight = 0;
  int32_t m_lastPreviewWidth = 0, m_lastPreviewHeight = 0;
  std::vector<uint8_t> m_lastPreview;  // RGB32, the whole picture
  void datagramLoop();
  void ristLoop();
  // ST 2110 / ST 2022-6 ("s2110://" or "s2022://" and the path of the
  // session description, or the description itself): the network
  // receiver of its flows, made by setSession; the loop hands each
  // picture (v210) and its sound to the sink until stopped.
  bool openFlowSource(const char* url);
  void flowLoop();
  void closeFlowSource();
  // The receiver of the given flows, null (logged) when none can be made.
  void* makeFlowReceiver(const FlowDescription& flows);
  FlowDescription m_flows;
  void* m_receiver = nullptr;
  // Guards m_receiver where the caller's thread looks at it while the loop
  // may replace it for an edited description.
  mutable std::mutex m_receiverLock;
  // The description's file (empty when the name held the description
  // itself) and what it was when read: the loop follows it when edited.
  std::string m_flowsPath;
  DescriptionStamp m_flowsStamp;
  std::vector<int32_t> m_sound32;  // 24-bit sound widened for the sink
  // TCP ("tcp://host:port", kvx_tcp) and OMT ("omt://name", kvx_omt):
  // the source opened through the media host by setSession; the loop
  // reads each picture and its pairs uncompressed and hands them to the
  // sink, continuing into a new file when the picture format changes.
  bool openTcpOmtSource(const char* url);
  void tcpOmtLoop();
  void closeTcpOmtSource();
  void* m_source = nullptr;  // MFHANDLE
  static int RistLog(void* arg, int level, const char* msg);
  // A line of libsrt or librist for this session: its event and log line.
  void libraryLine(const char* event, const char* logLine);
  bool openDatagramSource();
  // RTSP and SIP: the description's first H.264 video and first AAC
  // ("mpeg4-generic") sound, received as elementary-stream units. RTSP:
  // DESCRIBE, SETUP of each, PLAY. SIP: INVITE offering both on free port
  // pairs (from 8000, or the name's "port="), ACK. False (logged, the
  // name's secrets masked, everything released) when the far end cannot
  // be reached, refuses, never answers or describes nothing receivable.
  bool openRtspSession(const char* url);
  bool openSipSession(const char* url);
  // Initiates the taken subsessions and hands their streams to the sink.
  bool takeSubsessions(const std::string& why);
  // Receives the units until stopped or every sender has said BYE, then
  // ends the session with the far end (TEARDOWN or BYE).
  void unitLoop();
  static void onSenderBye(void* self);
  // The media session, its subsessions and the RTSP or SIP client.
  void releaseMediaSession();
  void deliverUnit(bool video, const uint8_t* data, size_t size, uint64_t pts);
  // Releases the live555 objects; the thread has ended.
  void clearSession();
  int srtConfigure(int sock);
  // Waits up to `ms` unless stopped; false when stopped.
  bool pause(int ms);
  // The receive loops' way into the sink: bytes, and the start of a new
  // connection, in their order, through the add-data thread (directly when
  // it could not be started). `wake` false: more follows at once (the rest
  // of a batch of datagrams), so the add-data thread is woken by the last.
  void deliver(const uint8_t* data, size_t size, bool wake = true);
  void deliverRestart();
  // The sender went (silent, or its connection gone): the stream ended, and
  // the units it left whole are handed on (FlushStream), in the data's order.
  void deliverEnd();
  // closeSession; the destructor's without the hand-on (a derived sink's
  // part is gone by then).
  void stopSession(bool handOn);
  void startAddData();
  // Hands on what is still waiting, then ends the add-data thread.
  void stopAddData();
  void addDataThread();

  struct DataElem {
    std::vector<uint8_t> bytes;
    bool restart = false;  // RestartStream, in the data's order
    bool end = false;      // FlushStream, in the data's order
    int8_t unit = -1;      // an elementary-stream unit: 0 video, 1 sound
    uint64_t pts = 0;      // of the unit
  };
  static constexpr size_t kDataElemBytes = 13160;  // 70 packets
  std::mutex m_dataLock;
  std::condition_variable m_dataReady;
  std::deque<DataElem> m_dataList;  // under m_dataLock
  DataElem m_working;               // under m_dataLock: gathering
  bool m_dataStop = false;          // under m_dataLock
  std::atomic<bool> m_addDataRunning{false};
  std::thread m_addData;

  SourceUrl m_url;
  std::string m_masked;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  // The datagram kinds (RTP, UDP) run on live555: made by setSession, their
  // event loop run by the capture thread until the watch byte is set.
  TaskScheduler* m_scheduler = nullptr;
  UsageEnvironment* m_env = nullptr;
  Groupsock* m_rtpGroupsock = nullptr;  // UDP's one groupsock too
  Groupsock* m_rtcpGroupsock = nullptr;
  FramedSource* m_inputSource = nullptr;
  RTPSource* m_rtpSource = nullptr;     // m_inputSource for RTP
  RTSPClient* m_rtspClient = nullptr;
  SIPClient* m_sipClient = nullptr;
  MediaSession* m_mediaSession = nullptr;
  MediaSubsession* m_videoSub = nullptr;  // of m_mediaSession, taken
  MediaSubsession* m_audioSub = nullptr;
  unsigned m_byes = 0;                    // senders that said BYE
  std::atomic<char> m_watch{1};
  bool m_srtStarted = false;
  std::atomic<int32_t> m_state{kNoConnection}, m_detail{0};
  std::atomic<bool> m_receiveEnded{false};
  std::atomic<uint64_t> m_bytes{0};
  bool m_everConnected = false;
  bool m_loggedPayload = false;
  bool m_keepOnWriteError = true;
  std::atomic<uint32_t> m_connectLimitMs{300000};
  rist_ctx* m_ristCtx = nullptr;    // set before the receiver starts, cleared after it ended
  rist_peer* m_ristPeer = nullptr;
  std::atomic<int32_t> m_ristKeyFault{0};  // from librist's lines: kRistWrongSecret ...
  mutable std::mutex m_libraryLock;
  std::string m_lastLibraryLine;
  std::atomic<uint32_t> m_libraryLines{0};
};

struct QueuedFrame {
  std::vector<uint8_t> data;
  uint32_t flags = 0;       // picture type
  uint64_t pts = 0, dts = 0;
  uint32_t number = 0;      // running count since the session began
  uint32_t timecode = kNoTimecode;  // frame count of timecodeType
  int32_t timecodeType = -1;
  uint32_t userBits = 0;
  // Reads still to hand this frame out (2 to 4: each read hands a copy and
  // the frame stays the oldest; otherwise it is handed out once).
  uint32_t framesLeft = 0;
};

class WexlTransportReader : public WexlTransportBaseClass {
public:
  // Sets up and starts a session; null when the name cannot be received.
  static WexlTransportReader* createNew(const char* url, std::string* error = nullptr);
  ~WexlTransportReader() override;

  // The oldest picture; false when none is queued.
  bool ReadFrameVideo(QueuedFrame* out);
  // Waits up to `ms` for a picture to be queued; whether one is.
  bool WaitFrameVideo(uint32_t ms);
  size_t videoFrameCount() const;
  // Sound of stereo pair `pair` (stream 0's pairs, then stream 1's, ...)
  // from the time of the first picture read on: up to `frames` stereo
  // 16-bit sample frames; the count copied.
  uint32_t ReadAudio(int16_t* out, uint32_t frames, uint32_t pair = 0);
  size_t audioFrameCount(uint32_t pair = 0) const;
  bool haveSeenAudio() const { return m_seenAudio.load(); }
  // Frames to hold before the source counts as streaming.
  void setFramesToBuffer(uint32_t n) { m_framesToBuffer = n; }
  // The source state as the plug-in shows it: SRTGetNetState with the
  // state last reported.
  int32_t getNetStatus(int32_t* detail) const;
  // The source state; `current` is the caller's state (7 or 8: streaming
  // needs the frames to buffer once), *code the detail of an error.
  int32_t SRTGetNetState(int32_t current, int32_t* code) const;
  // Queue levels: pictures queued, sound units queued, and the largest and
  // smallest presentation time of the queued pictures (90 kHz). Each
  // pointer may be null.
  bool GetStreamStats(int32_t* video, int32_t* audio, uint64_t* largest, uint64_t* smallest) const;
  // Walks the sound units of pair `stream` from the oldest: *first and
  // *last end at the newest unit's time, *count is the units. A gap of
  // more than two frame periods (`frameTicks`, 90 kHz) between neighbours
  // is logged. False for a pair the reader does not hold.
  bool GetQInfo(uint32_t stream, uint64_t* first, uint64_t* last, int32_t* count, uint64_t frameTicks) const;
  // Whether the sound queued holds a unit within 1.25 frame periods of the
  // oldest queued picture (false without either); what does not match is
  // logged.
  bool HaveAudioForVideo() const;
  // Drops whole groups of pictures from the oldest end while more than
  // `keep` frames are queued; the frames left.
  size_t ClearFramesVideo(size_t keep);

protected:
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                         uint64_t dts) override;
  int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) override;
  int32_t SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                             uint64_t pts) override;
  bool WantsAudioStream(uint32_t stream) const override { return stream < kMaxAudioStreams; }
  size_t QueuedVideoFrames() const override { return videoFrameCount(); }
  size_t QueuedAudioUnits(uint32_t stream) const override;
  // Puts a frame at the newest end of the video queue.
  int32_t QueueFrameVideo(QueuedFrame&& f);
  // The reader plug-in's session: a tcp:// or omt:// name is read by its
  // own plug-in, not through this one.
  bool TakesPluginSources() const override { return false; }
  WexlTransportReader() = default;

private:
  static constexpr size_t kVideoBacklog = 5000;  // pictures kept for a reader that does not read

  mutable std::mutex m_videoLock, m_audioLock;
  std::condition_variable m_videoQueued;
  std::deque<QueuedFrame> m_video;
  struct SoundUnit {
    uint64_t pts;
    uint32_t frames;  // not yet read
  };
  // The sound of one stereo pair of one stream (slot stream x 4 + pair).
  struct PairQueue {
    std::deque<int16_t> audio;     // interleaved stereo
    std::deque<SoundUnit> units;   // the units `audio` holds, oldest first
    uint64_t pts = 0;              // of the oldest queued sample
    uint32_t rate = 48000;
    bool aligned = false;          // sound cut to the first picture read
    void consume(size_t frames);
    // The queue starts at `pts`, cut or led by silence.
    void dropBefore(uint64_t pts);
  };
  static constexpr uint32_t kPairSlots = kMaxAudioStreams * kMaxPairsPerStream;
  PairQueue m_pairs[kPairSlots];  // under m_audioLock
  // The queue of host pair `pair`; null while it is not known.
  const PairQueue* queueOf(uint32_t pair) const;
  PairQueue* queueOf(uint32_t pair) { return const_cast<PairQueue*>(static_cast<const WexlTransportReader*>(this)->queueOf(pair)); }
  uint64_t m_firstReadPts = 0;
  bool m_haveFirstRead = false;
  std::atomic<bool> m_seenAudio{false};
  uint32_t m_counter = 0;
  std::atomic<uint32_t> m_framesToBuffer{2};
  // The queue held the frames to buffer once since the stream began: a
  // reader taking every picture as it comes keeps it short, and the source
  // is streaming all the same.
  mutable std::atomic<bool> m_filled{false};
  mutable std::atomic<int32_t> m_reported{kNoConnection};
};

}  // namespace wexl
