// Index readers: the length rules, the samples per frame, the range
// tables and the own model over partitions written by hand.
#include "mxffixtures.h"
#include "plugin/open/listfile.h"
#include "mxfparse.h"
#include "tcconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unistd.h>

using namespace mxflib;

namespace {

// Appends the low `n` bytes of `x`, highest first; bits above them are dropped. `n` may be at most
// 8, since a larger shift would exceed the 64-bit value.
void Be(std::vector<uint8_t>& v, uint64_t x, int n)
{
  for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Builds one index table segment as a local set: two-byte tag, two-byte length, value. `eubc` is
// the fixed size of an edit unit, with 0 for segments that describe their units by entries
// instead. Index SID and body SID are both 1, and the edit rate is 25/1.
std::vector<uint8_t> SegmentKlv(int64_t start, int64_t duration, uint32_t eubc, uint32_t entries, bool rate = true)
{
  std::vector<uint8_t> v;
  if (rate) {
    Be(v, 0x3f0b, 2); Be(v, 8, 2); Be(v, 25, 4); Be(v, 1, 4);
  }
  Be(v, 0x3f0c, 2); Be(v, 8, 2); Be(v, static_cast<uint64_t>(start), 8);
  Be(v, 0x3f0d, 2); Be(v, 8, 2); Be(v, static_cast<uint64_t>(duration), 8);
  Be(v, 0x3f05, 2); Be(v, 4, 2); Be(v, eubc, 4);
  Be(v, 0x3f06, 2); Be(v, 4, 2); Be(v, 1, 4);
  Be(v, 0x3f07, 2); Be(v, 4, 2); Be(v, 1, 4);
  if (entries) {
    // The array begins with its count and the entry size, eight bytes together, so ten entries
    // give 8 + 110 = 118. The two-byte length holds at most 5957 entries: 8 + 5957 * 11 = 65535.
    Be(v, 0x3f0a, 2); Be(v, 8 + entries * 11u > 0xffff ? 0xffff : 8 + entries * 11u, 2); Be(v, entries, 4); Be(v, 11, 4);
    for (uint32_t i = 0; i < entries; ++i) {
      // Two zero offsets and the flags byte 0x80, then the eight-byte stream offset, make up the
      // 11 bytes announced above. Entry i points at i * 1000, so a looked-up location tells which
      // entry was used.
      v.push_back(0); v.push_back(0); v.push_back(0x80);
      Be(v, uint64_t(i) * 1000, 8);
    }
  }
  std::vector<uint8_t> k = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                            0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00, 0x83};
  // The 0x83 that ends the array above announces a length of three bytes, so the count must be
  // written with exactly three.
  Be(k, v.size(), 3);
  k.insert(k.end(), v.begin(), v.end());
  return k;
}

// One partition pack (kind 0x02 header, 0x04 footer) with its index bytes,
// then `pad` zero bytes of essence.
std::string PartitionFile(const std::string& name, uint8_t kind, const std::vector<uint8_t>& index, size_t pad)
{
  // The key and the four length bytes make 20 bytes, and the value is 0x58 = 88, so the index
  // bytes start at 108. Tests that patch the pack later count their field offsets from byte 20.
  std::vector<uint8_t> b = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                            0x0d, 0x01, 0x02, 0x01, 0x01, kind, 0x04, 0x00, 0x83, 0x00, 0x00, 0x58};
  std::vector<uint8_t> v;
  Be(v, 1, 2); Be(v, 3, 2); Be(v, 1, 4);  // versions, KAG
  Be(v, 0, 8); Be(v, 0, 8); Be(v, 0, 8);  // this, previous, footer
  // These two counts lie at 32 and 40 in the value. The metadata tests move the second into the
  // first, which turns the bytes after the pack from index into header metadata.
  Be(v, 0, 8); Be(v, index.size(), 8);    // header and index byte counts
  Be(v, 1, 4); Be(v, 0, 8); Be(v, 0, 4);  // index SID, body offset, body SID
  v.resize(v.size() + 16, 0);             // operational pattern
  Be(v, 0, 4); Be(v, 16, 4);              // no essence containers
  b.insert(b.end(), v.begin(), v.end());
  b.insert(b.end(), index.begin(), index.end());
  std::string path = mxffix::WriteCopy(name, b);
  if (pad) {
    // Lengthening a file this way makes the new part read as zeros without writing it.
    int rc = truncate(path.c_str(), static_cast<off_t>(b.size() + pad));
    (void)rc;
  }
  return path;
}

// Opens a file and reads its first partition into `part`. A file that does not open leaves `part`
// null, which is why the tests assert it before they hand it to a reader.
struct Open {
  MxfParseState s;
  PartitionPtr part;
  explicit Open(const std::string& path)
  {
    s.m_mxfFile = std::make_shared<MXFFile>();
    if (!s.m_mxfFile->Open(path)) return;
    // The partition is read from the current position, so the file must stand at 0, where the
    // header pack is.
    s.m_mxfFile->Seek(0);
    part = s.m_mxfFile->ReadPartition();
  }
};

TEST(MxfIndexRules, LengthRuleAAndSamplesPerFrame)
{
  // The length is 1000 beforehand. Totals two frames away, 1002 and 998, replace it; 995, five
  // frames away, and the huge 200000000 leave it as it was.
  const std::pair<int64_t, uint32_t> totals[] = {{1002, 1002}, {998, 998}, {995, 1000}, {200000000, 1000}};
  for (const auto& t : totals) {
    MxfParseState s;
    s.m_video.length = 1000;
    MxfLengthRuleA(s, t.first);
    EXPECT_EQ(s.m_video.length, t.second) << t.first;
  }
  // The expected values rest on 48000 samples a second whatever the audio field holds: 48000 *
  // 1001 / 30000 = 1601.6 although the first row says 44100, and 48000 * 1001 / 60000 = 800.8 with
  // no audio rate at all.
  struct Rate {
    uint32_t rate, scale, audio;
    double spf;
  } rates[] = {{30000, 1001, 44100, 1601.6}, {60000, 1001, 0, 800.8}, {25, 1, 48000, 1920}, {50, 1, 48000, 960}};
  for (const auto& r : rates) {
    MxfParseState s;
    s.m_video.rate = r.rate;
    s.m_video.scale = r.scale;
    s.m_audio.wfx.samplesPerSec = r.audio;
    MxfSamplesPerFrame(s);
    EXPECT_NEAR(s.m_samplesPerFrame, r.spf, 1e-3) << r.rate;
  }
}

TEST(MxfIndexRules, ConstantSizeWithoutDurationCountsTheFile)
{
  // 10,000,000 bytes, a 65,536-byte header, 150,000 bytes an edit unit.
  auto seg = SegmentKlv(0, 0, 150000, 0);
  std::string path = PartitionFile("cbr.mxf", 0x02, seg, 0);
  // Gives the file the size that the count is taken from: (10000000 - 65536) / 150000 = 66.2,
  // rounded down to 66 whole edit units. The duration of 0 in the segment is what calls for this
  // count.
  int rc = truncate(path.c_str(), 10000000);
  ASSERT_EQ(rc, 0);
  Open o(path);
  ASSERT_TRUE(o.part);
  o.s.m_headerByteCount = 65536;
  AddMPEGMXFIndex(o.s, o.part, 0);
  EXPECT_EQ(o.s.m_video.length, 66u);
  EXPECT_EQ(o.s.m_editUnitBytes, 150000u);
  // The test sets no rate, so the 25 comes from the segment's own edit rate item.
  EXPECT_EQ(o.s.m_video.rate, 25u);
  EXPECT_EQ(o.s.m_indexRangeCount, 1);
  EXPECT_EQ(o.s.m_indexRanges[0].end, 66);
}

TEST(MxfIndexRules, BodySegmentsContinueTheLastRange)
{
  auto seg = SegmentKlv(0, 10, 0, 10);
  std::string path = PartitionFile("body.mxf", 0x02, seg, 0);
  Open o(path);
  ASSERT_TRUE(o.part);
  AddMPEGMXFIndex(o.s, o.part, 0);
  ASSERT_EQ(o.s.m_indexRangeCount, 1);
  EXPECT_EQ(o.s.m_indexRanges[0].first, 0);
  EXPECT_EQ(o.s.m_indexRanges[0].end, 10);
  // The essence offset is the walk's; once set, the next call starts a range.
  o.s.m_indexRanges[0].offset = 5000;
  // Moves on to the second range slot by hand. The same partition is then added again, and its
  // segment of ten units from 0 has to become 10 to 20.
  o.s.m_indexRangeCur = 1;
  AddMPEGMXFIndex(o.s, o.part, 0);
  EXPECT_EQ(o.s.m_indexRanges[1].first, 10) << "a segment starting at 0 continues the last range";
  EXPECT_EQ(o.s.m_indexRanges[1].end, 20);
  // Edit unit 15 is entry 5 of the second segment, with the stream offset 5 * 1000 = 5000. Had the
  // segment kept its start of 0, the table would end at unit 10.
  auto pos = o.s.m_indexTable->Lookup(15, 0, false);
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->Location, 5000) << "the segment was handed on with the corrected start";
  EXPECT_EQ(o.s.m_video.length, 20u);
}

TEST(MxfIndexRules, RawIndexBeyondTheTrack)
{
  auto seg = SegmentKlv(0, 1010, 0, 1010);
  std::string path = PartitionFile("raw.mxf", 0x02, seg, 0);
  Open o(path);
  ASSERT_TRUE(o.part);
  // The index has 1010 entries and the track 1000 frames: the length is cut to the track, and the
  // difference of 10 is kept in its own field.
  o.s.m_trackDuration = 1000;
  AddRawMXFIndex(o.s, o.part);
  EXPECT_EQ(o.s.m_video.length, 1000u);
  EXPECT_EQ(o.s.m_sys.totalFrames, 1000u);
  EXPECT_EQ(o.s.m_framesBeyondTrack, 10);
  EXPECT_EQ(o.s.m_ownIndex.segmentCount, 1);
  // Without a track duration the index length stands.
  Open o2(path);
  AddRawMXFIndex(o2.s, o2.part);
  EXPECT_EQ(o2.s.m_video.length, 1010u);
}

TEST(MxfIndexRules, FourKIndexUsesTheFirstSegmentOnly)
{
  // Both segments last 40 units but hold four entries, so the end of 40 checked below comes from
  // the duration and not from the entry count. If the second segment were used too, a range up to
  // 80 or a second range would appear.
  auto a = SegmentKlv(0, 40, 0, 4);
  auto b = SegmentKlv(40, 40, 0, 4);
  // Index SID 102 for both.
  for (auto* v : {&a, &b}) {
    // Looks for the tag 3f 06. Two tag bytes and two length bytes precede the four-byte value, so
    // its lowest byte is at i + 7; the loop bound keeps that inside the buffer.
    for (size_t i = 0; i + 8 <= v->size(); ++i)
      if ((*v)[i] == 0x3f && (*v)[i + 1] == 0x06) {
        (*v)[i + 7] = 102;
        break;
      }
  }
  a.insert(a.end(), b.begin(), b.end());
  std::string path = PartitionFile("4k.mxf", 0x02, a, 0);
  Open o(path);
  ASSERT_TRUE(o.part);
  GetMXF4KIndexInfo(o.s, o.part);
  EXPECT_EQ(o.s.m_indexRange2Count, 1);
  EXPECT_EQ(o.s.m_indexRanges2[0].first, 0);
  EXPECT_EQ(o.s.m_indexRanges2[0].end, 40);
}

// Builds a timecode component with a fixed duration of 100 frames, the length that the scan test
// expects in the end. `base` is the rounded frames per second and `drop` the drop-frame flag.
std::vector<uint8_t> TimecodeKlv(int64_t start, uint16_t base, uint8_t drop)
{
  std::vector<uint8_t> v;
  Be(v, 0x0202, 2); Be(v, 8, 2); Be(v, 100, 8);
  Be(v, 0x1501, 2); Be(v, 8, 2); Be(v, static_cast<uint64_t>(start), 8);
  Be(v, 0x1502, 2); Be(v, 2, 2); Be(v, base, 2);
  Be(v, 0x1503, 2); Be(v, 1, 2); Be(v, drop, 1);
  std::vector<uint8_t> k = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                            0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00, 0x83};
  Be(k, v.size(), 3);
  k.insert(k.end(), v.begin(), v.end());
  return k;
}

TEST(MxfTimecodeScan, BaseRateTypesAndPackageValues)
{
  // The second row starts one frame after the last frame of the day and must wrap to 0. A base of
  // 25 pulls the rate 50 down to 25, whereas a base of 50 leaves the rate 25 and shows up in the
  // type alone.
  struct Case {
    uint32_t rate, scale;
    int64_t start;
    uint16_t base;
    uint8_t drop;
    int64_t packageTc, packageOffset;
    uint32_t wantRate, wantScale, wantType, wantGop;
    int64_t wantStart;
  } cases[] = {
      {30000, 1001, 0, 30, 1, 0, 0, 30000, 1001, 4, 15, 0},
      {30000, 1001, int64_t(tcconvDayLastFrame(4)) + 1, 30, 1, 0, 0, 30000, 1001, 4, 15, 0},
      {50, 1, 10, 25, 0, 0, 0, 25, 1, 8, 12, 10},
      {25, 1, 10, 50, 0, 0, 0, 25, 1, 16, 12, 10},
      {25, 1, 0, 25, 0, 90000, 0, 25, 1, 8, 12, 90000},
      {25, 1, 10, 25, 0, 90000, 5, 25, 1, 8, 12, 15},
  };
  for (const auto& c : cases) {
    std::string path = PartitionFile("tc.mxf", 0x02, TimecodeKlv(c.start, c.base, c.drop), 0);
    Open o(path);
    ASSERT_TRUE(o.part);
    o.s.m_video.rate = c.rate;
    o.s.m_video.scale = c.scale;
    // The package timecode stands in when the component starts at 0: the fifth row gives 90000. In
    // the last row the component starts at 10, so 90000 is ignored and the offset is added: 10 + 5
    // = 15.
    o.s.m_packageTimecode = c.packageTc;
    o.s.m_packageTimecodeOffset = c.packageOffset;
    SCOPED_TRACE(c.base);
    EXPECT_EQ(GetMXFTimecode(o.s, o.s.m_mxfFile->Size()), 0);
    EXPECT_TRUE(o.s.m_timecodeFound);
    EXPECT_EQ(o.s.m_video.rate, c.wantRate);
    EXPECT_EQ(o.s.m_video.scale, c.wantScale);
    EXPECT_EQ(o.s.m_tcType[2], c.wantType);
    EXPECT_EQ(o.s.m_gopLength, c.wantGop);
    EXPECT_EQ(o.s.m_startTimecodeFrames, c.wantStart);
    EXPECT_EQ(o.s.m_video.length, 100u);
  }
  // No component before the end offset: -1, nothing changed.
  std::string path = PartitionFile("notc.mxf", 0x02, SegmentKlv(0, 1, 0, 1), 0);
  Open o(path);
  // A value that the failing scan must leave alone. The end offset of 100 passed below lies before
  // byte 108, where the first set after the pack begins.
  o.s.m_startTimecodeFrames = 7;
  EXPECT_EQ(GetMXFTimecode(o.s, 100), -1);
  EXPECT_EQ(o.s.m_startTimecodeFrames, 7);
}

TEST(MxfIndexVariants, HalfRateIndexDoublesAndAvidElementOffset)
{
  {
    std::string path = PartitionFile("half.mxf", 0x02, SegmentKlv(0, 10, 0, 10), 0);
    Open o(path);
    ASSERT_TRUE(o.part);
    o.s.m_hasVideo = 1;
    // The state says 50 while the segment carries 25/1 for its ten units. The frame total
    // therefore doubles from 10 to 20 and the start timecode from 100 to 200, and the rate ends up
    // as the index's 25.
    o.s.m_video.rate = 50;
    o.s.m_video.scale = 1;
    o.s.m_video.length = o.s.m_sys.totalFrames = 10;
    o.s.m_timecodeFound = 1;
    o.s.m_startTimecodeFrames = 100;
    GetMXFIndex(o.s, o.part);
    EXPECT_EQ(o.s.m_sys.totalFrames, 20u);
    EXPECT_EQ(o.s.m_startTimecodeFrames, 200);
    EXPECT_EQ(o.s.m_video.rate, 25u);
  }
  // The edit unit has 1000000 bytes and the picture buffer 900000. For the second code the
  // difference of 100000 becomes the element offset; the first code, dnx4 in ASCII, gets 0 from
  // the same numbers.
  struct Case {
    uint32_t code;
    uint32_t want;
  } cases[] = {{0x646E7834, 0}, {0x12345678, 100000}};
  for (const auto& c : cases) {
    std::string path = PartitionFile("avid.mxf", 0x02, SegmentKlv(0, 10, 1000000, 0), 0);
    Open o(path);
    ASSERT_TRUE(o.part);
    o.s.m_video.bmi.compression = c.code;
    o.s.m_video.suggestedBufferSize = 900000;
    o.s.m_trackDuration = 10;
    GetMXFAvidIndex(o.s, o.part);
    EXPECT_EQ(o.s.m_elementOffset, c.want) << std::hex << c.code;
    EXPECT_EQ(o.s.m_video.length, 10u);
  }
}

}  // namespace

namespace {

// A CDCI descriptor set in a header partition, read through the header metadata.
std::vector<uint8_t> CdciKlv(const uint8_t coding[16], uint32_t width, uint32_t height, uint8_t layout, uint32_t depth)
{
  // Each item is tag, length and value as in the index segment. The sample rate is fixed at 25/1,
  // which the test later finds as the video rate, and the coding label goes in last as 16 raw
  // bytes.
  std::vector<uint8_t> v;
  Be(v, 0x3203, 2); Be(v, 4, 2); Be(v, width, 4);
  Be(v, 0x3202, 2); Be(v, 4, 2); Be(v, height, 4);
  Be(v, 0x320c, 2); Be(v, 1, 2); Be(v, layout, 1);
  Be(v, 0x3301, 2); Be(v, 4, 2); Be(v, depth, 4);
  Be(v, 0x3001, 2); Be(v, 8, 2); Be(v, 25, 4); Be(v, 1, 4);
  Be(v, 0x3201, 2); Be(v, 16, 2);
  v.insert(v.end(), coding, coding + 16);
  std::vector<uint8_t> k = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                            0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00, 0x83};
  Be(k, v.size(), 3);
  k.insert(k.end(), v.begin(), v.end());
  return k;
}

struct CdciCase {
  const char* name;
  uint8_t g3, g5[4];  // version byte and the last group of the coding label
  // Declared after g5 but placed before it in the label. In a table row the first braces are thus
  // the label's last four bytes and the second braces the four before them.
  uint8_t g4[4];
  uint32_t width, height;
  uint8_t layout;
  uint32_t depth;
  uint32_t code;
  int32_t wantHeight;
  // A zero for bytesPerLine means that the test does not check it.
  uint32_t bytesPerLine, buffer;
};

TEST(MxfCdci, CodingLabelsToCodesAndSizes)
{
  // A v210 line is padded to blocks of 48 pixels in 128 bytes: 1920 / 48 = 40 blocks give 5120,
  // and 1280 needs 27 blocks, 3456. The three AVC rows share one label, so depth and picture size
  // must decide the code. Separated fields double the height from 288 to 576.
  const CdciCase cases[] = {
      {"v210 1920", 0x0a, {0x01, 0x02, 0x02, 0x01}, {0x04, 0x01, 0x02, 0x01}, 1920, 1080, 0, 10, 0x76323130, 1080, 5120,
       5120 * 1080},
      {"v210 1280", 0x0a, {0x01, 0x02, 0x02, 0x01}, {0x04, 0x01, 0x02, 0x01}, 1280, 720, 0, 10, 0x76323130, 720, 3456,
       3456 * 720},
      {"VC-3 of version 0d", 0x0d, {0x71, 0x26, 0x00, 0x00}, {0x04, 0x01, 0x02, 0x02}, 1920, 1080, 0, 8, 0x646E7268,
       1080, 0, 25000000},
      {"AVC long GOP 8 bit", 0x0a, {0x01, 0x32, 0x30, 0x01}, {0x04, 0x01, 0x02, 0x02}, 1920, 1080, 0, 8, 0x34363268,
       1080, 0, 25000000},
      {"AVC long GOP 10 bit", 0x0a, {0x01, 0x32, 0x30, 0x01}, {0x04, 0x01, 0x02, 0x02}, 1920, 1080, 0, 10, 0x78617663,
       1080, 0, 25000000},
      {"AVC long GOP 4K", 0x0a, {0x01, 0x32, 0x30, 0x01}, {0x04, 0x01, 0x02, 0x02}, 3840, 2160, 0, 10, 0x78617634,
       2160, 0, 25000000},
      {"DV 25 separated fields", 0x01, {0x02, 0x02, 0x02, 0x00}, {0x04, 0x01, 0x02, 0x02}, 720, 288, 1, 8, 0x35327664,
       576, 0, 3125000},
  };
  for (const auto& c : cases) {
    uint8_t coding[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, c.g3, c.g4[0], c.g4[1], c.g4[2], c.g4[3],
                          c.g5[0], c.g5[1], c.g5[2], c.g5[3]};
    auto klv = CdciKlv(coding, c.width, c.height, c.layout, c.depth);
    // As header metadata: the header byte count covers the set.
    std::string path = PartitionFile("cdci.mxf", 0x02, klv, 0);
    auto bytes = mxffix::ReadAll(path);
    // Move the count from the index to the header field of the pack.
    std::memcpy(&bytes[20 + 32], &bytes[20 + 40], 8);
    // Without this the same bytes would be counted as header metadata and as index.
    std::memset(&bytes[20 + 40], 0, 8);
    path = mxffix::WriteCopy("cdci.mxf", bytes);
    Open o(path);
    ASSERT_TRUE(o.part);
    // The sets have to be read into the partition before the descriptor reader can find them
    // there, and the state must point at that partition. The state without one, at the end of this
    // test, gets -1.
    ASSERT_GT(o.part->ReadMetadata(), 0u);
    o.s.m_metadataPartition = o.part;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetMXFCDCIEssenceDescriptors(o.s, 1), 0);
    EXPECT_EQ(o.s.m_video.bmi.compression, c.code);
    EXPECT_EQ(o.s.m_video.bmi.width, static_cast<int32_t>(c.width));
    EXPECT_EQ(o.s.m_video.bmi.height, c.wantHeight);
    if (c.bytesPerLine) {
      EXPECT_EQ(o.s.m_video.bytesPerLine, c.bytesPerLine);
    }
    EXPECT_EQ(o.s.m_video.suggestedBufferSize, c.buffer);
    EXPECT_EQ(o.s.m_video.rate, 25u);
  }
  MxfParseState none;
  EXPECT_EQ(GetMXFCDCIEssenceDescriptors(none, 1), -1);
}

}  // namespace

namespace {

// `setByte` picks the kind of descriptor in the key. A negative `blockAlign` or a null `coding`
// leaves the item out altogether, which is not the same as writing a zero. The sampling rate is
// 48000 in every set.
std::vector<uint8_t> SoundKlv(uint8_t setByte, uint32_t channels, uint32_t bits, int blockAlign, const uint8_t* coding)
{
  std::vector<uint8_t> v;
  Be(v, 0x3d07, 2); Be(v, 4, 2); Be(v, channels, 4);
  Be(v, 0x3d01, 2); Be(v, 4, 2); Be(v, bits, 4);
  Be(v, 0x3d03, 2); Be(v, 8, 2); Be(v, 48000, 4); Be(v, 1, 4);
  if (blockAlign >= 0) {
    Be(v, 0x3d0a, 2); Be(v, 2, 2); Be(v, static_cast<uint64_t>(blockAlign), 2);
  }
  if (coding) {
    Be(v, 0x3d06, 2); Be(v, 16, 2);
    v.insert(v.end(), coding, coding + 16);
  }
  std::vector<uint8_t> k = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                            0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, setByte, 0x00, 0x83};
  Be(k, v.size(), 3);
  k.insert(k.end(), v.begin(), v.end());
  return k;
}

// Header metadata made of the given sets.
struct Header {
  // Held by pointer because the file has to be written and patched before Open can read it.
  std::unique_ptr<Open> o;
  explicit Header(const std::vector<std::vector<uint8_t>>& sets)
  {
    std::vector<uint8_t> all;
    for (const auto& s : sets) all.insert(all.end(), s.begin(), s.end());
    auto bytes = mxffix::ReadAll(PartitionFile("snd.mxf", 0x02, all, 0));
    std::memcpy(&bytes[20 + 32], &bytes[20 + 40], 8);
    std::memset(&bytes[20 + 40], 0, 8);
    o = std::make_unique<Open>(mxffix::WriteCopy("snd.mxf", bytes));
    // When no metadata can be read the state is left without a metadata partition, so a reader's
    // result then says nothing about the sets.
    if (o->part && o->part->ReadMetadata() > 0) o->s.m_metadataPartition = o->part;
    // The tests pass this count on to the readers as their second argument; it covers the joined
    // sets exactly.
    o->s.m_headerByteCount = static_cast<uint32_t>(all.size());
  }
  MxfParseState& s() { return o->s; }
};

TEST(MxfSound, Aes3MonoAddsChannelsAndFlags)
{
  {
    Header h({SoundKlv(0x47, 1, 16, -1, nullptr), SoundKlv(0x47, 1, 16, -1, nullptr), SoundKlv(0x47, 1, 16, -1, nullptr),
              SoundKlv(0x47, 1, 16, -1, nullptr)});
    EXPECT_EQ(GetMXFAES3MonoSoundEssenceDescriptors(h.s(), h.s().m_headerByteCount), 0);
    EXPECT_EQ(h.s().m_audio.wfx.channels, 4);
    EXPECT_TRUE(h.s().m_monoTrack);
    EXPECT_EQ(h.s().m_audio.wfx.samplesPerSec, 48000u);
    EXPECT_TRUE(h.s().m_hasAudio);
  }
  {
    // Channels add up, 2 + 4 = 6, and each set raises its own flag. The channels per element are
    // the 4 of the second set, not the sum, and the block align is 8 rather than the 12 that four
    // 24-bit samples would take.
    Header h({SoundKlv(0x47, 2, 24, -1, nullptr), SoundKlv(0x47, 4, 24, -1, nullptr)});
    GetMXFAES3MonoSoundEssenceDescriptors(h.s(), h.s().m_headerByteCount);
    EXPECT_EQ(h.s().m_audio.wfx.channels, 6);
    EXPECT_TRUE(h.s().m_stereoTrack && h.s().m_multichannelTrack && h.s().m_channelsPerElementKnown);
    EXPECT_EQ(h.s().m_channelsPerElement, 4u);
    EXPECT_EQ(h.s().m_audio.wfx.blockAlign, 8);
    EXPECT_EQ(h.s().m_audioBlockAlign, 8u);
  }
  // A descriptor of another kind, 0x48 instead of 0x47, does not count here.
  Header none({SoundKlv(0x48, 2, 16, -1, nullptr)});
  EXPECT_EQ(GetMXFAES3MonoSoundEssenceDescriptors(none.s(), none.s().m_headerByteCount), -1);
}

TEST(MxfSound, Aes3BlockAlignAndFullSoundCoding)
{
  // The first number is the block align in the descriptor, the second the expected sample size.
  // Two channels of 24 bits take 2 * 3 = 6 bytes, and that wins over a descriptor that says 4 or
  // 12.
  const std::pair<int, uint32_t> aligns[] = {{6, 6}, {4, 6}, {12, 6}};
  for (const auto& a : aligns) {
    Header h({SoundKlv(0x47, 2, 24, a.first, nullptr)});
    EXPECT_EQ(GetMXFAES3SoundEssenceDescriptors(h.s(), h.s().m_headerByteCount), 0);
    EXPECT_EQ(h.s().m_audio.sampleSize, a.second) << a.first;
    EXPECT_EQ(h.s().m_audio.wfx.blockAlign, 12) << a.first;
  }
  const uint8_t aac[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03,
                           0x04, 0x02, 0x02, 0x02, 0x03, 0x03, 0x01, 0x00};
  Header h({SoundKlv(0x5e, 2, 16, -1, aac)});
  EXPECT_EQ(GetMXFSoundEssenceDescriptors(h.s(), h.s().m_headerByteCount), 0);
  // The tag is the low half of the handler below: 0x61616320 is "aac " in ASCII, and its last two
  // bytes are 0x6320.
  EXPECT_EQ(h.s().m_audio.wfx.formatTag, 0x6320);
  EXPECT_EQ(h.s().m_audio.fccHandler, 0x61616320u);
  EXPECT_EQ(h.s().m_audio.wfx.channels, 2);
}

}  // namespace

namespace {

TEST(MxfSoundVariants, WaveAndShortForms)
{
  {
    Header h({SoundKlv(0x48, 2, 16, 4, nullptr), SoundKlv(0x48, 2, 16, 4, nullptr)});
    EXPECT_EQ(GetMXFWaveSoundEssenceDescriptors(h.s(), h.s().m_headerByteCount), 0);
    EXPECT_EQ(h.s().m_audio.wfx.channels, 4);
    EXPECT_TRUE(h.s().m_stereoTrack);
    // Spells WAVE when the lowest byte comes first, the reverse of the order in the aac handler.
    // Of the two sets, channels are summed to 4 while the block align stays at the 4 bytes of one
    // set.
    EXPECT_EQ(h.s().m_audio.fccHandler, 0x45564157u);
    EXPECT_EQ(h.s().m_audio.wfx.samplesPerSec, 48000u);
    EXPECT_EQ(h.s().m_audio.wfx.blockAlign, 4);
  }
  for (uint32_t bits : {24u, 16u}) {
    Header h({SoundKlv(0x42, 2, bits, -1, nullptr)});
    // A start value of 2 shows the rule: 24 bits raise the sample size to 4, and 16 bits end with
    // 2.
    h.s().m_audio.sampleSize = 2;
    EXPECT_EQ(GetMXFShortSoundEssenceDescriptors(h.s(), h.s().m_headerByteCount), 0);
    EXPECT_EQ(h.s().m_audio.sampleSize, bits == 24 ? 4u : 2u);
    EXPECT_EQ(h.s().m_audio.wfx.channels, 2);
  }
}

}  // namespace

namespace {

using listfile::LocalSet;

std::vector<uint8_t> Cat2(std::initializer_list<std::vector<uint8_t>> parts)
{
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sixteen equal bytes, so that a set can be named by one small number. Each set in a header needs
// its own number, or the references become ambiguous.
std::vector<uint8_t> Uid(uint8_t n) { return std::vector<uint8_t>(16, n); }

// Builds a reference array: the count, the size 16 of one element, then the ids. Two ids give 8 +
// 2 * 16 = 40 bytes.
std::vector<uint8_t> Refs(std::initializer_list<uint8_t> ids)
{
  std::vector<uint8_t> v;
  Be(v, ids.size(), 4);
  Be(v, 16, 4);
  for (uint8_t id : ids) {
    auto u = Uid(id);
    v.insert(v.end(), u.begin(), u.end());
  }
  return v;
}

// Puts a zero high byte before each character and adds no terminator, so the text should be plain
// ASCII.
std::vector<uint8_t> Utf16(const std::string& t)
{
  std::vector<uint8_t> v;
  for (char c : t) {
    v.push_back(0);
    v.push_back(static_cast<uint8_t>(c));
  }
  return v;
}

// `kind` is the one byte that varies: the test uses 0x01 for its picture track and 0x02 for its
// sound track.
std::vector<uint8_t> DataDef(uint8_t kind)
{
  return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, kind, 0x00, 0x00, 0x00};
}

// The sets form a chain by id: package 1 names tracks 2 and 3 and descriptor 6, the tracks lead to
// sequences 4 and 5 with their data definitions, and the descriptor leads to locator 7. Break one
// link and the path can no longer be tied to its track.
TEST(MxfMediaDir, LocatorsGiveTheSeparateEssencePaths)
{
  // OP1b (qualifier 0f) header partition without a body, one source package
  // with a picture and a sound track and a network locator.
  auto header = Cat2({LocalSet(0x37, {{0x3c0a, Uid(1)}, {0x4403, Refs({2, 3})}, {0x4701, Uid(6)}}),
                      LocalSet(0x3b, {{0x3c0a, Uid(2)}, {0x4803, Uid(4)}}), LocalSet(0x3b, {{0x3c0a, Uid(3)}, {0x4803, Uid(5)}}),
                      LocalSet(0x0f, {{0x3c0a, Uid(4)}, {0x0201, DataDef(0x01)}}),
                      LocalSet(0x0f, {{0x3c0a, Uid(5)}, {0x0201, DataDef(0x02)}}),
                      LocalSet(0x25, {{0x3c0a, Uid(6)}, {0x2f01, Refs({7})}}),
                      LocalSet(0x32, {{0x3c0a, Uid(7)}, {0x4001, Utf16("media.dir\\clip.mxf")}})});
  auto bytes = mxffix::ReadAll(PartitionFile("as02.mxf", 0x02, header, 0));
  std::memcpy(&bytes[20 + 32], &bytes[20 + 40], 8);
  std::memset(&bytes[20 + 40], 0, 8);
  const uint8_t op[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                          0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x0f, 0x00};
  // The label lies at 64 in the pack's value. Its byte 14 is the qualifier, which is changed in
  // place further down.
  std::memcpy(&bytes[20 + 64], op, 16);
  MxfParseState s;
  s.m_openPath = mxffix::WriteCopy("as02.mxf", bytes);
  // The locator's path is joined to this folder and its backslash turned into a slash. Nothing
  // exists at the resulting path; the test looks at the names alone.
  s.m_folder = "/bundle/";
  EXPECT_EQ(MxfScanAs02MediaDir(s), 2);
  EXPECT_TRUE(s.m_op1b);
  EXPECT_TRUE(s.m_separateVideo);
  EXPECT_EQ(s.m_videoPath, "/bundle/media.dir/clip.mxf");
  ASSERT_EQ(s.m_soundPaths.size(), 1u);
  EXPECT_FALSE(s.m_mxfOpen);
  // Qualifier 09 is not a bundle.
  bytes[20 + 64 + 14] = 0x09;
  MxfParseState t;
  t.m_openPath = mxffix::WriteCopy("as02b.mxf", bytes);
  EXPECT_EQ(MxfScanAs02MediaDir(t), 0);
  MxfParseState u;
  // A file that cannot be opened gives -1, as distinct from the 0 for a readable file that is no
  // bundle.
  u.m_openPath = "/nonexistent.mxf";
  EXPECT_EQ(MxfScanAs02MediaDir(u), -1);

  // The same file as an AS-02 bundle and as an AAF list of essence files.
  bytes[20 + 64 + 14] = 0x0f;
  std::string list = mxffix::WriteCopy("list.mxf", bytes);
  for (bool aaf : {false, true}) {
    // Needs a fresh state for each scan, because the scan replaces m_openPath with the path of the
    // picture essence.
    MxfParseState b;
    b.m_openPath = list;
    b.m_folder = "/bundle/";
    int32_t n = aaf ? MxfScanAafFile(b) : MxfScanAs02Bundle(b);
    SCOPED_TRACE(aaf ? "aaf" : "as02");
    EXPECT_EQ(n, 1) << "the picture track is not counted";
    EXPECT_TRUE(b.m_videoTrackFile);
    EXPECT_EQ(b.m_openPath, "/bundle/media.dir/clip.mxf");
    ASSERT_EQ(b.m_audioFileNames.size(), 1u);
    EXPECT_EQ(b.m_audioFileNames[0], "/bundle/media.dir/clip.mxf");
    EXPECT_TRUE(b.m_sourcePackageIds.empty()) << "a package of two tracks";
    EXPECT_FALSE(b.m_mxfOpen);
  }
}

}  // namespace
