// MXF structure parsing: label rules, identification, the own index, the
// timecode reader and the partition walk over ffmpeg files and damaged ones.
#include "mxffixtures.h"
#include "mxfparse.h"
#include "mxfurn.h"
#include "mxfp2clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace mxflib;

namespace {

// Labels are compared as text, so letter case and length matter while the two version digits,
// characters 17 and 18 counted from zero, do not.
TEST(MxfLabelRules, VersionByteIsIgnoredAndShortTextsNeverMatch)
{
  // The fourth pair is the same text twice and still must not match, because it ends before the
  // version digits. The last pair shows that a missing closing bracket is enough to fail.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"[060e2b34.0401.0101.0d010201.01020900]", "[060e2b34.0401.0102.0d010201.01020900]", true},
      {"[060e2b34.0401.0108.0d010301.02110100]", "[060e2b34.0401.010a.0d010301.02110100]", true},
      {"[060E2B34.0401.0101.0D010201.01020900]", "[060e2b34.0401.0101.0d010201.01020900]", false},
      {"[060e2b34.0401.01", "[060e2b34.0401.01", false},
      {"[060e2b34.0401.0101.0d010201.01020900]", "[060e2b34.0401.0101.0d010201.01020900", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MxfLabelEquals(c.a, c.b), c.equal) << c.a << " " << c.b;
  // A first byte below 0x80 is itself the length and takes one byte. Otherwise the low bits give
  // the count of length bytes that follow, so 0x83 needs 1 + 3 = 4. The count is capped at eight,
  // which makes 0x8f give 9 like 0x88, and 0x80 with no count gives 0.
  const std::pair<uint8_t, int> ber[] = {{0x05, 1}, {0x80, 0}, {0x83, 4}, {0x88, 9}, {0x8f, 9}};
  for (const auto& b : ber) EXPECT_EQ(MxfBerLengthSize(b.first), b.second);
  MxfParseState s;
  // No file has been opened on this state, so the expected true cannot come from a key found in a
  // file.
  EXPECT_TRUE(MxfFindNextKey(s, "[060E2B34.0401.0101.0d010201.01020900]", 0, 10, nullptr));
}

// One run of the identifier: the labels go in order into a single state, and the remaining fields
// are what that state must hold after the last one.
struct IdCase {
  std::vector<const char*> labels;
  uint32_t kind;
  int32_t layout;
  uint8_t hasVideo, hasAudio, dataOnly;
  uint32_t videoMask;
  // Audio samples per picture at 48 kHz: 48000 / 25 = 1920 for 25 frames, and 48000 * 1001 / 30000
  // = 1601.6 for 29.97. The unknown label also ends with 1601.6, so that is the value a state
  // holds before a label changes it.
  double samples;
  uint32_t editUnitBytes;
  uint32_t result;  // of the last label
};

TEST(MxfIdentify, RulesWithoutHeaderMetadata)
{
  const IdCase cases[] = {
      // D-10 625 lines 50 Mb/s.
      {{"[060e2b34.0401.0101.0d010301.02010101]"}, 1, 1, 1, 0, 0, 1, 1920, 312832, 0},
      // Rule 12 is compared with its version, any other version is rule 38.
      {{"[060e2b34.0401.010a.0d010301.02106002]"}, 0, -1, 1, 0, 0, 1, 1601.6, 0, 0},
      {{"[060e2b34.0401.0101.0d010301.02106002]"}, 0, -1, 1, 0, 0, 1, 1601.6, 0, 0},
      // Upper case matches nothing.
      {{"[060E2B34.0401.0101.0D010301.02010101]"}, 0, -1, 0, 0, 0, 0, 1601.6, 0, MXF_E_UNKNOWN_ESSENCE},
      // AES3 clip-wrapped alone: sound kind, no video, samples kept.
      {{"[060e2b34.0401.0101.0d010301.02060400]"}, 8, 1, 0, 1, 0, 0, 1601.6, 0, 0},
      // MPEG-2 frame-wrapped then AES3 frame-wrapped keeps the picture kinds.
      {{"[060e2b34.0401.0101.0d010301.02010101]", "[060e2b34.0401.0101.0d010301.02060300]"},
       1, 1, 1, 1, 0, 1, 1920, 312832, 0},
      // Ancillary data alone is data only; after a picture it only marks ANC.
      {{"[060e2b34.0401.0109.0d010301.020e0000]"}, 23, 13, 0, 0, 1, 1, 1601.6, 0, 0},
      {{"[060e2b34.0401.0101.0d010301.02010101]", "[060e2b34.0401.0107.0d010301.020e0000]"},
       1, 1, 1, 0, 0, 1, 1920, 312832, 0},
      // Versions 07 and 09 of JPEG 2000 frame-wrapped give the same.
      {{"[060e2b34.0401.0107.0d010301.020c0100]"}, 12, 9, 1, 0, 0, 1, 1601.6, 0, 0},
      {{"[060e2b34.0401.0109.0d010301.020c0100]"}, 12, 9, 1, 0, 0, 1, 1601.6, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    MxfParseState s;
    uint32_t r = 0;
    // The state lives across the labels of a case, so a second label sees what the first one set.
    // That is how a sound or ancillary label can add its mark without replacing the picture's
    // kind, layout and samples.
    for (const char* l : c.labels) r = MxfIdentifyEssence(s, l);
    SCOPED_TRACE(n++);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(s.m_essenceKind, c.kind);
    EXPECT_EQ(s.m_layoutKind, c.layout);
    EXPECT_EQ(s.m_hasVideo, c.hasVideo);
    EXPECT_EQ(s.m_hasAudio, c.hasAudio);
    EXPECT_EQ(s.m_dataOnly, c.dataOnly);
    EXPECT_EQ(s.m_videoChannelMask, c.videoMask);
    EXPECT_DOUBLE_EQ(s.m_samplesPerFrame, c.samples);
    EXPECT_EQ(s.m_editUnitBytes, c.editUnitBytes);
  }
  MxfParseState s;
  MxfIdentifyEssence(s, "[060e2b34.0401.0101.0d010301.02010101]");
  // The same type value that the timecode test below expects for 25 frames, here set by the label
  // alone.
  EXPECT_EQ(s.m_tcType[0], 8u);
  EXPECT_EQ(s.m_video.bmi.compression, 0x3031446Du);
  // Private DNx codes: DNxHD without a descriptor is taken as HD; the
  // DNxHR flavour sets its picture up only from header metadata.
  const struct {
    // Each of these labels is known, so the result is 0 even where no picture size can be given.
    // The second and third rows keep 0 x 0 and share kind 5, but only the third sets a compression
    // code.
    const char* label;
    uint32_t code, kind;
    int32_t width, height;
  } dnx[] = {
      {"[060e2b34.0401.0101.0e040301.02060105]", 0x646E7834, 21, 1920, 1080},
      {"[060e2b34.0401.0101.0e040301.02060106]", 0, 5, 0, 0},
      {"[060e2b34.0401.0101.0e040301.02060303]", 0x41566439, 5, 0, 0},
  };
  for (const auto& d : dnx) {
    MxfParseState p;
    EXPECT_EQ(MxfIdentifyEssence(p, d.label), 0u) << d.label;
    EXPECT_EQ(p.m_video.bmi.compression, d.code) << d.label;
    EXPECT_EQ(p.m_essenceKind, d.kind) << d.label;
    EXPECT_EQ(p.m_video.bmi.width, d.width) << d.label;
    EXPECT_EQ(p.m_video.bmi.height, d.height) << d.label;
  }
}

// Uncompressed containers named by line count and rate as our OP1a and
// OP-Atom writers name them (byte 15: 02 1080 lines, 03 720; byte 16 by
// rate, plus one when clip-wrapped): every one is known, frame-wrapped as
// the uncompressed picture kind 16, clip-wrapped as kind 4.
TEST(MxfIdentify, UncompressedLabelsOfEveryLineCountAndRate)
{
  // Frame-wrapped values of byte 16 only; the loop below derives the clip-wrapped ones. The 8 + 7
  // = 15 pairs give 30 labels in all.
  const uint8_t hd[] = {0x01, 0x11, 0x29, 0x39, 0x41, 0x51, 0x59, 0x61};
  const uint8_t p720[] = {0x01, 0x05, 0x09, 0x11, 0x15, 0x19, 0x25};
  std::vector<std::pair<int, int>> labels;
  for (uint8_t b : hd) labels.push_back({0x02, b});
  for (uint8_t b : p720) labels.push_back({0x03, b});
  for (const auto& l : labels) {
    for (int clip = 0; clip < 2; ++clip) {
      char text[64];
      // Lower-case %02x is needed because label matching is case-sensitive. The pair {0x02, 0x11}
      // becomes ...02050211 frame-wrapped and ...02050212 clip-wrapped. The text is 38 characters
      // and a terminator, well inside the buffer.
      std::snprintf(text, sizeof text, "[060e2b34.0401.0101.0d010301.0205%02x%02x]", l.first, l.second + clip);
      MxfParseState s;
      EXPECT_EQ(MxfIdentifyEssence(s, text), 0u) << text;
      EXPECT_EQ(s.m_hasVideo, 1) << text;
      EXPECT_EQ(s.m_essenceKind, clip ? 4u : 16u) << text;
      EXPECT_EQ(s.m_layoutKind, clip ? 4 : 1) << text;
    }
  }
}

// Index segments written by hand.
std::vector<uint8_t> Segment(uint32_t sid, int64_t start, int64_t duration, uint32_t eubc, uint32_t entries,
                             uint8_t keyByte5 = 0x53, bool saturate = false)
{
  std::vector<uint8_t> v;
  // Appends the low n bytes of x, highest first: be(0x3f06, 2) appends 3f and then 06.
  auto be = [&](uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  be(0x3f06, 2); be(4, 2); be(sid, 4);
  be(0x3f0c, 2); be(8, 2); be(static_cast<uint64_t>(start), 8);
  be(0x3f0d, 2); be(8, 2); be(static_cast<uint64_t>(duration), 8);
  be(0x3f05, 2); be(4, 2); be(eubc, 4);
  be(0x3f0b, 2); be(8, 2); be(25, 4); be(1, 4);
  if (entries) {
    // The array is a 4-byte count, a 4-byte entry size and 11 bytes per entry. Its 2-byte length
    // field can hold at most 5957 entries (8 + 5957 * 11 = 65535). Beyond that 0xffff is written,
    // and a reader has to work out the real size from the count and the entry size.
    size_t len = 8 + size_t(entries) * 11;
    be(0x3f0a, 2); be(saturate || len > 0xffff ? 0xffff : len, 2); be(entries, 4); be(11, 4);
    for (uint32_t i = 0; i < entries; ++i) {
      // Two zero bytes and a flag byte come before the 8-byte stream offset. The offset is the
      // edit unit number times 1000, so a lookup result shows directly which entry was used.
      v.push_back(0); v.push_back(0); v.push_back(0x80);
      be(uint64_t(start + i) * 1000, 8);
    }
  }
  // The trailing 0x83 announces three length bytes, so the set begins 20 bytes into the segment.
  // Three bytes are enough for the largest one here, about 110,000 bytes.
  std::vector<uint8_t> klv = {0x06, 0x0e, 0x2b, 0x34, 0x02, keyByte5, 0x01, 0x01,
                              0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00, 0x83};
  klv.push_back(static_cast<uint8_t>(v.size() >> 16));
  klv.push_back(static_cast<uint8_t>(v.size() >> 8));
  klv.push_back(static_cast<uint8_t>(v.size()));
  klv.insert(klv.end(), v.begin(), v.end());
  return klv;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MxfOwnIndexScan, MergeRulesAndBounds)
{
  {
    // Constant size: no records, the summary ends with the last segment.
    MxfOwnIndex ix;
    auto b = Cat({Segment(1, 0, 10, 4000, 0), Segment(1, 10, 5, 4000, 0)});
    ScanIndexSegments(ix, b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(ix.segmentCount, 0);
    // Start 10 and duration 5 are the second segment's own values; the two are not added up to 15.
    EXPECT_EQ(ix.startPosition, 10);
    EXPECT_EQ(ix.duration, 5);
  }
  {
    // Two contiguous segments, then one of another stream and one with a gap.
    MxfOwnIndex ix;
    // The second segment uses the other key form and must be accepted too. The third would
    // continue at 7 but has another stream id, and the fourth starts at 9 where 7 is due, so both
    // are dropped and the duration stays 4 + 3 = 7.
    auto b = Cat({Segment(2, 0, 4, 0, 4), Segment(2, 4, 3, 0, 3, 0x13), Segment(3, 7, 2, 0, 2),
                  Segment(2, 9, 2, 0, 2)});
    ScanIndexSegments(ix, b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(ix.segmentCount, 2);
    EXPECT_EQ(ix.duration, 7);
    MxfOwnIndexEntry e{};
    // Units 4 to 6 belong to the second segment, so unit 5 is its entry 1 with offset 5 * 1000 and
    // segment number 1, counted from zero. Units 7 and -1 lie just outside either end and must be
    // refused.
    ASSERT_TRUE(MxfLookupOwnIndex(ix, 5, &e));
    EXPECT_EQ(e.streamOffset, 5000u);
    EXPECT_EQ(e.segment, 1);
    EXPECT_FALSE(MxfLookupOwnIndex(ix, 7, &e));
    EXPECT_FALSE(MxfLookupOwnIndex(ix, -1, &e));
  }
  {
    // A saturated 2-byte length with 10,000 entries of 11 bytes.
    MxfOwnIndex ix;
    // The array really takes 8 + 110,000 bytes. A reader that trusted the stored 0xffff would stop
    // after 5957 entries, which the lookup of the last unit, 9999, would show.
    auto b = Segment(1, 0, 10000, 0, 10000, 0x53, true);
    ScanIndexSegments(ix, b.data(), static_cast<int32_t>(b.size()));
    ASSERT_EQ(ix.segmentCount, 1);
    EXPECT_EQ(ix.segments[0]->entryCount, 10000u);
    MxfOwnIndexEntry e{};
    ASSERT_TRUE(MxfLookupOwnIndex(ix, 9999, &e));
    EXPECT_EQ(e.streamOffset, 9999000u);
  }
  {
    // Entries announced beyond the item are not read; trailing fill ends it.
    MxfOwnIndex ix;
    auto seg = Segment(1, 0, 50, 0, 3);
    // Counting back from the end, three entries and the 8 bytes of count and entry size lead to
    // the first count byte; + 3 reaches its lowest byte. The entry count must then be cut to the 3
    // that fit, and unit 3 is refused although the segment's duration says 50.
    seg[seg.size() - 3 * 11 - 8 + 3] = 50;  // count 50, 3 present
    std::vector<uint8_t> fill(40, 0);
    auto b = Cat({seg, fill});
    ScanIndexSegments(ix, b.data(), static_cast<int32_t>(b.size()));
    ASSERT_EQ(ix.segmentCount, 1);
    EXPECT_EQ(ix.segments[0]->entryCount, 3u);
    EXPECT_FALSE(MxfLookupOwnIndex(ix, 3, nullptr));
  }
  {
    // Cut anywhere: never a read outside the buffer (checked under ASan).
    auto b = Cat({Segment(2, 0, 4, 0, 4), Segment(2, 4, 3, 0, 3)});
    for (size_t cut = 0; cut <= b.size(); ++cut) {
      MxfOwnIndex ix;
      // Each cut gets a vector of exactly that size, so a read even one byte past it falls outside
      // the allocation. The results are not compared, since only the memory accesses matter here.
      std::vector<uint8_t> part(b.begin(), b.begin() + static_cast<long>(cut));
      ScanIndexSegments(ix, part.data(), static_cast<int32_t>(part.size()));
      // The whole buffer holds 7 units, so unit 7 also tries the position just past the end.
      for (int64_t eu = 0; eu < 8; ++eu) MxfLookupOwnIndex(ix, eu, nullptr);
    }
  }
}

// The rate and scale known before the timecode component is read, the component's own values, and
// what the state must hold afterwards.
struct TcCase {
  uint32_t rate, scale;
  uint16_t base;
  uint8_t drop;
  int64_t start;
  uint32_t wantRate, wantScale, wantType;
  uint64_t wantStart;
};

TEST(MxfTimecode, RateTypeAndDayFold)
{
  // The timecode base can replace a rate already set: 25/1 with base 48 becomes 24/1, and with
  // base 24 and drop frame it becomes 24000/1001. Base 50 leaves 25/1 alone and changes only the
  // type. A day at 25 frames has 86400 * 25 = 2,160,000 frames, so the last valid start is
  // 2,159,999.
  const TcCase cases[] = {
      {30000, 1001, 30, 1, 100, 30000, 1001, 4, 100},
      {25, 1, 50, 0, 100, 25, 1, 16, 100},
      {24, 1, 48, 0, 100, 24, 1, 1, 100},
      {25, 1, 48, 0, 100, 24, 1, 1, 100},
      {25, 1, 24, 1, 100, 24000, 1001, 1, 100},
      {25, 1, 25, 0, 2159999, 25, 1, 8, 2159999},  // last frame of the day is kept
      {25, 1, 25, 0, 2160000, 25, 1, 8, 0},        // one beyond folds to 0
      {0, 0, 30, 0, 5, 0, 0, 2, 5},                // unknown rate judged as 29.97
      {0, 0, 25, 0, 5, 25, 1, 8, 5},
  };
  for (const auto& c : cases) {
    MxfParseState s;
    s.m_video.rate = c.rate;
    s.m_video.scale = c.scale;
    auto comp = std::make_shared<MDObject>();
    comp->SetType(DictByName("TimecodeComponent"));
    // Adds one child item with its value in big-endian order, as a file would store it. The width
    // may be at most 8, the size of the local buffer.
    auto add = [&](const char* name, uint64_t v, int width) {
      auto item = std::make_shared<MDObject>();
      item->SetType(DictByName(name));
      uint8_t b[8];
      for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
      item->SetValue(b, static_cast<size_t>(width));
      comp->AddChild(item);
    };
    add("StartTimecode", static_cast<uint64_t>(c.start), 8);
    add("RoundedTimecodeBase", c.base, 2);
    add("DropFrame", c.drop, 1);
    add("Duration", 50, 8);
    MxfTimecodeSlot& slot = s.m_tcPrimary;
    // The slot's members receive the timecode values, while the rate and type are written into the
    // state itself, so both are checked below.
    EXPECT_EQ(ProcessTimecode(s, comp, &slot.start, &slot.duration, &slot.base, &slot.drop), 0);
    SCOPED_TRACE(c.base);
    EXPECT_EQ(s.m_video.rate, c.wantRate);
    EXPECT_EQ(s.m_video.scale, c.wantScale);
    EXPECT_EQ(s.m_tcType[0], c.wantType);
    EXPECT_EQ(slot.start, c.wantStart);
    EXPECT_EQ(slot.duration, 50u);
    EXPECT_TRUE(s.m_timecodeSeen);
  }
}

// Opens and parses a file in one step. The result stays -1 when the file cannot be opened, so 0
// means that both steps worked. The state holds the file, which therefore stays available for
// locating frames as long as this object lives.
struct Opened {
  MxfParseState s;
  int32_t result = -1;
  explicit Opened(const std::string& path)
  {
    s.m_openPath = path;
    s.m_mxfFile = std::make_shared<MXFFile>();
    s.m_mxfOpen = s.m_mxfFile->Open(path);
    if (s.m_mxfOpen) result = GetMXFProperties(s);
  }
};

struct FileCase {
  const char* fixture;
  uint32_t kind;
  int32_t layout;
};

class MxfParseFixture : public ::testing::TestWithParam<FileCase> {};

TEST_P(MxfParseFixture, OpensAndLocatesEveryFrameAsFfprobeDoes)
{
  const FileCase& fc = GetParam();
  std::string path = mxffix::Path(fc.fixture);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << fc.fixture;
  auto probe = mxffix::Probe(path);
  Opened o(path);
  ASSERT_TRUE(o.s.m_mxfOpen);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.s.m_essenceKind, fc.kind);
  EXPECT_EQ(o.s.m_layoutKind, fc.layout);
  EXPECT_TRUE(o.s.m_hasVideo);
  EXPECT_EQ(o.s.m_video.bmi.width, std::stoi(probe["width"]));
  // Only the magnitude is compared, so a height stored with a negative sign passes as well.
  EXPECT_EQ(std::abs(o.s.m_video.bmi.height), std::stoi(probe["height"]));
  int rn = 0, rd = 0;
  ASSERT_EQ(std::sscanf(probe["r_frame_rate"].c_str(), "%d/%d", &rn, &rd), 2);
  // Comparing the doubles exactly is sound here: equal fractions such as 25/1 and 50/2 divide to
  // the same double.
  EXPECT_EQ(double(o.s.m_video.rate) / o.s.m_video.scale, double(rn) / rd);
  auto packets = mxffix::VideoPackets(path);
  EXPECT_EQ(o.s.m_video.length, packets.size());
  if (probe.count("TAG:timecode")) {
    int h = 0, m = 0, sec = 0, f = 0;
    // %*c skips the separator before the frame number, so both ':' and ';' are accepted.
    // 10:00:00:00 then gives 36000 * 25 = 900,000 frames.
    std::sscanf(probe["TAG:timecode"].c_str(), "%d:%d:%d%*c%d", &h, &m, &sec, &f);
    EXPECT_EQ(o.s.m_tcPrimary.start, uint64_t(((h * 60 + m) * 60 + sec) * 25 + f));
    EXPECT_EQ(o.s.m_tcPrimary.base, 25u);
  }
  // Comparing words instead of flags makes a failure name the pattern that was found. Of the
  // fixtures listed, only "opatom" is expected to be OP-Atom.
  EXPECT_STREQ(o.s.m_opAtom ? "atom" : "op1a", std::string(fc.fixture) == "opatom" ? "atom" : "op1a");
  for (size_t i = 0; i < packets.size(); ++i) {
    uint32_t size = 0;
    int64_t at = MxfLocateEditUnit(o.s, static_cast<int64_t>(i), &size);
    EXPECT_EQ(at, packets[i].pos) << fc.fixture << " frame " << i;
    EXPECT_EQ(size, packets[i].size) << fc.fixture << " frame " << i;
  }
  // A unit past the end is reported as -1, and the size pointer may be null.
  EXPECT_EQ(MxfLocateEditUnit(o.s, static_cast<int64_t>(packets.size()) + 5, nullptr), -1);
}

// The fixture name becomes part of the test name, so a new fixture may use only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfParseFixture,
                         ::testing::Values(FileCase{"op1a_mpeg2_420", 1, 1}, FileCase{"op1a_mpeg2_422", 1, 1},
                                           FileCase{"d10", 1, 1}, FileCase{"dv", 2, 1}, FileCase{"dnxhd", 3, 3},
                                           FileCase{"jpeg2000", 12, 9}, FileCase{"opatom", 3, 3}),
                         [](const auto& info) { return std::string(info.param.fixture); });

// Damage: each case edits a copy of a good file and says what must hold.
struct Damage {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture anything.
  void (*edit)(std::vector<uint8_t>&);
  bool opens;  // GetMXFProperties succeeds
};

// Returns the first match at or after from, or npos. Passing the last match + 1 walks through all
// of them, which is how the edits below reach every occurrence.
size_t FindBytes(const std::vector<uint8_t>& b, const std::vector<uint8_t>& what, size_t from = 0)
{
  for (size_t i = from; i + what.size() <= b.size(); ++i)
    if (std::memcmp(&b[i], what.data(), what.size()) == 0) return i;
  return std::string::npos;
}

// The random index pack ends with its own total length in four big-endian bytes, so the file's
// last four bytes tell where the pack starts.
size_t RipLength(const std::vector<uint8_t>& b)
{
  return (size_t(b[b.size() - 4]) << 24) | (b[b.size() - 3] << 16) | (b[b.size() - 2] << 8) | b[b.size() - 1];
}

TEST(MxfParseDamage, ClearResultsNoReadsOutsideNoHangs)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  const auto good = mxffix::ReadAll(path);
  const Damage cases[] = {
      {"random index pack zeroed", [](std::vector<uint8_t>& b) {
         // The length covers the pack's key and length field too, so the whole pack is wiped. The
         // file must still open without it.
         size_t n = RipLength(b);
         std::fill(b.end() - static_cast<long>(n), b.end(), 0);
       }, true},
      {"corrupt BER length of the primer", [](std::vector<uint8_t>& b) {
         size_t at = FindBytes(b, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x05});
         ASSERT_NE(at, std::string::npos);
         // The length starts right after the 16-byte key. 0x88 makes the next eight bytes count as
         // length, which turns the start of the primer's data into part of a wrong number.
         b[at + 16] = 0x88;
       }, true},
      {"unknown essence label", [](std::vector<uint8_t>& b) {
         // Every essence container label of the file changed to an unknown one.
         std::vector<uint8_t> l = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01};
         // The 7-byte prefix stops before the version byte, so labels of any version are found.
         // Bytes 8 to 11 narrow the match to essence containers, and byte 12, the 02 in
         // 0d010301.02..., is the one replaced.
         for (size_t at = FindBytes(b, l); at != std::string::npos; at = FindBytes(b, l, at + 1))
           if (b[at + 8] == 0x0d && b[at + 9] == 0x01 && b[at + 10] == 0x03 && b[at + 11] == 0x01) b[at + 12] = 0x7e;
       }, false},
      {"partition offset past any file", [](std::vector<uint8_t>& b) {
         // The header partition's ThisPartition (after its 4-byte BER
         // length, versions and KAG size) set to 2^63.
         size_t at = FindBytes(b, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x02});
         ASSERT_NE(at, std::string::npos);
         ASSERT_EQ(b[at + 16], 0x83);
         // 16 key bytes, 4 length bytes, 2 + 2 version bytes and 4 of KAG size put ThisPartition
         // at 28. Setting the top byte gives a value that is negative when read as a signed 64-bit
         // number.
         b[at + 28] = 0x80;
       }, false},
      {"index duration past any file", [](std::vector<uint8_t>& b) {
         // Every index segment's IndexDuration (local tag 3f0d) made 2^63 - 1.
         std::vector<uint8_t> key = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10};
         for (size_t at = FindBytes(b, key); at != std::string::npos; at = FindBytes(b, key, at + 1)) {
           size_t d = FindBytes(b, {0x3f, 0x0d, 0x00, 0x08}, at);
           // The tag must lie close to the key; a hit farther on would belong to something else
           // and is left alone.
           if (d == std::string::npos || d > at + 200) continue;
           // The value begins after the 2-byte tag and 2-byte length. 0x7f followed by seven 0xff
           // bytes is the largest signed 64-bit number, so adding anything to it would overflow.
           b[d + 4] = 0x7f;
           std::fill(b.begin() + static_cast<long>(d) + 5, b.begin() + static_cast<long>(d) + 12, 0xff);
         }
       }, true},
      {"index pointing past the end", [](std::vector<uint8_t>& b) {
         // Every index entry's stream offset made huge.
         std::vector<uint8_t> key = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10};
         for (size_t at = FindBytes(b, key); at != std::string::npos; at = FindBytes(b, key, at + 1)) {
           size_t e = FindBytes(b, {0x3f, 0x0a}, at);
           if (e == std::string::npos || e > at + 400) continue;
           uint32_t count = (b[e + 4] << 24) | (b[e + 5] << 16) | (b[e + 6] << 8) | b[e + 7];
           uint32_t size = (b[e + 8] << 24) | (b[e + 9] << 16) | (b[e + 10] << 8) | b[e + 11];
           // Entries begin 12 bytes after the tag: tag, length, count and entry size. Byte 4 of an
           // entry is the second highest of its stream offset, so 0x7f there adds about 3.6 *
           // 10^16. The bound keeps the edit inside the copy.
           for (uint32_t i = 0; i < count && e + 12 + (i + 1) * size <= b.size(); ++i) b[e + 12 + i * size + 4] = 0x7f;
         }
       }, true},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so the damages do not add up.
    auto bytes = good;
    c.edit(bytes);
    std::string p = mxffix::WriteCopy("damage.mxf", bytes);
    Opened o(p);
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(o.s.m_mxfOpen);
    EXPECT_EQ(o.result == 0, c.opens);
    // The clip has 50 frames, so the last ten units lie past its end. The loop runs after a failed
    // parse too, because locating must also cope with a state that was only partly filled.
    for (int64_t eu = 0; eu < 60; ++eu) {
      uint32_t size = 0;
      int64_t at = MxfLocateEditUnit(o.s, eu, &size);
      if (at >= 0) {
        // A position may be given only if the whole frame lies inside the file.
        EXPECT_LE(at + int64_t(size), o.s.m_mxfFile->Size());
      }
      // The parse still succeeds with these offsets, so locating is the step that must refuse
      // them.
      if (std::string(c.name) == "index pointing past the end") {
        EXPECT_EQ(at, -1);
      }
    }
  }
  // Cut at many points: the parse reports what it can and never reads outside.
  for (size_t cut : {size_t(20), size_t(600), size_t(3000), size_t(6000), size_t(7200), good.size() / 3,
                     good.size() / 2, good.size() - 200, good.size() - 1}) {
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
    std::string p = mxffix::WriteCopy("cut.mxf", part);
    Opened o(p);
    // Refusing a very short file is an accepted outcome, and for the others the parse result is
    // left open. Only the bounds of the located frames are checked.
    if (!o.s.m_mxfOpen) continue;
    for (int64_t eu = 0; eu < 60; ++eu) {
      uint32_t size = 0;
      int64_t at = MxfLocateEditUnit(o.s, eu, &size);
      if (at >= 0) {
        EXPECT_LE(at + int64_t(size), static_cast<int64_t>(cut)) << cut;
      }
    }
  }
}

TEST(MxfParse, QueryOpenStopsAtTheFirstHeaderMetadata)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  MxfParseState s;
  // The flag has to be set before the parse starts, so the Opened helper, which parses in its
  // constructor, cannot be used here.
  s.m_queryFile = true;
  s.m_mxfFile = std::make_shared<MXFFile>();
  ASSERT_TRUE(s.m_mxfFile->Open(path));
  EXPECT_EQ(GetMXFProperties(s), 0);
  EXPECT_EQ(s.m_partitionFill, 1u);
  EXPECT_EQ(s.m_video.length, 0u) << "no index read";
}

TEST(MxfParse, OpenReadsMetadataAndIndexNotTheEssence)
{
  for (const char* name : {"dv", "d10", "dnxhd"}) {
    std::string path = mxffix::Path(name);
    if (path.empty()) continue;
    Opened o(path);
    ASSERT_EQ(o.result, 0) << name;
    // Header metadata, index and partition packs are a few tens of KiB of
    // these files of megabytes (the run-in search reads 64 KiB).
    EXPECT_LT(o.s.m_mxfFile->BytesRead(), 160u * 1024u) << name;
    EXPECT_GT(o.s.m_mxfFile->Size(), 1000000) << name;
    // Locating a frame reads its element header only.
    uint64_t before = o.s.m_mxfFile->BytesRead();
    uint32_t size = 0;
    ASSERT_GE(MxfLocateEditUnit(o.s, 20, &size), 0) << name;
    EXPECT_LT(o.s.m_mxfFile->BytesRead() - before, 512u) << name;
  }
}

TEST(MxfSourcePackages, PictureTimingAndUrnMatchFfprobe)
{
  // The first 16 bytes stay zero and only the second half is filled, so the expected text shows
  // that the URN is made from the last 16 bytes. It needs 9 + 36 characters and a terminator, 46
  // of the 48 available.
  uint8_t umid[32] = {};
  const uint8_t tail[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  std::memcpy(umid + 16, tail, 16);
  char urn[48];
  ASSERT_TRUE(format_urn_uuid(urn, umid));
  EXPECT_STREQ(urn, "urn:uuid:00112233-4455-6677-8899-aabbccddeeff");

  for (const char* name : {"op1a_mpeg2_420", "jpeg2000"}) {
    std::string path = mxffix::Path(name);
    if (path.empty()) continue;
    const mxffix::Fixture* fx = mxffix::Find(name);
    std::string want = mxffix::Run("ffprobe -v error -select_streams v:0 -show_entries stream_tags=file_package_umid "
                                   "-of default=nw=1:nk=1 '" + path + "'");
    MxfParseState s;
    s.m_mxfFile = std::make_shared<MXFFile>();
    ASSERT_TRUE(s.m_mxfFile->Open(path));
    ASSERT_EQ(s.m_mxfFile->Seek(0), 0);
    // The header partition is read by hand and passed straight to the two readers, so they are
    // tested without the full parse.
    auto header = s.m_mxfFile->ReadPartition();
    ASSERT_TRUE(header);
    GetSourcePictureInfo(s, header);
    GetSourceUUIDInfo(s, header);
    EXPECT_EQ(s.m_picRateNum, 25u) << name;
    EXPECT_EQ(s.m_picRateDen, 1u) << name;
    EXPECT_EQ(s.m_picClipDuration, static_cast<uint64_t>(fx->frames)) << name;
    EXPECT_EQ(s.m_picStartPosition, 0u) << name;
    // ffprobe prints the UMID as 0x and 64 upper-case digits.
    ASSERT_GE(want.size(), 66u);
    // Skips "0x" and the 32 digits of the first 16 bytes, leaving the second half of the UMID. The
    // length check above keeps this inside the text.
    std::string material = want.substr(2 + 32, 32);
    for (auto& ch : material) ch = static_cast<char>(std::tolower(ch));
    std::string got = std::string(s.m_sourceUrn);
    // Only the hyphens of the UUID are removed; the "urn:uuid:" prefix contains none.
    got.erase(std::remove(got.begin(), got.end(), '-'), got.end());
    EXPECT_EQ(got, "urn:uuid:" + material) << name;
  }
}

TEST(MxfClipXml, ElementsFillTheirTextsFromTheDeclarationOn)
{
  const char* doc =
      "\x01\x02junk<?XML version=\"1.0\"?><P2Main><ClipContent><EssenceList><Video><Codec>AVC-I_1080/60i</Codec>"
      "</Video></EssenceList><ClipMetadata><UserClipName>Take 1</UserClipName><DataSource>SHOOTING</DataSource>"
      "<Device><Manufacturer>Maker</Manufacturer><SerialNo.>A123</SerialNo.><ModelName>Cam</ModelName></Device>"
      "</ClipMetadata></ClipContent><UserArea><AcquisitionMetadata><CameraUnitMetadata><Gamma><CaptureGamma>V-Log"
      "</CaptureGamma></Gamma><ISOSensitivity>800</ISOSensitivity></CameraUnitMetadata></AcquisitionMetadata>"
      "</UserArea></P2Main>";
  auto item = std::make_shared<MDObject>();
  item->SetValue(reinterpret_cast<const uint8_t*>(doc), std::strlen(doc));
  MxfParseState s;
  // Set beforehand to show that reading the document leaves a text alone when the document has no
  // element for it.
  s.SetInfoText(50, "kept");
  EXPECT_EQ(ReadClipXmlMetadata(s, item), 0);
  // The ids of the card's clip XML.
  const std::pair<int, const char*> want[] = {{51, "AVC-I_1080/60i"}, {49, "V-Log"}, {55, "800"}, {33, "Take 1"},
                                              {18, "SHOOTING"}, {59, "Maker"}, {64, "A123"}, {63, "Cam"},
                                              {50, "kept"}};
  for (const auto& w : want) {
    ASSERT_TRUE(s.m_info.text[w.first]) << w.first;
    EXPECT_STREQ(s.m_info.text[w.first], w.second) << w.first;
  }
  EXPECT_EQ(s.m_info.text[57], nullptr);
  EXPECT_EQ(s.m_info.text[48], nullptr);
  // The card's clip file, read by the card's reader, puts each of these
  // facts in the same place.
  const char* xml = std::strstr(doc, "<?XML");
  MxfP2ClipFile card;
  std::string why;
  // The card's reader gets the same document without the leading junk and with a lower-case
  // declaration; + 5 steps over "<?XML".
  std::string lower = std::string("<?xml") + (xml + 5);
  ASSERT_TRUE(MxfReadP2ClipFile(lower.c_str(), lower.size(), &card, &why)) << why;
  std::vector<std::pair<int, std::string>> all = card.texts;
  all.insert(all.end(), card.ownTexts.begin(), card.ownTexts.end());
  // Without this check an empty list would let the loop below pass without comparing anything. The
  // loop works one way only: each fact from the card's reader must also be in the state.
  ASSERT_FALSE(all.empty());
  for (const auto& t : all) {
    ASSERT_TRUE(s.m_info.text[t.first]) << t.first << " " << t.second;
    EXPECT_EQ(std::string(s.m_info.text[t.first]), t.second) << t.first;
  }
  // No document, or one without P2Main: nothing.
  MxfParseState t;
  auto bad = std::make_shared<MDObject>();
  const char* none = "<?xml version=\"1.0\"?><Other/>";
  bad->SetValue(reinterpret_cast<const uint8_t*>(none), std::strlen(none));
  ReadClipXmlMetadata(t, bad);
  for (auto* p : t.m_info.text) EXPECT_EQ(p, nullptr);
}

TEST(MxfTracks, MaterialTrackWalkCountsFfmpegTracks)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Opened o(path);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.s.m_pictureTracks, 1);
  EXPECT_EQ(o.s.m_sourceRefCount, 1);
  EXPECT_EQ(o.s.m_timecodeTracks, 1);
  EXPECT_EQ(o.s.m_trackDuration, 50);
  EXPECT_EQ(o.s.m_soundTrackDuration, 50);
  // 10 hours * 3600 seconds * 25 frames = 900,000.
  EXPECT_EQ(o.s.m_startTimecode[0], 900000u) << "10:00:00:00 at 25 frames";
}

TEST(MxfParse, AbortFlagStopsTheWalkWithSuccess)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  // The state keeps only a pointer to the flag, so the flag has to outlive the parse.
  std::atomic<uint32_t> abortFlag{1};
  MxfParseState s;
  s.m_abort = &abortFlag;
  s.m_mxfFile = std::make_shared<MXFFile>();
  ASSERT_TRUE(s.m_mxfFile->Open(path));
  // An aborted walk returns 0 like a completed one, so a caller has to look at its own flag to
  // tell them apart. The zero partition count shows that the flag is honoured before the first
  // partition is recorded.
  EXPECT_EQ(GetMXFProperties(s), 0);
  EXPECT_EQ(s.m_partitionFill, 0u);
}

}  // namespace
