/*
 * Feeds short runs of packet numbers to RtpSequence and checks the answer to each one, covering
 * gaps, late and repeated packets, restarts and wraps at both 16 and 32 bits.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "rtpsequence.h"

namespace {

struct Packet {
  uint32_t number;  // the high half counts when hasHigh
  bool hasHigh;
};

// Distances count from the number expected next: after 0x10 that is 0x11, so 0x8010 lies 0x7FFF
// ahead and reports that many skipped, while 0x8011 lies 0x8000 away and is expected to give 0.
struct Case {
  const char* what;
  std::vector<Packet> packets;
  // Needs an entry for each packet, since the test indexes both lists with the same i.
  std::vector<int> results;  // note's answer per packet
};

// Every distance, including half the number range either way, which a signed
// word cannot negate.
const Case kCases[] = {
    {"in order", {{10, false}, {11, false}, {12, false}}, {0, 0, 0}},
    {"three skipped", {{10, false}, {14, false}}, {0, 3}},
    {"late packet fills its gap, then is a duplicate", {{10, false}, {13, false}, {11, false}, {11, false}},
     {0, 2, RtpSequence::kFilled, RtpSequence::kDuplicate}},
    {"too old to note", {{1000, false}, {1200, false}, {1100, false}}, {0, 199, RtpSequence::kOld}},
    {"sender that started again far behind", {{5000, false}, {100, false}, {101, false}}, {0, 0, 0}},
    {"16-bit wrap", {{0xFFFF, false}, {0, false}}, {0, 0}},
    {"16 bits: half the range ahead is behind", {{0x10, false}, {0x8011, false}, {0x8012, false}}, {0, 0, 0}},
    {"16 bits: just under half ahead", {{0x10, false}, {0x8010, false}}, {0, 0x7FFF}},
    {"32 bits: half the range ahead is behind", {{0x10001, true}, {0x80010002u, true}, {0x80010003u, true}},
     {0, 0, 0}},
    {"32 bits: just under half ahead", {{0x10001, true}, {0x80010001u, true}}, {0, 0x7FFF}},
    {"32 bits: half the range less one behind", {{0x80010002u, true}, {0x10004, true}, {0x10005, true}},
     {0, 0, 0}},
    {"32-bit wrap", {{0xFFFFFFFFu, true}, {0, true}}, {0, 0}},
};

TEST(RtpSequence, CountsEveryDistanceWithoutOverflow)
{
  // Each case gets a fresh RtpSequence, so no numbering state carries over.
  for (const Case& c : kCases) {
    RtpSequence s;
    for (size_t i = 0; i < c.packets.size(); ++i) {
      const Packet& p = c.packets[i];
      // 0x80010002 goes in as low word 0x0002 and high word 0x8001.
      EXPECT_EQ(s.note(uint16_t(p.number), uint16_t(p.number >> 16), p.hasHigh), c.results[i])
          << c.what << ", packet " << i;
    }
  }
}

} // namespace
