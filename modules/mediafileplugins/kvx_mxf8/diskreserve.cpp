#include "diskreserve.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace mxfw {

bool DiskReserve::hold(const std::string& path, uint64_t bytes, std::string* why)
{
  release();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (why) *why = strerror(errno);
    return false;
  }
  m_path = path;
  int e = posix_fallocate(fd, 0, off_t(bytes));
  ::close(fd);
  if (e == EOPNOTSUPP || e == EINVAL) e = 0;
  if (e) {
    release();
    if (why) *why = strerror(e);
    return false;
  }
  return true;
}

void DiskReserve::release()
{
  if (!m_path.empty()) unlink(m_path.c_str());
  m_path.clear();
}

} // namespace mxfw
