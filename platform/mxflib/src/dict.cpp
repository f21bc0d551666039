// Built-in dictionary: the sets and items of SMPTE 377 and its essence
// mappings that the MXF reader uses, with their static local tags, labels
// and set derivation. Items with dynamic tags are found by their label
// through the file's primer.
#include "mxflib.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace mxflib {

namespace {

using VT = ValueType;
// Builds a set's 16-byte label. Only byte 14, given as x, tells one set of this macro from
// another, so x must be unique among them. The tag is 0, so sets are left out of the tag index,
// and p names the parent entry that DictDerivesFrom steps to.
#define SET(n, x, p) {n, VT::Set, 0, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, x, 0x00}, p}
// An item with a static tag gets an empty label, so it can be found by tag or name but not through
// DictByUL. ParseLocalSet therefore falls back to the tag when the primer's label for such an item
// finds no entry.
#define ITEM(n, t, tag) {n, t, tag, {}, nullptr}
// The reverse of ITEM: tag 0 keeps the entry out of the tag index, and the label is the key. The
// first variable byte, a, lands in byte 7, which UlKey clears, so its value has no effect on a
// look-up.
#define DITEM(n, t, a, b, c, d, e, f, g, h, i) \
  {n, t, 0, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, a, b, c, d, e, f, g, h, i}, nullptr}

// Order matters here. ContentStorage, EssenceContainerData and Sequence each name both a set and
// an item, and the index keeps the first entry of a name. With the sets listed first, DictByName
// returns the set with its parent; with the items first, DictDerivesFrom would meet an entry
// without a parent and stop there. The items of those names are still reached by their tags.
const DictEntry kDict[] = {
    // Sets, with their parents.
    {"InterchangeObject", VT::Set, 0, {}, nullptr},
    SET("Preface", 0x2f, "InterchangeObject"),
    SET("Identification", 0x30, "InterchangeObject"),
    SET("ContentStorage", 0x18, "InterchangeObject"),
    SET("EssenceContainerData", 0x23, "InterchangeObject"),
    {"GenericPackage", VT::Set, 0, {}, "InterchangeObject"},
    SET("MaterialPackage", 0x36, "GenericPackage"),
    SET("SourcePackage", 0x37, "GenericPackage"),
    {"GenericTrack", VT::Set, 0, {}, "InterchangeObject"},
    SET("Track", 0x3b, "GenericTrack"),
    SET("EventTrack", 0x39, "GenericTrack"),
    SET("StaticTrack", 0x3a, "GenericTrack"),
    {"StructuralComponent", VT::Set, 0, {}, "InterchangeObject"},
    SET("Sequence", 0x0f, "StructuralComponent"),
    SET("SourceClip", 0x11, "StructuralComponent"),
    SET("TimecodeComponent", 0x14, "StructuralComponent"),
    SET("Filler", 0x09, "StructuralComponent"),
    SET("EssenceGroup", 0x05, "StructuralComponent"),
    SET("Pulldown", 0x0c, "StructuralComponent"),
    SET("DMSegment", 0x41, "StructuralComponent"),
    {"GenericDescriptor", VT::Set, 0, {}, "InterchangeObject"},
    SET("FileDescriptor", 0x25, "GenericDescriptor"),
    SET("GenericPictureEssenceDescriptor", 0x27, "FileDescriptor"),
    SET("CDCIEssenceDescriptor", 0x28, "GenericPictureEssenceDescriptor"),
    SET("RGBAEssenceDescriptor", 0x29, "GenericPictureEssenceDescriptor"),
    SET("MPEG2VideoDescriptor", 0x51, "CDCIEssenceDescriptor"),
    SET("GenericSoundEssenceDescriptor", 0x42, "FileDescriptor"),
    SET("WaveAudioDescriptor", 0x48, "GenericSoundEssenceDescriptor"),
    SET("AES3AudioDescriptor", 0x47, "WaveAudioDescriptor"),
    SET("MPEG2AudioDescriptor", 0x5e, "GenericSoundEssenceDescriptor"),
    SET("GenericDataEssenceDescriptor", 0x43, "FileDescriptor"),
    SET("VBIDataDescriptor", 0x5b, "GenericDataEssenceDescriptor"),
    SET("ANCDataDescriptor", 0x5c, "GenericDataEssenceDescriptor"),
    SET("MultipleDescriptor", 0x44, "FileDescriptor"),
    {"SubDescriptor", VT::Set, 0, {}, "InterchangeObject"},
    SET("JPEG2000PictureSubDescriptor", 0x5a, "SubDescriptor"),
    SET("AVCSubDescriptor", 0x6e, "SubDescriptor"),
    SET("AudioChannelLabelSubDescriptor", 0x6b, "SubDescriptor"),
    SET("SoundfieldGroupLabelSubDescriptor", 0x6c, "SubDescriptor"),
    {"Locator", VT::Set, 0, {}, "InterchangeObject"},
    SET("NetworkLocator", 0x32, "Locator"),
    SET("TextLocator", 0x33, "Locator"),
    SET("TaggedValue", 0x3f, "InterchangeObject"),
    {"IndexTableSegment", VT::Set, 0,
     {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00}, nullptr},
    {"PartitionPack", VT::Set, 0, {}, nullptr},
    {"Primer", VT::Set, 0, {}, nullptr},

    // Items with static tags.
    ITEM("InstanceUID", VT::UUID, 0x3c0a),
    ITEM("GenerationUID", VT::UUID, 0x0102),
    ITEM("LastModifiedDate", VT::Timestamp, 0x3b02),
    ITEM("Version", VT::UInt16, 0x3b05),
    ITEM("ObjectModelVersion", VT::UInt32, 0x3b07),
    ITEM("Identifications", VT::RefBatch, 0x3b06),
    ITEM("ContentStorage", VT::StrongRef, 0x3b03),
    ITEM("OperationalPattern", VT::Label, 0x3b09),
    ITEM("EssenceContainers", VT::LabelBatch, 0x3b0a),
    ITEM("DMSchemes", VT::LabelBatch, 0x3b0b),
    ITEM("PrimaryPackage", VT::WeakRef, 0x3b08),
    ITEM("CompanyName", VT::UTF16, 0x3c01),
    ITEM("ProductName", VT::UTF16, 0x3c02),
    ITEM("ProductVersion", VT::Raw, 0x3c03),
    ITEM("VersionString", VT::UTF16, 0x3c04),
    ITEM("ProductUID", VT::UUID, 0x3c05),
    ITEM("ModificationDate", VT::Timestamp, 0x3c06),
    ITEM("ToolkitVersion", VT::Raw, 0x3c07),
    ITEM("Platform", VT::UTF16, 0x3c08),
    ITEM("ThisGenerationUID", VT::UUID, 0x3c09),
    ITEM("Packages", VT::RefBatch, 0x1901),
    ITEM("EssenceContainerData", VT::RefBatch, 0x1902),
    ITEM("LinkedPackageUID", VT::UMID, 0x2701),
    ITEM("IndexSID", VT::UInt32, 0x3f06),
    ITEM("BodySID", VT::UInt32, 0x3f07),
    ITEM("PackageUID", VT::UMID, 0x4401),
    ITEM("Name", VT::UTF16, 0x4402),
    ITEM("Tracks", VT::RefBatch, 0x4403),
    ITEM("PackageModifiedDate", VT::Timestamp, 0x4404),
    ITEM("PackageCreationDate", VT::Timestamp, 0x4405),
    ITEM("Descriptor", VT::StrongRef, 0x4701),
    ITEM("TrackID", VT::UInt32, 0x4801),
    ITEM("TrackName", VT::UTF16, 0x4802),
    ITEM("Sequence", VT::StrongRef, 0x4803),
    ITEM("TrackNumber", VT::UInt32, 0x4804),
    ITEM("EditRate", VT::Rational, 0x4b01),
    ITEM("Origin", VT::Int64, 0x4b02),
    ITEM("DataDefinition", VT::Label, 0x0201),
    ITEM("Duration", VT::Int64, 0x0202),
    ITEM("StructuralComponents", VT::RefBatch, 0x1001),
    ITEM("SourcePackageID", VT::UMID, 0x1101),
    ITEM("SourceTrackID", VT::UInt32, 0x1102),
    ITEM("StartPosition", VT::Int64, 0x1201),
    ITEM("StartTimecode", VT::Int64, 0x1501),
    ITEM("RoundedTimecodeBase", VT::UInt16, 0x1502),
    ITEM("DropFrame", VT::Boolean, 0x1503),
    ITEM("Locators", VT::RefBatch, 0x2f01),
    ITEM("URLString", VT::UTF16, 0x4001),
    ITEM("LocatorName", VT::UTF16, 0x4101),
    ITEM("LinkedTrackID", VT::UInt32, 0x3006),
    ITEM("SampleRate", VT::Rational, 0x3001),
    ITEM("ContainerDuration", VT::Int64, 0x3002),
    ITEM("EssenceContainer", VT::Label, 0x3004),
    ITEM("Codec", VT::Label, 0x3005),
    ITEM("FileDescriptors", VT::RefBatch, 0x3f01),
    ITEM("SignalStandard", VT::UInt8, 0x3215),
    ITEM("FrameLayout", VT::UInt8, 0x320c),
    ITEM("StoredWidth", VT::UInt32, 0x3203),
    ITEM("StoredHeight", VT::UInt32, 0x3202),
    ITEM("StoredF2Offset", VT::Int32, 0x3216),
    ITEM("SampledWidth", VT::UInt32, 0x3205),
    ITEM("SampledHeight", VT::UInt32, 0x3204),
    ITEM("SampledXOffset", VT::Int32, 0x3206),
    ITEM("SampledYOffset", VT::Int32, 0x3207),
    ITEM("DisplayHeight", VT::UInt32, 0x3208),
    ITEM("DisplayWidth", VT::UInt32, 0x3209),
    ITEM("DisplayXOffset", VT::Int32, 0x320a),
    ITEM("DisplayYOffset", VT::Int32, 0x320b),
    ITEM("DisplayF2Offset", VT::Int32, 0x3217),
    ITEM("AspectRatio", VT::Rational, 0x320e),
    ITEM("ActiveFormatDescriptor", VT::UInt8, 0x3218),
    ITEM("VideoLineMap", VT::Int32Array, 0x320d),
    ITEM("AlphaTransparency", VT::UInt8, 0x320f),
    ITEM("TransferCharacteristic", VT::Label, 0x3210),
    ITEM("ImageAlignmentOffset", VT::UInt32, 0x3211),
    ITEM("FieldDominance", VT::UInt8, 0x3212),
    ITEM("ImageStartOffset", VT::UInt32, 0x3213),
    ITEM("ImageEndOffset", VT::UInt32, 0x3214),
    ITEM("PictureEssenceCoding", VT::Label, 0x3201),
    ITEM("ColorPrimaries", VT::Label, 0x3219),
    ITEM("CodingEquations", VT::Label, 0x321a),
    ITEM("ComponentDepth", VT::UInt32, 0x3301),
    ITEM("HorizontalSubsampling", VT::UInt32, 0x3302),
    ITEM("ColorSiting", VT::UInt8, 0x3303),
    ITEM("BlackRefLevel", VT::UInt32, 0x3304),
    ITEM("WhiteReflevel", VT::UInt32, 0x3305),
    ITEM("ColorRange", VT::UInt32, 0x3306),
    ITEM("PaddingBits", VT::Int16, 0x3307),
    ITEM("VerticalSubsampling", VT::UInt32, 0x3308),
    ITEM("AlphaSampleDepth", VT::UInt32, 0x3309),
    ITEM("ReversedByteOrder", VT::Boolean, 0x330b),
    ITEM("PixelLayout", VT::Raw, 0x3401),
    ITEM("ComponentMaxRef", VT::UInt32, 0x3406),
    ITEM("ComponentMinRef", VT::UInt32, 0x3407),
    ITEM("AudioSamplingRate", VT::Rational, 0x3d03),
    ITEM("Locked", VT::Boolean, 0x3d02),
    ITEM("AudioRefLevel", VT::Int8, 0x3d04),
    ITEM("ElectroSpatialFormulation", VT::UInt8, 0x3d05),
    ITEM("SoundEssenceCompression", VT::Label, 0x3d06),
    ITEM("ChannelCount", VT::UInt32, 0x3d07),
    ITEM("QuantizationBits", VT::UInt32, 0x3d01),
    ITEM("DialNorm", VT::Int8, 0x3d0c),
    ITEM("BlockAlign", VT::UInt16, 0x3d0a),
    ITEM("SequenceOffset", VT::UInt8, 0x3d0b),
    ITEM("AvgBps", VT::UInt32, 0x3d09),
    ITEM("ChannelAssignment", VT::Label, 0x3d32),
    ITEM("DataEssenceCoding", VT::Label, 0x3e01),
    ITEM("IndexEditRate", VT::Rational, 0x3f0b),
    ITEM("IndexStartPosition", VT::Int64, 0x3f0c),
    ITEM("IndexDuration", VT::Int64, 0x3f0d),
    ITEM("EditUnitByteCount", VT::UInt32, 0x3f05),
    ITEM("SliceCount", VT::UInt8, 0x3f08),
    ITEM("PosTableCount", VT::UInt8, 0x3f0e),
    ITEM("DeltaEntryArray", VT::Raw, 0x3f09),
    ITEM("IndexEntryArray", VT::Raw, 0x3f0a),

    // Items with dynamic tags, found by label.
    DITEM("SubDescriptors", VT::RefBatch, 0x09, 0x06, 0x01, 0x01, 0x04, 0x06, 0x10, 0x00, 0x00),
    DITEM("SingleSequence", VT::Boolean, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x02, 0x00, 0x00),
    DITEM("ConstantBFrames", VT::Boolean, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x03, 0x00, 0x00),
    DITEM("CodedContentType", VT::UInt8, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x04, 0x00, 0x00),
    DITEM("LowDelay", VT::Boolean, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x05, 0x00, 0x00),
    DITEM("ClosedGOP", VT::Boolean, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x06, 0x00, 0x00),
    DITEM("IdenticalGOP", VT::Boolean, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x07, 0x00, 0x00),
    DITEM("MaxGOP", VT::UInt16, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x08, 0x00, 0x00),
    DITEM("BPictureCount", VT::UInt16, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x09, 0x00, 0x00),
    DITEM("ProfileAndLevel", VT::UInt8, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0a, 0x00, 0x00),
    DITEM("BitRate", VT::UInt32, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0b, 0x00, 0x00),
    // Codec private data of picture descriptors (a private label).
    {"ExtraData", VT::Raw, 0, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x06, 0x06, 0x02, 0x02, 0x01, 0x00, 0x00}, nullptr},
    DITEM("Rsiz", VT::UInt16, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x01, 0x00, 0x00, 0x00),
    DITEM("Xsiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x02, 0x00, 0x00, 0x00),
    DITEM("Ysiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x03, 0x00, 0x00, 0x00),
    DITEM("XOsiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x04, 0x00, 0x00, 0x00),
    DITEM("YOsiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x05, 0x00, 0x00, 0x00),
    DITEM("XTsiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x06, 0x00, 0x00, 0x00),
    DITEM("YTsiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x07, 0x00, 0x00, 0x00),
    DITEM("XTOsiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x08, 0x00, 0x00, 0x00),
    DITEM("YTOsiz", VT::UInt32, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x09, 0x00, 0x00, 0x00),
    DITEM("Csiz", VT::UInt16, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x0a, 0x00, 0x00, 0x00),
    DITEM("PictureComponentSizing", VT::Raw, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x0b, 0x00, 0x00, 0x00),
    DITEM("CodingStyleDefault", VT::Raw, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x0c, 0x00, 0x00, 0x00),
    DITEM("QuantizationDefault", VT::Raw, 0x0a, 0x04, 0x01, 0x06, 0x03, 0x0d, 0x00, 0x00, 0x00),
};

#undef SET
#undef ITEM
#undef DITEM

// True when all 16 bytes are zero, which is how the table marks an entry that has no label of its
// own.
bool ZeroUL(const uint8_t* u)
{
  for (int i = 0; i < 16; ++i)
    if (u[i]) return false;
  return true;
}

}  // namespace

namespace {

// The table's entries by name, tag and label (the label without its
// version byte), built once: every set and item of a file is looked up.
// The first entry of a key wins, as a walk over the table would find it.
struct DictIndex {
  // Holds every distinct name. An item that shares its name with a set is hidden here by the set,
  // which comes earlier in the table.
  std::unordered_map<std::string, const DictEntry*> byName;
  // Static tags only; entries with tag 0 are left out, so a dynamic tag can't be resolved here
  // without the file's primer.
  std::unordered_map<uint16_t, const DictEntry*> byTag;
  // Keyed by the 16 label bytes held in a string, with byte 7 cleared by UlKey. Look-ups must
  // build their key with the same function or they will miss.
  std::unordered_map<std::string, const DictEntry*> byUl;
  DictIndex()
  {
    // Iterating by reference is essential: the maps store the address of the table entry itself,
    // which lives as long as the program. A copy made by the loop would leave dangling pointers.
    for (const auto& e : kDict) {
      // emplace does nothing when the key is already present, which is what makes the first entry
      // win. Assigning through operator[] would make the last one win instead.
      byName.emplace(e.name, &e);
      if (e.tag) byTag.emplace(e.tag, &e);
      // Abstract sets such as GenericTrack and all the static-tag items have no label. Without
      // this test they would share one key, and a look-up of a zeroed label would return
      // InterchangeObject, the first of them.
      if (!ZeroUL(e.ul)) byUl.emplace(UlKey(e.ul), &e);
    }
  }
  // Turns a label into a map key that ignores the version, so labels that differ only in byte 7
  // find the same entry. The pointer must give 16 readable bytes.
  static std::string UlKey(const uint8_t* u)
  {
    // The explicit length is needed because labels contain zero bytes, at which a plain C string
    // would end.
    std::string k(reinterpret_cast<const char*>(u), 16);
    k[7] = 0;
    return k;
  }
};

// Gives the one shared index, which the three look-up functions below all go through.
const DictIndex& Index()
{
  // A function-local static is built on the first call, and the language makes that initialisation
  // thread-safe. Nothing changes the index afterwards, so later calls only read it.
  static const DictIndex index;
  return index;
}

// Turns a map miss into a null pointer. It uses find rather than operator[], which would insert a
// key and can't be called on a const map.
template <class Map, class Key>
const DictEntry* Find(const Map& m, const Key& k)
{
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

}  // namespace

// Returns null for an unknown name. The match is exact and case-sensitive, and for a name used
// twice the result is the earlier entry, the set.
const DictEntry* DictByName(const std::string& name) { return Find(Index().byName, name); }

// Tag 0 stands for "no static tag" in the table, so it is refused before the look-up. For example,
// 0x3c0a gives InstanceUID.
const DictEntry* DictByTag(uint16_t tag) { return tag == 0 ? nullptr : Find(Index().byTag, tag); }

// Compares 15 of the 16 bytes, as the version byte is cleared on both sides. Null means that no
// entry carries the label, which is also the result for items that have only a static tag.
const DictEntry* DictByUL(const UL& ul) { return Find(Index().byUl, DictIndex::UlKey(ul.b)); }

// Walks up the parent names from name until it meets base. A type counts as derived from itself,
// provided it is in the dictionary; an unknown name gives false even when both arguments are
// equal. For example, MPEG2VideoDescriptor reaches FileDescriptor through CDCIEssenceDescriptor
// and GenericPictureEssenceDescriptor.
bool DictDerivesFrom(const std::string& name, const std::string& base)
{
  const DictEntry* e = DictByName(name);
  // The depth limit ends the walk should parents ever form a cycle. The longest chain in the table
  // has six entries, from MPEG2VideoDescriptor or AES3AudioDescriptor up to InterchangeObject, so
  // 16 leaves room for deeper ones.
  for (int depth = 0; e && depth < 16; ++depth) {
    if (base == e->name) return true;
    if (!e->parent) return false;
    // Parents are linked by name, so a parent that matches no entry gives null here and ends the
    // loop with false.
    e = DictByName(e->parent);
  }
  return false;
}

// Reads a count and an item size, then that many pairs of a 2-byte tag and a 16-byte label. False
// means that the header was short or didn't fit the value; the map is then empty.
bool Primer::Parse(const uint8_t* value, size_t size)
{
  // Clearing comes first so that a failed parse can't leave the previous primer's tags in force.
  m_map.clear();
  ByteReader r(value, size);
  uint32_t count = r.U32();
  uint32_t itemSize = r.U32();
  // Eighteen bytes are the tag and its label. The lower limit also keeps the division below away
  // from zero; larger items are accepted.
  if (!r.Ok() || itemSize < 18) return false;
  // Count is bounded by what the value holds.
  if (count > r.Remaining() / itemSize) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // Takes the whole item, so bytes after the first 18 are skipped and the next item starts in
    // the right place. The count check above ensures that the bytes are there: with 180 bytes left
    // and items of 18, a count of 10 passes and 11 is refused.
    const uint8_t* item = r.Bytes(itemSize);
    // The tag is big-endian: bytes 0x3c, 0x0a give 0x3c0a.
    uint16_t tag = static_cast<uint16_t>((item[0] << 8) | item[1]);
    // When a tag is listed twice the last label wins, unlike in the dictionary index.
    m_map[tag] = UL(item + 2);
  }
  return true;
}

// Null means that the primer doesn't list the tag. The pointer refers into m_map, so it must not
// be kept across another Parse, which clears the map.
const UL* Primer::Lookup(uint16_t tag) const
{
  auto it = m_map.find(tag);
  return it == m_map.end() ? nullptr : &it->second;
}

}  // namespace mxflib
