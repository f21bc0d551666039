// The stereo redirector (.kv3d) as the plug-in reads it: two eye files with
// their frame offsets and an optional sound file, all resolved to paths.
#pragma once

#include <stdint.h>

#include <string>

namespace stereo {

struct Eye {
  bool named = false;     // the element is there with a Name
  std::string path;       // resolved
  int32_t offset = 0;
};

struct Redirector {
  Eye eye[2];
  int eyes = 0;           // eye elements found (File0, then File1)
  std::string audioPath;  // empty: none
};

// Loads the redirector at path. 0 when it holds a Stereo element with a
// File0; otherwise -1 with the reason in *why.
uint32_t loadRedirector(const std::string& path, Redirector* out, std::string* why);

// True when the path ends in ".kv3d" in any case.
bool namesRedirector(const std::string& path);

} // namespace stereo
