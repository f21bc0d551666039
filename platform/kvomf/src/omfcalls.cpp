#include "omfcalls.h"
#include "omfcalls_model.h"
#include "soundfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>

#include "avr.h"
#include "omfmodel.h"

namespace {

enum class Kind { Session, File, Node, Iterator, Media };

// Every live handle with its kind: a handle is used only after it is found
// here, so a stale or made-up pointer gives OM_ERR_BAD_HANDLE.
std::mutex g_lock;
std::map<const void*, Kind>& registry()
{
  static std::map<const void*, Kind> r;
  return r;
}

void enlist(const void* p, Kind k)
{
  std::lock_guard<std::mutex> g(g_lock);
  registry()[p] = k;
}

void delist(const void* p)
{
  std::lock_guard<std::mutex> g(g_lock);
  registry().erase(p);
}

bool live(const void* p, Kind k)
{
  if (!p) return false;
  std::lock_guard<std::mutex> g(g_lock);
  auto it = registry().find(p);
  return it != registry().end() && it->second == k;
}

void copyText(const std::string& s, char* out, int32_t size)
{
  if (!out || size <= 0) return;
  const size_t n = std::min(s.size(), size_t(size - 1));
  memcpy(out, s.data(), n);
  out[n] = 0;
}

} // namespace

struct omfSession {
  bool mediaReady = false;
  std::string openError;
};

enum class NodeKind { Datakind, Mob, Track, Locator };

struct omfNode {
  NodeKind kind;
  omfFile* file;
  size_t mob = 0;     // index in the model's mobs
  size_t track = 0;   // index in the mob's tracks
  size_t locator = 0; // index in the mob descriptor's locators
  std::string name;   // datakind
};

struct omfFile {
  omfSession* session = nullptr;
  FILE* fp = nullptr;
  std::string path;
  omf::File readModel;
  std::unique_ptr<omf::Writer> writer; // a file being created
  std::map<size_t, omfRational_t> fileMobRates;
  omf::File& m() { return writer ? writer->model() : readModel; }
  const omf::File& m() const { return writer ? writer->model() : readModel; }
  std::deque<omfNode> nodes;
  std::map<std::tuple<int, size_t, size_t, std::string>, omfNode*> byKey;
  omfLocatorFailureCB locatorFailure = nullptr;

  bool readAt(uint64_t at, void* buf, uint32_t n) const
  {
    if (!fp) return false;
    size_t done = 0;
    while (done < n) {
      const ssize_t r = pread(fileno(fp), static_cast<uint8_t*>(buf) + done, n - done, off_t(at + done));
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }
  omfNode* node(NodeKind k, size_t mob, size_t track = 0, const std::string& name = std::string())
  {
    const auto key = std::make_tuple(int(k), mob, track, name);
    auto it = byKey.find(key);
    if (it != byKey.end()) return it->second;
    nodes.push_back(omfNode{k, this, mob, k == NodeKind::Locator ? 0 : track, k == NodeKind::Locator ? track : 0, name});
    omfNode* n = &nodes.back();
    byKey[key] = n;
    enlist(n, Kind::Node);
    return n;
  }
  omf::Mob* mobOf(const omfNode* n) { return n->mob < m().mobs.size() ? &m().mobs[n->mob] : nullptr; }
};

struct omfIterate {
  omfFile* file;
  size_t next = 0;          // mob position
  const omfNode* owner = nullptr; // mob whose tracks, comments or locators are walked
  size_t inner = 0;
};

struct omfMedia {
  omfFile* file;
  size_t fileMob;
  const omf::MediaData* data;
  int64_t position = 1; // counted from 1
  int32_t compress = 1;
  bool picture = false;
  uint32_t sampleBytes = 0; // sound: bytes of one sample of all channels
  // What the opened track plays, in order: stretches of stored samples
  // (a clip's, from where it starts in its media) and of fill. Positions
  // count from the track's start, not the media's.
  struct Piece {
    uint64_t count = 0;
    const omf::MediaData* data = nullptr; // null: fill
    uint64_t start = 0;                   // first stored sample played
    uint64_t at = 0;                      // the track's sample it plays first
  };
  std::vector<Piece> pieces{};
  uint64_t total = 0;
  std::vector<uint8_t> fillPicture{}; // a fill frame in the stored form; empty: none can be made
  // Writing: the media data object, and the master track that plays it.
  bool writing = false;
  size_t writeIndex = 0;
  size_t masterMob = 0;
  omfTrackID_t masterTrack = 0;
  int64_t written = 0;
  // The caller's side of the pictures.
  int32_t memLayout = -1, memDominance = 0, memPixel = 0;
  uint8_t memOrder[5] = {0}, memSizes[5] = {0};
  std::vector<uint8_t> scratch{}, coded{}; // the codec's side of a picture
};

namespace {

omfFile* fileOf(omfHdl_t f) { return live(f, Kind::File) ? f : nullptr; }
omfNode* nodeOf(omfHdl_t f, omfObject_t n, NodeKind k)
{
  if (!live(n, Kind::Node) || n->kind != k || (f && n->file != f)) return nullptr;
  return n;
}

bool isPictureKind(const std::string& k) { return k == "omfi:data:Picture"; }
bool isSoundKind(const std::string& k) { return k == "omfi:data:Sound" || k == "omfi:data:StereoSound"; }

const omf::Track* trackOf(const omf::Mob& m, omfTrackID_t id) { return m.track(id); }

size_t indexOf(const omf::File& model, const omf::Mob* m) { return size_t(m - model.mobs.data()); }

bool kindMatches(const omf::Mob& m, omfMobKind_t k)
{
  switch (k) {
  case kAllMob: return true;
  case kMasterMob: return m.kind == omf::MobKind::Master;
  case kFileMob: return m.kind == omf::MobKind::File;
  case kTapeMob: return m.kind == omf::MobKind::Tape;
  default: return false;
  }
}

} // namespace

extern "C" {

omfErr_t omfsBeginSession(const void*, omfSessionHdl_t* session)
{
  if (!session) return OM_ERR_NULL_PARAM;
  *session = new (std::nothrow) omfSession;
  if (!*session) return OM_ERR_RAISED;
  enlist(*session, Kind::Session);
  return OM_ERR_NONE;
}

omfErr_t omfsEndSession(omfSessionHdl_t session)
{
  if (!live(session, Kind::Session)) return OM_ERR_BAD_HANDLE;
  delist(session);
  delete session;
  return OM_ERR_NONE;
}

omfErr_t omfmInit(omfSessionHdl_t session)
{
  if (!live(session, Kind::Session)) return OM_ERR_BAD_HANDLE;
  session->mediaReady = true;
  return OM_ERR_NONE;
}

omfErr_t kvomfiRegisterCodecs(omfSessionHdl_t session)
{
  // The codecs (avr.*) are built in: registering only checks the session.
  return live(session, Kind::Session) ? OM_ERR_NONE : OM_ERR_BAD_HANDLE;
}

// A read file over an open stream, which it owns from here (closed when
// no file can be made).
static omfFile* readFile(omfSessionHdl_t session, FILE* fp, const char* path)
{
  omfFile* f = new (std::nothrow) omfFile;
  if (!f) {
    fclose(fp);
    return nullptr;
  }
  f->session = session;
  f->fp = fp;
  f->path = path;
  return f;
}

omfErr_t omfsOpenFile(const char* path, omfSessionHdl_t session, omfHdl_t* file)
{
  if (!path || !file) return OM_ERR_NULL_PARAM;
  *file = nullptr;
  if (!live(session, Kind::Session)) return OM_ERR_BAD_HANDLE;
  session->openError.clear();
  FILE* fp = fopen(path, "rb");
  if (!fp) {
    session->openError = std::string("cannot open ") + path;
    return OM_ERR_BADOPEN;
  }
  omfFile* f = readFile(session, fp, path);
  if (!f) return OM_ERR_RAISED;
  uint64_t size = 0;
  if (fseeko(fp, 0, SEEK_END) == 0) size = uint64_t(ftello(fp));
  std::string error;
  if (!omf::read([f](uint64_t at, void* buf, uint32_t n) { return f->readAt(at, buf, n); }, size, &f->readModel,
                 &error)) {
    session->openError = error;
    fclose(fp);
    delete f;
    return OM_ERR_BADOPEN;
  }
  enlist(f, Kind::File);
  *file = f;
  return OM_ERR_NONE;
}

omfErr_t omfsCloseFile(omfHdl_t file)
{
  omfFile* f = fileOf(file);
  if (!f) return OM_ERR_BAD_HANDLE;
  omfErr_t result = OM_ERR_NONE;
  if (f->writer) {
    std::string error;
    if (!f->writer->finish(&error)) {
      if (f->session && live(f->session, Kind::Session)) f->session->openError = error;
      result = OM_ERR_RAISED;
    }
  }
  {
    // Iterators and media of the file die with it.
    std::lock_guard<std::mutex> g(g_lock);
    for (const omfNode& n : f->nodes) registry().erase(&n);
    registry().erase(f);
  }
  if (f->fp) fclose(f->fp);
  delete f;
  return result;
}

omfErr_t omfsFileGetRev(omfHdl_t file, omfInt32* revision)
{
  omfFile* f = fileOf(file);
  if (!f) return OM_ERR_BAD_HANDLE;
  if (!revision) return OM_ERR_NULL_PARAM;
  *revision = f->m().revision;
  return OM_ERR_NONE;
}

void* omfsMalloc(size_t size) { return malloc(size ? size : 1); }
void omfsFree(void* p) { free(p); }

omfErr_t omfsTruncInt64toInt32(omfInt64 in, omfInt32* out)
{
  if (!out) return OM_ERR_NULL_PARAM;
  if (in > INT32_MAX || in < INT32_MIN) {
    *out = in > 0 ? INT32_MAX : INT32_MIN;
    return OM_ERR_BAD_ARGUMENT;
  }
  *out = omfInt32(in);
  return OM_ERR_NONE;
}

omfErr_t omfmLocatorFailureCallback(omfHdl_t file, omfLocatorFailureCB callback)
{
  omfFile* f = fileOf(file);
  if (!f) return OM_ERR_BAD_HANDLE;
  f->locatorFailure = callback;
  return OM_ERR_NONE;
}

omfErr_t omfiDatakindLookup(omfHdl_t file, const char* name, omfDDefObj_t* datakind, omfErr_t* status)
{
  omfErr_t r = OM_ERR_NONE;
  omfFile* f = fileOf(file);
  if (!f) r = OM_ERR_BAD_HANDLE;
  else if (!name || !datakind) r = OM_ERR_NULL_PARAM;
  else if (strncmp(name, "omfi:data:", 10) != 0) r = OM_ERR_BAD_ARGUMENT;
  else *datakind = f->node(NodeKind::Datakind, 0, 0, name);
  if (status) *status = r;
  return r;
}

omfErr_t omfiIteratorAlloc(omfHdl_t file, omfIterHdl_t* iter)
{
  omfFile* f = fileOf(file);
  if (!f) return OM_ERR_BAD_HANDLE;
  if (!iter) return OM_ERR_NULL_PARAM;
  *iter = new (std::nothrow) omfIterate{f};
  if (!*iter) return OM_ERR_RAISED;
  enlist(*iter, Kind::Iterator);
  return OM_ERR_NONE;
}

omfErr_t omfiIteratorClear(omfHdl_t, omfIterHdl_t iter)
{
  if (!live(iter, Kind::Iterator)) return OM_ERR_BAD_HANDLE;
  iter->next = iter->inner = 0;
  iter->owner = nullptr;
  return OM_ERR_NONE;
}

omfErr_t omfiIteratorDispose(omfHdl_t, omfIterHdl_t iter)
{
  if (!live(iter, Kind::Iterator)) return OM_ERR_BAD_HANDLE;
  delist(iter);
  delete iter;
  return OM_ERR_NONE;
}

omfErr_t omfiGetNumMobs(omfHdl_t file, omfMobKind_t kind, omfInt32* count)
{
  omfFile* f = fileOf(file);
  if (!f) return OM_ERR_BAD_HANDLE;
  if (!count) return OM_ERR_NULL_PARAM;
  *count = 0;
  for (const omf::Mob& m : f->m().mobs)
    if (kindMatches(m, kind)) ++*count;
  return OM_ERR_NONE;
}

// An iterator of a closed file is refused, not followed.
static omfFile* iterFile(omfIterHdl_t iter)
{
  if (!live(iter, Kind::Iterator)) return nullptr;
  return fileOf(iter->file);
}

omfErr_t omfiGetNextMob(omfIterHdl_t iter, const omfSearchCrit_t* criterion, omfMobObj_t* mob)
{
  omfFile* f = iterFile(iter);
  if (!f) return OM_ERR_BAD_HANDLE;
  if (!mob) return OM_ERR_NULL_PARAM;
  const bool byKind = criterion && criterion->searchTag == kByMobKind;
  if (criterion && criterion->searchTag != kNoSearch && !byKind) return OM_ERR_BAD_ARGUMENT;
  while (iter->next < f->m().mobs.size()) {
    const size_t i = iter->next++;
    if (byKind && !kindMatches(f->m().mobs[i], criterion->tags.mobKind)) continue;
    *mob = f->node(NodeKind::Mob, i);
    return OM_ERR_NONE;
  }
  return OM_ERR_NO_MORE_OBJECTS;
}

// The file and mob a call names, and its required output: BAD_HANDLE
// for a dead handle, NULL_PARAM for a missing output.
static omfErr_t mobAndOut(omfHdl_t file, omfMobObj_t mob, const void* out, omfFile** f, omfNode** m)
{
  *f = fileOf(file);
  *m = nodeOf(*f, mob, NodeKind::Mob);
  if (!*f || !*m) return OM_ERR_BAD_HANDLE;
  return out ? OM_ERR_NONE : OM_ERR_NULL_PARAM;
}

omfErr_t omfiMobGetNumTracks(omfHdl_t file, omfMobObj_t mob, omfInt32* count)
{
  omfFile* f;
  omfNode* m;
  if (omfErr_t r = mobAndOut(file, mob, count, &f, &m)) return r;
  *count = omfInt32(f->mobOf(m)->tracks.size());
  return OM_ERR_NONE;
}

// The next of the `count` items inside a mob that an iterator walks (its
// tracks, comments or locators); the walk starts over when the iterator
// was walking another mob.
static omfErr_t nextInside(omfIterHdl_t iter, omfMobObj_t mob, size_t (*count)(const omf::Mob&), void* out,
                           omfNode** m, size_t* index)
{
  omfFile* f = iterFile(iter);
  *m = nodeOf(f, mob, NodeKind::Mob);
  if (!f || !*m) return OM_ERR_BAD_HANDLE;
  if (!out) return OM_ERR_NULL_PARAM;
  if (iter->owner != *m) {
    iter->owner = *m;
    iter->inner = 0;
  }
  if (iter->inner >= count(*f->mobOf(*m))) return OM_ERR_NO_MORE_OBJECTS;
  *index = iter->inner++;
  return OM_ERR_NONE;
}

omfErr_t omfiMobGetNextTrack(omfIterHdl_t iter, omfMobObj_t mob, const omfSearchCrit_t*, omfMSlotObj_t* track)
{
  omfNode* m = nullptr;
  size_t i = 0;
  if (omfErr_t r = nextInside(iter, mob, [](const omf::Mob& x) { return x.tracks.size(); }, track, &m, &i)) return r;
  *track = m->file->node(NodeKind::Track, m->mob, i);
  return OM_ERR_NONE;
}

omfErr_t omfiTrackGetInfo(omfHdl_t file, omfMobObj_t mob, omfMSlotObj_t track, omfRational_t* editRate,
                          omfInt32 nameSize, char* name, omfPosition_t* origin, omfTrackID_t* trackId,
                          omfSegObj_t* segment)
{
  omfFile* f = fileOf(file);
  omfNode* m = nodeOf(f, mob, NodeKind::Mob);
  omfNode* t = nodeOf(f, track, NodeKind::Track);
  if (!f || !m || !t || t->mob != m->mob) return OM_ERR_BAD_HANDLE;
  const omf::Track& tr = f->mobOf(m)->tracks[t->track];
  if (editRate) *editRate = {tr.editRate.num, tr.editRate.den};
  copyText(tr.name, name, nameSize);
  if (origin) *origin = 0;
  if (trackId) *trackId = tr.id;
  // A track and its segment share one object: the segment is what the
  // component calls look at.
  if (segment) *segment = t;
  return OM_ERR_NONE;
}

omfErr_t omfiComponentGetInfo(omfHdl_t file, omfSegObj_t component, omfDDefObj_t* datakind, omfLength_t* length)
{
  omfFile* f = fileOf(file);
  if (!f) return OM_ERR_BAD_HANDLE;
  if (omfNode* t = nodeOf(f, component, NodeKind::Track)) {
    const omf::Track& tr = f->mobOf(t)->tracks[t->track];
    if (datakind) *datakind = f->node(NodeKind::Datakind, 0, 0, tr.datakind);
    if (length) *length = tr.length;
    return OM_ERR_NONE;
  }
  if (omfNode* m = nodeOf(f, component, NodeKind::Mob)) {
    // A mob as a whole: its longest track.
    int64_t n = 0;
    for (const omf::Track& tr : f->mobOf(m)->tracks) n = std::max(n, tr.length);
    if (datakind) *datakind = nullptr;
    if (length) *length = n;
    return OM_ERR_NONE;
  }
  return OM_ERR_BAD_HANDLE;
}

omfErr_t omfiIsTimecodeKind(omfHdl_t file, omfDDefObj_t datakind, omfInt32, omfBool* result)
{
  omfNode* d = nodeOf(fileOf(file), datakind, NodeKind::Datakind);
  if (!fileOf(file) || !d) return OM_ERR_BAD_HANDLE;
  if (!result) return OM_ERR_NULL_PARAM;
  *result = d->name == "omfi:data:Timecode";
  return OM_ERR_NONE;
}

omfErr_t omfiTimecodeGetInfo(omfHdl_t file, omfSegObj_t segment, omfDDefObj_t* datakind, omfLength_t* length,
                             omfTimecode_t* timecode)
{
  omfFile* f = fileOf(file);
  omfNode* t = nodeOf(f, segment, NodeKind::Track);
  if (!f || !t) return OM_ERR_BAD_HANDLE;
  const omf::Track& tr = f->mobOf(t)->tracks[t->track];
  if (tr.segment != omf::Segment::Timecode) return OM_ERR_BAD_ARGUMENT;
  if (datakind) *datakind = f->node(NodeKind::Datakind, 0, 0, tr.datakind);
  if (length) *length = tr.length;
  if (timecode) *timecode = {tr.timecode.start, tr.timecode.drop, tr.timecode.fps};
  return OM_ERR_NONE;
}

omfErr_t omfiMobGetInfo(omfHdl_t file, omfMobObj_t mob, omfUID_t* id, omfInt32 nameSize, char* name, void*, void*)
{
  omfFile* f = fileOf(file);
  omfNode* m = nodeOf(f, mob, NodeKind::Mob);
  if (!f || !m) return OM_ERR_BAD_HANDLE;
  const omf::Mob& mb = *f->mobOf(m);
  if (id) *id = {omfInt32(mb.id.prefix), mb.id.major, mb.id.minor};
  copyText(mb.name, name, nameSize);
  return OM_ERR_NONE;
}

omfErr_t omfiMobSearchSource(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, omfPosition_t,
                             omfMobKind_t kind, const omfSearchCrit_t*, omfMobObj_t* source)
{
  omfFile* f;
  omfNode* m;
  if (omfErr_t r = mobAndOut(file, mob, source, &f, &m)) return r;
  const omf::File& model = f->m();
  const omf::Mob& from = *f->mobOf(m);
  const omf::Mob* found = nullptr;
  if (kind == kFileMob) found = model.resolveFileMob(from, trackId);
  else if (kind == kTapeMob) found = model.resolveTapeMob(from);
  else return OM_ERR_BAD_ARGUMENT;
  if (!found) return OM_ERR_MEDIA_NOT_FOUND;
  *source = f->node(NodeKind::Mob, indexOf(model, found));
  return OM_ERR_NONE;
}

omfErr_t omfsReadUID(omfHdl_t file, omfObject_t object, omfInt32 property, omfUID_t* id)
{
  omfFile* f;
  omfNode* m;
  if (omfErr_t r = mobAndOut(file, object, id, &f, &m)) return r;
  if (property != OMMOBJMobID) return OM_ERR_BAD_ARGUMENT;
  const omf::MobId& u = f->mobOf(m)->id;
  *id = {omfInt32(u.prefix), u.major, u.minor};
  return OM_ERR_NONE;
}

omfErr_t omfiMobGetNextComment(omfIterHdl_t iter, omfMobObj_t mob, omfInt32 categorySize, char* category,
                               omfInt32 textSize, char* text)
{
  omfNode* m = nullptr;
  size_t i = 0;
  if (omfErr_t r = nextInside(iter, mob, [](const omf::Mob& x) { return x.comments.size(); }, iter, &m, &i)) return r;
  const auto& c = m->file->mobOf(m)->comments[i];
  copyText(c.first, category, categorySize);
  copyText(c.second, text, textSize);
  return OM_ERR_NONE;
}

static bool clipStartInMedia(const omf::File& model, const omf::Mob& from, uint32_t trackId, omf::Rational mediaRate,
                             uint64_t* first);
static bool toSamples(int64_t x, omf::Rational er, omf::Rational rate, uint64_t* out);

omfErr_t omfmOffsetToTimecode(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, omfPosition_t offset,
                              omfTimecode_t* timecode)
{
  omfFile* f;
  omfNode* m;
  if (omfErr_t r = mobAndOut(file, mob, timecode, &f, &m)) return r;
  const omf::File& model = f->m();
  const omf::Mob* tape = model.resolveTapeMob(*f->mobOf(m));
  if (!tape) return OM_ERR_MEDIA_NOT_FOUND;
  // Where the clip starts on the tape: the source clip of the file mob
  // that takes its pictures from it.
  int64_t start = 0;
  for (const omf::Mob& fm : model.mobs)
    if (fm.kind == omf::MobKind::File)
      for (const omf::Track& t : fm.tracks)
        if (t.source == tape->id) start = t.startTime;
  for (const omf::Track& t : tape->tracks)
    if (t.segment == omf::Segment::Timecode) {
      // A master clip that starts inside its media starts that much later
      // on the tape.
      uint64_t into = 0, lead = 0;
      const omf::Mob& from = *f->mobOf(m);
      if (from.kind != omf::MobKind::File && from.kind != omf::MobKind::Tape &&
          !clipStartInMedia(model, from, trackId, t.editRate, &into))
        into = 0;
      // Fill in front of a sequence's first clip comes before its timecode.
      if (const omf::Track* mt = from.kind == omf::MobKind::Tape ? nullptr : from.track(trackId))
        if (mt->segment == omf::Segment::Sequence) {
          int64_t before = 0;
          for (const omf::Track& c : mt->components) {
            if (c.segment == omf::Segment::SourceClip) break;
            before += c.length;
          }
          if (!toSamples(before, mt->editRate, t.editRate, &lead)) lead = 0;
        }
      *timecode = {omfInt32(t.timecode.start + start + int64_t(into) - int64_t(lead) + offset), t.timecode.drop,
                   t.timecode.fps};
      return OM_ERR_NONE;
    }
  return OM_ERR_MEDIA_NOT_FOUND;
}

omfErr_t omfmMobGetTapeName(omfHdl_t file, omfMobObj_t mob, omfTrackID_t, omfInt32 size, char* name)
{
  omfFile* f = fileOf(file);
  omfNode* m = nodeOf(f, mob, NodeKind::Mob);
  if (!f || !m) return OM_ERR_BAD_HANDLE;
  if (!name || size <= 0) return OM_ERR_NULL_PARAM;
  const omf::Mob* tape = f->m().resolveTapeMob(*f->mobOf(m));
  if (!tape) {
    *name = 0;
    return OM_ERR_MEDIA_NOT_FOUND;
  }
  copyText(tape->name, name, size);
  return OM_ERR_NONE;
}

omfErr_t omfmGetNumChannels(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, const omfSearchCrit_t*,
                            omfDDefObj_t datakind, omfInt16* count)
{
  omfFile* f = fileOf(file);
  omfNode* m = nodeOf(f, mob, NodeKind::Mob);
  omfNode* d = nodeOf(f, datakind, NodeKind::Datakind);
  if (!f || !m || !d) return OM_ERR_BAD_HANDLE;
  if (!count) return OM_ERR_NULL_PARAM;
  *count = 0;
  const omf::Mob& mb = *f->mobOf(m);
  const omf::Track* t = trackOf(mb, trackId);
  if (!t) return OM_ERR_BAD_ARGUMENT;
  if (t->datakind != d->name) return OM_ERR_NONE;
  const omf::Mob* fm = f->m().resolveFileMob(mb, trackId);
  if (!fm) return OM_ERR_NONE;
  if (isPictureKind(d->name)) *count = 1;
  else if (isSoundKind(d->name)) *count = omfInt16(std::max(1, fm->descriptor.channels));
  return OM_ERR_NONE;
}

// Where the clip a mob's track plays starts inside the file mob's media, in
// the media's samples (sound: samples per second, so a start in picture
// frames lands on its exact sample): the start positions of the clips on
// the way there, each in its own track's edit rate. False when a start is
// negative or a rate is not usable.
static bool clipStartInMedia(const omf::File& model, const omf::Mob& from, uint32_t trackId, omf::Rational mediaRate,
                             uint64_t* first)
{
  *first = 0;
  const omf::Mob* m = &from;
  uint32_t id = trackId;
  for (size_t hops = 0; hops <= model.mobs.size() && m->kind != omf::MobKind::File; ++hops) {
    const omf::Track* t = m->track(id);
    const omf::Track* c = t ? t->firstClip() : nullptr;
    if (!c) return true;
    if (c->startTime < 0) return false;
    if (c->startTime) {
      const omf::Rational er = t->editRate;
      if (er.num <= 0 || er.den <= 0 || mediaRate.num <= 0 || mediaRate.den <= 0) return false;
      const unsigned __int128 n = (unsigned __int128)uint64_t(c->startTime) * uint64_t(mediaRate.num) * uint64_t(er.den),
                              d = (unsigned __int128)uint64_t(mediaRate.den) * uint64_t(er.num);
      const unsigned __int128 k = n / d;
      if (k > uint64_t(INT64_MAX) - *first) return false;
      *first += uint64_t(k);
    }
    const omf::Mob* next = model.findMob(c->source);
    if (!next) return true;
    m = next;
    id = c->sourceTrack;
  }
  return true;
}

// A position `x` in edit rate `er` as a count of samples at `rate`, rounded
// down; false when a rate is not usable or the count overflows.
static bool toSamples(int64_t x, omf::Rational er, omf::Rational rate, uint64_t* out)
{
  if (x < 0 || er.num <= 0 || er.den <= 0 || rate.num <= 0 || rate.den <= 0) return false;
  const unsigned __int128 n = (unsigned __int128)uint64_t(x) * uint64_t(rate.num) * uint64_t(er.den),
                          d = (unsigned __int128)uint64_t(rate.den) * uint64_t(er.num);
  const unsigned __int128 k = n / d;
  if (k > uint64_t(INT64_MAX)) return false;
  *out = uint64_t(k);
  return true;
}

// The samples a file mob's media data hold (sound: no more than its
// descriptor's length).
static uint64_t storedCount(const omf::MediaData& md, const omf::Descriptor& d, bool picture, uint32_t sampleBytes)
{
  if (picture) return md.offsets.empty() ? 0 : md.offsets.size() - 1;
  uint64_t n = md.data.size() / sampleBytes;
  if (d.length >= 0 && uint64_t(d.length) < n) n = uint64_t(d.length);
  return n;
}

// Media of another file mob can play in the same handle only when its
// samples have the first's form.
static bool sameForm(const omf::Descriptor& a, const omf::Descriptor& b)
{
  return a.codec == b.codec && a.sampleRate.num == b.sampleRate.num && a.sampleRate.den == b.sampleRate.den &&
         a.width == b.width && a.height == b.height && a.layout == b.layout && a.compression == b.compression &&
         a.componentWidth == b.componentWidth && a.horizontalSubsampling == b.horizontalSubsampling &&
         a.pictureBits == b.pictureBits && a.fields == b.fields && a.tiffKind == b.tiffKind &&
         a.avrFormat == b.avrFormat && a.componentOrder == b.componentOrder && a.bits == b.bits &&
         a.channels == b.channels;
}

// What a sequence on the opened track plays, each component in the media's
// samples: fill as fill, a clip as the stored samples from its start in the
// media it reaches (the starts of the clips on the way added), a clip
// longer than its media ending in fill. Component boundaries are converted
// from the track's edit rate as whole positions, so sound stays in step
// with pictures over any number of components. OM_ERR_MEDIA_CANNOT_OPEN
// when a start or rate is not usable or a clip's media have another form.
static omfErr_t sequencePieces(const omf::File& model, const omf::Track& t, const omf::Descriptor& d, bool picture,
                               uint32_t sampleBytes, std::vector<omfMedia::Piece>* out)
{
  int64_t at = 0;
  uint64_t from = 0;
  for (const omf::Track& c : t.components) {
    if (c.length < 0 || c.length > INT64_MAX - at) return OM_ERR_MEDIA_CANNOT_OPEN;
    uint64_t to = 0;
    if (!toSamples(at + c.length, t.editRate, d.sampleRate, &to)) return OM_ERR_MEDIA_CANNOT_OPEN;
    at += c.length;
    omfMedia::Piece p;
    p.count = to - from;
    from = to;
    if (!p.count) continue;
    const omf::Mob* next = c.segment == omf::Segment::SourceClip ? model.findMob(c.source) : nullptr;
    const omf::Mob* fm = next ? model.resolveFileMob(*next, c.sourceTrack) : nullptr;
    if (!fm) {
      out->push_back(p); // fill, or a clip of nothing
      continue;
    }
    const omf::MediaData* md = model.findMedia(fm->id);
    if (!md || (picture && md->offsets.size() < 2) || !sameForm(d, fm->descriptor)) return OM_ERR_MEDIA_CANNOT_OPEN;
    uint64_t start = 0, deeper = 0;
    if (!toSamples(c.startTime, t.editRate, d.sampleRate, &start) ||
        !clipStartInMedia(model, *next, c.sourceTrack, d.sampleRate, &deeper) || deeper > uint64_t(INT64_MAX) - start)
      return OM_ERR_MEDIA_CANNOT_OPEN;
    start += deeper;
    const uint64_t stored = storedCount(*md, fm->descriptor, picture, sampleBytes);
    const uint64_t have = start < stored ? std::min(p.count, stored - start) : 0;
    if (have) out->push_back({have, md, start, 0});
    if (have < p.count) out->push_back({p.count - have, nullptr, 0, 0});
  }
  return OM_ERR_NONE;
}

// A fill frame in the stored form of uncompressed pictures: black
// component video (8-bit 4:2:2, Cb Y Cr Y) or black opaque RGB. Other
// forms cannot make one: their fill frames have no stored picture.
static std::vector<uint8_t> fillPictureOf(const omf::Descriptor& d, uint64_t bytes)
{
  std::vector<uint8_t> p;
  if (!bytes || bytes > (uint64_t(1) << 28)) return p;
  if (d.codec == "CDCI" && d.componentWidth == 8 && d.horizontalSubsampling == 2 && bytes % 4 == 0) {
    p.resize(size_t(bytes));
    for (size_t i = 0; i < p.size(); i += 2) p[i] = 0x80, p[i + 1] = 0x10;
  } else if (d.codec == "RGBA" || (d.codec == "TIFF" && d.tiffKind == 0)) {
    p.assign(size_t(bytes), 0);
    const size_t k = d.componentOrder.size();
    const size_t alpha = d.componentOrder.find('A');
    if (k == 4 && d.pictureBits == 32 && alpha != std::string::npos && bytes % k == 0)
      for (size_t i = alpha; i < p.size(); i += k) p[i] = 0xFF;
  }
  return p;
}

omfErr_t omfmMediaOpen(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, const omfSearchCrit_t*, omfInt32,
                       omfInt32 compress, omfMediaHdl_t* media)
{
  omfFile* f;
  omfNode* m;
  if (omfErr_t r = mobAndOut(file, mob, media, &f, &m)) return r;
  *media = nullptr;
  if (f->writer) return OM_ERR_NOT_READABLE;
  const omf::Mob& mb = *f->mobOf(m);
  const omf::Track* t = trackOf(mb, trackId);
  if (!t) return OM_ERR_BAD_ARGUMENT;
  const omf::Mob* fm = f->m().resolveFileMob(mb, trackId);
  if (!fm) return OM_ERR_MEDIA_NOT_FOUND;
  const omf::MediaData* md = f->m().findMedia(fm->id);
  const bool picture = isPictureKind(t->datakind);
  if (!md || (picture && md->offsets.size() < 2)) {
    // Media held elsewhere: the caller's call-back may find it; this
    // handle still cannot read it.
    if (f->locatorFailure) f->locatorFailure(f, f->node(NodeKind::Mob, indexOf(f->m(), fm)));
    return OM_ERR_MEDIA_NOT_FOUND;
  }
  const omf::Descriptor& d = fm->descriptor;
  uint32_t sampleBytes = 0;
  if (!picture) {
    if (d.bits <= 0 || d.bits % 8 || d.channels <= 0 || d.bits > 32) return OM_ERR_MEDIA_CANNOT_OPEN;
    sampleBytes = uint32_t(d.bits / 8) * uint32_t(d.channels);
  }
  std::vector<omfMedia::Piece> pieces;
  if (t->segment == omf::Segment::Sequence && mb.kind != omf::MobKind::File) {
    if (omfErr_t r = sequencePieces(f->m(), *t, d, picture, sampleBytes, &pieces)) return r;
  } else {
    // One clip: from its start in the media to the media's end.
    uint64_t first = 0;
    if (!clipStartInMedia(f->m(), mb, trackId, d.sampleRate, &first)) return OM_ERR_MEDIA_CANNOT_OPEN;
    const uint64_t stored = storedCount(*md, d, picture, sampleBytes);
    pieces.push_back({first < stored ? stored - first : 0, md, first, 0});
  }
  omfMedia* h = new (std::nothrow) omfMedia{f, indexOf(f->m(), fm), md, 1, compress, picture, sampleBytes};
  if (!h) return OM_ERR_RAISED;
  for (omfMedia::Piece& p : pieces) {
    p.at = h->total;
    h->total += p.count;
  }
  h->pieces = std::move(pieces);
  if (picture) h->fillPicture = fillPictureOf(d, md->offsets[1] - md->offsets[0]);
  enlist(h, Kind::Media);
  *media = h;
  return OM_ERR_NONE;
}

omfErr_t omfmMediaMultiOpen(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, const omfSearchCrit_t* criterion,
                            omfInt32 openMode, omfInt32 compress, omfMediaHdl_t* media)
{
  // Channels of one file mob are stored interleaved: one handle reads them all.
  return omfmMediaOpen(file, mob, trackId, criterion, openMode, compress, media);
}

static omfMedia* mediaOf(omfMediaHdl_t media)
{
  if (!live(media, Kind::Media) || !fileOf(media->file)) return nullptr;
  return media;
}

omfErr_t omfmMediaClose(omfMediaHdl_t media)
{
  if (!live(media, Kind::Media)) return OM_ERR_BAD_HANDLE;
  if (media->writing && fileOf(media->file)) {
    // The samples' count goes to the descriptor and the tracks that play them.
    omf::File& model = media->file->m();
    omf::Mob& fm = model.mobs[media->fileMob];
    fm.descriptor.length = media->written;
    for (omf::Track& t : fm.tracks)
      if (t.id == 1) t.length = media->written;
    omf::Mob& master = model.mobs[media->masterMob];
    for (omf::Track& t : master.tracks)
      if (t.id == media->masterTrack) {
        const omf::Rational sr = fm.descriptor.sampleRate;
        t.length = media->picture || !sr.num || !t.editRate.den
                       ? media->written
                       : int64_t((double(media->written) * t.editRate.num * sr.den) / (double(t.editRate.den) * sr.num) + 0.5);
      }
  }
  delist(media);
  delete media;
  return OM_ERR_NONE;
}

static const omf::Descriptor& descOf(const omfMedia* m) { return m->file->m().mobs[m->fileMob].descriptor; }

omfErr_t omfmMediaGetCodecID(omfMediaHdl_t media, const char** codecId)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!codecId) return OM_ERR_NULL_PARAM;
  *codecId = descOf(m).codec.c_str();
  return OM_ERR_NONE;
}

// The picture media a call names, and its required output.
static omfErr_t pictureAndOut(omfMediaHdl_t media, const void* out, omfMedia** m)
{
  *m = mediaOf(media);
  if (!*m) return OM_ERR_BAD_HANDLE;
  if (!out) return OM_ERR_NULL_PARAM;
  return (*m)->picture ? OM_ERR_NONE : OM_ERR_BAD_ARGUMENT;
}

omfErr_t omfmGetVideoInfo(omfMediaHdl_t media, omfInt32* layout, omfInt32* fieldWidth, omfInt32* fieldHeight,
                          omfRational_t* editRate, omfInt16* bitsPerPixel, omfInt32* signal)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!m->picture) return OM_ERR_BAD_ARGUMENT;
  const omf::Descriptor& d = descOf(m);
  if (layout) *layout = d.layout;
  if (fieldWidth) *fieldWidth = d.width;
  if (fieldHeight) *fieldHeight = d.height;
  if (editRate) *editRate = {d.sampleRate.num, d.sampleRate.den};
  if (bitsPerPixel) *bitsPerPixel = omfInt16(d.codec == "CDCI" ? 16 : d.pictureBits ? d.pictureBits : 24);
  if (signal) *signal = 0;
  return OM_ERR_NONE;
}

// The displayed part of the stored picture: all of it unless one was set.
static omfRect_t displayOf(const omf::Descriptor& d)
{
  if (d.displayWidth > 0 && d.displayHeight > 0) return {d.displayX, d.displayY, d.displayWidth, d.displayHeight};
  return {0, 0, d.width, d.height};
}

omfErr_t omfmGetVideoInfoArray(omfMediaHdl_t media, omfVideoMemOp_t* ops)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = pictureAndOut(media, ops, &m)) return r;
  const omf::Descriptor& d = descOf(m);
  // At most 32 operations: an array without its end is not walked past.
  for (int i = 0; i < 32 && ops[i].opcode != kOmfVFmtEnd; ++i) {
    omfVideoMemOp_t& o = ops[i];
    memset(&o.operand, 0, sizeof o.operand);
    switch (o.opcode) {
    case kOmfPixelFormat: o.operand.words[0] = d.codec == "CDCI" ? 2 : 1; break;
    case kOmfFrameLayout: o.operand.words[0] = d.layout; break;
    case kOmfFieldDominance: o.operand.words[0] = d.fieldDominance; break;
    case kOmfStoredRect:
    case kOmfSampledRect: o.operand.rect = {0, 0, d.width, d.height}; break;
    case kOmfDisplayRect: o.operand.rect = displayOf(d); break;
    case kOmfRGBCompLayout:
      for (size_t k = 0; k < d.componentOrder.size() && k < 4; ++k) o.operand.bytes[k] = uint8_t(d.componentOrder[k]);
      break;
    case kOmfRGBCompSizes:
      for (size_t k = 0; k < d.componentSizes.size() && k < 4; ++k) o.operand.bytes[k] = d.componentSizes[k];
      break;
    case kOmfCDCICompWidth: o.operand.words[0] = d.componentWidth; break;
    case kOmfCDCIHorizSubsampling: o.operand.words[0] = d.horizontalSubsampling; break;
    case kOmfCDCIColorSiting: o.operand.words[0] = d.colorSiting; break;
    case kOmfCDCIBlackLevel: o.operand.words[0] = d.blackLevel; break;
    case kOmfCDCIWhiteLevel: o.operand.words[0] = d.whiteLevel; break;
    case kOmfCDCIColorRange: o.operand.words[0] = d.colorRange; break;
    case kOmfCDCIPadBits: o.operand.words[0] = d.padBits; break;
    default: break;
    }
  }
  return OM_ERR_NONE;
}

omfErr_t omfmGetVideoTopField(omfMediaHdl_t media, omfInt32* topField)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = pictureAndOut(media, topField, &m)) return r;
  *topField = 1; // the upper field comes first
  return OM_ERR_NONE;
}

omfErr_t omfmGetDisplayRect(omfMediaHdl_t media, omfRect_t* rect)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = pictureAndOut(media, rect, &m)) return r;
  *rect = displayOf(descOf(m));
  return OM_ERR_NONE;
}

omfErr_t omfmGetPrivateMediaData(omfMediaHdl_t media, omfInt32 size, void* data)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!data) return OM_ERR_NULL_PARAM;
  if (size != 4 && size != 8) return OM_ERR_BAD_ARGUMENT;
  const omf::Descriptor& d = descOf(m);
  const int32_t words[2] = {d.tableId, d.tiffKind};
  memcpy(data, words, size_t(size));
  return OM_ERR_NONE;
}

omfErr_t omfmIsMediaDataPresent(omfHdl_t file, omfMobObj_t fileMob, omfBool* present)
{
  omfFile* f;
  omfNode* m;
  if (omfErr_t r = mobAndOut(file, fileMob, present, &f, &m)) return r;
  *present = f->m().findMedia(f->mobOf(m)->id) != nullptr;
  return OM_ERR_NONE;
}

omfErr_t omfmGetSampleCount(omfMediaHdl_t media, omfLength_t* count)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!count) return OM_ERR_NULL_PARAM;
  *count = m->writing ? m->written : omfLength_t(m->total);
  return OM_ERR_NONE;
}

// The piece that plays sample `at` (counted from 0) of an opened track, and
// where in it; null past the end.
static const omfMedia::Piece* pieceAt(const omfMedia* m, uint64_t at, uint64_t* within)
{
  if (at >= m->total) return nullptr;
  // Pieces are in order and none is empty: the last one starting at or before `at`.
  const auto p = std::upper_bound(m->pieces.begin(), m->pieces.end(), at,
                                  [](uint64_t x, const omfMedia::Piece& q) { return x < q.at; }) - 1;
  *within = at - p->at;
  return &*p;
}

omfErr_t omfmGetSampleFrameSize(omfMediaHdl_t media, omfDDefObj_t, omfPosition_t position, omfLength_t* size)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!size) return OM_ERR_NULL_PARAM;
  if (m->writing) return OM_ERR_NOT_READABLE;
  if (!m->picture) {
    *size = m->sampleBytes;
    return OM_ERR_NONE;
  }
  omfLength_t frames = 0;
  omfmGetSampleCount(m, &frames);
  if (position < 1 || position > frames) return OM_ERR_BAD_ARGUMENT;
  uint64_t within = 0;
  const omfMedia::Piece* p = pieceAt(m, uint64_t(position - 1), &within);
  if (!p) return OM_ERR_BAD_ARGUMENT;
  if (!p->data) {
    // Fill: a black frame where the stored form allows one.
    if (m->fillPicture.empty()) return OM_ERR_MEDIA_NOT_FOUND;
    *size = omfLength_t(m->fillPicture.size());
    return OM_ERR_NONE;
  }
  const size_t at = size_t(p->start + within + 1);
  *size = omfLength_t(p->data->offsets[at] - p->data->offsets[at - 1]);
  return OM_ERR_NONE;
}

omfErr_t omfmGetAudioInfo(omfMediaHdl_t media, omfRational_t* rate, omfInt32* bitsPerSample, omfInt32* channels)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (m->picture) return OM_ERR_BAD_ARGUMENT;
  const omf::Descriptor& d = descOf(m);
  if (rate) *rate = {d.sampleRate.num, d.sampleRate.den};
  if (bitsPerSample) *bitsPerSample = d.bits;
  if (channels) *channels = d.channels;
  return OM_ERR_NONE;
}

omfErr_t omfmGotoFrameNumber(omfMediaHdl_t media, omfInt64 position)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (m->writing) return OM_ERR_NOT_READABLE;
  omfLength_t count = 0;
  omfmGetSampleCount(m, &count);
  if (position < 1 || position > count + 1) return OM_ERR_BAD_ARGUMENT;
  m->position = position;
  return OM_ERR_NONE;
}

// Pictures of a media opened or created without the caller's compression
// (compress 0) go through the toolkit's codec when it knows their form.
static bool usesCodec(const omfMedia* m, const omf::Descriptor& d)
{
  return m->picture && m->compress == 0 && omf::codecHandles(d);
}

static omfErr_t readRange(omfMedia* m, const omf::MediaData* data, uint64_t at, uint32_t n, void* buffer)
{
  omfFile* f = m->file;
  return bento::readValueRange([f](uint64_t o, void* b, uint32_t k) { return f->readAt(o, b, k); }, data->data,
                               at, buffer, n)
             ? OM_ERR_NONE
             : OM_ERR_RAISED;
}

// Stored 8-bit RGB pixels whose components come in another order than the
// memory format asks (a TIFF file's R, G, B for the caller's B, G, R) are
// put in the asked order as they are read.
static void toMemoryOrder(const omfMedia* m, uint8_t* p, uint64_t n)
{
  const omf::Descriptor& d = descOf(m);
  const std::string& stored = d.componentOrder;
  const size_t k = stored.size();
  if ((k != 3 && k != 4) || d.componentSizes.size() != k) return;
  for (uint8_t b : d.componentSizes)
    if (b != 8) return;
  std::string want;
  for (int i = 0; i < 5 && m->memOrder[i]; ++i) want.push_back(char(m->memOrder[i]));
  // Without a memory format the host's own order: B, G, R (and A).
  if (want.empty()) want = k == 3 ? "BGR" : "BGRA";
  if (want.size() != k || want == stored) return;
  size_t from[4];
  for (size_t i = 0; i < k; ++i) {
    from[i] = stored.find(want[i]);
    if (from[i] == std::string::npos) return;
  }
  for (uint64_t q = 0; q + k <= n; q += k) {
    uint8_t px[4];
    memcpy(px, p + q, k);
    for (size_t i = 0; i < k; ++i) p[q + i] = px[from[i]];
  }
}

omfErr_t omfmReadRawData(omfMediaHdl_t media, omfInt32 samples, omfInt32 bufferSize, void* buffer,
                         omfUInt32* bytesRead, omfUInt32* samplesRead)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!buffer || !bytesRead || !samplesRead) return OM_ERR_NULL_PARAM;
  *bytesRead = *samplesRead = 0;
  if (m->writing) return OM_ERR_NOT_READABLE;
  if (samples < 0 || bufferSize < 0) return OM_ERR_BAD_ARGUMENT;
  omfLength_t count = 0;
  omfmGetSampleCount(m, &count);
  if (m->position > count) return OM_ERR_END_OF_DATA;
  if (m->picture) {
    // Stored pictures one after another, whole samples only.
    uint32_t bytes = 0, done = 0;
    while (done < uint32_t(samples) && m->position <= count) {
      uint64_t within = 0;
      const omfMedia::Piece* p = pieceAt(m, uint64_t(m->position - 1), &within);
      if (!p) break;
      uint8_t* to = static_cast<uint8_t*>(buffer) + bytes;
      uint64_t n = m->fillPicture.size();
      if (p->data) {
        const size_t k = size_t(p->start + within + 1);
        const uint64_t at = p->data->offsets[k - 1];
        n = p->data->offsets[k] - at;
        if (n > uint64_t(bufferSize) - bytes) break;
        if (omfErr_t r = readRange(m, p->data, at, uint32_t(n), to)) return r;
      } else {
        // Fill of a form that has no black frame: nothing to give.
        if (!n) {
          *bytesRead = bytes;
          *samplesRead = done;
          return OM_ERR_MEDIA_NOT_FOUND;
        }
        if (n > uint64_t(bufferSize) - bytes) break;
        memcpy(to, m->fillPicture.data(), size_t(n));
      }
      bytes += uint32_t(n);
      ++done;
      ++m->position;
    }
    if (!usesCodec(m, descOf(m))) toMemoryOrder(m, static_cast<uint8_t*>(buffer), bytes);
    *bytesRead = bytes;
    *samplesRead = done;
    if (!done && samples) return OM_ERR_SMALL_BUFFER;
    return done < uint32_t(samples) && m->position > count ? OM_ERR_END_OF_DATA : OM_ERR_NONE;
  }
  const uint64_t left = uint64_t(count - m->position + 1);
  uint64_t n = std::min<uint64_t>({uint64_t(samples), left, uint64_t(bufferSize) / m->sampleBytes});
  if (!n && samples) return OM_ERR_SMALL_BUFFER;
  // Across the pieces: stored samples, and silence for fill.
  for (uint64_t done = 0; done < n;) {
    uint64_t within = 0;
    const omfMedia::Piece* p = pieceAt(m, uint64_t(m->position - 1) + done, &within);
    if (!p) return OM_ERR_RAISED;
    const uint64_t k = std::min(n - done, p->count - within);
    uint8_t* to = static_cast<uint8_t*>(buffer) + done * m->sampleBytes;
    if (!p->data) memset(to, 0, size_t(k * m->sampleBytes));
    else if (omfErr_t r = readRange(m, p->data, (p->start + within) * m->sampleBytes, uint32_t(k * m->sampleBytes), to))
      return r;
    done += k;
  }
  m->position += int64_t(n);
  *bytesRead = uint32_t(n * m->sampleBytes);
  *samplesRead = uint32_t(n);
  return n < uint64_t(samples) && n == left ? OM_ERR_END_OF_DATA : OM_ERR_NONE;
}

omfErr_t omfmReadDataSamples(omfMediaHdl_t media, omfInt32 samples, omfInt32 bufferSize, void* buffer,
                             omfUInt32* bytesRead)
{
  omfMedia* m = mediaOf(media);
  if (m && !m->writing && usesCodec(m, descOf(m))) {
    // One decoded picture: 32-bit B, G, R, X rows, top first.
    if (!buffer || !bytesRead) return OM_ERR_NULL_PARAM;
    *bytesRead = 0;
    if (samples != 1) return OM_ERR_BAD_ARGUMENT;
    const omf::Descriptor& d = descOf(m);
    const uint64_t need = uint64_t(d.width) * uint64_t(d.height) * 4;
    if (bufferSize < 0 || uint64_t(bufferSize) < need) return OM_ERR_SMALL_BUFFER;
    omfLength_t count = 0, size = 0;
    omfmGetSampleCount(m, &count);
    if (m->position > count) return OM_ERR_END_OF_DATA;
    uint64_t within = 0;
    const omfMedia::Piece* p = pieceAt(m, uint64_t(m->position - 1), &within);
    if (p && !p->data) {
      // Fill decodes to black.
      uint8_t* out = static_cast<uint8_t*>(buffer);
      for (uint64_t i = 0; i < need; i += 4) out[i] = out[i + 1] = out[i + 2] = 0, out[i + 3] = 0xFF;
      ++m->position;
      *bytesRead = uint32_t(need);
      return OM_ERR_NONE;
    }
    if (omfErr_t r = omfmGetSampleFrameSize(m, nullptr, m->position, &size)) return r;
    if (size <= 0 || size > INT32_MAX) return OM_ERR_RAISED;
    m->coded.resize(size_t(size));
    omfUInt32 got = 0, one = 0;
    if (omfErr_t r = omfmReadRawData(m, 1, omfInt32(size), m->coded.data(), &got, &one)) {
      if (r != OM_ERR_END_OF_DATA || one != 1) return r;
    }
    std::string error;
    if (!omf::decodePicture(d, m->coded.data(), got, static_cast<uint8_t*>(buffer), size_t(bufferSize), &error))
      return OM_ERR_RAISED;
    *bytesRead = uint32_t(need);
    return OM_ERR_NONE;
  }
  omfUInt32 got = 0;
  omfUInt32 dummy = 0;
  omfErr_t r = omfmReadRawData(media, samples, bufferSize, buffer, bytesRead ? bytesRead : &dummy, &got);
  // Asked samples that were not all delivered are an error here.
  if (r == OM_ERR_NONE && got < omfUInt32(samples)) r = OM_ERR_SMALL_BUFFER;
  return r;
}

omfErr_t omfmMobGetNumLocators(omfHdl_t file, omfMobObj_t fileMob, omfInt32* count)
{
  omfFile* f;
  omfNode* m;
  if (omfErr_t r = mobAndOut(file, fileMob, count, &f, &m)) return r;
  *count = omfInt32(f->mobOf(m)->descriptor.locators.size());
  return OM_ERR_NONE;
}

omfErr_t omfmMobGetNextLocator(omfIterHdl_t iter, omfMobObj_t fileMob, omfLocatorObj_t* locator)
{
  omfNode* m = nullptr;
  size_t i = 0;
  if (omfErr_t r = nextInside(
          iter, fileMob, [](const omf::Mob& x) { return x.descriptor.locators.size(); }, locator, &m, &i))
    return r;
  *locator = m->file->node(NodeKind::Locator, m->mob, i);
  return OM_ERR_NONE;
}

omfErr_t omfmLocatorGetInfo(omfHdl_t file, omfLocatorObj_t locator, omfClassKind_t* kind, omfInt32 pathSize,
                            char* path)
{
  omfFile* f = fileOf(file);
  omfNode* l = nodeOf(f, locator, NodeKind::Locator);
  if (!f || !l) return OM_ERR_BAD_HANDLE;
  const omf::Locator& loc = f->mobOf(l)->descriptor.locators[l->locator];
  const omfClassKind_t k = loc.kind == "DOSL" ? kLocatorDOS : loc.kind == "UNXL" ? kLocatorUnix : kLocatorUnknown;
  if (kind) *kind = k;
  copyText(loc.path, path, pathSize);
  return k == kLocatorUnknown ? OM_ERR_INVALID_LOCATOR : OM_ERR_NONE;
}

omfErr_t omfsCreateFile(const char* path, omfSessionHdl_t session, omfInt32 revision, omfHdl_t* file)
{
  if (!path || !file) return OM_ERR_NULL_PARAM;
  *file = nullptr;
  if (!live(session, Kind::Session)) return OM_ERR_BAD_HANDLE;
  if (revision != 0 && revision != 1 && revision != 2) return OM_ERR_BAD_ARGUMENT;
  omfFile* f = new (std::nothrow) omfFile;
  if (!f) return OM_ERR_RAISED;
  f->session = session;
  f->path = path;
  f->writer.reset(new (std::nothrow) omf::Writer);
  std::string error;
  if (!f->writer || !f->writer->create(path, revision, &error)) {
    session->openError = error;
    delete f;
    return OM_ERR_BADOPEN;
  }
  enlist(f, Kind::File);
  *file = f;
  return OM_ERR_NONE;
}

static omfFile* writingFile(omfHdl_t file) { return fileOf(file) && file->writer ? file : nullptr; }

static omfErr_t newMob(omfHdl_t file, omf::MobKind kind, const char* name, omfMobObj_t* mob)
{
  if (!fileOf(file)) return OM_ERR_BAD_HANDLE;
  omfFile* f = writingFile(file);
  if (!f) return OM_ERR_NOT_READABLE;
  if (!mob) return OM_ERR_NULL_PARAM;
  omf::Mob m;
  m.kind = kind;
  m.id = f->writer->newMobId();
  if (name) m.name = name;
  if (kind == omf::MobKind::Tape) m.descriptor.codec = "TAPE";
  f->m().mobs.push_back(m);
  *mob = f->node(NodeKind::Mob, f->m().mobs.size() - 1);
  return OM_ERR_NONE;
}

omfErr_t omfmMasterMobNew(omfHdl_t file, const char* name, omfBool, omfMobObj_t* mob)
{
  return newMob(file, omf::MobKind::Master, name, mob);
}

omfErr_t omfmFileMobNew(omfHdl_t file, const char* name, omfRational_t editRate, const char* codecId,
                        omfMobObj_t* mob)
{
  if (!codecId) return OM_ERR_NULL_PARAM;
  if (editRate.numerator <= 0 || editRate.denominator <= 0) return OM_ERR_BAD_ARGUMENT;
  if (omfErr_t r = newMob(file, omf::MobKind::File, name, mob)) return r;
  omf::Mob& m = file->m().mobs.back();
  m.descriptor.codec = codecId;
  m.descriptor.sampleRate = {editRate.numerator, editRate.denominator};
  file->fileMobRates[file->m().mobs.size() - 1] = editRate;
  return OM_ERR_NONE;
}

omfErr_t omfmTapeMobNew(omfHdl_t file, const char* name, omfMobObj_t* mob)
{
  return newMob(file, omf::MobKind::Tape, name, mob);
}

// Puts `t` in the mob in place of its track of that id, or adds it.
static void setTrack(omf::Mob& m, const omf::Track& t)
{
  for (omf::Track& old : m.tracks)
    if (old.id == t.id) {
      old = t;
      return;
    }
  m.tracks.push_back(t);
}

static omfErr_t createMedia(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t masterTrack, omfMobObj_t fileMob,
                            bool picture, omfRational_t rate, omfMediaHdl_t* media)
{
  if (!fileOf(file)) return OM_ERR_BAD_HANDLE;
  omfFile* f = writingFile(file);
  if (!f) return OM_ERR_NOT_READABLE;
  omfNode* mm = nodeOf(f, masterMob, NodeKind::Mob);
  omfNode* fm = nodeOf(f, fileMob, NodeKind::Mob);
  if (!mm || !fm) return OM_ERR_BAD_HANDLE;
  if (!media) return OM_ERR_NULL_PARAM;
  *media = nullptr;
  omf::Mob& master = *f->mobOf(mm);
  omf::Mob& fmob = *f->mobOf(fm);
  if (master.kind != omf::MobKind::Master || fmob.kind != omf::MobKind::File || masterTrack == 0)
    return OM_ERR_BAD_ARGUMENT;
  const char* kind = picture ? "omfi:data:Picture" : "omfi:data:Sound";
  // Pictures are counted in the file mob's edit rate, sound in samples.
  const omfRational_t er = f->fileMobRates.count(fm->mob) ? f->fileMobRates[fm->mob] : rate;
  omf::Track ft;
  ft.id = 1;
  ft.datakind = kind;
  ft.editRate = picture ? omf::Rational{er.numerator, er.denominator} : omf::Rational{rate.numerator, rate.denominator};
  setTrack(fmob, ft);
  omf::Track mt;
  mt.id = masterTrack;
  mt.datakind = kind;
  mt.editRate = {er.numerator, er.denominator};
  mt.source = fmob.id;
  mt.sourceTrack = 1;
  setTrack(master, mt);
  omfMedia* h = new (std::nothrow) omfMedia{f, fm->mob, nullptr, 1, 1, picture, 0};
  if (!h) return OM_ERR_RAISED;
  h->writing = true;
  h->writeIndex = f->writer->addMedia(fmob.id);
  h->masterMob = mm->mob;
  h->masterTrack = masterTrack;
  enlist(h, Kind::Media);
  *media = h;
  return OM_ERR_NONE;
}

omfErr_t omfmVideoMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t masterTrack, omfMobObj_t fileMob,
                              omfInt32 compress, omfRational_t editRate, omfInt32 storedHeight, omfInt32 storedWidth,
                              omfInt32 layout, omfRational_t aspect, omfMediaHdl_t* media)
{
  if (storedHeight <= 0 || storedWidth <= 0 || layout < 0 || layout > 3 || editRate.numerator <= 0 ||
      editRate.denominator <= 0)
    return OM_ERR_BAD_ARGUMENT;
  if (omfErr_t r = createMedia(file, masterMob, masterTrack, fileMob, true, editRate, media)) return r;
  omf::Descriptor& d = file->m().mobs[(*media)->fileMob].descriptor;
  d.width = storedWidth;
  d.height = storedHeight;
  d.layout = layout;
  d.sampleRate = {editRate.numerator, editRate.denominator};
  if (aspect.numerator > 0 && aspect.denominator > 0) d.aspect = {aspect.numerator, aspect.denominator};
  (*media)->compress = compress;
  return OM_ERR_NONE;
}

omfErr_t omfmAudioMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t masterTrack, omfMobObj_t fileMob,
                              omfRational_t sampleRate, omfInt32 compress, omfInt32 bitsPerSample,
                              omfInt32 channels, omfMediaHdl_t* media)
{
  if (sampleRate.numerator <= 0 || sampleRate.denominator <= 0 || bitsPerSample <= 0 || bitsPerSample > 32 ||
      bitsPerSample % 8 || channels <= 0 || channels > 64)
    return OM_ERR_BAD_ARGUMENT;
  if (omfErr_t r = createMedia(file, masterMob, masterTrack, fileMob, false, sampleRate, media)) return r;
  omf::Descriptor& d = file->m().mobs[(*media)->fileMob].descriptor;
  d.sampleRate = {sampleRate.numerator, sampleRate.denominator};
  d.bits = bitsPerSample;
  d.channels = channels;
  (*media)->compress = compress;
  (*media)->sampleBytes = uint32_t(bitsPerSample / 8 * channels);
  return OM_ERR_NONE;
}

omfErr_t omfmCodecSendPrivateData(omfMediaHdl_t media, omfInt32 size, const void* data)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = pictureAndOut(media, data, &m)) return r;
  if (!m->writing) return OM_ERR_NOT_READABLE;
  omf::Descriptor& d = m->file->m().mobs[m->fileMob].descriptor;
  if (size == 8) {
    int32_t words[2];
    memcpy(words, data, sizeof words);
    d.tableId = words[0];
    d.tiffKind = words[1];
  } else if (size == int32_t(omf::avr::kInfoSize)) {
    d.tableId = int32_t(omf::avr::infoTableId(static_cast<const uint8_t*>(data)));
    d.tiffKind = 1;
  } else {
    return OM_ERR_BAD_ARGUMENT;
  }
  return OM_ERR_NONE;
}

omfErr_t omfmWriteDataSamples(omfMediaHdl_t media, omfInt32 samples, const void* data, omfUInt32 bytes)
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!m->writing) return OM_ERR_NOT_READABLE;
  if (!data || !bytes) return OM_ERR_NULL_PARAM;
  if (samples <= 0) return OM_ERR_BAD_ARGUMENT;
  omf::Writer& w = *m->file->writer;
  if (m->picture) {
    // One sample a call: the container keeps each picture's size.
    if (samples != 1) return OM_ERR_BAD_ARGUMENT;
    const omf::Descriptor& d = descOf(m);
    if (usesCodec(m, d)) {
      // The codec takes 32-bit B, G, R, X rows, top first, of the stored size.
      const size_t px = size_t(d.width) * size_t(d.height);
      if (bytes != px * 4) return OM_ERR_BAD_ARGUMENT;
      m->scratch.resize(px * 3);
      const uint8_t* in = static_cast<const uint8_t*>(data);
      for (size_t i = 0; i < px; ++i) memcpy(&m->scratch[i * 3], in + i * 4, 3);
      std::string error;
      if (!omf::encodePicture(d, m->scratch.data(), &m->coded, &error) || m->coded.size() > UINT32_MAX)
        return OM_ERR_RAISED;
      data = m->coded.data();
      bytes = uint32_t(m->coded.size());
    }
    if (!w.appendSample(m->writeIndex, data, bytes)) return OM_ERR_RAISED;
  } else {
    if (uint64_t(samples) * m->sampleBytes != bytes) return OM_ERR_BAD_ARGUMENT;
    if (!w.appendSound(m->writeIndex, data, bytes)) return OM_ERR_RAISED;
  }
  m->written += samples;
  return OM_ERR_NONE;
}

static omfNode* writableMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* r)
{
  *r = OM_ERR_BAD_HANDLE;
  if (!fileOf(file)) return nullptr;
  omfNode* n = nodeOf(file, mob, NodeKind::Mob);
  if (!n) return nullptr;
  *r = file->writer ? OM_ERR_NONE : OM_ERR_NOT_READABLE;
  return *r ? nullptr : n;
}

omfErr_t omfmMobAddTimecodeClip(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate, omfTrackID_t trackId,
                                omfTimecode_t timecode, omfLength_t length)
{
  omfErr_t r;
  omfNode* n = writableMob(file, mob, &r);
  if (!n) return r;
  if (!trackId || length < 0 || editRate.numerator <= 0 || editRate.denominator <= 0) return OM_ERR_BAD_ARGUMENT;
  omf::Track t;
  t.id = trackId;
  t.datakind = "omfi:data:Timecode";
  t.editRate = {editRate.numerator, editRate.denominator};
  t.length = length;
  t.segment = omf::Segment::Timecode;
  t.timecode = {timecode.startFrame, timecode.drop, timecode.fps};
  setTrack(*file->mobOf(n), t);
  return OM_ERR_NONE;
}

omfErr_t omfmMobAddPhysSourceRef(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate, omfTrackID_t trackId,
                                 omfDDefObj_t datakind, omfMobObj_t sourceMob, omfPosition_t sourceOffset,
                                 omfTrackID_t sourceTrack, omfLength_t length)
{
  omfErr_t r;
  omfNode* n = writableMob(file, mob, &r);
  if (!n) return r;
  omfNode* d = nodeOf(file, datakind, NodeKind::Datakind);
  omfNode* src = nodeOf(file, sourceMob, NodeKind::Mob);
  if (!d || !src) return OM_ERR_BAD_HANDLE;
  if (!trackId || length < 0 || sourceOffset < 0) return OM_ERR_BAD_ARGUMENT;
  omf::Mob& m = *file->mobOf(n);
  omf::Track t;
  if (const omf::Track* old = m.track(trackId)) t = *old; // keeps a rate set by the media
  else t.editRate = {editRate.numerator, editRate.denominator};
  t.id = trackId;
  t.datakind = d->name;
  t.segment = omf::Segment::SourceClip;
  t.source = file->mobOf(src)->id;
  t.sourceTrack = sourceTrack;
  t.startTime = sourceOffset;
  t.length = length;
  setTrack(m, t);
  return OM_ERR_NONE;
}

omfErr_t omfmMobAddNilReference(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackId, omfLength_t length,
                                omfDDefObj_t datakind, omfRational_t editRate)
{
  omfErr_t r;
  omfNode* n = writableMob(file, mob, &r);
  if (!n) return r;
  omfNode* d = nodeOf(file, datakind, NodeKind::Datakind);
  if (!d) return OM_ERR_BAD_HANDLE;
  if (!trackId || length < 0) return OM_ERR_BAD_ARGUMENT;
  omf::Track t;
  t.id = trackId;
  t.datakind = d->name;
  t.editRate = {editRate.numerator, editRate.denominator};
  t.length = length;
  setTrack(*file->mobOf(n), t);
  return OM_ERR_NONE;
}

omfErr_t omfmMobValidateTimecodeRange(omfHdl_t file, omfMobObj_t mob, omfDDefObj_t datakind, omfTrackID_t trackId,
                                      omfRational_t editRate, omfPosition_t offset, omfLength_t length)
{
  omfErr_t r;
  omfNode* n = writableMob(file, mob, &r);
  if (!n) return r;
  omfNode* d = nodeOf(file, datakind, NodeKind::Datakind);
  if (!d) return OM_ERR_BAD_HANDLE;
  if (!trackId || offset < 0 || length < 0) return OM_ERR_BAD_ARGUMENT;
  // A tape track that reaches at least over the range.
  omf::Mob& m = *file->mobOf(n);
  if (omf::Track* old = const_cast<omf::Track*>(m.track(trackId))) {
    old->length = std::max(old->length, offset + length);
    return OM_ERR_NONE;
  }
  omf::Track t;
  t.id = trackId;
  t.datakind = d->name;
  t.editRate = {editRate.numerator, editRate.denominator};
  t.length = offset + length;
  m.tracks.push_back(t);
  return OM_ERR_NONE;
}

static omfErr_t addLocator(omfHdl_t file, omfMobObj_t fileMob, const char* kind, const char* path)
{
  omfErr_t r;
  omfNode* n = writableMob(file, fileMob, &r);
  if (!n) return r;
  if (!path) return OM_ERR_NULL_PARAM;
  file->mobOf(n)->descriptor.locators.push_back({kind, path});
  return OM_ERR_NONE;
}

omfErr_t omfmMobAddDOSLocator(omfHdl_t file, omfMobObj_t fileMob, const char* path)
{
  return addLocator(file, fileMob, "DOSL", path);
}

omfErr_t omfmMobAddUnixLocator(omfHdl_t file, omfMobObj_t fileMob, const char* path)
{
  return addLocator(file, fileMob, "UNXL", path);
}

// Written picture media of a live file.
static omfErr_t writtenPicture(omfMediaHdl_t media, omfMedia** m)
{
  *m = mediaOf(media);
  if (!*m) return OM_ERR_BAD_HANDLE;
  if (!(*m)->writing) return OM_ERR_NOT_READABLE;
  return (*m)->picture ? OM_ERR_NONE : OM_ERR_BAD_ARGUMENT;
}

static bool rectInside(const omfRect_t& r, const omf::Descriptor& d)
{
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && int64_t(r.x) + r.width <= d.width &&
         int64_t(r.y) + r.height <= d.height;
}

// Operations past this many without an end are not walked.
static const int kMaxOps = 32;

// Calls `take` for each operation up to the end; false when one is refused
// or the end is missing.
static bool walkOps(const omfVideoMemOp_t* ops, const std::function<bool(const omfVideoMemOp_t&)>& take)
{
  for (int i = 0; i < kMaxOps; ++i) {
    if (ops[i].opcode == kOmfVFmtEnd) return true;
    if (!take(ops[i])) return false;
  }
  return false;
}

// The range of a one-word operation both sides know; true for other codes.
static bool wordInRange(const omfVideoMemOp_t& o, int32_t lastLayout)
{
  const int32_t w = o.operand.words[0];
  switch (o.opcode) {
  case kOmfFrameLayout: return w >= 0 && w <= lastLayout;
  case kOmfFieldDominance: return w >= 0 && w <= 2;
  case kOmfPixelFormat: return w == 1 || w == 2;
  default: return true;
  }
}

static void setDisplay(omf::Descriptor* d, const omfRect_t& r)
{
  d->displayX = r.x;
  d->displayY = r.y;
  d->displayWidth = r.width;
  d->displayHeight = r.height;
}

omfErr_t omfmPutVideoInfoArray(omfMediaHdl_t media, const omfVideoMemOp_t* ops)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = writtenPicture(media, &m)) return r;
  if (!ops) return OM_ERR_NULL_PARAM;
  omf::Descriptor& live = m->file->m().mobs[m->fileMob].descriptor;
  omf::Descriptor d = live;
  omfRect_t display = displayOf(live);
  bool displaySet = false;
  const bool ok = walkOps(ops, [&](const omfVideoMemOp_t& o) {
    const int32_t w = o.operand.words[0];
    if (!wordInRange(o, 3)) return false;
    switch (o.opcode) {
    case kOmfFrameLayout: d.layout = w; return true;
    case kOmfFieldDominance: d.fieldDominance = w; return true;
    case kOmfPixelFormat: return true;
    case kOmfRGBCompLayout:
      d.componentOrder.clear();
      for (int k = 0; k < 5 && o.operand.bytes[k]; ++k) {
        const uint8_t c = o.operand.bytes[k];
        if (c != 'R' && c != 'G' && c != 'B' && c != 'A') return false;
        d.componentOrder.push_back(char(c));
      }
      return true;
    case kOmfStoredRect:
      if (o.operand.rect.x || o.operand.rect.y || o.operand.rect.width <= 0 || o.operand.rect.height <= 0)
        return false;
      d.width = o.operand.rect.width;
      d.height = o.operand.rect.height;
      return true;
    case kOmfDisplayRect:
    case kOmfSampledRect:
      display = o.operand.rect;
      displaySet = true;
      return true;
    case kOmfRGBCompSizes: {
      int32_t bits = 0;
      d.componentSizes.clear();
      for (int k = 0; k < 5 && o.operand.bytes[k]; ++k) {
        if (o.operand.bytes[k] != 8) return false;
        d.componentSizes.push_back(8);
        bits += 8;
      }
      d.pictureBits = bits;
      return bits == 24 || bits == 32;
    }
    case kOmfCDCICompWidth: d.componentWidth = w; return w == 8 || w == 10;
    case kOmfCDCIHorizSubsampling: d.horizontalSubsampling = w; return w == 1 || w == 2;
    case kOmfCDCIColorSiting: d.colorSiting = w; return w >= 0 && w <= 2;
    case kOmfCDCIBlackLevel: d.blackLevel = w; return w >= 0 && w <= 1023;
    case kOmfCDCIWhiteLevel: d.whiteLevel = w; return w >= 0 && w <= 1023;
    case kOmfCDCIColorRange: d.colorRange = w; return w >= 0 && w <= 1023;
    case kOmfCDCIPadBits: d.padBits = w; return w >= 0 && w <= 32;
    default: return false;
    }
  });
  if (!ok || (displaySet && !rectInside(display, d))) return OM_ERR_BAD_ARGUMENT;
  if (displaySet) setDisplay(&d, display);
  live = d;
  return OM_ERR_NONE;
}

omfErr_t omfmSetVideoMemFormat(omfMediaHdl_t media, const omfVideoMemOp_t* ops)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = pictureAndOut(media, ops, &m)) return r;
  int32_t layout = m->memLayout, dominance = m->memDominance, pixel = m->memPixel;
  uint8_t order[5], sizes[5];
  memcpy(order, m->memOrder, sizeof order);
  memcpy(sizes, m->memSizes, sizeof sizes);
  const bool ok = walkOps(ops, [&](const omfVideoMemOp_t& o) {
    // Layout 4: both fields of a frame interleaved as the caller holds them.
    if (!wordInRange(o, 4)) return false;
    switch (o.opcode) {
    case kOmfFrameLayout: layout = o.operand.words[0]; return true;
    case kOmfFieldDominance: dominance = o.operand.words[0]; return true;
    case kOmfPixelFormat: pixel = o.operand.words[0]; return true;
    case kOmfRGBCompLayout:
      for (int k = 0; k < 5; ++k) {
        const uint8_t c = o.operand.bytes[k];
        if (c && c != 'R' && c != 'G' && c != 'B' && c != 'A') return false;
        order[k] = c;
      }
      return true;
    case kOmfRGBCompSizes:
      for (int k = 0; k < 5; ++k) {
        if (o.operand.bytes[k] && o.operand.bytes[k] != 8) return false;
        sizes[k] = o.operand.bytes[k];
      }
      return true;
    default: return false;
    }
  });
  if (!ok) return OM_ERR_BAD_ARGUMENT;
  m->memLayout = layout;
  m->memDominance = dominance;
  // Written pictures are stored in the field order the caller hands them in.
  if (m->writing) m->file->m().mobs[m->fileMob].descriptor.fieldDominance = dominance;
  m->memPixel = pixel;
  memcpy(m->memOrder, order, sizeof order);
  memcpy(m->memSizes, sizes, sizeof sizes);
  return OM_ERR_NONE;
}

omfErr_t omfmSetVideoLineMap(omfMediaHdl_t media, omfInt32 firstLine, omfInt32 fieldMode)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = writtenPicture(media, &m)) return r;
  if (firstLine < 0 || firstLine > 1023 || fieldMode < 0 || fieldMode > 2) return OM_ERR_BAD_ARGUMENT;
  m->file->m().mobs[m->fileMob].descriptor.lineMap = {firstLine, fieldMode};
  return OM_ERR_NONE;
}

omfErr_t omfmSetDisplayRect(omfMediaHdl_t media, omfRect_t rect)
{
  omfMedia* m = nullptr;
  if (omfErr_t r = writtenPicture(media, &m)) return r;
  if (!rectInside(rect, descOf(m))) return OM_ERR_BAD_ARGUMENT;
  setDisplay(&m->file->m().mobs[m->fileMob].descriptor, rect);
  return OM_ERR_NONE;
}

// The header of a sound file; OM_ERR_BADOPEN when it cannot be read as one.
static omfErr_t soundFileInfo(const char* path, omfInt32 pathSize, FILE** keep, soundfile::Info* info)
{
  if (!path) return OM_ERR_NULL_PARAM;
  if (pathSize <= 0 || size_t(pathSize) != strlen(path) + 1) return OM_ERR_BAD_ARGUMENT;
  FILE* fp = fopen(path, "rb");
  if (!fp) return OM_ERR_BADOPEN;
  uint64_t size = 0;
  if (fseeko(fp, 0, SEEK_END) == 0) size = uint64_t(ftello(fp));
  const int fd = fileno(fp);
  auto readAt = [fd](uint64_t at, void* buf, uint32_t n) {
    size_t done = 0;
    while (done < n) {
      const ssize_t r = pread(fd, static_cast<uint8_t*>(buf) + done, n - done, off_t(at + done));
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  };
  std::string error;
  const bool ok = soundfile::readHeader(readAt, size, info, &error) && info->bits && info->bits % 8 == 0 &&
                  info->bits <= 32 && info->channels && info->rate;
  if (!ok || !keep) fclose(fp);
  else *keep = fp;
  return ok ? OM_ERR_NONE : OM_ERR_BADOPEN;
}

omfErr_t omfmImportRawRef(omfHdl_t file, omfMobObj_t fileMob, const char* path, omfInt32 pathSize)
{
  omfErr_t r;
  omfNode* n = writableMob(file, fileMob, &r);
  if (!n) return r;
  omf::Mob& mob = *file->mobOf(n);
  if (mob.kind != omf::MobKind::File) return OM_ERR_BAD_ARGUMENT;
  soundfile::Info info;
  if (omfErr_t e = soundFileInfo(path, pathSize, nullptr, &info)) return e;
  omf::Descriptor& d = mob.descriptor;
  const bool aiff = info.kind == soundfile::Kind::Aiff;
  if ((d.codec == "AIFC" && !aiff) || (d.codec == "WAVE" && aiff) || (d.codec != "AIFC" && d.codec != "WAVE"))
    return OM_ERR_BAD_ARGUMENT;
  d.sampleRate = {int32_t(info.rate), 1};
  d.bits = int32_t(info.bits);
  d.channels = int32_t(info.channels);
  d.length = int64_t(info.frames);
  return OM_ERR_NONE;
}

omfErr_t omfsOpenRawFile(const char* path, omfInt32 pathSize, omfSessionHdl_t session, omfHdl_t* file)
{
  if (!file) return OM_ERR_NULL_PARAM;
  *file = nullptr;
  if (!live(session, Kind::Session)) return OM_ERR_BAD_HANDLE;
  FILE* fp = nullptr;
  soundfile::Info info;
  if (omfErr_t e = soundFileInfo(path, pathSize, &fp, &info)) {
    session->openError = std::string("not a readable AIFF or WAVE file: ") + (path ? path : "");
    return e;
  }
  omfFile* f = readFile(session, fp, path);
  if (!f) return OM_ERR_RAISED;
  omf::Mob mob;
  mob.kind = omf::MobKind::File;
  mob.id = {1, 0, 1};
  const char* slash = strrchr(path, '/');
  mob.name = slash ? slash + 1 : path;
  omf::Descriptor& d = mob.descriptor;
  d.codec = info.kind == soundfile::Kind::Aiff ? "AIFC" : "WAVE";
  d.sampleRate = {int32_t(info.rate), 1};
  d.bits = int32_t(info.bits);
  d.channels = int32_t(info.channels);
  d.length = int64_t(info.frames);
  omf::Track t;
  t.id = 1;
  t.datakind = "omfi:data:Sound";
  t.editRate = d.sampleRate;
  t.length = d.length;
  mob.tracks.push_back(t);
  omf::MediaData md;
  md.mob = mob.id;
  // Segments hold at most 4 GiB less one block each.
  uint64_t left = info.frames * (info.bits / 8) * info.channels, at = info.dataOffset;
  while (left) {
    const uint32_t n = uint32_t(std::min<uint64_t>(left, 0xFFFF0000u));
    md.data.segments.push_back({at, n});
    at += n;
    left -= n;
  }
  f->readModel.mobs.push_back(mob);
  f->readModel.media.push_back(md);
  enlist(f, Kind::File);
  *file = f;
  return OM_ERR_NONE;
}

omfErr_t kvomfiAvrVideoMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t masterTrack,
                                   omfMobObj_t fileMob, omfRational_t editRate, const kvomfiAvrFormat_t* format,
                                   omfInt32 signal, omfMediaHdl_t* media)
{
  if (!format) return OM_ERR_NULL_PARAM;
  if (signal != 1 && signal != 2) return OM_ERR_BAD_ARGUMENT;
  if (editRate.numerator <= 0 || editRate.denominator <= 0) return OM_ERR_BAD_ARGUMENT;
  const int32_t index = format->name ? omf::avr::formatIndex(format->name) : int32_t(format->index);
  omf::avr::Format fmt;
  uint8_t info[omf::avr::kInfoSize];
  if (index < 0 || !omf::avr::formatData(uint32_t(index), int32_t(format->variant), &fmt) ||
      !omf::avr::infoStruct(fmt.name, info))
    return OM_ERR_BAD_ARGUMENT;
  if (omfErr_t r = createMedia(file, masterMob, masterTrack, fileMob, true, editRate, media)) return r;
  omf::Descriptor& d = file->m().mobs[(*media)->fileMob].descriptor;
  d.width = fmt.width;
  d.height = fmt.fields * fmt.height;
  d.fields = fmt.fields;
  d.topLines = fmt.topLines;
  d.layout = fmt.fields == 1 ? 3 : 2;
  d.avrFormat = fmt.name;
  d.tiffKind = 1;
  d.tableId = int32_t(omf::avr::tableMap(omf::avr::infoTableId(info)));
  d.sampleRate = {editRate.numerator, editRate.denominator};
  (*media)->compress = 0;
  return OM_ERR_NONE;
}

omfErr_t kvomfiAvrGetFormatData(omfUInt32 index, omfInt32 variant, const char** name, omfInt32* width,
                                omfInt32* height, omfInt32* fieldsPerFrame, omfInt32* topLines)
{
  omf::avr::Format fmt;
  if (!omf::avr::formatData(index, variant, &fmt)) return OM_ERR_BAD_ARGUMENT;
  // The names live as long as the process: one text per table row.
  static std::mutex lock;
  static std::map<std::string, std::string> names;
  if (name) {
    std::lock_guard<std::mutex> g(lock);
    *name = names.emplace(fmt.name, fmt.name).first->second.c_str();
  }
  if (width) *width = fmt.width;
  if (height) *height = fmt.height;
  if (fieldsPerFrame) *fieldsPerFrame = fmt.fields;
  if (topLines) *topLines = fmt.topLines;
  return OM_ERR_NONE;
}

omfErr_t kvomfiAvrGetInfoStruct(const kvomfiAvrFormat_t* format, uint8_t info[624])
{
  if (!format || !format->name || !info) return OM_ERR_NULL_PARAM;
  return omf::avr::infoStruct(format->name, info) ? OM_ERR_NONE : OM_ERR_BAD_ARGUMENT;
}

omfErr_t kvomfiGetJPEGTables(omfMediaHdl_t media, omfInt32 table, uint8_t quant[64], uint8_t ac[178], uint8_t dc[28])
{
  omfMedia* m = mediaOf(media);
  if (!m) return OM_ERR_BAD_HANDLE;
  if (!quant || !ac || !dc) return OM_ERR_NULL_PARAM;
  if (table != 0 && table != 1) return OM_ERR_BAD_ARGUMENT;
  omf::avr::jpegTables(omf::avr::tableMap(uint32_t(descOf(m).tableId)), table, quant, dc, ac);
  return OM_ERR_NONE;
}

} // extern "C"

const omf::Descriptor* kvomfMobDescriptor(omfHdl_t file, omfMobObj_t fileMob)
{
  omfFile* f = fileOf(file);
  omfNode* m = nodeOf(f, fileMob, NodeKind::Mob);
  return f && m ? &f->mobOf(m)->descriptor : nullptr;
}

omf::Mob* kvomfMobModel(omfHdl_t file, omfMobObj_t mob)
{
  omfFile* f = fileOf(file);
  omfNode* m = nodeOf(f, mob, NodeKind::Mob);
  return f && m && f->writer ? f->mobOf(m) : nullptr;
}

const omf::Descriptor* kvomfMediaDescriptor(omfMediaHdl_t media)
{
  omfMedia* m = mediaOf(media);
  return m ? &descOf(m) : nullptr;
}

const char* kvomfLastOpenError(omfSessionHdl_t session)
{
  return live(session, Kind::Session) ? session->openError.c_str() : "";
}
