// The "urn:uuid:" text of a UMID's material number (its last 16 bytes, in
// stored order, lower-case, grouped 4-2-2-2-6 bytes): how package
// documents (asset maps, playlists, packing lists) name MXF track files.
// One routine for the MXF reader and the package writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// `text` holds at least kUrnUuidSize bytes (45 characters and the end).
constexpr size_t kUrnUuidSize = 46;

inline bool format_urn_uuid(char* text, const uint8_t* umid)
{
  const uint8_t* b = umid + 16;
  std::snprintf(text, kUrnUuidSize, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return true;
}
