// Time texts and timecode types of the capture side files.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

namespace wexl {

// The timecode library's rate code for a video rate (24 fps = 1,
// 30 = 2, 29.97 drop = 4, 25 = 8, 50 = 16, 59.94 = 32, 60 = 64,
// 23.976 = 128), and the frames per second of a code.
uint32_t TimecodeTypeOfRate(uint32_t rate, uint32_t scale);
double TimecodeTypeFps(uint32_t type);
// The letter the discontinuity log writes for a code.
char TimecodeTypeLetter(int32_t type);
// The local offset from UTC at `when`: "+01:00", "-05:30", "+00:00" for UTC.
std::string UtcOffsetText(time_t when);
// The offset as the discontinuity log writes it, which its readers expect:
// as above, but "000:00" for UTC.
std::string LogUtcOffsetText(time_t when);
// An ISO 8601 local date and time with milliseconds and the real offset:
// "2026-12-30T00:25:04.000+00:00" (whole seconds).
std::string ProgramDateTime(time_t when);

}  // namespace wexl
