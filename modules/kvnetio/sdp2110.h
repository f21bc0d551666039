// Reading one media section of an ST 2110 / ST 2022-6 session description
// into RvmStreamSettings. Each call returns false on bad input, with the
// reason on standard error and in RvmSdpLastError(); fields read before
// the failing step keep their new values.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "kvnetio.h"
#include "rvmstreamsettings.h"

// Video section (ST 2110-20, compressed video, ST 2022-6).
KVNETIO_API bool RvmParseVideoSdp(const std::string& sdp, RvmStreamSettings& s);
// Audio section (ST 2110-30 PCM or AM824).
KVNETIO_API bool RvmParseAudioSdp(const std::string& sdp, RvmStreamSettings& s);
// Ancillary section (ST 2110-40, "smpte291/90000").
KVNETIO_API bool RvmParseAncSdp(const std::string& sdp, RvmStreamSettings& s);
// The m= line alone: destination port and payload type.
KVNETIO_API bool RvmParseMediaLine(const std::string& line, RvmStreamSettings& s);
// The video rtpmap, searched from `start` (the video section).
KVNETIO_API bool RvmParseVideoRtpmap(const std::string& sdp, size_t start, RvmStreamSettings& s);
// The video fmtp line, sdp[start, end).
KVNETIO_API bool RvmParseVideoFmtp(const std::string& sdp, size_t start, size_t end, RvmStreamSettings& s);

// Splits like reading lines with `delimiter` as the line end: two
// delimiters in a row give an empty token, a trailing one gives none.
KVNETIO_API std::vector<std::string> RvmSdpSplit(const std::string& text, char delimiter);

// The reason of the calling thread's last failed parse ("" after success).
KVNETIO_API const std::string& RvmSdpLastError();
