// What the host reads off an MPEG-1/2 frame before decoding it: its headers
// up to the first picture header, the picture's temporal reference and
// coding type, bounded by the frame's bytes.
#include <gtest/gtest.h>

#include <vector>

#include "internal.h"

namespace {

struct Row {
  const char* name;
  std::vector<uint8_t> bytes;
  bool sequence, gop, picture;
  uint32_t temporalReference, codingType;
};

TEST(StoredDecode, MpegPictureHeaders)
{
  const Row rows[] = {
      {"sequence, GOP, I picture", {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0, 0, 1, 0xB8, 0, 8, 0, 0, 0, 0, 1, 0x00, 0x00, 0x8F, 0xFF},
       true, true, true, 2, 1},
      {"B picture, reference 1023", {0, 0, 1, 0x00, 0xFF, 0xDF, 0xFF, 0xF8}, false, false, true, 1023, 3},
      {"P picture after slices of nothing", {0x12, 0, 0, 0, 1, 0x00, 0x00, 0x10, 0xFF, 0xF8}, false, false, true, 0, 2},
      {"picture header cut short", {0, 0, 1, 0xB8, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x00}, false, true, false, 0, 0},
      {"no start code", {1, 2, 3, 4, 5, 6, 7}, false, false, false, 0, 0},
      {"empty", {}, false, false, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const clipcore::MpegPictureInfo i = clipcore::mpegPictureInfo(r.bytes.data(), r.bytes.size());
    EXPECT_EQ(i.sequenceHeader, r.sequence);
    EXPECT_EQ(i.gopHeader, r.gop);
    EXPECT_EQ(i.picture, r.picture);
    EXPECT_EQ(i.temporalReference, r.temporalReference);
    EXPECT_EQ(i.codingType, r.codingType);
  }
}

} // namespace
