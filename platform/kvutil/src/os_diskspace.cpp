// Volume sizes over statvfs, counted in fragment units as df counts them.
#include "kvos.h"

#include <sys/statvfs.h>

namespace {

bool askVolume(const char* path, struct statvfs* out)
{
  if (!path || !*path) return false;
  return statvfs(path, out) == 0;
}

} // namespace

uint64_t xjqGetDiskTotalSpace(const char* path)
{
  struct statvfs v;
  if (!askVolume(path, &v)) return 0;
  return (uint64_t)v.f_blocks * (uint64_t)v.f_frsize;
}

uint64_t xjqGetDiskFreeSpace(const char* path)
{
  struct statvfs v;
  if (!askVolume(path, &v)) return 0;
  return (uint64_t)v.f_bavail * (uint64_t)v.f_frsize;
}
