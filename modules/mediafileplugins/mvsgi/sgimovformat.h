// The SGI movie format's records and parsers, shared by the plug-in and
// its fuzz target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace sgimov {

struct IndexEntry {
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct MovieHeader {
  int32_t imageTracks = 0, audioTracks = 0, loopMode = 0, loops = 0, optimized = 0;
  int64_t dataOffset = 0;
  int32_t imageEntries = 0, width = 0, height = 0, compression = 0, interlacing = 0, packing = 0,
          orientation = 0, pixelAspect = 0, fps = 0, qSpatial = 0, qTemporal = 0;
  int32_t audioEntries = 0, sampleWidth = 0, channels = 0, audioFormat = 0, sampleRate = 0, audioCompression = 0;
};

// Parses the header text; false with a reason when it is not a movie
// header this reader understands.
bool parseHeader(const uint8_t* data, size_t size, MovieHeader* h, std::string* why);
// The compression code of a value text.
int32_t compressionCode(const char* text);
// The header as written: global table, then audio and image tables for
// tracks that exist.
std::vector<uint8_t> buildHeader(const MovieHeader& h);
// Block decoders into a zeroed picture of width x height 32-bit pixels.
void decodeMvc1(uint8_t* picture, const uint8_t* data, size_t bytes, uint32_t width, uint32_t height);
void decodeMvc2(uint8_t* picture, const uint8_t* data, size_t bytes, uint32_t width, uint32_t height);
uint32_t rgb555ToPixel(uint32_t c);

} // namespace sgimov
