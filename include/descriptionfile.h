// A session description file as a running receive follows it: its text,
// read without being held up by a pipe or a device named in its place, and
// a stamp that tells an edit (a save in place or over it).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace descriptionfile {

// A description is a few lines; anything longer is not one.
constexpr size_t kMaxBytes = 64 * 1024;

struct Stamp {
  uint64_t device = 0, inode = 0;
  int64_t size = -1, modifiedNs = 0;  // size -1: the file could not be looked at
  bool operator==(const Stamp& o) const
  {
    return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
  }
  bool operator!=(const Stamp& o) const { return !(*this == o); }
};

inline Stamp stampOf(const struct stat& st)
{
  Stamp s;
  s.device = uint64_t(st.st_dev);
  s.inode = uint64_t(st.st_ino);
  s.size = int64_t(st.st_size);
  s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// The stamp of the file at `path` now (size -1 when it cannot be looked at).
inline Stamp stampOfPath(const std::string& path)
{
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? stampOf(st) : Stamp();
}

// The file's text and its stamp as read; false with the reason ("cannot be
// read: ...", "is not a file", "is over 64 KiB").
inline bool read(const std::string& path, std::string* text, Stamp* stamp, std::string* why)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = std::string("cannot be read: ") + strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *why = "is not a file";
  if (ok) {
    *stamp = stampOf(st);
    text->assign(kMaxBytes + 1, '\0');
    size_t got = 0;
    for (ssize_t n; got < text->size() && (n = ::read(fd, &(*text)[got], text->size() - got)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot be read: ") + strerror(errno);
        ok = false;
        break;
      }
      got += size_t(n);
    }
    text->resize(got);
    if (ok && got > kMaxBytes) {
      *why = "is over 64 KiB";
      ok = false;
    }
  }
  close(fd);
  return ok;
}

}  // namespace descriptionfile
