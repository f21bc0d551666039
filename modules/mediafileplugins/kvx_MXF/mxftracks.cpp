// Header metadata walks: identification, packages, tracks, timecode
// components, the preface identifiers, and the picture and sound
// descriptors.
#include "mxfurn.h"
#include "mxfparse.h"

#include "kvos.h"
#include "tcconv.h"

#include <tinyxml2.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

using namespace mxflib;

namespace {

// Walks the parsed header metadata and copies what it finds into the shared MxfParseState:
// timecodes, track counts and durations, package identifiers, clip information texts and the paths
// of separate media files. GetTrackInfo makes the broad pass and hands material packages, source
// packages and clip XML to helpers; both package helpers pass their timecode components on to
// ProcessTimecode. The functions that take a partition load its metadata through Read first, so
// they can run one after another on the same sets. MxfScanAs02MediaDir opens and closes a file of
// its own.
const uint8_t kClipXmlKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x09,
                                 0x0E, 0x0E, 0x01, 0x01, 0x11, 0x01, 0x01, 0x00};
const uint8_t kTc12M[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                            0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};
const uint8_t kTc12MUserBits[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                    0x01, 0x03, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00};
const uint8_t kTc309M[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                             0x01, 0x03, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00};
const uint8_t kTcOld[16] = {0x80, 0x7F, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F,
                            0x7F, 0x27, 0x5E, 0x81, 0x77, 0xE5, 0x11, 0xD2};
const uint8_t kPictureDef[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                 0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};

// The id is the slot passed to SetInfoText. Names are compared whole and with case.
struct TaggedName {
  const char* name;
  int id;
};
// Ids of the information names: "_PJ" is the project, the rolls are the
// camera, sound and lab rolls.
const TaggedName kTaggedNames[] = {{"UNC Path", 1},         {"_SRCFILE", 4},      {"_PJ", 19},
                                   {"_IMPORTDISKLAB", 24},  {"_ORIGINAL_FILEMOB_ID", 61},
                                   {"_IMPORTDISKID", 62},   {"Camroll", 73},      {"Soundroll", 74},
                                   {"Labroll", 75}};

// Values shorter than 16 bytes do not match, which keeps both comparisons inside the data.
bool SameLabel(const DataChunk& v, const uint8_t* ul)
{
  if (v.size() < 16) return false;
  // Version byte (7) ignored.
  return std::memcmp(v.data(), ul, 7) == 0 && std::memcmp(v.data() + 8, ul + 8, 8) == 0;
}

// Accepts a null object and gives null for a missing item or an unresolved link, so callers can
// chain lookups and test only the result.
MDObjectPtr Link(const MDObjectPtr& obj, const char* name)
{
  if (!obj) return nullptr;
  auto c = obj->Child(name);
  return c ? c->GetLink() : nullptr;
}

// Sequence, data definition and first component of a track.
MDObjectPtr FirstComponent(const MDObjectPtr& seq)
{
  // Gives null for a missing sequence, a missing list or an empty one. Later components of a track
  // are not looked at.
  auto comps = seq ? seq->Child("StructuralComponents") : nullptr;
  if (!comps || comps->Children().empty()) return nullptr;
  return comps->Children().front()->GetLink();
}

std::string Utf16Value(const DataChunk& v, size_t from)
{
  // Indirect value: byte order, 16-byte type, then 16-bit text.
  std::string out;
  // A first byte of 0x4C marks little-endian text; any other value is read as big-endian.
  bool little = !v.empty() && v[0] == 0x4c;
  // The bound needs a full pair, so an odd last byte is dropped.
  for (size_t i = from; i + 1 < v.size(); i += 2) {
    unsigned c = little ? (v[i] | (v[i + 1] << 8)) : ((v[i] << 8) | v[i + 1]);
    if (c == 0) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two-byte UTF-8 form: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The partition's header metadata, parsed once: every reader of the open
// asks for it, and a second parse would cut the links of the sets the
// first one gave out.
bool Read(const PartitionPtr& p)
{
  // The check for sets already present must come first, as it is what prevents the second parse. A
  // null partition, or one that yields no sets, gives false.
  return p && (!p->AllMetadata().empty() || p->ReadMetadata() > 0);
}

}  // namespace

// Fills the caller's slot from one timecode component, then settles the picture rate, timecode
// type and packed start. Properties the component lacks leave the slot's earlier values standing.
// The result is 0 once any component has been seen and -1 before that.
int ProcessTimecode(MxfParseState& s, const MDObjectPtr& comp, uint64_t* start, uint64_t* duration, uint16_t* base,
                    uint8_t* drop)
{
  if (!comp) return s.m_timecodeSeen ? 0 : -1;
  // With no picture rate known, 29.97 is assumed. A base of 30 then leaves the rate unset, while a
  // base of 25 writes 25/1.
  double nominal = 29.97002997002997;
  // Integer division, as in GetMXFTimecode: 60000/1001 counts as 59, which the row for base 60
  // accepts.
  if (s.m_video.rate && s.m_video.scale) nominal = static_cast<double>(s.m_video.rate / s.m_video.scale);
  if (auto c = comp->Child("Duration")) *duration = static_cast<uint64_t>(c->GetInt64(0));
  if (auto c = comp->Child("StartTimecode")) *start = static_cast<uint64_t>(c->GetInt64(0));
  if (auto c = comp->Child("RoundedTimecodeBase")) *base = static_cast<uint16_t>(c->GetUInt(0));
  if (auto c = comp->Child("DropFrame")) *drop = c->GetInt(0) != 0 ? 1 : 0;
  s.m_timecodeSeen = 1;

  // The rate and scale replace the picture rate only when out is set; dayType selects the day
  // length for the wrap below.
  struct Row {
    uint32_t rate, scale, type, dayType;
    bool out;
  } row{};
  bool listed = true;
  switch (*base) {
  case 24:
    row = {*drop ? 24000u : 24u, *drop ? 1001u : 1u, 1, *drop ? 128u : 1u, nominal < 23 || nominal > 24};
    break;
  case 25: row = {25, 1, 8, 8, nominal != 25}; break;
  case 29:
  case 30: row = {30000, 1001, *drop ? 4u : 2u, *drop ? 4u : 2u, nominal < 29 || nominal > 30}; break;
  case 48: row = {24, 1, 1, 1, nominal != 24}; break;
  case 50: row = {50, 1, 16, 16, nominal != 50 && nominal != 25}; break;
  case 59:
  case 60: row = {60000, 1001, *drop ? 32u : 64u, *drop ? 32u : 64u, nominal < 59 || nominal > 60}; break;
  default: listed = false; break;
  }
  if (listed) {
    if (row.out) {
      s.m_video.rate = row.rate;
      s.m_video.scale = row.scale;
    }
    uint64_t last = tcconvDayLastFrame(row.dayType);
    // A start past the end of the day is brought back by one day, so a start of last + 1 becomes
    // 0.
    if (last < *start) *start -= last + 1;
    s.m_tcType[0] = s.m_tcType[1] = s.m_tcType[2] = row.type;
  }
  // The packed start comes from the primary slot whichever slot the caller passed in, so filling
  // the other slot does not replace it with that slot's start.
  uint32_t packed = tcconvWrapFrames(static_cast<uint32_t>(s.m_tcPrimary.start), s.m_tcType[0]);
  s.m_startTimecode[0] = s.m_startTimecode[1] = packed;
  return s.m_timecodeSeen ? 0 : -1;
}

// Sorts the timecode tracks of a source package into two slots by data definition. Several tracks
// of one kind write to the same slot, so the last one's values stand.
int GetPackageTimecode(MxfParseState& s, const MDObjectPtr& package)
{
  auto tracks = package ? package->Child("Tracks") : nullptr;
  if (!tracks) return 0;
  for (const auto& ref : tracks->Children()) {
    auto track = ref->GetLink();
    if (!track) continue;
    auto seq = Link(track, "Sequence");
    if (!seq) continue;
    auto def = seq->Child("DataDefinition");
    if (!def || def->Size() < 16) continue;
    MxfTimecodeSlot* slot = nullptr;
    // The 12M label has a slot of its own; the user bits, 309M and old-style labels share the
    // primary slot. The old label is compared over its full 16 bytes, with no byte ignored.
    if (SameLabel(def->GetData(), kTc12M)) slot = &s.m_tc12M;
    else if (SameLabel(def->GetData(), kTc12MUserBits) || SameLabel(def->GetData(), kTc309M) ||
             std::memcmp(def->GetData().data(), kTcOld, 16) == 0)
      slot = &s.m_tcPrimary;
    if (!slot) continue;
    auto comp = FirstComponent(seq);
    if (comp) ProcessTimecode(s, comp, &slot->start, &slot->duration, &slot->base, &slot->drop);
  }
  return 0;
}

// Counts the tracks of a material package by data definition and notes the picture and sound
// durations. Tracks without a sequence or with a short definition are not counted. Where several
// tracks of a kind exist, the last duration stands.
int GetMaterialTrackInfo(MxfParseState& s, const MDObjectPtr& package)
{
  static const uint8_t kPictureOld[16] = {0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F,
                                          0x6F, 0x3C, 0x8C, 0xE1, 0x6C, 0xEF, 0x11, 0xD2};
  static const uint8_t kSoundOld[16] = {0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F,
                                        0x78, 0xE1, 0xEB, 0xE1, 0x6C, 0xEF, 0x11, 0xD2};
  // Builds a label from the picture one by changing two bytes. The parameter names count from one,
  // so b12 goes to index 11; def(0x01, 0x01) gives the same bytes as kTc12M.
  auto def = [](uint8_t b12, uint8_t b13) {
    UL u(kPictureDef);
    u.b[11] = b12;
    u.b[12] = b13;
    return u;
  };
  const UL picture = def(0x02, 0x01), sound = def(0x02, 0x02), data = def(0x02, 0x03), dm = def(0x01, 0x10);
  const UL tc[3] = {def(0x01, 0x01), def(0x01, 0x02), def(0x01, 0x03)};
  auto tracks = package ? package->Child("Tracks") : nullptr;
  if (!tracks) return 0;
  // Writes bytes 16 to 19 of the first component's source package identifier as eight hex digits:
  // 0A 1B 2C 3D gives "0a1b2c3d". That takes 9 bytes with the terminator. On false, out is not
  // written.
  auto sourceId = [](const MDObjectPtr& seq, char* out, size_t outSize, bool upper) {
    auto comp = FirstComponent(seq);
    auto id = comp ? comp->Child("SourcePackageID") : nullptr;
    if (!id || id->Size() < 20) return false;
    const uint8_t* b = id->GetData().data() + 16;
    std::snprintf(out, outSize, upper ? "%.2X%.2X%.2X%.2X" : "%.2x%.2x%.2x%.2x", b[0], b[1], b[2], b[3]);
    return true;
  };
  for (const auto& ref : tracks->Children()) {
    auto track = ref->GetLink();
    auto seq = Link(track, "Sequence");
    if (!seq) continue;
    auto d = seq->Child("DataDefinition");
    if (!d || d->Size() < 16) continue;
    UL label(d->GetData().data());
    int64_t duration = seq->GetInt64("Duration", 0);
    if (label == tc[0] || label == tc[1] || label == tc[2] || label == UL(kTcOld)) {
      s.m_timecodeTracks++;
      if (auto comp = FirstComponent(seq))
        ProcessTimecode(s, comp, &s.m_tcPrimary.start, &s.m_tcPrimary.duration, &s.m_tcPrimary.base,
                        &s.m_tcPrimary.drop);
    } else if (label == picture || label == UL(kPictureOld)) {
      s.m_pictureTracks++;
      s.m_trackDuration = duration;
    } else if (label == sound) {
      // The counter is also the slot index for the names stored below, so a sound track counted
      // here leaves its slot unfilled.
      s.m_sourceRefCount++;
      s.m_soundTrackDuration = duration;
    } else if (label == UL(kSoundOld)) {
      s.m_soundTrackDuration = duration;
      // Only the first 16 references get a name; the counter goes on past that.
      if (s.m_sourceRefCount < 16)
        sourceId(seq, s.m_sourceRefName[s.m_sourceRefCount], sizeof s.m_sourceRefName[0], true);
      s.m_sourceRefCount++;
    } else if (label == data || label == dm) {
      s.m_otherTracks++;
    } else {
      char id[16];
      if (sourceId(seq, id, sizeof id, false)) {
        // Copies the eight digits and the terminator, for the first two references only.
        if (s.m_sourceRefCount < 2) std::memcpy(s.m_soundId[s.m_sourceRefCount], id, 9);
        s.m_sourceRefCount++;
      }
      s.m_otherTracks++;
    }
  }
  return 0;
}

// Takes clip facts from an XML document held in a metadata item. Data without an XML declaration,
// XML that does not parse and a different root element all return 0 with nothing stored.
int ReadClipXmlMetadata(MxfParseState& s, const MDObjectPtr& item)
{
  if (!item || item->Size() == 0) return 0;
  const DataChunk& v = item->GetData();
  std::string text(v.begin(), v.end());
  size_t start = std::string::npos;
  // The declaration may sit behind other bytes, so it is searched for, ignoring case. The bound
  // keeps all five compared characters inside the text.
  for (size_t i = 0; i + 4 < text.size(); ++i)
    if (strncasecmp(text.c_str() + i, "<?xml", 5) == 0) {
      start = i;
      break;
    }
  if (start == std::string::npos) return 0;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str() + start, text.size() - start) != tinyxml2::XML_SUCCESS) return 0;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("P2Main");
  if (!root) return 0;
  // Follows a chain of child names and gives null as soon as one is missing, so an absent branch
  // needs no test of its own.
  auto path = [](const tinyxml2::XMLElement* e, std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (!e) return static_cast<const tinyxml2::XMLElement*>(nullptr);
      e = e->FirstChildElement(n);
    }
    return e;
  };
  auto store = [&](const tinyxml2::XMLElement* e, int id) {
    // A missing or empty element leaves the text already held under that id alone.
    if (e && e->GetText()) s.SetInfoText(id, e->GetText());
  };
  // The ids the card's own clip XML fills, so a fact lands in one place
  // wherever it was read.
  store(path(root, {"ClipContent", "EssenceList", "Video", "Codec"}), 51);
  const auto* cam = path(root, {"UserArea", "AcquisitionMetadata", "CameraUnitMetadata"});
  store(path(cam, {"Gamma", "CaptureGamma"}), 49);
  store(path(cam, {"Gamut", "CaptureGamut"}), 50);
  store(path(cam, {"WhiteBalanceColorTemperature"}), 52);
  store(path(cam, {"CameraMasterBlackLevel"}), 53);
  store(path(cam, {"CameraLuminanceDynamicRange"}), 54);
  store(path(cam, {"ISOSensitivity"}), 55);
  store(path(cam, {"ShutterSpeedAngle"}), 56);
  store(path(cam, {"AutoExposureMode"}), 57);
  const auto* clip = path(root, {"ClipContent", "ClipMetadata"});
  // GetTrackInfo fills id 33 from the material package's name as well.
  store(path(clip, {"UserClipName"}), 33);
  store(path(clip, {"DataSource"}), 18);
  store(path(clip, {"Device", "Manufacturer"}), 59);
  store(path(clip, {"Device", "SerialNo."}), 64);
  store(path(clip, {"Device", "ModelName"}), 63);
  return 0;
}

// One pass over the sets in their stored order. Some branches depend on what earlier sets left in
// the state, so the order of the sets matters.
int GetTrackInfo(MxfParseState& s, PartitionPtr partition)
{
  if (!Read(partition)) return 0;
  for (const auto& set : partition->AllMetadata()) {
    if (set->IsA("Identification")) {
      if (auto c = set->Child("CompanyName")) {
        // Only the whole names count (a longer or partial name does not).
        std::string n = c->GetString();
        // These flags are only ever set here; a further Identification with another name does not
        // clear them.
        if (n == "SONY" || n == "Sony") s.m_sony = 1;
        if (n == "Lumrix") s.m_ownWriter = 1;
      }
    }
    if (set->GetUL() == UL(kClipXmlKey)) ReadClipXmlMetadata(s, set);
    if (set->IsA("MaterialPackage")) {
      GetMaterialTrackInfo(s, set);
      auto uid = set->Child("PackageUID");
      // A package identifier has 32 bytes, and its second half is the material number kept here.
      if (uid && uid->Size() > 31) std::memcpy(s.m_materialNumber, uid->GetData().data() + 16, 16);
      if (auto n = set->Child("Name")) s.SetInfoText(33, n->GetString());  // full name
    }
    if (set->IsA("SourcePackage")) {
      GetPackageTimecode(s, set);
      auto uid = set->Child("PackageUID");
      // The package whose material number matches the linked one is passed over. The comparison
      // uses the linked number as known so far, which is set by the EssenceContainerData branch
      // below.
      if (uid && uid->Size() > 31 && std::memcmp(uid->GetData().data() + 16, s.m_linkedPackage, 16) != 0)
        std::memcpy(s.m_sourceMaterial, uid->GetData().data() + 16, 16);
      if (auto n = set->Child("Name")) s.SetInfoText(65, n->GetString());  // reel
    }
    if (set->IsA("EssenceContainerData")) {
      auto uid = set->Child("LinkedPackageUID");
      if (uid && uid->Size() > 31) std::memcpy(s.m_linkedPackage, uid->GetData().data() + 16, 16);
    }
    if (set->IsA("TaggedValue")) {
      auto name = set->Child("Name");
      if (!name) continue;
      std::string n = name->GetString();
      for (const auto& t : kTaggedNames) {
        if (n != t.name) continue;
        // The first project name is kept. For the other ids, a later tagged value is stored again.
        if (t.id == 19 && s.m_info.text[19]) break;
        auto value = set->Child("Value");
        if (!value) break;
        // The text starts after one byte-order byte and a 16-byte type, hence 17. A value with
        // nothing beyond them stores an empty text.
        s.SetInfoText(t.id, value->Size() > 17 ? Utf16Value(value->GetData(), 17) : std::string());
        break;
      }
    }
  }
  return 0;
}

// Collects edit rate, clip duration and start position from the picture tracks of the source
// packages. A field is filled only while it is still zero, so the first nonzero value found wins
// over later tracks.
int GetSourcePictureInfo(MxfParseState& s, PartitionPtr partition)
{
  static const uint8_t kPictureOld[16] = {0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F,
                                          0x6F, 0x3C, 0x8C, 0xE1, 0x6C, 0xEF, 0x11, 0xD2};
  if (!Read(partition)) return 0;
  // An absent or short item returns false and leaves the output alone, so callers store only
  // values that were really read.
  auto raw64 = [](const MDObjectPtr& o, const char* name, uint64_t* out) {
    auto c = o ? o->Child(name) : nullptr;
    if (!c || c->Size() < 8) return false;
    *out = c->GetUInt64();
    return true;
  };
  for (const auto& set : partition->AllMetadata()) {
    if (!set->IsA("SourcePackage")) continue;
    auto tracks = set->Child("Tracks");
    if (!tracks) continue;
    for (const auto& ref : tracks->Children()) {
      auto track = ref->GetLink();
      if (!track) continue;
      auto er = track->Child("EditRate");
      bool haveRate = er && er->Size() >= 8;
      auto seq = Link(track, "Sequence");
      auto def = seq ? seq->Child("DataDefinition") : nullptr;
      if (!def || def->Size() <= 15) continue;
      auto comps = seq->Child("StructuralComponents");
      // Null for a track without components as well as for an unresolved first link; the branches
      // below test it before use.
      MDObjectPtr first = comps && !comps->Children().empty() ? comps->Children().front()->GetLink() : nullptr;
      if (std::memcmp(def->GetData().data(), kPictureOld, 16) == 0) {
        uint64_t v = 0;
        if (s.m_oldStartPosition != 0) continue;
        // Without a component list, the object linked as the sequence carries the start position
        // itself. In that case only the old-style field is set.
        if (!comps) {
          if (raw64(seq, "StartPosition", &v)) s.m_oldStartPosition = v;
        } else if (first && raw64(first, "StartPosition", &v)) {
          s.m_oldStartPosition = v;
          s.m_picStartPosition = v;
        }
      } else if (SameLabel(def->GetData(), kPictureDef)) {
        if (haveRate) {
          const uint8_t* r = er->GetData().data();
          // The rate is two big-endian 32-bit numbers: 00 00 75 30 00 00 03 E9 is 30000/1001. The
          // top byte is widened to unsigned first, since shifting it as an int could reach the
          // sign bit.
          uint32_t num = (uint32_t(r[0]) << 24) | (r[1] << 16) | (r[2] << 8) | r[3];
          uint32_t den = (uint32_t(r[4]) << 24) | (r[5] << 16) | (r[6] << 8) | r[7];
          if (!s.m_picRateDen) s.m_picRateDen = den;
          if (!s.m_picRateNum) s.m_picRateNum = num;
        }
        uint64_t v = 0;
        if (first && !s.m_picClipDuration && raw64(first, "Duration", &v)) s.m_picClipDuration = v;
        if (first && !s.m_picStartPosition && raw64(first, "StartPosition", &v)) s.m_picStartPosition = v;
      }
    }
  }
  return 0;
}

// Uses only the first source package: the loop ends there even when that package has no full
// identifier. The URN text is made from the same 32 bytes that are stored.
int GetSourceUUIDInfo(MxfParseState& s, PartitionPtr partition)
{
  if (!Read(partition)) return 0;
  for (const auto& set : partition->AllMetadata()) {
    if (!set->IsA("SourcePackage")) continue;
    auto uid = set->Child("PackageUID");
    if (uid && uid->Size() > 31) {
      std::memcpy(s.m_sourceUmid, uid->GetData().data(), 32);
      format_urn_uuid(s.m_sourceUrn, s.m_sourceUmid);
    }
    break;
  }
  return 0;
}

// Reads two identifiers from the first Preface set and ignores any further one. They go to the
// same two m_soundId entries that GetMaterialTrackInfo fills, so the later of the two calls
// decides.
int MxfReadPrefaceIds(MxfParseState& s, PartitionPtr partition)
{
  if (!Read(partition)) return 0;
  for (const auto& set : partition->AllMetadata()) {
    if (s.Aborted()) return 0;
    if (!set->IsA("Preface")) continue;
    for (const auto& item : set->Children()) {
      if (s.Aborted()) return 0;
      // The item tag picks the entry: 0xFFFE goes to 0 and 0xFFFF to 1. Other tags are skipped.
      int which = item->GetTag() == 0xFFFE ? 0 : item->GetTag() == 0xFFFF ? 1 : -1;
      if (which < 0 || item->Size() <= 16) continue;
      const uint8_t* b = item->GetData().data() + 16;
      if (item->Size() < 20) continue;
      // Bytes 16 to 19 of the value become eight lower-case hex digits.
      std::snprintf(s.m_soundId[which], sizeof s.m_soundId[which], "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    }
    return 0;
  }
  return 0;
}

// Turns the network locators of the source packages into paths of separate picture, sound and data
// files. Returns how many paths were recorded; an abort ends the walk and returns the count so
// far.
int32_t MxfScanMediaDirLocators(MxfParseState& s, PartitionPtr partition)
{
  if (!Read(partition)) return 0;
  static const uint8_t kSoundDef[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                        0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
  static const uint8_t kDataDef[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                       0x01, 0x03, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00};
  // The separators are changed in place, so the path is copied to a writable, terminated buffer
  // first.
  auto pathOf = [&](const std::string& url) {
    std::string p = s.m_folder + url;
    std::vector<char> buf(p.begin(), p.end());
    buf.push_back(0);
    kvOSFixSeparators(buf.data());
    return std::string(buf.data());
  };
  int32_t count = 0;
  for (const auto& set : partition->AllMetadata()) {
    if (s.Aborted()) break;
    if (!set->IsA("SourcePackage")) continue;
    // Declared inside the loop so that one package's address does not carry over to the next. With
    // several network locators the last one wins, and all tracks of the package share it.
    std::string url;
    if (auto desc = Link(set, "Descriptor"))
      if (auto locs = desc->Child("Locators"))
        for (const auto& ref : locs->Children())
          if (auto loc = ref->GetLink())
            if (loc->IsA("NetworkLocator") && loc->Child("URLString")) url = loc->GetString("URLString", "");
    auto tracks = set->Child("Tracks");
    if (!tracks) continue;
    for (const auto& ref : tracks->Children()) {
      auto seq = Link(ref->GetLink(), "Sequence");
      auto def = seq ? seq->Child("DataDefinition") : nullptr;
      if (!def || def->Size() < 16) continue;
      const uint8_t* d = def->GetData().data();
      // Unlike SameLabel, this compares all 16 bytes, the version byte included.
      if (std::memcmp(d, kPictureDef, 16) == 0) {
        s.m_videoPath = pathOf(url);
        s.m_separateVideo = 1;
        ++count;
      } else if (std::memcmp(d, kSoundDef, 16) == 0) {
        // The sound paths are bounded by their slots.
        if (s.m_soundPaths.size() < static_cast<size_t>(MxfParseState::kAudioNameSlots)) {
          s.m_soundPaths.push_back(pathOf(url));
          // Counted only when stored, so a sound track beyond the slots does not raise the result.
          ++count;
        }
      } else if (std::memcmp(d, kDataDef, 16) == 0) {
        s.m_dataPath = pathOf(url);
        ++count;
      }
    }
  }
  return count;
}

// A non-null result is an open file with at least one known partition. The caller must close it
// and clear m_mxfOpen; on failure both are done here.
std::shared_ptr<MXFFile> MxfOpenWithPartitions(MxfParseState& s)
{
  auto file = std::make_shared<MXFFile>();
  s.m_mxfOpen = file->Open(s.m_openPath);
  if (!s.m_mxfOpen) return nullptr;
  if (!file->GetRIP(1048576) || file->FileRIP().empty()) {
    file->Close();
    s.m_mxfOpen = false;
    return nullptr;
  }
  return file;
}

// Looks for separate media files when the header describes them. Returns -1 if the file or its
// partition list cannot be read, 0 if the layout does not fit, and otherwise the number of paths
// recorded.
int32_t MxfScanAs02MediaDir(MxfParseState& s)
{
  auto file = MxfOpenWithPartitions(s);
  if (!file) return -1;
  bool headerOnly = false;
  // The keys of the partition list are file offsets, so each one can be sought directly.
  // Partitions that cannot be reached or read are skipped.
  for (const auto& kv : file->FileRIP()) {
    if (s.Aborted()) break;
    if (file->Seek(kv.first) != 0) continue;
    auto p = file->ReadPartition();
    if (!p) continue;
    // Overwritten on each round, so the value of the last partition read remains.
    s.m_headerByteCount = p->GetUInt("HeaderByteCount");
    if (MxfUlText(p->Child("OperationalPattern"), "") == "[060e2b34.0401.0101.0d010201.01020f00]") s.m_op1b = 1;
    // A BodySID of 0 means the partition carries no essence. One such partition is enough.
    if (p->GetUInt("BodySID") == 0) headerOnly = true;
  }
  int32_t result = 0;
  // The loop left the file at another place, so the first partition is sought and read again. The
  // list cannot be empty here, because MxfOpenWithPartitions refuses an empty one.
  if (s.m_op1b && headerOnly && file->Seek(file->FileRIP().begin()->first) == 0) {
    if (auto first = file->ReadPartition()) result = MxfScanMediaDirLocators(s, first);
  }
  file->Close();
  s.m_mxfOpen = false;
  return result;
}
