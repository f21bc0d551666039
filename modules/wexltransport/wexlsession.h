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

#include "wexlsink.h"
#include "wexlurl.h"

class TaskScheduler;
class UsageEnvironment;
class Groupsock;
class FramedSource;
class RTPSource;

namespace wexl {

// Source state codes the reader reports (the plug-in's numbering).
enum NetState : int32_t {
  kNoConnection = 0,
  kReconnecting = 1,
  kOpeningConnection = 2,
  kStreamIdentified = 3,
  kStreamDecodingVideo = 4,
  kStreamBuffering = 7,
  kConnected = 8,
  kConnectError = 9,
  kStreamError = 10,
};

// libsrt started once for the process while any session uses it.
bool SrtLibraryAcquire();
void SrtLibraryRelease();
int32_t SrtLibraryUsers();

class WexlTransportBaseClass : public TransportTranslateSink {
public:
  WexlTransportBaseClass();
  ~WexlTransportBaseClass() override;

  // Sets the input up from the name; false (logged, the name's secrets
  // masked) when it cannot be received. Opens sockets but receives nothing.
  bool setSession(const char* url);
  // Starts the capture thread.
  void initiateSession();
  // Stops the receive loop and joins its thread; idempotent.
  void closeSession();

  int32_t kind() const { return m_url.kind; }
  // The source state and its detail (the SRT rejection reason of a
  // connection error).
  int32_t netState(int32_t* detail) const;
  const std::string& maskedName() const { return m_masked; }
  uint64_t bytesReceived() const { return m_bytes.load(); }

protected:
  void setNetState(int32_t state, int32_t detail = 0);

private:
  void run();
  void srtLoop();
  void datagramLoop();
  void ristLoop();
  static int RistLog(void* arg, int level, const char* msg);
  bool openDatagramSource();
  // Releases the datagram kinds' live555 objects; the thread has ended.
  void clearSession();
  int srtConfigure(int sock);
  // Waits up to `ms` unless stopped; false when stopped.
  bool pause(int ms);
  // The receive loops' way into the sink: bytes, and the start of a new
  // connection, in their order, through the add-data thread (directly when
  // it could not be started).
  void deliver(const uint8_t* data, size_t size);
  void deliverRestart();
  void startAddData();
  // Hands on what is still waiting, then ends the add-data thread.
  void stopAddData();
  void addDataThread();

  struct DataElem {
    std::vector<uint8_t> bytes;
    bool restart = false;  // RestartStream, in the data's order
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
  std::atomic<char> m_watch{1};
  bool m_srtStarted = false;
  std::atomic<int32_t> m_state{kNoConnection}, m_detail{0};
  std::atomic<uint64_t> m_bytes{0};
  bool m_everConnected = false;
  bool m_loggedPayload = false;
};

struct QueuedFrame {
  std::vector<uint8_t> data;
  uint32_t flags = 0;       // picture type
  uint64_t pts = 0, dts = 0;
  uint32_t number = 0;      // running count since the session began
  uint32_t timecode = kNoTimecode;  // frame count of timecodeType
  int32_t timecodeType = -1;
  uint32_t userBits = 0;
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
  // Sound from the time of the first picture read on: up to `frames`
  // stereo 16-bit sample frames; the count copied.
  uint32_t ReadAudio(int16_t* out, uint32_t frames);
  size_t audioFrameCount() const;
  bool haveSeenAudio() const { return m_seenAudio.load(); }
  // Frames to hold before the source counts as streaming.
  void setFramesToBuffer(uint32_t n) { m_framesToBuffer = n; }
  // The source state as the plug-in shows it.
  int32_t getNetStatus(int32_t* detail) const;
  // Drops whole groups of pictures from the oldest end while more than
  // `keep` frames are queued; the frames left.
  size_t ClearFramesVideo(size_t keep);

protected:
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                         uint64_t dts) override;
  int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) override;

private:
  static constexpr size_t kVideoBacklog = 5000;  // pictures kept for a reader that does not read
  WexlTransportReader() = default;
  void dropAudioBefore(uint64_t pts);

  mutable std::mutex m_videoLock, m_audioLock;
  std::condition_variable m_videoQueued;
  std::deque<QueuedFrame> m_video;
  std::deque<int16_t> m_audio;     // interleaved stereo
  uint64_t m_audioPts = 0;         // of the oldest queued sample
  uint32_t m_audioRate = 48000;
  bool m_haveAudioPts = false;
  bool m_audioAligned = false;     // sound cut to the first picture read
  uint64_t m_firstReadPts = 0;
  bool m_haveFirstRead = false;
  std::atomic<bool> m_seenAudio{false};
  uint32_t m_counter = 0;
  std::atomic<uint32_t> m_framesToBuffer{2};
  // The queue held the frames to buffer once since the stream began: a
  // reader taking every picture as it comes keeps it short, and the source
  // is streaming all the same.
  mutable std::atomic<bool> m_filled{false};
};

}  // namespace wexl
