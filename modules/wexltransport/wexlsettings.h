// The per-user settings of the capture sinks and the SRT receiver
// (organisation "Corvane", application "WexlCmd"), read when a sink is
// made or an SRT source opened, so a change reaches the next capture.
#pragma once

#include <stdint.h>

namespace wexl {

struct WexlCmdSettings {
  // "searchforaud": while a capture waits for its first key picture, a unit
  // whose first picture is none is taken from its first key picture's
  // access-unit delimiter on (0: such a unit is passed over).
  int32_t searchForAud = 0;
  // "LimitNumberOfAudioStreams": the most sound streams taken from the
  // programme map.
  uint32_t maxAudioStreams = 16;
  // "srtdebuglevel", mapped onto libsrt's levels (SrtLogLevelOf).
  int32_t srtLogLevel = 3;
};

WexlCmdSettings ReadWexlCmdSettings();

// libsrt's log level for a "srtdebuglevel" value: 0-2 critical (2),
// 4 warning, 5 notice, 6-7 debug (7); 3, any other value and no value
// (`present` false) error (3).
int32_t SrtLogLevelOf(bool present, int32_t value);

}  // namespace wexl
