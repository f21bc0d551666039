// Header packet items, clip frame probes and the audio file order.
#include "mxffixtures.h"
#include "mxfparse.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A file that opens as MXF (a header partition pack first) with `body`
// from byte 0x100 on; positions below are relative to the body.
std::string ClipFile(const std::string& name, const std::vector<uint8_t>& body)
{
  // The key takes 16 bytes and the length field two: 0x81 says that one length byte follows, 0xee
  // is 238. 16 + 2 + 238 = 256, so the pack ends exactly at 0x100, where the body begins. Change
  // one of these numbers and the other has to follow.
  std::vector<uint8_t> b = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                            0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00, 0x81, 0xee};
  b.resize(0x100, 0);
  b.insert(b.end(), body.begin(), body.end());
  return mxffix::WriteCopy(name, b);
}

// Writes `v` big-endian at `at` and grows the buffer when needed, with zeros in the gap. It does
// not shrink the buffer, so words may be put in any order of offsets.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(MxfHeaderPacket, ItemsGoToTheirPlaces)
{
  MxfParseState s;
  // An item is a two-byte tag, a two-byte length and the value. The base value 00 00 01 00 is read
  // big-endian as 256, but the offset value 10 00 00 00 has to come out as -16, so the two items
  // are not converted alike.
  const uint8_t base[] = {0x81, 0x06, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00};
  const uint8_t offset[] = {0x81, 0x04, 0x00, 0x04, 0x10, 0x00, 0x00, 0x00};
  const uint8_t both[] = {0x84, 0x01, 0x00, 0x03, 'a', 'b', 'c'};
  const uint8_t empty[] = {0x83, 0x05, 0x00, 0x00};
  // Declares nine bytes and brings one. The call still returns 0, as for a stored item; the null
  // text 53 below is what shows that nothing was taken. -1 is the answer to a null, zero-length
  // item.
  const uint8_t cut[] = {0x83, 0x06, 0x00, 0x09, 'x'};
  EXPECT_EQ(StoreHeaderPacketItem(s, base, sizeof base), 0);
  EXPECT_EQ(StoreHeaderPacketItem(s, offset, sizeof offset), 0);
  EXPECT_EQ(StoreHeaderPacketItem(s, both, sizeof both), 0);
  EXPECT_EQ(StoreHeaderPacketItem(s, empty, sizeof empty), 0);
  EXPECT_EQ(StoreHeaderPacketItem(s, cut, sizeof cut), 0);
  EXPECT_EQ(StoreHeaderPacketItem(s, nullptr, 0), -1);
  EXPECT_EQ(s.m_tcBaseValue, 256);
  EXPECT_EQ(s.m_tcOffset, -16);
  ASSERT_TRUE(s.m_info.text[11] && s.m_info.text[49]);
  EXPECT_STREQ(s.m_info.text[11], "abc");
  EXPECT_STREQ(s.m_info.text[49], "abc");
  // Compares the two addresses, not the characters: one item fills both places, and each must have
  // its own copy.
  EXPECT_NE(s.m_info.text[11], s.m_info.text[49]) << "two buffers";
  ASSERT_TRUE(s.m_info.text[52]);
  EXPECT_STREQ(s.m_info.text[52], "");
  EXPECT_EQ(s.m_info.text[53], nullptr) << "an item past the packet is not stored";
}

TEST(MxfHeaderPacket, WalkLoadsThePacketOnceAndSetsTheTimecode)
{
  // A fill KLV, then the packet (version byte 02) with a base and an offset.
  std::vector<uint8_t> body = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10,
                               0x01, 0x00, 0x00, 0x00, 0x04, 1, 2, 3, 4};
  // After the 16-byte key, the length 0x10 covers two items of eight bytes: base 0x64 = 100 and an
  // offset whose first byte is 5. The walk has to step over the 21 bytes of the fill KLV to get
  // here.
  std::vector<uint8_t> pkt = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x04, 0x01,
                              0x01, 0x01, 0x02, 0x00, 0x10, 0x81, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x64,
                              0x81, 0x04, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00};
  body.insert(body.end(), pkt.begin(), pkt.end());
  std::string path = ClipFile("hp.mxf", body);
  struct Case {
    uint32_t rate, scale, type;
  } cases[] = {{30000, 1001, 4}, {60000, 1001, 64}, {50, 1, 64}};
  for (const auto& c : cases) {
    MxfParseState s;
    s.m_mxfFile = std::make_shared<mxflib::MXFFile>();
    ASSERT_TRUE(s.m_mxfFile->Open(path));
    s.m_video.rate = c.rate;
    s.m_video.scale = c.scale;
    s.m_headerScanLimit = s.m_mxfFile->Size();
    EXPECT_EQ(GetHeaderPacketInfo(s), 0);
    // Serves as a mark: the packet holds 100, so a second load would overwrite the 1000.
    s.m_tcBaseValue = 1000;
    // A second walk steps over the packet: it is not loaded again.
    EXPECT_EQ(GetHeaderPacketInfo(s), 0);
    EXPECT_EQ(s.m_tcBaseValue, 1000);
    // Puts the packet's own base back, so that the start checked below is 100 - 5 = 95 and does
    // not rest on the mark.
    s.m_tcBaseValue = 100;
    GetHeaderPacketInfo(s);
    EXPECT_EQ(s.m_headerPacketLength, 16);
    EXPECT_EQ(s.m_startTimecode[0], 100u - 5u);
    EXPECT_EQ(s.m_tcPrimary.start, 95u);
    EXPECT_EQ(s.m_tcType[1], c.type);
  }
}

TEST(MxfClipProbes, CodesLayoutsAndFailures)
{
  struct Case {
    const char* name;
    int probe;  // 0 short, 1 long, 2 BAVD
    // Offset and value pairs for Put32, relative to the body. The body lies at file position
    // 0x100, which is also the start handed to the probes.
    std::vector<std::pair<size_t, uint32_t>> words;
    int32_t result;
    uint32_t code;
    int32_t width, height;
    uint32_t rate;
  } cases[] = {
      {"short dvhp", 0, {{512, 0x90070005}}, 0, 0x64766870, 960, 720, 60000},
      {"short apcn", 0, {{512, 0x3F803CFF}}, 0, 0x6170636E, 1920, 1080, 25},
      {"short unknown", 0, {{512, 0x12345678}}, -1, 0, 0, 0, 25},
      {"BAVD without marker", 2, {{0, 0x42415644}}, -1, 0, 0, 0, 25},
      {"BAVD", 2, {{0, 0x42415644}, {0xB3700, 0xFFFEFDFC}, {0xB3900, 0x00940000}}, 0, 0x6170636E, 1920, 1080, 25},
      {"long 1280 AVdn", 1, {{2052 + 50, 1280}, {2052 + 56, 100}, {2560, 0x00000280}, {2560 + 100 + 7, 0xFFFEFDFC}},
       0, 0x4156646E, 1280, 1080, 25},
      {"long dvhp keeps the rate", 1, {{2052 + 50, 960}, {2052 + 56, 0}, {2560, 0x90070003}}, 0, 0x64766870, 960,
       720, 25},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> body;
    for (const auto& w : c.words) Put32(body, w.first, w.second);
    // Leaves 600 zero bytes behind the last word, so that the file does not end right at the
    // format word.
    body.resize(body.size() + 600, 0);
    std::string path = ClipFile("probe.mxf", body);
    MxfParseState s;
    s.m_mxfFile = std::make_shared<mxflib::MXFFile>();
    ASSERT_TRUE(s.m_mxfFile->Open(path));
    // A known rate shows which probes touch it: the short dvhp row replaces 25 with 60000, while
    // the long dvhp row must leave 25 in place.
    s.m_video.rate = 25;
    s.m_video.scale = 1;
    int32_t r = c.probe == 0 ? ProbeShortHeaderClipFormat(s, 0x100)
                : c.probe == 1 ? ProbeLongHeaderClipFormat(s, 0x100)
                               : ProbeBavdClipFormat(s, 0x100);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(s.m_video.bmi.compression, c.code);
    EXPECT_EQ(s.m_video.bmi.width, c.width);
    EXPECT_EQ(s.m_video.bmi.height, c.height);
    EXPECT_EQ(s.m_video.rate, c.rate);
    // The row puts 100 at 2052 + 56 and a second marker at 2560 + 100 + 7 = 2667. That distance
    // becomes the frame stride, and the marker found there goes with the two-field flag.
    if (std::string(c.name) == "long 1280 AVdn") {
      EXPECT_EQ(s.m_video.suggestedBufferSize, 1280u * 1080u * 4u);
      EXPECT_EQ(s.m_frameStride, 7u + 2560u + 100u);
      EXPECT_EQ(s.m_twoField, 1);
    }
  }
}

// A marker at 0 and another at 2048 lead to the long header, a marker at 0 alone to the short one,
// and the BAVD word to the third probe. In the three layouts the format word stands 512 bytes
// after a marker: 512 - 0, 2560 - 2048 and 0xB3900 - 0xB3700.
TEST(MxfClipProbes, PrepareChoosesTheProbeByTheFirstBytes)
{
  const uint32_t kMarker = 0xFFFEFDFC;
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint32_t>> words;
    // An absolute file position, unlike the offsets in `words`. 0 stands for no essence start, and
    // 1 << 30 lies far beyond these small files; both must give -1.
    int64_t start;
    int32_t result;
    uint32_t code;
  } cases[] = {
      {"two markers: long header", {{0, kMarker}, {2048, kMarker}, {2052 + 50, 960}, {2560, 0x90070003}}, 0x100, 0,
       0x64766870},
      {"one marker: short header", {{0, kMarker}, {512, 0x3F803CFF}}, 0x100, 0, 0x6170636E},
      {"BAVD", {{0, 0x42415644}, {0xB3700, kMarker}, {0xB3900, 0x90030005}}, 0x100, 0, 0x64766870},
      {"anything else", {{0, 0x12345678}}, 0x100, -1, 0},
      {"marker but no format", {{0, kMarker}, {512, 0x1}}, 0x100, -1, 0},
      {"no essence start", {{0, kMarker}}, 0, -1, 0},
      {"start past the end", {{0, kMarker}}, 1 << 30, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> body;
    for (const auto& w : c.words) Put32(body, w.first, w.second);
    body.resize(body.size() + 600, 0);
    std::string path = ClipFile("prepare.mxf", body);
    MxfParseState s;
    s.m_mxfFile = std::make_shared<mxflib::MXFFile>();
    ASSERT_TRUE(s.m_mxfFile->Open(path));
    s.m_video.rate = 25;
    s.m_video.scale = 1;
    s.m_clipValueStart = c.start;
    EXPECT_EQ(PrepareClipEssence(s), c.result);
    EXPECT_EQ(s.m_video.bmi.compression, c.code);
  }
}

TEST(MxfAudioOrder, SortsByTrackNumberLastNameWins)
{
  MxfParseState s;
  s.m_audioFileNames = {"c", "a", "b"};
  const int32_t n1[] = {3, 1, 2};
  SortAudioFileNames(s, n1, 3);
  EXPECT_EQ(s.m_audioFileNames, (std::vector<std::string>{"a", "b", "c"}));
  s.m_audioFileNames = {"x", "y", "z"};
  // Sorted, the numbers are 1, 2, 2. Number 1 brings z, and both places for number 2 get y, the
  // last name that carries it, so x drops out. A count of 0 afterwards leaves the three names
  // alone.
  const int32_t n2[] = {2, 2, 1};
  SortAudioFileNames(s, n2, 3);
  EXPECT_EQ(s.m_audioFileNames, (std::vector<std::string>{"z", "y", "y"}));
  SortAudioFileNames(s, n2, 0);
  EXPECT_EQ(s.m_audioFileNames.size(), 3u);
}

}  // namespace
