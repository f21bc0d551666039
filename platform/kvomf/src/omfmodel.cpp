#include "omfmodel.h"

#include <string.h>
#include <time.h>

#include <algorithm>

namespace omf {

namespace {

const char kInt32[] = "omfi:Int32";
const char kInt64[] = "omfi:Int64";
const char kString[] = "omfi:String";
const char kUid[] = "omfi:UID";
const char kRational[] = "omfi:Rational";
const char kRefs[] = "omfi:ObjRefArray";
const char kRef[] = "omfi:ObjRef";
const char kClass[] = "omfi:ClassID";
const char kData[] = "omfi:DataValue";
const char kSizes[] = "omfi:UInt32Array";

constexpr uint32_t kSmallLimit = 1u << 16;   // names, comments, scalars
constexpr uint32_t kArrayLimit = 1u << 26;   // sample-size tables and reference lists
constexpr size_t kMaxMobs = 4096;
constexpr size_t kMaxTracks = 1024;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put32(std::vector<uint8_t>& o, uint32_t v)
{
  for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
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
  void i32(const char* prop, int32_t v)
  {
    std::vector<uint8_t> b;
    put32(b, uint32_t(v));
    bytes(prop, kInt32, b);
  }
  void i64(const char* prop, int64_t v)
  {
    std::vector<uint8_t> b;
    put32(b, uint32_t(uint64_t(v) >> 32));
    put32(b, uint32_t(uint64_t(v)));
    bytes(prop, kInt64, b);
  }
  void str(const char* prop, const std::string& s)
  {
    bytes(prop, kString, std::vector<uint8_t>(s.begin(), s.end()));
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
  void words(const char* prop, const char* type, const std::vector<uint32_t>& v)
  {
    std::vector<uint8_t> b;
    b.reserve(v.size() * 4);
    for (uint32_t x : v) put32(b, x);
    bytes(prop, type, b);
  }
  void cls(const char* c) { bytes("OMFI:OOBJ:ObjClass", kClass, std::vector<uint8_t>(c, c + 4)); }
};

// Reads the properties of one object; the first failure is kept.
struct In {
  const bento::ReadAt& read;
  const bento::Toc& toc;
  uint32_t obj;
  std::string* error;
  bool ok = true;

  bool raw(const char* prop, const char* type, std::vector<uint8_t>* out, uint32_t limit, bool required = true)
  {
    out->clear();
    const bento::Value* v = toc.find(obj, prop);
    if (!v) {
      if (required) fail(std::string("object ") + std::to_string(obj) + " has no " + prop);
      return false;
    }
    if (v->type != type) return fail(std::string(prop) + " of object " + std::to_string(obj) + " is not " + type);
    std::string why;
    if (!bento::readValue(read, *v, out, limit, &why)) return fail(std::string(prop) + ": " + why);
    return true;
  }
  bool fail(const std::string& why)
  {
    if (ok) *error = why;
    ok = false;
    return false;
  }
  template <typename T>
  T fixed(const char* prop, const char* type, size_t n, T (*decode)(const uint8_t*), T dflt, bool required)
  {
    std::vector<uint8_t> b;
    if (!raw(prop, type, &b, kSmallLimit, required)) return dflt;
    if (b.size() != n) {
      fail(std::string(prop) + " of object " + std::to_string(obj) + " has " + std::to_string(b.size()) + " bytes");
      return dflt;
    }
    return decode(b.data());
  }
  int32_t i32(const char* prop, bool required = false, int32_t dflt = 0)
  {
    return fixed<int32_t>(prop, kInt32, 4, [](const uint8_t* p) { return int32_t(be32(p)); }, dflt, required);
  }
  int64_t i64(const char* prop, bool required = false)
  {
    return fixed<int64_t>(prop, kInt64, 8,
                          [](const uint8_t* p) { return int64_t(uint64_t(be32(p)) << 32 | be32(p + 4)); }, 0, required);
  }
  MobId uid(const char* prop, bool required = false)
  {
    return fixed<MobId>(prop, kUid, 12, [](const uint8_t* p) { return MobId{be32(p), be32(p + 4), be32(p + 8)}; },
                        MobId{}, required);
  }
  Rational rational(const char* prop, bool required = false)
  {
    return fixed<Rational>(prop, kRational, 8,
                           [](const uint8_t* p) { return Rational{int32_t(be32(p)), int32_t(be32(p + 4))}; },
                           Rational{}, required);
  }
  std::string str(const char* prop, bool required = false)
  {
    std::vector<uint8_t> b;
    if (!raw(prop, kString, &b, kSmallLimit, required)) return std::string();
    return std::string(b.begin(), b.end());
  }
  std::vector<uint32_t> words(const char* prop, const char* type, bool required = false)
  {
    std::vector<uint8_t> b;
    std::vector<uint32_t> out;
    if (!raw(prop, type, &b, kArrayLimit, required)) return out;
    if (b.size() % 4) {
      fail(std::string(prop) + " of object " + std::to_string(obj) + " is not a list of words");
      return out;
    }
    out.resize(b.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = be32(b.data() + 4 * i);
    return out;
  }
  std::string cls()
  {
    std::vector<uint8_t> b;
    if (!raw("OMFI:OOBJ:ObjClass", kClass, &b, 4)) return std::string();
    return std::string(b.begin(), b.end());
  }
};

// Text pairs kept NUL-separated: "a\0b\0c\0d\0".
std::vector<uint8_t> joinPairs(const std::vector<std::pair<std::string, std::string>>& v)
{
  std::vector<uint8_t> b;
  for (const auto& p : v) {
    b.insert(b.end(), p.first.begin(), p.first.end());
    b.push_back(0);
    b.insert(b.end(), p.second.begin(), p.second.end());
    b.push_back(0);
  }
  return b;
}

bool splitPairs(const std::vector<uint8_t>& b, std::vector<std::pair<std::string, std::string>>* out)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] == 0) {
      parts.emplace_back(reinterpret_cast<const char*>(b.data()) + start, i - start);
      start = i + 1;
    }
  if (start != b.size() || parts.size() % 2) return false;
  for (size_t i = 0; i < parts.size(); i += 2) out->emplace_back(parts[i], parts[i + 1]);
  return true;
}

// One track (`asTrack`) or a component of a sequence.
bool readComponent(const bento::ReadAt& readAt, const bento::Toc& toc, uint32_t s, bool asTrack, Track* tr,
                   std::string* error)
{
  In t{readAt, toc, s, error};
  if (!toc.objects.count(s)) return t.fail("component object " + std::to_string(s) + " is missing");
  if (asTrack) {
    tr->id = uint32_t(t.i32("OMFI:MSLT:TrackID", true));
    tr->name = t.str("OMFI:MSLT:Name");
    tr->editRate = t.rational("OMFI:MSLT:EditRate", true);
  }
  tr->datakind = t.str("OMFI:CPNT:DataKind", true);
  tr->length = t.i64("OMFI:CPNT:Length", true);
  const int32_t seg = t.i32("OMFI:MSLT:SegmentKind", true);
  if (t.ok && (seg < 1 || seg > (asTrack ? 4 : 3)))
    t.fail("component object " + std::to_string(s) + " has segment " + std::to_string(seg));
  tr->segment = Segment(seg);
  tr->source = t.uid("OMFI:SCLP:SourceID");
  tr->sourceTrack = uint32_t(t.i32("OMFI:SCLP:SourceTrackID"));
  tr->startTime = t.i64("OMFI:SCLP:StartTime");
  tr->timecode.start = t.i32("OMFI:TCCP:Start");
  tr->timecode.fps = uint16_t(t.i32("OMFI:TCCP:FPS"));
  tr->timecode.drop = t.i32("OMFI:TCCP:Drop");
  if (t.ok && ((asTrack && (tr->editRate.num <= 0 || tr->editRate.den <= 0)) || tr->length < 0))
    t.fail("component object " + std::to_string(s) + " has edit rate " + std::to_string(tr->editRate.num) + "/" +
           std::to_string(tr->editRate.den) + " and length " + std::to_string(tr->length));
  if (!t.ok) return false;
  if (tr->segment == Segment::Sequence) {
    const std::vector<uint32_t> parts = t.words("OMFI:SEQU:Components", kRefs, true);
    if (!t.ok) return false;
    if (parts.size() > kMaxTracks) return t.fail("a sequence of " + std::to_string(parts.size()) + " components");
    int64_t total = 0;
    for (uint32_t c : parts) {
      Track part;
      if (!readComponent(readAt, toc, c, false, &part, error)) return false;
      if (part.length > INT64_MAX - total) return t.fail("the lengths of a sequence overflow");
      total += part.length;
      tr->components.push_back(std::move(part));
    }
    if (total != tr->length)
      return t.fail("a sequence of length " + std::to_string(tr->length) + " has components of " + std::to_string(total));
  }
  return true;
}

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

bool read(const bento::ReadAt& readAt, uint64_t fileSize, File* file, std::string* error)
{
  *file = File();
  bento::Toc toc;
  if (!bento::readToc(readAt, fileSize, &toc, error)) return false;
  uint32_t head = 0;
  for (const auto& o : toc.objects)
    if (o.second.count("OMFI:HEAD:Version")) {
      head = o.first;
      break;
    }
  if (!head) {
    *error = "the container holds no OMF header object";
    return false;
  }
  In h{readAt, toc, head, error};
  file->revision = h.i32("OMFI:HEAD:Version", true);
  const std::vector<uint32_t> mobRefs = h.words("OMFI:HEAD:Mobs", kRefs, true);
  const std::vector<uint32_t> mediaRefs = h.words("OMFI:HEAD:MediaData", kRefs);
  if (!h.ok) return false;
  if (mobRefs.size() > kMaxMobs || mediaRefs.size() > kMaxMobs) {
    *error = "the header names more than " + std::to_string(kMaxMobs) + " mobs";
    return false;
  }
  for (uint32_t ref : mobRefs) {
    if (!toc.objects.count(ref)) {
      *error = "mob object " + std::to_string(ref) + " is missing";
      return false;
    }
    In m{readAt, toc, ref, error};
    Mob mob;
    const int32_t kind = m.i32("OMFI:MOBJ:Kind", true);
    if (m.ok && (kind < 1 || kind > 3)) m.fail("mob object " + std::to_string(ref) + " has kind " + std::to_string(kind));
    mob.kind = MobKind(kind);
    mob.id = m.uid("OMFI:MOBJ:MobID", true);
    mob.name = m.str("OMFI:MOBJ:Name");
    std::vector<uint8_t> comments;
    if (m.raw("OMFI:MOBJ:Comments", kString, &comments, kSmallLimit, false) && !splitPairs(comments, &mob.comments))
      m.fail("the comments of mob object " + std::to_string(ref) + " are garbled");
    const std::vector<uint32_t> slots = m.words("OMFI:MOBJ:Slots", kRefs);
    if (!m.ok) return false;
    if (slots.size() > kMaxTracks) {
      *error = "mob object " + std::to_string(ref) + " has " + std::to_string(slots.size()) + " tracks";
      return false;
    }
    for (uint32_t s : slots) {
      Track tr;
      if (!readComponent(readAt, toc, s, true, &tr, error)) return false;
      mob.tracks.push_back(std::move(tr));
    }
    const std::vector<uint32_t> desc = m.words("OMFI:SMOB:MediaDescription", kRef);
    if (!m.ok) return false;
    if (desc.size() > 1) return m.fail("mob object " + std::to_string(ref) + " has several descriptors");
    if (desc.size() == 1) {
      In d{readAt, toc, desc[0], error};
      if (!toc.objects.count(desc[0])) return d.fail("descriptor object " + std::to_string(desc[0]) + " is missing");
      Descriptor& ds = mob.descriptor;
      ds.codec = d.str("OMFI:MDES:Codec", true);
      ds.sampleRate = d.rational("OMFI:MDES:SampleRate");
      ds.length = d.i64("OMFI:MDES:Length");
      ds.width = d.i32("OMFI:DIDD:StoredWidth");
      ds.height = d.i32("OMFI:DIDD:StoredHeight");
      ds.layout = d.i32("OMFI:DIDD:FrameLayout");
      ds.compression = uint32_t(d.i32("OMFI:DIDD:Compression"));
      ds.componentWidth = d.i32("OMFI:CDCI:ComponentWidth", false, 8);
      ds.horizontalSubsampling = d.i32("OMFI:CDCI:HorizontalSubsampling", false, 2);
      ds.pictureBits = d.i32("OMFI:RGBA:PixelBits");
      ds.fields = d.i32("OMFI:DIDD:FieldsPerFrame");
      ds.topLines = d.i32("OMFI:DIDD:TopLines");
      ds.tableId = d.i32("OMFI:JPED:JPEGTableID");
      ds.tiffKind = d.i32("OMFI:TIFD:Kind");
      ds.avrFormat = d.str("OMFI:JPED:AVRFormat");
      ds.bits = d.i32("OMFI:AIFD:SampleSize");
      ds.channels = d.i32("OMFI:AIFD:Channels");
      std::vector<uint8_t> loc;
      std::vector<std::pair<std::string, std::string>> locs;
      if (d.raw("OMFI:MDES:Locator", kString, &loc, kSmallLimit, false) && !splitPairs(loc, &locs))
        d.fail("the locators of descriptor object " + std::to_string(desc[0]) + " are garbled");
      for (auto& l : locs) ds.locators.push_back({l.first, l.second});
      if (d.ok && (ds.width < 0 || ds.height < 0 || ds.width > 16384 || ds.height > 16384 || ds.bits < 0 ||
                   ds.bits > 32 || ds.channels < 0 || ds.channels > 64 || ds.length < 0 ||
                   ds.fields < 0 || ds.fields > 2 || ds.topLines < 0 || ds.topLines > 64 || ds.pictureBits < 0 ||
                   ds.pictureBits > 32))
        d.fail("descriptor object " + std::to_string(desc[0]) + " has impossible sizes");
      if (!d.ok) return false;
    }
    file->mobs.push_back(std::move(mob));
  }
  for (uint32_t ref : mediaRefs) {
    In m{readAt, toc, ref, error};
    if (!toc.objects.count(ref)) return m.fail("media data object " + std::to_string(ref) + " is missing");
    MediaData md;
    md.mob = m.uid("OMFI:MDAT:MobID", true);
    const bento::Value* v = toc.find(ref, "OMFI:MDAT:Data");
    if (v && v->type != kData) return m.fail("the samples of media object " + std::to_string(ref) + " are mistyped");
    if (v) md.data = *v;
    const std::vector<uint32_t> sizes = m.words("OMFI:MDAT:SampleSizes", kSizes);
    if (!m.ok) return false;
    if (!sizes.empty()) {
      md.offsets.reserve(sizes.size() + 1);
      uint64_t at = 0;
      md.offsets.push_back(0);
      for (uint32_t s : sizes) md.offsets.push_back(at += s);
      if (at > md.data.size())
        return m.fail("media object " + std::to_string(ref) + " lists " + std::to_string(at) + " bytes of samples, holds " +
                      std::to_string(md.data.size()));
    }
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
  if (!m_bento->declare("OMFI:OOBJ:ObjClass", kClass)) {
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
  if (!m_bento->add(m_mediaObjects[media], "OMFI:MDAT:Data", kData, data, n)) return false;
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
  const bool ok = m_bento->add(m_mediaObjects[media], "OMFI:MDAT:Data", kData, b.data(), uint32_t(b.size()));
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
  std::vector<uint32_t> mobRefs, mediaRefs;
  for (const Mob& mob : m_file.mobs) {
    Out m{w, w.newObject()};
    mobRefs.push_back(m.obj);
    m.cls(mob.kind == MobKind::Master ? "CMOB" : "SMOB");
    m.i32("OMFI:MOBJ:Kind", int32_t(mob.kind));
    m.uid("OMFI:MOBJ:MobID", mob.id);
    m.str("OMFI:MOBJ:Name", mob.name);
    if (!mob.comments.empty()) m.bytes("OMFI:MOBJ:Comments", kString, joinPairs(mob.comments));
    std::vector<uint32_t> slots;
    for (const Track& tr : mob.tracks) {
      Out t{w, w.newObject()};
      slots.push_back(t.obj);
      t.cls("MSLT");
      t.i32("OMFI:MSLT:TrackID", int32_t(tr.id));
      if (!tr.name.empty()) t.str("OMFI:MSLT:Name", tr.name);
      t.str("OMFI:CPNT:DataKind", tr.datakind);
      t.rational("OMFI:MSLT:EditRate", tr.editRate);
      t.i64("OMFI:CPNT:Length", tr.length);
      t.i32("OMFI:MSLT:SegmentKind", int32_t(tr.segment));
      if (tr.segment == Segment::SourceClip) {
        t.uid("OMFI:SCLP:SourceID", tr.source);
        t.i32("OMFI:SCLP:SourceTrackID", int32_t(tr.sourceTrack));
        t.i64("OMFI:SCLP:StartTime", tr.startTime);
      } else if (tr.segment == Segment::Sequence) {
        std::vector<uint32_t> parts;
        for (const Track& c : tr.components) {
          Out p{w, w.newObject()};
          parts.push_back(p.obj);
          p.cls(c.segment == Segment::Fill ? "FILL" : "SCLP");
          p.str("OMFI:CPNT:DataKind", c.datakind);
          p.i64("OMFI:CPNT:Length", c.length);
          p.i32("OMFI:MSLT:SegmentKind", int32_t(c.segment));
          if (c.segment == Segment::SourceClip) {
            p.uid("OMFI:SCLP:SourceID", c.source);
            p.i32("OMFI:SCLP:SourceTrackID", int32_t(c.sourceTrack));
            p.i64("OMFI:SCLP:StartTime", c.startTime);
          }
          ok = p.ok && ok;
        }
        t.words("OMFI:SEQU:Components", kRefs, parts);
      } else if (tr.segment == Segment::Timecode) {
        t.i32("OMFI:TCCP:Start", tr.timecode.start);
        t.i32("OMFI:TCCP:FPS", tr.timecode.fps);
        t.i32("OMFI:TCCP:Drop", tr.timecode.drop);
      }
      ok = t.ok && ok;
    }
    m.words("OMFI:MOBJ:Slots", kRefs, slots);
    const Descriptor& ds = mob.descriptor;
    if (!ds.codec.empty()) {
      Out d{w, w.newObject()};
      m.words("OMFI:SMOB:MediaDescription", kRef, {d.obj});
      d.cls("MDES");
      d.str("OMFI:MDES:Codec", ds.codec);
      d.rational("OMFI:MDES:SampleRate", ds.sampleRate);
      d.i64("OMFI:MDES:Length", ds.length);
      if (ds.width || ds.height) {
        d.i32("OMFI:DIDD:StoredWidth", ds.width);
        d.i32("OMFI:DIDD:StoredHeight", ds.height);
        d.i32("OMFI:DIDD:FrameLayout", ds.layout);
        d.i32("OMFI:DIDD:Compression", int32_t(ds.compression));
        d.i32("OMFI:CDCI:ComponentWidth", ds.componentWidth);
        d.i32("OMFI:CDCI:HorizontalSubsampling", ds.horizontalSubsampling);
        if (ds.pictureBits) d.i32("OMFI:RGBA:PixelBits", ds.pictureBits);
        if (ds.fields) d.i32("OMFI:DIDD:FieldsPerFrame", ds.fields);
        if (ds.topLines) d.i32("OMFI:DIDD:TopLines", ds.topLines);
        if (ds.tableId) d.i32("OMFI:JPED:JPEGTableID", ds.tableId);
        if (ds.tiffKind) d.i32("OMFI:TIFD:Kind", ds.tiffKind);
        if (!ds.avrFormat.empty()) d.str("OMFI:JPED:AVRFormat", ds.avrFormat);
      }
      if (ds.bits || ds.channels) {
        d.i32("OMFI:AIFD:SampleSize", ds.bits);
        d.i32("OMFI:AIFD:Channels", ds.channels);
      }
      if (!ds.locators.empty()) {
        std::vector<std::pair<std::string, std::string>> l;
        for (const Locator& x : ds.locators) l.emplace_back(x.kind, x.path);
        d.bytes("OMFI:MDES:Locator", kString, joinPairs(l));
      }
      ok = d.ok && ok;
    }
    ok = m.ok && ok;
  }
  for (size_t i = 0; i < m_file.media.size(); ++i) {
    Out md{w, m_mediaObjects[i]};
    mediaRefs.push_back(md.obj);
    md.cls("MDAT");
    md.uid("OMFI:MDAT:MobID", m_file.media[i].mob);
    if (!m_sampleSizes[i].empty()) md.words("OMFI:MDAT:SampleSizes", kSizes, m_sampleSizes[i]);
    ok = md.ok && ok;
  }
  // The header is the container's own first object.
  Out h{w, bento::kTocObject};
  h.cls("HEAD");
  h.i32("OMFI:HEAD:Version", m_file.revision);
  h.words("OMFI:HEAD:Mobs", kRefs, mobRefs);
  h.words("OMFI:HEAD:MediaData", kRefs, mediaRefs);
  ok = h.ok && ok && w.finish();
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
