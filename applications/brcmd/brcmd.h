// brcmd: converts a media file through the transcode engine, lists its file
// types and codecs, and reports the byte ranges of frames in a source.
#pragma once

#include <stdint.h>

#include <string>

#include "tranzel.h"

namespace brcmd {

constexpr int kExitSuccess = 0;
constexpr int kExitInput = 1;    // the input does not open
constexpr int kExitUsage = -1;   // wrong command line (255); also an engine that does not open

struct Settings {
  int32_t start = -1, end = -1, hsize = -1, vsize = -1, depth = -1, quality = -1, dataRate = -1, keyFrame = -1;
  int32_t sampleRate = -1, sampleSize = -1, channels = -1, audioQuality = -1, fileId = -1;
  int32_t codec = -1;
  bool quiet = false, matched = false, separateAudio = false, dualMono = false, noAudio = false, noVideo = false,
       byteRange = false;
  std::string startTc, endTc, fileType, codecText;
  std::string input, output, profile;
  bool profileLoaded = false;
  std::string profileExt; // first extension of the profile's file type
};

int run(int argc, char* const* argv);
// The conversion (or byte-range report); the run's status.
int convert(Settings& s, TZLHANDLE engine);

} // namespace brcmd
