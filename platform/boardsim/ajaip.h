// The network side of a simulated AJA IP device: what its ST 2022 and
// ST 2110 configuration objects were last given. The kit layer
// (platform/ntv2) writes these records; tests read them back.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace boardsim {

// One SFP port's interface settings.
struct AjaIpSfp {
  bool set = false;   // a network configuration was written
  std::string address, mask, gateway;
};

// ST 2022-6/-7 transmit channel (kit channel 0-3).
struct AjaIp2022Tx {
  bool enabled = false;
  int writes = 0;    // configurations written
  std::string destAddress;
  uint32_t destPort = 0, srcPort = 0;
};

// ST 2022 receive channel: match flags 2 source address, 4 destination
// address, 8 source port, 0x10 destination port.
struct AjaIp2022Rx {
  bool enabled = false;
  int writes = 0;
  uint32_t matchFlags = 0;
  std::string srcAddress, destAddress;
  uint32_t srcPort = 0, destPort = 0;
};

// JPEG 2000 encoder of a transmit channel; the values are the kit's defaults.
struct AjaIpJ2kEncoder {
  int writes = 0;
  uint32_t videoFormat = 0, ullMode = 0, bitDepth = 10, chromaSubsample = 2, mbps = 200, streamType = 0;
  uint32_t audioChannels = 2;   // the member after the stream type
  uint32_t pmtPid = 255, videoPid = 256, pcrPid = 257, audioPid = 258;
};

// JPEG 2000 decoder of a receive channel, and what it found in the stream.
struct AjaIpJ2kDecoder {
  int writes = 0;
  uint32_t selectionMode = 1, programNumber = 1, programPid = 0, audioNumber = 1;
  std::vector<uint32_t> foundPrograms, foundProgramPids, foundAudioNumbers;
};

// ST 2110 streams: video 0-3, audio 4-7, ancillary 8-11.
constexpr int kAjaIp2110Streams = 12;

struct AjaIp2110Tx {
  int writes = 0;
  struct Port {
    std::string destAddress;
    uint32_t destPort = 0, srcPort = 0;
  } port[2];
  bool enabled[2] = {false, false};   // by SFP
  uint32_t payloadType = 0, ssrc = 1000, tos = 100, ttl = 64;
  uint32_t channel = 0, videoFormat = 0, sampling = 0;
  uint32_t audioChannels = 0, firstAudioChannel = 0, audioPacketInterval = 0;
};

struct AjaIp2110Rx {
  int writes = 0;
  bool enabled = false;
  uint32_t matchFlags = 0;
  std::string srcAddress, destAddress;
  uint32_t srcPort = 0, destPort = 0;
  uint32_t payloadType = 0, ssrc = 0, videoFormat = 0, audioChannels = 0, audioPacketInterval = 0;
};

struct AjaIpState {
  AjaIpSfp sfp[2];
  uint32_t igmpVersion = 0;   // 0: never selected
  AjaIp2022Tx tx2022[4];
  AjaIp2022Rx rx2022[4];
  AjaIpJ2kEncoder encoder[4];
  AjaIpJ2kDecoder decoder[4];
  AjaIp2110Tx tx2110[kAjaIp2110Streams];
  AjaIp2110Rx rx2110[2][kAjaIp2110Streams];   // by SFP
  // The simulated milliseconds its processor has been up (the kit layer's
  // stepped wait advances it); feature ip.readyAfterMs holds it not ready
  // until then.
  uint32_t upMs = 0;
};

} // namespace boardsim
