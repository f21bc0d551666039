// What a DASH manifest (.mpd) says about a clip: the files of its video and
// sound representations, their formats and the byte offsets of their
// segment index boxes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fmp4 {

struct ManifestStream {
  bool present = false;
  std::string file;                 // the representation's BaseURL inside the clip folder, or empty
  std::vector<uint64_t> indexStarts; // first byte of each segment's indexRange
  uint32_t width = 0, height = 0;
  double frameRate = 0;
  uint32_t sampleRate = 0;
};

struct Manifest {
  ManifestStream video, audio;
};

// Reads the manifest at `path`. False (with the reason logged) when it does
// not load or has no MPD root.
bool ReadManifest(const std::string& path, Manifest* out);
// Whether the file at `path` loads as XML with an MPD root.
bool IsManifest(const std::string& path);
// `relative` inside `folder` as a path to a regular file that lies in the
// folder's tree (no absolute path, no "..", no scheme, no link out of it);
// empty when it does not.
std::string FileInsideFolder(const std::string& folder, const std::string& relative);

} // namespace fmp4
