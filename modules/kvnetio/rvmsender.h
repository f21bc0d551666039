// ST 2110-20 video and -30 audio output over Rivermax: the stream record,
// the process-wide Rivermax start-up and clock, RTP headers and ST 2110-21
// send times, the status texts, and the sender with its two send loops.
#pragma once

#include <stdint.h>

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dframe.h"
#include "ipflowconfig.h"
#include "kvnetio.h"
#include "rvmstreamsettings.h"
#include "xjqrecords.h"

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

// Every video packet sits in a slot of this many bytes.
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
// 20 bytes left for the headers and `payload` bytes of samples (a multiple
// of 5, at most 1,200; the packets of a line are equal). Answers the bytes
// written, 0 when the buffer is too small or the payload does not fit.
KVNETIO_API uint32_t RvmV210ToPackets(const uint8_t* v210, uint32_t width, uint32_t height, uint32_t lineStride,
                                      uint32_t payload, uint8_t* out, uint32_t outBytes);
// The same from 8-bit 4:2:2 (U Y V Y, 'yuv2'), each sample widened to 10
// bits, and from 32-bit B G R A pixels (studio-range BT.709 from 720 lines,
// BT.601 below; a pair's chroma from both pixels). lineStride may be
// negative (a bottom-up picture given by its top line).
KVNETIO_API uint32_t RvmUyvyToPackets(const uint8_t* uyvy, uint32_t width, uint32_t height, int64_t lineStride,
                                      uint32_t payload, uint8_t* out, uint32_t outBytes);
KVNETIO_API uint32_t RvmBgraToPackets(const uint8_t* bgra, uint32_t width, uint32_t height, int64_t lineStride,
                                      uint32_t payload, uint8_t* out, uint32_t outBytes);
}

// Header writer and send time (C++ callers; exported for tests).
KVNETIO_API void RvmFillRtpHeaders(uint8_t* firstPacket, uint32_t stride, RvmStreamSettings& record);
KVNETIO_API double RvmCalcFrameSendTime(uint64_t* timeNs, const RvmStreamSettings& record);
// Initialises Rivermax for this process once (whichever of sender and
// receiver comes first); clockKind gets 1 free run, 2 software PTP, 4
// adapter PTP when this call did it. -1 on failure (a later call retries).
KVNETIO_API int32_t RvmRivermaxInit(const IpFlowConfig& flow, int32_t cpuCore, uint32_t* clockKind);
extern "C" {
// The SDP of a sender's stream (0 video, 1 first audio, 2 ancillary data) as other receivers
// read it; -1 when there is none or it does not fit.
KVNETIO_API int32_t kvnetioGetSenderSdp(NetIOSenderHandle* h, uint32_t index, char* text, uint32_t size);
// Pictures the ST 2110 sender dropped because their send time had passed
// on two tries; -1 when the sender has no ST 2110 output.
KVNETIO_API int32_t kvnetioGetSenderLateDrops(NetIOSenderHandle* h, uint64_t* drops);
}

class Rvm2110AncSender;

// The ST 2110 output of a network sender.
class Rvm2110Sender {
public:
  // An ancillary flow with a destination adds an ST 2110-40 stream.
  Rvm2110Sender(const IpFlowConfig& video, const IpFlowConfig& audio, const XJQVIDEO& vid, const XJQAUDIO& aud,
                const IpFlowConfig* anc = nullptr);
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
  // The SDP of a stream (0 video, 1 first audio, 2 ancillary data) as sent.
  std::string StreamSdp(uint32_t index) const;
  // Pictures dropped late: their send time had passed twice, or the
  // sender had fallen too far behind to keep them.
  uint64_t LateDrops() const { return m_lateDrops.load(); }

private:
  static constexpr uint32_t kStreams = 10;
  struct Queue {
    std::mutex lock;
    std::deque<DFRAME*> frames;
  };
  void videoLoop();
  void countLateDrop(const DFRAME* f, const char* why);
  void audioLoop();
  int32_t sendFrame(uint32_t k, DFRAME** frame);
  void sendAnc(const DFRAME* frame, uint32_t rtpTime, uint64_t target);
  int32_t createStream(uint32_t k);
  void destroyStream(uint32_t k);
  DFRAME* take(Queue& q);
  size_t count(Queue& q);

  IpFlowConfig m_videoFlow{};
  IpFlowConfig m_ancFlow{};
  std::unique_ptr<Rvm2110AncSender> m_anc;
  bool m_repeat = false;  // the picture being sent repeats the last one (video thread)
  // Microseconds each picture's ancillary data waits after its video was
  // committed (LUMRIX_RVM_ANC_PAUSE_US, read at creation): lets a test hold
  // the sender up between the two flows. 0 without it.
  uint32_t m_ancPauseUs = 0;
  std::atomic<uint64_t> m_lateDrops{0};
  uint32_t m_lateLogMs = 0;  // video thread
  bool m_lateLogged = false;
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
  std::atomic<uint64_t> m_baseBoundary{0};  // ns of the first video frame's boundary
  std::atomic<uint64_t> m_videoBase{0};     // send time of the first video frame, 0 before it
  std::atomic<bool> m_resync{false};        // a start time was refused: start again
  std::atomic<uint32_t> m_syncEpoch{0};
  uint32_t m_epoch[kStreams] = {};
  uint32_t m_turnStreams = 2;               // streams taking start-up turns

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
