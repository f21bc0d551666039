/*
 * Cuts a received RTCP packet into parts and reads fields out of them. Parts point into the
 * caller's buffer, which must outlive them.
 */
#include "src/rtcpparts.h"

namespace rtcpparts {

namespace {

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

std::vector<Part> Split(const uint8_t* packet, size_t size)
{
  std::vector<Part> parts;
  for (size_t at = 0; at + 8 <= size;) {
    const uint8_t* p = packet + at;
    if ((p[0] >> 6) != 2) break;
    // The field counts 32-bit words less one: 7 means 32 bytes. The result is at least 4, so the
    // loop moves on.
    const size_t len = (size_t(p[2]) << 8 | p[3]) * 4u + 4;
    if (len > size - at) break;
    Part part;
    part.type = p[1];
    part.count = p[0] & 31;
    part.ssrc = Get32(p + 4);
    part.bytes = p;
    part.length = len;
    parts.push_back(part);
    at += len;
  }
  return parts;
}

bool ReadSenderReport(const Part& part, SenderReport* out)
{
  // Header and SSRC take 8 bytes, the sender's figures 20.
  if (part.type != kSR || part.length < 28) return false;
  out->ntpSeconds = Get32(part.bytes + 8);
  out->ntpFraction = Get32(part.bytes + 12);
  out->rtpTimestamp = Get32(part.bytes + 16);
  return true;
}

std::vector<uint32_t> ByeSources(const Part& part)
{
  std::vector<uint32_t> who;
  if (part.type != kBYE) return who;
  for (size_t i = 0; i < part.count && 4 + 4 * (i + 1) <= part.length; ++i) who.push_back(Get32(part.bytes + 4 + 4 * i));
  return who;
}

}  // namespace rtcpparts
