// The base's file operations (slots 25 to 29) and its caption and timecode
// side files (slots 63 to 73).
//
// File operations act on every file of the media: the main file, the
// secondary files a plug-in named (separate sound, index files) and the
// open side files. Companions whose name starts with the main file's stem
// ("clip.wav", "clip_A1.wav" beside "clip.mxf") take the new stem; others
// keep their names. Every source and target is checked before the first
// file is touched: a target that is one of the sources, an existing target
// (unless MF_FILEOP_REPLACE), a missing folder or two files meeting in one
// name refuse the whole operation with a log line. Files are never handed
// to a shell; copies go through a temporary file in the target folder, so
// a failed copy leaves no partial target.
//
// Side files are the base's own binary form, little-endian: a 16-byte head
// ("KVCC" or "KVTC", version 1, 8 bytes zero), then one record a frame:
//   captions: int32 frame, uint32 caption flags, uint32 length, the bytes;
//   timecode: int32 frame, uint32 LTC, LTC user bits, VITC, VITC user bits.
// A later record of a frame replaces an earlier one. Reading stops at the
// first record that does not fit the file, keeping those before it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "kvutil.h"

namespace {

constexpr uint32_t kNotSupported = 0xFFFFFFFFu;
constexpr uint32_t kRefused = KVERR_MF_CANNOT_OPEN;
constexpr uint32_t kIoFailed = KVERR_MF_READ_FAILED;

using clipcore::logError;
using clipcore::logWarning;

std::string folderOf(const std::string& p)
{
  const size_t s = p.rfind('/');
  return s == std::string::npos ? "." : s == 0 ? "/" : p.substr(0, s);
}

std::string nameOf(const std::string& p)
{
  const size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string stemOf(const std::string& name)
{
  const size_t d = name.rfind('.');
  return d == std::string::npos || d == 0 ? name : name.substr(0, d);
}

std::string joinPath(const std::string& folder, const std::string& name)
{
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string canonicalFolder(const std::string& folder)
{
  char buf[PATH_MAX];
  return realpath(folder.c_str(), buf) ? std::string(buf) : std::string();
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Op { Rename, Move, Copy, Alias, Delete };

const char* opName(Op op)
{
  switch (op) {
  case Op::Rename: return "Rename";
  case Op::Move: return "Move";
  case Op::Copy: return "Copy";
  case Op::Alias: return "Alias";
  case Op::Delete: return "Delete";
  }
  return "";
}

// A name a caller gives: text, not empty, no "." or ".." as its last part,
// short enough for the object's name buffer.
bool usableName(const char* name, size_t limit, std::string* why)
{
  if (!name || !*name) {
    *why = "no name given";
    return false;
  }
  const size_t n = strlen(name);
  if (n >= limit) {
    *why = "the name is " + std::to_string(n) + " bytes, at most " + std::to_string(limit - 1);
    return false;
  }
  const std::string last = nameOf(name);
  if (last.empty() || last == "." || last == "..") {
    *why = std::string("\"") + name + "\" names no file";
    return false;
  }
  return true;
}

// Copies a regular file through a temporary file in the target's folder;
// the target appears whole or not at all. No replace: an existing target
// makes it fail (link refuses atomically).
bool copyFile(const std::string& from, const std::string& to, bool replace, std::string* why)
{
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *why = "cannot read " + from + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  fstat(in, &st);
  std::string tmp = joinPath(folderOf(to), "." + nameOf(to) + ".partXXXXXX");
  const int out = mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    *why = "cannot write in " + folderOf(to) + ": " + strerror(errno);
    close(in);
    return false;
  }
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buf.data(), buf.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *why = "reading " + from + ": " + strerror(errno);
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buf.data() + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *why = "writing " + to + ": " + strerror(errno ? errno : ENOSPC);
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  if (ok) fchmod(out, st.st_mode & 07777);
  if (close(out) != 0 && ok) {
    *why = "writing " + to + ": " + strerror(errno);
    ok = false;
  }
  close(in);
  if (ok) {
    if (replace) {
      ok = rename(tmp.c_str(), to.c_str()) == 0;
    } else {
      ok = link(tmp.c_str(), to.c_str()) == 0;
    }
    if (!ok) *why = "cannot make " + to + ": " + strerror(errno);
  }
  unlink(tmp.c_str());
  return ok;
}

// Moves one file: a rename, or a copy and delete across file systems.
bool moveFile(const std::string& from, const std::string& to, bool replace, std::string* why)
{
  if (replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
  } else if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return true;
    *why = "cannot remove " + from + " after linking it as " + to + ": " + strerror(errno);
    unlink(to.c_str());
    return false;
  }
  if (errno != EXDEV && !(errno == EPERM && !replace)) {
    *why = "cannot move " + from + " to " + to + ": " + strerror(errno);
    return false;
  }
  // Another file system, or one without hard links.
  if (!copyFile(from, to, replace, why)) return false;
  if (unlink(from.c_str()) != 0) {
    *why = "copied " + from + " to " + to + " but cannot remove it: " + strerror(errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Side files

constexpr char kCaptionMagic[4] = {'K', 'V', 'C', 'C'};
constexpr char kTimecodeMagic[4] = {'K', 'V', 'T', 'C'};
constexpr uint32_t kSideVersion = 1;
constexpr size_t kHead = 16;

void put32(std::vector<uint8_t>* out, uint32_t v)
{
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

// One open side file of an object.
struct SideFile {
  bool timecode = false;
  bool writing = false;
  std::string path;
  int fd = -1;
  // Reading: the records by frame (caption bytes or the four timecode words).
  std::map<int32_t, std::vector<uint8_t>> records;

  ~SideFile()
  {
    if (fd >= 0) close(fd);
  }
};

namespace {

const char* sideKind(bool timecode) { return timecode ? "timecode" : "caption"; }

// Reads every whole record of an opened side file.
uint32_t loadSide(SideFile* s)
{
  std::vector<uint8_t> all;
  struct stat st;
  if (fstat(s->fd, &st) != 0) return kIoFailed;
  if (st.st_size > (off_t)1 << 31) {
    logError("%s side file %s is %lld bytes, more than such a file holds", sideKind(s->timecode), s->path.c_str(),
             (long long)st.st_size);
    return kRefused;
  }
  all.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < all.size()) {
    const ssize_t n = pread(s->fd, all.data() + got, all.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kIoFailed;
    got += size_t(n);
  }
  const char* magic = s->timecode ? kTimecodeMagic : kCaptionMagic;
  if (all.size() < kHead || memcmp(all.data(), magic, 4) != 0 || get32(all.data() + 4) != kSideVersion) {
    logError("%s is no %s side file", s->path.c_str(), sideKind(s->timecode));
    return kRefused;
  }
  size_t at = kHead;
  while (at < all.size()) {
    const size_t fixed = s->timecode ? 20 : 12;
    if (all.size() - at < fixed) break;
    const int32_t frame = int32_t(get32(&all[at]));
    size_t bytes = s->timecode ? 16 : 8 + size_t(get32(&all[at + 8]));
    if (!s->timecode && get32(&all[at + 8]) > DFRAME_CAPTION_BYTES) break;
    if (all.size() - at - 4 < bytes) break;
    s->records[frame].assign(all.begin() + long(at + 4), all.begin() + long(at + 4 + bytes));
    at += 4 + bytes;
  }
  if (at < all.size())
    logWarning("%s side file %s is damaged at byte %zu; the %zu records before it are read", sideKind(s->timecode),
               s->path.c_str(), at, s->records.size());
  return 0;
}

} // namespace

// Access to the object's private side-file members from the helpers.
struct ClipcoreAccess {
  static SideFile*& side(CAMediaFile* o, bool timecode)
  {
    return reinterpret_cast<SideFile*&>(timecode ? o->m_tcFile : o->m_ccFile);
  }
  static std::vector<std::string>& secondary(CAMediaFile* o) { return o->m_secondaryFiles; }
};

namespace {


uint32_t openSide(CAMediaFile* o, const char* fileName, bool timecode, char* path, uint32_t mode, bool create)
{
  std::string why;
  if (!usableName(path, PATH_MAX, &why)) {
    logError("%s side file: %s", sideKind(timecode), why.c_str());
    return kRefused;
  }
  SideFile*& slot = ClipcoreAccess::side(o, timecode);
  if (slot) {
    logError("a %s side file (%s) is open already", sideKind(timecode), slot->path.c_str());
    return kRefused;
  }
  // A side file never takes the place of the media it belongs to.
  struct stat target, media;
  if (create && stat(path, &target) == 0) {
    std::vector<std::string> own = ClipcoreAccess::secondary(o);
    own.push_back(fileName);
    for (const std::string& f : own)
      if (stat(f.c_str(), &media) == 0 && sameFile(target, media)) {
        logError("%s side file %s is %s itself; not replaced", sideKind(timecode), path, f.c_str());
        return kRefused;
      }
    if (S_ISDIR(target.st_mode)) {
      logError("%s side file %s is a folder", sideKind(timecode), path);
      return kRefused;
    }
  }
  auto s = std::make_unique<SideFile>();
  s->timecode = timecode;
  s->writing = create;
  s->path = path;
  int flags = O_CLOEXEC;
  if (create) flags |= O_RDWR | O_CREAT | (mode == KV_CREATE_NEW ? O_EXCL : O_TRUNC);
  else flags |= O_RDONLY;
  s->fd = open(path, flags, 0666);
  if (s->fd < 0) {
    logError("cannot %s %s side file %s: %s", create ? "create" : "open", sideKind(timecode), path, strerror(errno));
    return kRefused;
  }
  if (create) {
    std::vector<uint8_t> head(kHead, 0);
    memcpy(head.data(), timecode ? kTimecodeMagic : kCaptionMagic, 4);
    head[4] = kSideVersion;
    if (write(s->fd, head.data(), head.size()) != ssize_t(head.size())) {
      logError("cannot write %s side file %s: %s", sideKind(timecode), path, strerror(errno));
      return kIoFailed;
    }
  } else {
    const uint32_t r = loadSide(s.get());
    if (r) return r;
  }
  slot = s.release();
  return 0;
}

uint32_t closeSide(CAMediaFile* o, bool timecode)
{
  SideFile*& slot = ClipcoreAccess::side(o, timecode);
  if (!slot) return 0;
  const bool failed = slot->writing && fsync(slot->fd) != 0;
  delete slot;
  slot = nullptr;
  return failed ? kIoFailed : 0;
}

uint32_t appendSide(SideFile* s, const std::vector<uint8_t>& record)
{
  for (size_t done = 0; done < record.size();) {
    const ssize_t n = write(s->fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      logError("writing %s side file %s failed: %s", sideKind(s->timecode), s->path.c_str(),
               strerror(errno ? errno : ENOSPC));
      return kIoFailed;
    }
    done += size_t(n);
  }
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// File operations

namespace {

struct Step {
  std::string from, to;
  std::string* keep;   // the object's name to update after a move, or null
};

} // namespace

static uint32_t fileOperation(CAMediaFile* o, char* mainName, size_t mainCapacity, Op op, const char* dest,
                              uint32_t flags)
{
  const bool replace = (flags & MF_FILEOP_REPLACE) != 0;
  std::string why;
  auto refuse = [&](const std::string& text) {
    logError("%s of %s: %s", opName(op), mainName, text.c_str());
    return kRefused;
  };
  if (!mainName[0]) return refuse("the object names no file");
  if (op != Op::Delete && !usableName(dest, mainCapacity, &why)) return refuse(why);

  // The files of the media.
  std::vector<std::string>& secondary = ClipcoreAccess::secondary(o);
  std::string main = mainName;
  std::vector<std::pair<std::string, std::string*>> files = {{main, nullptr}};
  for (std::string& f : secondary) files.push_back({f, &f});
  for (bool tc : {false, true})
    if (SideFile* s = ClipcoreAccess::side(o, tc)) files.push_back({s->path, &s->path});

  // Where each one goes.
  std::string folder, newMain;
  if (op != Op::Delete) {
    const std::string d = dest;
    struct stat ds;
    const bool destIsFolder = stat(d.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode);
    if (op == Op::Rename) {
      if (d.find('/') != std::string::npos && canonicalFolder(folderOf(d)) != canonicalFolder(folderOf(main)))
        return refuse("a rename keeps the folder; " + d + " lies elsewhere (a move takes files to another folder)");
      if (destIsFolder) return refuse(d + " is a folder");
      folder = folderOf(main);
      newMain = joinPath(folder, nameOf(d));
    } else if (destIsFolder && op != Op::Alias) {
      folder = d;
      newMain = joinPath(folder, nameOf(main));
    } else {
      folder = folderOf(d);
      struct stat fs;
      if (stat(folder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode)) return refuse("no folder " + folder);
      if (destIsFolder) return refuse(d + " is a folder");
      newMain = d;
    }
  }
  const std::string oldStem = stemOf(nameOf(main)), newStem = stemOf(nameOf(newMain));

  std::vector<Step> steps;
  std::vector<struct stat> sources;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i].first;
    struct stat st;
    if (lstat(f.c_str(), &st) != 0) return refuse("no file " + f);
    if (S_ISDIR(st.st_mode)) return refuse(f + " is a folder");
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return refuse(f + " is not a plain file");
    sources.push_back(st);
    struct stat target;
    if (S_ISLNK(st.st_mode) && stat(f.c_str(), &target) == 0) sources.push_back(target);
    Step s{f, std::string(), files[i].second};
    if (op != Op::Delete) {
      if (i == 0) {
        s.to = newMain;
      } else {
        const std::string n = nameOf(f);
        const bool companion = n.size() > oldStem.size() && n.compare(0, oldStem.size(), oldStem) == 0 &&
                               (n[oldStem.size()] == '.' || n[oldStem.size()] == '_');
        const std::string renamed = companion ? newStem + n.substr(oldStem.size()) : n;
        // A rename leaves files that are not the media's namesakes alone.
        if (op == Op::Rename && !companion) continue;
        s.to = joinPath(op == Op::Rename ? folderOf(f) : folder, renamed);
      }
    }
    steps.push_back(s);
  }

  // Every target checked before anything is done.
  if (op != Op::Delete) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      for (size_t j = 0; j < i; ++j)
        if (steps[j].to == s.to) return refuse(steps[j].from + " and " + s.from + " would both become " + s.to);
      struct stat ts, resolved;
      if (lstat(s.to.c_str(), &ts) != 0) continue;
      // Through a link too: writing there would write the source.
      const bool resolves = stat(s.to.c_str(), &resolved) == 0;
      for (const struct stat& src : sources)
        if (sameFile(ts, src) || (resolves && sameFile(resolved, src)))
          return refuse(s.to + " is " + (sameFile(resolves ? resolved : ts, sources[0]) ? "the media file" : "one of its files") +
                        " itself");
      if (S_ISDIR(ts.st_mode)) return refuse(s.to + " is a folder");
      if (!replace) return refuse(s.to + " exists (not replaced without the replace flag)");
    }
  }

  // The steps, undone in reverse when one fails (moves only; copies and
  // links made are removed).
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    bool ok = false;
    switch (op) {
    case Op::Rename:
    case Op::Move: ok = moveFile(s.from, s.to, replace, &why); break;
    case Op::Copy: ok = copyFile(s.from, s.to, replace, &why); break;
    case Op::Alias: {
      char abs[PATH_MAX];
      if (!realpath(s.from.c_str(), abs)) {
        why = "cannot resolve " + s.from;
        break;
      }
      if (replace) unlink(s.to.c_str());
      ok = symlink(abs, s.to.c_str()) == 0;
      if (!ok) why = "cannot link " + s.to + ": " + strerror(errno);
      break;
    }
    case Op::Delete:
      ok = unlink(s.from.c_str()) == 0;
      if (!ok) why = "cannot delete " + s.from + ": " + strerror(errno);
      break;
    }
    if (ok) continue;
    logError("%s of %s: %s", opName(op), mainName, why.c_str());
    if (op != Op::Delete)
      for (size_t j = i; j-- > 0;) {
        std::string undo;
        if (op == Op::Rename || op == Op::Move) {
          if (!moveFile(steps[j].to, steps[j].from, false, &undo))
            logError("%s of %s: could not put %s back: %s", opName(op), mainName, steps[j].from.c_str(), undo.c_str());
        } else {
          unlink(steps[j].to.c_str());
        }
      }
    return kIoFailed;
  }

  // The object follows its files.
  if (op == Op::Rename || op == Op::Move) {
    for (const Step& s : steps)
      if (s.keep) *s.keep = s.to;
    memcpy(mainName, steps[0].to.c_str(), steps[0].to.size() + 1);
  }
  clipcore::logStatus("%s: %zu file%s of %s %s", opName(op), steps.size(), steps.size() == 1 ? "" : "s",
                      op == Op::Rename || op == Op::Move ? steps[0].to.c_str() : mainName,
                      op == Op::Delete ? "deleted" : op == Op::Copy ? "copied" : op == Op::Alias ? "linked" : "moved");
  return 0;
}

uint32_t CAMediaFile::Rename(const char* name, uint32_t flags)
{
  return fileOperation(this, m_fileName, sizeof m_fileName, Op::Rename, name, flags);
}
uint32_t CAMediaFile::Move(const char* name, uint32_t flags)
{
  return fileOperation(this, m_fileName, sizeof m_fileName, Op::Move, name, flags);
}
uint32_t CAMediaFile::Copy(const char* name, uint32_t flags)
{
  return fileOperation(this, m_fileName, sizeof m_fileName, Op::Copy, name, flags);
}
uint32_t CAMediaFile::Alias(const char* name, uint32_t flags)
{
  return fileOperation(this, m_fileName, sizeof m_fileName, Op::Alias, name, flags);
}
uint32_t CAMediaFile::Delete(uint32_t flags)
{
  return fileOperation(this, m_fileName, sizeof m_fileName, Op::Delete, nullptr, flags);
}

// ---------------------------------------------------------------------------
// Side-file slots

uint32_t CAMediaFile::ccOpenFile(char* path, uint32_t mode) { return openSide(this, m_fileName, false, path, mode, false); }
uint32_t CAMediaFile::ccCreateFile(char* path, uint32_t mode) { return openSide(this, m_fileName, false, path, mode, true); }
uint32_t CAMediaFile::ccCloseFile() { return closeSide(this, false); }

uint32_t CAMediaFile::ccReadFile(DFRAME* rec, uint32_t frame)
{
  SideFile* s = ClipcoreAccess::side(this, false);
  if (!rec || !s || s->writing) return kNotSupported;
  const int32_t f = frame == MF_FRAME_CONTINUE ? rec->frameNumber : int32_t(frame);
  auto it = s->records.find(f);
  rec->captionFlags = 0;
  rec->captionLength = 0;
  if (it == s->records.end()) return KVERR_MF_NO_DATA;
  const std::vector<uint8_t>& r = it->second;  // flags, length, bytes
  rec->captionFlags = get32(r.data());
  rec->captionLength = get32(r.data() + 4);
  memcpy(rec->caption, r.data() + 8, rec->captionLength);
  return 0;
}

uint32_t CAMediaFile::ccWriteFile(DFRAME* rec)
{
  SideFile* s = ClipcoreAccess::side(this, false);
  if (!rec || !s || !s->writing) return kNotSupported;
  if (rec->captionLength > DFRAME_CAPTION_BYTES) {
    logError("caption of frame %d holds %u bytes, a frame record at most %u", rec->frameNumber, rec->captionLength,
             DFRAME_CAPTION_BYTES);
    return kRefused;
  }
  std::vector<uint8_t> r;
  put32(&r, uint32_t(rec->frameNumber));
  put32(&r, rec->captionFlags);
  put32(&r, rec->captionLength);
  r.insert(r.end(), rec->caption, rec->caption + rec->captionLength);
  return appendSide(s, r);
}

uint32_t CAMediaFile::ccPluginCanWriteCC()
{
  SideFile* s = ClipcoreAccess::side(this, false);
  return s && s->writing ? 1u : 0u;
}

uint32_t CAMediaFile::tcOpenFile(char* path, uint32_t mode) { return openSide(this, m_fileName, true, path, mode, false); }
uint32_t CAMediaFile::tcCreateFile(char* path, uint32_t mode) { return openSide(this, m_fileName, true, path, mode, true); }
uint32_t CAMediaFile::tcCloseFile() { return closeSide(this, true); }

uint32_t CAMediaFile::tcReadFile(DFRAME* rec)
{
  SideFile* s = ClipcoreAccess::side(this, true);
  if (!rec || !s || s->writing) return kNotSupported;
  auto it = s->records.find(rec->frameNumber);
  if (it == s->records.end()) return KVERR_MF_NO_DATA;
  const uint8_t* r = it->second.data();
  rec->tc1 = get32(r);
  rec->ub1 = get32(r + 4);
  rec->tc2 = get32(r + 8);
  rec->ub2 = get32(r + 12);
  return 0;
}

uint32_t CAMediaFile::tcWriteFile(DFRAME* rec)
{
  SideFile* s = ClipcoreAccess::side(this, true);
  if (!rec || !s || !s->writing) return kNotSupported;
  std::vector<uint8_t> r;
  put32(&r, uint32_t(rec->frameNumber));
  for (uint32_t v : {rec->tc1, rec->ub1, rec->tc2, rec->ub2}) put32(&r, v);
  return appendSide(s, r);
}

// Closes what the side files of an object hold (its destructor).
void clipcoreCloseSideFiles(CAMediaFile* o)
{
  closeSide(o, false);
  closeSide(o, true);
}
