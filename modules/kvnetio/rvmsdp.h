// The sender's SDP: built-in templates, the set-up that turns a flow's
// settings into a stream's SDP and geometry, and the stream creation
// parameters the send loop hands to the output stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "ipflowconfig.h"
#include "kvnetio.h"
#include "rvmstreamsettings.h"

// The two templates, CR LF after every line; built once, never changed.
KVNETIO_API const std::string& RvmSdpVideoTemplate();  // ST 2110-20
KVNETIO_API const std::string& RvmSdpAudioTemplate();  // ST 2110-30

// Frame rates the sender knows, in key order: key, SDP form, exact rate.
struct RvmFrameRate {
  const char* key;
  const char* sdpForm;
  double rate;
};
KVNETIO_API const std::vector<RvmFrameRate>& RvmFrameRateTable();

// The clock the stream's timestamps follow, for the a=ts-refclk line.
// Free run (clock kind 1) names the sending adapter's MAC; PTP names the
// grandmaster the PTP follower follows and its domain.
struct RvmClockReference {
  bool ptp = false;
  std::string grandmaster;  // EUI-64 "XX-XX-XX-XX-XX-XX-XX-XX"; empty: not known yet
  int32_t domain = 0;
  std::string localMac;     // "XX-XX-XX-XX-XX-XX"
};
// The reference of clock kind `clockKind` (1 free run, 2 software PTP, 4
// adapter PTP) as this process sees it: the default PTP follower's master,
// or the MAC of the interface that has `interfaceIp`.
KVNETIO_API RvmClockReference RvmCurrentClockReference(uint32_t clockKind, const std::string& interfaceIp);
// "ptp=IEEE1588-2008:<gm>:<domain>", "ptp=IEEE1588-2008:traceable" (PTP
// with no master seen yet) or "localmac=<mac>".
KVNETIO_API std::string RvmTsRefClkValue(const RvmClockReference& ref);

// Set-up of one stream. The caller fills media kind (1 video, 2 audio),
// width, height, frame rate, scan and fields per frame (video) or clock
// rate, sample bits, channels, packet time, scan 3 and the video's frame
// rate (audio). Returns 0, or -1 with the reason logged; a failed set-up
// leaves the fields it already set. `ref` null: RvmCurrentClockReference.
KVNETIO_API int32_t RvmParseSenderSdp(uint32_t clockKind, const IpFlowConfig& flow, RvmStreamSettings& s,
                          const RvmClockReference* ref = nullptr);

// The stream creation parameters (the layout is ours; the send loop maps
// it onto the output stream call).
struct RvmMemBlock {
  void* data = nullptr;              // data stride x packets per frame + 4096 bytes (KVAlloc)
  void* header = nullptr;
  uint16_t* dataSizes = nullptr;     // one size per stride (KVAlloc)
  uint16_t* headerSizes = nullptr;
  uint64_t chunkCount = 0;
  uint64_t reserved[4] = {};
};
struct RvmBufferAttr {
  uint32_t chunkSizeInStrides = 0;
  RvmMemBlock* blocks = nullptr;     // KVAlloc
  uint64_t blockCount = 0;
  uint16_t dataStride = 0;
  uint16_t headerStride = 0;
};
struct RvmStreamCreateParams {
  const char* sdp = nullptr;         // the prepared SDP (KVAlloc, NUL-terminated)
  RvmBufferAttr* bufferAttr = nullptr;
  uint8_t* trafficClass = nullptr;   // two bytes: DSCP, 0
  uint32_t reserved0 = 0;
  uint32_t packetsPerFrame = 0;
  uint32_t mediaBlockIndex = 0;      // on entry: 1 selects the audio template
  uint16_t* sourcePorts = nullptr;   // KVAlloc
  uint64_t sourcePortCount = 0;
  uint64_t reserved1 = 0;
};
// Fills `p` from a copy of the stream's record: buffer attributes with 5
// memory blocks (data areas allocated when the record says so), packets
// per frame, source port, traffic class and the prepared SDP. A
// destination that is not dotted IPv4 logs an error and leaves packets per
// frame, index, ports and SDP unset (false). The thread priority is left
// to the caller (record field threadPriority).
KVNETIO_API bool RvmBuildStreamSdp(RvmStreamCreateParams* p, RvmStreamSettings s);
// Releases what RvmBuildStreamSdp allocated in `p` (SDP, attributes,
// blocks, size lists, ports), not the traffic-class pair.
KVNETIO_API void RvmFreeStreamParams(RvmStreamCreateParams* p);

// The SDP a stream is created with and that receivers read: the record's
// SDP (the audio template when `audioTemplate`) with the final destination,
// source, packet time and port. Empty when the destination is not IPv4.
KVNETIO_API std::string RvmPreparedStreamSdp(const RvmStreamSettings& s, bool audioTemplate = false);

// Writes the source address (last token of a=source-filter:) and the
// destination address (c= line, before its '/'); true when both lines
// were found.
KVNETIO_API bool RvmParseSdpConnection(const std::string& sdp, RvmStreamSettings& s);
// From `start` on, wherever `first` is followed by `second` (empty: none)
// and then `terminator`, the text between the end of `second` and the
// terminator becomes `value`; the search goes on after the second marker.
KVNETIO_API void RvmReplaceBetween(std::string& text, const std::string& first, const std::string& second,
                       const std::string& value, const std::string& terminator, size_t start = 0);

// Packets the send time calculation sends ahead of a frame's time; 0 at
// load, 4 once a stream was set up.
KVNETIO_API uint16_t RvmSendPreroll();

// Largest audio RTP packet (header and samples) that fits a 1,500-byte
// Ethernet frame with its IPv4 and UDP headers.
constexpr uint32_t kRvmMaxAudioPacket = 1500 - 20 - 8;
