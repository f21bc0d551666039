// ST 2110 reception over Rivermax: the process-wide start-up (shared with
// the sender), one receive stream on the local adapter with its video,
// audio and ancillary flows, and the receive loop that hands each chunk of
// split packets (20 header bytes, the rest payload) to the frame assembly.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ipflowconfig.h"
#include "kvnetio.h"
#include "st2110assembly.h"

// The library's last error (kvnetioGetLastError); code -1 after an error.
void netioSetLastError(const char* text, int32_t code);

class KVNETIO_API RvmReceiver {
 public:
  static constexpr uint32_t kAudioSlots = 8;

  RvmReceiver();
  ~RvmReceiver();
  RvmReceiver(const RvmReceiver&) = delete;
  RvmReceiver& operator=(const RvmReceiver&) = delete;

  // A port of 0 means the flow is absent. 0, or -1 with the reason logged
  // (the receiver then takes the module path).
  int32_t StartGenericReceiver(const char* localIp, const char* videoIp, uint32_t videoPort, const char* audioIp,
                               uint32_t audioPort, const char* ancIp, uint32_t ancPort, uint32_t clockType,
                               uint32_t channel, uint32_t audioChannels);
  // The first audio flow's record, kept for slot 0 (before the start).
  void SetFirstAudioFlow(const IpFlowConfig& flow);
  // One more audio flow on the running stream; a port of 0 does nothing.
  int32_t AddAudioFlow(const IpFlowConfig& flow);
  // Runs on the calling thread until running clears or a receive fails;
  // 0, 500 (a signal) or the failing status.
  int32_t RunReceiveLoop(const std::atomic<bool>& running);
  // Flows, stream and memory; after the loop has stopped. 0.
  int32_t ReleaseReceiveBuffers(uint32_t channel);

  St2110Assembly& Assembly() { return assembly_; }
  // A copy of the assembly's counters, taken under the lock the receive
  // loop holds while it counts.
  St2110Counters AssemblyCounters() const;
  // Pictures assembled and not yet taken.
  size_t VideoQueued() const;
  // Readers now waiting for a picture's ancillary data.
  uint32_t AncWaiting() const { return assembly_.AncWaiting(); }
  // The record of the flow in audio slot n; false when the slot has none.
  bool AudioFlow(uint32_t slot, IpFlowConfig* out) const;
  uint32_t TotalAudioChannels() const { return totalChannels_.load(); }
  uint32_t ClockKind() const { return clockKind_; }
  uint32_t LastFrameMs() const { return lastFrameMs_.load(std::memory_order_relaxed); }
  // Passes of the receive loop so far (each reads what came, or waits 1 ms
  // for it): a reader waiting for a flow tells a quiet flow from a loop held up.
  uint64_t ReceivePasses() const { return passes_.load(std::memory_order_relaxed); }
  bool HasStream() const { return haveStream_; }

 private:
  struct Flow {
    sockaddr_in destination{};
    uint32_t flowId = 0;  // 0: a free slot
  };
  int32_t initialiseRivermax(const char* localIp, uint32_t clockType);
  int32_t CreateReceiveStream(uint32_t packets, uint16_t payloadSize, uint16_t headerSize, const sockaddr_in& local);
  int32_t AllocateStreamMemory();
  int32_t AttachFlow(const sockaddr_in& destination, uint32_t flowId);
  int32_t attachByText(const char* ip, uint32_t port, uint32_t kindBit, uint32_t* attached = nullptr);
  void DetachFlows();
  void DestroyStream();
  int32_t ReceiveLoop(const std::atomic<bool>& running);

  uint32_t channel_ = 0;
  uint16_t flowCounter_ = 0;
  int32_t cpuCore_ = 2;
  uint32_t clockKind_ = 1;
  uint32_t streamId_ = 0;
  bool haveStream_ = false;
  sockaddr_in local_{};
  uint32_t packets_ = 0;
  uint16_t payloadMax_ = 0, headerMax_ = 0, payloadStride_ = 0, headerStride_ = 0;
  uint8_t* payloadBlock_ = nullptr;
  uint8_t* headerBlock_ = nullptr;
  size_t payloadBytes_ = 0, headerBytes_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;

  // The receive loop and AddAudioFlow meet here: the attached flows and
  // the assembly's flow table.
  mutable std::mutex flowLock_;
  Flow video_, audio_[kAudioSlots], anc_;
  IpFlowConfig audioRecords_[kAudioSlots]{};
  bool haveAudioRecord_[kAudioSlots] = {};
  std::atomic<uint32_t> totalChannels_{0};
  std::atomic<uint32_t> lastFrameMs_{0};
  std::atomic<uint64_t> passes_{0};

  // One chunk's packet table, as the assembly reads it.
  std::vector<uint16_t> payloadSizes_, headerSizes_;
  std::vector<uint32_t> flowIds_;
  std::vector<uint64_t> times_;
  St2110Assembly assembly_;
};
