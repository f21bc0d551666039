// The AAF caption data layer: the bytes of frame elements and index items,
// files written and read back, and damaged elements and files.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aafio.h"

namespace {

// A CDP of dc bytes: identifier, its length byte, the rest counting up.
std::vector<uint8_t> packet(uint32_t dc)
{
  std::vector<uint8_t> p(dc);
  // The bytes step by 7 and wrap at 256, so neighbours differ and a copy shifted by one byte shows
  // up in memcmp.
  for (uint32_t i = 0; i < dc; ++i) p[i] = (uint8_t)(i * 7 + 1);
  // Both identifier bytes are stored without a check, so dc must be at least 2.
  p[0] = 0x96;
  p[1] = 0x69;
  if (dc > 2) p[2] = (uint8_t)dc;
  return p;
}

// The caption area the writer takes: 4 source bytes, DID, SDID, DC, CDP.
std::vector<uint8_t> area(const std::vector<uint8_t>& cdp)
{
  std::vector<uint8_t> a(7 + cdp.size());
  const uint8_t head[7] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, (uint8_t)cdp.size()};
  memcpy(a.data(), head, 7);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!cdp.empty()) memcpy(a.data() + 7, cdp.data(), cdp.size());
  return a;
}

struct TempDir {
  std::string path;
  TempDir()
  {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a literal.
    char t[] = "/tmp/aafio_test_XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  // A failed ASSERT returns from the test body early; removing the directory here covers that way
  // out too.
  ~TempDir()
  {
    const std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
  }
};

TEST(AafElement, LayoutOfA73BytePacket)
{
  const std::vector<uint8_t> p = packet(73);
  uint8_t e[aafio::kElementBytes];
  ASSERT_TRUE(aafio::buildElement(p.data(), 73, e));
  const uint8_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
  const uint8_t fill[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(memcmp(e, key, 16), 0);
  EXPECT_EQ(e[16], 0x83);
  // 0x83 announces three length bytes, 17 to 19, and the value starts at 20. It has 16 bytes
  // before the P bytes that begin at 36, hence 76 + 16 = 92.
  EXPECT_EQ(e[19], 92);                        // L = P + 16, P = 76
  EXPECT_EQ(e[21], 1);                         // one line
  EXPECT_EQ(e[23], 9);                         // line 9
  EXPECT_EQ(e[24], 1);
  EXPECT_EQ(e[25], 4);
  EXPECT_EQ(e[27], 76);                        // DC + 3
  EXPECT_EQ(e[31], 76);                        // P
  EXPECT_EQ(e[35], 1);
  EXPECT_EQ(e[36], 0x61);
  EXPECT_EQ(e[37], 0x01);
  EXPECT_EQ(e[38], 73);
  EXPECT_EQ(memcmp(e + 39, p.data(), 73), 0);
  // Padding runs from the packet's end to the next multiple of four. Here 39 + 73 and 36 + 76 are
  // both 112, so a 73-byte packet needs none.
  for (int i = 39 + 73; i < 36 + 76; ++i) EXPECT_EQ(e[i], 0) << i;
  EXPECT_EQ(memcmp(e + 112, fill, 16), 0);     // fill key at 36 + P
  EXPECT_EQ(e[128], 0x83);
  // The fill value starts at 132, and 132 + 124 = 256 closes the element exactly.
  EXPECT_EQ(e[131], 124);                      // 200 - P
  for (int i = 132; i < 256; ++i) ASSERT_EQ(e[i], 0) << i;
  std::string messages;
  EXPECT_TRUE(aafio::checkElement(e, &messages)) << messages;
  EXPECT_EQ(messages, "");
}

TEST(AafElement, PacketSizesAndRefusals)
{
  for (uint32_t dc : {3u, 10u, 19u, 73u, 100u, 196u, 197u}) {
    const std::vector<uint8_t> p = packet(dc);
    uint8_t e[aafio::kElementBytes];
    ASSERT_TRUE(aafio::buildElement(p.data(), dc, e)) << dc;
    // Rounds dc + 3 up to a multiple of four: 10 gives 13, then 16; 197 gives 200, which leaves a
    // fill of length 0.
    const uint32_t P = (dc + 6) & ~3u;
    EXPECT_EQ(e[31], P) << dc;
    // The fill key takes 16 bytes from 36 + P, so its length field starts at 52 + P and the low
    // byte is the fourth. For dc 197 that is offset 255, the element's last byte.
    EXPECT_EQ(e[52 + P + 3], 200 - P) << dc;
    std::string m;
    EXPECT_TRUE(aafio::checkElement(e, &m)) << dc << m;
  }
  // More than one element holds, or no CDP.
  for (uint32_t dc : {198u, 200u, 255u}) {
    // 198 + 3 rounds up to 204, more than the 200 bytes that packet and fill share.
    const std::vector<uint8_t> p = packet(dc);
    uint8_t e[aafio::kElementBytes];
    EXPECT_FALSE(aafio::buildElement(p.data(), dc, e)) << dc;
  }
  std::vector<uint8_t> notCdp = packet(20);
  notCdp[0] = 0x12;
  uint8_t e[aafio::kElementBytes];
  EXPECT_FALSE(aafio::buildElement(notCdp.data(), 20, e));
}

TEST(AafElement, EachDamageHasItsMessage)
{
  const std::vector<uint8_t> p = packet(73);
  uint8_t good[aafio::kElementBytes];
  ASSERT_TRUE(aafio::buildElement(p.data(), 73, good));
  // Each case changes one byte of a good element. The packet starts at 39, so offset 41 is its own
  // length byte (73 = 0x49), and 115 lies in the fill key at 112. A length of 250 at offset 19
  // puts the fill at 20 + 250 = 270, past the 256 bytes.
  const struct {
    int offset;
    uint8_t value;
    const char* message;
  } cases[] = {
    {3, 0x00, "\nError incorrect ANC key in data start"},
    {16, 0x84, "\nError incorrect size type, sizes will be wrong"},
    {20, 0x01, "\nError More then 2 lines of ANC in this KLV"},
    {23, 10, "\nError first ANC packet should be on line 9"},
    {24, 2, "\nWarning untested wrapping type 2"},
    {25, 5, "\nWarning untested encoding type, expect 0x04 (8 bit), found 5"},
    {27, 70, "\nError dwPayloadSampleCount incorrect, expected 76, found 70"},
    {31, 80, "\nError dwKLVSize1 or dwPayloadByteArrayCount incorrect, expected 76, found 80"},
    {35, 2, "\nError marker pre anc data not found"},
    {37, 0x02, "\nError 61 01 marker not correct, found 0x61 0x02"},
    {41, 0x48, "\nError - size pre and in anc mismatch 0x49 != 0x48"},
    {40, 0x68, "\nError 96 69 marker not correct, found 0x96 0x68"},
    {115, 0x00, "\nError incorrect ANC key in data start"},
    {128, 0x82, "\nError incorrect fill size type, fill length will be wrong"},
    {131, 120, "\nError fill size type is wrong\n"},
    {19, 250, "\nError fill size type is wrong\n"}, // a length that points outside the element
  };
  for (const auto& c : cases) {
    uint8_t e[aafio::kElementBytes];
    memcpy(e, good, sizeof e);
    e[c.offset] = c.value;
    std::string m;
    EXPECT_FALSE(aafio::checkElement(e, &m)) << c.offset;
    // Only the expected text has to be present, since one wrong byte may draw further messages.
    EXPECT_NE(m.find(c.message), std::string::npos) << c.offset << ": " << m;
  }
}

TEST(AafIndex, SegmentsEntriesAndFill)
{
  const std::vector<uint8_t> first = aafio::indexSegment(0, 301, 30000, 1001);
  // 16 key bytes, 9 length bytes and 97 of value. The entries are not in the returned bytes,
  // though the length checked below already counts them at 11 bytes each.
  ASSERT_EQ(first.size(), 122u);
  uint64_t len = 0;
  for (int i = 17; i < 25; ++i) len = len << 8 | first[i];
  EXPECT_EQ(first[16], 0x88);
  EXPECT_EQ(len, 97u + 11u * 300u);
  const std::vector<uint8_t> second = aafio::indexSegment(300, 301, 30000, 1001);
  len = 0;
  for (int i = 17; i < 25; ++i) len = len << 8 | second[i];
  // 301 frames less the 300 of the first segment leave one entry: 97 + 11.
  EXPECT_EQ(len, 108u);
  // Edit rate, start and duration of the second segment.
  const uint8_t rate[8] = {0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0x03, 0xE9};
  // Skips 25 bytes of key and length, a 20-byte item, and the 4 bytes of tag and length before the
  // rate. Start and duration follow at steps of 12.
  EXPECT_EQ(memcmp(second.data() + 25 + 20 + 4, rate, 8), 0);
  EXPECT_EQ(second[25 + 20 + 12 + 4 + 7], 44); // 300 = 0x012C
  EXPECT_EQ(second[25 + 20 + 12 + 4 + 6], 1);
  EXPECT_EQ(second[25 + 20 + 24 + 4 + 7], 1);  // duration 1
  // 256 * 300 = 0x012C00 is where frame 300's element starts. Stored high byte first in bytes 3 to
  // 10, it puts 01 2C at 8 and 9.
  const std::vector<uint8_t> entry = aafio::indexEntry(256 * 300);
  ASSERT_EQ(entry.size(), 11u);
  EXPECT_EQ(entry[2], 0x80);
  EXPECT_EQ(entry[9], 0x2C);
  EXPECT_EQ(entry[8], 0x01);
  const std::vector<uint8_t> fill = aafio::closingFill();
  ASSERT_EQ(fill.size(), 161u);
  EXPECT_EQ(fill[16], 0x83);
  // 0x8D is 141, and 16 + 4 + 141 makes the 161 bytes.
  EXPECT_EQ(fill[19], 0x8D);
}

TEST(AafFile, WrittenFramesReadBack)
{
  // Declared before the writer and reader, so it is destroyed after them and the directory
  // outlives both.
  TempDir dir;
  const std::string path = dir.path + "/cc.aaf";
  aafio::Writer w;
  // The scale comes before the rate here, the reverse of indexSegment. With 301 frames the index
  // needs a second segment.
  ASSERT_TRUE(w.open(path, 1001, 30000, 108000, 301)) << w.error();
  std::vector<std::vector<uint8_t>> areas(301);
  for (uint32_t n = 0; n < 301; n += 3) { // frames between are blank
    std::vector<uint8_t> cdp = packet(19 + n % 40);
    // Sizes repeat every 40 frames, so the number tells apart frames of equal size, such as 0 and
    // 120, should the reader mix them up.
    cdp[5] = (uint8_t)n;
    areas[n] = area(cdp);
    ASSERT_TRUE(w.frame(n, areas[n].data(), (uint32_t)areas[n].size())) << w.error();
  }
  EXPECT_FALSE(w.frame(5, areas[0].data(), (uint32_t)areas[0].size())) << "frames go forward";
  std::vector<uint8_t> big = area(packet(197));
  big[6] = 250; // a count larger than an element holds
  // The buffer grows to match the claimed count, so the refusal cannot come from a short buffer.
  big.resize(7 + 250, 0);
  EXPECT_FALSE(w.frame(302, big.data(), (uint32_t)big.size()));
  // The two refused frames must not spoil the file: closing still succeeds and the reader finds
  // 301 frames.
  ASSERT_TRUE(w.close()) << w.error();

  aafio::Reader r;
  ASSERT_EQ(r.open(path), 0) << r.error();
  EXPECT_EQ(r.frames(), 301u);
  EXPECT_EQ(r.rate(), 30000u);
  EXPECT_EQ(r.scale(), 1001u);
  for (uint32_t n = 0; n < 301; ++n) {
    uint8_t got[256];
    uint32_t len = 0;
    ASSERT_EQ(r.frame(n, got, &len), 0) << n;
    if (areas[n].empty()) {
      EXPECT_EQ(got[7], 0x96) << "blank CDP at " << n;
      continue;
    }
    ASSERT_EQ(len, areas[n].size()) << n;
    EXPECT_EQ(memcmp(got, areas[n].data(), len), 0) << n;
  }
  uint8_t got[256];
  uint32_t len = 0;
  EXPECT_EQ(r.frame(301, got, &len), -1);
}

TEST(AafFile, DamagedFilesAreRefused)
{
  TempDir dir;
  const std::string good = dir.path + "/good.aaf";
  {
    aafio::Writer w;
    ASSERT_TRUE(w.open(good, 1, 25, 0, 40));
    ASSERT_TRUE(w.close());
  }
  FILE* f = fopen(good.c_str(), "rb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> bytes(1 << 20);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases = {
    {"empty", {}},
    {"text", std::vector<uint8_t>(600, 'x')},
    {"half", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
    {"header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512)},
  };
  std::vector<uint8_t> flipped = bytes;
  // The first 512 bytes stay whole. The step of 97 shares no factor with 256, so the hits fall at
  // changing offsets within the elements, and the XOR changes every byte it touches.
  for (size_t i = 512; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
  cases.push_back({"flipped", flipped});
  for (const Case& c : cases) {
    const std::string path = dir.path + "/" + c.name + ".aaf";
    FILE* o = fopen(path.c_str(), "wb");
    ASSERT_TRUE(o);
    if (!c.data.empty()) fwrite(c.data.data(), 1, c.data.size(), o);
    fclose(o);
    aafio::Reader r;
    const int res = r.open(path);
    // Damage need not stop a file from opening; either outcome passes if its own condition holds.
    if (res == 0) { // what opens reads within its bounds
      // Goes two numbers past the end so that out-of-range frames are asked for as well.
      for (uint32_t n = 0; n < r.frames() + 2; ++n) {
        uint8_t a[256];
        uint32_t len = 0;
        const int fr = r.frame(n, a, &len);
        if (fr == 0) {
          EXPECT_LE(len, 7u + aafio::kMaxDataCount) << c.name;
        }
      }
    } else {
      EXPECT_FALSE(r.error().empty()) << c.name;
    }
  }
  aafio::Reader none;
  EXPECT_EQ(none.open(dir.path + "/missing.aaf"), 1);
}

} // namespace
