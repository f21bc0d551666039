// The gv file set's descriptions and indexes, parsed apart from the plug-in
// object so that hostile ones can be fed to the parsers alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

namespace gvfmt {

constexpr uint32_t kIndexHeader = 8192;
constexpr uint32_t kMaxFrameBytes = 64u << 20;

// One frame of the index: where it lies in the essence, its size, flags.
struct Entry {
  uint64_t offset;
  uint32_t size, flags;
};

// The entries of `n` index bytes after the index header, up to the first
// that lies outside an essence of `essenceSize` bytes or is larger than any
// frame (its position is answered; n / 16 when every entry is good).
// *largest is the largest entry kept.
size_t parseIndex(const uint8_t* raw, size_t n, uint64_t essenceSize, std::vector<Entry>* out, uint32_t* largest);

// An attribute of a description, set or not.
struct Value {
  bool set = false;
  std::string text;
};

// One Track of a clip description's Asset.
struct Track {
  Value type, file;                       // xsi:type, MediaFile FileName
  Value videoType, compression, duration;  // HiResFormat VideoType, VideoCompressionType; Segment Duration
  Value audioType, sampleRate;            // HiResFormat AudioType, SampleRate
};

// The tracks of a loaded description (or of its text); false when it holds
// no Asset with a Track.
bool parseDescription(const tinyxml2::XMLDocument& doc, std::vector<Track>* tracks);
bool parseDescriptionText(const char* xml, size_t n, std::vector<Track>* tracks);

// Whether a track's file name stays in the description's folder.
bool trackNameAllowed(const std::string& file);

// The video coding a description gives.
struct Coding {
  uint32_t compression = 0, fixedBytes = 0, stride = 0;
  int32_t width = 1920, height = 1080;
  uint32_t rate = 30000, scale = 1001;
  bool progressive = false;
};
void applyCompression(const std::string& videoCompressionType, Coding* c);
void applyVideoType(const std::string& videoType, Coding* c);

} // namespace gvfmt
