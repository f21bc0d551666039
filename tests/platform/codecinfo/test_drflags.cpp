// The codec-class field of the "dr" flags filled from a record's compression.
#include <gtest/gtest.h>

#include <cstring>

#include "codecinfo.h"

namespace {

// The first character lands in the low byte, so the code reads as text in little-endian memory:
// "avc1" becomes 0x31637661.
constexpr uint32_t fcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct DrCase {
  uint32_t compression;
  uint32_t codecField;
};

constexpr DrCase kCases[] = {
    {fcc("avc1"), KV_DRFLAGS_CODEC_CONFIG}, {fcc("AVC1"), KV_DRFLAGS_CODEC_CONFIG},
    {fcc("H264"), KV_DRFLAGS_CODEC_CONFIG}, {fcc("hvc1"), KV_DRFLAGS_CODEC_CONFIG},
    {fcc("hev1"), KV_DRFLAGS_CODEC_CONFIG}, {fcc("AVdn"), KV_DRFLAGS_CODEC_CONFIG},
    {fcc("AVdh"), KV_DRFLAGS_CODEC_CONFIG}, {fcc("v210"), KV_DRFLAGS_CODEC_PLAIN},
    {fcc("2vuy"), KV_DRFLAGS_CODEC_PLAIN},  {fcc("apch"), KV_DRFLAGS_CODEC_PLAIN},
    {fcc("mx5n"), KV_DRFLAGS_CODEC_PLAIN},  {0u, KV_DRFLAGS_CODEC_PLAIN},
};

TEST(DrFlags, CodecFieldFollowsCompressionAndOtherBitsStay) {
  for (const DrCase& c : kCases) {
    // Each compression is tried over several earlier flag values: the field has to replace
    // whatever its bits held before, not be ORed onto them, and bits outside the mask have to come
    // through unchanged.
    for (uint32_t before : {0u, 0x100u, 0x304u, 0x20000000u | 0x0F000000u | 0x200u}) {
      XJQVIDEO video;
      std::memset(&video, 0, sizeof video);
      video.bmi.size = 40;
      video.bmi.compression = c.compression;
      video.pictureFlags = before;
      const uint32_t expected = (before & ~KV_DRFLAGS_CODEC_MASK) | c.codecField;
      EXPECT_EQ(fccGetDrFlagsVideo(&video), expected) << std::hex << c.compression << " " << before;
      // The result is both returned and stored in the record, so the two are checked against the
      // same value.
      EXPECT_EQ(video.pictureFlags, expected);
      EXPECT_EQ(video.bmi.compression, c.compression);
    }
  }
}

// A null record has no flags to update; the call answers 0 rather than reading through it.
TEST(DrFlags, NullRecordAnswersZero) { EXPECT_EQ(fccGetDrFlagsVideo(nullptr), 0u); }

}  // namespace
