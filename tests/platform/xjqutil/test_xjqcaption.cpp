// Caption units into pictures: where they go, emulation prevention, the
// capacity bound, and caption packets that are refused.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "xjqutil.h"

namespace {

std::vector<uint8_t> captionArea(std::vector<uint8_t> cdp)
{
  cdp[2] = uint8_t(cdp.size());
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < cdp.size(); ++i) sum = uint8_t(sum + cdp[i]);
  cdp.back() = uint8_t(-sum);
  std::vector<uint8_t> area(7 + cdp.size());
  const uint8_t head[7] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(cdp.size())};
  memcpy(area.data(), head, 7);
  memcpy(area.data() + 7, cdp.data(), cdp.size());
  return area;
}

TEST(XjqCaption, TriplesOfWholePacketsOnly)
{
  // Two triples, without and with a time code section.
  const std::vector<uint8_t> plain = captionArea(
      {0x96, 0x69, 0, 0x3F, 0x43, 0, 7, 0x72, 0xE2, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80, 0x74, 0, 7, 0});
  const std::vector<uint8_t> timed = captionArea({0x96, 0x69, 0, 0x3F, 0xC3, 0, 7, 0x71, 0xC1, 0x82, 0x83, 0x84,
                                                  0x72, 0xE2, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80, 0x74, 0, 7, 0});
  const uint8_t want[6] = {0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80};
  for (const auto* area : {&plain, &timed}) {
    uint8_t out[93] = {};
    ASSERT_EQ(xjqutilCaptionTriples(area->data(), uint32_t(area->size()), out, sizeof out), 2u);
    EXPECT_EQ(memcmp(out, want, 6), 0);
  }
  uint8_t out[93];
  std::vector<uint8_t> bad = plain;
  bad[12] ^= 1;  // checksum no longer adds up
  EXPECT_EQ(xjqutilCaptionTriples(bad.data(), uint32_t(bad.size()), out, sizeof out), 0u);
  EXPECT_EQ(xjqutilCaptionTriples(plain.data(), uint32_t(plain.size()) - 1, out, sizeof out), 0u);  // cut
  EXPECT_EQ(xjqutilCaptionTriples(plain.data(), uint32_t(plain.size()), out, 5), 0u);              // no room
}

TEST(XjqCaption, UnitsGoBeforeTheFirstSliceAndNeverPastTheCapacity)
{
  const uint8_t triples[6] = {0xFC, 0x00, 0x00, 0xFC, 0x00, 0x01};  // zeros that need emulation prevention
  const struct {
    const char* name;
    int kind;
    std::vector<uint8_t> picture;
    size_t before;     // bytes in front of the unit
    std::string head;  // the unit's first bytes
  } kCases[] = {
      {"h264", XJQ_CAPTION_H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88, 0x80}, 12,
       std::string("\0\0\0\1\x06\x04", 6)},
      {"hevc", XJQ_CAPTION_HEVC, {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x26, 0x01, 0xAF}, 7,
       std::string("\0\0\0\1\x4E\x01\x04", 7)},
      {"mpeg2", XJQ_CAPTION_MPEG2, {0, 0, 1, 0xB3, 1, 2, 0, 0, 1, 0, 0x10, 0x08, 0, 0, 1, 0xB5, 0x8F, 0, 0, 1, 1, 0x22},
       17, std::string("\0\0\0\1\xB2GA94\x03\xC2", 11)},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> d = k.picture;
    d.resize(d.size() + 256, 0xEE);
    const uint32_t added = xjqutilInsertCaptions(d.data(), uint32_t(k.picture.size()), uint32_t(d.size()), triples, 2,
                                                 k.kind);
    ASSERT_GT(added, 0u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + long(k.before)),
              std::vector<uint8_t>(k.picture.begin(), k.picture.begin() + long(k.before)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()) + k.before, k.head.size()), k.head);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + long(k.before + added), d.begin() + long(k.picture.size() + added)),
              std::vector<uint8_t>(k.picture.begin() + long(k.before), k.picture.end()));
    EXPECT_EQ(d[k.picture.size() + added], 0xEE);
    // Inside an SEI no three bytes 00 00 0x (x <= 3) stand after the start code.
    if (k.kind != XJQ_CAPTION_MPEG2) {
      for (size_t i = k.before + 4; i + 2 < k.before + added; ++i)
        EXPECT_FALSE(d[i] == 0 && d[i + 1] == 0 && d[i + 2] <= 3) << i;
    }
    // One byte short of room: nothing moves, nothing is written.
    std::vector<uint8_t> tight = k.picture;
    tight.resize(k.picture.size() + added - 1, 0xEE);
    const std::vector<uint8_t> kept = tight;
    EXPECT_EQ(xjqutilInsertCaptions(tight.data(), uint32_t(k.picture.size()), uint32_t(tight.size()), triples, 2,
                                    k.kind),
              0u);
    EXPECT_EQ(tight, kept);
  }
  // No slice to put it before, no triples, too many.
  std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42, 0, 0};
  sps.resize(300);
  EXPECT_EQ(xjqutilInsertCaptions(sps.data(), 8, 300, triples, 2, XJQ_CAPTION_H264), 0u);
  EXPECT_EQ(xjqutilInsertCaptions(sps.data(), 8, 300, triples, 0, XJQ_CAPTION_H264), 0u);
  EXPECT_EQ(xjqutilInsertCaptions(sps.data(), 8, 300, triples, 32, XJQ_CAPTION_H264), 0u);
}

TEST(XjqCaption, HevcTimeCodeSeiBeforeTheSliceWithinTheCapacity)
{
  const std::vector<uint8_t> picture = {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x26, 0x01, 0xAF};
  std::vector<uint8_t> d = picture;
  d.resize(64);
  const uint32_t added = xjqutilInsertHevcTimeCode(d.data(), uint32_t(picture.size()), 64, 10, 59, 58, 24, 0);
  ASSERT_GT(added, 0u);
  // Prefix SEI, payload type 136, then the slice as it was.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()) + 7, 7), std::string("\0\0\0\1\x4E\x01\x88", 7));
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 7 + long(added), d.begin() + long(picture.size() + added)),
            std::vector<uint8_t>(picture.begin() + 7, picture.end()));
  const struct {
    uint32_t h, m, s, f, capacity;
  } kRefused[] = {{24, 0, 0, 0, 64}, {0, 60, 0, 0, 64}, {0, 0, 60, 0, 64}, {0, 0, 0, 512, 64},
                  {1, 2, 3, 4, uint32_t(picture.size()) + added - 1}};
  for (const auto& k : kRefused) {
    std::vector<uint8_t> t = picture;
    t.resize(k.capacity, 0xEE);
    const std::vector<uint8_t> kept = t;
    EXPECT_EQ(xjqutilInsertHevcTimeCode(t.data(), uint32_t(picture.size()), k.capacity, k.h, k.m, k.s, k.f, 0), 0u);
    EXPECT_EQ(t, kept);
  }
}

}  // namespace
