// Lens and camera settings from ancillary elements into the device
// metadata text, on hand-built elements.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvmem.h"
#include "mxfanc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every expected text is kHead, the fields and kTail joined. The line break sits after the type
// element only; fields follow each other with nothing between them, so stray white space fails the
// comparison.
const std::string kHead = "<KVDeviceMetadata><KVDeviceMetadataType>Sony</KVDeviceMetadataType>\n";
const std::string kTail = "</KVDeviceMetadata>";

// The 16-byte key of a set. Byte 12, the only one that varies, tells a lens, camera or user set
// apart.
Bytes key(uint8_t set) { return {6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1, 0x0c, 2, 1, 1, set, 1, 0, 0}; }
// One tagged item: a two-byte tag and a two-byte length, both high byte first, then the value.
// item(0x8003, {6}) gives 80 03 00 01 06.
Bytes item(uint16_t tag, const Bytes& v)
{
  Bytes b = {uint8_t(tag >> 8), uint8_t(tag), uint8_t(v.size() >> 8), uint8_t(v.size())};
  b.insert(b.end(), v.begin(), v.end());
  return b;
}
// A non-empty ber replaces only the length field; the items are still appended whole. That lets a
// case declare a length that disagrees with the bytes behind it.
Bytes set(uint8_t which, const std::vector<Bytes>& items, Bytes ber = {})
{
  Bytes body;
  for (const auto& i : items) body.insert(body.end(), i.begin(), i.end());
  Bytes b = key(which);
  if (ber.empty()) {
    // Long-form BER: 0x82 says that two length bytes follow, so a five-byte body is written as 82
    // 00 05.
    b.push_back(0x82);
    b.push_back(uint8_t(body.size() >> 8));
    b.push_back(uint8_t(body.size()));
  } else {
    b.insert(b.end(), ber.begin(), ber.end());
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// An element: the ST 436 headers of one packet (DID 0x43 SDID 0x05 at 16
// and 17), then the sets.
Bytes element(const std::vector<Bytes>& sets)
{
  Bytes e = {0, 1, 0, 9, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x43, 0x05, 0xFF};
  for (const auto& s : sets) e.insert(e.end(), s.begin(), s.end());
  return e;
}
std::string el(const std::string& name, const std::string& v) { return "<" + name + ">" + v + "</" + name + ">"; }

// A 16-byte label as an item's value; it is expected back as 32 lower-case hex digits.
const Bytes kExposure = {6, 0x0e, 0x2b, 0x34, 4, 1, 1, 0x0b, 5, 0x10, 1, 1, 1, 1, 0, 0};
const uint8_t kLens = 1, kCamera = 2, kUser = 0x7f;

TEST(MxfAcquisition, HexKey)
{
  uint8_t k[16];
  for (int i = 0; i < 16; ++i) k[i] = uint8_t(i);
  // 32 digits and the terminating zero.
  char text[33];
  EXPECT_TRUE(MxfHexKey(text, k));
  EXPECT_STREQ(text, "000102030405060708090a0b0c0d0e0f");
}

TEST(MxfAcquisition, SetsIntoText)
{
  struct Case {
    const char* what;
    Bytes element;
    std::string body;
  };
  // An array value: a four-byte count (10), a four-byte item size (2), then ten half floats.
  // 0x3c00 is 1, 0x3800 is 0.5 and 0x4000 is 2.
  const Bytes cdl = {0, 0, 0, 10, 0, 0, 0, 2, 0x3c, 0, 0x38, 0, 0x40, 0, 0, 0, 0, 0, 0, 0,
                     0, 0, 0, 0, 0, 0, 0, 0};  // 1, 0.5, 2, then zeros
  // The same array header with two items of eight bytes, each a pair of 32-bit numbers printed as
  // a fraction: 1/2 and 3/4.
  const Bytes matrix = {0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
  Bytes cut = element({set(kLens, {item(0x8003, {6})})});
  // 19 header bytes and the first 8 of the 16 key bytes remain, so the scan runs out of data
  // within the key.
  cut.resize(27);
  // In the numbers case 0x0320 is 800, and the half floats 0x5060 and 0x3e00 are 35 and 1.5. The
  // length cases differ in what survives: an unusable length field drops the set, even when its
  // nine bytes spell the right length 5, while a length past the element still yields the items
  // that are there. An item that overruns its set is lost, but the one before it stays.
  const std::vector<Case> cases = {
      {"user set only", element({set(kUser, {item(0x8000, {1})})}), ""},
      {"label", element({set(kCamera, {item(0x8100, kExposure)})}),
       el("Auto Exposure Mode", "060e2b340401010b0510010101010000")},
      {"lens name text", element({set(kLens, {item(0x8007, {'Z', 'o', 'o', 'm', ' ', '1'})})}),
       el("Lens Attributes", "Zoom 1")},
      {"unlisted tag skipped, scan goes on", element({set(kLens, {item(0x8010, {9, 9}), item(0x8003, {2})})}),
       el("Macro Setting", "2")},
      {"numbers", element({set(kCamera, {item(0x810B, {0x03, 0x20}), item(0x8106, {0, 0, 0, 25, 0, 0, 0, 1}),
                                         item(0x8117, cdl), item(0x8118, matrix)}),
                           set(kLens, {item(0x8005, {0x50, 0x60}), item(0x8001, {0x3e, 0x00})})}),
       el("ISO Sensitivity", "800") + el("Capture Frame Rate", "25/1") + el("ASC CDL V1.2", "1,0.5,2,0,0,0,0,0,0,0") +
           el("Color Matrix", "1/2,3/4") + el("Lens Zoom Actual Focal Length", "35") +
           el("Focus Position From Image Plane", "1.5")},
      {"user set between", element({set(kUser, {item(0x8100, kExposure)}), set(kLens, {item(0x8003, {7})})}),
       el("Macro Setting", "7")},
      {"short values give nothing", element({set(kCamera, {item(0x8100, {1, 2}), item(0x8106, {1}), item(0x810B, {})})}),
       ""},
      {"invalid BER 0x80 is skipped over", element({set(kLens, {item(0x8003, {3})}, {0x80})}), ""},
      {"nine length bytes", element({set(kLens, {item(0x8003, {3})}, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 5})}), ""},
      {"set past the element", element({set(kLens, {item(0x8003, {4})}, {0x83, 0x7f, 0xff, 0xff})}),
       el("Macro Setting", "4")},
      {"item past its set", element({set(kLens, {item(0x8003, {5}), Bytes{0x80, 0x07, 0x7f, 0xff, 'x'}})}),
       el("Macro Setting", "5")},
      {"cut inside a key", cut, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact-size copy: a read past the element shows under ASan.
    std::unique_ptr<uint8_t[]> b(new uint8_t[c.element.size()]);
    std::memcpy(b.get(), c.element.data(), c.element.size());
    EXPECT_EQ(MxfAcquisitionMetadataText(b.get(), c.element.size()), kHead + c.body + kTail);
  }
  // No data still gives the frame around an empty body, not an empty string.
  EXPECT_EQ(MxfAcquisitionMetadataText(nullptr, 0), kHead + kTail);
}

TEST(MxfAcquisition, EachCallReplacesTextAndBlock)
{
  XJQINFO info;
  xjqInfoInit(&info);
  // Null data with a non-zero size must leave the text slot unset, unlike the text function above,
  // which returns an empty frame for null.
  ParseAcquisitionMetadata(&info, nullptr, 4);
  EXPECT_EQ(info.text[84], nullptr);
  const Bytes a = element({set(kLens, {item(0x8003, {1})})});
  const Bytes b = element({set(kLens, {item(0x8003, {2})})});
  // Two calls on one record with nothing freed between them. Only the second setting may remain,
  // so text that was appended or kept from the first call would show as a 1.
  ParseAcquisitionMetadata(&info, a.data(), uint32_t(a.size()));
  ParseAcquisitionMetadata(&info, b.data(), uint32_t(b.size()));
  ASSERT_NE(info.text[84], nullptr);
  EXPECT_EQ(std::string(info.text[84]), kHead + el("Macro Setting", "2") + kTail);
  ASSERT_NE(info.text[81], nullptr);
  uint32_t size = 0;
  // The block opens with its own size as a 32-bit number in host byte order; the remaining bytes
  // up to 840 are zero.
  std::memcpy(&size, info.text[81], 4);
  EXPECT_EQ(size, 840u);
  EXPECT_GE(KVAllocSize(info.text[81]), 840u);
  for (int i = 4; i < 840; ++i) ASSERT_EQ(info.text[81][i], 0) << i;
  KVFree(info.text[81]);
  KVFree(info.text[84]);
}

}  // namespace

namespace {

// Half-open: end is the first edit unit no longer covered, so 10 belongs to the second range of
// the test, not the first.
struct Range {
  int32_t first, end;
};

// One element serves each range of edit units; the current record follows
// the frames asked for, backwards too.
TEST(MxfAncRanges, CurrentRecordFollowsTheFrame)
{
  // Units 20 to 24 lie in no range, which gives the steps a gap to land in.
  const Range r[] = {{0, 10}, {10, 20}, {25, 30}};
  struct Step {
    int64_t n;
    bool found;
    int32_t cur;
  };
  // The steps share one cur, so their order matters. A miss still leaves cur on an existing
  // record: 22 lies in the gap and keeps record 2, and 30, asked for from record 1, moves on to
  // record 2 and stops there.
  const Step steps[] = {{0, true, 0},  {9, true, 0},   {10, true, 1}, {19, true, 1}, {9, true, 0},
                        {27, true, 2}, {22, false, 2}, {12, true, 1}, {30, false, 2}, {0, true, 0}};
  int32_t cur = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    EXPECT_EQ(MxfStepRangeRecord(r, 3, &cur, s.n), s.found);
    EXPECT_EQ(cur, s.cur);
  }
  cur = 7;  // a stale record is restarted
  EXPECT_TRUE(MxfStepRangeRecord(r, 3, &cur, 15));
  EXPECT_EQ(cur, 1);
  EXPECT_FALSE(MxfStepRangeRecord(r, 0, &cur, 1));
  // The type is spelled out because it cannot be deduced from nullptr.
  EXPECT_FALSE(MxfStepRangeRecord<Range>(nullptr, 3, &cur, 1));
}

}  // namespace
