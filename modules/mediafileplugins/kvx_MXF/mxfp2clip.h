// The clip file of a P2 card clip ("P2Main" XML in the card's CLIP folder):
// what the reader of the clip takes from it, read from the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct MxfP2ClipFile {
  std::string globalClipId;          // "GlobalClipID", at most 64 characters
  bool hasDuration = false;
  uint64_t duration = 0;             // frames
  bool hasOffsetInShot = false;
  uint64_t offsetInShot = 0;         // first frame of the clip in its shot
  bool hasConnection = false;
  // The shot's first clip and the clip that follows, by clip name and by
  // global identity ("" when not given).
  bool hasTop = false;
  bool topNameEmpty = false;         // a "ClipName" element without text
  std::string topName, topId, nextName, nextId;
  uint32_t tcType = 4;               // from "FrameRate"
  bool hasStartTimecode = false;
  uint32_t startTimecode = 0;        // frames
  bool hasUserBits = false;
  uint32_t userBits = 0;
  // Information texts (id, text) in the order they apply, a later one of
  // the same id replacing an earlier.
  std::vector<std::pair<int, std::string>> texts;
  // Codec, capture gamma and gamut (ids 51, 49, 50) that the AVC layout
  // takes from the clip's own file.
  std::vector<std::pair<int, std::string>> ownTexts;
  std::string longitude, latitude;   // "E139.69", "N35.68"; "" none
};

// Reads a clip file's text (`length` bytes, no terminator needed). False
// when it is not XML or has no "P2Main"/"ClipContent"; *why then says so.
bool MxfReadP2ClipFile(const char* text, size_t length, MxfP2ClipFile* out, std::string* why);
// Timecode type of a "FrameRate" text and its "DropFrameFlag" attribute
// (null when absent).
uint32_t MxfP2TimecodeType(const char* rate, const char* dropFrameFlag);
// A coordinate text (hemisphere letter, then degrees) in units of 10^-7
// degree; false for text that is no coordinate or too large.
bool MxfP2Coordinate(const char* text, int32_t* out);
