// Caption library: 608 decoding of pop-on, roll-up and paint-on captions
// from frame records (plain pairs and the 608 bytes of a CDP), burn-in into
// pictures, and the CDP renumbering, blank and check calls.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "kvcaption.h"
#include "kvcc.h"
#include "kvdraw.h"

namespace {

uint8_t odd(uint8_t b)
{
  uint8_t p = 0;
  for (int i = 0; i < 7; ++i) p ^= (b >> i) & 1;
  return uint8_t((b & 0x7F) | (p ? 0 : 0x80));
}

using Pair = std::pair<uint8_t, uint8_t>;

// Control codes go twice, as encoders send them.
void control(std::vector<Pair>& out, uint8_t b1, uint8_t b2)
{
  out.push_back({odd(b1), odd(b2)});
  out.push_back({odd(b1), odd(b2)});
}

void text(std::vector<Pair>& out, const char* s)
{
  const size_t n = strlen(s);
  for (size_t i = 0; i < n; i += 2) out.push_back({odd(uint8_t(s[i])), i + 1 < n ? odd(uint8_t(s[i + 1])) : uint8_t(0x80)});
}

struct Burner {
  explicit Burner(uint32_t type, uint32_t w = 720, uint32_t h = 486, uint32_t fcc = KVDRAW_FMT_UYVY)
  {
    XJQVIDEO v{};
    v.bmi.width = int32_t(w);
    v.bmi.height = int32_t(h);
    v.fccHandler = fcc;
    h_ = ccBurnOpen(&v);
    if (h_) ccBurnSetCCType(h_, type);
  }
  ~Burner() { ccBurnClose(h_); }
  void feedField1(const std::vector<Pair>& pairs)
  {
    for (const Pair& p : pairs) {
      frame_.captionLength = 0;
      const uint8_t b[2] = {p.first, p.second};
      dframeSetCaptions(&frame_, DFRAME_CC_FIELD1, b, 2);
      ccBurnAddCCData(h_, &frame_);
    }
  }
  std::string row(uint32_t r)
  {
    char t[64];
    ccBurnGetRow(h_, r, t, sizeof t);
    return t;
  }
  HCCBURN h_ = nullptr;
  DFRAME frame_{};
};

TEST(Kvcc608, PopOnShowsOnlyAfterEndOfCaption)
{
  Burner b(1);
  ASSERT_NE(b.h_, nullptr);
  std::vector<Pair> p;
  control(p, 0x14, 0x20);       // RCL
  control(p, 0x14, 0x70); // PAC row 15, column 0
  text(p, "HELLO");
  b.feedField1(p);
  EXPECT_EQ(b.row(14), "");
  p.clear();
  control(p, 0x14, 0x2F); // EOC
  b.feedField1(p);
  EXPECT_EQ(b.row(14), "HELLO");
  p.clear();
  control(p, 0x14, 0x2C); // EDM
  b.feedField1(p);
  EXPECT_EQ(b.row(14), "");
}

TEST(Kvcc608, RollUpScrollsWithinItsWindow)
{
  Burner b(1);
  std::vector<Pair> p;
  control(p, 0x14, 0x25); // RU2
  text(p, "ONE");
  control(p, 0x14, 0x2D); // CR
  text(p, "TWO");
  control(p, 0x14, 0x2D);
  text(p, "THREE");
  b.feedField1(p);
  EXPECT_EQ(b.row(14), "THREE");
  EXPECT_EQ(b.row(13), "TWO");
  EXPECT_EQ(b.row(12), ""); // two rows only
}

TEST(Kvcc608, ChannelsIndentSpecialsBackspaceAndRepeats)
{
  Burner cc2(2);
  std::vector<Pair> p;
  control(p, 0x1C, 0x29); // RDC on channel 2
  control(p, 0x1C, 0x52); // PAC row 14, indent 4
  text(p, "AB");
  control(p, 0x19, 0x37); // special: music note
  control(p, 0x14, 0x29); // channel 1 paints elsewhere: not on channel 2
  text(p, "ZZ");
  cc2.feedField1(p);
  EXPECT_EQ(cc2.row(13), "    AB\u266A"); // the special character itself

  // A control code given once more after its pair is acted on again only
  // when something else came between: one backspace here.
  Burner b(1);
  p.clear();
  control(p, 0x14, 0x29);
  control(p, 0x14, 0x70);
  text(p, "ABC");
  control(p, 0x14, 0x21); // BS (twice on the wire, once in effect)
  b.feedField1(p);
  EXPECT_EQ(b.row(14), "AB");
}

TEST(Kvcc608, CdpCompatibilityBytesAndXds)
{
  Burner b(3); // CC3: field 2
  std::vector<KvCCTriple> t;
  auto add = [&](uint8_t type, uint8_t b1, uint8_t b2) { t.push_back({1, type, odd(b1), odd(b2)}); };
  add(1, 0x05, 0x01);  // XDS start on field 2
  add(1, 'X', 'X');    // XDS data: not captions
  add(1, 0x0F, 0x10);  // XDS end
  add(1, 0x15, 0x29);  // RDC, field 2 channel 1 = CC3
  add(1, 0x15, 0x29);
  add(1, 0x14, 0x70);  // PAC row 15 (address codes are the same on both fields)
  add(1, 0x14, 0x70);
  add(1, 'H', 'I');
  add(0, 'N', 'O');    // field 1: not CC3
  uint8_t area[128] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0};
  const size_t n = kvBuildCdp(t.data(), t.size(), 4, 1, area + 7, sizeof area - 7);
  ASSERT_GT(n, 0u);
  area[6] = uint8_t(n);
  DFRAME f{};
  dframeSetCaptions(&f, DFRAME_CC_DIGITAL, area, uint32_t(n + 7));
  EXPECT_EQ(ccBurnAddCCData(b.h_, &f), 1u);
  EXPECT_EQ(b.row(14), "HI");

  // A damaged CDP is not taken.
  f.caption[7 + 3] ^= 0x10;
  EXPECT_EQ(ccBurnAddCCData(b.h_, &f), 0u);
}

TEST(Kvcc608, BurnInPrintsTheRowsIntoThePicture)
{
  for (uint32_t fcc : {KVDRAW_FMT_UYVY, KVDRAW_FMT_V210, KVDRAW_FMT_BGRA}) {
    SCOPED_TRACE(fcc);
    const uint32_t w = 1920, h = 1080;
    Burner b(1, w, h, fcc);
    ASSERT_NE(b.h_, nullptr);
    std::vector<Pair> p;
    control(p, 0x14, 0x2C);
    control(p, 0x14, 0x29);
    control(p, 0x14, 0x70);
    text(p, "CAPTION");
    b.feedField1(p);
    const uint32_t pitch = kvdrawMinPitch(fcc, w);
    std::vector<uint8_t> pic(size_t(pitch) * h, 0x40), blank(pic);
    DFRAME f{};
    f.data = pic.data();
    f.capacity = uint32_t(pic.size());
    ASSERT_EQ(ccBurnIn(b.h_, &f), 0u);
    // Drawn in the bottom rows of the safe area, nothing in the top half.
    size_t changedTop = 0, changedBottom = 0;
    for (uint32_t y = 0; y < h; ++y)
      if (memcmp(&pic[size_t(y) * pitch], &blank[size_t(y) * pitch], pitch) != 0) (y < h / 2 ? changedTop : changedBottom)++;
    EXPECT_EQ(changedTop, 0u);
    EXPECT_GT(changedBottom, 20u);
    EXPECT_LT(changedBottom, 120u);

    // Too small a buffer is refused without writing.
    f.capacity = pitch * (h - 1);
    std::vector<uint8_t> before(pic);
    EXPECT_EQ(ccBurnIn(b.h_, &f), 0xFFFFFFFFu);
    EXPECT_EQ(pic, before);
  }
  XJQVIDEO odd{};
  odd.bmi.width = 64;
  odd.bmi.height = 64;
  odd.fccHandler = 0x34363248; // H264: not a picture we draw
  EXPECT_EQ(ccBurnOpen(&odd), nullptr);
  EXPECT_EQ(ccBurnOpen(nullptr), nullptr);
}

TEST(Kvcc708, RestripeBlankAndCheck)
{
  DFRAME f{};
  f.frameNumber = 0x1234;
  ASSERT_EQ(kvccGet608708Blank(&f), 0u);
  EXPECT_EQ(f.captionFlags, DFRAME_CC_DIGITAL);
  EXPECT_EQ(f.caption[4], 0x61);
  EXPECT_EQ(f.caption[7], 0x96);
  EXPECT_EQ(f.captionLength, uint32_t(f.caption[6]) + 7);
  EXPECT_EQ(f.caption[16], 0xFC); // the sub-type byte: first triple of field 1
  EXPECT_EQ(kvccCheck608708(f.caption, f.captionLength), 0u);

  uint32_t counter = 0xBEEF, length = 0;
  ASSERT_EQ(kvccRestripe708(f.caption, DFRAME_CAPTION_BYTES, &counter, &length), 0u);
  EXPECT_EQ(counter, 0xBEF0u);
  EXPECT_EQ(length, f.captionLength);
  EXPECT_EQ(kvccCheck608708(f.caption, f.captionLength), 0u);
  KvCCTriple t[31];
  size_t n = 0;
  uint16_t seq = 0;
  ASSERT_TRUE(kvParseCdp(f.caption + 7, f.captionLength - 7, t, 31, &n, nullptr, &seq));
  EXPECT_EQ(seq, 0xBEEF);
  EXPECT_EQ(kvccUpdateCC(f.caption, DFRAME_CC_DIGITAL, f.captionLength, 7), 0u);
  ASSERT_TRUE(kvParseCdp(f.caption + 7, f.captionLength - 7, t, 31, &n, nullptr, &seq));
  EXPECT_EQ(seq, 7);

  // Damage: a wrong checksum fails the check; a cut area or no CDP fails all.
  f.caption[7 + 9] ^= 1;
  EXPECT_NE(kvccCheck608708(f.caption, f.captionLength), 0u);
  EXPECT_EQ(kvccRestripe708(f.caption, f.captionLength - 1, &counter, nullptr), 0xFFFFFFFFu);
  uint8_t none[32] = {};
  EXPECT_EQ(kvccRestripe708(none, sizeof none, &counter, &length), 0xFFFFFFFFu);
  EXPECT_EQ(kvccCheck608708(nullptr, 10), 0xFFFFFFFFu);
}

} // namespace
