// File calls over POSIX descriptors with 64-bit offsets.
#include "os_internal.h"
#include "os_s3.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>
#include <mutex>
#include <string>
#include <vector>

namespace kvos {
namespace {

// Share modes are honoured between the handles of this process, the way the
// callers expect them (an open for writing that allows only writing fails
// while a reader is open). Other processes are not affected.
struct ShareEntry {
  uint64_t id;
  uint32_t access;  // KV_GENERIC_READ / KV_GENERIC_WRITE bits
  uint32_t share;
};

struct ShareTable {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::vector<ShareEntry>> files;
  uint64_t nextId = 1;
};

ShareTable& shares()
{
  static ShareTable* t = new ShareTable;
  return *t;
}

// In-memory files: "mem://NAME" and "memory://NAME" name the same file of
// this process. Each is an anonymous memory descriptor (memfd) kept by the
// store, so every file call works on it as on a disk file; each open is a
// new description of it with a position of its own. A file lives until it
// is deleted or the process ends, also while no handle is open, so a writer
// can close what it wrote and a server still read it.
struct MemoryStore {
  std::mutex mutex;
  std::map<std::string, int> files;  // name -> the store's descriptor
};

MemoryStore& memoryStore()
{
  static MemoryStore* m = new MemoryStore;
  return *m;
}

// The name behind a memory prefix; false for any other path.
bool memoryName(const char* path, std::string* name)
{
  const size_t skip = strncmp(path, "mem://", 6) == 0 ? 6 : strncmp(path, "memory://", 9) == 0 ? 9 : 0;
  if (!skip) return false;
  if (name) *name = path + skip;
  return true;
}

// The store's descriptor of a memory file, or -1 (store locked by the caller).
int memoryFd(MemoryStore& m, const std::string& name)
{
  auto it = m.files.find(name);
  return it == m.files.end() ? -1 : it->second;
}

bool deleteMemoryFile(const std::string& name)
{
  MemoryStore& m = memoryStore();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.files.find(name);
  if (it == m.files.end()) return fail(KV_ERROR_FILE_NOT_FOUND);
  ::close(it->second);  // open handles keep their own descriptions
  m.files.erase(it);
  return true;
}

struct FileObject : Object {
  FileObject() : Object(Kind::File) {}
  // An S3 object (fd stays -1): read, seek and size go to it.
  std::shared_ptr<RemoteFile> remote;
  ~FileObject() override { close(); }

  bool close()
  {
    if (fd < 0) return true;
    if (shareId) {
      ShareTable& t = shares();
      std::lock_guard<std::mutex> lock(t.mutex);
      auto it = t.files.find({dev, ino});
      if (it != t.files.end()) {
        auto& v = it->second;
        for (size_t i = 0; i < v.size(); ++i)
          if (v[i].id == shareId) {
            v.erase(v.begin() + static_cast<long>(i));
            break;
          }
        if (v.empty()) t.files.erase(it);
      }
      shareId = 0;
    }
    if (!deleteOnClose.empty()) {
      std::string memory;
      if (memoryName(deleteOnClose.c_str(), &memory)) deleteMemoryFile(memory);
      else ::unlink(deleteOnClose.c_str());
    }
    if (directFd >= 0) ::close(directFd);
    directFd = -1;
    int rc = ::close(fd);
    fd = -1;
    return rc == 0 || errno == EINTR;
  }

  int fd = -1;
  bool regular = false;
  bool seekable = false;
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t rdev = 0;
  uint64_t shareId = 0;
  std::string deleteOnClose;
  // KV_FILE_FLAG_NO_BUFFERING: an O_DIRECT descriptor of the same file for
  // the transfers whose offset, length and buffer suit it; fd (the buffered
  // twin) serves every other transfer and call, and keeps the file position.
  int directFd = -1;
  uint32_t directMemAlign = 0;
  uint32_t directOffsetAlign = 0;
  // Set after the twin wrote: its dirty pages go out before the next direct
  // transfer, so neither a direct read misses them nor their later write-back
  // covers a direct write.
  mutable std::atomic<bool> twinDirty{false};
};

// Opens the direct descriptor of a regular file or block device; without one
// (a file system refusing O_DIRECT) the handle stays buffered. Transfers must
// then suit the device's alignment: a block device's logical sector size, a
// regular file's STATX_DIOALIGN, else its st_blksize, else 4096.
void openDirectTwin(FileObject& f, const char* path, int accessMode, bool blockDevice)
{
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  int d;
  do d = ::open(self.c_str(), accessMode | O_CLOEXEC | O_DIRECT);
  while (d < 0 && errno == EINTR);
  if (d < 0) {
    do d = ::open(path, accessMode | O_CLOEXEC | O_DIRECT);
    while (d < 0 && errno == EINTR);
  }
  if (d < 0) return;
  struct stat st;
  if (::fstat(d, &st) != 0 || (blockDevice ? st.st_rdev != f.rdev : (st.st_dev != f.dev || st.st_ino != f.ino))) {
    ::close(d);
    return;
  }
  auto usable = [](uint64_t a) { return a >= 512 && a <= (1u << 20) && (a & (a - 1)) == 0; };
  uint32_t memAlign = 4096, offsetAlign = 4096;
  if (blockDevice) {
    int sector = 0;
    if (::ioctl(d, BLKSSZGET, &sector) != 0 || !usable(static_cast<uint64_t>(sector))) {
      ::close(d);
      return;
    }
    memAlign = offsetAlign = static_cast<uint32_t>(sector);
  } else {
    bool known = false;
#ifdef STATX_DIOALIGN
    struct statx sx;
    if (::statx(d, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN)) {
      if (sx.stx_dio_offset_align == 0) {  // the file system does no direct I/O on this file
        ::close(d);
        return;
      }
      offsetAlign = sx.stx_dio_offset_align;
      memAlign = sx.stx_dio_mem_align ? sx.stx_dio_mem_align : 1;
      known = true;
    }
#endif
    if (!known && usable(static_cast<uint64_t>(st.st_blksize)))
      memAlign = offsetAlign = static_cast<uint32_t>(st.st_blksize);
  }
  f.directFd = d;
  f.directMemAlign = memAlign;
  f.directOffsetAlign = offsetAlign;
}

// Whether a transfer goes through the direct descriptor; *pos then takes its
// file offset (the handle's position when at is null).
bool directFits(const FileObject& f, const void* buffer, uint32_t bytes, const int64_t* at, int64_t* pos)
{
  if (f.directFd < 0 || bytes == 0 || bytes % f.directOffsetAlign != 0 ||
      reinterpret_cast<uintptr_t>(buffer) % f.directMemAlign != 0)
    return false;
  *pos = at ? *at : static_cast<int64_t>(::lseek(f.fd, 0, SEEK_CUR));
  return *pos >= 0 && static_cast<uint64_t>(*pos) % f.directOffsetAlign == 0;
}

// Moves what the direct descriptor takes in whole calls; stops at the first
// short or failed call and answers the bytes moved (the twin does the rest
// and reports any error).
uint32_t directTransfer(const FileObject& f, unsigned char* p, uint32_t bytes, int64_t pos, bool write)
{
  if (f.twinDirty.exchange(false))
    ::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  uint32_t total = 0;
  while (total < bytes) {
    ssize_t n = write ? ::pwrite(f.directFd, p + total, bytes - total, pos + total)
                      : ::pread(f.directFd, p + total, bytes - total, pos + total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) % f.directOffsetAlign != 0) break;  // the rest is no longer aligned
  }
  // Drops cached pages of the range the direct write replaced.
  if (write && total) ::posix_fadvise(f.fd, pos, total, POSIX_FADV_DONTNEED);
  return total;
}

struct SearchObject : Object {
  SearchObject() : Object(Kind::Search) {}
  ~SearchObject() override
  {
    if (dir) closedir(dir);
  }
  DIR* dir = nullptr;
  std::string folder;   // with '/'
  std::string pattern;  // last part
  // A search of memory files: the matching names, taken at the first call.
  bool memory = false;
  std::vector<std::pair<std::string, int64_t>> found;
  size_t next = 0;
};

uint32_t rwBits(uint32_t access)
{
  uint32_t r = 0;
  if (access & (KV_GENERIC_READ | KV_GENERIC_ALL | 0x1u)) r |= KV_GENERIC_READ;
  if (access & (KV_GENERIC_WRITE | KV_GENERIC_ALL | 0x2u | 0x4u)) r |= KV_GENERIC_WRITE;
  return r;
}

// Windows rule: every open handle must share what the new one asks for, and
// the new one must share what every open handle has.
bool shareCompatible(const ShareEntry& open, uint32_t access, uint32_t share)
{
  auto allows = [](uint32_t shareMode, uint32_t acc) {
    if ((acc & KV_GENERIC_READ) && !(shareMode & KV_FILE_SHARE_READ)) return false;
    if ((acc & KV_GENERIC_WRITE) && !(shareMode & KV_FILE_SHARE_WRITE)) return false;
    return true;
  };
  return allows(open.share, access) && allows(share, open.access);
}

std::shared_ptr<FileObject> fileOf(KVHANDLE h) { return find<FileObject>(h, Kind::File); }

bool readBuffered(const FileObject& f, void* buffer, uint32_t bytes, uint32_t* done, const int64_t* at)
{
  auto* p = static_cast<unsigned char*>(buffer);
  uint32_t total = 0;
  bool ok = true;
  while (total < bytes) {
    ssize_t n = at ? ::pread(f.fd, p + total, bytes - total, *at + total) : ::read(f.fd, p + total, bytes - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = failErrno();
      break;
    }
    if (n == 0) break;  // end of file
    total += static_cast<uint32_t>(n);
    if (!f.regular) break;  // pipes and devices hand over what they have
  }
  if (done) *done = total;
  return ok;
}

bool writeBuffered(const FileObject& f, const void* buffer, uint32_t bytes, uint32_t* done, const int64_t* at)
{
  auto* p = static_cast<const unsigned char*>(buffer);
  uint32_t total = 0;
  bool ok = true;
  while (total < bytes) {
    ssize_t n =
        at ? ::pwrite(f.fd, p + total, bytes - total, *at + total) : ::write(f.fd, p + total, bytes - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = failErrno();
      break;
    }
    if (n == 0) {
      ok = fail(KV_ERROR_DISK_FULL);
      break;
    }
    total += static_cast<uint32_t>(n);
  }
  if (total && f.directFd >= 0) f.twinDirty = true;
  if (done) *done = total;
  return ok;
}

// A transfer through the direct descriptor where it fits, the rest (or all of
// it) through the buffered twin; the handle's position moves as one transfer.
template <class Buffer, class Buffered>
bool transferAll(const FileObject& f, Buffer buffer, uint32_t bytes, uint32_t* done, const int64_t* at, bool write,
                 Buffered buffered)
{
  int64_t pos = 0;
  if (!directFits(f, buffer, bytes, at, &pos)) return buffered(f, buffer, bytes, done, at);
  auto* p = static_cast<unsigned char*>(const_cast<void*>(static_cast<const void*>(buffer)));
  uint32_t moved = directTransfer(f, p, bytes, pos, write);
  uint32_t rest = 0;
  bool ok = true;
  if (moved < bytes) {
    int64_t restAt = pos + moved;
    ok = buffered(f, p + moved, bytes - moved, &rest, &restAt);
  }
  if (!at) ::lseek(f.fd, static_cast<off_t>(pos + moved + rest), SEEK_SET);
  if (done) *done = moved + rest;
  return ok;
}

bool readAll(const FileObject& f, void* buffer, uint32_t bytes, uint32_t* done, const int64_t* at)
{
  return transferAll(f, buffer, bytes, done, at, false, readBuffered);
}

bool writeAll(const FileObject& f, const void* buffer, uint32_t bytes, uint32_t* done, const int64_t* at)
{
  return transferAll(f, buffer, bytes, done, at, true, writeBuffered);
}

void finishOverlapped(KV_OVERLAPPED* ov, bool ok, uint32_t done)
{
  ov->Internal = ok ? 0 : kvOSGetLastError();
  ov->InternalHigh = done;
  if (ov->hEvent) kvOSSetEvent(ov->hEvent);
}

int64_t overlappedOffset(const KV_OVERLAPPED* ov)
{
  return static_cast<int64_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
}

int64_t seekTo(KVHANDLE h, int64_t offset, int whence)
{
  auto f = fileOf(h);
  if (!f) return -1;
  if (whence == SEEK_SET && offset < 0) {
    fail(KV_ERROR_NEGATIVE_SEEK);
    return -1;
  }
  if (f->remote) {
    RemoteFile& r = *f->remote;
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r.pos + offset : r.size + offset;
    if (to < 0) {
      fail(KV_ERROR_NEGATIVE_SEEK);
      return -1;
    }
    r.pos = to;
    return to;
  }
  off_t r = ::lseek(f->fd, static_cast<off_t>(offset), whence);
  if (r < 0) {
    int e = errno;
    fail(e == EINVAL ? KV_ERROR_NEGATIVE_SEEK : fromErrno(e));
    return -1;
  }
  return static_cast<int64_t>(r);
}


bool copyContents(int in, int out)
{
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno();
    }
    if (n == 0) return true;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return failErrno();
      }
      off += w;
    }
  }
}

bool fillEntry(const std::string& folder, const char* name, KV_FIND_DATA* entry)
{
  if (!entry) return true;
  std::memset(entry, 0, sizeof *entry);
  size_t len = strlen(name);
  if (len >= sizeof entry->cFileName) len = sizeof entry->cFileName - 1;
  std::memcpy(entry->cFileName, name, len);
  struct stat st;
  std::string full = folder + name;
  if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) {
    entry->dwFileAttributes = KV_FILE_ATTRIBUTE_NORMAL;
    return true;
  }
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= KV_FILE_ATTRIBUTE_DIRECTORY;
  if (name[0] == '.') attr |= KV_FILE_ATTRIBUTE_HIDDEN;
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attr |= KV_FILE_ATTRIBUTE_READONLY;
  if (!attr) attr = KV_FILE_ATTRIBUTE_NORMAL;
  entry->dwFileAttributes = attr;
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  entry->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  entry->nFileSizeLow = static_cast<uint32_t>(size);
  entry->lastWriteTime = static_cast<int64_t>(st.st_mtime);
  return true;
}

// Next directory entry that matches, or false at the end.
bool nextMatch(SearchObject& s, KV_FIND_DATA* entry)
{
  if (s.memory) {
    if (s.next >= s.found.size()) return fail(KV_ERROR_NO_MORE_FILES);
    const auto& f = s.found[s.next++];
    if (entry) {
      std::memset(entry, 0, sizeof *entry);
      std::memcpy(entry->cFileName, f.first.c_str(), std::min(f.first.size(), sizeof entry->cFileName - 1));
      entry->dwFileAttributes = KV_FILE_ATTRIBUTE_NORMAL;
      entry->nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(f.second) >> 32);
      entry->nFileSizeLow = static_cast<uint32_t>(f.second);
    }
    return true;
  }
  for (;;) {
    errno = 0;
    dirent* d = readdir(s.dir);
    if (!d) return fail(errno ? fromErrno(errno) : KV_ERROR_NO_MORE_FILES);
    if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
    if (fnmatch(s.pattern.c_str(), d->d_name, 0) != 0) continue;
    return fillEntry(s.folder, d->d_name, entry);
  }
}

// Failure answers of the path calls.
int pathFail(uint32_t code)
{
  fail(code);
  return -1;
}

int pathFailErrno(int e)
{
  failErrno(e);
  return -1;
}

int renameNoReplace(const char* from, const char* to)
{
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without no-replace renames: test, then rename.
  struct stat st;
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

}  // namespace
}  // namespace kvos

using namespace kvos;

// One read or write at the file position, or at the overlapped record's
// offset with its completion filled in.
template <class Buffer, class Op>
int transfer(KVHANDLE file, Buffer buffer, uint32_t bytes, uint32_t* done, KV_OVERLAPPED* overlapped, Op op)
{
  if (done) *done = 0;
  auto f = fileOf(file);
  if (!f) return 0;
  if (!buffer && bytes) return fail(KV_ERROR_INVALID_PARAMETER);
  uint32_t n = 0;
  bool ok;
  if (f->remote) {
    if (!std::is_same<Buffer, void*>::value) return fail(KV_ERROR_ACCESS_DENIED);
    int64_t at = overlapped ? overlappedOffset(overlapped) : 0;
    ok = remoteRead(*f->remote, const_cast<void*>(static_cast<const void*>(buffer)), bytes, &n,
                    overlapped ? &at : nullptr);
    if (overlapped) finishOverlapped(overlapped, ok, n);
    if (done) *done = n;
    return ok ? 1 : 0;
  }
  if (overlapped) {
    int64_t at = overlappedOffset(overlapped);
    ok = op(*f, buffer, bytes, &n, &at);
    finishOverlapped(overlapped, ok, n);
  } else {
    ok = op(*f, buffer, bytes, &n, nullptr);
  }
  if (done) *done = n;
  return ok ? 1 : 0;
}

extern "C" {

KVHANDLE kvOSCreateFile(const char* path, uint32_t access, uint32_t shareMode, void* /*security*/,
                        uint32_t creation, uint32_t flagsAndAttributes, KVHANDLE /*templateFile*/)
{
  if (!path || !*path) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return KV_INVALID_HANDLE_VALUE;
  }
  std::string memory;
  const bool inMemory = memoryName(path, &memory);
  if (isS3Name(path)) {
    // Objects are read-only and exist or not.
    if (rwBits(access) & KV_GENERIC_WRITE || (creation != KV_OPEN_EXISTING && creation != KV_OPEN_ALWAYS)) {
      fail(KV_ERROR_NOT_SUPPORTED);
      return KV_INVALID_HANDLE_VALUE;
    }
    auto remote = remoteOpen(path);
    if (!remote) return KV_INVALID_HANDLE_VALUE;
    auto f = std::make_shared<FileObject>();
    f->remote = remote;
    f->seekable = true;
    KVHANDLE h = addHandle(f);
    kvOSSetLastError(KV_ERROR_SUCCESS);
    return h;
  }
  if (webName(path, nullptr)) {
    // The body of the response, held in memory: every file call serves it.
    if (rwBits(access) & KV_GENERIC_WRITE || (creation != KV_OPEN_EXISTING && creation != KV_OPEN_ALWAYS)) {
      fail(KV_ERROR_NOT_SUPPORTED);
      return KV_INVALID_HANDLE_VALUE;
    }
    std::string body;
    if (!httpsFetch(path, &body)) return KV_INVALID_HANDLE_VALUE;
    int fd = ::memfd_create("https-body", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != ssize_t(body.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
      if (fd >= 0) ::close(fd);
      failErrno();
      return KV_INVALID_HANDLE_VALUE;
    }
    auto f = std::make_shared<FileObject>();
    f->fd = fd;
    f->regular = true;
    f->seekable = true;
    KVHANDLE h = addHandle(f);
    kvOSSetLastError(KV_ERROR_SUCCESS);
    return h;
  }
  if (!inMemory && kvOSIsNetworkSource(path)) {
    fail(KV_ERROR_NOT_SUPPORTED);
    return KV_INVALID_HANDLE_VALUE;
  }
  if (inMemory && (memory.empty() || memory.size() > 4095)) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return KV_INVALID_HANDLE_VALUE;
  }
  uint32_t rw = rwBits(access);
  int oflags = O_CLOEXEC;
  if (rw == (KV_GENERIC_READ | KV_GENERIC_WRITE)) oflags |= O_RDWR;
  else if (rw == KV_GENERIC_WRITE) oflags |= O_WRONLY;
  else oflags |= O_RDONLY;
  switch (creation) {
    case KV_CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case KV_CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case KV_OPEN_EXISTING: break;
    case KV_OPEN_ALWAYS: oflags |= O_CREAT; break;
    case KV_TRUNCATE_EXISTING:
      if (!(rw & KV_GENERIC_WRITE)) {
        fail(KV_ERROR_INVALID_PARAMETER);
        return KV_INVALID_HANDLE_VALUE;
      }
      oflags |= O_TRUNC;
      break;
    default: fail(KV_ERROR_INVALID_PARAMETER); return KV_INVALID_HANDLE_VALUE;
  }
  if ((oflags & O_TRUNC) && !(rw & KV_GENERIC_WRITE)) {
    // Truncating needs a writable descriptor.
    oflags = (oflags & ~O_ACCMODE) | O_RDWR;
  }
  if (flagsAndAttributes & KV_FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;

  // A memory file is made in the store when the creation asks for it, then
  // opened anew through its descriptor; the store stays locked until then,
  // so a delete cannot take the descriptor in between.
  std::string reopen;
  std::unique_lock<std::mutex> memoryLock;
  bool memoryMade = false;
  if (inMemory) {
    MemoryStore& m = memoryStore();
    memoryLock = std::unique_lock<std::mutex>(m.mutex);
    int fd = memoryFd(m, memory);
    if (fd >= 0 && creation == KV_CREATE_NEW) {
      fail(KV_ERROR_FILE_EXISTS);
      return KV_INVALID_HANDLE_VALUE;
    }
    if (fd < 0 && (creation == KV_OPEN_EXISTING || creation == KV_TRUNCATE_EXISTING)) {
      fail(KV_ERROR_FILE_NOT_FOUND);
      return KV_INVALID_HANDLE_VALUE;
    }
    memoryMade = fd < 0;
    if (memoryMade) {
      fd = ::memfd_create(memory.c_str(), MFD_CLOEXEC);
      if (fd < 0) {
        failErrno();
        return KV_INVALID_HANDLE_VALUE;
      }
      m.files.emplace(memory, fd);
    }
    reopen = "/proc/self/fd/" + std::to_string(fd);
    oflags &= ~(O_CREAT | O_EXCL | O_DSYNC);
    flagsAndAttributes &= ~KV_FILE_FLAG_NO_BUFFERING;
  }
  const char* opened = inMemory ? reopen.c_str() : path;

  struct stat before;
  bool existed = ::stat(opened, &before) == 0 && !memoryMade;
  if (existed && S_ISDIR(before.st_mode)) {
    fail(KV_ERROR_ACCESS_DENIED);
    return KV_INVALID_HANDLE_VALUE;
  }

  // Check the share modes before touching the file, so a refused open
  // cannot truncate a file another handle still uses.
  // Only regular files take part: opening a pipe may block, and must not
  // do so while the table is locked.
  ShareTable& t = shares();
  std::unique_lock<std::mutex> lock(t.mutex, std::defer_lock);
  if (existed && S_ISREG(before.st_mode)) {
    lock.lock();
    auto it = t.files.find({before.st_dev, before.st_ino});
    if (it != t.files.end())
      for (const ShareEntry& e : it->second)
        if (!shareCompatible(e, rw, shareMode)) {
          fail(KV_ERROR_SHARING_VIOLATION);
          return KV_INVALID_HANDLE_VALUE;
        }
  }

  int fd;
  do fd = ::open(opened, oflags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    if (memoryMade) {
      // A file this call made and could not open is not left in the store.
      MemoryStore& m = memoryStore();
      ::close(m.files[memory]);
      m.files.erase(memory);
    }
    fail(e == EEXIST ? KV_ERROR_FILE_EXISTS : fromErrno(e));
    return KV_INVALID_HANDLE_VALUE;
  }
  struct stat st;
  int statError = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (statError) {
    ::close(fd);
    failErrno(statError);
    return KV_INVALID_HANDLE_VALUE;
  }

  auto f = std::make_shared<FileObject>();
  f->fd = fd;
  f->regular = S_ISREG(st.st_mode);
  f->seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  f->dev = st.st_dev;
  f->ino = st.st_ino;
  f->rdev = st.st_rdev;
  if (f->regular) {
    if (!lock.owns_lock()) lock.lock();
    f->shareId = t.nextId++;
    t.files[{st.st_dev, st.st_ino}].push_back(ShareEntry{f->shareId, rw, shareMode});
    lock.unlock();
  }
  if (flagsAndAttributes & KV_FILE_FLAG_DELETE_ON_CLOSE) f->deleteOnClose = path;
  if ((flagsAndAttributes & KV_FILE_FLAG_NO_BUFFERING) && (f->regular || S_ISBLK(st.st_mode)))
    openDirectTwin(*f, path, oflags & O_ACCMODE, S_ISBLK(st.st_mode));

  KVHANDLE h = addHandle(f);
  kvOSSetLastError(existed && (creation == KV_CREATE_ALWAYS || creation == KV_OPEN_ALWAYS)
                       ? KV_ERROR_ALREADY_EXISTS
                       : KV_ERROR_SUCCESS);
  return h;
}

int kvOSCloseFile(KVHANDLE file)
{
  auto o = std::static_pointer_cast<FileObject>(takeHandle(file, Kind::File));
  if (!o) return 0;
  return o->close() ? 1 : failErrno();
}

int kvOSReadFile(KVHANDLE file, void* buffer, uint32_t bytes, uint32_t* done, KV_OVERLAPPED* overlapped)
{
  return transfer(file, buffer, bytes, done, overlapped, readAll);
}

int kvOSWriteFile(KVHANDLE file, const void* buffer, uint32_t bytes, uint32_t* done, KV_OVERLAPPED* overlapped)
{
  return transfer(file, buffer, bytes, done, overlapped, writeAll);
}

int64_t kvOSSeek(KVHANDLE file, int64_t position) { return seekTo(file, position, SEEK_SET); }

int64_t kvOSSeekEnd(KVHANDLE file) { return seekTo(file, 0, SEEK_END); }

int64_t kvOSTell(KVHANDLE file) { return seekTo(file, 0, SEEK_CUR); }

uint32_t kvOSSetFilePointer(KVHANDLE file, int32_t low, int32_t* high, uint32_t method)
{
  int whence;
  switch (method) {
    case KV_FILE_BEGIN: whence = SEEK_SET; break;
    case KV_FILE_CURRENT: whence = SEEK_CUR; break;
    case KV_FILE_END: whence = SEEK_END; break;
    default: fail(KV_ERROR_INVALID_PARAMETER); return 0xFFFFFFFFu;
  }
  int64_t distance = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                 static_cast<uint32_t>(low))
                          : static_cast<int64_t>(low);
  int64_t r = seekTo(file, distance, whence);
  if (r < 0) return 0xFFFFFFFFu;
  if (high) *high = static_cast<int32_t>(static_cast<uint64_t>(r) >> 32);
  kvOSSetLastError(KV_ERROR_SUCCESS);  // a low half of all ones is then not an error
  return static_cast<uint32_t>(r);
}

uint32_t kvOSGetFileSize(KVHANDLE file, uint32_t* high)
{
  int64_t size = kvOSGetFileSizeEx(file, nullptr);
  if (size < 0) {
    if (high) *high = 0xFFFFFFFFu;
    return 0xFFFFFFFFu;
  }
  if (high) *high = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  kvOSSetLastError(KV_ERROR_SUCCESS);
  return static_cast<uint32_t>(size);
}

int64_t kvOSGetFileSizeEx(KVHANDLE file, int64_t* size)
{
  if (size) *size = -1;
  auto f = fileOf(file);
  if (!f) return -1;
  if (f->remote) {
    if (size) *size = f->remote->size;
    return f->remote->size;
  }
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    failErrno();
    return -1;
  }
  int64_t s;
  if (S_ISREG(st.st_mode)) {
    s = static_cast<int64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    off_t cur = ::lseek(f->fd, 0, SEEK_CUR);
    off_t end = ::lseek(f->fd, 0, SEEK_END);
    if (cur >= 0) ::lseek(f->fd, cur, SEEK_SET);
    if (end < 0) {
      failErrno();
      return -1;
    }
    s = static_cast<int64_t>(end);
  } else {
    fail(KV_ERROR_NOT_SUPPORTED);
    return -1;
  }
  if (size) *size = s;
  return s;
}

int64_t kvOSGetFileSizeName(const char* path)
{
  struct stat st;
  std::string memory;
  if (path && memoryName(path, &memory)) {
    MemoryStore& m = memoryStore();
    std::lock_guard<std::mutex> lock(m.mutex);
    const int fd = memoryFd(m, memory);
    if (fd < 0) {
      fail(KV_ERROR_FILE_NOT_FOUND);
      return -1;
    }
    if (::fstat(fd, &st) != 0) {
      failErrno();
      return -1;
    }
    return static_cast<int64_t>(st.st_size);
  }
  if (!path || ::stat(path, &st) != 0) {
    if (!path) fail(KV_ERROR_INVALID_PARAMETER);
    else failErrno();
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    fail(KV_ERROR_ACCESS_DENIED);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

int kvOSFlushFileBuffers(KVHANDLE file)
{
  auto f = fileOf(file);
  if (!f) return 0;
  if (!f->regular) return 1;
  return ::fsync(f->fd) == 0 ? 1 : failErrno();
}

int kvOSSetEndOfFile(KVHANDLE file)
{
  auto f = fileOf(file);
  if (!f) return 0;
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0) return failErrno();
  int rc;
  do rc = ::ftruncate(f->fd, pos);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 1 : failErrno();
}

int kvOSCanSeekFile(KVHANDLE file)
{
  auto f = fileOf(file);
  return f && f->seekable ? 1 : 0;
}

int kvOSGetOverlappedResult(KVHANDLE file, KV_OVERLAPPED* overlapped, uint32_t* done, int /*wait*/)
{
  if (done) *done = 0;
  if (!fileOf(file)) return 0;
  if (!overlapped) return fail(KV_ERROR_INVALID_PARAMETER);
  if (done) *done = static_cast<uint32_t>(overlapped->InternalHigh);
  if (overlapped->Internal != 0) return fail(static_cast<uint32_t>(overlapped->Internal));
  return 1;
}

int kvOSHasOverlappedIoCompleted(const KV_OVERLAPPED* /*overlapped*/) { return 1; }

int kvOSfputs(const char* text, KVHANDLE file)
{
  if (!text) return pathFail(KV_ERROR_INVALID_PARAMETER);
  uint32_t len = static_cast<uint32_t>(strlen(text));
  return kvOSWriteFile(file, text, len, nullptr, nullptr) ? static_cast<int>(len) : -1;
}

int kvOSfprintf(KVHANDLE file, const char* format, ...)
{
  if (!format) return pathFail(KV_ERROR_INVALID_PARAMETER);
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return -1;
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, ap2);
  va_end(ap2);
  return kvOSWriteFile(file, text.data(), static_cast<uint32_t>(n), nullptr, nullptr) ? n : -1;
}

char* kvOSfgets(char* buffer, int capacity, KVHANDLE file)
{
  if (!buffer || capacity <= 0) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = fileOf(file);
  if (!f) return nullptr;
  int n = 0;
  while (n < capacity - 1) {
    char c;
    ssize_t r = ::read(f->fd, &c, 1);
    if (r < 0) {
      if (errno == EINTR) continue;
      failErrno();
      break;
    }
    if (r == 0) break;
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  if (n == 0) {
    fail(KV_ERROR_HANDLE_EOF);
    return nullptr;
  }
  return buffer;
}

int kvOSFileExists(const char* path)
{
  struct stat st;
  if (!path || !*path) return 0;
  std::string memory;
  if (memoryName(path, &memory)) {
    MemoryStore& m = memoryStore();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (memoryFd(m, memory) >= 0) return 1;
    fail(KV_ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (::stat(path, &st) == 0) return 1;
  failErrno();
  return 0;
}

int kvOSFileIsDir(const char* path)
{
  struct stat st;
  if (!path || !*path) return 0;
  if (::stat(path, &st) != 0) {
    failErrno();
    return 0;
  }
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int kvOSDeleteFile(const char* path)
{
  if (!path || !*path) return pathFail(KV_ERROR_INVALID_PARAMETER);
  std::string memory;
  if (memoryName(path, &memory)) return deleteMemoryFile(memory) ? 0 : -1;
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return pathFail(KV_ERROR_ACCESS_DENIED);
  return ::unlink(path) == 0 ? 0 : pathFailErrno(errno);
}

int kvOSRenameFile(const char* from, const char* to)
{
  if (!from || !to || !*from || !*to) return pathFail(KV_ERROR_INVALID_PARAMETER);
  std::string a, b;
  const bool memoryFrom = memoryName(from, &a), memoryTo = memoryName(to, &b);
  if (memoryFrom || memoryTo) {
    // Within the store only, and never over another file.
    if (!memoryFrom || !memoryTo || b.empty() || b.size() > 4095) return pathFail(KV_ERROR_NOT_SAME_DEVICE);
    MemoryStore& m = memoryStore();
    std::lock_guard<std::mutex> lock(m.mutex);
    const int fd = memoryFd(m, a);
    if (fd < 0) return pathFail(KV_ERROR_FILE_NOT_FOUND);
    if (a == b) return 0;
    if (memoryFd(m, b) >= 0) return pathFail(KV_ERROR_ALREADY_EXISTS);
    m.files.erase(a);
    m.files.emplace(b, fd);
    return 0;
  }
  return renameNoReplace(from, to) == 0 ? 0 : pathFailErrno(errno);
}

int kvOSMoveFile(const char* from, const char* to)
{
  if (!from || !to || !*from || !*to) return pathFail(KV_ERROR_INVALID_PARAMETER);
  if (memoryName(from, nullptr) || memoryName(to, nullptr)) return kvOSRenameFile(from, to);
  if (renameNoReplace(from, to) == 0) return 0;
  if (errno != EXDEV) return pathFailErrno(errno);
  struct stat st;
  if (::stat(from, &st) != 0) return pathFailErrno(errno);
  if (S_ISDIR(st.st_mode)) return pathFail(KV_ERROR_NOT_SAME_DEVICE);
  if (kvOSCopyFile(from, to, 1) != 0) return -1;
  if (::unlink(from) != 0) {
    int e = errno;
    ::unlink(to);  // keep the source as the only copy
    return pathFailErrno(e);
  }
  return 0;
}

int kvOSCopyFile(const char* from, const char* to, int failIfExists)
{
  if (!from || !to || !*from || !*to) return pathFail(KV_ERROR_INVALID_PARAMETER);
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return pathFailErrno(errno);
  struct stat st;
  int statError = ::fstat(in, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (statError) {
    ::close(in);
    return pathFailErrno(statError);
  }
  struct stat dst;
  if (::stat(to, &dst) == 0) {
    if (failIfExists) {
      ::close(in);
      return pathFail(KV_ERROR_FILE_EXISTS);
    }
    if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
      ::close(in);
      return pathFail(KV_ERROR_SHARING_VIOLATION);
    }
  }
  // Copy beside the destination, then rename, so a failed copy leaves
  // neither a partial file nor a damaged old destination.
  std::string tmp = std::string(to) + ".kvcopy-XXXXXX";
  int out = ::mkostemp(&tmp[0], O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return pathFailErrno(e);
  }
  bool ok = copyContents(in, out);
  ::fchmod(out, st.st_mode & 07777);
  ::close(in);
  if (::close(out) != 0 && ok) ok = failErrno();
  if (ok) {
    int rc = failIfExists ? renameNoReplace(tmp.c_str(), to) : ::rename(tmp.c_str(), to);
    if (rc != 0) ok = errno == EEXIST ? fail(KV_ERROR_FILE_EXISTS) : failErrno();
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

int kvOSMakeDir(const char* path, uint32_t mode)
{
  if (!path || !*path) return pathFail(KV_ERROR_INVALID_PARAMETER);
  if (mode == 777) mode = 0777;  // written in decimal by some callers
  mode &= 07777;
  if (::mkdir(path, static_cast<mode_t>(mode ? mode : 0777)) == 0) return 0;
  int e = errno;
  struct stat st;
  if (e == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return pathFailErrno(e);
}

int kvOSRemoveDirectory(const char* path)
{
  if (!path || !*path) return pathFail(KV_ERROR_INVALID_PARAMETER);
  return ::rmdir(path) == 0 ? 0 : pathFailErrno(errno);
}

int kvOSChangeDir(const char* path)
{
  if (!path || !*path) return pathFail(KV_ERROR_INVALID_PARAMETER);
  return ::chdir(path) == 0 ? 0 : pathFailErrno(errno);
}

KVHANDLE kvOSFindFirstFile(const char* pattern, KV_FIND_DATA* entry)
{
  if (!pattern || !*pattern) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return KV_INVALID_HANDLE_VALUE;
  }
  std::string memory;
  if (memoryName(pattern, &memory)) {
    // The memory files whose names match, in name order.
    auto s = std::make_shared<SearchObject>();
    s->memory = true;
    if (memory.empty() || memory == "*.*") memory = "*";
    {
      MemoryStore& m = memoryStore();
      std::lock_guard<std::mutex> lock(m.mutex);
      for (const auto& f : m.files) {
        if (fnmatch(memory.c_str(), f.first.c_str(), 0) != 0) continue;
        struct stat st;
        s->found.emplace_back(f.first, ::fstat(f.second, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
      }
    }
    if (!nextMatch(*s, entry)) {
      fail(KV_ERROR_FILE_NOT_FOUND);
      return KV_INVALID_HANDLE_VALUE;
    }
    return addHandle(s);
  }
  std::string p(pattern);
  for (char& c : p)
    if (c == '\\') c = '/';
  auto s = std::make_shared<SearchObject>();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    s->folder = "";
    s->pattern = p;
  } else {
    s->folder = p.substr(0, slash + 1);
    s->pattern = p.substr(slash + 1);
  }
  if (s->pattern.empty()) s->pattern = "*";
  if (s->pattern == "*.*") s->pattern = "*";  // Windows spelling of "everything"
  s->dir = opendir(s->folder.empty() ? "." : s->folder.c_str());
  if (!s->dir) {
    failErrno(errno == ENOENT ? ENOTDIR : errno);
    return KV_INVALID_HANDLE_VALUE;
  }
  if (!nextMatch(*s, entry)) {
    if (kvOSGetLastError() == KV_ERROR_NO_MORE_FILES) fail(KV_ERROR_FILE_NOT_FOUND);
    return KV_INVALID_HANDLE_VALUE;
  }
  return addHandle(s);
}

int kvOSFindNextFile(KVHANDLE search, KV_FIND_DATA* entry)
{
  auto s = find<SearchObject>(search, Kind::Search);
  if (!s) return 0;
  return nextMatch(*s, entry) ? 1 : 0;
}

int kvOSFindClose(KVHANDLE search) { return takeHandle(search, Kind::Search) ? 1 : 0; }

}  // extern "C"
