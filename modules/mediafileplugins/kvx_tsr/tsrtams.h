// Segment lists of a time-addressable media store: the JSON a flow's
// "/segments" address answers, read into the media objects to play in
// order with the time range of each.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tsr {

// File-type bits a stored flow's player sets when it opens one segment;
// command 21 then moves that object on to another segment.
constexpr uint32_t kSegmentTypeBits = 0xD0000u;

struct TamsObject {
  std::string url;
  double seconds = 0; // end - start of its time range, nanoseconds kept
};

// A time range "[s:ns_s:ns)" (either bracket kind, a missing ":ns" as 0)
// as its length in seconds; false when it is not of that form.
bool TamsRangeSeconds(const std::string& range, double* seconds);

// The media objects of a segment list: "url" and "s3_uri" addresses, or
// the "s3_presigned" ones when the list has none of those. Only http and
// https addresses are taken; others are left out, each named in *refused.
// False with a reason for text that is no JSON, a statusCode of 400 or
// more, or a "message" of "Forbidden"/"unauthorized".
bool TamsParseSegments(const std::string& json, std::vector<TamsObject>* out, std::vector<std::string>* refused,
                       std::string* error);

} // namespace tsr
