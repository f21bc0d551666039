#include "omfmodel.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>

// The OMF Interchange 2.1 class model over the container: a header (class
// HEAD) listing the mobs, the media data and the data-kind definitions;
// mobs of class MMOB (master), CMOB (composition) and SMOB (file and tape
// mobs, told apart by their descriptor); mob slots (MSLT) with a track
// description (TRKD) and a segment (SCLP, TCCP, FILL, SEQU); media
// descriptors CDCI, RGBA, JPED, TIFD, AIFD, WAVD and MDTP with DOS and UNIX
// locators; comments as string attributes; media data IDAT, JPEG, TIFF,
// AIFC and WAVE. Object references are keys that the value's Bento
// reference list maps to objects (read also as plain object ids where a
// value has no list); reference arrays carry a 16-bit count. What OMF has no property for (the
// stored pictures' four-character code, AVR field details, the exact codec
// name, a field order) goes in properties of our own under "OMFI:KVMF:",
// which other readers pass over.

namespace omf {

namespace {

const char kClassId[] = "omfi:ClassID";
const char kString[] = "omfi:String";
const char kUid[] = "omfi:UID";
const char kRational[] = "omfi:Rational";
const char kRefs[] = "omfi:ObjRefArray";
const char kRef[] = "omfi:ObjRef";
const char kData[] = "omfi:DataValue";
const char kUInt32[] = "omfi:UInt32";
const char kInt32[] = "omfi:Int32";
const char kUInt16[] = "omfi:UInt16";
const char kInt16[] = "omfi:Int16";
const char kBool[] = "omfi:Boolean";
const char kUniqueName[] = "omfi:UniqueName";
const char kVersion[] = "omfi:VersionType";
const char kTimeStamp[] = "omfi:TimeStamp";
const char kLayout[] = "omfi:LayoutType";
const char kInt32Array[] = "omfi:Int32Array";
const char kPos32Array[] = "omfi:Position32Array";
const char kCompCodes[] = "omfi:CompCodeArray";
const char kCompSizes[] = "omfi:CompSizeArray";
const char kAttrKind[] = "omfi:AttrKind";
const char kJpegTable[] = "omfi:JPEGTableIDType";
const char kSiting[] = "omfi:ColorSitingType";

// omfi:LayoutType as files store it (0 full frame, 1 separate fields, 2 one
// field, 3 mixed fields) is one less than the frame layout the calls use
// (0 none, 1 full frame, 2 separate fields, 3 one field, 4 mixed fields).
int32_t layoutFromFile(int64_t v) { return v >= 0 && v <= 3 ? int32_t(v) + 1 : 0; }
int64_t layoutToFile(int32_t layout) { return layout >= 2 && layout <= 4 ? layout - 1 : 0; }

const char kClassProp[] = "OMFI:OOBJ:ObjClass";
// OMF 1.0 names an object's class by this property, of type omfi:ObjectTag.
const char kObjIdProp[] = "OMFI:ObjID";
const char kObjectTag[] = "omfi:ObjectTag";
const char kExactRate[] = "omfi:ExactEditRate";
// Samples are written before the file mob that owns them may exist; they
// get their class's property name at finish().
const char kPendingSamples[] = "OMFI:KVMF:Samples";

constexpr uint32_t kSmallLimit = 1u << 16;   // names, comments, scalars
constexpr uint32_t kArrayLimit = 1u << 26;   // frame indexes and reference lists
constexpr size_t kMaxMobs = 4096;
constexpr size_t kMaxTracks = 1024;
constexpr int kMaxDepth = 8;                 // sequences inside sequences
// Segments read in all: lists that name one sequence many times over must
// not make the walk of a small file endless.
constexpr size_t kMaxSegments = 1u << 20;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
void putN(std::vector<uint8_t>& o, uint64_t v, int n)
{
  for (int i = n - 1; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}
void putLe(std::vector<uint8_t>& o, uint64_t v, int n)
{
  for (int i = 0; i < n; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
void put32(std::vector<uint8_t>& o, uint32_t v) { putN(o, v, 4); }
void tag(std::vector<uint8_t>& o, const char* t) { o.insert(o.end(), t, t + 4); }

std::string fourcc(uint32_t v)
{
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(char(v >> sh));
  return s;
}

// The header of a sound file as the descriptors' summaries hold it: AIFF-C
// (big-endian) or RIFF/WAVE, sized for `frames` sample frames.
std::vector<uint8_t> soundSummary(bool aiff, uint32_t rate, int32_t bits, int32_t channels, int64_t frames)
{
  const uint32_t bytes = uint32_t((bits + 7) / 8), align = bytes * uint32_t(channels);
  const uint64_t data = uint64_t(frames) * align;
  std::vector<uint8_t> o;
  if (!aiff) {
    tag(o, "RIFF");
    putLe(o, uint32_t(std::min<uint64_t>(0xFFFFFFFFu, 36 + data)), 4);
    tag(o, "WAVE");
    tag(o, "fmt ");
    putLe(o, 16, 4);
    putLe(o, 1, 2);
    putLe(o, uint32_t(channels), 2);
    putLe(o, rate, 4);
    putLe(o, rate * align, 4);
    putLe(o, align, 2);
    putLe(o, uint32_t(bits), 2);
    tag(o, "data");
    putLe(o, uint32_t(std::min<uint64_t>(0xFFFFFFFFu, data)), 4);
    return o;
  }
  tag(o, "FORM");
  put32(o, uint32_t(std::min<uint64_t>(0xFFFFFFFFu, 4 + 12 + 8 + 24 + 16 + data)));
  tag(o, "AIFC");
  tag(o, "FVER");
  put32(o, 4);
  put32(o, 0xA2805140u); // AIFF-C version 1
  tag(o, "COMM");
  put32(o, 24);
  putN(o, uint32_t(channels), 2);
  put32(o, uint32_t(frames));
  putN(o, uint32_t(bits), 2);
  // The rate as an 80-bit extended number.
  if (!rate) {
    putN(o, 0, 2), putN(o, 0, 8);
  } else {
    int exp = 31;
    uint64_t m = rate;
    while (!(m & 0x80000000u)) m <<= 1, --exp;
    putN(o, uint64_t(16383 + exp), 2);
    putN(o, m << 32, 8);
  }
  tag(o, "NONE");
  o.push_back(0), o.push_back(0); // empty compression name, padded
  tag(o, "SSND");
  put32(o, uint32_t(std::min<uint64_t>(0xFFFFFFFFu, 8 + data)));
  put32(o, 0), put32(o, 0);
  return o;
}

// Channels and bits of a summary; false when it is neither header.
bool readSummary(const std::vector<uint8_t>& b, bool aiff, int32_t* bits, int32_t* channels)
{
  if (b.size() < 12) return false;
  const uint8_t* p = b.data();
  if (aiff ? (memcmp(p, "FORM", 4) || (memcmp(p + 8, "AIFC", 4) && memcmp(p + 8, "AIFF", 4)))
           : (memcmp(p, "RIFF", 4) || memcmp(p + 8, "WAVE", 4)))
    return false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t n = aiff ? be32(p + at + 4) : le32(p + at + 4);
    const uint8_t* c = p + at + 8;
    if (aiff && !memcmp(p + at, "COMM", 4) && n >= 18 && at + 8 + 18 <= b.size()) {
      *channels = int32_t(uint32_t(c[0]) << 8 | c[1]);
      *bits = int32_t(uint32_t(c[6]) << 8 | c[7]);
      return true;
    }
    if (!aiff && !memcmp(p + at, "fmt ", 4) && n >= 16 && at + 8 + 16 <= b.size()) {
      *channels = int32_t(uint32_t(c[3]) << 8 | c[2]);
      *bits = int32_t(uint32_t(c[15]) << 8 | c[14]);
      return true;
    }
    if (n > b.size()) break;
    at += 8 + n + (n & 1);
  }
  return false;
}

// The descriptor class of a codec, and the class and sample property of
// its media data.
const char* descriptorClass(const Descriptor& d)
{
  const std::string& c = d.codec;
  if (c == "TAPE") return "MDTP";
  if (c == "AIFC") return "AIFD";
  if (c == "WAVE") return "WAVD";
  if (c == "RGBA") return "RGBA";
  if (c == "TIFF") return "TIFD";
  if (c == "JPEG" || c == "CODEC_AVID_JFIF_VIDEO" || c == "MSM JPEG Codec" || c.rfind("AJPG", 0) == 0) return "JPED";
  return "CDCI"; // CDCI, DV and other component-video pictures
}
// The codec a descriptor class names by itself (no codec property needed).
std::string classCodec(const std::string& cls)
{
  if (cls == "MDTP" || cls == "MDFM") return "TAPE";
  if (cls == "AIFD") return "AIFC";
  if (cls == "WAVD") return "WAVE";
  if (cls == "TIFD") return "TIFF";
  if (cls == "JPED") return "JPEG";
  return cls;
}
struct DataClass {
  const char* cls;
  const char* prop;
};
DataClass dataClass(const std::string& codec)
{
  if (codec == "AIFC") return {"AIFC", "OMFI:AIFC:AudioData"};
  if (codec == "WAVE") return {"WAVE", "OMFI:WAVE:AudioData"};
  if (codec == "TIFF") return {"TIFF", "OMFI:TIFF:ImageData"};
  Descriptor d;
  d.codec = codec;
  if (!strcmp(descriptorClass(d), "JPED")) return {"JPEG", "OMFI:IDAT:ImageData"};
  return {"IDAT", "OMFI:IDAT:ImageData"};
}
bool isPictureClass(const std::string& cls)
{
  return cls == "CDCI" || cls == "RGBA" || cls == "JPED" || cls == "TIFD" || cls == "DIDD";
}

const char* segmentClass(Segment s)
{
  switch (s) {
  case Segment::SourceClip: return "SCLP";
  case Segment::Timecode: return "TCCP";
  case Segment::Fill: return "FILL";
  case Segment::Sequence: return "SEQU";
  }
  return "FILL";
}

// Writes the properties of one object.
struct Out {
  bento::Writer& w;
  uint32_t obj;
  bool ok = true;
  void bytes(const char* prop, const char* type, const std::vector<uint8_t>& b)
  {
    ok = w.add(obj, prop, type, b.data(), uint32_t(b.size())) && ok;
  }
  void num(const char* prop, const char* type, int64_t v, int n)
  {
    std::vector<uint8_t> b;
    putN(b, uint64_t(v), n);
    bytes(prop, type, b);
  }
  void u32(const char* prop, uint32_t v) { num(prop, kUInt32, v, 4); }
  void i32(const char* prop, int32_t v) { num(prop, kInt32, v, 4); }
  // Lengths and positions: 32 bits when they fit.
  void length(const char* prop, int64_t v, bool position)
  {
    const bool small = v >= INT32_MIN && v <= INT32_MAX;
    num(prop, position ? (small ? "omfi:Position32" : "omfi:Position64") : (small ? "omfi:Length32" : "omfi:Length64"), v,
        small ? 4 : 8);
  }
  void str(const char* prop, const std::string& s, const char* type = kString)
  {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    bytes(prop, type, b);
  }
  void uid(const char* prop, const MobId& id)
  {
    std::vector<uint8_t> b;
    put32(b, id.prefix);
    put32(b, id.major);
    put32(b, id.minor);
    bytes(prop, kUid, b);
  }
  void rational(const char* prop, const Rational& r)
  {
    std::vector<uint8_t> b;
    put32(b, uint32_t(r.num));
    put32(b, uint32_t(r.den));
    bytes(prop, kRational, b);
  }
  // References hold keys (1 to n) that the value's reference list turns
  // into objects, as Bento keeps them. OMF 1.0 files give each reference
  // 8 bytes (the key, then 4 zero bytes), OMF 2 files 4.
  void key(std::vector<uint8_t>& b, uint32_t k) const
  {
    put32(b, k);
    if (v1) put32(b, 0);
  }
  void ref(const char* prop, uint32_t to)
  {
    std::vector<uint8_t> b;
    key(b, to ? 1 : 0);
    bytes(prop, kRef, b);
    if (to) ok = w.setReferences(obj, prop, {to}) && ok;
  }
  void refs(const char* prop, const std::vector<uint32_t>& to)
  {
    std::vector<uint8_t> b;
    putN(b, to.size(), 2);
    for (size_t k = 0; k < to.size(); ++k) key(b, uint32_t(k + 1));
    bytes(prop, kRefs, b);
    if (!to.empty()) ok = w.setReferences(obj, prop, to) && ok;
  }
  void words(const char* prop, const char* type, const std::vector<uint32_t>& v)
  {
    std::vector<uint8_t> b;
    b.reserve(v.size() * 4);
    for (uint32_t x : v) put32(b, x);
    bytes(prop, type, b);
  }
  void stamp(const char* prop)
  {
    std::vector<uint8_t> b;
    put32(b, uint32_t(time(nullptr)));
    b.push_back(1); // GMT
    bytes(prop, kTimeStamp, b);
  }
  // The 1.0 object model names an object's class by OMFI:ObjID.
  bool v1 = false;
  void cls(const char* c)
  {
    bytes(v1 ? kObjIdProp : kClassProp, v1 ? kObjectTag : kClassId, std::vector<uint8_t>(c, c + 4));
  }
};

// Reads the properties of one object; the first failure is kept.
struct In {
  const bento::ReadAt& read;
  const bento::Toc& toc;
  uint32_t obj;
  std::string* error;
  bool ok = true;

  std::string where() const { return "object " + std::to_string(obj); }
  // Values are in the file's byte order (the header's OMFI:HEAD:ByteOrder).
  uint32_t u32(const uint8_t* p) const { return toc.littleEndian ? le32(p) : be32(p); }
  uint32_t u16(const uint8_t* p) const { return toc.littleEndian ? uint32_t(p[1]) << 8 | p[0] : uint32_t(p[0]) << 8 | p[1]; }
  bool fail(const std::string& why)
  {
    if (ok) *error = why;
    ok = false;
    return false;
  }
  bool has(const char* prop) const { return toc.find(obj, prop) != nullptr; }
  // The bytes of a property whose type is one of `types` (null: any).
  bool raw(const char* prop, std::initializer_list<const char*> types, std::vector<uint8_t>* out, uint32_t limit,
           bool required = false)
  {
    out->clear();
    const bento::Value* v = toc.find(obj, prop);
    if (!v) {
      if (required) fail(where() + " has no " + prop);
      return false;
    }
    bool typed = types.size() == 0;
    for (const char* t : types) typed = typed || v->type == t;
    if (!typed) return fail(std::string(prop) + " of " + where() + " is of type " + v->type);
    std::string why;
    if (!bento::readValue(read, *v, out, limit, &why)) return fail(std::string(prop) + " of " + where() + ": " + why);
    return true;
  }
  // An integer of 1, 2, 4 or 8 bytes, whatever its OMF type says of sign.
  int64_t num(const char* prop, bool required = false, int64_t dflt = 0)
  {
    std::vector<uint8_t> b;
    if (!raw(prop, {}, &b, 16, required)) return dflt;
    const bento::Value* v = toc.find(obj, prop);
    // OMF 1.0 spells its unsigned types omfi:ULong, omfi:UShort.
    const bool unsig = v->type.rfind("omfi:U", 0) == 0 || v->type == kBool || v->type == kLayout;
    if (b.size() != 1 && b.size() != 2 && b.size() != 4 && b.size() != 8) {
      fail(std::string(prop) + " of " + where() + " has " + std::to_string(b.size()) + " bytes");
      return dflt;
    }
    uint64_t u = 0;
    if (toc.littleEndian) std::reverse(b.begin(), b.end());
    for (uint8_t x : b) u = u << 8 | x;
    if (!unsig && b.size() < 8 && (b[0] & 0x80)) u |= ~uint64_t(0) << (8 * b.size());
    return int64_t(u);
  }
  int32_t i32(const char* prop, bool required = false, int32_t dflt = 0)
  {
    const int64_t v = num(prop, required, dflt);
    if (v < INT32_MIN || v > int64_t(UINT32_MAX)) {
      fail(std::string(prop) + " of " + where() + " is out of range");
      return dflt;
    }
    return int32_t(v);
  }
  MobId uid(const char* prop, bool required = false)
  {
    std::vector<uint8_t> b;
    if (!raw(prop, {kUid}, &b, 16, required)) return MobId{};
    if (b.size() != 12) {
      fail(std::string(prop) + " of " + where() + " is not a mob id");
      return MobId{};
    }
    return MobId{u32(b.data()), u32(b.data() + 4), u32(b.data() + 8)};
  }
  Rational rational(const char* prop, bool required = false)
  {
    std::vector<uint8_t> b;
    if (!raw(prop, {kRational, kExactRate}, &b, 16, required)) return Rational{};
    if (b.size() != 8) {
      fail(std::string(prop) + " of " + where() + " is not a rational");
      return Rational{};
    }
    return Rational{int32_t(u32(b.data())), int32_t(u32(b.data() + 4))};
  }
  std::string str(const char* prop, bool required = false)
  {
    std::vector<uint8_t> b;
    if (!raw(prop, {kString, kUniqueName, "omfi:ClassID"}, &b, kSmallLimit, required)) return std::string();
    std::string s(b.begin(), b.end());
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
  }
  // The object a reference stands for: through the value's reference list
  // when it has one (key 0 is no object), else the key is the object's id.
  uint32_t resolve(const char* prop, uint32_t key)
  {
    const bento::Value* v = toc.find(obj, prop);
    if (!v || !v->refList || key == 0) return key;
    auto it = v->refs.find(key);
    if (it == v->refs.end()) {
      fail(std::string(prop) + " of " + where() + " holds key " + std::to_string(key) + " that its reference list lacks");
      return 0;
    }
    return it->second;
  }
  // The key of a reference of 4 or 8 bytes. In 8 bytes (OMF 1.0 files) it
  // is one word and the other is 0: a 64-bit key in the file's byte order
  // reads the same way.
  uint32_t key(const uint8_t* p, size_t width) const
  {
    if (width == 4) return u32(p);
    const uint32_t first = u32(p), second = u32(p + 4);
    return first ? first : second;
  }
  uint32_t ref(const char* prop, bool required = false)
  {
    std::vector<uint8_t> b;
    if (!raw(prop, {kRef}, &b, 16, required)) return 0;
    if (b.size() != 4 && b.size() != 8) {
      fail(std::string(prop) + " of " + where() + " is not a reference");
      return 0;
    }
    return resolve(prop, key(b.data(), b.size()));
  }
  // A 16-bit count, then the references, 4 or 8 bytes each as the value's
  // size says.
  std::vector<uint32_t> refs(const char* prop, bool required = false)
  {
    std::vector<uint8_t> b;
    std::vector<uint32_t> out;
    if (!raw(prop, {kRefs}, &b, kArrayLimit, required)) return out;
    const size_t n = b.size() >= 2 ? size_t(u16(b.data())) : 0;
    const size_t width = n && b.size() == 2 + 8 * n ? 8 : 4;
    if (b.size() < 2 || b.size() != 2 + width * n) {
      fail(std::string(prop) + " of " + where() + " is not a list of references");
      return out;
    }
    for (size_t i = 0; i < n && ok; ++i) out.push_back(resolve(prop, key(b.data() + 2 + width * i, width)));
    return out;
  }
  std::vector<uint32_t> words(const char* prop, std::initializer_list<const char*> types)
  {
    std::vector<uint8_t> b;
    std::vector<uint32_t> out;
    if (!raw(prop, types, &b, kArrayLimit)) return out;
    if (b.size() % 4) {
      fail(std::string(prop) + " of " + where() + " is not a list of words");
      return out;
    }
    out.resize(b.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = u32(b.data() + 4 * i);
    return out;
  }
  std::string cls()
  {
    std::vector<uint8_t> b;
    const char* prop = has(kClassProp) || !has(kObjIdProp) ? kClassProp : kObjIdProp;
    if (!raw(prop, {kClassId, kObjectTag}, &b, 16, true)) return std::string();
    if (b.size() != 4) {
      fail("the class of " + where() + " is not four characters");
      return std::string();
    }
    return std::string(b.begin(), b.end());
  }
};

// What a TIFF header and its first directory say of uniform pictures: the
// size, and where the first picture's strips start and how many bytes they
// hold (they must follow each other). Only uncompressed 8-bit RGB is
// taken; anything else is refused with the reason.
struct TiffSummary {
  int32_t width = 0, height = 0;
  uint64_t first = 0, bytes = 0;
};
bool readTiffSummary(const std::vector<uint8_t>& b, TiffSummary* t, std::string* why)
{
  if (b.size() < 8 || !((b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) ||
                        (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0)))
    return *why = "is not a TIFF header", false;
  const bool le = b[0] == 'I';
  const auto get = [&](size_t at, int n) -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = le ? v | uint32_t(b[at + size_t(i)]) << (8 * i) : v << 8 | b[at + size_t(i)];
    return v;
  };
  const size_t ifd = get(4, 4);
  if (ifd > b.size() || b.size() - ifd < 2) return *why = "has its directory outside it", false;
  const size_t n = get(ifd, 2);
  if ((b.size() - ifd - 2) / 12 < n) return *why = "has a directory of " + std::to_string(n) + " entries past its end", false;
  // Values of an entry: SHORT (3) or LONG (4), in the entry when they fit.
  const auto values = [&](size_t e, std::vector<uint32_t>* out) {
    const uint32_t type = get(e + 2, 2), count = get(e + 4, 4);
    const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (!size || !count || count > (1u << 16)) return false;
    size_t at = e + 8;
    if (uint64_t(count) * uint32_t(size) > 4) {
      at = get(e + 8, 4);
      if (at > b.size() || (b.size() - at) / uint32_t(size) < count) return false;
    }
    out->clear();
    for (uint32_t i = 0; i < count; ++i) out->push_back(get(at + i * uint32_t(size), size));
    return true;
  };
  std::map<uint32_t, std::vector<uint32_t>> tags;
  for (size_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    std::vector<uint32_t> v;
    const uint32_t tagId = get(e, 2);
    if (values(e, &v)) tags[tagId] = v;
    else if (tagId == 256 || tagId == 257 || tagId == 273 || tagId == 279)
      return *why = "has tag " + std::to_string(tagId) + " of a form not read", false;
  }
  const auto one = [&](uint32_t tagId, uint32_t dflt) { return tags.count(tagId) ? tags[tagId][0] : dflt; };
  const uint32_t width = one(256, 0), height = one(257, 0), compression = one(259, 1), photometric = one(262, 0),
                 samples = one(277, 1), planar = one(284, 1);
  if (!width || !height || width > 16384 || height > 16384) return *why = "gives no usable picture size", false;
  if (compression != 1) return *why = "holds pictures of TIFF compression " + std::to_string(compression) + ", not read", false;
  if (photometric != 2 || samples != 3 || planar != 1)
    return *why = "holds pictures other than interleaved RGB (photometric " + std::to_string(photometric) + ", " +
                  std::to_string(samples) + " samples)",
           false;
  for (uint32_t bits : tags.count(258) ? tags[258] : std::vector<uint32_t>{1})
    if (bits != 8) return *why = "holds " + std::to_string(bits) + "-bit samples, not read", false;
  if (!tags.count(273) || !tags.count(279) || tags[273].size() != tags[279].size())
    return *why = "has no strip table", false;
  uint64_t total = 0;
  for (size_t i = 0; i < tags[273].size(); ++i) {
    if (tags[273][i] != tags[273][0] + total) return *why = "has strips that do not follow each other", false;
    total += tags[279][i];
  }
  if (total != uint64_t(width) * height * 3)
    return *why = "has strips of " + std::to_string(total) + " bytes for a " + std::to_string(width) + " x " +
                  std::to_string(height) + " RGB picture",
           false;
  t->width = int32_t(width);
  t->height = int32_t(height);
  t->first = tags[273][0];
  t->bytes = total;
  return true;
}

// The start of the samples in a sound file's bytes (an AIFF-C or AIFF
// file's SSND chunk, a RIFF/WAVE file's data chunk) and their length; false
// when `head` does not start such a file.
bool soundFileSamples(const bento::ReadAt& readAt, const bento::Value& v, bool aiff, uint64_t* start, uint64_t* length)
{
  const uint64_t size = v.size();
  uint8_t h[12];
  if (size < 12 || !bento::readValueRange(readAt, v, 0, h, 12)) return false;
  if (aiff ? (memcmp(h, "FORM", 4) || (memcmp(h + 8, "AIFC", 4) && memcmp(h + 8, "AIFF", 4)))
           : (memcmp(h, "RIFF", 4) || memcmp(h + 8, "WAVE", 4)))
    return false;
  for (uint64_t at = 12; at + 8 <= size;) {
    uint8_t c[16];
    if (!bento::readValueRange(readAt, v, at, c, 8)) return false;
    const uint64_t n = aiff ? be32(c + 4) : le32(c + 4);
    if (aiff && !memcmp(c, "SSND", 4)) {
      if (n < 8 || at + 16 > size || !bento::readValueRange(readAt, v, at + 8, c + 8, 8)) return false;
      *start = at + 16 + be32(c + 8);
      if (*start > size) return false;
      *length = std::min<uint64_t>(n - 8 - std::min<uint64_t>(n - 8, be32(c + 8)), size - *start);
      return true;
    }
    if (!aiff && !memcmp(c, "data", 4)) {
      *start = at + 8;
      *length = std::min<uint64_t>(n, size - *start);
      return true;
    }
    at += 8 + n + (n & 1);
  }
  return false;
}

// The value's bytes from `start`, `length` of them.
bento::Value slice(const bento::Value& v, uint64_t start, uint64_t length)
{
  bento::Value out = v;
  out.segments.clear();
  for (const bento::Segment& s : v.segments) {
    if (!length) break;
    if (start >= s.length) {
      start -= s.length;
      continue;
    }
    const uint64_t n = std::min<uint64_t>(s.length - start, length);
    out.segments.push_back({s.offset + start, uint32_t(n)});
    length -= n;
    start = 0;
  }
  return out;
}

// Reading state: data-kind definitions already looked up.
struct Reader {
  const bento::ReadAt& readAt;
  const bento::Toc& toc;
  std::string* error;
  std::map<uint32_t, std::string> kinds;
  size_t segments = 0;

  bool present(uint32_t obj, const char* what)
  {
    if (toc.objects.count(obj)) return true;
    *error = std::string(what) + " object " + std::to_string(obj) + " is missing";
    return false;
  }
  bool datakind(In& c, std::string* out)
  {
    const uint32_t d = c.ref("OMFI:CPNT:DataKind", true);
    if (!c.ok) return false;
    auto k = kinds.find(d);
    if (k != kinds.end()) {
      *out = k->second;
      return true;
    }
    if (!present(d, "data kind")) return false;
    In dd{readAt, toc, d, error};
    *out = dd.str("OMFI:DDEF:DataKindID", true);
    if (!dd.ok) return false;
    kinds[d] = *out;
    return true;
  }

  // A segment: a track's own (`asTrack`, its id, name and rate already set)
  // or a component of a sequence.
  bool segment(uint32_t s, Track* tr, int depth)
  {
    if (++segments > kMaxSegments) {
      *error = "the file's mobs hold more than " + std::to_string(kMaxSegments) + " segments";
      return false;
    }
    if (!present(s, "segment")) return false;
    In c{readAt, toc, s, error};
    const std::string cls = c.cls();
    if (!c.ok || !datakind(c, &tr->datakind)) return false;
    tr->length = c.num("OMFI:CPNT:Length", true);
    if (!c.ok) return false;
    if (tr->length < 0) return c.fail("segment " + c.where() + " has length " + std::to_string(tr->length));
    if (cls == "SCLP") {
      tr->segment = Segment::SourceClip;
      tr->source = c.uid("OMFI:SCLP:SourceID");
      tr->sourceTrack = uint32_t(c.num("OMFI:SCLP:SourceTrackID"));
      tr->startTime = c.num("OMFI:SCLP:StartTime");
    } else if (cls == "TCCP") {
      tr->segment = Segment::Timecode;
      tr->timecode.start = c.i32("OMFI:TCCP:Start", true);
      tr->timecode.fps = uint16_t(c.num("OMFI:TCCP:FPS", true));
      tr->timecode.drop = c.num("OMFI:TCCP:Drop") ? 1 : 0;
    } else if (cls == "SEQU") {
      if (depth >= kMaxDepth) return c.fail("sequences nested deeper than " + std::to_string(kMaxDepth));
      tr->segment = Segment::Sequence;
      const std::vector<uint32_t> parts = c.refs("OMFI:SEQU:Components", true);
      if (!c.ok) return false;
      if (parts.size() > kMaxTracks) return c.fail("a sequence of " + std::to_string(parts.size()) + " components");
      int64_t total = 0;
      bool overlaps = false;
      for (uint32_t p : parts) {
        Track part;
        if (!present(p, "component")) return false;
        In pc{readAt, toc, p, error};
        const std::string pcls = pc.cls();
        if (!pc.ok) return false;
        // Transitions overlap their neighbours: they add nothing.
        if (pcls == "TRAN") {
          overlaps = true;
          continue;
        }
        if (!segment(p, &part, depth + 1)) return false;
        if (part.length > INT64_MAX - total) return c.fail("the lengths of a sequence overflow");
        total += part.length;
        if (part.segment == Segment::Sequence) {
          // A nested sequence plays its parts in line.
          for (Track& q : part.components) tr->components.push_back(std::move(q));
        } else {
          tr->components.push_back(std::move(part));
        }
      }
      if (!overlaps && total != tr->length)
        return c.fail("a sequence of length " + std::to_string(tr->length) + " has components of " + std::to_string(total));
    } else {
      // Fill, and what plays nothing we read (effects, selectors, nested
      // scopes) stands as fill of its length.
      tr->segment = Segment::Fill;
    }
    return c.ok;
  }

  bool descriptor(uint32_t obj, Mob* mob)
  {
    if (!present(obj, "descriptor")) return false;
    In d{readAt, toc, obj, error};
    Descriptor& ds = mob->descriptor;
    const std::string cls = d.cls();
    if (!d.ok) return false;
    mob->kind = cls == "MDTP" || cls == "MDFM" ? MobKind::Tape : MobKind::File;
    ds.codec = d.has("OMFI:KVMF:CodecID") ? d.str("OMFI:KVMF:CodecID") : classCodec(cls);
    ds.sampleRate = d.rational("OMFI:MDFL:SampleRate");
    ds.length = d.num("OMFI:MDFL:Length");
    for (uint32_t l : d.refs("OMFI:MDES:Locator")) {
      if (!present(l, "locator")) return false;
      In lo{readAt, toc, l, error};
      const std::string lcls = lo.cls();
      if (lcls == "DOSL" || lcls == "UNXL")
        ds.locators.push_back({lcls, lo.str(lcls == "DOSL" ? "OMFI:DOSL:PathName" : "OMFI:UNXL:PathName", true)});
      if (!lo.ok) return false;
    }
    if (cls == "TIFD" && !d.has("OMFI:DIDD:StoredWidth")) {
      // OMF 1.0's TIFF descriptor: a TIFF header and directory describe
      // the pictures, the media data being a TIFF file of uniform pictures.
      std::vector<uint8_t> b;
      d.raw("OMFI:TIFD:Summary", {kData}, &b, kSmallLimit, true);
      if (d.ok && d.has("OMFI:TIFD:IsUniform") && !d.num("OMFI:TIFD:IsUniform"))
        d.fail("TIFF descriptor " + d.where() + " describes pictures of different sizes, which are not read");
      TiffSummary t;
      std::string why;
      if (d.ok && !readTiffSummary(b, &t, &why)) d.fail("the TIFF summary of " + d.where() + " " + why);
      if (!d.ok) return false;
      ds.width = t.width;
      ds.height = t.height;
      ds.componentOrder = "RGB";
      ds.componentSizes = {8, 8, 8};
      ds.pictureBits = 24;
      ds.firstSample = t.first;
      ds.sampleBytes = t.bytes;
    } else if (isPictureClass(cls)) {
      ds.width = d.i32("OMFI:DIDD:StoredWidth", true);
      ds.height = d.i32("OMFI:DIDD:StoredHeight", true);
      ds.layout = d.has("OMFI:DIDD:FrameLayout") ? layoutFromFile(d.num("OMFI:DIDD:FrameLayout")) : 0;
      // Component video without a codec property of ours: DV by its
      // compression, whose name is then the stored pictures' code.
      const std::string comp = d.str("OMFI:DIDD:Compression");
      if (cls == "CDCI" && !d.has("OMFI:KVMF:CodecID") &&
          (comp == "DV/C" || comp.rfind("dv", 0) == 0 || comp.rfind("DV", 0) == 0)) {
        ds.codec = "DV/C";
        if (comp.size() == 4 && comp != "DV/C") ds.compression = be32(reinterpret_cast<const uint8_t*>(comp.data()));
      }
      if (d.has("OMFI:KVMF:FourCC")) ds.compression = uint32_t(d.num("OMFI:KVMF:FourCC"));
      for (uint32_t w : d.words("OMFI:DIDD:VideoLineMap", {kInt32Array})) ds.lineMap.push_back(int32_t(w));
      ds.displayX = d.i32("OMFI:DIDD:DisplayXOffset");
      ds.displayY = d.i32("OMFI:DIDD:DisplayYOffset");
      ds.displayWidth = d.i32("OMFI:DIDD:DisplayWidth");
      ds.displayHeight = d.i32("OMFI:DIDD:DisplayHeight");
      ds.aspect = d.has("OMFI:DIDD:ImageAspectRatio") ? d.rational("OMFI:DIDD:ImageAspectRatio") : Rational{0, 1};
      ds.componentWidth = d.i32("OMFI:CDCI:ComponentWidth", false, 8);
      ds.horizontalSubsampling = d.i32("OMFI:CDCI:HorizontalSubsampling", false, 2);
      ds.colorSiting = d.i32("OMFI:CDCI:ColorSiting");
      ds.blackLevel = d.i32("OMFI:CDCI:BlackReferenceLevel");
      ds.whiteLevel = d.i32("OMFI:CDCI:WhiteReferenceLevel");
      ds.colorRange = d.i32("OMFI:CDCI:ColorRange");
      ds.padBits = d.i32("OMFI:CDCI:PaddingBits");
      std::vector<uint8_t> b;
      if (d.raw("OMFI:RGBA:PixelLayout", {kCompCodes}, &b, 64))
        for (uint8_t x : b) {
          if (!x) break;
          ds.componentOrder.push_back(char(x));
        }
      if (d.raw("OMFI:RGBA:PixelStructure", {kCompSizes}, &b, 64)) {
        int32_t bits = 0;
        for (uint8_t x : b) {
          if (!x) break;
          ds.componentSizes.push_back(x);
          bits += x;
        }
        ds.pictureBits = bits;
      }
      ds.tableId = d.i32(cls == "TIFD" ? "OMFI:TIFD:JPEGTableID" : "OMFI:JPED:JPEGTableID");
      ds.fields = d.i32("OMFI:KVMF:FieldsPerFrame");
      ds.topLines = d.i32("OMFI:KVMF:TopLines");
      ds.tiffKind = d.i32("OMFI:KVMF:TIFFKind");
      ds.avrFormat = d.str("OMFI:KVMF:AVRFormat");
      ds.fieldDominance = d.i32("OMFI:KVMF:FieldDominance");
    } else if (cls == "AIFD" || cls == "WAVD") {
      std::vector<uint8_t> b;
      d.raw(cls == "AIFD" ? "OMFI:AIFD:Summary" : "OMFI:WAVD:Summary", {kData}, &b, kSmallLimit, true);
      if (d.ok && !readSummary(b, cls == "AIFD", &ds.bits, &ds.channels))
        d.fail("the sound summary of " + d.where() + " is not a sound file header");
    }
    if (d.ok && (ds.width < 0 || ds.height < 0 || ds.width > 16384 || ds.height > 16384 || ds.bits < 0 || ds.bits > 32 ||
                 ds.channels < 0 || ds.channels > 64 || ds.length < 0 || ds.fields < 0 || ds.fields > 2 ||
                 ds.topLines < 0 || ds.topLines > 64 || ds.pictureBits < 0 || ds.pictureBits > 32 ||
                 ds.lineMap.size() > 2 || ds.displayX < 0 || ds.displayY < 0 || ds.displayWidth < 0 ||
                 ds.displayHeight < 0 || int64_t(ds.displayX) + ds.displayWidth > ds.width ||
                 int64_t(ds.displayY) + ds.displayHeight > ds.height))
      d.fail("descriptor " + d.where() + " has impossible sizes");
    return d.ok;
  }

  // Text attributes of a mob (its comments).
  bool attributes(uint32_t attrs, Mob* mob)
  {
    if (!present(attrs, "attribute list")) return false;
    In a{readAt, toc, attrs, error};
    for (uint32_t b : a.refs("OMFI:ATTR:AttrRefs")) {
      if (!present(b, "attribute")) return false;
      In at{readAt, toc, b, error};
      if (at.num("OMFI:ATTB:Kind") == 2) // a text
        mob->comments.emplace_back(at.str("OMFI:ATTB:Name"), at.str("OMFI:ATTB:StringAttribute"));
      if (!at.ok) return false;
    }
    return a.ok;
  }

  // An OMF 1.0 component: its kind of track (1 picture, 2 sound, 3
  // timecode, 4 edge code), edit rate and length (OMFI:CLIP:Length; a
  // sequence's is the sum of its parts).
  bool component10(uint32_t s, Track* tr, int depth)
  {
    if (++segments > kMaxSegments) {
      *error = "the file's mobs hold more than " + std::to_string(kMaxSegments) + " components";
      return false;
    }
    if (!present(s, "component")) return false;
    In c{readAt, toc, s, error};
    const std::string cls = c.cls();
    if (!c.ok) return false;
    static const char* const kinds[] = {"", "omfi:data:Picture", "omfi:data:Sound", "omfi:data:Timecode",
                                        "omfi:data:Edgecode"};
    const int64_t kind = c.num("OMFI:CPNT:TrackKind");
    tr->datakind = kind >= 0 && kind <= 4 ? kinds[kind] : "omfi:data:Unknown";
    if (c.has("OMFI:CPNT:EditRate") && tr->editRate.num == 0) tr->editRate = c.rational("OMFI:CPNT:EditRate");
    if (!c.ok) return false;
    if (cls == "SEQU") {
      if (depth >= kMaxDepth) return c.fail("sequences nested deeper than " + std::to_string(kMaxDepth));
      tr->segment = Segment::Sequence;
      const std::vector<uint32_t> parts = c.refs("OMFI:SEQU:Sequence", true);
      if (!c.ok) return false;
      if (parts.size() > kMaxTracks) return c.fail("a sequence of " + std::to_string(parts.size()) + " components");
      int64_t total = 0;
      for (uint32_t p : parts) {
        if (!present(p, "component")) return false;
        In pc{readAt, toc, p, error};
        const std::string pcls = pc.cls();
        if (!pc.ok) return false;
        if (pcls == "TRAN") continue; // overlaps its neighbours
        Track part;
        part.editRate = tr->editRate;
        if (!component10(p, &part, depth + 1)) return false;
        if (part.length > INT64_MAX - total) return c.fail("the lengths of a sequence overflow");
        total += part.length;
        if (part.segment == Segment::Sequence)
          for (Track& q : part.components) tr->components.push_back(std::move(q));
        else
          tr->components.push_back(std::move(part));
      }
      tr->length = total;
      return true;
    }
    tr->length = c.num("OMFI:CLIP:Length", true);
    if (!c.ok) return false;
    if (tr->length < 0) return c.fail("component " + c.where() + " has length " + std::to_string(tr->length));
    if (cls == "SCLP") {
      tr->segment = Segment::SourceClip;
      tr->source = c.uid("OMFI:SCLP:SourceID");
      tr->sourceTrack = uint32_t(c.num("OMFI:SCLP:SourceTrack"));
      tr->startTime = c.num("OMFI:SCLP:SourcePosition");
    } else if (cls == "TCCP") {
      tr->segment = Segment::Timecode;
      tr->timecode.start = c.i32("OMFI:TCCP:StartTC", true);
      tr->timecode.fps = uint16_t(c.num("OMFI:TCCP:FPS", true));
      tr->timecode.drop = c.num("OMFI:TCCP:Flags") & 1 ? 1 : 0; // bit 0: drop frame
    } else {
      tr->segment = Segment::Fill;
    }
    return c.ok;
  }

  // An OMF 1.0 mob (class MOBJ): a source mob when it has physical media
  // (a file or tape mob by its descriptor), a master mob by usage code 7,
  // else a composition.
  bool mob10(uint32_t ref, Mob* mob)
  {
    if (!present(ref, "mob")) return false;
    In m{readAt, toc, ref, error};
    const std::string cls = m.cls();
    if (!m.ok) return false;
    if (cls != "MOBJ") return m.fail("mob " + m.where() + " is of class " + cls);
    mob->id = m.uid("OMFI:MOBJ:MobID", true);
    mob->name = m.str("OMFI:CPNT:Name");
    if (const uint32_t attrs = m.ref("OMFI:CPNT:Attributes"))
      if (!attributes(attrs, mob)) return false;
    const std::vector<uint32_t> tracks = m.refs("OMFI:TRKG:Tracks", true);
    if (!m.ok) return false;
    if (tracks.size() > kMaxTracks) return m.fail("mob " + m.where() + " has " + std::to_string(tracks.size()) + " tracks");
    for (uint32_t t : tracks) {
      if (!present(t, "track")) return false;
      In tk{readAt, toc, t, error};
      Track tr;
      tr.id = uint32_t(tk.num("OMFI:TRAK:LabelNumber", true));
      const uint32_t comp = tk.ref("OMFI:TRAK:TrackComponent", true);
      if (!tk.ok || !component10(comp, &tr, 0)) return false;
      if (tr.editRate.num <= 0 || tr.editRate.den <= 0)
        return tk.fail("track " + tk.where() + " has edit rate " + std::to_string(tr.editRate.num) + "/" +
                       std::to_string(tr.editRate.den));
      mob->tracks.push_back(std::move(tr));
    }
    if (const uint32_t desc = m.ref("OMFI:MOBJ:PhysicalMedia")) return m.ok && descriptor(desc, mob);
    mob->kind = m.num("OMFI:MOBJ:UsageCode") == 7 ? MobKind::Master : MobKind::Composition;
    return m.ok;
  }

  bool mob(uint32_t ref, Mob* mob)
  {
    if (!present(ref, "mob")) return false;
    In m{readAt, toc, ref, error};
    const std::string cls = m.cls();
    if (!m.ok) return false;
    if (cls == "MMOB") mob->kind = MobKind::Master;
    else if (cls == "CMOB") mob->kind = MobKind::Composition;
    else if (cls == "SMOB") mob->kind = MobKind::File;
    else return m.fail("mob " + m.where() + " is of class " + cls);
    mob->id = m.uid("OMFI:MOBJ:MobID", true);
    mob->name = m.str("OMFI:MOBJ:Name");
    if (const uint32_t attrs = m.ref("OMFI:MOBJ:UserAttributes"))
      if (!attributes(attrs, mob)) return false;
    if (!m.ok) return false;
    const std::vector<uint32_t> slots = m.refs("OMFI:MOBJ:Slots", true);
    if (!m.ok) return false;
    if (slots.size() > kMaxTracks) return m.fail("mob " + m.where() + " has " + std::to_string(slots.size()) + " slots");
    for (uint32_t s : slots) {
      if (!present(s, "slot")) return false;
      In sl{readAt, toc, s, error};
      Track tr;
      tr.editRate = sl.rational("OMFI:MSLT:EditRate", true);
      if (const uint32_t td = sl.ref("OMFI:MSLT:TrackDesc")) {
        if (!present(td, "track description")) return false;
        In t{readAt, toc, td, error};
        tr.id = uint32_t(t.num("OMFI:TRKD:TrackID", true));
        tr.name = t.str("OMFI:TRKD:TrackName");
        if (!t.ok) return false;
      }
      const uint32_t seg = sl.ref("OMFI:MSLT:Segment", true);
      if (!sl.ok) return false;
      if (tr.editRate.num <= 0 || tr.editRate.den <= 0)
        return sl.fail("slot " + sl.where() + " has edit rate " + std::to_string(tr.editRate.num) + "/" +
                       std::to_string(tr.editRate.den));
      if (!segment(seg, &tr, 0)) return false;
      mob->tracks.push_back(std::move(tr));
    }
    if (cls == "SMOB") {
      const uint32_t desc = m.ref("OMFI:SMOB:MediaDescription", true);
      if (!m.ok || !descriptor(desc, mob)) return false;
    }
    return true;
  }

  bool media(uint32_t ref, const File& file, MediaData* md)
  {
    if (!present(ref, "media data")) return false;
    In m{readAt, toc, ref, error};
    const std::string cls = m.cls();
    const std::string ownId = "OMFI:" + cls + ":MobID";
    md->mob = m.uid(m.has("OMFI:MDAT:MobID") || !m.has(ownId.c_str()) ? "OMFI:MDAT:MobID" : ownId.c_str(), true);
    if (!m.ok) return false;
    const char* prop = cls == "AIFC"   ? "OMFI:AIFC:AudioData"
                       : cls == "WAVE" ? "OMFI:WAVE:AudioData"
                       : cls == "TIFF" ? "OMFI:TIFF:ImageData"
                                       : "OMFI:IDAT:ImageData";
    const bento::Value* v = toc.find(ref, prop);
    if (!v && cls == "WAVE") v = toc.find(ref, "OMFI:WAVE:Data");
    if (v && v->type != kData) return m.fail("the samples of media data " + m.where() + " are of type " + v->type);
    if (v) md->data = *v;
    // Sound data may be a whole AIFF-C or WAVE file: its samples are
    // those of its sound chunk.
    uint64_t start = 0, length = 0;
    if (v && (cls == "AIFC" || cls == "WAVE") && soundFileSamples(readAt, *v, cls == "AIFC", &start, &length))
      md->data = slice(*v, start, length);
    const Mob* owner = file.findMob(md->mob);
    if (v && owner && owner->descriptor.sampleBytes) {
      const Descriptor& ds = owner->descriptor;
      const uint64_t n = uint64_t(std::max<int64_t>(ds.length, 0)), size = md->data.size();
      if (ds.firstSample > size || (size - ds.firstSample) / ds.sampleBytes < n)
        return m.fail("media data " + m.where() + " holds " + std::to_string(size) + " bytes, too few for " +
                      std::to_string(n) + " pictures of " + std::to_string(ds.sampleBytes) + " from byte " +
                      std::to_string(ds.firstSample));
      for (uint64_t i = 0; i <= n; ++i) md->offsets.push_back(ds.firstSample + i * ds.sampleBytes);
      return true;
    }
    std::vector<uint32_t> index = m.words("OMFI:JPEG:FrameIndex", {kPos32Array, kInt32Array});
    if (index.empty()) index = m.words("OMFI:KVMF:FrameIndex", {kPos32Array});
    if (!m.ok) return false;
    const uint64_t size = md->data.size();
    if (!index.empty()) {
      md->offsets.reserve(index.size() + 1);
      for (uint32_t o : index) {
        if (o > size || (!md->offsets.empty() && o < md->offsets.back()))
          return m.fail("the frame index of media data " + m.where() + " points outside its " + std::to_string(size) +
                        " bytes");
        md->offsets.push_back(o);
      }
      if (md->offsets.back() != size) md->offsets.push_back(size);
      return true;
    }
    // Pictures of one size each: the descriptor's count divides the data.
    if (owner && owner->descriptor.width && owner->descriptor.length > 0 && size) {
      const uint64_t n = uint64_t(owner->descriptor.length);
      if (size % n)
        return m.fail("media data " + m.where() + " holds " + std::to_string(size) + " bytes for " + std::to_string(n) +
                      " pictures");
      for (uint64_t i = 0; i <= n; ++i) md->offsets.push_back(i * (size / n));
    }
    return true;
  }
};

} // namespace

const Track* Track::firstClip() const
{
  if (segment == Segment::SourceClip) return this;
  if (segment == Segment::Sequence)
    for (const Track& c : components)
      if (c.segment == Segment::SourceClip) return &c;
  return nullptr;
}

const Track* Mob::track(uint32_t trackId) const
{
  for (const Track& t : tracks)
    if (t.id == trackId) return &t;
  return nullptr;
}

const Mob* File::findMob(const MobId& id) const
{
  if (id.empty()) return nullptr;
  for (const Mob& m : mobs)
    if (m.id == id) return &m;
  return nullptr;
}

const MediaData* File::findMedia(const MobId& id) const
{
  for (const MediaData& m : media)
    if (m.mob == id) return &m;
  return nullptr;
}

const Mob* File::resolveFileMob(const Mob& from, uint32_t trackId, uint32_t* fileTrack) const
{
  const Mob* m = &from;
  uint32_t id = trackId;
  // A chain longer than the mob count loops.
  for (size_t hops = 0; hops <= mobs.size(); ++hops) {
    if (m->kind == MobKind::File) {
      if (fileTrack) *fileTrack = id;
      return m;
    }
    const Track* t = m->track(id);
    if (t) t = t->firstClip();
    if (!t) return nullptr;
    const Mob* next = findMob(t->source);
    if (!next) return nullptr;
    m = next;
    id = t->sourceTrack;
  }
  return nullptr;
}

const Mob* File::resolveTapeMob(const Mob& from) const
{
  const Mob* m = &from;
  for (size_t hops = 0; hops <= mobs.size(); ++hops) {
    if (m->kind == MobKind::Tape) return m;
    const Mob* next = nullptr;
    for (const Track& t : m->tracks)
      if (const Track* c = t.firstClip())
        if ((next = findMob(c->source))) break;
    if (!next) return nullptr;
    m = next;
  }
  return nullptr;
}

namespace {

// An OMF 1.0 file: the header (class HEAD by OMFI:ObjID) gives the byte
// order (OMFI:ByteOrder), the version (OMFI:Version) and every mob in its
// spine (OMFI:ObjectSpine); media data objects (IDAT, TIFF, AIFC, WAVE,
// JPEG) are found by their class and name their file mob themselves.
bool read10(const bento::ReadAt& readAt, bento::Toc& toc, uint32_t head, File* file, std::string* error)
{
  for (const char* prop : {"OMFI:ByteOrder", "OMFI:HEAD:ByteOrder"}) {
    const bento::Value* bo = toc.find(head, prop);
    uint8_t order[2] = {0, 0};
    if (bo && bo->size() == 2 && bento::readValueRange(readAt, *bo, 0, order, 2) && order[0] == order[1]) {
      if (order[0] == 'I') toc.littleEndian = true;
      else if (order[0] == 'M') toc.littleEndian = false;
      break;
    }
  }
  In h{readAt, toc, head, error};
  std::vector<uint8_t> version;
  h.raw(h.has("OMFI:Version") ? "OMFI:Version" : "OMFI:HEAD:Version", {kVersion}, &version, 16, true);
  if (h.ok && version.size() != 2) h.fail("the header's version has " + std::to_string(version.size()) + " bytes");
  if (h.ok && version[0] >= 2) h.fail("the header of an OMF 1.0 object model says version " + std::to_string(version[0]));
  const std::vector<uint32_t> spine = h.refs("OMFI:ObjectSpine", true);
  if (!h.ok) return false;
  if (spine.size() > kMaxMobs) {
    *error = "the header names more than " + std::to_string(kMaxMobs) + " mobs";
    return false;
  }
  file->revision = 0;
  Reader r{readAt, toc, error, {}};
  for (uint32_t ref : spine) {
    if (!r.present(ref, "spine")) return false;
    In o{readAt, toc, ref, error};
    const std::string cls = o.cls();
    if (!o.ok) return false;
    if (cls != "MOBJ") continue; // the spine may list other top-level objects
    Mob mob;
    if (!r.mob10(ref, &mob)) return false;
    file->mobs.push_back(std::move(mob));
  }
  for (const auto& obj : toc.objects) {
    In o{readAt, toc, obj.first, error};
    if (!o.has(kObjIdProp)) continue;
    const std::string cls = o.cls();
    if (!o.ok) return false;
    if (cls != "IDAT" && cls != "TIFF" && cls != "AIFC" && cls != "WAVE" && cls != "JPEG") continue;
    if (file->media.size() >= kMaxMobs) {
      *error = "the file holds more than " + std::to_string(kMaxMobs) + " media data objects";
      return false;
    }
    MediaData md;
    if (!r.media(obj.first, *file, &md)) return false;
    file->media.push_back(std::move(md));
  }
  return true;
}

} // namespace

bool read(const bento::ReadAt& readAt, uint64_t fileSize, File* file, std::string* error)
{
  *file = File();
  bento::Toc toc;
  if (!bento::readToc(readAt, fileSize, &toc, error)) return false;
  uint32_t head = 0;
  bool v1 = false;
  for (const auto& o : toc.objects) {
    for (const char* prop : {kClassProp, kObjIdProp}) {
      const bento::Value* c = toc.find(o.first, prop);
      if (!c || c->size() != 4) continue;
      char name[4];
      if (bento::readValueRange(readAt, *c, 0, name, 4) && !memcmp(name, "HEAD", 4)) {
        head = o.first;
        v1 = prop == kObjIdProp;
        break;
      }
    }
    if (head) break;
  }
  if (!head) {
    *error = "the container holds no OMF header object";
    return false;
  }
  if (v1) return read10(readAt, toc, head, file, error);
  // "II" files hold their values little-endian, "MM" files big-endian
  // (the two bytes read the same either way); without it, the container's
  // order.
  {
    const bento::Value* bo = toc.find(head, "OMFI:HEAD:ByteOrder");
    uint8_t order[2] = {0, 0};
    if (bo && bo->size() == 2 && bento::readValueRange(readAt, *bo, 0, order, 2) && order[0] == order[1]) {
      if (order[0] == 'I') toc.littleEndian = true;
      else if (order[0] == 'M') toc.littleEndian = false;
    }
  }
  In h{readAt, toc, head, error};
  std::vector<uint8_t> version;
  h.raw("OMFI:HEAD:Version", {kVersion}, &version, 16, true);
  if (h.ok && version.size() != 2) h.fail("the header's version has " + std::to_string(version.size()) + " bytes");
  if (!h.ok) return false;
  // Revision-1 files are the toolkit's revision 0.
  file->revision = version[0] >= 2 ? 2 : 0;
  const std::vector<uint32_t> mobRefs = h.refs("OMFI:HEAD:Mobs", true);
  const std::vector<uint32_t> mediaRefs = h.refs("OMFI:HEAD:MediaData");
  if (!h.ok) return false;
  if (mobRefs.size() > kMaxMobs || mediaRefs.size() > kMaxMobs) {
    *error = "the header names more than " + std::to_string(kMaxMobs) + " mobs";
    return false;
  }
  Reader r{readAt, toc, error, {}};
  for (uint32_t ref : mobRefs) {
    Mob mob;
    if (!r.mob(ref, &mob)) return false;
    file->mobs.push_back(std::move(mob));
  }
  for (uint32_t ref : mediaRefs) {
    MediaData md;
    if (!r.media(ref, *file, &md)) return false;
    file->media.push_back(std::move(md));
  }
  return true;
}

Writer::~Writer() { abandon(); }

bool Writer::create(const std::string& path, int32_t revision, std::string* error)
{
  abandon();
  m_fp = fopen(path.c_str(), "wb");
  if (!m_fp) {
    *error = "cannot create " + path;
    return false;
  }
  m_path = path;
  m_file = File();
  m_file.revision = revision;
  FILE* fp = m_fp;
  m_bento.reset(new bento::Writer([fp](const void* d, uint32_t n) { return fwrite(d, 1, n, fp) == n; },
                                  revision >= 2 ? bento::kMajorOmf2 : bento::kMajorOmf1));
  // Every object's class property: its name leads the file, where tools
  // that identify OMF files look for it.
  if (!(revision >= 2 ? m_bento->declare(kClassProp, kClassId) : m_bento->declare(kObjIdProp, kObjectTag))) {
    *error = "cannot write " + path;
    abandon();
    return false;
  }
  return true;
}

MobId Writer::newMobId()
{
  // Prefix and major make ids of one process and moment unique among files.
  static uint32_t stamp = 0;
  if (!stamp) stamp = uint32_t(time(nullptr)) ^ (uint32_t(reinterpret_cast<uintptr_t>(this)) << 4);
  return MobId{0x4C55u, stamp, m_nextMinor++};
}

size_t Writer::addMedia(const MobId& mob)
{
  m_file.media.push_back(MediaData{mob, {}, {}});
  m_mediaObjects.push_back(m_bento->newObject());
  m_sampleSizes.emplace_back();
  m_soundBuffers.emplace_back();
  return m_file.media.size() - 1;
}

bool Writer::appendSample(size_t media, const void* data, uint32_t n)
{
  if (!m_fp || media >= m_mediaObjects.size()) return false;
  if (!m_bento->add(m_mediaObjects[media], kPendingSamples, kData, data, n)) return false;
  m_sampleSizes[media].push_back(n);
  return true;
}

bool Writer::appendSound(size_t media, const void* data, uint32_t n)
{
  if (!m_fp || media >= m_mediaObjects.size()) return false;
  std::vector<uint8_t>& b = m_soundBuffers[media];
  b.insert(b.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  return b.size() < (1u << 20) || flushSound(media);
}

bool Writer::flushSound(size_t media)
{
  std::vector<uint8_t>& b = m_soundBuffers[media];
  if (b.empty()) return true;
  const bool ok = m_bento->add(m_mediaObjects[media], kPendingSamples, kData, b.data(), uint32_t(b.size()));
  b.clear();
  return ok;
}

bool Writer::finish(std::string* error)
{
  if (!m_fp) {
    *error = "no file is being written";
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < m_soundBuffers.size(); ++i) ok = flushSound(i) && ok;
  bento::Writer& w = *m_bento;
  // Revision-1 files (the toolkit's revision 0) in OMF 1.0's object model.
  const bool v1 = m_file.revision < 2;
  const auto out = [&](uint32_t obj) { return Out{w, obj, true, v1}; };
  std::map<std::string, uint32_t> kinds; // data kind -> its definition object
  const auto kindRef = [&](const std::string& k) {
    auto it = kinds.find(k);
    if (it != kinds.end()) return it->second;
    Out d = out(w.newObject());
    d.cls("DDEF");
    d.str("OMFI:DDEF:DataKindID", k, kUniqueName);
    ok = d.ok && ok;
    return kinds[k] = d.obj;
  };
  // One segment (a slot's, or a sequence's component).
  std::function<uint32_t(const Track&)> segment = [&](const Track& c) {
    Out p = out(w.newObject());
    p.cls(segmentClass(c.segment));
    p.ref("OMFI:CPNT:DataKind", kindRef(c.datakind));
    p.length("OMFI:CPNT:Length", c.length, false);
    switch (c.segment) {
    case Segment::SourceClip:
      p.uid("OMFI:SCLP:SourceID", c.source);
      p.u32("OMFI:SCLP:SourceTrackID", c.sourceTrack);
      p.length("OMFI:SCLP:StartTime", c.startTime, true);
      break;
    case Segment::Timecode:
      p.num("OMFI:TCCP:Start", "omfi:Position32", c.timecode.start, 4);
      p.num("OMFI:TCCP:FPS", kUInt16, c.timecode.fps, 2);
      p.num("OMFI:TCCP:Drop", kBool, c.timecode.drop ? 1 : 0, 1);
      break;
    case Segment::Sequence: {
      std::vector<uint32_t> parts;
      for (const Track& x : c.components) parts.push_back(segment(x));
      p.refs("OMFI:SEQU:Components", parts);
      break;
    }
    case Segment::Fill: break;
    }
    ok = p.ok && ok;
    return p.obj;
  };
  // One 1.0 component: its track kind, edit rate and length in every one.
  std::function<uint32_t(const Track&, const Rational&)> component10 = [&](const Track& c, const Rational& rate) {
    Out p = out(w.newObject());
    p.cls(segmentClass(c.segment));
    static const char* const kinds[] = {"omfi:data:Picture", "omfi:data:Sound", "omfi:data:Timecode", "omfi:data:Edgecode"};
    int kind = 0;
    for (int k = 0; k < 4; ++k)
      if (c.datakind == kinds[k]) kind = k + 1;
    if (c.datakind == "omfi:data:StereoSound") kind = 2;
    p.num("OMFI:CPNT:TrackKind", "omfi:TrackType", kind, 2);
    std::vector<uint8_t> r;
    putN(r, uint32_t(rate.num), 4);
    putN(r, uint32_t(rate.den), 4);
    p.bytes("OMFI:CPNT:EditRate", kExactRate, r);
    if (c.length > INT32_MAX || c.startTime > INT32_MAX || c.startTime < INT32_MIN) ok = false; // omfi:Long is 32 bits
    if (c.segment != Segment::Sequence) p.num("OMFI:CLIP:Length", "omfi:Long", c.length, 4);
    switch (c.segment) {
    case Segment::SourceClip:
      p.uid("OMFI:SCLP:SourceID", c.source);
      p.num("OMFI:SCLP:SourceTrack", "omfi:Short", c.sourceTrack, 2);
      p.num("OMFI:SCLP:SourcePosition", "omfi:Long", c.startTime, 4);
      break;
    case Segment::Timecode:
      p.num("OMFI:TCCP:StartTC", "omfi:Long", c.timecode.start, 4);
      p.num("OMFI:TCCP:FPS", "omfi:Short", c.timecode.fps, 2);
      p.num("OMFI:TCCP:Flags", "omfi:Long", c.timecode.drop ? 1 : 0, 4); // bit 0: drop frame
      break;
    case Segment::Sequence: {
      std::vector<uint32_t> parts;
      for (const Track& x : c.components) parts.push_back(component10(x, rate));
      p.refs("OMFI:SEQU:Sequence", parts);
      break;
    }
    case Segment::Fill: break;
    }
    ok = p.ok && ok;
    return p.obj;
  };
  std::vector<uint32_t> mobRefs, mediaRefs;
  for (const Mob& mob : m_file.mobs) {
    Out m = out(w.newObject());
    mobRefs.push_back(m.obj);
    if (v1) {
      // A master by its usage code, a source mob by its physical media.
      m.cls("MOBJ");
      m.uid("OMFI:MOBJ:MobID", mob.id);
      m.str("OMFI:CPNT:Name", mob.name);
      m.num("OMFI:MOBJ:UsageCode", "omfi:UsageCodeType", mob.kind == MobKind::Master ? 7 : 0, 4);
    } else {
      m.cls(mob.kind == MobKind::Master ? "MMOB" : mob.kind == MobKind::Composition ? "CMOB" : "SMOB");
      m.uid("OMFI:MOBJ:MobID", mob.id);
      m.str("OMFI:MOBJ:Name", mob.name);
      m.stamp("OMFI:MOBJ:LastModified");
      m.stamp("OMFI:MOBJ:CreationTime");
    }
    if (!mob.comments.empty()) {
      Out a = out(w.newObject());
      a.cls("ATTR");
      std::vector<uint32_t> attrs;
      for (const auto& c : mob.comments) {
        Out b = out(w.newObject());
        b.cls("ATTB");
        b.num("OMFI:ATTB:Kind", kAttrKind, 2, 2); // a text
        b.str("OMFI:ATTB:Name", c.first);
        b.str("OMFI:ATTB:StringAttribute", c.second);
        attrs.push_back(b.obj);
        ok = b.ok && ok;
      }
      a.refs("OMFI:ATTR:AttrRefs", attrs);
      m.ref(v1 ? "OMFI:CPNT:Attributes" : "OMFI:MOBJ:UserAttributes", a.obj);
      ok = a.ok && ok;
    }
    std::vector<uint32_t> slots;
    for (const Track& tr : mob.tracks) {
      if (v1) {
        Out t = out(w.newObject());
        slots.push_back(t.obj);
        t.cls("TRAK");
        t.num("OMFI:TRAK:LabelNumber", "omfi:Short", tr.id, 2);
        t.ref("OMFI:TRAK:TrackComponent", component10(tr, tr.editRate));
        ok = t.ok && ok;
        continue;
      }
      Out td = out(w.newObject());
      td.cls("TRKD");
      td.num("OMFI:TRKD:Origin", "omfi:Position32", 0, 4);
      td.u32("OMFI:TRKD:TrackID", tr.id);
      if (!tr.name.empty()) td.str("OMFI:TRKD:TrackName", tr.name);
      Out s = out(w.newObject());
      slots.push_back(s.obj);
      s.cls("MSLT");
      s.rational("OMFI:MSLT:EditRate", tr.editRate);
      s.ref("OMFI:MSLT:Segment", segment(tr));
      s.ref("OMFI:MSLT:TrackDesc", td.obj);
      ok = td.ok && s.ok && ok;
    }
    m.refs(v1 ? "OMFI:TRKG:Tracks" : "OMFI:MOBJ:Slots", slots);
    const Descriptor& ds = mob.descriptor;
    if (mob.kind == MobKind::File || mob.kind == MobKind::Tape) {
      Out d = out(w.newObject());
      m.ref(v1 ? "OMFI:MOBJ:PhysicalMedia" : "OMFI:SMOB:MediaDescription", d.obj);
      Descriptor tape;
      tape.codec = "TAPE";
      const char* cls = descriptorClass(mob.kind == MobKind::Tape ? tape : ds);
      d.cls(cls);
      if (classCodec(cls) != ds.codec && mob.kind == MobKind::File) d.str("OMFI:KVMF:CodecID", ds.codec);
      if (!ds.locators.empty()) {
        std::vector<uint32_t> locs;
        for (const Locator& x : ds.locators) {
          Out l = out(w.newObject());
          const bool dos = x.kind == "DOSL";
          l.cls(dos ? "DOSL" : "UNXL");
          l.str(dos ? "OMFI:DOSL:PathName" : "OMFI:UNXL:PathName", x.path);
          locs.push_back(l.obj);
          ok = l.ok && ok;
        }
        d.refs("OMFI:MDES:Locator", locs);
      }
      if (mob.kind == MobKind::File) {
        d.num("OMFI:MDFL:IsOMFI", kBool, 1, 1);
        d.rational("OMFI:MDFL:SampleRate", ds.sampleRate);
        d.length("OMFI:MDFL:Length", ds.length, false);
      }
      if (isPictureClass(cls)) {
        d.u32("OMFI:DIDD:StoredWidth", uint32_t(ds.width));
        d.u32("OMFI:DIDD:StoredHeight", uint32_t(ds.height));
        d.num("OMFI:DIDD:FrameLayout", kLayout, layoutToFile(ds.layout), 2); // an enumeration: 16 bits, as other readers take it
        if (ds.compression) {
          // OMF names a compression; uncompressed component video has none.
          const bool plain = !strcmp(cls, "CDCI") && ds.codec == "CDCI";
          if (!plain) d.str("OMFI:DIDD:Compression", ds.codec == "DV/C" ? fourcc(ds.compression) : std::string("JPEG"));
          d.u32("OMFI:KVMF:FourCC", ds.compression);
        }
        if (!ds.lineMap.empty())
          d.words("OMFI:DIDD:VideoLineMap", kInt32Array, std::vector<uint32_t>(ds.lineMap.begin(), ds.lineMap.end()));
        if (ds.displayWidth && ds.displayHeight) {
          d.i32("OMFI:DIDD:DisplayXOffset", ds.displayX);
          d.i32("OMFI:DIDD:DisplayYOffset", ds.displayY);
          d.u32("OMFI:DIDD:DisplayWidth", uint32_t(ds.displayWidth));
          d.u32("OMFI:DIDD:DisplayHeight", uint32_t(ds.displayHeight));
        }
        if (ds.aspect.num > 0 && ds.aspect.den > 0) d.rational("OMFI:DIDD:ImageAspectRatio", ds.aspect);
        if (!strcmp(cls, "RGBA")) {
          std::vector<uint8_t> order(ds.componentOrder.begin(), ds.componentOrder.end()), sizes = ds.componentSizes;
          if (sizes.empty()) sizes.assign(size_t(std::max(1, (ds.pictureBits ? ds.pictureBits : 24) / 8)), 8);
          if (order.empty()) order = sizes.size() >= 4 ? std::vector<uint8_t>{'R', 'G', 'B', 'A'} : std::vector<uint8_t>{'R', 'G', 'B'};
          order.push_back(0);
          sizes.push_back(0);
          d.bytes("OMFI:RGBA:PixelLayout", kCompCodes, order);
          d.bytes("OMFI:RGBA:PixelStructure", kCompSizes, sizes);
        } else {
          d.i32("OMFI:CDCI:ComponentWidth", ds.componentWidth);
          d.u32("OMFI:CDCI:HorizontalSubsampling", uint32_t(ds.horizontalSubsampling));
          if (ds.colorSiting) d.num("OMFI:CDCI:ColorSiting", kSiting, ds.colorSiting, 2);
          if (ds.blackLevel) d.u32("OMFI:CDCI:BlackReferenceLevel", uint32_t(ds.blackLevel));
          if (ds.whiteLevel) d.u32("OMFI:CDCI:WhiteReferenceLevel", uint32_t(ds.whiteLevel));
          if (ds.colorRange) d.u32("OMFI:CDCI:ColorRange", uint32_t(ds.colorRange));
          if (ds.padBits) d.num("OMFI:CDCI:PaddingBits", kInt16, ds.padBits, 2);
          if (!ds.componentOrder.empty() || !ds.componentSizes.empty()) {
            std::vector<uint8_t> order(ds.componentOrder.begin(), ds.componentOrder.end()), sizes = ds.componentSizes;
            order.push_back(0);
            sizes.push_back(0);
            d.bytes("OMFI:RGBA:PixelLayout", kCompCodes, order);
            d.bytes("OMFI:RGBA:PixelStructure", kCompSizes, sizes);
          }
        }
        if (ds.tableId)
          d.num(!strcmp(cls, "TIFD") ? "OMFI:TIFD:JPEGTableID" : "OMFI:JPED:JPEGTableID", kJpegTable, ds.tableId, 4);
        if (ds.fields) d.i32("OMFI:KVMF:FieldsPerFrame", ds.fields);
        if (ds.topLines) d.i32("OMFI:KVMF:TopLines", ds.topLines);
        if (ds.tiffKind) d.i32("OMFI:KVMF:TIFFKind", ds.tiffKind);
        if (!ds.avrFormat.empty()) d.str("OMFI:KVMF:AVRFormat", ds.avrFormat);
        if (ds.fieldDominance) d.i32("OMFI:KVMF:FieldDominance", ds.fieldDominance);
      } else if (!strcmp(cls, "AIFD") || !strcmp(cls, "WAVD")) {
        const bool aiff = !strcmp(cls, "AIFD");
        d.bytes(aiff ? "OMFI:AIFD:Summary" : "OMFI:WAVD:Summary", kData,
                soundSummary(aiff, uint32_t(ds.sampleRate.den > 0 ? ds.sampleRate.num / ds.sampleRate.den : 0), ds.bits,
                             ds.channels, ds.length));
      }
      ok = d.ok && ok;
    }
    ok = m.ok && ok;
  }
  for (size_t i = 0; i < m_file.media.size(); ++i) {
    Out md = out(m_mediaObjects[i]);
    mediaRefs.push_back(md.obj);
    const Mob* owner = m_file.findMob(m_file.media[i].mob);
    const DataClass dc = dataClass(owner ? owner->descriptor.codec : std::string());
    md.cls(dc.cls);
    md.uid("OMFI:MDAT:MobID", m_file.media[i].mob);
    ok = w.rename(md.obj, kPendingSamples, dc.prop) && ok;
    const std::vector<uint32_t>& sizes = m_sampleSizes[i];
    const bool equal = std::all_of(sizes.begin(), sizes.end(), [&](uint32_t s) { return s == sizes[0]; });
    // Pictures of one size that the descriptor counts need no index.
    const bool counted = owner && owner->descriptor.length == int64_t(sizes.size());
    if (!sizes.empty() && (!strcmp(dc.cls, "JPEG") || !equal || !counted)) {
      std::vector<uint32_t> index{0};
      for (uint32_t s : sizes) index.push_back(index.back() + s);
      md.words(!strcmp(dc.cls, "JPEG") ? "OMFI:JPEG:FrameIndex" : "OMFI:KVMF:FrameIndex", kPos32Array, index);
    }
    ok = md.ok && ok;
  }
  if (v1) {
    // The 1.0 header: byte order, version and the spine of mobs.
    Out h = out(bento::kTocObject);
    h.cls("HEAD");
    h.num("OMFI:ByteOrder", "omfi:Short", 0x4D4D, 2); // "MM": big-endian
    h.bytes("OMFI:Version", kVersion, {1, 0});
    h.refs("OMFI:ObjectSpine", mobRefs);
    ok = h.ok && ok && w.finish();
  } else {
    Out id = out(w.newObject());
    id.cls("IDNT");
    id.str("OMFI:IDNT:CompanyName", "Lumrix");
    id.str("OMFI:IDNT:ProductName", "kvomf");
    id.stamp("OMFI:IDNT:Date");
    std::vector<uint32_t> defs;
    for (const auto& k : kinds) defs.push_back(k.second);
    // The header is the container's own first object.
    Out h = out(bento::kTocObject);
    h.cls("HEAD");
    h.num("OMFI:HEAD:ByteOrder", kInt16, 0x4D4D, 2); // "MM": big-endian
    h.stamp("OMFI:HEAD:LastModified");
    h.bytes("OMFI:HEAD:Version", kVersion, m_file.revision >= 2 ? std::vector<uint8_t>{2, 1} : std::vector<uint8_t>{1, 0});
    h.refs("OMFI:HEAD:Mobs", mobRefs);
    h.refs("OMFI:HEAD:MediaData", mediaRefs);
    h.refs("OMFI:HEAD:DefinitionObjects", defs);
    h.refs("OMFI:HEAD:IdentificationList", {id.obj});
    ok = id.ok && h.ok && ok && w.finish();
  }
  ok = fclose(m_fp) == 0 && ok;
  m_fp = nullptr;
  m_bento.reset();
  if (!ok) {
    *error = "writing " + m_path + " failed (disk full, or the file grew past 4 GiB)";
    remove(m_path.c_str());
  }
  return ok;
}

void Writer::abandon()
{
  if (!m_fp) return;
  fclose(m_fp);
  m_fp = nullptr;
  m_bento.reset();
  remove(m_path.c_str());
}

} // namespace omf
