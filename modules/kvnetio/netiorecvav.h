// The receiver's input for the compressed types (TR-01, RTP, UDP, SRT): the
// video flow names a stream that FFmpeg's demuxers and decoders read (an
// SDP file for RTP payloads such as H.264 or JPEG, a transport stream over
// UDP, RTP or SRT), and each decoded picture is handed out as v210 at the
// size the caller asks for. Sound of these streams is not delivered.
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
  // none); 1: none new; -1: the buffer cannot hold it.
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

  std::string source_;
  std::atomic<bool> stop_{false};
  std::mutex waitLock_;
  std::condition_variable wake_;

  std::mutex lock_;  // guards latest_ and fresh_
  AVFrame* latest_ = nullptr;
  bool fresh_ = false;
  uint64_t latestStamp_ = 0;
  uint32_t rate_ = 0, scale_ = 0;
  bool interlaced_ = false;
  std::atomic<uint32_t> lastFrameMs_{0};
  std::atomic<uint32_t> missed_{0};

  // GetFrame's (the caller's thread) conversion state.
  AVFrame* taken_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint16_t> planes_;
};
