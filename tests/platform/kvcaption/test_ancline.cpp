// The line search and line insert of the record and play paths: packets of
// one frame-buffer line, v210 or 8-bit 4:2:2, HD (luma) or SD (every
// sample), found one after another from a position, filtered by DID and
// SDID, and written back where they fit.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kvcaption.h"

namespace {

// A packet's words from its DID, SDID and user bytes.
std::vector<uint16_t> packet(uint8_t did, uint8_t sdid, std::vector<uint8_t> data)
{
  std::vector<uint16_t> w = {0x000, 0x3FF, 0x3FF, CNTV2SMPTEAncData::AddParity(did),
                             CNTV2SMPTEAncData::AddParity(sdid),
                             CNTV2SMPTEAncData::AddParity(uint8_t(data.size()))};
  for (uint8_t b : data) w.push_back(CNTV2SMPTEAncData::AddParity(b));
  w.push_back(CNTV2SMPTEAncData::Checksum(w.data() + 3, w.size() - 3));
  return w;
}

struct LineCase {
  const char* name;
  uint32_t fbf;        // 0 v210, 1 8-bit 4:2:2
  uint32_t lineBytes;
  bool sd;
  uint32_t samples;    // of the line's ancillary stream
};

const LineCase kLines[] = {
    {"HD v210", 0, 5120, false, 1920},
    {"HD 8-bit", 1, 3840, false, 1920},
    {"SD v210", 0, 1920, true, 1440},
    {"SD 8-bit", 1, 1440, true, 1440},
};

} // namespace

TEST(AncLine, PacketsAreFoundInTurnFilteredAndRefusedWhereTheyDoNotFit)
{
  const std::vector<uint16_t> afd = packet(0x41, 0x05, {1, 2, 3, 4, 5, 6, 7, 8});
  const std::vector<uint16_t> cc = packet(0x61, 0x01, {0x96, 0x69, 0x0B, 0x4F, 0x43, 0, 0, 0x72, 0xE0, 0x74, 0});
  CNTV2SMPTEAncData kit;
  for (const LineCase& c : kLines) {
    std::vector<uint8_t> line(c.lineBytes, 0);
    ASSERT_TRUE(kit.InsertAncLine(afd.data(), uint32_t(afd.size()), line.data(), c.fbf, c.lineBytes, c.sd, 10))
        << c.name;
    ASSERT_TRUE(kit.InsertAncLine(cc.data(), uint32_t(cc.size()), line.data(), c.fbf, c.lineBytes, c.sd, 100))
        << c.name;
    // A packet that would pass the line's end is refused, the line unchanged.
    const std::vector<uint8_t> before = line;
    EXPECT_FALSE(kit.InsertAncLine(cc.data(), uint32_t(cc.size()), line.data(), c.fbf, c.lineBytes, c.sd,
                                   c.samples - uint32_t(cc.size()) + 1))
        << c.name;
    EXPECT_EQ(line, before) << c.name;

    // Any packet: both in turn, then none; the position moves past each.
    uint16_t work[1920];
    uint32_t position = 0, n = 9;
    ASSERT_TRUE(kit.FindAnc(0x2FF, 0x2FF, line.data(), c.fbf, work, 1920, &n, c.lineBytes, c.sd, 1, &position))
        << c.name;
    EXPECT_EQ(std::vector<uint16_t>(work, work + n), afd) << c.name;
    EXPECT_EQ(position, 10 + afd.size()) << c.name;
    ASSERT_TRUE(kit.FindAnc(0x2FF, 0x2FF, line.data(), c.fbf, work, 1920, &n, c.lineBytes, c.sd, 1, &position))
        << c.name;
    EXPECT_EQ(std::vector<uint16_t>(work, work + n), cc) << c.name;
    EXPECT_EQ(work[3], 0x161) << c.name;
    EXPECT_EQ(work[4], 0x101) << c.name;
    EXPECT_FALSE(kit.FindAnc(0x2FF, 0x2FF, line.data(), c.fbf, work, 1920, &n, c.lineBytes, c.sd, 1, &position))
        << c.name;
    // By DID and SDID: only the caption packet; a backward search is not made.
    position = 0;
    ASSERT_TRUE(kit.FindAnc(0x61, 0x01, line.data(), c.fbf, work, 1920, &n, c.lineBytes, c.sd, 1, &position))
        << c.name;
    EXPECT_EQ(std::vector<uint16_t>(work, work + n), cc) << c.name;
    position = 0;
    EXPECT_FALSE(kit.FindAnc(0x2FF, 0x2FF, line.data(), c.fbf, work, 1920, &n, c.lineBytes, c.sd, -1, &position))
        << c.name;
    // A work array too small for the packet gives nothing.
    position = 0;
    EXPECT_FALSE(kit.FindAnc(0x2FF, 0x2FF, line.data(), c.fbf, work, 8, &n, c.lineBytes, c.sd, 1, &position))
        << c.name;
  }
}
