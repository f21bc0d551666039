// ST 2110-20 video and -30 audio output over Rivermax: the stream record,
// the process-wide Rivermax start-up and clock, RTP headers and ST 2110-21
// send times, the status texts, and the sender with its two send loops.
#pragma once

#include <stdint.h>

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dframe.h"
#include "ipflowconfig.h"
#include "kvnetio.h"
#include "xjqrecords.h"

// Running state of a stream's header writer.
struct RvmRtpState {
  uint32_t sequence = 0;       // 32-bit extended sequence number
  uint32_t packetInField = 0;
  uint16_t line = 0;
  uint16_t pixelOffset = 0;
  double timestamp = 0;        // RTP clock units, not wrapped
  uint8_t fieldBit = 0;
};

// One Rivermax output stream.
struct RvmStreamSettings {
  int32_t chunksPerBlock = 0;
  int32_t chunksPerFrame = 0;
  int32_t stridesPerChunk = 0;
  uint16_t packetSize = 0;       // bytes with the RTP (and payload) header
  std::string destinationAddress;
  std::string flowSourceAddress;
  std::string sourceAddress;
  std::string sdp;
  uint16_t baseSourcePort = 0;
  uint16_t destinationPort = 0;
  uint16_t settingsFlags = 0;
  uint64_t setupWord = 0;
  uint8_t headerSplit = 0;
  uint8_t allocateMemory = 0;
  uint8_t setupFlag1 = 0, setupFlag2 = 0;
  uint8_t duplicatePath = 0;
  std::vector<int32_t> streams;
  std::bitset<1024> cpuMask;
  uint32_t threadPriority = 0;
  uint32_t mediaKind = 0;        // 0 raw video, 1 video before set-up, 2 audio
  uint8_t reserved = 0;
  double period = 0;             // ns per field (video) or per packet run
  uint64_t baseTime = 0;
  int32_t clockRate = 0;
  uint16_t packetsPerLine = 0;
  uint16_t linesPerField = 0;
  uint32_t packetsPerField = 0;
  uint32_t fieldsPerFrame = 1;
  uint8_t payloadType = 0;
  uint8_t dscp = 0;
  uint16_t cmax = 0;
  int32_t bandwidth = 0;
  uint16_t height = 0;
  uint16_t width = 0;
  double frameRate = 0;
  uint32_t senderType = 0;
  uint32_t scan = 1;             // 1 progressive, 2 interlaced
  std::string extra;
  uint32_t packetTime = 0;       // audio, microseconds
  uint16_t sampleBits = 0;
  uint32_t channels = 0;
  uint32_t did = 0, sdid = 0;
  uint8_t reservedFlag = 0;
  RvmRtpState rtp;
  // Payload bytes of a line's last packet (a line need not fill its packets
  // evenly: 1280 pixels are 3200 bytes, two packets of 1200 and one of 800).
  uint16_t lineTailPayload = 0;
};

// Process-wide Rivermax state, shared by the sender's and the receiver's
// start-up: set once and never cleared.
struct RvmProcessState {
  std::atomic<bool> initialised{false};
  uint64_t flags = 0;
  std::bitset<1024> cpuMask;
  std::atomic<uint64_t (*)(void*)> timeSource{nullptr};
  int64_t taiOffsetNs = 0;
};
extern RvmProcessState g_rvmState;

// Pixels and payload bytes of a full video packet: 480 pixels in 1200 bytes.
constexpr uint32_t kRvmPacketPixels = 480;
constexpr uint32_t kRvmPacketPayload = 1200;
constexpr uint32_t kRvmVideoStride = 1280;

extern "C" {
// The chosen clock in ns (TAI); 0 before Rivermax is set up.
KVNETIO_API uint64_t RvmTimeNow(void);
KVNETIO_API uint64_t RmaxGetTimeNano(void* context);
// System time plus 37 s: TAI for free-running senders.
KVNETIO_API uint64_t RvmFreeRunTime(void* context);
KVNETIO_API uint16_t GetCacheLineSize(void);
KVNETIO_API int32_t SetRealtimePriority(void);
KVNETIO_API int32_t SetCurrentThreadPriority(int32_t priority);
KVNETIO_API int32_t LogRmaxStatus(int32_t status, const char* tag, int32_t line);
// One v210 picture into packet slots of kRvmVideoStride bytes, each with
// 20 bytes left for the headers. Answers the bytes written, 0 when the
// buffer is too small.
KVNETIO_API uint32_t RvmV210ToPackets(const uint8_t* v210, uint32_t width, uint32_t height, uint32_t lineStride,
                                      uint8_t* out, uint32_t outBytes);
}

// Header writer and send time (C++ callers; exported for tests).
KVNETIO_API void RvmFillRtpHeaders(uint8_t* firstPacket, uint32_t stride, RvmStreamSettings& record);
KVNETIO_API double RvmCalcFrameSendTime(uint64_t* timeNs, const RvmStreamSettings& record);
// Video geometry of a picture: packets per line, lines, packets, the tail.
KVNETIO_API int32_t RvmVideoGeometry(RvmStreamSettings& record);
// Initialises Rivermax for this process once (whichever of sender and
// receiver comes first); clockKind gets 1 free run, 2 software PTP, 4
// adapter PTP when this call did it. -1 on failure (a later call retries).
KVNETIO_API int32_t RvmRivermaxInit(const IpFlowConfig& flow, int32_t cpuCore, uint32_t* clockKind);
// Samples per packet and packet bytes of an audio stream; -1 when a packet
// would not fit a 1,500-byte datagram.
KVNETIO_API int32_t RvmAudioGeometry(RvmStreamSettings& record);

// The ST 2110 output of a network sender.
class Rvm2110Sender {
public:
  Rvm2110Sender(const IpFlowConfig& video, const IpFlowConfig& audio, const XJQVIDEO& vid, const XJQAUDIO& aud);
  ~Rvm2110Sender();
  Rvm2110Sender(const Rvm2110Sender&) = delete;
  Rvm2110Sender& operator=(const Rvm2110Sender&) = delete;

  int32_t Setup();  // 0, or -1 with the reason logged
  int32_t Start();
  void Stop();
  int32_t AddVideo(DFRAME* frame, uint32_t flags);
  int32_t AddAudio(DFRAME* frame, uint32_t pair, uint32_t flags);
  int32_t AddAudioFlow(const IpFlowConfig& flow);
  void QueueLevels(uint32_t* video, uint32_t* audio, uint32_t limit);
  // The SDP of a stream (0 video, 1 first audio) as sent.
  std::string StreamSdp(uint32_t index) const;

private:
  static constexpr uint32_t kStreams = 10;
  struct Queue {
    std::mutex lock;
    std::deque<DFRAME*> frames;
  };
  void videoLoop();
  void audioLoop();
  int32_t sendFrame(uint32_t k, DFRAME** frame);
  int32_t createStream(uint32_t k);
  void destroyStream(uint32_t k);
  DFRAME* take(Queue& q);
  size_t count(Queue& q);

  IpFlowConfig m_videoFlow{};
  std::vector<IpFlowConfig> m_audioFlows;
  XJQVIDEO m_vid{};
  XJQAUDIO m_aud{};
  RvmStreamSettings m_rec[kStreams];
  uint32_t m_streamId[kStreams];
  bool m_haveStream[kStreams] = {};
  uint64_t m_frameCounter[kStreams] = {};
  uint64_t m_samplesSent[kStreams] = {};
  std::vector<std::vector<uint8_t>> m_blocks[kStreams];
  std::vector<uint16_t> m_sizes[kStreams];
  uint32_t m_prepared = 0;
  uint32_t m_clockKind = 1;
  double m_fps = 0;
  uint64_t m_baseBoundary = 0;  // ns of the first frame's boundary

  std::mutex m_turnLock;
  std::condition_variable m_turnWake;
  uint32_t m_turn = 0;
  bool m_sync = true;
  std::atomic<bool> m_videoStarted{false};
  std::atomic<bool> m_audioReady{false};
  std::atomic<bool> m_streamsMade{false};
  std::atomic<bool> m_running{false};
  Queue m_video;
  Queue m_audio[NETIO_AUDIO_PAIRS];
  std::thread m_videoThread, m_audioThread;
  mutable std::mutex m_sdpLock;
};
