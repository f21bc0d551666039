// What the profile writer plug-ins keep while a file is written: the
// writer, made at the first picture, the sound that came before it, the
// real-time index and the captions, and whether a write to the file
// failed. The plug-ins decide the layout; the writing of a package's
// elements and the order of their index entries live here once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dframe.h"
#include "kvmxf10utils.h"
#include "mxfcaptions.h"
#include "mxfrtin.h"

namespace mxfw {

struct XdcamSession {
  std::unique_ptr<XdcamWriter> writer;
  EarlySound early; // sound before the first picture
  RtinIndex rtin;
  PackageCaptions captions;
  bool writeFailed = false;
  std::vector<uint8_t> widened; // 16-bit sound in 32-bit words

  // Makes the file; false with `why` (and the session failed) otherwise.
  bool start(const std::string& path, const XdcamSetup& setup, std::string* why);
  // Writes the next picture with its package's timecode and user bits,
  // enters it with its captions in the index, and hands on the sound that
  // came before the file. The failure's name, with `why`, or nullptr.
  // `tag` names the plug-in in caption messages.
  const char* picture(const DFRAME& rec, int64_t timecode, uint32_t userBits, bool withSound, const char* tag,
                      const std::string& path, std::string* why);
  // Sound of `count` samples of the channels the mask names (32-bit words,
  // or 16-bit samples widened to them), held until the file exists. The failure's name, with `why`, or nullptr.
  const char* sound(uint32_t channelMask, uint32_t count, const DFRAME& rec, uint32_t fileChannels,
                    std::string* why);
  // Completes the file and the index; false (logged under `tag`) when the
  // file is not whole. Leaves the session empty for the next file.
  bool close(bool withSound, const char* tag, const std::string& path);
  void clear();
};

} // namespace mxfw
