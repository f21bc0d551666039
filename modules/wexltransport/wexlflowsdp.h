// The flows of an ST 2110 / ST 2022-6 session description. Standard
// library only, so that the fuzz target builds the parser alone.
#pragma once

#include <stdint.h>

#include <string>

namespace wexl {

// The flows an ST 2110 / ST 2022-6 session description names: the first
// video section and the first audio section (L24), each with its IPv4
// destination (the section's connection or the session's) and port.
struct FlowDescription {
  struct Flow {
    std::string address;
    uint16_t port = 0;  // 0: none
    uint32_t bits = 0, rate = 0, channels = 0;
    std::string sampling;  // video: the format parameters' "sampling", empty when none
  };
  Flow video, audio;
};
// False, with the reason, when it names no usable video flow (also one
// whose format parameters name a sampling other than 4:2:2 at 10 bits,
// the one the receiver assembles) or its audio flow is not 24-bit PCM at
// 48 kHz with 1 to 16 channels.
bool ParseFlowDescription(const std::string& sdp, FlowDescription* out, std::string* error);

}  // namespace wexl
