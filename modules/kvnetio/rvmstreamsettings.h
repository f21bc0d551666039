// One Rivermax output stream as the ST 2110 sender describes it: the SDP
// set-up fills it from the built-in templates and the sender's settings,
// the header writer and send loops read it and keep their RTP state in it.
// Copies are deep (texts and the stream list are owned values).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Running state of the RTP header writer.
struct RvmRtpState {
  uint32_t sequence = 0;      // 32-bit extended sequence number
  uint32_t packetInField = 0; // packets written in the current field
  uint8_t reserved0[4] = {};
  uint16_t line = 0;          // line counter
  uint16_t pixelOffset = 0;   // SRD offset of the next packet
  uint8_t reserved1[16] = {};
  double timestamp = 0;       // RTP timestamp accumulator
  uint8_t fieldBit = 0;
  uint8_t reserved2 = 0;
};

// Settings flags.
enum : uint16_t {
  RVM_SF_FLOW_SOURCE = 0x1,       // flow source address given
  RVM_SF_DESTINATION = 0x2,       // destination address given
  RVM_SF_DESTINATION_PORT = 0x4,  // destination port given
  RVM_SF_SET_UP = 0x8,            // set by every set-up
  RVM_SF_AUDIO_PTIME = 0x10,      // the audio packet time is written into the SDP
  RVM_SF_SOURCE_PORT = 0x80,      // base source port given
  RVM_SF_INTERFACE = 0x100,       // source address from the flow's interface
};

// Media kinds: the caller passes 1 (video) or 2 (audio) before set-up; the
// set-up leaves 0 (ST 2110-20 video) or 2 (ST 2110-30 audio).
enum : uint32_t { RVM_MEDIA_VIDEO = 0, RVM_MEDIA_VIDEO_IN = 1, RVM_MEDIA_AUDIO = 2, RVM_MEDIA_ANC = 3 };

// Sender types (TP=).
enum : uint32_t { RVM_TP_NARROW = 0, RVM_TP_NARROW_LINEAR = 1, RVM_TP_WIDE = 2 };

// Scan.
enum : uint32_t { RVM_SCAN_PROGRESSIVE = 1, RVM_SCAN_INTERLACED = 2, RVM_SCAN_NONE = 3 };

struct RvmStreamSettings {
  int32_t chunksPerMemoryBlock = 0;
  int32_t chunksPerFrame = 0;
  int32_t stridesPerChunk = 0;     // packets per chunk: a whole video frame; 100 for audio
  uint16_t packetSize = 0;         // bytes per packet with the 12-byte RTP header
  std::string destinationAddress;  // dotted IPv4
  std::string flowSourceAddress;
  std::string sourceAddress;       // sending adapter
  std::string sdp;                 // the stream's SDP
  uint16_t baseSourcePort = 0;     // 0: Rivermax chooses
  uint16_t destinationPort = 0;
  uint16_t flags = 0;              // RVM_SF_*
  uint64_t setUpWord = 0;
  uint8_t headerSplit = 0;
  uint8_t allocateMemory = 0;
  uint8_t setUpFlag1 = 0;
  uint8_t setUpFlag2 = 0;
  uint8_t duplicatePath = 0;
  std::vector<int32_t> streams;    // stream numbers (added to the destination's last byte)
  uint64_t cpuMask[16] = {};
  uint32_t threadPriority = 0;     // 14, or 0 (unchanged)
  uint32_t mediaKind = 0;          // RVM_MEDIA_*
  uint8_t reserved0 = 0;
  double period = 0;               // ns per field (video) or 1e9 (audio)
  uint64_t baseTime = 0;           // ns of the first frame, set by the send loop
  int32_t clockRate = 0;           // RTP clock in Hz
  uint16_t packetsPerLine = 0;
  uint16_t linesPerField = 0;
  uint32_t packetsPerField = 0;    // audio: packets per second after set-up
  uint32_t fieldsPerFrame = 0;
  uint8_t payloadType = 0;
  uint8_t dscp = 0;
  uint16_t cmax = 0;
  int32_t bandwidth = 0;
  uint16_t height = 0;             // lines; 1 for audio
  uint16_t width = 0;
  double frameRate = 0;
  uint32_t senderType = 0;         // RVM_TP_*
  uint32_t scan = 0;               // RVM_SCAN_*
  std::string extra;
  uint32_t packetTime = 0;         // audio: microseconds per packet, 125 or 1000
  uint16_t sampleBits = 0;
  uint32_t channels = 0;
  uint32_t did = 0;
  uint32_t sdid = 0;
  uint8_t reservedFlag = 0;
  RvmRtpState rtp;
};
