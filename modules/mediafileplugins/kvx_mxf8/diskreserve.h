// Room on a disk kept aside while a writer's files grow: a file of that
// size, removed when a write fails (or the files are being completed), so
// what the writer still has to put down (bytes in its write buffers,
// footers, indexes, documents) fits on a disk that filled up.
#pragma once

#include <cstdint>
#include <string>

namespace mxfw {

class DiskReserve {
public:
  DiskReserve() = default;
  ~DiskReserve() { release(); }
  DiskReserve(const DiskReserve&) = delete;
  DiskReserve& operator=(const DiskReserve&) = delete;

  // Keeps `bytes` in the file `path` (any reserve held before is given back
  // first). False with the system's words in `why` when the disk has not
  // the room (or a file may not be that large): the writer goes on without
  // one. A file system that cannot allocate ahead keeps nothing and answers
  // true.
  bool hold(const std::string& path, uint64_t bytes, std::string* why);
  // Gives the room back (removes the file); nothing when none is held.
  void release();
  bool held() const { return !m_path.empty(); }

private:
  std::string m_path;
};

} // namespace mxfw
