// The write side: objects by dictionary name, header metadata with its
// implied Preface, content storage, essence container data and sequences,
// partitions, index segments and the random index pack. Every byte goes
// through the MXF write library's encoders.
#include "mxflib.h"
#include "messages.h"

#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "mxf.h"

namespace mxflib {

namespace {

::MXFFile* WF(void* p) { return static_cast<::MXFFile*>(p); }

mxfKey Key(const UL& u)
{
  mxfKey k;
  std::memcpy(k.octet, u.b, 16);
  return k;
}

// Stores the low n bytes of v with the highest first, so PutBE(p, 0x0102, 4) gives 00 00 01 02.
// Bits above n bytes are dropped without notice.
void PutBE(uint8_t* p, uint64_t v, int n)
{
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Zero means "no fixed-width number" and is what the setters test for. Timestamp and Rational are
// eight bytes wide but are no single number, so SetUInt refuses them although their width is not
// zero.
size_t TypeWidth(const std::string& t)
{
  if (t == "UInt8" || t == "Int8" || t == "Boolean") return 1;
  if (t == "UInt16" || t == "Int16") return 2;
  if (t == "UInt32" || t == "Int32") return 4;
  if (t == "UInt64" || t == "Int64" || t == "Timestamp" || t == "Rational") return 8;
  return 0;
}

// Used by Metadata::Write when an item has to be registered with the library. Several names share
// one library type, so this can't be turned round to get the name back; a name not listed goes in
// as plain bytes.
MXFItemType LibType(const std::string& t)
{
  if (t == "UInt8" || t == "Int8") return MXF_T_UINT8;
  if (t == "UInt16" || t == "Int16") return MXF_T_UINT16;
  if (t == "UInt32") return MXF_T_UINT32;
  if (t == "Int32") return MXF_T_INT32;
  if (t == "UInt64") return MXF_T_UINT64;
  if (t == "Int64") return MXF_T_INT64;
  if (t == "Boolean") return MXF_T_BOOLEAN;
  if (t == "Rational") return MXF_T_RATIONAL;
  if (t == "Timestamp") return MXF_T_TIMESTAMP;
  if (t == "Label") return MXF_T_UL;
  if (t == "UUID") return MXF_T_UUID;
  if (t == "UMID") return MXF_T_UMID;
  if (t == "UTF16") return MXF_T_UTF16;
  if (t == "StrongRef") return MXF_T_STRONGREF;
  if (t == "WeakRef") return MXF_T_WEAKREF;
  if (t == "RefArray" || t == "Int32Array" || t == "LabelBatch") return MXF_T_ARRAY;
  return MXF_T_BYTES;
}

// "30000/1001" gives 30000 and 1001, and "25" gives 25 over 1. Text left over after the number
// fails, and n and d are written only on success.
bool ParseRational(const std::string& text, int32_t& n, int32_t& d)
{
  char* end = nullptr;
  const long a = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  long b = 1;
  if (*end == '/') {
    const char* s = end + 1;
    b = std::strtol(s, &end, 10);
    if (end == s) return false;
  }
  if (*end) return false;
  n = int32_t(a);
  d = int32_t(b);
  return true;
}

// UTF-8 to UTF-16 big-endian (characters of the basic plane).
DataChunk Utf16(const std::string& s)
{
  DataChunk out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = uint8_t(s[i]);
    // The lead byte tells the length of the sequence, and the mask on the next line keeps its
    // payload bits. For C3 A9, n is 2, C3 & 1F is 3, and 3 << 6 | 29 gives E9, written as 00 E9.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > 1) c &= 0x3F >> (n - 1);
    // The bound on i + k stops a sequence cut off at the end of the text from reading past it.
    for (size_t k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (uint8_t(s[i + k]) & 0x3F);
    i += n;
    // A character above the basic plane would need a surrogate pair; it becomes the replacement
    // character U+FFFD, so that each character takes exactly two bytes.
    if (c > 0xFFFF) c = 0xFFFD;
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c));
  }
  return out;
}

void Timestamp(uint8_t out[8])
{
  mxfTimestamp t;
  mxf_get_timestamp_now(&t);
  // The layout is the eight-byte MXF timestamp: a big-endian year, then one byte each for month,
  // day, hour, minute, second and quarter milliseconds.
  out[0] = uint8_t(uint16_t(t.year) >> 8);
  out[1] = uint8_t(t.year);
  out[2] = t.month;
  out[3] = t.day;
  out[4] = t.hour;
  out[5] = t.min;
  out[6] = t.sec;
  out[7] = t.qmsec;
}

// "2024-03-05 10:20:30" gives 07 E8 03 05 0A 14 1E 00. All six numbers must be there, otherwise
// out stays untouched and UpdateGenerations falls back to its own time.
bool ParseTime(const std::string& text, uint8_t out[8])
{
  int y, mo, d, h, mi, s;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
  out[0] = uint8_t(y >> 8);
  out[1] = uint8_t(y);
  out[2] = uint8_t(mo);
  out[3] = uint8_t(d);
  out[4] = uint8_t(h);
  out[5] = uint8_t(mi);
  out[6] = uint8_t(s);
  out[7] = 0;
  return true;
}

// Partition kinds: byte 13 (2 header, 3 body, 4 footer) and 14 (status).
bool KindBytes(const std::string& kind, uint8_t& which, uint8_t& status)
{
  // Several names stand for the same pair: "Body" equals "ClosedCompleteBody" and "Footer" equals
  // "ClosedFooter". With an unknown name both outputs stay as they were.
  static const struct {
    const char* name;
    uint8_t which, status;
  } kKinds[] = {{"OpenHeader", 2, 1},          {"ClosedHeader", 2, 2},         {"OpenCompleteHeader", 2, 3},
                {"ClosedCompleteHeader", 2, 4}, {"OpenBody", 3, 1},             {"ClosedBody", 3, 2},
                {"OpenCompleteBody", 3, 3},     {"ClosedCompleteBody", 3, 4},   {"OpenBodyPartition", 3, 1},
                {"ClosedBodyPartition", 3, 2},  {"OpenCompleteBodyPartition", 3, 3},
                {"ClosedCompleteBodyPartition", 3, 4}, {"Body", 3, 4},           {"Footer", 4, 2},
                {"ClosedFooter", 4, 2},          {"CompleteFooter", 4, 4},        {"ClosedCompleteFooter", 4, 4}};
  for (const auto& k : kKinds)
    if (kind == k.name) {
      which = k.which;
      status = k.status;
      return true;
    }
  return false;
}

const UL kTimecodeDef(g_TimecodeDataDef_label.octet);
const UL kPictureDef(g_PictureDataDef_label.octet);
const UL kSoundDef(g_SoundDataDef_label.octet);

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

UL MakeUUID()
{
  uuid_t u;
  uuid_generate(u);
  return UL(u);
}

// The first half is the fixed prefix with byte 10 replaced by the type; the second half is a new
// UUID, so two calls with the same type still give different identities.
UMID MakeUMID(uint8_t type)
{
  static const uint8_t kPrefix[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                      0x01, 0x01, 0x0d, 0x20, 0x13, 0x00, 0x00, 0x00};
  UMID m;
  std::memcpy(m.b, kPrefix, 16);
  m.b[10] = type;
  const UL u = MakeUUID();
  std::memcpy(m.b + 16, u.b, 16);
  return m;
}

// Returns the number of bytes written, or 0 when the encoder refuses the length. The caller's
// buffer must have room for the size that mxf_ber_size picks.
size_t MakeBER(uint8_t* dst, uint64_t len, uint8_t size)
{
  const uint8_t n = mxf_ber_size(size, len);
  return mxf_write_buffer_fixed_l(dst, n, len) ? n : 0;
}

// The gap counts the whole filler: 16 bytes of key, 4 of length, then zeros. A gap of 100
// therefore carries a length of 80, and 20 is the smallest that can be made.
bool MakeFill(uint8_t* dst, size_t gap)
{
  if (gap < 20) return false;
  std::memcpy(dst, g_KLVFill_key.octet, 16);
  if (!mxf_write_buffer_fixed_l(dst + 16, 4, gap - 20)) return false;
  std::memset(dst + 20, 0, gap - 20);
  return true;
}

// Any character that is no hex digit separates bytes, so "06.0e.2b" and "060e2b" read alike.
// Exactly 16 whole bytes are needed, and out is written only then.
bool ParseLabel(const std::string& text, UL& out)
{
  uint8_t b[16];
  size_t n = 0;
  int half = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else {
      if (half >= 0) return false;  // single digits are not bytes
      continue;
    }
    // The first digit of a byte waits in half until the second comes: for "2b", half is 2 and then
    // 2 << 4 | 11 gives 2B. -1 marks that no digit is waiting.
    if (half < 0) {
      half = v;
    } else {
      if (n == 16) return false;
      b[n++] = uint8_t(half << 4 | v);
      half = -1;
    }
  }
  if (n != 16 || half >= 0) return false;
  out = UL(b);
  return true;
}

// ---------------------------------------------------------------------------
// Objects

MDObjectPtr MDObject::New(const std::string& typeName)
{
  // The second argument asks for the set of this name, since an item may have the same one. An
  // unknown name gives a null object, which callers have to test for.
  const WriteDef* d = WriteDictLookup(typeName, true);
  if (!d || d->type != "Set") {
    LibWarning("The MXF dictionary has no set \"%s\"", typeName.c_str());
    return nullptr;
  }
  auto o = std::make_shared<MDObject>();
  o->m_name = typeName;
  o->m_ul = d->key;
  // This identity is what references hold: MakeLink and AddLink copy it into the referring item,
  // and Metadata::Write hands the same one to the library.
  o->m_instance = MakeUUID();
  return o;
}

MDObjectPtr MDObject::ItemFor(const std::string& item, const WriteDef** def)
{
  const WriteDef* d = WriteDictLookup(item);
  if (!d || d->type == "Set") {
    LibWarning("The MXF dictionary has no item \"%s\" (set %s)", item.c_str(), m_name.c_str());
    return nullptr;
  }
  *def = d;
  // Children are matched by key and not by name, so an item set again is overwritten, and two
  // dictionary names with one key, such as "Gamma" and "CaptureGamma", share one child.
  for (const auto& c : m_children)
    if (c->m_ul == d->key) return c;
  auto c = std::make_shared<MDObject>();
  c->m_name = item;
  c->m_ul = d->key;
  c->m_tag = d->tag;
  m_children.push_back(c);
  return c;
}

bool MDObject::SetUInt(const std::string& item, uint64_t v)
{
  const WriteDef* d = nullptr;
  MDObjectPtr c = ItemFor(item, &d);
  if (!c) return false;
  // The dictionary type decides the width: 0x0102 is stored as 01 02 for a UInt16, while a UInt8
  // keeps only 02.
  const size_t w = TypeWidth(d->type);
  if (!w || d->type == "Rational" || d->type == "Timestamp") {
    LibWarning("Item \"%s\" of type %s takes no whole number", item.c_str(), d->type.c_str());
    return false;
  }
  c->m_value.assign(w, 0);
  PutBE(c->m_value.data(), v, int(w));
  return true;
}

// The dictionary type decides how the text is read: as a rational, a label or UUID, UTF-16 text, a
// whole number, or else as raw bytes.
bool MDObject::SetString(const std::string& item, const std::string& text)
{
  const WriteDef* d = nullptr;
  MDObjectPtr c = ItemFor(item, &d);
  if (!c) return false;
  if (d->type == "Rational") {
    int32_t n, den;
    if (!ParseRational(text, n, den)) {
      LibWarning("\"%s\" is no rational for item \"%s\"", text.c_str(), item.c_str());
      return false;
    }
    c->m_value.assign(8, 0);
    PutBE(c->m_value.data(), uint32_t(n), 4);
    PutBE(c->m_value.data() + 4, uint32_t(den), 4);
    return true;
  }
  if (d->type == "Label" || d->type == "UUID") {
    UL u;
    if (!ParseLabel(text, u)) {
      LibWarning("\"%s\" is no label for item \"%s\"", text.c_str(), item.c_str());
      return false;
    }
    c->m_value.assign(u.b, u.b + 16);
    return true;
  }
  if (d->type == "UTF16") {
    // An empty text is no item (a zero-length item is refused by readers).
    if (text.empty()) {
      // ItemFor has just found or made the child, so it is taken out again. This also means that
      // setting an empty text removes an earlier value.
      for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i] == c) m_children.erase(m_children.begin() + long(i));
      return true;
    }
    c->m_value = Utf16(text);
    return true;
  }
  if (TypeWidth(d->type) && d->type != "Timestamp") {
    char* end = nullptr;
    // Base 0 accepts decimal, "0x10" for 16 and octal with a leading zero. A negative number
    // passes through uint64_t in two's complement, and SetUInt then keeps the low bytes the type
    // needs.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || *end) return false;
    return SetUInt(item, uint64_t(v));
  }
  c->m_value.assign(text.begin(), text.end());
  return true;
}

// Takes bytes that are already encoded and doesn't compare them with the item's type. Longer
// values are refused because a local set item has a two-byte length field.
bool MDObject::SetValue(const std::string& item, const uint8_t* p, size_t n)
{
  const WriteDef* d = nullptr;
  MDObjectPtr c = ItemFor(item, &d);
  if (!c || n > 0xFFFF) return false;
  c->m_value.assign(p, p + n);
  return true;
}

// The links are what Metadata::Write follows to find objects. A target named only by its identity
// in an item, without a link, would not be written. Linking the same object twice keeps one entry
// and still succeeds.
bool MDObject::Link(const MDObjectPtr& target)
{
  if (!target) return false;
  for (const auto& l : m_links)
    if (l == target) return true;
  m_links.push_back(target);
  return true;
}

bool MDObject::MakeLink(const std::string& item, const MDObjectPtr& target)
{
  if (!target) return false;
  // A reference set again drops the object it named before.
  for (const auto& c : m_children)
    if (c->m_name == item && c->m_value.size() == 16)
      for (size_t i = 0; i < m_links.size(); ++i)
        if (std::memcmp(m_links[i]->m_instance.b, c->m_value.data(), 16) == 0) {
          m_links.erase(m_links.begin() + long(i));
          break;
        }
  // The old link has to be gone by now: it is found through the identity still stored in the item,
  // and this call overwrites that.
  if (!SetValue(item, target->m_instance.b, 16)) return false;
  return Link(target);
}

namespace {

// An array value is a four-byte count, a four-byte element size and then the elements. Two
// references give count 2, size 16 and 40 bytes in all. The value is changed in place inside the
// child.
bool Append(const MDObjectPtr& c, const uint8_t* el, uint32_t size)
{
  DataChunk& v = const_cast<DataChunk&>(c->GetData());
  // Anything shorter than the eight-byte head counts as no array yet. The first element also fixes
  // the element size in the head, so one array must hold elements of one size.
  if (v.size() < 8) {
    v.assign(8, 0);
    PutBE(v.data() + 4, size, 4);
  }
  uint32_t count = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
  // Tested before the count is raised, so a refused element leaves the array as it was. With
  // 16-byte elements the limit is 4095, which makes 65528 bytes.
  if (v.size() + size > 0xFFFF) return false;
  PutBE(v.data(), ++count, 4);
  v.insert(v.end(), el, el + size);
  return true;
}

}  // namespace

bool MDObject::AddLink(const std::string& arrayItem, const MDObjectPtr& target)
{
  const WriteDef* d = nullptr;
  MDObjectPtr c = target ? ItemFor(arrayItem, &d) : nullptr;
  if (!c) return false;
  // The reference goes in first, so a target that no longer fits in the array isn't linked either.
  return Append(c, target->m_instance.b, 16) && Link(target);
}

bool MDObject::AddUInt32(const std::string& arrayItem, uint32_t v)
{
  const WriteDef* d = nullptr;
  MDObjectPtr c = ItemFor(arrayItem, &d);
  if (!c) return false;
  uint8_t b[4];
  PutBE(b, v, 4);
  return Append(c, b, 4);
}

bool MDObject::AddLabel(const std::string& arrayItem, const UL& label)
{
  const WriteDef* d = nullptr;
  MDObjectPtr c = ItemFor(arrayItem, &d);
  return c && Append(c, label.b, 16);
}

// ---------------------------------------------------------------------------
// Packages, tracks, components

void Component::SetDuration(Length d)
{
  // The component and the sequence holding it carry the same length, so both are changed together.
  if (Object) Object->SetInt64("Duration", d);
  if (Sequence) Sequence->SetInt64("Duration", d);
}

// A clip names its source by package identity and track number, not by an object reference. Both
// are copied now, so a later change to the track doesn't reach the clip.
bool SourceClip::MakeLink(const TrackPtr& track, Position pos)
{
  if (!Object || !track) return false;
  return Object->SetValue("SourcePackageID", track->PackageID.b, 32) &&
         Object->SetUInt("SourceTrackID", track->TrackID) && Object->SetInt64("StartPosition", pos);
}

namespace {

MDObjectPtr NewComponent(const char* type, const Track& t, Length duration)
{
  MDObjectPtr c = MDObject::New(type);
  if (!c) return nullptr;
  c->SetValue("DataDefinition", t.DataDef.b, 16);
  c->SetInt64("Duration", duration);
  return c;
}

}  // namespace

SourceClipPtr Track::AddSourceClip(Length duration)
{
  auto c = std::make_shared<SourceClip>();
  c->Object = NewComponent("SourceClip", *this, duration);
  // Tested before the sequence is touched, so a failure leaves the track as it was.
  if (!c->Object) return nullptr;
  static const uint8_t kZero[32] = {};
  // Until SourceClip::MakeLink is called the clip starts at 0 and its source fields are filled
  // with zeros, so the items are present in any case.
  c->Object->SetInt64("StartPosition", 0);
  c->Object->SetValue("SourcePackageID", kZero, 32);
  c->Object->SetUInt("SourceTrackID", 0);
  c->Sequence = Sequence;
  Sequence->AddLink("StructuralComponents", c->Object);
  Sequence->SetInt64("Duration", duration);
  Components.push_back(c);
  return c;
}

// The start is a frame count at the rounded rate: at 25 frames per second, 90000 stands for
// 01:00:00:00. The rate has to be whole, for example 30 for 30000/1001.
TimecodeComponentPtr Track::AddTimecodeComponent(uint32_t fps, bool dropFrame, Position start, Length duration)
{
  auto c = std::make_shared<TimecodeComponent>();
  c->Object = NewComponent("TimecodeComponent", *this, duration);
  if (!c->Object) return nullptr;
  c->Object->SetUInt("RoundedTimecodeBase", fps);
  c->Object->SetInt64("StartTimecode", start);
  c->Object->SetUInt("DropFrame", dropFrame ? 1 : 0);
  c->Sequence = Sequence;
  Sequence->AddLink("StructuralComponents", c->Object);
  Sequence->SetInt64("Duration", duration);
  Components.push_back(c);
  return c;
}

TrackPtr Package::AddTrack(const UL& dataDef, uint32_t number, RationalValue editRate, const std::string& name, uint32_t id)
{
  auto t = std::make_shared<Track>();
  t->Object = MDObject::New("Track");
  t->Sequence = MDObject::New("Sequence");
  if (!t->Object || !t->Sequence) return nullptr;
  // An id of 0 asks for the next free one, one above the highest in use: with tracks 1, 2 and 5
  // the new track gets 6. An id given by the caller is taken without a look at the others.
  if (!id) {
    id = 1;
    for (const auto& o : Tracks) id = std::max(id, o->TrackID + 1);
  }
  t->TrackID = id;
  // Copied so that SourceClip::MakeLink needs only the track. The package's ID must therefore be
  // set before tracks are added.
  t->PackageID = ID;
  t->DataDef = dataDef;
  t->Object->SetUInt("TrackID", id);
  t->Object->SetString("TrackName", name);
  t->Object->SetUInt("TrackNumber", number);
  uint8_t r[8];
  PutBE(r, uint32_t(editRate.Numerator), 4);
  PutBE(r + 4, uint32_t(editRate.Denominator), 4);
  t->Object->SetValue("EditRate", r, 8);
  t->Object->SetInt64("Origin", 0);
  t->Object->MakeLink("Sequence", t->Sequence);
  t->Sequence->SetValue("DataDefinition", dataDef.b, 16);
  // -1 marks the length as unknown until a component is added or SetDuration is called.
  t->Sequence->SetInt64("Duration", -1);
  Object->AddLink("Tracks", t->Object);
  Tracks.push_back(t);
  return t;
}

TrackPtr Package::AddTimecodeTrack(RationalValue editRate, uint32_t id)
{
  return AddTrack(kTimecodeDef, 0, editRate, "Timecode Track", id);
}

TrackPtr Package::AddPictureTrack(uint32_t number, RationalValue editRate, uint32_t id)
{
  return AddTrack(kPictureDef, number, editRate, "Picture Track", id);
}

TrackPtr Package::AddSoundTrack(uint32_t number, RationalValue editRate, uint32_t id)
{
  return AddTrack(kSoundDef, number, editRate, "Sound Track", id);
}

// ---------------------------------------------------------------------------
// Header metadata

Metadata::Metadata()
{
  // One time is taken for the whole object, so the Preface and the packages agree;
  // UpdateGenerations uses it too when it gets no usable time.
  Timestamp(m_now);
  m_preface = MDObject::New("Preface");
  m_storage = MDObject::New("ContentStorage");
  // If the dictionary lacks one of the sets, the object stays incomplete; AddPackage returns null
  // without the storage, and Write fails unless both are there.
  if (!m_preface || !m_storage) return;
  m_preface->SetValue("LastModifiedDate", m_now, 8);
  m_preface->SetUInt("Version", 0x0102);
  m_preface->SetUInt("ObjectModelVersion", 1);
  m_preface->MakeLink("ContentStorage", m_storage);
}

// Keeps the order of first use and drops repeats. Both the Preface and the partition packs take
// their labels from this list.
void Metadata::AddEssenceType(const UL& ec)
{
  for (const UL& e : m_essence)
    if (e == ec) return;
  m_essence.push_back(ec);
}

void Metadata::UpdateGenerations(const MDObjectPtr& identification, const std::string& time)
{
  if (!identification || !m_preface) return;
  uint8_t when[8];
  // ParseTime leaves its output alone on failure, so an empty or unreadable time ends in the
  // creation time.
  if (time.empty() || !ParseTime(time, when)) std::memcpy(when, m_now, 8);
  const UL generation = MakeUUID();
  identification->SetValue("ThisGenerationUID", generation.b, 16);
  identification->SetValue("ModificationDate", when, 8);
  identification->SetString("Platform", "Lumrix (Linux)");
  // Each call appends a reference, so an identification should be passed only once; a second call
  // with the same object would list it twice.
  m_preface->AddLink("Identifications", identification);
  m_idents.push_back(identification);
}

// A bodySID of 0 says that the package has no essence in this file, and Write then makes no
// essence container data for it.
PackagePtr Metadata::AddPackage(const std::string& type, const std::string& name, const UMID& id, uint32_t bodySID)
{
  if (!m_storage) return nullptr;
  auto p = std::make_shared<Package>();
  p->Object = MDObject::New(type);
  if (!p->Object) return nullptr;
  p->ID = id;
  p->BodySID = bodySID;
  p->Object->SetValue("PackageUID", id.b, 32);
  p->Object->SetString("Name", name);
  p->Object->SetValue("PackageCreationDate", m_now, 8);
  p->Object->SetValue("PackageModifiedDate", m_now, 8);
  m_storage->AddLink("Packages", p->Object);
  m_packages.push_back(p);
  return p;
}

// Writes at the file's present position and may be called again, for example for the header and
// later the footer. Items computed here are set afresh each time, while the objects keep their
// identities.
bool Metadata::Write(void* libraryFile, uint32_t indexSID)
{
  ::MXFFile* f = static_cast<::MXFFile*>(libraryFile);
  if (!m_preface || !m_storage) return false;
  m_preface->SetValue("OperationalPattern", m_op.b, 16);
  {
    // The batches are made afresh: the labels may have grown.
    uint8_t head[8] = {0, 0, 0, 0, 0, 0, 0, 16};
    PutBE(head, m_essence.size(), 4);
    DataChunk batch(head, head + 8);
    for (const UL& e : m_essence) batch.insert(batch.end(), e.b, e.b + 16);
    m_preface->SetValue("EssenceContainers", batch.data(), batch.size());
    const uint8_t empty[8] = {0, 0, 0, 0, 0, 0, 0, 16};
    m_preface->SetValue("DMSchemes", empty, 8);
  }
  // The essence container data of the source packages with essence, made
  // once (their identities stay).
  for (const PackagePtr& p : m_packages) {
    if (!p->BodySID || p->Object->Name() != "SourcePackage") continue;
    MDObjectPtr ecd;
    // Looks for the container data made by an earlier call, matched by the 32 bytes of the package
    // identity. Without this a second write would add another object for the same essence.
    for (const auto& l : m_storage->Links())
      if (l->Name() == "EssenceContainerData") {
        const auto linked = l->Child(WriteDictLookup("LinkedPackageUID")->key);
        if (linked && std::memcmp(linked->GetData().data(), p->ID.b, 32) == 0) ecd = l;
      }
    if (!ecd) {
      ecd = MDObject::New("EssenceContainerData");
      if (!ecd) return false;
      ecd->SetValue("LinkedPackageUID", p->ID.b, 32);
      m_storage->AddLink("EssenceContainerData", ecd);
    }
    ecd->SetUInt("BodySID", p->BodySID);
    // The package's own IndexSID comes first, then the one passed in. With neither, an earlier
    // value stays: after a call with 2, a call with 0 still writes 2. Zero is stored only when
    // nothing was there.
    if (p->IndexSID) ecd->SetUInt("IndexSID", p->IndexSID);
    else if (indexSID) ecd->SetUInt("IndexSID", indexSID);
    else if (!ecd->Child(WriteDictLookup("IndexSID")->key)) ecd->SetUInt("IndexSID", 0);
  }

  // Every object reachable from the Preface, each once, parents first.
  std::vector<MDObject*> order;
  // An object may be reached through several links, and links may form a circle; the set makes
  // sure it is written once and that the walk ends.
  std::set<const MDObject*> seen;
  std::vector<MDObject*> stack = {m_preface.get()};
  while (!stack.empty()) {
    MDObject* o = stack.back();
    stack.pop_back();
    if (!seen.insert(o).second) continue;
    order.push_back(o);
    // Pushed in reverse so that they come off the stack in link order: for links A and B, B is
    // pushed first and A, with all it leads to, is handled before B.
    for (auto it = o->Links().rbegin(); it != o->Links().rend(); ++it) stack.push_back(it->get());
  }

  MXFDataModel* dm = nullptr;
  if (!mxf_load_data_model(&dm)) return false;
  // Items the library's baseline lacks join its model with their tags.
  const mxfKey baseSet = g_Preface_set_key;
  bool ok = true;
  for (MDObject* o : order)
    for (const auto& c : o->Children()) {
      const mxfKey k = Key(c->GetUL());
      // Items the library already defines keep its definition; only the others are registered,
      // with the tag and type from our dictionary.
      if (mxf_find_item_def(dm, &k)) continue;
      const WriteDef* d = WriteDictLookup(c->Name());
      if (!d) continue;
      ok = ok && mxf_register_item_def(dm, d->name.c_str(), &baseSet, &k, d->tag, LibType(d->type));
    }
  // This has to come after the last registration and before the header metadata is built on the
  // model.
  mxf_finalise_data_model(dm);
  MXFHeaderMetadata* hm = nullptr;
  ok = ok && mxf_create_header_metadata(&hm, dm);
  for (MDObject* o : order) {
    if (!ok) break;
    MXFMetadataSet* set = nullptr;
    const mxfKey key = Key(o->GetUL());
    mxfUUID uid;
    std::memcpy(uid.octet, o->InstanceUID().b, 16);
    // The set is created with the identity given here instead of a new one, because the references
    // in other objects already hold these 16 bytes.
    ok = mxf_add_read_set(hm, &key, &uid, &set);
    for (const auto& c : o->Children()) {
      if (!ok) break;
      const mxfKey k = Key(c->GetUL());
      ok = mxf_set_item(set, &k, c->GetData().data(), uint16_t(c->GetData().size()));
      if (!ok) LibError("Item %s of %s cannot be encoded", c->Name().c_str(), o->Name().c_str());
    }
  }
  ok = ok && mxf_write_header_metadata(f, hm);
  mxf_free_header_metadata(&hm);
  mxf_free_data_model(&dm);
  return ok;
}

// ---------------------------------------------------------------------------
// Partitions

Partition::Partition(const std::string& kind) : m_pos(0), m_packEnd(0)
{
  // Made before ChangeType is called, because that passes the key on to the pack object.
  m_pack = std::make_shared<MDObject>();
  if (!ChangeType(kind)) {
    LibWarning("Unknown partition kind \"%s\": a closed complete body partition is made", kind.c_str());
    ChangeType("ClosedCompleteBody");
  }
}

// The kind lives only in bytes 13 and 14 of the key: "ClosedCompleteHeader" puts 2 and 4 there. An
// unknown name returns false and leaves the partition as it was.
bool Partition::ChangeType(const std::string& kind)
{
  uint8_t which, status;
  if (!KindBytes(kind, which, status)) return false;
  mxfKey k = g_PartitionPack_prefix;
  k.octet[13] = which;
  k.octet[14] = status;
  m_kind = UL(k.octet);
  if (m_pack) m_pack->SetUL(m_kind);
  return true;
}

// The values are only kept here and reach the file the next time the partition is written.
// FooterPartition has no effect on a footer, which always records its own position.
bool Partition::SetUInt(const std::string& field, uint64_t v)
{
  if (field == "BodySID") m_bodySID = uint32_t(v);
  else if (field == "IndexSID") m_indexSID = uint32_t(v);
  else if (field == "BodyOffset") m_bodyOffset = v;
  else if (field == "FooterPartition") m_footer = v;
  else if (field == "KAGSize") SetKAG(v);
  else return false;
  return true;
}

// ---------------------------------------------------------------------------
// File

bool MXFFile::OpenNew(const std::string& path)
{
  Close();
  ::MXFFile* f = nullptr;
  if (!mxf_disk_file_create_new(path.c_str(), &f)) {
    // errno is read straight after the failed call, before anything else can change it.
    m_writeErrno = errno;
    return false;
  }
  m_wf = f;
  m_name = path;
  m_runIn = 0;
  m_writeErrno = 0;
  // The list of partitions belongs to one file. Entries left from an earlier one would end up in
  // the random index pack and in the previous-partition offsets.
  m_written.clear();
  return true;
}

void MXFFile::CloseWrite()
{
  if (!m_wf) return;
  // The file's error number has to be fetched before closing, since the handle is gone afterwards.
  // An error recorded earlier is not replaced.
  const int before = mxf_file_get_errno(WF(m_wf));
  if (!mxf_file_close(reinterpret_cast<::MXFFile**>(&m_wf)) && !m_writeErrno) m_writeErrno = before ? before : EIO;
  m_wf = nullptr;
}

int MXFFile::SeekWrite(Position pos)
{
  if (pos < 0 || !mxf_file_seek(WF(m_wf), pos, SEEK_SET)) {
    WriteFailed();
    return -1;
  }
  return 0;
}

Position MXFFile::TellWrite() const { return mxf_file_tell(WF(m_wf)); }

// Keeps the first error, because later ones are often only its consequences, and uses EIO when the
// library has no number. It returns false so that callers can end with it directly.
bool MXFFile::WriteFailed()
{
  if (!m_writeErrno) m_writeErrno = m_wf && mxf_file_get_errno(WF(m_wf)) ? mxf_file_get_errno(WF(m_wf)) : EIO;
  return false;
}

bool MXFFile::Write(const uint8_t* data, size_t n)
{
  if (!m_wf) return false;
  while (n) {
    // The library takes a 32-bit length, so big buffers go out in parts of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5. After a failure the parts before it are already in the file.
    const uint32_t part = n > 0x40000000u ? 0x40000000u : uint32_t(n);
    if (mxf_file_write(WF(m_wf), data, part) != part) return WriteFailed();
    data += part;
    n -= part;
  }
  return true;
}

bool MXFFile::Align(uint64_t kag, uint64_t minimum)
{
  if (!m_wf) return false;
  if (kag <= 1 && !minimum) return true;
  if (!kag) kag = 1;
  const uint64_t here = uint64_t(mxf_file_tell(WF(m_wf)));
  // Rounds up to the grid: at 1000 with a grid of 512 the target is 1024. With a minimum of 100
  // that gap of 24 is too small, so the loop below moves on to 1536.
  uint64_t target = (here + kag - 1) / kag * kag;
  // A filler needs at least its key and length. At 1020 the gap of 4 to 1024 can't hold one, so
  // the next grid line, 1536, is taken.
  const uint64_t smallest = mxf_min_fill_size(WF(m_wf));
  while (target - here < minimum || (target > here && target - here < smallest)) target += kag;
  if (target == here) return true;
  return mxf_fill_to_position(WF(m_wf), target) ? true : WriteFailed();
}

bool MXFFile::WritePartition(const PartitionPtr& p, bool withMetadata, uint64_t, uint64_t minSize)
{
  return WritePartitionImpl(p, nullptr, withMetadata, minSize);
}

bool MXFFile::WritePartitionWithIndex(const PartitionPtr& p, const DataChunk& index, bool withMetadata, uint64_t,
                                      uint64_t minSize)
{
  return WritePartitionImpl(p, &index, withMetadata, minSize);
}

// Writes at the present position: the pack with its byte counts still zero, then metadata, index
// and filler, and finally the pack again. A position already in m_written means a rewrite, which
// has to fit into the space used the first time.
bool MXFFile::WritePartitionImpl(const PartitionPtr& p, const DataChunk* index, bool withMetadata, uint64_t minSize)
{
  if (!m_wf || !p) return false;
  const uint64_t pos = uint64_t(mxf_file_tell(WF(m_wf)));
  MXFPartition mp;
  std::memset(&mp, 0, sizeof mp);
  mp.key = Key(p->m_kind);
  mp.majorVersion = 1;
  mp.minorVersion = 2;
  mp.kagSize = uint32_t(p->m_kag);
  mp.thisPartition = pos;
  // The last lower position wins, which relies on the list being walked in rising order. With
  // partitions at 0 and 4096, a new one at 9000 gets 4096 as its previous partition.
  for (const auto& w : m_written)
    if (uint64_t(w.first) < pos) mp.previousPartition = uint64_t(w.first);
  // A footer points to itself. The other kinds use the stored value, so a header written before
  // the footer's place is known has to be written again afterwards.
  mp.footerPartition = p->m_kind.b[13] == MXF_FOOTER_PARTITION ? pos : p->m_footer;
  // The pack names an IndexSID only when the partition carries an index; the header metadata still
  // gets the stored one below.
  mp.indexSID = index ? p->m_indexSID : 0;
  mp.bodyOffset = p->m_bodyOffset;
  mp.bodySID = p->m_bodySID;
  if (p->m_md) {
    mp.operationalPattern = Key(p->m_md->GetOP());
    for (const UL& e : p->m_md->EssenceTypes()) {
      const mxfUL label = Key(e);
      if (!mxf_append_partition_esscont_label(&mp, &label)) return false;
    }
  }
  const auto again = m_written.find(Position(pos));
  if (!mxf_write_partition_pack(WF(m_wf), &mp)) return WriteFailed();
  const bool metadata = withMetadata && p->m_md, indexed = index && !index->empty();
  // What follows a pack starts on the KAG grid (the essence of a bare
  // body partition too).
  if (!metadata && !indexed && !Align(p->m_kag)) return false;
  if (metadata) {
    const uint64_t start = uint64_t(mxf_file_tell(WF(m_wf)));
    if (!p->m_md->Write(WF(m_wf), p->m_indexSID) || !Align(p->m_kag)) return WriteFailed();
    // Measured after the alignment, so the filler behind the metadata is part of the count. The
    // index count below works the same way.
    mp.headerByteCount = uint64_t(mxf_file_tell(WF(m_wf))) - start;
  }
  if (indexed) {
    const uint64_t start = uint64_t(mxf_file_tell(WF(m_wf)));
    if (!Write(*index) || !Align(p->m_kag)) return false;
    mp.indexByteCount = uint64_t(mxf_file_tell(WF(m_wf))) - start;
  }
  uint64_t end = uint64_t(mxf_file_tell(WF(m_wf)));
  // The minimum counts from the start of the pack. With pos 0, end 6000 and a minimum of 16384,
  // 10384 bytes of filler follow, leaving room for a later rewrite with more metadata.
  uint64_t target = std::max(end, pos + minSize);
  if (again != m_written.end()) {
    if (again->second.end < end) {
      LibError("Partition at %llu rewritten larger than first (%llu bytes, %llu before)", (unsigned long long)pos,
               (unsigned long long)(end - pos), (unsigned long long)(again->second.end - pos));
      return false;
    }
    // A rewrite has to end exactly where the first writing did, since what follows is already in
    // the file; the minimum size no longer matters.
    target = again->second.end;
  }
  if (target > end) {
    // A gap too small for a filler can be widened on the first writing: with a grid of 512 a gap
    // of 10 becomes 522. On a rewrite the end is fixed, so that fails.
    if (target - end < mxf_min_fill_size(WF(m_wf))) {
      if (again != m_written.end()) return false;
      target += std::max<uint64_t>(p->m_kag, mxf_min_fill_size(WF(m_wf)));
    }
    // The filler then goes into the index count if there is an index, otherwise into the header
    // count; a reader skipping by these counts would else stop short of the end.
    if (!mxf_fill_to_position(WF(m_wf), target)) return WriteFailed();
    (indexed ? mp.indexByteCount : mp.headerByteCount) += target - end;
    end = target;
  }
  // The pack again, with the byte counts now known.
  if (!mxf_file_seek(WF(m_wf), int64_t(pos), SEEK_SET) || !mxf_write_partition_pack(WF(m_wf), &mp) ||
      !mxf_file_seek(WF(m_wf), int64_t(end), SEEK_SET))
    return WriteFailed();
  // Entered only after everything has been written. The key is the position, so a rewrite replaces
  // its entry and the random index pack lists the partition once.
  m_written[Position(pos)] = Written{mp.bodySID, end};
  return true;
}

// Built from the partitions recorded by WritePartitionImpl, so it has to be called after the last
// of them; the random index pack stands at the very end of an MXF file.
bool MXFFile::WriteRIP()
{
  if (!m_wf) return false;
  MXFFilePartitions* list = nullptr;
  if (!mxf_create_file_partitions(&list)) return false;
  bool ok = true;
  for (const auto& w : m_written) {
    MXFPartition* mp = nullptr;
    if (!(ok = mxf_append_new_partition(list, &mp))) break;
    mp->thisPartition = uint64_t(w.first);
    mp->bodySID = w.second.bodySID;
  }
  ok = ok && mxf_write_rip(WF(m_wf), list);
  mxf_free_file_partitions(&list);
  return ok ? true : WriteFailed();
}

// ---------------------------------------------------------------------------
// Index tables

IndexTablePtr IndexManager::MakeIndex() const
{
  auto t = std::make_shared<IndexTable>();
  t->m_w.bodySID = m_bodySID;
  t->m_w.indexSID = m_indexSID;
  // A size other than zero means that every edit unit has the same length, and WriteIndex then
  // writes no entries.
  t->m_w.editUnitByteCount = m_elementSize;
  t->m_w.rateNum = m_rate.Numerator;
  t->m_w.rateDen = m_rate.Denominator;
  return t;
}

void IndexTable::AddIndexEntry(int8_t temporalOffset, int8_t keyFrameOffset, uint8_t flags, uint64_t streamOffset,
                               const std::vector<uint32_t>& sliceOffsets)
{
  // The first entry fixes the slice count for the whole table. Later entries are cut or filled
  // with zeros to match, which keeps the flat slice list regular: with a count of 2, the slices of
  // entry 3 are at 6 and 7.
  if (m_w.entries.empty()) m_w.sliceCount = uint8_t(std::min<size_t>(sliceOffsets.size(), MXF_MAX_SLICES));
  IndexEntry e;
  e.TemporalOffset = temporalOffset;
  e.KeyFrameOffset = keyFrameOffset;
  e.Flags = flags;
  e.StreamOffset = streamOffset;
  m_w.entries.push_back(e);
  for (uint8_t i = 0; i < m_w.sliceCount; ++i) m_w.slices.push_back(i < sliceOffsets.size() ? sliceOffsets[i] : 0);
}

// The segment is encoded into a memory file and copied back into out. On failure out is empty and
// the result is 0. Each call gives the segment a new identity, so two results for the same table
// differ.
size_t IndexTable::WriteIndex(DataChunk& out) const
{
  out.clear();
  MXFIndexTableSegment* s = nullptr;
  ::MXFFile* mem = nullptr;
  if (!mxf_create_index_table_segment(&s) || !s) return 0;
  bool ok = mxf_mem_file_open_new(&mem);
  mxf_generate_uuid(&s->instanceUID);
  s->indexEditRate = {m_w.rateNum, m_w.rateDen};
  s->indexStartPosition = m_w.start;
  // With constant edit units the length can't be counted from entries, so the stored duration is
  // used; otherwise it is the number of entries.
  s->indexDuration = m_w.editUnitByteCount ? m_w.duration : int64_t(m_w.entries.size());
  s->editUnitByteCount = m_w.editUnitByteCount;
  s->indexSID = m_w.indexSID;
  s->bodySID = m_w.bodySID;
  s->sliceCount = m_w.sliceCount;
  for (const DeltaEntry& d : m_w.delta)
    ok = ok && mxf_add_delta_entry(s, d.PosTableIndex, d.Slice, d.ElementDelta);
  const uint32_t n = m_w.editUnitByteCount ? 0 : uint32_t(m_w.entries.size());
  // The segment header already announces how many entries follow, so exactly n of them have to be
  // written after it.
  ok = ok && mxf_write_index_table_segment_header(mem, s, n);
  for (uint32_t i = 0; ok && i < n; ++i) {
    MXFIndexEntry e;
    std::memset(&e, 0, sizeof e);
    e.temporalOffset = m_w.entries[i].TemporalOffset;
    e.keyFrameOffset = m_w.entries[i].KeyFrameOffset;
    e.flags = m_w.entries[i].Flags;
    e.streamOffset = m_w.entries[i].StreamOffset;
    e.sliceCount = m_w.sliceCount;
    for (uint8_t k = 0; k < m_w.sliceCount; ++k) e.sliceOffset[k] = m_w.slices[size_t(i) * m_w.sliceCount + k];
    ok = mxf_write_index_entry(mem, &e);
  }
  if (ok) {
    const int64_t size = mxf_file_tell(mem);
    out.resize(size_t(size));
    ok = mxf_file_read_back(mem, 0, out.data(), uint32_t(size)) == uint32_t(size);
  }
  mxf_file_close(&mem);
  mxf_free_index_table_segment(&s);
  if (!ok) out.clear();
  return out.size();
}

}  // namespace mxflib
