// CMFtcp: live pictures and sound between two instances over one TCP
// connection, uncompressed. A tcp:// name opened for reading listens and
// serves the frames one sender sends; opened for writing it connects to the
// reader and sends every frame the host completes (a picture and the sound
// of all its channel pairs). Frames are staged in two shared-memory frame
// buffers of the wire layout, so a frame goes out of (and comes into) its
// buffer without another copy.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "kvdraw.h"
#include "mediafile.h"
#include "tcpframe.h"

// One named shared-memory section, readable and writable by its owner only.
class TcpSection {
public:
  TcpSection() = default;
  ~TcpSection() { release(); }
  TcpSection(const TcpSection&) = delete;
  TcpSection& operator=(const TcpSection&) = delete;
  bool create(const std::string& name, size_t bytes);
  void release();
  uint8_t* data() const { return m_data; }
  const std::string& name() const { return m_name; }

private:
  std::string m_name;
  uint8_t* m_data = nullptr;
  size_t m_bytes = 0;
};

class CMFtcp : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 226;

  explicit CMFtcp(uint32_t fileType);
  ~CMFtcp() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t Channels(uint32_t* video, uint32_t* audio, uint32_t* info) override;
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) override { return 1; }
  using CAMediaFile::GetOverlappedResult;
  uint32_t Length() override { return 0xFFFFFFFFu; }
  // kind >= 0: video codec `index` (0-9), answered with its code; kind < 0:
  // index 0 is uncompressed sound.
  uint32_t GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;

  // Settings read at the open (store key "Brantor\PlugIns\TCP").
  struct Settings {
    uint32_t lastCodec = 0xFFFFFFFFu, lastWidth = 0, lastHeight = 0, lastRate = 0, lastScale = 0;
    uint32_t overrideCodec = 0xFFFFFFFFu;
    uint32_t showReadSpeed = 0, showWriteSpeed = 0, showRawReadSpeed = 0, showRawWriteSpeed = 0;
    uint32_t useWriteThread = 0, allowFakeFrames = 0, showFps = 0, showRxDebug = 0, showTxDebug = 0;
    uint32_t enableQuickAck = 0;
  };

private:
  // Open's work; Open makes a failure for a tcp:// name final.
  uint32_t openName(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                    uint32_t flagsAndAttributes, uint32_t fileType);
  // A frame buffer changes hands by a compare-and-swap of its state: the
  // receive side fills Free buffers (or takes back a Ready one nobody claimed,
  // dropping that frame), the host claims Ready ones for reading.
  enum State : int { kFree, kFilling, kReady, kReading };
  struct Buffer {
    TcpSection section;
    std::atomic<int> state{kFree};
    uint64_t sequence = 0;   // order of completion
    bool audioDone = false;  // the host read the last pair
    // Millisecond stamps for the log: when the frame became complete (0:
    // none unread) and when the host took its picture (0 after a new
    // connection, 1 while being filled).
    std::atomic<uint32_t> readyMs{0}, deliveredMs{0};
  };

  bool parseName(const char* name);
  void readSettings();
  bool createBuffers(bool reader);
  // The stored last format, or 1920x1080 v210 30000/1001 where none is.
  void setLastFormat();
  void storeLastFormat();
  void makeCanvas();
  void refreshPairs(uint32_t channels, uint32_t bits);

  // Reader.
  void receiveThread();
  bool openListen();
  void serveConnection(int socket);
  // Reads one frame into `b`: 1 complete, 0 dropped (bad header), -1 the
  // connection ended.
  int receiveFrame(int socket, uint8_t* b);
  // Fills `want` bytes at `to`; false when the connection ended or the
  // object closes.
  bool receiveExact(int socket, uint8_t* to, uint32_t want);
  // noWait: bytes of further frames already wait on the connection, so the
  // older unread frame is dropped at once rather than the stream lag.
  int claimFill(bool noWait);
  // Waits for the next bytes of the connection: false when it ended (or
  // the object closes) before any came.
  bool awaitData(int socket);
  // Shuts down and closes the accepted connection: 1 when the shutdown
  // failed, else 0.
  int freeActualReceiveSocket();
  int claimReady(bool wait);
  void releaseCurrent();
  uint32_t readVideo(int index, DFRAME* rec);
  uint32_t readAudio(uint32_t channelMask, DFRAME* rec);
  void takeOverFormat(const uint8_t* f);

  // Writer.
  bool connectSender();
  void closeSender();
  bool sendBuffer(int index);
  void writeThread();

  std::string m_host, m_remoteIp, m_name;
  uint32_t m_port = 0;
  bool m_reader = true;
  Settings m_settings;
  Buffer m_buffers[2];
  std::mutex m_lock;                // guards the waits below
  std::condition_variable m_changed;
  std::atomic<bool> m_active{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_frameSeen{false};
  std::atomic<int> m_dataSocket{-1};
  int m_listenSocket = -1;
  int m_sendSocket = -1;
  sockaddr_in m_peer{};
  std::mutex m_peerLock;
  std::thread m_worker;
  uint64_t m_sequence = 0;
  int m_current = -1;               // buffer whose frame the host reads now
  bool m_formatChanged = false, m_opened = false, m_deliveredOnce = false;
  std::atomic<uint32_t> m_framePeriodMs{34};  // read by the receive thread
  uint32_t m_lastRxTime = 0;
  uint32_t m_channels = 2, m_bits = 32;
  // Writer state.
  int m_fillIndex = 0;
  bool m_videoInfoSet = false, m_audioInfoSet = false;
  bool m_toldUnsetFormat = false;   // a write before both formats, logged once
  bool m_haveVideo = false;         // the fill buffer holds its picture
  uint32_t m_sendChannels = 2;
  uint64_t m_nextConnectMs = 0;
  uint32_t m_backoffMs = 0;
  uint64_t m_lostBytes = 0;
  // Speed and timing logs.
  uint64_t m_lastVideoReadMs = 0, m_lastVideoWriteMs = 0;
  std::atomic<uint64_t> m_lastReadMs{0};  // last successful receive
  uint64_t m_frameBeganMs = 0, m_frameLost = 0;
  // Made with AllowFakeFrames: reads no longer wait for frames.
  KVDrawSurface* m_canvas = nullptr;
};
