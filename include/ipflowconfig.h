// One IP flow: where a sender's or receiver's video, audio or ancillary
// data goes or comes from. The hardware layer keeps one per flow of a
// board's IP configuration and hands it to the network media library, so
// the layout is fixed.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Bits of IpFlowConfig::flags.
#define IPFLOW_F_SOURCE_PORT 0x1u
#define IPFLOW_F_DESTINATION_PORT 0x2u
#define IPFLOW_F_SOURCE_ADDRESS 0x4u
#define IPFLOW_F_DESTINATION_ADDRESS 0x8u
#define IPFLOW_F_INTERFACE 0x10u
#define IPFLOW_F_LOCAL_AUDIO 0x10000u  // URL outputs: also play the audio here
// Ancillary receive flows: deliver the ANC packets as 10-bit words (parity
// bits kept) instead of the element list of their low bytes.
#define IPFLOW_F_ANC_WORDS10 0x20000u

#define IPFLOW_TEXT 256

#pragma pack(push, 1)
typedef struct IpFlowConfig {
  char name[IPFLOW_TEXT];          // stream name; URL outputs use "Ambrel" when empty
  char sourceIp[IPFLOW_TEXT];      // dotted IPv4
  uint32_t sourcePort;
  char destinationIp[IPFLOW_TEXT]; // IPv4, or the whole URL of URL and TR-01 outputs
  uint32_t destinationPort;
  char interfaceIp[IPFLOW_TEXT];   // local adapter (dotted IPv4)
  uint32_t flags;                  // IPFLOW_F_*
  uint32_t packetLength;           // audio packet time in microseconds (125 or 1000)
  uint32_t channels;               // audio channels of this flow
  uint32_t totalChannels;          // audio channels of the programme (at most 16)
  uint32_t gopLength;              // encoder settings of URL outputs
  uint32_t bFrames;
  uint32_t gopFlags;
  uint32_t latency;                // ms (SRT)
  uint32_t dataRate;               // kbit/s (URL outputs, TR-01)
  uint32_t clockType;              // clock selector of the ST 2110 paths
  uint32_t channel;                // board channel the flow belongs to
} IpFlowConfig;
#pragma pack(pop)

static_assert(sizeof(IpFlowConfig) == 1076, "IP flow record size");
static_assert(offsetof(IpFlowConfig, flags) == 1032, "IP flow flags");
static_assert(offsetof(IpFlowConfig, gopLength) == 1048, "IP flow GOP length");
static_assert(offsetof(IpFlowConfig, dataRate) == 1064, "IP flow data rate");
static_assert(offsetof(IpFlowConfig, clockType) == 1068, "IP flow clock type");
