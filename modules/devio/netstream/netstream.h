// CStreamClass: the network-stream input board. It shows a live network
// stream (SRT, RIST, RTP, UDP, TCP, NDI, SDI, browser streaming) as if it
// were a capture board: the transport library receives and decodes the
// stream behind its wxt* entries, and the board's stream thread pulls the
// decoded frames out of it into the monitor paths (display monitor, scope,
// preview, audio meters). It delivers nothing through the record queue.
//
// The transport library is loaded at run time, by absolute path from
// devio's own folder, never by bare name; while it is missing the board
// does not open (the source is unavailable).
#pragma once

#include <string>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "avframequeue.h"
#include "deviobase.h"

#define STREAM_URL_BYTES 4096u
#define STREAM_TRANSPORT_LIBRARY "libwexltransport.so"

// The entries of the transport library.
extern "C" {
typedef void* (*WxtOpenFn)(void);
typedef int32_t (*WxtCloseFn)(void** handle);
// receiver: a QObject with the slots onUpdateMsCaptured(uint64_t),
// onUpdateBytesCaptured(uint64_t) and onUpdateState(QString).
typedef int32_t (*WxtConnectFn)(void* handle, void* receiver);
typedef int32_t (*WxtSetInputStreamFn)(void* handle, int32_t protocol, const char* host, int32_t port,
                                       const char* options);
typedef int32_t (*WxtCaptureFn)(void* handle, int32_t enable, const char* address, int32_t port, const char* folder,
                                const char* name, const char* extension, const char* timecodeSource,
                                const char* startTime, const char* stopTime, int32_t spare, int32_t flag,
                                int32_t streamIndex);
typedef int32_t (*WxtStopFn)(void* handle);
typedef int32_t (*WxtStateFn)(void* handle);
typedef int32_t (*WxtGetFrameFn)(void* handle, int32_t kind, int32_t index, DFRAME** frame);
typedef int32_t (*WxtGetInfoFn)(void* handle, XJQVIDEO* vid, XJQAUDIO* aud, XJQSYSTEM* sys, int32_t unused);
typedef int32_t (*WxtGetBufferLevelsFn)(void* handle, int32_t* video, int32_t* compressed, uint32_t* audio,
                                        int32_t* ancillary);
typedef int32_t (*WxtSetOutputFn)(void* handle, uint32_t videoFourCC, uint32_t audioBits);
typedef int32_t (*WxtGetTableFn)(void* handle, uint8_t* buffer, int32_t* size);
// text: STREAM_EVENT_TEXT_BYTES bytes.
typedef int32_t (*WxtGetEventInfoFn)(void* handle, int64_t* sequence, int64_t* time, char* text, int32_t* value);
}
#define STREAM_EVENT_TEXT_BYTES 4096u

// Transport states (wxtState).
enum : int32_t {
  WXT_IDLE = 0,
  WXT_ACTIVE = 1,
  WXT_CONNECTION_PENDING = 2,
  WXT_CLOSING = 3,
  WXT_DISCONNECTED = 4,
  WXT_CAPTURE_PENDING = 5,
  WXT_SOURCE_PENDING = 6,
  WXT_ERROR = 7,
  WXT_NOT_FOUND = 8,
  WXT_INVALID = 9,
};

// Process-wide binding: one library, fourteen entries, all or none.
struct WexlTransportBinding {
  void* library;
  WxtOpenFn wxtOpen;
  WxtCloseFn wxtClose;
  WxtConnectFn wxtConnect;
  WxtSetInputStreamFn wxtSetInputStream;
  WxtCaptureFn wxtCapture;
  WxtStopFn wxtStop;
  WxtStateFn wxtState;
  WxtGetFrameFn wxtGetFrame;
  WxtGetInfoFn wxtGetInfo;
  WxtGetBufferLevelsFn wxtGetBufferLevels;
  WxtSetOutputFn wxtSetOutput;
  WxtGetTableFn wxtGetPAT;
  WxtGetTableFn wxtGetPMT;
  WxtGetEventInfoFn wxtGetEventInfo;
};
extern WexlTransportBinding g_wexl;

// Binds the library once per process: 0 when all fourteen entries are
// there, -1 otherwise (a later call tries again).
int32_t BindWexlTransport();
// Tests: the absolute path of the library to bind instead of devio's own
// folder; null restores it. A relative path is refused (-1).
int32_t StreamSetTransportLibrary(const char* absolutePath);
// Drops the entries (the library stays loaded) so the next bind resolves
// them again.
void StreamUnbindTransport();

// Protocol codes of wxtSetInputStream.
enum : int32_t {
  STREAM_PROTO_NONE = 0,
  STREAM_PROTO_RTP = 1,
  STREAM_PROTO_UDP = 2,
  STREAM_PROTO_SRT = 8,
  STREAM_PROTO_SDI = 9,
  STREAM_PROTO_RIST = 11,
  STREAM_PROTO_BROWSER = 12,
  STREAM_PROTO_NDI = 13,
  STREAM_PROTO_TCP = 15,
  STREAM_PROTO_OMT = 16,
};

// The parts of a source name. Texts that do not fit, and ports that are
// not a number from 0 to 65535, are refused rather than cut or wrapped.
struct StreamUrlParts {
  int32_t protocol = STREAM_PROTO_NONE;
  char host[STREAM_URL_BYTES] = {};
  char options[STREAM_URL_BYTES] = {};
  uint32_t port = 0;
};
// productScheme: the streaming product's own scheme prefix ("" or null for
// none). False (with the parts emptied, protocol 0) for an unknown prefix,
// a name without ':' (but for omt), or a bad port.
bool ParseStreamUrl(const char* url, const char* productScheme, StreamUrlParts* out);

// The clock of the stream thread; tests shorten its waits.
struct StreamClock {
  uint32_t (*nowMs)(void* context);
  void (*sleepMs)(void* context, uint32_t ms);
  void* context;
};

class CStreamClass : public CDevio, public CAVFrameQueue {
public:
  explicit CStreamClass(uint32_t openFlags);
  ~CStreamClass() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t mask) override;
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;

  // The stream thread's routine and its parts.
  void StreamThread();
  void RefreshStreamInfo();
  // The text of item 60003: format word, channel counts and signal format.
  static std::string DescribeBoard(const XJQVIDEO& vid, uint64_t videoChannels, uint64_t audioChannels,
                                   uint32_t signalFormat);
  // Starts the stream thread unless one runs; stops it and waits for it.
  void StartStreamThread();
  void StopStreamThread();
  bool StreamThreadRunning() const { return m_thread != nullptr; }

  void SetClock(const StreamClock& clock) { m_clock = clock; }

  char m_url[STREAM_URL_BYTES];
  std::atomic<int32_t> m_threadRunning{1};
  uint32_t m_threadId = 0;
  KVHANDLE m_thread = nullptr;
  uint32_t m_currentSignalFormat = 0;
  void* m_transport = nullptr;
  int32_t m_protocol = 0;
  char m_host[STREAM_URL_BYTES];
  char m_options[STREAM_URL_BYTES];
  uint32_t m_port = 0;
  std::atomic<uint32_t> m_lastFrameMs{0};
  uint32_t m_passes = 0;               // frame passes of the stream thread (log pacing)
  uint32_t m_framesTaken = 0;          // video frames pulled from the transport
  // The stream thread changes the format records, the monitor and the
  // transport state while callers' mode commands read and set them. Taken
  // before any board lock; never held while the stream thread is joined.
  std::mutex m_infoLock;

private:
  void FramePass();
  uint32_t NowMs() { return m_clock.nowMs(m_clock.context); }
  // Sleeps in short steps, ending early once the thread is told to stop.
  void SleepMs(uint32_t ms)
  {
    while (ms && m_threadRunning) {
      const uint32_t step = ms < 25 ? ms : 25;
      m_clock.sleepMs(m_clock.context, step);
      ms -= step;
    }
  }
  StreamClock m_clock;
};

// The signal-format table of OpenVideo: picture and rate; false for codes
// outside it (720 x 486 at 30000/1001).
bool StreamSignalFormatSize(uint32_t signalFormat, uint32_t* width, uint32_t* height, uint32_t* rate,
                            uint32_t* scale);
