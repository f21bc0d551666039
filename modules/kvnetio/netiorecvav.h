// The receiver's input for the compressed types (TR-01, RTP, UDP, SRT): the
// video flow names a stream that FFmpeg's demuxers and decoders read (an
// SDP file for RTP payloads such as H.264 or JPEG, a transport stream over
// UDP, RTP or SRT), and each decoded picture is handed out as v210 at the
// size the caller asks for. The stream's sound (AAC, MPEG audio, AC-3 ...
// at 48 kHz) is decoded to 32-bit PCM and handed with each picture: the
// samples up to the end of that picture's time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ipflowconfig.h"
#include "kvnetio.h"
#include "netiorecvframe.h"

struct AVFrame;
struct SwsContext;

class KVNETIO_API NetIOAvInput {
public:
  NetIOAvInput(const IpFlowConfig& video, uint32_t type);
  ~NetIOAvInput();
  NetIOAvInput(const NetIOAvInput&) = delete;
  NetIOAvInput& operator=(const NetIOAvInput&) = delete;

  // The receive thread's body: opens the stream (again a second after it
  // failed or ended) and decodes it until Stop.
  void Run();
  void Stop();
  // 0: the newest picture, converted into the record's video buffer
  // (v210, the record's size, or the picture's when the record names
  // none), with the sound decoded up to its end in the record's audio
  // buffer (32-bit, the record's channel count or the stream's); 1: none
  // new; -1: the buffer cannot hold it.
  int32_t GetFrame(NetIORecvFrame* r);
  uint32_t LastFrameMs() const { return lastFrameMs_.load(std::memory_order_relaxed); }
  // Decoded pictures replaced before anyone took them.
  uint32_t MissedPictures() const { return missed_.load(); }

  // The name the stream is opened by: the flow's destination when it is a
  // URL or an SDP file, else a URL of the type's scheme made of the
  // destination address and port (and the interface for multicast);
  // empty when the flow names nothing to open.
  static std::string SourceName(const IpFlowConfig& video, uint32_t type);
  // The protocols an open of that name may use: the name's own network
  // scheme (and the file an SDP description is read from), nothing else.
  static std::string ProtocolWhitelist(const std::string& name);

private:
  static int interrupted(void* self);
  void waitRetry();
  // Appends a decoded sound frame (any of FFmpeg's sample layouts) as
  // interleaved 32-bit samples. Under lock_.
  void appendSound(const AVFrame* f, int64_t start);
  // Moves the samples before `end` (48 kHz sample time) into the record.
  void takeSound(NetIORecvFrame* r, int64_t end);

  std::string source_;
  std::atomic<bool> stop_{false};
  std::mutex waitLock_;
  std::condition_variable wake_;

  std::mutex lock_;  // guards latest_ and fresh_
  AVFrame* latest_ = nullptr;
  bool fresh_ = false;
  uint64_t latestStamp_ = 0;
  int64_t latestTime_ = 0;  // the picture's stamp, not wrapped (90 kHz)
  bool latestTimed_ = false;
  // Decoded sound not yet handed on: interleaved, pcmChannels_ a sample
  // frame, the first at 48 kHz sample time pcmStart_.
  std::vector<int32_t> pcm_;
  uint32_t pcmChannels_ = 0;
  int64_t pcmStart_ = 0;
  uint32_t rate_ = 0, scale_ = 0;
  bool interlaced_ = false;
  std::atomic<uint32_t> lastFrameMs_{0};
  std::atomic<uint32_t> missed_{0};

  // GetFrame's (the caller's thread) conversion state.
  AVFrame* taken_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint16_t> planes_;
};
