// CEA-708 caption distribution packets inside frame caption areas.
#include <string.h>

#include "kvcaption.h"
#include "kvcc.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kCdpAt = 7; // DID, SDID and count precede it

// Offset of a CDP whose declared length fits the area, or -1.
long findCdp(const uint8_t* bytes, uint32_t length)
{
  if (!bytes)
    return -1;
  auto fits = [&](uint32_t at) {
    return at + 11 <= length && bytes[at] == 0x96 && bytes[at + 1] == 0x69 && bytes[at + 2] >= 11 &&
           at + bytes[at + 2] <= length;
  };
  if (length > kCdpAt && bytes[4] == 0x61 && bytes[5] == 0x01 && fits(kCdpAt))
    return kCdpAt;
  for (uint32_t i = 0; i + 11 <= length; ++i)
    if (fits(i))
      return long(i);
  return -1;
}

void renumber(uint8_t* cdp, uint16_t sequence)
{
  const uint32_t n = cdp[2];
  cdp[5] = uint8_t(sequence >> 8);
  cdp[6] = uint8_t(sequence);
  cdp[n - 3] = uint8_t(sequence >> 8);
  cdp[n - 2] = uint8_t(sequence);
  uint8_t sum = 0;
  for (uint32_t i = 0; i + 1 < n; ++i)
    sum = uint8_t(sum + cdp[i]);
  cdp[n - 1] = uint8_t(-sum);
}

} // namespace

extern "C" uint32_t kvccCheck608708(const uint8_t* bytes, uint32_t length)
{
  const long at = findCdp(bytes, length);
  if (at < 0)
    return kFail;
  size_t count = 0;
  KvCCTriple t[31];
  return kvParseCdp(bytes + at, length - uint32_t(at), t, 31, &count, nullptr, nullptr) ? 0 : kFail;
}

extern "C" uint32_t kvccRestripe708(uint8_t* bytes, uint32_t length, uint32_t* counter, uint32_t* lengthOut)
{
  const long at = findCdp(bytes, length);
  if (at < 0 || !counter)
    return kFail;
  uint8_t* cdp = bytes + at;
  if (cdp[cdp[2] - 4] != 0x74)
    return kFail; // no footer where the length puts it
  renumber(cdp, uint16_t(*counter));
  *counter += 1;
  if (lengthOut)
    *lengthOut = uint32_t(at) + cdp[2];
  return 0;
}

extern "C" uint32_t kvccUpdateCC(uint8_t* bytes, uint32_t, uint32_t length, uint32_t sequence)
{
  uint32_t counter = sequence;
  return kvccRestripe708(bytes, length, &counter, nullptr);
}

extern "C" uint32_t kvccGet608708Blank(DFRAME* frame)
{
  if (!frame)
    return kFail;
  // 608 null pairs on both fields; frame rate code 4 (29.97) as the record
  // does not say its rate.
  const KvCCTriple t[2] = {{1, 0, 0x80, 0x80}, {1, 1, 0x80, 0x80}};
  uint8_t area[64] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0};
  const size_t n = kvBuildCdp(t, 2, 4, uint16_t(frame->frameNumber), area + kCdpAt, sizeof area - kCdpAt);
  area[6] = uint8_t(n);
  dframeSetCaptions(frame, DFRAME_CC_DIGITAL, area, uint32_t(n + kCdpAt));
  return 0;
}
