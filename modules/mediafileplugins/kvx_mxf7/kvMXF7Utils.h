// The composition playlist of a digital cinema package (SMPTE 429-7): one
// reel whose main picture and main sound are the two track files, both
// in the pictures' edit rate.
#pragma once

#include <cstdint>
#include <string>

#include "packagedocs.h"

namespace mxfpkg {

struct DcpPlaylist {
  PlaylistTexts texts;
  uint32_t rate = 24;            // edit and frame rate "rate 1"
  uint32_t width = 2048, height = 1080;
  int64_t duration = 0;          // pictures
  PackageAsset picture;
  bool withSound = true;
  PackageAsset sound;
};

bool write_dcp_cpl(const std::string& path, const DcpPlaylist& cpl, std::string* error);

} // namespace mxfpkg
