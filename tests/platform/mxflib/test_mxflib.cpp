// MXF library layer against files made by ffmpeg and damaged copies of them.
#include "mxflib.h"
#include "mxffixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mxflib;

namespace {

// One length field and the answer expected for it: length is -1 when the field must be refused,
// and fieldSize counts the first byte together with the length bytes after it, or is 0 on refusal.
struct BerCase {
  std::vector<uint8_t> bytes;
  Length length;
  size_t fieldSize;
};

TEST(MxfBer, DecodesShortLongAndInvalidForms)
{
  // A first byte below 0x80 is the length itself. Otherwise its low seven bits say how many
  // big-endian length bytes follow: 0x83 announces three, so 01 00 00 gives 65536 in a field of 1
  // + 3 = 4 bytes.
  const BerCase cases[] = {
      {{0x05}, 5, 1},
      {{0x7f}, 127, 1},
      {{0x81, 0xff}, 255, 2},
      {{0x83, 0x01, 0x00, 0x00}, 65536, 4},
      {{0x88, 0, 0, 0, 0, 0, 0, 1, 0}, 256, 9},
      {{0x80}, -1, 0},                      // indefinite form
      {{0x83, 0x01}, -1, 0},                // field cut
      {{0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}, -1, 0},  // longer than 9 bytes
      {{0x88, 0xff, 0, 0, 0, 0, 0, 0, 0}, -1, 0},  // above INT64_MAX
      {{}, -1, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a refusal that leaves the size unwritten fails the
    // check for 0.
    size_t fs = 99;
    EXPECT_EQ(ReadBER(c.bytes.data(), c.bytes.size(), &fs), c.length) << c.bytes.size();
    EXPECT_EQ(fs, c.fieldSize);
  }
  // The field takes 1 + 4 = 5 bytes and holds a valid length of 256, so the limit of 4 is the one
  // thing that makes it fail.
  const uint8_t four[] = {0x84, 0, 0, 1, 0};
  EXPECT_EQ(ReadBER(four, sizeof four, nullptr, 4), -1) << "a limit below the field size fails";
}

TEST(MxfLabels, TextFormsAndKeyTests)
{
  const uint8_t op1a[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                            0x0d, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
  // Labels print in byte groups of 4, 2, 2, 4 and 4 inside square brackets. The operational
  // pattern check further down rebuilds this same form from ffprobe's text.
  EXPECT_EQ(ULText(op1a), "[060e2b34.0401.0101.0d010201.01010900]");
  // The first byte has its top bit set, and the text comes out as a UUID with the halves swapped:
  // bytes 8 to 15 are printed first, then bytes 0 to 7.
  const uint8_t uuid[16] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(ULText(uuid), "{08090a0b-0c0d-0e0f-8001-020304050607}");
  UL a(op1a), b(op1a);
  // Byte 7 holds the version of the label. It is the one byte EqualsIgnoreVersion passes over,
  // while operator== still sees the difference.
  b.b[7] = 0x02;
  EXPECT_TRUE(a.EqualsIgnoreVersion(b));
  EXPECT_FALSE(a == b);
  // Byte 5 tells how the set codes its tags and lengths. The index segment key is accepted with
  // 0x53 and with 0x13 there, and refused with 0x33 although the other 15 bytes are unchanged.
  uint8_t seg[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  EXPECT_TRUE(IsIndexSegmentKey(seg));
  seg[5] = 0x13;
  EXPECT_TRUE(IsIndexSegmentKey(seg));
  seg[5] = 0x33;
  EXPECT_FALSE(IsIndexSegmentKey(seg));
}

TEST(MxfDictionary, DerivationAndLookups)
{
  EXPECT_TRUE(DictDerivesFrom("MPEG2VideoDescriptor", "GenericPictureEssenceDescriptor"));
  EXPECT_TRUE(DictDerivesFrom("AES3AudioDescriptor", "GenericSoundEssenceDescriptor"));
  EXPECT_TRUE(DictDerivesFrom("SourcePackage", "GenericPackage"));
  // Both are packages, but a shared ancestor does not make one derive from the other.
  EXPECT_FALSE(DictDerivesFrom("SourcePackage", "MaterialPackage"));
  ASSERT_NE(DictByTag(0x3203), nullptr);
  EXPECT_STREQ(DictByTag(0x3203)->name, "StoredWidth");
  EXPECT_EQ(DictByTag(0x7777), nullptr);
}

TEST(MxfPrimer, CountsBeyondTheValueAreRefused)
{
  // The value opens with two big-endian words, the entry count (2) and the entry size (18). Two
  // entries need 8 + 36 = 44 bytes and only 26 are there, so Parse must refuse the count before it
  // reads past the end.
  std::vector<uint8_t> v = {0, 0, 0, 2, 0, 0, 0, 18};
  v.resize(8 + 18, 0x11);  // room for one entry, two announced
  Primer p;
  EXPECT_FALSE(p.Parse(v.data(), v.size()));
  // Lowers the count to 1 in the same 26 bytes, which now match 8 + 18 exactly.
  v[3] = 1;
  EXPECT_TRUE(p.Parse(v.data(), v.size()));
  EXPECT_EQ(p.Size(), 1u);
}

TEST(MxfLocalSet, ItemsRunningPastTheSetEndIt)
{
  // Two items: StoredWidth = 720 and an item claiming 0x100 bytes.
  const uint8_t v[] = {0x32, 0x03, 0x00, 0x04, 0x00, 0x00, 0x02, 0xd0, 0x32, 0x02, 0x01, 0x00, 0x00};
  UL key;
  const uint8_t k[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
  std::memcpy(key.b, k, 16);
  // The second item has one value byte left out of the 256 it claims. Parsing stops there, yet the
  // set is still returned with the whole item read before it; the broken item leaves no child
  // behind.
  auto set = ParseLocalSet(key, v, sizeof v, nullptr, nullptr);
  ASSERT_TRUE(set);
  // The type comes from the key alone, and IsA answers for ancestors too, so FileDescriptor
  // matches as well.
  EXPECT_TRUE(set->IsA("CDCIEssenceDescriptor"));
  EXPECT_TRUE(set->IsA("FileDescriptor"));
  EXPECT_EQ(set->GetUInt("StoredWidth", 0), 720u);
  EXPECT_EQ(set->Child("StoredHeight"), nullptr);
}

// Index table segment values built by hand.
std::vector<uint8_t> SegmentValue(int64_t start, int64_t duration, uint32_t eubc,
                                  const std::vector<std::vector<uint8_t>>& entries, const std::vector<uint8_t>& delta = {})
{
  std::vector<uint8_t> v;
  // Appends the low n bytes of x, highest first, as MXF stores its numbers.
  auto be = [&](uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  // Writes a local set item's head: two bytes of tag and two of length. A length that does not fit
  // is written as 0xffff, so the reader has to work out the real size from the array's own count
  // and entry size.
  auto item = [&](uint16_t tag, size_t len) {
    be(tag, 2);
    be(len >= 0xffff ? 0xffff : len, 2);
  };
  item(0x3f0b, 8); be(25, 4); be(1, 4);
  item(0x3f0c, 8); be(static_cast<uint64_t>(start), 8);
  item(0x3f0d, 8); be(static_cast<uint64_t>(duration), 8);
  item(0x3f05, 4); be(eubc, 4);
  item(0x3f06, 4); be(2, 4);
  item(0x3f07, 4); be(1, 4);
  // Delta entries are 6 bytes each, so 12 bytes are announced as 2 entries of 6. The added 8 in
  // the item length covers the count and entry size words.
  if (!delta.empty()) {
    item(0x3f09, 8 + delta.size()); be(delta.size() / 6, 4); be(6, 4);
    v.insert(v.end(), delta.begin(), delta.end());
  }
  // The entry size is taken from the first entry, so all entries passed in must be equally long.
  // An empty list leaves the item out altogether, which is how a constant-size segment is built.
  if (!entries.empty()) {
    size_t es = entries[0].size();
    item(0x3f0a, 8 + es * entries.size()); be(entries.size(), 4); be(es, 4);
    for (const auto& e : entries) v.insert(v.end(), e.begin(), e.end());
  }
  return v;
}

// Builds one 11-byte index entry: temporal offset, key frame offset, flags, then the stream offset
// as 8 big-endian bytes. The two offsets are signed and stored in two's complement, so -1 becomes
// 0xff.
std::vector<uint8_t> Entry(int8_t to, int8_t kfo, uint8_t flags, uint64_t off)
{
  std::vector<uint8_t> e = {static_cast<uint8_t>(to), static_cast<uint8_t>(kfo), flags};
  for (int i = 7; i >= 0; --i) e.push_back(static_cast<uint8_t>(off >> (8 * i)));
  return e;
}

TEST(MxfIndexTable, LooksUpVariableConstantAndReorderedEntries)
{
  IndexTable t;
  // Stored order I P B: display 0 -> stored 0, 1 -> 2, 2 -> 1.
  std::vector<std::vector<uint8_t>> e = {Entry(0, 0, 0xc0, 0), Entry(1, -1, 0x22, 1000), Entry(-1, -2, 0x33, 1500)};
  // Two delta entries of 6 bytes. The last four bytes of each are the element's offset within the
  // edit unit: 0 for the first element, 100 for the second.
  std::vector<uint8_t> delta = {0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 100};
  auto v = SegmentValue(0, 3, 0, e, delta);
  IndexSegment s;
  ASSERT_TRUE(ParseIndexSegmentValue(v.data(), v.size(), s));
  EXPECT_EQ(s.Entries.size(), 3u);
  ASSERT_TRUE(t.AddSegment(s));
  // Without reordering the number is a stored position. Entry 1 has key frame offset -1, so its
  // key frame is entry 1 - 1 = 0, found at stream offset 0.
  auto p = t.Lookup(1, 0, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Location, 1000);
  EXPECT_EQ(p->KeyFrameOffset, -1);
  EXPECT_EQ(p->KeyLocation, 0);
  // With reordering the number is a display position. The temporal offset at index 1 is +1, so the
  // lookup moves to stored entry 1 + 1 = 2, at offset 1500.
  p = t.Lookup(1, 0, true);
  EXPECT_EQ(p->Location, 1500) << "display 1 is stored at 2";
  p = t.Lookup(2, 1, false);
  EXPECT_EQ(p->Location, 1600) << "sub-item 1 adds its element delta";
  // The segment covers edit units 0 to 2, so the units just outside either end give null and not
  // the nearest entry.
  EXPECT_EQ(t.Lookup(3, 0, false), nullptr);
  EXPECT_EQ(t.Lookup(-1, 0, false), nullptr);

  // A constant-size segment following it.
  auto c = SegmentValue(3, 0, 4000, {});
  IndexSegment cs;
  ASSERT_TRUE(ParseIndexSegmentValue(c.data(), c.size(), cs));
  ASSERT_TRUE(t.AddSegment(cs));
  // With no entries the location is the edit unit times the unit size, 10 * 4000, counted from
  // edit unit 0 and not from the segment's start at 3. The segment's duration of 0 does not keep
  // unit 10 from being found.
  EXPECT_EQ(t.Lookup(10, 0, false)->Location, 40000);
}

TEST(MxfIndexTable, EntryArraysLongerThanTheItemAreCut)
{
  std::vector<std::vector<uint8_t>> e = {Entry(0, 0, 0x80, 0), Entry(0, 0, 0, 10)};
  auto v = SegmentValue(0, 2, 0, e);
  // Announce 1000 entries without providing them.
  size_t at = v.size() - 2 * 11 - 8;
  // The last 22 bytes are the two entries and the 8 before them the count and entry size, so at
  // points to the count. Its low bytes become 0x03e8 = 1000, while the item length still says 8 +
  // 22.
  v[at + 2] = 0x03;
  v[at + 3] = 0xe8;
  IndexSegment s;
  ASSERT_TRUE(ParseIndexSegmentValue(v.data(), v.size(), s));
  // The segment itself is accepted, but none of its entries are taken, not even the two that are
  // present.
  EXPECT_TRUE(s.Entries.empty());
}

TEST(MxfIndexTable, LargeArrayUsesTheCountWhenItsLengthIsSaturated)
{
  std::vector<std::vector<uint8_t>> e;
  // 10000 entries of 11 bytes plus the 8-byte array head make 110008 bytes, more than a two-byte
  // length can say, so SegmentValue writes 0xffff. Going by that length would lose entries; the
  // last one, at 9999 * 100, shows that the whole array was read.
  for (int i = 0; i < 10000; ++i) e.push_back(Entry(0, 0, 0x80, uint64_t(i) * 100));
  auto v = SegmentValue(0, 10000, 0, e);
  IndexSegment s;
  ASSERT_TRUE(ParseIndexSegmentValue(v.data(), v.size(), s));
  ASSERT_EQ(s.Entries.size(), 10000u);
  EXPECT_EQ(s.Entries[9999].StreamOffset, 999900u);
}

// The parameter is a fixture name, looked up through both mxffix::Path and mxffix::Find.
class MxfFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(MxfFixture, PartitionsMetadataAndIndexMatchFfprobe)
{
  std::string path = mxffix::Path(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  const mxffix::Fixture* fx = mxffix::Find(GetParam());
  auto probe = mxffix::Probe(path);
  auto file = std::make_shared<MXFFile>();
  ASSERT_TRUE(file->Open(path));
  EXPECT_EQ(file->GetRunIn(), 0u);
  ASSERT_TRUE(file->GetRIP());
  const RIP& rip = file->FileRIP();
  ASSERT_GE(rip.size(), 2u);
  EXPECT_EQ(rip.begin()->first, 0);

  std::vector<PartitionPtr> parts;
  // ReadPartition reads at the file's current position, so each read needs its own Seek. The
  // partition's own ThisPartition must agree with the position the pack gave. parts keeps the
  // order of the pack, which lets front() serve as the header and back() as the footer below.
  for (const auto& kv : rip) {
    ASSERT_EQ(file->Seek(kv.first), 0);
    auto p = file->ReadPartition();
    ASSERT_TRUE(p) << kv.first;
    EXPECT_EQ(p->GetInt64("ThisPartition"), kv.first);
    parts.push_back(p);
  }
  EXPECT_TRUE(parts.back()->IsFooter());

  // Header metadata.
  auto header = parts.front();
  // Comes before the lookups that follow, since they search the sets read from this partition.
  ASSERT_GT(header->ReadMetadata(), 5u);
  ASSERT_TRUE(header->GetPrimer());
  auto ident = header->FindFirst("Identification");
  ASSERT_TRUE(ident);
  EXPECT_EQ(ident->GetString("CompanyName", ""), probe["TAG:company_name"]);
  EXPECT_EQ(ident->GetString("ProductName", ""), probe["TAG:product_name"]);
  auto mp = header->FindFirst("MaterialPackage");
  ASSERT_TRUE(mp);
  auto umid = mp->Child("PackageUID");
  ASSERT_TRUE(umid);
  ASSERT_EQ(umid->Size(), 32u);
  // ffprobe gives the 32-byte identifier as 0x and 64 upper-case digits, so the bytes are put in
  // that form before comparing.
  std::string hex = "0x";
  for (uint8_t c : umid->GetData()) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", c);
    hex += b;
  }
  EXPECT_EQ(hex, probe["TAG:material_package_umid"]);
  auto preface = header->FindFirst("Preface");
  ASSERT_TRUE(preface);
  std::string op = preface->GetString("OperationalPattern", "");
  std::string want = probe["TAG:operational_pattern_ul"];  // 060e2b34.04010101.0d010201.01010900
  // Four groups of 8 digits and three dots make 35 characters. The check also keeps the substr
  // calls below within the text.
  ASSERT_EQ(want.size(), 35u);
  // ffprobe's second group is split in two to match ULText: 04010101 becomes 0401.0101.
  EXPECT_EQ(op, "[" + want.substr(0, 8) + "." + want.substr(9, 4) + "." + want.substr(13, 4) + "." +
                    want.substr(18, 8) + "." + want.substr(27, 8) + "]");

  // Tracks through strong references; the timecode track's start.
  auto tracks = mp->Child("Tracks");
  ASSERT_TRUE(tracks);
  // The timecode checks sit inside nested loops and would pass unseen if no component matched, so
  // the flag is required after them.
  bool sawTimecode = false;
  // The children here are references; GetLink leads to the set each one points at, and the same
  // step is needed again for the sequence and its components.
  for (const auto& ref : tracks->Children()) {
    auto track = ref->GetLink();
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->IsA("GenericTrack"));
    auto seq = track->Child("Sequence") ? track->Child("Sequence")->GetLink() : nullptr;
    ASSERT_TRUE(seq);
    auto comps = seq->Child("StructuralComponents");
    ASSERT_TRUE(comps);
    for (const auto& c : comps->Children()) {
      auto comp = c->GetLink();
      if (comp && comp->IsA("TimecodeComponent")) {
        sawTimecode = true;
        auto er = track->Child("EditRate");
        ASSERT_TRUE(er && er->Child("Numerator"));
        EXPECT_EQ(er->Child("Numerator")->GetInt(), 25);
        std::string tc = probe["TAG:timecode"];
        int h = 0, m = 0, s = 0, f = 0;
        // The separator before the frames is read but not stored, since it may be a colon or a
        // semicolon. It does not count towards the four conversions.
        if (std::sscanf(tc.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f) == 4) {
          // Turns the time into a frame count at 25 frames a second: 01:00:00:00 gives 3600 * 25 =
          // 90000.
          EXPECT_EQ(comp->GetInt64("StartTimecode", -1), ((h * 60 + m) * 60 + s) * 25 + f);
        }
        EXPECT_EQ(comp->GetUInt("RoundedTimecodeBase", 0), 25u);
      }
    }
  }
  EXPECT_TRUE(sawTimecode);

  // Picture descriptor against ffprobe.
  MDObjectPtr pic;
  for (const auto& o : header->AllMetadata())
    if (o->IsA("GenericPictureEssenceDescriptor")) pic = o;
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->GetUInt("StoredWidth", 0), static_cast<uint32_t>(std::stoi(probe["width"])));
  // With a FrameLayout of 1 the fields are stored separately and StoredHeight counts the lines of
  // one, so 288 stored lines stand for a picture of 576.
  EXPECT_EQ(pic->GetUInt("StoredHeight", 0) * (pic->GetUInt("FrameLayout", 0) == 1 ? 2u : 1u),
            static_cast<uint32_t>(std::stoi(probe["height"])));
  EXPECT_EQ(pic->GetUInt("StoredWidth", 0), static_cast<uint32_t>(fx->width));

  // Index: every video packet's position.
  IndexTable index;
  // Segments from all partitions go into one table, because a file may spread its index over
  // several. The first BodySID that is not 0 names the essence stream followed below; 0 means the
  // partition carries no essence.
  uint32_t bodySID = 0;
  for (const auto& p : parts) {
    for (const auto& seg : p->ReadIndex()) {
      EXPECT_TRUE(seg->IsA("IndexTableSegment"));
      index.AddSegment(*seg);
    }
    if (p->GetUInt("BodySID") && !bodySID) bodySID = p->GetUInt("BodySID");
  }
  ASSERT_FALSE(index.Segments().empty());
  EXPECT_EQ(index.EditRateNum(), 25);
  auto packets = mxffix::VideoPackets(path);
  ASSERT_EQ(static_cast<int>(packets.size()), fx->frames);
  bool clip = GetParam() == "opatom";
  // Content packages that open with a system item hold the picture as
  // their second element.
  int subItem = 0;
  // Looks at the first element of the stream's first partition with essence. SeekEssence leaves
  // the file at that element's key, so ReadKey can follow directly, and bytes 12 and 13 of the key
  // tell whether it is a system item.
  for (const auto& p : parts) {
    if (p->GetUInt("BodySID") != bodySID || p->SeekEssence() != 0) continue;
    UL key;
    if (file->ReadKey(key) && key.b[12] == 0x04 && key.b[13] == 0x01) subItem = 1;
    break;
  }
  // Sub-item 1 gets its offset from the second delta entry, so the table must have one.
  if (subItem) {
    ASSERT_GE(index.BaseDeltaArray().size(), 2u);
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    auto pos = index.Lookup(static_cast<Position>(i), subItem, false);
    ASSERT_TRUE(pos) << i;
    // The body partition holding the stream offset gives the file position.
    Position bestBody = -1, fileBase = -1;
    // Picks the partition with the highest BodyOffset that is not past the wanted location.
    // SeekEssence is tested last because it moves the file, and Tell must be read straight after
    // it, before another partition moves it again.
    for (const auto& p : parts) {
      if (p->GetUInt("BodySID") != bodySID) continue;
      Position bo = p->GetInt64("BodyOffset");
      if (bo <= pos->Location && bo >= bestBody && p->SeekEssence() == 0) {
        bestBody = bo;
        fileBase = file->Tell();
      }
    }
    ASSERT_GE(fileBase, 0);
    // The distance into the partition is added to where its essence starts: location 5000 in a
    // partition with BodyOffset 4000 and essence at 70000 gives 71000.
    Position at = fileBase + pos->Location - bestBody;
    if (clip) {
      // Clip wrapping: offsets count from the element's value.
      ASSERT_EQ(file->Seek(fileBase), 0);
      UL key;
      ASSERT_TRUE(file->ReadKey(key));
      ASSERT_GE(file->ReadBER(), 0);
      at = file->Tell() + pos->Location;
    }
    EXPECT_EQ(at, packets[i].pos) << GetParam() << " packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfFixture,
                         ::testing::Values("op1a_mpeg2_420", "op1a_mpeg2_422", "d10", "dv", "dnxhd", "jpeg2000",
                                           "opatom"));

// Reads everything the library can read from a file; must never crash.
size_t ReadEverything(const std::string& path)
{
  // The count returned is of metadata objects over all partitions, and 0 also stands for a file
  // that does not open. The damage tests compare this count with that of the undamaged file.
  auto file = std::make_shared<MXFFile>();
  if (!file->Open(path)) return 0;
  size_t objects = 0;
  // The result is ignored on purpose: whatever partitions were found are still walked, and an
  // empty list just ends the loop.
  file->GetRIP();
  for (const auto& kv : file->FileRIP()) {
    if (file->Seek(kv.first) != 0) continue;
    auto p = file->ReadPartition();
    if (!p) continue;
    objects += p->ReadMetadata();
    for (const auto& o : p->AllMetadata())
      for (const auto& c : o->Children()) c->GetLink();
    IndexTable t;
    for (const auto& s : p->ReadIndex()) t.AddSegment(*s);
    // Asks for a fixed 60 edit units whether or not the table has them, so lookups that find
    // nothing are exercised as well.
    for (Position eu = 0; eu < 60; ++eu) t.Lookup(eu, 1, true);
    p->SeekEssence();
  }
  return objects;
}

TEST(MxfDamage, CutFilesGiveWhatTheyHoldAndNoMore)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  auto bytes = mxffix::ReadAll(path);
  // The small cuts fall around the 16 bytes of the first key, the later ones inside the file's
  // contents and just before its end.
  const size_t cuts[] = {0, 1, 16, 17, 100, 300, 1000, 5000, 20000, bytes.size() / 2, bytes.size() - 100,
                         bytes.size() - 1};
  for (size_t cut : cuts) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(std::min(cut, bytes.size())));
    std::string p = mxffix::WriteCopy("cut.mxf", part);
    auto file = std::make_shared<MXFFile>();
    bool open = file->Open(p);
    // Fewer than 16 bytes cannot hold a key, so opening must fail. For longer cuts either answer
    // is accepted, and the checks below run on those that open.
    if (cut < 16) {
      EXPECT_FALSE(open) << cut;
    }
    if (!open) continue;
    file->GetRIP();
    // No partition may be listed at or past the cut, even where the remaining data still names
    // one.
    for (const auto& kv : file->FileRIP()) EXPECT_LT(kv.first, static_cast<Position>(cut));
    ReadEverything(p);
  }
}

TEST(MxfDamage, DamagedRandomIndexPackFallsBackToTheWalk)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  auto bytes = mxffix::ReadAll(path);
  auto file = std::make_shared<MXFFile>();
  ASSERT_TRUE(file->Open(path));
  ASSERT_TRUE(file->ReadRIP());
  const RIP good = file->FileRIP();
  // A random index pack ends with its own total length as a big-endian 32-bit word, key and length
  // field included, which is how the pack is found from the end of the file.
  size_t ripLen = (size_t(bytes[bytes.size() - 4]) << 24) | (bytes[bytes.size() - 3] << 16) |
                  (bytes[bytes.size() - 2] << 8) | bytes[bytes.size() - 1];
  ASSERT_LT(ripLen, bytes.size());
  struct Case {
    const char* what;
    // Both count back from the end. With ripLen - 17 and 4, the 16-byte key, the first length byte
    // and the closing length word stay, and what lies between is cleared.
    size_t from, to;  // byte range (from the end) set to zero
  } cases[] = {
      {"whole pack zeroed", ripLen, 0},
      {"entries zeroed", ripLen - 17, 4},
      {"length word zeroed", 4, 0},
  };
  for (const auto& c : cases) {
    auto copy = bytes;
    std::fill(copy.end() - static_cast<long>(c.from), copy.end() - static_cast<long>(c.to), 0);
    std::string p = mxffix::WriteCopy("rip.mxf", copy);
    auto f = std::make_shared<MXFFile>();
    ASSERT_TRUE(f->Open(p));
    // GetRIP must still succeed with the pack unusable, and give the same number of partitions at
    // the same positions as the intact file.
    ASSERT_TRUE(f->GetRIP()) << c.what;
    ASSERT_EQ(f->FileRIP().size(), good.size()) << c.what;
    for (const auto& kv : good) EXPECT_TRUE(f->FileRIP().count(kv.first)) << c.what;
  }
  // Without the pack and the footer link the partitions are found KLV by KLV.
  auto copy = bytes;
  std::fill(copy.end() - static_cast<long>(ripLen), copy.end(), 0);
  auto hf = std::make_shared<MXFFile>();
  ASSERT_TRUE(hf->Open(path));
  ASSERT_EQ(hf->Seek(0), 0);
  // In the partition pack's value FooterPartition follows 8 bytes of version and grid size and two
  // 8-byte positions, hence 24. With the value starting at 20, file bytes 44 to 51 are cleared.
  Position packValue = 16 + 4;  // ffmpeg writes a 4-byte BER length
  std::fill(copy.begin() + packValue + 24, copy.begin() + packValue + 32, 0);  // FooterPartition
  std::string p = mxffix::WriteCopy("rip2.mxf", copy);
  auto f = std::make_shared<MXFFile>();
  ASSERT_TRUE(f->Open(p));
  ASSERT_TRUE(f->GetRIP());
  for (const auto& kv : good) EXPECT_TRUE(f->FileRIP().count(kv.first));
}

TEST(MxfDamage, CorruptLengthsEndTheMetadataNotTheProcess)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  auto bytes = mxffix::ReadAll(path);
  // The object count of the intact file is the ceiling for each damaged copy, and it must not be 0
  // or the comparison would say nothing.
  size_t whole = ReadEverything(path);
  ASSERT_GT(whole, 0u);
  // Every local set length in the first 8 KiB made huge, one at a time.
  int tried = 0;
  for (size_t i = 0; i + 17 < std::min<size_t>(bytes.size(), 8192); ++i) {
    // Only keys followed by a three-byte length are changed. The loop bound keeps the byte at i +
    // 16 inside the data.
    if (!IsLocalSetKey(&bytes[i]) || bytes[i + 16] != 0x83) continue;
    auto copy = bytes;
    // The three old length bytes become the top of the new eight-byte length, and the first five
    // value bytes its lower part.
    copy[i + 16] = 0x88;  // now an 8-byte length reaching far past the end
    std::string p = mxffix::WriteCopy("ber.mxf", copy);
    EXPECT_LE(ReadEverything(p), whole);
    // Each round writes and reads a whole copy, so the loop stops after 13 of them.
    if (++tried > 12) break;
  }
  // Fails the test when no set matched, which would otherwise pass without having damaged
  // anything.
  EXPECT_GT(tried, 0);
}

}  // namespace
