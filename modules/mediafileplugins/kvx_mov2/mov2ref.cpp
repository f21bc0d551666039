// Reference movies: tracks whose media lies in other files, named by the
// alias record of the track's data reference. The file is looked for beside
// the movie and in the folders the record names, and taken only when it is a
// regular file inside the movie's own folder tree (a movie names no other
// media of the system). Frames and PCM samples are then read from that file
// at the offsets of the movie's sample tables.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "kvlog.h"
#include "mov2Class.h"

namespace {

constexpr size_t kMaxCandidates = 32;

uint16_t be16(const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); }

// ':', '\' and '/' as '/', no doubled or trailing separators.
std::string normalized(std::string path)
{
  std::string out;
  for (char c : path) {
    if (c == ':' || c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string countedText(const uint8_t* b, size_t n, size_t cap)
{
  n = std::min(n, cap - 1);
  std::string s(reinterpret_cast<const char*>(b), n);
  const size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// UTF-16BE to text, characters above 0xFF as '?'.
std::string utf16be(const uint8_t* b, size_t n)
{
  std::string s;
  for (size_t i = 0; i + 1 < n && s.size() < 255; i += 2) {
    const uint16_t u = be16(b + i);
    if (i == 0 && u == 0xFEFF) continue;
    if (u == 0) break;
    s += u < 0x100 ? char(u) : '?';
  }
  return s;
}

void addUnique(std::vector<std::string>* list, const std::string& s)
{
  if (s.empty() || list->size() >= kMaxCandidates) return;
  if (std::find(list->begin(), list->end(), s) == list->end()) list->push_back(s);
}

// A folder named by the record, and the forms of it that may lie below the
// movie: without the "/Volumes/<volume>" of the machine that made it, and
// without a leading numbered part.
void addFolder(std::vector<std::string>* folders, const std::string& path, const std::string& volume)
{
  if (path.empty()) return;
  addUnique(folders, path);
  if (!volume.empty()) {
    const std::string prefix = "/Volumes/" + volume;
    if (path.size() > prefix.size() && strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) == 0) {
      std::string rest = path.substr(prefix.size());
      if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      addUnique(folders, rest);
    }
  }
  size_t digits = 0;
  while (digits < path.size() && isdigit(static_cast<unsigned char>(path[digits]))) ++digits;
  if (digits && digits < path.size() && path[digits] == '/' && digits + 1 < path.size())
    addUnique(folders, path.substr(digits + 1));
}

// A path: with a last part holding '.', that part is a file name and the
// rest its folder; otherwise the whole is a folder.
void addPath(std::vector<std::string>* folders, std::vector<std::string>* names,
             std::vector<std::pair<std::string, std::string>>* pairs, const std::string& given,
             const std::string& volume)
{
  const std::string path = normalized(given.substr(0, 4095));
  if (path.empty()) return;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash + 1 < path.size() && path.find('.', slash + 1) != std::string::npos) {
    const std::string name = path.substr(slash + 1, 255), folder = path.substr(0, slash);
    addUnique(names, name);
    addFolder(folders, folder, volume);
    if (pairs->size() < kMaxCandidates) pairs->push_back({folder, name});
  } else {
    addFolder(folders, path, volume);
  }
}

bool isAbsolute(const std::string& p)
{
  return (p.size() >= 2 && isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') || (!p.empty() && (p[0] == '/' || p[0] == '\\')) ||
         p.find("://") != std::string::npos;
}

// `name` with the last character of its base name (before the extension)
// moved on by `step`; "" when there is none to move.
std::string numberedName(const std::string& name, int step)
{
  const size_t dot = name.rfind('.');
  const size_t end = dot == std::string::npos || dot == 0 ? name.size() : dot;
  if (end == 0) return "";
  std::string out = name;
  const int c = static_cast<unsigned char>(out[end - 1]) + step;
  if (c <= 0x20 || c >= 0x7F || c == '/') return "";
  out[end - 1] = char(c);
  return out;
}

} // namespace

// (folder, name) candidates of an alias record, at most 32: the pairs its
// paths name, every folder with every name, then every name alone. False
// for a record too short to hold a name (150 bytes).
static bool mov2ParseAliasRecord(const uint8_t* record, size_t length, std::vector<std::pair<std::string, std::string>>* out)
{
  out->clear();
  if (!record || length < 150) return false;
  std::vector<std::string> folders, names;
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string volume = countedText(record + 11, 27, 28);
  if (record[50]) addUnique(&names, countedText(record + 51, std::min<size_t>(record[50], 63), 256));
  for (size_t at = 150; length > 153 && at + 4 <= length;) {
    const uint16_t tag = be16(record + at), n = be16(record + at + 2);
    if (tag == 0xFFFF || at + 4 + n > length) break;
    const uint8_t* data = record + at + 4;
    switch (tag) {
    case 0: addFolder(&folders, normalized(countedText(data, n, 4096)), volume); break;
    case 2:
    case 18:
    case 19: addPath(&folders, &names, &pairs, countedText(data, n, 4096), volume); break;
    case 14:
      // A character count leads the Unicode name.
      addUnique(&names, n >= 2 && size_t(be16(data)) * 2 + 2 <= n ? utf16be(data + 2, size_t(be16(data)) * 2)
                                                                   : utf16be(data, n));
      break;
    default: break;
    }
    at += 4 + n + (n & 1);
  }
  const auto add = [&](const std::string& folder, const std::string& name) {
    if (out->size() >= kMaxCandidates) return;
    for (const auto& p : *out)
      if (p.first == folder && p.second == name) return;
    out->push_back({folder, name});
  };
  for (const auto& p : pairs) add(p.first, p.second);
  for (const std::string& f : folders)
    for (const std::string& n : names) add(f, n);
  for (const std::string& n : names) add("", n);
  return true;
}

// The file a candidate names, when it is a regular file inside the movie's
// folder tree: its resolved path, else "". `refused` is set when a file
// exists but lies outside the tree or is no regular file.
static std::string mov2FindReferencedFile(const std::string& moviePath, const std::string& folder, const std::string& name,
                                   bool* refused, std::string* tried)
{
  char buf[PATH_MAX];
  if (!realpath(moviePath.c_str(), buf)) return "";
  std::string root(buf);
  root = root.substr(0, root.rfind('/'));
  if (name.empty() || name.find('/') != std::string::npos) return "";
  std::vector<std::string> paths{root + "/" + name};
  if (!folder.empty()) {
    if (!isAbsolute(folder)) paths.push_back(root + "/" + normalized(folder) + "/" + name);
    paths.push_back(normalized(folder) + "/" + name);
  }
  for (const std::string& p : paths) {
    *tried = p;
    if (!realpath(p.c_str(), buf)) continue;
    const std::string real(buf);
    struct stat st;
    if (real.compare(0, root.size() + 1, root + "/") != 0 || stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ErrOut("WARNING(kvx_mov2): referenced media <%s> is not a file inside the movie's folder; refused\n", p.c_str());
      *refused = true;
      continue;
    }
    return real;
  }
  return "";
}

// The media file of one track's data reference, opened; -1 when the track
// keeps its media in the movie. Sets *failed when the reference names a
// file that is not found (or not taken).
int CMFmov2::openReference(kvquicktime_trak_t* trak, const char* what, std::string* path, bool* failed,
                           std::string* takenName, const std::string& firstName, int step)
{
  if (!trak) return -1;
  const kvquicktime_dref_t& dref = trak->mdia.minf.dinf.dref;
  for (int32_t e = 0; e < dref.total_entries && dref.table; ++e) {
    const kvquicktime_dref_table_t& entry = dref.table[e];
    if ((entry.flags & 1) || memcmp(entry.type, "alis", 4) != 0) continue; // the movie itself
    std::vector<uint8_t> record(4096);
    uint32_t size = 0;
    if (kvquicktime_get_dref_entry(trak, uint32_t(e), record.data(), uint32_t(record.size()), &size) != 0) break;
    if (size <= 12 + 50) continue;
    std::vector<std::pair<std::string, std::string>> candidates;
    if (!mov2ParseAliasRecord(record.data(), size - 12, &candidates) || candidates.empty()) continue;
    std::string tried;
    bool refused = false;
    for (const auto& c : candidates) {
      // Sound tracks after the first that name the first one's file keep
      // their own files beside it, numbered on ("A1.wav", "A2.wav", ...);
      // without such a file they share it.
      std::vector<std::string> names;
      if (step > 0 && !firstName.empty() && c.second == firstName) names.push_back(numberedName(c.second, step));
      names.push_back(c.second);
      for (const std::string& name : names) {
        if (name.empty()) continue;
        const std::string found = mov2FindReferencedFile(fileName(), c.first, name, &refused, &tried);
        if (found.empty()) continue;
        const int fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
          *path = found;
          if (takenName) *takenName = c.second;
          return fd;
        }
        if (fd >= 0) ::close(fd);
      }
    }
    ErrOut("WARNING(kvx_mov2): MOV referenced %s file missing <%s>, cannot open file\n", what, tried.c_str());
    *failed = true;
    return -1;
  }
  return -1;
}

uint32_t CMFmov2::openReferences()
{
  bool failed = false;
  if (m_streams[0]) m_videoRefFd = openReference(kvquicktime_video_trak(m_movie, 0), "video", &m_videoRefName, &failed);
  m_audioRefFd.assign(m_audio.size(), -1);
  m_audioRefName.assign(m_audio.size(), std::string());
  std::string firstName;
  for (size_t i = 0; i < m_audio.size(); ++i) {
    const int track = m_audio[i].track;
    std::string taken;
    m_audioRefFd[i] = openReference(kvquicktime_audio_trak(m_movie, track), "audio", &m_audioRefName[i], &failed,
                                    &taken, firstName, track);
    if (i == 0) firstName = taken;
    if (m_audio[i].aac) m_audio[i].aac->fd = m_audioRefFd[i];
  }
  return failed ? 0xFFFFFFFFu : 0u;
}

// A first sound track that is a referenced mono track with a language is a
// dialogue track: the host gets it as a pair, the mono on both sides, and
// the channels of the later streams follow that pair.
void CMFmov2::takeDualMono()
{
  m_refAudioDualMono = false;
  if (m_audio.empty() || m_audioRefFd.empty() || m_audioRefFd[0] < 0 || m_audio[0].channels != 1) return;
  const tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE];
  if (!h || !h->format.audio.language) return;
  m_refAudioDualMono = m_audio[0].dual = true;
  int shown = 0;
  for (const AudioStream& a : m_audio) shown += a.shown();
  m_audioChannelTotal = shown;
  m_audInfo.wfx.channels = uint16_t(std::min(shown, 64));
  m_audioMask = 0;
  for (int p = 0; p < (shown + 1) / 2 && p < 16; ++p) m_audioMask |= 3u << (2 * p);
  recountAudio();
}

void CMFmov2::closeReferences()
{
  if (m_videoRefFd >= 0) ::close(m_videoRefFd);
  m_videoRefFd = -1;
  m_videoRefName.clear();
  for (int fd : m_audioRefFd)
    if (fd >= 0) ::close(fd);
  m_audioRefFd.clear();
  m_audioRefName.clear();
}

// Stored frame `frame` of video track 0 into `to` (`size` bytes): from the
// referenced file, else from the movie (positioned there).
bool CMFmov2::readStoredFrame(int64_t frame, uint8_t* to, int64_t size)
{
  if (m_videoRefFd < 0) {
    kvquicktime_set_video_position(m_movie, frame, 0);
    return kvquicktime_read_frame(m_movie, to, 0) == size;
  }
  const int64_t offset = kvquicktime_frame_offset(m_movie, frame, 0);
  if (offset < 0 || size <= 0) return false;
  int64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(m_videoRefFd, to + done, size_t(size - done), off_t(offset + done));
    if (n <= 0) return false;
    done += n;
  }
  kvquicktime_set_video_position(m_movie, frame + 1, 0);
  return true;
}

// Channel `channel` of PCM samples first .. first + count of audio stream
// `stream`, whose track lies in a referenced file, as 16-bit (bits 16) or
// 32-bit samples (the value in the top bits) into `out`, one every `stride`
// bytes. 16-, 24- and 32-bit integer tracks of either byte order.
bool CMFmov2::readReferencedPcm(size_t stream, int channel, int64_t first, uint32_t count, uint8_t* out,
                                size_t stride, int outBytes)
{
  const AudioStream& st = m_audio[stream];
  const int fd = m_audioRefFd[stream];
  kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(m_movie, st.track);
  kvquicktime_trak_t* trak = kvquicktime_audio_trak(m_movie, st.track);
  if (fd < 0 || !t || !trak) return false;
  const int bits = kvquicktime_audio_bits(m_movie, st.track);
  const int bytes = (bits + 7) / 8;
  const bool known = !memcmp(t->format, "twos", 4) || !memcmp(t->format, "sowt", 4) || !memcmp(t->format, "in24", 4) ||
                     !memcmp(t->format, "in32", 4);
  if (!known || bytes < 2 || bytes > 4 || (memcmp(t->format, "in24", 4) != 0 && bytes == 3)) {
    ErrOut("WARNING(kvx_mov2): referenced sound of code '%.4s' and %d bits is not read\n", t->format, bits);
    return false;
  }
  // 'sowt' is little-endian; the others big-endian unless the description
  // says otherwise.
  const bool bigEndian = memcmp(t->format, "sowt", 4) != 0 && kvquicktime_get_enda(t) == 0;
  const int64_t frameBytes = int64_t(st.channels) * bytes;
  const uint32_t unit = trak->mdia.minf.stbl.stsz.sample_size > 1 ? uint32_t(trak->mdia.minf.stbl.stsz.sample_size)
                                                                   : uint32_t(frameBytes);
  std::vector<uint8_t>& scratch = m_refScratch;
  for (uint32_t done = 0; done < count;) {
    const int64_t s = first + done;
    const int64_t offset = kvquicktime_audio_sample_offset(m_movie, s, st.track);
    const int64_t left = unit ? kvquicktime_audio_bytes_in_chunk(m_movie, s, st.track) / unit : 0;
    if (offset < 0 || left <= 0) return false;
    const uint32_t n = uint32_t(std::min<int64_t>(left, count - done));
    scratch.resize(size_t(n) * size_t(frameBytes));
    size_t got = 0;
    while (got < scratch.size()) {
      const ssize_t r = pread(fd, scratch.data() + got, scratch.size() - got, off_t(offset + int64_t(got)));
      if (r <= 0) return false;
      got += size_t(r);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = scratch.data() + size_t(i) * size_t(frameBytes) + size_t(channel) * size_t(bytes);
      uint32_t v = 0;
      for (int b = 0; b < bytes; ++b) v |= uint32_t(p[bigEndian ? b : bytes - 1 - b]) << (8 * (bytes - 1 - b));
      v <<= 8 * (4 - bytes); // the value in the top bits
      uint8_t* to = out + size_t(done + i) * stride;
      if (outBytes == 2) {
        const int16_t v16 = int16_t(v >> 16);
        memcpy(to, &v16, 2);
      } else {
        memcpy(to, &v, 4);
      }
    }
    done += n;
  }
  return true;
}

bool Mov2CompressedTrack::packetPlace(kvquicktime_t* movie, int64_t p, int64_t* offset, int64_t* size)
{
  kvquicktime_trak_t* trak = kvquicktime_audio_trak(movie, track);
  if (!trak || p < 0 || p >= int64_t(where.size())) return false;
  const kvquicktime_stsz_t& stsz = trak->mdia.minf.stbl.stsz;
  const auto sizeOf = [&](int64_t k) -> int64_t {
    if (stsz.sample_size) return stsz.sample_size;
    return stsz.table && k >= 0 && k < stsz.total_entries ? int64_t(stsz.table[k]) : -1;
  };
  int64_t at = kvquicktime_chunk_offset(movie, trak, where[size_t(p)].first);
  if (at < 0) return false;
  for (int64_t k = p - where[size_t(p)].second; k < p; ++k) {
    const int64_t n = sizeOf(k);
    if (n < 0) return false;
    at += n;
  }
  *offset = at;
  *size = sizeOf(p);
  return *size > 0;
}

int64_t Mov2CompressedTrack::packetOf(int64_t first) const
{
  const int64_t from = first + editOffset;
  if (from < 0 || from >= total || start.empty()) return -1;
  return int64_t(std::upper_bound(start.begin(), start.end(), from) - start.begin()) - 1;
}

// Packet p of a compressed track whose packets lie in a referenced file:
// its bytes into `packet`; the size, 0 when it cannot be read.
int32_t Mov2CompressedTrack::readReferencedPacket(kvquicktime_t* movie, int64_t p)
{
  int64_t offset = 0, size = 0;
  if (!packetPlace(movie, p, &offset, &size) || size > (1 << 24)) return 0;
  if (capacity < size + 16) {
    void* grown = realloc(packet, size_t(size) + 128);
    if (!grown) return 0;
    packet = static_cast<uint8_t*>(grown);
    capacity = int32_t(size) + 128;
  }
  int64_t got = 0;
  while (got < size) {
    const ssize_t r = pread(fd, packet + got, size_t(size - got), off_t(offset + got));
    if (r <= 0) return 0; // a packet cut short is not delivered
    got += r;
  }
  return int32_t(size);
}

namespace {

constexpr uint32_t kOnePacket = 0x02000000u; // a reference answer of one compressed packet
constexpr uint32_t kNoStream = 0xFFFFFFFFu;

// The format word of an audio reference answer: what the bytes named are.
uint32_t referenceFlags(kvquicktime_stsd_table_t* t, int channels, int bits, bool compressed)
{
  uint32_t f = 0x10000u;
  f |= (channels == 1 || channels == 4 || channels == 5 || channels == 6 || channels == 8 || channels == 10)
           ? uint32_t(channels) << 8
           : 0x200u;
  const auto width = [](int b) { return b == 32 ? 0x1000000u : b == 24 ? 0x400000u : b == 20 ? 0x200000u : 0x100000u; };
  if (compressed) return f | 0x2000000u | width(bits == 24 || bits == 32 ? bits : 16);
  const char* c = t ? t->format : "";
  const bool bigEndian = t && kvquicktime_get_enda(t) == 0;
  if (!memcmp(c, "in32", 4)) return f | 0x1000000u | (bigEndian ? 0x80000u : 0);
  if (!memcmp(c, "in24", 4)) return f | 0x400000u | (bigEndian ? 0x80000u : 0);
  if (!memcmp(c, "twos", 4)) return f | 0x180000u;
  if (!memcmp(c, "sowt", 4)) return f | 0x100000u;
  return f | width(bits);
}

} // namespace

// Where samples frame .. frame + count of audio stream `stream` lie, in the
// movie or its referenced file. PCM: from the sample on, within its chunk
// (the rest of the chunk when that is at most two samples more than asked,
// or when one sample is asked); compressed: the packet holding the sample
// (with kOnePacket, frames left counts that packet's samples).
uint32_t CMFmov2::referenceAudio(size_t stream, uint32_t frame, uint32_t count, uint32_t type, DFRAME* rec)
{
  const AudioStream& st = m_audio[stream];
  kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(m_movie, st.track);
  const int channels = kvquicktime_track_channels(m_movie, st.track);
  const int bits = st.aac ? int(st.aac->record.wfx.bitsPerSample) : kvquicktime_audio_bits(m_movie, st.track);
  rec->flags = referenceFlags(t, channels, bits, st.aac != nullptr);
  rec->framesLeft = int32_t(st.length - frame);
  int64_t offset = -1, n = 0;
  if (st.aac) {
    const int64_t p = st.aac->packetOf(frame);
    if (p < 0 || !st.aac->packetPlace(m_movie, p, &offset, &n)) return kNoStream;
    if (type & kOnePacket) {
      const std::vector<int64_t>& s = st.aac->start;
      rec->framesLeft = int32_t((size_t(p) + 1 < s.size() ? s[size_t(p) + 1] : st.aac->total) - s[size_t(p)]);
    }
  } else {
    const int64_t b = int64_t(std::max(channels, 1)) * ((std::max(bits, 8) + 7) / 8);
    offset = kvquicktime_audio_sample_offset(m_movie, frame, st.track);
    kvquicktime_trak_t* trak = kvquicktime_audio_trak(m_movie, st.track);
    const int64_t stored = trak ? trak->mdia.minf.stbl.stsz.sample_size : 0;
    const int64_t unit = stored > 1 ? stored : b; // a size of 1 counts sample frames
    const int64_t r = kvquicktime_audio_bytes_in_chunk(m_movie, frame, st.track) / unit * b;
    if (offset < 0 || r <= 0) return kNoStream;
    const int64_t want = int64_t(count) * b;
    if (r <= want + 2 * b || count <= 1)
      n = r; // the chunk's rest, never the bytes after it
    else
      n = want;
    count = uint32_t(n / b);
  }
  rec->position = offset;
  rec->refSize = uint32_t(n);
  // Reference answers are numbered by the video frame the sample falls in.
  rec->frameNumber = int32_t(videoFrameOfSample(frame));
  setTimecodes(rec, uint32_t(rec->frameNumber));
  if (tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + stream]) h->nextFrame = int64_t(frame) + count;
  const bool external = stream < m_audioRefFd.size() && m_audioRefFd[stream] >= 0;
  if (!setReferenceName(rec, external ? m_audioRefName[stream].c_str() : fileName())) return kNoStream;
  return n > 0 ? 0 : kNoStream;
}
