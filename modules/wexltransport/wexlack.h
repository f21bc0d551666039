// The acknowledgement document left beside a finished capture: that the
// file is complete and closed, the capture's result, where the file and its
// side files lie, what the media holds, and for a live capture the
// discontinuities logged while it ran. Written under "<ack>.inprocess" and
// renamed when complete, so a reader of the folder never sees half a
// document. "ACKDisable" = 1 under "Brantor\MetaData" switches it off.
#pragma once

#include <stdint.h>

#include <string>

#include "xjqrecords.h"

namespace wexl {

// A working file older than this is taken as left by an interrupted run
// and replaced.
constexpr int64_t kStaleWorkingFileSeconds = 600;

// ackPath empty: the destination's name with ".ack". sourcePath empty for a
// live capture. streamPath may be null. Any record may be null; a ".mp4"
// destination sets sys->fileType to 197.
void writeAckFile(const char* ackPath, const char* sourcePath, const char* destinationPath, const char* streamPath,
                  int32_t result, const char* comment, XJQSYSTEM* sys, const XJQVIDEO* vid, const XJQAUDIO* aud,
                  const XJQINFO* info);

// Text with &, <, >, " and ' written as XML entities; control characters
// other than tab, line feed and carriage return are left out.
std::string XmlEscape(const char* text);

}  // namespace wexl
