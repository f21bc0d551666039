// Stereo redirector files (.kv3d): the two eye files of a stereoscopic
// clip, each with the frame it starts at, and an optional audio file, so
// that the stereo plug-in opens the pair as one clip.
#pragma once

#include <stdint.h>

#include <string>

namespace stereoredirector {

struct Eye {
  std::string path;     // full path, or a name beside the redirector
  uint32_t offset = 0;  // first frame; 0 is not written
};

// Writes the redirector at `path`. Eyes given by full path are written
// with their folder (`withFolders`) or by name alone, to be found beside
// the redirector. Names are escaped and the file is declared UTF-8. False,
// with the reason logged under `tag`, when a name cannot be held in XML or
// the file cannot be written.
bool write(const std::string& path, const Eye& first, const Eye& second, const std::string& audio, bool withFolders,
           const char* tag);

// Text with the XML markup characters escaped; false for a text XML cannot
// hold (control characters other than tab, line feed and carriage return).
bool xmlEscape(const std::string& text, std::string* out);

} // namespace stereoredirector
