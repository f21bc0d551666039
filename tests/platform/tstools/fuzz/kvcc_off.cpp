// The caption check the ancillary stream calls on what it found: kvcc's own
// code is fuzzed elsewhere, so the target links this stand-in.
#include "kvcc.h"

extern "C" uint32_t kvccCheck608708(const uint8_t*, uint32_t) { return 0; }
