// One RTP flow's sequence numbers: packets skipped, late packets that fill
// a gap, duplicates, and a sender that started again. Shared by the ST 2110
// frame assembly and the vMI receive modules so both count alike.
#pragma once

#include <stdint.h>

struct RtpSequence {
  static constexpr int kDuplicate = -1, kFilled = -2, kOld = -3;
  bool started = false, extended = false;
  uint32_t next = 0;  // the number expected (extended when the sender counts it)
  uint64_t seen = 0;  // bit k: packet next - 1 - k came

  // Packets skipped before this one (0 in order), or one of the negatives.
  // A sender that counts the high half (the extended number of RFC 4175
  // and RFC 8331) is read on 32 bits from the first packet that shows it;
  // one that leaves it 0 (ffmpeg) wraps at 16.
  int note(uint16_t low, uint16_t high, bool hasHigh)
  {
    if (hasHigh && high) extended = true;
    const uint32_t number = extended ? ((uint32_t)high << 16 | low) : low;
    if (!started) {
      started = true;
      next = number + 1;
      seen = 1;
      return 0;
    }
    // Distances in unsigned words: the far half of the range is behind,
    // and half the range exactly (-2^31 as a signed word) has no negation.
    const uint32_t mask = extended ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t ahead = (number - next) & mask;
    if (ahead <= mask >> 1) {
      seen = ahead >= 63 ? 1 : (seen << (ahead + 1)) | 1;
      next = number + 1;
      return ahead > 0x7FFF ? 0x7FFF : (int)ahead;
    }
    const uint32_t back = ((next - number) & mask) - 1;  // 0: the packet just before the expected one
    if (back < 64) {
      const uint64_t bit = 1ull << back;
      if (seen & bit) return kDuplicate;
      seen |= bit;
      return kFilled;
    }
    // Far behind: a sender that started again counts from here.
    if (back > 1024) {
      next = number + 1;
      seen = 1;
      return 0;
    }
    return kOld;
  }
  // Counts on from this packet (a sender that started again).
  void restart(uint16_t low, uint16_t high, bool hasHigh)
  {
    started = false;
    note(low, high, hasHigh);
  }
};
