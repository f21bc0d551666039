// Picture descriptor readers over small files written here: a header
// partition with a primer and one descriptor set whose items each case
// chooses, read back through the library like any file.
#include "mxffixtures.h"
#include "mxfparse.h"
#include "xjqutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

using namespace mxflib;

namespace {

using Bytes = std::vector<uint8_t>;

// Set keys as hex text, two eight-byte halves joined by the compiler into 32 digits. Hex() turns
// them into the 16 bytes that BuildFile writes in front of the set, and the key decides which
// reader finds it.
const char kMpegKey[] = "060e2b3402530101""0d01010101015100";
const char kCdciKey[] = "060e2b3402530101""0d01010101012800";
const char kArriKey[] = "060e2b340253010d""0f01010101010100";

Bytes Hex(const std::string& h)
{
  // Takes two digits at a time, so "060e" gives 06 0e and an odd last digit is dropped. Callers
  // must pass hex digits only, because stoul throws on a pair it can't parse.
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Label bytes from the text form "[060e2b34.0401.010a.04010202.01323101]".
Bytes LabelBytes(const std::string& text)
{
  std::string h;
  // Brackets and dots fall away and the 8+4+4+8+8 digits left make a 16-byte label. The cast is
  // needed because isxdigit is undefined for negative char values.
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) h += c;
  return Hex(h);
}

// Appends the low `width` bytes of v, most significant first: Put(b, 18, 4) adds 00 00 00 12.
// Higher bytes are dropped without notice, and width must not exceed 8.
void Put(Bytes& b, uint64_t v, int width)
{
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes a BER length in long form: 0x83 announces three length bytes, so 40 becomes 83 00 00 28.
// The field takes four bytes whatever the size, and n must stay below 1 << 24.
void Ber4(Bytes& b, size_t n)
{
  b.push_back(0x83);
  Put(b, n, 3);
}

struct Item {
  // Must be a name DictByName knows, since the tag and label are looked up from it.
  std::string name;
  // The bare big-endian value; BuildFile adds the tag and length.
  Bytes value;
};

Item U32(const char* n, uint32_t v)
{
  Item i{n, {}};
  Put(i.value, v, 4);
  return i;
}
Item U8(const char* n, uint8_t v) { return {n, {v}}; }
Item U16(const char* n, uint16_t v)
{
  Item i{n, {}};
  Put(i.value, v, 2);
  return i;
}
// Eight bytes, numerator first: 16:9 is stored as 00000010 00000009.
Item Ratio(const char* n, uint32_t num, uint32_t den)
{
  Item i{n, {}};
  Put(i.value, num, 4);
  Put(i.value, den, 4);
  return i;
}
Item Label(const char* n, const char* text) { return {n, LabelBytes(text)}; }

// A header partition holding a primer and one set of `items`.
Bytes BuildFile(const char* setKey, const std::vector<Item>& items, uint32_t* headerByteCount)
{
  // The set is encoded before the primer is put together, because only the walk over the items
  // shows which tags the primer must list, although the primer comes first in the file.
  Bytes primer, set;
  // Items whose dictionary entry has no fixed tag get one from here upward, in item order.
  uint16_t dyn = 0x8000;
  uint32_t primerCount = 0;
  Bytes primerEntries;
  for (const Item& it : items) {
    const DictEntry* e = DictByName(it.name);
    // A non-fatal check, as gtest's ASSERT macros can't be used in a function that returns a
    // value. The next line then skips the unknown item instead of following a null pointer.
    EXPECT_NE(e, nullptr) << it.name;
    if (!e) continue;
    uint16_t tag = e->tag;
    if (!tag) {
      tag = dyn++;
      // Only tags handed out here go into the primer, each as a 2-byte tag and its 16-byte label;
      // items with a fixed tag are written to the set without an entry.
      Put(primerEntries, tag, 2);
      primerEntries.insert(primerEntries.end(), e->ul, e->ul + 16);
      ++primerCount;
    }
    Put(set, tag, 2);
    // The length field is two bytes, so a value may hold at most 65535 bytes.
    Put(set, it.value.size(), 2);
    set.insert(set.end(), it.value.begin(), it.value.end());
  }
  Bytes meta = Hex("060e2b34020501010d01020101050100");
  Bytes pv;
  // Entry count, then entry size: 18 is the 2-byte tag plus the 16-byte label. Both are written
  // even when no entry follows.
  Put(pv, primerCount, 4);
  Put(pv, 18, 4);
  pv.insert(pv.end(), primerEntries.begin(), primerEntries.end());
  Ber4(meta, pv.size());
  meta.insert(meta.end(), pv.begin(), pv.end());
  Bytes key = Hex(setKey);
  meta.insert(meta.end(), key.begin(), key.end());
  Ber4(meta, set.size());
  meta.insert(meta.end(), set.begin(), set.end());
  *headerByteCount = static_cast<uint32_t>(meta.size());

  // The partition pack comes last in the building but first in the file, since it carries the size
  // of the finished metadata. That size covers the primer and the set with their keys and lengths,
  // not the pack itself.
  Bytes file = Hex("060e2b34020501010d01020101020400");
  Bytes pack;
  Put(pack, 1, 2);
  Put(pack, 3, 2);
  Put(pack, 1, 4);            // KAG
  Put(pack, 0, 8);            // this
  Put(pack, 0, 8);            // previous
  Put(pack, 0, 8);            // footer
  Put(pack, meta.size(), 8);  // header byte count
  Put(pack, 0, 8);            // index byte count
  // Index stream ID, body offset and body stream ID are all zero: the file holds no index and no
  // essence.
  Put(pack, 0, 4);
  Put(pack, 0, 8);
  Put(pack, 0, 4);
  Bytes op = Hex("060e2b34040101010d01020101010900");
  pack.insert(pack.end(), op.begin(), op.end());
  // An empty batch of essence container labels: no entries, entry size 16. It ends the 88-byte
  // pack.
  Put(pack, 0, 4);
  Put(pack, 16, 4);
  Ber4(file, pack.size());
  file.insert(file.end(), pack.begin(), pack.end());
  file.insert(file.end(), meta.begin(), meta.end());
  return file;
}

// The parse state over a built file, with the header metadata read.
struct Built {
  MxfParseState s;
  uint32_t hbc = 0;
  std::string path;
  Built(const char* setKey, const std::vector<Item>& items)
  {
    // The counter separates the files of one process and the process ID those of test programs
    // running at the same time.
    static int n = 0;
    Bytes f = BuildFile(setKey, items, &hbc);
    path = mxffix::WriteCopy("pic" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".mxf", f);
    s.m_mxfFile = std::make_shared<MXFFile>();
    EXPECT_TRUE(s.m_mxfFile->Open(path));
    s.m_mxfFile->Seek(0);
    s.m_metadataPartition = s.m_mxfFile->ReadPartition();
    EXPECT_TRUE(s.m_metadataPartition);
    // The expectation above doesn't stop the constructor, so a missing partition must be kept from
    // being dereferenced here.
    if (s.m_metadataPartition) {
      EXPECT_GE(s.m_metadataPartition->ReadMetadata(), 1u);
    }
  }
  // The body runs before the members are destroyed, so the name is removed while s may still have
  // the file open, which POSIX permits.
  ~Built() { std::remove(path.c_str()); }
};

using Reader = int32_t (*)(MxfParseState&, uint32_t);

struct PicCase {
  const char* name;
  const char* key;
  Reader reader;
  std::vector<Item> items;
  // Runs after the file is built and the default rate is set, just before the reader, so it can
  // override either; null when nothing needs presetting.
  std::function<void(MxfParseState&)> before;
  std::function<void(const MxfParseState&)> check;
};

// Each row builds its own file, presets the state, runs one reader over it and checks the fields
// it left. Add a row for a new rule rather than changing a shared preset.
TEST(MxfPictureReaders, DescriptorValuesGiveGeometryCodesAndTiming)
{
  const char* class100i5994 = "[060e2b34.0401.010a.04010202.01323101]";
  const PicCase cases[] = {
      {"avci class-100 1080i/59.94 at 1440 wide is class 50", kMpegKey, GetMXFAVCiEssenceDescriptors,
       {U8("FrameLayout", 1), U32("StoredHeight", 540), U32("StoredWidth", 1440), Label("PictureEssenceCoding", class100i5994)},
       nullptr,
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.compression, 0x61693536u);
         EXPECT_EQ(s.m_video.fccHandler, 0x61693536u);
         EXPECT_EQ(s.m_video.rate, 30000u);
         EXPECT_EQ(s.m_video.scale, 1001u);
         EXPECT_EQ(s.m_video.bmi.bitCount, 10);
         // 48000 * 1001 / 30000 = 1601.6. The later cases fit the same formula: 960 at 50/1 and
         // 1920 at 25/1.
         EXPECT_DOUBLE_EQ(s.m_samplesPerFrame, 1601.6);
         // With FrameLayout 1 the stored height counts one field, so 540 becomes 1080.
         EXPECT_EQ(s.m_video.bmi.height, 1080);
         // The mask looks at four bits: 0x100 and 0x4 must be set, 0x200 and 0x1 clear. Other
         // flags are left unchecked.
         EXPECT_EQ(s.m_video.pictureFlags & 0x305u, 0x104u);
         // Three bytes a pixel, although bitCount is 10.
         EXPECT_EQ(s.m_video.bmi.sizeImage, 1440u * 1080u * 3u);
       }},
      {"avci class-50 720p/50 sets the width", kMpegKey, GetMXFAVCiEssenceDescriptors,
       {U32("StoredHeight", 720), U32("StoredWidth", 1280), Label("PictureEssenceCoding", "[060e2b34.0401.010a.04010202.01322109]")},
       nullptr,
       [](const MxfParseState& s) {
         // The label overrules the file here: 1280 is stored, yet 960 is expected.
         EXPECT_EQ(s.m_video.bmi.width, 960);
         EXPECT_EQ(s.m_video.bmi.compression, 0x61693571u);
         EXPECT_EQ(s.m_video.rate, 50u);
         EXPECT_EQ(s.m_video.scale, 1u);
         EXPECT_DOUBLE_EQ(s.m_samplesPerFrame, 960.0);
       }},
      {"avci unknown label", kMpegKey, GetMXFAVCiEssenceDescriptors,
       {U32("StoredWidth", 1920), Label("PictureEssenceCoding", "[060e2b34.0401.010a.04010202.01ffff01]")}, nullptr,
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.compression, 0x61693236u);
         EXPECT_EQ(s.m_video.bmi.bitCount, 10);
         EXPECT_DOUBLE_EQ(s.m_samplesPerFrame, 1601.6);
       }},
      {"avci unknown label at 960 wide", kMpegKey, GetMXFAVCiEssenceDescriptors,
       {U32("StoredWidth", 960), Label("PictureEssenceCoding", "[060e2b34.0401.010a.04010202.01ffff01]")}, nullptr,
       [](const MxfParseState& s) { EXPECT_EQ(s.m_video.bmi.compression, 0x61693536u); }},
      {"avci d-10 label", kMpegKey, GetMXFAVCiEssenceDescriptors,
       {U32("StoredWidth", 720), U32("StoredHeight", 576), Label("PictureEssenceCoding", "[060e2b34.0401.0103.04010202.01020200]")},
       nullptr,
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.compression, 0x3031446Du);
         // 576 stored lines grow by 32 to 608, and the frame rectangle has to follow.
         EXPECT_EQ(s.m_video.bmi.height, 608);
         EXPECT_EQ(s.m_video.frame.bottom, 608);
         EXPECT_EQ(s.m_video.bmi.bitCount, 24);
         EXPECT_DOUBLE_EQ(s.m_samplesPerFrame, 1920.0);
       }},
      {"mpeg2 separated fields 288 over 304 stored lines", kMpegKey, GetMXFMPEG2EssenceDescriptors,
       {U8("FrameLayout", 1), U32("DisplayHeight", 288), U32("StoredHeight", 304), U32("StoredWidth", 720)},
       [](MxfParseState& s) { s.m_video.bmi.height = 0; },
       [](const MxfParseState& s) {
         // The preset height of 0 ensures that 608 comes from the file: twice the 304 stored
         // lines, not twice the 288 displayed.
         EXPECT_EQ(s.m_video.bmi.height, 608);
         EXPECT_EQ(s.m_video.pictureFlags & 0x305u, 0x104u);
       }},
      {"mpeg2 separated fields 240 over 256 stored lines", kMpegKey, GetMXFMPEG2EssenceDescriptors,
       {U8("FrameLayout", 1), U32("DisplayHeight", 240), U32("StoredHeight", 256), U32("StoredWidth", 720)},
       [](MxfParseState& s) { s.m_video.bmi.height = 0; },
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.height, 512);
         // Unlike the 288-line case, bit 0x4 must stay clear for 240 displayed lines a field.
         EXPECT_EQ(s.m_video.pictureFlags & 0x305u, 0x100u);
       }},
      {"mpeg2 caller's blanking height survives", kMpegKey, GetMXFMPEG2EssenceDescriptors,
       {U8("FrameLayout", 0), U32("DisplayHeight", 576)}, [](MxfParseState& s) { s.m_video.bmi.height = 608; },
       [](const MxfParseState& s) { EXPECT_EQ(s.m_video.bmi.height, 608); }},
      {"mpeg2 smaller stored width wins", kMpegKey, GetMXFMPEG2EssenceDescriptors,
       {U32("DisplayWidth", 1920), U32("StoredWidth", 1440), U32("StoredHeight", 1080)}, nullptr,
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.width, 1440);
         EXPECT_EQ(s.m_fieldPerEditUnit, 0);
       }},
      {"mpeg2 40 Mb/s without a GOP is D-10", kMpegKey, GetMXFMPEG2EssenceDescriptors,
       {U32("BitRate", 40000000), U32("StoredWidth", 720), Label("PictureEssenceCoding", "[060e2b34.0401.0103.04010202.01020200]")},
       nullptr,
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.compression, 0x3031446Du);
         // The file has no MaxGOP item, so 15 is the reader's fallback; the next case stores 12
         // and gets 12.
         EXPECT_EQ(s.m_gopLength, 15u);
         // The bit rate divided by 1000, while the buffer size below is the same rate in bytes:
         // 40000000 / 8 = 5000000.
         EXPECT_EQ(s.m_video.sampleSize, 40000u);
         EXPECT_EQ(s.m_video.suggestedBufferSize, 5000000u);
       }},
      {"mpeg2 main profile label with a GOP", kMpegKey, GetMXFMPEG2EssenceDescriptors,
       {U32("BitRate", 8000000), U16("MaxGOP", 12), U32("ComponentDepth", 8),
        Label("PictureEssenceCoding", "[060e2b34.0401.0103.04010202.01040300]")},
       nullptr,
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.compression, 0x7667706Du);
         EXPECT_EQ(s.m_gopLength, 12u);
         EXPECT_EQ(s.m_video.bmi.bitCount, 24);
       }},
      {"mpeg2 avc-intra label by bit rate", kMpegKey, GetMXFMPEG2EssenceDescriptors,
       {U8("FrameLayout", 1), U32("StoredHeight", 540), U32("StoredWidth", 1920), U32("BitRate", 100000000),
        Label("EssenceContainer", "[060e2b34.0401.010a.0d010301.02106002]"),
        Label("PictureEssenceCoding", "[060e2b34.0401.010a.04010202.01323102]")},
       [](MxfParseState& s) { s.m_video.rate = 25, s.m_video.scale = 1; },
       [](const MxfParseState& s) { EXPECT_EQ(s.m_video.bmi.compression, 0x61693135u); }},
      {"mpeg2 no coding label", kMpegKey, GetMXFMPEG2EssenceDescriptors, {U32("StoredWidth", 720)},
       [](MxfParseState& s) { s.m_video.bmi.compression = s.m_video.fccHandler = 0x7667706D; },
       [](const MxfParseState& s) { EXPECT_EQ(s.m_video.bmi.compression, 0x3130374Du); }},
      {"mpeg2 aspect ratio", kMpegKey, GetMXFMPEG2EssenceDescriptors, {Ratio("AspectRatio", 16, 9)}, nullptr,
       [](const MxfParseState& s) { EXPECT_EQ(s.m_aspectCode, (16u << 16) | 9u); }},
      {"omneon display size and code", kMpegKey, GetMXFOmneonMPEG2EssenceDescriptors,
       {U8("FrameLayout", 0), U32("DisplayHeight", 1080), U32("DisplayWidth", 1920)},
       [](MxfParseState& s) { s.m_fieldPerEditUnit = 1; },
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.width, 1920);
         EXPECT_EQ(s.m_video.bmi.height, 1080);
         EXPECT_EQ(s.m_video.bmi.compression, 0x3130374Du);
         // Preset to 1 by the case, so the zero shows that the reader resets it.
         EXPECT_EQ(s.m_fieldPerEditUnit, 0);
       }},
      {"arri ratio as picture dimensions is not taken", kArriKey, GetMXFArriEssenceDescriptors,
       {U8("FrameLayout", 0), U32("StoredHeight", 2160), U32("StoredWidth", 4096), U32("ImageStartOffset", 4096),
        Ratio("AspectRatio", 4096, 2160)},
       nullptr,
       [](const MxfParseState& s) {
         // vidGetAspectRatio takes a non-const pointer and s is const, hence the copy.
         XJQVIDEO v = s.m_video;
         EXPECT_EQ(s.m_aspectCode, vidGetAspectRatio(&v));
         // The stored 4096:2160 repeats the picture size and is passed over for the computed code.
         // The next case stores the same shape reduced by 16, 256:135, and that is taken.
         EXPECT_NE(s.m_aspectCode, (4096u << 16) | 2160u);
         EXPECT_EQ(s.m_imageStartOffset, 4096u);
         EXPECT_EQ(s.m_video.bmi.bitCount, 12);
         EXPECT_EQ(s.m_video.bmi.width, 4096);
       }},
      {"arri ratio below the height", kArriKey, GetMXFArriEssenceDescriptors,
       {U32("StoredHeight", 2160), Ratio("AspectRatio", 256, 135)}, nullptr,
       [](const MxfParseState& s) { EXPECT_EQ(s.m_aspectCode, (256u << 16) | 135u); }},
      {"cdci extra data into the palette area", kCdciKey, GetMXFCDCIEssenceDescriptors,
       {U32("StoredWidth", 1920), Item{"ExtraData", Bytes(40, 0xAB)}},
       [](MxfParseState& s) { s.m_video.pictureFlags = 0x0D000000; },
       [](const MxfParseState& s) {
         // 126 is 86 plus the 40 bytes of extra data. At four bytes an entry they fill palette
         // entries 0 to 9, so the last byte lands in palette[9].reserved and entry 10 stays
         // untouched.
         EXPECT_EQ(s.m_video.bmi.size, 126u);
         EXPECT_EQ(s.m_video.palette[9].reserved, 0xAB);
         EXPECT_EQ(s.m_video.palette[10].blue, 0);
         // The preset 0x0D000000 must be replaced; merging the new bit in would give 0x0F000000.
         EXPECT_EQ(s.m_video.pictureFlags, 0x02000000u);
       }},
      {"cdci extra data too long is ignored", kCdciKey, GetMXFCDCIEssenceDescriptors,
       {U32("StoredWidth", 1920), Item{"ExtraData", Bytes(1024, 0xAB)}},
       [](MxfParseState& s) { s.m_video.bmi.size = 40; },
       [](const MxfParseState& s) {
         EXPECT_EQ(s.m_video.bmi.size, 40u);
         EXPECT_EQ(s.m_video.palette[0].blue, 0);
       }},
  };
  for (const PicCase& c : cases) {
    SCOPED_TRACE(c.name);
    Built b(c.key, c.items);
    // A rate already present is kept; otherwise 25/1 stands in, so that frame timing has something
    // to work from.
    b.s.m_video.rate = b.s.m_video.rate ? b.s.m_video.rate : 25;
    b.s.m_video.scale = b.s.m_video.scale ? b.s.m_video.scale : 1;
    if (c.before) c.before(b.s);
    // A failure here ends the whole test, so later rows don't run; the trace names the row.
    ASSERT_EQ(c.reader(b.s, b.hbc), 0);
    c.check(b.s);
  }
}

// The file holds only a CDCI set, so the four readers that look for other descriptors must answer
// -1.
TEST(MxfPictureReaders, MissingSetsAndZeroEndOffsetFail)
{
  Built b(kCdciKey, {U32("StoredWidth", 720)});
  b.s.m_video.bmi.width = 10;
  b.s.m_video.bmi.height = 10;
  const Reader readers[] = {GetMXFAVCiEssenceDescriptors, GetMXFMPEG2EssenceDescriptors,
                            GetMXFOmneonMPEG2EssenceDescriptors, GetMXFArriEssenceDescriptors};
  for (Reader r : readers) {
    // Cleared before each call so that a size left by the previous reader can't satisfy the check;
    // 10 * 10 * 3 gives the 300.
    b.s.m_video.bmi.sizeImage = 0;
    EXPECT_EQ(r(b.s, b.hbc), -1);
    EXPECT_EQ(b.s.m_video.bmi.sizeImage, 300u);  // recomputed all the same
  }
  // The matching set is present here, so the failure comes from the zero bound alone.
  EXPECT_EQ(GetMXFCDCIEssenceDescriptors(b.s, 0), -1);
  // One state is read three times with different bounds, so a reader must not depend on where the
  // last call left the file.
  Built m(kMpegKey, {U32("StoredWidth", 720)});
  EXPECT_EQ(GetMXFMPEG2EssenceDescriptors(m.s, 0), -1);
  EXPECT_EQ(GetMXFMPEG2EssenceDescriptors(m.s, m.hbc), 0);
  // The KLV after the last one that begins inside the bound (here the
  // primer) is still compared.
  EXPECT_EQ(GetMXFMPEG2EssenceDescriptors(m.s, 1), 0);
}

TEST(MxfPictureReaders, OutOfRangeDimensionsAreNotTaken)
{
  // As a signed 32-bit number the width is -16, and the height, doubled for separate fields, would
  // overflow.
  Built b(kMpegKey, {U32("StoredWidth", 0xFFFFFFF0u), U32("StoredHeight", 0x7FFFFFFFu), U8("FrameLayout", 1)});
  b.s.m_video.bmi.width = 720;
  b.s.m_video.bmi.height = 576;
  // The set itself is found, so the reader succeeds; refused dimensions just leave the preset 720
  // by 576 in place.
  ASSERT_EQ(GetMXFMPEG2EssenceDescriptors(b.s, b.hbc), 0);
  EXPECT_EQ(b.s.m_video.bmi.width, 720);
  EXPECT_EQ(b.s.m_video.bmi.height, 576);
}

}  // namespace
