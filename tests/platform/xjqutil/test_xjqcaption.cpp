// Caption units into pictures: where they go, emulation prevention, the
// capacity bound, and caption packets that are refused.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kvjp2k.h"
#include "xjqutil.h"

namespace {

// Wraps a caption packet in the seven byte head the parser expects and fills in the two fields
// that depend on its content. The caller passes placeholders for byte 2 (length) and the last byte
// (checksum). The length is stored in one byte here and again in the head, so a packet must stay
// within 255 bytes.
std::vector<uint8_t> captionArea(std::vector<uint8_t> cdp)
{
  cdp[2] = uint8_t(cdp.size());
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < cdp.size(); ++i) sum = uint8_t(sum + cdp[i]);
  // The last byte is the negated sum of all the others, so the whole packet adds up to 0 modulo
  // 256. The length at index 2 has to be set before the sum is taken, since it is part of it.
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
  // Same triples as above, but with five more bytes starting at 0x71 and the flag byte 0xC3
  // instead of 0x43. The triples therefore start five bytes later, so a parser that read them at a
  // fixed offset would fail here.
  const std::vector<uint8_t> timed = captionArea({0x96, 0x69, 0, 0x3F, 0xC3, 0, 7, 0x71, 0xC1, 0x82, 0x83, 0x84,
                                                  0x72, 0xE2, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80, 0x74, 0, 7, 0});
  const uint8_t want[6] = {0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80};
  for (const auto* area : {&plain, &timed}) {
    // Cleared on each pass, so triples left from the first area cannot make the second one pass.
    // 93 bytes hold 31 triples of three bytes.
    uint8_t out[93] = {};
    ASSERT_EQ(xjqutilCaptionTriples(area->data(), uint32_t(area->size()), out, sizeof out), 2u);
    EXPECT_EQ(memcmp(out, want, 6), 0);
  }
  uint8_t out[93];
  std::vector<uint8_t> bad = plain;
  // Index 12 is packet byte 5, behind the seven byte head. The triples themselves stay intact, so
  // the refusal shows that a packet is judged as a whole before anything is taken from it.
  bad[12] ^= 1;  // checksum no longer adds up
  EXPECT_EQ(xjqutilCaptionTriples(bad.data(), uint32_t(bad.size()), out, sizeof out), 0u);
  EXPECT_EQ(xjqutilCaptionTriples(plain.data(), uint32_t(plain.size()) - 1, out, sizeof out), 0u);  // cut
  // Two triples need 6 bytes and 5 are offered. The answer is 0, not the one triple that would
  // fit.
  EXPECT_EQ(xjqutilCaptionTriples(plain.data(), uint32_t(plain.size()), out, 5), 0u);              // no room
}

TEST(XjqCaption, UnitsGoBeforeTheFirstSliceAndNeverPastTheCapacity)
{
  const uint8_t triples[6] = {0xFC, 0x00, 0x00, 0xFC, 0x00, 0x01};  // zeros that need emulation prevention
  // Each picture has headers in front and one slice at the end, and `before` is the offset of that
  // slice's start code. For h264 that is 6 bytes of delimiter plus 6 of parameter set, giving 12;
  // for mpeg2 it is 6 + 6 + 5 = 17. The heads contain zero bytes, so each string is built with an
  // explicit length that must be changed together with its text.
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
    // The 256 spare bytes are filled with 0xEE so that a write behind the grown picture shows up.
    // The picture's real length is passed separately from the capacity.
    d.resize(d.size() + 256, 0xEE);
    const uint32_t added = xjqutilInsertCaptions(d.data(), uint32_t(k.picture.size()), uint32_t(d.size()), triples, 2,
                                                 k.kind);
    ASSERT_GT(added, 0u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + long(k.before)),
              std::vector<uint8_t>(k.picture.begin(), k.picture.begin() + long(k.before)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()) + k.before, k.head.size()), k.head);
    // The old tail, from the slice on, must reappear unchanged exactly `added` bytes later.
    // Together with the two checks above this pins down the return value as the true growth of the
    // picture.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + long(k.before + added), d.begin() + long(k.picture.size() + added)),
              std::vector<uint8_t>(k.picture.begin() + long(k.before), k.picture.end()));
    EXPECT_EQ(d[k.picture.size() + added], 0xEE);
    // Inside an SEI no three bytes 00 00 0x (x <= 3) stand after the start code.
    if (k.kind != XJQ_CAPTION_MPEG2) {
      // Starts four bytes in, because the unit's own start code 00 00 00 01 would match the
      // pattern. The bound keeps all three bytes inside the unit, so the slice's start code behind
      // it is not looked at.
      for (size_t i = k.before + 4; i + 2 < k.before + added; ++i)
        EXPECT_FALSE(d[i] == 0 && d[i + 1] == 0 && d[i + 2] <= 3) << i;
    }
    // One byte short of room: nothing moves, nothing is written.
    std::vector<uint8_t> tight = k.picture;
    // `added` is the exact need measured above, so this buffer lacks a single byte. Comparing the
    // whole buffer with a copy proves that the room is checked before the slice is moved.
    tight.resize(k.picture.size() + added - 1, 0xEE);
    const std::vector<uint8_t> kept = tight;
    EXPECT_EQ(xjqutilInsertCaptions(tight.data(), uint32_t(k.picture.size()), uint32_t(tight.size()), triples, 2,
                                    k.kind),
              0u);
    EXPECT_EQ(tight, kept);
  }
  // No slice to put it before, no triples, too many.
  std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42, 0, 0};
  // Only the first 8 bytes count as the picture. The buffer is enlarged to 300 so that lack of
  // room is not what causes the refusals below.
  sps.resize(300);
  EXPECT_EQ(xjqutilInsertCaptions(sps.data(), 8, 300, triples, 2, XJQ_CAPTION_H264), 0u);
  EXPECT_EQ(xjqutilInsertCaptions(sps.data(), 8, 300, triples, 0, XJQ_CAPTION_H264), 0u);
  // 32 is one more than the 31 that the five bit triple count of a caption unit can express.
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
  // The first four rows each put one field just past its range: hour 24, minute 60, second 60, and
  // frame 512, which no longer fits nine bits. The last row has a valid time but one byte too
  // little room. That limit comes from the unit written for 10:59:58:24, so the row relies on
  // 01:02:03:04 needing no fewer bytes.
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

TEST(XjqHdr, ValuesAreReadOnlyFromWholeInRangeTexts)
{
  // `present` is the expected return value, with 0 meaning the whole text is refused.
  // Chromaticities count in steps of 0.00002, so 50000 stands for 1.0 and 50001 is the first value
  // out of range. L gives the maximum before the minimum, and 65536 is the first light level that
  // does not fit 16 bits. Blanks around the parts are accepted, other trailing text is not.
  const struct {
    const char* text;
    uint32_t present;
  } kCases[] = {
      {"G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50) CLL(1000,400)",
       XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL},
      {"G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)", XJQ_HDR_MASTERING},
      {" CLL(1000,400) ", XJQ_HDR_LIGHT_LEVEL},
      {"", 0},
      {"G(13250,34500)B(7500,3000)R(34000,16000)L(10000000,50)", 0},          // no white point
      {"G(50001,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10,5)", 0},  // chromaticity above 1
      {"G(1,2)B(3,4)R(5,6)WP(7,8)L(50,50)", 0},                               // minimum not below maximum
      {"CLL(65536,400)", 0},
      {"CLL(1000,400) trailing", 0},
      {"CLL(-1,400)", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    XJQ_HDR h{};
    // A marker that none of the cases expects as a result, so the check below can tell an
    // untouched structure from one that was written with 0.
    h.present = 0xEE;
    EXPECT_EQ(xjqutilParseHdr(c.text, &h), c.present);
    EXPECT_EQ(h.present, c.present ? c.present : 0xEEu);  // untouched when refused
    if (!c.present) continue;
    // What is read is written back in the same notation and reads the same.
    char text[160];
    ASSERT_GT(xjqutilFormatHdr(&h, text, sizeof text), 0u);
    XJQ_HDR again{};
    EXPECT_EQ(xjqutilParseHdr(text, &again), c.present) << text;
    // The whole structure is compared, including parts the text did not give. This works because
    // both structures start zeroed and `present` is overwritten on success.
    EXPECT_EQ(memcmp(&again, &h, sizeof h), 0) << text;
    // `text` still holds the full string from the call above, so the empty result must have been
    // written by this refused call.
    EXPECT_EQ(xjqutilFormatHdr(&h, text, 10), 0u);  // too small: nothing, and an empty text
    EXPECT_STREQ(text, "");
  }
  XJQ_HDR h{};
  ASSERT_NE(xjqutilParseHdr(kCases[0].text, &h), 0u);
  EXPECT_EQ(h.primaries[0][0], 13250);  // green first, as the message orders them
  EXPECT_EQ(h.primaries[2][1], 16000);
  EXPECT_EQ(h.whitePoint[1], 16450);
  EXPECT_EQ(h.maxLuminance, 10000000u);
  EXPECT_EQ(h.minLuminance, 50u);
  EXPECT_EQ(h.maxContentLight, 1000);
  EXPECT_EQ(h.maxAverageLight, 400);
}

// Message payloads (and the boxes of the same layout) read back into the
// values the text gives; a damaged part is left out, never half read.
TEST(XjqHdr, PayloadsGiveTheirPartsOrNone)
{
  // G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)
  const std::vector<uint8_t> good = {0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8, 0x84, 0xD0, 0x3E, 0x80,
                                     0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
  std::vector<uint8_t> wide = good, flat = good;
  wide[0] = 0xC3, wide[1] = 0x51;                       // green x 50001
  // Bytes 20 to 23 are the minimum, which now equals the maximum of 10000000 in bytes 16 to 19.
  flat[20] = 0x00, flat[21] = 0x98, flat[22] = 0x96, flat[23] = 0x80;  // minimum = maximum
  const std::vector<uint8_t> cll = {0x03, 0xE8, 0x01, 0x90};  // CLL(1000,400)
  const struct {
    const char* name;
    const std::vector<uint8_t>* mastering;
    uint32_t masteringSize;
    const std::vector<uint8_t>* light;
    uint32_t lightSize;
    const char* text;
  } kCases[] = {
      {"both", &good, 24, &cll, 4, "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50) CLL(1000,400)"},
      {"mastering", &good, 24, nullptr, 0, "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)"},
      {"short mastering", &good, 23, &cll, 4, "CLL(1000,400)"},
      {"chromaticity above 1", &wide, 24, &cll, 4, "CLL(1000,400)"},
      {"minimum not below maximum", &flat, 24, nullptr, 0, ""},
      {"short light", nullptr, 0, &cll, 3, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    XJQ_HDR h;
    // Filled with garbage instead of zeros, so a field or `present` that the reader fails to set
    // shows up in the text. Unlike the text parser, this reader has to write `present` even when
    // it finds nothing.
    memset(&h, 0xEE, sizeof h);
    const uint32_t present = xjqutilReadHdrPayloads(c.mastering ? c.mastering->data() : nullptr, c.masteringSize,
                                                    c.light ? c.light->data() : nullptr, c.lightSize, &h);
    EXPECT_EQ(present, h.present);
    char text[160];
    // The result is not checked because 0 is right for the rows without a valid part; the
    // comparison with an empty string covers them.
    xjqutilFormatHdr(&h, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(xjqutilReadHdrPayloads(good.data(), 24, nullptr, 0, nullptr), 0u);
}

TEST(XjqHdr, MessagesGoBeforeTheSliceOrNotAtAll)
{
  XJQ_HDR h{};
  ASSERT_NE(xjqutilParseHdr("G(0,0)B(0,0)R(0,0)WP(0,0)L(1,0) CLL(0,1)", &h), 0u);  // zeros need emulation prevention
  // Type 0x89 (137) with size 0x18 (24) is the mastering message, 0x90 (144) with size 4 the light
  // level. The sizes count the payload before emulation prevention: the light payload 00 00 00 01
  // is written as the five bytes 00 00 03 00 01, yet its size stays 4. The closing 0x80 holds the
  // stop bit.
  const struct {
    const char* name;
    int kind;
    std::vector<uint8_t> picture;
    size_t before;
    std::string mastering, light;  // each unit's head, then the payload's first bytes
  } kCases[] = {
      {"h264", XJQ_CAPTION_H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0x80}, 6,
       std::string("\0\0\0\1\x06\x89\x18\0\0\3\0", 11), std::string("\0\0\0\1\x06\x90\x04\0\0\3\0\1\x80", 13)},
      {"hevc", XJQ_CAPTION_HEVC, {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x26, 0x01, 0xAF}, 7,
       std::string("\0\0\0\1\x4E\x01\x89\x18\0\0\3\0", 12),
       std::string("\0\0\0\1\x4E\x01\x90\x04\0\0\3\0\1\x80", 14)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = c.picture;
    d.resize(256);
    const uint32_t added = xjqutilWrite_HDR_WCG_SEI_Packet(d.data(), uint32_t(c.picture.size()), 256, &h, c.kind);
    ASSERT_GT(added, 0u);
    const std::string got(reinterpret_cast<char*>(d.data()), c.picture.size() + added);
    EXPECT_EQ(got.substr(c.before, c.mastering.size()), c.mastering);
    // The second unit is searched for rather than expected at a fixed offset, since the inserted
    // 03 bytes make the first one longer than its stated size suggests.
    const size_t light = got.find(c.light);
    EXPECT_NE(light, std::string::npos);
    // The slice follows both, as it was.
    EXPECT_EQ(got.substr(light + c.light.size()),
              std::string(reinterpret_cast<const char*>(c.picture.data()) + c.before, c.picture.size() - c.before));
    // One byte short of room for both: the picture stays as it was.
    std::vector<uint8_t> t = c.picture;
    // The mastering unit alone would still fit here. Nothing may be written all the same, because
    // the two messages go in together or not at all.
    t.resize(c.picture.size() + added - 1, 0xEE);
    const std::vector<uint8_t> kept = t;
    EXPECT_EQ(xjqutilWrite_HDR_WCG_SEI_Packet(t.data(), uint32_t(c.picture.size()), uint32_t(t.size()), &h, c.kind),
              0u);
    EXPECT_EQ(t, kept);
    // No slice: nothing.
    std::vector<uint8_t> head(c.picture.begin(), c.picture.begin() + long(c.before));
    head.resize(256);
    EXPECT_EQ(xjqutilWrite_HDR_WCG_SEI_Packet(head.data(), uint32_t(c.before), 256, &h, c.kind), 0u);
  }
  std::vector<uint8_t> d(256);
  EXPECT_EQ(xjqutilWrite_HDR_WCG_SEI_Packet(d.data(), 13, 256, &h, XJQ_CAPTION_MPEG2), 0u);
}

TEST(XjqJp2k, Tr01HeaderOfProgressiveAndInterlacedPictures)
{
  // Two tiny code streams: SOC SIZ ... EOC.
  const std::vector<uint8_t> one = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x02, 0xAA, 0xFF, 0xD9};
  std::vector<uint8_t> two = one;
  two.insert(two.end(), one.begin(), one.end());
  std::vector<uint8_t> out(128);
  // Progressive 1080 lines at 25: BT.709, 10 Mb/s, 10:00:00:01.
  uint32_t n = AddHeaderJp2kTR01(out.data(), 128, one.data(), uint32_t(one.size()), 0, 1080, 25, 1, 10000,
                                 0x0A000001, 0, 0);
  ASSERT_EQ(n, 42u + one.size());
  // The size in front of each code stream and the header's own size are big endian. The frame rate
  // is stored with the denominator first: 1, then 25. The bit rate 0x009C4000 is 10240000, so the
  // 10000 passed in is multiplied by 1024. The time code 0x0A000001 comes out as the bytes 10, 0,
  // 0, 1.
  const uint8_t progressive[42] = {0, 0, 0, 42, 'e', 'l', 's', 'm', 'f', 'r', 'a', 't', 0, 1, 0, 25,
                                   'b', 'r', 'a', 't', 0x00, 0x9C, 0x40, 0x00, 0, 0, 0, 9, 't', 'c', 'o', 'd',
                                   10, 0, 0, 1, 'b', 'c', 'o', 'l', 3, 0};
  EXPECT_EQ(memcmp(out.data(), progressive, 42), 0);
  EXPECT_EQ(memcmp(out.data() + 42, one.data(), one.size()), 0);
  // Interlaced 486 lines: both fields' sizes (found at the first EOC, or
  // as given), the field order, BT.601; no second code stream: refused.
  for (uint32_t first : {0u, 9u}) {
    n = AddHeaderJp2kTR01(out.data(), 128, two.data(), uint32_t(two.size()), first, -486, 30000, 1001, 0, 0, 1, 0);
    ASSERT_EQ(n, 52u + two.size());
    // Compared from offset 20, the bit rate value. A rate of 0 was passed, and 0x0BEBC200
    // (200000000) is written in its place. The second size (4 bytes) and the field box (6 bytes)
    // account for the growth from 42 to 52 bytes.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.begin() + 52),
              std::vector<uint8_t>({0x0B, 0xEB, 0xC2, 0x00, 0, 0, 0, 9, 0, 0, 0, 9, 'f', 'i', 'e', 'l', 2, 6,
                                    't', 'c', 'o', 'd', 0, 0, 0, 0, 'b', 'c', 'o', 'l', 2, 0}));
  }
  EXPECT_EQ(AddHeaderJp2kTR01(out.data(), 128, one.data(), uint32_t(one.size()), 0, 486, 30000, 1001, 0, 0, 1, 1),
            0u);
  // Header and code stream need 42 + 9 = 51 bytes and the stated capacity is 50. The real buffer
  // is larger, so it is the capacity argument that decides.
  EXPECT_EQ(AddHeaderJp2kTR01(out.data(), 42 + uint32_t(one.size()) - 1, one.data(), uint32_t(one.size()), 0, 1080,
                              25, 1, 0, 0, 0, 0),
            0u);
}

}  // namespace
