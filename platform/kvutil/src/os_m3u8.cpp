// Local HLS media playlists as one byte stream.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "kvm3u8.h"
#include "kvos.h"
#include "os_internal.h"

namespace {

// Presents the segment files of a local HLS playlist as one seekable byte stream. Opening parses
// the playlist, following one master level to its first variant, and lays the segments end to end
// with running byte and time offsets. Reads map the stream position to a segment, keep that
// segment's file open between calls, and cross into the next one as needed. Reaching the end,
// seeking past it, or asking for size or length checks the disk again, so a playlist still being
// written can grow. Calls on an open handle share one Playlist and take its lock.
struct Segment {
  std::string path;
  int64_t start = 0;   // byte offset in the whole stream
  int64_t size = 0;
  double time = 0;     // seconds from the first segment's start
  double duration = 0;
};

// Owned through shared_ptr: the handle table holds one reference and each running call another, so
// the destructor closes the segment file only after the last of them is gone.
struct Playlist : kvos::Object {
  Playlist() : kvos::Object(kvos::Kind::Playlist) {}
  ~Playlist() override { closeSegment(); }
  std::mutex lock;
  std::string path;      // the media playlist read
  std::string folder;    // with '/'
  std::vector<Segment> segments;
  bool ended = false;
  int64_t position = 0;
  int64_t total = 0;
  double seconds = 0;
  time_t mtime = 0;
  long mtimeNs = 0;
  // No real file has size -1, so the first statPlaylist always reports a change.
  off_t fileSize = -1;
  KVHANDLE file = KV_INVALID_HANDLE_VALUE;
  // An index into segments, -1 when no file is open. It loses its meaning when segments is
  // replaced, so closeSegment must follow.
  int open = -1;         // segment of `file`

  void closeSegment()
  {
    if (file != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(file);
    file = KV_INVALID_HANDLE_VALUE;
    open = -1;
  }
};

std::string trim(const std::string& s)
{
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// A segment or variant name joined to the folder; empty when the name
// leaves the folder (absolute, with a scheme, or climbing out).
std::string resolveInside(const std::string& folder, const std::string& ref)
{
  if (ref.empty() || ref[0] == '/' || ref[0] == '\\') return std::string();
  const size_t colon = ref.find(':');
  if (colon != std::string::npos) {
    const size_t stop = ref.find_first_of("/?#");
    if (stop == std::string::npos || colon < stop) return std::string();
  }
  std::string name = ref.substr(0, ref.find_first_of("?#"));
  std::vector<std::string> kept;
  size_t at = 0;
  // The <= lets an empty name make one pass; at ends as name.size() + 1 after the last piece.
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    std::string piece = name.substr(at, slash - at);
    if (piece == "..") {
      // "a/../b.ts" becomes "b.ts", while "a/../../b.ts" finds nothing left to remove and is
      // refused.
      if (kept.empty()) return std::string();
      kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    at = slash + 1;
  }
  if (kept.empty()) return std::string();
  std::string out = folder;
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  return out;
}

bool readText(const std::string& path, std::string* text)
{
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  text->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    text->append(buf, n);
    if (text->size() > (64u << 20)) break;  // no playlist is that long
  }
  fclose(f);
  return true;
}

// Reads the media playlist into p; false when it is not usable. A master
// playlist answers its first variant's path in *variant instead.
bool parse(Playlist* p, const std::string& path, std::string* variant)
{
  std::string text;
  if (!readText(path, &text)) return kvos::failErrno();
  std::vector<Segment> segs;
  bool ended = false, nextIsVariant = false, first = true;
  double duration = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = trim(text.substr(at, nl - at));
    at = nl + 1;
    if (line.empty()) continue;
    // The first line that isn't blank must start with the #EXTM3U tag.
    if (first) {
      first = false;
      if (line.compare(0, 7, "#EXTM3U") != 0) return kvos::fail(KV_ERROR_INVALID_PARAMETER);
      continue;
    }
    if (line[0] == '#') {
      // atof stops at the comma, so "#EXTINF:9.5,title" gives 9.5. The value waits for the next
      // segment name.
      if (line.compare(0, 8, "#EXTINF:") == 0) duration = atof(line.c_str() + 8);
      else if (line.compare(0, 18, "#EXT-X-STREAM-INF:") == 0) nextIsVariant = true;
      else if (line.compare(0, 14, "#EXT-X-ENDLIST") == 0) ended = true;
      else if (line.compare(0, 17, "#EXT-X-BYTERANGE:") == 0) return kvos::fail(KV_ERROR_NOT_SUPPORTED);
      else if (line.compare(0, 11, "#EXT-X-KEY:") == 0 && line.find("METHOD=NONE") == std::string::npos)
        return kvos::fail(KV_ERROR_NOT_SUPPORTED);
      continue;
    }
    const std::string name = resolveInside(p->folder, line);
    if (name.empty()) return kvos::fail(KV_ERROR_ACCESS_DENIED);
    // Answers before anything in p has been replaced.
    if (nextIsVariant) {
      *variant = name;
      return true;
    }
    Segment s;
    s.path = name;
    s.duration = duration;
    // A name without its own #EXTINF then counts as 0 seconds instead of inheriting the previous
    // duration.
    duration = 0;
    segs.push_back(s);
  }
  int64_t start = 0;
  double time = 0;
  for (Segment& s : segs) {
    struct stat st;
    // A file that can't be examined gets size 0: it takes no bytes in the stream but still adds
    // its duration. Sizes 100, 0 and 50 give starts 0, 100 and 100, and a total of 150.
    s.size = stat(s.path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    s.start = start;
    s.time = time;
    start += s.size;
    time += s.duration;
  }
  // Replaced only once the whole text has been accepted, so a failed parse during refresh leaves
  // the earlier segments in use.
  p->segments.swap(segs);
  p->ended = ended;
  p->total = start;
  p->seconds = time;
  // The open index referred to the old list.
  p->closeSegment();
  return true;
}

bool statPlaylist(Playlist* p, bool* changed)
{
  struct stat st;
  if (stat(p->path.c_str(), &st) != 0) return false;
  *changed = st.st_mtim.tv_sec != p->mtime || st.st_mtim.tv_nsec != p->mtimeNs || st.st_size != p->fileSize;
  // Stored along with the comparison, so each change is reported once.
  p->mtime = st.st_mtim.tv_sec;
  p->mtimeNs = st.st_mtim.tv_nsec;
  p->fileSize = st.st_size;
  return true;
}

// Reads the playlist again when it changed, or when the last segment may
// have grown (a live playlist).
void refresh(Playlist* p)
{
  // Callers hold p->lock, since this may replace segments and close the open file.
  bool changed = false;
  if (statPlaylist(p, &changed) && changed) {
    std::string variant;
    parse(p, p->path, &variant);
    return;
  }
  // Only the last segment is checked: a new size there moves the total but no other segment's
  // start.
  if (!p->ended && !p->segments.empty()) {
    Segment& last = p->segments.back();
    struct stat st;
    if (stat(last.path.c_str(), &st) == 0 && int64_t(st.st_size) != last.size) {
      last.size = st.st_size;
      p->total = last.start + last.size;
    }
  }
}

std::shared_ptr<Playlist> find(KVHANDLE h) { return kvos::find<Playlist>(h, kvos::Kind::Playlist); }

}  // namespace

extern "C" {

KVHANDLE kvOSOpenM3U8(const char* path)
{
  if (!path || !*path) {
    kvos::fail(KV_ERROR_INVALID_PARAMETER);
    return KV_INVALID_HANDLE_VALUE;
  }
  auto p = std::make_shared<Playlist>();
  std::string name = path;
  // Pass 0 reads the given path, pass 1 the variant it named. A variant that names yet another
  // variant is refused.
  for (int depth = 0; depth < 2; ++depth) {
    p->path = name;
    const size_t slash = name.rfind('/');
    p->folder = slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1);
    if (depth == 0) {
      // The folder the playlist lies in bounds every name it gives.
      bool changed;
      // Taken before the text is read, so a rewrite during parsing still shows up as a change
      // later.
      if (!statPlaylist(p.get(), &changed)) {
        kvos::failErrno();
        return KV_INVALID_HANDLE_VALUE;
      }
    }
    std::string variant;
    if (!parse(p.get(), name, &variant)) return KV_INVALID_HANDLE_VALUE;
    if (variant.empty()) break;
    if (depth == 1) {
      kvos::fail(KV_ERROR_NOT_SUPPORTED);
      return KV_INVALID_HANDLE_VALUE;
    }
    name = variant;
    bool changed;
    statPlaylist(p.get(), &changed);
  }
  if (p->segments.empty()) {
    kvos::fail(KV_ERROR_FILE_NOT_FOUND);
    return KV_INVALID_HANDLE_VALUE;
  }
  return kvos::addHandle(p);
}

int kvOSCloseM3U8(KVHANDLE h)
{
  // Dropping this reference ends the playlist unless another call is still using it.
  auto p = kvos::takeHandle(h, kvos::Kind::Playlist);
  return p ? 1 : 0;
}

// Answers 1 even for a short or empty read; *done holds the count, and 0 bytes means no data could
// be had now.
int kvOSReadM3U8(KVHANDLE h, void* buffer, uint32_t bytes, uint32_t* done)
{
  if (done) *done = 0;
  auto p = find(h);
  if (!p || (!buffer && bytes)) return 0;
  std::lock_guard<std::mutex> l(p->lock);
  uint32_t got = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (got < bytes) {
    if (p->position >= p->total) refresh(p.get());
    int seg = -1;
    for (size_t i = 0; i < p->segments.size(); ++i) {
      const Segment& s = p->segments[i];
      // The range is half open, so a segment of size 0 never matches and is passed over.
      if (p->position >= s.start && p->position < s.start + s.size) {
        seg = int(i);
        break;
      }
    }
    if (seg < 0) break;
    const Segment& s = p->segments[size_t(seg)];
    // Consecutive reads within one segment reuse the open file.
    if (p->open != seg) {
      p->closeSegment();
      p->file = kvOSCreateFile(s.path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                               KV_OPEN_EXISTING, 0, nullptr);
      if (p->file == KV_INVALID_HANDLE_VALUE) break;
      p->open = seg;
    }
    const int64_t inSeg = p->position - s.start;
    // Limits the read to this segment. With starts 0 and 100 and a second size of 50, position 120
    // gives inSeg 20 and at most 30 bytes; the loop then goes on at 150.
    int64_t want = s.size - inSeg;
    if (want > int64_t(bytes - got)) want = bytes - got;
    KV_OVERLAPPED ov{};
    // The 64-bit offset travels as two 32-bit halves: 0x100000010 becomes Offset 0x10 and
    // OffsetHigh 1.
    ov.Offset = uint32_t(uint64_t(inSeg));
    ov.OffsetHigh = uint32_t(uint64_t(inSeg) >> 32);
    uint32_t n = 0;
    if (!kvOSReadFile(p->file, out + got, uint32_t(want), &n, &ov)) break;
    // The file held less than its recorded size; without this stop the loop would repeat the same
    // read forever.
    if (n == 0) break;
    got += n;
    p->position += n;
  }
  if (done) *done = got;
  return 1;
}

int64_t kvOSSeekM3U8(KVHANDLE h, int64_t position)
{
  auto p = find(h);
  if (!p || position < 0) return -1;
  std::lock_guard<std::mutex> l(p->lock);
  // Looks for new data before limiting the target to the end, so a seek can reach bytes added
  // since the last check.
  if (position > p->total) refresh(p.get());
  p->position = position < p->total ? position : p->total;
  return p->position;
}

int64_t kvOSFileSizeM3U8(KVHANDLE h)
{
  auto p = find(h);
  if (!p) return 0;
  std::lock_guard<std::mutex> l(p->lock);
  refresh(p.get());
  return p->total;
}

uint32_t kvOSLengthM3U8(KVHANDLE h, uint32_t rate, uint32_t scale)
{
  auto p = find(h);
  if (!p || !scale) return 0;
  std::lock_guard<std::mutex> l(p->lock);
  refresh(p.get());
  // rate / scale is frames per second, rounded to the nearest frame: 10 seconds at 30000 / 1001 is
  // 299.7, so 300.
  const double frames = p->seconds * double(rate) / double(scale);
  return frames > 0 ? uint32_t(frames + 0.5) : 0;
}

int64_t kvOSFindNearestM3U8(KVHANDLE h, double seconds, double* into)
{
  if (into) *into = 0;
  auto p = find(h);
  if (!p) return -1;
  std::lock_guard<std::mutex> l(p->lock);
  if (p->segments.empty()) return 0;
  size_t pick = 0;
  for (size_t i = 0; i < p->segments.size(); ++i)
    if (p->segments[i].time <= seconds) pick = i;
  if (into) *into = seconds - p->segments[pick].time;
  return p->segments[pick].start;
}

uint32_t kvOSSegmentsM3U8(KVHANDLE h, int* ended)
{
  auto p = find(h);
  if (ended) *ended = 0;
  if (!p) return 0;
  std::lock_guard<std::mutex> l(p->lock);
  if (ended) *ended = p->ended ? 1 : 0;
  return uint32_t(p->segments.size());
}

}  // extern "C"
