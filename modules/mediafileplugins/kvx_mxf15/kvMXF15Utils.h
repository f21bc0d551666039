// The composition playlist of an interoperable master package (SMPTE ST
// 2067-3 with the core constraints of ST 2067-2): one segment, a main
// image sequence and a main audio sequence, each one resource covering
// its whole track file.
#pragma once

#include <cstdint>
#include <string>

#include "packagedocs.h"

namespace mxfpkg {

struct ImfResource {
  PackageAsset asset;
  std::string sourceEncoding; // urn:uuid of the track file's essence descriptor
  uint32_t rate = 24, scale = 1; // the track file's edit rate
  int64_t duration = 0;          // its edit units, all of them played
};

struct ImfPlaylist {
  PlaylistTexts texts;
  uint32_t rate = 24, scale = 1; // the edit rate as "rate scale"
  uint32_t timecodeRate = 24;
  bool withPicture = true, withSound = true;
  ImfResource picture, sound;
};

bool write_cpl(const std::string& path, const ImfPlaylist& cpl, std::string* error);

} // namespace mxfpkg
