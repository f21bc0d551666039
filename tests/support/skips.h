// Skips of the test programs. A test skips only when an outside tool it
// needs (ffmpeg, ffprobe, mediainfo, sox, Xvfb, a sound server) is missing;
// under CI=true every skip fails instead (tests/support/testenv.cpp), so a
// machine without the tools cannot pass for a green run. A case that does
// not apply to the process it runs in (one that only runs as the child of
// another case, one that needs a process without a GUI) is not a missing
// tool: it says so with LUMRIX_SKIP_NOT_APPLICABLE and stays a skip.
#pragma once

#include <gtest/gtest.h>

namespace lumrixtest {

// Head of the message of a skip that stays a skip under CI=true.
constexpr const char kNotApplicable[] = "not applicable here: ";

} // namespace lumrixtest

#define LUMRIX_SKIP_NOT_APPLICABLE(why) GTEST_SKIP() << lumrixtest::kNotApplicable << why
